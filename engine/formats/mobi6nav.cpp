#include "formats/mobi6nav.h"

#include <algorithm>
#include <cctype>
#include <cstring>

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

Mobi6Navigation mobi6Navigate(std::string& text, const std::vector<uint64_t>& moreTargets) {
    Mobi6Navigation nav;
    std::vector<Attr> attrs;
    size_t tagStart = std::string::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '<') {
            tagStart = i;
            continue;
        }
        if (c == '>') {
            tagStart = std::string::npos;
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
        attrs.push_back({i, end, off, tagStart});
        // The guide's reference of type toc, in the same tag.
        size_t gt = text.find('>', end);
        std::string tag =
            text.substr(tagStart, (gt == std::string::npos ? text.size() : gt) - tagStart);
        for (char& ch : tag) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (nav.tocOffset < 0 && tag.compare(0, 10, "<reference") == 0 &&
            (tag.find("type=\"toc\"") != std::string::npos ||
             tag.find("type=toc") != std::string::npos))
            nav.tocOffset = static_cast<int64_t>(off);
        i = end - 1;
    }
    if (attrs.empty() && moreTargets.empty()) {
        nav.pageBreaks = rewritePageBreaks(text);
        return nav;
    }
    nav.links = attrs.size();
    std::vector<uint64_t> targets;
    for (const Attr& a : attrs) targets.push_back(a.offset);
    targets.insert(targets.end(), moreTargets.begin(), moreTargets.end());

    // Anchor positions: the offset itself, or the start of the tag it falls
    // into; offsets past the end go to the end.
    std::vector<std::pair<size_t, uint64_t>> anchors;  // insert at, offset
    for (uint64_t target : targets) {
        size_t at = static_cast<size_t>(std::min<uint64_t>(target, text.size()));
        size_t lt = at == 0 ? std::string::npos : text.rfind('<', at - 1);
        if (lt != std::string::npos) {
            size_t gt = text.find('>', lt);
            if (gt != std::string::npos && gt >= at && lt < at) at = lt;
        }
        anchors.emplace_back(at, target);
    }
    std::sort(anchors.begin(), anchors.end());
    std::sort(anchors.begin(), anchors.end(),
              [](const auto& x, const auto& y) { return x.second < y.second; });
    anchors.erase(std::unique(anchors.begin(), anchors.end(),
                              [](const auto& x, const auto& y) { return x.second == y.second; }),
                  anchors.end());
    std::sort(anchors.begin(), anchors.end());
    nav.anchors = anchors.size();

    // One pass: copy, inserting anchors and rewriting attributes.
    std::string out;
    out.reserve(text.size() + anchors.size() * 32 + attrs.size() * 8);
    size_t ai = 0, ti = 0, pos = 0;
    auto flushTo = [&](size_t to) {
        while (pos < to) {
            while (ai < anchors.size() && anchors[ai].first <= pos) {
                out += "<a id=\"" + mobi6AnchorId(anchors[ai].second) + "\"></a>";
                ++ai;
            }
            size_t stop = to;
            if (ai < anchors.size() && anchors[ai].first < stop) stop = anchors[ai].first;
            out.append(text, pos, stop - pos);
            pos = stop;
        }
    };
    for (; ti < attrs.size(); ++ti) {
        const Attr& a = attrs[ti];
        flushTo(a.start);
        out += "href=\"#" + mobi6AnchorId(a.offset) + "\"";
        pos = a.end;
    }
    flushTo(text.size());
    while (ai < anchors.size()) {
        out += "<a id=\"" + mobi6AnchorId(anchors[ai].second) + "\"></a>";
        ++ai;
    }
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
        size_t f = text.find("filepos=", at);
        if (f == std::string::npos || f > gt) {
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
