// The cache directory: cache file names, the most-recently-used index and
// eviction, and the index file read back at start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dom/doccache.h"
#include "foundation/serialbuf.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::TempDir;

std::string str(const LVString16& s) { return encodeUtf8(s).c_str(); }

TEST(DocCache, CacheFileNames) {
    struct Case {
        const char* book;
        uint32_t crc;
        uint32_t flags;
        const char* expected;
    };
    const Case cases[] = {
        {"book.fb2", 0x1234abcd, 0, "book.fb2.1234abcd.0.ql3"},
        {"book.fb2", 0x1234abcd, 1, "book.fb2.1234abcd.1.ql3"},  // preformatted text
        // Runs of other bytes become one '_'.
        {"My  Book (2nd ed).epub", 1, 0, "My_Book_2nd_ed_.epub.00000001.0.ql3"},
        {"dir/sub/x.txt", 2, 0, "dir_sub_x.txt.00000002.0.ql3"},
        // Only non-ASCII characters, or too little kept.
        {"\xD0\xBA\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB0", 3, 0, "_noname.00000003.0.ql3"},
        {"\xD0\xBA\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB0.fb2", 3, 0, "_noname.00000003.0.ql3"},
        {"x", 4, 0, "_noname.00000004.0.ql3"},
        {"", 4, 0, "_noname.00000004.0.ql3"},
        // Kept bytes at least half the replaced ones: kept.
        {"\xD0\xBA\xD0\xBD.txt", 5, 0, "_.txt.00000005.0.ql3"},
        // 40 characters: the first 12 and the last 12 joined by '-'.
        {"abcdefghijklmnopqrstuvwxyz0123456789.fb2", 6, 0,
         "abcdefghijkl-23456789.fb2.00000006.0.ql3"},
        // 25 characters stay whole.
        {"abcdefghijklmnopqrstu.fb2", 7, 0, "abcdefghijklmnopqrstu.fb2.00000007.0.ql3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(str(ldomDocCache::cacheFileName(LVString16(c.book), c.crc, c.flags)), c.expected)
            << c.book;
}

struct Dir {
    TempDir tmp{"vellumo-doccache"};
    explicit Dir(uint64_t max) { EXPECT_TRUE(ldomDocCache::init(path16(), max)); }
    ~Dir() { ldomDocCache::close(); }
    LVString16 path16() const { return LVString16(tmp.path().c_str()); }
    std::string file(const char* book, uint32_t crc = 1) const {
        return tmp.path() + "/" + str(ldomDocCache::cacheFileName(LVString16(book), crc, 0));
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : ldomDocCache::entries()) out.push_back(str(e.name));
        return out;
    }
};

TEST(DocCache, LeastRecentlyUsedFilesMakeRoom) {
    Dir d(1000);
    auto create = [&](const char* book) {
        StreamHandle s = ldomDocCache::createNew(LVString16(book), 1, 0, 400);
        ASSERT_TRUE(s);
    };
    create("a.fb2");
    create("b.fb2");
    create("c.fb2");
    EXPECT_EQ(d.names(), (std::vector<std::string>{"c.fb2.00000001.0.ql3", "b.fb2.00000001.0.ql3",
                                                   "a.fb2.00000001.0.ql3"}));
    // A fourth does not fit with all three: the oldest goes.
    create("d.fb2");
    EXPECT_FALSE(std::filesystem::exists(d.file("a.fb2")));
    EXPECT_TRUE(std::filesystem::exists(d.file("b.fb2")));
    // Opening b makes it the most recent; the next new file evicts c.
    ASSERT_TRUE(ldomDocCache::openExisting(LVString16("b.fb2"), 1, 0));
    ldomDocCache::noteFileSize(LVString16("b.fb2"), 1, 0, 400);
    create("e.fb2");
    EXPECT_EQ(d.names(), (std::vector<std::string>{"e.fb2.00000001.0.ql3", "b.fb2.00000001.0.ql3",
                                                   "d.fb2.00000001.0.ql3"}));
    EXPECT_FALSE(std::filesystem::exists(d.file("c.fb2")));
    // The index file on disk says the same.
    std::vector<ldomDocCache::Entry> onDisk;
    ASSERT_TRUE(ldomDocCache::readIndexFile(d.path16() + LVString16("/ql3cache.inx"), onDisk));
    ASSERT_EQ(onDisk.size(), 3u);
    EXPECT_EQ(str(onDisk[0].name), "e.fb2.00000001.0.ql3");
    EXPECT_EQ(onDisk[0].size, 400u);
    // An unknown book is not opened; a dropped one is gone with its file.
    EXPECT_FALSE(ldomDocCache::openExisting(LVString16("zzz.fb2"), 1, 0));
    ldomDocCache::remove(LVString16("d.fb2"), 1, 0);
    EXPECT_FALSE(std::filesystem::exists(d.file("d.fb2")));
    EXPECT_EQ(d.names().size(), 2u);
}

TEST(DocCache, IndexReadBackKeepsOnlyPlainFileNames) {
    TempDir parent("vellumo-doccache");
    std::string dir = parent.path() + "/cache";
    std::filesystem::create_directory(dir);
    // Files the index names: one of the folder, one beside it, one below it.
    parent.file("victim.ql3", "keep me");
    parent.file("cache/ok.ql3", std::string(600, 'x'));
    std::filesystem::create_directory(dir + "/sub");
    parent.file("cache/sub/x.ql3", "below");
    SerialBuffer buf(256, true);
    buf.writeTag("Quiverleaf3 Document Cache Directory Index\nV1.00\n");
    size_t start = buf.pos();
    const char* names[] = {"../victim.ql3", "sub/x.ql3", "ok.ql3", "..", "ql3cache.inx"};
    buf.writeU32(5);
    for (const char* n : names) {
        buf.writeString(LVString16(n));
        buf.writeU32(600);
    }
    buf.writeCrc(buf.pos() - start);
    parent.file("cache/ql3cache.inx",
                std::string(reinterpret_cast<const char*>(buf.data()), buf.pos()));
    // A maximum that holds nothing: every listed file is a candidate.
    ASSERT_TRUE(ldomDocCache::init(LVString16(dir.c_str()), 100));
    std::vector<ldomDocCache::Entry> entries = ldomDocCache::entries();
    ldomDocCache::close();
    EXPECT_TRUE(std::filesystem::exists(parent.path() + "/victim.ql3"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/sub/x.ql3"));
    // ok.ql3 was the only entry; the first entry is kept when nothing is added.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(str(entries[0].name), "ok.ql3");
    // A damaged index is no index.
    std::string bytes(reinterpret_cast<const char*>(buf.data()), buf.pos());
    bytes[bytes.size() - 1] ^= 1;
    parent.file("cache/ql3cache.inx", bytes);
    std::vector<ldomDocCache::Entry> out;
    EXPECT_FALSE(ldomDocCache::readIndexFile(LVString16((dir + "/ql3cache.inx").c_str()), out));
}

}  // namespace
