// The images of a Palm database book as a container: every image record of a
// Mobipocket book ("mobi_image_N") and every "PNG " record of an eReader book
// (under its own name) is an item that opens as a window on the raw file;
// the FONT records of a KF8 book ("mobi_font_N", numbered like the images)
// open as their decoded fonts, and its style flows ("mobi_flow_N.css") as
// text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/lvstring.h"
#include "streams/container.h"
#include "streams/stream.h"

// One record region of the source file (the raw file, not the decoded text,
// so an item stays readable whatever happens to the PDBFile). The base item describes the region
// without giving a stream; LVPDBRegionContainerItem opens it.
class LVPDBContainerItem : public LVContainerItemInfo {
public:
    LVPDBContainerItem(const StreamHandle& source, lvpos_t start, lvsize_t size,
                       const LVString16& name)
        : source_(source), start_(start), size_(size), name_(name) {}

    lvsize_t GetSize() const override { return size_; }
    LVString16 GetName() const override { return name_; }
    uint32_t GetFlags() const override { return 0; }
    bool IsContainer() const override { return false; }

    virtual StreamHandle openStream() { return nullptr; }

    lvpos_t start() const { return start_; }

protected:
    StreamHandle source_;
    lvpos_t start_;
    lvsize_t size_;
    LVString16 name_;
};

class LVPDBRegionContainerItem : public LVPDBContainerItem {
public:
    using LVPDBContainerItem::LVPDBContainerItem;
    // A fragment over [start, start + size) of the raw source file, named
    // like the item.
    StreamHandle openStream() override;
};

// A KF8 FONT record: the font, zlib-compressed and with its first bytes
// XOR-obfuscated by a key kept in the record, decoded when opened (the
// item's size is the decoded size the record gives).
class LVPDBFontItem : public LVPDBContainerItem {
public:
    // The record [start, start + recordSize) of source; size is the decoded
    // size the record gives.
    LVPDBFontItem(const StreamHandle& source, lvpos_t start, lvsize_t recordSize, lvsize_t size,
                  const LVString16& name)
        : LVPDBContainerItem(source, start, size, name), recordSize_(recordSize) {}
    // The decoded font as a memory stream; null when the record is
    // malformed or does not inflate to its stated size.
    StreamHandle openStream() override;
    // Decodes a FONT record; false when it is malformed.
    static bool decode(const uint8_t* record, size_t length, std::vector<uint8_t>& font);

private:
    lvsize_t recordSize_;
};

// Text the reader made for the book (a KF8 style flow with its resource
// names rewritten), held in memory.
class LVPDBTextItem : public LVPDBContainerItem {
public:
    LVPDBTextItem(const LVString16& name, std::string text)
        : LVPDBContainerItem(nullptr, 0, static_cast<lvsize_t>(text.size()), name),
          text_(std::move(text)) {}
    StreamHandle openStream() override;

private:
    std::string text_;
};

class LVPDBContainer : public LVNamedContainer {
public:
    LVPDBContainer() = default;

    // The stream the container belongs to (the decoded text once a book is
    // imported). Held so that the container keeps it alive.
    void setStream(const StreamHandle& stream) { stream_ = stream; }
    const StreamHandle& stream() const { return stream_; }

    // Read mode only: the first item whose name equals name exactly.
    StreamHandle OpenStream(const LVString16& name, int32_t mode) override;

    // Takes ownership of item.
    void addRegion(LVPDBContainerItem* item) { addItem(item); }
    // Drops every item (a failed open leaves the container empty).
    void clear() { clearItems(); }

private:
    StreamHandle stream_;
};

using PDBContainerHandle = Ref<LVPDBContainer>;
