// Image sources: anything that reports a width and a height and then delivers
// its pixels row by row to a receiver. Book images (JPEG, PNG, GIF) are
// decoded from streams; a draw buffer can act as an image; a source can be
// stretched or tiled to another size; a framed placeholder stands in for data
// that is no picture.
//
// A source can also decode itself straight to the size it is drawn at
// (decodeScaled): PNG and JPEG files then read only what that size needs, and
// an interlaced PNG is assembled at the drawn size, never at its own. A
// document's images keep such pictures in the document's picture cache
// (picture_cache.h), so that each is decoded once per drawn size.
//
// A row is `width` colours 0xTTRRGGBB (T = transparency, 0 opaque, 0xFF not
// drawn); the array belongs to the decoder and is valid only during the call
// that delivers it.
//
// Dimensions read from a file are untrusted: a decoder refuses an image with a
// zero dimension or more than kMaxImagePixels pixels, and sizes no buffer from
// a header alone.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/lvstring.h"
#include "foundation/refcount.h"
#include "graphics/drawbuf.h"
#include "streams/stream.h"

class ldomNode;
class LVImageSource;

// The largest picture any decoder accepts (64 megapixels).
constexpr int64_t kMaxImagePixels = 64LL * 1024 * 1024;
// The most bytes a whole decoded picture may take, counted after expansion to
// 4 bytes a pixel whatever the file's own depth (an 8192x8192 picture of one
// bit per pixel would take 256 MB): the picture an interlaced PNG is
// assembled in at its own size, and a picture decoded at its drawn size.
constexpr int64_t kMaxDecodedBytes = 64LL * 1024 * 1024;

// A picture decoded at one size: width x height colours 0xTTRRGGBB, rows top
// down. Pixels a failed decode did not reach stay transparent; no pixels at
// all means the decode never started.
struct LVDecodedPicture {
    LVDecodedPicture(int w, int h) : width(w), height(h) {}
    int width;
    int height;
    std::vector<uint32_t> pixels;
    // Bytes the picture holds.
    int64_t bytes() const { return static_cast<int64_t>(pixels.capacity()) * 4; }
};
using LVDecodedPictureRef = std::shared_ptr<const LVDecodedPicture>;

// Receives the rows of a decode.
class LVImageDecoderCallback {
public:
    virtual ~LVImageDecoderCallback() = default;
    // Called once before the first row.
    virtual void onDecodeStart(LVImageSource* source) = 0;
    // One row with its row number; decoders ignore the result.
    virtual bool onRowDecoded(LVImageSource* source, int y, const uint32_t* row) = 0;
    // After the last row; `failed` when a decode that had started failed.
    virtual void onDecodeEnd(LVImageSource* source, bool failed) = 0;
};

class LVImageSource : public LVRefCounter {
public:
    ~LVImageSource() override = default;
    // The document element the image belongs to, or null.
    virtual ldomNode* sourceNode() const { return nullptr; }
    // The stream it decodes from, or a null handle.
    virtual StreamHandle sourceStream() const { return StreamHandle(); }
    virtual void dropCache() {}
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Delivers the picture to the callback; with a null callback the
    // file-based sources read only the header and report whether it is valid.
    virtual bool decode(LVImageDecoderCallback* callback) = 0;
    // Decodes the picture scaled to picture.width x picture.height, each
    // pixel taken from the source pixel drawImage would show there (nearest
    // neighbour; a JPEG much larger than the picture is first reduced by the
    // library, which averages). False when the decode failed; pixels holds
    // what was decoded. At most kMaxDecodedBytes.
    virtual bool decodeScaled(LVDecodedPicture& picture);
    // The picture at width x height as kept for reuse, decoded now when it is
    // not kept yet; null for a source that keeps nothing (drawImage then
    // decodes it itself).
    virtual LVDecodedPictureRef keptPicture(int width, int height) {
        (void)width;
        (void)height;
        return LVDecodedPictureRef();
    }
};

// The source column nearest-neighbour scaling shows in each of `width`
// target columns: i * sourceWidth / width, rounded down.
std::vector<int> nearestColumns(int sourceWidth, int width);

// Keeps decoded rows scaled into a picture (the mapping drawImage uses):
// source row y fills target rows y * height / sourceHeight up to
// (y + 1) * height / sourceHeight. Every pixel starts transparent.
class LVPictureBuilder : public LVImageDecoderCallback {
public:
    explicit LVPictureBuilder(LVDecodedPicture& picture) : picture_(picture) {}
    // The size of the rows to come, when it is not the decoding source's (a
    // JPEG reduced by the library).
    void setSourceSize(int width, int height);
    void onDecodeStart(LVImageSource* source) override;
    bool onRowDecoded(LVImageSource* source, int y, const uint32_t* row) override;
    void onDecodeEnd(LVImageSource* source, bool failed) override;

private:
    LVDecodedPicture& picture_;
    int srcWidth_ = 0;
    int srcHeight_ = 0;
    bool sizeGiven_ = false;
    std::vector<int> columns_;
};

// Draws decoded rows into a buffer scaled by nearest neighbour into the
// rectangle (x, y, width, height), clipped to the buffer's clip rectangle.
class LVImageScaledDrawCallback : public LVImageDecoderCallback {
public:
    LVImageScaledDrawCallback(LVDrawBuf* target, const LVImageSourceRef& image, int x, int y,
                              int width, int height, bool dither);
    void onDecodeStart(LVImageSource* source) override;
    bool onRowDecoded(LVImageSource* source, int y, const uint32_t* row) override;
    void onDecodeEnd(LVImageSource* source, bool failed) override;

private:
    LVDrawBuf* target_;
    LVImageSource* image_;
    int x_, y_, width_, height_;
    bool dither_;
    int srcWidth_ = 0;
    int srcHeight_ = 0;
    std::vector<int> columnMap_;
};

// Image source of a file held in a stream; the base of the three decoders.
class LVNodeImageSource : public LVImageSource {
public:
    LVNodeImageSource(ldomNode* node, const StreamHandle& stream) : node_(node), stream_(stream) {}
    ldomNode* sourceNode() const override { return node_; }
    StreamHandle sourceStream() const override { return stream_; }
    int width() const override { return width_; }
    int height() const override { return height_; }

protected:
    ldomNode* node_;
    StreamHandle stream_;
    int width_ = 0;
    int height_ = 0;
};

// The picture format a file's first bytes announce.
enum class ImageFileKind { Unknown, Jpeg, Png, Gif };
ImageFileKind imageFileKind(const uint8_t* head, size_t size);
// The format the stream's first bytes announce (the position is kept at 0).
ImageFileKind imageFileKind(const StreamHandle& stream);

// Probes the stream's first bytes and returns a JPEG, PNG or GIF source with
// its header read, a 50x50 placeholder for other data, or the null handle for
// a null stream, a failing read or a bad header.
LVImageSourceRef imageSourceFromStream(const StreamHandle& stream);
// The image of a document element (img, image): a proxy that opens the
// reference again on every decode and keeps its decoded pictures in the
// document's picture cache, or the null handle.
LVImageSourceRef getElementImageSource(ldomNode* element);
// A one-pixel black frame on white.
LVImageSourceRef dummyImageSource(ldomNode* element, int width, int height);
// Horizontal and vertical modes: 0 copy, 1 split, 2 scale, 3 tile.
LVImageSourceRef stretchedImageSource(const LVImageSourceRef& source, int width, int height,
                                      int hMode, int vMode, int splitX, int splitY);
LVImageSourceRef tiledImageSource(const LVImageSourceRef& source, int width, int height,
                                  int offsetX, int offsetY);
// A colour buffer (16 or 32 bits) as an image; with ownsBuffer the source
// deletes it. Null for another buffer.
LVImageSourceRef drawBufImageSource(LVDrawBuf* buffer, bool ownsBuffer);
