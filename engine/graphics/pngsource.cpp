// PNG pictures through libpng.
//
// libpng reports errors with longjmp back into decodePng, so that function
// and the read callback hold no object with a destructor; buffers are plain
// allocations released in one cleanup path. Warnings (benign problems such as
// a known-incorrect colour profile) are logged and the decode goes on.
#include <png.h>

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
    job->rowBytes = job->image = nullptr;
    job->rowPtrs = nullptr;
    job->colours = nullptr;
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
            job->callback->onDecodeEnd(job->source, false);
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
        // deliver each row once.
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

bool LVPngImageSource::decode(LVImageDecoderCallback* callback) {
    if (!stream_ || stream_->SetPos(0) != 0) return false;
    PngJob* job = static_cast<PngJob*>(std::calloc(1, sizeof(PngJob)));
    if (!job) return false;
    job->stream = stream_.get();
    job->source = this;
    job->callback = callback;
    job->sourceWidth = &width_;
    job->sourceHeight = &height_;
    int rc = decodePng(job);
    std::free(job);
    return rc == 0;
}
