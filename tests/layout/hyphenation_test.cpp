// Hyphenation methods: the vowel/consonant rules, dictionary patterns, the
// choice of method and dictionary, and the font measuring's bridge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/lvfont.h"
#include "layout/hyphenation.h"

namespace {

// Runs a method over a word with widths 10, 20, 30, ...; returns the word
// with "-" at every marked place.
std::string places(HyphMethod* m, const std::u16string& word, int hyphen = 5, int max = 1000,
                   bool* result = nullptr) {
    std::vector<uint16_t> widths;
    for (size_t i = 0; i < word.size(); ++i) widths.push_back(static_cast<uint16_t>(10 * (i + 1)));
    std::vector<uint8_t> flags(word.size(), 0);
    bool r = m->hyphenate(reinterpret_cast<const lvchar16*>(word.data()),
                          static_cast<int32_t>(word.size()), widths.data(), flags.data(),
                          static_cast<uint16_t>(hyphen), static_cast<uint16_t>(max));
    if (result) *result = r;
    std::string out;
    for (size_t i = 0; i < word.size(); ++i) {
        char16_t c = word[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {  // UTF-8 for the Cyrillic cases
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        if (flags[i] & CharFlagHyphenAfter) out.push_back('-');
    }
    return out;
}

TEST(Hyphenation, AlgorithmicRules) {
    struct Case {
        std::u16string word;
        int max;
        const char* want;
    };
    const Case cases[] = {
        {u"paper", 100, "pa-per"},
        {u"paper", 24, "paper"},  // 20 + 5 is not below 24
        {u"winter", 1000, "win-ter"},
        {u"nothing", 1000, "nothing"},  // "th" is never split
        {u"ab", 1000, "ab"},
        {u"ab-cd,ef", 1000, "ab-cd,ef"},  // runs of two letters
        {u"NOTHING", 1000, "NOT-HING"},   // upper-case digraphs do not block
        {u"moTHer", 1000, "moT-Her"},
        {u"", 1000, ""},
        {u"\u043A\u043D\u0438\u0433\u0430", 1000, "\xD0\xBA\xD0\xBD\xD0\xB8-\xD0\xB3\xD0\xB0"},
    };
    for (const Case& c : cases) {
        bool r = false;
        EXPECT_EQ(places(algoHyphMethod(), c.word, 5, c.max, &r), c.want);
        EXPECT_TRUE(r);
    }
    bool r = true;
    EXPECT_EQ(places(noHyphMethod(), u"paper", 5, 1000, &r), "paper");
    EXPECT_FALSE(r);
}

TEST(Hyphenation, AlgorithmKeepsFlagsAndItsWorkingArray) {
    // Existing flags survive.
    std::u16string word = u"paper";
    uint16_t widths[5] = {10, 20, 30, 40, 50};
    uint8_t flags[5] = {0x01, 0x02, 0x04, 0x10, 0x03};
    AlgoHyph().hyphenate(reinterpret_cast<const lvchar16*>(word.data()), 5, widths, flags, 5, 100);
    EXPECT_EQ(flags[0], 0x01);
    EXPECT_EQ(flags[1], 0x02 | 0x08);
    EXPECT_EQ(flags[2], 0x04);
    EXPECT_EQ(flags[4], 0x03);
    // A word longer than 64 characters is examined up to 64 only.
    std::u16string longWord;
    for (int i = 0; i < 50; ++i) longWord += u"pa";
    std::vector<uint16_t> w(longWord.size(), 1);
    std::vector<uint8_t> f(longWord.size(), 0);
    AlgoHyph().hyphenate(reinterpret_cast<const lvchar16*>(longWord.data()),
                         static_cast<int32_t>(longWord.size()), w.data(), f.data(), 1, 60000);
    for (size_t i = 64; i < f.size(); ++i) EXPECT_EQ(f[i], 0) << i;
    EXPECT_NE(f[1] & 0x08, 0);
}

TEST(Hyphenation, DictionaryFiles) {
    struct Case {
        const char* lang;
        const char* file;  // under the default folder; "" when none
    };
    const Case cases[] = {
        {"en-US", "hyph_en_US.dic"},
        {"en", "hyph_en.dic"},
        {"ru", "hyph_ru_RU.dic"},
        {"ru-RU", "hyph_ru_RU.dic"},
        {"de_DE", "hyph_de_DE.dic"},
        {"English", "hyph_en.dic"},
        {"fr-FR", "hyph_fr_FR.dic"},
        {"xx", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        LVString8 f = hyphenationDictionaryFile(LVString8(c.lang), LVString8());
        std::string want = *c.file ? std::string(kDefaultHyphenationDirectory) + "/" + c.file : "";
        EXPECT_EQ(std::string(f.c_str()), want) << c.lang;
    }
    EXPECT_TRUE(hyphenationDictionaryFile(LVString8("en"), LVString8("/nonexistent")).empty());
}

TEST(Hyphenation, SelectionAndDictionaryPlaces) {
    EXPECT_EQ(currentHyphMethod(), noHyphMethod());
    EXPECT_EQ(fontHyphenator(), nullptr);
    LVString8 dir(kDefaultHyphenationDirectory);
    EXPECT_EQ(selectHyphenation(LVString8("none"), LVString8("en"), dir), noHyphMethod());
    EXPECT_EQ(selectHyphenation(LVString8("bogus"), LVString8("en"), dir), noHyphMethod());
    EXPECT_EQ(selectHyphenation(LVString8("algorithm"), LVString8("xx"), dir), algoHyphMethod());
    EXPECT_NE(fontHyphenator(), nullptr);
    // No dictionary for the language: the rules.
    EXPECT_EQ(selectHyphenation(LVString8("dictionary"), LVString8("xx"), dir), algoHyphMethod());
    EXPECT_EQ(languageHyphMethod(), nullptr);

    HyphMethod* en = selectHyphenation(LVString8("dictionary"), LVString8("en-US"), dir);
    ASSERT_NE(en, algoHyphMethod());
    ASSERT_NE(en, noHyphMethod());
    EXPECT_EQ(currentHyphMethod(), en);
    // Loaded once and kept; the rules give way to it for a language that has
    // one (they split English as "quo-te", "Betwe-en"), and it stays at hand
    // for loose lines when hyphenation is off.
    EXPECT_EQ(selectHyphenation(LVString8("dictionary"), LVString8("en_US"), dir), en);
    EXPECT_EQ(selectHyphenation(LVString8("algorithm"), LVString8("en-US"), dir), en);
    EXPECT_EQ(selectHyphenation(LVString8("none"), LVString8("en-US"), dir), noHyphMethod());
    EXPECT_EQ(languageHyphMethod(), en);
    EXPECT_EQ(selectHyphenation(LVString8("dictionary"), LVString8("en-US"), dir), en);
    struct Case {
        std::u16string word;
        const char* want;
    };
    const Case english[] = {
        {u"hyphenation", "hy-phen-ation"},
        {u"Nothing", "noth-ing"},  // patterns are case-blind
        {u"paper", "pa-per"},
        {u"cat", "cat"},
        // What the rules made of these: quo-te, Betwe-en, Go-odwin.
        {u"quote", "quote"},
        {u"Between", "be-tween"},
        {u"Goodwin", "good-win"},
    };
    for (const Case& c : english) {
        std::string got = places(en, c.word);
        std::string lower;
        for (char ch : got) lower.push_back(static_cast<char>(tolower(ch)));
        EXPECT_EQ(lower, c.want);
    }
    // Width checks as for the rules: nothing beyond maxWidth.
    EXPECT_EQ(places(en, u"hyphenation", 5, 40), "hy-phenation");

    // Russian (an 8-bit dictionary).
    HyphMethod* ru = selectHyphenation(LVString8("dictionary"), LVString8("ru"), dir);
    ASSERT_NE(ru, algoHyphMethod());
    // программирование: программи-ро-ва-ние
    std::u16string word =
        u"\u043F\u0440\u043E\u0433\u0440\u0430\u043C\u043C\u0438"
        u"\u0440\u043E\u0432\u0430\u043D\u0438\u0435";
    std::string got = places(ru, word);
    size_t bytes = 0;
    std::vector<size_t> cuts;
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] == '-')
            cuts.push_back(bytes / 2);
        else
            bytes++;
    }
    EXPECT_EQ(cuts, (std::vector<size_t>{9, 11, 13}));
    setCurrentHyphMethod(nullptr);
    EXPECT_EQ(currentHyphMethod(), noHyphMethod());
    EXPECT_EQ(fontHyphenator(), nullptr);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
#define HYPHENATION_TEST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HYPHENATION_TEST_LSAN 1
#endif
#endif
#ifdef HYPHENATION_TEST_LSAN
#include <sanitizer/lsan_interface.h>
namespace {

// Every installed dictionary loaded and used, then a leak check: nothing a
// load or a word leaves behind is reported (libhyphen's own losses while
// reading some dictionaries made the sanitized runs fail now and then).
TEST(Hyphenation, DictionariesLeaveNoLeaks) {
    LVString8 dir(kDefaultHyphenationDirectory);
    for (const char* lang : {"ru", "fr", "de", "en"}) {
        HyphMethod* m = selectHyphenation(LVString8("dictionary"), LVString8(lang), dir);
        ASSERT_NE(m, algoHyphMethod()) << lang << ": no dictionary installed";
        for (const std::u16string& w : {std::u16string(u"a"), std::u16string(u"Schifffahrt"),
                                        std::u16string(u"\u043f\u0440\u0435\u0434\u043b\u043e"
                                                       u"\u0436\u0435\u043d\u0438\u0435"),
                                        std::u16string(u"extraordinaire"), std::u16string(u"xx")})
            places(m, w);
    }
    selectHyphenation(LVString8("none"), LVString8("en"), dir);
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
}
}  // namespace
#endif
