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
// records make it write past its buffers, dereference null or divide by
// zero). The header fields it divides by are checked first
// (chmHeaderUsable), and chmlib itself runs in vellumo-chm-reader, a small
// program started afresh with posix_spawn (never a bare fork of a program
// that may have other threads) that serves the engine over a socket: it
// lists the archive once, then answers requests for single files by name
// (engine/formats/chmproto.h). A reader that crashes or overruns its time
// ends the session: the files fetched before stay, later requests fail, so
// a damaged book gives its readable pages or an error, never a crash or
// hang. The reader is looked for beside the running program (the build
// copies it beside every program and test that reads books, and installs it
// beside the programs), unless chmSetReaderPath or the environment variable
// VELLUMO_CHM_READER names another place.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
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

// A session with the reader (vellumo-chm-reader) of one archive.
class ChmArchive {
public:
    struct File {
        LVString16 name;      // as chmlib lists it, starting with "/"
        uint64_t length = 0;  // from the archive directory
        bool listed = false;  // a normal file (not a system or meta file)
    };

    ChmArchive() = default;
    // Ends the session (the reader is stopped).
    ~ChmArchive();
    ChmArchive(const ChmArchive&) = delete;
    ChmArchive& operator=(const ChmArchive&) = delete;

    // The normal and system files of chmlib's listing, in its order.
    const std::vector<File>& files() const { return files_; }
    // Fetches a file by name (chmlib resolves it, ignoring case): its
    // directory length and the bytes that arrived (fewer on a damaged
    // archive; none when the file is longer than maxBytes). False when the
    // archive has no such file or the session has ended.
    bool fetch(const LVString8& name, uint64_t& length, std::vector<uint8_t>& data,
               uint64_t maxBytes = UINT64_MAX);
    // The reader is still serving (false after a crash or a timeout).
    bool alive() const { return socket_ >= 0; }
    // The process id of the reader (-1 once the session has ended).
    int childPid() const { return pid_; }
    // Wall-clock microseconds spent waiting for the reader (time in chmlib).
    int64_t libraryMicros() const { return micros_; }

private:
    friend std::unique_ptr<ChmArchive> chmOpenArchive(ChmIo& io);
    void end(const char* why);
    // Fills buffer from the reader, within one answer's time or by deadline.
    bool receive(void* buffer, size_t length);
    bool receive(void* buffer, size_t length, std::chrono::steady_clock::time_point deadline);

    int socket_ = -1;
    int pid_ = -1;
    std::vector<File> files_;
    int64_t micros_ = 0;
};

// False when a header field chmlib divides by would be 0 (the window size
// or reset interval of the LZX control data, the block length of its reset
// table) or the control data cannot be read; why receives the reason. An
// archive laid out in a way this check does not follow is left to chmlib.
bool chmHeaderUsable(ChmIo& io, std::string* why = nullptr);

// True when io starts with the CHM signature "ITSF" (4 bytes read). Such a
// stream is a CHM book whether or not it can be read: one that cannot is
// reported as an unreadable CHM book, never read as some other format.
bool chmHasSignature(ChmIo& io);
// Starts a session on the archive behind io; null when it is not a CHM
// archive (size below 0x60 bytes, no "ITSF" signature, or chmlib refuses
// it) or the reader does not give its first answer within the open limit.
std::unique_ptr<ChmArchive> chmOpenArchive(ChmIo& io);

// How the bridge hands the bytes to chmlib.
enum class ChmBridgeMode {
    Auto,      // memory file, temporary file when that fails
    TempFile,  // always the unlinked temporary file (tests)
};
void chmSetBridgeMode(ChmBridgeMode mode);
// The time the reader may take for one answer (a file, or the whole
// listing) before it is stopped (default 20 s).
void chmSetTimeLimit(int milliseconds);
// The time the reader may take to say whether chmlib opens the archive, its
// first answer (default 4 s; never more than the time limit above).
void chmSetOpenTimeLimit(int milliseconds);
// Where vellumo-chm-reader is: path (empty: the default, below).
void chmSetReaderPath(const std::string& path);
// The reader's path: the one set, else $VELLUMO_CHM_READER, else
// "vellumo-chm-reader" in the folder of the running program.
std::string chmReaderPath();
