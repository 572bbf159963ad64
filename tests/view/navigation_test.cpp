// Moving through a book with LVDocView: points to positions and back, the
// page nearest to y, scrolling and paging with their limits, chapters,
// links inside the book and into other files (and back), the document
// generation, numbered bookmarks, and window points under rotation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "dom/ldomnode.h"
#include "dom/toc.h"
#include "dom/treedump.h"
#include "foundation/log.h"
#include "graphics/drawbuf.h"
#include "graphics/font_manager.h"
#include "layout/block_layout.h"
#include "layout/position_map.h"
#include "tests/support/tempdir.h"
#include "tests/support/zipbuild.h"
#include "view/lvdocview.h"

namespace {

std::string str(const LVString16& s) { return encodeUtf8(s).c_str(); }
LVString16 w(const std::string& s) { return localToWide(s.c_str()); }

// A FictionBook of parts holding chapters of paragraphs. Chapter ids are
// "chI.J"; the first paragraph of every chapter links to the next
// chapter and to a note when notes is set.
std::string book(int parts, int chapters, int paragraphs, bool notes = false) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
        "xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info>"
        "<book-title>Tales</book-title><lang>en</lang></title-info></description><body>";
    for (int p = 1; p <= parts; ++p) {
        s += "<section><title><p>Part " + std::to_string(p) + "</p></title>";
        for (int c = 1; c <= chapters; ++c) {
            std::string id = "ch" + std::to_string(p) + "." + std::to_string(c);
            std::string next = c < chapters ? "ch" + std::to_string(p) + "." + std::to_string(c + 1)
                                            : "ch" + std::to_string(p % parts + 1) + ".1";
            s += "<section id=\"" + id + "\"><title><p>Chapter " + id + "</p></title>";
            s += "<p>Go to <a l:href=\"#" + next + "\">the next chapter</a>";
            if (notes) s += " or the <a l:href=\"#n" + id + "\" type=\"note\">note</a>";
            s += ".</p>";
            for (int i = 0; i < paragraphs; ++i)
                s += "<p>Paragraph " + std::to_string(i) + " of " + id +
                     " tells a story of many words that wrap over several lines.</p>";
            s += "</section>";
        }
        s += "</section>";
    }
    s += "</body>";
    if (notes) {
        s += "<body name=\"notes\">";
        for (int p = 1; p <= parts; ++p)
            for (int c = 1; c <= chapters; ++c) {
                std::string id = std::to_string(p) + "." + std::to_string(c);
                s += "<section id=\"nch" + id + "\"><p>A note on chapter " + id + ".</p></section>";
            }
        s += "</body>";
    }
    return s + "</FictionBook>\n";
}

class Navigation : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fontManager() || fontManager()->registeredFontCount() == 0) {
            ASSERT_TRUE(createFontManager(LVString8()));
            ASSERT_GT(registerFontFolder(VELLUMO_FONT_DIR, false), 0);
            fontManager()->setFallbackFace(defaultFontFace());
        }
    }
    LVDocViewHandle open(const std::string& path, int width, int height, int mode) {
        LVDocViewHandle view(new LVDocView());
        view->Resize(width, height);
        view->setViewMode(mode);
        EXPECT_TRUE(view->LoadDocument(w(path)));
        view->checkRender();
        EXPECT_TRUE(view->isRendered());
        return view;
    }
    LVDocViewHandle openBook(const std::string& bytes, int width, int height, int mode) {
        return open(dir_.file("book.fb2", bytes), width, height, mode);
    }
    static std::string top(LVDocView& v) { return str(v.getTopPointer().toString()); }
    testsupport::TempDir dir_{"vellumo-nav"};
};

TEST(PageList, NearestPage) {
    LVPageList pages;
    EXPECT_EQ(pages.findNearestPage(10), -1);
    // Pages at [100, 200), [200, 300), then a gap, [350, 450), [450, 450).
    for (auto [start, height] : {std::pair{100, 100}, {200, 100}, {350, 100}, {450, 0}}) {
        LVPageEntry e;
        e.start = start;
        e.height = height;
        pages.add(e);
    }
    const std::pair<int, int> cases[] = {
        {-5, 0},  {0, 0},   {100, 0}, {199, 0}, {200, 1},   {299, 1},       {300, 2},      {349, 2},
        {350, 2}, {449, 2}, {450, 3}, {451, 3}, {99999, 3}, {INT32_MIN, 0}, {INT32_MAX, 3}};
    for (auto [y, page] : cases) EXPECT_EQ(pages.findNearestPage(y), page) << y;
}

TEST_F(Navigation, PointsAndPositionsMapBothWays) {
    LVDocViewHandle view = openBook(book(2, 2, 6), 600, 800, DVM_SCROLL);
    ldomDocument* doc = view->getDocument();
    // Every character start of a paragraph maps back to itself from a point
    // just inside its rectangle.
    ldomPosition para =
        positionFromString(doc, w("/FictionBook/body/section[2]/section[1]/p[3]/text()"));
    ASSERT_FALSE(para.isNull());
    int length = para.getNode()->getText().length();
    int checked = 0;
    for (int offset = 0; offset < length; offset += 7) {
        ldomPosition p(para.getNode(), offset);
        lvRect r;
        ASSERT_TRUE(getPositionRect(p, r)) << offset;
        EXPECT_GT(r.height(), 0);
        if (p.getNode()->getText()[offset] == u' ') continue;  // a blank belongs to the word before
        EXPECT_EQ(createXPointer(doc, r.left + 1, r.top + 1), p) << offset;
        ++checked;
    }
    EXPECT_GT(checked, 5);
    // Above the text: the first position; below it: after the last one.
    ldomPosition first = createXPointer(doc, 300, -1000);
    EXPECT_EQ(str(first.toString()), "/FictionBook/body/section[1]/title/p/text().0");
    ldomPosition last = createXPointer(doc, 0, view->getFullHeight() + 1000);
    std::string lastPara = "/FictionBook/body/section[2]/section[2]/p[7]/text()";
    int lastLength = positionFromString(doc, w(lastPara)).getNode()->getText().length();
    EXPECT_EQ(str(last.toString()), lastPara + "." + std::to_string(lastLength));
    // A position that is not shown, and the null position, have no rectangle.
    lvRect r;
    for (const char* hidden : {"/FictionBook/description/title-info/book-title/text().1", ""}) {
        ldomPosition p = positionFromString(doc, w(hidden));
        EXPECT_FALSE(getPositionRect(p, r)) << hidden;
        EXPECT_EQ(r, lvRect(-1, -1, -1, -1));
        EXPECT_EQ(getPositionPoint(p), lvPoint());
    }
    // An element is its box; a child index is that child's start.
    ldomPosition section = positionFromString(doc, w("/FictionBook/body/section[2]"));
    ldomPosition title =
        positionFromString(doc, w("/FictionBook/body/section[2]/title/p/text().0"));
    EXPECT_EQ(getPositionPoint(ldomPosition(section.getNode(), 0)).y, getPositionPoint(title).y);
    EXPECT_LE(getPositionPoint(section).y, getPositionPoint(title).y);
    // A child index before a child that is not shown (the description, as
    // a book's part may begin with its style sheet) is the start of the next
    // child that is.
    ldomPosition book = positionFromString(doc, w("/FictionBook"));
    ldomPosition start =
        positionFromString(doc, w("/FictionBook/body/section[1]/title/p/text().0"));
    EXPECT_EQ(getPositionPoint(ldomPosition(book.getNode(), 0)).y, getPositionPoint(start).y);
}

TEST_F(Navigation, PageRangesCoverTheTextOnce) {
    LVDocViewHandle view = openBook(book(2, 2, 8), 500, 400, DVM_PAGES);
    ldomNode* body = positionFromString(view->getDocument(), w("/FictionBook/body")).getNode();
    ASSERT_NE(body, nullptr);
    std::string whole = str(ldomXRange(body).getRangeText(0));
    std::string joined;
    int count = view->getPageCount();
    ASSERT_GT(count, 4);
    for (int i = 0; i < count; ++i) {
        ldomXRange range = view->getPageRange(i);
        ASSERT_FALSE(range.isEmpty()) << i;
        joined += str(range.getRangeText(0));
    }
    EXPECT_EQ(joined, whole);
}

TEST_F(Navigation, ScrollingPagingAndTheirLimits) {
    LVDocViewHandle view = openBook(book(2, 2, 10), 600, 800, DVM_SCROLL);
    int full = view->getFullHeight();
    // Line moves are font size x 3 / 2 each.
    view->setScrollPosition(100);
    EXPECT_EQ(view->doCommand(DCMD_LINE_FORWARD, 3), 1);
    EXPECT_EQ(view->getScrollPosition(), 100 + 3 * 36);
    view->doCommand(DCMD_LINE_BACK, 1);
    EXPECT_EQ(view->getScrollPosition(), 100 + 2 * 36);
    // The end stops at the last screen; the start at 0.
    view->setScrollPosition(full * 3);
    EXPECT_EQ(view->getScrollPosition(), full - 800);
    EXPECT_FALSE(view->doCommand(DCMD_PAGE_FORWARD, 1));
    view->setScrollPosition(-50);
    EXPECT_EQ(view->getScrollPosition(), 0);
    // Home inside the first page still goes to the top, and is remembered.
    view->setScrollPosition(10);
    int before = view->getNavigationHistory().count();
    view->doCommand(DCMD_GO_START, 0);
    EXPECT_EQ(view->getScrollPosition(), 0);
    EXPECT_EQ(view->getNavigationHistory().count(), before + 1);
    // End goes to the last screen, once.
    view->doCommand(DCMD_GO_END, 0);
    EXPECT_EQ(view->getScrollPosition(), full - 800);
    int saved = view->getNavigationHistory().count();
    view->doCommand(DCMD_GO_END, 0);
    EXPECT_EQ(view->getNavigationHistory().count(), saved);

    // Pages mode in two-page spreads.
    view = openBook(book(2, 3, 20), 1000, 700, DVM_PAGES);
    ASSERT_EQ(view->getVisiblePageCount(), 2);
    int count = view->getPageCount();
    ASSERT_GT(count, 8);
    EXPECT_TRUE(view->showPage(5));
    EXPECT_EQ(view->getCurrentPage(), 4);
    EXPECT_EQ(view->nextScreenOffset(), view->getPageList()[6].start);
    EXPECT_EQ(view->previousScreenOffset(), view->getPageList()[2].start);
    // Outside the list: the nearest spread, and false.
    EXPECT_FALSE(view->showPage(count + 3));
    EXPECT_EQ(view->getCurrentPage(), (count - 1) & ~1);
    EXPECT_FALSE(view->moveByScreens(1));
    EXPECT_TRUE(view->moveByScreens(-1));
    EXPECT_EQ(view->getCurrentPage(), ((count - 1) & ~1) - 2);
    EXPECT_FALSE(view->showPage(-4));
    EXPECT_EQ(view->getCurrentPage(), 0);
    // Scroll-bar values count spreads.
    EXPECT_TRUE(view->showScrollValue(2));
    EXPECT_EQ(view->getCurrentPage(), 4);
    EXPECT_FALSE(view->showScrollValue(2));
    EXPECT_EQ(view->scrollValueToPosition(1), view->getPageList()[2].start);
}

TEST_F(Navigation, ChaptersThroughNestedContents) {
    LVDocViewHandle view = openBook(book(2, 3, 12), 600, 800, DVM_PAGES);
    std::vector<ldomTocItem*> toc;
    view->getTocList(toc);
    ASSERT_EQ(toc.size(), 8u);  // two parts of three chapters
    std::vector<int> starts;
    for (ldomTocItem* item : toc) {
        ASSERT_GE(item->getPage(), 0);
        ASSERT_GE(item->getPercent(), 0);
        starts.push_back(item->getPage());
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    int last = view->getPageCount() - 1;
    // Forward visits every page that starts an entry, then the last page.
    std::vector<int> visited;
    while (view->moveByChapter(1)) visited.push_back(view->getCurrentPage());
    std::vector<int> expect(starts.begin() + (starts[0] == 0 ? 1 : 0), starts.end());
    if (expect.empty() || expect.back() != last) expect.push_back(last);
    EXPECT_EQ(visited, expect);
    // Backward returns through them to page 0.
    std::vector<int> back;
    while (view->moveByChapter(-1)) back.push_back(view->getCurrentPage());
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.back(), 0);
    EXPECT_TRUE(std::is_sorted(back.rbegin(), back.rend()));
    // Each move was remembered.
    EXPECT_EQ(view->getNavigationHistory().count(), int(visited.size() + back.size()));
}

TEST_F(Navigation, LinksOnTheScreenAndBack) {
    LVDocViewHandle view = openBook(book(1, 3, 2, true), 600, 2000, DVM_SCROLL);
    ldomXRangeList links;
    view->getCurrentPageLinks(links);
    std::vector<std::string> hrefs;
    for (const ldomXRange& r : links) hrefs.push_back(str(r.getStart().getNode()->getHRef()));
    EXPECT_EQ(hrefs, (std::vector<std::string>{"#ch1.2", "#nch1.1", "#ch1.3", "#nch1.2", "#ch1.1",
                                               "#nch1.3"}));
    // Tab-like choice: forward, past the end with and without wrapping.
    auto chosen = [&](const ldomXRange& r) {
        return r.isNull() ? std::string() : str(r.getStart().getNode()->getHRef());
    };
    EXPECT_EQ(chosen(view->selectFirstPageLink()), "#ch1.2");
    EXPECT_EQ(chosen(view->selectNextPageLink(false)), "#nch1.1");
    EXPECT_EQ(chosen(view->selectPrevPageLink(false)), "#ch1.2");
    EXPECT_EQ(chosen(view->selectPrevPageLink(false)), "");
    EXPECT_TRUE(view->getDocument()->getSelections().empty());
    EXPECT_EQ(chosen(view->selectPrevPageLink(true)), "#nch1.3");
    EXPECT_EQ(chosen(view->selectNextPageLink(true)), "#ch1.2");
    for (int i = 0; i < 5; ++i) view->selectNextPageLink(false);
    EXPECT_EQ(chosen(view->getSelectedPageLink()), "#nch1.3");
    EXPECT_EQ(chosen(view->selectNextPageLink(false)), "");
    EXPECT_FALSE(view->followSelectedLink());

    // Follow "#ch1.3" and come back to exactly where we were.
    view = openBook(book(2, 3, 12, true), 600, 800, DVM_SCROLL);
    view->setScrollPosition(150);
    std::string before = top(*view);
    uint64_t generation = view->getDocumentGeneration();
    std::string href = chosen(view->selectFirstPageLink());
    ASSERT_EQ(href.rfind("#ch1.", 0), 0u);
    ASSERT_TRUE(view->followSelectedLink());
    std::string there = top(*view);
    EXPECT_EQ(there, "/FictionBook/body[1]/section[1]/section[" + href.substr(5) + "]");
    EXPECT_GT(view->getScrollPosition(), 800);
    EXPECT_EQ(view->getDocumentGeneration(), generation);  // the same document
    EXPECT_TRUE(view->historyBack());
    EXPECT_EQ(top(*view), before);
    EXPECT_FALSE(view->historyBack());
    EXPECT_TRUE(view->historyForward());
    EXPECT_EQ(top(*view), there);
    EXPECT_FALSE(view->historyForward());
    // Links that lead nowhere.
    for (const char* bad : {"#", "#nothing", "http://example.org/x.html", "mailto:a@b", ""})
        EXPECT_FALSE(view->goLink(w(bad))) << bad;
    EXPECT_EQ(top(*view), there);
}

// Other files of the book's folder or archive.
TEST_F(Navigation, LinksIntoOtherFiles) {
    std::string folder = dir_.path() + "/a:b";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::string filler;
    for (int i = 0; i < 60; ++i) filler += "<p>Filler paragraph " + std::to_string(i) + ".</p>";
    std::string first =
        "<html><body><p>Start <a href=\"other.html#x\">other</a> and "
        "<a href=\"missing.html\">missing</a> and <a href=\"../outside.html\">up</a>"
        " and <a href=\"fifo.html\">pipe</a> and <a href=\"broken.html\">broken</a>"
        "</p>" +
        filler + "</body></html>";
    std::string other =
        "<html><body>" + filler + "<p id=\"x\">Target here.</p>" + filler + "</body></html>";
    dir_.file("outside.html", other);
    dir_.file("a:b/other.html", other);
    dir_.file("a:b/broken.html", std::string(3, '\0'));
    ASSERT_EQ(mkfifo((folder + "/fifo.html").c_str(), 0644), 0);
    ASSERT_EQ(symlink((dir_.path() + "/outside.html").c_str(), (folder + "/escape.html").c_str()),
              0);
    LVDocViewHandle view = open(dir_.file("a:b/book.azw", first), 600, 800, DVM_SCROLL);
    std::string start = top(*view);
    uint64_t generation = view->getDocumentGeneration();

    ASSERT_TRUE(view->goLink(w("other.html#x")));
    EXPECT_EQ(str(view->getDocProps()->getStringOr("doc.file.name", "")), "other.html");
    EXPECT_EQ(str(view->getFileName()), folder + "/other.html");
    EXPECT_GT(view->getDocumentGeneration(), generation);
    EXPECT_EQ(top(*view), "/html/body/p[61]");
    generation = view->getDocumentGeneration();
    EXPECT_TRUE(view->historyBack());
    EXPECT_GT(view->getDocumentGeneration(), generation);
    EXPECT_EQ(str(view->getDocProps()->getStringOr("doc.file.name", "")), "book.azw");
    EXPECT_EQ(top(*view), start);
    EXPECT_TRUE(view->historyForward());
    EXPECT_EQ(top(*view), "/html/body/p[61]");
    EXPECT_TRUE(view->historyBack());

    // A missing file changes nothing; a pipe, a file outside the book's folder
    // (named so, or through a symbolic link) and a file that is not a book
    // leave the "Load error" page, and Back returns from it.
    generation = view->getDocumentGeneration();
    EXPECT_FALSE(view->goLink(w("missing.html")));
    EXPECT_EQ(view->getDocumentGeneration(), generation);
    for (const char* bad : {"fifo.html", "../outside.html", "escape.html", "broken.html"}) {
        generation = view->getDocumentGeneration();
        EXPECT_FALSE(view->goLink(w(bad))) << bad;
        EXPECT_GT(view->getDocumentGeneration(), generation);
        EXPECT_EQ(str(view->getDocProps()->getStringOr("doc.title", "")), "Load error") << bad;
        EXPECT_NE(str(dumpDocumentText(view->getDocument())).find("Cannot open file "),
                  std::string::npos);
        EXPECT_TRUE(view->historyBack()) << bad;
        EXPECT_EQ(str(view->getDocProps()->getStringOr("doc.file.name", "")), "book.azw");
        EXPECT_EQ(top(*view), start);
    }
}

TEST_F(Navigation, LinksBetweenEntriesOfAnArchive) {
    std::string filler;
    for (int i = 0; i < 60; ++i) filler += "<p>Line " + std::to_string(i) + ".</p>";
    std::string zip = testsupport::makeStoredZip({
        {"index.html",
         "<html><body><p><a href=\"text/two.html#end\">two</a></p>" + filler + "</body></html>"},
        {"text/two.html", "<html><body>" + filler +
                              "<p id=\"end\"><a href=\"../index.html\">back home</a></p>" + filler +
                              "</body></html>"},
    });
    LVDocViewHandle view = open(dir_.file("book.zip", zip), 600, 800, DVM_SCROLL);
    EXPECT_EQ(str(view->getNavigationKey()), dir_.path() + "/book.zip@/index.html");
    std::string start = top(*view);
    ASSERT_TRUE(view->goLink(w("text/two.html#end")));
    EXPECT_EQ(str(view->getDocProps()->getStringOr("doc.file.name", "")), "text/two.html");
    std::string end = top(*view);
    EXPECT_EQ(end, "/html/body/p[61]");
    // Relative to the entry's folder; never above the archive's root.
    ASSERT_TRUE(view->goLink(w("../index.html")));
    EXPECT_EQ(str(view->getDocProps()->getStringOr("doc.file.name", "")), "index.html");
    EXPECT_TRUE(view->historyBack());
    EXPECT_EQ(top(*view), end);
    EXPECT_TRUE(view->historyBack());
    EXPECT_EQ(top(*view), start);
    EXPECT_EQ(str(view->getDocProps()->getStringOr("doc.archive.name", "")), "book.zip");
}

TEST_F(Navigation, NumberedBookmarks) {
    LVDocViewHandle view = openBook(book(2, 3, 20), 600, 800, DVM_PAGES);
    ASSERT_GT(view->getPageCount(), 8);
    view->showPage(3);
    QLHistBookmark* b = view->saveShortcutBookmark(0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->shortcut, 1);
    std::string at = str(b->startPos);
    EXPECT_EQ(at, top(*view));
    EXPECT_GT(b->percent, 0);
    EXPECT_LT(b->percent, 10000);
    EXPECT_FALSE(b->posText.empty());
    // The enclosing sections' titles, outermost first.
    EXPECT_EQ(str(b->titleText).rfind("Part 1. Chapter ch1.", 0), 0u) << str(b->titleText);
    view->showPage(0);
    EXPECT_TRUE(view->goShortcutBookmark(1));
    EXPECT_EQ(view->getCurrentPage(), 3);
    EXPECT_EQ(top(*view), at);
    EXPECT_FALSE(view->goShortcutBookmark(2));
    // Command 117 sets a bookmark that is not there yet.
    view->showPage(5);
    EXPECT_EQ(view->doCommand(DCMD_BOOKMARK_GO, 2), 1);
    EXPECT_EQ(view->getCurrentPage(), 5);
    view->showPage(1);
    view->doCommand(DCMD_BOOKMARK_GO, 2);
    EXPECT_EQ(view->getCurrentPage(), 5);
    // The position survives a new layout.
    view->setFontSize(33);
    EXPECT_TRUE(view->goShortcutBookmark(1));
    EXPECT_EQ(top(*view), at);
    // Full: number 0 finds no space.
    for (int i = 3; i <= kMaxShortcutBookmark; ++i)
        ASSERT_NE(view->saveShortcutBookmark(i), nullptr);
    EXPECT_EQ(view->saveShortcutBookmark(0), nullptr);
    // The file history keeps the last position of this book: opened again in
    // the same view, the book returns there.
    QLFileHistEntry* e = view->getFileHistory().entry(0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(str(e->fileName), "book.fb2");
    EXPECT_EQ(str(e->title), "Tales");
    view->showPage(6);
    std::string last = top(*view);
    // Restored before the first layout, which records what it shows.
    ASSERT_TRUE(view->LoadDocument(view->getFileName()));
    view->restorePosition();
    EXPECT_EQ(top(*view), last);
    EXPECT_EQ(view->getCurrentPage(), 6);
    EXPECT_TRUE(view->goShortcutBookmark(1));
    EXPECT_EQ(top(*view), at);
}

TEST_F(Navigation, PositionKeptAcrossLayoutChanges) {
    for (int mode : {DVM_SCROLL, DVM_PAGES}) {
        SCOPED_TRACE(mode);
        LVDocViewHandle view = openBook(book(2, 2, 12), 600, 800, mode);
        view->setScrollPosition(view->getFullHeight() / 2);
        std::string before = top(*view);
        // Zoom in and out, resize, turn and switch mode: the same place.
        view->doCommand(DCMD_FONT_LARGER);
        view->doCommand(DCMD_FONT_LARGER);
        EXPECT_EQ(top(*view), before);
        view->doCommand(DCMD_FONT_SMALLER);
        view->Resize(800, 500);
        view->doCommand(DCMD_ROTATE_SET, 1);
        view->doCommand(DCMD_TOGGLE_VIEW_MODE);
        EXPECT_EQ(top(*view), before);
        int page = view->getPointerPage(view->getTopPointer());
        EXPECT_EQ(view->getCurrentPage(), page);
        // The start stays the start.
        view->doCommand(DCMD_GO_START);
        view->setFontSize(20);
        EXPECT_EQ(view->getCurrentPage(), 0);
        EXPECT_EQ(view->getTopPointer(), createXPointer(view->getDocument(), 0, 0));
    }
}

TEST_F(Navigation, WindowPointsUnderRotation) {
    for (int mode : {DVM_SCROLL, DVM_PAGES}) {
        for (int angle = 0; angle < 4; ++angle) {
            SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(angle));
            LVDocViewHandle view = openBook(book(1, 2, 10), 500, 700, mode);
            view->setRotation(angle);
            view->showPage(1);
            int width = view->getWidth(), height = view->getHeight();
            // A word on the screen, found in document coordinates.
            ldomXRange page = view->getPageRange(-1);
            ldomPosition target(page.getStart().getNode(), page.getStart().getOffset() + 2);
            lvRect r;
            ASSERT_TRUE(getPositionRect(target, r));
            // Where it lands on the turned screen: one pixel drawn at its
            // place in the unturned image, turned as the screen is.
            int textTop =
                mode == DVM_PAGES ? view->getPageMargins().top + view->getHeaderHeight() : 0;
            int bx = r.left + 1 + view->getPageMargins().left;
            int by = r.top + 1 - view->getScrollPosition() + textTop;
            LVColorDrawBuf marker(width, height);
            marker.fillRect(0, 0, width, height, 0xFFFFFF);
            marker.setPixel(bx, by, 0);
            marker.rotate(angle);
            int wx = -1, wy = -1;
            for (int y = 0; y < marker.height() && wx < 0; ++y)
                for (int x = 0; x < marker.width(); ++x)
                    if (marker.pixelAt(x, y) == 0) wx = x, wy = y;
            ASSERT_GE(wx, 0);
            EXPECT_EQ(view->getNodeByPoint(wx, wy), target);
        }
    }
    // Pages mode: the header and the margins are not text.
    LVDocViewHandle view = openBook(book(1, 2, 10), 1000, 700, DVM_PAGES);
    view->showPage(2);
    int x = 100, y = 2;
    EXPECT_FALSE(view->windowToDocPoint(x, y));
    // The right page of a spread is the next page.
    x = 600;
    y = view->getPageMargins().top + view->getHeaderHeight();
    ASSERT_TRUE(view->windowToDocPoint(x, y));
    EXPECT_EQ(y, view->getPageList()[3].start);
}

}  // namespace
