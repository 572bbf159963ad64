// A CHM archive as a container: every normal file of the archive is an item
// (its path, starting with "/"), and opens as a read-only stream that chmlib
// decompresses on demand.
#pragma once

#include <cstdint>

#include "formats/chmio.h"
#include "streams/container.h"
#include "streams/stream.h"

class LVCHMContainer : public LVNamedContainer {
public:
    LVCHMContainer(const StreamHandle& stream) : io_(stream) {}
    ~LVCHMContainer() override;
    LVCHMContainer(const LVCHMContainer&) = delete;
    LVCHMContainer& operator=(const LVCHMContainer&) = delete;

    // Opens the archive and lists its items; false when chmlib refuses it.
    bool open();
    // Read mode only. A name without a leading "/" gets one; chmlib resolves
    // names without regard to case.
    StreamHandle OpenStream(const LVString16& name, int32_t mode) override;

    chmFile* handle() const { return handle_; }
    // Items are added by the enumeration.
    void addFileItem(const LVString16& name, lvsize_t size);

private:
    ChmIo io_;
    chmFile* handle_ = nullptr;
};

using CHMContainerHandle = Ref<LVCHMContainer>;

// The archive in stream as a container (named like the stream), or null when
// it is not a CHM archive.
CHMContainerHandle openChmContainer(const StreamHandle& stream);
