// Paragraph formatting throughput: characters formatted per second on the
// King James Bible (one paragraph per verse, about 31,000) and on one
// 200,000-character paragraph, without hyphenation and with the English
// dictionary, and with kerning on (every word shaped through the font);
// and the bytes a formatted block holds per MB of text.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "graphics/font_manager.h"
#include "layout/hyphenation.h"
#include "layout/text_block.h"

namespace {

// Every format call in this file uses this width, with 800 as the second argument.
constexpr int kWidth = 600;

// Set up once on the first call. The static cast relies on fontManager() returning the FreeType
// manager created just above.
LVFontRef benchFont() {
    static LVFontRef font = [] {
        createFontManager(LVString8());
        auto* mgr = static_cast<LVFreeTypeFontManager*>(fontManager());
        registerFontFolder(VELLUMO_FONT_DIR, false);
        mgr->setHinting(0);
        mgr->setFallbackFace(defaultFontFace());
        return mgr->findFont(24, 400, 0, FontFamilySerif, LVString8("DejaVu Serif"));
    }();
    return font;
}

// The verses of the corpus Bible, one per non-empty line (a fixed sentence
// repeated when the corpus is not there).
const std::vector<LVString16>& verses() {
    // Trailing carriage returns and spaces are stripped, so blank or whitespace-only lines are
    // dropped; with no corpus file the stream is empty and the fallback fills the list.
    static std::vector<LVString16> v = [] {
        std::vector<LVString16> out;
        std::ifstream in(benchutil::corpusDir() / "kjv-bible/kjv-bible.txt");
        std::string line;
        while (std::getline(in, line)) {
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            if (line.empty()) continue;
            out.emplace_back(line.c_str());
        }
        if (out.empty())
            for (int i = 0; i < 31000; ++i)
                out.emplace_back("And God said, Let there be light: and there was light.");
        return out;
    }();
    return v;
}

// One paragraph of 200,000 characters made of verses.
const LVString16& longParagraph() {
    // Verses are joined by single spaces until the text reaches at least 200,000 characters, then
    // cut to exactly 200,000, so the last verse may end mid-word.
    static LVString16 p = [] {
        LVString16 s;
        for (const LVString16& v : verses()) {
            if (s.length() >= 200000) break;
            if (!s.empty()) s.append(1, u' ');
            s.append(v);
        }
        return LVString16(s.c_str(), 200000);
    }();
    return p;
}

// Each block gets one justified, hyphenatable text source covering the whole string.
std::unique_ptr<LVTextBlock> makeBlock(const LVString16& text) {
    auto b = std::make_unique<LVTextBlock>();
    b->addTextSource(benchFont(), text.c_str(), text.length(), kNoColor, kNoColor,
                     SrcAlignJustify | SrcHyphenate, 16, 32, nullptr, 0, 0);
    return b;
}

// Hyphenation is a global setting, so each benchmark sets it on entry and turns it back off before
// returning.
void useHyphenation(bool dictionary) {
    selectHyphenation(LVString8(dictionary ? "dictionary" : "none"), LVString8("en"),
                      LVString8(kDefaultHyphenationDirectory));
}

// For example, 3,145,728 block bytes for 1,572,864 bytes (1.5 MB) of text gives 2,097,152 per MB.
void reportBytes(benchmark::State& state, size_t blockBytes, int64_t textBytes) {
    state.counters["block_bytes_per_MB_text"] =
        static_cast<double>(blockBytes) / (static_cast<double>(textBytes) / (1024.0 * 1024.0));
}

void useKerning(bool on) {
    // Ensures the font manager exists before fontManager() is used.
    benchFont();
    fontManager()->setKerningOn(on);
}

void BM_FormatBible(benchmark::State& state) {
    useHyphenation(state.range(0) != 0);
    useKerning(state.range(1) != 0);
    std::vector<std::unique_ptr<LVTextBlock>> blocks;
    int64_t chars = 0, utf8 = 0;
    for (const LVString16& v : verses()) {
        blocks.push_back(makeBlock(v));
        chars += v.length();
        // The +1 counts the line break that ended each verse in the text file.
        utf8 += encodeUtf8(v).length() + 1;
    }
    // Widths cached before timing.
    for (auto& b : blocks) b->format(kWidth, 800);
    // Summing the heights gives the optimizer a result it must compute.
    for (auto _ : state) {
        int64_t h = 0;
        for (auto& b : blocks) h += b->format(kWidth, 800);
        benchmark::DoNotOptimize(h);
    }
    size_t bytes = 0;
    int64_t lines = 0;
    for (auto& b : blocks) {
        bytes += b->memoryBytes();
        lines += static_cast<int64_t>(b->lines().size());
    }
    state.counters["chars_per_s"] = benchmark::Counter(
        static_cast<double>(chars), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["paragraphs"] = static_cast<double>(blocks.size());
    state.counters["lines"] = static_cast<double>(lines);
    reportBytes(state, bytes, utf8);
    // Resets both global settings so that a later benchmark does not inherit them.
    useHyphenation(false);
    useKerning(false);
}
// Three cases: plain, dictionary hyphenation, and kerning without hyphenation.
BENCHMARK(BM_FormatBible)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->ArgNames({"dict", "kern"})
    ->Unit(benchmark::kMillisecond);

void BM_FormatLongParagraph(benchmark::State& state) {
    useHyphenation(state.range(0) != 0);
    const LVString16& text = longParagraph();
    auto block = makeBlock(text);
    // Formats once before timing, as BM_FormatBible does for its blocks.
    block->format(kWidth, 800);
    for (auto _ : state) benchmark::DoNotOptimize(block->format(kWidth, 800));
    state.counters["chars_per_s"] = benchmark::Counter(
        static_cast<double>(text.length()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["lines"] = static_cast<double>(block->lines().size());
    reportBytes(state, block->memoryBytes(), encodeUtf8(text).length());
    useHyphenation(false);
}
BENCHMARK(BM_FormatLongParagraph)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"dict"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
