// Page splitting: collects the lines of the laid-out strip and cuts them into
// pages with the footnotes each page refers to at its bottom.
//
// Rules the splitter keeps whatever the input:
// - nothing is lost: a line taller than the page is cut into page-high
//   slices, a footnote part too tall for what is left of a page is split,
//   and a footnote line taller than an empty page is cut as well;
// - every step makes progress: a page is only closed when it holds something
//   (lines or footnote fragments), and a rewind only ever goes back to a line
//   after the first line of the current page;
// - page-break "avoid" is honoured at an overflow: the break then goes
//   before the last line where an automatic break was allowed, when the
//   current page has one;
// - the room of a box that draws nothing (a spacer, a bottom padding) is
//   space, as a margin is: it goes at a page break it runs into unless it
//   is taller than a page (its page-high slices are pages), and space
//   shorter than a page alone makes no page.
#include "layout/page_split.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_map>

#include "foundation/log.h"
#include "foundation/serialbuf.h"

namespace {

// Internal line flag: the line lies inside the lines before it (it only
// carries footnote references, its break flags are ignored).
constexpr uint32_t kLineContained = 0x8000;
// Internal line flag: the line is the room of a box that draws nothing.
constexpr uint32_t kLineSpace = 0x4000;

// The room kept between the page's text and its footnotes.
constexpr int64_t kFootnoteGap = 12;

constexpr char kPageListTag[] = "PageList";

struct SplitLine {
    int32_t start;
    int32_t end;
    uint32_t flags;
    uint32_t refBegin;  // first of its footnote references in Impl::refs
};

struct NoteLine {
    int32_t start;
    int32_t end;
};

struct Footnote {
    LVString16 id;
    std::vector<NoteLine> lines;
};

struct StringHash {
    size_t operator()(const LVString16& s) const { return s.hash(); }
};

int32_t clampTo32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// avoid wins over always, always over auto.
uint32_t combineSplit(uint32_t previousAfter, uint32_t before) {
    if (previousAfter == SplitAvoid || before == SplitAvoid) return SplitAvoid;
    if (previousAfter == SplitAlways || before == SplitAlways) return SplitAlways;
    return SplitAuto;
}
uint32_t splitBefore(uint32_t flags) { return flags & SplitBeforeMask; }
uint32_t splitAfter(uint32_t flags) { return (flags & SplitAfterMask) >> SplitAfterShift; }

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

struct LVPageSplitContext::Impl {
    std::vector<SplitLine> lines;
    std::vector<uint32_t> refs;  // footnote indices, line by line
    std::vector<Footnote> notes;
    std::unordered_map<LVString16, uint32_t, StringHash> noteIndex;
    int64_t current = -1;  // the footnote being entered
    int32_t maxEnd = std::numeric_limits<int32_t>::min();
    bool breakNext = false;  // the next line starts a page

    void add(int32_t start, int32_t end, uint32_t flags);

    uint32_t note(const LVString16& id) {
        auto it = noteIndex.find(id);
        if (it != noteIndex.end()) return it->second;
        uint32_t index = static_cast<uint32_t>(notes.size());
        notes.push_back(Footnote{id, {}});
        noteIndex.emplace(id, index);
        return index;
    }
};

namespace {

// One pass (with bounded rewinds) over the recorded lines.
class Splitter {
public:
    Splitter(const std::vector<SplitLine>& lines, const std::vector<uint32_t>& refs,
             const std::vector<Footnote>& notes, LVPageList& out, int32_t pageHeight)
        : lines_(lines),
          refs_(refs),
          notes_(notes),
          out_(out),
          h_(std::max<int32_t>(pageHeight, 1)),
          progress_(notes.size()) {
        for (size_t i = 0; i < notes_.size(); ++i)
            if (!notes_[i].lines.empty()) progress_[i].resumeY = notes_[i].lines[0].start;
    }

    void run(bool closeLast = true) {
        size_t i = 0;
        while (i < lines_.size()) i = addLine(i);
        if (closeLast) closePage(last_, frags_.size());
    }

private:
    struct Frag {
        int32_t start;
        int32_t height;
        size_t owner;  // the referring line
        uint32_t note;
        uint32_t fromLine;  // the note's progress before this fragment
        bool wasStarted;
    };
    struct NoteProgress {
        uint32_t next = 0;    // the first note line not fully shown yet
        int32_t resumeY = 0;  // where the unshown part of that line starts
        bool started = false;
    };

    bool pageHasLines() const { return first_ >= 0; }
    bool isSpace(size_t i) const { return (lines_[i].flags & kLineSpace) != 0; }
    // Lines first_..lastLine are all space.
    bool onlySpace(int64_t lastLine) const {
        for (int64_t k = first_; k <= lastLine; ++k)
            if (!isSpace(static_cast<size_t>(k))) return false;
        return true;
    }
    int64_t contentHeight() const {
        return pageHasLines() ? int64_t(lines_[size_t(last_)].end) - startY_ : 0;
    }
    int64_t footReserve() const { return frags_.empty() ? 0 : footHeight_ + kFootnoteGap; }

    // Closes the current page with its lines up to lastLine (-1: none) and its
    // first keepFrags footnote fragments; the fragments after those are taken
    // back (their lines move to the next page and place them again).
    void closePage(int64_t lastLine, size_t keepFrags) {
        for (size_t f = frags_.size(); f > keepFrags; --f) {
            const Frag& fr = frags_[f - 1];
            NoteProgress& p = progress_[fr.note];
            p.next = fr.fromLine;
            p.resumeY = fr.start;
            p.started = fr.wasStarted;
        }
        frags_.resize(std::min(keepFrags, frags_.size()));
        LVPageEntry page;
        page.start = nextStart_;
        bool space = false;
        if (pageHasLines() && lastLine >= first_) {
            page.start = startY_;
            page.height = clampTo32(int64_t(lines_[size_t(lastLine)].end) - startY_);
            space = frags_.empty() && page.height < h_ && onlySpace(lastLine);
        }
        // Lines of no height alone make no page, nor does space shorter
        // than a page.
        if (!space && (page.height > 0 || !frags_.empty())) {
            page.footnotes.reserve(frags_.size());
            for (const Frag& fr : frags_) page.footnotes.push_back({fr.start, fr.height});
            nextStart_ = clampTo32(int64_t(page.start) + page.height);
            out_.add(std::move(page));
        }
        first_ = last_ = -1;
        breakAt_ = -1;
        footHeight_ = 0;
        frags_.clear();
    }

    // Starts an empty page with line i; a line taller than the page is cut
    // into page-high slices first, the rest staying on the new page.
    void openWith(size_t i) {
        const SplitLine& l = lines_[i];
        startY_ = l.start;
        while (int64_t(l.end) - startY_ > h_) {
            LVPageEntry slice;
            slice.start = startY_;
            slice.height = h_;
            out_.add(std::move(slice));
            startY_ += h_;
        }
        first_ = last_ = static_cast<int64_t>(i);
        prevAfter_ = splitAfter(l.flags);
    }

    // Adds line i; returns the next line to add (a smaller index when the
    // page was cut at an earlier break point).
    size_t addLine(size_t i) {
        const SplitLine& l = lines_[i];
        bool contained = (l.flags & kLineContained) != 0;
        if (!pageHasLines() && frags_.empty()) {
            openWith(i);
        } else if (!pageHasLines()) {
            // The page so far holds the rest of a footnote only.
            if (int64_t(l.end) - l.start + footReserve() > h_) {
                closePage(-1, frags_.size());
                openWith(i);
            } else {
                startY_ = l.start;
                first_ = last_ = static_cast<int64_t>(i);
                prevAfter_ = splitAfter(l.flags);
            }
        } else if (contained) {
            last_ = static_cast<int64_t>(i);
        } else if (int64_t(l.end) - startY_ + footReserve() > h_) {
            // Space no taller than a page goes at the break, unless a
            // break was asked for before it (the room above a chapter's
            // title stays).
            size_t refEnd = i + 1 < lines_.size() ? lines_[i + 1].refBegin : refs_.size();
            if (isSpace(i) && int64_t(l.end) - l.start <= h_ && refEnd == l.refBegin &&
                combineSplit(prevAfter_, splitBefore(l.flags)) != SplitAlways) {
                closePage(last_, frags_.size());
                return i + 1;
            }
            // Where the break at the overflow is to be avoided, it goes
            // before the last line of the page that allows one.
            if (combineSplit(prevAfter_, splitBefore(l.flags)) == SplitAvoid && breakAt_ > first_) {
                size_t b = static_cast<size_t>(breakAt_);
                closePage(breakAt_ - 1, fragsBefore(b));
                return b;
            }
            closePage(last_, frags_.size());
            openWith(i);
        } else {
            uint32_t split = combineSplit(prevAfter_, splitBefore(l.flags));
            if (split == SplitAlways) {
                closePage(last_, frags_.size());
                openWith(i);
            } else {
                if (split == SplitAuto) breakAt_ = static_cast<int64_t>(i);
                last_ = static_cast<int64_t>(i);
                prevAfter_ = splitAfter(l.flags);
            }
        }
        size_t refEnd = i + 1 < lines_.size() ? lines_[i + 1].refBegin : refs_.size();
        for (size_t r = l.refBegin; r < refEnd; ++r) {
            if (!placeNote(refs_[r], i)) {
                // The note does not fit beside the lines above its reference:
                // the referring line opens the next page together with it.
                closePage(static_cast<int64_t>(i) - 1, fragsBefore(i));
                return i;
            }
        }
        return i + 1;
    }

    // The number of fragments of the current page referred to by lines
    // before line.
    size_t fragsBefore(size_t line) const {
        size_t n = 0;
        while (n < frags_.size() && frags_[n].owner < line) ++n;
        return n;
    }

    void pushFrag(int32_t start, int64_t height, size_t owner, uint32_t note, uint32_t fromLine,
                  bool wasStarted) {
        int32_t h = clampTo32(height);
        frags_.push_back(Frag{start, h, owner, note, fromLine, wasStarted});
        footHeight_ += h;
    }

    // Places what is left of note (referred to by line owner) at the bottom
    // of the current page and the pages after it. False when nothing of the
    // note fits and lines above owner share its page: the caller then moves
    // owner to the next page.
    bool placeNote(uint32_t note, size_t owner) {
        const std::vector<NoteLine>& nl = notes_[note].lines;
        NoteProgress& p = progress_[note];
        while (p.next < nl.size()) {
            int64_t avail = h_ - contentHeight() - footHeight_ - kFootnoteGap;
            int32_t seg = p.resumeY;
            uint32_t k = p.next;
            while (k < nl.size() && int64_t(nl[k].end) - seg <= avail) ++k;
            if (k > p.next) {
                int64_t height = int64_t(nl[k - 1].end) - seg;
                if (height > 0) pushFrag(seg, height, owner, note, p.next, p.started);
                p.next = k;
                p.started = true;
                if (k == nl.size()) break;
                p.resumeY = nl[k].start;
                // The rest continues on the next page, which starts with it.
                closePage(last_, frags_.size());
                continue;
            }
            if (!p.started && pageHasLines() && static_cast<size_t>(first_) < owner) return false;
            if (pageHasLines() || !frags_.empty()) {
                closePage(last_, frags_.size());
                continue;
            }
            // A note line taller than an empty page: cut it.
            int64_t cut = std::max<int64_t>(avail, 1);
            pushFrag(seg, cut, owner, note, p.next, p.started);
            p.resumeY = clampTo32(int64_t(seg) + cut);
            p.started = true;
            closePage(-1, frags_.size());
        }
        return true;
    }

    const std::vector<SplitLine>& lines_;
    const std::vector<uint32_t>& refs_;
    const std::vector<Footnote>& notes_;
    LVPageList& out_;
    const int32_t h_;

    int64_t first_ = -1;  // first line of the current page, -1 when none
    int64_t last_ = -1;
    int32_t startY_ = 0;     // top of the current page (within its first line when cut)
    int32_t nextStart_ = 0;  // top of a page without lines
    int64_t breakAt_ = -1;   // the last line of the page before which a break is allowed
    uint32_t prevAfter_ = SplitAuto;
    int64_t footHeight_ = 0;
    std::vector<Frag> frags_;
    std::vector<NoteProgress> progress_;
};

}  // namespace

// ---- LVPageList --------------------------------------------------------------

void LVPageList::add(LVPageEntry page) {
    page.index = static_cast<int32_t>(pages_.size());
    pages_.push_back(std::move(page));
}

int LVPageList::findPage(int32_t y) const {
    if (pages_.empty()) return -1;
    auto it = std::upper_bound(pages_.begin(), pages_.end(), y,
                               [](int32_t v, const LVPageEntry& p) { return v < p.start; });
    if (it == pages_.begin()) return 0;
    return static_cast<int>(it - pages_.begin()) - 1;
}

int LVPageList::findNearestPage(int32_t y) const {
    int i = findPage(y);
    if (i < 0) return -1;
    const LVPageEntry& p = pages_[static_cast<size_t>(i)];
    int64_t end = static_cast<int64_t>(p.start) + std::max<int32_t>(p.height, 1);
    if (y < end || i + 1 >= length()) return i;
    return i + 1;
}

bool LVPageList::serialize(SerialBuffer& buf) const {
    if (buf.error()) return false;
    size_t start = buf.pos();
    buf.writeTag(kPageListTag);
    buf.writeI32(static_cast<int32_t>(pages_.size()));
    for (const LVPageEntry& p : pages_) {
        buf.writeI32(p.start);
        buf.writeI32(p.height);
        buf.write8(p.type);
        buf.writeU32(static_cast<uint32_t>(p.footnotes.size()));
        for (const LVFootnoteFragment& f : p.footnotes) {
            buf.writeI32(f.start);
            buf.writeI32(f.height);
        }
    }
    buf.writeTag(kPageListTag);
    return buf.writeCrc(buf.pos() - start);
}

bool LVPageList::deserialize(SerialBuffer& buf) {
    if (buf.error()) return false;
    // Smallest stored page: start, height, type and fragment count.
    constexpr size_t kPageBytes = 4 + 4 + 1 + 4;
    constexpr size_t kFragBytes = 8;
    size_t start = buf.pos();
    int32_t count = 0;
    if (!buf.verifyTag(kPageListTag) || !buf.readI32(count)) return false;
    if (count < 0 || static_cast<size_t>(count) > (buf.size() - buf.pos()) / kPageBytes) {
        LOG_ERROR("page list: bad page count %d", static_cast<int>(count));
        return false;
    }
    std::vector<LVPageEntry> pages(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        LVPageEntry& p = pages[static_cast<size_t>(i)];
        uint32_t frags = 0;
        if (!buf.readI32(p.start) || !buf.readI32(p.height) || !buf.read8(p.type) ||
            !buf.readU32(frags))
            return false;
        if (p.height < 0 || p.type > PageCover || frags > (buf.size() - buf.pos()) / kFragBytes) {
            LOG_ERROR("page list: bad page %d", static_cast<int>(i));
            return false;
        }
        p.index = i;
        p.footnotes.resize(frags);
        for (LVFootnoteFragment& f : p.footnotes) {
            if (!buf.readI32(f.start) || !buf.readI32(f.height)) return false;
            if (f.height < 0) return false;
        }
    }
    if (!buf.verifyTag(kPageListTag) || !buf.verifyCrc(buf.pos() - start)) {
        LOG_ERROR("page list: marker or CRC mismatch");
        return false;
    }
    pages_ = std::move(pages);
    return true;
}

// ---- LVPageSplitContext ------------------------------------------------------

LVPageSplitContext::LVPageSplitContext(LVPageList* pages, int32_t pageHeight,
                                       LVRenderCallback* callback)
    : pages_(pages),
      pageHeight_(pageHeight),
      callback_(callback),
      impl_(std::make_unique<Impl>()) {}

LVPageSplitContext::~LVPageSplitContext() = default;

void LVPageSplitContext::addLine(int32_t start, int32_t end, uint32_t flags) {
    if (!pages_) return;
    impl_->add(start, end, flags & ~(kLineContained | kLineSpace));
}

void LVPageSplitContext::Impl::add(int32_t start, int32_t end, uint32_t flags) {
    Impl& d = *this;
    // Lines come in document order; one reaching above the end of those
    // before it only adds what lies below them.
    if (start < d.maxEnd) {
        if (end <= d.maxEnd) flags |= kLineContained;
        start = d.maxEnd;
    }
    if (end < start) end = start;
    d.maxEnd = std::max(d.maxEnd, end);
    if (d.current >= 0) {
        flags |= LineIsFootnote;
        d.notes[static_cast<size_t>(d.current)].lines.push_back(NoteLine{start, end});
    } else if (d.breakNext && !(flags & kLineContained)) {
        flags = (flags & ~uint32_t(SplitBeforeMask)) | SplitAlways;
        d.breakNext = false;
    }
    d.lines.push_back(SplitLine{start, end, flags & ~uint32_t(LineHasFootnotes),
                                static_cast<uint32_t>(d.refs.size())});
}

void LVPageSplitContext::addBox(int32_t start, int32_t end, uint32_t flags, size_t linesBefore,
                                bool draws) {
    if (!pages_) return;
    Impl& d = *impl_;
    flags &= ~(kLineContained | kLineSpace);
    uint32_t space = draws ? 0 : kLineSpace;
    if (d.lines.size() <= linesBefore) {
        if (end > start) d.add(start, end, flags | space);
        return;
    }
    if (end <= d.maxEnd) return;
    if (!draws) {
        d.add(d.maxEnd, end, splitFlags(SplitAuto, splitAfter(flags)) | kLineSpace);
        return;
    }
    // The last line takes in the box's part below it: its start stays below
    // the lines before it, so only its end moves.
    SplitLine& last = d.lines.back();
    int32_t oldEnd = last.end;
    if (last.flags & kLineContained) last.start = d.maxEnd;
    last.flags &= ~(kLineContained | kLineSpace);
    last.end = end;
    d.maxEnd = end;
    if (d.current >= 0) {
        std::vector<NoteLine>& noteLines = d.notes[static_cast<size_t>(d.current)].lines;
        if (!noteLines.empty() && noteLines.back().end == oldEnd) noteLines.back().end = end;
    }
}

void LVPageSplitContext::enterFootNote(const LVString16& id) {
    if (!pages_) return;
    Impl& d = *impl_;
    if (d.current >= 0) {
        LOG_ERROR("Nested entering note");
        return;
    }
    if (id.empty()) {
        LOG_ERROR("enterFootNote() with an empty id");
        return;
    }
    d.current = d.note(id);
}

void LVPageSplitContext::leaveFootNote() {
    if (!pages_) return;
    Impl& d = *impl_;
    if (d.current < 0) {
        LOG_ERROR("leaveFootNote() w/o current note set");
        return;
    }
    d.current = -1;
}

void LVPageSplitContext::addLink(const LVString16& id) {
    if (!pages_ || impl_->lines.empty() || id.empty()) return;
    Impl& d = *impl_;
    uint32_t note = d.note(id);
    SplitLine& line = d.lines.back();
    for (size_t r = line.refBegin; r < d.refs.size(); ++r)
        if (d.refs[r] == note) return;
    d.refs.push_back(note);
    line.flags |= LineHasFootnotes;
}

void LVPageSplitContext::breakBeforeNextLine() {
    if (pages_ && !impl_->lines.empty()) impl_->breakNext = true;
}

size_t LVPageSplitContext::lineCount() const { return pages_ ? impl_->lines.size() : 0; }

void LVPageSplitContext::updateProgress(int count) {
    done_ = clampTo32(int64_t(done_) + count);
    if (total_ <= 0 || !callback_) return;
    int percent =
        static_cast<int>(std::clamp<int64_t>(int64_t(std::max(done_, 0)) * 100 / total_, 0, 100));
    if (percent <= lastPercent_ + 2) return;
    int64_t now = nowMs();
    if (now - lastReportMs_ < 1200) return;
    lastPercent_ = percent;
    lastReportMs_ = now;
    callback_->OnFormatProgress(percent);
}

void LVPageSplitContext::finalize() {
    if (!pages_) return;
    Impl& d = *impl_;
    if (d.current >= 0) {
        LOG_ERROR("page splitting: footnote %s was not left",
                  encodeUtf8(d.notes[static_cast<size_t>(d.current)].id).c_str());
    }
    Splitter(d.lines, d.refs, d.notes, *pages_, pageHeight_).run();
    impl_ = std::make_unique<Impl>();
}

void LVPageSplitContext::splitSoFar(LVPageList& pages) const {
    if (!pages_) return;
    const Impl& d = *impl_;
    Splitter(d.lines, d.refs, d.notes, pages, pageHeight_).run(false);
}
