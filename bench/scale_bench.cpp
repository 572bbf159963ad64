// Costs that must grow linearly with the size of a book: loading a
// FictionBook of N titled sections and walking its table of contents (every
// item's position and position string, as `vellumo-cli toc` prints them),
// and comparing two positions in a body of 300,000 children.
//
// The load figures are printed for 10k, 20k and 80k sections; linear growth
// puts the 80k time near four times the 20k time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "dom/ldomdocument.h"
#include "dom/position.h"
#include "dom/toc.h"
#include "view/lvdocview.h"

namespace {

// Writes a FictionBook with `sections` titled sections to a scratch file.
std::string writeSectionsBook(int sections) {
    char name[] = "/tmp/vellumo-scale-bench-XXXXXX.fb2";
    int fd = mkstemps(name, 4);
    if (fd < 0) return {};
    FILE* f = fdopen(fd, "w");
    std::fputs(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\">"
        "<description><title-info><book-title>Sections</book-title></title-info></description>"
        "<body>",
        f);
    for (int i = 0; i < sections; ++i)
        std::fprintf(
            f, "<section><title><p>Chapter %d</p></title><p>Text of chapter %d.</p></section>\n",
            i + 1, i + 1);
    std::fputs("<section><p>THE END</p></section></body></FictionBook>\n", f);
    std::fclose(f);
    return name;
}

long walkToc(ldomTocItem* item) {
    long chars = 0;
    for (int i = 0; i < item->getChildCount(); ++i) {
        ldomTocItem* child = item->getChild(i);
        chars += child->getPosition().toString().length();
        chars += walkToc(child);
    }
    return chars;
}

void BM_LoadAndToc(benchmark::State& state) {
    int sections = static_cast<int>(state.range(0));
    std::string path = writeSectionsBook(sections);
    if (path.empty()) return state.SkipWithError("no scratch file");
    int items = 0;
    for (auto _ : state) {
        LVDocViewHandle view(new LVDocView());
        if (!view->LoadDocument(localToWide(path.c_str()))) {
            state.SkipWithError("the book does not load");
            break;
        }
        ldomTocItem* toc = view->getDocument()->getToc();
        items = toc ? toc->getChildCount() : 0;
        benchmark::DoNotOptimize(toc ? walkToc(toc) : 0);
    }
    unlink(path.c_str());
    state.counters["sections"] = sections;
    state.counters["toc_items"] = items;
}
BENCHMARK(BM_LoadAndToc)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(80000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Two positions near the end of a flat body: compare walks both paths.
void BM_CompareInFlatBody(benchmark::State& state) {
    constexpr int kChildren = 300000;
    Ref<ldomDocument> doc = ldomDocument::create();
    ldomNode* body = doc->getRootNode()->insertChildElement(ElemBody);
    for (int i = 0; i < kChildren; ++i) body->insertChildElement(ElemP)->persist();
    body->persist();
    doc->persist(TimeLimit());
    ldomPosition a(body->getChildNode(kChildren - 2), 0);
    ldomPosition b(body->getChildNode(kChildren - 1), 0);
    for (auto _ : state) benchmark::DoNotOptimize(a.compare(b));
    state.counters["children"] = kChildren;
}
BENCHMARK(BM_CompareInFlatBody)->Unit(benchmark::kMicrosecond);

// The position string of the last child of a flat body (rank among the
// children of the same name).
void BM_PositionStringInFlatBody(benchmark::State& state) {
    constexpr int kChildren = 300000;
    Ref<ldomDocument> doc = ldomDocument::create();
    ldomNode* body = doc->getRootNode()->insertChildElement(ElemBody);
    for (int i = 0; i < kChildren; ++i) body->insertChildElement(ElemP)->persist();
    body->persist();
    doc->persist(TimeLimit());
    ldomPosition a(body->getChildNode(kChildren - 1), 0);
    for (auto _ : state) benchmark::DoNotOptimize(a.toString());
    state.counters["children"] = kChildren;
}
BENCHMARK(BM_PositionStringInFlatBody)->Unit(benchmark::kMicrosecond);

}  // namespace
