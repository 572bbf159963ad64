// The document cache on real books: every book of the corpus is opened,
// laid out and drawn, closed (which saves its cache file) and opened again;
// the second open must come from the cache and give the same text,
// contents, properties, layout numbers and screens. Then it is reopened from
// the cache at another window size and font size, and a few books with
// their own styles off and on again: each must lay out as a parse with those
// settings does (the stored styles are made again from the book's style
// sheets; a tree styled with other style flags is not used). A
// cache file that is damaged, left dirty, cut short, written for another
// book (by name and CRC-32 alike) or by another build is never used: the
// book is parsed and the result is the same.
//
// Sizes chosen for the suite's time: pages mode at 480x640, the first,
// middle and last page drawn (the middle one for the other settings); every
// book of a corpus folder in one test so that the folders run side by side.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "dom/cachefile.h"
#include "dom/doccache.h"
#include "dom/position.h"
#include "dom/toc.h"
#include "dom/treedump.h"
#include "foundation/serialbuf.h"
#include "graphics/font_manager.h"
#include "streams/filestream.h"
#include "tests/support/corpus.h"
#include "tests/support/tempdir.h"
#include "tests/view/view_capture.h"
#include "view/lvdocview.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

constexpr int kWidth = 480;
constexpr int kHeight = 640;

std::string str(const LVString16& s) { return encodeUtf8(s).c_str(); }

// What one open of a book shows.
struct Capture {
    bool loaded = false;
    bool fromCache = false;
    int64_t bookSize = 0;  // of the stream parsed (an archive's entry)
    std::string text, toc, props, info;
    std::vector<uint64_t> screens;  // pixel hashes of the first, middle and last page
};

std::string tocText(ldomTocItem* item) {
    std::string s;
    for (int i = 0; i < item->getChildCount(); ++i) {
        ldomTocItem* c = item->getChild(i);
        ldomPosition pos = c->getPosition();
        s += std::to_string(c->getLevel()) + "\t" + str(c->getName()) + "\t" +
             str(pos.isNull() ? c->getPath() : pos.toString()) + "\t" +
             std::to_string(c->getPage()) + "\n" + tocText(c);
    }
    return s;
}

uint64_t screenHash(LVDocView& view, int page) {
    view.showPage(page);
    return screenHash(view);
}

// What a book is opened with; the defaults are those of the first opens.
struct OpenSettings {
    const char* what = "the first settings";
    int width = kWidth;
    int height = kHeight;
    int fontSizeStep = 0;  // added to the view's default font size
    bool styles = true;    // the book's own styles
};

LVDocViewHandle openView(const std::string& path, const OpenSettings& setup, bool& loaded) {
    LVDocViewHandle view(new LVDocView(32));
    // Every book big enough to be looked up is cached, not only the large ones.
    view->getSettings()->setInt("qlengine.cache.filesize.min", 0);
    // Screens drawn a minute apart must be equal: no clock in the header.
    view->setHeaderFlags(view->getHeaderFlags() & ~PGHDR_CLOCK);
    view->Resize(setup.width, setup.height);
    view->setViewMode(DVM_PAGES);
    if (setup.fontSizeStep) view->setFontSize(view->getFontSize() + setup.fontSizeStep);
    if (!setup.styles) view->applySetting("qlengine.doc.embedded.styles.enabled", u"0");
    loaded = view->LoadDocument(localToWide(path.c_str()));
    return view;
}

Capture openBook(const std::string& path) {
    Capture c;
    LVDocViewHandle view = openView(path, OpenSettings(), c.loaded);
    ldomDocument* doc = view->getDocument();
    if (!doc) return c;
    c.fromCache = doc->isOpenedFromCache();
    c.bookSize = view->getDocProps()->getInt64Or("doc.file.size", 0);
    view->checkRender();
    c.text = str(dumpDocumentText(doc));
    if (doc->getToc()) c.toc = tocText(doc->getToc());
    const QLPropRef& props = view->getDocProps();
    for (int32_t i = 0; i < props->getCount(); ++i)
        c.props += std::string(props->getName(i).c_str()) + "=" + str(props->getValue(i)) + "\n";
    c.screens = endAndMiddleScreens(*view);
    c.info = layoutSummary(*view);
    return c;
}

// The layout numbers and the middle page's screen under other settings.
struct LayoutCapture {
    bool loaded = false;
    bool fromCache = false;
    std::string info;
    uint64_t middle = 0;
};

LayoutCapture openLayout(const std::string& path, const OpenSettings& setup) {
    LayoutCapture c;
    LVDocViewHandle view = openView(path, setup, c.loaded);
    ldomDocument* doc = view->getDocument();
    if (!doc) return c;
    c.fromCache = doc->isOpenedFromCache();
    view->checkRender();
    c.info = layoutSummary(*view);  // shows the middle page
    c.middle = screenHash(*view);
    return c;
}

void expectSame(const Capture& parsed, const Capture& again, const std::string& what) {
    EXPECT_EQ(again.loaded, parsed.loaded) << what;
    EXPECT_EQ(again.text, parsed.text) << what;
    EXPECT_EQ(again.toc, parsed.toc) << what;
    EXPECT_EQ(again.props, parsed.props) << what;
    EXPECT_EQ(again.info, parsed.info) << what;
    EXPECT_EQ(again.screens, parsed.screens) << what;
}

class CacheFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(registerViewFonts());
        ASSERT_TRUE(installDocumentCache(LVString16(cacheDir_.path().c_str()), 1ull << 32));
    }
    void TearDown() override { removeDocumentCache(); }

    // The cache files of the folder.
    std::vector<std::string> cacheFiles() const {
        std::vector<std::string> out;
        for (const fs::directory_entry& e : fs::directory_iterator(cacheDir_.path()))
            if (e.path().extension() == ".ql3") out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    void clearCache() {
        removeDocumentCache();
        fs::remove_all(cacheDir_.path());
        fs::create_directory(cacheDir_.path());
        ASSERT_TRUE(installDocumentCache(LVString16(cacheDir_.path().c_str()), 1ull << 32));
    }

    TempDir cacheDir_{"vellumo-cachetest"};
};

TEST(DocumentCacheDir, FollowsTheDesktopConvention) {
    struct Case {
        const char* xdg;  // null: unset
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"/x/cache", "/home/a", "/x/cache/vellumo"},
        {nullptr, "/home/a", "/home/a/.cache/vellumo"},
        {"relative/dir", "/home/a", "/home/a/.cache/vellumo"},  // not absolute: ignored
        {nullptr, nullptr, ""},
    };
    std::string keepXdg = getenv("XDG_CACHE_HOME") ? getenv("XDG_CACHE_HOME") : "";
    std::string keepHome = getenv("HOME") ? getenv("HOME") : "";
    for (const Case& c : cases) {
        c.xdg ? setenv("XDG_CACHE_HOME", c.xdg, 1) : unsetenv("XDG_CACHE_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        EXPECT_EQ(str(defaultDocumentCacheDir()), c.expected);
    }
    keepXdg.empty() ? unsetenv("XDG_CACHE_HOME") : setenv("XDG_CACHE_HOME", keepXdg.c_str(), 1);
    keepHome.empty() ? unsetenv("HOME") : setenv("HOME", keepHome.c_str(), 1);
}

// ---- every book twice ----------------------------------------------------------

class CacheCorpusFolder : public CacheFixture, public ::testing::WithParamInterface<std::string> {};

TEST_P(CacheCorpusFolder, SecondOpenComesFromTheCacheUnchanged) {
    VELLUMO_NEED_CORPUS();
    // A cached book reopened from its file at another size and font size:
    // the stored tree is styled and laid out again, and must give what a
    // parse with those settings gives. (The book's styles off and on again
    // are tried on a few books below: a file is not used then.)
    OpenSettings other;
    other.what = "another size and font size";
    other.width = kWidth + 120;
    other.height = kHeight + 80;
    other.fontSizeStep = 6;
    for (const testsupport::ManifestRow& row : testsupport::readManifest()) {
        if (row.bookId != GetParam()) continue;
        std::string path = (testsupport::corpusDir() / row.path).string();
        clearCache();
        Capture parsed = openBook(path);
        EXPECT_FALSE(parsed.fromCache) << row.path;
        Capture again = openBook(path);
        expectSame(parsed, again, row.path);
        // Books looked up in the cache come back from it.
        if (parsed.loaded && parsed.bookSize > 0x10000) {
            EXPECT_TRUE(again.fromCache) << row.path;
        }
        // A book that is never cached is parsed whatever the settings.
        if (!again.fromCache) continue;
        const std::string what = row.path + ", " + other.what;
        LayoutCapture fromCache = openLayout(path, other);
        EXPECT_TRUE(fromCache.fromCache) << what;
        removeDocumentCache();
        LayoutCapture reference = openLayout(path, other);
        ASSERT_TRUE(installDocumentCache(LVString16(cacheDir_.path().c_str()), 1ull << 32));
        EXPECT_EQ(fromCache.loaded, reference.loaded) << what;
        EXPECT_EQ(fromCache.info, reference.info) << what;
        EXPECT_EQ(fromCache.middle, reference.middle) << what;
    }
}

// Styling shapes the tree by the book's styles (inline runs among blocks
// boxed, blank text between them dropped), so a file made with them on is
// not used with them off, and the other way round: the book is parsed and
// cached anew, and the next open with the same settings uses that file.
// Each open is compared with a parse with its settings. Books whose styles
// decide what is boxed: a KF8 book, an EPUB and an HTML book in a ZIP.
TEST_F(CacheFixture, BookStylesOffAndOnAgainGiveWhatAParseGives) {
    VELLUMO_NEED_CORPUS();
    OpenSettings first, stylesOff;
    stylesOff.what = "the book's styles off";
    stylesOff.styles = false;
    OpenSettings otherSizeOff = stylesOff;
    otherSizeOff.what = "the book's styles off at another size";
    otherSizeOff.width = kWidth + 120;
    struct Step {
        const OpenSettings* settings;
        bool fromCache;
    };
    const Step steps[] = {
        {&stylesOff, false},    // the file was styled with the book's styles
        {&stylesOff, true},     // the file the open before made
        {&otherSizeOff, true},  // restyled
        {&first, false},        // the file was styled without them
        {&first, true},
    };
    for (const char* book : {"childrens-literature/childrens-literature.azw3",
                             "childrens-literature/childrens-literature.epub",
                             "childrens-literature/childrens-literature.htmlz"}) {
        std::string path = (testsupport::corpusDir() / book).string();
        clearCache();
        ASSERT_TRUE(openLayout(path, first).loaded) << book;  // parsed and cached
        for (const Step& step : steps) {
            const std::string what = std::string(book) + ", " + step.settings->what;
            LayoutCapture open = openLayout(path, *step.settings);
            EXPECT_EQ(open.fromCache, step.fromCache) << what;
            removeDocumentCache();
            LayoutCapture reference = openLayout(path, *step.settings);
            ASSERT_TRUE(installDocumentCache(LVString16(cacheDir_.path().c_str()), 1ull << 32));
            EXPECT_EQ(open.info, reference.info) << what;
            EXPECT_EQ(open.middle, reference.middle) << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CacheCorpusFolder, testing::ValuesIn(testsupport::corpusFolders()),
                         testsupport::folderTestName);

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// ---- a book with another's name, size and CRC-32 --------------------------------------

uint32_t crcOf(const std::string& bytes) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Makes the CRC-32 of bytes equal to target by choosing the low four bits of
// the count bytes at `at` (each becomes '@'..'O'). CRC-32 is affine over
// GF(2): flipping a set of bits changes the CRC by the xor of what flipping
// each alone does (for a fixed length), so the bits to flip solve a linear
// system of 32 equations; twelve bytes give 48 unknowns, enough for any
// target. False when no choice reaches it.
bool forgeCrc(std::string& bytes, size_t at, size_t count, uint32_t target) {
    for (size_t i = 0; i < count; ++i) bytes[at + i] = '@';
    const uint32_t base = crcOf(bytes);
    // A basis by leading bit: each vector with the unknowns it combines.
    std::pair<uint32_t, uint64_t> basis[32] = {};
    for (size_t bit = 0; bit < count * 4; ++bit) {
        std::string flipped = bytes;
        flipped[at + bit / 4] = static_cast<char>(flipped[at + bit / 4] ^ (1 << (bit % 4)));
        uint32_t v = crcOf(flipped) ^ base;
        uint64_t m = uint64_t{1} << bit;
        for (int b = 31; b >= 0 && v; --b) {
            if (!(v >> b & 1)) continue;
            if (!basis[b].first) {
                basis[b] = {v, m};
                break;
            }
            v ^= basis[b].first;
            m ^= basis[b].second;
        }
    }
    uint32_t want = base ^ target;
    uint64_t flips = 0;
    for (int b = 31; b >= 0; --b) {
        if (!(want >> b & 1)) continue;
        if (!basis[b].first) return false;
        want ^= basis[b].first;
        flips ^= basis[b].second;
    }
    for (size_t bit = 0; bit < count * 4; ++bit)
        if (flips >> bit & 1)
            bytes[at + bit / 4] = static_cast<char>(bytes[at + bit / 4] ^ (1 << (bit % 4)));
    return crcOf(bytes) == target;
}

TEST_F(CacheFixture, BookWithAnothersNameSizeAndCrcIsParsed) {
    // Two FictionBooks of 100 KB that differ in one word of every paragraph;
    // the second has a comment whose bytes give it the first one's CRC-32.
    auto book = [](const char* word) {
        std::string s =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- ............ -->\n"
            "<FictionBook><description><title-info><book-title>Fruit</book-title>"
            "</title-info></description><body><section>";
        for (int p = 0; s.size() < 100000; ++p)
            s += "<p>Paragraph " + std::to_string(p) + " is about " + word +
                 ", with words enough to fill a line or two of the page.</p>";
        return s + "</section></body></FictionBook>\n";
    };
    std::string first = book("apples");
    std::string second = book("cherry");
    ASSERT_EQ(first.size(), second.size());
    size_t at = second.find("<!-- ") + 5;
    ASSERT_TRUE(forgeCrc(second, at, 12, crcOf(first)));
    ASSERT_NE(first, second);
    TempDir books("vellumo-forged");
    fs::create_directory(books.path() + "/a");
    fs::create_directory(books.path() + "/b");
    const std::string a = books.path() + "/a/fruit.fb2";
    const std::string b = books.path() + "/b/fruit.fb2";
    writeAll(a, first);
    writeAll(b, second);

    Capture parsedA = openBook(a);
    ASSERT_TRUE(parsedA.loaded);
    EXPECT_NE(parsedA.text.find("apples"), std::string::npos);
    ASSERT_EQ(cacheFiles().size(), 1u);
    // The same name, size and CRC-32 find the first book's file: it must
    // not be taken for the second book.
    Capture parsedB = openBook(b);
    EXPECT_FALSE(parsedB.fromCache);
    EXPECT_NE(parsedB.text.find("cherry"), std::string::npos);
    EXPECT_EQ(parsedB.text.find("apples"), std::string::npos);
    // The file now holds the second book: the first is parsed again, and
    // each comes from the cache when it was the last one cached.
    Capture againA = openBook(a);
    EXPECT_FALSE(againA.fromCache);
    expectSame(parsedA, againA, "the first book after the second");
    Capture cachedA = openBook(a);
    EXPECT_TRUE(cachedA.fromCache);
    expectSame(parsedA, cachedA, "the first book from its cache file");
}

// ---- files that are not used -------------------------------------------------------

class CacheDamage : public CacheFixture {
protected:
    // A book with blobs (its pictures) beside its tree.
    std::string book() const {
        return (testsupport::corpusDir() / "childrens-literature/childrens-literature.rtf")
            .string();
    }
    std::string otherBook() const {
        return (testsupport::corpusDir() / "childrens-literature/childrens-literature.txt")
            .string();
    }
};

TEST_F(CacheDamage, UnusableFilesMakeTheBookParseAgain) {
    VELLUMO_NEED_CORPUS();
    Capture parsed = openBook(book());
    ASSERT_TRUE(parsed.loaded);
    std::vector<std::string> files = cacheFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::string file = files[0];
    const std::string good = readAll(file);
    std::vector<CacheFileItem> items;
    {
        CacheFile f;
        ASSERT_TRUE(f.open(openFileStream(LVString16(file.c_str()), OpenModeRead)));
        for (const auto& item : f.items()) items.push_back(*item);
    }
    // The file of another book under this book's name.
    openBook(otherBook());
    std::string other;
    for (const std::string& f : cacheFiles())
        if (f != file) other = readAll(f);
    ASSERT_FALSE(other.empty());

    struct Damage {
        std::string what;
        std::string bytes;
    };
    std::vector<Damage> damages;
    // One byte flipped in a block of each kind.
    std::set<uint16_t> types;
    for (const CacheFileItem& item : items) {
        if (item.type == 0 || item.dataSize == 0 || !types.insert(item.type).second) continue;
        std::string bytes = good;
        bytes[item.position + item.dataSize / 2] ^= 0x20;
        damages.push_back(
            {"a byte of block " + std::to_string(item.type) + ":" + std::to_string(item.index),
             bytes});
    }
    EXPECT_GE(types.size(), 17u);  // every kind a book with pictures has
    std::string dirty = good;
    dirty[40] = 1;
    damages.push_back({"dirty flag", dirty});
    damages.push_back({"truncated", good.substr(0, good.size() - 5000)});
    damages.push_back({"another book's file", other});

    for (const Damage& d : damages) {
        writeAll(file, d.bytes);
        Capture again = openBook(book());
        EXPECT_FALSE(again.fromCache) << d.what;
        expectSame(parsed, again, d.what);
        // The parse cached the book again.
        ASSERT_TRUE(fs::exists(file)) << d.what;
    }
    // The last one made a good file: it is used.
    Capture cached = openBook(book());
    EXPECT_TRUE(cached.fromCache);
    expectSame(parsed, cached, "the file made again");
}

TEST_F(CacheDamage, FileOfAnotherBuildIsNotUsed) {
    VELLUMO_NEED_CORPUS();
    Capture parsed = openBook(book());
    std::vector<std::string> files = cacheFiles();
    ASSERT_EQ(files.size(), 1u);
    {
        CacheFile f;
        ASSERT_TRUE(f.open(openFileStream(LVString16(files[0].c_str()), OpenModeReadWrite)));
        SerialBuffer stamp(64, true);
        stamp.writeString(LVString8("vellumo 0.0.1 0123456789abcdef"));
        ASSERT_TRUE(f.write(CacheBlockBuild, 0, stamp.data(), stamp.pos(), false));
        TimeLimit forever;
        ASSERT_TRUE(f.flush(true, forever));
    }
    Capture again = openBook(book());
    EXPECT_FALSE(again.fromCache);
    expectSame(parsed, again, "another build");
}

TEST_F(CacheDamage, WindowOfAnotherSizeLaysOutAgain) {
    VELLUMO_NEED_CORPUS();
    openBook(book());
    // The stored layout is for 480x640; a wider window uses the stored tree
    // and styles but lays out anew, and the result is what a parse gives.
    auto wide = [&](bool cache) {
        if (!cache) removeDocumentCache();
        LVDocViewHandle view(new LVDocView(32));
        view->Resize(kWidth + 120, kHeight);
        view->setViewMode(DVM_PAGES);
        view->LoadDocument(localToWide(book().c_str()));
        EXPECT_EQ(view->getDocument()->isOpenedFromCache(), cache);
        view->checkRender();
        std::vector<uint64_t> h{screenHash(*view, 1), screenHash(*view, view->getPageCount() - 1)};
        return std::make_pair(view->getPageCount(), h);
    };
    auto fromCache = wide(true);
    auto parsed = wide(false);
    EXPECT_EQ(fromCache, parsed);
}

}  // namespace
