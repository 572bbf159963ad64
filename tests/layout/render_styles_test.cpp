// Computed styles, fonts, render methods, autoboxing, tables, the style and
// font tables, hashes and the render context.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "dom/ldomdocument.h"
#include "dom/nodedisplay.h"
#include "foundation/log.h"
#include "foundation/props.h"
#include "foundation/serialbuf.h"
#include "graphics/font_manager.h"
#include "layout/doc_styles.h"
#include "layout/render_styles.h"
#include "tests/dom/markup_driver.h"

namespace {

// Directory from which the suite registers its font files.
const std::string kFontDir = VELLUMO_FONT_DIR;

class CaptureLog : public EngineLogger {
public:
    // Trace level, installed as the engine logger for the object's lifetime. Each CaptureLog in a
    // test therefore collects only what is logged within its scope.
    CaptureLog() : EngineLogger(LogLevelTrace) { setEngineLogger(this); }
    ~CaptureLog() override { setEngineLogger(nullptr); }
    void log(const char* label, const char* format, va_list args) override {
        (void)label;
        char buf[512];
        // vsnprintf cuts messages longer than 511 characters, which is enough for the substring
        // checks.
        vsnprintf(buf, sizeof buf, format, args);
        lines.emplace_back(buf);
    }
    bool has(const std::string& text) const {
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;
};

// Collects path segments from the node up to the root, then joins them in reverse. The root itself
// gives "/". The second p in body is "/body/p[2]".
std::string pathOf(ldomNode* node) {
    std::vector<std::string> parts;
    for (ldomNode* n = node; n && !n->isRoot(); n = n->getParentNode())
        parts.push_back(markup::utf8(n->pathSegment()));
    // "[1]" is left out: "/body/p" names the first p.
    for (std::string& p : parts)
        if (p.size() > 3 && p.compare(p.size() - 3, 3, "[1]") == 0) p.resize(p.size() - 3);
    std::string out;
    for (size_t i = parts.size(); i-- > 0;) out += "/" + parts[i];
    return out.empty() ? "/" : out;
}

class RenderStyles : public ::testing::Test {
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
    QLPropRef settings = createPropsContainer();

    // The default 24-pixel sans font is the base that the font-size expectations below are
    // computed from.
    LVFontRef defaultFont(int size = 24) {
        return fontManager()->findFont(size, 400, 0, FontFamilySansSerif, "DejaVu Sans");
    }
    // Flags pass through to markup::build, so tests can turn document features such as internal
    // styles or footnotes off.
    void style(const std::string& markupText, const std::string& css,
               uint32_t flags = DOC_FLAGS_DEFAULT) {
        doc = markup::build(markupText, markup::Writer::Plain, flags);
        installDocStyles(doc.get()).setStyleSheetText(LVString8(css.c_str()), true);
        setRenderProps(doc.get(), 600, 800, false, 0, defaultFont(), 100, settings);
        styleDocument(doc.get());
    }
    // Linear search over all elements in visit order. It returns the first element whose path
    // matches, or null.
    ldomNode* at(const std::string& path) {
        ldomNode* found = nullptr;
        doc->getRootNode()->visitElements([&](ldomNode* n) {
            if (!found && pathOf(n) == path) found = n;
        });
        return found;
    }
    LVComputedStyle& st(const std::string& path) {
        ldomNode* n = at(path);
        EXPECT_TRUE(n) << path;
        // Returned when the node or its style is missing, so callers always get a reference. The
        // failure is already recorded by the EXPECTs.
        static LVComputedStyle none;
        LVComputedStyle* s = n ? elementStyle(n) : nullptr;
        EXPECT_TRUE(s) << path;
        return s ? *s : none;
    }
    std::string method(const std::string& path) {
        ldomNode* n = at(path);
        // "missing" means no element has that path.
        return n ? renderMethodName(n->getRenderMethod()) : "missing";
    }
    // The children of the element at path: element names and "#" for text.
    std::string children(const std::string& path) {
        ldomNode* n = at(path);
        std::string out;
        for (int i = 0; n && i < n->getChildCount(); ++i) {
            ldomNode* c = n->getChildNode(i);
            if (!out.empty()) out += ' ';
            out += c->isText() ? "#" : markup::utf8(c->getNodeName());
        }
        return out;
    }
};

// With the 24-pixel default, sizes scale from an 18-pixel base, so body 15px becomes 15·24/18 =
// 20. Then 150% gives 30, 2em gives 40 and 2ex gives 20. 18px and 12pt both land on 24. A huge
// percentage stops at kMaxFontPx.
TEST_F(RenderStyles, FontSizesAgainstTheDefaultFont) {
    struct Case {
        const char* css;
        const char* path;
        int px;
    } cases[] = {
        {"p { font-size: 18px }", "/body/p", 24},  // px are relative to an 18 px base
        {"p { font-size: 12pt }", "/body/p", 24},
        {"body { font-size: 15px } p { font-size: 150% }", "/body/p", 30},
        {"body { font-size: 15px } p { font-size: 2em }", "/body/p", 40},
        {"body { font-size: 15px } p { font-size: 2ex }", "/body/p", 20},  // ex is half an em
        {"p { color: red }", "/body/p", 24},                               // inherited
        {"p { font-size: 1000000000% }", "/body/p", kMaxFontPx},
    };
    for (const Case& c : cases) {
        style("<body><p>x</p></body>", c.css);
        LVComputedStyle& s = st(c.path);
        EXPECT_EQ(s.font_size.type, css_val_px) << c.css;
        EXPECT_EQ(s.font_size.value, c.px) << c.css;
    }
}

// bolder from 900 stays 900, and lighter from 100 stays 100. bolder from the default weight gives
// the same 600 as bold.
TEST_F(RenderStyles, WeightsAndFonts) {
    struct Case {
        const char* css;
        int weight;  // keyword index
    } cases[] = {
        {"body { font-weight: 900 } p { font-weight: bolder }", css_fw_900},
        {"body { font-weight: 100 } p { font-weight: lighter }", css_fw_100},
        {"p { font-weight: bolder }", css_fw_600},
        {"p { font-weight: bold }", css_fw_600},
        {"body { font-weight: bold } p { font-weight: normal }", css_fw_400},
        {"body { font-weight: 700 }", css_fw_700},
    };
    for (const Case& c : cases) {
        style("<body><p>x</p></body>", c.css);
        EXPECT_EQ(st("/body/p").font_weight, c.weight) << c.css;
    }
    // Font sizes are clamped to 8..72 when the font is chosen.
    style("<body><p>x</p><div>y</div></body>", "p { font-size: 300px } div { font-size: 2px }");
    // The 300px request is clamped to 72 and the 2px request to 8.
    EXPECT_EQ(elementFont(at("/body/p"))->size(), 72);
    EXPECT_EQ(elementFont(at("/body/div"))->size(), 8);
    // A copy, so changing font_style does not touch the document's style table.
    LVComputedStyle italic = st("/body/p");
    italic.font_style = css_fs_oblique;
    EXPECT_EQ(fontForStyle(italic, -1)->italic(), 0);  // only "italic" slants
    italic.font_style = css_fs_italic;
    EXPECT_NE(fontForStyle(italic, -1)->italic(), 0);
}

TEST_F(RenderStyles, InheritanceStyleAttributeAndSharing) {
    const char* css =
        "body { text-align: center; text-align-last: right; font-family: serif; text-indent: "
        "7px } p { color: #00ff00 } .a { page-break-after: always }";
    style(
        "<body><p style=\"color: #0000ff; text-indent: 3px\">x</p><p>y</p><p>z</p>"
        "<p class=\"a\">w</p></body>",
        css);
    LVComputedStyle& p1 = st("/body/p");
    EXPECT_EQ(p1.text_align, css_ta_center);
    EXPECT_EQ(p1.text_align_last, css_ta_inherit);  // not inherited
    EXPECT_EQ(p1.font_family, css_ff_serif);
    EXPECT_EQ(p1.color, (LVCssValue{css_val_color, 0x0000FF}));  // attribute wins
    EXPECT_EQ(p1.text_indent, (LVCssValue{css_val_px, 3}));
    // The second p has no text-indent of its own and takes the body's 7px.
    EXPECT_EQ(st("/body/p[2]").text_indent, (LVCssValue{css_val_px, 7}));
    // Equal styles share one index; page-break-after alone makes a new one.
    EXPECT_EQ(at("/body/p[2]")->getStyleIndex(), at("/body/p[3]")->getStyleIndex());
    EXPECT_NE(at("/body/p[2]")->getStyleIndex(), at("/body/p[4]")->getStyleIndex());
    EXPECT_NE(at("/body/p")->getStyleIndex(), at("/body/p[2]")->getStyleIndex());
    EXPECT_EQ(at("/body/p[2]")->getFontIndex(), at("/body/p[3]")->getFontIndex());

    // Without internal styles the attribute is ignored.
    style("<body><p style=\"color: #0000ff\">x</p></body>", css,
          DOC_FLAGS_DEFAULT & ~DOC_FLAG_ENABLE_INTERNAL_STYLES);
    // With internal styles off, the style attribute is ignored and the stylesheet's p color
    // applies.
    EXPECT_EQ(st("/body/p").color, (LVCssValue{css_val_color, 0x00FF00}));
}

TEST_F(RenderStyles, AutoboxingAndWhitespace) {
    const char* css = "div, p { display: block } span { display: inline }";
    // A block div with text both before and after a block child. Each inline run is wrapped in its
    // own autoBoxing element, which makes the div block and each box final.
    style("<body><div>text<p>para</p>more</div></body>", css);
    EXPECT_EQ(method("/body/div"), "block");
    EXPECT_EQ(children("/body/div"), "autoBoxing p autoBoxing");
    EXPECT_EQ(method("/body/div/autoBoxing"), "final");
    EXPECT_EQ(method("/body/div/autoBoxing[2]"), "final");
    EXPECT_EQ(method("/body/div/p"), "final");

    // Whitespace-only runs between blocks are removed, not boxed.
    style("<body><div> \n<p>a</p>\t <p>b</p>\r\n</div></body>", css);
    EXPECT_EQ(children("/body/div"), "p p");
    EXPECT_EQ(method("/body/div"), "block");

    // A run keeps its inner blanks; its blank ends are trimmed.
    style("<body><div> <span>a</span> <p>b</p></div></body>", css);
    // The leading blank and the blank before p are trimmed away, so the box holds only the span.
    EXPECT_EQ(children("/body/div"), "autoBoxing p");
    EXPECT_EQ(children("/body/div/autoBoxing"), "span");

    // Only inline children: final, nothing boxed.
    style("<body><div>a<span>b</span></div></body>", css);
    EXPECT_EQ(method("/body/div"), "final");
    EXPECT_EQ(method("/body/div/span"), "inline");

    // Block inside inline becomes inline; display none stays invisible.
    style("<body><div>a<span><p>b</p><em>c</em></span></div></body>",
          "div, p { display: block } span { display: inline } em { display: none }");
    EXPECT_EQ(method("/body/div/span/p"), "inline");
    EXPECT_EQ(method("/body/div/span/em"), "invisible");
    EXPECT_EQ(method("/body/div"), "final");

    // A hidden ancestor hides a descendant that says block.
    style("<body><div style=\"display: none\"><p style=\"display: block\">x</p></div></body>", css);
    // display none on the div wins over the child's inline display block.
    EXPECT_EQ(method("/body/div"), "invisible");
    EXPECT_EQ(method("/body/div/p"), "invisible");
    EXPECT_TRUE(isHiddenByAncestor(at("/body/div/p")));
    EXPECT_EQ(nodeDisplay(at("/body/div")), DisplayNone);  // the document library follows
}

TEST_F(RenderStyles, RunInAndRoot) {
    // The run-in h and the p after it share one autoBoxing; the second p stays outside.
    style("<body><div><h>Head</h><p>para</p><p>two</p></div></body>",
          "div, p { display: block } h { display: run-in }");
    EXPECT_EQ(children("/body/div"), "autoBoxing p");
    EXPECT_EQ(children("/body/div/autoBoxing"), "h p");
    EXPECT_EQ(method("/body/div/autoBoxing/h"), "runin");

    // An inline element before the book's top element is boxed at the root.
    style("<b>bold</b><html><body><p>x</p></body></html>", "b { display: inline }");
    EXPECT_EQ(children("/"), "autoBoxing html");
    EXPECT_EQ(method("/"), "block");
    EXPECT_EQ(method("/autoBoxing"), "final");
}

// Children that do not belong where they stand become invisible: a caption inside tbody, a td
// directly under table, and a col or tr inside tr. A cell with only text is final. A cell holding
// a block p is block.
TEST_F(RenderStyles, Tables) {
    const char* css =
        "table { display: table } tr { display: table-row } td { display: table-cell } "
        "tbody { display: table-row-group } thead { display: table-header-group } "
        "caption { display: table-caption } col { display: table-column } "
        "colgroup { display: table-column-group }";
    style(
        "<body><table><caption>c</caption><colgroup><col/></colgroup><thead><tr><td>h</td>"
        "</tr></thead><tbody><tr><td>a</td><td><p>b</p></td></tr><caption>bad</caption>"
        "</tbody><td>stray</td><tr><col/><td>x</td><tr><td>nested row</td></tr></tr></table>"
        "</body>",
        css);
    EXPECT_EQ(method("/body/table"), "table");
    EXPECT_EQ(method("/body/table/caption"), "table_caption");
    EXPECT_EQ(method("/body/table/colgroup"), "table_column_group");
    EXPECT_EQ(method("/body/table/colgroup/col"), "table_column");
    EXPECT_EQ(method("/body/table/thead"), "table_header_group");
    EXPECT_EQ(method("/body/table/tbody"), "table_row_group");
    EXPECT_EQ(method("/body/table/tbody/tr"), "table_row");
    EXPECT_EQ(method("/body/table/tbody/tr/td"), "final");
    EXPECT_EQ(method("/body/table/tbody/tr/td[2]"), "block");
    EXPECT_EQ(method("/body/table/tbody/caption"), "invisible");
    EXPECT_EQ(method("/body/table/td"), "invisible");
    EXPECT_EQ(method("/body/table/tr/col"), "invisible");
    EXPECT_EQ(method("/body/table/tr/tr"), "invisible");
    EXPECT_EQ(assignTableRenderMethods(at("/body/table"), 0), 4);
}

TEST_F(RenderStyles, RecordsSerialiseAndTheStyleBlockRoundTrips) {
    style(
        "<body><p style=\"font-family: 'A b', serif; margin: 1px 2px 3px 4px; float: right; "
        "border: 0; writing-mode: vertical-lr\">x</p><p>y</p></body>",
        "p { text-indent: 2em }");
    LVComputedStyle s = st("/body/p");  // a copy: the table is cleared below
    SerialBuffer buf(0, true);
    ASSERT_TRUE(serializeStyle(buf, s));
    LVComputedStyle back;
    SerialBuffer in(buf.data(), buf.pos());
    ASSERT_TRUE(deserializeStyle(in, back));
    // The hash read back must match, not only the field values.
    EXPECT_TRUE(stylesEqual(s, back));
    EXPECT_EQ(back.hash, s.hash);
    EXPECT_EQ(back.float_, css_f_right);
    EXPECT_EQ(back.border_width, (LVCssValue{css_val_px, 0}));
    EXPECT_EQ(back.writing_mode, css_wm_vertical_lr);
    // The later fields take part in the hash and in equality.
    LVComputedStyle other = s;
    other.float_ = css_f_none;
    EXPECT_FALSE(stylesEqual(s, other));
    // Changing float_ alone changes both the equality result and the record hash.
    EXPECT_NE(computeStyleRecordHash(other), s.hash);
    // A changed byte fails the stored hash.
    std::vector<uint8_t> bad(buf.data(), buf.data() + buf.pos());
    bad[8] ^= 1;  // display
    SerialBuffer badIn(bad.data(), bad.size());
    EXPECT_FALSE(deserializeStyle(badIn, back));
    // A cut-short record fails.
    SerialBuffer shortIn(buf.data(), buf.pos() - 3);
    // Three bytes short is enough to fail the read.
    EXPECT_FALSE(deserializeStyle(shortIn, back));

    LVDocStyleTables* t = getStyleTables(doc.get());
    int count = t->styleCount();
    SerialBuffer block(0, true);
    // Saves the style table, clears it and loads it back. The count and the p style must match
    // what was saved.
    ASSERT_TRUE(saveStylesData(doc.get(), block));
    t->clear();
    SerialBuffer blockIn(block.data(), block.pos());
    ASSERT_TRUE(loadStylesData(doc.get(), blockIn));
    EXPECT_EQ(t->styleCount(), count);
    EXPECT_TRUE(stylesEqual(*t->style(at("/body/p")->getStyleIndex()), s));
    // A different stylesheet skips the cached styles.
    CaptureLog log;
    // Installing a different stylesheet changes the stylesheet hash stored with the block, so the
    // same bytes are refused.
    installDocStyles(doc.get()).setStyleSheetText("p { color: red }", true);
    SerialBuffer blockIn2(block.data(), block.pos());
    EXPECT_FALSE(loadStylesData(doc.get(), blockIn2));
    EXPECT_TRUE(log.has("stylesheet hash is changed"));
    // No cache file: the read fails with a log line.
    EXPECT_FALSE(loadStylesData(doc.get()));
}

TEST_F(RenderStyles, RenderContextAndImageScaling) {
    // Set before style(), so setRenderProps reads them when the scaling is resolved.
    settings->setInt("qlengine.image.scaling.zoomin.inline.scale", 0);
    settings->setInt("qlengine.image.scaling.zoomin.inline.mode", 2);
    style("<body><p>x</p></body>", "");
    LVDocStyleTables* t = getStyleTables(doc.get());
    EXPECT_EQ(t->imageScaling.pair[0], (LVImageScaling{0, 1}));  // 24 px: scale 1, mode 0
    saveRenderContext(doc.get());
    EXPECT_TRUE(checkRenderContext(doc.get()));
    // Nothing changed: no change reported.
    EXPECT_FALSE(setRenderProps(doc.get(), 600, 800, false, 0, defaultFont(), 100, settings));
    {
        CaptureLog log;
        // A new page height is reported as a change, and the saved render context no longer
        // matches.
        EXPECT_TRUE(setRenderProps(doc.get(), 600, 900, false, 0, defaultFont(), 100, settings));
        EXPECT_TRUE(log.has("page height is changed"));
        EXPECT_FALSE(checkRenderContext(doc.get()));
        EXPECT_TRUE(log.has("checkRenderContext: Page height doesn't match 384!=320"));
        EXPECT_FALSE(log.has("Width doesn't match"));
    }
    // Zooming resolves automatic scaling again; the setting keeps its 0.
    EXPECT_TRUE(setRenderProps(doc.get(), 600, 900, false, 0, defaultFont(40), 100, settings));
    EXPECT_EQ(t->imageScaling.pair[0], (LVImageScaling{2, 2}));
    EXPECT_EQ(settings->getIntOr("qlengine.image.scaling.zoomin.inline.scale", -1), 0);
    // A larger font raises the resolved scale again, to 3.
    setRenderProps(doc.get(), 600, 900, false, 0, defaultFont(60), 100, settings);
    EXPECT_EQ(t->imageScaling.pair[0], (LVImageScaling{2, 3}));

    // The style hash follows the styles and the flags.
    style("<body><p>x</p></body>", "");
    // The same styles hash the same, while a new rule or a cleared document flag gives a different
    // hash.
    uint32_t h = computeStyleHash(doc.get());
    EXPECT_EQ(computeStyleHash(doc.get()), h);
    style("<body><p>x</p></body>", "p { page-break-after: always }");
    EXPECT_NE(computeStyleHash(doc.get()), h);
    style("<body><p>x</p></body>", "", DOC_FLAGS_DEFAULT & ~DOC_FLAG_ENABLE_FOOTNOTES);
    EXPECT_NE(computeStyleHash(doc.get()), h);

    // A root without a style fails the check.
    doc = markup::build("<body/>");
    CaptureLog log;
    EXPECT_FALSE(checkRenderContext(doc.get()));
    EXPECT_TRUE(log.has("style is not set for root node"));
}

TEST(RenderStylesUnits, LengthToPixels) {
    struct Case {
        LVCssValue v;
        int px;
    } cases[] = {
        {{css_val_px, 7}, 7},
        {{css_val_em, 512}, 40},
        {{css_val_ex, 128}, 10},
        {{css_val_percent, 50}, 300},
        {{css_val_pt, 3072}, 0},
        {{css_val_unspecified, 5}, 0},
        {{css_val_percent, 0x7FFFFFFF}, 0x7FFFFFFF},
    };
    // Base width 600 and font 20: 50 percent is 300. A huge percent saturates at INT32_MAX instead
    // of wrapping. pt and unspecified values give 0 in this call.
    for (const Case& c : cases) EXPECT_EQ(lengthToPixels(c.v, 600, 20), c.px) << c.v.type;
}

TEST_F(RenderStyles, HostileTrees) {
    // 100,000 nested spans doubling the size: sizes saturate, no recursion.
    std::string deep;
    const int depth = 100000;
    for (int i = 0; i < depth; ++i) deep += "<span>";
    deep += "x";
    for (int i = 0; i < depth; ++i) deep += "</span>";
    style("<body><div>" + deep + "</div></body>",
          "div { display: block } span { display: inline; font-size: 200% }");
    ldomNode* n = at("/body/div");
    ASSERT_TRUE(n);
    while (n->getChildCount() && n->getChildNode(0)->isElement()) n = n->getChildNode(0);
    EXPECT_EQ(elementStyle(n)->font_size.value, kMaxFontPx);
    EXPECT_EQ(n->getRenderMethod(), rm_inline);
    EXPECT_EQ(method("/body/div"), "final");

    // Deep blocks too.
    std::string blocks;
    // 20000 nested divs, to check that deep block nesting is styled without failing.
    for (int i = 0; i < 20000; ++i) blocks += "<div>t";
    for (int i = 0; i < 20000; ++i) blocks += "</div>";
    style("<body>" + blocks + "</body>", "div { display: block }");
    EXPECT_EQ(method("/body/div"), "block");

    // 70,000 distinct style attributes: the table fills without wrapping;
    // later elements share their parent's style.
    std::string many = "<body>";
    // 70000 distinct text-indent values, more than the table can hold, so it fills and logs "style
    // table full".
    for (int i = 0; i < 70000; ++i)
        many += "<p style=\"text-indent: " + std::to_string(i) + "px\"/>";
    many += "</body>";
    CaptureLog log;
    style(many, "p { display: block }");
    LVDocStyleTables* t = getStyleTables(doc.get());
    EXPECT_TRUE(t->styleTableFull());
    EXPECT_LE(t->styleCount(), LVDocStyleTables::kMaxStyles);
    EXPECT_TRUE(log.has("style table full"));
    ldomNode* body = at("/body");
    ldomNode* last = body->getChildNode(body->getChildCount() - 1);
    EXPECT_EQ(last->getStyleIndex(), body->getStyleIndex());
    // The 101st p was styled before the table filled, so it keeps its own 100px indent.
    EXPECT_EQ(elementStyle(body->getChildNode(100))->text_indent, (LVCssValue{css_val_px, 100}));
}

}  // namespace
