/*
 * Compiles the text of a CSS declaration block into a flat vector of integers and later replays
 * that vector onto a computed style. LVCssDeclBlock::parse walks the block from '{' to '}'. It
 * finds each property name in kProperties, whose row index is the property id, and hands the value
 * to compileValue, which uses the row's syntax and keyword list to push the id followed by its
 * operands. The css:: helpers are the scanners underneath; each takes a cursor by reference and
 * advances it past what it reads. apply reads the same records back in order, so the record shapes
 * written by compileValue and read by apply must stay in step, and getHash folds the records into
 * one number.
 */
#include "layout/css_parser.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/log.h"

namespace {

// Value syntax of a property.
enum class Syntax {
    Keyword,
    Hyphenate,
    Color,
    Length,
    LineHeight,
    Indent,
    Sides,
    FontFamily,
    Border,
    BorderWidth,
    BorderStyle,
    WritingMode,
    // Accepted and skipped: compileValue reports success but writes no record.
    Ignored,
    // Never compiles; a named row of this syntax is still found by readPropertyName, but its value
    // is dropped.
    None
};

// Each list is null-terminated and searched in order by parseKeyword, and the matching entry's
// index is what gets compiled, so "inherit" is 0 in every list and no entry may change position.
const char* const kDisplay[] = {"inherit",
                                "inline",
                                "block",
                                "list-item",
                                "run-in",
                                "compact",
                                "marker",
                                "table",
                                "inline-table",
                                "table-row-group",
                                "table-header-group",
                                "table-footer-group",
                                "table-row",
                                "table-column-group",
                                "table-column",
                                "table-cell",
                                "table-caption",
                                "none",
                                nullptr};
const char* const kWhiteSpace[] = {"inherit", "normal", "pre", "nowrap", nullptr};
const char* const kTextAlign[] = {"inherit", "left", "right", "center", "justify", nullptr};
const char* const kTextDecoration[] = {"inherit",      "none",  "underline", "overline",
                                       "line-through", "blink", nullptr};
const char* const kVerticalAlign[] = {"inherit",  "baseline", "sub",    "super",       "top",
                                      "text-top", "middle",   "bottom", "text-bottom", nullptr};
const char* const kFontStyle[] = {"inherit", "normal", "italic", "oblique", nullptr};
// Numeric weights are matched as words too, so "700" compiles to index 11.
const char* const kFontWeight[] = {"inherit", "normal", "bold", "bolder", "lighter",
                                   "100",     "200",    "300",  "400",    "500",
                                   "600",     "700",    "800",  "900",    nullptr};
const char* const kPageBreak[] = {"inherit", "auto", "always", "avoid", "left", "right", nullptr};
const char* const kListStyleType[] = {"inherit",
                                      "disc",
                                      "circle",
                                      "square",
                                      "decimal",
                                      "lower-roman",
                                      "upper-roman",
                                      "lower-alpha",
                                      "upper-alpha",
                                      "none",
                                      "decimal-leading-zero",
                                      nullptr};
const char* const kListStylePosition[] = {"inherit", "inside", "outside", nullptr};
const char* const kFontFamilies[] = {"inherit", "serif",     "sans-serif", "cursive",
                                     "fantasy", "monospace", nullptr};
// The three hyphenation lists are tried in turn and share positions: "none" and "optimizeSpeed"
// both give 1, while "auto", "optimizeQuality" and "explicit" all give 2.
const char* const kHyphenate1[] = {"inherit", "none", "auto", nullptr};
const char* const kHyphenate2[] = {"inherit", "optimizeSpeed", "optimizeQuality", nullptr};
const char* const kHyphenate3[] = {"inherit", "none", "explicit", nullptr};
const char* const kFloat[] = {"inherit", "none", "left", "right", nullptr};
const char* const kWritingMode[] = {"inherit", "horizontal-tb", "vertical-rl", "vertical-lr",
                                    nullptr};

// keywords is read only for Keyword rows; WritingMode rows carry a list, but compileValue uses
// kWritingMode directly.
struct PropertyDef {
    const char* name;
    Syntax syntax;
    const char* const* keywords;
};

// Row n is property id n; the name table is searched in this order.
const PropertyDef kProperties[] = {
    {nullptr, Syntax::None, nullptr},
    {"display", Syntax::Keyword, kDisplay},
    {"white-space", Syntax::Keyword, kWhiteSpace},
    {"text-align", Syntax::Keyword, kTextAlign},
    {"text-align-last", Syntax::Keyword, kTextAlign},
    {"text-decoration", Syntax::Keyword, kTextDecoration},
    {"hyphenate", Syntax::Hyphenate, nullptr},
    {"-webkit-hyphens", Syntax::Hyphenate, nullptr},
    {"adobe-hyphenate", Syntax::Hyphenate, nullptr},
    {"adobe-text-layout", Syntax::Hyphenate, nullptr},
    {"color", Syntax::Color, nullptr},
    {"background-color", Syntax::Color, nullptr},
    {"vertical-align", Syntax::Keyword, kVerticalAlign},
    {"font-family", Syntax::FontFamily, nullptr},
    {"$dummy-for-font-names$", Syntax::None, nullptr},
    {"font-size", Syntax::Length, nullptr},
    {"font-style", Syntax::Keyword, kFontStyle},
    {"font-weight", Syntax::Keyword, kFontWeight},
    {"text-indent", Syntax::Indent, nullptr},
    {"line-height", Syntax::LineHeight, nullptr},
    {"letter-spacing", Syntax::Length, nullptr},
    {"width", Syntax::Length, nullptr},
    {"height", Syntax::Length, nullptr},
    {"margin-left", Syntax::Length, nullptr},
    {"margin-right", Syntax::Length, nullptr},
    {"margin-top", Syntax::Length, nullptr},
    {"margin-bottom", Syntax::Length, nullptr},
    {"margin", Syntax::Sides, nullptr},
    {"padding-left", Syntax::Length, nullptr},
    {"padding-right", Syntax::Length, nullptr},
    {"padding-top", Syntax::Length, nullptr},
    {"padding-bottom", Syntax::Length, nullptr},
    {"padding", Syntax::Sides, nullptr},
    {"page-break-before", Syntax::Keyword, kPageBreak},
    {"page-break-after", Syntax::Keyword, kPageBreak},
    {"page-break-inside", Syntax::Keyword, kPageBreak},
    {"list-style", Syntax::Ignored, nullptr},
    {"list-style-type", Syntax::Keyword, kListStyleType},
    {"list-style-position", Syntax::Keyword, kListStylePosition},
    {"list-style-image", Syntax::Ignored, nullptr},
    {nullptr, Syntax::None, nullptr},  // the stop code
    {"float", Syntax::Keyword, kFloat},
    {"border", Syntax::Border, nullptr},
    {"border-width", Syntax::BorderWidth, nullptr},
    {"border-style", Syntax::BorderStyle, nullptr},
    {"writing-mode", Syntax::WritingMode, kWritingMode},
    {"-epub-writing-mode", Syntax::WritingMode, kWritingMode},
    {"-webkit-writing-mode", Syntax::WritingMode, kWritingMode},
};
// Ids run from 1 to kPropertyCount - 1; row 0 and the stop-code row have no name, so
// readPropertyName can never return them.
constexpr int32_t kPropertyCount = sizeof kProperties / sizeof kProperties[0];
static_assert(kPropertyCount == cssd_last + 1, "one row per property id");

struct NamedColor {
    const char* name;
    int32_t value;
};
// Values are packed as 0xRRGGBB, the same packing parseColor builds for the rgb() and '#' forms.
const NamedColor kColors[] = {
    {"black", 0x000000},  {"green", 0x008000}, {"silver", 0xC0C0C0},  {"lime", 0x00FF00},
    {"gray", 0x808080},   {"olive", 0x808000}, {"white", 0xFFFFFF},   {"yellow", 0xFFFF00},
    {"maroon", 0x800000}, {"navy", 0x000080},  {"red", 0xFF0000},     {"blue", 0x0000FF},
    {"purple", 0x800080}, {"teal", 0x008080},  {"fuchsia", 0xFF00FF}, {"aqua", 0x00FFFF},
};

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only these four characters are blanks; form feed and other control characters count as ordinary
// text.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Returns -1 for any non-hex character, including the terminating '\0', which is what ends the
// digit loop in parseColor.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lowerAscii(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Index of the first keyword of list at s (stepping over it), else -1.
int parseKeyword(const char*& s, const char* const* list) {
    // The first match in list order wins. On failure s is left unchanged, so the caller can try
    // another list at the same spot.
    for (int i = 0; list[i]; ++i)
        if (css::skipWord(s, list[i])) return i;
    return -1;
}

// Splits a font-family value into names; see LVCssDeclBlock::parse. s is
// left on the ';' or '}' that ends the value (or the end of the text).
void splitFontNames(const char*& s, std::vector<LVString8>& names) {
    // Unquoted characters collect in current, with each run of blanks folded to one space; a comma
    // or a quote closes the name. Example: `Times  New Roman, "Arial"` yields "Times New Roman"
    // and "Arial".
    LVString8 current;
    auto flush = [&]() {
        // Trailing spaces come from blanks before a comma or the end. Leading blanks never get in,
        // because a blank is appended only after a non-space.
        while (!current.empty() && current[current.length() - 1] == ' ')
            current.truncate(current.length() - 1);
        if (!current.empty()) names.push_back(current);
        current.clear();
    };
    while (*s && *s != ';' && *s != '}') {
        char c = *s;
        if (c == '"' || c == '\'') {
            flush();
            const char* start = ++s;
            while (*s && *s != c) ++s;
            LVString8 quoted(start, static_cast<int32_t>(s - start));
            if (!quoted.empty()) names.push_back(quoted);
            if (*s) ++s;
        } else if (c == ',') {
            flush();
            ++s;
        } else if (isBlank(c)) {
            if (!current.empty() && current[current.length() - 1] != ' ') current.append(1, ' ');
            ++s;
        } else {
            current.append(1, c);
            ++s;
        }
    }
    flush();
}

// Compiles one font-family value into out; false when it gives nothing.
bool compileFontFamily(const char*& s, std::vector<int32_t>& out) {
    std::vector<LVString8> names;
    splitFontNames(s, names);
    // Four ints in the usual record shapes: a font-family record with index 0 and a font-names
    // record of length 0.
    if (names.size() == 1 && names[0] == "inherit") {
        // The parent's family and names: family 0 and an empty name list.
        out.insert(out.end(), {cssd_font_family, 0, cssd_font_names, 0});
        return true;
    }
    // The last generic name in the text gives the family; every generic
    // name leaves the list.
    auto genericIndex = [](const LVString8& name) {
        // Starts at 1, so "inherit" mixed with other names is kept as an ordinary name rather than
        // treated as generic.
        for (int k = 1; kFontFamilies[k]; ++k)
            if (name == kFontFamilies[k]) return k;
        return -1;
    };
    int family = -1;
    // Scans from the back and stops at the first generic hit. Example: "Georgia, serif, 'Times',
    // sans-serif" gives family 2 (sans-serif), and the list then becomes Georgia, Times. Quoted
    // generic names are removed too.
    for (size_t i = names.size(); i-- > 0 && family < 0;) family = genericIndex(names[i]);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&](const LVString8& n) { return genericIndex(n) >= 0; }),
                names.end());
    // The remaining names are rejoined as quoted, comma-separated text, which is the form stored
    // in style.font_name.
    LVString8 joined;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) joined.append(", ");
        joined.append("\"");
        joined.append(names[i]);
        joined.append("\"");
        // Checked after each name; nothing has been pushed yet, so an overlong list drops the
        // whole declaration, family included.
        if (joined.length() > LVCssDeclBlock::kMaxFontNamesBytes) {
            LOG_WARN("CSS: font-family list longer than %d bytes dropped",
                     static_cast<int>(LVCssDeclBlock::kMaxFontNamesBytes));
            return false;
        }
    }
    // Empty text, or only empty quotes, compiles to no record.
    if (family < 0 && joined.empty()) return false;
    if (family >= 0) {
        out.push_back(cssd_font_family);
        out.push_back(family);
    }
    if (!joined.empty()) {
        out.push_back(cssd_font_names);
        // Record shape: cssd_font_names, the byte count, then one int per byte. Bytes are read as
        // unsigned so values above 127 stay positive; apply rebuilds the string from them.
        out.push_back(joined.length());
        for (int32_t i = 0; i < joined.length(); ++i)
            out.push_back(static_cast<unsigned char>(joined[i]));
    }
    return true;
}

// Compiles the value of property id at s into out; false when it does not
// parse (nothing is added then).
bool compileValue(int32_t id, const char*& s, std::vector<int32_t>& out) {
    // id comes from readPropertyName, so it is always a named row inside the table.
    const PropertyDef& def = kProperties[id];
    switch (def.syntax) {
        case Syntax::Keyword: {
            css::skipSpaces(s);
            int k = parseKeyword(s, def.keywords);
            if (k < 0) return false;
            // Record shape: id, then the keyword index.
            out.push_back(id);
            out.push_back(k);
            return true;
        }
        case Syntax::Hyphenate: {
            css::skipSpaces(s);
            int k = parseKeyword(s, kHyphenate1);
            if (k < 0) k = parseKeyword(s, kHyphenate2);
            if (k < 0) k = parseKeyword(s, kHyphenate3);
            if (k < 0) return false;
            // All four hyphenation property names write the single cssd_hyphenate id, so in apply
            // whichever comes last in the block wins.
            out.push_back(cssd_hyphenate);
            out.push_back(k);
            return true;
        }
        case Syntax::Color: {
            LVCssValue v;
            if (!css::parseColor(s, v)) return false;
            // Record shape: id, value type, value. These are the three ints that apply's value
            // lambda reads.
            out.push_back(id);
            out.push_back(v.type);
            out.push_back(v.value);
            return true;
        }
        case Syntax::Length: {
            LVCssValue v;
            if (!css::parseLength(s, v)) return false;
            out.push_back(id);
            out.push_back(v.type);
            out.push_back(v.value);
            return true;
        }
        case Syntax::LineHeight: {
            // "normal", a length, or a bare number: that many times the
            // font size (compiled as em).
            css::skipSpaces(s);
            LVCssValue v;
            if (css::skipWord(s, "normal")) {
                // "normal" is stored as an unspecified value of 0.
                v = {css_val_unspecified, 0};
            } else if (!css::parseLength(s, v)) {
                // A bare number such as "1.5" becomes 1.5 in fixed point, typed em. A following
                // identifier character or '%' means an unknown unit, so the whole value fails. A
                // unitless "0" never gets here, because parseLength already takes it as 0px.
                const char* p = s;
                if (!css::parseNumber(p, v.value) || css::isIdentChar(*p) || *p == '%')
                    return false;
                v.type = css_val_em;
                s = p;
            }
            out.push_back(id);
            out.push_back(v.type);
            out.push_back(v.value);
            return true;
        }
        case Syntax::Border:
        case Syntax::BorderWidth:
        case Syntax::BorderStyle: {
            // Only whether a border is drawn and how wide: a width (or a
            // width keyword) wins, "none" and "hidden" give no border.
            bool found = false;
            // Starts at 0px, so a value with only "inherit" in it compiles to a zero width.
            LVCssValue width{css_val_px, 0};
            while (*s && *s != ';' && *s != '}') {
                css::skipSpaces(s);
                if (!*s || *s == ';' || *s == '}') break;
                LVCssValue v;
                if (def.syntax != Syntax::BorderStyle && css::parseLength(s, v)) {
                    // The first width wins, and "inherit" counts as found but leaves width alone.
                    // Example: "2px solid 4px" compiles 2px.
                    if (v.type != css_val_inherited && !found) width = v;
                    found = true;
                    continue;
                }
                static const struct {
                    const char* word;
                    int32_t px;
                } kWords[] = {{"thin", 1}, {"medium", 3}, {"thick", 5}};
                bool word = false;
                for (const auto& w : kWords)
                    if (def.syntax != Syntax::BorderStyle && css::skipWord(s, w.word)) {
                        if (!found) width = {css_val_px, w.px};
                        found = word = true;
                    }
                if (word) continue;
                // "none" or "hidden" overrides any earlier width and ends the scan, so "3px none"
                // gives 0px; border-width does not accept them.
                if (def.syntax != Syntax::BorderWidth &&
                    (css::skipWord(s, "none") || css::skipWord(s, "hidden"))) {
                    width = {css_val_px, 0};
                    found = true;
                    break;
                }
                // Colours, other styles and anything else: skipped.
                while (*s && *s != ';' && *s != '}' && !isBlank(*s)) {
                    if (*s == '(') {
                        while (*s && *s != ')' && *s != ';' && *s != '}') ++s;
                        if (*s == ')') ++s;
                        continue;
                    }
                    ++s;
                }
            }
            if (!found) return false;
            // All three border properties write the same cssd_border_width record.
            out.push_back(cssd_border_width);
            out.push_back(width.type);
            out.push_back(width.value);
            return true;
        }
        case Syntax::WritingMode: {
            css::skipSpaces(s);
            int k = parseKeyword(s, kWritingMode);
            // The older names of the same modes.
            if (k < 0 && (css::skipWord(s, "tb-rl") || css::skipWord(s, "tb"))) k = 2;
            if (k < 0 && css::skipWord(s, "lr-tb")) k = 1;
            if (k < 0) return false;
            out.push_back(cssd_writing_mode);
            out.push_back(k);
            return true;
        }
        case Syntax::Indent: {
            css::skipSpaces(s);
            // parseLength takes no sign, so a leading '-' is consumed here. A trailing "hanging"
            // also negates, and both together still negate only once: "-2em", "2em hanging" and
            // "-2em hanging" all give -2em.
            bool negative = false;
            if (*s == '-') {
                negative = true;
                ++s;
            }
            LVCssValue v;
            if (!css::parseLength(s, v)) return false;
            css::skipSpaces(s);
            if (css::skipWord(s, "hanging")) negative = true;
            if (negative) v.value = -v.value;
            out.push_back(id);
            out.push_back(v.type);
            out.push_back(v.value);
            return true;
        }
        case Syntax::Sides: {
            LVCssValue v[4];
            int n = 0;
            while (n < 4 && css::parseLength(s, v[n])) ++n;
            if (n == 0) return false;
            // Fill to top, right, bottom, left.
            if (n == 1) v[1] = v[2] = v[3] = v[0];
            if (n == 2) {
                v[2] = v[0];
                v[3] = v[1];
            }
            if (n == 3) v[3] = v[1];
            // Record shape: id, then four type/value pairs in top, right, bottom, left order, 9
            // ints in all, matching kOrder in apply.
            out.push_back(id);
            for (const LVCssValue& side : v) {
                out.push_back(side.type);
                out.push_back(side.value);
            }
            return true;
        }
        case Syntax::FontFamily:
            css::skipSpaces(s);
            return compileFontFamily(s, out);
        case Syntax::Ignored:
            return true;
        case Syntax::None:
            return false;
    }
    return false;
}

// The property whose name stands at s followed by ':' (s is left after the
// colon); 0 when there is none (s is left unchanged).
int32_t readPropertyName(const char*& s) {
    // Names are tried in table order, and the colon may follow blanks or comments. Null rows are
    // skipped, which keeps row 0 and the stop-code row unmatchable.
    for (int32_t id = 1; id < kPropertyCount; ++id) {
        if (!kProperties[id].name) continue;
        const char* p = s;
        if (!css::skipWord(p, kProperties[id].name)) continue;
        css::skipSpaces(p);
        if (*p != ':') continue;
        s = p + 1;
        return id;
    }
    return 0;
}

}  // namespace

const char* cssPropertyName(int32_t id) {
    // Also returns nullptr for the nameless rows, including 0 and the stop code.
    return id > 0 && id < kPropertyCount ? kProperties[id].name : nullptr;
}

namespace css {

// Comments count as blanks, and an unclosed comment consumes the rest of the text. Returns whether
// anything was skipped.
bool skipSpaces(const char*& s) {
    const char* start = s;
    for (;;) {
        while (isBlank(*s)) ++s;
        if (s[0] == '/' && s[1] == '*') {
            const char* end = std::strstr(s + 2, "*/");
            s = end ? end + 2 : s + std::strlen(s);
            continue;
        }
        break;
    }
    return s != start;
}

// Compares character by character, folding ASCII case when ignoreCase is set; s moves only on a
// full match.
bool skipWord(const char*& s, const char* word, bool ignoreCase) {
    size_t i = 0;
    for (; word[i]; ++i) {
        char a = s[i];
        char b = word[i];
        if (ignoreCase ? lowerAscii(a) != lowerAscii(b) : a != b) return false;
    }
    // A word ending in a letter, '-' or '_' must not run on into another identifier character.
    // Words ending otherwise, such as "rgb(" or "%", need no boundary.
    char last = word[i - 1];
    bool wordy =
        (last >= 'a' && last <= 'z') || (last >= 'A' && last <= 'Z') || last == '-' || last == '_';
    if (wordy && isIdentChar(s[i])) return false;
    s += i;
    return true;
}

bool readIdent(const char*& s, LVString8& out) {
    if (!isIdentStart(*s)) return false;
    const char* start = s;
    while (isIdentChar(*s)) ++s;
    // Only the identifier is taken; s is left on the first character that is not part of it.
    out = LVString8(start, static_cast<int32_t>(s - start));
    return true;
}

// Stops on the delimiter without consuming it, and pays no attention to quotes or parentheses.
void skipToDelimiter(const char*& s) {
    while (*s && *s != ';' && *s != '}') ++s;
}

bool parseLength(const char*& s, LVCssValue& out) {
    skipSpaces(s);
    if (skipWord(s, "inherit")) {
        out = {css_val_inherited, 0};
        return true;
    }
    const char* p = s;
    // No sign is accepted. Note that s has already moved past any blanks, even when the parse
    // fails.
    if (!(*p >= '0' && *p <= '9') && *p != '.') return false;
    // The integer part saturates where the fixed-point form would overflow.
    constexpr int64_t kMaxInt = 0x7FFFFF;
    int64_t whole = 0;
    bool digits = false;
    while (*p >= '0' && *p <= '9') {
        whole = whole * 10 + (*p - '0');
        // Example: "99999999px" saturates to kMaxInt.
        if (whole > kMaxInt) whole = kMaxInt;
        digits = true;
        ++p;
    }
    // Fraction digits beyond the 15th change nothing that 8 bits can hold.
    int64_t frac = 0;
    int64_t scale = 1;
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') {
            if (scale < 1000000000000000LL) {
                frac = frac * 10 + (*p - '0');
                scale *= 10;
            }
            digits = true;
            ++p;
        }
    }
    if (!digits) return false;
    static const struct {
        const char* unit;
        int32_t type;
    } kUnits[] = {{"em", css_val_em}, {"pt", css_val_pt}, {"ex", css_val_ex},
                  {"px", css_val_px}, {"in", css_val_in}, {"cm", css_val_cm},
                  {"mm", css_val_mm}, {"pc", css_val_pc}, {"%", css_val_percent}};
    for (const auto& u : kUnits) {
        if (!skipWord(p, u.unit)) continue;
        out.type = u.type;
        // px and % keep only the integer part, so "1.5px" gives 1. Other units are fixed point:
        // "1.5em" gives 1*kCssFixedOne + 5*kCssFixedOne/10, which is 1.5 times kCssFixedOne.
        if (u.type == css_val_px || u.type == css_val_percent)
            out.value = static_cast<int32_t>(whole);
        else
            out.value = static_cast<int32_t>(whole * kCssFixedOne + frac * kCssFixedOne / scale);
        s = p;
        return true;
    }
    // A unitless zero, such as "0" or "0.0", is 0px. Any other unitless number fails, and s is
    // left after the blanks.
    if (whole == 0 && frac == 0 && !isIdentChar(*p)) {
        out = {css_val_px, 0};
        s = p;
        return true;
    }
    return false;
}

// Reads the same digits as parseLength but with no units and at most 9 fraction digits, leaving s
// on the first character after the number; on failure s is unchanged.
bool parseNumber(const char*& s, int32_t& fixed) {
    const char* p = s;
    if (!(*p >= '0' && *p <= '9') && *p != '.') return false;
    int64_t whole = 0;
    bool digits = false;
    while (*p >= '0' && *p <= '9') {
        whole = std::min<int64_t>(whole * 10 + (*p - '0'), 0x7FFFFF);
        digits = true;
        ++p;
    }
    int64_t frac = 0, scale = 1;
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') {
            if (scale < 1000000000LL) {
                frac = frac * 10 + (*p - '0');
                scale *= 10;
            }
            digits = true;
            ++p;
        }
    }
    if (!digits) return false;
    fixed = static_cast<int32_t>(whole * kCssFixedOne + frac * kCssFixedOne / scale);
    s = p;
    return true;
}

bool parseColor(const char*& s, LVCssValue& out) {
    skipSpaces(s);
    if (skipWord(s, "rgb(", true) || skipWord(s, "rgba(", true)) {
        // Three channels, numbers 0-255 or percentages; an alpha is read
        // and ignored.
        int32_t v = 0;
        for (int k = 0; k < 3; ++k) {
            skipSpaces(s);
            // The commas between channels are optional, so "rgb(1 2 3)" also parses.
            if (k > 0 && *s == ',') {
                ++s;
                skipSpaces(s);
            }
            int32_t fixed = 0;
            if (!parseNumber(s, fixed)) return false;
            int64_t c = fixed / kCssFixedOne;
            if (*s == '%') {
                ++s;
                // A percentage scales to 0-255 in place of the integer part: "50%" gives
                // 50*255/100, which is 127. Results are clamped, so "300" gives 255.
                c = int64_t(fixed) * 255 / (100 * kCssFixedOne);
            }
            v = v << 8 | static_cast<int32_t>(std::clamp<int64_t>(c, 0, 255));
        }
        while (*s && *s != ')' && *s != ';' && *s != '}') ++s;
        if (*s != ')') return false;
        ++s;
        out = {css_val_color, v};
        return true;
    }
    if (skipWord(s, "inherit")) {
        out = {css_val_inherited, 0};
        return true;
    }
    if (skipWord(s, "none")) {
        // "none" gives an unspecified value rather than a colour.
        out = {css_val_unspecified, 0};
        return true;
    }
    if (*s == '#') {
        const char* p = s + 1;
        int n = 0;
        int32_t v = 0;
        // Every hex digit is counted but only the first six are accumulated, and the count must be
        // 3 or 6. Example: "#abc" has r, g and b of 0xa, 0xb and 0xc, each times 17, which gives
        // 0xAABBCC.
        while (hexValue(p[n]) >= 0) {
            if (n < 6) v = v * 16 + hexValue(p[n]);
            ++n;
        }
        if (n == 3) {
            int r = (v >> 8) & 0xF, g = (v >> 4) & 0xF, b = v & 0xF;
            v = (r * 17 << 16) | (g * 17 << 8) | (b * 17);
        } else if (n != 6) {
            return false;
        }
        out = {css_val_color, v};
        s = p + n;
        return true;
    }
    // Named colours are matched without regard to case.
    for (const NamedColor& c : kColors) {
        if (skipWord(s, c.name, true)) {
            out = {css_val_color, c.value};
            return true;
        }
    }
    return false;
}

}  // namespace css

// Both cursor and data_ stay untouched unless the block runs from '{' to its closing '}'.
bool LVCssDeclBlock::parse(const char*& cursor) {
    const char* s = cursor;
    css::skipSpaces(s);
    if (*s != '{') return false;
    ++s;
    std::vector<int32_t> records;
    for (;;) {
        css::skipSpaces(s);
        if (!*s || *s == '}') break;
        int32_t id = readPropertyName(s);
        if (id) {
            css::skipSpaces(s);
            // The result is ignored: a value that fails adds nothing, and the declarations around
            // it still compile.
            compileValue(id, s, records);
        }
        // Drops whatever follows the compiled value in the same declaration, such as "!important",
        // as well as unknown properties.
        css::skipToDelimiter(s);
        if (*s == ';') ++s;
    }
    css::skipSpaces(s);
    if (*s != '}') return false;
    cursor = s + 1;
    data_.clear();
    // An empty block leaves data_ empty, with no stop code.
    if (!records.empty()) {
        records.push_back(cssd_stop);
        data_ = std::move(records);
    }
    return true;
}

namespace {

// Reads n integers at i of data, or fails when fewer remain before the end.
bool have(const std::vector<int32_t>& data, size_t i, size_t n) { return i + n <= data.size(); }

template <class E>
void setEnum(E& field, int32_t v) {
    // The compiled index is cast straight to the enum, so each style enum must list its values in
    // the same order as the matching keyword array.
    field = static_cast<E>(v);
}

}  // namespace

void LVCssDeclBlock::apply(LVComputedStyle& style) const {
    const std::vector<int32_t>& d = data_;
    size_t i = 0;
    // Records are replayed in order, so a later declaration overrides an earlier one. Example:
    // "margin-left:1em; margin:0" leaves a left margin of 0.
    while (i < d.size() && d[i] != cssd_stop) {
        int32_t id = d[i];
        // Reads the three-int shape id, type, value and steps past it.
        auto value = [&](LVCssValue& field) {
            if (!have(d, i + 1, 2)) return false;
            field.type = d[i + 1];
            field.value = d[i + 2];
            i += 3;
            return true;
        };
        // Reads the two-int shape id, index and steps past it.
        auto keyword = [&](auto& field) {
            if (!have(d, i + 1, 1)) return false;
            setEnum(field, d[i + 1]);
            i += 2;
            return true;
        };
        bool ok = true;
        switch (id) {
            case cssd_display:
                ok = keyword(style.display);
                break;
            case cssd_white_space:
                ok = keyword(style.white_space);
                break;
            case cssd_text_align:
                ok = keyword(style.text_align);
                break;
            case cssd_text_align_last:
                ok = keyword(style.text_align_last);
                break;
            case cssd_text_decoration:
                ok = keyword(style.text_decoration);
                break;
            case cssd_hyphenate:
                ok = keyword(style.hyphenate);
                break;
            case cssd_color:
                ok = value(style.color);
                break;
            case cssd_background_color:
                ok = value(style.background_color);
                break;
            case cssd_vertical_align:
                ok = keyword(style.vertical_align);
                break;
            case cssd_font_family:
                ok = keyword(style.font_family);
                break;
            case cssd_font_names: {
                // The length must be non-negative and all of its bytes must be present before
                // anything is copied.
                if (!have(d, i + 1, 1) || d[i + 1] < 0 ||
                    !have(d, i + 2, static_cast<size_t>(d[i + 1]))) {
                    ok = false;
                    break;
                }
                int32_t n = d[i + 1];
                std::string bytes(static_cast<size_t>(n), '\0');
                for (int32_t k = 0; k < n; ++k)
                    bytes[static_cast<size_t>(k)] =
                        static_cast<char>(d[i + 2 + static_cast<size_t>(k)]);
                style.font_name = LVString8(bytes.data(), n);
                i += 2 + static_cast<size_t>(n);
                break;
            }
            case cssd_font_size:
                ok = value(style.font_size);
                break;
            case cssd_font_style:
                ok = keyword(style.font_style);
                break;
            case cssd_font_weight:
                ok = keyword(style.font_weight);
                break;
            case cssd_text_indent:
                ok = value(style.text_indent);
                break;
            case cssd_line_height:
                ok = value(style.line_height);
                break;
            case cssd_letter_spacing:
                ok = value(style.letter_spacing);
                break;
            case cssd_width:
                ok = value(style.width);
                break;
            case cssd_height:
                ok = value(style.height);
                break;
            case cssd_margin_left:
                ok = value(style.margin[css_side_left]);
                break;
            case cssd_margin_right:
                ok = value(style.margin[css_side_right]);
                break;
            case cssd_margin_top:
                ok = value(style.margin[css_side_top]);
                break;
            case cssd_margin_bottom:
                ok = value(style.margin[css_side_bottom]);
                break;
            case cssd_padding_left:
                ok = value(style.padding[css_side_left]);
                break;
            case cssd_padding_right:
                ok = value(style.padding[css_side_right]);
                break;
            case cssd_padding_top:
                ok = value(style.padding[css_side_top]);
                break;
            case cssd_padding_bottom:
                ok = value(style.padding[css_side_bottom]);
                break;
            case cssd_margin:
            case cssd_padding: {
                if (!have(d, i + 1, 8)) {
                    ok = false;
                    break;
                }
                // Writes all four sides at once, overwriting any single-side values applied before
                // it.
                LVCssValue* sides = id == cssd_margin ? style.margin : style.padding;
                static const int kOrder[4] = {css_side_top, css_side_right, css_side_bottom,
                                              css_side_left};
                for (int k = 0; k < 4; ++k) {
                    sides[kOrder[k]].type = d[i + 1 + 2 * k];
                    sides[kOrder[k]].value = d[i + 2 + 2 * k];
                }
                i += 9;
                break;
            }
            case cssd_page_break_before:
                ok = keyword(style.page_break_before);
                break;
            case cssd_page_break_after:
                ok = keyword(style.page_break_after);
                break;
            case cssd_page_break_inside:
                ok = keyword(style.page_break_inside);
                break;
            case cssd_list_style_type:
                ok = keyword(style.list_style_type);
                break;
            case cssd_list_style_position:
                ok = keyword(style.list_style_position);
                break;
            case cssd_float:
                ok = keyword(style.float_);
                break;
            case cssd_border_width:
                ok = value(style.border_width);
                break;
            case cssd_writing_mode:
                ok = keyword(style.writing_mode);
                break;
            default:
                // An unknown id advances by one int, and the next int is then read as an id.
                ++i;
                break;
        }
        // A truncated record stops the replay; fields set by earlier records stay set.
        if (!ok) break;
    }
}

uint32_t LVCssDeclBlock::getHash() const {
    // Every integer but the final stop code (font-name bytes may equal it).
    uint32_t h = 0;
    // Polynomial base 31 over the records. Example: data {5, 2, stop} gives 5*31 + 2, which is
    // 157.
    for (size_t i = 0; i + 1 < data_.size(); ++i) h = h * 31 + static_cast<uint32_t>(data_[i]);
    return h;
}
