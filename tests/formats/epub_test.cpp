// EPUB reading over archives built in memory: detection, the package and its
// paths, font de-obfuscation, the encrypted-book page, the table of
// contents, @font-face rules, and hostile packages.
#include "formats/epubfmt.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "dom/toc.h"
#include "dom/treedump.h"
#include "foundation/props.h"
#include "streams/memstream.h"
#include "tests/support/corpus.h"
#include "tests/support/epubbuild.h"

namespace {

using testsupport::buildZip;
using testsupport::epubChapter;
using testsupport::epubContainerXml;
using testsupport::epubNcx;
using testsupport::epubOpf;
using testsupport::NcxPoint;
using testsupport::ZipMember;

StreamHandle streamOf(const std::string& bytes) {
    // Every test reads its archive through this memory stream, built from the bytes of a
    // std::string and opened for reading.
    MemoryStreamHandle s =
        createMemoryStream(bytes.data(), static_cast<lvsize_t>(bytes.size()), true, OpenModeRead);
    return StreamHandle(s.get());
}

// mimetype + container.xml + the given members.
std::string epubBytes(std::vector<ZipMember> members, const std::string& opfPath,
                      const std::string& mimetype = "application/epub+zip") {
    // mimetype is the first member and container.xml names opfPath as the package. The caller's
    // members follow, moved in their given order.
    std::vector<ZipMember> all{{"mimetype", mimetype, false},
                               {"META-INF/container.xml", epubContainerXml(opfPath)}};
    for (auto& m : members) all.push_back(std::move(m));
    return buildZip(all);
}

// Holds the imported document together with epubImport's result, and reads its text, properties
// and contents back as plain strings.
struct Loaded {
    Ref<ldomDocument> doc;
    bool ok = false;
    std::string text() const { return encodeUtf8(dumpDocumentText(doc.get())).c_str(); }
    std::string prop(const char* name) const {
        return encodeUtf8(doc->getProps()->getStringOr(name, "")).c_str();
    }
    // level<TAB>title<TAB>id of the target element (or its tag), one per line.
    std::string toc() const {
        std::string out;
        // Depth-first and in pre-order, so each child line comes right after its parent. The root
        // item itself is not printed. An entry whose position has no node shows "?".
        std::function<void(ldomTocItem*)> walk = [&](ldomTocItem* item) {
            for (int i = 0; i < item->getChildCount(); ++i) {
                ldomTocItem* c = item->getChild(i);
                ldomNode* n = c->getPosition().getNode();
                std::string id = n ? encodeUtf8(n->getAttributeValue("", "id")).c_str() : "?";
                out += std::to_string(c->getLevel()) + "\t" + encodeUtf8(c->getName()).c_str() +
                       "\t" + id + "\n";
                walk(c);
            }
        };
        walk(doc->getToc());
        return out;
    }
};

Loaded load(const std::string& bytes) {
    Loaded l;
    l.doc = ldomDocument::create();
    // Props are attached before the import so the book's metadata has somewhere to land.
    l.doc->setProps(createPropsContainer());
    l.ok = epubImport(streamOf(bytes), l.doc.get());
    return l;
}

// The identifier's 32 hex digits are what the Adobe key is built from, and the font tests rely on
// that.
const char* kMeta =
    "<dc:title>Two Chapters</dc:title><dc:creator>A. Writer</dc:creator>"
    "<dc:language>en</dc:language><dc:identifier id=\"uid\">urn:uuid:"
    "0123456789abcdef0123456789ABCDEF</dc:identifier>";

// ---- detection and the package path ---------------------------------------------

TEST(EpubDetect, MimetypeAndRootfile) {
    struct Case {
        const char* mimetype;
        const char* mediaType;
        bool detected, rooted;
    } cases[] = {
        {"application/epub+zip", "application/oebps-package+xml", true, true},
        {"application/epub+zip\n", "application/oebps-package+xml", true, true},
        {"application/epub+zip\r\n", "application/oebps-package+xml ", true, false},
        {"application/epub+zipx", "application/oebps-package+xml", false, true},
        {"application/zip", "application/oebps-package+xml", false, true},
        {"app", "application/oebps-package+xml", false, true},  // under 5 bytes
    };
    // Each case builds its own archive. Detection tolerates a trailing "\n" or "\r\n" after the
    // mimetype but not extra letters or another type. The root file is found only when the media
    // type matches exactly, so a trailing space loses it.
    for (const Case& c : cases) {
        std::string bytes =
            buildZip({{"mimetype", c.mimetype, false},
                      {"META-INF/container.xml", epubContainerXml("OPS/book.opf", c.mediaType)}});
        EXPECT_EQ(epubDetect(streamOf(bytes)), c.detected) << c.mimetype;
        ContainerHandle arc = openArchive(streamOf(bytes));
        ASSERT_TRUE(arc);
        EXPECT_EQ(epubRootFilePath(arc) == LVString16("OPS/book.opf"), c.rooted) << c.mediaType;
    }
    EXPECT_FALSE(epubDetect(streamOf("not a zip at all, just some text")));
}

// ---- keys and de-obfuscation ------------------------------------------------------

TEST(EpubKeys, AdobeKeyFromIdentifierAndIdpfSha1) {
    const std::vector<uint8_t> want = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                       0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    // The same 16 bytes come from the hex digits whether or not the identifier has a urn:uuid:
    // prefix or dashes. An identifier without enough hex digits gives no 16-byte key.
    EXPECT_EQ(epubAdobeKey(u"urn:uuid:0123456789abcdef0123456789ABCDEF"), want);
    EXPECT_EQ(epubAdobeKey(u"urn:uuid:01234567-89ab-cdef-0123-456789ABCDEF"), want);
    EXPECT_EQ(epubAdobeKey(u"0123456789abcdef0123456789ABCDEF7"), want);  // odd digit dropped
    EXPECT_NE(epubAdobeKey(u"isbn:9781449328030").size(), 16u);
    // SHA-1 of "abc"; whitespace does not count.
    std::vector<uint8_t> sha = epubIdpfKey(u" a b\n c ");
    const uint8_t abc[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                             0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
    EXPECT_EQ(sha, std::vector<uint8_t>(abc, abc + 20));
}

std::string xorBytes(const std::string& data, const std::vector<uint8_t>& key, size_t span) {
    // The key is applied cyclically to the first span bytes only. XOR is its own inverse, so this
    // both mangles the fixture and would unmangle it.
    std::string out = data;
    for (size_t i = 0; i < out.size() && i < span; ++i) out[i] ^= key[i % key.size()];
    return out;
}

TEST(EpubKeys, DemanglingUndoesTheXorAtAnyPosition) {
    std::string plain(3000, '\0');
    // Each byte is (i*7+3) mod 256, so a read from the wrong offset gives different bytes.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 7 + 3);
    struct Case {
        std::vector<uint8_t> key;
        size_t span;
    } cases[] = {{epubAdobeKey(u"0123456789abcdef0123456789abcdef"), 1024},
                 {epubIdpfKey(u"urn:isbn:123"), 1040}};
    for (const Case& c : cases) {
        std::string mangled = xorBytes(plain, c.key, c.span);
        Ref<FontDemanglingStream> s(
            new FontDemanglingStream(streamOf(mangled), c.key, static_cast<int32_t>(c.span)));
        // A read at 1000 for 50 bytes: only the bytes below the span differ
        // from what the archive holds.
        s->SetPos(1000);
        char buf[50];
        lvsize_t n = 0;
        ASSERT_EQ(s->Read(buf, 50, &n), ResultOk);
        ASSERT_EQ(n, 50u);
        size_t changed = 0;
        for (size_t i = 0; i < 50; ++i) {
            EXPECT_EQ(buf[i], plain[1000 + i]) << i;
            changed += buf[i] != mangled[1000 + i];
        }
        // Only bytes 1000 up to the span can differ: 24 with span 1024 and 40 with span 1040.
        EXPECT_LE(changed, c.span - 1000);
        // Pieces in any order give the plain bytes; so do byte reads and buffers.
        std::string got(plain.size(), '\0');
        // The reads are overlapping and out of order, and some cross the span end. Their union
        // covers 0–3000: 0–600, 500–1100, 1023–1623, 1500–2100, 2000–2600 and 2400–3000. The last
        // read is clipped to exactly 600 bytes by the buffer's end.
        for (size_t start : {2000u, 7u, 1023u, 0u, 1500u, 2400u, 1030u, 500u}) {
            s->SetPos(static_cast<lvpos_t>(start));
            s->Read(&got[start], 600 < plain.size() - start ? 600 : plain.size() - start, &n);
        }
        EXPECT_TRUE(got == plain);
        // Byte 1039 is the last mangled byte under the 1040 span and lies past the 1024 span.
        s->SetPos(1039);
        EXPECT_EQ(s->ReadByte(), static_cast<unsigned char>(plain[1039]));
        // A 30-byte buffer from 1020 crosses both span ends, so both the mangled and plain parts
        // must come back unmangled.
        StreamBufferHandle b = s->GetReadBuffer(1020, 30);
        ASSERT_TRUE(b);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->GetReadOnly()), 30),
                  plain.substr(1020, 30));
    }
}

// ---- the whole book ---------------------------------------------------------------

std::string twoChapterBook() {
    // The c1 href is percent-escaped while its archive member has a real space. The c2 href
    // normalises to Text/ch2.xhtml through "./" and "..". The spine also lists an id missing from
    // the manifest ("ghost") and an SVG item.
    std::string opf = epubOpf(
        std::string(kMeta) +
            "<meta name=\"calibre:series\" content=\"The Series\"/>"
            "<meta name=\"calibre:series_index\" content=\"3.0\"/>",
        "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
        "<item id=\"c1\" href=\"Text/ch%201.xhtml\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"c2\" href=\"./Text/../Text/ch2.xhtml\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"pic\" href=\"p.svg\" media-type=\"image/svg+xml\"/>",
        "<itemref idref=\"c1\"/><itemref idref=\"ghost\"/><itemref idref=\"pic\"/>"
        "<itemref idref=\"c2\"/>");
    // The third field of each point is its level. "Nowhere" points to a file the archive lacks,
    // and "Under nowhere" is its child.
    std::string ncx = epubNcx({{"One", "Text/ch%201.xhtml", 1},
                               {"One, part", "Text/ch%201.xhtml#p2", 2},
                               {"Two", "Text/ch2.xhtml#top", 1},
                               {"Nowhere", "missing.xhtml", 1},
                               {"Under nowhere", "Text/ch2.xhtml", 2}});
    // OPF and NCX at the archive root; the chapters link to each other with
    // relative paths and escapes.
    return epubBytes(
        {{"content.opf", opf},
         {"toc.ncx", ncx},
         {"Text/ch 1.xhtml",
          epubChapter("1",
                      "<p>First chapter.</p><p id=\"p2\">See <a href=\"../Text/ch2.xhtml#top\">"
                      "two</a>.</p>")},
         {"Text/ch2.xhtml",
          epubChapter("2",
                      "<h1 id=\"top\">Second</h1><p><a href=\"ch%201.xhtml#p2\">back</a></p>")}},
        "content.opf");
}

TEST(EpubImport, MergesTheSpineWithMetadataContentsAndLinks) {
    Loaded l = load(twoChapterBook());
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.prop("doc.title"), "Two Chapters");
    EXPECT_EQ(l.prop("doc.authors"), "A. Writer");
    EXPECT_EQ(l.prop("doc.language"), "en");
    EXPECT_EQ(l.prop("doc.series.name"), "The Series");
    // A series index of "3.0" is reported as "3".
    EXPECT_EQ(l.prop("doc.series.number"), "3");
    EXPECT_EQ(l.text(), "First chapter.\nSee two.\nSecond\nback");
    // Spine positions number the fragments: the picture at 1 leaves a gap,
    // the itemref that names no manifest item does not.
    EXPECT_TRUE(l.doc->getNodeByIdValue(u"_doc_fragment_0"));
    EXPECT_TRUE(l.doc->getNodeByIdValue(u"_doc_fragment_2"));
    // Element ids inside a fragment get the fragment id and an underscore as prefix, so "top" in
    // fragment 2 becomes _doc_fragment_2_top.
    EXPECT_TRUE(l.doc->getNodeByIdValue(u"_doc_fragment_2_top"));
    std::string xml = dumpTreeXml(l.doc->getRootNode(), false).c_str();
    // Links written with "../" and with escapes are both rewritten to anchors inside the merged
    // document.
    EXPECT_NE(xml.find("href=\"#_doc_fragment_2_top\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("href=\"#_doc_fragment_0_p2\""), std::string::npos) << xml;
    // The contents at the archive root resolve; the entry whose file is not
    // in the book gives its place to its child.
    EXPECT_EQ(l.toc(),
              "1\tOne\t_doc_fragment_0\n"
              "2\tOne, part\t_doc_fragment_0_p2\n"
              "1\tTwo\t_doc_fragment_2_top\n"
              "1\tUnder nowhere\t_doc_fragment_2\n");
}

TEST(EpubImport, Epub3NavigationDocumentAndCoverImage) {
    // The length 24 is passed explicitly so the embedded zero bytes stay in the string.
    const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x20\0\0\0\x10", 24) +
                            std::string(40, '\0');
    // The navigation document and the cover are found through manifest properties rather than the
    // spine or a cover meta.
    std::string opf = epubOpf(
        kMeta,
        "<item id=\"nav\" href=\"nav.xhtml\" properties=\"nav\" "
        "media-type=\"application/xhtml+xml\"/>"
        "<item id=\"img\" href=\"img/c.png\" properties=\"cover-image\" media-type=\"image/png\"/>"
        "<item id=\"bad\" href=\"img/bad.png\" media-type=\"image/png\"/>"
        "<item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\"/>",
        "<itemref idref=\"c1\"/>", "");
    // Only the toc nav becomes contents and the landmarks nav is ignored. A list item that has
    // only a span and no link is not itself an entry, and its child appears at level 1.
    std::string nav = epubChapter(
        "nav",
        "<nav epub:type=\"landmarks\"><ol><li><a href=\"c1.xhtml\">Landmark</a></li></ol></nav>"
        "<nav epub:type=\"toc\"><ol><li><a href=\"c1.xhtml\">Part</a><ol>"
        "<li><a href=\"c1.xhtml#s1\">Section</a></li></ol></li>"
        "<li><span>Heading only</span><ol><li><a href=\"c1.xhtml#s2\">Deep</a></li></ol></li>"
        "</ol></nav>");
    std::string bytes = epubBytes(
        {{"OPS/book.opf", opf},
         {"OPS/nav.xhtml", nav},
         {"OPS/img/c.png", png},
         {"OPS/img/bad.png", "not an image"},
         {"OPS/c1.xhtml",
          epubChapter("c", "<h2 id=\"s1\">S1</h2><p>x</p><h2 id=\"s2\">S2</h2><p>y</p>")}},
        "OPS/book.opf");
    Loaded l = load(bytes);
    ASSERT_TRUE(l.ok);
    // The cover path is given from the archive root, with the package folder OPS/ in front.
    EXPECT_EQ(l.prop("doc.cover.file"), "OPS/img/c.png");
    EXPECT_EQ(l.toc(),
              "1\tPart\t_doc_fragment_0\n"
              "2\tSection\t_doc_fragment_0_s1\n"
              "1\tDeep\t_doc_fragment_0_s2\n");  // under a heading without a link

    // A cover meta naming a file that is no image leaves doc.cover.file unset.
    std::string opf2 = epubOpf(std::string(kMeta) + "<meta name=\"cover\" content=\"bad\"/>",
                               "<item id=\"bad\" href=\"img/bad.png\" media-type=\"image/png\"/>"
                               "<item id=\"c1\" href=\"c1.xhtml\" "
                               "media-type=\"application/xhtml+xml\"/>",
                               "<itemref idref=\"c1\"/>", "");
    // Here the cover comes from the meta name="cover" form, which names the manifest id "bad".
    Loaded l2 = load(epubBytes({{"OPS/book.opf", opf2},
                                {"OPS/img/bad.png", "not an image"},
                                {"OPS/c1.xhtml", epubChapter("c", "<p>x</p>")}},
                               "OPS/book.opf"));
    ASSERT_TRUE(l2.ok);
    EXPECT_EQ(l2.prop("doc.cover.file"), "");
}

TEST(EpubImport, MissingOrUnreadablePartsFail) {
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"no package", epubBytes({}, "OPS/book.opf")},
        {"package outside the archive",
         epubBytes({{"book.opf", epubOpf(kMeta, "", "")}}, "../../book.opf/../../etc/passwd")},
        {"empty spine", epubBytes({{"b.opf", epubOpf(kMeta,
                                                     "<item id=\"c\" href=\"c.xhtml\" "
                                                     "media-type=\"application/xhtml+xml\"/>",
                                                     "")}},
                                  "b.opf")},
        {"no spine file opens",
         epubBytes({{"b.opf", epubOpf(kMeta,
                                      "<item id=\"c\" href=\"c.xhtml\" "
                                      "media-type=\"application/xhtml+xml\"/>",
                                      "<itemref idref=\"c\"/>")}},
                   "b.opf")},
    };
    for (const Case& c : cases) EXPECT_FALSE(load(c.bytes).ok) << c.what;
}

// ---- fonts and encryption ---------------------------------------------------------

std::string readFile(const char* path) {
    // A file that cannot be opened gives an empty string, which the size check in the font test
    // then rejects.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Opens face 0 from memory only to learn whether FreeType accepts the bytes. The face and library
// are released before returning, and a failed library init counts as not opening.
bool freetypeOpens(const std::string& bytes) {
    FT_Library lib;
    if (FT_Init_FreeType(&lib)) return false;
    FT_Face face;
    bool ok = FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                 static_cast<FT_Long>(bytes.size()), 0, &face) == 0;
    if (ok) FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return ok;
}

// Writes one EncryptedData element per pair of URI and algorithm, with both inserted as given and
// no escaping.
std::string encryptionXml(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string s =
        "<?xml version=\"1.0\"?>\n<encryption "
        "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
        "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\">\n";
    for (const auto& [uri, algorithm] : items)
        s += "<enc:EncryptedData><enc:EncryptionMethod Algorithm=\"" + algorithm +
             "\"/><enc:CipherData><enc:CipherReference URI=\"" + uri +
             "\"/></enc:CipherData></enc:EncryptedData>\n";
    return s + "</encryption>\n";
}

TEST(EpubFonts, ObfuscatedFontsOpenAndRealEncryptionShowsTheMessage) {
    const char* dejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    VELLUMO_NEED_FILE(dejaVu);
    std::string ttf = readFile(dejaVu);
    ASSERT_GT(ttf.size(), 2000u);
    ASSERT_TRUE(freetypeOpens(ttf));
    const char* uid = "urn:uuid:0123456789abcdef0123456789ABCDEF";
    struct Case {
        const char* algorithm;
        std::string stored;  // the font as the archive holds it
        bool drm;
    } cases[] = {
        {kAdobeFontAlgorithm, xorBytes(ttf, epubAdobeKey(LVString16(uid)), 1024), false},
        {kIdpfFontAlgorithm, xorBytes(ttf, epubIdpfKey(LVString16(uid)), 1040), false},
        {"http://www.w3.org/2001/04/xmlenc#aes128-cbc", ttf, true},
    };
    for (const Case& c : cases) {
        // A font whose first 1040 bytes are as stored and the rest plain must fail to open,
        // proving the mangling really breaks it. The DRM case stores the font unchanged and is
        // exempt.
        ASSERT_FALSE(freetypeOpens(c.stored.substr(0, 1040) + ttf.substr(1040)) && !c.drm)
            << "the fixture is obfuscated";
        // The url is relative to the css folder and escaped, so it must resolve to the archive
        // member OPS/fonts/My Font.ttf.
        std::string css =
            "body { margin: 0 }\n@font-face { font-family: \"Book Sans\"; font-weight: bold;\n"
            "  src: url(\"../fonts/My%20Font.ttf\") format('truetype'); }\n";
        std::string opf =
            epubOpf(kMeta,
                    "<item id=\"css\" href=\"css/style.css\" media-type=\"text/css\"/>"
                    "<item id=\"f\" href=\"fonts/My%20Font.ttf\" media-type=\"font/ttf\"/>"
                    "<item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\"/>",
                    "<itemref idref=\"c1\"/>", "");
        // The encryption entry keeps %20 while the member name has a real space, so the import
        // must match the two forms.
        std::string bytes = epubBytes(
            {{"META-INF/encryption.xml", encryptionXml({{"OPS/fonts/My%20Font.ttf", c.algorithm}})},
             {"OPS/b.opf", opf},
             {"OPS/css/style.css", css},
             {"OPS/fonts/My Font.ttf", c.stored},
             {"OPS/c1.xhtml", epubChapter("c", "<p>Text.</p>")}},
            "OPS/b.opf");
        Loaded l = load(bytes);
        ASSERT_TRUE(l.ok) << c.algorithm;
        // An algorithm that is neither font scheme replaces the whole text with the encrypted-book
        // message and registers no fonts.
        if (c.drm) {
            EXPECT_EQ(l.text(),
                      "Encrypted content\nThis document is encrypted (has DRM protection).\n"
                      "Quiverleaf doesn't support reading of DRM protected books.\n"
                      "To read this book, please use software recommended by book seller.");
            EXPECT_TRUE(l.doc->embeddedFonts().empty());
            continue;
        }
        EXPECT_EQ(l.text(), "Text.");
        ASSERT_EQ(l.doc->embeddedFonts().size(), 1u);
        const ldomEmbeddedFont& f = l.doc->embeddedFonts()[0];
        EXPECT_EQ(encodeUtf8(f.url), "OPS/fonts/My Font.ttf");
        EXPECT_EQ(f.face, "Book Sans");
        EXPECT_TRUE(f.bold);
        EXPECT_FALSE(f.italic);
        std::string read;
        // Reading through the document's container must give the original font bytes, so the
        // container unmangles the stream itself.
        StreamHandle s = l.doc->getContainer()->OpenStream(f.url, OpenModeRead);
        ASSERT_TRUE(s);
        read.resize(s->GetSize());
        lvsize_t n = 0;
        s->Read(read.data(), static_cast<lvsize_t>(read.size()), &n);
        EXPECT_TRUE(read == ttf) << c.algorithm;
        EXPECT_TRUE(freetypeOpens(read));
    }
}

TEST(EpubFonts, FontFaceRules) {
    struct Case {
        const char* css;
        const char* fonts;  // url|face|b|i; ...
    } cases[] = {
        {"@font-face{font-family:A;src:url(a.ttf)}", "css/a.ttf|A|0|0;"},
        {"@font-face { font-family: 'B C'; font-style: italic; font-weight: bold;"
         " src: url( \"../f/b.otf\" ) }",
         "f/b.otf|B C|1|1;"},
        {"@font-face{font-family:NoUrl}", ""},
        {"p{font-family:X;src:url(no.ttf)} @media print{x{y:z}}", ""},
        {"@font-face{src:local(x)}@font-face{font-family:D;src:url(d.ttf)}", "css/d.ttf|D|0|0;"},
        {"@font-face{font-family:E;src:url(e.ttf", ""},  // cut short
    };
    // Urls resolve against the base "css/", and "../" steps out of it. A rule without a url or a
    // family gives nothing, src outside @font-face is ignored, and an unterminated rule is
    // dropped. A family-less rule does not stop the one after it.
    for (const Case& c : cases) {
        std::vector<ldomEmbeddedFont> fonts;
        parseFontFaces(LVString8(c.css), u"css/", fonts);
        std::string got;
        for (const auto& f : fonts)
            got += std::string(encodeUtf8(f.url).c_str()) + "|" + f.face.c_str() + "|" +
                   (f.bold ? "1" : "0") + "|" + (f.italic ? "1" : "0") + ";";
        EXPECT_EQ(got, c.fonts) << c.css;
    }
    // A huge rule stays bounded and ends.
    std::string huge = "@font-face{font-family:" + std::string(1 << 20, 'x') + ";src:url(" +
                       std::string(1 << 20, 'y') + ")}";
    std::vector<ldomEmbeddedFont> fonts;
    // Both the family and the url are 1 MiB long. The font is still returned, with url and face
    // cut to bounded lengths.
    parseFontFaces(LVString8(huge.c_str()), u"", fonts);
    ASSERT_EQ(fonts.size(), 1u);
    EXPECT_LE(fonts[0].url.length(), 4096);
    EXPECT_LE(fonts[0].face.length(), 256);
}

// ---- size and hostile input -----------------------------------------------------------

TEST(EpubHostile, LargeManifestDeepContentsAndBombs) {
    // 5,000 manifest items, 2,000 of them in the spine.
    std::string items =
        "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>";
    std::string refs;
    std::vector<ZipMember> files;
    for (int i = 0; i < 5000; ++i) {
        std::string id = "i" + std::to_string(i);
        items += "<item id=\"" + id + "\" href=\"t/" + id +
                 ".xhtml\" media-type=\"application/xhtml+xml\"/>";
        // Two of every five items go into the spine (0, 1, 5, 6 …), 2000 in all, with i4996 the
        // last. Only spine items get a file, and the last spine entry becomes _doc_fragment_1999.
        if (i % 5 < 2) {
            refs += "<itemref idref=\"" + id + "\"/>";
            files.push_back({"t/" + id + ".xhtml", epubChapter(id, "<p>w" + id + "</p>")});
        }
    }
    // A contents file nested 10,000 deep.
    std::string deep = "<?xml version=\"1.0\"?><ncx><navMap>";
    for (int i = 0; i < 10000; ++i)
        deep += "<navPoint><navLabel><text>L</text></navLabel><content src=\"t/i0.xhtml\"/>";
    for (int i = 0; i < 10000; ++i) deep += "</navPoint>";
    deep += "</navMap></ncx>";
    files.push_back({"b.opf", epubOpf(kMeta, items, refs)});
    files.push_back({"toc.ncx", deep});
    Loaded l = load(epubBytes(files, "b.opf"));
    ASSERT_TRUE(l.ok);
    EXPECT_NE(l.text().find("wi4996"), std::string::npos);
    EXPECT_TRUE(l.doc->getNodeByIdValue(u"_doc_fragment_1999"));
    int depth = 0;
    // Follows the first child down. A depth above 100 but at most 1000 shows the 10,000-deep
    // nesting is kept in part but cut.
    for (ldomTocItem* t = l.doc->getToc(); t->getChildCount() > 0; t = t->getChild(0)) ++depth;
    EXPECT_GT(depth, 100);
    EXPECT_LE(depth, 1000);

    // A package that inflates to 80 MB is refused; a spine file that
    // claims 300 MB is skipped and the rest of the book loads.
    std::string bomb(80u << 20, ' ');
    EXPECT_FALSE(load(epubBytes({{"b.opf", bomb}}, "b.opf")).ok);
    ZipMember big{"a.xhtml", epubChapter("a", "<p>Claims to be huge.</p>")};
    // declaredSize makes the archive claim 300 MiB for a small file. Skipping that file is
    // reported through loadTruncation as over budget.
    big.declaredSize = 300u << 20;
    std::string opf =
        epubOpf(kMeta,
                "<item id=\"a\" href=\"a.xhtml\" media-type=\"application/xhtml+xml\"/>"
                "<item id=\"b\" href=\"b.xhtml\" media-type=\"application/xhtml+xml\"/>",
                "<itemref idref=\"a\"/><itemref idref=\"b\"/>", "");
    Loaded b = load(
        epubBytes({{"b.opf", opf}, big, {"b.xhtml", epubChapter("b", "<p>Kept.</p>")}}, "b.opf"));
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.text(), "Kept.");
    EXPECT_STREQ(b.doc->loadTruncation(), kTruncatedOverBudget) << "and the book says so";
}

// The spine is merged while it keeps within its budgets: a file listed
// again past the allowed repeats, or one past the unpacked bytes left, ends
// the merge and the document says it was cut.
TEST(EpubHostile, SpineRepeatsAndUnpackedBytesHaveBudgets) {
    // Each chapter holds a "FILE<i>" marker and fileSize filler characters. The itemrefs cycle
    // through the files as k % files, so the listings beyond the file count are repeats.
    auto book = [](int files, int listings, size_t fileSize) {
        std::string items, refs;
        std::vector<ZipMember> members;
        for (int i = 0; i < files; ++i) {
            std::string id = "c" + std::to_string(i);
            items += "<item id=\"" + id + "\" href=\"" + id +
                     ".xhtml\" media-type=\"application/xhtml+xml\"/>";
            members.push_back(
                {id + ".xhtml", epubChapter(id, "<p>FILE" + std::to_string(i) + " " +
                                                    std::string(fileSize, 'x') + "</p>")});
        }
        for (int k = 0; k < listings; ++k)
            refs += "<itemref idref=\"c" + std::to_string(k % files) + "\"/>";
        members.push_back({"b.opf", epubOpf(kMeta, items, refs, "")});
        return epubBytes(members, "b.opf");
    };
    struct Case {
        const char* name;
        std::string bytes;
        EpubLimits limits;
        int merged;  // spine entries whose text is there
        const char* cut;
    };
    EpubLimits small;
    small.unpackedBytes = 25000;
    EpubLimits fewRepeats;
    fewRepeats.spineRepeats = 3;
    // With 3 repeats, c0 c1 c0 c1 c0 merge: two first listings plus three repeats, and the sixth
    // listing ends the merge. With 25000 bytes to unpack, two 10 KB chapters fit and the third
    // does not. Three repeats of three files stay within the defaults and leave no truncation
    // mark.
    const Case cases[] = {
        {"one file listed 200 times", book(1, 200, 10), EpubLimits(), 17, kTruncatedRepeats},
        {"two files listed 10 times, 3 repeats", book(2, 10, 10), fewRepeats, 5, kTruncatedRepeats},
        {"five 10 KB files, 25 KB to unpack", book(5, 5, 10000), small, 2, kTruncatedOverBudget},
        {"within both", book(3, 6, 10), EpubLimits(), 6, nullptr},
    };
    for (const Case& c : cases) {
        Loaded l;
        l.doc = ldomDocument::create();
        l.doc->setProps(createPropsContainer());
        l.ok = epubImport(streamOf(c.bytes), l.doc.get(), nullptr, nullptr, c.limits);
        ASSERT_TRUE(l.ok) << c.name;
        std::string t = l.text();
        int merged = 0;
        // Counts the "FILE" markers, one per merged spine listing.
        for (size_t p = t.find("FILE"); p != std::string::npos; p = t.find("FILE", p + 1)) ++merged;
        EXPECT_EQ(merged, c.merged) << c.name;
        if (c.cut)
            EXPECT_STREQ(l.doc->loadTruncation(), c.cut) << c.name;
        else
            EXPECT_EQ(l.doc->loadTruncation(), nullptr) << c.name;
    }
}

// A fuzzing find: a package whose identifier is 90 KB of binary bytes. Each
// of its characters was appended to a string that grew by one character at
// a time (seconds and gigabytes under the sanitizers); the import now ends
// at once, refusing the package's empty spine.
TEST(EpubHostile, BinaryIdentifierFromTheFuzzer) {
    // The seed is read from the source tree. If it is missing, the size check below fails.
    std::ifstream in(std::string(VELLUMO_SOURCE_DIR) + "/fuzz/seeds/epub/binary-identifier.txt",
                     std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    ASSERT_GT(bytes.str().size(), 90000u);
    Loaded l = load(testsupport::epubFromFuzzInput(bytes.str()));
    EXPECT_FALSE(l.ok);
    // The identifier still gives its key, from every character but blanks.
    std::string id(100000, '\x7f');
    // Only the length is checked: a SHA-1 digest is 20 bytes however long the identifier is.
    EXPECT_EQ(epubIdpfKey(LVString16(id.c_str())).size(), 20u);
}

}  // namespace
