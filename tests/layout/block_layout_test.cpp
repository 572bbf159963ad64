// Block layout: boxes, page lines and breaks, footnotes, drawing, and
// nothing of a book's text lost between the tree and the pages.
#include <filesystem>

#include "tests/layout/layout_fixture.h"
#include "tests/support/corpus.h"

using namespace layouttest;

namespace {

TEST_F(BlockLayout, MarginsAndPaddings) {
    render("<body><p class=a>x</p><p class=b>y</p><div class=c><p>z</p></div></body>",
           "body, p, div { margin: 0; padding: 0; text-indent: 0 } "
           "p.a { margin-left: 10%; margin-bottom: 7px } p.b { margin-top: 5px } "
           "div.c { padding: 4px 6px 8px 3px; margin-right: 20px }");
    RenderRect a = box("p", 1), b = box("p", 2), div = box("div"), inner = box("p", 3);
    EXPECT_EQ(a.x, 60);
    EXPECT_EQ(a.width, 540);
    EXPECT_GT(a.height, 0);
    // Adjacent vertical margins collapse to the larger one.
    EXPECT_EQ(b.y, a.y + a.height + 7);
    EXPECT_EQ(div.width, 580);
    EXPECT_EQ(inner.x, 3);
    EXPECT_EQ(inner.y, 4);
    EXPECT_EQ(inner.width, 580 - 3 - 6);
    EXPECT_EQ(div.height, 4 + inner.height + 8);
    EXPECT_EQ(documentHeight(doc.get()), height);
    EXPECT_TRUE(isDocumentRendered(doc.get()));
    invalidateDocumentLayout(doc.get());
    EXPECT_FALSE(isDocumentRendered(doc.get()));
}

TEST_F(BlockLayout, RenderEntryKeepsALayoutWhileNothingChanges) {
    std::string body = "<body>";
    for (int i = 0; i < 60; ++i) body += "<p>paragraph " + std::to_string(i) + "</p>";
    body += "</body>";
    render(body);
    std::vector<LVPageEntry> first = pages.pages();
    ASSERT_GT(first.size(), 1u);
    // Same context: the stored page list comes back without a layout.
    LVPageList again;
    int h = renderDocument(doc.get(), &again, nullptr, 600, 800, false, 0, font(), 100, settings);
    EXPECT_EQ(h, height);
    EXPECT_EQ(again.pages(), first);
    // A narrower page lays out again; a cover page goes first.
    h = renderDocument(doc.get(), &again, nullptr, 300, 800, true, 0, font(), 100, settings);
    EXPECT_EQ(box("p").width, 300);
    EXPECT_EQ(again[0].type, PageCover);
    EXPECT_EQ(again[0].height, 800);
    EXPECT_EQ(again[1].type, PageNormal);
    EXPECT_GE(h, height);
}

TEST_F(BlockLayout, PointsAndCharacterRectangles) {
    render(
        "<body><p>first paragraph</p><div style=\"margin-left: 40px\"><p>second one</p></div>"
        "</body>");
    ldomNode* p2 = at("p", 2);
    ASSERT_TRUE(p2);
    ldomNode* text = p2->getChildNode(0);
    ASSERT_TRUE(text && text->isText());
    lvRect r, box2;
    ASSERT_TRUE(getNodeRect(text, 3, r));
    ASSERT_TRUE(getNodeRect(p2, 0, box2));
    EXPECT_GE(r.left, box2.left);
    EXPECT_GE(r.top, box2.top);
    EXPECT_LE(r.bottom, box2.bottom);
    ldomNode* fb = nullptr;
    LVTextHit hit;
    ASSERT_TRUE(hitTestDocument(doc.get(), r.left + 1, (r.top + r.bottom) / 2, fb, hit));
    EXPECT_EQ(fb, p2);
    EXPECT_EQ(hit.node, text);
    EXPECT_EQ(hit.offset, 3);
    // A point in the gap left of the shifted box still finds its paragraph.
    ASSERT_TRUE(hitTestDocument(doc.get(), 5, (r.top + r.bottom) / 2, fb, hit));
    EXPECT_EQ(fb, p2);
    // A selection over the second paragraph is drawn there, not elsewhere.
    LVTextMarkList sel{{box2.left, box2.top, box2.right - 1, box2.top, 1}};
    LVColorDrawBuf plain(600, 200, 32), marked(600, 200, 32);
    for (LVColorDrawBuf* b : {&plain, &marked}) {
        b->clearTo(0xFFFFFF);
        DrawDocument(*b, doc->getRootNode(), 0, 0, 600, 200, 0, 0, 800,
                     b == &marked ? &sel : nullptr, nullptr);
    }
    auto changed = [&](int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < 600; ++x) n += plain.pixelAt(x, y) != marked.pixelAt(x, y);
        return n;
    };
    lvRect p1;
    ASSERT_TRUE(getNodeRect(at("p", 1), 0, p1));
    EXPECT_GT(changed(box2.top, box2.bottom), 100);
    EXPECT_EQ(changed(p1.top, p1.bottom), 0);

    // An inline element: the rectangle of its first character.
    render("<body><p>before <b>bold</b></p></body>");
    ldomNode* b = at("b");
    lvRect br, bc;
    ASSERT_TRUE(getNodeRect(b, 0, br));
    ASSERT_TRUE(getNodeRect(b->getChildNode(0), 0, bc));
    EXPECT_EQ(br, bc);
    EXPECT_GT(br.left, 0);
}

// What a final block's paragraph is made of: captions of a block image
// split at "\\n", line breaks, run-in headings, link runs, hanging markers.
TEST_F(BlockLayout, ParagraphSources) {
    render(
        "<body><image title=\"Cap\\nTwo\" suptitle=\"Top\"/><p>one<br/>two</p>"
        "<div><h3>Head</h3><p>body text</p></div><p>see <a href=\"#x\">here</a></p>"
        "<ul><li>item</li></ul></body>",
        "image { display: block } h3 { display: run-in } ul { margin-left: 40px } "
        "li { text-indent: 0 }");
    auto lines = [&](ldomNode* e) {
        std::vector<std::string> out;
        int32_t x = 0, y = 0;
        const LVTextBlock* b = laidOutBlock(e, x, y);
        EXPECT_TRUE(b);
        for (size_t i = 0; b && i < b->lines().size(); ++i)
            out.push_back(markup::utf8(b->lineText(static_cast<int32_t>(i))));
        return out;
    };
    EXPECT_EQ(lines(at("image")), (std::vector<std::string>{"Top", "", "Cap", "Two"}));
    EXPECT_EQ(lines(at("p", 1)), (std::vector<std::string>{"one", "two"}));
    ldomNode* div = at("div");
    ASSERT_EQ(div->getRenderMethod(), rm_final);
    std::vector<std::string> head = lines(div);
    ASSERT_EQ(head.size(), 1u);
    EXPECT_EQ(head[0].rfind("Head", 0), 0u);
    EXPECT_NE(head[0].find("body text"), std::string::npos);
    int32_t x = 0, y = 0;
    const LVTextBlock* link = laidOutBlock(at("p", 3), x, y);
    ASSERT_TRUE(link && link->sources().size() == 2);
    EXPECT_FALSE(link->sources()[0].flags & SrcLink);
    EXPECT_TRUE(link->sources()[1].flags & SrcLink);
    const LVTextBlock* li = laidOutBlock(at("li"), x, y);
    ASSERT_TRUE(li && li->sources().size() == 2);
    EXPECT_TRUE(li->sources()[0].flags & SrcOwnText);
    EXPECT_LT(li->sources()[0].margin, 0);  // the marker hangs to the left
}

// A cache budget far below the book's paragraphs changes nothing but memory:
// dropped paragraphs are formatted again when drawn or asked for.
TEST_F(BlockLayout, ParagraphCacheWithinItsBudget) {
    std::string body = "<body>";
    for (int i = 0; i < 300; ++i)
        body += "<p>paragraph " + std::to_string(i) + " with a few more words in it</p>";
    body += "</body>";
    render(body);
    std::vector<LineInfo> full = allLines(doc.get());
    int32_t y = height / 2;
    LVColorDrawBuf a(600, 800, 32), b(600, 800, 32);
    a.clearTo(0xFFFFFF);
    DrawDocument(a, doc->getRootNode(), 0, 0, 600, 800, 0, -y, 800, nullptr, nullptr);

    LVLayoutState* st = layoutStateOf(doc.get(), false);
    ASSERT_TRUE(st);
    st->budget = 8192;
    invalidateDocumentLayout(doc.get());
    LVPageList again;
    EXPECT_EQ(renderDocument(doc.get(), &again, nullptr, 600, 800, false, 0, font(), 100, settings),
              height);
    EXPECT_EQ(again.pages(), pages.pages());
    EXPECT_LT(st->bytes, 8192u + 4096u);
    b.clearTo(0xFFFFFF);
    DrawDocument(b, doc->getRootNode(), 0, 0, 600, 800, 0, -y, 800, nullptr, nullptr);
    int differ = 0;
    for (int yy = 0; yy < 800; ++yy)
        for (int x = 0; x < 600; ++x) differ += a.pixelAt(x, yy) != b.pixelAt(x, yy);
    EXPECT_EQ(differ, 0);
    std::vector<LineInfo> bounded = allLines(doc.get());
    ASSERT_EQ(bounded.size(), full.size());
    for (size_t i = 0; i < full.size(); ++i) {
        EXPECT_EQ(bounded[i].top, full[i].top);
        EXPECT_EQ(bounded[i].text, full[i].text);
    }
}

TEST_F(BlockLayout, HostileSizesKeepWidthsPositive) {
    // Margins beyond the container, negative ones, and huge paddings.
    render("<body><p class=a>alpha</p><p class=b>beta</p><p class=c>gamma</p></body>",
           "p.a { margin-left: 80%; margin-right: 80% } "
           "p.b { margin-left: -100000px; margin-top: -50px } "
           "p.c { padding: 100000000px; margin-top: 2000000000px }");
    for (int i = 1; i <= 3; ++i) EXPECT_GE(box("p", i).width, 1) << i;
    EXPECT_GE(box("p", 2).y, box("p", 1).y + box("p", 1).height);
    std::vector<LineInfo> lines = allLines(doc.get());
    std::u16string text;
    for (const LineInfo& l : lines) text += l.text;
    EXPECT_EQ(squeeze(text), u"alphabetagamma");
    EXPECT_GT(height, 0);
}

TEST_F(BlockLayout, PageBreaksFromTheTree) {
    // The section's break passes to its title's first line; avoid on one
    // side and always on the other makes no forced break.
    std::string body =
        "<body><p>one</p><section><title><p>T</p></title><p>two</p></section>"
        "<p class=v>three</p><p class=w>four</p></body>";
    render(body,
           "section { page-break-before: always } p.v { page-break-after: avoid } "
           "p.w { page-break-before: always }");
    RenderRect title = absBox("title");
    ASSERT_EQ(pages.length(), 2);
    EXPECT_EQ(pages[1].start, title.y);
    EXPECT_EQ(pageOf(absBox("p", 5).y), pageOf(absBox("p", 4).y));
}

// Every block box that draws a background is on the pages from its top to
// its bottom: an empty box with a height of its own, a bottom padding, a box
// around an empty one and a table taller than its rows, each taller than a
// page.
TEST_F(BlockLayout, EveryBoxThatDrawsIsOnThePages) {
    render(
        "<body><p>a</p><div class=tall></div><p>b</p><div class=padded><p>c</p></div>"
        "<p class=pb>d</p><div class=outer><div class=tall></div></div>"
        "<table class=high><tr><td>e</td></tr></table><p>f</p></body>",
        "body, p, div { margin: 0; padding: 0 } div.tall { height: 250px } "
        "div.padded { padding-bottom: 230px } p.pb { padding-bottom: 120px } "
        "table.high { height: 300px } div, p, table { background-color: red }",
        600, 100);
    std::vector<std::pair<int32_t, int32_t>> shown;
    for (const LVPageEntry& p : pages.pages()) shown.emplace_back(p.start, p.start + p.height);
    std::sort(shown.begin(), shown.end());
    int boxes = 0;
    doc->getRootNode()->visitElements([&](ldomNode* n) {
        std::string name = markup::utf8(n->getNodeName());
        if (name != "div" && name != "p" && name != "table") return;
        RenderRect r;
        n->getAbsRect(r);
        if (r.height <= 0) return;
        ++boxes;
        int32_t y = r.y;
        for (const auto& s : shown)
            if (s.first <= y && s.second > y) y = s.second;
        EXPECT_GE(y, r.y + r.height) << name << " at " << r.y << "+" << r.height;
    });
    EXPECT_EQ(boxes, 10);
    EXPECT_GE(pages.length(), height / 100);
}

TEST_F(BlockLayout, FootnotesGoToTheReferringPage) {
    render(
        "<FictionBook><body><section><p>Text <a l:href=\"#n1\" type=\"note\">1</a> more</p>"
        "</section></body><body name=\"notes\"><section id=\"n1\"><p>The note.</p></section>"
        "</body></FictionBook>");
    ASSERT_GE(pages.length(), 1);
    ASSERT_EQ(pages[0].footnotes.size(), 1u);
    RenderRect note = absBox("section", 2);
    EXPECT_GE(pages[0].footnotes[0].start, note.y);
    EXPECT_GT(pages[0].footnotes[0].height, 0);
}

TEST_F(BlockLayout, DrawingVisitsOnlyWhatIsVisible) {
    std::string body = "<body>";
    for (int i = 0; i < 20000; ++i) body += "<p>paragraph " + std::to_string(i) + "</p>";
    body += "<table><tr><td>cell</td></tr></table></body>";
    render(body, "table { background-color: #FFFFFF } td { padding: 2px }");
    ASSERT_GT(height, 20000 * 10);
    LVColorDrawBuf buf(600, 800, 32);
    auto draw = [&](int y) {
        buf.clearTo(0xFFFFFF);
        buf.setTextColor(0);
        drawDocumentVisits() = 0;
        DrawDocument(buf, doc->getRootNode(), 0, 0, 600, 800, 0, -y, 800, nullptr, nullptr);
        return drawDocumentVisits();
    };
    uint64_t start = draw(0);
    uint64_t end = draw(height - 800);
    EXPECT_GT(start, 0u);
    EXPECT_LT(end, start + 400);
    EXPECT_LT(end, 1000u);
    // The table's frame: light top and left, dark right and bottom.
    RenderRect t = absBox("table");
    int32_t y0 = height - 800;
    ASSERT_GE(t.y, y0);
    EXPECT_EQ(buf.pixelAt(t.x + 5, t.y - y0) & 0xFFFFFF, 0xAAAAAAu);
    EXPECT_EQ(buf.pixelAt(t.x + t.width - 1, t.y - y0 + 3) & 0xFFFFFF, 0x555555u);
    writeDrawBufPng(buf, (::testing::TempDir() + "/layout-end.png").c_str());
}

// The text of every line of a laid-out book is the text of its shown
// elements, and every line lies on a page.
TEST_F(BlockLayout, CorpusBooksLoseNoText) {
    namespace fs = std::filesystem;
    VELLUMO_NEED_CORPUS();
    fs::path corpus = testsupport::corpusDir();
    int checked = 0;
    for (const char* book :
         {"kapitanskaya-dochka/kapitanskaya-dochka.fb2",
          "childrens-literature/childrens-literature.mobi",
          "accessible-epub-3/accessible-epub-3.epub",
          "regime-anticancer-arabic/regime-anticancer-arabic.html",
          "kapitanskaya-dochka/kapitanskaya-dochka.rtf", "putty-chm/putty.chm"}) {
        fs::path p = corpus / book;
        ASSERT_TRUE(fs::exists(p)) << p << " is missing from the corpus";
        LVDocViewHandle view(new LVDocView());
        ASSERT_TRUE(view->LoadDocument(LVString16(p.string().c_str()))) << book;
        ldomDocument* d = view->getDocument();
        LVPageList list;
        int h = renderDocument(d, &list, nullptr, 600, 800, false, 0, font(24), 100,
                               view->getSettings());
        ASSERT_GT(h, 0) << book;
        std::vector<LineInfo> lines = allLines(d);
        std::u16string text;
        for (const LineInfo& l : lines) {
            text += l.text;
            int page = list.findPage(l.top);
            ASSERT_GE(page, 0) << book;
            if (l.bottom - l.top <= 800) {
                EXPECT_LE(l.bottom, list[page].start + list[page].height) << book;
            }
        }
        EXPECT_EQ(squeeze(text), squeeze(visibleText(d))) << book;
        EXPECT_GT(list.length(), static_cast<int>(text.size() / 4000)) << book;
        ++checked;
    }
    EXPECT_EQ(checked, 6);
}

}  // namespace
