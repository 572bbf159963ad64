// The reading history of one view: per book file, the last reading position
// and the numbered bookmarks. It lives in memory for the life of its view;
// the reader program keeps it between runs (filehist_store.h).
//
// A file is keyed by its name (without folder, compared exactly) and its
// size; the folder takes no part, so the same book in two folders is one
// entry. Names are split at the last "/" or "\", so on Linux a file whose
// name holds a backslash is keyed by the part after it (rare, and only a
// key: two such files of the same tail and size share an entry).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dom/position.h"
#include "foundation/lvstring.h"

class ldomDocument;
class ldomNode;

// The text of a node as bookmarks show it: a text node's characters, or an
// element's text pieces (its text nodes, blanks trimmed) joined by a blank;
// at most maxLength characters.
LVString16 bookmarkNodeText(ldomNode* node, int32_t maxLength);

// Kinds of bookmark.
enum QLBookmarkType : int {
    bmkt_lastpos = 0,     // the last reading position
    bmkt_pos = 1,         // a numbered position bookmark
    bmkt_comment = 2,     // marked range with a comment (drawn, never made here)
    bmkt_correction = 3,  // marked range with a correction (drawn, never made here)
};

// Numbered bookmarks are 1..kMaxShortcutBookmark.
constexpr int kMaxShortcutBookmark = 63;

// A place in a book. Copying copies every field.
struct QLHistBookmark {
    LVString16 startPos;  // string form of a tree position
    LVString16 endPos;    // end of a marked range; empty for positions
    int32_t percent = 0;  // position in hundredths of a percent of the height
    int32_t type = bmkt_lastpos;
    int32_t shortcut = 0;   // 1..63 for numbered bookmarks
    LVString16 posText;     // the text at the position
    LVString16 titleText;   // titles of the enclosing sections, joined by " / "
    int64_t timestamp = 0;  // seconds since 1970 (UTC) when made or updated
    // A last position in scroll mode: how far down the line at startPos the
    // screen's top lay, in ten-thousandths of the line's height (0..9999).
    int32_t lineShare = 0;
};

// One book file.
class QLFileHistEntry {
public:
    LVString16 fileName;  // without folder; first key
    LVString16 filePath;  // folder with its trailing delimiter; empty when none
    LVString16 title;
    LVString16 authors;
    LVString16 series;
    int32_t fileSize = 0;  // second key
    QLHistBookmark lastPos;

    // Numbered bookmarks and other kinds, newest first.
    const std::vector<std::unique_ptr<QLHistBookmark>>& bookmarks() const { return bookmarks_; }

    // The smallest number 1..63 no numbered bookmark uses; -1 when all are.
    int firstFreeShortcut() const;
    // The first numbered bookmark with that number; null when none.
    QLHistBookmark* getShortcutBookmark(int number) const;
    // Makes a numbered bookmark at pointer. It takes the place of any
    // bookmark with the same number (whatever its type), else goes first.
    // Null for a null pointer or a number outside 1..63.
    QLHistBookmark* setShortcutBookmark(int number, const ldomPosition& pointer);
    // Adds a bookmark of any kind first (for tests and later tools).
    QLHistBookmark* addBookmark(const QLHistBookmark& bookmark);

private:
    std::vector<std::unique_ptr<QLHistBookmark>> bookmarks_;
};

class QLFileHist {
public:
    // Entries, the most recently used first.
    int count() const { return static_cast<int>(entries_.size()); }
    QLFileHistEntry* entry(int index) const {
        return index >= 0 && index < count() ? entries_[static_cast<size_t>(index)].get() : nullptr;
    }
    void clear() { entries_.clear(); }
    // Adds an entry after the others (a history read back from disk).
    QLFileHistEntry* appendEntry(std::unique_ptr<QLFileHistEntry> entry) {
        entries_.push_back(std::move(entry));
        return entries_.back().get();
    }

    // The folder (up to and including the last "/" or "\") and the name
    // after it; without a delimiter the folder is empty.
    static void splitFilePath(const LVString16& path, LVString16& folder, LVString16& name);
    // The index of the entry with that name and size (folder ignored), or
    // -1. A name that matches with another size logs a warning.
    int findEntry(const LVString16& name, const LVString16& folder, int32_t size) const;
    // Records pointer as the last position of the file, creating its entry
    // when needed (title, authors and series are kept from the first time),
    // and moves the entry first. Never null.
    QLFileHistEntry* updateFilePosition(const LVString16& path, int32_t size,
                                        const LVString16& title, const LVString16& authors,
                                        const LVString16& series, const ldomPosition& pointer);
    // The last position recorded for the file, resolved in doc (the entry
    // moves first); null when unknown or when it does not resolve there.
    ldomPosition findLastPosition(const LVString16& path, int32_t size, ldomDocument* doc);

    // A bookmark of pointer: its string form, percent and section titles,
    // stamped now; every field empty or 0 for a null pointer.
    static QLHistBookmark makeBookmark(const ldomPosition& pointer);
    // The share of height above y in hundredths of a percent: y x 10000 /
    // height when 0 < y < height, 10000 when y >= height > 0, else 0.
    static int32_t percentOfHeight(int32_t y, int32_t height);
    // The titles of the sections around pointer, outermost first, joined by
    // " / ". Walking back from the first text at or after the pointer over
    // every earlier element, each `title`, `h1`, `h2` or `h3` element
    // shallower than the last one taken is put in front and the walk goes on
    // before its parent; once the walk has met an element inside a
    // `section`, headings outside sections no longer count. A document's
    // headings and sections are indexed once (per thread, for the document
    // asked about last), so a call costs the headings before the position,
    // not the elements.
    static LVString16 sectionTitlePath(const ldomPosition& pointer);

private:
    std::vector<std::unique_ptr<QLFileHistEntry>> entries_;
};
