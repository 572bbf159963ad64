// The block write-back cache: only changed bytes reach the base, at most
// blockCount - 1 blocks stay cached (the least recently used goes first), a
// time-limited flush stops after one block, and failures of the base reach
// the caller. A long random mix of writes, seeks and reads must leave the
// same bytes as a plain model.
#include "streams/blockwritestream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "stream_test_support.h"
#include "streams/filestream.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::TempDir;

constexpr int32_t kBlock = 16384;

// A scripted base that allows seeks past its end (as a file does) and counts
// the bytes written to it.
class CountingBase : public ScriptedStream {
public:
    using ScriptedStream::ScriptedStream;
    int64_t bytesWritten = 0;
    LVResult Seek(lvpos_t offset, int32_t origin, lvpos_t* newPosition) override {
        if (origin == SeekFromStart && offset > static_cast<lvpos_t>(content.size()))
            content.resize(static_cast<size_t>(offset));
        return ScriptedStream::Seek(offset, origin, newPosition);
    }
    LVResult Write(const void* buffer, lvsize_t count, lvsize_t* written) override {
        lvsize_t n = 0;
        LVResult r = ScriptedStream::Write(buffer, count, &n);
        bytesWritten += n;
        if (written) *written = n;
        return r;
    }
};

struct Fixture {
    Ref<CountingBase> base;
    Ref<LVBlockWriteStream> stream;
    explicit Fixture(std::string initial = {}, int32_t blocks = 64)
        : base(new CountingBase(std::move(initial))),
          stream(new LVBlockWriteStream(StreamHandle(base.get()), kBlock, blocks)) {}
    LVResult writeAt(int64_t pos, const std::string& bytes) {
        if (stream->SetPos(static_cast<lvpos_t>(pos)) != pos) return ResultFail;
        return writeString(*stream, bytes);
    }
};

TEST(BlockWriteStream, OnlyChangedBytesReachTheBase) {
    const std::string data = patternBytes(3 * kBlock + 100);
    Fixture f(data);
    // Rewriting the same bytes leaves every block clean: no write-back at all.
    ASSERT_EQ(f.writeAt(0, data), ResultOk);
    EXPECT_EQ(f.stream->cachedBlockCount(), 4);
    EXPECT_FALSE(f.stream->isBlockDirty(0));
    EXPECT_EQ(f.stream->Flush(false), ResultOk);
    EXPECT_EQ(f.base->bytesWritten, 0);
    EXPECT_EQ(f.stream->cachedBlockCount(), 0) << "a flush empties the cache";

    // Changing two bytes of one block writes back just the range between them.
    std::string changed = data.substr(kBlock, kBlock);
    changed[10] ^= 1;
    changed[20] ^= 1;
    ASSERT_EQ(f.writeAt(kBlock, changed), ResultOk);
    EXPECT_TRUE(f.stream->isBlockDirty(kBlock));
    EXPECT_EQ(f.stream->Flush(true), ResultOk);
    EXPECT_EQ(f.base->bytesWritten, 11);
    EXPECT_EQ(f.base->syncFlushes, 1);
    EXPECT_EQ(f.base->content.substr(kBlock, kBlock), changed);

    // Appending past the end writes the new bytes and grows the size.
    ASSERT_EQ(f.writeAt(static_cast<int64_t>(data.size()), "tail"), ResultOk);
    EXPECT_EQ(f.stream->GetSize(), data.size() + 4);
    f.stream.reset();  // destruction flushes
    EXPECT_EQ(f.base->content.substr(data.size()), "tail");
    EXPECT_EQ(f.base->bytesWritten, 15);
}

TEST(BlockWriteStream, SixtyFourthBlockEvictsTheLeastRecentlyUsed) {
    Fixture f;
    for (int b = 0; b < 63; ++b) ASSERT_EQ(f.writeAt(int64_t{b} * kBlock, "x"), ResultOk);
    EXPECT_EQ(f.stream->cachedBlockCount(), 63);
    EXPECT_EQ(f.base->bytesWritten, 0);
    // Touch block 0 again: block 1 is now the least recently used.
    ASSERT_EQ(f.writeAt(5, "y"), ResultOk);
    ASSERT_EQ(f.writeAt(int64_t{63} * kBlock, "z"), ResultOk);
    EXPECT_EQ(f.stream->cachedBlockCount(), 63);
    auto starts = f.stream->cachedBlockStarts();
    EXPECT_EQ(starts.front(), int64_t{63} * kBlock);
    EXPECT_EQ(std::count(starts.begin(), starts.end(), kBlock), 0) << "block 1 was evicted";
    EXPECT_EQ(std::count(starts.begin(), starts.end(), 0), 1);
    EXPECT_EQ(f.base->bytesWritten, 1);
    EXPECT_EQ(f.base->content.substr(kBlock, 1), "x");
}

TEST(BlockWriteStream, TimeLimitedFlushWritesOneBlock) {
    Fixture f;
    for (int b = 0; b < 5; ++b) ASSERT_EQ(f.writeAt(int64_t{b} * kBlock, "abcd"), ResultOk);
    TimeLimit expired(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    ASSERT_TRUE(expired.expired());
    EXPECT_EQ(f.stream->Flush(false, expired), ResultOk);
    EXPECT_EQ(f.base->bytesWritten, 4) << "only the front block";
    EXPECT_EQ(f.stream->cachedBlockCount(), 4);
    EXPECT_EQ(f.base->content.substr(int64_t{4} * kBlock, 4), "abcd");  // most recent first
    // A synchronous flush ignores the limit.
    EXPECT_EQ(f.stream->Flush(true, expired), ResultOk);
    EXPECT_EQ(f.base->bytesWritten, 20);
    EXPECT_EQ(f.stream->cachedBlockCount(), 0);
}

TEST(BlockWriteStream, FailuresOfTheBaseReachTheCaller) {
    Fixture f;
    for (int b = 0; b < 63; ++b) ASSERT_EQ(f.writeAt(int64_t{b} * kBlock, "x"), ResultOk);
    f.base->failWrites = true;
    // The evicted block cannot be written back: the write that needed its room fails.
    EXPECT_EQ(f.writeAt(int64_t{70} * kBlock, "y"), ResultFail);
    EXPECT_EQ(f.stream->Flush(true), ResultFail);

    // A block that cannot be filled from the base fails the write too.
    Ref<CountingBase> base(new CountingBase(patternBytes(kBlock)));
    Ref<LVBlockWriteStream> s(new LVBlockWriteStream(StreamHandle(base.get()), kBlock, 64));
    base->readBudget = 10;
    EXPECT_EQ(writeString(*s, "q"), ResultFail);
}

TEST(BlockWriteStream, WritesPastTheEndOfAFileBaseWhileDataIsCached) {
    // A file counts the position it was sought to as its size; the blocks
    // between its real end and that position hold nothing to read yet.
    TempDir dir("vellumo-bws");
    std::string path = dir.path() + "/f";
    {
        Ref<LVBlockWriteStream> s(new LVBlockWriteStream(
            openFileStream(LVString16(path.c_str()), OpenModeReadWrite), kBlock, 64));
        ASSERT_EQ(s->SetPos(0), 0);
        ASSERT_EQ(writeString(*s, "a"), ResultOk);
        ASSERT_EQ(s->SetPos(5 * kBlock), 5 * kBlock);
        ASSERT_EQ(s->SetPos(2 * kBlock + 7), 2 * kBlock + 7);
        ASSERT_EQ(writeString(*s, "b"), ResultOk);
        ASSERT_EQ(s->Flush(true), ResultOk);
    }
    std::ifstream in(path, std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(file.size(), static_cast<size_t>(2 * kBlock + 8));
    EXPECT_EQ(file[0], 'a');
    EXPECT_EQ(file[2 * kBlock + 7], 'b');
    EXPECT_EQ(file.find_first_not_of('\0', 1), static_cast<size_t>(2 * kBlock + 7));
}

TEST(BlockWriteStream, RandomWritesAndReadsMatchAPlainModel) {
    std::mt19937 rng(21);
    std::string model = patternBytes(5 * kBlock);
    Fixture f(model, 4);  // a small cache forces many evictions
    for (int step = 0; step < 3000; ++step) {
        int64_t pos = std::uniform_int_distribution<int64_t>(0, 9 * kBlock)(rng);
        size_t len = std::uniform_int_distribution<size_t>(1, 3 * kBlock / 2)(rng);
        if (rng() % 3 == 0) {
            std::string got =
                readAt(*f.stream, static_cast<lvpos_t>(std::min<int64_t>(pos, model.size())),
                       static_cast<lvsize_t>(len));
            int64_t at = std::min<int64_t>(pos, model.size());
            ASSERT_EQ(got, model.substr(static_cast<size_t>(at), len)) << "step " << step;
            continue;
        }
        std::string bytes(len, '\0');
        for (char& c : bytes) c = static_cast<char>(rng() % 4);  // many bytes stay the same
        ASSERT_EQ(f.writeAt(pos, bytes), ResultOk);
        if (model.size() < pos + len) model.resize(static_cast<size_t>(pos + len));
        model.replace(static_cast<size_t>(pos), len, bytes);
        ASSERT_EQ(f.stream->GetSize(), model.size());
    }
    f.stream.reset();
    EXPECT_EQ(f.base->content, model);
}

TEST(BlockWriteStream, ReadModeStreamsAreNotWrapped) {
    Ref<CountingBase> ro(new CountingBase("abc", OpenModeRead));
    EXPECT_EQ(createBlockWriteStream(StreamHandle(ro.get()), kBlock, 64).get(), ro.get());
    Ref<CountingBase> rw(new CountingBase("abc"));
    StreamHandle wrapped = createBlockWriteStream(StreamHandle(rw.get()), kBlock, 64);
    ASSERT_TRUE(wrapped);
    EXPECT_NE(wrapped.get(), rw.get());
    EXPECT_EQ(wrapped->GetSize(), 3u);
    EXPECT_FALSE(createBlockWriteStream(StreamHandle(), kBlock, 64));
}

}  // namespace
