// Filling a final block's paragraph from its inline subtree.
#include "layout/final_block.h"

#include <algorithm>
#include <vector>

#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "foundation/log.h"
#include "graphics/font_manager.h"
#include "graphics/imagesource.h"
#include "layout/layout_state.h"
#include "layout/list_markers.h"
#include "layout/render_styles.h"

namespace {

constexpr uint32_t kAlignBits = SrcAlignMask | SrcLastLineMask;

uint32_t alignFlags(const LVComputedStyle* s) {
    uint32_t f = 0;
    switch (s->text_align) {
        case css_ta_right:
            f = SrcAlignRight;
            break;
        case css_ta_center:
            f = SrcAlignCenter;
            break;
        case css_ta_justify:
            f = SrcAlignJustify;
            break;
        default:
            f = SrcAlignLeft;
            break;
    }
    switch (s->text_align_last) {
        case css_ta_left:
        case css_ta_justify:
            f |= 1u << SrcLastLineShift;
            break;
        case css_ta_right:
            f |= 2u << SrcLastLineShift;
            break;
        case css_ta_center:
            f |= 3u << SrcLastLineShift;
            break;
        default:
            break;
    }
    return f;
}

uint32_t colorOf(const LVCssValue& v) {
    return v.type == css_val_color ? static_cast<uint32_t>(v.value) & 0xFFFFFFu : kNoColor;
}

// The line spacing of a paragraph. "normal" (and a book without
// line-height) keeps the font's own line height as an interval, in
// sixteenths of the font height. A CSS line-height is a multiple of the font
// size whatever the face's own height: it becomes a line height in pixels.
// The interline-space setting (percent) scales both. Values far outside what
// a book means are cut to 1/4 .. 16 times the font height.
struct LineSpacing {
    int32_t interval = 16;
    int32_t px = 0;  // 0: the interval decides
};

LineSpacing lineSpacingOf(const LVComputedStyle* s, LVFont* font, int32_t fontPx, int32_t basePx,
                          int32_t setting, LineSpacing inherited) {
    const LVCssValue& lh = s->line_height;
    int64_t px = 0;
    switch (lh.type) {
        case css_val_unspecified:
            return {clamp32(int64_t(16) * setting / 100, 4, 256), 0};
        case css_val_px:
            px = lh.value;
            break;
        case css_val_em:
            px = int64_t(lh.value) * fontPx / 256;
            break;
        case css_val_ex:
            px = int64_t(lh.value) * fontPx / 512;
            break;
        case css_val_percent:
            px = int64_t(lh.value) * fontPx / 100;
            break;
        case css_val_pt:
            px = int64_t(lh.value) * basePx / 3072;
            break;
        default:
            return inherited;
    }
    int64_t h = font && font->height() > 0 ? font->height() : std::max<int32_t>(fontPx, 1);
    px = px * setting / 100;
    return {inherited.interval, clamp32(px, std::max<int64_t>(h / 4, 1), h * 16)};
}

int32_t lengthByFont(const LVCssValue& v, int32_t fontPx, int32_t percentBase) {
    int64_t r = 0;
    switch (v.type) {
        case css_val_px:
            r = v.value;
            break;
        case css_val_em:
        case css_val_ex:
            r = static_cast<int64_t>(v.value) * fontPx / 256;
            break;
        case css_val_percent:
            r = static_cast<int64_t>(v.value) * percentBase / 100;
            break;
        default:
            break;
    }
    return clamp32(r, -kMaxBoxSpacing, kMaxBoxSpacing);
}

LVFontRef fontRef(const ldomNode* n) {
    for (const ldomNode* p = n; p; p = p->getParentNode())
        if (LVFont* f = elementFont(p)) return LVFontRef(f);
    LVDocStyleTables* t = n ? getStyleTables(n->getDocument()) : nullptr;
    return t ? t->defaultFont : LVFontRef();
}

// Adds text split at every literal backslash-n, each piece a paragraph of
// its own.
void addCaption(LVTextBlock& block, const LVString16& text, ldomNode* element, uint32_t flags,
                int32_t interval, int32_t margin) {
    if (text.empty()) return;
    LVFontRef font = fontRef(element);
    if (!font) return;
    LVComputedStyle* s = elementStyle(element);
    uint32_t color = s ? colorOf(s->color) : kNoColor;
    uint32_t bg = s ? colorOf(s->background_color) : kNoColor;
    if (!(flags & SrcAlignMask)) flags |= SrcAlignLeft;
    const lvchar16* p = text.c_str();
    int32_t n = text.length();
    int32_t start = 0;
    for (int32_t i = 0; i <= n; ++i) {
        bool cut = i == n || (p[i] == '\\' && i + 1 < n && p[i + 1] == 'n');
        if (!cut) continue;
        if (i > start)
            block.addTextSource(font, p + start, i - start, color, bg, flags | SrcOwnText, interval,
                                margin, nullptr, 0, 0);
        start = i + 2;
        ++i;
    }
}

// The list item whose marker starts the paragraph of final block element:
// an item laid out as a box of blocks gives its marker to the first
// paragraph inside it, through wrappers that start with it too. Null for
// any other block.
ldomNode* markerItemOf(ldomNode* element) {
    ldomNode* cur = element;
    for (int depth = 0; depth < 64; ++depth) {
        ldomNode* parent = cur->getParentNode();
        if (!parent || parent->isRoot()) return nullptr;
        // cur must be the first thing shown in its parent (looked for among
        // the first few children only: a long list cannot make this cost).
        int index = cur->getNodeIndex();
        if (index < 0 || index > 64) return nullptr;
        for (int i = 0; i < index; ++i) {
            ldomNode* c = parent->getChildNode(i);
            if (!c || c == cur) break;
            if (c->isElement() && c->getRenderMethod() != rm_invisible) return nullptr;
        }
        if (parent->getRenderMethod() != rm_block) return nullptr;
        const LVComputedStyle* ps = elementStyle(parent);
        if (ps && ps->display == css_d_list_item) return parent;
        cur = parent;
    }
    return nullptr;
}

// The picture of a final block that shows one picture and nothing else (no
// text but blanks); null for any other block.
ldomNode* onlyPicture(ldomNode* element) {
    ldomNode* picture = nullptr;
    std::vector<std::pair<ldomNode*, int>> stack{{element, 0}};
    while (!stack.empty()) {
        auto& [n, i] = stack.back();
        if (i >= n->getChildCount()) {
            stack.pop_back();
            continue;
        }
        ldomNode* c = n->getChildNode(i++);
        if (!c) continue;
        if (c->isText()) {
            LVString16 t = c->getText();
            for (int32_t k = 0; k < t.length(); ++k)
                if (t[k] != u' ' && t[k] != u'\t' && t[k] != u'\r' && t[k] != u'\n' && t[k] != 0xA0)
                    return nullptr;
            continue;
        }
        if (!c->isElement() || c->getRenderMethod() == rm_invisible) continue;
        const ElementDefProps* def = c->getElementTypePtr();
        if (def && def->isObject) {
            if (picture) return nullptr;
            picture = c;
            continue;
        }
        stack.emplace_back(c, 0);
    }
    return picture;
}

// Whether final block element is a picture alone and larger than the page
// (a cover, a full-page plate): it is scaled to fit and centred, without
// the first-line indent.
bool isPagePicture(ldomNode* element, int32_t width, int32_t pageHeight) {
    ldomNode* picture = onlyPicture(element);
    if (!picture) return false;
    LVImageSourceRef img = getElementImageSource(picture);
    if (!img || img->width() <= 0 || img->height() <= 0) return false;
    return img->width() > width || (pageHeight > 0 && img->height() > pageHeight);
}

// Whether the text of inline element el (inside final block top) floats
// right: el or an inline element between it and top says so.
bool floatsRight(const ldomNode* el, const ldomNode* top) {
    for (int depth = 0; el && el != top && depth < 4; ++depth, el = el->getParentNode()) {
        if (el->getRenderMethod() != rm_inline) return false;
        const LVComputedStyle* s = elementStyle(el);
        if (s && s->float_ == css_f_right) return true;
    }
    return false;
}

struct Frame {
    ldomNode* node;
    int next;
    uint32_t savedFlags;  // the parent's flags before this element
    int32_t savedIndent;
    LineSpacing savedSpacing;
    bool runIn;
    int32_t rubyBase = -1;  // a ruby element: the first source of its base text so far
};

// The annotation font of a ruby: half the annotation element's size.
LVFontRef rubyFont(LVFont* f) {
    if (!f || !fontManager()) return LVFontRef();
    return fontManager()->findFont(std::max(6, f->size() / 2), f->weight(), f->italic(),
                                   f->family(), f->typeface());
}

}  // namespace

void buildFinalBlock(ldomNode* element, LVTextBlock& block, int32_t width) {
    if (!element || !element->isElement()) return;
    ldomDocument* doc = element->getDocument();
    LVDocStyleTables* tables = doc ? getStyleTables(doc) : nullptr;
    if (tables) {
        block.setImageScaling(tables->imageScaling);
        block.setFloatingPunctuation(tables->floatingPunctuation);
        if (width <= 0) width = tables->pageWidth;
    }
    if (doc) {
        block.setSpaceCondensing(doc->getSpaceCondensingPercent());
        block.setHighlight(doc->highlightSettings());
    }
    if (width <= 0) width = 1;
    block.setLineHeight(0);

    const uint16_t brId = ElemBr;
    const uint16_t aId = ElemA;
    // The interline-space setting and the default font size, from the
    // document's root style.
    int32_t setting = 100, basePx = 24;
    if (tables && tables->defaultStyle) {
        if (tables->defaultStyle->line_height.type == css_val_unspecified ||
            tables->defaultStyle->line_height.type == css_val_percent)
            setting = std::clamp(tables->defaultStyle->line_height.value, 10, 1000);
        basePx = tables->defaultStyle->font_size.value;
    }
    uint32_t flags = 0;
    int32_t indent = 0;
    LineSpacing spacing;
    int32_t& interval = spacing.interval;
    // After a run-in element the next block continues its paragraph.
    bool joinNext = false;
    ldomNode* markerItem =
        element->getRenderMethod() == rm_list_item ? nullptr : markerItemOf(element);
    const bool pagePicture =
        isPagePicture(element, width, tables && tables->pageHeight > 0 ? tables->pageHeight : 0);
    std::vector<Frame> stack;

    // Opens element: works out its flags, indent and interval, adds what
    // comes before its children (list marker, object); true when its
    // children are to be walked.
    auto open = [&](ldomNode* el) -> bool {
        int method = el->getRenderMethod();
        LVComputedStyle* s = elementStyle(el);
        Frame f{el, 0, flags, indent, spacing, false};
        if (method == rm_invisible || !s) return false;
        // Ruby: the text before each rt is a base, the rt its annotation;
        // rp (the parentheses for readers without ruby) is left out.
        if (s->display == css_d_inline && el->getChildCount() > 0) {
            LVString16 name = el->getNodeName();
            Frame* ruby = nullptr;
            for (auto it = stack.rbegin(); it != stack.rend() && !ruby; ++it)
                if (it->rubyBase >= 0) ruby = &*it;
            if (name == LVString16("ruby")) {
                f.rubyBase = static_cast<int32_t>(block.sources().size());
            } else if (ruby && name == LVString16("rp")) {
                return false;
            } else if (ruby && name == LVString16("rt")) {
                LVString16 text = el->getText();
                if (ruby->rubyBase < static_cast<int32_t>(block.sources().size()))
                    block.addRuby(ruby->rubyBase, text, rubyFont(elementFont(el)));
                ruby->rubyBase = static_cast<int32_t>(block.sources().size());
                return false;
            }
        }
        if (s->display != css_d_inline) {
            flags &= ~kAlignBits;
            if (!(flags & SrcRunIn) && !joinNext) flags |= alignFlags(s);
            joinNext = false;
        }
        if (s->white_space == css_ws_pre) flags |= SrcPreformatted;
        LVFont* font = elementFont(el);
        int32_t fontPx = elementFontPx(el);
        if (pagePicture && el == element && (flags & SrcAlignMask))
            flags = (flags & ~uint32_t(SrcAlignMask)) | SrcAlignCenter;
        if ((flags & SrcAlignMask) && method != rm_inline) {
            indent = pagePicture ? 0 : lengthByFont(s->text_indent, fontPx, width);
            spacing = lineSpacingOf(s, font, fontPx, basePx, setting, spacing);
            block.setLineHeight(spacing.px);
        }
        if (s->vertical_align == css_va_sub) flags |= SrcSub;
        if (s->vertical_align == css_va_super) flags |= SrcSuper;
        switch (s->text_decoration) {
            case css_td_underline:
                flags |= SrcUnderline;
                break;
            case css_td_overline:
                flags |= SrcOverline;
                break;
            case css_td_line_through:
                flags |= SrcLineThrough;
                break;
            case css_td_blink:
                flags |= SrcBlink;
                break;
            default:
                break;
        }
        if (s->hyphenate == css_hyph_auto)
            flags |= SrcHyphenate;
        else
            flags &= ~SrcHyphenate;

        // The marker of the item this paragraph belongs to: the element's
        // own, or, for the first paragraph of an item holding blocks, that
        // item's.
        ldomNode* item = method == rm_list_item ? el : el == element ? markerItem : nullptr;
        const LVComputedStyle* is = item ? elementStyle(item) : nullptr;
        if (is && font && is->list_style_type != css_lst_none) {
            LVListMarker m = listItemMarker(item, font);
            if (!m.text.empty()) {
                LVString16 text = m.text;
                text += lvchar16('\t');
                int32_t margin =
                    is->list_style_position == css_lsp_inside ? indent : indent - m.widest;
                block.addTextSource(LVFontRef(font), text.c_str(), text.length(), colorOf(s->color),
                                    colorOf(s->background_color), flags | SrcOwnText, interval,
                                    margin, nullptr, 0, 0);
                flags &= ~kAlignBits;
            }
        }
        const ElementDefProps* def = el->getElementTypePtr();
        if (def && def->isObject) {
            int32_t w = 16, h = 16;
            if (LVImageSourceRef img = getElementImageSource(el)) {
                if (img->width() > 0 && img->height() > 0) {
                    w = img->width();
                    h = img->height();
                }
            }
            if (s->display == css_d_block) {
                uint32_t pf = flags;
                if (!(pf & SrcAlignMask)) pf |= SrcAlignCenter;
                addCaption(block, el->getAttributeValue(AttrSuptitle), el, pf, interval, indent);
                block.addObjectSource(w, h, pf | SrcObject, interval, indent, el, 0);
                addCaption(block, el->getAttributeValue(AttrSubtitle), el, pf, interval, indent);
                addCaption(block, el->getAttributeValue(AttrTitle), el, pf, interval, indent);
            } else {
                block.addObjectSource(w, h, flags | SrcObject, interval, indent, el, 0);
            }
            flags = f.savedFlags & ~kAlignBits;
            indent = f.savedIndent;
            spacing = f.savedSpacing;
            block.setLineHeight(spacing.px);
            return false;
        }
        if (method == rm_runin) {
            f.runIn = !(flags & SrcRunIn);
            flags |= SrcRunIn;
        }
        stack.push_back(f);
        return true;
    };

    // Closes the element on top of the stack.
    auto close = [&]() {
        Frame f = stack.back();
        stack.pop_back();
        if (f.runIn) {
            static const lvchar16 nbsp[2] = {0xA0, 0xA0};
            LVFontRef font = fontRef(f.node);
            LVComputedStyle* s = elementStyle(f.node);
            if (font)
                block.addTextSource(font, nbsp, 2, s ? colorOf(s->color) : kNoColor, kNoColor,
                                    (flags & ~kAlignBits) | SrcOwnText | SrcRunIn, interval, indent,
                                    nullptr, 0, 0);
            joinNext = true;
        }
        flags = f.savedFlags & ~kAlignBits;
        indent = f.savedIndent;
        spacing = f.savedSpacing;
        block.setLineHeight(spacing.px);
        if (f.node->getNodeId() == brId) {
            LVComputedStyle* s = elementStyle(f.node);
            if (s)
                flags |= alignFlags(s) & SrcAlignMask;
            else
                flags |= SrcAlignLeft;
        }
    };

    auto addText = [&](ldomNode* text) {
        ldomNode* parent = text->getParentNode();
        if (!parent) return;
        LVComputedStyle* ps = elementStyle(parent);
        LVString16 t = text->getText();
        int32_t start = 0;
        // Blanks around a page picture would push it off the centre.
        if (pagePicture) return;
        bool pre = (ps && ps->white_space == css_ws_pre) || (flags & SrcPreformatted);
        if (block.sources().empty() && !pre)
            while (start < t.length() && (t[start] == ' ' || t[start] == '\t')) ++start;
        if (start >= t.length()) return;
        LVFontRef font = fontRef(parent);
        if (!font) return;
        int32_t fontPx = elementFontPx(parent);
        int32_t spacing = ps ? lengthByFont(ps->letter_spacing, fontPx, fontPx) : 0;
        uint32_t f = flags;
        if (parent->getNodeId() == aId || linkElementOf(text)) f |= SrcLink;
        if (floatsRight(parent, element)) f |= SrcFloatRight;
        block.addTextSource(font, t.c_str() + start, t.length() - start,
                            ps ? colorOf(ps->color) : kNoColor,
                            ps ? colorOf(ps->background_color) : kNoColor, f, interval, indent,
                            text, start, spacing);
        flags &= ~kAlignBits;
        joinNext = false;
    };

    if (!open(element)) return;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.node->getChildCount()) {
            if (stack.size() == 1) break;  // the block itself
            close();
            continue;
        }
        ldomNode* child = top.node->getChildNode(top.next++);
        if (!child) continue;
        if (child->isText()) {
            addText(child);
            continue;
        }
        open(child);
    }
}
