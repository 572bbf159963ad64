/*
 * Supplies the shared behaviour of streams: the size, the position and fixed-size reads built on
 * the abstract Seek and Read, a single pass that computes the CRC-32 and SHA-256 of the whole
 * content and then restores the position, LVNamedStream's name splitting and checksum cache, and
 * free helpers that copy a stream and check seek targets. All of it reaches the data only through
 * the virtual Seek, Tell, Read and Write, so a concrete stream gets this behaviour by implementing
 * those. GetCrc32 and GetSha256 fill one cache, crc_, crcFailed_ and shaKnown_, which
 * invalidateCrc clears.
 */
#include "streams/stream.h"

#include <nettle/sha2.h>
#include <zlib.h>

#include <cstring>

#include "foundation/log.h"

// *size receives kUnknownSize even when the size is unknown, so callers must check the result
// rather than the value.
LVResult LVStorageObject::GetSize(lvsize_t* size) {
    lvsize_t value = GetSize();
    if (size) *size = value;
    return value == kUnknownSize ? ResultFail : ResultOk;
}

// ---- LVStream ---------------------------------------------------------------

lvsize_t LVStream::GetSize() {
    lvpos_t saved = 0;
    // The position is saved first because measuring moves it to the end; without Tell it could not
    // be restored, so the size is reported as unknown.
    if (Tell(&saved) != ResultOk) return kUnknownSize;
    lvpos_t end = 0;
    LVResult result = Seek(0, SeekFromEnd, &end);
    // The position is restored whatever the end seek returned, so a failed measurement still
    // leaves it where it was.
    Seek(saved, SeekFromStart, nullptr);
    // A negative end position counts as unknown instead of being converted to a huge unsigned
    // size.
    if (result != ResultOk || end < 0) return kUnknownSize;
    return static_cast<lvsize_t>(end);
}

StreamBufferHandle LVStream::GetReadBuffer(lvpos_t position, lvsize_t size) {
    // The last argument true asks for a read-only copy; false asks for one that Close() writes
    // back to this stream.
    return LVDefStreamBuffer::create(StreamHandle(this), position, size, true);
}

StreamBufferHandle LVStream::GetWriteBuffer(lvpos_t position, lvsize_t size) {
    return LVDefStreamBuffer::create(StreamHandle(this), position, size, false);
}

lvpos_t LVStream::SetPos(lvpos_t position) {
    lvpos_t result = -1;
    // result stays -1 unless the seek succeeds, so -1 is the only failure value callers see.
    return Seek(position, SeekFromStart, &result) == ResultOk ? result : -1;
}

lvpos_t LVStream::GetPos() {
    lvpos_t result = -1;
    return Seek(0, SeekFromCurrent, &result) == ResultOk ? result : -1;
}

namespace {
// Reads exactly n bytes into out; out is untouched unless all of them arrive.
bool readExactly(LVStream& stream, void* out, lvsize_t n) {
    // n is at most 4, because the only callers are the three Read overloads passing 4, 2 and 1, so
    // this buffer holds the whole value.
    uint8_t bytes[4];
    lvsize_t got = 0;
    LVResult result = stream.Read(bytes, n, &got);
    // A single Read call must deliver all n bytes; a stream that returns fewer in one call counts
    // as a failure.
    if ((result != ResultOk && result != ResultEndOfData) || got != n) return false;
    for (lvsize_t i = 0; i < n; ++i) static_cast<uint8_t*>(out)[i] = bytes[i];
    return true;
}
}  // namespace

bool LVStream::Read(uint32_t* value) { return readExactly(*this, value, 4); }
bool LVStream::Read(uint16_t* value) { return readExactly(*this, value, 2); }
bool LVStream::Read(uint8_t* value) { return readExactly(*this, value, 1); }

int LVStream::ReadByte() {
    uint8_t b = 0;
    // Widening to int keeps byte 255 distinct from the -1 failure value.
    return Read(&b) ? b : -1;
}

LVResult LVStream::computeChecksums(uint32_t* crc, uint8_t* sha256) {
    // The outputs are zeroed before anything can fail, so every failure path leaves them 0.
    if (crc) *crc = 0;
    if (sha256) std::memset(sha256, 0, kSha256Size);
    int32_t mode = GetMode();
    // Only read and append modes are accepted; any other mode, read-write included, returns before
    // the position is touched.
    if (mode != OpenModeRead && mode != OpenModeAppend) return ResultNotImplemented;

    lvpos_t saved = 0;
    if (Tell(&saved) != ResultOk) return ResultFail;
    lvsize_t size = 0;
    // SetPos must return exactly 0, the rewind target; the size is measured up front and the loop
    // reads exactly that many bytes.
    if (GetSize(&size) != ResultOk || SetPos(0) != 0) {
        SetPos(saved);
        return ResultFail;
    }
    uLong value = crc32(0L, Z_NULL, 0);
    sha256_ctx sha;
    if (sha256) sha256_init(&sha);
    uint8_t chunk[16384];
    lvsize_t left = size;
    while (left > 0) {
        // Example: a 20000-byte stream is read as 16384 and then 3616 bytes.
        lvsize_t want = left < sizeof chunk ? left : static_cast<lvsize_t>(sizeof chunk);
        lvsize_t got = 0;
        LVResult result = Read(chunk, want, &got);
        // A chunk shorter than requested fails the whole pass, because the size measured earlier
        // no longer matches what can be read.
        if ((result != ResultOk && result != ResultEndOfData) || got != want) {
            SetPos(saved);
            return ResultFail;
        }
        value = crc32(value, chunk, got);
        if (sha256) sha256_update(&sha, got, chunk);
        left -= got;
    }
    SetPos(saved);
    if (crc) *crc = static_cast<uint32_t>(value);
    if (sha256) sha256_digest(&sha, kSha256Size, sha256);
    return ResultOk;
}

// ---- LVNamedStream ----------------------------------------------------------

void LVNamedStream::SetName(const LVString16& name) {
    name_ = name;
    int32_t cut = -1;  // index of the last delimiter
    // The backward scan makes only the last delimiter count, and both slash kinds are accepted.
    // Example: "a/b\c.txt" gives cut 3, folder "a/b\" and file name "c.txt"; with no delimiter,
    // cut stays -1, so the folder is empty and the file name is the whole string.
    for (int32_t i = name.length() - 1; i >= 0; --i) {
        if (name[i] == u'/' || name[i] == u'\\') {
            cut = i;
            break;
        }
    }
    folder_ = name.substr(0, cut + 1);
    fileName_ = name.substr(cut + 1);
}

LVResult LVNamedStream::GetCrc32(uint32_t* crc) {
    if (crc_ != 0) {
        if (crc) *crc = crc_;
        return ResultOk;
    }
    if (crcFailed_) {
        if (crc) *crc = 0;
        return ResultFail;
    }
    uint32_t value = 0;
    LVResult result = computeCrc32(&value);
    if (result == ResultOk) {
        crc_ = value;
    } else if (result == ResultFail) {
        crcFailed_ = true;
        LOG_DEBUG("CRC32 of stream failed");
    }
    if (crc) *crc = value;
    return result;
}

LVResult LVNamedStream::GetSha256(uint8_t* digest) {
    if (!shaKnown_) {
        uint32_t crc = 0;
        // One pass gives both checksums and writes the digest straight into sha256_; on failure
        // shaKnown_ stays false, so the next call tries again.
        LVResult result = computeChecksums(&crc, sha256_);
        if (result != ResultOk) {
            if (digest) std::memset(digest, 0, kSha256Size);
            return result;
        }
        shaKnown_ = true;
        // The pass gave the CRC-32 as well.
        if (crc_ == 0 && !crcFailed_) crc_ = crc;
    }
    if (digest) std::memcpy(digest, sha256_, kSha256Size);
    return ResultOk;
}

void LVNamedStream::NoteWritten(lvsize_t bytes) {
    // The sum is taken in 64 bits and saturates at UINT32_MAX instead of wrapping. Example: with a
    // threshold of 1000, writes of 600 and 500 total 1100, which calls Flush(true) and resets the
    // count to 0.
    uint64_t total = static_cast<uint64_t>(bytesWritten_) + bytes;
    bytesWritten_ = total > UINT32_MAX ? UINT32_MAX : static_cast<lvsize_t>(total);
    if (flushThreshold_ > 0 && bytesWritten_ > flushThreshold_) {
        Flush(true);
        bytesWritten_ = 0;
    }
}

// ---- Free functions ---------------------------------------------------------

lvsize_t copyStreamContents(const StreamHandle& destination, const StreamHandle& source) {
    // Null handles, and a source that cannot be rewound, copy nothing and return 0.
    if (!destination || !source) return 0;
    if (source->SetPos(0) != 0) return 0;
    lvsize_t left = 0;
    // The copy is bounded by the size measured here, and a source of unknown size copies nothing.
    if (source->GetSize(&left) != ResultOk) return 0;

    uint8_t chunk[5000];
    lvsize_t copied = 0;
    while (left > 0) {
        // Example: 12000 bytes are copied as 5000, 5000 and 2000.
        lvsize_t want = left < sizeof chunk ? left : static_cast<lvsize_t>(sizeof chunk);
        lvsize_t got = 0;
        LVResult readResult = source->Read(chunk, want, &got);
        if ((readResult != ResultOk && readResult != ResultEndOfData) || got == 0) break;
        if (got > want) break;  // a misbehaving source: never trust it beyond the chunk
        lvsize_t written = 0;
        LVResult writeResult = destination->Write(chunk, got, &written);
        // The total counts what the destination reports, capped at got, so a destination claiming
        // more than it was given cannot inflate it.
        copied += written <= got ? written : got;
        if (writeResult != ResultOk || written != got) break;
        left -= got;
    }
    return copied;
}

bool seekTarget(int64_t offset, int32_t origin, int64_t current, int64_t size, int64_t& target) {
    // The size serves as the limit, so the end position is reachable but nothing beyond it.
    return seekTarget(offset, origin, current, size, size, target);
}

bool seekTarget(int64_t offset, int32_t origin, int64_t current, int64_t size, int64_t limit,
                int64_t& target) {
    int64_t base = 0;
    switch (origin) {
        case SeekFromStart:
            base = 0;
            break;
        case SeekFromCurrent:
            base = current;
            break;
        case SeekFromEnd:
            base = size;
            break;
        default:
            return false;
    }
    // The sum is 64-bit, so 32-bit offsets and positions cannot overflow it. Example: offset -10
    // from the end with size 100 gives 90; offset 5 from the end gives 105, which is accepted only
    // when limit is at least 105.
    target = base + offset;
    return target >= 0 && target <= limit;
}
