// CHM books through LVDocView: the largest CHM of the shared corpus and a
// generated book of 2,000 pages (about 30 MB of HTML). For each: the whole
// load, the part spent waiting for chmlib (the child that opens the archive
// and decompresses the files the import asks for), and the peak resident
// sizes of the loading process and of the chmlib child. The generated book is compiled with chmcmd
// (Debian package fp-utils) on the first run and kept beside this program; without chmcmd that case
// is skipped.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "bench/benchutil.h"
#include "formats/chmcontainer.h"
#include "streams/filestream.h"
#include "view/lvdocview.h"

using namespace benchutil;

namespace {

constexpr int kPages = 2000;

fs::path selfDir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return fs::temp_directory_path();
    buf[n] = 0;
    return fs::path(buf).parent_path();
}

// The generated book beside this program, compiled from a project written
// to a scratch folder when it is not there yet; empty without chmcmd.
std::string generatedBook() {
    const fs::path book = selfDir() / "chm-bench-2000-pages.chm";
    if (fs::exists(book)) return book.string();
    const std::string chmcmd = findTool("chmcmd");
    if (chmcmd.empty()) {
        fprintf(stderr, "chm_bench: chmcmd not installed, the generated book is skipped\n");
        return {};
    }
    char tmpl[] = "/tmp/vellumo-chm-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return {};
    const fs::path dir = tmpl;
    static const char* const kWords[] = {"alpha", "beta",  "gamma", "delta", "epsilon", "zeta",
                                         "theta", "kappa", "sigma", "omega", "lambda",  "rho"};
    std::mt19937 rng(1);
    std::ofstream toc(dir / "toc.hhc");
    toc << "<html><body><ul>\n";
    std::ofstream hhp(dir / "big.hhp");
    hhp << "[OPTIONS]\nCompiled file=big.chm\nContents file=toc.hhc\nDefault topic=p0000.htm\n"
           "Language=0x409 English\nTitle=Generated\n\n[FILES]\n";
    for (int i = 0; i < kPages; ++i) {
        char name[32];
        snprintf(name, sizeof name, "p%04d.htm", i);
        std::ofstream page(dir / name);
        page << "<html><head><title>Page " << i << "</title></head><body><h1>Page " << i << "</h1>";
        for (int p = 0; p < 30; ++p) {
            page << "<p>";
            for (int w = 0; w < 80; ++w) page << kWords[rng() % 12] << ' ';
            page << "</p>";
        }
        page << "<p><a href=\"p" << (i + 1) % kPages << ".htm\">next</a></p></body></html>";
        toc << "<li><object type=\"text/sitemap\"><param name=\"Name\" value=\"Page " << i
            << "\"><param name=\"Local\" value=\"" << name << "\"></object>\n";
        hhp << name << "\n";
    }
    toc << "</ul></body></html>\n";
    toc.close();
    hhp.close();
    fprintf(stderr, "chm_bench: compiling the %d-page book with chmcmd (once)...\n", kPages);
    const std::string cmd = "cd '" + dir.string() + "' && '" + chmcmd +
                            "' --no-html-scan big.hhp >/dev/null 2>&1 && mv big.chm '" +
                            book.string() + "'";
    const int rc = system(cmd.c_str());
    std::error_code ec;
    fs::remove_all(dir, ec);
    return rc == 0 && fs::exists(book) ? book.string() : std::string();
}

// One load; libraryMs receives the time spent waiting for the chmlib child
// while the document was imported.
bool loadOnce(const std::string& path, double* libraryMs = nullptr) {
    LVDocViewHandle view(new LVDocView());
    const bool ok = view->LoadDocument(localToWide(path.c_str()));
    if (libraryMs && view->getDocument()) {
        if (auto* chm = dynamic_cast<LVCHMContainer*>(view->getDocument()->getContainer().get()))
            *libraryMs = static_cast<double>(chm->archive().libraryMicros()) / 1000.0;
    }
    return ok;
}

// Peak resident size (MB) of the chmlib child after it has listed the
// archive, as the process that started it sees it.
double unpackPeakRssMb(const std::string& path) {
    int fds[2];
    if (pipe(fds) != 0) return 0;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        openChmContainer(openFileStream(localToWide(path.c_str()), OpenModeRead));
        struct rusage ru {};
        getrusage(RUSAGE_CHILDREN, &ru);
        long kb = ru.ru_maxrss;
        (void)!write(fds[1], &kb, sizeof kb);
        _exit(0);
    }
    close(fds[1]);
    long kb = 0;
    if (pid < 0 || read(fds[0], &kb, sizeof kb) != sizeof kb) kb = 0;
    close(fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return kb / 1024.0;
}

void BM_ChmLoad(benchmark::State& state, const std::string& path) {
    if (path.empty() || !fs::exists(path)) return state.SkipWithError("book not available");
    bool ok = true;
    double libraryMs = 0, total = 0;
    for (auto _ : state) {
        ok = loadOnce(path, &libraryMs) && ok;
        total += libraryMs;
    }
    if (!ok) return state.SkipWithError("the book does not load");
    state.counters["chmlib_ms"] = total / static_cast<double>(state.iterations());
    CHMContainerHandle c =
        openChmContainer(openFileStream(localToWide(path.c_str()), OpenModeRead));

    state.counters["pages"] = 0;
    if (c) {
        int pages = 0;
        for (int i = 0; i < c->GetObjectCount(); ++i)
            pages += c->GetObjectInfo(i)->GetName().hasSuffix(".htm") ||
                     c->GetObjectInfo(i)->GetName().hasSuffix(".html");
        state.counters["pages"] = pages;
    }
    c.reset();
    setRssCounters(state, childPeakRss([&] { loadOnce(path); }));
    state.counters["unpack_rss_MB"] = unpackPeakRssMb(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(path)));
}

const int kRegistered = [] {
    static const std::string putty = (corpusDir() / "putty-chm" / "putty.chm").string();
    static const std::string big = generatedBook();
    benchmark::RegisterBenchmark("BM_ChmLoad/putty", BM_ChmLoad, putty)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_ChmLoad/generated-2000-pages", BM_ChmLoad, big)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    return 0;
}();

}  // namespace
