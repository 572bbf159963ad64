/*
 * Reads the FictionBook metadata held under /FictionBook/description/title-info: the book title,
 * language, first series and authors. Each function turns the element names it needs into the
 * document's name ids; a name the document never met yields 0, and the function then returns an
 * empty string or false instead of searching. Text values are trimmed of spaces, tabs, line breaks
 * and no-break spaces. No state is kept between calls.
 */
#include "dom/docmeta.h"

#include "dom/ldomdocument.h"

namespace {

// docAuthors reads at most 16 author elements; any after those are ignored.
constexpr int kMaxAuthors = 16;

// 0xA0 is the no-break space, so it is trimmed like ordinary spaces.
bool isTrimmedSpace(lvchar16 c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0xA0;
}

LVString16 trimmed(const LVString16& s) {
    int32_t b = 0, e = s.length();
    while (b < e && isTrimmedSpace(s[b])) ++b;
    while (e > b && isTrimmedSpace(s[e - 1])) --e;
    // Returns the input itself when there is nothing to trim. Example: "  ab " gives b = 2 and e =
    // 4, so the result is substr(2, 2), "ab".
    return b == 0 && e == s.length() ? s : s.substr(b, e - b);
}

// Callers treat a 0 result as a name the document does not know.
uint16_t elementId(const lxmlDocBase* doc, const char* name) {
    return doc->findElementNameIndex(LVString16(name));
}

// /FictionBook/description/title-info, or null.
ldomNode* titleInfo(const lxmlDocBase* doc) {
    ldomNode* root = doc ? doc->getRootNode() : nullptr;
    if (!root) return nullptr;
    // The trailing 0 ends the path. A step whose name is unknown can match nothing, so the
    // function returns null before searching.
    const uint16_t path[] = {elementId(doc, "FictionBook"), elementId(doc, "description"),
                             elementId(doc, "title-info"), 0};
    for (int i = 0; i < 3; ++i)
        if (!path[i]) return nullptr;
    return root->findChildElement(path);
}

// Empty when the parent is null, the name is unknown, or no such child exists.
LVString16 childText(const lxmlDocBase* doc, const ldomNode* parent, const char* name) {
    uint16_t id = elementId(doc, name);
    ldomNode* child =
        parent && id ? parent->findChildElement(ldomNode::kAnyNamespace, id, -1) : nullptr;
    return child ? trimmed(child->getText()) : LVString16();
}

ldomNode* firstSequence(const lxmlDocBase* doc) {
    ldomNode* info = titleInfo(doc);
    uint16_t id = elementId(doc, "sequence");
    return info && id ? info->findChildElement(ldomNode::kAnyNamespace, id, -1) : nullptr;
}

}  // namespace

LVString16 docBookTitle(const lxmlDocBase* doc) {
    return childText(doc, titleInfo(doc), "book-title");
}

LVString16 docLanguage(const lxmlDocBase* doc) { return childText(doc, titleInfo(doc), "lang"); }

// A missing sequence or a blank name gives false, with name empty and number 0. A number that does
// not parse as a decimal becomes 0, but the result is still true.
bool docSeriesParts(const lxmlDocBase* doc, LVString16& name, int32_t& number) {
    name.clear();
    number = 0;
    ldomNode* seq = firstSequence(doc);
    if (!seq) return false;
    name = trimmed(seq->getAttributeValue("", "name"));
    if (name.empty()) return false;
    if (!trimmed(seq->getAttributeValue("", "number")).parseDecimal(number)) number = 0;
    return true;
}

// Example: name "Dune" and number "2" give "(Dune #2)"; with no number the result is "(Dune)".
LVString16 docSeries(const lxmlDocBase* doc) {
    ldomNode* seq = firstSequence(doc);
    if (!seq) return LVString16();
    LVString16 name = trimmed(seq->getAttributeValue("", "name"));
    if (name.empty()) return LVString16();
    LVString16 number = trimmed(seq->getAttributeValue("", "number"));
    LVString16 out("(");
    out.append(name);
    if (!number.empty()) {
        out.append(LVString16(" #"));
        out.append(number);
    }
    out.append(1, u')');
    return out;
}

// Each author's first, middle and last names are joined by single spaces, and empty parts are
// skipped. An author with no parts is left out. Authors are joined by the delimiter, or by ", "
// when it is empty. With shortMiddleName, "Ronald" becomes "R." (its first UTF-16 unit).
LVString16 docAuthors(const lxmlDocBase* doc, const LVString16& delimiter, bool shortMiddleName) {
    ldomNode* info = titleInfo(doc);
    uint16_t authorId = elementId(doc, "author");
    if (!info || !authorId) return LVString16();
    LVString16 sep = delimiter.empty() ? LVString16(", ") : delimiter;
    LVString16 out;
    for (int i = 0; i < kMaxAuthors; ++i) {
        ldomNode* author = info->findChildElement(ldomNode::kAnyNamespace, authorId, i);
        if (!author) break;
        LVString16 middle = childText(doc, author, "middle-name");
        if (shortMiddleName && !middle.empty()) {
            middle = middle.substr(0, 1);
            middle.append(1, u'.');
        }
        LVString16 name;
        for (const LVString16& part :
             {childText(doc, author, "first-name"), middle, childText(doc, author, "last-name")}) {
            if (part.empty()) continue;
            if (!name.empty()) name.append(1, u' ');
            name.append(part);
        }
        if (name.empty()) continue;
        if (!out.empty()) out.append(sep);
        out.append(name);
    }
    return out;
}
