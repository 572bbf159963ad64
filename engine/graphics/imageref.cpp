// Image streams by reference and the base64 stream over a document element.
#include "graphics/imageref.h"

#include <algorithm>
#include <cstring>

#include "dom/imagenames.h"
#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "foundation/log.h"
#include "streams/container.h"
#include "streams/memstream.h"
#include "streams/paths.h"

// ---- base64 stream -------------------------------------------------------------------------

namespace {

// 0-63 for the alphabet, -1 for a character to skip, -2 for '='.
// The value of each base64 character; -2 for the padding "=", which ends
// the data, -1 for what is skipped (white space and anything else).
struct Base64Table {
    int8_t value[256];
    constexpr Base64Table() : value() {
        for (int c = 0; c < 256; ++c) value[c] = -1;
        for (int c = 'A'; c <= 'Z'; ++c) value[c] = static_cast<int8_t>(c - 'A');
        for (int c = 'a'; c <= 'z'; ++c) value[c] = static_cast<int8_t>(c - 'a' + 26);
        for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<int8_t>(c - '0' + 52);
        value[static_cast<int>('+')] = 62;
        value[static_cast<int>('/')] = 63;
        value[static_cast<int>('=')] = -2;
    }
};
constexpr Base64Table kBase64;

// The table is filled at compile time, and a byte index always lands inside its 256 entries.
inline int base64Value(uint8_t c) { return kBase64.value[c]; }

// Gathers, in document order, the text nodes under element, or element itself if it is text.
// Children are walked with an explicit stack of (node, next child index) pairs instead of
// recursion. Elements deeper than 1024 levels are not entered, so their text is left out.
void collectTexts(ldomNode* element, std::vector<ldomNode*>& out) {
    if (!element) return;
    if (element->isText()) {
        out.push_back(element);
        return;
    }
    std::vector<std::pair<ldomNode*, int>> stack;
    stack.emplace_back(element, 0);
    while (!stack.empty()) {
        ldomNode* node = stack.back().first;
        int i = stack.back().second;
        if (i >= node->getChildCount()) {
            stack.pop_back();
            continue;
        }
        stack.back().second = i + 1;
        ldomNode* child = node->getChildNode(i);
        if (!child) continue;
        if (child->isText())
            out.push_back(child);
        else if (child->isElement() && stack.size() < 1024)
            stack.emplace_back(child, 0);
    }
}

}  // namespace

LVBase64NodeStream::LVBase64NodeStream(ldomNode* element) {
    collectTexts(element, texts_);
    setOpenMode(OpenModeRead);
}

// Rewinds to the first text; the next refill decodes from the beginning of the data.
void LVBase64NodeStream::restart() {
    textIndex_ = 0;
    textPos_ = 0;
    curData_ = nullptr;
    finished_ = false;
    bufLen_ = bufPos_ = 0;
    decodedBefore_ = 0;
}

// Returns the next 6-bit value, skipping characters that have no value. It gives -2 at the first
// '=' or after the last text, and keeps giving -2 until restart, because finished_ stays set.
int LVBase64NodeStream::nextSextet() {
    while (!finished_ && textIndex_ < texts_.size()) {
        if (!curData_) {
            // The text bytes stay valid while no other record is read: they
            // are fetched again for every refill.
            uint32_t len = 0;
            // A text whose bytes cannot be fetched, or one that is used up, moves the walk on to
            // the next text.
            if (!texts_[textIndex_]->getTextBytes(curData_, len) || textPos_ >= len) {
                curData_ = nullptr;
                ++textIndex_;
                textPos_ = 0;
                continue;
            }
            curLen_ = len;
        }
        while (textPos_ < curLen_) {
            int v = base64Value(static_cast<uint8_t>(curData_[textPos_++]));
            if (v == -2) {
                finished_ = true;
                return -2;
            }
            if (v >= 0) return v;
        }
        curData_ = nullptr;
        ++textIndex_;
        textPos_ = 0;
    }
    finished_ = true;
    return -2;
}

// Decodes the next buffer: decodedBefore_ grows by the previous buffer's length, so the stream
// position is always decodedBefore_ + bufPos_. Groups are taken four characters at a time while
// all four are data characters in the current text. Otherwise the loop reads one sextet at a time,
// across skipped characters and text boundaries.
bool LVBase64NodeStream::refill() {
    decodedBefore_ += bufLen_;
    bufLen_ = bufPos_ = 0;
    // Clearing curData_ makes nextSextet fetch the text bytes afresh, so the fast path runs only
    // after the first sextet of this refill has been read.
    curData_ = nullptr;
    while (bufLen_ + 3 <= static_cast<int>(sizeof(buf_)) && !finished_) {
        // Whole groups straight from the text while it has them.
        if (curData_ && textPos_ + 4 <= curLen_) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(curData_) + textPos_;
            int a = base64Value(p[0]), b = base64Value(p[1]), c = base64Value(p[2]),
                d = base64Value(p[3]);
            // Negative values set the sign bit, so the OR is non-negative only when all four are
            // data characters. Example: "TWFu" gives 19, 22, 5, 46 and the bytes 0x4D 0x61 0x6E.
            if ((a | b | c | d) >= 0) {
                buf_[bufLen_++] = static_cast<uint8_t>((a << 2) | (b >> 4));
                buf_[bufLen_++] = static_cast<uint8_t>((b << 4) | (c >> 2));
                buf_[bufLen_++] = static_cast<uint8_t>((c << 6) | d);
                textPos_ += 4;
                continue;
            }
        }
        int s[4];
        int n = 0;
        while (n < 4) {
            int v = nextSextet();
            if (v < 0) break;
            s[n++] = v;
        }
        // A partial final group: 2 sextets give one byte, 3 give two.
        if (n >= 2) buf_[bufLen_++] = static_cast<uint8_t>((s[0] << 2) | (s[1] >> 4));
        if (n >= 3) buf_[bufLen_++] = static_cast<uint8_t>((s[1] << 4) | (s[2] >> 2));
        if (n == 4) buf_[bufLen_++] = static_cast<uint8_t>((s[2] << 6) | s[3]);
        // Fewer than four sextets means the data has ended, so the buffer is returned as it
        // stands.
        if (n < 4) break;
    }
    curData_ = nullptr;
    return bufLen_ > 0;
}

lvsize_t LVBase64NodeStream::GetSize() {
    // The size is worked out only on the first call and then kept in size_; the count is capped at
    // kMaxStreamSize.
    if (size_ < 0) {
        // One counting pass from the start; the position is kept.
        int64_t keep = pos_;
        restart();
        int64_t total = 0;
        while (refill()) total += bufLen_;
        size_ = std::min<int64_t>(total, kMaxStreamSize);
        restart();
        pos_ = 0;
        // Seeking back to the old position decodes forward again from the start.
        Seek(static_cast<lvpos_t>(keep), SeekFromStart, nullptr);
    }
    return static_cast<lvsize_t>(size_);
}

LVResult LVBase64NodeStream::Seek(lvpos_t offset, int32_t origin, lvpos_t* newPosition) {
    int64_t target;
    if (origin == SeekFromStart)
        target = offset;
    else if (origin == SeekFromCurrent)
        target = pos_ + offset;
    else if (origin == SeekFromEnd)
        target = static_cast<int64_t>(GetSize()) + offset;
    else
        return ResultFail;
    if (target < 0 || target > kMaxStreamSize) return ResultFail;
    if (size_ >= 0 && target > size_) return ResultFail;
    // Decoding only goes forward, so a target before the current buffer decodes again from the
    // first text.
    if (target < decodedBefore_) restart();
    // Decode forward until the target lies in (or just after) the buffer.
    while (target > decodedBefore_ + bufLen_) {
        if (!refill()) {
            // Past the end of the data.
            size_ = decodedBefore_ + bufLen_;
            return ResultFail;
        }
    }
    // A target equal to the buffer's end leaves bufPos_ at bufLen_, and the next Read refills.
    bufPos_ = static_cast<int>(target - decodedBefore_);
    pos_ = target;
    if (newPosition) *newPosition = static_cast<lvpos_t>(pos_);
    return ResultOk;
}

// Copies out of the buffer and refills as it empties. At the end of the data it returns ResultOk
// with fewer bytes than asked, and *bytesRead tells how many.
LVResult LVBase64NodeStream::Read(void* buffer, lvsize_t count, lvsize_t* bytesRead) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    lvsize_t done = 0;
    while (done < count) {
        if (bufPos_ >= bufLen_) {
            if (!refill()) break;
        }
        lvsize_t n = std::min<lvsize_t>(count - done, static_cast<lvsize_t>(bufLen_ - bufPos_));
        std::memcpy(out + done, buf_ + bufPos_, n);
        bufPos_ += static_cast<int>(n);
        done += n;
    }
    pos_ += done;
    if (bytesRead) *bytesRead = done;
    return ResultOk;
}

// At the end of the buffer the next one is decoded to find out; the position stays the same, as it
// equals the new buffer's start.
bool LVBase64NodeStream::Eof() {
    if (bufPos_ < bufLen_) return false;
    return !refill();
}

// ---- resolving references ------------------------------------------------------------------

const char* imageRefKindName(ImageRefKind kind) {
    // Missing, and any value not listed, give "missing".
    switch (kind) {
        case ImageRefKind::Blob:
            return "blob";
        case ImageRefKind::Base64Node:
            return "base64";
        case ImageRefKind::ContainerItem:
            return "container";
        case ImageRefKind::Missing:
            break;
    }
    return "missing";
}

namespace {

// A path that leaves the book's folder ("..", absolute) is not looked up.
bool safeRelativePath(const LVString16& path) {
    // Rejects empty paths, paths starting with a slash or backslash, and drive paths such as
    // "C:x". Each segment between separators is then checked, so "img/../a.png" fails while
    // "a..b.png" passes.
    if (path.empty() || path[0] == u'/' || path[0] == u'\\') return false;
    if (path.length() >= 2 && path[1] == u':') return false;
    int32_t start = 0;
    for (int32_t i = 0; i <= path.length(); ++i) {
        if (i == path.length() || path[i] == u'/' || path[i] == u'\\') {
            if (i - start == 2 && path[start] == u'.' && path[start + 1] == u'.') return false;
            start = i + 1;
        }
    }
    return true;
}

// "kindle:embed:XXXX[?...]" names the resource record XXXX (base 32, digits
// 0-9 and A-V, counted from 1) of a KF8 book: the container item
// "mobi_image_" + (XXXX - 1). Empty when ref has another form.
LVString16 kindleEmbedName(const LVString16& ref) {
    static const LVString16 kPrefix("kindle:embed:");
    if (!ref.hasPrefix(kPrefix)) return LVString16();
    int64_t n = 0;
    int digits = 0;
    // Digits end at '?' or '#', and lower-case letters count like upper case. Example:
    // "kindle:embed:000A?mime=image/jpeg" reads 10 and names mobiImageName(9). More than six
    // digits, or any other character, gives an empty name.
    for (int32_t i = kPrefix.length(); i < ref.length() && ref[i] != u'?' && ref[i] != u'#'; ++i) {
        lvchar16 c = ref[i];
        int v = c >= u'0' && c <= u'9'   ? c - u'0'
                : c >= u'A' && c <= u'V' ? c - u'A' + 10
                : c >= u'a' && c <= u'v' ? c - u'a' + 10
                                         : -1;
        if (v < 0 || ++digits > 6) return LVString16();
        n = n * 32 + v;
    }
    if (digits == 0 || n < 1) return LVString16();
    return mobiImageName(n - 1);
}

StreamHandle openInContainer(LVContainer* container, const LVString16& path) {
    if (!container || !safeRelativePath(path)) return StreamHandle();
    return container->OpenStream(path, OpenModeRead);
}

// Tries, in order: a document blob for "@blob#name", then the element whose id follows "#", read
// as base64 text. After that come container paths: the Kindle embed name, ref under the code base,
// ref alone, and last the "<book name>_img/" folder with ref and with only its file name. *kind is
// set only when a stream is found.
StreamHandle findImageStream(ldomDocument* doc, const LVString16& ref, ImageRefKind* kind) {
    static const LVString16 kBlobPrefix("@blob#");
    if (ref.hasPrefix(kBlobPrefix)) {
        StreamHandle s = doc->blobSink().openBlob(ref.substr(kBlobPrefix.length()));
        if (s && kind) *kind = ImageRefKind::Blob;
        if (!s) LOG_ERROR("Cannot open stream by name %s", encodeUtf8(ref).c_str());
        return s;
    }
    // ref is not empty here, because openImageStream returns before the call when it is.
    if (ref[0] == u'#') {
        ldomNode* node = doc->getNodeByIdValue(ref.substr(1));
        if (!node || !node->isElement()) {
            LOG_ERROR("Cannot open stream by name %s", encodeUtf8(ref).c_str());
            return StreamHandle();
        }
        if (kind) *kind = ImageRefKind::Base64Node;
        StreamHandle s(new LVBase64NodeStream(node));
        s->SetName(ref);
        return s;
    }
    LVContainer* container = doc->getContainer().get();
    LVString16 codeBase;
    if (doc->getProps()) doc->getProps()->getString("doc.file.code.base", codeBase);
    StreamHandle s;
    LVString16 embedded = kindleEmbedName(ref);
    if (!embedded.empty()) s = openInContainer(container, embedded);
    if (!s) s = openInContainer(container, combinePaths(codeBase, ref));
    if (!s && !codeBase.empty()) s = openInContainer(container, ref);
    if (!s) {
        // The folder named after the book file with "_img" appended.
        LVString16 fileName;
        if (doc->getProps()) doc->getProps()->getString("doc.file.name", fileName);
        LVString16 base = extractBaseName(fileName);
        if (!base.empty()) {
            LVString16 folder = combinePaths(codeBase, base + LVString16("_img/"));
            s = openInContainer(container, folder + ref);
            if (!s) s = openInContainer(container, folder + extractFileName(ref));
        }
    }
    if (!s) {
        LOG_ERROR("Cannot open stream by name %s", encodeUtf8(ref).c_str());
        return StreamHandle();
    }
    if (kind) *kind = ImageRefKind::ContainerItem;
    return s;
}

}  // namespace

StreamHandle openImageStream(ldomDocument* doc, const LVString16& ref, ImageRefKind* kind) {
    // Missing is set first, so a failed lookup leaves it in *kind.
    if (kind) *kind = ImageRefKind::Missing;
    if (!doc || ref.empty()) return StreamHandle();
    StreamHandle s = findImageStream(doc, ref, kind);
    // Each failed lookup is reported to the document through noteMissingObject.
    if (!s) doc->noteMissingObject();
    return s;
}
