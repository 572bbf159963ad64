// Font throughput: measuring characters (Latin and Cyrillic, kerning off and
// on), drawing a full 1280x1024 page of text, and the glyph pool's hit rate
// on a page mixing regular, bold and italic Latin and Cyrillic words.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "graphics/drawbuf.h"
#include "graphics/font_manager.h"

namespace {

// About 64 KiB of running text from a corpus book (a fixed sentence when the
// corpus is not there).
LVString16 sampleText(const char* file, const char* fallback) {
    std::ifstream in(benchutil::corpusDir() / file);
    std::string s, line;
    while (s.size() < 65536 && std::getline(in, line)) {
        if (line.empty()) continue;
        s += line;
        s += ' ';
    }
    if (s.size() < 4096) {
        s.clear();
        while (s.size() < 65536) s += fallback;
    }
    LVString16 text(s.c_str());
    // Tabs and line ends measure as blanks would.
    lvchar16* p = text.modify();
    for (int i = 0; i < text.length(); ++i)
        if (p[i] < 0x20) p[i] = u' ';
    return text;
}

const LVString16& latin() {
    static LVString16 t = sampleText("kjv-bible/kjv-bible.txt",
                                     "And God said, Let there be light: and there was light. ");
    return t;
}
const LVString16& cyrillic() {
    static LVString16 t = sampleText(
        "kapitanskaya-dochka/kapitanskaya-dochka.txt",
        "\xD0\x91\xD0\xB5\xD1\x80\xD0\xB5\xD0\xB3\xD0\xB8 \xD1\x87\xD0\xB5\xD1\x81\xD1\x82\xD1\x8C "
        "\xD1\x81\xD0\xBC\xD0\xBE\xD0\xBB\xD0\xBE\xD0\xB4\xD1\x83. ");
    return t;
}

LVFreeTypeFontManager* fonts() {
    static LVFreeTypeFontManager* m = [] {
        createFontManager(LVString8());
        auto* mgr = static_cast<LVFreeTypeFontManager*>(fontManager());
        registerFontFolder(VELLUMO_FONT_DIR, false);
        mgr->setHinting(0);
        mgr->setFallbackFace(defaultFontFace());
        return mgr;
    }();
    return m;
}

// Measures the text in 1000-character segments, as paragraphs are measured.
void BM_MeasureChars(benchmark::State& state) {
    const LVString16& text = state.range(0) ? cyrillic() : latin();
    LVFreeTypeFontManager* m = fonts();
    m->setKerningOn(state.range(1) != 0);
    LVFontRef font = m->findFont(24, 400, 0, FontFamilySansSerif, "DejaVu Serif");
    constexpr int kSegment = 1000;
    std::vector<int32_t> widths(kSegment);
    std::vector<uint8_t> flags(kSegment);
    int64_t chars = 0;
    for (auto _ : state) {
        for (int pos = 0; pos + kSegment <= text.length(); pos += kSegment) {
            int n = font->measureChars(text.c_str() + pos, kSegment, widths.data(), flags.data(),
                                       1 << 30, u'?', 0, false);
            benchmark::DoNotOptimize(n);
            chars += kSegment;
        }
    }
    state.SetItemsProcessed(chars);
    state.SetLabel(std::string(state.range(0) ? "cyrillic" : "latin") +
                   (state.range(1) ? " kerning" : ""));
    m->setKerningOn(false);
}
BENCHMARK(BM_MeasureChars)->ArgsProduct({{0, 1}, {0, 1}});

struct Word {
    LVFont* font;
    int start, length;
};

// Lays words of the given fonts into lines of a 1280x1024 page (greedy, no
// justification) and draws them; returns the characters drawn.
int64_t drawPage(LVDrawBuf& buf, const std::vector<Word>& words, const LVString16& text,
                 int lineHeight) {
    buf.clearTo(0xFFFFFF);
    int x = 20, y = 10;
    int64_t chars = 0;
    for (const Word& w : words) {
        int width = w.font->textWidth(text.c_str() + w.start, w.length);
        if (x + width > 1260) {
            x = 20;
            y += lineHeight;
            if (y + lineHeight > 1014) break;
        }
        x += w.font->drawText(&buf, x, y, text.c_str() + w.start, w.length, u'?', nullptr, false, 0,
                              0);
        chars += w.length;
    }
    return chars;
}

std::vector<Word> splitWords(const LVString16& text, const std::vector<LVFont*>& fontsForWords) {
    std::vector<Word> words;
    int start = 0;
    for (int i = 0; i <= text.length() && words.size() < 4000; ++i) {
        if (i == text.length() || text[i] == u' ') {
            if (i > start)
                words.push_back(
                    {fontsForWords[words.size() % fontsForWords.size()], start, i - start + 1});
            start = i + 1;
        }
    }
    return words;
}

// A page of 24 px text in one face; pages per second.
void BM_DrawPage(benchmark::State& state) {
    LVFreeTypeFontManager* m = fonts();
    LVFontRef font = m->findFont(24, 400, 0, FontFamilySansSerif, "DejaVu Serif");
    const LVString16& text = latin();
    std::vector<Word> words = splitWords(text, {font.get()});
    LVColorDrawBuf buf(1280, 1024);
    m->flushGlyphCache();
    m->glyphPool().resetCounters();
    int64_t chars = 0;
    for (auto _ : state) chars += drawPage(buf, words, text, font->height());
    state.SetItemsProcessed(chars);
    const LVGlyphPoolStats& st = m->glyphPool().stats();
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["hit%"] =
        st.lookups ? 100.0 * static_cast<double>(st.hits) / static_cast<double>(st.lookups) : 0;
}
BENCHMARK(BM_DrawPage)->Unit(benchmark::kMillisecond);

// Words alternate between regular, bold and (slanted) italic, and the text
// between Latin and Cyrillic lines; the arguments are the pixel size and the
// pool's byte budget.
void BM_MixedPageGlyphPool(benchmark::State& state) {
    LVFreeTypeFontManager* m = fonts();
    LVFontRef regular =
        m->findFont(static_cast<int>(state.range(0)), 400, 0, FontFamilySansSerif, "DejaVu Serif");
    LVFontRef bold =
        m->findFont(static_cast<int>(state.range(0)), 700, 0, FontFamilySansSerif, "DejaVu Serif");
    LVFontRef italic =
        m->findFont(static_cast<int>(state.range(0)), 400, 1, FontFamilySansSerif, "DejaVu Serif");
    // Latin and Cyrillic alternate every 60 characters, so that every page
    // holds both at any size.
    LVString16 text;
    for (int pos = 0; pos < 6000; pos += 60) {
        text += latin().substr(pos, 60);
        text += cyrillic().substr(pos, 60);
    }
    std::vector<Word> words = splitWords(text, {regular.get(), bold.get(), italic.get()});
    LVColorDrawBuf buf(1280, 1024);
    m->glyphPool().setMaxBytes(static_cast<size_t>(state.range(1)));
    m->flushGlyphCache();
    drawPage(buf, words, text, regular->height());  // warm up
    m->glyphPool().resetCounters();
    int64_t chars = 0;
    for (auto _ : state) chars += drawPage(buf, words, text, regular->height());
    const LVGlyphPoolStats& st = m->glyphPool().stats();
    state.SetItemsProcessed(chars);
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["hit%"] =
        st.lookups ? 100.0 * static_cast<double>(st.hits) / static_cast<double>(st.lookups) : 0;
    state.counters["evicted/page"] =
        static_cast<double>(st.evicted) /
        static_cast<double>(state.iterations() ? state.iterations() : 1);
    state.counters["glyphs"] = static_cast<double>(st.glyphs);
    m->glyphPool().setMaxBytes(LVGlyphCachePool::kDefaultBudget);
}
BENCHMARK(BM_MixedPageGlyphPool)
    ->ArgsProduct({{24, 44}, {131072, 1 << 20}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
