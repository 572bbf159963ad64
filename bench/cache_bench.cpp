// The document cache on the largest books of the corpus (the King James
// Bible as MOBI, EPUB and FictionBook in a ZIP): opening to the first screen
// from a cold parse and from the cache file, side by side, and the longest
// slice of a save run in 100 ms slices, as the reader runs it after the
// first layout.
//
//   BM_Reopen/FMT       open to the first screen (load, layout, one
//                       1280x1024 page drawn): cold_ms is the parse, the
//                       timed iterations reopen from the cache file;
//                       speedup = cold_ms / reopen (target: 5 or more)
//   BM_CliCold/FMT      `vellumo-cli render` as a process without a cache,
//   BM_CliCache/FMT     and with a cache directory that holds the book:
//                       CPU time and peak resident size of each
//   BM_SaveSlices/FMT   a parsed and laid-out book saved to a new cache file
//                       in slices of 100 ms: longest_slice_ms (target: 150 or
//                       less), the number of slices and the file's size
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "dom/doccache.h"
#include "foundation/timelimit.h"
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
    {"epub", "kjv-bible/kjv-bible.epub"},
    {"fb2zip", "kjv-bible/kjv-bible.fb2.zip"},
};

constexpr int kWidth = 1280;
constexpr int kHeight = 1024;
constexpr int kSliceMs = 100;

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

// A cache folder of its own for a benchmark, emptied first.
std::string freshCacheDir(const char* name) {
    fs::path dir = fs::temp_directory_path() / (std::string("vellumo-cache-bench-") + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

LVDocViewHandle openToFirstScreen(const std::string& path) {
    setUpFonts();
    LVDocViewHandle view(new LVDocView(32));
    view->Resize(kWidth, kHeight);
    view->setViewMode(DVM_PAGES);
    if (!view->LoadDocument(localToWide(path.c_str()))) return LVDocViewHandle();
    if (!view->getScreenImage(0)) return LVDocViewHandle();
    return view;
}

double millisSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

void BM_Reopen(benchmark::State& state, const Book& book) {
    std::string path = bookPath(book);
    if (!fs::exists(path)) return state.SkipWithError("book not in the corpus");
    std::string dir = freshCacheDir(book.format);
    // The cold open, with the cache installed: it parses, lays out, and the
    // cache file is written when the view goes (outside the time).
    installDocumentCache(LVString16(dir.c_str()), 1ull << 32);
    double coldMs = 0;
    {
        auto start = std::chrono::steady_clock::now();
        LVDocViewHandle view = openToFirstScreen(path);
        coldMs = millisSince(start);
        if (!view) {
            removeDocumentCache();
            return state.SkipWithError("the book does not open");
        }
    }
    bool fromCache = true;
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        LVDocViewHandle view = openToFirstScreen(path);
        total += millisSince(start);
        fromCache = fromCache && view && view->getDocument()->isOpenedFromCache();
        state.PauseTiming();
        view.reset();  // its cache file is checked for changes: not part of opening
        state.ResumeTiming();
    }
    removeDocumentCache();
    if (!fromCache) return state.SkipWithError("the book did not come from the cache");
    double reopenMs = total / static_cast<double>(state.iterations());
    state.counters["cold_ms"] = coldMs;
    state.counters["reopen_ms"] = reopenMs;
    state.counters["speedup"] = coldMs / reopenMs;
}

void runCli(benchmark::State& state, const Book& book, bool cache) {
    std::string exe = std::string(VELLUMO_FONT_DIR) + "/vellumo-cli";
    if (access(exe.c_str(), X_OK) != 0) return state.SkipWithError("vellumo-cli not built");
    std::string path = bookPath(book);
    if (!fs::exists(path)) return state.SkipWithError("book not in the corpus");
    std::vector<std::string> args{exe};
    if (cache) {
        std::string dir = freshCacheDir((std::string("cli-") + book.format).c_str());
        args.insert(args.end(), {"--cache-dir", dir});
    }
    args.insert(args.end(), {"render", path, "-o", "/tmp/vellumo-cache-bench.png", "--size",
                             "1280x1024", "--mode", "pages"});
    double cpu = 0, peak = 0;
    // With a cache, a first run writes the cache file.
    if (cache && !runToolUsage(args, cpu, peak)) return state.SkipWithError("the run failed");
    cpu = 0;
    peak = 0;
    bool ok = true;
    for (auto _ : state) ok = runToolUsage(args, cpu, peak) && ok;
    if (!ok) return state.SkipWithError("the run failed");
    setRssCounters(state, peak);
    state.counters["cpu_ms"] = cpu * 1000 / static_cast<double>(state.iterations());
}

void BM_CliCold(benchmark::State& state, const Book& book) { runCli(state, book, false); }
void BM_CliCache(benchmark::State& state, const Book& book) { runCli(state, book, true); }

void BM_SaveSlices(benchmark::State& state, const Book& book) {
    std::string path = bookPath(book);
    if (!fs::exists(path)) return state.SkipWithError("book not in the corpus");
    double longest = 0;
    int slices = 0;
    uint64_t fileSize = 0;
    bool ok = true;
    for (auto _ : state) {
        state.PauseTiming();
        std::string dir = freshCacheDir((std::string("save-") + book.format).c_str());
        installDocumentCache(LVString16(dir.c_str()), 1ull << 32);
        LVDocViewHandle view = openToFirstScreen(path);
        state.ResumeTiming();
        // The first layout created the cache file and postponed the save;
        // the reader then saves in slices while it is idle.
        int rc = 1;
        slices = 0;
        while (rc == 1 && view) {
            auto start = std::chrono::steady_clock::now();
            rc = view->updateCache(kSliceMs);
            longest = std::max(longest, millisSince(start));
            ++slices;
        }
        ok = ok && rc == 0;
        state.PauseTiming();
        if (view && view->getDocument()->cacheFile())
            fileSize = view->getDocument()->cacheFile()->fileSize();
        view.reset();
        removeDocumentCache();
        state.ResumeTiming();
    }
    if (!ok) return state.SkipWithError("the save failed");
    state.counters["longest_slice_ms"] = longest;
    state.counters["slices"] = slices;
    state.counters["file_MB"] = mb(static_cast<double>(fileSize));
}

const int kRegistered = [] {
    for (const Book& b : kBooks) {
        std::string f = b.format;
        benchmark::RegisterBenchmark(("BM_CliCold/" + f).c_str(), BM_CliCold, b)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(2);
        benchmark::RegisterBenchmark(("BM_CliCache/" + f).c_str(), BM_CliCache, b)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    }
    for (const Book& b : kBooks) {
        std::string f = b.format;
        benchmark::RegisterBenchmark(("BM_Reopen/" + f).c_str(), BM_Reopen, b)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
        benchmark::RegisterBenchmark(("BM_SaveSlices/" + f).c_str(), BM_SaveSlices, b)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
    }
    return 0;
}();

}  // namespace
