// Palm database books beside the reference command-line tool, on the same
// files in the same run. Books (the benchmark argument): 0 the largest MOBI
// of the shared corpus (MOBI 6), 1 kjv-bible.azw3 (KF8), 2 the largest
// joint MOBI 6 + KF8 file (its KF8 half is read), 3 the HUFF/CDIC sample.
//   BM_PdbDecode      open (decode once for offsets and checksum, the text
//                     kept) and read the whole text;
//   BM_PdbDecodeZlib  the same over the eReader book (zlib records);
//   BM_PeerDecode     mobitool -d (decode and dump the text records);
//   BM_PdbParse       decode and run the HTML parser over the text (events
//                     counted, no tree);
//   BM_PdbImport      the full import: decode, parse (KF8: reassemble the
//                     parts, their style sheets and contents) and build the
//                     tree;
//   BM_PeerEpub       mobitool -e (the whole book converted to EPUB);
//   BM_Mobi6Links     the import of a generated MOBI 6 book with N filepos
//                     links (the argument: 10k, 40k, 160k) into long
//                     paragraphs without tags; items_per_second is links per
//                     second, which stays level when the cost is linear;
//   BM_PeerMobi6Links mobitool -e on the same books.
// Every benchmark reports peak_rss_MB, the peak resident size of a process
// doing one run (ours in a forked child, the peer's from its own rusage),
// and base_rss_MB, the same for a child doing nothing; text_MB is the size
// of the decoded text. The peer benchmarks report "peer not installed" when
// mobitool is not on the PATH.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "dom/ldomdocument.h"
#include "formats/eventlog.h"
#include "formats/pdbimport.h"
#include "formats/xmlparser.h"
#include "streams/filestream.h"
#include "streams/memstream.h"
#include "tests/support/mobibuild.h"

namespace fs = std::filesystem;
using namespace benchutil;

namespace {

// The largest *.mobi of the corpus that opens.
const std::string& largestMobi() {
    static std::string path = [] {
        std::string best;
        uintmax_t bestSize = 0;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(corpusDir(), ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path().extension() != ".mobi" || it->file_size() <= bestSize) continue;
            StreamHandle s = openFileStream(LVString16(it->path().c_str()), OpenModeRead);
            int format = 0;
            if (!s || !pdbDetect(s, format)) continue;
            best = it->path().string();
            bestSize = it->file_size();
        }
        if (!best.empty()) fprintf(stderr, "pdb_bench: %s (%ju bytes)\n", best.c_str(), bestSize);
        return best;
    }();
    return path;
}

// The largest file of the corpus whose name ends with suffix.
std::string largestWith(const std::string& suffix) {
    std::string best;
    uintmax_t bestSize = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(corpusDir(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() < suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0 ||
            it->path().string().find("/oracle/") != std::string::npos ||
            it->file_size() <= bestSize)
            continue;
        best = it->path().string();
        bestSize = it->file_size();
    }
    return best;
}

const std::string& book(int64_t which) {
    static const std::string books[] = {
        largestMobi(),
        (corpusDir() / "kjv-bible/kjv-bible.azw3").string(),
        largestWith(".joint.mobi"),
        (corpusDir() / "libmobi-huffdic/sample-unicode-huffdic.mobi").string(),
    };
    static const std::string none;
    return which >= 0 && which < 4 ? books[which] : none;
}

void label(benchmark::State& state, const std::string& path) {
    state.SetLabel(fs::path(path).filename().string());
}

// Decodes the book and reads all of its text; returns the text size.
size_t decodeBook(const std::string& path) {
    StreamHandle s = openFileStream(LVString16(path.c_str()), OpenModeRead);
    PDBFileHandle file;
    PDBContainerHandle container;
    int format = 0;
    if (!s || !pdbOpen(s, file, container, format)) return 0;
    std::vector<char> buf(65536);
    size_t total = 0;
    lvsize_t got = 0;
    while (file->Read(buf.data(), static_cast<lvsize_t>(buf.size()), &got) == ResultOk && got > 0)
        total += got;
    return total;
}

// Decodes the book and runs the HTML parser over it, counting the events.
uint64_t parseBook(const std::string& path) {
    StreamHandle s = openFileStream(LVString16(path.c_str()), OpenModeRead);
    PDBFileHandle file;
    PDBContainerHandle container;
    int format = 0;
    if (!s || !pdbOpen(s, file, container, format)) return 0;
    LVCountingCallback counter;
    LVHTMLParser parser(s, &counter);
    if (!file->textCharset().empty()) parser.SetCharset(file->textCharset().c_str());
    if (!parser.CheckFormat() || !parser.Parse()) return 0;
    return counter.chars;
}

// The full import into a new document; returns the number of elements.
uint32_t importBook(const std::string& path) {
    StreamHandle s = openFileStream(LVString16(path.c_str()), OpenModeRead);
    Ref<ldomDocument> doc = ldomDocument::create();
    ContainerHandle container;
    int format = 0;
    if (!s || !doc || !pdbImport(s, doc.get(), nullptr, container, format)) return 0;
    return doc->getElementCount();
}

void setCommonCounters(benchmark::State& state, double peakRss, double textSize) {
    setRssCounters(state, peakRss);
    state.counters["text_MB"] = mb(textSize);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * textSize));
}

// The peers run first: a spawned tool's peak resident size includes the
// benchmark process's own peak at the moment of the spawn, which is still
// small before our benchmarks have loaded anything.
void peer(benchmark::State& state, const char* option) {
    const std::string& book = ::book(state.range(0));
    label(state, book);
    std::string tool = findTool("mobitool");
    if (tool.empty()) {
        fprintf(stderr, "pdb_bench: peer not installed (mobitool)\n");
        return state.SkipWithError("peer not installed");
    }
    if (book.empty() || !fs::exists(book)) return state.SkipWithError("no such book in the corpus");
    char tmpl[] = "/tmp/vellumo-pdb-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return state.SkipWithError("no scratch folder");
    double peak = 0;
    bool ok = true;
    for (auto _ : state) ok = runTool({tool, option, "-o", tmpl, book}, peak) && ok;
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    if (!ok) return state.SkipWithError("mobitool failed");
    setCommonCounters(state, peak, static_cast<double>(decodeBook(book)));
}

// A MOBI 6 book of `links` filepos links: a contents page of links first,
// then the text they point into, long paragraphs without tags (as a
// converted plain-text book has), so that each target lies far from the
// tag before it.
const std::string& mobi6LinkBook(int64_t links) {
    static std::map<int64_t, std::string> books;
    std::string& book = books[links];
    if (!book.empty()) return book;
    std::string head = "<html><head><guide></guide></head><body>";
    std::vector<size_t> slots;
    for (int64_t i = 0; i < links; ++i) {
        head += "<a filepos=";
        slots.push_back(head.size());
        head += "0000000000>" + std::to_string(i) + "</a>\n";
    }
    head += "<p>";
    std::string body;
    std::vector<size_t> targets;
    for (int64_t i = 0; i < links; ++i) {
        targets.push_back(head.size() + body.size());
        body += "Words of a long paragraph that has no tags at all, " + std::to_string(i) + ". ";
    }
    std::string text = head + body + "</p></body></html>";
    for (size_t i = 0; i < slots.size(); ++i) {
        char digits[16];
        snprintf(digits, sizeof digits, "%010zu", targets[i]);
        text.replace(slots[i], 10, digits);
    }
    testsupport::MobiBuilder m;
    m.compression = 1;
    m.addTextRecords(text);
    testsupport::Bytes bytes = m.build();
    book.assign(bytes.begin(), bytes.end());
    return book;
}

uint32_t importMemoryBook(const std::string& bytes) {
    StreamHandle s =
        createMemoryStream(bytes.data(), static_cast<lvsize_t>(bytes.size()), false, OpenModeRead);
    Ref<ldomDocument> doc = ldomDocument::create();
    ContainerHandle container;
    int format = 0;
    if (!s || !doc || !pdbImport(s, doc.get(), nullptr, container, format)) return 0;
    return doc->getElementCount();
}

void BM_PeerMobi6Links(benchmark::State& state) {
    std::string tool = findTool("mobitool");
    if (tool.empty()) return state.SkipWithError("peer not installed");
    char tmpl[] = "/tmp/vellumo-pdb-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return state.SkipWithError("no scratch folder");
    const std::string book = std::string(tmpl) + "/links.mobi";
    const std::string& bytes = mobi6LinkBook(state.range(0));
    if (FILE* f = fopen(book.c_str(), "wb")) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    double peak = 0;
    bool ok = true;
    for (auto _ : state) ok = runTool({tool, "-e", "-o", tmpl, book}, peak) && ok;
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    if (!ok) return state.SkipWithError("mobitool failed");
    setRssCounters(state, peak);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PeerMobi6Links)
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(160000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PeerDecode(benchmark::State& state) { peer(state, "-d"); }
BENCHMARK(BM_PeerDecode)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerEpub(benchmark::State& state) { peer(state, "-e"); }
BENCHMARK(BM_PeerEpub)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdbDecode(benchmark::State& state) {
    const std::string& book = ::book(state.range(0));
    label(state, book);
    if (book.empty()) return state.SkipWithError("no such book in the corpus");
    size_t text = 0;
    for (auto _ : state) benchmark::DoNotOptimize(text = decodeBook(book));
    if (text == 0) return state.SkipWithError("the book does not decode");
    setCommonCounters(state, childPeakRss([&] { decodeBook(book); }), static_cast<double>(text));
}
BENCHMARK(BM_PdbDecode)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same over the eReader book of the corpus (zlib-compressed records).
void BM_PdbDecodeZlib(benchmark::State& state) {
    std::string book = (corpusDir() / "accessible-epub-3/accessible-epub-3.ereader.pdb").string();
    size_t text = 0;
    for (auto _ : state) benchmark::DoNotOptimize(text = decodeBook(book));
    if (text == 0) return state.SkipWithError("the book does not decode");
    setCommonCounters(state, childPeakRss([&] { decodeBook(book); }), static_cast<double>(text));
}
BENCHMARK(BM_PdbDecodeZlib)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdbParse(benchmark::State& state) {
    const std::string& book = largestMobi();
    if (book.empty()) return state.SkipWithError("no MOBI in the corpus");
    uint64_t chars = 0;
    for (auto _ : state) benchmark::DoNotOptimize(chars = parseBook(book));
    if (chars == 0) return state.SkipWithError("the book does not parse");
    setCommonCounters(state, childPeakRss([&] { parseBook(book); }),
                      static_cast<double>(decodeBook(book)));
}
BENCHMARK(BM_PdbParse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdbImport(benchmark::State& state) {
    const std::string& book = ::book(state.range(0));
    label(state, book);
    if (book.empty()) return state.SkipWithError("no such book in the corpus");
    uint32_t elements = 0;
    for (auto _ : state) benchmark::DoNotOptimize(elements = importBook(book));
    if (elements == 0) return state.SkipWithError("the book does not import");
    setCommonCounters(state, childPeakRss([&] { importBook(book); }),
                      static_cast<double>(decodeBook(book)));
}
BENCHMARK(BM_PdbImport)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Mobi6Links(benchmark::State& state) {
    const std::string& bytes = mobi6LinkBook(state.range(0));
    uint32_t elements = 0;
    for (auto _ : state) benchmark::DoNotOptimize(elements = importMemoryBook(bytes));
    if (elements == 0) return state.SkipWithError("the book does not import");
    setRssCounters(state, childPeakRss([&] { importMemoryBook(bytes); }));
    state.counters["book_MB"] = mb(static_cast<double>(bytes.size()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Mobi6Links)
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(160000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
