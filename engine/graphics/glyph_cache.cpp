/*
 * Keeps the rasterised glyphs of all fonts in one byte-bounded LRU order. Each LVGlyphCacheList
 * maps codes to glyphs, while the shared LVGlyphCachePool threads every cached glyph of every list
 * through one doubly linked list, most recent at head_. find moves a hit to the front, and put
 * evicts from the tail until the new glyph fits, then links it at the front. evict unhooks a glyph
 * from both its list's map and the LRU order, then drops the reference that put took.
 */
#include "graphics/glyph_cache.h"

#include <cstring>

namespace {
// Bookkeeping charged per glyph on top of its bitmap bytes.
constexpr size_t kGlyphOverheadBytes = 27;
}  // namespace

LVGlyphImage::LVGlyphImage(uint32_t c, int32_t w, int32_t h)
    : code(c), width(w > 0 ? w : 0), height(h > 0 ? h : 0) {
    size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (n) {
        // A zero width or height, including negative sizes clamped to zero, leaves bitmap() null.
        bitmap_.reset(new uint8_t[n]);
        memset(bitmap_.get(), 0, n);
    }
}

LVGlyphImage::~LVGlyphImage() = default;

size_t LVGlyphImage::poolBytes() const {
    // Example: a 10 by 12 glyph is charged 120 + 27 = 147 bytes.
    return static_cast<size_t>(width) * static_cast<size_t>(height) + kGlyphOverheadBytes;
}

LVGlyphCachePool::~LVGlyphCachePool() { clear(); }

void LVGlyphCachePool::setMaxBytes(size_t maxBytes) {
    maxBytes_ = maxBytes;
    makeRoom(0);
}

void LVGlyphCachePool::clear() {
    while (tail_) evict(tail_);
}

void LVGlyphCachePool::resetCounters() {
    // bytes and glyphs describe what the pool holds now, so they survive while the event counters
    // go back to zero.
    size_t bytes = stats_.bytes, glyphs = stats_.glyphs;
    stats_ = LVGlyphPoolStats();
    stats_.bytes = bytes;
    stats_.glyphs = glyphs;
}

void LVGlyphCachePool::linkFront(LVGlyphImage* g) {
    g->prev_ = nullptr;
    g->next_ = head_;
    if (head_) head_->prev_ = g;
    head_ = g;
    if (!tail_) tail_ = g;
}

void LVGlyphCachePool::unlink(LVGlyphImage* g) {
    if (g->prev_)
        g->prev_->next_ = g->next_;
    else
        head_ = g->next_;
    if (g->next_)
        g->next_->prev_ = g->prev_;
    else
        tail_ = g->prev_;
    g->prev_ = g->next_ = nullptr;
}

void LVGlyphCachePool::moveToFront(LVGlyphImage* g) {
    if (head_ == g) return;
    unlink(g);
    linkFront(g);
}

void LVGlyphCachePool::makeRoom(size_t incoming) {
    while (tail_ && stats_.bytes + incoming > maxBytes_) {
        evict(tail_);
    }
}

void LVGlyphCachePool::evict(LVGlyphImage* g) {
    unlink(g);
    if (g->owner_) {
        g->owner_->map_.erase(g->code);
        g->owner_ = nullptr;
    }
    stats_.bytes -= g->poolBytes();
    --stats_.glyphs;
    ++stats_.evicted;
    g->release();
}

LVGlyphImage* LVGlyphCacheList::find(uint32_t code) {
    LVGlyphCachePool* pool = pool_.get();
    ++pool->stats_.lookups;
    auto it = map_.find(code);
    if (it == map_.end()) return nullptr;
    ++pool->stats_.hits;
    pool->moveToFront(it->second);
    return it->second;
}

void LVGlyphCacheList::put(LVGlyphImage* glyph) {
    if (!glyph || glyph->owner_) return;
    LVGlyphCachePool* pool = pool_.get();
    size_t bytes = glyph->poolBytes();
    // Such a glyph could never fit, even in an empty pool.
    if (bytes > pool->maxBytes_) {
        ++pool->stats_.uncached;
        return;
    }
    // A glyph of the same code replaces the older one.
    auto it = map_.find(glyph->code);
    if (it != map_.end()) pool->evict(it->second);
    // Room is made before the new glyph is linked, so it cannot be the one
    // that goes.
    pool->makeRoom(bytes);
    glyph->addRef();
    glyph->owner_ = this;
    map_[glyph->code] = glyph;
    pool->linkFront(glyph);
    pool->stats_.bytes += bytes;
    ++pool->stats_.glyphs;
    ++pool->stats_.inserted;
}

void LVGlyphCacheList::clear() {
    LVGlyphCachePool* pool = pool_.get();
    while (!map_.empty()) {
        LVGlyphImage* g = map_.begin()->second;
        pool->evict(g);  // erases the map entry
        // Dropping a font's own glyphs is not counted as an eviction.
        --pool->stats_.evicted;
    }
}
