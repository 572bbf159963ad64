// The paragraph formatter over the ASCII DejaVu subset (deterministic widths):
// line breaking, alignment, condensing, indents and tabs, pre text, sub- and
// superscripts, hanging punctuation, hyphenation, long sources, the mapping
// between points and characters, and drawing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "graphics/drawbuf.h"
#include "graphics/font_manager.h"
#include "layout/hyphenation.h"
#include "layout/text_block.h"

namespace {

// Directory of the font file that SetUp registers, so every test lays out with the same glyphs
// whatever fonts the machine has installed.
const std::string kDataDir = std::string(VELLUMO_SOURCE_DIR) + "/tests/graphics/data";

// Justified runs that also allow hyphenation. Words are only split when a current hyphenation
// method is set too: HyphenationFollowsTheCurrentMethod shows no hyphens when the method is null.
constexpr uint32_t kJustify = SrcAlignJustify | SrcHyphenate;

// Each test gets a fresh font manager holding one registered ASCII font at size 20, weight 400,
// upright. TearDown clears the global hyphenation method, so one test's choice cannot reach the
// next.
class TextBlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(createFontManager(LVString8()));
        auto* mgr = static_cast<LVFreeTypeFontManager*>(fontManager());
        // With hinting off and no system fallback, glyph advances come only from the registered
        // file. The widths that tw() computes then equal the widths the formatter uses, and tests
        // can compare pixel positions exactly.
        mgr->setHinting(0);
        mgr->setSystemFallback(false);
        ASSERT_TRUE(mgr->registerFontFile(LVString8((kDataDir + "/dejavu-ascii.ttf").c_str())));
        // The third argument 0 asks for an upright face. ItalicFirstGlyphBearingShiftsTheLine
        // passes 1 and checks italic().
        font = mgr->findFont(20, 400, 0, FontFamilySansSerif, LVString8("DejaVu Sans"));
        ASSERT_TRUE(font);
    }
    void TearDown() override {
        // The hyphenation method is process-wide, so it is reset here. The font reference is
        // dropped before destroyFontManager, so the fixture holds no font when the manager goes
        // away.
        setCurrentHyphMethod(nullptr);
        font = LVFontRef();
        destroyFontManager();
    }

    // One character per byte (Latin-1).
    static std::u16string u(const std::string& s) {
        // Each byte is widened on its own with no UTF-8 decoding. The byte "\xa0" therefore
        // becomes U+00A0, which ParagraphsAndRunIn relies on.
        std::u16string out;
        for (unsigned char c : s) out.push_back(c);
        return out;
    }
    static std::string a(const LVString16& s) {
        // Narrows by truncation, so it round-trips only characters below 256. That covers all text
        // these tests compare.
        std::string out;
        for (int32_t i = 0; i < s.length(); ++i) out.push_back(static_cast<char>(s[i]));
        return out;
    }
    void add(LVTextBlock& b, const std::string& s, uint32_t flags, int32_t margin = 0,
             ldomNode* node = nullptr, int32_t interval = 16) {
        // Defaults: no colours, interval 16, margin 0 and no node. A negative margin gives a
        // hanging indent and a positive one indents the first line (HangingIndentAndTab).
        std::u16string t = u(s);
        b.addTextSource(font, reinterpret_cast<const lvchar16*>(t.data()),
                        static_cast<int32_t>(t.size()), kNoColor, kNoColor, flags, interval, margin,
                        node, 0, 0);
    }
    int tw(const std::string& s) {
        // Natural width of a string in the test font. Tests use it as the yardstick for expected x
        // positions and line widths.
        std::u16string t = u(s);
        return font->textWidth(reinterpret_cast<const lvchar16*>(t.data()),
                               static_cast<int>(t.size()));
    }
    // The lines' text, joined with a blank where a line ended at a blank and
    // with nothing where it ended inside a word (hyphen marks removed).
    std::string joined(const LVTextBlock& b, const std::string& source) {
        // Rebuilds the source from the lines so tests can check that no character is lost or
        // duplicated at a break. For example, source "ab cd" laid out as "ab" and "cd": after
        // "ab", source[2] is a blank, so one blank is restored, giving "ab cd". Only one blank is
        // restored per break, which fits longText's single blanks.
        std::string out;
        for (size_t i = 0; i < b.lines().size(); ++i) {
            std::string t = a(b.lineText(static_cast<int32_t>(i)));
            const auto& l = b.lines()[i];
            // wordCount > 0 guards empty lines, such as a blank line in pre text. For those,
            // firstWord + wordCount - 1 would point at the previous line's word.
            bool hyph =
                l.wordCount > 0 && (b.words()[l.firstWord + l.wordCount - 1].flags & WordHyphen);
            if (hyph) t.pop_back();
            out += t;
            if (out.size() < source.size() && source[out.size()] == ' ') out += ' ';
        }
        return out;
    }
    // Builds deterministic text from twelve words picked by (i*7 + i/3) % 12. For example, i = 3
    // gives 21 + 1 = 22, and 22 % 12 = 10, which is "paper". The result has single blanks and no
    // punctuation.
    static std::string longText(int words) {
        static const char* kWords[] = {"the",  "quick", "brown", "fox",     "jumps", "over",
                                       "lazy", "dogs",  "while", "writers", "paper", "winter"};
        std::string s;
        for (int i = 0; i < words; ++i) {
            if (i) s += ' ';
            s += kWords[(i * 7 + i / 3) % 12];
        }
        return s;
    }
    LVFontRef font;
};

// Several justified lines at width 300. format() returns the block height, which must equal the
// bottom of the last line.
TEST_F(TextBlockTest, JustifiedLinesAreFlushExceptTheLast) {
    LVTextBlock b;
    b.setFloatingPunctuation(false);
    std::string text = longText(60);
    add(b, text, kJustify);
    int32_t h = b.format(300, 800);
    ASSERT_GT(b.lines().size(), 3u);
    EXPECT_EQ(h, b.lines().back().y + b.lines().back().height);
    for (size_t i = 0; i < b.lines().size(); ++i) {
        const LVTextLine& l = b.lines()[i];
        SCOPED_TRACE(i);
        EXPECT_LE(l.x + l.width, 300);
        // Every line but the last is stretched to end exactly at 300. The last keeps its natural
        // width, strictly less than 300.
        if (i + 1 < b.lines().size())
            EXPECT_EQ(l.x + l.width, 300);
        else
            EXPECT_LT(l.x + l.width, 300);
        // With no indent and floating punctuation off, nothing shifts a line's start.
        EXPECT_EQ(l.x, 0);
        // Lines stack with no gap: each y is the previous line's y plus its height.
        if (i) {
            EXPECT_EQ(l.y, b.lines()[i - 1].y + b.lines()[i - 1].height);
        }
    }
    EXPECT_EQ(joined(b, text), text);

    // One line: left-aligned, natural width; centre and right place it.
    struct Case {
        uint32_t flags;
        int x;
    };
    // A one-line paragraph is also its last line, so justify behaves like left. Centring uses
    // integer division: with w = 101 the line starts at (300 - 101) / 2 = 99.
    int w = tw("short line");
    for (Case c : {Case{kJustify, 0}, Case{SrcAlignLeft, 0}, Case{SrcAlignCenter, (300 - w) / 2},
                   Case{SrcAlignRight, 300 - w}}) {
        LVTextBlock one;
        one.setFloatingPunctuation(false);
        add(one, "short line", c.flags);
        one.format(300, 800);
        ASSERT_EQ(one.lines().size(), 1u);
        EXPECT_EQ(one.lines()[0].x, c.x);
        EXPECT_EQ(one.lines()[0].width, w);
    }
}

TEST_F(TextBlockTest, LastLineAlignmentFromTheFlags) {
    LVTextBlock b;
    b.setFloatingPunctuation(false);
    // Puts the value 2 in the last-line field of the flags. The test expects the last line to end
    // exactly at the right edge, unlike the default in the previous test.
    add(b, longText(30), kJustify | (2u << SrcLastLineShift));
    b.format(300, 800);
    ASSERT_GT(b.lines().size(), 1u);
    const LVTextLine& l = b.lines().back();
    EXPECT_EQ(l.x + l.width, 300);
}

TEST_F(TextBlockTest, CondensingKeepsASlightlyLongLine) {
    const std::string text = "aaaa bbbb cccc dddd";
    // The width is 3 px below the text's natural width, so the line overflows slightly. At 50 the
    // three blanks may shrink enough to absorb the 3 px and keep one line. At 100 they may not
    // shrink, so the text breaks into two lines.
    int natural = tw(text);
    for (int percent : {50, 100}) {
        LVTextBlock b;
        b.setFloatingPunctuation(false);
        b.setSpaceCondensing(percent);
        add(b, text, SrcAlignJustify);
        b.format(natural - 3, 800);
        SCOPED_TRACE(percent);
        if (percent == 50) {
            ASSERT_EQ(b.lines().size(), 1u);
            EXPECT_LE(b.lines()[0].x + b.lines()[0].width, natural - 3);
            // The spaces shrank, the words did not move apart.
            const auto& w = b.words();
            // "dddd" starts left of its natural position. That shows the blanks shrank rather than
            // the words being placed at natural spacing.
            EXPECT_LT(w[3].x, tw("aaaa bbbb cccc "));
        } else {
            EXPECT_EQ(b.lines().size(), 2u);
        }
    }
}

// A leading "- " stays one word of length 2 with no stretchable blank after it. The next word
// therefore sits exactly at tw("- ") on a justified line whose other blanks are stretched.
TEST_F(TextBlockTest, LeadingDashKeepsItsBlank) {
    LVTextBlock b;
    b.setFloatingPunctuation(false);
    std::string text = "- " + longText(40);
    add(b, text, kJustify);
    b.format(300, 800);
    ASSERT_GT(b.lines().size(), 1u);
    const LVTextWord& first = b.words()[0];
    EXPECT_EQ(first.length, 2);
    EXPECT_FALSE(first.flags & WordSpaceAfter);
    EXPECT_EQ(b.words()[1].x, tw("- "));
    // Two no-break spaces keep theirs too.
    LVTextBlock n;
    n.setFloatingPunctuation(false);
    // Written as a UTF-16 literal, so the two U+00A0 characters are real no-break spaces. Like the
    // dash's blank, they stay inside the first word and are not stretched.
    std::u16string t = u"Title\u00A0\u00A0" + u(longText(40));
    n.addTextSource(font, reinterpret_cast<const lvchar16*>(t.data()),
                    static_cast<int32_t>(t.size()), kNoColor, kNoColor, kJustify, 16, 0, nullptr, 0,
                    0);
    n.format(300, 800);
    EXPECT_FALSE(n.words()[0].flags & WordSpaceAfter);
    EXPECT_EQ(n.words()[1].x, tw("Title  "));
}

TEST_F(TextBlockTest, HangingIndentAndTab) {
    LVTextBlock b;
    b.setFloatingPunctuation(false);
    std::string text = "1.\t" + longText(40);
    // A margin of -40 hangs the paragraph: the first line starts at 0 and every later line at 40.
    add(b, text, SrcAlignLeft, -40);
    b.format(300, 800);
    ASSERT_GT(b.lines().size(), 2u);
    EXPECT_EQ(b.lines()[0].x, 0);
    for (size_t i = 1; i < b.lines().size(); ++i) EXPECT_EQ(b.lines()[i].x, 40);
    // The word after the tab starts at the hanging amount.
    ASSERT_GE(b.lines()[0].wordCount, 2);
    // The tab moves the next word to the hanging amount. That word starts at offset 3, past "1."
    // and the tab, so the tab is not inside it.
    EXPECT_EQ(b.words()[1].x, 40);
    EXPECT_EQ(b.words()[1].start, 3);

    // A positive indent moves the first line only.
    LVTextBlock p;
    p.setFloatingPunctuation(false);
    // A positive margin of 30 indents only the first line; the second starts at 0.
    add(p, longText(40), SrcAlignLeft, 30);
    p.format(300, 800);
    EXPECT_EQ(p.lines()[0].x, 30);
    EXPECT_EQ(p.lines()[1].x, 0);
}

TEST_F(TextBlockTest, OverlongWordIsCutAndEveryLineAdvances) {
    // Forty 'm's are wider than each tested width, so the word must be cut. Width 1 forces one
    // character per line, because a line always takes at least one character.
    std::string word(40, 'm');
    for (int width : {1, 50, 100}) {
        LVTextBlock b;
        b.setFloatingPunctuation(false);
        add(b, word + " end", kJustify);
        b.format(width, 800);
        SCOPED_TRACE(width);
        std::string all;
        for (size_t i = 0; i < b.lines().size(); ++i) {
            const LVTextLine& l = b.lines()[i];
            std::string t = a(b.lineText(static_cast<int32_t>(i)));
            ASSERT_FALSE(t.empty());
            // Cut at the last character that fits (one at least).
            if (t.size() > 1) {
                // Lines with more than one character must fit. A single character may exceed a
                // width of 1 and is still placed.
                EXPECT_LE(tw(t), width);
            }
            // Only pieces that end before the word's end are checked for being greedy, meaning one
            // more 'm' would overflow. The last piece may be short because the word ran out.
            if (all.size() + t.size() < word.size()) {
                EXPECT_GT(tw(t + "m"), width);
            }
            // Justify has nothing to stretch in a cut word: it stays as it is.
            EXPECT_EQ(l.width, tw(t));
            all += t;
        }
        // The blank before "end" is dropped at the break; every other character appears exactly
        // once.
        EXPECT_EQ(all, word + "end");
    }
}

TEST_F(TextBlockTest, UnspacedTextAtWeakBreaksStaysUnstretched) {
    LVTextBlock b;
    b.setFloatingPunctuation(false);
    // No blanks, only hyphens. Every break must come right after a '-', and with nothing to
    // stretch each line keeps its natural width despite justification.
    std::string text = "alpha-beta-gamma-delta-epsilon-zeta-eta-theta-iota-kappa";
    add(b, text, kJustify);
    b.format(150, 800);
    ASSERT_GT(b.lines().size(), 1u);
    std::string all;
    for (size_t i = 0; i < b.lines().size(); ++i) {
        std::string t = a(b.lineText(static_cast<int32_t>(i)));
        if (i + 1 < b.lines().size()) {
            EXPECT_EQ(t.back(), '-');
        }
        EXPECT_EQ(b.lines()[i].width, tw(t));
        all += t;
    }
    EXPECT_EQ(all, text);
}

TEST_F(TextBlockTest, WeakBreakOnlyWhenTheNormalOneLeavesMuchRoom) {
    // "head tail-piece rest": the weak place after "tail-" is taken when
    // breaking at the blank would leave more than 3% of the width unused.
    struct Case {
        std::string text;
        int width;
        const char* firstLine;
    };
    // For example, with wHead = 60 the second width is 6000 / 98 = 61. The assertion makes sure
    // "head tail-" is wider than that width, so in the second case only "head" fits on the first
    // line.
    int wHead = tw("head "), wTail = tw("head tail-");
    ASSERT_GT(wTail, wHead * 100 / 98);
    const Case cases[] = {
        {"head tail-piece rest", wTail + 2, "head tail-"},
        // A width where "head" fills more than 97%: the blank wins.
        {"head tail-piece rest", wHead * 100 / 98, "head"},
    };
    for (const Case& c : cases) {
        LVTextBlock b;
        b.setFloatingPunctuation(false);
        // Condensing at 100 keeps blanks from shrinking, so squeezing cannot change which break
        // fits.
        b.setSpaceCondensing(100);
        add(b, c.text, SrcAlignLeft);
        b.format(c.width, 800);
        SCOPED_TRACE(c.width);
        ASSERT_GT(b.lines().size(), 1u);
        EXPECT_EQ(a(b.lineText(0)), c.firstLine);
    }
}

TEST_F(TextBlockTest, ArbitraryRunsKeepEveryCharacter) {
    // Random runs (blanks, dashes, no-break spaces, tabs, line feeds, soft
    // hyphens, images, sub/sup, pre) at widths down to 1: every character
    // is either in a word or a blank or line feed dropped at a line end,
    // lines advance and stack.
    uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed, so every run replays the same 60 rounds.
    // Bits from 8 upward are taken before the modulo.
    auto rnd = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    // sizeof counts the literal's terminating zero, so sizeof/2 - 1 picks only real characters.
    // The blank appears twice and is drawn twice as often.
    const char16_t alphabet[] = u"abcdefghij  -.,\t\n\u00a0\u00ad";
    for (int round = 0; round < 60; ++round) {
        LVTextBlock b;
        b.setFloatingPunctuation(rnd(2));
        b.setSpaceCondensing(25 + static_cast<int>(rnd(76)));
        int runs = 1 + static_cast<int>(rnd(6));
        std::vector<std::u16string> texts;
        int64_t total = 0;
        for (int r = 0; r < runs; ++r) {
            // A third of the runs get a small value from 1 to 4 in the low flag bits. The first
            // run always carries justification.
            uint32_t flags = rnd(3) == 0 ? 1 + rnd(4) : 0;
            if (r == 0) flags |= SrcAlignJustify;
            if (rnd(4) == 0) flags |= SrcPreformatted;
            if (rnd(5) == 0) flags |= SrcSub;
            if (rnd(2)) flags |= SrcHyphenate;
            if (rnd(6) == 0) {
                // An object counts as one unit in the total, matching the one counted for each
                // WordObject word below.
                b.addObjectSource(1 + static_cast<int>(rnd(400)), 1 + static_cast<int>(rnd(400)),
                                  flags, 16, 0, nullptr, 0);
                total += 1;
                continue;
            }
            std::u16string t;
            int len = static_cast<int>(rnd(300));
            for (int i = 0; i < len; ++i) t += alphabet[rnd(sizeof(alphabet) / 2 - 1)];
            b.addTextSource(font, reinterpret_cast<const lvchar16*>(t.data()),
                            static_cast<int32_t>(t.size()), kNoColor, kNoColor, flags,
                            1 + static_cast<int>(rnd(40)), static_cast<int>(rnd(200)) - 100,
                            nullptr, 0, static_cast<int>(rnd(60)) - 5);
            total += static_cast<int64_t>(t.size());
        }
        // The method is chosen per round and is global. TearDown resets it after the test.
        setCurrentHyphMethod(rnd(2) ? algoHyphMethod() : nullptr);
        // One round in three uses widths of 1 to 10, forcing words to be cut character by
        // character.
        int width = rnd(3) == 0 ? 1 + static_cast<int>(rnd(10)) : 1 + static_cast<int>(rnd(500));
        b.format(width, 300);
        SCOPED_TRACE(round);
        int64_t inWords = 0;
        for (const LVTextWord& w : b.words()) {
            const LVTextSource& s = b.sources()[w.source];
            if (w.flags & WordObject) {
                ++inWords;
                continue;
            }
            // Each word must lie inside its source's text.
            ASSERT_GE(w.start, 0);
            ASSERT_LE(w.start + w.length, s.length);
            inWords += w.length;
            // A word that dropped its soft hyphen for the drawn hyphen.
            if ((w.flags & WordHyphen) && w.start + w.length < s.length &&
                b.sourceText(s)[w.start + w.length] == 0x00AD)
                ++inWords;
        }
        // Blanks, line feeds and no-break spaces are the only characters allowed to vanish at line
        // ends. So inWords must not exceed the total, which would mean double counting, and
        // inWords plus the droppable characters must reach it.
        int64_t dropped = 0;
        for (const LVTextSource& s : b.sources()) {
            if (s.flags & SrcObject) continue;
            for (int32_t k = 0; k < s.length; ++k) {
                lvchar16 c = b.sourceText(s)[k];
                if (c == ' ' || c == '\n' || c == 0x00A0) ++dropped;
            }
        }
        EXPECT_LE(inWords, total);
        EXPECT_GE(inWords + dropped, total);
        // Lines start at y 0 and stack without gaps, and the block height is the sum of their
        // heights.
        int32_t y = 0;
        for (const LVTextLine& l : b.lines()) {
            EXPECT_EQ(l.y, y);
            EXPECT_GE(l.height, 0);
            y += l.height;
        }
        EXPECT_EQ(b.height(), y);
        // Mapping never fails on a block with words.
        LVTextHit hit;
        if (!b.words().empty()) {
            EXPECT_TRUE(
                b.hitTest(static_cast<int32_t>(rnd(600)), static_cast<int32_t>(rnd(2000)), hit));
        }
        // The negative offsets place the block partly outside the buffer. No pixel is checked: the
        // draw call only has to return. The same mark list serves as both selection and bookmarks.
        LVGrayDrawBuf buf(200, 200, 2);
        LVTextMarkList marks = {{0, 0, 100, 100, 4}};
        b.draw(buf, -10, -20, &marks, &marks);
    }
}

TEST_F(TextBlockTest, LineFeedInPreTextBreaksAndIsNotDrawn) {
    LVTextBlock b;
    // "\n\n" yields an empty second line, and "\r\n" counts as one break, giving four lines rather
    // than five. Pre text keeps the double blank inside "third  line".
    add(b, "first line\n\nthird  line\r\nlast", SrcAlignLeft | SrcPreformatted);
    b.format(1000, 800);
    ASSERT_EQ(b.lines().size(), 4u);
    const char* want[] = {"first line", "", "third  line", "last"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a(b.lineText(i)), want[i]);
    // An empty line has no words but still takes the font's full height.
    EXPECT_EQ(b.lines()[1].wordCount, 0);
    EXPECT_EQ(b.lines()[1].height, font->height());
    for (const LVTextWord& w : b.words()) {
        const lvchar16* t = b.sourceText(b.sources()[w.source]) + w.start;
        // Line-break characters never end up inside a word.
        for (int32_t k = 0; k < w.length; ++k) EXPECT_TRUE(t[k] != '\n' && t[k] != '\r');
    }
}

TEST_F(TextBlockTest, SubAndSuperscriptShifts) {
    LVTextBlock b;
    add(b, "x", SrcAlignLeft);
    add(b, "2", SrcSuper);
    add(b, "i", SrcSub);
    b.format(300, 800);
    ASSERT_EQ(b.words().size(), 3u);
    // With h = 24, the superscript's y is -12 and the subscript's is 24 / 3 = 8.
    int h = font->height();
    EXPECT_EQ(b.words()[0].y, 0);
    EXPECT_EQ(b.words()[1].y, -(h / 2));
    EXPECT_EQ(b.words()[2].y, h / 3);
    const LVTextLine& l = b.lines()[0];
    // The line's baseline grows by the superscript's h/2 lift. Its height adds the font's descent
    // and the subscript's h/3 drop below.
    EXPECT_EQ(l.baseline, font->baseline() + h / 2);
    EXPECT_EQ(l.height, l.baseline + (h - font->baseline()) + h / 3);
}

TEST_F(TextBlockTest, LineIntervalAndObjects) {
    LVTextBlock b;
    add(b, "text", SrcAlignLeft, 0, nullptr, 32);
    // An object source 50 wide and 80 high. The word's length field holds the height.
    b.addObjectSource(50, 80, 0, 16, 0, nullptr, 0);
    // Flags 0 add no alignment, so "more" continues the same paragraph and line.
    add(b, "more", 0);
    b.format(300, 800);
    ASSERT_EQ(b.lines().size(), 1u);
    ASSERT_EQ(b.words().size(), 3u);
    const LVTextWord& img = b.words()[1];
    EXPECT_TRUE(img.flags & WordObject);
    EXPECT_EQ(img.width, 50);
    EXPECT_EQ(img.length, 80);
    EXPECT_EQ(img.x, tw("text"));
    int h = font->height();
    // With interval 32, half a font height is added above the baseline.
    int ascent = font->baseline() + h / 2;  // interval 32: a box of 2h
    // The object sits on the baseline, so the line's baseline is the larger of its 80 px height
    // and the text ascent.
    EXPECT_EQ(b.lines()[0].baseline, std::max(80, ascent));
}

TEST_F(TextBlockTest, ImageScalingModes) {
    LVImageScalingSet s;
    // zoom-in inline, zoom-in block, zoom-out inline, zoom-out block
    s.pair[0] = {1, 3};
    s.pair[1] = {2, 2};
    s.pair[2] = {0, 1};
    s.pair[3] = {2, 1};
    struct Case {
        bool inl;
        int w, h, maxW, maxH, wantW, wantH;
    };
    // Worked examples: 30x20 times 3 gives 90x60. 700x100 fitted to width 300 gives a height of
    // 100*300/700 = 42, truncated. 600x800 in 576x738 is height-bound: 600*738/800 = 553.
    const Case cases[] = {
        {true, 30, 20, 300, 400, 90, 60},        // integer x3
        {true, 100, 50, 300, 400, 200, 100},     // x3 does not fit with 20 spare: x2
        {true, 200, 50, 300, 400, 200, 50},      // neither: unchanged
        {false, 100, 50, 300, 400, 200, 100},    // proportional, capped by scale 2
        {false, 200, 50, 300, 400, 300, 75},     // proportional, capped by the width
        {true, 700, 100, 300, 400, 300, 42},     // too wide: fits proportionally
        {true, 600, 800, 576, 738, 553, 738},    // a cover a little larger than the page
        {false, 600, 1000, 300, 400, 240, 400},  // too big: fits proportionally
    };
    for (const Case& c : cases) {
        int w = c.w, h = c.h;
        scaleImage(s, c.inl, c.maxW, c.maxH, w, h);
        SCOPED_TRACE(c.w * 1000 + c.h);
        EXPECT_EQ(w, c.wantW);
        EXPECT_EQ(h, c.wantH);
    }
    // Default pairs: small images keep their size. Only the width is checked here.
    LVImageScalingSet none;  // mode 0 scale 1: small images keep their size
    int w = 10, h = 10;
    scaleImage(none, true, 300, 400, w, h);
    EXPECT_EQ(w, 10);
}

TEST_F(TextBlockTest, FinalPunctuationHangs) {
    LVTextBlock b;
    std::string text;
    // Alternating "more." and "word," makes every line end with a period or comma. Floating
    // punctuation is left at its default here, unlike most tests.
    for (int i = 0; i < 40; ++i) text += i % 2 ? "word, " : "more. ";
    text.pop_back();
    add(b, text, kJustify);
    b.format(300, 800);
    int hang = font->hangingPunctuationWidth();
    ASSERT_GT(b.lines().size(), 2u);
    for (size_t i = 0; i + 1 < b.lines().size(); ++i) {
        const LVTextLine& l = b.lines()[i];
        std::string t = a(b.lineText(static_cast<int32_t>(i)));
        ASSERT_TRUE(t.back() == '.' || t.back() == ',');
        EXPECT_EQ(l.x + l.width, 300);
        const LVTextWord& last = b.words()[l.firstWord + l.wordCount - 1];
        // The text before the mark ends at the available width; the mark
        // lies beyond it.
        int before = tw(t.substr(t.size() - last.length, last.length - 1));
        // The letters before the mark end at 300 - hang, and the mark itself hangs into the last
        // hang pixels. With hang 6 the letters end at 294. The word's x is relative to the line's
        // x.
        EXPECT_EQ(l.x + last.x + before, 300 - hang);
    }
}

TEST_F(TextBlockTest, HyphenationFollowsTheCurrentMethod) {
    std::string text = longText(80);
    for (bool algo : {false, true}) {
        SCOPED_TRACE(algo);
        // Hyphenation depends on the global method: a null method must give no hyphens, while the
        // algorithmic one must give some.
        setCurrentHyphMethod(algo ? algoHyphMethod() : nullptr);
        LVTextBlock b;
        b.setFloatingPunctuation(false);
        add(b, text, kJustify);
        b.format(230, 800);
        int hyphenated = 0;
        for (size_t i = 0; i < b.lines().size(); ++i) {
            const LVTextLine& l = b.lines()[i];
            const LVTextWord& w = b.words()[l.firstWord + l.wordCount - 1];
            if (!(w.flags & WordHyphen)) continue;
            ++hyphenated;
            // A hyphenated line, hyphen included, still fits within 230 and shows the drawn '-' at
            // its end.
            EXPECT_LE(l.x + l.width, 230);
            std::string t = a(b.lineText(static_cast<int32_t>(i)));
            EXPECT_EQ(t.back(), '-');
        }
        if (algo)
            EXPECT_GT(hyphenated, 0);
        else
            EXPECT_EQ(hyphenated, 0);
        // Hyphens removed and blanks restored, the lines still rebuild the text exactly.
        EXPECT_EQ(joined(b, text), text);
    }
    // Without the run's hyphenation flag nothing is hyphenated.
    setCurrentHyphMethod(algoHyphMethod());
    LVTextBlock b;
    // Only SrcAlignJustify is set, without the run's hyphenation flag, so a set method alone
    // splits nothing.
    add(b, text, SrcAlignJustify);
    b.format(230, 800);
    for (const LVTextWord& w : b.words()) EXPECT_FALSE(w.flags & WordHyphen);
}

TEST_F(TextBlockTest, DictionaryHyphenationBreaksAtDictionaryPlaces) {
    // The English dictionary must be found, not replaced by the algorithmic method.
    HyphMethod* en = selectHyphenation(LVString8("dictionary"), LVString8("en"),
                                       LVString8(kDefaultHyphenationDirectory));
    ASSERT_NE(en, algoHyphMethod());
    std::string text;
    const char* words[] = {"international",
                           "communication",
                           "understanding",
                           "hyphenation",
                           "responsibility",
                           "extraordinary",
                           "the",
                           "of",
                           "paragraphs",
                           "independently",
                           "characteristic",
                           "a"};
    // Since 5 and 12 share no factor, (i*5) % 12 cycles through all twelve words, long and short.
    for (int i = 0; i < 120; ++i) text += std::string(i ? " " : "") + words[(i * 5) % 12];
    LVTextBlock b;
    b.setFloatingPunctuation(false);
    add(b, text, kJustify);
    b.format(260, 800);
    int hyphenated = 0;
    size_t pos = 0;  // where the current line starts in text
    for (size_t i = 0; i < b.lines().size(); ++i) {
        std::string t = a(b.lineText(static_cast<int32_t>(i)));
        const LVTextLine& l = b.lines()[i];
        bool hyph = b.words()[l.firstWord + l.wordCount - 1].flags & WordHyphen;
        if (hyph) t.pop_back();
        // Each line must continue the text exactly where the previous one stopped.
        ASSERT_EQ(text.compare(pos, t.size(), t), 0);
        size_t end = pos + t.size();
        if (hyph) {
            ++hyphenated;
            // The word around the break and the dictionary's places in it.
            size_t ws = text.rfind(' ', end - 1);
            ws = ws == std::string::npos ? 0 : ws + 1;
            size_t we = text.find(' ', end);
            if (we == std::string::npos) we = text.size();
            std::u16string word = u(text.substr(ws, we - ws));
            std::vector<uint16_t> widths(word.size(), 1);
            std::vector<uint8_t> flags(word.size(), 0);
            // The word around the break is hyphenated again on its own, to read the dictionary's
            // break flags.
            en->hyphenate(reinterpret_cast<const lvchar16*>(word.data()),
                          static_cast<int32_t>(word.size()), widths.data(), flags.data(), 1, 60000);
            // end - ws - 1 is the last character kept on the line. For example, "international"
            // starting at ws = 100 and broken after "inter" gives end = 105 and index 4, the 'r';
            // that character must carry the 0x08 bit.
            EXPECT_TRUE(flags[end - ws - 1] & 0x08)
                << text.substr(ws, we - ws) << " at " << end - ws;
        }
        pos = end;
        while (pos < text.size() && text[pos] == ' ') ++pos;
    }
    EXPECT_GT(hyphenated, 3);
    EXPECT_EQ(pos, text.size());
}

TEST_F(TextBlockTest, LongSourcesLayOutWhole) {
    // One paragraph and one pre block, both over 65,535 characters.
    std::string para = longText(14000);
    ASSERT_GT(para.size(), 70000u);
    LVTextBlock b;
    add(b, para, kJustify);
    b.format(400, 800);
    EXPECT_EQ(joined(b, para), para);
    int64_t sum = 0;
    for (const LVTextWord& w : b.words()) sum += w.length;
    // Word lengths cover all but fewer than one character per line. Only blanks at breaks fall
    // outside words.
    EXPECT_GT(sum, static_cast<int64_t>(para.size()) - static_cast<int64_t>(b.lines().size()));

    std::string pre;
    // Width 2000 keeps each pre line on one row. Rebuilding with one "\n" per line must match
    // exactly, so the final line feed adds no empty last line.
    for (int i = 0; pre.size() < 70000; ++i) pre += "line " + std::to_string(i) + " of pre\n";
    LVTextBlock p;
    add(p, pre, SrcAlignLeft | SrcPreformatted);
    p.format(2000, 800);
    std::string all;
    for (size_t i = 0; i < p.lines().size(); ++i)
        all += a(p.lineText(static_cast<int32_t>(i))) + "\n";
    EXPECT_EQ(all, pre);
    EXPECT_GT(p.height(), 0);
}

TEST_F(TextBlockTest, ParagraphsAndRunIn) {
    LVTextBlock b;
    b.setFloatingPunctuation(false);
    add(b, "Heading", SrcAlignLeft | SrcRunIn);
    // The run-in heading and its no-break spaces join the next paragraph instead of starting a
    // line of their own.
    add(b, "\xa0\xa0", SrcRunIn | SrcOwnText);
    add(b, "body text", SrcAlignJustify);
    // An alignment flag after the run-in begins a new paragraph. At width 1000 nothing wraps, so
    // the two lines are the two paragraphs.
    add(b, "second paragraph ", SrcAlignLeft);
    add(b, "note link", SrcLink);
    b.format(1000, 800);
    ASSERT_EQ(b.lines().size(), 2u);
    EXPECT_EQ(b.lines()[1].y, b.lines()[0].height);
    // "Heading", the no-break spaces, "body" and "text": four words on the first line.
    EXPECT_EQ(b.lines()[0].wordCount, 4);
    // The first word of a link run is marked, the next one is not.
    ASSERT_EQ(b.lines()[1].wordCount, 4);
    const LVTextWord* w = b.words().data() + b.lines()[1].firstWord;
    EXPECT_FALSE(w[1].flags & WordLinkStart);
    // Only "note", the first word of the link run, is marked as a link start.
    EXPECT_TRUE(w[2].flags & WordLinkStart);
    EXPECT_FALSE(w[3].flags & WordLinkStart);
}

TEST_F(TextBlockTest, PointsAndCharactersMapBothWays) {
    LVTextBlock b;
    b.setFloatingPunctuation(false);
    std::string text = longText(30);
    // The pointer only tags the run. hitTest reports it back, and lookups with a different pointer
    // (0x2000 below) must fail.
    ldomNode* node = reinterpret_cast<ldomNode*>(0x1000);
    add(b, text, kJustify, 0, node);
    b.format(300, 800);
    for (int32_t off = 0; off < static_cast<int32_t>(text.size()); ++off) {
        lvRect r;
        ASSERT_TRUE(b.charRect(node, off, r)) << off;
        // A blank at a line end gets a zero-width rectangle and has no interior to hit.
        if (r.width() <= 0) continue;  // a blank at a line end
        LVTextHit hit;
        // A point left of the character's centre maps to its offset, and one right of it maps to
        // the next. For a rectangle at left 100 with width 10, x = 104 gives off and x = 106 gives
        // off + 1.
        ASSERT_TRUE(b.hitTest(r.left + (r.width() - 1) / 2, r.top + 1, hit));
        EXPECT_EQ(hit.offset, off);
        EXPECT_TRUE(hit.inside);
        EXPECT_EQ(hit.node, node);
        ASSERT_TRUE(b.hitTest(r.left + r.width() / 2 + 1, r.top + 1, hit));
        EXPECT_EQ(hit.offset, off + 1);
    }
    lvRect r;
    EXPECT_FALSE(b.charRect(reinterpret_cast<ldomNode*>(0x2000), 0, r));
    // Points outside the block go to the nearest line and word.
    LVTextHit hit;
    // Points outside the block clamp to the nearest position: offset 0 before the text, and
    // text.size() after it.
    ASSERT_TRUE(b.hitTest(-50, -50, hit));
    EXPECT_EQ(hit.offset, 0);
    EXPECT_FALSE(hit.inside);
    ASSERT_TRUE(b.hitTest(5000, 5000, hit));
    EXPECT_EQ(hit.offset, static_cast<int32_t>(text.size()));

    // A mark from the 5th character to the 3rd character of the third line.
    ASSERT_GE(b.lines().size(), 4u);
    lvRect s, e;
    ASSERT_TRUE(b.charRect(node, 5, s));
    const LVTextLine& third = b.lines()[2];
    // Offset of the third line's first character in the single source.
    int32_t thirdStart = b.words()[third.firstWord].start;
    ASSERT_TRUE(b.charRect(node, thirdStart + 3, e));
    LVTextMark m{s.left, s.top, e.left, e.top, 1};
    std::vector<lvRect> rects;
    b.markRects(m, rects);
    // The mark spans three lines. The first rectangle runs from the start character to its line's
    // end, the middle line is covered whole, and the last runs from its line's start to the end
    // character.
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_EQ(rects[0],
              lvRect(s.left, 0, b.lines()[0].x + b.lines()[0].width, b.lines()[0].height));
    EXPECT_EQ(rects[1].left, b.lines()[1].x);
    EXPECT_EQ(rects[1].right, b.lines()[1].x + b.lines()[1].width);
    EXPECT_EQ(rects[2], lvRect(third.x, third.y, e.left, third.y + third.height));
}

TEST_F(TextBlockTest, DrawsTextSelectionAndBookmarks) {
    LVTextBlock b;
    DocHighlightSettings hs;
    hs.selectionColor = 0x00C0C0C0;
    hs.highlightBookmarks = 2;
    b.setHighlight(hs);
    // Pre text with a line feed, so exactly two lines without any wrapping.
    add(b, "Hello world\nsecond", SrcAlignLeft | SrcPreformatted);
    b.format(300, 800);
    ASSERT_EQ(b.lines().size(), 2u);
    LVColorDrawBuf buf(300, 100);
    buf.clearTo(0xFFFFFF);
    buf.setTextColor(0);
    const LVTextLine& l0 = b.lines()[0];
    // The selection covers x 0 to 20 of the first line; the bookmark mark covers 40 to 100.
    LVTextMarkList sel = {{0, 0, 20, 0, 1}};
    LVTextMarkList marks = {{40, 0, 100, 0, 4}};
    b.draw(buf, 0, 0, &sel, &marks);
    // The selection is filled with its colour where no glyph covers it.
    EXPECT_EQ(buf.pixelAt(1, 1), 0xC0C0C0u);
    // Glyphs are drawn.
    int dark = 0;
    for (int y = 0; y < l0.height; ++y)
        for (int x = 20; x < l0.width; ++x) dark += (buf.pixelAt(x, y) & 0xFF) < 0x80;
    EXPECT_GT(dark, 20);
    // Mode 2: a dotted line under the text, every other 4-pixel step.
    int yb = l0.height - 1;
    EXPECT_NE(buf.pixelAt(41, yb), 0xFFFFFFu);
    EXPECT_EQ(buf.pixelAt(45, yb), 0xFFFFFFu);
    EXPECT_NE(buf.pixelAt(49, yb), 0xFFFFFFu);
    // Nothing is drawn below the two lines.
    int32_t bottom = b.height();
    // Neither marks nor glyphs reach past the block's height.
    for (int y = bottom; y < 100; ++y)
        for (int x = 0; x < 300; ++x) ASSERT_EQ(buf.pixelAt(x, y), 0xFFFFFFu);
}

TEST_F(TextBlockTest, BookmarkHighlightModes) {
    // A mark over the blank area right of a short line: mode 1 tints it on
    // colour and gray buffers alike, mode 0 leaves it.
    struct Case {
        int mode;
        bool gray;
        bool tinted;
    };
    for (Case c : {Case{1, false, true}, Case{1, true, true}, Case{0, false, false}}) {
        LVTextBlock b;
        DocHighlightSettings hs;
        hs.highlightBookmarks = c.mode;
        b.setHighlight(hs);
        add(b, "ab", SrcAlignLeft);
        b.format(300, 800);
        std::unique_ptr<LVDrawBuf> buf;
        // A gray buffer is tried as well as a colour one. Its background is read back from a far
        // corner rather than compared with 0xFFFFFF.
        if (c.gray)
            buf = std::make_unique<LVGrayDrawBuf>(300, 50, 8);
        else
            buf = std::make_unique<LVColorDrawBuf>(300, 50);
        buf->clearTo(0xFFFFFF);
        LVTextMarkList marks = {{0, 0, 1000, 0, 8}};
        b.draw(*buf, 0, 0, nullptr, &marks);
        // Encodes the case, for example 11 for mode 1 on a gray buffer.
        SCOPED_TRACE(c.mode * 10 + c.gray);
        // Inside the line's text box (the mark covers the line's words).
        int x = b.lines()[0].width - 1, y = 1;
        bool white =
            (buf->pixelAt(x, y) & 0xFFFFFF) == (c.gray ? buf->pixelAt(299, 49) : 0xFFFFFFu);
        EXPECT_EQ(!white, c.tinted);
        // Nothing outside the line.
        EXPECT_EQ(buf->pixelAt(200, 1), buf->pixelAt(299, 49));
    }
}

TEST_F(TextBlockTest, HyphenatedLineDrawsTheHyphen) {
    setCurrentHyphMethod(algoHyphMethod());
    LVTextBlock b;
    b.setFloatingPunctuation(false);
    add(b, "paper paper winterwinter", kJustify);
    // The width fits "paper paper win" plus a hyphen with 2 px to spare. The algorithmic method
    // must break "winterwinter" after "win".
    int w = tw("paper paper win") + font->hyphenWidth() + 2;
    b.format(w, 800);
    ASSERT_GE(b.lines().size(), 2u);
    ASSERT_EQ(a(b.lineText(0)), "paper paper win-");
    LVColorDrawBuf buf(w + 20, 100);
    buf.clearTo(0xFFFFFF);
    b.draw(buf, 0, 0, nullptr, nullptr);
    const LVTextLine& l = b.lines()[0];
    // Dark pixels are counted only in the hyphen's columns, right after "win".
    int start = tw("paper paper win"), dark = 0;
    for (int y = 0; y < l.height; ++y)
        for (int x = start; x < start + font->hyphenWidth(); ++x)
            dark += (buf.pixelAt(x, y) & 0xFF) < 0x80;
    EXPECT_GT(dark, 0);
}

TEST_F(TextBlockTest, ItalicFirstGlyphBearingShiftsTheLine) {
    LVFontRef italic =
        fontManager()->findFont(20, 400, 1, FontFamilySansSerif, LVString8("DejaVu Sans"));
    ASSERT_TRUE(italic && italic->italic());
    LVGlyphMetrics m;
    ASSERT_TRUE(italic->glyphMetrics(u'T', &m, u'?'));
    // The italic 'T' has a negative left bearing, so it would reach left of x 0.
    ASSERT_LT(m.left, 0);
    std::u16string t = u"Tall tale";
    for (bool upright : {false, true}) {
        LVTextBlock b;
        b.addTextSource(upright ? font : italic, reinterpret_cast<const lvchar16*>(t.data()),
                        static_cast<int32_t>(t.size()), kNoColor, kNoColor, SrcAlignLeft, 16, 0,
                        nullptr, 0, 0);
        b.format(300, 800);
        ASSERT_EQ(b.lines().size(), 1u);
        // The italic line is shifted right by the bearing, for example x 2 for m.left = -2. The
        // upright line stays at 0.
        EXPECT_EQ(b.lines()[0].x, upright ? 0 : -m.left);
    }
}

TEST_F(TextBlockTest, MemoryGrowsWithTheText) {
    LVTextBlock b;
    add(b, longText(1000), kJustify);
    b.format(400, 800);
    size_t bytes = b.memoryBytes();
    // The reported memory is at least the size of the word array.
    EXPECT_GT(bytes, b.words().size() * sizeof(LVTextWord));
    b.clear();
    EXPECT_TRUE(b.lines().empty());
    // clear() removes the lines, and formatting an empty block gives height 0.
    EXPECT_EQ(b.format(400, 800), 0);
}

}  // namespace
