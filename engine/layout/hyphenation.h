// Hyphenation: the places inside a word after which a line may break with a
// hyphen.
//
// One process-wide current method serves the paragraph formatter and the
// font's measuring. Three methods exist: NoHyph (no places; in force by
// default), AlgoHyph (a vowel/consonant rule set needing no dictionary) and
// DictHyph (Liang patterns of the book's language through libhyphen).
#pragma once

#include <cstdint>

#include "foundation/lvstring.h"

class HyphMethod {
public:
    // Marks an allowed place after character i by OR-ing 0x08 into flags[i]
    // (never clearing a flag). text is the word, length its characters,
    // widths[i] the cumulative width through character i relative to the
    // word's start, hyphenWidth the width of the hyphen drawn and maxWidth
    // the width the word may take on the line. The result tells the caller
    // whether to look for marked places.
    virtual bool hyphenate(const lvchar16* text, int32_t length, const uint16_t* widths,
                           uint8_t* flags, uint16_t hyphenWidth, uint16_t maxWidth) = 0;
    virtual ~HyphMethod() = default;
};

// Finds no places and returns false.
class NoHyph : public HyphMethod {
public:
    bool hyphenate(const lvchar16* text, int32_t length, const uint16_t* widths, uint8_t* flags,
                   uint16_t hyphenWidth, uint16_t maxWidth) override;
};

// The vowel and consonant rules; examines at most the first 64 characters.
class AlgoHyph : public HyphMethod {
public:
    static constexpr int32_t kMaxLength = 64;
    bool hyphenate(const lvchar16* text, int32_t length, const uint16_t* widths, uint8_t* flags,
                   uint16_t hyphenWidth, uint16_t maxWidth) override;
};

// The method in force (never null; the NoHyph instance at start).
HyphMethod* currentHyphMethod();
// Installs a method (null puts NoHyph back and forgets the language's
// dictionary). The formatter and the font's measuring both follow the change.
void setCurrentHyphMethod(HyphMethod* method);
// The process-wide instances.
HyphMethod* noHyphMethod();
HyphMethod* algoHyphMethod();

// Settings: qlengine.hyphenation.method = "none" | "algorithm" |
// "dictionary" and qlengine.hyphenation.directory, the folder of the
// hyphenation dictionaries.
constexpr const char* kDefaultHyphenationDirectory = "/usr/share/hyphen";

// Chooses the current method for a book: "none" (or anything unknown)
// NoHyph; "algorithm" and "dictionary" the dictionary of language (a BCP 47
// tag or a name such as "en", "en-US", "ru", "de_DE") found in directory,
// loaded once per language and kept, and AlgoHyph for a language without
// one. Returns the method installed. The language's dictionary is kept for
// languageHyphMethod whatever the method.
HyphMethod* selectHyphenation(const LVString8& method, const LVString8& language,
                              const LVString8& directory);
// The dictionary of the language the last selectHyphenation named, whatever
// method it chose; null when none is installed. The formatter hyphenates
// with it a justified line whose blanks would have to grow past twice their
// width.
HyphMethod* languageHyphMethod();
// Loads the dictionary languageHyphMethod would load on its first call
// (with hyphenation off it waits for the first line that needs it); true
// when that took a file's read, false when there was nothing to load.
bool loadPendingHyphenationDictionary();
// selectHyphenation with the method and folder read from settings
// (qlengine.hyphenation.method, default "none"; qlengine.hyphenation.directory,
// default kDefaultHyphenationDirectory) for the book's language.
class QLPropAccessor;
HyphMethod* applyHyphenationSettings(const QLPropAccessor& settings, const LVString8& language);
// applyHyphenationSettings for a document: its language is the doc.language
// property, or the language of its description.
class ldomDocument;
HyphMethod* applyDocumentHyphenation(ldomDocument* doc, const QLPropAccessor& settings);
// The dictionary file selectHyphenation would load for language (empty when
// none exists).
LVString8 hyphenationDictionaryFile(const LVString8& language, const LVString8& directory);
