// The paragraph formatter beyond Latin: Thai wrapping between dictionary
// words, no line ending inside a glyph cluster, Latin kerning and ligatures
// through shaping while kerning is on, ruby, and even justified lines (half
// a blank at least, loose lines hyphenated with the language's dictionary).
// Faces of Debian's font packages are found by path; a test whose face is
// missing is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "graphics/drawbuf.h"
#include "graphics/font_manager.h"
#include "graphics/text_shaper.h"
#include "layout/hyphenation.h"
#include "layout/line_breaks.h"
#include "layout/text_block.h"
#include "tests/support/corpus.h"

namespace {

const std::string kThai = "/usr/share/fonts/truetype/tlwg/Garuda.ttf";
const std::string kDevanagari = "/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf";
const std::string kJapanese = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

class ScriptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(createFontManager(LVString8()));
        mgr = static_cast<LVFreeTypeFontManager*>(fontManager());
        mgr->setHinting(0);
        mgr->setSystemFallback(false);
        ASSERT_TRUE(mgr->registerFontFile(
            LVString8((std::string(VELLUMO_FONT_DIR) + "/DejaVuSans.ttf").c_str())));
        dejavu = mgr->findFont(20, 400, 0, FontFamilySansSerif, LVString8("DejaVu Sans"));
        ASSERT_TRUE(dejavu);
    }
    void TearDown() override {
        setCurrentHyphMethod(nullptr);
        dejavu = LVFontRef();
        destroyFontManager();
    }
    LVFontRef face(const std::string& path, int size) {
        if (!std::filesystem::exists(path)) return LVFontRef();
        return mgr->openFace(LVString8(path.c_str()), 0, size);
    }
    static void add(LVTextBlock& b, const LVFontRef& f, const LVString16& t, uint32_t flags,
                    int32_t interval = 16) {
        b.addTextSource(f, t.c_str(), t.length(), kNoColor, kNoColor, flags, interval, 0, nullptr,
                        0, 0);
    }
    // Where each line ends: the offset after its last character (its
    // trailing blanks included), from the words of the first source.
    static std::vector<int32_t> lineEnds(const LVTextBlock& b) {
        std::vector<int32_t> ends;
        for (const LVTextLine& l : b.lines()) {
            int32_t end = 0;
            for (int32_t i = 0; i < l.wordCount; ++i) {
                const LVTextWord& w = b.words()[static_cast<size_t>(l.firstWord + i)];
                if (w.source == 0) end = std::max(end, w.start + w.length);
            }
            ends.push_back(end);
        }
        return ends;
    }
    static std::string joined(const LVTextBlock& b) {
        LVString16 out;
        for (size_t i = 0; i < b.lines().size(); ++i) out += b.lineText(static_cast<int32_t>(i));
        return u8(out);
    }
    static std::string noBlanks(std::string s) {
        s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
        return s;
    }
    static std::string u8(const LVString16& s) {
        LVString8 u = encodeUtf8(s);
        return std::string(u.c_str(), static_cast<size_t>(u.length()));
    }
    static std::string dump(const LVTextBlock& b) {
        std::string out;
        for (size_t i = 0; i < b.lines().size(); ++i)
            out += std::to_string(b.lines()[i].x) + "+" + std::to_string(b.lines()[i].width) +
                   " [" + u8(b.lineText(static_cast<int32_t>(i))) + "]\n";
        return out;
    }

    LVFreeTypeFontManager* mgr = nullptr;
    LVFontRef dejavu;
};

TEST_F(ScriptsTest, ThaiWrapsBetweenDictionaryWords) {
    VELLUMO_NEED_FILE(kThai);
    LVFontRef thai = face(kThai, 20);
    ASSERT_TRUE(thai) << kThai;
    LVString16 t("ภาษาไทยเป็นภาษาที่มีระดับเสียงของคำแน่นอนหรือวรรณยุกต์เช่นเดียวกับภาษาจีน");
    // The places the rules give (between dictionary words).
    std::vector<uint8_t> flags(static_cast<size_t>(t.length()));
    for (int32_t i = 0; i < t.length(); ++i) flags[static_cast<size_t>(i)] = measureCharFlags(t[i]);
    applyLineBreakRules(t.c_str(), t.length(), flags.data());
    for (int width : {140, 230, 320}) {
        LVTextBlock b;
        add(b, thai, t, SrcAlignJustify);
        b.format(width, 800);
        ASSERT_GE(b.lines().size(), 2u) << width;
        EXPECT_EQ(joined(b), u8(t)) << dump(b);
        std::vector<int32_t> ends = lineEnds(b);
        for (size_t i = 0; i + 1 < ends.size(); ++i) {
            EXPECT_TRUE(flags[static_cast<size_t>(ends[i]) - 1] & CharFlagBreakAfter)
                << "width " << width << " line " << i << " ends at " << ends[i];
            // Justified: flush at both sides, the spacing between words.
            const LVTextLine& l = b.lines()[i];
            EXPECT_EQ(l.x + l.width, width) << "width " << width << " line " << i << "\n"
                                            << dump(b);
        }
        for (const LVTextWord& w : b.words()) EXPECT_TRUE(w.flags & WordShaped);
    }
}

TEST_F(ScriptsTest, NoLineEndsInsideAGlyphCluster) {
    VELLUMO_NEED_FILE(kDevanagari);
    LVFontRef deva = face(kDevanagari, 24);
    ASSERT_TRUE(deva) << kDevanagari;
    LVString16 t("क्षत्रियों स्त्रीत्व");
    LVShapedRun run;
    shapeText(deva.get(), t.c_str(), t.length(), false, 0, run);
    // Widths so narrow that words must be cut: only at cluster ends.
    for (int width : {20, 35, 60}) {
        LVTextBlock b;
        add(b, deva, t, SrcAlignLeft);
        b.format(width, 800);
        EXPECT_EQ(noBlanks(joined(b)), noBlanks(u8(t))) << dump(b);
        for (int32_t end : lineEnds(b))
            EXPECT_TRUE(end == 0 || run.clusterEnd[static_cast<size_t>(end) - 1])
                << "width " << width << " ends at " << end;
    }
}

TEST_F(ScriptsTest, KerningShapesLatinWithTheFontsPairsAndLigatures) {
    LVString16 t("AVATAR office");
    LVTextBlock off;
    add(off, dejavu, t, SrcAlignLeft);
    off.format(600, 800);
    for (const LVTextWord& w : off.words()) EXPECT_FALSE(w.flags & WordShaped);
    int32_t plain = off.lines()[0].width;

    mgr->setKerningOn(true);
    LVFontRef kerned = mgr->findFont(20, 400, 0, FontFamilySansSerif, LVString8("DejaVu Sans"));
    ASSERT_TRUE(kerned->kerning());
    LVTextBlock on;
    add(on, kerned, t, SrcAlignLeft);
    on.format(600, 800);
    for (const LVTextWord& w : on.words()) EXPECT_TRUE(w.flags & WordShaped);
    EXPECT_LT(on.lines()[0].width, plain);  // A-V and V-A kern
    EXPECT_EQ(u8(on.lineText(0)), u8(t));
    // "ffi" is one glyph whose characters share its width.
    LVShapedRun run;
    LVString16 office("office");
    shapeText(kerned.get(), office.c_str(), office.length(), false, 0, run);
    EXPECT_EQ(run.glyphs.size(), 4u);
    EXPECT_FALSE(run.clusterEnd[1]);
    EXPECT_FALSE(run.clusterEnd[2]);
    EXPECT_TRUE(run.clusterEnd[3]);
}

TEST_F(ScriptsTest, CondensingKeepsHalfABlank) {
    // A narrow justified column at the strongest condensing: no blank
    // between words is drawn narrower than half its width.
    std::string words;
    for (int i = 0; i < 80; ++i) words += std::string(i % 3 ? "stroll, " : "Isle of ") + "again ";
    LVString16 t(words.c_str());
    int32_t blank = dejavu->charWidth(u' ', u'?');
    for (int width : {150, 233, 310}) {
        LVTextBlock b;
        b.setSpaceCondensing(25);
        b.setFloatingPunctuation(false);
        add(b, dejavu, t, SrcAlignJustify);
        b.format(width, 800);
        int condensed = 0;
        for (size_t li = 0; li + 1 < b.lines().size(); ++li) {
            const LVTextLine& l = b.lines()[li];
            for (int32_t i = 0; i + 1 < l.wordCount; ++i) {
                const LVTextWord& w = b.words()[static_cast<size_t>(l.firstWord + i)];
                const LVTextWord& next = b.words()[static_cast<size_t>(l.firstWord + i + 1)];
                // The blank is what lies between the word's letters and the next word.
                int32_t letters = dejavu->textWidth(t.c_str() + w.start, w.length - 1);
                int32_t gap = next.x - w.x - letters;
                EXPECT_GE(gap, blank / 2) << "width " << width << " line " << li;
                condensed += gap < blank;
            }
        }
        if (width == 233) EXPECT_GT(condensed, 0);  // condensing did happen
    }
}

TEST_F(ScriptsTest, LooseJustifiedLinesTakeTheLanguagesDictionary) {
    std::string words;
    for (int i = 0; i < 30; ++i) words += "an incomprehensibility of characteristically ";
    LVString16 t(words.c_str());
    auto hyphenated = [&](uint32_t align) {
        LVTextBlock b;
        add(b, dejavu, t, align | SrcHyphenate);
        b.format(260, 800);
        int n = 0;
        for (const LVTextLine& l : b.lines())
            n += (b.words()[static_cast<size_t>(l.firstWord + l.wordCount - 1)].flags &
                  WordHyphen) != 0;
        // Every character, the hyphens aside (the blanks at line ends too).
        std::string all = joined(b);
        size_t letters = 0;
        for (char c : all) letters += c != ' ';
        size_t want = 0;
        for (int32_t i = 0; i < t.length(); ++i) want += t[i] != u' ';
        EXPECT_EQ(letters - static_cast<size_t>(n), want) << dump(b);
        return n;
    };
    LVString8 dir(kDefaultHyphenationDirectory);
    // Hyphenation off: a language without a dictionary keeps loose lines; one
    // with a dictionary hyphenates the justified ones only.
    selectHyphenation(LVString8("none"), LVString8("xx"), dir);
    EXPECT_EQ(hyphenated(SrcAlignJustify), 0);
    selectHyphenation(LVString8("none"), LVString8("en"), dir);
    VELLUMO_NEED_FILE(std::string(kDefaultHyphenationDirectory) + "/hyph_en_US.dic");
    ASSERT_TRUE(languageHyphMethod()) << "no English dictionary in " << dir.c_str();
    EXPECT_GT(hyphenated(SrcAlignJustify), 0);
    EXPECT_EQ(hyphenated(SrcAlignLeft), 0);
}

TEST_F(ScriptsTest, RubyAboveTheBaseOrInParentheses) {
    VELLUMO_NEED_FILE(kJapanese);
    LVFontRef jp = face(kJapanese, 20), small = face(kJapanese, 10);
    ASSERT_TRUE(jp && small) << kJapanese;
    struct Case {
        int32_t interval;  // sixteenths of the font height
        bool above;
    };
    for (Case c : {Case{16, false}, Case{40, true}}) {
        for (int width : {150, 300}) {
            LVTextBlock b;
            add(b, jp, LVString16("猫は"), SrcAlignLeft, c.interval);
            add(b, jp, LVString16("吾輩"), 0, c.interval);
            b.addRuby(1, LVString16("わがはい"), small);
            add(b, jp, LVString16("である"), 0, c.interval);
            ASSERT_EQ(b.rubies().size(), 1u);
            EXPECT_EQ(b.rubies()[0].inlineSource < 0, c.above);
            b.format(width, 800);
            // The base and its annotation in parentheses stay on one line.
            bool together = false;
            for (size_t i = 0; i < b.lines().size(); ++i) {
                LVString16 line = b.lineText(static_cast<int32_t>(i));
                LVString16 whole(c.above ? "吾輩" : "吾輩(わがはい)");
                together |= line.indexOf(whole) >= 0;
            }
            EXPECT_TRUE(together) << "interval " << c.interval << " width " << width;
            if (!c.above || width != 300) continue;
            // Drawn above: ink over the base inside the line box, none over
            // the rest of the line.
            LVColorDrawBuf buf(width, b.height());
            buf.clearTo(0xFFFFFF);
            buf.setTextColor(0);
            b.draw(buf, 0, 0, nullptr, nullptr);
            const LVTextLine& l = b.lines()[0];
            int32_t top = l.baseline - jp->baseline();
            lvRect base;
            int32_t left = INT32_MAX, right = 0;
            for (int32_t i = 0; i < l.wordCount; ++i) {
                const LVTextWord& w = b.words()[static_cast<size_t>(l.firstWord + i)];
                if (w.source != 1) continue;
                left = std::min(left, l.x + w.x);
                right = std::max(right, l.x + w.x + w.width);
            }
            int inkOver = 0, inkElsewhere = 0;
            for (int32_t y = 0; y < top; ++y)
                for (int32_t x = 0; x < width; ++x)
                    if ((buf.pixelAt(x, y) & 0xFF) < 0x80)
                        ++(x >= left && x < right ? inkOver : inkElsewhere);
            EXPECT_GT(inkOver, 20);
            EXPECT_EQ(inkElsewhere, 0);
        }
    }
}

}  // namespace
