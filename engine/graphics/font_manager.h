// The font manager: registered font files, matching a request to a face, the
// instances made so far, the fallback face and the shared glyph cache.
//
// One process-wide manager exists (createFontManager at start-up,
// destroyFontManager at exit). Registered faces are described by LVFontSpec
// records; findFont scores every registered face and every instance against
// a request and returns the best, synthesising italic by slant and bold by
// the LVFontBoldTransform wrapper when no real face fits.
#pragma once

#include <map>
#include <vector>

#include "foundation/stringlist.h"
#include "graphics/freetype_face.h"
#include "graphics/lvfont.h"
#include "streams/container.h"

// A font description: a registered face (size -1) or an instance.
struct LVFontSpec {
    int size = -1;    // pixels; -1 matches any
    int weight = -1;  // 100..900; -1 matches any
    int italic = -1;  // 0 upright, 1 italic, 2 synthetic italic twin; -1 any
    int family = FontFamilyNone;
    LVString8 typeface;
    LVString8 name;  // file path, or the path inside a document's container
    int index = 0;   // face index in the file
    int documentId = -1;
    LVFontBuffer buffer;  // document fonts only
};

// Scores of a candidate face against a request (integer arithmetic).
int fontFamilyScore(int candidateFamily, int requestFamily);
int fontSpecScore(const LVFontSpec& candidate, const LVFontSpec& request);
// Splits a font-family name list ("Times New Roman", serif / "A", "B") into
// its names: quoted names verbatim, unquoted ones with blanks collapsed.
void splitFontNames(const LVString8& list, StringList8& out);
// Family class names as the command-line tool prints them.
const char* fontFamilyName(int family);

struct LVFontCacheEntry {
    LVFontSpec spec;
    LVFontRef font;  // null for registered, not yet instantiated faces
};

class LVFontCache {
public:
    // Hash over the file names of the application fonts and those of
    // documentId.
    virtual uint32_t fontListHash(int documentId) const;
    // The sorted, distinct face names of the application fonts.
    virtual void faceNames(StringList8& out) const;
    virtual void hook() {}
    virtual ~LVFontCache() = default;

    // The best instance or registered face for the request; null when no
    // face is registered.
    const LVFontCacheEntry* find(const LVFontSpec& request) const;
    // True when a registered face is a duplicate of spec.
    bool isDuplicate(const LVFontSpec& spec) const;
    void addRegistered(const LVFontSpec& spec);
    void addInstance(const LVFontSpec& spec, const LVFontRef& font);
    // Drops instances only the cache references; returns {used, dropped}.
    std::pair<int, int> collect();
    void removeDocument(int documentId);
    void clear();

    const std::vector<LVFontCacheEntry>& registered() const { return registered_; }
    const std::vector<LVFontCacheEntry>& instances() const { return instances_; }

private:
    std::vector<LVFontCacheEntry> registered_;
    std::vector<LVFontCacheEntry> instances_;
};

class LVFontManager {
public:
    virtual void collectUnused() = 0;
    virtual LVFontRef findFont(int size, int weight, int italic, int family,
                               const LVString8& typeface, int documentId = -1) = 0;
    virtual bool setFallbackFace(const LVString8& face) {
        (void)face;
        return false;
    }
    virtual LVString8 fallbackFace() { return LVString8(); }
    virtual LVFontRef fallbackFontForSize(int size) {
        (void)size;
        return nullptr;
    }
    virtual bool registerFontFile(const LVString8& path) = 0;
    virtual bool RegisterDocumentFont(int documentId, const ContainerHandle& container,
                                      const LVString16& path, const LVString8& faceName, bool bold,
                                      bool italic) {
        (void)documentId, (void)container, (void)path, (void)faceName, (void)bold, (void)italic;
        return false;
    }
    virtual void dropDocumentFonts(int documentId) { (void)documentId; }
    virtual bool setFontDirectory(const LVString8& path) = 0;
    virtual int registeredFontCount() = 0;
    virtual uint32_t fontListHash(int documentId) {
        (void)documentId;
        return 0;
    }
    virtual void flushGlyphCache() {}
    virtual int antialiasing() = 0;
    virtual void setAntialiasing(int mode) = 0;
    virtual bool isKerningOn() = 0;
    virtual void setKerningOn(bool on) = 0;
    virtual ~LVFontManager() = default;
    virtual void faceNames(StringList8& out) { (void)out; }
    virtual void setHinting(int mode) { (void)mode; }
    virtual int hinting() { return 2; }

    // A system font for a character neither a face nor the fallback face
    // has (null when there is none or the lookup is switched off).
    virtual LVFontRef systemFallbackFont(lvchar16 code, int size) {
        (void)code, (void)size;
        return nullptr;
    }
};

class LVFreeTypeFontManager : public LVFontManager {
public:
    LVFreeTypeFontManager();
    ~LVFreeTypeFontManager() override;

    void collectUnused() override;
    LVFontRef findFont(int size, int weight, int italic, int family, const LVString8& typeface,
                       int documentId = -1) override;
    bool setFallbackFace(const LVString8& face) override;
    LVString8 fallbackFace() override { return fallbackFace_; }
    LVFontRef fallbackFontForSize(int size) override;
    bool registerFontFile(const LVString8& path) override;
    bool RegisterDocumentFont(int documentId, const ContainerHandle& container,
                              const LVString16& path, const LVString8& faceName, bool bold,
                              bool italic) override;
    void dropDocumentFonts(int documentId) override;
    bool setFontDirectory(const LVString8& path) override;
    int registeredFontCount() override { return static_cast<int>(cache_.registered().size()); }
    uint32_t fontListHash(int documentId) override;
    void flushGlyphCache() override { pool_->clear(); }
    int antialiasing() override { return antialiasing_; }
    void setAntialiasing(int mode) override;
    bool isKerningOn() override { return kerning_; }
    void setKerningOn(bool on) override;
    void faceNames(StringList8& out) override { cache_.faceNames(out); }
    void setHinting(int mode) override;
    int hinting() override { return hinting_; }
    LVFontRef systemFallbackFont(lvchar16 code, int size) override;

    // Registers a document font from bytes already read (100 to 5,000,000).
    bool registerDocumentFontBuffer(int documentId, const LVString8& path,
                                    const LVFontBuffer& buffer, const LVString8& faceName,
                                    bool bold, bool italic);
    // A face of a font file at a size without registering it (for faces the
    // registration refuses, such as those without Latin letters); null when
    // FreeType cannot open it.
    LVFontRef openFace(const LVString8& path, int index, int size);
    // Asking the system's font configuration for characters no registered
    // face has (on by default).
    void setSystemFallback(bool on) { systemFallback_ = on; }
    bool systemFallback() const { return systemFallback_; }
    // The specification recorded for an instance, or null.
    const LVFontSpec* instanceSpec(const LVFont* font) const;
    const LVFontCache& cache() const { return cache_; }
    LVGlyphCachePool& glyphPool() { return *pool_; }
    const LVGlyphPoolRef& glyphPoolRef() const { return pool_; }
    const LVString8& fontDirectory() const { return fontDir_; }
    // Faces the system lookup has found so far: "name\tfile" lines.
    std::vector<LVString8> systemFallbackFaces() const;
    // Queries made to the system's font configuration so far.
    int systemLookups() const { return systemLookups_; }

private:
    LVFontRef embolden(const LVFontRef& font, LVFontSpec spec);
    bool registerFace(const LVFontSpec& spec);
    void resetFallbacks();

    int antialiasing_ = 2;
    bool kerning_ = false;
    int hinting_ = 2;
    LVString8 fontDir_;
    LVString8 fallbackFace_;
    LVFontCache cache_;
    LVFreeTypeLibraryRef lib_;
    LVGlyphPoolRef pool_;
    LVString8 requiredChars_ = "azAZ09";
    bool systemFallback_ = true;

    // System fallback: the face found per 128-character block (-1 none) and
    // its instances per size.
    struct SystemFace {
        LVString8 file;
        int index = 0;
        LVString8 name;
        std::map<int, LVFontRef> sizes;
    };
    std::vector<SystemFace> systemFaces_;
    std::map<int, int> systemBlocks_;
    int systemLookups_ = 0;
    void* fcConfig_ = nullptr;  // FcConfig
};

// The process-wide manager, or null before createFontManager.
LVFontManager* fontManager();
// Replaces any existing manager (call at start-up only: fonts handed out by
// the old one keep working but are no longer tracked). Returns whether
// FreeType was initialised.
bool createFontManager(const LVString8& fontDirectory);
void destroyFontManager();

// The weight increment the style computation adds to every request (300
// while the embolden setting is on, else 0).
int fontWeightIncrement();
void setFontWeightIncrement(int increment);

// The folder of the running program (from /proc/self/exe), without a
// trailing "/"; empty when unknown.
LVString8 programFolder();
// Registers every plain file of dir whose name has at least 5 characters and
// ends in ".ttf" (exact case), in name order. With verbose, prints "loading
// font: NAME" and "    failed" lines. Returns the number registered.
int registerFontFolder(const LVString8& dir, bool verbose);
// The face the default and fallback font use: the first registered of
// DejaVu Sans, FreeSans, Liberation Sans, Arial, Verdana, else the first
// registered face; empty without faces.
LVString8 defaultFontFace();

class QLPropAccessor;
// Applies font.antialiasing.mode, font.hinting.mode, font.kerning.enabled,
// font.face.weight.embolden, font.fallback.system and
// qlengine.font.fallback.face to the global manager.
void applyFontSettings(const QLPropAccessor& props);
