// Image decoding over arbitrary bytes: the format probe, a full decode of
// whatever source it gives drawn into a colour and a gray buffer (scaled and
// partly outside), decodes straight to a small and a large size, the GIF
// decoder on its own, and a tiled view of the result.
#include <cstddef>
#include <cstdint>

#include "graphics/drawbuf.h"
#include "graphics/imagedecoders.h"
#include "graphics/imagesource.h"
#include "streams/memstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StreamHandle stream = createMemoryStream(data, static_cast<lvsize_t>(size), false);
    if (!stream) return 0;
    LVImageSourceRef img = imageSourceFromStream(stream);
    if (img) {
        LVColorDrawBuf colour(48, 40, 32);
        colour.drawImage(img, -5, -3, 60, 50);
        LVGrayDrawBuf gray(33, 17, 2);
        gray.drawImage(img, 2, 2, 20, 30, true);
        LVImageSourceRef tiled = tiledImageSource(img, 70, 30, 3, 5);
        colour.drawImage(tiled, 0, 0, 70, 30);
        LVImageSourceRef split = stretchedImageSource(img, 9, 7, 1, 1, 2, 2);
        gray.drawImage(split, 0, 0, 9, 7, false);
        // Decoded straight to a size, smaller and larger than most inputs.
        for (int side : {7, 90}) {
            LVDecodedPicture picture(side, side * 2 / 3);
            img->decodeScaled(picture);
            colour.drawPicture(picture, -2, 1);
        }
    }
    // The GIF decoder whatever the first bytes say.
    LVImageSourceRef gif(new LVGifImageSource(nullptr, stream));
    if (gif->decode(nullptr)) {
        LVColorDrawBuf buf(16, 16, 16);
        buf.drawImage(gif, 0, 0, 16, 16);
    }
    return 0;
}
