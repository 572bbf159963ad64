/*
 * Reads the data of one ZIP entry. LVZipDecodeStream inflates raw deflate data, and
 * LVZipStoredStream checks the CRC-32 of stored data as it is read. create wraps the packed bytes
 * in a fragment of the archive and calls restart to start zlib. Read delivers bytes from the block
 * buffer, or inflates a large request straight into the caller's buffer; inflateInto draws input
 * through fillInput. Seek reuses the last block, decodes forward, or restarts. Once failed_ is
 * set, every read fails until restart clears it.
 */
#include "streams/zipstream.h"

#include <cstring>

#include "foundation/log.h"

namespace {
// Packed bytes fetched per fillInput call, and the size of in_.
constexpr lvsize_t kInputSize = 16384;
// Reads of at least this many bytes are inflated straight into the caller's
// buffer; smaller ones are served from a block of this size.
constexpr lvsize_t kOutputSize = 16384;
}  // namespace

StreamHandle LVZipDecodeStream::create(const StreamHandle& archive, lvpos_t start,
                                       lvsize_t packedSize, lvsize_t unpackedSize,
                                       uint32_t expectedCrc) {
    if (!archive || start < 0 || unpackedSize > kMaxStreamSize) return nullptr;
    lvsize_t archiveSize = 0;
    if (archive->GetSize(&archiveSize) != ResultOk) return nullptr;
    // The packed window must end inside the archive: start 100 with packedSize 50 in a 120-byte
    // archive gives 150 > 120, so no stream.
    if (static_cast<int64_t>(start) + packedSize > static_cast<int64_t>(archiveSize)) {
        return nullptr;
    }
    StreamHandle packed(new LVStreamFragment(archive, start, packedSize));
    Ref<LVZipDecodeStream> stream(new LVZipDecodeStream(packed, unpackedSize, expectedCrc));
    // A decoder that cannot start or seek gives null here, not a stream that fails on its first
    // read.
    if (!stream->restart()) return nullptr;
    return StreamHandle(stream.get());
}

LVZipDecodeStream::LVZipDecodeStream(const StreamHandle& packed, lvsize_t unpackedSize,
                                     uint32_t expectedCrc)
    : packed_(packed),
      packedSize_(packed->GetSize()),
      unpackedSize_(unpackedSize),
      expectedCrc_(expectedCrc),
      in_(new uint8_t[kInputSize]),
      out_(new uint8_t[kOutputSize]) {
    setOpenMode(OpenModeRead);
}

LVZipDecodeStream::~LVZipDecodeStream() {
    if (zsReady_) inflateEnd(&zs_);
}

void LVZipDecodeStream::fail(const char* what) {
    failed_ = true;
    LOG_ERROR("ZIP stream '%s': %s", wideToLocal(GetName()).c_str(), what);
}

bool LVZipDecodeStream::restart() {
    // restart is also called from Seek, so any earlier inflate state is ended before a new one is
    // set up; the zeroed counters put the position back at 0.
    if (zsReady_) inflateEnd(&zs_);
    zsReady_ = false;
    zs_ = z_stream{};
    failed_ = false;
    streamEnded_ = false;
    decoded_ = 0;
    outLen_ = 0;
    outPos_ = 0;
    packedLeft_ = packedSize_;
    crc_ = crc32(0L, Z_NULL, 0);
    // Negative window bits select raw deflate with a 32 KB window and no zlib header.
    if (inflateInit2(&zs_, -15) != Z_OK) {
        fail("cannot start inflate");
        return false;
    }
    zsReady_ = true;
    if (packed_->SetPos(0) != 0) {
        fail("cannot seek to the packed data");
        return false;
    }
    return true;
}

bool LVZipDecodeStream::fillInput() {
    // Never asks for more than the packed bytes left, so inflate cannot see bytes past the entry;
    // a read returning more than asked is treated as failure.
    lvsize_t want = packedLeft_ < kInputSize ? packedLeft_ : kInputSize;
    lvsize_t got = 0;
    LVResult result = packed_->Read(in_.get(), want, &got);
    if ((result != ResultOk && result != ResultEndOfData) || got == 0 || got > want) {
        fail("cannot read the packed data");
        return false;
    }
    zs_.next_in = in_.get();
    zs_.avail_in = got;
    packedLeft_ -= got;
    return true;
}

bool LVZipDecodeStream::inflateInto(uint8_t* out, lvsize_t n) {
    zs_.next_out = out;
    zs_.avail_out = n;
    // Loops until exactly n bytes are produced. If the deflate stream has ended and bytes are
    // still missing, the entry is shorter than its recorded size.
    while (zs_.avail_out > 0) {
        if (streamEnded_) {
            fail("the data ends before the entry's size");
            return false;
        }
        // Once packedLeft_ is 0, inflate is still called, so it can flush output it holds
        // internally.
        if (zs_.avail_in == 0 && packedLeft_ > 0 && !fillInput()) return false;
        int result = inflate(&zs_, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            streamEnded_ = true;
        } else if (result == Z_BUF_ERROR) {
            // No progress was possible: the packed data is used up.
            if (zs_.avail_in > 0 || packedLeft_ == 0) {
                fail("the packed data ends early");
                return false;
            }
        } else if (result != Z_OK) {
            fail(zs_.msg ? zs_.msg : "inflate error");
            return false;
        }
    }
    // inflateInto succeeds only after all n bytes arrive, so crc_ always covers bytes 0 to
    // decoded_ in order. The check runs when decoded_ reaches unpackedSize_, which no request goes
    // past.
    crc_ = crc32(crc_, out, n);
    decoded_ += n;
    if (decoded_ == static_cast<int64_t>(unpackedSize_) && crc_ != expectedCrc_) {
        LOG_ERROR("ZIP stream '%s': CRC doesn't match", wideToLocal(GetName()).c_str());
        crcFailed_ = true;
    }
    return true;
}

LVResult LVZipStoredStream::Read(void* buffer, lvsize_t count, lvsize_t* bytesRead) {
    lvpos_t at = GetPos();
    lvsize_t got = 0;
    LVResult r = LVStreamFragment::Read(buffer, count, &got);
    if (bytesRead) *bytesRead = got;
    // A read that does not continue at checked_ is left out of the sum. For example, after reading
    // 0–100, a read of 200–300 is skipped, and a later read of 100–200 continues the sum.
    if (at == 0 && got > 0) {  // a read from the start begins the check again
        running_ = 0;
        checked_ = 0;
    }
    if (r == ResultOk && got > 0 && at == static_cast<lvpos_t>(checked_)) {
        running_ = static_cast<uint32_t>(
            crc32_z(running_, static_cast<const Bytef*>(buffer), static_cast<z_size_t>(got)));
        checked_ += got;
        if (checked_ == GetSize() && running_ != crc_) {
            LOG_ERROR("ZIP stream '%s': CRC doesn't match", wideToLocal(GetName()).c_str());
            crcFailed_ = true;
        }
    }
    return r;
}

bool LVZipDecodeStream::refillOutput() {
    // Decodes min(bytes left, 16384). At the end of the entry n is 0, so it returns false, which
    // ends Read's loop.
    int64_t left = static_cast<int64_t>(unpackedSize_) - decoded_;
    lvsize_t n = left < kOutputSize ? static_cast<lvsize_t>(left) : kOutputSize;
    outLen_ = 0;
    outPos_ = 0;
    if (n == 0 || !inflateInto(out_.get(), n)) return false;
    outLen_ = n;
    return true;
}

LVResult LVZipDecodeStream::Read(void* buffer, lvsize_t count, lvsize_t* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    if (failed_ || (!buffer && count > 0)) return ResultFail;
    // Clamps to the bytes before the end: size 1000, position 900, count 500 gives want 100.
    int64_t left = static_cast<int64_t>(unpackedSize_) - position();
    lvsize_t want = static_cast<int64_t>(count) < left ? count : static_cast<lvsize_t>(left);
    uint8_t* dst = static_cast<uint8_t*>(buffer);
    lvsize_t delivered = 0;
    while (delivered < want) {
        if (outPos_ < outLen_) {
            lvsize_t k = outLen_ - outPos_;
            if (k > want - delivered) k = want - delivered;
            std::memcpy(dst + delivered, out_.get() + outPos_, k);
            outPos_ += k;
            delivered += k;
            continue;
        }
        lvsize_t rest = want - delivered;
        if (rest >= kOutputSize) {
            // The block buffer is emptied so that position() stays equal to decoded_ once the
            // caller's buffer holds the new bytes.
            outLen_ = 0;
            outPos_ = 0;
            if (!inflateInto(dst + delivered, rest)) break;
            delivered += rest;
        } else if (!refillOutput()) {
            break;
        }
    }
    if (bytesRead) *bytesRead = delivered;
    // A short read at the end of the entry is still ResultOk; only a decoding failure gives
    // ResultFail.
    if (failed_) return ResultFail;
    if (delivered < count) {
        LOG_TRACE("ZIP stream: %u bytes read instead of %u", static_cast<unsigned>(delivered),
                  static_cast<unsigned>(count));
    }
    return ResultOk;
}

LVResult LVZipDecodeStream::Seek(lvpos_t offset, int32_t origin, lvpos_t* newPosition) {
    int64_t target = 0;
    if (!seekTarget(offset, origin, position(), unpackedSize_, target)) return ResultFail;

    // blockStart is the unpacked offset of out_[0]. With decoded_ 32768 and outLen_ 16384,
    // blockStart is 16384, and target 20000 sets outPos_ to 3616.
    int64_t blockStart = decoded_ - outLen_;
    if (!failed_ && target >= blockStart && target <= decoded_) {
        outPos_ = static_cast<lvsize_t>(target - blockStart);
    } else {
        if ((failed_ || target < blockStart) && !restart()) return ResultFail;
        outPos_ = outLen_;
        while (decoded_ < target) {
            if (!refillOutput()) return ResultFail;
        }
        // Decoding from 0 to target 40000 stops at decoded_ 49152, so outPos_ is 16384 − 9152 =
        // 7232, which is offset 40000.
        outPos_ = static_cast<lvsize_t>(outLen_ - (decoded_ - target));
    }
    if (newPosition) *newPosition = static_cast<lvpos_t>(target);
    return ResultOk;
}

LVResult LVZipDecodeStream::SetSize(lvsize_t size) {
    (void)size;
    return ResultNotImplemented;
}

LVResult LVZipDecodeStream::Write(const void* buffer, lvsize_t count, lvsize_t* bytesWritten) {
    (void)buffer;
    (void)count;
    if (bytesWritten) *bytesWritten = 0;
    return ResultNotImplemented;
}

LVResult LVZipDecodeStream::GetCrc32(uint32_t* crc) {
    if (crc) *crc = expectedCrc_;
    return ResultOk;
}
