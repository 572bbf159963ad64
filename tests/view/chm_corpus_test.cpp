// The CHM books of the shared corpus through LVDocView: the archive's files
// against chmlib's own listing and extraction (names, sizes, SHA-256), the
// title, the text against an independent conversion, every page once, a
// table of contents whose targets resolve, the same book from inside a ZIP
// archive, and truncated copies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dom/ldomnode.h"
#include "dom/toc.h"
#include "dom/treedump.h"
#include "formats/chmcontainer.h"
#include "streams/filestream.h"
#include "streams/memstream.h"
#include "tests/support/corpus.h"
#include "tests/support/wordmatch.h"
#include "tests/support/zipbuild.h"
#include "view/lvdocview.h"

namespace {

std::string corpus() { return testsupport::corpusDir().string(); }

// Reads the whole file as raw bytes. An unreadable path gives an empty string, so a missing file
// shows up later as a failed comparison.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Splits at every separator and keeps empty cells in the middle, so "a\t\tb" gives "a", "", "b". A
// trailing separator adds no empty last cell: "a\t" gives only "a".
std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, sep)) out.push_back(cell);
    return out;
}

// SHA-256 (FIPS 180-4), for comparing file contents with the oracle.
std::string sha256(const std::string& data) {
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    // Starting hash state. Each 64-byte block below adds its compression result into these eight
    // words.
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // Padding is one 0x80 byte, then zeros until the length is 56 mod 64, then the bit length
    // big-endian. For example, 3 bytes of data grow to 3+1+52+8 = 64 bytes (one block), and 56
    // bytes grow to 56+1+63+8 = 128 bytes (two blocks).
    std::string m = data;
    const uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
    m.push_back(static_cast<char>(0x80));
    while (m.size() % 64 != 56) m.push_back(0);
    for (int i = 7; i >= 0; --i) m.push_back(static_cast<char>(bits >> (8 * i)));
    auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    for (size_t off = 0; off < m.size(); off += 64) {
        uint32_t w[64];
        // The first 16 words are read big-endian. The uint8_t cast keeps a char byte above 0x7F
        // from sign-extending into the upper bits.
        for (int i = 0; i < 16; ++i)
            w[i] = static_cast<uint32_t>(static_cast<uint8_t>(m[off + 4 * i])) << 24 |
                   static_cast<uint32_t>(static_cast<uint8_t>(m[off + 4 * i + 1])) << 16 |
                   static_cast<uint32_t>(static_cast<uint8_t>(m[off + 4 * i + 2])) << 8 |
                   static_cast<uint32_t>(static_cast<uint8_t>(m[off + 4 * i + 3]));
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        // The 64 rounds work on a copy of the state; the copy is folded back into h only after the
        // last round.
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t t1 =
                hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
    }
    char out[65];
    // Each word prints as 8 lowercase hex digits. The size 9 leaves room for snprintf's
    // terminator, which the next word overwrites, and the 64-character result leaves out the last
    // one.
    for (int i = 0; i < 8; ++i) snprintf(out + 8 * i, 9, "%08x", h[i]);
    return std::string(out, 64);
}

// Reads up to GetSize() bytes over as many Read calls as needed. It stops at the first error or
// zero-byte read and shrinks to what arrived, so a short stream yields a shorter string that the
// size check then rejects.
std::string readStream(const StreamHandle& s) {
    std::string out(s->GetSize(), '\0');
    size_t done = 0;
    while (done < out.size()) {
        lvsize_t got = 0;
        if (s->Read(out.data() + done, static_cast<lvsize_t>(out.size() - done), &got) !=
                ResultOk ||
            got == 0)
            break;
        done += got;
    }
    out.resize(done);
    return out;
}

// The CHM books of the manifest: path relative to the corpus, expected title.
std::vector<std::pair<std::string, std::string>> chmBooks() {
    std::vector<std::pair<std::string, std::string>> out;
    std::ifstream in(corpus() + "/MANIFEST.tsv");
    std::string line;
    // Skips the manifest's header row.
    std::getline(in, line);
    while (std::getline(in, line)) {
        auto cells = split(line, '\t');
        // A row needs at least 10 cells. Paths containing "/oracle/" are reference outputs, not
        // books.
        if (cells.size() < 10 || cells[1].find("/oracle/") != std::string::npos) continue;
        if (cells[2].find("CHM") == std::string::npos) continue;
        // Column 1 is the path relative to the corpus and column 8 the expected title; column 2 is
        // the format description, which must contain "CHM".
        out.emplace_back(cells[1], cells[8]);
    }
    return out;
}

// Maps "chm/x.chm" to "<corpus>/chm/oracle/x.chm". Callers append a suffix such as
// ".calibre.txt.gz" for the reference file they need.
std::string oracleBase(const std::string& path) {
    const size_t slash = path.find('/');
    return corpus() + "/" + path.substr(0, slash) + "/oracle/" + path.substr(slash + 1);
}

using testsupport::coverage;
using testsupport::words;

// Depth-first preorder: each child comes before its own descendants, and the item passed in is
// never added. A root with children A (holding A1) and B gives A, A1, B.
void collectToc(ldomTocItem* item, std::vector<ldomTocItem*>& out) {
    for (int i = 0; i < item->getChildCount(); ++i) {
        out.push_back(item->getChild(i));
        collectToc(item->getChild(i), out);
    }
}

class ChmCorpus : public testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(ChmCorpus, FilesMatchTheLibraryTools) {
    const std::string path = corpus() + "/" + GetParam().first;
    CHMContainerHandle c =
        openChmContainer(openFileStream(localToWide(path.c_str()), OpenModeRead));
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->archive().alive());

    // Our items are the normal files of chmlib's listing, in its order.
    std::vector<std::string> expected;
    std::ifstream listing(oracleBase(GetParam().first) + ".enum_chmLib.txt");
    std::string line;
    while (std::getline(listing, line)) {
        // Only "normal file" lines count. The part before the last tab is read as space, start and
        // length, and the name follows the last tab, so each line becomes "name\tlength" in the
        // same form as ours.
        if (line.find("normal file") == std::string::npos) continue;
        auto tab = line.rfind('\t');
        std::istringstream head(line.substr(0, tab));
        std::string space, start, length;
        head >> space >> start >> length;
        expected.push_back(line.substr(tab + 1) + "\t" + length);
    }
    std::vector<std::string> ours;
    // Builds the same "name\tlength" strings in the container's index order, so one vector
    // comparison checks names, sizes and order together.
    for (int i = 0; i < c->GetObjectCount(); ++i)
        ours.push_back(encodeUtf8(c->GetObjectInfo(i)->GetName()).c_str() + std::string("\t") +
                       std::to_string(c->GetObjectInfo(i)->GetSize()));
    EXPECT_EQ(ours, expected);

    // Every file the extraction tool wrote, system files included, reads
    // back with the same bytes.
    std::ifstream entries(oracleBase(GetParam().first) + ".entries.tsv");
    // Skips the header row; each following row is path, decimal size and SHA-256 hex.
    std::getline(entries, line);
    int checked = 0;
    while (std::getline(entries, line)) {
        auto cells = split(line, '\t');
        ASSERT_EQ(cells.size(), 3u) << line;
        // Rows whose path lacks a leading "/" and zero-size files are skipped, so checked counts
        // only non-empty archive paths.
        if (cells[0].rfind("/", 0) != 0 || cells[1] == "0") continue;  // meta files, empty
        StreamHandle s = c->OpenStream(localToWide(cells[0].c_str()), OpenModeRead);
        ASSERT_TRUE(s) << cells[0];
        const std::string bytes = readStream(s);
        EXPECT_EQ(std::to_string(bytes.size()), cells[1]) << cells[0];
        EXPECT_EQ(sha256(bytes), cells[2]) << cells[0];
        ++checked;
    }
    RecordProperty("files_checked", checked);
    // Keeps a missing entries file, or one whose rows were all skipped, from passing with nothing
    // checked.
    EXPECT_GT(checked, 0);
}

TEST_P(ChmCorpus, LoadsThroughTheView) {
    const std::string path = corpus() + "/" + GetParam().first;
    CHMContainerHandle c =
        openChmContainer(openFileStream(localToWide(path.c_str()), OpenModeRead));
    ASSERT_TRUE(c);
    std::set<std::string> pages;
    for (int i = 0; i < c->GetObjectCount(); ++i) {
        std::string name = encodeUtf8(c->GetObjectInfo(i)->GetName()).c_str();
        // The size check keeps both substr starts in range: the shortest name tested has five
        // characters. The set counts a repeated name once.
        if (name.size() > 4 &&
            (name.substr(name.size() - 4) == ".htm" || name.substr(name.size() - 5) == ".html"))
            pages.insert(name);
    }

    LVDocViewHandle view(new LVDocView());
    const bool ok = view->LoadDocument(localToWide(path.c_str()));
    // With no .htm or .html page the load must fail, with exactly this message.
    if (pages.empty()) {
        // A CHM that holds only a table of contents has nothing to show.
        EXPECT_FALSE(ok);
        EXPECT_EQ(encodeUtf8(view->getLoadErrorMessage()), "ERROR: Error reading CHM format");
        return;
    }
    ASSERT_TRUE(ok) << encodeUtf8(view->getLoadErrorMessage()).c_str();
    EXPECT_EQ(view->getDocFormat(), doc_format_chm);
    // A title of "-" in the manifest means there is no expected title.
    if (GetParam().second != "-") {
        EXPECT_EQ(encodeUtf8(view->getDocProps()->getStringOr("doc.title", "")).c_str(),
                  GetParam().second);
    }

    // One fragment per page, every page once.
    ldomDocument* doc = view->getDocument();
    const std::string xml = dumpTreeXml(doc->getRootNode(), false).c_str();
    // Counts "<DocFragment" occurrences in the XML dump. Each page must give exactly one, so a
    // page dropped or merged twice changes the count.
    size_t fragments = 0;
    for (size_t p = xml.find("<DocFragment"); p != std::string::npos;
         p = xml.find("<DocFragment", p + 1))
        ++fragments;
    EXPECT_EQ(fragments, pages.size());
    RecordProperty("pages", static_cast<int>(pages.size()));

    std::vector<ldomTocItem*> toc;
    collectToc(doc->getToc(), toc);
    EXPECT_GT(toc.size(), 0u);
    int unresolved = 0;
    // A null position marks an entry whose target did not resolve; the bool adds 0 or 1.
    for (ldomTocItem* item : toc) unresolved += item->getPosition().isNull();
    EXPECT_EQ(unresolved, 0);
    RecordProperty("toc_entries", static_cast<int>(toc.size()));

    const std::string text = encodeUtf8(dumpDocumentText(doc)).c_str();
    std::string oracle;
    testsupport::gunzipFile(oracleBase(GetParam().first) + ".calibre.txt.gz", oracle);
    auto ours = words(text), theirs = words(oracle);
    // Recall passes the reference words first and precision passes ours first; both must reach
    // 0.95.
    const double recall = coverage(theirs, ours), precision = coverage(ours, theirs);
    RecordProperty("recall", std::to_string(recall));
    RecordProperty("precision", std::to_string(precision));
    EXPECT_GE(recall, 0.95);
    EXPECT_GE(precision, 0.95);

    // The same book as an entry of a ZIP archive loads the same.
    char tmpl[] = "/tmp/vellumo-chmzip-XXXXXX";
    // mkdtemp overwrites the XXXXXX in place with a unique suffix, so tmpl then names the new
    // directory used for cleanup.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string zip = std::string(tmpl) + "/a.zip";
    std::ofstream(zip, std::ios::binary)
        << testsupport::makeStoredZip({{"books/book.chm", readFile(path)}});
    LVDocViewHandle fromZip(new LVDocView());
    // "archive@/inner path" names an entry inside the ZIP. The text loaded this way must equal the
    // direct load's text exactly.
    EXPECT_TRUE(fromZip->LoadDocument(localToWide((zip + "@/books/book.chm").c_str())));
    EXPECT_EQ(fromZip->getDocFormat(), doc_format_chm);
    EXPECT_EQ(encodeUtf8(dumpDocumentText(fromZip->getDocument())).c_str(), text);
    // The file goes first because rmdir only removes an empty directory.
    unlink(zip.c_str());
    rmdir(tmpl);
}

TEST_P(ChmCorpus, TruncatedCopiesEndWithTextOrTheMessagePage) {
    const std::string book = readFile(corpus() + "/" + GetParam().first);
    for (int percent : {10, 50, 80, 90, 99}) {
        // Integer percent of the size: a 1000-byte book is cut to 100, 500, 800, 900 and 990
        // bytes.
        const std::string cut = book.substr(0, book.size() * percent / 100);
        MemoryStreamHandle s =
            createMemoryStream(cut.data(), static_cast<lvsize_t>(cut.size()), true, OpenModeRead);
        const auto start = std::chrono::steady_clock::now();
        LVDocViewHandle view(new LVDocView());
        // The bytes come from memory rather than a named file, so the view is given the name
        // cut.chm through the document properties before loading.
        view->getDocProps()->setString("doc.file.name", "cut.chm");
        const bool ok = view->LoadDocument(StreamHandle(s.get()));
        // Each truncated load must finish within 20 seconds; the percent in the message identifies
        // the cut.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << percent;
        // Either outcome must leave a document. On failure it is the message page, with non-empty
        // error text; on success it is CHM with some text.
        ASSERT_NE(view->getDocument(), nullptr) << percent;
        if (!ok) {
            EXPECT_FALSE(view->getLoadErrorMessage().empty()) << percent;
        } else {
            EXPECT_EQ(view->getDocFormat(), doc_format_chm) << percent;
            EXPECT_FALSE(dumpDocumentText(view->getDocument()).empty()) << percent;
        }
    }
}

std::string testName(const testing::TestParamInfo<std::pair<std::string, std::string>>& info) {
    std::string n;
    // Every non-alphanumeric character becomes "_", giving gtest a valid name: "chm/a-b.chm"
    // becomes "chm_a_b_chm".
    for (char c : info.param.first) n.push_back(isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return n;
}

// chmBooks() runs when the test program starts, so the parameters come from the manifest as it is
// then; without a corpus the list is empty.
INSTANTIATE_TEST_SUITE_P(Corpus, ChmCorpus, testing::ValuesIn(chmBooks()), testName);
// Lets an empty list pass gtest's check for parameterized tests that were never instantiated.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ChmCorpus);

// The list above is empty without the corpus: this test fails or skips then,
// so that the suite never passes on nothing.
TEST(ChmCorpusBooks, TheManifestListsThem) {
    VELLUMO_NEED_CORPUS();
    // The corpus must hold at least two CHM books.
    EXPECT_GE(chmBooks().size(), 2u);
}

}  // namespace
