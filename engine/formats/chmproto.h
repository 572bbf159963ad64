// The conversation between the engine and vellumo-chm-reader, the small
// program that runs chmlib on the engine's behalf (see chmio.h). Shared by
// both sides; it needs nothing but the C++ library.
//
// The engine starts the reader with
//     vellumo-chm-reader probe|serve ARCHIVE SIZE
// where ARCHIVE is the name chmlib opens (a copy of the book's bytes) and
// SIZE its length, and a stream socket as descriptor 3. The reader opens
// the archive and answers one byte: 1 opened, 0 refused. A probe ends there.
// A session then lists the archive (records RecordFile, then RecordEnd) and
// answers requests until the engine hangs up:
//   request: name length (2 bytes), the name (UTF-8), the most bytes the
//            engine takes (8 bytes);
//   answer:  0 (no such file), or 1 and the file's length (8 bytes) and the
//            number of bytes that follow (8 bytes), then those bytes; a file
//            longer than the most the engine takes is answered with its
//            length and no bytes.
// Numbers are little-endian.
#pragma once

#include <cstdint>
#include <string>

namespace chmproto {

// The program's name; it lives in the folder of the program that uses the
// engine.
inline constexpr const char* kReaderName = "vellumo-chm-reader";
// The socket the reader talks on.
inline constexpr int kSocketFd = 3;

// Records of the listing.
enum : uint8_t { RecordFile = 1, RecordEnd = 3 };

// Longest path chmlib keeps (CHM_MAX_PATHLEN).
inline constexpr size_t kMaxPath = 512;

inline void putLe(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline uint64_t getLe(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

// A directory entry takes at least a few bytes of the archive, so an archive
// cannot honestly list more entries than this; a damaged directory whose
// chunks chain into a loop would otherwise be listed for ever.
inline uint64_t maxListedEntries(uint64_t archiveSize) {
    const uint64_t bySize = archiveSize / 4 + 64;
    return bySize < 2000000 ? bySize : 2000000;
}

}  // namespace chmproto
