// LVDocView: the controller of one open book. It owns the document tree, the
// stream and container the book came from, the document properties (doc.*)
// and the view settings, and it is the engine's single entry point for
// loading, layout, drawing, navigation, commands and selection.
//
// Loading opens a file (or an entry of a ZIP archive named "archive@/entry"),
// recognises the real format by content whatever the extension, runs the
// matching reader and records the doc.* properties. A load that fails on the
// book's content leaves a generated message page as the document.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dom/ldomdocument.h"
#include "foundation/lvstring.h"
#include "foundation/props.h"
#include "foundation/refcount.h"
#include "graphics/drawbuf.h"
#include "graphics/imagesource.h"
#include "graphics/lvfont.h"
#include "layout/page_split.h"
#include "streams/container.h"
#include "streams/stream.h"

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

    // ---- state ------------------------------------------------------------
    ldomDocument* getDocument() const { return doc_.get(); }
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
    // Marks the layout stale and drops the drawn screens.
    void invalidateLayout();
    bool isRendered() const { return rendered_; }
    // Lays the document out; zero sizes come from the page rectangle, a null
    // list means the view's own page list.
    void Render(int width = 0, int height = 0, LVPageList* pages = nullptr);
    // Lays out when the layout is stale and shows the pending position again.
    void checkRender();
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
    // The current page in pages mode, or the page at the scroll position.
    int getCurrentPage();
    // The page nearest to document y (-1 without pages).
    int getPageIndexAt(int y);

    // ---- positions (the minimum the drawing needs) ---------------------------
    // Scroll mode: the window top in document pixels, clamped to the
    // document. Pages mode: the page holding pos.
    void setScrollPosition(int pos);
    // Pages mode: shows page index (clamped); scroll mode: scrolls to its top.
    bool showPage(int index);
    // The position string of the text at the top of the screen (the pending
    // one while a new layout has not shown it yet); empty at the very start.
    LVString16 getTopPosition();
    // Scrolls so that position text starts the screen; false when it does
    // not resolve.
    bool goToPosition(const LVString16& position);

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
    static LVString16 formatPageHeaderText(int pageIndex, int flags, int pageCount, int progress,
                                           int batteryLevel, bool batteryAsText);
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
    // The highlights drawn for the document's selection list changed.
    void selectionChanged();

private:
    // After the first layout of a loaded book: a book of at least
    // qlengine.cache.filesize.min bytes (300000) gets its cache file.
    void offerToCache();
    void layoutStale();
    void clearDocumentImageCache();
    bool chooseArchiveEntry(const ContainerHandle& arc, LVString16& entryName);
    bool runParser(int formatId, class LVFileFormatParser* parser);
    void extractDocumentMetadata();
    // After a load that filled a node table: sets doc.load.truncated=1 and
    // ends the document with a paragraph saying the rest is missing.
    void noteTruncation();
    // Node instances kept back while a book is read, for that paragraph.
    static constexpr uint32_t kTruncationNoticeNodes = 4;
    void updateShowCover();
    void raiseLoadError(const char* message);
    // Drawing helpers.
    void dropLayoutResults();
    // showPage without forgetting the pending position.
    bool moveToPage(int index);
    bool twoPageMode() const;
    int firstPageOffset(int height) const;
    void rememberPosition();
    void updateSelections();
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

    // Loading and layout bookkeeping.
    bool showCover_ = true;
    bool rendered_ = false;
    bool positionSet_ = false;
    bool swapDone_ = false;
    LVString16 pendingPosition_;  // position string to show after the next layout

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
    uint32_t textColor_ = 0x000060;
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
