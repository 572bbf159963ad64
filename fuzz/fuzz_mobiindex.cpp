// The Kindle index records over arbitrary bytes: an INDX header record with
// its TAGX table, the data records with their IDXT offsets and the CNCX
// records (each part preceded by its 32-bit big-endian length), every
// entry's strings, and the same bytes read as an FDST record and as KF8
// link targets.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/mobi6nav.h"
#include "formats/mobiindex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::pair<uint32_t, uint32_t>> flows;
    mobi::parseFdst(data, size, 1u << 20, flows);
    uint32_t v = 0;
    mobi::parseBase32(reinterpret_cast<const char*>(data), size < 12 ? size : 12, &v);

    std::vector<std::vector<uint8_t>> records;
    const uint8_t* p = data;
    size_t left = size;
    while (left >= 4 && records.size() < 64) {
        uint32_t n = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        p += 4;
        left -= 4;
        size_t len = n < left ? n : left;
        records.emplace_back(p, p + len);
        p += len;
        left -= len;
    }
    mobi::Index index;
    if (mobi::parseIndex(records, index)) {
        for (const mobi::IndexEntry& e : index.entries)
            for (const auto& [tag, values] : e.tags)
                for (uint32_t value : values) index.cncxString(value);
    }
    // The bytes as MOBI 6 markup with filepos links.
    std::string text(reinterpret_cast<const char*>(data), size);
    Mobi6Navigation nav = mobi6Navigate(text);
    if (nav.tocOffset >= 0)
        mobi6InlineToc(std::string(reinterpret_cast<const char*>(data), size),
                       static_cast<uint64_t>(nav.tocOffset));
    return 0;
}
