// Document persistence: a document written into its cache file block by
// block, and read back from it without parsing.
//
// A save runs in stages, each writing some blocks (cachefile.h lists the
// file format, datastorage.h the block types); a time limit can stop it
// between stages and the next call goes on where it stopped. Nothing is
// marked consistent before every block of one state of the document is in
// the file: a document that changes during a save starts the save again.
//
// A load reads the blocks in a fixed order; any failure leaves the document
// as new and the cache file is deleted, so that the book is parsed and its
// cache made again.
#include <algorithm>
#include <cstring>

#include "buildstamp.h"
#include "dom/cachefile.h"
#include "dom/doccache.h"
#include "dom/dochooks.h"
#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "dom/position.h"
#include "dom/toc.h"
#include "foundation/log.h"
#include "foundation/serialbuf.h"
#include "foundation/timelimit.h"

namespace {

// The node header block must start with this value; loadNodeData refuses any header without it.
constexpr uint32_t kNodeHeaderMagic = 0x19283746;
// Each instance block holds 1024 nodes, which matches the ">> 10" in the chunk loops. Example:
// maxIndex 2500 gives chunks 0 to 2, and the last chunk holds 2501 - 2048 = 453 nodes.
constexpr uint32_t kNodesPerBlock = 1024;
// The ID map is rebuilt with twice as many buckets as entries below this.
constexpr uint32_t kIdMapSparseLimit = 20000;
// The stream syncs itself after this many bytes during a time-limited save.
constexpr uint32_t kAutoFlushBytes = 300000;

// The stages of a save in the order they run; saveStep_ is a place in it.
constexpr int kStageOrder[] = {0, 1, 2, 3, 41, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
// There are 15 steps. saveStep_ indexes kStageOrder rather than the stage number, so stage 41
// (blob data) runs between rect storage (3) and node style storage (4).
constexpr int kStageCount = static_cast<int>(sizeof kStageOrder / sizeof kStageOrder[0]);

// Stages 10 and 13 have no message of their own and fall to the default.
const char* stageTimeoutMessage(int stage) {
    switch (stage) {
        case 0:
            return "timer expired while persisting of node data";
        case 1:
            return "timer expired while saving element storate";
        case 2:
            return "timer expired while saving text storate";
        case 3:
            return "timer expired while saving rect storate";
        case 41:
            return "timer expired while saving blob storage data";
        case 4:
            return "timer expired while saving node style storage";
        case 5:
            return "timer expired while saving props data";
        case 6:
            return "timer expired while saving ID data";
        case 7:
            return "timer expired while saving page data";
        case 8:
            return "timer expired while saving node data";
        case 9:
            return "timer expired while saving TOC data";
        case 11:
            return "timer expired while saving embedded fonts";
        case 12:
            return "timer expired while flushing";
        default:
            return "timer expired";
    }
}

// A buffer that overflowed or failed a write is never written. Every block made this way is block
// number 0 of its type.
bool writeBuffer(DocCacheFile& file, uint16_t type, const SerialBuffer& buf, bool compress) {
    return !buf.error() && file.writeBlock(type, 0, buf.data(), buf.pos(), compress);
}

// Feeds the 8 bytes of v, least significant first, into FNV-1 64 starting from h. The result
// therefore does not depend on the host's byte order.
uint64_t mix(uint64_t h, uint64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    return fnv1Hash64(b, 8, h);
}

// The "doc.file.*" and "doc.archive.*" keys describe the file being opened
// now (its folder may differ from the one it was cached from).
bool describesOpenedFile(const LVString8& name) {
    // loadProps writes these keys from the current properties over the restored ones.
    return name.hasPrefix("doc.file.") || name.hasPrefix("doc.archive.");
}

}  // namespace

// Stored in its own block by saveProps; loadCacheFileContent refuses a file whose stamp differs
// from this build's.
const char* cacheBuildStamp() { return VELLUMO_BUILD_STAMP; }

// ---- node instances --------------------------------------------------------------------

int lxmlDocBase::saveNodeData(DocCacheFile& file, const TimeLimit& limit) {
    // The header holds the magic and the two maxIndex values, 12 bytes in all.
    SerialBuffer header(16, false);
    header.writeU32(kNodeHeaderMagic);
    header.writeU32(elements_.maxIndex);
    header.writeU32(texts_.maxIndex);
    if (!writeBuffer(file, CacheBlockNodeHeader, header, true)) return 2;
    // The element table is written before the text table; loadNodeData reads them back in the same
    // order.
    for (bool element : {true, false}) {
        const InstanceTable& t = element ? elements_ : texts_;
        uint16_t type = element ? CacheBlockElementNodes : CacheBlockTextNodes;
        std::vector<uint8_t> bytes;
        for (uint32_t chunk = 0; chunk <= (t.maxIndex >> 10); ++chunk) {
            uint32_t first = chunk * kNodesPerBlock;
            uint32_t count = std::min<uint32_t>(kNodesPerBlock, t.maxIndex + 1 - first);
            // Each node takes 8 bytes: its handle word, then its data word, both little-endian.
            // The zero fill makes a chunk that was never allocated store as all free instances.
            bytes.assign(static_cast<size_t>(count) * 8, 0);
            const ldomNode* nodes = t.chunks[chunk];
            for (uint32_t i = 0; nodes && i < count; ++i) {
                const ldomNode& n = nodes[i];
                // Only persistent nodes and free instances can be stored: a
                // mutable node's data is an index into memory.
                if (!n.isNull() && !n.isPersistent()) {
                    LOG_ERROR("saveNodeData: node %u is not persistent", first + i);
                    return 2;
                }
                // The low 8 bits of the handle word hold a document index; loadNodeData drops them
                // and puts in the loading document's index.
                storeLE32(&bytes[i * 8], n.handleWord_);
                storeLE32(&bytes[i * 8 + 4], n.data_);
            }
            if (!file.writeBlock(type, static_cast<uint16_t>(chunk), bytes.data(), bytes.size(),
                                 true))
                return 2;
            // The limit is checked after each block. saveStep_ does not move on a return of 1, so
            // the next call writes this stage again from its header.
            if (limit.expired()) return 1;
        }
    }
    return 0;
}

bool lxmlDocBase::loadNodeData(DocCacheFile& file) {
    std::vector<uint8_t> bytes;
    if (!file.readBlock(CacheBlockNodeHeader, 0, bytes)) return false;
    SerialBuffer header(bytes.data(), bytes.size());
    uint32_t magic = 0, elementCount = 0, textCount = 0;
    // The magic is compared only after all three reads succeed, so a short block fails the same
    // way as a wrong one.
    if (!header.readU32(magic) || !header.readU32(elementCount) || !header.readU32(textCount) ||
        magic != kNodeHeaderMagic)
        return false;
    // The bounds the instance tables have: an image-only book may have no
    // text node, every document has its root element.
    if (elementCount < 1 || elementCount > kMaxNodeIndex || textCount > kMaxNodeIndex) {
        LOG_ERROR("loadNodeData: instance counts %u and %u out of range", elementCount, textCount);
        return false;
    }
    // Existing chunks and mutable nodes are freed here. A failure from this point leaves a partly
    // filled table, which the caller discards.
    resetNodes();
    for (bool element : {true, false}) {
        InstanceTable& t = element ? elements_ : texts_;
        uint32_t maxIndex = element ? elementCount : textCount;
        uint16_t type = element ? CacheBlockElementNodes : CacheBlockTextNodes;
        for (uint32_t chunk = 0; chunk <= (maxIndex >> 10); ++chunk) {
            uint32_t first = chunk * kNodesPerBlock;
            uint32_t count = std::min<uint32_t>(kNodesPerBlock, maxIndex + 1 - first);
            if (!file.readBlock(type, static_cast<uint16_t>(chunk), bytes) ||
                bytes.size() != static_cast<size_t>(count) * 8) {
                LOG_ERROR("loadNodeData: instance block %d:%u is missing or has a wrong size", type,
                          chunk);
                return false;
            }
            // A full 1024-node chunk is allocated even for the last, partial block. It is zeroed,
            // so the slots past count read as null nodes. An allocation failure is fatal.
            ldomNode* nodes = static_cast<ldomNode*>(std::calloc(1024, sizeof(ldomNode)));
            if (!nodes) fatalError(-2, "realloc failed");
            t.chunks[chunk] = nodes;
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t index = first + i;
                uint32_t word = loadLE32(&bytes[i * 8]);
                NodeHandle handle = word >> 8;
                ldomNode& n = nodes[i];
                n.data_ = loadLE32(&bytes[i * 8 + 4]);
                // A free instance still carries the document index, with handle 0.
                if (handle == 0) {  // a free instance
                    n.handleWord_ = static_cast<uint32_t>(getDocIndex());
                    continue;
                }
                // The handle must name this very slot, rebuild to the same value from its index
                // and kind (so no stray bits), carry the persistent bit, and be an element exactly
                // when it sits in the element table. Slot 0 never holds a live node.
                uint32_t kind = nodeHandleType(handle);
                bool ok = index != 0 && nodeHandleIndex(handle) == index &&
                          makeNodeHandle(index, kind) == handle &&
                          (kind & kNodePersistentBit) != 0 &&
                          ((kind & kNodeElementBit) != 0) == element;
                if (!ok) {
                    LOG_ERROR("loadNodeData: instance %u of the %s table is invalid", index,
                              element ? "element" : "text");
                    return false;
                }
                n.handleWord_ = (handle << 8) | static_cast<uint32_t>(getDocIndex());
                ++liveNodes_;
            }
        }
        t.maxIndex = maxIndex;
        // The free list is made again from the free instances.
        for (uint32_t index = maxIndex; index >= 1; --index) {
            ldomNode* n = instanceAt(element, index);
            if (!n || !n->isNull()) continue;
            n->data_ = t.freeHead;
            t.freeHead = index;
        }
    }
    // Element index 1 is the root.
    ldomNode* root = instanceAt(true, 1);
    if (!root || root->isNull()) {
        LOG_ERROR("loadNodeData: the root element is missing");
        return false;
    }
    // resetNodes and loadIdData also bump this generation after replacing nodes or tables.
    ++siblings_.generation;
    return true;
}

bool lxmlDocBase::checkTree() {
    // From the root, every child must name a live node that names the
    // listing element as its parent. The nodes reached then form a tree
    // (a node has one parent), so the walk ends; a child listed twice is
    // refused as well.
    ldomNode* root = getRootNode();
    if (!root || !root->isElement() || root->getParentNode()) return false;
    // seen[0] is indexed by text data index and seen[1] by element data index. The root, element
    // 1, is marked beforehand, so a child that names the root is refused.
    std::vector<bool> seen[2];
    seen[0].assign(static_cast<size_t>(texts_.maxIndex) + 1, false);
    seen[1].assign(static_cast<size_t>(elements_.maxIndex) + 1, false);
    seen[1][1] = true;
    // An explicit stack of (element, next child position) walks the tree without recursion, so a
    // deep tree cannot exhaust the call stack.
    std::vector<std::pair<ldomNode*, int>> stack{{root, 0}};
    while (!stack.empty()) {
        // node and next are references into the vector. They are used only before emplace_back,
        // which may reallocate it.
        auto& [node, next] = stack.back();
        if (next >= node->getChildCount()) {
            stack.pop_back();
            continue;
        }
        ldomNode* child = node->getChildNode(next++);
        if (!child || child->getParentNode() != node) return false;
        std::vector<bool>& kind = seen[child->isElement() ? 1 : 0];
        uint32_t index = child->getDataIndex();
        // A data index beyond its table, or one already reached, fails the check.
        if (index >= kind.size() || kind[index]) return false;
        kind[index] = true;
        if (child->isElement()) stack.emplace_back(child, 0);
    }
    return true;
}

// ---- names, attribute values, ids ----------------------------------------------------

bool lxmlDocBase::saveIdData(DocCacheFile& file) {
    SerialBuffer buf(65536, true);
    // There are two CRCs. The inner one covers the ID map from its first NIDM tag; the outer one
    // covers everything from the start. loadIdData checks them in that same nesting.
    size_t start = buf.pos();
    buf.writeTag("MAPS");
    buf.writeTag("ELEM");
    elementNames_.serialize(buf);
    buf.writeTag("ATTR");
    attrNames_.serialize(buf);
    buf.writeTag("NMSP");
    nsNames_.serialize(buf);
    buf.writeTag("ATTV");
    attrValues_.serialize(buf);
    size_t idStart = buf.pos();
    buf.writeTag("NIDM");
    // Each entry is written as its key followed by its node handle, both 32-bit.
    std::vector<std::pair<uint32_t, NodeHandle>> ids = idMap_.entries();
    buf.writeU32(static_cast<uint32_t>(ids.size()));
    for (const auto& [key, node] : ids) {
        buf.writeU32(key);
        buf.writeU32(node);
    }
    buf.writeTag("NIDM");
    buf.writeCrc(buf.pos() - idStart);
    buf.writeCrc(buf.pos() - start);
    return writeBuffer(file, CacheBlockIds, buf, true);
}

bool lxmlDocBase::loadIdData(DocCacheFile& file) {
    std::vector<uint8_t> bytes;
    if (!file.readBlock(CacheBlockIds, 0, bytes)) {
        LOG_ERROR("Error while reading Id data");
        return false;
    }
    SerialBuffer buf(bytes.data(), bytes.size());
    if (!buf.verifyTag("MAPS")) {
        LOG_ERROR("Cannot decode ID table for document");
        return false;
    }
    if (!buf.verifyTag("ELEM") || !elementNames_.deserialize(buf)) {
        LOG_ERROR("Error while deserialization of Element ID map");
        return false;
    }
    if (!buf.verifyTag("ATTR") || !attrNames_.deserialize(buf)) {
        LOG_ERROR("Error while deserialization of Attr ID map");
        return false;
    }
    if (!buf.verifyTag("NMSP") || !nsNames_.deserialize(buf)) {
        LOG_ERROR("Error while deserialization of NS ID map");
        return false;
    }
    if (!buf.verifyTag("ATTV") || !attrValues_.deserialize(buf)) {
        LOG_ERROR("Error while deserialization of AttrValue map");
        return false;
    }
    size_t idStart = buf.pos();
    uint32_t count = 0;
    // Each entry takes 8 bytes, so a count above bytes.size() / 8 must be damaged. Refusing it
    // keeps reset() from sizing a map the block cannot fill.
    if (!buf.verifyTag("NIDM") || !buf.readU32(count) || count > bytes.size() / 8) {
        LOG_ERROR("Error while deserialization of ID->Node map");
        return false;
    }
    // Example: 500 entries give 1000 buckets, while 30000 entries, being at or above the limit,
    // give 30000.
    idMap_.reset(count < kIdMapSparseLimit ? count * 2 : count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t key = 0, node = 0;
        // A short read ends the loop; the closing tag and CRC checks below then decide whether the
        // block is accepted.
        if (!buf.readU32(key) || !buf.readU32(node)) break;
        idMap_.set(key, node);
    }
    if (!buf.verifyTag("NIDM") || !buf.verifyCrc(buf.pos() - idStart)) {
        LOG_ERROR("Error while deserialization of ID->Node map - CRC check failed");
        return false;
    }
    // The outer CRC covers the block from offset 0 up to this point.
    if (!buf.verifyCrc(buf.pos())) {
        LOG_ERROR("Cannot decode ID table for document");
        return false;
    }
    // Names looked up once and remembered must be looked up again.
    idAttrId_ = nameAttrId_ = aElementId_ = 0;
    ++siblings_.generation;
    return true;
}

// ---- resetting ----------------------------------------------------------------------

void lxmlDocBase::resetNodes() {
    for (InstanceTable* t : {&elements_, &texts_}) {
        for (ldomNode*& chunk : t->chunks) {
            std::free(chunk);
            chunk = nullptr;
        }
        t->maxIndex = 0;
        t->freeHead = 0;
    }
    liveNodes_ = 0;
    mutableElements_.clear();
    freeElementSlots_.clear();
    mutableTexts_.clear();
    freeTextSlots_.clear();
    mutableElementCount_ = mutableTextCount_ = 0;
    nodeTableOverflow_ = false;
    // Bumping changeCount_ changes contentStamp, so a save in progress sees the reset as a change.
    ++changeCount_;
    ++siblings_.generation;
}

void lxmlDocBase::resetContent(bool withDefaultNames) {
    resetNodes();
    for (ldomDataStorageManager* s :
         {&textStorage_, &elementStorage_, &rectStorage_, &styleStorage_})
        s->reset();
    elementNames_.clear();
    attrNames_.clear();
    nsNames_.clear();
    attrValues_.clear();
    idMap_.clear();
    idAttrId_ = nameAttrId_ = aElementId_ = 0;
    renderProps_ = DocRenderProps();
    treeReshaped_ = false;
    pageListData_.clear();
    ++siblings_.generation;
    // The name tables are cleared above; the defaults go back in only when asked for.
    if (withDefaultNames) loadDefaultNameTables();
    // Only a registered document gets the empty root; an unregistered one is left with no nodes.
    if (isRegistered()) {
        // The empty root a new document has.
        ldomNode* root = allocInstance(NodeTypeMutableElement);
        if (root) root->data_ = storeMutableElement(std::make_unique<ldomMutableElement>());
    }
}

// Starts from the FNV-1 64 offset basis and mixes in the change counters, render properties, tree
// shape, table sizes and next ids, and the page list bytes. documentStamp builds on this to detect
// a change during a save.
uint64_t lxmlDocBase::contentStamp() const {
    uint64_t h = 0xcbf29ce484222325ULL;
    h = mix(h, changeCount());
    h = mix(h, siblings_.generation);
    h = mix(h, renderProps_.pageWidth);
    h = mix(h, renderProps_.pageHeight);
    h = mix(h, renderProps_.docFlags);
    h = mix(h, treeShape());
    // The style hash and stylesheet hash are packed into one 64-bit value, so both are mixed in a
    // single step.
    h = mix(h, (static_cast<uint64_t>(renderProps_.styleHash) << 32) | renderProps_.stylesheetHash);
    h = mix(h, attrValues_.size());
    h = mix(h, idMap_.size());
    // The three next-id counters are packed into one value at bit offsets 32, 16 and 0.
    h = mix(h, (static_cast<uint64_t>(elementNames_.nextId()) << 32) |
                   (static_cast<uint64_t>(attrNames_.nextId()) << 16) | nsNames_.nextId());
    h = fnv1Hash64(pageListData_.data(), pageListData_.size(), h);
    return h;
}

// ---- properties, contents, fonts, render properties --------------------------------

bool ldomDocument::saveProps(DocCacheFile& file) {
    // The props block holds the binary property table, a CSSF tag and the stylesheet file name;
    // loadProps reads it back in that order.
    SerialBuffer buf(4096, true);
    props_->writeBinary(buf);
    // The stylesheet file a link element of the book named: restyling a
    // restored document needs it.
    buf.writeTag("CSSF");
    buf.writeString(stylesheetFile_);
    if (!writeBuffer(file, CacheBlockProps, buf, true)) return false;
    SerialBuffer stamp(256, true);
    stamp.writeString(LVString8(cacheBuildStamp()));
    // The build stamp goes into its own uncompressed block, so a load can check it before decoding
    // anything else.
    return writeBuffer(file, CacheBlockBuild, stamp, false);
}

bool ldomDocument::loadProps(DocCacheFile& file, const QLPropAccessor& before,
                             CacheLoadingCallback* callback) {
    std::vector<uint8_t> bytes;
    if (!file.readBlock(CacheBlockProps, 0, bytes)) {
        LOG_ERROR("Error while reading props data");
        return false;
    }
    SerialBuffer buf(bytes.data(), bytes.size());
    QLPropRef stored = createPropsContainer();
    LVString16 stylesheet;
    if (!stored->readBinary(buf) || !buf.verifyTag("CSSF") || !buf.readString(stylesheet)) {
        LOG_ERROR("Cannot decode property table for document");
        return false;
    }
    // The file name is derived from the book's name and CRC-32; the stored
    // size and CRC-32 must be the book's too.
    for (const char* key : {"doc.file.crc32", "doc.file.size"}) {
        LVString16 now, then;
        // The values are compared only when both the current and the stored properties have the
        // key; a key missing on either side passes.
        if (before.getString(key, now) && stored->getString(key, then) && now != then) {
            LOG_ERROR("cache file belongs to another book: %s is %s, not %s", key,
                      encodeUtf8(then).c_str(), encodeUtf8(now).c_str());
            return false;
        }
    }
    // The CRC-32 is easily forged: the SHA-256 of the book's bytes binds the
    // file to them. Both must have it or both lack it (a book opened without
    // a view, as tools do); a file written before digests were stored misses.
    {
        LVString16 now = before.getStringOr("doc.file.sha256", "");
        LVString16 then = stored->getStringOr("doc.file.sha256", "");
        if (now != then) {
            LOG_ERROR("cache file belongs to another book: its SHA-256 is %s, not %s",
                      encodeUtf8(then).c_str(), encodeUtf8(now).c_str());
            return false;
        }
    }
    // The restored properties replace the current ones. The opened-file keys of before are then
    // written back on top, so values such as the book's present location survive.
    props_->clear();
    props_->merge(*stored);
    for (int32_t i = 0; i < before.getCount(); ++i) {
        LVString8 name = before.getName(i);
        if (describesOpenedFile(name)) props_->setString(name.c_str(), before.getValue(i));
    }
    stylesheetFile_ = stylesheet;
    if (callback) {
        // A format id outside 1..8 is reported to the callback as 1.
        int format = props_->getIntOr("doc.file.format.id", 1);
        if (format < 1 || format > 8) format = 1;
        callback->onCachedFormatKnown(format);
    }
    return true;
}

bool ldomDocument::saveToc(DocCacheFile& file) {
    SerialBuffer buf(4096, true);
    // Items in document order (an item, then its children), without
    // recursion: the nesting comes from the book.
    std::vector<ldomTocItem*> stack{toc_.get()};
    while (!stack.empty() && !buf.error()) {
        ldomTocItem* item = stack.back();
        stack.pop_back();
        buf.writeI32(item->getLevel());
        buf.writeI32(item->getIndex());
        buf.writeI32(item->getPage());
        buf.writeI32(item->getPercent());
        buf.writeI32(item->getChildCount());
        buf.writeString(item->getName());
        // A path written while the book was read may no longer lead to its
        // place once styling wrapped inline runs: the place found now is
        // stored. "#id" paths follow the element wherever it goes.
        LVString16 path = item->getPath();
        // The root item's path is stored unchanged.
        if (!path.empty() && path[0] != u'#' && item != toc_.get()) {
            ldomPosition pos = item->getPosition();
            if (!pos.isNull()) path = pos.toString();
        }
        buf.writeString(path);
        for (int i = item->getChildCount(); i-- > 0;) stack.push_back(item->getChild(i));
    }
    if (buf.error()) {
        LOG_ERROR("TOC data serialization is failed");
        return false;
    }
    if (!writeBuffer(file, CacheBlockToc, buf, true)) {
        LOG_ERROR("Error while writing TOC data");
        return false;
    }
    return true;
}

bool ldomDocument::loadToc(DocCacheFile& file) {
    std::vector<uint8_t> bytes;
    if (!file.readBlock(CacheBlockToc, 0, bytes)) {
        LOG_ERROR("Error while reading TOC data");
        return false;
    }
    toc_->clear();
    SerialBuffer buf(bytes.data(), bytes.size());
    struct Open {
        ldomTocItem* item;
        int32_t remaining;
    };
    std::vector<Open> stack;
    // The first record is the root, which already exists as toc_ itself and is not added.
    bool first = true;
    // Stops at the first record that cannot be read or does not fit its
    // place; each record takes bytes, so damaged counts end with the data.
    while (first || !stack.empty()) {
        int32_t level = 0, index = 0, page = 0, percent = 0, children = 0;
        LVString16 name, path;
        if (!buf.readI32(level) || !buf.readI32(index) || !buf.readI32(page) ||
            !buf.readI32(percent) || !buf.readI32(children) || !buf.readString(name) ||
            !buf.readString(path) || children < 0) {
            LOG_ERROR("TOC data deserialization is failed");
            toc_->clear();
            return false;
        }
        ldomTocItem* item;
        if (first) {
            item = toc_.get();
            first = false;
        } else {
            Open& parent = stack.back();
            // addChild sets the new item's level and index. The check below then refuses a record
            // whose stored level or index does not match the place it landed in.
            item = parent.item->addChild(name, path);
            --parent.remaining;
        }
        if (item->getLevel() != level || item->getIndex() != index) {
            LOG_ERROR("TOC data deserialization is failed");
            toc_->clear();
            return false;
        }
        item->setPage(page);
        item->setPercent(percent);
        // A finished item is popped at once, and its parent is popped when its remaining count
        // reaches 0. Example: a root with two leaf children pushes the root with 2. The first
        // child leaves 1 and is popped at once; the second leaves 0, then both it and the root are
        // popped, and the loop ends.
        stack.push_back(Open{item, children});
        while (!stack.empty() && stack.back().remaining == 0) stack.pop_back();
    }
    return true;
}

bool ldomDocument::saveFonts(DocCacheFile& file) {
    SerialBuffer buf(1024, true);
    buf.writeTag("FNTL");
    buf.writeU32(static_cast<uint32_t>(embeddedFonts_.size()));
    for (const ldomEmbeddedFont& f : embeddedFonts_) {
        buf.writeTag("FNTD");
        buf.writeString(f.url);
        buf.writeString(f.face);
        buf.writeBool(f.bold);
        buf.writeBool(f.italic);
    }
    return writeBuffer(file, CacheBlockFonts, buf, true);
}

bool ldomDocument::loadFonts(DocCacheFile& file) {
    std::vector<uint8_t> bytes;
    if (!file.readBlock(CacheBlockFonts, 0, bytes)) {
        LOG_ERROR("Error while reading font data");
        return false;
    }
    SerialBuffer buf(bytes.data(), bytes.size());
    uint32_t count = 0;
    // Each font record takes at least its tag bytes, so a count larger than the block must be
    // damaged.
    if (!buf.verifyTag("FNTL") || !buf.readU32(count) || count > bytes.size()) {
        LOG_ERROR("Error while parsing font data");
        return false;
    }
    // The fonts are parsed into a local list and replace embeddedFonts_ only once all of them have
    // been read. A failure leaves the former list in place.
    std::vector<ldomEmbeddedFont> fonts;
    for (uint32_t i = 0; i < count; ++i) {
        ldomEmbeddedFont f;
        if (!buf.verifyTag("FNTD") || !buf.readString(f.url) || !buf.readString(f.face) ||
            !buf.readBool(f.bold) || !buf.readBool(f.italic)) {
            LOG_ERROR("Error while parsing font data");
            return false;
        }
        fonts.push_back(std::move(f));
    }
    embeddedFonts_ = std::move(fonts);
    // A font that fails to register is logged, but the load still succeeds.
    for (const ldomEmbeddedFont& f : embeddedFonts_) {
        if (!cacheHooks().registerFont(*this, f))
            LOG_ERROR("Failed to register document font face: %s file: %s", f.face.c_str(),
                      encodeUtf8(f.url).c_str());
    }
    return true;
}

bool ldomDocument::saveRenderProps(DocCacheFile& file) {
    const DocRenderProps& rp = renderProps();
    LOG_DEBUG(
        "Saving render properties: styleHash=%x, stylesheetHash=%x, docflags=%x, width=%x, "
        "height=%x",
        rp.styleHash, rp.stylesheetHash, rp.docFlags, rp.pageWidth, rp.pageHeight);
    // The render props block holds a tag, five 32-bit render values, the tree shape and a CRC over
    // all of them. It is written uncompressed.
    SerialBuffer buf(64, false);
    size_t start = buf.pos();
    buf.writeTag("QL3\n");
    buf.writeU32(rp.pageWidth);
    buf.writeU32(rp.pageHeight);
    buf.writeU32(rp.docFlags);
    buf.writeU32(rp.styleHash);
    buf.writeU32(rp.stylesheetHash);
    // treeShape() is stored so that loadRenderProps can compare it with the shaping bits of the
    // current document flags.
    buf.writeU32(treeShape());
    buf.writeCrc(buf.pos() - start);
    if (buf.error()) {
        LOG_ERROR("Header data serialization is failed");
        return false;
    }
    if (!writeBuffer(file, CacheBlockRenderProps, buf, false)) {
        LOG_ERROR("Error while writing header data");
        return false;
    }
    return true;
}

bool ldomDocument::loadRenderProps(DocCacheFile& file) {
    std::vector<uint8_t> bytes;
    if (!file.readBlock(CacheBlockRenderProps, 0, bytes)) {
        LOG_ERROR("Error while reading header data");
        return false;
    }
    SerialBuffer buf(bytes.data(), bytes.size());
    if (!buf.verifyTag("QL3\n")) {
        LOG_ERROR("Swap file Magic signature doesn't match");
        LOG_ERROR("Header data deserialization is failed");
        return false;
    }
    DocRenderProps rp;
    uint32_t shape = 0;
    if (!buf.readU32(rp.pageWidth) || !buf.readU32(rp.pageHeight) || !buf.readU32(rp.docFlags) ||
        !buf.readU32(rp.styleHash) || !buf.readU32(rp.stylesheetHash) || !buf.readU32(shape) ||
        !buf.verifyCrc(buf.pos())) {
        LOG_ERROR("Swap file - header unpack error");
        LOG_ERROR("Header data deserialization is failed");
        return false;
    }
    // Styling changed the stored tree by the flags it ran with (boxes,
    // blank text, notes moved): with other flags a parse gives another tree.
    if (shape != (getDocFlags() & DOC_FLAGS_SHAPING_TREE)) {
        LOG_INFO("cache file holds a tree styled with other settings (%x, now %x): not used", shape,
                 getDocFlags() & DOC_FLAGS_SHAPING_TREE);
        return false;
    }
    // The render properties are replaced only after every check has passed.
    renderProps() = rp;
    LOG_DEBUG(
        "Loaded render properties: styleHash=%x, stylesheetHash=%x, docflags=%x, width=%x, "
        "height=%x",
        rp.styleHash, rp.stylesheetHash, rp.docFlags, rp.pageWidth, rp.pageHeight);
    return true;
}

// ---- cache files ---------------------------------------------------------------------------

bool ldomDocument::openCacheFile() {
    if (cacheFile()) return true;
    // The name, CRC-32 and persistence flags make up the cache file name. A missing name or CRC
    // falls back to "noname" or 0.
    LVString16 name = props_->getStringOr("doc.file.name", "noname");
    uint32_t crc = static_cast<uint32_t>(props_->getInt64Or("doc.file.crc32", 0));
    if (!ldomDocCache::enabled()) {
        LOG_DEBUG("Cannot open cached document: cache dir is not initialized");
        return false;
    }
    LOG_DEBUG("ldomDocument::openCacheFile() - looking for cache file");
    LOG_DEBUG("getPersistenceFlags() returned %d", static_cast<int>(getPersistenceFlags()));
    StreamHandle stream = ldomDocCache::openExisting(name, crc, getPersistenceFlags());
    if (!stream) return false;
    LOG_DEBUG("ldomDocument::openCacheFile() - cache file found, trying to read index");
    auto file = std::make_unique<CacheFile>();
    // A file that cannot be opened as a cache file is deleted and dropped from the index, so the
    // next save makes a new one instead of failing here again.
    if (!file->open(stream)) {
        ldomDocCache::remove(name, crc, getPersistenceFlags());
        return false;
    }
    LOG_DEBUG("ldomDocument::openCacheFile() - index read successfully");
    setCacheFile(std::move(file));
    return true;
}

bool ldomDocument::createCacheFile() {
    if (cacheFile()) return true;
    if (cacheFailed()) return false;
    LVString16 name = props_->getStringOr("doc.file.name", "noname");
    int64_t size = props_->getInt64Or("doc.file.size", 0);
    uint32_t crc = static_cast<uint32_t>(props_->getInt64Or("doc.file.crc32", 0));
    // Without a cache directory, the base class decides.
    if (!ldomDocCache::enabled()) return tinyNodeCollection::createCacheFile();
    LOG_DEBUG("ldomDocument::createCacheFile() - initialized swapping of document %s to cache file",
              encodeUtf8(name).c_str());
    LOG_DEBUG("getPersistenceFlags() returned %d", static_cast<int>(getPersistenceFlags()));
    // The book size is clamped into uint32 range. createNew makes room for a tenth of it; a 50 MB
    // book asks for about 5 MB.
    StreamHandle stream =
        ldomDocCache::createNew(name, crc, getPersistenceFlags(),
                                static_cast<uint32_t>(std::clamp<int64_t>(size, 0, 0xFFFFFFFF)));
    if (!stream) return false;
    auto file = std::make_unique<CacheFile>();
    if (!file->create(stream)) return false;
    // mapped_ and the file are set before the blob store attaches, so a failed attach returns
    // false with the file still installed.
    mapped_ = true;
    setCacheFile(std::move(file));
    if (!blobSink().attachCacheFile(cacheFile())) return false;
    return true;
}

// Undoes a partial load: render data and fonts, the blob store, TOC, content and finally the cache
// file. With dropFile, it also deletes the file named from before. The properties end as they were
// in before.
void ldomDocument::discardCachedContent(const QLPropAccessor& before, bool dropFile) {
    cacheHooks().discardRender(*this);
    cacheHooks().dropFonts(*this);
    embeddedFonts_.clear();
    blobSink().attachCacheFile(nullptr);
    blobSink().clear();
    toc_->clear();
    stylesheetFile_.clear();
    // resetContent(true) reloads the default name tables, so the document is as new.
    bool defaults = true;
    resetContent(defaults);
    setCacheFile(nullptr);
    mapped_ = false;
    openedFromCache_ = false;
    saveStep_ = 0;
    if (dropFile) {
        LVString16 name = before.getStringOr("doc.file.name", "noname");
        uint32_t crc = static_cast<uint32_t>(before.getInt64Or("doc.file.crc32", 0));
        ldomDocCache::remove(name, crc, getPersistenceFlags());
    }
    props_->clear();
    props_->merge(before);
}

// The document is marked failed first, so that createCacheFile and swapToCache refuse from now on.
// The blob store lets go of the file before the file is released.
void ldomDocument::dropCacheFile() {
    setCacheFailed();
    if (!cacheFile()) return;
    blobSink().attachCacheFile(nullptr);
    setCacheFile(nullptr);
    mapped_ = false;
    ldomDocCache::remove(props_->getStringOr("doc.file.name", "noname"),
                         static_cast<uint32_t>(props_->getInt64Or("doc.file.crc32", 0)),
                         getPersistenceFlags());
}

bool ldomDocument::openFromCache(CacheLoadingCallback* callback) {
    // A copy of the properties taken before the load. loadProps compares against it, and
    // discardCachedContent restores it.
    QLPropRef before = createPropsContainer();
    before->merge(*props_);
    if (!openCacheFile()) {
        // Nothing was read: the document is as it was.
        LOG_DEBUG("Cannot open document from cache. Need to read fully");
        return false;
    }
    if (!loadCacheFileContent(callback, *before)) {
        LOG_ERROR("Error while loading document content from cache file.");
        discardCachedContent(*before, true);
        return false;
    }
    mapped_ = true;
    openedFromCache_ = true;
    return true;
}

bool ldomDocument::loadCacheFileContent(CacheLoadingCallback* callback,
                                        const QLPropAccessor& before) {
    DocCacheFile* file = cacheFile();
    if (!file) return false;
    LOG_DEBUG("ldomDocument::loadCacheFileContent()");
    std::vector<uint8_t> bytes;
    {
        // A file of another build may store its data differently, or hold a
        // layout that build made: it is never used.
        LVString8 stamp;
        if (!file->readBlock(CacheBlockBuild, 0, bytes)) {
            LOG_ERROR("cache file has no build stamp");
            return false;
        }
        SerialBuffer in(bytes.data(), bytes.size());
        if (!in.readString(stamp) || stamp != LVString8(cacheBuildStamp())) {
            LOG_INFO("cache file was written by another build (%s)", stamp.c_str());
            return false;
        }
    }
    // The blocks load in this order: build stamp, props, ID tables, pages, fonts, render props,
    // nodes, the four storages, the tree check, TOC, blobs and render data. Any failure returns
    // false, and openFromCache then discards everything.
    if (!loadProps(*file, before, callback)) return false;

    LOG_DEBUG("ldomDocument::loadCacheFileContent() - ID data");
    // Reading the tables replaces them; the nodes come later.
    if (!loadIdData(*file)) return false;

    LOG_DEBUG("ldomDocument::loadCacheFileContent() - page data");
    if (!file->readBlock(CacheBlockPages, 0, pageListData())) {
        LOG_ERROR("Error while reading pages data");
        return false;
    }
    LOG_DEBUG("page list of %d bytes read from cache file",
              static_cast<int>(pageListData().size()));

    LOG_DEBUG("ldomDocument::loadCacheFileContent() - embedded font data");
    if (!loadFonts(*file)) return false;
    // This refuses a file whose tree was shaped with flags other than the current ones.
    if (!loadRenderProps(*file)) return false;

    LOG_DEBUG("ldomDocument::loadCacheFileContent() - node data");
    if (!loadNodeData(*file)) {
        LOG_ERROR("Error while reading node instance data");
        return false;
    }

    static const char* const kStorageNames[] = {"element", "text", "rect", "node style"};
    ldomDataStorageManager* storages[] = {&elementStorage(), &textStorage(), &rectStorage(),
                                          &styleStorage()};
    for (int i = 0; i < 4; ++i) {
        LOG_DEBUG("ldomDocument::loadCacheFileContent() - %s storage", kStorageNames[i]);
        if (!storages[i]->load()) {
            LOG_ERROR("Error while loading %s data", kStorageNames[i]);
            return false;
        }
    }

    // The stored tree must be a tree: everything walks it without a bound.
    if (!checkTree()) {
        LOG_ERROR("Error while loading element data: the stored tree is not a tree");
        return false;
    }

    LOG_DEBUG("ldomDocument::loadCacheFileContent() - TOC");
    if (!loadToc(*file)) return false;

    if (!blobSink().attachCacheFile(file)) {
        LOG_ERROR("Error while reading blob index");
        return false;
    }

    std::vector<uint8_t> styles, layout;
    // Their results are not checked: a file without style or layout blocks still loads.
    file->readBlock(CacheBlockStyles, 0, styles);
    file->readBlock(CacheBlockLayout, 0, layout);
    cacheHooks().restoreRender(*this, std::move(styles), std::move(layout));
    LOG_DEBUG("ldomDocument::loadCacheFileContent() - completed successfully");
    return true;
}

// ---- saving -----------------------------------------------------------------------------

namespace {

// What the saved blocks describe besides the storages; a save whose stamp
// changed before the file is marked consistent starts again.
uint64_t documentStamp(const ldomDocument& doc, uint64_t contentStamp) {
    // Adds the serialized properties, the font and blob counts and the stylesheet file name on top
    // of contentStamp, so that a change to what stages 5 to 11 write also counts.
    SerialBuffer props(1024, true);
    doc.getProps()->writeBinary(props);
    uint64_t h = fnv1Hash64(props.data(), props.pos(), contentStamp);
    h = mix(h, doc.embeddedFonts().size());
    h = mix(h, static_cast<uint64_t>(doc.blobSink().count()));
    LVString8 sheet = encodeUtf8(doc.getStylesheetFileName());
    return fnv1Hash64(reinterpret_cast<const uint8_t*>(sheet.c_str()),
                      static_cast<size_t>(sheet.length()), h);
}

}  // namespace

// Returns the stage id, not the step: saveStep_ 4 gives 41.
int ldomDocument::saveStage() const { return kStageOrder[saveStep_]; }

bool ldomDocument::changedSinceSaveStart() {
    // A storage whose stage is behind must not have changed since; one still
    // to come is saved as it is then.
    auto done = [&](int stage) {
        // done(stage) is true when stage comes before saveStep_ in kStageOrder. Example: at
        // saveStep_ 5, stages 0, 1, 2, 3 and 41 are done but 4 is not, so unsaved style chunks do
        // not count yet.
        for (int i = 0; i < saveStep_; ++i)
            if (kStageOrder[i] == stage) return true;
        return false;
    };
    if ((done(1) && elementStorage().hasUnsavedChunks()) ||
        (done(2) && textStorage().hasUnsavedChunks()) ||
        (done(3) && rectStorage().hasUnsavedChunks()) ||
        (done(4) && styleStorage().hasUnsavedChunks()))
        return true;
    // A mutable node means the persisted tree no longer describes the document.
    if (getMutableElementCount() || getMutableTextCount()) return true;
    // saveStamp_ is recorded when stage 0 finishes.
    return documentStamp(*this, contentStamp()) != saveStamp_;
}

// Returns 0 when done or when there is no cache file, 1 when the limit stopped the save (call
// again), and 2 on error. Between calls, saveStep_ keeps the place to resume.
int ldomDocument::saveChanges(TimeLimit& limit) {
    DocCacheFile* file = cacheFile();
    if (!file) return 0;
    // Automatic syncing is used only for time-limited saves.
    file->setAutoFlushBytes(limit.infinite() ? 0 : kAutoFlushBytes);
    LOG_DEBUG("ldomDocument::saveChanges(timeout=%d stage=%d)", limit.limitMs(), saveStage());
    // A save stopped by its time limit goes on where it stopped, unless the
    // document changed meanwhile: then the blocks written so far may not fit
    // the rest, and it starts again.
    if (saveStep_ > 0 && changedSinceSaveStart()) {
        LOG_DEBUG("ldomDocument::saveChanges() - document changed: saving again");
        saveStep_ = 0;
    }
    while (saveStep_ < kStageCount) {
        const int stage = kStageOrder[saveStep_];
        int rc = 0;  // 0: the stage is done, 1: the limit stopped it, 2: error
        const char* error = nullptr;
        switch (stage) {
            case 0:
                // Stage 0 flushes the pending writes, then persists the nodes. The save stamp is
                // taken only once persist succeeds, since later stages compare against it.
                if (!file->flush(false, limit)) {
                    error = "Error while flushing cache file";
                    rc = 2;
                    break;
                }
                if (limit.expired()) {
                    LOG_DEBUG("timer expired while flushing of stream");
                    return 1;
                }
                rc = persist(limit);
                error = "Error while persisting node data";
                // The stamp is taken after persist, which changes mutable nodes into persistent
                // ones.
                if (rc == 0) saveStamp_ = documentStamp(*this, contentStamp());
                break;
            case 1:
                LOG_DEBUG("ldomDocument::saveChanges() - element storage");
                rc = elementStorage().save(limit);
                error = "Error while saving element data";
                break;
            case 2:
                LOG_DEBUG("ldomDocument::saveChanges() - text storage");
                rc = textStorage().save(limit);
                error = "Error while saving text data";
                break;
            case 3:
                LOG_DEBUG("ldomDocument::saveChanges() - rect storage");
                rc = rectStorage().save(limit);
                error = "Error while saving rect data";
                break;
            case 41:
                LOG_DEBUG("ldomDocument::saveChanges() - blob storage data");
                // The store writes to the file the document has now.
                rc = blobSink().attachCacheFile(file) ? blobSink().saveToCache(limit) : 2;
                error = "Error while saving blob storage data";
                break;
            case 4:
                LOG_DEBUG("ldomDocument::saveChanges() - node style storage");
                rc = styleStorage().save(limit);
                error = "Error while saving node style data";
                break;
            case 5:
                LOG_DEBUG("ldomDocument::saveChanges() - misc data");
                rc = saveProps(*file) ? 0 : 2;
                error = "Error while saving props data";
                break;
            case 6:
                LOG_DEBUG("ldomDocument::saveChanges() - ID data");
                rc = saveIdData(*file) ? 0 : 2;
                error = "Error while saving Id data";
                break;
            case 7:
                // An empty page list is stored as an empty block: it loads as
                // no pages.
                if (pageListData().empty())
                    LOG_DEBUG("ldomDocument::saveChanges() - no page data");
                else
                    LOG_DEBUG("ldomDocument::saveChanges() - page data (%d bytes)",
                              static_cast<int>(pageListData().size()));
                rc = file->writeBlock(CacheBlockPages, 0, pageListData().data(),
                                      pageListData().size(), true)
                         ? 0
                         : 2;
                error = "Error while saving pages data";
                break;
            case 8:
                LOG_DEBUG("ldomDocument::saveChanges() - node data");
                rc = saveNodeData(*file, limit);
                error = "Error while node instance data";
                break;
            case 9:
                LOG_DEBUG("ldomDocument::saveChanges() - render info");
                // A failure here returns 2 at once, without the shared error log below; saveStep_
                // stays on stage 9.
                if (!saveRenderProps(*file)) return 2;
                LOG_DEBUG("ldomDocument::saveChanges() - TOC");
                if (!saveToc(*file)) return 2;
                break;
            case 10: {
                SerialBuffer styles(65536, true);
                // Each block is written only when its hook reports something to store and the
                // buffer has no error.
                if (cacheHooks().saveStyles(*this, styles) && !styles.error()) {
                    LOG_DEBUG("Writing style data: %d bytes", static_cast<int>(styles.pos()));
                    if (!writeBuffer(*file, CacheBlockStyles, styles, true)) {
                        error = "Error while writing style data";
                        rc = 2;
                        break;
                    }
                }
                SerialBuffer layout(65536, true);
                if (cacheHooks().saveLayout(*this, layout) && !layout.error() &&
                    !writeBuffer(*file, CacheBlockLayout, layout, true)) {
                    error = "Error while writing layout data";
                    rc = 2;
                }
                break;
            }
            case 11:
                LOG_DEBUG("ldomDocument::saveChanges() - embedded fonts");
                rc = saveFonts(*file) ? 0 : 2;
                error = "Error while saving embedded font data";
                break;
            case 12:
                // The file is marked consistent only when it holds one state
                // of the document: a change since the save started (a new
                // layout, an edit) means the blocks may not match.
                if (changedSinceSaveStart()) {
                    LOG_DEBUG("ldomDocument::saveChanges() - document changed: saving again");
                    saveStep_ = 0;
                    // continue restarts the loop at stage 0 within this same call, still under the
                    // same limit.
                    continue;
                }
                LOG_DEBUG("ldomDocument::saveChanges() - flush");
                // This flush with true runs only after the change check has passed.
                rc = file->flush(true, limit) ? 0 : 2;
                error = "Error while updating index of cache file";
                break;
            case 13:
                LOG_DEBUG("ldomDocument::saveChanges() - done");
                saveStep_ = 0;
                // Records the final file size, which eviction counts, and leaves saveStep_ at 0
                // for the next save.
                ldomDocCache::noteFileSize(
                    props_->getStringOr("doc.file.name", "noname"),
                    static_cast<uint32_t>(props_->getInt64Or("doc.file.crc32", 0)),
                    getPersistenceFlags(), file->fileSize());
                return 0;
            default:
                break;
        }
        if (rc == 2) {
            LOG_ERROR("%s", error ? error : "Error while saving changes");
            return 2;
        }
        if (rc == 1) {
            LOG_DEBUG("%s", stageTimeoutMessage(stage));
            return 1;
        }
        // saveStep_ moves on only when a stage has finished.
        ++saveStep_;
        // During time-limited saves, a plain flush follows the blob stage and stages 4 to 9.
        bool flushAfter = stage == 41 || (stage >= 4 && stage <= 9);
        if (flushAfter && !limit.infinite()) file->flush(false, limit);
        // Returning 1 here leaves saveStep_ on the next stage, so the next call resumes there.
        if (limit.expired() && saveStep_ < kStageCount) {
            LOG_DEBUG("%s", stageTimeoutMessage(stage));
            return 1;
        }
    }
    saveStep_ = 0;
    return 0;
}

int ldomDocument::swapToCache(TimeLimit& limit) {
    LOG_DEBUG("ldomDocument::swapToCache entered");
    // Once the cache has failed, every later call returns 2 without trying again.
    if (cacheFailed()) return 2;
    if (!mapped_) {
        LOG_DEBUG("ldomDocument::swapToCache creating cache file");
        if (!createCacheFile()) {
            LOG_ERROR("ldomDocument::swapToCache: failed: cannot create cache file");
            setCacheFailed();
            return 2;
        }
    }
    mapped_ = true;
    // A time-limited call only creates the file and returns 1, leaving the save itself to
    // updateCacheFile.
    if (!limit.infinite()) {
        LOG_DEBUG("Cache file is created, but document saving is postponed");
        return 1;
    }
    int rc = saveChanges(limit);
    if (rc == 2) {
        LOG_ERROR("Error while saving changes to cache file");
        // An error marks the cache failed, so later swapToCache and updateCacheFile calls do
        // nothing.
        setCacheFailed();
    } else {
        LOG_DEBUG("Successfully saved document to cache file: %dK",
                  static_cast<int>(cacheFile()->fileSize() / 1024));
    }
    return rc;
}

int ldomDocument::updateCacheFile(TimeLimit& limit) {
    // Returns 0, doing nothing, without a mapped cache file or after a cache failure. Otherwise it
    // runs or resumes saveChanges.
    if (!cacheFile() || !mapped_ || cacheFailed()) return 0;
    int rc = saveChanges(limit);
    if (rc == 2) {
        LOG_ERROR("Error while saving changes to cache file");
        setCacheFailed();
    } else if (rc == 0) {
        LOG_DEBUG("Cache file updated successfully");
        logMemoryUsage();
    }
    return rc;
}
