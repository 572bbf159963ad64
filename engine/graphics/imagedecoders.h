// The concrete image sources behind the factories of imagesource.h.
#pragma once

#include <cstdint>
#include <vector>

#include "graphics/imagesource.h"

// JPEG through libjpeg. CMYK and YCCK pictures are decoded as CMYK and
// converted to RGB.
class LVJpegImageSource : public LVNodeImageSource {
public:
    using LVNodeImageSource::LVNodeImageSource;
    bool decode(LVImageDecoderCallback* callback) override;
    // A picture at most half the file's size in both directions is decoded
    // by the library at 1/2, 1/4 or 1/8 of the size (the smallest that still
    // covers the picture), then scaled.
    bool decodeScaled(LVDecodedPicture& picture) override;
};

// PNG through libpng. Warnings are logged and the decode goes on. A full
// decode of an interlaced picture assembles it in a whole-image buffer (at
// most kMaxDecodedBytes) and delivers each row once; decodeScaled reads the
// file's own samples and converts only the pixels the picture shows, so an
// interlaced picture is assembled at the picture's size.
class LVPngImageSource : public LVNodeImageSource {
public:
    using LVNodeImageSource::LVNodeImageSource;
    bool decode(LVImageDecoderCallback* callback) override;
    bool decodeScaled(LVDecodedPicture& picture) override;
};

// GIF with the engine's own LZW decoder. Only the first image of a file is
// shown; pixels with the background index, or with an index beyond the
// palette, are transparent.
class LVGifImageSource : public LVNodeImageSource {
public:
    using LVNodeImageSource::LVNodeImageSource;
    bool decode(LVImageDecoderCallback* callback) override;

    // File sizes a GIF may have.
    static constexpr int64_t kMinFileSize = 32;
    static constexpr int64_t kMaxFileSize = 524288;
};

// The LZW expansion of GIF image data into pixel indices.
class LVLzwUnpacker {
public:
    // Expands `size` bytes of concatenated sub-block data (the buffer must
    // have 3 readable bytes beyond size) with minimum code size minCodeSize
    // into out (outSize bytes). On success *written is the number of indices
    // produced. False for broken data.
    bool decode(const uint8_t* data, int size, int minCodeSize, uint8_t* out, int outSize,
                int* written);

private:
    void init();
    int readCode();
    bool expand(int code);

    const uint8_t* in_ = nullptr;
    int inLeft_ = 0;
    int bitOffset_ = 0;
    uint8_t* out_ = nullptr;
    int outLeft_ = 0;
    int minCodeSize_ = 0;
    int clearCode_ = 0;
    int endCode_ = 0;
    int codeSize_ = 0;
    int nextFree_ = 0;
    uint8_t lastChar_[4096] = {};
    uint8_t firstChar_[4096] = {};
    uint8_t stack_[4096] = {};
    int16_t prefix_[4096] = {};
};

// A one-pixel black frame on white.
class LVDummyImageSource : public LVImageSource {
public:
    LVDummyImageSource(ldomNode* node, int width, int height)
        : node_(node), width_(width), height_(height) {}
    ldomNode* sourceNode() const override { return node_; }
    int width() const override { return width_; }
    int height() const override { return height_; }
    bool decode(LVImageDecoderCallback* callback) override;

private:
    ldomNode* node_;
    int width_;
    int height_;
};

// A colour draw buffer as an image.
class LVDrawBufImgSource : public LVImageSource {
public:
    LVDrawBufImgSource(LVDrawBuf* buffer, bool owns) : buf_(buffer), owns_(owns) {}
    ~LVDrawBufImgSource() override;
    int width() const override { return buf_ ? buf_->width() : 0; }
    int height() const override { return buf_ ? buf_->height() : 0; }
    bool decode(LVImageDecoderCallback* callback) override;

private:
    LVDrawBuf* buf_;
    bool owns_;
};

// A source copied, split, scaled or tiled to another size, per axis.
class LVStretchImgSource : public LVImageSource, public LVImageDecoderCallback {
public:
    LVStretchImgSource(const LVImageSourceRef& source, int width, int height, int hMode, int vMode,
                       int splitX, int splitY);
    int width() const override { return targetWidth_; }
    int height() const override { return targetHeight_; }
    bool decode(LVImageDecoderCallback* callback) override;

    void onDecodeStart(LVImageSource* source) override;
    bool onRowDecoded(LVImageSource* source, int y, const uint32_t* row) override;
    void onDecodeEnd(LVImageSource* source, bool failed) override;

    // The source column shown in target column i (horizontal mapping).
    int sourceColumn(int i) const;

private:
    LVImageSourceRef source_;
    int srcWidth_, srcHeight_;
    int targetWidth_, targetHeight_;
    int hMode_, vMode_;
    int splitX_, splitY_;
    std::vector<uint32_t> row_;
    LVImageDecoderCallback* callback_ = nullptr;
};

// An element's image: keeps only the reference and the probed size and opens
// the reference again on every decode; the pictures drawn from it are kept
// in the document's picture cache.
class NodeImageProxy : public LVImageSource {
public:
    NodeImageProxy(ldomNode* node, const LVString16& ref, int width, int height)
        : node_(node), ref_(ref), width_(width), height_(height) {}
    int width() const override { return width_; }
    int height() const override { return height_; }
    bool decode(LVImageDecoderCallback* callback) override;
    bool decodeScaled(LVDecodedPicture& picture) override;
    // From the document's picture cache.
    LVDecodedPictureRef keptPicture(int width, int height) override;
    const LVString16& reference() const { return ref_; }

private:
    // The reference opened again and its header read; null when it fails.
    LVImageSourceRef open() const;

    ldomNode* node_;
    LVString16 ref_;
    int width_;
    int height_;
};
