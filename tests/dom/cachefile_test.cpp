// Cache files: the block store's format, space management, dirty-flag
// protocol and the checks a file passes before it is used.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dom/cachefile.h"
#include "foundation/timelimit.h"
#include "streams/blockwritestream.h"
#include "streams/filestream.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::TempDir;

std::vector<uint8_t> bytesOf(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Deterministic bytes that do not compress.
std::vector<uint8_t> noise(size_t n, uint32_t seed = 1) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<uint8_t>(seed >> 16);
    }
    return out;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

uint32_t le32(const std::string& s, size_t at) {
    if (s.size() < at + 4) return 0xFFFFFFFF;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}

// As the cache directory opens them: behind a block write cache.
StreamHandle openFile(const std::string& path) {
    return openFileStream(LVString16(path.c_str()), OpenModeReadWrite);
}
StreamHandle openRW(const std::string& path) {
    return createBlockWriteStream(openFile(path), 16384, 64);
}

// A stream over another that can be told to fail: writes after a number of
// bytes (a full disk) and syncing flushes.
class FaultyStream : public LVNamedStream {
public:
    explicit FaultyStream(StreamHandle base) : base_(std::move(base)) {
        setOpenMode(OpenModeReadWrite);
    }
    lvsize_t GetSize() override { return base_->GetSize(); }
    LVResult Seek(lvpos_t offset, int32_t origin, lvpos_t* pos) override {
        return base_->Seek(offset, origin, pos);
    }
    LVResult SetSize(lvsize_t size) override { return base_->SetSize(size); }
    LVResult Read(void* buf, lvsize_t count, lvsize_t* got) override {
        return base_->Read(buf, count, got);
    }
    LVResult Write(const void* buf, lvsize_t count, lvsize_t* done) override {
        if (done) *done = 0;
        if (writeBudget >= 0) {
            if (static_cast<int64_t>(count) > writeBudget) return ResultFail;
            writeBudget -= count;
        }
        return base_->Write(buf, count, done);
    }
    LVResult Flush(bool sync) override {
        if (sync && failSync) return ResultFail;
        return base_->Flush(sync);
    }
    bool Eof() override { return base_->Eof(); }

    int64_t writeBudget = -1;  // -1: no limit
    bool failSync = false;

private:
    StreamHandle base_;
};

// A cache file in a temporary folder, made, written and committed.
struct Fixture {
    TempDir dir{"vellumo-cachefile"};
    std::string path = dir.path() + "/book.ql3";

    // Writes blocks (type 2, index i) and commits.
    void make(const std::vector<std::vector<uint8_t>>& blocks, bool compress = false) {
        CacheFile f;
        ASSERT_TRUE(f.create(openRW(path)));
        for (size_t i = 0; i < blocks.size(); ++i)
            ASSERT_TRUE(
                f.write(2, static_cast<uint16_t>(i), blocks[i].data(), blocks[i].size(), compress));
        TimeLimit forever;
        ASSERT_TRUE(f.flush(true, forever));
    }
};

TEST(CacheFile, BlocksRoundTripThroughReopen) {
    Fixture fx;
    std::vector<std::vector<uint8_t>> blocks = {
        {},                             // empty
        bytesOf("short block"),         // a few bytes
        std::vector<uint8_t>(5000, 7),  // compressible
        noise(70000),                   // deflates to more than 64 KB: stored as is
        // 1 MB that packs well: its unpacked size is far above 256 KB.
        std::vector<uint8_t>(1 << 20, 'a'),
    };
    fx.make(blocks, true);
    CacheFile f;
    ASSERT_TRUE(f.open(openRW(fx.path)));
    EXPECT_FALSE(f.isDirty());
    for (size_t i = 0; i < blocks.size(); ++i) {
        std::vector<uint8_t> out;
        ASSERT_TRUE(f.read(2, static_cast<uint16_t>(i), out)) << i;
        EXPECT_EQ(out, blocks[i]) << i;
    }
    const CacheFileItem* noisy = f.find(2, 3);
    ASSERT_TRUE(noisy);
    EXPECT_EQ(noisy->unpackedSize, 0u);  // stored uncompressed
    EXPECT_EQ(noisy->dataSize, 70000u);
    const CacheFileItem* big = f.find(2, 4);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->unpackedSize, 1u << 20);
    EXPECT_LT(big->dataSize, 65536u);
    std::vector<uint8_t> out;
    EXPECT_FALSE(f.read(2, 99, out));
}

TEST(CacheFile, HeaderLayoutAndEndPadding) {
    Fixture fx;
    fx.make({std::vector<uint8_t>(100, 0x11)});
    std::string file = readFile(fx.path);
    EXPECT_EQ(file.compare(0, 39, "Quiverleaf 3 Cache File v3.04.38: c0m1\n"), 0);
    EXPECT_EQ(file[39], '\0');
    EXPECT_EQ(le32(file, 40), 0u);           // consistent
    EXPECT_EQ(le32(file, 44), file.size());  // recorded size
    EXPECT_EQ(le32(file, 48), 0xC007B00Cu);  // the index record
    CacheFile f;
    ASSERT_TRUE(f.open(openRW(fx.path)));
    const CacheFileItem* b = f.find(2, 0);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->position % 1024, 0u);
    EXPECT_EQ(b->blockSize, 1024u);
    // The 100 bytes, then 924 bytes of 0xFF.
    EXPECT_EQ(file.substr(b->position, 100), std::string(100, '\x11'));
    EXPECT_EQ(file.substr(b->position + 100, 924), std::string(924, '\xFF'));
}

TEST(CacheFile, SameBytesAreNotWrittenAgain) {
    Fixture fx;
    std::vector<uint8_t> block = noise(3000);
    fx.make({block});
    std::string before = readFile(fx.path);
    {
        CacheFile f;
        ASSERT_TRUE(f.open(openRW(fx.path)));
        ASSERT_TRUE(f.write(2, 0, block.data(), block.size(), false));
        // Nothing was written: not even the dirty flag was set.
        EXPECT_FALSE(f.isDirty());
        EXPECT_TRUE(f.writeIndex());
    }
    EXPECT_EQ(readFile(fx.path), before);
}

TEST(CacheFile, GrowingBlockMovesAndLeavesFreeSpace) {
    Fixture fx;
    fx.make({noise(1500, 1), noise(500, 2)});
    CacheFile f;
    ASSERT_TRUE(f.open(openRW(fx.path)));
    uint32_t oldPos = f.find(2, 0)->position;
    EXPECT_EQ(f.find(2, 0)->blockSize, 2048u);
    // Still fits its two sectors: rewritten in place.
    std::vector<uint8_t> same = noise(2000, 3);
    ASSERT_TRUE(f.write(2, 0, same.data(), same.size(), false));
    EXPECT_EQ(f.find(2, 0)->position, oldPos);
    // Larger: moves, and its old space becomes a free record.
    std::vector<uint8_t> grown = noise(5000, 4);
    ASSERT_TRUE(f.write(2, 0, grown.data(), grown.size(), false));
    EXPECT_NE(f.find(2, 0)->position, oldPos);
    int freeAtOld = 0;
    for (const auto& item : f.items())
        if (item->type == 0 && item->position == oldPos && item->blockSize == 2048) ++freeAtOld;
    EXPECT_EQ(freeAtOld, 1);
    // A new block that fits takes the freed space (the smallest that fits).
    std::vector<uint8_t> small = noise(1900, 5);
    ASSERT_TRUE(f.write(3, 0, small.data(), small.size(), false));
    EXPECT_EQ(f.find(3, 0)->position, oldPos);
    TimeLimit forever;
    ASSERT_TRUE(f.flush(true, forever));
    CacheFile again;
    ASSERT_TRUE(again.open(openRW(fx.path)));
    std::vector<uint8_t> out;
    ASSERT_TRUE(again.read(2, 0, out));
    EXPECT_EQ(out, grown);
    ASSERT_TRUE(again.read(3, 0, out));
    EXPECT_EQ(out, small);
}

TEST(CacheFile, IndexGrowsPastItsReserve) {
    Fixture fx;
    std::vector<std::vector<uint8_t>> blocks;
    for (int i = 0; i < 400; ++i) blocks.push_back(noise(10 + i, i + 1));
    fx.make(blocks);
    CacheFile f;
    ASSERT_TRUE(f.open(openRW(fx.path)));
    // Reopened and extended by as many again.
    for (int i = 400; i < 800; ++i) {
        std::vector<uint8_t> b = noise(10 + i, i + 1);
        ASSERT_TRUE(f.write(2, static_cast<uint16_t>(i), b.data(), b.size(), false));
    }
    TimeLimit forever;
    ASSERT_TRUE(f.flush(true, forever));
    CacheFile g;
    ASSERT_TRUE(g.open(openRW(fx.path)));
    for (int i = 0; i < 800; i += 37) {
        std::vector<uint8_t> out;
        ASSERT_TRUE(g.read(2, static_cast<uint16_t>(i), out));
        EXPECT_EQ(out, noise(10 + i, i + 1));
    }
}

// Damage done to a committed file, and whether open() still takes it.
TEST(CacheFile, DamagedFilesAreRefused) {
    struct Case {
        const char* what;
        void (*damage)(std::string& file, uint32_t blockPos);
    };
    const Case cases[] = {
        {"dirty flag set", [](std::string& f, uint32_t) { f[40] = 1; }},
        {"magic changed", [](std::string& f, uint32_t) { f[3] ^= 0x20; }},
        {"a byte of a block flipped", [](std::string& f, uint32_t pos) { f[pos + 10] ^= 1; }},
        {"truncated by more than 4 KB",
         [](std::string& f, uint32_t) { f.resize(f.size() - 5000); }},
        {"truncated into a block", [](std::string& f, uint32_t pos) { f.resize(pos + 100); }},
        {"index record changed", [](std::string& f, uint32_t) { f[48 + 12] ^= 1; }},
        {"empty file", [](std::string& f, uint32_t) { f.clear(); }},
    };
    for (const Case& c : cases) {
        Fixture fx;
        fx.make({noise(9000, 1), noise(9000, 2)});
        uint32_t pos;
        {
            CacheFile f;
            ASSERT_TRUE(f.open(openRW(fx.path)));
            pos = f.find(2, 1)->position;
        }
        std::string file = readFile(fx.path);
        c.damage(file, pos);
        writeFile(fx.path, file);
        CacheFile f;
        EXPECT_FALSE(f.open(openRW(fx.path))) << c.what;
        CacheFileReport r = inspectCacheFile(openRW(fx.path));
        EXPECT_FALSE(r.usable) << c.what;
    }
}

TEST(CacheFile, ReportShowsTheBlockWhoseHashFails) {
    Fixture fx;
    fx.make({noise(3000, 1), noise(3000, 2)});
    uint32_t pos;
    {
        CacheFile f;
        ASSERT_TRUE(f.open(openRW(fx.path)));
        pos = f.find(2, 1)->position;
    }
    CacheFileReport good = inspectCacheFile(openRW(fx.path));
    EXPECT_TRUE(good.usable);
    std::string file = readFile(fx.path);
    file[pos] ^= 0x40;
    writeFile(fx.path, file);
    CacheFileReport r = inspectCacheFile(openRW(fx.path));
    EXPECT_FALSE(r.usable);
    EXPECT_EQ(r.problem, "validation failed");
    ASSERT_EQ(r.items.size(), r.hashOk.size());
    for (size_t i = 0; i < r.items.size(); ++i)
        EXPECT_EQ(r.hashOk[i], !(r.items[i].type == 2 && r.items[i].index == 1)) << i;
}

TEST(CacheFile, FailedWritesAndFlushesAreReported) {
    // A disk that fills up while a block at the end is padded: write fails,
    // the process lives on.
    {
        TempDir dir("vellumo-cachefile");
        Ref<FaultyStream> s(new FaultyStream(openFile(dir.path() + "/a.ql3")));
        CacheFile f;
        ASSERT_TRUE(f.create(StreamHandle(s.get())));
        s->writeBudget = 44 + 200;  // the dirty flag and a little more
        std::vector<uint8_t> b(100, 1);
        EXPECT_FALSE(f.write(2, 0, b.data(), b.size(), false));
    }
    // A flush that fails keeps the file dirty and the commit fails.
    {
        TempDir dir("vellumo-cachefile");
        std::string path = dir.path() + "/b.ql3";
        Ref<FaultyStream> s(new FaultyStream(openFile(path)));
        CacheFile f;
        ASSERT_TRUE(f.create(createBlockWriteStream(StreamHandle(s.get()), 16384, 64)));
        std::vector<uint8_t> b = noise(2000);
        ASSERT_TRUE(f.write(2, 0, b.data(), b.size(), false));
        s->failSync = true;
        TimeLimit forever;
        EXPECT_FALSE(f.flush(true, forever));
        EXPECT_TRUE(f.isDirty());
        EXPECT_EQ(le32(readFile(path), 40), 1u);
        CacheFile g;
        EXPECT_FALSE(g.open(openRW(path)));
    }
}

TEST(CacheFile, Fnv1MatchesPublishedValues) {
    // FNV-1 (multiply, then xor) with the 64-bit offset basis and prime.
    EXPECT_EQ(fnv1Hash64(nullptr, 0), 0xcbf29ce484222325ULL);
    const uint8_t a[] = {'a'};
    EXPECT_EQ(fnv1Hash64(a, 1), 0xaf63bd4c8601b7beULL);
    const uint8_t foobar[] = {'f', 'o', 'o', 'b', 'a', 'r'};
    EXPECT_EQ(fnv1Hash64(foobar, 6), 0x340d8765a4dda9c2ULL);
}

}  // namespace
