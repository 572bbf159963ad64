/*
 * Implements the document registry, the node instance tables of tinyNodeCollection, the id
 * tracking of lxmlDocBase, and ldomDocument's setup and hook accessors. Each node's handle word
 * packs its handle together with its document's registry slot, so the constructor must get a slot
 * before any node can be allocated. Instances live in 1024-entry chunks, one table per kind, and
 * freed instances chain through data_ into a free list that is used before the table grows.
 * Mutable element and text objects sit in slot vectors with their own stacks of free slots, and
 * every change bumps changeCount_. Attribute changes and element destruction keep the id map in
 * step through isIdAttribute.
 */
#include "dom/ldomdocument.h"

#include <atomic>
#include <cstdlib>

#include "dom/dochooks.h"
#include "dom/range.h"
#include "dom/toc.h"
#include "foundation/log.h"
#include "foundation/timelimit.h"

// ---- DocumentRegistry --------------------------------------------------------------

int DocumentRegistry::registerDocument(tinyNodeCollection* doc) {
    // The search starts after the last slot handed out, so a slot just freed is reused only when
    // the search wraps round to it. Example: with next_ = 254 and slots 254 and 255 taken, i = 2
    // gives (254 + 2) % 256 = 0.
    for (int i = 0; i < kSlots; ++i) {
        int slot = (next_ + i) % kSlots;
        if (!slots_[slot]) {
            slots_[slot] = doc;
            next_ = (slot + 1) % kSlots;
            LOG_DEBUG("ldomNode::registerDocument() - new index = %d", slot);
            return slot;
        }
    }
    // All kSlots slots are taken.
    return -1;
}

void DocumentRegistry::unregisterDocument(tinyNodeCollection* doc) {
    // The loop does not stop at the first match, so every slot holding doc is cleared.
    for (int i = 0; i < kSlots; ++i) {
        if (slots_[i] == doc) {
            LOG_DEBUG("ldomNode::unregisterDocument() - for index %d", i);
            slots_[i] = nullptr;
        }
    }
}

int DocumentRegistry::liveCount() {
    int n = 0;
    for (tinyNodeCollection* d : slots_) n += d ? 1 : 0;
    return n;
}

// ---- tinyNodeCollection -----------------------------------------------------------------

tinyNodeCollection::tinyNodeCollection()
    : textStorage_(this, 't', 2, 0x280000, 32768),
      elementStorage_(this, 'e', 3, 0x480000, 16384),
      rectStorage_(this, 'r', 4, 0x180000, 32768),
      styleStorage_(this, 's', 5, 0x100000, 16384) {
    // The slot number goes into the low 8 bits of every node's handle word, and
    // DocumentRegistry::get turns it back into this document.
    docIndex_ = DocumentRegistry::registerDocument(this);
    if (docIndex_ < 0) {
        // Without a slot the document's nodes could not name it; it stays
        // empty and every node operation on it fails.
        LOG_ERROR("ldomNode::registerDocument() - all %d document slots are in use",
                  DocumentRegistry::kSlots);
        return;
    }
    // The root element (index 1) carries name id 0, which no parser can
    // produce, so no closing tag ever matches it.
    ldomNode* root = allocInstance(NodeTypeMutableElement);
    // A mutable element's data_ is its slot in mutableElements_; as the first object stored, the
    // root gets slot 0.
    root->data_ = storeMutableElement(std::make_unique<ldomMutableElement>());
}

tinyNodeCollection::~tinyNodeCollection() {
    // The chunks came from calloc, so they go back with free and no per-instance destructor runs.
    for (InstanceTable* t : {&elements_, &texts_})
        for (ldomNode*& chunk : t->chunks) {
            std::free(chunk);
            chunk = nullptr;
        }
    // A document that got no slot has nothing to clear.
    if (docIndex_ >= 0) DocumentRegistry::unregisterDocument(this);
}

ldomNode* tinyNodeCollection::instanceAt(bool element, uint32_t index) const {
    const InstanceTable& t = element ? elements_ : texts_;
    // Index 0 is never handed out, because 0 is both the null handle and the end of the free list;
    // an index above maxIndex was never allocated.
    if (index == 0 || index > t.maxIndex) return nullptr;
    // Example: index 2050 lies in chunk 2 (2050 >> 10) at entry 2 (2050 & 1023).
    ldomNode* chunk = t.chunks[index >> 10];
    return chunk ? &chunk[index & 1023] : nullptr;
}

ldomNode* tinyNodeCollection::getRootNode() const {
    ldomNode* root = instanceAt(true, 1);
    return root && !root->isNull() ? root : nullptr;
}

ldomNode* tinyNodeCollection::getNodeById(NodeHandle handle) const {
    if (handle == 0) return nullptr;
    bool element = nodeHandleIsElement(handle);
    uint32_t index = nodeHandleIndex(handle);
    ldomNode* n = instanceAt(element, index);
    // A freed instance, or one whose own index or kind disagrees with the handle, is not the node
    // the handle named.
    if (!n || n->isNull() || n->getDataIndex() != index || n->isElement() != element)
        return nullptr;
    return n;
}

ldomNode* tinyNodeCollection::allocInstance(uint32_t type) {
    if (docIndex_ < 0) return nullptr;
    bool element = (type & kNodeElementBit) != 0;
    InstanceTable& t = element ? elements_ : texts_;
    uint32_t index;
    ldomNode* n;
    // freeHead 0 means the free list is empty; a free instance's data_ holds the next free index,
    // as set by freeInstance.
    if (t.freeHead) {
        index = t.freeHead;
        n = instanceAt(element, index);
        t.freeHead = n->data_;
    } else {
        // The last reservedNodes_ indexes are held back until setReservedNodes(0) releases them.
        if (t.maxIndex >= kMaxNodeIndex - reservedNodes_) {
            // The error is logged once per document; later failures only return null.
            if (!nodeTableOverflow_)
                LOG_ERROR(
                    "the %s instance table is full (%u nodes): no more nodes can be "
                    "created in this document",
                    element ? "element" : "text", kMaxNodeIndex - reservedNodes_);
            nodeTableOverflow_ = true;
            noteLoadTruncated(kTruncatedTooManyNodes);
            return nullptr;
        }
        index = t.maxIndex + 1;
        // Chunks are allocated on first use and zeroed by calloc.
        ldomNode*& chunk = t.chunks[index >> 10];
        if (!chunk) {
            chunk = static_cast<ldomNode*>(std::calloc(1024, sizeof(ldomNode)));
            // An allocation failure here is fatal rather than a null return.
            if (!chunk) fatalError(-2, "realloc failed");
        }
        t.maxIndex = index;
        n = &chunk[index & 1023];
    }
    // The handle sits above the low 8 bits, which hold the registry slot.
    n->handleWord_ = (makeNodeHandle(index, type) << 8) | static_cast<uint32_t>(docIndex_);
    n->data_ = 0;
    ++liveNodes_;
    ++changeCount_;
    return n;
}

void tinyNodeCollection::setReservedNodes(uint32_t count) {
    // Clamped to 64: setReservedNodes(100) holds back 64 instances and still reserves one chunk of
    // each storage.
    reservedNodes_ = count < 64 ? count : 64;
    textStorage_.setReservedChunks(count ? 1 : 0);
    elementStorage_.setReservedChunks(count ? 1 : 0);
}

void tinyNodeCollection::freeInstance(ldomNode* node) {
    InstanceTable& t = node->isElement() ? elements_ : texts_;
    uint32_t index = node->getDataIndex();
    // The handle part becomes 0 while the slot stays, so getNodeById rejects the instance but it
    // still names its document.
    node->handleWord_ = static_cast<uint32_t>(docIndex_);
    // data_ now links the free list, so the next allocInstance of this kind gets this index first,
    // last in first out.
    node->data_ = t.freeHead;
    t.freeHead = index;
    --liveNodes_;
    ++changeCount_;
}

uint32_t tinyNodeCollection::storeMutableElement(std::unique_ptr<ldomMutableElement> e) {
    ++mutableElementCount_;
    ++changeCount_;
    // Freed slots are reused last in first out, which keeps slot numbers dense.
    if (!freeElementSlots_.empty()) {
        uint32_t slot = freeElementSlots_.back();
        freeElementSlots_.pop_back();
        mutableElements_[slot] = std::move(e);
        return slot;
    }
    mutableElements_.push_back(std::move(e));
    return static_cast<uint32_t>(mutableElements_.size() - 1);
}

void tinyNodeCollection::releaseMutableElement(uint32_t slot) {
    // An out-of-range or already released slot is ignored, so releasing twice never pushes a slot
    // twice.
    if (slot >= mutableElements_.size() || !mutableElements_[slot]) return;
    mutableElements_[slot].reset();
    freeElementSlots_.push_back(slot);
    --mutableElementCount_;
    ++changeCount_;
}

uint32_t tinyNodeCollection::storeMutableText(std::unique_ptr<ldomMutableText> t) {
    ++mutableTextCount_;
    ++changeCount_;
    if (!freeTextSlots_.empty()) {
        uint32_t slot = freeTextSlots_.back();
        freeTextSlots_.pop_back();
        mutableTexts_[slot] = std::move(t);
        return slot;
    }
    mutableTexts_.push_back(std::move(t));
    return static_cast<uint32_t>(mutableTexts_.size() - 1);
}

void tinyNodeCollection::releaseMutableText(uint32_t slot) {
    if (slot >= mutableTexts_.size() || !mutableTexts_[slot]) return;
    mutableTexts_[slot].reset();
    freeTextSlots_.push_back(slot);
    --mutableTextCount_;
    ++changeCount_;
}

void tinyNodeCollection::setDocFlag(uint32_t flag, bool on) {
    LOG_DEBUG("setDocFlag(%04x, %s)", flag, on ? "true" : "false");
    // This goes through setDocFlags so that a change to a shaping flag is noticed.
    setDocFlags(on ? docFlags_ | flag : docFlags_ & ~flag);
}

void tinyNodeCollection::setDocFlags(uint32_t value) {
    LOG_DEBUG("setDocFlags(%04x)", value);
    // The root alone is no tree yet: a document being loaded takes the
    // view's flags before it is parsed.
    if (((docFlags_ ^ value) & DOC_FLAGS_SHAPING_TREE) && liveNodes_ > 1) treeReshaped_ = true;
    docFlags_ = value;
}

bool tinyNodeCollection::createCacheFile() {
    // The base class never makes a file; it only reports the missing cache directory once per
    // document.
    if (cacheFile_) return true;
    if (!reportedNoCacheDir_) {
        reportedNoCacheDir_ = true;
        LOG_INFO("Cannot swap: cache dir is not initialized");
    }
    return false;
}

void tinyNodeCollection::logMemoryUsage() const {
    // Formatting is skipped when info logging is off; the Kb figures estimate 16 bytes per live
    // node and 68 per mutable element.
    if (!logLevelAtLeast(LogLevelInfo)) return;
    logInfo(
        "*** Document memory usage: elements:%d, textNodes:%d, ptext=(%d uncompressed), "
        "ptelems=(%d uncompressed), rects=(%d uncompressed), nodestyles=(%d uncompressed), "
        "styles:%d, fonts:%d, renderedNodes:%d, totalNodes:%d(%dKb), "
        "mutableElements:%d(~%dKb)",
        static_cast<int>(elements_.maxIndex), static_cast<int>(texts_.maxIndex),
        static_cast<int>(textStorage_.bytesInMemory()),
        static_cast<int>(elementStorage_.bytesInMemory()),
        static_cast<int>(rectStorage_.bytesInMemory()),
        static_cast<int>(styleStorage_.bytesInMemory()), 0, 0, 0, static_cast<int>(liveNodes_),
        static_cast<int>(liveNodes_ * 16 / 1024), static_cast<int>(mutableElementCount_),
        static_cast<int>(mutableElementCount_ * 68 / 1024));
}

// ---- lxmlDocBase -----------------------------------------------------------------------

lxmlDocBase::lxmlDocBase()
    : elementNames_(512, 1024, "#overflow-element"),
      attrNames_(512, 1024, "#overflow-attribute"),
      nsNames_(32, 64, "#overflow-namespace") {}

bool lxmlDocBase::setAttributeTypes(const NameTableRow* table) {
    // idAttrId_ is looked up again after the attribute table is loaded.
    bool ok = attrNames_.loadTable(table);
    idAttrId_ = attrNames_.findId(LVString16("id"));
    return ok;
}

bool lxmlDocBase::loadDefaultNameTables() {
    bool ok = setNodeTypes(ElementTypeTable);
    // Every table is loaded even after a failure; the result is false if any load failed.
    ok = setAttributeTypes(AttributeTypeTable) && ok;
    ok = setNameSpaceTypes(NamespaceTypeTable) && ok;
    return ok;
}

bool lxmlDocBase::isIdAttribute(uint16_t elementId, uint16_t attrId) const {
    // The ids are found lazily and cached in mutable fields; a cached 0 means not found, so an
    // unknown name is looked up again on every call.
    if (!idAttrId_) idAttrId_ = attrNames_.findId(LVString16("id"));
    if (attrId == idAttrId_ && attrId) return true;
    if (!nameAttrId_) nameAttrId_ = attrNames_.findId(LVString16("name"));
    if (!aElementId_) aElementId_ = elementNames_.findId(LVString16("a"));
    // The nonzero checks keep an unfound id 0 from matching attribute 0. Example: `name` on an `a`
    // element is tracked, `name` on a `div` is not.
    return attrId && attrId == nameAttrId_ && elementId && elementId == aElementId_;
}

void lxmlDocBase::onAttributeSet(ldomNode* element, uint16_t attrId, uint32_t oldValue,
                                 uint32_t newValue) {
    if (!isIdAttribute(element->getNodeId(), attrId)) return;
    NodeHandle ref = element->getRef();
    // kNoValue as oldValue means the attribute is new; for an unchanged value there is nothing to
    // remove.
    if (oldValue != AttributeValueTable::kNoValue && oldValue != newValue)
        idMap_.removeIf(oldValue, ref);
    // set replaces any entry for the value, so the element set last wins.
    idMap_.set(newValue, ref);
}

void lxmlDocBase::onElementDestroyed(ldomNode* element) {
    uint16_t elementId = element->getNodeId();
    int count = element->getAttrCount();
    for (int i = 0; i < count; ++i) {
        ldomAttribute a;
        // Only attributes in namespace 0 are tracked, as in onAttributeSet.
        if (element->getAttribute(i, a) && a.nsid == 0 && isIdAttribute(elementId, a.id))
            idMap_.removeIf(a.valueIndex, element->getRef());
    }
}

ldomNode* lxmlDocBase::getNodeByIdValue(const LVString16& value) const {
    uint32_t index = attrValues_.find(value);
    if (index == AttributeValueTable::kNoValue) return nullptr;
    // idMap_.get gives 0 when there is no entry, and getNodeById turns 0 into null.
    ldomNode* node = getNodeById(idMap_.get(index));
    return node && node->isElement() ? node : nullptr;
}

int lxmlDocBase::persist(const TimeLimit& limit) {
    LOG_INFO("lxmlDocBase::persist() invoked - converting all nodes to persistent objects");
    bool failed = false;
    uint32_t steps = 0;
    // Splitting an over-long text makes its parent mutable again, hence the
    // second round.
    for (int round = 0; round < 2; ++round) {
        for (bool element : {true, false}) {
            uint32_t type = element ? NodeTypeMutableElement : NodeTypeMutableText;
            const InstanceTable& t = element ? elements_ : texts_;
            for (uint32_t i = 1; i <= t.maxIndex; ++i) {
                // Scanning a kind stops once none of it is left mutable.
                if (element ? mutableElementCount_ == 0 : mutableTextCount_ == 0) break;
                ldomNode* n = instanceAt(element, i);
                // Only instances of the mutable type are converted; persistent and free ones are
                // skipped.
                if (!n || n->isNull() || nodeHandleType(n->getHandle()) != type) continue;
                if (!n->persist()) failed = true;
                // The clock is checked every 256 conversions; converted nodes are no longer
                // mutable, so the next call picks up the rest.
                if ((++steps & 255) == 0 && limit.expired()) return 1;
            }
        }
        if (mutableElementCount_ == 0 && mutableTextCount_ == 0) return 0;
    }
    // 2 when any conversion failed or nodes are still mutable after both rounds.
    return failed || mutableElementCount_ || mutableTextCount_ ? 2 : 0;
}

// ---- ldomDocument ----------------------------------------------------------------------

ldomDocument::ldomDocument()
    : serial_([] {
          // One atomic counter for the whole process; the first document gets 1, so a serial is
          // never 0.
          static std::atomic<uint64_t> next{0};
          return ++next;
      }()),
      props_(createPropsContainer()),
      toc_(std::make_unique<ldomTocItem>(this)),
      selections_(std::make_unique<ldomXRangeList>()) {}

// A document backed by a cache file saves what changed first; then the
// selection list goes: its ranges name nodes of this document.
ldomDocument::~ldomDocument() {
    if (mapped_ && cacheFile() && !cacheFailed()) {
        TimeLimit forever;
        updateCacheFile(forever);
    }
    selections_.reset();
}

namespace {
// Process-wide do-nothing fallbacks, so the accessors below never return null.
DocumentStyler& noStyler() {
    static DocumentStyler styler;
    return styler;
}
DocumentBlobSink& noBlobSink() {
    static DocumentBlobSink sink;
    return sink;
}
DocumentCacheHooks& noCacheHooks() {
    static DocumentCacheHooks hooks;
    return hooks;
}
}  // namespace

DocumentCacheHooks& ldomDocument::cacheHooks() const {
    return cacheHooks_ ? *cacheHooks_ : noCacheHooks();
}
void ldomDocument::setCacheHooks(std::unique_ptr<DocumentCacheHooks> hooks) {
    cacheHooks_ = std::move(hooks);
}

DocumentStyler& ldomDocument::styler() const { return styler_ ? *styler_ : noStyler(); }
void ldomDocument::setStyler(std::unique_ptr<DocumentStyler> styler) {
    styler_ = std::move(styler);
}
DocumentBlobSink& ldomDocument::blobSink() const { return blobSink_ ? *blobSink_ : noBlobSink(); }
void ldomDocument::setBlobSink(std::unique_ptr<DocumentBlobSink> sink) {
    blobSink_ = std::move(sink);
}
void ldomDocument::setStyleData(std::unique_ptr<DocumentStyleData> data) {
    styleData_ = std::move(data);
}

Ref<ldomDocument> ldomDocument::create(bool loadDefaultNames) {
    Ref<ldomDocument> doc(new ldomDocument());
    // Without a registry slot a document can hold no nodes, so none is returned.
    if (!doc->isRegistered()) return nullptr;
    if (loadDefaultNames) doc->loadDefaultNameTables();
    return doc;
}
