/*
 * Flattens a document's shown text once, then serves searches on it. build fills text_, along with
 * pieces_ sorted by flat offset. positionAt, rangeOf and flatOffsetOf map between flat offsets and
 * tree positions through those pieces. search and findAll match against text_ or a lazily built
 * lower-case copy of the same length, so an offset found in either is valid in both. context reads
 * text_ and so keeps the book's own case.
 */
#include "dom/text_index.h"

#include <algorithm>

#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "dom/nodedisplay.h"

namespace {

constexpr char16_t kSoftHyphen = u'\u00AD';
constexpr char16_t kBlockBreak = u'\n';

// Mapping these to blanks keeps the line feed for block boundaries alone. context can then take it
// as a block edge, and no normalised pattern can match across one.
char16_t normalised(char16_t c) { return c == u'\n' || c == u'\r' || c == u'\t' ? u' ' : c; }

}  // namespace

ldomTextIndex::ldomTextIndex(ldomDocument* doc) {
    if (doc) build(doc);
}

void ldomTextIndex::build(ldomDocument* doc) {
    ldomNode* root = doc->getRootNode();
    if (!root) return;
    // An explicit stack of (element, next child): no recursion however deep
    // the book nests.
    struct Frame {
        ldomNode* element;
        int next;
        bool block;
    };
    std::vector<Frame> stack;
    stack.push_back({root, 0, true});
    // Set on entering or leaving a block. The next non-empty piece gets one line feed before it,
    // however many boundaries have passed, unless that piece opens the text.
    bool boundary = false;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next >= f.element->getChildCount()) {
            if (f.block) boundary = true;
            stack.pop_back();
            continue;
        }
        ldomNode* child = f.element->getChildNode(f.next++);
        if (!child) continue;
        if (child->isElement()) {
            uint8_t display = nodeDisplay(child);
            if (isHiddenDisplay(display)) continue;
            bool block = isBlockDisplay(display);
            if (block) boundary = true;
            stack.push_back({child, 0, block});
            continue;
        }
        if (!child->isText()) continue;
        LVString16 s = child->getText();
        const int32_t n = s.length();
        int32_t i = 0;
        // Splits the node's text at soft hyphens. For a node "co" + U+00AD + "op" starting at flat
        // F, the pieces are (F, 2, offset 0) and (F + 2, 2, offset 3), so the flat text reads
        // "coop".
        while (i < n) {
            while (i < n && s[i] == kSoftHyphen) ++i;
            int32_t runStart = i;
            while (i < n && s[i] != kSoftHyphen) ++i;
            // Reached only when soft hyphens run to the node's end. Such a tail adds no piece and
            // leaves boundary set.
            if (i == runStart) continue;
            if (boundary && !text_.empty()) text_.push_back(kBlockBreak);
            boundary = false;
            // emplace keeps a node's first entry. The node's pieces follow one another in pieces_,
            // which flatOffsetOf relies on.
            firstPiece_.emplace(child, static_cast<uint32_t>(pieces_.size()));
            pieces_.push_back({static_cast<uint32_t>(text_.size()),
                               static_cast<uint32_t>(i - runStart), child, runStart});
            for (int32_t k = runStart; k < i; ++k) text_.push_back(normalised(s[k]));
        }
    }
}

const std::u16string& ldomTextIndex::lowerText() {
    if (!lowerBuilt_) {
        lower_ = text_;
        lowerChars(lower_.data(), lower_.size());
        lowerBuilt_ = true;
    }
    return lower_;
}

ldomPosition ldomTextIndex::positionAt(uint32_t flat, bool isEnd) const {
    if (isEnd && flat == 0) return ldomPosition();
    // An end position is decided by the character before it. With flat text "ab\nc" (pieces at 0
    // and 3), positionAt(2, false) looks at the line feed and is null. positionAt(2, true) looks
    // at 'b' and gives offset 2 in its node.
    const uint32_t c = isEnd ? flat - 1 : flat;  // the character that decides
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), c,
                               [](uint32_t v, const Piece& p) { return v < p.flat; });
    if (it == pieces_.begin()) return ldomPosition();
    const Piece& p = *(it - 1);
    if (c >= p.flat + p.length) return ldomPosition();
    return ldomPosition(p.node, p.offset + static_cast<int32_t>(c - p.flat) + (isEnd ? 1 : 0));
}

std::u16string ldomTextIndex::normalisedPattern(const LVString16& pattern, bool caseInsensitive) {
    std::u16string pat;
    for (int32_t i = 0; i < pattern.length(); ++i)
        if (pattern[i] != kSoftHyphen) pat.push_back(normalised(pattern[i]));
    if (caseInsensitive) lowerChars(pat.data(), pat.size());
    return pat;
}

void ldomTextIndex::search(const LVString16& pattern, bool caseInsensitive, uint32_t from,
                           uint32_t to, bool reverse,
                           const std::function<bool(uint32_t, uint32_t)>& found) {
    std::u16string pat = normalisedPattern(pattern, caseInsensitive);
    const std::u16string& hay = caseInsensitive ? lowerText() : text_;
    to = std::min<uint32_t>(to, static_cast<uint32_t>(hay.size()));
    const size_t m = pat.size();
    if (m == 0 || from >= to || to - from < m) return;
    if (!reverse) {
        for (size_t at = hay.find(pat, from); at != std::u16string::npos && at + m <= to;
             at = hay.find(pat, at + m))
            if (!found(static_cast<uint32_t>(at), static_cast<uint32_t>(m))) return;
        return;
    }
    // rfind from to - m finds the last hit that ends inside the range, and each next hit must end
    // at or before the previous one's start. For "aaaa" and "aa" over [0, 4) this gives 2, then 0.
    // The at < m check keeps the unsigned subtraction from wrapping.
    size_t last = to - m;
    for (;;) {
        size_t at = hay.rfind(pat, last);
        if (at == std::u16string::npos || at < from) return;
        if (!found(static_cast<uint32_t>(at), static_cast<uint32_t>(m))) return;
        if (at < m) return;
        last = at - m;
    }
}

ldomXRange ldomTextIndex::rangeOf(uint32_t start, uint32_t length) const {
    return ldomXRange(positionAt(start, false), positionAt(start + length, true), 1);
}

uint32_t ldomTextIndex::flatOffsetOf(const ldomPosition& pos) const {
    const uint32_t none = static_cast<uint32_t>(text_.size());
    ldomNode* node = pos.getNode();
    if (!node) return none;
    if (node->isText()) {
        auto it = firstPiece_.find(node);
        if (it != firstPiece_.end()) {
            // An offset on a soft hyphen maps to the start of the piece after it, since max(0,
            // ...) clamps it. In the "co" + U+00AD + "op" example, offset 2 gives F + 2. Offset 5
            // passes every piece and falls through to the end of the last one, F + 4.
            const int32_t offset = std::max(0, pos.getOffset());
            uint32_t i = it->second;
            for (; i < pieces_.size() && pieces_[i].node == node; ++i)
                if (offset < pieces_[i].offset + static_cast<int32_t>(pieces_[i].length))
                    return pieces_[i].flat +
                           static_cast<uint32_t>(std::max(0, offset - pieces_[i].offset));
            return pieces_[i - 1].flat + pieces_[i - 1].length;  // after the node's text
        }
    }
    // Anything else: the first indexed text at or after it.
    ldomIndexedPointer p(pos);
    // A node without pieces is searched forward from. For a text node, or for an element whose
    // offset is past its children, the search starts with nextNode(true). For an element with
    // offset k it starts at child k, and with a negative offset at the element itself.
    if (node->isText()) {
        if (!p.nextNode(true)) return none;
    } else if (pos.getOffset() >= node->getChildCount()) {
        if (!p.nextNode(true)) return none;
    } else if (pos.getOffset() >= 0) {
        p.child(pos.getOffset());
    }
    for (;;) {
        auto it = firstPiece_.find(p.getNode());
        if (it != firstPiece_.end()) return pieces_[it->second].flat;
        if (!p.nextNode()) return none;
    }
}

int ldomTextIndex::findAll(const LVString16& pattern, bool caseInsensitive, int limit,
                           std::vector<ldomTextHit>& hits) {
    std::u16string pat = normalisedPattern(pattern, caseInsensitive);
    if (pat.empty()) return 0;
    const std::u16string& hay = caseInsensitive ? lowerText() : text_;
    int count = 0;
    for (size_t at = hay.find(pat); at != std::u16string::npos;
         at = hay.find(pat, at + pat.size())) {
        ++count;
        // Counting goes on past the limit, so the result is the total. The check is on
        // hits.size(), so entries the vector already held count towards limit.
        if (limit >= 0 && static_cast<int>(hits.size()) >= limit) continue;
        ldomTextHit h;
        h.flatStart = static_cast<uint32_t>(at);
        h.flatLength = static_cast<uint32_t>(pat.size());
        h.range = ldomXRange(positionAt(h.flatStart, false),
                             positionAt(h.flatStart + h.flatLength, true), 1);
        hits.push_back(std::move(h));
    }
    return count;
}

LVString16 ldomTextIndex::context(const ldomTextHit& hit, int around) const {
    const size_t n = text_.size();
    size_t a = std::min<size_t>(hit.flatStart, n);
    size_t b = std::min<size_t>(static_cast<size_t>(hit.flatStart) + hit.flatLength, n);
    const size_t reach = static_cast<size_t>(std::max(around, 0));
    // Out to the block's edges or the reach, then back in to a word edge.
    size_t from = a;
    while (from > 0 && text_[from - 1] != kBlockBreak && a - from < reach) --from;
    // In "the quick brown fox" with the hit "brown" (10 to 15) and around 5, from stops at 5
    // inside "quick" and is cut. It moves on to the blank at 9 and is trimmed to 10. to reaches
    // the end of the text at 19 uncut, which gives "...brown fox".
    bool cutBefore = from > 0 && text_[from - 1] != kBlockBreak;
    if (cutBefore)
        while (from < a && text_[from] != u' ') ++from;
    size_t to = b;
    while (to < n && text_[to] != kBlockBreak && to - b < reach) ++to;
    bool cutAfter = to < n && text_[to] != kBlockBreak;
    if (cutAfter)
        while (to > b && text_[to - 1] != u' ') --to;
    while (from < a && text_[from] == u' ') ++from;
    while (to > b && text_[to - 1] == u' ') --to;
    std::u16string out;
    if (cutBefore) out += u"...";
    out.append(text_, from, to - from);
    if (cutAfter) out += u"...";
    return LVString16(out.data(), static_cast<int32_t>(out.size()));
}
