// Block layout: boxes, page lines and breaks, footnotes, drawing, and
// nothing of a book's text lost between the tree and the pages.
#include <filesystem>

#include "tests/layout/layout_fixture.h"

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
    // Adjacent vertical margins add up.
    EXPECT_EQ(b.y, a.y + a.height + 7 + 5);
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
    fs::path corpus = fs::path(VELLUMO_SOURCE_DIR).parent_path() / "shared" / "corpus";
    int checked = 0;
    for (const char* book : {"kapitanskaya-dochka/kapitanskaya-dochka.fb2",
                             "childrens-literature/childrens-literature.mobi"}) {
        fs::path p = corpus / book;
        if (!fs::exists(p)) continue;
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
    EXPECT_GT(checked, 0);
}

}  // namespace
