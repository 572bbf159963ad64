// The page splitter driven with synthetic lines: break rules, exact fits,
// lines taller than the page, footnote placement and splitting, the page
// list's stored form and the progress reports.
#include "layout/page_split.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "foundation/serialbuf.h"

namespace {

// One call to the splitter: a line, a block box closed, entering or
// leaving a note, or a link from the last line.
struct Op {
    // a and b are the start and end y for Line and Box. flags are split flags. id is used by Enter
    // and Link. linesBefore and draws are read only for Box.
    enum Kind { Line, Box, Enter, Leave, Link } kind;
    int32_t a = 0;
    int32_t b = 0;
    uint32_t flags = 0;
    const char* id = "";
    size_t linesBefore = 0;
    bool draws = true;
};
// The fields left out take their defaults: id "", linesBefore 0, draws true.
Op line(int32_t start, int32_t end, uint32_t flags = 0) { return {Op::Line, start, end, flags}; }
// A box from start to end that opened when linesBefore lines were recorded
// and draws a background; space(): one that draws nothing.
Op box(int32_t start, int32_t end, size_t linesBefore, uint32_t flags = 0) {
    return {Op::Box, start, end, flags, "", linesBefore, true};
}
Op space(int32_t start, int32_t end, size_t linesBefore, uint32_t flags = 0) {
    return {Op::Box, start, end, flags, "", linesBefore, false};
}
Op enter(const char* id) { return {Op::Enter, 0, 0, 0, id}; }
Op leave() { return {Op::Leave}; }
Op link(const char* id) { return {Op::Link, 0, 0, 0, id}; }
// count lines of h pixels from y.
std::vector<Op> lines(int32_t y, int count, int32_t h) {
    std::vector<Op> out;
    for (int i = 0; i < count; ++i) out.push_back(line(y + i * h, y + (i + 1) * h));
    return out;
}
// Wraps a note body in enter/leave, so its lines are recorded inside that note.
std::vector<Op> note(const char* id, std::vector<Op> body) {
    body.insert(body.begin(), enter(id));
    body.push_back(leave());
    return body;
}
// Concatenates op lists in the order given.
std::vector<Op> cat(std::initializer_list<std::vector<Op>> parts) {
    std::vector<Op> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Replays the ops on a new context over an empty page list. finalize() runs once after the last op
// and before the list is returned.
LVPageList split(const std::vector<Op>& ops, int32_t pageHeight) {
    LVPageList pages;
    LVPageSplitContext ctx(&pages, pageHeight);
    for (const Op& op : ops) {
        switch (op.kind) {
            case Op::Line:
                ctx.addLine(op.a, op.b, op.flags);
                break;
            case Op::Box:
                ctx.addBox(op.a, op.b, op.flags, op.linesBefore, op.draws);
                break;
            case Op::Enter:
                ctx.enterFootNote(LVString16(op.id));
                break;
            case Op::Leave:
                ctx.leaveFootNote();
                break;
            case Op::Link:
                ctx.addLink(LVString16(op.id));
                break;
        }
    }
    ctx.finalize();
    return pages;
}

// "start+height" per page, footnote fragments in brackets: "0+50[1000+30]".
std::string describe(const LVPageList& pages) {
    std::string out;
    for (int i = 0; i < pages.length(); ++i) {
        const LVPageEntry& p = pages[i];
        EXPECT_EQ(p.index, i);
        if (!out.empty()) out += " ";
        out += std::to_string(p.start) + "+" + std::to_string(p.height);
        if (p.footnotes.empty()) continue;
        out += "[";
        for (size_t f = 0; f < p.footnotes.size(); ++f) {
            if (f) out += ",";
            out +=
                std::to_string(p.footnotes[f].start) + "+" + std::to_string(p.footnotes[f].height);
        }
        out += "]";
    }
    return out;
}

// splitFlags takes the rule for the break before a line first and the rule for the break after it
// second. The AfterAlwaysOpensPage case below relies on that order.
constexpr uint32_t kAvoidAfter = splitFlags(SplitAuto, SplitAvoid);
constexpr uint32_t kAvoidBefore = splitFlags(SplitAvoid, SplitAuto);
constexpr uint32_t kAlwaysBefore = splitFlags(SplitAlways, SplitAuto);

struct SplitCase {
    const char* name;
    std::vector<Op> ops;
    int32_t pageHeight;
    const char* expected;
};

// GoogleTest prints a parameter through this overload, so failures show the case name instead of
// raw bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class PageSplitCases : public ::testing::TestWithParam<SplitCase> {};

// One test body serves every table below, via INSTANTIATE_TEST_SUITE_P.
TEST_P(PageSplitCases, Pages) {
    const SplitCase& c = GetParam();
    EXPECT_EQ(describe(split(c.ops, c.pageHeight)), c.expected);
}

// Pages include gaps. In GapsBetweenLinesCount, 0–10 and 60–100 fill 100 pixels and 100–101 opens
// a page. In TallLineIsCutAcrossPages the 250-pixel line starts a page at 10 and is cut every 100:
// 10, 110, 210. The last piece (210–260) shares its page with 260–270, giving 210+60. In
// AvoidKeepsTitleWithParagraph, 90–120 overflows at 120 > 100, and the avoid on 80–90 moves the
// break back to 80. With page height 0, each page takes one pixel.
const SplitCase kBreakCases[] = {
    {"AlwaysOpensPage", {line(0, 10), line(10, 20, kAlwaysBefore)}, 100, "0+10 10+10"},
    {"AlwaysOnFirstLineMakesNoEmptyPage", {line(0, 10, kAlwaysBefore)}, 100, "0+10"},
    {"AvoidAndAlwaysGiveNoBreak",
     {line(0, 10, kAvoidAfter), line(10, 20, kAlwaysBefore)},
     100,
     "0+20"},
    {"AfterAlwaysOpensPage",
     {line(0, 10, splitFlags(SplitAuto, SplitAlways)), line(10, 20)},
     100,
     "0+10 10+10"},
    {"ExactFitStays", {line(0, 50), line(50, 100)}, 100, "0+100"},
    {"OnePixelMoreMoves", {line(0, 50), line(50, 101)}, 100, "0+50 50+51"},
    {"GapsBetweenLinesCount", {line(0, 10), line(60, 100), line(100, 101)}, 100, "0+100 100+1"},
    {"TallLineIsCutAcrossPages",
     {line(0, 10), line(10, 260), line(260, 270)},
     100,
     "0+10 10+100 110+100 210+60"},
    {"TallLineExactMultiple", {line(0, 300)}, 100, "0+100 100+100 200+100"},
    {"RowOf5000InPagesOf800",
     {line(0, 5000)},
     800,
     "0+800 800+800 1600+800 2400+800 3200+800 4000+800 4800+200"},
    // 64-bit arithmetic on positions; reversed and empty lines make no page.
    {"ExtremeCoordinates",
     {line(INT32_MIN, INT32_MIN + 10), line(100, 50), line(INT32_MAX - 5, INT32_MAX)},
     1 << 30,
     "-2147483648+10 2147483642+5"},
    {"AvoidKeepsTitleWithParagraph",
     {line(0, 40), line(40, 80), line(80, 90, kAvoidAfter), line(90, 120)},
     100,
     "0+80 80+40"},
    {"AvoidWithoutBreakPointBreaksAtOverflow",
     {line(0, 60, kAvoidAfter), line(60, 120, kAvoidBefore)},
     100,
     "0+60 60+60"},
    {"OverlappingLineAddsOnlyWhatIsBelow", {line(0, 50), line(20, 60), line(10, 30)}, 100, "0+60"},
    {"NoLinesNoPages", {}, 100, ""},
    {"ZeroPageHeightStillProgresses", {line(0, 3)}, 0, "0+1 1+1 2+1"},
};
// Case names become test names, so each must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Breaks, PageSplitCases, ::testing::ValuesIn(kBreakCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Block boxes: what a box draws below its lines, or in place of them, is on
// the pages as well; the room of a box that draws nothing is space, kept
// only where it is taller than a page.
const SplitCase kBoxCases[] = {
    {"EmptyBoxIsCutLikeATallLine", {box(0, 250, 0), line(250, 260)}, 100, "0+100 100+100 200+60"},
    {"EmptyBoxAfterAGapStartsItsPage",
     {line(0, 10), box(40, 290, 1), line(290, 300)},
     100,
     "0+10 40+100 140+100 240+60"},
    {"EmptyBoxThatFitsStays", {line(0, 10), box(10, 60, 1), line(60, 70)}, 100, "0+70"},
    {"BoxBelowItsLinesLengthensTheLast",
     {line(0, 10), line(10, 20), box(0, 250, 0)},
     100,
     "0+10 10+100 110+100 210+40"},
    {"BoxPaddingMovesWithItsLastLine",
     {line(0, 90), line(90, 95), box(0, 105, 1), line(105, 110)},
     100,
     "0+90 90+20"},
    {"BoxWithinItsLinesAddsNothing", {line(0, 50), box(0, 40, 0), line(50, 60)}, 100, "0+60"},
    {"ContainedLastLineIsLengthened", {line(0, 50), line(10, 20), box(0, 80, 0)}, 100, "0+80"},
    {"EmptyBoxKeepsItsBreaks",
     {line(0, 10), box(10, 30, 1, kAlwaysBefore), line(30, 40)},
     100,
     "0+10 10+30"},
    {"EmptyBoxOfNoHeightAddsNothing",
     {line(0, 10), box(10, 10, 1, kAlwaysBefore), line(10, 20)},
     100,
     "0+20"},
    {"SpaceTallerThanAPageIsCutIntoPages",
     {space(0, 250, 0), line(250, 260)},
     100,
     "0+100 100+100 200+60"},
    {"SpaceAtABreakGoes", {line(0, 90), space(90, 120, 1), line(120, 130)}, 100, "0+90 120+10"},
    {"SpaceAfterAnAskedBreakStays",
     {line(0, 90), space(90, 120, 1, kAlwaysBefore), line(120, 130)},
     100,
     "0+90 90+40"},
    {"SpaceBetweenBreaksMakesNoPage",
     {line(0, 10), space(10, 40, 1, kAlwaysBefore), line(40, 50, kAlwaysBefore)},
     100,
     "0+10 40+10"},
    {"BoxBetweenBreaksIsAPage",
     {line(0, 10), box(10, 40, 1, kAlwaysBefore), line(40, 50, kAlwaysBefore)},
     100,
     "0+10 10+30 40+10"},
    {"SpaceBelowTheLinesFitsOrGoes",
     {line(0, 10), space(0, 50, 0), line(50, 90), space(0, 120, 0), line(120, 130)},
     100,
     "0+90 120+10"},
    {"SpaceUnderABoxThatDrawsIsShown",
     {line(0, 90), box(0, 120, 0), line(120, 130)},
     100,
     "0+100 100+30"},
    // A box in a note's body: the note shown under the page holds it too.
    {"BoxInANoteIsPartOfTheNote",
     cat({{line(0, 10), link("n1")}, {enter("n1"), line(1000, 1010), box(1000, 1030, 1), leave()}}),
     100, "0+10[1000+30] 1000+30"},
};
INSTANTIATE_TEST_SUITE_P(Boxes, PageSplitCases, ::testing::ValuesIn(kBoxCases),
                         [](const auto& info) { return std::string(info.param.name); });

const SplitCase kFootnoteCases[] = {
    // 63 + (10 + 15) + 12 = 100 fits; one more pixel of text does not.
    {"TwoNotesReserveSumPlusGap",
     cat({{line(0, 20), link("n1"), line(20, 40), link("n2"), line(40, 63), line(63, 64)},
          note("n1", {line(1000, 1010)}),
          note("n2", {line(1010, 1025)})}),
     100, "0+63[1000+10,1010+15] 63+1 1000+25"},
    // 50 + 12 leaves 38: three note lines, the other three open the next page.
    {"LongNoteSplitsOverTwoPages",
     cat({{line(0, 50), link("n1"), line(50, 60)}, note("n1", lines(1000, 6, 10))}), 100,
     "0+50[1000+30] 50+10[1030+30] 1000+60"},
    {"ReferringLineMovesWithItsNote",
     cat({{line(0, 60), line(60, 80), link("n1")}, note("n1", {line(1000, 1030)})}), 100,
     "0+60 60+20[1000+30] 1000+30"},
    // The referring line is first on its page: the part that fits stays.
    {"FirstLinePlacesWhatFits", cat({{line(0, 70), link("n1")}, note("n1", lines(1000, 4, 10))}),
     100, "0+70[1000+10] 1000+40[1010+30]"},
    // Nothing of the note fits under its line: it opens the next page.
    {"FirstLineWithNoRoomMovesNoteOn",
     cat({{line(0, 90), link("n1")}, note("n1", lines(1000, 2, 10))}), 100,
     "0+90 1000+20[1000+20]"},
    // A note line taller than the page is cut; every pixel is shown.
    {"NoteLineTallerThanPageIsCut",
     cat({{line(0, 10), link("n1")}, note("n1", {line(1000, 1250)})}), 100,
     "0+10 10+0[1000+88] 10+0[1088+88] 10+0[1176+74] 1000+100 1100+100 1200+50"},
    // The break before the title takes back the note of a line moved with it.
    {"BreakPointRewindPlacesNoteAgain",
     cat({{line(0, 50), line(50, 60, kAvoidAfter), line(60, 70, kAvoidAfter), link("n1"),
           line(70, 95)},
          note("n1", {line(1000, 1010)})}),
     100, "0+50 50+45[1000+10] 1000+10"},
    {"NoteReferredTwiceShownOnce",
     cat({{line(0, 10), link("n1"), link("n1"), line(10, 20), link("n1")},
          note("n1", {line(1000, 1010)})}),
     100, "0+20[1000+10] 1000+10"},
    {"LinkToMissingNoteIgnored", {line(0, 10), link("nothing")}, 100, "0+10"},
    {"NestedNoteKeepsTheFirst",
     cat({{line(0, 10), link("a")},
          {enter("a"), line(1000, 1010), enter("b"), line(1010, 1020), leave(), leave()}}),
     100, "0+10[1000+20] 1000+20"},
};
// The same parameterised test, over the footnote table.
INSTANTIATE_TEST_SUITE_P(Footnotes, PageSplitCases, ::testing::ValuesIn(kFootnoteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With no page list, hasPageList() is false and every call below is made anyway. The test passes
// as long as none of them fails.
TEST(PageSplit, WithoutPageListRecordsNothing) {
    LVPageSplitContext ctx(nullptr, 100);
    EXPECT_FALSE(ctx.hasPageList());
    ctx.addLine(0, 10, 0);
    ctx.addLink(LVString16("n"));
    ctx.enterFootNote(LVString16("n"));
    ctx.leaveFootNote();
    ctx.finalize();
}

// An entry already in the list is kept at position 0, and the new pages follow it. 100–150 and
// 150–250 total 150 > 100, so the second line opens the page at 150, which is numbered 2 counting
// the cover.
TEST(PageSplit, CoverPageStaysFirstAndNumbering) {
    LVPageList pages;
    LVPageEntry cover;
    cover.type = PageCover;
    cover.height = 100;
    pages.add(cover);
    LVPageSplitContext ctx(&pages, 100);
    ctx.addLine(100, 150, 0);
    ctx.addLine(150, 250, 0);
    ctx.finalize();
    ASSERT_EQ(pages.length(), 3);
    EXPECT_EQ(pages[0].type, PageCover);
    EXPECT_EQ(pages[2].index, 2);
    EXPECT_EQ(pages[2].start, 150);
}

// Random books: every pixel of text, of every block box and of every
// referred note is on some page, the text and notes of a page fit into it,
// pages go down the strip.
TEST(PageSplit, RandomBooksLoseNothing) {
    static const char* const kIds[] = {"n0", "n1", "n2"};
    // A fixed seed makes every round reproducible.
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; ++round) {
        // Page heights range from 50 to 349.
        const int32_t h = 50 + static_cast<int32_t>(rng() % 300);
        std::vector<Op> ops;
        // Spans whose every pixel must lie on some page.
        std::vector<std::pair<int32_t, int32_t>> text;
        const int noteCount = static_cast<int>(rng() % 4);
        int32_t y = 0;
        size_t lineCount = 0;
        int32_t lastStart = 0;  // of the last line recorded
        for (int i = 0, n = 1 + static_cast<int>(rng() % 60); i < n; ++i) {
            y += static_cast<int32_t>(rng() % 3) * 5;
            // About one line in ten is up to 3h − 1 tall, which forces cutting across pages. The
            // others are 5 to 34 pixels.
            int32_t lh = rng() % 10 == 0 ? static_cast<int32_t>(rng() % (3 * h)) : 5 + rng() % 30;
            if (rng() % 8 == 0) {
                // A box of no lines, or one around the last line reaching
                // below it; one that draws nothing is space.
                bool empty = lineCount == 0 || rng() % 2 == 0;
                // An empty box starts at the current y. A box around the last line starts at that
                // line's top.
                int32_t top = empty ? y : lastStart;
                // A box around the last line opened before that line was recorded, so linesBefore
                // is one less than the count.
                Op b = box(top, y + lh, empty ? lineCount : lineCount - 1,
                           splitFlags(rng() % 3, rng() % 3));
                b.draws = rng() % 2 == 0;
                ops.push_back(b);
                // Only boxes that draw must be shown; a space box may be dropped at a break.
                if (b.draws) text.emplace_back(top, y + lh);
                // An empty box, or a space box, of some height counts as a line here. That lets a
                // later box be built around it as the last line.
                if (lh > 0 && (empty || !b.draws)) {
                    ++lineCount;
                    lastStart = y;
                }
                y += lh;
                continue;
            }
            ops.push_back(line(y, y + lh, splitFlags(rng() % 3, rng() % 3)));
            text.emplace_back(y, y + lh);
            ++lineCount;
            lastStart = y;
            y += lh;
            // Links are only made when notes exist, and only to ids of notes that will be entered.
            if (noteCount && rng() % 5 == 0) ops.push_back(link(kIds[rng() % noteCount]));
        }
        // One list of line spans per note id, checked below only if that note is referred to.
        std::vector<std::vector<std::pair<int32_t, int32_t>>> noteLines(3);
        for (int n = 0; n < noteCount; ++n) {
            ops.push_back(enter(kIds[n]));
            for (int i = 0, c = 1 + static_cast<int>(rng() % 12); i < c; ++i) {
                // About one note line in eight is up to 2h − 1 tall, so it must be cut across
                // pages.
                int32_t lh =
                    rng() % 8 == 0 ? static_cast<int32_t>(rng() % (2 * h)) : 5 + rng() % 20;
                ops.push_back(line(y, y + lh));
                text.emplace_back(y, y + lh);
                noteLines[static_cast<size_t>(n)].emplace_back(y, y + lh);
                y += lh;
                // Notes referring to notes, themselves included.
                if (rng() % 6 == 0) ops.push_back(link(kIds[rng() % noteCount]));
            }
            ops.push_back(leave());
        }
        // SCOPED_TRACE adds the round and the full page layout to every failure in this scope.
        LVPageList pages = split(ops, h);
        SCOPED_TRACE("round " + std::to_string(round) + ": " + describe(pages));

        std::vector<std::pair<int32_t, int32_t>> shown, notesShown;
        for (int i = 0; i < pages.length(); ++i) {
            const LVPageEntry& p = pages[i];
            int64_t used = p.height;
            // The same 12-pixel gap the footnote cases count, once per page with notes. Text, gap
            // and all fragments must fit in h.
            if (!p.footnotes.empty()) used += 12;
            for (const auto& f : p.footnotes) {
                used += f.height;
                notesShown.emplace_back(f.start, f.start + f.height);
            }
            EXPECT_LE(used, h);
            // No page is empty: it holds text height or at least one note fragment.
            EXPECT_GT(p.height + static_cast<int32_t>(p.footnotes.size()), 0);
            // Pages with only note fragments have height 0 and stay at their referring line's
            // start, so they are left out of the ordering check.
            if (i && p.height) {
                EXPECT_GE(p.start, pages[i - 1].start);
            }
            shown.emplace_back(p.start, p.start + p.height);
        }
        // Takes spans by value and sorts them. It then walks y from a, jumping to a span's end
        // whenever that span starts at or before y and ends past it. For example, [0,50) and
        // [40,90) cover 10..80: y goes 10 → 50 → 90 ≥ 80. Any uncovered pixel stops the walk short
        // of b.
        auto covered = [](std::vector<std::pair<int32_t, int32_t>> spans, int32_t a, int32_t b) {
            std::sort(spans.begin(), spans.end());
            int32_t y = a;
            for (const auto& s : spans)
                if (s.first <= y && s.second > y) y = s.second;
            return y >= b;
        };
        for (const auto& t : text)
            if (t.second > t.first) {
                EXPECT_TRUE(covered(shown, t.first, t.second)) << t.first;
            }
        // Every referred note is shown whole under the pages.
        for (int n = 0; n < noteCount; ++n) {
            bool referred = false;
            for (const Op& op : ops)
                if (op.kind == Op::Link && op.id == kIds[n]) referred = true;
            // A note nobody links to, not even another note, need not appear.
            if (!referred) continue;
            for (const auto& t : noteLines[static_cast<size_t>(n)])
                if (t.second > t.first) {
                    EXPECT_TRUE(covered(notesShown, t.first, t.second)) << kIds[n];
                }
        }
    }
}

// ---- stored form -------------------------------------------------------------

LVPageList samplePages() {
    // A cover entry first, then a page of height 70000 with two note fragments, then a short page
    // at 70000.
    LVPageList pages;
    LVPageEntry cover;
    cover.type = PageCover;
    cover.height = 800;
    pages.add(cover);
    LVPageEntry p;
    p.start = 0;
    p.height = 70000;  // beyond 16 bits
    p.footnotes = {{1000, 30}, {2000, 45}};
    pages.add(p);
    p.start = 70000;
    p.height = 12;
    p.footnotes.clear();
    pages.add(p);
    return pages;
}

// Serialises the list and returns exactly the bytes written, up to pos().
std::vector<uint8_t> stored(const LVPageList& pages) {
    SerialBuffer buf(16, true);
    EXPECT_TRUE(pages.serialize(buf));
    return std::vector<uint8_t>(buf.data(), buf.data() + buf.pos());
}

// The list read back must equal the one written, entry for entry, and must consume every stored
// byte.
TEST(PageListStore, RoundTrip) {
    LVPageList pages = samplePages();
    std::vector<uint8_t> bytes = stored(pages);
    SerialBuffer in(bytes.data(), bytes.size());
    LVPageList back;
    ASSERT_TRUE(back.deserialize(in));
    EXPECT_EQ(back.pages(), pages.pages());
    EXPECT_EQ(in.pos(), bytes.size());
}

// Each damaged input is read into a list that already holds one entry of height 7. A failed read
// must leave exactly that entry.
TEST(PageListStore, CorruptInputRejectedListUnchanged) {
    const std::vector<uint8_t> good = stored(samplePages());
    struct Corrupt {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Corrupt> cases;
    // Copies the good bytes and toggles bit 0x40 of one byte.
    auto flipped = [&](size_t at) {
        std::vector<uint8_t> b = good;
        b[at] ^= 0x40;
        return b;
    };
    cases.push_back({"first marker", flipped(0)});
    cases.push_back({"page start", flipped(12)});
    cases.push_back({"closing marker", flipped(good.size() - 6)});
    cases.push_back({"crc", flipped(good.size() - 1)});
    // Cuts at the empty input, at fixed short lengths, in the middle and one byte short of the
    // end.
    for (size_t cut : {size_t(0), size_t(5), size_t(11), good.size() / 2, good.size() - 1})
        cases.push_back(
            {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + long(cut))});
    {
        SerialBuffer b(64, true);
        b.writeTag("PageList");
        // A valid tag followed by a very large count and no entries at all.
        b.writeI32(0x7FFFFFFF);
        cases.push_back({"huge page count", std::vector<uint8_t>(b.data(), b.data() + b.pos())});
    }
    {
        SerialBuffer b(64, true);
        b.writeTag("PageList");
        b.writeI32(1);
        b.writeI32(0);
        b.writeI32(10);
        b.write8(0);
        // One page of start 0 and height 10, a zero byte, then a fragment count of 0xFFFFFFF0 with
        // no fragments behind it.
        b.writeU32(0xFFFFFFF0u);
        cases.push_back(
            {"huge fragment count", std::vector<uint8_t>(b.data(), b.data() + b.pos())});
    }
    {
        SerialBuffer b(64, true);
        b.writeTag("PageList");
        b.writeI32(-1);
        cases.push_back({"negative count", std::vector<uint8_t>(b.data(), b.data() + b.pos())});
    }
    for (const Corrupt& c : cases) {
        LVPageList pages;
        LVPageEntry keep;
        keep.height = 7;
        pages.add(keep);
        SerialBuffer in(c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(pages.deserialize(in)) << c.name;
        ASSERT_EQ(pages.length(), 1) << c.name;
        EXPECT_EQ(pages[0].height, 7) << c.name;
    }
}

// An empty list gives -1. A page owns y from its start up to the next page's start. So 249 belongs
// to the page at 100 even though that page ends at 200. y before the first start maps to page 0,
// and y past the last start maps to the last page.
TEST(PageList, FindPage) {
    LVPageList pages;
    EXPECT_EQ(pages.findPage(0), -1);
    for (int32_t start : {0, 100, 250}) {
        LVPageEntry p;
        p.start = start;
        p.height = 100;
        pages.add(p);
    }
    const std::pair<int32_t, int> cases[] = {{-5, 0},  {0, 0},   {99, 0},    {100, 1},
                                             {249, 1}, {250, 2}, {100000, 2}};
    for (const auto& [y, page] : cases) EXPECT_EQ(pages.findPage(y), page) << y;
}

// ---- progress ----------------------------------------------------------------

struct CountingCallback : LVRenderCallback {
    std::vector<int> reports;
    // Records every percent the splitter reports, in order.
    void OnFormatProgress(int percent) override { reports.push_back(percent); }
};

TEST(PageSplitProgress, ZeroOrNegativeTotalNeverReports) {
    // With a total of 0 or below, not even a huge progress value produces a report.
    for (int total : {0, -5}) {
        CountingCallback cb;
        LVPageSplitContext ctx(nullptr, 100, &cb);
        ctx.setTotal(total);
        ctx.updateProgress(10);
        ctx.updateProgress(0x7FFFFFFF);
        EXPECT_TRUE(cb.reports.empty()) << total;
    }
}

TEST(PageSplitProgress, ReportsClampedPercentAndThrottles) {
    CountingCallback cb;
    LVPageSplitContext ctx(nullptr, 100, &cb);
    ctx.setTotal(10);
    // Progress far beyond the total of 10 is clamped to 100. The identical second report is
    // suppressed, so exactly one arrives.
    ctx.updateProgress(0x7FFFFFFF);  // far past the total: 100, and no overflow
    ctx.updateProgress(0x7FFFFFFF);
    ASSERT_EQ(cb.reports.size(), 1u);
    EXPECT_EQ(cb.reports[0], 100);
    // Without a callback nothing happens.
    LVPageSplitContext quiet(nullptr, 100);
    quiet.setTotal(1);
    quiet.updateProgress(1);
}

}  // namespace
