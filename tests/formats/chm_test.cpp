// CHM books: the bridge to chmlib over engine streams, the archive container
// and its streams, "#SYSTEM" / "#URLTBL" / "#URLSTR", the page order, and
// the import of the chmcmd-built fixtures in data/chm (projects in
// data/chm/src). Damaged archives are made from the fixtures by cutting and
// flipping bytes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "dom/toc.h"
#include "dom/treedump.h"
#include "formats/chmcontainer.h"
#include "formats/chmimport.h"
#include "formats/chmio.h"
#include "formats/chmsystem.h"
#include "foundation/log.h"
#include "streams/memstream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the std::string from the C string of the UTF-8 result, so anything after an embedded NUL
// is dropped; the tests use it to compare engine strings with plain literals.
std::string utf8(const LVString16& s) { return encodeUtf8(s).c_str(); }

// A non-empty VELLUMO_SOURCE_DIR in the environment wins over the compiled-in macro of the same
// name. For example, "/src" and "cyr.chm" give "/src/tests/formats/data/chm/cyr.chm".
std::string fixturePath(const char* name) {
    const char* env = std::getenv("VELLUMO_SOURCE_DIR");
    std::string src = env && *env ? env : VELLUMO_SOURCE_DIR;
    return src + "/tests/formats/data/chm/" + name;
}

// A missing or unreadable file gives an empty string rather than an error, so callers that need
// the bytes must check for emptiness, as the header test does with ASSERT_FALSE(c.bytes.empty()).
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The name is set so that containers opened over the stream can report it, as "nested.chm" does in
// the container test. Every stream is opened read-only.
StreamHandle memStream(const std::string& bytes, const char* name = "book.chm") {
    MemoryStreamHandle s =
        createMemoryStream(bytes.data(), static_cast<lvsize_t>(bytes.size()), true, OpenModeRead);
    s->SetName(LVString16(name));
    return StreamHandle(s.get());
}

// Each call reads the fixture afresh, so every test and every import gets its own stream
// positioned at 0.
StreamHandle fixture(const char* name) { return memStream(readFile(fixturePath(name)), name); }

// A memory stream that counts the bytes handed out.
class CountingStream : public LVNamedStream {
public:
    // The stream is read-only: SetSize and Write always fail. Its only purpose is to count the
    // bytes that Read delivers.
    explicit CountingStream(std::string data) : data_(std::move(data)) {
        setOpenMode(OpenModeRead);
    }
    lvsize_t GetSize() override { return static_cast<lvsize_t>(data_.size()); }
    // seekTarget works out the new position from the origin, the current position and the size. On
    // failure pos_ stays where it was and newPosition is left untouched.
    LVResult Seek(lvpos_t offset, int32_t origin, lvpos_t* newPosition) override {
        int64_t target = 0;
        if (!seekTarget(offset, origin, pos_, static_cast<int64_t>(data_.size()), target))
            return ResultFail;
        pos_ = target;
        if (newPosition) *newPosition = static_cast<lvpos_t>(pos_);
        return ResultOk;
    }
    LVResult SetSize(lvsize_t) override { return ResultFail; }
    // Copies at most the bytes left after pos_ and adds them to bytesRead_. Unlike the CHM item
    // streams, a read at the end still returns ResultOk, with zero bytes.
    LVResult Read(void* buffer, lvsize_t count, lvsize_t* bytesRead) override {
        size_t n = std::min<size_t>(count, data_.size() - static_cast<size_t>(pos_));
        memcpy(buffer, data_.data() + pos_, n);
        pos_ += static_cast<int64_t>(n);
        bytesRead_ += n;
        if (bytesRead) *bytesRead = static_cast<lvsize_t>(n);
        return ResultOk;
    }
    LVResult Write(const void*, lvsize_t, lvsize_t*) override { return ResultFail; }
    bool Eof() override { return static_cast<size_t>(pos_) >= data_.size(); }
    // This is the total of all bytes ever delivered, not the position, so bytes read again after a
    // seek back are counted twice; the detection test bounds this total at 4.
    size_t bytesRead() const { return bytesRead_; }

private:
    std::string data_;
    int64_t pos_ = 0;
    size_t bytesRead_ = 0;
};

// Collects the log lines at info level and above.
class CapturingLogger : public EngineLogger {
public:
    // The logger registers itself with the engine when built and unregisters in the destructor, so
    // it captures only while in scope. It must therefore be created before the call whose messages
    // a test inspects.
    CapturingLogger() : EngineLogger(LogLevelTrace) { setEngineLogger(this); }
    ~CapturingLogger() override { setEngineLogger(nullptr); }
    // Lines longer than the 1024-byte buffer are cut by vsnprintf. Each message ends in "\n",
    // which lets searches such as the LCID line in the Cyrillic import test anchor on the line
    // end.
    void log(const char*, const char* format, va_list args) override {
        char line[1024];
        vsnprintf(line, sizeof line, format, args);
        text += line;
        text += "\n";
    }
    std::string text;
};

// Holds one import's outcome: chmImport's result, the document it filled, and a text dump of that
// document.
struct Imported {
    bool ok = false;
    Ref<ldomDocument> doc;
    std::string text;
};

// A fresh document is made on every call, and both null arguments are passed through as they are.
// The text is dumped whenever a root node exists, even after a failed import, so the truncation
// test checks the text only when ok is true.
Imported importChm(const StreamHandle& stream) {
    Imported r;
    r.doc = ldomDocument::create();
    r.ok = chmImport(stream, r.doc.get(), nullptr, nullptr);
    if (r.doc->getRootNode()) r.text = utf8(dumpDocumentText(r.doc.get()));
    return r;
}

// The search resumes one byte past each hit, so overlapping matches count: "aaa" holds "aa" twice.
size_t count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

// ---- #SYSTEM records, built byte by byte ---------------------------------------

void put16(Bytes& b, uint32_t v) {
    // Writes the value little-endian and drops bits above 16: 0x0419 becomes 19 04.
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    // Writes two 16-bit halves, low half first: 0x00000419 becomes 19 04 00 00.
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// Assembles a #SYSTEM image: a 32-bit version word followed by records, each a 16-bit code, a
// 16-bit length and the data. Records appear in the order the calls are chained.
struct SystemBuilder {
    Bytes bytes;
    // The default version is 3; the walk test passes 2 to check what a version 2 archive skips.
    explicit SystemBuilder(uint32_t version = 3) { put32(bytes, version); }
    // A non-negative claimed value writes a length that disagrees with the data. For example,
    // record(3, {'A','b','c'}, 50) announces 50 bytes but supplies only 3; -1 writes the true
    // size.
    SystemBuilder& record(uint16_t code, const Bytes& data, int claimed = -1) {
        put16(bytes, code);
        put16(bytes, claimed < 0 ? static_cast<uint32_t>(data.size()) : claimed);
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    // The NUL terminator is counted in the length, so text(3, "T") writes code 3, length 2, then
    // 'T' and 0.
    SystemBuilder& text(uint16_t code, const std::string& s) {
        Bytes d(s.begin(), s.end());
        d.push_back(0);
        return record(code, d);
    }
    // The record is code 4. Its first word is the LCID, followed by four words of 1, 20 bytes in
    // all; resize then trims or zero-pads it to length. lcid(0x0419, 2) keeps only the two bytes
    // 19 04.
    SystemBuilder& lcid(uint32_t value, size_t length = 20) {
        Bytes d;
        put32(d, value);
        for (int i = 0; i < 4; ++i) put32(d, 1);
        d.resize(length);
        return record(4, d);
    }
};

// The cases contrast the two sources of the code page. An LCID yields a "cpNNNN" name and sets the
// language; a default-font charset (record 16, after its last comma) yields "windows-NNNN" and
// leaves the language empty. Record order does not matter: in "lcid 0409 beats the font" the font
// comes first.
TEST(ChmSystem, CodePageComesFromTheLcidElseTheDefaultFont) {
    struct Case {
        const char* name;
        SystemBuilder sys;
        const char* codePage;
        const char* language;
    };
    // These cp1251 bytes form the title record; decoding them with the detected page must give the
    // word in the trailing comment.
    const std::string cp1251Title = "\xCA\xED\xE8\xE3\xE0";  // "Книга"
    // In "only the last comma", the charset read from "A,204,7" is 7, not 204, so the font gives
    // no match and the fallback windows-1252 applies. In "lcid 0", the zero LCID leaves the choice
    // to the font's 204.
    std::vector<Case> cases = {
        {"lcid 0419", SystemBuilder().lcid(0x0419).text(3, cp1251Title), "cp1251", "ru"},
        {"lcid 0409 beats the font", SystemBuilder().text(16, "Tahoma,8,204").lcid(0x0409),
         "cp1252", "en"},
        {"font 204", SystemBuilder().text(16, "Tahoma,8,204").text(3, cp1251Title), "windows-1251",
         ""},
        {"font 0", SystemBuilder().text(16, "Tahoma,8,0"), "windows-1252", ""},
        {"unknown font charset", SystemBuilder().text(16, "Tahoma,8,999"), "windows-1252", ""},
        {"only the last comma", SystemBuilder().text(16, "A,204,7"), "windows-1252", ""},
        {"lcid 0 leaves it to the font", SystemBuilder().lcid(0).text(16, "Tahoma,8,204"),
         "windows-1251", ""},
        {"zh-CN is GBK", SystemBuilder().lcid(0x0804), "cp936", "zh"},
        {"zh-TW is Big5", SystemBuilder().lcid(0x0404), "cp950", "zh"},
        {"ja", SystemBuilder().lcid(0x0411), "cp932", "ja"},
        {"ko", SystemBuilder().lcid(0x0412), "cp949", "ko"},
    };
    // Every case must parse. The decoded title is compared only for cases that carry a code 3
    // record, since info.title stays empty otherwise.
    for (Case& c : cases) {
        ChmSystemInfo info;
        ASSERT_TRUE(info.parse(c.sys.bytes.data(), c.sys.bytes.size())) << c.name;
        EXPECT_EQ(utf8(info.codePageName), c.codePage) << c.name;
        EXPECT_EQ(std::string(info.language.c_str()), c.language) << c.name;
        if (!info.title.empty()) {
            EXPECT_EQ(utf8(info.decode(info.title)), "Книга") << c.name;
        }
    }
}

// Each title is two double-byte characters, so the decode must pair the bytes by the page that the
// LCID chose rather than map them one by one.
TEST(ChmSystem, CjkStringsDecodeWithTheirMultiByteCodePage) {
    // "中文" in GBK and "日本" in Shift-JIS.
    ChmSystemInfo zh, ja;
    SystemBuilder a = SystemBuilder().lcid(0x0804).text(3, "\xD6\xD0\xCE\xC4");
    SystemBuilder b = SystemBuilder().lcid(0x0411).text(3, "\x93\xFA\x96\x7B");
    ASSERT_TRUE(zh.parse(a.bytes.data(), a.bytes.size()));
    ASSERT_TRUE(ja.parse(b.bytes.data(), b.bytes.size()));
    EXPECT_EQ(utf8(zh.decode(zh.title)), "中文");
    EXPECT_EQ(utf8(ja.decode(ja.title)), "日本");
}

TEST(ChmSystem, RecordsAreReadWithinTheirLengthAndTheWalkStaysInStep) {
    // Short records 4, 7 and 11 must neither read into the next record nor
    // desynchronise the walk: the title after them still arrives.
    SystemBuilder s;
    // The first LCID record holds 2 bytes, record 7 holds 2, and record 11 holds a 9 followed by
    // four 0xEE bytes. Those extra bytes must not leak into binaryToc, and the short record 7 must
    // leave binaryIndex at 0.
    s.lcid(0x0419, 2).record(7, {1, 2}).record(11, {9, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE});
    s.text(3, "After").record(4, {0x19, 0x04, 0, 0}).text(2, "topic.htm");
    ChmSystemInfo info;
    ASSERT_TRUE(info.parse(s.bytes.data(), s.bytes.size()));
    // Six records are read: 4, 7, 11, 3, 4 and 2. The walk therefore reached the last one without
    // losing step.
    EXPECT_EQ(info.recordsRead, 6);
    EXPECT_EQ(info.binaryIndex, 0u);
    EXPECT_EQ(info.binaryToc, 9u);
    EXPECT_EQ(std::string(info.title.c_str()), "After");
    EXPECT_EQ(std::string(info.defaultTopic.c_str()), "topic.htm");
    // The later, complete record 4 supplies 0x0419; the earlier 2-byte one could not.
    EXPECT_EQ(info.lcid, 0x0419u) << "a 4-byte LCID record is enough";

    // Version 2 archives have no binary index or TOC words.
    SystemBuilder v2(2);
    // In this version 2 image, the 5 in record 11 must be ignored and binaryToc stay 0.
    v2.record(11, {5, 0, 0, 0});
    ChmSystemInfo old;
    ASSERT_TRUE(old.parse(v2.bytes.data(), v2.bytes.size()));
    EXPECT_EQ(old.binaryToc, 0u);
}

TEST(ChmSystem, DamagedFilesFailButStringsCutShortAreKept) {
    // Record 9 announces 200 bytes but supplies 3, so it runs past the end of the image.
    SystemBuilder unknownTooLong;
    unknownTooLong.text(3, "T").record(9, {1, 2, 3}, 200);
    // A 4-byte LCID record that announces 20 bytes fails, while the same 4 bytes with a true
    // length parse (see the walk test).
    SystemBuilder lcidTooLong;
    lcidTooLong.record(4, {0x19, 0x04, 0, 0}, 20);
    // One stray byte after the title is too short to be a 4-byte record header.
    SystemBuilder headerCut;
    headerCut.text(3, "T");
    headerCut.bytes.push_back(3);
    // A new logger per case ensures that each failure logs its own "CHM decoding error: " line.
    for (SystemBuilder* s : {&unknownTooLong, &lcidTooLong, &headerCut}) {
        CapturingLogger log;
        ChmSystemInfo info;
        EXPECT_FALSE(info.parse(s->bytes.data(), s->bytes.size()));
        EXPECT_NE(log.text.find("CHM decoding error: "), std::string::npos);
    }
    ChmSystemInfo none;
    // With no bytes there is no 4-byte version word, so parsing fails at once.
    EXPECT_FALSE(none.parse(nullptr, 0)) << "no version word";

    SystemBuilder cut;
    // Only a string record (code 3) cut short is kept as far as the data goes: "Abc", with no
    // terminator. Unlike the damaged cases above, the parse succeeds.
    cut.record(3, {'A', 'b', 'c'}, 50);
    ChmSystemInfo info;
    ASSERT_TRUE(info.parse(cut.bytes.data(), cut.bytes.size()));
    EXPECT_EQ(std::string(info.title.c_str()), "Abc");
    // Without an LCID or font record, the code page is the fallback.
    EXPECT_EQ(utf8(info.codePageName), "windows-1252") << "the fallback";
}

// ---- #URLTBL and #URLSTR -------------------------------------------------------

TEST(ChmUrls, UrlStringsAreReadBlockByBlockWithoutCrossingABlock) {
    // The image starts with one zero byte, so the first record sits at offset 1. Each record is 8
    // filler bytes and a NUL-terminated URL, and the lambda returns the offset where the record
    // starts.
    Bytes f(1, 0);
    auto record = [&](const std::string& url) {
        const uint32_t at = static_cast<uint32_t>(f.size());
        f.resize(f.size() + 8, 0xAA);
        f.insert(f.end(), url.begin(), url.end());
        f.push_back(0);
        return at;
    };
    const uint32_t first = record("a.htm");
    // Fill the first block so that only 8 bytes are left: not a record.
    while (f.size() < 4096 - 30) record("filler.htm");
    // The zeros pad the block to 4088. The last 8 bytes, 0xAA, are too few for a record, so offset
    // 4088 must map to no URL.
    f.resize(4096 - 8, 0);
    f.resize(4096, 0xAA);
    const uint32_t second = record("next/b.htm");
    // A last record whose URL runs to the end of the file.
    const uint32_t last = static_cast<uint32_t>(f.size());
    // This record has 8 zero bytes and a URL with no terminator, so the URL must end at the end of
    // the data.
    f.resize(f.size() + 8, 0);
    for (char c : std::string("tail.htm")) f.push_back(static_cast<uint8_t>(c));

    auto strings = ChmUrlStrings::parse(f.data(), f.size());
    ASSERT_NE(strings, nullptr);
    EXPECT_EQ(std::string(strings->urlByOffset(first).c_str()), "a.htm");
    EXPECT_EQ(std::string(strings->urlByOffset(second).c_str()), "next/b.htm");
    EXPECT_EQ(std::string(strings->urlByOffset(last).c_str()), "tail.htm");
    EXPECT_TRUE(strings->urlByOffset(4096 - 8).empty());
    // Every parsed entry must lie inside the data with its 8 leading bytes and at least one URL
    // byte.
    for (const auto& e : strings->entries()) EXPECT_LE(e.offset + 9u, f.size());

    // One byte parses to an empty list, but zero bytes give null.
    const uint8_t one = 0;
    ASSERT_NE(ChmUrlStrings::parse(&one, 1), nullptr);
    EXPECT_TRUE(ChmUrlStrings::parse(&one, 1)->entries().empty());
    EXPECT_EQ(ChmUrlStrings::parse(&one, 0), nullptr);
}

TEST(ChmUrls, UrlTableTakesWholeEntriesAndAtMost341PerBlock) {
    Bytes t;
    // Each entry is three 32-bit words, 12 bytes: the id (100 + i), a zero, and i * 16. 342
    // entries take 4104 bytes before the resize below.
    for (uint32_t i = 0; i < 342; ++i) {
        put32(t, 100 + i);
        put32(t, 0);
        put32(t, i * 16);
    }
    // The 342nd entry sits in the 4 padding bytes of the first block and the
    // start of the second: not taken. Then one entry and a partial one.
    t.resize(4096);
    put32(t, 7);
    put32(t, 0);
    put32(t, 5);
    // The 5 trailing bytes of 1 are less than an entry and must be ignored.
    t.resize(t.size() + 5, 1);
    auto table = ChmUrlTable::parse(t.data(), t.size());
    // The count is 341 from the first block plus the one at 4096. Entry 340 has id 100 + 340 =
    // 440, and the entry read at byte 4096 reports offset 4096, not its third word 5.
    ASSERT_EQ(table->entries().size(), 342u);
    EXPECT_EQ(table->entries()[340].id, 440u);
    EXPECT_EQ(table->entries()[341].id, 7u);
    EXPECT_EQ(table->entries()[341].offset, 4096u);
    EXPECT_TRUE(table->urlById(7).empty()) << "no URL strings";
}

// ---- names ---------------------------------------------------------------------

TEST(ChmNames, PageOrderAndNormalisedPaths) {
    // The expected order puts /index.htm and /index.html first, then /header.html, then the names
    // that start with digits by value (3 and 03 before 10, which plain text order would not give),
    // then the rest alphabetically.
    std::vector<LVString16> pages = {u"/intro.htm",  u"/3.htm",       u"/10.htm",
                                     u"/index.htm",  u"/header.html", u"/b.htm",
                                     u"/index.html", u"/03.htm",      u"/a.htm"};
    sortChmPageNames(pages);
    std::string order;
    for (const auto& p : pages) order += utf8(p) + " ";
    EXPECT_EQ(order,
              "/index.htm /index.html /header.html /3.htm /03.htm /10.htm /a.htm /b.htm "
              "/intro.htm ");

    // Normalising collapses leading slashes, drops "./", turns backslashes into slashes, keeps
    // only what follows "::" in an ms-its: reference, and maps "" to the root "/".
    const char* const paths[][2] = {
        {"a.htm", "/a.htm"},
        {"/a.htm", "/a.htm"},
        {"//a.htm", "/a.htm"},
        {"./sub/a.htm", "/sub/a.htm"},
        {"sub\\a.htm", "/sub/a.htm"},
        {"ms-its:book.chm::/x/a.htm", "/x/a.htm"},
        {"", "/"},
    };
    for (const auto& p : paths) EXPECT_EQ(utf8(normalizeChmPath(LVString16(p[0]))), p[1]) << p[0];
}

// ---- the bridge ----------------------------------------------------------------

TEST(ChmBridge, ReadAtRules) {
    // The bridge reads by absolute offset. readAt returns the count read: a short count near the
    // end, and 0 at or past it.
    ChmIo io(memStream("0123456789"));
    char buf[16] = {};
    EXPECT_EQ(io.size(), 10u);
    EXPECT_EQ(io.readAt(buf, 2, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "234");
    EXPECT_EQ(io.readAt(buf, 8, 10), 2u) << "short at the end";
    EXPECT_EQ(io.readAt(buf, 11, 1), 0u) << "past the end";
    // 2^32 is far past the 10 bytes. Reading it as 0 would return "0", so the full 64-bit offset
    // must be honoured.
    EXPECT_EQ(io.readAt(buf, 1ull << 32, 1), 0u) << "high half of the offset";
    // After close, every read gives 0 bytes and the size reads as 0.
    io.close();
    EXPECT_FALSE(io.isOpen());
    EXPECT_EQ(io.readAt(buf, 0, 1), 0u);
    EXPECT_EQ(io.size(), 0u);
}

// Anything without the signature is refused after reading at most 4 bytes;
// anything with it is a CHM book, read or not (one that is no archive fails
// as a CHM book rather than being read as text).
TEST(ChmBridge, TheSignatureMakesAChmBookAndOthersAreReadAtMostFourBytes) {
    // The inputs are an XML-looking text, 0x5F 'I' bytes with no signature, the bare signature,
    // and the signature with 0x60 zero bytes. Only the last two count as signed.
    std::string fb2(5000, ' ');
    fb2.replace(0, 5, "<?xml");
    std::string itsfOnly = "ITSF" + std::string(0x60, '\0');
    for (const std::string& bytes : {fb2, std::string(0x5F, 'I'), std::string("ITSF"), itsfOnly}) {
        const bool signed_ = bytes.compare(0, 4, "ITSF") == 0;
        // The raw pointer is kept after ownership passes to s, so the byte count can still be read
        // while s lives.
        auto* counting = new CountingStream(bytes);
        StreamHandle s(counting);
        EXPECT_EQ(chmDetect(s), signed_) << bytes.size();
        EXPECT_LE(counting->bytesRead(), 4u) << bytes.size();
        ChmIo io(s);
        EXPECT_EQ(chmHasSignature(io), signed_);
        // No input is a real archive, so opening fails even for the signed ones.
        EXPECT_EQ(chmOpenArchive(io), nullptr);
        io.close();
        EXPECT_FALSE(io.isOpen());
    }
}

// An unreadable or missing directory yields an empty list, the same as an empty directory.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

// TMPDIR is pointed at a fresh directory, so any temporary file the bridge makes lands where the
// test can see it. Both modes must leave that directory empty while the archive is open and after
// it is dropped.
TEST(ChmBridge, BothWaysOpenTheArchiveAndLeaveNoFile) {
    char tmpl[] = "/tmp/vellumo-chmtmp-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const char* old = std::getenv("TMPDIR");
    std::string saved = old ? old : "";
    setenv("TMPDIR", tmpl, 1);
    for (ChmBridgeMode mode : {ChmBridgeMode::Auto, ChmBridgeMode::TempFile}) {
        chmSetBridgeMode(mode);
        CHMContainerHandle c = openChmContainer(fixture("nested.chm"));
        ASSERT_TRUE(c);
        EXPECT_TRUE(filesIn(tmpl).empty()) << "while open";
        EXPECT_TRUE(c->OpenStream(u"/a.htm", OpenModeRead));
        EXPECT_TRUE(c->archive().alive());
        c.reset();
        EXPECT_TRUE(filesIn(tmpl).empty());
    }
    // The bridge mode and TMPDIR are process-wide, so both are restored for later tests. rmdir
    // removes the directory only if it is empty.
    chmSetBridgeMode(ChmBridgeMode::Auto);
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    rmdir(tmpl);
}

// ---- container and streams -----------------------------------------------------

TEST(ChmContainer, ItemsStreamsAndSeekRules) {
    // Every item is a plain file, and each name carries a leading slash. The listing includes
    // "/_#_README_#_" in the order shown.
    CHMContainerHandle c = openChmContainer(fixture("nested.chm"));
    ASSERT_TRUE(c);
    EXPECT_EQ(utf8(c->GetName()), "nested.chm");
    std::string names;
    for (int i = 0; i < c->GetObjectCount(); ++i) {
        const LVContainerItemInfo* item = c->GetObjectInfo(i);
        EXPECT_FALSE(item->IsContainer());
        names += utf8(item->GetName()) + " ";
    }
    EXPECT_EQ(names, "/_#_README_#_ /a.htm /b.htm /c.htm /d.htm /img/pic.png /toc.hhc ");

    // The container is read-only, and a name it does not hold gives null. A name without the
    // leading slash still opens, and the returned stream is named without it.
    EXPECT_FALSE(c->OpenStream(u"toc.hhc", OpenModeWrite));
    EXPECT_FALSE(c->OpenStream(u"missing.htm", OpenModeRead));
    StreamHandle s = c->OpenStream(u"toc.hhc", OpenModeRead);
    ASSERT_TRUE(s);
    EXPECT_EQ(utf8(s->GetName()), "toc.hhc");
    EXPECT_TRUE(c->OpenStream(u"IMG/PIC.PNG", OpenModeRead)) << "chmlib ignores case";
    const lvsize_t size = s->GetSize();
    EXPECT_EQ(size, 609u);

    // The stream stays readable after the container is dropped.
    c.reset();
    std::string all(size, '\0');
    lvsize_t got = 0;
    // Asking for 100 bytes more than the size still returns ResultOk with exactly size bytes.
    ASSERT_EQ(s->Read(all.data(), size + 100, &got), ResultOk);
    EXPECT_EQ(got, size);
    EXPECT_EQ(all.compare(0, 6, "<html>"), 0);
    EXPECT_TRUE(s->Eof());
    char byte;
    EXPECT_EQ(s->Read(&byte, 1, &got), ResultFail) << "a read at the end fails";

    lvpos_t pos = -1;
    EXPECT_EQ(s->Seek(10, SeekFromStart, &pos), ResultOk);
    EXPECT_EQ(pos, 10);
    EXPECT_EQ(s->Seek(5, SeekFromCurrent, &pos), ResultOk);
    EXPECT_EQ(pos, 15);
    // Seeking from the end goes to 609 - 9 = 600. The two failed seeks after it must leave 600 in
    // place.
    EXPECT_EQ(s->Seek(-9, SeekFromEnd, &pos), ResultOk);
    EXPECT_EQ(pos, 600);
    EXPECT_EQ(s->Seek(size + 1, SeekFromStart, &pos), ResultFail);
    EXPECT_EQ(s->Seek(-1, SeekFromStart, nullptr), ResultFail);
    EXPECT_EQ(s->GetPos(), 600) << "a failed seek keeps the position";
    // SetPos reports -1 past the end, but the end itself, 609, is a valid position.
    EXPECT_EQ(s->SetPos(static_cast<lvpos_t>(size) + 1), -1);
    EXPECT_EQ(s->SetPos(static_cast<lvpos_t>(size)), static_cast<lvpos_t>(size));
    EXPECT_EQ(s->SetSize(1), ResultFail);
    EXPECT_EQ(s->Write("x", 1, nullptr), ResultFail);
    EXPECT_EQ(s->SetMode(OpenModeWrite), ResultNotImplemented);
    EXPECT_EQ(s->GetMode(), OpenModeRead);
}

// ---- import of the fixtures ----------------------------------------------------

TEST(ChmImport, CyrillicBookWithLcid0419) {
    // The logger must exist before the import for it to capture the LCID line.
    CapturingLogger log;
    Imported r = importChm(fixture("cyr.chm"));
    ASSERT_TRUE(r.ok);
    EXPECT_NE(log.text.find("CHM LCID: 00000419, charset=cp1251\n"), std::string::npos);
    EXPECT_EQ(utf8(r.doc->getProps()->getStringOr("doc.title", "")), "Капитанская дочка");
    EXPECT_EQ(utf8(r.doc->getProps()->getStringOr("doc.language", "")), "ru");
    EXPECT_NE(r.text.find("Береги честь смолоду."), std::string::npos);
    EXPECT_NE(r.text.find("Андрей Петрович Гринёв"), std::string::npos);
    ldomTocItem* toc = r.doc->getToc();
    // The second of the two top-level entries has its name decoded from the sitemap with the code
    // page taken from the LCID.
    ASSERT_EQ(toc->getChildCount(), 2);
    EXPECT_EQ(utf8(toc->getChild(1)->getName()), "Глава первая") << "the cp1251 sitemap";
}

TEST(ChmImport, DefaultFontCharsetWithoutLcid) {
    CapturingLogger log;
    Imported r = importChm(fixture("font.chm"));
    ASSERT_TRUE(r.ok);
    // Without an LCID, the charset comes from the default-font record and is logged under its
    // windows- name.
    EXPECT_NE(log.text.find("CHM charset detected from default font: windows-1251"),
              std::string::npos);
    EXPECT_EQ(utf8(r.doc->getProps()->getStringOr("doc.title", "")), "Шрифт");
    EXPECT_NE(r.text.find("Привет, мир!"), std::string::npos);
}

TEST(ChmImport, NestedSitemapAnchorsLinksAndImages) {
    Imported r = importChm(fixture("nested.chm"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(utf8(r.doc->getProps()->getStringOr("doc.title", "")), "Nested Book");
    ldomTocItem* toc = r.doc->getToc();
    // Both X and Y resolve to anchors in fragment 1. Only Y has a child, so the other two
    // top-level entries have none.
    ASSERT_EQ(toc->getChildCount(), 3);
    EXPECT_EQ(utf8(toc->getChild(0)->getPath()), "#_doc_fragment_1_x");
    EXPECT_EQ(utf8(toc->getChild(1)->getPath()), "#_doc_fragment_1_y");
    EXPECT_EQ(utf8(toc->getChild(1)->getName()), "Part Y & more");
    ASSERT_EQ(toc->getChild(1)->getChildCount(), 1) << "lower-case param names count too";
    EXPECT_EQ(utf8(toc->getChild(1)->getChild(0)->getName()), "Child of Y");
    EXPECT_EQ(toc->getChild(0)->getChildCount() + toc->getChild(2)->getChildCount(), 0);
    for (ldomTocItem* item :
         {toc->getChild(0), toc->getChild(1), toc->getChild(1)->getChild(0), toc->getChild(2)})
        EXPECT_FALSE(item->getPosition().isNull()) << utf8(item->getName());
    // The position's node text is "Part Y", while the entry's name "Part Y & more" comes from the
    // sitemap.
    EXPECT_EQ(utf8(toc->getChild(1)->getPosition().getNode()->getText()), "Part Y");

    // b.htm is in no sitemap entry but is still imported, after the
    // sitemap's pages; the link into it and its image are rewritten.
    const std::string xml = dumpTreeXml(r.doc->getRootNode(), false).c_str();
    // Four fragments arrive, b.htm being the fourth. Its anchor "bee" becomes the id
    // "_doc_fragment_4_bee", and the link is rewritten to match it.
    EXPECT_EQ(count(xml, "<DocFragment"), 4);
    EXPECT_NE(xml.find("<a href=\"#_doc_fragment_4_bee\">"), std::string::npos);
    EXPECT_NE(xml.find("id=\"_doc_fragment_4_bee\""), std::string::npos);
    // The image keeps its archive path, and the document's container can open it.
    EXPECT_NE(xml.find("<img src=\"/img/pic.png\""), std::string::npos);
    EXPECT_TRUE(r.doc->getContainer()->OpenStream(u"/img/pic.png", OpenModeRead));
    // a.htm is named by more than one sitemap entry but is merged only once.
    EXPECT_EQ(count(r.text, "Alpha text of part x."), 1u) << "a.htm is imported once";
}

TEST(ChmImport, NoSitemapNoUrlStringsUsesPageOrder) {
    Imported r = importChm(fixture("nositemap.chm"));
    ASSERT_TRUE(r.ok);
    // The phrase "book index" must appear nowhere in the text.
    EXPECT_EQ(r.text.find("book index"), std::string::npos);
    // The default topic is also in the page list, but it must be merged only once.
    EXPECT_EQ(count(r.text, "The index page text."), 1u) << "the default topic once";
    const size_t a = r.text.find("index page"), b = r.text.find("three"), c = r.text.find("ten"),
                 d = r.text.find("intro");
    // The text must follow sortChmPageNames: index, then 3, then 10, then intro. The TOC titles
    // below follow the same order.
    EXPECT_TRUE(a < b && b < c && c < d) << r.text;
    std::string titles;
    for (int i = 0; i < r.doc->getToc()->getChildCount(); ++i)
        titles += utf8(r.doc->getToc()->getChild(i)->getName()) + " ";
    EXPECT_EQ(titles, "index 3 10 intro ");
    EXPECT_EQ(utf8(r.doc->getProps()->getStringOr("doc.title", "")), "") << "no title anywhere";
}

// ---- damaged archives ----------------------------------------------------------

// Reads every item of the container to its end; a reader that does not
// progress fails instead of looping.
void drain(const ContainerHandle& c) {
    // Items that fail to open are skipped, and a failed read ends that item. The guard allows
    // about 100000 reads of 4096 bytes before the item counts as stuck.
    std::vector<char> buf(4096);
    for (int i = 0; i < c->GetObjectCount(); ++i) {
        StreamHandle s = c->OpenStream(c->GetObjectInfo(i)->GetName(), OpenModeRead);
        if (!s) continue;
        for (int guard = 0; !s->Eof(); ++guard) {
            ASSERT_LT(guard, 100000) << "no progress";
            lvsize_t got = 0;
            if (s->Read(buf.data(), static_cast<lvsize_t>(buf.size()), &got) != ResultOk) break;
            // A ResultOk with zero bytes before Eof would spin for ever, so it is failed here.
            // ASSERT returns only from drain.
            ASSERT_GT(got, 0u) << "a successful read delivers bytes";
        }
    }
}

TEST(ChmHostile, TruncatedArchivesEndWithPartialTextOrFailure) {
    const std::string book = readFile(fixturePath("nested.chm"));
    int opened = 0, imported = 0;
    // The cuts run from 0x60 upward in steps of 211 bytes. The same stream s is used for both the
    // container and the import.
    for (size_t cut = 0x60; cut < book.size(); cut += 211) {
        StreamHandle s = memStream(book.substr(0, cut));
        const auto start = std::chrono::steady_clock::now();
        if (CHMContainerHandle c = openChmContainer(s)) {
            ++opened;
            drain(ContainerHandle(c.get()));
        }
        Imported r = importChm(s);
        imported += r.ok;
        if (r.ok) {
            EXPECT_FALSE(r.text.empty()) << cut;
        }
        // Each cut gets 5 seconds for the open, the drain and the import together.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << cut;
    }
    // chmcmd writes the directory last: cuts that keep it open, and their
    // pages fail to decompress (the corpus test cuts a larger book).
    EXPECT_GT(opened, 0);
    EXPECT_EQ(imported, 0);
}

TEST(ChmHostile, FlippedBytesNeverCrashOrHang) {
    // The fixed seed 22 gives the same damage on every run: 30 rounds for each of 3 fixtures, each
    // overwriting 1 to 16 random bytes, sometimes with their own value.
    std::mt19937 rng(22);
    for (const char* name : {"nested.chm", "cyr.chm", "nositemap.chm"}) {
        const std::string book = readFile(fixturePath(name));
        for (int round = 0; round < 30; ++round) {
            std::string bytes = book;
            const int flips = 1 + static_cast<int>(rng() % 16);
            for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] = static_cast<char>(rng());
            const auto start = std::chrono::steady_clock::now();
            StreamHandle s = memStream(bytes);
            if (CHMContainerHandle c = openChmContainer(s)) drain(ContainerHandle(c.get()));
            // The import result is ignored; only the absence of a crash and the time bound are
            // checked.
            importChm(s);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        }
    }
}

TEST(ChmHostile, ArchivesThatCrashTheLibraryAreReadInPart) {
    // Four changed bytes of nested.chm make chmlib dereference null when it
    // decompresses; the session ends and later files fail to open.
    CapturingLogger log;
    CHMContainerHandle c = openChmContainer(fixture("crash-lzxreset.chm"));
    ASSERT_TRUE(c);
    drain(ContainerHandle(c.get()));
    // After the drain the reader is no longer alive, and the log says why. A fresh import of the
    // same file then fails.
    EXPECT_FALSE(c->archive().alive());
    EXPECT_NE(log.text.find("the archive reader stopped on damaged data"), std::string::npos);
    EXPECT_FALSE(importChm(fixture("crash-lzxreset.chm")).ok);
}

// The reader is a program of its own, started afresh: a handler the calling
// program installed (as a fuzzer's crash handler is) must not run when
// chmlib crashes in the reader. A forked reader would inherit it.
TEST(ChmHostile, TheReaderInheritsNothingOfTheCaller) {
    // The buffer is static because the captureless handler can reach only static storage. The
    // process id in the name keeps concurrent runs apart.
    static char marker[64];
    std::snprintf(marker, sizeof marker, "/tmp/vellumo-chm-handler-%d", static_cast<int>(getpid()));
    unlink(marker);
    struct sigaction mine {
    }, old{};
    // If this handler ran in the test process itself, the marker would appear and the whole test
    // binary would exit with 99.
    mine.sa_handler = [](int) {
        int fd = open(marker, O_CREAT | O_WRONLY, 0600);
        if (fd >= 0) close(fd);
        _exit(99);
    };
    sigemptyset(&mine.sa_mask);
    // The old handler is saved so it can be restored before the assertions.
    ASSERT_EQ(sigaction(SIGSEGV, &mine, &old), 0);
    CHMContainerHandle c = openChmContainer(fixture("crash-lzxreset.chm"));
    if (c) drain(ContainerHandle(c.get()));
    // This is true only when the container opened and its reader died.
    const bool stopped = c && !c->archive().alive();
    c.reset();
    sigaction(SIGSEGV, &old, nullptr);
    EXPECT_TRUE(stopped) << "chmlib crashed in the reader";
    EXPECT_NE(access(marker, F_OK), 0) << "the caller's handler ran in the reader";
    unlink(marker);
}

// Where the reader is: beside the program (the build puts it beside the
// tests), or where chmSetReaderPath says. Without it a CHM book is still
// recognised and its import fails with the reason in the log.
TEST(ChmBridge, TheReaderIsFoundBesideTheProgram) {
    // The default path must name an executable called vellumo-chm-reader.
    EXPECT_EQ(access(chmReaderPath().c_str(), X_OK), 0) << chmReaderPath();
    EXPECT_NE(chmReaderPath().find("/vellumo-chm-reader"), std::string::npos);
    CapturingLogger log;
    // With the reader missing, detection still succeeds because it needs only the signature, but
    // opening and importing fail. The empty path restores the default lookup, which the final
    // import confirms.
    chmSetReaderPath("/nonexistent/vellumo-chm-reader");
    EXPECT_TRUE(chmDetect(fixture("nested.chm")));
    EXPECT_FALSE(openChmContainer(fixture("nested.chm")));
    EXPECT_FALSE(importChm(fixture("nested.chm")).ok);
    chmSetReaderPath("");
    EXPECT_NE(log.text.find("the archive reader /nonexistent/vellumo-chm-reader is missing"),
              std::string::npos);
    EXPECT_TRUE(importChm(fixture("nested.chm")).ok);
}

// The archive offset of a section-0 file named in the directory: its name
// is stored as is, followed by its section, offset and length.
size_t sectionZeroFile(const std::string& chm, const std::string& name) {
    // Takes the first occurrence of the name anywhere in the bytes. Three variable-length integers
    // follow, each 7 bits per byte, high groups first, with bit 0x80 marking that more bytes
    // follow: 0x81 0x00 is 128. They are the section, the offset and the length.
    size_t at = chm.find(name);
    if (at == std::string::npos) return std::string::npos;
    size_t pos = at + name.size();
    uint64_t v[3] = {};
    for (uint64_t& x : v) {
        for (;;) {
            uint8_t b = static_cast<uint8_t>(chm[pos++]);
            x = (x << 7) | (b & 0x7F);
            if (!(b & 0x80)) break;
        }
    }
    uint64_t dataOffset = 0;
    // The archive's data offset is a little-endian 32-bit value at 0x58. Only section 0 gives an
    // address, data offset plus file offset; other sections give npos.
    for (int i = 3; i >= 0; --i)
        dataOffset = (dataOffset << 8) | static_cast<uint8_t>(chm[0x58 + i]);
    return v[0] == 0 ? static_cast<size_t>(dataOffset + v[1]) : std::string::npos;
}

// The header fields chmlib divides by are checked before it sees them: a
// window size of 0 (the fuzzing find, and one that wraps to 0 when scaled),
// a reset interval that holds no block, a reset table whose block length
// is 0. Such archives are refused without starting the reader.
TEST(ChmHostile, HeaderFieldsChmlibDividesByAreChecked) {
    const std::string good = readFile(fixturePath("nested.chm"));
    // Both names must be found in section 0. ControlData must carry "LZXC" 4 bytes in.
    const size_t control = sectionZeroFile(good, "::DataSpace/Storage/MSCompressed/ControlData");
    const size_t reset = sectionZeroFile(good, "InstanceData/ResetTable");
    ASSERT_NE(control, std::string::npos);
    ASSERT_NE(reset, std::string::npos);
    ASSERT_EQ(good.compare(control + 4, 4, "LZXC"), 0);
    // Returns a copy of the fixture with a little-endian 32-bit value written at the given
    // position. The window size sits at +16, the reset interval at +20, and the reset table's
    // block length at +0x20.
    auto patched = [&](size_t at, uint32_t value) {
        std::string b = good;
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(value >> (8 * i));
        return b;
    };
    // This path uses only the compiled-in source directory, not the environment override in
    // fixturePath. A missing file reads as empty, which the ASSERT in the loop catches.
    const std::string find =
        readFile(std::string(VELLUMO_SOURCE_DIR) + "/fuzz/seeds/chm/zero-window.chm");
    struct Case {
        const char* name;
        std::string bytes;
        const char* refused;  // the reason, or null when usable
    };
    const Case cases[] = {
        {"the fixture", good, nullptr},
        {"the fuzzing find", find, "its LZX window size is 0"},
        {"window size 0", patched(control + 16, 0), "its LZX window size is 0"},
        {"window size that wraps to 0", patched(control + 16, 0x20000), "its LZX window size is 0"},
        {"no windows per reset", patched(control + 20, 0), "its LZX reset interval holds no block"},
        {"reset table block length 0", patched(reset + 0x20, 0), "its LZX block length is 0"},
        {"not LZX: left to chmlib", patched(control + 4, 0), nullptr},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.bytes.empty()) << c.name;
        ChmIo io(memStream(c.bytes));
        std::string why;
        EXPECT_EQ(chmHeaderUsable(io, &why), c.refused == nullptr) << c.name;
        // A refused archive must give exactly the listed reason, and the container must fail to
        // open as well.
        if (c.refused) {
            EXPECT_EQ(why, c.refused) << c.name;
            EXPECT_FALSE(openChmContainer(memStream(c.bytes))) << c.name;
        }
    }
    EXPECT_TRUE(openChmContainer(memStream(good)));
}

// Pages are fetched while their unpacked bytes fit the budget; the page
// that would pass it ends the import, and the document says it was cut.
TEST(ChmImport, PagesPastTheUnpackedBudgetEndTheImport) {
    CHMContainerHandle c = openChmContainer(fixture("nested.chm"));
    ASSERT_TRUE(c);
    struct Case {
        uint64_t budget;
        int merged;
        bool cut;
    };
    // a.htm 196, b.htm 149, c.htm 101, d.htm 97 bytes.
    const Case cases[] = {{300, 1, true}, {446, 3, true}, {1000, 4, false}};
    for (const Case& k : cases) {
        Ref<ldomDocument> doc = ldomDocument::create();
        ldomDocumentWriterFilter writer(doc.get());
        // OnStart comes before the reader writes and OnStop after it, so the truncation mark can
        // be read from the finished document.
        writer.OnStart(nullptr);
        ldomDocumentFragmentWriter fragments(&writer, u"body", u"DocFragment", LVString16());
        ChmTocReader reader(ContainerHandle(c.get()), &fragments, doc.get());
        // There is no sitemap path and no default topic; the four pages are given explicitly in
        // this order.
        ASSERT_TRUE(reader.init(LVString16(), u"cp1252",
                                {u"/a.htm", u"/b.htm", u"/c.htm", u"/d.htm"}, LVString16()));
        reader.setUnpackedBudget(k.budget);
        EXPECT_EQ(reader.importPages(nullptr), k.merged) << k.budget;
        writer.OnStop();
        EXPECT_EQ(doc->loadTruncation() != nullptr, k.cut) << k.budget;
    }
}

TEST(ChmHostile, ADirectoryThatLoopsIsListedOnlyAsFarAsTheArchiveCanHold) {
    // A fuzzer-found archive of 10 KB whose directory chunks chain into a
    // loop: chmlib lists its entries for ever. The listing stops at what an
    // archive of that size can hold instead of filling the memory.
    const auto start = std::chrono::steady_clock::now();
    CHMContainerHandle c = openChmContainer(fixture("looping-directory.chm"));
    if (c) {
        // 10642 / 4 + 64 = 2724 entries at most. The listing must stay within that even though the
        // chain loops.
        EXPECT_LE(c->archive().files().size(), 10642u / 4 + 64);
        drain(ContainerHandle(c.get()));
    }
    importChm(fixture("looping-directory.chm"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(ChmHostile, AReaderThatRunsOutOfTimeIsStopped) {
    // A reader that stops answering (here: stopped by a signal, as if it
    // looped in chmlib) is ended after the time limit.
    CHMContainerHandle c = openChmContainer(fixture("nested.chm"));
    ASSERT_TRUE(c);
    ASSERT_GT(c->archive().childPid(), 0);
    // SIGSTOP freezes the reader, so the next request gets no answer until the time limit ends the
    // session.
    kill(c->archive().childPid(), SIGSTOP);
    chmSetTimeLimit(300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(c->OpenStream(u"/a.htm", OpenModeRead));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The limit is set back to 20000 before the assertions so that later tests are unaffected.
    chmSetTimeLimit(20000);
    EXPECT_FALSE(c->archive().alive());
    EXPECT_FALSE(c->OpenStream(u"/a.htm", OpenModeRead)) << "the session has ended";
}

TEST(ChmHostile, DeepSitemapIsCutAtTheDepthCap) {
    // A sitemap of 3,000 nested lists; the parser's own depth cap and the
    // walk's keep this bounded, and the entries above the cap arrive.
    std::string hhc = "<html><body>";
    // Every level opens a ul and an li that are never closed, giving 3000 nested levels. Every
    // entry points at a.htm.
    for (int i = 0; i < 3000; ++i)
        hhc += "<ul><li><object type=\"text/sitemap\"><param name=\"Name\" value=\"L" +
               std::to_string(i) + "\"><param name=\"Local\" value=\"a.htm\"></object>";
    hhc += "</body></html>";
    // The sitemap reaches the reader through a container of one memory item.
    class OneItem : public LVNamedContainer {
    public:
        explicit OneItem(std::string data) : data_(std::move(data)) {}
        StreamHandle OpenStream(const LVString16& name, int32_t) override {
            // Only the sitemap answers, with or without a leading slash; every other name gives
            // null.
            if (name != "/toc.hhc" && name != "toc.hhc") return nullptr;
            return memStream(data_, "toc.hhc");
        }

    private:
        std::string data_;
    };
    Ref<ldomDocument> doc = ldomDocument::create();
    ldomDocumentWriterFilter writer(doc.get());
    ldomDocumentFragmentWriter fragments(&writer, u"body", u"DocFragment", LVString16());
    ChmTocReader reader(ContainerHandle(new OneItem(hhc)), &fragments, doc.get());
    ASSERT_TRUE(reader.init(u"/toc.hhc", u"cp1252", {}, LVString16()));
    int depth = 0;
    // Follows the first child down; the depth must exceed 100 but stay within kMaxDepth.
    for (ldomTocItem* t = doc->getToc(); t->getChildCount() > 0; t = t->getChild(0)) ++depth;
    EXPECT_GT(depth, 100);
    EXPECT_LE(depth, ChmTocReader::kMaxDepth);
    // All 3000 entries name the same a.htm, so the file list holds one entry.
    EXPECT_EQ(reader.files().length(), 1);
}

}  // namespace
