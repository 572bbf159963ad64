// Opening a book to its first screen as the reader does (load, style, full
// layout, one 1280x1024 screen drawn), turning a page and one zoom step, on
// the largest book of the shared corpus in four formats, with the peak
// resident size of a process that opens the book. Beside them, in the same
// run, mutool draws the same file: its first page as PNG (what a peer
// reader does before it can show anything) and the whole book as text.
// The fair comparison with the peer is process against process:
// BM_CliFirstScreen runs `vellumo-cli render` on the book as mutool is run,
// and both report the child's CPU time (cpu_ms) beside the wall time, since
// the machine may be shared, and its peak resident size.
// A peer that is not installed, or that cannot read a format, is reported
// and skipped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "bench/benchutil.h"
#include "dom/treedump.h"
#include "graphics/font_manager.h"
#include "view/lvdocview.h"

using namespace benchutil;

namespace {

struct Book {
    const char* format;
    const char* path;  // inside the corpus
};

const Book kBooks[] = {
    {"mobi", "kjv-bible/kjv-bible.mobi"},
    {"fb2zip", "kjv-bible/kjv-bible.fb2.zip"},
    {"epub", "kjv-bible/kjv-bible.epub"},  // the book's XHTML, as an EPUB
    {"html", "kapitanskaya-dochka/kapitanskaya-dochka.html"},
    {"txt", "kjv-bible/kjv-bible.txt"},
};

constexpr int kWidth = 1280;
constexpr int kHeight = 1024;

std::string bookPath(const Book& b) { return (corpusDir() / b.path).string(); }

void setUpFonts() {
    static bool done = [] {
        createFontManager(LVString8(VELLUMO_FONT_DIR));
        registerFontFolder(LVString8(VELLUMO_FONT_DIR), false);
        fontManager()->setFallbackFace(defaultFontFace());
        return true;
    }();
    (void)done;
}

// Opens the book for a 1280x1024 window and draws its first screen.
LVDocViewHandle openToFirstScreen(const std::string& path, int mode) {
    setUpFonts();
    LVDocViewHandle view(new LVDocView(32));
    view->Resize(kWidth, kHeight);
    view->setViewMode(mode);
    if (!view->LoadDocument(localToWide(path.c_str()))) return LVDocViewHandle();
    if (!view->getScreenImage(0)) return LVDocViewHandle();
    return view;
}

void BM_OpenFirstScreen(benchmark::State& state, const Book& book) {
    std::string path = bookPath(book);
    if (!fs::exists(path)) return state.SkipWithError("book not in the corpus");
    bool ok = true;
    int64_t textChars = 0;
    for (auto _ : state) {
        LVDocViewHandle view = openToFirstScreen(path, DVM_PAGES);
        ok = view && ok;
        if (view && !textChars) {
            state.PauseTiming();
            textChars = dumpDocumentText(view->getDocument()).length();
            state.ResumeTiming();
        }
    }
    if (!ok) return state.SkipWithError("the book does not open");
    // The peak resident size is BM_CliFirstScreen's: a fork of this process
    // would count what earlier benchmarks left behind. The decoded text as UTF-16 (two bytes a
    // character).
    double textBytes = static_cast<double>(textChars) * 2;
    state.counters["text_MB"] = mb(textBytes);
    state.counters["rss_target_MB"] = mb(textBytes * 3) + 30;
}

void BM_PageTurn(benchmark::State& state, const Book& book) {
    std::string path = bookPath(book);
    if (!fs::exists(path)) return state.SkipWithError("book not in the corpus");
    LVDocViewHandle view = openToFirstScreen(path, DVM_PAGES);
    if (!view) return state.SkipWithError("the book does not open");
    int count = view->getPageCount();
    int step = view->getVisiblePageCount();
    int page = 0;
    for (auto _ : state) {
        page += step;
        if (page >= count) page = 0;
        view->clearScreenCache();
        view->showPage(page);
        benchmark::DoNotOptimize(view->getScreenImage(0));
    }
    state.counters["pages"] = count;
}

void BM_ZoomStep(benchmark::State& state, const Book& book) {
    std::string path = bookPath(book);
    if (!fs::exists(path)) return state.SkipWithError("book not in the corpus");
    LVDocViewHandle view = openToFirstScreen(path, DVM_PAGES);
    if (!view) return state.SkipWithError("the book does not open");
    view->showPage(view->getPageCount() / 2);
    view->getScreenImage(0);
    int delta = 1;
    for (auto _ : state) {
        view->stepFontSize(delta);
        delta = -delta;
        benchmark::DoNotOptimize(view->getScreenImage(0));
    }
}

void runProcess(benchmark::State& state, const std::string& exe, std::vector<std::string> args,
                const Book& book) {
    std::string path = bookPath(book);
    if (!fs::exists(path)) return state.SkipWithError("book not in the corpus");
    args.insert(args.begin(), exe);
    for (std::string& a : args)
        if (a == "@BOOK") a = path;
    double cpu = 0, peak = 0;
    bool ok = true;
    for (auto _ : state) ok = runToolUsage(args, cpu, peak) && ok;
    if (!ok) return state.SkipWithError("the program cannot read this file");
    setRssCounters(state, peak);
    state.counters["cpu_ms"] = cpu * 1000 / static_cast<double>(state.iterations());
}

void BM_Mutool(benchmark::State& state, std::vector<std::string> args, const Book& book) {
    std::string exe = findTool("mutool");
    if (exe.empty()) {
        fprintf(stderr, "view_bench: peer not installed (mutool)\n");
        return state.SkipWithError("peer not installed");
    }
    runProcess(state, exe, std::move(args), book);
}

// vellumo-cli sits beside the fonts it registers.
void BM_CliFirstScreen(benchmark::State& state, const Book& book) {
    std::string exe = std::string(VELLUMO_FONT_DIR) + "/vellumo-cli";
    if (access(exe.c_str(), X_OK) != 0) return state.SkipWithError("vellumo-cli not built");
    runProcess(state, exe,
               {"render", "@BOOK", "-o", "/tmp/vellumo-bench-cli.png", "--size", "1280x1024",
                "--mode", "pages"},
               book);
}

// Peers first: a spawned tool's peak resident size includes this process's
// own at the moment of the spawn, still small before any book is opened.
const int kRegistered = [] {
    for (const Book& b : kBooks) {
        std::string f = b.format;
        benchmark::RegisterBenchmark(
            ("BM_MutoolFirstPagePng/" + f).c_str(), BM_Mutool,
            std::vector<std::string>{"draw", "-F", "png", "-o", "/tmp/vellumo-bench.png", "@BOOK",
                                     "1"},
            b)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(2);
        benchmark::RegisterBenchmark(
            ("BM_MutoolWholeText/" + f).c_str(), BM_Mutool,
            std::vector<std::string>{"draw", "-F", "txt", "-o", "/dev/null", "@BOOK"}, b)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
    }
    for (const Book& b : kBooks) {
        std::string f = b.format;
        benchmark::RegisterBenchmark(("BM_CliFirstScreen/" + f).c_str(), BM_CliFirstScreen, b)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(2);
    }
    for (const Book& b : kBooks) {
        std::string f = b.format;
        benchmark::RegisterBenchmark(("BM_OpenFirstScreen/" + f).c_str(), BM_OpenFirstScreen, b)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(2);
        benchmark::RegisterBenchmark(("BM_PageTurn/" + f).c_str(), BM_PageTurn, b)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_ZoomStep/" + f).c_str(), BM_ZoomStep, b)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(4);
    }
    return 0;
}();

}  // namespace
