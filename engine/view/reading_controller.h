// ReadingController: what the reading window does with the reader's input,
// without a toolkit. The window turns its keys, wheel turns, scroll-bar
// actions, mouse presses and timer ticks into calls here; the controller
// turns them into the view's commands (doCommand) and keeps the window's
// own state: the mouse selection, the wheel remainder, the pointer seen at
// the last tick and the last search text.
//
// The controller never keeps the LVDocView: every call takes the view of the
// open book, so a new book is picked up without notice. Whatever it keeps
// that points into a document (the anchor, the selection range) is dropped
// when the view or its document generation differs from the one it was taken
// under, so a document replaced by a link, a history step or a new open is
// never read through a stale position.
//
// Every call does nothing without a book (LVDocView::hasDocument).
#pragma once

#include <cstdint>
#include <vector>

#include "dom/position.h"
#include "dom/range.h"
#include "foundation/lvstring.h"

class LVDocView;

// The keys of the reading window. The shell maps its own key codes here;
// everything else is ReadingKey::Other.
enum class ReadingKey {
    Backspace,
    Tab,
    Backtab,  // Tab with Shift
    Enter,    // Return and the keypad's Enter alike
    PageUp,
    PageDown,
    Home,
    End,
    Up,
    Down,
    KeypadPlus,
    KeypadMinus,
    Other,  // the main keyboard's + and - among them: they do not zoom
};

// Scroll-bar requests.
enum class ScrollAction {
    LineUp,
    LineDown,
    PageUp,
    PageDown,
    ThumbPosition,  // the thumb was let go at a value
    ThumbTrack,     // the thumb is being dragged through a value
    Top,
    Bottom,
    EndScroll,  // the end of a scroll-bar gesture
    Other,
};

// The reading window's menu commands, numbered as the menu ids.
enum ReadingMenuCommand : int {
    RMC_INFORMATION = 32773,
    RMC_FIND = 32774,
    RMC_ZOOM_IN = 32775,
    RMC_ZOOM_OUT = 32776,
    RMC_PAGE_BACK = 32778,
    RMC_PAGE_FORWARD = 32780,
    RMC_GO_START = 32781,
    RMC_GO_END = 32783,
    RMC_COPY = 32788,
    RMC_SELECT_ALL = 32793,
};

class ReadingController {
public:
    // Wheel units per notch, lines per notch, the thumb snap and the tick.
    static constexpr int kWheelStep = 120;
    static constexpr int kWheelLines = 3;
    static constexpr double kThumbSnap = 0.995;
    static constexpr int kTickMs = 100;

    // A key press; true when the key was handled (the window then
    // refreshes), false for default processing.
    bool key(LVDocView& view, ReadingKey key);

    // A wheel turn, in the toolkit's units (120 a notch; negative toward the
    // user, which scrolls forward). Turns add up in a running remainder:
    // every whole notch reached scrolls three lines, however many notches
    // one event carries, and the remainder keeps the fraction (a reversal
    // drops it). True when the view scrolled.
    bool wheel(LVDocView& view, int delta);

    // A scroll-bar request; value is the thumb's position for ThumbPosition
    // and ThumbTrack. A thumb at 99.5 % of the maximum or beyond goes to the
    // maximum. True when a command ran (the window then refreshes).
    bool scrollBar(LVDocView& view, ScrollAction action, int value = 0);

    // The left mouse button went down at window point (x, y) (physical
    // pixels): the anchor is taken, the selection emptied and the pointer
    // held until release.
    void press(LVDocView& view, int x, int y);
    // The pointer moved while held: the selection runs from the anchor to
    // the point. Nothing while the button is up.
    void move(LVDocView& view, int x, int y);
    // The button came up.
    void release(int x, int y);
    // True between press and release.
    bool pointerHeld() const { return held_; }

    // One automatic-scroll tick (every kTickMs while the pointer is held),
    // using the last pointer position seen by press and move. A pointer that
    // has stayed at the same height for a whole tick below the window
    // scrolls one line forward, above it one line back; while selecting the
    // highlighted selection then follows the pointer. True when the window
    // has to refresh.
    bool tick(LVDocView& view);

    // Selects the whole book, whatever the scroll position.
    void selectAll(LVDocView& view);
    // The text Copy puts on the clipboard: the mouse selection (or Select
    // All, or the last search hit) with "\n" between blocks; empty when
    // nothing is selected.
    LVString16 copyText(LVDocView& view);
    // The window's own selection range (what Copy copies).
    const ldomXRange& selection() const { return range_; }
    bool selecting() const { return selecting_; }

    // The Find window's search (LVDocView::searchStep). origin 1 searches
    // beyond the screen shown, 0 from the screen shown, -1 the wrap-around
    // part up to the screen; reverse searches toward the book's start. A
    // pattern that differs from the last one turns origin 1 into 0 (a new
    // word starts at the screen). The hits (all within one window height of
    // the first, at most 200) are highlighted, the topmost is scrolled to
    // the top of the window and becomes what Copy copies. True when
    // something was found.
    bool findInView(LVDocView& view, const LVString16& pattern, int origin, bool reverse,
                    bool caseSensitive);
    const LVString16& lastSearch() const { return lastSearch_; }

    // A menu command (ReadingMenuCommand): the moves, the zoom and Select
    // All. Information, Find and Copy belong to the window (dialogs and the
    // clipboard). True when the window has to refresh.
    bool menuCommand(LVDocView& view, int id);

    // "Pages N/M": the current page from 1 and the page count (the cover,
    // when there is one, is page 1); empty without a book.
    static LVString16 statusText(LVDocView& view);

    // Forgets the selection, the anchor, the held pointer and the last
    // search text.
    void resetSelectionState();

private:
    // Resets the state when the view or its document is not the one the
    // state was taken under; false without a book.
    bool sync(LVDocView& view);
    ldomXRange orderedRange(LVDocView& view, int x, int y) const;

    const LVDocView* view_ = nullptr;
    uint64_t generation_ = 0;
    LVString16 lastSearch_;
    ldomPosition anchor_;
    ldomXRange range_;
    bool held_ = false;
    bool selecting_ = false;
    int pointerX_ = 0;
    int pointerY_ = 0;
    int lastTickY_ = -1;
    int wheelRemainder_ = 0;
};
