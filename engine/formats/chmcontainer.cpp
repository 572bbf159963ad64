// CHM archives: the container of the archive's files and the stream of one
// file, served by the archive reader of the bridge.
#include "formats/chmcontainer.h"

#include <cstring>
#include <utility>
#include <vector>

#include "formats/fileparser.h"
#include "foundation/log.h"

namespace {

// One file of the archive, fetched whole when it is opened. Its size is the
// length the archive directory gives; bytes that did not arrive (a damaged
// archive) make the reads that reach them fail.
class LVCHMStream : public LVNamedStream {
public:
    LVCHMStream(std::vector<uint8_t> data, lvsize_t size) : data_(std::move(data)), size_(size) {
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
        // Nothing delivered before the end is a failure, or a reader looping
        // until Eof would never get there.
        const int64_t have = static_cast<int64_t>(data_.size()) - pos_;
        if (have <= 0) return ResultFail;
        if (have < n) n = have;
        std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
        pos_ += static_cast<lvpos_t>(n);
        if (bytesRead) *bytesRead = static_cast<lvsize_t>(n);
        return ResultOk;
    }
    LVResult Write(const void*, lvsize_t, lvsize_t*) override { return ResultFail; }
    bool Eof() override { return static_cast<lvsize_t>(pos_) >= size_; }

private:
    std::vector<uint8_t> data_;
    lvsize_t size_;
    lvpos_t pos_ = 0;
};

}  // namespace

namespace {

// The key of a path: a leading "/", ASCII letters in lower case.
std::string pathKey(const LVString16& name) {
    std::string key = encodeUtf8(name).c_str();
    if (key.empty() || key[0] != '/') key.insert(key.begin(), '/');
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

}  // namespace

LVCHMContainer::LVCHMContainer(std::unique_ptr<ChmArchive> archive) : archive_(std::move(archive)) {
    for (const ChmArchive::File& f : archive_->files()) {
        lengths_.emplace(pathKey(f.name), f.length);
        if (!f.listed) continue;
        if (f.length > static_cast<uint64_t>(kMaxStreamSize)) {
            LOG_WARN("CHM: %s is too large (%llu bytes), left out", encodeUtf8(f.name).c_str(),
                     static_cast<unsigned long long>(f.length));
            continue;
        }
        auto* item = new LVCommonContainerItemInfo();
        item->name = f.name;
        item->size = static_cast<lvsize_t>(f.length);
        addItem(item);
    }
}

StreamHandle LVCHMContainer::OpenStream(const LVString16& name, int32_t mode) {
    if (mode != OpenModeRead) return nullptr;
    LVString16 path = name;
    if (path.empty() || path[0] != u'/') path.insert(0, 1, u'/');
    uint64_t length = 0;
    std::vector<uint8_t> data;
    if (!archive_->fetch(encodeUtf8(path), length, data, kMaxUnpackedBookBytes)) return nullptr;
    if (length > kMaxUnpackedBookBytes) {
        LOG_WARN("CHM: %s unpacks to %llu bytes, more than a book may take; not read",
                 encodeUtf8(path).c_str(), static_cast<unsigned long long>(length));
        return nullptr;
    }
    auto* stream = new LVCHMStream(std::move(data), static_cast<lvsize_t>(length));
    stream->SetName(name);
    return StreamHandle(stream);
}

int64_t LVCHMContainer::listedLength(const LVString16& name) const {
    auto it = lengths_.find(pathKey(name));
    return it == lengths_.end() ? -1 : static_cast<int64_t>(it->second);
}

CHMContainerHandle openChmContainer(const StreamHandle& stream) {
    if (!stream) return nullptr;
    ChmIo io(stream);
    std::unique_ptr<ChmArchive> archive = chmOpenArchive(io);
    io.close();
    if (!archive) return nullptr;
    CHMContainerHandle c(new LVCHMContainer(std::move(archive)));
    c->SetName(stream->GetName());
    return c;
}
