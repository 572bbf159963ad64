// RTF import, TCR decoding and the block write-back cache.
//
// - RtfImport: a generated 20 MB RTF, half of it hexadecimal PNG pictures,
//   read from a file into a real document tree whose blob sink keeps a copy
//   of every picture (as the in-memory blob store does): MB/s and the peak
//   resident memory the import adds (about one copy of the binary picture
//   data, 5 MB, is expected on top of the tree).
// - TcrRead / TcrSeek: a 5 MB text compressed with a 256-phrase dictionary:
//   sequential decoding throughput, and the cost of a seek to a random
//   position followed by a one-byte read.
// - BlockWriteSave: 20 MB written as records of 16 to 4096 bytes with a
//   header rewritten after every 64 records, through a 16 KB x 64 block cache
//   in front of a file: the time, the bytes that reached the file per logical
//   byte, and the longest slice of a flush with a 100 ms limit.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "dom/dochooks.h"
#include "dom/ldomdocument.h"
#include "dom/writer.h"
#include "formats/rtfparser.h"
#include "streams/blockwritestream.h"
#include "streams/filestream.h"
#include "streams/memstream.h"
#include "streams/streamproxy.h"
#include "streams/tcrstream.h"
#include "tests/support/tcr_encoder.h"

namespace {

std::string tempPath(const char* name) {
    const char* tmp = getenv("TMPDIR");
    return std::string(tmp ? tmp : "/tmp") + "/vellumo_rtf_tcr_bench_" + std::to_string(getpid()) +
           "_" + name;
}

bool resetPeakRss() {
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

long statusKb(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long value = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0) value = std::strtol(line + n, nullptr, 10);
    std::fclose(f);
    return value;
}

const char* const kSentences[] = {
    "It was the best of times, it was the worst of times, it was the age of wisdom, ",
    "it was the age of {\\b foolishness}, it was the epoch of belief, it was the epoch of ",
    "incredulity, it was the season of {\\i Light}, it was the season of Darkness, it was ",
    "the spring of hope, it was the winter of despair, \\'e9t\\'e9 \\u1060? we had everything ",
};

// 20 MB: text paragraphs with a chapter title every 50, and a 100 KB picture
// (200 KB of hex) after every 20 KB of text.
const std::string& rtfFile() {
    static std::string path;
    if (!path.empty()) return path;
    path = tempPath("book.rtf");
    std::ofstream out(path, std::ios::binary);
    out << "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Times;}}\n";
    std::mt19937 rng(5);
    std::string hex;
    hex.reserve(205000);
    size_t text = 0, written = 0;
    for (int n = 0; written < (size_t{20} << 20); ++n) {
        std::string chunk;
        if (n % 50 == 0) chunk = "\\pard\\qc CHAPTER " + std::to_string(n / 50 + 1) + "\\par\n";
        chunk += "{\\pard ";
        for (int i = 0; i < 4; ++i) chunk += kSentences[(n + i) % 4];
        chunk += "\\par}\n";
        text += chunk.size();
        if (text >= 20000) {
            text = 0;
            hex = "{\\pict\\pngblip\\picw100\\pich100\n";
            static const char* digits = "0123456789abcdef";
            for (int i = 0; i < 100000; ++i) {
                uint8_t b = static_cast<uint8_t>(rng());
                hex.push_back(digits[b >> 4]);
                hex.push_back(digits[b & 15]);
                if (i % 64 == 63) hex.push_back('\n');
            }
            chunk += hex + "}\n";
        }
        out << chunk;
        written += chunk.size();
    }
    out << "}";
    return path;
}

struct CopyingBlobs : DocumentBlobSink {
    std::map<std::string, std::string> blobs;
    size_t bytes = 0;
    bool addBlob(const LVString16& name, const uint8_t* data, int32_t size) override {
        blobs[encodeUtf8(name).c_str()].assign(reinterpret_cast<const char*>(data),
                                               static_cast<size_t>(size));
        bytes += static_cast<size_t>(size);
        return true;
    }
};

void BM_RtfImport(benchmark::State& state) {
    const std::string& path = rtfFile();
    const bool resettable = resetPeakRss();
    long before = 0, growth = 0;
    size_t pictures = 0, pictureBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (resettable) resetPeakRss();
        before = statusKb("VmRSS:");
        state.ResumeTiming();
        Ref<ldomDocument> doc = ldomDocument::create();
        auto sink = std::make_unique<CopyingBlobs>();
        CopyingBlobs* blobs = sink.get();
        doc->setBlobSink(std::move(sink));
        {
            ldomDocumentWriter writer(doc.get());
            LVRtfParser parser(openFileStream(LVString16(path.c_str()), OpenModeRead), &writer);
            if (!parser.CheckFormat() || !parser.Parse()) state.SkipWithError("import failed");
        }
        pictures = blobs->blobs.size();
        pictureBytes = blobs->bytes;
        state.PauseTiming();
        if (resettable) growth = std::max(growth, statusKb("VmHWM:") - before);
        doc.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (int64_t{20} << 20));
    state.counters["pictures"] = static_cast<double>(pictures);
    state.counters["picture_kB"] = static_cast<double>(pictureBytes >> 10);
    // The largest growth of one import over the resident size before it (the
    // first import, before the heap keeps freed memory around).
    if (resettable) state.counters["peak_rss_growth_kB"] = static_cast<double>(growth);
}

const std::string& tcrBytes(std::string* plain = nullptr) {
    static std::string file, text;
    if (file.empty()) {
        for (int n = 0; text.size() < (size_t{5} << 20); ++n) {
            text += "It was the season of Light, it was the season of Darkness, chapter ";
            text += std::to_string(n) + ".\n";
        }
        file = testsupport::tcrCompress(text);
    }
    if (plain) *plain = text;
    return file;
}

void BM_TcrRead(benchmark::State& state) {
    const std::string& file = tcrBytes();
    std::vector<char> chunk(65536);
    size_t total = 0;
    for (auto _ : state) {
        StreamHandle source = createMemoryStream(file.data(), static_cast<lvsize_t>(file.size()),
                                                 false, OpenModeRead);
        StreamHandle tcr = createTcrDecoderStream(source, OpenModeRead);
        if (!tcr) {
            state.SkipWithError("not decoded");
            break;
        }
        total = 0;
        lvsize_t got = 0;
        while (tcr->Read(chunk.data(), static_cast<lvsize_t>(chunk.size()), &got) == ResultOk &&
               got > 0)
            total += got;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
    state.counters["compressed_kB"] = static_cast<double>(file.size() >> 10);
    state.counters["unpacked_kB"] = static_cast<double>(total >> 10);
}

void BM_TcrSeek(benchmark::State& state) {
    const std::string& file = tcrBytes();
    StreamHandle source =
        createMemoryStream(file.data(), static_cast<lvsize_t>(file.size()), false, OpenModeRead);
    StreamHandle tcr = createTcrDecoderStream(source, OpenModeRead);
    if (!tcr) {
        state.SkipWithError("not decoded");
        return;
    }
    std::mt19937 rng(9);
    const lvsize_t size = tcr->GetSize();
    uint8_t b = 0;
    for (auto _ : state) {
        tcr->SetPos(static_cast<lvpos_t>(rng() % size));
        benchmark::DoNotOptimize(tcr->Read(&b));
    }
    state.SetLabel("random seek + 1-byte read");
}

// Counts the bytes that reach the file.
class CountingFile : public StreamProxy {
public:
    using StreamProxy::StreamProxy;
    using StreamProxy::Write;
    int64_t written = 0;
    LVResult Write(const void* buffer, lvsize_t count, lvsize_t* bytesWritten) override {
        written += count;
        return StreamProxy::Write(buffer, count, bytesWritten);
    }
};

void BM_BlockWriteSave(benchmark::State& state) {
    const std::string path = tempPath("cache.bin");
    std::mt19937 rng(11);
    std::string record(4096, '\0');
    for (char& c : record) c = static_cast<char>(rng());
    int64_t logical = 0, physical = 0;
    double longestSliceMs = 0;
    for (auto _ : state) {
        std::remove(path.c_str());
        // Read-write: blocks that already reached the file are read back.
        Ref<CountingFile> file(
            new CountingFile(openFileStream(LVString16(path.c_str()), OpenModeReadWrite)));
        StreamHandle out = createBlockWriteStream(StreamHandle(file.get()), 16384, 64);
        logical = 0;
        lvsize_t n = 0;
        out->Write(record.data(), 256, &n);  // the header
        logical += 256;
        for (int i = 0; logical < (int64_t{20} << 20); ++i) {
            const lvsize_t size = 16 + rng() % 4081;
            out->Write(record.data() + (i % 16), size, &n);
            logical += size;
            if (i % 64 == 63) {
                const lvpos_t end = out->GetPos();
                record[0] = static_cast<char>(i);
                out->SetPos(0);
                out->Write(record.data(), 256, &n);
                out->SetPos(end);
                logical += 256;
            }
        }
        longestSliceMs = 0;
        while (static_cast<LVBlockWriteStream*>(out.get())->cachedBlockCount() > 0) {
            TimeLimit limit(100);
            const int64_t start = TimeLimit::nowMs();
            out->Flush(false, limit);
            longestSliceMs = std::max(longestSliceMs, double(TimeLimit::nowMs() - start));
        }
        physical = file->written;
        out.reset();
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * logical);
    state.counters["write_amplification"] = static_cast<double>(physical) / logical;
    state.counters["longest_flush_slice_ms"] = longestSliceMs;
}

struct Cleanup {
    ~Cleanup() { std::remove(tempPath("book.rtf").c_str()); }
} cleanup;

}  // namespace

BENCHMARK(BM_RtfImport)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_TcrRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcrSeek);
BENCHMARK(BM_BlockWriteSave)->Unit(benchmark::kMillisecond)->Iterations(3);
