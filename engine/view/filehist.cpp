// The in-memory reading history and numbered bookmarks (filehist.h).
#include "view/filehist.h"

#include <time.h>

#include <algorithm>

#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "dom/nametables.h"
#include "foundation/log.h"
#include "layout/block_layout.h"
#include "layout/position_map.h"

namespace {

// A heading's text is cut to this many characters.
constexpr int32_t kMaxHeadingChars = 1024;

// Seconds since the epoch from the C clock, widened to the 64-bit type every timestamp field uses.
int64_t now() { return static_cast<int64_t>(time(nullptr)); }

// Only these four element ids count as headings; sections are told apart by their own id
// elsewhere.
bool isHeading(const ldomNode* n) {
    uint16_t id = n->getNodeId();
    return id == ElemTitle || id == ElemH1 || id == ElemH2 || id == ElemH3;
}

// True when n or any of its ancestors is a section element; a null n gives false.
bool insideSection(const ldomNode* n) {
    for (; n; n = n->getParentNode())
        if (n->isElement() && n->getNodeId() == ElemSection) return true;
    return false;
}

// Child-index paths sort in document order because a parent's path is a prefix of its children's
// paths. For example, {0,2} < {0,2,1} < {0,3}.
bool lessPath(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// The headings and sections of one document in document order, with their
// paths of child indexes: the walk back from a position over every earlier
// element becomes a walk over these alone. Built once per document.
struct TitleIndex {
    struct Entry {
        std::vector<int32_t> path;
        ldomNode* node = nullptr;
        bool heading = false;
        bool inside = false;  // a section, or inside one
    };
    // The document serial the entries were built from; sectionTitlePath rebuilds the index when
    // the document's serial differs.
    uint64_t serial = 0;
    std::vector<Entry> entries;

    // A preorder walk with an explicit stack, so entries come out already sorted by path, which
    // the binary search in countBefore relies on.
    void build(ldomDocument* doc) {
        entries.clear();
        serial = doc->getSerial();
        ldomNode* root = doc->getRootNode();
        if (!root) return;
        struct Frame {
            ldomNode* node;
            int next;
            bool inside;
        };
        // The root frame has no index of its own in path, so path is always one shorter than the
        // stack.
        std::vector<Frame> stack{{root, 0, false}};
        std::vector<int32_t> path;
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next >= f.node->getChildCount()) {
                stack.pop_back();
                // Popping the root's frame finds path already empty, hence the guard.
                if (!path.empty()) path.pop_back();
                continue;
            }
            int i = f.next++;
            ldomNode* c = f.node->getChildNode(i);
            // Text and null children still use up their index, so paths keep the real child
            // positions.
            if (!c || !c->isElement()) continue;
            bool section = c->getNodeId() == ElemSection;
            bool inside = f.inside || section;
            path.push_back(i);
            // A section is stored with heading false; a heading inherits inside from an enclosing
            // section through the frame flag.
            if (section || isHeading(c)) entries.push_back({path, c, !section, inside});
            stack.push_back({c, 0, inside});
        }
    }
    // The number of entries that start before path.
    size_t countBefore(const std::vector<int32_t>& path) const {
        // A lower_bound over sorted paths. It counts entries strictly before path, which includes
        // path's ancestors but excludes an entry equal to path and its descendants.
        return static_cast<size_t>(
            std::lower_bound(
                entries.begin(), entries.end(), path,
                [](const Entry& e, const std::vector<int32_t>& p) { return lessPath(e.path, p); }) -
            entries.begin());
    }
};

}  // namespace

// A text node is returned whole, untrimmed; an element gathers the trimmed text of its descendants
// in document order.
LVString16 bookmarkNodeText(ldomNode* node, int32_t maxLength) {
    LVString16 out;
    if (!node || maxLength <= 0) return out;
    if (node->isText()) {
        out = node->getText();
    } else {
        // Iterative: the tree may be deep.
        std::vector<std::pair<ldomNode*, int>> stack{{node, 0}};
        // Gathering stops once maxLength is reached, and the overshoot is cut below. For example,
        // maxLength 5 with pieces "abc" and "de" builds "abc de", which is cut to "abc d".
        while (!stack.empty() && out.length() < maxLength) {
            auto& [n, i] = stack.back();
            if (i >= n->getChildCount()) {
                stack.pop_back();
                continue;
            }
            ldomNode* c = n->getChildNode(i++);
            if (!c) continue;
            if (c->isElement()) {
                stack.emplace_back(c, 0);
                continue;
            }
            LVString16 piece = c->getText();
            piece.trimBlanks();
            if (piece.empty()) continue;
            // One blank goes between pieces and none before the first, and blank-only pieces were
            // skipped above.
            if (!out.empty()) out += lvchar16(' ');
            out += piece;
        }
    }
    if (out.length() > maxLength) out.truncate(maxLength);
    return out;
}

// ---- QLFileHistEntry ------------------------------------------------------------

int QLFileHistEntry::firstFreeShortcut() const {
    // Indexed by number, with slot 0 unused. Only bmkt_pos bookmarks mark their number as taken,
    // so a comment bookmark holding 3 leaves 3 free.
    bool used[kMaxShortcutBookmark + 1] = {};
    for (const auto& b : bookmarks_)
        if (b->type == bmkt_pos && b->shortcut >= 1 && b->shortcut <= kMaxShortcutBookmark)
            used[b->shortcut] = true;
    for (int i = 1; i <= kMaxShortcutBookmark; ++i)
        if (!used[i]) return i;
    return -1;
}

QLHistBookmark* QLFileHistEntry::getShortcutBookmark(int number) const {
    for (const auto& b : bookmarks_)
        if (b->shortcut == number && b->type == bmkt_pos) return b.get();
    return nullptr;
}

QLHistBookmark* QLFileHistEntry::setShortcutBookmark(int number, const ldomPosition& pointer) {
    // Checked before anything is built, so a rejected call leaves the list unchanged.
    if (pointer.isNull() || number < 1 || number > kMaxShortcutBookmark) return nullptr;
    auto b = std::make_unique<QLHistBookmark>(QLFileHist::makeBookmark(pointer));
    b->type = bmkt_pos;
    b->shortcut = number;
    // Only the first bookmark with this number is replaced. The new one takes its slot, and the
    // old one is freed by the unique_ptr assignment.
    for (auto& existing : bookmarks_) {
        if (existing->shortcut == number) {
            existing = std::move(b);
            return existing.get();
        }
    }
    // With no match, the new bookmark goes first as the newest.
    bookmarks_.insert(bookmarks_.begin(), std::move(b));
    return bookmarks_.front().get();
}

QLHistBookmark* QLFileHistEntry::addBookmark(const QLHistBookmark& bookmark) {
    // The argument is copied into a newly owned bookmark.
    bookmarks_.insert(bookmarks_.begin(), std::make_unique<QLHistBookmark>(bookmark));
    return bookmarks_.front().get();
}

// ---- QLFileHist ---------------------------------------------------------------------

void QLFileHist::splitFilePath(const LVString16& path, LVString16& folder, LVString16& name) {
    // Scans back from the end, so the last delimiter wins: "/books/a.fb2" gives folder "/books/"
    // and name "a.fb2".
    for (int32_t i = path.length(); i-- > 0;) {
        if (path[i] == u'/' || path[i] == u'\\') {
            folder = path.substr(0, i + 1);
            name = path.substr(i + 1);
            return;
        }
    }
    folder.clear();
    name = path;
}

int QLFileHist::findEntry(const LVString16& name, const LVString16& folder, int32_t size) const {
    (void)folder;  // the same book in two folders is one entry
    // A linear scan where the first entry with the same name and size wins. Each same-name entry
    // with another size that is passed on the way logs its own warning.
    for (size_t i = 0; i < entries_.size(); ++i) {
        const QLFileHistEntry& e = *entries_[i];
        if (e.fileName != name) continue;
        if (e.fileSize == size) return static_cast<int>(i);
        LOG_WARN("QLFileHist::findEntry() Filename matched %s but sizes are different %d!=%d",
                 encodeUtf8(name).c_str(), size, e.fileSize);
    }
    return -1;
}

QLFileHistEntry* QLFileHist::updateFilePosition(const LVString16& path, int32_t size,
                                                const LVString16& title, const LVString16& authors,
                                                const LVString16& series,
                                                const ldomPosition& pointer) {
    LVString16 folder, name;
    splitFilePath(path, folder, name);
    // Built before the lookup. For a null pointer it comes back empty with timestamp 0, and the
    // stamp set below replaces that.
    QLHistBookmark b = makeBookmark(pointer);
    int i = findEntry(name, folder, size);
    // A new entry takes the given title, authors and series; a found entry keeps its earlier ones.
    if (i < 0) {
        auto e = std::make_unique<QLFileHistEntry>();
        e->fileName = name;
        e->filePath = folder;
        e->title = title;
        e->authors = authors;
        e->series = series;
        e->fileSize = size;
        entries_.insert(entries_.begin(), std::move(e));
    } else {
        // Moves entry i to the front and shifts entries 0..i-1 down one, keeping their order:
        // [A,B,C] with i 2 becomes [C,A,B].
        std::rotate(entries_.begin(), entries_.begin() + i, entries_.begin() + i + 1);
    }
    QLFileHistEntry* e = entries_.front().get();
    // The whole last position is replaced, so lineShare returns to 0, and a null pointer leaves an
    // empty startPos that is still stamped now.
    e->lastPos = b;
    e->lastPos.timestamp = now();
    return e;
}

ldomPosition QLFileHist::findLastPosition(const LVString16& path, int32_t size, ldomDocument* doc) {
    LVString16 folder, name;
    splitFilePath(path, folder, name);
    int i = findEntry(name, folder, size);
    if (i < 0) return ldomPosition();
    // The entry moves to the front even if its stored position does not resolve in doc.
    std::rotate(entries_.begin(), entries_.begin() + i, entries_.begin() + i + 1);
    return positionFromString(doc, entries_.front()->lastPos.startPos);
}

int32_t QLFileHist::percentOfHeight(int32_t y, int32_t height) {
    if (height <= 0 || y <= 0) return 0;
    if (y >= height) return 10000;
    // Widened to 64 bits so y x 10000 cannot overflow; y 500 of height 2000 gives 2500, which is
    // 25%.
    return static_cast<int32_t>(static_cast<int64_t>(y) * 10000 / height);
}

QLHistBookmark QLFileHist::makeBookmark(const ldomPosition& pointer) {
    QLHistBookmark b;
    // A null pointer, or one without a node, yields default fields: percent 0, empty strings and
    // timestamp 0.
    if (pointer.isNull() || !pointer.getNode()) return b;
    lvPoint pt = getPositionPoint(pointer);
    // posText and endPos stay empty and type stays bmkt_lastpos; callers such as
    // setShortcutBookmark set the type themselves.
    b.percent = percentOfHeight(pt.y, documentHeight(pointer.getDocument()));
    b.titleText = sectionTitlePath(pointer);
    b.startPos = pointer.toString();
    b.timestamp = now();
    return b;
}

LVString16 QLFileHist::sectionTitlePath(const ldomPosition& pointer) {
    LVString16 result;
    ldomIndexedPointer s(pointer);
    if (s.isNull()) return result;
    // From the first text at or after the pointer.
    if (!s.getNode()->isText()) {
        // For an element position the offset picks a child. If no text is found at or after it, s
        // stays where the pointer was.
        ldomIndexedPointer t = s;
        if (s.getOffset() >= 0 && s.getOffset() < s.getNode()->getChildCount())
            t.child(s.getOffset());
        if (t.getNode()->isText() || t.nextText()) s = std::move(t);
    }
    ldomDocument* doc = s.getNode()->getDocument();
    // One index per thread, reused while calls ask about the same serial; any other serial
    // triggers a full rebuild.
    thread_local TitleIndex index;
    if (index.serial != doc->getSerial()) index.build(doc);

    // Every element that starts before the text is looked at, the nearest
    // first; once one inside a section has been looked at, only elements
    // inside sections count. A heading shallower than the last one taken
    // goes in front, and the walk goes on before the heading's parent.
    // Only headings and sections matter, so the walk is over the index; the
    // elements in between only decide, through their ancestors, whether the
    // first one looked at is inside a section.
    ldomNode* from = s.getNode()->getParentNode();
    // If the text itself sits inside a section, headings outside sections are ignored from the
    // start.
    bool inSection = from && insideSection(from);
    int lastDepth = -1;
    // The walk starts with the entries before the text's path, which include the elements
    // enclosing the text.
    size_t i = index.countBefore(s.path());
    while (i > 0) {
        const TitleIndex::Entry& e = index.entries[--i];
        // Meeting any entry inside a section switches to section-only mode for the rest of the
        // walk, and entries outside sections met later are skipped.
        if (e.inside)
            inSection = true;
        else if (inSection)
            continue;
        int depth = static_cast<int>(e.path.size());
        // A heading is taken only when strictly shallower than the last one taken; after an h2 at
        // depth 3, another heading at depth 3 is skipped.
        if (!e.heading || (lastDepth >= 0 && depth >= lastDepth)) continue;
        lastDepth = depth;
        if (!result.empty()) result = LVString16(" / ") + result;
        result = bookmarkNodeText(e.node, kMaxHeadingChars) + result;
        // Depth 1 is a child of the root, so no ancestor is left to search before.
        if (depth <= 1) break;  // its parent is the root
        // Dropping the last index gives the heading's parent; resuming before it skips that
        // parent's earlier children, so sibling headings are never taken.
        std::vector<int32_t> parent(e.path.begin(), e.path.end() - 1);
        ldomNode* above =
            e.node->getParentNode() ? e.node->getParentNode()->getParentNode() : nullptr;
        if (above && insideSection(above)) inSection = true;
        // A heading at {0,2,1} makes the walk continue with the entries before {0,2}.
        i = index.countBefore(parent);
    }
    return result;
}
