// The drawing half of LVDocView: layout for the window, page geometry, the
// two view modes, the page header, the cover page, the scroll-bar numbers and
// the two-slot cache of drawn screens.
#include <time.h>

#include <algorithm>
#include <cstdio>

#include "dom/ldomnode.h"
#include "dom/nametables.h"
#include "dom/position.h"
#include "dom/range.h"
#include "foundation/log.h"
#include "graphics/font_manager.h"
#include "layout/block_layout.h"
#include "layout/default_stylesheet.h"
#include "layout/doc_styles.h"
#include "layout/hyphenation.h"
#include "layout/text_block.h"
#include "view/lvdocview.h"
#include "view/partial_layout.h"

namespace {

// Bounds for Resize, through clampSize: a requested side of 50 becomes 80 and one of 5000 becomes
// 3000, before any rotation swap.
constexpr int kMinWindowSize = 80;
constexpr int kMaxWindowSize = 3000;
// Face names handed to the font manager's findFont in updateRenderProps for the main text and the
// page header. drawCoverPage uses kCoverFontFace for its fallback title text.
const char* const kMainFontFaces = "Arial, DejaVu Sans";
const char* const kHeaderFontFaces = "Arial Narrow, Arial, DejaVu Sans";
const char* const kCoverFontFace = "Times New Roman";

// Short helper used to build LVString16 values from literal text that is joined into the position,
// header and cover strings.
LVString16 u(const char* utf8) { return LVString16(utf8); }

// Formats with %lld into a 32-byte buffer; a 64-bit value needs at most 20 digits plus a sign, so
// the text always fits.
LVString16 number(int64_t n) {
    char buf[32];
    snprintf(buf, sizeof buf, "%lld", static_cast<long long>(n));
    return LVString16(buf);
}

// Keeps each window side within 80..3000 pixels, so layout and buffer sizes never start from a
// zero, negative or huge size.
int clampSize(int v) { return std::clamp(v, kMinWindowSize, kMaxWindowSize); }

}  // namespace

// ---- screen image cache ---------------------------------------------------------

LVDrawThread::LVDrawThread(LVDocView* view, int scrollPos, int pageIndex, LVDrawBuf* buf)
    : view_(view), scrollPos_(scrollPos), pageIndex_(pageIndex), buf_(buf) {
    // The thread starts drawing from inside its constructor, so every field it reads must already
    // be set by the initializer list above.
    start();
}

void LVDrawThread::run() {
    // Draws with rotate and resizeBuffer set: the buffer is sized to the view's current width_ and
    // height_ and then turned by the view's rotation.
    if (view_ && buf_) view_->drawView(*buf_, scrollPos_, pageIndex_, true, true);
}

// A slot matches on either key, and -1 means "do not match on this key". Example: slot 0 holds
// page 4 and slot 1 holds page 6; find(-1, 4) returns slot 0 and sets last_ to 0, so the next
// set() overwrites slot 1.
LVDrawBufRef ScreenImageCache::find(int scrollPos, int pageIndex) {
    for (int i = 0; i < 2; ++i) {
        Slot& s = slots_[i];
        // Cleared slots keep -1 keys. Skipping invalid slots stops a lookup of -1 from matching
        // them.
        if (!s.valid) continue;
        if ((scrollPos != -1 && s.scrollPos == scrollPos) ||
            (pageIndex != -1 && s.pageIndex == pageIndex)) {
            last_ = i;
            return s.buf;
        }
    }
    return LVDrawBufRef();
}

void ScreenImageCache::set(int scrollPos, int pageIndex, const LVDrawBufRef& buf,
                           std::unique_ptr<LVDrawThread> thread) {
    // Writes into the slot that was not used last, so the most recently found or stored screen
    // survives. Its old buffer and draw thread are replaced by the new ones.
    int i = 1 - last_;
    Slot& s = slots_[i];
    s.buf = buf;
    s.thread = std::move(thread);
    s.scrollPos = scrollPos;
    s.pageIndex = pageIndex;
    s.valid = true;
    last_ = i;
}

// Drops both buffers and their threads and resets the keys, so every later find misses until set()
// stores again.
void ScreenImageCache::clear() {
    for (Slot& s : slots_) {
        s.buf.reset();
        s.thread.reset();
        s.scrollPos = -1;
        s.pageIndex = -1;
        s.valid = false;
    }
}

// ---- construction ----------------------------------------------------------------

// Here rather than beside the loading code: the selection marks are complete
// only in this file.
LVDocView::LVDocView(int bitsPerPixel)
    : docProps_(createPropsContainer()),
      settings_(createPropsContainer()),
      styleSheet_(kDefaultStyleSheet),
      bitsPerPixel_(bitsPerPixel) {
    // Defaults go into settings_ before the colours are read from it.
    applyDefaultProperties(settings_);
    applyColorSettings();
}

// Closing the document here means a view is never destroyed while it still holds its document.
LVDocView::~LVDocView() { closeDocument(); }

// Forgets every layout result (pages, total height, selection and bookmark marks) without touching
// the document.
void LVDocView::dropLayoutResults() {
    pageList_.clear();
    fullHeight_ = 0;
    selectionMarks_.clear();
    bookmarkMarks_.clear();
}

// ---- settings ---------------------------------------------------------------------

void LVDocView::setViewMode(int mode) {
    // Any value other than DVM_PAGES is taken as scroll mode, so the stored setting is always one
    // of the two modes.
    mode = mode == DVM_PAGES ? DVM_PAGES : DVM_SCROLL;
    if (mode == viewMode_) return;
    // The position is saved while the old layout still stands, so it can be restored after the
    // relayout in the new mode. layoutPageRects must follow the change of viewMode_, because
    // twoPageMode depends on it.
    rememberPosition();
    screenCache_.clear();
    viewMode_ = mode;
    layoutPageRects();
    settings_->setInt("qlengine.page.view.mode", mode);
    rendered_ = false;
    sectionBoundsValid_ = false;
    clearDocumentImageCache();
    positionSet_ = false;
    if (callback_) callback_->OnLayoutInvalidated();
}

void LVDocView::setFontSize(int size) {
    // Clamped to 6..200 before the comparison, so asking for 300 when the size is already 200 does
    // nothing. layoutPageRects runs again because twoPageMode requires width_ >= fontSize_ * 20.
    size = std::clamp(size, 6, 200);
    if (size == fontSize_) return;
    rememberPosition();
    fontSize_ = size;
    layoutPageRects();
    settings_->setInt("qlengine.font.size", size);
    invalidateLayout();
}

void LVDocView::setFontSizes(const std::vector<int>& sizes, bool cyclic) {
    // The list is kept as given. stepFontSize treats its front and back as the wrap-around ends in
    // cyclic mode, and setFontSizeNearest searches it in order.
    fontSizes_ = sizes;
    fontSizesCyclic_ = cyclic;
}

// Picks the entry closest to size, and on a tie the earlier one. Example: list {12, 16, 20} and
// size 18 gives 16, because 20 is equally close but not closer. With an empty list the size passes
// through to setFontSize's clamp.
void LVDocView::setFontSizeNearest(int size) {
    int best = size;
    if (!fontSizes_.empty()) {
        best = fontSizes_[0];
        for (int s : fontSizes_)
            if (std::abs(s - size) < std::abs(best - size)) best = s;
    }
    if (best == fontSize_) return;
    setFontSize(best);
}

void LVDocView::stepFontSize(int delta) {
    // Zooming needs a laid-out book: without its main font nothing happens.
    if (!mainFont_ || fontSizes_.empty() || delta == 0) return;
    // Moves a candidate c by delta up to 15 times and maps each one to the nearest listed size,
    // stopping at the first that differs from the current size. Example: list {12, 16, 20}, size
    // 16, delta +1: 17 and 18 both map to 16, and 19 maps to 20, which is applied.
    int c = fontSize_;
    for (int i = 0; i < 15; ++i) {
        c += delta;
        int n = fontSizes_[0];
        // In cyclic mode, stepping past either end jumps to the other end instead of snapping back
        // to the end just passed.
        if (fontSizesCyclic_ && c < fontSizes_.front()) {
            n = fontSizes_.back();
        } else if (fontSizesCyclic_ && c > fontSizes_.back()) {
            n = fontSizes_.front();
        } else {
            for (int s : fontSizes_)
                if (std::abs(s - c) < std::abs(n - c)) n = s;
        }
        if (n != fontSize_) {
            setFontSizeNearest(n);
            return;
        }
        // The search gives up once the candidate falls below 12, whichever way it is moving.
        if (c < 12) return;
    }
}

void LVDocView::setHeaderFontSize(int size) {
    // Clamped to 8..32. The header font size changes the header height and so the page height,
    // hence the full relayout.
    size = std::clamp(size, 8, 32);
    if (size == headerFontSize_) return;
    rememberPosition();
    headerFontSize_ = size;
    settings_->setInt("qlengine.page.header.font.size", size);
    invalidateLayout();
}

void LVDocView::setTextColor(uint32_t color) {
    // Colours do not change the layout, so only the drawn screens are dropped.
    textColor_ = color;
    screenCache_.clear();
}

void LVDocView::setBackgroundColor(uint32_t color) {
    backgroundColor_ = color;
    screenCache_.clear();
}

void LVDocView::setPageMargins(int left, int top, int right, int bottom) {
    // Each margin is clamped to 0..300. There is no equality check, so every call saves the
    // position and invalidates the layout.
    rememberPosition();
    marginLeft_ = std::clamp(left, 0, 300);
    marginTop_ = std::clamp(top, 0, 300);
    marginRight_ = std::clamp(right, 0, 300);
    marginBottom_ = std::clamp(bottom, 0, 300);
    invalidateLayout();
}

void LVDocView::setVisiblePages(int count) {
    // Anything but 1 is taken as 2. Two pages still show only when twoPageMode's width and aspect
    // checks pass.
    count = count == 1 ? 1 : 2;
    if (count == visiblePages_) return;
    rememberPosition();
    visiblePages_ = count;
    settings_->setInt("window.landscape.pages", count);
    layoutPageRects();
    invalidateLayout();
}

void LVDocView::setHeaderFlags(int flags) {
    if (flags == headerFlags_) return;
    rememberPosition();
    headerFlags_ = flags;
    // The header height enters the page height.
    invalidateLayout();
}

void LVDocView::setHeaderOverrideText(const LVString16& text) {
    // The override replaces the header's title and icons but not its height, so a relayout is not
    // needed.
    headerOverride_ = text;
    screenCache_.clear();
}

void LVDocView::setHeaderIcons(const std::vector<LVImageSourceRef>& icons) {
    headerIcons_ = icons;
    screenCache_.clear();
}

void LVDocView::setBatteryIcons(const std::vector<LVImageSourceRef>& icons) {
    batteryIcons_ = icons;
    // The icon height enters the header height.
    invalidateLayout();
}

void LVDocView::setBackgroundImage(const LVImageSourceRef& image, bool tiled) {
    // Dropping the scaled copy makes drawBackground scale the new image again on its next use.
    backgroundImage_ = image;
    backgroundTiled_ = tiled;
    backgroundScaled_.reset();
    screenCache_.clear();
}

void LVDocView::setDefaultCover(const LVImageSourceRef& image) {
    defaultCover_ = image;
    screenCache_.clear();
}

LVImageSourceRef LVDocView::getCoverImage() const {
    // Looks for the cover only under FictionBook/description/title-info/coverpage; the id array is
    // zero-terminated for findChildElement. A book without that path, or whose coverpage holds no
    // image child in any namespace, yields an empty reference.
    if (!doc_ || !doc_->getRootNode()) return LVImageSourceRef();
    static const uint16_t path[] = {ElemFictionBook, ElemDescription, ElemTitleInfo, ElemCoverpage,
                                    0};
    ldomNode* cover = doc_->getRootNode()->findChildElement(path);
    if (!cover) return LVImageSourceRef();
    ldomNode* image = cover->findChildElement(ldomNode::kAnyNamespace, ElemImage, 0);
    return image ? getElementImageSource(image) : LVImageSourceRef();
}

// ---- layout -----------------------------------------------------------------------

void LVDocView::refreshStyleSheet() {
    if (!doc_) return;
    // Builds the document's styles again from the effective style sheet text; the true argument is
    // passed on to setStyleSheetText as given.
    installDocStyles(doc_.get()).setStyleSheetText(effectiveStyleSheet().c_str(), true);
}

void LVDocView::layoutStale() {
    // Marks the layout as not done, so the next renderIfNeeded calls Render. It also drops cached
    // chapter marks and drawn screens, but does not save the position; invalidateLayout does that
    // first.
    rendered_ = false;
    sectionBoundsValid_ = false;
    screenCache_.clear();
    if (callback_) callback_->OnLayoutInvalidated();
}

void LVDocView::invalidateLayout() {
    // Saving the position before the layout is marked stale lets it be restored once the new
    // layout exists.
    rememberPosition();
    layoutStale();
    clearDocumentImageCache();
}

void LVDocView::clearDocumentImageCache() {
    // The document keeps its decoded pictures by drawn size (picture_cache.h):
    // a new layout finds those whose size it keeps, and the least recently
    // drawn make room once the cache is full. Nothing to drop here.
}

int LVDocView::firstPageOffset(int height) const { return firstPageOffset(height, showCover_); }

int LVDocView::firstPageOffset(int height, bool cover) const {
    // With a cover, the text starts one page height plus four bottom margins down. Example: height
    // 700 and marginBottom_ 10 give 740; without a cover the offset is 0.
    return cover ? height + marginBottom_ * 4 : 0;
}

void LVDocView::updateRenderProps(int width, int height) {
    if (!doc_ || !doc_->getRootNode()) return;
    // Fonts, page rectangles, cover display and highlight settings are brought up to date here,
    // and Render calls it before every layout.
    layoutPageRects();
    updateShowCover();
    // The page size reaches the document through Render, which lays out
    // with the same fonts.
    (void)width;
    (void)height;
    // Any nonzero embolden setting adds 300 to the weight, so the main font is asked for at weight
    // 700 instead of 400.
    setFontWeightIncrement(settings_->getIntOr("font.face.weight.embolden", 0) ? 300 : 0);
    LVFontManager* fm = fontManager();
    if (fm) {
        mainFont_ = fm->findFont(fontSize_, 400 + fontWeightIncrement(), 0, FontFamilySansSerif,
                                 kMainFontFaces);
        headerFont_ = fm->findFont(headerFontSize_, 400, 0, FontFamilySansSerif, kHeaderFontFaces);
    } else {
        mainFont_.reset();
        headerFont_.reset();
    }
    // The style sheet is refreshed only when both fonts were found; otherwise Render stops on the
    // missing fonts.
    if (mainFont_ && headerFont_) refreshStyleSheet();

    // Highlight colours, stored without their alpha byte.
    DocHighlightSettings& hl = doc_->highlightSettings();
    // The masks drop the top byte: a stored 0xFFC0C0C0 becomes 0xC0C0C0.
    hl.highlightBookmarks = settings_->getIntOr("qlengine.highlight.bookmarks", 2);
    hl.selectionColor =
        settings_->getColorOr("qlengine.highlight.selection.color", 0xC0C0C0) & 0xFFFFFF;
    hl.bookmarkCommentColor =
        settings_->getColorOr("qlengine.highlight.bookmarks.color.comment", 0xA08000) & 0xFFFFFF;
    hl.bookmarkCorrectionColor =
        settings_->getColorOr("qlengine.highlight.bookmarks.color.correction", 0xA00000) & 0xFFFFFF;
    hl.bookColors = settings_->getBoolOr(kBookColorsSetting, true);
}

namespace {
// Clamps 64-bit sums into 0..INT32_MAX, so a negative sum becomes 0 and sums past the int range
// cap at INT32_MAX rather than wrapping.
int32_t clampInt(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX)); }
}  // namespace

void LVDocView::Render(int width, int height, LVPageList* pages) {
    // In steps: the first layout of a loaded book, or one that replaces a
    // layout in steps not finished yet (the window was sized). A book shown
    // from a position further on is laid out up to it first.
    bool steps = progressive_ && (progressiveNext_ || !layoutComplete_) && !pages;
    progressiveNext_ = false;
    if (!doc_ || !doc_->getRootNode()) return;
    layoutPageRects();
    // A size of zero or less is taken from the first page rectangle minus the margins, and for the
    // height also minus the header.
    if (width <= 0) width = pageRects_[0].width() - marginLeft_ - marginRight_;
    if (height <= 0)
        height = pageRects_[0].height() - marginTop_ - marginBottom_ - getHeaderHeight();
    width = std::max(width, 1);
    height = std::max(height, 1);
    updateRenderProps(width, height);
    // Without fonts Render returns before rendered_ is set, so a later renderIfNeeded tries again;
    // fontsMissing_ tells callers why nothing shows.
    if (!mainFont_ || !headerFont_) {
        fontsMissing_ = true;
        LOG_ERROR("Render: no usable font (register font files first)");
        return;
    }
    fontsMissing_ = false;
    LOG_DEBUG("Render(width=%d, height=%d, fontSize=%d)", width, height, fontSize_);
    // Without a caller's list, the view's own page list is filled.
    if (!pages) pages = &pageList_;
    layoutWidth_ = width;
    layoutHeight_ = height;
    rendered_ = true;
    if (steps) {
        // The first screens: two pages, or the strip two screens down.
        layoutComplete_ = false;
        // The first step lays out to the first page offset plus three window heights. Example: no
        // cover and height_ 800 give a stop at y 2400.
        pageList_.clear();
        fullHeight_ = 0;
        advanceLayout(clampInt(int64_t(firstPageOffset(height)) + 3 * int64_t(height_)), nullptr,
                      true);
        // A position waiting to be shown is laid out up to first, so the first screen drawn is the
        // right one.
        if (!pending_.isNull()) layOutToPending();
        // With y 0 and page -1 the loop's test passes at once. The call only turns the step's
        // pages into provisional ones when pagesStale_ is set.
        ensureLaidOut(0, -1);
        return;
    }
    layoutComplete_ = true;
    // The whole book in one call: INT32_MAX as the stop and no time limit.
    LVLayoutProgress done = renderDocumentPart(doc_.get(), pages, nullptr, width, height,
                                               showCover_, firstPageOffset(height), mainFont_,
                                               interlineSpace_, settings_, INT32_MAX, nullptr);
    fullHeight_ = done.height;
    // Done and total are equal after a full layout, so the estimates below fall back to the exact
    // values.
    layoutDone_ = layoutTotal_ = done.totalBytes;
    if (fontManager()) fontManager()->collectUnused();
    LOG_DEBUG("Updating selections...");
    updateSelections();
    LOG_DEBUG("Render is finished");
    offerToCache();
}

void LVDocView::advanceLayout(int32_t stopY, const TimeLimit* limit, bool start) {
    // Does nothing unless a layout in steps is under way. top is read before the step, so
    // finishLayout can compare it with the final pages.
    if (!rendered_ || layoutComplete_ || !doc_ || !mainFont_) return;
    int top = screenTop();
    // Every change of what the layout depends on goes through a new Render,
    // which starts the layout; the steps after it go on with it.
    LVLayoutProgress p =
        start ? renderDocumentPart(doc_.get(), &pageList_, nullptr, layoutWidth_, layoutHeight_,
                                   showCover_, firstPageOffset(layoutHeight_), mainFont_,
                                   interlineSpace_, settings_, stopY, limit)
              : continueDocumentLayout(doc_.get(), &pageList_, stopY, limit);
    fullHeight_ = p.height;
    layoutDone_ = p.doneBytes;
    layoutTotal_ = p.totalBytes;
    // Only the book's start is read: once its end is laid out, or a picture
    // it names is further on, the rest is read and the layout goes on there.
    if (preview_ && (p.complete || doc_->missingObjects() > 0)) {
        // Once the full book has been read and swapped in, this preview layout is no longer the
        // one that matters, so nothing else is done with it.
        completeOpen();
        return;
    }
    // Until the layout is complete, pagesStale_ tells ensureLaidOut to build provisional pages
    // from what has been laid out so far.
    if (p.complete)
        finishLayout(top);
    else
        pagesStale_ = true;
}

bool LVDocView::advanceLayoutFurther(int32_t stopY) {
    int height = fullHeight_;
    int64_t done = layoutDone_;
    bool start = preview_;
    // Reports whether this step got anywhere: finished, grew, read further or swapped in the full
    // book. Callers loop on it and stop once a step brings nothing, so they cannot spin.
    advanceLayout(stopY, nullptr);
    // The whole book taking its start's place is a step on even when its
    // layout, begun again, reaches as far as the start's did.
    return layoutComplete_ || fullHeight_ != height || layoutDone_ != done || preview_ != start;
}

void LVDocView::finishLayout(int top) {
    layoutComplete_ = true;
    pagesStale_ = false;
    // The boxes of the part are where they were, but its pages may differ
    // from the final ones (footnotes are laid out at the end of the book):
    // a page that moved is found again by the position at its top.
    bool moved =
        viewMode_ == DVM_PAGES && top >= 0 &&
        (pageIndex_ < 0 || pageIndex_ >= pageList_.length() || pageList_[pageIndex_].start != top);
    if (moved && positionSet_) {
        // A position already waiting to be shown takes priority over the one read from the old
        // top.
        if (!pendingOnScreen_) {
            // A screen at the very top is kept as a null position.
            pending_ = top > 0 ? topPointerAt(top) : ldomPosition();
            pendingLineShare_ = 0;
        }
        pendingOnScreen_ = true;
        positionSet_ = false;
    }
    sectionBoundsValid_ = false;
    screenCache_.clear();
    if (fontManager()) fontManager()->collectUnused();
    updateSelections();
    updateBookmarkHighlights();
    offerToCache();
    if (callback_) callback_->OnLayoutInvalidated();
}

void LVDocView::ensureLaidOut(int64_t y, int64_t page) {
    // Loops until y is laid out and there are more than page pages, or until a step makes no
    // progress. Either argument may be -1 when only the other matters.
    while (rendered_ && !layoutComplete_) {
        if (pagesStale_) {
            provisionalPages(doc_.get(), pageList_);
            pagesStale_ = false;
        }
        if (fullHeight_ >= y && pageList_.length() > page) return;
        // Each step aims at least two screens beyond the current height. Example: y 1200,
        // fullHeight_ 1000 and height_ 800 stop at 2600.
        int64_t stop = std::max<int64_t>(y, int64_t(fullHeight_) + 2 * int64_t(height_));
        if (!advanceLayoutFurther(clampInt(stop))) return;
    }
}

namespace {

// The first text node at or after node in document order (its own first
// text when it has one); null when none follows.
ldomNode* textAtOrAfter(ldomNode* node) {
    // A depth-first walk: it goes down through first children until it reaches a text node, and
    // climbs to the next sibling when a subtree has no children.
    ldomNode* n = node;
    while (n) {
        if (n->isText()) return n;
        if (n->getChildCount() > 0) {
            n = n->getChildNode(0);
            continue;
        }
        // The next subtree: a following sibling of n or of an ancestor.
        while (n && !n->isRoot()) {
            ldomNode* parent = n->getParentNode();
            int next = n->getNodeIndex() + 1;
            if (parent && next < parent->getChildCount()) {
                n = parent->getChildNode(next);
                break;
            }
            n = parent;
        }
        // Climbing back to the root without finding a next sibling means no text follows node.
        if (!n || n->isRoot()) return nullptr;
    }
    return nullptr;
}

}  // namespace

void LVDocView::layOutToPending() {
    ldomNode* node = pending_.getNode();
    // Text has a rectangle once the layout in steps has formatted its
    // paragraph; an element (a link's target) once the text at or after its
    // start is. Without such text the layout is completed.
    ldomNode* text = node ? textAtOrAfter(node) : nullptr;
    if (!text) {
        completeLayout();
        return;
    }
    // The pending offset belongs to the pending node, so it only applies when that node is itself
    // the text found; otherwise the text is looked up from its start.
    int32_t offset = text == node ? pending_.getOffset() : 0;
    lvRect rect;
    while (rendered_ && !layoutComplete_ && !getNodeRect(text, offset, rect)) {
        // The stop grows by the larger of four screens and half the height laid out so far, so
        // long books take few steps. Example: height_ 800 and fullHeight_ 10000 give a stop at
        // 15000.
        int64_t more = std::max<int64_t>(4 * int64_t(height_), fullHeight_ / 2);
        if (!advanceLayoutFurther(clampInt(int64_t(fullHeight_) + more))) return;
    }
    if (rendered_ && !layoutComplete_ && text != node && !getNodeRect(node, 0, rect)) {
        completeLayout();  // an element not shown, or not placed by now
        return;
    }
    // Three screens past the target are laid out, so the screen showing it and the pages after it
    // are ready.
    if (rendered_ && !layoutComplete_) ensureLaidOut(int64_t(rect.top) + 3 * int64_t(height_), -1);
}

bool LVDocView::continueLayout(const TimeLimit& limit) {
    // Returns true only when nothing is left to do; a preview still has the rest of the book to
    // read even when its own layout is complete.
    if (!preview_ && isLayoutComplete()) return true;
    // The dictionary a too loose justified line may ask for is read in a
    // step of its own rather than inside a step that lays out.
    if (!limit.infinite() && loadPendingHyphenationDictionary()) return false;
    // The steps after a book's start was shown read the rest first.
    if (preview_) {
        continueOpen(limit);
        return false;
    }
    if (isLayoutComplete()) return true;
    // stepLimit_ points at the caller's limit only for the length of this one step and is cleared
    // right after.
    stepLimit_ = &limit;
    advanceLayout(INT32_MAX, &limit);
    stepLimit_ = nullptr;
    return layoutComplete_;
}

void LVDocView::completeLayout() {
    // The full book is read and swapped in first, so the layout completed afterwards is that of
    // the whole book.
    completeOpen();
    if (!isLayoutComplete()) advanceLayout(INT32_MAX, nullptr);
}

void LVDocView::completeOpen() {
    // A default-constructed TimeLimit is passed, as for completeLayout's other call without a
    // limit.
    if (preview_) continueOpen(TimeLimit());
}

bool LVDocView::continueOpen(const TimeLimit& limit) {
    if (!preview_ || !doc_) return true;
    // The reading coroutine is created on first use. run returns false while the read has not
    // finished within the limit.
    if (!restRead_) startRest();
    if (!restRead_->run(limit)) return false;
    // The swap lays out the first screens again: a step of its own unless
    // most of this one is left.
    if (!limit.infinite() && limit.elapsedMs() * 2 > limit.limitMs()) return false;
    adoptRest();
    return true;
}

void LVDocView::startRest() {
    // A view of its own with the same settings, style sheet, sources and
    // file facts: its load reads the whole book into a document of its own
    // while this one keeps showing the start.
    auto reader = std::make_unique<LVDocView>(bitsPerPixel_);
    // r stays owned by restReader_ until adoptRest takes its document. The coroutine captures this
    // raw pointer, so it must not run after restReader_ is reset.
    LVDocView* r = reader.get();
    r->settings_ = settings_;
    r->styleSheet_ = styleSheet_;
    r->fontSize_ = fontSize_;
    r->docProps_->merge(*docProps_);
    r->container_ = container_;
    r->archive_ = archive_;
    r->fileSize_ = fileSize_;
    r->stream_ = previewStream_;
    PreviewKind kind = previewKind_;
    StreamHandle stream = previewStream_;
    restReader_ = std::move(reader);
    restLoaded_ = false;
    // kind and stream are captured by value, so a later change of previewKind_ or previewStream_
    // does not alter which loader runs.
    restRead_ = std::make_unique<Coroutine>([this, r, kind, stream] {
        restLoaded_ = kind == PreviewKind::Epub  ? r->loadEpub(stream)
                      : kind == PreviewKind::Pdb ? r->loadPdb(stream)
                                                 : r->parseDocumentStream();
        // Styled for the layout this view has now, in slices too: the first
        // layout step after the swap finds the styles made (another layout
        // by then styles the book again).
        if (!restLoaded_ || !r->doc_ || !rendered_ || !mainFont_) return;
        LVPageList scratch;
        // The laid-out pages go into a scratch list that is discarded. The stop of 0 uses the same
        // layout width, height, font and settings as this view.
        renderDocumentPart(r->doc_.get(), &scratch, nullptr, layoutWidth_, layoutHeight_,
                           r->showCover_, firstPageOffset(layoutHeight_, r->showCover_), mainFont_,
                           interlineSpace_, settings_, 0, nullptr);
    });
}

void LVDocView::dropRest() {
    // A read not finished is told to stop and run to its end.
    restRead_.reset();
    restReader_.reset();
}

void LVDocView::adoptRest() {
    // reader is destroyed when this function returns. Its doc_ is reset below, so it no longer
    // holds the document that this view takes over.
    std::unique_ptr<LVDocView> reader = std::move(restReader_);
    restRead_.reset();
    // The screen's place in the start read so far: the layouts of the start
    // and of the whole book are the same there.
    bool wasRendered = rendered_;
    int scroll = scrollPos_;
    LVString16 top;
    int32_t share = 0;
    // The position is kept as a string because node pointers belong to the old document.
    // positionFromString resolves the string in the new one.
    if (wasRendered && screenTop() > 0) {
        bool pending = pendingOnScreen_ && !pending_.isNull();
        ldomPosition p = pending ? pending_ : screenTopPointer();
        top = p.toString();
        if (pending) share = pendingLineShare_;
    } else if (!pending_.isNull()) {
        top = pending_.toString();
        share = pendingLineShare_;
    }
    PreviewKind kind = previewKind_;
    // The whole book replaces its start: the same book, so its listener is
    // told only that the layout changed.
    rendered_ = false;
    swapDone_ = false;
    documentReplaced();
    // The fonts registered under the old document's index are dropped before that document is let
    // go.
    if (doc_ && fontManager()) fontManager()->dropDocumentFonts(doc_->getDocIndex());
    doc_ = reader->doc_;
    reader->doc_.reset();
    docProps_->merge(*reader->docProps_);
    if (doc_) doc_->setProps(docProps_);
    docFormat_ = reader->docFormat_;
    messageText_ = reader->messageText_;
    // For EPUB the new document's container also becomes the archive. For PDB it replaces the
    // container only when the document has one.
    if (kind == PreviewKind::Epub && doc_) {
        container_ = doc_->getContainer();
        archive_ = container_;
    } else if (kind == PreviewKind::Pdb && doc_ && doc_->getContainer()) {
        container_ = doc_->getContainer();  // the book's pictures and fonts
    }
    sectionBoundsValid_ = false;
    // The screen starts at the top until the pending position saved above is applied.
    scrollPos_ = 0;
    pageIndex_ = 0;
    updateRenderProps();
    layoutStale();
    // If the full read failed, the view stays not rendered with no pending position.
    if (!restLoaded_ || !doc_) return;
    // An empty saved position, or one that no longer resolves, leaves pending_ null and its line
    // share 0.
    pending_ = top.empty() ? ldomPosition() : positionFromString(doc_.get(), top);
    pendingLineShare_ = pending_.isNull() ? 0 : share;
    positionSet_ = false;
    pendingOnScreen_ = true;
    // A view that was not showing the book yet gets its position applied by its next render.
    if (!wasRendered) return;
    PartialLayoutScope partial(*this);
    applyPendingPosition();
    // Scroll mode restores the old pixel offset after laying out two screens past it, in addition
    // to the pending position.
    if (viewMode_ != DVM_PAGES && scroll > 0) {
        ensureLaidOut(int64_t(scroll) + 2 * int64_t(height_), -1);
        placeScroll(scroll);
    }
}

int LVDocView::getFullHeightEstimate() {
    PartialLayoutScope partial(*this);
    checkRender();
    if (isLayoutComplete()) return fullHeight_;
    // The rest of the text at the rate of the part laid out, pulled toward
    // plain lines of text while little is done: a book's first screens are
    // often a cover and a title page, far taller than their few bytes.
    double fontPx = std::max(fontSize_, 1);
    // One line is taken as 1.2 times the font size, scaled by the interline space (at least 50%),
    // and one character as half the font size wide.
    double linePx = fontPx * 1.2 * std::max(interlineSpace_, 50) / 100.0;
    double charsPerLine = std::max(1.0, layoutWidth_ / (fontPx * 0.5));
    double plainRate = linePx / charsPerLine;  // pixels per byte of text
    constexpr double kPriorBytes = 32768;
    // A prior of 32768 bytes at the plain text rate is blended into the measured rate. Example:
    // font 20, interline 100 and width 600 give 24 px lines and 60 characters per line, so 0.4 px
    // per byte. With 5000 px laid out for 10000 bytes, the rate is (5000 + 13107) / 42768, about
    // 0.423.
    double rate = (fullHeight_ + plainRate * kPriorBytes) / (double(layoutDone_) + kPriorBytes);
    // Of a book read only from its start, the rest at the share read so far.
    double total = double(layoutTotal_) * (preview_ ? previewScale_ : 1.0);
    double rest = std::max(total - double(layoutDone_), 0.0);
    // Continuing the example: a total of 1,000,000 bytes leaves 990,000, giving about 5000 +
    // 419,100 ≈ 424,100 px. The 2e9 cap keeps the conversion in range before clampInt.
    return clampInt(int64_t(fullHeight_) + static_cast<int64_t>(std::min(rest * rate, 2e9)));
}

int LVDocView::getPageCountEstimate() {
    PartialLayoutScope partial(*this);
    checkRender();
    if (isLayoutComplete()) return pageList_.length();
    int64_t pageHeight = std::max(layoutHeight_, 1);
    // Rounds up to whole layout pages. Example: 424,146 px at a page height of 700 gives 606. The
    // result is never below the pages already laid out.
    int64_t pages = (int64_t(getFullHeightEstimate()) + pageHeight - 1) / pageHeight;
    return clampInt(std::max<int64_t>(pages, pageList_.length()));
}

bool LVDocView::renderIfNeeded() {
    // Returns true only when this call rendered and the render succeeded.
    bool laidOut = false;
    if (!rendered_ && doc_ && doc_->getRootNode()) {
        LOG_TRACE("LVDocView::checkRender() : render is required");
        Render(0, 0, nullptr);
        screenCache_.clear();
        if (callback_) callback_->OnLayoutInvalidated();
        if (rendered_) {
            positionSet_ = false;
            laidOut = true;
        }
    }
    // Outside a partial layout scope, an unfinished layout in steps is completed at once.
    if (rendered_ && !layoutComplete_ && partialDepth_ == 0) completeLayout();
    return laidOut;
}

void LVDocView::checkRenderPart() {
    PartialLayoutScope partial(*this);
    checkRender();
    // Lays out two screens past the scroll position and two spreads past the current page.
    ensureLaidOut(int64_t(scrollPos_) + 2 * int64_t(height_),
                  pageIndex_ + 2 * getVisiblePageCount());
}

// Laying out and showing the pending pointer are one step: a position,
// page or drawing request needs both.
void LVDocView::checkRender() { applyPendingPosition(); }

void LVDocView::Resize(int width, int height) {
    LOG_TRACE("LVDocView:Resize(%dx%d)", width, height);
    width = clampSize(width);
    height = clampSize(height);
    // On a quarter turn the sides are swapped, so width_ and height_ are the drawing sizes.
    // Example: a 600x800 window at rotation 1 gives width_ 800 and height_ 600.
    if (rotation_ & 1) {
        LOG_TRACE("Screen is rotated, swapping dimensions");
        std::swap(width, height);
    }
    // Compared after clamping and swapping, so a repeated size costs nothing.
    if (width == width_ && height == height_) {
        LOG_TRACE("Size is not changed: %dx%d", width, height);
        return;
    }
    rememberPosition();
    screenCache_.clear();
    if (callback_) callback_->OnLayoutInvalidated();
    width_ = width;
    height_ = height;
    layoutPageRects();
    // Without a document only the rectangles change; with one, the next render lays out for the
    // new size.
    if (doc_) {
        LOG_TRACE("LVDocView:Resize() :  new size: %dx%d", width, height);
        rendered_ = false;
        sectionBoundsValid_ = false;
        clearDocumentImageCache();
    }
    positionSet_ = false;
}

void LVDocView::setRotation(int angle) {
    // Only the two low bits count: 5 becomes 1 and -1 becomes 3.
    angle &= 3;
    if (angle == rotation_) return;
    settings_->setInt("window.rotate.angle", angle);
    screenCache_.clear();
    if (callback_) callback_->OnLayoutInvalidated();
    // The window's own size, before the old rotation was applied.
    int windowWidth = (rotation_ & 1) ? height_ : width_;
    int windowHeight = (rotation_ & 1) ? width_ : height_;
    rotation_ = angle;
    Resize(windowWidth, windowHeight);
}

// ---- page geometry ------------------------------------------------------------------

bool LVDocView::twoPageMode() const {
    // Needs page mode, two pages asked for, a width of at least 20 font sizes and an aspect of at
    // least 6:5. Example: 1200x900 at font 24 passes (1200 >= 480 and 6000 >= 5400); 800x1200
    // fails (4000 < 7200).
    return viewMode_ == DVM_PAGES && visiblePages_ == 2 && width_ >= fontSize_ * 20 &&
           width_ * 5 >= height_ * 6;
}

int LVDocView::getVisiblePageCount() const { return twoPageMode() ? 2 : 1; }

void LVDocView::layoutPageRects() {
    // Both rectangles cover the window, so single-page mode uses the whole of pageRects_[0].
    lvRect full(0, 0, width_, height_);
    pageRects_[0] = full;
    pageRects_[1] = full;
    if (twoPageMode()) {
        // The halves meet at the middle, with half of each side margin as the gap. Example: width
        // 1200 and margins 20 give a left page ending at 590 and a right page starting at 610.
        pageRects_[0].right = width_ / 2 - marginRight_ / 2;
        pageRects_[1].left = width_ / 2 + marginLeft_ / 2;
    }
}

bool LVDocView::rightToLeftSpreads() const {
    // A document declaring "rtl" page progression puts the first page of a spread on the right.
    return docProps_ && docProps_->getStringOr("doc.page.progression", "") == LVString16("rtl");
}

void LVDocView::getPageRect(int pageIndex, lvRect& rect) const {
    // The first page of a spread is on the left, or on the right in a
    // right-to-left book.
    bool second = twoPageMode() && (pageIndex & 1);
    // Outside two-page mode both tests give false, so every page uses pageRects_[0].
    if (rightToLeftSpreads()) second = twoPageMode() && !second;
    rect = second ? pageRects_[1] : pageRects_[0];
}

int LVDocView::getHeaderHeight() const {
    // With no header flags there is no header. Otherwise the font height (or the size when there
    // is no font yet), or a battery icon at 110% plus 2 if taller, plus 4. Example: font height 20
    // and a 24 px icon give 28 + 4 = 32.
    if (headerFlags_ == 0) return 0;
    int h = headerFont_ ? headerFont_->height() : headerFontSize_;
    if (!batteryIcons_.empty() && batteryIcons_[0]) {
        int ih = batteryIcons_[0]->height() * 11 / 10 + 2;
        h = std::max(h, ih);
    }
    return h + 4;
}

void LVDocView::getHeaderRect(int pageIndex, lvRect& rect) const {
    getPageRect(pageIndex, rect);
    // The first page with a cover shown gets an empty header rectangle, so nothing is drawn above
    // the cover.
    if (pageIndex != 0 || !showCover_) {
        rect.left += 4;
        rect.right -= 4;
        int top = rect.top;
        rect.top += 4;
        rect.bottom = top + getHeaderHeight();
    } else {
        rect.bottom = rect.top;
    }
}

bool LVDocView::getProgressBarRect(int pageIndex, lvRect& rect) const {
    getHeaderRect(pageIndex, rect);
    if (rect.isEmpty()) return false;
    // The bar takes the bottom 6 pixels of the header. false means the page has no header.
    rect.top = rect.bottom - 6;
    return true;
}

// ---- layout results ---------------------------------------------------------------------

int LVDocView::getFullHeight() {
    checkRender();
    return fullHeight_;
}

int LVDocView::getPageCount() {
    checkRender();
    return pageList_.length();
}

int LVDocView::getNearestPage(int y) {
    checkRender();
    return pageList_.findNearestPage(y);
}

int LVDocView::clampScroll(int pos) {
    // When the document is shorter than the window, maxPos is negative and every position becomes
    // 0.
    int maxPos = fullHeight_ - height_;
    if (pos > maxPos) pos = maxPos;
    return pos < 0 ? 0 : pos;
}

// ---- scroll bar, progress and chapter marks ----------------------------------------------

LVScrollInfo LVDocView::scrollModeInfo(int fullHeight, int windowHeight, int scrollPos,
                                       LVString16& text) {
    LVScrollInfo info;
    int64_t full = fullHeight;
    int64_t window = windowHeight;
    int64_t pos = scrollPos;
    int shift = 0;
    // Halves every value until the full height is under 16385, so it fits a small scroll bar
    // range; shift records how many halvings. Example: 100000 px takes three (12500), a window of
    // 800 becomes 100 and a position of 40000 becomes 5000, giving maxpos 12400 and 40%.
    while (full >= 16385) {
        full >>= 1;
        window >>= 1;
        pos >>= 1;
        ++shift;
    }
    if (window < 1) window = 1;
    info.pos = static_cast<int>(pos);
    info.maxpos = static_cast<int>(std::max<int64_t>(full - window, 0));
    info.pagesize = static_cast<int>(window);
    info.shift = shift;
    int percent = full < 1 ? 0 : static_cast<int>(pos * 100 / full);
    text = number(percent) + u("%");
    return info;
}

LVString16 LVDocView::pagesPositionText(int current, int count, bool coverFirst) {
    // A book of one page or none gets no position text.
    if (count <= 1) return LVString16();
    if (!coverFirst) return number(current + 1) + u(" / ") + number(count);
    // With a cover first, the cover is not counted: "cover" at index 0, and index 3 of 10 reads "3
    // / 9".
    return current > 0 ? number(current) + u(" / ") + number(count - 1) : u("cover");
}

void LVDocView::updateScrollInfo() {
    PartialLayoutScope partial(*this);
    checkRender();
    if (viewMode_ == DVM_PAGES) {
        LVScrollInfo info;
        int c = std::max(pageIndex_, 0);
        int v = getVisiblePageCount();
        int n = getPageCountEstimate();
        // The bar moves by spreads. Example: 11 pages at 2 per screen give positions 0..5.
        info.pos = c / v;
        info.maxpos = std::max((n + v - 1) / v - 1, 0);
        info.pagesize = 1;
        info.shift = 0;
        scrollInfo_ = info;
        // A layout in steps may not have closed its first page yet.
        bool cover = pageList_.length() > 0 && pageList_[0].type == PageCover;
        positionText_ = pagesPositionText(c, n, cover);
    } else {
        // Scroll mode uses the estimated height, so the bar stays usable while the layout goes on
        // in steps.
        scrollInfo_ = scrollModeInfo(getFullHeightEstimate(), height_, scrollPos_, positionText_);
    }
}

int LVDocView::getProgress() {
    PartialLayoutScope partial(*this);
    checkRender();
    if (viewMode_ == DVM_PAGES) {
        // The result is in hundredths of a percent, 0..10000. An odd page count is rounded up in
        // two-page mode, so the last spread reaches the end. Example: page 50 of 200 gives 2500.
        int64_t n = getPageCountEstimate();
        if (getVisiblePageCount() == 2 && (n & 1)) ++n;
        if (n <= 0) return 0;
        int64_t p = static_cast<int64_t>(std::max(pageIndex_, 0)) * 10000 / n;
        return static_cast<int>(std::clamp<int64_t>(p, 0, 10000));
    }
    int64_t full = getFullHeightEstimate();
    if (full <= 0) return 0;
    int64_t p = static_cast<int64_t>(scrollPos_) * 10000 / full;
    return static_cast<int>(std::clamp<int64_t>(p, 0, 10000));
}

const std::vector<int>& LVDocView::getChapterMarks() {
    PartialLayoutScope partial(*this);
    checkRender();
    // Marks are reused only after a complete layout; see the end of this method.
    if (sectionBoundsValid_) return chapterMarks_;
    chapterMarks_.clear();
    chapterMarks_.push_back(0);
    ldomNode* root = doc_ ? doc_->getRootNode() : nullptr;
    if (root && rendered_) {
        std::vector<ldomNode*> sections;
        static const uint16_t fb2Body[] = {ElemFictionBook, ElemBody, 0};
        static const uint16_t htmlBody[] = {ElemBody, 0};
        uint16_t childId = ElemSection;
        // FB2 books are divided at the section children of FictionBook/body. Other books are
        // divided at the DocFragment children of body.
        ldomNode* body = root->findChildElement(fb2Body);
        if (!body) {
            body = root->findChildElement(htmlBody);
            childId = ElemDocFragment;
        }
        if (body) {
            for (int i = 0; i < body->getChildCount(); ++i) {
                ldomNode* c = body->getChildNode(i);
                if (c && c->isElement() && c->getNodeId() == childId) sections.push_back(c);
            }
        }
        // Both estimates are taken once, so every mark in a call is measured against the same
        // totals.
        int64_t count = getPageCountEstimate();
        int64_t full = getFullHeightEstimate();
        if (viewMode_ == DVM_PAGES && getVisiblePageCount() == 2 && (count & 1)) ++count;
        for (ldomNode* section : sections) {
            lvRect rect;
            // A section without a rectangle (not laid out yet, or not shown) gets no mark.
            if (!getNodeRect(section, 0, rect)) continue;
            int64_t mark = -1;
            if (viewMode_ == DVM_PAGES) {
                if (count > 1) {
                    // In page mode a mark is the share of pages before the section's page; in
                    // scroll mode, the share of the height above the section's top.
                    int page = pageList_.findPage(rect.top);
                    mark = static_cast<int64_t>(std::max(page, 0)) * 10000 / count;
                }
            } else if (full > 0) {
                mark = static_cast<int64_t>(std::max(rect.top, 0)) * 10000 / full;
            }
            if (mark >= 0)
                chapterMarks_.push_back(static_cast<int>(std::min<int64_t>(mark, 10000)));
        }
    }
    // The list always starts with 0 and ends with 10000, even with no sections.
    chapterMarks_.push_back(10000);
    // Marks of a part laid out are computed again as the layout goes on.
    sectionBoundsValid_ = isLayoutComplete();
    return chapterMarks_;
}

LVString16 LVDocView::getClockText() {
    // Local time as 24-hour HH:MM. An empty text is returned when the local time cannot be worked
    // out.
    time_t now = time(nullptr);
    struct tm local {};
    if (!localtime_r(&now, &local)) return LVString16();
    char buf[16];
    snprintf(buf, sizeof buf, "%02d:%02d", local.tm_hour, local.tm_min);
    return LVString16(buf);
}

bool LVDocView::setBatteryLevel(int level) {
    // Returns whether the level changed, so callers can redraw only then.
    if (level == batteryLevel_) return false;
    LOG_DEBUG("New battery state: %d", level);
    batteryLevel_ = level;
    screenCache_.clear();
    // The cached chapter marks are also dropped, so the next header draw builds them again.
    sectionBoundsValid_ = false;
    if (callback_) callback_->OnLayoutInvalidated();
    return true;
}

// ---- drawing --------------------------------------------------------------------------------

void LVDocView::drawBackground(LVDrawBuf& buf, int offsetX, int offsetY) {
    // The plain colour is laid first and shows wherever the image does not cover the buffer.
    buf.fillRect(0, 0, buf.width(), buf.height(), backgroundColor_);
    if (!backgroundImage_ || backgroundImage_->width() <= 0 || backgroundImage_->height() <= 0)
        return;
    if (backgroundTiled_) {
        int iw = backgroundImage_->width();
        int ih = backgroundImage_->height();
        // Tiles start so that the document offset scrolls the pattern along.
        int x0 = -(((offsetX % iw) + iw) % iw);
        int y0 = -(((offsetY % ih) + ih) % ih);
        for (int y = y0; y < buf.height(); y += ih)
            for (int x = x0; x < buf.width(); x += iw)
                buf.drawImage(backgroundImage_, x, y, iw, ih, false);
        return;
    }
    // Untiled, the image is stretched to each page half. The scaled copy is built again only when
    // a half's size differs from the last one.
    int halves = twoPageMode() ? 2 : 1;
    for (int i = 0; i < halves; ++i) {
        const lvRect& r = pageRects_[i];
        if (r.isEmpty()) continue;
        if (!backgroundScaled_ || backgroundScaled_->width() != r.width() ||
            backgroundScaled_->height() != r.height()) {
            backgroundScaled_ = std::make_unique<LVColorDrawBuf>(r.width(), r.height(), 16);
            backgroundScaled_->drawImage(backgroundImage_, 0, 0, r.width(), r.height(), false);
        }
        backgroundScaled_->drawInto(&buf, r.left, r.top);
    }
}

void LVDocView::drawView(LVDrawBuf& buf, int scrollPos, int pageIndex, bool rotate,
                         bool resizeBuffer) {
    PartialLayoutScope partial(*this);
    checkRender();
    // Lays out two screens or two pages past what is drawn, so both it and the next screen have
    // their layout.
    ensureLaidOut(int64_t(scrollPos) + 2 * int64_t(height_),
                  viewMode_ == DVM_PAGES && pageIndex >= 0 ? int64_t(pageIndex) + 2 : -1);
    // Only when the caller asks is the buffer sized to the window; otherwise it is drawn at its
    // own size.
    if (resizeBuffer) buf.resize(width_, height_);
    buf.setBackgroundColor(backgroundColor_);
    buf.setTextColor(textColor_);
    buf.setClipRect(nullptr);
    ldomNode* root = doc_ ? doc_->getRootNode() : nullptr;
    if (!rendered_ || !root || !mainFont_) {
        drawBackground(buf, 0, 0);
    } else if (viewMode_ == DVM_PAGES) {
        // -1 means the page is found from the scroll position.
        if (pageIndex == -1) pageIndex = pageList_.findPage(scrollPos);
        drawBackground(buf, 0, 0);
        int count = pageList_.length();
        int headerCount = getPageCountEstimate();
        if (pageIndex >= 0 && pageIndex < count) {
            lvRect first, second;
            // In two-page mode the even and odd rectangles of the spread; in single-page mode the
            // page takes the first rectangle.
            getPageRect(pageIndex & ~1, first);
            getPageRect(pageIndex | 1, second);
            if (!twoPageMode()) first = pageRects_[0];
            drawPage(buf, pageList_[pageIndex], first, headerCount, 1);
            if (twoPageMode() && pageIndex + 1 < count)
                drawPage(buf, pageList_[pageIndex + 1], second, headerCount, 1);
        }
    } else {
        // Glyphs cut by the buffer's edges are shown while scrolling, and hidden again before
        // returning.
        buf.setHideCutGlyphs(false);
        drawBackground(buf, 0, scrollPos);
        // The cover is drawn only while its page is still at least partly on screen, shifted up by
        // the scroll position.
        if (pageList_.length() > 0 && pageList_[0].type == PageCover &&
            scrollPos < pageList_[0].height) {
            lvRect clip = buf.clipRect();
            lvRect rc(clip.left + marginLeft_, clip.top + marginTop_ - scrollPos,
                      clip.right - marginRight_, clip.bottom - scrollPos - marginBottom_);
            drawCoverPage(buf, rc);
        }
        // The document is drawn across the whole buffer between the side margins, shifted up by
        // the scroll position.
        DrawDocument(buf, root, marginLeft_, 0, buf.width() - marginLeft_ - marginRight_,
                     buf.height(), 0, -scrollPos, buf.height(), &selectionMarks_, &bookmarkMarks_);
        buf.setHideCutGlyphs(true);
    }
    buf.setClipRect(nullptr);
    // Rotation comes last, after everything has been drawn in unrotated coordinates.
    if (rotate && rotation_) buf.rotate(rotation_);
}

void LVDocView::drawPage(LVDrawBuf& buf, const LVPageEntry& page, const lvRect& pageRect,
                         int pageCount, int firstNumber) {
    int h = getHeaderHeight();
    buf.setHideCutGlyphs(true);
    bool cover = page.type == PageCover;
    // The text area starts below the top margin and the header and is as tall as the page's
    // content, not the whole rectangle.
    lvRect clip(pageRect.left + marginLeft_, pageRect.top + marginTop_ + h,
                pageRect.right - marginRight_, 0);
    clip.bottom = clip.top + page.height;
    // The cover page has no header: its picture takes the whole page within
    // the margins.
    if (cover)
        clip = lvRect(clip.left, pageRect.top + marginTop_, clip.right,
                      pageRect.bottom - marginBottom_);
    if (!cover && (headerFlags_ != 0 || !headerOverride_.empty())) {
        int flags = headerFlags_;
        // On a spread, odd pages drop the author and even pages keep only the author, chapter
        // marks and flag bits above 0xFF.
        if (twoPageMode()) {
            if (page.index & 1)
                flags &= ~PGHDR_AUTHOR;
            else
                flags &= PGHDR_AUTHOR | PGHDR_CHAPTER_MARKS | ~0xFF;
        }
        lvRect headerRect;
        getHeaderRect(page.index, headerRect);
        // With firstNumber 1, the page index and count pass to drawHeader unchanged.
        drawHeader(buf, headerRect, firstNumber + page.index - 1, flags,
                   pageCount + firstNumber - 1);
    }
    buf.setClipRect(&clip);
    if (cover) {
        drawCoverPage(buf, clip);
        buf.setClipRect(nullptr);
        return;
    }
    ldomNode* root = doc_->getRootNode();
    if (!selectionMarks_.empty())
        LOG_TRACE("Entering DrawDocument() : %d ranges", static_cast<int>(selectionMarks_.size()));
    int width = pageRect.width() - marginLeft_ - marginRight_;
    // A page of zero height draws no main text, only its footnotes.
    if (page.height != 0)
        DrawDocument(buf, root, pageRect.left + marginLeft_, clip.top, width, page.height, 0,
                     -page.start, height_, &selectionMarks_, &bookmarkMarks_);
    // Footnotes start 8 px below the text, one under another, each clipped to its own height.
    int y = clip.top + page.height + 8;
    bool drawn = false;
    for (const LVFootnoteFragment& f : page.footnotes) {
        if (f.height <= 0) continue;
        lvRect fc(pageRect.left + marginLeft_, y, pageRect.right - marginRight_, y + f.height);
        buf.setClipRect(nullptr);
        buf.setClipRect(&fc);
        DrawDocument(buf, root, pageRect.left + marginLeft_, y, width, f.height, 0, -f.start,
                     height_, &selectionMarks_, nullptr);
        y += f.height;
        drawn = true;
    }
    buf.setClipRect(nullptr);
    // A one-pixel separator 4 px below the text is drawn only when at least one footnote was
    // drawn, in the text colour with 0x55 as its top byte.
    if (drawn) {
        int ly = clip.top + page.height + 4;
        buf.fillRect(pageRect.left + marginLeft_, ly, pageRect.right - marginRight_, ly + 1,
                     (textColor_ & 0xFFFFFF) | 0x55000000);
    }
}

LVString16 LVDocView::fitTextWithEllipsis(const LVString16& text, LVFont* font, int width) {
    if (!font) return LVString16();
    // Text that fits is returned whole. Otherwise prefixes are shortened one character at a time
    // with "..." appended, down to two characters.
    if (font->textWidth(text) <= width) return text;
    for (int n = text.length() - 1; n >= 2; --n) {
        LVString16 s = text.substr(0, n) + u("...");
        if (font->textWidth(s) <= width) return s;
    }
    // An empty text when not even two characters and the dots fit.
    return LVString16();
}

LVString16 LVDocView::formatPageHeaderText(int pageIndex, int flags, int pageCount, int progress,
                                           int batteryLevel, bool batteryAsText, bool estimated) {
    LVString16 text;
    // No text when the page count is zero or negative.
    if (pageCount <= 0) return text;
    // Example: page index 4 of 120 with number, count and percent flags and progress 2567 gives "5
    // / 120  25,67%". An estimated count is shown as "≈120".
    if (flags & PGHDR_PAGE_NUMBER) text += number(pageIndex + 1);
    if (flags & PGHDR_PAGE_COUNT) {
        if (!text.empty()) text += u(" / ");
        if (estimated) text += LVString16("\u2248");
        text += number(pageCount);
    }
    if (flags & PGHDR_PERCENT) {
        if (!text.empty()) text += u("  ");
        char buf[32];
        snprintf(buf, sizeof buf, "%d,%02d%%", progress / 100, progress % 100);
        text += u(buf);
    }
    // A negative battery level shows no text. Text form shows as "  [80%]" at the end.
    if ((flags & PGHDR_BATTERY) && batteryAsText && batteryLevel >= 0)
        text += u("  [") + number(batteryLevel) + u("%]");
    return text;
}

LVString16 LVDocView::getPageHeaderText(int pageIndex, int flags, int pageCount) {
    bool batteryAsText =
        settings_->getBoolOr("window.status.battery.percent", true) || batteryIcons_.size() < 3;
    return formatPageHeaderText(pageIndex, flags, pageCount, getProgress(), batteryLevel_,
                                batteryAsText, !isLayoutComplete());
}

void LVDocView::drawHeader(LVDrawBuf& buf, const lvRect& headerRc, int pageIndex, int flags,
                           int pageCount) {
    // No header rectangle (the cover page) or no header font draws nothing. The clip and text
    // colour are restored at the end.
    if (headerRc.isEmpty() || !headerFont_) return;
    lvRect oldClip = buf.clipRect();
    uint32_t oldText = buf.textColor();
    lvRect rect = headerRc;
    buf.setClipRect(&rect);
    // A header colour of 0xFF000000 means the header uses the text colour.
    uint32_t color = headerColor_ == 0xFF000000 ? textColor_ : headerColor_;
    buf.setTextColor(color);

    bool spread = twoPageMode();
    // The left page of a spread shows a full thin line, with progress forced to 10000. The
    // progress bar and marks show on the right page only.
    bool leftPage = spread && !(pageIndex & 1);
    int p = getProgress();
    if (leftPage) {
        p = 10000;
        buf.fillRect(rect.left, rect.bottom - 2, rect.right, rect.bottom - 1, color);
    }
    // The progress bar with the chapter marks.
    std::vector<int> marks;
    if (!leftPage && (flags & PGHDR_CHAPTER_MARKS)) {
        const std::vector<int>& all = getChapterMarks();
        // Marks are drawn only when there are fewer than one per 5 pixels of width; otherwise the
        // bar shows no marks.
        if (static_cast<int>(all.size()) < rect.width() / 5) marks = all;
    }
    int width = rect.width();
    int readEnd = rect.left + static_cast<int>(static_cast<int64_t>(p) * width / 10000);
    std::vector<int> markX;
    for (int m : marks)
        markX.push_back(static_cast<int>(static_cast<int64_t>(width - 1) * m / 10000) + rect.left);
    for (int x = rect.left; x < rect.right; ++x) {
        bool isMark = std::find(markX.begin(), markX.end(), x) != markX.end();
        bool read = x < readEnd;
        int t = 1;
        // Read columns are 3 px and unread ones 1 px. A mark leaves a gap in the read part and a 3
        // px tick in the unread part. Example: t 3 fills bottom-3 to bottom, t 1 fills bottom-2 to
        // bottom-1.
        if (!leftPage) t = read ? (isMark ? 0 : 3) : (isMark ? 3 : 1);
        if (t <= 0) continue;
        buf.fillRect(x, rect.bottom - (t / 2 + 2), x + 1, rect.bottom + t / 2 - 1, color);
    }

    int hh = rect.height();
    // The text is centred vertically in the header and raised 2 px above the bar.
    int textTop = rect.top + (hh - headerFont_->height()) / 2 - 2;
    LVString16 title;
    if (!headerOverride_.empty()) {
        title = headerOverride_;
    } else {
        // Icons at the left, except on the right page of a spread.
        if (!(spread && (pageIndex & 1))) {
            for (const LVImageSourceRef& icon : headerIcons_) {
                if (!icon || icon->width() <= 0 || icon->height() <= 0) continue;
                int iy = textTop + (headerFont_->height() - icon->height()) / 2;
                buf.drawImage(icon, rect.left, iy, icon->width(), icon->height());
                rect.left += icon->width() + 4;
            }
        }
        bool batteryAsText =
            settings_->getBoolOr("window.status.battery.percent", true) || batteryIcons_.size() < 3;
        // In icon form, a level of -1 still draws the frame. The indicator is as wide as the first
        // icon, or 32 px without one.
        if ((flags & PGHDR_BATTERY) && batteryLevel_ >= -1 && !batteryAsText) {
            int bw = batteryIcons_[0] ? batteryIcons_[0]->width() : 32;
            lvRect br(rect.right - 2 - bw, rect.top, rect.right - 2, rect.bottom - 5);
            drawBatteryIndicator(buf, br, br.height() > 30);
            // Each item drawn at the right moves rect.right left, so the next item and the title
            // stay clear of it.
            rect.right = br.left - hh / 2;
        }
        LVString16 pageText = getPageHeaderText(pageIndex, flags, pageCount);
        if (!pageText.empty()) {
            int w = headerFont_->textWidth(pageText);
            headerFont_->drawText(&buf, rect.right - w, textTop, pageText.c_str(),
                                  pageText.length(), u'?', nullptr, false, 0, 0);
            rect.right -= w + hh / 2;
        }
        if (flags & PGHDR_CLOCK) {
            LVString16 clock = getClockText();
            lastClockText_ = clock;
            int w = headerFont_->textWidth(clock) + 2;
            headerFont_->drawText(&buf, rect.right - w, textTop, clock.c_str(), clock.length(),
                                  u'?', nullptr, false, 0, 0);
            rect.right -= w + hh / 2 + 2;
        }
        LVString16 authors, bookTitle;
        if (flags & PGHDR_AUTHOR) authors = docProps_->getStringOr("doc.authors", "");
        if (flags & PGHDR_TITLE) bookTitle = docProps_->getStringOr("doc.title", "");
        authors.trimBlanks();
        bookTitle.trimBlanks();
        // With neither author nor title, the file name stands in when the title flag is set.
        if (authors.empty() && bookTitle.empty() && (flags & PGHDR_TITLE))
            bookTitle = docProps_->getStringOr("doc.file.name", "");
        if (!authors.empty() && !bookTitle.empty()) {
            LVString16 dotted = authors + u(".");
            int room = rect.right - rect.left - 10;
            // When "authors.  title" does not fit, odd pages show the title and even pages the
            // authors.
            if (room < headerFont_->textWidth(dotted) + headerFont_->textWidth(bookTitle) + 10)
                title = (pageIndex & 1) ? bookTitle : authors;
            else
                title = dotted + u("  ") + bookTitle;
        } else {
            title = !authors.empty() ? authors : bookTitle;
        }
    }
    lvRect textClip = rect;
    // The title stops 10 px short of the right-hand items and is cut with an ellipsis to fit.
    textClip.right -= 10;
    if (!title.empty() && !textClip.isEmpty()) {
        buf.setClipRect(nullptr);
        buf.setClipRect(&textClip);
        LVString16 fitted = fitTextWithEllipsis(title, headerFont_.get(), textClip.width());
        headerFont_->drawText(&buf, rect.left, textTop, fitted.c_str(), fitted.length(), u'?',
                              nullptr, false, 0, 0);
    }
    buf.setClipRect(nullptr);
    buf.setClipRect(&oldClip);
    buf.setTextColor(oldText);
}

void LVDocView::drawBatteryIndicator(LVDrawBuf& buf, const lvRect& rect, bool landscape) {
    // A level of -2 hides the indicator entirely.
    if (batteryLevel_ == -2 || rect.isEmpty()) return;
    lvRect oldClip = buf.clipRect();
    uint32_t oldText = buf.textColor();
    uint32_t oldBack = buf.backgroundColor();
    size_t n = batteryIcons_.size();
    if (n >= 2 && batteryIcons_[0]) {
        // Icon mode: the first icon is the frame, icons 1 .. n-2 show levels.
        buf.drawImage(batteryIcons_[0], rect.left, rect.top, rect.width(), rect.height());
        if (n > 2 && batteryLevel_ >= 0) {
            size_t levels = n - 2;
            // Example: 6 icons give 4 level icons; level 0 picks icon 1, 50 picks icon 2 and 100
            // picks icon 4. The min keeps larger levels on the top icon.
            size_t i = 1 + std::min(levels - 1, static_cast<size_t>(batteryLevel_) * levels / 101);
            if (batteryIcons_[i])
                buf.drawImage(batteryIcons_[i], rect.left, rect.top, rect.width(), rect.height());
        }
    } else {
        // -1 passes through as given. Other levels are clamped to 0..100 for the built-in icon.
        buf.drawBatteryIcon(rect, batteryLevel_ == -1 ? -1 : std::clamp(batteryLevel_, 0, 100),
                            !landscape);
    }
    buf.setClipRect(nullptr);
    buf.setClipRect(&oldClip);
    buf.setTextColor(oldText);
    buf.setBackgroundColor(oldBack);
}

void LVDocView::drawCoverPage(LVDrawBuf& buf, const lvRect& rect) {
    // Pages under 130 px on either side get no cover. The base font size grows with width: 450 px
    // gives 20, so title 24 and series 17.
    if (rect.width() < 130 || rect.height() < 130) return;
    int rw = rect.width();
    int b = rw < 200 ? 16 : rw < 300 ? 18 : rw < 500 ? 20 : rw < 700 ? 22 : 24;

    LVImageSourceRef image = getCoverImage();
    bool ownCover = image && rect.height() >= 31;
    // Without the book's own cover the default one is drawn, with the text written over it.
    if (!ownCover) image = defaultCover_;
    if (image && image->width() > 0 && image->height() > 0) {
        int64_t iw = image->width();
        int64_t ih = image->height();
        int64_t rh = rect.height();
        // 16.16 factors; the smaller one keeps the image inside.
        int64_t fx = static_cast<int64_t>(rw) * 65536 / iw;
        int64_t fy = rh * 65536 / ih;
        int64_t f = std::min(fx, fy);
        // Scaled to fit, keeping its shape, and centred: the whole picture
        // shows, however its proportions differ from the page's.
        int64_t dw = std::min<int64_t>(iw * f >> 16, rw);
        int64_t dh = std::min<int64_t>(ih * f >> 16, rh);
        if (dw > 0 && dh > 0) {
            int x = rect.left + static_cast<int>((rw - dw) / 2);
            int y = rect.top + static_cast<int>((rh - dh) / 2);
            buf.drawImage(image, x, y, static_cast<int>(dw), static_cast<int>(dh));
        }
        // The book's own cover is drawn alone; only the default cover gets the text.
        if (ownCover) return;
    }
    // Authors, title and series as centred paragraphs.
    LVFontManager* fm = fontManager();
    if (!fm) return;
    LVFontRef authorFont = fm->findFont(b, 700, 0, FontFamilySerif, kCoverFontFace);
    LVFontRef titleFont = fm->findFont(b + 4, 700, 0, FontFamilySerif, kCoverFontFace);
    LVFontRef seriesFont = fm->findFont(b - 3, 400, 1, FontFamilySerif, kCoverFontFace);
    if (!authorFont || !titleFont || !seriesFont) return;
    LVString16 authors = docProps_->getStringOr("doc.authors", "");
    LVString16 title = docProps_->getStringOr("doc.title", "");
    LVString16 series = docProps_->getStringOr("doc.series.name", "");
    authors.trimBlanks();
    title.trimBlanks();
    series.trimBlanks();
    // A missing title is replaced by "no title", so the block always has at least one paragraph.
    if (title.empty()) title = u("no title");
    if (!series.empty()) {
        LVString16 num = docProps_->getStringOr("doc.series.number", "");
        if (!num.empty()) series += u(" #") + num;
    }
    LVTextBlock block;
    uint32_t flags = SrcAlignCenter | SrcOwnText;
    if (!authors.empty())
        block.addTextSource(authorFont, authors.c_str(), authors.length(), textColor_, kNoColor,
                            flags, 16, 0, nullptr, 0, 0);
    block.addTextSource(titleFont, title.c_str(), title.length(), textColor_, kNoColor, flags, 16,
                        0, nullptr, 0, 0);
    if (!series.empty())
        block.addTextSource(seriesFont, series.c_str(), series.length(), textColor_, kNoColor,
                            flags, 16, 0, nullptr, 0, 0);
    // The text takes three quarters of the width and is centred both ways on the page.
    int width = rw * 3 / 4;
    int height = block.format(width, rect.height());
    int x = rect.left + (rw - width) / 2;
    int y = rect.top + (rect.height() - height) / 2;
    block.draw(buf, x, y, nullptr, nullptr);
}

// ---- screen images ----------------------------------------------------------------------------

void LVDocView::screenTarget(int delta, int& scrollPos, int& pageIndex) {
    if (viewMode_ == DVM_PAGES) {
        // In page mode the target is delta screens of pages away, which may be out of range;
        // callers check it against the page list.
        scrollPos = -1;
        pageIndex = pageIndex_ + delta * getVisiblePageCount();
        return;
    }
    pageIndex = -1;
    scrollPos = scrollPos_ + delta * height_;
    // Example: scrollPos_ 9200, fullHeight_ 10000, height_ 800 and delta 1: 10000 clamps back to
    // 9200, so -1 means there is no further screen.
    if (delta != 0) {
        int clamped = clampScroll(scrollPos);
        scrollPos = clamped == scrollPos_ ? -1 : clamped;
    }
}

LVDrawBufRef LVDocView::getScreenImage(int delta) {
    PartialLayoutScope partial(*this);
    checkRender();
    // Lays out two screens past the target, for either mode.
    ensureLaidOut(int64_t(scrollPos_) + (int64_t(delta) + 2) * height_,
                  viewMode_ == DVM_PAGES
                      ? int64_t(pageIndex_) + (int64_t(delta) + 2) * getVisiblePageCount()
                      : -1);
    // With a clock in the header, drawn pages go stale once the minute changes, so the cache is
    // emptied.
    if (viewMode_ == DVM_PAGES && (headerFlags_ & PGHDR_CLOCK) && !lastClockText_.empty() &&
        getClockText() != lastClockText_)
        screenCache_.clear();  // the header's clock moved on
    int pos = -1, page = -1;
    screenTarget(delta, pos, page);
    // Screens outside the book return an empty reference.
    if (viewMode_ == DVM_PAGES ? (page < 0 || page >= pageList_.length()) : pos < 0)
        return LVDrawBufRef();
    if (LVDrawBufRef found = screenCache_.find(pos, page)) return found;
    // On a miss a new screen is started and then looked up in the cache again.
    prepareScreenImage(delta);
    return screenCache_.find(pos, page);
}

void LVDocView::prepareScreenImage(int delta) {
    PartialLayoutScope partial(*this);
    checkRender();
    ensureLaidOut(int64_t(scrollPos_) + (int64_t(delta) + 2) * height_,
                  viewMode_ == DVM_PAGES
                      ? int64_t(pageIndex_) + (int64_t(delta) + 2) * getVisiblePageCount()
                      : -1);
    int pos = -1, page = -1;
    screenTarget(delta, pos, page);
    // Out-of-range targets and screens already cached or being drawn are left as they are.
    if (viewMode_ == DVM_PAGES ? (page < 0 || page >= pageList_.length()) : pos < 0) return;
    if (screenCache_.find(pos, page)) return;
    LVDrawBufRef buf;
    int bpp = bitsPerPixel_;
    // 16 bits makes a 16-bit colour buffer; 32 or -1 a 32-bit one; 1, 2, 3, 4 or 8 a grey buffer
    // of that depth; any other depth a 32-bit colour buffer.
    if (bpp == 16 || bpp == 32 || bpp == -1)
        buf = std::make_shared<LVColorDrawBuf>(width_, height_, bpp == 16 ? 16 : 32);
    else if (bpp == 1 || bpp == 2 || bpp == 3 || bpp == 4 || bpp == 8)
        buf = std::make_shared<LVGrayDrawBuf>(width_, height_, bpp);
    else
        buf = std::make_shared<LVColorDrawBuf>(width_, height_, 32);
    // The thread gets a raw pointer to the buffer. The cache slot holds both the shared buffer and
    // the thread, so they are replaced together.
    auto thread = std::make_unique<LVDrawThread>(this, pos, page, buf.get());
    screenCache_.set(pos, page, buf, std::move(thread));
}
