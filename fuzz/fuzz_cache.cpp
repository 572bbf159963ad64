// Cache files from hostile bytes: opened and loaded into a document as a
// book reopened from the document cache is, then read (its text, contents
// and blobs) and saved again when the document goes.
//
// A cache file protects every block with hashes, so random bytes rarely get
// past opening. To reach the records inside the blocks, the hashes are set
// right first (each block's, the index's) and the build stamp is made this
// build's; what remains to refuse a file is the document's own checks.
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dom/blobcache.h"
#include "dom/cachefile.h"
#include "dom/doccache.h"
#include "dom/ldomdocument.h"
#include "dom/toc.h"
#include "dom/treedump.h"
#include "layout/render_cache.h"

namespace {

uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Sets the hashes of one 48-byte record at rec from the bytes it describes.
void fixRecord(std::vector<uint8_t>& b, size_t rec) {
    uint64_t pos = get32(b, rec + 12), dataSize = get32(b, rec + 20);
    uint32_t unpacked = get32(b, rec + 40);
    if (pos + dataSize > b.size()) return;
    uint16_t type = static_cast<uint16_t>(b[rec + 4] | (b[rec + 5] << 8));
    if (type == 19 && unpacked == 0) {
        // This build's stamp, when the block has room for it.
        std::string stamp = cacheBuildStamp();
        if (dataSize >= stamp.size() + 2) {
            b[pos] = static_cast<uint8_t>(stamp.size());
            b[pos + 1] = static_cast<uint8_t>(stamp.size() >> 8);
            std::memcpy(&b[pos + 2], stamp.data(), stamp.size());
            dataSize = stamp.size() + 2;
            put32(b, rec + 20, static_cast<uint32_t>(dataSize));
        }
    }
    uint64_t packed = fnv1Hash64(&b[pos], dataSize);
    put64(b, rec + 32, packed);
    uint64_t plain = packed;
    if (unpacked && unpacked <= CacheFile::kMaxUnpackedSize) {
        std::vector<uint8_t> out(unpacked);
        uLongf len = unpacked;
        if (uncompress(out.data(), &len, &b[pos], dataSize) == Z_OK)
            plain = fnv1Hash64(out.data(), len);
    }
    put64(b, rec + 24, plain);
}

void fixHashes(std::vector<uint8_t>& b) {
    if (b.size() < 96) return;
    size_t header = 48;
    uint64_t indexPos = get32(b, header + 12), indexSize = get32(b, header + 20);
    if (indexPos + indexSize > b.size()) return;
    for (size_t rec = indexPos; rec + 48 <= indexPos + indexSize; rec += 48) {
        bool isIndex = b[rec + 4] == 1 && b[rec + 5] == 0 && b[rec + 6] == 0 && b[rec + 7] == 0;
        if (!isIndex) fixRecord(b, rec);
    }
    put64(b, header + 24, fnv1Hash64(&b[indexPos], indexSize));
    put64(b, header + 32, fnv1Hash64(&b[indexPos], indexSize));
}

bool cacheReady() {
    static bool ready = [] {
        std::string dir = "/tmp/vellumo-fuzz-cache-" + std::to_string(getpid());
        return ldomDocCache::init(LVString16(dir.c_str()), 1ull << 30);
    }();
    return ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 22) || !cacheReady()) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    fixHashes(bytes);
    // The document looks its file up by name: "noname", CRC 0, flags 0.
    {
        StreamHandle file = ldomDocCache::createNew(LVString16("noname"), 0, 0, 0);
        if (!file) return 0;
        lvsize_t written = 0;
        if (!bytes.empty())
            file->Write(bytes.data(), static_cast<lvsize_t>(bytes.size()), &written);
    }
    Ref<ldomDocument> doc = ldomDocument::create();
    if (!doc) return 0;
    doc->setBlobSink(std::make_unique<ldomBlobCache>());
    installRenderCacheHooks(doc.get());
    if (doc->openFromCache(nullptr)) {
        LVString16 text = dumpDocumentText(doc.get(), 1 << 20);
        (void)text;
        if (ldomTocItem* toc = doc->getToc())
            for (int i = 0; i < toc->getChildCount() && i < 100; ++i)
                toc->getChild(i)->getPosition();
        StreamHandle blob = doc->blobSink().openBlob(LVString16("image0.png"));
        (void)blob;
    }
    return 0;
}
