// The fixture of the block and table layout tests: documents built from
// markup with the default stylesheet, laid out at a page size, and the
// formatted lines of a laid-out document.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dom/ldomdocument.h"
#include "foundation/props.h"
#include "graphics/drawbuf.h"
#include "graphics/font_manager.h"
#include "layout/block_layout.h"
#include "layout/default_stylesheet.h"
#include "layout/doc_styles.h"
#include "layout/layout_state.h"
#include "layout/render_styles.h"
#include "layout/table_layout.h"
#include "tests/dom/markup_driver.h"
#include "view/lvdocview.h"

namespace layouttest {

inline const std::string kFontDir = VELLUMO_FONT_DIR;

// Tests share one font manager per suite; each render rebuilds doc and pages, and at, box and
// absBox then query that latest layout.
class BlockLayout : public ::testing::Test {
protected:
    // Hinting and system fallback are turned off, so glyphs come only from the three DejaVu files
    // registered here.
    static void SetUpTestSuite() {
        createFontManager(LVString8());
        auto* m = static_cast<LVFreeTypeFontManager*>(fontManager());
        m->setHinting(0);
        m->setSystemFallback(false);
        for (const char* f : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSerif.ttf"})
            m->registerFontFile(LVString8((kFontDir + "/" + f).c_str()));
    }
    static void TearDownTestSuite() { destroyFontManager(); }

    // Each render replaces doc, fills pages and stores renderDocument's return value in height.
    Ref<ldomDocument> doc;
    LVPageList pages;
    QLPropRef settings = createPropsContainer();
    int height = 0;

    // Weight 400 DejaVu Sans, sans-serif family; render passes the default size 20 as the
    // document's base font.
    LVFontRef font(int size = 20) {
        return fontManager()->findFont(size, 400, 0, FontFamilySansSerif, "DejaVu Sans");
    }
    // Lays markup out with the default stylesheet plus css.
    void render(const std::string& markupText, const std::string& css = "", int width = 600,
                int pageHeight = 800) {
        doc = markup::build(markupText);
        // The test's css follows the defaults after a newline, so its rules come later in text
        // order; passing true replaces any earlier sheet.
        std::string sheet = std::string(kDefaultStyleSheet) + "\n" + css;
        installDocStyles(doc.get()).setStyleSheetText(LVString8(sheet.c_str()), true);
        height = renderDocument(doc.get(), &pages, nullptr, width, pageHeight, false, 0, font(),
                                100, settings);
    }
    // Finds the nth element, counted from 1 in visit order, whose name equals name; once found,
    // later visits are skipped. With three p elements and nth 2 it returns the second; with fewer
    // than nth it returns null.
    ldomNode* at(const std::string& name, int nth = 1) {
        ldomNode* found = nullptr;
        int seen = 0;
        doc->getRootNode()->visitElements([&](ldomNode* n) {
            if (!found && markup::utf8(n->getNodeName()) == name && ++seen == nth) found = n;
        });
        return found;
    }
    // A missing element fails the expectation and yields a default RenderRect.
    RenderRect box(const std::string& name, int nth = 1) {
        RenderRect r;
        ldomNode* n = at(name, nth);
        EXPECT_TRUE(n) << name;
        if (n) n->getRenderData(r);
        return r;
    }
    // Unlike box, a missing element gives a default rect without failing.
    RenderRect absBox(const std::string& name, int nth = 1) {
        RenderRect r;
        if (ldomNode* n = at(name, nth)) n->getAbsRect(r);
        return r;
    }
    // Page index of document y.
    int pageOf(int32_t y) { return pages.findPage(y); }
};

// Every formatted line of the document: its document extent and the text of
// its words taken from the tree (no markers, hyphens or captions).
struct LineInfo {
    int32_t top, bottom;
    std::u16string text;
};
// Line extents add the block's document offset by to each line's y. Words from sources flagged
// SrcOwnText or SrcObject are skipped, so text holds only characters taken from the tree.
inline std::vector<LineInfo> allLines(ldomDocument* doc) {
    std::vector<LineInfo> out;
    doc->getRootNode()->visitElements([&](ldomNode* e) {
        int32_t bx = 0, by = 0;
        const LVTextBlock* b = laidOutBlock(e, bx, by);
        if (!b) return;
        for (const LVTextLine& l : b->lines()) {
            LineInfo li{by + l.y, by + l.y + l.height, {}};
            for (int32_t w = l.firstWord; w < l.firstWord + l.wordCount; ++w) {
                const LVTextWord& word = b->words()[w];
                const LVTextSource& src = b->sources()[word.source];
                if (src.flags & (SrcOwnText | SrcObject)) continue;
                const lvchar16* t = b->sourceText(src) + word.start;
                li.text.append(t, t + word.length);
            }
            out.push_back(li);
        }
    });
    return out;
}

// Drops blanks, tabs, line ends, no-break spaces (0xA0) and soft hyphens (0xAD), so texts compare
// regardless of how they were spaced or hyphenated.
inline std::u16string squeeze(std::u16string s) {
    s.erase(std::remove_if(s.begin(), s.end(),
                           [](char16_t c) {
                               return c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
                                      c == 0xA0 || c == 0xAD;
                           }),
            s.end());
    return s;
}

// The text of every text node whose element is shown.
inline std::u16string visibleText(ldomDocument* doc) {
    // Depth-first walk with an explicit stack of (node, next child index). Text is appended in
    // document order, and subtrees of rm_invisible elements are never entered.
    std::u16string out;
    std::vector<std::pair<ldomNode*, int>> stack{{doc->getRootNode(), 0}};
    while (!stack.empty()) {
        // The binding refers to the stack's back and is taken again on each pass; emplace_back
        // below may reallocate, and n and i are not used after it.
        auto& [n, i] = stack.back();
        if (i >= n->getChildCount()) {
            stack.pop_back();
            continue;
        }
        ldomNode* c = n->getChildNode(i++);
        if (c->isText()) {
            LVString16 t = c->getText();
            out.append(t.c_str(), t.c_str() + t.length());
        } else if (c->getRenderMethod() != rm_invisible) {
            stack.emplace_back(c, 0);
        }
    }
    return out;
}

}  // namespace layouttest
