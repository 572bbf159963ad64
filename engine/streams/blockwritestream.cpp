/*
 * Buffers writes to a base stream in a small cache of fixed-size, block-aligned buffers, kept with
 * the most recently used first, and writes only each block's changed byte range back when the
 * block is evicted, flushed or destroyed. Write and Read walk the position one block at a time. A
 * write loads its block (the base's bytes, up to what the base is known to hold) and records the
 * range that changed. A read copies cached blocks from memory and reads other spans straight from
 * the base. pos_ and size_ describe the stream as seen through the cache, while baseSize_ counts
 * the bytes the base holds and is raised by write-back and set by SetSize.
 */
#include "streams/blockwritestream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/log.h"

LVBlockWriteStream::LVBlockWriteStream(const StreamHandle& base, int32_t blockSize,
                                       int32_t maxBlocks)
    : base_(base), blockSize_(blockSize), maxBlocks_(maxBlocks) {
    lvpos_t p = base_->GetPos();
    // A negative base position starts the stream at 0, and an unknown base size counts as empty,
    // so the first block loads read nothing from the base.
    pos_ = p < 0 ? 0 : p;
    lvsize_t s = base_->GetSize();
    size_ = s == kUnknownSize ? 0 : static_cast<int64_t>(s);
    baseSize_ = size_;
    setOpenMode(base_->GetMode());
}

LVBlockWriteStream::~LVBlockWriteStream() {
    TimeLimit forever;
    // Flushes with no time limit so that every dirty block reaches the base before the cache is
    // freed.
    Flush(true, forever);
}

std::vector<int64_t> LVBlockWriteStream::cachedBlockStarts() const {
    std::vector<int64_t> out;
    // Listed in cache order, most recently used first.
    for (const auto& b : blocks_) out.push_back(b->start);
    return out;
}

bool LVBlockWriteStream::isBlockDirty(int64_t offset) const {
    int i = findBlock(offset);
    return i >= 0 && blocks_[static_cast<size_t>(i)]->dirty();
}

int LVBlockWriteStream::findBlock(int64_t offset) const {
    // Blocks are aligned to blockSize: with 4096, offset 10000 belongs to the block starting at
    // 8192.
    int64_t start = offset - offset % blockSize_;
    for (size_t i = 0; i < blocks_.size(); ++i)
        if (blocks_[i]->start == start) return static_cast<int>(i);
    return -1;
}

void LVBlockWriteStream::moveToFront(int index) {
    if (index <= 0) return;
    auto it = blocks_.begin() + index;
    // Rotating only the first index + 1 entries puts the block first and keeps the others in their
    // order, so the back stays the least recently used.
    std::rotate(blocks_.begin(), it, it + 1);
}

bool LVBlockWriteStream::writeBack(Block& block) {
    if (!block.dirty()) return true;
    // Only bytes up to valid are written, so a dirty range cut by SetSize never writes past the
    // new end.
    int32_t end = std::min(block.dirtyEnd, block.valid);
    int32_t length = end - block.dirtyStart;
    bool ok = true;
    if (length > 0) {
        int64_t at = block.start + block.dirtyStart;
        lvsize_t written = 0;
        ok = base_->Seek(static_cast<lvpos_t>(at), SeekFromStart, nullptr) == ResultOk &&
             base_->Write(block.data.get() + block.dirtyStart, static_cast<lvsize_t>(length),
                          &written) == ResultOk &&
             written == static_cast<lvsize_t>(length);
        if (!ok) LOG_ERROR("block write stream: writing back block %x failed", (unsigned)at);
        // A write that ends past the base's known size raises baseSize_, so later block loads read
        // those bytes back from the base.
        if (ok) baseSize_ = std::max(baseSize_, at + length);
    }
    // The dirty range is cleared even when writing fails, so a failed block is not retried by
    // later flushes.
    block.dirtyStart = block.dirtyEnd = -1;
    return ok;
}

LVResult LVBlockWriteStream::addBlock(int64_t offset) {
    // At most maxBlocks - 1 stay cached: evict before adding.
    if (static_cast<int64_t>(blocks_.size()) >= maxBlocks_ - 1 && !blocks_.empty()) {
        std::unique_ptr<Block> last = std::move(blocks_.back());
        blocks_.pop_back();
        if (!writeBack(*last)) return ResultFail;
    }
    auto block = std::unique_ptr<Block>(new (std::nothrow) Block);
    // The buffer is zero-filled, so bytes never read or written read as zeros.
    if (block) block->data.reset(new (std::nothrow) uint8_t[static_cast<size_t>(blockSize_)]());
    if (!block || !block->data) {
        LOG_ERROR("buffer allocation failed");
        return ResultFail;
    }
    block->start = offset - offset % blockSize_;
    // The bytes the base holds: its own size would also count a position
    // it was sought to past its end.
    int64_t baseSize = baseSize_;
    if (block->start < baseSize) {
        // Only bytes the base already holds are loaded. With blockSize 4096, a block at 8192 and
        // baseSize_ 9000, want is 808 and valid becomes 808.
        int64_t want = std::min<int64_t>(blockSize_, baseSize - block->start);
        lvsize_t got = 0;
        LVResult rc = base_->Seek(static_cast<lvpos_t>(block->start), SeekFromStart, nullptr);
        if (rc == ResultOk) rc = base_->Read(block->data.get(), static_cast<lvsize_t>(want), &got);
        if (rc == ResultOk && got != static_cast<lvsize_t>(want)) rc = ResultFail;
        if (rc != ResultOk) {
            LOG_ERROR("Error while reading block %x from file of size %x",
                      static_cast<unsigned>(block->start), static_cast<unsigned>(baseSize));
            return rc;
        }
        block->valid = static_cast<int32_t>(want);
    }
    blocks_.insert(blocks_.begin(), std::move(block));
    return ResultOk;
}

LVResult LVBlockWriteStream::Write(const void* buffer, lvsize_t count, lvsize_t* bytesWritten) {
    if (bytesWritten) *bytesWritten = 0;
    if (count == 0) return ResultOk;
    // A zero count succeeds before the buffer is checked. The limit is tested once for the whole
    // write, so no chunk is written when it would fail.
    if (!buffer || pos_ + static_cast<int64_t>(count) > kMaxStreamSize) return ResultFail;
    invalidateCrc();
    const uint8_t* src = static_cast<const uint8_t*>(buffer);
    int64_t left = count;
    while (left > 0) {
        int32_t offset = static_cast<int32_t>(pos_ % blockSize_);
        // A write is split at block boundaries. With blockSize 4096, pos 4090 and count 20, the
        // chunks are 6 bytes at offset 4090 and 14 bytes at offset 0 of the next block.
        int32_t chunk = static_cast<int32_t>(std::min<int64_t>(left, blockSize_ - offset));
        int index = findBlock(pos_);
        if (index < 0) {
            LVResult rc = addBlock(pos_);
            if (rc != ResultOk) return rc;
            index = 0;
        } else {
            moveToFront(index);
        }
        Block& b = *blocks_.front();
        int32_t first = -1, last = -1;
        if (offset > b.valid) {
            // Bytes skipped by a seek past the end become part of the data.
            first = b.valid;
            last = offset;
        }
        for (int32_t i = 0; i < chunk; ++i) {
            int32_t at = offset + i;
            // Bytes within valid that already hold the same value stay clean, so rewriting
            // unchanged data does not widen the dirty range.
            if (at >= b.valid || b.data[at] != src[i]) {
                b.data[at] = src[i];
                if (first < 0) first = at;
                last = at + 1;
            }
        }
        if (first >= 0) {
            // A block with no dirty range takes the new one as it is; otherwise the two ranges are
            // merged into one span, which may include clean bytes between them.
            b.dirtyStart = b.dirty() ? std::min(b.dirtyStart, first) : first;
            b.dirtyEnd = std::max(b.dirtyEnd, last);
        }
        b.valid = std::max(b.valid, offset + chunk);
        src += chunk;
        left -= chunk;
        pos_ += chunk;
        if (bytesWritten) *bytesWritten += static_cast<lvsize_t>(chunk);
    }
    size_ = std::max(size_, pos_);
    return ResultOk;
}

LVResult LVBlockWriteStream::Read(void* buffer, lvsize_t count, lvsize_t* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    // A position exactly at the end reads 0 bytes and succeeds; only a position past the end
    // fails.
    if (pos_ > size_) return ResultFail;
    // The count is clamped to the cached size, so bytes the base may hold beyond size_ are never
    // returned.
    int64_t left = std::min<int64_t>(count, size_ - pos_);
    uint8_t* dst = static_cast<uint8_t*>(buffer);
    while (left > 0) {
        int32_t offset = static_cast<int32_t>(pos_ % blockSize_);
        int32_t chunk = static_cast<int32_t>(std::min<int64_t>(left, blockSize_ - offset));
        int64_t got = 0;
        int index = findBlock(pos_);
        if (index >= 0) {
            moveToFront(index);
            Block& b = *blocks_.front();
            // Bytes of the block past its valid data lie in a gap: zeros.
            got = chunk;
            std::memcpy(dst, b.data.get() + offset, static_cast<size_t>(chunk));
        } else {
            lvsize_t n = 0;
            if (base_->Seek(static_cast<lvpos_t>(pos_), SeekFromStart, nullptr) != ResultOk)
                return ResultFail;
            LVResult rc = base_->Read(dst, static_cast<lvsize_t>(chunk), &n);
            // End of data is not an error here: the gap case below or the got check handles it.
            if (rc != ResultOk && rc != ResultEndOfData) return rc;
            got = n;
            if (got == 0) {
                // A gap left by a seek past the end that the base has not
                // reached yet: it reads as zeros.
                std::memset(dst, 0, static_cast<size_t>(chunk));
                got = chunk;
            }
        }
        // Stops on a short base read that returned nothing; bytes read so far still count and the
        // call succeeds.
        if (got == 0) break;
        dst += got;
        left -= got;
        pos_ += got;
        if (bytesRead) *bytesRead += static_cast<lvsize_t>(got);
    }
    return ResultOk;
}

LVResult LVBlockWriteStream::Flush(bool sync, TimeLimit& limit) {
    LVResult result = ResultOk;
    while (!blocks_.empty()) {
        std::unique_ptr<Block> b = std::move(blocks_.front());
        // Every block leaves the cache, clean ones included, so after a complete flush later reads
        // go to the base.
        blocks_.erase(blocks_.begin());
        bool wasDirty = b->dirty();
        if (!writeBack(*b)) result = ResultFail;
        // An unsynced flush whose time limit ran out stops after writing a dirty block and keeps
        // the remaining blocks cached. The base is then not flushed, and the result reports only
        // failures so far.
        if (wasDirty && !sync && limit.expired() && !blocks_.empty()) return result;
    }
    if (base_->Flush(sync) != ResultOk) result = ResultFail;
    return result;
}

LVResult LVBlockWriteStream::Flush(bool sync) {
    TimeLimit forever;
    return Flush(sync, forever);
}

LVResult LVBlockWriteStream::Seek(lvpos_t offset, int32_t origin, lvpos_t* newPosition) {
    int64_t target;
    switch (origin) {
        case SeekFromStart:
            target = offset;
            break;
        case SeekFromCurrent:
            target = pos_ + static_cast<int64_t>(offset);
            break;
        case SeekFromEnd:
            // SeekFromEnd counts from the cached size, which includes writes not yet written back.
            target = size_ + static_cast<int64_t>(offset);
            break;
        default:
            return ResultFail;
    }
    if (target < 0 || target > kMaxStreamSize) return ResultFail;
    // The base is moved too, and its failure leaves pos_ unchanged. A target past the end is
    // allowed; the gap becomes data when it is written.
    LVResult rc = base_->Seek(static_cast<lvpos_t>(target), SeekFromStart, nullptr);
    if (rc != ResultOk) {
        LOG_ERROR("baseStream->Seek(%d,%x) failed: %d", static_cast<int>(origin),
                  static_cast<unsigned>(target), static_cast<int>(rc));
        return rc;
    }
    pos_ = target;
    if (newPosition) *newPosition = static_cast<lvpos_t>(pos_);
    return ResultOk;
}

LVResult LVBlockWriteStream::Tell(lvpos_t* position) {
    if (position) *position = static_cast<lvpos_t>(pos_);
    return ResultOk;
}

lvpos_t LVBlockWriteStream::SetPos(lvpos_t position) {
    lvpos_t out = -1;
    return Seek(position, SeekFromStart, &out) == ResultOk ? out : -1;
}

LVResult LVBlockWriteStream::SetSize(lvsize_t size) {
    int64_t newSize = size;
    // Blocks wholly past the new size are dropped unwritten. A block across it keeps only the
    // bytes before it and trims its dirty range to match.
    for (size_t i = 0; i < blocks_.size();) {
        Block& b = *blocks_[i];
        if (b.start >= newSize) {
            blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        int64_t keep = newSize - b.start;
        if (keep < b.valid) {
            b.valid = static_cast<int32_t>(keep);
            if (b.dirty() && b.dirtyStart >= b.valid) b.dirtyStart = b.dirtyEnd = -1;
            if (b.dirty()) b.dirtyEnd = std::min(b.dirtyEnd, b.valid);
        }
        ++i;
    }
    LVResult rc = base_->SetSize(size);
    // The stream's sizes change only when the base accepted the new size, although cached blocks
    // were already trimmed.
    if (rc == ResultOk) {
        size_ = newSize;
        baseSize_ = newSize;
        invalidateCrc();
    }
    return rc;
}

void LVBlockWriteStream::SetFlushThreshold(lvsize_t bytes) {
    // The threshold belongs to the base, since the cache itself only writes back on eviction and
    // flush.
    base_->SetFlushThreshold(bytes);
    base_->NoteWritten(0);
}

StreamHandle createBlockWriteStream(const StreamHandle& stream, int32_t blockSize,
                                    int32_t blockCount) {
    if (!stream) return StreamHandle();
    // A read-only stream has nothing to cache, so it is returned unwrapped.
    if (stream->GetMode() == OpenModeRead) return stream;
    // At most blockCount - 1 blocks are cached, so fewer than 2 would leave no room for even one
    // block.
    if (blockSize <= 0 || blockCount < 2) return StreamHandle();
    return StreamHandle(new LVBlockWriteStream(stream, blockSize, blockCount));
}
