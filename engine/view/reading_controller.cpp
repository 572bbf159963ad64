#include "view/reading_controller.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "dom/ldomdocument.h"
#include "layout/position_map.h"
#include "view/lvdocview.h"

namespace {

// The window's width and height as the engine sees them (swapped under a
// quarter turn).
int windowWidth(const LVDocView& view) {
    return view.getRotation() & 1 ? view.getHeight() : view.getWidth();
}
int windowHeight(const LVDocView& view) {
    return view.getRotation() & 1 ? view.getWidth() : view.getHeight();
}

}  // namespace

bool ReadingController::sync(LVDocView& view) {
    if (!view.hasDocument()) return false;
    if (&view != view_ || view.getDocumentGeneration() != generation_) {
        resetSelectionState();
        view_ = &view;
        generation_ = view.getDocumentGeneration();
    }
    return true;
}

void ReadingController::resetSelectionState() {
    range_ = ldomXRange();
    lastSearch_ = LVString16();
    anchor_ = ldomPosition();
    lastTickY_ = -1;
    selecting_ = false;
    held_ = false;
    wheelRemainder_ = 0;
}

bool ReadingController::key(LVDocView& view, ReadingKey key) {
    if (!sync(view)) return false;
    struct Row {
        ReadingKey key;
        int cmd;
        int param;
    };
    static const Row kKeys[] = {
        {ReadingKey::Backspace, DCMD_HISTORY_BACK, 0},
        {ReadingKey::Tab, DCMD_LINK_NEXT, 0},
        {ReadingKey::Backtab, DCMD_LINK_PREV, 0},
        {ReadingKey::Enter, DCMD_LINK_FOLLOW, 0},
        {ReadingKey::PageUp, DCMD_PAGE_BACK, 1},
        {ReadingKey::PageDown, DCMD_PAGE_FORWARD, 1},
        {ReadingKey::End, DCMD_GO_END, 0},
        {ReadingKey::Home, DCMD_GO_START, 0},
        {ReadingKey::Up, DCMD_LINE_BACK, 1},
        {ReadingKey::Down, DCMD_LINE_FORWARD, 1},
        {ReadingKey::KeypadPlus, DCMD_FONT_LARGER, 0},
        {ReadingKey::KeypadMinus, DCMD_FONT_SMALLER, 0},
    };
    for (const Row& row : kKeys) {
        if (row.key != key) continue;
        view.doCommand(row.cmd, row.param);
        // A history step or a followed link may have replaced the document.
        sync(view);
        return true;
    }
    return false;
}

bool ReadingController::wheel(LVDocView& view, int delta) {
    if (!sync(view) || delta == 0) return false;
    // The event's delta is a signed 16-bit number.
    delta = std::clamp(delta, -32768, 32767);
    if (wheelRemainder_ != 0 && (delta < 0) != (wheelRemainder_ < 0)) wheelRemainder_ = 0;
    wheelRemainder_ += delta;
    int notches = wheelRemainder_ / kWheelStep;
    if (notches == 0) return false;
    wheelRemainder_ -= notches * kWheelStep;
    view.doCommand(notches < 0 ? DCMD_LINE_FORWARD : DCMD_LINE_BACK, kWheelLines);
    return true;
}

bool ReadingController::scrollBar(LVDocView& view, ScrollAction action, int value) {
    if (!sync(view)) return false;
    switch (action) {
        case ScrollAction::LineUp:
            view.doCommand(DCMD_LINE_BACK, 1);
            break;
        case ScrollAction::LineDown:
            view.doCommand(DCMD_LINE_FORWARD, 1);
            break;
        case ScrollAction::PageUp:
            view.doCommand(DCMD_PAGE_BACK, 1);
            break;
        case ScrollAction::PageDown:
            view.doCommand(DCMD_PAGE_FORWARD, 1);
            break;
        case ScrollAction::ThumbPosition:
        case ScrollAction::ThumbTrack: {
            // The value is read unsigned: anything negative lies past the end.
            int maxpos = view.getScrollInfo().maxpos;
            unsigned v = static_cast<unsigned>(value);
            if (static_cast<double>(v) >= kThumbSnap * maxpos) v = static_cast<unsigned>(maxpos);
            view.doCommand(DCMD_GO_POSITION, view.scrollValueToPosition(static_cast<int>(v)));
            break;
        }
        case ScrollAction::Top:
            view.doCommand(DCMD_GO_START, 0);
            break;
        case ScrollAction::Bottom:
            view.doCommand(DCMD_GO_END, 0);
            break;
        case ScrollAction::EndScroll:
            view.doCommand(DCMD_GO_POSITION, view.getScrollPosition());
            break;
        case ScrollAction::Other:
            return false;
    }
    return true;
}

ldomXRange ReadingController::orderedRange(LVDocView& view, int x, int y) const {
    ldomPosition end = view.getNodeByPoint(x, y);
    ldomXRange range(anchor_, end, 1);
    if (!anchor_.isNull() && !end.isNull() && anchor_.compare(end) > 0)
        range = ldomXRange(end, anchor_, 1);
    return range;
}

void ReadingController::press(LVDocView& view, int x, int y) {
    if (!sync(view)) return;
    anchor_ = view.getNodeByPoint(x, y);
    view.clearSelection();
    range_ = ldomXRange();
    held_ = true;
    selecting_ = false;
    pointerX_ = x;
    pointerY_ = y;
}

void ReadingController::move(LVDocView& view, int x, int y) {
    if (!held_ || !sync(view) || !held_) return;
    pointerX_ = x;
    pointerY_ = y;
    selecting_ = true;
    // A point over no text (the gap between two pages, below a short last
    // page) keeps the selection as it was instead of dropping it.
    ldomXRange range = orderedRange(view, x, y);
    if (range.isNull()) return;
    range_ = range;
    view.setSelectionRange(range_);
}

void ReadingController::release(int x, int y) {
    if (held_) {
        pointerX_ = x;
        pointerY_ = y;
    }
    held_ = false;
    selecting_ = false;
}

bool ReadingController::tick(LVDocView& view) {
    if (!held_ || !sync(view) || !held_) return false;
    int y = pointerY_;
    if (y != lastTickY_) {
        lastTickY_ = y;
        return false;
    }
    bool refresh = false;
    if (y >= windowHeight(view)) {
        view.doCommand(DCMD_LINE_FORWARD, 1);
        refresh = true;
    } else if (y < 0) {
        view.doCommand(DCMD_LINE_BACK, 1);
        refresh = true;
    }
    if (selecting_) {
        // Only the highlight follows; what Copy copies changes on moves.
        ldomXRange range = orderedRange(view, pointerX_, y);
        if (!range.isNull()) view.setSelectionRange(range);
        refresh = true;
    }
    return refresh;
}

void ReadingController::selectAll(LVDocView& view) {
    if (!sync(view)) return;
    range_ = ldomXRange();
    view.checkRender();
    // The document's first point and a point past its end, in document
    // coordinates: past-the-end points map to the last position, so this
    // holds at any scroll position and in pages mode too.
    ldomDocument* doc = view.getDocument();
    ldomPosition start = createXPointer(doc, 0, 0);
    ldomPosition end = createXPointer(doc, windowWidth(view), view.getFullHeight());
    if (start.isNull() || end.isNull()) return;
    range_ = start.compare(end) <= 0 ? ldomXRange(start, end, 1) : ldomXRange(end, start, 1);
    view.setSelectionRange(range_);
}

LVString16 ReadingController::copyText(LVDocView& view) {
    if (!sync(view) || range_.isEmpty()) return LVString16();
    return range_.getRangeText(u'\n', INT32_MAX);
}

bool ReadingController::findInView(LVDocView& view, const LVString16& pattern, int origin,
                                   bool reverse, bool caseSensitive) {
    if (!sync(view) || pattern.empty()) return false;
    if (pattern != lastSearch_ && origin == 1) origin = 0;
    lastSearch_ = pattern;
    // Backward beyond a screen at the book's very top: nothing lies above.
    if (reverse && origin == 1 && view.getShownDocRect().top <= 0) return false;
    // The view's search step takes the screen's bounds for the origin and
    // direction, highlights the hits within one window height (at most 200)
    // and scrolls the first of them to the top.
    if (view.searchStep(pattern, !caseSensitive, reverse, origin) <= 0) return false;
    // Copy takes what the search shows: the first hit.
    const ldomXRangeList& hits = view.getDocument()->getSelections();
    range_ = hits.empty() ? ldomXRange() : hits[0];
    return true;
}

bool ReadingController::menuCommand(LVDocView& view, int id) {
    if (!sync(view)) return false;
    switch (id) {
        case RMC_ZOOM_IN:
            view.doCommand(DCMD_FONT_LARGER, 0);
            return true;
        case RMC_ZOOM_OUT:
            view.doCommand(DCMD_FONT_SMALLER, 0);
            return true;
        case RMC_PAGE_BACK:
            view.doCommand(DCMD_PAGE_BACK, 1);
            return true;
        case RMC_PAGE_FORWARD:
            view.doCommand(DCMD_PAGE_FORWARD, 1);
            return true;
        case RMC_GO_START:
            view.doCommand(DCMD_GO_START, 0);
            return true;
        case RMC_GO_END:
            view.doCommand(DCMD_GO_END, 0);
            return true;
        case RMC_SELECT_ALL:
            selectAll(view);
            return true;
        default:
            return false;
    }
}

LVString16 ReadingController::statusText(LVDocView& view) {
    if (!view.hasDocument()) return LVString16();
    char text[48];
    // While the layout goes on the count is an estimate.
    if (!view.isLayoutComplete())
        snprintf(text, sizeof text, "Pages %d/\u2248%d", view.getCurrentPage() + 1,
                 view.getPageCountEstimate());
    else
        snprintf(text, sizeof text, "Pages %d/%d", view.getCurrentPage() + 1, view.getPageCount());
    return LVString16(text);
}
