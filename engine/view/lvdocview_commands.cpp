// The command table of LVDocView::doCommand: what each command code does
// with its parameter and what it returns. One row per command; a code
// without a row does nothing and returns 1.
#include <cstdint>

#include "foundation/log.h"
#include "view/lvdocview.h"

namespace {

using CommandFn = int (*)(LVDocView& view, int param);

struct CommandRow {
    int code;
    CommandFn run;
};

// The repeat count of the commands that take one: the parameter when it is
// above 0, else 1.
int count(int param) { return param > 0 ? param : 1; }

// One line of text, for the line moves of scroll mode.
int lineHeight(const LVDocView& view) { return view.getFontSize() * 3 / 2; }

int clampToInt(int64_t v) {
    return static_cast<int>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

int lineMove(LVDocView& view, int param, int direction) {
    if (view.getViewMode() == DVM_PAGES)
        return view.showPage(view.getCurrentPage() + direction * view.getVisiblePageCount(), true)
                   ? 1
                   : 0;
    int64_t y = static_cast<int64_t>(view.getScrollPosition()) +
                static_cast<int64_t>(direction) * param * lineHeight(view);
    view.setScrollPosition(clampToInt(y), true);
    return 1;
}

int goStart(LVDocView& view, int) {
    // Scroll mode acts whenever the window is not at the very top, also
    // inside the first page.
    bool atStart = view.getViewMode() == DVM_PAGES ? view.getCurrentPage() <= 0
                                                   : view.getScrollPosition() <= 0;
    if (!atStart) {
        view.savePosToNavigationHistory();
        view.setScrollPosition(0, true);
    }
    return 1;
}

int goEnd(LVDocView& view, int) {
    // Pages mode: unless the last pages are shown. Scroll mode: unless the
    // window already ends with the document.
    bool atEnd = view.getViewMode() == DVM_PAGES
                     ? view.getCurrentPage() >= view.getPageCount() - view.getVisiblePageCount()
                     : view.getScrollPosition() >= view.getFullHeight() - view.getHeight();
    if (!atEnd) {
        view.savePosToNavigationHistory();
        view.setScrollPosition(view.getFullHeight(), true);
    }
    return 1;
}

int goPosition(LVDocView& view, int param) {
    if (view.getViewMode() == DVM_PAGES)
        view.showPage(view.getNearestPage(param), true);
    else
        view.setScrollPosition(param, true);
    return 1;
}

int goPage(LVDocView& view, int param, bool saveHistory) {
    if (param != view.getCurrentPage()) {
        if (saveHistory) view.savePosToNavigationHistory();
        view.showPage(param, true);
    }
    return 1;
}

int scrollBy(LVDocView& view, int param) {
    if (view.getViewMode() == DVM_PAGES) {
        LOG_TRACE("DCMD_SCROLL_BY ignored: not in SCROLL mode");
        return 1;
    }
    LOG_TRACE("DCMD_SCROLL_BY %d", param);
    int before = view.getScrollPosition();
    view.setScrollPosition(clampToInt(static_cast<int64_t>(before) + param), true);
    return view.getScrollPosition() != before ? 1 : 0;
}

int bookmarkGo(LVDocView& view, int param) {
    if (!view.goShortcutBookmark(param)) view.saveShortcutBookmark(param);
    return 1;
}

const CommandRow kCommands[] = {
    {DCMD_GO_START, goStart},
    {DCMD_LINE_BACK, [](LVDocView& v, int p) { return lineMove(v, p, -1); }},
    {DCMD_PAGE_BACK, [](LVDocView& v, int p) { return v.moveByScreens(-count(p)) ? 1 : 0; }},
    {DCMD_PAGE_FORWARD, [](LVDocView& v, int p) { return v.moveByScreens(count(p)) ? 1 : 0; }},
    {DCMD_LINE_FORWARD, [](LVDocView& v, int p) { return lineMove(v, p, 1); }},
    {DCMD_HISTORY_FORWARD, [](LVDocView& v, int) { return v.historyForward() ? 1 : 0; }},
    {DCMD_HISTORY_BACK, [](LVDocView& v, int) { return v.historyBack() ? 1 : 0; }},
    {DCMD_LINK_NEXT,
     [](LVDocView& v, int) {
         v.selectNextPageLink(true);
         return 1;
     }},
    {DCMD_LINK_PREV,
     [](LVDocView& v, int) {
         v.selectPrevPageLink(true);
         return 1;
     }},
    {DCMD_LINK_FOLLOW,
     [](LVDocView& v, int) {
         v.followSelectedLink();
         return 1;
     }},
    {DCMD_GO_END, goEnd},
    {DCMD_GO_POSITION, goPosition},
    {DCMD_GO_PAGE_SAVED, [](LVDocView& v, int p) { return goPage(v, p, true); }},
    {DCMD_FONT_LARGER,
     [](LVDocView& v, int) {
         v.stepFontSize(+1);
         return 1;
     }},
    {DCMD_FONT_SMALLER,
     [](LVDocView& v, int) {
         v.stepFontSize(-1);
         return 1;
     }},
    {DCMD_BOOKMARK_SAVE,
     [](LVDocView& v, int p) {
         v.saveShortcutBookmark(p);
         return 1;
     }},
    {DCMD_BOOKMARK_GO, bookmarkGo},
    {DCMD_MOVE_CHAPTER, [](LVDocView& v, int p) { return v.moveByChapter(p) ? 1 : 0; }},
    {DCMD_GO_SCROLL_VALUE, [](LVDocView& v, int p) { return v.showScrollValue(p) ? 1 : 0; }},
    {DCMD_TOGGLE_VIEW_MODE,
     [](LVDocView& v, int) {
         v.toggleViewMode();
         return 1;
     }},
    {DCMD_LINK_FIRST,
     [](LVDocView& v, int) {
         v.selectFirstPageLink();
         return 1;
     }},
    {DCMD_ROTATE_BY,
     [](LVDocView& v, int p) {
         v.setRotation((v.getRotation() + (p ? p : 1)) & 3);
         return 1;
     }},
    {DCMD_ROTATE_SET,
     [](LVDocView& v, int p) {
         v.setRotation(p & 3);
         return 1;
     }},
    {DCMD_SCROLL_BY, scrollBy},
    {DCMD_REQUEST_RENDER,
     [](LVDocView& v, int) {
         v.invalidateLayout();
         return 1;
     }},
    {DCMD_GO_PAGE, [](LVDocView& v, int p) { return goPage(v, p, false); }},
};

}  // namespace

int LVDocView::doCommand(int cmd, int param) {
    LOG_TRACE("doCommand(%d, %d)", cmd, param);
    // The selection commands (lvdocview_select.cpp).
    if (cmd >= DCMD_SENTENCE_FIRST && cmd <= DCMD_SELECTION_END_BY_WORDS)
        return moveSelection(cmd, param);
    // The option commands (text format, bold, styles, fonts) live with the
    // settings.
    if (int result = 1; runOptionCommand(cmd, param, result)) return result;
    for (const CommandRow& row : kCommands)
        if (row.code == cmd) return row.run(*this, param);
    return 1;
}
