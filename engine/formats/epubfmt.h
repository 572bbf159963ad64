// EPUB books: a ZIP archive holding a package document (OPF) with the book's
// metadata, the list of its files (manifest) and their reading order
// (spine), a table of contents (NCX, or an EPUB 3 navigation document), and
// optionally a list of obfuscated or encrypted members (encryption.xml).
//
// The spine's XHTML files are merged into one document under DocFragment
// elements (ids "_doc_fragment_<k>", k the spine position), so that links
// between the files resolve inside the tree.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dom/dochooks.h"
#include "dom/xmlcallback.h"
#include "formats/fileparser.h"
#include "foundation/lvstring.h"
#include "streams/container.h"
#include "streams/streamproxy.h"

class ldomDocument;

// Adobe's font obfuscation: the first 1024 bytes XORed with the 16 bytes of
// the book's UUID identifier.
constexpr const char* kAdobeFontAlgorithm = "http://ns.adobe.com/pdf/enc#RC";
// The IDPF font obfuscation: the first 1040 bytes XORed with the SHA-1 of the
// book's unique identifier (whitespace removed).
constexpr const char* kIdpfFontAlgorithm = "http://www.idpf.org/2008/embedding";

// True when stream is a ZIP archive whose "mimetype" member (5 to 99 bytes),
// cut at the first byte below 0x20 or above 0x7F, reads
// "application/epub+zip".
bool epubDetect(const StreamHandle& stream);

// The package path that META-INF/container.xml names: the first rootfile's
// full-path when its media-type is exactly "application/oebps-package+xml";
// empty otherwise.
LVString16 epubRootFilePath(const ContainerHandle& archive);

// One member named in encryption.xml.
struct EpubEncryptedItem {
    LVString16 uri;        // "/" + the member's path in the archive
    LVString16 algorithm;  // the EncryptionMethod's Algorithm URI
};

// The 16-byte Adobe key from an identifier: a leading "urn:uuid:" dropped,
// every two hexadecimal digits one byte (other characters skipped, a digit
// left over dropped). Anything but 16 bytes means no key.
std::vector<uint8_t> epubAdobeKey(const LVString16& identifier);
// The 20-byte IDPF key: SHA-1 of the UTF-8 identifier without whitespace.
std::vector<uint8_t> epubIdpfKey(const LVString16& identifier);

// A member read through its de-obfuscation: every byte at stream position q
// below span is XORed with key[q mod key size]. The position is the wrapped
// stream's, so any seek order gives the same bytes. A key of the wrong size
// (not 16 for Adobe, 20 for IDPF) leaves the bytes as they are.
class FontDemanglingStream : public StreamProxy {
public:
    using StreamProxy::Read;
    FontDemanglingStream(StreamHandle base, std::vector<uint8_t> key, int32_t span);

    LVResult Read(void* buffer, lvsize_t count, lvsize_t* bytesRead) override;
    int ReadByte() override;
    // The wrapped stream's buffers would show the obfuscated bytes: buffers
    // are copies read through this stream.
    StreamBufferHandle GetReadBuffer(lvpos_t position, lvsize_t size) override;
    StreamBufferHandle GetWriteBuffer(lvpos_t position, lvsize_t size) override;
    LVResult Write(const void* buffer, lvsize_t count, lvsize_t* bytesWritten) override;

private:
    std::vector<uint8_t> key_;
    int32_t span_;
};

// The book's archive as the document's container: members named in
// encryption.xml with a font obfuscation open de-obfuscated; everything else
// is the archive's.
class EncryptedDataContainer : public LVContainer {
public:
    using LVContainer::GetObjectInfo;
    using LVContainer::GetSize;

    explicit EncryptedDataContainer(ContainerHandle archive) : archive_(std::move(archive)) {}

    // Reads META-INF/encryption.xml (absent: no items). False when it exists
    // but cannot be read.
    bool readEncryptionList();
    void addItem(const LVString16& uri, const LVString16& algorithm);
    const std::vector<EpubEncryptedItem>& items() const { return items_; }
    // The first item whose algorithm is neither font obfuscation, or null:
    // such a book is really encrypted.
    const EpubEncryptedItem* findRealEncryption() const;
    // The keys for the two obfuscations (see epubAdobeKey, epubIdpfKey).
    void setAdobeKey(std::vector<uint8_t> key) { adobeKey_ = std::move(key); }
    void setIdpfKey(std::vector<uint8_t> key) { idpfKey_ = std::move(key); }
    const std::vector<uint8_t>& adobeKey() const { return adobeKey_; }
    const std::vector<uint8_t>& idpfKey() const { return idpfKey_; }

    LVString16 GetName() override { return archive_->GetName(); }
    void SetName(const LVString16& name) override { archive_->SetName(name); }
    LVContainer* GetContainer() override { return archive_->GetContainer(); }
    LVContainerItemInfo* GetObjectInfo(int32_t index) override {
        return archive_->GetObjectInfo(index);
    }
    const LVContainerItemInfo* GetObjectInfo(int32_t index) const override {
        const LVContainer* archive = archive_.get();
        return archive->GetObjectInfo(index);
    }
    int32_t GetObjectCount() const override { return archive_->GetObjectCount(); }
    const LVContainerItemInfo* FindObjectInfo(const LVString16& name) override {
        return archive_->FindObjectInfo(name);
    }
    // The member, wrapped in a FontDemanglingStream when encryption.xml
    // names it (with or without a leading "/", case-sensitive) with a font
    // obfuscation.
    StreamHandle OpenStream(const LVString16& name, int32_t mode) override;
    const ContainerHandle& archive() const { return archive_; }

private:
    ContainerHandle archive_;
    std::vector<EpubEncryptedItem> items_;
    std::vector<uint8_t> adobeKey_;
    std::vector<uint8_t> idpfKey_;
};

// What EPUB loading needs from the drawing side. The defaults work without
// it: a cover is accepted when its header is that of a PNG, JPEG or GIF
// image with a size, and fonts are not registered anywhere.
class EpubResourceHooks {
public:
    virtual ~EpubResourceHooks() = default;
    // True when stream holds an image that can be shown; width and height
    // receive its size.
    virtual bool imageSize(const StreamHandle& stream, int& width, int& height);
    // The document's embedded fonts are known (doc.embeddedFonts()): make
    // them available to this document's drawing.
    virtual void registerFonts(ldomDocument& doc) { (void)doc; }
};

// The size from the header of a PNG, JPEG or GIF image; false for anything
// else or a size of 0.
bool sniffImageSize(const StreamHandle& stream, int& width, int& height);

// Scans CSS text for @font-face rules; each rule with a src url adds a font
// whose url is resolved against the folder base.
void parseFontFaces(const LVString8& css, const LVString16& base,
                    std::vector<ldomEmbeddedFont>& fonts);

// What one book may make the reader unpack: the bytes of its parts in all
// (package, contents, style sheets, spine files), and how many spine
// entries may name a file that an earlier entry named already.
struct EpubLimits {
    uint64_t unpackedBytes = kMaxUnpackedBookBytes;
    int spineRepeats = 16;
};

// Reads the EPUB book in stream into doc (an empty document set up by the
// view). The spine is merged while it keeps within limits: a file past the
// unpacked budget, or a repeat past the allowed number, ends the merge and
// marks the document as loaded in part (noteLoadTruncated). Fills doc.title, doc.authors,
// doc.language, doc.series.*, doc.cover.file and the other doc.* values the package gives; makes
// the book's archive (through EncryptedDataContainer) the document's container; builds the table of
// contents. A really encrypted book becomes a short message document (still true). False when the
// archive, its container.xml, its package or its spine is unusable, or no spine file could be
// parsed.
//
// With preview, only the book's start is merged: the spine files up to
// preview->stopAfterBytes unpacked bytes (at least one file, whole files).
// preview->cut tells whether files were left out; mergedBytes and
// spineBytes are the unpacked bytes merged and those of every spine file.
struct EpubPreview {
    uint64_t stopAfterBytes = 0;
    bool cut = false;
    uint64_t mergedBytes = 0;
    uint64_t spineBytes = 0;
};
bool epubImport(const StreamHandle& stream, ldomDocument* doc,
                LVParserProgressListener* progress = nullptr, EpubResourceHooks* hooks = nullptr,
                const EpubLimits& limits = EpubLimits(), EpubPreview* preview = nullptr);
