// The page and zoom commands of the reading window (the View menu and its
// toolbar buttons), numbered as the engine's command codes.
//
// LVDocView has no command dispatcher yet, so runViewCommand builds each
// command from the controller's direct calls. Once it has one, the body
// becomes view.doCommand(int(command), parameter) with the parameters noted
// below, and the keys of the reading view can share it.
#pragma once

class LVDocView;

enum class ViewCommand : int {
    GoStart = 100,      // parameter 0
    PageBack = 102,     // parameter 1: one screen
    PageForward = 103,  // parameter 1
    GoEnd = 110,        // parameter 0
    ZoomIn = 113,       // one step up the font size list
    ZoomOut = 114,      // one step down
};

// Runs command on a controller that holds a book.
void runViewCommand(LVDocView& view, ViewCommand command);
