// Table layout: the grid of a table element (rows, row groups, columns,
// cells with their spans, the caption), column widths, the cells laid out
// in their columns, and the rows reported to the page splitter.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "layout/page_split.h"

class ldomNode;

// Split flags a table gets from the tree around it: the flags of its first
// and last line and the ones between its lines.
struct LVBreakFlags {
    uint8_t before = 0;
    uint8_t after = 0;
    uint8_t inside = 0;
};

// Tables nested deeper than this are laid out as plain blocks (their rows
// and cells one below another).
constexpr int kMaxTableDepth = 24;
// Column and row spans are cut to 1 .. this.
constexpr int kMaxTableSpan = 99;

// Lays the table element out at width (its box's width); absY is the
// document y of the table's box, where its rows are reported when the
// context keeps a page list. Returns the table's height. The boxes of its
// caption, row groups, rows and cells are stored relative to the table.
int32_t layoutTable(LVPageSplitContext& context, ldomNode* table, int32_t absY, int32_t width,
                    const LVBreakFlags& flags);

// The vertical extents (document y) of every formatted line below element,
// whose box lies at document y absY; element must be laid out.
void collectLineExtents(ldomNode* element, int32_t absY,
                        std::vector<std::pair<int32_t, int32_t>>& out);

// Reports the note links of every formatted line below element to the line
// the context got last (a table row's).
void reportNoteLinks(LVPageSplitContext& context, ldomNode* element);

// The column widths the table layout gives columns described by their width
// ("N" pixels, "N%" or "Nd" tens of pixels as percent/pixels, 0 for none)
// and their text weights at table width w; exposed for tests.
struct LVTableColumnSpec {
    int32_t pixels = 0;
    int32_t percent = 0;
    int64_t weight = 0;
};
std::vector<int32_t> tableColumnWidths(const std::vector<LVTableColumnSpec>& columns, int32_t w);
