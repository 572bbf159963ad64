// The page and zoom commands of the reading window (the View menu and its
// toolbar buttons), numbered as the menu ids. The reading view runs each
// through the reading controller (ReadingController::menuCommand).
#pragma once

#include "view/reading_controller.h"

enum class ViewCommand : int {
    GoStart = RMC_GO_START,
    PageBack = RMC_PAGE_BACK,
    PageForward = RMC_PAGE_FORWARD,
    GoEnd = RMC_GO_END,
    ZoomIn = RMC_ZOOM_IN,
    ZoomOut = RMC_ZOOM_OUT,
};
