#include "formats/kf8import.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "dom/imagenames.h"
#include "dom/ldomdocument.h"
#include "dom/toc.h"
#include "dom/writer.h"
#include "formats/epubfmt.h"
#include "formats/mobiindex.h"
#include "formats/pdbcontainer.h"
#include "formats/xmlparser.h"
#include "foundation/coroutine.h"
#include "foundation/log.h"
#include "streams/memstream.h"

namespace {

// A skeleton holding more fragments than this is taken as malformed.
constexpr uint32_t kMaxFragmentsPerSkeleton = 20000;
// A link names its target element by the element's id only when the id is
// at most this long (a longer one would be copied into every link to it);
// otherwise the link leads to the target's part.
constexpr size_t kMaxTargetIdLength = 256;

std::string partName(size_t i) {
    char buf[32];
    snprintf(buf, sizeof buf, "part%04zu.html", i);
    return buf;
}

// The value of attribute name inside the tag text [a, b); npos when absent.
size_t findAttribute(const std::string& s, size_t a, size_t b, const char* name, size_t* valueEnd) {
    size_t n = std::strlen(name);
    for (size_t i = a; i + n + 2 <= b; ++i) {
        if (s.compare(i, n, name) != 0) continue;
        if (i > a && !(s[i - 1] == ' ' || s[i - 1] == '\t' || s[i - 1] == '\n')) continue;
        size_t j = i + n;
        if (j >= b || s[j] != '=') continue;
        ++j;
        if (j >= b || (s[j] != '"' && s[j] != '\'')) continue;
        char q = s[j];
        size_t e = s.find(q, j + 1);
        if (e == std::string::npos || e >= b) return std::string::npos;
        *valueEnd = e;
        return j + 1;
    }
    return std::string::npos;
}

bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// One replacement of the text [at, end) of a part.
struct Edit {
    size_t at, end;
    std::string text;
};

// Applies edits (any order; one that overlaps an earlier one is dropped) to
// s in one forward pass.
std::string applyEdits(const std::string& s, std::vector<Edit>& edits) {
    std::stable_sort(edits.begin(), edits.end(),
                     [](const Edit& a, const Edit& b) { return a.at < b.at; });
    std::string out;
    size_t grow = 0;
    for (const Edit& e : edits) grow += e.text.size();
    out.reserve(s.size() + grow);
    size_t pos = 0;
    for (const Edit& e : edits) {
        if (e.at < pos || e.end > s.size() || e.end < e.at) continue;
        out.append(s, pos, e.at - pos);
        out += e.text;
        pos = e.end;
    }
    out.append(s, pos, std::string::npos);
    return out;
}

// The kindle:embed:XXXX[?mime=...] references of s as edits naming the
// container items: resource XXXX (base 32, from 1) is the record XXXX - 1
// after the first image record.
void embedEdits(const std::string& s, std::vector<Edit>& edits) {
    static const char kEmbed[] = "kindle:embed:";
    size_t at = 0;
    while ((at = s.find(kEmbed, at)) != std::string::npos) {
        size_t d = at + sizeof kEmbed - 1, e = d;
        while (e < s.size() && isAlnum(s[e])) ++e;
        size_t end = e;
        if (end < s.size() && s[end] == '?')
            while (end < s.size() && s[end] != '"' && s[end] != '\'' && s[end] != ')' &&
                   s[end] != ' ')
                ++end;
        uint32_t n = 0;
        if (!mobi::parseBase32(s.data() + d, e - d, &n) || n == 0) {
            at = e;
            continue;
        }
        // Fonts (by their mime type) are FONT records, the rest images.
        bool font = s.compare(e, 6, "?mime=") == 0 &&
                    s.substr(e, end - e).find("font") != std::string::npos;
        LVString16 item = font ? mobiFontName(static_cast<int64_t>(n) - 1)
                               : mobiImageName(static_cast<int64_t>(n) - 1);
        edits.push_back({at, end, encodeUtf8(item).c_str()});
        at = end;
    }
}

// A part under construction: pieces of the decoded text in a treap ordered
// by position, each node holding a piece and the length of its subtree, so
// that inserting a fragment at any offset costs O(log n) whatever the order
// of the insertions. Priorities are random, so the depth stays logarithmic;
// every walk is a loop, never a recursion.
class PartPieces {
public:
    // Starts a part with the text [start, start + length).
    void reset(uint64_t start, uint64_t length, size_t capacity) {
        nodes_.clear();
        nodes_.reserve(2 * capacity + 2);
        root_ = length ? make(start, length, -1) : -1;
    }
    uint64_t size() const { return root_ < 0 ? 0 : nodes_[static_cast<size_t>(root_)].total; }

    // Inserts [start, start + length) at offset (at most size()); the piece
    // is the start of fragment fragment.
    void insert(uint64_t offset, uint64_t start, uint64_t length, int64_t fragment) {
        int left = -1, right = -1;
        split(root_, offset, left, right);
        int piece = make(start, length, fragment);
        root_ = merge(merge(left, piece), right);
    }

    // The part's text, and where each fragment's text starts in it.
    void flatten(const std::string& raw, std::string& out,
                 std::vector<std::pair<int64_t, uint64_t>>& fragmentStarts) const {
        out.clear();
        out.reserve(static_cast<size_t>(size()));
        std::vector<int> stack;
        int n = root_;
        while (n >= 0 || !stack.empty()) {
            while (n >= 0) {
                stack.push_back(n);
                n = nodes_[static_cast<size_t>(n)].left;
            }
            n = stack.back();
            stack.pop_back();
            const Node& node = nodes_[static_cast<size_t>(n)];
            if (node.fragment >= 0) fragmentStarts.emplace_back(node.fragment, out.size());
            out.append(raw, static_cast<size_t>(node.start), static_cast<size_t>(node.length));
            n = node.right;
        }
    }

private:
    struct Node {
        uint64_t start, length, total;
        uint32_t priority;
        int left = -1, right = -1;
        int64_t fragment;  // the fragment this piece starts, or -1
    };

    uint64_t total(int n) const { return n < 0 ? 0 : nodes_[static_cast<size_t>(n)].total; }
    void update(int n) {
        Node& node = nodes_[static_cast<size_t>(n)];
        node.total = node.length + total(node.left) + total(node.right);
    }
    int make(uint64_t start, uint64_t length, int64_t fragment) {
        seed_ ^= seed_ << 13;
        seed_ ^= seed_ >> 17;
        seed_ ^= seed_ << 5;
        nodes_.push_back({start, length, length, seed_, -1, -1, fragment});
        return static_cast<int>(nodes_.size() - 1);
    }

    // Splits tree t into the first offset bytes (left) and the rest,
    // cutting the piece the offset falls inside.
    void split(int t, uint64_t offset, int& left, int& right) {
        // Slots (node index and side) the next node of each side hangs from.
        int leftParent = -1, rightParent = -1;
        left = right = -1;
        std::vector<int> touched;
        auto attach = [&](int& rootOut, int& parent, bool rightSide, int node) {
            if (parent < 0)
                rootOut = node;
            else if (rightSide)
                nodes_[static_cast<size_t>(parent)].right = node;
            else
                nodes_[static_cast<size_t>(parent)].left = node;
            parent = node;
        };
        while (t >= 0) {
            touched.push_back(t);
            Node& node = nodes_[static_cast<size_t>(t)];
            uint64_t before = total(node.left);
            if (offset <= before) {
                // t and its right subtree lie after the cut.
                attach(right, rightParent, false, t);
                t = node.left;
            } else if (offset >= before + node.length) {
                attach(left, leftParent, true, t);
                offset -= before + node.length;
                t = node.right;
            } else {
                // The cut falls inside t's piece: t keeps the head and its
                // left subtree, a new node takes the tail and the right
                // subtree (with t's priority, which keeps the heap order).
                uint64_t head = offset - before;
                int tail = make(node.start + head, node.length - head, -1);
                Node& cut = nodes_[static_cast<size_t>(t)];  // make() may move nodes_
                Node& rest = nodes_[static_cast<size_t>(tail)];
                rest.priority = cut.priority;
                rest.right = cut.right;
                cut.right = -1;
                cut.length = head;
                attach(left, leftParent, true, t);
                attach(right, rightParent, false, tail);
                touched.push_back(tail);
                t = -1;
            }
        }
        if (leftParent >= 0) nodes_[static_cast<size_t>(leftParent)].right = -1;
        if (rightParent >= 0) nodes_[static_cast<size_t>(rightParent)].left = -1;
        for (auto it = touched.rbegin(); it != touched.rend(); ++it) update(*it);
    }

    int merge(int a, int b) {
        int root = -1, parent = -1;
        bool rightSide = false;
        std::vector<int> touched;
        while (a >= 0 && b >= 0) {
            // A node taken from a keeps its left subtree and the merge goes
            // on in its right; one from b keeps its right and goes on left.
            const bool fromA =
                nodes_[static_cast<size_t>(a)].priority >= nodes_[static_cast<size_t>(b)].priority;
            const int take = fromA ? a : b;
            if (fromA)
                a = nodes_[static_cast<size_t>(a)].right;
            else
                b = nodes_[static_cast<size_t>(b)].left;
            if (parent < 0)
                root = take;
            else if (rightSide)
                nodes_[static_cast<size_t>(parent)].right = take;
            else
                nodes_[static_cast<size_t>(parent)].left = take;
            rightSide = fromA;
            parent = take;
            touched.push_back(take);
        }
        int rest = a >= 0 ? a : b;
        if (parent < 0)
            root = rest;
        else if (rightSide)
            nodes_[static_cast<size_t>(parent)].right = rest;
        else
            nodes_[static_cast<size_t>(parent)].left = rest;
        for (auto it = touched.rbegin(); it != touched.rend(); ++it) update(*it);
        return root;
    }

    std::vector<Node> nodes_;
    int root_ = -1;
    uint32_t seed_ = 0x9E3779B9u;
};

// Where a fragment's text landed: its part and offset there.
struct Placed {
    size_t part = 0;
    size_t offset = 0;
    bool known = false;
};

// Positions of one character in a part, found once and then searched.
struct CharIndex {
    bool built = false;
    std::vector<size_t> at;
    void build(const std::string& s, char c) {
        if (built) return;
        built = true;
        for (size_t i = s.find(c); i != std::string::npos; i = s.find(c, i + 1)) at.push_back(i);
    }
    // The first position at or after from, or npos.
    size_t next(size_t from) const {
        auto it = std::lower_bound(at.begin(), at.end(), from);
        return it == at.end() ? std::string::npos : *it;
    }
};

}  // namespace

std::string mobiFlowName(uint32_t flow) { return "mobi_flow_" + std::to_string(flow) + ".css"; }

bool readBookText(PDBFile& file, std::string& text, uint64_t maxBytes) {
    text.resize(static_cast<size_t>(std::min<uint64_t>(file.GetSize(), maxBytes)));
    if (file.Seek(0, SeekFromStart, nullptr) != ResultOk) return false;
    // In blocks: a book read in slices pauses between them.
    constexpr size_t kBlock = 64 * 1024;
    size_t done = 0;
    while (done < text.size()) {
        lvsize_t got = 0;
        size_t want = std::min(text.size() - done, kBlock);
        if (file.Read(&text[done], static_cast<lvsize_t>(want), &got) != ResultOk || got == 0)
            return false;
        done += got;
        Coroutine::checkpoint();
    }
    return file.Seek(0, SeekFromStart, nullptr) == ResultOk;
}

bool kf8Reassemble(PDBFile& file, Kf8Book& out, std::string& error) {
    out = Kf8Book();
    std::string raw;
    if (!readBookText(file, raw)) {
        error = "the text cannot be read";
        return false;
    }
    const Kf8Indexes& ix = file.kf8();
    if (ix.fdst >= 0) {
        std::vector<uint8_t> rec;
        if (!file.readRecord(ix.fdst, rec) ||
            !mobi::parseFdst(rec.data(), rec.size(), raw.size(), out.flows)) {
            error = "malformed FDST record";
            return false;
        }
    } else {
        out.flows.emplace_back(0, static_cast<uint32_t>(raw.size()));
    }
    mobi::Index skel, frag;
    if (ix.skeleton < 0 || !mobi::readIndex(file, ix.skeleton, skel) || skel.entries.empty()) {
        error = "missing or malformed skeleton index";
        return false;
    }
    if (ix.fragment < 0 || !mobi::readIndex(file, ix.fragment, frag)) {
        error = "missing or malformed fragment index";
        return false;
    }
    out.skeletonCount = skel.entries.size();
    out.fragmentCount = frag.entries.size();
    out.budgetBytes = kKf8BudgetFactor * raw.size() + kKf8BudgetSlack;
    auto cut = [&](const std::string& why) {
        out.truncated = true;
        out.truncation = why;
    };

    // ---- the parts: skeletons one after another in flow 0, each followed
    // by the fragments inserted into it.
    const uint64_t flow0End = out.flows[0].second;
    std::vector<Placed> placed(frag.entries.size());
    size_t next = 0;
    uint64_t flowPos = 0;  // the end of the previous skeleton and its fragments
    PartPieces pieces;
    std::vector<std::pair<int64_t, uint64_t>> starts;
    for (size_t i = 0; i < skel.entries.size() && !out.truncated; ++i) {
        Coroutine::checkpoint();
        const mobi::IndexEntry& se = skel.entries[i];
        uint64_t count = se.value(1), start = se.value(6, 0), len = se.value(6, 1);
        if (count > kMaxFragmentsPerSkeleton || count > frag.entries.size() - next ||
            start < flowPos || start + len > flow0End) {
            cut("skeleton " + std::to_string(i) +
                " overlaps its predecessor or lies outside "
                "the text");
            break;
        }
        pieces.reset(start, len, static_cast<size_t>(count));
        uint64_t base = start + len;
        bool good = true;
        for (uint64_t k = 0; k < count; ++k, ++next) {
            const mobi::IndexEntry& fe = frag.entries[next];
            // The label is the decimal offset the fragment goes to.
            uint64_t insert = 0;
            bool digits = !fe.label.empty() && fe.label.size() <= 12;
            for (char c : fe.label) {
                digits = digits && c >= '0' && c <= '9';
                insert = insert * 10 + static_cast<uint64_t>(c - '0');
            }
            uint64_t flen = fe.value(6, 1);
            if (!digits || insert < start || insert - start > pieces.size() ||
                flen > flow0End - base) {
                cut("fragment " + std::to_string(next) + " lies outside its skeleton");
                good = false;
                break;
            }
            pieces.insert(insert - start, base, flen, static_cast<int64_t>(next));
            base += flen;
        }
        if (!good) break;
        flowPos = base;
        std::string text;
        starts.clear();
        pieces.flatten(raw, text, starts);
        for (const auto& [f, at] : starts)
            placed[static_cast<size_t>(f)] = {out.parts.size(), static_cast<size_t>(at), true};
        out.parts.emplace_back(partName(i), std::move(text));
    }
    if (out.parts.empty()) {
        error = out.truncation;
        return false;
    }

    // ---- link and contents targets: (part, offset) -> id, adding ids where
    // the target element has none.
    std::vector<CharIndex> opens(out.parts.size()), closes(out.parts.size());
    std::map<std::pair<size_t, size_t>, std::string> ids;  // part, '<' -> id ("" for the part)
    auto targetOf = [&](uint32_t fid, uint32_t off) -> std::string {
        if (fid >= placed.size() || !placed[fid].known) return std::string();
        const size_t p = placed[fid].part;
        const std::string& s = out.parts[p].second;
        const uint64_t pos = static_cast<uint64_t>(placed[fid].offset) + off;
        if (pos > s.size()) return std::string();
        opens[p].build(s, '<');
        size_t lt = opens[p].next(static_cast<size_t>(pos));
        if (lt == std::string::npos || lt + 1 >= s.size() || s[lt + 1] == '/')
            return out.parts[p].first;
        auto key = std::make_pair(p, lt);
        auto it = ids.find(key);
        if (it == ids.end()) {
            closes[p].build(s, '>');
            size_t gt = closes[p].next(lt);
            size_t ve = 0;
            size_t v =
                gt == std::string::npos ? std::string::npos : findAttribute(s, lt, gt, "id", &ve);
            std::string id;
            if (v == std::string::npos)
                id = "kf8pos" + std::to_string(p) + "_" + std::to_string(lt);
            else if (ve - v <= kMaxTargetIdLength)
                id = s.substr(v, ve - v);
            it = ids.emplace(key, id).first;
        }
        return it->second.empty() ? out.parts[p].first : out.parts[p].first + "#" + it->second;
    };
    auto parsePos = [&](const std::string& s, size_t at, size_t* end, std::string& target) {
        // kindle:pos:fid:XXXX:off:YYYYYYYYYY
        static const char kPos[] = "kindle:pos:fid:";
        size_t d = at + sizeof kPos - 1, e = d;
        while (e < s.size() && isAlnum(s[e])) ++e;
        uint32_t fid = 0, off = 0;
        bool ok = mobi::parseBase32(s.data() + d, e - d, &fid);
        if (ok && s.compare(e, 5, ":off:") == 0) {
            size_t o = e + 5, oe = o;
            while (oe < s.size() && isAlnum(s[oe])) ++oe;
            ok = mobi::parseBase32(s.data() + o, oe - o, &off);
            e = oe;
        } else {
            ok = false;
        }
        *end = e;
        target = ok ? targetOf(fid, off) : std::string();
    };

    // The contents: NCX entries with tag 3 (label), 4 (depth), 21 (parent)
    // and 6 (fid, offset).
    if (ix.ncx >= 0) {
        mobi::Index ncx;
        if (mobi::readIndex(file, ix.ncx, ncx)) {
            out.ncxEntries = ncx.entries.size();
            for (const mobi::IndexEntry& e : ncx.entries) {
                Kf8TocEntry t;
                t.label = ncx.cncxString(e.value(3));
                t.depth = static_cast<int>(std::min<uint32_t>(e.value(4), 64));
                uint32_t parent = e.value(21, 0, UINT32_MAX);
                t.parent = parent < out.toc.size() ? static_cast<int>(parent) : -1;
                if (e.has(6)) t.target = targetOf(e.value(6, 0), e.value(6, 1));
                out.toc.push_back(std::move(t));
            }
        } else {
            LOG_WARN("KF8: malformed NCX index; the book has no table of contents");
        }
    }

    // ---- the edits of every part, found in its text as built: links, ids
    // for link targets, style-sheet links and embedded resources.
    std::vector<std::vector<Edit>> edits(out.parts.size());
    for (size_t i = 0; i < out.parts.size(); ++i) {
        const std::string& s = out.parts[i].second;
        size_t at = 0;
        while ((at = s.find("kindle:pos:fid:", at)) != std::string::npos) {
            size_t end = at;
            std::string target;
            parsePos(s, at, &end, target);
            if (target.empty())
                ++out.linksUnresolved;
            else
                ++out.linksResolved;
            edits[i].push_back({at, end, target.empty() ? std::string("#") : target});
            at = end;
        }
    }
    for (const auto& [key, id] : ids) {
        const std::string& s = out.parts[key.first].second;
        size_t gt = closes[key.first].next(key.second), ve = 0;
        if (id.empty() || gt == std::string::npos ||
            findAttribute(s, key.second, gt, "id", &ve) != std::string::npos)
            continue;
        size_t nameEnd = key.second + 1;
        while (nameEnd < gt && !std::isspace(static_cast<unsigned char>(s[nameEnd])) &&
               s[nameEnd] != '/')
            ++nameEnd;
        edits[key.first].push_back({nameEnd, nameEnd, " id=\"" + id + "\""});
    }
    // Style sheets: a link to a text/css flow names the flow's item; later
    // links of the same part to the same flow are dropped.
    std::set<uint32_t> styleFlows;
    for (size_t i = 0; i < out.parts.size(); ++i) {
        const std::string& s = out.parts[i].second;
        std::set<uint32_t> linked;
        size_t at = 0;
        while ((at = s.find("<link", at)) != std::string::npos) {
            size_t gt = s.find('>', at);
            if (gt == std::string::npos) break;
            size_t ve = 0, v = findAttribute(s, at, gt, "href", &ve);
            static const char kFlow[] = "kindle:flow:";
            if (v == std::string::npos || s.compare(v, sizeof kFlow - 1, kFlow) != 0) {
                at = gt;
                continue;
            }
            size_t d = v + sizeof kFlow - 1, e = d;
            while (e < ve && isAlnum(s[e])) ++e;
            uint32_t flow = 0;
            std::string replacement;
            if (mobi::parseBase32(s.data() + d, e - d, &flow) && flow > 0 &&
                flow < out.flows.size() && s.find("text/css", v) < ve &&
                linked.insert(flow).second) {
                replacement = "<link rel=\"stylesheet\" type=\"text/css\" href=\"" +
                              mobiFlowName(flow) + "\"/>";
                styleFlows.insert(flow);
            }
            edits[i].push_back({at, gt + 1, replacement});
            at = gt + 1;
        }
        embedEdits(s, edits[i]);
    }

    // ---- the style flows, each once.
    for (uint32_t flow : styleFlows) {
        const auto& [a, b] = out.flows[flow];
        std::string css = raw.substr(a, b - a);
        std::vector<Edit> cssEdits;
        embedEdits(css, cssEdits);
        Kf8Style style{flow, mobiFlowName(flow), applyEdits(css, cssEdits)};
        out.reassembledBytes += style.text.size();
        out.styles.push_back(std::move(style));
    }

    // ---- the parts rewritten, each in one pass, while they fit the budget.
    for (size_t i = 0; i < out.parts.size(); ++i) {
        std::string text = applyEdits(out.parts[i].second, edits[i]);
        if (out.reassembledBytes + text.size() > out.budgetBytes) {
            out.overBudget = true;
            cut("the parts from " + std::to_string(i) + " on would pass the budget of " +
                std::to_string(out.budgetBytes) + " bytes");
            if (i == 0) {
                error = out.truncation;
                return false;
            }
            out.parts.resize(i);
            break;
        }
        out.reassembledBytes += text.size();
        out.parts[i].second = std::move(text);
    }
    // Contents entries into parts that were left out lead nowhere.
    for (Kf8TocEntry& t : out.toc) {
        if (t.target.size() < 8 || t.target.compare(0, 4, "part") != 0) continue;
        size_t n = static_cast<size_t>(std::strtoul(t.target.c_str() + 4, nullptr, 10));
        if (n >= out.parts.size()) t.target.clear();
    }
    return true;
}

bool kf8Import(PDBFile& file, ldomDocument* doc, LVPDBContainer* resources,
               LVParserProgressListener* progress, Kf8Start* start) {
    uint64_t partBytes = start ? start->partBytes : 0;
    Kf8Book book;
    std::string error;
    if (!kf8Reassemble(file, book, error)) {
        LOG_WARN("KF8: %s; reading the raw text", error.c_str());
        return false;
    }
    if (book.truncated) {
        LOG_ERROR("KF8: %s; %zu of %zu parts kept", book.truncation.c_str(), book.parts.size(),
                  book.skeletonCount);
        doc->noteLoadTruncated(book.overBudget ? kTruncatedOverBudget : kTruncatedDamaged);
    }
    // The reassembled parts are all that is parsed: the raw text goes.
    file.releaseText();
    for (const Kf8Style& style : book.styles) {
        // The flows are text reassembly made, found nowhere in the file: the
        // cache file keeps them with the tree.
        doc->blobSink().addBlob(LVString16(style.name.c_str()),
                                reinterpret_cast<const uint8_t*>(style.text.data()),
                                static_cast<int32_t>(style.text.size()));
        if (resources)
            resources->addRegion(new LVPDBTextItem(LVString16(style.name.c_str()), style.text));
    }

    ldomDocumentWriterFilter writer(doc);
    ldomDocumentFragmentWriter fragments(&writer, LVString16("body"), LVString16("DocFragment"),
                                         LVString16(book.parts[0].first.c_str()));
    for (size_t i = 0; i < book.parts.size(); ++i)
        fragments.addPath(LVString16(book.parts[i].first.c_str()),
                          LVString16(("_doc_fragment_" + std::to_string(i)).c_str()));
    writer.OnStart(nullptr);
    uint64_t imported = 0;
    if (start)
        for (const auto& part : book.parts) start->allBytes += part.second.size();
    for (auto& [name, text] : book.parts) {
        if (partBytes > 0 && imported >= partBytes) {
            start->cut = true;
            break;
        }
        imported += text.size();
        if (start) start->importedBytes = imported;
        // Each part is parsed in place and dropped once in the document.
        StreamHandle s = createMemoryStream(text.data(), static_cast<lvsize_t>(text.size()), false,
                                            OpenModeRead);
        if (!s) continue;
        s->SetName(LVString16(name.c_str()));
        fragments.setCodeBase(LVString16(name.c_str()));
        {
            LVHTMLParser parser(s, &fragments);
            parser.setProgressCallback(progress);
            parser.SetCharset(file.mobiEncoding() == 1252 ? "windows-1252" : "utf-8");
            parser.CheckFormat();
            parser.Parse();
        }
        s.reset();
        std::string().swap(text);
    }
    writer.OnStop();

    // Embedded fonts: the @font-face rules of the style flows name the
    // book's FONT records ("mobi_font_N" after the embed rewriting).
    std::vector<ldomEmbeddedFont> fonts;
    for (const Kf8Style& style : book.styles)
        parseFontFaces(LVString8(style.text.c_str(), static_cast<int32_t>(style.text.size())),
                       LVString16(), fonts);
    for (ldomEmbeddedFont& f : fonts) {
        // Style sheets name their embeds without a mime type, so the rewriting
        // took them for images; a font face's source is always a FONT record.
        static const LVString16 kImage(kMobiImagePrefix);
        if (f.url.hasPrefix(kImage))
            f.url = LVString16(kMobiFontPrefix) + f.url.substr(kImage.length());
        bool known = false;
        for (const ldomEmbeddedFont& g : doc->embeddedFonts())
            known = known || (g.url == f.url && g.bold == f.bold && g.italic == f.italic);
        if (!known) doc->embeddedFonts().push_back(f);
    }

    // The contents, nested by the parent links (which always point back).
    if (ldomTocItem* root = doc->getToc()) {
        std::vector<ldomTocItem*> items(book.toc.size(), nullptr);
        for (size_t i = 0; i < book.toc.size(); ++i) {
            const Kf8TocEntry& t = book.toc[i];
            ldomTocItem* parent = t.parent >= 0 && items[static_cast<size_t>(t.parent)]
                                      ? items[static_cast<size_t>(t.parent)]
                                      : root;
            LVString16 path;
            if (!t.target.empty()) path = fragments.convertHref(LVString16(t.target.c_str()));
            items[i] = parent->addChild(decodeUtf8(t.label.data(), t.label.size()), path);
        }
    }
    return true;
}

void kf8RestoreStyles(ldomDocument* doc, LVPDBContainer* resources) {
    if (!doc || !resources) return;
    // A style flow is never this large (styling reads at most 1 MB of one).
    constexpr lvsize_t kMaxStyleFlowBytes = 16u << 20;
    static const LVString16 kPrefix("mobi_flow_");
    static const LVString16 kSuffix(".css");
    for (const LVString16& name : doc->blobSink().names()) {
        if (!name.hasPrefix(kPrefix) || name.length() <= kPrefix.length() + kSuffix.length() ||
            name.substr(name.length() - kSuffix.length()) != kSuffix ||
            resources->FindObjectInfo(name))
            continue;
        StreamHandle s = doc->blobSink().openBlob(name);
        if (!s) continue;
        lvsize_t size = s->GetSize();
        if (size == kUnknownSize || size > kMaxStyleFlowBytes) continue;
        std::string text(static_cast<size_t>(size), '\0');
        lvsize_t got = 0;
        if (size > 0 &&
            (s->SetPos(0) != 0 || s->Read(text.data(), size, &got) != ResultOk || got != size))
            continue;
        resources->addRegion(new LVPDBTextItem(name, std::move(text)));
    }
}
