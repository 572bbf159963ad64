// The paragraph formatter: a final block's inline content as a list of
// source runs (text in one font and style, or an inline image), measured,
// broken into lines that fit a width, aligned, and drawn with selections and
// bookmark marks.
//
// Everything here works in pixels relative to the block's top-left corner.
// Lengths, offsets, positions and widths are 32-bit: a paragraph of any
// length lays out whole. The block knows nothing of pages or of the tree
// above it; the block layout (block_layout.h) fills it and places it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dom/ldomdocument.h"
#include "foundation/lvstring.h"
#include "graphics/drawbuf.h"
#include "graphics/lvfont.h"
#include "layout/render_styles.h"

class ldomNode;

// "No colour": a text or background colour that leaves the buffer's own.
constexpr uint32_t kNoColor = 0xFFFFFFFFu;

// Flags of a source run.
enum LVTextSourceFlag : uint32_t {
    // Alignment of the paragraph the run starts; 0: the run continues the
    // current paragraph.
    SrcAlignMask = 0x0007,
    SrcAlignLeft = 1,
    SrcAlignRight = 2,
    SrcAlignCenter = 3,
    SrcAlignJustify = 4,
    SrcOwnText = 0x0008,  // the text was given by the caller, not read from a node
    SrcSub = 0x0010,
    SrcSuper = 0x0020,
    SrcPreformatted = 0x0080,
    SrcUnderline = 0x0100,  // the decoration bits are the font's (lvfont.h)
    SrcOverline = 0x0200,
    SrcLineThrough = 0x0400,
    SrcBlink = 0x0800,
    SrcDecorationMask = 0x0F00,
    SrcHyphenate = 0x1000,  // hyphenation allowed
    SrcRunIn = 0x2000,
    SrcLink = 0x4000,    // text directly inside an `a` element
    SrcObject = 0x8000,  // an image
    // Last-line alignment (1 left, 2 right, 3 centre) in bits 16..18.
    SrcLastLineShift = 16,
    SrcLastLineMask = 0x70000,
    SrcFloatRight = 0x80000,  // floated right: drawn at the right edge of its line
};

// Character flags beyond the ones measuring gives (lvfont.h: CharFlagSpace
// 0x01, CharFlagBreakAfter 0x02, CharFlagWeakBreakAfter 0x04,
// CharFlagHyphenAfter 0x08, CharFlagEndOfLine 0x10).
enum : uint8_t {
    CharFlagObject = 0x20,
    CharFlagParagraphStart = 0x40,
    CharFlagInCluster = 0x80,  // not the last character of its glyph cluster: no line ends here
};

// Flags of a formatted word.
enum LVTextWordFlag : uint8_t {
    WordSpaceAfter = 0x01,  // the space after it may grow or shrink
    WordBreakAfter = 0x02,  // a line may break after it
    WordHyphen = 0x04,      // ends at a hyphenation point; drawn with a hyphen
    WordRtl = 0x08,         // right to left: drawn from its right edge, last character first
    WordShaped = 0x10,      // drawn, measured and hit through shaping (text_shaper.h)
    WordLinkStart = 0x40,   // first word of a link run
    WordObject = 0x80,      // an image
};

// One source run.
struct LVTextSource {
    ldomNode* node = nullptr;  // text node (text), image element (objects); may be null
    int32_t margin = 0;        // first-line indent in px; negative: hanging indent
    int32_t interval = 16;     // line height in sixteenths of the font height
    int32_t lineHeight = 0;    // line height in px when above 0 (the interval is then unused)
    int32_t letterSpacing = 0;
    uint32_t color = kNoColor;
    uint32_t background = kNoColor;
    uint32_t flags = 0;
    int32_t index = 0;        // position of the run in the block
    LVFontRef font;           // text runs
    int32_t objectWidth = 0;  // objects: the image's own size
    int32_t objectHeight = 0;
    int32_t textStart = 0;  // first character in the block's character store
    int32_t length = 0;     // number of characters
    int32_t offset = 0;     // offset of the text inside its node
};

// One word of a formatted line.
struct LVTextWord {
    int32_t source = 0;  // index of its source
    int32_t x = 0;       // within the line
    int32_t width = 0;
    int32_t minWidth = 0;  // width less what its trailing space may shrink
    int32_t start = 0;     // text: first character inside the source; objects: 0
    int32_t length = 0;    // text: number of characters; objects: the height
    int16_t y = 0;         // baseline shift (sub- and superscript)
    uint8_t flags = 0;     // LVTextWordFlag
};

// One formatted line: words firstWord .. firstWord + wordCount - 1 of the
// block's word array.
struct LVTextLine {
    int32_t firstWord = 0;
    int32_t wordCount = 0;
    int32_t y = 0;  // top of the line inside the block
    int32_t x = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t baseline = 0;  // from the line's top
};

// A ruby annotation over the base text of sources firstSource..lastSource:
// drawn small above the base when the base's line box has room for it over
// the text, else written after the base in parentheses by the source
// inlineSource. The base (and the parenthesised annotation) stay on one line.
struct LVRubyAnnotation {
    int32_t firstSource = 0;
    int32_t lastSource = 0;
    int32_t inlineSource = -1;  // the "(annotation)" source; -1 when drawn above
    LVString16 text;
    LVFontRef font;     // the annotation's font when drawn above
    int32_t width = 0;  // its width when drawn above
};

// A highlight handed to drawing: from the top-left corner of the start
// position's rectangle to the top-left corner of the end position's
// rectangle, in the coordinates of whoever holds it (document coordinates
// in the document's lists, block coordinates when handed to a block).
// flags: 1 selection or a plain bookmark, 2/4/8 bookmark types 1/2/3
// (4: comment, 8: correction).
struct LVTextMark {
    int32_t startX = -1, startY = -1;
    int32_t endX = -1, endY = -1;
    uint32_t flags = 0;
};
using LVTextMarkList = std::vector<LVTextMark>;

// What lies under a point of a formatted block.
struct LVTextHit {
    int32_t line = -1;         // line index
    int32_t word = -1;         // index into words()
    int32_t source = -1;       // index into sources()
    ldomNode* node = nullptr;  // the source's node (null for own text without one)
    int32_t offset = 0;        // character offset inside the node's text (objects: 0)
    bool inside = false;       // the point lies inside the word's box
};

class LVTextBlock {
public:
    LVTextBlock() = default;
    LVTextBlock(const LVTextBlock&) = delete;
    LVTextBlock& operator=(const LVTextBlock&) = delete;

    // ---- filling ----
    // A text run. The characters are copied into the block. length < 0 with
    // a zero-terminated text means up to the terminator.
    void addTextSource(const LVFontRef& font, const lvchar16* text, int32_t length, uint32_t color,
                       uint32_t background, uint32_t flags, int32_t interval, int32_t margin,
                       ldomNode* node, int32_t offset, int32_t letterSpacing);
    // An inline or block image of the given size (the caller supplies the
    // 16x16 placeholder size for an element without a loadable image).
    void addObjectSource(int32_t width, int32_t height, uint32_t flags, int32_t interval,
                         int32_t margin, ldomNode* node, int32_t letterSpacing);
    // A ruby annotation of the sources added since firstSource (the base;
    // at least one text source). font is the annotation's own, smaller
    // font: when the base's line box leaves room above the text for it, the
    // annotation is drawn there; otherwise it follows the base in
    // parentheses in the base's font.
    void addRuby(int32_t firstSource, const LVString16& text, const LVFontRef& font);
    const std::vector<LVRubyAnnotation>& rubies() const { return rubies_; }
    // The line height in pixels of the sources added from now on; 0 (the
    // start) lets their interval decide.
    void setLineHeight(int32_t px) { lineHeight_ = px > 0 ? px : 0; }
    // Drops sources and lines.
    void clear();

    // ---- settings ----
    void setImageScaling(const LVImageScalingSet& scaling) { scaling_ = scaling; }
    // 25..100; other values are ignored.
    void setSpaceCondensing(int percent);
    void setHighlight(const DocHighlightSettings& settings) { highlight_ = settings; }
    void setFloatingPunctuation(bool on) { floatingPunctuation_ = on; }

    // ---- formatting ----
    // Lays the sources out at width (below 1 taken as 1) with pageHeight the
    // tallest image allowed; returns the height. Earlier lines are dropped.
    int32_t format(int32_t width, int32_t pageHeight);
    int32_t height() const { return height_; }
    int32_t width() const { return width_; }

    // ---- drawing ----
    // Draws every line that meets the buffer's clip rectangle with the block's
    // top-left corner at (x, y). Marks are in block coordinates. colours,
    // when given, are the highlight colours to use instead of those the
    // block was formatted with (a colour change needs no new formatting).
    void draw(LVDrawBuf& buf, int32_t x, int32_t y, const LVTextMarkList* selections,
              const LVTextMarkList* bookmarks, const DocHighlightSettings* colours = nullptr) const;

    // ---- results ----
    const std::vector<LVTextSource>& sources() const { return sources_; }
    const std::vector<LVTextLine>& lines() const { return lines_; }
    const std::vector<LVTextWord>& words() const { return words_; }
    // The characters of a source.
    const lvchar16* sourceText(const LVTextSource& src) const {
        return chars_.data() + src.textStart;
    }
    // The characters of a source as measured and drawn: the source text
    // (words that need it are shaped by their fonts when measured and drawn).
    const lvchar16* drawnText(const LVTextSource& src) const {
        return chars_.data() + src.textStart;
    }
    // The text of a formatted line as drawn (a hyphen where the line was
    // hyphenated, nothing for images).
    LVString16 lineText(int32_t line) const;

    // ---- mapping between points and text ----
    // The character nearest to (x, y): the line whose vertical extent holds y
    // (the first line above the block, the last below it), then the word
    // whose horizontal extent holds x (the first or last word of the line
    // when x lies outside them), then the character under x; a point on the
    // right half of a character gives the offset after it. False when the
    // block has no words.
    bool hitTest(int32_t x, int32_t y, LVTextHit& hit) const;
    // The rectangle of the character at offset of node's text (an offset
    // at the end of a word gives a zero-width rectangle after its last
    // character); the line's full height. False when the block does not
    // show that character.
    bool charRect(const ldomNode* node, int32_t offset, lvRect& rect) const;
    // The rectangles a mark covers: the first line from startX, middle
    // lines whole, the last line up to endX; each over its line's height.
    // In a block with right-to-left text the corners are taken as the
    // characters whose rectangles start there, and the rectangles cover
    // the characters between them in logical order, word by word.
    void markRects(const LVTextMark& mark, std::vector<lvRect>& out) const;

    // Bytes held by the block (sources, characters, words, lines).
    size_t memoryBytes() const;

private:
    std::vector<LVTextSource> sources_;
    std::vector<lvchar16> chars_;
    bool hasRtl_ = false;  // some paragraph has right-to-left text
    std::vector<LVTextLine> lines_;
    std::vector<LVTextWord> words_;
    std::vector<LVRubyAnnotation> rubies_;
    int32_t width_ = 1;
    int32_t height_ = 0;
    int32_t pageHeight_ = 0;
    int32_t lineHeight_ = 0;
    LVImageScalingSet scaling_;
    int spaceCondensing_ = 50;
    DocHighlightSettings highlight_;
    bool floatingPunctuation_ = true;

    int32_t lineAt(int32_t y) const;
    int32_t charLeft(const LVTextLine& line, const LVTextWord& w, const std::vector<int32_t>& edges,
                     int32_t k) const;
    int64_t positionAt(int32_t x, int32_t y, bool atEnd) const;
    void drawRubies(LVDrawBuf& buf, const LVTextLine& line, int32_t lx, int32_t ly,
                    bool bookColors) const;
    void logicalMarkRects(const LVTextMark& mark, std::vector<lvRect>& out) const;

    friend class LVTextFormatter;
};

// Image scaling for an image of size (width, height) with the limits
// (maxWidth, maxHeight): the zoom-in or zoom-out pair of the inline or block
// kind chosen from scaling. The size is changed in place.
void scaleImage(const LVImageScalingSet& scaling, bool inlineImage, int32_t maxWidth,
                int32_t maxHeight, int32_t& width, int32_t& height);
