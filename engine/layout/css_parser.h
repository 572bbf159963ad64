// The CSS dialect: lexical rules, the property table and declaration blocks
// compiled to flat arrays of 32-bit integers.
//
// Every parser works on zero-terminated UTF-8 text through a cursor that it
// moves past what it consumed. A compiled block holds its records back to
// back, in the order of the declarations, ended by the stop code:
//   keyword properties     id, keyword index
//   lengths and colours    id, type, value
//   margin, padding        id, then four (type, value) pairs: top, right,
//                          bottom, left
//   font-family            13, generic family (only when a generic name was
//                          given), then 14, n, n bytes of the quoted names
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/lvstring.h"
#include "foundation/refcount.h"
#include "layout/computed_style.h"

enum LVCssPropertyId : int32_t {
    cssd_unknown = 0,
    cssd_display = 1,
    cssd_white_space,
    cssd_text_align,
    cssd_text_align_last,
    cssd_text_decoration,
    cssd_hyphenate,
    cssd_hyphenate2,  // -webkit-hyphens, compiled as cssd_hyphenate
    cssd_hyphenate3,  // adobe-hyphenate
    cssd_hyphenate4,  // adobe-text-layout
    cssd_color,       // 10
    cssd_background_color,
    cssd_vertical_align,
    cssd_font_family,
    cssd_font_names,  // 14: the name record that follows font-family
    cssd_font_size,
    cssd_font_style,
    cssd_font_weight,
    cssd_text_indent,
    cssd_line_height,
    cssd_letter_spacing,  // 20
    cssd_width,
    cssd_height,
    cssd_margin_left,
    cssd_margin_right,
    cssd_margin_top,
    cssd_margin_bottom,
    cssd_margin,
    cssd_padding_left,
    cssd_padding_right,
    cssd_padding_top,  // 30
    cssd_padding_bottom,
    cssd_padding,
    cssd_page_break_before,
    cssd_page_break_after,
    cssd_page_break_inside,
    cssd_list_style,
    cssd_list_style_type,
    cssd_list_style_position,
    cssd_list_style_image,
    cssd_stop = 40,
    // Beyond the stop code: properties real books rely on.
    cssd_float = 41,
    cssd_border,         // shorthand: compiled as cssd_border_width
    cssd_border_width,   // a width, or 0 for no border
    cssd_border_style,   // none and hidden: compiled as a border width of 0
    cssd_writing_mode,   // 45
    cssd_writing_mode2,  // -epub-writing-mode, compiled as cssd_writing_mode
    cssd_writing_mode3,  // -webkit-writing-mode
    cssd_last = cssd_writing_mode3,
};

// The property name of an id (1 to 39, 41 to cssd_last); null otherwise.
const char* cssPropertyName(int32_t id);

// Lexical helpers shared by the CSS parsers.
namespace css {

// Bytes of an identifier: letters (and any byte of a multi-byte UTF-8
// character), digits, '-' and '_'.
inline bool isIdentChar(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
           u == '_' || u >= 0x80;
}
inline bool isIdentStart(char c) { return isIdentChar(c) && !(c >= '0' && c <= '9'); }

// Skips blanks, tabs, line ends and comments (an unterminated comment runs
// to the end). True when anything was skipped.
bool skipSpaces(const char*& s);
// Steps over word when it stands at s (case counts, or is ignored with
// ignoreCase) and, if it ends in a letter, '-' or '_', is not followed by
// another identifier character.
bool skipWord(const char*& s, const char* word, bool ignoreCase = false);
// Reads an identifier; false (s unchanged) when none starts at s.
bool readIdent(const char*& s, LVString8& out);
// Steps to the next ';' or '}' outside nothing (or the end); stops on it.
void skipToDelimiter(const char*& s);

// A length: "inherit", or a number with one of the units em, pt, ex, px,
// in, cm, mm, pc, % (a bare number only when it is zero).
bool parseLength(const char*& s, LVCssValue& out);
// An unsigned decimal number in the fixed-point form (8 fractional bits).
bool parseNumber(const char*& s, int32_t& fixed);
// "inherit", "none", #rgb, #rrggbb, rgb(r, g, b) (numbers or percentages)
// or a colour name.
bool parseColor(const char*& s, LVCssValue& out);

}  // namespace css

// A compiled declaration block, shared by the selectors of one rule.
class LVCssDeclBlock : public LVRefCounter {
public:
    // A font-family name list longer than this many bytes drops the
    // declaration (with a log line), whatever the length of the book's CSS.
    static constexpr int32_t kMaxFontNamesBytes = 4096;

    // Parses "{ declarations }" at s (white space before "{" is skipped). On
    // success s is left after the closing "}". A block that reaches the end
    // of the text before "}" is rejected. Unknown properties and values that
    // do not parse drop their declaration only.
    bool parse(const char*& s);
    // Writes the records into style in order; a later record wins.
    void apply(LVComputedStyle& style) const;
    // The records with the stop code; empty when nothing was compiled.
    const std::vector<int32_t>& data() const { return data_; }
    bool empty() const { return data_.empty(); }
    // d = d * 31 + each integer before the stop code.
    uint32_t getHash() const;

private:
    std::vector<int32_t> data_;
};

using LVCssDeclRef = Ref<LVCssDeclBlock>;
