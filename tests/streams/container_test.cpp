/*
 * Checks the folder container returned by openDirectory against a real temporary folder. The
 * fixture fills that folder with plain, hidden, dotless, non-ASCII and read-only files, a nested
 * subfolder and a named pipe, and each test opens the folder afresh. The tests cover the sorted
 * listing and its per-item sizes and flags, pattern filtering, and stream opening that ignores
 * case, accepts backslashes and resolves "..". They also cover listing a file created through the
 * container, the lazy reading of the listing, and a memory stream keeping its container alive.
 */
#include "streams/container.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "stream_test_support.h"
#include "streams/dircontainer.h"
#include "streams/memstream.h"

namespace {

// Collects the item names in listing order, converted to the local encoding; calling
// GetObjectCount here is what makes a lazily opened container read its listing.
std::vector<std::string> itemNames(const ContainerHandle& c) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < c->GetObjectCount(); ++i)
        out.push_back(wideToLocal(c->GetObjectInfo(i)->GetName()).c_str());
    return out;
}

// Creates eight entries in the temporary folder, but the listing has seven because the named pipe
// is left out.
class DirectoryContainerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        dir.writeFile("b.txt", "bee");
        dir.writeFile("a.txt", "a");
        dir.writeFile("README", "no dot in the name");
        dir.writeFile("Ёлка.html", "<p>");
        dir.writeFile(".hidden", "h");
        std::filesystem::create_directories(dir.native("Images/Sub"));
        dir.writeFile("Images/Cover.JPG", "jpeg bytes");
        dir.writeFile("Images/Sub/Deep.PNG", "png bytes");
        dir.writeFile("locked.txt", "ro");
        // Making the file read-only (0444) is what the flags check at index 5 relies on.
        chmod(dir.native("locked.txt").c_str(), 0444);
        // A named pipe is neither a regular file nor a folder, so the listing must skip it.
        mkfifo(dir.native("pipe").c_str(), 0644);
    }

    TempFolder dir;
};

TEST_F(DirectoryContainerTest, ListsFilesAndFoldersSortedWithSynthesisedFlags) {
    // The "*.*" pattern still matches names without a dot, such as "README" and "Images".
    ContainerHandle c = openDirectory(dir.path(""), LVString16("*.*"));
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->IsContainer());
    EXPECT_EQ(c->GetName(), dir.path(""));  // the path already ends with "/"
    // Every name, also those without a dot; not the pipe.
    EXPECT_EQ(itemNames(c), (std::vector<std::string>{".hidden", "Images", "README", "a.txt",
                                                      "b.txt", "locked.txt", "Ёлка.html"}));
    // On a container, GetSize reports the number of items through its out parameter rather than a
    // byte count.
    lvsize_t count = 0;
    EXPECT_EQ(c->GetSize(&count), ResultOk);
    EXPECT_EQ(count, 7u);

    // Each row gives a listing index with the expected size, flags and folder state for that item.
    struct Expect {
        int index;
        lvsize_t size;
        uint32_t flags;
        bool folder;
    };
    // The indices follow the sorted order, where "." sorts before upper case and upper case before
    // lower case: 1 is "Images" (a folder, size 0, flags 0x10), 2 is "README" (18 bytes), 4 is
    // "b.txt" ("bee", 3 bytes) and 5 is the read-only "locked.txt" ("ro", 2 bytes, flags 0x01).
    const Expect expected[] = {
        {1, 0, 0x10, true}, {2, 18, 0, false}, {4, 3, 0, false}, {5, 2, 0x01, false}};
    for (const Expect& e : expected) {
        const LVContainerItemInfo* item = c->GetObjectInfo(e.index);
        SCOPED_TRACE(wideToLocal(item->GetName()).c_str());
        EXPECT_EQ(item->GetSize(), e.size);
        EXPECT_EQ(item->GetFlags(), e.flags);
        EXPECT_EQ(item->IsContainer(), e.folder);
    }
    // Index 7 is one past the last item, and negative indices are also out of range.
    EXPECT_EQ(c->GetObjectInfo(7), nullptr);
    EXPECT_EQ(c->GetObjectInfo(-1), nullptr);
}

TEST_F(DirectoryContainerTest, PatternsAndNames) {
    struct Case {
        std::string path;
        const char* pattern;
        std::vector<std::string> expected;
    };
    // The first two rows show that a trailing delimiter on the path is optional and that an empty
    // pattern lists everything. "[ab].*" checks bracket classes, and "*.none" checks that a
    // pattern matching nothing still yields a container, only an empty one.
    const Case cases[] = {
        {dir.native("Images"), "*", {"Cover.JPG", "Sub"}},
        {dir.native("Images/"), "", {"Cover.JPG", "Sub"}},
        {dir.native(""), "*.txt", {"a.txt", "b.txt", "locked.txt"}},
        {dir.native(""), "[ab].*", {"a.txt", "b.txt"}},
        {dir.native(""), "*.none", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.pattern);
        ContainerHandle folder = openDirectory(localToWide(c.path.c_str()), LVString16(c.pattern));
        ASSERT_TRUE(folder);
        EXPECT_EQ(itemNames(folder), c.expected);
        LVString16 name = folder->GetName();
        // GetName ends with '/' whether or not the path passed in had one.
        EXPECT_EQ(name[name.length() - 1], u'/');
    }
    // A filtered listing still finds other files by case.
    ContainerHandle texts = openDirectory(dir.path(""), LVString16("*.txt"));
    ASSERT_TRUE(texts);
    // OpenStream ignores the pattern, so a listing filtered to "*.txt" still opens a file in a
    // subfolder, matched by case.
    EXPECT_TRUE(texts->OpenStream(LVString16("images/cover.jpg"), OpenModeRead));

    // An empty path, a missing path and a path to a regular file all give a null handle.
    EXPECT_FALSE(openDirectory(LVString16(), LVString16("*.*")));
    EXPECT_FALSE(openDirectory(dir.path("missing"), LVString16("*.*")));
    EXPECT_FALSE(openDirectory(dir.path("a.txt"), LVString16("*.*")));
}

TEST_F(DirectoryContainerTest, OpensFilesByExactCaseInsensitiveOrBackslashedNames) {
    ContainerHandle c = openDirectory(dir.path(""), LVString16("*.*"));
    ASSERT_TRUE(c);
    struct Case {
        const char* name;
        const char* content;  // null: no stream
    };
    // Each path segment is matched ignoring case, and backslashes work as delimiters. Also,
    // "Images/../A.TXT" resolves back to "a.txt". Folders give no stream, and "a.txt/b" fails
    // because "a.txt" is not a folder.
    const Case cases[] = {
        {"a.txt", "a"},
        {"Images/Cover.JPG", "jpeg bytes"},
        {"images/cover.jpg", "jpeg bytes"},
        {"IMAGES\\COVER.jpg", "jpeg bytes"},
        {"images/sub/deep.png", "png bytes"},
        {"Images/../A.TXT", "a"},
        {"ёЛКА.HTML", "<p>"},
        {"Images", nullptr},
        {"images", nullptr},
        {"missing.txt", nullptr},
        {"images/missing.jpg", nullptr},
        {"a.txt/b", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        StreamHandle s = c->OpenStream(LVString16(k.name), OpenModeRead);
        if (!k.content) {
            EXPECT_FALSE(s);
            continue;
        }
        ASSERT_TRUE(s);
        EXPECT_EQ(readRest(*s), k.content);
    }
    // Nothing opened in read mode changed the listing.
    EXPECT_EQ(c->GetObjectCount(), 7);
}

TEST_F(DirectoryContainerTest, FileCreatedThroughTheContainerJoinsTheListing) {
    ContainerHandle c = openDirectory(dir.path(""), LVString16("*.*"));
    ASSERT_TRUE(c);
    // Write mode creates the file on disk, and the later itemNames call shows it in the listing,
    // sorted between "locked.txt" and the non-ASCII name.
    StreamHandle s = c->OpenStream(LVString16("new.txt"), OpenModeWrite);
    ASSERT_TRUE(s);
    EXPECT_EQ(writeString(*s, "fresh"), ResultOk);
    EXPECT_EQ(itemNames(c),
              (std::vector<std::string>{".hidden", "Images", "README", "a.txt", "b.txt",
                                        "locked.txt", "new.txt", "Ёлка.html"}));
    EXPECT_EQ(dir.readFile("new.txt"), "fresh");
    // Write mode never takes another file's name by case.
    EXPECT_TRUE(c->OpenStream(LVString16("A.TXT"), OpenModeWrite));
    EXPECT_EQ(dir.readFile("a.txt"), "a");
}

// Opening a folder reads none of its entries: a book in a folder of many
// files opens at once. The listing is read when it is first asked for, and
// again on ReadContents; names found ignoring case come from one reading of
// each folder.
TEST_F(DirectoryContainerTest, ListingIsReadWhenFirstAskedFor) {
    ContainerHandle c = openDirectory(dir.path(""), LVString16("*.txt"));
    ASSERT_TRUE(c);
    // The file is written after opening but before the listing is first read, so it appears in the
    // count of 4.
    dir.writeFile("late.txt", "late");
    // This open matches "IMAGES" by case while the root listing has still not been asked for.
    ASSERT_TRUE(c->OpenStream(LVString16("IMAGES/cover.jpg"), OpenModeRead));
    EXPECT_EQ(itemNames(c), (std::vector<std::string>{"a.txt", "b.txt", "late.txt", "locked.txt"}));
    dir.writeFile("later.txt", "later");
    // The listing is cached once read, so "later.txt" is not counted until ReadContents.
    EXPECT_EQ(c->GetObjectCount(), 4);
    EXPECT_TRUE(c->OpenStream(LVString16("later.txt"), OpenModeRead)) << "opens without a listing";
    // ReadContents rereads the folder and returns the new count, 5 (four earlier .txt files plus
    // "later.txt").
    EXPECT_EQ(c->ReadContents(), 5);
    EXPECT_EQ(readRest(*c->OpenStream(LVString16("LATER.TXT"), OpenModeRead)), "later");
    // A folder that cannot be read gives no container.
    EXPECT_FALSE(openDirectory(dir.path("missing"), LVString16("*.*")));
    EXPECT_FALSE(openDirectory(dir.path("a.txt"), LVString16("*.*")));
}

TEST(ContainerTest, MemoryStreamKeepsItsContainerAlive) {
    TempFolder dir;
    ASSERT_TRUE(dir.ok());
    MemoryStreamHandle stream = createMemoryStream();
    EXPECT_EQ(stream->GetContainer(), nullptr);
    {
        ContainerHandle folder = openDirectory(dir.path(""), LVString16("*.*"));
        ASSERT_TRUE(folder);
        stream->setContainer(folder.get());
        // The count is 2: one reference from the local handle and one from the stream.
        EXPECT_EQ(folder->refCount(), 2);
    }
    // Once the handle has gone out of scope, the stream's own reference is the only thing keeping
    // the container alive.
    LVContainer* held = stream->GetContainer();
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(held->IsContainer());
    EXPECT_EQ(held->GetName(), dir.path(""));
}

}  // namespace
