// The bridge between engine streams and chmlib on Linux (see chmio.h).
#include <chm_lib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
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
// Unpacking stops once this much has been written (a hostile directory may
// claim any length).
constexpr uint64_t kMaxUnpacked = 1ull << 30;
constexpr uint64_t kMaxFile = static_cast<uint64_t>(kMaxStreamSize);

// Records the child writes: a file as chmlib lists it, the bytes of a file,
// the end.
enum : uint8_t { RecordFile = 1, RecordData = 2, RecordEnd = 3 };

ChmBridgeMode gBridgeMode = ChmBridgeMode::Auto;
int gTimeLimitMs = 30000;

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

struct ChildState {
    int out;
    std::vector<chmUnitInfo> units;
    bool failed = false;
};

int listUnit(chmFile*, chmUnitInfo* unit, void* context) {
    auto* state = static_cast<ChildState*>(context);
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
    if (!writeAll(state->out, rec.data(), rec.size())) {
        state->failed = true;
        return CHM_ENUMERATOR_FAILURE;
    }
    state->units.push_back(*unit);
    return CHM_ENUMERATOR_CONTINUE;
}

[[noreturn]] void runChild(const char* name, int out) {
    chmFile* h = chm_open(name);
    if (!h) _exit(2);
    if (out < 0) _exit(0);  // a probe
    ChildState state{out, {}, false};
    chm_enumerate(h, CHM_ENUMERATE_ALL, listUnit, &state);
    if (state.failed) _exit(3);
    uint64_t total = 0;
    std::vector<uint8_t> buffer;
    for (size_t i = 0; i < state.units.size(); ++i) {
        chmUnitInfo& unit = state.units[i];
        if (unit.length == 0 || unit.length > kMaxFile || total + unit.length > kMaxUnpacked)
            continue;
        buffer.resize(static_cast<size_t>(unit.length));
        uint64_t got = 0;
        while (got < unit.length) {
            LONGINT64 n = chm_retrieve_object(h, &unit, buffer.data() + got, got,
                                              static_cast<LONGINT64>(unit.length - got));
            if (n <= 0) break;
            got += static_cast<uint64_t>(n);
        }
        if (got == 0) continue;
        total += got;
        std::string head;
        head.push_back(static_cast<char>(RecordData));
        putLe(head, i, 4);
        putLe(head, got, 8);
        if (!writeAll(out, head.data(), head.size()) || !writeAll(out, buffer.data(), got))
            _exit(3);
    }
    const uint8_t end = RecordEnd;
    writeAll(out, &end, 1);
    _exit(0);
}

// Runs the child on the input; its exit status, or -1 when it crashed or
// was stopped.
int runAndWait(const Input& in, int out, int64_t& micros) {
    const auto start = std::chrono::steady_clock::now();
    fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        LOG_ERROR("CHM: cannot start the archive reader (%s)", std::strerror(errno));
        return -1;
    }
    if (pid == 0) runChild(in.openName.c_str(), out);
    int status = 0;
    long sleepNs = 50000;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return -1;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed > std::chrono::milliseconds(gTimeLimitMs)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            LOG_ERROR("CHM: the archive reader ran out of time (%d ms)", gTimeLimitMs);
            micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
            return -1;
        }
        timespec ts{0, sleepNs};
        nanosleep(&ts, nullptr);
        if (sleepNs < 2000000) sleepNs *= 2;
    }
    micros = std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::steady_clock::now() - start)
                 .count();
    if (WIFSIGNALED(status)) {
        LOG_ERROR("CHM: the archive reader stopped on damaged data (signal %d)", WTERMSIG(status));
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

ChmArchive::~ChmArchive() {
    if (map_) ::munmap(map_, mapSize_);
}

void chmSetBridgeMode(ChmBridgeMode mode) { gBridgeMode = mode; }
void chmSetUnpackTimeLimit(int milliseconds) { gTimeLimitMs = milliseconds > 0 ? milliseconds : 1; }

bool chmProbeIo(ChmIo& io) {
    Input in;
    if (!prepareInput(io, in)) return false;
    int64_t micros = 0;
    return runAndWait(in, -1, micros) == 0;
}

std::unique_ptr<ChmArchive> chmUnpackIo(ChmIo& io) {
    Input in;
    if (!prepareInput(io, in)) return nullptr;
    std::string unused;
    int out = anonymousFile(gBridgeMode == ChmBridgeMode::Auto, false, unused);
    if (out < 0) return nullptr;
    int64_t micros = 0;
    const int status = runAndWait(in, out, micros);
    if (status == 2) {  // chmlib refused the archive
        ::close(out);
        return nullptr;
    }
    auto archive = std::make_unique<ChmArchive>();
    archive->micros_ = micros;
    struct stat st;
    if (::fstat(out, &st) == 0 && st.st_size > 0) {
        void* m = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, out, 0);
        if (m != MAP_FAILED) {
            archive->map_ = m;
            archive->mapSize_ = static_cast<size_t>(st.st_size);
        }
    }
    ::close(out);
    // Every record is checked against what is there: a child that stopped
    // mid-record leaves the records before it.
    const uint8_t* p = static_cast<const uint8_t*>(archive->map_);
    const size_t size = archive->mapSize_;
    size_t pos = 0;
    bool ended = false;
    while (p && pos < size && !ended) {
        const uint8_t type = p[pos];
        if (type == RecordFile) {
            if (size - pos < 4) break;
            const size_t nameLen = static_cast<size_t>(getLe(p + pos + 2, 2));
            if (size - pos < 4 + nameLen + 8) break;
            ChmArchive::File f;
            f.listed = p[pos + 1] != 0;
            f.name = decodeUtf8(reinterpret_cast<const char*>(p + pos + 4), nameLen);
            f.length = getLe(p + pos + 4 + nameLen, 8);
            archive->files_.push_back(f);
            pos += 4 + nameLen + 8;
        } else if (type == RecordData) {
            if (size - pos < 13) break;
            const uint64_t index = getLe(p + pos + 1, 4);
            const uint64_t n = getLe(p + pos + 5, 8);
            if (n > size - pos - 13 || index >= archive->files_.size()) break;
            ChmArchive::File& f = archive->files_[static_cast<size_t>(index)];
            if (!f.data && n <= f.length) {
                f.data = p + pos + 13;
                f.available = n;
            }
            pos += 13 + static_cast<size_t>(n);
        } else {
            ended = type == RecordEnd;
            break;
        }
    }
    archive->complete_ = ended && status == 0;
    if (!archive->complete_)
        LOG_WARN("CHM: the archive was read in part (%d files listed)",
                 static_cast<int>(archive->files_.size()));
    if (archive->files_.empty() && status != 0) return nullptr;
    return archive;
}
