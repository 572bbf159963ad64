/*
 * Implements the node operations of the document tree. Each ldomNode is a small handle whose type
 * says where its data lives: either in a mutable element or text object held by the document, or
 * in a packed little-endian record in the document's element or text storage. DomInternals decodes
 * and writes those records and checks every read against the bytes its chunk holds; it also keeps
 * child positions and same-kind ranks in the document's sibling cache. Readers accept either form.
 * A change first calls modify(), which copies the record into a mutable object, and persist()
 * packs it back, splitting text too long for one record into following siblings.
 */
#include "dom/ldomnode.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "dom/imagenames.h"
#include "dom/ldomdocument.h"
#include "foundation/log.h"
#include "foundation/textutil.h"

// Persistent record layouts (little-endian, 16-byte aligned).
//
// Text record:
//   0 u16 type (2)        2 u16 size / 16 (saturated; never read back)
//   4 u32 own handle      8 u32 parent handle
//  12 u16 text length    14 UTF-8 text
//
// Element record:
//   0 u16 type (1)        2 u16 size / 16 (saturated; never read back)
//   4 u32 own handle      8 u32 parent handle
//  12 u16 name id        14 u16 namespace id
//  16 u16 attr count     18 u8 render method      19 u8 reserved
//  20 u32 child count    24 u32 child handles...
//  then per attribute: u16 namespace id, u16 attribute id, u32 value index
//
// The size of a record is always recomputed from its counts and checked
// against the bytes its chunk holds.

namespace {

// Record type tags kept in the first u16. A view refuses a record whose tag does not match, and
// that includes a freed record, because freeRecord zeroes this tag.
constexpr uint16_t kRecordText = 2;
constexpr uint16_t kRecordElement = 1;
// Fixed header sizes before the variable part: text bytes start at offset 14 and child handles at
// offset 24. Each attribute entry takes 8 bytes.
constexpr uint32_t kTextHeader = 14;
constexpr uint32_t kElementHeader = 24;
constexpr uint32_t kAttrEntry = 8;
// Returned by the record writers when no record could be written, and checked by every caller
// before it touches the node.
constexpr uint32_t kNoAddress = ldomDataStorageManager::kNoAddress;
// Ancestor walks stop after this many steps even on a damaged tree.
constexpr int kMaxWalk = 2 * static_cast<int>(kMaxNodeIndex) + 2;

// Computed in 64 bits so that sizes built from large counts do not wrap before writeElementRecord
// checks them. Example: 14 + 5 text bytes = 19, which rounds to 32.
uint64_t roundUp16(uint64_t n) { return (n + 15) & ~uint64_t(15); }

// Example: 3 children and 2 attributes give 24 + 12 + 16 = 52 bytes, rounded up to 64.
uint64_t elementRecordSize(uint64_t children, uint64_t attrs) {
    return roundUp16(kElementHeader + 4 * children + kAttrEntry * attrs);
}

// Length of the first piece of text[0..len) that fits max bytes without
// cutting a UTF-8 sequence (cuts at max when the bytes are not UTF-8).
size_t utf8PieceLength(const char* text, size_t len, size_t max) {
    // Text that already fits is taken whole, so text[max] is only read when len > max and that
    // byte exists.
    if (len <= max) return len;
    // Steps back from the cut over continuation bytes (10xxxxxx) so that the cut lands on a lead
    // byte. Example: max 10 and a 3-byte character at 8..10: text[10] and text[9] are continuation
    // bytes, so k ends at 8 and the piece is 8 bytes long.
    size_t k = max;
    while (k > max - 3 && (static_cast<uint8_t>(text[k]) & 0xC0) == 0x80) --k;
    // After three steps back a continuation byte still cannot start a sequence; such bytes are not
    // UTF-8, and the cut falls back to max.
    if ((static_cast<uint8_t>(text[k]) & 0xC0) == 0x80) k = max;
    return k;
}

// Stores the fields in the order x, width, y, height, which is the order getRenderData reads them
// back in.
void storeRect(uint8_t* p, const RenderRect& r) {
    storeLE32(p, static_cast<uint32_t>(r.x));
    storeLE32(p + 4, static_cast<uint32_t>(r.width));
    storeLE32(p + 8, static_cast<uint32_t>(r.y));
    storeLE32(p + 12, static_cast<uint32_t>(r.height));
}

// Logged by the child-changing methods when they are called on a node that is not an element.
const char* const kTextIsReadOnly =
    "Text node is persistent (read-only)! Call modify() to get r/w instance.";

}  // namespace

// Access to the document internals behind the node operations.
struct DomInternals {
    // A checked window onto a persistent element record. p points into storage, and childRefs
    // treats it as movable when other records are read, so callers take what they need from it
    // right away.
    struct ElementView {
        uint8_t* p = nullptr;
        uint32_t childCount = 0;
        uint32_t attrCount = 0;
        // Attribute entries follow the child handles. Example: with 3 children, entry 1 starts at
        // 24 + 12 + 8 = 44.
        uint32_t attrOffset(uint32_t i) const {
            return kElementHeader + 4 * childCount + kAttrEntry * i;
        }
    };
    // length is the u16 byte count from offset 12, already checked to fit inside the chunk.
    struct TextView {
        const uint8_t* p = nullptr;
        uint32_t length = 0;
    };

    // A node carries only a document index, so every call looks the document up in the registry
    // again.
    static lxmlDocBase* doc(const ldomNode* n) {
        return static_cast<lxmlDocBase*>(DocumentRegistry::get(n->getDocIndex()));
    }
    static uint32_t type(const ldomNode* n) { return nodeHandleType(n->getHandle()); }

    // Gives null for anything other than a non-null mutable element. Callers use this as the test
    // for the mutable case and otherwise fall back to the persistent record.
    static ldomMutableElement* mutElement(const ldomNode* n) {
        return type(n) == NodeTypeMutableElement && !n->isNull() ? doc(n)->mutableElement(n->data_)
                                                                 : nullptr;
    }
    static ldomMutableText* mutText(const ldomNode* n) {
        return type(n) == NodeTypeMutableText && !n->isNull() ? doc(n)->mutableText(n->data_)
                                                              : nullptr;
    }

    // The record of a persistent element, checked against its chunk.
    static bool elementView(const ldomNode* n, ElementView& v) {
        if (n->isNull() || type(n) != NodeTypePersistentElement) return false;
        uint32_t avail = 0;
        uint8_t* p = doc(n)->elementStorage_.recordAt(n->data_, kElementHeader, &avail);
        // The tag is checked before any count in the record is trusted.
        if (!p || loadLE16(p) != kRecordElement) return false;
        uint32_t children = loadLE32(p + 20);
        uint32_t attrs = loadLE16(p + 16);
        // The whole record size is recomputed from the counts, because the stored size field is
        // saturated. This is done in 64 bits: for example, 2^30 children times 4 would wrap in
        // 32-bit arithmetic and pass the check.
        if (kElementHeader + 4ull * children + uint64_t(kAttrEntry) * attrs > avail) {
            LOG_ERROR("element record of node %u does not fit its chunk", n->getDataIndex());
            return false;
        }
        v.p = p;
        v.childCount = children;
        v.attrCount = attrs;
        return true;
    }

    // Same checks as elementView, for a text record: tag 2, and 14 + length must fit inside the
    // chunk.
    static bool textView(const ldomNode* n, TextView& v) {
        if (n->isNull() || type(n) != NodeTypePersistentText) return false;
        uint32_t avail = 0;
        const uint8_t* p = doc(n)->textStorage_.recordAt(n->data_, kTextHeader, &avail);
        if (!p || loadLE16(p) != kRecordText) return false;
        uint32_t len = loadLE16(p + 12);
        if (kTextHeader + len > avail) return false;
        v.p = p;
        v.length = len;
        return true;
    }

    // Reads the parent reference from wherever the node's data lives. 0 means either no parent or
    // an unreadable record. The default branch covers persistent text.
    static NodeHandle parentRef(const ldomNode* n) {
        switch (type(n)) {
            case NodeTypeMutableElement:
                if (ldomMutableElement* m = mutElement(n)) return m->parent;
                return 0;
            case NodeTypeMutableText:
                if (ldomMutableText* t = mutText(n)) return t->parent;
                return 0;
            case NodeTypePersistentElement: {
                ElementView v;
                return elementView(n, v) ? loadLE32(v.p + 8) : 0;
            }
            default: {
                TextView v;
                return textView(n, v) ? loadLE32(v.p + 8) : 0;
            }
        }
    }

    // Changes only the parent field and leaves the node's form as it is. A persistent record is
    // rewritten in place at offset 8, without modify().
    static void setParentRef(ldomNode* n, NodeHandle parent) {
        uint8_t bytes[4];
        storeLE32(bytes, parent);
        switch (type(n)) {
            case NodeTypeMutableElement:
                if (ldomMutableElement* m = mutElement(n)) m->parent = parent;
                break;
            case NodeTypeMutableText:
                if (ldomMutableText* t = mutText(n)) t->parent = parent;
                break;
            case NodeTypePersistentElement:
                doc(n)->elementStorage_.writeAt(n->data_, 8, bytes, 4);
                break;
            default:
                doc(n)->textStorage_.writeAt(n->data_, 8, bytes, 4);
                break;
        }
    }

    // Allocates a text record rounded up to 16 bytes and fills it in. len is stored as a u16, and
    // the callers shown pass pieces cut at kMaxTextBytes.
    static uint32_t writeTextRecord(lxmlDocBase* d, NodeHandle own, NodeHandle parent,
                                    const char* text, uint32_t len) {
        uint32_t size = static_cast<uint32_t>(roundUp16(kTextHeader + len));
        uint32_t address = kNoAddress;
        uint8_t* p = d->textStorage_.allocRecord(size, address);
        if (!p) return kNoAddress;
        storeLE16(p, kRecordText);
        storeLE16(p + 2, static_cast<uint16_t>(std::min<uint32_t>(size / 16, 0xFFFF)));
        storeLE32(p + 4, own);
        storeLE32(p + 8, parent);
        storeLE16(p + 12, static_cast<uint16_t>(len));
        if (len) std::memcpy(p + kTextHeader, text, len);
        return address;
    }

    // Packs a mutable element into a new record: the header, then the child handles in list order,
    // then one entry per attribute.
    static uint32_t writeElementRecord(lxmlDocBase* d, NodeHandle own,
                                       const ldomMutableElement& m) {
        uint64_t size = elementRecordSize(m.children.size(), m.attrs.size());
        // Refuses a size too large for the u32 allocation request, and more attributes than
        // kMaxAttributes, in the same way as a failed allocation.
        if (size > 0xFFFFFFF0u || m.attrs.size() > ldomNode::kMaxAttributes) return kNoAddress;
        uint32_t address = kNoAddress;
        uint8_t* p = d->elementStorage_.allocRecord(static_cast<uint32_t>(size), address);
        if (!p) return kNoAddress;
        storeLE16(p, kRecordElement);
        storeLE16(p + 2, static_cast<uint16_t>(std::min<uint64_t>(size / 16, 0xFFFF)));
        storeLE32(p + 4, own);
        storeLE32(p + 8, m.parent);
        storeLE16(p + 12, m.nameId);
        storeLE16(p + 14, m.nsId);
        storeLE16(p + 16, static_cast<uint16_t>(m.attrs.size()));
        p[18] = m.renderMethod;
        storeLE32(p + 20, static_cast<uint32_t>(m.children.size()));
        uint8_t* q = p + kElementHeader;
        for (NodeHandle c : m.children) {
            storeLE32(q, c);
            q += 4;
        }
        for (const ldomAttribute& a : m.attrs) {
            storeLE16(q, a.nsid);
            storeLE16(q + 2, a.id);
            storeLE32(q + 4, a.valueIndex);
            q += kAttrEntry;
        }
        return address;
    }

    // Creates a persistent text node under a mutable element, at position
    // `at` of its child list (clipped).
    static ldomNode* newTextChild(ldomNode* parent, size_t at, const char* text, uint32_t len) {
        // The parent must already be mutable; for any other node nothing is created.
        lxmlDocBase* d = doc(parent);
        ldomMutableElement* m = mutElement(parent);
        if (!m) return nullptr;
        // The instance is taken before the record is written, so the record can carry the node's
        // own handle.
        ldomNode* n = d->allocInstance(NodeTypePersistentText);
        if (!n) return nullptr;
        uint32_t address = writeTextRecord(d, n->getHandle(), parent->getRef(), text, len);
        // On a failed write the instance is given back, so no node is left without a record.
        if (address == kNoAddress) {
            d->freeInstance(n);
            return nullptr;
        }
        n->data_ = address;
        // Bumps the sibling-cache generation before the child list changes, so ranks computed for
        // the old list are dropped.
        treeChanged(parent);
        // An `at` past the end appends; insertChildText passes SIZE_MAX for exactly this.
        if (at >= m->children.size())
            m->children.push_back(n->getRef());
        else
            m->children.insert(m->children.begin() + static_cast<std::ptrdiff_t>(at), n->getRef());
        return n;
    }

    // ---- where children stand (lxmlDocBase::SiblingCache) ----

    static constexpr uint32_t kNoIndex = ~0u;

    // Every change to a child list calls this. siblings() then clears the record of which parents
    // are ranked on its next use. Remembered child indexes are not cleared, because childIndex
    // checks each one before using it.
    static void treeChanged(const ldomNode* n) { ++doc(n)->siblings_.generation; }

    // The rank tables themselves are kept; only the set of ranked parents is cleared, so each
    // parent is ranked again on demand.
    static lxmlDocBase::SiblingCache& siblings(lxmlDocBase* d) {
        lxmlDocBase::SiblingCache& c = d->siblings_;
        if (c.builtFor != c.generation) {
            c.ranked.clear();
            c.builtFor = c.generation;
        }
        return c;
    }

    // The index-th child reference of parent (0 when there is none).
    static NodeHandle childRefAt(const ldomNode* parent, uint32_t index) {
        if (ldomMutableElement* m = mutElement(parent))
            return index < m->children.size() ? m->children[index] : 0;
        ElementView v;
        if (!elementView(parent, v) || index >= v.childCount) return 0;
        return loadLE32(v.p + kElementHeader + 4 * index);
    }

    // The children's references, copied: reading other records may move a
    // persistent parent's record.
    static bool childRefs(const ldomNode* parent, std::vector<NodeHandle>& refs) {
        refs.clear();
        if (ldomMutableElement* m = mutElement(parent)) {
            refs = m->children;
            return true;
        }
        ElementView v;
        if (!elementView(parent, v)) return false;
        refs.resize(v.childCount);
        for (uint32_t i = 0; i < v.childCount; ++i)
            refs[i] = loadLE32(v.p + kElementHeader + 4 * i);
        return true;
    }

    // Gives a writable slot for ref, in the element table (table[1]) or the text table (table[0]),
    // indexed by node index. A table grows to cover both that index and the document's current
    // maximum, and new slots start as kNoIndex. The reference stays valid only until that table
    // grows again.
    static uint32_t& slotFor(lxmlDocBase* d, std::vector<uint32_t>* table, NodeHandle ref) {
        int kind = nodeHandleIsElement(ref) ? 1 : 0;
        uint32_t i = nodeHandleIndex(ref);
        std::vector<uint32_t>& v = table[kind];
        if (i >= v.size()) {
            uint32_t max = kind ? d->elements_.maxIndex : d->texts_.maxIndex;
            v.resize(std::max(i, max) + 1u, kNoIndex);
        }
        return v[i];
    }

    // Position of child in parent's list, or -1. A remembered index is
    // checked against the list, so it needs no invalidation; a new last
    // child (the common case while a book is read) is found without a scan.
    // Otherwise every child of the parent gets its index in one pass.
    static int childIndex(const ldomNode* parent, const ldomNode* child) {
        lxmlDocBase* d = doc(parent);
        lxmlDocBase::SiblingCache& c = d->siblings_;
        NodeHandle ref = child->getRef();
        uint32_t& slot = slotFor(d, c.index, ref);
        // Example: the slot says 4 and child 4 of parent is this same ref, so the answer comes
        // without reading any other child.
        if (slot != kNoIndex && childRefAt(parent, slot) == ref) return static_cast<int>(slot);
        int count = parent->getChildCount();
        // Checks the last child next, before any full pass.
        if (count > 0 && childRefAt(parent, static_cast<uint32_t>(count - 1)) == ref) {
            slot = static_cast<uint32_t>(count - 1);
            return count - 1;
        }
        std::vector<NodeHandle> refs;
        if (!childRefs(parent, refs)) return -1;
        // Backwards, so that a node listed twice (a damaged tree) gets its
        // first place.
        for (size_t i = refs.size(); i-- > 0;)
            if (refs[i]) slotFor(d, c.index, refs[i]) = static_cast<uint32_t>(i);
        // Fetched again, because the pass above may have grown the table and moved the earlier
        // slot.
        uint32_t i = slotFor(d, c.index, ref);
        return i != kNoIndex && childRefAt(parent, i) == ref ? static_cast<int>(i) : -1;
    }

    // Computes child's 1-based rank among parent's children of the same kind (text, or elements
    // with the same name id), and whether other children of that kind exist. All children of a
    // parent are ranked in one pass, and the result is kept until the next tree change.
    static bool childRank(const ldomNode* parent, const ldomNode* child, int& rank,
                          bool& hasOthers) {
        // Confirms that child really is in parent's list before any rank stored for it is trusted.
        if (childIndex(parent, child) < 0) return false;
        lxmlDocBase* d = doc(parent);
        lxmlDocBase::SiblingCache& c = siblings(d);
        NodeHandle parentRef = parent->getRef();
        if (!c.ranked.count(parentRef)) {
            std::vector<NodeHandle> refs;
            if (!childRefs(parent, refs)) return false;
            // Kind key: 0 for text, 1 + name id for an element; ~0 for a
            // child that cannot be read.
            std::vector<uint32_t> keys(refs.size(), ~0u), ranks(refs.size(), 0);
            std::unordered_map<uint32_t, uint32_t> counts;
            for (size_t i = 0; i < refs.size(); ++i) {
                ldomNode* n = refs[i] ? d->getNodeById(refs[i]) : nullptr;
                if (!n) continue;
                keys[i] = n->isElement() ? 1u + n->getNodeId() : 0u;
                // Example: children p, text, p, div give keys 1+p, 0, 1+p, 1+div and ranks 1, 1,
                // 2, 1; the counts end at p 2, text 1, div 1.
                ranks[i] = ++counts[keys[i]];
            }
            for (size_t i = 0; i < refs.size(); ++i) {
                if (keys[i] == ~0u) continue;
                // kHasOthers is a flag or'ed onto the stored rank. In the example, both p children
                // get it; the text and the div do not.
                uint32_t others = counts[keys[i]] > 1 ? lxmlDocBase::SiblingCache::kHasOthers : 0;
                slotFor(d, c.rank, refs[i]) = ranks[i] | others;
            }
            c.ranked.insert(parentRef);
        }
        const std::vector<uint32_t>& v = c.rank[child->isElement() ? 1 : 0];
        uint32_t k = child->getDataIndex();
        // A slot never filled (table too short), or one holding rank 0, gives false.
        if (k >= v.size()) return false;
        rank = static_cast<int>(v[k] & ~lxmlDocBase::SiblingCache::kHasOthers);
        hasOthers = (v[k] & lxmlDocBase::SiblingCache::kHasOthers) != 0;
        return rank > 0;
    }

    // Marks the record dead by zeroing its u16 type tag, which elementView and textView then
    // reject.
    static void freeRecord(ldomDataStorageManager& storage, uint32_t address) {
        const uint8_t zero[2] = {0, 0};
        storage.writeAt(address, 0, zero, 2);
    }

    // Frees one node (its subtree is handled by the caller).
    static void freeNode(ldomNode* n) {
        lxmlDocBase* d = doc(n);
        treeChanged(n);
        switch (type(n)) {
            case NodeTypeMutableElement:
            case NodeTypePersistentElement: {
                // Tells the document the element is going while its name and attributes can still
                // be read.
                d->onElementDestroyed(n);
                NodeHandle h = n->getRef();
                // Clear render data only where its chunk exists.
                if ((h >> 15) < d->rectStorage_.chunkCount()) n->setRenderData(RenderRect());
                // These chunk indexes are the ones setRenderData (h >> 15) and setStyleRecord (h
                // >> 16) write to.
                if ((h >> 16) < d->styleStorage_.chunkCount()) n->setStyleRecord(NodeStyleRecord());
                if (type(n) == NodeTypeMutableElement)
                    d->releaseMutableElement(n->data_);
                else
                    freeRecord(d->elementStorage_, n->data_);
                break;
            }
            case NodeTypeMutableText:
                d->releaseMutableText(n->data_);
                break;
            default:
                freeRecord(d->textStorage_, n->data_);
                break;
        }
        // The instance is given back last, after its handle has been used above.
        d->freeInstance(n);
    }
};

// ---- identity and tree ---------------------------------------------------------------------

ldomDocument* ldomNode::getDocument() const {
    if (isNull()) return nullptr;
    return static_cast<ldomDocument*>(DocumentRegistry::get(getDocIndex()));
}

// Follows the parent reference stored with the node's data. A detached node (reference 0) has no
// parent.
ldomNode* ldomNode::getParentNode() const {
    if (isNull()) return nullptr;
    NodeHandle p = DomInternals::parentRef(this);
    return p ? DomInternals::doc(this)->getNodeById(p) : nullptr;
}

int ldomNode::getChildCount() const {
    if (ldomMutableElement* m = DomInternals::mutElement(this))
        return static_cast<int>(m->children.size());
    DomInternals::ElementView v;
    return DomInternals::elementView(this, v) ? static_cast<int>(v.childCount) : 0;
}

// A negative or too-large index, or a child reference of 0, gives null.
ldomNode* ldomNode::getChildNode(int index) const {
    if (index < 0) return nullptr;
    NodeHandle ref = 0;
    if (ldomMutableElement* m = DomInternals::mutElement(this)) {
        if (static_cast<size_t>(index) < m->children.size()) ref = m->children[index];
    } else {
        DomInternals::ElementView v;
        if (DomInternals::elementView(this, v) && static_cast<uint32_t>(index) < v.childCount)
            ref = loadLE32(v.p + kElementHeader + 4 * static_cast<uint32_t>(index));
    }
    return ref ? DomInternals::doc(this)->getNodeById(ref) : nullptr;
}

// filterId 0 accepts any element.
ldomNode* ldomNode::getChildElementNode(int index, uint16_t filterId) const {
    ldomNode* c = getChildNode(index);
    if (!c || !c->isElement()) return nullptr;
    return filterId == 0 || c->getNodeId() == filterId ? c : nullptr;
}

// Gives -1 for a root or detached node, and also when the parent's list does not hold this node.
int ldomNode::getNodeIndex() const {
    ldomNode* parent = getParentNode();
    return parent ? DomInternals::childIndex(parent, this) : -1;
}

// The outputs are reset first, so on failure callers see rank 0 and no others.
bool ldomNode::getSameKindRank(int& rank, bool& hasOthers) const {
    rank = 0;
    hasOthers = false;
    ldomNode* parent = getParentNode();
    return parent && DomInternals::childRank(parent, this, rank, hasOthers);
}

// Counts the node itself and each ancestor: the root gives 1 and its children 2. kMaxWalk caps the
// walk, so a cycle cannot loop forever.
int ldomNode::getNodeLevel() const {
    if (isNull()) return 0;
    int level = 1;
    for (const ldomNode* n = getParentNode(); n && level < kMaxWalk; n = n->getParentNode())
        ++level;
    return level;
}

// index picks the index-th match counting from 0, and 0 or a negative index returns the first
// match. Example: index 2 skips two matches and returns the third. kAnyNamespace matches any
// namespace.
ldomNode* ldomNode::findChildElement(int nsid, uint16_t id, int index) const {
    if (!isElement()) return nullptr;
    int count = getChildCount();
    int seen = 0;
    for (int i = 0; i < count; ++i) {
        ldomNode* c = getChildNode(i);
        if (!c || !c->isElement() || c->getNodeId() != id) continue;
        if (nsid != kAnyNamespace && c->getNodeNsId() != nsid) continue;
        if (index <= 0 || seen == index) return c;
        ++seen;
    }
    return nullptr;
}

// Follows a zero-terminated list of element name ids, taking the first matching child at each
// step. An empty path returns this node.
ldomNode* ldomNode::findChildElement(const uint16_t* path) const {
    if (!isElement() || !path) return nullptr;
    const ldomNode* n = this;
    for (; *path; ++path) {
        n = n->findChildElement(kAnyNamespace, *path, -1);
        if (!n) return nullptr;
    }
    return const_cast<ldomNode*>(n);
}

// ---- names ----------------------------------------------------------------------------------

uint16_t ldomNode::getNodeId() const {
    // Text nodes and unreadable records give id 0.
    if (ldomMutableElement* m = DomInternals::mutElement(this)) return m->nameId;
    DomInternals::ElementView v;
    return DomInternals::elementView(this, v) ? loadLE16(v.p + 12) : 0;
}

uint16_t ldomNode::getNodeNsId() const {
    if (ldomMutableElement* m = DomInternals::mutElement(this)) return m->nsId;
    DomInternals::ElementView v;
    return DomInternals::elementView(this, v) ? loadLE16(v.p + 14) : 0;
}

LVString16 ldomNode::getNodeName() const {
    if (!isElement()) return LVString16();
    return DomInternals::doc(this)->getElementName(getNodeId());
}

LVString16 ldomNode::getNodeNsName() const {
    if (!isElement()) return LVString16();
    return DomInternals::doc(this)->getNsName(getNodeNsId());
}

const ElementDefProps* ldomNode::getElementTypePtr() const {
    if (!isElement()) return nullptr;
    return DomInternals::doc(this)->getElementTypePtr(getNodeId());
}

// Renaming is refused for text and for the root. The element is made mutable before its name
// changes.
bool ldomNode::setNodeId(uint16_t id) {
    if (!isElement() || isRoot()) return false;
    uint16_t old = getNodeId();
    if (old == id) return true;
    if (!modify()) return false;
    lxmlDocBase* d = DomInternals::doc(this);
    // The id map follows the `name` of `a` elements: drop the entries under
    // the old name, then register again under the new one.
    d->onElementDestroyed(this);
    DomInternals::treeChanged(this);
    DomInternals::mutElement(this)->nameId = id;
    // Only attributes in namespace 0 are reported again, with kNoValue as the old value. This
    // matches the nsid == 0 filter that setAttributeValue applies.
    for (const ldomAttribute& a : DomInternals::mutElement(this)->attrs)
        if (a.nsid == 0) d->onAttributeSet(this, a.id, AttributeValueTable::kNoValue, a.valueIndex);
    return true;
}

// ---- text -----------------------------------------------------------------------------------

LVString8 ldomNode::getText8() const {
    // For a text node, returns its bytes. For an element, concatenates the text of every
    // descendant text node in document order, using an explicit stack so that a deep tree does not
    // recurse.
    if (ldomMutableText* t = DomInternals::mutText(this)) return t->text;
    DomInternals::TextView v;
    if (DomInternals::textView(this, v))
        return LVString8(reinterpret_cast<const char*>(v.p + kTextHeader),
                         static_cast<int32_t>(v.length));
    if (!isElement()) return LVString8();
    LVString8 out;
    std::vector<std::pair<const ldomNode*, int>> stack{{this, 0}};
    while (!stack.empty()) {
        const ldomNode* n = stack.back().first;
        // Each stack entry holds a node and the next child index to visit; the index is advanced
        // before that child is handled.
        int i = stack.back().second++;
        if (i >= n->getChildCount()) {
            stack.pop_back();
            continue;
        }
        const ldomNode* c = n->getChildNode(i);
        // A child reference that does not resolve is skipped.
        if (!c) continue;
        if (c->isElement())
            stack.emplace_back(c, 0);
        else
            out.append(c->getText8());
    }
    return out;
}

bool ldomNode::getTextBytes(const char*& data, uint32_t& length) const {
    // data points at the node's own bytes, not a copy. length, not a terminator, bounds them.
    if (ldomMutableText* t = DomInternals::mutText(this)) {
        data = t->text.c_str();
        length = static_cast<uint32_t>(t->text.length());
        return true;
    }
    DomInternals::TextView v;
    if (!DomInternals::textView(this, v)) return false;
    data = reinterpret_cast<const char*>(v.p + kTextHeader);
    length = v.length;
    return true;
}

LVString16 ldomNode::getText() const {
    // A text node is decoded straight from its bytes; an element decodes the concatenation built
    // by getText8.
    if (isText()) {
        if (ldomMutableText* t = DomInternals::mutText(this))
            return decodeUtf8(t->text.c_str(), static_cast<size_t>(t->text.length()));
        DomInternals::TextView v;
        if (!DomInternals::textView(this, v)) return LVString16();
        return decodeUtf8(reinterpret_cast<const char*>(v.p + kTextHeader), v.length);
    }
    LVString8 all = getText8();
    return decodeUtf8(all.c_str(), static_cast<size_t>(all.length()));
}

bool ldomNode::setText(const LVString8& utf8) {
    // Only text nodes can be set. The node becomes mutable and is not split here; persist() splits
    // long text later.
    if (!isText() || !modify()) return false;
    ldomMutableText* t = DomInternals::mutText(this);
    if (!t) return false;
    t->text = utf8;
    return true;
}

bool ldomNode::setText(const LVString16& text) { return setText(encodeUtf8(text)); }

// ---- attributes -----------------------------------------------------------------------------

int ldomNode::getAttrCount() const {
    if (ldomMutableElement* m = DomInternals::mutElement(this))
        return static_cast<int>(m->attrs.size());
    DomInternals::ElementView v;
    return DomInternals::elementView(this, v) ? static_cast<int>(v.attrCount) : 0;
}

bool ldomNode::getAttribute(int index, ldomAttribute& out) const {
    // index counts entries in stored order. For a persistent element, each entry is decoded from
    // its 8 bytes.
    if (index < 0) return false;
    if (ldomMutableElement* m = DomInternals::mutElement(this)) {
        if (static_cast<size_t>(index) >= m->attrs.size()) return false;
        out = m->attrs[index];
        return true;
    }
    DomInternals::ElementView v;
    if (!DomInternals::elementView(this, v) || static_cast<uint32_t>(index) >= v.attrCount)
        return false;
    const uint8_t* q = v.p + v.attrOffset(static_cast<uint32_t>(index));
    out.nsid = loadLE16(q);
    out.id = loadLE16(q + 2);
    out.valueIndex = loadLE32(q + 4);
    return true;
}

namespace {

// The value index of the element's attribute (nsid, id), read with one
// access to the element's record; false when it has none.
bool findAttribute(const ldomNode* n, int nsid, uint16_t id, uint32_t& valueIndex) {
    // kAnyNamespace matches an attribute in any namespace. The first match in stored order wins.
    auto matches = [&](uint16_t aNs, uint16_t aId) {
        return aId == id && (nsid == ldomNode::kAnyNamespace || aNs == nsid);
    };
    if (ldomMutableElement* m = DomInternals::mutElement(n)) {
        for (const ldomAttribute& a : m->attrs) {
            if (matches(a.nsid, a.id)) {
                valueIndex = a.valueIndex;
                return true;
            }
        }
        return false;
    }
    DomInternals::ElementView v;
    if (!DomInternals::elementView(n, v)) return false;
    for (uint32_t i = 0; i < v.attrCount; ++i) {
        const uint8_t* q = v.p + v.attrOffset(i);
        if (matches(loadLE16(q), loadLE16(q + 2))) {
            valueIndex = loadLE32(q + 4);
            return true;
        }
    }
    return false;
}

}  // namespace

LVString16 ldomNode::getAttributeValue(int nsid, uint16_t id) const {
    uint32_t valueIndex = 0;
    // A missing attribute gives the same empty string as an empty value.
    if (!findAttribute(this, nsid, id, valueIndex)) return LVString16();
    return DomInternals::doc(this)->getAttrValue(valueIndex);
}

LVString16 ldomNode::getAttributeValue(const lvchar16* nsName, const lvchar16* attrName) const {
    // Names are turned into ids first. An unknown attribute name, or a namespace name that is
    // non-empty but unknown, gives an empty result without a search. A null or empty namespace
    // matches any namespace.
    if (!isElement() || !attrName) return LVString16();
    lxmlDocBase* d = DomInternals::doc(this);
    uint16_t id = d->findAttrNameIndex(LVString16(attrName));
    if (!id) return LVString16();
    int nsid = kAnyNamespace;
    if (nsName && *nsName) {
        nsid = d->findNsNameIndex(LVString16(nsName));
        if (!nsid) return LVString16();
    }
    return getAttributeValue(nsid, id);
}

LVString16 ldomNode::getAttributeValue(const char* nsName, const char* attrName) const {
    // Null pointers become empty strings before the wide-character overload is called.
    LVString16 ns = nsName ? LVString16(nsName) : LVString16();
    LVString16 name = attrName ? LVString16(attrName) : LVString16();
    return getAttributeValue(ns.c_str(), name.c_str());
}

bool ldomNode::hasAttribute(int nsid, uint16_t id) const {
    uint32_t valueIndex = 0;
    return findAttribute(this, nsid, id, valueIndex);
}

bool ldomNode::setAttributeValue(uint16_t nsid, uint16_t id, const LVString16& value) {
    // The value is added to the document's value table first, and its index is what gets stored.
    if (!isElement()) return false;
    lxmlDocBase* d = DomInternals::doc(this);
    uint32_t valueIndex = d->attrValues_.add(value);
    DomInternals::ElementView v;
    // A persistent element that already has this exact (nsid, id) is updated in place: only the
    // entry's 4-byte value index is rewritten, and the node stays persistent.
    if (DomInternals::elementView(this, v)) {
        for (uint32_t i = 0; i < v.attrCount; ++i) {
            uint32_t off = v.attrOffset(i);
            if (loadLE16(v.p + off) != nsid || loadLE16(v.p + off + 2) != id) continue;
            uint32_t old = loadLE32(v.p + off + 4);
            uint8_t bytes[4];
            storeLE32(bytes, valueIndex);
            d->elementStorage_.writeAt(data_, off + 4, bytes, 4);
            // The document is told the old and new value indexes, only for attributes in namespace
            // 0.
            if (nsid == 0) d->onAttributeSet(this, id, old, valueIndex);
            return true;
        }
    }
    if (!modify()) return false;
    ldomMutableElement* m = DomInternals::mutElement(this);
    uint32_t old = AttributeValueTable::kNoValue;
    auto it = std::find_if(m->attrs.begin(), m->attrs.end(),
                           [&](const ldomAttribute& a) { return a.nsid == nsid && a.id == id; });
    if (it != m->attrs.end()) {
        old = it->valueIndex;
        it->valueIndex = valueIndex;
    } else {
        // A new attribute past kMaxAttributes is refused. This also keeps writeElementRecord's own
        // limit from failing later, in persist().
        if (m->attrs.size() >= kMaxAttributes) {
            LOG_WARN("element %u already has %u attributes: attribute %u dropped", getDataIndex(),
                     kMaxAttributes, id);
            return false;
        }
        m->attrs.push_back(ldomAttribute{nsid, id, valueIndex});
    }
    if (nsid == 0) d->onAttributeSet(this, id, old, valueIndex);
    return true;
}

// ---- changes --------------------------------------------------------------------------------

ldomNode* ldomNode::modify() {
    // Turns a persistent node into its mutable form in place. The record is decoded into a new
    // mutable object, the node's data and type are switched over to it, and the old record is
    // marked dead. A node that is already mutable is returned unchanged.
    if (isNull()) return nullptr;
    lxmlDocBase* d = DomInternals::doc(this);
    switch (DomInternals::type(this)) {
        case NodeTypePersistentElement: {
            DomInternals::ElementView v;
            if (!DomInternals::elementView(this, v)) {
                LOG_ERROR("modify(): the record of element %u cannot be read", getDataIndex());
                return nullptr;
            }
            auto m = std::make_unique<ldomMutableElement>();
            m->parent = loadLE32(v.p + 8);
            m->nameId = loadLE16(v.p + 12);
            m->nsId = loadLE16(v.p + 14);
            m->renderMethod = v.p[18];
            m->children.resize(v.childCount);
            for (uint32_t i = 0; i < v.childCount; ++i)
                m->children[i] = loadLE32(v.p + kElementHeader + 4 * i);
            m->attrs.resize(v.attrCount);
            for (uint32_t i = 0; i < v.attrCount; ++i) {
                const uint8_t* q = v.p + v.attrOffset(i);
                m->attrs[i] = ldomAttribute{loadLE16(q), loadLE16(q + 2), loadLE32(q + 4)};
            }
            // The old address is kept so that the record is freed only after the node points at
            // its new data.
            uint32_t address = data_;
            data_ = d->storeMutableElement(std::move(m));
            setType(NodeTypeMutableElement);
            DomInternals::freeRecord(d->elementStorage_, address);
            return this;
        }
        case NodeTypePersistentText: {
            DomInternals::TextView v;
            if (!DomInternals::textView(this, v)) {
                LOG_ERROR("modify(): the record of text node %u cannot be read", getDataIndex());
                return nullptr;
            }
            auto t = std::make_unique<ldomMutableText>();
            t->parent = loadLE32(v.p + 8);
            t->text = LVString8(reinterpret_cast<const char*>(v.p + kTextHeader),
                                static_cast<int32_t>(v.length));
            uint32_t address = data_;
            data_ = d->storeMutableText(std::move(t));
            setType(NodeTypeMutableText);
            DomInternals::freeRecord(d->textStorage_, address);
            return this;
        }
        default:
            return this;
    }
}

ldomNode* ldomNode::persist() {
    // The reverse of modify(): packs a mutable node into a new record, then releases the mutable
    // object. The own handle written into the record is the persistent-type handle the node will
    // have after setType.
    if (isNull()) return nullptr;
    lxmlDocBase* d = DomInternals::doc(this);
    if (ldomMutableElement* m = DomInternals::mutElement(this)) {
        NodeHandle own = makeNodeHandle(getDataIndex(), NodeTypePersistentElement);
        uint32_t address = DomInternals::writeElementRecord(d, own, *m);
        if (address == kNoAddress) {
            LOG_ERROR("persist(): no storage for element %u", getDataIndex());
            return nullptr;
        }
        // Released only after the record write has succeeded. On failure the node stays mutable
        // and keeps all its data.
        d->releaseMutableElement(data_);
        data_ = address;
        setType(NodeTypePersistentElement);
        return this;
    }
    if (ldomMutableText* t = DomInternals::mutText(this)) {
        const char* bytes = t->text.c_str();
        size_t len = static_cast<size_t>(t->text.length());
        // first is the number of bytes that stay in this node.
        size_t first = utf8PieceLength(bytes, len, kMaxTextBytes);
        if (first < len) {
            // Too long for one record: the rest goes into new text nodes
            // right after this one.
            ldomNode* parent = getParentNode();
            int self = getNodeIndex();
            // Splitting adds siblings, so the parent itself must become mutable.
            if (!parent || self < 0 || !parent->modify()) {
                LOG_ERROR("persist(): text node %u is too long and has no parent to split it in",
                          getDataIndex());
                return nullptr;
            }
            LVString8 text = t->text;  // keeps the bytes while pieces are added
            bytes = text.c_str();
            std::vector<size_t> starts;
            // Start offsets of each later piece. Example, with a limit of 10 000 and ASCII text:
            // 25 000 bytes give first = 10 000 and starts at 10 000 and 20 000.
            for (size_t pos = first; pos < len;
                 pos += utf8PieceLength(bytes + pos, len - pos, kMaxTextBytes))
                starts.push_back(pos);
            // Pieces are inserted last first, each right after this node, so
            // that after a failure this node still ends where the inserted
            // pieces begin: nothing is lost or doubled.
            size_t at = static_cast<size_t>(self) + 1;
            size_t end = len;
            // In the example, bytes 20 000..25 000 are inserted at self + 1 first, then bytes 10
            // 000..20 000 at self + 1 ahead of them, which leaves the pieces in text order.
            for (size_t k = starts.size(); k-- > 0;) {
                if (!DomInternals::newTextChild(parent, at, bytes + starts[k],
                                                static_cast<uint32_t>(end - starts[k]))) {
                    // This node keeps bytes [0, end), and the pieces from end onward are already
                    // in place as siblings.
                    DomInternals::mutText(this)->text = LVString8(bytes, static_cast<int32_t>(end));
                    return nullptr;
                }
                end = starts[k];
            }
            t = DomInternals::mutText(this);
            // This node keeps bytes [0, first), and its record is written from that shortened
            // string.
            t->text = LVString8(bytes, static_cast<int32_t>(first));
            bytes = t->text.c_str();
        }
        NodeHandle own = makeNodeHandle(getDataIndex(), NodeTypePersistentText);
        uint32_t address =
            DomInternals::writeTextRecord(d, own, t->parent, bytes, static_cast<uint32_t>(first));
        if (address == kNoAddress) {
            LOG_ERROR("persist(): no storage for text node %u", getDataIndex());
            return nullptr;
        }
        d->releaseMutableText(data_);
        data_ = address;
        setType(NodeTypePersistentText);
        return this;
    }
    return this;
}

ldomNode* ldomNode::insertChildElement(int index, uint16_t nsid, uint16_t id) {
    // Creates an empty mutable element, with no attributes and no children, and links it both
    // ways: through its parent field and through this element's child list. An index out of range,
    // including a negative one, appends.
    if (!isElement()) {
        LOG_ERROR("%s", kTextIsReadOnly);
        return nullptr;
    }
    if (!modify()) return nullptr;
    lxmlDocBase* d = DomInternals::doc(this);
    ldomNode* n = d->allocInstance(NodeTypeMutableElement);
    if (!n) return nullptr;
    auto m = std::make_unique<ldomMutableElement>();
    m->parent = getRef();
    m->nameId = id;
    m->nsId = nsid;
    n->data_ = d->storeMutableElement(std::move(m));
    DomInternals::treeChanged(this);
    std::vector<NodeHandle>& children = DomInternals::mutElement(this)->children;
    if (index < 0 || static_cast<size_t>(index) >= children.size())
        children.push_back(n->getRef());
    else
        children.insert(children.begin() + index, n->getRef());
    return n;
}

ldomNode* ldomNode::insertChildText(const char* utf8, size_t byteCount) {
    if (!isElement()) {
        LOG_ERROR("%s", kTextIsReadOnly);
        return nullptr;
    }
    if (!modify()) return nullptr;
    // Null input is treated as empty. The loop body runs at least once, so empty text still
    // creates one empty text node.
    if (!utf8) {
        utf8 = "";
        byteCount = 0;
    }
    ldomNode* first = nullptr;
    size_t pos = 0;
    // Appends pieces of at most kMaxTextBytes each, cut on UTF-8 boundaries, and returns the first
    // piece. If a later piece fails, the earlier pieces stay and the first one is still returned.
    do {
        size_t piece = utf8PieceLength(utf8 + pos, byteCount - pos, kMaxTextBytes);
        ldomNode* n =
            DomInternals::newTextChild(this, SIZE_MAX, utf8 + pos, static_cast<uint32_t>(piece));
        if (!n) return first;
        if (!first) first = n;
        pos += piece;
    } while (pos < byteCount);
    return first;
}

ldomNode* ldomNode::insertChildText(const char* utf8) {
    return insertChildText(utf8, utf8 ? std::strlen(utf8) : 0);
}

ldomNode* ldomNode::insertChildText(const LVString8& utf8) {
    return insertChildText(utf8.c_str(), static_cast<size_t>(utf8.length()));
}

ldomNode* ldomNode::insertChildText(const LVString16& text) {
    return insertChildText(encodeUtf8(text));
}

ldomNode* ldomNode::removeChild(int index) {
    if (!isElement()) {
        LOG_ERROR("%s", kTextIsReadOnly);
        return nullptr;
    }
    // Detaches the child without freeing it: its parent reference is set to 0 and the node is
    // returned, for the caller to reinsert or destroy. The index is checked before the element is
    // made mutable.
    if (index < 0 || index >= getChildCount() || !modify()) return nullptr;
    DomInternals::treeChanged(this);
    std::vector<NodeHandle>& children = DomInternals::mutElement(this)->children;
    NodeHandle ref = children[index];
    children.erase(children.begin() + index);
    ldomNode* child = DomInternals::doc(this)->getNodeById(ref);
    if (child) DomInternals::setParentRef(child, 0);
    return child;
}

bool ldomNode::moveChildrenTo(ldomNode* target, int from, int to) {
    // Moves children from..to (inclusive) to the end of target's list, in order, and points their
    // parent references at target. Example: count 5 with from -2 and to 9 clips to 0..4 and moves
    // all five.
    if (!isElement() || !target || !target->isElement()) return false;
    int count = getChildCount();
    from = std::max(from, 0);
    to = std::min(to, count - 1);
    // An empty range, including one from a childless source, succeeds with nothing moved.
    if (from > to) return true;
    // The target must not lie inside one of the moved subtrees.
    NodeHandle self = getRef();
    int steps = 0;
    // Walks up from target to the ancestor whose parent is this element. If that ancestor's index
    // is inside the range, target lies inside a moved subtree; a target that is itself one of the
    // moved children is caught the same way.
    for (ldomNode* a = target; a && steps < kMaxWalk; a = a->getParentNode(), ++steps) {
        if (DomInternals::parentRef(a) == self) {
            int i = a->getNodeIndex();
            if (i >= from && i <= to) {
                LOG_ERROR("moveChildrenTo(): the target lies inside a moved child");
                return false;
            }
            break;
        }
    }
    // Both elements are made mutable only after the checks, so a refused move leaves them
    // untouched.
    if (!modify() || !target->modify()) return false;
    DomInternals::treeChanged(this);
    std::vector<NodeHandle>& src = DomInternals::mutElement(this)->children;
    // The moved references are copied out before the erase invalidates the range.
    std::vector<NodeHandle> moved(src.begin() + from, src.begin() + to + 1);
    src.erase(src.begin() + from, src.begin() + to + 1);
    std::vector<NodeHandle>& dst = DomInternals::mutElement(target)->children;
    dst.insert(dst.end(), moved.begin(), moved.end());
    lxmlDocBase* d = DomInternals::doc(this);
    NodeHandle targetRef = target->getRef();
    for (NodeHandle ref : moved)
        if (ldomNode* c = d->getNodeById(ref)) DomInternals::setParentRef(c, targetRef);
    return true;
}

bool ldomNode::destroyChildren(const std::vector<int>& indices) {
    // Changes nothing unless the list can be fully honoured.
    if (!isElement()) return false;
    if (indices.empty()) return true;
    int count = getChildCount();
    // indices must be in range and strictly increasing, otherwise false is returned before
    // anything changes. Example: {1, 3} on five children keeps 0, 2, 4 in that order.
    for (size_t k = 0; k < indices.size(); ++k)
        if (indices[k] < 0 || indices[k] >= count || (k && indices[k] <= indices[k - 1]))
            return false;
    if (!modify()) return false;
    std::vector<NodeHandle>& children = DomInternals::mutElement(this)->children;
    std::vector<NodeHandle> removed;
    removed.reserve(indices.size());
    size_t out = 0, k = 0;
    // Compacts the kept references in one pass and collects the removed ones.
    for (size_t i = 0; i < children.size(); ++i) {
        if (k < indices.size() && static_cast<size_t>(indices[k]) == i) {
            removed.push_back(children[i]);
            ++k;
        } else {
            children[out++] = children[i];
        }
    }
    children.resize(out);
    for (NodeHandle ref : removed) {
        ldomNode* child = DomInternals::doc(this)->getNodeById(ref);
        if (!child) continue;
        // The parent is set to 0 first, so destroy() does not try to remove the child from this
        // list a second time.
        DomInternals::setParentRef(child, 0);
        child->destroy();
    }
    return true;
}

void ldomNode::destroy() {
    // Detaches the node from its parent, then frees it and every descendant. The root is refused.
    if (isNull()) return;
    if (isRoot()) {
        LOG_ERROR("destroy(): the root element cannot be destroyed");
        return;
    }
    if (ldomNode* parent = getParentNode()) {
        int i = getNodeIndex();
        if (i >= 0) parent->removeChild(i);
    }
    // Collect the subtree breadth first (every node after its parent), then
    // free it backwards so that children go before their parents.
    std::vector<ldomNode*> nodes{this};
    for (size_t k = 0; k < nodes.size(); ++k) {
        ldomNode* n = nodes[k];
        if (!n->isElement()) continue;
        int count = n->getChildCount();
        for (int i = 0; i < count; ++i)
            if (ldomNode* c = n->getChildNode(i)) nodes.push_back(c);
    }
    for (size_t k = nodes.size(); k-- > 0;) DomInternals::freeNode(nodes[k]);
}

// ---- render data ----------------------------------------------------------------------------

uint8_t ldomNode::getRenderMethod() const {
    // The render method is byte 18 of an element record.
    if (ldomMutableElement* m = DomInternals::mutElement(this)) return m->renderMethod;
    DomInternals::ElementView v;
    return DomInternals::elementView(this, v) ? v.p[18] : 0;
}

void ldomNode::setRenderMethod(uint8_t method) {
    if (ldomMutableElement* m = DomInternals::mutElement(this)) {
        m->renderMethod = method;
        return;
    }
    // A persistent element has byte 18 rewritten in place, without modify(). Text nodes are
    // ignored.
    if (isElement() && isPersistent())
        DomInternals::doc(this)->elementStorage_.writeAt(data_, 18, &method, 1);
}

NodeStyleRecord ldomNode::getStyleRecord() const {
    // Style index and font index sit in a 4-byte slot chosen from the node's reference: chunk h >>
    // 16, offset ((h >> 4) & 0xFFF) * 4. Example: h = 0x18030 gives chunk 1 and offset 0x803 * 4 =
    // 8204. A failed read leaves the default record.
    NodeStyleRecord r;
    if (!isElement()) return r;
    NodeHandle h = getRef();
    uint8_t bytes[4];
    if (DomInternals::doc(this)->styleStorage_.readFixed(h >> 16, ((h >> 4) & 0xFFF) * 4, bytes,
                                                         4)) {
        r.styleIndex = loadLE16(bytes);
        r.fontIndex = loadLE16(bytes + 2);
    }
    return r;
}

void ldomNode::setStyleRecord(const NodeStyleRecord& record) {
    // Writes to the same slot getStyleRecord reads, and does nothing for non-elements.
    if (!isElement()) return;
    NodeHandle h = getRef();
    uint8_t bytes[4];
    storeLE16(bytes, record.styleIndex);
    storeLE16(bytes + 2, record.fontIndex);
    DomInternals::doc(this)->styleStorage_.writeFixed(h >> 16, ((h >> 4) & 0xFFF) * 4, bytes, 4);
}

void ldomNode::setStyleIndex(uint16_t index) {
    // Read, change, write, so the font index survives; setFontIndex below keeps the style index
    // the same way.
    NodeStyleRecord r = getStyleRecord();
    r.styleIndex = index;
    setStyleRecord(r);
}

void ldomNode::setFontIndex(uint16_t index) {
    NodeStyleRecord r = getStyleRecord();
    r.fontIndex = index;
    setStyleRecord(r);
}

void ldomNode::getRenderData(RenderRect& rect) const {
    // The rectangle's 16-byte slot is chunk h >> 15 at offset h & 0x7FF0. Example: h = 0x18030
    // gives chunk 3 and offset 0x30 = 48. Non-elements and failed reads give an empty rectangle.
    rect = RenderRect();
    if (!isElement()) return;
    NodeHandle h = getRef();
    uint8_t bytes[16];
    if (DomInternals::doc(this)->rectStorage_.readFixed(h >> 15, h & 0x7FF0, bytes, 16)) {
        rect.x = static_cast<int32_t>(loadLE32(bytes));
        rect.width = static_cast<int32_t>(loadLE32(bytes + 4));
        rect.y = static_cast<int32_t>(loadLE32(bytes + 8));
        rect.height = static_cast<int32_t>(loadLE32(bytes + 12));
    }
}

void ldomNode::setRenderData(const RenderRect& rect) {
    if (!isElement()) return;
    NodeHandle h = getRef();
    uint8_t bytes[16];
    storeRect(bytes, rect);
    DomInternals::doc(this)->rectStorage_.writeFixed(h >> 15, h & 0x7FF0, bytes, 16);
}

void ldomNode::getAbsRect(RenderRect& rect) const {
    // Adds the x and y of every ancestor's render data to the node's own in 64 bits, then clamps
    // the sums to int32. Width and height stay the node's own.
    getRenderData(rect);
    if (!isElement()) return;
    int64_t x = rect.x, y = rect.y;
    int steps = 0;
    for (const ldomNode* n = getParentNode(); n && steps < kMaxWalk;
         n = n->getParentNode(), ++steps) {
        RenderRect r;
        n->getRenderData(r);
        x += r.x;
        y += r.y;
    }
    rect.x = static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
    rect.y = static_cast<int32_t>(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX));
}

// ---- paths and references -------------------------------------------------------------------

LVString16 ldomNode::pathSegment() const {
    // Builds one step such as name[2] or text()[1] from the node's 1-based same-kind rank. A rank
    // that cannot be computed becomes 1, and the root or a null node gives an empty segment.
    if (isNull() || isRoot()) return LVString16();
    int n = 1;
    bool hasOthers = false;
    if (!getSameKindRank(n, hasOthers)) n = 1;
    LVString16 out = isElement() ? getNodeName() : LVString16("text()");
    out.append(1, u'[');
    out.appendNumber(n);
    out.append(1, u']');
    return out;
}

LVString16 ldomNode::getHRef() const {
    // Finds the nearest a element at or above this node and returns its href. Both names must be
    // known to the document, otherwise the result is empty.
    if (isNull()) return LVString16();
    lxmlDocBase* d = DomInternals::doc(this);
    uint16_t aId = d->findElementNameIndex(LVString16("a"));
    uint16_t hrefId = d->findAttrNameIndex(LVString16("href"));
    if (!aId || !hrefId) return LVString16();
    const ldomNode* n = this;
    for (int steps = 0; n && steps < kMaxWalk; n = n->getParentNode(), ++steps)
        if (n->isElement() && n->getNodeId() == aId) break;
    if (!n) return LVString16();
    LVString16 href = n->getAttributeValue(kAnyNamespace, hrefId);
    // A value starting with # is returned as it is; any other value has its percent escapes
    // decoded.
    if (!href.empty() && href[0] != u'#') href = decodePercentEscapes(href);
    return href;
}

LVString16 ldomNode::getImageReference() const {
    // Only element types marked as objects have an image reference.
    const ElementDefProps* props = getElementTypePtr();
    if (!props || !props->isObject) return LVString16();
    lxmlDocBase* d = DomInternals::doc(this);
    uint16_t href = d->findAttrNameIndex(LVString16("href"));
    uint16_t src = d->findAttrNameIndex(LVString16("src"));
    int xlink = d->findNsNameIndex(LVString16("xlink"));
    int l = d->findNsNameIndex(LVString16("l"));
    const std::pair<int, uint16_t> candidates[] = {{xlink ? xlink : -2, href},
                                                   {l ? l : -2, href},
                                                   {kAnyNamespace, href},
                                                   {kAnyNamespace, src}};
    LVString16 ref;
    for (const auto& [ns, id] : candidates) {
        // The candidates are tried in order: href in the xlink namespace, href in the l namespace,
        // href in any namespace, then src. A namespace the document does not know is marked -2 so
        // its candidate is skipped, as is any attribute name the document lacks.
        if (!id || ns == -2) continue;
        ref = getAttributeValue(ns, id);
        if (!ref.empty()) break;
    }
    if (ref.empty()) {
        // If none of those gives a value, a numeric record-index attribute is turned into an image
        // name.
        uint16_t recindex = d->findAttrNameIndex(LVString16(kMobiRecIndexAttribute));
        int32_t n = 0;
        if (recindex && getAttributeValue(kAnyNamespace, recindex).parseDecimal(n))
            ref = mobiImageNameForRecIndex(n);
    }
    // A result of one character or fewer counts as no reference.
    if (ref.length() > 1) return decodePercentEscapes(ref);
    return LVString16();
}
