/*
 * Parses Mobipocket index records into labelled entries with tag values, resolves strings kept in
 * CNCX records, and also reads FDST flow tables and base-32 numbers. readIndex loads the header
 * record, takes the data and CNCX record counts from it, reads those records in order after it and
 * hands them to parseIndex. parseIndex reads the TAGX table, packs the CNCX records into one
 * buffer at 64 KB steps and walks each data record's IDXT offsets, decoding every entry with
 * parseEntry. Every read is bounded by its record, and any failure makes the parse return false.
 */
#include "formats/mobiindex.h"

#include <cstring>

#include "formats/pdbfile.h"

namespace mobi {

namespace {

uint32_t be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// One TAGX row: the tag number, how many values make one group, the bits it occupies in a control
// byte, and a flag whose low bit marks the end of one control byte's tags.
struct Tag {
    uint8_t tag;
    uint8_t valuesPerEntry;
    uint8_t mask;
    uint8_t endFlag;
};

// The TAGX table of the header record: its tags and the number of control
// bytes of every entry.
bool parseTagx(const uint8_t* p, size_t n, size_t at, std::vector<Tag>& tags,
               uint32_t& controlBytes) {
    // The block starts at the header length: "TAGX", its total length including this 12-byte head,
    // then the control byte count; 4-byte tag rows fill the rest.
    if (static_cast<uint64_t>(at) + 12 > n || std::memcmp(p + at, "TAGX", 4) != 0) return false;
    uint64_t len = be32(p + at + 4);
    controlBytes = be32(p + at + 8);
    if (len < 12 || at + len > n || controlBytes == 0 || controlBytes > 8) return false;
    for (uint64_t q = at + 12; q + 4 <= at + len; q += 4)
        tags.push_back({p[q], p[q + 1], p[q + 2], p[q + 3]});
    return true;
}

int popcount(uint8_t v) {
    int c = 0;
    for (; v; v &= static_cast<uint8_t>(v - 1)) ++c;
    return c;
}

// One entry at [start, end) of a data record.
bool parseEntry(const uint8_t* p, size_t start, size_t end, const std::vector<Tag>& tagx,
                uint32_t controlBytes, IndexEntry& e) {
    // An entry is a length-prefixed label, the control bytes, the byte counts of tags that need
    // them, then the tag values as forward varints.
    if (start >= end) return false;
    size_t labelLen = p[start];
    size_t pos = start + 1;
    if (labelLen > end - pos) return false;
    e.label.assign(reinterpret_cast<const char*>(p + pos), labelLen);
    pos += labelLen;
    if (controlBytes > end - pos) return false;
    const uint8_t* control = p + pos;
    pos += controlBytes;
    struct Pending {
        uint8_t tag;
        uint32_t count;  // values (times valuesPerEntry), or 0 with bytes
        uint32_t bytes;
        uint8_t perEntry;
    };
    std::vector<Pending> pending;
    size_t cb = 0;
    // Control bytes are used in tag order: each end-flag row moves on to the next byte, so cb
    // counts the end rows seen so far.
    for (const Tag& t : tagx) {
        if (t.endFlag & 1) {
            ++cb;
            continue;
        }
        if (cb >= controlBytes || t.mask == 0) return false;
        uint8_t value = control[cb] & t.mask;
        if (value == 0) continue;
        // A multi-bit mask fully set means a varint byte count follows instead of a group count,
        // and these counts all come before any value. Otherwise the masked bits shifted down are
        // the group count: mask 0x0C with control 0x08 gives 2 groups, so 4 varints at two values
        // per group.
        if (value == t.mask && popcount(t.mask) > 1) {
            uint32_t bytes = 0;
            if (!readForwardVarint(p, end, &pos, &bytes)) return false;
            pending.push_back({t.tag, 0, bytes, t.valuesPerEntry});
        } else {
            uint8_t m = t.mask;
            while (!(m & 1)) {
                m >>= 1;
                value >>= 1;
            }
            pending.push_back({t.tag, value, 0, t.valuesPerEntry});
        }
    }
    for (const Pending& pd : pending) {
        std::vector<uint32_t>& values = e.tags[pd.tag];
        if (pd.count) {
            uint64_t total = static_cast<uint64_t>(pd.count) * pd.perEntry;
            if (total > end - pos) return false;  // each value takes a byte at least
            for (uint64_t k = 0; k < total; ++k) {
                uint32_t v = 0;
                if (!readForwardVarint(p, end, &pos, &v)) return false;
                values.push_back(v);
            }
        } else {
            // Values are read until the stated byte span ends; stop bounds each varint so it
            // cannot run into the next tag's bytes.
            size_t stop = pos + pd.bytes;
            if (pd.bytes > end - pos) return false;
            while (pos < stop) {
                uint32_t v = 0;
                if (!readForwardVarint(p, stop, &pos, &v)) return false;
                values.push_back(v);
            }
        }
    }
    return true;
}

}  // namespace

// Big-endian groups of seven bits: 0x01 0x85 gives (1 << 7) | 5 = 133. Five bytes without an
// ending byte, or a value above 32 bits, fail, and pos has still moved past what was read.
bool readForwardVarint(const uint8_t* p, size_t end, size_t* pos, uint32_t* value) {
    uint64_t v = 0;
    for (int k = 0; k < 5; ++k) {
        if (*pos >= end) return false;
        uint8_t b = p[(*pos)++];
        v = (v << 7) | (b & 0x7F);
        if (b & 0x80) {
            if (v > UINT32_MAX) return false;
            *value = static_cast<uint32_t>(v);
            return true;
        }
    }
    return false;
}

// The high 16 bits pick the CNCX record and the low 16 a byte within it, so 0x00010020 reads at
// 0x10020 of cncx; the string is a varint length then its bytes, ending inside its own record.
std::string Index::cncxString(uint32_t offset) const {
    uint64_t rec = offset >> 16, in = offset & 0xFFFF;
    if (rec >= cncxRecords) return std::string();
    uint64_t start = rec * 0x10000 + in;
    size_t recEnd = static_cast<size_t>((rec + 1) * 0x10000);
    if (recEnd > cncx.size()) recEnd = cncx.size();
    size_t pos = static_cast<size_t>(start);
    uint32_t len = 0;
    if (!readForwardVarint(cncx.data(), recEnd, &pos, &len) || len > recEnd - pos)
        return std::string();
    return std::string(reinterpret_cast<const char*>(cncx.data() + pos), len);
}

// records[0] holds INDX, the header length (where TAGX begins) at 4, the data record count at 24
// and the CNCX record count at 52.
bool parseIndex(const std::vector<std::vector<uint8_t>>& records, Index& out) {
    out = Index();
    if (records.empty()) return false;
    const std::vector<uint8_t>& h = records[0];
    if (h.size() < 56 || std::memcmp(h.data(), "INDX", 4) != 0) return false;
    uint32_t headerLength = be32(h.data() + 4);
    uint32_t dataCount = be32(h.data() + 24);
    uint32_t total = be32(h.data() + 36);
    uint32_t cncxCount = be32(h.data() + 52);
    if (dataCount > kMaxIndexRecords || cncxCount > kMaxIndexRecords) return false;
    if (static_cast<uint64_t>(1) + dataCount + cncxCount > records.size()) return false;
    std::vector<Tag> tagx;
    uint32_t controlBytes = 0;
    if (!parseTagx(h.data(), h.size(), headerLength, tagx, controlBytes)) return false;
    for (uint32_t c = 0; c < cncxCount; ++c) {
        const std::vector<uint8_t>& r = records[1 + dataCount + c];
        // Growing to base pads the previous record with zeros, so record c starts at c * 64 KB as
        // cncxString expects; longer records are cut at 64 KB.
        size_t base = static_cast<size_t>(c) * 0x10000;
        out.cncx.resize(base);
        out.cncx.insert(out.cncx.end(), r.begin(),
                        r.begin() + static_cast<ptrdiff_t>(std::min<size_t>(r.size(), 0x10000)));
    }
    out.cncxRecords = cncxCount;
    for (uint32_t d = 0; d < dataCount; ++d) {
        const std::vector<uint8_t>& r = records[1 + d];
        const uint8_t* p = r.data();
        size_t n = r.size();
        if (n < 28 || std::memcmp(p, "INDX", 4) != 0) return false;
        // A data record gives the IDXT offset at 20 and the entry count at 24; the table holds one
        // 16-bit start per entry.
        uint64_t idxt = be32(p + 20);
        uint64_t count = be32(p + 24);
        if (idxt + 4 > n || std::memcmp(p + idxt, "IDXT", 4) != 0) return false;
        if (idxt + 4 + 2 * count > n) return false;
        if (out.entries.size() + count > kMaxIndexEntries) return false;
        for (uint64_t k = 0; k < count; ++k) {
            size_t start = be16(p + idxt + 4 + 2 * k);
            // Each entry runs to the next start, the last to the IDXT table; entries must be
            // non-empty and lie before it.
            size_t end = k + 1 < count ? be16(p + idxt + 4 + 2 * (k + 1)) : idxt;
            if (end > idxt || start >= end) return false;
            IndexEntry e;
            if (!parseEntry(p, start, end, tagx, controlBytes, e)) return false;
            out.entries.push_back(std::move(e));
        }
    }
    (void)total;
    return true;
}

// Reads the header alone first to learn how many records follow, and checks they all exist before
// reading any.
bool readIndex(PDBFile& file, int32_t headerRecord, Index& out) {
    out = Index();
    if (headerRecord < 0 || headerRecord >= file.recordCount()) return false;
    std::vector<std::vector<uint8_t>> records(1);
    if (!file.readRecord(headerRecord, records[0]) || records[0].size() < 56) return false;
    uint64_t dataCount = be32(records[0].data() + 24);
    uint64_t cncxCount = be32(records[0].data() + 52);
    if (dataCount > kMaxIndexRecords || cncxCount > kMaxIndexRecords) return false;
    uint64_t last = static_cast<uint64_t>(headerRecord) + dataCount + cncxCount;
    if (last >= static_cast<uint64_t>(file.recordCount())) return false;
    for (uint64_t i = 1; i <= dataCount + cncxCount; ++i) {
        records.emplace_back();
        if (!file.readRecord(static_cast<int32_t>(headerRecord + i), records.back())) return false;
    }
    return parseIndex(records, out);
}

// The table offset is at 4 and the flow count at 8, then a start and end per flow; each start must
// be at or after the previous end and inside the text.
bool parseFdst(const uint8_t* data, size_t length, uint64_t textSize,
               std::vector<std::pair<uint32_t, uint32_t>>& flows) {
    flows.clear();
    if (length < 12 || std::memcmp(data, "FDST", 4) != 0) return false;
    uint64_t start = be32(data + 4), count = be32(data + 8);
    if (count == 0 || start + 8 * count > length) return false;
    uint64_t prev = 0;
    for (uint64_t k = 0; k < count; ++k) {
        uint64_t a = be32(data + start + 8 * k), b = be32(data + start + 8 * k + 4);
        if (a < prev || b < a || a > textSize) return false;
        if (b > textSize) b = textSize;  // the last flow may name the padded length
        flows.emplace_back(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
        prev = b;
    }
    return true;
}

// Digits are worth 0 to 31, so "1V" gives 1 * 32 + 31 = 63; overflow is checked after each digit.
bool parseBase32(const char* s, size_t n, uint32_t* value) {
    if (n == 0 || n > 10) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = s[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'V')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'v')
            d = c - 'a' + 10;
        else
            return false;
        v = v * 32 + static_cast<uint64_t>(d);
        if (v > UINT32_MAX) return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
}

}  // namespace mobi
