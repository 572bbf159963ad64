// Conventions real books rely on: collapsing margins, line heights that
// follow the font size, list markers in their item's first paragraph, page
// breaks of empty blocks and of merged files, notes that leave the text,
// hanging indents, right floats, borderless tables, books written for
// vertical lines, and the rules the view adds for HTML and FictionBook
// trees.
#include "tests/layout/layout_fixture.h"

using namespace layouttest;

namespace {

const std::string kReset = "body, p, div, ul, li { margin: 0; padding: 0; text-indent: 0 }\n";

// The rules the view adds after the built-in sheet for each kind of tree.
std::string htmlSheet() {
    return std::string(kHtmlStyleSheetAdditions) + kBookStyleSheetAdditions +
           kHtmlBookStyleSheetAdditions;
}
std::string fictionBookSheet() {
    return std::string(kHtmlStyleSheetAdditions) + kBookStyleSheetAdditions +
           kFictionBookStyleSheetAdditions;
}

const std::string kLongText =
    "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen "
    "sixteen seventeen eighteen nineteen twenty twentyone twentytwo twentythree twentyfour";

TEST_F(BlockLayout, VerticalMarginsCollapse) {
    struct Case {
        const char* what;
        const char* body;
        const char* css;
        int gap;  // from the bottom of the first p to the top of the second
    };
    const Case cases[] = {
        {"siblings: the larger margin", "<p>a</p><p class=b>b</p>",
         "p { margin-bottom: 20px } p.b { margin-top: 12px }", 20},
        {"a parent and its first child", "<p>a</p><div><p>b</p></div>",
         "div { margin-top: 10px } div p { margin-top: 30px }", 30},
        {"a parent's top padding keeps them apart", "<p>a</p><div><p>b</p></div>",
         "div { margin-top: 10px; padding-top: 5px } div p { margin-top: 30px }", 45},
        {"a parent and its last child", "<div><p>a</p></div><p>b</p>",
         "div { margin-bottom: 10px } div p { margin-bottom: 25px }", 25},
        {"through an empty block", "<p>a</p><div></div><p>b</p>",
         "p { margin-bottom: 10px } div { margin-top: 40px; margin-bottom: 5px }", 40},
        {"down a chain of first children", "<p>a</p><div><div><p>b</p></div></div>",
         "div { margin-top: 8px } div div { margin-top: 16px } div div p { margin-top: 4px }", 16},
        {"a height of its own keeps the last child's margin inside",
         "<div class=h><p>a</p></div><p>b</p>",
         "div.h { height: 10px; margin-bottom: 3px } div.h p { margin-bottom: 25px }", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        render(std::string("<body>") + c.body + "</body>", kReset + c.css);
        RenderRect a = absBox("p", 1), b = absBox("p", 2);
        int32_t bottomA = a.y + a.height;
        if (std::string(c.body).find("class=h") != std::string::npos)
            bottomA = absBox("div").y + absBox("div").height;
        EXPECT_EQ(b.y - bottomA, c.gap);
    }
    // The parent moves down with its first child's margin: its box starts
    // where the child's does.
    render("<body><p>a</p><div><p>b</p></div></body>",
           kReset + "div { margin-top: 10px } div p { margin-top: 30px }");
    EXPECT_EQ(absBox("div").y, absBox("p", 2).y);
    EXPECT_EQ(box("p", 2).y, 0);
}

TEST_F(BlockLayout, LineHeightIsAMultipleOfTheFontSize) {
    // The pitch between the first two lines of a long paragraph.
    auto pitch = [&](const std::string& css, int interline = 100) {
        doc = markup::build("<body><p>" + kLongText + "</p></body>");
        std::string sheet = std::string(kDefaultStyleSheet) + "\n" + kReset + css;
        installDocStyles(doc.get()).setStyleSheetText(LVString8(sheet.c_str()), true);
        renderDocument(doc.get(), &pages, nullptr, 200, 800, false, 0, font(20), interline,
                       settings);
        std::vector<LineInfo> lines = allLines(doc.get());
        EXPECT_GE(lines.size(), 3u) << css;
        return lines.size() < 2 ? 0 : lines[1].top - lines[0].top;
    };
    for (const char* face : {"DejaVu Sans", "DejaVu Serif"}) {
        std::string family = std::string("p { font-family: \"") + face + "\"; ";
        SCOPED_TRACE(face);
        for (const char* lh : {"1.5", "150%", "1.5em", "30px"})
            EXPECT_EQ(pitch(family + "line-height: " + lh + " }"), 30) << lh;
        // normal: the face's own line height.
        LVFontRef f = fontManager()->findFont(20, 400, 0, FontFamilySansSerif, face);
        EXPECT_EQ(pitch(family + "line-height: normal }"), f->height());
        // The interline-space setting scales both.
        EXPECT_EQ(pitch(family + "line-height: 1.5 }", 150), 45);
        EXPECT_EQ(pitch(family + "}", 150), f->height() * 24 / 16);
    }
}

// The text of a formatted line of final block el, own text (markers)
// included.
std::string lineText(ldomNode* el, int line) {
    int32_t x = 0, y = 0;
    const LVTextBlock* b = laidOutBlock(el, x, y);
    if (!b || line >= static_cast<int>(b->lines().size())) return "<none>";
    return encodeUtf8(b->lineText(line)).c_str();
}

TEST_F(BlockLayout, ListMarkerStartsTheItemsFirstParagraph) {
    render(
        "<body><ol><li><p>First item</p><p>more of it</p></li><li>Second<ul><li>inner</li></ul>"
        "</li></ol></body>",
        kReset + kHtmlStyleSheetAdditions);
    ldomNode* p1 = at("p", 1);
    ASSERT_TRUE(p1);
    EXPECT_EQ(at("li", 1)->getRenderMethod(), rm_block);
    EXPECT_EQ(lineText(p1, 0), "1.\tFirst item");
    EXPECT_EQ(lineText(at("p", 2), 0), "more of it");
    // An item holding text and a nested list: its text gets the marker, the
    // nested list sits further right.
    ldomNode* second = at("li", 2);
    ASSERT_EQ(second->getRenderMethod(), rm_block);
    ldomNode* text = second->getChildNode(0);
    ASSERT_TRUE(text && text->getNodeId() == ElemAutoBoxing);
    EXPECT_EQ(lineText(text, 0), "2.\tSecond");
    EXPECT_GT(absBox("li", 3).x, absBox("li", 2).x);
    EXPECT_EQ(lineText(at("li", 3), 0), "\xE2\x80\xA2\tinner");
}

TEST_F(BlockLayout, EmptyBlocksAndMergedFilesBreakThePage) {
    // A Mobipocket page break is an empty block that asks for one.
    render("<body><p>a</p><div style=\"page-break-before: always\"></div><p>b</p></body>");
    EXPECT_NE(pageOf(absBox("p", 2).y), pageOf(absBox("p", 1).y));
    render("<body><p>a</p><div></div><p>b</p></body>");
    EXPECT_EQ(pageOf(absBox("p", 2).y), pageOf(absBox("p", 1).y));
    // Every file of a merged book starts a page.
    render(
        "<body><DocFragment><body><p>a</p></body></DocFragment><DocFragment><body><p>b</p>"
        "</body></DocFragment></body>",
        htmlSheet());
    ASSERT_EQ(pages.length(), 2);
    EXPECT_EQ(pageOf(absBox("p", 2).y), 1);
}

TEST_F(BlockLayout, NotesOfHtmlBooksLeaveTheText) {
    const std::string book =
        "<body><p>Text<a epub:type=\"noteref\" href=\"#n1\"><sup>1</sup></a> goes on.</p>"
        "<aside epub:type=\"footnote\" id=\"n1\"><p>The note.</p></aside>"
        "<aside epub:type=\"footnote\" id=\"n2\"><p>Never referred to.</p></aside>"
        "<p>After the note.</p></body>";
    render(book, htmlSheet());
    // The referred note moved to the notes body at the end; the other stays.
    ldomNode* aside = at("aside", 1);
    ASSERT_TRUE(aside);
    EXPECT_EQ(aside->getAttributeValue(AttrId), LVString16("n2"));
    ldomNode* notes = doc->getRootNode()->getChildNode(doc->getRootNode()->getChildCount() - 1);
    ASSERT_TRUE(notes && notes->getNodeId() == ElemBody);
    EXPECT_EQ(notes->getAttributeValue(AttrName), LVString16("notes"));
    ldomNode* moved = notes->getChildNode(0);
    ASSERT_TRUE(moved && moved->getAttributeValue(AttrId) == LVString16("n1"));
    // It is the footnote of the page that refers to it.
    ASSERT_GE(pages.length(), 1);
    ASSERT_EQ(pages[0].footnotes.size(), 1u);
    RenderRect note;
    moved->getAbsRect(note);
    EXPECT_EQ(pages[0].footnotes[0].start, note.y);
    // A second layout finds it moved already.
    EXPECT_EQ(moveNotesOutOfText(doc.get()), 0);
    // Without footnotes nothing moves.
    doc = markup::build(book, markup::Writer::Plain, DOC_FLAG_ENABLE_INTERNAL_STYLES);
    installDocStyles(doc.get()).setStyleSheetText(
        LVString8((std::string(kDefaultStyleSheet) + htmlSheet()).c_str()), true);
    renderDocument(doc.get(), &pages, nullptr, 600, 800, false, 0, font(), 100, settings);
    EXPECT_EQ(at("aside", 1)->getAttributeValue(AttrId), LVString16("n1"));
}

TEST_F(BlockLayout, NegativeIndentHangsIntoTheMargin) {
    render("<body><p class=v>" + kLongText + "</p><p class=h>" + kLongText + "</p></body>",
           kReset + "p.v { margin-left: 40px; text-indent: -40px } p.h { text-indent: -40px }");
    int32_t x = 0, y = 0;
    const LVTextBlock* verse = laidOutBlock(at("p", 1), x, y);
    ASSERT_TRUE(verse && verse->lines().size() > 1);
    // CSS: the first line starts in the margin, the others at the box.
    EXPECT_EQ(x + verse->lines()[0].x, 0);
    EXPECT_EQ(x + verse->lines()[1].x, 40);
    // Without a margin the later lines are indented instead.
    const LVTextBlock* plain = laidOutBlock(at("p", 2), x, y);
    ASSERT_TRUE(plain && plain->lines().size() > 1);
    EXPECT_EQ(x + plain->lines()[0].x, 0);
    EXPECT_EQ(x + plain->lines()[1].x, 40);
}

TEST_F(BlockLayout, RightFloatSitsAtTheEndOfItsLine) {
    render("<body><p><span class=n>12</span>Of man's first disobedience</p></body>",
           kReset + "p { text-align: left } span.n { float: right }");
    int32_t x = 0, y = 0;
    const LVTextBlock* b = laidOutBlock(at("p"), x, y);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->lines().size(), 1u);
    const LVTextLine& l = b->lines()[0];
    const LVTextWord& number = b->words()[l.firstWord];
    ASSERT_TRUE(b->sources()[number.source].flags & SrcFloatRight);
    EXPECT_EQ(l.x + number.x + number.width, 600);
    // The verse closes up at the left.
    EXPECT_EQ(b->words()[l.firstWord + 1].x, 0);
}

TEST_F(BlockLayout, TablesWithoutBordersHaveNoFrame) {
    auto frameInk = [&](const std::string& css) {
        render("<body><table><tr><td>cell</td></tr></table></body>", css);
        LVColorDrawBuf buf(600, 200, 32);
        buf.fillRect(0, 0, 600, 200, 0xFFFFFF);
        DrawDocument(buf, doc->getRootNode(), 0, 0, 600, 200, 0, 0, 800, nullptr, nullptr);
        RenderRect t = absBox("table");
        int n = 0;
        for (int x = t.x; x < t.x + t.width; ++x) {
            uint32_t c = buf.pixelAt(x, t.y) & 0xFFFFFF;
            if (c == 0xAAAAAA || c == 0x555555) ++n;
        }
        return n;
    };
    EXPECT_GT(frameInk(""), 100);
    EXPECT_EQ(frameInk("table { border: 0 }"), 0);
    EXPECT_EQ(frameInk("table { border-width: 0 }"), 0);
    EXPECT_EQ(frameInk("table, td { border: none }"), 0);
    EXPECT_GT(frameInk("table { border: 1px solid black }"), 100);
}

TEST_F(BlockLayout, VerticalBooksLaidOutHorizontallyTurnTheirMargins) {
    render("<body><p class=a>a</p><p>b</p></body>",
           kReset +
               "body { writing-mode: vertical-rl } p.a { margin-left: 12em; margin-top: "
               "20px }");
    // margin-left (where vertical lines end) becomes the bottom, margin-top
    // (where they start) the left.
    EXPECT_EQ(box("p").x, 20);
    EXPECT_EQ(absBox("p", 2).y - (absBox("p", 1).y + absBox("p", 1).height), 12 * 20);
    render("<body><p class=a>a</p></body>",
           kReset + "body { -epub-writing-mode: vertical-lr } p.a { margin-right: 30px }");
    EXPECT_EQ(elementStyle(at("p"))->margin[css_side_bottom].value, 30);
}

TEST_F(BlockLayout, HtmlTreesKeepLinksOnTheBaseline) {
    render(
        "<body><p>See <a href=\"#x\">a link</a>, a note<a epub:type=\"noteref\" "
        "href=\"#n\">1</a> and <cite>a title</cite>.</p><nav hidden=\"\"><p>toc</p></nav>"
        "<p><font>set</font> <span hidden=\"hidden\">gone</span></p></body>",
        htmlSheet());
    const LVComputedStyle* p = elementStyle(at("p"));
    const LVComputedStyle* link = elementStyle(at("a", 1));
    const LVComputedStyle* note = elementStyle(at("a", 2));
    EXPECT_EQ(link->vertical_align, css_va_baseline);
    EXPECT_EQ(link->font_size, p->font_size);
    EXPECT_EQ(note->vertical_align, css_va_super);
    EXPECT_LT(note->font_size.value, p->font_size.value);
    // HTML's cite is inline italic text.
    EXPECT_EQ(at("cite")->getRenderMethod(), rm_inline);
    EXPECT_EQ(elementStyle(at("cite"))->font_style, css_fs_italic);
    // Hidden elements are not shown; a font element stays in its line.
    EXPECT_EQ(at("nav")->getRenderMethod(), rm_invisible);
    EXPECT_EQ(at("span")->getRenderMethod(), rm_invisible);
    EXPECT_EQ(at("font")->getRenderMethod(), rm_inline);
}

TEST_F(BlockLayout, FictionBookNotesLinksAndVerse) {
    render(
        "<FictionBook><body><section><p>Text <a type=\"note\" href=\"#n1\">1</a> and <a "
        "href=\"#s\">a link</a>.</p><epigraph><p>Words.</p><text-author>Someone</text-author>"
        "</epigraph><poem><title><p>The Poem</p></title><stanza><v>" +
            kLongText +
            "</v><v>short</v></stanza><stanza><v>again</v></stanza></poem></section>"
            "</body></FictionBook>",
        fictionBookSheet());
    const LVComputedStyle* p = elementStyle(at("p"));
    EXPECT_EQ(elementStyle(at("a", 1))->vertical_align, css_va_super);
    EXPECT_EQ(elementStyle(at("a", 2))->vertical_align, css_va_baseline);
    EXPECT_EQ(elementStyle(at("a", 2))->font_size, p->font_size);
    // Verse: left-aligned lines, wrapped lines indented, stanzas spaced.
    int32_t x = 0, y = 0;
    const LVTextBlock* v = laidOutBlock(at("v"), x, y);
    ASSERT_TRUE(v && v->lines().size() > 1);
    EXPECT_EQ(elementStyle(at("v"))->text_align, css_ta_left);
    EXPECT_EQ(v->lines()[0].x, 0);
    EXPECT_GT(v->lines()[1].x, 0);
    RenderRect s1 = absBox("stanza", 1), s2 = absBox("stanza", 2);
    EXPECT_GT(s2.y, s1.y + s1.height);
    // A poem's title does not start a page; the epigraph's author is at the
    // right.
    EXPECT_EQ(pageOf(absBox("poem").y), pageOf(absBox("epigraph").y));
    EXPECT_EQ(elementStyle(at("text-author"))->text_align, css_ta_right);
}

}  // namespace
