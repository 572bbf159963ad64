// The bridge between engine streams and chmlib on Linux (see chmio.h).
#include <chm_lib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
#include "foundation/log.h"

namespace {

// Files smaller than this cannot hold the ITSF header chmlib reads.
constexpr uint64_t kMinArchiveSize = 0x60;
constexpr uint64_t kCopyChunk = 65536;
constexpr uint64_t kMaxFile = static_cast<uint64_t>(kMaxStreamSize);

// Records of the child's listing: a file as chmlib lists it, the end.
enum : uint8_t { RecordFile = 1, RecordEnd = 3 };

ChmBridgeMode gBridgeMode = ChmBridgeMode::Auto;
int gTimeLimitMs = 20000;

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

void putLe(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
uint64_t getLe(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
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
    int fd = ::mkstemp(name.data());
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

// The archive's bytes in an anonymous file and the name chmlib opens it by.
struct Input {
    int fd = -1;
    std::string openName;
    std::string unlinkName;
    ~Input() {
        if (fd >= 0) ::close(fd);
        if (!unlinkName.empty()) ::unlink(unlinkName.c_str());
    }
};

bool prepareInput(ChmIo& io, Input& in) {
    const uint64_t size = io.size();
    if (size < kMinArchiveSize) return false;
    char signature[4] = {};
    if (io.readAt(signature, 0, 4) != 4 || std::memcmp(signature, "ITSF", 4) != 0) return false;
    const bool proc = haveProcFs();
    in.fd = anonymousFile(gBridgeMode == ChmBridgeMode::Auto, !proc, in.unlinkName);
    if (in.fd < 0) return false;
    in.openName = proc ? "/proc/self/fd/" + std::to_string(in.fd) : in.unlinkName;
    return copyInto(io, in.fd, size);
}

// ---- the child ----------------------------------------------------------------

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

bool recvAll(int fd, void* bytes, size_t length) {
    uint8_t* data = static_cast<uint8_t*>(bytes);
    while (length > 0) {
        ssize_t n = ::recv(fd, data, length, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// What the child's listing callback needs: the socket and how many more
// entries it may list.
struct ListContext {
    int fd;
    uint64_t left;
};

// A directory entry takes at least a few bytes of the archive, so an archive
// cannot honestly list more entries than this; a damaged directory whose
// chunks chain into a loop would otherwise be listed for ever.
uint64_t maxListedEntries(uint64_t archiveSize) {
    const uint64_t bySize = archiveSize / 4 + 64;
    return bySize < 2000000 ? bySize : 2000000;
}

int listUnit(chmFile*, chmUnitInfo* unit, void* context) {
    ListContext& list = *static_cast<ListContext*>(context);
    const int fd = list.fd;
    if (list.left == 0) return CHM_ENUMERATOR_SUCCESS;
    --list.left;
    const bool file = unit->flags & CHM_ENUMERATE_FILES;
    const bool normal = unit->flags & CHM_ENUMERATE_NORMAL;
    if (!file || !(normal || (unit->flags & CHM_ENUMERATE_SPECIAL))) return CHM_ENUMERATOR_CONTINUE;
    char path[CHM_MAX_PATHLEN + 1];
    std::memcpy(path, unit->path, CHM_MAX_PATHLEN);
    path[CHM_MAX_PATHLEN] = 0;
    const size_t nameLen = std::strlen(path);
    std::string rec;
    rec.push_back(static_cast<char>(RecordFile));
    rec.push_back(normal ? 1 : 0);
    putLe(rec, nameLen, 2);
    rec.append(path, nameLen);
    putLe(rec, unit->length, 8);
    if (!sendAll(fd, rec.data(), rec.size())) _exit(3);
    return CHM_ENUMERATOR_CONTINUE;
}

// Opens the archive, lists it, then answers requests until the parent hangs
// up. A probe (fd < 0) only opens.
[[noreturn]] void runChild(const char* name, int fd, uint64_t archiveSize) {
    ::signal(SIGPIPE, SIG_IGN);
    chmFile* h = chm_open(name);
    if (!h) _exit(2);
    if (fd < 0) _exit(0);
    const uint8_t ok = 1;
    if (!sendAll(fd, &ok, 1)) _exit(3);
    ListContext context{fd, maxListedEntries(archiveSize)};
    chm_enumerate(h, CHM_ENUMERATE_ALL, listUnit, &context);
    const uint8_t end = RecordEnd;
    if (!sendAll(fd, &end, 1)) _exit(3);
    std::vector<uint8_t> buffer;
    for (;;) {
        uint8_t head[2];
        if (!recvAll(fd, head, 2)) _exit(0);
        const size_t len = static_cast<size_t>(getLe(head, 2));
        char path[CHM_MAX_PATHLEN + 1] = {};
        std::string skip;
        if (len > CHM_MAX_PATHLEN) {
            skip.resize(len);
            if (!recvAll(fd, skip.data(), len)) _exit(0);
        } else if (!recvAll(fd, path, len)) {
            _exit(0);
        }
        chmUnitInfo unit;
        std::memset(&unit, 0, sizeof unit);
        if (len > CHM_MAX_PATHLEN || chm_resolve_object(h, path, &unit) != CHM_RESOLVE_SUCCESS) {
            const uint8_t none = 0;
            if (!sendAll(fd, &none, 1)) _exit(3);
            continue;
        }
        uint64_t got = 0;
        if (unit.length <= kMaxFile) {
            buffer.resize(static_cast<size_t>(unit.length));
            while (got < unit.length) {
                LONGINT64 n = chm_retrieve_object(h, &unit, buffer.data() + got, got,
                                                  static_cast<LONGINT64>(unit.length - got));
                if (n <= 0) break;
                got += static_cast<uint64_t>(n);
            }
        }
        std::string reply;
        reply.push_back(1);
        putLe(reply, unit.length, 8);
        putLe(reply, got, 8);
        if (!sendAll(fd, reply.data(), reply.size()) || !sendAll(fd, buffer.data(), got)) _exit(3);
    }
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

bool chmProbeIo(ChmIo& io) {
    Input in;
    if (!prepareInput(io, in)) return false;
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) runChild(in.openName.c_str(), -1, 0);
    // The probe only opens the archive; it gets the same time as an answer.
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    long sleepNs = 20000;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(gTimeLimitMs)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        timespec ts{0, sleepNs};
        nanosleep(&ts, nullptr);
        if (sleepNs < 2000000) sleepNs *= 2;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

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
        // Give a child that crashed a moment to be reaped; one that hangs is
        // stopped.
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    LOG_ERROR("CHM: the archive reader stopped: %s", why);
}

bool ChmArchive::receive(void* buffer, size_t length) {
    uint8_t* data = static_cast<uint8_t*>(buffer);
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    while (length > 0) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const int64_t left =
            gTimeLimitMs - std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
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
            // The child is gone: find out how it ended.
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

bool ChmArchive::fetch(const LVString8& name, uint64_t& length, std::vector<uint8_t>& data) {
    length = 0;
    data.clear();
    if (socket_ < 0 || name.length() > CHM_MAX_PATHLEN) return false;
    std::string request;
    putLe(request, static_cast<uint64_t>(name.length()), 2);
    request.append(name.c_str(), static_cast<size_t>(name.length()));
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
    if (n > length || n > kMaxFile) {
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
    Input in;
    if (!prepareInput(io, in)) return nullptr;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        LOG_ERROR("CHM: cannot start the archive reader (%s)", std::strerror(errno));
        return nullptr;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        LOG_ERROR("CHM: cannot start the archive reader (%s)", std::strerror(errno));
        ::close(fds[0]);
        ::close(fds[1]);
        return nullptr;
    }
    if (pid == 0) {
        ::close(fds[0]);
        runChild(in.openName.c_str(), fds[1], io.size());
    }
    ::close(fds[1]);
    auto archive = std::make_unique<ChmArchive>();
    archive->socket_ = fds[0];
    archive->pid_ = pid;
    uint8_t ok = 0;
    if (!archive->receive(&ok, 1) || ok != 1) return nullptr;  // chmlib refused it
    // The listing, ended by RecordEnd.
    const uint64_t maxEntries = maxListedEntries(io.size());
    for (;;) {
        if (archive->files_.size() >= maxEntries) {
            archive->end("a listing longer than the archive can hold");
            break;
        }
        uint8_t type = 0;
        if (!archive->receive(&type, 1)) break;
        if (type == RecordEnd) break;
        uint8_t head[3];
        if (type != RecordFile || !archive->receive(head, 3)) {
            archive->end("a malformed listing");
            break;
        }
        const size_t nameLen = static_cast<size_t>(getLe(head + 1, 2));
        std::string name(nameLen, '\0');
        uint8_t len[8];
        if (!archive->receive(name.data(), nameLen) || !archive->receive(len, 8)) break;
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
