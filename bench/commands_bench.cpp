// The commands that lay a whole book out again, timed as a reader feels
// them on the largest book of the shared corpus: from the command to the
// new screen drawn (1280x1024, pages mode, the middle of the book).
//   BM_ZoomCommand     doCommand(113) then (114): the next font size, a full
//                      layout and a screen, alternating in and out.
//   BM_BoldCommand     doCommand(126): bold on and off, a full layout each.
//   BM_TextFormatToggle doCommand(115) on the plain-text book: the book read
//                      again in the other format, laid out, and drawn.
// The target is 0.3 s for each step. No peer offers these steps as a
// command, so none is run beside them.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/benchutil.h"
#include "graphics/font_manager.h"
#include "view/lvdocview.h"

using namespace benchutil;

namespace {

struct Book {
    const char* format;
    const char* path;  // inside the corpus
};

const Book kBooks[] = {
    {"fb2zip", "kjv-bible/kjv-bible.fb2.zip"},
    {"epub", "kjv-bible/kjv-bible.epub"},
    {"txt", "kjv-bible/kjv-bible.txt"},
};

void setUpFonts() {
    static bool done = [] {
        createFontManager(LVString8(VELLUMO_FONT_DIR));
        registerFontFolder(LVString8(VELLUMO_FONT_DIR), false);
        fontManager()->setFallbackFace(defaultFontFace());
        return true;
    }();
    (void)done;
}

LVDocViewHandle openInTheMiddle(benchmark::State& state, const Book& book) {
    std::string path = (corpusDir() / book.path).string();
    if (!fs::exists(path)) {
        state.SkipWithError("book not in the corpus");
        return LVDocViewHandle();
    }
    setUpFonts();
    LVDocViewHandle view(new LVDocView(32));
    view->Resize(1280, 1024);
    view->setViewMode(DVM_PAGES);
    if (!view->LoadDocument(localToWide(path.c_str())) || !view->getScreenImage(0)) {
        state.SkipWithError("the book does not open");
        return LVDocViewHandle();
    }
    view->showPage(view->getPageCount() / 2);
    view->getScreenImage(0);
    state.counters["pages"] = view->getPageCount();
    return view;
}

// Runs the two commands in turn, each followed by the new screen.
void runCommands(benchmark::State& state, const Book& book, int first, int second) {
    LVDocViewHandle view = openInTheMiddle(state, book);
    if (!view) return;
    bool odd = false;
    for (auto _ : state) {
        view->doCommand(odd ? second : first);
        odd = !odd;
        benchmark::DoNotOptimize(view->getScreenImage(0));
    }
    state.counters["font_size"] = view->getFontSize();
}

void BM_ZoomCommand(benchmark::State& state, const Book& book) {
    runCommands(state, book, DCMD_FONT_LARGER, DCMD_FONT_SMALLER);
}

void BM_BoldCommand(benchmark::State& state, const Book& book) {
    runCommands(state, book, DCMD_TOGGLE_BOLD, DCMD_TOGGLE_BOLD);
}

void BM_TextFormatToggle(benchmark::State& state, const Book& book) {
    runCommands(state, book, DCMD_TOGGLE_TEXT_FORMAT, DCMD_TOGGLE_TEXT_FORMAT);
}

const int kRegistered = [] {
    for (const Book& b : kBooks) {
        std::string f = b.format;
        benchmark::RegisterBenchmark(("BM_ZoomCommand/" + f).c_str(), BM_ZoomCommand, b)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(4);
        benchmark::RegisterBenchmark(("BM_BoldCommand/" + f).c_str(), BM_BoldCommand, b)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(2);
    }
    benchmark::RegisterBenchmark("BM_TextFormatToggle/txt", BM_TextFormatToggle, kBooks[2])
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(2);
    return 0;
}();

}  // namespace
