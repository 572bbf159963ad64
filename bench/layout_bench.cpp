// Full layout of the largest book of the shared corpus (kjv-bible) in each
// of its formats at 600x800 and 1280x1024, beside `mutool draw -F txt` (the
// peer's layout of the same FictionBook and MOBI files) in the same run.
//
// BM_Layout/FORMAT/WxH times renderDocument on a freshly loaded and styled
// book (loading and styling outside the timing). Counters: load_ms (parse),
// style_ms, pages, the strip height, draw_start_us / draw_middle_us /
// draw_end_us (one DrawDocument of a screen at the start, middle and end,
// averaged over 20 draws), peak_rss_MB of a process that loads and lays the
// book out once, and, for FictionBook and MOBI, mutool_ms (one `mutool draw
// -F txt -o /dev/null BOOK`), mutool_rss_MB and mutool_over_layout (how
// many times our layout fits into mutool's time) and mutool_over_all (the
// same against our load + style + layout).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/benchutil.h"
#include "graphics/drawbuf.h"
#include "graphics/font_manager.h"
#include "layout/block_layout.h"
#include "layout/render_styles.h"
#include "view/lvdocview.h"

using namespace benchutil;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Book {
    const char* name;
    const char* path;  // inside the corpus
    bool peer;         // mutool reads it too
};

const Book kBooks[] = {
    {"fb2", "kjv-bible/kjv-bible.fb2.zip", true}, {"mobi", "kjv-bible/kjv-bible.mobi", true},
    {"epub", "kjv-bible/kjv-bible.epub", false},  {"azw3", "kjv-bible/kjv-bible.azw3", false},
    {"txt", "kjv-bible/kjv-bible.txt", false},
};

struct Size {
    int width, height;
};
const Size kSizes[] = {{600, 800}, {1280, 1024}};

// The file both programs read: the FictionBook is taken out of its ZIP,
// since mutool opens plain .fb2 files only.
std::string bookFile(const Book& b) {
    fs::path src = corpusDir() / b.path;
    if (src.extension() != ".zip") return src.string();
    fs::path out = fs::temp_directory_path() / "vellumo-layout-bench-kjv.fb2";
    if (!fs::exists(src)) return {};
    if (!fs::exists(out) || fs::file_size(out) == 0) {
        std::string cmd = "unzip -p '" + src.string() + "' > '" + out.string() + "'";
        if (std::system(cmd.c_str()) != 0 || fs::file_size(out) == 0) {
            fs::remove(out);
            return {};
        }
    }
    return out.string();
}

void startFonts() {
    static bool started = [] {
        createFontManager(LVString8(VELLUMO_FONT_DIR));
        registerFontFolder(LVString8(VELLUMO_FONT_DIR), false);
        fontManager()->setHinting(0);
        fontManager()->setFallbackFace(defaultFontFace());
        return true;
    }();
    (void)started;
}

LVFontRef mainFont() {
    return fontManager()->findFont(24, 400, 0, FontFamilySansSerif, defaultFontFace());
}

int layout(LVDocView& view, const Size& s, LVPageList& pages) {
    return renderDocument(view.getDocument(), &pages, nullptr, s.width, s.height, false, 0,
                          mainFont(), view.getInterlineSpace(), view.getSettings());
}

double drawMicros(ldomDocument* doc, const Size& s, int y) {
    LVColorDrawBuf buf(s.width, s.height, 32);
    const int n = 20;
    Clock::time_point t = Clock::now();
    for (int i = 0; i < n; ++i) {
        buf.clearTo(0xFFFFFF);
        DrawDocument(buf, doc->getRootNode(), 0, 0, s.width, s.height, 0, -y, s.height, nullptr,
                     nullptr);
    }
    return msSince(t) * 1000.0 / n;
}

void BM_Layout(benchmark::State& state, const Book& book, const Size& size) {
    std::string file = bookFile(book);
    if (file.empty() || !fs::exists(file)) return state.SkipWithError("book not in the corpus");
    startFonts();
    double loadMs = 0, styleMs = 0, layoutMs = 0;
    int pages = 0, height = 0, runs = 0;
    double drawStart = 0, drawMiddle = 0, drawEnd = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Clock::time_point t = Clock::now();
        LVDocViewHandle view(new LVDocView());
        if (!view->LoadDocument(localToWide(file.c_str())))
            return state.SkipWithError("the book does not load");
        loadMs += msSince(t);
        // Styling is the first half of the render entry: done once here so
        // that the timed part is the layout alone.
        t = Clock::now();
        ldomDocument* doc = view->getDocument();
        setRenderProps(doc, size.width, size.height, false, 0, mainFont(),
                       view->getInterlineSpace(), view->getSettings());
        styleDocument(doc);
        saveRenderContext(doc);
        styleMs += msSince(t);
        LVPageList list;
        t = Clock::now();
        state.ResumeTiming();
        height = layout(*view, size, list);
        state.PauseTiming();
        layoutMs += msSince(t);
        pages = list.length();
        ++runs;
        drawStart = drawMicros(doc, size, 0);
        drawMiddle = drawMicros(doc, size, height / 2);
        drawEnd = drawMicros(doc, size, std::max(0, height - size.height));
        view = LVDocViewHandle();
        state.ResumeTiming();
    }
    if (!runs) return;
    state.counters["load_ms"] = loadMs / runs;
    state.counters["style_ms"] = styleMs / runs;
    state.counters["layout_ms"] = layoutMs / runs;
    state.counters["pages"] = pages;
    state.counters["height"] = height;
    state.counters["draw_start_us"] = drawStart;
    state.counters["draw_middle_us"] = drawMiddle;
    state.counters["draw_end_us"] = drawEnd;
    setRssCounters(state, childPeakRss([&] {
                       LVDocViewHandle v(new LVDocView());
                       LVPageList list;
                       if (v->LoadDocument(localToWide(file.c_str()))) layout(*v, size, list);
                   }));
    std::string mutool = findTool("mutool");
    if (book.peer && !mutool.empty()) {
        double rss = 0;
        Clock::time_point t = Clock::now();
        std::string w = std::to_string(size.width), h = std::to_string(size.height);
        bool ok =
            runTool({mutool, "draw", "-F", "txt", "-W", w, "-H", h, "-o", "/dev/null", file}, rss);
        double ms = msSince(t);
        if (ok) {
            state.counters["mutool_ms"] = ms;
            state.counters["mutool_rss_MB"] = mb(rss);
            state.counters["mutool_over_layout"] = ms / (layoutMs / runs);
            state.counters["mutool_over_all"] = ms / ((loadMs + styleMs + layoutMs) / runs);
        }
    }
}

const int kRegistered = [] {
    for (const Book& b : kBooks)
        for (const Size& s : kSizes) {
            std::string name = std::string("BM_Layout/") + b.name + "/" + std::to_string(s.width) +
                               "x" + std::to_string(s.height);
            benchmark::RegisterBenchmark(name.c_str(), BM_Layout, b, s)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1);
        }
    return 0;
}();

}  // namespace
