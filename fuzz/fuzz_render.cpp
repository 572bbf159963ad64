// The whole pipeline on hostile bytes: a book loaded from memory, laid out
// for a small window in scroll and in pages mode, and its first and last
// screens drawn (cover page, page header, footnotes, images, tables, shaped
// text of any script, line breaking by the Unicode rules and ruby on the
// way).
#include <cstddef>
#include <cstdint>

#include "graphics/font_manager.h"
#include "streams/memstream.h"
#include "view/lvdocview.h"

namespace {

bool fontsReady() {
    static bool ready = [] {
        if (!createFontManager(LVString8())) return false;
        if (registerFontFolder("/usr/share/fonts/truetype/dejavu", false) <= 0) return false;
        fontManager()->setFallbackFace(defaultFontFace());
        // The system's font configuration keeps allocations of its own for
        // the life of the process; the DejaVu faces are all the runs need.
        static_cast<LVFreeTypeFontManager*>(fontManager())->setSystemFallback(false);
        return true;
    }();
    return ready;
}

void drawEnds(LVDocView& view) {
    view.getScreenImage(0);
    if (view.getViewMode() == DVM_PAGES)
        view.showPage(view.getPageCount() - 1);
    else
        view.setScrollPosition(view.getFullHeight());
    view.getScreenImage(0);
    view.getScreenImage(-1);
    view.getScrollInfo();
    view.getChapterMarks();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20) || !fontsReady()) return 0;
    MemoryStreamHandle stream =
        createMemoryStream(data, static_cast<lvsize_t>(size), true, OpenModeRead);
    if (!stream) return 0;
    // Kerning on shapes every word through HarfBuzz; off, only the scripts
    // that need it.
    fontManager()->setKerningOn((size & 1) != 0);
    LVDocViewHandle view(new LVDocView(32));
    view->Resize(240, 320);
    view->setFontSize(18);
    view->getDocProps()->setString("doc.file.name", "fuzz.azw");
    if (!view->LoadDocument(StreamHandle(stream))) return 0;
    view->getDocProps()->setString("doc.file.name", "fuzz.azw");
    drawEnds(*view);
    view->setViewMode(DVM_PAGES);
    view->setBatteryLevel(50);
    view->showPage(0);
    drawEnds(*view);
    return 0;
}
