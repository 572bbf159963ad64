// Font commands: the registered faces, font matching, and text drawn to PNG.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"
#include "foundation/lvstring.h"
#include "graphics/drawbuf.h"
#include "graphics/font_manager.h"
#include "graphics/text_shaper.h"
#include "layout/bidi.h"

namespace cli {
namespace {

// Creates the manager and registers the ".ttf" faces of dir (the program's
// folder when empty), with the settings the reader starts with: no hinting,
// no kerning, full antialiasing, the default face as fallback.
LVFreeTypeFontManager* startFonts(const std::string& dir) {
    // An empty dir means the program's folder.
    LVString8 folder = dir.empty() ? programFolder() : LVString8(dir.c_str());
    createFontManager(folder);
    auto* m = static_cast<LVFreeTypeFontManager*>(fontManager());
    // The count that registration returns is ignored here. cmdFonts checks registeredFontCount
    // itself.
    registerFontFolder(folder, false);
    m->setHinting(0);
    m->setFallbackFace(defaultFontFace());
    return m;
}

// The whole string must be an integer within ±100000. "-5" passes, while "5a" and "" fail, and out
// is untouched on failure.
bool parseInt(const std::string& s, int& out) {
    char* end = nullptr;
    long v = strtol(s.c_str(), &end, 10);
    if (s.empty() || !end || *end || v < -100000 || v > 100000) return false;
    out = static_cast<int>(v);
    return true;
}

// Numeric text never falls through to the name search. "3" gives 3 and "9" gives -1. Any other
// text must equal fontFamilyName(f) for some f from 0 to 5, otherwise the result is -1.
int parseFamily(const std::string& s) {
    int n = 0;
    if (parseInt(s, n)) return n >= 0 && n <= 5 ? n : -1;
    for (int f = 0; f <= 5; ++f) {
        if (s == fontFamilyName(f)) return f;
    }
    return -1;
}

// Prints one tab-separated line per registered face. The count is read before destroyFontManager,
// since the manager is gone after it. With no faces it prints nothing on stdout and exits
// kExitLoad.
int cmdFonts(const Args& args) {
    LVFreeTypeFontManager* m = startFonts(args.empty() ? std::string() : args[0]);
    for (const LVFontCacheEntry& e : m->cache().registered()) {
        printf("%s\t%d\t%d\t%s\t%d\t%s\n", e.spec.typeface.c_str(), e.spec.weight, e.spec.italic,
               fontFamilyName(e.spec.family), e.spec.index, e.spec.name.c_str());
    }
    int count = m->registeredFontCount();
    destroyFontManager();
    if (!count) {
        fprintf(stderr, "vellumo-cli: no fonts registered\n");
        return kExitLoad;
    }
    return kExitOk;
}

int cmdFindFont(const Args& args) {
    int size = 0, weight = 0, italic = 0;
    // The family is parsed before the numbers, but all four are checked in a single condition.
    // NAMES is passed to findFont as one string.
    int family = parseFamily(args[3]);
    if (!parseInt(args[0], size) || !parseInt(args[1], weight) || !parseInt(args[2], italic) ||
        family < 0) {
        fprintf(stderr,
                "vellumo-cli: find-font SIZE WEIGHT ITALIC FAMILY NAMES: bad number or family\n");
        return kExitUsage;
    }
    LVFreeTypeFontManager* m = startFonts(args.size() > 5 ? args[5] : std::string());
    LVFontRef font = m->findFont(size, weight, italic, family, LVString8(args[4].c_str()));
    if (!font) {
        fprintf(stderr, "vellumo-cli: no font found\n");
        destroyFontManager();
        return kExitLoad;
    }
    // When the manager has no spec for this instance, the weight line falls back to the font's own
    // weight().
    const LVFontSpec* spec = m->instanceSpec(font.get());
    const LVFont* base = font.get();
    bool bold = false;
    // Each bold-transform layer is unwrapped down to its base, and any layer at all means
    // synthetic bold. If the innermost font is not a FreeType face, file prints empty and
    // synthetic-italic prints 0.
    while (auto* b = dynamic_cast<const LVFontBoldTransform*>(base)) {
        bold = true;
        base = b->base().get();
    }
    auto* face = dynamic_cast<const LVFreeTypeFace*>(base);
    printf("face=%s\n", font->typeface().c_str());
    printf("file=%s\n", face ? face->fileName().c_str() : "");
    printf("size=%d\n", font->size());
    printf("weight=%d\n", spec ? spec->weight : font->weight());
    printf("italic=%d\n", font->italic());
    printf("family=%s\n", fontFamilyName(font->family()));
    printf("synthetic-bold=%d\n", bold ? 1 : 0);
    printf("synthetic-italic=%d\n", face && face->syntheticItalic() ? 1 : 0);
    printf("height=%d\nbaseline=%d\n", font->height(), font->baseline());
    // The font reference is dropped before the manager is destroyed.
    font.reset();
    destroyFontManager();
    return kExitOk;
}

int cmdTextPng(const Args& args) {
    std::string faceName, fontDir, fontFile;
    int size = 24;
    bool bold = false, italic = false;
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--bold") {
            bold = true;
        } else if (a == "--italic") {
            italic = true;
        } else if (a == "--font" && i + 1 < args.size()) {
            faceName = args[++i];
        } else if (a == "--fonts" && i + 1 < args.size()) {
            fontDir = args[++i];
        } else if (a == "--font-file" && i + 1 < args.size()) {
            fontFile = args[++i];
        } else if (a == "--size" && i + 1 < args.size() && parseInt(args[i + 1], size) &&
                   size > 0 && size <= 1000) {
            ++i;
        } else {
            fprintf(stderr, "vellumo-cli: text-png: bad option %s\n", a.c_str());
            return kExitUsage;
        }
    }
    LVFreeTypeFontManager* m = startFonts(fontDir);
    LVString8 face = faceName.empty() ? defaultFontFace() : LVString8(faceName.c_str());
    // With --font-file the face opens at index 0 and size, and --bold, --italic and --font are not
    // used.
    LVFontRef font = fontFile.empty() ? m->findFont(size, bold ? 700 : 400, italic ? 1 : 0,
                                                    FontFamilySansSerif, face)
                                      : m->openFace(LVString8(fontFile.c_str()), 0, size);
    if (!font) {
        fprintf(stderr, "vellumo-cli: no font found\n");
        destroyFontManager();
        return kExitLoad;
    }
    LVString16 text(args[0].c_str());
    int n = text.length();
    // One direction for the whole text: that of its first strong character.
    std::vector<uint8_t> levels(static_cast<size_t>(n) + 1);
    bool rtl = n > 0 && bidiParagraph(text.c_str(), n, levels.data(), nullptr) == 1;
    LVShapedRun run;
    shapeText(font.get(), text.c_str(), n, rtl, 0, run);
    // For example, size 24 gives a margin of 14, so the buffer is run.width + 28 wide (at most
    // 30000) and font height + 28 tall.
    const int margin = size / 2 + 2;
    int w = std::min(run.width + 2 * margin, 30000), h = font->height() + 2 * margin;
    LVColorDrawBuf buf(w, h);
    buf.clearTo(0xFFFFFF);
    buf.setTextColor(0x000000);
    drawShapedRun(buf, *font, run, margin, margin, false, rtl, 0);
    if (!writeDrawBufPng(buf, args[1].c_str())) {
        fprintf(stderr, "vellumo-cli: cannot write %s\n", args[1].c_str());
        destroyFontManager();
        return kExitLoad;
    }
    printf("font=%s\nsize=%d\nwidth=%d\nheight=%d\n", font->typeface().c_str(), size, w, h);
    // Per glyph cluster in visual order: its characters, glyph ids and advance.
    std::vector<int32_t> starts;
    // Each cluster's characters run from its start up to the next larger cluster start, or to n.
    // With glyph clusters 0, 0, 2, cluster 0 spans characters 0 and 1, and cluster 2 spans 2 to n.
    for (const LVPlacedGlyph& g : run.glyphs) starts.push_back(g.cluster);
    std::sort(starts.begin(), starts.end());
    for (size_t i = 0; i < run.glyphs.size();) {
        int32_t cluster = run.glyphs[i].cluster;
        auto next = std::upper_bound(starts.begin(), starts.end(), cluster);
        int32_t end = next == starts.end() ? n : *next;
        std::string line = "cluster=" + std::to_string(cluster) + " chars=";
        char hex[16];
        for (int32_t k = cluster; k < end; ++k) {
            snprintf(hex, sizeof(hex), "%sU+%04X", k > cluster ? "," : "",
                     static_cast<unsigned>(text[k]));
            line += hex;
        }
        line += " glyphs=";
        int advance = 0;
        bool first = true;
        // Consecutive glyphs of one cluster go on one line, and their advances are summed.
        for (; i < run.glyphs.size() && run.glyphs[i].cluster == cluster; ++i) {
            if (!first) line += ",";
            first = false;
            line += std::to_string(run.glyphs[i].glyph);
            advance += run.glyphs[i].advance;
        }
        printf("%s advance=%d\n", line.c_str(), advance);
    }
    // Per character: its cell (its share of its cluster) and the ink inside it.
    for (int i = 0; i < n; ++i) {
        // widths holds each character's end offset, so the cell is [before, after). For widths 10,
        // 25 and margin 14, character 1 spans x 24 to 39 left to right. Right to left with
        // run.width 25, character 0 spans x 29 to 39.
        int before = i ? run.widths[static_cast<size_t>(i) - 1] : 0;
        int after = run.widths[static_cast<size_t>(i)];
        int x0 = rtl ? margin + run.width - after : margin + before;
        int x1 = rtl ? margin + run.width - before : margin + after;
        int ink = 0;
        for (int y = 0; y < h; ++y)
            for (int x = x0; x < x1; ++x) ink += buf.pixelAt(x, y) != 0xFFFFFF;
        printf("U+%04X x=%d advance=%d ink=%d\n", static_cast<unsigned>(text[i]), x0, x1 - x0, ink);
    }
    font.reset();
    destroyFontManager();
    return kExitOk;
}

const CommandRegistration kFonts(
    {"fonts", "fonts [DIR]",
     "register DIR's .ttf faces (default: the program's folder) and list "
     "them: name, weight, italic, family, index, file",
     0, 1, cmdFonts});
// 5 and 6 match the five required arguments and the optional DIR of the usage string.
const CommandRegistration kFindFont(
    {"find-font", "find-font SIZE WEIGHT ITALIC FAMILY NAMES [DIR]",
     "print the face chosen for a request and whether it is synthetic", 5, 6, cmdFindFont});
const CommandRegistration kTextPng(
    {"text-png",
     "text-png TEXT OUT.png [--font NAME] [--font-file FILE] [--size N] [--bold] [--italic] "
     "[--fonts DIR]",
     "draw TEXT shaped into a PNG; prints the font, each glyph cluster and each character's ink", 2,
     13, cmdTextPng});

}  // namespace
}  // namespace cli
