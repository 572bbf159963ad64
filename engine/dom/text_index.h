// The flattened text of a document, for whole-book search.
//
// Built once per document by one walk of the tree: the text of every shown
// text node in document order, joined directly inside a final block (so a
// word split by inline markup such as <i> reads as one word) and with a line
// feed between final blocks. Soft hyphens (U+00AD) are left out, and line
// feeds, carriage returns and tabs inside a text node read as blanks. A
// table of pieces (runs of one text node's characters without a soft hyphen)
// maps every character back to its node and offset, so a hit in the flat
// text becomes a range in the tree, even one that spans several nodes.
//
// The index holds node pointers: it belongs to one state of one document and
// must be rebuilt when the document changes (the view keys it by its
// document generation).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "dom/range.h"
#include "foundation/lvstring.h"

class ldomDocument;
class ldomNode;

// One occurrence: where it lies in the flat text and in the tree.
struct ldomTextHit {
    uint32_t flatStart = 0;
    uint32_t flatLength = 0;
    ldomXRange range;
};

class ldomTextIndex {
public:
    explicit ldomTextIndex(ldomDocument* doc);

    const std::u16string& text() const { return text_; }
    size_t pieceCount() const { return pieces_.size(); }

    // Every occurrence of pattern (occurrences do not overlap; none crosses
    // a block boundary), in document order. The first `limit` of them (all
    // when limit is negative) are appended to hits with their ranges; the
    // result is the total count. The pattern is normalised like the text
    // (soft hyphens dropped, tabs and line breaks as blanks); with
    // caseInsensitive both are lower-cased. An empty pattern finds nothing.
    int findAll(const LVString16& pattern, bool caseInsensitive, int limit,
                std::vector<ldomTextHit>& hits);

    // The occurrences of pattern that lie inside the flat offsets [from, to),
    // forward or (reverse) backward, handed to found (start, length) until
    // it returns false. Normalised and cased like findAll.
    void search(const LVString16& pattern, bool caseInsensitive, uint32_t from, uint32_t to,
                bool reverse, const std::function<bool(uint32_t, uint32_t)>& found);
    // The range of flat characters [start, start + length), flags 1.
    ldomXRange rangeOf(uint32_t start, uint32_t length) const;
    // The flat offset of a tree position: its character's, or that of the
    // next shown character after it (the text's length when none follows).
    uint32_t flatOffsetOf(const ldomPosition& pos) const;

    // The tree position of a flat offset: the character starting there
    // (isEnd false) or the place just after the character before it (isEnd
    // true). Null for an offset on a block boundary or past the text.
    ldomPosition positionAt(uint32_t flat, bool isEnd) const;

    // The words around a hit inside its block: up to about `around`
    // characters on each side, cut at word boundaries, with "..." where the
    // block goes on.
    LVString16 context(const ldomTextHit& hit, int around = 40) const;

private:
    struct Piece {
        uint32_t flat;    // first character in the flat text
        uint32_t length;  // characters
        ldomNode* node;   // the text node
        int32_t offset;   // offset of the first character in the node
    };
    void build(ldomDocument* doc);
    const std::u16string& lowerText();
    // The pattern as the text holds it (soft hyphens out, blanks normalised).
    static std::u16string normalisedPattern(const LVString16& pattern, bool caseInsensitive);

    std::u16string text_;
    std::u16string lower_;
    bool lowerBuilt_ = false;
    std::vector<Piece> pieces_;
    std::unordered_map<const ldomNode*, uint32_t> firstPiece_;  // text node -> its first piece
};
