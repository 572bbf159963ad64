/*
 * Checks text search over a DOM built from kPage by the filtering markup writer. It covers
 * document-wide findText with case, direction, hit-count and height limits, search inside an
 * ldomXRange, range text with block separators, and the ordering of the document's selection list.
 * Expected results come from two places: expectedCount, which scans kVisible without the engine,
 * and hand-listed Hit values of node text and start offset. Title, script and inline splits are
 * therefore checked by what they leave out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "dom/position.h"
#include "dom/range.h"
#include "dom/treedump.h"
#include "markup_driver.h"

namespace {

using markup::utf8;

// The head and the script are not book text; "Hel<b>lo</b>" spans two nodes.
const char* kPage =
    "<html><head><title>Word word</title></head><body>"
    "<p>A word, a Word, a WORD.</p><p>Hel<b>lo</b> world; wordword</p>"
    "<p>No match here.</p><script>word</script></body></html>";
// The visible text nodes of kPage, in order.
const std::vector<std::string> kVisible = {"A word, a Word, a WORD.", "Hel", "lo",
                                           " world; wordword", "No match here."};

// Non-overlapping occurrences in each text, counted independently of the
// engine (ASCII case folding is enough for these texts).
int expectedCount(const std::string& pattern, bool caseInsensitive) {
    // Takes its argument by value, so folding never touches the caller's string. Bytes are cast to
    // unsigned char before std::tolower, which is undefined for negative values.
    auto fold = [&](std::string s) {
        if (caseInsensitive)
            for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    std::string p = fold(pattern);
    int n = 0;
    // Each visible node is scanned on its own, so a pattern that spans nodes counts zero. "Hello"
    // and "lo w" cross the "Hel"|"lo" split and expect no hits, which also checks that findText
    // does not join text nodes.
    for (const std::string& t : kVisible) {
        std::string s = fold(t);
        // The next search resumes after the whole match, so overlaps are not counted: "word" in "
        // world; wordword" is found at 8 and then at 12.
        for (size_t at = s.find(p); at != std::string::npos; at = s.find(p, at + p.size())) ++n;
    }
    return n;
}

// One hit reduced to its node's text and start offset. The defaulted == and the stream operator
// let EXPECT_EQ compare whole vectors and print them on failure.
struct Hit {
    std::string text;
    int32_t start;
    bool operator==(const Hit&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Hit& h) {
        return os << '"' << h.text << "\"@" << h.start;
    }
};

// Drops each span's end, so two hits compare equal by node text and start alone.
std::vector<Hit> hitsOf(const std::vector<ldomWordSpan>& words) {
    std::vector<Hit> out;
    for (const ldomWordSpan& w : words) out.push_back({utf8(w.node->getText()), w.start});
    return out;
}

TEST(FindText, CountsMatchAnIndependentCount) {
    auto doc = markup::build(kPage, markup::Writer::Filter);
    // Worked count for "a": case-sensitive gives 3 (two in the first paragraph, one in "match");
    // case-insensitive adds the leading "A" for 4.
    for (const char* pattern : {"word", "Word", "WORD", "wOrD", "a", "Hello", "lo w", "here."}) {
        for (bool ci : {false, true}) {
            for (bool reverse : {false, true}) {
                SCOPED_TRACE(std::string(pattern) + (ci ? " ci" : " cs") + (reverse ? " rev" : ""));
                std::vector<ldomWordSpan> words;
                // The seventh argument caps the number of hits and the eighth the height span.
                // Both are 0 here, and the exact counts below show that 0 lets every hit through.
                bool found = doc->findText(LVString16(pattern), ci, reverse, 0, 0, words, 0, 0);
                int expected = expectedCount(pattern, ci);
                EXPECT_EQ(static_cast<int>(words.size()), expected);
                // findText reports success exactly when it appended at least one hit.
                EXPECT_EQ(found, expected > 0);
                for (const ldomWordSpan& w : words) {
                    LVString16 got = w.getText();
                    LVString16 want(pattern);
                    // Matches keep the document's case, so in case-insensitive mode both sides are
                    // lowered before the text comparison.
                    if (ci) {
                        got.toLower();
                        want.toLower();
                    }
                    EXPECT_EQ(utf8(got), utf8(want));
                }
            }
        }
    }
}

TEST(FindText, OrderAndCount) {
    auto doc = markup::build(kPage, markup::Writer::Filter);
    std::vector<ldomWordSpan> forward, backward, one;
    ASSERT_TRUE(doc->findText(LVString16("word"), true, false, 0, 0, forward, 0, 0));
    ASSERT_TRUE(doc->findText(LVString16("word"), true, true, 0, 0, backward, 0, 0));
    // Case-insensitive hits in document order are offsets 2, 10 and 18 in the first paragraph,
    // then 8 and 12 in " world; wordword". Neither the title nor the script contributes.
    const std::vector<Hit> expected = {{kVisible[0], 2},
                                       {kVisible[0], 10},
                                       {kVisible[0], 18},
                                       {kVisible[3], 8},
                                       {kVisible[3], 12}};
    EXPECT_EQ(hitsOf(forward), expected);
    // A reverse search returns the same hits, last first.
    std::vector<Hit> reversed(expected.rbegin(), expected.rend());
    EXPECT_EQ(hitsOf(backward), reversed);

    // A cap of 1 forward keeps the first hit. A cap of 2 backward keeps the last two, the later
    // one first.
    ASSERT_TRUE(doc->findText(LVString16("word"), true, false, 0, 0, one, 1, 0));
    EXPECT_EQ(hitsOf(one), (std::vector<Hit>{expected.front()}));
    one.clear();
    ASSERT_TRUE(doc->findText(LVString16("word"), true, true, 0, 0, one, 2, 0));
    EXPECT_EQ(hitsOf(one), (std::vector<Hit>{expected[4], expected[3]}));

    // Hits are appended to what the list already holds.
    EXPECT_FALSE(doc->findText(LVString16("absent"), true, false, 0, 0, one, 0, 0));
    // An empty pattern also fails. Neither failed call adds or removes entries, so the two hits
    // from the capped search remain.
    EXPECT_FALSE(doc->findText(LVString16(""), true, false, 0, 0, one, 0, 0));
    EXPECT_EQ(one.size(), 2u);
}

TEST(FindText, MaxHeightKeepsTheNearestHits) {
    auto doc = markup::build(kPage, markup::Writer::Filter);
    ldomNode* body = positionFromString(doc.get(), LVString16("/html/body")).getNode();
    ASSERT_NE(body, nullptr);
    // Paragraph boxes as a layout would place them.
    for (int i = 0; i < 3; ++i) {
        RenderRect r;
        // Paragraphs get boxes 100 high at y = 0, 1000 and 2000, so hits in different paragraphs
        // are at least 1000 apart.
        r.y = 1000 * i;
        r.height = 100;
        body->getChildNode(i)->setRenderData(r);
        RenderRect inner;
        // Where a paragraph's second child is an element (here only the <b> of the second
        // paragraph), it gets a default box as well.
        if (ldomNode* b = body->getChildNode(i)->getChildNode(1); b && b->isElement())
            b->setRenderData(inner);
    }
    std::vector<ldomWordSpan> words;
    // With a 500 height limit only hits within one paragraph box fit. Forward, that is the first
    // paragraph's three. Backward, the search begins at the end, so the second paragraph's two are
    // kept. A 5000 limit lets all five through.
    ASSERT_TRUE(doc->findText(LVString16("word"), true, false, 0, 0, words, 0, 500));
    EXPECT_EQ(words.size(), 3u);  // the hits of the first paragraph
    words.clear();
    ASSERT_TRUE(doc->findText(LVString16("word"), true, true, 0, 0, words, 0, 500));
    ASSERT_EQ(words.size(), 2u);  // backwards: the second paragraph, not the first
    EXPECT_EQ(utf8(words[0].node->getText()), kVisible[3]);
    words.clear();
    ASSERT_TRUE(doc->findText(LVString16("word"), true, false, 0, 0, words, 0, 5000));
    EXPECT_EQ(words.size(), 5u);
}

TEST(FindText, WithinARange) {
    auto doc = markup::build(kPage, markup::Writer::Filter);
    ldomNode* first = positionFromString(doc.get(), LVString16("/html/body/p[1]/text()")).getNode();
    ldomNode* last =
        positionFromString(doc.get(), LVString16("/html/body/p[2]/text()[2]")).getNode();
    ASSERT_TRUE(first && last);
    // From inside the first "word" to the middle of "wordword".
    ldomXRange range(ldomPosition(first, 3), ldomPosition(last, 12));
    // Only words wholly inside the range are hits. The one at 2 starts before offset 3 and is left
    // out. The one at 8 ends exactly at 12 and is kept. The one at 12 starts at the range end and
    // is left out.
    for (bool reverse : {false, true}) {
        std::vector<ldomWordSpan> words;
        ASSERT_TRUE(findTextInRange(range, LVString16("word"), true, reverse, words, 0, 0));
        std::vector<Hit> expected = {{kVisible[0], 10}, {kVisible[0], 18}, {kVisible[3], 8}};
        if (reverse) std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(hitsOf(words), expected);
    }
    // A range that ends at an element offset.
    ldomNode* body = first->getParentNode()->getParentNode();
    // Body child offsets 1 to 2 cover the second paragraph, whose two lowercase "word" hits are
    // found case-sensitively. The first paragraph's lowercase hit at 2 lies outside, or the count
    // would be 3.
    ldomXRange twoParagraphs(ldomPosition(body, 1), ldomPosition(body, 2));
    for (bool reverse : {false, true}) {
        std::vector<ldomWordSpan> words;
        findTextInRange(twoParagraphs, LVString16("word"), false, reverse, words, 0, 0);
        EXPECT_EQ(words.size(), 2u);
    }
}

TEST(RangeText, BlocksHiddenElementsAndLimits) {
    auto doc = markup::build(kPage, markup::Writer::Filter);
    // Blocks are joined by newlines, while the inline <b> joins "Hel" and "lo" directly. Title and
    // script text do not appear.
    EXPECT_EQ(utf8(dumpDocumentText(doc.get())),
              "A word, a Word, a WORD.\nHello world; wordword\nNo match here.");
    ldomNode* root = doc->getRootNode();
    // A 0 separator puts nothing between blocks.
    EXPECT_EQ(utf8(ldomXRange(root).getRangeText(0)),
              "A word, a Word, a WORD.Hello world; wordwordNo match here.");
    // The 25-character limit counts the separator: 23 characters of the first paragraph, the
    // newline, then "H".
    EXPECT_EQ(utf8(ldomXRange(root).getRangeText(u'\n', 25)), "A word, a Word, a WORD.\nH");

    ldomNode* first = positionFromString(doc.get(), LVString16("/html/body/p[1]/text()")).getNode();
    ldomNode* lo = positionFromString(doc.get(), LVString16("/html/body/p[2]/b/text()")).getNode();
    // From offset 18 of the first text to offset 1 of "lo", the text is "WORD.", the default
    // newline at the block change, "Hel", and one character of "lo".
    EXPECT_EQ(utf8(ldomXRange(ldomPosition(first, 18), ldomPosition(lo, 1)).getRangeText()),
              "WORD.\nHell");
    // A range whose start lies after its end yields empty text.
    EXPECT_EQ(utf8(ldomXRange(ldomPosition(lo, 1), ldomPosition(first, 18)).getRangeText()), "");

    // Leaving a block is a boundary too; cells are blocks; inline elements are not.
    auto mixed = markup::build(
        "<body><div>a<p>b</p>c</div><table><tr><td>1</td><td>2</td></tr></table>x<i>y</i></body>");
    // A block inside a block and the text after it each start a new line, and table cells are
    // separate lines. The inline <i> joins "x" and "y".
    EXPECT_EQ(utf8(dumpDocumentText(mixed.get())), "a\nb\nc\n1\n2\nxy");
}

TEST(RangeList, SortsIntoDocumentOrder) {
    auto doc = markup::build(kPage, markup::Writer::Filter);
    std::vector<ldomWordSpan> words;
    doc->findText(LVString16("word"), true, true, 0, 0, words, 0, 0);
    ldomXRangeList& list = doc->getSelections();
    // Hits arrive in reverse order and each becomes a range with flags 1, so sort has real
    // reordering to do.
    for (const ldomWordSpan& w : words) list.add(w.toRange(1));
    list.sort();
    ASSERT_EQ(list.size(), 5);
    // compare is negative for each earlier range, which shows strict document order with no
    // duplicates.
    for (int i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].compare(list[i]), 0);
    EXPECT_EQ(list[0].getStart().getOffset(), 2);
    // The first "word" starts at offset 2 and ends at 6. Offset 5 is inside and 6 is not, so
    // isInside treats the end as exclusive.
    EXPECT_TRUE(list[0].isInside(ldomIndexedPointer(list[0].getStart().getNode(), 5)));
    EXPECT_FALSE(list[0].isInside(ldomIndexedPointer(list[0].getStart().getNode(), 6)));
    // erase removes by index, shrinking the list by one.
    list.erase(0);
    EXPECT_EQ(list.size(), 4);
}

}  // namespace
