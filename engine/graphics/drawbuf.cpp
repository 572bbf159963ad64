// Gray and colour draw buffers.
#include "graphics/drawbuf.h"

#include <algorithm>
#include <cstring>

#include "foundation/log.h"
#include "graphics/imagesource.h"

namespace {

// Buffers larger than this are refused (created empty, with a log line).
constexpr int64_t kMaxBufferPixels = 1LL << 28;

// Picks the 8-bit channel at bit offset shift: 16, 8 and 0 give red, green and blue of a 0xRRGGBB
// value.
inline uint32_t channel(uint32_t c, int shift) { return (c >> shift) & 0xFF; }

// fillRect's and drawImage's blend of colour into old with T = color >> 24.
inline uint32_t blendT(uint32_t old, uint32_t color) {
    // The top byte acts as transparency: 0 gives the new colour, 255 keeps almost all of old.
    // Example: old red 200, new red 100, t = 128 gives (200*128 + 100*128) >> 8 = 150.
    uint32_t t = color >> 24;
    uint32_t r = (channel(old, 16) * t + channel(color, 16) * (256 - t)) >> 8;
    uint32_t g = (channel(old, 8) * t + channel(color, 8) * (256 - t)) >> 8;
    uint32_t b = (channel(old, 0) * t + channel(color, 0) * (256 - t)) >> 8;
    return (r << 16) | (g << 8) | b;
}

// Same mix as blendT, applied to the 5-, 6- and 5-bit fields of two 565 values, with t passed
// separately because a 565 colour has no byte for it.
inline uint16_t blend565T(uint16_t old, uint16_t color, uint32_t t) {
    uint32_t r = (((old >> 11) & 0x1F) * t + ((color >> 11) & 0x1F) * (256 - t)) >> 8;
    uint32_t g = (((old >> 5) & 0x3F) * t + ((color >> 5) & 0x3F) * (256 - t)) >> 8;
    uint32_t b = ((old & 0x1F) * t + (color & 0x1F) * (256 - t)) >> 8;
    return static_cast<uint16_t>((r << 11) | (g << 5) | b);
}

// Negative sizes become 0; if the pixel count passes 2^28 or width times bpp passes INT32_MAX / 2,
// both dimensions become 0. Example: 20000x20000 is 400,000,000 pixels, so the buffer is created
// 0x0.
void fixSize(int& width, int& height, int bpp) {
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    if (static_cast<int64_t>(width) * height > kMaxBufferPixels ||
        static_cast<int64_t>(width) * bpp > INT32_MAX / 2) {
        LOG_ERROR("draw buffer of %dx%d refused: too large", width, height);
        width = height = 0;
    }
}

// Where pixel (x, y) of a w x h image lands when the image turns by angle
// quarter turns clockwise (1, 2 or 3).
inline void rotatedPixel(int angle, int w, int h, int x, int y, int& nx, int& ny) {
    // The result image is h wide and w tall for angles 1 and 3. Example: angle 1, w = 4, h = 3,
    // pixel (0, 0) goes to (2, 0).
    if (angle == 1) {
        nx = h - 1 - y;
        ny = x;
    } else if (angle == 2) {
        nx = w - 1 - x;
        ny = h - 1 - y;
    } else {
        nx = y;
        ny = w - 1 - x;
    }
}

}  // namespace

// Ordered-dither thresholds holding each of 0 to 63 exactly once; ditherGray subtracts 33 to get
// an offset of -33 to 30 around the pixel's gray.
const int kDitherMatrix8x8[8][8] = {
    {0, 32, 12, 44, 2, 34, 14, 46}, {48, 16, 60, 28, 50, 18, 62, 30},
    {8, 40, 4, 36, 10, 42, 6, 38},  {56, 24, 52, 20, 58, 26, 54, 22},
    {3, 35, 15, 47, 1, 33, 13, 45}, {51, 19, 63, 31, 49, 17, 61, 29},
    {11, 43, 7, 39, 9, 41, 5, 37},  {59, 27, 55, 23, 57, 25, 53, 21},
};

// Weighted gray (r + 2g + b) / 4, so white gives 1020 >> 2 = 255.
uint8_t rgbToGray(uint32_t color) {
    uint32_t v = channel(color, 16) + 2 * channel(color, 8) + channel(color, 0);
    return static_cast<uint8_t>(v >> 2);
}

// Quantises to the given depth, returned on a 0..255 scale. Here v runs from 0 to 1020: at 1 bpp v
// >= 512 is white, at 2 bpp v >> 8 gives 0..3 times 85, and at 3 or 4 bpp only the top bpp bits of
// the gray stay (4 bpp: 0xB7 becomes 0xB0).
uint8_t rgbToGray(uint32_t color, int bpp) {
    uint32_t v = channel(color, 16) + 2 * channel(color, 8) + channel(color, 0);
    if (bpp == 1) return (v & 0x200) ? 255 : 0;
    if (bpp == 2) return static_cast<uint8_t>((v >> 8) * 85);
    if (bpp >= 8) return static_cast<uint8_t>(v >> 2);
    return static_cast<uint8_t>((v >> 2) & (0xFF << (8 - bpp)));
}

// Keeps the top 5, 6 and 5 bits of red, green and blue.
uint16_t rgb888to565(uint32_t c) {
    return static_cast<uint16_t>(((channel(c, 16) >> 3) << 11) | ((channel(c, 8) >> 2) << 5) |
                                 (channel(c, 0) >> 3));
}

// Low bits come back as zero, so 0xFFFFFF round-trips to 0xF8FCF8.
uint32_t rgb565to888(uint16_t c) {
    return ((static_cast<uint32_t>(c >> 11) & 0x1F) << 19) |
           ((static_cast<uint32_t>(c >> 5) & 0x3F) << 10) | ((c & 0x1Fu) << 3);
}

// Turns a stored gray level into a 0xRRGGBB gray; the level is in the form setPixelLevel stores
// for that depth (a bit, 0..3, or a byte whose top bits hold the level).
uint32_t grayLevelToColor(uint32_t level, int bpp) {
    uint32_t g;
    switch (bpp) {
        case 1:
            g = level ? 0xFF : 0;
            break;
        case 2:
            g = (level & 3) * 85;
            break;
        case 3:
            // Level in the top 3 bits, with those bits repeated into the low ones: 0xE0 gives 0xE0
            // | (252 >> 3) = 0xFF, 0x20 gives 0x20 | 4 = 0x24.
            g = (level & 0xE0) | ((((level & 0xFF) / 32) * 36) >> 3);
            break;
        case 4:
            // Level in the top nibble, spread so 0xF0 gives 15 * 17 = 255.
            g = ((level & 0xFF) / 16) * 17;
            break;
        default:
            g = level & 0xFF;
            break;
    }
    // Multiplying by 0x010101 copies the gray byte into red, green and blue.
    return g * 0x010101;
}

// Returns a level in stored form: 0 or 1 at 1 bpp, 0 to 3 at 2 bpp, or a byte keeping only the top
// n bits at higher depths. The dither threshold comes from the 8x8 matrix at (x, y) modulo 8.
uint8_t ditherGray(uint32_t color, int x, int y, int bpp) {
    int m = kDitherMatrix8x8[y & 7][x & 7];
    if (bpp <= 2) {
        // Sum of channels times 85 / 256, about a third of the sum, so white gives 765 * 85 >> 8 =
        // 254.
        int g = static_cast<int>(
            (channel(color, 16) + channel(color, 8) + channel(color, 0)) * 85 >> 8);
        int white = bpp == 1 ? 1 : 3;
        // Near-black and near-white grays skip dithering, so flat dark and light areas carry no
        // noise.
        if (bpp == 1 ? g <= 15 : g < 5) return 0;
        if (bpp == 1 ? g >= 240 : g >= 250) return static_cast<uint8_t>(white);
        // Example at 1 bpp, g = 100: matrix 0 gives d = 67 and level 0, matrix 63 gives d = 130
        // and (130 >> 7) & 1 = 1, so mid-grays become a mix of black and white.
        int d = g + m - 33;
        if (d < 5) return 0;
        if (d < 250) return static_cast<uint8_t>(bpp == 1 ? (d >> 7) & 1 : (d >> 6) & 3);
        return static_cast<uint8_t>(white);
    }
    int n = bpp > 8 ? 8 : bpp;
    int g = rgbToGray(color);
    int f = (1 << n) - 1;
    int mask = (f << (8 - n)) & 0xFF;
    // The black and white thresholds are f for 3 and 4 bits; at 8 bits f
    // (255) would make every level below white black, so 15 is used there.
    int edge = std::min(f, 15);
    if (g < edge) return 0;
    if (g >= 255 - edge) return static_cast<uint8_t>(mask);
    // g is scaled up by n - 2 bits, so the matrix offset counts a quarter step at 3 bits and a
    // sixty-fourth at 8. Example at 4 bits, g = 100: matrix 0 gives 367 >> 2 = 91, stored as 0x50;
    // matrix 63 gives 430 >> 2 = 107, stored as 0x60.
    int v = ((g << (n - 2)) + m - 33) >> (n - 2);
    v = std::clamp(v, 0, 255);
    return static_cast<uint8_t>(v & mask);
}

// ---- LVDrawBuf -----------------------------------------------------------------------

void LVDrawBuf::setClipRect(const lvRect* rect) {
    // With no rectangle the clip covers the whole buffer; otherwise it is the given rectangle cut
    // to the buffer, or an empty rectangle when they do not overlap.
    lvRect whole(0, 0, width_, height_);
    if (!rect) {
        clip_ = whole;
        return;
    }
    clip_ = *rect;
    if (!clip_.intersect(whole)) clip_ = lvRect(0, 0, 0, 0);
}

// Cuts the rectangle to the clip in place; right and bottom are exclusive, as the fill loops use x
// < right. Returns false when nothing is left to draw.
bool LVDrawBuf::clipToClip(int& left, int& top, int& right, int& bottom) const {
    left = std::max(left, clip_.left);
    top = std::max(top, clip_.top);
    right = std::min(right, clip_.right);
    bottom = std::min(bottom, clip_.bottom);
    return left < right && top < bottom;
}

// Default colour of a pixel is its raw stored value; gray buffers override this to map levels to
// colours.
uint32_t LVDrawBuf::colorAt(int x, int y) const { return pixelAt(x, y); }

// r16 is in sixteenths of a pixel; each covered pixel is weighted by the area it shares with r16,
// clamped to the buffer. Example: r16 (8, 0, 40, 16) weights pixels 0, 1 and 2 of row 0 by 128,
// 256 and 128. Returns 0 when nothing is covered.
uint32_t LVDrawBuf::averageColor(const lvRect& r16) const {
    int x0 = std::max(r16.left, 0);
    int y0 = std::max(r16.top, 0);
    int64_t x1 = std::min<int64_t>(r16.right, static_cast<int64_t>(width_) * 16);
    int64_t y1 = std::min<int64_t>(r16.bottom, static_cast<int64_t>(height_) * 16);
    if (x0 >= x1 || y0 >= y1) return 0;
    uint64_t sr = 0, sg = 0, sb = 0, total = 0;
    for (int64_t y = y0 >> 4; y * 16 < y1; ++y) {
        int64_t ty0 = std::max<int64_t>(y * 16, y0), ty1 = std::min<int64_t>(y * 16 + 16, y1);
        int64_t wy = ty1 - ty0;
        if (wy <= 0) continue;
        for (int64_t x = x0 >> 4; x * 16 < x1; ++x) {
            int64_t tx0 = std::max<int64_t>(x * 16, x0), tx1 = std::min<int64_t>(x * 16 + 16, x1);
            int64_t w = (tx1 - tx0) * wy;
            if (w <= 0) continue;
            uint32_t c = colorAt(static_cast<int>(x), static_cast<int>(y));
            sr += channel(c, 16) * w;
            sg += channel(c, 8) * w;
            sb += channel(c, 0) * w;
            total += w;
        }
    }
    if (!total) return 0;
    return static_cast<uint32_t>(((sr / total) << 16) | ((sg / total) << 8) | (sb / total));
}

// x16 and y16 are in sixteenths; a and b are the fractions toward the right and lower neighbours,
// whose weights total 16 * 16, hence >> 8. At the right or bottom edge the edge pixel stands in
// for the missing neighbour. Example a = 4, b = 0: (12 * p00 + 4 * p10) / 16.
uint32_t LVDrawBuf::sampleBilinear(int x16, int y16) const {
    int x = x16 >> 4, y = y16 >> 4;
    int a = x16 & 15, b = y16 & 15;
    int x1 = x + 1 < width_ ? x + 1 : x;
    int y1 = y + 1 < height_ ? y + 1 : y;
    uint32_t p00 = colorAt(x, y), p10 = colorAt(x1, y), p01 = colorAt(x, y1), p11 = colorAt(x1, y1);
    uint32_t out = 0;
    // One pass each for blue, green and red (shifts 0, 8, 16).
    for (int shift = 0; shift <= 16; shift += 8) {
        uint32_t v = ((16 - b) * ((16 - a) * channel(p00, shift) + a * channel(p10, shift)) +
                      b * ((16 - a) * channel(p01, shift) + a * channel(p11, shift))) >>
                     8;
        out |= (v & 0xFF) << shift;
    }
    return out;
}

// Cuts a glyph to the clip, returning where it lands and the offset of its first visible source
// pixel. With hideCutGlyphs_, a glyph losing half or more of its height at the top or bottom is
// dropped entirely, and the bottom limit is the buffer height rather than the clip. Example: h =
// 10 starting 5 rows above the clip top is dropped; without the flag srcY = 5 and h = 5.
bool LVDrawBuf::clipGlyph(int& x, int& y, int& srcX, int& srcY, int& w, int& h) const {
    int fullHeight = h;
    srcX = srcY = 0;
    if (y < clip_.top) {
        int skip = clip_.top - y;
        if (hideCutGlyphs_ && skip * 2 >= fullHeight) return false;
        srcY = skip;
        h -= skip;
        y = clip_.top;
    }
    int limit = hideCutGlyphs_ ? height_ : clip_.bottom;
    if (y + h > limit) {
        int lost = y + h - limit;
        if (hideCutGlyphs_ && lost * 2 >= fullHeight) return false;
        h = limit - y;
    }
    if (x < clip_.left) {
        srcX = clip_.left - x;
        w -= srcX;
        x = clip_.left;
    }
    if (x + w > clip_.right) w = clip_.right - x;
    return w > 0 && h > 0;
}

// Scales source onto width x height at (x, y); each destination pixel maps to a source footprint
// in sixteenths. When either dimension grows, the footprint's top-left corner is sampled
// bilinearly; otherwise the footprint is area-averaged. Example: source width 100 to 50, column 3
// spans 96 to 128, that is source pixels 6 and 7.
void LVDrawBuf::drawScaledRows(const LVDrawBuf* source, int x, int y, int width, int height,
                               bool dither) {
    if (!source || width <= 0 || height <= 0) return;
    int64_t sw = source->width(), sh = source->height();
    if (sw <= 0 || sh <= 0) return;
    bool enlarge = width >= sw || height >= sh;
    for (int yy = 0; yy < height; ++yy) {
        int dy = y + yy;
        // Rows outside the clip skip all work, including the afterScaledRow call.
        if (dy < clip_.top || dy >= clip_.bottom) continue;
        int64_t sy0 = yy * sh * 16 / height;
        int64_t sy1 = (yy + 1) * sh * 16 / height;
        for (int xx = 0; xx < width; ++xx) {
            int dx = x + xx;
            if (dx < clip_.left || dx >= clip_.right) continue;
            int64_t sx0 = xx * sw * 16 / width;
            uint32_t c;
            if (enlarge) {
                c = source->sampleBilinear(static_cast<int>(sx0), static_cast<int>(sy0));
            } else {
                int64_t sx1 = (xx + 1) * sw * 16 / width;
                c = source->averageColor(lvRect(static_cast<int>(sx0), static_cast<int>(sy0),
                                                static_cast<int>(sx1), static_cast<int>(sy1)));
            }
            putScaledPixel(dx, dy, xx, yy, c, dither);
        }
        afterScaledRow(enlarge, yy, height);
    }
}

// Draws a battery outline with a terminal nub: on top when vertical, on the right otherwise.
// Rectangles under 6 pixels in either direction draw nothing.
void LVDrawBuf::drawBatteryIcon(const lvRect& rect, int level, bool vertical) {
    if (rect.width() < 6 || rect.height() < 6) return;
    uint32_t c = textColor_;
    lvRect body = rect;
    // Nub depth is a tenth of the long side, at least 2; its breadth is a centred third of the
    // short side.
    int nub = std::max(2, (vertical ? rect.height() : rect.width()) / 10);
    lvRect term;
    if (vertical) {
        body.top += nub;
        int tw = std::max(2, rect.width() / 3);
        term = lvRect(rect.left + (rect.width() - tw) / 2, rect.top,
                      rect.left + (rect.width() + tw) / 2, body.top);
    } else {
        body.right -= nub;
        int th = std::max(2, rect.height() / 3);
        term = lvRect(body.right, rect.top + (rect.height() - th) / 2, rect.right,
                      rect.top + (rect.height() + th) / 2);
    }
    fillRect(term, c);
    fillRect(body.left, body.top, body.right, body.top + 1, c);
    fillRect(body.left, body.bottom - 1, body.right, body.bottom, c);
    fillRect(body.left, body.top, body.left + 1, body.bottom, c);
    fillRect(body.right - 1, body.top, body.right, body.bottom, c);
    // The fill area sits 2 pixels inside the body, leaving a 1-pixel gap inside the 1-pixel
    // outline.
    lvRect inner(body.left + 2, body.top + 2, body.right - 2, body.bottom - 2);
    if (inner.isEmpty()) return;
    // A negative level means charging and draws only the bolt, no fill.
    if (level < 0) {
        // Charging: a bolt of two bars offset around the centre.
        int mx = (inner.left + inner.right) / 2, my = (inner.top + inner.bottom) / 2;
        if (vertical) {
            int t = std::max(1, inner.width() / 4), q = inner.height() / 4;
            fillRect(mx - t, inner.top + q, mx, my + t, c);
            fillRect(mx, my - t, mx + t, inner.bottom - q, c);
        } else {
            int t = std::max(1, inner.height() / 4), q = inner.width() / 4;
            fillRect(inner.left + q, my - t, mx + t, my, c);
            fillRect(mx - t, my, inner.right - q, my + t, c);
        }
        return;
    }
    // Fill is proportional to level, capped at 100: inner width 40 at level 55 fills 22 pixels
    // from the left, or from the bottom when vertical.
    level = std::min(level, 100);
    if (vertical) {
        int h = inner.height() * level / 100;
        fillRect(inner.left, inner.bottom - h, inner.right, inner.bottom, c);
    } else {
        int w = inner.width() * level / 100;
        fillRect(inner.left, inner.top, inner.left + w, inner.bottom, c);
    }
}

// ---- LVGrayDrawBuf ---------------------------------------------------------------------

namespace {

bool validGrayBpp(int bpp) {
    return bpp == 1 || bpp == 2 || bpp == 3 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 32;
}

// Depths 1 and 2 pack pixels MSB-first, rounded up to whole bytes (width 10 at 2 bpp gives 3
// bytes); every other depth, including 16 and 32, uses one byte per pixel.
int grayRowBytes(int width, int bpp) {
    return bpp <= 2 ? static_cast<int>((static_cast<int64_t>(width) * bpp + 7) / 8) : width;
}

// Mask of the level bits in a byte of a one-byte-per-pixel depth.
inline uint8_t byteMask(int bpp) {
    // Top bpp bits of a byte, e.g. 0xE0 for 3 bpp and 0xF0 for 4; 0xFF from 8 up.
    return bpp >= 8 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - bpp));
}

}  // namespace

// An unsupported depth is a fatal error. Size limits use the depth capped at 8, matching the
// one-byte-per-pixel rows. With externalData the pixels live in the caller's memory, laid out as
// rowBytes_ per row, and get no guard byte.
LVGrayDrawBuf::LVGrayDrawBuf(int width, int height, int bpp, uint8_t* externalData)
    : LVDrawBuf(width, height), bpp_(bpp) {
    if (!validGrayBpp(bpp)) fatalError(kDrawBufFatalCode, "wrong bpp");
    fixSize(width_, height_, bpp_ > 8 ? 8 : bpp_);
    clip_ = lvRect(0, 0, width_, height_);
    rowBytes_ = grayRowBytes(width_, bpp_);
    if (externalData) {
        ownData_ = false;
        data_ = externalData;
    } else {
        allocate();
    }
}

// Only owned storage carries the guard byte to check.
LVGrayDrawBuf::~LVGrayDrawBuf() {
    if (ownData_) checkGuard();
}

// Allocates zeroed pixels plus one trailing byte set to 0xA5; a write past the last row overwrites
// it, and checkGuard then raises a fatal error.
void LVGrayDrawBuf::allocate() {
    ownData_ = true;
    size_t n = static_cast<size_t>(rowBytes_) * static_cast<size_t>(height_);
    owned_.assign(n + 1, 0);
    owned_[n] = 0xA5;
    data_ = owned_.data();
}

// Buffers without owned storage have no guard and always pass.
bool LVGrayDrawBuf::guardIntact() const {
    if (!ownData_ || owned_.empty()) return true;
    return owned_.back() == 0xA5;
}

void LVGrayDrawBuf::checkGuard() const {
    if (!guardIntact()) fatalError(kDrawBufFatalCode, "corrupted bitmap buffer");
}

// Returns nullptr for rows outside the buffer.
uint8_t* LVGrayDrawBuf::rowPointer(int y) {
    if (y < 0 || y >= height_) return nullptr;
    return data_ + static_cast<size_t>(y) * rowBytes_;
}

const uint8_t* LVGrayDrawBuf::rowPointer(int y) const {
    if (y < 0 || y >= height_) return nullptr;
    return data_ + static_cast<size_t>(y) * rowBytes_;
}

// Returns the stored level, not a colour; out-of-range points read as 0. Example at 2 bpp, x = 5:
// byte 1, shift (3 - 1) * 2 = 4.
uint32_t LVGrayDrawBuf::pixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    const uint8_t* row = data_ + static_cast<size_t>(y) * rowBytes_;
    if (bpp_ == 1) return (row[x >> 3] >> (7 - (x & 7))) & 1;
    if (bpp_ == 2) return (row[x >> 2] >> ((3 - (x & 3)) * 2)) & 3;
    return row[x];
}

// Maps levels to gray colours, so averageColor and sampleBilinear blend real colours when this
// buffer is a scaling source.
uint32_t LVGrayDrawBuf::colorAt(int x, int y) const {
    return grayLevelToColor(pixelAt(x, y), bpp_);
}

// level must already be in stored form (see storedLevel); byte depths mask it to the level bits.
// Example at 1 bpp, x = 10: byte 1, bit shift 5. Out-of-range points are ignored.
void LVGrayDrawBuf::setPixelLevel(int x, int y, uint32_t level) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    uint8_t* row = data_ + static_cast<size_t>(y) * rowBytes_;
    if (bpp_ == 1) {
        int shift = 7 - (x & 7);
        row[x >> 3] = static_cast<uint8_t>((row[x >> 3] & ~(1 << shift)) | ((level & 1) << shift));
    } else if (bpp_ == 2) {
        int shift = (3 - (x & 3)) * 2;
        row[x >> 2] = static_cast<uint8_t>((row[x >> 2] & ~(3 << shift)) | ((level & 3) << shift));
    } else {
        row[x] = static_cast<uint8_t>(level & byteMask(bpp_));
    }
}

// Colour to stored level: rgbToGray gives 0 or 255 at 1 bpp, which becomes 0 or 1, and multiples
// of 85 at 2 bpp, which >> 6 turns into 0..3 (170 gives 2).
uint32_t LVGrayDrawBuf::storedLevel(uint32_t color) const {
    uint8_t g = rgbToGray(color, bpp_ > 8 ? 8 : bpp_);
    if (bpp_ == 1) return g >> 7;
    if (bpp_ == 2) return g >> 6;
    return g;
}

// The angle is taken modulo 4 (so -1 means 3). Pixels are copied level by level into a temporary
// buffer of the turned size.
void LVGrayDrawBuf::rotate(int angle) {
    angle &= 3;
    if (angle == 0) return;
    int w = width_, h = height_;
    int nw = angle == 2 ? w : h, nh = angle == 2 ? h : w;
    LVGrayDrawBuf tmp(nw, nh, bpp_);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t v = pixelAt(x, y);
            int nx, ny;
            rotatedPixel(angle, w, h, x, y, nx, ny);
            tmp.setPixelLevel(nx, ny, v);
        }
    // A half turn keeps the size, so external memory receives the result and stays in use; any
    // other turn moves the buffer onto owned storage.
    if (!ownData_ && angle == 2) {
        std::memcpy(data_, tmp.data_, static_cast<size_t>(rowBytes_) * height_);
        return;
    }
    checkGuard();
    width_ = nw;
    height_ = nh;
    rowBytes_ = tmp.rowBytes_;
    owned_.swap(tmp.owned_);
    data_ = owned_.data();
    ownData_ = true;
    // Points tmp at the vector it now holds rather than at the pixels this buffer took over.
    tmp.data_ = tmp.owned_.data();
    clip_ = lvRect(0, 0, width_, height_);
}

// Complements every stored byte, so level 0 and the top level swap; the guard is checked
// afterwards.
void LVGrayDrawBuf::invertAll() {
    size_t n = static_cast<size_t>(rowBytes_) * height_;
    for (size_t i = 0; i < n; ++i) data_[i] = static_cast<uint8_t>(~data_[i]);
    checkGuard();
}

// Resets the clip to the whole buffer first, so the fill covers everything; the clip stays reset.
void LVGrayDrawBuf::clearTo(uint32_t color) {
    clip_ = lvRect(0, 0, width_, height_);
    fillRect(0, 0, width_, height_, color);
}

void LVGrayDrawBuf::fillRect(int left, int top, int right, int bottom, uint32_t color) {
    if (!clipToClip(left, top, right, bottom)) return;
    uint32_t level = storedLevel(color);
    // One-byte depths fill each row with memset; packed depths set pixels one by one.
    if (bpp_ > 2) {
        for (int y = top; y < bottom; ++y)
            std::memset(data_ + static_cast<size_t>(y) * rowBytes_ + left, static_cast<int>(level),
                        static_cast<size_t>(right - left));
    } else {
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) setPixelLevel(x, y, level);
    }
    checkGuard();
}

// The pattern repeats every 4 rows and 8 columns, MSB first: a set bit picks color1. Example: x =
// 9 uses bit 0x40 of pattern[y & 3].
void LVGrayDrawBuf::fillRectWithPattern(int left, int top, int right, int bottom, uint32_t color0,
                                        uint32_t color1, const uint8_t pattern[4]) {
    if (!pattern || !clipToClip(left, top, right, bottom)) return;
    uint32_t l0 = storedLevel(color0), l1 = storedLevel(color1);
    for (int y = top; y < bottom; ++y) {
        uint8_t p = pattern[y & 3];
        for (int x = left; x < right; ++x) setPixelLevel(x, y, (p & (0x80 >> (x & 7))) ? l1 : l0);
    }
    checkGuard();
}

// At byte depths the complement is masked to the level bits; at 1 bpp each bit flips.
void LVGrayDrawBuf::invertRect(int left, int top, int right, int bottom) {
    if (!clipToClip(left, top, right, bottom)) return;
    for (int y = top; y < bottom; ++y) {
        uint8_t* row = data_ + static_cast<size_t>(y) * rowBytes_;
        if (bpp_ > 2) {
            uint8_t mask = byteMask(bpp_);
            for (int x = left; x < right; ++x) row[x] = static_cast<uint8_t>(~row[x] & mask);
        } else if (bpp_ == 2) {
            // Only black and white swap; the two middle levels stay.
            for (int x = left; x < right; ++x) {
                uint32_t v = pixelAt(x, y);
                if (v == 0 || v == 3) setPixelLevel(x, y, 3 - v);
            }
        } else {
            for (int x = left; x < right; ++x) setPixelLevel(x, y, pixelAt(x, y) ^ 1);
        }
    }
    checkGuard();
}

// Always reallocates owned, zeroed storage, even at the same size, so the pixels are lost and
// external memory is no longer used.
void LVGrayDrawBuf::resize(int width, int height) {
    if (ownData_) checkGuard();
    fixSize(width, height, bpp_ > 8 ? 8 : bpp_);
    width_ = width;
    height_ = height;
    rowBytes_ = grayRowBytes(width_, bpp_);
    allocate();
    clip_ = lvRect(0, 0, width_, height_);
}

void LVGrayDrawBuf::drawImage(const LVImageSourceRef& image, int x, int y, int width, int height,
                              bool dither) {
    drawImageSource(image, x, y, width, height, dither);
    checkGuard();
}

// bitmap holds one coverage byte per pixel, rows of the unclipped width, kept in stride before
// clipGlyph shrinks width. palette[0], when given, replaces the text colour.
void LVGrayDrawBuf::blendGlyph(int x, int y, const uint8_t* bitmap, int width, int height,
                               const uint32_t* palette) {
    if (!bitmap || width <= 0 || height <= 0) return;
    int stride = width;
    int srcX, srcY;
    if (!clipGlyph(x, y, srcX, srcY, width, height)) return;
    uint32_t color = palette ? palette[0] : textColor_;
    // At 1 bpp a pixel whose coverage has bit 0x80 set becomes level 0 whatever the colour.
    if (bpp_ == 1) {
        for (int r = 0; r < height; ++r) {
            const uint8_t* src = bitmap + static_cast<size_t>(srcY + r) * stride + srcX;
            for (int i = 0; i < width; ++i)
                if (src[i] & 0x80) setPixelLevel(x + i, y + r, 0);
        }
    } else if (bpp_ == 2) {
        // Colour as a 2-bit level (weighted sum >> 8). Coverage under 64 is skipped, 192 and up
        // sets the level, and between them h = c / 16 mixes in sixteenths. Example: old 3, colour
        // 0, c = 128 gives h = 8 and (3 * 7) >> 4 = 1.
        uint32_t w = (channel(color, 16) + 2 * channel(color, 8) + channel(color, 0)) >> 8;
        for (int r = 0; r < height; ++r) {
            const uint8_t* src = bitmap + static_cast<size_t>(srcY + r) * stride + srcX;
            for (int i = 0; i < width; ++i) {
                uint32_t c = src[i];
                if (c < 64) continue;
                if (c >= 192) {
                    setPixelLevel(x + i, y + r, w);
                    continue;
                }
                uint32_t old = pixelAt(x + i, y + r);
                uint32_t h = c / 16;
                setPixelLevel(x + i, y + r, ((old * (15 - h) + w * h) >> 4) & 3);
            }
        }
    } else {
        // At byte depths coverage 0 is skipped, coverage at or above the mask (255 at 8 bpp, 0xF0
        // at 4) writes the level, and anything between mixes by c / 256 and keeps the level bits.
        uint8_t mask = byteMask(bpp_);
        uint32_t full = mask;
        uint32_t level = rgbToGray(color) & mask;
        for (int r = 0; r < height; ++r) {
            const uint8_t* src = bitmap + static_cast<size_t>(srcY + r) * stride + srcX;
            uint8_t* dst = data_ + static_cast<size_t>(y + r) * rowBytes_ + x;
            for (int i = 0; i < width; ++i) {
                uint32_t c = src[i];
                if (c == 0) continue;
                if (c >= full) {
                    dst[i] = static_cast<uint8_t>(level);
                    continue;
                }
                dst[i] = static_cast<uint8_t>(mask & ((level * c + dst[i] * (256 - c)) >> 8));
            }
        }
    }
    checkGuard();
}

// Same depth, same size, origin (0, 0) and a full-buffer clip copy all bytes at once. Otherwise
// pixels inside the target's clip are copied: levels directly at the same gray depth, or through a
// colour that the target re-quantises. Targets that are neither gray nor colour buffers receive
// nothing.
void LVGrayDrawBuf::drawInto(LVDrawBuf* target, int x, int y) const {
    if (!target) return;
    auto* gray = dynamic_cast<LVGrayDrawBuf*>(target);
    lvRect clip = target->clipRect();
    if (gray && gray->bpp_ == bpp_ && target->width() == width_ && target->height() == height_ &&
        x == 0 && y == 0 && clip == lvRect(0, 0, width_, height_)) {
        std::memcpy(gray->data_, data_, static_cast<size_t>(rowBytes_) * height_);
        gray->checkGuard();
        return;
    }
    auto* colour = dynamic_cast<LVColorDrawBuf*>(target);
    int y0 = std::max(clip.top - y, 0), y1 = std::min(clip.bottom - y, height_);
    int x0 = std::max(clip.left - x, 0), x1 = std::min(clip.right - x, width_);
    for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx) {
            uint32_t level = pixelAt(xx, yy);
            if (gray && gray->bpp_ == bpp_) {
                gray->setPixelLevel(x + xx, y + yy, level);
            } else {
                uint32_t c = grayLevelToColor(level, bpp_);
                if (gray)
                    gray->setPixelLevel(x + xx, y + yy, gray->storedLevel(c));
                else if (colour)
                    colour->setPixel(x + xx, y + yy, c);
            }
        }
    if (gray) gray->checkGuard();
}

// Dither positions are relative to the scaled image, so the pattern does not shift with the
// drawing position.
void LVGrayDrawBuf::putScaledPixel(int dx, int dy, int xx, int yy, uint32_t color, bool dither) {
    if (dither)
        setPixelLevel(dx, dy, ditherGray(color, xx, yy, bpp_));
    else
        setPixelLevel(dx, dy, storedLevel(color));
}

// After each row, a damaged guard is logged with the row and kind of scaling, then checkGuard
// stops with a fatal error.
void LVGrayDrawBuf::afterScaledRow(bool enlarge, int yy, int height) {
    if (guardIntact()) return;
    LOG_ERROR(enlarge ? "lin interpolation, corrupted buffer, yy=%d of %d"
                      : "area avg, corrupted buffer, yy=%d of %d",
              yy, height);
    checkGuard();
}

void LVGrayDrawBuf::drawScaled(const LVDrawBuf* source, int x, int y, int width, int height,
                               bool dither) {
    drawScaledRows(source, x, y, width, height, dither);
}

// The top byte is transparency: 0xFF... skips the pixel, any other nonzero top byte blends with
// the current colour through blendT. Example: 0x80FFFFFF over black gives red (255 * 128) >> 8 =
// 127. Dithering applies only below 8 bpp.
void LVGrayDrawBuf::putImagePixel(int dx, int dy, int xx, int yy, uint32_t color, bool dither) {
    if (color >= 0xFF000000) return;
    if (color > 0xFFFFFF) color = blendT(colorAt(dx, dy), color);
    if (dither && bpp_ < 8)
        setPixelLevel(dx, dy, ditherGray(color, xx, yy, bpp_));
    else
        setPixelLevel(dx, dy, storedLevel(color));
}

// ---- LVColorDrawBuf --------------------------------------------------------------------

LVColorDrawBuf::LVColorDrawBuf(int width, int height, int bpp) : LVDrawBuf(width, height) {
    // Any depth other than 16 becomes 32.
    bpp_ = bpp == 16 ? 16 : 32;
    fixSize(width_, height_, bpp_);
    clip_ = lvRect(0, 0, width_, height_);
    rowBytes_ = width_ * bpp_ / 8;
    allocate();
}

LVColorDrawBuf::~LVColorDrawBuf() = default;

// Only the vector matching bpp_ holds pixels, one zeroed element per pixel with stride width_; the
// other is emptied.
void LVColorDrawBuf::allocate() {
    size_t n = static_cast<size_t>(width_) * height_;
    if (bpp_ == 16) {
        data16_.assign(n, 0);
        data32_.clear();
    } else {
        data32_.assign(n, 0);
        data16_.clear();
    }
}

// Hands out the typed row as bytes; nullptr for rows outside the buffer.
uint8_t* LVColorDrawBuf::rowPointer(int y) {
    if (y < 0 || y >= height_) return nullptr;
    size_t off = static_cast<size_t>(y) * width_;
    return bpp_ == 16 ? reinterpret_cast<uint8_t*>(data16_.data() + off)
                      : reinterpret_cast<uint8_t*>(data32_.data() + off);
}

const uint8_t* LVColorDrawBuf::rowPointer(int y) const {
    return const_cast<LVColorDrawBuf*>(this)->rowPointer(y);
}

uint32_t* LVColorDrawBuf::row32(int y) { return data32_.data() + static_cast<size_t>(y) * width_; }
uint16_t* LVColorDrawBuf::row16(int y) { return data16_.data() + static_cast<size_t>(y) * width_; }

// 16-bit pixels come back expanded from 565; 32-bit pixels lose their top byte.
uint32_t LVColorDrawBuf::pixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    size_t i = static_cast<size_t>(y) * width_ + x;
    return bpp_ == 16 ? rgb565to888(data16_[i]) : (data32_[i] & 0xFFFFFF);
}

// 16-bit storage keeps only the top 5/6/5 bits of each channel; the top byte is dropped at 32
// bits.
void LVColorDrawBuf::setPixel(int x, int y, uint32_t color) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    size_t i = static_cast<size_t>(y) * width_ + x;
    if (bpp_ == 16)
        data16_[i] = rgb888to565(color);
    else
        data32_[i] = color & 0xFFFFFF;
}

// The vector for the unused depth is sized 0, so the swaps leave it empty as allocate does.
void LVColorDrawBuf::rotate(int angle) {
    angle &= 3;
    if (angle == 0) return;
    int w = width_, h = height_;
    int nw = angle == 2 ? w : h, nh = angle == 2 ? h : w;
    std::vector<uint32_t> n32(bpp_ == 32 ? static_cast<size_t>(w) * h : 0);
    std::vector<uint16_t> n16(bpp_ == 16 ? static_cast<size_t>(w) * h : 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int nx, ny;
            rotatedPixel(angle, w, h, x, y, nx, ny);
            size_t from = static_cast<size_t>(y) * w + x, to = static_cast<size_t>(ny) * nw + nx;
            if (bpp_ == 16)
                n16[to] = data16_[from];
            else
                n32[to] = data32_[from];
        }
    data16_.swap(n16);
    data32_.swap(n32);
    width_ = nw;
    height_ = nh;
    rowBytes_ = width_ * bpp_ / 8;
    clip_ = lvRect(0, 0, width_, height_);
}

void LVColorDrawBuf::clearTo(uint32_t color) {
    clip_ = lvRect(0, 0, width_, height_);
    if (bpp_ == 16)
        std::fill(data16_.begin(), data16_.end(), rgb888to565(color));
    else
        std::fill(data32_.begin(), data32_.end(), color & 0xFFFFFF);
}

// The top byte of color is transparency: 255 draws nothing, 0 fills plainly, anything between
// blends with the existing pixels.
void LVColorDrawBuf::fillRect(int left, int top, int right, int bottom, uint32_t color) {
    if (!clipToClip(left, top, right, bottom)) return;
    uint32_t t = color >> 24;
    if (t >= 255) return;
    for (int y = top; y < bottom; ++y) {
        if (bpp_ == 16) {
            uint16_t* row = row16(y);
            uint16_t c = rgb888to565(color);
            for (int x = left; x < right; ++x) row[x] = t ? blend565T(row[x], c, t) : c;
        } else {
            uint32_t* row = row32(y);
            if (!t)
                std::fill(row + left, row + right, color & 0xFFFFFF);
            else
                for (int x = left; x < right; ++x) row[x] = blendT(row[x], color);
        }
    }
}

void LVColorDrawBuf::fillRectWithPattern(int left, int top, int right, int bottom, uint32_t color0,
                                         uint32_t color1, const uint8_t pattern[4]) {
    if (!pattern || !clipToClip(left, top, right, bottom)) return;
    for (int y = top; y < bottom; ++y) {
        uint8_t p = pattern[y & 3];
        for (int x = left; x < right; ++x)
            setPixel(x, y, (p & (0x80 >> (x & 7))) ? color1 : color0);
    }
}

void LVColorDrawBuf::invertRect(int left, int top, int right, int bottom) {
    // Colour buffers are left unchanged.
    (void)left;
    (void)top;
    (void)right;
    (void)bottom;
}

// Keeps the pixels when the size (after fixSize) is unchanged; a new size gives zeroed storage.
void LVColorDrawBuf::resize(int width, int height) {
    fixSize(width, height, bpp_);
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    rowBytes_ = width_ * bpp_ / 8;
    allocate();
    clip_ = lvRect(0, 0, width_, height_);
}

void LVColorDrawBuf::drawImage(const LVImageSourceRef& image, int x, int y, int width, int height,
                               bool dither) {
    drawImageSource(image, x, y, width, height, dither);
}

// 32 bpp: coverage 240 and up writes the colour, 0 and 1 leave the pixel, and between, t = c >> 1
// weights out of 127. Example: c = 128 over black at red 255 gives (255 * 64) >> 7 = 127.
void LVColorDrawBuf::blendGlyph(int x, int y, const uint8_t* bitmap, int width, int height,
                                const uint32_t* palette) {
    if (!bitmap || width <= 0 || height <= 0) return;
    int stride = width;
    int srcX, srcY;
    if (!clipGlyph(x, y, srcX, srcY, width, height)) return;
    uint32_t color = (palette ? palette[0] : textColor_) & 0xFFFFFF;
    if (bpp_ == 32) {
        uint32_t cr = channel(color, 16), cg = channel(color, 8), cb = channel(color, 0);
        for (int r = 0; r < height; ++r) {
            const uint8_t* src = bitmap + static_cast<size_t>(srcY + r) * stride + srcX;
            uint32_t* dst = row32(y + r) + x;
            for (int i = 0; i < width; ++i) {
                uint32_t c = src[i];
                if (c >= 240) {
                    dst[i] = color;
                } else if (c > 1) {
                    uint32_t t = c >> 1, o = dst[i];
                    uint32_t nr = (channel(o, 16) * (127 - t) + cr * t) >> 7;
                    uint32_t ng = (channel(o, 8) * (127 - t) + cg * t) >> 7;
                    uint32_t nb = (channel(o, 0) * (127 - t) + cb * t) >> 7;
                    dst[i] = (nr << 16) | (ng << 8) | nb;
                }
            }
        }
    } else {
        // 16 bpp works on 565 fields: coverage over 15 blends with h = c >> 4 sixteenths against
        // 15 - h of the old value.
        uint16_t c565 = rgb888to565(color);
        uint32_t cr = c565 >> 11, cg = (c565 >> 5) & 0x3F, cb = c565 & 0x1F;
        for (int r = 0; r < height; ++r) {
            const uint8_t* src = bitmap + static_cast<size_t>(srcY + r) * stride + srcX;
            uint16_t* dst = row16(y + r) + x;
            for (int i = 0; i < width; ++i) {
                uint32_t c = src[i];
                if (c >= 240) {
                    dst[i] = c565;
                } else if (c > 15) {
                    uint32_t h = c >> 4, o = dst[i];
                    uint32_t nr = (cr * h + (o >> 11) * (15 - h)) >> 4;
                    uint32_t ng = (cg * h + ((o >> 5) & 0x3F) * (15 - h)) >> 4;
                    uint32_t nb = (cb * h + (o & 0x1F) * (15 - h)) >> 4;
                    dst[i] = static_cast<uint16_t>((nr << 11) | (ng << 5) | nb);
                }
            }
        }
    }
}

// Matching depth, size, origin (0, 0) and full clip copy the pixel vectors whole; otherwise pixels
// inside the target's clip go through setPixel or the gray target's storedLevel.
void LVColorDrawBuf::drawInto(LVDrawBuf* target, int x, int y) const {
    if (!target) return;
    lvRect clip = target->clipRect();
    auto* colour = dynamic_cast<LVColorDrawBuf*>(target);
    if (colour && colour->bpp_ == bpp_ && colour->width_ == width_ && colour->height_ == height_ &&
        x == 0 && y == 0 && clip == lvRect(0, 0, width_, height_)) {
        colour->data16_ = data16_;
        colour->data32_ = data32_;
        return;
    }
    auto* gray = dynamic_cast<LVGrayDrawBuf*>(target);
    int y0 = std::max(clip.top - y, 0), y1 = std::min(clip.bottom - y, height_);
    int x0 = std::max(clip.left - x, 0), x1 = std::min(clip.right - x, width_);
    for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx) {
            uint32_t c = pixelAt(xx, yy);
            if (colour)
                colour->setPixel(x + xx, y + yy, c);
            else if (gray)
                gray->setPixelLevel(x + xx, y + yy, gray->storedLevel(c));
        }
    if (gray) gray->checkGuard();
}

// Colour buffers write the sampled colour as is; there is no dithering here.
void LVColorDrawBuf::putScaledPixel(int dx, int dy, int xx, int yy, uint32_t color, bool dither) {
    (void)xx;
    (void)yy;
    (void)dither;
    setPixel(dx, dy, color);
}

void LVColorDrawBuf::drawScaled(const LVDrawBuf* source, int x, int y, int width, int height,
                                bool dither) {
    drawScaledRows(source, x, y, width, height, dither);
}

// dx and dy are not checked here; drawPicture and the decode callback pass only points inside the
// clip. 32 bpp skips a top byte of 0xFF and blends any other nonzero one; 16 bpp treats under 0x10
// as opaque, skips 0xF0 and up, and blends between.
void LVColorDrawBuf::putImagePixel(int dx, int dy, int xx, int yy, uint32_t color, bool dither) {
    (void)xx;
    (void)yy;
    (void)dither;
    size_t i = static_cast<size_t>(dy) * width_ + dx;
    if (bpp_ == 32) {
        if (color >= 0xFF000000) return;
        data32_[i] = color > 0xFFFFFF ? blendT(data32_[i], color) : color;
    } else {
        if (color < 0x10000000)
            data16_[i] = rgb888to565(color);
        else if (color < 0xF0000000)
            data16_[i] = blend565T(data16_[i], rgb888to565(color), color >> 24);
    }
}

// ---- drawing an image source ------------------------------------------------------------

void LVDrawBuf::drawImageSource(const LVImageSourceRef& image, int x, int y, int width, int height,
                                bool dither) {
    // Three routes: a kept decoded picture of this size, a scaled decode into a picture of the
    // drawn size, or streaming rows through LVImageScaledDrawCallback.
    if (!image || width <= 0 || height <= 0) return;
    // A document's picture, decoded once for this size.
    if (LVDecodedPictureRef kept = image->keptPicture(width, height)) {
        drawPicture(*kept, x, y, dither);
        return;
    }
    // A picture larger than its place is decoded at the drawn size, so that
    // nothing is held at its own size.
    bool larger = image->width() > width || image->height() > height;
    // The scaled decode is used only when 4 bytes per drawn pixel fit within kMaxDecodedBytes.
    if (larger && static_cast<int64_t>(width) * height * 4 <= kMaxDecodedBytes) {
        LVDecodedPicture picture(width, height);
        image->decodeScaled(picture);
        drawPicture(picture, x, y, dither);
        return;
    }
    LVImageScaledDrawCallback cb(this, image, x, y, width, height, dither);
    image->decode(&cb);
}

void LVDrawBuf::drawPicture(const LVDecodedPicture& picture, int x, int y, bool dither) {
    int w = picture.width, h = picture.height;
    // A picture whose pixel count is not width times height draws nothing.
    if (picture.pixels.size() != static_cast<size_t>(std::max(w, 0)) * std::max(h, 0)) return;
    lvRect clip = clipRect();
    // The clip is worked out in 64 bits so large offsets cannot overflow; xx and yy stay
    // picture-relative for dithering.
    int64_t x0 = std::max<int64_t>(clip.left - static_cast<int64_t>(x), 0),
            x1 = std::min<int64_t>(clip.right - static_cast<int64_t>(x), w);
    int64_t y0 = std::max<int64_t>(clip.top - static_cast<int64_t>(y), 0),
            y1 = std::min<int64_t>(clip.bottom - static_cast<int64_t>(y), h);
    for (int64_t yy = y0; yy < y1; ++yy) {
        const uint32_t* row = picture.pixels.data() + yy * w;
        for (int64_t xx = x0; xx < x1; ++xx)
            putImagePixel(static_cast<int>(x + xx), static_cast<int>(y + yy), static_cast<int>(xx),
                          static_cast<int>(yy), row[xx], dither);
    }
}

LVImageScaledDrawCallback::LVImageScaledDrawCallback(LVDrawBuf* target,
                                                     const LVImageSourceRef& image, int x, int y,
                                                     int width, int height, bool dither)
    : target_(target),
      image_(image.get()),
      x_(x),
      y_(y),
      width_(width),
      height_(height),
      dither_(dither) {}

void LVImageScaledDrawCallback::onDecodeStart(LVImageSource* source) {
    // The rows come from the source that decodes (a proxy hands the work to
    // a freshly opened one): its size is the length of every row.
    LVImageSource* from = source ? source : image_;
    // Without a source or image, both sizes are 0 and onRowDecoded draws nothing.
    srcWidth_ = from ? from->width() : 0;
    srcHeight_ = from ? from->height() : 0;
    // columnMap_ is indexed by destination column in onRowDecoded to pick the source pixel.
    columnMap_ = nearestColumns(srcWidth_, width_);
}

bool LVImageScaledDrawCallback::onRowDecoded(LVImageSource* source, int y, const uint32_t* row) {
    (void)source;
    if (!row || !target_ || y < 0 || y >= srcHeight_ || srcWidth_ <= 0 || width_ <= 0) return true;
    lvRect clip = target_->clipRect();
    // Source row y fills destination rows r0 to r1 - 1. Example: 200 source rows onto 100 give y =
    // 5 row 2 and y = 4 none; 50 onto 100 give y = 5 rows 10 and 11.
    int64_t r0 = static_cast<int64_t>(y) * height_ / srcHeight_;
    int64_t r1 = std::min<int64_t>(static_cast<int64_t>(y + 1) * height_ / srcHeight_, height_);
    int x0 = std::max(clip.left - x_, 0),
        x1 = std::min<int64_t>(clip.right - static_cast<int64_t>(x_), width_);
    for (int64_t yy = r0; yy < r1; ++yy) {
        int64_t dy = y_ + yy;
        if (dy < clip.top || dy >= clip.bottom) continue;
        for (int xx = x0; xx < x1; ++xx) {
            int sc = columnMap_[static_cast<size_t>(xx)];
            // Keeps the mapped column inside the decoded row.
            if (sc >= srcWidth_) sc = srcWidth_ - 1;
            target_->putImagePixel(x_ + xx, static_cast<int>(dy), xx, static_cast<int>(yy), row[sc],
                                   dither_);
        }
    }
    // Returns true in every case, including rejected rows.
    return true;
}

// Nothing to finish: rows are drawn as they arrive, and failure is ignored.
void LVImageScaledDrawCallback::onDecodeEnd(LVImageSource* source, bool failed) {
    (void)source;
    (void)failed;
}
