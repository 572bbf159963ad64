// The block layout's per-document state and the helpers its parts share
// (block_layout.cpp, final_block.cpp, table_layout.cpp). Not for use outside
// the layout library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>

#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "layout/render_styles.h"
#include "layout/text_block.h"

// One final block's formatted paragraph. The paragraph itself may have
// been dropped to keep the cache within its budget; it is built again at
// the same width when asked for.
struct LVCachedBlock {
    std::unique_ptr<LVTextBlock> block;
    size_t bytes = 0;    // held by block
    int32_t width = -1;  // the width it was formatted at (-1: not yet)
    int32_t height = 0;
    // Where the paragraph's top-left corner lies inside the element's box
    // (the left and top paddings).
    int32_t originX = 0;
    int32_t originY = 0;
};

struct LVDocumentWalk;  // a layout in progress (block_layout.cpp)

struct LVLayoutState {
    // Formatted paragraphs by element (instance index).
    std::unordered_map<uint32_t, LVCachedBlock> blocks;
    // Paragraphs kept formatted at most take this many bytes; the ones
    // formatted first are dropped first. The screens near the reader need a
    // small part of it; a whole book's paragraphs kept formatted cost more
    // memory than the book and made the layout itself slower.
    size_t budget = size_t(16) << 20;
    size_t bytes = 0;
    std::deque<uint32_t> order;
    bool rendered = false;
    int32_t height = 0;  // of the strip, y0 included
    // Tables being laid out inside each other right now.
    int tableDepth = 0;
    // The layout of the strip while it is being done in steps (null before
    // it starts and once it is complete).
    std::shared_ptr<LVDocumentWalk> walk;
};

// The document's layout state, created when missing (null without a
// document).
LVLayoutState* layoutStateOf(ldomDocument* doc, bool create = true);

// The formatted paragraph of a laid-out final block, built again when it
// was dropped; null when element was not laid out. Valid until the next
// call that formats a paragraph.
const LVTextBlock* cachedBlock(LVLayoutState* state, ldomNode* element);

// Render methods laid out as one paragraph.
inline bool isFinalMethod(int m) {
    return m == rm_final || m == rm_list_item || m == rm_table_cell || m == rm_table_caption;
}
// Render methods whose children are laid out one below the other (a table
// nested too deeply is laid out that way too).
inline bool isContainerMethod(int m) {
    return m == rm_block || m == rm_table_row_group || m == rm_table_header_group ||
           m == rm_table_footer_group || m == rm_table_row || m == rm_table_column_group;
}

// Clamps a 64-bit value into a 32-bit range.
inline int32_t clamp32(int64_t v, int64_t lo, int64_t hi) {
    return static_cast<int32_t>(v < lo ? lo : v > hi ? hi : v);
}

// Heights and positions of the strip stay below this, so that sums of a few
// of them never overflow 32 bits.
constexpr int32_t kMaxStripY = 0x3FFFFFFF;
// Margins and paddings are cut to this many pixels.
constexpr int32_t kMaxBoxSpacing = 0xFFFF;

// The font size of an element in pixels (its style's, else its font's, else
// 16).
int32_t elementFontPx(const ldomNode* element);

// The `a` element a text node belongs to: its parent, or the nearest `a`
// above it through a few inline elements (a note link often holds its
// number in a sup); null when there is none.
ldomNode* linkElementOf(const ldomNode* text);

// Boxes DrawDocument looked at since this was last set to 0 (tests check
// that drawing does not walk the whole document).
uint64_t& drawDocumentVisits();
