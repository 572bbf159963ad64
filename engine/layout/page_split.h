// Page splitting: the block layout reports every line of the laid-out strip
// (and every table row) with its vertical extent, its break constraints and
// the footnotes it refers to; when layout ends, the strip is cut into pages
// of a fixed height with the footnotes referred to on a page placed at its
// bottom.
//
// Knows nothing of fonts or the tree: lines are (start, end, flags) and
// footnotes are ids.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/lvstring.h"

class SerialBuffer;

// Split constraints of a line: before in bits 0..2, after in bits 3..5.
enum LVSplitFlag : uint32_t {
    SplitAuto = 0,
    SplitAvoid = 1,
    SplitAlways = 2,
    SplitBeforeMask = 0x07,
    SplitAfterShift = 3,
    SplitAfterMask = 0x38,
    LineIsFootnote = 0x100,    // the line belongs to a footnote body
    LineHasFootnotes = 0x200,  // the line refers to footnotes
};
constexpr uint32_t splitFlags(uint32_t before, uint32_t after) {
    return (before & SplitBeforeMask) | ((after & 7u) << SplitAfterShift);
}

// A part of a footnote shown at the bottom of a page, in document
// coordinates.
struct LVFootnoteFragment {
    int32_t start = 0;
    int32_t height = 0;
    bool operator==(const LVFootnoteFragment&) const = default;
};

enum LVPageType : uint8_t {
    PageNormal = 0,
    PageCover = 1,
};

struct LVPageEntry {
    int32_t start = 0;   // document y of the page's top
    int32_t index = 0;   // number of the page in the list
    int32_t height = 0;  // content height (at most the page height)
    uint8_t type = PageNormal;
    std::vector<LVFootnoteFragment> footnotes;
    bool operator==(const LVPageEntry&) const = default;
};

class LVPageList {
public:
    int length() const { return static_cast<int>(pages_.size()); }
    bool empty() const { return pages_.empty(); }
    const LVPageEntry& operator[](int i) const { return pages_[static_cast<size_t>(i)]; }
    LVPageEntry& operator[](int i) { return pages_[static_cast<size_t>(i)]; }
    const std::vector<LVPageEntry>& pages() const { return pages_; }
    void clear() { pages_.clear(); }
    // Appends a page, numbering it.
    void add(LVPageEntry page);
    // The page holding document y (the last page starting at or above y);
    // -1 when the list is empty.
    int findPage(int32_t y) const;
    // The page nearest to document y, by binary search: the page whose
    // [start, start + height) holds y (a page of height 0 holds its start);
    // a y in the gap between two pages gives the next page; a y above the
    // first page gives 0 and one past the end the last page. -1 when the
    // list is empty.
    int findNearestPage(int32_t y) const;

    // "PageList", count, per page start, height, type, footnote count and
    // fragments, "PageList" again and the CRC-32 of all of it. Heights are
    // stored as 32-bit values.
    bool serialize(SerialBuffer& buf) const;
    // False (the list unchanged) on a marker, CRC or size mismatch.
    bool deserialize(SerialBuffer& buf);

private:
    std::vector<LVPageEntry> pages_;
};

// Told of layout progress and its end (the view's callback).
class LVRenderCallback {
public:
    virtual ~LVRenderCallback() = default;
    virtual void OnFormatStart() {}
    virtual void OnFormatProgress(int percent) { (void)percent; }
    virtual void OnFormatEnd() {}
};

class LVPageSplitContext {
public:
    // pages null: only heights are wanted (table cells); lines, links and
    // footnotes are then not recorded.
    LVPageSplitContext(LVPageList* pages, int32_t pageHeight, LVRenderCallback* callback = nullptr);
    ~LVPageSplitContext();
    LVPageSplitContext(const LVPageSplitContext&) = delete;
    LVPageSplitContext& operator=(const LVPageSplitContext&) = delete;

    bool hasPageList() const { return pages_ != nullptr; }
    int32_t pageHeight() const { return pageHeight_; }

    // Records a line from start to end (document y) with its split flags.
    void addLine(int32_t start, int32_t end, uint32_t flags);
    // A block box from start to end closed, linesBefore being lineCount()
    // when it opened; draws: the box or one around it draws its background.
    // A box that draws is on the pages from top to bottom: with no line in
    // it, it is a line of its own with flags (cut across pages like a
    // picture when taller than one), else its last line reaches down to
    // end. The room of one that draws nothing is space: cut into pages
    // where taller than a page, else gone at a page break; space shorter
    // than a page alone makes no page.
    void addBox(int32_t start, int32_t end, uint32_t flags, size_t linesBefore, bool draws);
    // Lines added until leaveFootNote belong to footnote id.
    void enterFootNote(const LVString16& id);
    void leaveFootNote();
    // The last line refers to footnote id.
    void addLink(const LVString16& id);
    // The next line added starts a page (an element that asked for a page
    // break gave no line of its own).
    void breakBeforeNextLine();
    // Lines recorded so far.
    size_t lineCount() const;

    // Progress: total final blocks, and count more of them done.
    void setTotal(int total) { total_ = total; }
    void updateProgress(int count);
    int progressDone() const { return done_; }

    // The pages of the lines recorded so far, appended to pages, without the
    // last one (lines still to come may join it). The lines are kept.
    void splitSoFar(LVPageList& pages) const;

    // Cuts the lines into pages and releases them.
    void finalize();

private:
    struct Impl;  // lines and footnotes (page_split.cpp)
    LVPageList* pages_;
    int32_t pageHeight_;
    LVRenderCallback* callback_;
    std::unique_ptr<Impl> impl_;
    int total_ = 0;
    int done_ = 0;
    int lastPercent_ = 0;
    int64_t lastReportMs_ = 0;
};
