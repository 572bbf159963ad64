// The bridge between engine streams and chmlib on Linux (see chmio.h).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/chmio.h"
#include "formats/chmproto.h"
#include "foundation/log.h"

extern char** environ;

namespace {

using chmproto::getLe;
using chmproto::putLe;

// Files smaller than this cannot hold the ITSF header chmlib reads.
constexpr uint64_t kMinArchiveSize = 0x60;
constexpr uint64_t kCopyChunk = 65536;
constexpr uint64_t kMaxFile = static_cast<uint64_t>(kMaxStreamSize);
// The descriptor the archive copy has in the reader (after the socket).
constexpr int kArchiveFd = chmproto::kSocketFd + 1;

ChmBridgeMode gBridgeMode = ChmBridgeMode::Auto;
int gTimeLimitMs = 20000;
// The reader's first answer (whether chmlib opens the archive) comes at
// once from a working reader: a book is not held up longer than this by one
// that hangs.
int gOpenLimitMs = 4000;
std::string gReaderPath;  // set by chmSetReaderPath; empty: beside the program

bool writeAll(int fd, const void* bytes, size_t length) {
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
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

bool haveProcFs() { return ::access("/proc/self/fd", X_OK) == 0; }

// An anonymous file: a memory file, else an unlinked temporary file. With
// keepName (no procfs to reach the descriptor) the temporary file keeps its
// name in path until the caller unlinks it.
int anonymousFile(bool allowMemory, bool keepName, std::string& path) {
    path.clear();
#ifdef MFD_CLOEXEC
    if (allowMemory && !keepName) {
        int fd = ::memfd_create("vellumo-chm", MFD_CLOEXEC);
        if (fd >= 0) return fd;
    }
#endif
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/vellumo-chm-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        LOG_ERROR("CHM: cannot create a temporary file in %s", dir && *dir ? dir : "/tmp");
        return -1;
    }
    if (keepName)
        path = name.data();
    else
        ::unlink(name.data());
    return fd;
}

// The archive's bytes in an anonymous file and the name the reader opens
// it by: its own descriptor kArchiveFd through procfs, or the temporary
// file's name.
struct Input {
    int fd = -1;
    uint64_t size = 0;
    std::string openName;
    std::string unlinkName;
    ~Input() {
        if (fd >= 0) ::close(fd);
        if (!unlinkName.empty()) ::unlink(unlinkName.c_str());
    }
};

// Whether io starts like a CHM archive (at most 4 bytes read).
bool hasSignature(ChmIo& io) {
    char signature[4] = {};
    return io.readAt(signature, 0, 4) == 4 && std::memcmp(signature, "ITSF", 4) == 0;
}

std::chrono::steady_clock::time_point after(int milliseconds) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

bool prepareInput(ChmIo& io, Input& in) {
    in.size = io.size();
    std::string why;
    if (!chmHeaderUsable(io, &why)) {
        LOG_ERROR("CHM: the archive is damaged (%s); not read", why.c_str());
        return false;
    }
    const bool proc = haveProcFs();
    in.fd = anonymousFile(gBridgeMode == ChmBridgeMode::Auto, !proc, in.unlinkName);
    if (in.fd < 0) return false;
    in.openName = proc ? "/proc/self/fd/" + std::to_string(kArchiveFd) : in.unlinkName;
    return copyInto(io, in.fd, in.size);
}

// A descriptor moved above the ones the reader is given, and close-on-exec
// (the temporary file is not), so that no other program the caller starts
// meanwhile inherits it.
int lift(int fd) {
    if (fd < 0) return fd;
    if (fd > kArchiveFd) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        return fd;
    }
    int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 16);
    ::close(fd);
    return high;
}

std::string programFolder() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    std::string path(buf, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Starts the reader on in with the child end of a socket pair as its
// descriptor 3; the parent's end in *socket. -1 when it cannot be started.
pid_t startReader(const char* mode, Input& in, int* socket) {
    const std::string reader = chmReaderPath();
    if (reader.empty() || ::access(reader.c_str(), X_OK) != 0) {
        LOG_ERROR("CHM: the archive reader %s is missing; CHM books cannot be read",
                  reader.empty() ? chmproto::kReaderName : reader.c_str());
        return -1;
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        LOG_ERROR("CHM: cannot start the archive reader (%s)", std::strerror(errno));
        return -1;
    }
    fds[0] = lift(fds[0]);
    fds[1] = lift(fds[1]);
    in.fd = lift(in.fd);
    const std::string size = std::to_string(in.size);
    char* argv[] = {const_cast<char*>(reader.c_str()), const_cast<char*>(mode),
                    const_cast<char*>(in.openName.c_str()), const_cast<char*>(size.c_str()),
                    nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // The reader gets the socket, the archive and /dev/null as input, and
    // starts with every signal unblocked and at its default.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], chmproto::kSocketFd);
    posix_spawn_file_actions_adddup2(&actions, in.fd, kArchiveFd);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions, kArchiveFd + 1);
#endif
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, reader.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (rc != 0) {
        LOG_ERROR("CHM: cannot start the archive reader %s (%s)", reader.c_str(),
                  std::strerror(rc));
        ::close(fds[0]);
        return -1;
    }
    *socket = fds[0];
    return pid;
}

bool sendAll(int fd, const void* bytes, size_t length) {
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

const char* exitReason(int status) {
    static char buf[64];
    if (WIFSIGNALED(status))
        snprintf(buf, sizeof buf, "signal %d", WTERMSIG(status));
    else
        snprintf(buf, sizeof buf, "exit status %d", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return buf;
}

}  // namespace

uint64_t ChmIo::size() {
    if (!stream_) return 0;
    lvsize_t s = stream_->GetSize();
    return s == kUnknownSize ? 0 : s;
}

uint64_t ChmIo::readAt(void* buffer, uint64_t offset, uint64_t length) {
    if (!stream_ || !buffer || (offset >> 32) != 0 ||
        offset > static_cast<uint64_t>(kMaxStreamSize))
        return 0;
    const lvpos_t pos = static_cast<lvpos_t>(offset);
    if (stream_->SetPos(pos) != pos) return 0;
    const lvsize_t count = length > (1u << 30) ? (1u << 30) : static_cast<lvsize_t>(length);
    lvsize_t got = 0;
    if (stream_->Read(buffer, count, &got) != ResultOk) return 0;
    return got > count ? count : got;
}

void chmSetBridgeMode(ChmBridgeMode mode) { gBridgeMode = mode; }
void chmSetTimeLimit(int milliseconds) { gTimeLimitMs = milliseconds > 0 ? milliseconds : 1; }
void chmSetOpenTimeLimit(int milliseconds) { gOpenLimitMs = milliseconds > 0 ? milliseconds : 1; }

void chmSetReaderPath(const std::string& path) { gReaderPath = path; }

std::string chmReaderPath() {
    if (!gReaderPath.empty()) return gReaderPath;
    if (const char* env = std::getenv("VELLUMO_CHM_READER"); env && *env) return env;
    const std::string folder = programFolder();
    return folder.empty() ? std::string() : folder + "/" + chmproto::kReaderName;
}

bool chmHasSignature(ChmIo& io) { return hasSignature(io); }

ChmArchive::~ChmArchive() {
    if (socket_ >= 0) ::close(socket_);
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void ChmArchive::end(const char* why) {
    if (socket_ < 0) return;
    ::close(socket_);
    socket_ = -1;
    int status = 0;
    if (pid_ > 0) {
        // A reader that crashed is reaped; one that hangs is
        // stopped.
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    LOG_ERROR("CHM: the archive reader stopped: %s", why);
}

bool ChmArchive::receive(void* buffer, size_t length) {
    return receive(buffer, length, after(gTimeLimitMs));
}

bool ChmArchive::receive(void* buffer, size_t length,
                         std::chrono::steady_clock::time_point deadline) {
    uint8_t* data = static_cast<uint8_t*>(buffer);
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    while (length > 0) {
        const int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 deadline - std::chrono::steady_clock::now())
                                 .count();
        if (left <= 0) {
            end("out of time");
            ok = false;
            break;
        }
        pollfd p{socket_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) continue;  // the loop checks the time
        ssize_t n = r > 0 ? ::recv(socket_, data, length, 0) : -1;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The reader is gone: find out how it ended.
            int status = 0;
            pid_t pid = pid_;
            pid_ = -1;
            ::waitpid(pid, &status, 0);
            ::close(socket_);
            socket_ = -1;
            LOG_ERROR("CHM: the archive reader stopped on damaged data (%s)", exitReason(status));
            ok = false;
            break;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    micros_ += std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count();
    return ok;
}

bool ChmArchive::fetch(const LVString8& name, uint64_t& length, std::vector<uint8_t>& data,
                       uint64_t maxBytes) {
    length = 0;
    data.clear();
    if (socket_ < 0 || static_cast<size_t>(name.length()) > chmproto::kMaxPath) return false;
    if (maxBytes > kMaxFile) maxBytes = kMaxFile;
    std::string request;
    putLe(request, static_cast<uint64_t>(name.length()), 2);
    request.append(name.c_str(), static_cast<size_t>(name.length()));
    putLe(request, maxBytes, 8);
    if (!sendAll(socket_, request.data(), request.size())) {
        end("cannot send a request");
        return false;
    }
    uint8_t found = 0;
    if (!receive(&found, 1)) return false;
    if (!found) return false;
    uint8_t head[16];
    if (!receive(head, 16)) return false;
    length = getLe(head, 8);
    const uint64_t n = getLe(head + 8, 8);
    if (n > length || n > maxBytes) {
        end("a malformed answer");
        return false;
    }
    data.resize(static_cast<size_t>(n));
    if (n > 0 && !receive(data.data(), static_cast<size_t>(n))) {
        data.clear();
        return false;
    }
    return true;
}

std::unique_ptr<ChmArchive> chmOpenArchive(ChmIo& io) {
    if (!hasSignature(io) || io.size() < kMinArchiveSize) return nullptr;
    Input in;
    if (!prepareInput(io, in)) return nullptr;
    auto archive = std::make_unique<ChmArchive>();
    archive->pid_ = startReader("serve", in, &archive->socket_);
    if (archive->pid_ < 0) return nullptr;
    uint8_t ok = 0;
    const int openLimit = gOpenLimitMs < gTimeLimitMs ? gOpenLimitMs : gTimeLimitMs;
    if (!archive->receive(&ok, 1, after(openLimit)) || ok != 1)
        return nullptr;  // chmlib refused it, or the reader does not answer
    // The listing, ended by RecordEnd, within one answer's time.
    const auto listed = after(gTimeLimitMs);
    using chmproto::RecordEnd;
    using chmproto::RecordFile;
    const uint64_t maxEntries = chmproto::maxListedEntries(in.size);
    for (;;) {
        if (archive->files_.size() >= maxEntries) {
            archive->end("a listing longer than the archive can hold");
            break;
        }
        uint8_t type = 0;
        if (!archive->receive(&type, 1, listed)) break;
        if (type == RecordEnd) break;
        uint8_t head[3];
        if (type != RecordFile || !archive->receive(head, 3, listed)) {
            archive->end("a malformed listing");
            break;
        }
        const size_t nameLen = static_cast<size_t>(getLe(head + 1, 2));
        std::string name(nameLen, '\0');
        uint8_t len[8];
        if (!archive->receive(name.data(), nameLen, listed) || !archive->receive(len, 8, listed))
            break;
        ChmArchive::File f;
        f.listed = head[0] != 0;
        f.name = decodeUtf8(name.data(), name.size());
        f.length = getLe(len, 8);
        archive->files_.push_back(f);
    }
    if (!archive->alive())
        LOG_WARN("CHM: the archive was listed in part (%d files)",
                 static_cast<int>(archive->files_.size()));
    return archive;
}
