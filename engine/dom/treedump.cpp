/*
 * Writes a node's subtree as XML text, and a document's text as one string. dumpTreeXml walks the
 * tree with an explicit stack of (element, next child) pairs. It writes start tags on the way down
 * and end tags when an element's children run out. The escape helpers turn text and attribute
 * values into UTF-8 with entity or hex references. With indent, each node starts a new line, two
 * blanks per level.
 */
#include "dom/treedump.h"

#include <string>
#include <utility>
#include <vector>

#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "dom/range.h"

namespace {

// Control characters, DEL and the no-break space are written as hex references, such as "&#x9;"
// for a tab and "&#xA0;" for U+00A0. None of them is above 0xFF, so two hex digits suffice.
bool needsEscape(lvchar16 c, bool attribute) {
    return c == u'&' || c == u'<' || c == u'>' || (attribute && c == u'"') || c < 0x20 ||
           c == 0x7F || c == 0xA0;
}

// Runs of characters that need no escape are encoded to UTF-8 in one call
// (a surrogate pair inside a run becomes one four-byte sequence).
void appendEscaped(std::string& out, const LVString16& s, bool attribute) {
    const lvchar16* p = s.c_str();
    const int32_t n = s.length();
    for (int32_t i = 0; i < n; ++i) {
        int32_t run = i;
        while (run < n && !needsEscape(p[run], attribute)) ++run;
        if (run > i) {
            LVString8 u = encodeUtf8(p + i, static_cast<size_t>(run - i));
            out.append(u.c_str(), static_cast<size_t>(u.length()));
            i = run;
            // After a run, i points at the character that stopped it. The continue statements in
            // the switch go on to the next character.
            if (i >= n) break;
        }
        lvchar16 c = p[i];
        switch (c) {
            case u'&':
                out += "&amp;";
                continue;
            case u'<':
                out += "&lt;";
                continue;
            case u'>':
                out += "&gt;";
                continue;
            case u'"':
                if (attribute) {
                    out += "&quot;";
                    continue;
                }
                break;
            default:
                break;
        }
        static const char kHex[] = "0123456789ABCDEF";
        out += "&#x";
        if (c >= 0x10) out += kHex[c >> 4];
        out += kHex[c & 0xF];
        out += ';';
    }
}

void appendUtf8(std::string& out, const LVString16& s) {
    LVString8 u = encodeUtf8(s);
    out.append(u.c_str(), static_cast<size_t>(u.length()));
}

void appendName(std::string& out, const LVString16& ns, const LVString16& name) {
    if (!ns.empty()) {
        appendUtf8(out, ns);
        out += ':';
    }
    appendUtf8(out, name);
}

void appendStartTag(std::string& out, const ldomNode* e, bool empty) {
    const ldomDocument* doc = e->getDocument();
    out += '<';
    appendName(out, e->getNodeNsName(), e->getNodeName());
    // An attribute that cannot be read is left out.
    for (int i = 0; i < e->getAttrCount(); ++i) {
        ldomAttribute a;
        if (!e->getAttribute(i, a)) continue;
        out += ' ';
        appendName(out, doc->getNsName(a.nsid), doc->getAttrName(a.id));
        out += "=\"";
        appendEscaped(out, doc->getAttrValue(a.valueIndex), true);
        out += '"';
    }
    out += empty ? "/>" : ">";
}

void appendEndTag(std::string& out, const ldomNode* e) {
    out += "</";
    appendName(out, e->getNodeNsName(), e->getNodeName());
    out += '>';
}

}  // namespace

LVString8 dumpTreeXml(const ldomNode* node, bool indent) {
    std::string out;
    if (!node || node->isNull()) return LVString8();
    auto newLine = [&](int level) {
        if (!indent) return;
        // No line feed is written before the first output, so the text never starts with a blank
        // line.
        if (!out.empty()) out += '\n';
        out.append(static_cast<size_t>(2 * level), ' ');
    };
    // (element, next child) pairs; the root element only holds its children.
    std::vector<std::pair<const ldomNode*, int>> stack;
    // The root writes no tags, so its children start at level 0. After the root is entered the
    // stack holds one pair, and -1 + 1 gives 0.
    int base = node->isRoot() ? -1 : 0;
    auto enter = [&](const ldomNode* n, int level) {
        if (n->isText()) {
            newLine(level);
            appendEscaped(out, n->getText(), false);
            return;
        }
        int count = n->getChildCount();
        if (!n->isRoot()) {
            newLine(level);
            const ldomNode* only = count == 1 ? n->getChildNode(0) : nullptr;
            // An empty element becomes self-closing. One holding a single text node is written on
            // one line, as in <b>text</b>, and is never pushed.
            if (count == 0 || (only && only->isText())) {
                appendStartTag(out, n, count == 0);
                if (only) {
                    appendEscaped(out, only->getText(), false);
                    appendEndTag(out, n);
                }
                return;
            }
            appendStartTag(out, n, false);
        }
        stack.emplace_back(n, 0);
    };
    enter(node, 0);
    while (!stack.empty()) {
        const ldomNode* n = stack.back().first;
        // The pair is read and advanced before enter is called, since enter may push onto the
        // stack and so move its elements.
        int i = stack.back().second++;
        int level = base + static_cast<int>(stack.size());
        if (i < n->getChildCount()) {
            if (const ldomNode* c = n->getChildNode(i)) enter(c, level);
            continue;
        }
        stack.pop_back();
        if (!n->isRoot()) {
            // The end tag lines up with its start tag, one level above the children.
            newLine(level - 1);
            appendEndTag(out, n);
        }
    }
    if (indent && !out.empty()) out += '\n';
    return LVString8(out.c_str(), static_cast<int32_t>(out.size()));
}

LVString16 dumpDocumentText(const ldomDocument* doc, int32_t maxLength) {
    if (!doc || !doc->getRootNode()) return LVString16();
    return ldomXRange(doc->getRootNode()).getRangeText(u'\n', maxLength);
}
