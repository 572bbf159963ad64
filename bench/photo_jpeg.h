// A photo-like picture for the picture benchmarks: smooth gradients with
// fine noise, as JPEG (the same bytes on every run).
#pragma once

#include <jpeglib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace benchutil {

inline std::vector<uint8_t> makeJpeg(int w, int h, int quality) {
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    uint32_t seed = 7;
    while (c.next_scanline < c.image_height) {
        int y = static_cast<int>(c.next_scanline);
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525 + 1013904223;
            int n = static_cast<int>(seed >> 28);
            row[3 * x] = static_cast<uint8_t>((x * 255 / w + n) & 0xFF);
            row[3 * x + 1] = static_cast<uint8_t>((y * 255 / h + n) & 0xFF);
            row[3 * x + 2] = static_cast<uint8_t>(((x + y) / 9 + n) & 0xFF);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return out;
}

}  // namespace benchutil
