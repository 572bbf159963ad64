// Selection, search and highlighting through LVDocView: the selection
// operations and their highlights, the sentence and word commands, the
// search step bounded by the screen (and its backward window), whole-book
// search, and the shown rectangle under rotation.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dom/ldomnode.h"
#include "graphics/font_manager.h"
#include "layout/position_map.h"
#include "layout/text_block.h"
#include "tests/support/tempdir.h"
#include "view/lvdocview.h"

namespace {

std::string str(const LVString16& s) { return encodeUtf8(s).c_str(); }
LVString16 w(const std::string& s) { return localToWide(s.c_str()); }

std::string fb2(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
           "xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info>"
           "<book-title>Sel</book-title><lang>en</lang></title-info></description><body>" +
           body + "</body></FictionBook>\n";
}

// Three short sentences, then a link and paragraphs numbered for the search.
const char* kSentences =
    "<section><p>He said hello. Then they went home! Was it late?</p>"
    "<p>A <a l:href=\"#end\">link</a> here.</p></section>"
    "<section id=\"end\"><p>The end.</p></section>";

class Selection : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fontManager() || fontManager()->registeredFontCount() == 0) {
            ASSERT_TRUE(createFontManager(LVString8()));
            ASSERT_GT(registerFontFolder(VELLUMO_FONT_DIR, false), 0);
            fontManager()->setFallbackFace(defaultFontFace());
        }
    }
    LVDocViewHandle openBook(const std::string& body, int width = 600, int height = 800,
                             int mode = DVM_SCROLL) {
        LVDocViewHandle view(new LVDocView(32));
        view->Resize(width, height);
        view->setViewMode(mode);
        EXPECT_TRUE(view->LoadDocument(w(dir_.file("book.fb2", fb2(body)))));
        view->checkRender();
        EXPECT_TRUE(view->isRendered());
        return view;
    }
    static ldomNode* node(LVDocView& v, const char* path) {
        return positionFromString(v.getDocument(), w(path)).getNode();
    }
    testsupport::TempDir dir_{"vellumo-select"};
};

TEST_F(Selection, RangesBecomeMergedHighlights) {
    LVDocViewHandle v = openBook(kSentences);
    ldomNode* t = node(*v, "/FictionBook/body/section[1]/p[1]/text()");
    ASSERT_NE(t, nullptr);
    ldomXRangeList list;
    list.add(ldomXRange(ldomPosition(t, 0), ldomPosition(t, 20), 1));
    list.add(ldomXRange(ldomPosition(t, 10), ldomPosition(t, 30), 2));
    v->setSelectionRanges(list);
    const std::vector<LVTextMark>& marks = v->getSelectionHighlights();
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0].flags, 1u);
    EXPECT_EQ(marks[1].flags, 3u);
    EXPECT_EQ(marks[2].flags, 2u);
    lvPoint p10 = getPositionPoint(ldomPosition(t, 10));
    EXPECT_EQ(marks[1].startX, p10.x);
    EXPECT_EQ(marks[1].startY, p10.y);

    // A reversed range and one with a null end draw nothing.
    v->setSelectionRange(ldomXRange(ldomPosition(t, 20), ldomPosition(t, 5), 1));
    EXPECT_TRUE(v->getSelectionHighlights().empty());
    v->setSelectionRange(ldomXRange(ldomPosition(t, 5), ldomPosition(), 1));
    EXPECT_TRUE(v->getSelectionHighlights().empty());
    EXPECT_EQ(str(v->getSelectionText()), "");

    // Setting the only range again keeps the drawn screens.
    ldomXRange r(ldomPosition(t, 0), ldomPosition(t, 14), 1);
    v->setSelectionRange(r);
    EXPECT_EQ(str(v->getSelectionText()), "He said hello.");
    v->getScreenImage(0);
    ASSERT_EQ(v->cachedScreenCount(), 1);
    v->setSelectionRange(r);
    EXPECT_EQ(v->cachedScreenCount(), 1);
    v->setSelectionRange(ldomXRange(ldomPosition(t, 0), ldomPosition(t, 2), 1));
    EXPECT_EQ(v->cachedScreenCount(), 0);

    v->setSelectionNode(t);
    EXPECT_EQ(str(v->getSelectionText()), "He said hello. Then they went home! Was it late?");
    v->clearSelection();
    EXPECT_TRUE(v->getSelectionHighlights().empty());
}

TEST_F(Selection, SentenceCommands) {
    LVDocViewHandle v = openBook(kSentences);
    struct Step {
        int cmd;
        int result;
        const char* text;
    } steps[] = {
        {DCMD_SENTENCE_FIRST, 1, "He said hello."},
        {DCMD_SENTENCE_NEXT, 1, "Then they went home!"},
        {DCMD_SENTENCE_NEXT, 1, "Was it late?"},
        {DCMD_SENTENCE_NEXT, 1, "A link here."},
        {DCMD_SENTENCE_PREV, 1, "Was it late?"},
        {DCMD_SENTENCE_NEXT, 1, "A link here."},
        {DCMD_SENTENCE_NEXT, 1, "The end."},
        // The last sentence of the book: nothing moves.
        {DCMD_SENTENCE_NEXT, 0, "The end."},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(v->doCommand(s.cmd), s.result) << s.text;
        EXPECT_EQ(str(v->getSelectionText()), s.text);
    }
    EXPECT_EQ(v->getSelectionHighlights().size(), 1u);
}

TEST_F(Selection, WordCommands) {
    LVDocViewHandle v = openBook(kSentences);
    ldomNode* t = node(*v, "/FictionBook/body/section[1]/p[1]/text()");
    ASSERT_NE(t, nullptr);
    // "Then they went home!" at 15..35.
    v->setSelectionRange(ldomXRange(ldomPosition(t, 15), ldomPosition(t, 35), 1));
    EXPECT_EQ(v->doCommand(DCMD_SELECTION_START_BY_WORDS, -2), 1);
    EXPECT_EQ(str(v->getSelectionText()), "said hello. Then they went home!");
    EXPECT_EQ(v->doCommand(DCMD_SELECTION_END_BY_WORDS, -1), 1);
    EXPECT_EQ(str(v->getSelectionText()), "said hello. Then they went");
    EXPECT_EQ(v->doCommand(DCMD_SELECTION_END_BY_WORDS, 2), 1);
    EXPECT_EQ(str(v->getSelectionText()), "said hello. Then they went home! Was");
    // A reversed selection: 0 repairs it into the word at its start.
    v->setSelectionRange(ldomXRange(ldomPosition(t, 20), ldomPosition(t, 3), 1));
    EXPECT_EQ(v->doCommand(DCMD_SELECTION_START_BY_WORDS, 0), 1);
    EXPECT_EQ(str(v->getSelectionText()), "they");
}

// A word once in each of 300 paragraphs.
std::string manyParagraphs() {
    std::string s = "<section>";
    for (int i = 0; i < 300; ++i)
        s += "<p>Line " + std::to_string(i) + " holds the Needle once.</p>";
    return s + "</section>";
}

int selectedLine(LVDocView& v) {
    std::string text = str(v.getDocument()->getSelections()[0].getStart().getNode()->getText());
    return std::stoi(text.substr(5));
}

// A new selection colour shows on the next draw, without the paragraphs
// being formatted again for it (a reader switching to a dark theme).
TEST_F(Selection, SelectionColourFollowsTheSetting) {
    LVDocViewHandle v = openBook(kSentences);
    ldomNode* t = node(*v, "/FictionBook/body/section[1]/p[1]/text()");
    ASSERT_NE(t, nullptr);
    v->setSelectionRange(ldomXRange(ldomPosition(t, 0), ldomPosition(t, 14), 1));
    auto count = [&](uint32_t colour) {
        LVDrawBufRef screen = v->getScreenImage(0);
        int n = 0;
        for (int y = 0; y < screen->height(); ++y)
            for (int x = 0; x < screen->width(); ++x)
                if ((screen->pixelAt(x, y) & 0xFFFFFF) == colour) ++n;
        return n;
    };
    EXPECT_GT(count(0xC0C0C0), 100);
    v->applySetting("qlengine.highlight.selection.color", w("#505064"));
    EXPECT_GT(count(0x505064), 100);
    EXPECT_EQ(count(0xC0C0C0), 0);
}

TEST_F(Selection, SearchStepsOneScreenOfHitsEachWay) {
    LVDocViewHandle v = openBook(manyParagraphs());
    // Back from a screen at the very top: nothing lies above it.
    EXPECT_EQ(v->searchStep(w("needle"), true, true, 1), 0);
    EXPECT_TRUE(v->getSelectionHighlights().empty());
    // Forward from the top: the first screen of hits, then the next.
    int first = v->searchStep(w("needle"), true, false, 0);
    ASSERT_GT(first, 3);
    ASSERT_LT(first, 200);
    EXPECT_EQ(selectedLine(*v), 0);
    int second = v->searchStep(w("needle"), true, false, 1);
    EXPECT_GT(second, 3);
    // The hit on the line the screen's bottom cuts may come again.
    EXPECT_NEAR(selectedLine(*v), first, 1);
    EXPECT_EQ(v->getSelectionHighlights().size(), static_cast<size_t>(second));
    // To the end, then backwards: each step goes one screen of hits back,
    // not to the start of the book.
    v->setScrollPosition(v->getFullHeight(), true);
    int last = v->searchStep(w("needle"), true, true, 0);
    ASSERT_GT(last, 3);
    int lowest = selectedLine(*v);
    EXPECT_GT(lowest, 250);
    int back = v->searchStep(w("needle"), true, true, 1);
    EXPECT_GT(back, 3);
    EXPECT_LT(back, 200);
    EXPECT_NEAR(selectedLine(*v), lowest - back, 1);
    // Case: a case-sensitive search finds the capitalised word only.
    EXPECT_EQ(v->searchStep(w("needle"), false, false, -1), 0);
    EXPECT_GT(v->searchStep(w("Needle"), false, false, 0), 0);
    EXPECT_EQ(str(v->getSelectionText()).substr(0, 6), "Needle");
}

TEST_F(Selection, SearchAndLinkReplaceTheWholeSelection) {
    LVDocViewHandle v = openBook(kSentences);
    ldomNode* t = node(*v, "/FictionBook/body/section[1]/p[1]/text()");
    v->setSelectionRange(ldomXRange(ldomPosition(t, 0), ldomPosition(t, 30), 1));
    ASSERT_EQ(v->searchStep(w("went"), true, false, 0), 1);
    EXPECT_EQ(str(v->getSelectionText()), "went");
    ASSERT_FALSE(v->selectFirstPageLink().isNull());
    EXPECT_EQ(str(v->getSelectionText()), "link");
    EXPECT_EQ(v->getDocument()->getSelections().size(), 1);
}

TEST_F(Selection, FindAllCountsPagesAndContext) {
    LVDocViewHandle v = openBook(manyParagraphs(), 600, 800, DVM_PAGES);
    std::vector<LVSearchHit> hits;
    EXPECT_EQ(v->findAll(w("needle"), true, 50, hits), 300);
    ASSERT_EQ(hits.size(), 50u);
    EXPECT_EQ(hits[0].page, 0);
    EXPECT_GT(hits[49].page, 0);
    EXPECT_EQ(str(hits[7].context), "Line 7 holds the Needle once.");
    hits.clear();
    EXPECT_EQ(v->findAll(w("needle"), false, 0, hits), 0);
    EXPECT_EQ(v->findAll(w("Line 299 "), false, -1, hits), 1);
    EXPECT_EQ(hits.back().page, v->getPageCount() - 1);
}

TEST_F(Selection, BookmarkHighlightsByType) {
    LVDocViewHandle v = openBook(kSentences);
    QLFileHistEntry* entry = v->recordPosition();
    ASSERT_NE(entry, nullptr);
    const std::string p = "/FictionBook/body/section[1]/p[1]/text().";
    auto add = [&](int type, int a, int b) {
        QLHistBookmark bm;
        bm.type = type;
        bm.startPos = w(p + std::to_string(a));
        bm.endPos = w(p + std::to_string(b));
        entry->addBookmark(bm);
    };
    add(bmkt_comment, 0, 7);
    add(bmkt_correction, 15, 19);
    add(7, 20, 24);                // a type without a flag of its own
    add(bmkt_pos, 30, 30);         // a point: nothing to draw
    add(bmkt_comment, 10, 3);      // reversed: nothing
    add(bmkt_correction, 2, 999);  // the end does not resolve
    v->updateBookmarkHighlights();
    std::vector<uint32_t> flags;
    for (const LVTextMark& m : v->getBookmarkHighlights()) flags.push_back(m.flags);
    std::sort(flags.begin(), flags.end());
    EXPECT_EQ(flags, (std::vector<uint32_t>{1, 4, 8}));
    // They are drawn apart from the selection.
    EXPECT_TRUE(v->getSelectionHighlights().empty());
}

TEST_F(Selection, ShownRectFollowsRotation) {
    LVDocViewHandle v = openBook(manyParagraphs(), 600, 800);
    v->setScrollPosition(500, false);
    lvRect r = v->getShownDocRect();
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 600);
    EXPECT_EQ(r.top, v->getScrollPosition());
    EXPECT_EQ(r.bottom - r.top, 800);
    v->setRotation(1);
    v->checkRender();
    r = v->getShownDocRect();
    EXPECT_EQ(r.right, 800);
    EXPECT_EQ(r.bottom - r.top, 600);
}

}  // namespace
