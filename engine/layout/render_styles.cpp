/*
 * Computes each element's style from the default style, the matching stylesheet rules and its
 * style attribute. Identical styles share one table entry, found by hash and confirmed by field
 * comparison, and each style gets a font through the font manager. A second walk then gives every
 * element a render method (block, final, inline, run-in, list item, table parts or invisible) from
 * the displays those styles hold, boxing inline runs that sit among blocks. The same tables write
 * and read the styles record of the cache file. Hashes over styles, fonts, settings and page size
 * decide whether a stored layout still fits. styleDocument runs the steps in their required order:
 * notes, styling, then render methods.
 */
#include "layout/render_styles.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "dom/nametables.h"
#include "foundation/coroutine.h"
#include "foundation/log.h"
#include "foundation/serialbuf.h"
#include "graphics/font_manager.h"
#include "layout/css_parser.h"
#include "layout/doc_styles.h"
#include "layout/hyphenation.h"

namespace {

// Takes a 64-bit value so products of sizes never wrap before clamping into the font size range.
int32_t clampFontPx(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, kMinFontPx, kMaxFontPx));
}

// Clamps to the int32 range instead of letting the conversion wrap.
int32_t saturate32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// The value is shifted four bits up and the type fills the low bits; value 2 with type 3 gives
// 2*16+3 = 35.
uint32_t packLength(const LVCssValue& v) {
    return static_cast<uint32_t>(v.value) * 16u + static_cast<uint32_t>(v.type);
}

}  // namespace

const char* renderMethodName(int method) {
    static const char* const names[] = {"invisible",
                                        "block",
                                        "final",
                                        "inline",
                                        "mixed",
                                        "list_item",
                                        "table",
                                        "table_row_group",
                                        "table_header_group",
                                        "table_footer_group",
                                        "table_row",
                                        "table_column_group",
                                        "table_column",
                                        "table_cell",
                                        "table_caption",
                                        "runin"};
    // Any method outside the table's range prints as "?"; the names must stay in the order of the
    // rm_ values they are indexed by.
    return method >= 0 && method <= rm_runin ? names[method] : "?";
}

// ---- style records ----------------------------------------------------------

uint32_t computeStyleRecordHash(LVComputedStyle& s) {
    // The order of the terms is part of the hash: reordering them changes every stored style hash
    // and with it the style record check.
    const uint32_t terms[] = {
        uint32_t(s.display),
        uint32_t(s.white_space),
        uint32_t(s.text_align),
        uint32_t(s.text_align_last),
        uint32_t(s.text_decoration),
        uint32_t(s.hyphenate),
        uint32_t(s.list_style_type),
        packLength(s.letter_spacing),
        uint32_t(s.list_style_position),
        uint32_t(s.page_break_before) + (uint32_t(s.page_break_after) << 4) +
            (uint32_t(s.page_break_inside) << 8),
        uint32_t(s.vertical_align),
        uint32_t(s.font_size.type),
        uint32_t(s.font_size.value),
        uint32_t(s.font_style),
        uint32_t(s.font_weight),
        packLength(s.line_height),
        packLength(s.color),
        packLength(s.background_color),
        packLength(s.width),
        packLength(s.height),
        packLength(s.text_indent),
        packLength(s.margin[0]),
        packLength(s.margin[1]),
        packLength(s.margin[2]),
        packLength(s.margin[3]),
        packLength(s.padding[0]),
        packLength(s.padding[1]),
        packLength(s.padding[2]),
        packLength(s.padding[3]),
        uint32_t(s.font_family),
        s.font_name.hash(),
    };
    // Keeps the term count at 31, so the build fails when a term is added or removed without
    // revisiting the hash.
    static_assert(sizeof terms / sizeof terms[0] == 31, "powers 31^30 .. 31^0");
    uint32_t h = 0;
    // Polynomial hash in base 31, modulo 2^32: with terms 1 then 2 alone, h would be 1*31+2 = 33.
    for (uint32_t t : terms) h = h * 31u + t;
    // The later fields count only when they are set.
    if (s.float_ != css_f_inherit || s.border_width.type != css_val_unspecified ||
        s.writing_mode != css_wm_inherit) {
        // A style that leaves all three fields unset hashes the same as over the 31 terms alone.
        h = h * 31u + uint32_t(s.float_);
        h = h * 31u + packLength(s.border_width);
        h = h * 31u + uint32_t(s.writing_mode);
    }
    // The hash is cached in the record. addStyle, addStyleCopy and computeStyleHash reuse a
    // nonzero cached hash; a hash that is 0 is recomputed each time.
    s.hash = h;
    return h;
}

// Compares the fields the hash covers; findStyle calls it after a hash match, so two different
// styles with colliding hashes stay distinct.
bool stylesEqual(const LVComputedStyle& a, const LVComputedStyle& b) {
    for (int i = 0; i < 4; ++i)
        if (a.margin[i] != b.margin[i] || a.padding[i] != b.padding[i]) return false;
    return a.display == b.display && a.white_space == b.white_space &&
           a.text_align == b.text_align && a.text_align_last == b.text_align_last &&
           a.text_decoration == b.text_decoration && a.vertical_align == b.vertical_align &&
           a.font_family == b.font_family && a.font_size == b.font_size &&
           a.font_style == b.font_style && a.font_weight == b.font_weight &&
           a.text_indent == b.text_indent && a.line_height == b.line_height && a.width == b.width &&
           a.height == b.height && a.color == b.color && a.background_color == b.background_color &&
           a.letter_spacing == b.letter_spacing && a.page_break_before == b.page_break_before &&
           a.page_break_after == b.page_break_after && a.page_break_inside == b.page_break_inside &&
           a.hyphenate == b.hyphenate && a.list_style_type == b.list_style_type &&
           a.list_style_position == b.list_style_position && a.float_ == b.float_ &&
           a.border_width == b.border_width && a.writing_mode == b.writing_mode &&
           a.font_name == b.font_name;
}

namespace {

// One byte of type, then the value as a signed 32-bit integer; the type is truncated to a byte.
bool writeLength(SerialBuffer& buf, const LVCssValue& v) {
    return buf.write8(static_cast<uint8_t>(v.type)) && buf.writeI32(v.value);
}

bool readLength(SerialBuffer& buf, LVCssValue& v) {
    uint8_t type = 0;
    int32_t value = 0;
    if (!buf.read8(type) || !buf.readI32(value)) return false;
    // Types past css_val_color are rejected, so a corrupt byte cannot produce an unknown length
    // type.
    if (type > css_val_color) return false;
    v.type = type;
    v.value = value;
    return true;
}

// Reads one byte and accepts it only up to maxValue, the highest enumerator valid for the field.
template <class E>
bool readEnum(SerialBuffer& buf, E& out, int maxValue) {
    uint8_t v = 0;
    if (!buf.read8(v) || v > maxValue) return false;
    out = static_cast<E>(v);
    return true;
}

}  // namespace

bool serializeStyle(SerialBuffer& buf, LVComputedStyle& s) {
    // The hash is computed first (which also refreshes the cached hash) and written last, so the
    // reader can check the whole record.
    uint32_t hash = computeStyleRecordHash(s);
    // The field order here must match deserializeStyle exactly; the record has no per-field tags.
    bool ok = buf.writeTag("QL3STYLE") && buf.write8(uint8_t(s.display)) &&
              buf.write8(uint8_t(s.white_space)) && buf.write8(uint8_t(s.text_align)) &&
              buf.write8(uint8_t(s.text_align_last)) && buf.write8(uint8_t(s.text_decoration)) &&
              buf.write8(uint8_t(s.vertical_align)) && buf.write8(uint8_t(s.font_family)) &&
              buf.writeString(s.font_name) && writeLength(buf, s.font_size) &&
              buf.write8(uint8_t(s.font_style)) && buf.write8(uint8_t(s.font_weight)) &&
              writeLength(buf, s.text_indent) && writeLength(buf, s.line_height) &&
              writeLength(buf, s.width) && writeLength(buf, s.height);
    // The loops stop at the first failed write, and the remaining writes are skipped through the
    // ok chain.
    for (int i = 0; ok && i < 4; ++i) ok = writeLength(buf, s.margin[i]);
    for (int i = 0; ok && i < 4; ++i) ok = writeLength(buf, s.padding[i]);
    return ok && writeLength(buf, s.color) && writeLength(buf, s.background_color) &&
           writeLength(buf, s.letter_spacing) && buf.write8(uint8_t(s.page_break_before)) &&
           buf.write8(uint8_t(s.page_break_after)) && buf.write8(uint8_t(s.page_break_inside)) &&
           buf.write8(uint8_t(s.hyphenate)) && buf.write8(uint8_t(s.list_style_type)) &&
           buf.write8(uint8_t(s.list_style_position)) && buf.write8(uint8_t(s.float_)) &&
           writeLength(buf, s.border_width) && buf.write8(uint8_t(s.writing_mode)) &&
           buf.writeU32(hash);
}

// Any short read, out-of-range enumerator or hash mismatch returns false; s may then be partly
// overwritten, and callers drop it.
bool deserializeStyle(SerialBuffer& buf, LVComputedStyle& s) {
    bool ok = buf.verifyTag("QL3STYLE") && readEnum(buf, s.display, css_d_none) &&
              readEnum(buf, s.white_space, css_ws_nowrap) &&
              readEnum(buf, s.text_align, css_ta_justify) &&
              readEnum(buf, s.text_align_last, css_ta_justify) &&
              readEnum(buf, s.text_decoration, css_td_blink) &&
              readEnum(buf, s.vertical_align, css_va_text_bottom) &&
              readEnum(buf, s.font_family, css_ff_monospace) && buf.readString(s.font_name) &&
              readLength(buf, s.font_size) && readEnum(buf, s.font_style, css_fs_oblique) &&
              readEnum(buf, s.font_weight, css_fw_900) && readLength(buf, s.text_indent) &&
              readLength(buf, s.line_height) && readLength(buf, s.width) &&
              readLength(buf, s.height);
    for (int i = 0; ok && i < 4; ++i) ok = readLength(buf, s.margin[i]);
    for (int i = 0; ok && i < 4; ++i) ok = readLength(buf, s.padding[i]);
    uint32_t stored = 0;
    ok = ok && readLength(buf, s.color) && readLength(buf, s.background_color) &&
         readLength(buf, s.letter_spacing) && readEnum(buf, s.page_break_before, css_pb_right) &&
         readEnum(buf, s.page_break_after, css_pb_right) &&
         readEnum(buf, s.page_break_inside, css_pb_right) &&
         readEnum(buf, s.hyphenate, css_hyph_auto) &&
         readEnum(buf, s.list_style_type, css_lst_decimal_leading_zero) &&
         readEnum(buf, s.list_style_position, css_lsp_outside) &&
         readEnum(buf, s.float_, css_f_right) && readLength(buf, s.border_width) &&
         readEnum(buf, s.writing_mode, css_wm_vertical_lr) && buf.readU32(stored);
    // Recomputing the hash over the fields just read catches corruption that passes every range
    // check.
    return ok && computeStyleRecordHash(s) == stored;
}

int lengthToPixels(LVCssValue v, int basePx, int baseEm) {
    // Em and ex lengths are in 1/256 units of baseEm; 384 (1.5em) with baseEm 20 gives 384*20>>8 =
    // 30. A percent of 50 with basePx 600 gives 300. Px is returned as is; every other type gives
    // 0.
    switch (v.type) {
        case css_val_px:
            return v.value;
        case css_val_em:
        case css_val_ex:
            return saturate32((int64_t(v.value) * baseEm) >> 8);
        case css_val_percent:
            return saturate32(int64_t(v.value) * basePx / 100);
        default:
            return 0;
    }
}

// ---- image scaling --------------------------------------------------------------

LVImageScalingSet readImageScaling(const QLPropAccessor& settings) {
    // Four mode and scale pairs, in the order zoom-in inline, zoom-in block, zoom-out inline,
    // zoom-out block; a missing key gives mode 0 and scale 1.
    static const char* const keys[4][2] = {
        {"qlengine.image.scaling.zoomin.inline.mode", "qlengine.image.scaling.zoomin.inline.scale"},
        {"qlengine.image.scaling.zoomin.block.mode", "qlengine.image.scaling.zoomin.block.scale"},
        {"qlengine.image.scaling.zoomout.inline.mode",
         "qlengine.image.scaling.zoomout.inline.scale"},
        {"qlengine.image.scaling.zoomout.block.mode", "qlengine.image.scaling.zoomout.block.scale"},
    };
    LVImageScalingSet set;
    for (int i = 0; i < 4; ++i) {
        set.pair[i].mode = settings.getIntOr(keys[i][0], 0);
        set.pair[i].scale = settings.getIntOr(keys[i][1], 1);
    }
    return set;
}

LVImageScalingSet resolveImageScaling(const LVImageScalingSet& stored, int defaultFontPx) {
    LVImageScalingSet out = stored;
    for (LVImageScaling& p : out.pair) {
        // A scale of 0 is chosen from the default font size. Below 32 px it becomes scale 1, mode
        // 0; below 50 px, scale 2; otherwise scale 3, in both cases keeping the mode. For example,
        // 40 px gives scale 2.
        if (p.scale == 0) {
            if (defaultFontPx < 32) {
                p.scale = 1;
                p.mode = 0;
            } else {
                p.scale = defaultFontPx < 50 ? 2 : 3;
            }
        }
        // A scale of 1 always forces mode 0, whether it was stored or chosen above.
        if (p.scale == 1) p.mode = 0;
    }
    return out;
}

// ---- tables -----------------------------------------------------------------------

int LVDocStyleTables::elementDisplay(const ldomNode* element) const {
    // Returns -1 for a null node, a non-element or an element whose style index resolves to no
    // style.
    if (!element || !element->isElement()) return -1;
    uint16_t index = element->getStyleIndex();
    LVComputedStyle* s = style(index);
    if (!s) return -1;
    return s->display;
}

uint16_t LVDocStyleTables::findStyle(const LVComputedStyle& s, uint32_t h) const {
    // All styles with the same hash are candidates; stylesEqual picks the real match. A result of
    // 0 means none, since slot 0 never holds a style.
    auto range = styleIndex_.equal_range(h);
    for (auto it = range.first; it != range.second; ++it)
        if (stylesEqual(*styles_[it->second], s)) return it->second;
    return 0;
}

// The given record is shared, not copied; a null record gets index 0.
uint16_t LVDocStyleTables::addStyle(const LVComputedStyleRef& s) {
    if (!s) return 0;
    uint32_t h = s->hash ? s->hash : computeStyleRecordHash(*s);
    if (uint16_t found = findStyle(*s, h)) return found;
    // The table holds at most kMaxStyles + 1 slots, counting the empty slot 0. When it is full the
    // result is 0, which computeStyleIndex turns into sharing the parent's style.
    if (styles_.size() > static_cast<size_t>(kMaxStyles)) return 0;
    uint16_t index = static_cast<uint16_t>(styles_.size());
    styles_.push_back(s);
    styleIndex_.emplace(h, index);
    return index;
}

uint16_t LVDocStyleTables::addStyleCopy(LVComputedStyle& s) {
    // Looks for an equal style first, so the heap copy below is made only for a style the table
    // does not yet hold.
    uint32_t h = s.hash ? s.hash : computeStyleRecordHash(s);
    if (uint16_t found = findStyle(s, h)) return found;
    if (styles_.size() > static_cast<size_t>(kMaxStyles)) return 0;
    uint16_t index = static_cast<uint16_t>(styles_.size());
    styles_.emplace_back(new LVComputedStyle(s));
    styleIndex_.emplace(h, index);
    return index;
}

// Logs only the first time after each clear; later misses stay silent.
void LVDocStyleTables::noteStyleTableFull() {
    if (!styleTableFull_)
        LOG_ERROR("style table full (%d styles): elements with new styles take their parent's",
                  kMaxStyles);
    styleTableFull_ = true;
}

uint16_t LVDocStyleTables::addFont(const LVFontRef& f) {
    if (!f) return 0;
    // Fonts are matched by pointer. A font already in the table only gains a use, so each call
    // that returns an index counts one use.
    auto it = fontIndex_.find(f.get());
    if (it != fontIndex_.end()) {
        fonts_[it->second].uses++;
        return it->second;
    }
    // Returns 0 when the table is full; the element then keeps its previous font index.
    if (fonts_.size() > static_cast<size_t>(kMaxFonts)) return 0;
    uint16_t index = static_cast<uint16_t>(fonts_.size());
    fonts_.push_back(FontEntry{f, 1});
    fontIndex_.emplace(f.get(), index);
    return index;
}

// Index 0 and indices past the table are ignored.
void LVDocStyleTables::addFontUse(uint16_t index) {
    if (index && index < fonts_.size()) fonts_[index].uses++;
}

// Uses never drop below zero, and an entry is kept when its count reaches zero.
void LVDocStyleTables::releaseFont(uint16_t index) {
    if (index && index < fonts_.size() && fonts_[index].uses > 0) fonts_[index].uses--;
}

bool LVDocStyleTables::setFontAt(uint16_t index, const LVFontRef& font) {
    if (!index || !font) return false;
    // Restored elements may name indices above the current size. For example, index 5 in a 2-entry
    // table grows it to 6 entries, with slots 2 to 4 left empty until their own elements fill
    // them.
    if (index >= fonts_.size()) fonts_.resize(size_t(index) + 1);
    FontEntry& e = fonts_[index];
    // A slot that already holds a different font, or a font already placed at another index,
    // cannot be reconciled with the stored indices.
    if (e.font && e.font.get() != font.get()) return false;
    if (!e.font) {
        auto known = fontIndex_.find(font.get());
        // This second check keeps one font at one index, as addFont does.
        if (known != fontIndex_.end() && known->second != index) return false;
        e.font = font;
        fontIndex_.emplace(font.get(), index);
    }
    e.uses++;
    return true;
}

void LVDocStyleTables::mapStyleToFont(uint16_t styleIndex, uint16_t fontIndex) {
    // Grows with zeros; 0 means no font is mapped for that style yet.
    if (styleIndex >= styleFont_.size()) styleFont_.resize(size_t(styleIndex) + 1, 0);
    styleFont_[styleIndex] = fontIndex;
}

void LVDocStyleTables::clear() {
    // Slot 0 of both tables is kept as an empty entry, so index 0 always means "none".
    styles_.assign(1, LVComputedStyleRef());
    styleIndex_.clear();
    fonts_.assign(1, FontEntry());
    fontIndex_.clear();
    styleFont_.clear();
    styleTableFull_ = false;
}

bool LVDocStyleTables::setStyles(std::vector<std::pair<uint16_t, LVComputedStyleRef>>& records) {
    // The new table is built aside and validated first. A zero index, a null record or a repeated
    // index fails before the current tables are touched.
    std::vector<LVComputedStyleRef> table(1);
    for (auto& [index, rec] : records) {
        if (!index || !rec) return false;
        if (index >= table.size()) table.resize(size_t(index) + 1);
        if (table[index]) return false;
        table[index] = rec;
    }
    clear();
    styles_ = std::move(table);
    // Gaps left by missing indices stay null and out of the hash index.
    for (size_t i = 1; i < styles_.size(); ++i) {
        if (!styles_[i]) continue;
        uint32_t h = computeStyleRecordHash(*styles_[i]);
        styleIndex_.emplace(h, static_cast<uint16_t>(i));
    }
    return true;
}

LVDocStyleTables* getStyleTables(ldomDocument* doc) {
    // A document whose style data is absent, or of another type, has no tables.
    if (!doc) return nullptr;
    return dynamic_cast<LVDocStyleTables*>(doc->styleData());
}

LVDocStyleTables& installStyleTables(ldomDocument* doc) {
    // Installs tables on first use and returns the existing ones afterwards; doc must not be null
    // here.
    if (LVDocStyleTables* t = getStyleTables(doc)) return *t;
    auto tables = std::make_unique<LVDocStyleTables>(doc);
    LVDocStyleTables* raw = tables.get();
    doc->setStyleData(std::move(tables));
    return *raw;
}

LVComputedStyle* elementStyle(const ldomNode* element) {
    // Null for non-elements, for documents without tables, and for style indices that hold no
    // style.
    if (!element || !element->isElement()) return nullptr;
    LVDocStyleTables* t = getStyleTables(element->getDocument());
    return t ? t->style(element->getStyleIndex()) : nullptr;
}

LVFont* elementFont(const ldomNode* element) {
    if (!element || !element->isElement()) return nullptr;
    LVDocStyleTables* t = getStyleTables(element->getDocument());
    return t ? t->font(element->getFontIndex()) : nullptr;
}

// ---- style computation ------------------------------------------------------

namespace {

// Font size of the first pass (B: the default font's pixel size). Sizes are
// whole pixels after it; 64-bit arithmetic, clamped.
LVCssValue firstPassFontSize(LVCssValue v, const LVCssValue& parent, int32_t b) {
    int64_t p = parent.value;
    switch (v.type) {
        case css_val_inherited:
            return parent;
        case css_val_px:
            // Px is scaled by the default size over 18, so 18 px with b = 24 gives 24. Pt uses the
            // factor b/3072: 3072 with b = 24 gives 24.
            return {css_val_px, clampFontPx(int64_t(v.value) * b / 18)};
        case css_val_em:
            // Em is in 1/256 units of the parent's size; a parent of 24 with 384 gives 24*384>>8 =
            // 36, and ex halves that to 18.
            return {css_val_px, clampFontPx((p * v.value) >> 8)};
        case css_val_ex:
            return {css_val_px, clampFontPx((p * v.value) >> 9)};
        case css_val_pt:
            return {css_val_px, clampFontPx(int64_t(v.value) * b / 3072)};
        case css_val_percent:
            // A percentage keeps the parent's type; when the parent is already in pixels, the
            // second pass only clamps it.
            return {parent.type, clampFontPx(p * v.value / 100)};
        default:
            // Any other type, including unspecified, falls to the smallest font size.
            return {css_val_px, kMinFontPx};
    }
}

// The second pass: whatever the first left relative becomes pixels.
LVCssValue secondPassFontSize(LVCssValue v, const LVCssValue& parent) {
    int64_t p = parent.value;
    switch (v.type) {
        case css_val_em:
            return {css_val_px, clampFontPx((p * v.value) >> 8)};
        case css_val_ex:
            return {css_val_px, clampFontPx((p * v.value) >> 9)};
        // A percentage still here, or a px value, is turned into clamped pixels.
        case css_val_percent:
            return {css_val_px, clampFontPx(p * v.value / 100)};
        case css_val_px:
            return {css_val_px, clampFontPx(v.value)};
        default:
            // Any remaining type takes the parent's size unchanged.
            return parent;
    }
}

css_font_weight_t computeWeight(css_font_weight_t w, css_font_weight_t parent) {
    switch (w) {
        case css_fw_inherit:
            return parent;
        case css_fw_normal:
            return css_fw_400;
        case css_fw_bold:
            return css_fw_600;
        case css_fw_bolder:
            // Bolder and lighter move two enumerator steps from the parent's weight. They stop
            // where the parent is already at css_fw_800 or above, or at css_fw_200 or below.
            return parent < css_fw_800 ? css_font_weight_t(parent + 2) : parent;
        case css_fw_lighter:
            return parent > css_fw_200 ? css_font_weight_t(parent - 2) : parent;
        default:
            return w;
    }
}

// A book written for vertical lines is laid out horizontally: its physical
// margins and paddings are meant for lines running down the page, so each
// side moves to the one that plays its part in horizontal lines (the start
// of the lines is the top, the side the lines advance to is the bottom).
void mapVerticalSides(LVComputedStyle& s) {
    // Example with margins left 1, right 2, top 3, bottom 4. Vertical-rl gives left 3, right 4,
    // top 2, bottom 1. Vertical-lr gives the same left and right, with top 1 and bottom 2.
    bool rl = s.writing_mode == css_wm_vertical_rl;
    // Margins and paddings are remapped the same way, each side array in place.
    for (LVCssValue* sides : {s.margin, s.padding}) {
        LVCssValue l = sides[css_side_left], r = sides[css_side_right];
        LVCssValue t = sides[css_side_top], b = sides[css_side_bottom];
        sides[css_side_left] = t;
        sides[css_side_right] = b;
        sides[css_side_top] = rl ? r : l;
        sides[css_side_bottom] = rl ? l : r;
    }
}

// Looked up once per pass, and only when internal styles are on.
uint16_t styleAttrId(ldomDocument* doc) { return doc->findAttrNameIndex(constString16("style")); }

}  // namespace

int styleFontDocumentId(ldomDocument* doc) {
    // Both document fonts and internal styles must be on for the document's own index to be used;
    // otherwise -1 is passed to the font manager.
    if (!doc) return -1;
    return doc->getDocFlag(DOC_FLAG_ENABLE_DOC_FONTS) &&
                   doc->getDocFlag(DOC_FLAG_ENABLE_INTERNAL_STYLES)
               ? doc->getDocIndex()
               : -1;
}

LVFontRef fontForStyle(const LVComputedStyle& style, int documentId) {
    LVFontManager* m = fontManager();
    if (!m) return nullptr;
    int size = style.font_size.value;
    // Px and percent sizes are taken as whole pixels; other types are shifted down by 8 bits. The
    // result is then clamped to 8..72, so a size of 384 of another type gives 1 and ends up as 8.
    if (style.font_size.type != css_val_px && style.font_size.type != css_val_percent) size >>= 8;
    size = std::clamp(size, 8, 72);
    // Enumerators from css_fw_100 to css_fw_900 map to int*100-400; any other weight becomes 400.
    int weight = style.font_weight >= css_fw_100 && style.font_weight <= css_fw_900
                     ? int(style.font_weight) * 100 - 400
                     : 400;
    // The global weight increment, limited to 0..300, is added, and the total is capped at 900.
    weight = std::min(900, weight + std::clamp(fontWeightIncrement(), 0, 300));
    int italic = style.font_style == css_fs_italic ? 1 : 0;
    return m->findFont(size, weight, italic, style.font_family, style.font_name, documentId);
}

namespace {

// The inputs that decide an element's computed style: its name, the record
// it inherits from, the declaration blocks of the rules that match it in
// the order they apply, and its style attribute.
struct StyleKey {
    // Equal keys give identical computed styles, so a key found in the pass cache skips the whole
    // computation.
    uint16_t id = 0;
    // Compared by address: two parents with equal records at different addresses make separate
    // cache entries, and each still resolves to the same table index.
    const LVComputedStyle* parent = nullptr;
    std::vector<const LVCssDeclBlock*> decls;
    LVString16 inlineStyle;
    bool operator==(const StyleKey&) const = default;
};

struct StyleKeyHash {
    size_t operator()(const StyleKey& k) const {
        // Mixes the parent's address, the element name id, each rule block's address in order,
        // then the style attribute's hash.
        size_t h = std::hash<const void*>()(k.parent) * 31u + k.id;
        for (const LVCssDeclBlock* d : k.decls) h = h * 1000003u ^ std::hash<const void*>()(d);
        return h * 31u + k.inlineStyle.hash();
    }
};

// What stays the same while a tree is styled: the tables, the stylesheets,
// the name ids looked up once, one scratch record that is copied to the
// heap only when it turns out to be a new distinct style, and the style
// index already found for each combination of inputs (valid while the
// current stylesheet stays the same).
struct StylePass {
    // Each pass reads the stylesheet and tables as they are now; computeElementStyle and
    // initStyleUnder build a new pass per call, so no cache or path is shared between calls.
    explicit StylePass(ldomDocument* d)
        : doc(d),
          tables(getStyleTables(d)),
          styles(getDocStyles(d)),
          scriptId(d->findElementNameIndex(constString16("script"))),
          styleAttr(d->getDocFlag(DOC_FLAG_ENABLE_INTERNAL_STYLES) ? styleAttrId(d) : 0),
          fontDocumentId(styleFontDocumentId(d)) {}

    ldomDocument* doc;
    LVDocStyleTables* tables;
    LVDocStyles* styles;
    uint16_t scriptId;
    uint16_t styleAttr;  // 0 when style attributes are off or unknown
    int fontDocumentId;
    // Filled in place for each element, so an element whose style is already in the table
    // allocates nothing.
    LVComputedStyle scratch;
    // The element's ancestors, kept by a walk over the whole tree.
    std::vector<const ldomNode*> pathNodes;
    std::vector<uint16_t> pathIds;
    // Only styleTree sets this and keeps the ancestor path; single-element calls match selectors
    // without ancestors.
    bool havePath = false;
    StyleKey key;
    // Cleared whenever the stylesheet stack changes, because a cached index reflects the rules in
    // force when it was stored.
    std::unordered_map<StyleKey, uint16_t, StyleKeyHash> known;
};

// Selects the font of an element of style styleIndex: font holds the
// element's font index on entry and the new one on success; the font
// table's use counts follow. False (font unchanged) when no font could be
// had.
bool selectElementFont(LVDocStyleTables& tables, int fontDocumentId, uint16_t styleIndex,
                       uint16_t& font) {
    uint16_t old = font;
    // A style already mapped to a font needs no font lookup. Only when the index changes does the
    // mapped font gain a use and the old one lose one.
    if (uint16_t mapped = tables.fontForStyleIndex(styleIndex)) {
        if (mapped != old) {
            tables.addFontUse(mapped);
            tables.releaseFont(old);
            font = mapped;
        }
        return true;
    }
    // A style index with no record falls back to the default style.
    LVComputedStyle* s = tables.style(styleIndex);
    if (!s) {
        LOG_ERROR("style not found for index %d", int(styleIndex));
        s = tables.defaultStyle.get();
        if (!s) return false;
    }
    // The style's font comes from the font manager, using the document's fonts when
    // styleFontDocumentId allows it.
    LVFontRef f = fontForStyle(*s, fontDocumentId);
    if (!f) {
        LOG_ERROR("font not found for style!");
        return false;
    }
    // addFont counts one use and returns the shared index; 0 means the font table is full, and the
    // element then keeps its old font.
    uint16_t index = tables.addFont(f);
    if (!index) return false;
    tables.mapStyleToFont(styleIndex, index);
    // The old index loses a use only when the element moves to another font.
    if (index != old) tables.releaseFont(old);
    font = index;
    return true;
}

// Computes the element's style into the pass's scratch record and returns
// its index in the style table (0 only when the table is full and nothing
// could be shared).
uint16_t computeStyleIndex(StylePass& pass, ldomNode* element, uint16_t id,
                           const LVComputedStyle& parent) {
    // The key is filled in place in the pass, and copied into the cache only when a new entry is
    // stored.
    LVDocStyleTables& tables = *pass.tables;
    StyleKey& key = pass.key;
    key.id = id;
    key.parent = &parent;
    key.decls.clear();
    // Without a stylesheet the key has no rule blocks, so only element defaults, the style
    // attribute and inheritance decide the style.
    if (pass.styles) {
        LVCssAncestors ancestors;
        if (pass.havePath) {
            ancestors.nodes = pass.pathNodes.data();
            ancestors.ids = pass.pathIds.data();
            ancestors.count = static_cast<int>(pass.pathNodes.size());
        }
        // Matching chains are visited in the order forEachMatch reports them; chains without a
        // declaration block are left out of the key.
        pass.styles->styleSheet().forEachMatch(
            element, id,
            [&](const LVCssSelectorChain& chain) {
                if (chain.decl) key.decls.push_back(chain.decl.get());
            },
            pass.havePath ? &ancestors : nullptr);
    }
    // With style attributes off, the key holds an empty string, so elements that differ only in
    // the attribute share a cache entry.
    key.inlineStyle = pass.styleAttr ? element->getAttributeValue(pass.styleAttr) : LVString16();
    // A cache hit leaves pass.scratch untouched; callers read only the returned index.
    auto known = pass.known.find(key);
    if (known != pass.known.end()) return known->second;

    LVComputedStyle& s = pass.scratch;
    // Reset to defaults so nothing from the previous element survives.
    s = LVComputedStyle();
    // The element type's own display and white-space come before any rule, so rules can override
    // them.
    if (const ElementDefProps* props = pass.doc->getElementTypePtr(id)) {
        s.display = static_cast<css_display_t>(props->display);
        s.white_space = static_cast<css_white_space_t>(props->whiteSpace);
    }
    // The head's content and scripts are never book text.
    if (id == ElemHead || (id && id == pass.scriptId)) s.display = css_d_none;

    // Rule blocks are applied in key order, and the style attribute below is applied after all of
    // them.
    for (const LVCssDeclBlock* d : key.decls) d->apply(s);

    if (!key.inlineStyle.empty()) {
        // Wrapped in braces because the parser reads a declaration block; an attribute that fails
        // to parse is ignored.
        LVString8 text("{");
        text.append(encodeUtf8(key.inlineStyle));
        text.append("}");
        const char* p = text.c_str();
        LVCssDeclBlock block;
        if (block.parse(p)) block.apply(s);
    }

    // Inheritance.
    if (s.display == css_d_inherit) s.display = parent.display;
    if (s.white_space == css_ws_inherit) s.white_space = parent.white_space;
    if (s.text_align == css_ta_inherit) s.text_align = parent.text_align;
    if (s.text_decoration == css_td_inherit) s.text_decoration = parent.text_decoration;
    if (s.hyphenate == css_hyph_inherit) s.hyphenate = parent.hyphenate;
    if (s.list_style_type == css_lst_inherit) s.list_style_type = parent.list_style_type;
    if (s.list_style_position == css_lsp_inherit)
        s.list_style_position = parent.list_style_position;
    if (s.page_break_before == css_pb_inherit) s.page_break_before = parent.page_break_before;
    if (s.page_break_after == css_pb_inherit) s.page_break_after = parent.page_break_after;
    if (s.page_break_inside == css_pb_inherit) s.page_break_inside = parent.page_break_inside;
    if (s.vertical_align == css_va_inherit) s.vertical_align = parent.vertical_align;
    if (s.font_style == css_fs_inherit) s.font_style = parent.font_style;
    // The font name is inherited only when the family inherits and no name was set. This check
    // must come before the family itself is overwritten on the next line.
    if (s.font_family == css_ff_inherit && s.font_name.empty()) s.font_name = parent.font_name;
    if (s.font_family == css_ff_inherit) s.font_family = parent.font_family;
    if (s.writing_mode == css_wm_inherit) s.writing_mode = parent.writing_mode;
    // The sides are remapped after writing_mode is inherited, so children of a vertical-mode
    // element are remapped too.
    if (s.writing_mode == css_wm_vertical_rl || s.writing_mode == css_wm_vertical_lr)
        mapVerticalSides(s);

    // Without a default style, 24 px serves as the default font size.
    int32_t base = tables.defaultStyle ? tables.defaultStyle->font_size.value : 24;
    // A parent of 24 px and 1.5em (384) become 36 px here. Weight resolves against the parent,
    // then the second pass turns any size left relative into pixels.
    s.font_size = firstPassFontSize(s.font_size, parent.font_size, base);
    s.font_weight = computeWeight(s.font_weight, parent.font_weight);
    s.font_size = secondPassFontSize(s.font_size, parent.font_size);

    // Lengths and colours marked inherited copy the parent's values after font size is known.
    if (s.text_indent.type == css_val_inherited) s.text_indent = parent.text_indent;
    if (s.letter_spacing.type == css_val_inherited) s.letter_spacing = parent.letter_spacing;
    if (s.line_height.type == css_val_inherited) s.line_height = parent.line_height;
    if (s.color.type == css_val_inherited) s.color = parent.color;
    if (s.background_color.type == css_val_inherited) s.background_color = parent.background_color;

    // The hash is cached before the lookup, so addStyleCopy reuses it instead of recomputing.
    computeStyleRecordHash(s);
    uint16_t index = tables.addStyleCopy(s);
    // Only real table indices are cached; the fallback below depends on the element's parent, not
    // on the key.
    if (index) pass.known.emplace(key, index);
    if (!index) {
        // The table is full: share the parent's style rather than wrap.
        tables.noteStyleTableFull();
        // With the table full, the element takes its parent element's style index. Without one it
        // takes the default style's index, which addStyle finds when the default is already in the
        // table.
        ldomNode* p = element->getParentNode();
        index = p ? p->getStyleIndex() : 0;
        if (!index) index = tables.addStyle(tables.defaultStyle);
    }
    // Index 0 here means even the fallback found no entry; the element then has no style record.
    if (!index) LOG_ERROR("NULL style set!!!");
    return index;
}

// Computes and stores the style and font of element, whose record held
// oldFont; returns the style index.
uint16_t styleElement(StylePass& pass, ldomNode* element, uint16_t id,
                      const LVComputedStyle& parent, uint16_t oldFont) {
    // The computed index is stored with the element's previous font index as the starting point.
    uint16_t index = computeStyleIndex(pass, element, id, parent);
    NodeStyleRecord r;
    r.styleIndex = index;
    r.fontIndex = oldFont;
    // When no font can be had, the record keeps oldFont.
    selectElementFont(*pass.tables, pass.fontDocumentId, index, r.fontIndex);
    element->setStyleRecord(r);
    return index;
}

}  // namespace

void computeElementStyle(ldomNode* element, LVComputedStyle* parentStyle, LVFont* parentFont) {
    (void)parentFont;
    if (!element || !element->isElement() || !parentStyle) return;
    // parentFont is not used; the parent's style record alone decides inheritance.
    StylePass pass(element->getDocument());
    if (!pass.tables) return;
    styleElement(pass, element, element->getNodeId(), *parentStyle, element->getFontIndex());
}

bool initElementFont(ldomNode* element) {
    if (!element || !element->isElement()) return false;
    ldomDocument* doc = element->getDocument();
    LVDocStyleTables* tables = getStyleTables(doc);
    if (!tables) return false;
    NodeStyleRecord r = element->getStyleRecord();
    uint16_t font = r.fontIndex;
    // The element's current style index decides the font; a missing style falls back to the
    // default style inside selectElementFont.
    if (!selectElementFont(*tables, styleFontDocumentId(doc), r.styleIndex, font)) return false;
    // The record is rewritten only when the font index changed.
    if (font != r.fontIndex) {
        r.fontIndex = font;
        element->setStyleRecord(r);
    }
    return true;
}

namespace {

// The style children of parent inherit from: the document's default for the
// root and for an element without a style.
const LVComputedStyle* inheritedStyle(const LVDocStyleTables& tables, const ldomNode* parent) {
    // The root's style is never inherited: its children, like children of an element without a
    // style, inherit the document's default style.
    const LVComputedStyle* s =
        parent && !parent->isRoot() ? tables.style(parent->getStyleIndex()) : nullptr;
    return s ? s : tables.defaultStyle.get();
}

void initStyleUnder(ldomNode* element, ldomNode* parent) {
    StylePass pass(element->getDocument());
    // Nothing is styled without tables and a default style, since every chain of inheritance
    // starts there.
    if (!pass.tables || !pass.tables->defaultStyle) return;
    styleElement(pass, element, element->getNodeId(), *inheritedStyle(*pass.tables, parent),
                 element->getFontIndex());
}

}  // namespace

void initElementStyle(ldomNode* element) {
    if (!element || !element->isElement()) return;
    LVDocStyleTables* tables = getStyleTables(element->getDocument());
    if (!tables || !tables->defaultStyle) return;
    ldomNode* parent = element->getParentNode();
    // An element its parent does not list is logged and still styled under that parent.
    if (parent && element->getNodeIndex() < 0)
        LOG_ERROR("Invalid parent->child relation for nodes %d->%d", int(parent->getDataIndex()),
                  int(element->getDataIndex()));
    initStyleUnder(element, parent);
}

// Installs tables when missing, then resets every element's style record and render method before
// the tables are cleared. This keeps element indices from pointing into a table that no longer
// holds them.
void dropElementStyles(ldomDocument* doc) {
    LOG_INFO("Dropping existing styles...");
    LVDocStyleTables& tables = installStyleTables(doc);
    if (ldomNode* root = doc->getRootNode()) {
        root->visitElements([](ldomNode* n) {
            n->setStyleRecord(NodeStyleRecord());
            n->setRenderMethod(rm_invisible);
        });
    }
    // The font table is cleared too, so fonts are looked up again during the next styling.
    tables.clear();
}

namespace {

// Styles every element of the document in document order. With fresh set,
// each element's old style and font are dropped as it is reached (what
// dropElementStyles does for the whole tree first); its render method is
// left for the render-method walk, which must follow and sets the method of
// every element without reading one it has not set.
void styleTree(ldomDocument* doc, bool fresh) {
    // A missing root, missing tables or missing default style returns before any stylesheet is
    // pushed.
    ldomNode* root = doc ? doc->getRootNode() : nullptr;
    StylePass pass(doc);
    if (!root || !pass.tables || !pass.tables->defaultStyle) return;
    // Selectors then see the ancestor path that enter and the pop branch keep in step with the
    // stack.
    pass.havePath = true;
    LVDocStyleTables& tables = *pass.tables;
    LVDocStyles* styles = pass.styles;
    // The starting depth is recorded, so every sheet pushed during the walk is popped at the end.
    size_t depth = styles ? styles->stackDepth() : 0;
    if (styles) {
        // The document's stylesheet is applied on a pushed copy, so the stack returns to its
        // previous contents afterwards.
        styles->pushStyleSheet();
        styles->applyDocumentStyleSheet();
    }
    // One frame per element on the current path. next is the next child to visit and count is the
    // child count read on entry; pushed records that the element applied its own stylesheet.
    struct Frame {
        ldomNode* node;
        const LVComputedStyle* style;  // what the children inherit
        int next;
        int count;
        bool pushed;
    };
    std::vector<Frame> stack;
    auto enter = [&](ldomNode* n) {
        uint16_t id = n->getNodeId();
        bool pushed = false;
        // A document fragment may push its own stylesheet. Cached indices were computed under the
        // previous rules, so the cache is emptied.
        if (styles && id == ElemDocFragment) {
            pushed = styles->applyNodeStylesheet(n);
            pass.known.clear();
        }
        const LVComputedStyle* parent =
            stack.empty() ? tables.defaultStyle.get() : stack.back().style;
        // A fresh walk follows a cleared font table, so old indices are not released against it;
        // otherwise the old index is released if the font changes.
        uint16_t oldFont = fresh ? 0 : n->getFontIndex();
        uint16_t index = styleElement(pass, n, id, *parent, oldFont);
        // The root's children inherit the default style, not the root's own style; elements whose
        // index has no style also pass the default on.
        const LVComputedStyle* own = n->isRoot() ? nullptr : tables.style(index);
        stack.push_back({n, own ? own : tables.defaultStyle.get(), 0, n->getChildCount(), pushed});
        pass.pathNodes.push_back(n);
        pass.pathIds.push_back(id);
    };
    enter(root);
    while (!stack.empty()) {
        // Called once per visited child and per finished element, so a long book can be styled in
        // slices.
        Coroutine::checkpoint();  // a book styled in slices pauses here
        Frame& f = stack.back();
        if (f.next >= f.count) {
            // Leaving a fragment that pushed a sheet pops it and empties the cache again, for the
            // same reason as on entry.
            if (f.pushed && styles) {
                styles->popStyleSheet();
                pass.known.clear();
            }
            stack.pop_back();
            pass.pathNodes.pop_back();
            pass.pathIds.pop_back();
            continue;
        }
        // Only element children are styled; text nodes carry no style record.
        ldomNode* child = f.node->getChildNode(f.next++);
        if (child && child->isElement()) enter(child);
    }
    // Pops anything still above the starting depth, including the document stylesheet pushed at
    // the start.
    if (styles)
        while (styles->stackDepth() > depth) styles->popStyleSheet();
}

}  // namespace

// Styles every element without first clearing the tables; each element's previous font index is
// released when its font changes.
void initDocumentStyles(ldomDocument* doc) { styleTree(doc, false); }

// ---- render methods ---------------------------------------------------------

namespace {

// The element's display from the document's tables t (inline when it has
// no style).
uint8_t displayOf(const LVDocStyleTables* t, const ldomNode* n) {
    // Text nodes and elements without a style count as inline.
    LVComputedStyle* s = t && n->isElement() ? t->style(n->getStyleIndex()) : nullptr;
    return s ? static_cast<uint8_t>(s->display) : uint8_t(css_d_inline);
}

const LVDocStyleTables* tablesOf(const ldomNode* n) { return getStyleTables(n->getDocument()); }

// Object elements are those whose element type is marked as objects.
bool isObjectElement(const ldomNode* n) {
    const ElementDefProps* p = n->getElementTypePtr();
    return p && p->isObject;
}

bool isBlankText(const ldomNode* n) {
    if (!n || !n->isText()) return false;
    const char* data = nullptr;
    uint32_t len = 0;
    // A text node whose bytes cannot be read is not blank.
    if (!n->getTextBytes(data, len)) return false;
    // Only space, tab, CR and LF count as blank; empty text is blank.
    for (uint32_t i = 0; i < len; ++i)
        if (data[i] != ' ' && data[i] != '\t' && data[i] != '\r' && data[i] != '\n') return false;
    return true;
}

// Sets method on every element below element; an element with display
// none, and everything below it, stays invisible.
void setSubtreeMethod(ldomNode* element, uint8_t method) {
    const LVDocStyleTables* t = tablesOf(element);
    // The element itself keeps its own method; only its descendants are set.
    element->visitElements([&](ldomNode* n) {
        if (n == element) return;
        ldomNode* p = n->getParentNode();
        // A descendant is hidden when its own display is none, or when its parent below element
        // was already set invisible.
        bool hidden = displayOf(t, n) == css_d_none ||
                      (p && p != element && p->getRenderMethod() == rm_invisible);
        n->setRenderMethod(hidden ? uint8_t(rm_invisible) : method);
    });
}

// Declared ahead because assignTableRenderMethods and assignSubtree call each other through these.
void assignMethod(ldomNode* element, bool hidden, bool subtreeDone, uint8_t display,
                  const LVChildKinds* kinds);
void assignSubtree(ldomNode* top);

// Adds child element c of the given display, whose render method is
// settled, to the kinds of its parent's children (the rule of
// classifyChildren).
void noteChildKind(LVChildKinds& k, const ldomNode* c, uint8_t display) {
    // Uses the display passed in rather than looking it up; otherwise this is the same rule
    // classifyChildren applies to one child.
    uint8_t m = c->getRenderMethod();
    // Hidden children count as neither inline nor block.
    if (display == css_d_none || m == rm_invisible) return;
    if (m == rm_inline || m == rm_runin)
        k.hasInline = true;
    else
        k.hasBlock = true;
}

}  // namespace

bool isInlineContent(const ldomNode* node) {
    if (!node) return false;
    // Text is always inline content, blank text included.
    if (node->isText()) return true;
    uint8_t m = node->getRenderMethod();
    return m == rm_inline || m == rm_runin;
}

LVChildKinds classifyChildren(const ldomNode* element) {
    LVChildKinds k;
    const LVDocStyleTables* t = tablesOf(element);
    int n = element->getChildCount();
    for (int i = 0; i < n; ++i) {
        const ldomNode* c = element->getChildNode(i);
        if (!c) continue;
        // Text of any kind, blank included, counts as inline.
        if (c->isText()) {
            k.hasInline = true;
            continue;
        }
        uint8_t m = c->getRenderMethod();
        // Hidden elements are skipped; any method other than inline or run-in counts as a block.
        if (displayOf(t, c) == css_d_none || m == rm_invisible) continue;
        if (m == rm_inline || m == rm_runin)
            k.hasInline = true;
        else
            k.hasBlock = true;
    }
    return k;
}

bool isHiddenByAncestor(const ldomNode* element) {
    const LVDocStyleTables* t = element ? tablesOf(element) : nullptr;
    // Walks from the element itself up to, but not including, the root; a display of none at any
    // step hides it.
    for (const ldomNode* n = element; n && !n->isRoot(); n = n->getParentNode())
        if (displayOf(t, n) == css_d_none) return true;
    return false;
}

void boxInlineRun(ldomNode* element, int first, int last) {
    int count = element->getChildCount();
    // The range is clamped to existing children; an empty range does nothing.
    first = std::max(first, 0);
    last = std::min(last, count - 1);
    if (first > last) return;
    LVComputedStyle* s = elementStyle(element);
    int start = first, end = last;
    // Outside preformatted text, blank text at both ends of the run is not kept.
    if (!s || s->white_space != css_ws_pre) {
        while (start <= end && isBlankText(element->getChildNode(start))) ++start;
        while (end >= start && isBlankText(element->getChildNode(end))) --end;
        bool any = false;
        for (int i = start; i <= end && !any; ++i) any = isInlineContent(element->getChildNode(i));
        // A run of nothing but blank text is deleted entirely and no box is made.
        if (!any) {
            for (int i = last; i >= first; --i)
                if (ldomNode* c = element->getChildNode(i)) c->destroy();
            return;
        }
    }
    // Deleting from the end first keeps the indices of start and end valid.
    for (int i = last; i > end; --i)
        if (ldomNode* c = element->getChildNode(i)) c->destroy();
    // For children [blank, text, em, blank] and range 0..3: start is 1 and end is 2. The last
    // blank goes first, the box is inserted at 1 and takes text and em, and the leading blank
    // goes, leaving [box].
    ldomNode* box = element->insertChildElement(start, 0, ElemAutoBoxing);
    if (!box) {
        LOG_ERROR("cannot insert an autoBoxing element");
        return;
    }
    // The box sits at start; the run follows it.
    element->moveChildrenTo(box, start + 1, end + 1);
    // Leading blanks are removed only after the run has moved, so the index of start stays valid
    // until then.
    for (int i = start - 1; i >= first; --i)
        if (ldomNode* c = element->getChildNode(i)) c->destroy();
    if (LVDocStyleTables* t = getStyleTables(element->getDocument()))
        if (t->defaultStyle) initStyleUnder(box, element);
    // A box holds only the inline run, so it is laid out as one paragraph.
    box->setRenderMethod(rm_final);
}

namespace {

// The box method of an element with any display other than the special ones
// (kinds: its children's kinds when the caller has them already).
void assignBoxMethod(ldomNode* element, const LVChildKinds* kinds) {
    // Kinds passed in by assignSubtree save a second scan of the children.
    LVChildKinds k = kinds ? *kinds : classifyChildren(element);
    // No inline content means a plain box of blocks.
    if (!k.hasInline) {
        element->setRenderMethod(rm_block);
        return;
    }
    // Only inline content makes the element one paragraph, except for the root, which is always a
    // block.
    if (!k.hasBlock && !element->isRoot()) {
        element->setRenderMethod(rm_final);
        return;
    }
    ldomNode* parent = element->getParentNode();
    // An element directly inside an autoBoxing element becomes final even when it holds blocks.
    if (k.hasBlock && parent && parent->getNodeId() == ElemAutoBoxing) {
        element->setRenderMethod(rm_final);
        return;
    }
    // Plan first, then change the child list: blank text to delete goes in
    // one pass, so a long list of blocks with blanks between them costs
    // linear time.
    LVComputedStyle* es = elementStyle(element);
    // Preformatted elements keep their blank text runs.
    bool pre = es && es->white_space == css_ws_pre;
    std::vector<int> doomed;                  // descending while planning
    std::vector<std::pair<int, int>> ranges;  // to box, descending
    // Every child and its render method, read once: the plan looks at most
    // children several times.
    int count = element->getChildCount();
    // Snapshot of each child, its method and whether it is inline content, taken before anything
    // changes.
    std::vector<ldomNode*> child(static_cast<size_t>(std::max(count, 0)));
    std::vector<uint8_t> method(child.size(), rm_invisible);
    std::vector<bool> inlineContent(child.size(), false);
    for (int j = 0; j < count; ++j) {
        ldomNode* c = element->getChildNode(j);
        child[j] = c;
        if (c && c->isElement()) method[j] = c->getRenderMethod();
        inlineContent[j] =
            c &&
            (c->isText() || (c->isElement() && (method[j] == rm_inline || method[j] == rm_runin)));
    }
    // Scans from the last child back, so doomed indices and ranges are collected in descending
    // order.
    int i = count - 1;
    while (i >= 0) {
        ldomNode* c = child[i];
        if (inlineContent[i]) {
            int runEnd = i;
            while (i > 0 && inlineContent[i - 1]) --i;
            int runStart = i;
            --i;
            // A run that spans every child of a non-root element stays as it is.
            if (runStart == 0 && runEnd == count - 1 && !element->isRoot()) continue;
            int s = runStart, e = runEnd;
            // Blank ends of a run are trimmed here, as boxInlineRun trims them.
            if (!pre) {
                while (s <= e && isBlankText(child[s])) ++s;
                while (e >= s && isBlankText(child[e])) --e;
            }
            // A run holding only blanks is deleted outright.
            if (s > e) {
                for (int k = runEnd; k >= runStart; --k) doomed.push_back(k);
                continue;
            }
            // Trailing blanks, the range to box, then leading blanks, each in descending index
            // order.
            for (int k = runEnd; k > e; --k) doomed.push_back(k);
            ranges.emplace_back(s, e);
            for (int k = s - 1; k >= runStart; --k) doomed.push_back(k);
            continue;
        }
        // A visible element right after a run-in is boxed together with it. The pair is skipped
        // when it makes up the whole child list.
        if (c && c->isElement() && method[i] != rm_invisible && i > 0) {
            ldomNode* prev = child[i - 1];
            if (prev && prev->isElement() && method[i - 1] == rm_runin) {
                if (count != 2) {
                    LOG_DEBUG("Autoboxing run-in items");
                    ranges.emplace_back(i - 1, i);
                }
                i -= 2;
                continue;
            }
        }
        --i;
    }
    // Stays true when nothing is deleted; a failed deletion makes the kinds be read again from the
    // live child list.
    bool deleted = true;
    if (!doomed.empty()) {
        // destroyChildren gets the indices ascending.
        std::vector<int> ascending(doomed.rbegin(), doomed.rend());
        deleted = element->destroyChildren(ascending);
        // Shift the ranges past the deleted nodes.
        for (auto& [rs, re] : ranges) {
            // Each range shifts down by the number of deleted indices below its start. With
            // {0,4,5} deleted, range (6,8) becomes (3,5) and range (1,3) becomes (0,2).
            int below = static_cast<int>(std::lower_bound(ascending.begin(), ascending.end(), rs) -
                                         ascending.begin());
            rs -= below;
            re -= below;
        }
    }
    // Ranges are boxed in descending order, and each box replaces its run with one node. Boxing a
    // later range therefore leaves the indices of earlier ranges unchanged.
    for (const auto& [rs, re] : ranges) boxInlineRun(element, rs, re);
    // After boxing, or after a failed deletion, the children are scanned again.
    if (!ranges.empty() || !deleted) {
        k = classifyChildren(element);
    } else {
        // Only children were deleted: the kinds of those left, by the rule
        // of classifyChildren.
        std::vector<bool> gone(child.size(), false);
        for (int d : doomed) gone[d] = true;
        const LVDocStyleTables* t = tablesOf(element);
        k = LVChildKinds();
        for (int j = 0; j < count; ++j) {
            ldomNode* c = child[j];
            if (gone[j] || !c) continue;
            if (c->isText()) {
                k.hasInline = true;
                continue;
            }
            uint8_t m = method[j];
            if (displayOf(t, c) == css_d_none || m == rm_invisible) continue;
            if (m == rm_inline || m == rm_runin)
                k.hasInline = true;
            else
                k.hasBlock = true;
        }
    }
    // A root with inline content still becomes a block.
    element->setRenderMethod(k.hasInline && !element->isRoot() ? rm_final : rm_block);
}

}  // namespace

void assignRenderMethod(ldomNode* element) {
    if (!element || !element->isElement()) return;
    // Checks the element's ancestors for a hidden one; subtreeDone is false, so an inline element
    // also sets its whole subtree.
    assignMethod(element, !element->isRoot() && isHiddenByAncestor(element), false,
                 displayOf(tablesOf(element), element), nullptr);
}

namespace {

// hidden: the element or an ancestor below the root has display none.
// subtreeDone: the inline and invisible descendants are set already.
// display: the element's own; kinds: its children's, when known.
void assignMethod(ldomNode* element, bool hidden, bool subtreeDone, uint8_t display,
                  const LVChildKinds* kinds) {
    // The root may have its inline runs boxed by assignBoxMethod, but it always ends as a block.
    if (element->isRoot()) {
        assignBoxMethod(element, kinds);
        element->setRenderMethod(rm_block);
        return;
    }
    // A hidden element becomes invisible; its descendants are left to their own visit.
    if (hidden) {
        element->setRenderMethod(rm_invisible);
        return;
    }
    uint8_t d = display;
    switch (d) {
        case css_d_inline:
            // Inline elements lay their descendants out inline too, unless a walk already set
            // them.
            element->setRenderMethod(rm_inline);
            if (!subtreeDone) setSubtreeMethod(element, rm_inline);
            return;
        case css_d_list_item: {
            // An item holding blocks (paragraphs, a nested list) is laid
            // out as a box of blocks; its marker starts its first paragraph.
            LVChildKinds k = kinds ? *kinds : classifyChildren(element);
            if (k.hasBlock) {
                assignBoxMethod(element, &k);
                return;
            }
            element->setRenderMethod(rm_list_item);
            return;
        }
        case css_d_run_in:
            // A run-in's descendants are set inline, like those of an inline element.
            if (!subtreeDone) setSubtreeMethod(element, rm_inline);
            element->setRenderMethod(rm_runin);
            return;
        case css_d_table:
            // A table sets its own method and those of its rows, groups, columns, captions and
            // cells.
            assignTableRenderMethods(element, 0);
            return;
        default:
            break;
    }
    // Inline or block objects become one final unit; objects of any other display are hidden with
    // everything below them.
    if (isObjectElement(element)) {
        if (d == css_d_inline || d == css_d_block) {
            element->setRenderMethod(rm_final);
        } else {
            element->setRenderMethod(rm_invisible);
            element->visitElements([](ldomNode* n) { n->setRenderMethod(rm_invisible); });
        }
        return;
    }
    // Every other display is laid out as a box.
    assignBoxMethod(element, kinds);
}

// Render methods for top and its subtree, children before parents. Elements
// below an inline or run-in element are set while descending, so the cost
// stays linear in the size of the tree whatever its depth.
void assignSubtree(ldomNode* top) {
    // One frame per element on the current path. The flags are worked out when the element is
    // pushed, and kinds gathers what its finished children were.
    struct Frame {
        ldomNode* node;
        int next;
        int count;
        uint8_t display;
        bool hidden;         // display none at or above (below the root)
        bool underInline;    // an inline or run-in ancestor (set on the way down)
        bool inlineHere;     // this element or an ancestor is inline or run-in
        LVChildKinds kinds;  // of the children done so far
    };
    const LVDocStyleTables* t = tablesOf(top);
    ldomNode* tp = top->getParentNode();
    // top's hidden state and whether it sits under an inline ancestor are worked out once from its
    // ancestors; below it, the frames carry them.
    bool topHidden = !top->isRoot() && isHiddenByAncestor(top);
    bool topUnder = false;
    for (ldomNode* a = tp; a && !a->isRoot() && !topUnder; a = a->getParentNode()) {
        uint8_t d = displayOf(t, a);
        topUnder = d == css_d_inline || d == css_d_run_in;
    }
    // An element that is visible and inline or run-in, or that sits under one, sets its children
    // inline on the way down.
    auto frameFor = [](ldomNode* n, uint8_t d, bool hidden, bool under) {
        bool inlineHere =
            under || (!hidden && !n->isRoot() && (d == css_d_inline || d == css_d_run_in));
        return Frame{n, 0, n->getChildCount(), d, hidden, under, inlineHere, {}};
    };
    // top under an inline ancestor is set inline at once, as its own children will be.
    if (topUnder && !topHidden) top->setRenderMethod(rm_inline);
    std::vector<Frame> stack{frameFor(top, displayOf(t, top), topHidden, topUnder)};
    while (!stack.empty()) {
        Coroutine::checkpoint();
        Frame& f = stack.back();
        // A settled element changes only its own subtree, so the child
        // list of an element stays as it was while its children are done.
        if (f.next >= f.count) {
            // Copied because popping invalidates the reference.
            Frame done = f;
            stack.pop_back();
            // Elements under an inline ancestor were set on the way down; every other element gets
            // its method only after all its children have theirs.
            if (!done.underInline)
                assignMethod(done.node, done.hidden, true, done.display, &done.kinds);
            // Only a visible box element that is not inline looks at the
            // kinds of its children.
            if (!stack.empty() && !stack.back().inlineHere && !stack.back().hidden)
                noteChildKind(stack.back().kinds, done.node, done.display);
            continue;
        }
        ldomNode* c = f.node->getChildNode(f.next++);
        if (!c) continue;
        if (!c->isElement()) {
            // Text makes the parent's children count as inline; other non-element nodes count as
            // nothing.
            if (c->isText()) f.kinds.hasInline = true;
            continue;
        }
        uint8_t d = displayOf(t, c);
        // A hidden ancestor hides every descendant; the root itself is never hidden.
        bool hidden = f.hidden || (!c->isRoot() && d == css_d_none);
        // Under an inline ancestor, the method is set at once, and its children see it when they
        // are classified.
        if (f.inlineHere) c->setRenderMethod(hidden ? uint8_t(rm_invisible) : uint8_t(rm_inline));
        stack.push_back(frameFor(c, d, hidden, f.inlineHere));
    }
}

}  // namespace

// Levels: 0 is the table, 1 a column group, 2 a row group, 3 a row. A part found at a level where
// it does not belong is set invisible, and the count of cells in rows is returned.
int assignTableRenderMethods(ldomNode* element, int level) {
    const LVDocStyleTables* t = tablesOf(element);
    // Only the top call marks the table itself.
    if (level == 0 && displayOf(t, element) == css_d_table) element->setRenderMethod(rm_table);
    int cells = 0;
    // Levels below the table run on an explicit stack (rows in row groups,
    // columns in column groups); cells are boxes already.
    std::vector<std::pair<ldomNode*, int>> work{{element, level}};
    while (!work.empty()) {
        auto [node, lvl] = work.back();
        work.pop_back();
        int n = node->getChildCount();
        for (int i = 0; i < n; ++i) {
            ldomNode* c = node->getChildNode(i);
            if (!c || !c->isElement()) continue;
            switch (displayOf(t, c)) {
                case css_d_table_row_group:
                case css_d_table_header_group:
                case css_d_table_footer_group: {
                    uint8_t d = displayOf(t, c);
                    // Row groups are accepted only directly in the table, and their rows are then
                    // read at level 2.
                    if (lvl == 0) {
                        c->setRenderMethod(d == css_d_table_header_group   ? rm_table_header_group
                                           : d == css_d_table_footer_group ? rm_table_footer_group
                                                                           : rm_table_row_group);
                        work.emplace_back(c, 2);
                    } else {
                        c->setRenderMethod(rm_invisible);
                    }
                    break;
                }
                case css_d_table_row:
                    // Rows may sit directly in the table or in a row group; their cells are read
                    // at level 3.
                    if (lvl == 0 || lvl == 2) {
                        c->setRenderMethod(rm_table_row);
                        work.emplace_back(c, 3);
                    } else {
                        c->setRenderMethod(rm_invisible);
                    }
                    break;
                case css_d_table_column_group:
                    if (lvl == 0) {
                        c->setRenderMethod(rm_table_column_group);
                        work.emplace_back(c, 1);
                    } else {
                        c->setRenderMethod(rm_invisible);
                    }
                    break;
                case css_d_table_column:
                    // Columns may sit directly in the table or in a column group.
                    c->setRenderMethod(lvl == 0 || lvl == 1 ? rm_table_column : rm_invisible);
                    break;
                case css_d_table_cell:
                    if (lvl == 3) {
                        ++cells;
                        // The cell settles as a box like any other, after
                        // its subtree (done already in a whole-tree walk).
                        uint8_t m = c->getRenderMethod();
                        // A cell that is not yet a box gets its whole subtree settled here.
                        if (m != rm_block && m != rm_final) assignSubtree(c);
                    } else {
                        c->setRenderMethod(rm_invisible);
                    }
                    break;
                case css_d_table_caption:
                    // Captions are accepted only directly in the table.
                    c->setRenderMethod(lvl == 0 ? rm_table_caption : rm_invisible);
                    break;
                // Children with any other display keep the method they have.
                default:
                    break;
            }
        }
    }
    return cells;
}

void assignDocumentRenderMethods(ldomDocument* doc) {
    ldomNode* root = doc ? doc->getRootNode() : nullptr;
    if (root) assignSubtree(root);
}

// ---- render properties and hashes ---------------------------------------------

bool setRenderProps(ldomDocument* doc, int pageWidth, int pageHeight, bool showCover, int y0,
                    const LVFontRef& defaultFont, int interlineSpace, const QLPropRef& settings) {
    (void)showCover;
    (void)y0;
    // Returns true when any input that decides layout changed: the image scaling, the hyphenation
    // method, the document flags, the default style, the default font or the page size. Each
    // stored value is replaced by the new one as it is compared.
    if (!doc) return false;
    LVDocStyleTables& t = installStyleTables(doc);
    bool changed = false;
    // Without a default font, 24 px stands in as the base size.
    int fontPx = defaultFont ? defaultFont->size() : 24;

    if (settings) {
        LVImageScalingSet stored = readImageScaling(*settings);
        LVImageScalingSet resolved = resolveImageScaling(stored, fontPx);
        // The first call always counts as a change, since no scaling was read before.
        if (!t.scalingRead || !(resolved == t.imageScaling)) changed = true;
        t.storedScaling = stored;
        t.imageScaling = resolved;
        t.scalingRead = true;
        // Floating punctuation defaults to on; it is not compared here, but computeStyleHash
        // includes it.
        t.floatingPunctuation =
            settings->getIntOr("qlengine.style.floating.punctuation.enabled", 1) != 0;
        // The hyphenation method for the book's language; another method
        // breaks the lines differently.
        HyphMethod* before = currentHyphMethod();
        if (applyDocumentHyphenation(doc, *settings) != before) changed = true;
    }

    // A new default style is built on each call. Elements and the cache then see it as changed
    // only when its hash or fields differ.
    LVComputedStyleRef s(new LVComputedStyle());
    s->display = css_d_block;
    s->white_space = css_ws_normal;
    s->text_align = css_ta_left;
    s->text_align_last = css_ta_left;
    s->text_decoration = css_td_none;
    s->vertical_align = css_va_baseline;
    s->font_family =
        defaultFont ? static_cast<css_font_family_t>(defaultFont->family()) : css_ff_sans_serif;
    if (defaultFont) s->font_name = defaultFont->typeface();
    s->font_size = {css_val_px, clampFontPx(fontPx)};
    s->font_style = css_fs_normal;
    s->font_weight = css_fw_400;
    s->text_indent = {css_val_px, 0};
    // "normal" line height, scaled by the interline-space setting: CSS
    // line heights are multiples of the font size and need the setting too.
    s->line_height = {css_val_unspecified, interlineSpace};
    s->color = {css_val_unspecified, 0};
    s->background_color = {css_val_unspecified, 0xFFFFFF};
    s->page_break_before = s->page_break_after = s->page_break_inside = css_pb_auto;
    s->hyphenate = css_hyph_auto;
    s->list_style_type = css_lst_disc;
    s->list_style_position = css_lsp_outside;
    // The hash is computed before the comparison below reads it.
    computeStyleRecordHash(*s);

    uint32_t flags = doc->getDocFlags();
    if (t.lastFlags != flags) {
        LOG_TRACE("ldomDocument::setRenderProps() - doc flags changed");
        t.lastFlags = flags;
        changed = true;
    }
    // A missing previous default, a different hash or different fields each count as a change.
    if (!t.defaultStyle || t.defaultStyle->hash != s->hash || !stylesEqual(*t.defaultStyle, *s)) {
        LOG_TRACE("ldomDocument::setRenderProps() - style is changed");
        changed = true;
    }
    t.defaultStyle = s;
    // Fonts are compared through fontHash, so a different font object with the same hash is no
    // change.
    if (fontHash(t.defaultFont.get()) != fontHash(defaultFont.get())) {
        LOG_TRACE("ldomDocument::setRenderProps() - font is changed");
        changed = true;
    }
    t.defaultFont = defaultFont;
    // Width and height are stored as they come and compared against the stored render context by
    // checkRenderContext.
    if (t.pageHeight != pageHeight) {
        LOG_TRACE("ldomDocument::setRenderProps() - page height is changed");
        t.pageHeight = pageHeight;
        changed = true;
    }
    if (t.pageWidth != pageWidth) {
        LOG_TRACE("ldomDocument::setRenderProps() - page width is changed");
        t.pageWidth = pageWidth;
        changed = true;
    }
    return changed;
}

// Combines every element's style and font hash in element-id order with the font manager's
// kerning, font list and hinting, the weight increment, floating punctuation, image scaling, space
// condensing and document flags. A change in any of these changes the result, and
// checkRenderContext then rejects a stored layout.
uint32_t computeStyleHash(ldomDocument* doc) {
    if (!doc) return 0;
    LVDocStyleTables* t = getStyleTables(doc);
    uint32_t n = 0;
    uint32_t count = doc->getElementCount();
    for (uint32_t i = 1; i <= count; ++i) {
        ldomNode* node = doc->getNodeById(makeNodeHandle(i, kNodeElementBit));
        if (!node || !node->isElement()) continue;
        LVComputedStyle* s = t ? t->style(node->getStyleIndex()) : nullptr;
        // A style without a cached hash gets one computed and cached here.
        uint32_t sh = s ? (s->hash ? s->hash : computeStyleRecordHash(*s)) : 0;
        LVFont* f = t ? t->font(node->getFontIndex()) : nullptr;
        // Each element shifts the running value by 961 before adding its style hash times 31 and
        // its font hash, so order and pairing both count.
        n = n * 961u + sh * 31u + fontHash(f);
    }
    LVFontManager* m = fontManager();
    // Without a font manager, the kerning, font list and hinting terms use the fallback values
    // given here.
    uint32_t k = m && m->isKerningOn() ? 127368u : 3u;
    uint32_t fl = m ? m->fontListHash(styleFontDocumentId(doc)) : 0;
    uint32_t h = m ? static_cast<uint32_t>(m->hinting()) : 0;
    uint32_t c = h + k * 961u + fl * 31u;
    if (fontWeightIncrement() != 0) c = c * 75u + 2384761u;
    // Floating punctuation is counted as on when the document has no tables.
    if (!t || t->floatingPunctuation) c = c * 75u + 1761u;
    c = c * 31u;
    uint32_t g = c + 123u;

    // Without tables, the image scaling terms come from a default-constructed set.
    LVImageScalingSet sc = t ? t->imageScaling : LVImageScalingSet();
    auto mo = [&](int i) { return static_cast<uint32_t>(sc.pair[i].mode); };
    auto sv = [&](int i) { return static_cast<uint32_t>(sc.pair[i].scale); };
    uint32_t p = static_cast<uint32_t>(doc->getSpaceCondensingPercent());
    uint32_t d = doc->getDocFlags();
    // The scaling terms, the per-element value, space condensing, the global value and the flags
    // are folded in base 33 and 31; the first pair's mode is added last with its own multiplier.
    uint32_t x = (sv(0) + mo(1)) * 33u + sv(1) + mo(2);
    x = x * 33u + sv(2) + mo(3);
    x = x * 33u + sv(3) + n * 31u;
    x = x * 31u + p;
    x = x * 31u + g;
    x = x * 31u + d;
    x = x + mo(0) * 970034143u;
    LOG_INFO(
        "Calculating style hash...  elemCount=%d, globalHash=%08x, docFlags=%08x, "
        "nodeStyleHash=%08x",
        int(count), g, d, n);
    return x;
}

// Covers the active stylesheet, the default style and the default font; loadStylesData compares it
// with the value stored in the styles record.
uint32_t computeStylesheetHash(ldomDocument* doc) {
    LVDocStyles* styles = getDocStyles(doc);
    LVDocStyleTables* t = getStyleTables(doc);
    // With no stylesheet, no tables or no default style, the matching term is 0.
    uint32_t sheet = styles ? styles->styleSheet().getHash() : 0;
    uint32_t def = t && t->defaultStyle ? computeStyleRecordHash(*t->defaultStyle) : 0;
    uint32_t font = fontHash(t ? t->defaultFont.get() : nullptr);
    return sheet * 961u + def * 31u + font;
}

void saveRenderContext(ldomDocument* doc) {
    if (!doc) return;
    LVDocStyleTables& t = installStyleTables(doc);
    DocRenderProps& rp = doc->renderProps();
    // Stores the five values checkRenderContext later compares, computed now, after styling.
    rp.styleHash = computeStyleHash(doc);
    rp.stylesheetHash = computeStylesheetHash(doc);
    rp.docFlags = doc->getDocFlags();
    rp.pageWidth = static_cast<uint32_t>(t.pageWidth);
    rp.pageHeight = static_cast<uint32_t>(t.pageHeight);
    LOG_INFO(
        "Updating render properties: styleHash=%x, stylesheetHash=%x, docflags=%x, width=%x, "
        "height=%x",
        rp.styleHash, rp.stylesheetHash, rp.docFlags, rp.pageWidth, rp.pageHeight);
}

bool checkRenderContext(ldomDocument* doc) {
    ldomNode* root = doc ? doc->getRootNode() : nullptr;
    // A root without a style means the document was never styled, so no hash is worth comparing.
    if (!root || !elementStyle(root)) {
        LOG_INFO("checkRenderContext: style is not set for root node");
        return false;
    }
    LVDocStyleTables& t = installStyleTables(doc);
    const DocRenderProps& rp = doc->renderProps();
    uint32_t styleHash = computeStyleHash(doc);
    uint32_t sheetHash = computeStylesheetHash(doc);
    uint32_t flags = doc->getDocFlags();
    uint32_t width = static_cast<uint32_t>(t.pageWidth);
    uint32_t height = static_cast<uint32_t>(t.pageHeight);
    // Each mismatch is logged and returns at once; the checks run in the order the values are
    // stored.
    if (styleHash != rp.styleHash) {
        LOG_INFO("checkRenderContext: Style hash doesn't match %x!=%x", styleHash, rp.styleHash);
        return false;
    }
    if (sheetHash != rp.stylesheetHash) {
        LOG_INFO("checkRenderContext: Stylesheet hash doesn't match %x!=%x", sheetHash,
                 rp.stylesheetHash);
        return false;
    }
    if (flags != rp.docFlags) {
        LOG_INFO("checkRenderContext: Doc flags don't match %x!=%x", flags, rp.docFlags);
        return false;
    }
    if (width != rp.pageWidth) {
        LOG_INFO("checkRenderContext: Width doesn't match %x!=%x", width, rp.pageWidth);
        return false;
    }
    if (height != rp.pageHeight) {
        LOG_INFO("checkRenderContext: Page height doesn't match %x!=%x", height, rp.pageHeight);
        return false;
    }
    return true;
}

bool saveStylesData(ldomDocument* doc, SerialBuffer& buf) {
    LVDocStyleTables* t = getStyleTables(doc);
    if (!t) return false;
    // The slot count, including empty slot 0, is written as the bound the reader checks indices
    // against.
    int n = t->styleCount() + 1;
    if (!buf.writeTag("QLSTYLES") || !buf.writeU32(computeStylesheetHash(doc)) || !buf.writeI32(n))
        return false;
    // Each record is its index followed by the style; empty slots are skipped, so indices in the
    // record may have gaps.
    for (int i = 1; i < n; ++i) {
        LVComputedStyle* s = t->style(static_cast<uint16_t>(i));
        if (!s) continue;
        if (!buf.writeI32(i) || !serializeStyle(buf, *s)) return false;
    }
    // An index of 0 ends the list.
    return buf.writeI32(0) && buf.writeTag("QLSTYLES");
}

bool loadStylesData(ldomDocument* doc, SerialBuffer& buf) {
    if (!doc) return false;
    uint32_t stored = 0;
    int32_t n = 0;
    if (!buf.verifyTag("QLSTYLES") || !buf.readU32(stored) || !buf.readI32(n)) {
        LOG_ERROR("Error while reading style data");
        return false;
    }
    // Styles stored under another stylesheet, default style or default font are not used at all.
    if (stored != computeStylesheetHash(doc)) {
        LOG_INFO(
            "tinyNodeCollection::loadStylesData() - stylesheet hash is changed: skip "
            "loading styles");
        return false;
    }
    // A count outside 0..kMaxStyles+1 cannot come from saveStylesData.
    if (n < 0 || n > LVDocStyleTables::kMaxStyles + 1) return false;
    std::vector<std::pair<uint16_t, LVComputedStyleRef>> records;
    size_t start = buf.pos();
    for (;;) {
        int32_t index = 0;
        if (!buf.readI32(index)) break;
        // The loop ends at the 0 terminator, at an index outside 1..n-1, or at a record that fails
        // to read. The closing tag below must then verify at the current position.
        if (index <= 0 || index >= n) break;
        LVComputedStyleRef s(new LVComputedStyle());
        if (!deserializeStyle(buf, *s)) break;
        records.emplace_back(static_cast<uint16_t>(index), s);
    }
    // A short read anywhere fails the whole load.
    if (buf.error()) return false;
    if (!buf.verifyTag("QLSTYLES")) return false;
    LOG_TRACE("Setting style data: %d bytes", int(buf.pos() - start));
    // setStyles still rejects repeated indices before replacing the tables.
    return installStyleTables(doc).setStyles(records);
}

bool loadStylesData(ldomDocument* doc) {
    if (!doc || !doc->cacheFile()) {
        LOG_ERROR("Error while reading style data");
        return false;
    }
    std::vector<uint8_t> bytes;
    // The styles record is block 0 of the styles block type; a missing or empty block is logged
    // like a read error.
    if (!doc->cacheFile()->readBlock(CacheBlockStyles, 0, bytes) || bytes.empty()) {
        LOG_ERROR("Error while reading style data");
        return false;
    }
    SerialBuffer buf(bytes.data(), bytes.size());
    return loadStylesData(doc, buf);
}

namespace {

struct LVString16Hash {
    size_t operator()(const LVString16& s) const { return s.hash(); }
};

}  // namespace

bool hasTypeWord(const ldomNode* element, const char* const* words) {
    if (!element || !element->isElement() || !element->hasAttribute(AttrType)) return false;
    LVString16 v = element->getAttributeValue(AttrType);
    int32_t n = v.length();
    // The type attribute is split on space, tab, CR and LF. For example, type="chapter noteref"
    // matches the list {"noteref"}.
    for (int32_t i = 0; i < n;) {
        while (i < n && (v[i] == u' ' || v[i] == u'\t' || v[i] == u'\n' || v[i] == u'\r')) ++i;
        int32_t start = i;
        while (i < n && !(v[i] == u' ' || v[i] == u'\t' || v[i] == u'\n' || v[i] == u'\r')) ++i;
        // Runs of separators produce no word.
        if (i == start) continue;
        // The word list ends with a null entry.
        for (const char* const* w = words; *w; ++w) {
            int32_t len = static_cast<int32_t>(std::strlen(*w));
            if (len != i - start) continue;
            bool same = true;
            // Comparison is exact and case-sensitive, character by character.
            for (int32_t k = 0; k < len && same; ++k) same = v[start + k] == lvchar16((*w)[k]);
            if (same) return true;
        }
    }
    return false;
}

// Moves each note that some note link points to into a notes body at the end of the root. An
// existing notes body among the root's children is reused; otherwise one is created for the first
// note moved. Returns how many notes moved.
int moveNotesOutOfText(ldomDocument* doc) {
    ldomNode* root = doc ? doc->getRootNode() : nullptr;
    if (!root) return 0;
    static const char* const kNoteRef[] = {"noteref", nullptr};
    static const char* const kNote[] = {"footnote", "endnote", "rearnote", "note", nullptr};
    // The notes body, when there is one already.
    ldomNode* notes = nullptr;
    for (int i = 0; i < root->getChildCount() && !notes; ++i) {
        ldomNode* c = root->getChildNode(i);
        if (c && c->isElement() && c->getNodeId() == ElemBody &&
            c->getAttributeValue(AttrName) == LVString16("notes"))
            notes = c;
    }
    // One walk: the ids note links name, and the candidate notes in
    // document order (not those inside another candidate or in the notes
    // body already).
    std::unordered_set<LVString16, LVString16Hash> named;
    // Candidates are kept in document order, so notes arrive in the notes body in that order.
    std::vector<ldomNode*> candidates;
    struct Frame {
        ldomNode* node;
        int next;
        bool inside;
    };
    // An explicit stack keeps the walk independent of tree depth; inside marks nodes within a
    // candidate or within the notes body.
    std::vector<Frame> stack{{root, 0, false}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next >= f.node->getChildCount()) {
            stack.pop_back();
            continue;
        }
        ldomNode* c = f.node->getChildNode(f.next++);
        if (!c || !c->isElement()) continue;
        // Everything below the notes body counts as inside, so notes already there are not moved
        // again.
        bool inside = f.inside || c == notes;
        if (c->hasAttribute(AttrType)) {
            // Note links and notes are recognised only on elements with a type attribute.
            if (c->getNodeId() == ElemA && hasTypeWord(c, kNoteRef)) {
                LVString16 href = c->getAttributeValue(AttrHref);
                // Only local links count: a '#' followed by at least one character, stored without
                // the '#'.
                if (href.length() > 1 && href[0] == u'#') named.insert(href.substr(1));
            } else if (!inside && hasTypeWord(c, kNote) && !c->getAttributeValue(AttrId).empty()) {
                candidates.push_back(c);
                // A candidate's descendants are never candidates themselves.
                inside = true;
            }
        }
        // Every element's children are walked, links inside candidates included.
        stack.push_back({c, 0, inside});
    }
    int moved = 0;
    for (ldomNode* n : candidates) {
        // Notes no link points to stay in the text.
        if (!named.count(n->getAttributeValue(AttrId))) continue;
        ldomNode* parent = n->getParentNode();
        if (!parent) continue;
        // The notes body is created only when a note is about to move; if that fails, the count
        // moved so far is returned.
        if (!notes) {
            notes = root->insertChildElement(-1, 0, ElemBody);
            if (!notes) return moved;
            notes->setAttributeValue(0, AttrName, LVString16("notes"));
        }
        // A note its parent does not list is skipped.
        int index = n->getNodeIndex();
        // A one-node range moves the note alone, appending it to the notes body.
        if (index >= 0 && parent->moveChildrenTo(notes, index, index)) ++moved;
    }
    if (moved) LOG_DEBUG("%d notes moved out of the text", moved);
    return moved;
}

void styleDocument(ldomDocument* doc) {
    if (!doc || !doc->getRootNode()) return;
    // Notes are moved before styling, so they are styled in their new place.
    if (doc->getDocFlag(DOC_FLAG_ENABLE_FOOTNOTES)) moveNotesOutOfText(doc);
    LVDocStyleTables* tables = getStyleTables(doc);
    if (tables && tables->defaultStyle) {
        // The old styles are dropped element by element during the styling
        // walk, the old render methods replaced by the walk below.
        LOG_INFO("Dropping existing styles...");
        // The tables are emptied first, and the fresh walk starts every element with font index 0
        // against them.
        tables->clear();
        styleTree(doc, true);
    } else {
        // Without a default style, every element's record is cleared and set invisible, and
        // styleTree then returns at once.
        dropElementStyles(doc);
        initDocumentStyles(doc);
    }
    // Render methods read the displays the styles just set, so this must come last.
    assignDocumentRenderMethods(doc);
}
