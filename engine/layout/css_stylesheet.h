// A stylesheet: selector chains bucketed by element id, slot 0 holding the
// chains that name no element.
//
// Applying a stylesheet to an element runs the chains of the element's own
// bucket first, then those of slot 0, each in text order, so for one
// property a rule without an element name ("*", ".x", "#y", "[a]") wins
// over a rule that names the element, whatever their order in the text.
#pragma once

#include <cstdint>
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
    void insert(LVCssSelectorChain&& chain);
    const std::vector<LVCssSelectorChain>* bucket(uint16_t id) const {
        return id < buckets_.size() ? &buckets_[id] : nullptr;
    }

    lxmlDocBase* doc_ = nullptr;
    std::vector<std::vector<LVCssSelectorChain>> buckets_;
    int32_t chainCount_ = 0;
    int32_t nextRule_ = 0;
    int32_t nextSequence_ = 0;
};

template <class Fn>
void LVCssStyleSheet::forEachMatch(const ldomNode* node, Fn&& fn) const {
    if (!node || !node->isElement()) return;
    forEachMatch(node, node->getNodeId(), fn);
}

// A chain sits in the bucket of the element it names, so the chains of the
// element's own bucket and of slot 0 need no element test.
template <class Fn>
void LVCssStyleSheet::forEachMatch(const ldomNode* node, uint16_t id, Fn&& fn,
                                   const LVCssAncestors* ancestors) const {
    if (!node || !node->isElement()) return;
    LVCssMatchCache cache(node, ancestors);
    if (id) {
        if (const auto* own = bucket(id))
            for (const LVCssSelectorChain& chain : *own)
                if (chain.checkConditions(node, &cache)) fn(chain);
    }
    if (const auto* any = bucket(0))
        for (const LVCssSelectorChain& chain : *any)
            if (chain.checkConditions(node, &cache)) fn(chain);
}
