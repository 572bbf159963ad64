// Document fonts from arbitrary bytes: register the buffer as a document's
// font, then measure, shape and draw fixed strings with it (regular,
// synthetic bold and slanted, antialiased and monochrome). FreeType and
// HarfBuzz parse the file; this checks the engine's side: glyph copies,
// metrics, the glyph pool, the bold dilation, shaped clusters and glyphs
// drawn by index.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/drawbuf.h"
#include "graphics/font_manager.h"
#include "graphics/text_shaper.h"

namespace {

const lvchar16 kText[] = u"AVfi Wy \x00AB\x0416\x03A9\x05D0 g\x00AD\t-\x2014\x732B";
constexpr int kTextLength = static_cast<int>(sizeof kText / sizeof kText[0]) - 1;
// Arabic with marks, Hebrew with points, a Devanagari conjunct, Thai, kana,
// a lone surrogate and Latin ligatures.
const lvchar16 kScripts[] =
    u"\x0643\x0644\x0651 \x0644\x0627 \x05D1\x05BC\x05B0 \x0915\x094D\x0937\x093F "
    u"\x0E19\x0E49\x0E33\x3061\x3087\xD800 office AV\x00AD\t";
constexpr int kScriptsLength = static_cast<int>(sizeof kScripts / sizeof kScripts[0]) - 1;

void shapeAndDraw(LVFont* font, LVDrawBuf& buf, bool rtl) {
    LVShapedRun run;
    shapeText(font, kScripts, kScriptsLength, rtl, 2, run);
    if (run.widths.size() != static_cast<size_t>(kScriptsLength) ||
        run.clusterEnd.size() != static_cast<size_t>(kScriptsLength) || !run.clusterEnd.back())
        __builtin_trap();
    for (int i = 1; i < kScriptsLength; ++i)
        if (run.widths[i] < run.widths[i - 1] && run.widths[i - 1] - run.widths[i] > (1 << 21))
            __builtin_trap();
    for (const LVPlacedGlyph& g : run.glyphs)
        if (g.cluster < 0 || g.cluster >= kScriptsLength) __builtin_trap();
    drawShapedRun(buf, *font, run, 2, 3, true, rtl,
                  TextDecorationUnderline | TextDecorationLineThrough);
}

LVFreeTypeFontManager* manager() {
    static bool created = createFontManager(LVString8());
    (void)created;
    return static_cast<LVFreeTypeFontManager*>(fontManager());
}

void exercise(LVFont* font, LVDrawBuf& buf, int maxWidth) {
    int32_t widths[kTextLength];
    uint8_t flags[kTextLength];
    int n = font->measureChars(kText, kTextLength, widths, flags, maxWidth, u'?', 3, true);
    if (n < 0 || n > kTextLength) __builtin_trap();
    font->textWidth(kText, kTextLength);
    LVGlyphMetrics m;
    for (int i = 0; i < kTextLength; ++i) {
        font->glyphMetrics(kText[i], &m, u'?');
        if (LVGlyphRef g = font->glyphImage(kText[i], u'?')) {
            // Touch every byte the glyph claims to have.
            unsigned sum = 0;
            for (int k = 0; k < g->width * g->height; ++k) sum += g->bitmap()[k];
            (void)sum;
        }
    }
    font->drawText(&buf, 3, 2, kText, kTextLength, u'?', nullptr, true,
                   TextDecorationUnderline | TextDecorationLineThrough | TextDecorationOverline, 1);
    font->drawText(&buf, -40, -10, kText, kTextLength, u'?', nullptr, false, 0, 0);
    shapeAndDraw(font, buf, false);
    shapeAndDraw(font, buf, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LVFreeTypeFontManager* m = manager();
    if (size < 2) return 0;
    m->setHinting(data[0] % 3);
    m->setAntialiasing(data[1] % 3);
    m->setKerningOn(data[0] & 0x80);
    m->setSystemFallback(false);
    auto bytes = std::make_shared<std::vector<uint8_t>>(data, data + size);
    if (m->registerDocumentFontBuffer(1, "fuzz.ttf", bytes, LVString8(), false, false)) {
        LVColorDrawBuf color(200, 60);
        LVGrayDrawBuf gray(120, 40, 2);
        const int sizes[] = {9, 24, 41};
        for (int s : sizes) {
            for (int weight : {400, 800}) {
                LVFontRef f = m->findFont(s, weight, weight == 800 ? 1 : 0, FontFamilySansSerif,
                                          LVString8(), 1);
                if (!f) continue;
                exercise(f.get(), color, 150);
                exercise(f.get(), gray, 40);
            }
        }
    }
    m->dropDocumentFonts(1);
    m->collectUnused();
    m->flushGlyphCache();
    return 0;
}
