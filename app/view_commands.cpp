/*
 * Carries out each reading command on an LVDocView, using page calls in pages mode and pixel
 * scrolling otherwise.
 */
#include "view_commands.h"

#include "view/lvdocview.h"

namespace {

// One screen forward (+1) or back (-1): the visible pages in pages mode,
// the window height in scroll mode.
void moveByScreens(LVDocView& view, int delta) {
    view.checkRender();
    // Example: in pages mode with 2 pages visible and page 10 shown, back shows page 8. In scroll
    // mode one step is one window height.
    if (view.getViewMode() == DVM_PAGES)
        view.showPage(view.getCurrentPage() + delta * view.getVisiblePageCount());
    else
        view.setScrollPosition(view.getScrollPos() + delta * view.getHeight());
}

}  // namespace

void runViewCommand(LVDocView& view, ViewCommand command) {
    switch (command) {
        case ViewCommand::GoStart:
            view.setScrollPosition(0);
            break;
        case ViewCommand::PageBack:
            moveByScreens(view, -1);
            break;
        case ViewCommand::PageForward:
            moveByScreens(view, +1);
            break;
        case ViewCommand::GoEnd:
            // The last page index is the count minus 1; scroll mode asks for the full height.
            if (view.getViewMode() == DVM_PAGES)
                view.showPage(view.getPageCount() - 1);
            else
                view.setScrollPosition(view.getFullHeight());
            break;
        case ViewCommand::ZoomIn:
            view.stepFontSize(+1);
            break;
        case ViewCommand::ZoomOut:
            view.stepFontSize(-1);
            break;
    }
}
