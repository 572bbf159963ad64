// The reading window's input without a toolkit: keys, wheel notches and
// their remainder, scroll-bar actions and the thumb snap, mouse selection
// with automatic scrolling, Select All and Copy, the search from the screen
// shown with its wrap, the status text, and the reset on a new document.
#include "view/reading_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dom/ldomdocument.h"
#include "graphics/font_manager.h"
#include "layout/position_map.h"
#include "tests/support/tempdir.h"
#include "view/lvdocview.h"

namespace {

std::string str(const LVString16& s) { return encodeUtf8(s).c_str(); }
LVString16 w(const std::string& s) { return localToWide(s.c_str()); }

constexpr int kLine = 36;  // font size 24 x 3 / 2

// A FictionBook of numbered paragraphs; every tenth one holds "marker", the
// first links to the second section and the second section links back.
std::string book(int paragraphs, const std::string& last = "The end.") {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
        "xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info>"
        "<book-title>Input</book-title><lang>en</lang></title-info></description><body>"
        "<section id=\"one\"><p>Opening words with <a l:href=\"#two\">a first link</a> and "
        "<a l:href=\"#three\">a second link</a>.</p>";
    for (int i = 1; i <= paragraphs; ++i) {
        s += "<p>Paragraph " + std::to_string(i) + " runs on with words enough to wrap";
        if (i % 10 == 0) s += " and a marker";
        s += " over a line or so.</p>";
        if (i == paragraphs / 2) s += "</section><section id=\"two\"><p>Middle part.</p>";
    }
    s += "<p>" + last + "</p></section><section id=\"three\"><p>Third part.</p></section>";
    return s + "</body></FictionBook>\n";
}

class Reading : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fontManager() || fontManager()->registeredFontCount() == 0) {
            ASSERT_TRUE(createFontManager(LVString8()));
            ASSERT_GT(registerFontFolder(VELLUMO_FONT_DIR, false), 0);
            fontManager()->setFallbackFace(defaultFontFace());
        }
    }
    LVDocViewHandle open(const std::string& bytes, int mode = DVM_SCROLL,
                         const char* name = "book.fb2") {
        LVDocViewHandle view(new LVDocView());
        view->Resize(600, 800);
        view->setViewMode(mode);
        EXPECT_TRUE(view->LoadDocument(w(dir_.file(name, bytes))));
        view->checkRender();
        EXPECT_TRUE(view->isRendered());
        return view;
    }
    // The document selection's texts.
    static std::vector<std::string> highlighted(LVDocView& v) {
        std::vector<std::string> out;
        for (const ldomXRange& r : v.getDocument()->getSelections())
            out.push_back(str(r.getRangeText()));
        return out;
    }
    testsupport::TempDir dir_{"vellumo-reading"};
};

TEST_F(Reading, WheelNotchesAddUpWithARemainder) {
    LVDocViewHandle view = open(book(80));
    struct Case {
        const char* name;
        std::vector<int> deltas;
        int lines;    // lines moved in the end (forward positive)
        int handled;  // events reported as handled
    };
    const Case cases[] = {
        {"half a notch alone", {60}, 0, 0},
        {"one notch toward the user", {-120}, 3, 1},
        {"one notch away", {120}, -3, 1},
        {"two notches at once scroll as one", {-240}, 3, 1},
        {"two half notches", {-60, -60}, 3, 1},
        {"twelve small steps", std::vector<int>(12, -10), 3, 1},
        {"eleven small steps", std::vector<int>(11, -10), 0, 0},
        {"a reversal drops the remainder", {-100, 60, 60}, -3, 1},
        {"the remainder stays after a notch", {-170, -70}, 6, 2},
    };
    for (const Case& c : cases) {
        ReadingController rc;
        view->setScrollPosition(1000);
        int handled = 0;
        for (int d : c.deltas) handled += rc.wheel(*view, d);
        EXPECT_EQ(view->getScrollPosition() - 1000, c.lines * kLine) << c.name;
        EXPECT_EQ(handled, c.handled) << c.name;
    }
}

TEST_F(Reading, KeysRunTheirCommands) {
    LVDocViewHandle view = open(book(80));
    ReadingController rc;
    int full = view->getFullHeight();
    struct Case {
        ReadingKey key;
        int pos;  // the scroll position after the key, -1: unchanged
        bool handled;
    };
    view->setScrollPosition(1000);
    const Case cases[] = {
        {ReadingKey::PageDown, 1800, true},     {ReadingKey::PageUp, 1000, true},
        {ReadingKey::Down, 1000 + kLine, true}, {ReadingKey::Up, 1000, true},
        {ReadingKey::End, full - 800, true},    {ReadingKey::Home, 0, true},
        {ReadingKey::Other, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rc.key(*view, c.key), c.handled) << int(c.key);
        EXPECT_EQ(view->getScrollPosition(), c.pos) << int(c.key);
    }
    // The keypad's + zooms, the main keyboard's (Other) does not.
    int size = view->getFontSize();
    EXPECT_FALSE(rc.key(*view, ReadingKey::Other));
    EXPECT_EQ(view->getFontSize(), size);
    EXPECT_TRUE(rc.key(*view, ReadingKey::KeypadPlus));
    EXPECT_GT(view->getFontSize(), size);
    EXPECT_TRUE(rc.key(*view, ReadingKey::KeypadMinus));
    EXPECT_EQ(view->getFontSize(), size);
}

TEST_F(Reading, LinkKeysChooseFollowAndComeBack) {
    LVDocViewHandle view = open(book(80));
    ReadingController rc;
    EXPECT_TRUE(rc.key(*view, ReadingKey::Tab));
    EXPECT_EQ(highlighted(*view), std::vector<std::string>{"a first link"});
    EXPECT_TRUE(rc.key(*view, ReadingKey::Tab));
    EXPECT_EQ(highlighted(*view), std::vector<std::string>{"a second link"});
    EXPECT_TRUE(rc.key(*view, ReadingKey::Backtab));
    EXPECT_EQ(highlighted(*view), std::vector<std::string>{"a first link"});
    // Backtab before the first wraps to the last.
    EXPECT_TRUE(rc.key(*view, ReadingKey::Backtab));
    EXPECT_EQ(highlighted(*view), std::vector<std::string>{"a second link"});
    EXPECT_TRUE(rc.key(*view, ReadingKey::Backtab));
    // Enter follows the chosen link, Backspace comes back.
    EXPECT_TRUE(rc.key(*view, ReadingKey::Enter));
    int there = view->getScrollPosition();
    EXPECT_GT(there, 800);
    EXPECT_EQ(str(view->getTopPointer().toString()).rfind("/FictionBook/body/section[2]", 0), 0u)
        << str(view->getTopPointer().toString());
    EXPECT_TRUE(rc.key(*view, ReadingKey::Backspace));
    EXPECT_EQ(view->getScrollPosition(), 0);
}

TEST_F(Reading, ScrollBarActionsAndTheThumbSnap) {
    LVDocViewHandle view = open(book(400));
    ReadingController rc;
    LVScrollInfo info = view->getScrollInfo();
    ASSERT_GT(info.maxpos, 1000);
    int end = view->getFullHeight() - 800;
    // At 99.5 % of the maximum or beyond (a negative value read unsigned
    // lies beyond) the thumb goes to the very end.
    for (ScrollAction a : {ScrollAction::ThumbTrack, ScrollAction::ThumbPosition}) {
        view->setScrollPosition(0);
        int snap = (info.maxpos * 995 + 999) / 1000;
        EXPECT_TRUE(rc.scrollBar(*view, a, snap));
        EXPECT_EQ(view->getScrollPosition(), end);
        EXPECT_TRUE(rc.scrollBar(*view, a, info.maxpos / 2));
        EXPECT_NEAR(view->getScrollPosition(), view->scrollValueToPosition(info.maxpos / 2), 1);
        EXPECT_TRUE(rc.scrollBar(*view, a, snap - 2));
        EXPECT_LT(view->getScrollPosition(), end);
        EXPECT_TRUE(rc.scrollBar(*view, a, -1));
        EXPECT_EQ(view->getScrollPosition(), end);
    }
    const std::pair<ScrollAction, int> moves[] = {
        {ScrollAction::Top, 0},         {ScrollAction::LineDown, kLine},
        {ScrollAction::PageDown, 836},  {ScrollAction::PageUp, kLine},
        {ScrollAction::LineUp, 0},      {ScrollAction::Bottom, end},
        {ScrollAction::EndScroll, end},
    };
    for (auto [action, pos] : moves) {
        EXPECT_TRUE(rc.scrollBar(*view, action, 0));
        EXPECT_EQ(view->getScrollPosition(), pos) << int(action);
    }
    EXPECT_FALSE(rc.scrollBar(*view, ScrollAction::Other, 0));
}

TEST_F(Reading, MouseSelectionAndCopy) {
    LVDocViewHandle view = open(book(80));
    ReadingController rc;
    // A click alone selects nothing: Copy has nothing to give.
    rc.press(*view, 50, 100);
    rc.release(50, 100);
    EXPECT_EQ(str(rc.copyText(*view)), "");
    EXPECT_TRUE(view->getDocument()->getSelections().empty());
    // A drag selects from the anchor; moves outside a held button do nothing.
    rc.move(*view, 500, 400);
    EXPECT_TRUE(view->getDocument()->getSelections().empty());
    rc.press(*view, 0, 60);
    rc.move(*view, 590, 300);
    EXPECT_TRUE(rc.selecting());
    rc.release(590, 300);
    EXPECT_FALSE(rc.selecting());
    std::string down = str(rc.copyText(*view));
    EXPECT_EQ(rc.selection().getFlags(), 1u);
    EXPECT_NE(down.find("\nParagraph 2 runs"), std::string::npos) << down;
    ASSERT_EQ(highlighted(*view).size(), 1u);
    EXPECT_EQ(highlighted(*view)[0], down);
    // Dragging upward orders the two ends: the same text.
    rc.press(*view, 590, 300);
    rc.move(*view, 0, 60);
    EXPECT_EQ(str(rc.copyText(*view)), down);
    EXPECT_EQ(rc.selection().getFlags(), 1u);
    // A point over no text keeps the selection: here the gap between the two
    // pages of a spread.
    LVDocViewHandle spread = open(book(200), DVM_PAGES);
    spread->Resize(1200, 700);
    ASSERT_EQ(spread->getVisiblePageCount(), 2);
    ReadingController pages;
    pages.press(*spread, 100, 100);
    pages.move(*spread, 400, 300);
    std::string kept = str(pages.copyText(*spread));
    ASSERT_FALSE(kept.empty());
    ASSERT_TRUE(spread->getNodeByPoint(600, 300).isNull());
    pages.move(*spread, 600, 300);
    EXPECT_EQ(str(pages.copyText(*spread)), kept);
    EXPECT_EQ(highlighted(*spread), std::vector<std::string>{kept});
    // A new press empties the selection.
    rc.press(*view, 10, 10);
    EXPECT_EQ(str(rc.copyText(*view)), "");
}

TEST_F(Reading, AutoScrollOneLinePerStillTick) {
    LVDocViewHandle view = open(book(80));
    ReadingController rc;
    EXPECT_FALSE(rc.tick(*view));  // no button held
    rc.press(*view, 100, 100);
    rc.move(*view, 100, 850);  // below the window
    std::string copied = str(rc.copyText(*view));
    EXPECT_FALSE(rc.tick(*view));  // only notes the height
    EXPECT_EQ(view->getScrollPosition(), 0);
    EXPECT_TRUE(rc.tick(*view));
    EXPECT_EQ(view->getScrollPosition(), kLine);
    rc.tick(*view);
    EXPECT_EQ(view->getScrollPosition(), 2 * kLine);
    // The highlight grows with the scrolling; what Copy copies does not.
    EXPECT_GT(highlighted(*view)[0].size(), copied.size());
    EXPECT_EQ(str(rc.copyText(*view)), copied);
    // A move between ticks: no scrolling on the next tick.
    rc.move(*view, 100, 900);
    rc.tick(*view);
    EXPECT_EQ(view->getScrollPosition(), 2 * kLine);
    rc.tick(*view);
    EXPECT_EQ(view->getScrollPosition(), 3 * kLine);
    // Inside the window nothing scrolls; above it one line back a tick.
    rc.move(*view, 100, 400);
    rc.tick(*view);
    rc.tick(*view);
    EXPECT_EQ(view->getScrollPosition(), 3 * kLine);
    rc.move(*view, 100, -5);
    rc.tick(*view);
    rc.tick(*view);
    EXPECT_EQ(view->getScrollPosition(), 2 * kLine);
    // After the release ticks do nothing.
    rc.release(100, -5);
    EXPECT_FALSE(rc.tick(*view));
    EXPECT_EQ(view->getScrollPosition(), 2 * kLine);
}

TEST_F(Reading, SelectAllFromAnyPlace) {
    for (int mode : {DVM_SCROLL, DVM_PAGES}) {
        LVDocViewHandle view = open(book(120), mode);
        ReadingController rc;
        // From the middle of the book, in both modes.
        view->setScrollPosition(view->getFullHeight() / 2);
        rc.selectAll(*view);
        std::string all = str(rc.copyText(*view));
        EXPECT_EQ(all.rfind("Opening words with a first link", 0), 0u) << mode;
        EXPECT_EQ(all.substr(all.size() - 12), "\nThird part.") << mode;
        EXPECT_NE(all.find("\nParagraph 120 runs"), std::string::npos) << mode;
        EXPECT_EQ(highlighted(*view).size(), 1u);
    }
}

TEST_F(Reading, SearchFromTheScreenWithItsWrap) {
    LVDocViewHandle view = open(book(200));
    ReadingController rc;
    auto hitTop = [&] {
        return getPositionPoint(view->getDocument()->getSelections()[0].getStart().position()).y;
    };
    // A new word starts at the top of the screen shown: the first marker at
    // or below it, scrolled to the top.
    view->setScrollPosition(3000);
    EXPECT_TRUE(rc.findInView(*view, w("marker"), 1, false, false));
    int first = hitTop();
    EXPECT_GE(first, 3000);
    EXPECT_EQ(view->getScrollPosition(), first);
    EXPECT_EQ(str(rc.lastSearch()), "marker");
    // Every hit within a window height of the first is highlighted.
    std::vector<std::string> hits = highlighted(*view);
    ASSERT_GE(hits.size(), 1u);
    for (const std::string& h : hits) EXPECT_EQ(h, "marker");
    int last = getPositionPoint(
                   view->getDocument()->getSelections()[int(hits.size()) - 1].getStart().position())
                   .y;
    EXPECT_LE(last - first, 800);
    // Copy takes the hit.
    EXPECT_EQ(str(rc.copyText(*view)), "marker");
    // The same word again continues below the screen.
    EXPECT_TRUE(rc.findInView(*view, w("marker"), 1, false, false));
    EXPECT_GT(hitTop(), first + 800 - kLine);
    // Case matters only when asked.
    EXPECT_TRUE(rc.findInView(*view, w("MARKER"), 0, false, false));
    EXPECT_FALSE(rc.findInView(*view, w("MARKER"), 0, false, true));
    // At the end: a new word is found on the screen; repeated, there is
    // nothing beyond it and the wrap stops at the screen's top.
    view->doCommand(DCMD_GO_END, 0);
    int top = view->getScrollPosition();
    EXPECT_TRUE(rc.findInView(*view, w("The end."), 1, false, false));
    EXPECT_FALSE(rc.findInView(*view, w("The end."), 1, false, false));
    EXPECT_FALSE(rc.findInView(*view, w("The end."), -1, false, false));
    EXPECT_EQ(view->getScrollPosition(), top);
    // The wrap starts at the book's start.
    EXPECT_TRUE(rc.findInView(*view, w("marker"), 1, false, false));
    EXPECT_FALSE(rc.findInView(*view, w("marker"), 1, false, false));
    EXPECT_TRUE(rc.findInView(*view, w("marker"), -1, false, false));
    EXPECT_LT(hitTop(), 800);
    // Backwards: from above the screen toward the start.
    view->setScrollPosition(5000);
    EXPECT_TRUE(rc.findInView(*view, w("Paragraph 7 "), 1, true, false));
    EXPECT_LT(hitTop(), 5000);
    // At the book's very top there is nothing above the screen.
    view->setScrollPosition(0);
    EXPECT_FALSE(rc.findInView(*view, w("Paragraph 7 "), 1, true, false));
    EXPECT_FALSE(rc.findInView(*view, w(""), 1, false, false));
    // A new book forgets the pattern: the same word counts as new again and
    // starts at the screen's top instead of below it.
    view = open(book(200), DVM_SCROLL, "other.fb2");
    view->setScrollPosition(3000);
    EXPECT_TRUE(rc.findInView(*view, w("marker"), 1, false, false));
    EXPECT_EQ(hitTop(), first);
}

TEST_F(Reading, StatusTextAndANewDocument) {
    LVDocViewHandle view = open(book(120), DVM_PAGES);
    ReadingController rc;
    int pages = view->getPageCount();
    ASSERT_GT(pages, 3);
    EXPECT_EQ(str(ReadingController::statusText(*view)), "Pages 1/" + std::to_string(pages));
    view->showPage(2);
    EXPECT_EQ(str(ReadingController::statusText(*view)), "Pages 3/" + std::to_string(pages));
    rc.menuCommand(*view, RMC_GO_END);
    EXPECT_EQ(str(ReadingController::statusText(*view)),
              "Pages " + std::to_string(pages) + "/" + std::to_string(pages));
    // The menu commands move and zoom; Copy and the dialogs are the window's.
    EXPECT_TRUE(rc.menuCommand(*view, RMC_GO_START));
    EXPECT_EQ(view->getCurrentPage(), 0);
    EXPECT_TRUE(rc.menuCommand(*view, RMC_PAGE_FORWARD));
    EXPECT_EQ(view->getCurrentPage(), 1);
    EXPECT_FALSE(rc.menuCommand(*view, RMC_COPY));
    // A selection and a search text taken in one document are gone once the
    // document is replaced (a reload of the same view here).
    rc.selectAll(*view);
    rc.findInView(*view, w("marker"), 1, false, false);
    ASSERT_FALSE(rc.copyText(*view).empty());
    uint64_t generation = view->getDocumentGeneration();
    ASSERT_TRUE(view->LoadDocument(w(dir_.file("again.fb2", book(30)))));
    ASSERT_NE(view->getDocumentGeneration(), generation);
    EXPECT_EQ(str(rc.copyText(*view)), "");
    EXPECT_EQ(str(rc.lastSearch()), "");
    // Without a book everything is silent.
    LVDocViewHandle empty(new LVDocView());
    EXPECT_FALSE(rc.key(*empty, ReadingKey::PageDown));
    EXPECT_FALSE(rc.wheel(*empty, -120));
    EXPECT_FALSE(rc.scrollBar(*empty, ScrollAction::Bottom, 0));
    rc.press(*empty, 1, 1);
    EXPECT_FALSE(rc.pointerHeld());
    rc.selectAll(*empty);
    EXPECT_EQ(str(rc.copyText(*empty)), "");
    EXPECT_FALSE(rc.findInView(*empty, w("marker"), 0, false, false));
    EXPECT_FALSE(rc.menuCommand(*empty, RMC_GO_END));
    EXPECT_EQ(str(ReadingController::statusText(*empty)), "");
}

}  // namespace
