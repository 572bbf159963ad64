/*
 * Reads an RTF stream and replays it as FictionBook-style XML events through an
 * LVXMLParserCallback: first a description whose title is the file name, then a body of sections,
 * titles, paragraphs, tables and images. Parse splits the input into groups, control words, \'hh
 * escapes and raw bytes, and controlWord dispatches each word through the sorted kWords table.
 * Every '{' pushes a group marker onto one save stack, and property changes and new destinations
 * inside that group push entries after it, so '}' pops back to the marker, restoring values and
 * deleting destinations. Bytes become UTF-16 through a single-byte table or a multi-byte decoder,
 * chosen from the code page and the current font's charset; the text is buffered and handed to the
 * current destination.
 */
#include "formats/rtfparser.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/encodings.h"
#include "foundation/log.h"
#include "foundation/multibyte.h"

namespace {

// Refill policy of the byte buffer.
constexpr int64_t kRefillBelow = 32768;
// peekByte asks for kRefillBytes more whenever fewer than kRefillBelow bytes remain unread and the
// stream is not exhausted.
constexpr int64_t kRefillBytes = 65536;
// A centred text at least this long is not a title.
constexpr size_t kMaxTitleLength = 200;

// The kind decides how controlWord reads an entry's value: a character code for KindChar, a
// property index for KindProp, and a DestKind, an Action or a TableProp for the next three kinds.
// The remaining kinds ignore value and use the word's parameter.
enum WordKind : uint8_t {
    KindChar = 0,          // emits value
    KindProp = 2,          // sets property value to the parameter or the default
    KindDestination = 3,   // starts a destination
    KindAction = 4,        // OnAction(value)
    KindTable = 5,         // OnTableProperty(value, parameter or default)
    KindNone = 6,          // known, without effect (its group's text is read)
    KindBinary = 7,        // \binN: N raw bytes follow
    KindFont = 8,          // \fN: declares a font in the font table, selects one elsewhere
    KindFontCharset = 9,   // \fcharsetN of the font being declared
    KindDefaultFont = 10,  // \deffN
};

// Destination kinds (values of KindDestination words).
enum DestKind : int {
    DestFootnote = 1,
    DestHeader = 2,
    DestFooter = 3,
    DestPicture = 4,
    DestInfo = 5,
    DestFontTable = 6,
    DestStyleSheet = 7,
    DestColorTable = 8,
    DestSkipText = 9,   // upr
    DestReadText = 10,  // ud
    DestIgnored = 11,
};

// ActionParagraphEnd comes from emitChar on code 13, not from the table. \pard and \plain are
// forwarded after controlWord resets properties, and the body destination raises ActionSectionEnd
// itself.
enum Action : int { ActionParagraphEnd = 0, ActionPard = 1, ActionPlain = 2, ActionSectionEnd = 3 };

// The body destination acts only on TableRowEnd, TableLastRow and TableCellEnd. The other named
// kinds, and the unnamed kinds 6 to 10 that \tcelld, \clmgf, \clmrg, \clvmgf and \clvmrg carry,
// reach its default case.
enum TableProp : int {
    TableRowDefaults = 0,
    TableRowIndex = 1,
    TableRowBand = 2,
    TableRowEnd = 3,
    TableLastRow = 4,
    TableCellEnd = 5,
};

// One row of kWords. value is read according to kind, and defaultValue stands in when the word has
// no parameter: \b gives 1, \b0 gives 0, and a bare \ansicpg gives 1252.
struct ControlWord {
    const char* name;
    WordKind kind;
    int32_t value;
    int32_t defaultValue;
};

// Sorted by name (byte order) for the bisection in findWord.
constexpr ControlWord kWords[] = {
    {"\n", KindChar, 13, 0},
    {"\r", KindChar, 13, 0},
    {"\\", KindChar, '\\', 0},
    {"_", KindChar, '-', 0},
    {"ansicpg", KindProp, LVRtfParser::PropCodePage, 1252},
    {"b", KindProp, LVRtfParser::PropBold, 1},
    {"bin", KindBinary, 0, 0},
    {"bullet", KindChar, 'o', 0},
    {"cell", KindTable, TableCellEnd, 0},
    {"clmgf", KindTable, 7, 0},
    {"clmrg", KindTable, 8, 0},
    {"clvmgf", KindTable, 9, 0},
    {"clvmrg", KindTable, 10, 0},
    {"colortbl", KindDestination, DestColorTable, 0},
    {"deff", KindDefaultFont, 0, 0},
    {"deflang", KindProp, LVRtfParser::PropDefLang, 1024},
    {"deflangfe", KindProp, LVRtfParser::PropDefLang, 1024},
    {"dn", KindProp, LVRtfParser::PropSub, 6},
    {"emdash", KindChar, 0x2014, 0},
    {"emspace", KindChar, 0xA0, 0},
    {"endash", KindChar, 0x2013, 0},
    {"enspace", KindChar, 0xA0, 0},
    {"f", KindFont, 0, 0},
    {"fcharset", KindFontCharset, 0, 0},
    {"fonttbl", KindDestination, DestFontTable, 0},
    {"footer", KindDestination, DestFooter, 0},
    {"footerf", KindDestination, DestFooter, 0},
    {"footerl", KindDestination, DestFooter, 0},
    {"footerr", KindDestination, DestFooter, 0},
    {"footnote", KindDestination, DestFootnote, 0},
    {"header", KindDestination, DestHeader, 0},
    {"headerf", KindDestination, DestHeader, 0},
    {"headerl", KindDestination, DestHeader, 0},
    {"headerr", KindDestination, DestHeader, 0},
    {"i", KindProp, LVRtfParser::PropItalic, 1},
    {"info", KindDestination, DestInfo, 0},
    {"intbl", KindProp, LVRtfParser::PropInTable, 1},
    {"irow", KindTable, TableRowIndex, 0},
    {"irowband", KindTable, TableRowBand, 0},
    {"jpegblip", KindProp, LVRtfParser::PropPictFormat, 2},
    {"lang", KindProp, LVRtfParser::PropLang, 1024},
    {"lastrow", KindTable, TableLastRow, 0},
    {"ldblquote", KindChar, 0x201C, 0},
    {"line", KindChar, ' ', 0},
    {"lquote", KindChar, 0x2018, 0},
    {"nonshppict", KindDestination, DestIgnored, 0},
    {"par", KindChar, 13, 0},
    {"pard", KindAction, ActionPard, 0},
    {"pict", KindDestination, DestPicture, 0},
    {"plain", KindAction, ActionPlain, 0},
    {"pngblip", KindProp, LVRtfParser::PropPictFormat, 1},
    {"qc", KindProp, LVRtfParser::PropAlign, 1},
    {"qd", KindProp, LVRtfParser::PropAlign, 4},
    {"qj", KindProp, LVRtfParser::PropAlign, 2},
    {"ql", KindProp, LVRtfParser::PropAlign, 0},
    {"qr", KindProp, LVRtfParser::PropAlign, 3},
    {"qt", KindProp, LVRtfParser::PropAlign, 5},
    {"rdblquote", KindChar, 0x201D, 0},
    {"row", KindTable, TableRowEnd, 0},
    {"rquote", KindChar, 0x2019, 0},
    {"sect", KindChar, 13, 0},
    {"shppict", KindNone, 0, 0},
    {"stylesheet", KindDestination, DestStyleSheet, 0},
    {"sub", KindProp, LVRtfParser::PropSub, 1},
    {"super", KindProp, LVRtfParser::PropSuper, 1},
    {"tab", KindChar, ' ', 0},
    {"tcelld", KindTable, 6, 0},
    {"trowd", KindTable, TableRowDefaults, 0},
    {"uc", KindProp, LVRtfParser::PropUnicodeSkip, 1},
    {"ud", KindDestination, DestReadText, 0},
    {"up", KindProp, LVRtfParser::PropSuper, 6},
    {"upr", KindDestination, DestSkipText, 0},
    {"{", KindChar, '{', 0},
    {"}", KindChar, '}', 0},
    {"~", KindChar, 0xA0, 0},
};

// A constexpr strcmp for the static_assert. Bytes compare as unsigned char, the same order
// findWord's strcmp uses, which is why "\n" (0x0A) sorts before "\\" (0x5C), "_" and the letters,
// while "{", "}" and "~" come last.
constexpr int compareNames(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}
// Each name must be strictly greater than the one before it, so a duplicate name fails the check
// just as a misplaced one does.
constexpr bool sortedByName() {
    for (size_t i = 1; i < sizeof kWords / sizeof kWords[0]; ++i)
        if (compareNames(kWords[i - 1].name, kWords[i].name) >= 0) return false;
    return true;
}
static_assert(sortedByName(), "the control-word table must be sorted for the bisection");

// Bisection for an exact name: lower_bound stops at the first entry not below name, and that entry
// is accepted only if it is equal. For "deflang" it lands on "deflang" itself, not "deflangfe";
// for "deflangx" it lands on "dn", so the result is null.
const ControlWord* findWord(const char* name) {
    const ControlWord* begin = kWords;
    const ControlWord* end = kWords + sizeof kWords / sizeof kWords[0];
    const ControlWord* it = std::lower_bound(
        begin, end, name,
        [](const ControlWord& w, const char* n) { return std::strcmp(w.name, n) < 0; });
    return it != end && std::strcmp(it->name, name) == 0 ? it : nullptr;
}

bool isLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
// Returns -1 for anything that is not a hex digit; callers then skip that character or read it as
// text.
int hexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bytes that start a two-byte character.
bool isLeadByte(int codePage, uint8_t b) {
    // Called only for a code page that mapCodePage accepted as multi-byte. 932 has two lead ranges
    // of its own, so 0xA0 to 0xDF stay single bytes there; every other code page takes 0x81 to
    // 0xFE.
    if (codePage == 932) return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    return b >= 0x81 && b <= 0xFE;
}

// Bytes that may follow a lead byte. Anything else ends the character early:
// the lead is lost and the byte is read on its own.
bool isTrailByte(int codePage, uint8_t b) {
    // Any code page other than 932, 949 and 950 uses the last range, the one given for 936. In
    // 932, 0x82 followed by 0xA0 forms one character, but 0x82 followed by 0x20 drops the lead as
    // U+FFFD and the space is read alone.
    switch (codePage) {
        case 932:
            return b >= 0x40 && b <= 0xFC && b != 0x7F;
        case 949:
            return (b >= 0x41 && b <= 0x5A) || (b >= 0x61 && b <= 0x7A) || (b >= 0x81 && b <= 0xFE);
        case 950:
            return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE);
        default:  // 936
            return b >= 0x40 && b <= 0xFE && b != 0x7F;
    }
}

}  // namespace

// ---- destinations ----------------------------------------------------------------

class LVRtfDestination {
public:
    // cb_ is copied from the parser once. The base handlers discard everything, so a destination
    // reacts only to the calls it overrides.
    explicit LVRtfDestination(LVRtfParser& parser) : parser_(parser), cb_(parser.callback()) {}
    virtual ~LVRtfDestination() = default;
    virtual void OnTableProperty(int kind, int32_t value) {
        (void)kind;
        (void)value;
    }
    virtual void OnAction(int action) { (void)action; }
    virtual void OnText(const lvchar16* text, int32_t length, uint32_t flags) {
        (void)text;
        (void)length;
        (void)flags;
    }
    // A picture ended: its img element goes where the text is.
    virtual void OnImage(const LVString16& src) { (void)src; }
    // Everything inside an ignored destination is ignored, pictures too.
    virtual bool ignoresAll() const { return false; }
    // The font table: \f declares a font instead of selecting one.
    virtual bool declaresFonts() const { return false; }

protected:
    // These helpers write tags without attributes, always passing a null namespace.
    void open(const lvchar16* name) { cb_->OnTagOpenPlain(nullptr, name); }
    void close(const lvchar16* name) { cb_->OnTagClose(nullptr, name); }

    // Destinations read the parser's current properties through prop() at the moment text arrives.
    LVRtfParser& parser_;
    LVXMLParserCallback* cb_;
};

namespace {

// ignoresAll makes startDestination replace any destination opened inside this one with another
// null destination. Nothing nested in an ignored group, pictures included, reaches the document.
class LVRtfNullDestination : public LVRtfDestination {
public:
    using LVRtfDestination::LVRtfDestination;
    bool ignoresAll() const override { return true; }
};

// The font table: its text is ignored, its fonts' character sets are kept.
class LVRtfFontTableDestination : public LVRtfNullDestination {
public:
    using LVRtfNullDestination::LVRtfNullDestination;
    // declaresFonts makes controlWord read \f as the number of the font being declared and
    // \fcharset as that font's charset, instead of selecting a font.
    bool declaresFonts() const override { return true; }
};

// Hexadecimal picture data, written as a blob and an img element when the
// group ends.
class LVRtfPictDestination : public LVRtfDestination {
public:
    using LVRtfDestination::LVRtfDestination;
    // Runs when the picture's group closes, or when Parse or the parser's destructor unwinds the
    // stack. The blob is named "image" plus nextPictureNumber() plus .png or .jpg, and the body
    // destination is given "@blob#" plus that name as the img src.
    ~LVRtfPictDestination() override {
        // The group's properties are restored before its destination ends:
        // the format is the one its data arrived with.
        const int format = format_;
        // Format 1 comes from \pngblip and 2 from \jpegblip. Other formats, and pictures without
        // data, write nothing.
        if ((format != 1 && format != 2) || data_.empty()) return;
        // OnBlob takes a 32-bit length, so larger data is dropped whole.
        if (data_.size() > static_cast<size_t>(INT32_MAX)) return;
        std::string name =
            "image" + std::to_string(parser_.nextPictureNumber()) + (format == 2 ? ".jpg" : ".png");
        LVString16 bare(name.c_str());
        cb_->OnBlob(bare, data_.data(), static_cast<int32_t>(data_.size()));
        if (LVRtfDestination* body = parser_.bodyDestination())
            body->OnImage(LVString16("@blob#") + bare);
    }
    // Hex digits count only after \pngblip or \jpegblip has set PropPictFormat; text before that
    // is discarded. Non-hex characters such as spaces are skipped without breaking a pair, and a
    // pending high digit carries over to the next call, so both "8 9" and "8" followed later by
    // "9" give the byte 0x89.
    void OnText(const lvchar16* text, int32_t length, uint32_t) override {
        if (parser_.prop(LVRtfParser::PropPictFormat) == 0) return;
        format_ = parser_.prop(LVRtfParser::PropPictFormat);
        for (int32_t i = 0; i < length; ++i) {
            int v = text[i] < 0x80 ? hexValue(text[i]) : -1;
            if (v < 0) continue;
            if (high_ < 0) {
                high_ = v;
            } else {
                // The first digit of a pair is the high nibble: "3f" gives 0x3F.
                data_.push_back(static_cast<uint8_t>(high_ << 4 | v));
                high_ = -1;
            }
        }
    }

private:
    // format_ records the PropPictFormat in force while the data arrived, because the group's
    // properties are restored before the destructor runs.
    std::vector<uint8_t> data_;
    int format_ = 0;
    int high_ = -1;  // the first digit of a byte whose second has not come yet
};

// The body text.
class LVRtfDefDestination : public LVRtfDestination {
public:
    using LVRtfDestination::LVRtfDestination;
    // Runs when Parse deletes the body after unwinding the stack, so the open paragraph, title,
    // table and section are all closed before the body element.
    ~LVRtfDefDestination() override {
        closeParagraph();
        setTableLevel(0);
        if (sectionOpen_) close(u"section");
    }

    void OnAction(int action) override {
        switch (action) {
            // Sent after each \par or \sect (code 13 in emitChar), once the paragraph's text has
            // been flushed.
            case ActionParagraphEnd:
                // A title stays open: centred lines that follow join it.
                endParagraph();
                break;
            // Closes everything down to the body; the next text opens a fresh section.
            case ActionSectionEnd:
                closeParagraph();
                setTableLevel(0);
                if (sectionOpen_) close(u"section");
                sectionOpen_ = false;
                break;
            default:
                break;
        }
    }

    void OnTableProperty(int kind, int32_t) override {
        switch (kind) {
            // \row closes the cell and the row but keeps the table open for the next row.
            case TableRowEnd:
                if (tableLevel_ >= 2) setTableLevel(1);
                break;
            // \lastrow closes the whole table.
            case TableLastRow:
                setTableLevel(0);
                break;
            // Example with nothing open and \intbl set: the level goes from 0 to 3, opening table,
            // tr and td, then back to 2. The result is an empty td in an open row.
            case TableCellEnd:
                // An empty cell still takes its place in the row.
                if (parser_.prop(LVRtfParser::PropInTable) > 0 && tableLevel_ < 3) {
                    if (!sectionOpen_) openSection();
                    setTableLevel(3);
                }
                // Every \cell ends at row level, closing the cell's paragraph and its td.
                if (tableLevel_ >= 3) setTableLevel(2);
                break;
            default:
                break;
        }
    }

    // Collapses each run of spaces to one, including across calls through lastSpace_, so "a   b"
    // becomes "a b". Opening a section or ending a paragraph sets lastSpace_, so the leading
    // spaces of a paragraph vanish.
    void OnText(const lvchar16* text, int32_t length, uint32_t flags) override {
        std::u16string out;
        out.reserve(static_cast<size_t>(length));
        bool space = lastSpace_;
        for (int32_t i = 0; i < length; ++i) {
            lvchar16 c = text[i];
            if (c == ' ') {
                if (!space) out.push_back(' ');
                space = true;
            } else {
                out.push_back(c);
                space = false;
            }
        }
        // Empty output is either the length-0 call that flushText(true) makes at a paragraph end,
        // or text that held only collapsed spaces.
        if (out.empty()) {
            // A paragraph end with nothing in the paragraph: an empty line,
            // which also ends a title.
            if (length == 0 && !paraOpen_ && sectionOpen_ && tableLevel_ == 0) {
                // For \par\par after a paragraph, the first \par closes the p and the second finds
                // none open, so it writes one empty-line, closing any title first.
                closeParagraph();
                cb_->OnTagOpenEmpty(nullptr, u"empty-line");
            }
            return;
        }
        // inTable follows \intbl. centred needs \qc (align 1) and fewer than kMaxTitleLength
        // UTF-16 units after space collapsing.
        const bool inTable = parser_.prop(LVRtfParser::PropInTable) > 0;
        const bool centred =
            parser_.prop(LVRtfParser::PropAlign) == 1 && out.size() < kMaxTitleLength;
        // stars compares the collapsed text, so "*   *  *" matches as well; a centred line like
        // that becomes a subtitle.
        const bool stars = out == u"* * *";
        // Text outside \intbl while table elements are still open closes the table first.
        if (!inTable && tableLevel_ > 0) {
            // The table ended without a last-row mark.
            closeParagraph();
            setTableLevel(0);
        }
        // A title whose last paragraph has ended takes the next centred paragraph as a further
        // line. It is closed instead when the new text is not centred, is in a table, or switches
        // between "* * *" and other text, so a centred "* * *" after a title starts a subtitle of
        // its own.
        if (inTitle_ && !paraOpen_ && (!centred || inTable || stars != isSubtitle_))
            closeParagraph();
        // Only a paragraph that starts centred is a title.
        if (paraSinceTitle_ && centred && !stars && !inTable && !inTitle_ && !paraOpen_)
            OnAction(ActionSectionEnd);
        // A centred paragraph outside a table opens a title, or a subtitle for "* * *", after
        // opening a section if none is open. A subtitle leaves paraSinceTitle_ unchanged.
        if (!inTable && !inTitle_ && centred && !paraOpen_) {
            if (!sectionOpen_) openSection();
            isSubtitle_ = stars;
            open(stars ? u"subtitle" : u"title");
            inTitle_ = true;
            if (!stars) paraSinceTitle_ = false;
        }
        // Each run gets its own formatting wrappers: strong, then emphasis, then sub or sup,
        // closed in reverse order so the tags nest. sub wins when both PropSub and PropSuper are
        // set.
        openParagraph(inTable);
        const bool bold = parser_.prop(LVRtfParser::PropBold) != 0;
        const bool italic = parser_.prop(LVRtfParser::PropItalic) != 0;
        const bool sub = parser_.prop(LVRtfParser::PropSub) != 0;
        const bool sup = !sub && parser_.prop(LVRtfParser::PropSuper) != 0;
        if (bold) open(u"strong");
        if (italic) open(u"emphasis");
        if (sub) open(u"sub");
        if (sup) open(u"sup");
        cb_->OnText(reinterpret_cast<const lvchar16*>(out.data()), static_cast<int32_t>(out.size()),
                    flags);
        if (sup) close(u"sup");
        if (sub) close(u"sub");
        if (italic) close(u"emphasis");
        if (bold) close(u"strong");
        // Carried into the next run, so a space that ends one run suppresses a space that starts
        // the next.
        lastSpace_ = space;
    }

    // An image is placed like text: a title whose paragraph has ended is closed, and the img goes
    // into a paragraph (inside a cell under \intbl), with a section opened first if needed. The
    // img counts as a non-space for collapsing.
    void OnImage(const LVString16& src) override {
        if (inTitle_ && !paraOpen_) closeParagraph();
        openParagraph(parser_.prop(LVRtfParser::PropInTable) > 0);
        cb_->OnTagOpen(nullptr, u"img");
        cb_->OnAttribute(nullptr, u"src", src.c_str());
        cb_->OnTagBody();
        cb_->OnTagClose(nullptr, u"img");
        lastSpace_ = false;
    }

private:
    // Leaves the table when text is no longer \intbl, opens the section if needed, and enters a
    // fresh cell when text is \intbl but no td is open. A p opened outside a title sets
    // paraSinceTitle_.
    void openParagraph(bool inTable) {
        if (!inTable && tableLevel_ > 0) {
            closeParagraph();
            setTableLevel(0);
        }
        if (!sectionOpen_) openSection();
        if (inTable && tableLevel_ < 3) {
            closeParagraph();
            setTableLevel(3);
        }
        if (!paraOpen_) {
            if (!inTitle_) paraSinceTitle_ = true;
            open(u"p");
            paraOpen_ = true;
        }
    }
    // lastSpace_ is set so that spaces at the start of a section are dropped.
    void openSection() {
        open(u"section");
        sectionOpen_ = true;
        lastSpace_ = true;
    }
    // Ends only the p and leaves a title open for further centred lines; each closed paragraph
    // reports progress to the parser.
    void endParagraph() {
        if (paraOpen_) {
            close(u"p");
            paraOpen_ = false;
            parser_.noteProgress();
        }
        lastSpace_ = true;
    }
    // Closes the paragraph and the title or subtitle it is in.
    void closeParagraph() {
        endParagraph();
        if (inTitle_) {
            close(isSubtitle_ ? u"subtitle" : u"title");
            inTitle_ = false;
        }
        lastSpace_ = true;
    }
    // 0 none, 1 table, 2 row, 3 cell.
    void setTableLevel(int level) {
        // Opens the missing levels one at a time (table, tr, td) or closes them from the innermost
        // out, closing the paragraph first so that no p spans a td. Going from 3 to 1 closes the
        // p, then the td, then the tr.
        level = std::clamp(level, 0, 3);
        if (level < tableLevel_) closeParagraph();
        while (tableLevel_ < level) open(tableElement(++tableLevel_));
        while (tableLevel_ > level) close(tableElement(tableLevel_--));
    }
    // Level 1 names table, level 2 names tr, and level 3 names td.
    static const lvchar16* tableElement(int level) {
        return level == 1 ? u"table" : level == 2 ? u"tr" : u"td";
    }

    // Depth of open table elements, from 0 to 3, as setTableLevel counts them.
    int tableLevel_ = 0;
    bool sectionOpen_ = false;
    bool paraOpen_ = false;
    bool inTitle_ = false;
    bool isSubtitle_ = false;
    // True when the last written character was a space, or at the start of a section or paragraph.
    bool lastSpace_ = true;
    // Set when a paragraph opens outside a title, and cleared when a title (not a subtitle) opens.
    // A centred, non-star paragraph that arrives while it is set first closes the current section,
    // so each title after body text starts a new section; a first title with nothing before it
    // does not.
    bool paraSinceTitle_ = false;
};

}  // namespace

// ---- the parser -------------------------------------------------------------------

LVRtfParser::LVRtfParser(const StreamHandle& stream, LVXMLParserCallback* callback)
    : LVFileParserBase(stream), callback_(callback) {
    // PropFont -1 means no font is selected, which makes mapCodePage use the \deff font.
    props_[PropCodePage] = 1252;
    // One fallback character per \u until a document says otherwise.
    props_[PropUnicodeSkip] = 1;
    props_[PropFont] = -1;
}

// After a complete Parse the stack is empty and destination_ is null. Otherwise this deletes each
// destination left on the stack, following the previous chain, and then the current one.
LVRtfParser::~LVRtfParser() {
    // Parse has unwound everything it opened; what is left here writes nothing.
    body_ = nullptr;
    while (!stack_.empty()) {
        SaveEntry e = stack_.back();
        stack_.pop_back();
        if (e.kind == SaveEntry::Destination) {
            delete destination_;
            destination_ = e.previous;
        }
    }
    delete destination_;
}

// Reads up to 50 bytes and checks for the "{\rtf" prefix; fewer than 5 bytes fail. Reset runs both
// before and after, so Parse starts again from the first byte.
bool LVRtfParser::CheckFormat() {
    Reset();
    if (!fillBuffer(50) || bufLen_ < 5) return false;
    bool ok = std::memcmp(buf_, "{\\rtf", 5) == 0;
    Reset();
    return ok;
}

// Returns -1 at the end of the data and leaves the byte unread.
int LVRtfParser::peekByte() {
    if (bytesLeftInBuffer() < kRefillBelow && !streamExhausted()) fillBuffer(kRefillBytes);
    return bufPos_ < bufLen_ ? buf_[bufPos_] : -1;
}

// Advances only when a byte was there, so repeated calls at the end keep returning -1.
int LVRtfParser::nextByte() {
    int c = peekByte();
    if (c >= 0) ++bufPos_;
    return c;
}

// The first overflow is logged and sets overflow_, which stops Parse's loop and makes Parse return
// false. Callers leave their own state unchanged when push fails.
bool LVRtfParser::push(const SaveEntry& e) {
    if (static_cast<int32_t>(stack_.size()) >= kMaxSaveStack) {
        if (!overflow_) LOG_ERROR("RTF: groups nest deeper than %d entries", kMaxSaveStack);
        overflow_ = true;
        return false;
    }
    stack_.push_back(e);
    return true;
}

// Saves the value a property had when the current group opened, once per group, using one bit of
// the group entry's savedMask for each property. In {\b x \b0 y}, the old 0 is saved at \b, \b0
// saves nothing, and '}' restores 0. Outside any group nothing is saved, and if saving fails the
// property keeps its old value.
void LVRtfParser::setProp(int index, int32_t value) {
    if (index < 0 || index >= PropCount) return;
    if (groupIndex_ >= 0) {
        SaveEntry& group = stack_[static_cast<size_t>(groupIndex_)];
        uint16_t bit = static_cast<uint16_t>(1u << index);
        // Only the value at the group's start needs to come back.
        if (!(group.savedMask & bit)) {
            if (!push({SaveEntry::Prop, static_cast<int8_t>(index), 0, props_[index], nullptr}))
                return;
            // The stack is indexed again because push may have reallocated it, which would leave
            // the group reference dangling.
            stack_[static_cast<size_t>(groupIndex_)].savedMask |= bit;
        }
    }
    props_[index] = value;
}

// For \lang and \deflang. Besides storing the LCID, a positive value other than 1024 also switches
// PropCodePage to the code page that codePageForLcid gives, saved in the group like any other
// property.
void LVRtfParser::setCodePageProp(int index, int32_t value) {
    setProp(index, value);
    if (index == PropCodePage) return;
    if (value != 0 && value != 1024 && value > 0)
        setProp(PropCodePage, codePageForLcid(static_cast<uint32_t>(value)));
}

// Maps a declared font's \fcharset to a code page: 0 when the font is unknown or its charset is 1,
// the CJK code pages for charsets 128, 129, 134 and 136, and 1252 for every other charset.
int LVRtfParser::fontCodePage(int32_t font) const {
    auto it = fontCharsets_.find(font);
    if (it == fontCharsets_.end()) return 0;
    switch (it->second) {
        case 1:  // the default character set: the document decides
            return 0;
        case 128:  // Shift-JIS
            return 932;
        case 129:  // Hangul (Unified Hangul Code)
            return 949;
        case 134:  // GB2312, read as its superset GBK
            return 936;
        case 136:  // Big5
            return 950;
        default:
            return 1252;
    }
}

// Chooses how emitByte decodes, caching on the pair of code page and effective font; the effective
// font is the selected one, or the \deff font while PropFont is -1. Font-table and \deff changes
// clear cacheValid_, and property values restored by closeGroup are caught by the comparison
// itself.
void LVRtfParser::mapCodePage() {
    const int32_t font = props_[PropFont] >= 0 ? props_[PropFont] : defaultFont_;
    if (cacheValid_ && cachedCodePage_ == props_[PropCodePage] && cachedFont_ == font) return;
    cacheValid_ = true;
    cachedCodePage_ = props_[PropCodePage];
    cachedFont_ = font;
    int codePage = cachedCodePage_;
    table_ = codePageTableByNumber(codePage);
    const int fontCp = fontCodePage(font);
    if (fontCp != 0 && fontCp != 1252) {
        // A CJK font's bytes are in its own code page whatever the document's.
        codePage = fontCp;
        // A null table_ sends the code page to the multi-byte path below.
        table_ = nullptr;
    } else if (!table_ && fontCp == 1252) {
        // A font of another character set in a multi-byte document: its
        // bytes are single ones.
        codePage = 1252;
        // For example, a document whose code page has no single-byte table, using a font of
        // charset 0, decodes that font's bytes through cp1252.
        table_ = codePageTableByNumber(1252);
    }
    // 0 means table_ decodes the bytes; any other value means the decoder does.
    multiByteCodePage_ = 0;
    if (table_) return;
    const EncodingKind kind = encodingKindByName(codePageNameByNumber(codePage));
    if (!decoder_) decoder_ = std::make_unique<MultiByteDecoder>();
    // An already open decoder of the same kind is reused; otherwise the decoder is opened for the
    // new kind.
    if (isMultiByteKind(kind) &&
        ((decoder_->isOpen() && decoder_->kind() == kind) || decoder_->open(kind))) {
        multiByteCodePage_ = codePage;
        return;
    }
    // Without the converter the bytes fall back to cp1252.
    table_ = codePageTableByNumber(1252);
}

void LVRtfParser::openGroup() {
    flushText();
    props_[PropSkipCount] = 0;
    if (push({SaveEntry::Group, 0, 0, groupIndex_, nullptr}))
        groupIndex_ = static_cast<int>(stack_.size()) - 1;
}

// Pops entries back to this group's marker, restoring saved properties and deleting destinations
// opened in the group (a picture writes its blob at this point), then makes the outer group
// current. A '}' with no open group only flushes.
void LVRtfParser::closeGroup() {
    flushText();
    props_[PropSkipCount] = 0;
    if (groupIndex_ < 0) return;  // an unbalanced '}'
    while (!stack_.empty()) {
        SaveEntry e = stack_.back();
        stack_.pop_back();
        if (e.kind == SaveEntry::Group) {
            groupIndex_ = e.value;
            break;
        }
        if (e.kind == SaveEntry::Prop) {
            props_[e.index] = e.value;
        } else {
            delete destination_;
            destination_ = e.previous;
        }
    }
}

// Inside a destination that ignores everything, a new destination that would not is swapped for a
// null one. The stack entry keeps the previous destination, which comes back when the enclosing
// group closes. destination_ owns the new destination; if the push fails, the new one is deleted
// and the old one stays.
void LVRtfParser::startDestination(LVRtfDestination* destination) {
    flushText();
    if (destination_ && destination_->ignoresAll() && !destination->ignoresAll()) {
        delete destination;
        destination = new LVRtfNullDestination(*this);
    }
    if (!push({SaveEntry::Destination, 0, 0, 0, destination_})) {
        delete destination;
        return;
    }
    destination_ = destination;
}

// paragraphEnd forces a call even when nothing is buffered; the body uses that length-0 call to
// detect empty lines.
void LVRtfParser::flushText(bool paragraphEnd) {
    if (text_.empty() && !paragraphEnd) return;
    if (destination_)
        destination_->OnText(text_.data(), static_cast<int32_t>(text_.size()), TEXT_RTF_ESCAPES);
    text_.clear();
}

void LVRtfParser::emitChar(uint32_t ch) {
    if (ch == 13) {
        flushText(true);
        if (destination_) destination_->OnAction(ActionParagraphEnd);
        return;
    }
    if (ch == 0) return;
    text_.push_back(static_cast<lvchar16>(ch));
    if (static_cast<int32_t>(text_.size()) >= kMaxTextBuffer) flushText();
}

void LVRtfParser::emitByte(uint8_t byte) {
    if (props_[PropSkipCount] > 0) {
        --props_[PropSkipCount];
        return;
    }
    if (props_[PropSkipText]) return;
    if (byte < 0x80 && pendingLead_ < 0) {
        emitChar(byte);
        return;
    }
    mapCodePage();
    if (multiByteCodePage_) {
        emitMultiByte(byte);
        return;
    }
    dropLead();
    // On the single-byte path, a lead byte left over from a multi-byte font first becomes U+FFFD;
    // table_ covers bytes 0x80 to 0xFF.
    emitChar(byte < 0x80 ? byte : table_[byte - 0x80]);
}

// A waiting lead byte pairs with a valid trail byte; otherwise the lead becomes U+FFFD and the
// current byte is read afresh. High bytes that are not lead bytes decode on their own.
void LVRtfParser::emitMultiByte(uint8_t byte) {
    const int cp = multiByteCodePage_;
    if (pendingLead_ >= 0) {
        if (isTrailByte(cp, byte)) {
            const uint8_t pair[2] = {static_cast<uint8_t>(pendingLead_), byte};
            pendingLead_ = -1;
            decodeMultiByteChar(pair, 2);
            return;
        }
        dropLead();
    }
    if (byte < 0x80) {
        emitChar(byte);
    } else if (isLeadByte(cp, byte)) {
        pendingLead_ = byte;
    } else {
        decodeMultiByteChar(&byte, 1);
    }
}

// The decoder is reset for each character, so no state carries from one character to the next, and
// each call flushes.
void LVRtfParser::decodeMultiByteChar(const uint8_t* bytes, size_t length) {
    lvchar16 out[4];
    size_t used = 0;
    decoder_->reset();
    const size_t n = decoder_->decode(bytes, length, out, 4, &used, true);
    // The decoder writes '?' for a sequence the code page leaves undefined
    // (no byte here is ASCII, so a '?' is always that): one U+FFFD for it.
    bool ok = n > 0 && used == length;
    for (size_t i = 0; i < n; ++i) ok = ok && out[i] != '?';
    if (!ok) {
        emitChar(0xFFFD);
        return;
    }
    // Some characters decode to a base letter and a combining mark.
    for (size_t i = 0; i < n; ++i) emitChar(out[i]);
}

void LVRtfParser::dropLead() {
    if (pendingLead_ < 0) return;
    pendingLead_ = -1;
    emitChar(0xFFFD);
}

void LVRtfParser::controlWord(const char* name, bool hasParam, int32_t param) {
    const bool ignorable = ignorableNext_;
    ignorableNext_ = false;
    if (name[0] == 'u' && name[1] == 0 && hasParam) {
        emitChar(static_cast<uint16_t>(param));
        props_[PropSkipCount] = std::max(0, props_[PropUnicodeSkip]);
        return;
    }
    const ControlWord* w = findWord(name);
    // An unknown word starts a null destination only after \*, which drops the rest of its group;
    // without \* the word is skipped and the group's text is still read.
    if (!w) {
        if (ignorable) startDestination(new LVRtfNullDestination(*this));
        return;
    }
    const int32_t value = hasParam ? param : w->defaultValue;
    switch (w->kind) {
        case KindChar:
            emitChar(static_cast<uint32_t>(w->value));
            break;
        // Flushes so that text before the word keeps the old formatting.
        case KindProp:
            flushText();
            if (w->value == PropLang || w->value == PropDefLang)
                setCodePageProp(w->value, value);
            else
                setProp(w->value, value);
            break;
        case KindDestination:
            switch (w->value) {
                case DestPicture:
                    startDestination(new LVRtfPictDestination(*this));
                    break;
                case DestFontTable:
                    startDestination(new LVRtfFontTableDestination(*this));
                    break;
                case DestSkipText:
                    flushText();
                    setProp(PropSkipText, 1);
                    break;
                case DestReadText:
                    flushText();
                    setProp(PropSkipText, 0);
                    break;
                default:
                    startDestination(new LVRtfNullDestination(*this));
                    break;
            }
            break;
        case KindAction:
            flushText();
            if (w->value == ActionPard || w->value == ActionPlain) {
                setProp(PropBold, 0);
                setProp(PropItalic, 0);
                setProp(PropSub, 0);
                setProp(PropSuper, 0);
                // \plain also goes back to the default font.
                if (w->value == ActionPlain) setProp(PropFont, -1);
                if (w->value == ActionPard) {
                    setProp(PropInTable, 0);
                    setProp(PropAlign, 0);
                    setProp(PropParaReset, 0);
                    setProp(PropUnicodeSkip, 1);
                    setCodePageProp(PropLang, props_[PropDefLang]);
                }
            }
            if (destination_) destination_->OnAction(w->value);
            break;
        case KindTable:
            flushText();
            if (destination_) destination_->OnTableProperty(w->value, value);
            break;
        // Inside the font table, the number is remembered for the \fcharset that follows;
        // elsewhere it selects the font, with negative numbers becoming 0.
        case KindFont:
            if (destination_ && destination_->declaresFonts()) {
                declaredFont_ = value;
            } else {
                // Bytes are decoded as they arrive: the buffered text stays
                // in one piece.
                setProp(PropFont, std::max(value, 0));
            }
            break;
        // A charset is kept only after a \f in the font table, and for at most kMaxFonts distinct
        // fonts, though a font already known may be declared again. The cache is cleared so the
        // next byte sees the change.
        case KindFontCharset:
            if (destination_ && destination_->declaresFonts() && declaredFont_ != INT32_MIN &&
                (fontCharsets_.size() < kMaxFonts || fontCharsets_.count(declaredFont_))) {
                fontCharsets_[declaredFont_] = value;
                cacheValid_ = false;
            }
            break;
        // \deff picks the font used while PropFont is -1.
        case KindDefaultFont:
            defaultFont_ = std::max(value, 0);
            cacheValid_ = false;
            break;
        // \binN skips N raw bytes so they are not parsed as RTF, moving through refills and
        // stopping at the end of data. Without a parameter, nothing is skipped.
        case KindBinary: {
            // Raw bytes that must not be read as RTF.
            int64_t skip = hasParam ? std::max<int32_t>(param, 0) : 0;
            while (skip > 0) {
                if (peekByte() < 0) break;
                int64_t n = std::min<int64_t>(skip, bytesLeftInBuffer());
                bufPos_ += n;
                skip -= n;
            }
            break;
        }
        default:
            break;
    }
}

// Writes the XML declaration and a description whose book title is the file name without its last
// extension ("book.v2.rtf" gives "book.v2", while ".rtf" stays whole). It then reads the body,
// unwinds the stack, and closes body and FictionBook.
bool LVRtfParser::Parse() {
    Reset();
    callback_->OnStart(this);
    callback_->OnTagOpen(nullptr, u"?xml");
    callback_->OnAttribute(nullptr, u"version", u"1.0");
    callback_->OnAttribute(nullptr, u"encoding", u"utf-8");
    callback_->OnTagBody();
    callback_->OnTagClose(nullptr, u"?xml");
    callback_->OnTagOpenPlain(nullptr, u"FictionBook");
    callback_->OnTagOpenPlain(nullptr, u"description");
    callback_->OnTagOpenPlain(nullptr, u"title-info");
    callback_->OnTagOpenPlain(nullptr, u"book-title");
    LVString16 title = getFileName();
    int32_t dot = title.lastIndexOf('.');
    if (dot > 0) title = title.substr(0, dot);
    callback_->OnText(title.c_str(), title.length(), 0);
    callback_->OnTagClose(nullptr, u"book-title");
    callback_->OnTagClose(nullptr, u"title-info");
    callback_->OnTagClose(nullptr, u"description");
    callback_->OnTagOpenPlain(nullptr, u"body");

    // The body is the bottom destination and is never on the save stack; nested destinations are
    // pushed above it.
    destination_ = body_ = new LVRtfDefDestination(*this);
    // An empty stream still writes the skeleton, but Parse then returns false.
    const bool readable = peekByte() >= 0;
    char word[kMaxControlWord + 1];
    // The loop ends at the end of the data, on save-stack overflow, or when stopped_ is set.
    while (readable && !overflow_ && !stopped_) {
        int c = nextByte();
        if (c < 0) break;
        // Group braces also turn a pending lead byte into U+FFFD.
        if (c == '{') {
            dropLead();
            openGroup();
        } else if (c == '}') {
            dropLead();
            closeGroup();
        } else if (c == '\\') {
            int n = peekByte();
            if (pendingLead_ >= 0 && (n == '\\' || n == '{' || n == '}')) {
                // A trail byte that is an RTF special character, escaped.
                ++bufPos_;
                ignorableNext_ = false;
                emitByte(static_cast<uint8_t>(n));
                continue;
            }
            // Otherwise only another \'hh may carry the trail of a lead byte.
            if (n != '\'') dropLead();
            if (n < 0) break;
            // A control word is a run of letters, of which at most kMaxControlWord are kept
            // (longer words are read through but truncated). It may be followed by a '-' and
            // digits, and then by one space that belongs to the word.
            if (isLetter(n)) {
                int len = 0;
                while (isLetter(peekByte())) {
                    int l = nextByte();
                    if (len < kMaxControlWord) word[len++] = static_cast<char>(l);
                }
                word[len] = 0;
                bool hasParam = false;
                bool negative = false;
                int64_t value = 0;
                // A '-' with no digits after it is consumed but leaves no parameter.
                if (peekByte() == '-') {
                    ++bufPos_;
                    negative = true;
                }
                while (isDigit(peekByte())) {
                    hasParam = true;
                    // Saturates at 2^31 so that "-2147483648" still fits after negation; the clamp
                    // below then caps positive values at INT32_MAX.
                    value = std::min<int64_t>(value * 10 + (nextByte() - '0'),
                                              static_cast<int64_t>(INT32_MAX) + 1);
                }
                if (negative) value = -value;
                value = std::clamp<int64_t>(value, INT32_MIN, INT32_MAX);
                if (peekByte() == ' ') ++bufPos_;
                controlWord(word, hasParam, static_cast<int32_t>(value));
            } else if (n == '\'') {
                // If the first character after \' is not a hex digit, it is read as text. If only
                // the second is bad, the first digit is consumed and the second is read as text.
                ++bufPos_;
                int h = peekByte() >= 0 ? hexValue(peekByte()) : -1;
                if (h < 0) continue;  // what follows is read as text
                ++bufPos_;
                int l = peekByte() >= 0 ? hexValue(peekByte()) : -1;
                if (l < 0) continue;
                ++bufPos_;
                ignorableNext_ = false;
                emitByte(static_cast<uint8_t>(h << 4 | l));
            } else if (n == '*') {
                // \* marks the next control word as ignorable.
                ++bufPos_;
                ignorableNext_ = true;
            } else {
                // Any other symbol, such as \~, \_ or a backslash before a newline, is looked up
                // as a one-character word.
                ++bufPos_;
                char symbol[2] = {static_cast<char>(n), 0};
                controlWord(symbol, false, 0);
            }
        } else if (c >= 0x20) {
            // Raw bytes below 0x20, such as CR and LF, never reach here and are dropped.
            emitByte(static_cast<uint8_t>(c));
        }
    }
    // A lead byte still waiting at the end becomes U+FFFD.
    dropLead();
    flushText();
    // Close every open group and destination in order, then the body.
    while (!stack_.empty()) {
        // Unwinds whatever open groups remain, as closeGroup would: properties are restored and
        // nested destinations deleted, so a picture cut off by the end of the data still writes
        // its blob.
        SaveEntry e = stack_.back();
        stack_.pop_back();
        if (e.kind == SaveEntry::Prop) {
            props_[e.index] = e.value;
        } else if (e.kind == SaveEntry::Destination) {
            delete destination_;
            destination_ = e.previous;
        }
    }
    // With the stack empty, deleting the body closes its paragraph, table and section before the
    // body element closes.
    groupIndex_ = -1;
    delete destination_;
    destination_ = body_ = nullptr;
    callback_->OnTagClose(nullptr, u"body");
    callback_->OnTagClose(nullptr, u"FictionBook");
    callback_->OnStop();
    // Overflow fails the parse; otherwise success means the stream had at least one byte.
    if (overflow_) return false;
    return readable;
}
