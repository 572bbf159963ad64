// PNG pictures through libpng.
//
// libpng reports errors with longjmp back into decodePng, so that function
// and the read callback hold no object with a destructor; buffers are plain
// allocations released in one cleanup path. Warnings (benign problems such as
// a known-incorrect colour profile) are logged and the decode goes on.
//
// A full decode lets libpng expand every row to 8-bit BGRA. A decode to a
// drawn size (decodeScaled) reads the rows in the file's own sample layout
// and converts only the pixels the picture shows, each exactly as those
// transformations would: libpng still inflates every row, but nothing is
// expanded or held beyond one row of the file and the picture itself, which
// is how an interlaced picture is assembled at the drawn size.
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/log.h"
#include "graphics/imagedecoders.h"

namespace {

// Largest ancillary chunk libpng will hold in memory.
constexpr png_alloc_size_t kMaxChunkBytes = 8u * 1024 * 1024;
constexpr png_uint_32 kMaxPngSide = 65535;

struct PngJob {
    png_structp png;
    png_infop info;
    LVStream* stream;
    LVImageSource* source;
    LVImageDecoderCallback* callback;
    LVDecodedPicture* picture;  // decodeScaled's target, else null
    bool started;
    bool rowsDone;  // every row was delivered
    int width;
    int height;
    int* sourceWidth;  // the source's own fields, set once the header is read
    int* sourceHeight;
    png_bytep rowBytes;  // one row of 4-byte pixels
    png_bytep image;     // the whole picture, for interlaced files
    png_bytepp rowPtrs;  // row pointers into image
    uint32_t* colours;   // one row of colours
    int* columns;        // decodeScaled: the source column of each picture column
};

void pngError(png_structp png, png_const_charp message) {
    LOG_ERROR("png error: %s", message ? message : "");
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp message) {
    LOG_WARN("png warning: %s", message ? message : "");
}

void pngRead(png_structp png, png_bytep data, png_size_t length) {
    PngJob* job = static_cast<PngJob*>(png_get_io_ptr(png));
    lvsize_t got = 0;
    if (length > 0x7FFFFFFF ||
        job->stream->Read(data, static_cast<lvsize_t>(length), &got) != ResultOk || got != length)
        png_error(png, "read error or premature end of file");
}

void release(PngJob* job) {
    if (job->png) png_destroy_read_struct(&job->png, job->info ? &job->info : nullptr, nullptr);
    job->png = nullptr;
    job->info = nullptr;
    std::free(job->rowBytes);
    std::free(job->image);
    std::free(job->rowPtrs);
    std::free(job->colours);
    std::free(job->columns);
    job->rowBytes = job->image = nullptr;
    job->rowPtrs = nullptr;
    job->colours = nullptr;
    job->columns = nullptr;
}

// Sample i (0-based, in samples across the row) of a raw row of bitDepth.
inline unsigned sampleAt(png_const_bytep row, int64_t i, int bitDepth) {
    switch (bitDepth) {
        case 16:
            return (static_cast<unsigned>(row[2 * i]) << 8) | row[2 * i + 1];
        case 8:
            return row[i];
        default: {
            int64_t bit = i * bitDepth;
            int shift = 8 - bitDepth - static_cast<int>(bit & 7);
            return (row[bit >> 3] >> shift) & ((1u << bitDepth) - 1);
        }
    }
}

// The colour 0xTTRRGGBB the full decode's transformations give pixel x of a
// raw row: palette and gray expanded, the transparency chunk turned into
// alpha, 16-bit samples cut to their high byte, T = 255 - alpha.
struct RawPixels {
    int colorType;
    int bitDepth;
    png_colorp palette;
    int paletteSize;
    png_bytep transAlpha;  // palette transparency
    int transCount;
    png_color_16p transColor;  // gray or RGB transparency, null without

    uint32_t at(png_const_bytep row, int64_t x) const {
        unsigned maxv = (1u << bitDepth) - 1;
        auto to8 = [&](unsigned v) {
            return bitDepth == 16 ? v >> 8 : bitDepth == 8 ? v : v * 255 / maxv;
        };
        unsigned r = 0, g = 0, b = 0, a = 255;
        switch (colorType) {
            case PNG_COLOR_TYPE_GRAY: {
                unsigned v = sampleAt(row, x, bitDepth);
                r = g = b = to8(v);
                if (transColor && v == transColor->gray) a = 0;
                break;
            }
            case PNG_COLOR_TYPE_RGB: {
                unsigned vr = sampleAt(row, 3 * x, bitDepth),
                         vg = sampleAt(row, 3 * x + 1, bitDepth),
                         vb = sampleAt(row, 3 * x + 2, bitDepth);
                r = to8(vr);
                g = to8(vg);
                b = to8(vb);
                if (transColor && vr == transColor->red && vg == transColor->green &&
                    vb == transColor->blue)
                    a = 0;
                break;
            }
            case PNG_COLOR_TYPE_PALETTE: {
                unsigned i = sampleAt(row, x, bitDepth);
                if (static_cast<int>(i) < paletteSize) {
                    r = palette[i].red;
                    g = palette[i].green;
                    b = palette[i].blue;
                }
                if (static_cast<int>(i) < transCount) a = transAlpha[i];
                break;
            }
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                r = g = b = to8(sampleAt(row, 2 * x, bitDepth));
                a = to8(sampleAt(row, 2 * x + 1, bitDepth));
                break;
            default:  // PNG_COLOR_TYPE_RGB_ALPHA
                r = to8(sampleAt(row, 4 * x, bitDepth));
                g = to8(sampleAt(row, 4 * x + 1, bitDepth));
                b = to8(sampleAt(row, 4 * x + 2, bitDepth));
                a = to8(sampleAt(row, 4 * x + 3, bitDepth));
                break;
        }
        return ((255u - a) << 24) | (r << 16) | (g << 8) | b;
    }
};

// decodeScaled's body, after the header: every row of every pass is read in
// the file's own layout; a row some picture row shows converts the columns
// the picture shows that its pass carries.
void readScaled(PngJob* job, int bitDepth, int colorType, bool interlaced) {
    LVDecodedPicture& pic = *job->picture;
    const int tw = pic.width, th = pic.height, sw = job->width, sh = job->height;
    RawPixels raw{colorType, bitDepth, nullptr, 0, nullptr, 0, nullptr};
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_get_PLTE(job->png, job->info, &raw.palette, &raw.paletteSize);
    if (png_get_valid(job->png, job->info, PNG_INFO_tRNS)) {
        png_color_16p color = nullptr;
        png_get_tRNS(job->png, job->info, &raw.transAlpha, &raw.transCount, &color);
        if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_RGB)
            raw.transColor = color;
        if (colorType != PNG_COLOR_TYPE_PALETTE) raw.transCount = 0;
    }
    if (!raw.palette) raw.paletteSize = 0;
    if (!raw.transAlpha) raw.transCount = 0;
    // No interlace handling: libpng hands over each pass's own reduced rows,
    // which are placed here, not expanded to full rows and merged.
    png_read_update_info(job->png, job->info);
    size_t rowSize = png_get_rowbytes(job->png, job->info);
    int channels = png_get_channels(job->png, job->info);
    if (rowSize != (static_cast<size_t>(sw) * channels * bitDepth + 7) / 8)
        png_error(job->png, "unexpected row layout");
    job->rowBytes = static_cast<png_bytep>(std::malloc(rowSize));
    job->columns = static_cast<int*>(std::malloc(static_cast<size_t>(tw) * sizeof(int)));
    if (!job->rowBytes || !job->columns) png_error(job->png, "out of memory");
    // The columns nearestColumns gives, computed here: nothing with a
    // destructor may live across png_read_row.
    for (int64_t x = 0; x < tw; ++x)
        job->columns[x] = static_cast<int>(std::min<int64_t>(x * sw / tw, sw - 1));
    uint32_t* out = pic.pixels.data();
    for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
        int rows = interlaced ? static_cast<int>(PNG_PASS_ROWS(sh, pass)) : sh;
        int cols = interlaced ? static_cast<int>(PNG_PASS_COLS(sw, pass)) : sw;
        if (rows == 0 || cols == 0) continue;  // libpng skips an empty pass
        for (int i = 0; i < rows; ++i) {
            png_read_row(job->png, job->rowBytes, nullptr);
            int y = interlaced ? static_cast<int>(PNG_ROW_FROM_PASS_ROW(i, pass)) : i;
            int64_t r0 = static_cast<int64_t>(y) * th / sh;
            int64_t r1 = std::min<int64_t>(static_cast<int64_t>(y + 1) * th / sh, th);
            if (r0 >= r1) continue;
            uint32_t* line = out + r0 * tw;
            for (int x = 0; x < tw; ++x) {
                int sx = job->columns[x];
                if (!interlaced) {
                    line[x] = raw.at(job->rowBytes, sx);
                } else if (PNG_COL_IN_INTERLACE_PASS(sx, pass)) {
                    int j = (sx - static_cast<int>(PNG_PASS_START_COL(pass))) >>
                            PNG_PASS_COL_SHIFT(pass);
                    line[x] = raw.at(job->rowBytes, j);
                }
            }
            for (int64_t r = r0 + 1; r < r1; ++r)
                for (int x = 0; x < tw; ++x)
                    if (!interlaced || PNG_COL_IN_INTERLACE_PASS(job->columns[x], pass))
                        out[r * tw + x] = line[x];
        }
    }
}

void deliverRow(PngJob* job, int y, png_const_bytep p) {
    // Bytes B, G, R, T after the transforms (T = 255 - alpha, or the filler 0).
    for (int x = 0; x < job->width; ++x, p += 4)
        job->colours[x] = (static_cast<uint32_t>(p[3]) << 24) |
                          (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) |
                          p[0];
    job->callback->onRowDecoded(job->source, y, job->colours);
}

// 0 success, 1 failure.
int decodePng(PngJob* job) {
    job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, pngError, pngWarning);
    if (!job->png) return 1;
    if (setjmp(png_jmpbuf(job->png))) {
        if (job->rowsDone) {
            // Damage after the pixel data (a missing end chunk) loses nothing.
            if (job->callback) job->callback->onDecodeEnd(job->source, false);
            release(job);
            return 0;
        }
        job->width = job->height = 0;
        *job->sourceWidth = *job->sourceHeight = 0;
        if (job->callback && job->started) job->callback->onDecodeEnd(job->source, true);
        release(job);
        return 1;
    }
    job->info = png_create_info_struct(job->png);
    if (!job->info) png_error(job->png, "cannot create png info struct");
    png_set_user_limits(job->png, kMaxPngSide, kMaxPngSide);
    png_set_chunk_malloc_max(job->png, kMaxChunkBytes);
    png_set_read_fn(job->png, job, pngRead);
    png_read_info(job->png, job->info);

    png_uint_32 w = 0, h = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(job->png, job->info, &w, &h, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    if (w == 0 || h == 0 || static_cast<int64_t>(w) * h > kMaxImagePixels)
        png_error(job->png, "image size refused");
    job->width = static_cast<int>(w);
    job->height = static_cast<int>(h);
    *job->sourceWidth = job->width;
    *job->sourceHeight = job->height;
    if (job->picture) {
        LVDecodedPicture& pic = *job->picture;
        int64_t n = static_cast<int64_t>(pic.width) * pic.height;
        if (pic.width <= 0 || pic.height <= 0 || n * 4 > kMaxDecodedBytes)
            png_error(job->png, "picture size refused");
        pic.pixels.assign(static_cast<size_t>(n), 0xFFFFFFFFu);
        readScaled(job, bitDepth, colorType, interlace != PNG_INTERLACE_NONE);
        job->rowsDone = true;
        png_read_end(job->png, nullptr);
        release(job);
        return 0;
    }
    if (!job->callback) {
        release(job);
        return 0;
    }
    job->callback->onDecodeStart(job->source);
    job->started = true;

    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(job->png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(job->png);
    if (png_get_valid(job->png, job->info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(job->png);
    if (bitDepth == 16) png_set_strip_16(job->png);
    png_set_invert_alpha(job->png);
    if (bitDepth < 8) png_set_packing(job->png);
    if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(job->png, job->info, PNG_INFO_tRNS))
        png_set_filler(job->png, 0, PNG_FILLER_AFTER);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(job->png);
    int passes = png_set_interlace_handling(job->png);
    png_set_bgr(job->png);
    png_read_update_info(job->png, job->info);
    if (png_get_rowbytes(job->png, job->info) != static_cast<size_t>(job->width) * 4)
        png_error(job->png, "unexpected row layout");

    size_t rowSize = static_cast<size_t>(job->width) * 4;
    job->colours =
        static_cast<uint32_t*>(std::malloc(static_cast<size_t>(job->width) * sizeof(uint32_t)));
    if (!job->colours) png_error(job->png, "out of memory");
    if (passes <= 1) {
        job->rowBytes = static_cast<png_bytep>(std::malloc(rowSize));
        if (!job->rowBytes) png_error(job->png, "out of memory");
        for (int y = 0; y < job->height; ++y) {
            png_read_row(job->png, job->rowBytes, nullptr);
            deliverRow(job, y, job->rowBytes);
        }
    } else {
        // Every pass fills in part of each row: assemble the picture, then
        // deliver each row once. Its size is counted at 4 bytes a pixel
        // whatever the file's depth.
        if (static_cast<int64_t>(job->width) * job->height * 4 > kMaxDecodedBytes)
            png_error(job->png, "interlaced picture too large to assemble whole");
        job->image = static_cast<png_bytep>(std::calloc(static_cast<size_t>(job->height), rowSize));
        job->rowPtrs = static_cast<png_bytepp>(
            std::malloc(static_cast<size_t>(job->height) * sizeof(png_bytep)));
        if (!job->image || !job->rowPtrs) png_error(job->png, "out of memory");
        for (int y = 0; y < job->height; ++y)
            job->rowPtrs[y] = job->image + static_cast<size_t>(y) * rowSize;
        png_read_image(job->png, job->rowPtrs);
        for (int y = 0; y < job->height; ++y) deliverRow(job, y, job->rowPtrs[y]);
    }
    job->rowsDone = true;
    png_read_end(job->png, nullptr);
    job->callback->onDecodeEnd(job->source, false);
    job->started = false;
    release(job);
    return 0;
}

}  // namespace

namespace {

bool runPng(LVPngImageSource* source, LVStream* stream, LVImageDecoderCallback* callback,
            LVDecodedPicture* picture, int* width, int* height) {
    if (!stream || stream->SetPos(0) != 0) return false;
    PngJob* job = static_cast<PngJob*>(std::calloc(1, sizeof(PngJob)));
    if (!job) return false;
    job->stream = stream;
    job->source = source;
    job->callback = callback;
    job->picture = picture;
    job->sourceWidth = width;
    job->sourceHeight = height;
    int rc = decodePng(job);
    std::free(job);
    return rc == 0;
}

}  // namespace

bool LVPngImageSource::decode(LVImageDecoderCallback* callback) {
    return runPng(this, stream_.get(), callback, nullptr, &width_, &height_);
}

bool LVPngImageSource::decodeScaled(LVDecodedPicture& picture) {
    return runPng(this, stream_.get(), nullptr, &picture, &width_, &height_);
}
