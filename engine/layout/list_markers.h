// List markers: the text drawn before a list item ("•", "3.", "iv." ...),
// the item's number within its list, and the widest marker of a list,
// measured once per list and font.
#pragma once

#include <cstdint>

#include "foundation/lvstring.h"
#include "layout/computed_style.h"

class LVFont;
class ldomDocument;
class ldomNode;

// The marker of item number n (from 1; 0 and negative numbers are allowed
// for decimal types) for a list-style-type: disc "•", circle "◦", square
// "▪", decimal "n.", decimal-leading-zero "0n." (two digits at least),
// lower/upper-alpha "a." .. "z.", "aa." ..., lower/upper-roman "iv." (numbers
// above 3999 and below 1 fall back to decimal); none gives "".
LVString16 listMarkerText(css_list_style_type_t type, int64_t number);

// The number of a list item: the `value` attribute of the item when it has a
// number, else one more than the previous item of the same list (counted
// through wrappers such as autoBoxing elements), starting at the list's
// `start` attribute (1 when absent or not a number). Items of `ol reversed`
// count down.
int64_t listItemNumber(ldomNode* item);

// The list element (ol, ul, or the nearest block parent) an item belongs to.
ldomNode* listOfItem(ldomNode* item);

// The marker text and width of an item and the widest marker width among
// the items of its list, measured in font (the widest is computed once per
// list and font and kept until clearListMarkerCache).
struct LVListMarker {
    LVString16 text;
    int32_t width = 0;
    int32_t widest = 0;
};
LVListMarker listItemMarker(ldomNode* item, LVFont* font);
void clearListMarkerCache(ldomDocument* doc);
