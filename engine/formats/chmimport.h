// CHM books: detection, and the import that merges every page of the
// archive into one document (one DocFragment per page) with the archive's
// table of contents, title, language and code page.
#pragma once

#include <vector>

#include "dom/toc.h"
#include "dom/writer.h"
#include "dom/xmlcallback.h"
#include "foundation/lvstring.h"
#include "foundation/stringlist.h"
#include "streams/container.h"
#include "streams/stream.h"

class ldomDocument;
class CacheLoadingCallback;
class ldomNode;

// True when stream starts with the CHM signature: a CHM book, whether it can
// be read or not (one that cannot fails its import with the CHM message,
// rather than being read as text). Reads 4 bytes.
bool chmDetect(const StreamHandle& stream);

// Imports the CHM book in stream into doc. The archive becomes the
// document's container (images and styles resolve in it). progress may be
// null. False when the archive cannot be opened, "#SYSTEM" is missing or
// damaged, a named table of contents cannot be read, or no page merges.
bool chmImport(const StreamHandle& stream, ldomDocument* doc, LVParserProgressListener* progress,
               CacheLoadingCallback* cacheCallback);

// Builds the list of pages to import and the table of contents.
class ChmTocReader {
public:
    // Sitemap levels deeper than this are left out.
    static constexpr int kMaxDepth = 1000;

    ChmTocReader(const ContainerHandle& container, ldomDocumentFragmentWriter* writer,
                 ldomDocument* doc);

    // Registers the pages and reads the table of contents: tocFile (may be
    // empty) is the sitemap, urls the archive's URL list (may be empty),
    // defaultTopic the start page (may be empty). False when no page is
    // registered or a named sitemap cannot be read.
    bool init(const LVString16& tocFile, const LVString16& codePageName,
              std::vector<LVString16> urls, const LVString16& defaultTopic);

    // The pages in import order.
    const StringList16& files() const { return files_.strings(); }
    // Registers a page (normalised) and returns its index.
    int32_t addSourceFile(const LVString16& path);
    // Adds an entry under the current item at level (0: the top).
    void addTocItem(const LVString16& title, const LVString16& link, int level);

    // Imports the registered pages through the fragment writer while their
    // unpacked bytes fit the budget (kMaxUnpackedBookBytes unless set); the
    // number merged. A page past the budget ends the import and marks the
    // document as loaded in part.
    int importPages(LVParserProgressListener* progress);
    void setUnpackedBudget(uint64_t bytes) { budget_ = bytes; }

private:
    bool readSitemap(const LVString16& tocFile);
    void walkSitemap(ldomNode* root);

    ContainerHandle container_;
    ldomDocumentFragmentWriter* writer_;
    ldomDocument* doc_;
    ldomTocItem* current_;
    HashedStringList files_;
    LVString16 codePageName_;
    LVString16 tocFolder_;
    uint64_t budget_;
};
