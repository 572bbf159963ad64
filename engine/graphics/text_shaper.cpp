// Shaped text through HarfBuzz: items of one face and one script, glyphs in
// visual order, widths per character in logical order.
#include "graphics/text_shaper.h"

#include <hb.h>

#include <algorithm>
#include <climits>

#include "graphics/drawbuf.h"

namespace {

// A lone surrogate is taken as its own value; a pair is joined only when a high unit is directly
// followed by a low one.
bool isHigh(lvchar16 c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(lvchar16 c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Common, Inherited, Unknown and Invalid say nothing about the text around them, so they never
// split an item nor set its script.
bool realScript(hb_script_t s) {
    return s != HB_SCRIPT_COMMON && s != HB_SCRIPT_INHERITED && s != HB_SCRIPT_UNKNOWN &&
           s != HB_SCRIPT_INVALID;
}

// Characters that belong to the character before them: marks, the joiners
// and variation selectors.
bool continuesCluster(hb_unicode_funcs_t* uf, uint32_t cp) {
    // U+200C and U+200D are the zero-width non-joiner and joiner, U+FE00 to U+FE0F the variation
    // selectors; marks are found by general category.
    if (cp == 0x200C || cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F)) return true;
    switch (hb_unicode_general_category(uf, cp)) {
        case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
            return true;
        default:
            return false;
    }
}

// A half-open range [start, end) of run units drawn with face; script is the first real script met
// in it, left Invalid when there is none, and shapeText then passes 0 to the face.
struct Item {
    int32_t start = 0;
    int32_t end = 0;
    LVFont* face = nullptr;
    hb_script_t script = HB_SCRIPT_INVALID;
};

// Cuts the run into items of one face and one script. Characters of no
// script of their own (blanks, punctuation, digits, marks) join the item
// they stand in when its face has them.
void itemize(LVFont* font, const lvchar16* text, int32_t n, std::vector<Item>& items) {
    hb_unicode_funcs_t* uf = hb_unicode_funcs_get_default();
    items.clear();
    Item cur;
    bool open = false;
    for (int32_t i = 0; i < n;) {
        int32_t len = 1;
        uint32_t cp = text[i];
        // Joins a pair and moves two units on, so an item never ends between them: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (isHigh(text[i]) && i + 1 < n && isLow(text[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            len = 2;
        }
        // NUL and tab are itemized as a blank, as the unshaped path in shapeText draws them.
        if (cp == 0 || cp == u'\t') cp = u' ';
        // ASCII needs no lookup: letters are Latin, the rest common.
        hb_script_t script =
            cp < 0x80
                ? (((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z') ? HB_SCRIPT_LATIN : HB_SCRIPT_COMMON)
                : hb_unicode_script(uf, cp);
        LVFont* face = nullptr;
        // A mark or joiner, or a scriptless character the open item's face has, stays in that
        // item; characters above U+FFFF skip the one-unit lookups and fall to the open face or to
        // font.
        if (open && ((cp >= 0x80 && continuesCluster(uf, cp)) ||
                     (!realScript(script) && cp <= 0xFFFF && cur.face->hasChar(lvchar16(cp)))))
            face = cur.face;
        if (!face && cp <= 0xFFFF) face = font->drawingFont(lvchar16(cp));
        if (!face) face = open ? cur.face : font;
        // A new item starts on a change of face or between two different real scripts: in "abc
        // αβγ" the blank stays with "abc" when its face has it, and the split comes at α.
        bool split = open && (face != cur.face || (realScript(script) && realScript(cur.script) &&
                                                   script != cur.script));
        if (split) {
            items.push_back(cur);
            open = false;
        }
        if (!open) {
            // The script is set from the first real script that follows, so with one face for
            // both, "12abc" is one Latin item.
            cur = Item{i, i, face, HB_SCRIPT_INVALID};
            open = true;
        }
        if (!realScript(cur.script) && realScript(script)) cur.script = script;
        i += len;
        cur.end = i;
    }
    if (open) items.push_back(cur);
}

}  // namespace

bool charNeedsShaping(lvchar16 c) {
    if (c < 0x0590) return false;
    if (c >= 0x2000 && c <= 0x2BFF) return false;  // punctuation, symbols, arrows, boxes
    if (c >= 0xFB00 && c <= 0xFB06) return false;  // Latin ligatures
    if (c >= 0xFFF0) return false;                 // specials
    return true;
}

// Any surrogate unit counts as needing shaping, since U+D800 to U+DFFF lie outside every range
// charNeedsShaping excludes.
bool textNeedsShaping(const lvchar16* text, int32_t length) {
    // Most text has nothing from U+0590 on: one quick pass first.
    lvchar16 top = 0;
    for (int32_t i = 0; i < length; ++i) top = std::max(top, text[i]);
    if (top < 0x0590) return false;
    for (int32_t i = 0; i < length; ++i)
        if (text[i] >= 0x0590 && charNeedsShaping(text[i])) return true;
    return false;
}

void shapeText(LVFont* font, const lvchar16* text, int32_t n, bool rtl, int32_t letterSpacing,
               LVShapedRun& out) {
    out.clear();
    if (!font || !text || n <= 0) return;
    // Spacing outside 0..50 is dropped, not clamped: 60 gives 0.
    if (letterSpacing < 0 || letterSpacing > 50) letterSpacing = 0;
    out.widths.assign(static_cast<size_t>(n), 0);
    out.clusterEnd.assign(static_cast<size_t>(n), 1);
    // Working buffers kept between calls (shaping runs on one thread).
    thread_local std::vector<Item> items;
    thread_local std::vector<int32_t> clusterAdvance;
    thread_local std::vector<std::vector<LVPlacedGlyph>> perItem;
    itemize(font, text, n, items);

    // Per character: the advance of the cluster it starts (-1 inside a
    // cluster), then widths in logical order.
    clusterAdvance.assign(static_cast<size_t>(n), -1);
    // perItem only grows; its vectors are cleared rather than freed, so their capacity is reused
    // by later calls on the thread.
    if (perItem.size() < items.size()) perItem.resize(items.size());
    for (size_t it = 0; it < items.size(); ++it) perItem[it].clear();
    for (size_t it = 0; it < items.size(); ++it) {
        const Item& item = items[it];
        int32_t len = item.end - item.start;
        const LVShapedGlyph* g = nullptr;
        uint32_t script = realScript(item.script) ? static_cast<uint32_t>(item.script) : 0;
        // A negative count means the face cannot shape; otherwise g holds count glyphs whose
        // clusters are relative to the item.
        int count = item.face->shape(text + item.start, len, rtl, script, &g);
        std::vector<LVPlacedGlyph>& placed = perItem[it];
        if (count < 0) {
            // No shaping: one glyph per character, drawn by character code.
            for (int32_t k = 0; k < len; ++k) {
                // Right to left the characters are taken last first, so these glyphs come out in
                // visual order like shaped ones; a surrogate pair gives two glyphs.
                int32_t idx = rtl ? len - 1 - k : k;
                lvchar16 c = text[item.start + idx];
                LVPlacedGlyph p;
                p.font = item.face;
                p.glyph = c == 0 || c == u'\t' ? u' ' : c;
                p.cluster = item.start + idx;
                p.advance = c == kSoftHyphen ? 0 : item.face->charWidth(lvchar16(p.glyph), u'?');
                p.byChar = true;
                placed.push_back(p);
            }
        } else {
            // Set when any item shapes, so a run mixing shaped and unshaped items reports shaped.
            out.shaped = true;
            for (int k = 0; k < count; ++k) {
                LVPlacedGlyph p;
                p.font = item.face;
                p.glyph = g[k].glyph;
                // A cluster index outside the item is clamped into it, keeping every index within
                // clusterAdvance.
                p.cluster = item.start + std::clamp(g[k].cluster, 0, len - 1);
                p.advance = g[k].advance;
                p.dx = g[k].dx;
                p.dy = g[k].dy;
                placed.push_back(p);
            }
        }
        // Advances are summed at each glyph's cluster start; units no glyph names stay -1 and join
        // the cluster before them: a 30-wide ligature over units 0 to 2 gives 30, -1, -1.
        for (const LVPlacedGlyph& p : placed) {
            int32_t& a = clusterAdvance[static_cast<size_t>(p.cluster)];
            a = (a < 0 ? 0 : a) + p.advance;
        }
        // A cluster begins at the item's first character whatever the font
        // made of it.
        if (clusterAdvance[static_cast<size_t>(item.start)] < 0)
            clusterAdvance[static_cast<size_t>(item.start)] = 0;
    }
    // Letter spacing after every cluster.
    if (letterSpacing)
        for (int32_t& a : clusterAdvance)
            if (a >= 0) a += letterSpacing;
    int64_t total = 0;
    // A cluster's width is shared evenly among its units, cumulatively: after 10, a cluster of 30
    // over three units gives 20, 30, 40 with clusterEnd 0, 0, 1.
    for (int32_t i = 0; i < n;) {
        int32_t j = i + 1;
        while (j < n && clusterAdvance[static_cast<size_t>(j)] < 0) ++j;
        int64_t w = std::max(0, clusterAdvance[static_cast<size_t>(i)]);
        for (int32_t k = i; k < j; ++k) {
            out.widths[static_cast<size_t>(k)] =
                static_cast<int32_t>(std::min<int64_t>(total + w * (k - i + 1) / (j - i), INT_MAX));
            out.clusterEnd[static_cast<size_t>(k)] = k == j - 1;
        }
        total += w;
        i = j;
    }
    out.width = static_cast<int32_t>(std::min<int64_t>(total, INT_MAX));

    // Glyphs in visual order: items run the other way in a right-to-left run.
    int64_t x = 0;
    for (size_t v = 0; v < items.size(); ++v) {
        // Each item's glyphs already run left to right, so only the items are reversed; letter
        // spacing follows the last glyph of each cluster.
        std::vector<LVPlacedGlyph>& placed = perItem[rtl ? items.size() - 1 - v : v];
        for (size_t k = 0; k < placed.size(); ++k) {
            LVPlacedGlyph& p = placed[k];
            p.x = static_cast<int32_t>(std::clamp<int64_t>(x, INT_MIN, INT_MAX));
            x += p.advance;
            bool lastOfCluster = k + 1 == placed.size() || placed[k + 1].cluster != p.cluster;
            if (letterSpacing && lastOfCluster) x += letterSpacing;
            out.glyphs.push_back(p);
        }
    }
}

int32_t drawShapedRun(LVDrawBuf& buf, LVFont& font, const LVShapedRun& run, int32_t x, int32_t y,
                      bool addHyphen, bool rtl, uint32_t flags) {
    lvRect clip = buf.clipRect();
    int32_t height = font.height(), baseline = font.baseline();
    // A run wholly above or below the clip draws nothing and returns 0, not its width.
    if (y + height < clip.top || y >= clip.bottom) return 0;
    int32_t x0 = x;
    LVGlyphRef hyphen = addHyphen ? font.glyphImage(kSoftHyphen, u'?') : LVGlyphRef();
    auto drawHyphen = [&](int32_t hx) {
        if (hyphen && hyphen->width && hyphen->height)
            buf.blendGlyph(hx + hyphen->left, y + baseline - hyphen->top, hyphen->bitmap(),
                           hyphen->width, hyphen->height, nullptr);
        return hyphen ? hyphen->advance : 0;
    };
    // Right to left the hyphen goes first, on the left, and the glyphs shift right by its advance.
    if (rtl && addHyphen) x += drawHyphen(x);
    for (const LVPlacedGlyph& p : run.glyphs) {
        if (!p.font) continue;
        LVGlyphRef g = p.byChar ? p.font->glyphImage(lvchar16(p.glyph), u'?')
                                : p.font->glyphImageById(p.glyph);
        if (!g || !g->width || !g->height) continue;
        buf.blendGlyph(x + p.x + p.dx + g->left, y + baseline - p.dy - g->top, g->bitmap(),
                       g->width, g->height, nullptr);
    }
    x += run.width;
    if (!rtl && addHyphen) x += drawHyphen(x);
    if (flags & TextDecorationMask) {
        // Lines are 1 px thick below size 31, else 2; every decoration spans the hyphen too.
        int32_t t = font.size() < 31 ? 1 : 2;
        uint32_t color = buf.textColor();
        if (flags & (TextDecorationUnderline | TextDecorationBlink))
            buf.fillRect(x0, y + baseline + t, x, y + baseline + 2 * t, color);
        if (flags & TextDecorationOverline) buf.fillRect(x0, y + t, x, y + 2 * t, color);
        if (flags & TextDecorationLineThrough) {
            // The strike sits 2/7 of the size above the baseline: size 21 gives 6 px.
            int32_t top = y + baseline - 2 * font.size() / 7;
            buf.fillRect(x0, top, x, top + t, color);
        }
    }
    return x - x0;
}
