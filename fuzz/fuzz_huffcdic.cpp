// HUFF/CDIC decoding over arbitrary tables and input: the HUFF record, one
// or more CDIC records and the records to decode, each preceded by its
// 32-bit big-endian length (the last part runs to the end of the input).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/pdbdecode.h"

namespace {

bool nextPart(const uint8_t*& data, size_t& size, const uint8_t*& part, size_t& len) {
    if (size < 4) return false;
    uint32_t n =
        (uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) | data[3];
    data += 4;
    size -= 4;
    len = n < size ? n : size;
    part = data;
    data += len;
    size -= len;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* part = nullptr;
    size_t len = 0;
    pdb::HuffCdicDecoder decoder;
    if (!nextPart(data, size, part, len) || !decoder.loadHuff(part, len)) return 0;
    // CDIC records while they load; the rest are records to decode.
    std::vector<uint8_t> out;
    bool tables = true;
    while (nextPart(data, size, part, len)) {
        if (tables && decoder.loadCdic(part, len)) continue;
        tables = false;
        decoder.decode(part, len, out);
    }
    return 0;
}
