// A screen as one number: the FNV-1 hash of the pixels the view draws now,
// so that tests can compare screens of two opens of a book.
#pragma once

#include <cstdint>

#include "dom/cachefile.h"
#include "view/lvdocview.h"

inline uint64_t screenHash(LVDocView& view) {
    LVDrawBufRef buf = view.getScreenImage(0);
    if (!buf) return 0;
    uint64_t h = 0xcbf29ce484222325ULL;
    for (int y = 0; y < buf->height(); ++y)
        for (int x = 0; x < buf->width(); ++x) {
            uint32_t p = buf->pixelAt(x, y);
            uint8_t b[4] = {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)};
            h = fnv1Hash64(b, 4, h);
        }
    return h;
}
