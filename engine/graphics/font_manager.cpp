/*
 * Registers FreeType font files and in-memory document fonts as specs in an LVFontCache, then
 * answers font requests by scoring every registered spec and loaded instance against the request.
 * findFont loads a face for the best registered spec on demand and stores the result as an
 * instance. It adds synthetic italic when an italic request lands on an upright spec, and wraps
 * the font in a bold transform when the requested weight is 200 or more above the spec's. A
 * fallback typeface and per-block fontconfig lookups supply fonts for missing characters. The
 * module also owns the global manager and applies the font properties to it.
 */
#include "graphics/font_manager.h"

#include <dirent.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <sys/stat.h>
#include <unistd.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/log.h"
#include "foundation/props.h"

namespace {

// Set by createFontManager and cleared by destroyFontManager; null until the first creation.
LVFontManager* gFontManager = nullptr;
// Set only by setFontWeightIncrement, which applyFontSettings calls with 300 or 0.
int gWeightIncrement = 0;

// Document font files outside this range are refused.
constexpr size_t kMinDocumentFontBytes = 100;
// Both bounds are inclusive: 100 and 5000000 bytes are accepted, 99 and 5000001 refused, checked
// before and after reading.
constexpr size_t kMaxDocumentFontBytes = 5000000;
// More faces than this in one file are not looked at.
constexpr long kMaxFacesPerFile = 1024;

// Only space and tab count; newlines and other whitespace stay part of a name.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool nameHas(const std::string& lower, const char* word) {
    return lower.find(word) != std::string::npos;
}

// The generic class of a face, so that "serif", "sans-serif" and
// "monospace" find a face of that class: from its name first ("DejaVu
// Serif", "Noto Sans Mono", well-known serif families), then from the face's
// own classification in its OS/2 table (the IBM family class, then the
// PANOSE serif style); sans-serif when nothing tells.
int genericFamilyOf(FT_Face face, const LVString8& name) {
    // ASCII-only lowercasing, so the word tests below are case-insensitive for Latin letters only.
    std::string lower(name.c_str());
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // Checked before "sans", so "Noto Sans Mono" is monospace rather than sans-serif.
    if (FT_IS_FIXED_WIDTH(face) || nameHas(lower, "mono") || nameHas(lower, "courier") ||
        nameHas(lower, "console") || nameHas(lower, "typewriter"))
        return FontFamilyMonospace;
    // Checked before "serif", so a name containing "sans serif" is sans-serif.
    if (nameHas(lower, "sans")) return FontFamilySansSerif;
    if (nameHas(lower, "serif")) return FontFamilySerif;
    // Matched as substrings of the lowercased name, so "Times New Roman" and "Liberation
    // Serif"-style names both hit; any face whose name contains one of these words is taken as
    // serif.
    static const char* const kSerifNames[] = {
        "times",    "georgia",  "garamond",     "palatino",   "antiqua", "baskerville", "caslon",
        "bookerly", "charter",  "cambria",      "constantia", "minion",  "didot",       "bodoni",
        "century",  "literata", "merriweather", "crimson",    "gentium", "charis",      "tinos",
        "cochin",   "hoefler",  "plantagenet",  "sabon",      "utopia",  "schoolbook"};
    for (const char* n : kSerifNames)
        if (nameHas(lower, n)) return FontFamilySerif;
    // Faces without an OS/2 table (null from FreeType) skip both classification tests and end up
    // sans-serif.
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
        // The high byte of sFamilyClass is the class ID; IDs not listed (0, 6, 11 and above) fall
        // through to the PANOSE test.
        switch ((os2->sFamilyClass >> 8) & 0xFF) {
            case 1:
            case 2:
            case 3:
            case 4:
            case 5:
            case 7:
                return FontFamilySerif;
            case 8:
                return FontFamilySansSerif;
            case 9:
                return FontFamilyFantasy;
            case 10:
                return FontFamilyCursive;
            default:
                break;
        }
        // PANOSE: Latin text faces say whether they have serifs.
        if (os2->panose[0] == 2) {
            // PANOSE proportion 9 marks a monospaced face even when the name and fixed-width flag
            // did not.
            if (os2->panose[3] == 9) return FontFamilyMonospace;
            // PANOSE serif-style values 11 to 15 are the sans kinds, 2 to 10 the serifed kinds; 0
            // and 1 (any / no fit) decide nothing.
            if (os2->panose[1] >= 11 && os2->panose[1] <= 15) return FontFamilySansSerif;
            if (os2->panose[1] >= 2 && os2->panose[1] <= 10) return FontFamilySerif;
        }
        // PANOSE family kinds 3 and 4 (script and decorative) map to cursive and fantasy.
        if (os2->panose[0] == 3) return FontFamilyCursive;
        if (os2->panose[0] == 4) return FontFamilyFantasy;
    }
    // Also reached for a Latin-text PANOSE entry whose serif style is 0 or 1.
    return FontFamilySansSerif;
}

}  // namespace

// ---- Names and scores ---------------------------------------------------------------

void splitFontNames(const LVString8& list, StringList8& out) {
    // Splits a CSS-style family list and appends the names to `out` without clearing it. Quoted
    // names are kept verbatim; unquoted runs lose leading and trailing blanks, inner blanks
    // collapse to one space, and empty names are dropped. Example: `"Times  New Roman", Georgia
    // Pro ,serif` gives "Times  New Roman", "Georgia Pro", "serif".
    const char* s = list.c_str();
    int32_t n = list.length();
    LVString8 cur;
    bool haveUnquoted = false;
    // Only one trailing space can exist after the collapsing at the blank branch, but the loop
    // trims any number.
    auto flush = [&]() {
        while (!cur.empty() && cur[cur.length() - 1] == ' ') cur.truncate(cur.length() - 1);
        if (!cur.empty()) out.add(cur);
        cur.clear();
        haveUnquoted = false;
    };
    for (int32_t i = 0; i < n; ++i) {
        char c = s[i];
        if (c == '"' || c == '\'') {
            // A quote ends an unquoted name being collected.
            if (haveUnquoted) flush();
            // Scans to the next quote of the same kind; an unterminated quote takes the rest of
            // the string as the name.
            int32_t end = i + 1;
            while (end < n && s[end] != c) ++end;
            LVString8 quoted(s + i + 1, end - i - 1);
            if (!quoted.empty()) out.add(quoted);
            // Setting i to the closing quote lets the loop's ++i step past it.
            i = end;
        } else if (c == ',') {
            flush();
        } else if (isBlank(c)) {
            // A blank before any other character of the name is dropped; later blanks become at
            // most one space.
            if (haveUnquoted && !cur.empty() && cur[cur.length() - 1] != ' ') cur += ' ';
        } else {
            cur += c;
            haveUnquoted = true;
        }
    }
    flush();
}

const char* fontFamilyName(int family) {
    switch (family) {
        case FontFamilySerif:
            return "serif";
        case FontFamilySansSerif:
            return "sans-serif";
        case FontFamilyCursive:
            return "cursive";
        case FontFamilyFantasy:
            return "fantasy";
        case FontFamilyMonospace:
            return "monospace";
        default:
            return "none";
    }
}

// 256 when either side is unspecified or both are equal, 0 when exactly one side is monospace, 64
// for any other mismatch such as serif against sans-serif.
int fontFamilyScore(int c, int r) {
    if (c == FontFamilyNone || r == FontFamilyNone || c == r) return 256;
    if ((c == FontFamilyMonospace) != (r == FontFamilyMonospace)) return 0;
    return 64;
}

// Scores candidate c (a cache entry) against request r. A candidate bound to another document
// scores 0. Size is the ratio lo/hi in 256ths (12 vs 16 gives 192). Weight loses 256/800 per unit
// of difference, down to 0 at 800 (400 vs 700 gives 160). Italic mismatch gives 0, and a twin (2)
// against any italic gives 128. An exact typeface (2560, times 20) outweighs all other terms
// combined, so a name match always wins. For a full match the total is 5 * (256 + 20 * 3072 + 256)
// = 309760.
int fontSpecScore(const LVFontSpec& c, const LVFontSpec& r) {
    if (c.documentId != -1 && c.documentId != r.documentId) return 0;
    int size = 256;
    if (c.size != -1 && r.size != -1) {
        int lo = std::min(c.size, r.size), hi = std::max(c.size, r.size);
        // A zero or negative size on either side scores 0 rather than dividing by zero.
        size = hi > 0 && lo > 0 ? lo * 256 / hi : 0;
    }
    int weight = 256;
    if (c.weight != -1 && r.weight != -1)
        weight = 256 - std::min(std::abs(c.weight - r.weight), 800) * 256 / 800;
    int italic = (c.italic == r.italic || c.italic == -1 || r.italic == -1) ? 256 : 0;
    if ((c.italic == 2 || r.italic == 2) && c.italic > 0 && r.italic > 0) italic = 128;
    int family = fontFamilyScore(c.family, r.family);
    int face = c.typeface == r.typeface ? 2560 : 0;
    return 5 * (italic + 20 * (family + face + size) + weight);
}

// ---- LVFontCache ----------------------------------------------------------------------

uint32_t LVFontCache::fontListHash(int documentId) const {
    uint32_t h = 0;
    for (const LVFontCacheEntry& e : registered_) {
        if (e.spec.documentId == -1 || e.spec.documentId == documentId)
            h = h * 31 + e.spec.name.hash();
    }
    return h;
}

// Only program-wide typefaces are listed, sorted, with repeats collapsed against the last name
// already in `out`.
void LVFontCache::faceNames(StringList8& out) const {
    StringList8 names;
    for (const LVFontCacheEntry& e : registered_) {
        if (e.spec.documentId == -1) names.add(e.spec.typeface);
    }
    names.sort();
    for (const LVString8& n : names) {
        if (out.empty() || out[out.length() - 1] != n) out.add(n);
    }
}

// Each name of the request's list is tried in turn, and the best score over all names is kept.
// With strict `>`, ties keep the earlier name and the earlier entry. The returned pointer points
// into the cache's vectors and is invalidated when an entry is added or removed.
const LVFontCacheEntry* LVFontCache::find(const LVFontSpec& request) const {
    if (registered_.empty()) return nullptr;
    StringList8 names;
    splitFontNames(request.typeface, names);
    // An empty list still gets one pass with an empty typeface, so size, weight, italic and family
    // alone pick the entry.
    if (names.empty()) names.add(LVString8());
    const LVFontCacheEntry* bestInstance = nullptr;
    const LVFontCacheEntry* bestRegistered = nullptr;
    int instanceScore = -1, registeredScore = -1;
    LVFontSpec r = request;
    for (const LVString8& name : names) {
        r.typeface = name;
        for (const LVFontCacheEntry& e : instances_) {
            int s = fontSpecScore(e.spec, r);
            if (s > instanceScore) instanceScore = s, bestInstance = &e;
        }
        for (const LVFontCacheEntry& e : registered_) {
            int s = fontSpecScore(e.spec, r);
            if (s > registeredScore) registeredScore = s, bestRegistered = &e;
        }
    }
    // On an equal score the loaded instance is returned instead of the registration.
    if (bestInstance && instanceScore >= registeredScore) return bestInstance;
    return bestRegistered;
}

// A -1 size, weight or italic on either side matches anything; the family must score 256 (equal or
// unspecified), and the typeface must be exactly equal.
bool LVFontCache::isDuplicate(const LVFontSpec& s) const {
    auto same = [](int a, int b) { return a == b || a == -1 || b == -1; };
    for (const LVFontCacheEntry& e : registered_) {
        const LVFontSpec& o = e.spec;
        // Another document's faces are its own (two documents of one book
        // may be open while the second is read); the program's faces count
        // for every document.
        if (o.documentId >= 0 && o.documentId != s.documentId) continue;
        if (same(o.size, s.size) && same(o.weight, s.weight) && same(o.italic, s.italic) &&
            fontFamilyScore(o.family, s.family) == 256 && o.typeface == s.typeface)
            return true;
    }
    return false;
}

// Registrations carry no font; findFont loads one for them on demand.
void LVFontCache::addRegistered(const LVFontSpec& spec) { registered_.push_back({spec, nullptr}); }

void LVFontCache::addInstance(const LVFontSpec& spec, const LVFontRef& font) {
    if (!font) printf("Adding null font instance!\n");
    instances_.push_back({spec, font});
}

std::pair<int, int> LVFontCache::collect() {
    int used = 0, dropped = 0;
    // Walks backwards so that erasing index i leaves the indices still to visit unchanged.
    for (size_t i = instances_.size(); i-- > 0;) {
        LVFont* f = instances_[i].font.get();
        // An instance stays while a holder besides the cache has a reference; null fonts are
        // always dropped.
        if (f && f->refCount() > 1) {
            ++used;
            continue;
        }
        LOG_TRACE("dropping font instance %s[%d] by gc()", instances_[i].spec.typeface.c_str(),
                  instances_[i].spec.size);
        instances_.erase(instances_.begin() + static_cast<ptrdiff_t>(i));
        ++dropped;
    }
    return {used, dropped};
}

// Removes the document's instances and registrations; called with -1 it would remove the
// program-wide entries instead.
void LVFontCache::removeDocument(int documentId) {
    auto owned = [documentId](const LVFontCacheEntry& e) {
        return e.spec.documentId == documentId;
    };
    std::erase_if(instances_, owned);
    std::erase_if(registered_, owned);
}

void LVFontCache::clear() {
    instances_.clear();
    registered_.clear();
}

// ---- LVFreeTypeFontManager ------------------------------------------------------------

LVFreeTypeFontManager::LVFreeTypeFontManager()
    : lib_(new LVFreeTypeLibrary()),
      pool_(new LVGlyphCachePool(LVGlyphCachePool::kDefaultBudget)) {}

// Fonts go before the glyph pool they draw from, and the fontconfig configuration is released
// last.
LVFreeTypeFontManager::~LVFreeTypeFontManager() {
    systemFaces_.clear();
    cache_.clear();
    pool_->clear();
    if (fcConfig_) FcConfigDestroy(static_cast<FcConfig*>(fcConfig_));
}

// The directory only affects later registerFontFile calls with relative names; the result reports
// whether the FreeType library initialised.
bool LVFreeTypeFontManager::setFontDirectory(const LVString8& path) {
    fontDir_ = path;
    return lib_->ok();
}

void LVFreeTypeFontManager::collectUnused() {
    auto [used, dropped] = cache_.collect();
    LOG_DEBUG("LVFontCache::gc() : %d fonts still used, %d fonts dropped", used, dropped);
}

// An upright face (italic 0) also gets a twin with italic 2, so that italic requests can match it
// and findFont loads it with synthetic italic. Only a duplicate of the spec itself gives false; a
// duplicate twin is skipped silently.
bool LVFreeTypeFontManager::registerFace(const LVFontSpec& spec) {
    if (cache_.isDuplicate(spec)) {
        LOG_TRACE("font definition is duplicate");
        return false;
    }
    cache_.addRegistered(spec);
    if (spec.italic == 0) {
        LVFontSpec twin = spec;
        twin.italic = 2;
        if (!cache_.isDuplicate(twin)) cache_.addRegistered(twin);
    }
    return true;
}

bool LVFreeTypeFontManager::registerFontFile(const LVString8& name) {
    if (!lib_->ok() || name.empty()) return false;
    LVString8 path = name;
    // Relative names are joined to the font directory with a single slash; absolute paths are used
    // as given.
    if (!fontDir_.empty() && name[0] != '/') {
        path = fontDir_;
        if (!path.hasSuffix("/")) path.append("/");
        path.append(name);
    }
    FT_Face face = nullptr;
    FT_Error err = FT_New_Face(lib_->handle(), path.c_str(), 0, &face);
    if (err) {
        LOG_ERROR("FT_New_Face returned error %d", err);
        return false;
    }
    // Face 0 is opened first only to learn how many faces the file holds; each later index is
    // reopened below.
    long count = std::min<long>(face->num_faces, kMaxFacesPerFile);
    bool registered = false;
    for (long index = 0; index < count; ++index) {
        if (index > 0) {
            FT_Done_Face(face);
            face = nullptr;
            // When a later index cannot be opened the loop stops, and faces registered before it
            // stay registered.
            if (FT_New_Face(lib_->handle(), path.c_str(), index, &face)) {
                face = nullptr;
                break;
            }
        }
        const char* why = nullptr;
        if (!FT_IS_SCALABLE(face)) {
            why = "font is not scalable";
        } else {
            for (char c : requiredChars_) {
                if (!FT_Get_Char_Index(face, static_cast<FT_ULong>(c))) {
                    LOG_DEBUG("Required char not found in font: %04x", static_cast<unsigned>(c));
                    why = "no mandatory characters in charset";
                    break;
                }
            }
        }
        // The first unusable face stops the loop, so later faces of the same file are not
        // examined.
        if (why) {
            LOG_DEBUG("    won't register font %s: %s", path.c_str(), why);
            break;
        }
        LVFontSpec spec;
        spec.typeface = freeTypeFaceName(face);
        spec.family = genericFamilyOf(face, spec.typeface);
        spec.weight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
        spec.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) ? 1 : 0;
        // The full path is the spec's name: findFont loads from it and fontListHash hashes it.
        spec.name = path;
        spec.index = static_cast<int>(index);
        // A duplicate returns false at once, even if earlier faces of the file were just
        // registered.
        if (!registerFace(spec)) {
            FT_Done_Face(face);
            return false;
        }
        registered = true;
    }
    // face is null here when the last reopen failed.
    if (face) FT_Done_Face(face);
    return registered;
}

// Reads a font from the document's container into a shared buffer and registers it for documentId.
// The same document and path registered twice is refused before any reading. Unknown, too small or
// too large streams are refused.
bool LVFreeTypeFontManager::RegisterDocumentFont(int documentId, const ContainerHandle& container,
                                                 const LVString16& path, const LVString8& faceName,
                                                 bool bold, bool italic) {
    LVString8 name = wideToLocal(path);
    LOG_DEBUG("RegisterDocumentFont(documentId=%d, path=%s)", documentId, name.c_str());
    if (!container) return false;
    for (const LVFontCacheEntry& e : cache_.registered()) {
        if (e.spec.documentId == documentId && e.spec.name == name) return false;
    }
    StreamHandle stream = container->OpenStream(path, OpenModeRead);
    if (!stream) return false;
    lvsize_t size = stream->GetSize();
    if (size == kUnknownSize || size < kMinDocumentFontBytes || size > kMaxDocumentFontBytes)
        return false;
    // The buffer is shared with every spec made from it, so the bytes stay alive for faces that
    // FreeType later opens from memory.
    auto bytes = std::make_shared<std::vector<uint8_t>>(size);
    lvsize_t got = 0;
    // Rewinds and requires the whole stream in one read; a short read refuses the font.
    if (stream->SetPos(0) != 0 || stream->Read(bytes->data(), size, &got) != ResultOk ||
        got != size)
        return false;
    return registerDocumentFontBuffer(documentId, name, bytes, faceName, bold, italic);
}

// Same face loop as registerFontFile but from memory, with the spec bound to documentId and
// holding the buffer. A non-empty faceName replaces the face's own name, and its bold and italic
// arguments replace the style flags of every face in the file.
bool LVFreeTypeFontManager::registerDocumentFontBuffer(int documentId, const LVString8& path,
                                                       const LVFontBuffer& buffer,
                                                       const LVString8& faceName, bool bold,
                                                       bool italic) {
    if (!lib_->ok() || !buffer) return false;
    if (buffer->size() < kMinDocumentFontBytes || buffer->size() > kMaxDocumentFontBytes)
        return false;
    for (const LVFontCacheEntry& e : cache_.registered()) {
        if (e.spec.documentId == documentId && e.spec.name == path) return false;
    }
    FT_Face face = nullptr;
    FT_Error err = FT_New_Memory_Face(lib_->handle(), buffer->data(),
                                      static_cast<FT_Long>(buffer->size()), 0, &face);
    if (err) {
        LOG_ERROR("FT_New_Memory_Face returned error %d", err);
        return false;
    }
    long count = std::min<long>(face->num_faces, kMaxFacesPerFile);
    bool registered = false;
    for (long index = 0; index < count; ++index) {
        if (index > 0) {
            FT_Done_Face(face);
            face = nullptr;
            if (FT_New_Memory_Face(lib_->handle(), buffer->data(),
                                   static_cast<FT_Long>(buffer->size()), index, &face)) {
                face = nullptr;
                break;
            }
        }
        LVFontSpec spec;
        spec.typeface = faceName.empty() ? freeTypeFaceName(face) : faceName;
        spec.family = genericFamilyOf(face, spec.typeface);
        bool isBold = faceName.empty() ? (face->style_flags & FT_STYLE_FLAG_BOLD) != 0 : bold;
        bool isItalic = faceName.empty() ? (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0 : italic;
        spec.weight = isBold ? 700 : 400;
        spec.italic = isItalic ? 1 : 0;
        spec.name = path;
        spec.index = static_cast<int>(index);
        spec.documentId = documentId;
        spec.buffer = buffer;
        if (!registerFace(spec)) {
            FT_Done_Face(face);
            return false;
        }
        registered = true;
    }
    if (face) FT_Done_Face(face);
    return registered;
}

void LVFreeTypeFontManager::dropDocumentFonts(int documentId) { cache_.removeDocument(documentId); }

uint32_t LVFreeTypeFontManager::fontListHash(int documentId) {
    // The fallback face's name is folded in, so changing the fallback changes the hash.
    return cache_.fontListHash(documentId) * 75 + fallbackFace_.hash();
}

// Registers the bold wrapper as an instance at weight + 200, so a later request near that weight
// finds the wrapper instead of wrapping again.
LVFontRef LVFreeTypeFontManager::embolden(const LVFontRef& font, LVFontSpec spec) {
    LOG_DEBUG("font: apply Embolding to increase weight from %d to %d", spec.weight,
              spec.weight + 200);
    LVFontRef wrapper(new LVFontBoldTransform(font, pool_));
    spec.weight += 200;
    cache_.addInstance(spec, wrapper);
    return wrapper;
}

LVFontRef LVFreeTypeFontManager::findFont(int size, int weight, int italic, int family,
                                          const LVString8& typeface, int documentId) {
    LVFontSpec request;
    request.size = size;
    request.weight = weight;
    request.italic = italic;
    request.family = family;
    request.typeface = typeface;
    request.documentId = documentId;
    const LVFontCacheEntry* entry = cache_.find(request);
    if (!entry) return nullptr;
    if (entry->font) {
        // The font is returned as is unless the request is 200 or more heavier. Example: an entry
        // at 400 and a request at 700 give a wrapper at 600; a second request at 700 scores the
        // 600 wrapper highest (224 against 160), and 700 - 600 < 200 returns it.
        if (weight - entry->spec.weight < 200) return entry->font;
        return embolden(LVFontRef(entry->font), entry->spec);
    }
    // The entry points into the cache, which grows below: work on a copy.
    LVFontSpec spec = entry->spec;
    bool syntheticItalic = false;
    // An italic request that lands on an upright spec (0, or the twin 2) loads with synthetic
    // italic, and the new instance is recorded as italic 1.
    if (italic > 0 && spec.italic != 1) {
        spec.italic = 1;
        syntheticItalic = true;
    }
    // Mode 0 is always monochrome, mode 1 monochrome below 20 pixels (size 18 is, size 20 is not),
    // and other modes always antialiased.
    bool mono = antialiasing_ == 0 || (antialiasing_ == 1 && size < 20);
    Ref<LVFreeTypeFace> face(new LVFreeTypeFace(lib_, pool_));
    bool ok = spec.buffer ? face->loadFromBuffer(spec.buffer, spec.index, size, spec.family, mono,
                                                 syntheticItalic)
                          : face->loadFromFile(spec.name.c_str(), spec.index, size, spec.family,
                                               mono, syntheticItalic);
    if (!ok) return nullptr;
    face->enableKerning(kerning_);
    face->setTypeface(spec.typeface);
    // The instance records the concrete size, so later requests for it score an exact size match.
    spec.size = size;
    LVFontRef font(face.get());
    cache_.addInstance(spec, font);
    // A freshly loaded face is also emboldened when the weight gap is 200 or more, in which case
    // the cache holds both the plain face and the wrapper.
    if (weight - spec.weight >= 200) return embolden(font, spec);
    return font;
}

// Loads a face straight from a file, without registering it or adding it to the cache.
LVFontRef LVFreeTypeFontManager::openFace(const LVString8& path, int index, int size) {
    if (!lib_->ok() || path.empty()) return nullptr;
    Ref<LVFreeTypeFace> face(new LVFreeTypeFace(lib_, pool_));
    bool mono = antialiasing_ == 0 || (antialiasing_ == 1 && size < 20);
    if (!face->loadFromFile(path.c_str(), index, size, FontFamilySansSerif, mono, false))
        return nullptr;
    face->enableKerning(kerning_);
    return LVFontRef(face.get());
}

// Only FreeType faces among the instances are reset; bold wrappers and other font types are
// skipped.
void LVFreeTypeFontManager::resetFallbacks() {
    for (const LVFontCacheEntry& e : cache_.instances()) {
        if (auto* f = dynamic_cast<LVFreeTypeFace*>(e.font.get())) f->resetFallback();
    }
}

// Only a typeface that is already registered is accepted; any other name clears the fallback.
// Instances drop their fallback only when the name changes. The result tells whether a fallback
// face is set.
bool LVFreeTypeFontManager::setFallbackFace(const LVString8& face) {
    if (face != fallbackFace_) {
        LOG_TRACE("Looking for fallback font %s", face.c_str());
        bool found = false;
        for (const LVFontCacheEntry& e : cache_.registered()) {
            if (e.spec.typeface == face) {
                found = true;
                break;
            }
        }
        fallbackFace_ = found ? face : LVString8();
        resetFallbacks();
    }
    return !fallbackFace_.empty();
}

LVFontRef LVFreeTypeFontManager::fallbackFontForSize(int size) {
    if (fallbackFace_.empty()) return nullptr;
    // Sizes are rounded down to share instances: above 40 to a multiple of 8 (45 gives 40), from
    // 29 to 40 to a multiple of 4 (31 gives 28), from 17 to 28 to an even size (19 gives 18); 16
    // and below stay.
    if (size > 40)
        size &= ~7;
    else if (size >= 29)
        size &= ~3;
    else if (size >= 17)
        size &= ~1;
    // An exact or unset size counts most (25600), then upright (1280), then lightness: weight 400
    // adds 5 * 128 = 640 and -1 adds 1280.
    auto score = [size](const LVFontSpec& s) {
        int sz = (s.size == -1 || s.size == size) ? 256 : 0;
        int w = s.weight == -1 ? 256 : 256 - s.weight * 256 / 800;
        return 100 * sz + (s.italic == 0 ? 1280 : 0) + 5 * w;
    };
    const LVFontCacheEntry* bestInstance = nullptr;
    int instanceScore = INT_MIN, registeredScore = INT_MIN;
    for (const LVFontCacheEntry& e : cache_.instances()) {
        if (!e.font || e.spec.typeface != fallbackFace_) continue;
        int s = score(e.spec);
        if (s > instanceScore) instanceScore = s, bestInstance = &e;
    }
    for (const LVFontCacheEntry& e : cache_.registered()) {
        if (e.spec.typeface != fallbackFace_) continue;
        registeredScore = std::max(registeredScore, score(e.spec));
    }
    // A loaded instance is used when it scores at least as high as every registration; otherwise
    // findFont loads or reuses an upright regular face of the rounded size.
    if (bestInstance && instanceScore >= registeredScore) return bestInstance->font;
    return findFont(size, 400, 0, FontFamilySansSerif, fallbackFace_, -1);
}

// Unused instances are dropped and the glyph pool cleared, because cached glyphs were rendered in
// the old mode. The remaining instances get the monochrome rule applied by their height.
void LVFreeTypeFontManager::setAntialiasing(int mode) {
    antialiasing_ = mode;
    collectUnused();
    pool_->clear();
    for (const LVFontCacheEntry& e : cache_.instances()) {
        if (e.font) e.font->setMonochrome(mode == 0 || (mode == 1 && e.font->height() < 20));
    }
}

void LVFreeTypeFontManager::setKerningOn(bool on) {
    kerning_ = on;
    collectUnused();
    pool_->clear();
    for (const LVFontCacheEntry& e : cache_.instances()) {
        if (e.font) e.font->enableKerning(on);
    }
}

// Unlike the antialiasing and kerning setters, this also reaches the system fallback fonts, and
// returns early when the mode is unchanged.
void LVFreeTypeFontManager::setHinting(int mode) {
    if (mode == hinting_) return;
    LOG_DEBUG("Hinting mode is changed: %d", mode);
    hinting_ = mode;
    collectUnused();
    pool_->clear();
    for (const LVFontCacheEntry& e : cache_.instances()) {
        if (e.font) e.font->setHinting(mode);
    }
    for (SystemFace& sf : systemFaces_) {
        for (auto& [sz, f] : sf.sizes) {
            if (f) f->setHinting(mode);
        }
    }
}

// The pointer is into the cache's instance list and is valid only until the cache changes.
const LVFontSpec* LVFreeTypeFontManager::instanceSpec(const LVFont* font) const {
    for (const LVFontCacheEntry& e : cache_.instances()) {
        if (e.font.get() == font) return &e.spec;
    }
    return nullptr;
}

std::vector<LVString8> LVFreeTypeFontManager::systemFallbackFaces() const {
    std::vector<LVString8> out;
    // Each entry is the face name and its file joined by a tab, in the order the faces were found.
    for (const SystemFace& sf : systemFaces_) out.push_back(sf.name + LVString8("\t") + sf.file);
    return out;
}

// Finds a system font for a character missing from the document fonts. The face is chosen once per
// block of 128 code points, using the first character asked for, and every later character of that
// block gets the same face or none. Per-size fonts of each face are cached, and a failed load is
// cached as null.
LVFontRef LVFreeTypeFontManager::systemFallbackFont(lvchar16 code, int size) {
    if (!systemFallback_ || !lib_->ok()) return nullptr;
    // U+0416 gives block 8 (0x416 >> 7).
    int block = code >> 7;
    int faceIndex = -1;
    auto blockIt = systemBlocks_.find(block);
    if (blockIt != systemBlocks_.end()) {
        faceIndex = blockIt->second;
    } else {
        // One fontconfig query per block of 128 characters.
        ++systemLookups_;
        // The configuration is loaded on first need and kept by the manager.
        if (!fcConfig_) fcConfig_ = FcInitLoadConfigAndFonts();
        FcConfig* cfg = static_cast<FcConfig*>(fcConfig_);
        // Each object is created only when the previous one exists; a missing config leaves
        // faceIndex at -1, and that result is cached below.
        FcPattern* pat = cfg ? FcPatternCreate() : nullptr;
        FcCharSet* cs = pat ? FcCharSetCreate() : nullptr;
        if (cs) {
            FcCharSetAddChar(cs, code);
            FcPatternAddCharSet(pat, FC_CHARSET, cs);
            FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
            FcConfigSubstitute(cfg, pat, FcMatchPattern);
            FcDefaultSubstitute(pat);
            FcResult result;
            FcFontSet* set = FcFontSort(cfg, pat, FcFalse, nullptr, &result);
            // Fonts come in fontconfig's preference order; the first that really contains the code
            // wins.
            for (int i = 0; set && i < set->nfont && faceIndex < 0; ++i) {
                FcCharSet* fcs = nullptr;
                FcChar8* file = nullptr;
                int index = 0;
                if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &fcs) != FcResultMatch ||
                    !FcCharSetHasChar(fcs, code) ||
                    FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file)
                    continue;
                // A font without an index entry uses face 0.
                FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
                LVString8 path(reinterpret_cast<const char*>(file));
                // A file and index already known reuses its SystemFace and its loaded sizes.
                for (size_t k = 0; k < systemFaces_.size(); ++k) {
                    if (systemFaces_[k].file == path && systemFaces_[k].index == index)
                        faceIndex = static_cast<int>(k);
                }
                if (faceIndex >= 0) break;
                FT_Face face = nullptr;
                if (FT_New_Face(lib_->handle(), path.c_str(), index, &face)) continue;
                // fontconfig's charset is confirmed with FreeType's own glyph lookup before the
                // face is kept.
                bool usable = FT_IS_SCALABLE(face) && FT_Get_Char_Index(face, code) != 0;
                LVString8 name = freeTypeFaceName(face);
                FT_Done_Face(face);
                if (!usable) continue;
                LOG_DEBUG("system fallback face %s (%s) for U+%04X", name.c_str(), path.c_str(),
                          static_cast<unsigned>(code));
                systemFaces_.push_back({path, index, name, {}});
                faceIndex = static_cast<int>(systemFaces_.size() - 1);
            }
            if (set) FcFontSetDestroy(set);
            FcCharSetDestroy(cs);
        }
        if (pat) FcPatternDestroy(pat);
        // A block with no usable face is stored as -1, so it is never queried again.
        systemBlocks_[block] = faceIndex;
    }
    if (faceIndex < 0) return nullptr;
    SystemFace& sf = systemFaces_[static_cast<size_t>(faceIndex)];
    auto it = sf.sizes.find(size);
    if (it != sf.sizes.end()) return it->second;
    Ref<LVFreeTypeFace> face(new LVFreeTypeFace(lib_, pool_));
    bool mono = antialiasing_ == 0 || (antialiasing_ == 1 && size < 20);
    LVFontRef font;
    if (face->loadFromFile(sf.file.c_str(), sf.index, size, FontFamilySansSerif, mono, false)) {
        // A system fallback font does not look up a further fallback of its own.
        face->setNoFallback(true);
        face->enableKerning(kerning_);
        font = face.get();
    }
    sf.sizes[size] = font;
    return font;
}

// ---- The global manager and start-up -------------------------------------------------

LVFontManager* fontManager() { return gFontManager; }

// Any earlier manager is deleted first; the new one stays installed even when the result is false.
bool createFontManager(const LVString8& fontDirectory) {
    destroyFontManager();
    gFontManager = new LVFreeTypeFontManager();
    return gFontManager->setFontDirectory(fontDirectory);
}

void destroyFontManager() {
    delete gFontManager;
    gFontManager = nullptr;
}

int fontWeightIncrement() { return gWeightIncrement; }
void setFontWeightIncrement(int increment) { gWeightIncrement = increment; }

// Directory of the running executable from /proc/self/exe: "/opt/app/bin/reader" gives
// "/opt/app/bin", a program in the root gives "/", and a failed readlink gives an empty string.
LVString8 programFolder() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return LVString8();
    buf[n] = 0;
    LVString8 path(buf);
    int32_t slash = path.lastIndexOf('/');
    if (slash < 0) return path;
    return path.substr(0, slash > 0 ? slash : 1);
}

// Registers every non-directory entry of one folder (not its subfolders) whose name ends in
// lowercase ".ttf" with at least one character before it. The count is of files that registered at
// least one face.
int registerFontFolder(const LVString8& dir, bool verbose) {
    LVFontManager* m = fontManager();
    if (!m || dir.empty()) return 0;
    char* real = realpath(dir.c_str(), nullptr);
    if (!real) return 0;
    std::string base(real);
    free(real);
    DIR* d = opendir(base.c_str());
    if (!d) return 0;
    std::vector<std::string> names;
    while (dirent* ent = readdir(d)) {
        std::string name(ent->d_name);
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".ttf") != 0) continue;
        struct stat st;
        std::string full = base + "/" + name;
        if (stat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        names.push_back(name);
    }
    closedir(d);
    // Name order, so that duplicates resolve the same way on every machine.
    std::sort(names.begin(), names.end());
    int count = 0;
    for (const std::string& name : names) {
        if (verbose) printf("loading font: %s\n", name.c_str());
        std::string full = base + "/" + name;
        if (m->registerFontFile(LVString8(full.c_str())))
            ++count;
        else if (verbose)
            printf("    failed\n");
    }
    return count;
}

// The first preferred family that is registered program-wide, else the alphabetically first
// typeface, else an empty string.
LVString8 defaultFontFace() {
    LVFontManager* m = fontManager();
    if (!m) return LVString8();
    StringList8 names;
    m->faceNames(names);
    for (const char* preferred :
         {"DejaVu Sans", "FreeSans", "Liberation Sans", "Arial", "Verdana"}) {
        for (const LVString8& n : names) {
            if (n == preferred) return n;
        }
    }
    return names.empty() ? LVString8() : names[0];
}

void applyFontSettings(const QLPropAccessor& props) {
    LVFontManager* m = fontManager();
    if (!m) return;
    // Property defaults: antialiasing 2, hinting 0, kerning off, no extra weight, system fallback
    // on.
    int aa = props.getIntOr("font.antialiasing.mode", 2);
    // Antialiasing and kerning are set only when changed, since each setter collects unused fonts
    // and clears the glyph pool; setHinting checks for a change itself.
    if (aa != m->antialiasing()) m->setAntialiasing(aa);
    m->setHinting(props.getIntOr("font.hinting.mode", 0));
    bool kerning = props.getIntOr("font.kerning.enabled", 0) != 0;
    if (kerning != m->isKerningOn()) m->setKerningOn(kerning);
    setFontWeightIncrement(props.getIntOr("font.face.weight.embolden", 0) ? 300 : 0);
    if (auto* ft = dynamic_cast<LVFreeTypeFontManager*>(m))
        ft->setSystemFallback(props.getIntOr("font.fallback.system", 1) != 0);
    LVString16 face;
    // The engine-specific fallback property is read first, then the default face; an unregistered
    // name leaves no fallback, because setFallbackFace refuses it.
    if (props.getString("qlengine.font.fallback.face", face) ||
        props.getString("font.face.default", face))
        m->setFallbackFace(wideToLocal(face));
    else
        m->setFallbackFace(defaultFontFace());
}
