// The input side of a CHM archive: ChmIo reads the book from any engine
// stream (a file, a ZIP entry, memory), and the bridge hands those bytes to
// chmlib, whose open call takes only a file name.
//
// The bridge copies the stream once, sequentially, into an anonymous memory
// file (memfd_create) and opens it as /proc/self/fd/N; chmlib keeps its own
// descriptor, ours is closed at once, so the memory lives exactly as long as
// the archive handle. Where memfd_create is not available, an unlinked
// temporary file (mkstemp in $TMPDIR) takes its place. No file is ever left
// behind. Anything that is not an ITSF archive is refused after reading at
// most 4 bytes, so format detection stays cheap for every other book.
#pragma once

#include <cstdint>

#include "streams/stream.h"

struct chmFile;

// size / readAt / close over an LVStream.
class ChmIo {
public:
    ChmIo() = default;
    explicit ChmIo(const StreamHandle& stream) : stream_(stream) {}

    // The stream's size (0 without a stream or when it is unknown).
    uint64_t size();
    // Reads up to length bytes at offset into buffer: the number read, 0 for
    // an offset the stream cannot reach, a failed seek or a failed read.
    uint64_t readAt(void* buffer, uint64_t offset, uint64_t length);
    // Releases the stream.
    void close() { stream_.reset(); }
    bool isOpen() const { return static_cast<bool>(stream_); }
    const StreamHandle& stream() const { return stream_; }

private:
    StreamHandle stream_;
};

// Opens the archive behind io, or null when it is not a CHM archive (size
// below 0x60 bytes or no "ITSF" signature) or chmlib refuses it.
chmFile* chmOpenIo(ChmIo& io);
// Closes the archive (when there is one) and then io.
void chmCloseIo(chmFile* handle, ChmIo& io);

// How the bridge hands the bytes to chmlib.
enum class ChmBridgeMode {
    Auto,      // memory file, temporary file when that fails
    TempFile,  // always the unlinked temporary file (tests)
};
void chmSetBridgeMode(ChmBridgeMode mode);
