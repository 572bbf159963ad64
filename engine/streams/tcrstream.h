// TCR-compressed text: after the 9-byte signature "!!8-Bit!!" a dictionary
// of 256 phrases (a length byte and that many bytes each) and then the text
// as one dictionary index per byte. LVTCRStream reads such a file as its
// plain text. An index of the unpacked offset of every 4096 bytes of
// compressed data lets a seek decode only the piece that holds the target;
// one decoded piece is kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "streams/stream.h"

class LVTCRStream : public LVNamedStream {
public:
    using LVNamedStream::GetSize;
    using LVNamedStream::Read;

    // Compressed bytes per index entry.
    static constexpr int32_t kBlockSize = 4096;
    // Largest compressed part accepted.
    static constexpr int64_t kMaxCompressedSize = 128 * 1024 * 1024;

    explicit LVTCRStream(const StreamHandle& source);

    // Reads the dictionary after the signature (the source is positioned
    // after it), builds the block index and decodes the first block. False
    // for a short dictionary, an empty entry other than the first, a
    // compressed part of at most 10 bytes or above 128 MiB, a source whose
    // length does not match what was read, and an unpacked total of 0 or
    // above 2^31 - 1.
    bool init();

    lvsize_t GetSize() override { return static_cast<lvsize_t>(unpackedSize_); }
    // A target at or past the unpacked size fails.
    LVResult Seek(lvpos_t offset, int32_t origin, lvpos_t* newPosition) override;
    LVResult Tell(lvpos_t* position) override;
    lvpos_t GetPos() override { return static_cast<lvpos_t>(pos_); }
    LVResult SetSize(lvsize_t) override { return ResultFail; }
    // ResultEndOfData when nothing is left at the position.
    LVResult Read(void* buffer, lvsize_t count, lvsize_t* bytesRead) override;
    LVResult Write(const void*, lvsize_t, lvsize_t* bytesWritten) override {
        if (bytesWritten) *bytesWritten = 0;
        return ResultFail;
    }
    bool Eof() override { return pos_ >= unpackedSize_; }

    int32_t blockCount() const { return blockCount_; }
    // Times a block was decoded (for the seek-cost tests and benchmarks).
    int64_t decodeCount() const { return decodes_; }

private:
    bool decodeBlock(int32_t block);

    StreamHandle source_;
    std::string dict_[256];
    int64_t dataOffset_ = 0;
    int64_t compressedSize_ = 0;
    int64_t unpackedSize_ = 0;
    std::vector<int64_t> index_;  // blockCount_ + 1 entries
    int32_t blockCount_ = 0;
    std::vector<uint8_t> block_;  // the decoded current block
    std::vector<uint8_t> packed_;
    int32_t current_ = -1;
    int64_t pos_ = 0;
    int64_t decodes_ = 0;
};

// For a stream in read mode that starts with "!!8-Bit!!": the decoded
// stream, named as the source. Null otherwise, and when the data is not a
// valid TCR file; the source is then rewound.
StreamHandle createTcrDecoderStream(const StreamHandle& stream, int32_t mode = OpenModeRead);
