// Table layout: column widths, spans, rows taller than a page, and hostile
// tables.
#include "tests/layout/layout_fixture.h"

using namespace layouttest;

namespace {

class TableLayout : public BlockLayout {};

TEST_F(TableLayout, TableSpansAndWidths) {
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

TEST_F(TableLayout, TallRowIsCutBetweenItsLines) {
    std::string cell;
    for (int i = 0; i < 400; ++i) cell += "line " + std::to_string(i) + "<br/>";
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

TEST_F(TableLayout, DeepNestingAndHugeSpans) {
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

}  // namespace
