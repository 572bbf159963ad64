// Russian, Greek, Arabic and Japanese text gets real glyphs: from the
// program's DejaVu faces, and for Japanese from a system font found through
// fontconfig (fonts-ipafont-gothic, installed by scripts/setup.sh).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "graphics/drawbuf.h"
#include "graphics/font_manager.h"
#include "tests/support/corpus.h"

namespace {

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(createFontManager(LVString8()));
        mgr = static_cast<LVFreeTypeFontManager*>(fontManager());
        mgr->setHinting(0);
        ASSERT_EQ(registerFontFolder(VELLUMO_FONT_DIR, false), 6);
        ASSERT_TRUE(mgr->setFallbackFace(defaultFontFace()));
        font = mgr->findFont(24, 400, 0, FontFamilySansSerif, "DejaVu Serif");
        ASSERT_TRUE(font);
        // A character no face has is drawn as the fallback face's "?".
        question = mgr->fallbackFontForSize(24)->glyphImage(u'?', 0);
    }
    void TearDown() override {
        question.reset();
        font.reset();
        destroyFontManager();
    }

    // Every letter of text has ink of its own, not the default character's.
    void expectRealGlyphs(const LVString16& text) {
        int letters = 0;
        for (int i = 0; i < text.length(); ++i) {
            lvchar16 c = text[i];
            if (c <= 0x40 || c == 0x00A0 || (c >= 0x2000 && c <= 0x206F) ||
                (c >= 0x3000 && c <= 0x303F) || c == 0x060C || c == 0x061F)
                continue;  // blanks, digits, punctuation
            ++letters;
            SCOPED_TRACE(static_cast<int>(c));
            LVGlyphRef g = font->glyphImage(c, u'?');
            ASSERT_TRUE(g);
            int ink = 0;
            for (int k = 0; k < g->width * g->height; ++k) ink += g->bitmap()[k] > 64;
            EXPECT_GT(ink, 3);
            EXPECT_FALSE(g->width == question->width && g->height == question->height &&
                         g->advance == question->advance && g->top == question->top);
        }
        EXPECT_GT(letters, 5);
    }

    // A line of a corpus text file holding a character of [lo, hi].
    static LVString16 corpusLine(const char* file, lvchar16 lo, lvchar16 hi) {
        std::ifstream in(testsupport::corpusDir() / file);
        std::string line;
        while (std::getline(in, line)) {
            LVString16 s(line.c_str());
            int hits = 0;
            for (int i = 0; i < s.length(); ++i) hits += s[i] >= lo && s[i] <= hi;
            if (hits > 20) return s;
        }
        return LVString16();
    }

    LVFreeTypeFontManager* mgr = nullptr;
    LVFontRef font;
    LVGlyphRef question;
};

TEST_F(ScriptTest, RussianAndArabicCorpusTextAndGreek) {
    VELLUMO_NEED_CORPUS();
    LVString16 ru = corpusLine("kapitanskaya-dochka/kapitanskaya-dochka.txt", 0x0400, 0x04FF);
    LVString16 ar =
        corpusLine("regime-anticancer-arabic/regime-anticancer-arabic.txt", 0x0600, 0x06FF);
    ASSERT_FALSE(ru.empty()) << "no Cyrillic line in the corpus text";
    ASSERT_FALSE(ar.empty()) << "no Arabic line in the corpus text";
    expectRealGlyphs(ru.substr(0, 200));
    expectRealGlyphs(ar.substr(0, 200));
    expectRealGlyphs(LVString16("Ελληνικά: Άλφα, Βήτα, Γάμμα, ψυχή"));
    // DejaVu has all of these itself: no system lookup was needed.
    EXPECT_EQ(mgr->systemLookups(), 0);
}

TEST_F(ScriptTest, JapaneseComesFromASystemFontWithOneLookupPerBlock) {
    LVString16 ja(
        "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何でも薄暗いじめじめした"
        "所で"
        "ニャーニャー泣いていた事だけは記憶している。");
    expectRealGlyphs(ja);
    ASSERT_EQ(mgr->systemFallbackFaces().size(), 1u);
    int lookups = mgr->systemLookups();
    int blocks = 0;
    bool seen[512] = {};
    for (int i = 0; i < ja.length(); ++i) {
        if (!font->hasChar(ja[i]) && !seen[ja[i] >> 7]) seen[ja[i] >> 7] = true, ++blocks;
    }
    EXPECT_EQ(lookups, blocks);
    // Drawing the text again asks nothing more.
    LVColorDrawBuf buf(2000, 60);
    font->drawText(&buf, 0, 0, ja.c_str(), ja.length(), u'?', nullptr, false, 0, 0);
    EXPECT_EQ(mgr->systemLookups(), lookups);
}

TEST_F(ScriptTest, SystemLookupCanBeSwitchedOff) {
    mgr->setSystemFallback(false);
    LVGlyphRef g = font->glyphImage(0x732B, u'?');  // 猫
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, question->width);
    EXPECT_EQ(g->advance, question->advance);
    EXPECT_EQ(mgr->systemLookups(), 0);
}

}  // namespace
