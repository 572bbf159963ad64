// Line break opportunities of a paragraph by the Unicode line breaking
// rules (ICU's line break iterator: CJK rules, numbers, closing
// punctuation, Thai, Lao, Khmer and Myanmar by dictionary), merged into the
// character flags measuring gives (lvfont.h, text_block.h).
//
// The formatter's own places stay as they are where the rules allow them:
// a blank (or a run of blanks) breaks unless the rules forbid a break after
// it, a hyphen is a weak place unless a digit follows, soft hyphens and
// no-break spaces keep their flags. Places the rules add between characters
// of scripts written without blanks (and after a zero width space) become
// normal break places; elsewhere the rules add nothing. A paragraph of
// Latin, Greek and Cyrillic text takes a short path that gives the same
// result without the iterator.
#pragma once

#include <cstdint>

#include "foundation/lvstring.h"

// text[0..length) is one paragraph; 0 stands for an image. flags holds the
// measuring flags of every character and is changed in place. Returns true
// when places were added between characters that are not blanks. With
// useIterator the iterator runs even where the short path would do (the
// tests compare the two).
bool applyLineBreakRules(const lvchar16* text, int32_t length, uint8_t* flags,
                         bool useIterator = false);

// False for characters no line may start with (closing punctuation,
// exclamation and question marks, small kana and other non-starters).
bool mayStartLine(lvchar16 c);

// True for characters of scripts written without blanks between words (Han,
// kana, Hangul, Thai, Lao, Khmer, Myanmar, Tibetan, Yi) and CJK punctuation
// and full-width forms.
bool noBlankScript(lvchar16 c);
