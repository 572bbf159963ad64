// A stylesheet: selector chains bucketed by element id, slot 0 holding the
// chains that name no element.
//
// Applying a stylesheet to an element runs the chains of the element's own
// bucket first, then those of slot 0, each in text order, so for one
// property a rule without an element name ("*", ".x", "#y", "[a]") wins
// over a rule that names the element, whatever their order in the text.
//
// Matching looks only at the chains that can apply: besides the buckets,
// chains whose element carries a class or id test are indexed by that class
// or id (built once after rules were added), so a book's thousands of
// ".cN" rules cost an element only the ones of its own classes.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "dom/ldomnode.h"
#include "layout/computed_style.h"
#include "layout/css_selector.h"

class lxmlDocBase;

class LVCssStyleSheet {
public:
    // Names resolve through doc's name tables (doc may be null only for an
    // empty stylesheet).
    explicit LVCssStyleSheet(lxmlDocBase* doc = nullptr) : doc_(doc) {}
    // Copies are deep: chains and conditions are duplicated, declaration
    // blocks shared.
    LVCssStyleSheet(const LVCssStyleSheet&) = default;
    LVCssStyleSheet& operator=(const LVCssStyleSheet&) = default;

    void setDocument(lxmlDocBase* doc) { doc_ = doc; }
    lxmlDocBase* document() const { return doc_; }

    // Appends the rules of text. A group of selectors and its block is kept
    // only when every selector and the block parse; otherwise the group is
    // dropped with its whole block (nested blocks included), which is also
    // how at-rules such as @media and @font-face are passed over. True when
    // the stylesheet holds any rule afterwards.
    bool parse(const char* text);
    // Applies every matching chain's declarations to style.
    void apply(const ldomNode* node, LVComputedStyle& style) const;
    // The same for an element whose name id the caller has read already.
    void apply(const ldomNode* node, uint16_t id, LVComputedStyle& style) const;
    // fn(const LVCssSelectorChain&) for every chain that matches node, in
    // the order apply uses.
    template <class Fn>
    void forEachMatch(const ldomNode* node, Fn&& fn) const;
    // The same for an element whose name id the caller has read already and
    // whose ancestors it may know (null when not).
    template <class Fn>
    void forEachMatch(const ldomNode* node, uint16_t id, Fn&& fn,
                      const LVCssAncestors* ancestors = nullptr) const;
    // The stylesheet hash the render cache checks.
    uint32_t getHash() const;
    void clear();

    bool empty() const { return chainCount_ == 0; }
    // Chains held (a rule with two selectors counts two).
    int32_t chainCount() const { return chainCount_; }
    // Every chain in text order.
    std::vector<const LVCssSelectorChain*> chainsInTextOrder() const;
    const std::vector<std::vector<LVCssSelectorChain>>& buckets() const { return buckets_; }

private:
    // Calls fn(chain) for every chain of bucket id without a class or id
    // key, in text order.
    template <class Fn>
    void forEachPlain(uint16_t id, Fn&& fn) const {
        if (id >= index_.plain.size()) return;
        const std::vector<LVCssSelectorChain>& list = buckets_[id];
        for (uint32_t i : index_.plain[id]) fn(list[i]);
    }
    void insert(LVCssSelectorChain&& chain);
    void buildIndex() const;
    // Adds the chain at position of bucket to the index.
    void indexChain(uint16_t bucket, uint32_t position) const;
    // The chains keyed by one of the element's classes or its id that may
    // match an element of name id, in no order.
    void keyedCandidates(uint16_t id, LVCssMatchCache& cache,
                         std::vector<const LVCssSelectorChain*>& out) const;
    // The chains that may match an element of name id (cache belongs to it),
    // in the order apply uses, given out holding its keyed chains (found
    // here when empty); their conditions are still to be checked.
    void candidates(uint16_t id, LVCssMatchCache& cache,
                    std::vector<const LVCssSelectorChain*>& out) const;

    // Where a chain is kept: its bucket and its place in it.
    struct ChainRef {
        uint16_t bucket;
        uint32_t index;
    };
    struct Index {
        bool valid = false;
        // Per bucket, the chains without a class or id key, in text order.
        std::vector<std::vector<uint32_t>> plain;
        // Chains by the hash of their key's class (lower case) or id.
        std::unordered_map<uint32_t, std::vector<ChainRef>> byClass;
        std::unordered_map<uint32_t, std::vector<ChainRef>> byId;
    };

    lxmlDocBase* doc_ = nullptr;
    std::vector<std::vector<LVCssSelectorChain>> buckets_;
    int32_t chainCount_ = 0;
    int32_t nextRule_ = 0;
    int32_t nextSequence_ = 0;
    mutable Index index_;
};

template <class Fn>
void LVCssStyleSheet::forEachMatch(const ldomNode* node, Fn&& fn) const {
    if (!node || !node->isElement()) return;
    forEachMatch(node, node->getNodeId(), fn);
}

// A candidate names the element or no element, so only its conditions are
// checked.
template <class Fn>
void LVCssStyleSheet::forEachMatch(const ldomNode* node, uint16_t id, Fn&& fn,
                                   const LVCssAncestors* ancestors) const {
    if (!node || !node->isElement() || chainCount_ == 0) return;
    LVCssMatchCache cache(node, ancestors);
    if (!index_.valid) buildIndex();
    // Most elements meet no keyed chain: the two plain lists, in order,
    // without building a list.
    std::vector<const LVCssSelectorChain*> keyed;
    keyedCandidates(id, cache, keyed);
    auto check = [&](const LVCssSelectorChain& chain) {
        if (chain.checkConditions(node, &cache)) fn(chain);
    };
    if (keyed.empty()) {
        if (id) forEachPlain(id, check);
        forEachPlain(0, check);
        return;
    }
    candidates(id, cache, keyed);
    for (const LVCssSelectorChain* chain : keyed) check(*chain);
}
