// The whole pipeline on hostile bytes: a book loaded from memory, read from
// its start and laid out in steps as the reader opens it (the first screen,
// moves forward on the part laid out, a slice of reading the rest, a step,
// the rest) for a small window in scroll and in pages mode, and its first and
// last screens drawn (cover page, page header, footnotes, images, tables,
// shaped text of any script, line breaking by the Unicode rules and ruby on
// the way); then a short script of moves, points, links, history,
// bookmarks, search and selection chosen from the input's own bytes, so that
// every run repeats. Some inputs run the script while only the start is read
// (each step may read the rest and swap the whole book in), and some on the
// book reopened from a cache file written by a first open.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dom/toc.h"
#include "foundation/timelimit.h"
#include "graphics/font_manager.h"
#include "streams/memstream.h"
#include "view/lvdocview.h"
#include "view/view_settings.h"

namespace {

bool fontsReady() {
    static bool ready = [] {
        if (!createFontManager(LVString8())) return false;
        if (registerFontFolder("/usr/share/fonts/truetype/dejavu", false) <= 0) return false;
        fontManager()->setFallbackFace(defaultFontFace());
        // The system's font configuration keeps allocations of its own for
        // the life of the process; the DejaVu faces are all the runs need.
        static_cast<LVFreeTypeFontManager*>(fontManager())->setSystemFallback(false);
        return true;
    }();
    return ready;
}

void drawEnds(LVDocView& view) {
    view.getScreenImage(0);
    if (view.getViewMode() == DVM_PAGES)
        view.showPage(view.getPageCount() - 1);
    else
        view.setScrollPosition(view.getFullHeight());
    view.getScreenImage(0);
    view.getScreenImage(-1);
    view.getScrollInfo();
    view.getChapterMarks();
}

// A small generator seeded from the input: the same bytes, the same script.
class ScriptRandom {
public:
    ScriptRandom(const uint8_t* data, size_t size) {
        for (size_t i = 0; i < size; ++i) state_ = (state_ ^ data[i]) * 0x100000001B3ull;
        if (!state_) state_ = 1;
    }
    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<uint32_t>(state_ >> 16);
    }
    int in(int lo, int hi) {
        return lo + static_cast<int>(next() % static_cast<uint32_t>(hi - lo + 1));
    }

private:
    uint64_t state_ = 0xCBF29CE484222325ull;
};

// At most 24 steps, of which at most two lay the book out again.
void runScript(LVDocView& view, ScriptRandom& rnd) {
    static const int kCodes[] = {
        DCMD_GO_START,        DCMD_LINE_BACK,       DCMD_PAGE_BACK,    DCMD_PAGE_FORWARD,
        DCMD_LINE_FORWARD,    DCMD_HISTORY_FORWARD, DCMD_HISTORY_BACK, DCMD_LINK_NEXT,
        DCMD_LINK_PREV,       DCMD_LINK_FOLLOW,     DCMD_GO_END,       DCMD_GO_POSITION,
        DCMD_GO_PAGE_SAVED,   DCMD_BOOKMARK_SAVE,   DCMD_BOOKMARK_GO,  DCMD_MOVE_CHAPTER,
        DCMD_GO_SCROLL_VALUE, DCMD_LINK_FIRST,      DCMD_SCROLL_BY,    DCMD_GO_PAGE,
    };
    static const int kRelayout[] = {
        DCMD_FONT_LARGER,         DCMD_FONT_SMALLER,  DCMD_TOGGLE_VIEW_MODE,
        DCMD_ROTATE_BY,           DCMD_TOGGLE_BOLD,   DCMD_TOGGLE_TEXT_FORMAT,
        DCMD_SET_INTERNAL_STYLES, DCMD_SET_DOC_FONTS, DCMD_SET_TEXT_FORMAT,
    };
    int relayouts = 0;
    for (int step = 0; step < 24; ++step) {
        int param = rnd.in(-3, 70) * (rnd.in(0, 3) == 0 ? 997 : 1);
        switch (rnd.in(0, 8)) {
            case 0:
            case 1:
            case 2:
                view.doCommand(kCodes[rnd.in(0, sizeof kCodes / sizeof kCodes[0] - 1)], param);
                break;
            case 3: {
                ldomPosition p = view.getNodeByPoint(rnd.in(-10, 260), rnd.in(-10, 340));
                lvRect r;
                getPositionRect(p, r);
                view.getPointerPage(p);
                break;
            }
            case 4: {
                ldomXRangeList links;
                view.getCurrentPageLinks(links);
                view.getPageRange(rnd.in(-1, 5)).getRangeText(u'\n', 200);
                break;
            }
            case 5:
                if (relayouts++ < 2)
                    view.doCommand(kRelayout[rnd.in(0, sizeof kRelayout / sizeof kRelayout[0] - 1)],
                                   rnd.in(0, 3));
                break;
            case 6: {
                LVString16 title, text;
                view.getBookmarkPosText(view.getTopPointer(), title, text);
                std::vector<ldomTocItem*> toc;
                view.getTocList(toc);
                break;
            }
            case 7: {
                static const char16_t* kPatterns[] = {u"a", u"the", u"e ", u"\u00E9"};
                const char16_t* pattern = kPatterns[rnd.in(0, 3)];
                switch (rnd.in(0, 3)) {
                    case 0: {
                        std::vector<LVSearchHit> hits;
                        view.findAll(pattern, rnd.in(0, 1) != 0, rnd.in(-1, 20), hits);
                        if (!hits.empty())
                            view.showPointer(hits.back().range.getStart().position());
                        break;
                    }
                    case 1:
                        view.searchStep(pattern, true, rnd.in(0, 1) != 0, rnd.in(-1, 1));
                        break;
                    case 2:
                        view.moveSelection(rnd.in(DCMD_SENTENCE_FIRST, DCMD_SELECTION_END_BY_WORDS),
                                           rnd.in(-3, 3));
                        view.getSelectionText(200);
                        break;
                    default:
                        view.goShortcutBookmark(rnd.in(0, 3));
                        view.recordPosition();
                        break;
                }
                break;
            }
            default:
                view.getScreenImage(0);
                break;
        }
    }
    view.getScreenImage(0);
    view.getScrollInfo();
}

// Turns on the cache, in a folder of this process kept small.
bool cacheOn() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/vellumo-fuzz-cache-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "");
    }();
    return !dir.empty() && installDocumentCache(LVString16(dir.c_str()), 16u << 20);
}

// The cache is off again when the run ends, however it ends.
struct CacheOff {
    ~CacheOff() { removeDocumentCache(); }
};

LVDocViewHandle newView(const uint8_t* data, size_t size) {
    LVDocViewHandle view(new LVDocView(32));
    view->Resize(240, 320);
    view->setFontSize(18);
    view->getDocProps()->setString("doc.file.name", "fuzz.azw");
    view->setProgressiveLayout(true);
    // Small books are read from their start first too, cut anywhere.
    view->setStartReadLimits(0, 64 + static_cast<int64_t>(size % 1024), 256 + size % 4096);
    view->getSettings()->setInt("qlengine.cache.filesize.min", 0);
    MemoryStreamHandle stream =
        createMemoryStream(data, static_cast<lvsize_t>(size), true, OpenModeRead);
    if (!stream || !view->LoadDocument(StreamHandle(stream))) return LVDocViewHandle();
    view->getDocProps()->setString("doc.file.name", "fuzz.azw");
    return view;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20) || !fontsReady()) return 0;
    // Kerning on shapes every word through HarfBuzz; off, only the scripts
    // that need it.
    fontManager()->setKerningOn((size & 1) != 0);
    // Every eighth input goes through a cache file: a first open laid out
    // whole and closed writes it, the script runs on the book read back.
    CacheOff cacheOff;
    if ((size & 56) == 56 && cacheOn()) {
        LVDocViewHandle first = newView(data, size);
        if (!first) return 0;
        first->completeLayout();
    }
    LVDocViewHandle view = newView(data, size);
    if (!view) return 0;
    view->checkRenderPart();
    ScriptRandom rnd(data, size);
    // Some scripts run while only the start is read.
    if ((size & 24) == 8) runScript(*view, rnd);
    view->getScreenImage(0);
    view->doCommand(DCMD_PAGE_FORWARD, 1 + static_cast<int>(size % 3));
    view->getScreenImage(1);
    // A slice of reading the rest; some views are closed with it paused.
    view->continueOpen(TimeLimit(0));
    if ((size & 6) == 6) return 0;
    view->getNodeByPoint(20, 40);
    view->getScrollInfo();
    view->continueLayout(TimeLimit(1));
    drawEnds(*view);
    view->setViewMode(DVM_PAGES);
    view->setBatteryLevel(50);
    view->showPage(0);
    drawEnds(*view);
    runScript(*view, rnd);
    return 0;
}
