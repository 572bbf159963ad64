// Right-to-left text for the paragraph formatter: the Unicode bidirectional
// algorithm and Arabic contextual shaping, both done by GNU FriBidi.
//
// Everything works on UTF-16 code units one for one: a paragraph of n units
// gets n levels and n shaped units, so offsets into the source text stay
// valid. A surrogate pair takes the properties of its code point on both
// units; an image placeholder (0) counts as an object replacement character.
#pragma once

#include <cstdint>

#include "foundation/lvstring.h"

// What shaping leaves where two letters became one ligature (at the first
// of the two; the ligature stands at the second). Measured and drawn as
// nothing.
constexpr lvchar16 kBidiFill = 0xFEFF;

// True when text holds a right-to-left letter (Hebrew, Arabic, Syriac,
// Thaana, N'Ko and the like) or a right-to-left embedding, override or
// isolate control.
bool bidiHasRtl(const lvchar16* text, int32_t length);

// The embedding levels of one paragraph (levels[i] for text[i]) and its base
// direction from its first strong character (left to right when it has
// none). Returns the base level, 0 or 1; on failure every level is 0.
// When shaped is not null, characters of the Arabic script are written to it
// in their contextual presentation forms, brackets at right-to-left levels
// mirrored, the rest copied unchanged (the formatter shapes with the fonts
// instead and passes null).
int bidiParagraph(const lvchar16* text, int32_t length, uint8_t* levels, lvchar16* shaped);

// True for a combining mark (it is drawn after its base character whatever
// the direction).
bool bidiIsMark(lvchar16 c);
