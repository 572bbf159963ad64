// Selection, search and highlighting of LVDocView: the operations on the
// document's selection list, the highlights drawing takes from it, the
// sentence and word commands, the screen-bounded search step and the
// whole-book search over the flat text index.
#include <algorithm>
#include <cstdlib>

#include "dom/ldomnode.h"
#include "foundation/log.h"
#include "layout/position_map.h"
#include "layout/text_block.h"
#include "view/lvdocview.h"

namespace {

int positionY(const ldomPosition& pos) { return getPositionPoint(pos).y; }

// Highlights from merged ranges: from the top-left corner of the start's
// rectangle to that of the end's. A range without both rectangles, or
// whose end does not lie after its start on the page, shows nothing.
void convertToMarks(const ldomXRangeList& ranges, std::vector<LVTextMark>& marks) {
    marks.clear();
    for (const ldomXRange& r : ranges) {
        if (r.isNull() || r.getStart().compare(r.getEnd()) > 0) continue;
        lvPoint s = getPositionPoint(r.getStart().position());
        lvPoint e = getPositionPoint(r.getEnd().position());
        if (s.y < 0 || e.y < 0) continue;
        if (e.y < s.y || (e.y == s.y && e.x <= s.x)) continue;
        LVTextMark m;
        m.startX = s.x;
        m.startY = s.y;
        m.endX = e.x;
        m.endY = e.y;
        m.flags = r.getFlags();
        marks.push_back(m);
    }
}

const char* boolText(bool b) { return b ? "true" : "false"; }

}  // namespace

// ---- the selection list ------------------------------------------------------------

void LVDocView::setSelectionNode(ldomNode* node) {
    if (!doc_ || !node) return;
    ldomXRange r(node);
    r.setFlags(1);
    ldomXRangeList& list = doc_->getSelections();
    list.clear();
    list.add(r);
    updateSelections();
}

void LVDocView::setSelectionRange(const ldomXRange& range) {
    if (!doc_) return;
    ldomXRangeList& list = doc_->getSelections();
    if (list.size() == 1 && list[0] == range) return;
    list.clear();
    list.add(range);
    updateSelections();
}

void LVDocView::setSelectionWords(const std::vector<ldomWordSpan>& words) {
    if (!doc_) return;
    ldomXRangeList& list = doc_->getSelections();
    list.clear();
    for (const ldomWordSpan& w : words) list.add(w.toRange(1));
    updateSelections();
}

void LVDocView::setSelectionRanges(const ldomXRangeList& ranges) {
    if (!doc_) return;
    ldomXRangeList& list = doc_->getSelections();
    if (list.empty() && ranges.empty()) return;
    list.clear();
    for (const ldomXRange& r : ranges) list.add(r);
    updateSelections();
}

void LVDocView::clearSelection() {
    if (!doc_) return;
    doc_->getSelections().clear();
    updateSelections();
}

void LVDocView::installGeometry() {
    if (!doc_) return;
    ldomDocument::Geometry g;
    if (rendered_) {
        g.positionAt = createXPointer;
        g.positionY = positionY;
        g.height = fullHeight_;
    }
    doc_->setGeometry(g);
}

void LVDocView::updateSelections() {
    // Lays out when stale without moving to the pending pointer: this also
    // runs at the end of every layout.
    renderIfNeeded();
    screenCache_.clear();
    sectionBoundsValid_ = false;
    if (callback_) callback_->OnLayoutInvalidated();
    installGeometry();
    selectionMarks_.clear();
    if (!doc_) return;
    ldomXRangeList merged;
    mergeRanges(doc_->getSelections(), merged);
    LOG_TRACE("updateSelections() : selection count = %d", doc_->getSelections().size());
    if (!rendered_) return;
    convertToMarks(merged, selectionMarks_);
}

LVString16 LVDocView::getSelectionText(int maxLength) {
    LVString16 out;
    if (!doc_) return out;
    for (const ldomXRange& r : doc_->getSelections()) {
        if (r.isEmpty()) continue;
        int room = maxLength - out.length();
        if (room <= 0) break;
        if (!out.empty()) {
            out.append(u"\n");
            --room;
        }
        out.append(r.getRangeText(u'\n', room));
    }
    return out;
}

lvRect LVDocView::getShownDocRect() {
    // width_ and height_ are the engine's sizes: a window turned a quarter
    // has them swapped already.
    lvRect r;
    r.left = 0;
    r.right = width_;
    if (viewMode_ == DVM_PAGES && pageIndex_ >= 0 && pageIndex_ < pageList_.length()) {
        r.top = pageList_[pageIndex_].start;
        r.bottom = r.top + pageList_[pageIndex_].height;
    } else {
        r.top = scrollPos_;
        r.bottom = scrollPos_ + height_;
    }
    return r;
}

// ---- sentence and word commands ---------------------------------------------------------

int LVDocView::moveSelection(int command, int param) {
    if (!doc_) return 0;
    checkRender();
    ldomXRange page = getPageRange(-1);
    ldomIndexedPointer top(getTopPointer());
    ldomXRangeList& list = doc_->getSelections();
    ldomIndexedPointer start, end;
    if (!list.empty()) {
        start = list[0].getStart();
        end = list[0].getEnd();
    }
    bool newSelection = false;
    if (!start.isNull() && !end.isNull() && start.compare(end) <= 0 && !page.isNull()) {
        auto onPage = [&](const ldomIndexedPointer& p) {
            return page.getStart().compare(p) <= 0 && p.compare(page.getEnd()) <= 0;
        };
        // A selection that is not on the current page is ignored.
        if (!onPage(start) && !onPage(end)) start = end = ldomIndexedPointer();
    }
    // Without a start (a reversed pair keeps its start: 134 and 135 repair
    // it), a new selection begins at the sentence at the top of the screen.
    if (start.isNull()) {
        if (top.isNull()) {
            clearSelection();
            return 0;
        }
        ldomIndexedPointer t = top;
        if (t.moveToSentenceStart()) {
            start = t;
            newSelection = true;
        }
        if (start.isNull()) {
            clearSelection();
            return 0;
        }
    }
    if (command == DCMD_SENTENCE_FIRST || command == DCMD_SENTENCE_NEXT ||
        command == DCMD_SENTENCE_PREV) {
        if (!start.atSentenceStart()) {
            start.moveToSentenceStart();
            end = start;
            end.moveToSentenceEnd();
        } else if (newSelection || command == DCMD_SENTENCE_FIRST) {
            end = start;
            end.moveToSentenceEnd();
        } else {
            bool moved = command == DCMD_SENTENCE_NEXT ? start.moveToNextSentence()
                                                       : start.moveToPrevSentence();
            if (!moved) return 0;  // the selection stays as it was
            end = start;
            end.moveToSentenceEnd();
        }
    } else if (command == DCMD_SELECTION_START_BY_WORDS || command == DCMD_SELECTION_END_BY_WORDS) {
        const int dir = param > 0 ? 1 : -1;
        const int64_t distance = std::llabs(static_cast<int64_t>(param));
        const bool left = command == DCMD_SELECTION_START_BY_WORDS;
        LOG_DEBUG("Changing selection by words: bound=%s dir=%d distance=%d",
                  left ? "left" : "right", dir,
                  static_cast<int>(std::min<int64_t>(distance, INT32_MAX)));
        ldomIndexedPointer& bound = left ? start : end;
        if (bound.isNull()) bound = left ? end : start;
        for (int64_t i = 0; i < distance && !bound.isNull(); ++i) {
            bool ok;
            if (left) {
                ok =
                    dir > 0 ? bound.nextVisibleWordStart(false) : bound.prevVisibleWordStart(false);
                LOG_DEBUG(dir > 0 ? "nextVisibleWordStart returned %s"
                                  : "prevVisibleWordStart returned %s",
                          boolText(ok));
            } else {
                ok = dir > 0 ? bound.nextVisibleWordEnd(false) : bound.prevVisibleWordEnd(false);
                LOG_DEBUG(
                    dir > 0 ? "nextVisibleWordEnd returned %s" : "prevVisibleWordEnd returned %s",
                    boolText(ok));
            }
            // A failed step leaves the pointer where it was, so every
            // further step would fail the same way.
            if (!ok) break;
        }
        bool bad = start.isNull() || end.isNull() || start.compare(end) > 0;
        if (left && bad) {
            end = start;
            end.nextVisibleWordEnd(false);
        } else if (!left && bad) {
            start = end;
            start.prevVisibleWordStart(false);
        }
    } else {
        return 0;
    }
    setSelectionRange(ldomXRange(start, end, 1));

    // Keep the selection in view.
    lvPoint s = getPositionPoint(start.position());
    lvPoint e = getPositionPoint(end.position());
    applyPendingPosition();
    int t = screenTop();
    if (t < 0) t = scrollPos_;
    const int h = pageRects_[0].height() - marginTop_ - marginBottom_ - getHeaderHeight();
    const int f = fontSize_;
    const int q = (3 * h) / 4;
    if (command == DCMD_SELECTION_END_BY_WORDS) {
        if (e.y >= 0 && e.y > t + q - 2 * f) setScrollPosition(e.y + 2 * f - q, false);
    } else if (s.y >= 0 && (s.y < t + 2 * f || s.y > t + q)) {
        setScrollPosition(s.y - 2 * f, true);
    }
    LOG_DEBUG("Sel: %s", encodeUtf8(getSelectionText()).c_str());
    return 1;
}

// ---- search --------------------------------------------------------------------------------

int LVDocView::searchStep(const LVString16& pattern, bool caseInsensitive, bool reverse,
                          int origin) {
    if (!doc_ || pattern.empty()) return 0;
    checkRender();
    installGeometry();
    lvRect r = getShownDocRect();
    int minY = -1, maxY = -1;
    if (!reverse) {
        if (origin == 0)
            minY = r.top;
        else if (origin == 1)
            minY = r.bottom;
        else
            maxY = r.top;
    } else {
        if (origin == 0)
            maxY = r.bottom;
        else if (origin == 1) {
            // Above a screen at the very top there is nothing to search (a
            // bound of -1 would mean the whole book).
            if (r.top <= 0) return 0;
            maxY = r.top - 1;
        } else {
            minY = r.bottom;
        }
    }
    if (maxY == 0) return 0;  // nothing lies above y 0
    ldomTextIndex& index = textIndex();
    const uint32_t end = static_cast<uint32_t>(index.text().size());
    uint32_t from = 0, to = end;
    if (minY > 0) {
        ldomPosition a = createXPointer(doc_.get(), 0, minY);
        from = a.isNull() ? end : index.flatOffsetOf(a);
    }
    if (maxY > 0 && maxY < fullHeight_) {
        ldomPosition b = createXPointer(doc_.get(), 10000, maxY);
        to = b.isNull() ? 0 : index.flatOffsetOf(b);
    }
    // At most one screen of hits from the first one on (upwards when
    // searching back), and 200 at most.
    const int maxHeight = r.bottom - r.top;
    std::vector<ldomXRange> found;
    int base = 0;
    index.search(pattern, caseInsensitive, from, to, reverse, [&](uint32_t at, uint32_t length) {
        ldomXRange range = index.rangeOf(at, length);
        int y = getPositionPoint(range.getStart().position()).y;
        if (found.empty())
            base = y;
        else if (reverse ? y < base - maxHeight : y > base + maxHeight)
            return false;
        found.push_back(range);
        return found.size() < 200;
    });
    if (found.empty()) return 0;
    // Backward hits come last-first: the selection keeps document order.
    if (reverse) std::reverse(found.begin(), found.end());
    ldomXRangeList list;
    for (const ldomXRange& h : found) list.add(h);
    setSelectionRanges(list);
    if (!selectionMarks_.empty()) setScrollPosition(selectionMarks_[0].startY, true);
    return static_cast<int>(found.size());
}

ldomTextIndex& LVDocView::textIndex() {
    if (!textIndex_ || textIndexGeneration_ != docGeneration_) {
        textIndex_ = std::make_unique<ldomTextIndex>(doc_.get());
        textIndexGeneration_ = docGeneration_;
    }
    return *textIndex_;
}

int LVDocView::findAll(const LVString16& pattern, bool caseInsensitive, int limit,
                       std::vector<LVSearchHit>& hits) {
    if (!doc_) return 0;
    // The whole book is searched: the rest of a book shown from its start is
    // read first, so that the index, the hits and their pages all belong to
    // the document that stays.
    completeOpen();
    checkRender();
    if (!doc_) return 0;
    textIndex();
    std::vector<ldomTextHit> found;
    int count = textIndex_->findAll(pattern, caseInsensitive, limit, found);
    for (const ldomTextHit& h : found) {
        LVSearchHit hit;
        hit.range = h.range;
        hit.page = rendered_ ? getPointerPage(h.range.getStart().position()) : -1;
        hit.context = textIndex_->context(h);
        hits.push_back(std::move(hit));
    }
    return count;
}
