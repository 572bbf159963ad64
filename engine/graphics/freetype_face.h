// FreeType faces and the synthetic-bold wrapper.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "graphics/lvfont.h"

struct FT_FaceRec_;
struct FT_LibraryRec_;
using FT_Face = FT_FaceRec_*;
using FT_Library = FT_LibraryRec_*;
struct hb_font_t;

// The FreeType library handle, shared by the manager and every face it made,
// so that a face outliving the manager never uses a closed library.
class LVFreeTypeLibrary : public LVRefCounter {
public:
    LVFreeTypeLibrary();
    ~LVFreeTypeLibrary() override;
    FT_Library handle() const { return lib_; }
    bool ok() const { return lib_ != nullptr; }

private:
    FT_Library lib_ = nullptr;
};
using LVFreeTypeLibraryRef = Ref<LVFreeTypeLibrary>;

// The bytes of a font file loaded from a document. Faces made from it keep a
// reference, as FreeType reads the bytes for as long as the face is open.
using LVFontBuffer = std::shared_ptr<const std::vector<uint8_t>>;

// The face name FreeType gives, with the "Arial Narrow" and "Condensed" rules.
LVString8 freeTypeFaceName(FT_Face face);

// The character a missing one is drawn as, or 0 when it has none.
lvchar16 fontReplacementChar(lvchar16 c);

class LVFreeTypeFace : public LVFont {
public:
    LVFreeTypeFace(const LVFreeTypeLibraryRef& lib, const LVGlyphPoolRef& pool);
    ~LVFreeTypeFace() override;

    bool loadFromFile(const char* path, int index, int size, int family, bool monochrome,
                      bool syntheticItalic);
    bool loadFromBuffer(const LVFontBuffer& buffer, int index, int size, int family,
                        bool monochrome, bool syntheticItalic);

    int hyphenWidth() override;
    bool glyphMetrics(lvchar16 code, LVGlyphMetrics* out, lvchar16 def) override;
    int measureChars(const lvchar16* text, int length, int32_t* widths, uint8_t* flags,
                     int maxWidth, lvchar16 def, int letterSpacing = 0,
                     bool allowHyphenation = true) override;
    using LVFont::textWidth;
    int textWidth(const lvchar16* text, int length) override;
    LVGlyphRef glyphImage(lvchar16 code, lvchar16 def) override;
    int baseline() override { return baseline_; }
    int height() override { return height_; }
    int size() override { return size_; }
    int weight() override { return weight_; }
    int italic() override { return italic_; }
    int charWidth(lvchar16 code, lvchar16 def) override;
    LVString8 typeface() override { return faceName_; }
    int family() override { return family_; }
    int drawText(LVDrawBuf* buf, int x, int y, const lvchar16* text, int length, lvchar16 def,
                 const uint32_t* palette, bool addHyphen, uint32_t flags,
                 int letterSpacing) override;
    bool monochrome() override { return monochrome_; }
    void setMonochrome(bool on) override;
    bool kerning() override { return kerning_; }
    void enableKerning(bool on) override;
    void setHinting(int mode) override;
    int hinting() override { return hinting_; }
    bool isEmpty() override { return face_ == nullptr; }
    void releaseFace() override;
    bool hasChar(lvchar16 code) override;
    LVFont* drawingFont(lvchar16 code) override;
    int shape(const lvchar16* text, int length, bool rtl, uint32_t script,
              const LVShapedGlyph** glyphs) override;
    LVGlyphRef glyphImageById(uint32_t glyph) override;

    virtual void setTypeface(const LVString8& name) { faceName_ = name; }

    const LVString8& fileName() const { return fileName_; }
    bool syntheticItalic() const { return syntheticItalic_; }
    // Faces found through the system's font configuration draw only what
    // they have: they never delegate to another font.
    void setNoFallback(bool on) { noFallback_ = on; }
    // Forgets the fallback font so that it is looked up again.
    void resetFallback();
    // True when FreeType reports kerning pairs for this face.
    bool faceHasKerning() const;
    // The kerning between two glyph indexes of this face, in pixels.
    int kerningBetween(uint32_t leftIndex, uint32_t rightIndex) const;

private:
    bool finishLoad(int size, int family, bool monochrome, bool syntheticItalic, int index);
    // The glyph index of code in this face (tab as blank, then the
    // replacement table); 0 when the face has neither.
    uint32_t ownIndex(lvchar16 code) const;
    // Which font draws code: this one (index set) or another (returned);
    // null with index 0 when nothing can draw it.
    LVFont* resolve(lvchar16 code, lvchar16 def, uint32_t* index);
    LVFont* fallbackFont();
    int32_t loadFlags() const;
    void clearCaches();
    // Loads, renders and caches glyph index idx under key.
    LVGlyphRef renderGlyph(uint32_t idx, uint32_t key);

    LVFreeTypeLibraryRef lib_;
    LVString8 fileName_;
    LVString8 faceName_;
    LVFontBuffer buffer_;
    FT_Face face_ = nullptr;
    int family_ = FontFamilyNone;
    int size_ = 0;
    int height_ = 0;
    int baseline_ = 0;
    int weight_ = 400;
    int italic_ = 0;
    int hyphenWidth_ = 0;
    bool monochrome_ = false;
    bool kerning_ = false;
    bool syntheticItalic_ = false;
    bool noFallback_ = false;
    int hinting_ = 2;
    // Advance widths per character, 128 pages of 512; 0xFF means unknown.
    std::unique_ptr<uint8_t[]> widthPages_[128];
    LVGlyphCacheList glyphs_;
    LVFontRef fallback_;
    bool fallbackResolved_ = false;
    // HarfBuzz's view of the face (made on first shaping) and the shaped
    // words: key = direction, script and text.
    hb_font_t* hbFont_ = nullptr;
    bool hbFailed_ = false;
    std::unordered_map<std::u16string, std::vector<LVShapedGlyph>> shapeCache_;
};

// Thickens another font's glyphs by 1 or 2 pixels to stand in for a bolder
// weight of it.
class LVFontBoldTransform : public LVFont {
public:
    LVFontBoldTransform(const LVFontRef& base, const LVGlyphPoolRef& pool);

    int hyphenWidth() override;
    bool glyphMetrics(lvchar16 code, LVGlyphMetrics* out, lvchar16 def) override;
    int measureChars(const lvchar16* text, int length, int32_t* widths, uint8_t* flags,
                     int maxWidth, lvchar16 def, int letterSpacing = 0,
                     bool allowHyphenation = true) override;
    using LVFont::textWidth;
    int textWidth(const lvchar16* text, int length) override;
    LVGlyphRef glyphImage(lvchar16 code, lvchar16 def) override;
    int baseline() override { return baseline_; }
    int height() override { return height_; }
    int size() override { return size_; }
    int weight() override { return base_->weight(); }
    int italic() override { return base_->italic(); }
    int charWidth(lvchar16 code, lvchar16 def) override;
    LVString8 typeface() override { return base_->typeface(); }
    int family() override { return base_->family(); }
    int drawText(LVDrawBuf* buf, int x, int y, const lvchar16* text, int length, lvchar16 def,
                 const uint32_t* palette, bool addHyphen, uint32_t flags,
                 int letterSpacing) override;
    bool monochrome() override { return base_->monochrome(); }
    void setMonochrome(bool on) override;
    bool kerning() override { return base_->kerning(); }
    void enableKerning(bool on) override;
    void setHinting(int mode) override;
    int hinting() override { return base_->hinting(); }
    bool isEmpty() override { return base_->isEmpty(); }
    void releaseFace() override { base_->releaseFace(); }
    bool hasChar(lvchar16 code) override { return base_->hasChar(code); }
    LVFont* drawingFont(lvchar16 code) override;
    int shape(const lvchar16* text, int length, bool rtl, uint32_t script,
              const LVShapedGlyph** glyphs) override;
    LVGlyphRef glyphImageById(uint32_t glyph) override;

    const LVFontRef& base() const { return base_; }
    int horizontalGrowth() const { return hGrow_; }
    int verticalGrowth() const { return vGrow_; }

private:
    LVFontRef base_;
    int size_;
    int height_;
    int baseline_;
    int hGrow_;
    int vGrow_;
    int hyphenWidth_ = -1;
    LVGlyphCacheList glyphs_;
    std::vector<LVShapedGlyph> shaped_;
    // The wrapped glyph grown by the growths, cached under key.
    LVGlyphRef grow(const LVGlyphRef& src, uint32_t key);
};
