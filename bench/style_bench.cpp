// Style computation over whole books: computed styles, fonts and render
// methods (with autoboxing) for the largest books of the shared corpus and a
// generated book of 1,000,000 elements. Each book is measured twice in the
// same run: BM_Parse loads it (the reference), BM_Style styles a freshly
// loaded copy (loading is outside the timing). Counters: elements, distinct
// styles and fonts, and the peak resident size of a process that loads and
// styles the book once.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/benchutil.h"
#include "graphics/font_manager.h"
#include "layout/render_styles.h"
#include "streams/memstream.h"
#include "view/lvdocview.h"

using namespace benchutil;

namespace {

struct Book {
    const char* name;
    const char* path;  // inside the corpus; null for the generated book
};

const Book kBooks[] = {
    {"mobi", "kjv-bible/kjv-bible.mobi"},
    {"fb2zip", "kjv-bible/kjv-bible.fb2.zip"},
    {"epub", "kjv-bible/kjv-bible.epub"},
    {"generated-1M", nullptr},
};

// 500,000 paragraphs with one inline element each, a blank between them.
const std::string& generatedBook() {
    static const std::string text = [] {
        std::string s = "<html><head><title>g</title></head><body>\n";
        for (int i = 0; i < 500000; ++i) {
            s += "<p class=\"c";
            s += std::to_string(i % 7);
            s += "\">Word ";
            s += std::to_string(i);
            s += " <i>it</i></p>\n";
        }
        s += "</body></html>\n";
        return s;
    }();
    return text;
}

LVDocViewHandle load(const Book& b) {
    LVDocViewHandle view(new LVDocView());
    bool ok;
    if (b.path) {
        ok = view->LoadDocument(localToWide((corpusDir() / b.path).string().c_str()));
    } else {
        const std::string& t = generatedBook();
        ok = view->LoadDocument(StreamHandle(
            createMemoryStream(t.data(), static_cast<lvsize_t>(t.size()), false).get()));
    }
    return ok && view->getDocument() && view->getDocument()->getRootNode() ? view
                                                                           : LVDocViewHandle();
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

void styleView(LVDocView& view) {
    ldomDocument* doc = view.getDocument();
    LVFontRef font = fontManager()->findFont(24, 400, 0, FontFamilySansSerif, defaultFontFace());
    setRenderProps(doc, view.getWidth(), view.getHeight(), true, 0, font, 100, view.getSettings());
    styleDocument(doc);
}

bool present(const Book& b) { return !b.path || fs::exists(corpusDir() / b.path); }

void BM_Parse(benchmark::State& state, const Book& book) {
    if (!present(book)) return state.SkipWithError("book not in the corpus");
    bool ok = true;
    for (auto _ : state) ok = load(book) && ok;
    if (!ok) return state.SkipWithError("the book does not load");
}

void BM_Style(benchmark::State& state, const Book& book) {
    if (!present(book)) return state.SkipWithError("book not in the corpus");
    startFonts();
    int styles = 0, fonts = 0;
    uint32_t elements = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LVDocViewHandle view = load(book);
        state.ResumeTiming();
        if (!view) return state.SkipWithError("the book does not load");
        styleView(*view);
        state.PauseTiming();
        LVDocStyleTables* t = getStyleTables(view->getDocument());
        styles = t ? t->styleCount() : 0;
        fonts = t ? t->fontCount() : 0;
        elements = view->getDocument()->getElementCount();
        view = LVDocViewHandle();
        state.ResumeTiming();
    }
    state.counters["elements"] = elements;
    state.counters["styles"] = styles;
    state.counters["fonts"] = fonts;
    setRssCounters(state, childPeakRss([&] {
                       if (LVDocViewHandle v = load(book)) styleView(*v);
                   }));
}

const int kRegistered = [] {
    for (const Book& b : kBooks) {
        benchmark::RegisterBenchmark((std::string("BM_Parse/") + b.name).c_str(), BM_Parse, b)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(2);
        benchmark::RegisterBenchmark((std::string("BM_Style/") + b.name).c_str(), BM_Style, b)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(2);
    }
    return 0;
}();

}  // namespace
