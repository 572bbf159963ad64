// Cache files: a block store on a random-access stream.
//
// A parsed book is kept in a cache file so that it reopens without parsing.
// The file is a 1024-byte header sector followed by blocks, each addressed
// by a (type, index) pair of 16-bit numbers, starting at a multiple of 1024
// and taking whole 1024-byte sectors. A block may be stored deflated (level
// 1) and carries two 64-bit FNV-1 hashes: of its unpacked bytes and of the
// bytes stored. An index block (type 1, index 0) lists the 48-byte records
// of all blocks; the header keeps the index block's own record, the file
// size and a dirty flag that is set while an update is under way. A file
// whose dirty flag is set is never used.
//
// Header (96 bytes at offset 0, little-endian):
//   0  40  magic "Quiverleaf 3 Cache File v3.04.38: c0m1\n" and a zero byte
//   40  4  dirty flag
//   44  4  file size as last recorded
//   48 48  the index block's record
// Record (48 bytes): magic 0xC007B00C, type (16), index (16), block number
// (its place in the index), file position, block size (space reserved),
// data size (bytes stored), hash of the unpacked data (64), hash of the
// stored bytes (64), unpacked size (0 when stored as is), 0.
//
// Blocks are rewritten in place when they fit, else moved to the smallest
// free block that holds them or appended; their old space becomes a free
// record (type 0). Writing the bytes a block already holds costs a hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dom/datastorage.h"
#include "streams/stream.h"

class TimeLimit;

// 64-bit FNV-1 (for each byte: multiply by the prime, then xor the byte),
// continuing from hash.
uint64_t fnv1Hash64(const uint8_t* data, size_t size, uint64_t hash = 0xcbf29ce484222325ULL);

// One block record, as in the index.
struct CacheFileItem {
    static constexpr uint32_t kMagic = 0xC007B00C;
    static constexpr size_t kStoredSize = 48;

    uint16_t type = 0;  // 0: free space
    uint16_t index = 0;
    uint32_t blockNumber = 0;   // its place in the index
    uint32_t position = 0;      // in the file
    uint32_t blockSize = 0;     // reserved, a multiple of 1024
    uint32_t dataSize = 0;      // stored (compressed size when packed)
    uint64_t dataHash = 0;      // of the unpacked bytes
    uint64_t packedHash = 0;    // of the stored bytes
    uint32_t unpackedSize = 0;  // when stored compressed; 0 when stored as is

    bool compressed() const { return unpackedSize != 0; }
    // The size of the data as written by its owner.
    uint32_t logicalSize() const { return compressed() ? unpackedSize : dataSize; }
    void encode(uint8_t* out) const;
    // False when the record magic does not match.
    bool decode(const uint8_t* in);
};

class CacheFile : public DocCacheFile {
public:
    static constexpr uint32_t kSectorSize = 1024;
    static constexpr size_t kHeaderSize = 96;
    static constexpr uint32_t kDirtyFlagOffset = 40;
    // More records than this make an index invalid.
    static constexpr uint32_t kMaxIndexRecords = 100000;
    // Deflated data is kept only when it fits this buffer.
    static constexpr uint32_t kPackBufferSize = 65536;
    // A block larger than this is never packed, and a packed block claiming
    // more is refused when read.
    static constexpr uint32_t kMaxUnpackedSize = 64u << 20;
    static const char kMagic[40];

    CacheFile() = default;
    ~CacheFile() override = default;
    CacheFile(const CacheFile&) = delete;
    CacheFile& operator=(const CacheFile&) = delete;

    // Takes the stream, reads the header and the index and checks the hash
    // of every block. False (logged) when anything fails: a dirty file, a
    // bad magic, a size the file does not have, a bad record or hash.
    bool open(const StreamHandle& stream);
    // Takes the stream and starts an empty file: a zeroed header sector and
    // the header (dirty until the first save completes).
    bool create(const StreamHandle& stream);

    // The unpacked bytes of a block; false (logged) when it is absent or
    // unreadable, or a hash does not match.
    bool read(uint16_t type, uint16_t index, std::vector<uint8_t>& out);
    // Stores bytes as block (type, index), deflated when compress is set and
    // the result fits the pack buffer. Identical content is not written
    // again. The first write after a consistent state sets the dirty flag on
    // disk. False when a write or seek fails.
    bool write(uint16_t type, uint16_t index, const uint8_t* data, size_t size, bool compress);
    // Writes the index block and the header when the index changed.
    bool writeIndex();
    // Writes the dirty flag (with the magic) at offset 0 and flushes; a
    // flag being cleared is written only after everything before it reached
    // the file. False when a write or flush fails (the flag stays set).
    bool setDirtyFlag(bool dirty);
    // Checks the stored-bytes hash of every block but the index.
    bool validate();

    // ---- DocCacheFile -------------------------------------------------------------
    bool writeBlock(uint16_t type, uint16_t index, const uint8_t* data, size_t size,
                    bool compress) override {
        return write(type, index, data, size, compress);
    }
    bool readBlock(uint16_t type, uint16_t index, std::vector<uint8_t>& out) override {
        return read(type, index, out);
    }
    bool hasBlock(uint16_t type, uint16_t index) const override { return find(type, index); }
    // A read-only stream over a block stored as is; null when the block is
    // absent, empty or packed.
    StreamHandle openBlockStream(uint16_t type, uint16_t index) override;
    // Writes back the stream's write-behind buffer within the limit; with
    // commit, then the index and the cleared dirty flag (no time limit).
    bool flush(bool commit, TimeLimit& limit) override;
    void setAutoFlushBytes(uint32_t bytes) override;
    uint64_t fileSize() const override { return size_; }

    // ---- inspection -----------------------------------------------------------------
    bool isDirty() const { return dirty_; }
    const StreamHandle& stream() const { return stream_; }
    // All records in index order (free ones included).
    const std::vector<std::unique_ptr<CacheFileItem>>& items() const { return items_; }
    const CacheFileItem* find(uint16_t type, uint16_t index) const;
    // True when the stored bytes of item hash to its stored-bytes hash.
    bool checkStoredHash(const CacheFileItem& item);

private:
    static uint32_t key(uint16_t type, uint16_t index) {
        return (static_cast<uint32_t>(type) << 16) | index;
    }
    CacheFileItem* findItem(uint16_t type, uint16_t index);
    bool readIndex();
    bool writeHeader();
    bool readAt(uint64_t position, uint8_t* out, uint32_t size);
    bool writeAt(uint64_t position, const uint8_t* data, uint32_t size);
    // Space for n stored bytes of (type, index) (see the rules in the .cpp).
    CacheFileItem* allocate(uint16_t type, uint16_t index, uint32_t n);
    void freeItem(CacheFileItem* item);
    CacheFileItem* appendItem(uint16_t type, uint16_t index, uint32_t blockSize);

    StreamHandle stream_;
    uint64_t size_ = 0;
    bool indexChanged_ = false;
    bool dirty_ = true;
    std::vector<std::unique_ptr<CacheFileItem>> items_;
    std::vector<CacheFileItem*> free_;
    std::unordered_map<uint32_t, CacheFileItem*> map_;
};

// The build a document's cache file records (block 19): the version and a
// hash of the engine's sources. A file recording another is not used.
const char* cacheBuildStamp();

// What a cache file holds, for tools: the header, every record and whether
// its stored bytes still hash to the recorded value. Read even when the
// file is dirty or fails validation.
struct CacheFileReport {
    bool headerRead = false;
    bool magicOk = false;
    uint32_t dirtyFlag = 0;
    uint32_t recordedSize = 0;
    uint64_t realSize = 0;
    bool indexRead = false;
    std::vector<CacheFileItem> items;
    std::vector<bool> hashOk;  // per item; free records count as good
    // Whether open() accepts the file, and why not.
    bool usable = false;
    std::string problem;
};
CacheFileReport inspectCacheFile(const StreamHandle& stream);
