// The bidirectional algorithm and Arabic shaping through GNU FriBidi.
#include "layout/bidi.h"

#include <fribidi/fribidi.h>

#include <vector>

namespace {

bool isHigh(lvchar16 c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(lvchar16 c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Code points one per unit: a surrogate pair gives its code point twice, an
// image placeholder U+FFFC.
void toCodePoints(const lvchar16* text, int32_t length, std::vector<FriBidiChar>& out) {
    // One code point per unit keeps levels aligned with units: a pair's code point fills both
    // units, so both get its type and level; a lone surrogate keeps its own value.
    out.resize(static_cast<size_t>(length));
    for (int32_t i = 0; i < length; ++i) {
        lvchar16 c = text[i];
        FriBidiChar cp = c;
        if (c == 0) {
            cp = 0xFFFC;
        } else if (isHigh(c) && i + 1 < length && isLow(text[i + 1])) {
            cp = 0x10000 + ((static_cast<FriBidiChar>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            out[static_cast<size_t>(i)] = cp;
            out[static_cast<size_t>(++i)] = cp;
            continue;
        }
        out[static_cast<size_t>(i)] = cp;
    }
}

// AL covers Arabic letters; the embedding, override and isolate controls count as right to left
// too.
bool isRtlType(FriBidiCharType t) {
    return t == FRIBIDI_TYPE_RTL || t == FRIBIDI_TYPE_AL || t == FRIBIDI_TYPE_RLE ||
           t == FRIBIDI_TYPE_RLO || t == FRIBIDI_TYPE_RLI;
}

}  // namespace

bool bidiHasRtl(const lvchar16* text, int32_t length) {
    // Most text has nothing from the Hebrew block on: one quick pass.
    lvchar16 top = 0;
    // One pass for the largest unit: text wholly under U+0590 returns without any lookup.
    for (int32_t i = 0; i < length; ++i) top = top < text[i] ? text[i] : top;
    if (top < 0x0590) return false;
    for (int32_t i = 0; i < length; ++i) {
        lvchar16 c = text[i];
        // Nothing below the Hebrew block is right to left.
        if (c < 0x0590) continue;
        FriBidiChar cp = c;
        if (isHigh(c) && i + 1 < length && isLow(text[i + 1])) {
            cp = 0x10000 + ((static_cast<FriBidiChar>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // The low unit is skipped, its code point already taken.
            ++i;
        }
        if (isRtlType(fribidi_get_bidi_type(cp))) return true;
    }
    return false;
}

int bidiParagraph(const lvchar16* text, int32_t length, uint8_t* levels, lvchar16* shaped) {
    // Levels are zeroed and the text copied first, so every early return leaves the result of no
    // reordering.
    for (int32_t i = 0; i < length; ++i) {
        levels[i] = 0;
        if (shaped) shaped[i] = text[i];
    }
    if (length <= 0) return 0;
    std::vector<FriBidiChar> cps;
    toCodePoints(text, length, cps);
    std::vector<FriBidiCharType> types(static_cast<size_t>(length));
    std::vector<FriBidiBracketType> brackets(static_cast<size_t>(length));
    std::vector<FriBidiLevel> lv(static_cast<size_t>(length));
    fribidi_get_bidi_types(cps.data(), length, types.data());
    fribidi_get_bracket_types(cps.data(), length, types.data(), brackets.data());
    // FRIBIDI_PAR_ON lets FriBidi choose the base direction, which it writes back into dir.
    FriBidiParType dir = FRIBIDI_PAR_ON;
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), length, &dir,
                                            lv.data()) == 0)
        return 0;
    if (!shaped) {
        for (int32_t i = 0; i < length; ++i) {
            FriBidiLevel l = lv[static_cast<size_t>(i)];
            // FriBidiLevel is signed; a negative level is written as 0.
            levels[i] = static_cast<uint8_t>(l < 0 ? 0 : l);
        }
        return dir == FRIBIDI_PAR_RTL ? 1 : 0;
    }
    std::vector<FriBidiArabicProp> props(static_cast<size_t>(length));
    // Joining types are adjusted to the levels by fribidi_join_arabic before fribidi_shape picks
    // presentation forms and mirrors brackets.
    fribidi_get_joining_types(cps.data(), length, props.data());
    fribidi_join_arabic(types.data(), length, lv.data(), props.data());
    std::vector<FriBidiChar> out(cps);
    fribidi_shape(FRIBIDI_FLAGS_ARABIC | FRIBIDI_FLAG_SHAPE_MIRRORING, lv.data(), length,
                  props.data(), out.data());
    for (int32_t i = 0; i < length; ++i) {
        FriBidiLevel l = lv[static_cast<size_t>(i)];
        levels[i] = static_cast<uint8_t>(l < 0 ? 0 : l);
        // Only units of the Basic Multilingual Plane change.
        FriBidiChar o = out[static_cast<size_t>(i)];
        // A unit changes only when the result fits in one unit; a placeholder keeps its 0 rather
        // than taking U+FFFC.
        if (o != cps[static_cast<size_t>(i)] && o <= 0xFFFF && text[i] != 0)
            shaped[i] = static_cast<lvchar16>(o);
    }
    return dir == FRIBIDI_PAR_RTL ? 1 : 0;
}

bool bidiIsMark(lvchar16 c) {
    // Units below U+0300 return false without a lookup.
    if (c < 0x0300) return false;
    return fribidi_get_bidi_type(c) == FRIBIDI_TYPE_NSM;
}
