// Navigation inside MOBI 6 books: links name their targets by byte offset
// into the decoded text (<a filepos="N">). The rewrite inserts an anchor
// element with the id "fileposN" at every offset a link names (before the
// tag the offset falls into, if any) and turns every filepos attribute into
// href="#fileposN"; <mbp:pagebreak/> becomes an empty div whose style
// breaks the page before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct Mobi6Navigation {
    size_t links = 0;       // filepos attributes rewritten
    size_t anchors = 0;     // distinct targets inserted
    size_t pageBreaks = 0;  // <mbp:pagebreak/> turned into page-breaking blocks
    // The offset the guide's "toc" reference names, or -1.
    int64_t tocOffset = -1;
};

// Rewrites text in place, also anchoring moreTargets (offsets named by the
// book's index); returns what it found.
Mobi6Navigation mobi6Navigate(std::string& text, const std::vector<uint64_t>& moreTargets = {});

// The offset the guide's "toc" reference names, or -1 (what mobi6Navigate
// reports as tocOffset, without rewriting).
int64_t mobi6GuideTocOffset(const std::string& text);

// The inline contents page at offset (the guide's toc reference): the
// labels and targets of its filepos links, up to the next page break.
std::vector<std::pair<std::string, uint64_t>> mobi6InlineToc(const std::string& text,
                                                             uint64_t offset);

// The id of the anchor for offset.
std::string mobi6AnchorId(uint64_t offset);
