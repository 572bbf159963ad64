/*
 * Builds, parses and orders places in the document tree. An ldomPosition keeps a document and a
 * node handle and looks the node up on each getNode call. toString walks up from the node to the
 * root, and positionFromString walks down from the root step by step. Ordering goes through
 * getIndexPath lists that compareIndexPaths compares. ldomIndexedPointer keeps that list next to a
 * live node pointer, so every walk must update node and path together; the text walks build on
 * nextNode and prevNode and restore a saved copy when they find nothing.
 */
#include "dom/position.h"

#include <algorithm>

#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "dom/nodedisplay.h"

// ---- ldomPosition -----------------------------------------------------------------

ldomPosition::ldomPosition(const ldomNode* node, int32_t offset) {
    // A null or isNull node leaves doc_ null and ref_ 0, so the result is the null position
    // whatever offset was passed.
    if (!node || node->isNull()) return;
    doc_ = node->getDocument();
    ref_ = node->getRef();
    offset_ = offset;
}

ldomNode* ldomPosition::getNode() const { return isNull() ? nullptr : doc_->getNodeById(ref_); }

LVString16 ldomPosition::toString() const {
    ldomNode* node = getNode();
    if (!node) return LVString16();
    std::vector<LVString16> segments;
    // Segments are gathered leaf first, the node's own before its parent's; the loop stops at the
    // root, which adds no segment.
    for (ldomNode* n = node; n && !n->isRoot(); n = n->getParentNode()) {
        ldomNode* parent = n->getParentNode();
        if (!parent) return LVString16();  // detached
        int rank = 0;
        bool hasOthers = false;
        // A node that getSameKindRank cannot place empties the whole string, as a detached node
        // does.
        if (!n->getSameKindRank(rank, hasOthers)) return LVString16();  // not listed
        LVString16 seg(n->isElement() ? n->getNodeName() : LVString16("text()"));
        if (hasOthers) {
            seg.append(1, u'[');
            seg.appendNumber(rank);
            seg.append(1, u']');
        }
        segments.push_back(std::move(seg));
    }
    // Appends grow a string exactly, so reserve the whole length first.
    int32_t total = 12;
    // Each segment needs its length plus one for the '/' before it.
    for (const LVString16& seg : segments) total += seg.length() + 1;
    LVString16 out;
    out.reserve(total);
    // Walking backwards emits root first, so gathered [text(), p[3], body] becomes
    // /body/p[3]/text().
    for (size_t i = segments.size(); i-- > 0;) {
        out.append(1, u'/');
        out.append(segments[i]);
    }
    // No segments means the node is the root, written as a lone '/' so an offset still follows a
    // slash.
    if (segments.empty()) out.append(1, u'/');
    if (offset_ >= 0) {
        out.append(1, u'.');
        out.appendNumber(offset_);
    }
    return out;
}

bool ldomPosition::getIndexPath(std::vector<int32_t>& path) const {
    // On a false return path may hold the indexes gathered before the failure.
    path.clear();
    ldomNode* n = getNode();
    if (!n) return false;
    while (!n->isRoot()) {
        int i = n->getNodeIndex();
        // A negative index is taken as the parent not listing the node, and the walk gives up.
        if (i < 0) return false;
        path.push_back(i);
        n = n->getParentNode();
    }
    // Indexes were pushed from the node upward; reversing puts the root's child first, so child 2
    // of the root's child 0 yields [0, 2].
    std::reverse(path.begin(), path.end());
    return true;
}

int compareIndexPaths(const int32_t* a, size_t aLength, int32_t aOffset, const int32_t* b,
                      size_t bLength, int32_t bOffset) {
    // The first differing index decides, since the two branches split at that depth.
    size_t n = std::min(aLength, bLength);
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    // Equal lengths with equal prefixes mean the same node, so the offsets decide.
    if (aLength == bLength) return aOffset < bOffset ? -1 : aOffset > bOffset ? 1 : 0;
    // One node lies inside the other: the inner one is after a child-index
    // position on the outer element when its branch is at or past that index.
    if (aLength > bLength) return a[bLength] >= bOffset ? 1 : -1;
    // Example: b is element [0] with offset 2; a at [0, 2, 4] has branch 2 >= 2 and sorts after, a
    // at [0, 1] sorts before. With offset -1 every descendant sorts after, so the element comes
    // first.
    return b[aLength] >= aOffset ? -1 : 1;
}

int ldomPosition::compare(const ldomPosition& other) const {
    // Null positions sort before all others and equal each other.
    if (isNull() || other.isNull()) return isNull() == other.isNull() ? 0 : isNull() ? -1 : 1;
    std::vector<int32_t> a, b;
    // Without usable paths (different documents, or a node gone or unlisted) the handle then the
    // offset give a fixed order; positions on one node still order by offset.
    if (doc_ != other.doc_ || !getIndexPath(a) || !other.getIndexPath(b)) {
        if (ref_ != other.ref_) return ref_ < other.ref_ ? -1 : 1;
        return offset_ < other.offset_ ? -1 : offset_ > other.offset_ ? 1 : 0;
    }
    return compareIndexPaths(a.data(), a.size(), offset_, b.data(), b.size(), other.offset_);
}

// ---- parsing ---------------------------------------------------------------------------

namespace {

bool isDigit(lvchar16 c) { return c >= u'0' && c <= u'9'; }

// Reads decimal digits at s[pos..); false when there are none or the value
// does not fit in 31 bits.
bool readNumber(const LVString16& s, int32_t& pos, int32_t& out) {
    // Accumulating in 64 bits and testing after each digit catches overflow before the value could
    // wrap; leading zeros are accepted, so "007" reads 7, and pos is left after the digits.
    int64_t v = 0;
    int32_t start = pos;
    while (pos < s.length() && isDigit(s[pos])) {
        v = v * 10 + (s[pos] - u'0');
        if (v > INT32_MAX) return false;
        ++pos;
    }
    if (pos == start) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// Reads an optional "[n]" (n >= 1); index stays 0 when absent.
bool readIndex(const LVString16& s, int32_t& pos, int32_t& index) {
    index = 0;
    if (pos >= s.length() || s[pos] != u'[') return true;
    ++pos;
    // "[0]" and an unclosed bracket both fail, which the caller treats as a failed parse.
    if (!readNumber(s, pos, index) || index < 1) return false;
    if (pos >= s.length() || s[pos] != u']') return false;
    ++pos;
    return true;
}

// The n-th (from 1) text child, or with n == 0 the only text child.
ldomNode* textChild(const ldomNode* parent, int32_t n) {
    // Only text children are counted; with n == 0 a second one makes the result null, since the
    // unindexed form no longer picks one node.
    ldomNode* found = nullptr;
    int seen = 0;
    int count = parent->getChildCount();
    for (int i = 0; i < count; ++i) {
        ldomNode* c = parent->getChildNode(i);
        if (!c || !c->isText()) continue;
        ++seen;
        if (n > 0 && seen == n) return c;
        if (n == 0) {
            if (found) return nullptr;  // not the only one
            found = c;
        }
    }
    return n == 0 ? found : nullptr;
}

int32_t textLength(const ldomNode* text) {
    const char* data = nullptr;
    uint32_t len = 0;
    // Text offsets count characters of the UTF-8 data, not bytes; unreadable text counts as empty.
    if (!text->getTextBytes(data, len)) return 0;
    return static_cast<int32_t>(countUtf8Chars(data, len));
}

}  // namespace

ldomPosition positionFromString(ldomDocument* doc, const LVString16& s) {
    if (!doc || s.empty()) return ldomPosition();
    // An id names a node rather than a path, so its offset is always -1; a lone '#' names nothing.
    if (s[0] == u'#') {
        if (s.length() < 2) return ldomPosition();
        ldomNode* target = doc->getNodeByIdValue(s.substr(1));
        return target ? ldomPosition(target, -1) : ldomPosition();
    }
    ldomNode* node = doc->getRootNode();
    if (!node) return ldomPosition();
    int32_t pos = 0;
    const int32_t len = s.length();
    // A lone "/" (possibly followed by an offset) names the root.
    if (s[0] == u'/' && (len == 1 || s[1] == u'.')) pos = 1;
    while (pos < len) {
        lvchar16 c = s[pos];
        // The number must run to the end of the string and may equal the limit, placing the
        // position after the last character or child: a 10-character text accepts .10 but not .11.
        if (c == u'.') {
            ++pos;
            int32_t offset = 0;
            if (!readNumber(s, pos, offset) || pos != len) return ldomPosition();
            int32_t limit = node->isText() ? textLength(node) : node->getChildCount();
            if (offset > limit) return ldomPosition();
            return ldomPosition(node, offset);
        }
        // Steps descend only from elements, so a step after a text step fails; a string starting
        // with '.' gives an offset on the root.
        if (c != u'/' || !node->isElement()) return ldomPosition();
        ++pos;
        int32_t start = pos;
        while (pos < len && s[pos] != u'/' && s[pos] != u'[' && s[pos] != u'.') ++pos;
        LVString16 name = s.substr(start, pos - start);
        if (name.empty()) return ldomPosition();
        ldomNode* next = nullptr;
        // An all-digit name is a 1-based index over children of any kind, so "/1" is the first
        // child.
        bool digits = std::all_of(name.begin(), name.end(), isDigit);
        if (digits) {
            int32_t p = 0, n = 0;
            if (!readNumber(name, p, n) || n < 1) return ldomPosition();
            next = node->getChildNode(n - 1);
        } else if (name == "text()") {
            int32_t n = 0;
            if (!readIndex(s, pos, n)) return ldomPosition();
            next = textChild(node, n);
        } else {
            int32_t n = 0;
            if (!readIndex(s, pos, n)) return ldomPosition();
            // A name the document never registered gives id 0 and matches nothing.
            uint16_t id = doc->findElementNameIndex(name);
            if (!id) return ldomPosition();
            // A step that does not match is tried inside an only child, so
            // that paths written without a wrapper element still resolve.
            for (ldomNode* at = node; at && at->isElement();) {
                // findChildElement gets n - 1 for "[n]" and -1 when no index was written.
                next = at->findChildElement(ldomNode::kAnyNamespace, id, n > 0 ? n - 1 : -1);
                if (next || at->getChildCount() != 1) break;
                at = at->getChildNode(0);
            }
        }
        if (!next) return ldomPosition();
        // Only '/', '.' or the end may follow a step, which also rejects "/2[1]".
        if (pos < len && s[pos] != u'/' && s[pos] != u'.') return ldomPosition();
        node = next;
    }
    return ldomPosition(node, -1);
}

// ---- ldomIndexedPointer ------------------------------------------------------------------

ldomIndexedPointer::ldomIndexedPointer(const ldomPosition& position) {
    // If the path cannot be built the pointer stays null, so node and path are only ever set
    // together.
    std::vector<int32_t> path;
    if (!position.getIndexPath(path)) return;
    set(position.getNode(), std::move(path), position.getOffset());
}

ldomIndexedPointer::ldomIndexedPointer(const ldomNode* node, int32_t offset)
    : ldomIndexedPointer(ldomPosition(node, offset)) {}

void ldomIndexedPointer::set(ldomNode* node, std::vector<int32_t>&& path, int32_t offset) {
    node_ = node;
    path_ = std::move(path);
    offset_ = offset;
}

int ldomIndexedPointer::compare(const ldomIndexedPointer& other) const {
    // Unlike ldomPosition::compare this never checks documents; only the stored paths and offsets
    // count.
    if (isNull() || other.isNull()) return isNull() == other.isNull() ? 0 : isNull() ? -1 : 1;
    return compareIndexPaths(path_.data(), path_.size(), offset_, other.path_.data(),
                             other.path_.size(), other.offset_);
}

bool ldomIndexedPointer::parent() {
    // The root has an empty path and nothing to climb to.
    if (!node_ || path_.empty()) return false;
    ldomNode* p = node_->getParentNode();
    if (!p) return false;
    node_ = p;
    path_.pop_back();
    offset_ = -1;
    return true;
}

bool ldomIndexedPointer::child(int index) {
    if (!node_ || !node_->isElement()) return false;
    ldomNode* c = node_->getChildNode(index);
    if (!c) return false;
    node_ = c;
    path_.push_back(index);
    offset_ = -1;
    return true;
}

bool ldomIndexedPointer::firstChild() { return child(0); }

bool ldomIndexedPointer::lastChild() {
    return node_ && node_->isElement() && child(node_->getChildCount() - 1);
}

bool ldomIndexedPointer::nextSibling() {
    if (!node_ || path_.empty()) return false;
    ldomNode* p = node_->getParentNode();
    // The sibling is found from the stored index plus one, not by searching the parent's list, so
    // path_ must stay in step with node_.
    ldomNode* s = p ? p->getChildNode(path_.back() + 1) : nullptr;
    if (!s) return false;
    node_ = s;
    ++path_.back();
    offset_ = -1;
    return true;
}

bool ldomIndexedPointer::prevSibling() {
    if (!node_ || path_.empty() || path_.back() == 0) return false;
    ldomNode* p = node_->getParentNode();
    ldomNode* s = p ? p->getChildNode(path_.back() - 1) : nullptr;
    if (!s) return false;
    node_ = s;
    --path_.back();
    offset_ = -1;
    return true;
}

bool ldomIndexedPointer::nextNode(bool skipChildren, const ldomNode* stop) {
    if (!node_) return false;
    if (!skipChildren && node_->isElement() && node_->getChildCount() > 0) return child(0);
    // Climb until an ancestor has a next sibling; nothing changes on failure.
    ldomNode* n = node_;
    size_t depth = path_.size();
    // depth is n's path length, so path_[depth - 1] is n's index in p, and reaching stop keeps the
    // walk inside stop's subtree. Example: at [0, 2, 1], if [0, 2] has no child 2 the next try is
    // child 3 of [0], giving [0, 3].
    while (depth > 0 && n != stop) {
        ldomNode* p = n->getParentNode();
        if (!p) return false;
        int32_t i = path_[depth - 1] + 1;
        if (i < p->getChildCount()) {
            ldomNode* s = p->getChildNode(i);
            if (!s) return false;
            // Truncating drops the levels climbed out of before the last index is replaced.
            path_.resize(depth);
            path_[depth - 1] = i;
            node_ = s;
            offset_ = -1;
            return true;
        }
        n = p;
        --depth;
    }
    return false;
}

bool ldomIndexedPointer::prevNode() {
    if (!node_ || path_.empty()) return false;
    if (path_.back() == 0) return parent();
    if (!prevSibling()) return false;
    // From the previous sibling, last children are taken down to the deepest last node, which
    // directly precedes the old node.
    while (node_->isElement() && node_->getChildCount() > 0)
        if (!lastChild()) break;
    return true;
}

bool ldomIndexedPointer::prevElement() {
    // prevNode moves the pointer on every step, so the copy restores it when no element is found.
    ldomIndexedPointer saved = *this;
    while (prevNode())
        if (node_->isElement()) return true;
    *this = std::move(saved);
    return false;
}

bool ldomIndexedPointer::nextText(bool thisBlockOnly) {
    // The block is nextNode's stop so the walk never climbs out of it; null lets it run to the end
    // of the document.
    const ldomNode* block = thisBlockOnly ? finalBlockOf(node_) : nullptr;
    ldomIndexedPointer saved = *this;
    while (nextNode(false, block)) {
        if (node_->isText()) {
            offset_ = 0;
            return true;
        }
    }
    *this = std::move(saved);
    return false;
}

bool ldomIndexedPointer::prevText(bool thisBlockOnly) {
    const ldomNode* block = thisBlockOnly ? finalBlockOf(node_) : nullptr;
    if (block && block == node_) return false;  // nothing of the block lies before it
    ldomIndexedPointer saved = *this;
    // Reaching the block itself means all of the block before the pointer has been seen.
    while (prevNode() && node_ != block) {
        if (node_->isText()) {
            offset_ = 0;
            return true;
        }
    }
    *this = std::move(saved);
    return false;
}

int ldomIndexedPointer::ancestorLevel(uint16_t elementId) const {
    // level drops by one per step up, so it stays n's depth, with the root at 0.
    int level = static_cast<int>(path_.size());
    for (const ldomNode* n = node_; n && level >= 0; n = n->getParentNode(), --level)
        if (n->isElement() && n->getNodeId() == elementId) return level;
    return -1;
}
