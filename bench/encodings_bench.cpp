// Code page detection on a 128 KB sample (the amount the text readers pass),
// and multi-byte decoding throughput.
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/encodings.h"
#include "foundation/multibyte.h"

namespace {

constexpr size_t kSample = 128 * 1024;

// Re-encodes UTF-8 text into an 8-bit code page through its table.
std::string toCodePage(const char* utf8, const char* codePage) {
    // The table is indexed by the byte minus 0x80, so entry b holds the character for byte 0x80 +
    // b.
    const lvchar16* table = codePageTableByName(codePage);
    LVString16 text = decodeUtf8(utf8);
    std::string out;
    for (int32_t i = 0; i < text.length(); ++i) {
        lvchar16 c = text[i];
        // Characters below 0x80 are copied as their own byte.
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        // Characters are found by a linear scan of the 128 entries, and one absent from the table
        // adds no byte to the output.
        for (int b = 0; b < 128; ++b)
            if (table[b] == c) {
                out += static_cast<char>(0x80 + b);
                break;
            }
    }
    return out;
}

// Appends whole copies of the unit, then cuts to the exact size: a 100-byte unit and a size of 250
// give 300 bytes, truncated to 250.
std::string repeatTo(const std::string& unit, size_t size) {
    std::string s;
    while (s.size() < size) s += unit;
    s.resize(size);
    return s;
}

const char kRussian[] =
    "Береги честь смолоду. Отец мой Андрей Петрович Гринёв в молодости своей служил при "
    "графе Минихе и вышел в отставку премьер-майором. С тех пор жил он в своей Симбирской "
    "деревне, где и женился на девице Авдотье Васильевне Ю., дочери бедного тамошнего "
    "дворянина.\n";
const char kFrench[] =
    "Le cœur a ses raisons que la raison ne connaît point. Il était une fois, dans un "
    "château près de la forêt, une élève très appliquée qui préférait les études à la fête.\n";

// cp and lang are overwritten on each iteration, so the label shows the result of the last call.
void detect(benchmark::State& state, const std::string& sample, bool skipMarkup) {
    LVString8 cp, lang;
    for (auto _ : state) {
        detectCodePage(sample.data(), sample.size(), cp, lang, skipMarkup);
        benchmark::DoNotOptimize(cp.c_str());
    }
    // Counting every byte of the sample per iteration makes the reported throughput bytes per
    // second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(sample.size()));
    state.SetLabel(std::string(cp.c_str()) + "/" + lang.c_str());
}

void BM_DetectCp1251(benchmark::State& state) {
    detect(state, repeatTo(toCodePage(kRussian, "cp1251"), kSample), false);
}
BENCHMARK(BM_DetectCp1251)->Unit(benchmark::kMillisecond);

void BM_DetectCp1252(benchmark::State& state) {
    detect(state, repeatTo(toCodePage(kFrench, "cp1252"), kSample), false);
}
BENCHMARK(BM_DetectCp1252)->Unit(benchmark::kMillisecond);

void BM_DetectHtmlSkippingMarkup(benchmark::State& state) {
    // The same text in koi8r, wrapped in paragraph tags, is run with skipMarkup true, unlike the
    // two plain-text cases.
    std::string unit = "<p class=\"text\">" + toCodePage(kRussian, "koi8r") + "</p>\n";
    detect(state, repeatTo(unit, kSample), true);
}
BENCHMARK(BM_DetectHtmlSkippingMarkup)->Unit(benchmark::kMillisecond);

void BM_DecodeGbk(benchmark::State& state) {
    // "中文文本解码" and ASCII, in GBK.
    std::string sample =
        repeatTo("\xD6\xD0\xCE\xC4\xCE\xC4\xB1\xBE\xBD\xE2\xC2\xEB text. ", kSample);
    for (auto _ : state) {
        // Each iteration decodes the whole sample in one call into a fresh string.
        LVString16 s = decodeMultiByte(sample.data(), sample.size(), EncodingGbk);
        benchmark::DoNotOptimize(s.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(sample.size()));
}
BENCHMARK(BM_DecodeGbk)->Unit(benchmark::kMillisecond);

}  // namespace
