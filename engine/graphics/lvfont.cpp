/*
 * Keeps one process-wide hyphenator pointer, implements two LVFont values computed on the first
 * call and then stored (guarded by a negative width and by a flag), and maps single characters to
 * their measuring flags.
 */
#include "graphics/lvfont.h"

namespace {
LVHyphenator* gHyphenator = nullptr;
}  // namespace

void setFontHyphenator(LVHyphenator* hyphenator) { gHyphenator = hyphenator; }
LVHyphenator* fontHyphenator() { return gHyphenator; }

// The hyphen's width is the floor; each of the five marks, measured with '?' as the default
// character, may raise it.
int LVFont::hangingPunctuationWidth() {
    if (hangingWidth_ < 0) {
        int w = hyphenWidth();
        for (lvchar16 c : {u',', u'.', u'!', u':', u';'}) {
            int cw = charWidth(c, u'?');
            if (cw > w) w = cw;
        }
        hangingWidth_ = w;
    }
    return hangingWidth_;
}

uint32_t LVFont::cachedHash() {
    if (!hashed_) {
        uint32_t t = typeface().hash();
        uint32_t m =
            t +
            (static_cast<uint32_t>(monochrome() ? 1 : 0) + static_cast<uint32_t>(italic()) * 961u +
             static_cast<uint32_t>(size()) * 923521u + static_cast<uint32_t>(family()) * 28629151u +
             static_cast<uint32_t>(weight()) * 29791u +
             static_cast<uint32_t>(kerning() ? 1 : 0) * 31u + 1742810335u) *
                31u;
        hash_ = static_cast<uint32_t>(baseline()) + m * 31u;
        hashed_ = true;
    }
    return hash_;
}

uint32_t fontHash(LVFont* font) { return font ? font->cachedHash() : 14321u; }

// Values combine the header's flags: 0x13 is space, break-after and end-of-line; 0x05 is space and
// weak-break-after.
uint8_t measureCharFlags(lvchar16 c) {
    switch (c) {
        case u'\n':
        case u'\r':
            return 0x13;
        case u' ':
            return 0x03;
        case u'-':
        case 0x2010:
            return 0x04;
        case 0x00AD:
            return 0x02;
        case 0x00A0:
            return 0x05;
        default:
            return 0;
    }
}
