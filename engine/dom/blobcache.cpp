/*
 * Keeps a document's named blobs either as byte copies in memory or as blocks of an attached cache
 * file, where the block index is the blob's ordinal in blobs_. byName_ maps each name to its
 * ordinal, and totalSize_ and changed_ follow every add. addBlob writes through to the file when
 * one is attached and keeps the bytes otherwise. attachCacheFile either restores names and sizes
 * from the stored index or marks the pending blobs for saving. saveToCache moves in-memory blobs
 * into the file, then writes the index that readIndex parses back.
 */
#include "dom/blobcache.h"

#include "dom/datastorage.h"
#include "foundation/log.h"
#include "foundation/serialbuf.h"
#include "foundation/timelimit.h"
#include "streams/memstream.h"

namespace {
constexpr char kIndexTag[] = "BLOBINDX";
}  // namespace

int ldomBlobCache::inMemoryCount() const {
    int n = 0;
    for (const Blob& b : blobs_) n += b.inMemory ? 1 : 0;
    return n;
}

std::vector<LVString16> ldomBlobCache::names() const {
    std::vector<LVString16> out;
    out.reserve(blobs_.size());
    for (const Blob& b : blobs_) out.push_back(b.name);
    return out;
}

bool ldomBlobCache::addBlob(const LVString16& name, const uint8_t* data, int32_t size) {
    // Null data is allowed only with size 0, so every later read of data stays within size bytes
    // that exist.
    if (name.empty() || size < 0 || (!data && size > 0)) return false;
    // The first four bytes are logged only when there are at least four; sizes 0 to 3 use the
    // short form.
    if (size >= 4)
        LOG_DEBUG("ldomBlobCache::addBlob( %s, size=%d, [%02x,%02x,%02x,%02x] )",
                  encodeUtf8(name).c_str(), size, data[0], data[1], data[2], data[3]);
    else
        LOG_DEBUG("ldomBlobCache::addBlob( %s, size=%d )", encodeUtf8(name).c_str(), size);
    size_t ordinal;
    auto found = byName_.find(name);
    // A repeated name keeps its ordinal, so it overwrites its own cache block. Its old size leaves
    // the total before the new size is added.
    if (found != byName_.end()) {
        ordinal = found->second;
        totalSize_ -= blobs_[ordinal].size;
    } else {
        // kMaxBlobs is 65536, so ordinals run from 0 to 65535 and each one fits the 16-bit block
        // index.
        if (blobs_.size() >= static_cast<size_t>(kMaxBlobs)) {
            LOG_ERROR("ldomBlobCache: more than %d blobs; %s is not stored", kMaxBlobs,
                      encodeUtf8(name).c_str());
            return false;
        }
        ordinal = blobs_.size();
        blobs_.push_back(Blob{name, 0, {}, true});
        byName_[name] = ordinal;
    }
    Blob& b = blobs_[ordinal];
    b.size = static_cast<uint32_t>(size);
    totalSize_ += size;
    changed_ = true;
    // With a cache file the bytes go straight to the block (blob type, ordinal) and are not kept
    // in memory.
    if (cache_) {
        b.bytes.clear();
        b.inMemory = false;
        if (!cache_->writeBlock(CacheBlockBlob, static_cast<uint16_t>(ordinal), data,
                                static_cast<size_t>(size), false)) {
            LOG_ERROR("ldomBlobCache: cannot write blob %s to the cache file",
                      encodeUtf8(name).c_str());
            // Keep the bytes: the blob stays readable.
            b.bytes.assign(data, data + size);
            b.inMemory = true;
            // changed_ stays set, so the next saveToCache tries this blob again; the call still
            // reports failure.
            return false;
        }
        return true;
    }
    b.bytes.assign(data, data + size);
    b.inMemory = true;
    return true;
}

StreamHandle ldomBlobCache::openBlob(const LVString16& name) {
    auto it = byName_.find(name);
    if (it == byName_.end()) return StreamHandle();
    const Blob& b = blobs_[it->second];
    StreamHandle s;
    if (b.inMemory) {
        // The stream gets its own copy: a blob replaced while a stream is
        // open must not leave it dangling.
        MemoryStreamHandle m = createMemoryStream(
            b.bytes.data(), static_cast<lvsize_t>(b.bytes.size()), true, OpenModeRead);
        s = StreamHandle(m.get());
    } else if (cache_) {
        uint16_t ordinal = static_cast<uint16_t>(it->second);
        s = cache_->openBlockStream(CacheBlockBlob, ordinal);
        if (!s) {
            std::vector<uint8_t> bytes;
            if (cache_->readBlock(CacheBlockBlob, ordinal, bytes)) {
                MemoryStreamHandle m = createMemoryStream(
                    bytes.data(), static_cast<lvsize_t>(bytes.size()), true, OpenModeRead);
                s = StreamHandle(m.get());
            }
        }
    }
    if (s) s->SetName(name);
    return s;
}

bool ldomBlobCache::readIndex() {
    if (!cache_->hasBlock(CacheBlockBlobIndex, 0)) return true;  // a book without blobs
    std::vector<uint8_t> bytes;
    if (!cache_->readBlock(CacheBlockBlobIndex, 0, bytes)) return false;
    SerialBuffer buf(bytes.data(), bytes.size());
    uint32_t count = 0;
    if (!buf.verifyTag(kIndexTag) || !buf.readU32(count) ||
        count > static_cast<uint32_t>(kMaxBlobs))
        return false;
    // Records are parsed into locals and assigned only after every one passes, so a malformed
    // index leaves the current store as it was.
    std::vector<Blob> blobs;
    std::map<LVString16, size_t> names;
    int64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        Blob b;
        // Restored blobs carry only a name and a size; their bytes are read from the cache file
        // when opened.
        b.inMemory = false;
        // Names must be non-empty and unique: a duplicate makes emplace fail and rejects the whole
        // index.
        if (!buf.readString(b.name) || !buf.readU32(b.size) || b.name.empty() ||
            !names.emplace(b.name, i).second)
            return false;
        total += b.size;
        blobs.push_back(std::move(b));
    }
    blobs_ = std::move(blobs);
    byName_ = std::move(names);
    totalSize_ = total;
    // The store now matches the file, so there is nothing to save.
    changed_ = false;
    return true;
}

// A null file detaches and succeeds. An empty store takes its blobs from the file's index, while a
// store that already holds blobs keeps them and marks them for the next save.
bool ldomBlobCache::attachCacheFile(DocCacheFile* file) {
    cache_ = file;
    if (!cache_) return true;
    if (blobs_.empty()) return readIndex();
    // Pending blobs go to the file at the next save.
    changed_ = true;
    return true;
}

// Returns 0 when done or when nothing is pending, 1 when the time limit runs out and 2 on a failed
// write. Blobs already written are skipped next time because inMemory is false, and changed_ stays
// set until the index is written. With three in-memory blobs and a limit that expires after the
// first, it returns 1, and the next call writes the other two and then the index.
int ldomBlobCache::saveToCache(const TimeLimit& limit) {
    if (blobs_.empty() || !changed_ || !cache_) return 0;
    for (size_t i = 0; i < blobs_.size(); ++i) {
        Blob& b = blobs_[i];
        if (!b.inMemory) continue;
        if (!cache_->writeBlock(CacheBlockBlob, static_cast<uint16_t>(i), b.bytes.data(),
                                b.bytes.size(), false))
            return 2;
        // The capacity is released as well as the contents.
        b.bytes.clear();
        b.bytes.shrink_to_fit();
        b.inMemory = false;
        if (limit.expired()) return 1;
    }
    // The index lists every blob in ordinal order, matching the block indexes used above.
    SerialBuffer buf(64 + blobs_.size() * 32, true);
    buf.writeTag(kIndexTag);
    buf.writeU32(static_cast<uint32_t>(blobs_.size()));
    for (const Blob& b : blobs_) {
        buf.writeString(b.name);
        buf.writeU32(b.size);
    }
    if (buf.error() || !cache_->writeBlock(CacheBlockBlobIndex, 0, buf.data(), buf.pos(), false))
        return 2;
    changed_ = false;
    return 0;
}

// Only forgets the blobs; the attached file and its blocks are left untouched.
void ldomBlobCache::clear() {
    blobs_.clear();
    byName_.clear();
    totalSize_ = 0;
    changed_ = false;
}
