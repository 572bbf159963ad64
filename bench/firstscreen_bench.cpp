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
//
// Ours is measured three ways: render --page 0 (the book laid out only as
// far as the first screen needs), render --whole (all of it first), and
// open-steps, which opens as the reader does and then completes the layout
// in steps of 15 ms, reporting first_screen_ms, layout_ms (the steps
// together), longest_step_ms and steps. Besides the corpus books, FictionBook
// books of 1, 10 and 50 MB are generated (gen1mb, gen10mb, gen50mb) to show
// how the open grows with the book.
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
    {"gen1mb", "@1"},
    {"gen10mb", "@10"},
    {"gen50mb", "@50"},
};

// A FictionBook of about mb megabytes: sections of numbered paragraphs of
// varied words, written once into the temporary folder.
std::string generatedBook(int mb) {
    std::string p =
        (fs::temp_directory_path() / ("vellumo-bench-" + std::to_string(mb) + "mb.fb2")).string();
    std::error_code ec;
    if (fs::exists(p, ec) && fs::file_size(p, ec) > uint64_t(mb) << 20) return p;
    static const char* const kWords[] = {
        "the",   "river",     "ran",     "quietly",   "under",       "old",     "stone",  "bridges",
        "while", "morning",   "light",   "crossed",   "fields",      "of",      "barley", "and",
        "a",     "traveller", "counted", "the",       "miles",       "between", "towns",  "he",
        "had",   "known",     "since",   "childhood", "remembering", "every",   "name",   "aloud"};
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook "
           "xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\"><description><title-info>"
           "<book-title>Generated "
        << mb << " MB</book-title></title-info></description><body>\n";
    uint64_t seed = 12345, written = 0;
    int section = 0;
    while (written < uint64_t(mb) << 20) {
        std::string s =
            "<section><title><p>Chapter " + std::to_string(++section) + "</p></title>\n";
        for (int para = 0; para < 40; ++para) {
            s += "<p>";
            int words = 40 + static_cast<int>(seed % 80);
            for (int w = 0; w < words; ++w) {
                seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
                s += kWords[(seed >> 33) % (sizeof kWords / sizeof kWords[0])];
                s += w + 1 < words ? " " : ".";
            }
            s += "</p>\n";
        }
        s += "</section>\n";
        out << s;
        written += s.size();
    }
    out << "</body></FictionBook>\n";
    return p;
}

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
    if (b.path[0] == '@') return generatedBook(atoi(b.path + 1));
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

void BM_CliWhole(benchmark::State& state, const Book& book) {
    std::string exe = std::string(VELLUMO_FONT_DIR) + "/vellumo-cli";
    if (access(exe.c_str(), X_OK) != 0) return state.SkipWithError("vellumo-cli not built");
    runProcess(state,
               {exe, "render", "@BOOK", "--page", "0", "-o", "/dev/null", "--size", "1280x1024",
                "--mode", "pages", "--whole"},
               book);
}

// The open as the reader does it, with the figures open-steps prints
// (medians over the runs).
void BM_CliOpenSteps(benchmark::State& state, const Book& book) {
    std::string exe = std::string(VELLUMO_FONT_DIR) + "/vellumo-cli";
    if (access(exe.c_str(), X_OK) != 0) return state.SkipWithError("vellumo-cli not built");
    std::string path = bookPath(book);
    if (!fs::exists(path)) return state.SkipWithError("book not in the corpus");
    std::string out = (fs::temp_directory_path() / "vellumo-bench-open-steps.txt").string();
    std::vector<std::string> args = {exe,      "open-steps", path,        "--size", "1280x1024",
                                     "--mode", "pages",      "--step-ms", "15"};
    std::vector<double> first, layout, longest, steps;
    double cpu = 0, peak = 0;
    for (auto _ : state) {
        if (!runToolUsage(args, cpu, peak, out.c_str()))
            return state.SkipWithError("open-steps failed");
        std::ifstream in(out);
        std::string line;
        while (std::getline(in, line)) {
            size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            std::string key = line.substr(0, eq);
            double v = atof(line.c_str() + eq + 1);
            if (key == "first_screen_ms") first.push_back(v);
            if (key == "layout_ms") layout.push_back(v);
            if (key == "longest_step_ms") longest.push_back(v);
            if (key == "steps") steps.push_back(v);
        }
    }
    auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    setRssCounters(state, peak);
    state.counters["cpu_ms"] = cpu * 1000 / static_cast<double>(state.iterations());
    state.counters["first_screen_ms"] = median(first);
    state.counters["layout_ms"] = median(layout);
    state.counters["longest_step_ms"] = median(longest);
    state.counters["steps"] = median(steps);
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
        benchmark::RegisterBenchmark(("BM_CliFirstScreenWhole/" + f).c_str(), BM_CliWhole, b)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
        benchmark::RegisterBenchmark(("BM_CliOpenSteps/" + f).c_str(), BM_CliOpenSteps, b)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
    }
    return 0;
}();

}  // namespace
