// EPUB books: detection, the package and its metadata, font de-obfuscation,
// merging the spine and the table of contents.
#include "formats/epubfmt.h"

#include <nettle/sha1.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "dom/position.h"
#include "dom/toc.h"
#include "dom/writer.h"
#include "formats/xmlparser.h"
#include "foundation/log.h"
#include "foundation/textutil.h"
#include "streams/paths.h"

namespace {

// Package, contents and encryption files larger than this are refused: no
// real one comes near, and a member that inflates without end must not
// fill the memory.
constexpr lvsize_t kMaxPackageFileSize = 64u << 20;
// CSS files scanned for @font-face rules.
constexpr lvsize_t kMaxCssFileSize = 8u << 20;
// Manifest items and spine references read.
constexpr int kMaxManifestItems = 49999;
// Table-of-contents entries per level, nesting depth, and in all.
constexpr int kMaxTocChildren = 5000;
constexpr int kMaxTocDepth = 1000;
constexpr int kMaxTocEntries = 100000;
// Fonts taken from the style sheets.
constexpr size_t kMaxFonts = 1024;

// The unpacked bytes the content of one book may still take (spine files,
// style sheets scanned for fonts, the cover): each file is taken whole
// before it is read, by the size its archive entry gives (which the entry's
// stream never reads past).
class UnpackBudget {
public:
    explicit UnpackBudget(uint64_t bytes) : left_(bytes) {}
    // False, taking nothing, for a missing stream, one of unknown size or
    // one larger than what is left.
    bool take(const StreamHandle& stream) {
        if (!stream) return false;
        lvsize_t size = stream->GetSize();
        if (size == kUnknownSize || static_cast<uint64_t>(size) > left_) return false;
        left_ -= static_cast<uint64_t>(size);
        return true;
    }
    uint64_t left() const { return left_; }

private:
    uint64_t left_;
};

LVString16 s16(const char* ascii) { return LVString16(ascii); }
std::string utf8(const LVString16& s) { return encodeUtf8(s).c_str(); }

// ---- a small element tree for the package files --------------------------------

// container.xml, the OPF, the NCX, the navigation document and
// encryption.xml are read into this tree: names without their prefixes,
// attributes by local name, the text of each element. Elements below depth
// kMaxDepth are not kept (their text goes to the deepest kept element), and
// the tree stops growing at kMaxNodes elements.
class XmlTree : public LVXMLParserCallback {
public:
    static constexpr int kMaxDepth = 1000;
    static constexpr size_t kMaxNodes = 2000000;

    struct Node {
        LVString16 name;
        std::vector<std::pair<LVString16, LVString16>> attrs;
        std::u16string text;  // the element's own text runs, separated by spaces
        std::vector<int> children;
        int parent = -1;
    };

    XmlTree() { nodes_.push_back(Node()); }  // 0: the document node

    // Parses stream as XML; false when nothing was read.
    bool parse(const StreamHandle& stream) {
        if (!stream) return false;
        lvsize_t size = stream->GetSize();
        if (size == kUnknownSize || size > kMaxPackageFileSize) {
            LOG_ERROR("EPUB: %s is too large (%u bytes)", utf8(stream->GetName()).c_str(), size);
            return false;
        }
        stream->SetPos(0);
        LVXMLParser parser(stream, this, true, false);
        parser.CheckFormat();  // detects the encoding; the package is XML whatever it says
        return parser.Parse() && nodes_.size() > 1;
    }

    const Node& node(int i) const { return nodes_[static_cast<size_t>(i)]; }
    int root() const { return 0; }

    // The index-th child element called name (any prefix), or -1.
    int child(int parent, const char* name, int index = 0) const {
        if (parent < 0) return -1;
        for (int c : node(parent).children) {
            if (node(c).name == name && index-- == 0) return c;
        }
        return -1;
    }
    // Follows "a/b/c" from parent, taking the first match at each step.
    int path(int parent, const char* p) const {
        int at = parent;
        std::string step;
        for (const char* c = p;; ++c) {
            if (*c == '/' || *c == 0) {
                at = child(at, step.c_str());
                if (at < 0 || *c == 0) return at;
                step.clear();
            } else {
                step.push_back(*c);
            }
        }
    }
    LVString16 attr(int n, const char* name) const {
        if (n < 0) return LVString16();
        for (const auto& a : node(n).attrs)
            if (a.first == name) return a.second;
        return LVString16();
    }
    bool hasAttr(int n, const char* name) const {
        if (n < 0) return false;
        for (const auto& a : node(n).attrs)
            if (a.first == name) return true;
        return false;
    }
    // The text of the element and its descendants in document order, runs
    // joined by single spaces, trimmed.
    LVString16 text(int n) const {
        if (n < 0) return LVString16();
        std::u16string out;
        std::vector<std::pair<int, size_t>> stack;
        stack.emplace_back(n, 0);
        appendRun(out, node(n).text.data(), node(n).text.size());
        while (!stack.empty()) {
            auto& [at, i] = stack.back();
            if (i >= node(at).children.size()) {
                stack.pop_back();
                continue;
            }
            int c = node(at).children[i++];
            appendRun(out, node(c).text.data(), node(c).text.size());
            stack.emplace_back(c, 0);
        }
        return LVString16(out.data(), static_cast<int32_t>(out.size()));
    }
    // Every element called name under n, in document order (iterative).
    std::vector<int> findAll(int n, const char* name) const {
        std::vector<int> out;
        std::vector<int> stack{n};
        while (!stack.empty()) {
            int at = stack.back();
            stack.pop_back();
            if (at != n && node(at).name == name) out.push_back(at);
            const auto& ch = node(at).children;
            for (auto it = ch.rbegin(); it != ch.rend(); ++it) stack.push_back(*it);
        }
        return out;
    }

    // ---- parser events ----
    void OnStop() override {}
    ldomNode* OnTagOpen(const lvchar16* prefix, const lvchar16* name) override {
        (void)prefix;
        if (name && name[0] == u'?') {  // processing instructions close at once
            ++ignored_;
            return nullptr;
        }
        if (ignored_ > 0 || static_cast<int>(stack_.size()) >= kMaxDepth ||
            nodes_.size() >= kMaxNodes) {
            ++ignored_;
            return nullptr;
        }
        int parent = stack_.empty() ? 0 : stack_.back();
        Node n;
        n.name = LVString16(name ? name : u"");
        n.parent = parent;
        nodes_.push_back(std::move(n));
        int index = static_cast<int>(nodes_.size()) - 1;
        nodes_[static_cast<size_t>(parent)].children.push_back(index);
        stack_.push_back(index);
        return nullptr;
    }
    void OnTagBody() override {}
    void OnTagClose(const lvchar16* prefix, const lvchar16* name) override {
        (void)prefix;
        if (ignored_ > 0) {
            --ignored_;
            return;
        }
        // A closing tag closes the innermost open element of its name and
        // everything inside it; one that matches nothing open is ignored.
        LVString16 n(name ? name : u"");
        for (size_t i = stack_.size(); i-- > 0;) {
            if (nodes_[static_cast<size_t>(stack_[i])].name == n) {
                stack_.resize(i);
                return;
            }
        }
    }
    void OnAttribute(const lvchar16* prefix, const lvchar16* name, const lvchar16* value) override {
        (void)prefix;
        if (ignored_ > 0 || stack_.empty()) return;
        Node& n = nodes_[static_cast<size_t>(stack_.back())];
        if (n.attrs.size() >= 256) return;
        n.attrs.emplace_back(LVString16(name ? name : u""), LVString16(value ? value : u""));
    }
    void OnText(const lvchar16* text, int32_t length, uint32_t flags) override {
        (void)flags;
        if (stack_.empty() || textChars_ > (32 << 20)) return;
        textChars_ += length;
        Node& n = nodes_[static_cast<size_t>(stack_.back())];
        appendRun(n.text, text, static_cast<size_t>(length > 0 ? length : 0));
    }
    bool OnBlob(const LVString16&, const uint8_t*, int32_t) override { return false; }

private:
    // Appends run without its leading and trailing spaces and tabs, after a space
    // when out has text. The text grows geometrically: an element made of
    // many runs costs linear time.
    static void appendRun(std::u16string& out, const lvchar16* run, size_t length) {
        auto blank = [](lvchar16 c) { return c == u' ' || c == u'\t'; };
        size_t a = 0, b = length;
        while (a < b && blank(run[a])) ++a;
        while (b > a && blank(run[b - 1])) --b;
        if (a == b) return;
        if (!out.empty()) out += u' ';
        out.append(run + a, b - a);
    }

    std::vector<Node> nodes_;
    std::vector<int> stack_;
    int ignored_ = 0;
    int64_t textChars_ = 0;
};

// Reads the whole stream (at most limit bytes); false when it is larger or
// a read fails.
bool readAll(const StreamHandle& stream, lvsize_t limit, std::string& out) {
    out.clear();
    if (!stream) return false;
    lvsize_t size = stream->GetSize();
    if (size == kUnknownSize || size > limit) return false;
    stream->SetPos(0);
    out.resize(size);
    lvsize_t got = 0;
    while (got < size) {
        lvsize_t n = 0;
        if (stream->Read(&out[got], size - got, &n) != ResultOk || n == 0) break;
        got += n;
    }
    out.resize(got);
    return got == size;
}

bool hasToken(const LVString16& list, const char* token) {
    int32_t i = 0;
    const int32_t len = list.length();
    while (i < len) {
        while (i < len &&
               (list[i] == u' ' || list[i] == u'\t' || list[i] == u'\n' || list[i] == u'\r'))
            ++i;
        int32_t start = i;
        while (i < len &&
               !(list[i] == u' ' || list[i] == u'\t' || list[i] == u'\n' || list[i] == u'\r'))
            ++i;
        if (i > start && list.substr(start, i - start) == token) return true;
    }
    return false;
}

// An href of a package file, resolved against its folder: the path part
// percent-decoded, "./" and "../" resolved; the fragment is dropped.
LVString16 resolveHref(const LVString16& folder, const LVString16& href) {
    int32_t hash = href.indexOf(u'#');
    LVString16 path = hash < 0 ? href : href.substr(0, hash);
    return resolveArchivePath(folder, decodePercentEscapes(path));
}

}  // namespace

// ---- detection ------------------------------------------------------------------

bool epubDetect(const StreamHandle& stream) {
    if (!stream) return false;
    ContainerHandle arc = openArchive(stream);
    if (!arc) return false;
    StreamHandle mime = arc->OpenStream(u"mimetype", OpenModeRead);
    if (!mime) return false;
    lvsize_t size = mime->GetSize();
    if (size == kUnknownSize || size < 5 || size > 99) return false;
    std::string bytes;
    if (!readAll(mime, 99, bytes)) return false;
    size_t end = 0;
    while (end < bytes.size()) {
        unsigned char c = static_cast<unsigned char>(bytes[end]);
        if (c < 0x20 || c > 0x7F) break;
        ++end;
    }
    return bytes.compare(0, end, "application/epub+zip") == 0 && end == 20;
}

LVString16 epubRootFilePath(const ContainerHandle& archive) {
    if (!archive) return LVString16();
    XmlTree tree;
    if (!tree.parse(archive->OpenStream(u"META-INF/container.xml", OpenModeRead)))
        return LVString16();
    int rootfile = tree.path(tree.root(), "container/rootfiles/rootfile");
    LVString16 path = tree.attr(rootfile, "full-path");
    LVString16 type = tree.attr(rootfile, "media-type");
    if (path.empty() || type != "application/oebps-package+xml") return LVString16();
    return path;
}

// ---- keys and de-obfuscation ------------------------------------------------------

std::vector<uint8_t> epubAdobeKey(const LVString16& identifier) {
    LVString16 id = identifier;
    if (id.hasPrefix("urn:uuid:")) id = id.substr(9);
    std::vector<uint8_t> key;
    int high = -1;
    for (int32_t i = 0; i < id.length(); ++i) {
        int v = hexDigitValue(id[i]);
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            key.push_back(static_cast<uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return key;
}

std::vector<uint8_t> epubIdpfKey(const LVString16& identifier) {
    // Built in a buffer that grows geometrically: appending to a string one
    // character at a time copies the string every time.
    std::u16string id;
    id.reserve(static_cast<size_t>(identifier.length()));
    for (int32_t i = 0; i < identifier.length(); ++i) {
        lvchar16 c = identifier[i];
        if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') continue;
        id += c;
    }
    LVString8 bytes = encodeUtf8(id.data(), id.size());
    sha1_ctx ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, static_cast<size_t>(bytes.length()),
                reinterpret_cast<const uint8_t*>(bytes.c_str()));
    std::vector<uint8_t> key(SHA1_DIGEST_SIZE);
    sha1_digest(&ctx, SHA1_DIGEST_SIZE, key.data());
    return key;
}

FontDemanglingStream::FontDemanglingStream(StreamHandle base, std::vector<uint8_t> key,
                                           int32_t span)
    : StreamProxy(std::move(base)), key_(std::move(key)), span_(span) {}

LVResult FontDemanglingStream::Read(void* buffer, lvsize_t count, lvsize_t* bytesRead) {
    lvpos_t start = GetPos();
    lvsize_t got = 0;
    LVResult r = StreamProxy::Read(buffer, count, &got);
    if (bytesRead) *bytesRead = got;
    if (start < 0 || key_.empty() || !buffer) return r;
    auto* bytes = static_cast<uint8_t*>(buffer);
    const int64_t keySize = static_cast<int64_t>(key_.size());
    for (lvsize_t i = 0; i < got; ++i) {
        int64_t q = static_cast<int64_t>(start) + i;
        if (q >= span_) break;
        bytes[i] ^= key_[static_cast<size_t>(q % keySize)];
    }
    return r;
}

int FontDemanglingStream::ReadByte() {
    uint8_t b = 0;
    lvsize_t n = 0;
    if (Read(&b, 1, &n) != ResultOk || n != 1) return -1;
    return b;
}

StreamBufferHandle FontDemanglingStream::GetReadBuffer(lvpos_t position, lvsize_t size) {
    return LVDefStreamBuffer::create(StreamHandle(this), position, size, true);
}

StreamBufferHandle FontDemanglingStream::GetWriteBuffer(lvpos_t position, lvsize_t size) {
    (void)position;
    (void)size;
    return StreamBufferHandle();
}

LVResult FontDemanglingStream::Write(const void* buffer, lvsize_t count, lvsize_t* bytesWritten) {
    (void)buffer;
    (void)count;
    if (bytesWritten) *bytesWritten = 0;
    return ResultFail;
}

void EncryptedDataContainer::addItem(const LVString16& uri, const LVString16& algorithm) {
    if (uri.empty() || algorithm.empty()) return;
    LVString16 name = decodePercentEscapes(uri);
    if (name.empty() || (name[0] != u'/' && name[0] != u'\\')) name = LVString16(u"/") + name;
    items_.push_back(EpubEncryptedItem{name, algorithm});
}

bool EncryptedDataContainer::readEncryptionList() {
    StreamHandle s = archive_->OpenStream(u"META-INF/encryption.xml", OpenModeRead);
    if (!s) return true;
    XmlTree tree;
    if (!tree.parse(s)) return false;
    int enc = tree.child(tree.root(), "encryption");
    if (enc < 0) return true;
    for (int data : tree.findAll(enc, "EncryptedData")) {
        LVString16 algorithm = tree.attr(tree.child(data, "EncryptionMethod"), "Algorithm");
        LVString16 uri = tree.attr(tree.path(data, "CipherData/CipherReference"), "URI");
        addItem(uri, algorithm);
        if (items_.size() >= 100000) break;
    }
    if (!items_.empty()) LOG_DEBUG("EPUB: encrypted items detected");
    return true;
}

const EpubEncryptedItem* EncryptedDataContainer::findRealEncryption() const {
    for (const EpubEncryptedItem& item : items_) {
        if (item.algorithm != kAdobeFontAlgorithm && item.algorithm != kIdpfFontAlgorithm) {
            LOG_DEBUG("unsupported encryption method: %s", utf8(item.algorithm).c_str());
            return &item;
        }
    }
    return nullptr;
}

StreamHandle EncryptedDataContainer::OpenStream(const LVString16& name, int32_t mode) {
    StreamHandle s = archive_->OpenStream(name, mode);
    if (!s || items_.empty()) return s;
    LVString16 key = name;
    if (key.empty() || (key[0] != u'/' && key[0] != u'\\')) key = LVString16(u"/") + key;
    for (const EpubEncryptedItem& item : items_) {
        if (item.uri != key) continue;
        if (item.algorithm == kAdobeFontAlgorithm) {
            if (adobeKey_.size() != 16) return s;
            return StreamHandle(new FontDemanglingStream(s, adobeKey_, 1024));
        }
        if (item.algorithm == kIdpfFontAlgorithm) {
            if (idpfKey_.size() != 20) return s;
            return StreamHandle(new FontDemanglingStream(s, idpfKey_, 1040));
        }
        return s;
    }
    return s;
}

// ---- cover images -------------------------------------------------------------------

bool sniffImageSize(const StreamHandle& stream, int& width, int& height) {
    width = height = 0;
    if (!stream) return false;
    stream->SetPos(0);
    uint8_t h[32] = {};
    lvsize_t n = 0;
    if (stream->Read(h, sizeof h, &n) != ResultOk || n < 10) return false;
    auto be16 = [](const uint8_t* p) { return (p[0] << 8) | p[1]; };
    auto be32 = [](const uint8_t* p) {
        return static_cast<int64_t>((static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) |
                                    (p[2] << 8) | p[3]);
    };
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n >= 24 && std::equal(kPng, kPng + 8, h) && std::equal(h + 12, h + 16, "IHDR")) {
        int64_t w = be32(h + 16), hh = be32(h + 20);
        if (w <= 0 || hh <= 0 || w > INT32_MAX || hh > INT32_MAX) return false;
        width = static_cast<int>(w);
        height = static_cast<int>(hh);
        return true;
    }
    if (h[0] == 'G' && h[1] == 'I' && h[2] == 'F' && h[3] == '8') {
        width = h[6] | (h[7] << 8);
        height = h[8] | (h[9] << 8);
        return width > 0 && height > 0;
    }
    if (h[0] == 0xFF && h[1] == 0xD8) {
        // Walk the JPEG markers up to the first start-of-frame.
        int64_t pos = 2;
        const int64_t size = stream->GetSize();
        for (int guard = 0; guard < 10000 && pos + 4 <= size; ++guard) {
            uint8_t m[9];
            if (stream->SetPos(static_cast<lvpos_t>(pos)) != pos) return false;
            if (stream->Read(m, 4, &n) != ResultOk || n != 4) return false;
            if (m[0] != 0xFF) return false;
            if (m[1] == 0xFF) {  // fill byte
                ++pos;
                continue;
            }
            int marker = m[1];
            if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
                pos += 2;
                continue;
            }
            int len = be16(m + 2);
            if (len < 2) return false;
            bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                       marker != 0xCC;
            if (sof) {
                if (stream->Read(m + 4, 5, &n) != ResultOk || n != 5) return false;
                height = be16(m + 5);
                width = be16(m + 7);
                return width > 0 && height > 0;
            }
            pos += 2 + len;
        }
    }
    return false;
}

bool EpubResourceHooks::imageSize(const StreamHandle& stream, int& width, int& height) {
    return sniffImageSize(stream, width, height);
}

// ---- @font-face rules -------------------------------------------------------------

void parseFontFaces(const LVString8& css, const LVString16& base,
                    std::vector<ldomEmbeddedFont>& fonts) {
    int state = 0;
    std::string token;
    std::string family, url;
    bool bold = false, italic = false;
    const char* s = css.c_str();
    const int32_t len = css.length();

    auto onToken = [&](const std::string& t, bool quoted) {
        if (state == 0) {
            if (!quoted && t == "@font-face") state = 1;
        } else if (state == 1) {
            state = 0;
        } else if (state == 2) {
            if (t == "font-family")
                state = 4;
            else if (t == "font-weight")
                state = 6;
            else if (t == "font-style")
                state = 8;
            else if (t == "src")
                state = 10;
        } else if (state == 5) {
            family = t.substr(0, 256);
            state = 2;
        } else if (state == 7) {
            if (t == "bold") bold = true;
            state = 2;
        } else if (state == 9) {
            if (t == "italic") italic = true;
            state = 2;
        } else if (state == 11) {
            state = t == "url" ? 12 : 2;
        }
    };
    auto flush = [&]() {
        if (!token.empty()) onToken(token, false);
        token.clear();
    };

    for (int32_t i = 0; i < len; ++i) {
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            flush();
            continue;
        }
        if (c == '"' || c == '\'') {
            flush();
            std::string quoted;
            int32_t j = i + 1;
            while (j < len && s[j] != c) {
                if (quoted.size() < 4096) quoted.push_back(s[j]);
                ++j;
            }
            i = j;  // the closing quote (or the end)
            onToken(quoted, true);
            continue;
        }
        if (c == '(' || c == ')' || c == ':' || c == ';' || c == '{' || c == '}') {
            flush();
            if (c == '{') {
                if (state == 1) {
                    state = 2;
                    family.clear();
                    url.clear();
                    bold = italic = false;
                } else {
                    state = 3;
                }
            } else if (c == '}') {
                if (state == 2 && !url.empty() && fonts.size() < kMaxFonts) {
                    ldomEmbeddedFont f;
                    f.url = resolveHref(base, decodeUtf8(url.c_str(), url.size()));
                    f.face = LVString8(family.c_str());
                    f.bold = bold;
                    f.italic = italic;
                    fonts.push_back(f);
                }
                state = 0;
            } else if (c == '(') {
                if (state == 12) {
                    // The url: every character up to ")", blanks skipped, quotes dropped.
                    url.clear();
                    int32_t j = i + 1;
                    while (j < len && s[j] != ')') {
                        char u = s[j];
                        if (u != ' ' && u != '\t' && u != '\r' && u != '\n' && u != '"' &&
                            u != '\'' && url.size() < 4096)
                            url.push_back(u);
                        ++j;
                    }
                    i = j;  // the ")" (or the end)
                    state = 2;
                } else if (state >= 4) {
                    state = 2;
                }
            } else if (c == ':') {
                if (state == 4 || state == 6 || state == 8 || state == 10)
                    ++state;
                else if (state >= 4 && state != 3)
                    state = 2;
            } else if (c == ';') {
                if (state >= 4 && state != 3) state = 2;
            }
            continue;
        }
        bool tokenChar = c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= '@' && c <= 'Z') ||
                         c == '_' || (c >= 'a' && c <= 'z');
        if (tokenChar) {
            if (token.size() < 4096) token.push_back(c);
        }
    }
    flush();
}

// ---- import ------------------------------------------------------------------------

namespace {

struct ManifestItem {
    LVString16 id;
    LVString16 href;  // the archive path, resolved and decoded
    LVString16 mediaType;
    LVString16 properties;
};

struct StringHash {
    size_t operator()(const LVString16& s) const { return s.hash(); }
};

void writeDrmDocument(ldomDocument* doc) {
    LOG_ERROR("EPUB document contains encrypted items");
    ldomDocumentWriter writer(doc);
    writer.OnStart(nullptr);
    writer.OnTagOpenPlain(nullptr, u"body");
    auto element = [&](const lvchar16* name, const char* text) {
        LVString16 t(text);
        writer.OnTagOpenPlain(nullptr, name);
        if (!t.empty()) writer.OnText(t.c_str(), t.length(), 0);
        writer.OnTagClose(nullptr, name);
    };
    element(u"h3", "Encrypted content");
    element(u"p", "This document is encrypted (has DRM protection).");
    element(u"p", "Quiverleaf doesn't support reading of DRM protected books.");
    element(u"p", "To read this book, please use software recommended by book seller.");
    element(u"p", "");
    writer.OnTagClose(nullptr, u"body");
    writer.OnStop();
}

// The element a converted link ("#prefix" or "#prefix_anchor") names: the
// anchor's element, or the file's fragment when the anchor is not there.
ldomNode* linkTarget(ldomDocument* doc, const LVString16& link) {
    if (link.length() < 2 || link[0] != u'#') return nullptr;
    LVString16 id = link.substr(1);
    if (ldomNode* n = doc->getNodeByIdValue(id)) return n;
    // "_doc_fragment_<k>_anchor": fall back to the fragment itself.
    static const LVString16 kPrefix("_doc_fragment_");
    if (!id.hasPrefix(kPrefix)) return nullptr;
    int32_t end = kPrefix.length();
    while (end < id.length() && id[end] >= u'0' && id[end] <= u'9') ++end;
    if (end == kPrefix.length()) return nullptr;
    return doc->getNodeByIdValue(id.substr(0, end));
}

// Adds the entry for a resolved target under parent; null when the target
// does not resolve.
ldomTocItem* addTocEntry(ldomDocument* doc, ldomDocumentFragmentWriter& frag, ldomTocItem* parent,
                         const LVString16& title, const LVString16& href, int& total) {
    if (title.empty() || href.empty() || total >= kMaxTocEntries) return nullptr;
    LVString16 link = frag.convertHref(href);
    ldomNode* target = linkTarget(doc, link);
    if (!target) {
        LOG_DEBUG("EPUB: contents entry %s -> %s does not resolve", utf8(title).c_str(),
                  utf8(href).c_str());
        return nullptr;
    }
    ++total;
    ldomPosition pos(target, 0);
    return parent->addChild(title, pos, pos.toString());
}

// Reads nested contents lists into doc's table of contents, starting at the
// list node list: each child named entryName of a list is one entry.
// add(entry, parent, item) adds the entry below parent (item stays null when
// it does not resolve) and returns the node listing its sub-entries, or -1.
// Sub-entries of an entry that was not added join the entry's parent. Depth
// and entries per list are bounded; the walk keeps its own stack.
template <class Add>
void readTocLists(const XmlTree& tree, int list, const char* entryName, ldomDocument* doc,
                  Add&& add) {
    struct Level {
        int node;
        ldomTocItem* item;
        size_t next = 0;
        int taken = 0;
    };
    std::vector<Level> stack;
    stack.push_back({list, doc->getToc()});
    while (!stack.empty()) {
        Level& top = stack.back();
        const auto& children = tree.node(top.node).children;
        if (top.next >= children.size() || top.taken >= kMaxTocChildren) {
            stack.pop_back();
            continue;
        }
        int entry = children[top.next++];
        if (tree.node(entry).name != entryName) continue;
        ++top.taken;
        ldomTocItem* parent = top.item;
        ldomTocItem* item = nullptr;
        int sub = add(entry, parent, item);
        if (sub >= 0 && static_cast<int>(stack.size()) < kMaxTocDepth)
            stack.push_back({sub, item ? item : parent});
    }
}

// NCX navMap -> table of contents. Entries whose target does not resolve
// give their place to their children, which join the entry's parent.
void readNcxToc(const XmlTree& ncx, ldomDocument* doc, ldomDocumentFragmentWriter& frag) {
    int navMap = ncx.path(ncx.root(), "ncx/navMap");
    if (navMap < 0) return;
    int total = 0;
    readTocLists(ncx, navMap, "navPoint", doc, [&](int c, ldomTocItem* parent, ldomTocItem*& item) {
        LVString16 title = ncx.text(ncx.path(c, "navLabel/text"));
        LVString16 src = ncx.attr(ncx.child(c, "content"), "src");
        item = addTocEntry(doc, frag, parent, title, src, total);
        return c;  // nested navPoints are children of the navPoint
    });
}

// EPUB 3 navigation document: the toc nav's nested lists.
void readNavToc(const XmlTree& nav, ldomDocument* doc, ldomDocumentFragmentWriter& frag) {
    std::vector<int> navs = nav.findAll(nav.root(), "nav");
    int tocNav = -1;
    for (int n : navs) {
        if (hasToken(nav.attr(n, "type"), "toc")) {
            tocNav = n;
            break;
        }
    }
    if (tocNav < 0) return;
    int ol = nav.child(tocNav, "ol");
    if (ol < 0) return;
    int total = 0;
    readTocLists(nav, ol, "li", doc, [&](int li, ldomTocItem* parent, ldomTocItem*& item) {
        int a = nav.child(li, "a");
        int label = a >= 0 ? a : nav.child(li, "span");
        item = addTocEntry(doc, frag, parent, nav.text(label), nav.attr(a, "href"), total);
        return nav.child(li, "ol");
    });
}

void scanCss(const ContainerHandle& container, const LVString16& path, UnpackBudget& budget,
             std::vector<ldomEmbeddedFont>& fonts) {
    std::string css;
    StreamHandle stream = container->OpenStream(path, OpenModeRead);
    if (!budget.take(stream) || !readAll(stream, kMaxCssFileSize, css)) return;
    parseFontFaces(LVString8(css.c_str(), static_cast<int32_t>(css.size())),
                   extractPath(path, false), fonts);
}

}  // namespace

bool epubImport(const StreamHandle& stream, ldomDocument* doc, LVParserProgressListener* progress,
                EpubResourceHooks* hooks, const EpubLimits& limits, EpubPreview* preview) {
    if (!stream || !doc) return false;
    UnpackBudget budget(limits.unpackedBytes);
    EpubResourceHooks defaultHooks;
    if (!hooks) hooks = &defaultHooks;
    ContainerHandle archive = openArchive(stream);
    if (!archive) return false;
    LVString16 rootFile = epubRootFilePath(archive);
    if (rootFile.empty()) {
        LOG_ERROR("EPUB: no package named in META-INF/container.xml");
        return false;
    }
    rootFile = resolveArchivePath(LVString16(), rootFile);

    Ref<EncryptedDataContainer> container(new EncryptedDataContainer(archive));
    if (!container->readEncryptionList()) {
        LOG_ERROR("EPUB: META-INF/encryption.xml cannot be read");
        return false;
    }
    if (container->findRealEncryption()) {
        doc->setContainer(ContainerHandle(container.get()));
        writeDrmDocument(doc);
        return true;
    }
    doc->setContainer(ContainerHandle(container.get()));
    LVString16 codeBase = extractPath(rootFile, false);
    LOG_TRACE("codeBase=%s", utf8(codeBase).c_str());

    XmlTree opf;
    if (!opf.parse(container->OpenStream(rootFile, OpenModeRead))) {
        LOG_ERROR("EPUB: cannot read the package %s", utf8(rootFile).c_str());
        return false;
    }
    int package = opf.child(opf.root(), "package");
    int metadata = opf.child(package, "metadata");
    const QLPropRef& props = doc->getProps();

    // ---- metadata ----
    // EPUB 3 refinements: meta refines="#id" property="..." (title types,
    // creator roles).
    std::unordered_map<LVString16, std::vector<std::pair<LVString16, LVString16>>, StringHash>
        refines;
    if (metadata >= 0) {
        for (int c : opf.node(metadata).children) {
            if (opf.node(c).name != "meta") continue;
            LVString16 target = opf.attr(c, "refines");
            if (target.length() < 2 || target[0] != u'#') continue;
            refines[target.substr(1)].emplace_back(opf.attr(c, "property"), opf.text(c));
        }
    }
    auto refinement = [&](int element, const char* property) {
        LVString16 id = opf.attr(element, "id");
        if (id.empty()) return LVString16();
        auto it = refines.find(id);
        if (it == refines.end()) return LVString16();
        for (const auto& pv : it->second)
            if (pv.first == property) return pv.second;
        return LVString16();
    };
    // The first title; a subtitle the package marks as such follows after ": ".
    LVString16 title = opf.text(opf.child(metadata, "title"));
    for (int i = 1; i < 16; ++i) {
        int t = opf.child(metadata, "title", i);
        if (t < 0) break;
        if (refinement(t, "title-type") == "subtitle" && !opf.text(t).empty()) {
            title += ": ";
            title += opf.text(t);
            break;
        }
    }
    props->setString("doc.title", title);
    props->setString("doc.language", opf.text(opf.child(metadata, "language")));
    LVString16 authors;
    LVString16 contributors;
    if (metadata >= 0) {
        for (int c : opf.node(metadata).children) {
            bool creator = opf.node(c).name == "creator";
            bool contributor = opf.node(c).name == "contributor";
            if (!creator && !contributor) continue;
            LVString16 name = opf.text(c);
            if (name.empty()) continue;
            // Creators in another role than author (translators,
            // illustrators) are contributors.
            LVString16 role = opf.attr(c, "role");
            if (role.empty()) role = refinement(c, "role");
            if (creator && !role.empty() && role != "aut") creator = false;
            LVString16& list = creator ? authors : contributors;
            if (!list.empty()) list += " & ";
            list += name;
        }
    }
    props->setString("doc.authors", authors);
    if (!contributors.empty()) props->setString("doc.contributor", contributors);
    static const char* const kExtra[][2] = {
        {"publisher", "doc.publisher"}, {"date", "doc.date"}, {"rights", "doc.rights"}};
    for (const auto& e : kExtra) {
        LVString16 v = opf.text(opf.child(metadata, e[0]));
        if (!v.empty()) props->setString(e[1], v);
    }

    // Keys: Adobe's from the first identifier that gives 16 bytes, the
    // IDPF's from the unique identifier.
    LVString16 uniqueId = opf.attr(package, "unique-identifier");
    LVString16 uniqueValue;
    std::vector<uint8_t> adobeKey;
    for (int i = 0; i < 49; ++i) {
        int id = opf.child(metadata, "identifier", i);
        if (id < 0) break;
        LVString16 value = opf.text(id);
        if (i == 0 || (!uniqueId.empty() && opf.attr(id, "id") == uniqueId)) uniqueValue = value;
        if (adobeKey.size() != 16) {
            adobeKey = epubAdobeKey(value);
            if (adobeKey.size() == 16) LOG_DEBUG("Using font mangling key %s", utf8(value).c_str());
        }
    }
    container->setAdobeKey(adobeKey);
    container->setIdpfKey(epubIdpfKey(uniqueValue));
    LOG_INFO("Author: %s Title: %s", utf8(authors).c_str(),
             utf8(props->getStringOr("doc.title", "")).c_str());

    LVString16 coverId;
    for (int i = 0; i < 19; ++i) {
        int meta = opf.child(metadata, "meta", i);
        if (meta < 0) break;
        LVString16 name = opf.attr(meta, "name");
        LVString16 content = opf.attr(meta, "content");
        if (name == "cover") {
            coverId = content;
        } else if (name == "calibre:series") {
            props->setString("doc.series.name", content);
        } else if (name == "calibre:series_index") {
            // "2.0" and "2" alike: the whole part.
            LVString16 whole = content;
            int32_t dot = whole.indexOf(u'.');
            if (dot >= 0) whole = whole.substr(0, dot);
            int32_t n = 0;
            whole.trimBlanks();
            if (whole.parseDecimal(n) && n > 0) props->setInt("doc.series.number", n);
        }
    }

    // ---- manifest ----
    std::vector<ManifestItem> manifest;
    std::unordered_map<LVString16, size_t, StringHash> byId;
    std::vector<ldomEmbeddedFont> fonts;
    std::unordered_set<LVString16, StringHash> scannedCss;
    int manifestNode = opf.child(package, "manifest");
    int coverItem = -1;
    int navItem = -1;
    if (manifestNode >= 0) {
        for (int c : opf.node(manifestNode).children) {
            if (static_cast<int>(manifest.size()) >= kMaxManifestItems) break;
            if (opf.node(c).name != "item") continue;
            ManifestItem item;
            LVString16 href = opf.attr(c, "href");
            item.id = opf.attr(c, "id");
            item.mediaType = opf.attr(c, "media-type");
            item.properties = opf.attr(c, "properties");
            if (href.empty() || item.id.empty()) continue;
            item.href = resolveHref(codeBase, href);
            if (item.id == coverId && !coverId.empty())
                coverItem = static_cast<int>(manifest.size());
            if (coverId.empty() && coverItem < 0 && hasToken(item.properties, "cover-image"))
                coverItem = static_cast<int>(manifest.size());
            if (navItem < 0 && hasToken(item.properties, "nav"))
                navItem = static_cast<int>(manifest.size());
            // A style sheet the manifest lists twice is read once.
            if (item.mediaType == "text/css" && fonts.size() < kMaxFonts &&
                scannedCss.insert(item.href).second)
                scanCss(ContainerHandle(container.get()), item.href, budget, fonts);
            byId.emplace(item.id, manifest.size());
            manifest.push_back(item);
        }
    }
    if (coverItem >= 0) {
        const LVString16& path = manifest[static_cast<size_t>(coverItem)].href;
        LOG_INFO("EPUB coverpage file: %s", utf8(path).c_str());
        int w = 0, h = 0;
        StreamHandle img = container->OpenStream(path, OpenModeRead);
        if (budget.take(img) && hooks->imageSize(img, w, h)) {
            LOG_INFO("EPUB coverpage image is correct: %d x %d", w, h);
            props->setString("doc.cover.file", path);
        }
    }

    // ---- spine ----
    std::vector<size_t> spine;
    LVString16 ncxPath;
    int spineNode = opf.child(package, "spine");
    // A right-to-left book: the first page of a spread is the right one.
    if (spineNode >= 0 && opf.attr(spineNode, "page-progression-direction") == LVString16("rtl"))
        props->setString("doc.page.progression", "rtl");
    if (!manifest.empty() && spineNode >= 0) {
        auto toc = byId.find(opf.attr(spineNode, "toc"));
        if (toc != byId.end()) ncxPath = manifest[toc->second].href;
        for (int c : opf.node(spineNode).children) {
            if (static_cast<int>(spine.size()) >= kMaxManifestItems) break;
            if (opf.node(c).name != "itemref") continue;
            auto it = byId.find(opf.attr(c, "idref"));
            if (it == byId.end()) {
                LOG_DEBUG("EPUB: spine itemref %s is not in the manifest",
                          utf8(opf.attr(c, "idref")).c_str());
                continue;
            }
            spine.push_back(it->second);
        }
    }
    // A book without NCX: look for one by media type.
    if (ncxPath.empty()) {
        for (const ManifestItem& m : manifest) {
            if (m.mediaType == "application/x-dtbncx+xml") {
                ncxPath = m.href;
                break;
            }
        }
    }
    LVString16 navPath = navItem >= 0 ? manifest[static_cast<size_t>(navItem)].href : LVString16();
    if (spine.empty()) {
        LOG_ERROR("EPUB: the spine is empty");
        return false;
    }

    if (doc->openFromCache(nullptr)) {
        if (progress) progress->OnLoadFileProgress(100);
        return true;
    }

    // ---- merging the spine ----
    ldomDocumentWriter writer(doc);
    ldomDocumentFragmentWriter frag(&writer, u"body", u"DocFragment", LVString16());
    writer.OnStart(nullptr);
    writer.OnTagOpen(nullptr, u"body");
    writer.OnTagBody();
    auto isContent = [](const ManifestItem& m) {
        return m.mediaType == "application/xhtml+xml" || m.mediaType == "text/html";
    };
    // Links to a file the spine lists more than once lead to its first
    // fragment.
    std::unordered_set<LVString16, StringHash> registered;
    for (size_t k = 0; k < spine.size(); ++k) {
        const ManifestItem& m = manifest[spine[k]];
        if (!isContent(m) || !registered.insert(m.href).second) continue;
        frag.addPath(m.href, s16("_doc_fragment_") + intToString16(static_cast<int64_t>(k)));
    }
    int merged = 0;
    int repeats = 0;
    std::unordered_set<LVString16, StringHash> listed;
    for (size_t k = 0; k < spine.size(); ++k) {
        const ManifestItem& m = manifest[spine[k]];
        if (!isContent(m)) continue;
        if (!listed.insert(m.href).second && ++repeats > limits.spineRepeats) {
            LOG_ERROR(
                "EPUB: the spine names its files again more than %d times; %d of %zu "
                "entries merged",
                limits.spineRepeats, merged, spine.size());
            doc->noteLoadTruncated(kTruncatedRepeats);
            break;
        }
        LOG_DEBUG("Checking fragment: %s", utf8(m.href).c_str());
        StreamHandle s = container->OpenStream(m.href, OpenModeRead);
        if (!s) {
            LOG_ERROR("EPUB: spine file %s cannot be opened; skipped", utf8(m.href).c_str());
            continue;
        }
        lvsize_t size = s->GetSize();
        if (size == kUnknownSize || static_cast<uint64_t>(size) > limits.unpackedBytes) {
            // A file no book could hold is left out; the rest may still fit.
            LOG_ERROR("EPUB: spine file %s is larger than a book may unpack to; skipped",
                      utf8(m.href).c_str());
            doc->noteLoadTruncated(kTruncatedOverBudget);
            continue;
        }
        if (!budget.take(s)) {
            LOG_ERROR(
                "EPUB: spine file %s would pass the %llu bytes a book may unpack to; %d "
                "of %zu entries merged",
                utf8(m.href).c_str(), static_cast<unsigned long long>(limits.unpackedBytes), merged,
                spine.size());
            doc->noteLoadTruncated(kTruncatedOverBudget);
            break;
        }
        frag.setCodeBase(m.href);
        LVHTMLParser parser(s, &frag);
        if (parser.CheckFormat() && parser.Parse()) {
            ++merged;
            if (fonts.size() < kMaxFonts && !frag.headStyleText().empty())
                parseFontFaces(frag.headStyleText(), extractPath(m.href, false), fonts);
        } else {
            LOG_ERROR("Document type is not XML/XHTML for fragment %s", utf8(m.href).c_str());
        }
        if (progress) progress->OnLoadFileProgress(static_cast<int>(k * 100 / spine.size()));
        if (preview && preview->stopAfterBytes > 0) {
            preview->mergedBytes += static_cast<uint64_t>(size);
            if (merged > 0 && preview->mergedBytes >= preview->stopAfterBytes) {
                // The rest only counts, for the estimates of its size.
                preview->spineBytes = preview->mergedBytes;
                for (size_t r = k + 1; r < spine.size(); ++r) {
                    const ManifestItem& rest = manifest[spine[r]];
                    if (!isContent(rest) || listed.count(rest.href)) continue;
                    StreamHandle rs = container->OpenStream(rest.href, OpenModeRead);
                    lvsize_t rsize = rs ? rs->GetSize() : 0;
                    if (rsize == kUnknownSize) continue;
                    preview->cut = true;
                    preview->spineBytes += static_cast<uint64_t>(rsize);
                }
                if (preview->cut) break;
            }
        }
    }

    // ---- table of contents ----
    if (!ncxPath.empty()) {
        XmlTree ncx;
        if (ncx.parse(container->OpenStream(ncxPath, OpenModeRead))) {
            frag.setCodeBase(ncxPath);
            readNcxToc(ncx, doc, frag);
        }
    }
    if (doc->getToc()->getChildCount() == 0 && !navPath.empty()) {
        XmlTree nav;
        if (nav.parse(container->OpenStream(navPath, OpenModeRead))) {
            frag.setCodeBase(navPath);
            readNavToc(nav, doc, frag);
        }
    }

    writer.OnTagClose(nullptr, u"body");
    writer.OnStop();
    LOG_DEBUG("EPUB: %d documents merged", merged);

    if (!fonts.empty()) {
        doc->embeddedFonts() = fonts;
        hooks->registerFonts(*doc);
    }
    if (merged > 0 && progress) progress->OnLoadFileProgress(100);
    return merged > 0;
}
