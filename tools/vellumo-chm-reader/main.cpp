// vellumo-chm-reader: runs chmlib for the engine in a process of its own,
// started afresh (not forked) by the program that reads a CHM book, so that
// nothing of that program (its threads, locks, signal handlers) is in the
// process where chmlib meets damaged data. chmlib is not safe on such data:
// a crash or a hang here ends the session and the engine keeps what it got.
// The conversation is described in engine/formats/chmproto.h.
#include <chm_lib.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/chmproto.h"

namespace {

using chmproto::getLe;
using chmproto::putLe;

constexpr int kFd = chmproto::kSocketFd;

bool sendAll(const void* bytes, size_t length) {
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        ssize_t n = ::send(kFd, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool recvAll(void* bytes, size_t length) {
    uint8_t* data = static_cast<uint8_t*>(bytes);
    while (length > 0) {
        ssize_t n = ::recv(kFd, data, length, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The listing callback's state: how many more entries it may list.
struct ListContext {
    uint64_t left;
};

int listUnit(chmFile*, chmUnitInfo* unit, void* context) {
    ListContext& list = *static_cast<ListContext*>(context);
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
    rec.push_back(static_cast<char>(chmproto::RecordFile));
    rec.push_back(normal ? 1 : 0);
    putLe(rec, nameLen, 2);
    rec.append(path, nameLen);
    putLe(rec, unit->length, 8);
    if (!sendAll(rec.data(), rec.size())) _exit(3);
    return CHM_ENUMERATOR_CONTINUE;
}

// Answers requests for files until the engine hangs up.
[[noreturn]] void serve(chmFile* h) {
    std::vector<uint8_t> buffer;
    for (;;) {
        uint8_t head[2];
        if (!recvAll(head, 2)) _exit(0);
        const size_t len = static_cast<size_t>(getLe(head, 2));
        std::string name(len, '\0');
        uint8_t most[8];
        if (!recvAll(name.data(), len) || !recvAll(most, 8)) _exit(0);
        const uint64_t maxBytes = getLe(most, 8);
        chmUnitInfo unit;
        std::memset(&unit, 0, sizeof unit);
        if (len > CHM_MAX_PATHLEN || name.find('\0') != std::string::npos ||
            chm_resolve_object(h, name.c_str(), &unit) != CHM_RESOLVE_SUCCESS) {
            const uint8_t none = 0;
            if (!sendAll(&none, 1)) _exit(3);
            continue;
        }
        uint64_t got = 0;
        if (unit.length <= maxBytes) {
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
        if (!sendAll(reply.data(), reply.size()) || !sendAll(buffer.data(), got)) _exit(3);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "probe") != 0 && std::strcmp(argv[1], "serve") != 0)) {
        std::fprintf(stderr,
                     "usage: %s probe|serve ARCHIVE SIZE (started by the engine, talking on "
                     "descriptor %d)\n",
                     chmproto::kReaderName, kFd);
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    const uint64_t size = std::strtoull(argv[3], nullptr, 10);
    chmFile* h = chm_open(argv[2]);
    const uint8_t opened = h ? 1 : 0;
    if (!sendAll(&opened, 1)) return 3;
    if (!h) return 2;
    if (std::strcmp(argv[1], "probe") == 0) return 0;
    ListContext context{chmproto::maxListedEntries(size)};
    chm_enumerate(h, CHM_ENUMERATE_ALL, listUnit, &context);
    const uint8_t end = chmproto::RecordEnd;
    if (!sendAll(&end, 1)) return 3;
    serve(h);
}
