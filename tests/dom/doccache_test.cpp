// The cache directory: cache file names, the most-recently-used index and
// eviction, the index file read back at start, processes sharing a folder,
// and cache files the index does not list.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "dom/cachefile.h"
#include "dom/doccache.h"
#include "foundation/serialbuf.h"
#include "foundation/timelimit.h"
#include "streams/filestream.h"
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

std::set<std::string> cacheFilesIn(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".ql3") out.insert(e.path().filename().string());
    return out;
}

std::set<std::string> indexNames(const std::string& dir) {
    std::vector<ldomDocCache::Entry> entries;
    std::set<std::string> out;
    if (!ldomDocCache::readIndexFile(LVString16((dir + "/ql3cache.inx").c_str()), entries))
        out.insert("<no index>");
    for (const auto& e : entries) out.insert(str(e.name));
    return out;
}

TEST(DocCache, ProcessesSharingAFolderKeepEachOthersFiles) {
    // Two processes install the same folder, then each makes cache files,
    // records their sizes and drops some of them again, at the same time.
    // The index must list every file either left, and nothing else.
    TempDir tmp("vellumo-doccache");
    const std::string dir = tmp.path();
    constexpr int kProcesses = 2;
    constexpr int kBooks = 24;
    auto bookName = [](int process, int i) {
        return "p" + std::to_string(process) + "-" + std::to_string(i) + ".fb2";
    };
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Both read the folder before either changes it.
            bool ok = ldomDocCache::init(LVString16(dir.c_str()), 1ull << 30);
            char c = ok ? 'r' : 'x';
            ok = write(ready[1], &c, 1) == 1 && read(go[0], &c, 1) == 1 && ok;
            for (int i = 0; ok && i < kBooks; ++i) {
                LVString16 book(bookName(p, i).c_str());
                StreamHandle s = ldomDocCache::createNew(book, 1, 0, 4000);
                ok = s && s->Write("x", 1, nullptr) == ResultOk;
                s.reset();
                ldomDocCache::noteFileSize(book, 1, 0, 500);
                if (i % 3 == 2) ldomDocCache::remove(LVString16(bookName(p, i - 1).c_str()), 1, 0);
            }
            ldomDocCache::close();
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    char c = 0;
    for (int p = 0; p < kProcesses; ++p) ASSERT_EQ(read(ready[0], &c, 1), 1);
    for (int p = 0; p < kProcesses; ++p) ASSERT_EQ(write(go[1], "g", 1), 1);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);

    std::set<std::string> expected;
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kBooks; ++i)
            if (i % 3 != 1)
                expected.insert(
                    str(ldomDocCache::cacheFileName(LVString16(bookName(p, i).c_str()), 1, 0)));
    EXPECT_EQ(cacheFilesIn(dir), expected);
    EXPECT_EQ(indexNames(dir), expected);
    // Every size recorded reached the index.
    std::vector<ldomDocCache::Entry> entries;
    ASSERT_TRUE(ldomDocCache::readIndexFile(LVString16((dir + "/ql3cache.inx").c_str()), entries));
    for (const auto& e : entries) EXPECT_EQ(e.size, 500u) << str(e.name);
}

TEST(DocCache, FilesTheIndexDoesNotListAreTakenInOrDeleted) {
    TempDir tmp("vellumo-doccache");
    const std::string dir = tmp.path();
    namespace fs = std::filesystem;
    // Three good cache files of about 11 KB, made a minute apart.
    auto makeFile = [&](const std::string& name, int age) {
        std::string path = dir + "/" + name;
        CacheFile f;
        EXPECT_TRUE(f.create(openFileStream(LVString16(path.c_str()), OpenModeReadWrite)));
        std::vector<uint8_t> bytes(10000);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7919 >> 3);
        EXPECT_TRUE(f.write(CacheBlockText, 0, bytes.data(), bytes.size(), false));
        TimeLimit forever;
        EXPECT_TRUE(f.flush(true, forever));
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(age));
        return path;
    };
    const std::string newest = "newest.fb2.00000001.0.ql3";
    const std::string middle = "middle.fb2.00000002.0.ql3";
    const std::string oldest = "oldest.fb2.00000003.0.ql3";
    makeFile(newest, 1);
    makeFile(middle, 2);
    makeFile(oldest, 3);
    // One that is not a cache file, one left dirty by a process that died.
    tmp.file("junk.fb2.00000004.0.ql3", std::string(5000, 'j'));
    std::string dirty = makeFile("dirty.fb2.00000005.0.ql3", 0);
    {
        std::fstream f(dirty, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(CacheFile::kDirtyFlagOffset);
        f.put(1);
    }
    tmp.file("notes.txt", "not the cache's");
    // The index as a write cut short left it.
    SerialBuffer buf(256, true);
    buf.writeTag("Quiverleaf3 Document Cache Directory Index\nV1.00\n");
    size_t start = buf.pos();
    buf.writeU32(1);
    buf.writeString(LVString16(newest.c_str()));
    buf.writeU32(11264);
    buf.writeCrc(buf.pos() - start);
    tmp.file("ql3cache.inx", std::string(reinterpret_cast<const char*>(buf.data()), buf.pos() / 2));

    const uint64_t fileSize = fs::file_size(dir + "/" + newest);
    const uint64_t max = fileSize * 5 / 2;  // two files fit, not three
    ASSERT_TRUE(ldomDocCache::init(LVString16(dir.c_str()), max));
    ldomDocCache::close();
    // The good files are listed newest first, the oldest made way for the
    // maximum, the bad ones are gone; other files stay.
    EXPECT_EQ(cacheFilesIn(dir), (std::set<std::string>{newest, middle}));
    std::vector<ldomDocCache::Entry> entries;
    ASSERT_TRUE(ldomDocCache::readIndexFile(LVString16((dir + "/ql3cache.inx").c_str()), entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(str(entries[0].name), newest);
    EXPECT_EQ(str(entries[1].name), middle);
    EXPECT_EQ(entries[0].size, fileSize);
    uint64_t total = 0;
    for (const std::string& f : cacheFilesIn(dir)) total += fs::file_size(dir + "/" + f);
    EXPECT_LE(total, max);
    EXPECT_TRUE(fs::exists(dir + "/notes.txt"));
}

}  // namespace
