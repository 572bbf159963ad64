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
    // Before the first entry of greater rank, so equal ranks keep text order:
    // at the end unless the last entry ranks higher (ranks are all equal in
    // practice, so adding a rule costs no walk over the list).
    bool appended = list.empty() || list.back().rank() <= chain.rank();
    if (appended) {
        list.push_back(std::move(chain));
    } else {
        auto at = std::upper_bound(
            list.begin(), list.end(), chain.rank(),
            [](int32_t rank, const LVCssSelectorChain& c) { return rank < c.rank(); });
        list.insert(at, std::move(chain));
    }
    ++chainCount_;
    // A chain appended to its list joins the index in place (the lists stay
    // in text order); anything else builds it again on the next match.
    if (index_.valid && appended)
        indexChain(id, static_cast<uint32_t>(list.size() - 1));
    else
        index_.valid = false;
}

void LVCssStyleSheet::indexChain(uint16_t bucket, uint32_t position) const {
    const LVCssCondition* key = buckets_[bucket][position].indexKey();
    if (!key) {
        if (index_.plain.size() <= bucket) index_.plain.resize(static_cast<size_t>(bucket) + 1);
        index_.plain[bucket].push_back(position);
    } else {
        (key->kind == cssc_class ? index_.byClass : index_.byId)[key->valueHash].push_back(
            ChainRef{bucket, position});
    }
}

void LVCssStyleSheet::buildIndex() const {
    index_ = Index();
    index_.plain.resize(buckets_.size());
    for (size_t b = 0; b < buckets_.size(); ++b)
        for (size_t i = 0; i < buckets_[b].size(); ++i)
            indexChain(static_cast<uint16_t>(b), static_cast<uint32_t>(i));
    index_.valid = true;
}

void LVCssStyleSheet::keyedCandidates(uint16_t id, LVCssMatchCache& cache,
                                      std::vector<const LVCssSelectorChain*>& out) const {
    if (!index_.valid) buildIndex();
    const Index& ix = index_;
    auto add = [&](const std::unordered_map<uint32_t, std::vector<ChainRef>>& map, uint32_t hash) {
        auto it = map.find(hash);
        if (it == map.end()) return;
        for (const ChainRef& r : it->second)
            if (r.bucket == 0 || r.bucket == id) out.push_back(&buckets_[r.bucket][r.index]);
    };
    if (!ix.byClass.empty()) {
        // Words with equal hashes share one list: look each hash up once.
        const std::vector<LVCssClassWord>& words = cache.classWords();
        for (size_t w = 0; w < words.size(); ++w) {
            bool seen = false;
            for (size_t k = 0; k < w && !seen; ++k) seen = words[k].hash == words[w].hash;
            if (!seen) add(ix.byClass, words[w].hash);
        }
    }
    if (!ix.byId.empty()) {
        cache.readId();
        if (!cache.id.empty()) {
            uint32_t h = cache.id.hash();
            add(ix.byId, h);
            uint32_t s = cache.shortId.hash();
            if (s != h) add(ix.byId, s);
        }
    }
}

void LVCssStyleSheet::candidates(uint16_t id, LVCssMatchCache& cache,
                                 std::vector<const LVCssSelectorChain*>& out) const {
    // out may hold the keyed chains already (forEachMatch finds them first).
    if (out.empty()) keyedCandidates(id, cache, out);
    bool anyKeyed = !out.empty();
    auto addPlain = [&](const LVCssSelectorChain& c) { out.push_back(&c); };
    if (id) forEachPlain(id, addPlain);
    forEachPlain(0, addPlain);
    if (!anyKeyed) return;
    // The element's own chains first, then those naming no element, each
    // in text order.
    std::sort(out.begin(), out.end(), [](const LVCssSelectorChain* a, const LVCssSelectorChain* b) {
        bool anyA = a->elementId() == 0, anyB = b->elementId() == 0;
        if (anyA != anyB) return !anyA;
        return a->sequence < b->sequence;
    });
    out.erase(std::unique(out.begin(), out.end()), out.end());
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
    index_ = Index();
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
