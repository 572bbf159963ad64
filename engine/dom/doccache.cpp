#include "dom/doccache.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "dom/cachefile.h"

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
    if (name.empty() || name == LVString16(ldomDocCache::kIndexFileName) ||
        name == LVString16(ldomDocCache::kLockFileName) ||
        name == LVString16(ldomDocCache::kNewIndexFileName))
        return false;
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

// The entries of an index file's bytes; false when they are not an index.
// Entries whose names are not plain file names are left out.
bool parseIndex(const std::vector<uint8_t>& bytes, std::vector<ldomDocCache::Entry>& out) {
    out.clear();
    SerialBuffer buf(bytes.data(), bytes.size());
    if (!buf.verifyTag(kIndexMagic)) return false;
    size_t start = buf.pos();
    uint32_t count = 0;
    if (!buf.readU32(count) || count > bytes.size()) return false;
    std::vector<ldomDocCache::Entry> entries;
    for (uint32_t i = 0; i < count; ++i) {
        ldomDocCache::Entry e;
        if (!buf.readString(e.name) || !buf.readU32(e.size)) return false;
        entries.push_back(e);
    }
    if (!buf.verifyCrc(buf.pos() - start)) return false;
    for (ldomDocCache::Entry& e : entries) {
        if (!plainFileName(e.name)) {
            LOG_ERROR("ldomDocCache: index entry %s is not a file name; left out",
                      wideToLocal(e.name).c_str());
            continue;
        }
        bool seen = false;
        for (const ldomDocCache::Entry& o : out) seen = seen || o.name == e.name;
        if (!seen) out.push_back(e);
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

namespace {

// The folder's lock, held while a process reads, changes and writes the
// index: an exclusive flock on the lock file, released when the descriptor
// closes (also when the process dies). A folder where the lock cannot be had
// (a file system without flock) is used without it.
class FolderLock {
public:
    explicit FolderLock(const LVString8& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            LOG_ERROR("ldomDocCache: cannot open the lock file %s", path.c_str());
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            LOG_ERROR("ldomDocCache: cannot lock %s", path.c_str());
            break;
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

bool hasCacheFileExtension(const LVString16& name) {
    static const LVString16 kExt(".ql3");
    return name.length() > kExt.length() && name.substr(name.length() - kExt.length()) == kExt;
}

// Whether a cache file opens: a clean header, sound records and every
// block's hash (CacheFile::open).
bool usableCacheFile(const LVString16& path) {
    StreamHandle in = openFileStream(path, OpenModeRead);
    if (!in) return false;
    CacheFile file;
    return file.open(in);
}

}  // namespace

class ldomDocCache::Impl {
public:
    using Entries = std::vector<Entry>;

    Impl(const LVString16& dir, uint64_t maxSize) : dir_(dir), maxSize_(maxSize) {}

    LVString16 indexPath() const { return dir_ + LVString16(kIndexFileName); }
    LVString16 pathOf(const LVString16& name) const { return dir_ + name; }

    static int find(const Entries& entries, const LVString16& name) {
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].name == name) return static_cast<int>(i);
        return -1;
    }

    static void moveToFront(Entries& entries, const LVString16& name, uint32_t size) {
        drop(entries, name);
        entries.insert(entries.begin(), Entry{name, size});
    }

    static void drop(Entries& entries, const LVString16& name) {
        int i = find(entries, name);
        if (i >= 0) entries.erase(entries.begin() + i);
    }

    static std::vector<uint8_t> buildIndex(const Entries& entries) {
        SerialBuffer buf(1024, true);
        buf.writeTag(kIndexMagic);
        size_t start = buf.pos();
        buf.writeU32(static_cast<uint32_t>(entries.size()));
        for (const Entry& e : entries) {
            buf.writeString(e.name);
            buf.writeU32(e.size);
        }
        buf.writeCrc(buf.pos() - start);
        if (buf.error()) return {};
        return std::vector<uint8_t>(buf.data(), buf.data() + buf.pos());
    }

    // Changes the index as the folder holds it now: under the folder's lock
    // the index file is read, change applied to its entries, and the result
    // written to a new file that is renamed over the index (a reader sees the
    // old index or the new one, never a mix), unless nothing changed. So
    // processes sharing the folder each add to what the others wrote. With
    // adopt, or when the index is missing or damaged, the cache files it does
    // not list are first taken in or deleted (adoptUnlisted).
    void update(bool adopt, const std::function<void(Entries&)>& change) {
        FolderLock lock(wideToLocal(dir_ + LVString16(kLockFileName)));
        std::vector<uint8_t> onDisk;
        Entries entries;
        bool readable = readFileBytes(indexPath(), onDisk) && parseIndex(onDisk, entries);
        if (!readable) {
            if (!onDisk.empty()) LOG_ERROR("ldomDocCache: the cache index is damaged");
            entries.clear();
        }
        if (adopt || !readable) adoptUnlisted(entries);
        change(entries);
        std::vector<uint8_t> bytes = buildIndex(entries);
        if (!bytes.empty() && (!readable || bytes != onDisk)) writeIndexFile(bytes);
        entries_ = std::move(entries);
    }

    // The .ql3 files of the folder that the index does not list (left by a
    // process that died, or by an index that was lost): a file that opens
    // is listed after the others, newest first, and the rest are deleted, so
    // that every file counts against the maximum size.
    void adoptUnlisted(Entries& entries) {
        struct Found {
            LVString16 name;
            uint64_t size;
            int64_t mtime;
        };
        std::vector<Found> found;
        LVString8 dir = wideToLocal(dir_);
        DIR* d = ::opendir(dir.c_str());
        if (!d) return;
        std::vector<LVString16> names;
        while (struct dirent* de = ::readdir(d)) names.push_back(localToWide(de->d_name));
        ::closedir(d);
        for (const LVString16& name : names) {
            if (!hasCacheFileExtension(name) || !plainFileName(name) || find(entries, name) >= 0)
                continue;
            struct stat st;
            LVString16 path = pathOf(name);
            if (::lstat(wideToLocal(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (usableCacheFile(path)) {
                LOG_INFO("ldomDocCache: cache file %s was not in the index; taken in",
                         wideToLocal(name).c_str());
                found.push_back(Found{name, static_cast<uint64_t>(st.st_size),
                                      static_cast<int64_t>(st.st_mtime)});
            } else if (deleteFile(path)) {
                LOG_INFO("ldomDocCache: unusable cache file %s was not in the index; deleted",
                         wideToLocal(name).c_str());
            }
        }
        std::stable_sort(found.begin(), found.end(),
                         [](const Found& a, const Found& b) { return a.mtime > b.mtime; });
        for (const Found& f : found)
            entries.push_back(
                Entry{f.name, f.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(f.size)});
    }

    bool writeIndexFile(const std::vector<uint8_t>& bytes) {
        LOG_DEBUG("Writing cache index");
        LVString8 target = wideToLocal(indexPath());
        LVString8 temp = wideToLocal(dir_ + LVString16(kNewIndexFileName));
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        bool ok = fd >= 0;
        for (size_t done = 0; ok && done < bytes.size();) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) done += static_cast<size_t>(n);
        }
        if (fd >= 0 && ::close(fd) != 0) ok = false;
        if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
        if (!ok) {
            LOG_ERROR("Cannot write cache index %s", target.c_str());
            ::unlink(temp.c_str());
        }
        return ok;
    }

    // Deletes least recently used files until n more bytes fit.
    bool reserve(Entries& entries, uint64_t n) {
        uint64_t total = n;
        bool ok = true;
        for (size_t i = 0; i < entries.size();) {
            const Entry& e = entries[i];
            LVString16 path = pathOf(e.name);
            if (!fileExists(path)) {
                LOG_DEBUG("File %s is found in cache index, but does not exist",
                          wideToLocal(e.name).c_str());
                entries.erase(entries.begin() + static_cast<long>(i));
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
                entries.erase(entries.begin() + static_cast<long>(i));
                continue;
            }
            total += e.size;
            ++i;
        }
        return ok;
    }

    LVString16 dir_;
    uint64_t maxSize_;
    // The index as this process last read or wrote it.
    Entries entries_;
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
    // Files that left the folder since the index was written leave the
    // index, files it does not list join it, and the maximum holds.
    Impl* impl = instance().get();
    impl->update(true, [&](Impl::Entries& entries) { impl->reserve(entries, 0); });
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
    StreamHandle stream;
    impl->update(false, [&](Impl::Entries& entries) {
        if (Impl::find(entries, name) < 0) {
            LOG_DEBUG("ldomDocCache::openExisting - File %s is not found in cache index",
                      wideToLocal(name).c_str());
            return;
        }
        StreamHandle file = openFileStream(impl->pathOf(name), OpenModeReadWrite);
        if (!file) {
            LOG_ERROR(
                "ldomDocCache::openExisting - File %s is listed in cache index, but cannot be "
                "opened",
                wideToLocal(name).c_str());
            return;
        }
        stream = createBlockWriteStream(file, kWriteBlockSize, kWriteBlockCount);
        Impl::moveToFront(entries, name, file->GetSize());
    });
    return stream;
}

StreamHandle ldomDocCache::createNew(const LVString16& bookName, uint32_t crc, uint32_t flags,
                                     uint32_t fileSize) {
    Impl* impl = instance().get();
    if (!impl) return StreamHandle();
    LVString16 name = cacheFileName(bookName, crc, flags);
    LVString16 path = impl->pathOf(name);
    StreamHandle stream;
    // Made under the lock and listed at once: no other process ever sees
    // the new file unlisted.
    impl->update(false, [&](Impl::Entries& entries) {
        if (Impl::find(entries, name) >= 0) {
            deleteFile(path);
            Impl::drop(entries, name);
        }
        impl->reserve(entries, fileSize / 10);
        if (fileExists(path)) deleteFile(path);
        StreamHandle file = openFileStream(path, OpenModeReadWrite);
        if (!file) {
            LOG_ERROR("ldomDocCache::createNew - file %s is cannot be created",
                      wideToLocal(name).c_str());
            return;
        }
        stream = createBlockWriteStream(file, kWriteBlockSize, kWriteBlockCount);
        Impl::moveToFront(entries, name, fileSize);
    });
    return stream;
}

void ldomDocCache::remove(const LVString16& bookName, uint32_t crc, uint32_t flags) {
    Impl* impl = instance().get();
    if (!impl) return;
    LVString16 name = cacheFileName(bookName, crc, flags);
    LOG_INFO("ldomDocCache: dropping unusable cache file %s", wideToLocal(name).c_str());
    impl->update(false, [&](Impl::Entries& entries) {
        deleteFile(impl->pathOf(name));
        Impl::drop(entries, name);
    });
}

void ldomDocCache::noteFileSize(const LVString16& bookName, uint32_t crc, uint32_t flags,
                                uint64_t size) {
    Impl* impl = instance().get();
    if (!impl) return;
    LVString16 name = cacheFileName(bookName, crc, flags);
    uint32_t s = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
    impl->update(false, [&](Impl::Entries& entries) {
        int i = Impl::find(entries, name);
        if (i >= 0) entries[static_cast<size_t>(i)].size = s;
    });
}

bool ldomDocCache::readIndexFile(const LVString16& path, std::vector<Entry>& out) {
    out.clear();
    std::vector<uint8_t> bytes;
    return readFileBytes(path, bytes) && parseIndex(bytes, out);
}
