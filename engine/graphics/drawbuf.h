// Draw buffers: the rectangles of pixels everything is drawn into (pages,
// glyphs, images, selections, the page header).
//
// Colours are 32-bit 0xTTRRGGBB: the low 24 bits are the colour, the top byte
// T a transparency (0 opaque; where blending is supported, 0xFF and above is
// not drawn and values in between blend).
//
// Gray buffers (LVGrayDrawBuf) hold 1, 2, 3, 4 or 8 bits per pixel, higher
// levels lighter (0 is black). Rows are packed for 1 and 2 bits (the leftmost
// pixel in the most significant bits); for 3, 4 and 8 bits every pixel takes a
// byte holding its level in the top bits. Owned memory carries one guard byte
// after the last row that most operations check.
//
// Colour buffers (LVColorDrawBuf) hold 16 (RGB 565) or 32 (0x00RRGGBB) bits
// per pixel in plain heap memory, rows top-down: rowPointer(y) is row y from
// the top.
//
// Every rectangle operation first clips to the clip rectangle and does
// nothing when the result is empty; image, scaled and glyph drawing clip every
// destination row and column.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/refcount.h"

class LVImageSource;
struct LVDecodedPicture;
using LVImageSourceRef = Ref<LVImageSource>;

// A rectangle with exclusive right and bottom edges.
struct lvRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    lvRect() = default;
    lvRect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool isEmpty() const { return right <= left || bottom <= top; }
    bool isPointInside(int x, int y) const {
        return x >= left && x < right && y >= top && y < bottom;
    }
    // Cuts this rectangle to r; false when nothing is left.
    bool intersect(const lvRect& r) {
        if (r.left > left) left = r.left;
        if (r.top > top) top = r.top;
        if (r.right < right) right = r.right;
        if (r.bottom < bottom) bottom = r.bottom;
        return !isEmpty();
    }
    bool operator==(const lvRect& o) const = default;
};

// Fatal error code of a damaged guard byte or an unsupported depth.
constexpr int kDrawBufFatalCode = -5;

// Gray level (for a depth of `bpp` bits) of a colour, as stored in a pixel of
// that depth: 0/255 for 1 bit, 0/85/170/255 for 2 bits, the top bpp bits of
// (R + 2G + B) / 4 otherwise.
uint8_t rgbToGray(uint32_t color, int bpp);
// Gray level 0-255 of a colour, the (R + 2G + B) / 4 of every depth above 2.
uint8_t rgbToGray(uint32_t color);
uint16_t rgb888to565(uint32_t color);
uint32_t rgb565to888(uint16_t color);
// The level stored in a pixel of a gray buffer of depth bpp (0-1, 0-3 or a
// byte) as a 0x00RRGGBB colour.
uint32_t grayLevelToColor(uint32_t level, int bpp);
// Ordered-dither value of colour `color` at (x, y) for a gray depth: the
// level as stored (0-1, 0-3 for the packed depths, the masked byte above).
uint8_t ditherGray(uint32_t color, int x, int y, int bpp);
// The 8x8 ordered-dither matrix, indexed [y & 7][x & 7].
extern const int kDitherMatrix8x8[8][8];

class LVDrawBuf {
public:
    virtual ~LVDrawBuf() = default;

    LVDrawBuf(const LVDrawBuf&) = delete;
    LVDrawBuf& operator=(const LVDrawBuf&) = delete;

    // 1 a clockwise quarter turn, 2 a half turn, 3 a counter-clockwise
    // quarter turn, anything else nothing. Quarter turns swap width and
    // height and reset the clip rectangle.
    virtual void rotate(int angle) = 0;
    virtual uint32_t whiteColor() const { return 0xFFFFFF; }
    virtual uint32_t blackColor() const { return 0; }
    virtual uint32_t backgroundColor() const { return backgroundColor_; }
    virtual void setBackgroundColor(uint32_t color) { backgroundColor_ = color; }
    virtual uint32_t textColor() const { return textColor_; }
    virtual void setTextColor(uint32_t color) { textColor_ = color; }
    virtual lvRect clipRect() const { return clip_; }
    // Null resets the clip to the whole buffer; a rectangle is cut to it.
    virtual void setClipRect(const lvRect* rect);
    void setClipRect(const lvRect& rect) { setClipRect(&rect); }
    // Glyphs cut by more than half at the clip top (or the buffer bottom) are
    // not drawn when this is on (the default).
    virtual void setHideCutGlyphs(bool hide) { hideCutGlyphs_ = hide; }
    bool hideCutGlyphs() const { return hideCutGlyphs_; }
    // Gray buffers invert every byte; colour buffers do nothing.
    virtual void invertAll() = 0;
    virtual int width() const { return width_; }
    virtual int height() const { return height_; }
    virtual int bitsPerPixel() const = 0;
    virtual int rowBytes() const { return rowBytes_; }
    // Fills everything and resets the clip rectangle.
    virtual void clearTo(uint32_t color) = 0;
    // 0 outside the buffer. Colour buffers give 0x00RRGGBB; gray buffers the
    // stored level (0-1, 0-3 or the byte).
    virtual uint32_t pixelAt(int x, int y) const = 0;
    // The area average of the rectangle given in sixteenths of a pixel.
    virtual uint32_t averageColor(const lvRect& rect16) const;
    // The bilinear sample at (x16, y16), in sixteenths of a pixel.
    virtual uint32_t sampleBilinear(int x16, int y16) const;
    virtual void fillRect(int left, int top, int right, int bottom, uint32_t color) = 0;
    void fillRect(const lvRect& r, uint32_t color) {
        fillRect(r.left, r.top, r.right, r.bottom, color);
    }
    // Row r uses pattern[r & 3]; pixel x takes color1 where bit
    // (0x80 >> (x & 7)) of that byte is set, else color0.
    virtual void fillRectWithPattern(int left, int top, int right, int bottom, uint32_t color0,
                                     uint32_t color1, const uint8_t pattern[4]) = 0;
    virtual void invertRect(int left, int top, int right, int bottom) = 0;
    // New size; the content is cleared and the clip reset.
    virtual void resize(int width, int height) = 0;
    // Decodes the image into the rectangle (x, y, width, height), scaled by
    // nearest neighbour; with dither, gray depths below 8 are dithered. A
    // document's picture comes from its picture cache; a picture larger than
    // the rectangle is decoded at the rectangle's size.
    virtual void drawImage(const LVImageSourceRef& image, int x, int y, int width, int height,
                           bool dither = true) = 0;
    // Draws a decoded picture at (x, y), pixel for pixel, with each pixel's
    // transparency, inside the clip rectangle.
    void drawPicture(const LVDecodedPicture& picture, int x, int y, bool dither = true);
    // Blends a coverage bitmap (one byte 0-255 per pixel, `width` bytes per
    // row) at (x, y) in the text colour, or palette[0] on 32-bit buffers when
    // a palette is given.
    virtual void blendGlyph(int x, int y, const uint8_t* bitmap, int width, int height,
                            const uint32_t* palette) = 0;
    // Copies this buffer into `target` at (x, y), converting the depth; only
    // pixels inside the target's clip rectangle are written.
    virtual void drawInto(LVDrawBuf* target, int x, int y) const = 0;
    // Draws `source` scaled into (x, y, width, height): bilinear when
    // enlarging in either direction, area average when shrinking in both.
    virtual void drawScaled(const LVDrawBuf* source, int x, int y, int width, int height,
                            bool dither = true) = 0;
    // The first byte of row y (counted from the top); null outside the buffer.
    virtual uint8_t* rowPointer(int y) = 0;
    virtual const uint8_t* rowPointer(int y) const = 0;

    // A battery icon filling rect in the text colour: a framed body with a
    // terminal on the right (on the top when `vertical`), filled to `level`
    // percent (0-100); a level of -1 draws the charging mark instead.
    void drawBatteryIcon(const lvRect& rect, int level, bool vertical = false);

protected:
    LVDrawBuf(int width, int height) : width_(width), height_(height), clip_(0, 0, width, height) {}
    friend class LVImageScaledDrawCallback;

    // Cuts a rectangle to the clip rectangle; false when nothing is left.
    bool clipToClip(int& left, int& top, int& right, int& bottom) const;
    // Clips a glyph bitmap placed at (x, y) with the hide-cut-glyphs rules;
    // on true (x, y, w, h) is the part to draw and (srcX, srcY) its offset in
    // the bitmap.
    bool clipGlyph(int& x, int& y, int& srcX, int& srcY, int& w, int& h) const;
    // The colour 0x00RRGGBB at (x, y) (gray levels converted), 0 outside.
    virtual uint32_t colorAt(int x, int y) const;
    // The shared body of drawImage.
    void drawImageSource(const LVImageSourceRef& image, int x, int y, int width, int height,
                         bool dither);
    // The shared loop of drawScaled.
    void drawScaledRows(const LVDrawBuf* source, int x, int y, int width, int height, bool dither);
    // Stores one sampled colour of drawScaled at (dx, dy); (xx, yy) is the
    // position inside the destination rectangle (the dither phase).
    virtual void putScaledPixel(int dx, int dy, int xx, int yy, uint32_t color, bool dither) = 0;
    virtual void afterScaledRow(bool enlarge, int yy, int height) {
        (void)enlarge;
        (void)yy;
        (void)height;
    }
    // Stores one image pixel (with its transparency) at (dx, dy), which the
    // caller has clipped.
    virtual void putImagePixel(int dx, int dy, int xx, int yy, uint32_t color, bool dither) = 0;

    int width_;
    int height_;
    int rowBytes_ = 0;
    lvRect clip_;
    uint32_t backgroundColor_ = 0xFFFFFF;
    uint32_t textColor_ = 0;
    bool hideCutGlyphs_ = true;
    bool ownData_ = true;
};

// A gray buffer of 1, 2, 3, 4 or 8 bits per pixel.
class LVGrayDrawBuf : public LVDrawBuf {
public:
    // With external memory (rows of rowBytes(), top-down) the buffer wraps it
    // and has no guard byte; otherwise it allocates rows plus the guard byte
    // and clears to 0 (black). A depth outside 1, 2, 3, 4, 8, 16, 32 is a
    // fatal error.
    LVGrayDrawBuf(int width, int height, int bpp = 2, uint8_t* externalData = nullptr);
    ~LVGrayDrawBuf() override;

    void rotate(int angle) override;
    void invertAll() override;
    int bitsPerPixel() const override { return bpp_; }
    void clearTo(uint32_t color) override;
    uint32_t pixelAt(int x, int y) const override;
    void fillRect(int left, int top, int right, int bottom, uint32_t color) override;
    using LVDrawBuf::fillRect;
    void fillRectWithPattern(int left, int top, int right, int bottom, uint32_t color0,
                             uint32_t color1, const uint8_t pattern[4]) override;
    void invertRect(int left, int top, int right, int bottom) override;
    void resize(int width, int height) override;
    void drawImage(const LVImageSourceRef& image, int x, int y, int width, int height,
                   bool dither = true) override;
    void blendGlyph(int x, int y, const uint8_t* bitmap, int width, int height,
                    const uint32_t* palette) override;
    void drawInto(LVDrawBuf* target, int x, int y) const override;
    void drawScaled(const LVDrawBuf* source, int x, int y, int width, int height,
                    bool dither = true) override;
    uint8_t* rowPointer(int y) override;
    const uint8_t* rowPointer(int y) const override;

    // Writes the level as stored (0-1, 0-3 or the masked byte) at (x, y);
    // nothing outside the buffer.
    void setPixelLevel(int x, int y, uint32_t level);
    // Fatal error when the guard byte after the rows was changed.
    void checkGuard() const;
    // True when the guard byte is intact (always for wrapped memory).
    bool guardIntact() const;
    // The level a colour is stored as in this depth (0-1, 0-3 or the byte).
    uint32_t storedLevel(uint32_t color) const;

protected:
    uint32_t colorAt(int x, int y) const override;
    void putScaledPixel(int dx, int dy, int xx, int yy, uint32_t color, bool dither) override;
    void afterScaledRow(bool enlarge, int yy, int height) override;
    void putImagePixel(int dx, int dy, int xx, int yy, uint32_t color, bool dither) override;

private:
    void allocate();
    int bpp_;
    std::vector<uint8_t> owned_;
    uint8_t* data_ = nullptr;
};

// A colour buffer of 16 (565) or 32 (0x00RRGGBB) bits per pixel.
class LVColorDrawBuf : public LVDrawBuf {
public:
    // Allocates top-down rows and clears them to 0. Another depth than 16 is
    // taken as 32.
    LVColorDrawBuf(int width, int height, int bpp = 32);
    ~LVColorDrawBuf() override;

    void rotate(int angle) override;
    void invertAll() override {}
    int bitsPerPixel() const override { return bpp_; }
    void clearTo(uint32_t color) override;
    uint32_t pixelAt(int x, int y) const override;
    void fillRect(int left, int top, int right, int bottom, uint32_t color) override;
    using LVDrawBuf::fillRect;
    void fillRectWithPattern(int left, int top, int right, int bottom, uint32_t color0,
                             uint32_t color1, const uint8_t pattern[4]) override;
    void invertRect(int left, int top, int right, int bottom) override;
    void resize(int width, int height) override;
    void drawImage(const LVImageSourceRef& image, int x, int y, int width, int height,
                   bool dither = true) override;
    void blendGlyph(int x, int y, const uint8_t* bitmap, int width, int height,
                    const uint32_t* palette) override;
    void drawInto(LVDrawBuf* target, int x, int y) const override;
    void drawScaled(const LVDrawBuf* source, int x, int y, int width, int height,
                    bool dither = true) override;
    uint8_t* rowPointer(int y) override;
    const uint8_t* rowPointer(int y) const override;

    // Stores a colour at (x, y) (T ignored); nothing outside the buffer.
    void setPixel(int x, int y, uint32_t color);

protected:
    void putScaledPixel(int dx, int dy, int xx, int yy, uint32_t color, bool dither) override;
    void putImagePixel(int dx, int dy, int xx, int yy, uint32_t color, bool dither) override;

private:
    void allocate();
    uint32_t* row32(int y);
    uint16_t* row16(int y);
    int bpp_;
    std::vector<uint32_t> data32_;
    std::vector<uint16_t> data16_;
};

// Writes a buffer as an 8-bit RGB PNG file (gray buffers are expanded to their
// gray levels). False when the file cannot be written.
bool writeDrawBufPng(const LVDrawBuf& buf, const char* path);
