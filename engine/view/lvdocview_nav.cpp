// Moving through a book: the pending pointer that survives every re-layout,
// scrolling and paging, screen offsets and scroll-bar values, chapters,
// window points to tree positions, the back/forward history, the links on
// the screen and following them (inside the book and into other files of
// its folder or archive), the reading history and the numbered bookmarks.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "dom/ldomnode.h"
#include "dom/nametables.h"
#include "dom/toc.h"
#include "foundation/log.h"
#include "layout/text_block.h"
#include "streams/dircontainer.h"
#include "streams/paths.h"
#include "view/lvdocview.h"
#include "view/partial_layout.h"

namespace {

LVString16 u(const char* utf8) { return LVString16(utf8); }

// UTF-8 for a log line.
std::string logText(const LVString16& s) { return encodeUtf8(s).c_str(); }

bool isAsciiLetter(lvchar16 c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// A link with a URL scheme ("http:", "mailto:") leads outside the book.
bool hasScheme(const LVString16& link) {
    if (link.empty() || !isAsciiLetter(link[0])) return false;
    for (int32_t i = 1; i < link.length(); ++i) {
        lvchar16 c = link[i];
        if (c == u':') return true;
        if (!isAsciiLetter(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.')
            return false;
    }
    return false;
}

// The canonical form of a path that exists (symbolic links resolved); the
// path itself when it does not.
LVString16 realPath(const LVString16& path) {
    LVString8 local = wideToLocal(path);
    char* real = realpath(local.c_str(), nullptr);
    if (!real) return path;
    LVString16 out = localToWide(real);
    free(real);
    return out;
}

// Collects the links met in a range: every `a` element with an href, as
// the range of its first child, each once.
class LinkKeeper : public ldomNodeCallback {
public:
    explicit LinkKeeper(ldomXRangeList& list) : list_(list) {
        for (const ldomXRange& r : list_) starts_.insert(r.getStart().getNode());
    }
    bool onElement(ldomNode* element) override {
        if (element->getNodeId() != ElemA || element->getHRef().empty()) return true;
        ldomNode* first = element->getChildNode(0);
        if (!first || !starts_.insert(first).second) return true;
        ldomXRange range(first);
        range.setFlags(1);
        list_.add(range);
        return true;
    }

private:
    ldomXRangeList& list_;
    std::unordered_set<ldomNode*> starts_;
};

}  // namespace

// Where a link or a history entry leads.
struct LVDocView::LinkTarget {
    bool inArchive = false;
    bool allowed = true;  // inside the book's folder or archive
    LVString16 path;      // the full file path, or the entry inside the archive
};

// ---- navigation history ------------------------------------------------------------------

bool LVNavigationHistory::save(const LVString16& entry) {
    if (atEnd() && !entries_.empty() && entries_.back() == entry) return false;
    if (cursor_ < count() && entries_[static_cast<size_t>(cursor_)] == entry) {
        ++cursor_;
        return true;
    }
    entries_.resize(static_cast<size_t>(cursor_));
    entries_.push_back(entry);
    cursor_ = count();
    return true;
}

LVString16 LVNavigationHistory::back() {
    if (cursor_ <= 0) return LVString16();
    --cursor_;
    return entries_[static_cast<size_t>(cursor_)];
}

LVString16 LVNavigationHistory::forward() {
    if (cursor_ >= count() - 1) return LVString16();
    ++cursor_;
    return entries_[static_cast<size_t>(cursor_)];
}

// ---- the pending pointer ---------------------------------------------------------------------

void LVDocView::documentReplaced() {
    pending_ = ldomPosition();
    pendingLineShare_ = 0;
    positionSet_ = false;
    pendingOnScreen_ = true;
    selectionMarks_.clear();
    bookmarkMarks_.clear();
    textIndex_.reset();
    ++docGeneration_;
    // A new book's first layout may be done in steps.
    progressiveNext_ = true;
    layoutComplete_ = true;
    preview_ = false;
    previewStream_.reset();
    previewScale_ = 1.0;
    dropRest();
}

int LVDocView::screenTop() const {
    if (viewMode_ != DVM_PAGES) return scrollPos_;
    if (pageIndex_ < 0 || pageIndex_ >= pageList_.length()) return -1;
    return pageList_[pageIndex_].start;
}

ldomPosition LVDocView::topPointerAt(int y) {
    if (!doc_ || !rendered_) return ldomPosition();
    ldomPosition p = createXPointer(doc_.get(), 0, y);
    lvRect r;
    // A line that starts above y is only partly on the screen: the next one
    // is the first on it.
    if (getPositionRect(p, r) && r.top < y && r.bottom > y) {
        ldomPosition next = createXPointer(doc_.get(), 0, r.bottom);
        lvRect nr;
        if (getPositionRect(next, nr) && nr.top >= y) return next;
    }
    return p;
}

ldomPosition LVDocView::screenTopPointer() {
    int top = screenTop();
    return top < 0 ? ldomPosition() : topPointerAt(top);
}

void LVDocView::savePendingFromScreen() {
    // The very start is kept as no pointer, so that a new layout shows the
    // cover and the first page again.
    pending_ = screenTop() <= 0 ? ldomPosition() : screenTopPointer();
    pendingLineShare_ = 0;
    pendingOnScreen_ = true;
}

ldomPosition LVDocView::shownTopLine(int32_t& lineShare) {
    lineShare = 0;
    if (!doc_ || !rendered_) return ldomPosition();
    // Not shown yet: the place waiting to be shown.
    if (!positionSet_) {
        lineShare = pendingLineShare_;
        return pending_;
    }
    ldomPosition kept = pendingOnScreen_ && !pending_.isNull() ? pending_ : screenTopPointer();
    if (viewMode_ == DVM_PAGES || scrollPos_ <= 0) return kept;
    ldomPosition p = createXPointer(doc_.get(), 0, scrollPos_);
    lvRect r;
    if (p.isNull() || !getPositionRect(p, r) || r.top > scrollPos_ || r.bottom <= scrollPos_ ||
        r.height() <= 0)
        return kept;
    lineShare = static_cast<int32_t>((int64_t(scrollPos_) - r.top) * 10000 / r.height());
    return p;
}

void LVDocView::rememberPosition() {
    if (!rendered_ || !doc_ || !positionSet_ || pendingOnScreen_) return;
    savePendingFromScreen();
}

void LVDocView::applyPendingPosition() {
    bool laidOut = renderIfNeeded();
    if (rendered_ && !positionSet_) {
        // A layout in steps goes on up to the place (a link's target).
        if (!layoutComplete_ && !pending_.isNull()) layOutToPending();
        positionSet_ = true;
        int y = pending_.isNull() ? -1 : getPositionPoint(pending_).y;
        if (y < 0) pending_ = ldomPosition();
        // A place kept from an earlier reading: as far down its line as the
        // screen was then (after a relayout, the same share of the line).
        lvRect line;
        if (y >= 0 && pendingLineShare_ > 0 && viewMode_ != DVM_PAGES &&
            getPositionRect(pending_, line) && line.height() > 0)
            y = line.top +
                static_cast<int>((int64_t(pendingLineShare_) * line.height() + 5000) / 10000);
        if (viewMode_ == DVM_PAGES)
            placePage(y < 0 ? 0 : pageList_.findNearestPage(y));
        else
            placeScroll(y < 0 ? 0 : y);
        pendingOnScreen_ = true;
        updateScrollInfo();
    }
    if (laidOut) updateBookmarkHighlights();
}

void LVDocView::showPointer(const ldomPosition& pointer) {
    // Shown by the next drawing or move, which lays out up to it.
    PartialLayoutScope partial(*this);
    renderIfNeeded();
    pending_ = pointer;
    pendingLineShare_ = 0;
    positionSet_ = false;
    pendingOnScreen_ = true;
}

ldomPosition LVDocView::getTopPointer() {
    completeOpen();  // a position in the whole book
    PartialLayoutScope partial(*this);
    checkRender();
    if (!doc_ || !rendered_) return ldomPosition();
    // A kept place shown part way down its line (scroll mode): the first
    // line wholly on the screen, as for any other screen.
    if (pendingOnScreen_ && !pending_.isNull() &&
        (pendingLineShare_ == 0 || viewMode_ == DVM_PAGES))
        return pending_;
    return screenTopPointer();
}

int LVDocView::getPointerPage(const ldomPosition& pointer) {
    if (pointer.isNull()) return -1;
    // A pointer into the start of a book whose whole text takes the start's
    // place meanwhile points into a freed document.
    uint64_t generation = docGeneration_;
    checkRender();
    if (generation != docGeneration_) return -1;
    int y = getPositionPoint(pointer).y;
    return y < 0 ? -1 : pageList_.findNearestPage(y);
}

// ---- moving ------------------------------------------------------------------------------------

void LVDocView::placeScroll(int y) {
    if (viewMode_ == DVM_PAGES) {
        int page = pageList_.findNearestPage(y);
        if (page >= 0 && twoPageMode()) page &= ~1;
        pageIndex_ = page < 0 ? 0 : page;
        scrollPos_ = page < 0 ? 0 : pageList_[page].start;
        return;
    }
    scrollPos_ = clampScroll(y);
    int n = pageList_.length();
    bool past =
        n == 0 || static_cast<int64_t>(scrollPos_) >=
                      static_cast<int64_t>(pageList_[n - 1].start) + pageList_[n - 1].height;
    pageIndex_ = past ? -1 : pageList_.findNearestPage(scrollPos_);
}

bool LVDocView::placePage(int index) {
    int n = pageList_.length();
    if (n <= 0) return false;
    // A page outside the list shows the nearest one (the first or the last)
    // rather than jumping back to the start.
    bool valid = index >= 0 && index < n;
    int page = std::clamp(index, 0, n - 1);
    if (viewMode_ == DVM_PAGES) {
        if (twoPageMode()) page &= ~1;
        scrollPos_ = pageList_[page].start;
    } else {
        scrollPos_ = clampScroll(pageList_[page].start);
    }
    pageIndex_ = page;
    return valid;
}

void LVDocView::setScrollPosition(int y, bool savePointer) {
    PartialLayoutScope partial(*this);
    positionSet_ = true;
    checkRender();
    ensureLaidOut(int64_t(y) + 2 * int64_t(height_), -1);
    positionSet_ = true;
    if (!rendered_) return;
    placeScroll(y);
    if (savePointer)
        savePendingFromScreen();
    else
        pendingOnScreen_ = false;
    updateScrollInfo();
}

int LVDocView::getScrollPosition() {
    PartialLayoutScope partial(*this);
    checkRender();
    if (viewMode_ == DVM_PAGES && pageIndex_ >= 0 && pageIndex_ < pageList_.length())
        return pageList_[pageIndex_].start;
    return scrollPos_;
}

bool LVDocView::showPage(int index, bool savePointer) {
    PartialLayoutScope partial(*this);
    checkRender();
    ensureLaidOut(0, int64_t(index) + 2 * getVisiblePageCount());
    if (pageList_.length() <= 0) return false;
    bool valid = placePage(index);
    positionSet_ = true;
    if (savePointer)
        savePendingFromScreen();
    else
        pendingOnScreen_ = false;
    updateScrollInfo();
    if (valid) updateBookmarkHighlights();
    return valid;
}

int LVDocView::getCurrentPage() {
    PartialLayoutScope partial(*this);
    checkRender();
    if (viewMode_ == DVM_PAGES && pageIndex_ >= 0 && pageIndex_ < pageList_.length())
        return pageIndex_;
    return pageList_.findNearestPage(scrollPos_);
}

int LVDocView::nextScreenOffset() {
    PartialLayoutScope partial(*this);
    checkRender();
    ensureLaidOut(int64_t(scrollPos_) + 3 * int64_t(height_),
                  viewMode_ == DVM_PAGES ? int64_t(pageIndex_) + 3 * getVisiblePageCount() : -1);
    if (viewMode_ != DVM_PAGES) return scrollPos_ + height_;
    int n = pageList_.length();
    if (n <= 0) return 0;
    int next = getCurrentPage() + getVisiblePageCount();
    return pageList_[next < n ? next : n - 1].start;
}

int LVDocView::previousScreenOffset() {
    PartialLayoutScope partial(*this);
    checkRender();
    if (viewMode_ != DVM_PAGES) return scrollPos_ - height_;
    if (pageList_.length() <= 0) return 0;
    return pageList_[std::max(getCurrentPage() - getVisiblePageCount(), 0)].start;
}

bool LVDocView::moveByScreens(int delta) {
    PartialLayoutScope partial(*this);
    checkRender();
    if (viewMode_ == DVM_PAGES) {
        int before = pageIndex_;
        int64_t target = static_cast<int64_t>(getCurrentPage()) +
                         static_cast<int64_t>(delta) * getVisiblePageCount();
        showPage(static_cast<int>(std::clamp<int64_t>(target, -1, INT_MAX)), true);
        return pageIndex_ != before;
    }
    int before = scrollPos_;
    int64_t target = static_cast<int64_t>(scrollPos_) + static_cast<int64_t>(delta) * height_;
    setScrollPosition(static_cast<int>(std::clamp<int64_t>(target, INT_MIN, INT_MAX)), true);
    return scrollPos_ != before;
}

int LVDocView::scrollValueToPosition(int value) {
    updateScrollInfo();
    if (viewMode_ == DVM_PAGES) {
        int n = pageList_.length();
        if (n <= 0) return 0;
        int64_t page = static_cast<int64_t>(value) * getVisiblePageCount();
        return pageList_[static_cast<int>(std::clamp<int64_t>(page, 0, n - 1))].start;
    }
    int64_t pos = static_cast<int64_t>(std::max(value, 0)) << scrollInfo_.shift;
    return static_cast<int>(std::min<int64_t>(pos, fullHeight_));
}

bool LVDocView::showScrollValue(int value) {
    if (viewMode_ != DVM_PAGES) {
        setScrollPosition(scrollValueToPosition(value), true);
        return true;
    }
    checkRender();
    int n = pageList_.length();
    if (n <= 0) return false;
    int64_t page = static_cast<int64_t>(value) * getVisiblePageCount();
    int target = static_cast<int>(std::clamp<int64_t>(page, 0, n - 1));
    if (target == getCurrentPage()) return false;
    return showPage(target, true);
}

void LVDocView::getTocList(std::vector<ldomTocItem*>& list) {
    list.clear();
    checkRender();
    ldomTocItem* root = doc_ ? doc_->getToc() : nullptr;
    if (!root) return;
    int64_t height = fullHeight_;
    int n = pageList_.length();
    int64_t end =
        n > 0 ? static_cast<int64_t>(pageList_[n - 1].start) + pageList_[n - 1].height : 0;
    // Depth first without recursion: the contents of a book may nest deeply.
    std::vector<std::pair<ldomTocItem*, int>> stack{{root, 0}};
    while (!stack.empty()) {
        auto& [item, i] = stack.back();
        if (i >= item->getChildCount()) {
            stack.pop_back();
            continue;
        }
        ldomTocItem* child = item->getChild(i++);
        int y = getPositionPoint(child->getPosition()).y;
        child->setPage(y < 0 || y >= end ? -1 : pageList_.findNearestPage(y));
        child->setPercent(y < 0 || height < 1 ? -1 : static_cast<int>(y * int64_t(10000) / height));
        if (child->getLevel() > 0) list.push_back(child);
        stack.emplace_back(child, 0);
    }
}

bool LVDocView::moveByChapter(int direction) {
    std::vector<ldomTocItem*> toc;
    getTocList(toc);
    if (toc.empty()) return false;
    int n = pageList_.length();
    if (n <= 0) return false;
    int c = getCurrentPage();
    int v = getVisiblePageCount();
    int before = 0, after = n - 1;
    for (ldomTocItem* item : toc) {
        int p = item->getPage();
        if (p < 0) continue;
        if (p < c) before = std::max(before, p);
        if (p >= c + v) after = std::min(after, p);
    }
    int target = direction < 0 ? before : after;
    if (viewMode_ == DVM_PAGES && twoPageMode()) target &= ~1;
    // Scroll mode cannot show the start of a page near the end: there a move
    // that would not change the window is no move.
    if (target == c ||
        (viewMode_ != DVM_PAGES && clampScroll(pageList_[target].start) == scrollPos_))
        return false;
    savePosToNavigationHistory();
    showPage(target, true);
    return true;
}

// ---- points and ranges
// ------------------------------------------------------------------------------

bool LVDocView::windowToDocPoint(int& x, int& y) {
    PartialLayoutScope partial(*this);
    checkRender();
    // Undo the turn drawing gave the screen (LVDrawBuf::rotate).
    switch (rotation_) {
        case 1: {
            int t = x;
            x = y;
            y = height_ - 1 - t;
            break;
        }
        case 2:
            x = width_ - 1 - x;
            y = height_ - 1 - y;
            break;
        case 3: {
            int t = x;
            x = width_ - 1 - y;
            y = t;
            break;
        }
        default:
            break;
    }
    if (viewMode_ != DVM_PAGES) {
        y += scrollPos_;
        x -= marginLeft_;
        return true;
    }
    int n = pageList_.length();
    int page = pageIndex_;
    if (page < 0 || page >= n) return false;
    int header = getHeaderHeight();
    auto textArea = [&](int i) {
        const lvRect& r = pageRects_[i];
        return lvRect(r.left + marginLeft_, r.top + marginTop_ + header, r.right - marginRight_,
                      r.bottom - marginBottom_);
    };
    lvRect area = textArea(0);
    if (!area.isPointInside(x, y)) {
        if (!twoPageMode() || page + 1 >= n) return false;
        area = textArea(1);
        ++page;
        if (!area.isPointInside(x, y)) return false;
    }
    const LVPageEntry& entry = pageList_[page];
    if (entry.type == PageCover) return false;
    x -= area.left;
    y -= area.top;
    if (y >= entry.height) return false;
    y += entry.start;
    return true;
}

ldomPosition LVDocView::getNodeByPoint(int x, int y) {
    completeOpen();  // a position in the whole book
    PartialLayoutScope partial(*this);
    checkRender();
    if (!doc_ || !rendered_ || !windowToDocPoint(x, y)) return ldomPosition();
    return createXPointer(doc_.get(), x, y);
}

ldomXRange LVDocView::getPageRange(int index) {
    checkRender();
    if (!doc_ || !rendered_) return ldomXRange();
    int top, bottom;
    if (viewMode_ == DVM_PAGES) {
        int n = pageList_.length();
        int page = index >= 0 && index < n ? index : pageIndex_;
        if (page < 0 || page >= n) return ldomXRange();
        const LVPageEntry& entry = pageList_[page];
        if (entry.type == PageCover) return ldomXRange();
        top = entry.start;
        bottom = entry.start + entry.height;
    } else {
        top = scrollPos_;
        bottom = scrollPos_ + height_;
    }
    // The end is the first position after the page: the start of the line
    // below it, or the end of the text above the gap under it.
    ldomPosition start = createXPointer(doc_.get(), 0, top);
    ldomPosition end = createXPointer(doc_.get(), 0, bottom);
    if (start.isNull() || end.isNull()) return ldomXRange();
    return ldomXRange(start, end);
}

// ---- navigation history
// -------------------------------------------------------------------------------

LVString16 LVDocView::getNavigationKey() const {
    if (!doc_) return LVString16();
    LVString16 name = docProps_->getStringOr("doc.file.name", "");
    if (name.empty()) return LVString16();
    if (!linkArchivePath_.empty()) return linkArchivePath_ + u("@/") + name;
    LVString16 path = docProps_->getStringOr("doc.file.path", "");
    appendPathDelimiter(path);
    return path + name;
}

bool LVDocView::savePosToNavigationHistory() {
    ldomPosition top = getTopPointer();
    if (top.isNull()) return false;
    LVString16 text = top.toString();
    LVString16 key = getNavigationKey();
    if (text.empty() || key.empty()) return false;
    LVString16 entry = key + u(":") + text;
    LOG_DEBUG("savePosToNavigationHistory(%s)", logText(entry).c_str());
    return navHistory_.save(entry);
}

bool LVDocView::historyBack() {
    if (navHistory_.atEnd() && savePosToNavigationHistory()) navHistory_.stepBack();
    LVString16 entry = navHistory_.back();
    return !entry.empty() && navigateTo(entry);
}

bool LVDocView::historyForward() {
    LVString16 entry = navHistory_.forward();
    return !entry.empty() && navigateTo(entry);
}

bool LVDocView::navigateTo(const LVString16& entry) {
    LOG_DEBUG("navigateTo(%s)", logText(entry).c_str());
    // Position texts hold no ":", paths may: the last one splits.
    int32_t colon = entry.lastIndexOf(u':');
    if (colon < 1) return false;
    LVString16 path = entry.substr(0, colon);
    LVString16 pointerText = entry.substr(colon + 1);
    LVString16 key = getNavigationKey();
    if (path != key) {
        LOG_DEBUG("navigateTo() : file name doesn't match: current=%s %s, new=%s %s",
                  logText(key).c_str(), "", logText(path).c_str(), "");
        LinkTarget target;
        if (!resolveLinkTarget(path, target, true) || !openLinkTarget(target, LVString16(), false))
            return false;
    }
    if (pointerText.empty() || !doc_) return false;
    ldomPosition p = positionFromString(doc_.get(), pointerText);
    if (p.isNull() && preview_) {
        // A place past the start read so far: the whole book is read to
        // find it.
        completeOpen();
        if (doc_) p = positionFromString(doc_.get(), pointerText);
    }
    if (p.isNull()) return false;
    showPointer(p);
    updateBookmarkHighlights();
    return true;
}

// ---- links
// --------------------------------------------------------------------------------------------

void LVDocView::getCurrentPageLinks(ldomXRangeList& list) {
    list.clear();
    checkRender();
    if (!doc_ || !rendered_) return;
    LinkKeeper keeper(list);
    getPageRange(-1).forEach(keeper);
    if (viewMode_ == DVM_PAGES && twoPageMode() && pageIndex_ + 1 < pageList_.length())
        getPageRange(pageIndex_ + 1).forEach(keeper);
}

ldomXRange LVDocView::selectLink(int direction, bool wrapAround) {
    ldomXRangeList links;
    getCurrentPageLinks(links);
    if (links.empty() || !doc_) return ldomXRange();
    const ldomXRangeList& selection = doc_->getSelections();
    ldomNode* selected = selection.empty() ? nullptr : selection[0].getStart().getNode();
    int found = -1;
    for (int i = 0; i < links.size() && found < 0; ++i)
        if (selected && links[i].getStart().getNode() == selected) found = i;
    int n = links.size();
    int index = found;
    if (direction > 0) {
        index = found + 1;
        if (index >= n) index = wrapAround ? 0 : -1;
    } else if (direction < 0) {
        index = found < 0 ? n - 1 : found - 1;
        if (index < 0) index = wrapAround ? n - 1 : -1;
    }
    if (index < 0) {
        clearSelection();
        return ldomXRange();
    }
    setSelectionRange(links[index]);
    return links[index];
}

ldomXRange LVDocView::selectFirstPageLink() {
    ldomXRangeList links;
    getCurrentPageLinks(links);
    if (links.empty()) return ldomXRange();
    setSelectionRange(links[0]);
    return links[0];
}

ldomXRange LVDocView::selectNextPageLink(bool wrapAround) { return selectLink(1, wrapAround); }

ldomXRange LVDocView::selectPrevPageLink(bool wrapAround) { return selectLink(-1, wrapAround); }

ldomXRange LVDocView::getSelectedPageLink() { return selectLink(0, false); }

bool LVDocView::followSelectedLink() {
    ldomXRange link = getSelectedPageLink();
    ldomNode* node = link.getStart().getNode();
    if (!node) return false;
    LVString16 href = node->getHRef();
    if (href.empty()) return false;
    return goLink(href, true);
}

bool LVDocView::resolveLinkTarget(const LVString16& file, LinkTarget& target, bool fromHistory) {
    target = LinkTarget();
    LVString16 archivePrefix = linkArchivePath_.empty() ? LVString16() : linkArchivePath_ + u("@/");
    if (fromHistory) {
        if (!archivePrefix.empty() && file.hasPrefix(archivePrefix)) {
            target.inArchive = true;
            target.path = file.substr(archivePrefix.length());
            return true;
        }
        target.path = file;
    } else if (!linkArchivePath_.empty() && linkArchive_) {
        // Inside an archive: relative to the current entry's folder, never
        // above the archive's root.
        LVString16 entry = docProps_->getStringOr("doc.file.name", "");
        target.inArchive = true;
        target.path = resolveArchivePath(extractPath(entry, false), file);
        return !target.path.empty();
    } else {
        LVString16 folder = docProps_->getStringOr("doc.file.path", "");
        if (folder.empty()) return false;
        target.path = combinePaths(folder, file);
    }
    // A file of the book's folder (or below it), after "..", "." and symbolic
    // links are resolved; anything else is refused.
    LVString16 root = linkRoot_;
    const LVString16& p = target.path;
    bool inside = !root.empty() && p.hasPrefix(root) && p.length() > root.length() &&
                  p.indexOf(u("/../")) < 0 && p.indexOf(u("/./")) < 0 && !p.hasSuffix(u("/.."));
    if (inside) {
        LVString16 realRoot = realPath(root);
        appendPathDelimiter(realRoot);
        LVString16 real = realPath(p);
        inside = real.hasPrefix(realRoot);
    }
    target.allowed = inside;
    return true;
}

void LVDocView::showLinkLoadError(const LinkTarget& target) {
    // The message page replaces the document but not the way back.
    LVNavigationHistory history = navHistory_;
    showMessageDocument(u("Load error"), u("Cannot open file ") + extractFileName(target.path));
    navHistory_ = history;
}

bool LVDocView::openLinkTarget(const LinkTarget& target, const LVString16& anchor,
                               bool savePosition) {
    LVString16 currentPath = docProps_->getStringOr("doc.file.path", "");
    appendPathDelimiter(currentPath);
    LOG_DEBUG("Link to another file: %s   anchor=%s", logText(target.path).c_str(),
              logText(anchor).c_str());
    LOG_DEBUG("Current path: %s   filename:%s", logText(currentPath).c_str(),
              logText(docProps_->getStringOr("doc.file.name", "")).c_str());
    LVString16 folder =
        target.inArchive ? extractPath(target.path, false) : extractPath(target.path, true);
    LVString16 name = extractFileName(target.path);
    LOG_DEBUG("Base dir: %s newPathName=%s", logText(folder).c_str(), logText(target.path).c_str());

    StreamHandle stream;
    ContainerHandle container;
    bool readable = target.allowed;
    if (readable && target.inArchive) {
        container = linkArchive_;
        if (container) stream = container->OpenStream(target.path, OpenModeRead);
    } else if (readable) {
        // Only regular files: a pipe or a device named by a link would block
        // or never end.
        struct stat st {};
        if (stat(wideToLocal(target.path).c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            readable = false;
        if (readable) container = openDirectory(folder, u("*.*"));
        if (container) stream = container->OpenStream(name, OpenModeRead);
    }
    if (readable && !stream) {
        LOG_ERROR("Go to link: cannot find file %s", logText(target.path).c_str());
        return false;
    }
    if (readable) LOG_INFO("Go to link: file %s is found", logText(target.path).c_str());
    if (savePosition) savePosToNavigationHistory();
    recordPosition();
    clearSelection();
    if (!readable) {
        LOG_ERROR("Go to link: %s is not a file of this book", logText(target.path).c_str());
        showLinkLoadError(target);
        return false;
    }

    pending_ = ldomPosition();
    pendingLineShare_ = 0;
    scrollPos_ = 0;
    pageIndex_ = 0;
    sectionBoundsValid_ = false;
    rendered_ = false;
    swapDone_ = false;
    // The new file's properties replace the old book's; what is known of
    // the archive stays.
    std::vector<std::pair<LVString8, LVString16>> archiveProps;
    for (int32_t i = 0; i < docProps_->getCount(); ++i) {
        LVString8 key = docProps_->getName(i);
        if (key.indexOf(LVString8("doc.archive.")) == 0)
            archiveProps.emplace_back(key, docProps_->getValue(i));
    }
    docProps_->clear();
    for (const auto& [key, value] : archiveProps) docProps_->setString(key.c_str(), value);
    docProps_->setString("doc.file.path", target.inArchive ? LVString16() : folder);
    docProps_->setString("doc.file.name", target.inArchive ? target.path : name);
    docProps_->setString("doc.file.code.base", target.inArchive ? folder : LVString16());
    docProps_->setInt64("doc.file.size", stream->GetSize());
    noteFileChecksums(docProps_, stream);
    container_ = container;
    LVNavigationHistory history = navHistory_;  // a failed load's message page clears it
    if (!LoadDocument(stream)) {
        navHistory_ = history;
        showLinkLoadError(target);
        return false;
    }
    // The book this view keys its history by is now the new file.
    fileName_ = target.inArchive ? linkArchivePath_ + u("@/") + target.path : target.path;
    if (!target.inArchive) {
        // A ZIP archive opened as a file: its entries are what links reach.
        LVString16 arcName = docProps_->getStringOr("doc.archive.name", "");
        if (!arcName.empty() && archive_) {
            linkArchivePath_ = target.path;
            linkArchive_ = archive_;
        } else {
            linkArchivePath_.clear();
            linkArchive_.reset();
        }
    }
    if (!anchor.empty()) {
        goLink(u("#") + anchor, false);
    } else {
        clearScreenCache();
        invalidateLayout();
    }
    return true;
}

bool LVDocView::goLink(const LVString16& linkIn, bool savePosition) {
    LOG_DEBUG("goLink(%s)", logText(linkIn).c_str());
    if (!doc_) return false;
    completeOpen();  // the target may lie past the start read so far
    LVString16 link = linkIn;
    if (link.empty()) {
        ldomNode* node = getSelectedPageLink().getStart().getNode();
        if (node) link = node->getHRef();
    }
    if (link.empty()) return false;
    if (link[0] == u'#') {
        if (link.length() < 2) return false;
        ldomNode* target = doc_->getNodeByIdValue(link.substr(1));
        if (!target) return false;
        if (savePosition) savePosToNavigationHistory();
        showPointer(ldomPosition(target, -1));
        PartialLayoutScope partial(*this);
        updateBookmarkHighlights();
        return true;
    }
    int32_t hash = link.indexOf(u'#');
    LVString16 file = hash < 0 ? link : link.substr(0, hash);
    LVString16 anchor = hash < 0 ? LVString16() : link.substr(hash + 1);
    if (file.empty() || hasScheme(file)) return false;
    LinkTarget target;
    if (!resolveLinkTarget(file, target, false)) return false;
    // A link to this very file is a link inside it.
    LVString16 targetKey =
        target.inArchive ? linkArchivePath_ + u("@/") + target.path : target.path;
    if (target.allowed && targetKey == getNavigationKey()) {
        if (!anchor.empty()) return goLink(u("#") + anchor, savePosition);
        if (savePosition) savePosToNavigationHistory();
        showPointer(ldomPosition());
        return true;
    }
    return openLinkTarget(target, anchor, savePosition);
}

// ---- reading history and bookmarks
// --------------------------------------------------------------------

QLFileHistEntry* LVDocView::recordPosition() {
    if (fileName_.empty() || !doc_) return nullptr;
    LVString16 title = docProps_->getStringOr("doc.title", "");
    LVString16 authors = docProps_->getStringOr("doc.authors", "");
    LVString16 series = docProps_->getStringOr("doc.series.name", "");
    LVString16 number = docProps_->getStringOr("doc.series.number", "");
    if (!series.empty() && !number.empty()) series += u(" #") + number;
    // The line at the top of the screen and how far down it the screen
    // starts, so that the book reopens showing exactly this screen.
    int32_t lineShare = 0;
    if (!preview_) {
        getTopPointer();  // lays out and shows the pending place
        ldomPosition top = shownTopLine(lineShare);
        QLFileHistEntry* e = fileHist_.updateFilePosition(
            historyName_.empty() ? fileName_ : historyName_, static_cast<int32_t>(fileSize_), title,
            authors, series, top);
        if (e && !top.isNull()) e->lastPos.lineShare = lineShare;
        return e;
    }
    // A book shown from its start: the place is in the part read, where the
    // start and the whole book agree, and its share of the book is taken
    // from the estimated height.
    ldomPosition top;
    {
        PartialLayoutScope partial(*this);
        checkRender();
        if (rendered_) top = shownTopLine(lineShare);
    }
    QLFileHistEntry* e =
        fileHist_.updateFilePosition(historyName_.empty() ? fileName_ : historyName_,
                                     static_cast<int32_t>(fileSize_), title, authors, series, top);
    if (e && !top.isNull()) {
        e->lastPos.lineShare = lineShare;
        e->lastPos.percent =
            QLFileHist::percentOfHeight(getPositionPoint(top).y, getFullHeightEstimate());
    }
    return e;
}

void LVDocView::restorePosition() {
    if (fileName_.empty() || !doc_) return;
    const LVString16& name =
        !historyName_.empty() && historyName_ != fileName_ ? historyName_ : fileName_;
    ldomPosition p = fileHist_.findLastPosition(name, static_cast<int32_t>(fileSize_), doc_.get());
    if (p.isNull() && preview_) {
        // A place kept from an earlier reading further on than the start
        // read so far: the whole book is read to find it.
        LVString16 folder, base;
        QLFileHist::splitFilePath(name, folder, base);
        QLFileHistEntry* e =
            fileHist_.entry(fileHist_.findEntry(base, folder, static_cast<int32_t>(fileSize_)));
        if (e && !e->lastPos.startPos.empty()) {
            completeOpen();
            p = fileHist_.findLastPosition(name, static_cast<int32_t>(fileSize_), doc_.get());
        }
    }
    if (p.isNull()) {
        LOG_INFO("LVDocView::restorePosition() - last position not found for file %s, size %d",
                 logText(name).c_str(), static_cast<int>(fileSize_));
        return;
    }
    LOG_INFO("LVDocView::restorePosition() - last position is found");
    pending_ = p;
    QLFileHistEntry* e = fileHist_.entry(0);  // the book's entry moved first
    pendingLineShare_ = e ? std::clamp(e->lastPos.lineShare, 0, 9999) : 0;
    pendingOnScreen_ = true;
    positionSet_ = false;
    // Before the first layout the highlights come with it (a book laid out
    // in steps is then laid out only up to the position).
    if (rendered_) updateBookmarkHighlights();
}

QLHistBookmark* LVDocView::saveShortcutBookmark(int number) {
    QLFileHistEntry* record = recordPosition();
    if (!record) return nullptr;
    ldomPosition top = getTopPointer();
    if (top.isNull()) return nullptr;
    if (number == 0) {
        number = record->firstFreeShortcut();
        if (number == -1) {
            LOG_ERROR("Cannot add bookmark: no space left in bookmarks storage.");
            return nullptr;
        }
    }
    QLHistBookmark* bookmark = record->setShortcutBookmark(number, top);
    if (!bookmark) return nullptr;
    LVString16 titleText, posText;
    if (getBookmarkPosText(top, titleText, posText)) {
        bookmark->titleText = titleText;
        bookmark->posText = posText;
    }
    updateBookmarkHighlights();
    return bookmark;
}

bool LVDocView::goShortcutBookmark(int number) {
    // A bookmark is a place in the whole book, and finding its page lays the
    // book out: the rest of a book shown from its start is read first.
    completeOpen();
    QLFileHistEntry* record = recordPosition();
    if (!record) return false;
    QLHistBookmark* bookmark = record->getShortcutBookmark(number);
    if (!bookmark || !doc_) return false;
    ldomPosition p = positionFromString(doc_.get(), bookmark->startPos);
    if (p.isNull()) return false;
    if (getPointerPage(p) != getCurrentPage()) savePosToNavigationHistory();
    showPointer(p);
    updateBookmarkHighlights();
    return true;
}

bool LVDocView::getBookmarkPosText(const ldomPosition& pointer, LVString16& titleText,
                                   LVString16& posText) {
    titleText.clear();
    posText.clear();
    uint64_t generation = docGeneration_;
    checkRender();
    if (generation != docGeneration_) return false;  // pointer's document is gone
    ldomNode* node = pointer.getNode();
    if (!node) return false;
    LOG_TRACE("getBookmarkPosText() : getting position text");
    if (node->isElement()) {
        posText = bookmarkNodeText(node, 1024);
    } else {
        LVString16 text = node->getText();
        int32_t offset = std::clamp(pointer.getOffset(), 0, text.length());
        posText = text.substr(offset, 1024);
        if (offset > 0) posText = u("...") + posText;
    }
    bool insideTitle = false;
    for (ldomNode* el = node->getParentNode(); el; el = el->getParentNode()) {
        uint16_t id = el->getNodeId();
        if (id != ElemSection && id != ElemBody) {
            if (id == ElemTitle || id == ElemSubtitle) insideTitle = true;
            continue;
        }
        if (insideTitle) {
            posText = bookmarkNodeText(el->getChildNode(1), 8192);
            insideTitle = false;
        }
        if (id == ElemBody && !titleText.empty()) break;
        ldomNode* title = el->findChildElement(ldomNode::kAnyNamespace, ElemTitle, 0);
        LVString16 sectionTitle = bookmarkNodeText(title, 1024);
        if (!sectionTitle.empty()) {
            if (!titleText.empty()) {
                lvchar16 last = sectionTitle[sectionTitle.length() - 1];
                if (last != u'.' && last != u'?' && last != u'!') sectionTitle += u'.';
                sectionTitle += u' ';
            }
            titleText = sectionTitle + titleText;
        }
        if (titleText.length() >= 51) break;
    }
    titleText.limitLength(70);
    posText.limitLength(120);
    return true;
}

void LVDocView::updateBookmarkHighlights() {
    // Marks are positions in the whole book: they wait for the rest of a
    // book read only from its start.
    if (preview_) return;
    checkRender();
    std::vector<LVTextMark> marks;
    QLFileHistEntry* record = recordPosition();
    if (record && doc_) {
        for (const auto& b : record->bookmarks()) {
            if (b->type == bmkt_lastpos) continue;
            ldomPosition start = positionFromString(doc_.get(), b->startPos);
            lvPoint s = getPositionPoint(start);
            if (start.isNull() || s.y < 0) continue;
            lvPoint e = s;
            if (b->type != bmkt_pos) {
                ldomPosition end = positionFromString(doc_.get(), b->endPos);
                e = getPositionPoint(end);
                if (end.isNull() || e.y < 0) continue;
            }
            // An empty or inverted mark shows nothing.
            if (e.y < s.y || (e.y == s.y && e.x <= s.x)) continue;
            LVTextMark m;
            m.startX = s.x;
            m.startY = s.y;
            m.endX = e.x;
            m.endY = e.y;
            m.flags = b->type == bmkt_pos          ? 2
                      : b->type == bmkt_comment    ? 4
                      : b->type == bmkt_correction ? 8
                                                   : 1;
            marks.push_back(m);
        }
    }
    auto same = [](const LVTextMark& a, const LVTextMark& b) {
        return a.startX == b.startX && a.startY == b.startY && a.endX == b.endX &&
               a.endY == b.endY && a.flags == b.flags;
    };
    if (marks.size() == bookmarkMarks_.size() &&
        std::equal(marks.begin(), marks.end(), bookmarkMarks_.begin(), same))
        return;  // nothing drawn changes: the screens stay cached
    bookmarkMarks_ = std::move(marks);
    screenCache_.clear();
    sectionBoundsValid_ = false;
    if (callback_) callback_->OnLayoutInvalidated();
}
