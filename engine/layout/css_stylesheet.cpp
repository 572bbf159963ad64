#include "layout/css_stylesheet.h"

#include <algorithm>

#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "foundation/log.h"

namespace {

// Drops a rule that did not parse, or an at-rule: up to the "}" that closes
// the block it opens, nested blocks included (an at-rule statement without a
// block ends at its ";"). A stray "}" is dropped alone.
void skipBadRule(const char*& s) {
    bool atRule = *s == '@';
    int depth = 0;
    while (*s) {
        char c = *s++;
        if (c == ';' && atRule && depth == 0) return;
        if (c == '{') ++depth;
        if (c == '}' && --depth <= 0) return;
    }
}

}  // namespace

bool LVCssStyleSheet::parse(const char* text) {
    if (!text || !doc_) return !empty();
    const char* s = text;
    for (;;) {
        css::skipSpaces(s);
        if (!*s) break;
        std::vector<LVCssSelectorChain> group;
        bool ok = true;
        for (;;) {
            LVCssSelectorChain chain;
            if (!chain.parse(s, doc_)) {
                ok = false;
                break;
            }
            group.push_back(std::move(chain));
            if (*s == ',') {
                ++s;
                continue;
            }
            break;  // at "{"
        }
        LVCssDeclRef decl;
        if (ok) {
            decl = LVCssDeclRef(new LVCssDeclBlock());
            ok = decl->parse(s);
        }
        if (!ok) {
            skipBadRule(s);
            continue;
        }
        int32_t rule = nextRule_++;
        for (LVCssSelectorChain& chain : group) {
            if (!decl->empty()) chain.decl = decl;
            chain.ruleIndex = rule;
            chain.sequence = nextSequence_++;
            insert(std::move(chain));
        }
    }
    return !empty();
}

void LVCssStyleSheet::insert(LVCssSelectorChain&& chain) {
    uint16_t id = chain.elementId();
    if (buckets_.size() <= id) buckets_.resize(static_cast<size_t>(id) + 1);
    std::vector<LVCssSelectorChain>& list = buckets_[id];
    // Before the first entry of greater rank, so equal ranks keep text order.
    auto at = std::find_if(list.begin(), list.end(),
                           [&](const LVCssSelectorChain& c) { return c.rank() > chain.rank(); });
    list.insert(at, std::move(chain));
    ++chainCount_;
}

void LVCssStyleSheet::apply(const ldomNode* node, LVComputedStyle& style) const {
    forEachMatch(node, [&](const LVCssSelectorChain& chain) {
        if (chain.decl) chain.decl->apply(style);
    });
}

void LVCssStyleSheet::apply(const ldomNode* node, uint16_t id, LVComputedStyle& style) const {
    forEachMatch(node, id, [&](const LVCssSelectorChain& chain) {
        if (chain.decl) chain.decl->apply(style);
    });
}

uint32_t LVCssStyleSheet::getHash() const {
    uint32_t h = 0;
    for (size_t i = 0; i < buckets_.size(); ++i) {
        const std::vector<LVCssSelectorChain>& list = buckets_[i];
        if (list.empty()) continue;
        // hash(chain) = (r * 31 + hash(next chain)), then * 31 + d when the
        // chain has a block: computed from the end of the list.
        uint32_t next = 0;
        for (size_t k = list.size(); k-- > 0;) {
            const LVCssSelectorChain& c = list[k];
            uint32_t v = c.conditionHash() * 31 + next;
            if (c.decl) v = v * 31 + c.decl->getHash();
            next = v;
        }
        h = h * 31 + static_cast<uint32_t>(i) * 15324u + next;
    }
    return h;
}

void LVCssStyleSheet::clear() {
    buckets_.clear();
    chainCount_ = 0;
    nextRule_ = 0;
    nextSequence_ = 0;
}

std::vector<const LVCssSelectorChain*> LVCssStyleSheet::chainsInTextOrder() const {
    std::vector<const LVCssSelectorChain*> all;
    all.reserve(static_cast<size_t>(chainCount_));
    for (const auto& list : buckets_)
        for (const LVCssSelectorChain& c : list) all.push_back(&c);
    std::sort(all.begin(), all.end(), [](const LVCssSelectorChain* a, const LVCssSelectorChain* b) {
        return a->sequence < b->sequence;
    });
    return all;
}
