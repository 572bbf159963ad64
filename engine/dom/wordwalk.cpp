// Word and sentence moves of ldomIndexedPointer (declared in position.h).
//
// The walks see only visible text nodes: a text node none of whose
// ancestors is hidden. Each move works on a copy of the pointer and commits
// it only when the target was found, so a failed move leaves the pointer
// where it was.
#include <algorithm>

#include "dom/ldomnode.h"
#include "dom/nodedisplay.h"
#include "dom/position.h"

namespace {

bool isBlank(lvchar16 c) { return c == u' '; }

bool isSentenceEnd(lvchar16 c) { return c == u'.' || c == u'!' || c == u'?' || c == u'\u2026'; }

bool isVisibleText(const ldomNode* node) {
    if (!node || !node->isText()) return false;
    for (const ldomNode* n = node->getParentNode(); n; n = n->getParentNode())
        if (isHiddenDisplay(nodeDisplay(n))) return false;
    return true;
}

// The text of the pointer's node, decoded once per node visited.
struct NodeText {
    const ldomNode* node = nullptr;
    LVString16 text;

    const LVString16& of(const ldomNode* n) {
        if (n != node) {
            node = n;
            text = n->getText();
        }
        return text;
    }
};

int32_t clampOffset(int32_t offset, int32_t length) {
    return offset < 0 ? 0 : offset > length ? length : offset;
}

// The next / previous visible text node (offset 0 / its end). The block
// restriction is that of the node the walk started from.
bool stepNextText(ldomIndexedPointer& p, const ldomNode* block) {
    ldomIndexedPointer q = p;
    for (;;) {
        if (!q.nextText(false)) return false;
        if (block && finalBlockOf(q.getNode()) != block) return false;
        if (isVisibleText(q.getNode())) break;
    }
    p = q;
    return true;
}

bool stepPrevText(ldomIndexedPointer& p, const ldomNode* block, NodeText& t) {
    ldomIndexedPointer q = p;
    for (;;) {
        if (!q.prevText(false)) return false;
        if (block && finalBlockOf(q.getNode()) != block) return false;
        if (isVisibleText(q.getNode())) break;
    }
    q.setOffset(t.of(q.getNode()).length());
    p = q;
    return true;
}

// The final block a walk is restricted to (null: none).
const ldomNode* walkBlock(const ldomIndexedPointer& p, bool thisBlockOnly) {
    return thisBlockOnly ? finalBlockOf(p.getNode()) : nullptr;
}

// Moves (p, i) back over blanks, into earlier text nodes of the walk when
// a node's text runs out; true when a non-blank character precedes i.
bool skipBlanksBack(ldomIndexedPointer& p, int32_t& i, const ldomNode* block, NodeText& t) {
    for (;;) {
        const LVString16& s = t.of(p.getNode());
        while (i > 0 && isBlank(s[i - 1])) --i;
        if (i > 0) return true;
        if (!stepPrevText(p, block, t)) return false;
        i = p.getOffset();
    }
}

// Moves (p, i) forward over blanks, into later text nodes of the walk;
// true when a non-blank character is at i.
bool skipBlanksForward(ldomIndexedPointer& p, int32_t& i, const ldomNode* block, NodeText& t) {
    for (;;) {
        const LVString16& s = t.of(p.getNode());
        while (i < s.length() && isBlank(s[i])) ++i;
        if (i < s.length()) return true;
        if (!stepNextText(p, block)) return false;
        i = 0;
    }
}

}  // namespace

bool ldomIndexedPointer::prevVisibleWordStart(bool thisBlockOnly) {
    if (isNull()) return false;
    NodeText t;
    const ldomNode* block = walkBlock(*this, thisBlockOnly);
    ldomIndexedPointer p = *this;
    if (!isVisibleText(p.getNode())) {
        if (!stepPrevText(p, block, t)) return false;
    }
    int32_t i = clampOffset(p.getOffset(), t.of(p.getNode()).length());
    if (!skipBlanksBack(p, i, block, t)) return false;
    const LVString16& s = t.of(p.getNode());
    while (i > 0 && !isBlank(s[i - 1])) --i;
    p.setOffset(i);
    *this = std::move(p);
    return true;
}

bool ldomIndexedPointer::nextVisibleWordStart(bool thisBlockOnly) {
    if (isNull()) return false;
    NodeText t;
    const ldomNode* block = walkBlock(*this, thisBlockOnly);
    ldomIndexedPointer p = *this;
    int32_t i = 0;
    if (isVisibleText(p.getNode())) {
        const LVString16& s = t.of(p.getNode());
        i = clampOffset(p.getOffset(), s.length());
        while (i < s.length() && !isBlank(s[i])) ++i;  // the rest of this word
    } else {
        if (!stepNextText(p, block)) return false;
    }
    if (!skipBlanksForward(p, i, block, t)) return false;
    p.setOffset(i);
    *this = std::move(p);
    return true;
}

bool ldomIndexedPointer::prevVisibleWordEnd(bool thisBlockOnly) {
    if (isNull()) return false;
    NodeText t;
    const ldomNode* block = walkBlock(*this, thisBlockOnly);
    ldomIndexedPointer p = *this;
    int32_t i = 0;
    if (isVisibleText(p.getNode())) {
        const LVString16& s = t.of(p.getNode());
        i = clampOffset(p.getOffset(), s.length());
        // Inside a word or just after one: that word is not the target.
        while (i > 0 && !isBlank(s[i - 1])) --i;
    } else {
        if (!stepPrevText(p, block, t)) return false;
        i = p.getOffset();
    }
    if (!skipBlanksBack(p, i, block, t)) return false;
    p.setOffset(i);
    *this = std::move(p);
    return true;
}

bool ldomIndexedPointer::nextVisibleWordEnd(bool thisBlockOnly) {
    if (isNull()) return false;
    NodeText t;
    const ldomNode* block = walkBlock(*this, thisBlockOnly);
    ldomIndexedPointer p = *this;
    int32_t i = 0;
    if (isVisibleText(p.getNode())) {
        i = clampOffset(p.getOffset(), t.of(p.getNode()).length());
    } else {
        if (!stepNextText(p, block)) return false;
    }
    if (!skipBlanksForward(p, i, block, t)) return false;
    const LVString16& s = t.of(p.getNode());
    while (i < s.length() && !isBlank(s[i])) ++i;
    p.setOffset(i);
    *this = std::move(p);
    return true;
}

bool ldomIndexedPointer::atSentenceStart() const {
    if (!isVisibleText(node_)) return false;
    NodeText t;
    const LVString16& s = t.of(node_);
    int32_t i = clampOffset(offset_, s.length());
    if (i < s.length() && isBlank(s[i])) return false;
    if (i > 0 && !isBlank(s[i - 1])) return false;
    // The nearest non-blank before the pointer, in this block.
    int32_t k = i;
    while (k > 0 && isBlank(s[k - 1])) --k;
    if (k > 0) return isSentenceEnd(s[k - 1]);
    const ldomNode* block = finalBlockOf(node_);
    ldomIndexedPointer p = *this;
    while (stepPrevText(p, block, t)) {
        const LVString16& prev = t.of(p.getNode());
        k = prev.length();
        while (k > 0 && isBlank(prev[k - 1])) --k;
        if (k > 0) return isSentenceEnd(prev[k - 1]);
    }
    return true;
}

bool ldomIndexedPointer::atSentenceEnd() const {
    if (!isVisibleText(node_)) return false;
    NodeText t;
    const LVString16& s = t.of(node_);
    int32_t i = clampOffset(offset_, s.length());
    if ((i >= s.length() || isBlank(s[i])) && (i == 0 || isSentenceEnd(s[i - 1]))) return true;
    ldomIndexedPointer copy = *this;
    return !copy.nextVisibleWordStart(true);
}

namespace {

// A pointer outside visible text goes to the next visible text node, else
// to the previous one.
bool enterText(ldomIndexedPointer& p) {
    if (isVisibleText(p.getNode())) return true;
    NodeText t;
    if (stepNextText(p, nullptr)) return true;
    return stepPrevText(p, nullptr, t);
}

}  // namespace

bool ldomIndexedPointer::moveToSentenceStart() {
    if (isNull()) return false;
    ldomIndexedPointer p = *this;
    if (!enterText(p)) return false;
    while (!p.atSentenceStart())
        if (!p.prevVisibleWordStart(true)) return false;
    *this = std::move(p);
    return true;
}

bool ldomIndexedPointer::moveToSentenceEnd() {
    if (isNull()) return false;
    ldomIndexedPointer p = *this;
    if (!enterText(p)) return false;
    while (!p.atSentenceEnd())
        if (!p.nextVisibleWordEnd(true)) return false;
    *this = std::move(p);
    return true;
}

bool ldomIndexedPointer::moveToNextSentence() {
    if (isNull()) return false;
    ldomIndexedPointer p = *this;
    if (!p.atSentenceStart() && !p.moveToSentenceEnd()) return false;
    do {
        if (!p.nextVisibleWordStart(false)) return false;
    } while (!p.atSentenceStart());
    *this = std::move(p);
    return true;
}

bool ldomIndexedPointer::moveToPrevSentence() {
    if (isNull()) return false;
    ldomIndexedPointer p = *this;
    if (!p.moveToSentenceStart()) return false;
    do {
        if (!p.prevVisibleWordStart(false)) return false;
    } while (!p.atSentenceStart());
    *this = std::move(p);
    return true;
}
