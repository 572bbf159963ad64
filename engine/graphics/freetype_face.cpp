/*
 * Loads a font through FreeType from a file or an in-memory buffer at one pixel size. It then
 * serves metrics, cumulative run widths with kerning and hyphenation, rendered glyph bitmaps,
 * HarfBuzz shaping and drawing of text runs. A character missing from the face is looked up
 * through the replacement table, then the manager's fallback font, then a system fallback font,
 * then the default character. Rendered glyphs, per-character width pages and shaped words are
 * cached, and these caches are cleared whenever monochrome, kerning or hinting changes, because
 * those settings alter the results. LVFontBoldTransform wraps another font and widens each of its
 * bitmaps with a max filter, adding the growth to every advance, width and shaped advance.
 */
#include "graphics/freetype_face.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "foundation/log.h"
#include "foundation/textutil.h"
#include "graphics/drawbuf.h"
#include "graphics/font_manager.h"

namespace {

// Pixel values from 26.6 FreeType units, kept in a range where sums of a few
// thousand of them cannot overflow 32 bits.
constexpr long kPixelLimit = 1 << 20;
// The same limit, typed for clamping HarfBuzz positions, which are 32-bit.
constexpr int32_t kPixelLimit32 = 1 << 20;
// The arithmetic shift drops the 6 fraction bits and rounds toward negative infinity: 640 gives 10
// and -65 gives -2, before clamping to plus or minus 2^20.
int toPixels(FT_Pos v) {
    long p = static_cast<long>(v) >> 6;
    return static_cast<int>(std::clamp(p, -kPixelLimit, kPixelLimit));
}

// Bitmaps beyond this many pixels a side (or eight ems) are not rasterised.
constexpr unsigned kMaxGlyphSide = 8192;

// Cache keys of glyphs looked up by glyph index rather than by character.
constexpr uint32_t kGlyphIndexKey = 0x80000000u;

// Shaped words kept per face before the cache starts afresh.
constexpr size_t kMaxShapedWords = 16384;

// Shear of synthetic italic in 16.16 fixed point (about 0.3).
constexpr FT_Fixed kItalicShear = 19660;

// Only a regular file counts: a directory, or a path stat cannot read, gives false.
bool fileExists(const LVString8& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Spacing outside 0..50 becomes 0 rather than the nearest bound, so 60 gives 0, not 50.
int clampLetterSpacing(int ls) { return ls < 0 || ls > 50 ? 0 : ls; }

// Stores 64-bit running totals into 32-bit width slots, pinning them at the int32 limits instead
// of wrapping.
int32_t saturate32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

// On failure lib_ stays null, so ok() is false and both load methods refuse to open a face.
LVFreeTypeLibrary::LVFreeTypeLibrary() {
    if (FT_Init_FreeType(&lib_) != 0) lib_ = nullptr;
}

LVFreeTypeLibrary::~LVFreeTypeLibrary() {
    if (lib_) FT_Done_FreeType(lib_);
}

// Null names count as empty. "Arial" with style "Narrow" gives "Arial Narrow". Any style
// containing "Condensed", such as "Bold Condensed", appends only " Condensed" and drops the rest
// of the style.
LVString8 freeTypeFaceName(FT_Face face) {
    LVString8 family(face->family_name ? face->family_name : "");
    LVString8 style(face->style_name ? face->style_name : "");
    if (family == "Arial" && style == "Narrow") {
        family.append(" ");
        family.append(style);
    } else if (style.indexOf("Condensed") >= 0) {
        family.append(" Condensed");
    }
    return family;
}

// Maps typographic characters to plain look-alikes, for example guillemets and curly double quotes
// to a straight quote, dashes and the soft hyphen to '-', and Cyrillic Ё and ё to Е and е.
lvchar16 fontReplacementChar(lvchar16 c) {
    switch (c) {
        case 0x00A0:
            return u' ';
        case 0x00AB:
        case 0x00BB:
        case 0x201C:
        case 0x201D:
        case 0x201E:
        case 0x201F:
            return u'"';
        case 0x00AD:
        case 0x2010:
        case 0x2011:
        case 0x2012:
        case 0x2013:
        case 0x2014:
        case 0x2015:
        case 0x25A0:
            return u'-';
        case 0x0401:
            return 0x0415;
        case 0x0451:
            return 0x0435;
        case 0x2018:
        case 0x2019:
        case 0x201A:
        case 0x201B:
            return u'\'';
        case 0x2022:
        case 0x25CB:
            return u'*';
        case 0x2039:
            return u'<';
        case 0x203A:
            return u'>';
        case 0x2044:
            return u'/';
        case 0x25CF:
        case 0x25E6:
        case 0x26AA:
            return u'o';
        default:
            return 0;
    }
}

// ---- LVFreeTypeFace -------------------------------------------------------------

LVFreeTypeFace::LVFreeTypeFace(const LVFreeTypeLibraryRef& lib, const LVGlyphPoolRef& pool)
    : lib_(lib), glyphs_(pool) {}

LVFreeTypeFace::~LVFreeTypeFace() { releaseFace(); }

// The glyph caches, width pages, fallback and shaped words go first. The HarfBuzz font is
// destroyed before the FreeType face it reads from. Clearing hbFailed_ lets a later face try
// shaping again.
void LVFreeTypeFace::releaseFace() {
    glyphs_.clear();
    for (auto& page : widthPages_) page.reset();
    fallback_.reset();
    fallbackResolved_ = false;
    shapeCache_.clear();
    if (hbFont_) {
        hb_font_destroy(hbFont_);
        hbFont_ = nullptr;
    }
    hbFailed_ = false;
    if (face_) {
        FT_Done_Face(face_);
        face_ = nullptr;
    }
}

// Any previous face is released first, so one object can be loaded again. The hinting mode is
// taken from the manager when one exists.
bool LVFreeTypeFace::loadFromFile(const char* path, int index, int size, int family,
                                  bool monochrome, bool syntheticItalic) {
    releaseFace();
    if (!lib_ || !lib_->ok() || !path || !*path || index < 0) return false;
    if (LVFontManager* m = fontManager()) hinting_ = m->hinting();
    fileName_ = path;
    if (FT_New_Face(lib_->handle(), path, index, &face_) != 0) {
        face_ = nullptr;
        return false;
    }
    // Type 1 fonts keep their kerning and metrics in a file beside them.
    LVString8 lower = fileName_;
    lower.toLower();
    if (lower.hasSuffix(".pfb") || lower.hasSuffix(".pfa")) {
        LVString8 base = fileName_.substr(0, fileName_.length() - 4);
        // .afm is tried before .pfm and the loop stops at the first file that exists. The result
        // of attaching is not checked, so the face still loads if the metrics file cannot be read.
        for (const char* ext : {".afm", ".pfm"}) {
            LVString8 metrics = base + LVString8(ext);
            if (fileExists(metrics)) {
                FT_Attach_File(face_, metrics.c_str());
                break;
            }
        }
    }
    return finishLoad(size, family, monochrome, syntheticItalic, index);
}

// On a failed open the buffer reference is dropped too, leaving no bytes held for a face that does
// not exist.
bool LVFreeTypeFace::loadFromBuffer(const LVFontBuffer& buffer, int index, int size, int family,
                                    bool monochrome, bool syntheticItalic) {
    releaseFace();
    if (!lib_ || !lib_->ok() || !buffer || buffer->empty() || index < 0) return false;
    if (LVFontManager* m = fontManager()) hinting_ = m->hinting();
    buffer_ = buffer;
    if (FT_New_Memory_Face(lib_->handle(), buffer_->data(), static_cast<FT_Long>(buffer_->size()),
                           index, &face_) != 0) {
        face_ = nullptr;
        buffer_.reset();
        return false;
    }
    return finishLoad(size, family, monochrome, syntheticItalic, index);
}

bool LVFreeTypeFace::finishLoad(int size, int family, bool monochrome, bool syntheticItalic,
                                int index) {
    monochrome_ = monochrome;
    family_ = family;
    faceName_ = freeTypeFaceName(face_);
    LOG_DEBUG("Loaded font %s [%d]: faceName=%s, ", fileName_.c_str(), index, faceName_.c_str());
    // A size outside 1..4096, or one FreeType refuses, releases the face, so the object reports
    // isEmpty and the load returns false.
    if (size < 1 || size > 4096 || FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(size)) != 0) {
        releaseFace();
        return false;
    }
    size_ = size;
    height_ = toPixels(face_->size->metrics.height);
    // The descender is negative, so with a 23 pixel height and a -5 descender the baseline lies 18
    // pixels below the top of the line.
    baseline_ = height_ + toPixels(face_->size->metrics.descender);
    // Weight and italic come only from FreeType's style flags, so a bold face reports exactly 700
    // and any other face 400.
    weight_ = (face_->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
    italic_ = (face_->style_flags & FT_STYLE_FLAG_ITALIC) ? 1 : 0;
    syntheticItalic_ = false;
    // The shear adds 19660/65536, about 0.3, of each y to x, slanting upright faces.
    // FT_Set_Transform makes it apply to every later glyph load of this face.
    if (syntheticItalic && !italic_) {
        FT_Matrix shear;
        shear.xx = 0x10000;
        shear.xy = kItalicShear;
        shear.yx = 0;
        shear.yy = 0x10000;
        FT_Set_Transform(face_, &shear, nullptr);
        italic_ = 1;
        syntheticItalic_ = true;
    }
    return true;
}

// Drops everything that depends on rendering options, including the cached hyphen width, but keeps
// the face and its fallback.
void LVFreeTypeFace::clearCaches() {
    glyphs_.clear();
    for (auto& page : widthPages_) page.reset();
    shapeCache_.clear();
    hyphenWidth_ = 0;
}

// Returning on an unchanged value avoids throwing away every cache for nothing.
void LVFreeTypeFace::setMonochrome(bool on) {
    if (on == monochrome_) return;
    monochrome_ = on;
    clearCaches();
}

void LVFreeTypeFace::enableKerning(bool on) {
    if (on == kerning_) return;
    kerning_ = on;
    clearCaches();
}

void LVFreeTypeFace::setHinting(int mode) {
    if (mode == hinting_) return;
    hinting_ = mode;
    clearCaches();
}

void LVFreeTypeFace::resetFallback() {
    fallback_.reset();
    fallbackResolved_ = false;
    clearCaches();
}

// Hinting 2 forces the autohinter, 0 turns all hinting off, and any other value keeps FreeType's
// default hinting. Monochrome additionally asks for hinting tuned to 1-bit output.
int32_t LVFreeTypeFace::loadFlags() const {
    int32_t flags = FT_LOAD_DEFAULT;
    if (monochrome_) flags |= FT_LOAD_TARGET_MONO;
    if (hinting_ == 2)
        flags |= FT_LOAD_FORCE_AUTOHINT;
    else if (hinting_ == 0)
        flags |= FT_LOAD_NO_HINTING | FT_LOAD_NO_AUTOHINT;
    return flags;
}

bool LVFreeTypeFace::faceHasKerning() const { return face_ && FT_HAS_KERNING(face_); }

// A zero index on either side means no glyph in this face, so there is no kerning. A FreeType
// error also yields 0. Only the horizontal part is used.
int LVFreeTypeFace::kerningBetween(uint32_t leftIndex, uint32_t rightIndex) const {
    if (!face_ || !leftIndex || !rightIndex) return 0;
    FT_Vector delta;
    if (FT_Get_Kerning(face_, leftIndex, rightIndex, FT_KERNING_DEFAULT, &delta) != 0) return 0;
    return toPixels(delta.x);
}

// The replacement table is consulted only when the face lacks the character itself.
uint32_t LVFreeTypeFace::ownIndex(lvchar16 code) const {
    if (!face_) return 0;
    if (code == u'\t') code = u' ';
    FT_UInt idx = FT_Get_Char_Index(face_, code);
    if (!idx) {
        lvchar16 r = fontReplacementChar(code);
        if (r) idx = FT_Get_Char_Index(face_, r);
    }
    return idx;
}

bool LVFreeTypeFace::hasChar(lvchar16 code) { return ownIndex(code) != 0; }

// Fallbacks are tried in the same order as in resolve, but nothing is returned when no font has
// the character.
LVFont* LVFreeTypeFace::drawingFont(lvchar16 code) {
    if (ownIndex(code)) return this;
    if (noFallback_) return nullptr;
    LVFont* fb = fallbackFont();
    if (fb && fb->hasChar(code)) return fb;
    if (LVFontManager* m = fontManager()) {
        LVFontRef sys = m->systemFallbackFont(code, size_);
        // The manager keeps the instance, so the pointer outlives this call.
        if (sys && sys.get() != this && sys->hasChar(code)) return sys.get();
    }
    return nullptr;
}

// Returns the glyph count, or -1 if the face is empty or cannot be shaped. The pointer refers into
// shapeCache_ and stays valid until that cache is cleared: by clearCaches, releaseFace, or a later
// call that finds the cache full.
int LVFreeTypeFace::shape(const lvchar16* text, int length, bool rtl, uint32_t script,
                          const LVShapedGlyph** glyphs) {
    *glyphs = nullptr;
    if (!face_ || !text || length <= 0) return -1;
    // The HarfBuzz font is made on first use. hbFailed_ stops a face that could not be wrapped
    // from being retried on every call.
    if (!hbFont_) {
        if (hbFailed_) return -1;
        // HarfBuzz reads the tables through FreeType (file and memory faces
        // alike) and positions with the font's own metrics at the pixel size,
        // in whole pixels.
        hb_face_t* hbFace = hb_ft_face_create_referenced(face_);
        hbFont_ = hbFace ? hb_font_create(hbFace) : nullptr;
        if (hbFace) hb_face_destroy(hbFace);
        // HarfBuzz substitutes its empty face when it cannot read this one, and such a face would
        // shape nothing useful.
        if (!hbFont_ || hb_font_get_face(hbFont_) == hb_face_get_empty()) {
            if (hbFont_) hb_font_destroy(hbFont_);
            hbFont_ = nullptr;
            hbFailed_ = true;
            return -1;
        }
        hb_font_set_scale(hbFont_, size_, size_);
    }
    // Key layout: 'L' or 'R', the script tag's high and low 16 bits, then the text. The same word
    // in another direction or script is therefore shaped and cached separately.
    std::u16string key;
    key.reserve(static_cast<size_t>(length) + 3);
    key.push_back(rtl ? u'R' : u'L');
    key.push_back(static_cast<char16_t>(script >> 16));
    key.push_back(static_cast<char16_t>(script & 0xFFFF));
    key.append(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(length));
    auto it = shapeCache_.find(key);
    if (it != shapeCache_.end()) {
        *glyphs = it->second.data();
        return static_cast<int>(it->second.size());
    }
    hb_buffer_t* buf = hb_buffer_create();
    // A tab is shaped as a blank, an image placeholder as the object
    // replacement character.
    std::u16string copy(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(length));
    for (char16_t& c : copy) {
        if (c == u'\t') c = u' ';
        if (c == 0) c = 0xFFFC;
    }
    // Offset 0 and length give HarfBuzz the whole copy as both context and item.
    hb_buffer_add_utf16(buf, reinterpret_cast<const uint16_t*>(copy.data()), length, 0, length);
    hb_buffer_set_direction(buf, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    if (script) hb_buffer_set_script(buf, static_cast<hb_script_t>(script));
    // Fills in any property not set here, such as the script when script is 0.
    hb_buffer_guess_segment_properties(buf);
    hb_shape(hbFont_, buf, nullptr, 0);
    unsigned count = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
    std::vector<LVShapedGlyph> out(count);
    // The index of '?' in this face, or 0 when it has none.
    uint32_t defIndex = FT_Get_Char_Index(face_, u'?');
    for (unsigned i = 0; i < count; ++i) {
        LVShapedGlyph& g = out[i];
        g.glyph = info[i].codepoint;
        // Clamping the cluster to length - 1 keeps text[g.cluster] in range for the lookup below.
        g.cluster = static_cast<int32_t>(
            std::min<uint32_t>(info[i].cluster, static_cast<uint32_t>(length - 1)));
        g.advance = std::clamp<int32_t>(pos[i].x_advance, -kPixelLimit32, kPixelLimit32);
        g.dx = std::clamp<int32_t>(pos[i].x_offset, -kPixelLimit32, kPixelLimit32);
        g.dy = std::clamp<int32_t>(pos[i].y_offset, -kPixelLimit32, kPixelLimit32);
        // HarfBuzz saw the original character, so ownIndex retries through the replacement table.
        // The advance is then taken from the glyph actually used. If neither the replacement nor
        // '?' exists, glyph 0 keeps HarfBuzz's advance.
        if (g.glyph == 0) {
            // Not in the face: its replacement, else the default character.
            uint32_t idx = ownIndex(text[g.cluster]);
            if (!idx) idx = defIndex;
            if (idx) {
                g.glyph = idx;
                g.advance = std::clamp<int32_t>(hb_font_get_glyph_h_advance(hbFont_, idx),
                                                -kPixelLimit32, kPixelLimit32);
            }
        }
    }
    hb_buffer_destroy(buf);
    // When the cache is full it is emptied completely, which invalidates every pointer returned
    // earlier.
    if (shapeCache_.size() >= kMaxShapedWords) shapeCache_.clear();
    auto& stored = shapeCache_.emplace(std::move(key), std::move(out)).first->second;
    *glyphs = stored.data();
    return static_cast<int>(stored.size());
}

// Resolved only once until resetFallback. No fallback is used when this face is the manager's
// fallback face (compared by name) or has noFallback_ set. A fallback that turns out to be this
// very font is dropped.
LVFont* LVFreeTypeFace::fallbackFont() {
    if (!fallbackResolved_) {
        fallbackResolved_ = true;
        LVFontManager* m = fontManager();
        if (m && !noFallback_ && m->fallbackFace() != faceName_) {
            fallback_ = m->fallbackFontForSize(size_);
            if (fallback_.get() == this) fallback_.reset();
        }
    }
    return fallback_.get();
}

// Order: this face (including the replacement table), the fallback font if it has the character, a
// system font that has it, then the fallback font even without the character. Only when no
// fallback font exists is def looked up in this face. A font other than this one is returned with
// index 0.
LVFont* LVFreeTypeFace::resolve(lvchar16 code, lvchar16 def, uint32_t* index) {
    *index = ownIndex(code);
    if (*index) return this;
    if (!noFallback_) {
        LVFont* fb = fallbackFont();
        if (fb && fb->hasChar(code)) return fb;
        if (LVFontManager* m = fontManager()) {
            LVFontRef sys = m->systemFallbackFont(code, size_);
            // The manager keeps the instance, so the pointer outlives this call.
            if (sys && sys.get() != this && sys->hasChar(code)) return sys.get();
        }
        if (fb) return fb;
    }
    // The default character is looked up directly, without the tab or replacement rules.
    if (def && face_) *index = FT_Get_Char_Index(face_, def);
    return *index ? this : nullptr;
}

// Metrics come from whichever font resolve picks. For this face they come from the glyph loaded
// with the current flags, each value floored to whole pixels.
bool LVFreeTypeFace::glyphMetrics(lvchar16 code, LVGlyphMetrics* out, lvchar16 def) {
    uint32_t idx = 0;
    LVFont* f = resolve(code, def, &idx);
    if (!f) return false;
    if (f != this) return f->glyphMetrics(code, out, def);
    if (FT_Load_Glyph(face_, idx, loadFlags()) != 0) return false;
    const FT_Glyph_Metrics& m = face_->glyph->metrics;
    out->width = toPixels(m.width);
    out->height = toPixels(m.height);
    out->left = toPixels(m.horiBearingX);
    out->top = toPixels(m.horiBearingY);
    out->advance = toPixels(m.horiAdvance);
    return true;
}

// 128 pages of 512 cover all 16-bit codes: 0x0416 falls in page 2 (0x416 >> 9), slot 22. Pages are
// allocated on first use and filled with 0xFF, meaning unknown.
int LVFreeTypeFace::charWidth(lvchar16 code, lvchar16 def) {
    std::unique_ptr<uint8_t[]>& page = widthPages_[code >> 9];
    if (page && page[code & 511] != 0xFF) return page[code & 511];
    LVGlyphMetrics m;
    int w = glyphMetrics(code, &m, def) ? m.advance : 0;
    // Only widths 0..254 fit a byte slot. Wider or negative advances are measured again on every
    // call. A character nothing can draw is cached as width 0.
    if (w >= 0 && w < 0xFF) {
        if (!page) {
            page.reset(new uint8_t[512]);
            memset(page.get(), 0xFF, 512);
        }
        page[code & 511] = static_cast<uint8_t>(w);
    }
    return w;
}

// 0 marks "not yet measured", so a hyphen of zero width is measured again on every call.
int LVFreeTypeFace::hyphenWidth() {
    if (!hyphenWidth_) hyphenWidth_ = charWidth(kSoftHyphen, u'?');
    return hyphenWidth_;
}

LVGlyphRef LVFreeTypeFace::glyphImage(lvchar16 code, lvchar16 def) {
    if (code == u'\t') code = u' ';
    // Only glyphs this face draws itself are in its list, so a hit needs no
    // lookup of which font draws the character.
    if (LVGlyphImage* g = glyphs_.find(code)) return g;
    uint32_t idx = 0;
    LVFont* f = resolve(code, def, &idx);
    if (!f) return nullptr;
    if (f != this) return f->glyphImage(code, def);
    // A character drawn as the default one is kept per default character.
    uint32_t key = code;
    // An index that differs from the character's own means the default character is drawn. Such
    // glyphs go under def << 16 | code, for example '?' (0x3F) for 0x4E00 gives 0x003F4E00, so
    // each pairing gets its own entry.
    if (idx != ownIndex(code)) {
        key = (static_cast<uint32_t>(def) << 16) | code;
        if (LVGlyphImage* g = glyphs_.find(key)) return g;
    }
    return renderGlyph(idx, key);
}

// Indexes past the face's glyph count, or with the top bit set, are refused. The top bit in the
// key keeps index-keyed glyphs apart from character-keyed ones.
LVGlyphRef LVFreeTypeFace::glyphImageById(uint32_t glyph) {
    if (!face_ || glyph >= static_cast<uint32_t>(face_->num_glyphs) || glyph >= kGlyphIndexKey)
        return nullptr;
    uint32_t key = kGlyphIndexKey | glyph;
    if (LVGlyphImage* g = glyphs_.find(key)) return g;
    return renderGlyph(glyph, key);
}

// The glyph list holds the result under key, and the returned reference is the caller's own.
LVGlyphRef LVFreeTypeFace::renderGlyph(uint32_t idx, uint32_t key) {
    if (FT_Load_Glyph(face_, idx, loadFlags()) != 0) return nullptr;
    FT_GlyphSlot slot = face_->glyph;
    // A glyph far larger than its em (a damaged or hostile font) is not
    // rasterised: it keeps its advance and draws nothing.
    long sideLimit = std::min<long>(kMaxGlyphSide, 8L * size_ + 64);
    bool fits = (slot->metrics.width >> 6) <= sideLimit &&
                (slot->metrics.height >> 6) <= sideLimit && slot->metrics.width >= 0 &&
                slot->metrics.height >= 0;
    // Glyphs already delivered as bitmaps, such as embedded strikes, are not rendered again.
    if (fits && slot->format != FT_GLYPH_FORMAT_BITMAP &&
        FT_Render_Glyph(slot, monochrome_ ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0)
        fits = false;
    const FT_Bitmap& bm = slot->bitmap;
    unsigned w = fits ? bm.width : 0, h = fits ? bm.rows : 0;
    unsigned pitch = static_cast<unsigned>(bm.pitch < 0 ? -bm.pitch : bm.pitch);
    bool mono = bm.pixel_mode == FT_PIXEL_MODE_MONO;
    // A glyph is kept only when its bitmap has a buffer, is non-empty, is at most twice the side
    // limit, and has a row pitch that covers its width. That means one bit per pixel for mono (10
    // pixels need 2 bytes) or one byte per pixel for gray. Any other pixel mode yields an empty
    // glyph that keeps its advance.
    bool usable = bm.buffer && w && h && w <= 2 * static_cast<unsigned>(sideLimit) &&
                  h <= 2 * static_cast<unsigned>(sideLimit) &&
                  (mono ? pitch >= (w + 7) / 8 : bm.pixel_mode == FT_PIXEL_MODE_GRAY && pitch >= w);
    if (!usable) w = h = 0;
    LVGlyphRef g(new LVGlyphImage(key, static_cast<int32_t>(w), static_cast<int32_t>(h)));
    // Rows are copied with the width and height the glyph was allocated with.
    for (unsigned y = 0; y < h; ++y) {
        // A negative pitch stores rows bottom-up, so row y is read from position h - 1 - y.
        const uint8_t* src = bm.pitch >= 0 ? bm.buffer + static_cast<size_t>(y) * pitch
                                           : bm.buffer + static_cast<size_t>(h - 1 - y) * pitch;
        uint8_t* dst = g->bitmap() + static_cast<size_t>(y) * w;
        if (mono) {
            // Mono rows are packed high bit first: pixel 9 is bit 0x40 of byte 1, expanded to full
            // coverage 255 or 0.
            for (unsigned x = 0; x < w; ++x) dst[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        } else {
            memcpy(dst, src, w);
        }
    }
    // Bearings are clamped to the same pixel range as other metrics so later sums stay small.
    g->left = std::clamp(slot->bitmap_left, -static_cast<int>(kPixelLimit),
                         static_cast<int>(kPixelLimit));
    g->top =
        std::clamp(slot->bitmap_top, -static_cast<int>(kPixelLimit), static_cast<int>(kPixelLimit));
    g->advance = toPixels(slot->metrics.horiAdvance);
    glyphs_.put(g.get());
    return g;
}

// widths[i] is the cumulative width through character i, including kerning and letter spacing. The
// result is how many leading characters fit in maxWidth. A soft hyphen shows its width only in its
// own slot and does not advance the total. For example, 'a' 8, soft hyphen 5, 'b' 9 gives 8, 13,
// 17.
int LVFreeTypeFace::measureChars(const lvchar16* text, int length, int32_t* widths, uint8_t* flags,
                                 int maxWidth, lvchar16 def, int letterSpacing,
                                 bool allowHyphenation) {
    if (length <= 0 || !text || !face_) return 0;
    letterSpacing = clampLetterSpacing(letterSpacing);
    bool useKerning = kerning_ && faceHasKerning();
    int64_t total = 0;
    uint32_t prevIndex = 0;
    int fit = length;
    bool stopped = false;
    for (int i = 0; i < length; ++i) {
        lvchar16 ch = text[i];
        flags[i] = measureCharFlags(ch);
        if (stopped) {
            widths[i] = saturate32(total);
            continue;
        }
        int w = charWidth(ch, def);
        int kern = 0;
        // Kerning uses this face's indexes only, so a character drawn by another font has index 0.
        // It gets no kerning and breaks the pair chain for the next character.
        if (useKerning) {
            uint32_t idx = ownIndex(ch);
            if (idx && prevIndex) kern = kerningBetween(prevIndex, idx);
            if (ch != kSoftHyphen) prevIndex = idx;
        }
        int64_t cum = total + w + kern + letterSpacing;
        widths[i] = saturate32(cum);
        if (ch != kSoftHyphen) total = cum;
        // The first character past the limit becomes fit, and it and every later slot repeat the
        // total before it. For example, with a limit of 15 and widths 8 then 9, fit is 1 and the
        // slots read 8, 8.
        if (cum > maxWidth) {
            fit = i;
            stopped = true;
            widths[i] = saturate32(total);
        }
    }
    // Hyphenation is tried only when more than 3 characters fit, on the word around the break
    // position. The word must start before the last fitting character and be longer than 3. It is
    // cut to 64 characters for the stack array.
    if (allowHyphenation && fit > 3) {
        if (LVHyphenator* hyph = fontHyphenator()) {
            int32_t start = 0, end = 0;
            wordBoundsAt(text, length, fit, start, end);
            if (start < fit - 1 && end - start > 3) {
                int32_t n = std::min(end - start, 64);
                // Widths relative to the word's start, as the hyphenator expects.
                int32_t rel[64];
                // If the width before the word is 100 and the word's cumulative widths are 108 and
                // 117, the hyphenator sees 8 and 17 and a remaining space of maxWidth - 100. It
                // also gets the word's slice of flags.
                int32_t base = start > 0 ? widths[start - 1] : 0;
                for (int32_t k = 0; k < n; ++k) rel[k] = widths[start + k] - base;
                hyph->hyphenate(text + start, n, rel, flags + start, hyphenWidth(),
                                maxWidth - base);
            }
        }
    }
    return fit;
}

// Runs of up to 512 characters use stack buffers, and longer runs use the heap. The width is the
// last cumulative value of an unlimited, unspaced, unhyphenated measure with ' ' as default.
int LVFreeTypeFace::textWidth(const lvchar16* text, int length) {
    if (length <= 0 || !text) return 0;
    constexpr int kStack = 512;
    int32_t widthsBuf[kStack];
    uint8_t flagsBuf[kStack];
    std::vector<int32_t> widthsHeap;
    std::vector<uint8_t> flagsHeap;
    int32_t* widths = widthsBuf;
    uint8_t* flags = flagsBuf;
    if (length > kStack) {
        widthsHeap.resize(static_cast<size_t>(length));
        flagsHeap.resize(static_cast<size_t>(length));
        widths = widthsHeap.data();
        flags = flagsHeap.data();
    }
    int n = measureChars(text, length, widths, flags, INT_MAX, u' ', 0, false);
    return n > 0 ? widths[n - 1] : 0;
}

int LVFreeTypeFace::drawText(LVDrawBuf* buf, int x, int y, const lvchar16* text, int length,
                             lvchar16 def, const uint32_t* palette, bool addHyphen, uint32_t flags,
                             int letterSpacing) {
    if (!buf || !text || length < 1 || !face_) return 0;
    lvRect clip = buf->clipRect();
    // A line lying wholly above or below the clip rectangle draws nothing and reports 0 width.
    if (y + height_ < clip.top || y >= clip.bottom) return 0;
    letterSpacing = clampLetterSpacing(letterSpacing);
    bool useKerning = kerning_ && faceHasKerning();
    int x0 = x;
    uint32_t prevIndex = 0;
    for (int i = 0; i < length; ++i) {
        lvchar16 ch = text[i];
        // Soft hyphens are invisible except as the last character of the run, where the word
        // breaks.
        if (ch == kSoftHyphen && i < length - 1) continue;
        if (ch == u'\t') ch = u' ';
        int kern = 0;
        if (useKerning) {
            uint32_t idx = ownIndex(ch);
            if (idx && prevIndex) kern = kerningBetween(prevIndex, idx);
            prevIndex = idx;
        }
        LVGlyphRef g = glyphImage(ch, def);
        if (!g) continue;
        if (g->width && g->height) {
            buf->blendGlyph(x + g->left + kern, y + baseline_ - g->top, g->bitmap(), g->width,
                            g->height, palette);
        }
        // Null glyphs are skipped without moving the pen. Empty bitmaps, such as spaces, still
        // advance by their width plus kerning and spacing.
        x += g->advance + kern + letterSpacing;
    }
    if (addHyphen) {
        // The appended hyphen gets neither kerning nor letter spacing.
        if (LVGlyphRef g = glyphImage(kSoftHyphen, def)) {
            if (g->width && g->height)
                buf->blendGlyph(x + g->left, y + baseline_ - g->top, g->bitmap(), g->width,
                                g->height, palette);
            x += g->advance;
        }
    }
    // The thickness t is 1 below size 31 and 2 from there. Blink is drawn as an underline, t to 2t
    // below the baseline. The line-through sits 2*size/7 above the baseline, 6 pixels for size 21.
    // All lines span the drawn advance.
    if (flags & TextDecorationMask) {
        int t = size_ < 31 ? 1 : 2;
        uint32_t color = buf->textColor();
        if (flags & (TextDecorationUnderline | TextDecorationBlink))
            buf->fillRect(x0, y + baseline_ + t, x, y + baseline_ + 2 * t, color);
        if (flags & TextDecorationOverline) buf->fillRect(x0, y + t, x, y + 2 * t, color);
        if (flags & TextDecorationLineThrough) {
            int top = y + baseline_ - 2 * size_ / 7;
            buf->fillRect(x0, top, x, top + t, color);
        }
    }
    return x - x0;
}

// ---- LVFontBoldTransform ----------------------------------------------------------

LVFontBoldTransform::LVFontBoldTransform(const LVFontRef& base, const LVGlyphPoolRef& pool)
    : base_(base),
      size_(base->size()),
      height_(base->height()),
      baseline_(base->baseline()),
      hGrow_(size_ <= 36 ? 1 : 2),
      vGrow_(size_ <= 36 ? 0 : 1),
      glyphs_(pool) {}

// -1 marks "not yet measured", so a zero hyphen width is cached as well.
int LVFontBoldTransform::hyphenWidth() {
    if (hyphenWidth_ < 0) hyphenWidth_ = charWidth(kSoftHyphen, u'?');
    return hyphenWidth_;
}

// An empty glyph such as a space keeps width 0, but its height and advance still grow, as the
// bitmap growth does.
bool LVFontBoldTransform::glyphMetrics(lvchar16 code, LVGlyphMetrics* out, lvchar16 def) {
    if (!base_->glyphMetrics(code, out, def)) return false;
    if (out->width) out->width += hGrow_;
    out->height += vGrow_;
    out->advance += hGrow_;
    return true;
}

// The growth is added even when the wrapped font reports 0 for a character it cannot draw.
int LVFontBoldTransform::charWidth(lvchar16 code, lvchar16 def) {
    return base_->charWidth(code, def) + hGrow_;
}

// The wrapped font is always asked to hyphenate, with its own narrower widths, whatever
// allowHyphenation says. Each cumulative width k then gains (k + 1) * hGrow_: with growth 1, 8,
// 17, 25 become 9, 19, 28.
int LVFontBoldTransform::measureChars(const lvchar16* text, int length, int32_t* widths,
                                      uint8_t* flags, int maxWidth, lvchar16 def, int letterSpacing,
                                      bool allowHyphenation) {
    (void)allowHyphenation;
    int n = base_->measureChars(text, length, widths, flags, maxWidth, def, letterSpacing, true);
    for (int k = 0; k < length; ++k)
        widths[k] =
            saturate32(static_cast<int64_t>(widths[k]) + static_cast<int64_t>(k + 1) * hGrow_);
    // The growth can push characters the wrapped font fitted past the limit.
    while (n > 0 && widths[n - 1] > maxWidth) --n;
    return n;
}

// Heap buffers are always used here, with the same unlimited measure as the face's textWidth.
int LVFontBoldTransform::textWidth(const lvchar16* text, int length) {
    if (length <= 0 || !text) return 0;
    std::vector<int32_t> widths(static_cast<size_t>(length));
    std::vector<uint8_t> flags(static_cast<size_t>(length));
    int n = measureChars(text, length, widths.data(), flags.data(), INT_MAX, u' ', 0, false);
    return n > 0 ? widths[n - 1] : 0;
}

// Keys follow the face's scheme: the code when the wrapped font has it, else def << 16 | code.
LVGlyphRef LVFontBoldTransform::glyphImage(lvchar16 code, lvchar16 def) {
    if (code == u'\t') code = u' ';
    uint32_t key = base_->hasChar(code) ? code : (static_cast<uint32_t>(def) << 16) | code;
    if (LVGlyphImage* g = glyphs_.find(key)) return g;
    // The wrapped glyph stays alive through this reference even if putting
    // the new glyph into the pool drops it.
    LVGlyphRef src = base_->glyphImage(code, def);
    if (!src) return nullptr;
    return grow(src, key);
}

// Only the key bit is checked here. The index range is left to the wrapped font, which returns
// null when the index is out of range.
LVGlyphRef LVFontBoldTransform::glyphImageById(uint32_t glyph) {
    if (glyph >= kGlyphIndexKey) return nullptr;
    uint32_t key = kGlyphIndexKey | glyph;
    if (LVGlyphImage* g = glyphs_.find(key)) return g;
    LVGlyphRef src = base_->glyphImageById(glyph);
    if (!src) return nullptr;
    return grow(src, key);
}

// When the wrapped font draws the character itself, callers get this wrapper so glyphs come out
// thickened. Fallback fonts are returned as they are.
LVFont* LVFontBoldTransform::drawingFont(lvchar16 code) {
    LVFont* f = base_->drawingFont(code);
    return f == base_.get() ? this : f;
}

// The result points into shaped_, which the next shape call on this wrapper overwrites. Glyphs
// with zero or negative advance, such as combining marks, are left as they are.
int LVFontBoldTransform::shape(const lvchar16* text, int length, bool rtl, uint32_t script,
                               const LVShapedGlyph** glyphs) {
    const LVShapedGlyph* src = nullptr;
    int n = base_->shape(text, length, rtl, script, &src);
    *glyphs = nullptr;
    if (n < 0) return n;
    shaped_.assign(src, src + n);
    // Every glyph that moves the pen is wider by the growth, as measuring
    // makes every character.
    for (LVShapedGlyph& g : shaped_)
        if (g.advance > 0) g.advance += hGrow_;
    *glyphs = shaped_.data();
    return n;
}

// A max filter: each output pixel takes the brightest source pixel up to hGrow_ to its left and
// vGrow_ above it. With growth 1, a row 0, 255, 0 becomes 0, 255, 255, 0. Bearings are unchanged,
// so strokes thicken rightward and downward.
LVGlyphRef LVFontBoldTransform::grow(const LVGlyphRef& src, uint32_t key) {
    int sw = src->width, sh = src->height;
    int w = sw ? sw + hGrow_ : 0;
    int h = sh ? sh + vGrow_ : 0;
    LVGlyphRef g(new LVGlyphImage(key, w, h));
    const uint8_t* s = src->bitmap();
    uint8_t* d = g->bitmap();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t v = 0;
            for (int dy = 0; dy <= vGrow_; ++dy) {
                int sy = y - dy;
                if (sy < 0 || sy >= sh) continue;
                for (int dx = 0; dx <= hGrow_; ++dx) {
                    int sx = x - dx;
                    if (sx < 0 || sx >= sw) continue;
                    v = std::max(v, s[static_cast<size_t>(sy) * sw + sx]);
                }
            }
            d[static_cast<size_t>(y) * w + x] = v;
        }
    }
    g->left = src->left;
    g->top = src->top;
    g->advance = src->advance + hGrow_;
    glyphs_.put(g.get());
    return g;
}

// No kerning is applied here. Letter spacing follows only characters whose glyph was found, and
// the appended hyphen gets none.
int LVFontBoldTransform::drawText(LVDrawBuf* buf, int x, int y, const lvchar16* text, int length,
                                  lvchar16 def, const uint32_t* palette, bool addHyphen,
                                  uint32_t flags, int letterSpacing) {
    if (!buf || !text || length < 1 || base_->isEmpty()) return 0;
    lvRect clip = buf->clipRect();
    if (y + height_ < clip.top || y >= clip.bottom) return 0;
    letterSpacing = clampLetterSpacing(letterSpacing);
    int x0 = x;
    auto draw = [&](lvchar16 ch) {
        LVGlyphRef g = glyphImage(ch, def);
        if (!g) return false;
        if (g->width && g->height)
            buf->blendGlyph(x + g->left, y + baseline_ - g->top, g->bitmap(), g->width, g->height,
                            palette);
        x += g->advance;
        return true;
    };
    for (int i = 0; i < length; ++i) {
        lvchar16 ch = text[i];
        if (ch == kSoftHyphen && i < length - 1) continue;
        if (draw(ch == u'\t' ? u' ' : ch)) x += letterSpacing;
    }
    if (addHyphen) draw(kSoftHyphen);
    if (flags & TextDecorationMask) {
        // Same thickness rule as the face. The line-through is centred on half the line height and
        // is 2 pixels thick above size 30.
        int t = size_ <= 30 ? 1 : 2;
        uint32_t color = buf->textColor();
        if (flags & (TextDecorationUnderline | TextDecorationBlink))
            buf->fillRect(x0, y + baseline_ + t, x, y + baseline_ + 2 * t, color);
        if (flags & TextDecorationOverline) buf->fillRect(x0, y + t, x, y + 2 * t, color);
        if (flags & TextDecorationLineThrough) {
            int mid = y + height_ / 2;
            buf->fillRect(x0, mid - (size_ > 30 ? 1 : 0), x, mid + 1, color);
        }
    }
    return x - x0;
}

// Each setter forwards the change and then drops the thickened glyphs, since they were grown from
// bitmaps the change may alter. They are cleared even when the value stays the same.
void LVFontBoldTransform::setMonochrome(bool on) {
    base_->setMonochrome(on);
    glyphs_.clear();
}

void LVFontBoldTransform::enableKerning(bool on) {
    base_->enableKerning(on);
    glyphs_.clear();
}

void LVFontBoldTransform::setHinting(int mode) {
    base_->setHinting(mode);
    glyphs_.clear();
}
