// A photo-like picture for the picture benchmarks: smooth gradients with
// fine noise, as JPEG (the same bytes on every run).
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/jpegbuild.h"

namespace benchutil {

inline std::vector<uint8_t> makeJpeg(int w, int h, int quality) {
    std::vector<uint8_t> samples(static_cast<size_t>(w) * h * 3);
    uint32_t seed = 7;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525 + 1013904223;
            int n = static_cast<int>(seed >> 28);
            uint8_t* px = &samples[(static_cast<size_t>(y) * w + x) * 3];
            px[0] = static_cast<uint8_t>((x * 255 / w + n) & 0xFF);
            px[1] = static_cast<uint8_t>((y * 255 / h + n) & 0xFF);
            px[2] = static_cast<uint8_t>(((x + y) / 9 + n) & 0xFF);
        }
    return testsupport::writeJpeg(w, h, JCS_RGB, 3, samples, quality);
}

}  // namespace benchutil
