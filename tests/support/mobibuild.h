// Palm database books built byte by byte for the tests, the fuzz targets and
// the benchmarks: the database with its record table, Mobipocket record 0
// (PalmDOC and MOBI headers, EXTH), PalmDOC literal compression, and KF8
// books with their FDST record and the skeleton, fragment and NCX indexes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Big-endian numbers at a place, growing the buffer as needed.
inline void put16(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
inline void put32(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// PalmDOC compression of the simplest kind: every byte literal, escaping the
// bytes that would be read as commands with a one-byte literal run.
inline Bytes palmDocLiteral(const std::string& text) {
    Bytes out;
    for (unsigned char c : text) {
        if ((c >= 1 && c <= 8) || c >= 0x80) out.push_back(1);
        out.push_back(c);
    }
    return out;
}

// A Palm database: the 78-byte header, the record table and the records.
struct PdbBuilder {
    std::string type = "BOOK", creator = "MOBI";
    std::vector<Bytes> records;

    Bytes build() const {
        Bytes out(78);
        std::memcpy(out.data(), "test book", 9);
        std::memcpy(out.data() + 60, type.data(), 4);
        std::memcpy(out.data() + 64, creator.data(), 4);
        put16(out, 76, static_cast<uint32_t>(records.size()));
        size_t offset = 78 + 8 * records.size() + 2;
        for (size_t i = 0; i < records.size(); ++i) {
            put32(out, 78 + 8 * i, static_cast<uint32_t>(offset));
            put32(out, 82 + 8 * i, static_cast<uint32_t>(i));
            offset += records[i].size();
        }
        out.resize(78 + 8 * records.size() + 2);
        for (const Bytes& r : records) append(out, r);
        return out;
    }
};

struct ExthRecord {
    uint32_t type;
    Bytes data;
};

inline Bytes exthNumber(uint32_t v) {
    Bytes b;
    put32(b, 0, v);
    return b;
}

// A Mobipocket book: record 0 with the PalmDOC and MOBI headers, an optional
// EXTH block and the full name, then the text records and any extra records.
// The KF8 record numbers (-1: none) are written when the header is long
// enough to hold them.
struct MobiBuilder {
    uint16_t compression = 2;
    uint16_t encryption = 0;
    uint32_t headerLength = 232;
    uint32_t mobiType = 2;
    uint32_t encoding = 65001;
    uint32_t version = 6;
    uint32_t firstImage = 0xFFFFFFFF;
    uint16_t extraFlags = 0;
    int64_t textLength = -1;  // -1: the true length
    int32_t textCount = -1;   // -1: the number of text records
    int64_t fdst = -1, skeleton = -1, fragment = -1, ncx = -1;
    std::string fullName = "Full Name";
    bool withExth = true;
    std::vector<ExthRecord> exth;
    std::vector<Bytes> text;   // stored text records (already compressed)
    std::vector<Bytes> extra;  // records after the text
    size_t trueTextLength = 0;

    // Adds a text record: PalmDOC-compressed (or stored) with the trailing
    // entries the flags call for.
    void addText(const std::string& t, const Bytes& trailing = {}) {
        Bytes rec = compression == 2 ? palmDocLiteral(t) : bytesOf(t);
        append(rec, trailing);
        text.push_back(rec);
        trueTextLength += t.size();
    }
    // Adds text cut into records of at most 4096 bytes.
    void addTextRecords(const std::string& t) {
        for (size_t at = 0; at < t.size(); at += 4096) addText(t.substr(at, 4096));
    }

    Bytes record0() const {
        Bytes r(16 + headerLength);
        put16(r, 0, compression);
        put32(r, 4, static_cast<uint32_t>(textLength >= 0 ? textLength : trueTextLength));
        put16(r, 8, static_cast<uint32_t>(textCount >= 0 ? textCount : text.size()));
        put16(r, 10, 4096);
        put16(r, 12, encryption);
        std::memcpy(r.data() + 16, "MOBI", 4);
        put32(r, 20, headerLength);
        put32(r, 24, mobiType);
        put32(r, 28, encoding);
        put32(r, 36, version);
        // No dictionary or other indexes, no DRM; the book's text is records
        // 1..count.
        for (size_t at = 40; at < 80; at += 4) put32(r, at, 0xFFFFFFFFu);
        put32(r, 80, static_cast<uint32_t>(1 + (textCount >= 0 ? textCount : text.size())));
        put32(r, 164, 0xFFFFFFFFu);
        put32(r, 108, firstImage);
        put32(r, 128, withExth ? 0x50 : 0);
        auto index = [&](size_t at, int64_t v) {
            if (at + 4 <= 16 + headerLength) put32(r, at, v < 0 ? 0xFFFFFFFFu : uint32_t(v));
        };
        if (version >= 8) {
            index(192, fdst);
        } else if (headerLength >= 180) {
            put16(r, 192, 1);
            put16(r, 194, static_cast<uint32_t>(textCount >= 0 ? textCount : text.size()));
        }
        index(244, ncx);
        index(248, fragment);
        index(252, skeleton);
        index(260, -1);
        if (headerLength >= 228) put16(r, 242, extraFlags);
        r.resize(16 + headerLength);
        if (withExth) {
            Bytes e(12);
            std::memcpy(e.data(), "EXTH", 4);
            put32(e, 8, static_cast<uint32_t>(exth.size()));
            for (const ExthRecord& x : exth) {
                size_t at = e.size();
                put32(e, at, x.type);
                put32(e, at + 4, static_cast<uint32_t>(8 + x.data.size()));
                append(e, x.data);
            }
            put32(e, 4, static_cast<uint32_t>(e.size()));
            append(r, e);
        }
        put32(r, 84, static_cast<uint32_t>(r.size()));
        put32(r, 88, static_cast<uint32_t>(fullName.size()));
        append(r, bytesOf(fullName));
        r.resize(r.size() + 4);
        return r;
    }

    Bytes build() const {
        PdbBuilder pdb;
        pdb.records.push_back(record0());
        for (const Bytes& t : text) pdb.records.push_back(t);
        for (const Bytes& x : extra) pdb.records.push_back(x);
        return pdb.build();
    }
};

// ---- Kindle indexes ---------------------------------------------------------------

// One tag of an index's TAGX table and the values of an entry.
struct IndexTag {
    uint8_t tag;
    uint8_t valuesPerEntry;
    uint8_t mask;
};
struct IndexEntryValues {
    std::string label;
    std::vector<std::vector<uint32_t>> values;  // per TAGX tag, valuesPerEntry each (or none)
};

inline void putVarint(Bytes& b, uint32_t v) {
    uint8_t tmp[5];
    int n = 0;
    do {
        tmp[n++] = static_cast<uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v);
    for (int i = n - 1; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(tmp[i] | (i == 0 ? 0x80 : 0)));
}

// The records of an index: the header record with its TAGX table, data
// records of at most 60 KB of entries, and the CNCX record (when cncx is not
// empty). Every tag takes one control bit, so each mask must be a single bit.
inline std::vector<Bytes> buildIndex(const std::vector<IndexTag>& tags,
                                     const std::vector<IndexEntryValues>& entries,
                                     const Bytes& cncx = {}) {
    std::vector<Bytes> data;
    Bytes body;
    std::vector<uint16_t> offsets;
    auto flush = [&]() {
        if (offsets.empty()) return;
        Bytes r(28);
        std::memcpy(r.data(), "INDX", 4);
        size_t start = r.size();
        append(r, body);
        for (uint16_t& o : offsets) o = static_cast<uint16_t>(o + start);
        size_t idxt = r.size();
        put32(r, 20, static_cast<uint32_t>(idxt));
        put32(r, 24, static_cast<uint32_t>(offsets.size()));
        r.insert(r.end(), {'I', 'D', 'X', 'T'});
        for (uint16_t o : offsets) put16(r, r.size(), o);
        data.push_back(r);
        body.clear();
        offsets.clear();
    };
    for (const IndexEntryValues& e : entries) {
        Bytes one;
        one.push_back(static_cast<uint8_t>(e.label.size()));
        append(one, bytesOf(e.label));
        uint8_t control = 0;
        for (size_t t = 0; t < tags.size() && t < e.values.size(); ++t)
            if (!e.values[t].empty()) control |= tags[t].mask;
        one.push_back(control);
        for (size_t t = 0; t < tags.size() && t < e.values.size(); ++t)
            for (uint32_t v : e.values[t]) putVarint(one, v);
        if (body.size() + one.size() > 60000) flush();
        offsets.push_back(static_cast<uint16_t>(body.size()));
        append(body, one);
    }
    flush();
    Bytes header(192);
    std::memcpy(header.data(), "INDX", 4);
    put32(header, 4, 192);
    put32(header, 24, static_cast<uint32_t>(data.size()));
    put32(header, 36, static_cast<uint32_t>(entries.size()));
    put32(header, 52, cncx.empty() ? 0 : 1);
    Bytes tagx(12);
    std::memcpy(tagx.data(), "TAGX", 4);
    for (const IndexTag& t : tags) tagx.insert(tagx.end(), {t.tag, t.valuesPerEntry, t.mask, 0});
    tagx.insert(tagx.end(), {0, 0, 0, 1});
    put32(tagx, 4, static_cast<uint32_t>(tagx.size()));
    put32(tagx, 8, 1);
    append(header, tagx);
    std::vector<Bytes> out{header};
    out.insert(out.end(), data.begin(), data.end());
    if (!cncx.empty()) out.push_back(cncx);
    return out;
}

// A KF8 book (AZW3): flow 0 holds the parts as skeletons, each followed by
// the fragments to insert into it; flows 1.. hold style sheets and the like.
// The text is stored uncompressed.
struct Kf8Builder {
    struct Skeleton {
        uint32_t start = 0, length = 0, fragments = 0;
    };
    struct Fragment {
        uint64_t insertAt = 0;  // in the part as built so far (the entry's label)
        uint32_t length = 0;
    };
    struct NcxEntry {
        std::string label;
        uint32_t depth = 0;
        int32_t parent = -1;
        uint32_t fid = 0, offset = 0;
    };

    std::string flow0;
    std::vector<std::string> flows;  // flows 1..
    std::vector<Skeleton> skeletons;
    std::vector<Fragment> fragments;
    std::vector<NcxEntry> ncx;

    // Appends a part: the skeleton text, then each fragment, inserted at
    // offset insertAt[k] of the part built so far.
    void addPart(const std::string& skeleton,
                 const std::vector<std::pair<uint64_t, std::string>>& pieces) {
        Skeleton s;
        s.start = static_cast<uint32_t>(flow0.size());
        s.length = static_cast<uint32_t>(skeleton.size());
        s.fragments = static_cast<uint32_t>(pieces.size());
        flow0 += skeleton;
        for (const auto& [at, text] : pieces) {
            fragments.push_back({s.start + at, static_cast<uint32_t>(text.size())});
            flow0 += text;
        }
        skeletons.push_back(s);
    }
    // A part whose body holds one fragment.
    void addSimplePart(const std::string& head, const std::string& body) {
        std::string skel = "<html><head>" + head + "</head><body aid=\"0\"></body></html>";
        addPart(skel, {{skel.find("</body>"), body}});
    }

    Bytes build() const {
        MobiBuilder m;
        m.compression = 1;
        m.headerLength = 264;
        m.version = 8;
        m.withExth = false;
        std::string all = flow0;
        std::vector<std::pair<uint32_t, uint32_t>> bounds{{0, uint32_t(flow0.size())}};
        for (const std::string& f : flows) {
            bounds.emplace_back(uint32_t(all.size()), uint32_t(all.size() + f.size()));
            all += f;
        }
        m.addTextRecords(all);
        const int64_t first = 1 + static_cast<int64_t>(m.text.size());
        Bytes fdst(12);
        std::memcpy(fdst.data(), "FDST", 4);
        put32(fdst, 4, 12);
        put32(fdst, 8, static_cast<uint32_t>(bounds.size()));
        for (const auto& [a, b] : bounds) {
            put32(fdst, fdst.size(), a);
            put32(fdst, fdst.size(), b);
        }
        m.extra.push_back(fdst);
        m.fdst = first;

        std::vector<IndexEntryValues> skel;
        for (size_t i = 0; i < skeletons.size(); ++i) {
            char label[32];
            snprintf(label, sizeof label, "SKEL%010zu", i);
            skel.push_back(
                {label, {{skeletons[i].fragments}, {skeletons[i].start, skeletons[i].length}}});
        }
        m.skeleton = first + static_cast<int64_t>(m.extra.size());
        for (Bytes& r : buildIndex({{1, 1, 0x01}, {6, 2, 0x02}}, skel)) m.extra.push_back(r);

        std::vector<IndexEntryValues> frag;
        for (const Fragment& f : fragments)
            frag.push_back({std::to_string(f.insertAt), {{0, f.length}}});
        m.fragment = first + static_cast<int64_t>(m.extra.size());
        for (Bytes& r : buildIndex({{6, 2, 0x01}}, frag)) m.extra.push_back(r);

        if (!ncx.empty()) {
            Bytes cncx;
            std::vector<IndexEntryValues> entries;
            for (size_t i = 0; i < ncx.size(); ++i) {
                const NcxEntry& e = ncx[i];
                uint32_t at = static_cast<uint32_t>(cncx.size());
                putVarint(cncx, static_cast<uint32_t>(e.label.size()));
                append(cncx, bytesOf(e.label));
                std::vector<uint32_t> parent;
                if (e.parent >= 0) parent.push_back(static_cast<uint32_t>(e.parent));
                entries.push_back(
                    {std::to_string(i), {{at}, {e.depth}, {e.fid, e.offset}, parent}});
            }
            m.ncx = first + static_cast<int64_t>(m.extra.size());
            for (Bytes& r : buildIndex({{3, 1, 0x01}, {4, 1, 0x02}, {6, 2, 0x04}, {21, 1, 0x08}},
                                       entries, cncx))
                m.extra.push_back(r);
        }
        return m.build();
    }
};

// A number in the base-32 digits of KF8 links, zero-padded to width.
inline std::string kindleBase32(uint32_t v, int width) {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    std::string s(static_cast<size_t>(width), '0');
    for (int i = width - 1; i >= 0 && v; --i, v /= 32) s[static_cast<size_t>(i)] = digits[v % 32];
    return s;
}

// "kindle:pos:fid:XXXX:off:YYYYYYYYYY" for a fragment and an offset in it.
inline std::string kindlePos(uint32_t fid, uint32_t offset) {
    return "kindle:pos:fid:" + kindleBase32(fid, 4) + ":off:" + kindleBase32(offset, 10);
}

// "kindle:flow:XXXX?mime=text/css" for flow n.
inline std::string kindleCssFlow(uint32_t n) {
    return "kindle:flow:" + kindleBase32(n, 4) + "?mime=text/css";
}

}  // namespace testsupport
