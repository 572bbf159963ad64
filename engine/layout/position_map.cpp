// Points to positions and positions to rectangles over the laid-out
// document (position_map.h).
#include "layout/position_map.h"

#include <algorithm>
#include <vector>

#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "layout/block_layout.h"
#include "layout/layout_state.h"
#include "layout/text_block.h"

namespace {

// The nearest element at or above node laid out as one paragraph.
ldomNode* finalBlockAbove(ldomNode* node) {
    for (ldomNode* p = node->isElement() ? node : node->getParentNode(); p; p = p->getParentNode())
        if (isFinalMethod(p->getRenderMethod())) return p;
    return nullptr;
}

// The position at the start (atEnd false) or the end of a word.
ldomPosition wordPosition(const LVTextBlock& b, int32_t wordIndex, bool atEnd) {
    const LVTextWord& w = b.words()[static_cast<size_t>(wordIndex)];
    const LVTextSource& src = b.sources()[static_cast<size_t>(w.source)];
    if (!src.node) return ldomPosition();
    if (w.flags & WordObject) return ldomPosition(src.node, 0);
    return ldomPosition(src.node, src.offset + w.start + (atEnd ? w.length : 0));
}

// The first (last false) or last word of the block in logical order that
// has a node; -1 when none.
int32_t edgeWord(const LVTextBlock& b, bool last) {
    const int32_t n = static_cast<int32_t>(b.words().size());
    for (int32_t k = 0; k < n; ++k) {
        int32_t i = last ? n - 1 - k : k;
        const LVTextWord& w = b.words()[static_cast<size_t>(i)];
        if (b.sources()[static_cast<size_t>(w.source)].node) return i;
    }
    return -1;
}

// The number of characters of a text node.
int32_t textLength(const ldomNode* text) {
    const char* data = nullptr;
    uint32_t len = 0;
    if (!text->getTextBytes(data, len)) return 0;
    return static_cast<int32_t>(countUtf8Chars(data, len));
}

// The rectangle of the character at offset of a text node; when the layout
// does not show it, the nearest shown one of the same node (later first).
bool textRect(ldomNode* text, int32_t offset, lvRect& rect) {
    if (getNodeRect(text, offset, rect)) return true;
    ldomNode* block = finalBlockAbove(text);
    int32_t bx = 0, by = 0;
    const LVTextBlock* b = block ? laidOutBlock(block, bx, by) : nullptr;
    if (!b) return false;
    // Words of this node, as (node offset of the word start).
    int32_t after = -1, before = -1;
    for (const LVTextWord& w : b->words()) {
        const LVTextSource& src = b->sources()[static_cast<size_t>(w.source)];
        if (src.node != text || (w.flags & WordObject)) continue;
        int32_t start = src.offset + w.start;
        if (start >= offset) {
            if (after < 0 || start < after) after = start;
        } else {
            before = std::max(before, start + w.length);
        }
    }
    if (after >= 0) return getNodeRect(text, after, rect);
    if (before >= 0) return getNodeRect(text, before, rect);
    return false;
}

// The last text node inside element (depth first, last child first); null
// when it holds none. Iterative: the tree may be deep.
ldomNode* lastTextInside(ldomNode* element) {
    std::vector<std::pair<ldomNode*, int>> stack{{element, element->getChildCount() - 1}};
    while (!stack.empty()) {
        auto& [n, i] = stack.back();
        if (i < 0) {
            stack.pop_back();
            continue;
        }
        ldomNode* c = n->getChildNode(i--);
        if (!c) continue;
        if (c->isText()) return c;
        stack.emplace_back(c, c->getChildCount() - 1);
    }
    return nullptr;
}

bool elementRect(ldomNode* element, lvRect& rect) {
    // An image inside a line has its rectangle in the line.
    const ElementDefProps* props = element->getElementTypePtr();
    if (props && props->isObject && !isFinalMethod(element->getRenderMethod())) {
        ldomNode* block =
            finalBlockAbove(element->getParentNode() ? element->getParentNode() : element);
        int32_t bx = 0, by = 0;
        const LVTextBlock* b = block ? laidOutBlock(block, bx, by) : nullptr;
        lvRect cr;
        if (b && b->charRect(element, 0, cr)) {
            rect = lvRect(cr.left + bx, cr.top + by, cr.right + bx, cr.bottom + by);
            return true;
        }
    }
    return getNodeRect(element, 0, rect);
}

}  // namespace

ldomPosition createXPointer(ldomDocument* doc, int32_t x, int32_t y) {
    ldomNode* block = nullptr;
    LVTextHit hit;
    bool found = hitTestDocument(doc, x, y, block, hit);
    if (!block) return ldomPosition();
    int32_t bx = 0, by = 0;
    const LVTextBlock* b = laidOutBlock(block, bx, by);
    if (!found || !b || b->lines().empty()) return ldomPosition(block, 0);
    if (y < by + b->lines().front().y) {
        int32_t w = edgeWord(*b, false);
        return w < 0 ? ldomPosition(block, 0) : wordPosition(*b, w, false);
    }
    const LVTextLine& lastLine = b->lines().back();
    if (y >= by + lastLine.y + lastLine.height) {
        int32_t w = edgeWord(*b, true);
        return w < 0 ? ldomPosition(block, 0) : wordPosition(*b, w, true);
    }
    if (!hit.node) return ldomPosition(block, 0);
    if (hit.node->isElement()) return ldomPosition(hit.node, 0);
    return ldomPosition(hit.node, hit.offset);
}

bool getPositionRect(const ldomPosition& pos, lvRect& rect) {
    rect = lvRect(-1, -1, -1, -1);
    ldomNode* node = pos.getNode();
    if (!node) return false;
    int32_t offset = pos.getOffset();
    lvRect r;
    bool ok = false;
    if (node->isText()) {
        ok = textRect(node, std::clamp(offset, 0, textLength(node)), r);
    } else if (offset < 0) {
        ok = elementRect(node, r);
    } else {
        // The start of that child, or of the first one after it that is
        // shown (a book's part may begin with its style sheet)...
        for (int32_t i = offset; i < node->getChildCount() && !ok; ++i) {
            ldomNode* child = node->getChildNode(i);
            ok = child && (child->isText() ? textRect(child, 0, r) : elementRect(child, r));
        }
        // ...else the end of the element's last shown text, or the
        // bottom-left corner of its box.
        if (!ok) {
            ldomNode* text = lastTextInside(node);
            if (text && textRect(text, textLength(text), r)) {
                ok = true;
            } else if (getNodeRect(node, 0, r)) {
                r = lvRect(r.left, r.bottom, r.left, r.bottom);
                ok = true;
            }
        }
    }
    if (ok) rect = r;
    return ok;
}

lvPoint getPositionPoint(const ldomPosition& pos) {
    lvRect r;
    if (!getPositionRect(pos, r)) return lvPoint();
    return lvPoint{r.left, r.top};
}
