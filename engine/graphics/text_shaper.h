// Shaped text: a run of characters in one direction cut into items of one
// face and one script, each shaped by HarfBuzz with its face's OpenType
// tables, giving glyphs in visual order and the width of every character
// in logical order.
//
// The paragraph formatter measures, draws and maps points to characters
// through it for every word that needs shaping (scripts with joining,
// reordering, conjuncts or positioned marks, and any text while kerning is
// on); the command-line tool prints the clusters it gives.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/lvstring.h"
#include "graphics/lvfont.h"

class LVDrawBuf;

// True for a character of a script that reads right only when shaped: from
// Hebrew on, except the general punctuation, letter-like, number, arrow,
// symbol and box-drawing blocks and the Latin ligatures.
bool charNeedsShaping(lvchar16 c);
bool textNeedsShaping(const lvchar16* text, int32_t length);

// One glyph placed on the run's baseline.
struct LVPlacedGlyph {
    LVFont* font = nullptr;  // the face that shaped it
    uint32_t glyph = 0;
    int32_t cluster = 0;  // first character of its cluster, relative to the run
    int32_t x = 0;        // pen position from the run's left edge
    int32_t advance = 0;
    int32_t dx = 0;  // offset from the pen position (dy upwards)
    int32_t dy = 0;
    bool byChar = false;  // glyph holds a character code (the face cannot shape)
};

struct LVShapedRun {
    std::vector<LVPlacedGlyph> glyphs;  // visual order, left to right
    // Cumulative width through character i in logical order (from the
    // right edge in a right-to-left run); characters inside a cluster share
    // its width evenly.
    std::vector<int32_t> widths;
    // 1 on the last character of a cluster: a line may end only there.
    std::vector<uint8_t> clusterEnd;
    int32_t width = 0;
    bool shaped = false;  // false when no face could shape (all measured per character)
    void clear() {
        glyphs.clear();
        widths.clear();
        clusterEnd.clear();
        width = 0;
        shaped = false;
    }
};

// Shapes text[0..length) in one direction with font (characters it lacks
// with the fonts that have them). Letter spacing (0..50) follows every
// cluster. Without a face that shapes, the run is measured per character
// and out.shaped is false.
void shapeText(LVFont* font, const lvchar16* text, int32_t length, bool rtl, int32_t letterSpacing,
               LVShapedRun& out);

// Draws a shaped run with its top-left corner at (x, y) on font's baseline,
// with the decorations of flags (lvfont.h) and a hyphen after it (on its
// left when rtl); returns the width drawn.
int32_t drawShapedRun(LVDrawBuf& buf, LVFont& font, const LVShapedRun& run, int32_t x, int32_t y,
                      bool addHyphen, bool rtl, uint32_t flags);
