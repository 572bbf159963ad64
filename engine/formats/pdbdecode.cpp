/*
 * Decodes the text records of Palm database books: trailing entries are stripped from a record,
 * then its body is expanded by PalmDoc decompression, zlib or the HUFF/CDIC scheme.
 * HuffCdicDecoder needs loadHuff first, which resets the phrase list, then each CDIC record in
 * order through loadCdic, which appends phrases; decode works once ready() allows. Expanded
 * phrases stay cached in the decoder across calls.
 */
#include "formats/pdbdecode.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace pdb {

// Flag bits 0x8000 down to 0x0002 each mark one trailing entry, removed from the end in that
// order; the entry of bit 0x0001 lies innermost and goes last.
size_t stripTrailingEntries(const uint8_t* data, size_t length, uint16_t flags) {
    for (uint32_t bit = 0x8000; bit >= 0x0002; bit >>= 1) {
        if (!(flags & bit) || length == 0) continue;
        // The size is written backwards: the last byte holds the lowest
        // seven bits, and the byte with the top bit set is its first byte.
        uint32_t size = 0;
        int shift = 0;
        for (size_t k = 0; k < 4 && k < length; ++k) {
            uint8_t b = data[length - 1 - k];
            size |= static_cast<uint32_t>(b & 0x7F) << shift;
            shift += 7;
            if (b & 0x80) break;
        }
        // Ending bytes 0x81 0x05 read 5, then 1 << 7, so 133; the size covers the entry with its
        // size bytes, and zero or more than what is left removes nothing.
        if (size > 0 && size <= length) length -= size;
    }
    if ((flags & 0x0001) && length > 0) {
        // The overlap count byte, then up to that many bytes of the character
        // cut at the record boundary.
        int more = data[length - 1] & 3;
        --length;
        while (more-- > 0 && length > 0) {
            uint8_t b = data[length - 1];
            if (b < 0x80) break;
            --length;
            if (b >= 0xC0) break;  // the lead byte ends the character
        }
    }
    return length;
}

// Returns the bytes written, at most outCap: bytes 1-8 start a literal run of that length, 0x00
// and 0x09-0x7F stand for themselves, 0x80-0xBF begin a back reference, and 0xC0-0xFF give a space
// then the byte without its top bit.
size_t palmDocDecode(const uint8_t* in, size_t inLen, uint8_t* out, size_t outCap) {
    size_t i = 0, o = 0;
    while (i < inLen && o < outCap) {
        uint8_t c = in[i++];
        if (c >= 1 && c <= 8) {
            if (c > inLen - i) break;  // a literal run cut by the end of the record
            size_t n = c;
            if (n > outCap - o) n = outCap - o;
            std::memcpy(out + o, in + i, n);
            o += n;
            i += c;
        } else if (c < 0x80) {
            out[o++] = c;
        } else if (c < 0xC0) {
            if (i >= inLen) break;  // a pair cut by the end of the record
            // The low 14 bits: distance in the upper eleven, length minus three in the low three;
            // 0x80 0x2A gives d = 42, distance 5, length 5.
            uint32_t d = (static_cast<uint32_t>(c & 0x3F) << 8) | in[i++];
            size_t dist = d >> 3;
            size_t len = (d & 7) + 3;
            if (len > outCap - o) len = outCap - o;
            // Byte by byte: the source may overlap what is being written, and
            // a position before the start of the output (or distance 0, which
            // would copy what is not written yet) gives '?'.
            for (size_t k = 0; k < len; ++k, ++o)
                out[o] = (dist == 0 || dist > o) ? '?' : out[o - dist];
        } else {
            out[o++] = ' ';
            if (o < outCap) out[o++] = c & 0x7F;
        }
    }
    return o;
}

// One inflate call must end the stream, use all input and stop short of outCap, so output that
// fills the buffer exactly fails.
bool zlibDecode(const uint8_t* in, size_t inLen, uint8_t* out, size_t outCap, size_t* produced) {
    *produced = 0;
    if (static_cast<uint64_t>(inLen) > UINT32_MAX || static_cast<uint64_t>(outCap) > UINT32_MAX)
        return false;
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit(&zs) != Z_OK) return false;
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = static_cast<uInt>(inLen);
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(outCap);
    int rc = inflate(&zs, Z_FINISH);
    size_t n = zs.total_out;
    bool ok = rc == Z_STREAM_END && zs.avail_in == 0 && n < outCap;
    inflateEnd(&zs);
    if (ok) *produced = n;
    return ok;
}

// The caller keeps scratch between records; it is grown only when smaller than kZlibRecordBuffer.
bool zlibDecode(const uint8_t* in, size_t inLen, std::vector<uint8_t>& out,
                std::vector<uint8_t>& scratch) {
    out.clear();
    if (scratch.size() < kZlibRecordBuffer) scratch.resize(kZlibRecordBuffer);
    size_t n = 0;
    if (!zlibDecode(in, inLen, scratch.data(), kZlibRecordBuffer, &n)) return false;
    out.assign(scratch.begin(), scratch.begin() + static_cast<ptrdiff_t>(n));
    return true;
}

namespace {

uint32_t rd32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace

// HUFF gives two offsets: at 8 a 256-entry table indexed by a code's top byte, at 12 a lowest and
// highest code for each length 1 to 32.
bool HuffCdicDecoder::loadHuff(const uint8_t* data, size_t length) {
    loaded_ = false;
    if (length < 16 || std::memcmp(data, "HUFF", 4) != 0) return false;
    uint64_t off1 = rd32(data + 8), off2 = rd32(data + 12);
    if (off1 + 256 * 4 > length || off2 + 64 * 4 > length) return false;
    for (int i = 0; i < 256; ++i) {
        uint32_t v = rd32(data + off1 + 4 * i);
        // The low five bits are the code length, bit 0x80 marks the length final, and the bits
        // from 8 up give that prefix's highest code.
        uint32_t len = v & 0x1F;
        // A zero length, or a short code that is not final, cannot be decoded.
        if (len == 0 || (len <= 8 && !(v & 0x80))) return false;
        table1_[i] = v;
    }
    minCode_[0] = maxCode_[0] = 0;
    for (int len = 1; len <= 32; ++len) {
        uint64_t lo = rd32(data + off2 + 8 * (len - 1));
        uint64_t hi = rd32(data + off2 + 8 * (len - 1) + 4);
        // Codes are kept left-aligned in 32 bits to compare with the window directly: for length
        // 3, lo 2 becomes 2 << 29 and hi 5 gives (6 << 29) - 1.
        minCode_[len] = lo << (32 - len);
        maxCode_[len] = ((hi + 1) << (32 - len)) - 1;
    }
    data_.clear();
    phrases_.clear();
    kept_ = 0;
    loaded_ = true;
    return true;
}

// total counts phrases over all CDIC records and each record adds at most 1 << bits of them.
// Bodies after the 16-byte head are appended to data_; each 16-bit offset points to a word whose
// top bit marks a literal and whose low 15 bits give the length.
bool HuffCdicDecoder::loadCdic(const uint8_t* data, size_t length) {
    if (!loaded_ || length < 16 || std::memcmp(data, "CDIC", 4) != 0) return false;
    uint32_t total = rd32(data + 8), bits = rd32(data + 12);
    if (bits > 31 || total < phrases_.size()) return false;
    uint64_t n = std::min<uint64_t>(uint64_t{1} << bits, total - phrases_.size());
    if (16 + 2 * n > length) return false;
    if (data_.size() + length > UINT32_MAX) return false;
    uint64_t base = data_.size();
    data_.insert(data_.end(), data + 16, data + length);
    size_t body = length - 16;
    for (uint64_t k = 0; k < n; ++k) {
        uint64_t off = (static_cast<uint32_t>(data[16 + 2 * k]) << 8) | data[17 + 2 * k];
        if (off + 2 > body) return false;
        uint32_t word = (static_cast<uint32_t>(data[16 + off]) << 8) | data[17 + off];
        uint64_t len = word & 0x7FFF;
        if (off + 2 + len > body) return false;
        Phrase p;
        p.offset = static_cast<uint32_t>(base + off + 2);
        p.length = static_cast<uint32_t>(len);
        p.literal = (word & 0x8000) != 0;
        phrases_.push_back(std::move(p));
    }
    return true;
}

bool HuffCdicDecoder::decode(const uint8_t* in, size_t inLen, std::vector<uint8_t>& out,
                             size_t outCap) {
    out.clear();
    if (!ready()) return false;
    return unpack(in, inLen, out, outCap, 0);
}

bool HuffCdicDecoder::unpack(const uint8_t* in, size_t inLen, std::vector<uint8_t>& out,
                             size_t outCap, int depth) {
    if (depth > kMaxDepth) return false;
    // A 64-bit window over the input (zeros past its end); n counts the bits
    // of the window below the next code.
    auto window = [&](size_t at) {
        uint64_t x = 0;
        for (size_t k = 0; k < 8; ++k) x = (x << 8) | (at + k < inLen ? in[at + k] : 0);
        return x;
    };
    int64_t bitsLeft = static_cast<int64_t>(inLen) * 8;
    size_t pos = 0;
    uint64_t x = window(0);
    int n = 32;
    for (;;) {
        if (n <= 0) {
            pos += 4;
            x = window(pos);
            n += 32;
        }
        // The next 32 input bits: n bits of the window lie below them, and once n drops to zero or
        // less the window moves four bytes on.
        uint64_t code = (x >> n) & 0xFFFFFFFFu;
        uint32_t v = table1_[code >> 24];
        uint32_t len = v & 0x1F;
        uint64_t maxCode = ((static_cast<uint64_t>(v >> 8) + 1) << (32 - len)) - 1;
        if (!(v & 0x80)) {
            while (len < 32 && code < minCode_[len]) ++len;
            if (code < minCode_[len]) return false;
            maxCode = maxCode_[len];
        }
        n -= static_cast<int>(len);
        bitsLeft -= len;
        // A code running past the input's bits ends decoding without error, so end padding is
        // ignored.
        if (bitsLeft < 0) break;
        if (maxCode < code) return false;
        uint64_t r = (maxCode - code) >> (32 - len);
        if (r >= phrases_.size()) return false;
        Phrase& p = phrases_[static_cast<size_t>(r)];
        const uint8_t* bytes = data_.data() + p.offset;
        size_t count = p.length;
        if (!p.literal) {
            if (p.state == 1) return false;  // the phrase refers to itself
            // State 0 is unexpanded, 1 expanding, 2 expanded: each non-literal phrase is decoded
            // once, recursively, and cached, with kept_ bounding the cache's total size.
            if (p.state == 0) {
                p.state = 1;
                std::vector<uint8_t> expanded;
                bool ok = unpack(bytes, count, expanded, kMaxPhrase, depth + 1) &&
                          kept_ + expanded.size() <= kMaxKept;
                if (!ok) {
                    p.state = 0;
                    return false;
                }
                kept_ += expanded.size();
                p.expanded = std::move(expanded);
                p.state = 2;
            }
            bytes = p.expanded.data();
            count = p.expanded.size();
        }
        if (count > outCap - out.size()) return false;
        out.insert(out.end(), bytes, bytes + count);
    }
    return true;
}

}  // namespace pdb
