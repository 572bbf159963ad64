// Selectors: a chain of conditions tested against an element.
//
// A chain names the element it applies to (0 for "*" or a selector that
// starts with a class, id or attribute test) and lists its conditions from
// the rightmost compound leftwards: the tests of the element itself first,
// then each combinator carrying the element name of the compound it leads
// to, followed by that compound's own tests. "body > section[id] title" is
// title: ancestor(section), [id], parent(body).
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/lvstring.h"
#include "layout/css_parser.h"

class lxmlDocBase;
class ldomNode;

enum LVCssConditionKind : int32_t {
    cssc_parent = 1,       // ">": the parent has the element id
    cssc_ancestor = 2,     // descendant white space: some ancestor has it
    cssc_predecessor = 3,  // "+": the preceding sibling node is such an element
    cssc_attr_set = 4,     // [a]
    cssc_attr_eq = 5,      // [a="v"]
    cssc_attr_has = 6,     // [a~="v"]: v is one of the blank-separated words
    cssc_attr_starts = 7,  // [a|="v"]: the value starts with v
    cssc_id = 8,           // #v: the id as written in its file
    cssc_class = 9,        // .v: one of the element's classes, case ignored
};

struct LVCssCondition {
    int32_t kind = 0;
    uint16_t elementId = 0;  // combinators: the related element (0 = any)
    uint16_t attrId = 0;     // attribute tests
    LVString16 value;        // attribute, id and class tests (class in lower case)
    uint32_t valueHash = 0;  // value.hash() for class and id tests (0: not known)
};

// An id as its book wrote it: files merged into one tree have their ids
// prefixed with their fragment's ("_doc_fragment_3_guide" is "guide" of
// the fourth file); other ids are returned as they are.
LVString16 unprefixedId(const LVString16& id);
// The blank-separated words of a class attribute, in lower case, each once,
// with their hashes.
struct LVCssClassWord {
    uint32_t hash;
    LVString16 name;
};
void splitClassWords(const LVString16& classes, std::vector<LVCssClassWord>& out);

// The ancestors of an element, from the topmost down to its parent, with
// their element ids: a walk over the tree that has them at hand lets
// matching go up without reading parent links and names from the nodes.
struct LVCssAncestors {
    const ldomNode* const* nodes = nullptr;
    const uint16_t* ids = nullptr;
    int count = 0;
};

// The classes and id of the element being matched, read once for all the
// chains tried on it, and its ancestors when the caller knows them.
struct LVCssMatchCache {
    explicit LVCssMatchCache(const ldomNode* n, const LVCssAncestors* a = nullptr)
        : node(n), ancestors(a) {}
    const ldomNode* node;
    const LVCssAncestors* ancestors;
    bool haveClass = false;
    bool haveId = false;
    std::vector<LVCssClassWord> classes;
    LVString16 id;       // as stored
    LVString16 shortId;  // as written in its file (unprefixedId)
    // Reads the classes and the id of node on first use.
    const std::vector<LVCssClassWord>& classWords();
    void readId();
};

class LVCssSelectorChain {
public:
    // Parses one selector at s, up to (not including) the "," or "{" that
    // ends it. Element and attribute names get ids from doc's name tables,
    // new names new ids. Pseudo-classes, pseudo-elements and unknown
    // combinators fail.
    bool parse(const char*& s, lxmlDocBase* doc);
    // True when the element passes every condition. cache, when given,
    // belongs to node.
    bool check(const ldomNode* node, LVCssMatchCache* cache = nullptr) const;
    // check without the test of node's own name (the caller knows that it
    // matches).
    bool checkConditions(const ldomNode* node, LVCssMatchCache* cache = nullptr) const;

    uint16_t elementId() const { return elementId_; }
    int32_t rank() const { return rank_; }
    // The test a stylesheet indexes the chain by: the first class test of
    // the element itself, else its first id test; null when it has neither.
    const LVCssCondition* indexKey() const;
    // Conditions in matching order (see the header comment).
    const std::vector<LVCssCondition>& conditions() const { return conditions_; }
    // r = (r + kind * 31 + element id + attribute id) * 31 + value hash, over
    // the conditions in order.
    uint32_t conditionHash() const;
    // The selector written back as CSS text (class names in lower case).
    LVString8 toString(const lxmlDocBase* doc) const;

    // The rule's declarations (null when its block compiled to nothing) and
    // the rule's number within its stylesheet, and the chain's own number
    // (both in text order).
    LVCssDeclRef decl;
    int32_t ruleIndex = 0;
    int32_t sequence = 0;

private:
    uint16_t elementId_ = 0;
    int32_t rank_ = 0;
    std::vector<LVCssCondition> conditions_;
};
