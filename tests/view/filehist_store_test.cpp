// The reading history's file: written and read back unchanged, the matching
// rules kept after the round trip, and malformed content refused whole.
#include "view/filehist_store.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string str(const LVString16& s) { return encodeUtf8(s).c_str(); }
LVString16 w(const char* s) { return LVString16(s); }

QLHistBookmark place(const char* start, int percent, int type, int shortcut, const char* text) {
    QLHistBookmark b;
    b.startPos = w(start);
    b.percent = percent;
    b.type = type;
    b.shortcut = shortcut;
    b.posText = w(text);
    b.titleText = w("Part One / Chapter 2");
    b.timestamp = 1700000000 + shortcut;
    return b;
}

TEST(FileHistStore, RoundTripKeepsEveryFieldAndOrder) {
    QLFileHist hist;
    auto a = std::make_unique<QLFileHistEntry>();
    a->fileName = w("tales\tof\\old.azw");
    a->filePath = w("/books/\xc3\xa9t\xc3\xa9/");
    a->title = w("Tales\nnewline");
    a->authors = w("Anna \xe2\x80\x94 Bob");
    a->series = w("Old #2");
    a->fileSize = 123456;
    a->lastPos = place("/body/p[3].5", 2500, bmkt_lastpos, 0, "At the \\ mill\r");
    a->addBookmark(place("/body/p[9]", 9000, bmkt_pos, 2, "second"));
    a->addBookmark(place("/body/p[1]", 100, bmkt_pos, 1, "first"));
    hist.appendEntry(std::move(a));
    auto b = std::make_unique<QLFileHistEntry>();  // no position yet
    b->fileName = w("b.fb2");
    b->fileSize = 7;
    hist.appendEntry(std::move(b));

    std::string text = filehist_store::write(hist);
    QLFileHist back;
    ASSERT_TRUE(filehist_store::read(text.data(), text.size(), back));
    ASSERT_EQ(back.count(), 2);
    const QLFileHistEntry* e = back.entry(0);
    EXPECT_EQ(str(e->fileName), "tales\tof\\old.azw");
    EXPECT_EQ(str(e->filePath), "/books/\xc3\xa9t\xc3\xa9/");
    EXPECT_EQ(str(e->title), "Tales\nnewline");
    EXPECT_EQ(str(e->authors), "Anna \xe2\x80\x94 Bob");
    EXPECT_EQ(str(e->series), "Old #2");
    EXPECT_EQ(e->fileSize, 123456);
    EXPECT_EQ(str(e->lastPos.startPos), "/body/p[3].5");
    EXPECT_EQ(e->lastPos.percent, 2500);
    EXPECT_EQ(str(e->lastPos.posText), "At the \\ mill\r");
    EXPECT_EQ(str(e->lastPos.titleText), "Part One / Chapter 2");
    EXPECT_EQ(e->lastPos.timestamp, 1700000000);
    ASSERT_EQ(e->bookmarks().size(), 2u);
    EXPECT_EQ(e->bookmarks()[0]->shortcut, 1);
    EXPECT_EQ(str(e->bookmarks()[1]->posText), "second");
    EXPECT_EQ(e->getShortcutBookmark(2)->percent, 9000);
    EXPECT_EQ(back.entry(1)->fileSize, 7);
    EXPECT_TRUE(back.entry(1)->lastPos.startPos.empty());
    // Written again, the same bytes.
    EXPECT_EQ(filehist_store::write(back), text);
    // The same name and size in another folder is the same book.
    EXPECT_EQ(back.findEntry(w("tales\tof\\old.azw"), w("/elsewhere/"), 123456), 0);
    EXPECT_EQ(back.findEntry(w("tales\tof\\old.azw"), w("/books/"), 123457), -1);
}

TEST(FileHistStore, MalformedContentIsRefusedWhole) {
    const std::string head = "vellumo-history 1\n";
    const std::string file = "file\tb.fb2\t/a/\t10\tT\tA\tS\n";
    const std::string last = "last\t100\t5\t/p[1]\t\tx\ty\n";
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"another header", "vellumo-history 2\n" + file + "end\t1\n"},
        {"cut off before end", head + file + last},
        {"last line without newline", head + file + "end\t1"},
        {"count differs", head + file + "end\t2\n"},
        {"after end", head + file + "end\t1\n" + file},
        {"last without file", head + last + "end\t0\n"},
        {"two last lines", head + file + last + last + "end\t1\n"},
        {"last after a mark", head + file + "mark\t1\t1\t0\t0\t/p\t\t\t\n" + last + "end\t1\n"},
        {"unknown record", head + "book\tx\n" + "end\t0\n"},
        {"too few fields", head + "file\tb.fb2\t/a/\t10\n" + "end\t1\n"},
        {"negative size", head + "file\tb.fb2\t/a/\t-1\tT\tA\tS\nend\t1\n"},
        {"size beyond 32 bits", head + "file\tb.fb2\t/a/\t4294967296\tT\tA\tS\nend\t1\n"},
        {"huge number", head + "file\tb.fb2\t/a/\t99999999999999999999999\tT\tA\tS\nend\t1\n"},
        {"percent over 10000", head + file + "last\t10001\t5\t/p\t\t\t\nend\t1\n"},
        {"bad type", head + file + "mark\t4\t1\t0\t0\t/p\t\t\t\nend\t1\n"},
        {"number over 63", head + file + "mark\t1\t64\t0\t0\t/p\t\t\t\nend\t1\n"},
        {"bad escape", head + "file\tb\\x.fb2\t/a/\t10\tT\tA\tS\nend\t1\n"},
        {"escape at the end", head + "file\tb.fb2\\\t/a/\t10\tT\tA\tS\nend\t1\n"},
        {"empty name", head + "file\t\t/a/\t10\tT\tA\tS\nend\t1\n"},
        {"field too long", head + "file\t" + std::string(filehist_store::kMaxFieldBytes + 1, 'x') +
                               "\t/a/\t10\tT\tA\tS\nend\t1\n"},
    };
    for (const auto& c : cases) {
        QLFileHist hist;
        hist.updateFilePosition(w("/x/old.azw"), 1, w(""), w(""), w(""), {});
        EXPECT_FALSE(filehist_store::read(c.content.data(), c.content.size(), hist)) << c.what;
        EXPECT_EQ(hist.count(), 0) << c.what;
    }
    // An empty history is a valid file.
    std::string empty = head + "end\t0\n";
    QLFileHist hist;
    EXPECT_TRUE(filehist_store::read(empty.data(), empty.size(), hist));
    EXPECT_EQ(hist.count(), 0);
}

TEST(FileHistStore, BadUtf8ReadsAsTextThatWritesBackTheSame) {
    // An overlong NUL and a lone lead byte in a name, NULs in a folder
    // (found by fuzzing): both must survive writing and reading again.
    const std::string content =
        "vellumo-history 1\nfile\t\xC0\x80\xC0"
        "b.fb6\t" +
        std::string("\0\0\0/sLt", 7) + "\t100\t\t\t\nend\t1\n";
    QLFileHist hist;
    ASSERT_TRUE(filehist_store::read(content.data(), content.size(), hist));
    ASSERT_EQ(hist.count(), 1);
    std::string again = filehist_store::write(hist);
    QLFileHist back;
    ASSERT_TRUE(filehist_store::read(again.data(), again.size(), back));
    ASSERT_EQ(back.count(), 1);
    EXPECT_EQ(back.entry(0)->fileName, hist.entry(0)->fileName);
    EXPECT_EQ(back.entry(0)->filePath, hist.entry(0)->filePath);
    EXPECT_EQ(filehist_store::write(back), again);
}

TEST(FileHistStore, OnlyTheMostRecentBooksAreKept) {
    QLFileHist hist;
    for (int i = 0; i < filehist_store::kMaxEntries + 5; ++i)
        hist.updateFilePosition(w("/b/") + w(std::to_string(i).c_str()), i, w(""), w(""), w(""),
                                {});
    std::string text = filehist_store::write(hist);
    QLFileHist back;
    ASSERT_TRUE(filehist_store::read(text.data(), text.size(), back));
    ASSERT_EQ(back.count(), filehist_store::kMaxEntries);
    EXPECT_EQ(str(back.entry(0)->fileName), std::to_string(filehist_store::kMaxEntries + 4));
}

}  // namespace
