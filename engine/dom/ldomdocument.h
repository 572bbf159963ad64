// The document tree of one book.
//
// Three layers, each adding one concern:
//   tinyNodeCollection  node instance tables, the four data storages,
//                       document flags, cache-file hook, registry slot;
//   lxmlDocBase         name tables, attribute values, id map, render
//                       properties, highlight settings, page-list buffer;
//   ldomDocument        the concrete, reference-counted document.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "dom/datastorage.h"
#include "dom/dochooks.h"
#include "dom/idnodemap.h"
#include "dom/ldomnode.h"
#include "dom/nametables.h"
#include "dom/nodehandle.h"
#include "foundation/lvstring.h"
#include "foundation/props.h"
#include "foundation/refcount.h"
#include "foundation/timelimit.h"
#include "streams/container.h"

class TimeLimit;
class tinyNodeCollection;
class ldomTocItem;
class ldomXRangeList;
class ldomPosition;
struct ldomWordSpan;
class DocumentStyler;
class DocumentBlobSink;
class DocumentStyleData;
class DocumentCacheHooks;
class DocumentImageCache;

// Why a load kept only part of a book; each completes the notice "The rest
// of this book could not be loaded: ..." (see noteLoadTruncated).
inline constexpr const char* kTruncatedTooManyNodes = "it has more parts than a document can hold";
inline constexpr const char* kTruncatedTooMuchText = "it has more text than a document can hold";
inline constexpr const char* kTruncatedOverBudget = "it unpacks to more text than a book may hold";
inline constexpr const char* kTruncatedRepeats = "it repeats its parts more often than a book may";
inline constexpr const char* kTruncatedDamaged = "its remaining parts are damaged";

// Document flags.
constexpr uint32_t DOC_FLAG_ENABLE_INTERNAL_STYLES = 0x0001;
constexpr uint32_t DOC_FLAG_ENABLE_FOOTNOTES = 0x0002;
constexpr uint32_t DOC_FLAG_PREFORMATTED_TEXT = 0x0004;
constexpr uint32_t DOC_FLAG_ENABLE_DOC_FONTS = 0x0008;
constexpr uint32_t DOC_FLAGS_DEFAULT = 0x000B;
// The flags that change the tree itself when it is styled: the display
// values the book's styles give decide which inline runs are boxed and which
// blank text goes, and footnotes are moved out of the text. A tree keeps the
// shape the flags it was styled with first gave it.
constexpr uint32_t DOC_FLAGS_SHAPING_TREE =
    DOC_FLAG_ENABLE_INTERNAL_STYLES | DOC_FLAG_ENABLE_FOOTNOTES;

// Process-wide table of live documents. A node stores its document's slot
// number in its instance, so a node finds its document without a pointer.
class DocumentRegistry {
public:
    static constexpr int kSlots = 256;

    // Takes the first free slot at or after the one following the last slot
    // handed out (wrapping); -1 when all are taken.
    static int registerDocument(tinyNodeCollection* doc);
    // Clears every slot holding doc.
    static void unregisterDocument(tinyNodeCollection* doc);
    static tinyNodeCollection* get(int slot) { return slots_[slot & 0xFF]; }
    static int liveCount();

private:
    static inline tinyNodeCollection* slots_[kSlots] = {};
    static inline int next_ = 0;
};

// A text node while it is mutable.
struct ldomMutableText {
    NodeHandle parent = 0;  // reference form
    LVString8 text;         // UTF-8
};

// An element while it is mutable.
struct ldomMutableElement {
    NodeHandle parent = 0;  // reference form; 0 for the root and detached elements
    uint16_t nameId = 0;
    uint16_t nsId = 0;
    uint8_t renderMethod = 0;
    std::vector<NodeHandle> children;  // reference form
    std::vector<ldomAttribute> attrs;
};

// Values recorded at the last full render and compared to decide whether a
// cached layout can be reused.
struct DocRenderProps {
    uint32_t pageWidth = 0;
    uint32_t pageHeight = 0;
    uint32_t docFlags = 0;
    uint32_t styleHash = 0;
    uint32_t stylesheetHash = 0;
};

// Colours (0xTTRRGGBB) and mode used when drawing highlights.
struct DocHighlightSettings {
    uint32_t selectionColor = 0x80AAAAAA;
    uint32_t bookmarkCommentColor = 0xC0FFFF00;
    uint32_t bookmarkCorrectionColor = 0xC0FF8000;
    int highlightBookmarks = 1;
    // The book's own text and background colours are drawn; without them
    // all text is in the view's colours (a dark theme stays dark).
    bool bookColors = true;
};

class tinyNodeCollection {
public:
    virtual ~tinyNodeCollection();
    tinyNodeCollection(const tinyNodeCollection&) = delete;
    tinyNodeCollection& operator=(const tinyNodeCollection&) = delete;

    // False when no registry slot was free: such a document has no nodes.
    bool isRegistered() const { return docIndex_ >= 0; }
    int getDocIndex() const { return docIndex_; }

    // The element with index 1 (null for an unregistered document).
    ldomNode* getRootNode() const;
    // The node a handle names, in either form; null for 0, a free instance,
    // or an index that was never handed out.
    ldomNode* getNodeById(NodeHandle handle) const;

    // Highest instance index handed out, per kind.
    uint32_t getElementCount() const { return elements_.maxIndex; }
    uint32_t getTextCount() const { return texts_.maxIndex; }
    uint32_t getLiveNodeCount() const { return liveNodes_; }
    uint32_t getMutableElementCount() const { return mutableElementCount_; }
    uint32_t getMutableTextCount() const { return mutableTextCount_; }
    // True once a node could not be created because an instance table was
    // full; a load that sees it fails with a message.
    bool nodeTableOverflow() const { return nodeTableOverflow_; }
    // Instances of each table kept back from node creation (0 by default,
    // at most 64), and with any a chunk of the text and element storages,
    // so that a loader that fills a table or a storage can still end the
    // document with a notice: it sets them free again with 0.
    void setReservedNodes(uint32_t count);

    // Why the book was loaded only in part, or null while nothing was left
    // out: an instance table or a storage filled up, or a reader stopped at
    // one of its budgets. The reason completes "The rest of this book could
    // not be loaded: ..."; the first one noted is kept (a static string).
    const char* loadTruncation() const { return loadTruncation_; }
    void noteLoadTruncated(const char* reason) {
        if (!loadTruncation_) loadTruncation_ = reason;
    }
    // Pictures and other objects a reference named that the document did not
    // hold (one read only from its start lacks those further on).
    void noteMissingObject() { ++missingObjects_; }
    uint32_t missingObjects() const { return missingObjects_; }

    // ---- flags ----
    uint32_t getDocFlags() const { return docFlags_; }
    bool getDocFlag(uint32_t flag) const { return (docFlags_ & flag) != 0; }
    void setDocFlag(uint32_t flag, bool on);
    void setDocFlags(uint32_t value);
    // The shaping flags (DOC_FLAGS_SHAPING_TREE) the tree has been styled
    // with, or kTreeShapeMixed once one of them changed while the document
    // had a tree: only a parse with the flags of now gives that tree again.
    static constexpr uint32_t kTreeShapeMixed = 0xFFFFFFFFu;
    uint32_t treeShape() const {
        return treeReshaped_ ? kTreeShapeMixed : docFlags_ & DOC_FLAGS_SHAPING_TREE;
    }

    // ---- storages ----
    ldomDataStorageManager& textStorage() { return textStorage_; }
    ldomDataStorageManager& elementStorage() { return elementStorage_; }
    ldomDataStorageManager& rectStorage() { return rectStorage_; }
    ldomDataStorageManager& styleStorage() { return styleStorage_; }

    // ---- cache file ----
    DocCacheFile* cacheFile() const { return cacheFile_.get(); }
    void setCacheFile(std::unique_ptr<DocCacheFile> file) { cacheFile_ = std::move(file); }
    // Gets a cache file for swapping. Without a cache directory there is
    // none: the default reports failure and chunks stay in memory.
    virtual bool createCacheFile();
    // Set when a swap or a restore failed; later swaps are refused.
    bool cacheFailed() const { return cacheFailed_; }
    void setCacheFailed() { cacheFailed_ = true; }

    // Logs element, text, storage and node counts.
    void logMemoryUsage() const;
    // Counts every change of the instance tables (nodes made, freed, or
    // turned between mutable and persistent form).
    uint64_t changeCount() const { return changeCount_; }

protected:
    tinyNodeCollection();

    struct InstanceTable {
        ldomNode* chunks[1024] = {};  // 1024 instances each, allocated on first use
        uint32_t maxIndex = 0;
        uint32_t freeHead = 0;
    };

private:
    friend class ldomNode;
    friend class lxmlDocBase;
    friend struct DomInternals;

    ldomNode* instanceAt(bool element, uint32_t index) const;
    // A fresh instance of the given type (mutable text, mutable element or
    // persistent text); null when the table is full.
    ldomNode* allocInstance(uint32_t type);
    void freeInstance(ldomNode* node);

    uint32_t storeMutableElement(std::unique_ptr<ldomMutableElement> e);
    ldomMutableElement* mutableElement(uint32_t slot) const {
        return slot < mutableElements_.size() ? mutableElements_[slot].get() : nullptr;
    }
    void releaseMutableElement(uint32_t slot);
    uint32_t storeMutableText(std::unique_ptr<ldomMutableText> t);
    ldomMutableText* mutableText(uint32_t slot) const {
        return slot < mutableTexts_.size() ? mutableTexts_[slot].get() : nullptr;
    }
    void releaseMutableText(uint32_t slot);

    int docIndex_ = -1;
    uint32_t docFlags_ = DOC_FLAGS_DEFAULT;
    bool treeReshaped_ = false;  // see treeShape()
    InstanceTable elements_;
    InstanceTable texts_;
    uint32_t liveNodes_ = 0;
    uint32_t mutableElementCount_ = 0;
    uint32_t mutableTextCount_ = 0;
    bool nodeTableOverflow_ = false;
    uint32_t reservedNodes_ = 0;
    const char* loadTruncation_ = nullptr;
    uint32_t missingObjects_ = 0;

    std::vector<std::unique_ptr<ldomMutableElement>> mutableElements_;
    std::vector<uint32_t> freeElementSlots_;
    std::vector<std::unique_ptr<ldomMutableText>> mutableTexts_;
    std::vector<uint32_t> freeTextSlots_;

    ldomDataStorageManager textStorage_;
    ldomDataStorageManager elementStorage_;
    ldomDataStorageManager rectStorage_;
    ldomDataStorageManager styleStorage_;

    std::unique_ptr<DocCacheFile> cacheFile_;
    bool cacheFailed_ = false;
    bool reportedNoCacheDir_ = false;
    uint64_t changeCount_ = 0;
};

class lxmlDocBase : public tinyNodeCollection {
public:
    // ---- name tables ----
    // Ids by name, creating the name when absent (0 for an empty name).
    uint16_t getElementNameIndex(const LVString16& name) {
        return elementNames_.idByName(name, true);
    }
    uint16_t getElementNameIndex(const char* name) { return elementNames_.idByName(name, true); }
    uint16_t getAttrNameIndex(const LVString16& name) { return attrNames_.idByName(name, true); }
    uint16_t getAttrNameIndex(const char* name) { return attrNames_.idByName(name, true); }
    uint16_t getNsNameIndex(const LVString16& name) { return nsNames_.idByName(name, true); }
    uint16_t getNsNameIndex(const char* name) { return nsNames_.idByName(name, true); }
    // Ids by name without creating; 0 when unknown.
    uint16_t findElementNameIndex(const LVString16& name) const {
        return elementNames_.findId(name);
    }
    uint16_t findAttrNameIndex(const LVString16& name) const { return attrNames_.findId(name); }
    uint16_t findNsNameIndex(const LVString16& name) const { return nsNames_.findId(name); }
    // Names by id; empty when unknown.
    LVString16 getElementName(uint16_t id) const { return elementNames_.nameById(id); }
    LVString16 getAttrName(uint16_t id) const { return attrNames_.nameById(id); }
    LVString16 getNsName(uint16_t id) const { return nsNames_.nameById(id); }
    const ElementDefProps* getElementTypePtr(uint16_t id) const {
        return elementNames_.propsById(id);
    }

    // Loads a predefined table (rows up to the one with id 0).
    bool setNodeTypes(const NameTableRow* table) { return elementNames_.loadTable(table); }
    bool setAttributeTypes(const NameTableRow* table);
    bool setNameSpaceTypes(const NameTableRow* table) { return nsNames_.loadTable(table); }
    // The three built-in tables.
    bool loadDefaultNameTables();

    const NameIdMap& elementNames() const { return elementNames_; }
    const NameIdMap& attrNames() const { return attrNames_; }
    const NameIdMap& nsNames() const { return nsNames_; }

    // ---- attribute values and ids ----
    AttributeValueTable& attrValues() { return attrValues_; }
    const AttributeValueTable& attrValues() const { return attrValues_; }
    LVString16 getAttrValue(uint32_t index) const { return attrValues_.get(index); }
    const IdNodeMap& idMap() const { return idMap_; }
    // The element whose `id` (or, for `a`, `name`) is value; null when none.
    ldomNode* getNodeByIdValue(const LVString16& value) const;

    // ---- whole-document conversion ----
    // Converts every mutable element, then every mutable text node, to
    // persistent form. 0 done, 1 the time limit expired (call again to
    // continue), 2 some node could not be converted.
    int persist(const TimeLimit& limit);

    // ---- render properties, highlight settings, page list ----
    DocRenderProps& renderProps() { return renderProps_; }
    DocHighlightSettings& highlightSettings() { return highlight_; }
    std::vector<uint8_t>& pageListData() { return pageListData_; }

protected:
    lxmlDocBase();

    // ---- stored forms (docpersist.cpp) ----
    // Node instance header (block 9) and the instance chunks (10, 11).
    // Every node must be persistent. 0 done, 1 the limit expired, 2 error.
    int saveNodeData(DocCacheFile& file, const TimeLimit& limit);
    // Replaces the instance tables by the stored ones; false on any
    // inconsistency (the tables are then empty).
    bool loadNodeData(DocCacheFile& file);
    // True when the nodes reached from the root form a tree whose child
    // lists and parent links agree (stored data is checked with it).
    bool checkTree();
    // Name tables, attribute values and id map (block 6).
    bool saveIdData(DocCacheFile& file);
    bool loadIdData(DocCacheFile& file);
    // Frees every node instance and mutable object (no root either).
    void resetNodes();
    // Back to a new document's state: no nodes but an empty root, empty
    // storages, tables, page list and render properties; the default name
    // tables when withDefaultNames.
    void resetContent(bool withDefaultNames);
    // A stamp of what a save writes besides the storages: it changes when
    // nodes, names, ids, render properties or the page list change.
    uint64_t contentStamp() const;

private:
    friend class ldomNode;
    friend struct DomInternals;

    // Keeps the id map in step with an attribute set on element (namespace 0).
    void onAttributeSet(ldomNode* element, uint16_t attrId, uint32_t oldValue, uint32_t newValue);
    // Drops the id-map entries that point at element.
    void onElementDestroyed(ldomNode* element);
    // Whether attribute attrId of an element named elementId is tracked by the id map.
    bool isIdAttribute(uint16_t elementId, uint16_t attrId) const;

    // Where nodes stand among their parent's children, worked out for all
    // children of a parent at once, so that node indexes, positions and
    // paths cost O(depth) (ldomnode.cpp). A remembered index is checked
    // against the child list before use; ranks are dropped whenever a child
    // list or an element's name changes (the generation is bumped).
    struct SiblingCache {
        uint64_t generation = 0;
        uint64_t builtFor = 0;
        std::unordered_set<NodeHandle> ranked;  // parents whose children have `rank`
        // By kind (0 text, 1 element) and instance index.
        std::vector<uint32_t> index[2];
        // Rank among the children of the same kind, from 1; kHasOthers is
        // set when the parent has more than one child of that kind.
        std::vector<uint32_t> rank[2];
        static constexpr uint32_t kHasOthers = 0x80000000u;
    };
    SiblingCache siblings_;

    NameIdMap elementNames_;
    NameIdMap attrNames_;
    NameIdMap nsNames_;
    AttributeValueTable attrValues_;
    IdNodeMap idMap_;
    DocRenderProps renderProps_;
    DocHighlightSettings highlight_;
    std::vector<uint8_t> pageListData_;
    mutable uint16_t idAttrId_ = 0;
    mutable uint16_t nameAttrId_ = 0;
    mutable uint16_t aElementId_ = 0;
};

// Told by the document cache which format a cached document was stored with.
class CacheLoadingCallback {
public:
    virtual ~CacheLoadingCallback() = default;
    virtual void onCachedFormatKnown(int formatId) = 0;
};

class ldomDocument : public LVRefCounter, public lxmlDocBase {
public:
    // A new document, or null when 256 documents are already live. With
    // loadDefaultNames the built-in element, attribute and namespace tables
    // are loaded.
    static Ref<ldomDocument> create(bool loadDefaultNames = true);

    ldomDocument();
    ~ldomDocument() override;

    // ---- document properties (doc.title, doc.file.code.base, ...) ----
    const QLPropRef& getProps() const { return props_; }
    // Shares the given set (the view's doc.* properties) instead of its own,
    // so that what a reader writes here is what the view shows.
    void setProps(const QLPropRef& props) {
        if (props) props_ = props;
    }

    // ---- the folder or archive the book lives in (links, images, styles) ----
    const ContainerHandle& getContainer() const { return container_; }
    void setContainer(const ContainerHandle& container) { container_ = container; }

    // Percent by which spaces may be condensed when justifying lines.
    int getSpaceCondensingPercent() const { return spaceCondensingPercent_; }
    void setSpaceCondensingPercent(int percent) {
        spaceCondensingPercent_ = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    }

    // ---- document cache (docpersist.cpp, doccache.h) ----
    // Restores the document from its cache file in the cache directory
    // (found by doc.file.name, doc.file.crc32 and the persistence flags).
    // True when everything was loaded; the callback learns the stored
    // format first. On false the document is as new (its properties as
    // before the call) and an unusable file is deleted, so the caller
    // parses the book into it.
    bool openFromCache(CacheLoadingCallback* callback);
    // Gives the document a cache file if it has none and, with an infinite
    // limit, saves it there. 0 done, 1 saving postponed (finite limit) or
    // timed out, 2 error (later swaps are refused).
    int swapToCache(TimeLimit& limit);
    // Saves what changed to the cache file within the limit: 0 done (or no
    // cache file), 1 timed out (call again to go on), 2 error. A document
    // with a cache file runs it with no limit when it is destroyed.
    int updateCacheFile(TimeLimit& limit);
    // The staged save behind both: the stages run in a fixed order and a
    // save resumes at the stage where the limit stopped it; a document that
    // changed during a save starts again from the first stage before the
    // file is marked consistent. 0 done, 1 timed out, 2 error.
    int saveChanges(TimeLimit& limit);
    // Deletes the document's cache file and keeps it from making another:
    // for a document whose load failed, which must not be reopened as a
    // book. Only for a document about to be dropped: chunks it had swapped
    // out are gone with the file.
    void dropCacheFile();
    // The stage the next saveChanges starts with (0 when none is pending).
    int saveStage() const;
    // Creates the document's cache file in the cache directory.
    bool createCacheFile() override;
    // The document is backed by a cache file.
    bool isMapped() const { return mapped_; }
    bool isOpenedFromCache() const { return openedFromCache_; }
    // 1 when plain text was imported preformatted, else 0: the two give
    // different documents and so different cache files.
    uint32_t getPersistenceFlags() const { return getDocFlag(DOC_FLAG_PREFORMATTED_TEXT) ? 1 : 0; }
    // Never null: a document without hooks stores no styles or layout.
    DocumentCacheHooks& cacheHooks() const;
    void setCacheHooks(std::unique_ptr<DocumentCacheHooks> hooks);

    // ---- identity ----
    // A number no other document of this process has had, so that what is
    // kept about a document (indexes, caches) is never taken for another's
    // that happens to live at the same address later.
    uint64_t getSerial() const { return serial_; }

    // ---- table of contents (root item: level 0, no title) ----
    ldomTocItem* getToc() const { return toc_.get(); }

    // ---- current selection, search hits and chosen link (kept by the view) ----
    ldomXRangeList& getSelections() const { return *selections_; }

    // ---- hooks for styling while parsing and for binary objects ----
    // Never null: a document without a styler or blob store uses do-nothing ones.
    DocumentStyler& styler() const;
    void setStyler(std::unique_ptr<DocumentStyler> styler);
    DocumentBlobSink& blobSink() const;
    void setBlobSink(std::unique_ptr<DocumentBlobSink> sink);
    // The computed styles (null until the document is styled).
    DocumentStyleData* styleData() const { return styleData_.get(); }
    void setStyleData(std::unique_ptr<DocumentStyleData> data);
    // The decoded pictures the drawing code keeps (null until it keeps one).
    DocumentImageCache* imageCache() const { return imageCache_.get(); }
    void setImageCache(std::unique_ptr<DocumentImageCache> cache) {
        imageCache_ = std::move(cache);
    }

    // The fonts the book carries (EPUB @font-face rules), in rule order.
    std::vector<ldomEmbeddedFont>& embeddedFonts() { return embeddedFonts_; }
    const std::vector<ldomEmbeddedFont>& embeddedFonts() const { return embeddedFonts_; }

    // The stylesheet file a `link` element of the book names (combined with
    // the book's code base); empty when there is none.
    const LVString16& getStylesheetFileName() const { return stylesheetFile_; }
    void setStylesheetFileName(const LVString16& name) { stylesheetFile_ = name; }

    // Text search (search.cpp). Appends to words every occurrence of pattern
    // inside one text node, in document order, or backwards with reverse;
    // true when anything was found. caseInsensitive lower-cases pattern and
    // text; without it neither is changed. At most maxCount words (no limit
    // when 0 or less). With maxHeight > 0 the first hit's y is a base and the
    // search ends at a hit more than maxHeight below it (above it, in
    // reverse).
    //
    // The y bounds minY..maxY select the part of the laid-out document to
    // search: minY is clamped to 0, a maxY of 0 or less (or past the end)
    // means the end; the range runs from the position at (0, minY) to the
    // one at (10000, maxY). Turning y coordinates into positions and hits
    // into y is the layout's business, reached through the geometry hook
    // below; without it (before layout) the whole document is searched and
    // a hit's y is its text's element box.
    bool findText(const LVString16& pattern, bool caseInsensitive, bool reverse, int minY, int maxY,
                  std::vector<ldomWordSpan>& words, int maxCount, int maxHeight);

    // The hook from the tree into its layout that findText needs: the
    // position at a document point, the y of a position (-1 without a
    // rectangle), and the height of the laid-out document. Whoever lays the
    // document out installs it; null functions uninstall it.
    struct Geometry {
        ldomPosition (*positionAt)(ldomDocument* doc, int32_t x, int32_t y) = nullptr;
        int (*positionY)(const ldomPosition& pos) = nullptr;
        int height = 0;
    };
    void setGeometry(const Geometry& geometry) { geometry_ = geometry; }
    const Geometry& geometry() const { return geometry_; }

private:
    uint64_t serial_;
    bool openCacheFile();
    bool loadCacheFileContent(CacheLoadingCallback* callback, const QLPropAccessor& before);
    // After a failed open from the cache: forget what was loaded and drop
    // the unusable file.
    void discardCachedContent(const QLPropAccessor& before, bool dropFile);
    bool saveProps(DocCacheFile& file);
    bool loadProps(DocCacheFile& file, const QLPropAccessor& before, CacheLoadingCallback* cb);
    bool saveToc(DocCacheFile& file);
    bool loadToc(DocCacheFile& file);
    bool saveFonts(DocCacheFile& file);
    bool loadFonts(DocCacheFile& file);
    bool saveRenderProps(DocCacheFile& file);
    bool loadRenderProps(DocCacheFile& file);
    // Whether the document changed since the running save started.
    bool changedSinceSaveStart();

    QLPropRef props_;
    ContainerHandle container_;
    int spaceCondensingPercent_ = 50;
    std::unique_ptr<ldomTocItem> toc_;
    std::unique_ptr<ldomXRangeList> selections_;
    std::unique_ptr<DocumentStyler> styler_;
    std::unique_ptr<DocumentBlobSink> blobSink_;
    std::unique_ptr<DocumentStyleData> styleData_;
    std::unique_ptr<DocumentImageCache> imageCache_;
    LVString16 stylesheetFile_;
    std::vector<ldomEmbeddedFont> embeddedFonts_;
    std::unique_ptr<DocumentCacheHooks> cacheHooks_;
    bool mapped_ = false;
    bool openedFromCache_ = false;
    // The save in progress: its place in the stage order, and the content
    // stamp taken when its first stage ended.
    int saveStep_ = 0;
    uint64_t saveStamp_ = 0;
    Geometry geometry_;
};
