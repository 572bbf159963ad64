// Line break places by the Unicode rules: short texts of several scripts
// (CJK punctuation and small kana, numbers, closing punctuation, Thai by
// dictionary, the formatter's blanks and hyphens), and the short path for
// Latin, Greek and Cyrillic paragraphs agreeing with the iterator over the
// corpus's books.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/lvstring.h"
#include "graphics/lvfont.h"
#include "layout/line_breaks.h"
#include "tests/support/corpus.h"

namespace {

// The text with "|" after every normal break place and "~" after every weak
// one.
std::string marked(const char* utf8, bool useIterator = false) {
    LVString16 t(utf8);
    std::vector<uint8_t> flags(static_cast<size_t>(t.length()));
    for (int32_t i = 0; i < t.length(); ++i) flags[static_cast<size_t>(i)] = measureCharFlags(t[i]);
    applyLineBreakRules(t.c_str(), t.length(), flags.data(), useIterator);
    LVString16 out;
    for (int32_t i = 0; i < t.length(); ++i) {
        out.append(1, t[i]);
        if (flags[static_cast<size_t>(i)] & CharFlagBreakAfter) out.append(1, u'|');
        if (flags[static_cast<size_t>(i)] & CharFlagWeakBreakAfter) out.append(1, u'~');
    }
    LVString8 u = encodeUtf8(out);
    return std::string(u.c_str(), static_cast<size_t>(u.length()));
}

TEST(LineBreaks, PlacesByScript) {
    struct Case {
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        // The formatter's own places: blanks, weak after hyphens.
        {"a b  c", "a |b | |c"},
        {"e-mail and well-known", "e-~mail |and |well-~known"},
        // Not before blanks, punctuation or another hyphen; not after a
        // hyphen that starts a word.
        {"sin--; “-epub-” -x newly- ", "sin--; |“-~epub-” |-x |newly- |"},
        // No break before closing punctuation or after opening, even across
        // blanks; none between a hyphen and a digit.
        {"Bonjour ! Vraiment ?", "Bonjour ! |Vraiment ?"},
        {"( word ) [ x ]", "( word ) |[ x ]"},
        {"pages 1-2, -5 and 3 / 4", "pages |1-2, |-5 |and |3 / |4"},
        // Numbers stay whole: full-width digits, thousands grouped by blanks.
        {"１９０５年に 10 000 000 and 12 5", "１９０５|年|に |10 000 000 |and |12 |5"},
        // Japanese: between characters, never before 。、」 or small kana,
        // never after 「.
        {"吾輩は猫である。", "吾|輩|は|猫|で|あ|る。"},
        {"ちょっと待って", "ちょっ|と|待っ|て"},
        {"「猫」だ、ね。", "「猫」|だ、|ね。"},
        {"価格は1,280円（税込）！", "価|格|は|1,280|円|（税|込）！"},
        // Chinese with full-width punctuation.
        {"子曰：「學而時習之，不亦說乎？」", "子|曰：|「學|而|時|習|之，|不|亦|說|乎？」"},
        // Thai and Lao have no blanks: places between dictionary words.
        {"ภาษาไทยง่ายนิดเดียว", "ภาษา|ไทย|ง่าย|นิด|เดียว"},
        // A zero width space is a place; a no-break space keeps its weak one.
        {"ab\u200Bcd e\u00A0f", "ab\u200B|cd |e\u00A0~f"},
        // Arabic keeps its blanks and no break comes before its punctuation.
        {"كتاب جديد ، ومفيد؟", "كتاب |جديد ، |ومفيد؟"},
    };
    for (const Case& c : cases) EXPECT_EQ(marked(c.text), c.want) << c.text;
}

TEST(LineBreaks, ShortPathAgreesWithTheIterator) {
    if (!testsupport::corpusPresent()) {
        if (testsupport::corpusRequired()) FAIL() << testsupport::missingCorpusMessage();
        GTEST_SKIP() << "no corpus";
    }
    int paragraphs = 0;
    for (const char* book :
         {"kjv-bible/kjv-bible.txt", "kapitanskaya-dochka/kapitanskaya-dochka.txt",
          "accessible-epub-3/accessible-epub-3.txt",
          "childrens-literature/childrens-literature.txt"}) {
        std::ifstream in(testsupport::corpusDir() / book);
        std::string line;
        int mismatches = 0;
        while (std::getline(in, line) && mismatches < 5) {
            if (line.empty()) continue;
            LVString16 t(line.c_str());
            std::vector<uint8_t> a(static_cast<size_t>(t.length())), b;
            for (int32_t i = 0; i < t.length(); ++i)
                a[static_cast<size_t>(i)] = measureCharFlags(t[i]);
            b = a;
            applyLineBreakRules(t.c_str(), t.length(), a.data(), false);
            applyLineBreakRules(t.c_str(), t.length(), b.data(), true);
            ++paragraphs;
            if (a != b) {
                ++mismatches;
                ADD_FAILURE() << book << ": " << marked(line.c_str(), false)
                              << "\n   iterator: " << marked(line.c_str(), true);
            }
        }
    }
    EXPECT_GT(paragraphs, 30000);
}

}  // namespace
