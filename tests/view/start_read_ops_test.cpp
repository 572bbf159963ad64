// Every operation that takes or gives a position, run from the same state on
// a view that shows a book from its start while the rest is still to be read,
// on one that reopened the book from its cache file and on a view of the
// whole book read from the file: the answers, the place shown and the counts
// agree, and nothing touches the start's document once the whole book has
// taken its place (the suite runs under the address sanitizer).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dom/ldomdocument.h"
#include "tests/support/tempdir.h"
#include "tests/view/view_capture.h"
#include "view/filehist_store.h"
#include "view/lvdocview.h"

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 500;

std::string para(int i) {
    return "Paragraph " + std::to_string(i) +
           " says a few words more than a line holds. So pages fill up.";
}

// Forty sections; a link at the start to section eleven.
std::string fb2Book() {
    std::string body;
    for (int s = 0; s < 40; ++s) {
        body += "<section id=\"s" + std::to_string(s) + "\"><title><p>Part " +
                std::to_string(s + 1) + "</p></title>";
        if (s == 0) body += "<p>See <a l:href=\"#s10\">part eleven</a>.</p>";
        for (int i = 0; i < 25; ++i) body += "<p>" + para(s * 100 + i) + "</p>";
        body += "</section>";
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
           "xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info>"
           "<book-title>Steps</book-title><lang>en</lang></title-info></description><body>" +
           body + "</body></FictionBook>\n";
}

// An HTML book that links to another file of its folder, which links back.
std::string htmlBook(const std::string& link) {
    std::string body = "<p><a href=\"" + link + "\">Elsewhere</a></p>";
    for (int s = 0; s < 40; ++s) {
        body += "<h2 id=\"c" + std::to_string(s) + "\">Chapter " + std::to_string(s + 1) + "</h2>";
        for (int i = 0; i < 25; ++i) body += "<p>" + para(s * 100 + i) + "</p>\n";
    }
    return "<html><head><title>Steps</title></head><body>" + body + "</body></html>\n";
}

std::string topText(LVDocView& view) {
    return "top=" + std::string(encodeUtf8(view.getTopPointer().toString()).c_str()) +
           " page=" + std::to_string(view.getCurrentPage());
}

std::string text(const LVString16& s) { return encodeUtf8(s).c_str(); }

// Below the page header, whose page count may still be an estimate.
int below(LVDocView& view, int mode) { return mode == DVM_PAGES ? view.getHeaderHeight() : 0; }

struct Case {
    const char* name;
    const char* book;  // the file opened first
    std::function<std::string(LVDocView&)> run;
};

class StartReadOps : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(registerViewFonts());
        fb2_ = dir_.file("book.fb2", fb2Book());
        dir_.file("a.html", htmlBook("b.html#c3"));
        dir_.file("b.html", htmlBook("a.html#c15"));
        history_ = bookmarkHistory();
    }

    void TearDown() override { removeDocumentCache(); }

    // How a book is opened: read whole, shown from its start while the rest
    // is read, or reopened from its cache file.
    enum class Way { Whole, Start, Cache };

    // Every book of the folder laid out once with the cache on, so that the
    // next open with the cache comes from it.
    void fillCache() {
        ASSERT_TRUE(installDocumentCache(LVString16(cache_.path().c_str()), 1ull << 32));
        for (const char* name : {"book.fb2", "a.html", "b.html"}) {
            LVDocViewHandle view = makeCaptureView(kWidth, kHeight, DVM_PAGES, false);
            view->getSettings()->setInt("qlengine.cache.filesize.min", 0);
            std::string path = dir_.path() + "/" + name;
            ASSERT_TRUE(view->LoadDocument(localToWide(path.c_str())));
            view->checkRender();
        }
    }

    LVDocViewHandle open(const std::string& name, Way way) {
        LVDocViewHandle view = makeCaptureView(kWidth, kHeight, DVM_PAGES, way != Way::Whole);
        view->setStartReadLimits(0, 1500, 2500);
        if (way == Way::Cache) view->getSettings()->setInt("qlengine.cache.filesize.min", 0);
        EXPECT_TRUE(filehist_store::read(history_.data(), history_.size(), view->getFileHistory()));
        std::string path = dir_.path() + "/" + name;
        EXPECT_TRUE(view->LoadDocument(localToWide(path.c_str()))) << path;
        view->checkRenderPart();
        return view;
    }

    // Bookmark 1 in the part read first, bookmark 2 far past it.
    std::string bookmarkHistory() {
        LVDocViewHandle view = makeCaptureView(kWidth, kHeight, DVM_PAGES, false);
        std::string empty = "vellumo-history 1\nend\t0\n";
        EXPECT_TRUE(filehist_store::read(empty.data(), empty.size(), view->getFileHistory()));
        EXPECT_TRUE(view->LoadDocument(localToWide(fb2_.c_str())));
        view->checkRender();
        view->showPage(1);
        EXPECT_TRUE(view->saveShortcutBookmark(1));
        view->showPage(view->getPageCount() * 3 / 4);
        EXPECT_TRUE(view->saveShortcutBookmark(2));
        view->showPage(0);
        view->recordPosition();
        return filehist_store::write(view->getFileHistory());
    }

    testsupport::TempDir dir_{"vellumo-start-ops"};
    testsupport::TempDir cache_{"vellumo-start-ops-cache"};
    std::string fb2_;
    std::string history_;
    std::map<std::string, std::string> whole_;
};

TEST_F(StartReadOps, AViewShownFromItsStartAnswersAsTheWholeBook) {
    const Case cases[] = {
        {"find all", "book.fb2",
         [](LVDocView& v) {
             std::vector<LVSearchHit> hits;
             int n = v.findAll(u"paragraph 3", true, 30, hits);
             std::string out = std::to_string(n) + ":";
             for (const LVSearchHit& h : hits)
                 out += std::to_string(h.page) + "/" + text(h.context) + "|";
             return out;
         }},
        {"search step past the start", "book.fb2",
         [](LVDocView& v) {
             int n = v.searchStep(u"Paragraph 2010 ", false, false, 0);
             return std::to_string(n) + " " + text(v.getSelectionText());
         }},
        {"search step back, wrapped", "book.fb2",
         [](LVDocView& v) {
             int n = v.searchStep(u"Paragraph 3924 ", false, true, -1);
             return std::to_string(n) + " " + text(v.getSelectionText());
         }},
        {"sentence selection", "book.fb2",
         [](LVDocView& v) {
             int a = v.moveSelection(DCMD_SENTENCE_FIRST, 0);
             int b = v.moveSelection(DCMD_SENTENCE_NEXT, 0);
             int c = v.moveSelection(DCMD_SELECTION_END_BY_WORDS, 3);
             return std::to_string(a) + std::to_string(b) + std::to_string(c) + " " +
                    text(v.getSelectionText());
         }},
        {"bookmark in the start", "book.fb2",
         [](LVDocView& v) { return std::to_string(v.goShortcutBookmark(1)); }},
        {"bookmark past the start", "book.fb2",
         [](LVDocView& v) { return std::to_string(v.goShortcutBookmark(2)); }},
        {"bookmark then a sentence", "book.fb2",
         [](LVDocView& v) {
             bool went = v.goShortcutBookmark(2);
             int selected = v.moveSelection(DCMD_SENTENCE_FIRST, 0);
             return std::to_string(went) + std::to_string(selected) + text(v.getSelectionText());
         }},
        {"select and follow a link", "book.fb2",
         [](LVDocView& v) {
             ldomXRange link = v.selectFirstPageLink();
             std::string out = text(link.getRangeText(u' ', 100));
             out += " " + std::to_string(v.followSelectedLink());
             out += " " + topText(v);
             out += " back=" + std::to_string(v.historyBack());
             return out;
         }},
        {"record the position", "book.fb2",
         [](LVDocView& v) {
             v.moveByScreens(2);
             QLFileHistEntry* e = v.recordPosition();
             return e ? text(e->lastPos.startPos) : std::string("none");
         }},
        {"bookmark text", "book.fb2",
         [](LVDocView& v) {
             LVString16 title, pos;
             ldomPosition top = v.getTopPointer();
             bool ok = v.getBookmarkPosText(top, title, pos);
             return std::to_string(ok) + text(title) + "|" + text(pos);
         }},
        {"page of a point on the screen", "book.fb2",
         [](LVDocView& v) {
             ldomPosition p = v.getNodeByPoint(100, 200);
             return text(p.toString()) + " " + std::to_string(v.getPointerPage(p));
         }},
        // Into another file and back into the first, read from its start
        // again: the place kept lies far past that start.
        {"back and forward across files", "a.html",
         [](LVDocView& v) {
             std::string out = std::to_string(v.goLink(u"#c15"));
             out += " " + topText(v);
             out += " link=" + std::to_string(v.goLink(u"b.html#c3"));
             out += " " + topText(v);
             out += " back=" + std::to_string(v.historyBack());
             out += " " + topText(v);
             out += " forward=" + std::to_string(v.historyForward());
             out += " " + topText(v);
             std::vector<LVSearchHit> hits;
             out += " hits=" + std::to_string(v.findAll(u"Paragraph 1903", false, 5, hits));
             return out;
         }},
    };
    for (Way way : {Way::Whole, Way::Start, Way::Cache}) {
        if (way == Way::Cache) fillCache();
        for (const Case& c : cases) {
            LVDocViewHandle view = open(c.book, way);
            if (way == Way::Start) {
                EXPECT_FALSE(view->isOpenComplete()) << c.name << ": not read from its start";
            }
            if (way == Way::Cache) {
                EXPECT_TRUE(view->getDocument()->isOpenedFromCache()) << c.name;
            }
            std::string answered = c.run(*view);  // before anything reads the rest
            answered += " " + topText(*view);
            view->getScreenImage(0);
            if (way == Way::Whole)
                whole_[c.name] = answered;
            else
                EXPECT_EQ(answered, whole_[c.name])
                    << c.name << (way == Way::Start ? ", from its start" : ", from its cache");
        }
    }
}

}  // namespace

namespace {

// A book closed after moving through it reopens showing exactly the screen
// it was closed on (the line at the top and how much of it was hidden), in
// scroll and pages mode, read whole, from its start or from its cache file;
// closing and reopening again never moves it.
TEST_F(StartReadOps, AReopenedBookShowsTheScreenItWasClosedOn) {
    for (int mode : {DVM_SCROLL, DVM_PAGES}) {
        for (Way way : {Way::Whole, Way::Start, Way::Cache}) {
            bool steps = way != Way::Whole;
            std::string what = std::string(mode == DVM_PAGES ? "pages" : "scroll") +
                               (way == Way::Start   ? ", from its start"
                                : way == Way::Cache ? ", from its cache"
                                                    : ", whole");
            removeDocumentCache();
            if (way == Way::Cache) fillCache();
            std::string history;
            uint64_t closed = 0;
            int scroll = 0;
            for (int run = 0; run < 4; ++run) {
                LVDocViewHandle view = makeCaptureView(kWidth, kHeight, mode, steps);
                view->setStartReadLimits(0, 20000, 2500);
                view->getSettings()->setInt("qlengine.cache.filesize.min", 0);
                if (!history.empty()) {
                    ASSERT_TRUE(filehist_store::read(history.data(), history.size(),
                                                     view->getFileHistory()));
                }
                ASSERT_TRUE(view->LoadDocument(localToWide(fb2_.c_str())));
                if (way == Way::Cache) {
                    EXPECT_TRUE(view->getDocument()->isOpenedFromCache()) << what;
                }
                if (run > 0) view->restorePosition();
                view->checkRenderPart();
                if (run == 0) {
                    for (int i = 0; i < 10; ++i) view->moveByScreens(1);
                    closed = screenHashBelow(*view, below(*view, mode));
                    scroll = view->getScrollPosition();
                    if (way == Way::Start) {
                        EXPECT_FALSE(view->isOpenComplete()) << what;
                    }
                } else {
                    EXPECT_EQ(view->getScrollPosition(), scroll) << what << ", run " << run;
                    EXPECT_EQ(screenHashBelow(*view, below(*view, mode)), closed)
                        << what << ", run " << run;
                }
                ASSERT_TRUE(view->recordPosition());
                history = filehist_store::write(view->getFileHistory());
            }
        }
    }
}

}  // namespace
