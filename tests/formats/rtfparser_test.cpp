// The RTF reader: the FictionBook skeleton titled by the file name, code
// pages and Unicode escapes, groups and their property restores, titles by
// centring, tables, pictures into the blob store, and hostile input that
// must end cleanly.
#include "formats/rtfparser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "dom/dochooks.h"
#include "dom/ldomdocument.h"
#include "dom/treedump.h"
#include "dom/writer.h"
#include "formats_test_support.h"

namespace {

// A DocumentBlobSink that records every blob the document hands over in a caller-owned map, keyed
// by the UTF-8 form of its name, so tests can compare picture bytes after an import.
struct Blobs : DocumentBlobSink {
    // Points at the Result's blob map; the sink does not own it.
    std::map<std::string, std::string>* store;
    explicit Blobs(std::map<std::string, std::string>* s) : store(s) {}
    // A second blob with the same name replaces the first, and every blob is accepted.
    bool addBlob(const LVString16& name, const uint8_t* data, int32_t size) override {
        (*store)[encodeUtf8(name).c_str()] =
            std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
        return true;
    }
};

// What one import produced; parsed stays false whenever accepted is false, because Parse is then
// never called.
struct Result {
    bool accepted = false;
    bool parsed = false;
    std::string xml;   // the whole tree
    std::string body;  // the inside of body
    std::map<std::string, std::string> blobs;
};

// Runs CheckFormat and, if it accepts, Parse on the bytes under the given path, then dumps the
// whole tree and cuts out the inside of body.
Result import(const std::string& rtf, const char* name = "/books/Some Book.rtf") {
    Result r;
    Ref<ldomDocument> doc = ldomDocument::create();
    // The sink is installed before parsing, so pictures written during Parse land in r.blobs.
    doc->setBlobSink(std::make_unique<Blobs>(&r.blobs));
    {
        // The writer and parser end at the closing brace, before the dump; the hostile-input test
        // expects the dump to end in closed body and FictionBook tags even when Parse fails.
        ldomDocumentWriter writer(doc.get());
        LVRtfParser parser(bytesStream(rtf, name), &writer);
        r.accepted = parser.CheckFormat();
        if (r.accepted) r.parsed = parser.Parse();
    }
    LVString8 x = dumpTreeXml(doc->getRootNode(), false);
    r.xml.assign(x.c_str(), static_cast<size_t>(x.length()));
    // Takes the first "<body>" and the last "</body>"; 6 is the length of "<body>". For
    // "<body><section/></body>", open is 0 and close is 16, giving substr(6, 10), which is
    // "<section/>". If either tag is missing, body stays empty.
    size_t open = r.xml.find("<body>"), close = r.xml.rfind("</body>");
    if (open != std::string::npos && close != std::string::npos)
        r.body = r.xml.substr(open + 6, close - open - 6);
    return r;
}

// Two lowercase hex digits per byte, high nibble first: byte 0x89 gives "89". It writes picture
// data the way RTF carries it.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// A complete 1x1 PNG (one red pixel).
const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90wS\xde\0\0\0\x0cIDATx\x9c"
    "c\xf8\xcf\xc0\0\0\x03\x01\x01\0\xc9\xfe\x92\xef\0\0\0\0IEND\xae\x42\x60\x82",
    69);

TEST(RtfReader, SkeletonIsTitledByTheFileName) {
    Result r = import("{\\rtf1 Hello\\par}", "/books/Some Book.rtf");
    ASSERT_TRUE(r.accepted);
    EXPECT_TRUE(r.parsed);
    EXPECT_NE(r.xml.find("<FictionBook><description><title-info><book-title>Some "
                         "Book</book-title></title-info></description><body>"),
              std::string::npos)
        << r.xml;
    // Plain text with no centring still gets one untitled section around its paragraph.
    EXPECT_EQ(r.body, "<section><p>Hello</p></section>");
}

TEST(RtfReader, RecognisesOnlyTheRtfSignature) {
    // The stream must begin exactly with the RTF signature: a leading space, another control word,
    // or a signature cut short are all rejected.
    EXPECT_TRUE(import("{\\rtf1}").accepted);
    EXPECT_FALSE(import("{\\rtx1 text}").accepted);
    EXPECT_FALSE(import(" {\\rtf1}").accepted);
    EXPECT_FALSE(import("{\\rt").accepted);
}

TEST(RtfReader, BodyStructure) {
    // Each case pairs an input with the exact text expected between the body tags; what labels a
    // failure.
    struct Case {
        const char* what;
        std::string rtf;
        std::string body;
    } cases[] = {
        {"cp1251 byte", "{\\rtf1\\ansi\\ansicpg1251 \\'c0\\par}", "<section><p>А</p></section>"},
        {"no code page means cp1252, not cp1254", "{\\rtf1\\ansi \\'d0\\'dd\\'fe\\par}",
         "<section><p>ÐÝþ</p></section>"},
        {"lang implies the code page", "{\\rtf1\\ansi\\lang1049 \\'cf\\'f0\\'e8\\par}",
         "<section><p>При</p></section>"},
        {"deflang and pard", "{\\rtf1\\deflang1049\\pard \\'e4\\'e0\\par}",
         "<section><p>да</p></section>"},
        {"unicode with its fallback skipped", "{\\rtf1\\uc1 \\u1060?\\par}",
         "<section><p>Ф</p></section>"},
        {"fallback of two counts a hex byte as one", "{\\rtf1\\uc2 \\u1060\\'3f\\'3fX\\par}",
         "<section><p>ФX</p></section>"},
        {"negative values wrap, \\u0 emits nothing", "{\\rtf1 a\\u-4064?\\u0?b\\par}",
         "<section><p>a\xEF\x80\xA0"
         "b</p></section>"},
        {"bold group ends with the group", "{\\rtf1 {\\b bold} plain\\par}",
         "<section><p><strong>bold</strong> plain</p></section>"},
        {"italic, sub, super, plain", "{\\rtf1 {\\i it}{\\sub 2}{\\super 3}\\b B\\plain n\\par}",
         "<section><p><emphasis>it</emphasis><sub>2</sub><sup>3</sup><strong>B</strong>n</p>"
         "</section>"},
        {"centred short line starts a titled section",
         "{\\rtf1\\pard one\\par\\pard\\qc Chapter 2\\par\\pard two\\par}",
         "<section><p>one</p></section><section><title><p>Chapter 2</p></title><p>two</p>"
         "</section>"},
        {"centred lines in a row make one title; centring inside a paragraph does not",
         "{\\rtf1\\pard one\\par\\pard\\qc 12\\par\\pard\\qc PART {\\b TWO}\\par"
         "\\pard two {\\qc 13} more\\par}",
         "<section><p>one</p></section><section><title><p>12</p><p>PART "
         "<strong>TWO</strong></p></title><p>two 13 more</p></section>"},
        {"centred stars are a subtitle",
         "{\\rtf1\\pard one\\par\\pard\\qc * * *\\par\\pard two\\par}",
         "<section><p>one</p><subtitle><p>* * *</p></subtitle><p>two</p></section>"},
        {"a table",
         "{\\rtf1\\trowd\\cellx1000\\cellx2000\\pard\\intbl a\\cell b\\cell\\row"
         "\\trowd\\pard\\intbl c\\cell\\cell\\row\\pard after\\par}",
         "<section><table><tr><td><p>a</p></td><td><p>b</p></td></tr><tr><td><p>c</p></td>"
         "<td/></tr></table><p>after</p></section>"},
        {"empty paragraph is an empty line", "{\\rtf1 a\\par\\par b\\par}",
         "<section><p>a</p><empty-line/><p>b</p></section>"},
        {"whitespace collapses, tab is a space", "{\\rtf1 a  \\tab  b\\line c\\par}",
         "<section><p>a b c</p></section>"},
        {"escaped braces and backslash are text", "{\\rtf1 \\{x\\}\\\\\\par}",
         "<section><p>{x}\\</p></section>"},
        {"special characters",
         "{\\rtf1 \\emdash\\endash\\lquote\\rquote\\ldblquote\\rdblquote\\~\\_\\par}",
         "<section><p>—–‘’“”&#xA0;-</p></section>"},
        {"ignored destinations",
         "{\\rtf1{\\fonttbl{\\f0 Times;}}{\\info{\\title T}}"
         "{\\*\\unknown hidden}{\\header head}{\\unknownword shown}\\par}",
         "<section><p>shown</p></section>"},
        {"upr shows the unicode alternative only", "{\\rtf1{\\upr{ansi}{\\*\\ud{unicode}}}\\par}",
         "<section><p>unicode</p></section>"},
        {"bin skips its raw bytes", "{\\rtf1 a\\bin5 }}\\{{b\\par}",
         "<section><p>ab</p></section>"},
        {"long control words are cut, their parameter still read",
         "{\\rtf1 a\\" + std::string(100, 'x') + "123 b\\par}", "<section><p>ab</p></section>"},
        {"unbalanced closing braces change nothing", "}}{\\rtf1 }} a\\par}}}",
         "<section><p>a</p></section>"},
    };
    for (const Case& c : cases) {
        // Inputs that do not start with '{' get a "{\rtf1 }" prefix so they pass the signature
        // check. The unbalanced-brace case becomes "{\rtf1 }}}{\rtf1 }} a\par}}}" and must still
        // give only "a".
        Result r = import(c.rtf[0] == '{' ? c.rtf : "{\\rtf1 }" + c.rtf);
        // An input the reader rejects leaves parsed false, so this check also catches a failed
        // signature.
        EXPECT_TRUE(r.parsed) << c.what;
        EXPECT_EQ(r.body, c.body) << c.what;
    }
}

// Byte sequences below were produced with iconv from the UTF-8 text of each
// expectation (cp932, gbk, cp950, cp949).
TEST(RtfReader, MultiByteCodePages) {
    // Here text is the content of the single paragraph; the section and paragraph tags are added
    // when comparing.
    struct Case {
        const char* what;
        std::string rtf;
        std::string text;  // the paragraph
    } cases[] = {
        {"Shift-JIS pairs, trail bytes that are braces or backslashes escaped",
         "{\\rtf1\\ansi\\ansicpg932 \\'93\\'fa\\'96\\'7b\\'8c\\'ea\\'82\\'cc\\'95\\'5c\\'82\\'c6"
         "\\'83\\'5c\\'81\\'41\\'b1\\par}",
         "日本語の表とソ、ｱ"},
        {"literal trail bytes, and a backslash trail written as \\\\",
         "{\\rtf1\\ansicpg932 \\'83A\\'95\\\\\\'96\\{x\\par}", "ア表本x"},
        {"GBK", "{\\rtf1\\ansicpg936 \\'d6\\'d0\\'ce\\'c4\\'b2\\'e2\\'ca\\'d4\\'81@\\par}",
         "中文测试丂"},
        {"Big5, a line break between lead and trail",
         "{\\rtf1\\ansicpg950 \\'c1c\\'c5\r\n\\'e9\\'a4\\'a4\\'a4\\'e5\\par}", "繁體中文"},
        {"Korean", "{\\rtf1\\ansicpg949 \\'c7\\'d1\\'b1\\'b9\\'be\\'ee\\par}", "한국어"},
        {"the language implies the code page", "{\\rtf1\\lang2052 \\'d6\\'d0\\par}", "中"},
        {"a CJK font decides in a single-byte document, even after \\lang",
         "{\\rtf1\\ansi\\ansicpg1252\\deflang1033{\\fonttbl{\\f0\\fcharset0 Times;}"
         "{\\f1\\fcharset128{\\*\\panose 0}\\'82\\'6c\\'82\\'72 Mincho;}}"
         "\\lang1033\\f0 \\'e9 {\\f1\\'93\\'fa}\\'e9\\par}",
         "é 日é"},
        {"the default font, and \\plain going back to it",
         "{\\rtf1\\ansicpg1252\\deff1{\\fonttbl{\\f0\\fcharset0 A;}{\\f1\\fcharset134 B;}}"
         "\\'d6\\'d0\\f0\\'e9\\plain\\'d6\\'d0\\par}",
         "中é中"},
        {"a Latin font in a multi-byte document reads single bytes",
         "{\\rtf1\\ansicpg932{\\fonttbl{\\f0\\fcharset0 Times;}}\\f0 caf\\'e9\\par}", "café"},
        {"unicode fallback bytes are skipped one by one",
         "{\\rtf1\\ansicpg932\\uc2 \\u26085\\'93\\'fa\\u26412\\'96\\'7b\\par}", "日本"},
        {"a lead cut short by a group, a control word or a non-trail byte",
         "{\\rtf1\\ansicpg932 a{\\'93}b\\'93\\b c\\b0\\'930\\'93\\'20d\\par}",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD<strong>c</strong>\xEF\xBF\xBD"
         "0\xEF\xBF\xBD d"},
        {"an undefined pair is one replacement", "{\\rtf1\\ansicpg932 \\'85\\'40x\\par}",
         "\xEF\xBF\xBDx"},
        {"a lead at the end of the file", "{\\rtf1\\ansicpg936 x\\'d6", "x\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        Result r = import(c.rtf);
        EXPECT_TRUE(r.parsed) << c.what;
        // Every case, including the one that ends on a lead byte without \par or a closing brace,
        // must still yield exactly one section holding one paragraph.
        EXPECT_EQ(r.body, "<section><p>" + c.text + "</p></section>") << c.what;
    }
}

TEST(RtfReader, PicturesGoToTheBlobStore) {
    // The hex digits are split across a group and a flush; the picture
    // follows the text of its paragraph.
    std::string h = hex(kPng);
    // Offset 7 is odd, so the empty group falls between the two digits of byte 3. Offset 27 is
    // also odd, so \picw1 separates the digits of byte 13. The picture reader must carry a half
    // byte across both interruptions.
    std::string split = h.substr(0, 7) + "{}" + h.substr(7, 20) + "\\picw1 " + h.substr(27);
    Result r = import("{\\rtf1 x{\\pict\\pngblip\\picw1\\pich1 " + split +
                      "}\\par{\\pict\\jpegblip ffd8ffd9}\\par}");
    EXPECT_TRUE(r.parsed);
    // Blobs are numbered in the order the pictures appear, and the extension follows the blip
    // kind: pngblip gives png, jpegblip gives jpg.
    ASSERT_EQ(r.blobs.size(), 2u);
    EXPECT_EQ(r.blobs["image0.png"], kPng);
    EXPECT_EQ(r.blobs["image1.jpg"], std::string("\xff\xd8\xff\xd9"));
    // The first picture stays inside the paragraph that holds x; the second, after \par, forms a
    // paragraph of its own.
    EXPECT_EQ(r.body,
              "<section><p>x<img src=\"@blob#image0.png\"/></p><p><img "
              "src=\"@blob#image1.jpg\"/></p></section>");

    // Word gives a picture twice: the shape picture and a metafile for old readers.
    Result word = import("{\\rtf1{\\*\\shppict{\\pict{\\*\\picprop x}\\pngblip " + h +
                         "}}{\\nonshppict{\\pict\\wmetafile8 0102}}\\par}");
    // Only the shape picture is stored. The \*\picprop group inside it does not interrupt its hex
    // data, and the nonshppict metafile adds no blob.
    EXPECT_EQ(word.blobs.size(), 1u);
    EXPECT_EQ(word.body, "<section><p><img src=\"@blob#image0.png\"/></p></section>");

    // A picture of unknown format is dropped.
    EXPECT_TRUE(import("{\\rtf1{\\pict\\wmetafile8 0102}}").blobs.empty());
}

// Reads the whole file as raw bytes; an unopenable path yields an empty string rather than an
// error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// data/libreoffice.rtf is LibreOffice 7.4's RTF export of data/libreoffice.html
// (soffice --headless --convert-to rtf), whose picture is data/dot.png: Unicode
// escapes with hex fallbacks, \dn/\up for sub- and superscript, a table, and
// the picture twice, as a shape picture and a metafile fallback.
TEST(RtfReader, LibreOfficeDocument) {
    const std::string data = std::string(VELLUMO_SOURCE_DIR) + "/tests/formats/data/";
    Result r = import(readFile(data + "libreoffice.rtf"));
    ASSERT_TRUE(r.parsed);
    // The two parts are searched for separately, so whatever lies between the table and the
    // picture paragraph is not checked.
    const char* const expected[] = {
        "<section><title><p>Глава первая</p></title><p>Обычный абзац с <strong>жирным</strong>, "
        "<emphasis>курсивом</emphasis>, H<sub>2</sub>O и x<sup>2</sup>. Ещё: naïve café — "
        "“quotes”.</p><table><tr><td><p>Ячейка 1</p></td><td><p>Cell 2</p></td></tr><tr><td><p>"
        "Row two</p></td><td><p>Строка два</p></td></tr></table>",
        "<p>Picture: <img src=\"@blob#image0.png\"/></p><subtitle><p>* * *</p></subtitle><p>Last "
        "paragraph. Συμπέρασμα 日本語.</p></section>",
    };
    for (const char* part : expected) EXPECT_NE(r.body.find(part), std::string::npos) << r.body;
    ASSERT_EQ(r.blobs.size(), 1u);
    // The stored PNG must match the source file byte for byte, which shows the hex picture data
    // was decoded in full.
    EXPECT_EQ(r.blobs["image0.png"], readFile(data + "dot.png"));
}

TEST(RtfReader, HostileInputEndsCleanly) {
    // Nesting deeper than the save stack: parsing stops, the reader fails,
    // and the document is still closed.
    Result deep = import("{\\rtf1 a" + std::string(100000, '{') + "b");
    EXPECT_TRUE(deep.accepted);
    EXPECT_FALSE(deep.parsed);
    // Only the tail is checked: the document root and body are closed even though Parse returned
    // false.
    EXPECT_NE(deep.xml.find("</body></FictionBook>"), std::string::npos);

    // Deep but within the stack, never closed: everything is unwound.
    Result nested = import("{\\rtf1 " + std::string(10000, '{') + "\\b x");
    EXPECT_TRUE(nested.parsed);
    EXPECT_EQ(nested.body, "<section><p><strong>x</strong></p></section>");

    const std::string cases[] = {
        "{\\rtf1 \\" + std::string(1 << 20, 'a') + " text}",
        "{\\rtf1 \\u99999999999999999999 \\uc-5\\u-99999999999999 \\u \\u- \\'",
        "{\\rtf1 \\'4",
        "{\\rtf1 \\'zz",
        "{\\rtf1 \\bin2147483647 abc",
        "{\\rtf1 \\bin-5 abc",
        "{\\rtf1{\\pict\\pngblip 89504e470d0a1a0a000000",
        "{\\rtf1\\ansicpg-1\\lang99999999\\deflang-7 \\'c0\\'ff",
        "{\\rtf1\\ansicpg932 \\'82\\'a0",
        "{\\rtf1\\intbl\\cell\\cell\\row\\lastrow\\row\\cell}",
        std::string("{\\rtf1 a\0b\x01\x1f"
                    "c}",
                    12),
    };
    // Only acceptance and a closed root are required here; neither parsed nor the body content is
    // checked.
    for (const std::string& c : cases) {
        Result r = import(c);
        EXPECT_TRUE(r.accepted);
        // Only the first 40 characters identify a failing case, which keeps the report short for
        // the million-letter input.
        EXPECT_NE(r.xml.find("</FictionBook>"), std::string::npos) << c.substr(0, 40);
    }
}

TEST(RtfReader, TextBufferFlushesWhenFull) {
    // A paragraph longer than the text buffer arrives whole, in order.
    std::string words;
    // 30000 three-character words such as "w7 " make about 90000 bytes. Each word ends in a single
    // space, so collapsing whitespace cannot change the text.
    for (int i = 0; i < 30000; ++i) words += "w" + std::to_string(i % 10) + " ";
    Result r = import("{\\rtf1 " + words + "end\\par}");
    // The paragraph must arrive as one p element with the words in order, even though it is longer
    // than the reader's text buffer.
    EXPECT_EQ(r.body, "<section><p>" + words + "end</p></section>");
}

}  // namespace
