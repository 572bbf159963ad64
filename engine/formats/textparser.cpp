/*
 * Turns a plain-text stream into FictionBook-shaped callback events. LVTextLineReader splits the
 * decoded characters into lines, cutting over-long ones, marking separator lines and measuring
 * each line's left and right columns. LVTextLineQueue holds a window of those lines that moves
 * forward, derives layout statistics and format flags from the first batch, and then writes the
 * header and the body in one of several layout modes. LVTextParser::Parse fixes the order of the
 * steps: read kStatLines lines, choose the flags, classify the lines, find the title and author,
 * write the header, write the body, close the document. CheckFormat decides separately whether a
 * stream looks like text at all.
 */
#include "formats/textparser.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <vector>

#include "formats/pmlimport.h"
#include "formats/textrun.h"
#include "foundation/log.h"

namespace {

// Tab stops fall every 8 columns: a tab at column 3 moves to column 8, and a tab at column 8 moves
// to 16.
constexpr int32_t kTabColumns = 8;
// Histogram columns of the layout statistics.
constexpr int32_t kHistogramColumns = 1000;
// A paragraph joins at most this many lines.
constexpr int kMaxParagraphLines = 30;
// Lines kept before the current one for the heading tests that look back.
constexpr int kContextLines = 3;
// Lines wanted after the current one: a whole paragraph and the two lines
// after it.
constexpr int kLookahead = kMaxParagraphLines + 3;
// Lines read per refill in the line modes and the paragraph modes.
constexpr int kLineModeBatch = 100;
constexpr int kParagraphModeBatch = 200;
// Headings are short.
constexpr int32_t kMaxHeadingLength = 48;
// The Gutenberg header ends within this many lines.
constexpr int kGutenbergSearchLines = 500;

// Flags given to the text of every paragraph, title and subtitle written by writeParagraph.
constexpr uint32_t kParagraphTextFlags = TEXT_TRIM | TEXT_TRIM_REMOVE_EOL_HYPHENS;

// Blanks stay inside one line; isSpaceChar also counts CR and LF, which appear in joined paragraph
// text.
inline bool isBlankChar(lvchar16 c) { return c == ' ' || c == '\t'; }
inline bool isSpaceChar(lvchar16 c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Text that is empty or all spaces becomes the empty string.
void trimSpaces(std::u16string& s) {
    size_t end = s.size();
    while (end > 0 && isSpaceChar(s[end - 1])) --end;
    size_t start = 0;
    while (start < end && isSpaceChar(s[start])) ++start;
    s = s.substr(start, end - start);
}

bool startsWith(const std::u16string& s, const char16_t* prefix) {
    const std::u16string_view p(prefix);
    return s.size() >= p.size() && std::u16string_view(s).substr(0, p.size()) == p;
}

// Left and right positions of a line's text.
void computePositions(LVTextLine& line) {
    // left is the first column holding neither a space nor a tab, and right is one past the last
    // such column. For "\tab c", the tab takes the column to 8, so left is 8 and right is 12.
    int32_t column = 0, left = -1, right = 0;
    for (const lvchar16 c : line.text) {
        if (c == '\t') {
            column += kTabColumns - column % kTabColumns;
            continue;
        }
        if (c != ' ') {
            if (left < 0) left = column;
            right = column + 1;
        }
        ++column;
    }
    // A line that is empty or holds only blanks gets 0 for both left and right.
    line.left = left < 0 ? 0 : left;
    line.right = left < 0 ? 0 : right;
}

// The separator lines and the 0x14 ... 0x15 marks.
void markLine(LVTextLine& line) {
    // The blanks at either end are skipped only for the tests below; they stay in the text unless
    // the whole line is replaced.
    std::u16string& t = line.text;
    size_t start = 0;
    while (start < t.size() && isBlankChar(t[start])) ++start;
    size_t end = t.size();
    while (end > start && isBlankChar(t[end - 1])) --end;
    if (end == start) return;
    // A 0x14 ... 0x15 pair needs at least two characters, so a lone 0x14 is left as it is. Only
    // the two mark characters are removed.
    if (t[start] == 0x14 && end - start >= 2 && t[end - 1] == 0x15) {
        t.erase(end - 1, 1);
        t.erase(start, 1);
        line.flags |= TEXT_LINE_MARKED;
        return;
    }
    const lvchar16 first = t[start];
    // A line made of one repeated '*', '-' or '=' (blanks between allowed, and a single character
    // is enough) is replaced by "* * *". For example, "  ----- " becomes "* * *" and the indent is
    // dropped.
    if (first != '*' && first != '-' && first != '=') return;
    for (size_t i = start; i < end; ++i)
        if (t[i] != first && !isBlankChar(t[i])) return;
    t = u"* * *";
    line.flags |= TEXT_LINE_MARKED;
}

const char16_t* const kRomanNumerals[] = {
    u"I",      u"II",    u"III",   u"IV",     u"V",      u"VI",      u"VII",   u"VIII",
    u"IX",     u"X",     u"XI",    u"XII",    u"XIII",   u"XIV",     u"XV",    u"XVI",
    u"XVII",   u"XVIII", u"XIX",   u"XX",     u"XXI",    u"XXII",    u"XXIII", u"XXIV",
    u"XXV",    u"XXVI",  u"XXVII", u"XXVIII", u"XXIX",   u"XXX",     u"XXXI",  u"XXXII",
    u"XXXIII", u"XXXIV", u"XXXV",  u"XXXVI",  u"XXXVII", u"XXXVIII", u"XXXIX",
};

}  // namespace

// ---- Line reader ------------------------------------------------------------

LVTextLineReader::LVTextLineReader(const StreamHandle& stream) : LVTextFileBase(stream) {}

LVTextLineReader::~LVTextLineReader() = default;

// The carried rest of a cut line is dropped too, so a rewind (importPml) does not start with
// characters from an earlier read.
void LVTextLineReader::Reset() {
    LVTextFileBase::Reset();
    carry_.clear();
    carryPos_ = 0;
}

// Characters carried over from a cut line come before the window. The carry is emptied once it is
// used up, so carryPos_ does not grow. Returns -1 at the end of the text.
int LVTextLineReader::nextChar() {
    if (carryPos_ < carry_.size()) {
        const int c = carry_[carryPos_++];
        if (carryPos_ == carry_.size()) {
            carry_.clear();
            carryPos_ = 0;
        }
        return c;
    }
    const int c = peekChar();
    if (c >= 0) skipChars(1);
    return c;
}

// Same order as nextChar, but nothing is consumed; readLine uses it to take the second half of a
// CR LF or LF CR pair.
int LVTextLineReader::peekNext() {
    if (carryPos_ < carry_.size()) return carry_[carryPos_];
    return peekChar();
}

// A line ends at CR, LF, CR LF, LF CR, the end of the text, or the length limit. TEXT_LINE_EOL is
// set in the first four cases, but not on a line cut for its length, which lets the importers join
// it to the next line. Returns false only when not a single character was read, so an empty line
// that ends in a break still returns true.
bool LVTextLineReader::readLine(int32_t maxLength, LVTextLine& line) {
    // Keeping the limit at 2 or more keeps index cut - 1 valid, and still leaves one character
    // after a step back over a high surrogate.
    maxLength = std::max<int32_t>(maxLength, 2);
    lineBuf_.clear();
    line.flags = 0;
    line.lineClass = LineClassUnknown;
    bool any = false;
    for (;;) {
        const int c = nextChar();
        if (c < 0) {
            line.flags |= TEXT_LINE_EOL;
            break;
        }
        any = true;
        if (c == '\r' || c == '\n') {
            const int other = c == '\r' ? '\n' : '\r';
            // "\r\n" and "\n\r" each count as one break, while "\r\r" gives two lines.
            if (peekNext() == other) nextChar();
            line.flags |= TEXT_LINE_EOL;
            break;
        }
        lineBuf_ += static_cast<char16_t>(c);
        // The buffer grows to maxLength + 1 characters before it is cut.
        if (static_cast<int32_t>(lineBuf_.size()) <= maxLength) continue;
        // Too long: cut after the last blank that follows some text, or at
        // the maximum length, and keep the rest for the next line.
        size_t firstText = 0;
        while (firstText < lineBuf_.size() && isBlankChar(lineBuf_[firstText])) ++firstText;
        // The search runs from position maxLength down to just past the leading blanks, and the
        // blank stays on this line. With maxLength 10 and "hello world", the blank at index 5
        // gives cut 6: the line is "hello " and "world" is carried over.
        size_t cut = 0;
        for (size_t i = static_cast<size_t>(maxLength); i > firstText; --i)
            if (isBlankChar(lineBuf_[i - 1])) {
                cut = i;
                break;
            }
        // With no blank to cut at, the cut is hard. It moves back one character when the last kept
        // character is a high surrogate, so the pair stays together.
        if (cut == 0) {
            cut = static_cast<size_t>(maxLength);
            if (lineBuf_[cut - 1] >= 0xD800 && lineBuf_[cut - 1] <= 0xDBFF) --cut;
        }
        // The new rest goes before any carry that is still unread, so the characters keep their
        // order.
        carry_ = lineBuf_.substr(cut) + carry_.substr(carryPos_);
        carryPos_ = 0;
        lineBuf_.resize(cut);
        break;
    }
    if (!any) return false;
    line.text = lineBuf_;
    markLine(line);
    computePositions(line);
    return true;
}

// ---- Helpers ----------------------------------------------------------------

int textHeadingLevel(const lvchar16* text, int32_t length) {
    // The first up to 7 characters, lowered with lowerChar, are checked against prefixes: vol/том
    // gives 1, part/часть gives 2, chapter/глава gives 3, so any text that starts with those
    // letters matches. Next, a text under 80 characters that starts with a digit and has only
    // digits and dots gives 5 plus the number of dots: "12" gives 5 and "3.1.2" gives 7. An exact
    // Roman numeral gives 4; anything else gives 0.
    if (length <= 0) return 0;
    lvchar16 lower[8];
    const int32_t n = std::min<int32_t>(length, 7);
    for (int32_t i = 0; i < n; ++i) lower[i] = lowerChar(text[i]);
    const std::u16string_view head(lower, static_cast<size_t>(n));
    auto starts = [&](std::u16string_view word) { return head.substr(0, word.size()) == word; };
    if (starts(u"vol") || starts(u"том")) return 1;  // "vol" covers "volume"
    if (starts(u"part") || starts(u"часть")) return 2;
    if (starts(u"chapter") || starts(u"глава")) return 3;
    if (length < 80 && text[0] >= '0' && text[0] <= '9') {
        int dots = 0;
        bool numeric = true;
        for (int32_t i = 0; i < length && numeric; ++i) {
            if (text[i] == '.')
                ++dots;
            else
                numeric = text[i] >= '0' && text[i] <= '9';
        }
        if (numeric) return 5 + dots;
    }
    const std::u16string_view whole(text, static_cast<size_t>(length));
    for (const char16_t* roman : kRomanNumerals)
        if (whole == roman) return 4;
    return 0;
}

void deliverTextRuns(LVXMLParserCallback* callback, const lvchar16* text, int32_t length,
                     uint32_t flags, int32_t maxRun) {
    // The text is sent in pieces of at most maxRun characters, each with the same flags. A piece
    // ends after the last space, tab or line break within reach; without one it is cut hard, and a
    // high surrogate is not split from its partner.
    maxRun = std::max<int32_t>(maxRun, 2);
    while (length > 0) {
        int32_t n = length;
        if (n > maxRun) {
            n = 0;
            for (int32_t i = maxRun; i > 0; --i)
                if (isSpaceChar(text[i - 1])) {
                    n = i;
                    break;
                }
            if (n == 0) {
                n = maxRun;
                if (text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
            }
        }
        callback->OnText(text, n, flags);
        text += n;
        length -= n;
    }
}

// ---- The import -------------------------------------------------------------

// The lines held, the layout statistics, and the writing of the document.
// Lines are numbered from the start of the file; the queue holds a window
// of them that moves forward as the import goes on.
class LVTextLineQueue {
public:
    LVTextLineQueue(LVTextParser& parser, LVXMLParserCallback* callback)
        : parser_(parser), cb_(callback) {}

    void readMore(int count);
    uint32_t detectFormatFlags();
    void classifyAll();
    void findDescription();
    void writeHeader();
    void writeBody();

    // Format flags chosen by Parse. They select the body mode in writeBody, the branches of
    // classify, and the heading rules of writeParagraph.
    uint32_t flags = 0;

private:
    // One past the number of the last line held.
    int64_t end() const { return base_ + static_cast<int64_t>(lines_.size()); }
    // Line i, or null when it lies before the body or outside the window.
    const LVTextLine* at(int64_t i) const {
        // Lines before bodyStart_ count as absent, and blankOrAbsent treats them like blanks. The
        // first body line therefore counts as following a blank line.
        if (i < bodyStart_ || i < base_ || i >= end()) return nullptr;
        return &lines_[static_cast<size_t>(i - base_)];
    }
    // No range check: the caller must already hold line i in the window.
    const LVTextLine& line(int64_t i) const { return lines_[static_cast<size_t>(i - base_)]; }
    bool blankOrAbsent(int64_t i) const {
        const LVTextLine* l = at(i);
        return !l || l->isBlank();
    }
    // Makes lines i .. i + kLookahead available when the file has them,
    // dropping the lines more than kContextLines before i.
    void ensure(int64_t i, int batch);
    void classify(LVTextLine& line) const;
    bool stopped() const { return parser_.isStopped(); }
    void progress() { parser_.updateProgress(); }

    void importLines();
    void importPreformatted();
    void importIndented();
    void importEmptyLineParagraphs();
    void importParagraphs(bool byIndent);
    void importPml();
    void writeParagraph(int64_t s, int64_t e);
    void writeEmptyLine() { cb_->OnTagOpenEmpty(nullptr, u"empty-line"); }
    void writeElementText(const char16_t* name, std::u16string& text, uint32_t flags);
    void openSection();
    void closeSection();
    void writeAuthor(const std::u16string& author);
    void writeTextElement(const char16_t* name, const std::u16string& text);

    LVTextParser& parser_;
    LVXMLParserCallback* cb_;
    std::deque<LVTextLine> lines_;
    int64_t base_ = 0;  // number of the first line held
    // Set once readLine fails; after that, readMore and ensure read nothing more.
    bool eof_ = false;

    // Layout statistics.
    bool statsReady_ = false;
    // Set only by a detectFormatFlags call that found 10 or more non-empty lines. Otherwise they
    // stay 0 and statsReady_ stays false.
    int32_t minLeft_ = 0, maxRight_ = 0;
    int32_t avgLeft_ = 0, avgRight_ = 0, avgCenter_ = 0;
    int32_t mostLeft_ = 0, nextLeft_ = 0, mostRight_ = 0;

    // Description.
    std::u16string title_, author_;
    // Stays 0 unless findDescription found a Gutenberg "*END*" line.
    int64_t bodyStart_ = 0;

    // Writing.
    int paragraphs_ = 0;
    bool sectionOpen_ = false;
    // Updated only when a non-empty paragraph is written. An empty line in between does not reset
    // it, so a heading, an empty line and another heading still share one section.
    bool lastWasHeading_ = false;
    // Reused buffers handed to finishTextRun by writeElementText.
    std::vector<lvchar16> run_, scratch_;
};

void LVTextLineQueue::readMore(int count) {
    for (int k = 0; k < count && !eof_; ++k) {
        LVTextLine l;
        if (!parser_.readLine(LVTextParser::kMaxLineLength, l)) {
            eof_ = true;
            break;
        }
        // Lines read after the statistics exist are classified here; earlier lines are classified
        // by classifyAll.
        if (statsReady_) classify(l);
        lines_.push_back(std::move(l));
    }
}

void LVTextLineQueue::ensure(int64_t i, int batch) {
    // While more than kLookahead lines after i are held, nothing happens, so lines are dropped
    // only when a refill is due. With i = 100, base_ moves up to 97, which keeps the lines from i
    // - 3 that the heading tests look back at.
    if (eof_ || end() - i > kLookahead) return;
    while (!lines_.empty() && base_ < i - kContextLines) {
        lines_.pop_front();
        ++base_;
    }
    while (!eof_ && end() - i <= kLookahead) readMore(batch);
}

// Fewer than 10 lines gives one paragraph per line, and no statistics are stored. Left and right
// columns of 1000 or more are left out of the histograms but still count in the sums and the
// extremes. More than 20 backslash-command pairs return TXT_PML alone. Fewer than 10 non-empty
// lines return 0, again without statistics.
uint32_t LVTextLineQueue::detectFormatFlags() {
    const int64_t count = static_cast<int64_t>(lines_.size());
    if (count < 10) return TXT_PARA_PER_LINE | TXT_FEW_EMPTY_LINES;

    std::vector<int32_t> lefts(kHistogramColumns, 0), rights(kHistogramColumns, 0);
    int64_t empty = 0, leftSum = 0, rightSum = 0, pmlTags = 0;
    int32_t minLeft = INT32_MAX, maxRight = 0;
    static const std::u16string_view kPmlCommands = u"CQUXabclmnopqrstuvx";
    for (const LVTextLine& l : lines_) {
        if (l.isBlank()) {
            ++empty;
            continue;
        }
        if (l.left < kHistogramColumns) ++lefts[static_cast<size_t>(l.left)];
        if (l.right < kHistogramColumns) ++rights[static_cast<size_t>(l.right)];
        minLeft = std::min(minLeft, l.left);
        maxRight = std::max(maxRight, l.right);
        leftSum += l.left;
        rightSum += l.right;
        // A backslash and a command letter, both within the line's text.
        size_t from = 0, to = l.text.size();
        while (from < to && isBlankChar(l.text[from])) ++from;
        while (to > from && isBlankChar(l.text[to - 1])) --to;
        for (size_t i = from; i + 1 < to; ++i)
            if (l.text[i] == '\\' && kPmlCommands.find(l.text[i + 1]) != std::u16string_view::npos)
                ++pmlTags;
    }
    // The lowest column holding the highest count at or after from; on a tie the earlier column
    // wins.
    auto firstMax = [](const std::vector<int32_t>& h, size_t from) {
        size_t best = from;
        for (size_t i = from; i < h.size(); ++i)
            if (h[i] > h[best]) best = i;
        return best;
    };
    const int32_t mostLeft = static_cast<int32_t>(firstMax(lefts, 0));
    const int32_t mostRight = static_cast<int32_t>(firstMax(rights, 0));
    // The second most common left column to the right of the most common one, or 0 when no line
    // starts there.
    int32_t nextLeft = 0;
    if (mostLeft + 1 < kHistogramColumns) {
        const size_t n = firstMax(lefts, static_cast<size_t>(mostLeft) + 1);
        if (lefts[n] > 0) nextLeft = static_cast<int32_t>(n);
    }

    if (pmlTags > 20) return TXT_PML;
    const int64_t nonEmpty = count - empty;
    if (nonEmpty < 10) return 0;

    minLeft_ = minLeft;
    maxRight_ = maxRight;
    avgLeft_ = static_cast<int32_t>(leftSum / nonEmpty);
    avgRight_ = static_cast<int32_t>(rightSum / nonEmpty);
    avgCenter_ = (avgLeft_ + avgRight_) / 2;
    mostLeft_ = mostLeft;
    nextLeft_ = nextLeft;
    mostRight_ = mostRight;
    // A percentage of all lines, blank ones included.
    const int64_t rightShare =
        static_cast<int64_t>(rights[static_cast<size_t>(mostRight)]) * 100 / count;

    // Only lines indented more than one column past minLeft are counted. A line counts as indented
    // when its left is at least as near mostLeft as its centre is to avgCenter_. Otherwise it
    // counts as centred when its left lies inside the middle band of the width and the line is
    // narrower than 90% of it. With mostLeft 0, avgCenter_ 35 and a line from 30 to 40, the centre
    // distance is 0 against 30, and the line counts as centred when w is wide enough.
    int64_t indented = 0, centered = 0;
    const int32_t w = mostRight - mostLeft;
    for (const LVTextLine& l : lines_) {
        if (l.isBlank() || l.left <= minLeft + 1) continue;
        const int32_t d1 = std::abs((l.left + l.right) / 2 - avgCenter_);
        const int32_t d2 = std::abs(l.left - mostLeft);
        if (d2 <= d1)
            ++indented;
        else if (l.left > minLeft + w / 10 && l.left < maxRight - w / 10 &&
                 l.right - l.left < w * 9 / 10)
            ++centered;
    }

    uint32_t f = 0;
    // For narrow text the flags add up. TXT_EMPTY_LINE_PARA and TXT_IDENT_PARA can both be set;
    // writeBody tests the indent first, so the indent layout wins.
    if (avgRight_ < 80) {
        const int64_t ident = indented * 100 / nonEmpty;
        const int64_t emptyShare = empty * 100 / count;
        if (emptyShare > 5 && maxRight < 80) f = TXT_EMPTY_LINE_PARA;
        if (ident >= 6 && ident <= 54) {
            f |= TXT_IDENT_PARA;
            if (emptyShare < 7) f |= TXT_FEW_EMPTY_LINES;
        }
        if (centered * 100 / nonEmpty > 1) f |= TXT_CENTERED_HEADERS;
        if (maxRight < 80) f |= TXT_SHORT_LINES;
        if (mostRight == maxRight && rightShare > 30) f |= TXT_RIGHT_JUSTIFIED;
        LOG_DEBUG("detectFormatFlags() min_left=%d, max_right=%d, ident=%d, empty=%d, flags=%d",
                  minLeft, maxRight, static_cast<int>(ident), static_cast<int>(emptyShare),
                  static_cast<int>(f));
        if (f == 0) f = TXT_PARA_PER_LINE | TXT_FEW_EMPTY_LINES;
    } else if (empty > nonEmpty && empty < nonEmpty * 110 / 100) {
        f = TXT_PARA_PER_LINE | TXT_IGNORE_EMPTY_LINES;
    } else if (empty > nonEmpty * 2 / 3) {
        f = TXT_EMPTY_LINE_PARA;
    }
    statsReady_ = true;
    return f;
}

// Without TXT_SHORT_LINES or TXT_RIGHT_JUSTIFIED, a line is only Left (at minLeft_) or Indented.
// With either flag, the order is: Full (at both extremes), Right (at maxRight_), Indented (at
// nextLeft_), Centered (left past nextLeft_ and centre nearer avgCenter_ than both offsets). Any
// other line goes to the nearer of Indented or Right, and a tie goes to Indented. writeParagraph
// reads the Centered class.
void LVTextLineQueue::classify(LVTextLine& l) const {
    if (l.isBlank()) {
        l.lineClass = LineClassBlank;
        return;
    }
    if (!(flags & (TXT_SHORT_LINES | TXT_RIGHT_JUSTIFIED))) {
        l.lineClass = l.left == minLeft_ ? LineClassLeft : LineClassIndented;
        return;
    }
    if (l.left == minLeft_) {
        l.lineClass = l.right == maxRight_ ? LineClassFull : LineClassLeft;
        return;
    }
    if (l.right == maxRight_) {
        l.lineClass = LineClassRight;
        return;
    }
    if (l.left == nextLeft_) {
        l.lineClass = LineClassIndented;
        return;
    }
    const int32_t offLeft = std::abs(l.left - mostLeft_);
    const int32_t offRight = std::abs(l.right - avgRight_);
    if (l.left > nextLeft_) {
        const int32_t c = std::abs((l.left + l.right) / 2 - avgCenter_);
        if (c < offLeft && c < offRight) {
            l.lineClass = LineClassCentered;
            return;
        }
    }
    l.lineClass = offRight >= offLeft ? LineClassIndented : LineClassRight;
}

// Parse must set flags before this call, because classify branches on them. Without statistics it
// does nothing.
void LVTextLineQueue::classifyAll() {
    if (!statsReady_) return;
    for (LVTextLine& l : lines_) classify(l);
}

// Works on the first lines held, while base_ is still 0, so a deque index equals a line number. A
// Gutenberg first line "The Project Gutenberg Etext of T, by A" gives title T and author A.
// Otherwise "Author Name. Book Title" is split at the first ". ", unless the title part ends in
// '.', ',' or '!'. Failing both, the file name without its extension is the title.
void LVTextLineQueue::findDescription() {
    size_t first = 0;
    while (first < lines_.size() && lines_[first].isBlank()) ++first;
    // The first line of PML is markup: only the file name is a title.
    if (first < lines_.size() && !(flags & TXT_PML)) {
        std::u16string head = lines_[first].text;
        trimSpaces(head);
        static const char16_t kGutenberg[] = u"The Project Gutenberg Etext of ";
        const size_t by = head.find(u", by ");
        if (startsWith(head, kGutenberg) && by != std::u16string::npos) {
            const size_t from = std::char_traits<char16_t>::length(kGutenberg);
            // ", by " right after the prefix leaves the title empty.
            title_ = by > from ? head.substr(from, by - from) : std::u16string();
            author_ = head.substr(by + 5);
            trimSpaces(title_);
            trimSpaces(author_);
            // The body starts at the first non-blank line after "*END*";
            // without that line nothing is dropped.
            const size_t limit = std::min<size_t>(lines_.size(), kGutenbergSearchLines);
            for (size_t i = 0; i < limit; ++i) {
                std::u16string t = lines_[i].text;
                trimSpaces(t);
                if (!startsWith(t, u"*END*")) continue;
                size_t j = i + 1;
                while (j < lines_.size() && lines_[j].isBlank()) ++j;
                // When "*END*" is the last line held, the body starts after all the lines held.
                bodyStart_ = static_cast<int64_t>(j);
                break;
            }
            return;
        }
        const size_t dot = head.find(u". ");
        if (dot != std::u16string::npos && dot > 0) {
            std::u16string author = head.substr(0, dot);
            std::u16string title = head.substr(dot + 2);
            trimSpaces(author);
            trimSpaces(title);
            if (!title.empty() && title.back() != '.' && title.back() != ',' &&
                title.back() != '!') {
                author_ = author;
                title_ = title;
                return;
            }
        }
    }
    // "book.txt" gives "book", "a.b.txt" gives "a.b", and ".profile" (a dot at index 0) keeps the
    // whole name.
    const LVString16 name = parser_.getFileName();
    const int32_t dot = name.lastIndexOf('.');
    const LVString16 stem = dot > 0 ? name.substr(0, dot) : name;
    title_.assign(stem.c_str(), static_cast<size_t>(stem.length()));
}

// An empty text still writes the opening and closing tags; writeAuthor relies on this for missing
// name parts.
void LVTextLineQueue::writeTextElement(const char16_t* name, const std::u16string& text) {
    cb_->OnTagOpenPlain(nullptr, name);
    if (!text.empty())
        deliverTextRuns(cb_, text.c_str(), static_cast<int32_t>(text.size()), TEXT_TRIM,
                        LVTextParser::kMaxTextRun);
    cb_->OnTagClose(nullptr, name);
}

// One word gives a first name; two give a first and a last name; three or more give first, middle
// (second word) and last (third word), and further words are dropped. A text with no word writes
// nothing at all.
void LVTextLineQueue::writeAuthor(const std::u16string& author) {
    std::vector<std::u16string> words;
    size_t i = 0;
    while (i < author.size()) {
        while (i < author.size() && isSpaceChar(author[i])) ++i;
        const size_t start = i;
        while (i < author.size() && !isSpaceChar(author[i])) ++i;
        if (i > start) words.push_back(author.substr(start, i - start));
    }
    if (words.empty()) return;
    const std::u16string none;
    cb_->OnTagOpenPlain(nullptr, u"author");
    writeTextElement(u"first-name", words[0]);
    writeTextElement(u"middle-name", words.size() >= 3 ? words[1] : none);
    writeTextElement(u"last-name", words.size() == 2  ? words[1]
                                   : words.size() > 2 ? words[2]
                                                      : none);
    cb_->OnTagClose(nullptr, u"author");
}

void LVTextLineQueue::writeHeader() {
    // With no charset selected, the header names utf-8.
    LVString16 charset = parser_.charsetName();
    if (charset.empty()) charset = LVString16("utf-8");
    cb_->OnTagOpen(nullptr, u"?xml");
    cb_->OnAttribute(nullptr, u"version", u"1.0");
    cb_->OnAttribute(nullptr, u"encoding", charset.c_str());
    cb_->OnEncoding(charset, parser_.GetCharsetTable());
    cb_->OnTagBody();
    cb_->OnTagClose(nullptr, u"?xml");
    cb_->OnTagOpenPlain(nullptr, u"FictionBook");
    cb_->OnTagOpenPlain(nullptr, u"description");
    cb_->OnTagOpenPlain(nullptr, u"title-info");
    size_t start = 0;
    // Each comma-separated part is one author: "A B, C" gives "A B" and " C". A trailing comma
    // yields an empty part, which writeAuthor skips.
    while (start <= author_.size() && !author_.empty()) {
        size_t comma = author_.find(u',', start);
        if (comma == std::u16string::npos) comma = author_.size();
        writeAuthor(author_.substr(start, comma - start));
        start = comma + 1;
    }
    writeTextElement(u"book-title", title_);
    cb_->OnTagClose(nullptr, u"title-info");
    cb_->OnTagClose(nullptr, u"description");
    // The body element opened here is closed by Parse after writeBody.
    cb_->OnTagOpenPlain(nullptr, u"body");
}

void LVTextLineQueue::openSection() {
    // Closing first keeps sections from nesting.
    closeSection();
    cb_->OnTagOpenPlain(nullptr, u"section");
    sectionOpen_ = true;
}

void LVTextLineQueue::closeSection() {
    if (!sectionOpen_) return;
    cb_->OnTagClose(nullptr, u"section");
    sectionOpen_ = false;
}

void LVTextLineQueue::writeElementText(const char16_t* name, std::u16string& text, uint32_t f) {
    run_.assign(text.begin(), text.end());
    int32_t length = static_cast<int32_t>(run_.size());
    // The pointer finishTextRun returns is what gets delivered, so it may point into scratch_
    // rather than run_.
    const lvchar16* done = finishTextRun(run_.data(), length, f, scratch_);
    cb_->OnTagOpenPlain(nullptr, name);
    deliverTextRuns(cb_, done, length, f, LVTextParser::kMaxTextRun);
    cb_->OnTagClose(nullptr, name);
}

// Writes lines s..e as one paragraph, a heading or an empty line.
//
// A one-line paragraph between a blank line (or the start of the body) and
// a blank line is isolated; short and with a blank line (or the start) two
// lines before as well, it is very isolated. Without empty lines to go by
// (TXT_IGNORE_EMPTY_LINES), headings are the very isolated paragraphs and
// short ones at the very start. Otherwise a paragraph is a heading when it is
// isolated (in the empty-line layout only when it also looks like one), or
// when it looks like one: under 4 characters, short near the start with a
// blank line right after, a marked line, a centred line, or a text with a
// heading level. Nothing longer than 48 characters is a heading. A heading
// made of one punctuation character ("* * *") is a subtitle; any other opens
// a section, which a heading right after it shares.
void LVTextLineQueue::writeParagraph(int64_t s, int64_t e) {
    std::u16string text;
    for (int64_t k = s; k <= e; ++k) {
        text += line(k).text;
        // A line cut for its length ends at a blank or inside a word: the
        // next one goes straight on.
        if (line(k).flags & TEXT_LINE_EOL) text += u'\n';
    }
    trimSpaces(text);
    const int32_t length = static_cast<int32_t>(text.size());
    // bodyStart_ + 1 gives rel 1, which alone satisfies the start-of-body tests below.
    const int64_t rel = s - bodyStart_;  // the body's own line number

    // The next line must be held and blank, so the last line held is never isolated. In the indent
    // layout, a line at column 0 is never isolated.
    const bool isolated = s == e && e + 1 < end() &&
                          (!(flags & TXT_IDENT_PARA) || line(s).left != 0) &&
                          line(e + 1).isBlank() && blankOrAbsent(s - 1);
    const bool shortText = length < kMaxHeadingLength;
    const bool veryIsolated = isolated && shortText && (rel < 2 || blankOrAbsent(s - 2));

    // Non-zero only when every non-space character is the same character with a code of 64 or
    // less. "* * *" gives '*' and "***a" gives 0. A lone digit such as "7" also gives '7', so when
    // it counts as a heading (it is under 4 characters) it is written as a subtitle.
    lvchar16 separator = 0;
    for (const lvchar16 c : text) {
        if (isSpaceChar(c)) continue;
        if (c > 64 || (separator && c != separator)) {
            separator = 0;
            break;
        }
        separator = c;
    }

    bool heading;
    if (flags & TXT_IGNORE_EMPTY_LINES) {
        // In this layout an empty paragraph writes nothing.
        if (text.empty()) return;
        heading = veryIsolated || (isolated && rel < 3 && shortText) || (rel <= 1 && shortText);
    } else {
        // The near-the-start test needs lines s + 1 and s + 2 to be held, and it looks at only the
        // first two paragraphs written.
        const bool h1 =
            (s == e && length < 4) ||
            (paragraphs_ < 2 && length < 50 && s + 2 < end() &&
             (line(s + 1).isBlank() || line(s + 2).isBlank())) ||
            (s == e && (line(s).flags & TEXT_LINE_MARKED)) ||
            (s == e && (flags & TXT_CENTERED_HEADERS) && line(s).lineClass == LineClassCentered);
        const bool h2 = textHeadingLevel(text.c_str(), length) > 0;
        // In the empty-line layout almost every paragraph sits between blank lines, so isolation
        // alone is not enough there.
        heading = isolated ? ((flags & TXT_EMPTY_LINE_PARA) ? h1 || h2 : true) : h1 || h2;
    }
    // shortText uses < 48, so a text of exactly 48 characters can still be a heading through h1 or
    // h2.
    if (length > kMaxHeadingLength) heading = false;

    if (text.empty()) {
        // In the empty-line layout, an empty paragraph that counted as a heading (a single line
        // gives length 0 < 4) writes nothing.
        if (!((flags & TXT_EMPTY_LINE_PARA) && heading)) writeEmptyLine();
        return;
    }
    if (heading && separator) {
        cb_->OnTagOpenPlain(nullptr, u"subtitle");
        writeElementText(u"p", text, kParagraphTextFlags);
        cb_->OnTagClose(nullptr, u"subtitle");
    } else if (heading) {
        // A heading right after a heading adds a second title to the same section.
        if (!lastWasHeading_) openSection();
        cb_->OnTagOpenPlain(nullptr, u"title");
        writeElementText(u"p", text, kParagraphTextFlags);
        cb_->OnTagClose(nullptr, u"title");
    } else {
        writeElementText(u"p", text, kParagraphTextFlags);
    }
    ++paragraphs_;
    lastWasHeading_ = heading;
}

// Each blank line becomes an empty line unless TXT_IGNORE_EMPTY_LINES is set. Each other line is a
// paragraph, joined with the lines after it while it was cut for length.
void LVTextLineQueue::importLines() {
    for (int64_t i = bodyStart_; !stopped(); ++i) {
        ensure(i, kLineModeBatch);
        if (i >= end()) break;
        if (line(i).isBlank()) {
            if (!(flags & TXT_IGNORE_EMPTY_LINES)) writeEmptyLine();
        } else {
            // A line cut for its length goes on in the next one.
            int64_t e = i;
            // Joining stops after the first line that ends in a break, at a blank line, at 30
            // lines, or at the end of the held lines.
            while (!(line(e).flags & TEXT_LINE_EOL) && e + 1 < end() &&
                   e - i + 1 < kMaxParagraphLines && !line(e + 1).isBlank())
                ++e;
            writeParagraph(i, e);
            // The loop's ++i then moves past the joined lines.
            i = e;
        }
        progress();
    }
}

// One element per line, with no joining: blank lines become empty lines and every other line a pre
// element.
void LVTextLineQueue::importPreformatted() {
    for (int64_t i = bodyStart_; !stopped(); ++i) {
        ensure(i, kLineModeBatch);
        if (i >= end()) break;
        const LVTextLine& l = line(i);
        if (l.isBlank()) {
            writeEmptyLine();
        } else {
            std::u16string text = l.text;
            // A line that ends in a line break is delivered as preformatted
            // text: the line flag is passed on as the text flag.
            static_assert(TEXT_LINE_EOL == TEXT_PRE, "the line flag doubles as the text flag");
            writeElementText(u"pre", text, l.flags & TEXT_LINE_EOL);
            ++paragraphs_;
        }
        progress();
    }
}

void LVTextLineQueue::importIndented() { importParagraphs(true); }

void LVTextLineQueue::importEmptyLineParagraphs() { importParagraphs(false); }

// A paragraph starts at a non-blank line that is not a heading and runs on
// (at most kMaxParagraphLines lines): by indent, while the next line is not
// blank and not indented; otherwise up to a blank or short line, included.
void LVTextLineQueue::importParagraphs(bool byIndent) {
    // A line with a heading level stays a one-line paragraph. In the empty-line mode a line of 45
    // or more columns continues the paragraph: widths 70, 68, 30, 72 give one paragraph of the
    // first three lines, and the next starts at 72. In the indent mode minLeft_ comes from the
    // statistics, which TXT_IDENT_PARA implies.
    int64_t i = bodyStart_;
    while (!stopped()) {
        ensure(i, kParagraphModeBatch);
        if (i >= end()) break;
        if (line(i).isBlank()) {
            ++i;
            continue;
        }
        int64_t e = i;
        std::u16string head = line(i).text;
        trimSpaces(head);
        if (textHeadingLevel(head.c_str(), static_cast<int32_t>(head.size())) == 0) {
            auto continues = [&](int64_t at) {
                if (!byIndent) return line(at).right - line(at).left >= 45;
                const LVTextLine& next = line(at + 1);
                return !next.isBlank() && next.left <= minLeft_;
            };
            while (e + 1 < end() && e - i + 1 < kMaxParagraphLines && continues(e)) ++e;
        }
        writeParagraph(i, e);
        i = e + 1;
        progress();
    }
}

void LVTextLineQueue::importPml() {
    // Reading again from the start; a stop asked for already (after the
    // description) must survive the rewind.
    if (stopped()) return;
    // The window is thrown away and the stream rewound. Reset keeps the encoding, so the reread
    // uses the charset Parse chose for PML.
    lines_.clear();
    parser_.Reset();
    LVPmlImport pml(cb_);
    LVTextLine l;
    // Lines are read straight from the parser with the PML length limit, bypassing the queue.
    while (!stopped() && parser_.readLine(LVTextParser::kMaxPmlLineLength, l)) {
        pml.addLine(l.text.c_str(), static_cast<int32_t>(l.text.size()));
        progress();
    }
    // Called after a stop as well as at the end of the text.
    pml.finish();
}

void LVTextLineQueue::writeBody() {
    // Priority: PML, preformatted, indent, empty-line, then line by line.
    if (flags & TXT_PML)
        importPml();
    else if (flags & TXT_PREFORMATTED)
        importPreformatted();
    else if (flags & TXT_IDENT_PARA)
        importIndented();
    else if (flags & TXT_EMPTY_LINE_PARA)
        importEmptyLineParagraphs();
    else
        importLines();
    // Closes the section left open by the last heading.
    closeSection();
}

// ---- LVTextParser -----------------------------------------------------------

LVTextParser::LVTextParser(const StreamHandle& stream, LVXMLParserCallback* callback,
                           bool preformatted)
    : LVTextLineReader(stream), callback_(callback), preformatted_(preformatted) {}

LVTextParser::~LVTextParser() = default;

// Each Reset returns the parser to the start, so the detection and the sample read leave no state
// behind. The sample is the first 16384 bytes, decoded into at most 16383 characters. Fewer than
// 17 characters means not text.
bool LVTextParser::CheckFormat() {
    Reset();
    if (!AutoDetectEncoding(false)) return false;
    Reset();
    constexpr int kChars = 16383;
    std::vector<lvchar16> chars(kChars);
    const int n = ReadTextBytes(0, 16384, chars.data(), kChars, 0);
    Reset();
    if (n < 17) return false;
    int controls = 0, blanks = 0;
    bool lineBreak = false;
    for (int i = 0; i < n; ++i) {
        const lvchar16 c = chars[static_cast<size_t>(i)];
        // Rejected codes are 0–6, 11, 14–19, 22–29 and 31. Allowed ones include 7–10, 12, 13, 30
        // and 20/21, which are the 0x14/0x15 marks that markLine uses.
        if (c <= 6 || c == 11 || (c >= 14 && c <= 19) || (c >= 22 && c <= 29) || c == 31)
            ++controls;
        else if (c == ' ' || c == '\t')
            ++blanks;
        else if (c == '\r' || c == '\n')
            lineBreak = true;
    }
    if (controls > 0) {
        LOG_INFO("illegal characters detected: count=%d", controls);
        return false;
    }
    // Text needs blanks in at least one sixteenth of the characters or at least one line break:
    // 1600 characters with no break need 100 blanks.
    return blanks * 16 >= n || lineBreak;
}

// Returns false without a callback, and also when the import was stopped.
bool LVTextParser::Parse() {
    Reset();
    if (!callback_) return false;
    callback_->OnStart(this);
    LVTextLineQueue queue(*this, callback_);
    queue.readMore(kStatLines);
    // The flags are decided from the first kStatLines lines. In preformatted mode no statistics
    // exist, so classifyAll does nothing.
    formatFlags_ = preformatted_ ? TXT_PREFORMATTED : queue.detectFormatFlags();
    queue.flags = formatFlags_;
    queue.classifyAll();
    // PML is windows-1252; the header names the encoding the body is read in.
    if (formatFlags_ & TXT_PML) SetCharset("windows-1252");
    // findDescription needs the flags (PML skips the first-line title) and must run before
    // writeHeader, which writes the title and authors.
    queue.findDescription();
    queue.writeHeader();
    queue.writeBody();
    callback_->OnTagClose(nullptr, u"body");
    callback_->OnTagClose(nullptr, u"FictionBook");
    callback_->OnStop();
    return !isStopped();
}
