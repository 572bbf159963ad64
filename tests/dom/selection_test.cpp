// Word and sentence moves, the highlight merge and the flat text index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "dom/position.h"
#include "dom/range.h"
#include "dom/text_index.h"
#include "markup_driver.h"

namespace {

using markup::utf8;

// Offsets in the first text: H0 e1 _2 s3 a4 i5 d6 .7 _8 T9 ... \t13 t14 ... _18 w19.
const char* kWords =
    "<html><body><p>He said. Then\tthey went</p><p>One two</p>"
    "<script>hidden</script><p>Last.</p></body></html>";

// Resolves a path to its node through positionFromString; the tests assert the results are
// non-null before using them.
ldomNode* textAt(ldomDocument* doc, const char* path) {
    return positionFromString(doc, LVString16(path)).getNode();
}

// Selects which of the four ldomIndexedPointer word moves a table row exercises.
enum Move { PrevStart, NextStart, PrevEnd, NextEnd };

TEST(WordMoves, BlanksOnlySeparateWordsAndBlocksLimitTheWalk) {
    auto doc = markup::build(kWords, markup::Writer::Filter);
    ldomNode* p1 = textAt(doc.get(), "/html/body/p[1]/text()");
    ldomNode* p2 = textAt(doc.get(), "/html/body/p[2]/text()");
    ldomNode* p4 = textAt(doc.get(), "/html/body/p[3]/text()");
    ASSERT_TRUE(p1 && p2 && p4);
    // One move: start node and offset, whether the walk may leave the block, the expected result,
    // and where the pointer must end. Rows that fail expect the pointer unmoved. Worked from the
    // first text: ends land after "He" (2), after "said." (8, so the stop belongs to the word) and
    // after "Then\tthey" (18). From 16 the previous end is 8. Across blocks, the previous start
    // from "Last." is "two" at 4, and the previous end from "One two" is the first text's end at
    // 23.
    struct Case {
        Move move;
        ldomNode* node;
        int32_t offset;
        bool thisBlockOnly;
        bool found;
        ldomNode* toNode;
        int32_t toOffset;
    } cases[] = {
        {NextStart, p1, 0, true, true, p1, 3},
        {NextStart, p1, 9, true, true, p1, 19},  // the tab joins "Then\tthey"
        {NextStart, p1, 19, true, false, p1, 19},
        {NextStart, p1, 19, false, true, p2, 0},
        {NextStart, p2, 4, false, true, p4, 0},  // the script is not shown text
        {PrevStart, p1, 19, true, true, p1, 9},
        {PrevStart, p1, 9, true, true, p1, 3},
        {PrevStart, p1, 0, true, false, p1, 0},
        {PrevStart, p2, 0, false, true, p1, 19},
        {PrevStart, p4, 0, false, true, p2, 4},
        {NextEnd, p1, 0, true, true, p1, 2},
        {NextEnd, p1, 2, true, true, p1, 8},
        {NextEnd, p1, 9, true, true, p1, 18},
        {NextEnd, p1, 23, true, false, p1, 23},
        {NextEnd, p1, 23, false, true, p2, 3},
        {PrevEnd, p1, 19, true, true, p1, 18},
        {PrevEnd, p1, 16, true, true, p1, 8},
        {PrevEnd, p1, 2, true, false, p1, 2},
        {PrevEnd, p2, 2, false, true, p1, 23},
    };
    for (const Case& c : cases) {
        ldomIndexedPointer p(c.node, c.offset);
        bool found = false;
        switch (c.move) {
            case PrevStart:
                found = p.prevVisibleWordStart(c.thisBlockOnly);
                break;
            case NextStart:
                found = p.nextVisibleWordStart(c.thisBlockOnly);
                break;
            case PrevEnd:
                found = p.prevVisibleWordEnd(c.thisBlockOnly);
                break;
            case NextEnd:
                found = p.nextVisibleWordEnd(c.thisBlockOnly);
                break;
        }
        // The trace is opened after the move, but it still labels every EXPECT that follows in
        // this iteration.
        SCOPED_TRACE("move " + std::to_string(c.move) + " from " + utf8(c.node->getText()) + "@" +
                     std::to_string(c.offset));
        // A move that finds nothing returns false and must leave the pointer where it began, as
        // the not-found rows check.
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(p.getNode(), c.toNode);
        EXPECT_EQ(p.getOffset(), c.toOffset);
    }
}

// A stop starts a sentence only when a blank follows it. Offset 9 in "He said. Then" is a start,
// offset 8 in "He said.Then" is not, and the start of a block always is.
TEST(SentenceMoves, StartsNeedABlankAfterTheStop) {
    auto doc = markup::build(
        "<html><body><p>He said. Then</p><p>He said.Then</p><p>Why? <i>So</i> it is</p>"
        "</body></html>",
        markup::Writer::Filter);
    ldomNode* a = textAt(doc.get(), "/html/body/p[1]/text()");
    ldomNode* b = textAt(doc.get(), "/html/body/p[2]/text()");
    ldomNode* so = textAt(doc.get(), "/html/body/p[3]/i/text()");
    ASSERT_TRUE(a && b && so);
    EXPECT_TRUE(ldomIndexedPointer(a, 9).atSentenceStart());
    EXPECT_TRUE(ldomIndexedPointer(a, 0).atSentenceStart());
    EXPECT_FALSE(ldomIndexedPointer(a, 3).atSentenceStart());
    EXPECT_FALSE(ldomIndexedPointer(b, 8).atSentenceStart());
    // The stop before it is found in an earlier text node of the block.
    EXPECT_TRUE(ldomIndexedPointer(so, 0).atSentenceStart());
    // Ends sit right after the stop (8), and also at the end of a block when no word follows (13).
    EXPECT_TRUE(ldomIndexedPointer(a, 8).atSentenceEnd());
    EXPECT_FALSE(ldomIndexedPointer(a, 2).atSentenceEnd());
    EXPECT_TRUE(ldomIndexedPointer(a, 13).atSentenceEnd());  // no word follows in the block

    // From inside "said", the sentence start is the block start 0 and its end is 8, just after the
    // stop.
    ldomIndexedPointer p(a, 5);
    ASSERT_TRUE(p.moveToSentenceStart());
    EXPECT_EQ(p.getOffset(), 0);
    ASSERT_TRUE(p.moveToSentenceEnd());
    EXPECT_EQ(p.getOffset(), 8);
    p = ldomIndexedPointer(a, 0);
    // Next-sentence moves go from 0 to 9, then past "Then" to the start of the next block. The
    // previous-sentence move then returns to 9.
    ASSERT_TRUE(p.moveToNextSentence());
    EXPECT_EQ(p.getOffset(), 9);
    ASSERT_TRUE(p.moveToNextSentence());  // the next block starts a sentence
    EXPECT_EQ(p.getNode(), b);
    EXPECT_EQ(p.getOffset(), 0);
    ASSERT_TRUE(p.moveToPrevSentence());
    EXPECT_EQ(p.getNode(), a);
    EXPECT_EQ(p.getOffset(), 9);
    p = ldomIndexedPointer(so, 0);
    EXPECT_FALSE(p.moveToNextSentence());  // the last sentence of the book
    // The failed move leaves the pointer on the same node.
    EXPECT_EQ(p.getNode(), so);
}

// A document of one text, for ranges by offset.
struct Flat {
    // Members initialize in declaration order, so doc is built before text looks up its single
    // text node. Offsets are easy to read: '0' to '9' sit at 0 to 9 and 'a' to 'j' at 10 to 19.
    Ref<ldomDocument> doc = markup::build("<html><body><p>0123456789abcdefghij</p></body></html>",
                                          markup::Writer::Filter);
    ldomNode* text = textAt(doc.get(), "/html/body/p/text()");
    // Builds a range between two offsets of that text with the given flag bits. Nothing orders the
    // offsets, which lets a test pass a reversed range.
    ldomXRange range(int a, int b, uint32_t flags) const {
        return ldomXRange(ldomPosition(text, a), ldomPosition(text, b), flags);
    }
};

// One merged output range as start offset, end offset and flags; the defaulted == compares all
// three.
struct Piece {
    int32_t start, end;
    uint32_t flags;
    bool operator==(const Piece&) const = default;
};

// Feeds the inputs into an ldomXRangeList and runs mergeRanges into a second list. Only offsets
// are read back, so all inputs must lie in the same text node, as Flat's do.
std::vector<Piece> merged(const Flat& f, const std::vector<ldomXRange>& in) {
    ldomXRangeList list, out;
    for (const ldomXRange& r : in) list.add(r);
    mergeRanges(list, out);
    std::vector<Piece> pieces;
    for (const ldomXRange& r : out)
        pieces.push_back({r.getStart().getOffset(), r.getEnd().getOffset(), r.getFlags()});
    (void)f;
    return pieces;
}

// Overlaps split at every boundary, and each piece carries the bitwise OR of the flags covering
// it. (2,8,1) and (5,12,2) become 2-5 with 1, 5-8 with 3 and 8-12 with 2. A range inside another
// splits it into three, disjoint ranges stay apart, and two identical ranges with 1 and 4 become
// one piece with 5.
TEST(MergeRanges, OverlapsCarryTheOrOfTheirFlags) {
    Flat f;
    ASSERT_NE(f.text, nullptr);
    struct Case {
        std::vector<ldomXRange> in;
        std::vector<Piece> out;
    } cases[] = {
        {{}, {}},
        {{f.range(2, 8, 1), f.range(5, 12, 2)}, {{2, 5, 1}, {5, 8, 3}, {8, 12, 2}}},
        {{f.range(2, 12, 1), f.range(4, 6, 2)}, {{2, 4, 1}, {4, 6, 3}, {6, 12, 1}}},
        {{f.range(2, 4, 1), f.range(8, 10, 1)}, {{2, 4, 1}, {8, 10, 1}}},
        {{f.range(2, 6, 1), f.range(2, 6, 4)}, {{2, 6, 5}}},
        // A reversed range and one with a null end are left out.
        {{f.range(8, 2, 1), f.range(3, 5, 2),
          ldomXRange(ldomPosition(f.text, 1), ldomPosition(), 1)},
         {{3, 5, 2}}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        std::vector<Piece> got = merged(f, cases[i].in);
        // The size is asserted first so the element loop never indexes past the expected list.
        ASSERT_EQ(got.size(), cases[i].out.size());
        for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], cases[i].out[k]) << k;
    }
}

// The flat index collects visible text in document order. Inline markup does not break a word
// there, but blocks do.
TEST(TextIndex, FindsAcrossInlineMarkupAndSoftHyphens) {
    auto doc = markup::build(
        "<html><head><title>never</title></head><body><p>Hel<i>lo</i> wor\xC2\xAD"
        "ld, hello World.</p><p>wor</p><p>ld again</p></body></html>",
        markup::Writer::Filter);
    ldomTextIndex index(doc.get());
    std::vector<ldomTextHit> hits;
    // The second argument selects case-insensitive matching: with true, "Hello" and "hello" both
    // match; with false, only "hello". A limit of -1 returns every hit.
    EXPECT_EQ(index.findAll(LVString16("hello"), true, -1, hits), 2);
    ASSERT_EQ(hits.size(), 2u);
    // The first hit spans two text nodes.
    EXPECT_EQ(utf8(hits[0].range.getRangeText()), "Hello");
    EXPECT_NE(hits[0].range.getStart().getNode(), hits[0].range.getEnd().getNode());
    hits.clear();
    EXPECT_EQ(index.findAll(LVString16("hello"), false, -1, hits), 1);
    hits.clear();
    // The soft hyphen is skipped; the blocks "wor" and "ld" do not join.
    EXPECT_EQ(index.findAll(LVString16("world"), true, -1, hits), 2);
    ASSERT_EQ(hits.size(), 2u);
    // Hit ranges map back to tree text, so the soft hyphen the search skipped still appears in the
    // range text.
    EXPECT_EQ(utf8(hits[0].range.getRangeText()),
              "wor\xC2\xAD"
              "ld");
    // context returns the hit with some surrounding text, with "..." where that text was cut.
    EXPECT_EQ(utf8(index.context(hits[1], 8)), "...hello World.");
    hits.clear();
    EXPECT_EQ(index.findAll(LVString16("never"), true, -1, hits), 0);  // the head is not text
    // The limit caps the hits returned, not the count.
    EXPECT_EQ(index.findAll(LVString16("l"), false, 1, hits), 7);
    EXPECT_EQ(hits.size(), 1u);

    // Tree positions to flat offsets and bounded searches both ways.
    ldomNode* lo = positionFromString(doc.get(), LVString16("/html/body/p[1]/i/text()")).getNode();
    ASSERT_NE(lo, nullptr);
    // Flat offsets count visible characters. "Hel" is 3 long, so offset 1 in "lo" is 4.
    const uint32_t o = index.flatOffsetOf(ldomPosition(lo, 1));
    EXPECT_EQ(o, 4u);
    // Offset -1 on the <i> element maps to where its text starts, 3.
    EXPECT_EQ(index.flatOffsetOf(ldomPosition(lo->getParentNode(), -1)), 3u);
    EXPECT_EQ(index.flatOffsetOf(ldomPosition(doc->getRootNode(), 0)), 0u);
    auto collect = [&](uint32_t from, uint32_t to, bool reverse) {
        std::vector<uint32_t> at;
        index.search(LVString16("l"), false, from, to, reverse, [&](uint32_t a, uint32_t) {
            at.push_back(a);
            return true;
        });
        return at;
    };
    // In the flat text "Hello" the l's sit at 2 and 3, and a forward search bounded by 0 and 4
    // finds both.
    EXPECT_EQ(collect(0, 4, false), (std::vector<uint32_t>{2, 3}));
    // A reverse search reports hits from later to earlier offsets.
    EXPECT_EQ(collect(3, 1000, true).front() > collect(3, 1000, true).back(), true);
    // With the bound at 3, only the l at 2 is reported.
    EXPECT_EQ(collect(0, 3, true), (std::vector<uint32_t>{2}));
    // An empty span finds nothing.
    EXPECT_TRUE(collect(4, 4, false).empty());
}

}  // namespace
