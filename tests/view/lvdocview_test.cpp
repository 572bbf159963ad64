// Loading through LVDocView: detection by content, archive paths and entry
// choice, the doc.* bookkeeping and the generated message pages.
#include "view/lvdocview.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dom/ldomdocument.h"
#include "dom/treedump.h"
#include "formats/chmio.h"
#include "foundation/log.h"
#include "tests/support/epubbuild.h"
#include "tests/support/mobibuild.h"
#include "tests/support/tcr_encoder.h"
#include "tests/support/tempdir.h"
#include "tests/support/zipbuild.h"

namespace {

// A TempDir for these tests.
struct TempDir : testsupport::TempDir {
    TempDir() : testsupport::TempDir("vellumo-view") {}
};

using testsupport::makeStoredZip;

const std::string kFb2 =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\">"
    "<description><title-info><author><first-name>Anna</first-name><last-name>Smith</last-name>"
    "</author><book-title>Tales</book-title><lang>en</lang>"
    "<sequence name=\"Stories\" number=\"3\"/></title-info></description>"
    "<body><section><title><p>One</p></title><p>First words.</p></section></body>"
    "</FictionBook>\n";

std::string prop(const LVDocView& v, const char* name) {
    return encodeUtf8(v.getDocProps()->getStringOr(name, "")).c_str();
}

LVString16 w(const std::string& s) { return localToWide(s.c_str()); }

std::string text(LVDocView& v) { return encodeUtf8(dumpDocumentText(v.getDocument())).c_str(); }

TEST(LoadDocument, FictionBookMetadataAndSeries) {
    TempDir dir;
    LVDocViewHandle view(new LVDocView());
    ASSERT_TRUE(view->LoadDocument(w(dir.file("tales.azw", kFb2))));
    EXPECT_TRUE(view->hasDocument());
    EXPECT_EQ(view->getDocFormat(), doc_format_fb2);
    EXPECT_EQ(prop(*view, "doc.file.format"), "FictionBook (FB2)");
    EXPECT_EQ(prop(*view, "doc.file.format.id"), "1");
    EXPECT_EQ(prop(*view, "doc.title"), "Tales");
    EXPECT_EQ(prop(*view, "doc.authors"), "Anna Smith");
    EXPECT_EQ(prop(*view, "doc.language"), "en");
    EXPECT_EQ(prop(*view, "doc.series.name"), "Stories");
    EXPECT_EQ(prop(*view, "doc.series.number"), "3");
    EXPECT_EQ(prop(*view, "doc.file.name"), "tales.azw");
    EXPECT_EQ(prop(*view, "doc.file.size"), std::to_string(kFb2.size()));
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(kFb2.data()), kFb2.size());
    EXPECT_EQ(prop(*view, "doc.file.crc32"), std::to_string(crc));
    // The document shares the view's property set.
    EXPECT_EQ(view->getDocument()->getProps().get(), view->getDocProps().get());

    std::string noNumber = kFb2;
    noNumber.replace(noNumber.find(" number=\"3\""), 11, " number=\"0\"");
    ASSERT_TRUE(view->LoadDocument(w(dir.file("zero.fb2", noNumber))));
    EXPECT_EQ(prop(*view, "doc.series.number"), "");
}

TEST(LoadDocument, HtmlTitleFromHead) {
    TempDir dir;
    LVDocViewHandle view(new LVDocView());
    std::string html =
        "<html><head><title> The  Page </title><style>p{color:red}</style></head>"
        "<body><p>Hello <b>there</b></p><p>Second</p></body></html>";
    ASSERT_TRUE(view->LoadDocument(w(dir.file("page.html", html))));
    EXPECT_EQ(view->getDocFormat(), doc_format_html);
    EXPECT_EQ(prop(*view, "doc.title"), "The Page");  // title text is collapsed
    std::string t = text(*view);
    EXPECT_NE(t.find("Hello there"), std::string::npos);
    EXPECT_EQ(t.find("color:red"), std::string::npos);  // head content is not book text
}

TEST(LoadDocument, MessagePages) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    std::string binary;
    for (int i = 0; i < 4096; ++i) binary.push_back(char((i * 7919) & 0xFF));
    // A Palm database header naming a Mobipocket book, with no records.
    std::string pdb(78, '\0');
    pdb.replace(60, 8, "BOOKMOBI");
    const Case cases[] = {
        {"tiny.azw", "abcd", "ERROR: Wrong document size"},
        {"noise.azw", binary, "ERROR: Unknown document format"},
        {"broken.azw", pdb + std::string(200, '\0'), "ERROR: Error reading PDB format"},
    };
    for (const Case& c : cases) {
        LVDocViewHandle view(new LVDocView());
        EXPECT_FALSE(view->LoadDocument(w(dir.file(c.name, c.bytes)))) << c.name;
        EXPECT_EQ(encodeUtf8(view->getLoadErrorMessage()), c.message) << c.name;
        // The page is an ordinary document with the title and the message.
        ASSERT_NE(view->getDocument(), nullptr) << c.name;
        std::string t = text(*view);
        EXPECT_NE(t.find("Cannot open document"), std::string::npos) << c.name;
        EXPECT_NE(t.find(c.message), std::string::npos) << c.name;
        EXPECT_EQ(prop(*view, "doc.title"), "Cannot open document");
        EXPECT_FALSE(view->hasDocument());
    }
}

TEST(LoadDocument, MissingFilesLeaveNoDocument) {
    TempDir dir;
    LVDocViewHandle view(new LVDocView());
    EXPECT_FALSE(view->LoadDocument(LVString16()));
    EXPECT_FALSE(view->LoadDocument(w(dir.path() + "/missing.fb2")));
    EXPECT_EQ(view->getDocument(), nullptr);
    EXPECT_FALSE(view->LoadDocument(w(dir.path() + "/nowhere/missing.fb2")));
    EXPECT_FALSE(view->LoadDocument(w(dir.path())));  // a folder is not a book
}

// A FIFO, a link to one or a device is no book: the load fails at once
// with a message saying why, without opening it (reading a FIFO waits for
// a writer; the alarm turns a wait into a failure).
TEST(LoadDocument, PipesAndDevicesAreRefusedAtOnce) {
    TempDir dir;
    const std::string fifo = dir.path() + "/book.fb2";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir.path() + "/link.fb2";
    ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
    for (const std::string& path : {fifo, link, std::string("/dev/zero")}) {
        LVDocViewHandle view(new LVDocView());
        alarm(20);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(view->LoadDocument(w(path))) << path;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << path;
        alarm(0);
        EXPECT_EQ(std::string(encodeUtf8(view->getLoadErrorMessage()).c_str()),
                  "ERROR: Not a regular file")
            << path;
        EXPECT_FALSE(view->hasDocument()) << path;
    }
}

// A file with the CHM signature whose archive reader hangs, dies or cannot
// read it is a CHM book that cannot be read: the load ends within a few
// seconds with the CHM message, and the archive's bytes are never shown as
// text.
TEST(LoadDocument, ChmBooksWhoseReaderFailsEndWithTheChmMessage) {
    TempDir dir;
    auto script = [&](const char* name, const std::string& body) {
        std::string path = dir.file(name, "#!/bin/sh\n" + body + "\n");
        chmod(path.c_str(), 0755);
        return path;
    };
    std::ifstream in(std::string(VELLUMO_SOURCE_DIR) + "/tests/formats/data/chm/nested.chm",
                     std::ios::binary);
    const std::string chm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(chm.size(), 0x60u);
    const std::string book = dir.file("book.chm", chm);
    const std::string tiny = dir.file("tiny.chm", "ITSF" + std::string(40, 'z'));
    // The signature, then bytes that read as text: chmlib refuses it.
    std::string words = "ITSF";
    while (words.size() < 4000) words += "Plain words where the archive header should be. ";
    const std::string damaged = dir.file("damaged.chm", words);
    const struct {
        const char* what;
        std::string reader;  // empty: the real one
        std::string book;
    } cases[] = {
        {"a reader that hangs", script("hangs", "exec sleep 60"), book},
        {"a reader that says nothing and exits", script("exits", "exit 3"), book},
        {"a reader that answers 'refused'", script("refuses", "printf '\\000' >&3; exec sleep 60"),
         book},
        {"an archive too small for its header", "", tiny},
        {"an archive whose header is text", "", damaged},
    };
    for (const auto& c : cases) {
        chmSetReaderPath(c.reader);
        LVDocViewHandle view(new LVDocView());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(view->LoadDocument(w(c.book))) << c.what;
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(6)) << c.what;
        EXPECT_EQ(std::string(encodeUtf8(view->getLoadErrorMessage()).c_str()),
                  "ERROR: Error reading CHM format")
            << c.what;
        ASSERT_NE(view->getDocument(), nullptr) << c.what;
        const std::string t = text(*view);
        EXPECT_EQ(t.find("ITSF"), std::string::npos) << c.what;
        EXPECT_EQ(t.find("Plain words"), std::string::npos) << c.what;
        EXPECT_NE(view->getDocFormat(), doc_format_txt) << c.what;
        printf("%s: %lld ms\n", c.what,
               static_cast<long long>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    }
    chmSetReaderPath("");
    // With its reader the same book reads.
    LVDocViewHandle view(new LVDocView());
    EXPECT_TRUE(view->LoadDocument(w(book)));
    EXPECT_EQ(view->getDocFormat(), doc_format_chm);
}

TEST(LoadDocument, ArchivePath) {
    TempDir dir;
    std::string zip = dir.file("a.zip", makeStoredZip({{"text/book.fb2", kFb2}, {"b.txt", "x"}}));
    for (const char* sep : {"@/", "@\\"}) {
        LVDocViewHandle view(new LVDocView());
        ASSERT_TRUE(view->LoadDocument(w(zip + sep + "text/book.fb2"))) << sep;
        EXPECT_EQ(prop(*view, "doc.archive.name"), "a.zip");
        EXPECT_EQ(prop(*view, "doc.archive.path"), dir.path() + "/");
        EXPECT_EQ(prop(*view, "doc.file.name"), "text/book.fb2");
        EXPECT_EQ(prop(*view, "doc.file.code.base"), "text/");
        EXPECT_EQ(prop(*view, "doc.title"), "Tales");
    }
    // "x.zip@/" has no entry part: it is not split and fails as a plain name.
    LVDocViewHandle view(new LVDocView());
    EXPECT_FALSE(view->LoadDocument(w(zip + "@/")));
    EXPECT_FALSE(view->LoadDocument(w(zip + "@/missing.fb2")));
    EXPECT_EQ(view->getDocument(), nullptr);

    // A real folder whose name ends in "@" is a folder, not an archive.
    ASSERT_EQ(mkdir((dir.path() + "/mail@").c_str(), 0755), 0);
    dir.file("mail@/book.fb2", kFb2);
    EXPECT_TRUE(view->LoadDocument(w(dir.path() + "/mail@/book.fb2")));
    EXPECT_EQ(prop(*view, "doc.title"), "Tales");
}

TEST(LoadDocument, ZipEntryChoice) {
    TempDir dir;
    struct Case {
        std::vector<std::pair<std::string, std::string>> entries;
        const char* chosen;  // null: no supported entry
    };
    std::string html = "<html><body><p>Index page</p></body></html>";
    const Case cases[] = {
        {{{"a.txt", "plain text here"}, {"Index.HTML", html}, {"b.fb2", kFb2}}, "Index.HTML"},
        {{{"b.fb2", kFb2}, {"a.txt", "plain text here"}}, "b.fb2"},
        {{{"dir/", ""},
          {"x.doc", "binary"},
          {"notes.txt", "notes and more notes, long enough to be a book"}},
         "notes.txt"},
        {{{"x.doc", "binary"}}, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string path =
            dir.file("book" + std::to_string(n++) + ".zip", makeStoredZip(c.entries));
        LVDocViewHandle view(new LVDocView());
        bool ok = view->LoadDocument(w(path));
        if (!c.chosen) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(view->getDocument(), nullptr);  // no message page for this case
            continue;
        }
        ASSERT_TRUE(ok) << c.chosen;
        EXPECT_EQ(prop(*view, "doc.file.name"), c.chosen);
        EXPECT_EQ(prop(*view, "doc.archive.name"), path.substr(path.rfind('/') + 1));
        EXPECT_EQ(prop(*view, "doc.archive.file.count"), std::to_string(c.entries.size()));
        EXPECT_EQ(prop(*view, "doc.file.path"), "");
    }
}

class LogCapture : public EngineLogger {
public:
    LogCapture() : EngineLogger(LogLevelDebug) { setEngineLogger(this); }
    ~LogCapture() override { setEngineLogger(nullptr); }
    void log(const char*, const char* format, va_list args) override {
        char buf[1024];
        vsnprintf(buf, sizeof buf, format, args);
        lines.push_back(buf);
    }
    bool saw(const std::string& needle) const {
        for (const auto& l : lines)
            if (l.find(needle) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;
};

TEST(LoadDocument, CacheLookupOnlyAbove64K) {
    TempDir dir;
    for (size_t size : {size_t(65536), size_t(65537)}) {
        std::string body(size, 'a');
        for (size_t i = 60; i < size; i += 61) body[i] = '\n';
        std::string path = dir.file("t" + std::to_string(size) + ".txt", body);
        LogCapture log;
        LVDocViewHandle view(new LVDocView());
        ASSERT_TRUE(view->LoadDocument(w(path)));
        EXPECT_EQ(view->getDocFormat(), doc_format_txt);
        EXPECT_EQ(log.saw("exists in cache"), size > 65536) << size;
    }
}

// Content that starts with "{\rtf" goes to the RTF reader whatever the file
// is called, also inside an archive; it is never read as text or PML (whose
// commands look like control words).
TEST(LoadDocument, RtfGoesToItsReaderWhereverItIs) {
    TempDir dir;
    const std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0 Arial;}}\\pard\\qc \\'cf\\'f0\\'ee\\par"
        "\\pard Hello \\x world \\p \\i1 again\\i0.\\par}";
    struct Case {
        const char* what;
        std::string file;
    } cases[] = {
        {"named .txt", dir.file("book.txt", rtf)},
        {"named .azw", dir.file("book.azw", rtf)},
        {"inside a zip",
         dir.file("a.zip", makeStoredZip({{"notes.doc", "x"}, {"story.rtf", rtf}}))},
    };
    for (const Case& c : cases) {
        LVDocViewHandle view(new LVDocView());
        ASSERT_TRUE(view->LoadDocument(w(c.file))) << c.what;
        EXPECT_EQ(view->getDocFormat(), doc_format_rtf) << c.what;
        EXPECT_EQ(text(*view), "Про\nHello world again.") << c.what;
        LVString8 xml = dumpTreeXml(view->getDocument()->getRootNode(), false);
        EXPECT_NE(std::string(xml.c_str()).find("<title><p>Про</p></title>"), std::string::npos);
    }
    LVDocViewHandle zipped(new LVDocView());
    ASSERT_TRUE(zipped->LoadDocument(w(cases[2].file)));
    EXPECT_EQ(prop(*zipped, "doc.file.name"), "story.rtf");
    EXPECT_EQ(prop(*zipped, "doc.title"), "story");

    // Damaged RTF gives the message page or its readable text, never markup.
    LVDocViewHandle deep(new LVDocView());
    EXPECT_FALSE(
        deep->LoadDocument(w(dir.file("deep.rtf", "{\\rtf1 a" + std::string(20000, '{')))));
    EXPECT_EQ(encodeUtf8(deep->getLoadErrorMessage()), "ERROR: Bad document format");
    LVDocViewHandle cut(new LVDocView());
    EXPECT_TRUE(cut->LoadDocument(w(dir.file("cut.rtf", "{\\rtf1{\\b Hello} wor"))));
    EXPECT_EQ(text(*cut), "Hello wor");
}

// A TCR book reads as the text it unpacks to. A damaged one is not unpacked:
// its raw bytes go to the text importer, which refuses them because the
// dictionary's length bytes are control characters, so the message page shows.
TEST(LoadDocument, TcrBooksReadAsTheirText) {
    TempDir dir;
    std::string source;
    for (int i = 1; i <= 300; ++i)
        source += "Paragraph " + std::to_string(i) + " of the river book, told slowly.\n";
    LVDocViewHandle view(new LVDocView());
    ASSERT_TRUE(view->LoadDocument(w(dir.file("river.tcr", testsupport::tcrCompress(source)))));
    EXPECT_EQ(view->getDocFormat(), doc_format_txt);
    EXPECT_EQ(text(*view) + "\n", source);
    EXPECT_EQ(prop(*view, "doc.title"), "river");

    testsupport::TcrDictionary dict;
    for (int i = 0; i < 256; ++i) dict[i] = std::string(1, static_cast<char>(i));
    testsupport::TcrDictionary hole = dict;
    hole[200].clear();
    const std::string body = "Plain words that are not packed at all.";
    const std::string damaged[] = {
        testsupport::tcrFile(hole, body),
        testsupport::tcrFile(dict, body).substr(0, 200),
        testsupport::tcrFile(dict, "tiny"),
    };
    for (const std::string& bytes : damaged) {
        LVDocViewHandle raw(new LVDocView());
        EXPECT_FALSE(raw->LoadDocument(w(dir.file("bad.tcr", bytes))));
        EXPECT_EQ(encodeUtf8(raw->getLoadErrorMessage()), "ERROR: Unknown document format");
    }
    // A signature followed by ordinary text is just text.
    LVDocViewHandle plain(new LVDocView());
    ASSERT_TRUE(
        plain->LoadDocument(w(dir.file("note.tcr", "!!8-Bit!! is how TCR files start.\n"))));
    EXPECT_EQ(text(*plain), "!!8-Bit!! is how TCR files start.");
}

}  // namespace

namespace {

// An HTML book of 1.1 million paragraphs fills the text table: the load
// succeeds with what fits, says so in doc.load.truncated, and the text ends
// with a notice instead of stopping silently.
TEST(LoadDocument, BookOverTheNodeLimitEndsWithANotice) {
    TempDir dir;
    std::string html = "<html><head><title>Big</title></head><body>\n";
    const int paragraphs = 1100000;
    html.reserve(static_cast<size_t>(paragraphs) * 12 + 64);
    char buf[32];
    for (int i = 0; i < paragraphs; ++i) {
        std::snprintf(buf, sizeof buf, "<p>%d</p>\n", i);
        html += buf;
    }
    html += "<p>THE END</p></body></html>\n";
    std::string path = dir.file("big.html", html);
    html.clear();
    html.shrink_to_fit();

    LVDocViewHandle view(new LVDocView());
    ASSERT_TRUE(view->LoadDocument(localToWide(path.c_str())));
    EXPECT_EQ(view->getDocProps()->getIntOr("doc.load.truncated", 0), 1);
    std::string text = encodeUtf8(dumpDocumentText(view->getDocument())).c_str();
    EXPECT_EQ(text.find("THE END"), std::string::npos);
    EXPECT_NE(text.find("\n500000\n"), std::string::npos) << "what fits is kept";
    size_t notice = text.rfind("[The rest of this book could not be loaded");
    ASSERT_NE(notice, std::string::npos);
    EXPECT_EQ(text.find_first_not_of("\n", text.find('\n', notice)), std::string::npos)
        << "the notice ends the text";

    // A book that fits has no such property.
    LVDocViewHandle small(new LVDocView());
    ASSERT_TRUE(small->LoadDocument(
        localToWide(dir.file("small.html", "<html><body><p>one</p></body></html>").c_str())));
    EXPECT_EQ(small->getDocProps()->getIntOr("doc.load.truncated", 0), 0);
}

// Books that a reader loads only in part (an EPUB whose spine repeats one
// file past the allowed number, KF8 books whose skeletons overlap or whose
// links would multiply the text) load what fits, say so in doc.load.truncated
// and end with a notice that gives the reason; a book that fits has none.
TEST(LoadDocument, EveryBranchEndsACutBookWithANotice) {
    using namespace testsupport;
    std::string spine;
    for (int i = 0; i < 40; ++i) spine += "<itemref idref=\"c1\"/>";
    auto epub = [](const std::string& itemrefs) {
        std::string opf =
            epubOpf("<dc:title>Again</dc:title><dc:identifier id=\"uid\">x</dc:identifier>",
                    "<item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\"/>",
                    itemrefs, "");
        return buildZip({{"mimetype", "application/epub+zip", false},
                         {"META-INF/container.xml", epubContainerXml("OPS/book.opf")},
                         {"OPS/book.opf", opf},
                         {"OPS/c1.xhtml", epubChapter("c", "<p>REPEATED</p>")}});
    };
    Kf8Builder overlapping;
    overlapping.flow0 = "<html><body><p>SKELETON</p></body></html>";
    for (int i = 0; i < 30; ++i)
        overlapping.skeletons.push_back({0, static_cast<uint32_t>(overlapping.flow0.size()), 0});
    Kf8Builder growing;
    growing.addSimplePart("", "<p id=\"" + std::string(200, 't') + "\">TARGET</p>");
    std::string links;
    while (links.size() < 200000) links += "<a href=\"" + kindlePos(0, 0) + "\">x</a>";
    for (int i = 0; i < 6; ++i) growing.addSimplePart("", links);
    auto str = [](const Bytes& b) { return std::string(b.begin(), b.end()); };

    struct Case {
        const char* name;
        std::string bytes;
        const char* kept;  // text that must be there
        int copies;        // how often (0: at least once)
        const char* reason;
    };
    const Case cases[] = {
        {"repeats.epub", epub(spine), "REPEATED", 17, kTruncatedRepeats},
        {"overlap.azw3", str(overlapping.build()), "SKELETON", 1, kTruncatedDamaged},
        {"links.azw3", str(growing.build()), "TARGET", 1, kTruncatedOverBudget},
        {"fits.epub", epub("<itemref idref=\"c1\"/><itemref idref=\"c1\"/>"), "REPEATED", 2,
         nullptr},
    };
    TempDir dir;
    for (const Case& c : cases) {
        LVDocViewHandle view(new LVDocView());
        ASSERT_TRUE(view->LoadDocument(w(dir.file(c.name, c.bytes)))) << c.name;
        std::string t = text(*view);
        size_t copies = 0;
        for (size_t p = t.find(c.kept); p != std::string::npos; p = t.find(c.kept, p + 1)) ++copies;
        if (c.copies)
            EXPECT_EQ(copies, static_cast<size_t>(c.copies)) << c.name;
        else
            EXPECT_GT(copies, 0u) << c.name;
        EXPECT_EQ(view->getDocProps()->getIntOr("doc.load.truncated", 0), c.reason ? 1 : 0)
            << c.name;
        size_t notice = t.rfind("[The rest of this book could not be loaded");
        if (!c.reason) {
            EXPECT_EQ(notice, std::string::npos) << c.name;
            continue;
        }
        ASSERT_NE(notice, std::string::npos) << c.name;
        EXPECT_EQ(t.substr(notice, t.find('\n', notice) - notice),
                  std::string("[The rest of this book could not be loaded: ") + c.reason + ".]")
            << c.name;
        EXPECT_EQ(t.find_first_not_of("\n", t.find('\n', notice)), std::string::npos)
            << c.name << ": the notice ends the text";
    }
}

// A 1x1 red PNG, chunk by chunk.
std::string tinyPng() {
    auto be32 = [](std::string& s, uint32_t v) {
        for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>((v >> sh) & 0xFF));
    };
    auto chunk = [&](std::string& out, const char* type, const std::string& data) {
        be32(out, static_cast<uint32_t>(data.size()));
        std::string body = std::string(type, 4) + data;
        out += body;
        be32(out, static_cast<uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
    };
    std::string png("\x89PNG\r\n\x1a\n", 8);
    chunk(png, "IHDR", std::string("\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 13));
    const unsigned char row[4] = {0, 0xFF, 0, 0};
    Bytef packed[64];
    uLongf packedSize = sizeof(packed);
    compress(packed, &packedSize, row, sizeof(row));
    chunk(png, "IDAT", std::string(reinterpret_cast<const char*>(packed), packedSize));
    chunk(png, "IEND", "");
    return png;
}

// The view checks a named cover by decoding it: only a real picture counts.
// Bytes in no picture format would decode as the placeholder frame.
TEST(LoadDocument, EpubCoverMustBeAPicture) {
    using namespace testsupport;
    const std::string png = tinyPng();
    auto book = [](const std::string& coverBytes) {
        std::string opf = epubOpf(
            "<dc:title>Covered</dc:title><dc:language>en</dc:language>"
            "<dc:identifier id=\"uid\">x</dc:identifier><meta name=\"cover\" content=\"img\"/>",
            "<item id=\"img\" href=\"c.png\" media-type=\"image/png\"/>"
            "<item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\"/>",
            "<itemref idref=\"c1\"/>", "");
        return buildZip({{"mimetype", "application/epub+zip", false},
                         {"META-INF/container.xml", epubContainerXml("OPS/book.opf")},
                         {"OPS/book.opf", opf},
                         {"OPS/c.png", coverBytes},
                         {"OPS/c1.xhtml", epubChapter("c", "<p>text</p>")}});
    };
    TempDir dir;
    LVDocViewHandle view(new LVDocView());
    ASSERT_TRUE(view->LoadDocument(w(dir.file("good.epub", book(png)))));
    EXPECT_EQ(prop(*view, "doc.cover.file"), "OPS/c.png");
    ASSERT_TRUE(view->LoadDocument(w(dir.file("text.epub", book("just some text, no picture")))));
    EXPECT_EQ(prop(*view, "doc.cover.file"), "");
}

}  // namespace
