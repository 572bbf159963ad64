#include "dom/doccache.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdio>

#include "foundation/log.h"
#include "foundation/serialbuf.h"
#include "foundation/textutil.h"
#include "streams/blockwritestream.h"
#include "streams/filestream.h"

namespace {

constexpr char kIndexMagic[] = "Quiverleaf3 Document Cache Directory Index\nV1.00\n";
// An index file larger than this is taken for a damaged one.
constexpr lvsize_t kMaxIndexFileSize = 16u << 20;
constexpr int32_t kWriteBlockSize = 16384;
constexpr int32_t kWriteBlockCount = 64;

// A name the index may carry: a plain file name in the cache directory,
// never a path and never the index file itself.
bool plainFileName(const LVString16& name) {
    if (name.empty() || name == LVString16(ldomDocCache::kIndexFileName)) return false;
    if (name == LVString16(".") || name == LVString16("..")) return false;
    for (int32_t i = 0; i < name.length(); ++i) {
        lvchar16 c = name[i];
        if (c == u'/' || c == u'\\' || c == 0) return false;
    }
    return name.indexOf("..") < 0;
}

bool readFileBytes(const LVString16& path, std::vector<uint8_t>& out) {
    out.clear();
    StreamHandle in = openFileStream(path, OpenModeRead);
    if (!in) return false;
    lvsize_t size = in->GetSize();
    if (size == kUnknownSize || size > kMaxIndexFileSize) return false;
    out.resize(size);
    lvsize_t got = 0;
    if (size && (in->Read(out.data(), size, &got) != ResultOk || got != size)) {
        out.clear();
        return false;
    }
    return true;
}

bool makeFolders(const LVString8& path) {
    // Each level in turn, as "mkdir -p" does.
    for (int32_t i = 1; i <= path.length(); ++i) {
        if (i < path.length() && path[i] != '/') continue;
        LVString8 part = path.substr(0, i);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// ---- the directory --------------------------------------------------------------------

class ldomDocCache::Impl {
public:
    Impl(const LVString16& dir, uint64_t maxSize) : dir_(dir), maxSize_(maxSize) {
        std::vector<Entry> read;
        if (readIndexFile(indexPath(), read)) entries_ = std::move(read);
    }

    LVString16 indexPath() const { return dir_ + LVString16(kIndexFileName); }
    LVString16 pathOf(const LVString16& name) const { return dir_ + name; }

    int find(const LVString16& name) const {
        for (size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].name == name) return static_cast<int>(i);
        return -1;
    }

    void moveToFront(const LVString16& name, uint32_t size) {
        int i = find(name);
        if (i >= 0) entries_.erase(entries_.begin() + i);
        entries_.insert(entries_.begin(), Entry{name, size});
    }

    void drop(const LVString16& name) {
        int i = find(name);
        if (i >= 0) entries_.erase(entries_.begin() + i);
    }

    std::vector<uint8_t> buildIndex() const {
        SerialBuffer buf(1024, true);
        buf.writeTag(kIndexMagic);
        size_t start = buf.pos();
        buf.writeU32(static_cast<uint32_t>(entries_.size()));
        for (const Entry& e : entries_) {
            buf.writeString(e.name);
            buf.writeU32(e.size);
        }
        buf.writeCrc(buf.pos() - start);
        if (buf.error()) return {};
        return std::vector<uint8_t>(buf.data(), buf.data() + buf.pos());
    }

    // Writes the index file unless it already holds these bytes.
    bool writeIndex() {
        std::vector<uint8_t> bytes = buildIndex();
        if (bytes.empty()) return false;
        if (!indexKnown_) {
            // The first write compares with what the file holds now.
            indexKnown_ = true;
            if (!readFileBytes(indexPath(), indexBytes_)) indexBytes_.clear();
        }
        if (bytes == indexBytes_) return true;
        LOG_DEBUG("Writing cache index");
        StreamHandle out = openFileStream(indexPath(), OpenModeWrite);
        lvsize_t written = 0;
        if (!out ||
            out->Write(bytes.data(), static_cast<lvsize_t>(bytes.size()), &written) != ResultOk ||
            written != bytes.size()) {
            LOG_ERROR("Cannot write cache index %s", wideToLocal(indexPath()).c_str());
            indexKnown_ = false;
            return false;
        }
        indexBytes_ = std::move(bytes);
        indexKnown_ = true;
        return true;
    }

    // Deletes least recently used files until n more bytes fit.
    bool reserve(uint64_t n) {
        uint64_t total = n;
        bool ok = true;
        for (size_t i = 0; i < entries_.size();) {
            const Entry& e = entries_[i];
            LVString16 path = pathOf(e.name);
            if (!fileExists(path)) {
                LOG_DEBUG("File %s is found in cache index, but does not exist",
                          wideToLocal(e.name).c_str());
                entries_.erase(entries_.begin() + static_cast<long>(i));
                continue;
            }
            if (i == 0 && n == 0) {
                total += e.size;
                ++i;
                continue;
            }
            if (total + e.size > maxSize_) {
                if (!deleteFile(path)) {
                    LOG_ERROR("Cannot delete cache file %s", wideToLocal(e.name).c_str());
                    total += e.size;
                    ok = false;
                    ++i;
                    continue;
                }
                LOG_DEBUG("Cache file %s deleted to make room", wideToLocal(e.name).c_str());
                entries_.erase(entries_.begin() + static_cast<long>(i));
                continue;
            }
            total += e.size;
            ++i;
        }
        return ok;
    }

    LVString16 dir_;
    uint64_t maxSize_;
    std::vector<Entry> entries_;
    std::vector<uint8_t> indexBytes_;
    bool indexKnown_ = false;
};

std::unique_ptr<ldomDocCache::Impl>& ldomDocCache::instance() {
    static std::unique_ptr<Impl> impl;
    return impl;
}

bool ldomDocCache::init(const LVString16& dirIn, uint64_t maxSize) {
    instance().reset();
    LVString16 dir = dirIn;
    if (dir.empty()) return false;
    if (dir[dir.length() - 1] != u'/') dir += lvchar16('/');
    if (!makeFolders(wideToLocal(dir.substr(0, dir.length() - 1)))) {
        LOG_ERROR("ldomDocCache: cannot create cache directory %s", wideToLocal(dir).c_str());
        return false;
    }
    LOG_INFO("ldomDocCache: cache directory %s, max size %lld bytes", wideToLocal(dir).c_str(),
             static_cast<long long>(maxSize));
    instance() = std::make_unique<Impl>(dir, maxSize);
    // Files that left the folder since the index was written leave the index.
    instance()->reserve(0);
    instance()->writeIndex();
    return true;
}

void ldomDocCache::close() { instance().reset(); }

bool ldomDocCache::enabled() { return instance() != nullptr; }

LVString16 ldomDocCache::directory() { return instance() ? instance()->dir_ : LVString16(); }

uint64_t ldomDocCache::maxSize() { return instance() ? instance()->maxSize_ : 0; }

std::vector<ldomDocCache::Entry> ldomDocCache::entries() {
    return instance() ? instance()->entries_ : std::vector<Entry>();
}

LVString16 ldomDocCache::cacheFileName(const LVString16& bookName, uint32_t crc, uint32_t flags) {
    LVString8 utf8 = encodeUtf8(bookName);
    std::string kept;
    int keptCount = 0;
    int replaced = 0;
    bool inRun = false;
    for (int32_t i = 0; i < utf8.length(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-';
        if (keep) {
            kept += static_cast<char>(c);
            ++keptCount;
            inRun = false;
        } else {
            ++replaced;
            if (!inRun) kept += '_';
            inRun = true;
        }
    }
    if (keptCount < 2 || keptCount < replaced / 2.0) kept = "_noname";
    if (kept.size() > 25) kept = kept.substr(0, 12) + "-" + kept.substr(kept.size() - 12);
    char tail[40];
    snprintf(tail, sizeof tail, ".%08x.%d.ql3", crc, static_cast<int>(flags));
    return LVString16((kept + tail).c_str());
}

StreamHandle ldomDocCache::openExisting(const LVString16& bookName, uint32_t crc, uint32_t flags) {
    Impl* impl = instance().get();
    if (!impl) return StreamHandle();
    LVString16 name = cacheFileName(bookName, crc, flags);
    LOG_DEBUG("ldomDocCache::openExisting(%s)", wideToLocal(name).c_str());
    if (impl->find(name) < 0) {
        LOG_DEBUG("ldomDocCache::openExisting - File %s is not found in cache index",
                  wideToLocal(name).c_str());
        return StreamHandle();
    }
    StreamHandle file = openFileStream(impl->pathOf(name), OpenModeReadWrite);
    if (!file) {
        LOG_ERROR(
            "ldomDocCache::openExisting - File %s is listed in cache index, but cannot be "
            "opened",
            wideToLocal(name).c_str());
        return StreamHandle();
    }
    StreamHandle stream = createBlockWriteStream(file, kWriteBlockSize, kWriteBlockCount);
    impl->moveToFront(name, file->GetSize());
    impl->writeIndex();
    return stream;
}

StreamHandle ldomDocCache::createNew(const LVString16& bookName, uint32_t crc, uint32_t flags,
                                     uint32_t fileSize) {
    Impl* impl = instance().get();
    if (!impl) return StreamHandle();
    LVString16 name = cacheFileName(bookName, crc, flags);
    LVString16 path = impl->pathOf(name);
    if (impl->find(name) >= 0) {
        deleteFile(path);
        impl->drop(name);
    }
    impl->reserve(fileSize / 10);
    if (fileExists(path)) deleteFile(path);
    StreamHandle file = openFileStream(path, OpenModeReadWrite);
    if (!file) {
        LOG_ERROR("ldomDocCache::createNew - file %s is cannot be created",
                  wideToLocal(name).c_str());
        return StreamHandle();
    }
    StreamHandle stream = createBlockWriteStream(file, kWriteBlockSize, kWriteBlockCount);
    impl->moveToFront(name, fileSize);
    impl->writeIndex();
    return stream;
}

void ldomDocCache::remove(const LVString16& bookName, uint32_t crc, uint32_t flags) {
    Impl* impl = instance().get();
    if (!impl) return;
    LVString16 name = cacheFileName(bookName, crc, flags);
    LOG_INFO("ldomDocCache: dropping unusable cache file %s", wideToLocal(name).c_str());
    deleteFile(impl->pathOf(name));
    impl->drop(name);
    impl->writeIndex();
}

void ldomDocCache::noteFileSize(const LVString16& bookName, uint32_t crc, uint32_t flags,
                                uint64_t size) {
    Impl* impl = instance().get();
    if (!impl) return;
    int i = impl->find(cacheFileName(bookName, crc, flags));
    if (i < 0) return;
    uint32_t s = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
    if (impl->entries_[static_cast<size_t>(i)].size == s) return;
    impl->entries_[static_cast<size_t>(i)].size = s;
    impl->writeIndex();
}

bool ldomDocCache::readIndexFile(const LVString16& path, std::vector<Entry>& out) {
    out.clear();
    std::vector<uint8_t> bytes;
    if (!readFileBytes(path, bytes)) return false;
    SerialBuffer buf(bytes.data(), bytes.size());
    if (!buf.verifyTag(kIndexMagic)) return false;
    size_t start = buf.pos();
    uint32_t count = 0;
    if (!buf.readU32(count) || count > bytes.size()) return false;
    std::vector<Entry> entries;
    for (uint32_t i = 0; i < count; ++i) {
        Entry e;
        if (!buf.readString(e.name) || !buf.readU32(e.size)) return false;
        entries.push_back(e);
    }
    if (!buf.verifyCrc(buf.pos() - start)) return false;
    for (Entry& e : entries) {
        if (!plainFileName(e.name)) {
            LOG_ERROR("ldomDocCache: index entry %s is not a file name; left out",
                      wideToLocal(e.name).c_str());
            continue;
        }
        bool seen = false;
        for (const Entry& o : out) seen = seen || o.name == e.name;
        if (!seen) out.push_back(e);
    }
    return true;
}
