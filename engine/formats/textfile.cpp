/*
 * Decodes the bytes of a text stream into a window of UTF-16 characters, each paired with the byte
 * offset where it starts. decoderId picks one of four decoders: UTF-8, a 128-entry table for bytes
 * 0x80 and up, fixed-width UTF-16/UTF-32, or a converter for the CJK multi-byte encodings.
 * fillWindow tops up the byte buffer, skips a byte-order mark at the stream start and decodes into
 * the free part of the window; readChars drains the window. When selectCharset or SetCharsetTable
 * really changes the decoding after reading has begun, redecodeUnread rewinds to the first unread
 * character's byte and decodes again. After AutoDetectEncoding finds a byte-order mark or valid
 * non-ASCII UTF-8, later charset names only trigger onCharsetChanged.
 */
#include "formats/textfile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dom/xmlcallback.h"
#include "foundation/log.h"

namespace {

// The window is refilled when fewer unread characters than this remain, and
// the unread ones move to the front once the fill limit passes the rest.
constexpr int kRefillBelow = 512;
// The byte buffer is topped up by this much when it runs low.
constexpr int64_t kByteBlock = 8192;
// fillWindow tops up the byte buffer when fewer bytes than this remain unread.
constexpr int64_t kByteLow = 4096;
// Detection looks at this much of the start of the stream.
constexpr int64_t kDetectSample = 131072;

// Decoder ids: the kinds, except that UTF-8 and 8-bit without a table share
// one and an 8-bit table (also over the UTF-8 kind) has its own.
constexpr int kDecodeUtf8 = 1;
// decode switches on these ids together with the EncodingKind values that decoderId passes
// through, so the two sets must not overlap.
constexpr int kDecodeTable = 6;

// Relies on the 16- and 32-bit kinds being consecutive in EncodingKind, with Utf16Be first and
// Utf32Le last.
inline bool isWideKind(EncodingKind k) { return k >= EncodingUtf16Be && k <= EncodingUtf32Le; }

// Any Unicode byte-order mark.
bool hasByteOrderMark(const uint8_t* b, size_t n) {
    // FF FE also matches the start of a UTF-32LE mark, so that form needs no separate test.
    return (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) ||
           (n >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE))) ||
           (n >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF);
}

inline bool isCont(uint8_t b) { return (b & 0xC0) == 0x80; }

// Gives 0 for ASCII, for continuation bytes and for F8..FF; callers handle ASCII before calling.
// Example: 0xC3 gives 2, 0xE4 gives 3, 0xF0 gives 4.
inline int utf8SeqLength(uint8_t b) {
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    return 0;
}

// Bytes of one character of a multi-byte encoding, from its first byte.
inline size_t multiByteLength(EncodingKind kind, uint8_t b) {
    // Judged by the first byte only; trail bytes are not checked. Example: in Shift-JIS 0x82 gives
    // 2 and 0xA5 gives 1; in EUC-JP 0x8F gives 3 and 0x8E gives 2.
    if (b < 0x80) return 1;
    switch (kind) {
        case EncodingShiftJis:
            return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC) ? 2 : 1;
        case EncodingEucJp:
            if (b == 0x8F) return 3;
            return b == 0x8E || (b >= 0xA1 && b <= 0xFE) ? 2 : 1;
        default:  // GBK, Big5, EUC-KR (CP949)
            return b >= 0x81 && b <= 0xFE ? 2 : 1;
    }
}

// Stops when the input or the output room runs out; returns the characters written and sets
// *consumed to the bytes used, and each offset is base plus the index of the character's first
// byte.
template <bool WithOffsets>
size_t decodeUtf8Run(const uint8_t* in, size_t inLen, int64_t base, bool atEnd, lvchar16* out,
                     uint32_t* offsets, size_t outCap, size_t* consumed) {
    size_t i = 0, o = 0;
    while (i < inLen && o < outCap) {
        const uint8_t b = in[i];
        if (b < 0x80) {
            if constexpr (WithOffsets) offsets[o] = static_cast<uint32_t>(base + i);
            out[o++] = b;
            ++i;
            continue;
        }
        if constexpr (WithOffsets) offsets[o] = static_cast<uint32_t>(base + i);
        const int n = utf8SeqLength(b);
        if (n == 0) {  // a stray continuation byte or an invalid lead
            out[o++] = 0xFFFD;
            ++i;
            continue;
        }
        // Continuation bytes present so far; a byte that does not continue
        // ends a broken sequence, which becomes one U+FFFD.
        size_t k = 1;
        while (k < static_cast<size_t>(n) && i + k < inLen && isCont(in[i + k])) ++k;
        // Example: E4 B8 41 gives k = 2, so one U+FFFD covers E4 B8 and 'A' is decoded next. If E4
        // B8 ends the buffer and more bytes may come, the loop stops and leaves both bytes
        // unconsumed.
        if (k < static_cast<size_t>(n)) {
            if (i + k >= inLen && !atEnd) break;  // the rest arrives with more bytes
            out[o++] = 0xFFFD;
            i += k;
            continue;
        }
        if (n == 2) {
            // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
            out[o++] = static_cast<lvchar16>(((b & 0x1F) << 6) | (in[i + 1] & 0x3F));
        } else if (n == 3) {
            out[o++] = static_cast<lvchar16>(((b & 0x0F) << 12) | ((in[i + 1] & 0x3F) << 6) |
                                             (in[i + 2] & 0x3F));
        } else {
            // A character beyond the 16-bit range becomes a single U+FFFD, not a surrogate pair,
            // so each sequence yields exactly one output character.
            out[o++] = 0xFFFD;  // outside the 16-bit range
        }
        i += static_cast<size_t>(n);
    }
    *consumed = i;
    return o;
}

// Each byte yields one character, so the bytes consumed always equal the characters written.
// Example: byte 0xE9 is read from table[0x69].
template <bool WithOffsets>
size_t decodeTableRun(const uint8_t* in, size_t inLen, int64_t base, const lvchar16* table,
                      lvchar16* out, uint32_t* offsets, size_t outCap, size_t* consumed) {
    const size_t n = std::min(inLen, outCap);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = in[i];
        out[i] = b < 0x80 ? lvchar16(b) : table[b - 0x80];
        if constexpr (WithOffsets) offsets[i] = static_cast<uint32_t>(base + i);
    }
    *consumed = n;
    return n;
}

// Each unit of width bytes yields one character; 16-bit units pass through unchanged, so a
// surrogate pair stays as two characters. Example: little-endian 41 00 gives 0x0041.
template <bool WithOffsets>
size_t decodeWideRun(const uint8_t* in, size_t inLen, int64_t base, bool atEnd, int width,
                     bool bigEndian, lvchar16* out, uint32_t* offsets, size_t outCap,
                     size_t* consumed) {
    size_t i = 0, o = 0;
    const size_t w = static_cast<size_t>(width);
    while (i + w <= inLen && o < outCap) {
        uint32_t c;
        if (width == 2) {
            c = bigEndian ? (uint32_t(in[i]) << 8) | in[i + 1] : in[i] | (uint32_t(in[i + 1]) << 8);
        } else {
            c = bigEndian ? (uint32_t(in[i]) << 24) | (uint32_t(in[i + 1]) << 16) |
                                (uint32_t(in[i + 2]) << 8) | in[i + 3]
                          : in[i] | (uint32_t(in[i + 1]) << 8) | (uint32_t(in[i + 2]) << 16) |
                                (uint32_t(in[i + 3]) << 24);
            if (c > 0xFFFF) c = 0xFFFD;
        }
        if constexpr (WithOffsets) offsets[o] = static_cast<uint32_t>(base + i);
        out[o++] = static_cast<lvchar16>(c);
        i += w;
    }
    // A unit cut short by the end of the stream is dropped.
    if (atEnd && o < outCap && i < inLen && inLen - i < w) i = inLen;
    *consumed = i;
    return o;
}

// Returns an empty string for null and for any name with a character of 0x80 or above, and callers
// treat empty as no name.
LVString8 lowerAscii(const lvchar16* name) {
    LVString8 s;
    if (!name) return s;
    for (const lvchar16* p = name; *p; ++p) {
        lvchar16 c = *p;
        if (c >= 0x80) return LVString8();  // no encoding name has such characters
        if (c >= 'A' && c <= 'Z') c = static_cast<lvchar16>(c + 32);
        s += static_cast<char>(c);
    }
    return s;
}

}  // namespace

LVTextFileBase::LVTextFileBase(const StreamHandle& stream) : LVFileParserBase(stream) {}

LVTextFileBase::~LVTextFileBase() = default;

// Also drops the decoded window and the converter state, so the next fill decodes afresh from the
// reset buffer.
void LVTextFileBase::Reset() {
    LVFileParserBase::Reset();
    textPos_ = textLen_ = 0;
    multi_.reset();
}

// While a table is loaded, the UTF-8 and single-byte kinds both decode through it; every other
// kind is its own id.
int LVTextFileBase::decoderId() const {
    if (kind_ == EncodingUtf8 || kind_ == EncodingSingleByte)
        return hasTable_ ? kDecodeTable : kDecodeUtf8;
    return kind_;
}

// Only the mark of the current decoder is skipped. For example, a UTF-16LE decoder leaves FE FF in
// place, and the table and multi-byte decoders skip nothing.
size_t LVTextFileBase::bomLength(const uint8_t* in, size_t inLen) const {
    switch (decoderId()) {
        case kDecodeUtf8:
            return inLen >= 3 && in[0] == 0xEF && in[1] == 0xBB && in[2] == 0xBF ? 3 : 0;
        case EncodingUtf16Be:
            return inLen >= 2 && in[0] == 0xFE && in[1] == 0xFF ? 2 : 0;
        case EncodingUtf16Le:
            return inLen >= 2 && in[0] == 0xFF && in[1] == 0xFE ? 2 : 0;
        case EncodingUtf32Be:
            return inLen >= 4 && in[0] == 0 && in[1] == 0 && in[2] == 0xFE && in[3] == 0xFF ? 4 : 0;
        case EncodingUtf32Le:
            return inLen >= 4 && in[0] == 0xFF && in[1] == 0xFE && in[2] == 0 && in[3] == 0 ? 4 : 0;
        default:
            return 0;
    }
}

// The converter is opened lazily and reopened when kind_ changes. ASCII bytes are copied through
// directly. Each non-ASCII run is cut at character boundaries by multiByteLength and handed over
// as final input.
size_t LVTextFileBase::decodeMulti(const uint8_t* in, size_t inLen, int64_t base, bool atEnd,
                                   lvchar16* out, uint32_t* offsets, size_t outCap,
                                   size_t* consumed) {
    if (!multi_.isOpen() || multi_.kind() != kind_) multi_.open(kind_);
    size_t i = 0, o = 0;
    while (i < inLen && o < outCap) {
        const uint8_t b = in[i];
        if (b < 0x80) {  // ASCII is the same in all five encodings
            if (offsets) offsets[o] = static_cast<uint32_t>(base + i);
            out[o++] = b;
            ++i;
            continue;
        }
        // A run of multi-byte characters, cut at a character boundary. A
        // decoder may give two characters for one sequence, so the run is
        // kept to half the room left.
        const size_t maxChars = (outCap - o) / 2;
        // With fewer than 2 free slots the call returns; fillWindow drains the window first and
        // then decodes more.
        if (maxChars == 0) break;
        size_t j = i, count = 0;
        while (j < inLen && in[j] >= 0x80 && count < maxChars) {
            size_t len = multiByteLength(kind_, in[j]);
            if (j + len > inLen) {
                if (!atEnd) break;  // completed by the next bytes
                // At the end of the stream a cut character takes all the remaining bytes.
                len = inLen - j;
            }
            j += len;
            ++count;
        }
        // Only a first character that is cut before the end of the stream leaves j at i; returning
        // lets fillWindow read more bytes.
        if (j == i) break;
        // This branch is taken when the converter could not be opened for this kind.
        if (!multi_.isOpen()) {  // no converter: one '?' per character
            for (size_t k = i; k < j; k += multiByteLength(kind_, in[k])) {
                if (offsets) offsets[o] = static_cast<uint32_t>(base + k);
                out[o++] = '?';
            }
            i = j;
            continue;
        }
        size_t used = 0;
        const size_t n = multi_.decode(in + i, j - i, out + o, outCap - o, &used, true);
        if (offsets) {
            // Counts match, so each character gets the start offset of its own sequence, stepped
            // by multiByteLength.
            if (n == count) {
                size_t k = i;
                for (size_t c = 0; c < n; ++c) {
                    offsets[o + c] = static_cast<uint32_t>(base + k);
                    k += multiByteLength(kind_, in[k]);
                }
            } else {
                // Undecodable bytes broke the run up differently: its
                // characters are placed at the start of the run.
                for (size_t c = 0; c < n; ++c) offsets[o + c] = static_cast<uint32_t>(base + i);
            }
        }
        o += n;
        // A converter that used no bytes would otherwise repeat the same run without end.
        if (used == 0) break;
        i += used;
    }
    *consumed = i;
    return o;
}

// A null offsets pointer selects the versions that record no offsets, which ReadTextBytes uses.
// Empty input or zero room returns 0 with nothing consumed.
size_t LVTextFileBase::decode(const uint8_t* in, size_t inLen, int64_t base, bool atEnd,
                              lvchar16* out, uint32_t* offsets, size_t outCap, size_t* consumed) {
    *consumed = 0;
    if (inLen == 0 || outCap == 0) return 0;
    const int id = decoderId();
    switch (id) {
        case kDecodeUtf8:
            return offsets
                       ? decodeUtf8Run<true>(in, inLen, base, atEnd, out, offsets, outCap, consumed)
                       : decodeUtf8Run<false>(in, inLen, base, atEnd, out, offsets, outCap,
                                              consumed);
        case kDecodeTable:
            return offsets ? decodeTableRun<true>(in, inLen, base, table_, out, offsets, outCap,
                                                  consumed)
                           : decodeTableRun<false>(in, inLen, base, table_, out, offsets, outCap,
                                                   consumed);
        case EncodingUtf16Be:
        case EncodingUtf16Le:
        case EncodingUtf32Be:
        case EncodingUtf32Le: {
            // Width 2 relies on both UTF-16 kinds coming before the UTF-32 kinds in EncodingKind.
            const int width = id <= EncodingUtf16Le ? 2 : 4;
            const bool be = id == EncodingUtf16Be || id == EncodingUtf32Be;
            return offsets ? decodeWideRun<true>(in, inLen, base, atEnd, width, be, out, offsets,
                                                 outCap, consumed)
                           : decodeWideRun<false>(in, inLen, base, atEnd, width, be, out, offsets,
                                                  outCap, consumed);
        }
        default:
            return decodeMulti(in, inLen, base, atEnd, out, offsets, outCap, consumed);
    }
}

// Tries to hold at least want unread characters, capped at kWindowChars, and returns the unread
// count, which can be smaller at the end of the stream. Each round compacts the window if needed,
// tops up bytes, skips a mark at position 0 and decodes into the free tail.
int LVTextFileBase::fillWindow(int want) {
    want = std::min(want, kWindowChars);
    for (;;) {
        const int unread = textLen_ - textPos_;
        if (unread >= want) return unread;
        if (unread == 0) {
            textPos_ = textLen_ = 0;
        } else if (textPos_ > 0 &&
                   (textLen_ > kWindowChars - kRefillBelow || kWindowChars - textPos_ < want)) {
            // Moving characters and offsets together keeps each character paired with the byte it
            // came from.
            std::memmove(text_, text_ + textPos_, sizeof(lvchar16) * static_cast<size_t>(unread));
            std::memmove(offsets_, offsets_ + textPos_,
                         sizeof(uint32_t) * static_cast<size_t>(unread));
            textPos_ = 0;
            textLen_ = unread;
        }
        if (bytesLeftInBuffer() < kByteLow && !streamExhausted()) fillBuffer(kByteBlock);
        // readPosition is 0 only before any byte has been consumed, so the mark is skipped once.
        if (readPosition() == 0)
            bufPos_ += static_cast<int64_t>(bomLength(buf_ + bufPos_, bytesLeftInBuffer()));
        const int64_t avail = bytesLeftInBuffer();
        // (The window always has room here: the unread characters were moved
        // to the front when the free part was short.)
        if (avail <= 0 || kWindowChars - textLen_ < 4) return textLen_ - textPos_;
        // Tells the decoders whether a cut sequence at the end of the held bytes can still be
        // completed.
        const bool atEnd = streamExhausted();
        size_t used = 0;
        const size_t n = decode(buf_ + bufPos_, static_cast<size_t>(avail), readPosition(), atEnd,
                                text_ + textLen_, offsets_ + textLen_,
                                static_cast<size_t>(kWindowChars - textLen_), &used);
        bufPos_ += static_cast<int64_t>(used);
        textLen_ += static_cast<int>(n);
        // Something changed, so the loop checks again whether want is met.
        if (n > 0 || used > 0) continue;
        // A character is cut by the end of the bytes held: read more.
        if (atEnd || !fillBuffer(kByteBlock)) return unread;
    }
}

// Asks for one character at a time and copies whatever the window holds, so it returns fewer than
// maxChars only when no more text can be decoded.
int LVTextFileBase::readChars(lvchar16* out, int maxChars) {
    int done = 0;
    while (done < maxChars) {
        int avail = ensureChars(1);
        if (avail <= 0) break;
        int n = std::min(avail, maxChars - done);
        std::memcpy(out + done, text_ + textPos_, sizeof(lvchar16) * static_cast<size_t>(n));
        textPos_ += n;
        done += n;
    }
    return done;
}

// With an empty window this is the buffer's read position, which is where decoding would resume.
int64_t LVTextFileBase::textBytePosition() const {
    return textPos_ < textLen_ ? static_cast<int64_t>(offsets_[textPos_]) : readPosition();
}

// Throws away the decoded characters and the converter state and moves the byte buffer back to the
// first unread character's byte. The buffer is reused when that byte is still inside it; otherwise
// the stream is repositioned.
void LVTextFileBase::redecodeUnread() {
    const int64_t target = textBytePosition();
    textPos_ = textLen_ = 0;
    multi_.reset();
    if (target >= bufStart_ && target <= bufStart_ + bufLen_)
        bufPos_ = target - bufStart_;
    else
        positionBuffer(target, kByteBlock);
}

// Unknown names, and single-byte names with no table, return without changes and without notice.
// Otherwise the decoding counts as changed only if the decoder id or the table contents differ.
void LVTextFileBase::selectCharset(const char* lowerName, bool fromDetection) {
    if (fixedByContent_ && !fromDetection) {
        onCharsetChanged();
        return;
    }
    const EncodingKind kind = encodingKindByName(lowerName);
    if (kind == EncodingUnknown) return;
    const int before = decoderId();
    const bool tableBefore = hasTable_;
    lvchar16 oldTable[128];
    // The old table is copied so its contents can be compared after the new table overwrites it.
    std::memcpy(oldTable, table_, sizeof oldTable);
    if (kind == EncodingSingleByte) {
        const lvchar16* table = codePageTableByName(lowerName);
        if (!table) return;
        std::memcpy(table_, table, sizeof table_);
        hasTable_ = true;
    } else if (kind == EncodingUtf8) {
        // Other kinds keep hasTable_ as it is, and decoderId ignores it for them.
        hasTable_ = false;
    }
    kind_ = kind;
    charsetName_ = LVString16(lowerName);
    const bool changed =
        decoderId() != before ||
        (hasTable_ && (!tableBefore || std::memcmp(oldTable, table_, sizeof table_)));
    // When nothing has been read yet there is nothing to decode again; the new charset simply
    // applies from the start.
    if (changed && (textLen_ > 0 || readPosition() > 0)) redecodeUnread();
    onCharsetChanged();
}

// Empty or non-ASCII names are ignored without notice.
void LVTextFileBase::applyDeclaredCharset(const lvchar16* name) {
    LVString8 lower = lowerAscii(name);
    if (lower.empty()) return;
    // A declaration read as 8-bit text cannot name a 16- or 32-bit form, and
    // one read in such a form cannot name anything else.
    if (isWideKind(kind_) || isWideKind(encodingKindByName(lower.c_str()))) {
        onCharsetChanged();
        return;
    }
    selectCharset(lower.c_str(), false);
}

void LVTextFileBase::SetCharset(const lvchar16* name) {
    LVString8 lower = lowerAscii(name);
    if (lower.empty()) return;
    selectCharset(lower.c_str(), false);
}

void LVTextFileBase::SetCharset(const char* name) { SetCharset(LVString16(name).c_str()); }

// A null table makes the UTF-8 and single-byte kinds decode as UTF-8 again; kind_ itself stays the
// same.
void LVTextFileBase::SetCharsetTable(const lvchar16* table) {
    const int before = decoderId();
    lvchar16 oldTable[128];
    std::memcpy(oldTable, table_, sizeof oldTable);
    const bool tableBefore = hasTable_;
    if (table) {
        std::memcpy(table_, table, sizeof table_);
        hasTable_ = true;
    } else {
        hasTable_ = false;
    }
    const bool changed =
        decoderId() != before ||
        (hasTable_ && (!tableBefore || std::memcmp(oldTable, table_, sizeof table_)));
    if (changed && (textLen_ > 0 || readPosition() > 0)) redecodeUnread();
    onCharsetChanged();
}

// Reads up to kDetectSample bytes from the stream start and restores the old position. Fails for
// fewer than 16 bytes or when detection fails. An all-ASCII sample returns true with no change
// when keepCharsetWhenAscii is set.
bool LVTextFileBase::AutoDetectEncoding(bool utfOnly, bool keepCharsetWhenAscii) {
    if (!stream_) return false;
    const int64_t n = std::min(streamSize_, kDetectSample);
    if (n < 16) return false;
    const lvpos_t saved = stream_->GetPos();
    std::vector<char> sample(static_cast<size_t>(n));
    size_t got = 0;
    if (stream_->SetPos(0) == 0) {
        while (got < sample.size()) {
            lvsize_t chunk = 0;
            LVResult rc = stream_->Read(sample.data() + got,
                                        static_cast<lvsize_t>(sample.size() - got), &chunk);
            if ((rc != ResultOk && rc != ResultEndOfData) || chunk == 0) break;
            got += chunk;
        }
    }
    // The position is restored even when the seek to 0 or a read failed.
    if (saved >= 0) stream_->SetPos(saved);
    if (got < 16) return false;
    const char* bytes = sample.data();
    const bool ascii = std::none_of(bytes, bytes + got, [](char c) { return c & 0x80; });
    if (ascii && keepCharsetWhenAscii) return true;
    LVString8 codePage, language;
    int entry = -1;
    const bool ok = utfOnly ? detectUnicode(bytes, got, codePage, language)
                            : detectCodePage(bytes, got, codePage, language,
                                             looksLikeMarkup(bytes, got), &entry);
    if (!ok) return false;
    codePage.toLower();
    const bool bom = hasByteOrderMark(reinterpret_cast<const uint8_t*>(bytes), got);
    if (!bom && isWideKind(encodingKindByName(codePage.c_str()))) {
        // A header that declares UTF-16 or UTF-32 was read as 8-bit text, so
        // it is wrong: keep what the bytes themselves say.
        codePage = entry >= 0                ? codePageStatsEntries()[entry].codePage
                   : isValidUtf8(bytes, got) ? "utf-8"
                                             : "cp1252";
    }
    language_ = language;
    fixedByContent_ = false;
    selectCharset(codePage.c_str(), true);
    const bool utf8Text = decoderId() == kDecodeUtf8 && !ascii && isValidUtf8(bytes, got);
    // Only a byte-order mark, or valid UTF-8 that has non-ASCII bytes, fixes the charset against
    // later declarations; a plain guess stays open to them.
    fixedByContent_ = bom || utf8Text;
    return true;
}

// Decodes one byte range straight into buf, without offsets, and returns the characters written.
// The end of the range is treated as the end of the stream, so a character cut there becomes
// U+FFFD in UTF-8 or is dropped in the 16/32-bit forms.
int LVTextFileBase::ReadTextBytes(int64_t position, int64_t byteCount, lvchar16* buf, int maxChars,
                                  uint32_t flags) {
    if (flags & TEXT_RTF_ESCAPES) return 0;
    if (!buf || maxChars <= 0 || byteCount <= 0) return 0;
    if (!positionBuffer(position, byteCount)) {
        LOG_ERROR("LVTextFileBase::ReadTextBytes seek error! cannot set pos to %d to read %d bytes",
                  static_cast<int>(position), static_cast<int>(byteCount));
        return 0;
    }
    // The buffer has moved, so the old window and converter state no longer match it; the next
    // fillWindow resumes after the bytes used here.
    textPos_ = textLen_ = 0;
    multi_.reset();
    if (position == 0) {
        const int64_t bom = static_cast<int64_t>(bomLength(buf_ + bufPos_, bytesLeftInBuffer()));
        bufPos_ += bom;
        // At position 0 a matching byte-order mark is skipped and counted against byteCount.
        byteCount -= bom;
    }
    const int64_t avail = std::min(byteCount, bytesLeftInBuffer());
    if (avail <= 0) return 0;
    size_t used = 0;
    const size_t n = decode(buf_ + bufPos_, static_cast<size_t>(avail), readPosition(), true, buf,
                            nullptr, static_cast<size_t>(maxChars), &used);
    bufPos_ += static_cast<int64_t>(used);
    return static_cast<int>(n);
}
