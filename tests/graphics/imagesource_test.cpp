// Image sources: JPEG, PNG and GIF decoding against known pixels, the
// placeholder, stretched and tiled sources, and hostile files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "graphics/imagedecoders.h"
#include "graphics_test_support.h"

using namespace gtest_support;

namespace {

// ---- JPEG ---------------------------------------------------------------------------------

TEST(JpegSource, MatchesReferenceDecoder) {
    // Each fixture has a .pnm with the expected pixels. The decode must match it exactly, with one
    // start, one end and every row delivered.
    for (const char* name : {"baseline.jpg", "progressive.jpg", "gray.jpg"}) {
        std::vector<uint8_t> jpg = fixture(name);
        ASSERT_FALSE(jpg.empty()) << name;
        int w = 0, h = 0;
        std::vector<uint32_t> ref;
        ASSERT_TRUE(readPnm(fixture((std::string(name) + ".pnm").c_str()), w, h, ref)) << name;
        LVImageSourceRef img = imageSourceFromStream(bytesStream(jpg));
        ASSERT_TRUE(img) << name;
        EXPECT_NE(dynamic_cast<LVJpegImageSource*>(img.get()), nullptr);
        EXPECT_EQ(img->width(), w);
        EXPECT_EQ(img->height(), h);
        RowRecorder rec;
        ASSERT_TRUE(img->decode(&rec)) << name;
        EXPECT_EQ(rec.starts, 1);
        EXPECT_EQ(rec.ends, 1);
        ASSERT_EQ(static_cast<int>(rec.rows.size()), h);
        int bad = 0;
        // Counts the differing pixels, so a failure reports how many rather than stopping at the
        // first.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) bad += rec.at(x, y) != ref[static_cast<size_t>(y) * w + x];
        EXPECT_EQ(bad, 0) << name;
    }
}

TEST(JpegSource, CmykAndYcckAreConverted) {
    // Left half no ink, right half full yellow (stored inverted, as Adobe
    // files do: 255 means no ink).
    const int w = 16, h = 8;
    std::vector<uint8_t> samples;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Four samples per pixel, with 255 meaning no ink. The left half has no ink (white);
            // the right half has 0 in its third sample, which gives full yellow, 0xFFFF00.
            uint8_t px[4] = {255, 255, static_cast<uint8_t>(x < 8 ? 255 : 0), 255};
            samples.insert(samples.end(), px, px + 4);
        }
    for (bool ycck : {false, true}) {
        // The same samples are written once with an unknown and once with a YCCK stored colour
        // space, so both conversions are checked.
        std::vector<uint8_t> jpg =
            writeJpeg(w, h, JCS_CMYK, 4, samples, 100, ycck ? JCS_YCCK : JCS_UNKNOWN);

        LVImageSourceRef img = imageSourceFromStream(bytesStream(jpg));
        ASSERT_TRUE(img) << ycck;
        RowRecorder rec;
        ASSERT_TRUE(img->decode(&rec)) << ycck;
        // A tolerance of 6 per channel allows for compression loss; (2,4) lies in the left half
        // and (13,4) in the right.
        EXPECT_LE(channelDiff(rec.at(2, 4), 0xFFFFFF), 6) << std::hex << rec.at(2, 4);
        EXPECT_LE(channelDiff(rec.at(13, 4), 0xFFFF00), 6) << std::hex << rec.at(13, 4);
    }
}

TEST(JpegSource, TruncatedFileShowsTopPart) {
    const int w = 64, h = 256;
    // Red follows x, green follows y and blue follows x^y, so a shifted or repeated row would not
    // match.
    std::vector<uint8_t> samples;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            samples.insert(samples.end(), {static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y),
                                           static_cast<uint8_t>((x ^ y) & 0xFF)});
    std::vector<uint8_t> full = writeJpeg(w, h, JCS_RGB, 3, samples);
    LVImageSourceRef whole = imageSourceFromStream(bytesStream(full));
    RowRecorder ref;
    ASSERT_TRUE(whole && whole->decode(&ref));
    // Keeps the first 60% of the bytes, for example 6000 of 10000.
    std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(full.size() * 6 / 10));
    LVImageSourceRef img = imageSourceFromStream(bytesStream(cut));
    ASSERT_TRUE(img);
    RowRecorder rec;
    EXPECT_TRUE(img->decode(&rec));
    // Decoding still succeeds. The first 64 rows must equal the full decode, while the last row
    // must differ, as its data is cut off.
    ASSERT_EQ(rec.rows.size(), ref.rows.size());  // every row is delivered
    for (int y = 0; y < 64; ++y) ASSERT_EQ(rec.rows[y], ref.rows[y]) << "row " << y;
    EXPECT_NE(rec.rows[h - 1], ref.rows[h - 1]);
}

TEST(JpegSource, RefusesHugeAndEmptyPictures) {
    std::vector<uint8_t> jpg = fixture("baseline.jpg");
    size_t sof = 0;
    // Finds the first SOF0 marker FF C0. After the marker (2 bytes), the length (2) and the
    // precision (1) come the height at +5..+6 and the width at +7..+8, big-endian.
    for (size_t i = 0; i + 9 < jpg.size(); ++i)
        if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0) {
            sof = i;
            break;
        }
    ASSERT_NE(sof, 0u);
    std::vector<uint8_t> huge = jpg;
    // 0xFDE8 = 65000 for both sides, so the header alone must get the source refused.
    huge[sof + 5] = 0xFD;  // height 65000
    huge[sof + 6] = 0xE8;
    huge[sof + 7] = 0xFD;  // width 65000
    huge[sof + 8] = 0xE8;
    EXPECT_FALSE(imageSourceFromStream(bytesStream(huge)));
    std::vector<uint8_t> zero = jpg;
    // A height of 0 is refused too, as are a bare start-of-image marker and one followed by a
    // cut-off segment.
    zero[sof + 5] = zero[sof + 6] = 0;
    EXPECT_FALSE(imageSourceFromStream(bytesStream(zero)));
    EXPECT_FALSE(imageSourceFromStream(bytesStream(std::vector<uint8_t>{0xFF, 0xD8})));
    EXPECT_FALSE(
        imageSourceFromStream(bytesStream(std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0x00})));
}

// ---- PNG ----------------------------------------------------------------------------------

LVImageSourceRef pngSource(const PngPlan& plan) {
    return imageSourceFromStream(bytesStream(writePng(plan)));
}

TEST(PngSource, PaletteWithTransparency) {
    PngPlan s;
    s.width = 3;
    s.height = 1;
    s.colorType = PNG_COLOR_TYPE_PALETTE;
    s.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    // The top byte of each colour is 255 minus alpha: alpha 0 gives 0xFF with the colour kept, 255
    // gives 0 and 128 gives 0x7F.
    s.trans = {0, 255, 128};
    s.rows = {{0, 1, 2}};
    LVImageSourceRef img = pngSource(s);
    ASSERT_TRUE(img);
    EXPECT_NE(dynamic_cast<LVPngImageSource*>(img.get()), nullptr);
    RowRecorder rec;
    ASSERT_TRUE(img->decode(&rec));
    EXPECT_EQ(rec.at(0, 0), 0xFFFF0000u);  // fully transparent entry
    EXPECT_EQ(rec.at(1, 0), 0x0000FF00u);  // opaque
    EXPECT_EQ(rec.at(2, 0), 0x7F0000FFu);  // alpha 128 gives transparency 127
}

TEST(PngSource, DepthsAndGrayLevels) {
    // Low depths scale to 8 bits. 1-bit 0x50 is 0,1,0,1; 2-bit 0x1B is 0,1,2,3, times 0x55; 4-bit
    // 0x05,0xAF gives nibbles 0,5,A,F, times 0x11. 16-bit keeps the high byte, so
    // 0x1234,0x5678,0x9ABC gives 0x12569A. Gray-alpha (0x10,0x80) gives 0x7F101010.
    struct Case {
        int colorType, bitDepth;
        std::vector<uint8_t> row;  // packed samples of a 4-pixel row
        uint32_t expect[4];
    } cases[] = {
        {PNG_COLOR_TYPE_GRAY, 1, {0x50}, {0, 0xFFFFFF, 0, 0xFFFFFF}},
        {PNG_COLOR_TYPE_GRAY, 2, {0x1B}, {0, 0x555555, 0xAAAAAA, 0xFFFFFF}},
        {PNG_COLOR_TYPE_GRAY, 4, {0x05, 0xAF}, {0, 0x555555, 0xAAAAAA, 0xFFFFFF}},
        {PNG_COLOR_TYPE_GRAY, 8, {0, 0x40, 0x80, 0xFF}, {0, 0x404040, 0x808080, 0xFFFFFF}},
        {PNG_COLOR_TYPE_RGB,
         16,
         {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0, 0, 0, 0, 0, 0,
          0xFF, 0xFF, 0,    0,    0xAB, 0xCD, 1, 2, 3, 4, 5, 6},
         {0x12569A, 0, 0xFF00AB, 0x010305}},
        {PNG_COLOR_TYPE_GRAY_ALPHA,
         8,
         {0x80, 0xFF, 0x80, 0x00, 0x10, 0x80, 0, 0},
         {0x808080, 0xFF808080, 0x7F101010, 0xFF000000}},
    };
    for (const Case& c : cases) {
        PngPlan s;
        s.width = 4;
        s.height = 1;
        s.colorType = c.colorType;
        s.bitDepth = c.bitDepth;
        s.rows = {c.row};
        LVImageSourceRef img = pngSource(s);
        ASSERT_TRUE(img) << c.colorType << "/" << c.bitDepth;
        RowRecorder rec;
        ASSERT_TRUE(img->decode(&rec));
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(rec.at(x, 0), c.expect[x]) << c.colorType << "/" << c.bitDepth << " x " << x;
    }
}

// Adam7 spreads the pixels over seven passes. Each row must still come once, in order 0..7, with
// red y*30, green x*30 and blue 7 at every pixel.
TEST(PngSource, InterlacedRowsAreDeliveredOnceWithTheirOwnPixels) {
    PngPlan s;
    s.width = 8;
    s.height = 8;
    s.interlaced = true;
    for (int y = 0; y < 8; ++y) {
        std::vector<uint8_t> row;
        for (int x = 0; x < 8; ++x) {
            row.push_back(static_cast<uint8_t>(y * 30));
            row.push_back(static_cast<uint8_t>(x * 30));
            row.push_back(7);
        }
        s.rows.push_back(row);
    }
    LVImageSourceRef img = pngSource(s);
    ASSERT_TRUE(img);
    RowRecorder rec;
    ASSERT_TRUE(img->decode(&rec));
    EXPECT_EQ(rec.order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(rec.at(x, y), (static_cast<uint32_t>(y * 30) << 16) | (x * 30 << 8) | 7)
                << x << "," << y;
}

// Finds a chunk by type; the offset of its length field, or 0.
size_t findChunk(const std::vector<uint8_t>& png, const char* type) {
    // Starts after the 8-byte signature and steps by 12 + length, which covers the length, type
    // and CRC fields plus the data. 0 can mean not found because no chunk starts there.
    for (size_t i = 8; i + 8 <= png.size();
         i += 12 + ((png[i] << 24) | (png[i + 1] << 16) | (png[i + 2] << 8) | png[i + 3]))
        if (std::memcmp(&png[i + 4], type, 4) == 0) return i;
    return 0;
}

void fixCrc(std::vector<uint8_t>& png, size_t chunk) {
    uint32_t len =
        (png[chunk] << 24) | (png[chunk + 1] << 16) | (png[chunk + 2] << 8) | png[chunk + 3];
    // The CRC covers the type and data, len + 4 bytes from chunk + 4, and is stored big-endian
    // right after the data. An edited IHDR needs it, since libpng rejects a critical chunk with a
    // bad CRC.
    uLong crc = crc32(0, &png[chunk + 4], len + 4);
    for (int i = 0; i < 4; ++i)
        png[chunk + 8 + len + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

TEST(PngSource, WarningsDoNotStopTheDecodeButErrorsDo) {
    PngPlan s;
    s.width = 2;
    s.height = 2;
    s.rows = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
    std::vector<uint8_t> png = writePng(s);
    // A text chunk with a broken checksum: libpng warns and drops it.
    const char text[] = "tEXtkey\0value";
    // Length 9 covers "key\0value". The 13 bytes are the type and that data, followed by a wrong
    // CRC. The chunk is ancillary, so libpng only warns.
    std::vector<uint8_t> chunk = {0, 0, 0, 9};
    chunk.insert(chunk.end(), text, text + 13);
    chunk.insert(chunk.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    size_t idat = findChunk(png, "IDAT");
    ASSERT_NE(idat, 0u);
    std::vector<uint8_t> warned = png;
    warned.insert(warned.begin() + static_cast<long>(idat), chunk.begin(), chunk.end());
    LVImageSourceRef img = imageSourceFromStream(bytesStream(warned));
    ASSERT_TRUE(img);
    RowRecorder rec;
    EXPECT_TRUE(img->decode(&rec));
    // (1,1) holds the samples 10, 11 and 12.
    EXPECT_EQ(rec.at(1, 1), 0x0A0B0Cu);

    // Cut inside the image data: the decode reports failure after starting.
    std::vector<uint8_t> cut(png.begin(), png.begin() + static_cast<long>(idat + 12));
    // The cut keeps IDAT's length, type and first 4 data bytes. The header parses, so a source
    // exists, and the failure comes from decode, with one end and endFailed set.
    LVImageSourceRef part = imageSourceFromStream(bytesStream(cut));
    ASSERT_TRUE(part);  // the header is complete
    RowRecorder rec2;
    EXPECT_FALSE(part->decode(&rec2));
    EXPECT_EQ(rec2.ends, 1);
    EXPECT_TRUE(rec2.endFailed);
    // Without its end chunk every row is there: a success.
    size_t iend = findChunk(png, "IEND");
    std::vector<uint8_t> noEnd(png.begin(), png.begin() + static_cast<long>(iend));
    RowRecorder rec3;
    LVImageSourceRef ne = imageSourceFromStream(bytesStream(noEnd));
    ASSERT_TRUE(ne);
    EXPECT_TRUE(ne->decode(&rec3));
    EXPECT_FALSE(rec3.endFailed);
    EXPECT_EQ(rec3.rows.size(), 2u);
}

TEST(PngSource, RefusesHugeDeclaredSizes) {
    PngPlan s;
    s.width = 2;
    s.height = 2;
    s.rows = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
    struct Size {
        uint32_t w, h;
    } sizes[] = {{100000, 100000}, {9000, 9000}, {65535, 1}};
    for (const Size& sz : sizes) {
        std::vector<uint8_t> png = writePng(s);
        size_t ihdr = findChunk(png, "IHDR");
        for (int i = 0; i < 4; ++i) {
            // Width goes to IHDR data bytes 0..3 and height to 4..7, big-endian. The CRC is then
            // recomputed, so only the size check can refuse the file.
            png[ihdr + 8 + i] = static_cast<uint8_t>(sz.w >> (24 - 8 * i));
            png[ihdr + 12 + i] = static_cast<uint8_t>(sz.h >> (24 - 8 * i));
        }
        fixCrc(png, ihdr);
        LVImageSourceRef img = imageSourceFromStream(bytesStream(png));
        // A source is expected to be refused when the product exceeds kMaxImagePixels or the width
        // exceeds 65535; other sizes pass the probe.
        if (static_cast<int64_t>(sz.w) * sz.h > kMaxImagePixels || sz.w > 65535) {
            EXPECT_FALSE(img) << sz.w << "x" << sz.h;
        } else {
            // Accepted by the probe; the data is far too short, so the full
            // decode fails without holding the declared size.
            ASSERT_TRUE(img);
            RowRecorder rec;
            EXPECT_FALSE(img->decode(&rec));
        }
    }
}

// ---- GIF ----------------------------------------------------------------------------------

// Writes LZW codes LSB first, as GIF packs them.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint32_t acc = 0;
    int bits = 0;
    // Codes are ORed in above the pending bits and whole bytes leave from the bottom: put(4,3)
    // then put(1,3) leaves acc 0x0C with 6 bits and no byte yet.
    void put(int code, int size) {
        acc |= static_cast<uint32_t>(code) << bits;
        bits += size;
        while (bits >= 8) {
            bytes.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            bits -= 8;
        }
    }
    std::vector<uint8_t> finish() {
        // Flushes the partial last byte, padded with zero bits.
        if (bits > 0) bytes.push_back(static_cast<uint8_t>(acc));
        bits = 0;
        acc = 0;
        return bytes;
    }
};

// LZW data emitting every index as a literal code, tracking the table the
// decoder builds; with clearWhenFull a clear code is sent when the table is
// full, without it the table overflows.
std::vector<uint8_t> literalLzw(const std::vector<uint8_t>& indices, int m, bool clearWhenFull) {
    BitWriter w;
    // With m = 2, clear is 4, end is 5 and the first free entry is 6, at 3 bits.
    const int clear = 1 << m, end = clear + 1;
    int cs = m + 1, next = end + 1;
    bool first = true;
    w.put(clear, cs);
    for (uint8_t idx : indices) {
        // A full table gets a clear at the current size of 12 bits and the count starts over;
        // without clearWhenFull, codes keep coming past 4096 entries.
        if (!first && next == 4096 && clearWhenFull) {
            w.put(clear, cs);
            cs = m + 1;
            next = end + 1;
            first = true;
        }
        w.put(idx, cs);
        // The first code after a clear adds no entry and each later one adds one, so next follows
        // the decoder's table.
        if (first) {
            first = false;
            continue;
        }
        if (next < 4096) {
            // The size grows when the entry just added is 2^cs - 1. With cs 3, adding entry 7
            // makes next 8 and the following codes 4 bits wide; at 4096 nothing is added and the
            // size stays at 12.
            if (next == (1 << cs) - 1 && cs < 12) ++cs;
            ++next;
        }
    }
    w.put(end, cs);
    return w.finish();
}

// depth sets the table size field to depth - 1, so a table has 2^depth entries; putPalette writes
// the palettes exactly as given.
struct GifPlan {
    char version = '9';
    int screenW = 0, screenH = 0;
    int left = 0, top = 0, width = 0, height = 0;
    int background = 0;
    int depth = 2;  // bits of the colour tables
    std::vector<uint32_t> globalPalette, localPalette;
    bool interlaced = false;
    int minCodeSize = 2;
    std::vector<uint8_t> lzw;
    std::vector<uint8_t> extension;  // inserted before the image
};

void putPalette(std::vector<uint8_t>& out, const std::vector<uint32_t>& pal) {
    for (uint32_t c : pal) {
        out.push_back(static_cast<uint8_t>(c >> 16));
        out.push_back(static_cast<uint8_t>(c >> 8));
        out.push_back(static_cast<uint8_t>(c));
    }
}

std::vector<uint8_t> makeGif(const GifPlan& g) {
    std::vector<uint8_t> out = {'G', 'I', 'F', '8', static_cast<uint8_t>(g.version), 'a'};
    auto le16 = [&](int v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    le16(g.screenW);
    le16(g.screenH);
    // Screen flags: 0x80 when a global table follows, plus the size field. The background index
    // and a zero aspect byte come next.
    out.push_back(static_cast<uint8_t>((g.globalPalette.empty() ? 0 : 0x80) | (g.depth - 1)));
    out.push_back(static_cast<uint8_t>(g.background));
    out.push_back(0);
    putPalette(out, g.globalPalette);
    out.insert(out.end(), g.extension.begin(), g.extension.end());
    out.push_back(0x2C);
    le16(g.left);
    le16(g.top);
    le16(g.width);
    le16(g.height);
    // Image flags: 0x80 for a local table, 0x40 for interlacing, and the same size field as the
    // global table.
    out.push_back(static_cast<uint8_t>((g.localPalette.empty() ? 0 : 0x80) |
                                       (g.interlaced ? 0x40 : 0) | (g.depth - 1)));
    putPalette(out, g.localPalette);
    out.push_back(static_cast<uint8_t>(g.minCodeSize));
    // The LZW data goes out in sub-blocks of at most 255 bytes, each after its length byte. A zero
    // block and the 0x3B trailer end the file.
    for (size_t i = 0; i < g.lzw.size(); i += 255) {
        size_t n = std::min<size_t>(255, g.lzw.size() - i);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), g.lzw.begin() + static_cast<long>(i),
                   g.lzw.begin() + static_cast<long>(i + n));
    }
    out.push_back(0);
    out.push_back(0x3B);
    return out;
}

const std::vector<uint32_t> kPal4 = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};

TEST(GifSource, SpacerGifIsAValidImage) {
    // The classic 43-byte transparent 1x1 GIF89a, byte for byte.
    const std::vector<uint8_t> spacer = {
        0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
        0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
    LVImageSourceRef img = imageSourceFromStream(bytesStream(spacer));
    ASSERT_TRUE(img);
    EXPECT_NE(dynamic_cast<LVGifImageSource*>(img.get()), nullptr);
    EXPECT_EQ(img->width(), 1);
    RowRecorder rec;
    ASSERT_TRUE(img->decode(&rec));
    EXPECT_EQ(rec.at(0, 0), 0xFFFFFFFFu);  // the background index is transparent
}

TEST(GifSource, VersionsPalettesAndTransparency) {
    // The rows are 0,1,2,3 and 3,2,1,0. With the default background 0, index 0 turns transparent
    // in both 87a and 89a files.
    std::vector<uint8_t> indices = {0, 1, 2, 3, 3, 2, 1, 0};
    for (char version : {'7', '9'}) {
        GifPlan g;
        g.version = version;
        g.screenW = g.width = 4;
        g.screenH = g.height = 2;
        g.globalPalette = kPal4;
        g.lzw = literalLzw(indices, 2, true);
        LVImageSourceRef img = imageSourceFromStream(bytesStream(makeGif(g)));
        ASSERT_TRUE(img) << version;
        RowRecorder rec;
        ASSERT_TRUE(img->decode(&rec));
        EXPECT_EQ(rec.at(0, 0), 0xFFFFFFFFu);  // index 0 = background
        EXPECT_EQ(rec.at(1, 0), 0xFF0000u);
        EXPECT_EQ(rec.at(3, 0), 0x0000FFu);
        EXPECT_EQ(rec.at(1, 1), 0x00FF00u);
    }
    // A local palette replaces the global one; a picture inside a larger
    // screen leaves the rest transparent.
    GifPlan g;
    // The picture sits at (1,1) in a 6x3 screen, and the rows cover the whole screen. With
    // background 3, index 0 is opaque and takes the local colour 0x111111, and index 2 gives
    // 0x333333.
    g.screenW = 6;
    g.screenH = 3;
    g.left = 1;
    g.top = 1;
    g.width = 4;
    g.height = 2;
    g.background = 3;
    g.globalPalette = kPal4;
    g.localPalette = {0x111111, 0x222222, 0x333333, 0x444444};
    g.lzw = literalLzw(indices, 2, true);
    LVImageSourceRef img = imageSourceFromStream(bytesStream(makeGif(g)));
    ASSERT_TRUE(img);
    RowRecorder rec;
    ASSERT_TRUE(img->decode(&rec));
    EXPECT_EQ(rec.order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(rec.at(1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(rec.at(0, 1), 0xFFFFFFFFu);
    EXPECT_EQ(rec.at(1, 1), 0x111111u);
    EXPECT_EQ(rec.at(3, 1), 0x333333u);
    EXPECT_EQ(rec.at(4, 1), 0xFFFFFFFFu);  // index 3 = background
    EXPECT_EQ(rec.at(5, 1), 0xFFFFFFFFu);  // outside the picture
    // Indices beyond a 2-entry palette are transparent.
    g = GifPlan();
    g.screenW = g.width = 4;
    g.screenH = g.height = 1;
    // Depth 1 gives a 2-entry table, and background 9 matches no index. Index 1 stays opaque
    // white, while indices 2 and 3 fall outside the table.
    g.depth = 1;
    g.background = 9;
    g.globalPalette = {0x000000, 0xFFFFFF};
    g.lzw = literalLzw({0, 1, 2, 3}, 2, true);
    img = imageSourceFromStream(bytesStream(makeGif(g)));
    ASSERT_TRUE(img);
    RowRecorder rec2;
    ASSERT_TRUE(img->decode(&rec2));
    EXPECT_EQ(rec2.at(1, 0), 0xFFFFFFu);
    EXPECT_EQ(rec2.at(2, 0), 0xFFFFFFFFu);
    EXPECT_EQ(rec2.at(3, 0), 0xFFFFFFFFu);
    // No colour table at all: no image.
    g.globalPalette.clear();
    g.screenW = g.width = 16;
    g.lzw = literalLzw(std::vector<uint8_t>(16, 1), 2, true);
    img = imageSourceFromStream(bytesStream(makeGif(g)));
    ASSERT_TRUE(img);  // the header alone is fine
    RowRecorder rec3;
    // Without any table, the decode fails before it starts, so starts stays 0.
    EXPECT_FALSE(img->decode(&rec3));
    EXPECT_EQ(rec3.starts, 0);
}

TEST(GifSource, InterlacedRowOrder) {
    GifPlan g;
    g.screenW = g.width = 2;
    g.screenH = g.height = 10;
    g.globalPalette = kPal4;
    g.interlaced = true;
    std::vector<uint8_t> idx;
    // Stored row k starts with index 1 + k % 3, so each stored row shows where it landed.
    for (int k = 0; k < 10; ++k) idx.insert(idx.end(), {static_cast<uint8_t>(1 + k % 3), 1});
    g.lzw = literalLzw(idx, 2, true);
    LVImageSourceRef img = imageSourceFromStream(bytesStream(makeGif(g)));
    ASSERT_TRUE(img);
    RowRecorder rec;
    ASSERT_TRUE(img->decode(&rec));
    // Rows 0 and 8 come first (every 8th from 0), then 4, then 2 and 6 (every 4th from 2), then
    // the odd rows. The second stored row is row 8, with index 2.
    EXPECT_EQ(rec.order, (std::vector<int>{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}));
    EXPECT_EQ(rec.at(0, 8), kPal4[2]);  // the second stored row
}

TEST(GifSource, LzwEdgeCases) {
    // The codes assume minimum code size 2: clear 4, end 5, first free 6. In the second case, 1
    // and 2 add entry 6 = [1,2]; code 6 outputs 1,2 and adds 7, next becomes 8 and the end code is
    // 4 bits wide. In the first case, code 6 is the next free entry and decodes as the previous
    // [0] plus its own first index.
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> codes;  // (code, bits)
        int pixels;
        bool ok;
        std::vector<uint8_t> expect;
    } cases[] = {
        {"code equal to the next free one", {{4, 3}, {0, 3}, {6, 3}, {5, 3}}, 3, true, {0, 0, 0}},
        {"known code; the code size grows",
         {{4, 3}, {1, 3}, {2, 3}, {6, 3}, {5, 4}},
         4,
         true,
         {1, 2, 1, 2}},
        {"next free code right after a clear", {{4, 3}, {6, 3}, {5, 3}}, 3, false, {}},
        {"code above the next free one", {{4, 3}, {1, 3}, {7, 3}, {5, 3}}, 4, false, {}},
        {"ends early: the rest is background", {{4, 3}, {1, 3}, {5, 3}}, 4, true, {1, 3, 3, 3}},
        {"runs out without an end code", {{4, 3}, {1, 3}, {2, 3}}, 4, false, {}},
        {"more pixels than the picture", {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {5, 3}}, 2, false, {}},
        {"clear then end", {{4, 3}, {4, 3}, {5, 3}}, 1, true, {0}},
    };
    for (const Case& c : cases) {
        BitWriter w;
        for (auto [code, bits] : c.codes) w.put(code, bits);
        GifPlan g;
        g.screenW = g.width = c.pixels;
        g.screenH = g.height = 1;
        g.background = 3;
        g.globalPalette = kPal4;
        g.lzw = w.finish();
        LVImageSourceRef img = imageSourceFromStream(bytesStream(makeGif(g)));
        ASSERT_TRUE(img) << c.what;
        RowRecorder rec;
        EXPECT_EQ(img->decode(&rec), c.ok) << c.what;
        if (!c.ok) continue;
        for (size_t x = 0; x < c.expect.size(); ++x) {
            // Index 3 is the background here, so it is checked as fully transparent; the other
            // indices are checked as their palette colours.
            uint32_t want = c.expect[x] == 3 ? 0xFFFFFFFFu : kPal4[c.expect[x]];
            EXPECT_EQ(rec.at(static_cast<int>(x), 0), want) << c.what << " x " << x;
        }
    }
}

TEST(GifSource, FullTableNeedsAClearCode) {
    // 64x64 indices with minimum code size 2: the table fills after about
    // 4090 codes.
    std::vector<uint8_t> idx(64 * 64);
    // The indices run 1..3 and never hit the background 0, so every pixel is an opaque palette
    // colour. The literals add 4090 entries (6..4095) over 4091 codes.
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<uint8_t>(1 + (i * 7 + i / 64) % 3);
    for (bool clear : {true, false}) {
        GifPlan g;
        g.screenW = g.width = 64;
        g.screenH = g.height = 64;
        g.globalPalette = kPal4;
        g.lzw = literalLzw(idx, 2, clear);
        LVImageSourceRef img = imageSourceFromStream(bytesStream(makeGif(g)));
        ASSERT_TRUE(img);
        RowRecorder rec;
        // Without a clear the table overflows and the decode must fail. With one, the last pixel
        // and a pixel in row 40 must be right.
        EXPECT_EQ(img->decode(&rec), clear);
        if (clear) {
            EXPECT_EQ(rec.at(63, 63), kPal4[idx[64 * 64 - 1]]);
            EXPECT_EQ(rec.at(5, 40), kPal4[idx[40 * 64 + 5]]);
        }
    }
}

TEST(GifSource, FileSizeAndScreenLimits) {
    GifPlan g;
    g.screenW = g.width = 2;
    g.screenH = g.height = 1;
    g.globalPalette = kPal4;
    g.lzw = literalLzw({1, 2}, 2, true);
    // base is the size without an extension. The comment extension brings the file to exactly
    // 524288 and 524289 bytes, and only the first may be accepted.
    const size_t base = makeGif(g).size();
    for (size_t target : {size_t{524288}, size_t{524289}}) {
        // A comment extension pads the file to the exact size.
        size_t pad = target - base - 3;  // 0x21 0xFE ... 0x00
        std::vector<uint8_t> ext = {0x21, 0xFE};
        while (pad > 0) {
            size_t n = std::min<size_t>(255, pad - 1);
            // A 1-byte remainder could only be a zero length byte, which would end the extension
            // early. For example, pad 257 gives a 254-byte block and then a 1-byte one.
            if (pad - 1 - n == 1) --n;  // never leave a single byte
            ext.push_back(static_cast<uint8_t>(n));
            ext.insert(ext.end(), n, 'x');
            pad -= n + 1;
        }
        ext.push_back(0);
        g.extension = ext;
        std::vector<uint8_t> gif = makeGif(g);
        ASSERT_EQ(gif.size(), target);
        LVImageSourceRef img = imageSourceFromStream(bytesStream(gif));
        EXPECT_EQ(static_cast<bool>(img), target == 524288) << target;
        if (img) {
            RowRecorder rec;
            EXPECT_TRUE(img->decode(&rec));
            EXPECT_EQ(rec.at(1, 0), kPal4[2]);
        }
    }
    g.extension.clear();
    // Screen widths of 4096 and 0 are refused at the probe.
    for (int side : {4096, 0}) {
        GifPlan big = g;
        big.screenW = side;
        EXPECT_FALSE(imageSourceFromStream(bytesStream(makeGif(big)))) << side;
    }
    GifPlan outside = g;
    outside.left = 1;  // 1 + 2 > screen width 2
    LVImageSourceRef img = imageSourceFromStream(bytesStream(makeGif(outside)));
    // The probe accepts a picture lying outside its screen; only the decode fails.
    ASSERT_TRUE(img);
    RowRecorder rec;
    EXPECT_FALSE(img->decode(&rec));
}

// ---- other sources ------------------------------------------------------------------------

TEST(ImageSource, TextGivesAFramedPlaceholder) {
    // Text that is no picture gives a 50x50 placeholder: a black one-pixel frame with white
    // inside.
    LVImageSourceRef img =
        imageSourceFromStream(bytesStream(std::string("Just some words, not a picture.")));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width(), 50);
    EXPECT_EQ(img->height(), 50);
    RowRecorder rec;
    ASSERT_TRUE(img->decode(&rec));
    EXPECT_EQ(rec.rows[0], std::vector<uint32_t>(50, 0));
    EXPECT_EQ(rec.rows[49], std::vector<uint32_t>(50, 0));
    EXPECT_EQ(rec.at(0, 10), 0u);
    EXPECT_EQ(rec.at(49, 10), 0u);
    EXPECT_EQ(rec.at(1, 10), 0xFFFFFFu);
    // A null stream gives no source at all.
    EXPECT_FALSE(imageSourceFromStream(StreamHandle()));
    // An empty stream is data without a picture, not a failing read.
    LVImageSourceRef empty = imageSourceFromStream(bytesStream(std::string()));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->width(), 50);
}

// A sw x sh source whose pixel is (row << 12) | column.
LVImageSourceRef indexSource(int sw, int sh) {
    // The low 12 bits hold the column and the rest the row, so a decoded pixel names its source
    // position; row 8, column 3 is 0x8003.
    auto* buf = new LVColorDrawBuf(sw, sh, 32);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) buf->setPixel(x, y, static_cast<uint32_t>((y << 12) | x));
    return drawBufImageSource(buf, true);
}

TEST(StretchSource, HorizontalMappings) {
    // Mode 2 scales: target 125 of 250 reads 125*100/250 = 50, and 249 reads 99. Mode 1 with split
    // 4 keeps columns 0..3, repeats column 4 over 4..9 and shifts the rest by 5. Mode 3 repeats
    // the source from column (t - split) mod 3, so split 4 acts as 1. Mode 0 gives -1 past the
    // source.
    struct Case {
        int mode, sw, tw, split;
        std::vector<std::pair<int, int>> map;  // (target column, source column)
    } cases[] = {
        {2, 100, 250, 0, {{0, 0}, {249, 99}, {125, 50}}},
        {1, 10, 15, 4, {{0, 0}, {3, 3}, {4, 4}, {9, 4}, {10, 5}, {14, 9}}},
        {3, 3, 8, 0, {{0, 0}, {3, 0}, {5, 2}, {7, 1}}},
        {3, 3, 8, 1, {{0, 2}, {1, 0}}},
        {3, 3, 8, 4, {{0, 2}, {1, 0}}},  // a split beyond the size is taken modulo
        {0, 3, 5, 0, {{2, 2}, {3, -1}}},
    };
    for (const Case& c : cases) {
        LVStretchImgSource s(indexSource(c.sw, 1), c.tw, 1, c.mode, 0, c.split, 0);
        for (auto [t, src] : c.map)
            EXPECT_EQ(s.sourceColumn(t), src) << "mode " << c.mode << " column " << t;
    }
}

TEST(StretchSource, VerticalDeliveries) {
    struct Case {
        int mode, sh, th, split;
        std::vector<int> targetsOfRow0;
        size_t rows;  // target rows delivered
    } cases[] = {
        {3, 3, 8, 0, {0, 3, 6}, 8}, {2, 2, 5, 0, {0, 1}, 5}, {1, 4, 8, 1, {0}, 8},
        {1, 6, 3, 2, {}, 3},  // target shorter than the source: rows 0..2 only
        {0, 4, 2, 0, {0}, 2},
    };
    for (const Case& c : cases) {
        LVImageSourceRef s =
            stretchedImageSource(indexSource(2, c.sh), 2, c.th, 0, c.mode, 0, c.split);
        RowRecorder rec;
        ASSERT_TRUE(s->decode(&rec));
        std::vector<int> got;
        for (size_t i = 0; i < rec.order.size(); ++i) {
            EXPECT_GE(rec.order[i], 0) << "mode " << c.mode;
            EXPECT_LT(rec.order[i], c.th) << "mode " << c.mode;
        }
        // Collects the target rows that show source row 0, whose pixels have nothing from bit 12
        // up.
        for (auto& [y, row] : rec.rows)
            if ((row[0] >> 12) == 0) got.push_back(y);
        EXPECT_EQ(got, c.targetsOfRow0) << "mode " << c.mode;
        EXPECT_EQ(rec.rows.size(), c.rows) << "mode " << c.mode;
    }
    // Drawn through a buffer, a split stretch to a shorter target stays inside.
    LVColorDrawBuf buf(4, 3, 32);
    // Nine source rows go into three target rows, and the last target row must show source row 8.
    buf.drawImage(stretchedImageSource(indexSource(4, 9), 4, 3, 1, 1, 1, 1), 0, 0, 4, 3);
    EXPECT_EQ(buf.pixelAt(0, 2) >> 12, 8u);
    EXPECT_FALSE(stretchedImageSource(LVImageSourceRef(), 4, 4, 0, 0, 0, 0));
    // Tiles a 2x2 source with offset 1,1. Target (0,0) shows source (1,1), and so does (4,4),
    // since 4 + 1 = 5 is odd.
    LVImageSourceRef tiled = tiledImageSource(indexSource(2, 2), 5, 5, 1, 1);
    RowRecorder rec;
    ASSERT_TRUE(tiled->decode(&rec));
    EXPECT_EQ(rec.at(0, 0), (1u << 12) | 1);
    EXPECT_EQ(rec.at(4, 4), (1u << 12) | 1);
}

// Every fixture with bytes flipped and cut: decoding must neither crash nor
// claim more than the caps (run under the sanitizers in CI).
TEST(ImageSource, DamagedFilesNeverCrash) {
    // Three JPEG fixtures, an interlaced PNG and an interlaced GIF are each damaged 150 times.
    std::vector<std::vector<uint8_t>> files = {fixture("baseline.jpg"), fixture("progressive.jpg"),
                                               fixture("gray.jpg")};
    PngPlan s;
    s.width = 8;
    s.height = 8;
    s.interlaced = true;
    for (int y = 0; y < 8; ++y)
        s.rows.push_back(std::vector<uint8_t>(24, static_cast<uint8_t>(y * 9)));
    files.push_back(writePng(s));
    GifPlan g;
    g.screenW = g.width = 16;
    g.screenH = g.height = 16;
    g.globalPalette = kPal4;
    g.interlaced = true;
    g.lzw = literalLzw(std::vector<uint8_t>(256, 2), 2, true);
    files.push_back(makeGif(g));
    uint32_t seed = 12345;
    // A fixed seed makes every run damage the same bytes. The low bits of this generator cycle
    // quickly, so they are shifted out.
    auto rnd = [&] {
        seed = seed * 1103515245 + 12345;
        return seed >> 8;
    };
    int decoded = 0;
    for (const auto& f : files) {
        for (int round = 0; round < 150; ++round) {
            std::vector<uint8_t> d = f;
            int flips = 1 + static_cast<int>(rnd() % 6);
            // XOR with 1..255 always changes the flipped byte.
            for (int i = 0; i < flips; ++i)
                d[rnd() % d.size()] ^= static_cast<uint8_t>(1 + rnd() % 255);
            // Every fifth round also cuts the file to a random shorter length, possibly zero.
            if (round % 5 == 0) d.resize(rnd() % d.size());
            LVImageSourceRef img = imageSourceFromStream(bytesStream(d));
            if (!img) continue;
            // Any accepted source must stay within the pixel cap. Drawing at -3,-3 with 25x25 into
            // a 20x20 buffer clips on all four sides.
            EXPECT_LE(static_cast<int64_t>(img->width()) * img->height(), kMaxImagePixels);
            LVColorDrawBuf buf(20, 20, 32);
            buf.drawImage(img, -3, -3, 25, 25);
            ++decoded;
        }
    }
    // Checks that some damaged files are still accepted, so the drawing path actually runs.
    EXPECT_GT(decoded, 0);
}

}  // namespace
