// Draw buffers: depths, fills, blending, glyphs, scaling, dithering, copying
// between depths, rotation and the guard byte.
#include <gtest/gtest.h>

#include <memory>

#include "graphics/drawbuf.h"
#include "graphics/imagedecoders.h"
#include "graphics_test_support.h"

namespace {

TEST(DrawBufConversions, GrayLevelsAnd565) {
    struct Case {
        uint32_t color;
        int bpp;
        uint8_t gray;
    } cases[] = {
        {0x808080, 1, 255},  {0x7F7F7F, 1, 0},    {0x808080, 2, 170},  {0xFFFFFF, 2, 255},
        {0x404040, 2, 85},   {0x808080, 3, 0x80}, {0x9F9F9F, 3, 0x80}, {0x9F9F9F, 4, 0x90},
        {0x123456, 8, 0x34}, {0xFF0000, 8, 63},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rgbToGray(c.color, c.bpp), c.gray) << std::hex << c.color << " " << c.bpp;
    EXPECT_EQ(rgb888to565(0xFF8040), (31 << 11) | (32 << 5) | 8);
    EXPECT_EQ(rgb565to888(rgb888to565(0xFF8040)), 0xF88040u);
    struct Level {
        uint32_t level;
        int bpp;
        uint32_t color;
    } levels[] = {{1, 1, 0xFFFFFF},    {0, 1, 0},           {2, 2, 0xAAAAAA},
                  {3, 2, 0xFFFFFF},    {0xA0, 3, 0xB6B6B6}, {0xE0, 3, 0xFFFFFF},
                  {0xA0, 4, 0xAAAAAA}, {0x37, 8, 0x373737}};
    for (const Level& l : levels)
        EXPECT_EQ(grayLevelToColor(l.level, l.bpp), l.color) << l.level << " " << l.bpp;
}

TEST(GrayDrawBuf, TwoBitFillAndInvert) {
    LVGrayDrawBuf buf(8, 2, 2);
    EXPECT_EQ(buf.rowBytes(), 2);
    buf.fillRect(0, 0, 8, 1, 0x808080);
    EXPECT_EQ(buf.rowPointer(0)[0], 0xAA);
    EXPECT_EQ(buf.rowPointer(0)[1], 0xAA);
    buf.invertRect(0, 0, 8, 2);
    // Level 2 stays; the black row becomes white.
    EXPECT_EQ(buf.rowPointer(0)[0], 0xAA);
    EXPECT_EQ(buf.rowPointer(1)[0], 0xFF);
    EXPECT_EQ(buf.rowPointer(1)[1], 0xFF);
    // A partial span touches only its own pixels (x 1..5).
    buf.fillRect(1, 1, 6, 2, 0);
    EXPECT_EQ(buf.rowPointer(1)[0], 0xC0);
    EXPECT_EQ(buf.rowPointer(1)[1], 0x0F);
    EXPECT_EQ(buf.pixelAt(0, 1), 3u);
    EXPECT_EQ(buf.pixelAt(5, 1), 0u);
    EXPECT_EQ(buf.pixelAt(6, 1), 3u);
}

TEST(GrayDrawBuf, PackedOneBitAndByteDepths) {
    LVGrayDrawBuf one(10, 1, 1);
    EXPECT_EQ(one.rowBytes(), 2);
    one.fillRect(0, 0, 10, 1, 0xFFFFFF);
    one.fillRect(1, 0, 2, 1, 0);
    EXPECT_EQ(one.rowPointer(0)[0], 0xBF);  // leftmost pixel in the top bit
    EXPECT_EQ(one.rowPointer(0)[1], 0xC0);
    one.invertRect(0, 0, 2, 1);
    EXPECT_EQ(one.pixelAt(0, 0), 0u);
    EXPECT_EQ(one.pixelAt(1, 0), 1u);
    for (int bpp : {3, 4, 8}) {
        LVGrayDrawBuf b(3, 1, bpp);
        EXPECT_EQ(b.rowBytes(), 3);
        b.fillRect(0, 0, 3, 1, 0x9F9F9F);
        EXPECT_EQ(b.pixelAt(1, 0), static_cast<uint32_t>(rgbToGray(0x9F9F9F, bpp))) << bpp;
        b.invertRect(0, 0, 1, 1);
        EXPECT_EQ(b.pixelAt(0, 0),
                  static_cast<uint32_t>(~rgbToGray(0x9F9F9F, bpp) & (0xFF << (8 - bpp)) & 0xFF));
    }
}

TEST(ColorDrawBuf, FillBlendsByTransparency) {
    struct Case {
        int bpp;
        uint32_t color;
        uint32_t expect;
    } cases[] = {
        {32, 0x80FF0000, 0xFF7F7F},  // half red over white
        {32, 0xFFFF0000, 0xFFFFFF},  // not drawn
        {32, 0x00FF0000, 0xFF0000},
        {16, 0x80FF0000, rgb565to888(static_cast<uint16_t>((31 << 11) | (31 << 5) | 15))},
        {16, 0xFF00FF00, 0xF8FCF8},
    };
    for (const Case& c : cases) {
        LVColorDrawBuf buf(4, 4, c.bpp);
        buf.clearTo(0xFFFFFF);
        buf.fillRect(1, 1, 3, 3, c.color);
        EXPECT_EQ(buf.pixelAt(1, 1), c.expect)
            << std::hex << c.color << " bpp " << std::dec << c.bpp;
        EXPECT_EQ(buf.pixelAt(0, 0), c.bpp == 32 ? 0xFFFFFFu : 0xF8FCF8u);
    }
}

TEST(DrawBuf, PatternFillAndClip) {
    const uint8_t pattern[4] = {0xAA, 0x55, 0xFF, 0x00};
    LVColorDrawBuf buf(8, 8, 32);
    lvRect clip(1, 1, 7, 7);
    buf.setClipRect(&clip);
    buf.fillRectWithPattern(-5, -5, 20, 20, 0x111111, 0x222222, pattern);
    EXPECT_EQ(buf.pixelAt(0, 0), 0u);         // outside the clip
    EXPECT_EQ(buf.pixelAt(1, 1), 0x222222u);  // row 1: 0x55, bit 0x40 set
    EXPECT_EQ(buf.pixelAt(2, 1), 0x111111u);
    EXPECT_EQ(buf.pixelAt(3, 2), 0x222222u);
    EXPECT_EQ(buf.pixelAt(3, 3), 0x111111u);
    EXPECT_EQ(buf.pixelAt(7, 7), 0u);
    lvRect outside(20, 20, 30, 30);
    buf.setClipRect(&outside);
    EXPECT_TRUE(buf.clipRect().isEmpty());
    buf.setClipRect(nullptr);
    EXPECT_EQ(buf.clipRect(), lvRect(0, 0, 8, 8));
}

TEST(DrawBuf, BlendGlyphByDepth) {
    const uint8_t cov[4] = {0, 50, 128, 255};
    struct Case {
        int bpp;
        uint32_t expect[4];
    } cases[] = {
        // White background, black text; coverage 0, 50, 128, 255.
        {32, {0xFFFFFF, 0xCBCBCB, 0x7D7D7D, 0}},  // t = c / 2: old * (127 - t) >> 7
        {8, {0xFF, 205, 0x7F, 0}},                // old * (256 - c) >> 8
        {2, {3, 3, 1, 0}},                        // below 64 kept; (3 * 7) >> 4 at c = 128
        {1, {1, 1, 0, 0}},                        // the top bit of the coverage
    };
    for (const Case& c : cases) {
        std::unique_ptr<LVDrawBuf> buf;
        if (c.bpp >= 16)
            buf = std::make_unique<LVColorDrawBuf>(4, 1, c.bpp);
        else
            buf = std::make_unique<LVGrayDrawBuf>(4, 1, c.bpp);
        buf->clearTo(0xFFFFFF);
        buf->setTextColor(0);
        buf->blendGlyph(0, 0, cov, 4, 1, nullptr);
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(buf->pixelAt(x, 0), c.expect[x]) << "bpp " << c.bpp << " x " << x;
    }
    // 16 bits: c = 128 mixes 8/16 of the colour per 565 field.
    LVColorDrawBuf b16(1, 1, 16);
    b16.clearTo(0xFFFFFF);
    const uint8_t half = 128;
    b16.blendGlyph(0, 0, &half, 1, 1, nullptr);
    EXPECT_EQ(b16.pixelAt(0, 0), rgb565to888(static_cast<uint16_t>((13 << 11) | (27 << 5) | 13)));
    // A palette colour replaces the text colour on colour buffers.
    LVColorDrawBuf pal(1, 1, 32);
    const uint32_t palette[1] = {0x00FF00};
    const uint8_t full = 255;
    pal.blendGlyph(0, 0, &full, 1, 1, palette);
    EXPECT_EQ(pal.pixelAt(0, 0), 0x00FF00u);
}

// Rows of a 1-pixel-wide glyph of height 10 that reach the buffer, for each
// placement: the hide-cut-glyphs rules at the clip top and the buffer bottom.
TEST(DrawBuf, BlendGlyphHidesCutGlyphs) {
    struct Case {
        bool hide;
        int y;
        int firstRow, lastRow;  // drawn rows, -1 when hidden
    } cases[] = {
        {true, 0, -1, -1},    // loses 5 of 10 rows at the clip top (5): hidden
        {true, 1, 5, 10},     // loses 4: drawn from the clip top
        {false, 0, 5, 9},     // without hiding the rest is drawn
        {true, 15, 15, 24},   // straddles the clip bottom (20) but fits the buffer: whole
        {false, 15, 15, 19},  // cut at the clip bottom
        {true, 25, -1, -1},   // would lose 5 rows at the buffer bottom (30)
        {true, 24, 24, 29},   // loses 4
    };
    std::vector<uint8_t> glyph(10, 255);
    for (const Case& c : cases) {
        LVColorDrawBuf buf(1, 30, 32);
        buf.clearTo(0xFFFFFF);
        lvRect clip(0, 5, 1, 20);
        buf.setClipRect(&clip);
        buf.setHideCutGlyphs(c.hide);
        buf.blendGlyph(0, c.y, glyph.data(), 1, 10, nullptr);
        int first = -1, last = -1;
        for (int y = 0; y < 30; ++y)
            if (buf.pixelAt(0, y) == 0) {
                if (first < 0) first = y;
                last = y;
            }
        EXPECT_EQ(first, c.firstRow) << "y " << c.y << " hide " << c.hide;
        EXPECT_EQ(last, c.lastRow) << "y " << c.y << " hide " << c.hide;
    }
    // Horizontal clipping takes the bitmap's right-hand columns.
    LVGrayDrawBuf gray(4, 1, 8);
    gray.clearTo(0xFFFFFF);
    const uint8_t row[4] = {255, 0, 255, 255};
    gray.blendGlyph(-2, 0, row, 4, 1, nullptr);
    EXPECT_EQ(gray.pixelAt(0, 0), 0u);
    EXPECT_EQ(gray.pixelAt(1, 0), 0u);
    EXPECT_EQ(gray.pixelAt(2, 0), 0xFFu);
}

TEST(DrawBuf, SamplingAndAverage) {
    LVColorDrawBuf src(2, 2, 32);
    src.setPixel(0, 0, 0x000000);
    src.setPixel(1, 0, 0xFF0000);
    src.setPixel(0, 1, 0x00FF00);
    src.setPixel(1, 1, 0x0000FF);
    EXPECT_EQ(src.sampleBilinear(0, 0), 0u);
    EXPECT_EQ(src.sampleBilinear(8, 0), 0x7F0000u);
    EXPECT_EQ(src.sampleBilinear(8, 8), 0x3F3F3Fu);
    EXPECT_EQ(src.sampleBilinear(16, 16), 0x0000FFu);  // right and bottom edges fall back
    EXPECT_EQ(src.averageColor(lvRect(0, 0, 32, 32)), 0x3F3F3Fu);
    EXPECT_EQ(src.averageColor(lvRect(8, 0, 24, 16)), 0x7F0000u);
    EXPECT_EQ(src.averageColor(lvRect(40, 40, 50, 50)), 0u);
}

TEST(DrawBuf, DrawScaledAveragesAndInterpolates) {
    LVColorDrawBuf src(100, 100, 32);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) src.setPixel(x, y, ((x + y) & 1) ? 0xFFFFFF : 0);
    LVColorDrawBuf half(50, 50, 32);
    half.drawScaled(&src, 0, 0, 50, 50, false);
    for (int y = 0; y < 50; y += 7)
        for (int x = 0; x < 50; x += 7) ASSERT_EQ(half.pixelAt(x, y), 0x7F7F7Fu) << x << "," << y;

    LVColorDrawBuf ramp(100, 100, 32);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) ramp.setPixel(x, y, static_cast<uint32_t>(x * 2) << 16);
    LVColorDrawBuf twice(200, 200, 32);
    twice.drawScaled(&ramp, 0, 0, 200, 200, false);
    EXPECT_EQ(twice.pixelAt(10, 3), 10u << 16);  // on a source pixel
    EXPECT_EQ(twice.pixelAt(11, 3), 11u << 16);  // halfway between 10 and 12
    // Partly outside the buffer: only the clipped part is written.
    LVColorDrawBuf small(10, 10, 32);
    small.drawScaled(&src, -45, -45, 100, 100, false);
    EXPECT_EQ(small.pixelAt(0, 0), src.pixelAt(45, 45));
    EXPECT_EQ(small.pixelAt(1, 0), src.pixelAt(46, 45));
    small.drawScaled(&src, 5, 5, 100000, 100000, false);
    // Gray targets dither (0x7F7F7F on 1 bit: a mix of black and white).
    LVGrayDrawBuf g(50, 50, 1);
    g.drawScaled(&src, 0, 0, 50, 50, true);
    int white = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) white += static_cast<int>(g.pixelAt(x, y));
    EXPECT_GT(white, 16);
    EXPECT_LT(white, 48);
}

TEST(DrawBuf, DitherValues) {
    struct Case {
        uint32_t color;
        int x, y, bpp;
        uint8_t level;
    } cases[] = {
        {0x808080, 0, 0, 1, 0},    {0x808080, 3, 0, 1, 1},    {0x808080, 2, 0, 1, 0},
        {0x0A0A0A, 3, 0, 1, 0},    {0xF5F5F5, 0, 0, 1, 1},    {0x808080, 0, 0, 2, 1},
        {0x808080, 0, 1, 2, 2},    {0x020202, 2, 5, 2, 0},    {0xFEFEFE, 0, 0, 2, 3},
        {0x808080, 0, 0, 4, 0x70}, {0x808080, 2, 5, 4, 0x80}, {0x808080, 0, 0, 8, 127},
        {0x808080, 2, 5, 8, 128},  {0x050505, 1, 1, 4, 0},    {0xF8F8F8, 1, 1, 4, 0xF0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ditherGray(c.color, c.x, c.y, c.bpp), c.level)
            << std::hex << c.color << std::dec << " at " << c.x << "," << c.y << " bpp " << c.bpp;
}

TEST(DrawBuf, DrawIntoConvertsDepths) {
    struct Case {
        int bpp;
        uint32_t color;  // filled into the gray source
        uint32_t expect32;
    } cases[] = {
        {1, 0xFFFFFF, 0xFFFFFF}, {2, 0x808080, 0xAAAAAA}, {3, 0xA0A0A0, 0xB6B6B6},
        {4, 0xA0A0A0, 0xAAAAAA}, {8, 0x373737, 0x373737},
    };
    for (const Case& c : cases) {
        LVGrayDrawBuf src(3, 2, c.bpp);
        src.clearTo(c.color);
        LVColorDrawBuf dst(5, 5, 32);
        dst.drawInto(nullptr, 0, 0);
        src.drawInto(&dst, 1, 1);
        EXPECT_EQ(dst.pixelAt(1, 1), c.expect32) << c.bpp;
        EXPECT_EQ(dst.pixelAt(3, 2), c.expect32) << c.bpp;
        EXPECT_EQ(dst.pixelAt(4, 1), 0u);
        LVColorDrawBuf d16(3, 2, 16);
        src.drawInto(&d16, 0, 0);
        EXPECT_EQ(d16.pixelAt(0, 0), rgb565to888(rgb888to565(c.expect32))) << c.bpp;
    }
    // Equal buffers copy at once; same-depth gray copies levels; colour to gray.
    LVGrayDrawBuf a(5, 3, 2), b(5, 3, 2), c(9, 9, 2);
    a.fillRect(1, 1, 4, 2, 0x808080);
    a.drawInto(&b, 0, 0);
    EXPECT_EQ(std::vector<uint8_t>(a.rowPointer(1), a.rowPointer(1) + 2),
              std::vector<uint8_t>(b.rowPointer(1), b.rowPointer(1) + 2));
    a.drawInto(&c, 3, 3);
    EXPECT_EQ(c.pixelAt(4, 4), 2u);
    EXPECT_EQ(c.pixelAt(3, 4), 0u);
    LVColorDrawBuf col(2, 1, 32);
    col.setPixel(1, 0, 0xFFFFFF);
    LVGrayDrawBuf g4(2, 1, 4);
    col.drawInto(&g4, 0, 0);
    EXPECT_EQ(g4.pixelAt(0, 0), 0u);
    EXPECT_EQ(g4.pixelAt(1, 0), 0xF0u);
    // A target clip limits the copy; negative positions are clipped.
    LVColorDrawBuf big(4, 4, 32);
    big.clearTo(0x123456);
    LVColorDrawBuf t(4, 4, 32);
    lvRect clip(0, 0, 2, 4);
    t.setClipRect(&clip);
    big.drawInto(&t, -1, 0);
    EXPECT_EQ(t.pixelAt(1, 0), 0x123456u);
    EXPECT_EQ(t.pixelAt(2, 0), 0u);
}

TEST(DrawBuf, RotateSwapsAndMovesPixels) {
    // A 3x2 buffer with distinct pixels, for a colour and two packed depths.
    for (int bpp : {32, 16, 2, 1, 8}) {
        std::unique_ptr<LVDrawBuf> buf;
        if (bpp >= 16)
            buf = std::make_unique<LVColorDrawBuf>(3, 2, bpp);
        else
            buf = std::make_unique<LVGrayDrawBuf>(3, 2, bpp);
        buf->clearTo(0);
        buf->fillRect(0, 0, 1, 1, 0xFFFFFF);  // the top-left pixel marked
        uint32_t mark = buf->pixelAt(0, 0);
        ASSERT_NE(mark, 0u);
        buf->rotate(1);
        EXPECT_EQ(buf->width(), 2);
        EXPECT_EQ(buf->height(), 3);
        EXPECT_EQ(buf->pixelAt(1, 0), mark) << bpp;  // clockwise: top-left goes top-right
        buf->rotate(2);
        EXPECT_EQ(buf->pixelAt(0, 2), mark) << bpp;
        buf->rotate(3);
        EXPECT_EQ(buf->width(), 3);
        EXPECT_EQ(buf->pixelAt(2, 1), mark) << bpp;
        buf->rotate(2);
        EXPECT_EQ(buf->pixelAt(0, 0), mark) << bpp;
        buf->rotate(0);
        EXPECT_EQ(buf->pixelAt(0, 0), mark) << bpp;
    }
}

TEST(DrawBuf, ResizeClearsAndResetsClip) {
    LVGrayDrawBuf g(4, 4, 2);
    g.clearTo(0xFFFFFF);
    lvRect clip(1, 1, 2, 2);
    g.setClipRect(&clip);
    g.resize(9, 3);
    EXPECT_EQ(g.width(), 9);
    EXPECT_EQ(g.rowBytes(), 3);
    EXPECT_EQ(g.pixelAt(8, 2), 0u);
    EXPECT_EQ(g.clipRect(), lvRect(0, 0, 9, 3));
    EXPECT_TRUE(g.guardIntact());
    LVColorDrawBuf c(2, 2, 32);
    c.clearTo(0xFFFFFF);
    c.resize(2, 2);
    EXPECT_EQ(c.pixelAt(1, 1), 0xFFFFFFu);  // same size: kept
    c.resize(3, 1);
    EXPECT_EQ(c.pixelAt(2, 0), 0u);
    // Negative and absurd sizes give an empty buffer, not an allocation.
    LVColorDrawBuf huge(1 << 20, 1 << 20, 32);
    EXPECT_EQ(huge.width(), 0);
    huge.fillRect(0, 0, 10, 10, 0);
    LVGrayDrawBuf neg(-3, 5, 8);
    EXPECT_EQ(neg.width(), 0);
}

TEST(DrawBuf, DrawImageScalesClipsAndBlends) {
    // The 5x5 framed placeholder drawn at 10x10 into a buffer that shows only
    // part of it.
    LVImageSourceRef frame = dummyImageSource(nullptr, 5, 5);
    LVColorDrawBuf buf(8, 8, 32);
    buf.clearTo(0x808080);
    buf.drawImage(frame, -2, -2, 10, 10);
    EXPECT_EQ(buf.pixelAt(0, 0), 0xFFFFFFu);  // inside the frame
    EXPECT_EQ(buf.pixelAt(7, 0), 0u);         // frame column 4 maps to x 6..7
    EXPECT_EQ(buf.pixelAt(6, 6), 0u);
    EXPECT_EQ(buf.pixelAt(5, 5), 0xFFFFFFu);

    // Transparent and half-transparent pixels, from a 32-bit buffer source.
    auto* pic = new LVColorDrawBuf(2, 1, 32);
    LVImageSourceRef src = drawBufImageSource(pic, true);
    ASSERT_TRUE(src);
    uint32_t* row = reinterpret_cast<uint32_t*>(pic->rowPointer(0));
    row[0] = 0xFF00FF00;  // not drawn
    row[1] = 0x80FF0000;  // half red
    for (int bpp : {32, 16, 8}) {
        std::unique_ptr<LVDrawBuf> t;
        if (bpp >= 16)
            t = std::make_unique<LVColorDrawBuf>(2, 1, bpp);
        else
            t = std::make_unique<LVGrayDrawBuf>(2, 1, bpp);
        t->clearTo(0xFFFFFF);
        t->drawImage(src, 0, 0, 2, 1, false);
        uint32_t white = bpp == 8 ? 0xFFu : bpp == 16 ? 0xF8FCF8u : 0xFFFFFFu;
        EXPECT_EQ(t->pixelAt(0, 0), white) << bpp;
        EXPECT_NE(t->pixelAt(1, 0), white) << bpp;
    }
    // A source that is not a colour buffer is refused.
    EXPECT_FALSE(drawBufImageSource(new LVGrayDrawBuf(2, 2, 8), true));
}

TEST(DrawBuf, BatteryIconStaysInsideItsRect) {
    for (int level : {-1, 0, 50, 100, 150}) {
        LVColorDrawBuf buf(40, 20, 32);
        buf.clearTo(0xFFFFFF);
        buf.drawBatteryIcon(lvRect(5, 5, 35, 15), level);
        int inside = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x) {
                bool drawn = buf.pixelAt(x, y) == 0;
                if (x < 5 || x >= 35 || y < 5 || y >= 15)
                    ASSERT_FALSE(drawn) << level << " at " << x << "," << y;
                else
                    inside += drawn;
            }
        EXPECT_GT(inside, 40) << level;
        if (level == 50) {
            EXPECT_EQ(buf.pixelAt(10, 10), 0u);
            EXPECT_EQ(buf.pixelAt(28, 10), 0xFFFFFFu);
        }
    }
}

TEST(DrawBufDeathTest, GuardByteAndDepthAreChecked) {
    EXPECT_EXIT(LVGrayDrawBuf(4, 4, 5), testing::ExitedWithCode(251), "wrong bpp");
    EXPECT_EXIT(
        {
            LVGrayDrawBuf buf(4, 4, 8);
            buf.rowPointer(3)[4] = 0;  // the byte after the last row
            buf.fillRect(0, 0, 1, 1, 0);
        },
        testing::ExitedWithCode(251), "corrupted bitmap buffer");
}

}  // namespace
