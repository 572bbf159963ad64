// Opening in steps on small generated books, with the limits of the first
// read made small so that every reader is cut: the first screens shown from
// a book's start are the screens of the whole book, the rest is read in
// slices and takes the start's place where the reader is, a picture further
// on or a kept place makes the whole book read at once, and a link to a
// target further on is laid out only up to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dom/treedump.h"
#include "foundation/timelimit.h"
#include "tests/support/epubbuild.h"
#include "tests/support/mobibuild.h"
#include "tests/support/tempdir.h"
#include "tests/view/view_capture.h"
#include "view/lvdocview.h"

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 500;

std::string para(int i) {
    return "Paragraph " + std::to_string(i) +
           " says a few words more than a line holds, so that pages fill up.";
}

// Sections with titles, a table across the place where the first read
// stops, and a link at the start to a section near the end.
std::string fb2Book(bool coverAtEnd, int sections = 12) {
    std::string body;
    for (int s = 0; s < sections; ++s) {
        body += "<section id=\"s" + std::to_string(s) + "\"><title><p>Part " +
                std::to_string(s + 1) + "</p></title>";
        if (s == 0) {
            body += "<p>See <a l:href=\"#s10\">part eleven</a>.</p>";
            if (coverAtEnd) body += "<image l:href=\"#pic\"/>";
        }
        if (s == 1) {
            body += "<table>";
            for (int r = 0; r < 12; ++r)
                body += "<tr><td>" + para(r) + "</td><td>" + std::to_string(r) + "</td></tr>";
            body += "</table>";
        }
        for (int i = 0; i < 25; ++i) body += "<p>" + para(s * 100 + i) + "</p>";
        body += "</section>";
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
           "xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info>"
           "<book-title>Steps</book-title><lang>en</lang></title-info></description><body>" +
           body + "</body>" +
           (coverAtEnd ? "<binary id=\"pic\" content-type=\"image/png\">AAAA</binary>" : "") +
           "</FictionBook>\n";
}

std::string htmlBook() {
    std::string body;
    for (int s = 0; s < 10; ++s) {
        body += "<h2>Chapter " + std::to_string(s + 1) + "</h2>";
        for (int i = 0; i < 25; ++i) body += "<p>" + para(s * 100 + i) + "</p>\n";
    }
    return "<html><head><title>Steps</title></head><body>" + body + "</body></html>\n";
}

std::string textBook() {
    std::string text;
    for (int s = 0; s < 10; ++s) {
        text += "CHAPTER " + std::to_string(s + 1) + "\n\n";
        for (int i = 0; i < 25; ++i) text += "    " + para(s * 100 + i) + "\n";
        text += "\n";
    }
    return text;
}

std::string epubBook() {
    using namespace testsupport;
    std::string manifest, spine;
    std::vector<ZipMember> members = {{"mimetype", "application/epub+zip", false},
                                      {"META-INF/container.xml", epubContainerXml("OPS/book.opf")}};
    for (int c = 0; c < 8; ++c) {
        std::string id = "c" + std::to_string(c);
        manifest += "<item id=\"" + id + "\" href=\"" + id +
                    ".xhtml\" media-type=\"application/xhtml+xml\"/>";
        spine += "<itemref idref=\"" + id + "\"/>";
        std::string body = "<h1>Chapter " + std::to_string(c + 1) + "</h1>";
        for (int i = 0; i < 20; ++i) body += "<p>" + para(c * 100 + i) + "</p>";
        members.push_back({"OPS/" + id + ".xhtml", epubChapter(id, body)});
    }
    members.insert(
        members.begin() + 2,
        {"OPS/book.opf", epubOpf("<dc:title>Steps</dc:title><dc:language>en</dc:language>"
                                 "<dc:identifier id=\"uid\">x</dc:identifier>",
                                 manifest, spine, "")});
    return buildZip(members);
}

// A Mobipocket book of more than the 256 KB its start is read from, nine
// tenths of it markup (so that with a large enough share of text asked for,
// the bytes read run out first), with a link at the start to a chapter past
// that (by byte offset into the text, as these books link) and page breaks
// between chapters.
std::string mobiBook() {
    const std::string placeholder = "filepos=0000000000";
    const std::string style(160, 'x');
    std::string html =
        "<html><head></head><body><p>See <a " + placeholder + ">chapter fifty-one</a>.</p>";
    size_t target = 0;
    for (int c = 0; c < 60; ++c) {
        if (c == 50) target = html.size();
        html += "<h2>Chapter " + std::to_string(c + 1) + "</h2>";
        for (int i = 0; i < 40; ++i)
            html += "<p><span class=\"" + style + "\">Line " + std::to_string(c * 100 + i) +
                    " of a chapter.</span></p>";
        html += "<mbp:pagebreak/>";
    }
    html += "</body></html>";
    EXPECT_GT(target, 300u * 1024) << "the link's target lies past the start read";
    std::string number = std::to_string(target);
    html.replace(html.find(placeholder), placeholder.size(),
                 "filepos=" + std::string(10 - number.size(), '0') + number);
    testsupport::MobiBuilder b;
    b.addTextRecords(html);
    testsupport::Bytes bytes = b.build();
    return std::string(bytes.begin(), bytes.end());
}

struct Opened {
    bool startOnly = false;  // shown before the whole book was read
    std::vector<uint64_t> early;
    std::string pages, text, summary;
    std::vector<uint64_t> screens;
};

Opened openBook(const std::string& path, int mode, bool steps, int64_t textChars = 1500) {
    Opened o;
    LVDocViewHandle view = makeCaptureView(kWidth, kHeight, mode, steps);
    view->setStartReadLimits(0, textChars, 2500);
    EXPECT_TRUE(view->LoadDocument(localToWide(path.c_str()))) << path;
    view->checkRenderPart();
    int below = mode == DVM_PAGES ? view->getHeaderHeight() : 0;
    o.early.push_back(screenHashBelow(*view, below));
    o.startOnly = !view->isOpenComplete();
    view->moveByScreens(2);
    o.early.push_back(screenHashBelow(*view, below));
    // The rest in slices of no time at all: one checkpoint each.
    int slices = 0;
    while (!view->isLayoutComplete() && slices < 100000) {
        view->continueLayout(TimeLimit(0));
        ++slices;
    }
    EXPECT_TRUE(view->isOpenComplete()) << path;
    for (const LVPageEntry& p : view->getPageList().pages())
        o.pages += std::to_string(p.start) + "+" + std::to_string(p.height) + " ";
    o.text = encodeUtf8(dumpDocumentText(view->getDocument())).c_str();
    o.summary = layoutSummary(*view);
    o.screens = endAndMiddleScreens(*view);
    return o;
}

class StartRead : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(registerViewFonts()); }
    testsupport::TempDir dir_{"vellumo-steps"};
};

TEST_F(StartRead, FirstScreensFromTheStartAreTheWholeBooks) {
    const struct {
        const char* name;
        std::string bytes;
        bool startOnly;  // a picture further on makes the whole book read first
        int64_t textChars = 1500;
    } cases[] = {
        {"book.fb2", fb2Book(false), true},
        {"covered.fb2", fb2Book(true), false},
        {"book.html", htmlBook(), true},
        {"book.txt", textBook(), true},
        {"book.epub", epubBook(), true},
        {"book.mobi", mobiBook(), true},
        // The start's bytes end before its characters do.
        {"markup.mobi", mobiBook(), true, 40000},
    };
    for (const auto& c : cases) {
        std::string path = dir_.file(c.name, c.bytes);
        for (int mode : {DVM_PAGES, DVM_SCROLL}) {
            std::string what = std::string(c.name) + (mode == DVM_PAGES ? " pages" : " scroll");
            Opened whole = openBook(path, mode, false, c.textChars);
            Opened steps = openBook(path, mode, true, c.textChars);
            EXPECT_FALSE(whole.startOnly) << what;
            EXPECT_EQ(steps.startOnly, c.startOnly) << what;
            EXPECT_EQ(steps.early, whole.early) << what;
            EXPECT_EQ(steps.pages, whole.pages) << what;
            EXPECT_EQ(steps.text, whole.text) << what;
            EXPECT_EQ(steps.summary, whole.summary) << what;
            EXPECT_EQ(steps.screens, whole.screens) << what;
        }
    }
}

// A link followed on a partial layout: laid out up to its target and shown
// on the page a whole layout shows (below the header, whose page count is
// still an estimate), the rest still to do.
TEST_F(StartRead, ALinkFurtherOnIsLaidOutUpToItsTarget) {
    std::string path = dir_.file("link.fb2", fb2Book(false, 40));
    std::string shown[2];
    int page[2] = {-1, -1};
    for (bool steps : {false, true}) {
        LVDocViewHandle view = makeCaptureView(kWidth, kHeight, DVM_PAGES, steps);
        ASSERT_TRUE(view->LoadDocument(localToWide(path.c_str())));
        view->checkRenderPart();
        ASSERT_TRUE(view->goLink(u"#s10", true));
        view->getScreenImage(0);
        page[steps] = view->getCurrentPage();
        shown[steps] = std::to_string(screenHashBelow(*view, view->getHeaderHeight()));
        if (steps) {
            EXPECT_FALSE(view->isLayoutComplete());
        }
    }
    EXPECT_GT(page[0], 10);
    EXPECT_EQ(page[1], page[0]);
    EXPECT_EQ(shown[1], shown[0]);
}

// A page far past the start read first, asked for by number: the rest is
// read and the page shown is the whole book's, not the last of the start.
TEST_F(StartRead, APageFurtherOnIsTheWholeBooksPage) {
    std::string path = dir_.file("pages.fb2", fb2Book(false, 40));
    int count = 0;
    std::string shown[2];
    for (bool steps : {false, true}) {
        LVDocViewHandle view = makeCaptureView(kWidth, kHeight, DVM_PAGES, steps);
        view->setStartReadLimits(0, 1500, 2500);
        ASSERT_TRUE(view->LoadDocument(localToWide(path.c_str())));
        view->checkRenderPart();
        if (!steps) count = view->getPageCount();
        ASSERT_GT(count, 40);
        if (steps) {
            ASSERT_FALSE(view->isOpenComplete());
        }
        int target = count * 3 / 4;
        view->showPage(target);
        view->getScreenImage(0);
        EXPECT_EQ(view->getCurrentPage(), target) << steps;
        shown[steps] = std::to_string(screenHashBelow(*view, view->getHeaderHeight()));
    }
    EXPECT_EQ(shown[1], shown[0]);
}

// A reader that stops in the middle: another book opened, or the view
// closed, while the rest of one is read; nothing of it is left behind.
TEST_F(StartRead, AReadStoppedHalfWayLeavesNothingBehind) {
    std::string first = dir_.file("first.fb2", fb2Book(false));
    std::string second = dir_.file("second.html", htmlBook());
    LVDocViewHandle view(new LVDocView(32));
    view->Resize(kWidth, kHeight);
    view->setProgressiveLayout(true);
    view->setStartReadLimits(0, 1500, 2500);
    ASSERT_TRUE(view->LoadDocument(localToWide(first.c_str())));
    view->checkRenderPart();
    ASSERT_FALSE(view->isOpenComplete());
    EXPECT_FALSE(view->continueOpen(TimeLimit(0)));
    ASSERT_TRUE(view->LoadDocument(localToWide(second.c_str())));
    view->checkRenderPart();
    ASSERT_FALSE(view->isOpenComplete());
    EXPECT_TRUE(view->getScreenImage(0));
    EXPECT_FALSE(view->continueOpen(TimeLimit(0)));
    view.reset();  // closed while a read may still be paused
}

}  // namespace
