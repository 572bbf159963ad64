// The blob store of a document: the binary objects of a book that have no
// file of their own (the pictures of an RTF book, a Mobipocket book's
// images stored inline), referenced from the document as "@blob#" + name and
// kept here under the name without the prefix.
//
// Without a cache file the bytes stay in memory. Once the document has one,
// every blob is a block of it (type 16, its ordinal), written when it is
// added or at the next save, and the blob index (type 15: "BLOBINDX", a
// 32-bit count, then each blob's name as a 16-bit string and its size as a
// 32-bit value, in ordinal order) lets a document restored from the cache
// find them again.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "dom/dochooks.h"
#include "foundation/lvstring.h"
#include "streams/stream.h"

class ldomBlobCache : public DocumentBlobSink {
public:
    // Ordinals are 16-bit block indexes.
    static constexpr int kMaxBlobs = 0x10000;

    // Stores a blob; a name stored before gets the new bytes. False for an
    // empty name, a negative size, null data with a non-zero size, a full
    // store or a failed write to the cache file.
    bool addBlob(const LVString16& name, const uint8_t* data, int32_t size) override;
    // A read-only stream over the blob's bytes; null when there is no blob
    // of that name or its block cannot be read.
    StreamHandle openBlob(const LVString16& name) override;
    bool attachCacheFile(DocCacheFile* file) override;
    int saveToCache(const TimeLimit& limit) override;
    void clear() override;
    int count() const override { return static_cast<int>(blobs_.size()); }
    std::vector<LVString16> names() const override;
    // Total bytes of all blobs.
    int64_t totalSize() const { return totalSize_; }
    // Blobs whose bytes are held in memory (not yet in a cache file).
    int inMemoryCount() const;

private:
    struct Blob {
        LVString16 name;
        uint32_t size = 0;
        std::vector<uint8_t> bytes;
        bool inMemory = true;
    };
    bool readIndex();

    std::vector<Blob> blobs_;  // by ordinal
    std::map<LVString16, size_t> byName_;
    DocCacheFile* cache_ = nullptr;
    bool changed_ = false;
    int64_t totalSize_ = 0;
};
