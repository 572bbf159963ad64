// Drawing through LVDocView: the scroll-bar numbers, page geometry and the
// landscape rule, the header text, the cover page, keeping the reading
// position over zoom and resize, and the screen cache never showing a stale
// screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "dom/ldomnode.h"
#include "dom/range.h"
#include "graphics/drawbuf.h"
#include "graphics/font_manager.h"
#include "layout/block_layout.h"
#include "layout/render_styles.h"
#include "tests/support/epubbuild.h"
#include "tests/support/tempdir.h"
#include "view/lvdocview.h"

namespace {

std::string str(const LVString16& s) { return encodeUtf8(s).c_str(); }

// ---- numbers that need no layout ------------------------------------------------

TEST(ViewNumbers, ScrollModeInfoHalvesBelow16385) {
    struct Case {
        int full, window, pos;
        int shift, sPos, sPage, sMax;
        const char* text;
    } cases[] = {
        {40000, 600, 10000, 2, 2500, 150, 9850, "25%"},
        {16384, 600, 0, 0, 0, 600, 15784, "0%"},
        {16385, 600, 16385 - 600, 1, 7892, 300, 7892, "96%"},
        {0, 600, 0, 0, 0, 600, 0, "0%"},
        // A tall book: the percent needs a 64-bit product.
        {2000000000, 1000, 1500000000, 17, 11444, 1, 15257, "75%"},
    };
    for (const Case& c : cases) {
        LVString16 text;
        // The expected numbers work out to the smallest right shift that brings full to 16384 or
        // less. pos and window are shifted by it, and maxpos is the shifted full minus the shifted
        // window, held at 0 or more. The window is held at 1 or more. Example: 40000 needs shift
        // 2, since 40000>>1 is 20000 and still too big. So pos 10000 gives 2500, the window 150,
        // and maxpos 10000 - 150 = 9850. For 2000000000 the shift is 17, the window shifts to 0
        // and is held at 1, so maxpos is 15258 - 1 = 15257.
        LVScrollInfo info = LVDocView::scrollModeInfo(c.full, c.window, c.pos, text);
        SCOPED_TRACE(c.full);
        EXPECT_EQ(info.shift, c.shift);
        EXPECT_EQ(info.pos, c.sPos);
        EXPECT_EQ(info.pagesize, c.sPage);
        EXPECT_EQ(info.maxpos, c.sMax);
        // The percent is pos over full, cut down to a whole number: (16385 - 600) * 100 / 16385 is
        // 96.3, shown as "96%", and 1500000000 of 2000000000 is "75%".
        EXPECT_EQ(str(text), c.text);
    }
}

TEST(ViewNumbers, PositionAndHeaderTexts) {
    // With the cover flag, index 0 is the cover and text pages count from the one after it, so
    // index 3 of 10 pages reads "3 / 9". Without the flag, index 0 is "1 / 10". A one-page book
    // under the cover flag gives no text at all.
    EXPECT_EQ(str(LVDocView::pagesPositionText(3, 10, true)), "3 / 9");
    EXPECT_EQ(str(LVDocView::pagesPositionText(0, 10, true)), "cover");
    EXPECT_EQ(str(LVDocView::pagesPositionText(0, 10, false)), "1 / 10");
    EXPECT_EQ(str(LVDocView::pagesPositionText(0, 1, true)), "");

    const int flags = PGHDR_PAGE_NUMBER | PGHDR_PAGE_COUNT | PGHDR_PERCENT;
    // The page index is shown one-based, so 4 gives "5". Progress is in hundredths of a percent
    // written with a comma: 4000 gives "40,00%" and 5 gives "0,05%". Parts are joined by two
    // spaces, and a battery level of -2 adds nothing here.
    EXPECT_EQ(str(LVDocView::formatPageHeaderText(4, flags, 10, 4000, -2, true)), "5 / 10  40,00%");
    EXPECT_EQ(str(LVDocView::formatPageHeaderText(4, PGHDR_PERCENT, 10, 5, -2, true)), "0,05%");
    // A true seventh argument marks the page count as an estimate, drawn with an
    // approximately-equal sign before it.
    EXPECT_EQ(str(LVDocView::formatPageHeaderText(4, flags, 10, 4000, -2, true, true)),
              "5 / \u224810  40,00%");
    // A battery level of 55 with the battery flag appends "[55%]" after the page numbers.
    EXPECT_EQ(str(LVDocView::formatPageHeaderText(
                  4, PGHDR_PAGE_NUMBER | PGHDR_PAGE_COUNT | PGHDR_BATTERY, 10, 0, 55, true)),
              "5 / 10  [55%]");
    // Charging shows no number; icons instead of text show none either.
    EXPECT_EQ(str(LVDocView::formatPageHeaderText(0, PGHDR_BATTERY, 10, 0, -1, true)), "");
    // False in the sixth argument means the battery is drawn as an icon, so even a level of 50
    // yields no text.
    EXPECT_EQ(str(LVDocView::formatPageHeaderText(0, PGHDR_BATTERY, 10, 0, 50, false)), "");
    // A page count of 0 gives an empty header, even with page and percent flags set.
    EXPECT_EQ(str(LVDocView::formatPageHeaderText(4, flags, 0, 4000, -2, true)), "");
}

TEST(ViewGeometry, LandscapeRuleAndPageRects) {
    LVDocViewHandle view(new LVDocView());
    view->setViewMode(DVM_PAGES);
    view->Resize(1000, 700);  // 1000 >= 24 x 20 and 5000 >= 4200
    // Two pages side by side need what the comment above states: a width of at least 20 times the
    // font size, and five times the width at least six times the height (5000 against 700 x 6 =
    // 4200).
    EXPECT_EQ(view->getVisiblePageCount(), 2);
    lvRect left, right;
    view->getPageRect(0, left);
    view->getPageRect(1, right);
    // A 12-pixel gap splits the window evenly: the left page ends 6 pixels before the middle and
    // the right page starts 6 after it.
    EXPECT_EQ(left, lvRect(0, 0, 1000 / 2 - 12 / 2, 700));
    EXPECT_EQ(right, lvRect(1000 / 2 + 12 / 2, 0, 1000, 700));
    view->Resize(1000, 900);  // 5000 < 5400
    EXPECT_EQ(view->getVisiblePageCount(), 1);
    view->getPageRect(1, right);
    // With only one page visible, the rect asked for index 1 is the whole window.
    EXPECT_EQ(right, lvRect(0, 0, 1000, 900));

    view->Resize(1000, 700);
    // setVisiblePages(1) forces one page where the landscape rule would allow two. Setting 2 again
    // only permits two, which the larger font size then refuses.
    view->setVisiblePages(1);
    EXPECT_EQ(view->getVisiblePageCount(), 1);
    view->setVisiblePages(2);
    view->setFontSize(60);  // 1000 < 60 x 20
    EXPECT_EQ(view->getVisiblePageCount(), 1);
    view->setFontSize(24);
    view->setViewMode(DVM_SCROLL);  // never two pages in scroll mode
    EXPECT_EQ(view->getVisiblePageCount(), 1);
}

TEST(ViewGeometry, ResizeClampsEachDimension) {
    struct Case {
        int w, h, rotation, ew, eh;
    } cases[] = {
        {5000, 600, 0, 3000, 600}, {3840, 2160, 0, 3000, 2160}, {10, 50, 0, 80, 80},
        {-5, 80, 0, 80, 80},       {600, 800, 1, 800, 600},     {600, 800, 2, 600, 800},
        {4000, 800, 3, 800, 3000},
    };
    // In these cases each dimension ends within 80 to 3000: 5000 becomes 3000, and 10 or -5 become
    // 80. Rotations 1 and 3 swap width and height first, so 4000x800 under rotation 3 ends 800
    // wide and 3000 high, while rotation 2 keeps the window's shape.
    for (const Case& c : cases) {
        LVDocViewHandle view(new LVDocView());
        view->setRotation(c.rotation);
        view->Resize(c.w, c.h);
        EXPECT_EQ(view->getWidth(), c.ew) << c.w << "x" << c.h << " r" << c.rotation;
        EXPECT_EQ(view->getHeight(), c.eh) << c.w << "x" << c.h << " r" << c.rotation;
    }
}

TEST(ViewGeometry, HeaderRects) {
    LVDocViewHandle view(new LVDocView());
    view->Resize(600, 800);
    view->setViewMode(DVM_PAGES);
    int h = view->getHeaderHeight();
    EXPECT_GT(h, 4);
    lvRect header, bar;
    view->getHeaderRect(1, header);
    // The header rect is inset 4 pixels on the left, right and top, and ends at the header height.
    EXPECT_EQ(header, lvRect(4, 4, 596, h));
    ASSERT_TRUE(view->getProgressBarRect(1, bar));
    // The progress bar takes the bottom 6 rows of the header rect, across the same width.
    EXPECT_EQ(bar, lvRect(4, h - 6, 596, h));
    // With no header flags the header takes no height at all.
    view->setHeaderFlags(0);
    EXPECT_EQ(view->getHeaderHeight(), 0);
}

// ---- drawn books ------------------------------------------------------------------

// A TempDir for these tests.
struct TempDir : testsupport::TempDir {
    TempDir() : testsupport::TempDir("vellumo-draw") {}
};

// Standard base64 with the usual alphabet, used to embed the PNG in a FictionBook binary element.
// Each full group of three bytes packs into 24 bits and comes out as four 6-bit characters.
std::string base64(const std::string& in) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += abc[(v >> k) & 63];
    }
    // A tail of one byte gives two characters and "=="; a tail of two bytes gives three characters
    // and one "=". For example, "ab" encodes to three characters followed by "=".
    if (i < in.size()) {
        uint32_t v = uint8_t(in[i]) << 16;
        if (i + 1 < in.size()) v |= uint8_t(in[i + 1]) << 8;
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += i + 1 < in.size() ? abc[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A solid red PNG of the given size.
std::string redPng(const TempDir& dir, int w, int h) {
    LVColorDrawBuf buf(w, h);
    buf.fillRect(0, 0, w, h, 0xFF0000);
    // Every call writes cover.png in the same directory, so each call replaces the file of the one
    // before; only the bytes read back are returned.
    std::string path = dir.path() + "/cover.png";
    EXPECT_TRUE(writeDrawBufPng(buf, path.c_str()));
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A FictionBook of `sections` sections of `paragraphs` paragraphs each, with
// an optional cover image.
std::string fb2(int sections, int paragraphs, const std::string& coverPng = "") {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
        "xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info>"
        "<author><first-name>Anna</first-name><last-name>Smith</last-name></author>"
        "<book-title>Long Tales</book-title>";
    // The cover links to "#cover.png", which matches the id of the binary element added after the
    // body; the cover test later swaps this link to break it.
    if (!coverPng.empty()) s += "<coverpage><image l:href=\"#cover.png\"/></coverpage>";
    s += "<lang>en</lang></title-info></description><body>";
    for (int i = 0; i < sections; ++i) {
        s += "<section><title><p>Chapter " + std::to_string(i + 1) + "</p></title>";
        for (int j = 0; j < paragraphs; ++j)
            s += "<p>Paragraph " + std::to_string(i) + "." + std::to_string(j) +
                 " tells a story of many words that wrap over several lines of the window, "
                 "so that the book grows long enough to scroll through.</p>";
        s += "</section>";
    }
    s += "</body>";
    if (!coverPng.empty())
        s +=
            "<binary id=\"cover.png\" content-type=\"image/png\">" + base64(coverPng) + "</binary>";
    return s + "</FictionBook>\n";
}

class ViewDraw : public ::testing::Test {
protected:
    void SetUp() override {
        // Fonts are registered once per process; later tests find the registered count above zero
        // and skip this.
        if (!fontManager() || fontManager()->registeredFontCount() == 0) {
            ASSERT_TRUE(createFontManager(LVString8()));
            ASSERT_GT(registerFontFolder(VELLUMO_FONT_DIR, false), 0);
            fontManager()->setFallbackFace(defaultFontFace());
        }
    }
    // The bytes always go to book.fb2 in the test's directory, whatever format they hold,
    // replacing the previous book. checkRender lays the book out before the view is returned.
    LVDocViewHandle open(const std::string& bytes, int w, int h, int mode) {
        LVDocViewHandle view(new LVDocView());
        view->Resize(w, h);
        view->setViewMode(mode);
        EXPECT_TRUE(view->LoadDocument(localToWide(dir_.file("book.fb2", bytes).c_str())));
        view->checkRender();
        EXPECT_TRUE(view->isRendered());
        return view;
    }
    // Pixels in rows [top, bottom) that differ from the background.
    static int inkIn(const LVDrawBuf& buf, int top, int bottom, int left = 0, int right = -1) {
        // A right of -1 means up to the buffer's right edge. The top byte of each pixel is masked
        // off, so only the colour is compared with white.
        if (right < 0) right = buf.width();
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                if ((buf.pixelAt(x, y) & 0xFFFFFF) != 0xFFFFFF) ++n;
        return n;
    }
    TempDir dir_;
};

TEST_F(ViewDraw, ScrollModeNumbersFollowTheLayout) {
    LVDocViewHandle view = open(fb2(4, 40), 600, 600, DVM_SCROLL);
    int full = view->getFullHeight();
    // More than four windows tall, so a quarter of the height is a real position and not the
    // clamped end.
    ASSERT_GT(full, 4 * 600);
    view->setScrollPosition(full / 4);
    LVString16 text;
    // The static helper gives the numbers the view should report for the same height, window and
    // position.
    LVScrollInfo expect = LVDocView::scrollModeInfo(full, 600, full / 4, text);
    const LVScrollInfo& info = view->getScrollInfo();
    EXPECT_EQ(info.pos, expect.pos);
    EXPECT_EQ(info.maxpos, expect.maxpos);
    EXPECT_EQ(info.shift, expect.shift);
    EXPECT_EQ(str(view->getPositionText()), "25%");
    // Progress is the position times 10000 over the full height, in 64 bits, matching the percent
    // text.
    EXPECT_EQ(view->getProgress(), static_cast<int>(int64_t(full / 4) * 10000 / full));
    // The end is clamped to the last screen.
    view->setScrollPosition(full * 2);
    EXPECT_EQ(view->getScrollPos(), full - 600);
    // One chapter mark per section between 0 and 10000, in order.
    const std::vector<int>& marks = view->getChapterMarks();
    ASSERT_EQ(marks.size(), 6u);
    EXPECT_EQ(marks.front(), 0);
    EXPECT_EQ(marks.back(), 10000);
    for (size_t i = 1; i < marks.size(); ++i) EXPECT_LE(marks[i - 1], marks[i]);
    // Text starts at the left margin.
    LVDrawBufRef screen = view->getScreenImage();
    ASSERT_TRUE(screen);
    // Columns 0 to 11 are blank and ink appears within columns 12 to 39, as a 12-pixel left margin
    // gives.
    EXPECT_EQ(inkIn(*screen, 0, 600, 0, 12), 0);
    EXPECT_GT(inkIn(*screen, 0, 600, 12, 40), 0);
}

TEST_F(ViewDraw, PagesModeHeaderAndTwoPages) {
    LVDocViewHandle view = open(fb2(3, 30), 600, 800, DVM_PAGES);
    int count = view->getPageCount();
    ASSERT_GT(count, 3);
    // This book has no cover image, so page 0 reads "1" and the count is the whole page count.
    EXPECT_EQ(str(view->getPositionText()), "1 / " + std::to_string(count));
    view->showPage(2);
    EXPECT_EQ(str(view->getPositionText()), "3 / " + std::to_string(count));
    LVDrawBufRef screen = view->getScreenImage();
    ASSERT_TRUE(screen);
    int h = view->getHeaderHeight();
    EXPECT_GT(inkIn(*screen, 0, h), 0);      // the header
    EXPECT_GT(inkIn(*screen, h, 800), 500);  // the text

    // A wide window shows two pages: ink on both halves.
    view->Resize(1000, 700);
    ASSERT_EQ(view->getVisiblePageCount(), 2);
    view->showPage(2);
    screen = view->getScreenImage();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->width(), 1000);
    // Columns 12 to 480 and 520 to 988 are the two pages inside their margins, clear of the gap in
    // the middle.
    EXPECT_GT(inkIn(*screen, h, 700, 12, 480), 500);
    EXPECT_GT(inkIn(*screen, h, 700, 520, 988), 500);
    // The next screen is the next pair.
    LVDrawBufRef next = view->getScreenImage(+1);
    ASSERT_TRUE(next);
    // The next screen is a separate buffer from the current one, not the same image reused.
    EXPECT_NE(next.get(), screen.get());
}

TEST_F(ViewDraw, FictionBookCoverPage) {
    std::string png = redPng(dir_, 60, 90);
    LVDocViewHandle view = open(fb2(2, 10, png), 600, 800, DVM_PAGES);
    ASSERT_TRUE(view->getShowCover());
    ASSERT_GT(view->getPageCount(), 1);
    EXPECT_EQ(view->getPageList()[0].type, PageCover);
    EXPECT_EQ(str(view->getPositionText()), "cover");
    LVDrawBufRef screen = view->getScreenImage();
    ASSERT_TRUE(screen);
    // The centre of the page is red only if the 60x90 picture was scaled up to cover it.
    EXPECT_EQ(screen->pixelAt(300, 400) & 0xFFFFFF, 0xFF0000u);  // the cover, scaled up
    EXPECT_EQ(inkIn(*screen, 0, 6), 0);                          // no header above it
    view->showPage(1);
    // The cover is not counted, so text pages number one less than the page list.
    EXPECT_EQ(str(view->getPositionText()), "1 / " + std::to_string(view->getPageCount() - 1));
    screen = view->getScreenImage();
    EXPECT_NE(screen->pixelAt(300, 400) & 0xFFFFFF, 0xFF0000u);
    EXPECT_GT(inkIn(*screen, 0, view->getHeaderHeight()), 0);

    // Scroll mode shows the cover at the top of the strip.
    view->setViewMode(DVM_SCROLL);
    view->setScrollPosition(0);
    screen = view->getScreenImage();
    EXPECT_EQ(screen->pixelAt(300, 300) & 0xFFFFFF, 0xFF0000u);

    // A cover whose image cannot be found shows the authors and title.
    std::string broken = fb2(2, 10, png);
    // "#cover.png" is exactly 10 characters, so only the link changes. The binary stays in the
    // book but nothing points at it.
    broken.replace(broken.find("#cover.png"), 10, "#nothing.png");
    view = open(broken, 600, 800, DVM_PAGES);
    ASSERT_EQ(view->getPageList()[0].type, PageCover);
    screen = view->getScreenImage();
    // The authors and title are drawn around the middle of the page, with the top 300 rows blank.
    EXPECT_GT(inkIn(*screen, 350, 450, 100, 500), 100);
    EXPECT_EQ(inkIn(*screen, 0, 300), 0);
}

TEST_F(ViewDraw, ZoomResizeAndModeKeepTheReadingPosition) {
    for (int mode : {DVM_SCROLL, DVM_PAGES}) {
        SCOPED_TRACE(mode);
        LVDocViewHandle view = open(fb2(3, 40), 600, 800, mode);
        view->setScrollPosition(view->getFullHeight() / 2);
        LVString16 before = view->getTopPointer().toString();
        ASSERT_FALSE(before.empty());
        int y = view->getScrollPos();
        view->setFontSize(33);
        EXPECT_EQ(str(view->getTopPointer().toString()), str(before));
        // The new font size changes every height, so the pixel position moves while the pointer to
        // the text stays the same.
        EXPECT_NE(view->getScrollPos(), y);
        view->Resize(900, 700);
        EXPECT_EQ(str(view->getTopPointer().toString()), str(before));
        view->setViewMode(mode == DVM_PAGES ? DVM_SCROLL : DVM_PAGES);
        EXPECT_EQ(str(view->getTopPointer().toString()), str(before));
        // Moving on forgets the kept position.
        view->setScrollPosition(0);
        EXPECT_NE(str(view->getTopPointer().toString()), str(before));
    }
}

TEST_F(ViewDraw, NoStaleScreenAfterAChange) {
    LVDocViewHandle view = open(fb2(2, 30), 600, 800, DVM_PAGES);
    view->showPage(1);
    LVDrawBufRef first = view->getScreenImage();
    ASSERT_TRUE(first);
    // Getting the same buffer twice shows the screen came from the cache.
    EXPECT_EQ(view->getScreenImage().get(), first.get());  // cached
    ldomNode* root = view->getDocument()->getRootNode();
    // The changes are applied in order to one view and stay applied, so each runs on the state
    // left by the ones before it. The mode change comes last, so the others all run in pages mode.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"font size", [&] { view->setFontSize(29); }},
        {"resize", [&] { view->Resize(640, 820); }},
        {"battery", [&] { view->setBatteryLevel(40); }},
        {"header text", [&] { view->setHeaderOverrideText(u"Other"); }},
        {"header flags", [&] { view->setHeaderFlags(PGHDR_PAGE_NUMBER); }},
        {"colour", [&] { view->setTextColor(0x202020); }},
        {"rotation", [&] { view->setRotation(2); }},
        {"margins", [&] { view->setPageMargins(20, 10, 20, 10); }},
        {"settings", [&] { view->invalidateLayout(); }},
        {"selection", [&] { view->setSelectionNode(root); }},
        {"mode", [&] { view->setViewMode(DVM_SCROLL); }},
    };
    for (const auto& [name, change] : changes) {
        // The screen is fetched first so the cache holds an image of the current state before each
        // change.
        LVDrawBufRef before = view->getScreenImage();
        ASSERT_TRUE(before) << name;
        change();
        // Each change must empty the screen cache, and the next screen must be a new buffer.
        EXPECT_EQ(view->cachedScreenCount(), 0) << name;
        LVDrawBufRef after = view->getScreenImage();
        ASSERT_TRUE(after) << name;
        EXPECT_NE(after.get(), before.get()) << name;
    }
}

TEST_F(ViewDraw, SelectionIsDrawn) {
    LVDocViewHandle view = open(fb2(1, 10), 600, 800, DVM_SCROLL);
    auto selected = [](const LVDrawBuf& buf) {
        int n = 0;
        for (int y = 0; y < buf.height(); ++y)
            for (int x = 0; x < buf.width(); ++x)
                if ((buf.pixelAt(x, y) & 0xFFFFFF) == 0xC0C0C0) ++n;
        return n;
    };
    LVDrawBufRef plain = view->getScreenImage();
    ASSERT_TRUE(plain);
    EXPECT_EQ(selected(*plain), 0);
    // The whole book: a range that ends on an element covers its box.
    view->setSelectionNode(view->getDocument()->getRootNode());
    LVDrawBufRef marked = view->getScreenImage();
    ASSERT_TRUE(marked);
    EXPECT_GT(selected(*marked), 1000);
}

TEST_F(ViewDraw, RotatedAndGrayScreens) {
    LVDocViewHandle view = open(fb2(1, 10), 600, 800, DVM_SCROLL);
    view->setRotation(1);
    LVDrawBufRef screen = view->getScreenImage();
    ASSERT_TRUE(screen);
    // Laid out 800 wide, turned back to the window's shape.
    EXPECT_EQ(view->getWidth(), 800);
    EXPECT_EQ(screen->width(), 600);
    EXPECT_EQ(screen->height(), 800);

    LVDocViewHandle gray(new LVDocView(2));
    gray->Resize(300, 400);
    ASSERT_TRUE(gray->LoadDocument(localToWide(dir_.file("g.fb2", fb2(1, 5)).c_str())));
    LVDrawBufRef g = gray->getScreenImage();
    ASSERT_TRUE(g);
    // A view built with 2 gives screens of 2 bits per pixel.
    EXPECT_EQ(g->bitsPerPixel(), 2);
}

TEST_F(ViewDraw, FitTextWithEllipsis) {
    LVFontRef font = fontManager()->findFont(20, 400, 0, FontFamilySansSerif, defaultFontFace());
    ASSERT_TRUE(font);
    LVString16 text(u"A rather long title for a header");
    // With room to spare, the text comes back unchanged.
    EXPECT_EQ(str(LVDocView::fitTextWithEllipsis(text, font.get(), 10000)), str(text));
    // At half the text's width, the result keeps more than five characters, ends in "..." and fits
    // within the limit.
    LVString16 cut = LVDocView::fitTextWithEllipsis(text, font.get(), font->textWidth(text) / 2);
    ASSERT_GT(cut.length(), 5);
    EXPECT_TRUE(str(cut).ends_with("..."));
    EXPECT_LE(font->textWidth(cut), font->textWidth(text) / 2);
    // With 3 pixels of room the result is empty.
    EXPECT_EQ(str(LVDocView::fitTextWithEllipsis(text, font.get(), 3)), "");
}

// HTML books without their own style sheet: headings are bold and larger than
// the text, inline code stays in its sentence, list items make room for their
// markers.
TEST_F(ViewDraw, HtmlElementsTheBuiltInSheetLeavesPlain) {
    LVDocViewHandle view = open(
        "<html><body><h1>One</h1><h2>Two</h2><p>Text with <code>code</code> in it.</p>"
        "<ul><li>item</li></ul></body></html>",
        600, 800, DVM_SCROLL);
    // Finds the first element with the name in document order, and fails the expectation when none
    // exists.
    auto at = [&](const char* name) {
        ldomNode* found = nullptr;
        view->getDocument()->getRootNode()->visitElements([&](ldomNode* n) {
            if (!found && encodeUtf8(n->getNodeName()) == LVString8(name)) found = n;
        });
        EXPECT_TRUE(found) << name;
        return found;
    };
    const int text = elementFont(at("p"))->height();
    EXPECT_GT(elementFont(at("h1"))->height(), elementFont(at("h2"))->height());
    EXPECT_GT(elementFont(at("h2"))->height(), text);
    EXPECT_GE(elementStyle(at("h1"))->font_weight, css_fw_600);
    EXPECT_EQ(at("p")->getRenderMethod(), rm_final);  // code does not split the paragraph
    lvRect item, list;
    ASSERT_TRUE(getNodeRect(at("li"), 0, item));
    ASSERT_TRUE(getNodeRect(at("p"), 0, list));
    // The list item starts further right than the paragraph's left edge, leaving room for its
    // marker.
    EXPECT_GT(item.left, list.left);
}

// The bounding box of the pixels of one colour.
lvRect colourBox(const LVDrawBuf& buf, uint32_t colour) {
    // The rect starts inverted, with left and top at the buffer's size and right and bottom at -1,
    // so any matching pixel replaces them. If the colour never appears, left stays greater than
    // right. Right and bottom end one past the last matching pixel.
    lvRect r(buf.width(), buf.height(), -1, -1);
    for (int y = 0; y < buf.height(); ++y)
        for (int x = 0; x < buf.width(); ++x)
            if ((buf.pixelAt(x, y) & 0xFFFFFF) == colour) {
                r.left = std::min(r.left, x);
                r.top = std::min(r.top, y);
                r.right = std::max(r.right, x + 1);
                r.bottom = std::max(r.bottom, y + 1);
            }
    return r;
}

TEST_F(ViewDraw, CoverPageShowsTheWholePictureScaledAndCentred) {
    // Page 600x800, margins 12/6/12/6: the cover's room is 576x788.
    struct Case {
        int w, h;
        lvRect expected;
    };
    // Tall case: 200 rows scale to 788 by 3.94, so the width is 236.4, about 118 either side of
    // 300, over rows 6 to 794. Wide case: 300 columns scale to 576 by 1.92, so the height is 192,
    // 96 either side of 400, over columns 12 to 588.
    const Case cases[] = {
        {60, 200, lvRect(300 - 118, 6, 300 + 118, 794)},  // tall: fills the height
        {300, 100, lvRect(12, 400 - 96, 588, 400 + 96)},  // wide: fills the width
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        LVDocViewHandle view = open(fb2(1, 3, redPng(dir_, c.w, c.h)), 600, 800, DVM_PAGES);
        ASSERT_EQ(view->getPageList()[0].type, PageCover);
        LVDrawBufRef screen = view->getScreenImage();
        ASSERT_TRUE(screen);
        lvRect red = colourBox(*screen, 0xFF0000);
        // One pixel either way allows for rounding of the scaled size.
        EXPECT_NEAR(red.left, c.expected.left, 1);
        EXPECT_NEAR(red.right, c.expected.right, 1);
        EXPECT_NEAR(red.top, c.expected.top, 1);
        EXPECT_NEAR(red.bottom, c.expected.bottom, 1);
    }
}

TEST_F(ViewDraw, EpubCoverPictureFitsThePageCentred) {
    using namespace testsupport;
    // 700x1000 in the page's 576x762: the height limits it (533x762).
    std::string png = redPng(dir_, 700, 1000);
    std::string opf = epubOpf(
        "<dc:title>Covered</dc:title><dc:language>en</dc:language>"
        "<dc:identifier id=\"uid\">x</dc:identifier>",
        "<item id=\"img\" href=\"c.png\" media-type=\"image/png\"/>"
        "<item id=\"c0\" href=\"c0.xhtml\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\"/>",
        "<itemref idref=\"c0\"/><itemref idref=\"c1\"/>", "");
    std::string book = buildZip({{"mimetype", "application/epub+zip", false},
                                 {"META-INF/container.xml", epubContainerXml("OPS/book.opf")},
                                 {"OPS/book.opf", opf},
                                 {"OPS/c.png", png},
                                 {"OPS/c0.xhtml", epubChapter("cover",
                                                              "<div>\n <img src=\"c.png\" "
                                                              "alt=\"cover\"/>\n</div>")},
                                 {"OPS/c1.xhtml", epubChapter("one", "<p>Text.</p>")}});
    LVDocViewHandle view = open(book, 600, 800, DVM_PAGES);
    LVDrawBufRef screen = view->getScreenImage();
    ASSERT_TRUE(screen);
    lvRect red = colourBox(*screen, 0xFF0000);
    // The picture starts below the top margin of 6 and the header.
    int top = 6 + view->getHeaderHeight();
    EXPECT_GE(red.top, top);
    EXPECT_LE(red.bottom, 794);
    // The picture nearly fills the height left after 12 rows of margins and the header, with 2
    // rows allowed for rounding.
    EXPECT_GE(red.height(), 800 - 12 - view->getHeaderHeight() - 2);
    // The width keeps the picture's 700:1000 ratio to within 2 pixels.
    EXPECT_NEAR(red.width(), red.height() * 700 / 1000, 2);
    EXPECT_NEAR(red.left + red.right, 600, 2);  // centred, the first-line indent left out
}

TEST_F(ViewDraw, BodyTextWithoutAColourIsBlack) {
    LVDocViewHandle view = open(fb2(1, 5), 600, 800, DVM_PAGES);
    EXPECT_EQ(view->getTextColor(), 0x000000u);
    LVDrawBufRef screen = view->getScreenImage();
    ASSERT_TRUE(screen);
    int h = view->getHeaderHeight();
    uint32_t darkest = 0xFFFFFF;
    // Rows of the header and the top margin below it are skipped, so only body text counts.
    for (int y = h + 6; y < 800; ++y)
        for (int x = 0; x < 600; ++x) {
            uint32_t c = screen->pixelAt(x, y) & 0xFFFFFF;
            // Darkness is the sum of the three channels, and the darkest pixel found must be pure
            // black.
            if ((c & 0xFF) + ((c >> 8) & 0xFF) + (c >> 16) <
                (darkest & 0xFF) + ((darkest >> 8) & 0xFF) + (darkest >> 16))
                darkest = c;
        }
    EXPECT_EQ(darkest, 0x000000u);
}

// A book that sets its own colours under a dark theme: with the book's
// colours drawn, its white block and black text show; without them, only
// the view's colours (and the blends of its text on its background) do.
TEST_F(ViewDraw, BookColoursCanGiveWayToTheViewsColours) {
    LVDocViewHandle view = open(
        "<html><body><div style=\"background-color:#ffffff\"><p style=\"color:#000000\">"
        "Dark text on a white block, set by the book.</p><p><span style=\"color:#ff0000;"
        "background-color:#00ff00\">Red on green.</span></p></div></body></html>",
        600, 400, DVM_SCROLL);
    // Light text on a dark background becomes the view's default, while the book still sets its
    // own colours on the block and the span.
    view->applySetting("font.color.default", u"0xC8C8C8");
    view->applySetting("background.color.default", u"0x1E1E1E");
    auto pixels = [&](uint32_t colour) {
        LVDrawBufRef screen = view->getScreenImage();
        int n = 0;
        for (int y = 0; y < screen->height(); ++y)
            for (int x = 0; x < screen->width(); ++x)
                if ((screen->pixelAt(x, y) & 0xFFFFFF) == colour) ++n;
        return n;
    };
    for (uint32_t c : {0xFFFFFFu, 0x000000u, 0xFF0000u, 0x00FF00u}) EXPECT_GT(pixels(c), 0) << c;
    // With "0" none of the book's four colours is drawn anywhere. Only the view's text colour and
    // background show, the background on over 100000 of the 240000 pixels.
    view->applySetting(LVDocView::kBookColorsSetting, u"0");
    for (uint32_t c : {0xFFFFFFu, 0x000000u, 0xFF0000u, 0x00FF00u}) EXPECT_EQ(pixels(c), 0) << c;
    EXPECT_GT(pixels(0xC8C8C8), 100);
    EXPECT_GT(pixels(0x1E1E1E), 100000);
    // "1" brings the book's colours back, and the white block shows again.
    view->applySetting(LVDocView::kBookColorsSetting, u"1");
    EXPECT_GT(pixels(0xFFFFFF), 1000);
}

// An EPUB written as converters write them: classes in pairs, a hidden
// guide by id, a hidden list, a note, two files, a right-to-left spine.
std::string conventionsEpub(bool rtl) {
    using namespace testsupport;
    // The .extract.block rule applies only to elements carrying both classes, and #guide hides the
    // div by its id.
    std::string css =
        ".block { margin-left: 100px } .extract.block { margin-right: 50px } "
        "#guide { display: none }";
    std::string c1 =
        "<head><link rel=\"stylesheet\" type=\"text/css\" href=\"s.css\"/></head>"
        "<p class=\"block extract\">Quoted words.</p><div id=\"guide\">Guide</div>"
        "<ol hidden=\"hidden\"><li>hidden entry</li></ol>"
        "<p>A sentence with a note<a epub:type=\"noteref\" href=\"#n1\">1</a>.</p>"
        "<aside epub:type=\"footnote\" id=\"n1\"><p>The note itself.</p></aside>";
    // The split falls just after "</head>" (7 characters), so the head comes first and the rest of
    // c1 goes inside the body.
    std::string chapter1 =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
        "xmlns:epub=\"http://www.idpf.org/2007/ops\">" +
        c1.substr(0, c1.find("</head>") + 7) + "<body>" + c1.substr(c1.find("</head>") + 7) +
        "</body></html>";
    std::string opf = epubOpf(
        "<dc:title>Conventions</dc:title><dc:language>en</dc:language>"
        "<dc:identifier id=\"uid\">x</dc:identifier>",
        "<item id=\"css\" href=\"s.css\" media-type=\"text/css\"/>"
        "<item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"c2\" href=\"c2.xhtml\" media-type=\"application/xhtml+xml\"/>",
        "<itemref idref=\"c1\"/><itemref idref=\"c2\"/>", "");
    // Swaps the first 6 characters, "<spine", for an opening tag with the right-to-left attribute;
    // this expects epubOpf to write a spine tag.
    if (rtl) opf.replace(opf.find("<spine"), 6, "<spine page-progression-direction=\"rtl\"");
    return buildZip({{"mimetype", "application/epub+zip", false},
                     {"META-INF/container.xml", epubContainerXml("OPS/book.opf")},
                     {"OPS/book.opf", opf},
                     {"OPS/s.css", css},
                     {"OPS/c1.xhtml", chapter1},
                     {"OPS/c2.xhtml", epubChapter("two", "<p>The second file.</p>")}});
}

TEST_F(ViewDraw, EpubAsConvertersWriteIt) {
    LVDocViewHandle view = open(conventionsEpub(false), 600, 800, DVM_PAGES);
    ldomDocument* doc = view->getDocument();
    // Finds the first element with the name whose text contains the given text; a null text
    // matches any element of that name.
    auto find = [&](const char* name, const char* text) {
        ldomNode* found = nullptr;
        doc->getRootNode()->visitElements([&](ldomNode* n) {
            if (!found && encodeUtf8(n->getNodeName()) == LVString8(name) &&
                (!text || str(n->getText()).find(text) != std::string::npos))
                found = n;
        });
        EXPECT_TRUE(found) << name;
        return found;
    };
    // Both class rules apply to class="block extract".
    RenderRect quoted;
    find("p", "Quoted")->getRenderData(quoted);
    EXPECT_EQ(quoted.x, 100);
    // 576 is the 600-pixel page less 12-pixel margins on both sides; both rules take 100 on the
    // left and 50 on the right.
    EXPECT_EQ(quoted.width, 576 - 150);
    // The id as the file wrote it, and the hidden attribute, hide.
    EXPECT_EQ(find("div", "Guide")->getRenderMethod(), rm_invisible);
    EXPECT_EQ(find("ol", nullptr)->getRenderMethod(), rm_invisible);
    // The note is the footnote of the first page, not text of it; the
    // second file starts a page.
    const LVPageList& pages = view->getPageList();
    ASSERT_EQ(pages.length(), 2);  // the notes end the last page
    EXPECT_EQ(pages[0].footnotes.size(), 1u);
    lvRect second;
    ASSERT_TRUE(getNodeRect(find("p", "second file"), 0, second));
    // The second file's paragraph starts on page 1, not under the first file's text.
    EXPECT_EQ(pages.findPage(second.top), 1);
    // A left-to-right spine leaves doc.page.progression empty.
    EXPECT_EQ(str(view->getDocProps()->getStringOr("doc.page.progression", "")), "");
}

TEST_F(ViewDraw, RightToLeftBooksStartASpreadOnTheRight) {
    for (bool rtl : {false, true}) {
        SCOPED_TRACE(rtl);
        LVDocViewHandle view = open(conventionsEpub(rtl), 1000, 700, DVM_PAGES);
        ASSERT_EQ(view->getVisiblePageCount(), 2);
        lvRect first;
        view->getPageRect(0, first);
        // Only in a right-to-left book is the first page's rect on the right half of the window.
        EXPECT_EQ(first.left > 400, rtl);
        // Page 0 (the first file with its note) holds more text than page 1
        // (one line of the second file).
        LVDrawBufRef screen = view->getScreenImage();
        ASSERT_TRUE(screen);
        int h = view->getHeaderHeight() + 8;
        int inkLeft = inkIn(*screen, h, 700, 12, 480);
        int inkRight = inkIn(*screen, h, 700, 520, 988);
        EXPECT_GT(inkLeft, 0);
        EXPECT_GT(inkRight, 0);
        // Page 0 holds more text, so the right half has more ink only when page 0 sits on the
        // right.
        EXPECT_EQ(inkRight > inkLeft, rtl);
    }
}

}  // namespace
