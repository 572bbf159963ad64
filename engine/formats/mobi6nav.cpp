#include "formats/mobi6nav.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "foundation/coroutine.h"

namespace {

bool matchNoCase(const std::string& s, size_t at, const char* word) {
    size_t n = std::strlen(word);
    if (at + n > s.size()) return false;
    for (size_t k = 0; k < n; ++k)
        if (std::tolower(static_cast<unsigned char>(s[at + k])) != word[k]) return false;
    return true;
}

struct Attr {
    size_t start, end;  // the whole attribute, name to value end
    uint64_t offset;
    size_t tagStart;
};

// <mbp:pagebreak/> (any case, closed or not) becomes an empty block that
// starts a new page, so that what follows begins on a page of its own.
size_t rewritePageBreaks(std::string& text) {
    static const char kBreak[] = "<mbp:pagebreak";
    static const char kBlock[] = "<div style=\"page-break-before: always\"></div>";
    size_t count = 0;
    std::string out;
    size_t pos = 0;
    for (size_t at = 0; (at = text.find('<', at)) != std::string::npos;) {
        if (!matchNoCase(text, at, kBreak)) {
            ++at;
            continue;
        }
        size_t gt = text.find('>', at);
        if (gt == std::string::npos) break;
        if (count == 0) out.reserve(text.size() + 64);
        out.append(text, pos, at - pos);
        out += kBlock;
        pos = at = gt + 1;
        ++count;
        // A separate closing tag goes too.
        if (matchNoCase(text, pos, "</mbp:pagebreak>")) pos = at = pos + 16;
    }
    if (count == 0) return 0;
    out.append(text, pos, std::string::npos);
    text.swap(out);
    return count;
}

}  // namespace

std::string mobi6AnchorId(uint64_t offset) { return "filepos" + std::to_string(offset); }

namespace {

// Whether the tag text [a, b) holds word, ignoring case.
bool containsNoCase(const std::string& s, size_t a, size_t b, const char* word) {
    const size_t n = std::strlen(word);
    for (size_t i = a; i + n <= b; ++i)
        if (matchNoCase(s, i, word)) return true;
    return false;
}

// The guide's reference of type toc: a <reference> tag that says type="toc".
bool isTocReference(const std::string& s, size_t tagStart, size_t tagEnd) {
    return matchNoCase(s, tagStart, "<reference") &&
           (containsNoCase(s, tagStart, tagEnd, "type=\"toc\"") ||
            containsNoCase(s, tagStart, tagEnd, "type=toc"));
}

}  // namespace

Mobi6Navigation mobi6Navigate(std::string& text, const std::vector<uint64_t>& moreTargets) {
    Mobi6Navigation nav;
    // One pass over the text: the filepos attributes, and at the end of each
    // tag that has one, whether it is the guide's contents reference.
    std::vector<Attr> attrs;
    size_t tagStart = std::string::npos;
    size_t tagFirstAttr = std::string::npos;  // index into attrs of the tag's first filepos
    auto endTag = [&](size_t tagEnd) {
        if (tagFirstAttr != std::string::npos && nav.tocOffset < 0 &&
            isTocReference(text, tagStart, tagEnd))
            nav.tocOffset = static_cast<int64_t>(attrs[tagFirstAttr].offset);
        tagStart = tagFirstAttr = std::string::npos;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '<') {
            if (tagStart != std::string::npos) endTag(i);
            tagStart = i;
            continue;
        }
        if (c == '>') {
            if (tagStart != std::string::npos) endTag(i);
            Coroutine::checkpoint();  // a book read in slices pauses here
            continue;
        }
        if (tagStart == std::string::npos || (c != 'f' && c != 'F')) continue;
        if (!matchNoCase(text, i, "filepos=")) continue;
        if (i > 0 && !std::isspace(static_cast<unsigned char>(text[i - 1]))) continue;
        size_t v = i + 8;
        char q = v < text.size() && (text[v] == '"' || text[v] == '\'') ? text[v] : 0;
        if (q) ++v;
        size_t d = v;
        uint64_t off = 0;
        while (d < text.size() && std::isdigit(static_cast<unsigned char>(text[d])) && d - v < 12)
            off = off * 10 + static_cast<uint64_t>(text[d++] - '0');
        if (d == v) continue;
        size_t end = d;
        if (q && end < text.size() && text[end] == q) ++end;
        if (tagFirstAttr == std::string::npos) tagFirstAttr = attrs.size();
        attrs.push_back({i, end, off, tagStart});
        i = end - 1;
    }
    if (tagStart != std::string::npos) endTag(text.size());
    if (attrs.empty() && moreTargets.empty()) {
        nav.pageBreaks = rewritePageBreaks(text);
        return nav;
    }
    nav.links = attrs.size();
    std::vector<uint64_t> targets;
    targets.reserve(attrs.size() + moreTargets.size());
    for (const Attr& a : attrs) targets.push_back(a.offset);
    targets.insert(targets.end(), moreTargets.begin(), moreTargets.end());
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());

    // Anchor positions: the offset itself, or the start of the tag it falls
    // into; offsets past the end go to the end. The targets are taken in
    // order while one walk over the text keeps the last '<' before each and
    // the first '>' after that.
    std::vector<std::pair<size_t, uint64_t>> anchors;  // insert at, offset
    anchors.reserve(targets.size());
    size_t scan = 0, lastLt = std::string::npos;
    size_t gtScan = 0, gtFor = std::string::npos, gt = std::string::npos;
    for (uint64_t target : targets) {
        size_t at = static_cast<size_t>(std::min<uint64_t>(target, text.size()));
        for (; scan < at; ++scan)
            if (text[scan] == '<') lastLt = scan;
        if (lastLt != std::string::npos) {
            if (gtFor != lastLt) {
                gtScan = std::max(gtScan, lastLt);
                while (gtScan < text.size() && text[gtScan] != '>') ++gtScan;
                gt = gtScan < text.size() ? gtScan : std::string::npos;
                gtFor = lastLt;
            }
            if (gt != std::string::npos && gt >= at) at = lastLt;
        }
        anchors.emplace_back(at, target);
    }
    std::sort(anchors.begin(), anchors.end());
    nav.anchors = anchors.size();

    // One pass: copy, inserting anchors and rewriting attributes.
    std::string out;
    out.reserve(text.size() + anchors.size() * 32 + attrs.size() * 8);
    size_t ai = 0, ti = 0, pos = 0;
    auto anchor = [&](uint64_t offset) {
        out += "<a id=\"";
        out += mobi6AnchorId(offset);
        out += "\"></a>";
    };
    auto flushTo = [&](size_t to) {
        while (pos < to) {
            while (ai < anchors.size() && anchors[ai].first <= pos) anchor(anchors[ai++].second);
            size_t stop = to;
            if (ai < anchors.size() && anchors[ai].first < stop) stop = anchors[ai].first;
            out.append(text, pos, stop - pos);
            pos = stop;
        }
    };
    for (; ti < attrs.size(); ++ti) {
        const Attr& a = attrs[ti];
        flushTo(a.start);
        out += "href=\"#";
        out += mobi6AnchorId(a.offset);
        out += "\"";
        pos = a.end;
    }
    flushTo(text.size());
    while (ai < anchors.size()) anchor(anchors[ai++].second);
    text.swap(out);
    nav.pageBreaks = rewritePageBreaks(text);
    return nav;
}

std::vector<std::pair<std::string, uint64_t>> mobi6InlineToc(const std::string& text,
                                                             uint64_t offset) {
    std::vector<std::pair<std::string, uint64_t>> out;
    if (offset >= text.size()) return out;
    size_t end = text.size();
    // The contents page ends at the next page break after its first link.
    size_t first = text.find("filepos=", static_cast<size_t>(offset));
    if (first == std::string::npos) return out;
    size_t brk = text.find("<mbp:pagebreak", first);
    if (brk != std::string::npos) end = brk;
    size_t at = static_cast<size_t>(offset);
    while ((at = text.find("<a ", at)) != std::string::npos && at < end) {
        size_t gt = text.find('>', at);
        if (gt == std::string::npos || gt >= end) break;
        size_t f = std::string::npos;
        for (size_t k = at; k + 8 <= gt && f == std::string::npos; ++k)
            if (text.compare(k, 8, "filepos=") == 0) f = k;
        if (f == std::string::npos) {
            at = gt;
            continue;
        }
        size_t d = f + 8;
        if (d < gt && (text[d] == '"' || text[d] == '\'')) ++d;
        uint64_t target = 0;
        size_t digits = 0;
        while (d < gt && std::isdigit(static_cast<unsigned char>(text[d])) && digits < 12) {
            target = target * 10 + static_cast<uint64_t>(text[d++] - '0');
            ++digits;
        }
        size_t close = text.find("</a>", gt);
        if (close == std::string::npos || close > end) break;
        // The label: the link's text without tags, spaces collapsed.
        std::string label;
        bool inTag = false;
        for (size_t k = gt + 1; k < close; ++k) {
            char c = text[k];
            if (c == '<') inTag = true;
            if (!inTag) {
                if (std::isspace(static_cast<unsigned char>(c))) {
                    if (!label.empty() && label.back() != ' ') label += ' ';
                } else {
                    label += c;
                }
            }
            if (c == '>') inTag = false;
        }
        while (!label.empty() && label.back() == ' ') label.pop_back();
        if (digits && !label.empty()) out.emplace_back(label, target);
        at = close;
    }
    return out;
}

int64_t mobi6GuideTocOffset(const std::string& text) {
    size_t guide = text.find("<guide");
    if (guide == std::string::npos) guide = text.find("<GUIDE");
    if (guide == std::string::npos) return -1;
    size_t end = text.find("</guide", guide);
    if (end == std::string::npos) end = std::min(text.size(), guide + 65536);
    std::string part = text.substr(guide, end - guide);
    return mobi6Navigate(part).tocOffset;
}
