// Search and selection in the largest corpus book:
//  - findText of a word the book does not hold, over the whole book, forward
//    and backward (per pass; the figure per 4 MB of text beside it), and the
//    reader's search step for it over the flat text index;
//  - findAll of frequent words ("the", "and") with their counts, the first
//    call building the flat text index and the later ones reusing it;
//  - one selection update as a mouse move makes it at the end of the book:
//    the position under the point, setSelectionRange (merge, the two
//    rectangles of its ends, dropping the screens).
// Targets: absent word <= 30 ms per pass through 4 MB of text; findAll of a
// word with 50,000 hits <= 150 ms; a selection update <= 3 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "dom/text_index.h"
#include "graphics/font_manager.h"
#include "layout/text_block.h"
#include "view/lvdocview.h"

using namespace benchutil;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 1024;

LVDocView* kjvView() {
    static LVDocViewHandle view = [] {
        createFontManager(LVString8(VELLUMO_FONT_DIR));
        registerFontFolder(LVString8(VELLUMO_FONT_DIR), false);
        fontManager()->setFallbackFace(defaultFontFace());
        LVDocViewHandle v(new LVDocView(32));
        v->Resize(kWidth, kHeight);
        v->setViewMode(DVM_PAGES);
        std::string path = (corpusDir() / "kjv-bible/kjv-bible.fb2.zip").string();
        if (!v->LoadDocument(localToWide(path.c_str())) || !v->getScreenImage(0))
            return LVDocViewHandle();
        return v;
    }();
    return view.get();
}

// Characters of book text (the flat index's length), for the per-4 MB figure.
double textChars() {
    static double n = [] {
        ldomTextIndex index(kjvView()->getDocument());
        return static_cast<double>(index.text().size());
    }();
    return n;
}

void BM_FindAbsentWord(benchmark::State& state) {
    LVDocView* view = kjvView();
    if (!view) return state.SkipWithError("kjv-bible not loaded");
    const bool reverse = state.range(0) != 0;
    ldomDocument* doc = view->getDocument();
    for (auto _ : state) {
        std::vector<ldomWordSpan> words;
        bool found = doc->findText(LVString16("Xylophone"), true, reverse, -1, -1, words, 200, 0);
        benchmark::DoNotOptimize(found);
    }
    state.SetLabel(reverse ? "backward" : "forward");
    state.counters["text_Mchars"] = textChars() / 1e6;
    // The time of one pass scaled to 4 MB (4 Mi characters) of text.
    state.counters["ms_per_4MB"] = benchmark::Counter(
        4.0 * 1024 * 1024 / (textChars()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FindAbsentWord)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The reader's search step (over the flat text index) for the same absent
// word: from the first page forward, from the last page backward, so both
// passes cover the whole book.
void BM_SearchStepAbsentWord(benchmark::State& state) {
    LVDocView* view = kjvView();
    if (!view) return state.SkipWithError("kjv-bible not loaded");
    const bool reverse = state.range(0) != 0;
    view->showPage(reverse ? view->getPageCount() - 1 : 0, false);
    int hits = 0;
    for (auto _ : state) hits += view->searchStep(LVString16("Xylophone"), true, reverse, 0);
    state.SetLabel(reverse ? "backward" : "forward");
    state.counters["hits"] = hits;
}
BENCHMARK(BM_SearchStepAbsentWord)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FindAll(benchmark::State& state, const char* word) {
    LVDocView* view = kjvView();
    if (!view) return state.SkipWithError("kjv-bible not loaded");
    int count = 0;
    for (auto _ : state) {
        std::vector<LVSearchHit> hits;
        count = view->findAll(LVString16(word), true, 50, hits);
        benchmark::DoNotOptimize(hits.data());
    }
    state.counters["count"] = count;
}
BENCHMARK_CAPTURE(BM_FindAll, the, "the")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindAll, and, "and")->Unit(benchmark::kMillisecond);

// The index alone: building it from the tree.
void BM_TextIndexBuild(benchmark::State& state) {
    LVDocView* view = kjvView();
    if (!view) return state.SkipWithError("kjv-bible not loaded");
    for (auto _ : state) {
        ldomTextIndex index(view->getDocument());
        benchmark::DoNotOptimize(index.pieceCount());
    }
    state.counters["chars"] = textChars();
}
BENCHMARK(BM_TextIndexBuild)->Unit(benchmark::kMillisecond);

// The range between the mouse anchor and the pointer, in document order.
ldomXRange ordered(const ldomIndexedPointer& a, const ldomIndexedPointer& b) {
    if (!a.isNull() && !b.isNull() && a.compare(b) > 0) return ldomXRange(b, a, 1);
    return ldomXRange(a, b, 1);
}

void BM_SelectionUpdateAtEnd(benchmark::State& state) {
    LVDocView* view = kjvView();
    if (!view) return state.SkipWithError("kjv-bible not loaded");
    // The last full page (the very last may hold a few lines only).
    view->showPage(view->getPageCount() - 2, false);
    view->getScreenImage(0);
    ldomIndexedPointer anchor(view->getNodeByPoint(100, 100));
    int x = 100;
    int y = 150;
    int lastEndX = -1, lastEndY = -1;
    double changes = 0;
    for (auto _ : state) {
        // The mouse moves on over the page: a new end nearly every time.
        x = x >= kWidth - 100 ? 120 : x + 37;
        y = y >= kHeight - 200 ? 150 : y + 23;
        ldomIndexedPointer end(view->getNodeByPoint(x, y));
        view->setSelectionRange(ordered(anchor, end));
        const std::vector<LVTextMark>& marks = view->getSelectionHighlights();
        int endX = marks.empty() ? -1 : marks[0].endX;
        if (endX != lastEndX || marks.empty() || marks[0].endY != lastEndY) ++changes;
        lastEndX = endX;
        lastEndY = marks.empty() ? -1 : marks[0].endY;
    }
    state.counters["changed_ends"] =
        benchmark::Counter(changes, benchmark::Counter::kAvgIterations);
    state.counters["highlights"] = static_cast<double>(view->getSelectionHighlights().size());
    state.counters["selected_chars"] = view->getSelectionText().length();
}
BENCHMARK(BM_SelectionUpdateAtEnd)->Unit(benchmark::kMicrosecond);

// The same move with the screen drawn again, as the reader shows it.
void BM_SelectionUpdateAndDrawAtEnd(benchmark::State& state) {
    LVDocView* view = kjvView();
    if (!view) return state.SkipWithError("kjv-bible not loaded");
    view->showPage(view->getPageCount() - 2, false);
    view->getScreenImage(0);
    ldomIndexedPointer anchor(view->getNodeByPoint(100, 100));
    int x = 100, y = 150;
    for (auto _ : state) {
        x = x >= kWidth - 100 ? 120 : x + 37;
        y = y >= kHeight - 200 ? 150 : y + 23;
        ldomIndexedPointer end(view->getNodeByPoint(x, y));
        view->setSelectionRange(ordered(anchor, end));
        benchmark::DoNotOptimize(view->getScreenImage(0).get());
    }
}
BENCHMARK(BM_SelectionUpdateAndDrawAtEnd)->Unit(benchmark::kMillisecond);

}  // namespace
