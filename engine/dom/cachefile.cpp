/*
 * Stores blocks keyed by a 16-bit type and a 16-bit index in one stream. A header sector at offset
 * 0 holds the magic, a dirty flag, the recorded file size and the record of the index block (type
 * 1, index 0); the blocks follow it. Each block has a fixed-size record, and the index block lists
 * all records, free ones (type 0) included, each with FNV-1 hashes of its stored and its logical
 * bytes. open reads the header and index and checks the hashes; create starts an empty file.
 * Writes set the dirty flag before the first change, and only a committing flush writes the index
 * and header and clears the flag, after syncing the data, so a file left dirty is refused by open.
 */
#include "dom/cachefile.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "foundation/log.h"
#include "foundation/timelimit.h"
#include "streams/fragment.h"

// Compared over all 40 bytes of the array, including the terminating null, whenever a header is
// read.
const char CacheFile::kMagic[40] = "Quiverleaf 3 Cache File v3.04.38: c0m1\n";

namespace {

// The 64-bit FNV prime.
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;
// Padding is written in pieces of at most this size.
constexpr uint32_t kPaddingPiece = 16384;

// Little-endian helpers: numbers in the file are stored lowest byte first, whatever the host
// order.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
    // Low 32-bit word first, each word little-endian: plain little-endian.
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t get64(const uint8_t* p) {
    return static_cast<uint64_t>(get32(p)) | (static_cast<uint64_t>(get32(p + 4)) << 32);
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The sum is taken in 64 bits so that an n near 4 GiB does not wrap before the division; an n of 0
// gives 0.
uint32_t roundToSector(uint32_t n) {
    return static_cast<uint32_t>((static_cast<uint64_t>(n) + CacheFile::kSectorSize - 1) /
                                 CacheFile::kSectorSize * CacheFile::kSectorSize);
}

// Deflates at level 1 into out (at most outSize bytes); false when the data
// does not fit or zlib fails.
bool deflateInto(const uint8_t* data, size_t size, uint8_t* out, uint32_t outSize,
                 uint32_t& written) {
    z_stream z{};
    // Level 1 trades ratio for speed. One call with Z_FINISH must finish the stream within outSize
    // bytes; written is set even when it does not.
    if (deflateInit(&z, 1) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out;
    z.avail_out = outSize;
    int rc = deflate(&z, Z_FINISH);
    written = static_cast<uint32_t>(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END;
}

// Inflates data into exactly expected bytes; false on any zlib error, on
// more or less output, or on input left over.
bool inflateExactly(const uint8_t* data, uint32_t size, uint32_t expected,
                    std::vector<uint8_t>& out) {
    // The output is sized in advance, so at most expected bytes can come out; a stream that needs
    // more never reaches its end and fails.
    out.assign(expected, 0);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = size;
    z.next_out = out.data();
    z.avail_out = expected;
    int rc = inflate(&z, Z_FINISH);
    bool ok = rc == Z_STREAM_END && z.avail_in == 0 && z.total_out == expected;
    inflateEnd(&z);
    if (!ok) out.clear();
    return ok;
}

}  // namespace

// FNV-1 order: multiply first, then xor in the byte. The starting hash is a parameter, so a hash
// can be continued over further data.
uint64_t fnv1Hash64(const uint8_t* data, size_t size, uint64_t hash) {
    for (size_t i = 0; i < size; ++i) {
        hash *= kFnvPrime;
        hash ^= data[i];
    }
    return hash;
}

// ---- records ---------------------------------------------------------------------------

void CacheFileItem::encode(uint8_t* p) const {
    // Fixed layout: magic, type, index, block number, position, block size, data size, the two
    // 64-bit hashes at 24 and 32, the unpacked size at 40, and a zero word that ends the record at
    // byte 48.
    put32(p, kMagic);
    p[4] = static_cast<uint8_t>(type);
    p[5] = static_cast<uint8_t>(type >> 8);
    p[6] = static_cast<uint8_t>(index);
    p[7] = static_cast<uint8_t>(index >> 8);
    put32(p + 8, blockNumber);
    put32(p + 12, position);
    put32(p + 16, blockSize);
    put32(p + 20, dataSize);
    put64(p + 24, dataHash);
    put64(p + 32, packedHash);
    put32(p + 40, unpackedSize);
    put32(p + 44, 0);
}

bool CacheFileItem::decode(const uint8_t* p) {
    // Only the record magic is checked and the word at 44 is not read; the callers validate the
    // fields.
    if (get32(p) != kMagic) return false;
    type = get16(p + 4);
    index = get16(p + 6);
    blockNumber = get32(p + 8);
    position = get32(p + 12);
    blockSize = get32(p + 16);
    dataSize = get32(p + 20);
    dataHash = get64(p + 24);
    packedHash = get64(p + 32);
    unpackedSize = get32(p + 40);
    return true;
}

// ---- low-level access ---------------------------------------------------------------------

bool CacheFile::readAt(uint64_t position, uint8_t* out, uint32_t size) {
    // The end is computed in 64 bits against kMaxStreamSize. Short reads are continued, and a read
    // of zero bytes means the data ends early, which fails.
    if (!stream_ || position + size > static_cast<uint64_t>(kMaxStreamSize)) return false;
    if (stream_->Seek(static_cast<lvpos_t>(position), SeekFromStart, nullptr) != ResultOk)
        return false;
    uint32_t done = 0;
    while (done < size) {
        lvsize_t got = 0;
        if (stream_->Read(out + done, size - done, &got) != ResultOk || got == 0) return false;
        done += got;
    }
    return true;
}

bool CacheFile::writeAt(uint64_t position, const uint8_t* data, uint32_t size) {
    if (!stream_ || position + size > static_cast<uint64_t>(kMaxStreamSize)) return false;
    if (stream_->Seek(static_cast<lvpos_t>(position), SeekFromStart, nullptr) != ResultOk)
        return false;
    lvsize_t written = 0;
    // A zero-size write succeeds once the seek does; otherwise all bytes must be written in one
    // call.
    return size == 0 || (stream_->Write(data, size, &written) == ResultOk &&
                         written == static_cast<lvsize_t>(size));
}

const CacheFileItem* CacheFile::find(uint16_t type, uint16_t index) const {
    // find is the read-only lookup; findItem returns a record that allocation and rewriting may
    // change.
    auto it = map_.find(key(type, index));
    return it == map_.end() ? nullptr : it->second;
}

CacheFileItem* CacheFile::findItem(uint16_t type, uint16_t index) {
    auto it = map_.find(key(type, index));
    return it == map_.end() ? nullptr : it->second;
}

// ---- header and index -----------------------------------------------------------------------

bool CacheFile::writeHeader() {
    // Unused header bytes stay zero. With no index record yet, the area from 48 on is all zero,
    // the form readIndex accepts as an empty file. The size is stored in 32 bits.
    uint8_t h[kHeaderSize] = {};
    std::memcpy(h, kMagic, sizeof kMagic);
    put32(h + kDirtyFlagOffset, dirty_ ? 1 : 0);
    put32(h + 44, static_cast<uint32_t>(size_));
    if (const CacheFileItem* index = find(1, 0)) index->encode(h + 48);
    return writeAt(0, h, kHeaderSize);
}

bool CacheFile::readIndex() {
    uint8_t h[kHeaderSize];
    if (!readAt(0, h, kHeaderSize)) return false;
    uint32_t dirty = get32(h + kDirtyFlagOffset);
    LOG_DEBUG("Header read: DirtyFlag=%d", static_cast<int>(dirty));
    if (std::memcmp(h, kMagic, sizeof kMagic) != 0) {
        LOG_ERROR("CacheFileHeader::validate: magic doesn't match");
        return false;
    }
    // A set flag means writes began and no committing flush followed, so the blocks and the index
    // may disagree; the file is refused.
    if (dirty != 0) {
        LOG_ERROR("CacheFileHeader::validate: dirty flag is set");
        return false;
    }
    uint64_t recorded = get32(h + 44);
    // The stream may fall short of the recorded size by up to 4095 bytes: a recorded 8192 passes
    // with a 4097-byte stream but not with a 4096-byte one.
    if (recorded > size_ + 4095) {
        LOG_ERROR("CacheFile::readIndex: file size doesn't match with header");
        return false;
    }
    CacheFileItem header;
    if (!header.decode(h + 48)) {
        // A header that never had an index: the record area is still zero.
        bool zero = std::all_of(h + 48, h + kHeaderSize, [](uint8_t b) { return b == 0; });
        if (!zero) {
            LOG_ERROR("CacheFileItem::validate: block magic doesn't match");
            return false;
        }
    }
    // State is reset only after the header checks pass.
    items_.clear();
    free_.clear();
    map_.clear();
    dirty_ = false;
    // Position 0 means no index has been written, so the file has no blocks.
    if (header.position == 0) return true;  // an empty file
    if (header.position >= recorded ||
        static_cast<uint64_t>(header.position) + header.blockSize > recorded + 4095) {
        LOG_ERROR("CacheFile::readIndex: Wrong index file position specified in header");
        return false;
    }
    // The record count comes from the index's data size; a partial record at the end is ignored.
    uint32_t count = header.dataSize / CacheFileItem::kStoredSize;
    if (count > kMaxIndexRecords) {
        LOG_ERROR("CacheFile::readIndex: invalid number of blocks in index");
        return false;
    }
    std::vector<uint8_t> raw(static_cast<size_t>(count) * CacheFileItem::kStoredSize);
    if (!readAt(header.position, raw.data(), static_cast<uint32_t>(raw.size()))) {
        LOG_ERROR("CacheFile::readIndex: cannot move file position to index block");
        return false;
    }
    // The hash covers the records as stored and must equal the data hash in the header's copy of
    // the index record.
    uint64_t hash = fnv1Hash64(raw.data(), raw.size());
    if (hash != header.dataHash) {
        LOG_ERROR("CacheFile::readIndex: CRC doesn't match found %08x expected %08x",
                  static_cast<unsigned>(hash), static_cast<unsigned>(header.dataHash));
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        auto item = std::make_unique<CacheFileItem>();
        if (!item->decode(raw.data() + static_cast<size_t>(i) * CacheFileItem::kStoredSize)) {
            LOG_ERROR("CacheFileItem::validate: block magic doesn't match");
            return false;
        }
        // The index lists its own entry with zero data size and hashes, so the header's copy,
        // which holds the real values, replaces it.
        if (item->type == 1 && item->index == 0) *item = header;
        // The block number is the record's place in the list, whatever the record says.
        item->blockNumber = i;
        // A block must lie within the stream, start after the header sector and hold its data. A
        // compressed block may not claim more than kMaxUnpackedSize.
        if (item->dataSize > item->blockSize ||
            static_cast<uint64_t>(item->position) + item->dataSize > size_ ||
            item->position < kSectorSize ||
            (item->compressed() && item->unpackedSize > kMaxUnpackedSize)) {
            LOG_ERROR("CacheFileItem::validate: invalid block size or position");
            return false;
        }
        CacheFileItem* raw_item = item.get();
        items_.push_back(std::move(item));
        // Free records are kept for reuse and cannot be found by key; a key listed twice rejects
        // the file.
        if (raw_item->type == 0) {
            free_.push_back(raw_item);
        } else if (!map_.emplace(key(raw_item->type, raw_item->index), raw_item).second) {
            LOG_ERROR("CacheFile::readIndex: block %d:%d is listed twice", raw_item->type,
                      raw_item->index);
            return false;
        }
    }
    // Blocks must not overlap: a later rewrite of one would damage another.
    std::vector<const CacheFileItem*> byPos;
    for (const auto& it : items_) byPos.push_back(it.get());
    std::sort(byPos.begin(), byPos.end(), [](const CacheFileItem* a, const CacheFileItem* b) {
        return a->position < b->position;
    });
    // Once sorted by position, each block must end at or before the next one starts: a block at
    // 4096 of size 8192 ends at 12288 and clashes with a block at 8192.
    for (size_t i = 1; i < byPos.size(); ++i) {
        if (static_cast<uint64_t>(byPos[i - 1]->position) + byPos[i - 1]->blockSize >
            byPos[i]->position) {
            LOG_ERROR("CacheFileItem::validate: invalid block size or position");
            return false;
        }
    }
    if (!find(1, 0)) {
        LOG_ERROR("CacheFile::readIndex: index block info doesn't match header");
        return false;
    }
    // The larger of the recorded and actual sizes becomes the end where new blocks are appended,
    // so an append never lands in space the header counts as used.
    size_ = std::max<uint64_t>(recorded, size_);
    return true;
}

bool CacheFile::validate() {
    LOG_DEBUG("Started validation of cache file contents");
    for (const auto& item : items_) {
        // Free blocks hold nothing, and the index was already checked against the header's hash in
        // readIndex.
        if (item->type == 0 || item->type == 1) continue;
        if (!checkStoredHash(*item)) {
            LOG_ERROR("Contents validation is failed for block type=%d index=%d", item->type,
                      item->index);
            return false;
        }
    }
    LOG_DEBUG("Finished validation of cache file contents -- successful");
    return true;
}

bool CacheFile::checkStoredHash(const CacheFileItem& item) {
    std::vector<uint8_t> bytes(item.dataSize);
    if (!stream_ ||
        stream_->Seek(static_cast<lvpos_t>(item.position), SeekFromStart, nullptr) != ResultOk) {
        LOG_ERROR("CacheFile::validate: Cannot set position for block %d:%d of size %d", item.type,
                  item.index, static_cast<int>(item.dataSize));
        return false;
    }
    if (!readAt(item.position, bytes.data(), item.dataSize)) {
        LOG_ERROR("CacheFile::validate: Cannot read block %d:%d of size %d", item.type, item.index,
                  static_cast<int>(item.dataSize));
        return false;
    }
    // The stored bytes are compared with packedHash. For an uncompressed block, write sets
    // packedHash to the data hash, so one check serves both kinds.
    if (fnv1Hash64(bytes.data(), bytes.size()) != item.packedHash) {
        LOG_ERROR("CacheFile::validate: packed data CRC doesn't match for block %d:%d of size %d",
                  item.type, item.index, static_cast<int>(item.dataSize));
        return false;
    }
    return true;
}

bool CacheFile::open(const StreamHandle& stream) {
    stream_ = stream;
    // An unknown size counts as 0, so an index that places blocks in the stream fails readIndex's
    // size checks.
    lvsize_t size = stream_ ? stream_->GetSize() : kUnknownSize;
    size_ = size == kUnknownSize ? 0 : size;
    if (!stream_ || !readIndex()) {
        LOG_ERROR("CacheFile::open : cannot read index from file");
        // The stream is dropped on failure, so later reads and writes fail instead of using an
        // unchecked file.
        stream_.reset();
        return false;
    }
    if (!validate()) {
        LOG_ERROR("CacheFile::open : file contents validation failed");
        stream_.reset();
        return false;
    }
    return true;
}

bool CacheFile::create(const StreamHandle& stream) {
    stream_ = stream;
    items_.clear();
    free_.clear();
    map_.clear();
    // The new file starts dirty: the header written here carries the set flag until a committing
    // flush.
    dirty_ = true;
    indexChanged_ = false;
    if (!stream_ || stream_->Seek(0, SeekFromStart, nullptr) != ResultOk) {
        LOG_ERROR("CacheFile::create: cannot seek file");
        stream_.reset();
        return false;
    }
    // The whole first sector is zeroed and kept for the header, which is why readIndex refuses
    // blocks placed below kSectorSize.
    uint8_t zero[kSectorSize] = {};
    if (!writeAt(0, zero, kSectorSize)) {
        stream_.reset();
        return false;
    }
    size_ = kSectorSize;
    if (!writeHeader()) {
        stream_.reset();
        return false;
    }
    return true;
}

// ---- space ----------------------------------------------------------------------------

CacheFileItem* CacheFile::appendItem(uint16_t type, uint16_t index, uint32_t blockSize) {
    // Places a block at the current end, size_, with its position stored in 32 bits; allocate
    // checks beforehand that the file may grow by blockSize.
    auto item = std::make_unique<CacheFileItem>();
    item->type = type;
    item->index = index;
    item->blockNumber = static_cast<uint32_t>(items_.size());
    item->position = static_cast<uint32_t>(size_);
    item->blockSize = blockSize;
    size_ += blockSize;
    CacheFileItem* raw = item.get();
    items_.push_back(std::move(item));
    map_[key(type, index)] = raw;
    indexChanged_ = true;
    return raw;
}

void CacheFile::freeItem(CacheFileItem* item) {
    // The record stays in items_ with its position and block size, so the index still lists the
    // space as free (type 0) and allocate can reuse it.
    map_.erase(key(item->type, item->index));
    item->type = 0;
    item->index = 0;
    item->dataSize = 0;
    item->unpackedSize = 0;
    item->dataHash = item->packedHash = 0;
    free_.push_back(item);
    indexChanged_ = true;
}

// Space for n stored bytes: a record of (type, index) whose block holds n
// bytes is reused in place (sectors are whole so that a slightly larger
// rewrite fits); a smaller one is freed first. Then the smallest free block
// of at least n bytes (the first on ties) is taken, or a new block of n
// rounded up to whole sectors is appended.
CacheFileItem* CacheFile::allocate(uint16_t type, uint16_t index, uint32_t n) {
    CacheFileItem* item = findItem(type, index);
    if (item && item->blockSize >= n) return item;
    if (item) freeItem(item);
    // Best fit: for an n of 3000 with free blocks of 8192, 4096 and 4096, the first 4096-byte
    // block is taken and the 8192-byte one is left.
    size_t best = free_.size();
    for (size_t i = 0; i < free_.size(); ++i) {
        if (free_[i]->blockSize < n) continue;
        if (best == free_.size() || free_[i]->blockSize < free_[best]->blockSize) best = i;
    }
    if (best < free_.size()) {
        item = free_[best];
        free_.erase(free_.begin() + static_cast<long>(best));
        item->type = type;
        item->index = index;
        map_[key(type, index)] = item;
        indexChanged_ = true;
        return item;
    }
    // The growth check uses 64 bits, so size_ plus the new block cannot wrap.
    uint32_t blockSize = roundToSector(n);
    if (size_ + blockSize > static_cast<uint64_t>(kMaxStreamSize)) {
        LOG_ERROR("CacheFile: the file cannot grow beyond %u bytes", (unsigned)kMaxStreamSize);
        return nullptr;
    }
    return appendItem(type, index, blockSize);
}

// ---- blocks --------------------------------------------------------------------------------

bool CacheFile::read(uint16_t type, uint16_t index, std::vector<uint8_t>& out) {
    // out is emptied first, so every failure path returns it empty.
    out.clear();
    const CacheFileItem* item = find(type, index);
    if (!item || !stream_) {
        LOG_ERROR("CacheFile::read: Block %d:%d not found in file", type, index);
        return false;
    }
    std::vector<uint8_t> stored(item->dataSize);
    if (!readAt(item->position, stored.data(), item->dataSize)) {
        LOG_ERROR("CacheFile::read: Cannot read block %d:%d of size %d", type, index,
                  static_cast<int>(item->dataSize));
        return false;
    }
    // A compressed block is checked twice: its stored bytes against packedHash before inflating,
    // and the inflated bytes against dataHash below.
    if (item->compressed()) {
        if (fnv1Hash64(stored.data(), stored.size()) != item->packedHash) {
            LOG_ERROR("CacheFile::read: packed data CRC doesn't match for block %d:%d of size %d",
                      type, index, static_cast<int>(item->dataSize));
            return false;
        }
        // The recorded unpacked size (checked against the limit when the
        // index was read) is exactly what inflating must give.
        if (item->unpackedSize > kMaxUnpackedSize ||
            !inflateExactly(stored.data(), item->dataSize, item->unpackedSize, out)) {
            LOG_ERROR("CacheFile::read: error while uncompressing data for block %d:%d of size %d",
                      type, index, static_cast<int>(item->dataSize));
            return false;
        }
    } else {
        out.swap(stored);
    }
    if (fnv1Hash64(out.data(), out.size()) != item->dataHash) {
        LOG_ERROR("CacheFile::read: CRC doesn't match for block %d:%d of size %d", type, index,
                  static_cast<int>(item->dataSize));
        out.clear();
        return false;
    }
    return true;
}

bool CacheFile::write(uint16_t type, uint16_t index, const uint8_t* data, size_t size,
                      bool compress) {
    if (!stream_ || size > static_cast<size_t>(kMaxStreamSize) || (!data && size)) return false;
    // The hash is of the logical, uncompressed bytes, the form read returns.
    uint64_t hash = fnv1Hash64(data, size);
    if (const CacheFileItem* old = find(type, index)) {
        // Rewriting the same bytes does nothing and does not set the dirty flag.
        if (old->logicalSize() == size && old->dataHash == hash) return true;
    }
    // The flag reaches the file before any block changes, so a write interrupted from here on
    // leaves a file that open refuses.
    if (!dirty_) {
        LOG_DEBUG("CacheFile::setting Dirty flag");
        if (!setDirtyFlag(true)) return false;
    }
    const uint8_t* stored = data;
    uint32_t n = static_cast<uint32_t>(size);
    uint32_t unpacked = 0;
    uint64_t packedHash = hash;
    std::vector<uint8_t> packed;
    // Only blocks up to kMaxUnpackedSize are deflated, the same limit read and readIndex enforce,
    // and the deflated form must fit in kPackBufferSize.
    if (compress && size > 0 && size <= kMaxUnpackedSize) {
        packed.resize(kPackBufferSize);
        uint32_t written = 0;
        // Kept only when it is smaller: tiny blocks grow when deflated.
        if (deflateInto(data, size, packed.data(), kPackBufferSize, written) && written < size) {
            stored = packed.data();
            n = written;
            unpacked = static_cast<uint32_t>(size);
            packedHash = fnv1Hash64(stored, n);
        }
    }
    // Space is sized by the stored bytes n, which is the deflated size when compression made the
    // block smaller.
    CacheFileItem* item = allocate(type, index, n);
    if (!item) return false;
    item->dataSize = n;
    // Until the write is complete the record describes nothing readable.
    item->dataHash = item->packedHash = 0;
    item->unpackedSize = unpacked;
    indexChanged_ = true;
    if (!writeAt(item->position, stored, n)) {
        LOG_ERROR("CacheFile::write: cannot write block %d:%d of size %d", type, index,
                  static_cast<int>(n));
        return false;
    }
    // A block at the end of the file is filled to its full size, so that
    // the file holds every sector its records claim.
    lvsize_t streamSize = stream_->GetSize();
    int64_t end = static_cast<int64_t>(item->position) + n;
    // Only a block whose data ends within one sector of the stream's end is padded with 0xFF up to
    // blockSize; 40,000 bytes of padding go out as 16,384, 16,384 and 7,232.
    if (n < item->blockSize && streamSize != kUnknownSize &&
        end >= static_cast<int64_t>(streamSize) - static_cast<int64_t>(kSectorSize)) {
        uint32_t paddingSize = item->blockSize - n;
        if (n + paddingSize != item->blockSize)
            fatalError(1111, "assertion failed: size + paddingSize == block->_blockSize");
        uint8_t pad[kPaddingPiece];
        std::memset(pad, 0xFF, sizeof pad);
        uint32_t done = 0;
        while (done < paddingSize) {
            uint32_t piece = std::min<uint32_t>(kPaddingPiece, paddingSize - done);
            if (!writeAt(static_cast<uint64_t>(end) + done, pad, piece)) {
                LOG_ERROR("CacheFile::write: cannot pad block %d:%d", type, index);
                return false;
            }
            done += piece;
        }
    }
    // The hashes are set only now, after the data and any padding are written.
    item->dataHash = hash;
    item->packedHash = packedHash;
    return true;
}

StreamHandle CacheFile::openBlockStream(uint16_t type, uint16_t index) {
    const CacheFileItem* item = find(type, index);
    // Direct streams are given only for non-empty, uncompressed blocks, whose stored bytes are the
    // data itself.
    if (!item || !stream_ || item->dataSize == 0 || item->compressed()) return StreamHandle();
    StreamHandle s(new LVStreamFragment(stream_, static_cast<lvpos_t>(item->position),
                                        static_cast<lvsize_t>(item->dataSize)));
    // A fragment shorter than the record claims, as when the stream ends early, yields null.
    return s->GetSize() == item->dataSize ? s : StreamHandle();
}

bool CacheFile::writeIndex() {
    // There is nothing to write unless a record changed since the index was last written.
    if (!indexChanged_) return true;
    // With no records only the header is rewritten, and its index area stays all zero.
    if (items_.empty()) {
        if (!writeHeader()) return false;
        indexChanged_ = false;
        return true;
    }
    // The index block keeps room to grow: twice the records plus 100. A
    // block that cannot hold the index is replaced by a new reserved one
    // before the index is built, so that writing it does not move it again.
    auto reserveFor = [&](size_t count) {
        return static_cast<uint32_t>(
            std::min<uint64_t>(static_cast<uint64_t>(count) * 2 * CacheFileItem::kStoredSize +
                                   100 * CacheFileItem::kStoredSize,
                               kMaxStreamSize));
    };
    CacheFileItem* indexItem = findItem(1, 0);
    // need counts one more record than exist, leaving room for the index's own record if it has to
    // be appended.
    size_t need = (items_.size() + 1) * CacheFileItem::kStoredSize;
    if (indexItem && indexItem->blockSize < need) {
        freeItem(indexItem);
        indexItem = nullptr;
    }
    if (!indexItem) {
        // For example, 10 existing records give a reserve of 2 × 11 + 100 = 122 records' worth of
        // bytes, capped at kMaxStreamSize.
        uint32_t reserve = reserveFor(items_.size() + 1);
        CacheFileItem* spot = allocate(1, 0, reserve);
        if (!spot) {
            LOG_ERROR("CacheFile::writeIndex: error while writing index!!!");
            return false;
        }
        // A reused free block keeps its size; a new one gets the reserve.
        spot->dataSize = 0;
        spot->dataHash = spot->packedHash = 0;
        spot->unpackedSize = 0;
    }
    // Writing the index can change the records it lists (its own data size
    // and hashes are kept out of it); build it again until it is stable.
    std::vector<uint8_t> bytes;
    for (int round = 0; round < 8; ++round) {
        bytes.assign(items_.size() * CacheFileItem::kStoredSize, 0);
        for (size_t i = 0; i < items_.size(); ++i) {
            CacheFileItem copy = *items_[i];
            copy.blockNumber = static_cast<uint32_t>(i);
            // The index's own record is listed with zero data size and hashes, since those change
            // when the index is written; the header holds the real ones.
            if (copy.type == 1 && copy.index == 0) {
                copy.dataSize = 0;
                copy.dataHash = copy.packedHash = 0;
                copy.unpackedSize = 0;
            }
            copy.encode(bytes.data() + i * CacheFileItem::kStoredSize);
        }
        const CacheFileItem* before = find(1, 0);
        uint32_t position = before ? before->position : 0;
        size_t count = items_.size();
        if (!write(1, 0, bytes.data(), bytes.size(), false)) {
            LOG_ERROR("CacheFile::writeIndex: error while writing index!!!");
            return false;
        }
        const CacheFileItem* after = find(1, 0);
        // Stable when writing neither moved the index nor added a record; the block reserved above
        // usually makes the first round the last.
        if (after && after->position == position && items_.size() == count) break;
    }
    // The header is written after the index, so it records the index's final position and hashes.
    if (!writeHeader()) {
        LOG_ERROR("CacheFile::writeIndex: error while writing index!!!");
        return false;
    }
    indexChanged_ = false;
    return true;
}

bool CacheFile::setDirtyFlag(bool dirty) {
    if (dirty == dirty_) return true;
    if (!stream_) return false;
    if (dirty) {
        LOG_DEBUG("CacheFile::setting Dirty flag");
    } else {
        LOG_DEBUG("CacheFile::clearing Dirty flag");
        // Everything the flag vouches for must be in the file first.
        if (stream_->Flush(true) != ResultOk) {
            LOG_ERROR("CacheFile: flush failed: the dirty flag stays set");
            return false;
        }
    }
    // Only the first 44 bytes are rewritten, the magic and the flag; the recorded size at 44 and
    // the index record at 48 are left in place.
    uint8_t h[44];
    std::memcpy(h, kMagic, sizeof kMagic);
    put32(h + kDirtyFlagOffset, dirty ? 1 : 0);
    if (!writeAt(0, h, sizeof h) || stream_->Flush(true) != ResultOk) {
        LOG_ERROR("CacheFile: cannot write the dirty flag");
        // A flag that may not have reached the file counts as set.
        dirty_ = true;
        return false;
    }
    dirty_ = dirty;
    return true;
}

bool CacheFile::flush(bool commit, TimeLimit& limit) {
    if (!stream_) return false;
    // Without commit the call only passes a flush to the stream under the time limit; the index
    // and the flag stay as they are.
    if (!commit) return stream_->Flush(false, limit) == ResultOk;
    // A consistent file that nothing was written to needs no sync.
    if (!dirty_ && !indexChanged_) return true;
    // Data is synced first, then the index and header are written, and the flag is cleared last,
    // which syncs again.
    if (stream_->Flush(true) != ResultOk) {
        LOG_ERROR("CacheFile: flush failed: the dirty flag stays set");
        return false;
    }
    return writeIndex() && setDirtyFlag(false);
}

void CacheFile::setAutoFlushBytes(uint32_t bytes) {
    if (stream_) stream_->SetFlushThreshold(bytes);
}

// ---- inspection ------------------------------------------------------------------------

CacheFileReport inspectCacheFile(const StreamHandle& stream) {
    // Reads the header and index by itself, with bounds checks but no refusal on a bad magic or a
    // set flag, so a damaged file can still be described.
    CacheFileReport r;
    if (!stream) {
        r.problem = "cannot open the file";
        return r;
    }
    lvsize_t size = stream->GetSize();
    r.realSize = size == kUnknownSize ? 0 : size;
    uint8_t h[CacheFile::kHeaderSize];
    lvsize_t got = 0;
    if (stream->Seek(0, SeekFromStart, nullptr) != ResultOk ||
        stream->Read(h, sizeof h, &got) != ResultOk || got != sizeof h) {
        r.problem = "the header cannot be read";
        return r;
    }
    r.headerRead = true;
    r.magicOk = std::memcmp(h, CacheFile::kMagic, sizeof CacheFile::kMagic) == 0;
    r.dirtyFlag = get32(h + CacheFile::kDirtyFlagOffset);
    r.recordedSize = get32(h + 44);
    CacheFileItem index;
    // The index is read only when its record decodes, starts after the header sector, lists at
    // most kMaxIndexRecords records and lies within the stream.
    if (index.decode(h + 48) && index.position >= CacheFile::kSectorSize &&
        index.dataSize / CacheFileItem::kStoredSize <= CacheFile::kMaxIndexRecords &&
        static_cast<uint64_t>(index.position) + index.dataSize <= r.realSize) {
        std::vector<uint8_t> raw(index.dataSize / CacheFileItem::kStoredSize *
                                 CacheFileItem::kStoredSize);
        got = 0;
        if (stream->Seek(static_cast<lvpos_t>(index.position), SeekFromStart, nullptr) ==
                ResultOk &&
            (raw.empty() ||
             (stream->Read(raw.data(), static_cast<lvsize_t>(raw.size()), &got) == ResultOk &&
              got == raw.size()))) {
            r.indexRead = true;
            for (size_t i = 0; i + CacheFileItem::kStoredSize <= raw.size();
                 i += CacheFileItem::kStoredSize) {
                CacheFileItem item;
                if (!item.decode(raw.data() + i)) {
                    r.indexRead = false;
                    break;
                }
                // As in readIndex, the index's own zeroed entry is replaced by the header's copy.
                if (item.type == 1 && item.index == 0) item = index;
                r.items.push_back(item);
            }
        }
    }
    for (const CacheFileItem& item : r.items) {
        bool ok = true;
        // Free records and the index itself count as passing without being read.
        if (item.type != 0 && !(item.type == 1 && item.index == 0)) {
            std::vector<uint8_t> bytes(item.dataSize);
            got = 0;
            ok = static_cast<uint64_t>(item.position) + item.dataSize <= r.realSize &&
                 stream->Seek(static_cast<lvpos_t>(item.position), SeekFromStart, nullptr) ==
                     ResultOk &&
                 (bytes.empty() || (stream->Read(bytes.data(), item.dataSize, &got) == ResultOk &&
                                    got == item.dataSize)) &&
                 fnv1Hash64(bytes.data(), bytes.size()) == item.packedHash;
        }
        r.hashOk.push_back(ok);
    }
    // What open() says.
    CacheFile file;
    r.usable = file.open(stream);
    if (!r.usable) {
        // The reason follows the order of readIndex's first checks; any failure past those is
        // reported as a validation failure.
        if (!r.magicOk)
            r.problem = "magic does not match";
        else if (r.dirtyFlag)
            r.problem = "dirty flag is set";
        else if (r.recordedSize > r.realSize + 4095)
            r.problem = "file is shorter than its header says";
        else if (!r.indexRead)
            r.problem = "index cannot be read";
        else
            r.problem = "validation failed";
    }
    return r;
}
