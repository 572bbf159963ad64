// GIF pictures: header, colour tables, blocks, LZW and interlaced delivery.
#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/log.h"
#include "graphics/imagedecoders.h"

// ---- LZW ---------------------------------------------------------------------------------

void LVLzwUnpacker::init() {
    // With minCodeSize 8 the clear code is 256, the end code 257 and the first free code 258, and
    // codes start 9 bits wide.
    codeSize_ = minCodeSize_ + 1;
    clearCode_ = 1 << minCodeSize_;
    endCode_ = clearCode_ + 1;
    // The whole table is reset, so no entry is ever read uninitialised.
    std::memset(lastChar_, 0, sizeof(lastChar_));
    std::memset(firstChar_, 0, sizeof(firstChar_));
    // A prefix of -1 marks a root code, where expand stops, so each code below clearCode_ expands
    // to its own single byte.
    std::fill(std::begin(prefix_), std::end(prefix_), static_cast<int16_t>(-1));
    for (int c = 0; c < clearCode_; ++c) lastChar_[c] = firstChar_[c] = static_cast<uint8_t>(c);
    nextFree_ = endCode_ + 1;
}

// Takes the next codeSize_ bits, least significant first, from a three-byte little-endian window
// shifted by bitOffset_. That window covers a 12-bit code at any bit offset. Gives -1 when no byte
// is left, or when the code used more whole bytes than remained.
int LVLzwUnpacker::readCode() {
    if (inLeft_ <= 0) return -1;
    uint32_t v = static_cast<uint32_t>(in_[0]) | (static_cast<uint32_t>(in_[1]) << 8) |
                 (static_cast<uint32_t>(in_[2]) << 16);
    int code = static_cast<int>((v >> bitOffset_) & ((1u << codeSize_) - 1));
    bitOffset_ += codeSize_;
    while (bitOffset_ >= 8) {
        bitOffset_ -= 8;
        ++in_;
        --inLeft_;
    }
    if (inLeft_ < 0) return -1;
    return code;
}

// Walks the prefix chain, which yields the string's bytes last to first into stack_, then pops
// them to out_ in order. Fails and writes nothing when the string is longer than 4096 bytes or
// longer than the output left.
bool LVLzwUnpacker::expand(int code) {
    int depth = 0;
    // Every prefix is a smaller code than the one it belongs to, so a chain
    // has at most 4096 links; the bound also guards the stack.
    while (code >= 0 && depth < 4096) {
        stack_[depth++] = lastChar_[code];
        code = prefix_[code];
    }
    if (code >= 0) return false;
    if (depth > outLeft_) return false;
    while (depth > 0) {
        *out_++ = stack_[--depth];
        --outLeft_;
    }
    return true;
}

bool LVLzwUnpacker::decode(const uint8_t* data, int size, int minCodeSize, uint8_t* out,
                           int outSize, int* written) {
    if (minCodeSize < 2 || minCodeSize > 11 || !data || size <= 0 || !out) return false;
    in_ = data;
    inLeft_ = size;
    bitOffset_ = 0;
    out_ = out;
    outLeft_ = outSize;
    minCodeSize_ = minCodeSize;
    init();
    // Every exit goes through finish, so *written holds the indices produced even when decoding
    // fails part way.
    auto finish = [&](bool ok) {
        if (written) *written = outSize - outLeft_;
        return ok;
    };

    // The first code (a clear code) is read and dropped.
    int code = readCode();
    if (code < 0 || code > nextFree_) return finish(false);
    // While restart is set, the next code starts a fresh table: it is output but adds no entry,
    // because there is no previous string to extend.
    bool restart = true;
    int prev = -1;
    for (;;) {
        if (restart) {
            restart = false;
            prev = readCode();
            // Running out of codes, or a code beyond the table, right after a clear ends decoding
            // as success.
            if (prev < 0 || prev > nextFree_) return finish(true);
            // After a clear the table holds only the roots: a code equal to
            // the next free one has no string yet.
            if (prev == nextFree_) return finish(false);
            if (prev == clearCode_ || prev == endCode_) {
                if (outLeft_ < 1) return finish(false);
                *out_++ = 0;
                --outLeft_;
            } else if (!expand(prev)) {
                return finish(false);
            }
            continue;
        }
        code = readCode();
        if (code < 0) return finish(false);
        if (code > nextFree_) return finish(false);
        if (code == endCode_) return finish(true);
        if (code == clearCode_) {
            init();
            restart = true;
            continue;
        }
        uint8_t ch;
        // A known code outputs its own string. The code equal to nextFree_ is the entry being
        // defined: its string is prev's string followed by prev's first byte, so that byte is both
        // written and used as the entry's last character.
        if (code < nextFree_) {
            if (!expand(code)) return finish(false);
            ch = firstChar_[code];
        } else {
            if (!expand(prev)) return finish(false);
            if (outLeft_ < 1) return finish(false);
            *out_++ = firstChar_[prev];
            --outLeft_;
            ch = firstChar_[prev];
        }
        if (nextFree_ >= 4096) return finish(false);  // a full table needs a clear code
        // The width grows when the entry about to be added is the last one the current width can
        // name: with codeSize_ 9, adding entry 511 makes the next code 10 bits wide.
        if (nextFree_ == (1 << codeSize_) - 1 && codeSize_ < 12) ++codeSize_;
        lastChar_[nextFree_] = ch;
        prefix_[nextFree_] = static_cast<int16_t>(prev);
        firstChar_[nextFree_] = firstChar_[prev];
        ++nextFree_;
        prev = code;
    }
}

// ---- the file ------------------------------------------------------------------------------

namespace {

inline int le16(const uint8_t* p) { return p[0] | (p[1] << 8); }

void readPalette(const uint8_t* p, int entries, std::vector<uint32_t>& out) {
    out.resize(static_cast<size_t>(entries));
    for (int i = 0; i < entries; ++i)
        out[static_cast<size_t>(i)] = (static_cast<uint32_t>(p[3 * i]) << 16) |
                                      (static_cast<uint32_t>(p[3 * i + 1]) << 8) | p[3 * i + 2];
}

// Row numbers of an interlaced picture of height h, in delivery order.
std::vector<int> interlaceOrder(int h) {
    std::vector<int> rows;
    rows.reserve(static_cast<size_t>(h));
    // Passes start at rows 0, 4, 2, 1 and step by 8, 8, 4, 2; for h 10 the order is
    // 0,8,4,2,6,1,3,5,7,9.
    static const int kStart[4] = {0, 4, 2, 1};
    static const int kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < h; y += kStep[pass]) rows.push_back(y);
    return rows;
}

}  // namespace

// Reads the whole file, checks the signature and screen size, and stops there when no callback is
// given. Otherwise it skips extensions to the first image descriptor, picks a colour table, joins
// the data sub-blocks, expands them to indices and delivers every screen row once.
bool LVGifImageSource::decode(LVImageDecoderCallback* callback) {
    if (!stream_) return false;
    lvsize_t size = stream_->GetSize();
    // The lower bound also keeps the fixed 13-byte header reads inside the buffer.
    if (size == kUnknownSize || size < kMinFileSize || size > kMaxFileSize) return false;
    if (stream_->SetPos(0) != 0) return false;
    std::vector<uint8_t> file(size);
    lvsize_t got = 0;
    if (stream_->Read(file.data(), size, &got) != ResultOk || got != size) return false;
    const uint8_t* buf = file.data();
    const int64_t fileSize = size;

    if (std::memcmp(buf, "GIF8", 4) != 0 || (buf[4] != '7' && buf[4] != '9') || buf[5] != 'a')
        return false;
    int screenW = le16(buf + 6), screenH = le16(buf + 8);
    // The low three bits n give a table of 2^(n+1) entries, so 7 means 256; bit 7 says whether the
    // global table is present.
    int screenDepth = (buf[10] & 7) + 1;
    bool globalTable = (buf[10] & 0x80) != 0;
    int background = buf[11];
    if (screenW <= 0 || screenH <= 0 || screenW >= 4096 || screenH >= 4096) return false;
    width_ = screenW;
    height_ = screenH;
    if (!callback) return true;

    std::vector<uint32_t> globalPalette;
    int64_t pos = 13;
    if (globalTable) {
        int entries = 1 << screenDepth;
        if (13 + 3LL * entries >= fileSize) return false;
        readPalette(buf + 13, entries, globalPalette);
        pos = 13 + 3LL * entries;
    }

    // Blocks up to the first image descriptor.
    for (;;) {
        if (pos >= fileSize) return false;
        uint8_t kind = buf[pos];
        // An extension is skipped whole: its introducer and label, then length-prefixed sub-blocks
        // up to a zero length. Any block other than an extension or an image descriptor (0x2C)
        // fails the decode.
        if (kind == 0x21) {
            pos += 2;
            for (;;) {
                if (pos >= fileSize) return false;
                int len = buf[pos];
                pos += 1 + len;
                if (len == 0) break;
            }
            continue;
        }
        if (kind != 0x2C) return false;
        break;
    }

    const uint8_t* d = buf + pos;
    int64_t left = fileSize - pos;
    if (left <= 10) return false;
    int imgLeft = le16(d + 1), imgTop = le16(d + 3), imgW = le16(d + 5), imgH = le16(d + 7);
    if (imgW < 1 || imgW > 4096 || imgH < 1 || imgH > 4096) return false;
    // The picture lies wholly inside the screen, so imgLeft + x always indexes the screen-wide
    // row.
    if (imgLeft + imgW > screenW || imgTop + imgH > screenH) return false;
    bool localTable = (d[9] & 0x80) != 0;
    bool interlaced = (d[9] & 0x40) != 0;
    int depth = (d[9] & 7) + 1;
    if (depth == 1) depth = screenDepth;
    if (depth != screenDepth && !localTable) return false;
    int64_t p = 10;
    std::vector<uint32_t> localPalette;
    if (localTable) {
        int entries = 1 << depth;
        if (p + 3LL * entries >= left) return false;
        readPalette(d + p, entries, localPalette);
        p += 3LL * entries;
    }
    const std::vector<uint32_t>& palette = localTable ? localPalette : globalPalette;
    if (palette.empty()) {
        LOG_ERROR("GIF image without a colour table");
        return false;
    }

    if (p >= left) return false;
    int minCodeSize = d[p++];
    // Sum the data sub-blocks, then copy them into one buffer with three
    // spare bytes (a code is always read as three bytes).
    int64_t total = 0;
    int64_t q = p;
    // A missing terminator at the end of the file is tolerated; a sub-block longer than what
    // remains is not.
    for (;;) {
        if (q >= left) break;
        int len = d[q];
        if (len == 0) break;
        if (q + 1 + len > left) return false;
        total += len;
        q += 1 + len;
    }
    if (total == 0) return false;
    std::vector<uint8_t> lzw(static_cast<size_t>(total) + 3, 0);
    int64_t at = 0;
    for (q = p; q < left && d[q] != 0; q += 1 + d[q]) {
        std::memcpy(lzw.data() + at, d + q + 1, d[q]);
        at += d[q];
    }

    size_t pixels = static_cast<size_t>(imgW) * static_cast<size_t>(imgH);
    std::vector<uint8_t> indices(pixels, 0);
    int written = 0;
    LVLzwUnpacker unpacker;
    if (!unpacker.decode(lzw.data(), static_cast<int>(total), minCodeSize, indices.data(),
                         static_cast<int>(pixels), &written))
        return false;
    // Indices the data did not reach get the background index, which delivery shows as
    // transparent.
    std::fill(indices.begin() + written, indices.end(), static_cast<uint8_t>(background));

    // Delivery: picture rows in file order; the screen rows above and below
    // the picture are transparent.
    callback->onDecodeStart(this);
    std::vector<uint32_t> row(static_cast<size_t>(screenW));
    const int entries = static_cast<int>(palette.size());
    auto emptyRow = [&](int y) {
        std::fill(row.begin(), row.end(), 0xFFFFFFFFu);
        callback->onRowDecoded(this, y, row.data());
    };
    for (int y = 0; y < imgTop; ++y) emptyRow(y);
    std::vector<int> order;
    if (interlaced) order = interlaceOrder(imgH);
    for (int k = 0; k < imgH; ++k) {
        // Each row starts as 0xFFFFFFFF, the value used for transparent pixels, so columns outside
        // the picture and skipped indices stay transparent.
        std::fill(row.begin(), row.end(), 0xFFFFFFFFu);
        const uint8_t* src = indices.data() + static_cast<size_t>(k) * imgW;
        for (int x = 0; x < imgW; ++x) {
            int idx = src[x];
            if (idx != background && idx < entries)
                row[static_cast<size_t>(imgLeft + x)] = palette[idx];
        }
        // With interlacing, the k-th file row goes to screen row imgTop + order[k], so rows reach
        // the callback out of top-to-bottom order; with imgH 10 the second file row becomes row
        // imgTop + 8.
        int y = interlaced ? order[static_cast<size_t>(k)] : k;
        callback->onRowDecoded(this, imgTop + y, row.data());
    }
    for (int y = imgTop + imgH; y < screenH; ++y) emptyRow(y);
    callback->onDecodeEnd(this, false);
    return true;
}
