// "#SYSTEM", "#URLTBL" and "#URLSTR" of CHM archives, the table-of-contents
// file choice and the page order.
#include "formats/chmsystem.h"

#include <algorithm>

#include "foundation/encodings.h"
#include "foundation/log.h"
#include "foundation/multibyte.h"

namespace {

// System files larger than this are not read (real ones are a few KB; the
// URL files of a 10,000-page book stay below 1 MB).
constexpr lvsize_t kMaxSystemFile = 16u << 20;
// Both "#URLSTR" blocks and "#URLTBL" chunks are 4096 bytes, counted from the first byte of their
// file.
constexpr size_t kChunk = 4096;
// Each "#URLTBL" entry is three little-endian 32-bit words: id, second and urlOffset.
constexpr size_t kUrlTableEntry = 12;
// 341 entries take 4092 bytes, so the last 4 bytes of every full chunk hold no entry and are
// skipped.
constexpr size_t kUrlTableEntriesPerChunk = 341;
// An URL record: 8 bytes, then at least one byte of its URL.
constexpr size_t kUrlRecordMin = 9;

// The caller must make sure that 4 bytes are readable at p.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The whole content of an item; false when it does not open, is too large
// or cannot be read to its end.
bool readItem(const ContainerHandle& container, const char* name, std::vector<uint8_t>& out) {
    // Cleared first, so a failure before the read leaves out empty.
    out.clear();
    if (!container) return false;
    StreamHandle s = container->OpenStream(LVString16(name), OpenModeRead);
    if (!s) return false;
    const lvsize_t size = s->GetSize();
    // The size is checked before any allocation, so an unknown size or one above 16 MB is refused
    // without reading.
    if (size == kUnknownSize || size > kMaxSystemFile) return false;
    out.resize(size);
    size_t done = 0;
    // Read may return fewer bytes than asked for, so it loops. A zero-byte read counts as failure,
    // because otherwise a stream stuck at its end would loop for ever.
    while (done < out.size()) {
        lvsize_t got = 0;
        if (s->Read(out.data() + done, static_cast<lvsize_t>(out.size() - done), &got) !=
                ResultOk ||
            got == 0)
            return false;
        done += got;
    }
    return true;
}

// Bytes up to the first zero.
LVString8 zeroTerminated(const uint8_t* p, size_t n) {
    // The scan stops at n, so a record without a zero byte never reads past its own bytes.
    size_t len = 0;
    while (len < n && p[len]) ++len;
    return LVString8(reinterpret_cast<const char*>(p), static_cast<int32_t>(len));
}

// Maps the charset number (the last field of the default-font record) to a code page name. Any
// other number gives null, and the code page is then left to the LCID or the windows-1252 default.
const char* charsetOfFontNumber(int32_t n) {
    switch (n) {
        case 0:
            return "windows-1252";
        case 161:
            return "windows-1253";
        case 162:
            return "windows-1254";
        case 177:
            return "windows-1255";
        case 178:
            return "windows-1256";
        case 186:
            return "windows-1257";
        case 204:
            return "windows-1251";
        case 238:
            return "windows-1250";
        default:
            return nullptr;
    }
}

}  // namespace

LVString16 chmDecodeText(const LVString8& bytes, const LVString16& codePageName,
                         const lvchar16* table) {
    // A table, when given, takes precedence over the name, so callers that already hold an 8-bit
    // table skip the name lookup.
    if (table) return decodeSingleByte(bytes.c_str(), static_cast<size_t>(bytes.length()), table);
    const LVString8 name = encodeUtf8(codePageName);
    const EncodingKind kind = encodingKindByName(name.c_str());
    if (isMultiByteKind(kind)) return decodeMultiByte(bytes.c_str(), bytes.length(), kind);
    if (kind == EncodingUtf8) return decodeUtf8(bytes.c_str(), static_cast<size_t>(bytes.length()));
    if (const lvchar16* t = codePageTableByName(name.c_str()))
        return decodeSingleByte(bytes.c_str(), static_cast<size_t>(bytes.length()), t);
    // A name that matches no known encoding or table falls back to cp1252, so text is always
    // decoded.
    return decodeSingleByte(bytes.c_str(), static_cast<size_t>(bytes.length()),
                            codePageTableByName("cp1252"));
}

// ---- #URLSTR -----------------------------------------------------------------

std::unique_ptr<ChmUrlStrings> ChmUrlStrings::read(const ContainerHandle& container) {
    std::vector<uint8_t> data;
    if (!readItem(container, "/#URLSTR", data)) return nullptr;
    return parse(data.data(), data.size());
}

std::unique_ptr<ChmUrlStrings> ChmUrlStrings::parse(const uint8_t* data, size_t size) {
    // A file of zero bytes has no leading byte and therefore no records.
    if (size < 1) return nullptr;  // the leading byte is missing
    auto strings = std::make_unique<ChmUrlStrings>();
    // The file is made of 4 KB blocks counted from its first byte (which is
    // skipped); a record never continues into the next block, the rest of a
    // block is padding.
    for (size_t block = 0; block < size; block += kChunk) {
        // The last block may be shorter than 4096 bytes.
        const size_t end = std::min(size, block + kChunk);
        // The skipped leading byte belongs only to the first block. Every other block starts with
        // a record.
        size_t p = block == 0 ? 1 : block;
        // Fewer than 9 bytes left in a block can only be padding, so the scan moves on to the next
        // block.
        while (p < end && end - p >= kUrlRecordMin) {
            // The 8 bytes before the URL are not interpreted here.
            const size_t urlStart = p + 8;
            size_t q = urlStart;
            while (q < end && data[q]) ++q;
            // The record's start offset is stored because "#URLTBL" points at records by that
            // offset. For example, a record at 1 with URL "/a.htm" has its zero at 15, so the next
            // record starts at 16.
            strings->entries_.push_back(
                {static_cast<uint32_t>(p), LVString8(reinterpret_cast<const char*>(data + urlStart),
                                                     static_cast<int32_t>(q - urlStart))});
            p = q + 1;
        }
    }
    LOG_INFO("CHM URLSTR: %d entries read", static_cast<int>(strings->entries_.size()));
    return strings;
}

// Linear search. With duplicate offsets, the first entry wins.
LVString8 ChmUrlStrings::urlByOffset(uint32_t offset) const {
    for (const Entry& e : entries_)
        if (e.offset == offset) return e.url;
    return LVString8();
}

// ---- #URLTBL -----------------------------------------------------------------

std::unique_ptr<ChmUrlTable> ChmUrlTable::read(const ContainerHandle& container) {
    std::vector<uint8_t> data;
    if (!readItem(container, "/#URLTBL", data)) return nullptr;
    // parse never returns null, so an empty or short table still yields an object.
    std::unique_ptr<ChmUrlTable> table = parse(data.data(), data.size());
    // Without "#URLSTR" the table is kept, but urlById and urlList then give nothing.
    table->strings_ = ChmUrlStrings::read(container);
    if (!table->strings_) LOG_WARN("CHM: cannot read #URLSTR");
    LOG_INFO("CHM URLTBL: %d entries read", static_cast<int>(table->entries_.size()));
    return table;
}

std::unique_ptr<ChmUrlTable> ChmUrlTable::parse(const uint8_t* data, size_t size) {
    auto table = std::make_unique<ChmUrlTable>();
    for (size_t chunk = 0; chunk < size; chunk += kChunk) {
        const size_t len = std::min(kChunk, size - chunk);
        // A full chunk gives 341 entries. A 100-byte tail gives 8 entries, and its last 4 bytes
        // are ignored.
        const size_t count = std::min(len / kUrlTableEntry, kUrlTableEntriesPerChunk);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* e = data + chunk + i * kUrlTableEntry;
            table->entries_.push_back({static_cast<uint32_t>(chunk + i * kUrlTableEntry), le32(e),
                                       le32(e + 4), le32(e + 8)});
        }
    }
    return table;
}

LVString8 ChmUrlTable::urlById(uint32_t id) const {
    // Without URL strings, no id resolves.
    if (!strings_) return LVString8();
    for (const Entry& e : entries_)
        if (e.id == id) return strings_->urlByOffset(e.urlOffset);
    return LVString8();
}

// ---- #SYSTEM -----------------------------------------------------------------

std::unique_ptr<ChmSystemInfo> ChmSystemInfo::read(const ContainerHandle& container) {
    std::vector<uint8_t> data;
    if (!readItem(container, "/#SYSTEM", data)) {
        LOG_ERROR("CHM: cannot read #SYSTEM");
        return nullptr;
    }
    auto info = std::make_unique<ChmSystemInfo>();
    // A damaged "#SYSTEM" discards everything, including any records read before the damage.
    if (!info->parse(data.data(), data.size())) return nullptr;
    // The URL table is optional and is null when "#URLTBL" is missing.
    info->urlTable = ChmUrlTable::read(container);
    return info;
}

bool ChmSystemInfo::parse(const uint8_t* data, size_t size) {
    // Only these two are reset. Other fields keep earlier values unless their record appears
    // again.
    recordsRead = 0;
    codePageKnown_ = false;
    bool ok = size >= 4;
    size_t pos = 0;
    if (ok) {
        version = le32(data);
        pos = 4;
    }
    while (ok && pos < size) {
        // Every record needs a 4-byte header of code and length.
        if (size - pos < 4) {
            ok = false;
            break;
        }
        const uint16_t code = le16(data + pos);
        const size_t length = le16(data + pos + 2);
        const size_t start = pos + 4;
        // Every field is read inside the record, and the next record starts
        // after the claimed length whatever the fields were.
        const size_t avail = std::min(length, size - start);
        const uint8_t* rec = data + start;
        switch (code) {
            case 0:
                contentsFile = zeroTerminated(rec, avail);
                break;
            case 1:
                indexFile = zeroTerminated(rec, avail);
                break;
            case 2:
                defaultTopic = zeroTerminated(rec, avail);
                break;
            case 3:
                title = zeroTerminated(rec, avail);
                break;
            case 16: {
                defaultFont = zeroTerminated(rec, avail);
                LOG_INFO("CHM default font: %s", defaultFont.c_str());
                // A code page already set by an earlier LCID or font record is kept. A later LCID
                // record still overrides a font-derived one, because record 4 does no such check.
                if (codePageKnown_) break;
                // Only the last comma counts: "face,size,charset".
                for (int32_t i = defaultFont.length() - 1; i >= 1; --i) {
                    if (defaultFont[i] != ',') continue;
                    const char* name = charsetOfFontNumber(defaultFont.substr(i + 1).toInt());
                    // A name without a table leaves the code page undecided.
                    if (const lvchar16* table = name ? codePageTableByName(name) : nullptr) {
                        codePageName = LVString16(name);
                        codePageTable = table;
                        codePageKnown_ = true;
                        LOG_INFO("CHM charset detected from default font: %s", name);
                    }
                    break;
                }
                break;
            }
            default:
                // Unlike the string records, these must fit entirely. A truncated LCID,
                // binary-index or unknown record makes the file damaged.
                if (avail < length) {
                    ok = false;  // the record claims more than is there
                    break;
                }
                if (code == 4 && length >= 4 && le32(rec) != 0) {
                    // An LCID of 0 names no locale (compilers write it when
                    // the project gives no language): the default font
                    // decides then.
                    lcid = le32(rec);
                    hasLcid = true;
                    // A nonzero LCID always sets the code page, even when the font had set one.
                    const int number = codePageForLcid(lcid);
                    codePageName = LVString16(codePageNameByNumber(number));
                    codePageTable = codePageTableByNumber(number);
                    codePageKnown_ = true;
                    const char* lang = languageForLcid(lcid);
                    language = lang ? LVString8(lang) : LVString8();
                    LOG_INFO("CHM LCID: %08x, charset=%s", lcid, encodeUtf8(codePageName).c_str());
                    // Up to four flag words follow the LCID, each read only when length covers it.
                    // A length of 12 fills flags[0] and flags[1].
                    for (size_t i = 0; i < 4 && 8 + 4 * i <= length; ++i)
                        flags[i] = le32(rec + 4 + 4 * i) == 1;
                } else if ((code == 7 || code == 11) && version > 2 && length >= 4) {
                    (code == 7 ? binaryIndex : binaryToc) = le32(rec);
                }
                break;
        }
        if (!ok) break;
        ++recordsRead;
        // The claimed length decides where the next record starts. A length running past the end
        // simply ends the loop.
        pos = start + length;
    }
    if (!ok) {
        LOG_ERROR("CHM decoding error: %d blocks decoded, stream bytes left=%d", recordsRead,
                  static_cast<int>(size - std::min(pos, size)));
        return false;
    }
    // When neither a usable LCID nor a font charset was seen, windows-1252 is used.
    if (!codePageKnown_) {
        codePageName = LVString16("windows-1252");
        codePageTable = codePageTableByName("windows-1252");
    }
    return true;
}

LVString16 ChmSystemInfo::tocFileName(const ContainerHandle& container) const {
    // The binary-TOC topic id is resolved through "#URLTBL" and "#URLSTR". An empty result falls
    // through to the other choices.
    if (binaryToc != 0 && urlTable) {
        LVString8 url = urlTable->urlById(binaryToc);
        if (!url.empty()) return decode(url);
    }
    // The ".hhc" search happens only when "#SYSTEM" names no contents file. The suffix test
    // ignores case, and with equal sizes the first item listed wins, because the comparison is
    // strict.
    if (contentsFile.empty() && container) {
        LVString16 best;
        lvsize_t bestSize = 0;
        bool found = false;
        for (int32_t i = 0; i < container->GetObjectCount(); ++i) {
            const LVContainerItemInfo* item = container->GetObjectInfo(i);
            if (!item || item->IsContainer()) continue;
            LVString16 lower = item->GetName();
            lower.toLower();
            if (!lower.hasSuffix(".hhc")) continue;
            if (!found || item->GetSize() > bestSize) {
                best = item->GetName();
                bestSize = item->GetSize();
                found = true;
            }
        }
        if (found) return best;
    }
    // This may be empty when no source names a contents file.
    return decode(contentsFile);
}

std::vector<LVString16> ChmSystemInfo::urlList() const {
    std::vector<LVString16> out;
    if (!urlTable || !urlTable->strings()) return out;
    for (const ChmUrlStrings::Entry& e : urlTable->strings()->entries())
        if (!e.url.empty()) out.push_back(decodeUtf8(e.url.c_str(), e.url.length()));
    return out;
}

// ---- names -------------------------------------------------------------------

namespace {

struct PageKey {
    int group;  // 0 index, 1 header, 2 numbered, 3 others
    int32_t number;
    LVString16 name;
};

PageKey pageKey(const LVString16& full) {
    // Expects a normalised name starting with "/". For example, "/12-intro.htm" gives "12-intro",
    // which is numbered 12.
    LVString16 s = full.substr(1);
    // The suffix test is case-sensitive, so ".HTM" stays part of the name.
    if (s.hasSuffix(".htm"))
        s.truncate(s.length() - 4);
    else if (s.hasSuffix(".html"))
        s.truncate(s.length() - 5);
    if (s == "index") return {0, 0, LVString16()};
    if (s == "header") return {1, 0, LVString16()};
    // The value read before the first non-digit.
    int64_t n = 0;
    // The value is capped at INT32_MAX, so a very long run of digits cannot overflow.
    for (int32_t i = 0; i < s.length() && s[i] >= u'0' && s[i] <= u'9'; ++i)
        n = std::min<int64_t>(n * 10 + (s[i] - u'0'), INT32_MAX);
    // A name whose leading digits are all zeros, such as "0.htm", gives 0 and is sorted with the
    // others by its characters.
    if (n != 0) return {2, static_cast<int32_t>(n), LVString16()};
    return {3, 0, s};
}

}  // namespace

void sortChmPageNames(std::vector<LVString16>& names) {
    std::vector<std::pair<PageKey, LVString16>> keyed;
    keyed.reserve(names.size());
    for (const LVString16& n : names) keyed.emplace_back(pageKey(n), n);
    // stable_sort keeps "index" duplicates, "header" duplicates and equal numbers in their given
    // order, because the comparison reports them equal.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first.group != b.first.group) return a.first.group < b.first.group;
        if (a.first.group == 2) return a.first.number < b.first.number;
        if (a.first.group == 3) return a.first.name < b.first.name;
        return false;
    });
    // keyed has exactly one pair per name, in the same positions, so the sorted names overwrite
    // the input.
    for (size_t i = 0; i < names.size(); ++i) names[i] = keyed[i].second;
}

LVString16 normalizeChmPath(const LVString16& path) {
    LVString16 s = path;
    // "ms-its:book.chm::/page.htm" and the like name a page of this archive.
    const int32_t sep = s.indexOf("::");
    if (sep >= 0) s = s.substr(sep + 2);
    if (!s.empty()) {
        // Backslashes become "/" before the prefix strip below, so ".\\" is stripped too.
        lvchar16* c = s.modify();
        for (int32_t i = 0; i < s.length(); ++i)
            if (c[i] == u'\\') c[i] = u'/';
    }
    int32_t skip = 0;
    // Leading "/" and "./" are removed in any mix. For example, "::./dir\\p.htm" becomes
    // "/dir/p.htm". "../" is kept, because its second character is not "/".
    for (;;) {
        if (skip < s.length() && s[skip] == u'/')
            ++skip;
        else if (skip + 1 < s.length() && s[skip] == u'.' && s[skip + 1] == u'/')
            skip += 2;
        else
            break;
    }
    // The result always has exactly one leading "/". An empty path gives "/".
    LVString16 out("/");
    out.append(s.substr(skip));
    return out;
}
