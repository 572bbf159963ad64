// Hyphenation methods: none, the vowel/consonant rules, and Liang pattern
// dictionaries through libhyphen.
#include "layout/hyphenation.h"

#include <hyphen.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "dom/docmeta.h"
#include "dom/ldomdocument.h"
#include "foundation/encodings.h"
#include "foundation/props.h"
#include "foundation/textutil.h"
#include "graphics/lvfont.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELLUMO_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELLUMO_LSAN 1
#endif
#endif
#ifdef VELLUMO_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// libhyphen loses a few small blocks while it reads some dictionaries (the
// Russian, French and German ones of Debian's hyphen packages: 4, 130 and
// 908 bytes), whatever its caller does; they live as long as the process
// and are no leak of ours. A leak checker is told to ignore what the load
// allocates, and nothing else of libhyphen's.
HyphenDict* loadHyphenDict(const char* file) {
#ifdef VELLUMO_LSAN
    __lsan_disable();
#endif
    HyphenDict* d = hnj_hyphen_load(file);
#ifdef VELLUMO_LSAN
    __lsan_enable();
#endif
    return d;
}

NoHyph gNoHyph;
AlgoHyph gAlgoHyph;
HyphMethod* gCurrent = &gNoHyph;
// The dictionary of the book's language, whatever method is chosen (null
// when none is installed). With hyphenation off it is needed only for a
// justified line that would be too loose, so its file is loaded when the
// first such line asks for it (gLanguageDictFile, empty once loaded).
HyphMethod* gLanguageDict = nullptr;
std::string gLanguageDictFile;

// The font's measuring speaks 32-bit widths; the methods take 16-bit ones
// relative to the word. Widths beyond 65535 are clamped (such a word is far
// wider than any line anyway).
class FontHyphenatorBridge : public LVHyphenator {
public:
    bool hyphenate(const lvchar16* text, int32_t length, const int32_t* widths, uint8_t* flags,
                   int32_t hyphenWidth, int32_t maxWidth) override {
        if (!text || !widths || !flags || length <= 0) return false;
        int32_t n = std::min<int32_t>(length, AlgoHyph::kMaxLength);
        uint16_t w[AlgoHyph::kMaxLength];
        for (int32_t i = 0; i < n; ++i) w[i] = clamp16(widths[i]);
        return currentHyphMethod()->hyphenate(text, n, w, flags, clamp16(hyphenWidth),
                                              clamp16(maxWidth));
    }

private:
    static uint16_t clamp16(int32_t v) {
        return static_cast<uint16_t>(std::clamp<int32_t>(v, 0, 0xFFFF));
    }
};

FontHyphenatorBridge gBridge;

bool isVowel(uint16_t p) { return (p & CharPropVowel) != 0; }
bool isConsonant(uint16_t p) { return (p & CharPropConsonant) != 0; }
bool isLetterProp(uint16_t p) { return (p & (CharPropUpper | CharPropLower)) != 0; }

// Lower case for the scripts the dictionaries cover (Latin-1, Latin
// Extended-A, Greek, Cyrillic); patterns are written in lower case.
lvchar16 lowerChar(lvchar16 c) {
    if (c >= 'A' && c <= 'Z') return static_cast<lvchar16>(c + 32);
    if (c < 0xC0) return c;
    if (c <= 0xDE && c != 0xD7) return static_cast<lvchar16>(c + 32);
    if (c >= 0x100 && c <= 0x17F) {
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
            return (c & 1) ? static_cast<lvchar16>(c + 1) : c;
        if (c == 0x178) return 0xFF;
        return (c & 1) ? c : static_cast<lvchar16>(c + 1);
    }
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<lvchar16>(c + 32);
    if (c >= 0x400 && c <= 0x40F) return static_cast<lvchar16>(c + 80);
    if (c >= 0x410 && c <= 0x42F) return static_cast<lvchar16>(c + 32);
    return c;
}

void appendUtf8(std::string& out, lvchar16 c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Liang patterns of one language. Places come from the dictionary; the
// width check is the same as the rule-based method's.
class DictHyph : public HyphMethod {
public:
    explicit DictHyph(HyphenDict* dict) : dict_(dict) {
        utf8_ = dict_->utf8 != 0;
        if (!utf8_) {
            // An 8-bit dictionary: its characters above 0x7F through the
            // named table (ISO-8859-1 when the name is unknown).
            char name[MAX_NAME + 1] = {};
            memcpy(name, dict_->cset, MAX_NAME);
            const lvchar16* table = codePageTableByName(name);
            if (!table) table = codePageTableByName("iso-8859-1");
            for (int i = 0; table && i < 128; ++i)
                if (table[i]) upper_.emplace(table[i], static_cast<char>(0x80 + i));
        }
    }
    ~DictHyph() override { hnj_hyphen_free(dict_); }
    DictHyph(const DictHyph&) = delete;
    DictHyph& operator=(const DictHyph&) = delete;

    bool hyphenate(const lvchar16* text, int32_t length, const uint16_t* widths, uint8_t* flags,
                   uint16_t hyphenWidth, uint16_t maxWidth) override {
        if (!text || !widths || !flags || length <= 0) return true;
        int32_t n = std::min<int32_t>(length, AlgoHyph::kMaxLength);
        // A word with characters outside the 16-bit plane's letters is left
        // alone: the pattern positions would not match the characters.
        std::string word;
        word.reserve(static_cast<size_t>(n) * 2);
        for (int32_t i = 0; i < n; ++i) {
            lvchar16 c = lowerChar(text[i]);
            if (c >= 0xD800 && c <= 0xDFFF) return true;
            if (utf8_) {
                appendUtf8(word, c);
            } else if (c < 0x80) {
                word.push_back(static_cast<char>(c));
            } else {
                auto it = upper_.find(c);
                if (it == upper_.end()) return true;
                word.push_back(it->second);
            }
        }
        // libhyphen writes up to word_size + 5 entries.
        char hyphens[AlgoHyph::kMaxLength * 3 + 8] = {};
        char** rep = nullptr;
        int* pos = nullptr;
        int* cut = nullptr;
        int rc = hnj_hyphen_hyphenate3(dict_, word.c_str(), static_cast<int>(word.size()), hyphens,
                                       nullptr, &rep, &pos, &cut, 2, 2, 2, 2);
        if (rep) {
            for (size_t i = 0; i < word.size(); ++i) free(rep[i]);
            free(rep);
        }
        free(pos);
        free(cut);
        if (rc != 0) return true;
        // For UTF-8 dictionaries the vector is indexed by character, for
        // 8-bit ones by byte: one byte per character either way.
        for (int32_t i = 1; i + 2 < n; ++i) {
            if (!(hyphens[i] & 1)) continue;
            if (!isLetterChar(text[i]) || !isLetterChar(text[i + 1])) continue;
            if (static_cast<uint32_t>(widths[i]) + hyphenWidth >= maxWidth) continue;
            flags[i] |= CharFlagHyphenAfter;
        }
        return true;
    }

private:
    HyphenDict* dict_;
    bool utf8_ = true;
    std::unordered_map<lvchar16, char> upper_;
};

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "en-US", "en_us", "EN" -> ("en", "US"); a few language names and
// three-letter codes are mapped to their two-letter codes.
void splitLanguage(const LVString8& language, std::string& lang, std::string& region) {
    std::string s(language.c_str(), static_cast<size_t>(language.length()));
    lang.clear();
    region.clear();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    while (i < s.size() && isalpha(static_cast<unsigned char>(s[i])))
        lang.push_back(static_cast<char>(tolower(static_cast<unsigned char>(s[i++]))));
    if (i < s.size() && (s[i] == '-' || s[i] == '_')) {
        ++i;
        while (i < s.size() && isalnum(static_cast<unsigned char>(s[i])))
            region.push_back(static_cast<char>(toupper(static_cast<unsigned char>(s[i++]))));
    }
    static const std::map<std::string, std::string> kNames = {
        {"english", "en"}, {"eng", "en"},    {"russian", "ru"}, {"rus", "ru"},
        {"german", "de"},  {"deu", "de"},    {"ger", "de"},     {"deutsch", "de"},
        {"french", "fr"},  {"fra", "fr"},    {"fre", "fr"},     {"francais", "fr"},
        {"russkij", "ru"}, {"russkiy", "ru"}};
    auto it = kNames.find(lang);
    if (it != kNames.end()) lang = it->second;
    if (lang.size() != 2 && lang.size() != 3) lang.clear();
}

std::map<std::string, std::unique_ptr<DictHyph>>& dictionaryCache() {
    static std::map<std::string, std::unique_ptr<DictHyph>> cache;
    return cache;
}

}  // namespace

bool NoHyph::hyphenate(const lvchar16* text, int32_t length, const uint16_t* widths, uint8_t* flags,
                       uint16_t hyphenWidth, uint16_t maxWidth) {
    (void)text;
    (void)length;
    (void)widths;
    (void)flags;
    (void)hyphenWidth;
    (void)maxWidth;
    return false;
}

bool AlgoHyph::hyphenate(const lvchar16* text, int32_t length, const uint16_t* widths,
                         uint8_t* flags, uint16_t hyphenWidth, uint16_t maxWidth) {
    if (length > kMaxLength) length = kMaxLength;
    if (length <= 0 || !text || !widths || !flags) return true;
    uint16_t props[kMaxLength];
    for (int32_t i = 0; i < length; ++i) props[i] = charProps(text[i]);
    int32_t start = 0;
    while (start < length) {
        while (start < length && !isLetterProp(props[start])) ++start;
        int32_t end = start;
        while (end < length && isLetterProp(props[end])) ++end;
        if (end - start >= 3) {
            for (int32_t i = start; i < end - 2; ++i) {
                if (widths[i] > maxWidth) break;
                if (!isVowel(props[i])) continue;
                bool laterVowel = false;
                for (int32_t j = i + 1; j < end && !laterVowel; ++j) laterVowel = isVowel(props[j]);
                if (!laterVowel) continue;
                int32_t p = i;
                if (isConsonant(props[i + 1]) && isConsonant(props[i + 2]))
                    p = i + 1;
                else if (isConsonant(props[i + 1]) && (props[i + 2] & CharPropAlphaSign))
                    p = i + 2;
                if (p - start >= 1 && end - p > 2 &&
                    static_cast<uint32_t>(widths[p]) + hyphenWidth < maxWidth) {
                    lvchar16 a = text[p], b = text[p + 1];
                    bool digraph = b == 'h' && (a == 's' || a == 't' || a == 'p' || a == 'c');
                    if (!digraph) flags[p] |= CharFlagHyphenAfter;
                }
                i = p;
            }
        }
        start = end;
    }
    return true;
}

#if defined(__SANITIZE_ADDRESS__)
// libhyphen loses a few bytes of every dictionary it loads (the loaded
// dictionaries themselves are kept and freed); the leak checker is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libhyphen.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

HyphMethod* currentHyphMethod() { return gCurrent; }

void setCurrentHyphMethod(HyphMethod* method) {
    if (!method) {
        gLanguageDict = nullptr;
        gLanguageDictFile.clear();
    }
    gCurrent = method ? method : &gNoHyph;
    setFontHyphenator(gCurrent == &gNoHyph ? nullptr : &gBridge);
}

HyphMethod* noHyphMethod() { return &gNoHyph; }
HyphMethod* algoHyphMethod() { return &gAlgoHyph; }

LVString8 hyphenationDictionaryFile(const LVString8& language, const LVString8& directory) {
    std::string lang, region;
    splitLanguage(language, lang, region);
    if (lang.empty()) return LVString8();
    std::string dir = directory.empty()
                          ? std::string(kDefaultHyphenationDirectory)
                          : std::string(directory.c_str(), static_cast<size_t>(directory.length()));
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::string base = dir + "/hyph_" + lang;
    if (!region.empty() && fileExists(base + "_" + region + ".dic"))
        return LVString8((base + "_" + region + ".dic").c_str());
    if (fileExists(base + ".dic")) return LVString8((base + ".dic").c_str());
    // The usual region of the languages whose dictionaries carry one.
    static const std::map<std::string, std::string> kDefaultRegion = {
        {"en", "US"}, {"ru", "RU"}, {"de", "DE"}, {"fr", "FR"}, {"it", "IT"},
        {"es", "ES"}, {"pt", "PT"}, {"nl", "NL"}, {"pl", "PL"}, {"uk", "UA"}};
    auto it = kDefaultRegion.find(lang);
    if (it != kDefaultRegion.end() && fileExists(base + "_" + it->second + ".dic"))
        return LVString8((base + "_" + it->second + ".dic").c_str());
    return LVString8();
}

// The dictionary in file, loaded once per file and kept (a file that does
// not load is remembered as such).
static HyphMethod* loadDictionary(const std::string& file) {
    auto& cache = dictionaryCache();
    auto it = cache.find(file);
    if (it == cache.end()) {
        HyphenDict* d = loadHyphenDict(file.c_str());
        std::unique_ptr<DictHyph> h;
        if (d) h = std::make_unique<DictHyph>(d);
        it = cache.emplace(file, std::move(h)).first;
    }
    return it->second.get();
}

HyphMethod* selectHyphenation(const LVString8& method, const LVString8& language,
                              const LVString8& directory) {
    LVString8 found = hyphenationDictionaryFile(language, directory);
    std::string file(found.c_str(), static_cast<size_t>(found.length()));
    // The rules split words of languages with a dictionary badly ("quo-te",
    // "Betwe-en"): both methods use the dictionary when there is one.
    HyphMethod* chosen = &gNoHyph;
    HyphMethod* dict = nullptr;
    if (method == "algorithm" || method == "dictionary") {
        dict = file.empty() ? nullptr : loadDictionary(file);
        chosen = dict ? dict : &gAlgoHyph;
    }
    setCurrentHyphMethod(chosen);
    gLanguageDict = dict;
    gLanguageDictFile = dict ? std::string() : file;
    return chosen;
}

bool loadPendingHyphenationDictionary() {
    if (gLanguageDictFile.empty()) return false;
    bool loaded = dictionaryCache().count(gLanguageDictFile) != 0;
    languageHyphMethod();
    return !loaded;
}

HyphMethod* languageHyphMethod() {
    if (!gLanguageDictFile.empty()) {
        gLanguageDict = loadDictionary(gLanguageDictFile);
        gLanguageDictFile.clear();
    }
    return gLanguageDict;
}

HyphMethod* applyHyphenationSettings(const QLPropAccessor& settings, const LVString8& language) {
    LVString8 method = encodeUtf8(settings.getStringOr("qlengine.hyphenation.method", "none"));
    LVString8 dir = encodeUtf8(
        settings.getStringOr("qlengine.hyphenation.directory", kDefaultHyphenationDirectory));
    return selectHyphenation(method, language, dir);
}

HyphMethod* applyDocumentHyphenation(ldomDocument* doc, const QLPropAccessor& settings) {
    LVString8 language;
    if (doc) {
        if (const QLPropRef& props = doc->getProps())
            language = encodeUtf8(props->getStringOr("doc.language", ""));
        if (language.empty()) language = encodeUtf8(docLanguage(doc));
    }
    return applyHyphenationSettings(settings, language);
}
