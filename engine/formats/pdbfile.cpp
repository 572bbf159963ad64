/*
 * Opens a Palm database book and serves its decoded text as a read-only stream. open clears all
 * state, then readHeaderStage reads the record table and record 0 and dispatches on the type and
 * creator to the eReader, Mobipocket, zTXT or PalmDOC header reader; Mobipocket also picks the
 * MOBI 6 or KF8 half of a joint file and lists image and font records into the container. On a
 * full open, decodeZtxt or decodeAll decodes the text records in order, giving each one a
 * textOffset and textLength in the stream, and computes the checksum. Read copies from the kept
 * text_ when kept_ is set, and otherwise decodes one record at a time into cache_ through
 * cacheRecordAt. EXTH metadata is stored in props_.
 */
#include "formats/pdbfile.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "dom/imagenames.h"
#include "formats/pdbcontainer.h"
#include "formats/pdbdecode.h"
#include "foundation/encodings.h"
#include "foundation/log.h"
#include "foundation/textutil.h"

namespace {

// The 80 bytes read first hold the type and creator at offset 60 and the record count at offset
// 76.
constexpr size_t kPdbHeaderSize = 80;
constexpr size_t kRecordTableStart = 78;
// Only the first 4 bytes of each entry, the record offset, are read.
constexpr size_t kRecordEntrySize = 8;
// Record 0 is read whole up to this size; every header and the EXTH block of
// real books lie far below it.
constexpr uint32_t kMaxRecord0Read = 1u << 20;

// PalmDOC record 0 fields read here: compression at 0, text size at 4 and text record count at 8.
constexpr size_t kPalmDocHeaderSize = 12;
// The PalmDOC header proper; a longer record 0 comes from a Mobipocket-era
// generator, which keeps an encryption type at offset 12.
constexpr size_t kPalmDocPlainHeaderSize = 16;
// Shortest eReader record 0 that readEReaderHeader accepts.
constexpr size_t kEReaderHeaderSize = 132;
// Shortest record 0 that readMobiHeader accepts; every fixed field it reads lies below offset 132.
constexpr size_t kMobiHeaderMinimum = 180;
// The extra record data flags are the low half of the MOBI header's 32-bit
// field at header offset 0xE0 (record 0 offset 0xF2).
constexpr uint32_t kExtraFlagsMinHeaderLength = 228;
// 16 bytes of PalmDOC header plus 0xE0 is 240; the low half of that big-endian field starts 2
// bytes later, at 242.
constexpr size_t kExtraFlagsOffset = 242;
// eReader "PNG " records: 4 bytes of tag, a 32-byte name, then up to offset
// 62 a header the reader does not use.
constexpr uint32_t kEReaderImageHeader = 62;
constexpr uint32_t kEReaderImageNameLength = 32;

// chooseCharset samples at most this many bytes of decoded text.
constexpr size_t kSniffCharsetBytes = 16384;
// Marks an absent record index in MOBI header and EXTH fields.
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

// Big-endian readers; callers must make sure that 2 or 4 bytes are available.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// MOBI header type values that are accepted; a record 0 with any other type is rejected.
bool isMobiType(uint32_t t) {
    switch (t) {
        case 2:
        case 3:
        case 257:
        case 258:
        case 259:
        case 517:
        case 518:
            return true;
        default:
            return false;
    }
}

// Image signatures of Mobipocket image records: JPEG (FF D8 FF and any
// marker, so EXIF files count), PNG and GIF.
bool isImageRecord(const uint8_t* p, size_t n) {
    if (n >= 4 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return true;
    if (n >= 4 && p[0] == 0x89 && p[1] == 'P' && p[2] == 'N' && p[3] == 'G') return true;
    if (n >= 3 && p[0] == 'G' && p[1] == 'I' && p[2] == 'F') return true;
    return false;
}

// Compares the start of p, with ASCII capitals lowered, against word, so word must be written in
// lower case; false when p is shorter than word.
bool startsWithNoCase(const uint8_t* p, size_t n, const char* word) {
    size_t k = 0;
    for (; word[k]; ++k) {
        if (k >= n) return false;
        uint8_t c = p[k];
        if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + 32);
        if (c != static_cast<uint8_t>(word[k])) return false;
    }
    return true;
}

}  // namespace

// Matches the 8 bytes at offset 60 (type, then creator) against the table, so header must hold at
// least 68 bytes.
PDBKind pdbKindFromHeader(const uint8_t* header) {
    static const struct {
        const char typeCreator[9];
        PDBKind kind;
    } kKinds[] = {{"TEXtREAd", PDBKindPalmDoc},
                  {"PNRdPPrs", PDBKindEReader},
                  {"DataPlkr", PDBKindPlucker},
                  {"BOOKMOBI", PDBKindMobipocket},
                  {"zTXTGPlm", PDBKindZtxt}};
    for (const auto& k : kKinds)
        if (std::memcmp(header + 60, k.typeCreator, 8) == 0) return k.kind;
    return PDBKindNone;
}

PDBFile::PDBFile() : props_(createPropsContainer()) {}

PDBFile::~PDBFile() = default;

// Loops because Read may return fewer bytes than asked; an error or a read of zero bytes fails, so
// a truncated file cannot make the loop spin.
bool PDBFile::readAt(uint32_t offset, void* buffer, size_t count) {
    if (source_->Seek(static_cast<lvpos_t>(offset), SeekFromStart, nullptr) != ResultOk)
        return false;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        lvsize_t got = 0;
        if (source_->Read(out + done, static_cast<lvsize_t>(count - done), &got) != ResultOk ||
            got == 0)
            return false;
        done += got;
    }
    return true;
}

// Clears every field first, so a reused object never keeps the state of an earlier book; with
// fullOpen false, only the headers are read and the container is filled.
bool PDBFile::open(const StreamHandle& source, LVPDBContainer* container, bool fullOpen,
                   int& contentFormat) {
    contentFormat = PDBContentUnknown;
    kind_ = PDBKindNone;
    records_.clear();
    textRecordCount_ = decodedRecords_ = 0;
    base_ = 0;
    part_ = MobiPartNone;
    joint_ = false;
    mobiVersion_ = mobiHeaderLength_ = 0;
    exthBoundary_ = kNoIndex;
    kf8_ = Kf8Indexes();
    huff_.reset();
    kept_ = false;
    text_.clear();
    compression_ = PDBCompressionNone;
    extraFlags_ = 0;
    mobiEncoding_ = 0;
    textCharset_.clear();
    firstImage_ = coverIndex_ = -1;
    headerTextSize_ = -1;
    decodedTotal_ = 0;
    crcKnown_ = false;
    props_->clear();
    exthUpdatedTitle_.clear();
    exthSubject_.clear();
    size_ = 0;
    pos_ = 0;
    resetCache();
    setOpenMode(OpenModeClosed);
    if (container) container->clear();
    if (!source) return false;

    source_ = source;
    bool ok = readHeaderStage(container);
    if (ok && fullOpen) {
        ok = compression_ == PDBCompressionZtxt ? decodeZtxt() : decodeAll();
        if (ok) {
            contentFormat = sniffContent();
            // eReader headers give no text size (-1), so the decoded total stands in for it.
            if (headerTextSize_ < 0) {
                headerTextSize_ = decodedTotal_;
            } else if (decodedTotal_ < headerTextSize_) {
                LOG_WARN("PDB: Unpacked text size is %d but expected %d",
                         static_cast<int>(decodedTotal_), static_cast<int>(headerTextSize_));
            }
            // The stream length is the smaller of the decoded and the announced size. For example,
            // a header of 10000 bytes over 10240 decoded bytes gives a 10000-byte stream.
            size_ = static_cast<lvsize_t>(std::min(decodedTotal_, headerTextSize_));
            resetCache();
            SetName(source->GetName());
            setOpenMode(OpenModeRead);
            // Called once size_ and the open mode are set, because it samples the text through
            // this stream's own Seek and Read.
            chooseCharset();
            pos_ = 0;
        }
    }
    // A failed open drops the source, the records, the decoder, the text and the metadata, so the
    // object is left closed.
    if (!ok) {
        source_.reset();
        records_.clear();
        huff_.reset();
        text_.clear();
        kept_ = false;
        kind_ = PDBKindNone;
        size_ = 0;
        props_->clear();
        if (container) container->clear();
        contentFormat = PDBContentUnknown;
        return false;
    }
    return true;
}

bool PDBFile::readHeaderStage(LVPDBContainer* container) {
    if (source_->Seek(0, SeekFromStart, nullptr) != ResultOk) return false;
    lvsize_t size = source_->GetSize();
    // A file of unknown size, or one shorter than the fixed header, is rejected.
    if (size == kUnknownSize || size < kPdbHeaderSize) return false;
    fileSize_ = size;

    uint8_t header[kPdbHeaderSize];
    if (!readAt(0, header, sizeof header)) return false;
    uint32_t count = be16(header + 76);
    if (count == 0) return false;
    kind_ = pdbKindFromHeader(header);
    if (kind_ == PDBKindNone) return false;

    // The record table; each offset at least the previous one and inside
    // the file, so every record is a valid, possibly empty, range.
    uint64_t tableEnd = kRecordTableStart + static_cast<uint64_t>(count) * kRecordEntrySize;
    if (tableEnd > fileSize_) return false;
    // count comes from a 16-bit field, so the table holds at most 65535 entries of 8 bytes.
    std::vector<uint8_t> table(count * kRecordEntrySize);
    if (!readAt(kRecordTableStart, table.data(), table.size())) return false;
    records_.resize(count);
    uint32_t prev = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t off = be32(table.data() + i * kRecordEntrySize);
        // Non-decreasing offsets below the file size keep each size computed below from
        // underflowing.
        if (off < prev || off >= fileSize_) return false;
        records_[i].offset = prev = off;
    }
    // A record runs to the next record's offset, and the last one runs to the end of the file. For
    // example, offsets 100 and 300 in a 500-byte file give sizes 200 and 200.
    for (uint32_t i = 0; i < count; ++i)
        records_[i].size =
            (i + 1 < count ? records_[i + 1].offset : fileSize_) - records_[i].offset;

    std::vector<uint8_t> r0(std::min(records_[0].size, kMaxRecord0Read));
    if (!r0.empty() && !readAt(records_[0].offset, r0.data(), r0.size())) return false;
    // p is null when record 0 is empty; each header reader rejects a len that is too short before
    // it reads.
    const uint8_t* p = r0.data();
    size_t len = r0.size();

    switch (kind_) {
        case PDBKindEReader:
            if (!readEReaderHeader(p, len, container)) return false;
            break;
        case PDBKindMobipocket:
            if (!readMobiHeader(p, len)) return false;
            if (!chooseKf8Part(p, len)) return false;
            if (container) listMobiImages(container);
            break;
        case PDBKindZtxt:
            if (!readZtxtHeader(p, len)) return false;
            break;
        case PDBKindPalmDoc: {
            if (len < kPalmDocHeaderSize) return false;
            uint16_t comp = be16(p);
            // Only uncompressed (1) and PalmDOC (2) text are read from a plain PalmDOC book.
            if (comp != 1 && comp != 2) return false;
            // Mobipocket-era generators write longer PalmDOC headers with an
            // encryption type at offset 12; such text is unreadable.
            if (len > kPalmDocPlainHeaderSize && be16(p + 12) != 0) return false;
            compression_ = comp == 2 ? PDBCompressionPalmDoc : PDBCompressionNone;
            textRecordCount_ = be16(p + 8);
            headerTextSize_ = be32(p + 4);
            break;
        }
        default:  // Plucker is recognised but not read
            return false;
    }
    // Text records are numbered from 1 after base_, so the last one, base_ + textRecordCount_,
    // must be in the table. For example, 10 records with base_ 0 allow at most 9 text records.
    if (textRecordCount_ <= 0 ||
        static_cast<int64_t>(base_) + textRecordCount_ >= static_cast<int64_t>(count))
        return false;
    // Clamps the announced size so it never exceeds what the stream may hold.
    if (headerTextSize_ > kMaxStreamSize) headerTextSize_ = kMaxStreamSize;
    return true;
}

bool PDBFile::readEReaderHeader(const uint8_t* r0, size_t len, LVPDBContainer* container) {
    if (len < kEReaderHeaderSize) return false;
    // Accepted compressions: 1 none, 2 PalmDOC, 10 whole-record zlib.
    uint16_t comp = be16(r0);
    if (comp == 1)
        compression_ = PDBCompressionNone;
    else if (comp == 2)
        compression_ = PDBCompressionPalmDoc;
    else if (comp == 10)
        compression_ = PDBCompressionZlib;
    else
        return false;
    // The count field includes record 0, hence the minus one; a field of 0 gives -1, which
    // readHeaderStage rejects.
    textRecordCount_ = static_cast<int32_t>(be16(r0 + 12)) - 1;
    headerTextSize_ = -1;
    uint32_t imageCount = be16(r0 + 20);
    uint32_t firstImage = be16(r0 + 40);
    // The image records are the imageCount records from the index at offset 40.
    if (container && imageCount > 0) listEReaderImages(container, firstImage, imageCount);
    return true;
}

// Also parses the KF8 record 0 of a joint file (from chooseKf8Part), which is why each record
// index read here is shifted by base_.
bool PDBFile::readMobiHeader(const uint8_t* r0, size_t len) {
    if (len < kMobiHeaderMinimum) return false;
    uint16_t comp = be16(r0);
    // Accepted compressions: 1 none, 2 PalmDOC and HUFF/CDIC; the encryption field at offset 12
    // must be 0.
    if (comp != 1 && comp != 2 && comp != PDBCompressionHuffCdic) return false;
    uint32_t mobiType = be32(r0 + 24);
    if (!isMobiType(mobiType)) return false;
    if (be16(r0 + 12) != 0) return false;  // encrypted
    compression_ = comp == 2   ? PDBCompressionPalmDoc
                   : comp == 1 ? PDBCompressionNone
                               : PDBCompressionHuffCdic;
    // The HUFF and CDIC records are loaded before anything else is set, and a book whose
    // dictionaries fail to load is rejected.
    if (compression_ == PDBCompressionHuffCdic && !loadHuffCdic(r0, len)) return false;
    // Defaults to the MOBI 6 part; chooseKf8Part sets KF8 afterwards when that applies.
    part_ = MobiPart6;
    mobiVersion_ = be32(r0 + 36);
    textRecordCount_ = be16(r0 + 8);
    headerTextSize_ = be32(r0 + 4);
    mobiEncoding_ = be32(r0 + 28);
    // Length of the MOBI header, which starts at offset 16; the EXTH block follows it.
    uint32_t headerLength = be32(r0 + 20);
    mobiHeaderLength_ = headerLength;
    // The flags exist in every header of 228 bytes or more.
    if (headerLength >= kExtraFlagsMinHeaderLength && len >= kExtraFlagsOffset + 2)
        extraFlags_ = be16(r0 + kExtraFlagsOffset);
    // kNoIndex stays too large after the shift and fails the range test, so firstImage_ becomes
    // -1; any index past the table also becomes -1.
    uint64_t firstImage = be32(r0 + 108);
    if (firstImage != kNoIndex) firstImage += static_cast<uint64_t>(base_);
    firstImage_ = firstImage < records_.size() ? static_cast<int32_t>(firstImage) : -1;
    kf8_ = Kf8Indexes();
    readKf8Header(r0, len);
    // Bit 0x40 of the flags at offset 128 decides whether the EXTH block is read.
    if (be32(r0 + 128) & 0x40) readExth(r0, len, headerLength);
    // Runs after readExth, because the title falls back on the EXTH updated title and subject.
    setTitle(r0, len);
    return true;
}

// Encoding 1252 is decoded as windows-1252 and 65001 as UTF-8. Any other value is tried as UTF-8
// first and read as windows-1252 when that yields a replacement character.
LVString16 PDBFile::exthString(const uint8_t* data, size_t length) const {
    const char* s = reinterpret_cast<const char*>(data);
    if (mobiEncoding_ == 1252)
        return decodeSingleByte(s, length, codePageTableByName("windows-1252"));
    LVString16 u = decodeUtf8(s, length);
    if (mobiEncoding_ != 65001 && u.indexOf(static_cast<lvchar16>(0xFFFD)) >= 0)
        return decodeSingleByte(s, length, codePageTableByName("windows-1252"));
    return u;
}

void PDBFile::readExth(const uint8_t* r0, size_t len, uint32_t headerLength) {
    // EXTH starts right after the MOBI header; 12 bytes hold the tag, the block length and the
    // record count.
    uint64_t p = 16 + static_cast<uint64_t>(headerLength);
    if (p + 12 > len || std::memcmp(r0 + p, "EXTH", 4) != 0) return;
    LOG_TRACE("EXTH record found");
    uint32_t count = be32(r0 + p + 8);
    uint64_t q = p + 12;
    // Every record is at least 8 bytes long and lies inside record 0, so the
    // walk ends within len / 8 steps whatever the count says.
    for (uint32_t k = 0; k < count && q + 8 <= len; ++k) {
        uint32_t type = be32(r0 + q);
        uint32_t rlen = be32(r0 + q + 4);
        // A record shorter than its own 8-byte head, or one reaching past record 0, ends the walk.
        if (rlen < 8 || q + rlen > len) break;
        const uint8_t* data = r0 + q + 8;
        size_t dlen = rlen - 8;
        q += rlen;
        if (dlen == 0) continue;
        // Type 202 is consumed here as a 4-byte value and dropped; type 201 becomes the cover
        // number, with values above INT32_MAX turned into -1.
        if (rlen == 12 && (type == 201 || type == 202)) {
            uint32_t v = be32(data);
            if (type == 201) coverIndex_ = v <= INT32_MAX ? static_cast<int32_t>(v) : -1;
            continue;
        }
        // EXTH 121 names the KF8 record 0 of a joint file; chooseKf8Part checks it.
        if (rlen == 12 && type == 121) {
            exthBoundary_ = be32(data);
            continue;
        }
        switch (type) {
            case 100: {
                LVString16 author = exthString(data, dlen);
                if (logLevelAtLeast(LogLevelTrace))
                    logTrace("MOBI author: %s", encodeUtf8(author).c_str());
                LVString16 all;
                // Several author records are joined with " & " in the order they appear.
                if (props_->getString("doc.authors", all) && !all.empty()) {
                    all.append(" & ");
                    all.append(author);
                    props_->setString("doc.authors", all);
                } else {
                    props_->setString("doc.authors", author);
                }
                break;
            }
            case 101:
                props_->setString("doc.publisher", exthString(data, dlen));
                break;
            case 104:
                props_->setString("doc.ibsn", exthString(data, dlen));
                break;
            case 105:
                exthSubject_ = exthString(data, dlen);
                if (logLevelAtLeast(LogLevelTrace))
                    logTrace("MOBI subject: %s", encodeUtf8(exthSubject_).c_str());
                break;
            case 106:
                props_->setString("doc.date", exthString(data, dlen));
                break;
            case 108:
                props_->setString("doc.contributor", exthString(data, dlen));
                break;
            case 109:
                props_->setString("doc.rights", exthString(data, dlen));
                break;
            case 503:
                // Kept apart from props_ because setTitle chooses between it, the full name and
                // the subject.
                exthUpdatedTitle_ = exthString(data, dlen);
                break;
            default:
                break;
        }
    }
}

void PDBFile::setTitle(const uint8_t* r0, size_t len) {
    // The updated title, else the header's full name, else the subject.
    LVString16 title = exthUpdatedTitle_;
    if (title.empty()) {
        // Full name offset (at 84) and length (at 88) count from the start of record 0; 64-bit
        // sums keep the bounds test from wrapping.
        uint64_t off = be32(r0 + 84), n = be32(r0 + 88);
        if (n > 0 && off + n <= len) title = exthString(r0 + off, static_cast<size_t>(n));
    }
    if (title.empty()) title = exthSubject_;
    if (!title.empty()) props_->setString("doc.title", title);
}

void PDBFile::listMobiImages(LVPDBContainer* container) {
    // Walks every record from the first image to the end of the table, reading at most 16 bytes of
    // each; records under 3 bytes are skipped.
    if (firstImage_ < 0) return;
    for (size_t i = static_cast<size_t>(firstImage_); i < records_.size(); ++i) {
        const Record& r = records_[i];
        uint8_t head[16];
        size_t n = std::min<size_t>(sizeof head, r.size);
        if (n < 3 || !readAt(r.offset, head, n)) continue;
        // Numbers count from the first image record, including the font and non-image records, so
        // each image keeps its position as its name.
        int64_t number = static_cast<int64_t>(i) - firstImage_;
        // A font record needs 8 bytes: the tag and the 32-bit value at offset 4 that is passed to
        // the font item.
        if (n >= 8 && std::memcmp(head, "FONT", 4) == 0) {
            container->addRegion(new LVPDBFontItem(source_, static_cast<lvpos_t>(r.offset), r.size,
                                                   be32(head + 4), mobiFontName(number)));
            continue;
        }
        if (!isImageRecord(head, n)) continue;
        LVString16 name = mobiImageName(number);
        container->addRegion(
            new LVPDBRegionContainerItem(source_, static_cast<lvpos_t>(r.offset), r.size, name));
        // EXTH 201 counts from the first image record too, so it is compared with the same number.
        if (number == coverIndex_) {
            props_->setString("doc.cover.file", name);
            if (logLevelAtLeast(LogLevelTrace))
                logTrace("MOBI COVER: %s", encodeUtf8(name).c_str());
        }
    }
}

void PDBFile::listEReaderImages(LVPDBContainer* container, uint32_t firstImage,
                                uint32_t imageCount) {
    // The image range is clipped to the record table.
    uint64_t end =
        std::min<uint64_t>(static_cast<uint64_t>(firstImage) + imageCount, records_.size());
    for (uint64_t i = firstImage; i < end; ++i) {
        const Record& r = records_[i];
        if (r.size <= kEReaderImageHeader) continue;  // no room for the header and data
        uint8_t head[4 + kEReaderImageNameLength];
        // Only the tag and the 32-byte name are read; the rest of the 62-byte header is skipped.
        if (!readAt(r.offset, head, sizeof head) || std::memcmp(head, "PNG ", 4) != 0) continue;
        const char* name = reinterpret_cast<const char*>(head + 4);
        // The name ends at its first NUL or after 32 bytes; an empty name drops the image.
        size_t nameLen = strnlen(name, kEReaderImageNameLength);
        if (nameLen == 0) continue;
        // The region starts after the 62-byte header, so it holds only the image data.
        container->addRegion(new LVPDBRegionContainerItem(
            source_, static_cast<lvpos_t>(r.offset + kEReaderImageHeader),
            r.size - kEReaderImageHeader, decodeUtf8(name, nameLen)));
    }
}

// out gets the record's full size; an empty record succeeds without reading.
bool PDBFile::readRecord(int32_t index, std::vector<uint8_t>& out) {
    out.clear();
    if (!source_ || index < 0 || index >= recordCount()) return false;
    const Record& r = records_[static_cast<size_t>(index)];
    out.resize(r.size);
    return r.size == 0 || readAt(r.offset, out.data(), r.size);
}

// Maps a text record number through textRecord before reading.
bool PDBFile::readStored(int32_t index, std::vector<uint8_t>& out) {
    return readRecord(static_cast<int32_t>(textRecord(index)), out);
}

// Text records are numbered 1 to textRecordCount_. zTXT records are not decoded alone, because
// they form one zlib stream; decodeZtxt reads them instead.
bool PDBFile::decodeRecord(int32_t index, std::vector<uint8_t>& out) {
    out.clear();
    if (!source_ || index < 1 || index > textRecordCount_) return false;
    if (compression_ == PDBCompressionZtxt) return false;
    // stored_ is reused across calls so a stored record needs no new allocation each time.
    if (!readStored(index, stored_)) return false;
    ++decodeCount_;
    size_t n = stored_.size();
    // Trailing entries are removed only when the header gave flags.
    if (extraFlags_) n = pdb::stripTrailingEntries(stored_.data(), n, extraFlags_);
    switch (compression_) {
        case PDBCompressionNone:
            out.assign(stored_.begin(), stored_.begin() + static_cast<ptrdiff_t>(n));
            return true;
        case PDBCompressionPalmDoc:
            // The output is sized to the bound for the input, then cut to what was produced. For
            // example, 4096 stored bytes get 20480 bytes of room; PalmDOC always reports success,
            // even with no output.
            out.resize(pdb::palmDocCapacity(n));
            out.resize(pdb::palmDocDecode(stored_.data(), n, out.data(), out.size()));
            return true;
        case PDBCompressionZlib:
            return pdb::zlibDecode(stored_.data(), n, out, zlibBuffer_);
        case PDBCompressionHuffCdic:
            // Fails when no HUFF/CDIC decoder was loaded.
            return huff_ && huff_->decode(stored_.data(), n, out);
        default:
            return false;
    }
}

bool PDBFile::loadHuffCdic(const uint8_t* r0, size_t len) {
    if (len < 120) return false;
    // The HUFF record index is at 112 and the count of HUFF plus CDIC records at 116. For example,
    // first 200 and count 3 need records 200 to 202.
    uint64_t first = be32(r0 + 112), count = be32(r0 + 116);
    first += static_cast<uint64_t>(base_);
    // The HUFF record and at least one CDIC record, all inside the table.
    if (count < 2 || first + count > records_.size()) return false;
    auto decoder = std::make_unique<pdb::HuffCdicDecoder>();
    std::vector<uint8_t> rec;
    for (uint64_t i = 0; i < count; ++i) {
        if (!readRecord(static_cast<int32_t>(first + i), rec)) return false;
        // The first record is the HUFF tables and each later one is a CDIC phrase record.
        bool ok = i == 0 ? decoder->loadHuff(rec.data(), rec.size())
                         : decoder->loadCdic(rec.data(), rec.size());
        if (!ok) {
            LOG_WARN("PDB: HUFF/CDIC record %d is malformed", static_cast<int>(first + i));
            return false;
        }
    }
    if (!decoder->ready()) return false;
    // The decoder replaces huff_ only once every record has loaded.
    huff_ = std::move(decoder);
    return true;
}

void PDBFile::readKf8Header(const uint8_t* r0, size_t len) {
    // A field counts only when it lies inside both record 0 and the MOBI header; kNoIndex and
    // indexes past the table give -1, and others are shifted by base_.
    auto index = [&](size_t at) -> int32_t {
        if (at + 4 > len || at + 4 > 16 + static_cast<uint64_t>(mobiHeaderLength_)) return -1;
        uint64_t v = be32(r0 + at);
        if (v == kNoIndex) return -1;
        v += static_cast<uint64_t>(base_);
        return v < records_.size() ? static_cast<int32_t>(v) : -1;
    };
    kf8_.ncx = index(244);
    if (mobiVersion_ < 8) return;  // MOBI 6 headers keep other fields there
    kf8_.fdst = index(192);
    kf8_.fragment = index(248);
    kf8_.skeleton = index(252);
    kf8_.guide = index(260);
}

bool PDBFile::chooseKf8Part(const uint8_t* r0, size_t len) {
    // A version 8 header is a KF8 book on its own.
    if (mobiVersion_ >= 8) {
        part_ = MobiPartKf8;
        return true;
    }
    // A joint file names the KF8 record 0 in EXTH 121; the record before it
    // is the "BOUNDARY" marker.
    uint64_t b = exthBoundary_;
    // Without a usable EXTH 121 (absent, 0 or past the table) the MOBI 6 part is read; b must be
    // at least 1 because b - 1 names the marker.
    if (b == kNoIndex || b == 0 || b >= records_.size()) return true;
    std::vector<uint8_t> marker, k0;
    if (!readRecord(static_cast<int32_t>(b - 1), marker) || marker.size() < 8 ||
        std::memcmp(marker.data(), "BOUNDARY", 8) != 0)
        return true;
    k0.resize(std::min(records_[b].size, kMaxRecord0Read));
    // The candidate must carry "MOBI" at offset 16 and a version of 8 or more at offset 36;
    // otherwise the MOBI 6 part is read.
    if (k0.size() < kMobiHeaderMinimum || !readAt(records_[b].offset, k0.data(), k0.size()) ||
        std::memcmp(k0.data() + 16, "MOBI", 4) != 0 || be32(k0.data() + 36) < 8)
        return true;
    joint_ = true;
    // When KF8 is not preferred, the book is still marked joint but the MOBI 6 part stays
    // selected.
    if (!preferKf8_) return true;
    // Read the KF8 half with its own header; the metadata stays the one of
    // record 0 (the same EXTH in the files seen).
    int32_t savedFirstImage = firstImage_, savedCover = coverIndex_;
    int savedCompression = compression_;
    int32_t savedCount = textRecordCount_;
    int64_t savedSize = headerTextSize_;
    uint32_t savedEncoding = mobiEncoding_, savedVersion = mobiVersion_,
             savedHeaderLength = mobiHeaderLength_;
    uint16_t savedFlags = extraFlags_;
    // props_ is swapped for a throwaway container while the KF8 header is parsed, so its EXTH and
    // title writes never reach the book's metadata; it is restored right after.
    QLPropRef props = props_;
    props_ = createPropsContainer();
    // Shifting base_ makes readMobiHeader and readKf8Header count the KF8 indexes from its record
    // 0.
    base_ = static_cast<int32_t>(b);
    // Dropped so the KF8 header loads its own HUFF/CDIC records.
    huff_.reset();
    bool ok = readMobiHeader(k0.data(), k0.size()) && mobiVersion_ >= 8 && textRecordCount_ > 0 &&
              static_cast<int64_t>(base_) + textRecordCount_ < recordCount();
    props_ = props;
    if (!ok) {
        LOG_WARN("PDB: the KF8 part of a joint file cannot be read; reading the MOBI 6 part");
        base_ = 0;
        joint_ = true;
        firstImage_ = savedFirstImage;
        coverIndex_ = savedCover;
        compression_ = savedCompression;
        textRecordCount_ = savedCount;
        headerTextSize_ = savedSize;
        mobiEncoding_ = savedEncoding;
        mobiVersion_ = savedVersion;
        mobiHeaderLength_ = savedHeaderLength;
        extraFlags_ = savedFlags;
        kf8_ = Kf8Indexes();
        part_ = MobiPart6;
        huff_.reset();
        // huff_ was reset for the KF8 attempt, so the MOBI 6 dictionaries are loaded again with
        // base_ back at 0.
        if (compression_ == PDBCompressionHuffCdic) return loadHuffCdic(r0, len);
        return true;
    }
    // The resources (images, fonts) are shared and lie in the MOBI 6 half;
    // kindle:embed numbers count from its first image record.
    if (savedFirstImage >= 0) firstImage_ = savedFirstImage;
    // Keeps the MOBI 6 cover when the KF8 header leaves no valid one.
    if (coverIndex_ < 0) coverIndex_ = savedCover;
    part_ = MobiPartKf8;
    return true;
}

bool PDBFile::readZtxtHeader(const uint8_t* r0, size_t len) {
    // version, record count, text size, record size, bookmarks, ...; the
    // text records are 1..count and form one zlib stream.
    if (len < 20) return false;
    // Text record count at offset 2 and text size at offset 4.
    textRecordCount_ = be16(r0 + 2);
    headerTextSize_ = be32(r0 + 4);
    compression_ = PDBCompressionZtxt;
    return true;
}

// One z_stream runs across all text records in order, because they are consecutive pieces of one
// zlib stream.
bool PDBFile::decodeZtxt() {
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit(&zs) != Z_OK) return false;
    // Only text up to this limit is kept; reaching it ends decoding.
    int64_t limit = std::min<int64_t>(headerTextSize_, keepLimit_);
    text_.clear();
    std::vector<uint8_t> out(65536);
    uint32_t crc = 0;
    int32_t i = 1;
    bool ended = false;
    for (; i <= textRecordCount_ && !ended; ++i) {
        if (!readStored(i, stored_)) break;
        ++decodeCount_;
        size_t before = text_.size();
        zs.next_in = stored_.data();
        zs.avail_in = static_cast<uInt>(stored_.size());
        bool bad = false;
        // Inflates in 64 KiB chunks until this record's input is used up, the stream ends or an
        // error occurs.
        while (zs.avail_in > 0 && !ended && !bad) {
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            int rc = inflate(&zs, Z_SYNC_FLUSH);
            size_t got = out.size() - zs.avail_out;
            // Never negative, because the loop ends as soon as text_ reaches the limit.
            size_t room = static_cast<size_t>(limit - static_cast<int64_t>(text_.size()));
            text_.insert(text_.end(), out.begin(),
                         out.begin() + static_cast<ptrdiff_t>(std::min(got, room)));
            // Z_BUF_ERROR with no output means inflate made no progress on this input, so the next
            // record is read.
            if (rc == Z_STREAM_END || static_cast<int64_t>(text_.size()) >= limit)
                ended = true;
            else if (rc != Z_OK && rc != Z_BUF_ERROR)
                bad = true;
            else if (rc == Z_BUF_ERROR && got == 0)
                break;
        }
        // A record's range is the text produced while its input was inflated.
        records_[textRecord(i)].textOffset = static_cast<uint32_t>(before);
        records_[textRecord(i)].textLength = static_cast<uint32_t>(text_.size() - before);
        if (bad) {
            // A record that fails mid-stream still counts as decoded, with its partial text; the
            // increment stands in for the one the loop would make.
            ++i;
            break;
        }
    }
    inflateEnd(&zs);
    // After a normal end i is one past the last record read; when readStored fails, i is that
    // record, which then does not count.
    decodedRecords_ = i - 1;
    // Undecoded records get empty ranges at the end of the text, keeping offsets non-decreasing
    // for cacheRecordAt.
    for (; i <= textRecordCount_; ++i) {
        records_[textRecord(i)].textOffset = static_cast<uint32_t>(text_.size());
        records_[textRecord(i)].textLength = 0;
    }
    crc = lvCrc32(0, text_.data(), text_.size());
    decodedTotal_ = static_cast<int64_t>(text_.size());
    crc_ = crc;
    crcKnown_ = true;
    // zTXT text is always kept, since it cannot be decoded again record by record; releaseText
    // leaves it in place.
    kept_ = true;
    return true;
}

bool PDBFile::decodeAll() {
    uint32_t crc = 0;
    int64_t total = 0;
    std::vector<uint8_t> text;
    text_.clear();
    kept_ = true;
    // One allocation for the text the header announces (grown only if the
    // records decode to more).
    if (headerTextSize_ > 0 && headerTextSize_ <= keepLimit_)
        text_.reserve(static_cast<size_t>(headerTextSize_));
    int32_t i = 1;
    for (; i <= textRecordCount_; ++i) {
        // Decoding stops at the first record that fails or would take the total past
        // kMaxStreamSize.
        if (!decodeRecord(i, text)) break;
        int64_t len = static_cast<int64_t>(text.size());
        if (total + len > kMaxStreamSize) break;
        // The checksum covers what the stream will hold: the decoded text,
        // cut at the header's size when that is smaller.
        int64_t limit = headerTextSize_ < 0 ? kMaxStreamSize : headerTextSize_;
        if (total < limit)
            crc = lvCrc32(crc, text.data(), static_cast<size_t>(std::min(len, limit - total)));
        records_[textRecord(i)].textOffset = static_cast<uint32_t>(total);
        records_[textRecord(i)].textLength = static_cast<uint32_t>(len);
        total += len;
        // Keep the text while it fits; past the limit it is decoded again
        // record by record when read.
        if (kept_ && total <= keepLimit_) {
            text_.insert(text_.end(), text.begin(), text.end());
        } else if (kept_) {
            kept_ = false;
            std::vector<uint8_t>().swap(text_);
        }
    }
    decodedRecords_ = i - 1;
    // Records after the stop get empty ranges at the total.
    for (; i <= textRecordCount_; ++i) {
        records_[textRecord(i)].textOffset = static_cast<uint32_t>(total);
        records_[textRecord(i)].textLength = 0;
    }
    decodedTotal_ = total;
    crc_ = crc;
    crcKnown_ = true;
    return true;
}

int PDBFile::sniffContent() {
    std::vector<uint8_t> text;
    // Only the first text record is inspected; with none decoded, the content is plain text.
    if (decodedRecords_ < 1) return PDBContentText;
    if (kept_) {
        const Record& r = records_[textRecord(1)];
        text.assign(text_.begin() + r.textOffset, text_.begin() + r.textOffset + r.textLength);
    } else if (!decodeRecord(1, text)) {
        return PDBContentText;
    }
    if (text.size() <= 10) return PDBContentText;
    static const char kPmlCodes[] = "pXxCcriuovtnsblaUBSmqQI";
    const uint8_t* d = text.data();
    size_t n = text.size();
    int pml = 0, html = 0;
    // Stopping 10 bytes early keeps d[j + 1] inside the record; the NUL test stops strchr from
    // matching the string's terminator.
    for (size_t j = 0; j < n - 10; ++j) {
        if (d[j] == '\\') {
            if (d[j + 1] && std::strchr(kPmlCodes, d[j + 1])) ++pml;
        } else if (d[j] == '<') {
            const uint8_t* t = d + j + 1;
            size_t left = n - j - 1;
            // Weights: <html 100, <head or <body 50, <h1 to <h4 5, and <p>, <b>, <i>, <li> or <ul>
            // 10.
            if (startsWithNoCase(t, left, "html"))
                html += 100;
            else if (startsWithNoCase(t, left, "head") || startsWithNoCase(t, left, "body"))
                html += 50;
            else if (startsWithNoCase(t, left, "h1") || startsWithNoCase(t, left, "h2") ||
                     startsWithNoCase(t, left, "h3") || startsWithNoCase(t, left, "h4"))
                html += 5;
            else if (startsWithNoCase(t, left, "p>") || startsWithNoCase(t, left, "b>") ||
                     startsWithNoCase(t, left, "i>") || startsWithNoCase(t, left, "li>") ||
                     startsWithNoCase(t, left, "ul>"))
                html += 10;
        }
    }
    // Either score over its threshold picks a format and ties go to HTML. For example, two <p>
    // tags and seven \p codes give html 20 and pml 7, so HTML.
    if (pml > 4 || html > 9) return html < pml ? PDBContentPml : PDBContentHtml;
    return PDBContentText;
}

void PDBFile::chooseCharset() {
    textCharset_.clear();
    // Only Mobipocket books get a charset; an empty one leaves the choice to the caller.
    if (kind_ != PDBKindMobipocket) return;
    if (mobiEncoding_ == 65001) {
        textCharset_ = "utf-8";
        return;
    }
    if (mobiEncoding_ == 1252) {
        textCharset_ = "windows-1252";
        return;
    }
    // Other values: trust the text itself when it is Unicode.
    size_t n = std::min<size_t>(kSniffCharsetBytes, size_);
    if (n < 8) return;
    std::vector<char> sample(n);
    lvsize_t got = 0;
    if (Seek(0, SeekFromStart, nullptr) != ResultOk ||
        Read(sample.data(), static_cast<lvsize_t>(n), &got) != ResultOk) {
        Seek(0, SeekFromStart, nullptr);
        return;
    }
    // The position is returned to 0 on every path after sampling.
    Seek(0, SeekFromStart, nullptr);
    LVString8 cp, lang;
    if (detectUnicode(sample.data(), got, cp, lang) && cp == "utf-8") textCharset_ = "utf-8";
}

void PDBFile::releaseText() {
    // Reads then go through the per-record cache; zTXT text is not dropped because its records
    // cannot be decoded alone.
    if (!kept_ || compression_ == PDBCompressionZtxt) return;
    kept_ = false;
    std::vector<uint8_t>().swap(text_);
    resetCache();
}

void PDBFile::resetCache() {
    // -1 means no record is cached; text records are numbered from 1.
    cachedRecord_ = -1;
    cache_.clear();
}

bool PDBFile::cacheRecordAt(int64_t pos) {
    // A record holds pos when textOffset <= pos < textOffset + textLength.
    auto holds = [&](int32_t i) {
        const Record& r = records_[textRecord(i)];
        return pos >= r.textOffset && pos < static_cast<int64_t>(r.textOffset) + r.textLength;
    };
    if (cachedRecord_ > 0 && holds(cachedRecord_)) return true;
    int32_t found = -1;
    // Sequential reading moves on to the next non-empty record.
    if (cachedRecord_ > 0) {
        // Only the first non-empty record after the cached one is tried, which covers sequential
        // reading.
        for (int32_t i = cachedRecord_ + 1; i <= decodedRecords_; ++i) {
            if (records_[textRecord(i)].textLength == 0) continue;
            if (holds(i)) found = i;
            break;
        }
    }
    if (found < 0 && decodedRecords_ > 0) {
        // The last record starting at or before pos (empty records share
        // their offset with the next one, which is the one found).
        auto first = records_.begin() + static_cast<ptrdiff_t>(textRecord(1)),
             last = first + decodedRecords_;
        // Finds the first record starting after pos; its distance from first equals the 1-based
        // number of the record before it. For example, offsets 0, 4096 and 8192 with pos 5000 give
        // 2.
        auto it = std::upper_bound(first, last, pos, [](int64_t p, const Record& r) {
            return p < static_cast<int64_t>(r.textOffset);
        });
        if (it != first) {
            int32_t i = static_cast<int32_t>(it - first);
            if (holds(i)) found = i;
        }
    }
    if (found < 0) return false;
    // Cleared before decoding so a failure leaves no stale record marked as cached.
    cachedRecord_ = -1;
    // A decode shorter than the length recorded at open is treated as a failure.
    if (!decodeRecord(found, cache_) || cache_.size() < records_[textRecord(found)].textLength) {
        cache_.clear();
        return false;
    }
    cachedRecord_ = found;
    return true;
}

// Only moves pos_; data is read lazily by Read.
LVResult PDBFile::Seek(lvpos_t offset, int32_t origin, lvpos_t* newPosition) {
    int64_t target = 0;
    if (!seekTarget(static_cast<int64_t>(offset), origin, static_cast<int64_t>(pos_),
                    static_cast<int64_t>(size_), target))
        return ResultFail;
    pos_ = static_cast<lvpos_t>(target);
    if (newPosition) *newPosition = pos_;
    return ResultOk;
}

// The stream is read-only; resizing and writing always fail.
LVResult PDBFile::SetSize(lvsize_t size) {
    (void)size;
    return ResultFail;
}

LVResult PDBFile::Write(const void* buffer, lvsize_t count, lvsize_t* bytesWritten) {
    (void)buffer;
    (void)count;
    if (bytesWritten) *bytesWritten = 0;
    return ResultFail;
}

LVResult PDBFile::Read(void* buffer, lvsize_t count, lvsize_t* bytesRead) {
    auto* out = static_cast<uint8_t*>(buffer);
    lvsize_t done = 0;
    LVResult rc = ResultOk;
    // Kept text is copied directly; at the end of the stream this succeeds with 0 bytes.
    if (kept_) {
        int64_t n = std::min<int64_t>(static_cast<int64_t>(count),
                                      static_cast<int64_t>(size_) - static_cast<int64_t>(pos_));
        if (n > 0) {
            std::memcpy(out, text_.data() + pos_, static_cast<size_t>(n));
            pos_ += static_cast<lvpos_t>(n);
            done = static_cast<lvsize_t>(n);
        }
        if (bytesRead) *bytesRead = done;
        return ResultOk;
    }
    while (done < count && static_cast<int64_t>(pos_) < static_cast<int64_t>(size_)) {
        if (!cacheRecordAt(pos_)) {
            rc = ResultFail;
            break;
        }
        const Record& r = records_[textRecord(cachedRecord_)];
        int64_t inRecord = pos_ - static_cast<int64_t>(r.textOffset);
        // Each copy stops at the end of the cached record, the request or the stream, whichever
        // comes first.
        int64_t n = std::min<int64_t>({static_cast<int64_t>(r.textLength) - inRecord,
                                       static_cast<int64_t>(count - done),
                                       static_cast<int64_t>(size_) - pos_});
        std::memcpy(out + done, cache_.data() + inRecord, static_cast<size_t>(n));
        done += static_cast<lvsize_t>(n);
        pos_ += static_cast<lvpos_t>(n);
    }
    // After a cache failure the bytes already copied are still reported along with ResultFail.
    if (bytesRead) *bytesRead = done;
    return rc;
}

// Uses the checksum computed while decoding, which covers the text up to the header's size;
// without it, the base class computes one.
LVResult PDBFile::GetCrc32(uint32_t* crc) {
    if (crcKnown_) {
        if (crc) *crc = crc_;
        return ResultOk;
    }
    return LVNamedStream::GetCrc32(crc);
}

// 0 when no HUFF/CDIC decoder is loaded.
size_t PDBFile::huffPhraseCount() const { return huff_ ? huff_->phraseCount() : 0; }
