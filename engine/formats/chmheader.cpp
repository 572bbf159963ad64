// The fields of a CHM archive that chmlib divides by, checked before the
// archive is handed to it (see chmio.h).
#include <cstring>
#include <string>
#include <vector>

#include "formats/chmio.h"
#include "formats/chmproto.h"

namespace {

// The largest directory chunk walked, and the most chunks.
constexpr uint64_t kMaxChunkSize = 1u << 20;
constexpr uint64_t kMaxChunks = 1u << 16;

uint64_t le(const uint8_t* p, int bytes) { return chmproto::getLe(p, bytes); }

bool readExactly(ChmIo& io, uint64_t offset, uint64_t length, std::vector<uint8_t>& out) {
    out.resize(static_cast<size_t>(length));
    uint64_t done = 0;
    while (done < length) {
        uint64_t got = io.readAt(out.data() + done, offset + done, length - done);
        if (got == 0) return false;
        done += got;
    }
    return true;
}

// A directory entry's number: 7 bits a byte, high bit set on all but the
// last byte.
bool encint(const std::vector<uint8_t>& c, size_t end, size_t& pos, uint64_t& value) {
    value = 0;
    for (int i = 0; i < 9; ++i) {
        if (pos >= end) return false;
        uint8_t b = c[pos++];
        value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80)) return true;
    }
    return false;
}

bool sameName(const uint8_t* name, size_t length, const char* want) {
    if (length != std::strlen(want)) return false;
    for (size_t i = 0; i < length; ++i) {
        char a = static_cast<char>(name[i]), b = want[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

struct Entry {
    bool found = false;
    uint64_t section = 0, offset = 0, length = 0;
};

}  // namespace

bool chmHeaderUsable(ChmIo& io, std::string* why) {
    auto refuse = [&](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    const uint64_t size = io.size();
    std::vector<uint8_t> h;
    // Whatever is not laid out as chmlib expects it is left to chmlib, which
    // refuses it without dividing.
    if (size < 0x60 || !readExactly(io, 0, 0x60, h) || std::memcmp(h.data(), "ITSF", 4) != 0)
        return true;
    const uint64_t version = le(h.data() + 4, 4);
    if (version != 2 && version != 3) return true;
    const uint64_t dirOffset = le(h.data() + 0x48, 8), dirLength = le(h.data() + 0x50, 8);
    const uint64_t dataOffset = version >= 3 ? le(h.data() + 0x58, 8) : dirOffset + dirLength;
    std::vector<uint8_t> itsp;
    if (dirOffset > size || size - dirOffset < 0x54 || !readExactly(io, dirOffset, 0x54, itsp) ||
        std::memcmp(itsp.data(), "ITSP", 4) != 0)
        return true;
    const uint64_t headerLength = le(itsp.data() + 8, 4), blockLength = le(itsp.data() + 0x10, 4);
    const uint64_t blocks = le(itsp.data() + 0x2C, 4);
    if (blockLength < 20 || blockLength > kMaxChunkSize) return true;

    // The two files of the compressed section whose numbers chmlib divides
    // by, from the listing chunks of the directory.
    Entry control, reset;
    const uint64_t chunksAt = dirOffset + headerLength;
    std::vector<uint8_t> chunk;
    for (uint64_t b = 0; b < blocks && b < kMaxChunks; ++b) {
        const uint64_t at = chunksAt + b * blockLength;
        if (at > size || size - at < blockLength || !readExactly(io, at, blockLength, chunk)) break;
        if (std::memcmp(chunk.data(), "PMGL", 4) != 0) continue;
        const uint64_t freeSpace = le(chunk.data() + 4, 4);
        if (freeSpace > blockLength - 20) continue;
        const size_t end = static_cast<size_t>(blockLength - freeSpace);
        size_t pos = 20;
        while (pos < end) {
            uint64_t nameLength = 0, section = 0, offset = 0, length = 0;
            if (!encint(chunk, end, pos, nameLength) || nameLength > end - pos) break;
            const uint8_t* name = chunk.data() + pos;
            pos += static_cast<size_t>(nameLength);
            if (!encint(chunk, end, pos, section) || !encint(chunk, end, pos, offset) ||
                !encint(chunk, end, pos, length))
                break;
            Entry* e = nullptr;
            if (sameName(name, nameLength, "::DataSpace/Storage/MSCompressed/ControlData"))
                e = &control;
            else if (sameName(name, nameLength,
                              "::DataSpace/Storage/MSCompressed/Transform/"
                              "{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable"))
                e = &reset;
            if (e && !e->found) *e = {true, section, offset, length};
        }
    }
    if (!control.found) return true;  // no compressed section: nothing to divide

    // The LZX control data: size, "LZXC", version, reset interval, window
    // size, windows per reset. chmlib divides by half the window size even
    // when it rejects the rest, and uses the data it could not read as if
    // it had.
    std::vector<uint8_t> c;
    if (control.section != 0 || control.length < 0x18 || dataOffset > size ||
        control.offset > size - dataOffset || size - dataOffset - control.offset < 0x18 ||
        !readExactly(io, dataOffset + control.offset, 0x18, c))
        return refuse("its LZX control data cannot be read");
    uint32_t resetInterval = static_cast<uint32_t>(le(c.data() + 12, 4));
    uint32_t windowSize = static_cast<uint32_t>(le(c.data() + 16, 4));
    const uint32_t windowsPerReset = static_cast<uint32_t>(le(c.data() + 20, 4));
    if (le(c.data() + 8, 4) == 2) {
        resetInterval <<= 15;
        windowSize <<= 15;
    }
    if (windowSize <= 1) return refuse("its LZX window size is 0");
    const bool lzx = std::memcmp(c.data() + 4, "LZXC", 4) == 0 && resetInterval != 0 &&
                     resetInterval % (windowSize / 2) == 0;
    if (!lzx) return true;  // chmlib leaves the compressed section unread
    if (resetInterval / (windowSize / 2) * windowsPerReset == 0)
        return refuse("its LZX reset interval holds no block");
    // The reset table's block length divides every position in the section.
    if (reset.found) {
        std::vector<uint8_t> r;
        if (reset.section != 0 || reset.length < 0x28 || reset.offset > size - dataOffset ||
            size - dataOffset - reset.offset < 0x28 ||
            !readExactly(io, dataOffset + reset.offset, 0x28, r))
            return refuse("its LZX reset table cannot be read");
        if (le(r.data() + 0x20, 8) == 0) return refuse("its LZX block length is 0");
    }
    return true;
}
