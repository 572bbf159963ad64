// The document cache directory: one folder of cache files (cachefile.h), one
// per book, named after the book, with an index file "ql3cache.inx" that
// lists them most recently used first. When a new file needs room, the
// least recently used files are deleted until the total stays within the
// maximum size.
//
// The directory is process-wide. Until a program installs one, every cache
// operation fails and documents are always parsed:
//
//     ldomDocCache::init(u"/home/me/.cache/vellumo/", 256 << 20);  // on
//     ldomDocCache::close();                                      // off
//
// Several processes may share a folder. Every change of the index (a file
// opened, made, dropped or grown) is made under an exclusive flock of
// "ql3cache.lock" on the index as the folder holds it then, re-read under
// the lock, and written to "ql3cache.inx.new" renamed over the index: no
// process loses what another listed, and no reader sees half an index. The
// .ql3 files the index does not list (an index that was lost or damaged, a
// process that died) are taken in at init, and whenever the index cannot be
// read, when they open (CacheFile::open) and deleted otherwise, so that every
// file counts against the maximum size.
//
// A cache file's name is built from the book's file name: ASCII letters,
// digits, '.' and '-' are kept and every run of other bytes becomes one '_'
// ("_noname" when fewer than 2 bytes were kept or the kept bytes are fewer
// than half the replaced ones); a result longer than 25 characters keeps its
// first and last 12 joined by '-'; then ".%08x.%d.ql3" with the book's CRC-32
// and its persistence flags (1 when plain text was imported preformatted).
// The name only finds the file: a document uses it only for a book with the
// SHA-256 it records (docpersist.cpp).
//
// Index file ("ql3cache.inx", SerialBuffer record): the magic
// "Quiverleaf3 Document Cache Directory Index\nV1.00\n", a 32-bit entry
// count, per entry the file name (16-bit string) and its size (32-bit), then
// the CRC-32 of everything after the magic. It is written only when its
// content changed. Its names must be plain file names.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/lvstring.h"
#include "streams/stream.h"

class ldomDocCache {
public:
    static constexpr const char* kIndexFileName = "ql3cache.inx";
    static constexpr const char* kLockFileName = "ql3cache.lock";
    // The next index, written whole and then renamed over the index.
    static constexpr const char* kNewIndexFileName = "ql3cache.inx.new";

    struct Entry {
        LVString16 name;
        uint32_t size = 0;
    };

    // Installs dir (created when missing) as the cache directory with a
    // maximum total size of the cache files, reading its index file back and
    // taking in the cache files it does not list.
    // Replaces a directory installed before. False when the folder cannot be
    // made; no directory is installed then.
    static bool init(const LVString16& dir, uint64_t maxSize);
    // Uninstalls the directory: later documents are not cached. Documents
    // that already have a cache file keep it until they close.
    static void close();
    static bool enabled();
    // The installed directory (ending with '/'); empty when none.
    static LVString16 directory();
    static uint64_t maxSize();

    // The cache file name for a book (see above).
    static LVString16 cacheFileName(const LVString16& bookName, uint32_t crc, uint32_t flags);

    // The book's cache file opened for reading and writing behind a block
    // write cache (64 blocks of 16 KB), moved to the front of the index;
    // null when it is not in the index or cannot be opened.
    static StreamHandle openExisting(const LVString16& bookName, uint32_t crc, uint32_t flags);
    // A new, empty cache file for the book (an old one is deleted), after
    // room was made for fileSize / 10 bytes; null when it cannot be created.
    static StreamHandle createNew(const LVString16& bookName, uint32_t crc, uint32_t flags,
                                  uint32_t fileSize);
    // Deletes the book's cache file and drops it from the index: a file that
    // could not be used is made again rather than tried at every open.
    static void remove(const LVString16& bookName, uint32_t crc, uint32_t flags);
    // Records the size a cache file reached (eviction counts it).
    static void noteFileSize(const LVString16& bookName, uint32_t crc, uint32_t flags,
                             uint64_t size);

    // The entries, most recently used first, as this process last read or
    // wrote the index (empty without a directory).
    static std::vector<Entry> entries();
    // Reads an index file; false when it is missing or damaged. Entries
    // whose names are not plain file names are left out.
    static bool readIndexFile(const LVString16& path, std::vector<Entry>& out);

private:
    class Impl;
    static std::unique_ptr<Impl>& instance();
};
