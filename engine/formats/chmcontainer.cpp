// CHM archives through chmlib: the container of the archive's files and the
// stream of one file.
#include "formats/chmcontainer.h"

#include <chm_lib.h>

#include <cstring>

#include "foundation/log.h"

namespace {

// One file of the archive. It holds the container, so it stays readable
// after the caller has dropped the container.
class LVCHMStream : public LVNamedStream {
public:
    LVCHMStream(const CHMContainerHandle& owner, const chmUnitInfo& unit, lvsize_t size)
        : owner_(owner), unit_(unit), size_(size) {
        setOpenMode(OpenModeRead);
    }

    lvsize_t GetSize() override { return size_; }
    LVResult SetMode(int32_t) override { return ResultNotImplemented; }

    LVResult Seek(lvpos_t offset, int32_t origin, lvpos_t* newPosition) override {
        int64_t target = pos_;
        if (origin == SeekFromStart)
            target = offset;
        else if (origin == SeekFromCurrent)
            target = static_cast<int64_t>(pos_) + offset;
        else if (origin == SeekFromEnd)
            target = static_cast<int64_t>(size_) + offset;
        // Compared unsigned: a target before the start is past the end too.
        if (target < 0 || static_cast<uint64_t>(target) > size_) return ResultFail;
        pos_ = static_cast<lvpos_t>(target);
        if (newPosition) *newPosition = pos_;
        return ResultOk;
    }
    LVResult Tell(lvpos_t* position) override {
        if (position) *position = pos_;
        return ResultOk;
    }
    lvpos_t SetPos(lvpos_t p) override {
        if (p < 0 || static_cast<lvsize_t>(p) > size_) return -1;
        pos_ = p;
        return p;
    }
    lvpos_t GetPos() override { return pos_; }
    LVResult SetSize(lvsize_t) override { return ResultFail; }

    LVResult Read(void* buffer, lvsize_t count, lvsize_t* bytesRead) override {
        if (bytesRead) *bytesRead = 0;
        int64_t n = static_cast<int64_t>(size_) - pos_;
        if (static_cast<int64_t>(count) < n) n = count;
        if (n <= 0 || !buffer) return ResultFail;
        LONGINT64 got = chm_retrieve_object(owner_->handle(), &unit_,
                                            static_cast<unsigned char*>(buffer),
                                            static_cast<LONGUINT64>(pos_), n);
        // A damaged archive delivers nothing before the end: that is a
        // failure, or a reader looping until Eof would never get there.
        if (got <= 0) return ResultFail;
        if (got > n) got = n;
        pos_ += static_cast<lvpos_t>(got);
        if (bytesRead) *bytesRead = static_cast<lvsize_t>(got);
        return ResultOk;
    }
    LVResult Write(const void*, lvsize_t, lvsize_t*) override { return ResultFail; }
    bool Eof() override { return static_cast<lvsize_t>(pos_) >= size_; }

private:
    CHMContainerHandle owner_;
    chmUnitInfo unit_;
    lvsize_t size_;
    lvpos_t pos_ = 0;
};

// Lengths a stream cannot address are refused.
bool streamableLength(LONGUINT64 length) {
    return length <= static_cast<LONGUINT64>(kMaxStreamSize);
}

int enumerateItem(chmFile*, chmUnitInfo* unit, void* context) {
    if ((unit->flags & CHM_ENUMERATE_NORMAL) && (unit->flags & CHM_ENUMERATE_FILES)) {
        char path[CHM_MAX_PATHLEN + 1];
        std::memcpy(path, unit->path, CHM_MAX_PATHLEN);
        path[CHM_MAX_PATHLEN] = 0;
        if (!streamableLength(unit->length)) {
            LOG_WARN("CHM: %s is too large (%llu bytes), left out", path,
                     static_cast<unsigned long long>(unit->length));
        } else {
            static_cast<LVCHMContainer*>(context)->addFileItem(
                decodeUtf8(path, std::strlen(path)), static_cast<lvsize_t>(unit->length));
        }
    }
    return CHM_ENUMERATOR_CONTINUE;
}

}  // namespace

LVCHMContainer::~LVCHMContainer() {
    chmCloseIo(handle_, io_);
    handle_ = nullptr;
}

bool LVCHMContainer::open() {
    if (handle_) return true;
    handle_ = chmOpenIo(io_);
    if (!handle_) return false;
    chm_enumerate(handle_, CHM_ENUMERATE_ALL, enumerateItem, this);
    return true;
}

void LVCHMContainer::addFileItem(const LVString16& name, lvsize_t size) {
    auto* item = new LVCommonContainerItemInfo();
    item->name = name;
    item->size = size;
    addItem(item);
}

StreamHandle LVCHMContainer::OpenStream(const LVString16& name, int32_t mode) {
    if (mode != OpenModeRead || !handle_) return nullptr;
    LVString16 path = name;
    if (path.empty() || path[0] != u'/') path.insert(0, 1, u'/');
    LVString8 utf8 = encodeUtf8(path);
    if (utf8.length() > CHM_MAX_PATHLEN) return nullptr;
    chmUnitInfo unit;
    std::memset(&unit, 0, sizeof unit);
    if (chm_resolve_object(handle_, utf8.c_str(), &unit) != CHM_RESOLVE_SUCCESS) return nullptr;
    if (!streamableLength(unit.length)) return nullptr;
    auto* stream = new LVCHMStream(CHMContainerHandle(this), unit,
                                   static_cast<lvsize_t>(unit.length));
    stream->SetName(name);
    return StreamHandle(stream);
}

CHMContainerHandle openChmContainer(const StreamHandle& stream) {
    if (!stream) return nullptr;
    CHMContainerHandle c(new LVCHMContainer(stream));
    if (!c->open()) return nullptr;
    c->SetName(stream->GetName());
    return c;
}
