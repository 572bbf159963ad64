// Style computation and render methods.
//
// Every element of a document gets a computed style (element defaults, the
// current stylesheet, its `style` attribute, inheritance from its parent), a
// font chosen from that style, and a render method telling the block layout
// how to treat it. Styles and fonts are shared through per-document tables
// with 16-bit indices (LVDocStyleTables, kept by the document as its
// DocumentStyleData). Mixed block and inline content is wrapped into
// anonymous autoBoxing elements, which changes the tree.
//
// Every walk over the tree is iterative, so nesting depth costs heap, not
// stack.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "dom/dochooks.h"
#include "foundation/props.h"
#include "graphics/lvfont.h"
#include "layout/computed_style.h"

class ldomDocument;
class ldomNode;
class SerialBuffer;

// Render methods as the node storage keeps them (one byte per element).
enum LVRenderMethod : uint8_t {
    rm_invisible = 0,
    rm_block = 1,
    rm_final = 2,
    rm_inline = 3,
    rm_mixed = 4,
    rm_list_item = 5,
    rm_table = 6,
    rm_table_row_group = 7,
    rm_table_header_group = 8,
    rm_table_footer_group = 9,
    rm_table_row = 10,
    rm_table_column_group = 11,
    rm_table_column = 12,
    rm_table_cell = 13,
    rm_table_caption = 14,
    rm_runin = 15,
};
const char* renderMethodName(int method);

// ---- style records ----------------------------------------------------------

// The record's hash (cached in style.hash).
uint32_t computeStyleRecordHash(LVComputedStyle& style);
// Every field but refcount and hash.
bool stylesEqual(const LVComputedStyle& a, const LVComputedStyle& b);
// The "QL3STYLE" record.
bool serializeStyle(SerialBuffer& buf, LVComputedStyle& style);
// Fails (false) on a read error or when the stored hash does not match the
// decoded record.
bool deserializeStyle(SerialBuffer& buf, LVComputedStyle& style);

// px gives the value; em and ex the value times baseEm shifted right by 8;
// percent the value times basePx / 100; anything else 0. Saturates to the
// int range.
int lengthToPixels(LVCssValue value, int basePx, int baseEm);

// Computed font sizes are clamped to this range before they are stored.
constexpr int32_t kMinFontPx = 1;
constexpr int32_t kMaxFontPx = 10000;

// One (mode, scale) image scaling pair.
struct LVImageScaling {
    int mode = 0;
    int scale = 1;
    bool operator==(const LVImageScaling&) const = default;
};

// The image scaling settings in the order zoom-in inline, zoom-in block,
// zoom-out inline, zoom-out block: as stored in the settings (scale 0 means
// automatic) and as resolved for the current default font size.
struct LVImageScalingSet {
    LVImageScaling pair[4];
    bool operator==(const LVImageScalingSet&) const = default;
};
// Reads the eight qlengine.image.scaling.* keys (mode 0 and scale 1 when
// absent).
LVImageScalingSet readImageScaling(const QLPropAccessor& settings);
// Resolves automatic scales (0) for a default font size; never writes back.
LVImageScalingSet resolveImageScaling(const LVImageScalingSet& stored, int defaultFontPx);

// ---- per-document tables ----------------------------------------------------

class LVDocStyleTables : public DocumentStyleData {
public:
    // Index 0 means "none"; indices run 1 .. kMaxStyles.
    static constexpr int kMaxStyles = 0xFFFF;
    static constexpr int kMaxFonts = 0xFFFF;

    explicit LVDocStyleTables(ldomDocument* doc) : doc_(doc) {}

    int elementDisplay(const ldomNode* element) const override;

    // The index of a style equal to style (hash, then equality), adding it
    // when new; 0 when the table is full and no equal style exists.
    uint16_t addStyle(const LVComputedStyleRef& style);
    // The same for a record the caller keeps (its hash is computed when not
    // cached): a copy is stored only when the style is new.
    uint16_t addStyleCopy(LVComputedStyle& style);
    // The record at index, or null.
    LVComputedStyle* style(uint16_t index) const {
        return index && index < styles_.size() ? styles_[index].get() : nullptr;
    }
    int styleCount() const { return static_cast<int>(styles_.size()) - 1; }
    // Set once the table was full for an element (logged once).
    bool styleTableFull() const { return styleTableFull_; }
    void noteStyleTableFull();

    // The index of font, adding it when new (0 for null or a full table);
    // each call takes one use of the entry.
    uint16_t addFont(const LVFontRef& font);
    void addFontUse(uint16_t index);
    void releaseFont(uint16_t index);
    LVFont* font(uint16_t index) const {
        return index && index < fonts_.size() ? fonts_[index].font.get() : nullptr;
    }
    int fontCount() const { return static_cast<int>(fonts_.size()) - 1; }
    // Style index -> font index (0 when not known yet).
    uint16_t fontForStyleIndex(uint16_t styleIndex) const {
        return styleIndex < styleFont_.size() ? styleFont_[styleIndex] : 0;
    }
    void mapStyleToFont(uint16_t styleIndex, uint16_t fontIndex);
    // Puts font at index (the table grows as needed) with one use; a slot
    // holding another font refuses (false). For tables restored from a
    // cache file, whose elements keep their stored font indices.
    bool setFontAt(uint16_t index, const LVFontRef& font);

    // Drops every style and font (the elements' indices must be cleared too).
    void clear();
    // Rebuilds the style table from (index, record) pairs; false when an
    // index is out of range or repeated.
    bool setStyles(std::vector<std::pair<uint16_t, LVComputedStyleRef>>& records);

    // The root default style and font (set by setRenderProps).
    LVComputedStyleRef defaultStyle;
    LVFontRef defaultFont;
    // The image scaling as the settings hold it and as resolved for layout.
    LVImageScalingSet storedScaling;
    LVImageScalingSet imageScaling;
    bool scalingRead = false;
    // Floating punctuation (part of the rendering hash).
    bool floatingPunctuation = true;
    // The layout's own per-document state (formatted paragraphs, list
    // markers, the strip's height), owned here so that it lives and dies
    // with the styles it was computed from; see block_layout.cpp.
    std::shared_ptr<void> layoutState;
    // Styles and layout restored from the document's cache file, waiting
    // for the next layout to check them against its render context
    // (render_cache.h).
    std::vector<uint8_t> restoredStyles;
    std::vector<uint8_t> restoredLayout;
    // What the last setRenderProps saw.
    uint32_t lastFlags = 0xFFFFFFFFu;
    int pageWidth = -1;
    int pageHeight = -1;

private:
    uint16_t findStyle(const LVComputedStyle& style, uint32_t hash) const;

    struct FontEntry {
        LVFontRef font;
        int32_t uses = 0;
    };
    ldomDocument* doc_;
    std::vector<LVComputedStyleRef> styles_{LVComputedStyleRef()};
    std::unordered_multimap<uint32_t, uint16_t> styleIndex_;
    std::vector<FontEntry> fonts_{FontEntry()};
    std::unordered_map<const LVFont*, uint16_t> fontIndex_;
    std::vector<uint16_t> styleFont_;
    bool styleTableFull_ = false;
};

// The document's tables, or null when it has none.
LVDocStyleTables* getStyleTables(ldomDocument* doc);
// The document's tables, created first when it has none.
LVDocStyleTables& installStyleTables(ldomDocument* doc);

// ---- style computation ------------------------------------------------------

// Computes and stores the element's style and font.
void computeElementStyle(ldomNode* element, LVComputedStyle* parentStyle, LVFont* parentFont);
// computeElementStyle with the parent's style and font (the document's
// defaults for the root and for an element whose parent has none). Nothing
// happens before setRenderProps gave the document a default style.
void initElementStyle(ldomNode* element);
// Selects and stores the element's font from its style; false when no font
// could be had.
bool initElementFont(ldomNode* element);
// The font the style asks for (size 8 to 72).
LVFontRef fontForStyle(const LVComputedStyle& style, int documentId);
// The document id fontForStyle passes for doc (-1 unless both the internal
// styles and the document fonts are enabled).
int styleFontDocumentId(ldomDocument* doc);
// The element's style and font (null when it has none).
LVComputedStyle* elementStyle(const ldomNode* element);
LVFont* elementFont(const ldomNode* element);

// Clears every element's style, font and render method ("Dropping existing
// styles...").
void dropElementStyles(ldomDocument* doc);
// Styles every element in document order with the document's stylesheets
// (the document's own rules and its fragments' in a scope of their own).
void initDocumentStyles(ldomDocument* doc);

// ---- render methods ---------------------------------------------------------

bool isInlineContent(const ldomNode* node);
struct LVChildKinds {
    bool hasBlock = false;
    bool hasInline = false;
};
LVChildKinds classifyChildren(const ldomNode* element);
bool isHiddenByAncestor(const ldomNode* element);
// Boxes children first..last of element (whitespace trimmed unless the
// element is white-space pre) into a new autoBoxing element, or removes them
// when only whitespace remains.
void boxInlineRun(ldomNode* element, int first, int last);
// The render method of one element whose children already have theirs.
void assignRenderMethod(ldomNode* element);
// Table methods below a table element (level 0), column group (1), row group
// (2) or row (3); returns the number of cells.
int assignTableRenderMethods(ldomNode* element, int level);
// Render methods for the whole tree, children before parents.
void assignDocumentRenderMethods(ldomDocument* doc);

// ---- render properties and hashes ---------------------------------------------

// Builds the root default style, resolves the image scaling and compares
// everything with the previous call; true when anything changed.
bool setRenderProps(ldomDocument* doc, int pageWidth, int pageHeight, bool showCover, int y0,
                    const LVFontRef& defaultFont, int interlineSpace, const QLPropRef& settings);
uint32_t computeStyleHash(ldomDocument* doc);
// The stylesheet hash saved with the render context.
uint32_t computeStylesheetHash(ldomDocument* doc);
void saveRenderContext(ldomDocument* doc);
bool checkRenderContext(ldomDocument* doc);

// Serialises the style table into the "QLSTYLES" block form.
bool saveStylesData(ldomDocument* doc, SerialBuffer& buf);
// Reads the style table back from the document's cache file.
bool loadStylesData(ldomDocument* doc);
// Reads the style table from a "QLSTYLES" block.
bool loadStylesData(ldomDocument* doc, SerialBuffer& buf);

// Styles the document and assigns render methods (drops what it had).
// With footnotes enabled, the notes a book marks as such (below) leave the
// text first.
void styleDocument(ldomDocument* doc);

// Whether the `type` attribute of element (EPUB's epub:type) holds one of
// the words: a blank-separated list of words.
bool hasTypeWord(const ldomNode* element, const char* const* words);
// An element whose type says footnote, endnote, rearnote or note and that a
// link of type noteref names (href "#id") is a note: moves every such
// element, in document order, to the end of the document, into a body named
// "notes" (created after the root's last child when missing), where layout
// treats its elements with an id as footnote bodies. Notes there already
// stay. Returns the number moved.
int moveNotesOutOfText(ldomDocument* doc);
