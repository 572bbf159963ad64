// A ZIP archive of stored entries, written byte by byte, for tests that load
// books from archives.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Builds the archive in one pass: each entry's local header and data go to out while its central
// record collects in central, which is appended after the last entry and followed by the end
// record with the entry count and the directory's size and offset.
inline std::string makeStoredZip(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out, central;
    // Little-endian, low byte first: 0x1234 is written as 0x34, then 0x12.
    auto put16 = [](std::string& s, uint32_t v) {
        s.push_back(char(v & 0xFF));
        s.push_back(char((v >> 8) & 0xFF));
    };
    auto put32 = [&](std::string& s, uint32_t v) {
        put16(s, v & 0xFFFF);
        put16(s, v >> 16);
    };
    for (const auto& [name, data] : entries) {
        // The data is stored uncompressed, so this CRC and data.size() serve as both sizes in the
        // local and the central header.
        uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size());
        // The central record stores this offset so that a reader can find the entry's local
        // header.
        uint32_t offset = static_cast<uint32_t>(out.size());
        put32(out, 0x04034b50);
        put16(out, 10), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0);
        put32(out, crc), put32(out, data.size()), put32(out, data.size());
        put16(out, name.size()), put16(out, 0);
        out += name + data;
        put32(central, 0x02014b50);
        put16(central, 0x031E), put16(central, 10), put16(central, 0), put16(central, 0);
        put16(central, 0), put16(central, 0);
        put32(central, crc), put32(central, data.size()), put32(central, data.size());
        put16(central, name.size()), put16(central, 0), put16(central, 0), put16(central, 0);
        put16(central, 0), put32(central, 0), put32(central, offset);
        central += name;
    }
    // The central directory starts right after the last entry's data.
    uint32_t cdOffset = static_cast<uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0), put16(out, 0), put16(out, entries.size()), put16(out, entries.size());
    put32(out, central.size()), put32(out, cdOffset), put16(out, 0);
    return out;
}

}  // namespace testsupport
