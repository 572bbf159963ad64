// The Palm database reader against the shared corpus of real books and the
// third-party oracles made from them: the decoded text must equal the
// decompressed records the oracles hold byte for byte, the metadata must
// agree with the metadata oracle, images and fonts must open, and the books
// the reader refuses (encrypted, a corrupt record 0) must fail to open. A CI
// run without the corpus fails; elsewhere the tests are skipped.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "dom/ldomdocument.h"
#include "dom/position.h"
#include "dom/toc.h"
#include "dom/treedump.h"
#include "formats/pdbimport.h"
#include "foundation/lvstring.h"
#include "streams/filestream.h"
#include "streams/memstream.h"
#include "tests/support/corpus.h"

namespace fs = std::filesystem;

namespace {

fs::path corpusDir() { return testsupport::corpusDir(); }

struct Book {
    fs::path path;
    std::string realFormat;
};

// The PDB, MOBI and AZW3 files of the manifest with their real format.
std::vector<Book> corpusBooks() {
    std::vector<Book> books;
    for (const testsupport::ManifestRow& row : testsupport::readManifest()) {
        const std::string& f = row.realFormat;
        if (f.rfind("PDB", 0) == 0 || f.rfind("MOBI", 0) == 0 || f.rfind("AZW3", 0) == 0)
            books.push_back({corpusDir() / row.path, f});
    }
    return books;
}

// Formats the reader refuses: encrypted books and the sample whose record 0
// gives a text record count beyond its record table.
bool refused(const Book& b) {
    for (const char* word : {"DRM", "corrupt"})
        if (b.realFormat.find(word) != std::string::npos) return true;
    return false;
}

bool gunzip(const fs::path& p, std::string& out) { return testsupport::gunzipFile(p, out); }

std::string oraclePath(const Book& b, const char* suffix) {
    return (b.path.parent_path() / "oracle" / (b.path.filename().string() + suffix)).string();
}

// The decompressed text an oracle holds for a book: the raw markup (of the
// KF8 part of joint files, or with mobi6 of their MOBI 6 part), the PalmDOC
// bytes, the eReader PML.
bool oracleText(const Book& b, std::string& out, bool mobi6 = false) {
    if (mobi6)
        return fs::exists(oraclePath(b, ".kf7.rawml.gz")) &&
               gunzip(oraclePath(b, ".kf7.rawml.gz"), out);
    for (const char* s : {".rawml.gz", ".txt2pdbdoc-d.txt.gz", ".pml.gz"})
        if (fs::exists(oraclePath(b, s))) return gunzip(oraclePath(b, s), out);
    return false;
}

// A minimal reader of the metadata oracle: top-level string fields and the
// authors array (JSON escapes \" \\ \/ \n and \uXXXX).
std::string jsonString(const std::string& j, size_t& i) {
    std::string out;
    for (++i; i < j.size() && j[i] != '"'; ++i) {
        if (j[i] != '\\' || i + 1 >= j.size()) {
            out += j[i];
            continue;
        }
        char e = j[++i];
        if (e == 'n') {
            out += '\n';
        } else if (e == 'u' && i + 4 < j.size()) {
            lvchar16 c = static_cast<lvchar16>(std::stoul(j.substr(i + 1, 4), nullptr, 16));
            out += encodeUtf8(&c, 1).c_str();
            i += 4;
        } else {
            out += e;
        }
    }
    ++i;
    return out;
}

std::map<std::string, std::string> readMeta(const std::string& path) {
    std::ifstream in(path);
    std::string j((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<std::string, std::string> m;
    for (const char* key : {"title", "publisher", "isbn", "pubdate", "rights", "contributor"}) {
        size_t at = j.find(std::string("\"") + key + "\": ");
        if (at == std::string::npos) continue;
        size_t i = at + std::string(key).size() + 4;
        if (j[i] == '"') m[key] = jsonString(j, i);
    }
    size_t at = j.find("\"authors\": [");
    if (at != std::string::npos) {
        std::string all;
        size_t i = j.find('"', at + 11);
        size_t end = j.find(']', at);
        while (i < end) {
            std::string a = jsonString(j, i);
            all += (all.empty() ? "" : " & ") + a;
            i = j.find('"', i);
        }
        m["authors"] = all;
    }
    m["has_cover"] = j.find("\"has_cover\": true") != std::string::npos ? "1" : "0";
    return m;
}

std::string readAll(LVStream* s) {
    std::string out;
    std::vector<char> buf(65536);
    s->SetPos(0);
    for (;;) {
        lvsize_t got = 0;
        if (s->Read(buf.data(), static_cast<lvsize_t>(buf.size()), &got) != ResultOk)
            return out + "<READ FAILED>";
        if (got == 0) break;
        out.append(buf.data(), got);
    }
    return out;
}

class PdbCorpus : public ::testing::Test {
protected:
    void SetUp() override {
        VELLUMO_NEED_CORPUS();
        books_ = corpusBooks();
        ASSERT_FALSE(books_.empty());
    }
    std::vector<Book> books_;
};

struct Loaded {
    PDBFileHandle file;
    PDBContainerHandle container;
    int format = 0;
    bool ok = false;
};

Loaded load(const Book& b, bool preferKf8 = true) {
    Loaded l;
    StreamHandle s = openFileStream(LVString16(b.path.c_str()), OpenModeRead);
    if (s) l.ok = pdbOpen(s, l.file, l.container, l.format, preferKf8);
    return l;
}

// Joint files are compared twice: their KF8 part (read by default) and
// their MOBI 6 part. HUFF/CDIC books are among them.
TEST_F(PdbCorpus, TextEqualsTheDecompressedRecordsOfTheOracles) {
    int compared = 0, huff = 0, mobi6Halves = 0;
    for (const Book& b : books_) {
        for (bool mobi6 : {false, true}) {
            Loaded l = load(b, !mobi6);
            if (refused(b)) {
                EXPECT_FALSE(l.ok) << b.path;
                break;
            }
            ASSERT_TRUE(l.ok) << b.path;
            std::string expected;
            if (!oracleText(b, expected, mobi6)) continue;
            std::string text = readAll(l.file.get());
            EXPECT_TRUE(text == expected)
                << b.path << (mobi6 ? " (MOBI 6 part)" : "") << ": " << text.size()
                << " bytes decoded, oracle " << expected.size();
            uint32_t crc = 0;
            EXPECT_EQ(l.file->GetCrc32(&crc), ResultOk);
            EXPECT_EQ(crc, crc32(0, reinterpret_cast<const Bytef*>(text.data()),
                                 static_cast<uInt>(text.size())))
                << b.path;
            ++compared;
            if (mobi6) ++mobi6Halves;
            if (l.file->compression() == PDBCompressionHuffCdic) ++huff;
        }
    }
    printf("[ compared ] %d decoded texts with their oracles (%d MOBI 6 halves, %d HUFF/CDIC)\n",
           compared, mobi6Halves, huff);
    EXPECT_GE(compared, 30);
    EXPECT_GE(huff, 2);
    EXPECT_GE(mobi6Halves, 5);
}

TEST_F(PdbCorpus, MobipocketMetadataAgreesWithTheOracle) {
    int compared = 0;
    for (const Book& b : books_) {
        if (refused(b) || !fs::exists(oraclePath(b, ".meta.json"))) continue;
        Loaded l = load(b);
        ASSERT_TRUE(l.ok) << b.path;
        if (l.file->kind() != PDBKindMobipocket) continue;
        auto meta = readMeta(oraclePath(b, ".meta.json"));
        auto ours = [&](const char* name) {
            LVString16 v;
            return l.file->props()->getString(name, v) ? std::string(encodeUtf8(v).c_str())
                                                       : std::string();
        };
        const std::pair<const char*, const char*> fields[] = {
            {"title", "doc.title"}, {"authors", "doc.authors"}, {"publisher", "doc.publisher"},
            {"isbn", "doc.ibsn"},   {"rights", "doc.rights"},   {"contributor", "doc.contributor"}};
        for (auto [key, prop] : fields) {
            std::string want = meta.count(key) ? meta[key] : "";
            if (want == "Unknown") want.clear();
            std::string got = ours(prop);
            if (got == "Unknown") got.clear();
            EXPECT_EQ(got, want) << b.path << " " << key;
        }
        // The oracle normalises dates to a full time stamp.
        if (meta.count("pubdate")) {
            EXPECT_EQ(meta["pubdate"].rfind(ours("doc.date"), 0), 0u) << b.path;
        }
        std::string cover = ours("doc.cover.file");
        EXPECT_EQ(!cover.empty(), meta["has_cover"] == "1") << b.path;
        if (!cover.empty()) {
            EXPECT_TRUE(l.container->OpenStream(LVString16(cover.c_str()), OpenModeRead)) << b.path;
        }
        ++compared;
    }
    EXPECT_GE(compared, 15);
}

TEST_F(PdbCorpus, ImageAndFontItemsOpen) {
    int images = 0, fonts = 0;
    for (const Book& b : books_) {
        if (refused(b)) continue;
        Loaded l = load(b);
        ASSERT_TRUE(l.ok) << b.path;
        for (int32_t i = 0; i < l.container->GetObjectCount(); ++i) {
            const LVContainerItemInfo* item = l.container->GetObjectInfo(i);
            StreamHandle s = l.container->OpenStream(item->GetName(), OpenModeRead);
            ASSERT_TRUE(s) << b.path;
            std::string data = readAll(s.get());
            ASSERT_EQ(data.size(), item->GetSize()) << b.path;
            if (encodeUtf8(item->GetName()).hasPrefix("mobi_font_")) {
                // Decoded (inflated, de-obfuscated) TrueType/OpenType fonts.
                bool font = data.rfind(std::string("\0\1\0\0", 4), 0) == 0 ||
                            data.rfind("OTTO", 0) == 0 || data.rfind("true", 0) == 0;
                EXPECT_TRUE(font) << b.path << " " << encodeUtf8(item->GetName()).c_str();
                ++fonts;
                continue;
            }
            bool image = data.rfind("\xFF\xD8\xFF", 0) == 0 || data.rfind("\x89PNG", 0) == 0 ||
                         data.rfind("GIF", 0) == 0;
            EXPECT_TRUE(image) << b.path << " " << encodeUtf8(item->GetName()).c_str();
            ++images;
        }
    }
    EXPECT_GT(images, 10);
    EXPECT_GE(fonts, 10);
}

// Words split at white space, Unicode spaces included (the oracle turns
// no-break spaces into plain ones).
std::vector<std::string> words(std::string text) {
    for (const char* space :
         {"\xC2\xA0", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x89", "\xE3\x80\x80"}) {
        for (size_t at = text.find(space); at != std::string::npos; at = text.find(space, at))
            text.replace(at, std::strlen(space), " ");
    }
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string w;
    while (ss >> w) out.push_back(w);
    return out;
}

// Every readable book imports into a tree whose text has no replacement
// characters or C0 controls, and whose words are (nearly all) the words of
// the independent plain-text oracle. The oracle has its own additions
// (smartened quotes, an inline table of contents), so the check is on the
// share of our words it contains, which garbage at record boundaries or a
// wrong encoding would pull far down.
TEST_F(PdbCorpus, ImportedTextAgreesWithThePlainTextOracle) {
    int compared = 0, kindleBooks = 0;
    for (const Book& b : books_) {
        std::string oracle;
        if (refused(b) || !gunzip(oraclePath(b, ".calibre.txt.gz"), oracle)) continue;
        StreamHandle s = openFileStream(LVString16(b.path.c_str()), OpenModeRead);
        Ref<ldomDocument> doc = ldomDocument::create();
        ContainerHandle container;
        int format = 0;
        ASSERT_TRUE(s && pdbImport(s, doc.get(), nullptr, container, format)) << b.path;
        if (std::strstr(b.realFormat.c_str(), "KF8") ||
            std::strstr(b.realFormat.c_str(), "joint") ||
            std::strstr(b.realFormat.c_str(), "AZW3")) {
            EXPECT_GT(doc->getToc()->getChildCount(), 0) << b.path << ": no contents";
        }
        std::string text = encodeUtf8(dumpDocumentText(doc.get())).c_str();
        EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << b.path << ": U+FFFD";
        for (unsigned char c : text)
            if (c < 0x20 && c != '\n' && c != '\t' && c != '\r') {
                ADD_FAILURE() << b.path << ": control character " << int(c);
                break;
            }
        std::unordered_map<std::string, int> bag;
        for (const std::string& w : words(oracle)) ++bag[w];
        std::vector<std::string> ours = words(text);
        size_t found = 0;
        for (const std::string& w : ours)
            if (bag[w]-- > 0) ++found;
        double share = ours.empty() ? 0 : static_cast<double>(found) / ours.size();
        size_t theirs = words(oracle).size();
        double recall = theirs == 0 ? 0 : static_cast<double>(found) / theirs;
        // Kindle books (MOBI 6, KF8, joint) agree both ways; the plain-text
        // PDB kinds lose words to their generators' transliteration.
        bool kindle = b.realFormat.rfind("MOBI", 0) == 0 || b.realFormat.rfind("AZW3", 0) == 0;
        double want = kindle ? 0.97 : 0.9;
        EXPECT_GT(share, want) << b.path << ": " << found << " of " << ours.size() << " words";
        if (kindle) {
            EXPECT_GT(recall, want)
                << b.path << ": " << found << " of the oracle's " << theirs << " words";
            ++kindleBooks;
        }
        ++compared;
    }
    printf("[ compared ] %d imported texts with their plain-text oracles (%d Kindle books)\n",
           compared, kindleBooks);
    EXPECT_GE(compared, 20);
    EXPECT_GE(kindleBooks, 15);
}

}  // namespace

namespace {

// Bit flips, truncations and huge values inside the HUFF, CDIC, INDX and
// FDST records of a real joint HUFF/CDIC book: every variant either fails
// to open or imports (KF8 or its fallback) without a crash or a hang, and
// what opens reads to its end.
TEST_F(PdbCorpus, HostileKindleRecordsNeverCrash) {
    fs::path path = corpusDir() / "libmobi-huffdic/sample-unicode-huffdic.mobi";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto be32 = [&](size_t at) {
        return (uint32_t(uint8_t(good[at])) << 24) | (uint32_t(uint8_t(good[at + 1])) << 16) |
               (uint32_t(uint8_t(good[at + 2])) << 8) | uint8_t(good[at + 3]);
    };
    uint32_t count = (uint32_t(uint8_t(good[76])) << 8) | uint8_t(good[77]);
    std::vector<std::pair<uint32_t, uint32_t>> targets;  // record start, size
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t start = be32(78 + 8 * i);
        uint32_t end = i + 1 < count ? be32(78 + 8 * (i + 1)) : uint32_t(good.size());
        std::string tag = good.substr(start, 4);
        if (tag == "HUFF" || tag == "CDIC" || tag == "INDX" || tag == "FDST")
            targets.emplace_back(start, end - start);
    }
    ASSERT_GE(targets.size(), 8u);
    auto tryImport = [](const std::string& bytes) {
        StreamHandle s = createMemoryStream(bytes.data(), static_cast<lvsize_t>(bytes.size()), true,
                                            OpenModeRead);
        s->SetName(LVString16("hostile.mobi"));
        PDBFileHandle file;
        PDBContainerHandle container;
        int format = 0;
        StreamHandle t = s;
        if (pdbOpen(t, file, container, format)) {
            std::string all = readAll(file.get());
            ASSERT_EQ(all.find("<READ FAILED>"), std::string::npos);
            ASSERT_EQ(all.size(), file->GetSize());
        }
        Ref<ldomDocument> doc = ldomDocument::create();
        ContainerHandle images;
        s->SetPos(0);
        pdbImport(s, doc.get(), nullptr, images, format);
    };
    std::mt19937 rng(23);
    int variants = 0;
    for (auto [start, size] : targets) {
        for (int k = 0; k < 12; ++k, ++variants) {
            std::string b = good;
            size_t at = start + rng() % size;
            b[at] = static_cast<char>(b[at] ^ (1u << (rng() % 8)));
            tryImport(b);
        }
        // Every 32-bit field of the record header as 0xFFFFFFFF.
        for (uint32_t at = 4; at + 4 <= std::min<uint32_t>(size, 64); at += 4, ++variants) {
            std::string b = good;
            for (int q = 0; q < 4; ++q) b[start + at + q] = '\xFF';
            tryImport(b);
        }
        // The record cut short (the rest of the file follows at once).
        std::string cut = good;
        cut.erase(start + size / 2, size - size / 2);
        tryImport(cut);
        ++variants;
    }
    printf("[ hostile  ] %d variants\n", variants);
}

}  // namespace

namespace {

// Contents and links of the Kindle books: every contents entry and every
// in-book link resolves to a place in the tree (KF8 kindle:pos links and
// contents, MOBI 6 filepos links and their NCX or inline contents).
TEST_F(PdbCorpus, ContentsAndLinksResolve) {
    int books = 0, entries = 0, links = 0;
    for (const Book& b : books_) {
        if (refused(b) ||
            (b.realFormat.rfind("MOBI", 0) != 0 && b.realFormat.rfind("AZW3", 0) != 0))
            continue;
        for (bool kf8 : {true, false}) {
            StreamHandle s = openFileStream(LVString16(b.path.c_str()), OpenModeRead);
            Ref<ldomDocument> doc = ldomDocument::create();
            ContainerHandle container;
            int format = 0;
            ASSERT_TRUE(s && pdbImport(s, doc.get(), nullptr, container, format, kf8)) << b.path;
            std::vector<ldomTocItem*> stack = {doc->getToc()};
            while (!stack.empty()) {
                ldomTocItem* item = stack.back();
                stack.pop_back();
                for (int i = 0; i < item->getChildCount(); ++i) {
                    ldomTocItem* c = item->getChild(i);
                    EXPECT_FALSE(c->getPosition().isNull())
                        << b.path << ": " << encodeUtf8(c->getName()).c_str() << " -> "
                        << encodeUtf8(c->getPath()).c_str();
                    ++entries;
                    stack.push_back(c);
                }
            }
            doc->getRootNode()->visitElements([&](ldomNode* n) {
                LVString16 href = n->getAttributeValue(nullptr, "href");
                if (href.length() < 2 || href[0] != '#') return;
                EXPECT_FALSE(positionFromString(doc.get(), href).isNull())
                    << b.path << ": " << encodeUtf8(href).c_str();
                ++links;
            });
            ++books;
        }
    }
    printf("[ resolved ] %d contents entries and %d links in %d readings\n", entries, links, books);
    EXPECT_GE(entries, 500);
    EXPECT_GE(links, 2000);
}

}  // namespace

namespace {

// A KF8 book whose skeleton index is broken still imports: its raw text,
// without parts or contents.
TEST_F(PdbCorpus, BrokenKf8ReassemblyFallsBackToTheRawText) {
    fs::path path = corpusDir() / "libmobi-ncx/sample-ncx.mobi";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Book b{path, "MOBI joint"};
    Loaded l = load(b);
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.file->mobiPart(), MobiPartKf8);
    ASSERT_GE(l.file->kf8().skeleton, 0);
    uint32_t at = l.file->record(l.file->kf8().skeleton).offset;
    ASSERT_EQ(bytes.compare(at, 4, "INDX"), 0);
    auto import = [](const std::string& data, int& fragments) {
        StreamHandle s =
            createMemoryStream(data.data(), static_cast<lvsize_t>(data.size()), true, OpenModeRead);
        Ref<ldomDocument> doc = ldomDocument::create();
        ContainerHandle images;
        int format = 0;
        EXPECT_TRUE(pdbImport(s, doc.get(), nullptr, images, format));
        fragments = 0;
        doc->getRootNode()->visitElements([&](ldomNode* n) {
            if (encodeUtf8(n->getNodeName()) == "DocFragment") ++fragments;
        });
        return std::string(encodeUtf8(dumpDocumentText(doc.get())).c_str());
    };
    int fragments = 0;
    std::string good = import(bytes, fragments);
    EXPECT_GT(fragments, 0);
    bytes[at] = 'X';
    std::string fallback = import(bytes, fragments);
    EXPECT_EQ(fragments, 0);
    EXPECT_NE(fallback.find("Test chapter 2"), std::string::npos) << fallback.substr(0, 200);
    EXPECT_NE(good.find("Test chapter 2"), std::string::npos);
}

}  // namespace
