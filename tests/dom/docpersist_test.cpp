// Document persistence: a document saved into its cache file and opened
// from it again, the staged save and its resumption, and what a file that
// cannot be used does to the document that tried it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dom/blobcache.h"
#include "dom/cachefile.h"
#include "dom/doccache.h"
#include "dom/ldomnode.h"
#include "dom/toc.h"
#include "dom/treedump.h"
#include "dom_test_support.h"
#include "foundation/serialbuf.h"
#include "foundation/timelimit.h"
#include "streams/filestream.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::TempDir;

// The book name and CRC that newDoc stores as properties and CacheDir::file passes to
// cacheFileName. Every document made by newDoc in a test therefore resolves to the same cache
// file, and the "properties of another book" case differs only by using kCrc + 1.
constexpr uint32_t kCrc = 0x5eed1234;
const char* const kBook = "book.fb2";

// A cache directory for one test.
struct CacheDir {
    // Declared before anything else, so the temporary folder exists before the constructor body
    // hands its path to ldomDocCache::init.
    TempDir dir{"vellumo-docpersist"};
    // The cache is set up through static calls, so it is shared by the whole process. The size
    // argument is 1ull << 30, which is 1073741824.
    CacheDir() { EXPECT_TRUE(ldomDocCache::init(LVString16(dir.path().c_str()), 1ull << 30)); }
    // The body runs close() before the TempDir member is destroyed. A loop that creates one
    // CacheDir per pass therefore closes each cache before the next is opened, and no later test
    // finds a cache still set up.
    ~CacheDir() { ldomDocCache::close(); }
    // Path of the cache file for kBook and kCrc under the given flags.
    // PreformattedTextHasItsOwnFile shows that saving with and without the preformatted flag
    // yields two separate files, file(0) and file(1).
    std::string file(uint32_t flags = 0) const {
        return dir.path() + "/" +
               encodeUtf8(ldomDocCache::cacheFileName(LVString16(kBook), kCrc, flags)).c_str();
    }
};

// The name, CRC and size (400000) set here are the same values attachSlowFile passes to createNew,
// so both paths describe one book. Each document gets its own blob sink so blobs can be added and
// read back.
Ref<ldomDocument> newDoc() {
    Ref<ldomDocument> doc = ldomDocument::create();
    doc->getProps()->setString("doc.file.name", kBook);
    doc->getProps()->setInt64("doc.file.crc32", kCrc);
    doc->getProps()->setInt64("doc.file.size", 400000);
    doc->setBlobSink(std::make_unique<ldomBlobCache>());
    return doc;
}

// A small book with everything a cache file keeps besides styles: names,
// attributes, ids, contents, blobs, fonts, a page list, render properties.
void buildBook(ldomDocument* doc, int sections = 3) {
    ldomNode* fb = addElement(doc->getRootNode(), "FictionBook");
    ldomNode* body = addElement(fb, "body");
    for (int s = 0; s < sections; ++s) {
        ldomNode* sec = addElement(body, "section");
        setAttr(sec, "id", ("s" + std::to_string(s)).c_str());
        ldomNode* title = addElement(sec, "title");
        addElement(title, "p")->insertChildText(("Chapter " + std::to_string(s)).c_str());
        // Each section adds one top-level item whose path targets its id, with page s*10 and
        // percent s*1000. For s = 2 that is page 20 and percent 2000, so every item differs when
        // tocText compares them.
        ldomTocItem* item =
            doc->getToc()->addChild(LVString16(("Chapter " + std::to_string(s)).c_str()),
                                    LVString16(("#s" + std::to_string(s)).c_str()));
        item->setPage(s * 10);
        item->setPercent(s * 1000);
        item->addChild(LVString16("Part"), LVString16("/FictionBook/body/section[1]"));
        for (int p = 0; p < 20; ++p) {
            ldomNode* para = addElement(sec, "p");
            para->insertChildText(("Paragraph " + std::to_string(p) + " of section " +
                                   std::to_string(s) + ", with words enough to fill a line.")
                                      .c_str());
            // Paragraphs 0, 5, 10 and 15 each get an anchor, giving four attributed inline
            // elements per section.
            if (p % 5 == 0) setAttr(addElement(para, "a"), "href", "#s0");
        }
    }
    // A name of its own, as an unknown element of a book would have.
    addElement(body, "custom-element")->insertChildText("odd");
    doc->getProps()->setString("doc.title", "A Book");
    doc->getProps()->setString("doc.authors", "Someone");
    doc->setStylesheetFileName(LVString16("styles/book.css"));
    doc->embeddedFonts().push_back({LVString16("fonts/a.ttf"), LVString8("Face A"), true, false});
    const uint8_t png[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    doc->blobSink().addBlob(LVString16("image0.png"), png, sizeof png);
    // A second blob made of only the first two bytes of the same array, so a mix-up between the
    // two blobs shows in the snapshot.
    doc->blobSink().addBlob(LVString16("tiny"), png, 2);
    doc->pageListData() = {1, 2, 3, 4, 5};
    doc->renderProps() = DocRenderProps{600, 800, 0xB, 0x1111, 0x2222};
}

// Depth-first and recursive: one line per item, holding level/index/page/percent, the name and the
// path, followed by its children. The deeply nested test avoids it for that reason.
std::string tocText(ldomTocItem* item) {
    std::string s = std::to_string(item->getLevel()) + "/" + std::to_string(item->getIndex()) +
                    "/" + std::to_string(item->getPage()) + "/" +
                    std::to_string(item->getPercent()) + " " + utf8(item->getName()) + " " +
                    utf8(item->getPath()) + "\n";
    for (int i = 0; i < item->getChildCount(); ++i) s += tocText(item->getChild(i));
    return s;
}

std::string blobText(ldomDocument* doc, const char* name) {
    StreamHandle s = doc->blobSink().openBlob(LVString16(name));
    // An empty handle means no blob of that name; the marker keeps "missing" apart from an empty
    // blob.
    if (!s) return "<none>";
    std::string out(s->GetSize(), '\0');
    lvsize_t got = 0;
    s->SetPos(0);
    s->Read(out.data(), static_cast<lvsize_t>(out.size()), &got);
    // Shrinks to the bytes actually read, so a short read shows as a shorter string instead of
    // trailing zero bytes.
    out.resize(got);
    return out;
}

// Everything a restored document must give back as the saved one did.
std::string snapshot(ldomDocument* doc) {
    std::string s = dumpTreeXml(doc->getRootNode(), false).c_str();
    s += "\n" + tocText(doc->getToc());
    for (int32_t i = 0; i < doc->getProps()->getCount(); ++i)
        s += std::string(doc->getProps()->getName(i).c_str()) + "=" +
             utf8(doc->getProps()->getValue(i)) + "\n";
    // "nope" is never set as an id, so its line checks that a missing id still resolves to null
    // after a restore.
    for (const char* id : {"s0", "s1", "s2", "nope"}) {
        ldomNode* n = doc->getNodeByIdValue(LVString16(id));
        s += std::string(id) + "->" + (n ? utf8(n->getNodeName()) : "null") + "\n";
    }
    const DocRenderProps& rp = doc->renderProps();
    s += std::to_string(rp.pageWidth) + "x" + std::to_string(rp.pageHeight) + " " +
         std::to_string(rp.docFlags) + " " + std::to_string(rp.styleHash) + " " +
         std::to_string(rp.stylesheetHash) + "\n";
    for (uint8_t b : doc->pageListData()) s += std::to_string(b) + ",";
    s += "\n" + utf8(doc->getStylesheetFileName()) + "\n";
    for (const ldomEmbeddedFont& f : doc->embeddedFonts())
        s += utf8(f.url) + " " + f.face.c_str() + (f.bold ? " bold" : "") + "\n";
    s += blobText(doc, "image0.png") + "|" + blobText(doc, "tiny") + "|" + blobText(doc, "x");
    // The next free name ids and the id of the book's own element name must both survive the round
    // trip. Otherwise a restored document would assign names ids that differ from the saved one.
    s += "\nnames " + std::to_string(doc->elementNames().nextId()) + " " +
         std::to_string(doc->attrNames().nextId()) + " ";
    s += std::to_string(doc->findElementNameIndex(LVString16("custom-element")));
    return s;
}

// An ASSERT failure here returns from save only, not from the calling test. The checks after it
// still run and report their own failures.
void save(ldomDocument* doc) {
    TimeLimit forever;
    // With an unlimited limit, swapToCache must finish (0) and leave the save at stage 0.
    ASSERT_EQ(doc->swapToCache(forever), 0);
    ASSERT_EQ(doc->saveStage(), 0);
}

TEST(DocPersist, RestoredDocumentIsTheSavedOne) {
    CacheDir cache;
    std::string saved;
    {
        Ref<ldomDocument> doc = newDoc();
        buildBook(doc.get());
        save(doc.get());
        saved = snapshot(doc.get());
    }
    Ref<ldomDocument> doc = newDoc();
    ASSERT_TRUE(doc->openFromCache(nullptr));
    EXPECT_TRUE(doc->isOpenedFromCache());
    EXPECT_TRUE(doc->isMapped());
    EXPECT_EQ(snapshot(doc.get()), saved);
    // The restored tree takes changes like a parsed one, and they are saved
    // when the document goes.
    addElement(doc->getRootNode()->getChildNode(0), "p")->insertChildText("appended");
    std::string changed = snapshot(doc.get());
    // Destroying the document is what writes the appended paragraph; the reopened copy must
    // include it.
    doc.reset();
    Ref<ldomDocument> again = newDoc();
    ASSERT_TRUE(again->openFromCache(nullptr));
    EXPECT_EQ(snapshot(again.get()), changed);
}

// The bounds a load applies are those the writer works within.
TEST(DocPersist, BigAndOddDocumentsLoad) {
    // Each case builds a tree in a fresh document, saves it, reopens it and compares the XML
    // dumps.
    struct Case {
        const char* what;
        std::function<void(ldomDocument*)> build;
    };
    const Case cases[] = {
        {"no text node at all (an image-only book)",
         [](ldomDocument* d) {
             ldomNode* body = addElement(d->getRootNode(), "body");
             for (int i = 0; i < 10; ++i) setAttr(addElement(body, "img"), "src", "a.png");
         }},
        {"more than 1024 element and attribute names",
         [](ldomDocument* d) {
             ldomNode* body = addElement(d->getRootNode(), "body");
             for (int i = 0; i < 2000; ++i) {
                 ldomNode* e = addElement(body, ("e" + std::to_string(i)).c_str());
                 setAttr(e, ("a" + std::to_string(i)).c_str(), "v");
             }
         }},
        {"more than 200000 nodes",
         [](ldomDocument* d) {
             ldomNode* p = addElement(d->getRootNode(), "p");
             // 210000 text children under one paragraph, which crosses the 200000-node mark named
             // by the case.
             for (int i = 0; i < 210000; ++i) p->insertChildText("w");
         }},
    };
    // One CacheDir per case, so each case reopens only its own file.
    for (const Case& c : cases) {
        CacheDir cache;
        std::string saved;
        {
            Ref<ldomDocument> doc = newDoc();
            c.build(doc.get());
            save(doc.get());
            saved = dumpTreeXml(doc->getRootNode(), false).c_str();
        }
        Ref<ldomDocument> doc = newDoc();
        ASSERT_TRUE(doc->openFromCache(nullptr)) << c.what;
        EXPECT_EQ(dumpTreeXml(doc->getRootNode(), false).c_str(), saved) << c.what;
    }
}

TEST(DocPersist, DeeplyNestedContentsNeedNoRecursion) {
    CacheDir cache;
    constexpr int kDepth = 100000;
    {
        Ref<ldomDocument> doc = newDoc();
        buildBook(doc.get(), 1);
        ldomTocItem* item = doc->getToc();
        // Each new item becomes the parent of the next, producing a single chain 100000 levels
        // deep under the root.
        for (int i = 0; i < kDepth; ++i) item = item->addChild(LVString16("x"), LVString16("#s0"));
        save(doc.get());
    }
    Ref<ldomDocument> doc = newDoc();
    ASSERT_TRUE(doc->openFromCache(nullptr));
    int depth = 0;
    // Walks down by the last child in a loop instead of recursing, so the check itself needs no
    // deep stack. Each step counts one level.
    for (ldomTocItem* item = doc->getToc(); item->getChildCount();
         item = item->getChild(item->getChildCount() - 1))
        ++depth;
    EXPECT_EQ(depth, kDepth);
}

// Writes bytes over one block of a committed cache file; the file stays
// consistent by every hash, so only the document's own checks can refuse it.
void rewriteBlock(const std::string& path, uint16_t type, uint16_t index,
                  const std::vector<uint8_t>& bytes) {
    // Opened read-write on the committed file; the written block is compressed and flushed with an
    // unlimited limit.
    CacheFile f;
    ASSERT_TRUE(f.open(openFileStream(LVString16(path.c_str()), OpenModeReadWrite)));
    ASSERT_TRUE(f.write(type, index, bytes.data(), bytes.size(), true));
    TimeLimit forever;
    ASSERT_TRUE(f.flush(true, forever));
}

// Serialises whatever fill writes and copies the buffer up to its current position, which is
// exactly the bytes written.
std::vector<uint8_t> record(const std::function<void(SerialBuffer&)>& fill) {
    SerialBuffer buf(256, true);
    fill(buf);
    return std::vector<uint8_t>(buf.data(), buf.data() + buf.pos());
}

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value. On
// failure the result may be empty, and the indexing below would then go wrong.
std::vector<uint8_t> readBlock(const std::string& path, uint16_t type, uint16_t index) {
    CacheFile f;
    std::vector<uint8_t> out;
    EXPECT_TRUE(f.open(openFileStream(LVString16(path.c_str()), OpenModeReadWrite)));
    EXPECT_TRUE(f.read(type, index, out));
    return out;
}

// A file the document refuses: it is opened, read, found wanting, and the
// document is as new (its properties as before), the file gone from the
// folder and the index, so that the book is parsed and cached again.
TEST(DocPersist, RefusedFileLeavesAFreshDocument) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> damage;
    };
    // Builds a block of three 32-bit values: a magic number, an element count and a text count.
    auto counts = [](uint32_t magic, uint32_t elements, uint32_t texts) {
        return record([=](SerialBuffer& b) {
            b.writeU32(magic);
            b.writeU32(elements);
            b.writeU32(texts);
        });
    };
    // Each case damages one block of a freshly saved file, rewritten so that the file itself stays
    // well formed.
    const Case cases[] = {
        {"more elements than an instance table holds",
         [&](const std::string& p) { rewriteBlock(p, 9, 0, counts(0x19283746, 0x100000, 5)); }},
        {"no element at all",
         [&](const std::string& p) { rewriteBlock(p, 9, 0, counts(0x19283746, 0, 5)); }},
        {"node header magic",
         [&](const std::string& p) { rewriteBlock(p, 9, 0, counts(0x19283747, 10, 5)); }},
        {"an instance whose handle names another node",
         [&](const std::string& p) {
             std::vector<uint8_t> nodes = readBlock(p, 10, 0);
             // Treats the block as 8-byte records and flips bit 0x10 of byte 1 of record 3, which
             // is byte 25.
             nodes[8 * 3 + 1] ^= 0x10;  // instance 3: index bits
             rewriteBlock(p, 10, 0, nodes);
         }},
        {"a mutable instance",
         [&](const std::string& p) {
             std::vector<uint8_t> nodes = readBlock(p, 10, 0);
             // Clears bit 0x02 of byte 1 of record 2, which is byte 17.
             nodes[8 * 2 + 1] &= ~0x02;  // instance 2 loses its persistent bit
             rewriteBlock(p, 10, 0, nodes);
         }},
        {"two elements that swapped records (the tree does not hold)",
         [&](const std::string& p) {
             std::vector<uint8_t> nodes = readBlock(p, 10, 0);
             // Swaps bytes 4 to 7 of records 2 and 3, which are bytes 20–23 and 28–31.
             for (int i = 0; i < 4; ++i) std::swap(nodes[8 * 2 + 4 + i], nodes[8 * 3 + 4 + i]);
             rewriteBlock(p, 10, 0, nodes);
         }},
        {"ids and names damaged",
         [&](const std::string& p) {
             std::vector<uint8_t> ids = readBlock(p, 6, 0);
             // XOR with 0x5A always changes the middle byte, so the block never stays as it was.
             ids[ids.size() / 2] ^= 0x5A;
             rewriteBlock(p, 6, 0, ids);
         }},
        {"contents out of order",
         [&](const std::string& p) {
             rewriteBlock(p, 13, 0, record([](SerialBuffer& b) {
                              // Two records of five ints and two strings each. The first is at
                              // level 0 and the second jumps straight to level 2 with no level-1
                              // item between them.
                              for (int level : {0, 2}) {  // a child on level 2
                                  b.writeI32(level);
                                  b.writeI32(0);
                                  b.writeI32(0);
                                  b.writeI32(0);
                                  b.writeI32(level == 0 ? 1 : 0);
                                  b.writeString(LVString16("x"));
                                  b.writeString(LVString16("#x"));
                              }
                          }));
         }},
        {"properties of another book",
         [&](const std::string& p) {
             QLPropRef props = createPropsContainer();
             // The CRC differs by one from the kCrc that newDoc sets, so the stored properties
             // name another file.
             props->setInt64("doc.file.crc32", kCrc + 1);
             rewriteBlock(p, 8, 0, record([&](SerialBuffer& b) {
                              props->writeBinary(b);
                              b.writeTag("CSSF");
                              b.writeString(LVString16());
                          }));
         }},
        {"written by another build",
         [&](const std::string& p) {
             rewriteBlock(p, 19, 0, record([](SerialBuffer& b) {
                              b.writeString(LVString8("vellumo 0.0.0 0000000000000000"));
                          }));
         }},
        {"render properties magic",
         [&](const std::string& p) {
             std::vector<uint8_t> rp = readBlock(p, 12, 0);
             rp[0] = 'X';
             rewriteBlock(p, 12, 0, rp);
         }},
        {"a storage index with more chunks than a storage has",
         [&](const std::string& p) {
             // Index 0xFFFF holding the count 0x10000, which is 65536.
             rewriteBlock(p, 2, 0xFFFF, record([](SerialBuffer& b) { b.writeU32(0x10000); }));
         }},
        {"fonts cut short",
         [&](const std::string& p) {
             rewriteBlock(p, 17, 0, record([](SerialBuffer& b) {
                              b.writeTag("FNTL");
                              // Announces three entries and then ends, so any read of the first
                              // entry runs past the block.
                              b.writeU32(3);
                          }));
         }},
        {"blob index damaged",
         [&](const std::string& p) {
             // The tag alone, with no index data after it.
             rewriteBlock(p, 15, 0, record([](SerialBuffer& b) { b.writeTag("BLOBINDX"); }));
         }},
    };
    for (const Case& c : cases) {
        CacheDir cache;
        {
            Ref<ldomDocument> doc = newDoc();
            buildBook(doc.get());
            save(doc.get());
        }
        c.damage(cache.file());
        Ref<ldomDocument> fresh = newDoc();
        // The expected state comes from a document that never touched the cache, so a refused load
        // must leave no trace at all.
        std::string expected = snapshot(fresh.get());
        Ref<ldomDocument> doc = newDoc();
        EXPECT_FALSE(doc->openFromCache(nullptr)) << c.what;
        EXPECT_EQ(snapshot(doc.get()), expected) << c.what;
        EXPECT_FALSE(doc->isMapped()) << c.what;
        // Besides the tree, the document must not keep the file open, the file must be gone from
        // disk, and the cache index must be empty.
        EXPECT_FALSE(doc->cacheFile()) << c.what;
        EXPECT_FALSE(std::filesystem::exists(cache.file())) << c.what;
        EXPECT_TRUE(ldomDocCache::entries().empty()) << c.what;
        // The fresh document builds and caches as a parsed one would.
        buildBook(doc.get());
        save(doc.get());
        EXPECT_TRUE(std::filesystem::exists(cache.file())) << c.what;
    }
}

TEST(DocPersist, EmptyPageListLoadsAsNoPages) {
    CacheDir cache;
    {
        Ref<ldomDocument> doc = newDoc();
        buildBook(doc.get());
        doc->pageListData().clear();
        save(doc.get());
    }
    Ref<ldomDocument> doc = newDoc();
    ASSERT_TRUE(doc->openFromCache(nullptr));
    EXPECT_TRUE(doc->pageListData().empty());
}

// A cache file that holds the save's time limit still while a text chunk
// is written, and records the block types it is asked to write.
class SlowCacheFile : public CacheFile {
public:
    bool writeBlock(uint16_t type, uint16_t index, const uint8_t* data, size_t size,
                    bool compress) override {
        // Every block type is recorded, whatever happens next, so tests can see which stages ran.
        writes.push_back(type);
        // Only the first text block is held. The busy wait lets the save's own limit run out in
        // the middle of that stage, which makes the stopping point deterministic. Clearing the
        // pointer stops any later write from waiting.
        if (type == CacheBlockText && holdUntilExpired) {
            while (!holdUntilExpired->expired())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            holdUntilExpired = nullptr;
        }
        return CacheFile::writeBlock(type, index, data, size, compress);
    }
    const TimeLimit* holdUntilExpired = nullptr;
    std::vector<uint16_t> writes;
};

SlowCacheFile* attachSlowFile(ldomDocument* doc) {
    // The stream comes from the cache under the same name, CRC and size as newDoc, with flags 0.
    StreamHandle stream = ldomDocCache::createNew(LVString16(kBook), kCrc, 0, 400000);
    auto file = std::make_unique<SlowCacheFile>();
    EXPECT_TRUE(file->create(stream));
    SlowCacheFile* raw = file.get();
    // The document takes ownership; the returned raw pointer is only used while that document
    // lives.
    doc->setCacheFile(std::move(file));
    return raw;
}

TEST(DocPersist, SaveResumesAtTheStageTheLimitStopped) {
    CacheDir cache;
    std::string saved;
    {
        Ref<ldomDocument> doc = newDoc();
        buildBook(doc.get());
        SlowCacheFile* file = attachSlowFile(doc.get());
        TimeLimit slice(500);
        file->holdUntilExpired = &slice;
        // 1 means the save stopped at its limit with work left. The stage it reports, 2, is where
        // it resumes.
        EXPECT_EQ(doc->saveChanges(slice), 1);
        EXPECT_EQ(doc->saveStage(), 2);  // stopped while saving the text storage
        // Cleared so that only the writes of the resumed slice are checked.
        file->writes.clear();
        TimeLimit forever;
        EXPECT_EQ(doc->saveChanges(forever), 0);
        EXPECT_EQ(doc->saveStage(), 0);
        // Nothing before the text storage was written again.
        ASSERT_FALSE(file->writes.empty());
        // A resumed save that starts with a text block and never writes the element block has not
        // redone the earlier stages.
        EXPECT_EQ(file->writes.front(), CacheBlockText);
        for (uint16_t type : file->writes) EXPECT_NE(type, CacheBlockElements);
        saved = snapshot(doc.get());
    }
    Ref<ldomDocument> doc = newDoc();
    ASSERT_TRUE(doc->openFromCache(nullptr));
    EXPECT_EQ(snapshot(doc.get()), saved);
}

TEST(DocPersist, DocumentChangedBetweenSlicesIsSavedWhole) {
    CacheDir cache;
    std::string saved;
    {
        Ref<ldomDocument> doc = newDoc();
        buildBook(doc.get());
        SlowCacheFile* file = attachSlowFile(doc.get());
        TimeLimit slice(500);
        file->holdUntilExpired = &slice;
        ASSERT_EQ(doc->saveChanges(slice), 1);
        ASSERT_EQ(doc->saveStage(), 2);
        // A new layout and a new node between two slices.
        doc->renderProps().pageWidth = 480;
        addElement(doc->getRootNode()->getChildNode(0), "p")->insertChildText("late");
        file->writes.clear();
        TimeLimit forever;
        EXPECT_EQ(doc->saveChanges(forever), 0);
        // The save started over: the element storage was saved again.
        EXPECT_NE(std::find(file->writes.begin(), file->writes.end(), CacheBlockElements),
                  file->writes.end());
        saved = snapshot(doc.get());
    }
    Ref<ldomDocument> doc = newDoc();
    ASSERT_TRUE(doc->openFromCache(nullptr));
    EXPECT_EQ(snapshot(doc.get()), saved);
}

TEST(DocPersist, SwapToCachePostponesUnderALimit) {
    CacheDir cache;
    std::string saved;
    {
        Ref<ldomDocument> doc = newDoc();
        buildBook(doc.get());
        TimeLimit limit(100);
        // Under a short limit, swapToCache returns 1. The document is already mapped and the file
        // exists on disk.
        EXPECT_EQ(doc->swapToCache(limit), 1);  // the file exists, nothing saved yet
        EXPECT_TRUE(doc->isMapped());
        EXPECT_TRUE(std::filesystem::exists(cache.file()));
        CacheFile probe;
        // The file cannot yet be opened as a cache file, because nothing has been committed to it.
        EXPECT_FALSE(probe.open(openFileStream(LVString16(cache.file().c_str()), OpenModeRead)));
        saved = snapshot(doc.get());
    }  // saved when the document goes
    Ref<ldomDocument> doc = newDoc();
    ASSERT_TRUE(doc->openFromCache(nullptr));
    EXPECT_EQ(snapshot(doc.get()), saved);
}

TEST(DocPersist, DroppedCacheFileIsNotReopened) {
    // A load that failed after its document began a cache file.
    CacheDir cache;
    Ref<ldomDocument> doc = newDoc();
    buildBook(doc.get());
    TimeLimit limit(100);
    ASSERT_EQ(doc->swapToCache(limit), 1);
    ASSERT_TRUE(std::filesystem::exists(cache.file()));
    // Removes both the file and its index entry, as the two checks below confirm.
    doc->dropCacheFile();
    EXPECT_FALSE(std::filesystem::exists(cache.file()));
    EXPECT_TRUE(ldomDocCache::entries().empty());
    TimeLimit forever;
    // After the drop, swapToCache reports 2, the same result as having no cache directory at all.
    // Destroying the document afterwards writes nothing.
    EXPECT_EQ(doc->swapToCache(forever), 2);
    doc.reset();  // nothing is saved when it goes
    EXPECT_FALSE(std::filesystem::exists(cache.file()));
    EXPECT_FALSE(newDoc()->openFromCache(nullptr));
}

TEST(DocPersist, NoCacheDirectoryMeansNoCacheFile) {
    // No CacheDir exists here, so the cache is not set up. This relies on each earlier test's
    // CacheDir having closed it.
    Ref<ldomDocument> doc = newDoc();
    buildBook(doc.get());
    TimeLimit forever;
    EXPECT_FALSE(doc->openFromCache(nullptr));
    EXPECT_EQ(doc->swapToCache(forever), 2);
    EXPECT_TRUE(doc->cacheFailed());
    // Once caching has failed, updating the cache file does nothing and returns 0.
    EXPECT_EQ(doc->updateCacheFile(forever), 0);
}

TEST(DocPersist, PreformattedTextHasItsOwnFile) {
    CacheDir cache;
    for (bool pre : {false, true}) {
        Ref<ldomDocument> doc = newDoc();
        doc->setDocFlag(DOC_FLAG_PREFORMATTED_TEXT, pre);
        // The two variants get different section counts, so the TOC child count shows which file a
        // later open read.
        buildBook(doc.get(), pre ? 2 : 1);
        save(doc.get());
    }
    EXPECT_TRUE(std::filesystem::exists(cache.file(0)));
    EXPECT_TRUE(std::filesystem::exists(cache.file(1)));
    for (bool pre : {false, true}) {
        Ref<ldomDocument> doc = newDoc();
        doc->setDocFlag(DOC_FLAG_PREFORMATTED_TEXT, pre);
        ASSERT_TRUE(doc->openFromCache(nullptr));
        EXPECT_EQ(doc->getToc()->getChildCount(), pre ? 2 : 1);
    }
}

}  // namespace
