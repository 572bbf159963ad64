// Moving through a book, beside the cost of drawing one screen: a page down
// (move + draw) at the start, middle and end of the largest corpus book and
// over the whole of it, a point to a position and a position to a rectangle
// at the start, middle and end, the top position, a chapter move, and the
// reading-position record (with its section titles) at the end of a
// generated book of more than 100,000 elements, with and without headings.
// The targets: every step within 5 ms including its draw, the end within
// 1.5 times the start. The machine may be shared: compare processor times
// (the CPU column, and the _cpu_ counters).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "dom/toc.h"
#include "graphics/font_manager.h"
#include "view/lvdocview.h"

using namespace benchutil;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 1024;

void setUpFonts() {
    static bool done = [] {
        createFontManager(LVString8(VELLUMO_FONT_DIR));
        registerFontFolder(LVString8(VELLUMO_FONT_DIR), false);
        fontManager()->setFallbackFace(defaultFontFace());
        return true;
    }();
    (void)done;
}

// One view per (book, mode), opened once for the whole run.
LVDocView* openView(const std::string& path, int mode) {
    static std::vector<std::pair<std::string, LVDocViewHandle>> views;
    std::string key = path + "#" + std::to_string(mode);
    for (auto& [k, v] : views)
        if (k == key) return v.get();
    setUpFonts();
    LVDocViewHandle view(new LVDocView(32));
    view->Resize(kWidth, kHeight);
    view->setViewMode(mode);
    if (!view->LoadDocument(localToWide(path.c_str())) || !view->getScreenImage(0)) return nullptr;
    views.emplace_back(key, view);
    return view.get();
}

std::string kjv() { return (corpusDir() / "kjv-bible/kjv-bible.fb2.zip").string(); }

// Where in the book: 0 start, 1 middle, 2 end.
const char* const kPlaces[] = {"start", "middle", "end"};

void goTo(LVDocView& view, int place) {
    int count = view.getPageCount();
    int page = place == 0 ? 1 : place == 1 ? count / 2 : count - 8;
    view.showPage(std::max(page, 0));
}

void BM_DrawScreen(benchmark::State& state, int mode, int place) {
    LVDocView* view = openView(kjv(), mode);
    if (!view) return state.SkipWithError("kjv-bible.fb2.zip not in the corpus");
    goTo(*view, place);
    for (auto _ : state) {
        view->clearScreenCache();
        benchmark::DoNotOptimize(view->getScreenImage(0));
    }
}

// A page down and the screen it shows, from a place; the book is walked
// forward from there and taken back to the place when it nears the end.
void BM_PageDown(benchmark::State& state, int mode, int place) {
    LVDocView* view = openView(kjv(), mode);
    if (!view) return state.SkipWithError("kjv-bible.fb2.zip not in the corpus");
    goTo(*view, place);
    int start = view->getCurrentPage();
    for (auto _ : state) {
        if (!view->doCommand(DCMD_PAGE_FORWARD, 1) || view->getCurrentPage() > start + 6) {
            state.PauseTiming();
            goTo(*view, place);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(view->getScreenImage(0));
    }
}

// The processor time of this thread, in milliseconds: the machine may be
// shared, so a step is timed by what it costs, not by the clock on the wall.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Every page of the book, page down by page down, twice: the first pass also
// renders every glyph for the first time; the second shows what a reader
// who has seen the glyphs waits. Per step (move + draw), in processor time:
// the second pass's mean and slowest step and the slowest of the first.
void BM_PageDownWholeBook(benchmark::State& state, int mode) {
    LVDocView* view = openView(kjv(), mode);
    if (!view) return state.SkipWithError("kjv-bible.fb2.zip not in the corpus");
    double slowest[2] = {0, 0}, total = 0, firstHalf = 0, secondHalf = 0;
    int64_t steps = 0;
    int pass = 0;
    for (auto _ : state) {
        view->doCommand(DCMD_GO_START);
        view->getScreenImage(0);
        int count = view->getPageCount();
        for (;;) {
            double t0 = threadCpuMs();
            bool moved = view->doCommand(DCMD_PAGE_FORWARD, 1);
            if (moved) benchmark::DoNotOptimize(view->getScreenImage(0));
            double ms = threadCpuMs() - t0;
            if (!moved) break;
            slowest[pass] = std::max(slowest[pass], ms);
            if (pass == 0) continue;
            total += ms;
            (view->getCurrentPage() < count / 2 ? firstHalf : secondHalf) += ms;
            ++steps;
        }
        pass = 1;
    }
    state.counters["steps"] = static_cast<double>(steps);
    state.counters["step_cpu_ms"] = steps ? total / static_cast<double>(steps) : 0;
    state.counters["slowest_cpu_ms"] = slowest[1];
    state.counters["slowest_first_pass_cpu_ms"] = slowest[0];
    // The second half of the book against the first (1.0: no slower).
    state.counters["end_vs_start"] = firstHalf > 0 ? secondHalf / firstHalf : 0;
}

void BM_NodeByPoint(benchmark::State& state, int place) {
    LVDocView* view = openView(kjv(), DVM_PAGES);
    if (!view) return state.SkipWithError("kjv-bible.fb2.zip not in the corpus");
    goTo(*view, place);
    int x = 0;
    for (auto _ : state) {
        x = (x + 37) % 600;
        benchmark::DoNotOptimize(view->getNodeByPoint(100 + x, 300 + x));
    }
}

void BM_PositionRect(benchmark::State& state, int place) {
    LVDocView* view = openView(kjv(), DVM_PAGES);
    if (!view) return state.SkipWithError("kjv-bible.fb2.zip not in the corpus");
    goTo(*view, place);
    ldomPosition p = view->getNodeByPoint(400, 500);
    if (p.isNull()) return state.SkipWithError("no position under the point");
    lvRect r;
    for (auto _ : state) benchmark::DoNotOptimize(getPositionRect(p, r));
}

void BM_TopPointer(benchmark::State& state, int place) {
    LVDocView* view = openView(kjv(), DVM_SCROLL);
    if (!view) return state.SkipWithError("kjv-bible.fb2.zip not in the corpus");
    goTo(*view, place);
    int y = view->getScrollPosition();
    int dy = 0;
    for (auto _ : state) {
        // A move without saving leaves the top to be found from the screen.
        dy = (dy + 13) % 400;
        view->setScrollPosition(y + dy, false);
        benchmark::DoNotOptimize(view->getTopPointer());
    }
}

// Chapter moves on the book's EPUB (its contents), back and forth from a
// place, each with the screen it shows.
void BM_MoveByChapter(benchmark::State& state, int place) {
    LVDocView* view = openView((corpusDir() / "kjv-bible/kjv-bible.epub").string(), DVM_PAGES);
    if (!view) return state.SkipWithError("kjv-bible.epub not in the corpus");
    goTo(*view, place);
    std::vector<ldomTocItem*> toc;
    view->getTocList(toc);
    state.counters["contents"] = static_cast<double>(toc.size());
    int direction = 1;
    for (auto _ : state) {
        direction = -direction;
        view->clearScreenCache();
        view->moveByChapter(direction);
        benchmark::DoNotOptimize(view->getScreenImage(0));
    }
}

// A FictionBook of 400 chapters of 250 paragraphs (over 100,000 elements),
// with titled sections or without a single heading.
std::string generatedBook(bool headings) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook><description><title-info>"
        "<book-title>Generated</book-title></title-info></description><body>";
    for (int c = 0; c < 400; ++c) {
        s += headings ? "<section><title><p>Chapter " + std::to_string(c) + "</p></title>"
                      : "<section>";
        for (int p = 0; p < 250; ++p) s += "<p>Words of paragraph " + std::to_string(p) + ".</p>";
        s += "</section>";
    }
    return s + "</body></FictionBook>\n";
}

// The generated book, written once per run; null when it cannot be opened.
LVDocView* generatedView(bool headings) {
    static std::string path[2];
    std::string& file = path[headings];
    if (file.empty()) {
        file = "/tmp/vellumo-nav-bench-" + std::string(headings ? "titled" : "plain") + ".fb2";
        FILE* f = fopen(file.c_str(), "wb");
        if (!f) return nullptr;
        std::string bytes = generatedBook(headings);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    return openView(file, DVM_PAGES);
}

// Chapter moves at the start and at the end of the generated book (400
// contents entries).
void BM_MoveByChapterGenerated(benchmark::State& state, int place) {
    LVDocView* view = generatedView(true);
    if (!view) return state.SkipWithError("the generated book does not open");
    view->showPage(place == 0 ? 3 : view->getPageCount() - 3);
    int direction = 1;
    for (auto _ : state) {
        direction = -direction;
        view->clearScreenCache();
        view->moveByChapter(direction);
        benchmark::DoNotOptimize(view->getScreenImage(0));
    }
}

void BM_RecordPositionAtEnd(benchmark::State& state, bool headings) {
    LVDocView* view = generatedView(headings);
    if (!view) return state.SkipWithError("the generated book does not open");
    view->showPage(view->getPageCount() - 1);
    state.counters["elements"] = view->getDocument()->getElementCount();
    for (auto _ : state) benchmark::DoNotOptimize(view->recordPosition());
}

const int kRegistered = [] {
    for (int mode : {DVM_PAGES, DVM_SCROLL}) {
        std::string m = mode == DVM_PAGES ? "pages" : "scroll";
        for (int place = 0; place < 3; ++place) {
            std::string p = kPlaces[place];
            benchmark::RegisterBenchmark(("BM_DrawScreen/" + m + "/" + p).c_str(), BM_DrawScreen,
                                         mode, place)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("BM_PageDown/" + m + "/" + p).c_str(), BM_PageDown, mode,
                                         place)
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(("BM_PageDownWholeBook/" + m).c_str(), BM_PageDownWholeBook,
                                     mode)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(2);
    }
    for (int place = 0; place < 3; ++place) {
        std::string p = kPlaces[place];
        benchmark::RegisterBenchmark(("BM_NodeByPoint/" + p).c_str(), BM_NodeByPoint, place)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_PositionRect/" + p).c_str(), BM_PositionRect, place)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_TopPointer/" + p).c_str(), BM_TopPointer, place)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_MoveByChapter/" + p).c_str(), BM_MoveByChapter, place)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_MoveByChapterGenerated/start", BM_MoveByChapterGenerated, 0)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_MoveByChapterGenerated/end", BM_MoveByChapterGenerated, 2)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_RecordPositionAtEnd/titled", BM_RecordPositionAtEnd, true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_RecordPositionAtEnd/no_headings", BM_RecordPositionAtEnd,
                                 false)
        ->Unit(benchmark::kMicrosecond);
    return 0;
}();

}  // namespace
