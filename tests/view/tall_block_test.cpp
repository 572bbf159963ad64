// Pages mode with blocks taller than a page: an empty block with a height
// of its own, in one spine file or two, with a background colour or
// without, is cut across the pages it spans (each shows its slice of the
// box), whether the book is laid out whole or in steps from its start.
// Without the colour the block is space, and takes the same pages here: its
// slices lead into the text after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "dom/ldomnode.h"
#include "foundation/timelimit.h"
#include "graphics/drawbuf.h"
#include "layout/block_layout.h"
#include "tests/support/epubbuild.h"
#include "tests/support/tempdir.h"
#include "tests/view/view_capture.h"
#include "view/lvdocview.h"

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 1000;
constexpr uint32_t kBoxColour = 0xFF0000;

// Spine files of <div style="height:Hpx"></div><p>x</p>.
std::string tallBook(int height, int files, bool background) {
    using namespace testsupport;
    std::string manifest, spine;
    std::vector<ZipMember> members = {{"mimetype", "application/epub+zip", false},
                                      {"META-INF/container.xml", epubContainerXml("OPS/book.opf")}};
    std::string style = "height:" + std::to_string(height) + "px";
    if (background) style += ";background-color:#ff0000";
    for (int f = 0; f < files; ++f) {
        std::string id = "c" + std::to_string(f);
        manifest += "<item id=\"" + id + "\" href=\"" + id +
                    ".xhtml\" media-type=\"application/xhtml+xml\"/>";
        spine += "<itemref idref=\"" + id + "\"/>";
        members.push_back({"OPS/" + id + ".xhtml",
                           epubChapter(id, "<div style=\"" + style + "\"></div><p>x</p>")});
    }
    members.push_back(
        {"OPS/book.opf", epubOpf("<dc:title>Tall</dc:title><dc:language>en</dc:language>"
                                 "<dc:identifier id=\"uid\">t</dc:identifier>",
                                 manifest, spine, "")});
    return buildZip(members);
}

using Span = std::pair<int64_t, int64_t>;

struct Read {
    std::string pages;          // "start+height" per page
    std::vector<Span> shown;    // the strip's rows each page shows
    std::vector<int> boxRows;   // rows of the box's colour per page, in the middle column
    std::vector<int> expected;  // rows of the boxes each page spans
    int turned = 0;             // pages shown turning one by one from the first
    std::vector<Span> blocks;   // the boxes of the div and p elements
    int64_t boxHeights = 0;
    bool firstScreenFromPart = false;  // shown before the whole book was laid out
};

// Opens the book in pages mode and turns its pages one by one as a reader
// does; in steps, only the first spine file is read first.
Read readBook(const std::string& path, bool steps) {
    Read r;
    LVDocViewHandle view = makeCaptureView(kWidth, kHeight, DVM_PAGES, steps);
    if (steps) view->setStartReadLimits(0, 1, 1);
    EXPECT_TRUE(view->LoadDocument(localToWide(path.c_str())));
    view->checkRenderPart();
    r.firstScreenFromPart = !view->isOpenComplete() || !view->isLayoutComplete();
    for (int guard = 0; guard < 100; ++guard) {
        LVDrawBufRef screen = view->getScreenImage(0);
        if (!screen) break;
        int rows = 0;
        for (int y = 0; y < screen->height(); ++y)
            rows += (screen->pixelAt(kWidth / 2, y) & 0xFFFFFF) == kBoxColour;
        r.boxRows.push_back(rows);
        ++r.turned;
        if (!view->moveByScreens(1)) break;
    }
    int slices = 0;
    while (!view->isLayoutComplete() && slices++ < 10000) view->continueLayout(TimeLimit(0));
    EXPECT_TRUE(view->isLayoutComplete());
    std::vector<Span> boxes;
    view->getDocument()->getRootNode()->visitElements([&](ldomNode* n) {
        LVString8 name = encodeUtf8(n->getNodeName());
        if (name != LVString8("div") && name != LVString8("p")) return;
        lvRect rect;
        EXPECT_TRUE(getNodeRect(n, 0, rect));
        r.blocks.emplace_back(rect.top, rect.bottom);
        if (name != LVString8("div")) return;
        boxes.emplace_back(rect.top, rect.bottom);
        r.boxHeights += rect.bottom - rect.top;
    });
    for (const LVPageEntry& p : view->getPageList().pages()) {
        r.pages += std::to_string(p.start) + "+" + std::to_string(p.height) + " ";
        Span s{p.start, int64_t(p.start) + p.height};
        r.shown.push_back(s);
        int64_t rows = 0;
        for (const Span& b : boxes)
            rows += std::max<int64_t>(0, std::min(s.second, b.second) - std::max(s.first, b.first));
        r.expected.push_back(static_cast<int>(rows));
    }
    return r;
}

// True when the spans leave no row of [a, b) out.
bool covered(std::vector<Span> spans, int64_t a, int64_t b) {
    std::sort(spans.begin(), spans.end());
    int64_t y = a;
    for (const Span& s : spans)
        if (s.first <= y && s.second > y) y = s.second;
    return y >= b;
}

class TallBlocks : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(registerViewFonts()); }
    testsupport::TempDir dir_{"vellumo-tall"};
};

TEST_F(TallBlocks, EveryPageOfTheBlockShowsItsSlice) {
    for (int height : {900, 1400, 1500, 1600, 3500}) {
        for (int files : {1, 2}) {
            std::string colouredPages;
            for (bool background : {true, false}) {
                std::string name = std::to_string(height) + "-" + std::to_string(files) +
                                   (background ? "-bg" : "") + ".epub";
                SCOPED_TRACE(name);
                std::string path = dir_.file(name, tallBook(height, files, background));
                Read whole = readBook(path, false);
                Read steps = readBook(path, true);
                EXPECT_EQ(steps.pages, whole.pages);
                EXPECT_EQ(steps.boxRows, whole.boxRows);
                EXPECT_EQ(whole.turned, static_cast<int>(whole.shown.size()));
                EXPECT_EQ(steps.turned, whole.turned);
                EXPECT_FALSE(whole.firstScreenFromPart);
                // Past two screens of the first file, the first screen is
                // shown before the second file is laid out.
                if (files == 2 && height >= 1500) {
                    EXPECT_TRUE(steps.firstScreenFromPart);
                }
                // Each box and paragraph is on the pages from top to bottom.
                ASSERT_EQ(whole.blocks.size(), static_cast<size_t>(2 * files));
                EXPECT_EQ(whole.boxHeights, int64_t(height) * files);
                for (const Span& b : whole.blocks)
                    EXPECT_TRUE(covered(whole.shown, b.first, b.second))
                        << b.first << "-" << b.second << " on " << whole.pages;
                // The colour drawn on each page is exactly the box's slice
                // there; without it, the pages are the same.
                if (background) {
                    EXPECT_EQ(whole.boxRows, whole.expected) << whole.pages;
                    for (size_t i = 0; i < whole.expected.size(); ++i)
                        EXPECT_GT(whole.expected[i], 0) << "page " << i << " of " << whole.pages;
                    colouredPages = whole.pages;
                } else {
                    EXPECT_EQ(whole.pages, colouredPages);
                    for (int rows : whole.boxRows) EXPECT_EQ(rows, 0);
                }
            }
        }
    }
}

}  // namespace
