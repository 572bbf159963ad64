/*
 * Loads a book into the view, either by name (a plain file, or an "archive@/entry" path that is
 * not a file) or from a stream. The format is found by probing in a fixed order: Palm database,
 * EPUB, CHM, ZIP archive, then FB2, RTF, HTML, bookmark list and plain text. Each path starts a
 * fresh document with startEmptyDocument, records format and file facts in the shared docProps_
 * set, and reports progress through callback_. When a load fails, the book is replaced by a
 * message page built by showMessageDocument. When progressive_ is set, a large book may be read
 * only from its start (keepStartOnly), and a book cut short by limits gets a closing notice from
 * noteTruncation.
 */
#include "view/lvdocview.h"

#include <algorithm>

#include "dom/dochooks.h"
#include "dom/docmeta.h"
#include "dom/ldomnode.h"
#include "dom/nametables.h"
#include "dom/writer.h"
#include "formats/bookmarkparser.h"
#include "formats/chmimport.h"
#include "formats/epubfmt.h"
#include "formats/pdbimport.h"
#include "formats/rtfparser.h"
#include "formats/textparser.h"
#include "formats/xmlparser.h"
#include "foundation/log.h"
#include "foundation/timelimit.h"
#include "graphics/font_manager.h"
#include "graphics/imageref.h"
#include "graphics/imagesource.h"
#include "layout/default_stylesheet.h"
#include "layout/doc_styles.h"
#include "layout/render_cache.h"
#include "streams/filestream.h"
#include "streams/paths.h"
#include "streams/tcrstream.h"

namespace {

// Books of at most this many bytes parse faster than a cache file can be
// looked up.
constexpr lvsize_t kCacheLookupMinSize = 0x10000;
// The HTML title is cut to this many characters.
constexpr int32_t kMaxTitleChars = 1024;

// Builds a 16-bit string from UTF-8 text; used for the messages passed to the message page and to
// the load-error callback.
LVString16 u(const char* utf8) { return LVString16(utf8); }

}  // namespace

// The table is indexed by format id, so its order must follow the doc_format_* numbering up to
// doc_format_doc. Any id outside 0..doc_format_doc, such as -1, gives "Unknown format".
const char* getDocFormatName(int id) {
    static const char* const names[] = {
        "Unknown format",
        "FictionBook (FB2)",
        "Plain text (TXT)",
        "Rich text (RTF)",
        "EPUB",
        "HTML",
        "QL3 TXT Bookmark",
        "CHM",
        "DOC",
    };
    return id >= 0 && id <= doc_format_doc ? names[id] : names[0];
}

// Splits at the first "@/", and tries "@\" only when there is no "@/". For "books.zip@/a/b.fb2",
// at is 9, giving "books.zip" and "a/b.fb2". A separator at the very start (empty archive name) or
// at the end (for example "x@/", where at + 2 equals the length) returns false and leaves both
// outputs untouched.
bool splitArchivePath(const LVString16& name, LVString16& archiveName, LVString16& entryName) {
    int32_t at = name.indexOf("@/");
    if (at < 0) at = name.indexOf("@\\");
    if (at <= 0 || at + 2 >= name.length()) return false;
    archiveName = name.substr(0, at);
    entryName = name.substr(at + 2);
    return true;
}

namespace {

// What the book readers ask of drawing: a cover must decode, and the book's
// embedded fonts (EPUB, KF8) join the font manager for this document only.
class ViewResourceHooks : public EpubResourceHooks {
public:
    // True only for a recognised image kind that decodes to a positive size. When the decoded size
    // is zero, width and height are still written before false is returned.
    bool imageSize(const StreamHandle& stream, int& width, int& height) override {
        // Only a real picture is a cover: other data would decode as the
        // placeholder frame.
        if (imageFileKind(stream) == ImageFileKind::Unknown) return false;
        // The picture must fully decode, so a damaged image is not taken as the cover.
        LVImageSourceRef image = imageSourceFromStream(stream);
        if (!image || !image->decode(nullptr)) return false;
        width = image->width();
        height = image->height();
        return width > 0 && height > 0;
    }
    // Each embedded font is registered under the document's index and container. This lets
    // closeDocument and startEmptyDocument remove them all with dropDocumentFonts. A font that
    // fails is logged and the others are still registered.
    void registerFonts(ldomDocument& doc) override {
        LVFontManager* fonts = fontManager();
        if (!fonts) return;
        for (const ldomEmbeddedFont& f : doc.embeddedFonts()) {
            if (!fonts->RegisterDocumentFont(doc.getDocIndex(), doc.getContainer(), f.url, f.face,
                                             f.bold, f.italic)) {
                LOG_WARN("embedded font %s could not be registered", encodeUtf8(f.url).c_str());
            }
        }
    }
};

}  // namespace

// ---- properties and events ----------------------------------------------------

void LVDocView::setDocumentFormat(int id) {
    // The id is kept in docFormat_ and mirrored into the property set as both a name and a number.
    // parseDocumentStream calls this before each probe, so after a failed probe sequence the last
    // format probed remains until failLoad resets it to none.
    docFormat_ = id;
    docProps_->setString("doc.file.format", getDocFormatName(id));
    docProps_->setInt("doc.file.format.id", id);
}

// Used for a document restored from the cache: the format comes from the cache rather than from
// probing. The style sheet is refreshed only after the new format is stored.
void LVDocView::onCachedFormatKnown(int formatId) {
    setDocumentFormat(formatId);
    if (callback_) callback_->OnLoadFileFormatDetected(formatId);
    refreshStyleSheet();
}

void LVDocView::raiseLoadError(const char* message) {
    if (callback_) callback_->OnLoadFileError(u(message));
}

// A message page has a root node, but its properties were cleared and hold only doc.title. With no
// doc.file.name it therefore does not count as a document.
bool LVDocView::hasDocument() const {
    if (!doc_ || !doc_->getRootNode()) return false;
    LVString16 name;
    return docProps_->getString("doc.file.name", name) && !name.empty();
}

// Used when the loaded file turns out to be an archive. The file's name, path and size move to the
// archive keys, and the file keys are emptied so the entry's values can be written. An empty file
// value leaves the existing archive value as it is. The CRC becomes "0", and the SHA-256 is
// emptied only when the set already has one.
void LVDocView::moveFilePropsToArchive(const QLPropRef& props) {
    static const char* const keys[][2] = {{"doc.file.name", "doc.archive.name"},
                                          {"doc.file.path", "doc.archive.path"},
                                          {"doc.file.size", "doc.archive.size"}};
    for (const auto& k : keys) {
        LVString16 value;
        if (props->getString(k[0], value) && !value.empty()) props->setString(k[1], value);
        props->setString(k[0], LVString16());
    }
    props->setString("doc.file.crc32", "0");
    if (props->hasProperty("doc.file.sha256")) props->setString("doc.file.sha256", LVString16());
}

// ---- documents ----------------------------------------------------------------

void LVDocView::closeDocument() {
    // documentReplaced runs while the old document still exists. Its fonts are dropped by its
    // index before the reset, because the index is gone once doc_ is released.
    documentReplaced();
    if (doc_ && fontManager()) fontManager()->dropDocumentFonts(doc_->getDocIndex());
    doc_.reset();
    docProps_->clear();
    stream_.reset();
    container_.reset();
    archive_.reset();
    navHistory_.clear();
    rendered_ = false;
    swapDone_ = false;
    scrollPos_ = 0;
    pageIndex_ = 0;
    fileName_.clear();
    dropLayoutResults();
    layoutStale();
}

// Replaces any document (and its fonts) with a fresh one bound to docProps_ and to the current
// container_. Flags come from the settings: preformatted text is off by default; footnotes,
// embedded styles and embedded fonts are on. When creation fails, doc_ stays null, and every
// caller checks for that.
void LVDocView::startEmptyDocument() {
    rendered_ = false;
    swapDone_ = false;
    documentReplaced();
    if (doc_ && fontManager()) fontManager()->dropDocumentFonts(doc_->getDocIndex());
    doc_.reset();
    doc_ = ldomDocument::create();
    if (!doc_) {
        LOG_ERROR("LVDocView: cannot create a document (too many open documents)");
        return;
    }
    sectionBoundsValid_ = false;
    doc_->setProps(docProps_);
    uint32_t flags = 0;
    if (settings_->getBoolOr("qlengine.file.txt.preformatted", false))
        flags |= DOC_FLAG_PREFORMATTED_TEXT;
    if (settings_->getBoolOr("qlengine.footnotes", true)) flags |= DOC_FLAG_ENABLE_FOOTNOTES;
    if (settings_->getBoolOr("qlengine.doc.embedded.styles.enabled", true))
        flags |= DOC_FLAG_ENABLE_INTERNAL_STYLES;
    if (settings_->getBoolOr("qlengine.doc.embedded.fonts.enabled", true))
        flags |= DOC_FLAG_ENABLE_DOC_FONTS;
    doc_->setDocFlags(flags);
    // Nodes held back so the truncation notice can be added; noteTruncation releases them by
    // setting this to 0.
    doc_->setReservedNodes(kTruncationNoticeNodes);
    doc_->setSpaceCondensingPercent(
        settings_->getIntOr("qlengine.style.space.condensing.percent", 50));
    // Links and images resolve through whatever container_ holds now. Loaders that find another
    // container afterwards (PDB images, EPUB, CHM) store it after their import.
    doc_->setContainer(container_);
    doc_->setBlobSink(std::make_unique<ldomBlobCache>());
    installRenderCacheHooks(doc_.get());
}

// Builds a small FictionBook that shows a message in place of the book. The title goes into
// book-title, and into a body title only when it is not empty; the message is one paragraph.
void LVDocView::showMessageDocument(const LVString16& title, const LVString16& message) {
    // A book that failed to load may have begun a cache file (a large one
    // swaps while it is read): it must not come back as the book.
    if (doc_) doc_->dropCacheFile();
    // Closing clears the stream, the containers and the properties before the new empty document
    // is started.
    closeDocument();
    showCover_ = false;
    startEmptyDocument();
    scrollPos_ = 0;
    pageIndex_ = 0;
    messageText_ = message;
    if (!doc_) return;
    {
        ldomDocumentWriter writer(doc_.get());
        writer.OnStart(nullptr);
        writer.OnTagOpen(u"", u"?xml");
        writer.OnAttribute(u"", u"version", u"1.0");
        writer.OnAttribute(u"", u"encoding", u"utf-8");
        writer.OnTagBody();
        writer.OnTagClose(u"", u"?xml");
        writer.OnTagOpenPlain(u"", u"FictionBook");
        writer.OnTagOpenPlain(u"", u"description");
        writer.OnTagOpenPlain(u"", u"title-info");
        writer.OnTagOpenPlain(u"", u"book-title");
        writer.OnText(title.c_str(), title.length(), 0);
        writer.OnTagClose(u"", u"book-title");
        writer.OnTagOpenEmpty(u"", u"lang");
        writer.OnTagClose(u"", u"title-info");
        writer.OnTagClose(u"", u"description");
        writer.OnTagOpenPlain(u"", u"body");
        if (!title.empty()) {
            writer.OnTagOpenPlain(u"", u"title");
            writer.OnTagOpenPlain(u"", u"p");
            writer.OnText(title.c_str(), title.length(), 0);
            writer.OnTagClose(u"", u"p");
            writer.OnTagClose(u"", u"title");
        }
        writer.OnTagOpenPlain(u"", u"p");
        writer.OnText(message.c_str(), message.length(), 0);
        writer.OnTagClose(u"", u"p");
        writer.OnTagClose(u"", u"body");
        writer.OnTagClose(u"", u"FictionBook");
        writer.OnStop();
    }
    refreshStyleSheet();
    // Cleared again once the page is built and re-attached, so the set holds only doc.title;
    // hasDocument then reports no document.
    docProps_->clear();
    doc_->setProps(docProps_);
    docProps_->setString("doc.title", title);
    layoutStale();
    clearDocumentImageCache();
}

// ---- loading by name ------------------------------------------------------------

bool LVDocView::LoadDocument(const LVString16& name) {
    // A copy: the name may be the view's own (getFileName), which closing
    // the document clears.
    const LVString16 fileName = name;
    // An empty name fails before anything is closed, so the current document stays open.
    if (fileName.empty()) return false;
    closeDocument();
    messageText_.clear();
    // A FIFO or a device is refused by its kind, before anything opens it.
    if (isSpecialFile(fileName)) {
        LOG_ERROR("%s is not a regular file; not read", wideToLocal(fileName).c_str());
        return failLoad(u"ERROR: Not a regular file", "Not a regular file");
    }
    LOG_DEBUG("LoadDocument(%s) textMode=%s", wideToLocal(fileName).c_str(), "autoformat");

    StreamHandle stream;
    LVString16 archiveName, entryName;
    // A real file whose folder name ends in "@" is opened as it is; the
    // archive split is only tried for names that are not files.
    bool isArchivePath =
        !fileExists(fileName) && splitArchivePath(fileName, archiveName, entryName);
    if (isArchivePath) {
        LOG_INFO("Loading document %s from archive %s", wideToLocal(entryName).c_str(),
                 wideToLocal(archiveName).c_str());
        // Failures to open the archive, or to read its list, return false with no message page;
        // the view is then left with no document.
        StreamHandle arcStream = openFileStream(archiveName, OpenModeRead);
        if (!arcStream) {
            LOG_ERROR("Cannot open archive file %s", wideToLocal(archiveName).c_str());
            return false;
        }
        ContainerHandle arc = openArchive(arcStream);
        if (!arc) {
            LOG_ERROR("Cannot read archive contents from %s", wideToLocal(archiveName).c_str());
            return false;
        }
        // The archive is both the container links resolve in and the view's archive. Both are
        // released again if the entry cannot be opened.
        container_ = arc;
        archive_ = arc;
        stream = arc->OpenStream(entryName, OpenModeRead);
        if (!stream) {
            LOG_ERROR("Cannot open archive file item stream %s", wideToLocal(entryName).c_str());
            container_.reset();
            archive_.reset();
            return false;
        }
        docProps_->setString("doc.archive.name", extractFileName(archiveName));
        docProps_->setString("doc.archive.path", extractPath(archiveName, false));
        docProps_->setInt64("doc.archive.size", arcStream->GetSize());
        docProps_->setInt64("doc.file.size", stream->GetSize());
        docProps_->setString("doc.file.name", entryName);
        // Links inside the book are relative to the entry's folder.
        docProps_->setString("doc.file.code.base", extractPath(entryName, false));
        // Checksums are taken from the entry's stream, not from the archive.
        noteFileChecksums(docProps_, stream);
    } else {
        LVString16 folder = extractPath(fileName, true);
        LVString16 name = extractFileName(fileName);
        LOG_INFO("Loading document %s : fn=%s, dir=%s", wideToLocal(fileName).c_str(),
                 wideToLocal(name).c_str(), wideToLocal(folder).c_str());
        docProps_->setString("doc.file.path", folder);
        // The book is opened by its bare name from a container over its folder.
        ContainerHandle dir = openDirectory(folder, u"*.*");
        if (!dir) return false;
        container_ = dir;
        stream = dir->OpenStream(name, OpenModeRead);
        if (!stream) {
            container_.reset();
            // Drops the doc.file.path set above so that no half-filled properties remain.
            docProps_->clear();
            return false;
        }
        docProps_->setString("doc.file.name", name);
        docProps_->setInt64("doc.file.size", stream->GetSize());
        noteFileChecksums(docProps_, stream);
    }
    // Where links of this book may lead: its archive, or its folder.
    linkRoot_.clear();
    linkArchivePath_.clear();
    linkArchive_.reset();
    // On failure fileName_ stays empty, because closeDocument cleared it.
    if (!LoadDocument(stream)) return false;
    fileName_ = fileName;
    LVString16 inArchive;
    // A plain file can still be an archive: loadStream then moves the file's properties to
    // doc.archive.*. In that case the file itself, for example "book.zip", becomes the path links
    // lead into.
    if (isArchivePath ||
        (docProps_->getString("doc.archive.name", inArchive) && !inArchive.empty())) {
        linkArchivePath_ = isArchivePath ? archiveName : fileName;
        linkArchive_ = archive_;
    } else {
        linkRoot_ = extractPath(fileName, true);
    }
    stream_.reset();  // the document keeps what it needs
    return true;
}

// ---- loading a stream -----------------------------------------------------------

bool LVDocView::LoadDocument(const StreamHandle& streamIn) {
    // A book opened in steps is first read only from its start.
    previewAllowed_ = progressive_;
    bool ok = loadStream(streamIn);
    previewAllowed_ = false;
    return ok;
}

// Probe order matters. An EPUB is itself a ZIP, so it must be recognised before the generic
// archive probe would open it as a plain archive. Anything no probe claims goes to
// parseDocumentStream.
bool LVDocView::loadStream(const StreamHandle& streamIn) {
    if (!streamIn) return false;
    swapDone_ = false;
    updateRenderProps();
    if (callback_) {
        LVString16 name;
        docProps_->getString("doc.file.name", name);
        callback_->OnLoadFileStart(name);
    }
    layoutStale();
    StreamHandle stream = streamIn;
    // This is the size of the raw stream; a book taken from a ZIP entry replaces it with the
    // entry's size.
    fileSize_ = stream->GetSize();
    stream_ = stream;

    // 1. Palm database books.
    // A Palm database book that its reader refuses (encrypted, unsupported
    // compression, damaged records) still ends here with the PDB message
    // rather than being tried as plain text.
    if (pdbKindOf(stream) != PDBKindNone) return loadPdb(stream);

    // 2. EPUB.
    if (epubDetect(stream)) return loadEpub(stream);
    // 3. CHM: its reader joins the detection order here.
    if (chmDetect(stream)) {
        LOG_INFO("CHM format detected");
        startEmptyDocument();
        if (!doc_) return false;
        updateRenderProps();
        setDocumentFormat(doc_format_chm);
        if (callback_) callback_->OnLoadFileFormatDetected(doc_format_chm);
        refreshStyleSheet();
        if (chmImport(stream, doc_.get(), nullptr, this)) {
            noteTruncation();
            updateRenderProps();
            invalidateLayout();
            if (callback_) callback_->OnLoadFileEnd();
            archive_ = doc_->getContainer();
            container_ = archive_;
            return true;
        }
        return failLoad(u"ERROR: Error reading CHM format", "Error reading CHM document");
    }

    // 4. ZIP archives: the book is the start page or the first supported entry.
    if (ContainerHandle arc = openArchive(stream)) {
        archive_ = arc;
        container_ = arc;
        moveFilePropsToArchive(docProps_);
        docProps_->setInt("doc.archive.file.count", arc->GetObjectCount());
        LVString16 entryName;
        StreamHandle entry;
        if (chooseArchiveEntry(arc, entryName)) entry = arc->OpenStream(entryName, OpenModeRead);
        // No supported entry, or an entry that cannot be opened: the document is closed and the
        // error is reported, but no message page is shown.
        if (!entry) {
            closeDocument();
            raiseLoadError("File with supported extension not fouind in archive.");
            LOG_ERROR("File with supported extension not found in archive");
            return false;
        }
        LOG_DEBUG("Opened archive stream %s", wideToLocal(entryName).c_str());
        docProps_->setString("doc.file.name", entryName);
        docProps_->setString("doc.file.code.base", extractPath(entryName, false));
        docProps_->setInt64("doc.file.size", entry->GetSize());
        noteFileChecksums(docProps_, entry);
        stream_ = entry;
        fileSize_ = entry->GetSize();
        return parseDocumentStream();
    }

    // 5. TCR-compressed text is read as the text it unpacks to.
    if (StreamHandle tcr = createTcrDecoderStream(stream, OpenModeRead)) stream_ = tcr;
    return parseDocumentStream();
}

// Resets the format to none, shows the message page and reports the error. It always returns
// false, so callers can return its result directly.
bool LVDocView::failLoad(const char16_t* page, const char* error) {
    setDocumentFormat(doc_format_none);
    showMessageDocument(u"Cannot open document", page);
    raiseLoadError(error);
    return false;
}

// readBytes is raised to at least 1 so the division cannot be by zero. previewScale_ is the whole
// size over the bytes read, and never below 1. For example, 2,000,000 of 8,000,000 bytes gives
// 4.0; a whole size below the bytes read, such as 0, gives 1.0.
void LVDocView::keepStartOnly(PreviewKind kind, const StreamHandle& stream, uint64_t readBytes,
                              uint64_t wholeBytes) {
    readBytes = std::max<uint64_t>(readBytes, 1);
    preview_ = true;
    previewKind_ = kind;
    previewStream_ = stream;
    previewScale_ = double(std::max(wholeBytes, readBytes)) / double(readBytes);
    LOG_INFO("first screens from %llu of %llu bytes; the rest later",
             static_cast<unsigned long long>(readBytes),
             static_cast<unsigned long long>(wholeBytes));
}

bool LVDocView::loadPdb(const StreamHandle& stream) {
    int contentFormat = 0;
    LOG_INFO("PDB format detected");
    startEmptyDocument();
    if (!doc_) return false;
    updateRenderProps();
    // The format reported here is none, because the content kind is known only after the import.
    if (callback_) callback_->OnLoadFileFormatDetected(doc_format_none);
    refreshStyleSheet();
    ContainerHandle images;
    StreamHandle pdbStream = stream;
    PdbPreview preview;
    // Preview limits apply only during a stepwise load and for a stream of at least
    // previewMinBytes_. textBytes is the larger of that minimum and 8 bytes per preview character:
    // with 100,000 characters and a 500,000-byte minimum, it is 800,000.
    if (previewAllowed_ && int64_t(stream->GetSize()) >= previewMinBytes_) {
        preview.textChars = previewChars_;
        preview.textBytes = std::max<uint64_t>(static_cast<uint64_t>(previewMinBytes_),
                                               static_cast<uint64_t>(previewChars_) * 8);
        preview.partBytes = previewSpineBytes_;
    }
    if (pdbImport(pdbStream, doc_.get(), nullptr, images, contentFormat,
                  settings_->getBoolOr("qlengine.mobi.prefer.kf8", true), &preview)) {
        if (preview.cut)
            keepStartOnly(PreviewKind::Pdb, stream, preview.readBytes, preview.totalBytes);
        noteTruncation();
        // The reader's content kind maps to the display format: HTML
        // content is an HTML book, PML and plain text are text books.
        setDocumentFormat(contentFormat == 5 ? doc_format_html : doc_format_txt);
        stream_ = pdbStream;
        // Only when the import produced an image container do the view and the document switch to
        // it.
        if (images) {
            container_ = images;
            doc_->setContainer(images);
            // A KF8 book's FONT records (a restored book has them already).
            if (!doc_->isOpenedFromCache()) ViewResourceHooks().registerFonts(*doc_);
        }
        updateRenderProps();
        invalidateLayout();
        if (callback_) callback_->OnLoadFileEnd();
        return true;
    }
    return failLoad(u"ERROR: Error reading PDB format", "Error reading PDB document");
}

bool LVDocView::loadEpub(const StreamHandle& stream) {
    LOG_INFO("EPUB format detected");
    startEmptyDocument();
    if (!doc_) return false;
    updateRenderProps();
    setDocumentFormat(doc_format_epub);
    if (callback_) callback_->OnLoadFileFormatDetected(doc_format_epub);
    refreshStyleSheet();
    ViewResourceHooks hooks;
    EpubPreview preview;
    if (previewAllowed_) preview.stopAfterBytes = previewSpineBytes_;
    // For a cut EPUB, the bytes merged so far and the whole spine's bytes give the preview's read
    // and total sizes.
    if (epubImport(stream, doc_.get(), nullptr, &hooks, EpubLimits(), &preview)) {
        if (preview.cut)
            keepStartOnly(PreviewKind::Epub, stream, preview.mergedBytes, preview.spineBytes);
        noteTruncation();
        // The import filled the shared doc.* set; the book's archive is
        // the container links and images resolve in.
        container_ = doc_->getContainer();
        archive_ = container_;
        updateRenderProps();
        invalidateLayout();
        if (callback_) callback_->OnLoadFileEnd();
        return true;
    }
    return failLoad(u"ERROR: Error reading EPUB format", "Error reading EPUB document");
}

// Makes one pass in archive order and skips folders and missing entries. Names are compared in
// lower case. An HTML entry whose base name is index or default, in any folder, is the start page,
// and a later one replaces an earlier one. Otherwise the first supported entry is chosen. For
// entries "a.txt" and "Index.HTML", "Index.HTML" is chosen.
bool LVDocView::chooseArchiveEntry(const ContainerHandle& arc, LVString16& entryName) {
    LVString16 startPage, fallback;
    int count = arc->GetObjectCount();
    for (int i = 0; i < count; ++i) {
        const LVContainerItemInfo* item = arc->GetObjectInfo(i);
        if (!item || item->IsContainer()) continue;
        LVString16 name(item->GetName());
        LOG_DEBUG("arc item[%d] : %s", i, wideToLocal(name).c_str());
        LVString16 lower = name;
        lower.toLower();
        bool supported = false;
        if (lower.hasSuffix(".htm") || lower.hasSuffix(".html")) {
            LVString16 base = extractBaseName(extractFileName(lower));
            if (base == "index" || base == "default") startPage = name;
            supported = true;
        } else if (lower.hasSuffix(".fb2") || lower.hasSuffix(".rtf") || lower.hasSuffix(".txt") ||
                   lower.hasSuffix(".pml") || lower.hasSuffix(".fbd")) {
            supported = true;
        }
        if (supported && fallback.empty()) fallback = name;
    }
    entryName = !startPage.empty() ? startPage : fallback;
    return !entryName.empty();
}

// The format callback, style sheet and render properties are all brought up to date before Parse
// runs. Only the parse result is returned.
bool LVDocView::runParser(int formatId, LVFileFormatParser* parser) {
    if (callback_) callback_->OnLoadFileFormatDetected(formatId);
    refreshStyleSheet();
    updateRenderProps();
    // A failed parse is reported by the caller once the writers are gone:
    // the message page replaces the document they write into.
    return parser->Parse();
}

// Reads stream_ into a fresh document. A stream over 64 KiB first tries the cache. Otherwise the
// parsers are probed in order, and the first whose CheckFormat accepts the stream parses it; later
// probes are skipped.
bool LVDocView::parseDocumentStream() {
    startEmptyDocument();
    if (!doc_ || !stream_) return false;
    StreamHandle stream = stream_;
    lvsize_t size = stream->GetSize();

    if (size > kCacheLookupMinSize) {
        LVString16 name = docProps_->getStringOr("doc.file.name", "untitled");
        name = extractFileName(name);
        // The CRC is computed here only for the log line below.
        uint32_t crc = 0;
        stream->GetCrc32(&crc);
        LOG_DEBUG("Check whether document %s crc %08x exists in cache", wideToLocal(name).c_str(),
                  crc);
        refreshStyleSheet();
        updateRenderProps();
        if (doc_->openFromCache(this)) {
            LOG_INFO("Document is found in cache, will reuse");
            updateShowCover();
            if (callback_) callback_->OnLoadFileEnd();
            return true;
        }
        LOG_INFO("Cannot get document from cache, parsing...");
        // Nothing of a failed restore may reach the parse.
        startEmptyDocument();
        if (!doc_) return false;
    }

    // A stream under 5 bytes gets the message page without the error callback.
    if (size < 5) {
        showMessageDocument(u"Cannot open document", u"ERROR: Wrong document size");
        return false;
    }

    // accepted means a probe's CheckFormat passed. parsed is the result of Parse, or true when a
    // writer stopped early on purpose. cut and bytesRead describe such a stopped preview.
    bool parsed = false;
    bool accepted = false;
    bool cut = false;
    int64_t bytesRead = 0;
    {
        // The writers finalise the document only when a parser started them.
        ldomDocumentWriter writer(doc_.get());
        ldomDocumentWriterFilter filter(doc_.get());
        // A large book opened in steps: its start first (RTF and bookmark
        // lists are read whole).
        if (previewAllowed_ && int64_t(size) >= previewMinBytes_) {
            writer.stopAfterText(previewChars_);
            filter.stopAfterText(previewChars_);
        }
        // A writer that stopped at its preview limit counts as parsed even if Parse then returned
        // false; the parser's byte count tells how far it got.
        auto partRead = [&](ldomDocumentWriter& w, LVFileParserBase& parser) {
            if (!w.cutShort()) return;
            cut = true;
            bytesRead = parser.bytesRead();
            parsed = true;
        };
        stream->SetPos(0);
        setDocumentFormat(doc_format_fb2);
        {
            LVXMLParser fb2(stream, &writer, false, true);
            if (fb2.CheckFormat()) {
                accepted = true;
                parsed = runParser(doc_format_fb2, &fb2);
                partRead(writer, fb2);
            }
        }
        if (!accepted) {
            stream->SetPos(0);
            setDocumentFormat(doc_format_rtf);
            LVRtfParser rtf(stream, &writer);
            // RTF is read whole. The limit stays off for the bookmark probe, and the text probe
            // sets it again itself. HTML writes through the filter, which keeps its own limit.
            writer.stopAfterText(-1);
            if (rtf.CheckFormat()) {
                accepted = true;
                parsed = runParser(doc_format_rtf, &rtf);
            }
        }
        if (!accepted) {
            stream->SetPos(0);
            setDocumentFormat(doc_format_html);
            LVHTMLParser html(stream, &filter);
            if (html.CheckFormat()) {
                accepted = true;
                parsed = runParser(doc_format_html, &html);
                partRead(filter, html);
            }
        }
        if (!accepted) {
            stream->SetPos(0);
            setDocumentFormat(doc_format_txt_bookmark);
            LVTextBookmarkParser bookmarks(stream, &writer);
            writer.stopAfterText(-1);
            if (bookmarks.CheckFormat()) {
                accepted = true;
                parsed = runParser(doc_format_txt_bookmark, &bookmarks);
            }
        }
        if (!accepted) {
            stream->SetPos(0);
            setDocumentFormat(doc_format_txt);
            // The flag was set from the settings by startEmptyDocument.
            bool pre = doc_->getDocFlags() & DOC_FLAG_PREFORMATTED_TEXT;
            LVTextParser text(stream, &writer, pre);
            if (previewAllowed_ && int64_t(size) >= previewMinBytes_)
                writer.stopAfterText(previewChars_);
            if (text.CheckFormat()) {
                accepted = true;
                parsed = runParser(doc_format_txt, &text);
                partRead(writer, text);
            }
        }
    }
    if (!accepted) {
        return failLoad(u"ERROR: Unknown document format", "Unknown document format");
    }
    // The format was accepted but parsing failed. The error is raised before the message page
    // replaces the document.
    if (!parsed) {
        raiseLoadError("Bad document format");
        showMessageDocument(u"Cannot open document", u"ERROR: Bad document format");
        return false;
    }
    noteTruncation();
    // A negative byte count is clamped to 0, which keepStartOnly then raises to 1.
    if (cut)
        keepStartOnly(PreviewKind::Stream, stream,
                      static_cast<uint64_t>(std::max<int64_t>(bytesRead, 0)),
                      static_cast<uint64_t>(size));

    scrollPos_ = 0;
    pageIndex_ = 0;
    doc_->logMemoryUsage();
    extractDocumentMetadata();
    updateShowCover();
    layoutStale();
    if (callback_) callback_->OnLoadFileEnd();
    return true;
}

// Does nothing unless the document reports a reason for truncation. The search starts at the root
// and goes at most four levels down. At each level the children are scanned from last to first:
// the first body element found, which is the last body, is used. With no body, the search descends
// into the last element child. For FictionBook holding description, body and body, the second body
// receives the notice paragraph.
void LVDocView::noteTruncation() {
    if (!doc_ || !doc_->loadTruncation()) return;
    const std::string reason = doc_->loadTruncation();
    // The instances and storage kept back give room for the notice.
    doc_->setReservedNodes(0);
    docProps_->setInt("doc.load.truncated", 1);
    // The notice ends the last body of the book (or the last element the
    // root holds when there is no body).
    ldomNode* parent = doc_->getRootNode();
    for (int depth = 0; parent && depth < 4; ++depth) {
        ldomNode* body = nullptr;
        ldomNode* last = nullptr;
        for (int i = parent->getChildCount(); i-- > 0 && !body;) {
            ldomNode* c = parent->getChildNode(i);
            if (!c || !c->isElement()) continue;
            if (!last) last = c;
            if (c->getNodeId() == ElemBody) body = c;
        }
        if (body) {
            parent = body;
            break;
        }
        if (!last) break;
        parent = last;
    }
    if (!parent) return;
    ldomNode* p = parent->insertChildElement(ElemP);
    if (!p) return;
    const std::string notice = "[The rest of this book could not be loaded: " + reason + ".]";
    p->insertChildText(notice.c_str());
    DocumentStyler& styler = doc_->styler();
    // The notice is styled only when the styler is active; in either case the paragraph and its
    // parent are persisted.
    if (styler.isActive()) {
        styler.initElementStyle(p);
        styler.finishElement(p);
    }
    p->persist();
    parent->persist();
    LOG_ERROR("the book was loaded in part (%s): it ends with a notice", reason.c_str());
}

// For HTML, the text pieces under html/head/title are trimmed and joined by one space, so "  Moby
// " and "Dick" give "Moby Dick"; the result is cut to 1024 characters. When doc.title is already
// non-empty, the method returns early, and authors, language and series are left unset.
void LVDocView::extractDocumentMetadata() {
    if (docFormat_ == doc_format_html) {
        static const uint16_t path[] = {ElemHtml, ElemHead, ElemTitle, 0};
        if (ldomNode* title = doc_->getRootNode()->findChildElement(path)) {
            LVString16 text;
            // Text pieces joined by a blank.
            for (int i = 0; i < title->getChildCount(); ++i) {
                LVString16 piece = title->getChildNode(i)->getText();
                piece.trimBlanks();
                if (piece.empty()) continue;
                if (!text.empty()) text += lvchar16(' ');
                text += piece;
            }
            text.limitLength(kMaxTitleChars);
            if (!text.empty()) docProps_->setString("doc.title", text);
        }
    }
    LVString16 title;
    if (docProps_->getString("doc.title", title) && !title.empty()) return;
    docProps_->setString("doc.authors", docAuthors(doc_.get(), u" & ", false));
    docProps_->setString("doc.title", docBookTitle(doc_.get()));
    docProps_->setString("doc.language", docLanguage(doc_.get()));
    LVString16 seriesName;
    int32_t seriesNumber = 0;
    docSeriesParts(doc_.get(), seriesName, seriesNumber);
    docProps_->setString("doc.series.name", seriesName);
    docProps_->setString("doc.series.number",
                         seriesNumber >= 1 ? intToString16(seriesNumber) : LVString16());
}

void LVDocView::updateShowCover() {
    // The cover is the first image of the FictionBook coverpage. Drawing it
    // needs the image decoders; here only its presence is recorded.
    showCover_ = false;
    if (!doc_ || !doc_->getRootNode()) return;
    static const uint16_t path[] = {ElemFictionBook, ElemDescription, ElemTitleInfo, ElemCoverpage,
                                    0};
    if (ldomNode* cover = doc_->getRootNode()->findChildElement(path))
        showCover_ = cover->findChildElement(ldomNode::kAnyNamespace, ElemImage, 0) != nullptr;
}
