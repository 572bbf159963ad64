// The reading window's input at the end of the largest corpus book at
// 1920x1080: a key press to a repainted frame (the controller's command, the
// engine's new screen image and the wrap a toolkit puts around its pixels
// without copying), and one mouse move during a selection (the point to a
// position, the new selection range and the redrawn screen). The target of
// both: 8 ms, one frame. The machine may be shared: compare processor times
// (the CPU column).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/benchutil.h"
#include "graphics/font_manager.h"
#include "view/lvdocview.h"
#include "view/reading_controller.h"

using namespace benchutil;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// One view per mode, opened once for the whole run, at the book's end.
LVDocView* openKjv(int mode) {
    static LVDocViewHandle views[2];
    if (views[mode]) return views[mode].get();
    static bool fonts = [] {
        createFontManager(LVString8(VELLUMO_FONT_DIR));
        registerFontFolder(LVString8(VELLUMO_FONT_DIR), false);
        fontManager()->setFallbackFace(defaultFontFace());
        return true;
    }();
    (void)fonts;
    LVDocViewHandle view(new LVDocView(32));
    view->Resize(kWidth, kHeight);
    view->setViewMode(mode);
    std::string path = (corpusDir() / "kjv-bible/kjv-bible.fb2.zip").string();
    if (!view->LoadDocument(localToWide(path.c_str())) || !view->getScreenImage(0)) return nullptr;
    views[mode] = view;
    return view.get();
}

// What the toolkit's paint does with the screen: a view of its pixels.
struct Frame {
    const void* bits;
    int width, height, stride;
};
Frame wrap(const LVDrawBufRef& screen) {
    return Frame{screen->rowPointer(0), screen->width(), screen->height(), screen->rowBytes()};
}

// A key press and its frame at the end of the book: scroll mode alternates
// Up and Down near the end (every line a screen not drawn before: the cache
// is dropped), pages mode Page Up and Page Down over the last pages.
void BM_KeyToFrame(benchmark::State& state, int mode) {
    LVDocView* view = openKjv(mode);
    if (!view) return state.SkipWithError("kjv-bible.fb2.zip not in the corpus");
    ReadingController rc;
    view->doCommand(DCMD_GO_END, 0);
    ReadingKey back = mode == DVM_PAGES ? ReadingKey::PageUp : ReadingKey::Up;
    ReadingKey on = mode == DVM_PAGES ? ReadingKey::PageDown : ReadingKey::Down;
    int i = 0;
    for (auto _ : state) {
        view->clearScreenCache();
        rc.key(*view, (i++ & 1) ? on : back);
        benchmark::DoNotOptimize(wrap(view->getScreenImage(0)));
    }
    state.counters["page"] = view->getCurrentPage();
    state.counters["pages"] = view->getPageCount();
}

// A mouse move with the button held on the last screen: the selection's end
// walks over the screen, each move redrawn.
void BM_SelectionMove(benchmark::State& state, int mode) {
    LVDocView* view = openKjv(mode);
    if (!view) return state.SkipWithError("kjv-bible.fb2.zip not in the corpus");
    ReadingController rc;
    view->doCommand(DCMD_GO_END, 0);
    rc.press(*view, 120, 100);
    int step = 0;
    int64_t moves = 0, selected = 0;
    for (auto _ : state) {
        step = (step + 1) % 40;
        rc.move(*view, 200 + step * 37, 150 + step * 22);
        benchmark::DoNotOptimize(wrap(view->getScreenImage(0)));
        ++moves;
        selected += !rc.selection().isEmpty();
    }
    rc.release(0, 0);
    // The share of moves that ended with text selected (a point in the gap
    // between two pages selects nothing).
    state.counters["selecting"] = moves ? static_cast<double>(selected) / moves : 0;
}

// A word the book does not hold, as the Find window asks for it: beyond the
// screen, then the wrap-around part; the two together scan the whole book.
void BM_FindAbsentWord(benchmark::State& state) {
    LVDocView* view = openKjv(DVM_SCROLL);
    if (!view) return state.SkipWithError("kjv-bible.fb2.zip not in the corpus");
    ReadingController rc;
    view->setScrollPosition(view->getFullHeight() / 2);
    LVString16 word = localToWide("xylophone");
    for (auto _ : state) {
        bool found = rc.findInView(*view, word, 1, false, false) ||
                     rc.findInView(*view, word, -1, false, false);
        benchmark::DoNotOptimize(found);
    }
    state.counters["book_MB"] = mb(static_cast<double>(view->getFileSize()));
}

// Select All and the Copy text of the whole book.
void BM_SelectAllCopy(benchmark::State& state) {
    LVDocView* view = openKjv(DVM_SCROLL);
    if (!view) return state.SkipWithError("kjv-bible.fb2.zip not in the corpus");
    ReadingController rc;
    size_t chars = 0;
    for (auto _ : state) {
        rc.selectAll(*view);
        chars = static_cast<size_t>(rc.copyText(*view).length());
    }
    state.counters["text_chars"] = static_cast<double>(chars);
}

}  // namespace

BENCHMARK(BM_FindAbsentWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectAllCopy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeyToFrame, scroll_end, DVM_SCROLL)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeyToFrame, pages_end, DVM_PAGES)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SelectionMove, scroll_end, DVM_SCROLL)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SelectionMove, pages_end, DVM_PAGES)->Unit(benchmark::kMillisecond);
