// The input side of a CHM archive: ChmIo reads the book from any engine
// stream (a file, a ZIP entry, memory), and the bridge hands those bytes to
// chmlib, whose open call takes only a file name.
//
// The bridge copies the stream once, sequentially, into an anonymous memory
// file (memfd_create; an unlinked temporary file in $TMPDIR where that is
// not available), which chmlib opens as /proc/self/fd/N. No file is ever
// left behind. Anything that is not an ITSF archive is refused after reading
// at most 4 bytes, so format detection stays cheap for every other book.
//
// chmlib is not safe on damaged archives (corrupt LZX data or control
// records make it write past its buffers or dereference null). It therefore
// runs in a child process: the child opens the archive and unpacks every
// file into a second memory file, the parent maps what arrived. A child
// that crashes or overruns its time leaves the files it had finished, so a
// damaged book gives its readable pages or an error, never a crash or hang.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/lvstring.h"
#include "streams/stream.h"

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

// The files of an archive as chmlib unpacked them.
class ChmArchive {
public:
    struct File {
        LVString16 name;      // as chmlib lists it, starting with "/"
        uint64_t length = 0;  // from the archive directory
        bool listed = false;  // a normal file (not a system or meta file)
        const uint8_t* data = nullptr;
        uint64_t available = 0;  // bytes that arrived (may be below length)
    };

    ChmArchive() = default;
    ~ChmArchive();
    ChmArchive(const ChmArchive&) = delete;
    ChmArchive& operator=(const ChmArchive&) = delete;

    const std::vector<File>& files() const { return files_; }
    // The unpacking ran to its end (false: chmlib crashed or ran out of
    // time, and files() holds what was finished).
    bool complete() const { return complete_; }
    // Wall-clock microseconds the child spent (opening and unpacking).
    int64_t unpackMicros() const { return micros_; }

private:
    friend std::unique_ptr<ChmArchive> chmUnpackIo(ChmIo& io);
    void* map_ = nullptr;
    size_t mapSize_ = 0;
    std::vector<File> files_;
    bool complete_ = false;
    int64_t micros_ = 0;
};

// True when io holds an archive chmlib opens (nothing is unpacked).
bool chmProbeIo(ChmIo& io);
// Opens the archive behind io and unpacks its files; null when it is not a
// CHM archive (size below 0x60 bytes, no "ITSF" signature, or chmlib
// refuses it).
std::unique_ptr<ChmArchive> chmUnpackIo(ChmIo& io);

// How the bridge hands the bytes to chmlib.
enum class ChmBridgeMode {
    Auto,      // memory file, temporary file when that fails
    TempFile,  // always the unlinked temporary file (tests)
};
void chmSetBridgeMode(ChmBridgeMode mode);
// The time the child may take before it is stopped (default 30 s).
void chmSetUnpackTimeLimit(int milliseconds);
