// Table layout: the grid, column widths, cells, rows and their page lines.
#include "layout/table_layout.h"

#include <algorithm>
#include <vector>

#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "foundation/log.h"
#include "layout/block_layout.h"
#include "layout/layout_state.h"
#include "layout/render_styles.h"

namespace {

// A width attribute: "N" pixels, "N%" percent, "Nd" N * 10 pixels; false
// when it is none of these.
bool parseWidth(const LVString16& v, int32_t& pixels, int32_t& percent) {
    // Both outputs are reset first, because every caller here ignores the return value and relies
    // on a failed parse leaving pixels and percent at 0.
    pixels = percent = 0;
    int32_t i = 0, n = v.length();
    while (i < n && v[i] == ' ') ++i;
    int64_t num = 0;
    int digits = 0;
    while (i < n && v[i] >= '0' && v[i] <= '9') {
        if (num < 1000000) num = num * 10 + (v[i] - '0');
        ++i;
        ++digits;
    }
    if (!digits) return false;
    // "150%" gives 100 percent; "0%" gives percent 0 and false.
    if (i < n && v[i] == '%') {
        percent = static_cast<int32_t>(std::min<int64_t>(num, 100));
        return percent > 0;
    }
    // Any other trailing text is ignored: "30px" gives 30 pixels and "12d" gives 120.
    if (i < n && v[i] == 'd') num *= 10;
    pixels = static_cast<int32_t>(std::min<int64_t>(num, 100000));
    return pixels > 0;
}

// A missing or non-numeric attribute parses to 0, and the clamp turns it into a span of 1. Leading
// spaces are not skipped, so " 3" also gives 1.
int spanOf(ldomNode* el, uint16_t attr) {
    LVString16 v = el->getAttributeValue(attr);
    int64_t n = 0;
    int32_t i = 0;
    while (i < v.length() && v[i] >= '0' && v[i] <= '9') {
        if (n < 100000) n = n * 10 + (v[i] - '0');
        ++i;
    }
    return static_cast<int>(std::clamp<int64_t>(n, 1, kMaxTableSpan));
}

// row and col are the cell's top-left grid slot (col is set by placeCells); pixels and percent
// come from its width attribute; x, width and height are filled in by the layout steps.
struct Cell {
    ldomNode* el = nullptr;
    int row = 0, col = 0, colspan = 1, rowspan = 1;
    int32_t pixels = 0, percent = 0;
    int32_t x = 0, width = 0, height = 0;
};

// cells holds indices into cells_. el is null for an anonymous row made for loose cells, or for a
// row added because a rowspan reached past the last row.
struct Row {
    ldomNode* el = nullptr;
    int32_t y = 0, height = 0;
    std::vector<int> cells;
};

// el stays null for columns that placeCells adds so that the grid has one column per grid slot.
struct Column {
    ldomNode* el = nullptr;
    LVTableColumnSpec spec;
    int32_t x = 0, width = 0;
};

// The group covers rows_[firstRow .. firstRow + rowCount); rows added later by placeCells for
// spans are not counted.
struct Group {
    ldomNode* el = nullptr;
    int firstRow = 0, rowCount = 0;
};

// Besides real table cells, block, final, list-item and nested-table children of a row are laid
// out as cells.
bool isCellMethod(int m) {
    return m == rm_block || m == rm_final || m == rm_list_item || m == rm_table_cell ||
           m == rm_table;
}
bool isGroupMethod(int m) {
    return m == rm_table_row_group || m == rm_table_header_group || m == rm_table_footer_group;
}

// Built per layoutTable call. layout() runs collect, placeCells, columnWidths, the caption,
// layoutCells, positionRows and reportLines in that order, each step reading what the previous one
// filled in.
class LVTableLayout {
public:
    LVTableLayout(ldomNode* table, int32_t width) : table_(table), width_(std::max(width, 1)) {}

    int32_t layout(LVPageSplitContext& ctx, int32_t absY, const LVBreakFlags& bf);

private:
    void collect();
    void addCell(ldomNode* el);
    void placeCells();
    void columnWidths();
    void layoutCells(int32_t pageHeight);
    void positionRows();
    void reportLines(LVPageSplitContext& ctx, int32_t absY, const LVBreakFlags& bf);

    ldomNode* table_;
    int32_t width_;
    // width_ less two pixels, set in layout(); the caption, groups and ungrouped rows get this
    // width.
    int32_t avail_ = 1;
    ldomNode* caption_ = nullptr;
    int32_t captionHeight_ = 0;
    std::vector<Cell> cells_;
    std::vector<Row> rows_;
    std::vector<Column> cols_;
    std::vector<Group> groups_;
    // -1 means no row is open. Loose cells then start an anonymous row, and later loose cells join
    // it until a row or group resets this.
    int currentRow_ = -1;
};

void LVTableLayout::addCell(ldomNode* el) {
    // Consecutive cells found directly under the table or a group share one anonymous row.
    if (currentRow_ < 0) {
        rows_.push_back(Row());
        currentRow_ = static_cast<int>(rows_.size()) - 1;
    }
    Cell c;
    c.el = el;
    c.row = currentRow_;
    c.colspan = spanOf(el, AttrColspan);
    c.rowspan = spanOf(el, AttrRowspan);
    // A width that does not parse leaves 0/0, which placeCells reads as "no width".
    parseWidth(el->getAttributeValue(AttrWidth), c.pixels, c.percent);
    rows_[currentRow_].cells.push_back(static_cast<int>(cells_.size()));
    cells_.push_back(c);
}

void LVTableLayout::collect() {
    // Table children; row groups and column groups one level below. The
    // depth is fixed, so plain loops do.
    int n = table_->getChildCount();
    for (int i = 0; i < n; ++i) {
        ldomNode* c = table_->getChildNode(i);
        if (!c || !c->isElement()) continue;
        int m = c->getRenderMethod();
        // firstRow is taken before the group's rows are added. currentRow_ is reset so that loose
        // cells inside the group never join an anonymous row opened before it.
        if (isGroupMethod(m)) {
            Group g;
            g.el = c;
            g.firstRow = static_cast<int>(rows_.size());
            currentRow_ = -1;
            int k = c->getChildCount();
            for (int j = 0; j < k; ++j) {
                ldomNode* r = c->getChildNode(j);
                if (!r || !r->isElement()) continue;
                int rm = r->getRenderMethod();
                if (rm == rm_table_row) {
                    rows_.push_back(Row());
                    rows_.back().el = r;
                    currentRow_ = static_cast<int>(rows_.size()) - 1;
                    int cc = r->getChildCount();
                    for (int q = 0; q < cc; ++q) {
                        ldomNode* cell = r->getChildNode(q);
                        if (cell && cell->isElement() && isCellMethod(cell->getRenderMethod()))
                            addCell(cell);
                    }
                    currentRow_ = -1;
                } else if (isCellMethod(rm)) {
                    addCell(r);
                }
            }
            currentRow_ = -1;
            g.rowCount = static_cast<int>(rows_.size()) - g.firstRow;
            groups_.push_back(g);
        } else if (m == rm_table_row) {
            rows_.push_back(Row());
            rows_.back().el = c;
            currentRow_ = static_cast<int>(rows_.size()) - 1;
            int cc = c->getChildCount();
            for (int q = 0; q < cc; ++q) {
                ldomNode* cell = c->getChildNode(q);
                if (cell && cell->isElement() && isCellMethod(cell->getRenderMethod()))
                    addCell(cell);
            }
            currentRow_ = -1;
        } else if (m == rm_table_column_group) {
            int k = c->getChildCount();
            for (int j = 0; j < k; ++j) {
                ldomNode* col = c->getChildNode(j);
                if (col && col->isElement() && col->getRenderMethod() == rm_table_column) {
                    Column cl;
                    cl.el = col;
                    parseWidth(col->getAttributeValue(AttrWidth), cl.spec.pixels, cl.spec.percent);
                    cols_.push_back(cl);
                }
            }
        } else if (m == rm_table_column) {
            Column cl;
            cl.el = c;
            parseWidth(c->getAttributeValue(AttrWidth), cl.spec.pixels, cl.spec.percent);
            cols_.push_back(cl);
        } else if (m == rm_table_caption) {
            // Only the first caption is kept and laid out.
            if (!caption_) caption_ = c;
        } else if (isCellMethod(m)) {
            addCell(c);
        }
    }
}

void LVTableLayout::placeCells() {
    // busyUntil[c]: the first row where column c is free of row spans from
    // above.
    std::vector<int> busyUntil;
    for (size_t r = 0; r < rows_.size(); ++r) {
        int col = 0;
        for (int ci : rows_[r].cells) {
            Cell& c = cells_[ci];
            // Columns still covered by a rowspan from an earlier row are skipped. If row 0 holds a
            // rowspan=2 cell at column 0, busyUntil[0] is 2, so the first cell of row 1 starts at
            // column 1.
            while (col < static_cast<int>(busyUntil.size()) && busyUntil[col] > static_cast<int>(r))
                ++col;
            c.col = col;
            if (busyUntil.size() < static_cast<size_t>(col + c.colspan))
                busyUntil.resize(col + c.colspan, 0);
            for (int k = 0; k < c.colspan; ++k)
                busyUntil[col + k] = static_cast<int>(r) + c.rowspan;
            col += c.colspan;
        }
        // Spans reaching below the last row add rows.
        size_t need = 0;
        // The loop bound rereads rows_.size(), so rows appended here are visited too; they hold no
        // cells and only extend the grid.
        for (int ci : rows_[r].cells) need = std::max<size_t>(need, r + cells_[ci].rowspan);
        while (rows_.size() < need) rows_.push_back(Row());
    }
    // Explicit columns beyond the grid's width are kept; missing ones are added with an empty
    // spec.
    if (cols_.size() < busyUntil.size()) cols_.resize(busyUntil.size());
    // Cell widths and text weights go to their columns.
    for (Cell& c : cells_) {
        // Only a single-column cell gives its width to a column, and only to a column with no
        // width yet, so the first such cell in row order wins.
        if (c.colspan == 1 && cols_[c.col].spec.pixels == 0 && cols_[c.col].spec.percent == 0) {
            cols_[c.col].spec.pixels = c.pixels;
            cols_[c.col].spec.percent = c.percent;
        }
        int64_t len = c.el->getText().length();
        // Text length is split over colspan + 1, rounded up: 100 characters give 50 in one column
        // or ceil(100/4) = 25 in each of three. Each column keeps the largest weight it receives.
        int64_t w = (len + c.colspan) / (c.colspan + 1);
        for (int k = 0; k < c.colspan; ++k)
            cols_[c.col + k].spec.weight = std::max(cols_[c.col + k].spec.weight, w);
    }
}

void LVTableLayout::columnWidths() {
    std::vector<LVTableColumnSpec> specs;
    specs.reserve(cols_.size());
    for (const Column& c : cols_) specs.push_back(c.spec);
    // Widths are computed for the full width_, not avail_; x starts at 0 and is clamped as it
    // accumulates.
    std::vector<int32_t> w = tableColumnWidths(specs, width_);
    int32_t x = 0;
    for (size_t i = 0; i < cols_.size(); ++i) {
        cols_[i].x = x;
        cols_[i].width = w[i];
        x = clamp32(int64_t(x) + w[i], 0, kMaxStripY);
    }
}

void LVTableLayout::layoutCells(int32_t pageHeight) {
    for (Cell& c : cells_) {
        int64_t w = 0;
        // A spanning cell is as wide as the columns it covers, summed in 64 bits before the clamp.
        for (int k = 0; k < c.colspan; ++k) w += cols_[c.col + k].width;
        c.x = cols_[c.col].x;
        c.width = clamp32(w, 1, kMaxStripY);
        int m = c.el->getRenderMethod();
        // A final block's padding is resolved against the cell width and its own font size, and
        // its text is laid out in what remains.
        if (isFinalMethod(m)) {
            LVComputedStyle* s = elementStyle(c.el);
            int32_t em = elementFontPx(c.el);
            int32_t pl = 0, pr = 0, pt = 0, pb = 0;
            if (s) {
                pl = clamp32(lengthToPixels(s->padding[css_side_left], c.width, em), 0,
                             kMaxBoxSpacing);
                pr = clamp32(lengthToPixels(s->padding[css_side_right], c.width, em), 0,
                             kMaxBoxSpacing);
                pt = clamp32(lengthToPixels(s->padding[css_side_top], c.width, em), 0,
                             kMaxBoxSpacing);
                pb = clamp32(lengthToPixels(s->padding[css_side_bottom], c.width, em), 0,
                             kMaxBoxSpacing);
            }
            int32_t inner = clamp32(int64_t(c.width) - pl - pr, 1, kMaxStripY);
            int32_t h = layoutFinalBlock(c.el, inner);
            // The padding is stored as the block's text origin; collectLineExtents reads it back
            // so that line extents include the padding.
            if (LVLayoutState* st = layoutStateOf(c.el->getDocument(), false)) {
                auto it = st->blocks.find(c.el->getDataIndex());
                if (it != st->blocks.end()) {
                    it->second.originX = pl;
                    it->second.originY = pt;
                }
            }
            c.height = clamp32(int64_t(h) + pt + pb, 0, kMaxStripY);
        } else {
            // Other cells, such as nested tables and containers, are laid out at y 0 in a separate
            // context that carries only the page height; the table reports its own page lines
            // later in reportLines.
            LVPageSplitContext cellCtx(nullptr, pageHeight);
            c.height = layoutBlockElement(cellCtx, c.el, 0, 0, c.width);
        }
    }
    // Rows take their single-row cells' heights; taller spanning cells share
    // their excess evenly among their rows.
    for (const Cell& c : cells_)
        if (c.rowspan == 1) rows_[c.row].height = std::max(rows_[c.row].height, c.height);
    for (const Cell& c : cells_) {
        if (c.rowspan == 1) continue;
        // The min keeps the range inside rows_ even when a span would reach past the last row.
        int last = std::min<int>(c.row + c.rowspan, static_cast<int>(rows_.size()));
        int span = last - c.row;
        int64_t sum = 0;
        for (int r = c.row; r < last; ++r) sum += rows_[r].height;
        if (span <= 0 || c.height <= sum) continue;
        int64_t excess = c.height - sum;
        for (int r = c.row; r < last; ++r) {
            // The excess is split evenly, with the remainder going one pixel each to the first
            // rows: 7 over 3 rows adds 3, 2 and 2. Spanning cells are handled in cell order, so
            // later ones see the rows already grown by earlier ones.
            int64_t add = excess / span + (r - c.row < excess % span ? 1 : 0);
            rows_[r].height = clamp32(rows_[r].height + add, 0, kMaxStripY);
        }
    }
}

void LVTableLayout::positionRows() {
    // Rows start below the caption, in table coordinates without the one-pixel inset.
    int64_t y = captionHeight_;
    for (Row& r : rows_) {
        r.y = clamp32(y, 0, kMaxStripY);
        y += r.height;
    }
    // Cells stretch to the bottom of their last row.
    for (Cell& c : cells_) {
        // Each cell is stretched to the bottom of its last row, so that all cells of a row share
        // one height.
        int last = std::min<int>(c.row + c.rowspan, static_cast<int>(rows_.size())) - 1;
        c.height =
            clamp32(int64_t(rows_[last].y) + rows_[last].height - rows_[c.row].y, 0, kMaxStripY);
    }
    // Holds the group's box y (its y + 1) for rows inside a group. Because that value is at least
    // 1, 0 means the row is not grouped.
    std::vector<int32_t> rowGroupY(rows_.size(), 0);
    for (const Group& g : groups_) {
        // A group without rows gets a zero-height box at the table's end.
        int32_t gy = g.rowCount > 0 ? rows_[g.firstRow].y : clamp32(y, 0, kMaxStripY);
        int64_t gh = 0;
        for (int r = g.firstRow; r < g.firstRow + g.rowCount; ++r) {
            gh += rows_[r].height;
            rowGroupY[r] = gy + 1;
        }
        // The group box sits one pixel in, with the same x, inset and width as the caption.
        g.el->setRenderData(RenderRect{1, avail_, gy + 1, clamp32(gh, 0, kMaxStripY)});
    }
    for (size_t i = 0; i < rows_.size(); ++i) {
        Row& r = rows_[i];
        int32_t extent = r.height;
        bool grouped = rowGroupY[i] != 0;
        if (r.el)
            r.el->setRenderData(RenderRect{grouped ? 0 : 1, avail_,
                                           grouped ? r.y + 1 - rowGroupY[i] : r.y + 1, extent});
        for (int ci : r.cells) {
            Cell& c = cells_[ci];
            // Cells of a row element sit in its box; cells without one in
            // the table's (or their group's).
            int32_t cx = r.el ? c.x : c.x + (grouped ? 0 : 1);
            int32_t cy = r.el ? 0 : (grouped ? r.y + 1 - rowGroupY[i] : r.y + 1);
            c.el->setRenderData(RenderRect{cx, c.width, cy, c.height});
        }
    }
}

// Children the grid does not place (columns, hidden elements) get an empty
// box at the y of the child before them, so that the children of a table or
// group stay in increasing y for the searches of drawing.
void settleUnplaced(ldomNode* parent) {
    // lastY only grows, so an unplaced child after several rows gets the largest y seen before it.
    int32_t lastY = 0;
    int n = parent->getChildCount();
    for (int i = 0; i < n; ++i) {
        ldomNode* c = parent->getChildNode(i);
        if (!c || !c->isElement()) continue;
        int m = c->getRenderMethod();
        if (m == rm_table_row || isGroupMethod(m) || m == rm_table_caption || isCellMethod(m)) {
            RenderRect r;
            c->getRenderData(r);
            lastY = std::max(lastY, r.y);
        } else {
            c->setRenderData(RenderRect{0, 0, lastY, 0});
        }
    }
}

void LVTableLayout::reportLines(LVPageSplitContext& ctx, int32_t absY, const LVBreakFlags& bf) {
    std::vector<std::pair<int32_t, int32_t>> lines;  // start, end (table y)
    std::vector<int> owner;                          // row index, -1 caption
    if (caption_ && captionHeight_ > 0) {
        // The caption's line ends one pixel past its height, which covers its one-pixel inset.
        lines.emplace_back(0, captionHeight_ + 1);
        owner.push_back(-1);
    }
    size_t n = rows_.size();
    for (size_t i = 0; i < n; ++i) {
        const Row& r = rows_[i];
        // Rows after the first start one pixel in, and the last row ends two pixels past its
        // height, matching the height that layout() returns.
        int32_t start = r.y + (i == 0 ? 0 : 1);
        int32_t end = r.y + r.height + (i + 1 == n ? 2 : 1);
        lines.emplace_back(start, end);
        owner.push_back(static_cast<int>(i));
    }
    int32_t pageHeight = ctx.pageHeight();
    int32_t lastEnd = 0;
    for (size_t k = 0; k < lines.size(); ++k) {
        // Lines are clamped to start where the previous one ended and never to end before they
        // start, so a first row starting inside the caption's line does not overlap it.
        int32_t start = std::max(lines[k].first, lastEnd);
        int32_t end = std::max(lines[k].second, start);
        lastEnd = end;
        // The table's own before and after flags go only to its first and last line; lines between
        // get the inside flag.
        uint32_t before = k == 0 ? bf.before : bf.inside;
        uint32_t after = k + 1 == lines.size() ? bf.after : bf.inside;
        int o = owner[k];
        // The caption always asks not to break after it, keeping it with the first row. In a table
        // of two or more rows, the first row's flag is raised to at least avoid, and the last row
        // asks to avoid a break before it unless a break is forced.
        if (o < 0)
            after = SplitAvoid;
        else if (n > 1 && o == 0)
            after = std::max<uint32_t>(after, SplitAvoid);
        if (o >= 0 && n > 1 && o + 1 == static_cast<int>(n) && before != SplitAlways)
            before = SplitAvoid;
        // The caption, any line when there is no page height, and any row that fits a page are
        // reported whole, followed by the note links of the row's cells.
        if (o < 0 || pageHeight <= 0 || end - start <= pageHeight) {
            ctx.addLine(absY + start, absY + end, splitFlags(before, after));
            if (o >= 0)
                for (int ci : rows_[o].cells) reportNoteLinks(ctx, cells_[ci].el);
            continue;
        }
        // A row taller than a page: reported as the pieces between its text
        // lines, so that pages break between lines of its cells.
        std::vector<std::pair<int32_t, int32_t>> ext;
        for (int ci : rows_[o].cells) {
            RenderRect cr;
            cells_[ci].el->getAbsRect(cr);
            // Each cell's absolute rectangle gives the y that its text lines are offset from.
            collectLineExtents(cells_[ci].el, cr.y, ext);
        }
        std::sort(ext.begin(), ext.end());
        std::vector<int32_t> cuts;  // document y where a page may break
        // A cut is taken only at a line start past every line seen so far, so no text line of
        // another cell crosses it. Cell lines (100,120) and (120,140), with another cell's line at
        // (110,130), give no cut; without that third line, 120 would be one.
        int32_t reach = absY + start;
        for (const auto& e : ext) {
            if (e.first >= reach && e.first > absY + start && e.first < absY + end)
                cuts.push_back(e.first);
            reach = std::max(reach, e.second);
        }
        int32_t from = absY + start;
        // The pieces run from cut to cut: the first piece carries the row's before flag, the last
        // its after flag, and the pieces between carry inside.
        for (size_t c = 0; c <= cuts.size(); ++c) {
            int32_t to = c < cuts.size() ? cuts[c] : absY + end;
            if (to <= from) continue;
            uint32_t b = c == 0 ? before : bf.inside;
            uint32_t a = c == cuts.size() ? after : bf.inside;
            ctx.addLine(from, to, splitFlags(b, a));
            from = to;
        }
        for (int ci : rows_[o].cells) reportNoteLinks(ctx, cells_[ci].el);
    }
}

int32_t LVTableLayout::layout(LVPageSplitContext& ctx, int32_t absY, const LVBreakFlags& bf) {
    // Two pixels are kept out of the width; ungrouped rows, cells and the caption start one pixel
    // in.
    avail_ = std::max(width_ - 2, 1);
    collect();
    placeCells();
    columnWidths();
    // The caption is laid out before layoutCells and positionRows because rows are placed below
    // captionHeight_.
    if (caption_) {
        LVComputedStyle* s = elementStyle(caption_);
        int32_t em = elementFontPx(caption_);
        int32_t pl = 0, pr = 0, pt = 0, pb = 0;
        if (s) {
            pl = clamp32(lengthToPixels(s->padding[css_side_left], avail_, em), 0, kMaxBoxSpacing);
            pr = clamp32(lengthToPixels(s->padding[css_side_right], avail_, em), 0, kMaxBoxSpacing);
            pt = clamp32(lengthToPixels(s->padding[css_side_top], avail_, em), 0, kMaxBoxSpacing);
            pb =
                clamp32(lengthToPixels(s->padding[css_side_bottom], avail_, em), 0, kMaxBoxSpacing);
        }
        // As for cells, the caption's padding is resolved against avail_, and the padding is
        // stored as its text origin.
        int32_t h = layoutFinalBlock(caption_, clamp32(int64_t(avail_) - pl - pr, 1, kMaxStripY));
        if (LVLayoutState* st = layoutStateOf(caption_->getDocument(), false)) {
            auto it = st->blocks.find(caption_->getDataIndex());
            if (it != st->blocks.end()) {
                it->second.originX = pl;
                it->second.originY = pt;
            }
        }
        captionHeight_ = clamp32(int64_t(h) + pt + pb, 0, kMaxStripY);
        caption_->setRenderData(RenderRect{1, avail_, 1, captionHeight_});
    }
    layoutCells(ctx.pageHeight());
    positionRows();
    // Runs after every placed child has its render data, since it reads their y values.
    settleUnplaced(table_);
    for (const Group& g : groups_) settleUnplaced(g.el);
    if (ctx.hasPageList() && (!rows_.empty() || caption_)) reportLines(ctx, absY, bf);
    // A table with no rows is as tall as its caption plus two pixels, or 0 when it has none.
    if (rows_.empty()) return captionHeight_ > 0 ? captionHeight_ + 2 : 0;
    return clamp32(int64_t(rows_.back().y) + rows_.back().height + 2, 0, kMaxStripY);
}

}  // namespace

std::vector<int32_t> tableColumnWidths(const std::vector<LVTableColumnSpec>& columns, int32_t w) {
    size_t n = columns.size();
    std::vector<int32_t> out(n, 0);
    if (!n) return out;
    w = std::max(w, 1);
    // a is the width less two pixels. Percent and pixel widths are divided by a, and the layout
    // fills a.
    int64_t a = std::max(w - 2, 1);  // never a zero divisor
    std::vector<int64_t> pct(n, 0), px(n, 0);
    int64_t sumPct = 0, sumPx = 0, none = 0;
    for (size_t i = 0; i < n; ++i) {
        pct[i] = columns[i].percent;
        // When a column has both, its percent width wins and its pixel width is ignored.
        px[i] = pct[i] ? 0 : columns[i].pixels;
        sumPct += pct[i];
        sumPx += px[i];
        if (!pct[i] && !px[i]) ++none;
    }
    // When the pixel widths as percents, plus the percents, plus 5 per free column exceed 100,
    // pixel widths become percents (at least 1). For a = 500 with 300 px, 200 px and one free
    // column: 60 + 40 + 5 = 105, so they become 60% and 40%.
    if (sumPx * 100 / a + sumPct + 5 * none > 100) {
        for (size_t i = 0; i < n; ++i)
            if (px[i]) {
                pct[i] = px[i] * 100 / a;
                if (!pct[i]) pct[i] = 1;
                sumPct += pct[i];
                px[i] = 0;
            }
    }
    // Percents are scaled to leave 3% per free column. Continuing: the limit is 97, so 60 and 40
    // become 58 and 38.
    int64_t limit = std::max<int64_t>(100 - 3 * none, 0);
    if (sumPct > limit && sumPct > 0)
        for (size_t i = 0; i < n; ++i) pct[i] = pct[i] * limit / sumPct;
    std::vector<int64_t> width(n, 0);
    std::vector<bool> free(n, false);
    int64_t used = 0, totalWeight = 0;
    for (size_t i = 0; i < n; ++i) {
        // Percents are applied to w, not a. Continuing with w = 502: 58% gives 291 and 38% gives
        // 190.
        if (columns[i].percent || (columns[i].pixels && !px[i]))
            width[i] = pct[i] * w / 100;
        else if (px[i])
            width[i] = px[i];
        else {
            free[i] = true;
            totalWeight += std::max<int64_t>(columns[i].weight, 0);
        }
        used += width[i];
    }
    // Free columns share what is left in proportion to weight over 1 + total weight. Continuing:
    // rest 19 and a single free column of weight 10 give 19 * 10 / 11 = 17.
    int64_t rest = a - used;
    if (rest > 0 && none > 0)
        for (size_t i = 0; i < n; ++i)
            if (free[i])
                width[i] = rest * std::max<int64_t>(columns[i].weight, 0) / (1 + totalWeight);
    int64_t total = 0;
    for (size_t i = 0; i < n; ++i) {
        width[i] = std::max<int64_t>(width[i], 8);
        total += width[i];
    }
    if (total > a) {
        int64_t t2 = 0;
        for (size_t i = 0; i < n; ++i) {
            // When the minimums overflow a, every width is scaled down proportionally but kept at
            // 1 or more.
            width[i] = std::max<int64_t>(width[i] * a / total, 1);
            t2 += width[i];
        }
        total = t2;
    }
    if (total < a) {
        // What is left goes to the columns without a width (to all when
        // every column has one), a pixel more to the first ones.
        int64_t left = a - total;
        int64_t k = none > 0 ? none : static_cast<int64_t>(n);
        int64_t each = left / k, extra = left % k;
        for (size_t i = 0; i < n; ++i) {
            if (none > 0 && !free[i]) continue;
            width[i] += each + (extra > 0 ? 1 : 0);
            if (extra > 0) --extra;
        }
    }
    for (size_t i = 0; i < n; ++i) out[i] = clamp32(width[i], 1, kMaxStripY);
    return out;
}

int32_t layoutTable(LVPageSplitContext& context, ldomNode* table, int32_t absY, int32_t width,
                    const LVBreakFlags& flags) {
    // A null table takes no height.
    if (!table) return 0;
    LVTableLayout t(table, width);
    return t.layout(context, absY, flags);
}

void collectLineExtents(ldomNode* element, int32_t absY,
                        std::vector<std::pair<int32_t, int32_t>>& out) {
    if (!element || !element->isElement()) return;
    // Without layout state no block has been laid out, so nothing is added.
    LVLayoutState* st = layoutStateOf(element->getDocument(), false);
    if (!st) return;
    struct Item {
        ldomNode* el;
        int64_t y;
    };
    // Each entry pairs an element with its absolute y; children add their render y to their
    // parent's.
    std::vector<Item> stack{{element, absY}};
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        int m = it.el->getRenderMethod();
        // A final block contributes its cached lines, shifted by the text origin that the layout
        // stored; a block not laid out yet adds nothing.
        if (isFinalMethod(m)) {
            const LVTextBlock* b = cachedBlock(st, it.el);
            auto f = st->blocks.find(it.el->getDataIndex());
            if (!b || f == st->blocks.end()) continue;
            int64_t top = it.y + f->second.originY;
            for (const LVTextLine& l : b->lines())
                out.emplace_back(clamp32(top + l.y, 0, kMaxStripY),
                                 clamp32(top + l.y + l.height, 0, kMaxStripY));
            continue;
        }
        // The walk descends only into tables and containers. Extents come out in walk order, not
        // sorted, so reportLines sorts them.
        if (m != rm_table && !isContainerMethod(m)) continue;
        int n = it.el->getChildCount();
        for (int i = 0; i < n; ++i) {
            ldomNode* c = it.el->getChildNode(i);
            if (!c || !c->isElement()) continue;
            RenderRect r;
            c->getRenderData(r);
            stack.push_back({c, it.y + r.y});
        }
    }
}
