// A stream that forwards every operation to a wrapped stream. Adapters that
// change only part of a stream's behaviour (a decrypting view of an archive
// entry, for instance) derive from it and override what they change.
#pragma once

#include "streams/stream.h"

class StreamProxy : public LVStream {
public:
    using LVStream::Flush;
    using LVStream::GetSize;
    using LVStream::Read;

    explicit StreamProxy(StreamHandle base) : base_(std::move(base)) {}

    LVString16 GetName() override { return base_ ? base_->GetName() : LVString16(); }
    void SetName(const LVString16& name) override {
        if (base_) base_->SetName(name);
    }
    LVContainer* GetContainer() override { return base_ ? base_->GetContainer() : nullptr; }
    lvsize_t GetSize() override { return base_ ? base_->GetSize() : kUnknownSize; }
    // Read buffers and byte reads go through this stream's own Read, so that
    // a derived stream that transforms the bytes delivers them everywhere.
    StreamBufferHandle GetReadBuffer(lvpos_t position, lvsize_t size) override {
        return base_ ? LVStream::GetReadBuffer(position, size) : StreamBufferHandle();
    }
    StreamBufferHandle GetWriteBuffer(lvpos_t position, lvsize_t size) override {
        return base_ ? base_->GetWriteBuffer(position, size) : StreamBufferHandle();
    }
    int32_t GetMode() override { return base_ ? base_->GetMode() : OpenModeError; }
    LVResult SetMode(int32_t mode) override { return base_ ? base_->SetMode(mode) : ResultFail; }
    LVResult Flush(bool sync, TimeLimit& limit) override {
        return base_ ? base_->Flush(sync, limit) : ResultFail;
    }
    LVResult Flush(bool sync) override { return base_ ? base_->Flush(sync) : ResultFail; }
    LVResult Seek(lvpos_t offset, int32_t origin, lvpos_t* newPosition) override {
        return base_ ? base_->Seek(offset, origin, newPosition) : ResultFail;
    }
    LVResult Tell(lvpos_t* position) override { return base_ ? base_->Tell(position) : ResultFail; }
    lvpos_t SetPos(lvpos_t position) override { return base_ ? base_->SetPos(position) : -1; }
    lvpos_t GetPos() override { return base_ ? base_->GetPos() : -1; }
    LVResult SetSize(lvsize_t size) override { return base_ ? base_->SetSize(size) : ResultFail; }
    LVResult Read(void* buffer, lvsize_t count, lvsize_t* bytesRead) override {
        if (!base_) {
            if (bytesRead) *bytesRead = 0;
            return ResultFail;
        }
        return base_->Read(buffer, count, bytesRead);
    }
    int ReadByte() override { return base_ ? LVStream::ReadByte() : -1; }
    LVResult Write(const void* buffer, lvsize_t count, lvsize_t* bytesWritten) override {
        if (!base_) {
            if (bytesWritten) *bytesWritten = 0;
            return ResultFail;
        }
        return base_->Write(buffer, count, bytesWritten);
    }
    bool Eof() override { return base_ ? base_->Eof() : true; }
    // Computed over this stream's own data through its own Read, never cached,
    // so a derived stream that transforms the bytes gets the checksum of what
    // it delivers.
    LVResult GetCrc32(uint32_t* crc) override { return computeCrc32(crc); }
    bool ChecksumFailed() override { return base_ && base_->ChecksumFailed(); }
    void SetFlushThreshold(lvsize_t bytes) override {
        if (base_) base_->SetFlushThreshold(bytes);
    }
    void NoteWritten(lvsize_t bytes) override {
        if (base_) base_->NoteWritten(bytes);
    }

protected:
    const StreamHandle& base() const { return base_; }

private:
    StreamHandle base_;
};
