// Commands over ZIP archives: listing the entries and printing one of them.
#include <cstdio>
#include <memory>

#include "commands.h"
#include "foundation/lvstring.h"
#include "streams/container.h"
#include "streams/filestream.h"
#include "streams/stream.h"

namespace cli {
namespace {

// Registers the ls and cat commands, which both open a ZIP archive from a local path through
// openArchiveFile; it prints why and returns null when either the file or the archive cannot be
// opened. ls writes each entry's name, converted to the local encoding, one per line. cat copies
// one entry's bytes to standard output in 64 KiB reads and checks the entry's checksum only after
// the last read. Both commands return kExitLoad on any failure to open, read or write.
ContainerHandle openArchiveFile(const std::string& path) {
    StreamHandle stream = openFileStream(localToWide(path.c_str()), OpenModeRead);
    if (!stream) {
        fprintf(stderr, "vellumo-cli: cannot open %s\n", path.c_str());
        return nullptr;
    }
    ContainerHandle archive = openArchive(stream);
    if (!archive) fprintf(stderr, "vellumo-cli: not a readable archive: %s\n", path.c_str());
    return archive;
}

int cmdLs(const Args& args) {
    ContainerHandle archive = openArchiveFile(args[0]);
    if (!archive) return kExitLoad;
    // The count is asked for on every pass, and the indexes run from 0 to count-1.
    for (int32_t i = 0; i < archive->GetObjectCount(); ++i) {
        LVString8 name = wideToLocal(archive->GetObjectInfo(i)->GetName());
        // Writing with an explicit length keeps the whole name, even past an embedded NUL byte.
        fwrite(name.c_str(), 1, static_cast<size_t>(name.length()), stdout);
        fputc('\n', stdout);
    }
    // A failed flush, such as on a closed pipe or a full disk, turns into kExitLoad, so a cut-off
    // listing is never reported as success.
    return fflush(stdout) == 0 ? kExitOk : kExitLoad;
}

int cmdCat(const Args& args) {
    ContainerHandle archive = openArchiveFile(args[0]);
    if (!archive) return kExitLoad;
    StreamHandle entry = archive->OpenStream(localToWide(args[1].c_str()), OpenModeRead);
    if (!entry) {
        fprintf(stderr, "vellumo-cli: cannot open entry %s\n", args[1].c_str());
        return kExitLoad;
    }
    const lvsize_t kChunk = 65536;
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (;;) {
        lvsize_t got = 0;
        // A read that succeeds but returns zero bytes is the end of the entry; a failing read
        // stops at once, after earlier chunks were already written.
        if (entry->Read(buffer.get(), kChunk, &got) != ResultOk) {
            fprintf(stderr, "vellumo-cli: cannot read entry %s\n", args[1].c_str());
            return kExitLoad;
        }
        if (got == 0) break;
        // A short write to stdout ends the copy with kExitLoad and prints no message.
        if (fwrite(buffer.get(), 1, got, stdout) != got) return kExitLoad;
    }
    if (fflush(stdout) != 0) return kExitLoad;
    // The check comes after every byte has been written, so damaged data may already be on stdout;
    // the exit code, not the output, tells whether the entry was intact.
    if (entry->ChecksumFailed()) {
        fprintf(stderr, "vellumo-cli: entry %s does not match its CRC-32 (the data is damaged)\n",
                args[1].c_str());
        return kExitLoad;
    }
    return kExitOk;
}

const CommandRegistration kLs({"ls", "ls ARCHIVE",
                               "list the entries of a ZIP archive, one per line", 1, 1, cmdLs});
const CommandRegistration kCat({"cat", "cat ARCHIVE ENTRY",
                                "write the bytes of an archive entry to standard output", 2, 2,
                                cmdCat});

}  // namespace
}  // namespace cli
