// List markers: marker texts of every list-style-type, item numbering with
// start, value and reversed, the list an item belongs to, and the widest
// marker of a list.
#include "layout/list_markers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dom/ldomdocument.h"
#include "graphics/font_manager.h"
#include "layout/doc_styles.h"
#include "layout/render_styles.h"
#include "tests/dom/markup_driver.h"

namespace {

// Each case pairs a style type and a 64-bit number with the expected UTF-8 marker text. Alphabetic
// types count in base 26 with no zero digit: 27 is "aa", 702 (26·26+26) is "zz", and 20000 is
// 1·17576+3·676+15·26+6, or "acof". Numbers that a type cannot write fall back to decimal with a
// dot. For letters that is 0. For roman numerals it is 0, negatives and anything above 3999.
TEST(ListMarkerText, EveryType) {
    struct Case {
        css_list_style_type_t type;
        // The value is int64_t so that numbers past 32 bits, such as 1000000000000, pass through
        // unchanged.
        int64_t n;
        const char* text;
    } cases[] = {
        {css_lst_disc, 1, "\xE2\x80\xA2"},
        {css_lst_circle, 7, "\xE2\x97\xA6"},
        {css_lst_square, 7, "\xE2\x96\xAA"},
        {css_lst_none, 3, ""},
        {css_lst_decimal, 3, "3."},
        {css_lst_decimal, -2, "-2."},
        {css_lst_decimal, 1000000000000LL, "1000000000000."},
        {css_lst_decimal_leading_zero, 7, "07."},
        {css_lst_decimal_leading_zero, 0, "00."},
        {css_lst_decimal_leading_zero, 12, "12."},
        {css_lst_decimal_leading_zero, -3, "-03."},
        {css_lst_lower_alpha, 1, "a."},
        {css_lst_lower_alpha, 26, "z."},
        {css_lst_lower_alpha, 27, "aa."},
        {css_lst_lower_alpha, 702, "zz."},
        {css_lst_lower_alpha, 703, "aaa."},
        {css_lst_upper_alpha, 28, "AB."},
        {css_lst_lower_alpha, 0, "0."},  // no letter for 0: decimal
        {css_lst_lower_roman, 4, "iv."},
        {css_lst_lower_roman, 1994, "mcmxciv."},
        {css_lst_upper_roman, 3999, "MMMCMXCIX."},
        {css_lst_upper_roman, 4000, "4000."},
        {css_lst_lower_roman, 0, "0."},
        {css_lst_lower_roman, -1, "-1."},
    };
    // The type and number are streamed into the failure message so that a failing row can be
    // identified.
    for (const Case& c : cases)
        EXPECT_EQ(markup::utf8(listMarkerText(c.type, c.n)), c.text) << c.type << " " << c.n;
}

// Fixture whose font manager lives for the whole suite. Each test builds its own document through
// style() and reads markers through items() and markers().
class ListMarkers : public ::testing::Test {
protected:
    // Runs once, before any fixture is built. The font member below is looked up in this manager,
    // so the manager must exist first. Hinting and system fallback are turned off, and only the
    // one file from VELLUMO_FONT_DIR is registered. That keeps the widths compared in the tests
    // tied to that font.
    static void SetUpTestSuite() {
        createFontManager(LVString8());
        auto* m = static_cast<LVFreeTypeFontManager*>(fontManager());
        m->setHinting(0);
        m->setSystemFallback(false);
        m->registerFontFile(LVString8((std::string(VELLUMO_FONT_DIR) + "/DejaVuSans.ttf").c_str()));
    }
    // GoogleTest calls this after every fixture of the suite has been destroyed, so no test still
    // holds a font from the manager.
    static void TearDownTestSuite() { destroyFontManager(); }

    Ref<ldomDocument> doc;
    QLPropRef settings = createPropsContainer();
    // Looked up once per fixture. It is used both for render props and for marker widths, so
    // measured and expected widths come from the same font.
    LVFontRef font = fontManager()->findFont(20, 400, 0, FontFamilySansSerif, "DejaVu Sans");

    // Builds and styles a fresh document from markup and CSS. The stylesheet is installed before
    // setRenderProps and styleDocument, which compute the styles that items() reads. Page size is
    // 600×800.
    void style(const std::string& markupText, const std::string& css = "") {
        // Drops the cache of the document about to be replaced. On the first call doc is empty and
        // get() is null, which clearListMarkerCache accepts.
        clearListMarkerCache(doc.get());
        doc = markup::build(markupText);
        installDocStyles(doc.get()).setStyleSheetText(LVString8(css.c_str()), true);
        setRenderProps(doc.get(), 600, 800, false, 0, font, 100, settings);
        styleDocument(doc.get());
    }
    // Every list item of the document in order.
    std::vector<ldomNode*> items() {
        std::vector<ldomNode*> out;
        doc->getRootNode()->visitElements([&](ldomNode* n) {
            LVComputedStyle* s = elementStyle(n);
            // Selection uses the computed display, not the tag. So any element styled list-item
            // counts, for example div p, and elements with no style are skipped.
            if (s && s->display == css_d_list_item) out.push_back(n);
        });
        return out;
    }
    // "number:marker" of every item, blank separated.
    std::string markers() {
        std::string out;
        for (ldomNode* item : items()) {
            // One blank separates entries, so "1:1. 2:2." lists two items.
            if (!out.empty()) out += ' ';
            out += std::to_string(listItemNumber(item)) + ":" +
                   markup::utf8(listItemMarker(item, font.get()).text);
        }
        return out;
    }
};

// Each row styles a document and compares every item's number and marker. A start that does not
// parse ("x") leaves numbering at 1. A value resets the count for that item and the ones after it:
// -2 is followed by -1. Reversed counts down from the item count (3, 2, 1) or from start. An
// oversized start does not wrap; it comes out as 1000000000000000.
TEST_F(ListMarkers, NumberingAndTexts) {
    struct Case {
        const char* markup;
        const char* css;
        const char* expected;
    } cases[] = {
        {"<body><ol><li>a</li><li>b</li></ol></body>", "", "1:1. 2:2."},
        {"<body><ul><li>a</li><li>b</li></ul></body>", "", "1:\xE2\x80\xA2 2:\xE2\x80\xA2"},
        {"<body><ol start=\"5\"><li>a</li><li value=\"10\">b</li><li>c</li></ol></body>", "",
         "5:5. 10:10. 11:11."},
        {"<body><ol start=\"x\"><li>a</li><li value=\"-2\">b</li><li>c</li></ol></body>", "",
         "1:1. -2:-2. -1:-1."},
        {"<body><ol reversed=\"\"><li>a</li><li>b</li><li>c</li></ol></body>", "",
         "3:3. 2:2. 1:1."},
        {"<body><ol reversed=\"\" start=\"10\"><li>a</li><li>b</li></ol></body>", "",
         "10:10. 9:9."},
        {"<body><ol start=\"99999999999999999999\"><li>a</li></ol></body>", "",
         "1000000000000000:1000000000000000."},
        // A nested list counts on its own; the outer list goes on after it.
        {"<body><ol><li>a<ol><li>x</li><li>y</li></ol></li><li>b</li></ol></body>", "",
         "1:1. 1:1. 2:2. 2:2."},
        // Items behind a wrapper still belong to the ol.
        {"<body><ol><li>a</li><div><li>b</li></div><li>c</li></ol></body>", "", "1:1. 2:2. 3:3."},
        {"<body><ol start=\"4\"><li>a</li></ol></body>", "ol { list-style-type: upper-roman }",
         "4:IV."},
        {"<body><ol><li>a</li><li>b</li></ol></body>", "li { list-style-type: lower-alpha }",
         "1:a. 2:b."},
        {"<body><ol><li>a</li></ol></body>", "ol { list-style-type: decimal-leading-zero }",
         "1:01."},
        {"<body><ul><li>a</li></ul></body>", "ul { list-style-type: square }", "1:\xE2\x96\xAA"},
        {"<body><ul><li>a</li></ul></body>", "li { list-style-type: none }", "1:"},
        // list-item elements outside any list count within their parent.
        {"<body><p>x</p><div><p>a</p><p>b</p></div></body>", "div p { display: list-item }",
         "1:\xE2\x80\xA2 2:\xE2\x80\xA2"},
    };
    // style() rebuilds the document for each row and clears the previous document's marker cache,
    // so rows do not share counts.
    for (const Case& c : cases) {
        style(c.markup, c.css);
        EXPECT_EQ(markers(), c.expected) << c.markup << " " << c.css;
    }
}

// An item inside a div inside an ol still maps to the ol. A p inside an li does not change that
// item's list. A null item gives null.
TEST_F(ListMarkers, ListOfItem) {
    style("<body><ol><div><li>a</li></div></ol><ul><li>b<p>c</p></li></ul></body>");
    std::vector<ldomNode*> it = items();
    ASSERT_EQ(it.size(), 2u);
    EXPECT_EQ(markup::utf8(listOfItem(it[0])->getNodeName()), "ol");
    EXPECT_EQ(markup::utf8(listOfItem(it[1])->getNodeName()), "ul");
    EXPECT_EQ(listOfItem(nullptr), nullptr);
}

// Every item of the first ol reports as widest the width of "viii.", the widest of its twelve
// roman markers, not the last one ("xii."). The one-item ol after it gets its own widest, "i.".
// This shows that the widest marker is computed per list.
TEST_F(ListMarkers, WidestMarkerOfTheList) {
    std::string markupText = "<body><ol>";
    for (int i = 0; i < 12; ++i) markupText += "<li>x</li>";
    markupText += "</ol><ol><li>y</li></ol></body>";
    style(markupText, "ol { list-style-type: lower-roman }");
    std::vector<ldomNode*> it = items();
    ASSERT_EQ(it.size(), 13u);
    // Measured with the same font the markers use, so equality is exact.
    const int32_t viii = font->textWidth(LVString16("viii."));
    for (int i = 0; i < 12; ++i) {
        LVListMarker m = listItemMarker(it[static_cast<size_t>(i)], font.get());
        EXPECT_EQ(m.width, font->textWidth(m.text));
        EXPECT_EQ(m.widest, viii) << i;  // "viii." is wider than "xii."
    }
    LVListMarker single = listItemMarker(it[12], font.get());
    EXPECT_EQ(single.widest, font->textWidth(LVString16("i.")));
    // Without a font: the text only.
    LVListMarker noFont = listItemMarker(it[3], nullptr);
    EXPECT_EQ(markup::utf8(noFont.text), "iv.");
    EXPECT_EQ(noFont.width, 0);
}

// The cache belongs to one document: another document's lists are counted
// afresh.
TEST_F(ListMarkers, CacheFollowsTheDocument) {
    // The first document starts at 3. It is built through style(), which clears only the cache of
    // the document it replaces.
    style("<body><ol start=\"3\"><li>a</li></ol></body>");
    EXPECT_EQ(markers(), "3:3.");
    // Holding a reference keeps the first document alive, so its cache entry is still present
    // while the second one is counted.
    Ref<ldomDocument> first = doc;
    // Built by hand rather than through style(), so no cache is cleared in between. The second
    // document must still read 8 on its own.
    doc = markup::build("<body><ol start=\"8\"><li>a</li></ol></body>");
    installDocStyles(doc.get());
    setRenderProps(doc.get(), 600, 800, false, 0, font, 100, settings);
    styleDocument(doc.get());
    EXPECT_EQ(markers(), "8:8.");
    clearListMarkerCache(doc.get());
    // A null document is accepted by clearListMarkerCache.
    clearListMarkerCache(nullptr);
}

}  // namespace

namespace {

// Deep nesting and long lists are walked without recursion and counted once.
TEST_F(ListMarkers, DeepAndLongLists) {
    // 400 nested ols, each with one li, then one ul with 20000 items. items() visits in document
    // order, so it[0]..it[399] are the nested items, innermost last. it[400] onward are the ul
    // items.
    std::string deep = "<body>";
    // 400 lists in each other: 800 elements deep, within what the tree keeps.
    for (int i = 0; i < 400; ++i) deep += "<ol><li>x";
    for (int i = 0; i < 400; ++i) deep += "</li></ol>";
    deep += "<ul>";
    for (int i = 0; i < 20000; ++i) deep += "<li>y</li>";
    deep += "</ul></body>";
    style(deep, "ul { list-style-type: lower-alpha }");
    std::vector<ldomNode*> it = items();
    // 400 nested items plus 20000 flat ones.
    ASSERT_EQ(it.size(), 20400u);
    // The innermost item is first in its own list, so it reads "1." despite 399 enclosing lists.
    EXPECT_EQ(markup::utf8(listItemMarker(it[399], font.get()).text), "1.");
    LVListMarker last = listItemMarker(it.back(), font.get());
    EXPECT_EQ(markup::utf8(last.text), "acof.");  // 20000 in letters
    EXPECT_GE(last.widest, last.width);
    // The first ul item reports the same widest as the last, so the widest covers all 20000 items
    // of that list.
    EXPECT_EQ(listItemMarker(it[400], font.get()).widest, last.widest);
}

}  // namespace
