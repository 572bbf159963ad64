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
// \deflang; \uN characters with their \ucN fallback skipping are honoured.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "formats/fileparser.h"

class LVRtfDestination;

class LVRtfParser : public LVFileParserBase {
public:
    // Entries of the group save stack; deeper nesting stops the parse.
    static constexpr int32_t kMaxSaveStack = 16384;
    // Characters buffered before they are handed to the destination.
    static constexpr int32_t kMaxTextBuffer = 65535;
    // Letters of a control word that are kept; the rest are skipped.
    static constexpr int32_t kMaxControlWord = 32;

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
        PropCount = 14,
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
    // Handles a control word (name is NUL-terminated, at most 32 letters).
    void controlWord(const char* name, bool hasParam, int32_t param);
    void setCodePageProp(int index, int32_t value);
    void mapCodePage();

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
    int cachedCodePage_ = -1;
    const lvchar16* table_ = nullptr;
};
