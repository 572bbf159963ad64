// Reopening a book where it was left, as the reader program does: the
// largest corpus book (the King James Bible as MOBI) opened to its first
// screen, beside the same book reopened from the document cache with the
// reading history read back from its file and the last position (60 % into
// the book) shown; and the history file itself, written and read at its
// largest (1000 books with bookmarks).
//
//   BM_OpenFresh            cold parse, layout and the first screen drawn
//   BM_OpenCached           the same from the cache file
//   BM_ReopenAtSavedPlace   cached open + history read + restorePosition +
//                           the saved screen drawn (the figure to compare
//                           with BM_OpenCached: the price of the position)
//   BM_HistoryWrite/Read    the history file of 1000 books: bytes, time
#include <benchmark/benchmark.h>

#include <string>

#include "bench/benchutil.h"
#include "graphics/font_manager.h"
#include "view/filehist_store.h"
#include "view/lvdocview.h"

using namespace benchutil;

namespace {

constexpr const char* kBook = "kjv-bible/kjv-bible.mobi";

void setUpFonts() {
    static bool done = [] {
        createFontManager(LVString8(VELLUMO_FONT_DIR));
        registerFontFolder(LVString8(VELLUMO_FONT_DIR), false);
        fontManager()->setFallbackFace(defaultFontFace());
        return true;
    }();
    (void)done;
}

std::string cacheDir() {
    static std::string dir = [] {
        fs::path d = fs::temp_directory_path() / "vellumo-history-bench";
        fs::remove_all(d);
        fs::create_directories(d);
        return d.string();
    }();
    return dir;
}

// Opens the book to its first screen; with history, the history is read
// from text and the last position shown instead.
LVDocViewHandle open(const std::string& path, const std::string* history) {
    setUpFonts();
    LVDocViewHandle view(new LVDocView(32));
    view->Resize(1280, 1024);
    view->setViewMode(DVM_PAGES);
    if (history && !filehist_store::read(history->data(), history->size(), view->getFileHistory()))
        return LVDocViewHandle();
    if (!view->LoadDocument(localToWide(path.c_str()))) return LVDocViewHandle();
    if (history) view->restorePosition();
    if (!view->getScreenImage(0)) return LVDocViewHandle();
    return view;
}

bool bookPresent(benchmark::State& state, std::string& path) {
    path = (corpusDir() / kBook).string();
    if (fs::exists(path)) return true;
    state.SkipWithError("book not in the corpus");
    return false;
}

void BM_OpenFresh(benchmark::State& state) {
    std::string path;
    if (!bookPresent(state, path)) return;
    removeDocumentCache();
    for (auto _ : state) {
        LVDocViewHandle view = open(path, nullptr);
        if (!view) return state.SkipWithError("the book does not open");
        state.PauseTiming();
        view.reset();
        state.ResumeTiming();
    }
}

// The history of a reader who left the book 60 % in.
std::string savedHistory(const std::string& path) {
    LVDocViewHandle view = open(path, nullptr);
    if (!view) return std::string();
    view->showPage(view->getPageCount() * 6 / 10);
    view->getScreenImage(0);
    view->recordPosition();
    return filehist_store::write(view->getFileHistory());
}

void BM_OpenCached(benchmark::State& state) {
    std::string path;
    if (!bookPresent(state, path)) return;
    installDocumentCache(LVString16(cacheDir().c_str()), 1ull << 32);
    open(path, nullptr);  // writes the cache file when it goes
    bool fromCache = true;
    for (auto _ : state) {
        LVDocViewHandle view = open(path, nullptr);
        fromCache = fromCache && view && view->getDocument()->isOpenedFromCache();
        state.PauseTiming();
        view.reset();  // the view's teardown is not part of opening
        state.ResumeTiming();
    }
    removeDocumentCache();
    if (!fromCache) state.SkipWithError("the book did not come from the cache");
}

void BM_ReopenAtSavedPlace(benchmark::State& state) {
    std::string path;
    if (!bookPresent(state, path)) return;
    installDocumentCache(LVString16(cacheDir().c_str()), 1ull << 32);
    std::string history = savedHistory(path);
    int page = -1;
    for (auto _ : state) {
        LVDocViewHandle view = open(path, &history);
        if (!view) return state.SkipWithError("the book does not reopen");
        page = view->getCurrentPage();
        if (!view->getDocument()->isOpenedFromCache())
            return state.SkipWithError("the book did not come from the cache");
        state.PauseTiming();
        view.reset();
        state.ResumeTiming();
    }
    removeDocumentCache();
    state.counters["page"] = page;
}

QLFileHist bigHistory() {
    QLFileHist hist;
    for (int i = 0; i < filehist_store::kMaxEntries; ++i) {
        std::string name = "/books/book" + std::to_string(i) + ".epub";
        QLFileHistEntry* e =
            hist.updateFilePosition(LVString16(name.c_str()), 100000 + i, LVString16("A Title"),
                                    LVString16("An Author"), LVString16(""), {});
        e->lastPos.startPos = LVString16("/body/DocFragment[12]/body/div/p[34]/text().56");
        for (int b = 1; b <= 5; ++b) {
            QLHistBookmark mark = e->lastPos;
            mark.type = bmkt_pos;
            mark.shortcut = b;
            mark.posText = LVString16("And God said, Let there be light: and there was light.");
            e->addBookmark(mark);
        }
    }
    return hist;
}

void BM_HistoryWrite(benchmark::State& state) {
    QLFileHist hist = bigHistory();
    size_t bytes = 0;
    for (auto _ : state) bytes = filehist_store::write(hist).size();
    state.counters["bytes"] = double(bytes);
}

void BM_HistoryRead(benchmark::State& state) {
    std::string text = filehist_store::write(bigHistory());
    for (auto _ : state) {
        QLFileHist hist;
        if (!filehist_store::read(text.data(), text.size(), hist))
            return state.SkipWithError("the history does not read");
    }
    state.counters["bytes"] = double(text.size());
}

}  // namespace

BENCHMARK(BM_OpenFresh)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_OpenCached)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReopenAtSavedPlace)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HistoryWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryRead)->Unit(benchmark::kMillisecond);
