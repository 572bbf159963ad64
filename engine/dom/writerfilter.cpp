// The writer for tag soup: HTML and Mobipocket text.
#include <algorithm>

#include "dom/dochooks.h"
#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "dom/writer.h"
#include "dom/writerutil.h"
#include "foundation/log.h"
#include "foundation/textutil.h"

// Searches for li stop at the list around them and searches for table parts
// stop at the table around them, so that nested lists and tables keep their
// structure. A list opened inside an item nests in that item, as in HTML.
const AutoCloseRule kHtmlAutoCloseRules[] = {
    {"input", {nullptr}, {nullptr}},
    {"option", {"option", nullptr}, {nullptr}},
    {"pre", {"pre", nullptr}, {nullptr}},
    {"p", {"p", "hr", nullptr}, {nullptr}},
    {"li", {"li", "p", nullptr}, {"ul", "ol", nullptr}},
    {"ul", {"p", nullptr}, {nullptr}},
    {"ol", {"p", nullptr}, {nullptr}},
    {"td", {"td", "th", nullptr}, {"table", nullptr}},
    {"th", {"th", "td", nullptr}, {"table", nullptr}},
    {"dd", {"dd", "p", nullptr}, {nullptr}},
    {"dl", {"dt", "p", nullptr}, {nullptr}},
    {"dt", {"dt", "dd", "p", nullptr}, {nullptr}},
    {"tr", {"tr", "thead", "tfoot", "tbody", nullptr}, {"table", nullptr}},
    {"col", {nullptr}, {nullptr}},
    {"br", {nullptr}, {nullptr}},
    {"hr", {nullptr}, {nullptr}},
    {"param", {"param", nullptr}, {nullptr}},
    {"img", {nullptr}, {nullptr}},
    {"div", {"p", nullptr}, {nullptr}},
    {"thead", {"tr", "thead", "tfoot", "tbody", nullptr}, {"table", nullptr}},
    {"tfoot", {"tr", "thead", "tfoot", "tbody", nullptr}, {"table", nullptr}},
    {"tbody", {"tr", "thead", "tfoot", "tbody", nullptr}, {"table", nullptr}},
    {"table", {"p", nullptr}, {nullptr}},
    // Head elements without content: left open they would swallow the
    // rest of the head (and its title).
    {"link", {nullptr}, {nullptr}},
    {"meta", {nullptr}, {nullptr}},
    {"base", {nullptr}, {nullptr}},
    {nullptr, {nullptr}, {nullptr}},
};

namespace {

// Linear search over the short id lists of a rule; the longest list in the table has four names.
bool listHas(const std::vector<uint16_t>& list, uint16_t id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Whitespace that preLine trims from the end of a line, including the no-break space 0xA0.
bool isLineSpace(lvchar16 c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0xA0;
}

}  // namespace

// Turns the name table into element ids once, so autoClose compares numbers only. The table ends
// at the first entry whose tag is null. ruleIndex_ maps an element id to a position in rules_, or
// -1 when the element has no rule. If a tag appears twice, the later entry takes the index.
ldomDocumentWriterFilter::ldomDocumentWriterFilter(ldomDocument* doc, bool headerOnly,
                                                   const AutoCloseRule* rules)
    : ldomDocumentWriter(doc, headerOnly) {
    fb2StyleSheets_ = false;
    fontId_ = doc->getElementNameIndex("font");
    for (const AutoCloseRule* r = rules; r && r->tag; ++r) {
        uint16_t id = doc->getElementNameIndex(r->tag);
        Rule rule;
        for (const char* const* n = r->closes; *n; ++n)
            rule.closes.push_back(doc->getElementNameIndex(*n));
        for (const char* const* n = r->stopAt; *n; ++n)
            rule.stopAt.push_back(doc->getElementNameIndex(*n));
        // Growing fills the new slots with -1, so ids between rules stay without a rule.
        if (ruleIndex_.size() <= id) ruleIndex_.resize(id + 1u, -1);
        ruleIndex_[id] = static_cast<int>(rules_.size());
        rules_.push_back(std::move(rule));
    }
}

const ldomDocumentWriterFilter::Rule* ldomDocumentWriterFilter::ruleFor(uint16_t id) const {
    // Ids past the end of the index, and ids marked -1, have no rule.
    if (id >= ruleIndex_.size() || ruleIndex_[id] < 0) return nullptr;
    return &rules_[static_cast<size_t>(ruleIndex_[id])];
}

uint32_t ldomDocumentWriterFilter::textFlagsFor(const ldomOpenElement& entry) const {
    // In preMode_, preformatted text is also trimmed and split into lines, so that OnText can hand
    // preLine one line at a time.
    if (!entry.preformatted) return 0;
    return preMode_ ? TEXT_PRE | TEXT_TRIM | TEXT_PRE_PARA_SPLITTING : TEXT_PRE;
}

void ldomDocumentWriterFilter::repairBody(const char* event, const lvchar16* name) {
    // A parser that ends inside a tag's attribute list: the tag is complete
    // as far as it goes.
    LOG_ERROR("%s w/o parent's OnTagBody : %s", event, utf8Of(name).c_str());
    // Finishing the pending tag first keeps the stack consistent before the new event is applied.
    OnTagBody();
}

// With opening false, it closes the top element when that element's rule has an empty closes list
// (input, br, img, hr, link and the like), since such an element holds no content. With opening
// true, it closes the nearest open element that the new tag closes, unless an element in the
// stopAt list comes first. Position 0, the root, is never closed.
bool ldomDocumentWriterFilter::autoClose(uint16_t id, bool opening) {
    if (!opening) {
        // The root alone is never closed.
        if (stack().size() < 2) return false;
        const Rule* r = ruleFor(stack().back().id);
        if (!r || !r->closes.empty()) return false;
        closeTop();
        updateFlags();
        return true;
    }
    const Rule* r = ruleFor(id);
    if (!r || r->closes.empty()) return false;
    // Checking for an open closable element first skips the stack walk in the common case where
    // none is open.
    if (std::none_of(r->closes.begin(), r->closes.end(), [&](uint16_t c) { return isOpen(c); }))
        return false;
    // Walks from the top down to position 1. With the stack [root, ul, li, b], opening li passes
    // b, finds li and closes down to position 2. With the stack [root, li, ul], ul is a stop, so
    // the new li nests inside ul.
    for (size_t i = stack().size(); i-- > 1;) {
        uint16_t open = stack()[i].id;
        if (listHas(r->closes, open)) {
            closeDownTo(i);
            return true;
        }
        if (listHas(r->stopAt, open)) return false;
    }
    return false;
}

ldomNode* ldomDocumentWriterFilter::OnTagOpen(const lvchar16* prefix, const lvchar16* name) {
    if (!tagBodyDone_) repairBody("OnTagOpen", name);
    if (stack().empty() || stopped_) return nullptr;
    uint16_t id = elementIdOf(name, true);
    // br and dd become paragraphs. mappedFromBrDd lets the first text run detect a
    // non-breaking-space indent.
    bool mapped = id == ElemBr || id == ElemDd;
    if (mapped) id = ElemP;
    autoClose(0, false);  // an element without content ends where another starts
    // A pending empty element is closed first, so the new tag's own closing rule searches the real
    // parent chain.
    autoClose(id, true);
    ldomNode* node = openElement(nsIdOf(prefix), id);
    top()->mappedFromBrDd = mapped;
    tagBodyDone_ = false;
    return node;
}

void ldomDocumentWriterFilter::OnAttribute(const lvchar16* prefix, const lvchar16* name,
                                           const lvchar16* value) {
    ldomOpenElement* e = top();
    if (!e || stack().size() < 2 || stopped_) return;
    // An unprefixed align is only recorded and never reaches the base writer. OnTagBody turns it
    // into style, and onElementClosed compares it when deciding what to drop.
    if ((!prefix || !*prefix) && nameIs(name, "align")) {
        // Turned into style once all attributes are known; kept raw for the
        // closing rules.
        e->align = LVString16(value ? value : u"");
        return;
    }
    if (!prefix || !*prefix) {
        // Id 0 when the element has no node, so none of the tests below match.
        uint16_t id = e->node ? e->node->getNodeId() : 0;
        if (nameIs(name, "size") && id == fontId_)
            e->fontSize = LVString16(value ? value : u"");
        else if (nameIs(name, "border") && id == ElemTable)
            e->tableBorder = LVString16(value ? value : u"");
        else if (nameIs(name, "height") && isMobiBlock(id))
            e->blockHeight = LVString16(value ? value : u"");
        else if (nameIs(name, "width") && isMobiBlock(id))
            e->blockWidth = LVString16(value ? value : u"");
    }
    // The size, border, height and width attributes are both recorded and passed on unchanged.
    ldomDocumentWriter::OnAttribute(prefix, name, value);
}

bool ldomDocumentWriterFilter::isMobiBlock(uint16_t id) const {
    switch (id) {
        case ElemP:
        case ElemDiv:
        case ElemLi:
        case ElemBlockquote:
        case ElemH1:
        case ElemH2:
        case ElemH3:
        case ElemH4:
        case ElemH5:
        case ElemH6:
        case ElemOl:
        case ElemUl:
        case ElemDd:
        case ElemDt:
            return true;
        default:
            return false;
    }
}

namespace {

// A font element's size: 1 to 7, or +n / -n from 3, as pixels of the
// 18-pixel base that style computation scales to the reader's font (3 is
// the body size). Empty when the value is not one.
LVString16 fontSizeDeclaration(const LVString16& v) {
    // Pixel size per level 1 to 7; index 0 is never used after the clamp. For "+2": 3+2=5, which
    // gives 27px. For "-5": 3-5=-2, clamped to 1, which gives 11px.
    static const int kPx[8] = {0, 11, 15, 18, 20, 27, 36, 54};
    int32_t i = 0, n = v.length();
    while (i < n && v[i] == u' ') ++i;
    int sign = 0;
    if (i < n && (v[i] == u'+' || v[i] == u'-')) sign = v[i++] == u'+' ? 1 : -1;
    if (i >= n || v[i] < u'0' || v[i] > u'9') return LVString16();
    int level = 0;
    // Parsing stops adding digits once level reaches 100, so a long digit run cannot overflow.
    // "12345" stops at 123 and is clamped to 7, which gives 54px.
    while (i < n && v[i] >= u'0' && v[i] <= u'9' && level < 100)
        level = level * 10 + (v[i++] - u'0');
    if (sign) level = 3 + sign * level;
    level = std::clamp(level, 1, 7);
    LVString16 d("font-size: ");
    d.appendNumber(kPx[level]);
    d.append("px");
    return d;
}

// A Mobipocket block's height or width as a CSS length: a number (a leading
// "-" for widths) with a unit; empty when it is not one.
LVString16 mobiLength(const LVString16& v, bool allowNegative) {
    int32_t i = 0, n = v.length();
    while (i < n && v[i] == u' ') ++i;
    int32_t start = i;
    // Only widths take a leading minus. Leading spaces are excluded from the returned value.
    if (allowNegative && i < n && v[i] == u'-') ++i;
    int32_t digits = i;
    while (i < n && ((v[i] >= u'0' && v[i] <= u'9') || v[i] == u'.')) ++i;
    // The number part, counting the sign, may be up to 12 characters long, and it needs at least
    // one digit or dot.
    if (i == digits || i - start > 12) return LVString16();
    LVString16 unit = v.substr(i);
    unit.trimBlanks();
    static const char* const kUnits[] = {"em", "ex", "pt", "px", "in", "cm", "mm", "pc"};
    for (const char* u : kUnits)
        if (unit == LVString16(u)) return v.substr(start, i - start) + unit;
    return LVString16();
}

}  // namespace

// Converts the attributes recorded by OnAttribute into style declarations while the element is
// still on top, then lets the base writer finish the tag. The root element is skipped.
void ldomDocumentWriterFilter::OnTagBody() {
    tagBodyDone_ = true;
    if (stopped_) return;
    ldomOpenElement* e = top();
    if (e && e->node && stack().size() > 1 && !e->align.empty()) {
        static const char* const kAligns[] = {"justify", "left", "right", "center"};
        for (const char* a : kAligns) {
            // Matched without regard to case and written in the table's lowercase. Unknown values
            // add nothing.
            if (equalsIgnoreCase(e->align, a)) {
                LVString16 declaration("text-align: ");
                declaration.append(a);
                appendStyle(declaration);
                break;
            }
        }
    }
    if (e && e->node && stack().size() > 1) {
        if (!e->fontSize.empty()) {
            LVString16 d = fontSizeDeclaration(e->fontSize);
            if (!d.empty()) appendStyle(d);
        }
        if (!e->blockHeight.empty()) {
            LVString16 v = mobiLength(e->blockHeight, false);
            if (!v.empty()) appendStyle(LVString16("margin-top: ") + v);
        }
        if (!e->tableBorder.empty()) {
            // A table drawn without lines.
            LVString16 b = e->tableBorder;
            b.trimBlanks();
            // Only a border of exactly "0", after trimming, changes the style.
            if (b == LVString16("0")) appendStyle(LVString16("border-width: 0px"));
        }
        if (!e->blockWidth.empty()) {
            LVString16 v = mobiLength(e->blockWidth, true);
            if (!v.empty()) appendStyle(LVString16("text-indent: ") + v);
        }
    }
    ldomDocumentWriter::OnTagBody();
}

void ldomDocumentWriterFilter::appendStyle(const LVString16& declaration) {
    ldomOpenElement* e = top();
    // Nothing is written unless the document enables internal styles.
    if (!e || !e->node || !doc_->getDocFlag(DOC_FLAG_ENABLE_INTERNAL_STYLES)) return;
    LVString16 style = e->node->getAttributeValue(0, AttrStyle);
    // The separator is added only when the existing style does not already end in ';'. Joining
    // "color: red" with "text-align: left" gives "color: red; text-align: left".
    if (!style.empty() && style[style.length() - 1] != u';') style.append("; ");
    style.append(declaration);
    e->node->setAttributeValue(0, AttrStyle, style);
}

void ldomDocumentWriterFilter::setClass(const LVString16& value, bool overwrite) {
    ldomOpenElement* e = top();
    if (!e || !e->node) return;
    // With overwrite false, a class already on the element is kept.
    if (!overwrite && e->node->hasAttribute(AttrClass)) return;
    e->node->setAttributeValue(0, AttrClass, value);
}

void ldomDocumentWriterFilter::OnText(const lvchar16* text, int32_t length, uint32_t flags) {
    if (!tagBodyDone_) repairBody("OnText", nullptr);
    if (stopped_ || length <= 0) return;
    // Text after an empty element such as br or img goes to that element's parent, so the empty
    // element is closed first.
    autoClose(0, false);
    // When the writer's flags include TEXT_PRE but this run was not delivered as preformatted, a
    // run of only blanks is dropped.
    if ((flags_ & TEXT_PRE) && !(flags & TEXT_PRE) && isBlankText(text, length)) return;
    ldomOpenElement* e = top();
    if (!e || !e->node || !e->allowText || stack().size() < 2) return;
    if (e->mappedFromBrDd) {
        // A paragraph made from br or dd that starts with non-breaking
        // spaces is an indented paragraph.
        e->mappedFromBrDd = false;
        if (text[0] == 0xA0) {
            while (length > 0 && (text[0] == 0xA0 || text[0] == u' ')) {
                ++text;
                --length;
            }
            setClass(LVString16("justindent"), false);
            // A run made only of such spaces still marks the class but adds no text.
            if (length == 0) return;
        }
    }
    if (preMode_ && (flags & TEXT_PRE)) {
        preLine(text, length);
        return;
    }
    ldomDocumentWriter::OnText(text, length, flags);
}

// Each line becomes one leaf element. Leading tabs count 8 and spaces count 1 toward the indent. A
// line made entirely of one character from -=_*# becomes hr. An indent over 8 makes the line h2,
// otherwise p. For example, "\t  Chapter" (indent 10) becomes h2, "    text" becomes p, and
// "-----" becomes hr.
void ldomDocumentWriterFilter::preLine(const lvchar16* text, int32_t length) {
    int32_t indent = 0;
    int32_t i = 0;
    for (; i < length; ++i) {
        if (text[i] == u'\t')
            indent += 8;
        else if (text[i] == u' ' || text[i] == 0xA0)
            indent += 1;
        else
            break;
    }
    int32_t end = length;
    while (end > i && isLineSpace(text[end - 1])) --end;
    // Lines that are blank after trimming add nothing.
    if (end == i) return;
    lvchar16 c = text[i];
    bool ruler = (c == u'-' || c == u'=' || c == u'_' || c == u'*' || c == u'#') &&
                 std::all_of(text + i, text + end, [c](lvchar16 x) { return x == c; });
    if (ruler)
        addLeaf(ElemHr, nullptr, 0);
    else
        addLeaf(indent > 8 ? ElemH2 : ElemP, text + i, end - i);
}

// Inserts a finished element with its text directly under the top element, without pushing it onto
// the stack. It is styled, if the styler is active, and persisted at once.
void ldomDocumentWriterFilter::addLeaf(uint16_t id, const lvchar16* text, int32_t length) {
    ldomOpenElement* e = top();
    ldomNode* node = e && e->node ? e->node->insertChildElement(-1, 0, id) : nullptr;
    if (!node) return;
    if (length > 0) node->insertChildText(encodeUtf8(text, static_cast<size_t>(length)));
    DocumentStyler& styler = doc_->styler();
    if (styler.isActive()) {
        styler.initElementStyle(node);
        styler.finishElement(node);
    }
    node->persist();
}

void ldomDocumentWriterFilter::OnTagClose(const lvchar16* prefix, const lvchar16* name) {
    if (!tagBodyDone_) repairBody("OnTagClose", name);
    if (stack().size() < 2 || stopped_) return;
    // A close tag that does not match the top element first closes a pending empty element, which
    // usually makes the tags match.
    if (stack().back().id != elementIdOf(name, false)) autoClose(0, false);
    ldomDocumentWriter::OnTagClose(prefix, name);
}

void ldomDocumentWriterFilter::OnStop() {
    if (!tagBodyDone_) repairBody("OnStop", nullptr);
    ldomDocumentWriter::OnStop();
}

void ldomDocumentWriterFilter::closingSteps(ldomOpenElement& entry, ldomNode* parent) {
    // Only a title directly inside head sets the document title. Its whitespace is normalized, and
    // an empty result is ignored.
    if (entry.node && parent && entry.id == ElemTitle && parent->getNodeId() == ElemHead) {
        LVString16 title = entry.node->getText();
        // normalizeSpaces returns the shortened length, which truncate then applies.
        int32_t n = static_cast<int32_t>(normalizeSpaces(
            title.modify(), static_cast<size_t>(title.length()), false, false, false));
        title.truncate(n);
        if (!title.empty()) doc_->getProps()->setString("doc.title", title);
    }
    ldomDocumentWriter::closingSteps(entry, parent);
}

void ldomDocumentWriterFilter::onElementClosed(ldomOpenElement& entry) {
    ldomNode* node = entry.node;
    ldomNode* parent = node->getParentNode();
    // Acts only when the element is still its parent's last child.
    if (!parent || parent->getChildNode(parent->getChildCount() - 1) != node) return;
    if (entry.id == ElemTable) {
        // A narrow right-floated table: page furniture, not book text.
        if (equalsIgnoreCase(entry.align, "right") && node->getAttributeValue(AttrWidth) == "30%") {
            node->destroy();
            // Cleared so that later steps do not use the destroyed node.
            entry.node = nullptr;
        }
    } else if (entry.id == ElemDiv) {
        // A right-aligned div ending in a form: the navigation block of a
        // text file published wrapped in pre.
        ldomNode* last = node->getChildNode(node->getChildCount() - 1);
        if (equalsIgnoreCase(entry.align, "right") && last && last->isElement() &&
            last->getNodeId() == ElemForm) {
            node->destroy();
            entry.node = nullptr;
            // From here on, text in pre is split into lines by preLine, and pre elements are
            // rewritten when they close.
            preMode_ = true;
        }
    } else if (entry.id == ElemPre && preMode_) {
        // Its lines already arrived as separate p, h2 and hr leaves, so a div holds them. An empty
        // pre is removed.
        if (node->getChildCount() > 0) {
            node->setNodeId(ElemDiv);
        } else {
            node->destroy();
            entry.node = nullptr;
        }
    }
}
