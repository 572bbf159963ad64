// A CHM archive as a container: every normal file of the archive is an item
// (its path, starting with "/"), and opens as a read-only stream. The system
// files ("#SYSTEM", "#URLTBL", ...) are not items but open by name too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "formats/chmio.h"
#include "streams/container.h"
#include "streams/stream.h"

class LVCHMContainer : public LVNamedContainer {
public:
    explicit LVCHMContainer(std::unique_ptr<ChmArchive> archive);
    LVCHMContainer(const LVCHMContainer&) = delete;
    LVCHMContainer& operator=(const LVCHMContainer&) = delete;

    // Read mode only. A name without a leading "/" gets one; names are
    // matched without regard to case, as chmlib resolves them. A file longer
    // than kMaxUnpackedBookBytes is not read (null).
    StreamHandle OpenStream(const LVString16& name, int32_t mode) override;

    // The length the archive's listing gives for name (matched like
    // OpenStream), or -1 when it lists no such file.
    int64_t listedLength(const LVString16& name) const;

    ChmArchive& archive() { return *archive_; }

private:
    std::unique_ptr<ChmArchive> archive_;
    std::unordered_map<std::string, uint64_t> lengths_;  // lower-cased UTF-8 path -> length
};

using CHMContainerHandle = Ref<LVCHMContainer>;

// The archive in stream as a container (named like the stream), or null when
// it is not a CHM archive.
CHMContainerHandle openChmContainer(const StreamHandle& stream);
