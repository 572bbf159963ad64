/*
 * Turns selector text into condition chains and tests them against document elements. parse
 * collects each compound's tests and combinators in text order, then reverses the list so matching
 * starts with the element's own tests and climbs leftwards. checkConditions walks that list,
 * moving a cursor node to the parent, an ancestor or the preceding sibling at each combinator. An
 * LVCssMatchCache built for the element reads its class words and id at most once, however many
 * chains are tried, and its ancestor arrays let the walk climb without parent links.
 */
#include "layout/css_selector.h"

#include <algorithm>

#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "foundation/log.h"

namespace {

// An attribute name in a selector, with an optional namespace before it:
// "epub|type", "*|type", and the escaped form "epub\:type" all name the
// attribute "type" (attribute tests look at every namespace).
bool readAttributeName(const char*& s, LVString8& name) {
    const char* p = s;
    LVString8 first;
    if (*p == '*' && p[1] == '|') {
        p += 2;
    } else if (*p == '|') {
        ++p;
    } else {
        if (!css::readIdent(p, first)) return false;
        // After a namespace prefix, "\:" or a single "|" separates it from the name; a "|"
        // followed by "=" is the |= operator, so "lang|=en" keeps "lang" as the name.
        if (p[0] == '\\' && p[1] == ':') {
            p += 2;
        } else if (p[0] == '|' && p[1] != '=') {
            ++p;
        } else {
            name = first;
            s = p;
            return true;
        }
    }
    if (!css::readIdent(p, name)) return false;
    s = p;
    return true;
}

// One attribute-style test at s ('.', '#' or '['); false when it does not
// parse.
bool parseAttributeTest(const char*& s, lxmlDocBase* doc, LVCssCondition& out) {
    LVString8 name;
    // Class values are lowered so they compare with the lowered words of splitClassWords; ids keep
    // their case. Both store the value's hash for the index and the class shortcut.
    if (*s == '.' || *s == '#') {
        bool isClass = *s == '.';
        ++s;
        css::skipSpaces(s);
        if (!css::readIdent(s, name)) return false;
        out.kind = isClass ? cssc_class : cssc_id;
        out.value = decodeUtf8(name.c_str(), static_cast<size_t>(name.length()));
        if (isClass) out.value.toLower();
        out.valueHash = out.value.hash();
        return true;
    }
    if (*s != '[') return false;
    ++s;
    css::skipSpaces(s);
    if (!readAttributeName(s, name)) return false;
    css::skipSpaces(s);
    // Attributes are matched by index, so every namespace form of a name ends at the same id.
    out.attrId = doc->getAttrNameIndex(name.c_str());
    if (*s == ']') {
        ++s;
        out.kind = cssc_attr_set;
        return true;
    }
    if (*s == '=') {
        out.kind = cssc_attr_eq;
        ++s;
    } else if (s[0] == '~' && s[1] == '=') {
        out.kind = cssc_attr_has;
        s += 2;
    } else if (s[0] == '|' && s[1] == '=') {
        out.kind = cssc_attr_starts;
        s += 2;
    } else {
        return false;
    }
    css::skipSpaces(s);
    const char* start = s;
    // Quoted values run to the matching quote with no escapes; a missing closing quote fails the
    // test.
    if (*s == '"' || *s == '\'') {
        char quote = *s;
        start = ++s;
        while (*s && *s != quote) ++s;
        if (*s != quote) return false;
        out.value = decodeUtf8(start, static_cast<size_t>(s - start));
        ++s;
        css::skipSpaces(s);
    } else {
        while (*s && *s != ' ' && *s != '\t' && *s != ']') ++s;
        if (s == start) return false;
        out.value = decodeUtf8(start, static_cast<size_t>(s - start));
    }
    if (*s != ']') return false;
    ++s;
    return true;
}

bool isClassBlank(lvchar16 c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// Whether word occurs in text as a blank-separated word; every occurrence is
// tried.
bool containsWord(const LVString16& text, const LVString16& word) {
    if (word.empty()) return false;
    // Each occurrence is checked for a space or the text's edge on both sides: in "ab a" the word
    // "a" fails at 0 ("b" follows) and matches at 3.
    for (int32_t at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        int32_t end = at + word.length();
        bool before = at == 0 || text[at - 1] == u' ';
        bool after = end == text.length() || text[end] == u' ';
        if (before && after) return true;
    }
    return false;
}

// Whether a class attribute holds the (lower-case) class name.
bool hasClass(const LVString16& classes, const LVString16& name) {
    // Compares against lowered, de-duplicated words, so ".note" matches class "Big NOTE".
    std::vector<LVCssClassWord> words;
    splitClassWords(classes, words);
    for (const LVCssClassWord& w : words)
        if (w.name == name) return true;
    return false;
}

}  // namespace

LVString16 unprefixedId(const LVString16& id) {
    static const char kPrefix[] = "_doc_fragment_";
    constexpr int32_t n = sizeof kPrefix - 1;
    // The prefix must be followed by at least one digit, a "_" and at least one more character:
    // "_doc_fragment_3_guide" stops the digit scan at 15, finds "_" there and returns "guide";
    // "_doc_fragment_3_" is returned whole.
    if (id.length() <= n + 1) return id;
    for (int32_t i = 0; i < n; ++i)
        if (id[i] != static_cast<lvchar16>(kPrefix[i])) return id;
    int32_t k = n;
    while (k < id.length() && id[k] >= u'0' && id[k] <= u'9') ++k;
    if (k == n || k + 1 >= id.length() || id[k] != u'_') return id;
    return id.substr(k + 1);
}

void splitClassWords(const LVString16& classes, std::vector<LVCssClassWord>& out) {
    out.clear();
    int32_t n = classes.length();
    for (int32_t i = 0; i < n;) {
        while (i < n && isClassBlank(classes[i])) ++i;
        int32_t start = i;
        while (i < n && !isClassBlank(classes[i])) ++i;
        if (i == start) continue;
        LVString16 word = classes.substr(start, i - start);
        word.toLower();
        uint32_t h = word.hash();
        bool seen = false;
        // Hashes are compared first so most earlier words are passed over without comparing text;
        // "A a" keeps only "a".
        for (const LVCssClassWord& w : out) seen = seen || (w.hash == h && w.name == word);
        if (!seen) out.push_back({h, word});
    }
}

const std::vector<LVCssClassWord>& LVCssMatchCache::classWords() {
    // The class attribute is split on the first call and the words kept for every later chain
    // tried on node.
    if (!haveClass) {
        splitClassWords(node->getAttributeValue(AttrClass), classes);
        haveClass = true;
    }
    return classes;
}

void LVCssMatchCache::readId() {
    if (haveId) return;
    id = node->getAttributeValue(AttrId);
    shortId = unprefixedId(id);
    haveId = true;
}

const LVCssCondition* LVCssSelectorChain::indexKey() const {
    const LVCssCondition* id = nullptr;
    for (const LVCssCondition& c : conditions_) {
        // Only tests before the first combinator belong to the element itself; a class test wins
        // over an id test wherever it stands, so "#a.b" is keyed by "b".
        if (c.kind == cssc_parent || c.kind == cssc_ancestor || c.kind == cssc_predecessor) break;
        if (c.kind == cssc_class) return &c;
        if (c.kind == cssc_id && !id) id = &c;
    }
    return id;
}

bool LVCssSelectorChain::parse(const char*& cursor, lxmlDocBase* doc) {
    const char* s = cursor;
    std::vector<LVCssCondition> parsed;  // in text order; reversed at the end
    elementId_ = 0;
    for (;;) {
        // One compound: an element name, "*", or straight into its tests.
        css::skipSpaces(s);
        LVString8 name;
        if (*s == '*') {
            elementId_ = 0;
            ++s;
        } else if (*s == '.' || *s == '#' || *s == '[') {
            elementId_ = 0;
        } else if (css::readIdent(s, name)) {
            elementId_ = doc->getElementNameIndex(name.c_str());
        } else {
            return false;
        }
        // Whether blanks follow the name decides what comes next: tests only when they touch the
        // name, a descendant combinator when blanks precede another compound.
        bool spaced = css::skipSpaces(s);
        if (*s == ',' || *s == '{') break;
        if (!spaced) {
            while (*s == '[' || *s == '.' || *s == '#') {
                LVCssCondition c;
                if (!parseAttributeTest(s, doc, c)) return false;
                parsed.push_back(c);
                spaced = css::skipSpaces(s);
                // A blank after a test ends this compound, so "p.a .b" reads ".b" as a new
                // compound under a descendant combinator.
                if (spaced) break;
            }
        }
        LVCssCondition combinator;
        // The combinator carries the element id of the compound on its left, the one matching will
        // step to.
        combinator.elementId = elementId_;
        if (*s == '>') {
            combinator.kind = cssc_parent;
            ++s;
        } else if (*s == '+') {
            combinator.kind = cssc_predecessor;
            ++s;
        } else if (*s == ',' || *s == '{') {
            break;
        } else if (css::isIdentStart(*s) ||
                   (spaced && (*s == '*' || *s == '.' || *s == '#' || *s == '['))) {
            // White space before the next compound: a descendant.
            combinator.kind = cssc_ancestor;
        } else {
            return false;
        }
        parsed.push_back(combinator);
        elementId_ = 0;
    }
    // Reversal puts the rightmost compound's tests first and each combinator before its compound's
    // tests; "a.x > b.y" becomes .y, parent(a), .x.
    std::reverse(parsed.begin(), parsed.end());
    conditions_ = std::move(parsed);
    cursor = s;
    return true;
}

bool LVCssSelectorChain::check(const ldomNode* node, LVCssMatchCache* cache) const {
    if (!node || !node->isElement()) return false;
    if (elementId_ && node->getNodeId() != elementId_) return false;
    return checkConditions(node, cache);
}

bool LVCssSelectorChain::checkConditions(const ldomNode* node, LVCssMatchCache* cache) const {
    if (!node || !node->isElement()) return false;
    // The cached ancestors are used only when the cache was built for this very node; otherwise
    // level is -1 and the walk reads parent links.
    const ldomNode* cur = node;
    // With known ancestors: the number of them above cur (cur and its
    // siblings have ancestors[0 .. level)); -1 once off the known path.
    const LVCssAncestors* up = cache && cache->node == node ? cache->ancestors : nullptr;
    int level = up ? up->count : -1;
    // Moves cur to its parent; false when there is none.
    auto toParent = [&]() {
        if (level > 0) {
            cur = up->nodes[--level];
            return true;
        }
        // At level 0 the topmost known ancestor has been reached and is treated as having no
        // parent.
        if (level == 0) return false;
        cur = cur->getParentNode();
        return cur != nullptr;
    };
    auto curId = [&]() {
        // With level equal to count, cur is node itself and its id is read from the node; below
        // that, ids[level] holds cur's id.
        return level >= 0 && level < up->count ? up->ids[level] : cur->getNodeId();
    };
    for (const LVCssCondition& c : conditions_) {
        if (!cur || !cur->isElement()) return false;
        switch (c.kind) {
            case cssc_parent:
                if (!toParent() || !cur->isElement()) return false;
                if (c.elementId && curId() != c.elementId) return false;
                break;
            case cssc_ancestor:
                for (;;) {
                    if (!toParent()) return false;
                    if (cur->isElement() && (!c.elementId || curId() == c.elementId)) break;
                }
                break;
            case cssc_predecessor: {
                // The preceding sibling is found through the parent by index and must be an
                // element, so a text node between two elements fails the "+" test. The level
                // stays, since siblings share ancestors.
                ldomNode* parent = cur->getParentNode();
                int index = cur->getNodeIndex();
                if (!parent || index <= 0) return false;
                ldomNode* prev = parent->getChildNode(index - 1);
                if (!prev || !prev->isElement()) return false;
                if (c.elementId && prev->getNodeId() != c.elementId) return false;
                cur = prev;
                break;
            }
            case cssc_attr_set:
                if (!cur->hasAttribute(c.attrId)) return false;
                break;
            case cssc_attr_eq:
                if (!cur->hasAttribute(c.attrId) || cur->getAttributeValue(c.attrId) != c.value)
                    return false;
                break;
            case cssc_attr_has:
                if (!containsWord(cur->getAttributeValue(c.attrId), c.value)) return false;
                break;
            case cssc_attr_starts: {
                if (!cur->hasAttribute(c.attrId)) return false;
                LVString16 v = cur->getAttributeValue(c.attrId);
                // A plain prefix test: "en" matches "en-US" and also "english".
                if (v.length() < c.value.length() || v.substr(0, c.value.length()) != c.value)
                    return false;
                break;
            }
            case cssc_id:
                // The cached id serves only node itself; elements reached after a combinator read
                // their own attribute.
                if (cache && cur == cache->node) {
                    cache->readId();
                    // A selector id matches the stored id or its unprefixed form, so "#guide"
                    // matches "_doc_fragment_3_guide".
                    if (cache->id != c.value && cache->shortId != c.value) return false;
                } else {
                    LVString16 id = cur->getAttributeValue(AttrId);
                    if (id != c.value && unprefixedId(id) != c.value) return false;
                }
                break;
            case cssc_class:
                if (cache && cur == cache->node) {
                    // Different hashes, different names: most words fail
                    // without comparing the text.
                    bool found = false;
                    // A condition hash of 0 means the hash is not known, so only the names are
                    // compared.
                    for (const LVCssClassWord& w : cache->classWords())
                        if ((!c.valueHash || w.hash == c.valueHash) && w.name == c.value) {
                            found = true;
                            break;
                        }
                    if (!found) return false;
                } else if (!hasClass(cur->getAttributeValue(AttrClass), c.value)) {
                    return false;
                }
                break;
            default:
                return false;
        }
    }
    return true;
}

uint32_t LVCssSelectorChain::conditionHash() const {
    uint32_t r = 0;
    // The hash follows the order of the conditions, so the same tests in another order give
    // another value.
    for (const LVCssCondition& c : conditions_)
        r = (r + static_cast<uint32_t>(c.kind) * 31 + c.elementId + c.attrId) * 31 + c.value.hash();
    return r;
}

LVString8 LVCssSelectorChain::toString(const lxmlDocBase* doc) const {
    // Compounds from the right: element id, its tests, and the combinator
    // that joins it to the compound on its left.
    struct Compound {
        uint16_t elementId = 0;
        LVString8 tests;
        const char* joiner = "";
    };
    // compounds[0] is the rightmost compound, the one the chain applies to; each combinator opens
    // the next compound to its left.
    std::vector<Compound> compounds(1);
    compounds[0].elementId = elementId_;
    std::vector<LVString8> pending;
    auto flushTests = [&]() {
        // Tests of one compound sit in reverse text order in conditions_, so they are appended
        // backwards: conditions .b, .a write ".a.b".
        for (size_t k = pending.size(); k-- > 0;) compounds.back().tests.append(pending[k]);
        pending.clear();
    };
    for (const LVCssCondition& c : conditions_) {
        LVString8 v = encodeUtf8(c.value);
        LVString8 attr = encodeUtf8(doc->getAttrName(c.attrId));
        switch (c.kind) {
            case cssc_parent:
            case cssc_ancestor:
            case cssc_predecessor: {
                flushTests();
                Compound next;
                next.elementId = c.elementId;
                // The joiner is stored on the compound right of the combinator and written after
                // its left neighbour.
                compounds.back().joiner = c.kind == cssc_parent        ? " > "
                                          : c.kind == cssc_predecessor ? " + "
                                                                       : " ";
                compounds.push_back(next);
                break;
            }
            case cssc_attr_set:
                pending.push_back("[" + attr + "]");
                break;
            case cssc_attr_eq:
                pending.push_back("[" + attr + "=\"" + v + "\"]");
                break;
            case cssc_attr_has:
                pending.push_back("[" + attr + "~=\"" + v + "\"]");
                break;
            case cssc_attr_starts:
                pending.push_back("[" + attr + "|=\"" + v + "\"]");
                break;
            case cssc_id:
                pending.push_back("#" + v);
                break;
            case cssc_class:
                pending.push_back("." + v);
                break;
            default:
                break;
        }
    }
    flushTests();
    LVString8 out;
    for (size_t k = compounds.size(); k-- > 0;) {
        const Compound& c = compounds[k];
        if (c.elementId)
            out.append(encodeUtf8(doc->getElementName(c.elementId)));
        else if (c.tests.empty())
            out.append("*");
        out.append(c.tests);
        // Compounds are written from the leftmost; "body > p" is stored as p (joiner " > "), body
        // and comes out as "body > p".
        if (k > 0) out.append(compounds[k - 1].joiner);
    }
    return out;
}
