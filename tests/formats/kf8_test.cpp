// KF8 books built by testsupport::Kf8Builder: parts rebuilt from skeletons
// and fragments in any insertion order, links and ids, style flows kept once
// as container items, and books whose skeletons, links or style links would
// multiply their text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "dom/nametables.h"
#include "dom/toc.h"
#include "dom/treedump.h"
#include "formats/kf8import.h"
#include "formats/pdbcontainer.h"
#include "formats/pdbimport.h"
#include "streams/memstream.h"
#include "tests/support/mobibuild.h"

namespace {

using testsupport::Bytes;
using testsupport::Kf8Builder;
using testsupport::kindleCssFlow;
using testsupport::kindlePos;

struct Reassembled {
    bool ok = false;
    Kf8Book book;
    std::string error;
};

Reassembled reassemble(const Bytes& bytes) {
    Reassembled r;
    StreamHandle s =
        createMemoryStream(bytes.data(), static_cast<lvsize_t>(bytes.size()), true, OpenModeRead);
    PDBFileHandle file;
    PDBContainerHandle container;
    int format = 0;
    if (!pdbOpen(s, file, container, format)) {
        r.error = "not opened";
        return r;
    }
    r.ok = kf8Reassemble(*file, r.book, r.error);
    return r;
}

struct Imported {
    bool ok = false;
    Ref<ldomDocument> doc;
    ContainerHandle container;
    std::string text;
};

Imported import(const Bytes& bytes) {
    Imported r;
    StreamHandle s =
        createMemoryStream(bytes.data(), static_cast<lvsize_t>(bytes.size()), true, OpenModeRead);
    r.doc = ldomDocument::create();
    int format = 0;
    r.ok = pdbImport(s, r.doc.get(), nullptr, r.container, format);
    if (r.doc->getRootNode()) r.text = encodeUtf8(dumpDocumentText(r.doc.get())).c_str();
    return r;
}

// The first DocFragment element under node, depth first.
ldomNode* firstFragment(ldomNode* node) {
    if (!node || !node->isElement()) return nullptr;
    if (node->getNodeId() == ElemDocFragment) return node;
    for (int i = 0; i < node->getChildCount(); ++i)
        if (ldomNode* f = firstFragment(node->getChildNode(i))) return f;
    return nullptr;
}

size_t count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

// Fragments go in at offsets of the part as built so far, in any order: the
// part must be what inserting them one by one into a string gives.
TEST(Kf8Reassembly, FragmentsInsertedInAnyOrder) {
    struct Case {
        const char* name;
        int fragments;
        unsigned seed;  // 0: each at the end; 1: each at the start; else random
    };
    const Case cases[] = {
        {"appended", 40, 0}, {"prepended", 40, 1}, {"random", 300, 7}, {"random, many", 3000, 11}};
    for (const Case& c : cases) {
        std::string skel = "<html><body>";
        std::string expected = skel;
        std::vector<std::pair<uint64_t, std::string>> pieces;
        std::mt19937 rng(c.seed);
        for (int k = 0; k < c.fragments; ++k) {
            std::string text = "<i>" + std::to_string(k) + "</i>";
            uint64_t at = c.seed == 0   ? expected.size()
                          : c.seed == 1 ? 0
                                        : rng() % (expected.size() + 1);
            expected.insert(static_cast<size_t>(at), text);
            pieces.emplace_back(at, text);
        }
        Kf8Builder k;
        k.addPart(skel, pieces);
        Reassembled r = reassemble(k.build());
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
        ASSERT_EQ(r.book.parts.size(), 1u) << c.name;
        EXPECT_EQ(r.book.parts[0].second, expected) << c.name;
        EXPECT_FALSE(r.book.truncated) << c.name;
    }
}

// Links between parts name ids (existing ones, or added ones), style links
// name the flow's item, embeds name the resource items.
TEST(Kf8Reassembly, LinksIdsStylesAndEmbeds) {
    Kf8Builder k;
    k.flows.push_back(".x { color: red } @font-face { src: url(kindle:embed:0002) }");
    const std::string css =
        "<link href=\"" + kindleCssFlow(1) + "\" rel=\"stylesheet\" " + "type=\"text/css\"/>";
    // Part 0's fragment is fragment 0; part 1's is fragment 1.
    k.addSimplePart(css, "<p><a href=\"" + kindlePos(1, 0) + "\">to two</a></p>" +
                             "<img src=\"kindle:embed:0001?mime=image/jpeg\"/>");
    k.addSimplePart(css + css, "<h2 id=\"two\">Two</h2><p>text</p><p><a href=\"" +
                                   kindlePos(1, 29) + "\">self</a></p>");
    Reassembled r = reassemble(k.build());
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.book.parts.size(), 2u);
    const std::string& one = r.book.parts[0].second;
    const std::string& two = r.book.parts[1].second;
    EXPECT_NE(one.find("href=\"part0001.html#two\""), std::string::npos) << one;
    EXPECT_NE(one.find("src=\"mobi_image_0\""), std::string::npos) << one;
    EXPECT_NE(two.find("<p id=\"kf8pos1_"), std::string::npos) << "an id for the second <p>";
    EXPECT_EQ(r.book.linksResolved, 2u);
    EXPECT_EQ(count(two, "mobi_flow_1.css"), 1u) << "a second link to the same flow goes";
    EXPECT_EQ(count(one + two, "kindle:"), 0u);
    ASSERT_EQ(r.book.styles.size(), 1u);
    EXPECT_EQ(r.book.styles[0].name, "mobi_flow_1.css");
    EXPECT_EQ(r.book.styles[0].text, ".x { color: red } @font-face { src: url(mobi_image_1) }");

    // Imported, the flow is an item of the container and the parts name it.
    Imported im = import(k.build());
    ASSERT_TRUE(im.ok);
    StreamHandle flow = im.container->OpenStream(u"mobi_flow_1.css", OpenModeRead);
    ASSERT_TRUE(flow);
    EXPECT_EQ(flow->GetSize(), r.book.styles[0].text.size());
    ldomNode* fragment = firstFragment(im.doc->getRootNode());
    ASSERT_TRUE(fragment);
    EXPECT_EQ(encodeUtf8(fragment->getAttributeValue(AttrStyleSheet)), "mobi_flow_1.css");
    ASSERT_EQ(im.doc->embeddedFonts().size(), 1u);
    EXPECT_EQ(encodeUtf8(im.doc->embeddedFonts()[0].url), "mobi_font_1");
    EXPECT_EQ(im.doc->loadTruncation(), nullptr);
}

// Books made to multiply their text: what is rebuilt stays within the budget
// of a small multiple of the decoded text, and a book that is cut says so.
TEST(Kf8Reassembly, HostileBooksStayWithinTheirText) {
    const std::string page = "<html><body><p>" + std::string(20000, 'w') + "</p></body></html>";
    std::string bigCss;
    while (bigCss.size() < 100000) bigCss += ".c { margin: 1em }\n";

    Kf8Builder overlapping;  // every skeleton over the same text
    overlapping.flow0 = page;
    for (int i = 0; i < 200; ++i)
        overlapping.skeletons.push_back({0, static_cast<uint32_t>(page.size()), 0});

    Kf8Builder styleLinks;  // one flow linked 500 times by one part
    std::string links;
    for (int i = 0; i < 500; ++i)
        links += "<link href=\"" + kindleCssFlow(1) + "\" rel=\"stylesheet\" type=\"text/css\"/>";
    styleLinks.addSimplePart(links, "<p>one page</p>");
    styleLinks.flows.push_back(bigCss);

    Kf8Builder manyParts;  // one flow linked by 300 parts
    for (int i = 0; i < 300; ++i)
        manyParts.addSimplePart(
            "<link href=\"" + kindleCssFlow(1) + "\" rel=\"stylesheet\" type=\"text/css\"/>",
            "<p>page " + std::to_string(i) + "</p>");
    manyParts.flows.push_back(bigCss);

    Kf8Builder longIds;  // links to an element whose id is huge
    longIds.addSimplePart("", "<p id=\"" + std::string(100000, 'i') + "\">target</p>");
    std::string many;
    for (int i = 0; i < 2000; ++i) many += "<a href=\"" + kindlePos(0, 0) + "\">x</a>";
    longIds.addSimplePart("", many);

    Kf8Builder outside;  // the third part's fragment reaches past flow 0
    outside.addSimplePart("", "<p>one</p>");
    outside.addSimplePart("", "<p>two</p>");
    outside.addSimplePart("", "<p>three</p>");
    outside.fragments.back().length = 1u << 30;

    struct Case {
        const char* name;
        Kf8Builder book;
        size_t parts;
        bool truncated;
        size_t styles;
    };
    const Case cases[] = {
        {"overlapping skeletons", overlapping, 1, true, 0},
        {"one part linking a flow 500 times", styleLinks, 1, false, 1},
        {"300 parts linking one flow", manyParts, 300, false, 1},
        {"links to a huge id", longIds, 2, false, 0},
        {"a fragment outside the text", outside, 2, true, 0},
    };
    for (const Case& c : cases) {
        Bytes bytes = c.book.build();
        Reassembled r = reassemble(bytes);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
        EXPECT_EQ(r.book.parts.size(), c.parts) << c.name;
        EXPECT_EQ(r.book.truncated, c.truncated) << c.name << ": " << r.book.truncation;
        EXPECT_EQ(r.book.styles.size(), c.styles) << c.name;
        EXPECT_LE(r.book.reassembledBytes, r.book.budgetBytes) << c.name;
        EXPECT_LE(r.book.reassembledBytes, 2 * bytes.size() + (1u << 20)) << c.name;
    }
}

// A book whose links would grow it past the budget keeps the parts that fit
// and the document says it was cut.
TEST(Kf8Reassembly, BookPastTheBudgetKeepsWhatFits) {
    Kf8Builder k;
    std::string target = "<p id=\"" + std::string(200, 't') + "\">target</p>";
    k.addSimplePart("", target);
    // Each link of 34 bytes becomes a 214-byte target: 6 parts of 1.2 MB
    // grow to 7 MB, past twice the text plus 1 MB.
    std::string links;
    while (links.size() < 200000) links += "<a href=\"" + kindlePos(0, 0) + "\">x</a>";
    for (int i = 0; i < 6; ++i) k.addSimplePart("", links);
    k.addSimplePart("", "<p>THE END</p>");
    Reassembled r = reassemble(k.build());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.book.truncated);
    EXPECT_TRUE(r.book.overBudget);
    EXPECT_GE(r.book.parts.size(), 2u);
    EXPECT_LT(r.book.parts.size(), 8u);
    EXPECT_LE(r.book.reassembledBytes, r.book.budgetBytes);

    Imported im = import(k.build());
    ASSERT_TRUE(im.ok);
    ASSERT_NE(im.doc->loadTruncation(), nullptr);
    EXPECT_STREQ(im.doc->loadTruncation(), kTruncatedOverBudget);
    EXPECT_NE(im.text.find("target"), std::string::npos);
    EXPECT_EQ(im.text.find("THE END"), std::string::npos);
}

}  // namespace
