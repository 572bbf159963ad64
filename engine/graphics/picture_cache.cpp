// The byte-bounded cache of a document's decoded pictures.
#include "graphics/picture_cache.h"

#include <memory>

#include "dom/ldomdocument.h"

namespace {

// What an entry costs beyond its pixels: the list node, the index node and
// the picture's own record.
constexpr int64_t kEntryOverhead = 160;

}  // namespace

// The reference is counted at 2 bytes per character twice, once for the entry's key and once for
// the index key; a 10-character reference adds 40 bytes on top of the 160-byte overhead.
int64_t LVPictureCache::costOf(const LVString16& ref, const LVDecodedPicture& picture) {
    return picture.bytes() + static_cast<int64_t>(ref.length()) * 2 * 2 + kEntryOverhead;
}

LVDecodedPictureRef LVPictureCache::find(const LVString16& ref, int width, int height) {
    auto it = index_.find(Key(ref, width, height));
    if (it == index_.end()) {
        ++misses_;
        return LVDecodedPictureRef();
    }
    ++hits_;
    // splice moves the entry to the front without invalidating iterators, so the index stays
    // valid.
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->picture;
}

bool LVPictureCache::insert(const LVString16& ref, const LVDecodedPictureRef& picture) {
    if (!picture) return false;
    Key key(ref, picture->width, picture->height);
    auto old = index_.find(key);
    // A replaced entry's cost is removed first, so the old picture does not compete with the new
    // one; if the new one then exceeds the budget, nothing is kept under that key.
    if (old != index_.end()) {
        bytes_ -= old->second->cost;
        entries_.erase(old->second);
        index_.erase(old);
    }
    int64_t cost = costOf(ref, *picture);
    if (cost > budget_) return false;
    // Evicting down to budget minus cost leaves the total at most the budget once the new entry is
    // added.
    evictTo(budget_ - cost);
    entries_.push_front(Entry{key, picture, cost});
    index_[key] = entries_.begin();
    bytes_ += cost;
    return true;
}

void LVPictureCache::evictTo(int64_t limit) {
    // Eviction takes entries from the back, the least recently used, and stops when the cache is
    // empty.
    while (bytes_ > limit && !entries_.empty()) {
        bytes_ -= entries_.back().cost;
        index_.erase(entries_.back().key);
        entries_.pop_back();
    }
}

void LVPictureCache::setBudget(int64_t bytes) {
    // A negative budget becomes 0, which empties the cache.
    budget_ = bytes < 0 ? 0 : bytes;
    evictTo(budget_);
}

void LVPictureCache::clear() {
    entries_.clear();
    index_.clear();
    bytes_ = 0;
}

// dynamic_cast makes any other kind of image cache in the slot get replaced; the pointer is taken
// before ownership moves into the document.
LVPictureCache& documentPictureCache(ldomDocument& doc) {
    auto* cache = dynamic_cast<LVPictureCache*>(doc.imageCache());
    if (!cache) {
        auto made = std::make_unique<LVPictureCache>();
        cache = made.get();
        doc.setImageCache(std::move(made));
    }
    return *cache;
}
