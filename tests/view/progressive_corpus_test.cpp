// A book laid out in steps ends where a book laid out at once is: every book
// of the corpus is opened both ways, in pages and in scroll mode; the one in
// steps shows its first screen (a large book from its start only, read
// before the rest), is paged forward while its layout is still partial and
// then completes in 1 ms steps. Afterwards everything the reader
// can see must be the same: the page list, the layout numbers, the contents
// with their pages, the position reached, and the screens of the first,
// middle and last page. Reopened at its middle page (the reading history's
// last position), a book in steps is laid out only up to there and shows the
// same page.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dom/cachefile.h"
#include "dom/position.h"
#include "dom/toc.h"
#include "foundation/serialbuf.h"
#include "foundation/timelimit.h"
#include "graphics/font_manager.h"
#include "tests/support/corpus.h"
#include "tests/view/view_capture.h"
#include "view/filehist_store.h"
#include "view/lvdocview.h"

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 640;
constexpr int kForward = 3;  // screens moved forward right after opening

std::string str(const LVString16& s) { return encodeUtf8(s).c_str(); }

struct Capture {
    bool loaded = false;
    bool partialAtFirst = false;  // the first screen came before the whole layout
    bool startOnly = false;       // ... and before the whole book was read
    std::vector<uint64_t> early;  // the first screen and the one three screens on, below the header
    int steps = 0;
    std::string pages, info, toc, forward;
    std::string restored;  // the place shown right after opening at a kept position
    std::string history;   // the reading history with the middle page as last position
    std::vector<uint64_t> screens;
};

std::string tocText(ldomTocItem* item) {
    std::string s;
    for (int i = 0; i < item->getChildCount(); ++i) {
        ldomTocItem* c = item->getChild(i);
        s += std::to_string(c->getLevel()) + "\t" + str(c->getName()) + "\t" +
             std::to_string(c->getPage()) + "\t" + std::to_string(c->getPercent()) + "\n" +
             tocText(c);
    }
    return s;
}

// history: the reading history to open with (the book reopens at its last
// position), or null.
Capture openBook(const std::string& path, int mode, bool steps,
                 const std::string* history = nullptr) {
    Capture c;
    LVDocViewHandle view = makeCaptureView(kWidth, kHeight, mode, steps);
    if (history) filehist_store::read(history->data(), history->size(), view->getFileHistory());
    c.loaded = view->LoadDocument(localToWide(path.c_str()));
    if (!view->hasDocument()) return c;
    if (history) view->restorePosition();
    view->checkRenderPart();
    int belowHeader = mode == DVM_PAGES ? view->getHeaderHeight() : 0;
    c.early.push_back(screenHashBelow(*view, belowHeader));
    c.partialAtFirst = !view->isLayoutComplete();
    c.startOnly = !view->isOpenComplete();
    if (history)
        c.restored = str(view->getTopPointer().toString()) + " page " +
                     std::to_string(view->getCurrentPage());
    // Moving forward on the part laid out so far.
    for (int i = 0; i < kForward; ++i) view->moveByScreens(1);
    c.early.push_back(screenHashBelow(*view, belowHeader));
    while (!view->isLayoutComplete()) {
        TimeLimit limit(1);
        view->continueLayout(limit);
        ++c.steps;
    }
    c.forward = str(view->getTopPointer().toString()) + " page " +
                std::to_string(view->getCurrentPage()) + " at " +
                std::to_string(view->getScrollPosition());
    c.screens.push_back(screenHash(*view));
    for (const LVPageEntry& p : view->getPageList().pages()) {
        c.pages +=
            std::to_string(p.start) + "+" + std::to_string(p.height) + "/" + std::to_string(p.type);
        for (const LVFootnoteFragment& f : p.footnotes)
            c.pages += " n" + std::to_string(f.start) + "+" + std::to_string(f.height);
        c.pages += "\n";
    }
    std::vector<uint64_t> ends = endAndMiddleScreens(*view);
    c.screens.insert(c.screens.end(), ends.begin(), ends.end());
    c.info = layoutSummary(*view);
    int pages = view->getPageCount();
    std::vector<ldomTocItem*> toc;
    view->getTocList(toc);
    if (view->getDocument()->getToc()) c.toc = tocText(view->getDocument()->getToc());
    view->showPage(pages / 2);
    view->recordPosition();
    c.history = filehist_store::write(view->getFileHistory());
    return c;
}

class ProgressiveCorpusFolder : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { ASSERT_TRUE(registerViewFonts()); }
};

TEST_P(ProgressiveCorpusFolder, StepsEndWhereAWholeLayoutIs) {
    VELLUMO_NEED_CORPUS();
    for (const testsupport::ManifestRow& row : testsupport::readManifest()) {
        if (row.bookId != GetParam()) continue;
        std::string path = (testsupport::corpusDir() / row.path).string();
        for (int mode : {DVM_PAGES, DVM_SCROLL}) {
            std::string what = row.path + (mode == DVM_PAGES ? " pages" : " scroll");
            Capture whole = openBook(path, mode, false);
            Capture steps = openBook(path, mode, true);
            EXPECT_EQ(steps.loaded, whole.loaded) << what;
            EXPECT_FALSE(whole.partialAtFirst) << what;
            EXPECT_EQ(steps.pages, whole.pages) << what;
            EXPECT_EQ(steps.info, whole.info) << what;
            EXPECT_EQ(steps.toc, whole.toc) << what;
            EXPECT_EQ(steps.forward, whole.forward) << what;
            EXPECT_EQ(steps.screens, whole.screens) << what;
            EXPECT_EQ(steps.early, whole.early) << what;
            // A book of many screens shows its first before the layout ends;
            // a large one in a format read from its start before it is read.
            bool many =
                whole.loaded && std::count(whole.pages.begin(), whole.pages.end(), '\n') > 40;
            if (many) {
                EXPECT_TRUE(steps.partialAtFirst) << what;
            }
            bool readFromStart = row.path.ends_with(".epub") || row.path.ends_with(".txt") ||
                                 row.path.ends_with(".fb2.zip") || row.path.ends_with(".mobi") ||
                                 row.path.ends_with(".azw3");
            if (many && readFromStart && std::filesystem::file_size(path) > 1000000) {
                EXPECT_TRUE(steps.startOnly) << what;
            }
            EXPECT_FALSE(whole.startOnly) << what;
            if (mode != DVM_PAGES || !whole.loaded) continue;
            // Reopened at the middle page: laid out up to it, shown there.
            Capture wholeAgain = openBook(path, mode, false, &whole.history);
            Capture stepsAgain = openBook(path, mode, true, &whole.history);
            what += " reopened";
            EXPECT_EQ(stepsAgain.restored, wholeAgain.restored) << what;
            int pageCount =
                static_cast<int>(std::count(whole.pages.begin(), whole.pages.end(), '\n'));
            EXPECT_NE(wholeAgain.restored.find(" page " + std::to_string(pageCount / 2)),
                      std::string::npos)
                << what << ": " << wholeAgain.restored;
            EXPECT_EQ(stepsAgain.pages, whole.pages) << what;
            EXPECT_EQ(stepsAgain.screens, wholeAgain.screens) << what;
            if (many) {
                EXPECT_TRUE(stepsAgain.partialAtFirst) << what;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, ProgressiveCorpusFolder,
                         testing::ValuesIn(testsupport::corpusFolders()),
                         testsupport::folderTestName);

}  // namespace
