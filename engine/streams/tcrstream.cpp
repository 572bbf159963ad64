/*
 * Decodes TCR-compressed text on demand. createTcrDecoderStream checks the signature and hands the
 * source, positioned just after it, to LVTCRStream::init. init reads the 256-entry dictionary,
 * scans the compressed part once to record the unpacked offset at which each 4096-byte block
 * starts, and decodes block 0. Seek finds the block that holds a target by binary search in that
 * index, and decodeBlock expands only that block into block_. Read copies from block_ and seeks
 * again whenever the position leaves it; block_ holds the data of block current_ only.
 */
#include "streams/tcrstream.h"

#include <algorithm>
#include <cstring>

#include "foundation/log.h"

namespace {

// Compared without the terminating NUL, so kSignatureLength must match the string's visible
// length.
constexpr char kSignature[] = "!!8-Bit!!";
constexpr int kSignatureLength = 9;

// Reads exactly n bytes; false on a short read.
bool readAll(LVStream& s, void* out, lvsize_t n) {
    // The loop is needed because one Read may deliver fewer bytes; a call that makes no progress
    // counts as failure, so a truncated source cannot loop forever.
    uint8_t* p = static_cast<uint8_t*>(out);
    lvsize_t done = 0;
    while (done < n) {
        lvsize_t got = 0;
        LVResult rc = s.Read(p + done, n - done, &got);
        if ((rc != ResultOk && rc != ResultEndOfData) || got == 0) return false;
        done += got;
    }
    return true;
}

}  // namespace

LVTCRStream::LVTCRStream(const StreamHandle& source) : source_(source) {
    // The decoded stream takes the source's name and reports read mode, which computeChecksums
    // requires before it will checksum the decoded text.
    SetName(source_->GetName());
    setOpenMode(OpenModeRead);
}

bool LVTCRStream::init() {
    // Only entry 0 may be empty; an empty entry anywhere else rejects the file.
    for (int i = 0; i < 256; ++i) {
        uint8_t length = 0;
        if (!readAll(*source_, &length, 1)) return false;
        if (length == 0 && i != 0) return false;
        dict_[i].resize(length);
        if (length && !readAll(*source_, dict_[i].data(), length)) return false;
    }
    // The source now stands at the first compressed byte, and everything from here to its end is
    // one dictionary index per byte.
    lvpos_t here = source_->GetPos();
    lvsize_t total = source_->GetSize();
    if (here < 0 || total == kUnknownSize) return false;
    dataOffset_ = here;
    compressedSize_ = static_cast<int64_t>(total) - dataOffset_;
    if (compressedSize_ <= 10 || compressedSize_ > kMaxCompressedSize) return false;

    // Example: a 10000-byte compressed part gives (10000 + 4095) / 4096 = 3 blocks and a
    // four-entry index whose last entry holds the total unpacked size.
    int64_t blocks = (compressedSize_ + kBlockSize - 1) / kBlockSize;
    index_.assign(static_cast<size_t>(blocks) + 1, 0);
    std::vector<uint8_t> piece(kBlockSize);
    int64_t counted = 0;
    int64_t unpacked = 0;
    while (counted < compressedSize_) {
        lvsize_t got = 0;
        LVResult rc = source_->Read(piece.data(), kBlockSize, &got);
        if (rc != ResultOk || got == 0) break;
        for (lvsize_t i = 0; i < got; ++i) {
            // An entry is recorded at each byte whose absolute compressed offset is a multiple of
            // kBlockSize, whatever sizes the Read calls return.
            if ((counted + i) % kBlockSize == 0)
                index_[static_cast<size_t>((counted + i) / kBlockSize)] = unpacked;
            unpacked += static_cast<int64_t>(dict_[piece[i]].size());
        }
        counted += got;
        // Checked after each piece so that an oversized expansion stops the scan early; unpacked
        // positions must fit lvpos_t.
        if (unpacked > kMaxStreamSize) {
            LOG_ERROR("TCR: unpacked size exceeds %d bytes", static_cast<int>(kMaxStreamSize));
            return false;
        }
    }
    // The scan must have consumed exactly the rest of the source; a Read that stopped early, or
    // returned ResultEndOfData, ends the loop and is caught here.
    if (counted + dataOffset_ != static_cast<int64_t>(total)) return false;
    if (unpacked == 0) return false;
    blockCount_ = static_cast<int32_t>(blocks);
    index_[static_cast<size_t>(blocks)] = unpacked;
    unpackedSize_ = unpacked;
    // Decoding block 0 here checks that the source can be re-read by seeking, and leaves a block
    // cached for the first Read.
    return decodeBlock(0);
}

bool LVTCRStream::decodeBlock(int32_t block) {
    // A request for the cached block does not touch the source and is not counted in decodes_.
    if (block == current_) return true;
    if (block < 0 || block >= blockCount_) return false;
    int64_t start = static_cast<int64_t>(block) * kBlockSize;
    // Every block has kBlockSize compressed bytes except the last; with a 10000-byte part, block 2
    // has 10000 - 8192 = 1808 bytes.
    int64_t length = std::min<int64_t>(kBlockSize, compressedSize_ - start);
    if (length < 1 || length > kBlockSize) return false;
    packed_.resize(static_cast<size_t>(length));
    if (source_->Seek(static_cast<lvpos_t>(dataOffset_ + start), SeekFromStart, nullptr) !=
            ResultOk ||
        !readAll(*source_, packed_.data(), static_cast<lvsize_t>(length)))
        return false;
    // The block's unpacked size is known from the index: one allocation.
    size_t outSize = static_cast<size_t>(index_[static_cast<size_t>(block) + 1] -
                                         index_[static_cast<size_t>(block)]);
    block_.resize(outSize);
    size_t at = 0;
    for (uint8_t code : packed_) {
        const std::string& phrase = dict_[code];
        // Keeps the copy inside block_ when the bytes read now expand differently from those the
        // index was built from.
        if (at + phrase.size() > outSize) return false;  // the source changed under us
        std::memcpy(block_.data() + at, phrase.data(), phrase.size());
        at += phrase.size();
    }
    // Together with the check above, the block must expand to exactly the size the index predicts.
    if (at != outSize) return false;
    current_ = block;
    ++decodes_;
    return true;
}

LVResult LVTCRStream::Seek(lvpos_t offset, int32_t origin, lvpos_t* newPosition) {
    int64_t target;
    switch (origin) {
        case SeekFromStart:
            target = offset;
            break;
        case SeekFromCurrent:
            target = pos_ + static_cast<int64_t>(offset);
            break;
        case SeekFromEnd:
            target = unpackedSize_ + static_cast<int64_t>(offset);
            break;
        default:
            return ResultFail;
    }
    // Unlike seekTarget, this refuses the end position itself: every accepted position must lie
    // inside a block that can be decoded.
    if (target < 0 || target >= unpackedSize_) return ResultFail;
    // Only a target outside the cached block's unpacked range triggers a search and a decode.
    if (current_ < 0 || target < index_[static_cast<size_t>(current_)] ||
        target >= index_[static_cast<size_t>(current_) + 1]) {
        // The block b with index[b] <= target < index[b + 1]; empty blocks
        // (all entry 0) are passed over by taking the last such b.
        int32_t lo = 0, hi = blockCount_ - 1;
        // Example: with index 0, 4000, 4000, 9000 (block 1 empty) and target 4000, the search ends
        // at lo 2, not 1.
        while (lo < hi) {
            int32_t mid = lo + (hi - lo + 1) / 2;
            if (index_[static_cast<size_t>(mid)] <= target)
                lo = mid;
            else
                hi = mid - 1;
        }
        if (!decodeBlock(lo)) return ResultFail;
    }
    // pos_ changes only after success, so a failed seek leaves the position where it was.
    pos_ = target;
    if (newPosition) *newPosition = static_cast<lvpos_t>(pos_);
    return ResultOk;
}

LVResult LVTCRStream::Tell(lvpos_t* position) {
    // Reports pos_ without touching the source, so this never fails.
    if (position) *position = static_cast<lvpos_t>(pos_);
    return ResultOk;
}

LVResult LVTCRStream::Read(void* buffer, lvsize_t count, lvsize_t* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    uint8_t* dst = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    bool failed = false;
    // The loop stops at the end of the unpacked text, so a read that runs past it returns fewer
    // bytes than asked.
    while (done < static_cast<int64_t>(count) && pos_ < unpackedSize_) {
        if (current_ < 0 || pos_ < index_[static_cast<size_t>(current_)] ||
            pos_ >= index_[static_cast<size_t>(current_) + 1]) {
            // Going through Seek decodes the block for pos_ once the previous copy has reached the
            // end of the cached block.
            if (Seek(static_cast<lvpos_t>(pos_), SeekFromStart, nullptr) != ResultOk) {
                failed = true;
                break;
            }
        }
        int64_t blockStart = index_[static_cast<size_t>(current_)];
        int64_t avail = index_[static_cast<size_t>(current_) + 1] - pos_;
        // Each pass copies no further than the end of the current block. Example: a block spanning
        // 4000 to 9000, pos_ 8500 and count 1000 give 500 bytes here; the next pass decodes the
        // following block for the rest.
        int64_t n = std::min<int64_t>(avail, static_cast<int64_t>(count) - done);
        std::memcpy(dst + done, block_.data() + (pos_ - blockStart), static_cast<size_t>(n));
        done += n;
        pos_ += n;
    }
    if (bytesRead) *bytesRead = static_cast<lvsize_t>(done);
    // Any bytes delivered make the call a success even if a later decode failed; only a read that
    // yields nothing reports ResultFail, or ResultEndOfData at the end.
    if (done > 0 || count == 0) return ResultOk;
    return failed ? ResultFail : ResultEndOfData;
}

StreamHandle createTcrDecoderStream(const StreamHandle& stream, int32_t mode) {
    // Only read mode is decoded; other modes and null streams get no decoder.
    if (!stream || mode != OpenModeRead) return StreamHandle();
    if (stream->SetPos(0) != 0) return StreamHandle();
    char head[kSignatureLength];
    // A source shorter than the signature is not treated as TCR.
    bool match = readAll(*stream, head, kSignatureLength) &&
                 std::memcmp(head, kSignature, kSignatureLength) == 0;
    if (match) {
        Ref<LVTCRStream> tcr(new LVTCRStream(stream));
        if (tcr->init()) {
            LOG_INFO("TCR-compressed text: %d bytes unpacked", static_cast<int>(tcr->GetSize()));
            return StreamHandle(tcr.get());
        }
        LOG_ERROR("TCR signature found but the data is not valid TCR; reading it as it is");
    }
    // Every path that returns no decoder rewinds the source, so the caller can read it as plain
    // data.
    stream->SetPos(0);
    return StreamHandle();
}
