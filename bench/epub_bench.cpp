// Loading EPUB books through LVDocView beside mutool (mupdf-tools) turning
// the same file into plain text, in one run: the corpus's King James Bible
// and a generated book of 2,000 chapters. Each figure comes with the peak
// resident size of a process doing one load (for mutool, of the tool).
// mutool lays the book out as pages to extract its text, so it does more
// than a load; the comparison is of what a reader waits for before the
// first page. A peer that is not installed is reported and skipped.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "tests/support/epubbuild.h"
#include "view/lvdocview.h"

using namespace benchutil;

namespace {

// A book of 2,000 short chapters with an NCX entry each, written once.
std::string generatedBook() {
    static std::string path;
    if (!path.empty()) return path;
    using namespace testsupport;
    std::string items =
        "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>";
    std::string refs;
    std::vector<NcxPoint> points;
    std::vector<ZipMember> members{{"mimetype", "application/epub+zip", false},
                                   {"META-INF/container.xml", epubContainerXml("OEBPS/b.opf")}};
    for (int i = 0; i < 2000; ++i) {
        std::string id = "ch" + std::to_string(i);
        items += "<item id=\"" + id + "\" href=\"Text/" + id +
                 ".xhtml\" media-type=\"application/xhtml+xml\"/>";
        refs += "<itemref idref=\"" + id + "\"/>";
        points.push_back({"Chapter " + std::to_string(i + 1), "Text/" + id + ".xhtml", 1});
        std::string body = "<h2>Chapter " + std::to_string(i + 1) + "</h2>";
        for (int p = 0; p < 8; ++p)
            body += "<p>Paragraph " + std::to_string(p) +
                    " of this chapter, with a few sentences of ordinary text so that the "
                    "book has some weight. <a href=\"ch" +
                    std::to_string((i + 1) % 2000) + ".xhtml\">Next</a> chapter.</p>";
        members.push_back({"OEBPS/Text/" + id + ".xhtml", epubChapter(id, body)});
    }
    members.push_back(
        {"OEBPS/b.opf", epubOpf("<dc:title>Generated</dc:title><dc:creator>Bench</dc:creator>"
                                "<dc:language>en</dc:language>",
                                items, refs)});
    members.push_back({"OEBPS/toc.ncx", epubNcx(points)});
    path = "/tmp/vellumo-bench-2000-chapters.epub";
    std::ofstream(path, std::ios::binary) << buildZip(members);
    return path;
}

std::string bookPath(const std::string& which) {
    if (which == "generated2000") return generatedBook();
    return (corpusDir() / "kjv-bible" / "kjv-bible.epub").string();
}

bool loadOnce(const std::string& path) {
    LVDocViewHandle view(new LVDocView());
    return view->LoadDocument(localToWide(path.c_str())) && view->getDocFormat() == doc_format_epub;
}

void BM_LoadEpub(benchmark::State& state, const std::string& which) {
    std::string path = bookPath(which);
    if (!fs::exists(path)) return state.SkipWithError("book not found");
    bool ok = true;
    for (auto _ : state) ok = loadOnce(path) && ok;
    if (!ok) return state.SkipWithError("the book does not load");
    setRssCounters(state, childPeakRss([&] { loadOnce(path); }));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(path)));
}

void BM_PeerMutool(benchmark::State& state, const std::string& which) {
    std::string exe = findTool("mutool");
    if (exe.empty()) {
        fprintf(stderr, "epub_bench: peer not installed (mutool, package mupdf-tools)\n");
        return state.SkipWithError("peer not installed");
    }
    std::string path = bookPath(which);
    if (!fs::exists(path)) return state.SkipWithError("book not found");
    char tmpl[] = "/tmp/vellumo-epub-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return state.SkipWithError("no scratch folder");
    std::vector<std::string> args{
        exe, "draw", "-q", "-F", "txt", "-o", std::string(tmpl) + "/out.txt", path};
    double peak = 0;
    bool ok = true;
    for (auto _ : state) ok = runTool(args, peak) && ok;
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    if (!ok) return state.SkipWithError("the peer failed");
    setRssCounters(state, peak);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(path)));
}

// Peers first: a spawned tool's peak resident size includes this process's
// own peak at the moment of the spawn.
const int kRegistered = [] {
    for (const char* which : {"kjv", "generated2000"}) {
        benchmark::RegisterBenchmark((std::string("BM_PeerMutool/") + which).c_str(), BM_PeerMutool,
                                     std::string(which))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (const char* which : {"kjv", "generated2000"}) {
        benchmark::RegisterBenchmark((std::string("BM_LoadEpub/") + which).c_str(), BM_LoadEpub,
                                     std::string(which))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return 0;
}();

}  // namespace
