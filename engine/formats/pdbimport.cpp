#include "formats/pdbimport.h"

#include <algorithm>
#include <cstring>

#include "dom/ldomdocument.h"
#include "dom/toc.h"
#include "dom/writer.h"
#include "formats/kf8import.h"
#include "formats/mobi6nav.h"
#include "formats/mobiindex.h"
#include "formats/textparser.h"
#include "formats/xmlparser.h"
#include "foundation/coroutine.h"
#include "foundation/log.h"
#include "streams/memstream.h"

PDBKind pdbKindOf(const StreamHandle& stream) {
    if (!stream || stream->Seek(0, SeekFromStart, nullptr) != ResultOk) return PDBKindNone;
    uint8_t header[80];
    lvsize_t got = 0, done = 0;
    while (done < sizeof header &&
           stream->Read(header + done, static_cast<lvsize_t>(sizeof header - done), &got) ==
               ResultOk &&
           got > 0)
        done += got;
    stream->Seek(0, SeekFromStart, nullptr);
    if (done < sizeof header) return PDBKindNone;
    return pdbKindFromHeader(header);
}

bool pdbDetect(const StreamHandle& stream, int& contentFormat) {
    contentFormat = PDBContentUnknown;
    if (!stream) return false;
    PDBFileHandle file(new PDBFile());
    int format = 0;
    bool ok = file->open(stream, nullptr, false, format);
    stream->Seek(0, SeekFromStart, nullptr);
    return ok;
}

bool pdbOpen(StreamHandle& stream, PDBFileHandle& file, PDBContainerHandle& container,
             int& contentFormat, bool preferKf8) {
    contentFormat = PDBContentUnknown;
    if (!stream) return false;
    PDBFileHandle f(new PDBFile());
    PDBContainerHandle c(new LVPDBContainer());
    f->setPreferKf8(preferKf8);
    int format = 0;
    if (!f->open(stream, c.get(), true, format)) {
        stream->Seek(0, SeekFromStart, nullptr);
        return false;
    }
    c->SetName(stream->GetName());
    c->setStream(StreamHandle(f));
    stream = StreamHandle(f);
    file = f;
    container = c;
    contentFormat = format;
    return true;
}

namespace {

// The plain-text branch: PML and plain text, and HTML-looking text that the
// HTML format check refused. A Mobipocket book's header charset wins over
// the detection the format check runs.
bool importAsText(const StreamHandle& text, const PDBFile& file, ldomDocument* doc,
                  LVParserProgressListener* progress) {
    ldomDocumentWriter writer(doc);
    LVTextParser parser(text, &writer, false);
    parser.setProgressCallback(progress);
    if (!parser.CheckFormat()) return false;
    if (!file.textCharset().empty()) parser.SetCharset(file.textCharset().c_str());
    return parser.Parse();
}

}  // namespace

bool pdbImport(StreamHandle& stream, ldomDocument* doc, LVParserProgressListener* progress,
               ContainerHandle& container, int& contentFormat, bool preferKf8,
               PdbPreview* preview) {
    contentFormat = PDBContentUnknown;
    if (!doc) return false;
    StreamHandle text = stream;
    PDBFileHandle file;
    PDBContainerHandle images;
    int format = 0;
    if (!pdbOpen(text, file, images, format, preferKf8)) return false;
    stream = text;
    container = ContainerHandle(images);
    contentFormat = format;
    // A book laid out before comes back from its cache file; its images and
    // fonts resolve in the container.
    doc->setContainer(container);
    if (doc->openFromCache(nullptr)) {
        // A KF8 book's style flows come back from the file as well.
        kf8RestoreStyles(doc, images.get());
        if (progress) progress->OnLoadFileProgress(100);
        return true;
    }
    doc->getProps()->merge(*file->props());

    bool parsed = false;
    bool done = false;
    if (format == PDBContentHtml && file->mobiPart() == MobiPartKf8) {
        // A failed reassembly logs its reason and falls back to the raw text.
        Kf8Start start;
        if (preview) start.partBytes = preview->partBytes;
        if (kf8Import(*file, doc, images.get(), progress, &start)) parsed = done = true;
        if (done && start.cut && preview) {
            preview->cut = true;
            preview->readBytes = std::max<uint64_t>(start.importedBytes, 1);
            preview->totalBytes = std::max(start.allBytes, preview->readBytes);
        }
    }
    // MOBI 6 links by byte offset: anchors inserted, links rewritten, and the
    // contents from the NCX index or the guide's inline contents page.
    StreamHandle html = text;
    std::string navText;  // the rewritten text html reads (not copied)
    std::vector<std::pair<LVString16, LVString16>> toc;  // label, path
    std::vector<int> tocParents;
    // The start of a book read from its start: the text's first bytes, cut
    // before a tag. Its contents are read with the whole book.
    const bool startOnly = preview && preview->textChars >= 0;
    bool startCut = false;
    if (format == PDBContentHtml && !done && file->kind() == PDBKindMobipocket &&
        file->textKept()) {
        std::string& t = navText;
        uint64_t limit = startOnly && preview->textBytes > 0 ? preview->textBytes : UINT64_MAX;
        if (readBookText(*file, t, limit)) {
            if (t.size() < file->GetSize()) {
                size_t lt = t.rfind('<');
                t.resize(lt == std::string::npos ? 0 : lt);
                startCut = true;
            }
            std::vector<uint64_t> targets;
            mobi::Index ncx;
            if (!startOnly && file->kf8().ncx >= 0 &&
                mobi::readIndex(*file, file->kf8().ncx, ncx)) {
                for (const mobi::IndexEntry& e : ncx.entries) {
                    std::string label = ncx.cncxString(e.value(3));
                    uint32_t parent = e.value(21, 0, UINT32_MAX);
                    toc.emplace_back(decodeUtf8(label.data(), label.size()),
                                     LVString16(("#" + mobi6AnchorId(e.value(1))).c_str()));
                    tocParents.push_back(parent < tocParents.size() ? static_cast<int>(parent)
                                                                    : -1);
                    targets.push_back(e.value(1));
                }
            }
            // The inline contents are read before the rewrite, which only
            // reports where they are: read the guide's offset first.
            std::vector<std::pair<std::string, uint64_t>> inlineToc;
            int64_t tocOffset = startOnly ? -1 : mobi6GuideTocOffset(t);
            if (toc.empty() && tocOffset >= 0)
                inlineToc = mobi6InlineToc(t, static_cast<uint64_t>(tocOffset));
            Mobi6Navigation nav = mobi6Navigate(t, targets);
            if (toc.empty()) {
                for (auto& [label, target] : inlineToc) {
                    toc.emplace_back(decodeUtf8(label.data(), label.size()),
                                     LVString16(("#" + mobi6AnchorId(target)).c_str()));
                    tocParents.push_back(-1);
                }
            }
            if (nav.links || nav.anchors || startCut) {
                html = createMemoryStream(t.data(), static_cast<lvsize_t>(t.size()), false,
                                          OpenModeRead);
                if (html)
                    html->SetName(text->GetName());
                else
                    html = text;
            }
            // The parser reads the rewritten copy: the file's own is not needed twice.
            if (html != text) file->releaseText();
        }
    }
    if (format == PDBContentHtml && !done) {
        ldomDocumentWriterFilter writer(doc);
        LVHTMLParser parser(html, &writer);
        parser.setProgressCallback(progress);
        if (!file->textCharset().empty()) parser.SetCharset(file->textCharset().c_str());
        if (preview && preview->textChars >= 0) writer.stopAfterText(preview->textChars);
        if (parser.CheckFormat()) {
            parsed = parser.Parse();
            done = true;
            if ((writer.cutShort() || startCut) && preview) {
                preview->cut = true;
                preview->readBytes =
                    static_cast<uint64_t>(std::max<int64_t>(parser.bytesRead(), 1));
                preview->totalBytes = std::max<uint64_t>(
                    startCut ? file->GetSize() : static_cast<uint64_t>(parser.streamSize()),
                    preview->readBytes);
            }
        } else {
            // One stray tag in a text book makes it look like HTML; the text
            // importer reads it rather than refusing the book.
            LOG_DEBUG("PDB: content sniffed as HTML is not HTML; importing it as text");
        }
    }
    if (!done) parsed = importAsText(text, *file, doc, progress);
    if (parsed && !toc.empty() && doc->getToc() && doc->getToc()->getChildCount() == 0) {
        std::vector<ldomTocItem*> items;
        for (size_t i = 0; i < toc.size(); ++i) {
            int p = tocParents[i];
            ldomTocItem* parent = p >= 0 ? items[static_cast<size_t>(p)] : doc->getToc();
            items.push_back(parent->addChild(toc[i].first, toc[i].second));
        }
    }
    // The book's own metadata wins over what the text said about itself (a
    // KF8 book's HTML head names its table of contents as the title).
    doc->getProps()->merge(*file->props());
    // The document holds the text now; images and fonts are read from their
    // records.
    file->releaseText();
    return parsed;
}
