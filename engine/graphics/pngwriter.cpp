// Writing draw buffers as PNG files.
#include <png.h>

#include <cstdio>
#include <vector>

#include "foundation/log.h"
#include "graphics/drawbuf.h"

namespace {

struct PngWriteJob {
    FILE* file;
    png_structp png;
    png_infop info;
};

void writeError(png_structp png, png_const_charp message) {
    LOG_ERROR("png write error: %s", message ? message : "");
    png_longjmp(png, 1);
}

void writeWarning(png_structp, png_const_charp message) {
    LOG_WARN("png write warning: %s", message ? message : "");
}

// The rows are converted before: this function holds nothing with a
// destructor across the library calls that may jump.
bool writeRows(PngWriteJob* job, int width, int height, png_bytepp rows) {
    job->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, writeError, writeWarning);
    if (!job->png) return false;
    job->info = png_create_info_struct(job->png);
    if (!job->info || setjmp(png_jmpbuf(job->png))) {
        png_destroy_write_struct(&job->png, job->info ? &job->info : nullptr);
        return false;
    }
    png_init_io(job->png, job->file);
    png_set_IHDR(job->png, job->info, static_cast<png_uint_32>(width),
                 static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(job->png, job->info);
    png_write_image(job->png, rows);
    png_write_end(job->png, nullptr);
    png_destroy_write_struct(&job->png, &job->info);
    return true;
}

}  // namespace

bool writeDrawBufPng(const LVDrawBuf& buf, const char* path) {
    int w = buf.width(), h = buf.height();
    if (!path || w <= 0 || h <= 0) return false;
    const auto* gray = dynamic_cast<const LVGrayDrawBuf*>(&buf);
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 3);
    std::vector<png_bytep> rows(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        uint8_t* out = pixels.data() + static_cast<size_t>(y) * w * 3;
        rows[static_cast<size_t>(y)] = out;
        for (int x = 0; x < w; ++x) {
            uint32_t c =
                gray ? grayLevelToColor(buf.pixelAt(x, y), buf.bitsPerPixel()) : buf.pixelAt(x, y);
            out[3 * x] = static_cast<uint8_t>(c >> 16);
            out[3 * x + 1] = static_cast<uint8_t>(c >> 8);
            out[3 * x + 2] = static_cast<uint8_t>(c);
        }
    }
    FILE* f = std::fopen(path, "wb");
    if (!f) {
        LOG_ERROR("cannot create %s", path);
        return false;
    }
    PngWriteJob job{f, nullptr, nullptr};
    bool ok = writeRows(&job, w, h, rows.data());
    if (std::fclose(f) != 0) ok = false;
    return ok;
}
