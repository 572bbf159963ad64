// The reading history's file: written and read back unchanged, the matching
// rules kept after the round trip, bad content left out (a wrong header
// refused whole), long texts cut to what the reader takes, and the file on
// disk shared by programs that write it at once.
#include "view/filehist_store.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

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

TEST(FileHistStore, AWrongHeaderIsRefusedWholeABadEntryOrLineIsLeftOut) {
    const std::string head = "vellumo-history 1\n";
    const std::string file = "file\tb.fb2\t/a/\t10\tT\tA\tS\n";
    const std::string other = "file\tc.fb2\t/a/\t11\tT\tA\tS\n";
    const std::string last = "last\t100\t5\t/p[1]\t\tx\ty\n";
    const std::string mark = "mark\t1\t1\t0\t0\t/p\t\t\t\n";
    const struct {
        const char* what;
        std::string content;
        int kept;  // -1: refused whole
        bool whole;
    } cases[] = {
        {"empty", "", -1, false},
        {"another header", "vellumo-history 2\n" + file + "end\t1\n", -1, false},
        {"header without newline", "vellumo-history 1", -1, false},
        {"no end line", head + file + last, 1, false},
        {"cut off in a line", head + file + "end\t1", 1, false},
        {"cut off in an entry", head + file + other.substr(0, 9), 1, false},
        {"count differs", head + file + "end\t2\n", 1, false},
        {"after end", head + file + "end\t1\n" + other, 1, false},
        {"last without file", head + last + file + "end\t1\n", 1, false},
        {"two last lines", head + file + last + last + "end\t1\n", 1, false},
        {"unknown record", head + "book\tx\n" + file + "end\t1\n", 1, false},
        {"too few fields", head + "file\tb.fb2\t/a/\t10\n" + last + mark + other + "end\t1\n", 1,
         false},
        {"negative size", head + "file\tb.fb2\t/a/\t-1\tT\tA\tS\n" + other + "end\t1\n", 1, false},
        {"size beyond 32 bits",
         head + "file\tb.fb2\t/a/\t4294967296\tT\tA\tS\n" + other + "end\t1\n", 1, false},
        {"huge number",
         head + "file\tb.fb2\t/a/\t99999999999999999999999\tT\tA\tS\n" + other + "end\t1\n", 1,
         false},
        {"percent over 10000", head + file + "last\t10001\t5\t/p\t\t\t\n" + other + "end\t2\n", 2,
         false},
        {"bad type", head + file + "mark\t4\t1\t0\t0\t/p\t\t\t\n" + mark + "end\t1\n", 1, false},
        {"number over 63", head + file + "mark\t1\t64\t0\t0\t/p\t\t\t\nend\t1\n", 1, false},
        {"bad escape", head + "file\tb\\x.fb2\t/a/\t10\tT\tA\tS\n" + other + "end\t1\n", 1, false},
        {"escape at the end", head + "file\tb.fb2\\\t/a/\t10\tT\tA\tS\n" + other + "end\t1\n", 1,
         false},
        {"empty name", head + "file\t\t/a/\t10\tT\tA\tS\n" + other + "end\t1\n", 1, false},
        {"field too long",
         head + "file\t" + std::string(filehist_store::kMaxFieldBytes + 1, 'x') +
             "\t/a/\t10\tT\tA\tS\n" + last + other + "end\t1\n",
         1, false},
        {"all good", head + file + last + mark + other + "end\t2\n", 2, true},
        {"an empty history", head + "end\t0\n", 0, true},
    };
    for (const auto& c : cases) {
        QLFileHist hist;
        hist.updateFilePosition(w("/x/old.azw"), 1, w(""), w(""), w(""), {});
        bool whole = true;
        EXPECT_EQ(filehist_store::read(c.content.data(), c.content.size(), hist, &whole),
                  c.kept >= 0)
            << c.what;
        EXPECT_EQ(hist.count(), c.kept < 0 ? 0 : c.kept) << c.what;
        EXPECT_EQ(whole, c.whole) << c.what;
    }
    // What is kept of a bad entry's neighbours is whole: the good book after
    // a bad file line keeps its own position, the bad one's lines go.
    std::string content = head + "file\t\t/a/\t10\tT\tA\tS\n" + last + other +
                          "last\t200\t6\t/p[2]\t\t\t\n" + "end\t2\n";
    QLFileHist hist;
    ASSERT_TRUE(filehist_store::read(content.data(), content.size(), hist));
    ASSERT_EQ(hist.count(), 1);
    EXPECT_EQ(str(hist.entry(0)->fileName), "c.fb2");
    EXPECT_EQ(hist.entry(0)->lastPos.percent, 200);
    EXPECT_TRUE(hist.entry(0)->bookmarks().empty());
}

// Texts longer than the reader takes (a book's 20,000-character title) are
// cut when written, between characters: never inside a UTF-8 sequence, an
// escape or a surrogate pair. The file written reads back whole.
TEST(FileHistStore, LongTextsAreCutToWhatTheReaderTakes) {
    auto repeat = [](const char16_t* unit, int times) {
        std::u16string s;
        for (int i = 0; i < times; ++i) s += unit;
        return LVString16(s.data(), static_cast<int32_t>(s.size()));
    };
    const size_t limit = filehist_store::kMaxFieldBytes;
    const struct {
        const char* what;
        LVString16 text;
    } cases[] = {
        {"ASCII", repeat(u"a", 20000)},
        {"two-byte characters", repeat(u"\u00e9", 20000)},
        {"three-byte characters", repeat(u"\u4e66", 20000)},
        // Escapes take two bytes; with one byte before, the limit falls inside one.
        {"escapes", LVString16(u"x") + repeat(u"\\\t", 10000)},
        {"surrogate pairs", LVString16(u"ab") + repeat(u"\U0001F4D6", 10000)},
        {"mixed", repeat(u"a\u00e9\u4e66\n\U0001F4D6", 4000)},
    };
    for (const auto& c : cases) {
        QLFileHist hist;
        auto e = std::make_unique<QLFileHistEntry>();
        e->fileName = c.text;
        e->filePath = c.text;
        e->title = c.text;
        e->fileSize = 5;
        e->lastPos = place("/body/p[1]", 10, bmkt_lastpos, 0, "");
        e->lastPos.posText = c.text;
        e->addBookmark(place("/body/p[2]", 20, bmkt_pos, 1, ""))->titleText = c.text;
        hist.appendEntry(std::move(e));
        std::string text = filehist_store::write(hist);
        QLFileHist back;
        bool whole = false;
        ASSERT_TRUE(filehist_store::read(text.data(), text.size(), back, &whole)) << c.what;
        EXPECT_TRUE(whole) << c.what;
        ASSERT_EQ(back.count(), 1) << c.what;
        const QLFileHistEntry* b = back.entry(0);
        const LVString16* fields[] = {&b->fileName, &b->filePath, &b->title, &b->lastPos.posText,
                                      &b->bookmarks().at(0)->titleText};
        for (const LVString16* field : fields) {
            // A prefix of the text, cut at most one character short of the limit.
            ASSERT_GT(field->length(), 0) << c.what;
            EXPECT_TRUE(c.text.substr(0, field->length()) == *field) << c.what;
            EXPECT_LT(field->length(), c.text.length()) << c.what;
            lvchar16 lastUnit = (*field)[field->length() - 1];
            EXPECT_FALSE(lastUnit >= 0xD800 && lastUnit <= 0xDBFF) << c.what << ": half a pair";
            EXPECT_LT(field->indexOf(lvchar16(0xFFFD)), 0) << c.what;
        }
        // The written title, escapes and all, within the limit and close to it.
        size_t at = text.find('\t', text.find('\t', text.find('\t', text.find('\t') + 1) + 1) + 1);
        size_t end = text.find('\t', at + 1);
        EXPECT_LE(end - at - 1, limit) << c.what;
        EXPECT_GT(end - at - 1, limit - 4) << c.what;
        EXPECT_EQ(filehist_store::write(back), text) << c.what;
    }
}

// However large the history in memory, the file stays within the size the
// reader takes: a book's oldest bookmarks go first, then the older books.
TEST(FileHistStore, AFullFileLeavesOutTheOldestBooksAndBookmarks) {
    const LVString16 big = LVString16(std::string(filehist_store::kMaxFieldBytes, 'x').c_str());
    const int kMarked = 100;  // the book with 1000 bookmarks of 64 KiB each
    QLFileHist hist;
    for (int i = 0; i < filehist_store::kMaxEntries; ++i) {
        auto e = std::make_unique<QLFileHistEntry>();
        e->fileName = w(("book" + std::to_string(i) + ".fb2").c_str());
        e->title = e->authors = e->series = big;
        e->fileSize = i;
        if (i == kMarked) {
            for (int k = 0; k < filehist_store::kMaxBookmarks; ++k) {
                QLHistBookmark* b = e->addBookmark(place("/p", k, bmkt_pos, 0, ""));
                b->posText = b->titleText = b->startPos = b->endPos = big;
            }
        }
        hist.appendEntry(std::move(e));
    }
    std::string text = filehist_store::write(hist);
    EXPECT_LE(text.size(), filehist_store::kMaxFileBytes);
    EXPECT_GT(text.size(), filehist_store::kMaxFileBytes - 70 * 1024);
    QLFileHist back;
    bool whole = false;
    ASSERT_TRUE(filehist_store::read(text.data(), text.size(), back, &whole));
    EXPECT_TRUE(whole);
    ASSERT_GT(back.count(), kMarked);
    EXPECT_LT(back.count(), kMarked + 3);
    for (int i = 0; i < back.count(); ++i)
        EXPECT_EQ(str(back.entry(i)->fileName), "book" + std::to_string(i) + ".fb2");
    const auto& marks = back.entry(kMarked)->bookmarks();
    ASSERT_GT(marks.size(), 300u);
    EXPECT_LT(marks.size(), static_cast<size_t>(filehist_store::kMaxBookmarks));
    // The newest bookmarks (the last ones added) are the ones kept.
    EXPECT_EQ(marks.front()->percent, filehist_store::kMaxBookmarks - 1);
    EXPECT_EQ(marks.back()->percent,
              filehist_store::kMaxBookmarks - static_cast<int>(marks.size()));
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

// ---- the file on disk -------------------------------------------------------------

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A book used at a given time (its last position stamped then).
void use(QLFileHist& hist, const char* path, int size, int64_t when, const char* where) {
    QLFileHistEntry* e = hist.updateFilePosition(w(path), size, w(""), w(""), w(""), {});
    e->lastPos.startPos = w(where);
    e->lastPos.timestamp = when;
}

std::vector<std::string> names(const QLFileHist& hist) {
    std::vector<std::string> out;
    for (int i = 0; i < hist.count(); ++i) out.push_back(str(hist.entry(i)->fileName));
    return out;
}

// Two programs open at once, each with the history it read at start: what
// one writes is merged into what the other writes later, never lost.
TEST(FileHistStore, TwoWritersMergeByTheTimeOfUse) {
    testsupport::TempDir dir("vellumo-hist");
    const std::string path = dir.path() + "/history";
    QLFileHist a, b;
    filehist_store::load(path, a);
    filehist_store::load(path, b);
    EXPECT_EQ(a.count(), 0);
    use(a, "/books/one.fb2", 1, 1000, "/p[1]");
    use(b, "/books/two.fb2", 2, 1001, "/p[2]");
    use(b, "/books/one.fb2", 1, 999, "/p[9]");  // an older reading of one
    ASSERT_TRUE(filehist_store::save(path, a));
    ASSERT_TRUE(filehist_store::save(path, b));
    // b closes; a moves on in its book and writes again.
    use(a, "/books/one.fb2", 1, 1010, "/p[3]");
    ASSERT_TRUE(filehist_store::save(path, a));

    QLFileHist disk;
    filehist_store::load(path, disk);
    EXPECT_EQ(names(disk), (std::vector<std::string>{"one.fb2", "two.fb2"}));
    EXPECT_EQ(str(disk.entry(0)->lastPos.startPos), "/p[3]");
    EXPECT_EQ(str(disk.entry(1)->lastPos.startPos), "/p[2]");
    // The writer's memory holds the merged history too: b's book, read on
    // in the other program, reopens where b left it.
    EXPECT_EQ(names(a), names(disk));
    EXPECT_EQ(str(a.entry(1)->lastPos.startPos), "/p[2]");

    // An entry on disk that is newer wins over the one in memory, bookmarks
    // and all; one only in memory is added.
    QLFileHist c;
    use(c, "/books/two.fb2", 2, 900, "/p[0]");
    c.entry(0)->addBookmark(place("/p[5]", 5, bmkt_pos, 1, "old mark"))->timestamp = 800;
    use(c, "/books/three.fb2", 3, 1005, "/p[7]");
    ASSERT_TRUE(filehist_store::save(path, c));
    filehist_store::load(path, disk);
    EXPECT_EQ(names(disk), (std::vector<std::string>{"one.fb2", "three.fb2", "two.fb2"}));
    EXPECT_EQ(str(disk.entry(2)->lastPos.startPos), "/p[2]");
    EXPECT_TRUE(disk.entry(2)->bookmarks().empty());
    // The same name with another size is another book.
    QLFileHist d;
    use(d, "/books/one.fb2", 77, 1, "/p[1]");
    ASSERT_TRUE(filehist_store::save(path, d));
    filehist_store::load(path, disk);
    EXPECT_EQ(disk.count(), 4);
}

// The merge keeps the bound: the most recently used books of both.
TEST(FileHistStore, MergedHistoriesKeepTheMostRecentBooks) {
    QLFileHist disk, mine;
    for (int i = 0; i < filehist_store::kMaxEntries; ++i)
        use(disk, ("/d/" + std::to_string(i)).c_str(), i, 2000 + i, "/p");
    for (int i = 0; i < 10; ++i)
        use(mine, ("/m/" + std::to_string(i)).c_str(), 5000 + i, i % 2 ? 1 : 9000 + i, "/p");
    filehist_store::merge(mine, disk);
    ASSERT_EQ(mine.count(), filehist_store::kMaxEntries);
    // The five recent books of mine first (newest first), then the newest of
    // the disk's; mine's five old ones and the disk's five oldest drop out.
    EXPECT_EQ(str(mine.entry(0)->fileName), "8");
    EXPECT_EQ(mine.entry(0)->fileSize, 5008);
    EXPECT_EQ(mine.entry(4)->fileSize, 5000);
    EXPECT_EQ(mine.entry(5)->fileSize, filehist_store::kMaxEntries - 1);
    EXPECT_EQ(mine.entry(filehist_store::kMaxEntries - 1)->fileSize, 5);
}

// Each program run reads the history, adds its book and writes it: two such
// streams of runs at once lose no book (the lock orders the
// read-merge-write of each).
TEST(FileHistStore, ConcurrentWritersLoseNoBook) {
    testsupport::TempDir dir("vellumo-hist");
    const std::string path = dir.path() + "/history";
    const int kRuns = 60;
    pid_t children[2];
    for (int k = 0; k < 2; ++k) {
        children[k] = fork();
        ASSERT_GE(children[k], 0);
        if (children[k] == 0) {
            int failed = 0;
            for (int i = 0; i < kRuns; ++i) {
                QLFileHist hist;
                filehist_store::load(path, hist);
                std::string book = "/w/" + std::to_string(k) + "-" + std::to_string(i) + ".fb2";
                use(hist, book.c_str(), i, 1000 + i, "/p");
                if (!filehist_store::save(path, hist)) ++failed;
            }
            _exit(failed ? 1 : 0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    QLFileHist disk;
    filehist_store::load(path, disk);
    EXPECT_EQ(disk.count(), 2 * kRuns);
    // No temporary file is left beside it.
    DIR* d = opendir(dir.path().c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> files;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') files.push_back(e->d_name);
    closedir(d);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"history", "history.lock"}));
}

// A history that cannot be read whole is set aside under a name of its own
// (a copy is never overwritten, and their number is bounded); the good
// entries of a file read in part are kept.
TEST(FileHistStore, UnreadableHistoriesAreSetAsideUnderNewNames) {
    testsupport::TempDir dir("vellumo-hist");
    const std::string path = dir.path() + "/history";
    const std::string good = "file\tb.fb2\t/a/\t10\tT\tA\tS\n";
    for (int i = 0; i < 12; ++i) {
        std::string bad = "not a history " + std::to_string(i) + "\n";
        dir.file("history", bad);
        QLFileHist hist;
        hist.updateFilePosition(w("/x/old.azw"), 1, w(""), w(""), w(""), {});
        std::string aside;
        filehist_store::load(path, hist, &aside);
        EXPECT_EQ(hist.count(), 0);
        if (i < 10) {
            std::string name = path + ".bad" + (i ? "." + std::to_string(i) : "");
            EXPECT_EQ(aside, name) << i;
            EXPECT_EQ(access(path.c_str(), F_OK), -1) << i;
        } else {
            // Every name is taken: the file is left, and the next save
            // replaces it.
            EXPECT_EQ(aside, path + " (no copy kept)") << i;
        }
    }
    for (int i = 0; i < 10; ++i) {
        std::string name = path + ".bad" + (i ? "." + std::to_string(i) : "");
        EXPECT_EQ(readAll(name), "not a history " + std::to_string(i) + "\n") << name;
    }
    EXPECT_EQ(access((path + ".bad.10").c_str(), F_OK), -1);

    // Read in part: the good entry is kept, the whole file set aside; the
    // save writes the good part back.
    for (int i = 0; i < 10; ++i)
        unlink((path + ".bad" + (i ? "." + std::to_string(i) : "")).c_str());
    dir.file("history", "vellumo-history 1\n" + good + "file\tx\n");
    QLFileHist hist;
    std::string aside;
    filehist_store::save(path, hist, &aside);
    EXPECT_EQ(aside, path + ".bad");
    EXPECT_EQ(readAll(aside), "vellumo-history 1\n" + good + "file\tx\n");
    EXPECT_EQ(readAll(path), "vellumo-history 1\n" + good + "end\t1\n");
    EXPECT_EQ(names(hist), std::vector<std::string>{"b.fb2"});
    // A FIFO in the history's place is refused without waiting for a writer.
    unlink(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    alarm(20);
    filehist_store::load(path, hist, &aside);
    alarm(0);
    EXPECT_EQ(aside, path + ".bad.1");
}

}  // namespace
