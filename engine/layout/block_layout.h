// Block layout: the document's render operation, which brings styles and
// render methods up to date and lays the whole tree out as one strip of a
// given width (boxes for every element, a formatted paragraph for every
// final block, tables, footnotes, the lines reported to the page splitter),
// and the drawing of any part of that strip into a draw buffer.
//
// Boxes are the elements' RenderRects: x, y relative to the parent's box.
// Every walk over the tree is iterative.
#pragma once

#include <cstdint>

#include "foundation/props.h"
#include "graphics/drawbuf.h"
#include "graphics/lvfont.h"
#include "layout/page_split.h"
#include "layout/text_block.h"

class ldomDocument;
class ldomNode;

// The render entry. Lays doc out for a page width and height: when the
// render context changed (or the document was never laid out) every style
// and render method is computed again first. With showCover a cover page is
// put first in pages. y0 is where the content starts (the cover's height in
// scroll mode). Returns the height of the strip plus y0; the page list is
// stored with the document as well. Nothing is laid out again when the
// context has not changed since the last call (the stored page list is
// restored into pages).
int renderDocument(ldomDocument* doc, LVPageList* pages, LVRenderCallback* callback, int width,
                   int pageHeight, bool showCover, int y0, const LVFontRef& defaultFont,
                   int interlineSpace, const QLPropRef& settings);
// How far a layout done in steps has come: complete, the height of the
// strip laid out so far (its final height once complete), the final blocks
// and the bytes of text done out of their totals.
struct LVLayoutProgress {
    bool complete = false;
    int32_t height = 0;
    int done = 0;
    int total = 0;
    int64_t doneBytes = 0;
    int64_t totalBytes = 0;
};
// renderDocument in steps: lays doc out as renderDocument does, but stops
// once the strip is laid out down to document y stopY or limit (null: none)
// expired. Called again with the same render context it goes on where it
// stopped (a changed context starts again). pages receives the page list
// once the layout is complete; before that provisionalPages gives the pages
// of the part done.
class TimeLimit;
LVLayoutProgress renderDocumentPart(ldomDocument* doc, LVPageList* pages,
                                    LVRenderCallback* callback, int width, int pageHeight,
                                    bool showCover, int y0, const LVFontRef& defaultFont,
                                    int interlineSpace, const QLPropRef& settings, int32_t stopY,
                                    const TimeLimit* limit);
// The next step of the layout renderDocumentPart started, for a caller that
// knows nothing changed since (no render context is compared, which costs a
// walk over the whole tree); complete at once when no layout is in
// progress.
LVLayoutProgress continueDocumentLayout(ldomDocument* doc, LVPageList* pages, int32_t stopY,
                                        const TimeLimit* limit);
// While a layout in steps is not complete: the pages of the lines laid out
// so far into pages (the last page, which more lines may still join, left
// out; footnotes not laid out yet are not placed). False when no layout is
// in progress.
bool provisionalPages(ldomDocument* doc, LVPageList& pages);
// True when doc was laid out and nothing was changed since.
bool isDocumentRendered(ldomDocument* doc);
// Forgets the layout (the next renderDocument lays out again).
void invalidateDocumentLayout(ldomDocument* doc);
// The full height of the laid-out strip (0 before layout).
int documentHeight(ldomDocument* doc);

// Lays element out at (x, y) of its parent's box with the container width;
// returns the height used including the vertical margins.
int layoutBlockElement(LVPageSplitContext& context, ldomNode* element, int x, int y, int width);
// The element's formatted paragraph at width (built or taken from the
// document's cache of formatted blocks); its height. block receives the
// paragraph (kept by the cache: valid until the next layout call).
int layoutFinalBlock(ldomNode* element, int width, const LVTextBlock** block = nullptr);

// Draws the part of the strip below element (normally the root) that meets
// the visible area into buf: the area's top-left corner is (x0, y0) of the
// buffer and it is dx by dy pixels; (docX, docY) is the offset of the strip
// against the area (docY = -scroll position). pageHeight is the view's page
// height (images are not scaled above it). Marks are in document
// coordinates. Only the boxes that meet the area are visited, so a screen at
// the end of a book costs what one at its start costs.
void DrawDocument(LVDrawBuf& buf, ldomNode* element, int x0, int y0, int dx, int dy, int docX,
                  int docY, int pageHeight, const LVTextMarkList* selections,
                  const LVTextMarkList* bookmarks);

// ---- positions and boxes ----------------------------------------------------

// The paragraph final block element was laid out with, and the document
// position (x, y) of its top-left corner; null when element is not a laid
// out final block.
const LVTextBlock* laidOutBlock(ldomNode* element, int32_t& x, int32_t& y);

// The rectangle, in document coordinates, of the character at offset of a
// text node, or of an element's box (offset ignored). False before layout
// or for what is not shown.
bool getNodeRect(ldomNode* node, int32_t offset, lvRect& rect);
// The final block whose box holds document point (x, y), and the text
// under that point (LVTextBlock::hitTest in the block). False when no final
// block is near.
bool hitTestDocument(ldomDocument* doc, int32_t x, int32_t y, ldomNode*& finalBlock,
                     LVTextHit& hit);
