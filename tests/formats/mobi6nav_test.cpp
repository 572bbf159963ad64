// MOBI 6 navigation: filepos links become anchors and #links, and the
// inline contents page is read from the guide's toc reference.
#include <gtest/gtest.h>

#include <string>

#include "formats/mobi6nav.h"

namespace {

// Each case runs mobi6Navigate and checks the rewritten text with two counts: links counts every
// rewritten filepos attribute, and anchors counts distinct targets, so two links to offset 0 give
// 2 and 1. An offset past the text puts its anchor at the end.
TEST(Mobi6Navigation, AnchorsAtOffsetsAndRewrittenLinks) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
        size_t links, anchors;
    };
    // "<p>x</p>" is 8 bytes: offset 8 is the second p, 10 falls inside it.
    const Case cases[] = {
        {"at a tag", "<p>x</p><p>y</p><a filepos=8>go</a>",
         "<p>x</p><a id=\"filepos8\"></a><p>y</p><a href=\"#filepos8\">go</a>", 1, 1},
        {"inside a tag moves to its start",
         "<p>x</p><p class=z>y</p><a filepos=\"0000000010\">g</a>",
         "<p>x</p><a id=\"filepos10\"></a><p class=z>y</p><a href=\"#filepos10\">g</a>", 1, 1},
        {"two links, one target", "<a filepos=0>a</a><a FILEPOS='0'>b</a>",
         "<a id=\"filepos0\"></a><a href=\"#filepos0\">a</a><a href=\"#filepos0\">b</a>", 2, 1},
        {"past the end", "<a filepos=999>a</a>",
         "<a href=\"#filepos999\">a</a><a id=\"filepos999\"></a>", 1, 1},
        {"text, not an attribute", "filepos=3 <b>x</b>", "filepos=3 <b>x</b>", 0, 0},
        {"page breaks", "<p>a</p><mbp:pagebreak/><p>b</p><MBP:PAGEBREAK></mbp:pagebreak>",
         "<p>a</p><div style=\"page-break-before: always\"></div><p>b</p>"
         "<div style=\"page-break-before: always\"></div>",
         0, 0},
    };
    for (const Case& c : cases) {
        // mobi6Navigate rewrites its argument in place, so each case works on a copy.
        std::string t = c.in;
        Mobi6Navigation nav = mobi6Navigate(t);
        EXPECT_EQ(t, c.out) << c.name;
        EXPECT_EQ(nav.links, c.links) << c.name;
        EXPECT_EQ(nav.anchors, c.anchors) << c.name;
    }
}

TEST(Mobi6Navigation, GuideTocAndInlineContents) {
    std::string book =
        "<html><head><guide><reference type=\"toc\" title=\"Contents\" filepos=0000000100 />"
        "</guide></head><body>";
    // Spaces pad the head to exactly 100 bytes, so the body's first link starts at the offset that
    // the guide's zero-padded filepos=0000000100 names.
    book.resize(100, ' ');
    book +=
        "<p><a filepos=300>Chapter <i>One</i></a></p><p><a filepos=400>Two</a></p>"
        "<mbp:pagebreak/><p><a filepos=500>not contents</a></p>";
    // Navigation rewrites t; the later calls read the untouched book, whose offsets still match
    // the filepos values.
    std::string t = book;
    Mobi6Navigation nav = mobi6Navigate(t);
    EXPECT_EQ(nav.tocOffset, 100);
    EXPECT_EQ(mobi6GuideTocOffset(book), 100);
    // A book without a guide toc reference gives -1.
    EXPECT_EQ(mobi6GuideTocOffset("<p><a filepos=5>x</a></p>"), -1);
    // Entries take the link text with inner tags dropped and the filepos as target; they stop
    // before the link after the page break.
    auto toc = mobi6InlineToc(book, 100);
    ASSERT_EQ(toc.size(), 2u);
    EXPECT_EQ(toc[0].first, "Chapter One");
    EXPECT_EQ(toc[0].second, 300u);
    EXPECT_EQ(toc[1].first, "Two");
    // An offset beyond the text yields no contents.
    EXPECT_TRUE(mobi6InlineToc(book, 100000).empty());
}

}  // namespace
