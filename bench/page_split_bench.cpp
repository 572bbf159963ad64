// The page splitter over a book of one million lines: lines per second for
// recording and splitting together, the memory the recorded lines hold
// before splitting, and the pages made, for three kinds of book:
//   plain     lines of 18 to 41 px and nothing else;
//   notes     titles with break-before always and avoid after, a link to a
//             footnote every 50 lines, the notes' bodies at the end;
//   avoid     runs of 20 lines that avoid breaks between them, so that
//             most overflows go back to the start of a run.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>
#include <vector>

#include "bench/benchutil.h"
#include "foundation/serialbuf.h"
#include "layout/page_split.h"

namespace {

constexpr int kLines = 1000000;
constexpr int32_t kPageHeight = 800;

enum Book { Plain = 0, Notes = 1, Avoid = 2 };

const char* bookName(int book) {
    switch (book) {
        case Notes:
            return "notes";
        case Avoid:
            return "avoid";
        default:
            return "plain";
    }
}

// Feeds the book into ctx; returns the number of lines fed.
int feed(LVPageSplitContext& ctx, int book, const std::vector<LVString16>& noteIds) {
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    int32_t y = 0;
    int fed = 0;
    int textLines = book == Notes ? kLines - static_cast<int>(noteIds.size()) * 4 : kLines;
    for (int i = 0; i < textLines; ++i, ++fed) {
        int32_t h = 18 + static_cast<int32_t>(next() % 24);
        uint32_t flags = 0;
        if (book == Notes && i % 400 == 0) flags = splitFlags(SplitAlways, SplitAvoid);
        if (book == Avoid)
            flags = splitFlags(i % 20 == 0 ? SplitAuto : SplitAvoid,
                               i % 20 == 19 ? SplitAuto : SplitAvoid);
        ctx.addLine(y, y + h, flags);
        if (book == Notes && i % 50 == 25) ctx.addLink(noteIds[(i / 50) % noteIds.size()]);
        y += h;
    }
    if (book == Notes) {
        for (const LVString16& id : noteIds) {
            ctx.enterFootNote(id);
            for (int k = 0; k < 4; ++k, ++fed) {
                ctx.addLine(y, y + 16, 0);
                y += 16;
            }
            ctx.leaveFootNote();
        }
    }
    return fed;
}

std::vector<LVString16> makeNoteIds() {
    std::vector<LVString16> ids;
    for (int i = 0; i < kLines / 50; ++i) {
        LVString16 id("n");
        id.appendNumber(i);
        ids.push_back(id);
    }
    return ids;
}

void BM_SplitMillionLines(benchmark::State& state) {
    const int book = static_cast<int>(state.range(0));
    const std::vector<LVString16> ids = makeNoteIds();
    int64_t lines = 0;
    double heldBytes = 0;
    int pages = 0;
    size_t fragments = 0;
    for (auto _ : state) {
        LVPageList list;
        LVPageSplitContext ctx(&list, kPageHeight);
        size_t before = mallinfo2().uordblks;
        lines += feed(ctx, book, ids);
        heldBytes = static_cast<double>(mallinfo2().uordblks - before);
        ctx.finalize();
        pages = list.length();
        fragments = 0;
        for (const LVPageEntry& p : list.pages()) fragments += p.footnotes.size();
        benchmark::DoNotOptimize(list);
    }
    state.SetLabel(bookName(book));
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
    state.counters["heldMB"] = benchutil::mb(heldBytes);
    state.counters["bytes/line"] = heldBytes / kLines;
    state.counters["pages"] = pages;
    state.counters["fragments"] = static_cast<double>(fragments);
    // Peak resident size of a fresh process doing one whole split.
    state.counters["peakRssMB"] = benchutil::mb(benchutil::childPeakRss([&] {
        LVPageList list;
        LVPageSplitContext ctx(&list, kPageHeight);
        feed(ctx, book, ids);
        ctx.finalize();
    }));
}
BENCHMARK(BM_SplitMillionLines)
    ->Arg(Plain)
    ->Arg(Notes)
    ->Arg(Avoid)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A page list of 100,000 pages written and read back.
void BM_PageListStore(benchmark::State& state) {
    LVPageList list;
    for (int i = 0; i < 100000; ++i) {
        LVPageEntry p;
        p.start = i * kPageHeight;
        p.height = kPageHeight;
        if (i % 10 == 0) p.footnotes = {{i * kPageHeight + 5, 40}};
        list.add(p);
    }
    size_t bytes = 0;
    for (auto _ : state) {
        SerialBuffer out(1 << 20, true);
        list.serialize(out);
        bytes = out.pos();
        SerialBuffer in(out.data(), out.pos());
        LVPageList back;
        if (!back.deserialize(in)) state.SkipWithError("page list not read back");
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["pages/s"] = benchmark::Counter(
        100000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PageListStore)->Unit(benchmark::kMillisecond);

}  // namespace
