// The document cache as the view uses it: after the first layout a book is
// offered to its cache file, so that the next open finds it (loading looks
// the cache up in lvdocview.cpp and the format readers); the program-wide
// switch that installs the cache directory.
#include <algorithm>
#include <cstdlib>

#include "dom/doccache.h"
#include "foundation/log.h"
#include "foundation/timelimit.h"
#include "view/lvdocview.h"

namespace {

// Books below this many bytes are never offered.
constexpr int64_t kMinSwapSize = 30000;
// The time the first layout may spend on the cache file.
constexpr int kOfferTimeoutMs = 100;
// qlengine.cache.filesize.min when the setting is absent.
constexpr int64_t kDefaultMinCacheSize = 300000;

}  // namespace

int LVDocView::swapToCache(int timeoutMs) {
    int64_t size = docProps_->getInt64Or("doc.file.size", 0);
    LOG_TRACE("LVDocView::swapToCache(fs = %d)", static_cast<int>(size));
    if (size < kMinSwapSize || !doc_) return 2;
    TimeLimit limit(timeoutMs);
    return doc_->swapToCache(limit);
}

int LVDocView::updateCache(int timeoutMs) {
    if (!doc_) return 0;
    // The cache keeps a complete layout only: later, once it is.
    if (!isLayoutComplete()) return 1;
    TimeLimit limit(timeoutMs);
    return doc_->updateCacheFile(limit);
}

void LVDocView::offerToCache() {
    if (swapDone_ || !doc_ || !hasDocument()) return;
    int64_t size = docProps_->getInt64Or("doc.file.size", 0);
    int64_t minSize = settings_->getInt64Or("qlengine.cache.filesize.min", kDefaultMinCacheSize);
    LOG_INFO("Check whether to swap: file size = %d, min size to cache = %d",
             static_cast<int>(size), static_cast<int>(minSize));
    if (size < minSize) return;
    // A layout finished in a short step keeps to the step's time; the cache
    // file is completed by later calls of updateCache.
    int timeout =
        stepLimit_ ? std::clamp(stepLimit_->remainingMs(), 1, kOfferTimeoutMs) : kOfferTimeoutMs;
    swapToCache(timeout);
    swapDone_ = true;
}

void LVDocView::noteFileChecksums(const QLPropRef& props, const StreamHandle& stream) {
    // The digest is what keeps a book with another's name, size and CRC-32
    // (four bytes make any CRC-32) from opening the other's cache file; it
    // costs a hash over the bytes the CRC-32 reads, so only with a cache.
    LVString16 hex;
    uint8_t digest[LVStream::kSha256Size];
    if (ldomDocCache::enabled() && stream->GetSha256(digest) == ResultOk) {
        static const char kHex[] = "0123456789abcdef";
        for (uint8_t b : digest) {
            hex += lvchar16(kHex[b >> 4]);
            hex += lvchar16(kHex[b & 15]);
        }
    }
    uint32_t crc = 0;
    stream->GetCrc32(&crc);
    props->setInt64("doc.file.crc32", crc);
    if (!hex.empty() || props->hasProperty("doc.file.sha256"))
        props->setString("doc.file.sha256", hex);
}

bool installDocumentCache(const LVString16& dir, uint64_t maxBytes) {
    return ldomDocCache::init(dir, maxBytes);
}

void removeDocumentCache() { ldomDocCache::close(); }

LVString16 defaultDocumentCacheDir() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/') return localToWide(xdg) + LVString16("/vellumo");
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return localToWide(home) + LVString16("/.cache/vellumo");
    return LVString16();
}
