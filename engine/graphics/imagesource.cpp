// The placeholder, draw-buffer, stretched and element image sources, decoding
// to a drawn size, and the factories.
#include <algorithm>
#include <cstring>

#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "foundation/log.h"
#include "graphics/imagedecoders.h"
#include "graphics/imageref.h"
#include "graphics/picture_cache.h"

// ---- decoding to a drawn size -------------------------------------------------------------

std::vector<int> nearestColumns(int sourceWidth, int width) {
    // A non-positive width gives an empty map; a non-positive source width returns the map with
    // every entry left at column 0.
    std::vector<int> map(width > 0 ? static_cast<size_t>(width) : 0, 0);
    if (sourceWidth <= 0) return map;
    // Running sum: column i maps to i * sourceWidth / width.
    int64_t acc = 0;
    int col = 0;
    // The running sum avoids a division per column. For sourceWidth 3 and width 5, acc goes 3, 1,
    // 4, 2, 0 and the map comes out 0, 0, 1, 1, 2, the same as i * 3 / 5. The std::min keeps the
    // last entry inside the source.
    for (int i = 0; i < width; ++i) {
        map[static_cast<size_t>(i)] = std::min(col, sourceWidth - 1);
        acc += sourceWidth;
        while (acc >= width) {
            acc -= width;
            ++col;
        }
    }
    return map;
}

// This must come before the decode starts, because onDecodeStart only takes the decoding source's
// size while sizeGiven_ is false.
void LVPictureBuilder::setSourceSize(int width, int height) {
    srcWidth_ = width;
    srcHeight_ = height;
    sizeGiven_ = true;
}

void LVPictureBuilder::onDecodeStart(LVImageSource* source) {
    if (!sizeGiven_) {
        srcWidth_ = source ? source->width() : 0;
        srcHeight_ = source ? source->height() : 0;
    }
    // Negative sides count as zero. A picture over kMaxDecodedBytes gets no pixels at all and an
    // empty column map, so onRowDecoded then drops every row and the picture stays empty.
    int64_t n = static_cast<int64_t>(std::max(picture_.width, 0)) * std::max(picture_.height, 0);
    if (n * 4 > kMaxDecodedBytes) n = 0;
    picture_.pixels.assign(static_cast<size_t>(n), 0xFFFFFFFFu);
    columns_ = nearestColumns(srcWidth_, n > 0 ? picture_.width : 0);
}

bool LVPictureBuilder::onRowDecoded(LVImageSource* source, int y, const uint32_t* row) {
    (void)source;
    int w = picture_.width, h = picture_.height;
    // Rows outside the source height, or rows arriving when nothing was allocated, are dropped.
    // The result is true either way, since decoders ignore it.
    if (!row || y < 0 || y >= srcHeight_ || srcWidth_ <= 0 || picture_.pixels.empty()) return true;
    // When enlarging 4 source rows to 10, rows 0..3 fill 0-1, 2-4, 5-6 and 7-9. When shrinking 10
    // rows to 4, a source row fills a target row only where the bound grows, so y 0 and 1 give r0
    // == r1 and are skipped, and y 2 fills row 0.
    int64_t r0 = static_cast<int64_t>(y) * h / srcHeight_;
    int64_t r1 = std::min<int64_t>(static_cast<int64_t>(y + 1) * h / srcHeight_, h);
    if (r0 >= r1) return true;
    // Only the first target row goes through the column map; the rows it repeats into are byte
    // copies of it.
    uint32_t* out = picture_.pixels.data() + r0 * w;
    for (int x = 0; x < w; ++x) out[x] = row[columns_[static_cast<size_t>(x)]];
    for (int64_t r = r0 + 1; r < r1; ++r)
        std::memcpy(picture_.pixels.data() + r * w, out, static_cast<size_t>(w) * 4);
    return true;
}

void LVPictureBuilder::onDecodeEnd(LVImageSource* source, bool failed) {
    (void)source;
    (void)failed;
    // The pixels are kept whether or not the decode failed, so a partial picture survives.
    columns_.clear();
}

// The base version decodes the full source and lets the builder pick rows and columns; subclasses
// may override it to read less.
bool LVImageSource::decodeScaled(LVDecodedPicture& picture) {
    LVPictureBuilder builder(picture);
    return decode(&builder);
}

// ---- placeholder ---------------------------------------------------------------------------

bool LVDummyImageSource::decode(LVImageDecoderCallback* callback) {
    // A null callback is a header check, and the placeholder always passes it. The top and bottom
    // rows are 0 (opaque black). The other rows are opaque white with black end pixels, which
    // makes a one-pixel frame.
    if (!callback) return true;
    callback->onDecodeStart(this);
    if (width_ > 0 && height_ > 0) {
        std::vector<uint32_t> row(static_cast<size_t>(width_));
        for (int y = 0; y < height_; ++y) {
            if (y == 0 || y == height_ - 1) {
                std::fill(row.begin(), row.end(), 0u);
            } else {
                std::fill(row.begin(), row.end(), 0xFFFFFFu);
                row.front() = 0;
                row.back() = 0;
            }
            callback->onRowDecoded(this, y, row.data());
        }
    }
    callback->onDecodeEnd(this, false);
    return true;
}

// ---- draw buffer as an image -------------------------------------------------------------

LVDrawBufImgSource::~LVDrawBufImgSource() {
    // The buffer is deleted only when this source owns it.
    if (owns_) delete buf_;
}

bool LVDrawBufImgSource::decode(LVImageDecoderCallback* callback) {
    // With no callback, the result only says whether there is a buffer to decode.
    if (!callback || !buf_) return buf_ != nullptr;
    callback->onDecodeStart(this);
    int w = buf_->width(), h = buf_->height();
    std::vector<uint32_t> row;
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = static_cast<const LVDrawBuf*>(buf_)->rowPointer(y);
        // A missing row pointer stops the rows early, but onDecodeEnd still reports no failure.
        if (!p) break;
        // 32-bit rows are handed over in place. Other rows are read as 5-6-5 bits and shifted into
        // the top of each byte, so 0xFFFF becomes 0xF8FCF8, opaque.
        if (buf_->bitsPerPixel() == 32) {
            callback->onRowDecoded(this, y, reinterpret_cast<const uint32_t*>(p));
        } else {
            row.resize(static_cast<size_t>(w));
            const uint16_t* s = reinterpret_cast<const uint16_t*>(p);
            for (int x = 0; x < w; ++x) {
                uint32_t v = s[x];
                row[static_cast<size_t>(x)] =
                    ((v & 0xF800) << 8) | ((v & 0x07E0) << 5) | ((v & 0x001F) << 3);
            }
            callback->onRowDecoded(this, y, row.data());
        }
    }
    callback->onDecodeEnd(this, false);
    return true;
}

// ---- stretched and tiled ---------------------------------------------------------------------

namespace {

// A non-positive size gives 0. In tile mode an over-large split is reduced modulo the size, and
// any split still out of range becomes the middle. With size 10, a tile split of 23 gives 3, a
// split of -1 gives 5, and a non-tile split of 12 gives 5.
int fixSplit(int mode, int split, int size) {
    if (size <= 0) return 0;
    if (mode == 3 && split >= size) split %= size;
    if (split < 0 || split >= size) split = size / 2;
    return split;
}

}  // namespace

LVStretchImgSource::LVStretchImgSource(const LVImageSourceRef& source, int width, int height,
                                       int hMode, int vMode, int splitX, int splitY)
    : source_(source),
      srcWidth_(source ? source->width() : 0),
      srcHeight_(source ? source->height() : 0),
      targetWidth_(std::max(width, 0)),
      targetHeight_(std::max(height, 0)),
      hMode_(hMode),
      vMode_(vMode) {
    // These are clamped again in onDecodeStart against the size of the source that actually
    // decodes.
    splitX_ = fixSplit(hMode, splitX, srcWidth_);
    splitY_ = fixSplit(vMode, splitY, srcHeight_);
}

// -1 means no source column, and that pixel becomes transparent. In split mode with sw 10, sx 4
// and tw 16, columns 0..3 copy, 4..10 repeat column 4, and 11..15 take source columns 5..9. In
// tile mode, target column i shows source column (i - sx) mod sw.
int LVStretchImgSource::sourceColumn(int i) const {
    int sw = srcWidth_, tw = targetWidth_, sx = splitX_;
    if (sw <= 0 || i < 0 || i >= tw) return -1;
    switch (hMode_) {
        case 0:
            return i < sw ? i : -1;
        case 1:
            if (i < sx) return i;
            if (i < tw + sx - sw + 1) return sx;
            return std::clamp(sw + i - tw, 0, sw - 1);
        case 2:
            return static_cast<int>(static_cast<int64_t>(i) * sw / tw);
        case 3:
            return ((sw + i - sx) % sw + sw) % sw;
        default:
            return -1;
    }
}

// This source stands in as the callback of the wrapped one and passes each stretched row on.
// callback_ is set only while that decode runs.
bool LVStretchImgSource::decode(LVImageDecoderCallback* callback) {
    if (!source_) return false;
    if (!callback) return true;
    callback_ = callback;
    bool ok = source_->decode(this);
    callback_ = nullptr;
    return ok;
}

void LVStretchImgSource::onDecodeStart(LVImageSource* source) {
    // The rows come from the source that decodes (a proxy hands the work to
    // a freshly opened one): its size is the length of every row.
    LVImageSource* from = source ? source : source_.get();
    srcWidth_ = from->width();
    srcHeight_ = from->height();
    // The splits are clamped because the decoding source may be smaller than the size they were
    // fixed against.
    splitX_ = std::clamp(splitX_, 0, std::max(srcWidth_ - 1, 0));
    splitY_ = std::clamp(splitY_, 0, std::max(srcHeight_ - 1, 0));
    // One target row is reused for every delivered row and starts out transparent.
    row_.assign(static_cast<size_t>(targetWidth_), 0xFFFFFFFFu);
    if (callback_) callback_->onDecodeStart(this);
}

void LVStretchImgSource::onDecodeEnd(LVImageSource* source, bool failed) {
    (void)source;
    row_.clear();
    // The row buffer is released between decodes.
    row_.shrink_to_fit();
    if (callback_) callback_->onDecodeEnd(this, failed);
}

bool LVStretchImgSource::onRowDecoded(LVImageSource* source, int y, const uint32_t* row) {
    (void)source;
    if (!callback_ || !row || y < 0 || y >= srcHeight_ || targetHeight_ <= 0) return true;
    for (int i = 0; i < targetWidth_; ++i) {
        int c = sourceColumn(i);
        row_[static_cast<size_t>(i)] = c >= 0 ? row[c] : 0xFFFFFFFFu;
    }
    int sh = srcHeight_, th = targetHeight_, sy = splitY_;
    bool result = true;
    // Target rows outside 0..th-1 are dropped. The result is that of the last row actually
    // delivered.
    auto deliver = [&](int64_t ty) {
        if (ty >= 0 && ty < th)
            result = callback_->onRowDecoded(this, static_cast<int>(ty), row_.data());
    };
    switch (vMode_) {
        case 0:
            deliver(y);
            break;
        // In split mode with sh 10, sy 4 and th 16, rows 0..3 copy, row 4 fills target rows 4..10,
        // and rows 5..9 go to 11..15. When th is smaller than sh, the split row is skipped and
        // later rows shift up, and those that fall below 0 are dropped.
        case 1:
            if (y < sy) {
                deliver(y);
            } else if (y == sy) {
                for (int64_t t = sy; t <= static_cast<int64_t>(th) - sh + sy; ++t) deliver(t);
            } else {
                deliver(static_cast<int64_t>(y) + th - sh);
            }
            break;
        case 2: {
            int64_t from = static_cast<int64_t>(y) * th / sh,
                    to = static_cast<int64_t>(y + 1) * th / sh;
            for (int64_t t = from; t < to; ++t) deliver(t);
            break;
        }
        // Source row y first lands at target row (y - sy) mod sh and repeats every sh rows. With
        // sh 10, sy 3 and y 5, that is rows 2, 12, 22 and so on.
        case 3:
            for (int64_t t = ((sh + y - sy) % sh + sh) % sh; t < th; t += sh) deliver(t);
            break;
        default:
            break;
    }
    return result;
}

// ---- element images ------------------------------------------------------------------------

LVImageSourceRef NodeImageProxy::open() const {
    // Each call opens the reference again and probes it afresh, so no stream is held between
    // decodes. An element without a document gives null.
    ldomDocument* doc = node_ ? node_->getDocument() : nullptr;
    if (!doc) return LVImageSourceRef();
    return imageSourceFromStream(openImageStream(doc, ref_));
}

bool NodeImageProxy::decode(LVImageDecoderCallback* callback) {
    LVImageSourceRef src = open();
    return src && src->decode(callback);
}

bool NodeImageProxy::decodeScaled(LVDecodedPicture& picture) {
    LVImageSourceRef src = open();
    return src && src->decodeScaled(picture);
}

// Sizes whose picture would exceed kMaxDecodedBytes return null, and drawImage then decodes the
// image itself. For example, 5000 x 4000 x 4 = 80,000,000 bytes is over the 67,108,864 limit.
LVDecodedPictureRef NodeImageProxy::keptPicture(int width, int height) {
    ldomDocument* doc = node_ ? node_->getDocument() : nullptr;
    if (!doc || width <= 0 || height <= 0 ||
        static_cast<int64_t>(width) * height * 4 > kMaxDecodedBytes)
        return LVDecodedPictureRef();
    LVPictureCache& cache = documentPictureCache(*doc);
    if (LVDecodedPictureRef kept = cache.find(ref_, width, height)) return kept;
    // Decoded once for this size; a picture that fails is kept as it came
    // out (in part, or empty), so that it is not read again at every draw.
    auto picture = std::make_shared<LVDecodedPicture>(width, height);
    if (!decodeScaled(*picture))
        LOG_WARN("image %s could not be decoded whole", encodeUtf8(ref_).c_str());
    // The picture is kept even after a failed decode. It is keyed by reference and size.
    cache.insert(ref_, picture);
    return picture;
}

// ---- factories ---------------------------------------------------------------------------------

ImageFileKind imageFileKind(const uint8_t* head, size_t size) {
    // PNG is recognised by its four-byte signature, JPEG by the two-byte start-of-image marker,
    // and GIF by "GIF87a" or "GIF89a".
    static const uint8_t kPng[4] = {0x89, 'P', 'N', 'G'};
    if (size >= 4 && std::memcmp(head, kPng, 4) == 0) return ImageFileKind::Png;
    if (size >= 2 && head[0] == 0xFF && head[1] == 0xD8) return ImageFileKind::Jpeg;
    if (size >= 6 && std::memcmp(head, "GIF8", 4) == 0 && (head[4] == '7' || head[4] == '9') &&
        head[5] == 'a')
        return ImageFileKind::Gif;
    return ImageFileKind::Unknown;
}

namespace {

// Reads up to 256 bytes of the stream's start and rewinds it. False for a
// failing read or seek (a short stream, such as a tiny spacer GIF, is fine).
bool readHead(const StreamHandle& stream, uint8_t (&head)[256], lvsize_t& got) {
    got = 0;
    // SetPos must land on 0 both before and after the read, so that the decoder chosen later
    // starts at the file's first byte.
    if (stream->SetPos(0) != 0) return false;
    if (stream->Read(head, sizeof(head), &got) != ResultOk) return false;
    return stream->SetPos(0) == 0;
}

}  // namespace

ImageFileKind imageFileKind(const StreamHandle& stream) {
    if (!stream) return ImageFileKind::Unknown;
    uint8_t head[256];
    lvsize_t got = 0;
    if (!readHead(stream, head, got)) return ImageFileKind::Unknown;
    return imageFileKind(head, static_cast<size_t>(got));
}

LVImageSourceRef imageSourceFromStream(const StreamHandle& stream) {
    if (!stream) return LVImageSourceRef();
    uint8_t head[256];
    lvsize_t got = 0;
    if (!readHead(stream, head, got)) return LVImageSourceRef();
    LVImageSourceRef src;
    switch (imageFileKind(head, static_cast<size_t>(got))) {
        case ImageFileKind::Png:
            src = new LVPngImageSource(nullptr, stream);
            break;
        case ImageFileKind::Jpeg:
            src = new LVJpegImageSource(nullptr, stream);
            break;
        case ImageFileKind::Gif:
            src = new LVGifImageSource(nullptr, stream);
            break;
        // Data with no known signature still yields an image: a 50x50 placeholder, whose header
        // check always passes.
        case ImageFileKind::Unknown:
            src = new LVDummyImageSource(nullptr, 50, 50);
            break;
    }
    // A null callback makes the decoder read only the header. A bad header discards the source.
    if (!src->decode(nullptr)) return LVImageSourceRef();
    return src;
}

LVImageSourceRef getElementImageSource(ldomNode* element) {
    if (!element) return LVImageSourceRef();
    LVString16 ref = element->getImageReference();
    // An element without a reference yields null without opening anything.
    if (ref.empty()) return LVImageSourceRef();
    ldomDocument* doc = element->getDocument();
    // The probe is kept only long enough to take its size. The proxy reopens the reference
    // whenever it decodes.
    LVImageSourceRef probe = imageSourceFromStream(openImageStream(doc, ref));
    if (!probe) {
        LOG_ERROR("ObjectImageSource cannot be opened by name %s", encodeUtf8(ref).c_str());
        return LVImageSourceRef();
    }
    return LVImageSourceRef(new NodeImageProxy(element, ref, probe->width(), probe->height()));
}

// Negative sizes become 0, and a placeholder of zero size delivers no rows.
LVImageSourceRef dummyImageSource(ldomNode* element, int width, int height) {
    return LVImageSourceRef(
        new LVDummyImageSource(element, std::max(width, 0), std::max(height, 0)));
}

LVImageSourceRef stretchedImageSource(const LVImageSourceRef& source, int width, int height,
                                      int hMode, int vMode, int splitX, int splitY) {
    if (!source) return LVImageSourceRef();
    return LVImageSourceRef(
        new LVStretchImgSource(source, width, height, hMode, vMode, splitX, splitY));
}

LVImageSourceRef tiledImageSource(const LVImageSourceRef& source, int width, int height,
                                  int offsetX, int offsetY) {
    // Tiling uses mode 3 on both axes, with the offsets as splits, which fixSplit reduces modulo
    // the source size.
    return stretchedImageSource(source, width, height, 3, 3, offsetX, offsetY);
}

LVImageSourceRef drawBufImageSource(LVDrawBuf* buffer, bool ownsBuffer) {
    // Only a colour buffer of 16 or 32 bits is accepted. A rejected buffer is still deleted when
    // owned, so the caller must not use it after passing ownsBuffer.
    if (!buffer || (buffer->bitsPerPixel() != 16 && buffer->bitsPerPixel() != 32) ||
        !dynamic_cast<LVColorDrawBuf*>(buffer)) {
        if (ownsBuffer) delete buffer;
        return LVImageSourceRef();
    }
    return LVImageSourceRef(new LVDrawBufImgSource(buffer, ownsBuffer));
}
