// The bridge between engine streams and chmlib on Linux (see chmio.h).
#include <chm_lib.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/chmio.h"
#include "foundation/log.h"

namespace {

// Files smaller than this cannot hold the ITSF header chmlib reads.
constexpr uint64_t kMinArchiveSize = 0x60;
constexpr uint64_t kCopyChunk = 65536;

ChmBridgeMode gBridgeMode = ChmBridgeMode::Auto;

bool writeAll(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Copies what io can deliver, sequentially, stopping at the size or at the
// first read that gives nothing (chmlib then decides what it can open).
bool copyInto(ChmIo& io, int fd, uint64_t size) {
    std::vector<uint8_t> buffer(kCopyChunk);
    uint64_t done = 0;
    while (done < size) {
        uint64_t want = size - done < kCopyChunk ? size - done : kCopyChunk;
        uint64_t got = io.readAt(buffer.data(), done, want);
        if (got == 0) break;
        if (got > want) got = want;
        if (!writeAll(fd, buffer.data(), static_cast<size_t>(got))) return false;
        done += got;
    }
    return true;
}

std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool haveProcFs() { return ::access("/proc/self/fd", X_OK) == 0; }

// Opens through an anonymous memory file. tried stays false when the kernel
// offers none or procfs is missing, so that the caller falls back.
chmFile* openThroughMemoryFile(ChmIo& io, uint64_t size, bool& tried) {
    tried = false;
#ifdef MFD_CLOEXEC
    if (!haveProcFs()) return nullptr;
    int fd = ::memfd_create("vellumo-chm", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    tried = true;
    chmFile* h = nullptr;
    if (copyInto(io, fd, size)) h = chm_open(procPath(fd).c_str());
    ::close(fd);
    return h;
#else
    (void)io;
    (void)size;
    return nullptr;
#endif
}

chmFile* openThroughTempFile(ChmIo& io, uint64_t size) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/vellumo-chm-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        LOG_ERROR("CHM: cannot create a temporary file in %s", dir && *dir ? dir : "/tmp");
        return nullptr;
    }
    // With procfs the name goes at once and chmlib opens the descriptor;
    // without it the name lives only until chmlib has opened the file.
    const bool proc = haveProcFs();
    if (proc) ::unlink(name.data());
    chmFile* h = nullptr;
    if (copyInto(io, fd, size)) h = chm_open(proc ? procPath(fd).c_str() : name.data());
    if (!proc) ::unlink(name.data());
    ::close(fd);
    return h;
}

}  // namespace

uint64_t ChmIo::size() {
    if (!stream_) return 0;
    lvsize_t s = stream_->GetSize();
    return s == kUnknownSize ? 0 : s;
}

uint64_t ChmIo::readAt(void* buffer, uint64_t offset, uint64_t length) {
    if (!stream_ || !buffer || (offset >> 32) != 0 || offset > static_cast<uint64_t>(kMaxStreamSize))
        return 0;
    const lvpos_t pos = static_cast<lvpos_t>(offset);
    if (stream_->SetPos(pos) != pos) return 0;
    const lvsize_t count = length > (1u << 30) ? (1u << 30) : static_cast<lvsize_t>(length);
    lvsize_t got = 0;
    if (stream_->Read(buffer, count, &got) != ResultOk) return 0;
    return got > count ? count : got;
}

void chmSetBridgeMode(ChmBridgeMode mode) { gBridgeMode = mode; }

chmFile* chmOpenIo(ChmIo& io) {
    const uint64_t size = io.size();
    if (size < kMinArchiveSize) return nullptr;
    char signature[4] = {};
    if (io.readAt(signature, 0, 4) != 4 || std::memcmp(signature, "ITSF", 4) != 0) return nullptr;
    bool tried = false;
    chmFile* h = nullptr;
    if (gBridgeMode == ChmBridgeMode::Auto) h = openThroughMemoryFile(io, size, tried);
    if (!h && !tried) h = openThroughTempFile(io, size);
    return h;
}

void chmCloseIo(chmFile* handle, ChmIo& io) {
    if (handle) chm_close(handle);
    io.close();
}
