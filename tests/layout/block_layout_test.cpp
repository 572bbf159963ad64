// Block layout: boxes, page lines and breaks, footnotes, tables, drawing,
// and nothing of a book's text lost between the tree and the pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dom/ldomdocument.h"
#include "foundation/props.h"
#include "graphics/drawbuf.h"
#include "graphics/font_manager.h"
#include "layout/block_layout.h"
#include "layout/default_stylesheet.h"
#include "layout/doc_styles.h"
#include "layout/layout_state.h"
#include "layout/render_styles.h"
#include "layout/table_layout.h"
#include "tests/dom/markup_driver.h"
#include "view/lvdocview.h"

namespace {

const std::string kFontDir = VELLUMO_FONT_DIR;

class BlockLayout : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        createFontManager(LVString8());
        auto* m = static_cast<LVFreeTypeFontManager*>(fontManager());
        m->setHinting(0);
        m->setSystemFallback(false);
        for (const char* f : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSerif.ttf"})
            m->registerFontFile(LVString8((kFontDir + "/" + f).c_str()));
    }
    static void TearDownTestSuite() { destroyFontManager(); }

    Ref<ldomDocument> doc;
    LVPageList pages;
    QLPropRef settings = createPropsContainer();
    int height = 0;

    LVFontRef font(int size = 20) {
        return fontManager()->findFont(size, 400, 0, FontFamilySansSerif, "DejaVu Sans");
    }
    // Lays markup out with the default stylesheet plus css.
    void render(const std::string& markupText, const std::string& css = "", int width = 600,
                int pageHeight = 800) {
        doc = markup::build(markupText);
        std::string sheet = std::string(kDefaultStyleSheet) + "\n" + css;
        installDocStyles(doc.get()).setStyleSheetText(LVString8(sheet.c_str()), true);
        height = renderDocument(doc.get(), &pages, nullptr, width, pageHeight, false, 0, font(),
                                100, settings);
    }
    ldomNode* at(const std::string& name, int nth = 1) {
        ldomNode* found = nullptr;
        int seen = 0;
        doc->getRootNode()->visitElements([&](ldomNode* n) {
            if (!found && markup::utf8(n->getNodeName()) == name && ++seen == nth) found = n;
        });
        return found;
    }
    RenderRect box(const std::string& name, int nth = 1) {
        RenderRect r;
        ldomNode* n = at(name, nth);
        EXPECT_TRUE(n) << name;
        if (n) n->getRenderData(r);
        return r;
    }
    RenderRect absBox(const std::string& name, int nth = 1) {
        RenderRect r;
        if (ldomNode* n = at(name, nth)) n->getAbsRect(r);
        return r;
    }
    // Page index of document y.
    int pageOf(int32_t y) { return pages.findPage(y); }
};

// Every formatted line of the document: its document extent and the text of
// its words taken from the tree (no markers, hyphens or captions).
struct LineInfo {
    int32_t top, bottom;
    std::u16string text;
};
std::vector<LineInfo> allLines(ldomDocument* doc) {
    std::vector<LineInfo> out;
    doc->getRootNode()->visitElements([&](ldomNode* e) {
        int32_t bx = 0, by = 0;
        const LVTextBlock* b = laidOutBlock(e, bx, by);
        if (!b) return;
        for (const LVTextLine& l : b->lines()) {
            LineInfo li{by + l.y, by + l.y + l.height, {}};
            for (int32_t w = l.firstWord; w < l.firstWord + l.wordCount; ++w) {
                const LVTextWord& word = b->words()[w];
                const LVTextSource& src = b->sources()[word.source];
                if (src.flags & (SrcOwnText | SrcObject)) continue;
                const lvchar16* t = b->sourceText(src) + word.start;
                li.text.append(t, t + word.length);
            }
            out.push_back(li);
        }
    });
    return out;
}

std::u16string squeeze(std::u16string s) {
    s.erase(std::remove_if(s.begin(), s.end(),
                           [](char16_t c) {
                               return c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
                                      c == 0xA0 || c == 0xAD;
                           }),
            s.end());
    return s;
}

// The text of every text node whose element is shown.
std::u16string visibleText(ldomDocument* doc) {
    std::u16string out;
    std::vector<std::pair<ldomNode*, int>> stack{{doc->getRootNode(), 0}};
    while (!stack.empty()) {
        auto& [n, i] = stack.back();
        if (i >= n->getChildCount()) {
            stack.pop_back();
            continue;
        }
        ldomNode* c = n->getChildNode(i++);
        if (c->isText()) {
            LVString16 t = c->getText();
            out.append(t.c_str(), t.c_str() + t.length());
        } else if (c->getRenderMethod() != rm_invisible) {
            stack.emplace_back(c, 0);
        }
    }
    return out;
}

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

TEST_F(BlockLayout, TableSpansAndWidths) {
    std::vector<LVTableColumnSpec> cols(2);
    cols[0].percent = 30;
    cols[1].weight = 50;
    EXPECT_EQ(tableColumnWidths(cols, 502)[0], 150);
    EXPECT_EQ(tableColumnWidths(cols, 502)[1], 350);
    // Pixel widths beyond the table become shares of it; no width is zero
    // and nothing divides by zero in a table of 1 px.
    std::vector<LVTableColumnSpec> px(3);
    px[0].pixels = 400;
    px[1].pixels = 400;
    std::vector<int32_t> w = tableColumnWidths(px, 302);
    EXPECT_EQ(w[0] + w[1] + w[2], 300);
    for (int32_t v : tableColumnWidths(px, 1)) EXPECT_GE(v, 1);

    render(
        "<body><table><tr><td rowspan=2>a<br/>b<br/>c<br/>d<br/>e</td><td>x</td></tr>"
        "<tr><td>y</td></tr><tr><td colspan=2>wide</td></tr></table></body>",
        "td { padding: 0 }");
    RenderRect tall = box("td", 1), r1 = box("tr", 1), r2 = box("tr", 2), wide = box("td", 4);
    RenderRect x = box("td", 2), y = box("td", 3);
    // The spanning cell's excess is shared evenly by its two rows, whose
    // cells stretch to their bottoms.
    EXPECT_EQ(tall.height, r1.height + r2.height);
    EXPECT_LE(std::abs(r1.height - r2.height), 1);
    EXPECT_GT(r1.height, box("tr", 3).height * 2);
    EXPECT_EQ(x.height, r1.height);
    EXPECT_EQ(x.x, tall.width);
    EXPECT_EQ(y.x, tall.width);  // placed after the column the span holds
    EXPECT_EQ(wide.width, tall.width + x.width);
}

TEST_F(BlockLayout, TallRowIsCutBetweenItsLines) {
    std::string cell;
    for (int i = 0; i < 200; ++i) cell += "line " + std::to_string(i) + "<br/>";
    render("<body><table><tr><td>" + cell + "</td><td>side</td></tr></table><p>after</p></body>",
           "", 600, 800);
    RenderRect row = absBox("tr");
    ASSERT_GT(row.height, 5000);
    EXPECT_GE(pages.length(), row.height / 800 + 1);
    // Every line lies whole on one page.
    for (const LineInfo& l : allLines(doc.get())) {
        int p = pageOf(l.top);
        ASSERT_GE(p, 0);
        EXPECT_LE(l.bottom, pages[p].start + pages[p].height)
            << markup::utf8(LVString16(reinterpret_cast<const lvchar16*>(l.text.c_str()),
                                       static_cast<int32_t>(l.text.size())));
    }
}

TEST_F(BlockLayout, DeepNestingAndHugeSpans) {
    std::string deep;
    for (int i = 0; i < 1000; ++i) deep += "<table><tr><td>";
    deep += "core";
    for (int i = 0; i < 1000; ++i) deep += "</td></tr></table>";
    std::string lists;
    for (int i = 0; i < 1000; ++i) lists += "<ul><li>";
    lists += "item";
    for (int i = 0; i < 1000; ++i) lists += "</li></ul>";
    std::string cols = "<table><tr>";
    for (int i = 0; i < 10000; ++i) cols += "<td>c</td>";
    cols += "</tr><tr><td colspan=65535 rowspan=65535>span</td></tr></table>";
    render("<body>" + deep + lists + cols + "</body>");
    std::u16string text;
    for (const LineInfo& l : allLines(doc.get())) text += l.text;
    std::u16string t = squeeze(text);
    EXPECT_NE(t.find(u"core"), std::u16string::npos);
    EXPECT_NE(t.find(u"item"), std::u16string::npos);
    EXPECT_NE(t.find(u"span"), std::u16string::npos);
    EXPECT_GT(pages.length(), 0);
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
