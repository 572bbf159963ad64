// Line break opportunities through ICU's line break iterator, merged with the
// formatter's own break places.
#include "layout/line_breaks.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <vector>

#include "graphics/lvfont.h"

namespace {

// Line break classes of Latin-1 looked up once (the short path asks for
// them at every blank).
struct Latin1Classes {
    uint8_t cls[256];
    Latin1Classes() {
        for (int c = 0; c < 256; ++c)
            cls[c] = static_cast<uint8_t>(u_getIntPropertyValue(c, UCHAR_LINE_BREAK));
    }
};

const Latin1Classes kLatin1;

inline int lineBreakClass(lvchar16 c) {
    if (c < 256) return kLatin1.cls[c];
    return u_getIntPropertyValue(c, UCHAR_LINE_BREAK);
}

// Decimal digits of any script (none below U+0660 but the ASCII ones).
inline bool isDigit(lvchar16 c) {
    if (c < 0x0660) return static_cast<unsigned>(c - u'0') <= 9;
    return u_charType(c) == U_DECIMAL_DIGIT_NUMBER;
}

bool isGroupBlank(lvchar16 c) { return c == u' ' || c == 0x00A0 || c == 0x202F; }

// True for the blank at k between groups of at most three digits of which
// one has three.
bool thousandsBlank(const lvchar16* text, int32_t n, int32_t k) {
    int32_t a = 0, b = 0;
    while (a < 4 && k - 1 - a >= 0 && isDigit(text[k - 1 - a])) ++a;
    while (b < 4 && k + 1 + b < n && isDigit(text[k + 1 + b])) ++b;
    return a >= 1 && b >= 1 && a <= 3 && b <= 3 && (a == 3 || b == 3);
}

// A number stays whole: no break between two digits (full-width ones
// included) nor at a blank between groups of at most three digits of which
// one has three ("10 000 000", and the same written the other way round in
// right-to-left text).
void keepNumbersWhole(const lvchar16* text, int32_t n, uint8_t* flags) {
    constexpr uint8_t kBreaks = CharFlagBreakAfter | CharFlagWeakBreakAfter;
    for (int32_t k = 0; k + 1 < n; ++k) {
        if (!(flags[k] & kBreaks)) continue;
        if (isDigit(text[k]) && isDigit(text[k + 1]))
            flags[k] &= static_cast<uint8_t>(~kBreaks);
        else if (isGroupBlank(text[k]) && thousandsBlank(text, n, k))
            flags[k] &= static_cast<uint8_t>(~kBreaks);
    }
}

bool isBreakingBlank(lvchar16 c, uint8_t f) {
    return c == u' ' && (f & CharFlagSpace) && (f & CharFlagBreakAfter);
}

// Characters no line may start with, even after blanks.
bool noBreakBefore(int cls) {
    return cls == U_LB_CLOSE_PUNCTUATION || cls == U_LB_CLOSE_PARENTHESIS ||
           cls == U_LB_EXCLAMATION || cls == U_LB_INFIX_NUMERIC || cls == U_LB_BREAK_SYMBOLS;
}

inline bool asciiWordChar(lvchar16 c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}
inline bool asciiStop(lvchar16 c) {
    return c == u'.' || c == u',' || c == u';' || c == u':' || c == u'!' || c == u'?';
}

// The short path: only blanks and hyphens can be places; the rules remove
// the ones before closing punctuation, after opening punctuation and
// between a hyphen and a digit.
bool simpleChar(lvchar16 c) { return c < 0x0590 || (c >= 0x2010 && c <= 0x205F && c != 0x200B); }

// Whether the rules allow a break after the hyphen at k (not the last
// character): not before blanks, closing punctuation, quotation marks,
// other hyphens and the like; not before a digit after a hyphen-minus; not
// after a hyphen that starts a word before a letter (unless the word
// follows opening punctuation and blanks).
bool hyphenBreaks(const lvchar16* text, int32_t k) {
    lvchar16 next = text[k + 1];
    if (next == 0) return true;
    switch (lineBreakClass(next)) {
        case U_LB_SPACE:
        case U_LB_CLOSE_PUNCTUATION:
        case U_LB_CLOSE_PARENTHESIS:
        case U_LB_EXCLAMATION:
        case U_LB_INFIX_NUMERIC:
        case U_LB_BREAK_SYMBOLS:
        case U_LB_QUOTATION:
        case U_LB_BREAK_AFTER:
        case U_LB_HYPHEN:
        case U_LB_NONSTARTER:
        case U_LB_INSEPARABLE:
        case U_LB_COMBINING_MARK:
        case U_LB_ZWJ:
        case U_LB_WORD_JOINER:
            return false;
        case U_LB_NUMERIC:
            return text[k] != u'-';
        case U_LB_ALPHABETIC:
        case U_LB_HEBREW_LETTER: {
            int32_t j = k - 1;
            if (j >= 0 && text[j] != u' ') return true;
            while (j >= 0 && text[j] == u' ') --j;
            return j >= 0 && text[j] != 0 && lineBreakClass(text[j]) == U_LB_OPEN_PUNCTUATION &&
                   j < k - 1;
        }
        default:
            return true;
    }
}

void simpleRules(const lvchar16* text, int32_t n, uint8_t* flags) {
    constexpr uint8_t kPlaces = CharFlagBreakAfter | CharFlagWeakBreakAfter;
    for (int32_t k = 0; k < n; ++k) {
        if (!(flags[k] & kPlaces)) continue;
        lvchar16 c = text[k];
        if (isBreakingBlank(c, flags[k])) {
            int32_t j = k;
            while (j < n && isBreakingBlank(text[j], flags[j])) ++j;
            lvchar16 prev = k > 0 ? text[k - 1] : 0, next = j < n ? text[j] : 0;
            // The common case, a word of letters or digits on both sides (or
            // ordinary punctuation before), decides nothing but numbers.
            bool forbid = false;
            if (!(asciiWordChar(next) && (asciiWordChar(prev) || asciiStop(prev)))) {
                forbid = next != 0 && noBreakBefore(lineBreakClass(next));
                if (!forbid && prev != 0) {
                    int before = lineBreakClass(prev);
                    forbid = before == U_LB_OPEN_PUNCTUATION;
                    // "…” ‘(" and ") ‹" style pairs across blanks.
                    if (!forbid && next != 0) {
                        int after = lineBreakClass(next);
                        forbid = (before == U_LB_QUOTATION && after == U_LB_OPEN_PUNCTUATION) ||
                                 ((before == U_LB_CLOSE_PUNCTUATION ||
                                   before == U_LB_CLOSE_PARENTHESIS) &&
                                  after == U_LB_NONSTARTER) ||
                                 (before == U_LB_BREAK_BOTH && after == U_LB_BREAK_BOTH);
                    }
                }
            }
            if (!forbid && j == k + 1 && isDigit(prev) && isDigit(next))
                forbid = thousandsBlank(text, n, k);
            if (forbid)
                for (int32_t i = k; i < j; ++i)
                    flags[i] &= static_cast<uint8_t>(~CharFlagBreakAfter);
            k = j - 1;
        } else if (c == 0x00A0 && thousandsBlank(text, n, k)) {
            flags[k] &= static_cast<uint8_t>(~kPlaces);
        } else if ((c == u'-' || c == 0x2010) && (flags[k] & CharFlagWeakBreakAfter) && k + 1 < n &&
                   !hyphenBreaks(text, k)) {
            flags[k] &= static_cast<uint8_t>(~CharFlagWeakBreakAfter);
        }
    }
}

// The iterator, opened once and given every paragraph that needs it.
struct Iterator {
    UBreakIterator* it = nullptr;
    bool failed = false;
    ~Iterator() {
        if (it) ubrk_close(it);
    }
};

UBreakIterator* iterator() {
    static Iterator holder;
    if (!holder.it && !holder.failed) {
        UErrorCode status = U_ZERO_ERROR;
        holder.it = ubrk_open(UBRK_LINE, "", nullptr, 0, &status);
        if (U_FAILURE(status)) {
            if (holder.it) ubrk_close(holder.it);
            holder.it = nullptr;
            holder.failed = true;
        }
    }
    return holder.it;
}

}  // namespace

bool mayStartLine(lvchar16 c) {
    if (c == 0) return true;
    int cls = lineBreakClass(c);
    return !noBreakBefore(cls) && cls != U_LB_NONSTARTER &&
           cls != U_LB_CONDITIONAL_JAPANESE_STARTER;
}

bool noBlankScript(lvchar16 c) {
    return (c >= 0x0E00 && c <= 0x0FFF) ||  // Thai, Lao, Tibetan
           (c >= 0x1000 && c <= 0x109F) ||  // Myanmar
           (c >= 0x1100 && c <= 0x11FF) ||  // Hangul jamo
           (c >= 0x1780 && c <= 0x17FF) ||  // Khmer
           (c >= 0x19E0 && c <= 0x19FF) ||  // Khmer symbols
           (c >= 0x2E80 && c <= 0xA4CF) ||  // CJK radicals to Yi
           (c >= 0xA960 && c <= 0xA97F) ||  // Hangul jamo extended
           (c >= 0xA9E0 && c <= 0xA9FF) ||  // Myanmar extended
           (c >= 0xAA60 && c <= 0xAA7F) ||  // Myanmar extended
           (c >= 0xAC00 && c <= 0xD7FF) ||  // Hangul syllables
           (c >= 0xD840 && c <= 0xD8BF) ||  // supplementary ideographs (high surrogates)
           (c >= 0xF900 && c <= 0xFAFF) ||  // compatibility ideographs
           (c >= 0xFE30 && c <= 0xFE4F) ||  // CJK compatibility forms
           (c >= 0xFF00 && c <= 0xFFEF);    // half- and full-width forms
}

bool applyLineBreakRules(const lvchar16* text, int32_t n, uint8_t* flags, bool useIterator) {
    if (!text || !flags || n <= 0) return false;
    bool simple = !useIterator;
    if (simple) {
        // Most paragraphs have nothing from U+0590 on: one quick pass.
        lvchar16 top = 0;
        for (int32_t k = 0; k < n; ++k) top = std::max(top, text[k]);
        for (int32_t k = 0; k < n && simple && top >= 0x0590; ++k) simple = simpleChar(text[k]);
    }
    UBreakIterator* it = simple ? nullptr : iterator();
    if (!it) {
        // Digits get no places there: only blanks between them matter.
        simpleRules(text, n, flags);
        return false;
    }
    // Images are object replacement characters to the rules.
    thread_local std::vector<UChar> copy;
    copy.assign(text, text + n);
    for (UChar& c : copy)
        if (c == 0) c = 0xFFFC;
    UErrorCode status = U_ZERO_ERROR;
    ubrk_setText(it, copy.data(), n, &status);
    if (U_FAILURE(status)) {
        simpleRules(text, n, flags);
        return false;
    }
    // allowed[k]: the rules allow a break after character k.
    thread_local std::vector<uint8_t> allowed;
    allowed.assign(static_cast<size_t>(n), 0);
    for (int32_t b = ubrk_first(it); b != UBRK_DONE; b = ubrk_next(it))
        if (b > 0 && b <= n) allowed[static_cast<size_t>(b) - 1] = 1;
    ubrk_setText(it, nullptr, 0, &status);
    bool added = false;
    for (int32_t k = 0; k < n; ++k) {
        lvchar16 c = text[k];
        uint8_t& f = flags[k];
        if (c == 0 || (f & CharFlagEndOfLine)) continue;
        if (isBreakingBlank(c, f)) {
            int32_t j = k;
            while (j < n && isBreakingBlank(text[j], flags[j])) ++j;
            if (j < n && !allowed[static_cast<size_t>(j) - 1])
                for (int32_t i = k; i < j; ++i)
                    flags[i] &= static_cast<uint8_t>(~CharFlagBreakAfter);
            k = j - 1;
            continue;
        }
        if (c == u'-' || c == 0x2010) {
            if (!allowed[static_cast<size_t>(k)] && k + 1 < n)
                f &= static_cast<uint8_t>(~CharFlagWeakBreakAfter);
            continue;
        }
        if (c == kSoftHyphen || c == 0x00A0 || k + 1 >= n) continue;
        if (allowed[static_cast<size_t>(k)] &&
            (c == 0x200B || noBlankScript(c) || noBlankScript(text[k + 1]))) {
            f |= CharFlagBreakAfter;
            added = true;
        }
    }
    keepNumbersWhole(text, n, flags);
    return added;
}
