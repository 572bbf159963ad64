// TCR-compressed text: a generated book reads back as its source, seeks
// decode only the piece that holds the target, and damaged files are
// refused so that the caller keeps the raw stream.
#include "streams/tcrstream.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <string>

#include "stream_test_support.h"
#include "streams/memstream.h"
#include "tests/support/tcr_encoder.h"

namespace {

using testsupport::TcrDictionary;

// Wraps the bytes as a readable memory stream handle.
StreamHandle memory(const std::string& bytes) {
    return StreamHandle(
        createMemoryStream(bytes.data(), static_cast<lvsize_t>(bytes.size()), true));
}

// Builds text that is the same on every run because of the fixed seed 7. Every eleventh word ends
// its sentence with ".\n", and the vocabulary mixes multi-byte UTF-8 and blank lines, so phrases
// span several bytes.
std::string sampleText(size_t words) {
    static const char* const vocabulary[] = {"the",     "river",  "ran", "under", "old",
                                             "stone",   "bridge", "and", "a",     "heron",
                                             "watched", "Ça",     "ira", "\n\n",  "—"};
    std::mt19937 rng(7);
    std::string text;
    for (size_t i = 0; i < words; ++i) {
        text += vocabulary[rng() % (sizeof vocabulary / sizeof vocabulary[0])];
        text += (i % 11 == 10) ? ".\n" : " ";
    }
    return text;
}

TEST(TcrStream, GeneratedBookReadsBackAsItsSource) {
    const std::string text = sampleText(40000);
    const std::string file = testsupport::tcrCompress(text);
    // The encoded file must be smaller than the source text, or the dictionary did no work.
    ASSERT_LT(file.size(), text.size()) << "the phrases compress";
    StreamHandle source = memory(file);
    source->SetName(u"/books/river.tcr");
    StreamHandle tcr = createTcrDecoderStream(source, OpenModeRead);
    ASSERT_TRUE(tcr);
    EXPECT_EQ(tcr->GetName(), LVString16(u"/books/river.tcr"));
    // GetSize reports the unpacked size, not the size of the file.
    EXPECT_EQ(tcr->GetSize(), text.size());
    EXPECT_EQ(readRest(*tcr), text);
    EXPECT_TRUE(tcr->Eof());
    char c;
    lvsize_t got = 5;
    // Past the end, Read returns ResultEndOfData and resets the count from 5 to 0.
    EXPECT_EQ(tcr->Read(&c, 1, &got), ResultEndOfData);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(tcr->Seek(0, SeekFromEnd, nullptr), ResultFail) << "the end itself is not a position";
    EXPECT_EQ(tcr->Write("x", 1, nullptr), ResultFail);

    // Random seeks read the right bytes, decoding one piece each at most.
    auto* t = static_cast<LVTCRStream*>(tcr.get());
    // More than three blocks, so random positions fall in different pieces.
    ASSERT_GT(t->blockCount(), 3);
    std::mt19937 rng(3);
    for (int i = 0; i < 200; ++i) {
        lvpos_t pos = static_cast<lvpos_t>(rng() % text.size());
        int64_t before = t->decodeCount();
        ASSERT_EQ(readAt(*tcr, pos, 1), text.substr(static_cast<size_t>(pos), 1));
        // A one-byte read decodes at most one piece: 0 when the piece holding pos is already
        // decoded, 1 otherwise.
        EXPECT_LE(t->decodeCount() - before, 1);
    }
    uint32_t crc = 0;
    EXPECT_EQ(tcr->GetCrc32(&crc), ResultOk);
    // The checksum is over the decoded text, not over the compressed file.
    EXPECT_EQ(crc, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()),
                                               static_cast<uInt>(text.size()))));
}

TEST(TcrStream, EmptyPiecesBetweenBlocksAreSkippedBySeeks) {
    // Entry 0 is empty: a whole block of zeros unpacks to nothing.
    TcrDictionary dict;
    // Entries 1 to 255 are each one letter 'A' + i % 26, so code 1 gives 'B' and code 2 gives 'C'.
    // Entry 0 stays empty.
    for (int i = 1; i < 256; ++i) dict[i] = std::string(1, static_cast<char>('A' + i % 26));
    std::string codes(4096, '\x01');
    codes += std::string(8192, '\0');
    codes += std::string(100, '\x02');
    StreamHandle tcr = createTcrDecoderStream(memory(testsupport::tcrFile(dict, codes)));
    ASSERT_TRUE(tcr);
    // 4096 'B' + nothing from the 8192 zero codes + 100 'C' = 4196 bytes.
    EXPECT_EQ(tcr->GetSize(), 4196u);
    EXPECT_EQ(readAt(*tcr, 4096, 3), "CCC");
    // A read from 4095 crosses the zero codes with no gap: one 'B', then 'C'.
    EXPECT_EQ(readAt(*tcr, 4095, 2), "BC");
    tcr->SetPos(0);
    EXPECT_EQ(readRest(*tcr), std::string(4096, 'B') + std::string(100, 'C'));
}

TEST(TcrStream, DamagedFilesAreRefusedAndTheSourceRewound) {
    TcrDictionary good;
    for (int i = 0; i < 256; ++i) good[i] = std::string(1, static_cast<char>(i));
    const std::string codes = "Hello, compressed world.";
    TcrDictionary hole = good;
    // Only entry 0 may be empty; an empty entry 77 makes the dictionary invalid.
    hole[77].clear();
    TcrDictionary empty0 = good;
    empty0[0].clear();
    const std::string full = testsupport::tcrFile(good, codes);
    // Each case must be refused. They cover a bad entry, a cut-off dictionary, too little data, no
    // body, an unpacked total of 0 and a changed signature.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"an empty entry other than 0", testsupport::tcrFile(hole, codes)},
        {"a truncated dictionary", full.substr(0, 300)},
        {"ten bytes of data", testsupport::tcrFile(good, "0123456789")},
        {"nothing but the signature", "!!8-Bit!!"},
        {"an unpacked total of 0", testsupport::tcrFile(empty0, std::string(64, '\0'))},
        {"another signature", "!!8-Bix!!" + full.substr(9)},
    };
    for (const Case& c : cases) {
        StreamHandle source = memory(c.bytes);
        // The source is left midway before each attempt, and a refusal must rewind it to 0 so that
        // the caller can use the raw stream.
        source->SetPos(static_cast<lvpos_t>(c.bytes.size() / 2));
        EXPECT_FALSE(createTcrDecoderStream(source)) << c.what;
        EXPECT_EQ(source->GetPos(), 0) << c.what;
    }
    EXPECT_TRUE(createTcrDecoderStream(memory(full)));
    // Write mode and a null source are refused as well.
    EXPECT_FALSE(createTcrDecoderStream(memory(full), OpenModeWrite));
    EXPECT_FALSE(createTcrDecoderStream(StreamHandle()));
}

TEST(TcrStream, UnpackedSizePastTwoGigabytesIsRefused) {
    // 255-byte phrases: 8.5 million codes unpack to more than 2^31 bytes.
    TcrDictionary dict;
    // Every entry is a 255-byte phrase; code 5 unpacks to 255 'f'.
    for (int i = 0; i < 256; ++i) dict[i] = std::string(255, static_cast<char>('a' + i % 26));
    // 8,500,000 × 255 = 2,167,500,000 bytes, past 2^31 = 2,147,483,648.
    const std::string file = testsupport::tcrFile(dict, std::string(8500000, '\x05'));
    StreamHandle source = memory(file);
    EXPECT_FALSE(createTcrDecoderStream(source));
    // Just below the limit it works, and its last byte is reachable.
    const std::string fits = testsupport::tcrFile(dict, std::string(8400000, '\x05'));
    StreamHandle tcr = createTcrDecoderStream(memory(fits));
    ASSERT_TRUE(tcr);
    // 8,400,000 × 255 = 2,142,000,000, below 2^31 and within 32-bit unsigned arithmetic.
    EXPECT_EQ(tcr->GetSize(), 8400000u * 255u);
    // Asking for 4 bytes at the last position yields only the final "f".
    EXPECT_EQ(readAt(*tcr, static_cast<lvpos_t>(8400000u * 255u - 1), 4), "f");
}

}  // namespace
