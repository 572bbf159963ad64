// Declaration blocks: what each kind of value compiles to, how the records
// land in a style, and hostile text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layout/css_parser.h"
#include "tests/layout/layout_test_support.h"

namespace {

using csstest::compile;
using csstest::names;
using Ints = std::vector<int32_t>;

struct DeclCase {
    const char* decls;
    Ints expected;                    // without the stop code; empty: nothing compiled
    const char* fontNames = nullptr;  // appended as the id 14 record
};

TEST(CssDeclBlock, CompilesValuesAsTheDialectSays) {
    const DeclCase cases[] = {
        // Lengths: units, fixed point, zero without a unit, no signs.
        {"font-size: 12", {}},
        {"font-size: 1.5em", {15, 3, 384}},
        {"font-size: 12pt", {15, 8, 12 * 256}},
        {"width: 33.9%", {21, 10, 33}},
        {"width: 7.9px", {21, 2, 7}},
        {"width: .33em", {21, 3, 84}},
        {"height: 2ex; letter-spacing: 1in", {22, 4, 512, 20, 5, 256}},
        {"line-height: 0", {19, 2, 0}},
        {"line-height: inherit", {19, 0, 0}},
        {"margin-left: -1em", {}},
        {"margin-left: 1emx", {}},
        {"margin-left: 3mm; margin-right: 1cm; margin-top: 2pc",
         {23, 7, 768, 24, 6, 256, 25, 9, 512}},
        // text-indent: a leading "-" or a trailing "hanging" negates.
        {"text-indent: -2em", {18, 3, -512}},
        {"text-indent: 2em hanging", {18, 3, -512}},
        {"text-indent: 0px", {18, 2, 0}},
        // Shorthands: top, right, bottom, left.
        {"margin: 0", {27, 2, 0, 2, 0, 2, 0, 2, 0}},
        {"margin: 1px 2px", {27, 2, 1, 2, 2, 2, 1, 2, 2}},
        {"padding: 1px 2px 3px", {32, 2, 1, 2, 2, 2, 3, 2, 2}},
        {"padding: 1px 2px 3px 4px", {32, 2, 1, 2, 2, 2, 3, 2, 4}},
        {"margin: auto", {}},
        // Colours.
        {"color: #abc", {10, 11, 0xAABBCC}},
        {"color: #A0B1C2", {10, 11, 0xA0B1C2}},
        {"color: #abcd", {}},
        {"color: RED", {10, 11, 0xFF0000}},
        {"background-color: Fuchsia", {11, 11, 0xFF00FF}},
        {"color: inherit", {10, 0, 0}},
        {"color: none", {10, 1, 0}},
        {"color: redish", {}},
        // Keywords: exact case, whole words, index in the property's list.
        {"text-align: justyfy", {}},
        {"text-align: Left", {}},
        {"text-align-last: right", {4, 2}},
        {"display: table-cell", {1, 15}},
        {"display: none", {1, 17}},
        {"display: inlinex", {}},
        {"font-weight: 600", {17, 10}},
        {"font-weight: bolder", {17, 3}},
        {"white-space: pre", {2, 2}},
        {"vertical-align: text-bottom", {12, 8}},
        {"page-break-before: always; page-break-inside: avoid", {33, 2, 35, 3}},
        {"list-style: disc; list-style-type: square; list-style-position: inside", {37, 3, 38, 1}},
        // The hyphenation names all compile under id 6, three lists in turn.
        {"hyphenate: auto", {6, 2}},
        {"-webkit-hyphens: optimizeSpeed", {6, 1}},
        {"adobe-hyphenate: explicit", {6, 2}},
        {"adobe-text-layout: optimizeQuality", {6, 2}},
        // Property names: exact case, ':' required, unknown ones dropped.
        {"TEXT-ALIGN: left", {}},
        {"color : red", {10, 11, 0xFF0000}},
        {"margin-before: 1em; margin-top: 1em", {25, 3, 256}},
        {"text-align left; color: red", {10, 11, 0xFF0000}},
        {"height: 1em /* note */ ; width: 2px", {22, 3, 256, 21, 2, 2}},
        // Font families: generic names give the family, the rest the names.
        {"font-family: serif", {13, 1}},
        {"font-family: \"Courier New\", monospace", {13, 5}, "\"Courier New\""},
        {"font-family: Times New Roman, serif", {13, 1}, "\"Times New Roman\""},
        {"font-family:   Book   Antiqua ,Arial", {}, "\"Book Antiqua\", \"Arial\""},
        {"font-family: 'A, B',sans-serif,\"C\", cursive", {13, 3}, "\"A, B\", \"C\""},
        {"font-family: a(b)", {}, "\"a(b)\""},
        {"font-family: inherit", {13, 0, 14, 0}},
        // line-height: a bare number is that many times the font size.
        {"line-height: 1.5", {19, 3, 384}},
        {"line-height: normal", {19, 1, 0}},
        {"line-height: 120%", {19, 10, 120}},
        {"line-height: 1.5x", {}},
        // Properties beyond the stop code.
        {"float: right", {41, 3}},
        {"float: none", {41, 1}},
        {"border: 0", {43, 2, 0}},
        {"border: 1px solid rgb(180,180,180)", {43, 2, 1}},
        {"border: none", {43, 2, 0}},
        {"border: thin dotted", {43, 2, 1}},
        {"border-width: 0", {43, 2, 0}},
        {"border-style: hidden", {43, 2, 0}},
        {"border-style: solid", {}},
        {"border: solid red", {}},
        {"writing-mode: vertical-rl", {45, 2}},
        {"-epub-writing-mode: vertical-lr", {45, 3}},
        {"-webkit-writing-mode: horizontal-tb", {45, 1}},
        {"writing-mode: tb-rl", {45, 2}},
        {"color: rgb(255, 0, 128)", {10, 11, 0xFF0080}},
        {"color: rgba(255,0,128,0.5)", {10, 11, 0xFF0080}},
        {"color: rgb(100%,0%,50%)", {10, 11, 0xFF007F}},
        {"color: rgb(1,2)", {}},
    };
    for (const DeclCase& c : cases) {
        Ints expected = c.expected;
        if (c.fontNames) {
            Ints n = names(c.fontNames);
            expected.insert(expected.end(), n.begin(), n.end());
        }
        if (!expected.empty()) expected.push_back(cssd_stop);
        bool ok = false;
        EXPECT_EQ(compile(c.decls, &ok), expected) << c.decls;
        EXPECT_TRUE(ok) << c.decls;
    }
}

TEST(CssDeclBlock, BlockBoundaries) {
    const char* text = "  /* c */ { color: red } rest";
    const char* s = text;
    LVCssDeclBlock block;
    ASSERT_TRUE(block.parse(s));
    EXPECT_STREQ(s, " rest");
    // Empty blocks are accepted and compile to nothing.
    s = "{}";
    EXPECT_TRUE(block.parse(s));
    EXPECT_TRUE(block.empty());
    // No "{", or the end of the text before "}": rejected, cursor kept.
    for (const char* bad :
         {"color: red }", "{ color: red", "{ color: red; /* }", "{ font-family: \"}"}) {
        s = bad;
        EXPECT_FALSE(block.parse(s)) << bad;
        EXPECT_EQ(s, bad);
    }
}

TEST(CssDeclBlock, AppliesRecordsToTheStyleInOrder) {
    std::string text =
        "{ display: block; color: #123456; color: red; font-family: \"Courier New\", monospace;"
        " font-size: 150%; margin: 1px 2px 3px 4px; padding-left: 2em; text-indent: 2em hanging;"
        " page-break-after: avoid; hyphenate: none; list-style-type: decimal }";
    const char* s = text.c_str();
    LVCssDeclBlock block;
    ASSERT_TRUE(block.parse(s));
    LVComputedStyle style;
    block.apply(style);
    EXPECT_EQ(style.display, css_d_block);
    EXPECT_EQ(style.color, (LVCssValue{css_val_color, 0xFF0000}));  // the later one wins
    EXPECT_EQ(style.font_family, css_ff_monospace);
    EXPECT_STREQ(style.font_name.c_str(), "\"Courier New\"");
    EXPECT_EQ(style.font_size, (LVCssValue{css_val_percent, 150}));
    EXPECT_EQ(style.margin[css_side_top], (LVCssValue{css_val_px, 1}));
    EXPECT_EQ(style.margin[css_side_right], (LVCssValue{css_val_px, 2}));
    EXPECT_EQ(style.margin[css_side_bottom], (LVCssValue{css_val_px, 3}));
    EXPECT_EQ(style.margin[css_side_left], (LVCssValue{css_val_px, 4}));
    EXPECT_EQ(style.padding[css_side_left], (LVCssValue{css_val_em, 512}));
    EXPECT_EQ(style.text_indent, (LVCssValue{css_val_em, -512}));
    EXPECT_EQ(style.page_break_after, css_pb_avoid);
    EXPECT_EQ(style.page_break_before, css_pb_auto);  // untouched default
    EXPECT_EQ(style.hyphenate, css_hyph_none);
    EXPECT_EQ(style.list_style_type, css_lst_decimal);
    // The block hash covers every integer before the stop code, the
    // font-name bytes included.
    uint32_t h = 0;
    for (size_t i = 0; i + 1 < block.data().size(); ++i) h = h * 31 + uint32_t(block.data()[i]);
    EXPECT_EQ(block.getHash(), h);
}

TEST(CssDeclBlock, HostileTextIsBounded) {
    // A 100 KB font-family list is dropped alone; the rest of the block stays.
    std::string family = "font-family: ";
    while (family.size() < 100000) family += "Some Font Name, ";
    family += "serif";
    EXPECT_EQ(compile(family + "; color: red"), (Ints{10, 11, 0xFF0000, cssd_stop}));
    // 20,000 generic names leave the list at once; the last gives the family.
    std::string generics = "font-family: ";
    for (int i = 0; i < 20000; ++i) generics += "serif, ";
    EXPECT_EQ(compile(generics + "monospace"), (Ints{13, 5, cssd_stop}));
    // A list just under the limit is kept whole.
    std::string fits(LVCssDeclBlock::kMaxFontNamesBytes - 2, 'f');
    Ints kept = compile("font-family: " + fits);
    ASSERT_EQ(kept.size(), fits.size() + 2 + 3);
    EXPECT_EQ(kept[1], LVCssDeclBlock::kMaxFontNamesBytes);
    // Huge numbers saturate instead of overflowing.
    EXPECT_EQ(compile("width: 99999999999999999999px"), (Ints{21, 2, 0x7FFFFF, cssd_stop}));
    EXPECT_EQ(compile("width: 99999999999999999999.99999999999999999999999999em"),
              (Ints{21, 3, 0x7FFFFF * 256 + 255, cssd_stop}));
    // A 10,000-character property name, unterminated comments and strings.
    std::string longName(10000, 'x');
    EXPECT_EQ(compile(longName + ": 1px; width: 1px"), (Ints{21, 2, 1, cssd_stop}));
    bool ok = true;
    compile("width: 1px; /* never closed", &ok);
    EXPECT_FALSE(ok);
    compile("font-family: \"never closed", &ok);
    EXPECT_FALSE(ok);
}

}  // namespace
