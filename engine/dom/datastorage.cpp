/*
 * Keeps a document's records in numbered memory chunks and moves chunks to and from the owner's
 * cache file so that memory stays near a limit. Chunks sit on a recency list (head_ newest, older_
 * links toward tail_); each access moves a chunk to the head, and compact walks from the head,
 * writing out and freeing the buffers past the limit. A chunk's saved_ flag is cleared when its
 * bytes change and set once the cache file holds them, so only changed chunks are written again.
 * save stores the unsaved chunks and then an index block (0xFFFF) of used sizes; load reads that
 * index and recreates bufferless chunks whose bytes are read back on first access.
 */
#include "dom/datastorage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dom/ldomdocument.h"
#include "foundation/log.h"
#include "foundation/serialbuf.h"
#include "foundation/timelimit.h"

namespace {
// A stored chunk larger than this is taken for a corrupt index.
constexpr uint32_t kMaxStoredChunkSize = 1u << 26;

// Copies n bytes from src to dst when they differ; true when they did.
// Node writes are a few bytes each, so the bytes are compared inline rather
// than through a library call.
bool copyIfChanged(uint8_t* dst, const uint8_t* src, uint32_t n) {
    // For longer runs the comparison and the copy go through the library, so equal bytes are left
    // untouched and reported as unchanged.
    if (n > 16) {
        if (std::memcmp(dst, src, n) == 0) return false;
        std::memcpy(dst, src, n);
        return true;
    }
    // Only differing bytes are written; the result is true if any byte differed.
    bool changed = false;
    for (uint32_t i = 0; i < n; ++i) {
        if (dst[i] != src[i]) {
            dst[i] = src[i];
            changed = true;
        }
    }
    return changed;
}

}  // namespace

ldomDataStorageManager::ldomDataStorageManager(tinyNodeCollection* owner, char letter,
                                               uint16_t blockType, uint32_t memoryLimit,
                                               uint32_t chunkSize)
    : owner_(owner),
      letter_(letter),
      blockType_(blockType),
      memoryLimit_(memoryLimit),
      // Offsets inside a chunk are stored divided by 16 in 16 bits.
      chunkSize_(std::clamp<uint32_t>(chunkSize, 16, 1u << 20)) {}

ldomDataStorageManager::~ldomDataStorageManager() {
    for (ldomStorageChunk* c : chunks_) {
        std::free(c->buf_);
        delete c;
    }
}

// Takes c off the recency list, moving head_ or tail_ when c was at an end, so it can be pushed
// again without leaving stale links.
void ldomDataStorageManager::unlink(ldomStorageChunk* c) {
    if (c->newer_)
        c->newer_->older_ = c->older_;
    else
        head_ = c->older_;
    if (c->older_)
        c->older_->newer_ = c->newer_;
    else
        tail_ = c->newer_;
    c->newer_ = c->older_ = nullptr;
}

// Makes c the newest chunk; the first chunk pushed into an empty list also becomes the tail.
void ldomDataStorageManager::pushHead(ldomStorageChunk* c) {
    c->newer_ = nullptr;
    c->older_ = head_;
    if (head_) head_->newer_ = c;
    head_ = c;
    if (!tail_) tail_ = c;
}

void ldomDataStorageManager::freeBuffer(ldomStorageChunk* c) {
    if (!c->buf_) return;
    std::free(c->buf_);
    c->buf_ = nullptr;
    // bytesInMemory_ counts only live buffers, and compact compares it to the memory limit.
    bytesInMemory_ -= c->bufSize_;
    c->bufSize_ = 0;
}

uint32_t ldomDataStorageManager::chunksInMemory() const {
    uint32_t n = 0;
    for (const ldomStorageChunk* c : chunks_) n += c->buf_ ? 1 : 0;
    return n;
}

ldomStorageChunk* ldomDataStorageManager::appendChunk(uint32_t bufferSize) {
    // The limit counts reserved chunk indexes too. The logged count subtracts at most chunkLimit_,
    // so it cannot wrap below zero.
    if (chunks_.size() + reservedChunks_ >= chunkLimit_) {
        // Said once: a book that overflows the storage would say it for
        // every record that follows.
        if (!full_)
            LOG_ERROR("storage %c: all %u chunk indexes are in use", letter_,
                      static_cast<unsigned>(chunkLimit_ - std::min(reservedChunks_, chunkLimit_)));
        full_ = true;
        if (owner_) owner_->noteLoadTruncated(kTruncatedTooMuchText);
        return nullptr;
    }
    auto* c = new ldomStorageChunk;
    c->manager_ = this;
    // The chunk's index is its place in chunks_, and it is also the block index used in the cache
    // file.
    c->index_ = static_cast<uint16_t>(chunks_.size());
    c->letter_ = letter_;
    // A size of 0 (as from load) makes a chunk with no buffer, to be filled from the cache file on
    // first access.
    if (bufferSize) {
        c->buf_ = static_cast<uint8_t*>(std::calloc(1, bufferSize));
        if (!c->buf_) {
            if (letter_ == 't') fatalError(1001, "Unexpected error while allocation of text");
            if (letter_ == 'e') fatalError(1002, "Unexpected error while allocation of element");
            fatalError(-2, "realloc failed");
        }
        c->bufSize_ = bufferSize;
        bytesInMemory_ += bufferSize;
    }
    chunks_.push_back(c);
    pushHead(c);
    return c;
}

uint8_t* ldomDataStorageManager::allocRecord(uint32_t size, uint32_t& address) {
    address = kNoAddress;
    // Sizes are rounded up to 16 bytes, so 20 takes 32 and 0 gives no record.
    size = (size + 15) & ~15u;
    if (size == 0) return nullptr;
    // A record goes into the current chunk while it has room; reusing it also makes it the newest
    // chunk.
    if (current_ && current_->buf_ && current_->bufSize_ - current_->used_ >= size) {
        if (current_ != head_) {
            unlink(current_);
            pushHead(current_);
        }
    } else {
        // A record larger than chunkSize_ gets a chunk of its own size.
        ldomStorageChunk* c = appendChunk(std::max(chunkSize_, size));
        if (!c) return nullptr;
        // current_ is set before compact, and the new chunk is at the head, so compact keeps it in
        // memory.
        current_ = c;
        compact(0);
    }
    uint32_t offset = current_->used_;
    current_->used_ += size;
    current_->saved_ = false;
    address = makeAddress(current_->index_, offset);
    return current_->buf_ + offset;
}

ldomStorageChunk* ldomDataStorageManager::access(uint32_t index) {
    if (index >= chunks_.size()) return nullptr;
    ldomStorageChunk* c = chunks_[index];
    if (c != head_) {
        unlink(c);
        pushHead(c);
    }
    // The chunk was moved to the head first, so the compact that restoreFromCache runs keeps the
    // chunk just read.
    if (!c->buf_ && !restoreFromCache(c)) return nullptr;
    return c;
}

bool ldomDataStorageManager::restoreFromCache(ldomStorageChunk* c) {
    DocCacheFile* cache = owner_ ? owner_->cacheFile() : nullptr;
    std::vector<uint8_t> data;
    // A chunk can be read back only if it was saved, and the block must hold at least used_ bytes;
    // any failure marks the owner's cache as failed.
    if (!c->saved_ || !cache || !cache->readBlock(blockType_, c->index_, data) ||
        data.size() < c->used_) {
        LOG_ERROR("restoreFromCache() failed for chunk %c%d", letter_, c->index_);
        if (owner_) owner_->setCacheFailed();
        return false;
    }
    // Buffers are at least 16 bytes even for an empty chunk; only used_ bytes are copied in, and
    // the rest stays zeroed.
    uint32_t size = std::max<uint32_t>(c->used_, 16);
    c->buf_ = static_cast<uint8_t*>(std::calloc(1, size));
    if (!c->buf_) fatalError(-2, "realloc failed");
    std::memcpy(c->buf_, data.data(), c->used_);
    c->bufSize_ = size;
    bytesInMemory_ += size;
    compact(0);
    return true;
}

uint8_t* ldomDataStorageManager::recordAt(uint32_t address, uint32_t minSize, uint32_t* available) {
    uint32_t index = addressChunk(address);
    uint32_t offset = addressOffset(address);
    ldomStorageChunk* c = access(index);
    if (!c) return nullptr;
    // The record must lie inside the used part of its chunk and leave at least minSize bytes from
    // offset.
    if (offset >= c->used_ || c->used_ - offset < minSize) {
        LOG_ERROR("Offset %d is out of bounds (%d) for storage chunk %c%d, chunkCount=%d",
                  static_cast<int>(offset), static_cast<int>(c->used_), letter_,
                  static_cast<int>(index), static_cast<int>(chunks_.size()));
        return nullptr;
    }
    if (available) *available = c->used_ - offset;
    return c->buf_ + offset;
}

bool ldomDataStorageManager::writeAt(uint32_t address, uint32_t offset, const void* src,
                                     uint32_t n) {
    // offset + n is summed in 64 bits so that a sum past 32 bits is refused rather than wrapping.
    uint64_t need = static_cast<uint64_t>(offset) + n;
    if (need > 0xFFFFFFFFu) return false;
    uint8_t* p = recordAt(address, static_cast<uint32_t>(need));
    if (!p) {
        LOG_ERROR("Modified is called for node which is not in memory");
        return false;
    }
    // Writing bytes the record already holds leaves the chunk saved, so it is not written to the
    // cache file again.
    if (copyIfChanged(p + offset, static_cast<const uint8_t*>(src), n))
        chunks_[addressChunk(address)]->saved_ = false;
    return true;
}

void ldomDataStorageManager::markModified(uint32_t address) {
    uint32_t index = addressChunk(address);
    if (index < chunks_.size()) chunks_[index]->saved_ = false;
}

bool ldomDataStorageManager::readFixed(uint32_t chunk, uint32_t offset, uint8_t* dst, uint32_t n) {
    // dst is zeroed first, so a chunk past the last one reads as zeros and still returns true.
    std::memset(dst, 0, n);
    if (chunk >= chunks_.size()) return true;
    ldomStorageChunk* c = access(chunk);
    if (!c || static_cast<uint64_t>(offset) + n > c->used_) return false;
    std::memcpy(dst, c->buf_ + offset, n);
    return true;
}

bool ldomDataStorageManager::writeFixed(uint32_t chunk, uint32_t offset, const uint8_t* src,
                                        uint32_t n) {
    // Fixed tables address chunks by number: missing chunks up to chunk are added at full size,
    // and each counts as fully used.
    if (static_cast<uint64_t>(offset) + n > chunkSize_) return false;
    while (chunks_.size() <= chunk) {
        ldomStorageChunk* c = appendChunk(chunkSize_);
        if (!c) return false;
        c->used_ = chunkSize_;
        compact(0);
    }
    ldomStorageChunk* c = access(chunk);
    if (!c || static_cast<uint64_t>(offset) + n > c->used_) return false;
    if (copyIfChanged(c->buf_ + offset, src, n)) c->saved_ = false;
    return true;
}

bool ldomDataStorageManager::swapOut(ldomStorageChunk* c) {
    if (!c->buf_) return true;
    // Only unsaved chunks are written (deflated); a saved chunk's buffer is just freed.
    if (!c->saved_) {
        DocCacheFile* cache = owner_ ? owner_->cacheFile() : nullptr;
        if (!cache || !cache->writeBlock(blockType_, c->index_, c->buf_, c->used_, true)) {
            // The chunk stays in memory; later swaps are refused.
            LOG_ERROR("Error while swapping of chunk %c%d to cache file", letter_, c->index_);
            if (owner_) owner_->setCacheFailed();
            return false;
        }
        c->saved_ = true;
    }
    freeBuffer(c);
    return true;
}

void ldomDataStorageManager::compact(uint32_t bytesToAdd) {
    uint64_t limit = memoryLimit_;
    // Swapping starts only above the limit plus 10%. For example, with a limit of 1000, compaction
    // begins once more than 1100 bytes are in use.
    if (bytesInMemory_ + bytesToAdd <= limit + limit / 10) return;
    if (!owner_ || owner_->cacheFailed()) return;
    // Without a cache file (and none can be created) every chunk stays in memory.
    if (!owner_->cacheFile() && !owner_->createCacheFile()) return;
    uint64_t total = 0;
    bool mostRecent = true;
    // From newest to oldest, the running total counts every buffer met. With 400-byte chunks and a
    // limit of 1000, the first two are kept (400, 800), and from the third on (1200) each is
    // swapped out unless it is current_.
    for (ldomStorageChunk* c = head_; c;) {
        ldomStorageChunk* next = c->older_;
        if (c->buf_) {
            total += c->bufSize_;
            // The chunk just used and the allocation chunk always stay.
            bool keep = mostRecent || c == current_ || total < limit;
            mostRecent = false;
            // The first swap that fails ends the pass and leaves the remaining chunks in memory.
            if (!keep && !swapOut(c)) return;
        }
        c = next;
    }
}

// Returns 0 when all chunks and the index are written, 1 when the time limit ran out after some
// chunks were written, and 2 on failure or without a cache file.
int ldomDataStorageManager::save(const TimeLimit& limit) {
    DocCacheFile* cache = owner_ ? owner_->cacheFile() : nullptr;
    if (!cache) return 2;
    for (ldomStorageChunk* c : chunks_) {
        if (!c->buf_ || c->saved_) continue;
        if (!cache->writeBlock(blockType_, c->index_, c->buf_, c->used_, true)) {
            LOG_ERROR("Error while swapping of chunk %c%d to cache file", letter_, c->index_);
            return 2;
        }
        c->saved_ = true;
        // Chunks already written keep saved_ set, so a later call goes on from where this one
        // stopped.
        if (limit.expired()) return 1;
    }
    // The index block holds the chunk count, then each chunk's used_ size, all as 32-bit numbers.
    SerialBuffer index(4 + 4 * chunks_.size(), false);
    index.writeU32(static_cast<uint32_t>(chunks_.size()));
    for (const ldomStorageChunk* c : chunks_) index.writeU32(c->used_);
    if (index.error() || !cache->writeBlock(blockType_, 0xFFFF, index.data(), index.pos(), true)) {
        LOG_ERROR("ldomDataStorageManager::save() - Cannot write chunk index");
        return 2;
    }
    return 0;
}

bool ldomDataStorageManager::load() {
    DocCacheFile* cache = owner_ ? owner_->cacheFile() : nullptr;
    std::vector<uint8_t> data;
    if (!cache || !cache->readBlock(blockType_, 0xFFFF, data)) {
        LOG_ERROR("ldomDataStorageManager::load() - Cannot read chunk index");
        return false;
    }
    SerialBuffer in(data.data(), data.size());
    uint32_t count = 0;
    // The count and every size are checked before reset, so a bad index leaves the current chunks
    // as they were.
    if (!in.readU32(count) || count > kMaxLoadedChunks) return false;
    std::vector<uint32_t> sizes(count);
    for (uint32_t& s : sizes) {
        if (!in.readU32(s) || s > kMaxStoredChunkSize) return false;
    }
    reset();
    for (uint32_t s : sizes) {
        ldomStorageChunk* c = appendChunk(0);
        // Each recreated chunk is saved and has no buffer, so access reads it from the block with
        // the same index.
        c->used_ = s;
        c->saved_ = true;
    }
    return true;
}

bool ldomDataStorageManager::hasUnsavedChunks() const {
    // Chunks without a buffer are not checked, since swapOut sets saved_ before it frees one.
    for (const ldomStorageChunk* c : chunks_)
        if (c->buf_ && !c->saved_) return true;
    return false;
}

void ldomDataStorageManager::reset() {
    for (ldomStorageChunk* c : chunks_) {
        std::free(c->buf_);
        delete c;
    }
    chunks_.clear();
    // current_ is cleared too, so the next allocRecord starts a new chunk.
    head_ = tail_ = current_ = nullptr;
    bytesInMemory_ = 0;
}
