// Writing JPEG pictures with libjpeg, for the picture tests and benchmarks.
#pragma once

#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace testsupport {

// A JPEG written by libjpeg from interleaved samples (3 or 4 per pixel),
// stored in the colour space stored when one is given (YCCK for CMYK
// samples), else in libjpeg's default for space.
inline std::vector<uint8_t> writeJpeg(int w, int h, J_COLOR_SPACE space, int comps,
                                      const std::vector<uint8_t>& samples, int quality = 95,
                                      J_COLOR_SPACE stored = JCS_UNKNOWN) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = comps;
    c.in_color_space = space;
    jpeg_set_defaults(&c);
    if (stored != JCS_UNKNOWN) jpeg_set_colorspace(&c, stored);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row =
            const_cast<JSAMPLE*>(samples.data() + static_cast<size_t>(c.next_scanline) * w * comps);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return out;
}

}  // namespace testsupport
