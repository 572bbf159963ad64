// LVDocView: the controller of one open book. It owns the document tree, the
// stream and container the book came from, the document properties (doc.*)
// and the view settings, and it is the engine's single entry point for
// loading, layout, drawing, navigation, commands and selection.
//
// Loading opens a file (or an entry of a ZIP archive named "archive@/entry"),
// recognises the real format by content whatever the extension, runs the
// matching reader and records the doc.* properties. A load that fails on the
// book's content leaves a generated message page as the document.
//
// The view's behaviour is split by concern: loading (lvdocview.cpp),
// layout and drawing (lvdocview_draw.cpp), positions, moving, links and
// history (lvdocview_nav.cpp), the command table (lvdocview_commands.cpp),
// and the in-memory reading history (filehist.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dom/ldomdocument.h"
#include "dom/position.h"
#include "dom/range.h"
#include "dom/text_index.h"
#include "foundation/coroutine.h"
#include "foundation/lvstring.h"
#include "foundation/props.h"
#include "foundation/refcount.h"
#include "graphics/drawbuf.h"
#include "graphics/imagesource.h"
#include "graphics/lvfont.h"
#include "layout/page_split.h"
#include "layout/position_map.h"
#include "streams/container.h"
#include "streams/stream.h"
#include "view/filehist.h"

class ldomTocItem;

// Document format ids, written to doc.file.format.id; getDocFormatName gives
// the display name written to doc.file.format.
enum DocFormat : int {
    doc_format_none = 0,
    doc_format_fb2 = 1,
    doc_format_txt = 2,
    doc_format_rtf = 3,
    doc_format_epub = 4,
    doc_format_html = 5,
    doc_format_txt_bookmark = 6,
    doc_format_chm = 7,
    doc_format_doc = 8,
};
const char* getDocFormatName(int id);

// Observer of loading events. The reader program installs none; the hooks
// are kept for tools and tests.
class LVDocViewListener {
public:
    virtual ~LVDocViewListener() = default;
    virtual void OnLoadFileStart(const LVString16& /*fileName*/) {}
    virtual void OnLoadFileFormatDetected(int /*formatId*/) {}
    virtual void OnLoadFileEnd() {}
    virtual void OnLoadFileError(const LVString16& /*message*/) {}
    virtual void OnLayoutInvalidated() {}
    // True when the observer reloads the document itself.
    virtual bool OnRequestReload() { return false; }
};

// Header flags: what the page header of pages mode shows.
enum PageHeaderFlag : int {
    PGHDR_PAGE_NUMBER = 0x01,
    PGHDR_PAGE_COUNT = 0x02,
    PGHDR_AUTHOR = 0x04,
    PGHDR_TITLE = 0x08,
    PGHDR_CLOCK = 0x10,
    PGHDR_BATTERY = 0x20,
    PGHDR_CHAPTER_MARKS = 0x40,
    PGHDR_PERCENT = 0x80,
};

// View modes.
enum : int {
    DVM_SCROLL = 0,
    DVM_PAGES = 1,
};

// The commands of doCommand (the parameter is an int; see doCommand).
enum LVDocCmd : int {
    DCMD_GO_START = 100,
    DCMD_LINE_BACK = 101,
    DCMD_PAGE_BACK = 102,
    DCMD_PAGE_FORWARD = 103,
    DCMD_LINE_FORWARD = 104,
    DCMD_HISTORY_FORWARD = 105,
    DCMD_HISTORY_BACK = 106,
    DCMD_LINK_NEXT = 107,
    DCMD_LINK_PREV = 108,
    DCMD_LINK_FOLLOW = 109,
    DCMD_GO_END = 110,
    DCMD_GO_POSITION = 111,
    DCMD_GO_PAGE_SAVED = 112,
    DCMD_FONT_LARGER = 113,
    DCMD_FONT_SMALLER = 114,
    DCMD_TOGGLE_TEXT_FORMAT = 115,
    DCMD_BOOKMARK_SAVE = 116,
    DCMD_BOOKMARK_GO = 117,
    DCMD_MOVE_CHAPTER = 118,
    DCMD_GO_SCROLL_VALUE = 119,
    DCMD_TOGGLE_VIEW_MODE = 120,
    DCMD_LINK_FIRST = 121,
    DCMD_ROTATE_BY = 122,
    DCMD_ROTATE_SET = 123,
    DCMD_TOGGLE_BOLD = 126,
    DCMD_SCROLL_BY = 127,
    DCMD_REQUEST_RENDER = 128,
    DCMD_GO_PAGE = 129,
};

// The selection commands of doCommand (lvdocview_select.cpp): select the
// sentence at the selection or the top of the screen, the next or the
// previous one, or move the selection's start or end by the parameter's
// count of words (negative: backwards).
enum LVDocSelectCmd : int {
    DCMD_SENTENCE_FIRST = 131,
    DCMD_SENTENCE_NEXT = 132,
    DCMD_SENTENCE_PREV = 133,
    DCMD_SELECTION_START_BY_WORDS = 134,
    DCMD_SELECTION_END_BY_WORDS = 135,
};

// One hit of a whole-book search: its range (flags 1), the page it lies on
// (-1 without one) and the words around it.
struct LVSearchHit {
    ldomXRange range;
    int page = -1;
    LVString16 context;
};

// The back/forward history of a view: entries (a navigation key, ":" and
// a position's string form) and a cursor 0..count.
class LVNavigationHistory {
public:
    // At the end with the same last entry: nothing, false. The entry at the
    // cursor equal to it: the cursor steps over it, true. Otherwise the
    // entries from the cursor on are dropped, the entry is appended and the
    // cursor goes to the end, true.
    bool save(const LVString16& entry);
    // The entry before the cursor (the cursor steps back to it); empty at 0.
    LVString16 back();
    // The entry after the one at the cursor (the cursor steps to it); empty
    // when the cursor is at the last entry or beyond.
    LVString16 forward();
    void clear() {
        entries_.clear();
        cursor_ = 0;
    }
    int count() const { return static_cast<int>(entries_.size()); }
    int cursor() const { return cursor_; }
    bool atEnd() const { return cursor_ >= count(); }
    // Steps the cursor back without returning an entry.
    void stepBack() {
        if (cursor_ > 0) --cursor_;
    }
    const LVString16& entry(int i) const { return entries_[static_cast<size_t>(i)]; }

private:
    std::vector<LVString16> entries_;
    int cursor_ = 0;
};

// The numbers a scroll bar needs: position, maximum and page step, all
// scaled down by 2^shift so that they stay below 16385.
struct LVScrollInfo {
    int pos = 0;
    int maxpos = 0;
    int pagesize = 0;
    int shift = 0;
};

// A drawn screen image, shared between the cache and whoever shows it.
using LVDrawBufRef = std::shared_ptr<LVDrawBuf>;

class LVDocView;
struct LVTextMark;

// The drawing job of one screen image. No thread is started: the job runs in
// the constructor, on the caller's thread.
class LVDrawThread {
public:
    LVDrawThread(LVDocView* view, int scrollPos, int pageIndex, LVDrawBuf* buf);
    void run();
    void start() { run(); }

private:
    LVDocView* view_;
    int scrollPos_;
    int pageIndex_;
    LVDrawBuf* buf_;
};

// The last two drawn screens, looked up by scroll position (scroll mode) or
// page index (pages mode).
class ScreenImageCache {
public:
    // The image showing scrollPos or pageIndex (either -1 when not used);
    // an empty reference when there is none. A found slot becomes the last
    // used.
    LVDrawBufRef find(int scrollPos, int pageIndex);
    // Stores an image in the slot not used last.
    void set(int scrollPos, int pageIndex, const LVDrawBufRef& buf,
             std::unique_ptr<LVDrawThread> thread);
    void clear();
    int validCount() const { return int(slots_[0].valid) + int(slots_[1].valid); }

private:
    struct Slot {
        LVDrawBufRef buf;
        std::unique_ptr<LVDrawThread> thread;
        int scrollPos = -1;
        int pageIndex = -1;
        bool valid = false;
    };
    Slot slots_[2];
    int last_ = 0;
};

// Splits "archive@/entry" (or "archive@\entry") into its two parts; false
// unless both parts are non-empty.
bool splitArchivePath(const LVString16& name, LVString16& archiveName, LVString16& entryName);

class LVDocView : public LVRefCounter, public CacheLoadingCallback {
public:
    // bitsPerPixel: pixel format of the screen images (-1: the shell's choice).
    explicit LVDocView(int bitsPerPixel = -1);
    ~LVDocView() override;
    LVDocView(const LVDocView&) = delete;
    LVDocView& operator=(const LVDocView&) = delete;

    // ---- loading ----------------------------------------------------------
    // Opens a book by name; the name may address an archive entry. False when
    // nothing could be loaded; a book whose content fails leaves a message
    // page as the document.
    bool LoadDocument(const LVString16& fileName);
    // Opens an already opened stream: container formats first, then the
    // text formats.
    bool LoadDocument(const StreamHandle& stream);
    // Detects the text format of the current source stream and parses it.
    bool parseDocumentStream();
    // Replaces the document by a new empty one configured from the settings.
    void startEmptyDocument();
    // Replaces the document by a generated page showing title and message.
    virtual void showMessageDocument(const LVString16& title, const LVString16& message);
    // Drops the document and everything tied to it.
    void closeDocument();
    // Stores the format id and writes doc.file.format(.id).
    void setDocumentFormat(int id);
    int getDocFormat() const { return docFormat_; }
    void onCachedFormatKnown(int formatId) override;
    // A document with a root exists and doc.file.name is not empty.
    bool hasDocument() const;
    // A document to draw: a book (whole or its start) or the message page.
    bool hasPage() const { return doc_ && doc_->getRootNode(); }
    // Offers the document to its cache file within timeoutMs
    // (lvdocview_cache.cpp): 0 done, 1 saving postponed or timed out, 2 error
    // or nothing to do (no document, a book under 30000 bytes).
    int swapToCache(int timeoutMs);
    // Saves what the cache file does not hold yet within timeoutMs (a
    // program calls it when idle): 0 done or nothing to save, 1 timed out
    // (call again), 2 error.
    int updateCache(int timeoutMs);
    // Moves doc.file.name/path/size to doc.archive.* and clears them.
    static void moveFilePropsToArchive(const QLPropRef& props);
    // Sets doc.file.crc32 from the book's stream and, while a cache
    // directory is installed, doc.file.sha256 (lowercase hex) computed in the
    // same pass (lvdocview_cache.cpp): the cache file found by the book's
    // name and CRC-32 is used only for a book with this digest.
    static void noteFileChecksums(const QLPropRef& props, const StreamHandle& stream);

    // ---- state ------------------------------------------------------------
    // The whole book's tree (reads the rest of a book read only from its
    // start, see completeOpen).
    ldomDocument* getDocument() {
        completeOpen();
        return doc_.get();
    }
    // The doc.* properties; the document shares this very set.
    const QLPropRef& getDocProps() const { return docProps_; }
    // The view settings (qlengine.*, font.*, window.*, styles.*).
    const QLPropRef& getSettings() const { return settings_; }
    const ContainerHandle& getContainer() const { return container_; }
    const ContainerHandle& getArchiveContainer() const { return archive_; }
    const LVString16& getFileName() const { return fileName_; }
    lvsize_t getFileSize() const { return fileSize_; }
    // The last message shown by showMessageDocument (empty after a good load).
    const LVString16& getLoadErrorMessage() const { return messageText_; }
    bool getShowCover() const { return showCover_; }
    void setListener(LVDocViewListener* listener) { callback_ = listener; }

    // ---- settings and document options (lvdocview_settings.cpp) -------------------
    // 0: the book's own text and background colours are not drawn, all text
    // takes font.color.default on background.color.default (a dark theme
    // over a book that sets black on white); 1 or absent: they are. Pictures
    // keep their colours either way. Takes effect on the next draw.
    static constexpr const char* kBookColorsSetting = "qlengine.doc.embedded.colors.enabled";
    // Writes the default of every view setting into settings (keys present
    // keep valid values; see view/view_settings.h). The view applies them to
    // its own settings when it is made.
    void applyDefaultProperties(const QLPropRef& settings);
    // Stores a setting and applies it as the reader program does: size, view
    // mode, rotation, embolden, the document options, margins, colours,
    // fonts and "styles." values take effect; other keys are only stored.
    void applySetting(const char* name, const LVString16& value);
    // Switches between pages and scroll mode and writes
    // qlengine.page.view.mode; the reading position is kept.
    void toggleViewMode();
    // 1 autoformat, 0 preformatted (the document's preformatted-text flag).
    int getTextFormatOptions() const;
    // Writes qlengine.file.txt.preformatted and the document's flag; a
    // plain-text book is read again in the new mode (requestReload).
    void setTextFormatOptions(bool autoformat);
    // Reads a plain-text book again: through the listener when it takes the
    // reload, else from the held stream, else by its file name (keeping the
    // position); a file that cannot be opened leaves the "Error while
    // opening document" page. Other formats: nothing.
    void requestReload();
    // The style sheet text refreshStyleSheet substitutes "$" names in and
    // gives the document (the built-in sheet until set).
    const std::string& getStyleSheet() const { return styleSheet_; }
    void setStyleSheet(const std::string& text);
    // What refreshStyleSheet gives the document: the substituted style sheet
    // followed by the view's additions for the book's kind of tree.
    std::string effectiveStyleSheet() const;

    // ---- drawing settings (layout and drawing use them) ----------------------
    int getBitsPerPixel() const { return bitsPerPixel_; }
    int getWidth() const { return width_; }
    int getHeight() const { return height_; }
    int getViewMode() const { return viewMode_; }  // 1 pages, 0 scroll
    // Switches between scroll (0) and pages (1) mode; the reading position is
    // kept.
    void setViewMode(int mode);
    int getScrollPos() const { return scrollPos_; }
    int getPageIndex() const { return pageIndex_; }
    int getFontSize() const { return fontSize_; }
    // Sets the main text size (clamped to 6..200) and invalidates the layout.
    void setFontSize(int size);
    // The font sizes zooming offers.
    const std::vector<int>& getFontSizes() const { return fontSizes_; }
    void setFontSizes(const std::vector<int>& sizes, bool cyclic);
    // The list entry nearest to size becomes the font size (zoom).
    void setFontSizeNearest(int size);
    // One zoom step (+1 larger, -1 smaller) through the font size list.
    void stepFontSize(int delta);
    int getHeaderFontSize() const { return headerFontSize_; }
    void setHeaderFontSize(int size);
    int getInterlineSpace() const { return interlineSpace_; }
    uint32_t getBackgroundColor() const { return backgroundColor_; }
    uint32_t getTextColor() const { return textColor_; }
    void setTextColor(uint32_t color);
    void setBackgroundColor(uint32_t color);
    // 0xFF000000 means: the text colour.
    uint32_t getHeaderColor() const { return headerColor_; }
    PropRect getPageMargins() const {
        return PropRect{marginLeft_, marginTop_, marginRight_, marginBottom_};
    }
    void setPageMargins(int left, int top, int right, int bottom);
    // Pages shown side by side: 2 only in pages mode when the landscape rule
    // holds (wide enough for the font, width x 5 >= height x 6, and two pages
    // allowed), else 1.
    int getVisiblePageCount() const;
    // 1 or 2: whether the landscape rule may show two pages at all.
    void setVisiblePages(int count);
    int getHeaderFlags() const { return headerFlags_; }
    void setHeaderFlags(int flags);
    // Replaces the title/author text of the header (empty: none).
    void setHeaderOverrideText(const LVString16& text);
    int getBatteryLevel() const { return batteryLevel_; }
    int getRotation() const { return rotation_; }
    // Header icons (left of the header text) and battery icons (frame and
    // level images).
    void setHeaderIcons(const std::vector<LVImageSourceRef>& icons);
    void setBatteryIcons(const std::vector<LVImageSourceRef>& icons);
    // Background image, tiled (default) or stretched to the page.
    void setBackgroundImage(const LVImageSourceRef& image, bool tiled = true);
    // Shown on the cover page when the book has no cover image.
    void setDefaultCover(const LVImageSourceRef& image);
    // The book's cover image (the first image of the FictionBook coverpage),
    // or a null handle.
    LVImageSourceRef getCoverImage() const;

    // ---- layout -------------------------------------------------------------
    // Applies the view settings to the document: page rectangles, show cover,
    // the main and header fonts, the style sheet and the highlight colours.
    void updateRenderProps(int width = 0, int height = 0);
    // Rebuilds the document's style sheet from the settings and the book.
    void refreshStyleSheet();
    // A book whose pages progress right to left (doc.page.progression
    // "rtl"): the first page of a two-page spread is drawn on the right.
    bool rightToLeftSpreads() const;
    // Marks the layout stale and drops the drawn screens.
    void invalidateLayout();
    bool isRendered() const { return rendered_; }
    // Lays the document out; zero sizes come from the page rectangle, a null
    // list means the view's own page list.
    void Render(int width = 0, int height = 0, LVPageList* pages = nullptr);
    // Lays out when the layout is stale and shows the pending position again.
    void checkRender();

    // ---- layout in steps ----------------------------------------------------
    // With progressive layout on, a freshly loaded book shown from its start
    // is laid out only as far as the screens asked for need: drawing the
    // current screen, moving by lines, screens and pages, and the scroll
    // information work on the part laid out so far; every other operation
    // (a whole-book figure, a position, percent or link further on, search,
    // selection) completes the layout first. Off by default.
    void setProgressiveLayout(bool on) { progressive_ = on; }
    bool progressiveLayout() const { return progressive_; }
    // Lays out what the current screen needs (all of it when progressive
    // layout is off) and shows the pending position.
    void checkRenderPart();
    // False while a layout done in steps has more to do.
    bool isLayoutComplete() const { return !rendered_ || layoutComplete_; }
    // One more step of that layout, until limit expires; true once the
    // layout is complete.
    bool continueLayout(const TimeLimit& limit);
    // Lays the rest out at once.
    void completeLayout();
    // With progressive layout on, a freshly loaded FictionBook, HTML or text
    // book, or an EPUB, is first read only from its start (what its first
    // screens need); the rest is read by the first layout step, by any
    // operation that needs more of the book than those screens, or here. The
    // screen shown stays where it is. isOpenComplete: false while only the
    // start is read.
    bool isOpenComplete() const { return !preview_; }
    void completeOpen();
    // One slice of reading the rest (continueLayout runs these first); true
    // once the whole book is read and shown.
    bool continueOpen(const TimeLimit& limit);
    // How large a book read by a stream parser must be to be read from its
    // start first, and how much is read first: characters of text (of a
    // Mobipocket book, within its first max(minBookBytes, 8 x textChars)
    // bytes), or unpacked bytes of an EPUB's spine files. Tests and fuzzing
    // make them small.
    void setStartReadLimits(int64_t minBookBytes, int64_t textChars, uint64_t spineBytes) {
        previewMinBytes_ = minBookBytes;
        previewChars_ = textChars;
        previewSpineBytes_ = spineBytes;
    }
    // The page count and strip height; while the layout is not complete,
    // estimates from the share of paragraphs laid out so far.
    int getPageCountEstimate();
    int getFullHeightEstimate();
    // True when the last layout could not find its fonts (nothing is drawn).
    bool fontsMissing() const { return fontsMissing_; }
    // New window size; each dimension is clamped into 80..3000.
    void Resize(int width, int height);
    // 0..3 quarter turns; drawn images are turned by it.
    void setRotation(int angle);

    // ---- page geometry ------------------------------------------------------
    void layoutPageRects();
    // The rectangle page pageIndex is drawn into.
    void getPageRect(int pageIndex, lvRect& rect) const;
    int getHeaderHeight() const;
    void getHeaderRect(int pageIndex, lvRect& rect) const;
    // The lowest 6 pixels of the header rectangle; false when the header of
    // that page is empty.
    bool getProgressBarRect(int pageIndex, lvRect& rect) const;

    // ---- results of layout ----------------------------------------------------
    // The full height of the laid-out strip (cover included).
    int getFullHeight();
    int getPageCount();
    const LVPageList& getPageList() const { return pageList_; }
    // The page nearest to document y (LVPageList::findNearestPage): the page
    // holding y, the next one for a y between pages, 0 above the first and
    // the last past the end; -1 without pages.
    int getNearestPage(int y);

    // ---- positions (lvdocview_nav.cpp) -------------------------------------------
    // The reading position is a tree position, the pending pointer, not a
    // pixel offset: every layout change (font size, window size, rotation,
    // mode, styles) keeps it and shows its page (or its y) again when the
    // position is next needed. Moves that save the pointer store the new
    // top position; the very start of the book is kept as "no pointer", so
    // that a new layout shows the cover and the first page again.

    // Bumped whenever the document is replaced: loading, a link or a history
    // step into another file, a message page. Positions, ranges and nodes
    // taken under an older generation point into a freed document and must
    // not be used; callers that keep any compare generations first.
    uint64_t getDocumentGeneration() const { return docGeneration_; }

    // Lays out when needed and shows the pending pointer when it is not
    // shown yet: pages mode its page, scroll mode its y; without a pointer
    // the start of the book.
    void applyPendingPosition();
    // Pages mode: the page nearest to y (the even one at or below it in
    // two-page mode). Scroll mode: y, kept within 0 .. height - window
    // height. savePointer makes the new top position the pending pointer.
    void setScrollPosition(int y, bool savePointer = true);
    // The current page's start in pages mode, else the scroll position.
    int getScrollPosition();
    // Pages mode: shows page index (the even one at or below it in two-page
    // mode); scroll mode: scrolls to its start. An index outside the list
    // shows the nearest page (first or last) and returns false.
    bool showPage(int index, bool savePointer = true);
    // Pages mode the current page, else the page nearest to the scroll
    // position.
    int getCurrentPage();
    // Where the next / previous screen starts: pages mode the start of the
    // page visible-pages on (the last page past the end, page 0 before the
    // start), scroll mode the scroll position plus / minus the window height.
    int nextScreenOffset();
    int previousScreenOffset();
    // delta screens on; true when the page (pages mode) or the scroll
    // position (scroll mode) changed.
    bool moveByScreens(int delta);
    // A scroll-bar value (getScrollInfo's scale) as a document y.
    int scrollValueToPosition(int value);
    // Moves to a scroll-bar value; true when something moved.
    bool showScrollValue(int value);
    // To the next (direction > 0) or previous contents entry's page: the
    // first page at or after the visible ones that starts an entry (the last
    // page when none), or the last page before the current one that does
    // (page 0 when none). Saves the old position in the navigation history.
    // False when the book has no contents or the page would not change.
    bool moveByChapter(int direction);
    // Every contents item below the root, depth first, with its page and
    // percent brought up to date (page -1 when it has no place).
    void getTocList(std::vector<ldomTocItem*>& list);
    // The reading position: the pending pointer while it is the one shown,
    // else the first text position at or after the top of the screen (the
    // current page's start in pages mode). Null without a document.
    ldomPosition getTopPointer();
    // The page nearest to the pointer's y; -1 for a null pointer or one
    // without a rectangle.
    int getPointerPage(const ldomPosition& pointer);
    // Makes pointer the pending position; it is shown when next needed.
    void showPointer(const ldomPosition& pointer);
    // Turns a window point (as the shell gets it, rotation included) into a
    // document point. Scroll mode: true for any point. Pages mode: a point
    // inside the text area of the page shown (either page of a spread) is
    // moved to that page's place in the document; false elsewhere (header,
    // margins, footnotes).
    bool windowToDocPoint(int& x, int& y);
    // The tree position under a window point (createXPointer of its document
    // point); null when the point is outside the text or there is no book.
    ldomPosition getNodeByPoint(int x, int y);
    // From the first position of a page to the first position after it
    // (index -1: the current page; both pages of a spread are not joined).
    // Scroll mode: the window. A null range for a cover page or without a
    // document.
    ldomXRange getPageRange(int index = -1);

    // ---- navigation history -----------------------------------------------------------
    // The navigation key of the current book: its full path, or for a book
    // inside an archive "archive path@/entry". Empty for a message page.
    LVString16 getNavigationKey() const;
    // Saves the key, ":" and the top pointer's text; false when nothing was
    // saved (no position, or the same entry is already last).
    bool savePosToNavigationHistory();
    virtual bool historyBack();
    virtual bool historyForward();
    // Goes to an entry of the navigation history: the file (split off at the
    // entry's last ":") is opened when it is not the current one, then the
    // position is shown.
    bool navigateTo(const LVString16& entry);
    const LVNavigationHistory& getNavigationHistory() const { return navHistory_; }

    // ---- links ------------------------------------------------------------------------
    // The links (`a` elements with an href) that start on the current screen
    // (both pages of a spread), in document order: each as the range of the
    // element's first child.
    virtual void getCurrentPageLinks(ldomXRangeList& list);
    // Selects the next (1), previous (-1) or the currently selected (0) link
    // of the screen and returns its range. Past the ends: wraps with
    // wrapAround, else clears the selection and returns a null range.
    virtual ldomXRange selectLink(int direction, bool wrapAround);
    virtual ldomXRange selectFirstPageLink();
    virtual ldomXRange selectNextPageLink(bool wrapAround);
    virtual ldomXRange selectPrevPageLink(bool wrapAround);
    virtual ldomXRange getSelectedPageLink();
    // Follows the selected link; false when none is selected or it has no
    // href.
    virtual bool followSelectedLink();
    // Follows a link: "#id" inside the book; "file#anchor" to another file
    // of the book's folder or archive (opened as a new document, then the
    // anchor). Links with a scheme ("http:") are not followed. A file that
    // is not there gives false; one that is there but is not a regular file
    // inside the book's folder or archive, or cannot be read, leaves the
    // "Load error" page. An empty link follows the selected one. savePosition
    // stores the current place in the navigation history first.
    virtual bool goLink(const LVString16& link, bool savePosition = true);

    // ---- reading history and bookmarks ------------------------------------------------
    // Records the top pointer as the current file's last position and
    // returns its entry; null without a file.
    QLFileHistEntry* recordPosition();
    // Makes the last position recorded for this file the pending pointer.
    // Call it after loading and before the first layout: every layout
    // records the position it shows.
    void restorePosition();
    QLFileHist& getFileHistory() { return fileHist_; }
    // The name the file history keys the book by instead of its file name
    // (empty: the file name).
    void setHistoryName(const LVString16& name) { historyName_ = name; }
    // Numbered bookmark at the top pointer (number 0: the first free one);
    // null without a position or when all 63 are taken.
    QLHistBookmark* saveShortcutBookmark(int number);
    // Shows numbered bookmark number; false when it is not set or no longer
    // resolves.
    bool goShortcutBookmark(int number);
    // The title text (enclosing section titles, at most 70 characters) and
    // the position text (the text at the pointer, at most 120) of a pointer.
    bool getBookmarkPosText(const ldomPosition& pointer, LVString16& titleText,
                            LVString16& posText);
    // Rebuilds the bookmark highlights of the current book (recording the
    // position on the way).
    void updateBookmarkHighlights();

    // ---- commands (lvdocview_commands.cpp) -------------------------------------------
    // Runs command cmd (LVDocCmd) with its parameter; unknown codes do
    // nothing. Returns the command's result (1 for most).
    int doCommand(int cmd, int param = 0);

    // ---- drawing --------------------------------------------------------------
    // Draws one screen: pages mode the page pageIndex (the one nearest to
    // scrollPos when -1), with its neighbour in two-page mode; scroll mode
    // the window at scrollPos.
    void drawView(LVDrawBuf& buf, int scrollPos, int pageIndex, bool rotate, bool resizeBuffer);
    void drawPage(LVDrawBuf& buf, const LVPageEntry& page, const lvRect& pageRect, int pageCount,
                  int firstNumber);
    virtual void drawHeader(LVDrawBuf& buf, const lvRect& rect, int pageIndex, int flags,
                            int pageCount);
    virtual void drawBatteryIndicator(LVDrawBuf& buf, const lvRect& rect, bool landscape);
    void drawCoverPage(LVDrawBuf& buf, const lvRect& rect);
    void drawBackground(LVDrawBuf& buf, int offsetX, int offsetY);
    // text when it fits width, else its longest prefix (at least two
    // characters) followed by "..." that fits, else the empty string.
    static LVString16 fitTextWithEllipsis(const LVString16& text, LVFont* font, int width);
    // The header text of a page as drawHeader puts it right-aligned
    // ("5 / 10  40,00%").
    LVString16 getPageHeaderText(int pageIndex, int flags, int pageCount);

    // The screen at the current position (delta 0), the previous (-1) or the
    // next (+1); empty when there is none.
    LVDrawBufRef getScreenImage(int delta = 0);
    void prepareScreenImage(int delta);
    void clearScreenCache() { screenCache_.clear(); }
    int cachedScreenCount() const { return screenCache_.validCount(); }

    // ---- scroll bar, progress, header state -------------------------------------
    // Scroll mode's scroll-bar numbers for a document of fullHeight seen
    // through a window of windowHeight at scrollPos (all halved together
    // until the height is below 16385) and the position text "N%".
    static LVScrollInfo scrollModeInfo(int fullHeight, int windowHeight, int scrollPos,
                                       LVString16& text);
    // Pages mode's position text for page current of count: "cover" on a
    // cover page 0, "current / count - 1" when page 0 is a cover, else
    // "current + 1 / count"; empty for a single page.
    static LVString16 pagesPositionText(int current, int count, bool coverFirst);
    // The right-aligned header text: page number, " / " page count, two
    // blanks and the progress with two decimals, "  [N%]" for the battery.
    // An estimated page count (the layout is not complete) reads "≈N".
    static LVString16 formatPageHeaderText(int pageIndex, int flags, int pageCount, int progress,
                                           int batteryLevel, bool batteryAsText,
                                           bool estimated = false);
    void updateScrollInfo();
    const LVScrollInfo& getScrollInfo() {
        updateScrollInfo();
        return scrollInfo_;
    }
    // "%d / %d", "cover" or "%d%%" (set by updateScrollInfo).
    const LVString16& getPositionText() {
        updateScrollInfo();
        return positionText_;
    }
    // Hundredths of a percent, 0..10000.
    int getProgress();
    // Section starts in hundredths of a percent, 0 first and 10000 last.
    const std::vector<int>& getChapterMarks();
    virtual LVString16 getClockText();
    // -2 none, -1 charging, 0..100; false when unchanged.
    virtual bool setBatteryLevel(int level);

    // ---- selection, search and highlighting (lvdocview_select.cpp) -------------------
    // The selection is the document's list of ranges (getSelections): the
    // text the user selected, the hits of a search and the link chosen with
    // the keyboard are all kept there, with flags 1. Every change rebuilds
    // the selection highlights (merged, in document coordinates) and drops
    // the cached screens, so the next drawing shows them. What is
    // highlighted is exactly what getSelectionText returns: a search or a
    // link choice replaces the whole list, leaving no older range behind.
    //
    // A reading controller builds on these:
    //  - mouse selection: anchor = getNodeByPoint on button down,
    //    clearSelection(); on each move setSelectionRange(ordered (anchor,
    //    getNodeByPoint(x, y)), flags 1); null ends or a start after the end
    //    draw nothing;
    //  - Select All: setSelectionRange from getNodeByPoint of the window
    //    point at document y 0 to the one at (width, getFullHeight());
    //  - Copy: getSelectionText();
    //  - Find: findText with the y bounds from getShownDocRect (searchStep
    //    does the view's whole step), then setSelectionWords and a scroll to
    //    the first highlight; findAll for a list of every hit.
    //
    // The list becomes one range over the node (its text, or all its
    // children), flags 1.
    virtual void setSelectionNode(ldomNode* node);
    // Nothing happens when the list is already exactly this range with these
    // flags (the cached screens are kept); otherwise the list becomes it.
    virtual void setSelectionRange(const ldomXRange& range);
    // One range per word, flags 1, in the given order.
    virtual void setSelectionWords(const std::vector<ldomWordSpan>& words);
    // Copies of the ranges with their flags (nothing when both are empty).
    virtual void setSelectionRanges(const ldomXRangeList& ranges);
    virtual void clearSelection();
    // Merges the selection list (mergeRanges) and turns it into the
    // selection highlights; runs after every layout and selection change.
    void updateSelections();
    // Highlights in document coordinates: the selection's, and the
    // bookmarks' of the current book (flags 2/4/8 by bookmark type).
    const std::vector<LVTextMark>& getSelectionHighlights() const { return selectionMarks_; }
    const std::vector<LVTextMark>& getBookmarkHighlights() const { return bookmarkMarks_; }
    // The text of the selection: each range's text (a line feed between
    // blocks), ranges joined by line feeds, at most maxLength characters.
    LVString16 getSelectionText(int maxLength = INT32_MAX);
    // The part of the document the screen shows: left 0, right the window
    // width (its height when turned a quarter), top and bottom the current
    // page's extent in pages mode, else the scroll position and one window
    // height (width when turned) below it.
    lvRect getShownDocRect();
    // Commands 131..135 (see LVDocSelectCmd): 1 when a selection was made,
    // else 0 (the selection is then kept, or cleared when there is nothing
    // to select). The screen scrolls to keep the selection in view.
    int moveSelection(int command, int param);
    // One step of the reader's search, as the Find dialog makes it; like
    // findAll it matches across inline markup and soft hyphens. origin 0
    // searches from the screen on (forward: hits at or below its top;
    // backward: hits above its bottom), origin 1 continues past the screen
    // (forward: below its bottom; backward: above its top), origin -1 wraps
    // around (forward: from the book's start up to the screen's top;
    // backward: from the book's end down to its bottom). At most one screen
    // of hits is taken (in either direction) and 200 at most; they become
    // the selection and the screen moves to the first. The number of hits
    // (0: nothing found, the selection is unchanged).
    int searchStep(const LVString16& pattern, bool caseInsensitive, bool reverse, int origin);
    // Every occurrence of pattern in the book, matched across inline markup
    // and soft hyphens (not across blocks): the total count, and the first
    // limit hits (all when limit < 0) with page and context. The flat text
    // index is built on first use and rebuilt when the document changes.
    int findAll(const LVString16& pattern, bool caseInsensitive, int limit,
                std::vector<LVSearchHit>& hits);

private:
    // After the first layout of a loaded book: a book of at least
    // qlengine.cache.filesize.min bytes (300000) gets its cache file.
    void offerToCache();
    // The time limit of the layout step running now (continueLayout), or null.
    const TimeLimit* stepLimit_ = nullptr;
    void layoutStale();
    void clearDocumentImageCache();
    bool chooseArchiveEntry(const ContainerHandle& arc, LVString16& entryName);
    bool runParser(int formatId, class LVFileFormatParser* parser);
    void extractDocumentMetadata();
    // After a load that kept only part of the book (a node table or a
    // storage filled up, a reader stopped at a budget): sets
    // doc.load.truncated=1 and ends the document with a paragraph saying
    // the rest is missing and why. Every loading branch calls it.
    void noteTruncation();
    // Node instances kept back while a book is read, for that paragraph.
    static constexpr uint32_t kTruncationNoticeNodes = 4;
    void updateShowCover();
    void raiseLoadError(const char* message);
    // Drawing helpers.
    void dropLayoutResults();
    bool twoPageMode() const;
    int firstPageOffset(int height) const;
    int firstPageOffset(int height, bool cover) const;
    // Lays out when the layout is stale (checkRender without showing the
    // pending pointer); true when it laid out now.
    bool renderIfNeeded();
    // Layout in steps: goes on down to document y stopY or until limit
    // expires (null: no limit); finishes the layout once it is complete.
    // start: the first step, which sets the layout up.
    void advanceLayout(int32_t stopY, const TimeLimit* limit, bool start = false);
    // advanceLayout without a time limit; false when it got no further (the
    // loops that lay out up to a place then stop rather than spin).
    bool advanceLayoutFurther(int32_t stopY);
    // Lays out in steps until the pending pointer and the screens below it
    // are laid out.
    void layOutToPending();
    // top: the screen's top before the last step.
    void finishLayout(int top);
    // Lays out (in steps) until document y and page index page are laid out
    // (page -1: no page needed), or the layout is complete.
    void ensureLaidOut(int64_t y, int64_t page);
    // Makes the screen's top position the pending pointer unless the
    // pending pointer already is what is shown.
    void rememberPosition();
    // The first text position at or after document y; null for y <= 0 with
    // saving in mind (see screenTopPointer).
    ldomPosition topPointerAt(int y);
    // The first text position at or after the screen's top.
    ldomPosition screenTopPointer();
    // What the screen shows at its top, to be shown again exactly: the
    // position of the line at the top (scroll mode: even when only its lower
    // part is on the screen) and how far down that line the screen starts
    // (ten-thousandths of its height).
    ldomPosition shownTopLine(int32_t& lineShare);
    // Where the screen starts in the document (page start or scroll
    // position); -1 in pages mode without a valid page.
    int screenTop() const;
    // Stores the new top as the pending pointer (none at the very start).
    void savePendingFromScreen();
    // Move the screen without touching the pending pointer: to document y
    // (the page nearest to it in pages mode), or to page index (clamped into
    // the list; false when it was outside).
    void placeScroll(int y);
    bool placePage(int index);
    // The document is about to be replaced: forget everything that points
    // into it and bump the generation.
    void documentReplaced();
    // Opens a file for a link or a history entry and shows anchor in it.
    struct LinkTarget;
    bool resolveLinkTarget(const LVString16& file, LinkTarget& target, bool fromHistory);
    bool openLinkTarget(const LinkTarget& target, const LVString16& anchor, bool savePosition);
    void showLinkLoadError(const LinkTarget& target);
    int clampScroll(int pos);
    void screenTarget(int delta, int& scrollPos, int& pageIndex);
    void drawTextBlockCentered(LVDrawBuf& buf, const lvRect& rect);

    // Document and its sources.
    Ref<ldomDocument> doc_;
    QLPropRef docProps_;
    QLPropRef settings_;
    StreamHandle stream_;
    ContainerHandle container_;
    ContainerHandle archive_;
    LVString16 fileName_;
    lvsize_t fileSize_ = 0;
    int docFormat_ = doc_format_none;
    LVString16 messageText_;
    LVDocViewListener* callback_ = nullptr;

    // Settings and options (lvdocview_settings.cpp).
    bool runOptionCommand(int cmd, int param, int& result);
    void applyColorSettings();
    // After a reload whose position did not resolve: the same share of the
    // book (hundredths of a percent).
    void keepProgress(int progress);
    std::string styleSheet_;

    // Loading and layout bookkeeping.
    bool showCover_ = true;
    bool rendered_ = false;
    // Layout in steps: wanted, allowed for the next layout (the first of a
    // loaded book), done, and the operations running on a partial layout
    // (PartialLayoutScope).
    bool progressive_ = false;
    bool progressiveNext_ = false;
    bool layoutComplete_ = true;
    bool pagesStale_ = false;  // pageList_ lags behind the part laid out
    int partialDepth_ = 0;
    int64_t layoutDone_ = 0;  // bytes of text laid out, of layoutTotal_
    int64_t layoutTotal_ = 0;
    int layoutWidth_ = 1;
    int layoutHeight_ = 1;
    friend class PartialLayoutScope;
    bool swapDone_ = false;
    uint64_t docGeneration_ = 0;
    // Reading only the start of a book: allowed for the load running now;
    // done (doc_ holds the start of the book read from previewStream_, as a
    // stream parser's book or an EPUB); the whole book's size over the part
    // read, for the estimates.
    enum class PreviewKind { Stream, Epub, Pdb };
    // The first screens of a 1280x1024 window take a few thousand characters;
    // these leave room for small type and two-page spreads.
    int64_t previewMinBytes_ = 256 * 1024;
    int64_t previewChars_ = 48 * 1024;
    uint64_t previewSpineBytes_ = 96 * 1024;
    bool previewAllowed_ = false;
    bool preview_ = false;
    PreviewKind previewKind_ = PreviewKind::Stream;
    StreamHandle previewStream_;
    double previewScale_ = 1.0;
    bool loadEpub(const StreamHandle& stream);
    bool loadPdb(const StreamHandle& stream);
    // A book that cannot be read: the message page with page, the error
    // reported; false.
    bool failLoad(const char16_t* page, const char* error);
    // doc_ holds the start of the book read from stream: readBytes of
    // wholeBytes (the whole book's size over the part read scales the
    // estimates).
    void keepStartOnly(PreviewKind kind, const StreamHandle& stream, uint64_t readBytes,
                       uint64_t wholeBytes);
    bool loadStream(const StreamHandle& stream);
    // The rest of a book shown from its start is read by a view of its own,
    // in slices (restRead_), and its document then replaces the start.
    std::unique_ptr<LVDocView> restReader_;
    std::unique_ptr<Coroutine> restRead_;
    bool restLoaded_ = false;
    void startRest();
    void dropRest();
    void adoptRest();

    // Reading position and history (lvdocview_nav.cpp).
    ldomPosition pending_;  // the pending pointer; null: the start
    // A place kept by the reading history in scroll mode: how far below the
    // top of pending_'s line the screen's top lay, in ten-thousandths of the
    // line's height; used once, when pending_ is next shown.
    int32_t pendingLineShare_ = 0;
    bool positionSet_ = false;     // false while pending_ still has to be shown
    bool pendingOnScreen_ = true;  // pending_ is what the screen shows
    LVNavigationHistory navHistory_;
    QLFileHist fileHist_;
    LVString16 historyName_;
    // Where links may lead: the folder of the book opened by name, or the
    // archive it came from (with the archive file's full path).
    LVString16 linkRoot_;
    LVString16 linkArchivePath_;
    ContainerHandle linkArchive_;

    // Drawing state (used once layout and drawing exist).
    int bitsPerPixel_;
    int width_ = 400;
    int height_ = 200;
    int viewMode_ = 0;  // 1 pages, 0 scroll
    int scrollPos_ = 0;
    int pageIndex_ = 0;
    int fontSize_ = 24;
    int headerFontSize_ = 22;
    int interlineSpace_ = 100;
    uint32_t backgroundColor_ = 0xFFFFFF;
    // Body text without a colour of its own is black, the settings default
    // of font.color.default.
    uint32_t textColor_ = 0x000000;
    uint32_t headerColor_ = 0xFF000000;
    int marginLeft_ = 12, marginTop_ = 6, marginRight_ = 12, marginBottom_ = 6;
    int visiblePages_ = 2;
    int headerFlags_ = 63;
    int batteryLevel_ = -2;
    int rotation_ = 0;
    bool sectionBoundsValid_ = false;

    // Fonts, pages and screens.
    std::vector<int> fontSizes_{18, 20, 22, 24, 29, 33, 39, 44};
    bool fontSizesCyclic_ = false;
    LVFontRef mainFont_;
    LVFontRef headerFont_;
    LVFontRef batteryFont_;
    bool fontsMissing_ = false;
    LVPageList pageList_;
    int fullHeight_ = 0;
    lvRect pageRects_[2];
    std::vector<LVImageSourceRef> headerIcons_;
    std::vector<LVImageSourceRef> batteryIcons_;
    LVImageSourceRef defaultCover_;
    LVImageSourceRef backgroundImage_;
    bool backgroundTiled_ = true;
    std::unique_ptr<LVColorDrawBuf> backgroundScaled_;  // the stretched background
    LVString16 headerOverride_;
    LVString16 positionText_;
    LVString16 lastClockText_;
    std::vector<int> chapterMarks_;
    LVScrollInfo scrollInfo_;
    ScreenImageCache screenCache_;
    std::vector<LVTextMark> selectionMarks_;  // in document coordinates
    std::vector<LVTextMark> bookmarkMarks_;   // in document coordinates

    // Selection and search (lvdocview_select.cpp).
    void installGeometry();
    // The flat text index of the current document, built when first needed.
    ldomTextIndex& textIndex();
    std::unique_ptr<ldomTextIndex> textIndex_;
    uint64_t textIndexGeneration_ = 0;
};

using LVDocViewHandle = Ref<LVDocView>;

// ---- the document cache (lvdocview_cache.cpp) ---------------------------------
// With a cache directory installed, a book larger than 64 KB that was laid
// out once reopens from its cache file without parsing, and with its stored
// layout when the window and settings are the same. Nothing is cached until
// a program installs a directory.
//
// Installs dir (created when missing) as the cache directory, keeping its
// cache files within maxBytes (least recently used ones are deleted first).
// False when the folder cannot be made; the cache stays off then.
bool installDocumentCache(const LVString16& dir, uint64_t maxBytes);
// Turns the cache off (the files stay on disk).
void removeDocumentCache();
// The cache folder a desktop program uses: $XDG_CACHE_HOME/vellumo, or
// ~/.cache/vellumo when XDG_CACHE_HOME is unset or not absolute; empty when
// neither can be found.
LVString16 defaultDocumentCacheDir();
