// The CHM book import: the archive's pages merged into one document.
#include "formats/chmimport.h"

#include <ctime>
#include <string>
#include <utility>

#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "dom/writerutil.h"
#include "formats/chmcontainer.h"
#include "formats/chmsystem.h"
#include "formats/fileparser.h"
#include "formats/xmlparser.h"
#include "foundation/log.h"
#include "streams/paths.h"

namespace {

// Only these two endings count as pages, both when the page list is built from the container and
// when URL-list entries are added after a sitemap; anything else, such as an image or a
// stylesheet, is left out.
bool isPageName(const LVString16& name) {
    return name.hasSuffix(".htm") || name.hasSuffix(".html");
}

// ".htm" can be tested first because a name ending ".html" does not end ".htm"; "/intro.html"
// fails the first test and loses five characters at the second, giving "/intro".
LVString16 withoutPageSuffix(const LVString16& name) {
    if (name.hasSuffix(".htm")) return name.substr(0, name.length() - 4);
    if (name.hasSuffix(".html")) return name.substr(0, name.length() - 5);
    return name;
}

// Tabs and line breaks become spaces, runs of spaces one, and the ends are
// trimmed (character references were decoded by the parser already). Built
// in a buffer that grows geometrically: a string grown one character at a
// time is copied for every character, and a sitemap title may be long.
LVString16 collapseSpaces(const LVString16& s) {
    // The result is never longer than the input, so one reservation covers every append.
    std::u16string out;
    out.reserve(static_cast<size_t>(s.length()));
    bool space = false;
    for (int32_t i = 0; i < s.length(); ++i) {
        lvchar16 c = s[i];
        if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
            space = true;
            continue;
        }
        // A space is written only before the next visible character and never at the start, so
        // leading and trailing runs vanish: "  a \n b  " gives "a b".
        if (space && !out.empty()) out += u' ';
        space = false;
        out += c;
    }
    return LVString16(out.data(), static_cast<int32_t>(out.size()));
}

}  // namespace

bool chmDetect(const StreamHandle& stream) {
    if (!stream) return false;
    // The signature is read from the start, wherever an earlier detector left the position.
    stream->SetPos(0);
    ChmIo io(stream);
    const bool chm = chmHasSignature(io);
    stream->SetPos(0);  // the readers tried next start at the beginning
    return chm;
}

// ---- ChmTocReader --------------------------------------------------------------

ChmTocReader::ChmTocReader(const ContainerHandle& container, ldomDocumentFragmentWriter* writer,
                           ldomDocument* doc)
    : container_(container),
      writer_(writer),
      doc_(doc),
      current_(doc->getToc()),
      budget_(kMaxUnpackedBookBytes) {}

// Each distinct normalized path gets one index, and the order of first mention is the import
// order; a repeated path returns its first index and registers nothing again. Index 0 gets the
// prefix "_doc_fragment_1" at the fragment writer, which is what convertHref later maps links to.
int32_t ChmTocReader::addSourceFile(const LVString16& path) {
    const LVString16 name = normalizeChmPath(path);
    int32_t index = files_.find(name);
    if (index >= 0) return index;
    index = files_.add(name);
    LOG_TRACE("New source file: %s", encodeUtf8(name).c_str());
    LVString16 prefix("_doc_fragment_");
    prefix.appendNumber(index + 1);
    writer_->addPath(name, prefix);
    return index;
}

void ChmTocReader::addTocItem(const LVString16& title, const LVString16& link, int level) {
    LVString16 href = link;
    // A link climbing out of the sitemap folder is cut to its file name, so "../pages/a.htm"
    // becomes "a.htm" and is then resolved against the sitemap folder.
    if (href.hasPrefix("..")) href = extractFileName(href);
    // The part from '#' is split off for the file path and appended again after normalizing, so
    // "a.htm#s2" registers a.htm and converts a link to a.htm#s2.
    const int32_t hash = href.indexOf(u'#');
    LVString16 path = hash < 0 ? href : href.substr(0, hash);
    // Links of the sitemap are relative to its folder.
    if (!path.empty() && path[0] != u'/' && path[0] != u'\\' && path.indexOf("::") < 0)
        path = combinePaths(tocFolder_, path);
    path = normalizeChmPath(path);
    // Every item registers its file, so a page named only in the sitemap is still imported.
    addSourceFile(path);
    LVString16 normalized = path;
    if (hash >= 0) normalized.append(href.substr(hash));
    const LVString16 target = writer_->convertHref(normalized);
    LVString16 name = collapseSpaces(title);
    name.limitLength(kMaxTocTitle);
    while (current_->getLevel() >= level && current_->getParent()) current_ = current_->getParent();
    // The loop above climbs until the current item is shallower than level, and the new item
    // becomes its child: after items at levels 1 and 2, a new level-2 item climbs to the level-1
    // item. The root has no parent, so the climb always stops there.
    current_ = current_->addChild(name, target);
}

bool ChmTocReader::readSitemap(const LVString16& tocFile) {
    StreamHandle stream = container_->OpenStream(tocFile, OpenModeRead);
    if (!stream) {
        LOG_ERROR("CHM: Cannot open .hhc");
        return false;
    }
    // Set before parsing because addTocItem resolves relative links against it.
    tocFolder_ = extractPath(normalizeChmPath(tocFile), false);
    // A throwaway document holds the sitemap's tree only while it is walked.
    Ref<ldomDocument> scratch = ldomDocument::create();
    if (!scratch) {
        LOG_ERROR("CHM: Cannot parse .hhc");
        return false;
    }
    scratch->setDocFlags(0);
    bool ok = false;
    {
        ldomDocumentWriterFilter writer(scratch.get(), false, kHtmlAutoCloseRules);
        writer.setFlags(writer.getFlags() | TEXT_ENTITIES_IN_CODEPAGE);
        LVHTMLParser parser(stream, &writer);
        // The code page comes from the caller; when it is empty, the parser is left to choose.
        if (!codePageName_.empty()) parser.SetCharset(codePageName_.c_str());
        ok = parser.CheckFormat() && parser.Parse();
    }
    if (!ok) {
        LOG_ERROR("CHM: Cannot parse .hhc");
        return false;
    }
    if (ldomNode* root = scratch->getRootNode()) walkSitemap(root);
    return true;
}

void ChmTocReader::walkSitemap(ldomNode* root) {
    // Depth-first without recursion: each frame is an element, the next
    // child to visit and the ul depth of its children.
    struct Frame {
        ldomNode* node;
        int next;
        int depth;
    };
    std::vector<Frame> stack;
    auto push = [&](ldomNode* node, int depth) {
        const LVString16 name = node->getNodeName();
        if (name == "object") {
            // Objects count only inside at least one ul and only with type "text/sitemap". The
            // level passed on is the number of enclosing ul elements, so an entry in the outermost
            // ul has level 1.
            if (depth < 1 || node->getAttributeValue(nullptr, "type") != "text/sitemap") return;
            LVString16 title, link;
            // Keys match without case; when a key repeats, the last value wins.
            for (int i = 0; i < node->getChildCount(); ++i) {
                ldomNode* p = node->getChildNode(i);
                if (!p || !p->isElement() || p->getNodeName() != "param") continue;
                const LVString16 key = p->getAttributeValue(nullptr, "name");
                if (equalsIgnoreCase(key, "name"))
                    title = p->getAttributeValue(nullptr, "value");
                else if (equalsIgnoreCase(key, "local"))
                    link = p->getAttributeValue(nullptr, "value");
            }
            // An entry lacking a title or a link is dropped, and the object's children are never
            // visited.
            if (!title.empty() && !link.empty()) addTocItem(title, link, depth);
            return;
        }
        const int childDepth = name == "ul" ? depth + 1 : depth;
        // Elements nested deeper than kMaxDepth ul levels are skipped with their subtrees,
        // bounding the stack on a deeply nested sitemap.
        if (childDepth > kMaxDepth) return;
        stack.push_back({node, 0, childDepth});
    };
    push(root, 0);
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next >= f.node->getChildCount()) {
            stack.pop_back();
            continue;
        }
        ldomNode* child = f.node->getChildNode(f.next++);
        // Copied before push, which may grow the vector and leave f dangling; f is not used after
        // it.
        const int depth = f.depth;
        if (child && child->isElement()) push(child, depth);
    }
}

bool ChmTocReader::init(const LVString16& tocFile, const LVString16& codePageName,
                        std::vector<LVString16> urls, const LVString16& defaultTopic) {
    // Without a URL list the archive's own pages stand in for it, in page
    // order: the whole book without a sitemap, and after a sitemap the pages
    // it does not name (which would otherwise be lost).
    if (urls.empty()) {
        for (int32_t i = 0; i < container_->GetObjectCount(); ++i) {
            const LVContainerItemInfo* item = container_->GetObjectInfo(i);
            if (!item || item->IsContainer()) continue;
            const LVString16 name = normalizeChmPath(item->GetName());
            // These two names are never taken as book pages.
            if (name == "/bookindex.htm" || name == "/headerindex.htm" || !isPageName(name))
                continue;
            urls.push_back(name);
        }
        // With a sitemap, an archive without pages may still go on.
        if (urls.empty() && tocFile.empty()) {
            LOG_ERROR("CHM: no table of contents, no URL list and no page");
            return false;
        }
        sortChmPageNames(urls);
    }
    codePageName_ = codePageName;
    // Registered first, the default topic becomes the first fragment imported.
    if (!defaultTopic.empty()) addSourceFile(defaultTopic);
    // Without a sitemap each page is a level-0 item titled by its path: "/intro.htm" becomes
    // "intro".
    if (tocFile.empty()) {
        for (const LVString16& url : urls) {
            LVString16 title = withoutPageSuffix(url);
            if (title.hasPrefix("/")) title = title.substr(1);
            addTocItem(title, url, 0);
        }
        return true;
    }
    if (!readSitemap(tocFile)) return false;
    // Pages the sitemap already named keep their place; the rest follow in list order.
    for (const LVString16& url : urls)
        if (isPageName(url)) addSourceFile(url);
    // Fails when neither the sitemap nor the page list yielded a file.
    if (files_.empty()) return false;
    // chmImport sets the title from the system file after this, so a non-empty title there
    // replaces this one.
    if (ldomTocItem* toc = doc_->getToc(); toc && toc->getChildCount() > 0)
        doc_->getProps()->setString("doc.title", toc->getChild(0)->getName());
    return true;
}

int ChmTocReader::importPages(LVParserProgressListener* progress) {
    const int32_t n = files_.length();
    // Listed lengths are used only when the container is a CHM container; otherwise listed is -1
    // and only the opened size is checked.
    const auto* chm = dynamic_cast<const LVCHMContainer*>(container_.get());
    // One budget covers all pages together: with 100 bytes left, pages of 60 and 50 bytes merge
    // only the first.
    uint64_t left = budget_;
    int merged = 0;
    int lastPercent = -1;
    time_t lastTime = time(nullptr);
    for (int32_t i = 0; i < n; ++i) {
        if (progress) {
            // Runs 0 to 99: page 5 of 20 gives 25. A report is made only when the clock second has
            // changed and the percentage has risen.
            const int percent = static_cast<int>(static_cast<int64_t>(i) * 100 / n);
            const time_t now = time(nullptr);
            if (now > lastTime && percent > lastPercent) {
                progress->OnLoadFileProgress(percent);
                lastTime = now;
                lastPercent = percent;
            }
        }
        const LVString16& file = files_[i];
        LOG_TRACE("Import file %s", encodeUtf8(file).c_str());
        // The listing says how much a page unpacks to before it is fetched.
        const int64_t listed = chm ? chm->listedLength(file) : -1;
        // Checking the listing first avoids unpacking a page that could not be kept.
        if (listed > 0 && static_cast<uint64_t>(listed) > left) {
            LOG_ERROR("CHM: the pages from %s on unpack to more than %llu bytes; %d of %d merged",
                      encodeUtf8(file).c_str(), static_cast<unsigned long long>(budget_), merged,
                      n);
            doc_->noteLoadTruncated(kTruncatedOverBudget);
            break;
        }
        StreamHandle stream = container_->OpenStream(file, OpenModeRead);
        // A page that cannot be opened is skipped and not counted.
        if (!stream) continue;
        const uint64_t size = stream->GetSize();
        // Stopping, not skipping, leaves out every later page, and the document is marked
        // truncated.
        if (size > left) {
            doc_->noteLoadTruncated(kTruncatedOverBudget);
            break;
        }
        left -= size;
        // Relative links inside the page resolve against this page's path.
        writer_->setCodeBase(file);
        LVHTMLParser parser(stream, writer_);
        if (!codePageName_.empty()) parser.SetCharset(codePageName_.c_str());
        if (parser.CheckFormat() && parser.Parse())
            ++merged;
        else
            LOG_ERROR("Document type is not HTML for fragment %s", encodeUtf8(file).c_str());
    }
    return merged;
}

// ---- chmImport -----------------------------------------------------------------

bool chmImport(const StreamHandle& stream, ldomDocument* doc, LVParserProgressListener* progress,
               CacheLoadingCallback* cacheCallback) {
    if (!stream || !doc) return false;
    // The container is read from the start of the stream.
    stream->SetPos(0);
    CHMContainerHandle container = openChmContainer(stream);
    if (!container) {
        // Left at the start for the next format tried.
        stream->SetPos(0);
        return false;
    }
    // The container is attached before the cache lookup.
    doc->setContainer(ContainerHandle(container.get()));
    // A cached document is used as it is, and no page is parsed.
    if (doc->openFromCache(cacheCallback)) {
        if (progress) progress->OnLoadFileProgress(100);
        return true;
    }
    std::unique_ptr<ChmSystemInfo> info = ChmSystemInfo::read(ContainerHandle(container.get()));
    if (!info) return false;
    const LVString16 tocFile = info->tocFileName(ContainerHandle(container.get()));
    const LVString16 codePage = info->codePageName;
    const LVString16 defaultTopic = info->decode(info->defaultTopic);
    const LVString16 title = info->decode(info->title);
    const LVString16 language = decodeUtf8(info->language.c_str(), info->language.length());
    LOG_INFO("CHM: toc=%s, enc=%s, title=%s", encodeUtf8(tocFile).c_str(),
             encodeUtf8(codePage).c_str(), encodeUtf8(title).c_str());
    std::vector<LVString16> urls = info->urlList();
    // Only the values copied out above are needed from here on.
    info.reset();

    int merged = 0;
    {
        ldomDocumentWriterFilter writer(doc, false, kHtmlAutoCloseRules);
        writer.OnStart(nullptr);
        writer.OnTagOpen(u"", u"body");
        writer.OnTagBody();
        // Each imported page is written as a DocFragment inside the single body opened above.
        ldomDocumentFragmentWriter fragments(&writer, u"body", u"DocFragment", LVString16());
        ChmTocReader reader(ContainerHandle(container.get()), &fragments, doc);
        if (!reader.init(tocFile, codePage, std::move(urls), defaultTopic)) {
            // The body is closed and the writer stopped on failure too, so the document's elements
            // stay balanced.
            writer.OnTagClose(u"", u"body");
            writer.OnStop();
            return false;
        }
        if (!title.empty()) doc->getProps()->setString("doc.title", title);
        if (!language.empty()) doc->getProps()->setString("doc.language", language);
        merged = reader.importPages(progress);
        writer.OnTagClose(u"", u"body");
        writer.OnStop();
    }
    LOG_DEBUG("CHM: %d documents merged", merged);
    if (progress) progress->OnLoadFileProgress(100);
    // Success needs at least one page that parsed as HTML.
    return merged > 0;
}
