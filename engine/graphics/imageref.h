// Image streams by reference: how a document turns an image element's
// reference into the bytes of the picture.
//
//   "@blob#name"  the blob stored under "name" in the document's blob store;
//   "#id"         the base64 text of the element with that id (a FictionBook
//                 `binary`), decoded on the fly;
//   anything else the file of that name in the book's container, resolved
//                 against the code base (doc.file.code.base), and failing that
//                 in the folder named after the book file plus "_img".
#pragma once

#include <cstdint>
#include <vector>

#include "dom/blobcache.h"
#include "dom/dochooks.h"
#include "foundation/lvstring.h"
#include "streams/stream.h"

class ldomDocument;
class ldomNode;

// A read-only stream decoding the base64 text of an element's descendant
// text nodes in document order. Characters outside the base64 alphabet are
// skipped; '=' ends the data (a partial final group still gives its one or two
// bytes). Reading goes through a small buffer; a backward seek restarts the
// decoding from the first text node. The size is found by one counting pass,
// then kept.
class LVBase64NodeStream : public LVNamedStream {
public:
    using LVNamedStream::GetSize;
    using LVNamedStream::Read;

    explicit LVBase64NodeStream(ldomNode* element);
    lvsize_t GetSize() override;
    LVResult Seek(lvpos_t offset, int32_t origin, lvpos_t* newPosition) override;
    LVResult SetSize(lvsize_t) override { return ResultFail; }
    LVResult Read(void* buffer, lvsize_t count, lvsize_t* bytesRead) override;
    LVResult Write(const void*, lvsize_t, lvsize_t* bytesWritten) override {
        if (bytesWritten) *bytesWritten = 0;
        return ResultFail;
    }
    bool Eof() override;

private:
    void restart();
    // Decodes more bytes into the buffer; false at the end of the data.
    bool refill();
    // The next base64 character's 6-bit value, -2 at '=' or the end of the text.
    int nextSextet();

    std::vector<ldomNode*> texts_;
    size_t textIndex_ = 0;           // the text node being read
    uint32_t textPos_ = 0;           // byte offset in it
    const char* curData_ = nullptr;  // its bytes, during one refill
    uint32_t curLen_ = 0;
    bool finished_ = false;
    uint8_t buf_[128] = {};
    int bufLen_ = 0;
    int bufPos_ = 0;
    int64_t decodedBefore_ = 0;  // bytes decoded before buf_[0]
    int64_t pos_ = 0;
    int64_t size_ = -1;  // -1 until counted
};

// How an image reference resolved.
enum class ImageRefKind {
    Missing,
    Blob,
    Base64Node,
    ContainerItem,
};
const char* imageRefKindName(ImageRefKind kind);

// Opens the stream an image reference names in the document (see the top of
// this file); null when it cannot be found. kind (may be null) says how it
// resolved.
StreamHandle openImageStream(ldomDocument* doc, const LVString16& ref,
                             ImageRefKind* kind = nullptr);
