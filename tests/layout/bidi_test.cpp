// Right-to-left text in the paragraph formatter over DejaVu Sans (it has
// Arabic and Hebrew with their OpenType tables): shaping, visual word order, mirrored
// alignment, left-to-right runs inside right-to-left text, and the mapping
// between points and logical offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "graphics/drawbuf.h"
#include "graphics/font_manager.h"
#include "graphics/text_shaper.h"
#include "layout/text_block.h"

namespace {

class BidiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(createFontManager(LVString8()));
        auto* mgr = static_cast<LVFreeTypeFontManager*>(fontManager());
        mgr->setHinting(0);
        mgr->setSystemFallback(false);
        ASSERT_TRUE(mgr->registerFontFile(
            LVString8((std::string(VELLUMO_FONT_DIR) + "/DejaVuSans.ttf").c_str())));
        font = mgr->findFont(20, 400, 0, FontFamilySansSerif, LVString8("DejaVu Sans"));
        ASSERT_TRUE(font);
    }
    void TearDown() override {
        font = LVFontRef();
        destroyFontManager();
    }
    void add(LVTextBlock& b, const std::u16string& t, uint32_t flags) {
        b.addTextSource(font, reinterpret_cast<const lvchar16*>(t.data()),
                        static_cast<int32_t>(t.size()), kNoColor, kNoColor, flags, 16, 0, node, 0,
                        0);
    }
    lvRect rect(const LVTextBlock& b, int32_t off) {
        lvRect r;
        EXPECT_TRUE(b.charRect(node, off, r)) << off;
        return r;
    }
    ldomNode* node = reinterpret_cast<ldomNode*>(0x1000);
    LVFontRef font;
};

TEST_F(BidiTest, ArabicIsShapedByTheFont) {
    // A letter's glyph depends on its neighbours: beh alone, beh starting
    // a word, lam-alef as one ligature; marks share their letter's cluster.
    LVShapedRun alone, word;
    const std::u16string beh = u"\u0628", bayt = u"\u0628\u064A\u062A";
    shapeText(font.get(), reinterpret_cast<const lvchar16*>(beh.data()), 1, true, 0, alone);
    shapeText(font.get(), reinterpret_cast<const lvchar16*>(bayt.data()), 3, true, 0, word);
    ASSERT_EQ(alone.glyphs.size(), 1u);
    ASSERT_EQ(word.glyphs.size(), 3u);
    EXPECT_EQ(word.glyphs.back().cluster, 0);  // the first letter is rightmost
    EXPECT_NE(word.glyphs.back().glyph, alone.glyphs[0].glyph);

    struct Case {
        std::u16string text;
        int32_t clusters;  // glyph clusters of the first word
    };
    const Case cases[] = {
        {u"\u0628\u064A\u062A", 3},
        {u"\u0644\u0627", 1},                          // lam alef: one ligature
        {u"\u0643\u0644\u0651", 2},                    // kull: the shadda sits on the lam
        {u"\u0623\u0648\u0651\u0644\u064B\u0627", 3},  // awwalan
    };
    for (const Case& c : cases) {
        LVTextBlock b;
        add(b, c.text, SrcAlignLeft);
        b.format(600, 800);
        ASSERT_EQ(b.words().size(), 1u);
        EXPECT_EQ(b.words()[0].flags & (WordRtl | WordShaped), WordRtl | WordShaped);
        // The source text is drawn as it is: the font does the shaping.
        EXPECT_EQ(b.drawnText(b.sources()[0]), b.sourceText(b.sources()[0]));
        LVShapedRun run;
        shapeText(font.get(), reinterpret_cast<const lvchar16*>(c.text.data()),
                  static_cast<int32_t>(c.text.size()), true, 0, run);
        EXPECT_EQ(b.words()[0].width, run.width);
        int32_t clusters = 0;
        for (uint8_t e : run.clusterEnd) clusters += e;
        EXPECT_EQ(clusters, c.clusters);
        // Characters of one cluster share its box, right to left.
        int32_t prevLeft = INT32_MAX;
        for (int32_t off = 0; off < static_cast<int32_t>(c.text.size()); ++off) {
            lvRect r = rect(b, off);
            EXPECT_LE(r.right, prevLeft) << off;
            prevLeft = r.left;
        }
    }
}

TEST_F(BidiTest, RightToLeftLinesReadFromTheRight) {
    // "ma huwa as-saratan": three words, right aligned, last word leftmost.
    LVTextBlock b;
    add(b, u"\u0645\u0627 \u0647\u0648 \u0627\u0644\u0633\u0631\u0637\u0627\u0646", SrcAlignLeft);
    b.format(600, 800);
    ASSERT_EQ(b.lines().size(), 1u);
    const LVTextLine& l = b.lines()[0];
    ASSERT_EQ(l.wordCount, 3);
    const LVTextWord* w = b.words().data() + l.firstWord;
    EXPECT_GT(w[0].x, w[1].x);
    EXPECT_GT(w[1].x, w[2].x);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(w[i].flags & WordRtl);
    EXPECT_EQ(l.x + l.width, 600);
    // Within a word the first letter is rightmost.
    EXPECT_GT(rect(b, 0).left, rect(b, 1).left);
    EXPECT_EQ(rect(b, 0).right, l.x + w[0].x + w[0].width);

    // Justified lines are flush on both sides; the last one sits right; a
    // first-line indent goes on the right.
    std::u16string para;
    for (int i = 0; i < 40; ++i) para += u"\u0643\u062A\u0627\u0628 ";
    LVTextBlock j;
    j.addTextSource(font, reinterpret_cast<const lvchar16*>(para.data()),
                    static_cast<int32_t>(para.size()), kNoColor, kNoColor, SrcAlignJustify, 16, 30,
                    node, 0, 0);
    j.format(300, 800);
    ASSERT_GE(j.lines().size(), 3u);
    EXPECT_EQ(j.lines()[0].x, 0);
    EXPECT_EQ(j.lines()[0].x + j.lines()[0].width, 270);
    EXPECT_EQ(j.lines()[1].x, 0);
    EXPECT_EQ(j.lines()[1].x + j.lines()[1].width, 300);
    EXPECT_EQ(j.lines().back().x + j.lines().back().width, 300);
    EXPECT_GT(j.lines().back().x, 0);
}

TEST_F(BidiTest, LeftToRightRunsInsideRightToLeftText) {
    // "kitab English 2024 huna" and a number alone between Arabic words.
    LVTextBlock b;
    std::u16string t = u"\u0643\u062A\u0627\u0628 English 2024 \u0647\u0646\u0627";
    add(b, t, SrcAlignLeft);
    b.format(600, 800);
    ASSERT_EQ(b.lines().size(), 1u);
    int32_t kitab = rect(b, 0).left, e = rect(b, 5).left, h = rect(b, 11).left;
    int32_t two = rect(b, 13).left, four = rect(b, 16).left, huna = rect(b, 18).left;
    EXPECT_LT(e, h);  // English reads left to right
    EXPECT_LT(h, two);
    EXPECT_LT(two, four);  // and so does the number, after it
    EXPECT_LT(four, kitab);
    EXPECT_LT(huna, e);  // the last Arabic word is leftmost
    for (int32_t i = 0; i < b.lines()[0].wordCount; ++i) {
        const LVTextWord& w = b.words()[b.lines()[0].firstWord + i];
        lvchar16 c = b.sourceText(b.sources()[0])[w.start];
        if (c == u' ') continue;
        bool latin = c < 0x0600;
        EXPECT_EQ((w.flags & WordRtl) != 0, !latin) << i;
    }

    LVTextBlock n;
    add(n, u"\u0639\u0627\u0645 123 \u0647\u0646\u0627", SrcAlignLeft);
    n.format(600, 800);
    EXPECT_LT(rect(n, 4).left, rect(n, 5).left);
    EXPECT_LT(rect(n, 5).left, rect(n, 6).left);
    EXPECT_LT(rect(n, 6).left, rect(n, 0).left);
    EXPECT_GT(rect(n, 6).left, rect(n, 8).left);

    // A left-to-right paragraph with an Arabic word keeps its order and its
    // alignment; the Arabic word alone reads from the right.
    LVTextBlock m;
    add(m, u"see \u0643\u062A\u0627\u0628 here", SrcAlignLeft);
    m.format(600, 800);
    EXPECT_EQ(m.lines()[0].x, 0);
    EXPECT_LT(rect(m, 0).left, rect(m, 4).left);
    EXPECT_GT(rect(m, 4).left, rect(m, 7).left);
    EXPECT_LT(rect(m, 4).left, rect(m, 9).left);
}

TEST_F(BidiTest, PointsMapToLogicalOffsets) {
    std::u16string t =
        u"\u0645\u0627 \u0647\u0648 English (\u0644\u0627) 42 \u0627\u0644\u0633\u0631\u0637";
    for (int width : {600, 120}) {
        LVTextBlock b;
        add(b, t, SrcAlignJustify);
        b.format(width, 800);
        for (int32_t off = 0; off < static_cast<int32_t>(t.size()); ++off) {
            lvRect r = rect(b, off);
            if (r.width() < 2) continue;  // a ligature's remainder or a blank at a line end
            // The quarter where the character starts: its right one when
            // it reads right to left.
            bool rtl = false;
            for (const LVTextWord& w : b.words())
                if (off >= w.start && off < w.start + w.length) rtl = (w.flags & WordRtl) != 0;
            int32_t x = rtl ? r.right - 1 - r.width() / 4 : r.left + r.width() / 4;
            LVTextHit hit;
            ASSERT_TRUE(b.hitTest(x, r.top + 1, hit));
            EXPECT_EQ(hit.offset, off) << "width " << width << " offset " << off;
            EXPECT_TRUE(hit.inside);
        }
    }
}

TEST_F(BidiTest, MarksCoverTheLogicalRange) {
    // ma huwa as-saratan.
    std::u16string t = u"\u0645\u0627 \u0647\u0648 \u0627\u0644\u0633\u0631\u0637\u0627\u0646.";
    struct Case {
        int32_t width, from, to;
    };
    const int32_t n = static_cast<int32_t>(t.size());
    for (const Case& c : {Case{600, 3, 5}, Case{600, 0, 2}, Case{600, 4, 9}, Case{600, 6, n},
                          Case{600, 0, n}, Case{90, 1, 10}, Case{90, 0, n}}) {
        LVTextBlock b;
        add(b, t, SrcAlignLeft);
        b.format(c.width, 800);
        if (c.width < 600) EXPECT_GE(b.lines().size(), 2u);
        lvRect s = rect(b, c.from), e = rect(b, c.to);
        std::vector<lvRect> rects;
        b.markRects({s.left, s.top, e.left, e.top, 1}, rects);
        // Exactly the marked characters' rectangles, nothing else.
        int32_t covered = 0, expected = 0;
        for (const lvRect& r : rects) covered += r.width();
        for (int32_t off = c.from; off < c.to; ++off) {
            lvRect cr = rect(b, off);
            expected += cr.width();
            bool in = false;
            for (const lvRect& r : rects) in |= r.left <= cr.left && cr.right <= r.right;
            EXPECT_TRUE(in) << c.from << ".." << c.to << " misses " << off;
        }
        EXPECT_EQ(covered, expected) << c.from << ".." << c.to;
    }
}

TEST_F(BidiTest, RightToLeftWordIsDrawnInsideItsBox) {
    LVTextBlock b;
    add(b, u"\u0645\u0627 \u0647\u0648", SrcAlignLeft);
    b.format(300, 800);
    LVColorDrawBuf buf(300, 60);
    buf.clearTo(0xFFFFFF);
    buf.setTextColor(0);
    b.draw(buf, 0, 0, nullptr, nullptr);
    const LVTextLine& l = b.lines()[0];
    int minX = 300, maxX = -1;
    for (int y = 0; y < l.height; ++y)
        for (int x = 0; x < 300; ++x)
            if ((buf.pixelAt(x, y) & 0xFF) < 0x80) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            }
    EXPECT_GE(minX, l.x - 1);
    EXPECT_GE(maxX, 300 - 4);
    EXPECT_LT(maxX, 300);
}

TEST_F(BidiTest, AwkwardTextKeepsEveryCharacterReachable) {
    // Controls, lone surrogates, a mark without a base, soft hyphens, line
    // feeds in pre text, and an image between right-to-left runs.
    const std::u16string texts[] = {
        u"\u202E\u0627\u0628 abc\u202C \u05D0\u05D1 (\u0644\u0627)",
        std::u16string{0x064B, 0x0628, 0xD800, u' ', 0xDC00, 0x0628, 0xD83D, 0xDE00, 0x0628, u' ',
                       u'1', u'.', u'5', u'%'},
        u"\u0627\u0644\u0639\u0631\u0628\u064A\u0629\u00AD\u0627\u0644\u0639\u0631\u0628",
        u"\u05E9\u05DC\u05D5\u05DD\n\nabc \u05D0\n",
    };
    for (const std::u16string& t : texts) {
        for (int width : {400, 60}) {
            LVTextBlock b;
            add(b, t, SrcAlignJustify | SrcPreformatted | SrcHyphenate);
            b.addObjectSource(30, 20, 0, 16, 0, nullptr, 0);
            add(b, t, 0);
            b.format(width, 800);
            ASSERT_FALSE(b.lines().empty());
            for (int32_t off = 0; off < static_cast<int32_t>(t.size()); ++off) {
                lvRect r;
                if (t[static_cast<size_t>(off)] == u'\n') continue;
                EXPECT_TRUE(b.charRect(node, off, r)) << off;
            }
            for (int y = -5; y < b.height() + 5; y += 7)
                for (int x = -5; x < width + 5; x += 3) {
                    LVTextHit hit;
                    ASSERT_TRUE(b.hitTest(x, y, hit));
                    EXPECT_GE(hit.offset, 0);
                    EXPECT_LE(hit.offset, static_cast<int32_t>(t.size()));
                }
            std::vector<lvRect> rects;
            LVTextMarkList marks = {{width - 3, 2, 3, b.height() - 2, 1}, {-1, -1, 5000, 5000, 1}};
            for (const LVTextMark& m : marks) b.markRects(m, rects);
            LVColorDrawBuf buf(width, b.height() + 1);
            buf.clearTo(0xFFFFFF);
            b.draw(buf, 0, 0, &marks, &marks);
        }
    }
}

TEST_F(BidiTest, LeftToRightTextIsUntouched) {
    LVTextBlock b;
    add(b, u"plain text (with brackets) \u00E9\u0430 and 42", SrcAlignLeft);
    b.format(600, 800);
    EXPECT_EQ(b.drawnText(b.sources()[0]), b.sourceText(b.sources()[0]));
    for (const LVTextWord& w : b.words()) EXPECT_FALSE(w.flags & WordRtl);
    EXPECT_EQ(b.lines()[0].x, 0);
    int32_t prev = -1;
    for (int32_t off = 0; off < 20; ++off) {
        EXPECT_GT(rect(b, off).left, prev);
        prev = rect(b, off).left;
    }
}

}  // namespace
