// Image streams by reference: the blob store behind the writers, the base64
// stream over a FictionBook binary, container files with the code base and
// the "_img" folder, and element images.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "dom/writer.h"
#include "formats/xmlparser.h"
#include "graphics/imagedecoders.h"
#include "graphics/imageref.h"
#include "graphics_test_support.h"
#include "streams/dircontainer.h"
#include "tests/support/base64.h"

using namespace gtest_support;
namespace fs = std::filesystem;

namespace {

using testsupport::base64;

// A FictionBook with one binary per (id, text) pair and an image element
// referring to the first.
Ref<ldomDocument> fb2WithBinaries(
    const std::vector<std::pair<std::string, std::string>>& binaries) {
    // binaries must not be empty: the image element points at the first id, written as "#id".
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook "
        "xmlns:l=\"http://www.w3.org/1999/xlink\">"
        "<body><p>text</p><image l:href=\"#" +
        binaries[0].first + "\"/></body>";
    for (const auto& [id, text] : binaries)
        xml += "<binary id=\"" + id + "\" content-type=\"image/png\">" + text + "</binary>";
    xml += "</FictionBook>";
    // EXPECT is used rather than ASSERT because ASSERT cannot appear in a function that returns a
    // value.
    Ref<ldomDocument> doc = ldomDocument::create();
    ldomDocumentWriter writer(doc.get());
    LVXMLParser parser(bytesStream(xml), &writer, false, true);
    EXPECT_TRUE(parser.CheckFormat());
    EXPECT_TRUE(parser.Parse());
    return doc;
}

// Reads in 333-byte chunks until a read fails or yields zero bytes.
std::vector<uint8_t> readAll(const StreamHandle& s) {
    std::vector<uint8_t> out;
    uint8_t buf[333];
    lvsize_t got = 0;
    while (s->Read(buf, sizeof buf, &got) == ResultOk && got > 0)
        out.insert(out.end(), buf, buf + got);
    return out;
}

// Valid names are stored without the "@blob#" prefix. Two blobs of 5 and 2 bytes give count 2 and
// total 7, while the empty name and the null data are refused.
TEST(BlobStore, StoresUnderTheNameWithoutPrefix) {
    Ref<ldomDocument> doc = ldomDocument::create();
    doc->setBlobSink(std::make_unique<ldomBlobCache>());
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    {
        ldomDocumentWriter writer(doc.get());
        EXPECT_TRUE(writer.OnBlob(LVString16("@blob#image0.png"), bytes, 5));
        EXPECT_TRUE(
            writer.OnBlob(LVString16("tiny"), bytes, 2));  // below 4 bytes: no over-read in the log
        EXPECT_FALSE(writer.OnBlob(LVString16(""), bytes, 2));
        EXPECT_FALSE(writer.OnBlob(LVString16("bad"), nullptr, 2));
    }
    // The sink set above is an ldomBlobCache, so the cast holds.
    auto& store = static_cast<ldomBlobCache&>(doc->blobSink());
    EXPECT_EQ(store.count(), 2);
    EXPECT_EQ(store.totalSize(), 7);
    EXPECT_TRUE(store.openBlob(LVString16("image0.png")));
    EXPECT_FALSE(store.openBlob(LVString16("@blob#image0.png")));
    ImageRefKind kind;
    // openImageStream takes the prefixed form and sets the kind even when it fails, as the missing
    // name shows.
    StreamHandle s = openImageStream(doc.get(), LVString16("@blob#image0.png"), &kind);
    ASSERT_TRUE(s);
    EXPECT_EQ(kind, ImageRefKind::Blob);
    EXPECT_EQ(readAll(s), std::vector<uint8_t>(bytes, bytes + 5));
    EXPECT_FALSE(openImageStream(doc.get(), LVString16("@blob#nothing"), &kind));
    EXPECT_EQ(kind, ImageRefKind::Missing);
    // Replacing a blob keeps the total right.
    store.addBlob(LVString16("tiny"), bytes, 4);
    // The 4 bytes replace the 2-byte "tiny": 5 + 4 = 9, not 5 + 2 + 4 = 11.
    EXPECT_EQ(store.totalSize(), 9);
}

TEST(Base64NodeStream, DecodesSkipsAndSeeks) {
    std::vector<uint8_t> data(70000);
    // The bytes vary with the position, so a seek to a wrong offset would read different data.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 131) ^ (i >> 7));
    std::string text = base64(data);
    // Line breaks, blanks and stray characters are skipped; the text is long
    // enough to be split into several text nodes.
    std::string noisy;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i % 76 == 0) noisy += "\n  ";
        if (i % 1000 == 500) noisy += "*-";
        noisy += text[i];
    }
    // Besides the long binary, "QUJD RA" has a blank and no padding, "QUI=" is padded, and
    // "QUJD=RUZH" has text after a padding sign, where the stream stops.
    Ref<ldomDocument> doc = fb2WithBinaries(
        {{"big", noisy}, {"abcd", "QUJD RA"}, {"ab", "QUI="}, {"stop", "QUJD=RUZH"}});
    ImageRefKind kind;
    StreamHandle s = openImageStream(doc.get(), LVString16("#big"), &kind);
    ASSERT_TRUE(s);
    EXPECT_EQ(kind, ImageRefKind::Base64Node);
    // The size counts decoded bytes only, 70000, not the length of the noisy text.
    EXPECT_EQ(s->GetSize(), data.size());
    EXPECT_EQ(s->GetPos(), 0);
    EXPECT_EQ(readAll(s), data);
    EXPECT_TRUE(s->Eof());
    // Forward and backward seeks.
    struct Seek {
        lvpos_t pos;
        size_t len;
    } seeks[] = {{60000, 50}, {5, 300}, {69990, 10}, {0, 1}, {127, 2}, {128, 1}};
    // 60000 starts a 3-byte group, and 127 and 128 are the middle and last bytes of the group at
    // 126. 69990 + 10 reads up to the very end, and the order of the list forces backward seeks.
    for (const Seek& k : seeks) {
        ASSERT_EQ(s->SetPos(k.pos), k.pos);
        std::vector<uint8_t> got(k.len);
        lvsize_t n = 0;
        ASSERT_EQ(s->Read(got.data(), static_cast<lvsize_t>(k.len), &n), ResultOk);
        ASSERT_EQ(n, k.len);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + k.pos)) << k.pos;
    }
    // A position past the size gives -1, while a seek of 0 from the end lands on 70000.
    EXPECT_EQ(s->SetPos(70001), -1);
    lvpos_t end = -1;
    EXPECT_EQ(s->Seek(0, SeekFromEnd, &end), ResultOk);
    EXPECT_EQ(end, 70000);

    struct Small {
        const char* id;
        std::string expect;
    } smalls[] = {{"#abcd", "ABCD"}, {"#ab", "AB"}, {"#stop", "ABC"}};
    for (const Small& c : smalls) {
        StreamHandle t = openImageStream(doc.get(), LVString16(c.id));
        ASSERT_TRUE(t) << c.id;
        std::vector<uint8_t> got = readAll(t);
        EXPECT_EQ(std::string(got.begin(), got.end()), c.expect) << c.id;
        EXPECT_EQ(t->GetSize(), c.expect.size()) << c.id;
    }
    EXPECT_FALSE(openImageStream(doc.get(), LVString16("#missing"), &kind));
    EXPECT_EQ(kind, ImageRefKind::Missing);
}

// The picture is a 3x2 PNG with a red, green, blue top row and a bottom row of grays 9, 8 and 7,
// stored as base64 in the binary.
TEST(ImageReference, ElementImageOfAFictionBookBinary) {
    PngPlan plan;
    plan.width = 3;
    plan.height = 2;
    plan.rows = {{255, 0, 0, 0, 255, 0, 0, 0, 255}, {9, 9, 9, 8, 8, 8, 7, 7, 7}};
    Ref<ldomDocument> doc = fb2WithBinaries({{"pic", base64(writePng(plan))}});
    ldomNode* image = nullptr;
    // Keeps the last element with a non-empty image reference; the document has only the one image
    // element.
    doc->getRootNode()->visitElements([&](ldomNode* n) {
        if (!n->getImageReference().empty()) image = n;
    });
    ASSERT_NE(image, nullptr);
    LVImageSourceRef img = getElementImageSource(image);
    ASSERT_TRUE(img);
    EXPECT_NE(dynamic_cast<NodeImageProxy*>(img.get()), nullptr);
    EXPECT_EQ(img->width(), 3);
    EXPECT_EQ(img->height(), 2);
    for (int pass = 0; pass < 2; ++pass) {  // every decode opens the binary again
        LVColorDrawBuf buf(3, 2, 32);
        buf.drawImage(img, 0, 0, 3, 2);
        // (1,0) is the green pixel and (2,1) the gray 7.
        EXPECT_EQ(buf.pixelAt(1, 0), 0x00FF00u);
        EXPECT_EQ(buf.pixelAt(2, 1), 0x070707u);
    }
    // The root carries no image reference, so no source comes back.
    EXPECT_FALSE(getElementImageSource(doc->getRootNode()));
}

class ContainerReferences : public testing::Test {
protected:
    void SetUp() override {
        // The folder is named by the process id and cleared first, in case an earlier run left
        // files behind.
        root_ = fs::temp_directory_path() / ("vellumo_imgref_" + std::to_string(getpid()));
        fs::remove_all(root_);
        // Each file holds its own relative path as text, so the text read back shows which file a
        // reference reached; secret.png lies beside the book folder, not inside it.
        for (const char* f :
             {"OEBPS/pics/a.png", "OEBPS/mybook_img/c.png", "mobi_image_1", "secret.png"}) {
            fs::path p = root_ / "book" / f;
            if (std::string(f) == "secret.png") p = root_ / f;
            fs::create_directories(p.parent_path());
            std::ofstream(p) << f;
        }
        doc_ = ldomDocument::create();
        // The container is the book folder. The code base "OEBPS/" and the file name
        // "OEBPS/mybook.html" drive the lookups in the cases.
        doc_->setContainer(openDirectory(localToWide((root_ / "book").c_str()), u"*.*"));
        ASSERT_TRUE(doc_->getContainer());
        doc_->getProps()->setString("doc.file.code.base", LVString16("OEBPS/"));
        doc_->getProps()->setString("doc.file.name", LVString16("OEBPS/mybook.html"));
    }
    void TearDown() override { fs::remove_all(root_); }

    // "-" stands for no stream; the kind is checked only when a stream opens.
    std::string resolve(const char* ref, ImageRefKind expectKind = ImageRefKind::ContainerItem) {
        ImageRefKind kind;
        StreamHandle s = openImageStream(doc_.get(), LVString16(ref), &kind);
        if (!s) return "-";
        EXPECT_EQ(kind, expectKind) << ref;
        std::vector<uint8_t> b = readAll(s);
        return std::string(b.begin(), b.end());
    }

    fs::path root_;
    Ref<ldomDocument> doc_;
};

TEST_F(ContainerReferences, CodeBaseImgFolderAndKf8Names) {
    // kindle:embed:0002 is expected to open mobi_image_1. The index 0000, a non-numeric index, a
    // path climbing out of the folder, an absolute path and an absent name all open nothing.
    struct Case {
        const char* ref;
        const char* content;
    } cases[] = {
        {"pics/a.png", "OEBPS/pics/a.png"},          // against the code base
        {"OEBPS/pics/a.png", "OEBPS/pics/a.png"},    // already complete
        {"c.png", "OEBPS/mybook_img/c.png"},         // the "_img" folder
        {"images/c.png", "OEBPS/mybook_img/c.png"},  // its file name in the "_img" folder
        {"kindle:embed:0002?mime=image/jpeg", "mobi_image_1"},
        {"kindle:embed:0000", "-"},
        {"kindle:embed:zz", "-"},
        {"../../secret.png", "-"},  // outside the book's folder
        {"/etc/passwd", "-"},
        {"nothing.png", "-"},
    };
    for (const Case& c : cases) EXPECT_EQ(resolve(c.ref), c.content) << c.ref;
}

}  // namespace
