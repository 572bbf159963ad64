// A write-back cache of fixed-size blocks in front of a stream.
//
// The document cache file writes many small records at scattered positions;
// this stream collects them in whole blocks and writes back only the byte
// ranges that changed. Blocks are kept most recently used first; when the
// cache is full the least recently used block is written back (when dirty)
// and dropped. Bytes written with the value they already have never make a
// block dirty. Reads of blocks that are not cached go straight to the base
// and are not cached.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "streams/stream.h"

class LVBlockWriteStream : public LVNamedStream {
public:
    using LVNamedStream::GetSize;
    using LVNamedStream::Read;

    // At most maxBlocks - 1 blocks of blockSize bytes stay cached.
    LVBlockWriteStream(const StreamHandle& base, int32_t blockSize, int32_t maxBlocks);
    // Writes back everything still dirty (Flush(true)) and releases the base.
    ~LVBlockWriteStream() override;

    LVString16 GetName() override { return base_->GetName(); }
    int32_t GetMode() override { return base_->GetMode(); }
    lvsize_t GetSize() override { return static_cast<lvsize_t>(size_); }

    // Writes the dirty range of every cached block, front first, and drops
    // the block. A failed write makes the result ResultFail (the block is
    // dropped anyway). Without sync, once the time limit has expired after a
    // block, the rest stay cached and the flush returns. The base is flushed
    // after the last block.
    LVResult Flush(bool sync, TimeLimit& limit) override;
    LVResult Flush(bool sync) override;

    // The target is sought on the base; the position follows on success.
    LVResult Seek(lvpos_t offset, int32_t origin, lvpos_t* newPosition) override;
    LVResult Tell(lvpos_t* position) override;
    lvpos_t SetPos(lvpos_t position) override;
    lvpos_t GetPos() override { return static_cast<lvpos_t>(pos_); }
    // Cached data past the new size is dropped, then the base changes size.
    LVResult SetSize(lvsize_t size) override;
    LVResult Read(void* buffer, lvsize_t count, lvsize_t* bytesRead) override;
    // ResultFail when a block cannot be allocated, when filling it from the
    // base fails, or when writing back an evicted dirty block fails.
    LVResult Write(const void* buffer, lvsize_t count, lvsize_t* bytesWritten) override;
    bool Eof() override { return pos_ >= size_; }
    // The base counts the bytes written back and syncs itself.
    void SetFlushThreshold(lvsize_t bytes) override;

    // For tests and statistics.
    int cachedBlockCount() const { return static_cast<int>(blocks_.size()); }
    // Start offsets of the cached blocks, most recently used first.
    std::vector<int64_t> cachedBlockStarts() const;
    // True when the block holding offset is cached and dirty.
    bool isBlockDirty(int64_t offset) const;

private:
    struct Block {
        int64_t start = 0;  // a multiple of the block size
        int32_t valid = 0;  // bytes of valid data from start
        int32_t dirtyStart = -1;
        int32_t dirtyEnd = -1;  // exclusive; -1/-1 when clean
        std::unique_ptr<uint8_t[]> data;
        bool dirty() const { return dirtyStart >= 0; }
    };

    int findBlock(int64_t offset) const;
    void moveToFront(int index);
    // Writes a dirty block's range to the base; true on success or when clean.
    bool writeBack(Block& block);
    // Makes a new block for offset at the front, evicting as needed.
    LVResult addBlock(int64_t offset);

    StreamHandle base_;
    int32_t blockSize_;
    int32_t maxBlocks_;
    int64_t pos_ = 0;
    int64_t size_ = 0;
    int64_t baseSize_ = 0;  // bytes the base holds (written back or there at the start)
    std::vector<std::unique_ptr<Block>> blocks_;  // most recently used first
};

// A stream in read mode comes back as it is; any other is wrapped in an
// LVBlockWriteStream. Null for a null stream or invalid sizes.
StreamHandle createBlockWriteStream(const StreamHandle& stream, int32_t blockSize,
                                    int32_t blockCount);
