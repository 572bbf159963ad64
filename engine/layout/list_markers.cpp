// List markers: marker texts, item numbers and the widest marker of a list.
//
// The items of a list are found by walking the list element's subtree
// without recursion: an ol or ul collects every list item below it that is
// not inside another list or item (so wrappers such as autoBoxing or stray
// divs are looked through); any other element holding list items collects
// those reached through autoBoxing wrappers only. listOfItem walks up by the
// same rules, so an item always belongs to the list that counts it.
#include "layout/list_markers.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "dom/nametables.h"
#include "graphics/lvfont.h"
#include "layout/render_styles.h"

namespace {

// Numbers from attributes are kept within this range so that counting on
// from them never overflows.
constexpr int64_t kMaxNumber = 1000000000000000LL;

bool isListElement(const ldomNode* n) {
    uint16_t id = n->getNodeId();
    return id == ElemOl || id == ElemUl;
}

bool isListItem(const ldomNode* n) {
    if (!n->isElement()) return false;
    const LVComputedStyle* s = elementStyle(n);
    if (s) return s->display == css_d_list_item;
    return n->getNodeId() == ElemLi;  // a tree not styled yet
}

// An attribute's value as a decimal integer (blanks around, optional sign);
// false when it is not one.
bool parseNumber(const LVString16& text, int64_t& out) {
    int32_t i = 0, n = text.length();
    while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    bool negative = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i >= n || text[i] < '0' || text[i] > '9') return false;
    int64_t v = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
        v = std::min<int64_t>(v * 10 + (text[i] - '0'), kMaxNumber);
    while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    if (i != n) return false;
    out = negative ? -v : v;
    return true;
}

bool numberAttribute(const ldomNode* n, const char* name, int64_t& out) {
    return parseNumber(n->getAttributeValue("", name), out);
}

bool hasNamedAttribute(const ldomNode* n, const char* name) {
    const ldomDocument* doc = n->getDocument();
    if (!doc) return false;
    uint16_t id = doc->findAttrNameIndex(LVString16(name));
    return id && n->hasAttribute(id);
}

// The items of list in document order.
std::vector<ldomNode*> listItems(ldomNode* list) {
    std::vector<ldomNode*> items;
    const bool throughAll = isListElement(list);
    std::vector<std::pair<ldomNode*, int>> stack{{list, 0}};
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (next >= node->getChildCount()) {
            stack.pop_back();
            continue;
        }
        ldomNode* c = node->getChildNode(next++);
        if (!c || !c->isElement()) continue;
        if (isListItem(c)) {
            items.push_back(c);
        } else if (!isListElement(c) && (throughAll || c->getNodeId() == ElemAutoBoxing)) {
            stack.emplace_back(c, 0);
        }
    }
    return items;
}

// The numbers of a list's items, in order.
std::vector<int64_t> numberItems(ldomNode* list, const std::vector<ldomNode*>& items) {
    const bool reversed = list->getNodeId() == ElemOl && hasNamedAttribute(list, "reversed");
    const int64_t step = reversed ? -1 : 1;
    int64_t n = reversed ? static_cast<int64_t>(items.size()) : 1;
    numberAttribute(list, "start", n);
    std::vector<int64_t> numbers;
    numbers.reserve(items.size());
    for (ldomNode* item : items) {
        numberAttribute(item, "value", n);
        numbers.push_back(n);
        n += step;
    }
    return numbers;
}

// The item's list-style-type. The built-in stylesheet gives lists no type,
// so every item would inherit the document's disc: an ol whose disc is only
// inherited counts in decimal instead.
css_list_style_type_t markerType(const ldomNode* item, const ldomNode* list) {
    const bool ordered = list && list->getNodeId() == ElemOl;
    const LVComputedStyle* s = elementStyle(item);
    if (!s || s->list_style_type == css_lst_inherit)
        return ordered ? css_lst_decimal : css_lst_disc;
    if (ordered && s->list_style_type == css_lst_disc) {
        const LVComputedStyle* ls = elementStyle(list);
        ldomNode* above = list->getParentNode();
        const LVComputedStyle* ps = above ? elementStyle(above) : nullptr;
        if (ls && ps && ls->list_style_type == css_lst_disc && ps->list_style_type == css_lst_disc)
            return css_lst_decimal;
    }
    return s->list_style_type;
}

void appendRoman(LVString16& out, int64_t n, bool upper) {
    static const struct {
        int value;
        const char* text;
    } kDigits[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"},
                   {90, "xc"},  {50, "l"},   {40, "xl"}, {10, "x"},   {9, "ix"},
                   {5, "v"},    {4, "iv"},   {1, "i"}};
    for (const auto& d : kDigits) {
        for (; n >= d.value; n -= d.value)
            for (const char* p = d.text; *p; ++p)
                out += static_cast<lvchar16>(upper ? *p - 'a' + 'A' : *p);
    }
}

void appendAlpha(LVString16& out, int64_t n, bool upper) {
    lvchar16 digits[16];
    int count = 0;
    for (; n > 0 && count < 16; n = (n - 1) / 26)
        digits[count++] = static_cast<lvchar16>((upper ? 'A' : 'a') + (n - 1) % 26);
    while (count > 0) out += digits[--count];
}

// The list data kept between calls: the numbers of its items and its widest
// marker per font.
struct ListData {
    std::unordered_map<NodeHandle, int64_t> numbers;  // item ref -> number
    std::vector<std::pair<const LVFont*, int32_t>> widest;
};

// One document's lists at a time: layout works on one document, and a
// different one simply starts afresh.
struct MarkerCache {
    const ldomDocument* doc = nullptr;
    std::unordered_map<NodeHandle, std::unique_ptr<ListData>> lists;
};
MarkerCache& markerCache() {
    static MarkerCache cache;
    return cache;
}

ListData& listData(ldomNode* list) {
    MarkerCache& cache = markerCache();
    const ldomDocument* doc = list->getDocument();
    if (cache.doc != doc) {
        cache.lists.clear();
        cache.doc = doc;
    }
    std::unique_ptr<ListData>& slot = cache.lists[list->getRef()];
    if (!slot) {
        slot = std::make_unique<ListData>();
        std::vector<ldomNode*> items = listItems(list);
        std::vector<int64_t> numbers = numberItems(list, items);
        slot->numbers.reserve(items.size());
        for (size_t i = 0; i < items.size(); ++i)
            slot->numbers.emplace(items[i]->getRef(), numbers[i]);
    }
    return *slot;
}

}  // namespace

LVString16 listMarkerText(css_list_style_type_t type, int64_t number) {
    LVString16 out;
    switch (type) {
        case css_lst_none:
            return out;
        case css_lst_inherit:
        case css_lst_disc:
            return LVString16("\xE2\x80\xA2");  // U+2022
        case css_lst_circle:
            return LVString16("\xE2\x97\xA6");  // U+25E6
        case css_lst_square:
            return LVString16("\xE2\x96\xAA");  // U+25AA
        case css_lst_lower_roman:
        case css_lst_upper_roman:
            if (number < 1 || number > 3999) break;
            appendRoman(out, number, type == css_lst_upper_roman);
            return out += '.';
        case css_lst_lower_alpha:
        case css_lst_upper_alpha:
            if (number < 1) break;
            appendAlpha(out, number, type == css_lst_upper_alpha);
            return out += '.';
        case css_lst_decimal_leading_zero:
            if (number < 0) out += '-';
            if (number > -10 && number < 10) out += '0';
            out.appendNumber(number < 0 ? -number : number);
            return out += '.';
        case css_lst_decimal:
        default:
            break;
    }
    out.appendNumber(number);
    return out += '.';
}

ldomNode* listOfItem(ldomNode* item) {
    if (!item) return nullptr;
    ldomNode* parent = item->getParentNode();
    if (!parent) return nullptr;
    for (ldomNode* a = parent; a; a = a->getParentNode()) {
        if (isListElement(a)) return a;
        if (isListItem(a) || a->isRoot()) break;
    }
    ldomNode* list = parent;
    while (list->getNodeId() == ElemAutoBoxing && list->getParentNode())
        list = list->getParentNode();
    return list;
}

int64_t listItemNumber(ldomNode* item) {
    ldomNode* list = listOfItem(item);
    if (!list) return 1;
    std::vector<ldomNode*> items = listItems(list);
    std::vector<int64_t> numbers = numberItems(list, items);
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i] == item || items[i]->getRef() == item->getRef()) return numbers[i];
    int64_t n = 1;
    numberAttribute(item, "value", n);
    return n;
}

LVListMarker listItemMarker(ldomNode* item, LVFont* font) {
    LVListMarker marker;
    ldomNode* list = listOfItem(item);
    if (!list) return marker;
    ListData& data = listData(list);
    auto it = data.numbers.find(item->getRef());
    int64_t number = it != data.numbers.end() ? it->second : 1;
    marker.text = listMarkerText(markerType(item, list), number);
    if (!font) return marker;
    marker.width = marker.text.empty() ? 0 : font->textWidth(marker.text);
    auto w = std::find_if(data.widest.begin(), data.widest.end(),
                          [font](const auto& e) { return e.first == font; });
    if (w == data.widest.end()) {
        int32_t widest = 0;
        for (ldomNode* other : listItems(list)) {
            auto n = data.numbers.find(other->getRef());
            LVString16 text =
                listMarkerText(markerType(other, list), n != data.numbers.end() ? n->second : 1);
            if (!text.empty())
                widest = std::max(widest, static_cast<int32_t>(font->textWidth(text)));
        }
        data.widest.emplace_back(font, widest);
        w = data.widest.end() - 1;
    }
    marker.widest = std::max(w->second, marker.width);
    return marker;
}

void clearListMarkerCache(ldomDocument* doc) {
    MarkerCache& cache = markerCache();
    if (!doc || cache.doc == doc) {
        cache.lists.clear();
        cache.doc = nullptr;
    }
}
