/*
 * Walks ranges of the tree and merges highlight ranges. forEach turns a range's start and end into
 * a first node and a stop node or end text, then drives an ldomIndexedPointer with nextNode,
 * telling the callback about entered elements, text pieces and left elements, with leaving found
 * from how far the path shrinks. ldomTextCollector is such a callback whose boundary flag carries
 * over between calls. mergeRanges cuts one range spanning all inputs into pieces flagged by the
 * inputs covering them.
 */
#include "dom/range.h"

#include <algorithm>

#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "dom/nodedisplay.h"

namespace {

int32_t textLength(const ldomNode* text) {
    const char* data = nullptr;
    uint32_t len = 0;
    if (!text->getTextBytes(data, len)) return 0;
    return static_cast<int32_t>(countUtf8Chars(data, len));
}

// True when the node's subtree holds the pointer's node (or is it).
bool contains(const ldomIndexedPointer& outer, const ldomIndexedPointer& inner) {
    const std::vector<int32_t>& a = outer.path();
    const std::vector<int32_t>& b = inner.path();
    // A prefix path means inner lies in outer's subtree; equal paths count too.
    return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

// ---- ldomXRange -------------------------------------------------------------------

ldomXRange::ldomXRange(const ldomNode* node) {
    if (!node || node->isNull()) return;
    // end_ copies start_ and only its offset changes, to the text length or child count, so the
    // range covers all the node's content.
    int32_t endOffset = node->isText() ? textLength(node) : node->getChildCount();
    start_ = ldomIndexedPointer(node, 0);
    end_ = start_;
    end_.setOffset(endOffset);
}

int ldomXRange::compare(const ldomXRange& other) const {
    // Flags play no part in the order.
    int c = start_.compare(other.start_);
    return c ? c : end_.compare(other.end_);
}

void ldomXRange::forEach(ldomNodeCallback& callback) const {
    if (isEmpty()) return;

    // Where the walk begins: a text node (from an offset), an element
    // itself, or the child an element offset names.
    ldomIndexedPointer p = start_;
    ldomNode* startText = nullptr;
    int32_t startOffset = 0;
    ldomNode* sn = p.getNode();
    if (sn->isText()) {
        startText = sn;
        // A negative text offset is read as 0.
        startOffset = std::max(0, p.getOffset());
    } else if (p.getOffset() >= 0) {
        // An offset equal to the child count lies after every child, so the walk starts at the
        // first node after the subtree, ending at once if there is none; offset -1 starts at the
        // element itself.
        if (p.getOffset() < sn->getChildCount())
            p.child(p.getOffset());
        else if (!p.nextNode(true))
            return;
    }
    p.setOffset(-1);

    // Where it ends: inside a text node, or at the first node not in the
    // range (null: the end of the document).
    ldomNode* en = end_.getNode();
    int32_t eo = end_.getOffset();
    ldomNode* endText = nullptr;
    ldomNode* stop = nullptr;
    // An end offset of -1 lies before the node, so that node is not visited; an offset at the
    // child count stops at the first node after the subtree.
    if (en->isText() && eo >= 0) {
        endText = en;
    } else if (eo < 0) {
        stop = en;
    } else if (eo < en->getChildCount()) {
        stop = en->getChildNode(eo);
    } else {
        ldomIndexedPointer q = end_;
        if (q.nextNode(true)) stop = q.getNode();
    }

    for (;;) {
        ldomNode* n = p.getNode();
        if (n == stop) return;
        bool skip = false;
        if (n->isText()) {
            int32_t from = n == startText ? startOffset : 0;
            int32_t to = n == endText ? eo : -1;
            // Stopping here or at the stop node leaves entered elements without onElementEnd.
            if (!callback.onText(n, from, to) || n == endText) return;
        } else if (!callback.onElement(n)) {
            // The end lies inside what is passed over: nothing more to see.
            if (contains(p, end_)) return;
            skip = true;
        }
        size_t level = p.path().size();
        bool more = p.nextNode(skip);
        size_t newLevel = more ? p.path().size() : 0;
        if (more && newLevel > level) continue;  // went down into n
        // Left n (unless passed over) and every ancestor climbed out of.
        if (n->isElement() && !skip) callback.onElementEnd(n);
        ldomNode* a = n;
        // Each level climbed closes one ancestor, and at the end of the walk (newLevel 0) all of
        // them up to the root. Example: from [1, 4] to [2] one level is climbed and n's parent is
        // closed.
        for (size_t k = newLevel; k < level; ++k) {
            a = a->getParentNode();
            if (!a) break;
            callback.onElementEnd(a);
        }
        if (!more) return;
    }
}

LVString16 ldomXRange::getRangeText(lvchar16 delimiter, int32_t maxLength) const {
    ldomTextCollector collector(delimiter, maxLength);
    forEach(collector);
    return collector.text();
}

// ---- ldomTextCollector ------------------------------------------------------------------

bool ldomTextCollector::onElement(ldomNode* element) {
    uint8_t display = nodeDisplay(element);
    // Returning false makes forEach pass over the subtree without calling onElementEnd for it.
    if (isHiddenDisplay(display)) return false;
    if (isBlockDisplay(display)) boundary_ = true;
    return true;
}

void ldomTextCollector::onElementEnd(ldomNode* element) {
    if (isBlockDisplay(nodeDisplay(element))) boundary_ = true;
}

bool ldomTextCollector::onText(ldomNode* text, int32_t start, int32_t end) {
    const size_t max = static_cast<size_t>(maxLength_);
    if (text_.size() >= max) return false;
    LVString16 s = text->getText();
    int32_t to = end < 0 || end > s.length() ? s.length() : end;
    int32_t from = std::min(std::max(0, start), to);
    // An empty piece leaves a pending boundary for the next text.
    if (from == to) return true;
    // The delimiter counts toward maxLength and never comes before the first text.
    if (boundary_ && delimiter_ && !text_.empty()) text_.push_back(delimiter_);
    boundary_ = false;
    // The append is cut to the room left, so text_ never exceeds maxLength: with 5, "abc" held and
    // a boundary pending give "abc\n", then one character, then false.
    text_.append(s.c_str() + from,
                 std::min(static_cast<size_t>(to - from), max - std::min(max, text_.size())));
    return text_.size() < max;
}

// ---- ldomWordSpan, ldomXRangeList -----------------------------------------------------

LVString16 ldomWordSpan::getText() const {
    if (!node || !node->isText() || end <= start) return LVString16();
    return node->getText().substr(start, end - start);
}

void ldomXRangeList::sort() {
    // stable_sort keeps ranges that compare equal in list order, whatever their flags.
    std::stable_sort(ranges_.begin(), ranges_.end(),
                     [](const ldomXRange& a, const ldomXRange& b) { return a.compare(b) < 0; });
}

// ---- merging for highlights -----------------------------------------------------------

namespace {

bool validRange(const ldomXRange& r) {
    return !r.isNull() && r.getStart().compare(r.getEnd()) <= 0;
}

bool intersects(const ldomXRange& a, const ldomXRange& b) {
    // Closed comparisons make ranges that only touch count as intersecting.
    return validRange(a) && validRange(b) && a.getStart().compare(b.getEnd()) <= 0 &&
           b.getStart().compare(a.getEnd()) <= 0;
}

}  // namespace

void mergeRanges(const ldomXRangeList& ranges, ldomXRangeList& merged) {
    merged.clear();
    const ldomXRange* first = nullptr;
    // lo and hi become the least start and greatest end of valid ranges; first only records that
    // one was seen.
    ldomIndexedPointer lo, hi;
    for (const ldomXRange& r : ranges) {
        if (!validRange(r)) continue;
        if (!first || r.getStart().compare(lo) < 0) lo = r.getStart();
        if (!first || r.getEnd().compare(hi) > 0) hi = r.getEnd();
        first = &r;
    }
    if (!first) return;
    // The work list is only ever split, so its pieces stay ordered and touch end to start.
    std::vector<ldomXRange> work{ldomXRange(lo, hi, 0)};
    for (const ldomXRange& r : ranges) {
        if (!validRange(r)) continue;
        const uint32_t rf = r.getFlags();
        for (size_t i = 0; i < work.size(); ++i) {
            if (!intersects(work[i], r)) continue;
            const ldomXRange w = work[i];
            const uint32_t wf = w.getFlags();
            // Example: [10,20) flag 1 and [15,30) flag 2 give [10,30) 0, then [10,20) 1 and
            // [20,30) 0, then [10,15) 1, [15,20) 3 and [20,30) 2.
            const int a = w.getStart().compare(r.getStart());
            const int b = w.getEnd().compare(r.getEnd());
            std::vector<ldomXRange> pieces;
            if (a < 0) {
                pieces.emplace_back(w.getStart(), r.getStart(), wf);
                if (b < 0) {
                    pieces.emplace_back(r.getStart(), w.getEnd(), wf | rf);
                } else {
                    pieces.emplace_back(r.getStart(), r.getEnd(), wf | rf);
                    if (b > 0) pieces.emplace_back(r.getEnd(), w.getEnd(), wf);
                }
            } else if (b <= 0) {
                pieces.emplace_back(w.getStart(), w.getEnd(), wf | rf);
            } else {
                pieces.emplace_back(w.getStart(), r.getEnd(), wf | rf);
                pieces.emplace_back(r.getEnd(), w.getEnd(), wf);
            }
            work.erase(work.begin() + static_cast<std::ptrdiff_t>(i));
            work.insert(work.begin() + static_cast<std::ptrdiff_t>(i), pieces.begin(),
                        pieces.end());
            // Skips the new pieces so the same r does not split them again.
            i += pieces.size() - 1;
        }
    }
    // Flag-0 pieces are gaps no input covers.
    for (const ldomXRange& w : work)
        if (w.getFlags() != 0) merged.add(w);
}
