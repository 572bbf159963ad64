// Pictures decoded at their drawn size and the document's cache of them: the
// scaled decode shows exactly what drawing the full decode shows, an
// interlaced PNG is never assembled at its own size, and an element's
// picture is decoded once per size within a byte budget.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "dom/writer.h"
#include "formats/xmlparser.h"
#include "graphics/drawbuf.h"
#include "graphics/imagedecoders.h"
#include "graphics/picture_cache.h"
#include "graphics_test_support.h"
#include "tests/support/base64.h"

using namespace gtest_support;

namespace {

// The full decode scaled as drawImage maps it, transparency kept.
std::vector<uint32_t> fullDecodeScaled(const LVImageSourceRef& img, int w, int h) {
    // Records every row of one full decode, then copies each source row into the band of target
    // rows [y*h/H, (y+1)*h/H), where H is the picture height. Shrinking 23 rows to 7: row 3 gives
    // 21/23=0 and 28/23=1, so it fills target row 0. Rows 0 to 2 give an empty band. Enlarging 23
    // to 50: row 0 fills rows 0 and 1. Consecutive bands meet, and the last ends at h, so every
    // target row is written.
    RowRecorder rec;
    EXPECT_TRUE(img->decode(&rec));
    std::vector<uint32_t> out(static_cast<size_t>(w) * h, 0xFFFFFFFFu);
    // cols[x] is the source column shown at target column x.
    std::vector<int> cols = nearestColumns(img->width(), w);
    for (int y = 0; y < img->height(); ++y) {
        int64_t r0 = int64_t(y) * h / img->height(), r1 = int64_t(y + 1) * h / img->height();
        for (int64_t r = r0; r < r1 && r < h; ++r)
            for (int x = 0; x < w; ++x) out[r * w + x] = rec.at(cols[x], y);
    }
    return out;
}

// A w-pixel row of scattered samples of a depth (palette indices below
// paletteSize), packed as libpng takes them.
std::vector<uint8_t> packRow(int depth, int w, int y, int channels, int paletteSize = 0) {
    // acc gathers sub-byte samples until a whole byte is ready. bits counts how many bits acc
    // holds.
    std::vector<uint8_t> row;
    uint32_t acc = 0;
    int bits = 0;
    for (int x = 0; x < w; ++x)
        for (int c = 0; c < channels; ++c) {
            // The product wraps in 32 bits, which scatters values by x, y and channel, so
            // neighbouring pixels differ.
            uint32_t v = static_cast<uint32_t>((x * 7919 + y * 104729 + c * 3571) * 2654435761u);
            // Palette indices use v % paletteSize so they stay within the palette. Other depths
            // keep the top bits: 16 bits for depth 16, and v >> 28 (0..15) for depth 4.
            uint32_t s = paletteSize ? v % paletteSize : depth == 16 ? v >> 16 : v >> (32 - depth);
            if (depth == 16) {
                row.push_back(static_cast<uint8_t>(s >> 8));
                row.push_back(static_cast<uint8_t>(s));
            } else if (depth == 8) {
                row.push_back(static_cast<uint8_t>(s));
            } else {
                // Sub-byte samples are packed first-in at the high bits. At depth 2, the first of
                // four samples lands in bits 7-6.
                acc = (acc << depth) | (s & ((1u << depth) - 1));
                bits += depth;
                if (bits == 8) row.push_back(static_cast<uint8_t>(acc)), acc = 0, bits = 0;
            }
        }
    // A row that ends mid-byte is left-aligned and zero-padded. At depth 1 with w=37, that is four
    // full bytes and then 5 bits shifted up by 3.
    if (bits > 0) row.push_back(static_cast<uint8_t>(acc << (8 - bits)));
    return row;
}

// 15 kinds, 3 source sizes and 2 interlace modes make 90 files, each compared at 5 drawn sizes.
// decodeScaled must match the scaled full decode exactly.
TEST(DecodeScaled, PngShowsWhatTheFullDecodeDrawsForEveryKindOfFile) {
    struct Kind {
        int colorType, depth, channels;
        bool trans;
    } kinds[] = {
        {PNG_COLOR_TYPE_GRAY, 1, 1, false},        {PNG_COLOR_TYPE_GRAY, 2, 1, true},
        {PNG_COLOR_TYPE_GRAY, 4, 1, false},        {PNG_COLOR_TYPE_GRAY, 8, 1, true},
        {PNG_COLOR_TYPE_GRAY, 16, 1, true},        {PNG_COLOR_TYPE_RGB, 8, 3, true},
        {PNG_COLOR_TYPE_RGB, 16, 3, false},        {PNG_COLOR_TYPE_PALETTE, 1, 1, true},
        {PNG_COLOR_TYPE_PALETTE, 2, 1, false},     {PNG_COLOR_TYPE_PALETTE, 4, 1, true},
        {PNG_COLOR_TYPE_PALETTE, 8, 1, true},      {PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2, false},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 16, 2, false}, {PNG_COLOR_TYPE_RGB_ALPHA, 8, 4, false},
        {PNG_COLOR_TYPE_RGB_ALPHA, 16, 4, false},
    };
    // Pictures of 3 x 2 and 1 x 1 leave interlacing passes empty.
    const int sources[][2] = {{37, 23}, {3, 2}, {1, 1}};
    // Smaller, equal and larger sizes, a single pixel, and 5 x 40, which shrinks one axis while
    // stretching the other.
    const int sizes[][2] = {{11, 7}, {37, 23}, {80, 50}, {1, 1}, {5, 40}};
    for (const Kind& k : kinds)
        for (const auto& source : sources)
            for (bool interlaced : {false, true}) {
                PngPlan plan;
                plan.width = source[0];
                plan.height = source[1];
                plan.colorType = k.colorType;
                plan.bitDepth = k.depth;
                plan.interlaced = interlaced;
                int paletteSize = 0;
                if (k.colorType == PNG_COLOR_TYPE_PALETTE) {
                    plan.palette = {{255, 0, 0}, {0, 200, 0}, {10, 20, 30}, {1, 2, 3}, {9, 9, 250}};
                    // Depth 1 keeps 2 entries, depth 2 keeps 4, and depths 4 and 8 keep all 5. The
                    // index packing draws indices from that palette size.
                    plan.palette.resize(std::min(5, 1 << k.depth));
                    paletteSize = static_cast<int>(plan.palette.size());
                    // Entry 0 becomes fully transparent and entry 1 half transparent. Later
                    // entries stay opaque.
                    if (k.trans) plan.trans = {0, 128};
                } else if (k.trans) {
                    // The colour of pixel (0, 0) becomes transparent.
                    std::vector<uint8_t> first = packRow(k.depth, 1, 0, k.channels);
                    // Reads channel c of pixel (0, 0) from its packed one-pixel row. Below depth
                    // 8, that is the top depth bits of the first byte.
                    auto sample = [&](int c) -> uint16_t {
                        if (k.depth == 16) return uint16_t(first[2 * c] << 8 | first[2 * c + 1]);
                        return uint16_t(k.depth == 8 ? first[c] : first[0] >> (8 - k.depth));
                    };
                    // Fields are index, red, green, blue, gray. Grey files have one channel, so
                    // every colour field takes channel 0.
                    plan.transColor = png_color_16{0, sample(0), sample(k.channels > 1 ? 1 : 0),
                                                   sample(k.channels > 1 ? 2 : 0), sample(0)};
                }
                for (int y = 0; y < plan.height; ++y)
                    plan.rows.push_back(packRow(k.depth, plan.width, y, k.channels, paletteSize));
                std::vector<uint8_t> png = writePng(plan);
                ASSERT_FALSE(png.empty());
                // This one source is decoded twice for every drawn size, by decodeScaled and by
                // the full decode. It must therefore decode again each time.
                LVImageSourceRef img = imageSourceFromStream(bytesStream(png));
                ASSERT_TRUE(img);
                for (const auto& sz : sizes) {
                    SCOPED_TRACE(testing::Message()
                                 << "type " << k.colorType << " depth " << k.depth
                                 << (interlaced ? " interlaced " : " ") << sz[0] << "x" << sz[1]);
                    LVDecodedPicture pic(sz[0], sz[1]);
                    ASSERT_TRUE(img->decodeScaled(pic));
                    // Exact equality, so transparent and partly transparent pixels must carry the
                    // same values both ways.
                    EXPECT_EQ(pic.pixels, fullDecodeScaled(img, sz[0], sz[1]));
                }
            }
}

// An interlaced 1-bit checkerboard of 256-pixel squares.
std::vector<uint8_t> bigInterlacedPng(int side) {
    // A bit is set (white) where the square column plus the square row, (x>>8)+(y>>8), is odd.
    PngPlan plan;
    plan.width = plan.height = side;
    plan.colorType = PNG_COLOR_TYPE_GRAY;
    plan.bitDepth = 1;
    plan.interlaced = true;
    for (int y = 0; y < side; ++y) {
        // Rows round up to whole bytes. At 4352 pixels wide, a row is 544 bytes.
        std::vector<uint8_t> row((side + 7) / 8);
        for (int x = 0; x < side; ++x)
            if (((x >> 8) + (y >> 8)) & 1) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        plan.rows.push_back(row);
    }
    return writePng(plan);
}

TEST(DecodeScaled, InterlacedPictureIsAssembledAtTheDrawnSizeOnly) {
    // 4352 x 4352 x 4 bytes is beyond what a whole picture may take.
    const int side = 4352;
    // 4352 * 4352 * 4 is 75,759,616 bytes. The check keeps the test's premise true if the limit
    // changes.
    ASSERT_GT(int64_t(side) * side * 4, kMaxDecodedBytes);
    std::vector<uint8_t> png = bigInterlacedPng(side);
    ASSERT_FALSE(png.empty());
    LVImageSourceRef img = imageSourceFromStream(bytesStream(png));
    ASSERT_TRUE(img);
    RowRecorder whole;
    // The recorder receives no row at all, not even a partial picture.
    EXPECT_FALSE(img->decode(&whole));  // refused before holding 76 MB
    EXPECT_TRUE(whole.rows.empty());

    // Drawn at 68 x 68: every drawn pixel is the one at (64 x, 64 y).
    img = imageSourceFromStream(bytesStream(png));
    ASSERT_TRUE(img);
    // The buffer is larger than the drawn area and filled with a marker colour, so any pixel
    // written outside the 68 x 68 rectangle at (6, 6) would show.
    LVColorDrawBuf buf(80, 80, 32);
    buf.clearTo(0x123456);
    buf.drawImage(img, 6, 6, 68, 68);
    int wrong = 0;
    for (int y = 0; y < 68; ++y)
        for (int x = 0; x < 68; ++x) {
            // 4352 / 68 is exactly 64, so the square index is (64x)>>8 = x>>2. At x=5 and y=0 the
            // index sum is 1, which is odd, so the pixel is white.
            uint32_t want = (((x * 64) >> 8) + ((y * 64) >> 8)) & 1 ? 0xFFFFFF : 0;
            wrong += buf.pixelAt(x + 6, y + 6) != want;
        }
    EXPECT_EQ(wrong, 0);
    // (5, 5) and (74, 74) lie just outside the rectangle (6 + 68 = 74), so they must keep the
    // marker.
    EXPECT_EQ(buf.pixelAt(5, 5), 0x123456u);
    EXPECT_EQ(buf.pixelAt(74, 74), 0x123456u);
}

TEST(DecodeScaled, JpegReducedByTheLibraryStaysCloseToTheFullDecode) {
    const int w = 640, h = 480;
    std::vector<uint8_t> samples;
    // Red rises with x, green with y and blue along the diagonal. A smooth gradient keeps a
    // reduced decode close to the full one.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            samples.insert(samples.end(), {uint8_t(x * 255 / w), uint8_t(y * 255 / h),
                                           uint8_t((x + y) * 255 / (w + h))});
    LVImageSourceRef img =
        imageSourceFromStream(bytesStream(writeJpeg(w, h, JCS_RGB, 3, samples, 90)));
    ASSERT_TRUE(img);
    // 80 x 60 takes an eighth, 300 x 200 a half, 500 x 400 the file's size.
    for (auto [tw, th] : {std::pair{80, 60}, std::pair{300, 200}, std::pair{500, 400}}) {
        SCOPED_TRACE(testing::Message() << tw << "x" << th);
        LVDecodedPicture pic(tw, th);
        ASSERT_TRUE(img->decodeScaled(pic));
        std::vector<uint32_t> full = fullDecodeScaled(img, tw, th);
        // Largest per-pixel channelDiff between the scaled decode and the scaled full decode.
        int worst = 0;
        for (size_t i = 0; i < full.size(); ++i)
            worst = std::max(worst, channelDiff(pic.pixels[i], full[i]));
        EXPECT_LE(worst, 6);
        // At 500 x 400 no reduction is taken, so the two paths must agree exactly.
        if (tw == 500) {
            EXPECT_EQ(pic.pixels, full);
        }
    }
}

// Pixels are filled to w*h, so the picture holds its full pixel storage when the cache measures
// it.
std::shared_ptr<LVDecodedPicture> picture(int w, int h) {
    auto p = std::make_shared<LVDecodedPicture>(w, h);
    p->pixels.assign(static_cast<size_t>(w) * h, 0);
    return p;
}

TEST(PictureCache, KeepsByReferenceAndSizeWithinItsBudget) {
    // Each 32 x 32 picture costs 4 KB and a little; four fit in 17 KB.
    LVPictureCache cache(17 * 1024);
    LVString16 a("#a"), b("#b"), c("#c"), d("#d"), e("#e");
    EXPECT_FALSE(cache.find(a, 32, 32));
    EXPECT_TRUE(cache.insert(a, picture(32, 32)));
    EXPECT_TRUE(cache.insert(b, picture(32, 32)));
    EXPECT_TRUE(cache.insert(c, picture(32, 32)));
    EXPECT_TRUE(cache.insert(d, picture(32, 32)));
    EXPECT_EQ(cache.count(), 4);
    EXPECT_FALSE(cache.find(a, 32, 31));  // another size is another picture
    EXPECT_TRUE(cache.find(a, 32, 32));   // a becomes the most recently used
    // A fifth 4 KB picture exceeds 17 KB, so inserting e must push one entry out.
    EXPECT_TRUE(cache.insert(e, picture(32, 32)));
    EXPECT_FALSE(cache.find(b, 32, 32));  // the least recently used went
    for (const LVString16& kept : {a, c, d, e}) EXPECT_TRUE(cache.find(kept, 32, 32));
    EXPECT_LE(cache.bytes(), cache.budget());

    // Replacing a picture of the same size keeps one entry.
    EXPECT_TRUE(cache.insert(a, picture(32, 32)));
    // Same reference and same size replace the old entry rather than adding one.
    EXPECT_EQ(cache.count(), 4);
    // A picture larger than the whole budget is not kept and drops nothing.
    EXPECT_FALSE(cache.insert(b, picture(80, 80)));
    EXPECT_EQ(cache.count(), 4);
    // Three pictures of more than 4 KB each exceed 9 KB, so lowering the budget evicts down to
    // two.
    cache.setBudget(9 * 1024);
    EXPECT_EQ(cache.count(), 2);
    EXPECT_LE(cache.bytes(), 9 * 1024);
    cache.clear();
    EXPECT_EQ(cache.count(), 0);
    EXPECT_EQ(cache.bytes(), 0);
}

// A FictionBook whose body shows the binary `pic` at every image element.
Ref<ldomDocument> bookWithPicture(const std::vector<uint8_t>& png, int images) {
    // The PNG bytes travel inside the book as base64 text, as FictionBook binaries do.
    std::string text = testsupport::base64(png);
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook "
        "xmlns:l=\"http://www.w3.org/1999/xlink\"><body>";
    // Each image element points at the same binary, so they share one picture.
    for (int i = 0; i < images; ++i) xml += "<image l:href=\"#pic\"/>";
    xml +=
        "</body><binary id=\"pic\" content-type=\"image/png\">" + text + "</binary></FictionBook>";
    Ref<ldomDocument> doc = ldomDocument::create();
    ldomDocumentWriter writer(doc.get());
    LVXMLParser parser(bytesStream(xml), &writer, false, true);
    EXPECT_TRUE(parser.CheckFormat());
    EXPECT_TRUE(parser.Parse());
    return doc;
}

TEST(ElementPictures, DecodedOncePerSizeAndDrawnAsTheFullDecodeIs) {
    PngPlan plan;
    plan.width = 50;
    plan.height = 40;
    plan.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    plan.interlaced = true;
    // The left half is opaque and the right half has alpha 99. Blending over the grey background
    // is therefore part of what must match.
    for (int y = 0; y < 40; ++y) {
        std::vector<uint8_t> row;
        for (int x = 0; x < 50; ++x)
            row.insert(row.end(), {uint8_t(x * 5), uint8_t(y * 6), 90, uint8_t(x < 25 ? 255 : 99)});
        plan.rows.push_back(row);
    }
    std::vector<uint8_t> png = writePng(plan);
    Ref<ldomDocument> doc = bookWithPicture(png, 3);
    std::vector<ldomNode*> images;
    // Collects the elements that carry an image reference, in document order.
    doc->getRootNode()->visitElements([&](ldomNode* n) {
        if (!n->getImageReference().empty()) images.push_back(n);
    });
    ASSERT_EQ(images.size(), 3u);
    LVImageSourceRef plain = imageSourceFromStream(bytesStream(png));
    ASSERT_TRUE(plain);

    // What drawing the full decode row by row gives, on colour and dithered
    // gray buffers, at a smaller, a larger and the picture's own size.
    for (int bpp : {32, 2}) {
        for (auto [w, h] : {std::pair{30, 17}, std::pair{90, 75}, std::pair{50, 40}}) {
            SCOPED_TRACE(testing::Message() << bpp << " bpp " << w << "x" << h);
            auto make = [&]() -> std::unique_ptr<LVDrawBuf> {
                if (bpp == 32) return std::make_unique<LVColorDrawBuf>(120, 100, 32);
                return std::make_unique<LVGrayDrawBuf>(120, 100, 2);
            };
            lvRect clip(10, 5, 100, 60);  // cuts the larger size
            std::unique_ptr<LVDrawBuf> want = make();
            want->clearTo(0x808080);
            want->setClipRect(&clip);
            // The expected result draws the full decode, row by row, through the scaling callback
            // into the same clip.
            LVImageScaledDrawCallback rows(want.get(), plain, 7, 3, w, h, true);
            ASSERT_TRUE(plain->decode(&rows));
            // Pass 0 draws element 0, and pass 1 draws element 1 through the same reference.
            for (int pass = 0; pass < 2; ++pass) {  // decoded, then kept
                std::unique_ptr<LVDrawBuf> got = make();
                got->clearTo(0x808080);
                got->setClipRect(&clip);
                // The element's image source is expected to come from the document's picture
                // cache, keyed by reference and drawn size.
                got->drawImage(getElementImageSource(images[pass]), 7, 3, w, h, true);
                int differ = 0;
                for (int y = 0; y < 100; ++y)
                    for (int x = 0; x < 120; ++x)
                        differ += want->pixelAt(x, y) != got->pixelAt(x, y);
                EXPECT_EQ(differ, 0) << "draw " << pass;
            }
        }
    }
    // Three sizes, each decoded once whatever the element and the buffer.
    LVPictureCache& cache = documentPictureCache(*doc);
    // 2 buffers x 3 sizes x 2 passes make 12 draws. 3 sizes give 3 misses and the other 9 draws
    // are hits, so the buffer depth takes no part in the key.
    EXPECT_EQ(cache.count(), 3);
    EXPECT_EQ(cache.misses(), 3);
    EXPECT_EQ(cache.hits(), 9);
    LVColorDrawBuf again(120, 100, 32);
    // images[2] was never drawn before, yet its 30 x 17 picture is already cached under the shared
    // reference.
    again.drawImage(getElementImageSource(images[2]), 0, 0, 30, 17);
    EXPECT_EQ(cache.misses(), 3);
}

TEST(ElementPictures, ABrokenPictureIsReadOncePerSize) {
    PngPlan plan;
    plan.width = 8;
    plan.height = 8;
    // Each row is 24 bytes of one repeated value.
    for (int y = 0; y < 8; ++y) plan.rows.push_back(std::vector<uint8_t>(24, uint8_t(y * 30)));
    std::vector<uint8_t> png = writePng(plan);
    // The file must be longer than 60 bytes so that cutting 30 still leaves a header to read.
    ASSERT_GT(png.size(), 60u);
    png.erase(png.end() - 30, png.end());  // the image data cut short
    Ref<ldomDocument> doc = bookWithPicture(png, 1);
    ldomNode* image = nullptr;
    doc->getRootNode()->visitElements([&](ldomNode* n) {
        if (!n->getImageReference().empty()) image = n;
    });
    ASSERT_NE(image, nullptr);
    LVColorDrawBuf buf(20, 20, 32);
    for (int i = 0; i < 3; ++i) buf.drawImage(getElementImageSource(image), 0, 0, 8, 8);
    LVPictureCache& cache = documentPictureCache(*doc);
    // The failed decode is remembered as well: three draws make one miss and two hits.
    EXPECT_EQ(cache.misses(), 1);
    EXPECT_EQ(cache.hits(), 2);
}

}  // namespace
