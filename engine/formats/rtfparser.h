// Rich Text Format documents, read into the element structure of a
// FictionBook: a description titled with the file name and a body of
// sections, titles, subtitles, paragraphs, empty lines, strong, emphasis,
// sub and sup runs, simple tables (table/tr/td) and PNG/JPEG pictures,
// which go to the callback's blob store as "imageN.png" / "imageN.jpg" and
// are referred to by an img element with src "@blob#imageN.ext".
//
// The reader is one pass over the bytes: groups save and restore a small
// array of character and paragraph properties, control words are looked up
// in a sorted table, and the text of each destination goes to a destination
// object that decides what to write. Text bytes are decoded through the code
// page named by \ansicpg (cp1252 when there is none) or implied by \lang and
// \deflang, unless the current font's \fcharset names a Japanese, Chinese or
// Korean character set. In the multi-byte code pages (932, 936, 949, 950) a
// lead byte and its trail byte form one character, whether they come as two
// \'hh escapes or as an escape and a literal byte; a lead byte cut short by a
// group or a control word gives U+FFFD. \uN characters with their \ucN
// fallback skipping (counted in bytes) are honoured.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "formats/fileparser.h"

class LVRtfDestination;
class MultiByteDecoder;

class LVRtfParser : public LVFileParserBase {
public:
    // Entries of the group save stack; deeper nesting stops the parse.
    static constexpr int32_t kMaxSaveStack = 16384;
    // Characters buffered before they are handed to the destination.
    static constexpr int32_t kMaxTextBuffer = 65535;
    // Letters of a control word that are kept; the rest are skipped.
    static constexpr int32_t kMaxControlWord = 32;
    // Fonts whose character set is remembered; later declarations are ignored.
    static constexpr size_t kMaxFonts = 4096;

    // The properties a group saves and restores.
    enum Prop : int {
        PropBold = 0,
        PropSub = 1,
        PropSuper = 2,
        PropItalic = 3,
        PropParaReset = 4,
        PropSkipCount = 5,  // fallback characters still to skip after \u
        PropSkipText = 6,   // the ANSI alternative of an \upr group
        PropUnicodeSkip = 7,
        PropCodePage = 8,  // a Windows code page number, resolved when a byte is mapped
        PropLang = 9,
        PropDefLang = 10,
        PropAlign = 11,  // 0 left, 1 centre, 2 justify, 3 right, 4/5 distributed
        PropInTable = 12,
        PropPictFormat = 13,  // 1 PNG, 2 JPEG
        PropFont = 14,        // the font number selected by \f; -1 for the default font
        PropCount = 15,
    };

    LVRtfParser(const StreamHandle& stream, LVXMLParserCallback* callback);
    ~LVRtfParser() override;

    // The stream starts with "{\rtf".
    bool CheckFormat() override;
    // Writes the skeleton, parses and closes everything. False when the
    // stream is empty or unreadable, or when groups nest deeper than the
    // save stack holds (parsing stops there; what was read is kept).
    bool Parse() override;

    // For the destinations.
    int32_t prop(int index) const { return props_[index]; }
    // Sets a property, saving the old value for the enclosing group.
    void setProp(int index, int32_t value);
    LVXMLParserCallback* callback() const { return callback_; }
    // The next picture number (0, 1, ...).
    int nextPictureNumber() { return pictures_++; }
    void noteProgress() { updateProgress(); }
    // The body text destination, while parsing.
    LVRtfDestination* bodyDestination() const { return body_; }
    // True when the save stack overflowed.
    bool overflowed() const { return overflow_; }

private:
    struct SaveEntry {
        enum Kind : uint8_t { Group, Prop, Destination } kind;
        int8_t index;
        uint16_t savedMask;  // Group: the properties saved in this group so far
        int32_t value;
        LVRtfDestination* previous;
    };

    bool push(const SaveEntry& e);
    void openGroup();
    void closeGroup();
    void startDestination(LVRtfDestination* destination);
    void flushText(bool paragraphEnd = false);
    void emitChar(uint32_t ch);
    void emitByte(uint8_t byte);
    // A byte of a multi-byte code page: held as a lead, paired or decoded.
    void emitMultiByte(uint8_t byte);
    // Decodes one character (one or two bytes) of the multi-byte code page.
    void decodeMultiByteChar(const uint8_t* bytes, size_t length);
    // A lead byte whose trail never came: U+FFFD.
    void dropLead();
    // Handles a control word (name is NUL-terminated, at most 32 letters).
    void controlWord(const char* name, bool hasParam, int32_t param);
    void setCodePageProp(int index, int32_t value);
    // Resolves the code page of the current font and document into table_
    // (single-byte) or decoder_ (multi-byte).
    void mapCodePage();
    // The code page a font's character set implies: 932, 936, 949 or 950 for
    // the CJK sets, 1252 for any other declared set, 0 when the font is not
    // declared or leaves it to the document (charset 1).
    int fontCodePage(int32_t font) const;

    // Byte access with refill: -1 at the end.
    int peekByte();
    int nextByte();

    LVXMLParserCallback* callback_;
    int32_t props_[PropCount] = {};
    std::vector<SaveEntry> stack_;
    int groupIndex_ = -1;  // index of the innermost group marker, -1 at top level
    LVRtfDestination* destination_ = nullptr;
    LVRtfDestination* body_ = nullptr;
    std::vector<lvchar16> text_;
    bool ignorableNext_ = false;
    bool overflow_ = false;
    int pictures_ = 0;
    // Code page resolution, cached until the code page, the font or the font
    // table changes.
    bool cacheValid_ = false;
    int32_t cachedCodePage_ = 0;
    int32_t cachedFont_ = 0;
    const lvchar16* table_ = nullptr;  // null while a multi-byte code page is in effect
    int multiByteCodePage_ = 0;        // 932, 936, 949 or 950 while in effect
    std::unique_ptr<MultiByteDecoder> decoder_;
    int pendingLead_ = -1;  // a lead byte waiting for its trail
    // The font table: font number -> \fcharset.
    std::unordered_map<int32_t, int32_t> fontCharsets_;
    int32_t declaredFont_ = INT32_MIN;  // the font the table is declaring
    int32_t defaultFont_ = 0;           // \deff
};
