// The font interface: a face at one pixel size, weight and slant that measures
// text and draws it into draw buffers.
//
// Implementations: LVFreeTypeFace (a FreeType face, freetype_face.h) and
// LVFontBoldTransform (a wrapper that thickens another font's glyphs). Fonts
// are handed out by the font manager (font_manager.h) as counted references.
#pragma once

#include <cstdint>

#include "foundation/lvstring.h"
#include "foundation/refcount.h"
#include "foundation/types.h"
#include "graphics/glyph_cache.h"

class LVDrawBuf;

// Generic families of a font request and of a registered face.
enum LVFontFamily : int {
    FontFamilyNone = 0,
    FontFamilySerif = 1,
    FontFamilySansSerif = 2,
    FontFamilyCursive = 3,
    FontFamilyFantasy = 4,
    FontFamilyMonospace = 5,
};

// Character flags given by measuring (one byte per character).
enum : uint8_t {
    CharFlagSpace = 0x01,
    CharFlagBreakAfter = 0x02,
    CharFlagWeakBreakAfter = 0x04,
    CharFlagHyphenAfter = 0x08,
    CharFlagEndOfLine = 0x10,
};

// Text decoration bits of drawText's flags.
enum : uint32_t {
    TextDecorationUnderline = 0x100,
    TextDecorationOverline = 0x200,
    TextDecorationLineThrough = 0x400,
    TextDecorationBlink = 0x800,
    TextDecorationMask = 0xF00,
};

// The soft hyphen every font reports as its hyphen character.
constexpr lvchar16 kSoftHyphen = 0x00AD;

// Measurements of one glyph in whole pixels. Wide enough for any FreeType
// result: nothing is truncated for big sizes, bold growth or odd fonts.
struct LVGlyphMetrics {
    int32_t width = 0;    // black box width
    int32_t height = 0;   // black box height
    int32_t left = 0;     // left bearing (from the pen position)
    int32_t top = 0;      // top bearing (above the baseline)
    int32_t advance = 0;  // pen advance
};

// One glyph of shaped text: a glyph index of the face that shaped it, the
// first character of its cluster (relative to the shaped text), its pen
// advance and its offset from the pen position, in whole pixels (dy upwards).
struct LVShapedGlyph {
    uint32_t glyph = 0;
    int32_t cluster = 0;
    int32_t advance = 0;
    int32_t dx = 0;
    int32_t dy = 0;
};

// Hyphenation places for measuring. A hyphenator marks an allowed break after
// character i by OR-ing CharFlagHyphenAfter into flags[i]; widths[i] is the
// cumulative width of the word through character i. The layout layer installs
// its method with setFontHyphenator; without one no places are marked.
class LVHyphenator {
public:
    virtual ~LVHyphenator() = default;
    virtual bool hyphenate(const lvchar16* text, int32_t length, const int32_t* widths,
                           uint8_t* flags, int32_t hyphenWidth, int32_t maxWidth) = 0;
};
void setFontHyphenator(LVHyphenator* hyphenator);
LVHyphenator* fontHyphenator();

class LVFont : public LVRefCounter {
public:
    ~LVFont() override = default;

    virtual lvchar16 hyphenChar() { return kSoftHyphen; }
    virtual int hyphenWidth() = 0;
    // The widest of the hyphen, ",", ".", "!", ":" and ";" (computed once).
    virtual int hangingPunctuationWidth();
    // Metrics of the glyph drawn for code (or for def when the font has
    // neither code nor a replacement for it). False when there is none.
    virtual bool glyphMetrics(lvchar16 code, LVGlyphMetrics* out, lvchar16 def) = 0;
    // Measures text[0..length): widths[i] is the cumulative width through
    // character i and flags[i] the character's flags. Returns how many
    // characters fit into maxWidth; the ones after still get their flags.
    // Letter spacing outside 0..50 counts as 0. One width is kept per
    // character; a shaping step may later fill the same arrays per cluster.
    virtual int measureChars(const lvchar16* text, int length, int32_t* widths, uint8_t* flags,
                             int maxWidth, lvchar16 def, int letterSpacing = 0,
                             bool allowHyphenation = true) = 0;
    // The width of the whole text (blank as default character).
    virtual int textWidth(const lvchar16* text, int length) = 0;
    int textWidth(const LVString16& s) { return textWidth(s.c_str(), s.length()); }
    // The rasterised glyph for code; null when there is none. The reference
    // keeps the glyph alive even when the cache drops it.
    virtual LVGlyphRef glyphImage(lvchar16 code, lvchar16 def) = 0;
    virtual int baseline() = 0;
    virtual int height() = 0;
    virtual int size() = 0;
    virtual int weight() = 0;
    virtual int italic() = 0;
    virtual int charWidth(lvchar16 code, lvchar16 def) = 0;
    virtual void* nativeHandle() { return nullptr; }
    virtual LVString8 typeface() = 0;
    virtual int family() = 0;
    // Draws text with its top-left corner at (x, y); returns the width drawn.
    // palette (may be null) goes to blendGlyph; flags carries decorations.
    virtual int drawText(LVDrawBuf* buf, int x, int y, const lvchar16* text, int length,
                         lvchar16 def, const uint32_t* palette, bool addHyphen, uint32_t flags,
                         int letterSpacing) = 0;
    virtual bool monochrome() { return false; }
    virtual void setMonochrome(bool on) { (void)on; }
    virtual bool kerning() { return false; }
    virtual void enableKerning(bool on) { (void)on; }
    virtual void setHinting(int mode) { (void)mode; }
    virtual int hinting() { return 2; }
    virtual bool isEmpty() = 0;
    bool operator!() { return isEmpty(); }
    // Drops the face (the font is empty afterwards).
    virtual void releaseFace() = 0;
    // True when the font draws code itself (or through its replacement
    // table), without the default character or another font.
    virtual bool hasChar(lvchar16 code) {
        (void)code;
        return false;
    }
    // The font that draws code without the default character: this one, its
    // fallback or a system face; null when none has it.
    virtual LVFont* drawingFont(lvchar16 code) { return hasChar(code) ? this : nullptr; }
    // Shapes text[0..length) as one run of one script (an OpenType script
    // tag, 0 to let the text tell) in one direction with the face's OpenType
    // tables. Sets *glyphs to the glyphs in visual order (left to right) and
    // returns their number; the array stays valid until the next call on
    // this font. -1 when the font cannot shape. A character the face lacks
    // comes out as its replacement or the default character's glyph.
    virtual int shape(const lvchar16* text, int length, bool rtl, uint32_t script,
                      const LVShapedGlyph** glyphs) {
        (void)text, (void)length, (void)rtl, (void)script, (void)glyphs;
        return -1;
    }
    // The rasterised glyph of a glyph index of this face; null when there is
    // none.
    virtual LVGlyphRef glyphImageById(uint32_t glyph) {
        (void)glyph;
        return nullptr;
    }

    // The hash the style computation compares to notice a changed font
    // (computed once; see fontHash).
    uint32_t cachedHash();

private:
    int hangingWidth_ = -1;
    uint32_t hash_ = 0;
    bool hashed_ = false;
};

using LVFontRef = Ref<LVFont>;

// 14321 for null, else the font's cached hash over typeface, monochrome,
// italic, size, family, weight, kerning and baseline.
uint32_t fontHash(LVFont* font);

// Character flags of one character as measuring gives them.
uint8_t measureCharFlags(lvchar16 c);
