// Selectors, stylesheets and their matching against a small tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dom/ldomdocument.h"
#include "dom/position.h"
#include "layout/css_stylesheet.h"
#include "layout/default_stylesheet.h"
#include "tests/dom/markup_driver.h"

namespace {

const char* const kTree =
    "<body name=\"notes\"><section id=\"s1\"><title><p class=\"note\">t</p></title>"
    "<p class=\"Note Big\">b</p><p id=\"x\" lang=\"en-GB\" data=\"xab ab\">c</p></section>"
    "<div id=\"_doc_fragment_3_guide\" epub:type=\"landmarks toc\"><em>d</em></div></body>";

ldomNode* at(ldomDocument* doc, const char* path) {
    ldomNode* n = positionFromString(doc, LVString16(path)).getNode();
    EXPECT_NE(n, nullptr) << path;
    return n;
}

struct MatchCase {
    const char* selector;
    const char* path;
    bool matches;
};

TEST(CssSelector, MatchesAsTheDialectSays) {
    Ref<ldomDocument> doc = markup::build(kTree);
    const MatchCase cases[] = {
        {"p", "/body/section/title/p", true},
        {"*", "/body/section/title/p", true},
        {"p.note", "/body/section/title/p", true},
        {"p.NOTE", "/body/section/title/p", true},  // class names ignore case
        {".note", "/body/section/title/p", true},
        // Each of an element's classes matches; ".a.b" needs both.
        {".note", "/body/section/p[1]", true},
        {"p.note", "/body/section/p[1]", true},
        {".big", "/body/section/p[1]", true},
        {".note.big", "/body/section/p[1]", true},
        {".note.other", "/body/section/p[1]", false},
        {".not", "/body/section/p[1]", false},
        {".note big", "/body/section/p[1]", false},
        {".big p", "/body/section/p[1]", false},
        {"title > p", "/body/section/title/p", true},
        {"section > p", "/body/section/title/p", false},
        {"section p", "/body/section/title/p", true},
        {"body section title p", "/body/section/title/p", true},
        {"div p", "/body/section/title/p", false},
        // White space before a class, id or attribute test is a descendant.
        {"section .note", "/body/section/title/p", true},
        {"div .note", "/body/section/title/p", false},
        {"body *", "/body/div/em", true},
        {"section *", "/body/div/em", false},
        {"body[name=\"notes\"]  section[id] title p", "/body/section/title/p", true},
        {"body[name=\"other\"] p", "/body/section/title/p", false},
        // Siblings: the node right before, text nodes included.
        {"p + p", "/body/section/p[2]", true},
        {"p + p", "/body/section/p[1]", false},
        {"title + p", "/body/section/p[1]", true},
        {"section + div", "/body/div", true},
        // Attributes.
        {"[lang]", "/body/section/p[2]", true},
        {"[lang]", "/body/section/p[1]", false},
        {"p[lang=\"en-GB\"]", "/body/section/p[2]", true},
        {"p[lang=en-GB]", "/body/section/p[2]", true},
        {"p[lang=\"en\"]", "/body/section/p[2]", false},
        {"p[lang|=\"en\"]", "/body/section/p[2]", true},
        {"p[data~=\"ab\"]", "/body/section/p[2]", true},  // the second occurrence
        {"p[data~=\"xa\"]", "/body/section/p[2]", false},
        {"p[data~=\"xab\"]", "/body/section/p[2]", true},
        {"p[lang='en-GB']", "/body/section/p[2]", true},
        // Namespaced attribute names: any namespace matches.
        {"div[epub|type~='toc']", "/body/div", true},
        {"div[epub\\:type~=\"landmarks\"]", "/body/div", true},
        {"[*|type~=\"toc\"]", "/body/div", true},
        {"div[epub|type~='guide']", "/body/div", false},
        {"#x", "/body/section/p[2]", true},
        // An id of a merged file matches as its file wrote it, or whole.
        {"#guide", "/body/div", true},
        {"div#guide > em", "/body/div/em", true},
        {"#_doc_fragment_3_guide", "/body/div", true},
        {"#fragment_3_guide", "/body/div", false},
        {"p#x", "/body/section/p[2]", true},
        {"#X", "/body/section/p[2]", false},
        {"section#s1 > p#x", "/body/section/p[2]", true},
        // Element names count case.
        {"P", "/body/section/title/p", false},
    };
    for (const MatchCase& c : cases) {
        std::string text = std::string(c.selector) + " {";
        const char* s = text.c_str();
        LVCssSelectorChain chain;
        ASSERT_TRUE(chain.parse(s, doc.get())) << c.selector;
        EXPECT_EQ(*s, '{') << c.selector;
        ldomNode* node = at(doc.get(), c.path);
        EXPECT_EQ(chain.check(node), c.matches) << c.selector << " @ " << c.path;
        // The same with the ancestors given, as a walk over the tree has them.
        std::vector<const ldomNode*> nodes;
        std::vector<uint16_t> ids;
        for (ldomNode* p = node->getParentNode(); p; p = p->getParentNode()) {
            nodes.insert(nodes.begin(), p);
            ids.insert(ids.begin(), p->getNodeId());
        }
        LVCssAncestors up{nodes.data(), ids.data(), static_cast<int>(nodes.size())};
        LVCssMatchCache cache(node, &up);
        EXPECT_EQ(chain.check(node, &cache), c.matches)
            << c.selector << " @ " << c.path << " (ancestors given)";
    }
}

TEST(CssSelector, RejectsWhatTheDialectLacks) {
    Ref<ldomDocument> doc = markup::build(kTree);
    for (const char* bad : {"a:hover {", "p::first-line {", "p ~ q {", "p > {", "[a {", "[a=\"b {",
                            "[a=b c] {", ". {", "{", "", "p"}) {
        const char* s = bad;
        LVCssSelectorChain chain;
        EXPECT_FALSE(chain.parse(s, doc.get())) << bad;
    }
}

TEST(CssSelector, WritesItselfBackAndKnowsUnknownElements) {
    Ref<ldomDocument> doc = markup::build(kTree);
    const char* text = "body[name=\"notes\"]  section[id] > title + p.A#b[c~=\"d\"] {";
    const char* s = text;
    LVCssSelectorChain chain;
    ASSERT_TRUE(chain.parse(s, doc.get()));
    EXPECT_STREQ(chain.toString(doc.get()).c_str(),
                 "body[name=\"notes\"] section[id] > title + p.a#b[c~=\"d\"]");
    // A rule for an element the document has not seen gets a new id; it
    // never becomes a universal rule.
    s = "newelement {";
    ASSERT_TRUE(chain.parse(s, doc.get()));
    EXPECT_NE(chain.elementId(), 0);
    EXPECT_EQ(chain.elementId(), doc->findElementNameIndex(LVString16("newelement")));
}

// The rules applied to an element, as "color" values, in application order.
std::vector<int32_t> colors(const LVCssStyleSheet& sheet, const ldomNode* node) {
    std::vector<int32_t> out;
    sheet.forEachMatch(node, [&](const LVCssSelectorChain& chain) {
        if (chain.decl && chain.decl->data()[0] == cssd_color) out.push_back(chain.decl->data()[2]);
    });
    return out;
}

TEST(CssStyleSheet, RulesWithoutAnElementOverrideElementRules) {
    Ref<ldomDocument> doc = markup::build(kTree);
    ldomNode* note = at(doc.get(), "/body/section/title/p");
    for (const char* text : {".note { color: #000001 } p { color: #000002 }",
                             "p { color: #000002 } .note { color: #000001 }"}) {
        LVCssStyleSheet sheet(doc.get());
        ASSERT_TRUE(sheet.parse(text));
        LVComputedStyle style;
        sheet.apply(note, style);
        EXPECT_EQ(style.color.value, 1) << text;
        EXPECT_EQ(colors(sheet, note), (std::vector<int32_t>{2, 1})) << text;
    }
    // Among rules of one kind the later one wins; groups share one block.
    LVCssStyleSheet sheet(doc.get());
    ASSERT_TRUE(sheet.parse("p, em { color: #000003 } p { color: #000004 } * { }"));
    EXPECT_EQ(colors(sheet, note), (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(sheet.chainCount(), 4);
    std::vector<const LVCssSelectorChain*> all = sheet.chainsInTextOrder();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0]->decl.get(), all[1]->decl.get());
    EXPECT_EQ(all[1]->elementId(), ElemEm);
    EXPECT_EQ(all[3]->decl.get(), nullptr);  // an empty block changes nothing
}

// What matching must find, by the definition: the chains of the element's
// own bucket, then those of slot 0, each in list order, whose check passes.
std::vector<const LVCssSelectorChain*> naiveMatches(const LVCssStyleSheet& sheet,
                                                    const ldomNode* node) {
    std::vector<const LVCssSelectorChain*> out;
    const auto& buckets = sheet.buckets();
    std::vector<uint16_t> order{uint16_t(0)};
    if (node->getNodeId()) order.insert(order.begin(), node->getNodeId());
    for (uint16_t b : order) {
        if (b >= buckets.size()) continue;
        for (const LVCssSelectorChain& c : buckets[b])
            if (c.check(node)) out.push_back(&c);
    }
    return out;
}

TEST(CssStyleSheet, IndexedMatchingKeepsTheOrderOfTheDefinition) {
    Ref<ldomDocument> doc = markup::build(kTree);
    // Element, class, id and attribute rules mixed, some classes and ids
    // the tree has and many it has not; a copy gets more rules later.
    std::string css;
    const char* const kSelectors[] = {"p",  ".note",     "p.big",  "#x",        ".big.note",
                                      "*",  "section p", "p#x",    "div#guide", ".other",
                                      "em", "[lang]",    "#s1 > p"};
    for (int round = 0; round < 3; ++round)
        for (const char* sel : kSelectors) css += std::string(sel) + " { color: #000001 }\n";
    for (int i = 0; i < 500; ++i) css += ".c" + std::to_string(i) + " { color: #000002 }\n";
    LVCssStyleSheet sheet(doc.get());
    ASSERT_TRUE(sheet.parse(css.c_str()));
    auto same = [&](const LVCssStyleSheet& sh) {
        doc->getRootNode()->visitElements([&](ldomNode* n) {
            std::vector<const LVCssSelectorChain*> got;
            sh.forEachMatch(n, [&](const LVCssSelectorChain& c) { got.push_back(&c); });
            EXPECT_EQ(got, naiveMatches(sh, n)) << encodeUtf8(n->getNodeName()).c_str();
        });
    };
    same(sheet);
    LVCssStyleSheet copy = sheet;
    ASSERT_TRUE(
        copy.parse("em { color: red } .note { color: red } #guide { color: red } "
                   "p.note.big { color: red } [data] { color: red }"));
    same(copy);
    same(sheet);
}

TEST(CssStyleSheet, DropsBadRulesAndAtRulesWhole) {
    Ref<ldomDocument> doc = markup::build(kTree);
    struct Case {
        const char* text;
        std::vector<int32_t> kept;  // colours of the rules matching title/p
    };
    const Case cases[] = {
        {"a:hover { color: #000001 } p { color: #000002 }", {2}},
        // A missing "}" lets the block run on to the next one.
        {"p { color: #000001 p { color: #000002 }", {1}},
        {"@media print { p { color: #000001 } p { color: #000002 } } p { color: #000003 }", {3}},
        {"@font-face { font-family: x; src: url(x.ttf) } p { color: #000004 }", {4}},
        {"@import url(a.css); @charset \"utf-8\"; p { color: #000005 }", {5}},
        {"} p { color: #000006 }", {6}},
        {"p, a:hover, em { color: #000007 } p { color: #000008 }", {8}},
        {"p { color: #000009 } /* unterminated comment p { color: red }", {9}},
    };
    for (const Case& c : cases) {
        LVCssStyleSheet sheet(doc.get());
        sheet.parse(c.text);
        EXPECT_EQ(colors(sheet, at(doc.get(), "/body/section/title/p")), c.kept) << c.text;
    }
}

TEST(CssStyleSheet, HashCopiesAndTheDefaultSheet) {
    Ref<ldomDocument> doc = markup::build(kTree);
    LVCssStyleSheet sheet(doc.get());
    EXPECT_EQ(sheet.getHash(), 0u);
    EXPECT_FALSE(sheet.parse(""));
    ASSERT_TRUE(sheet.parse("p { color: red } .x { width: 1px }"));
    // The recursive definition, by hand: slot 0 holds .x, the p slot holds p.
    auto condHash = [](const LVCssSelectorChain& c) { return c.conditionHash(); };
    const auto& buckets = sheet.buckets();
    const LVCssSelectorChain& x = buckets[0][0];
    const LVCssSelectorChain& p = buckets[ElemP][0];
    uint32_t hx = (condHash(x) * 31 + 0) * 31 + x.decl->getHash();
    uint32_t hp = (condHash(p) * 31 + 0) * 31 + p.decl->getHash();
    uint32_t expected = 0;
    expected = expected * 31 + 0 * 15324u + hx;
    expected = expected * 31 + uint32_t(ElemP) * 15324u + hp;
    EXPECT_EQ(sheet.getHash(), expected);
    EXPECT_EQ(x.conditionHash(), (0 + 9u * 31 + 0 + 0) * 31 + LVString16("x").hash());

    // A copy is deep for chains and shares blocks; it hashes the same.
    LVCssStyleSheet copy = sheet;
    EXPECT_EQ(copy.getHash(), sheet.getHash());
    EXPECT_EQ(copy.buckets()[ElemP][0].decl.get(), p.decl.get());
    copy.parse("p { color: blue }");
    EXPECT_NE(copy.getHash(), sheet.getHash());
    EXPECT_EQ(sheet.chainCount(), 2);

    // The built-in sheet: every line is one rule, the "*Nx" misspellings
    // and unknown properties drop only their declarations.
    LVCssStyleSheet def(doc.get());
    ASSERT_TRUE(def.parse(kDefaultStyleSheet));
    EXPECT_EQ(def.chainsInTextOrder().back()->ruleIndex, 26);
    EXPECT_EQ(def.chainCount(), 32);
    LVComputedStyle style;
    def.apply(at(doc.get(), "/body/section/title/p"), style);
    EXPECT_EQ(style.display, css_d_inline);  // body[name="notes"] section[id] title p
    EXPECT_EQ(style.text_align, css_ta_left);
}

TEST(CssStyleSheet, HostileSheetsNeverHang) {
    Ref<ldomDocument> doc = markup::build(kTree);
    std::string nested(10000, '{');
    nested += "p { color: red }";
    nested += std::string(10000, '}');
    nested += " p { color: #000001 }";
    std::string longIdent = std::string(10000, 'q') + " { color: red } ." +
                            std::string(10000, 'c') + " { color: red } p { color: #000002 }";
    std::string manySelectors;
    for (int i = 0; i < 20000; ++i) manySelectors += "a b > c + d ";
    manySelectors += "{ color: red }";
    for (const std::string& text : {nested, longIdent, manySelectors, std::string(100000, '{'),
                                    std::string("p { font-family: \"") + std::string(50000, 'x')}) {
        LVCssStyleSheet sheet(doc.get());
        sheet.parse(text.c_str());
        LVComputedStyle style;
        sheet.apply(at(doc.get(), "/body/section/title/p"), style);
        sheet.getHash();
    }
    LVCssStyleSheet sheet(doc.get());
    sheet.parse(nested.c_str());
    EXPECT_EQ(colors(sheet, at(doc.get(), "/body/section/title/p")), (std::vector<int32_t>{1}));
}

}  // namespace
