// Pictures on the pages of the view: turning pages back and forth, redrawing
// and the cover page decode each picture once per drawn size.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <tuple>

#include "graphics/drawbuf.h"
#include "graphics/font_manager.h"
#include "graphics/picture_cache.h"
#include "tests/support/base64.h"
#include "tests/support/tempdir.h"
#include "view/lvdocview.h"

namespace {

// A PNG of one colour, through the engine's own writer.
std::string solidPng(const testsupport::TempDir& dir, int w, int h, uint32_t color) {
    LVColorDrawBuf buf(w, h);
    buf.fillRect(0, 0, w, h, color);
    std::string path = dir.path() + "/solid.png";
    EXPECT_TRUE(writeDrawBufPng(buf, path.c_str()));
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST(ViewPictures, PageTurnsAndRedrawsDecodeEachPictureOnce) {
    if (!fontManager() || fontManager()->registeredFontCount() == 0) {
        ASSERT_TRUE(createFontManager(LVString8()));
        ASSERT_GT(registerFontFolder(VELLUMO_FONT_DIR, false), 0);
        fontManager()->setFallbackFace(defaultFontFace());
    }
    testsupport::TempDir dir("vellumo-pictures");
    // A cover and two pictures, each shown in four of eight sections.
    std::string book =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook "
        "xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info><book-title>Pictures"
        "</book-title><coverpage><image l:href=\"#cover\"/></coverpage></title-info>"
        "</description><body>";
    for (int s = 0; s < 8; ++s) {
        book += "<section><title><p>Part " + std::to_string(s) + "</p></title>";
        book += std::string("<image l:href=\"#") + (s % 2 ? "blue" : "green") + "\"/>";
        for (int p = 0; p < 12; ++p)
            book += "<p>Words that fill a few lines of the page around the picture.</p>";
        book += "</section>";
    }
    book += "</body>";
    for (auto [id, color, w, h] :
         {std::tuple{"cover", 0xFF0000u, 300, 450}, std::tuple{"green", 0x00C000u, 200, 120},
          std::tuple{"blue", 0x0000E0u, 120, 200}})
        book += std::string("<binary id=\"") + id + "\" content-type=\"image/png\">" +
                testsupport::base64(solidPng(dir, w, h, color)) + "</binary>";
    book += "</FictionBook>\n";

    LVDocViewHandle view(new LVDocView());
    view->Resize(600, 800);
    view->setViewMode(DVM_PAGES);
    ASSERT_TRUE(view->LoadDocument(localToWide(dir.file("book.fb2", book).c_str())));
    int pages = view->getPageCount();
    ASSERT_GT(pages, 8);
    // Every page forwards, then backwards, each drawn afresh.
    int green = 0, blue = 0;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < pages; ++i) {
            view->showPage(round == 0 ? i : pages - 1 - i);
            view->clearScreenCache();
            LVDrawBufRef screen = view->getScreenImage();
            ASSERT_TRUE(screen);
            for (int y = 0; y < 800; y += 4)
                for (int x = 0; x < 600; x += 4) {
                    green += (screen->pixelAt(x, y) & 0xFFFFFF) == 0x00C000u;
                    blue += (screen->pixelAt(x, y) & 0xFFFFFF) == 0x0000E0u;
                }
        }
    EXPECT_GT(green, 0);
    EXPECT_GT(blue, 0);
    // Three pictures, one drawn size each: three decodes in all.
    LVPictureCache& cache = documentPictureCache(*view->getDocument());
    EXPECT_EQ(cache.misses(), 3);
    EXPECT_EQ(cache.count(), 3);
    // Each of the eight pictures and the cover, drawn twice, all but the
    // first draw of each found kept.
    EXPECT_GE(cache.hits(), 2 * 9 - 3);
}

}  // namespace
