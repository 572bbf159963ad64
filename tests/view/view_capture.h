// What two opens of a book are compared by: a screen as one number (the
// FNV-1 hash of the pixels the view draws now), the screens of the first,
// middle and last page, and the layout numbers at the middle page.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "dom/cachefile.h"
#include "graphics/font_manager.h"
#include "view/lvdocview.h"

// The faces beside vellumo-cli, registered once for the test process; false
// when there are none.
inline bool registerViewFonts() {
    if (fontManager() && fontManager()->registeredFontCount() > 0) return true;
    if (!createFontManager(LVString8()) || registerFontFolder(VELLUMO_FONT_DIR, false) <= 0)
        return false;
    fontManager()->setFallbackFace(defaultFontFace());
    // The system's font configuration keeps allocations for the life of the
    // process; the registered faces are all the runs need.
    static_cast<LVFreeTypeFontManager*>(fontManager())->setSystemFallback(false);
    return true;
}

// A view whose screens can be compared between runs (no clock in the page
// header), sized and in the mode given, laying out in steps or not.
inline LVDocViewHandle makeCaptureView(int width, int height, int mode, bool steps) {
    LVDocViewHandle view(new LVDocView(32));
    view->setHeaderFlags(view->getHeaderFlags() & ~PGHDR_CLOCK);
    view->Resize(width, height);
    view->setViewMode(mode);
    view->setProgressiveLayout(steps);
    return view;
}

// The screen from row fromY down (below the page header, whose page count
// may still be an estimate).
inline uint64_t screenHashBelow(LVDocView& view, int fromY) {
    LVDrawBufRef buf = view.getScreenImage(0);
    if (!buf) return 0;
    uint64_t h = 0xcbf29ce484222325ULL;
    for (int y = std::max(fromY, 0); y < buf->height(); ++y)
        for (int x = 0; x < buf->width(); ++x) {
            uint32_t p = buf->pixelAt(x, y);
            uint8_t b[4] = {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)};
            h = fnv1Hash64(b, 4, h);
        }
    return h;
}

inline uint64_t screenHash(LVDocView& view) { return screenHashBelow(view, 0); }

// The screens of the first, middle and last page.
inline std::vector<uint64_t> endAndMiddleScreens(LVDocView& view) {
    std::vector<uint64_t> screens;
    int pages = view.getPageCount();
    for (int page : {0, pages / 2, pages - 1}) {
        view.showPage(page);
        screens.push_back(screenHash(view));
    }
    return screens;
}

// At the middle page: full height, page count, the scroll-bar numbers,
// position text, progress, top position and chapter marks, in one line.
inline std::string layoutSummary(LVDocView& view) {
    int pages = view.getPageCount();
    view.showPage(pages / 2);
    LVScrollInfo si = view.getScrollInfo();
    auto str = [](const LVString16& s) { return std::string(encodeUtf8(s).c_str()); };
    std::string info = std::to_string(view.getFullHeight()) + " " + std::to_string(pages) + " " +
                       std::to_string(si.pos) + "/" + std::to_string(si.maxpos) + "/" +
                       std::to_string(si.pagesize) + " " + str(view.getPositionText()) + " " +
                       std::to_string(view.getProgress()) + " " +
                       str(view.getTopPointer().toString()) + " [";
    for (int m : view.getChapterMarks()) info += std::to_string(m) + ",";
    return info + "]";
}
