// The document's stylesheets: @import chains through a container, the
// stack, and the document's own stylesheet from its several sources.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dom/ldomdocument.h"
#include "layout/doc_styles.h"
#include "streams/container.h"
#include "tests/dom/markup_driver.h"
#include "tests/layout/layout_test_support.h"

namespace {

using csstest::MemoryContainer;

// The selectors of the current stylesheet in text order, joined by blanks.
std::string rules(const LVDocStyles& styles) {
    std::string out;
    for (const LVCssSelectorChain* c : styles.styleSheet().chainsInTextOrder()) {
        if (!out.empty()) out += ' ';
        out += c->toString(styles.document()).c_str();
    }
    return out;
}

struct Fixture {
    Ref<ldomDocument> doc;
    Ref<MemoryContainer> files;
    LVDocStyles* styles = nullptr;

    explicit Fixture(const std::string& markup = "<body><p>x</p></body>") {
        doc = markup::build(markup);
        files = Ref<MemoryContainer>(new MemoryContainer());
        doc->setContainer(ContainerHandle(files.get()));
        styles = &installDocStyles(doc.get());
    }
    void add(const std::string& name, const std::string& text) { files->files[name] = text; }
};

TEST(CssImport, ReadsTheChainOnceRelativeToEachFile) {
    Fixture f;
    f.add("css/a.css", "@import \"sub/c.css\";\na.a { }");
    f.add("css/sub/c.css", "@import url( '../a.css' ) ;@import url(../b.css) screen; c.c { }");
    f.add("css/b.css", "@import 'b.css'; b.b { }");
    EXPECT_TRUE(f.styles->importStyleSheet(
        LVString16("css/"), "@import url(a.css); @import 'b.css'; p { color: red }"));
    // c.css reads b.css first, so the later @import of b.css from the text
    // is imported again (it is not being read any more), from the text kept
    // since the first read; a.css and b.css never re-enter themselves.
    EXPECT_EQ(f.files->opened,
              (std::vector<std::string>{"css/a.css", "css/sub/c.css", "css/b.css"}));
    EXPECT_EQ(rules(*f.styles), "b.b c.c a.a b.b p");
    // A missing file fails; an empty text fails without reading anything.
    EXPECT_FALSE(f.styles->importStyleSheet(LVString16("missing.css")));
    EXPECT_FALSE(f.styles->importStyleSheet(LVString16(""), ""));
    // Another container is read afresh.
    Ref<MemoryContainer> other(new MemoryContainer());
    other->files["css/a.css"] = "q.q { }";
    f.doc->setContainer(ContainerHandle(other.get()));
    f.styles->setStyleSheetText(LVString8(), true);
    EXPECT_TRUE(f.styles->importStyleSheet(LVString16("css/a.css")));
    EXPECT_EQ(other->opened, (std::vector<std::string>{"css/a.css"}));
    EXPECT_EQ(rules(*f.styles), "q.q");
}

TEST(CssImport, StopsAtTheDepthLimitButKeepsTheRules) {
    Fixture f;
    for (int i = 0; i < 14; ++i)
        f.add("d" + std::to_string(i) + ".css",
              "@import 'd" + std::to_string(i + 1) + ".css'; p.d" + std::to_string(i) + " {}");
    EXPECT_TRUE(f.styles->importStyleSheet(LVString16("d0.css")));
    // d0 sits at depth 1; the file at depth 11 is read but does not import.
    EXPECT_EQ(f.files->opened.size(), 11u);
    EXPECT_EQ(f.styles->styleSheet().chainCount(), 11);
    EXPECT_EQ(rules(*f.styles).substr(0, 10), "p.d10 p.d9");
}

TEST(CssImport, OpensOnlyBoundedFilesInsideTheBook) {
    Fixture f;
    f.add("big.css", std::string(LVDocStyles::kMaxStyleSheetBytes + 1, ' '));
    f.add("ok.css", "p.ok {}");
    for (const char* name : {"../x.css", "/dev/zero", "a/../../x.css", "http://example.com/x.css",
                             "C:\\x.css", "big.css"})
        EXPECT_FALSE(f.styles->importStyleSheet(LVString16(name))) << name;
    EXPECT_EQ(f.files->opened, (std::vector<std::string>{"big.css"}));
    EXPECT_TRUE(
        f.styles->importStyleSheet(LVString16(""), "@import '../ok.css'; @import 'x/../ok.css';"));
    EXPECT_EQ(rules(*f.styles), "p.ok");

    // In a folder of the file system, a FIFO or a device named by the book
    // is never read (opening it must not block either).
    char tmpl[] = "/tmp/vellumo-css-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    ASSERT_EQ(mkfifo((dir + "/pipe.css").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (dir + "/zero.css").c_str()), 0);
    Ref<ldomDocument> doc = markup::build("<body/>");
    doc->setContainer(openDirectory(localToWide(dir.c_str()), LVString16("*")));
    LVDocStyles& styles = installDocStyles(doc.get());
    EXPECT_FALSE(styles.importStyleSheet(LVString16("pipe.css")));
    EXPECT_FALSE(styles.importStyleSheet(LVString16("zero.css")));
    EXPECT_TRUE(styles.styleSheet().empty());
    unlink((dir + "/pipe.css").c_str());
    unlink((dir + "/zero.css").c_str());
    rmdir(dir.c_str());
}

TEST(DocStyles, TextStackAndReplace) {
    Fixture f;
    f.styles->setStyleSheetText("p {}", true);
    f.styles->setStyleSheetText("em {}", false);
    EXPECT_EQ(rules(*f.styles), "p em");
    uint32_t hash = f.styles->styleSheet().getHash();
    f.styles->pushStyleSheet();
    f.styles->setStyleSheetText("body {}", false);
    f.styles->pushStyleSheet();
    f.styles->setStyleSheetText("div {}", true);
    EXPECT_EQ(rules(*f.styles), "div");
    EXPECT_EQ(f.styles->stackDepth(), 2u);
    f.styles->popStyleSheet();
    EXPECT_EQ(rules(*f.styles), "p em body");
    f.styles->popStyleSheet();
    EXPECT_EQ(rules(*f.styles), "p em");
    EXPECT_EQ(f.styles->styleSheet().getHash(), hash);
    f.styles->popStyleSheet();  // nothing to restore: unchanged
    EXPECT_EQ(rules(*f.styles), "p em");
    f.styles->setStyleSheetText("", true);
    EXPECT_TRUE(f.styles->styleSheet().empty());
    EXPECT_EQ(&installDocStyles(f.doc.get()), f.styles) << "installed once";
}

TEST(DocStyles, DocumentStyleSheetSources) {
    // FictionBook: the stylesheet element, without @import processing.
    {
        Fixture f(
            "<FictionBook><stylesheet type=\"text/css\">@import 'x.css'; p.note{color:red}"
            "</stylesheet><body><p>x</p></body></FictionBook>");
        f.add("x.css", "p.x {}");
        EXPECT_TRUE(f.styles->applyDocumentStyleSheet());
        EXPECT_EQ(rules(*f.styles), "p.note");
        EXPECT_TRUE(f.files->opened.empty());
        // With internal styles off nothing is read.
        f.styles->setStyleSheetText("", true);
        f.doc->setDocFlag(DOC_FLAG_ENABLE_INTERNAL_STYLES, false);
        EXPECT_FALSE(f.styles->applyDocumentStyleSheet());
        EXPECT_TRUE(f.styles->styleSheet().empty());
    }
    // HTML: the linked file, then the head's style elements in order.
    {
        Fixture f(
            "<html><head><style>@import 'i.css'; p.s1 {}</style>"
            "<style type=\"text/plain\">p.no {}</style><style type=\"TEXT/CSS\">p.s2 {}"
            "</style></head><body><p>x</p></body></html>");
        f.doc->getProps()->setString("doc.file.code.base", "book/");
        f.doc->setStylesheetFileName(LVString16("book/l.css"));
        f.add("book/l.css", "p.l {}");
        f.add("book/i.css", "p.i {}");
        EXPECT_TRUE(f.styles->applyDocumentStyleSheet());
        EXPECT_EQ(rules(*f.styles), "p.l p.i p.s1 p.s2");
    }
    // A document without any: nothing.
    {
        Fixture f;
        EXPECT_FALSE(f.styles->applyDocumentStyleSheet());
        EXPECT_TRUE(f.styles->styleSheet().empty());
    }
}

TEST(DocStyles, FragmentStyleSheetsArePushed) {
    struct Case {
        const char* markup;
        bool pushed;
        const char* rules;
    };
    const Case cases[] = {
        // The StyleSheet file, then the stylesheet child on the same level;
        // the child's href gives the folder its names resolve against.
        {"<body><DocFragment StyleSheet=\"t/f.css\"><stylesheet href=\"t/\">@import 'g.css';"
         "p.c {}</stylesheet><p/></DocFragment></body>",
         true, "p.f p.g p.c"},
        {"<body><DocFragment><stylesheet href=\"t/page.html\">@import 'g.css';</stylesheet>"
         "</DocFragment></body>",
         true, "p.g"},
        // A StyleSheet file that cannot be read is popped again.
        {"<body><DocFragment StyleSheet=\"t/none.css\"><p/></DocFragment></body>", false, ""},
        // Only DocFragment elements carry fragment stylesheets.
        {"<body><div StyleSheet=\"t/f.css\"><stylesheet href=\"t/\">p.c {}</stylesheet></div>"
         "</body>",
         false, ""},
    };
    for (const Case& c : cases) {
        Fixture f(c.markup);
        f.add("t/f.css", "p.f {}");
        f.add("t/g.css", "p.g {}");
        ldomNode* fragment = f.doc->getRootNode()->getChildNode(0)->getChildNode(0);
        EXPECT_EQ(f.styles->applyNodeStylesheet(fragment), c.pushed) << c.markup;
        EXPECT_EQ(f.styles->stackDepth(), c.pushed ? 1u : 0u) << c.markup;
        EXPECT_EQ(rules(*f.styles), c.rules) << c.markup;
        if (c.pushed) {
            f.styles->popStyleSheet();
            EXPECT_TRUE(f.styles->styleSheet().empty());
        }
    }
}

}  // namespace
