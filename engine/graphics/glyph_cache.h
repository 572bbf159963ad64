// Rasterised glyphs and the shared, byte-bounded glyph cache.
//
// Every font keeps its glyphs in an LVGlyphCacheList; all lists share one
// LVGlyphCachePool that orders every cached glyph of every font by last use
// and drops the least recently used ones when a new glyph would exceed the
// pool's byte budget. Glyphs are counted objects: the reference a caller gets
// stays valid even if the pool drops the glyph while it is being drawn.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "foundation/refcount.h"

class LVGlyphCacheList;

// One glyph's coverage bitmap (one byte 0-255 per pixel, width bytes a row)
// with its placement. Sizes are 32-bit and the bitmap is allocated from the
// same width and height that describe it.
class LVGlyphImage : public LVRefCounter {
public:
    LVGlyphImage(uint32_t code, int32_t width, int32_t height);
    ~LVGlyphImage() override;

    uint32_t code;  // the cache key: the character, with the default character above bit 16
                    // when the glyph is that of the default character
    int32_t width;
    int32_t height;
    int32_t left = 0;  // left bearing from the pen position
    int32_t top = 0;   // top of the bitmap above the baseline
    int32_t advance = 0;
    uint8_t* bitmap() { return bitmap_.get(); }
    const uint8_t* bitmap() const { return bitmap_.get(); }
    // The bytes this glyph is charged in the pool.
    size_t poolBytes() const;
    bool cached() const { return owner_ != nullptr; }

private:
    friend class LVGlyphCachePool;
    friend class LVGlyphCacheList;
    std::unique_ptr<uint8_t[]> bitmap_;
    // Links of the pool's LRU list (most recent first) while cached.
    LVGlyphImage* prev_ = nullptr;
    LVGlyphImage* next_ = nullptr;
    LVGlyphCacheList* owner_ = nullptr;
};

using LVGlyphRef = Ref<LVGlyphImage>;

// Counters of a pool, for benchmarks and diagnostics.
struct LVGlyphPoolStats {
    uint64_t lookups = 0;
    uint64_t hits = 0;
    uint64_t inserted = 0;
    uint64_t evicted = 0;
    uint64_t uncached = 0;  // glyphs larger than the whole budget
    size_t bytes = 0;
    size_t glyphs = 0;
};

class LVGlyphCachePool : public LVRefCounter {
public:
    static constexpr size_t kDefaultBudget = 131072;

    explicit LVGlyphCachePool(size_t maxBytes = kDefaultBudget) : maxBytes_(maxBytes) {}
    ~LVGlyphCachePool() override;

    size_t maxBytes() const { return maxBytes_; }
    // A smaller budget drops least recently used glyphs at once.
    void setMaxBytes(size_t maxBytes);
    // Drops every cached glyph of every font.
    void clear();
    const LVGlyphPoolStats& stats() const { return stats_; }
    void resetCounters();
    // The least recently used glyph, or null (for tests).
    const LVGlyphImage* oldest() const { return tail_; }

private:
    friend class LVGlyphCacheList;
    void linkFront(LVGlyphImage* g);
    void unlink(LVGlyphImage* g);
    void moveToFront(LVGlyphImage* g);
    // Evicts from the tail until `incoming` more bytes fit the budget.
    void makeRoom(size_t incoming);
    // Removes g from its list and the LRU order and drops the pool's reference.
    void evict(LVGlyphImage* g);

    size_t maxBytes_;
    LVGlyphImage* head_ = nullptr;
    LVGlyphImage* tail_ = nullptr;
    LVGlyphPoolStats stats_;
};

using LVGlyphPoolRef = Ref<LVGlyphCachePool>;

// The glyphs of one font, keyed by character code.
class LVGlyphCacheList {
public:
    explicit LVGlyphCacheList(const LVGlyphPoolRef& pool) : pool_(pool) {}
    ~LVGlyphCacheList() { clear(); }
    LVGlyphCacheList(const LVGlyphCacheList&) = delete;
    LVGlyphCacheList& operator=(const LVGlyphCacheList&) = delete;

    // The cached glyph (now the most recently used one), or null.
    LVGlyphImage* find(uint32_t code);
    // Caches a finished glyph as the most recently used one. Older glyphs of
    // any font are dropped to make room first; the new glyph itself never is.
    // A glyph larger than the whole budget is not cached (the caller's
    // reference is then its only one).
    void put(LVGlyphImage* glyph);
    void clear();
    size_t count() const { return map_.size(); }
    LVGlyphCachePool* pool() const { return pool_.get(); }

private:
    friend class LVGlyphCachePool;
    LVGlyphPoolRef pool_;
    std::unordered_map<uint32_t, LVGlyphImage*> map_;
};
