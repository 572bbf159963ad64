/*
 * Connects the document cache to the style and layout tables. When the cache file is saved, the
 * hooks object writes a styles record and a layout record. On restore it only parks the raw bytes
 * of both in the document's style tables. adoptRestoredRender later takes those bytes once and
 * loads the styles. It then binds each style's font at the font index the elements already hold.
 * Only if the render context still matches does it read the layout record into a fresh layout
 * state. Any failure on that path returns false, so the caller styles or lays the document out
 * again.
 */
#include "layout/render_cache.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "dom/dochooks.h"
#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "foundation/log.h"
#include "foundation/serialbuf.h"
#include "graphics/font_manager.h"
#include "layout/layout_state.h"
#include "layout/render_styles.h"

namespace {

// Written both before and after the layout record; restoreLayout verifies both copies, so a
// truncated record is rejected.
constexpr char kLayoutTag[] = "QLLAYOUT";

class RenderCacheHooks : public DocumentCacheHooks {
public:
    bool saveStyles(ldomDocument& doc, SerialBuffer& buf) override {
        LVDocStyleTables* t = getStyleTables(&doc);
        // Styles still waiting to be checked are what the file holds.
        if (!t || !t->restoredStyles.empty() || t->styleCount() <= 0) return false;
        return saveStylesData(&doc, buf);
    }

    bool saveLayout(ldomDocument& doc, SerialBuffer& buf) override {
        LVLayoutState* st = layoutStateOf(&doc, false);
        LVDocStyleTables* t = getStyleTables(&doc);
        // The layout is written only after a completed render, and never while restored layout
        // bytes still wait to be adopted.
        if (!st || !st->rendered || !t || !t->restoredLayout.empty()) return false;
        std::vector<std::pair<uint32_t, const LVCachedBlock*>> blocks;
        blocks.reserve(st->blocks.size());
        // Blocks with a negative width are left out; only entries with a width of zero or more are
        // written.
        for (const auto& [index, entry] : st->blocks)
            if (entry.width >= 0) blocks.emplace_back(index, &entry);
        // Sorted by element index so the reader's check that indices strictly ascend holds,
        // whatever order the block map iterates in.
        std::sort(blocks.begin(), blocks.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        // The record is the tag, height, count, then four 32-bit fields per block, then the tag
        // again; restoreLayout reads the fields in exactly this order.
        buf.writeTag(kLayoutTag);
        buf.writeI32(st->height);
        buf.writeU32(static_cast<uint32_t>(blocks.size()));
        for (const auto& [index, entry] : blocks) {
            buf.writeU32(index);
            buf.writeI32(entry->width);
            buf.writeI32(entry->originX);
            buf.writeI32(entry->originY);
        }
        buf.writeTag(kLayoutTag);
        // Individual writes are not checked; the buffer's error flag reports whether any of them
        // failed.
        return !buf.error();
    }

    void restoreRender(ldomDocument& doc, std::vector<uint8_t> styles,
                       std::vector<uint8_t> layout) override {
        // Nothing is parsed here: the bytes wait in the tables until adoptRestoredRender consumes
        // them after the render properties are set.
        LVDocStyleTables& t = installStyleTables(&doc);
        t.restoredStyles = std::move(styles);
        t.restoredLayout = std::move(layout);
    }

    void discardRender(ldomDocument& doc) override {
        // Drops the pending bytes, the style and font tables and the layout state together, so no
        // half-restored render survives.
        if (LVDocStyleTables* t = getStyleTables(&doc)) {
            t->restoredStyles.clear();
            t->restoredLayout.clear();
            t->clear();
            t->layoutState.reset();
        }
    }

    bool registerFont(ldomDocument& doc, const ldomEmbeddedFont& f) override {
        LVFontManager* fonts = fontManager();
        // Without a font manager, registration counts as successful.
        if (!fonts) return true;
        return fonts->RegisterDocumentFont(doc.getDocIndex(), doc.getContainer(), f.url, f.face,
                                           f.bold, f.italic);
    }

    void dropFonts(ldomDocument& doc) override {
        if (LVFontManager* fonts = fontManager()) fonts->dropDocumentFonts(doc.getDocIndex());
    }
};

// Gives the restored style table its fonts at the indices the elements
// keep: each style's font as the style gives it now.
bool restoreFonts(ldomDocument* doc, LVDocStyleTables& t) {
    int fontDocumentId = styleFontDocumentId(doc);
    // One slot per style index, with index 0 unused. A style's font is looked up once and reused
    // for every element of that style; for example, 500 paragraphs of style 3 cost one
    // fontForStyle call.
    std::vector<LVFontRef> byStyle(static_cast<size_t>(t.styleCount()) + 1);
    uint32_t count = doc->getElementCount();
    // Element ids run from 1 to the element count; a handle that resolves to nothing or to a
    // non-element is skipped.
    for (uint32_t i = 1; i <= count; ++i) {
        ldomNode* node = doc->getNodeById(makeNodeHandle(i, kNodeElementBit));
        if (!node || !node->isElement()) continue;
        NodeStyleRecord r = node->getStyleRecord();
        // Elements without a style or font index keep nothing to restore.
        if (!r.styleIndex || !r.fontIndex) continue;
        LVComputedStyle* s = t.style(r.styleIndex);
        if (!s) return false;
        LVFontRef& f = byStyle[r.styleIndex];
        if (!f) {
            f = fontForStyle(*s, fontDocumentId);
            if (!f) return false;
        }
        // setFontAt fails when the slot already holds a different font, or when the font sits at
        // another index; either way the whole restore fails.
        if (!t.setFontAt(r.fontIndex, f)) return false;
        t.mapStyleToFont(r.styleIndex, r.fontIndex);
    }
    return true;
}

// Reads the layout record into a fresh layout state; false when it does not
// fit the document.
bool restoreLayout(ldomDocument* doc, LVDocStyleTables& t, const std::vector<uint8_t>& bytes) {
    SerialBuffer buf(bytes.data(), bytes.size());
    int32_t height = 0;
    uint32_t count = 0;
    // The header must verify before any block is read; a count above the element count cannot be a
    // record of this document.
    if (!buf.verifyTag(kLayoutTag) || !buf.readI32(height) || !buf.readU32(count) || height < 0 ||
        count > doc->getElementCount())
        return false;
    auto state = std::make_shared<LVLayoutState>();
    uint32_t last = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t index = 0;
        int32_t width = 0, ox = 0, oy = 0;
        if (!buf.readU32(index) || !buf.readI32(width) || !buf.readI32(ox) || !buf.readI32(oy))
            return false;
        ldomNode* node = doc->getNodeById(makeNodeHandle(index, kNodeElementBit));
        // Each entry must name a later element than the one before it, so duplicates and disorder
        // fail. It must also be a final-method element, with width and origins inside the layout
        // limits.
        if (index <= last || !node || !isFinalMethod(node->getRenderMethod()) || width < 1 ||
            width > kMaxStripY || ox < 0 || oy < 0 || ox > kMaxBoxSpacing || oy > kMaxBoxSpacing)
            return false;
        last = index;
        LVCachedBlock& entry = state->blocks[index];
        entry.width = width;
        entry.originX = ox;
        entry.originY = oy;
    }
    // The closing tag must follow the last entry exactly; extra or missing bytes fail here.
    if (!buf.verifyTag(kLayoutTag)) return false;
    state->rendered = true;
    state->height = height;
    // The new state replaces the old only after every entry and both tags were accepted, so a
    // failure never leaves a partial layout installed.
    t.layoutState = std::move(state);
    return true;
}

}  // namespace

void installRenderCacheHooks(ldomDocument* doc) {
    // A null document is ignored.
    if (doc) doc->setCacheHooks(std::make_unique<RenderCacheHooks>());
}

bool adoptRestoredRender(ldomDocument* doc) {
    LVDocStyleTables* t = doc ? getStyleTables(doc) : nullptr;
    // Nothing restored from the cache means there is nothing to adopt.
    if (!t || (t->restoredStyles.empty() && t->restoredLayout.empty())) return false;
    // The bytes are moved out and the fields cleared before any check, so the restored data is
    // consumed once, even when loading fails.
    std::vector<uint8_t> styles = std::move(t->restoredStyles);
    std::vector<uint8_t> layout = std::move(t->restoredLayout);
    t->restoredStyles.clear();
    t->restoredLayout.clear();
    SerialBuffer buf(styles.data(), styles.size());
    // Missing or stale styles, or a font that cannot be bound, reset the tables so the document is
    // styled from scratch.
    if (styles.empty() || !loadStylesData(doc, buf) || !restoreFonts(doc, *t)) {
        LOG_DEBUG("ldomDocument::loadCacheFileContent() - style loading failed: will reinit ");
        t->clear();
        return false;
    }
    LOG_DEBUG("ldomDocument::loadCacheFileContent() - using loaded styles");
    // The styles stay in use here; only the stored layout is dropped when it is absent or the
    // page, flags or hashes changed.
    if (layout.empty() || !checkRenderContext(doc)) return false;
    if (!restoreLayout(doc, *t, layout)) {
        LOG_INFO("stored layout does not fit the document: laying it out again");
        return false;
    }
    LOG_INFO("using the stored layout: nothing to lay out");
    return true;
}
