// Open to the first screen, process against process: `vellumo-cli render BOOK
// --page 0` at 1280x1024 (the first page, pages mode) beside `mutool draw -F
// png BOOK 1` in the same run, mutool on its own 420x595 page and on a
// 1280x1024 one, each opening the book for the first time (and once more with
// the layout mutool saved for a reflowed book on its run before), for the
// largest book of the shared corpus in each format and for a one-paragraph
// HTML file whose figures are the fixed cost of starting the program at all.
// Each reports the wall time (real time), the child's CPU time (cpu_ms, the
// fair figure when the machine is shared) and its peak resident size
// (peak_rss_MB, beside base_rss_MB of a child doing nothing). A peer that is
// not installed, or that cannot read a format, is reported and skipped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/benchutil.h"

using namespace benchutil;

namespace {

struct Book {
    const char* format;
    const char* path;  // inside the corpus; empty for the generated paragraph
};

const Book kBooks[] = {
    {"paragraph", ""},
    {"fb2", "accessible-epub-3/accessible-epub-3.fb2"},
    {"fb2zip", "kjv-bible/kjv-bible.fb2.zip"},
    {"mobi", "kjv-bible/kjv-bible.mobi"},
    {"epub", "kjv-bible/kjv-bible.epub"},
    {"epub_images", "accessible-epub-3/accessible-epub-3.epub"},
    {"azw3", "kjv-bible/kjv-bible.azw3"},
    {"html", "kapitanskaya-dochka/kapitanskaya-dochka.html"},
    {"txt", "kjv-bible/kjv-bible.txt"},
};

// The one-paragraph HTML file, written once into the temporary folder.
std::string paragraphPath() {
    static const std::string path = [] {
        std::string p = (fs::temp_directory_path() / "vellumo-bench-paragraph.html").string();
        std::ofstream out(p, std::ios::binary);
        out << "<html><head><title>One paragraph</title></head><body><p>It was a bright cold "
               "day in April, and the clocks were striking thirteen; the wind swept the dust "
               "along the street in little eddies.</p></body></html>\n";
        return p;
    }();
    return path;
}

std::string bookPath(const Book& b) {
    if (!*b.path) return paragraphPath();
    return (corpusDir() / b.path).string();
}

// mutool keeps the layout of a reflowed book it has opened in
// /var/tmp/PATH.accel (the path's slashes as "%"), and a later run reads
// it instead of laying the book out: every run here is a first open.
void forgetPeerLayout(const std::string& path) {
    std::error_code ec;
    for (std::string p : {path, fs::weakly_canonical(path, ec).string()}) {
        while (!p.empty() && p[0] == '/') p.erase(0, 1);
        std::replace(p.begin(), p.end(), '/', '%');
        fs::remove(fs::path("/var/tmp") / (p + ".accel"), ec);
    }
}

void runProcess(benchmark::State& state, std::vector<std::string> args, const Book& book,
                bool cold = true) {
    std::string path = bookPath(book);
    if (!fs::exists(path)) return state.SkipWithError("book not in the corpus");
    for (std::string& a : args)
        if (a == "@BOOK") a = path;
    double cpu = 0, peak = 0;
    bool ok = true;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            forgetPeerLayout(path);
            state.ResumeTiming();
        }
        ok = runToolUsage(args, cpu, peak) && ok;
    }
    if (!ok) return state.SkipWithError("the program cannot read this file");
    setRssCounters(state, peak);
    state.counters["cpu_ms"] = cpu * 1000 / static_cast<double>(state.iterations());
}

// sameScreen lays the book out on a 1280x1024 page as ours is (mutool's own
// page is 420x595, a fifth of the pixels to draw and compress). warm keeps
// the layout mutool saved on its previous run (a book opened again).
void BM_Mutool(benchmark::State& state, const Book& book, bool sameScreen, bool warm) {
    std::string exe = findTool("mutool");
    if (exe.empty()) {
        fprintf(stderr, "firstscreen_bench: peer not installed (mutool)\n");
        return state.SkipWithError("peer not installed");
    }
    std::vector<std::string> args = {exe, "draw", "-F", "png", "-o", "/dev/null"};
    if (sameScreen) args.insert(args.end(), {"-W", "1280", "-H", "1024"});
    args.insert(args.end(), {"@BOOK", "1"});
    runProcess(state, args, book, !warm);
}

// vellumo-cli sits beside the faces it registers.
void BM_Cli(benchmark::State& state, const Book& book) {
    std::string exe = std::string(VELLUMO_FONT_DIR) + "/vellumo-cli";
    if (access(exe.c_str(), X_OK) != 0) return state.SkipWithError("vellumo-cli not built");
    runProcess(state,
               {exe, "render", "@BOOK", "--page", "0", "-o", "/dev/null", "--size", "1280x1024",
                "--mode", "pages"},
               book);
}

// Each book's peer right before ours, so that both see the same machine.
const int kRegistered = [] {
    for (const Book& b : kBooks) {
        std::string f = b.format;
        benchmark::RegisterBenchmark(("BM_MutoolFirstPage/" + f).c_str(), BM_Mutool, b, false,
                                     false)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
        benchmark::RegisterBenchmark(("BM_MutoolFirstPageWarm/" + f).c_str(), BM_Mutool, b, false,
                                     true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
        benchmark::RegisterBenchmark(("BM_MutoolFirstPage1280x1024/" + f).c_str(), BM_Mutool, b,
                                     true, false)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
        benchmark::RegisterBenchmark(("BM_CliFirstScreen/" + f).c_str(), BM_Cli, b)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
    }
    return 0;
}();

}  // namespace
