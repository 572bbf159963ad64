#include "view/reading_controller.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "dom/ldomdocument.h"
#include "layout/position_map.h"
#include "view/lvdocview.h"

namespace {

// ---- the selection and search calls into the view ----------------------------
// The view's selection list is set through these few helpers, so that the
// controller follows the view's own selection calls in one place.

void selectWords(LVDocView& view, const std::vector<ldomWordSpan>& words) {
    ldomXRangeList& list = view.getDocument()->getSelections();
    list.clear();
    for (const ldomWordSpan& w : words) list.add(w.toRange(1));
    view.selectionChanged();
}

// The y of a word's start in the document; -1 when it has no rectangle.
int wordY(const ldomWordSpan& word) { return getPositionPoint(word.getStartPosition()).y; }

// The window's width and height as the engine sees them (swapped under a
// quarter turn).
int windowWidth(const LVDocView& view) {
    return view.getRotation() & 1 ? view.getHeight() : view.getWidth();
}
int windowHeight(const LVDocView& view) {
    return view.getRotation() & 1 ? view.getWidth() : view.getHeight();
}

// The part of the document the window shows: the current page in pages mode
// (when its index is valid), else the window at the scroll position.
void shownDocSpan(LVDocView& view, int& top, int& bottom) {
    view.checkRender();
    const LVPageList& pages = view.getPageList();
    int index = view.getPageIndex();
    if (view.getViewMode() == DVM_PAGES && index >= 0 && index < pages.length()) {
        top = pages[index].start;
        bottom = pages[index].start + pages[index].height;
        return;
    }
    top = view.getScrollPos();
    bottom = top + windowHeight(view);
}

// No bound on that side of a search.
constexpr int kUnbounded = INT_MIN;

// Searches the document between y bounds: from the start of the line at
// minY to the end of the line at maxY. A bound above the document's start
// (the part above a screen at the very top) holds nothing.
bool findBetween(LVDocView& view, const LVString16& pattern, bool caseInsensitive, bool reverse,
                 int minY, int maxY, std::vector<ldomWordSpan>& words, int maxCount,
                 int maxHeight) {
    ldomDocument* doc = view.getDocument();
    int full = view.getFullHeight();
    if (minY == kUnbounded || minY < 0) minY = 0;
    if (maxY == kUnbounded || maxY > full) maxY = full;
    if (maxY < 0 || minY > full) return false;
    ldomPosition start = createXPointer(doc, 0, minY);
    ldomPosition end = createXPointer(doc, 10000, maxY);
    ldomXRange range(start, end);
    if (range.isEmpty()) return false;
    return findTextInRange(range, pattern, caseInsensitive, reverse, words, maxCount, maxHeight,
                           wordY);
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
    int top = 0, bottom = 0;
    shownDocSpan(view, top, bottom);
    int minY = kUnbounded, maxY = kUnbounded;
    if (!reverse) {
        if (origin == 0)
            minY = top;
        else if (origin == 1)
            minY = bottom;
        else
            maxY = top;
    } else {
        if (origin == 0)
            maxY = bottom;
        else if (origin == 1)
            maxY = top - 1;
        else
            minY = bottom;
    }
    std::vector<ldomWordSpan> words;
    if (!findBetween(view, pattern, !caseSensitive, reverse, minY, maxY, words, kMaxSearchHits,
                     bottom - top) ||
        words.empty())
        return false;
    view.clearSelection();
    selectWords(view, words);
    // Copy takes what the search shows: the first hit.
    range_ = words[0].toRange(1);
    int y = wordY(words[0]);
    if (y >= 0) view.setScrollPosition(y, true);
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
    snprintf(text, sizeof text, "Pages %d/%d", view.getCurrentPage() + 1, view.getPageCount());
    return LVString16(text);
}
