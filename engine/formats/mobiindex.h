// The index records of Mobipocket and KF8 books: an INDX header record with
// its TAGX tag table, the INDX data records with their IDXT entry offsets,
// and the CNCX records that hold the index's strings; and the FDST record
// that cuts a KF8 text into flows. Every count, offset and length is
// checked against its record: a malformed index reads as no index.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class PDBFile;

namespace mobi {

// Reads a forward variable-width integer (7 bits per byte, the byte with the
// top bit set ends it, at most 5 bytes) at p[*pos..end); false past the end.
bool readForwardVarint(const uint8_t* p, size_t end, size_t* pos, uint32_t* value);

struct IndexEntry {
    std::string label;
    std::map<uint8_t, std::vector<uint32_t>> tags;
    // The first value of tag (fallback when absent).
    uint32_t value(uint8_t tag, size_t at = 0, uint32_t fallback = 0) const {
        auto it = tags.find(tag);
        return it != tags.end() && at < it->second.size() ? it->second[at] : fallback;
    }
    bool has(uint8_t tag) const { return tags.count(tag) != 0; }
};

struct Index {
    std::vector<IndexEntry> entries;
    std::vector<uint8_t> cncx;  // the CNCX records, each padded to 64 KB steps
    size_t cncxRecords = 0;
    // The string at a CNCX offset (record = offset >> 16); empty when it
    // lies outside the records.
    std::string cncxString(uint32_t offset) const;
};

// Limits on what one index may hold.
constexpr uint32_t kMaxIndexRecords = 4096;
constexpr size_t kMaxIndexEntries = 1u << 20;

// Parses the index whose header record is headerRecord (absolute). False
// when any part of it is malformed; out is then empty.
bool readIndex(PDBFile& file, int32_t headerRecord, Index& out);
// The same over records already in memory (records[0] is the header record,
// then the data records, then the CNCX records); used by the fuzz target.
bool parseIndex(const std::vector<std::vector<uint8_t>>& records, Index& out);

// The flows of a KF8 text: [start, end) pairs, in order, each inside the
// text. False when the FDST record is malformed.
bool parseFdst(const uint8_t* data, size_t length, uint64_t textSize,
               std::vector<std::pair<uint32_t, uint32_t>>& flows);

// A base-32 number written with the digits 0-9 A-V (case-insensitive), as
// in KF8 link targets; false on another character or overflow.
bool parseBase32(const char* s, size_t n, uint32_t* value);

}  // namespace mobi
