/*
 * Opens the items of a Palm database book container as streams: region items as fragments of the
 * source file, text items from memory, and font items by reading their record and decoding it.
 * LVPDBContainer::OpenStream finds an item by name and defers to that item's openStream.
 */
#include "formats/pdbcontainer.h"

#include <zlib.h>

#include <cstring>

#include "streams/fragment.h"
#include "streams/memstream.h"

// The fragment reads source_ directly over the item's region; an item without a source opens
// nothing.
StreamHandle LVPDBRegionContainerItem::openStream() {
    if (!source_) return nullptr;
    StreamHandle s(new LVStreamFragment(source_, start_, size_));
    s->SetName(name_);
    return s;
}

StreamHandle LVPDBTextItem::openStream() {
    StreamHandle s =
        createMemoryStream(text_.data(), static_cast<lvsize_t>(text_.size()), true, OpenModeRead);
    if (s) s->SetName(name_);
    return s;
}

// Items are searched in order, so of two items with one name the first wins.
StreamHandle LVPDBContainer::OpenStream(const LVString16& name, int32_t mode) {
    if (mode != OpenModeRead) return nullptr;
    for (int32_t i = 0; i < GetObjectCount(); ++i) {
        auto* item = static_cast<LVPDBContainerItem*>(GetObjectInfo(i));
        if (item->GetName() == name) return item->openStream();
    }
    return nullptr;
}

namespace {

// Fonts larger than this are not decoded.
constexpr uint32_t kMaxFontSize = 64u << 20;
// The obfuscation covers at most the first 1040 bytes.
constexpr size_t kObfuscatedBytes = 1040;

uint32_t be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace

// The key is XORed in repeating every keyLen bytes over the first 1040 data bytes at most; zlib
// follows only when flag 1 is set and must give exactly the stated size.
bool LVPDBFontItem::decode(const uint8_t* record, size_t length, std::vector<uint8_t>& font) {
    font.clear();
    // "FONT", decoded size, flags (1 zlib, 2 obfuscated), data offset, key
    // length, key offset.
    if (length < 24 || std::memcmp(record, "FONT", 4) != 0) return false;
    uint32_t size = be32(record + 4), flags = be32(record + 8);
    uint64_t start = be32(record + 12), keyLen = be32(record + 16), keyAt = be32(record + 20);
    if (start > length || size > kMaxFontSize) return false;
    std::vector<uint8_t> data(record + start, record + length);
    if (flags & 2) {
        if (keyLen == 0 || keyAt + keyLen > length) return false;
        size_t n = std::min(data.size(), kObfuscatedBytes);
        for (size_t k = 0; k < n; ++k) data[k] ^= record[keyAt + k % keyLen];
    }
    if (!(flags & 1)) {
        font = std::move(data);
        return true;
    }
    if (data.size() > UINT32_MAX) return false;
    font.resize(size);
    uLongf out = size;
    if (uncompress(font.data(), &out, data.data(), static_cast<uLong>(data.size())) != Z_OK ||
        out != size) {
        font.clear();
        return false;
    }
    return true;
}

StreamHandle LVPDBFontItem::openStream() {
    if (!source_ || size_ == 0) return nullptr;
    // The item's region is the whole record; its size field is the decoded size.
    if (source_->Seek(start_, SeekFromStart, nullptr) != ResultOk) return nullptr;
    // The whole record is read from start_, looping since Read may return less than asked; a
    // zero-byte read fails rather than looping forever.
    std::vector<uint8_t> record(recordSize_);
    size_t done = 0;
    while (done < record.size()) {
        lvsize_t got = 0;
        if (source_->Read(record.data() + done, static_cast<lvsize_t>(record.size() - done),
                          &got) != ResultOk ||
            got == 0)
            return nullptr;
        done += got;
    }
    std::vector<uint8_t> font;
    // An empty decoded font yields no stream either.
    if (!decode(record.data(), record.size(), font) || font.empty()) return nullptr;
    StreamHandle s =
        createMemoryStream(font.data(), static_cast<lvsize_t>(font.size()), true, OpenModeRead);
    if (s) s->SetName(name_);
    return s;
}
