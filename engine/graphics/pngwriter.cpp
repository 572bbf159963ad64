// Writing draw buffers as PNG files.
#include <png.h>

#include <cstdio>
#include <cstring>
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

// One row of the buffer as 8-bit RGB.
void convertRow(const LVDrawBuf& buf, const LVGrayDrawBuf* gray, int y, uint8_t* out) {
    int w = buf.width();
    if (!gray && buf.bitsPerPixel() == 32 && dynamic_cast<const LVColorDrawBuf*>(&buf)) {
        // 0x00RRGGBB words, read straight from the row.
        const uint8_t* in = buf.rowPointer(y);
        for (int x = 0; x < w; ++x) {
            uint32_t c;
            std::memcpy(&c, in + 4 * static_cast<size_t>(x), 4);
            out[3 * x] = static_cast<uint8_t>(c >> 16);
            out[3 * x + 1] = static_cast<uint8_t>(c >> 8);
            out[3 * x + 2] = static_cast<uint8_t>(c);
        }
        return;
    }
    for (int x = 0; x < w; ++x) {
        uint32_t c =
            gray ? grayLevelToColor(buf.pixelAt(x, y), buf.bitsPerPixel()) : buf.pixelAt(x, y);
        out[3 * x] = static_cast<uint8_t>(c >> 16);
        out[3 * x + 1] = static_cast<uint8_t>(c >> 8);
        out[3 * x + 2] = static_cast<uint8_t>(c);
    }
}

// Rows are converted one at a time into row, allocated by the caller: this
// function holds nothing with a destructor across the library calls that may
// jump. Unfiltered rows at zlib's fastest level take a third of the time of
// the adaptive filters at the default level; a screen of text comes out a
// tenth larger (a two-colour one up to twice as large).
bool writeRows(PngWriteJob* job, const LVDrawBuf& buf, const LVGrayDrawBuf* gray, uint8_t* row) {
    job->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, writeError, writeWarning);
    if (!job->png) return false;
    job->info = png_create_info_struct(job->png);
    if (!job->info || setjmp(png_jmpbuf(job->png))) {
        png_destroy_write_struct(&job->png, job->info ? &job->info : nullptr);
        return false;
    }
    png_init_io(job->png, job->file);
    png_set_IHDR(job->png, job->info, static_cast<png_uint_32>(buf.width()),
                 static_cast<png_uint_32>(buf.height()), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(job->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(job->png, 1);
    png_write_info(job->png, job->info);
    for (int y = 0; y < buf.height(); ++y) {
        convertRow(buf, gray, y, row);
        png_write_row(job->png, row);
    }
    png_write_end(job->png, nullptr);
    png_destroy_write_struct(&job->png, &job->info);
    return true;
}

}  // namespace

bool writeDrawBufPng(const LVDrawBuf& buf, const char* path) {
    int w = buf.width(), h = buf.height();
    if (!path || w <= 0 || h <= 0) return false;
    const auto* gray = dynamic_cast<const LVGrayDrawBuf*>(&buf);
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
    FILE* f = std::fopen(path, "wb");
    if (!f) {
        LOG_ERROR("cannot create %s", path);
        return false;
    }
    PngWriteJob job{f, nullptr, nullptr};
    bool ok = writeRows(&job, buf, gray, row.data());
    if (std::fclose(f) != 0) ok = false;
    return ok;
}
