// The decoded pictures of one document, kept at the sizes they are drawn at
// so that a page turn, a redraw or the next screen never decodes a picture
// again. The cache is bounded in bytes (32 MB by default): past that, the
// picture drawn least recently goes first; a picture larger than the whole
// budget is decoded for its draw and not kept.
//
// One cache per document, owned by the document (ldomDocument's image cache
// slot): its pictures come from that document's streams and go when the book
// is closed, a reused document slot can never meet another book's pictures,
// and a document is drawn by one thread at a time, so the cache needs no
// lock. The reader shows one book at a time, so the process keeps at most
// one budget's worth.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <tuple>

#include "dom/dochooks.h"
#include "foundation/lvstring.h"
#include "graphics/imagesource.h"

class ldomDocument;

class LVPictureCache : public DocumentImageCache {
public:
    static constexpr int64_t kDefaultBudget = 32LL * 1024 * 1024;

    explicit LVPictureCache(int64_t budgetBytes = kDefaultBudget) : budget_(budgetBytes) {}

    // The picture of ref kept at width x height, or null. A hit becomes the
    // most recently used.
    LVDecodedPictureRef find(const LVString16& ref, int width, int height);
    // Keeps picture as ref's at its size (replacing one kept before) and
    // drops the least recently used pictures until the total fits the
    // budget. False, keeping nothing, for a picture larger than the budget.
    bool insert(const LVString16& ref, const LVDecodedPictureRef& picture);
    void clear() override;

    int64_t budget() const { return budget_; }
    // Drops pictures until the total fits the new budget.
    void setBudget(int64_t bytes);
    // Bytes held (pixels, references and bookkeeping).
    int64_t bytes() const { return bytes_; }
    int count() const { return static_cast<int>(entries_.size()); }
    // Lookups that found a picture, and those that did not.
    int64_t hits() const { return hits_; }
    int64_t misses() const { return misses_; }

private:
    using Key = std::tuple<LVString16, int, int>;
    struct Entry {
        Key key;
        LVDecodedPictureRef picture;
        int64_t cost;
    };
    static int64_t costOf(const LVString16& ref, const LVDecodedPicture& picture);
    void evictTo(int64_t limit);

    int64_t budget_;
    int64_t bytes_ = 0;
    int64_t hits_ = 0;
    int64_t misses_ = 0;
    std::list<Entry> entries_;  // most recently used first
    std::map<Key, std::list<Entry>::iterator> index_;
};

// The picture cache of doc, made on first use.
LVPictureCache& documentPictureCache(ldomDocument& doc);
