// A book's embedded fonts (EPUB font files, KF8 FONT records) join the font
// manager for that book only, and leave it when the book is closed.
#include <gtest/gtest.h>

#include <string>

#include "dom/ldomdocument.h"
#include "graphics/font_manager.h"
#include "tests/support/corpus.h"
#include "view/lvdocview.h"

namespace {

TEST(BookFonts, EmbeddedFontsRegisterForTheirBookAndLeaveWithIt) {
    VELLUMO_NEED_CORPUS();
    ASSERT_TRUE(createFontManager(LVString8()));
    LVFontManager* fonts = fontManager();
    ASSERT_NE(fonts, nullptr);
    for (const char* book :
         {"accessible-epub-3/accessible-epub-3.epub", "accessible-epub-3/accessible-epub-3.azw3"}) {
        const std::string path = (testsupport::corpusDir() / book).string();
        LVDocViewHandle view(new LVDocView());
        ASSERT_TRUE(view->LoadDocument(localToWide(path.c_str()))) << book;
        const int id = view->getDocument()->getDocIndex();
        const uint32_t without = fonts->fontListHash(-1);
        EXPECT_NE(fonts->fontListHash(id), without) << book << ": no font was registered";
        LVFontRef mono = fonts->findFont(20, 400, 0, 0, LVString8("Ubuntu Mono"), id);
        ASSERT_TRUE(mono) << book;
        view.reset();
        EXPECT_EQ(fonts->fontListHash(id), without) << book << ": the fonts stayed";
    }
    destroyFontManager();
}

}  // namespace
