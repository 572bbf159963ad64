// Helpers of the graphics tests: a callback that records decoded rows, streams
// over bytes, fixture files, and writers of test pictures through libpng and
// libjpeg.
#pragma once

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "tests/support/jpegbuild.h"

#include "graphics/imagesource.h"
#include "streams/memstream.h"

namespace gtest_support {

// Every row a decode delivers, in order.
struct RowRecorder : LVImageDecoderCallback {
    // Counts decode starts and takes the width from the source, or 0 for a null source.
    // onRowDecoded copies exactly that many pixels per row, so the start must come before any row.
    void onDecodeStart(LVImageSource* src) override {
        ++starts;
        width = src ? src->width() : 0;
    }
    // order keeps every delivery, repeats included, while rows keeps only the last copy of each y.
    bool onRowDecoded(LVImageSource*, int y, const uint32_t* row) override {
        order.push_back(y);
        rows[y].assign(row, row + width);
        return true;
    }
    // endFailed holds the flag of the last end only; ends counts all of them.
    void onDecodeEnd(LVImageSource*, bool failed) override {
        ++ends;
        endFailed = failed;
    }
    // Both at() calls throw std::out_of_range for a row never delivered or a column past the
    // width, so a missing pixel fails the test instead of reading garbage.
    uint32_t at(int x, int y) const { return rows.at(y).at(static_cast<size_t>(x)); }

    int starts = 0, ends = 0, width = 0;
    bool endFailed = false;
    std::vector<int> order;
    std::map<int, std::vector<uint32_t>> rows;
};

inline StreamHandle bytesStream(const std::vector<uint8_t>& bytes) {
    MemoryStreamHandle s =
        createMemoryStream(bytes.data(), static_cast<lvsize_t>(bytes.size()), true);
    return StreamHandle(s.get());
}
inline StreamHandle bytesStream(const std::string& bytes) {
    return bytesStream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// A non-empty VELLUMO_SOURCE_DIR in the environment wins; an unset or empty one falls back to the
// macro given at build time.
inline std::filesystem::path sourceDir() {
    const char* env = std::getenv("VELLUMO_SOURCE_DIR");
    return env && *env ? std::filesystem::path(env) : std::filesystem::path(VELLUMO_SOURCE_DIR);
}

// A file that cannot be opened yields an empty vector, which the JPEG tests catch with
// ASSERT_FALSE(empty()).
inline std::vector<uint8_t> readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> fixture(const char* name) {
    return readFile(sourceDir() / "tests" / "graphics" / "data" / name);
}

// A binary PPM (P6) or PGM (P5) as 0x00RRGGBB colours, rows top-down.
inline bool readPnm(const std::vector<uint8_t>& f, int& w, int& h, std::vector<uint32_t>& out) {
    int maxv = 0;
    char kind = 0;
    int consumed = 0;
    // Only the first 64 bytes are parsed, so magic, width, height and maxval must fit there; %n
    // stores the offset just after maxval.
    std::string head(f.begin(), f.begin() + std::min<size_t>(f.size(), 64));
    if (std::sscanf(head.c_str(), "P%c %d %d %d%n", &kind, &w, &h, &maxv, &consumed) != 4)
        return false;
    // Skips the single whitespace byte after maxval: for "P6 2 1 255\n" consumed is 10 and the
    // samples start at 11.
    size_t pos = static_cast<size_t>(consumed) + 1;
    // Any kind other than '6' is read as one gray byte per pixel; samples are taken as 8-bit,
    // without scaling by maxv.
    int comps = kind == '6' ? 3 : 1;
    // Refuses a file too short for w*h pixels, so the loop never reads past the end.
    if (f.size() < pos + static_cast<size_t>(w) * h * comps) return false;
    out.resize(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < out.size(); ++i) {
        const uint8_t* p = f.data() + pos + i * comps;
        // A gray byte fills all three channels: 0x40 * 0x010101 = 0x404040.
        out[i] = comps == 3 ? (p[0] << 16) | (p[1] << 8) | p[2] : p[0] * 0x010101u;
    }
    return true;
}

// A PNG written by libpng from rows of packed samples (as libpng takes them).
struct PngPlan {
    int width = 0, height = 0, bitDepth = 8, colorType = PNG_COLOR_TYPE_RGB;
    bool interlaced = false;
    std::vector<png_color> palette;
    std::vector<uint8_t> trans;              // tRNS alpha per palette entry
    std::optional<png_color_16> transColor;  // tRNS colour of a gray or RGB picture
    std::vector<std::vector<uint8_t>> rows;
};

// The io pointer is the output vector that writePng registers with png_set_write_fn.
inline void pngAppend(png_structp png, png_bytep data, png_size_t len) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + len);
}

inline std::vector<uint8_t> writePng(const PngPlan& s) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Any libpng error longjmps here; the structs are freed and an empty vector comes back.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, pngAppend, nullptr);
    png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colorType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty())
        png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
    if (!s.trans.empty())
        png_set_tRNS(png, info, s.trans.data(), static_cast<int>(s.trans.size()), nullptr);
    if (s.transColor) {
        png_color_16 color = *s.transColor;
        png_set_tRNS(png, info, nullptr, 0, &color);
    }
    png_write_info(png, info);
    // png_write_image takes non-const row pointers and runs the interlace passes itself, so rows
    // are given whole and top-down.
    std::vector<png_bytep> ptrs;
    for (auto& r : s.rows) ptrs.push_back(const_cast<png_bytep>(r.data()));
    png_write_image(png, ptrs.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

using testsupport::writeJpeg;

// Largest per-channel difference over the three low bytes, ignoring the top byte: 0xFFFF00 against
// 0xFAFF05 gives 5.
inline int channelDiff(uint32_t a, uint32_t b) {
    int d = 0;
    for (int s = 0; s <= 16; s += 8)
        d = std::max(
            d, std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)));
    return d;
}

}  // namespace gtest_support
