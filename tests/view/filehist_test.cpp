// The in-memory reading history (file entries keyed by name and size, the
// most recent first, numbered bookmarks, percent and section titles) and the
// back/forward history's cursor rules.
#include "view/filehist.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "tests/support/tempdir.h"
#include "view/lvdocview.h"

namespace {

std::string str(const LVString16& s) { return encodeUtf8(s).c_str(); }
LVString16 w(const char* s) { return LVString16(s); }

// Installs itself as the engine logger at warning level for as long as it lives, keeping each
// formatted message prefixed by its label. The destructor uninstalls it so the global logger never
// points at a destroyed capture.
class WarnCapture : public EngineLogger {
public:
    WarnCapture() : EngineLogger(LogLevelWarn) { setEngineLogger(this); }
    ~WarnCapture() override { setEngineLogger(nullptr); }
    void log(const char* label, const char* format, va_list args) override {
        // vsnprintf cuts any message longer than 511 bytes; the warning checked below is far
        // shorter.
        char buf[512];
        vsnprintf(buf, sizeof buf, format, args);
        lines.push_back(std::string(label) + " " + buf);
    }
    std::vector<std::string> lines;
};

// Each case pins where the split falls: the folder keeps its trailing separator, and a backslash
// separates too. A colon inside a folder name does not split, an archive path splits at its last
// slash, and a path ending in a separator gives an empty name.
TEST(FileHist, SplitFilePath) {
    const struct {
        const char *path, *folder, *name;
    } cases[] = {
        {"/books/a:b/tales.azw", "/books/a:b/", "tales.azw"}, {"tales.azw", "", "tales.azw"},
        {"C:\\books\\tales.azw", "C:\\books\\", "tales.azw"}, {"/books/", "/books/", ""},
        {"arc.zip@/dir/a.html", "arc.zip@/dir/", "a.html"},   {"", "", ""},
    };
    for (const auto& c : cases) {
        LVString16 folder, name;
        QLFileHist::splitFilePath(w(c.path), folder, name);
        EXPECT_EQ(str(folder), c.folder) << c.path;
        EXPECT_EQ(str(name), c.name) << c.path;
    }
}

TEST(FileHist, EntriesAreKeyedByNameAndSizeMostRecentFirst) {
    QLFileHist hist;
    // Declared before the first update so every warning from the calls below lands in lines.
    WarnCapture warnings;
    // The same book in two folders is one entry; title and authors stay the
    // first ones.
    QLFileHistEntry* e =
        hist.updateFilePosition(w("/a/book.azw"), 1000, w("Tales"), w("Anna"), w(""), {});
    // The same name and size in another folder returns the very same entry pointer; the folder,
    // title and authors passed here are not taken.
    EXPECT_EQ(hist.updateFilePosition(w("/b/book.azw"), 1000, w("Other"), w("Bob"), w(""), {}), e);
    EXPECT_EQ(hist.count(), 1);
    EXPECT_EQ(str(e->title), "Tales");
    EXPECT_EQ(str(e->filePath), "/a/");
    EXPECT_TRUE(warnings.lines.empty());
    // Another size is another book, with a warning each time the name
    // matches the first entry.
    hist.updateFilePosition(w("/b/book.azw"), 2000, w("Big"), w(""), w(""), {});
    EXPECT_EQ(hist.count(), 2);
    // One warning, from the new 2000-byte entry meeting the first entry's 1000; the message reads
    // new size, then old size.
    ASSERT_EQ(warnings.lines.size(), 1u);
    EXPECT_EQ(warnings.lines[0],
              "WARN QLFileHist::findEntry() Filename matched book.azw but sizes are different "
              "2000!=1000");
    // The 2000-byte entry went first when added, so the 1000-byte one is at index 1. The second
    // warning comes from passing entry 0 on the way, whose size differs.
    EXPECT_EQ(hist.findEntry(w("book.azw"), w(""), 1000), 1);
    EXPECT_EQ(warnings.lines.size(), 2u);
    EXPECT_EQ(hist.findEntry(w("BOOK.azw"), w(""), 1000), -1);  // exact names
    // Using an entry moves it first.
    hist.updateFilePosition(w("/x/other.azw"), 5, w(""), w(""), w(""), {});
    // Using /a/book.azw again moves its entry to the front: the expected order is it, then
    // other.azw, then the 2000-byte book.
    hist.updateFilePosition(w("/a/book.azw"), 1000, w(""), w(""), w(""), {});
    std::vector<std::string> order;
    for (int i = 0; i < hist.count(); ++i)
        order.push_back(str(hist.entry(i)->fileName) + "/" +
                        std::to_string(hist.entry(i)->fileSize));
    EXPECT_EQ(order, (std::vector<std::string>{"book.azw/1000", "other.azw/5", "book.azw/2000"}));
    // An update stamps the last position with a nonzero time.
    EXPECT_GT(hist.entry(0)->lastPos.timestamp, 0);
}

// The result is y over height in hundredths of a percent, clamped to 0..10000, with zero height
// giving 0. The case 1/3 gives 3333, truncated. 2000000000/2100000000 gives 9523: the product 2e13
// does not fit in 32 bits, so this case pins wide arithmetic.
TEST(FileHist, PercentOfHeight) {
    const struct {
        int y, height, percent;
    } cases[] = {
        {20000, 40000, 5000}, {0, 40000, 0}, {40000, 40000, 10000}, {90000, 40000, 10000},
        {-1, 40000, 0},       {7, 0, 0},     {1, 3, 3333},          {2000000000, 2100000000, 9523},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QLFileHist::percentOfHeight(c.y, c.height), c.percent) << c.y << "/" << c.height;
}

// Numbered bookmarks need a real position: a small book loaded (no layout).
class ShortcutBookmarks : public ::testing::Test {
protected:
    // The ASSERTs here end the test before any bookmark is set if the book fails to load or a
    // paragraph fails to resolve.
    void SetUp() override {
        std::string book =
            "<?xml version=\"1.0\"?><FictionBook><body><section><p>One</p><p>Two</p></section>"
            "</body></FictionBook>";
        ASSERT_TRUE(view_->LoadDocument(LVString16(dir_.file("b.fb2", book).c_str())));
        one_ = positionFromString(view_->getDocument(), w("/FictionBook/body/section/p[1]"));
        two_ = positionFromString(view_->getDocument(), w("/FictionBook/body/section/p[2]"));
        ASSERT_FALSE(one_.isNull());
        ASSERT_FALSE(two_.isNull());
    }
    // Declared before view_, so it is destroyed after it and the book file outlives the view.
    testsupport::TempDir dir_{"vellumo-hist"};
    LVDocViewHandle view_{new LVDocView()};
    ldomPosition one_, two_;
    // A bare entry, in no history, used only for its bookmark rules.
    QLFileHistEntry entry_;
};

TEST_F(ShortcutBookmarks, NumbersAreReplacedAndRunOut) {
    EXPECT_EQ(entry_.firstFreeShortcut(), 1);
    // A null position is refused, and so are numbers outside 1..63, such as 0 and 64.
    EXPECT_EQ(entry_.setShortcutBookmark(5, {}), nullptr);
    EXPECT_EQ(entry_.setShortcutBookmark(0, one_), nullptr);
    EXPECT_EQ(entry_.setShortcutBookmark(64, one_), nullptr);
    // Bookmark 5 set twice is one bookmark: the second.
    entry_.setShortcutBookmark(5, one_);
    // Setting number 5 again returns the new bookmark and removes the first; the count stays 1.
    QLHistBookmark* second = entry_.setShortcutBookmark(5, two_);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(entry_.bookmarks().size(), 1u);
    EXPECT_EQ(entry_.getShortcutBookmark(5), second);
    EXPECT_EQ(str(second->startPos), "/FictionBook/body/section/p[2]");
    EXPECT_EQ(second->type, bmkt_pos);
    EXPECT_EQ(entry_.getShortcutBookmark(4), nullptr);
    // Other kinds hold no number; one with a number is replaced all the same.
    QLHistBookmark comment;
    comment.type = bmkt_comment;
    comment.shortcut = 7;
    // A comment with shortcut 7 neither answers getShortcutBookmark(7) nor takes number 7 away
    // from firstFreeShortcut.
    entry_.addBookmark(comment);
    EXPECT_EQ(entry_.getShortcutBookmark(7), nullptr);
    EXPECT_EQ(entry_.firstFreeShortcut(), 1);
    // The comment is replaced rather than added to: the count stays at 2, the bookmark for 5 plus
    // the new one for 7.
    entry_.setShortcutBookmark(7, one_);
    EXPECT_EQ(entry_.bookmarks().size(), 2u);
    // The smallest free number, until all 63 are taken.
    for (int i = 1; i <= kMaxShortcutBookmark; ++i) {
        if (i == 5 || i == 7) continue;
        EXPECT_EQ(entry_.firstFreeShortcut(), i);
        entry_.setShortcutBookmark(i, one_);
    }
    EXPECT_EQ(entry_.bookmarks().size(), 63u);
    EXPECT_EQ(entry_.firstFreeShortcut(), -1);
}

TEST_F(ShortcutBookmarks, LastPositionResolvesInTheDocument) {
    QLFileHist hist;
    // The last position is stored as a string and resolved again in the loaded document. The
    // lookup matches name and size, not folder, so /elsewhere/ finds it while size 11 or another
    // name does not.
    hist.updateFilePosition(w("/a/b.fb2"), 10, w(""), w(""), w(""), two_);
    EXPECT_EQ(hist.findLastPosition(w("/elsewhere/b.fb2"), 10, view_->getDocument()), two_);
    EXPECT_TRUE(hist.findLastPosition(w("/a/b.fb2"), 11, view_->getDocument()).isNull());
    EXPECT_TRUE(hist.findLastPosition(w("/a/c.fb2"), 10, view_->getDocument()).isNull());
    // A null position records an empty last position, which finds nothing.
    hist.updateFilePosition(w("/a/b.fb2"), 10, w(""), w(""), w(""), {});
    EXPECT_EQ(str(hist.entry(0)->lastPos.startPos), "");
    EXPECT_TRUE(hist.findLastPosition(w("/a/b.fb2"), 10, view_->getDocument()).isNull());
}

// Titles of enclosing FB2 sections are joined outermost first with " / ", and a title of two
// paragraphs joins them with a space. A position inside a title, or after a subtitle, still counts
// the section's title.
TEST(FileHist, SectionTitlePath) {
    testsupport::TempDir dir("vellumo-hist");
    const std::string fb2 =
        "<?xml version=\"1.0\"?><FictionBook><description><title-info><book-title>X"
        "</book-title></title-info></description><body><title><p>The Book</p></title>"
        "<section><title><p>Part One</p></title>"
        "<section><title><p>Chapter 1</p></title><p>Early.</p></section>"
        "<section><title><p>Chapter</p><p>2</p></title><p>Inside.</p><subtitle>Scene</subtitle>"
        "<p>Later.</p></section></section>"
        "<section><title><p>Part Two</p></title><p>Last.</p></section></body></FictionBook>";
    const std::string html =
        "<html><head><title>T</title></head><body><h1>Book</h1><p>Intro.</p>"
        "<div><h2>Chapter A</h2><p>Body.</p><h3>Part</h3><p>Deep.</p></div></body></html>";
    const struct {
        const std::string* book;
        const char* position;
        const char* titles;
    } cases[] = {
        {&fb2, "/FictionBook/body/section[1]/section[2]/p[1]/text().3", "Part One / Chapter 2"},
        {&fb2, "/FictionBook/body/section[1]/section[2]/p[2]", "Part One / Chapter 2"},
        {&fb2, "/FictionBook/body/section[1]/section[2]/title/p[1]", "Part One / Chapter 2"},
        {&fb2, "/FictionBook/body/section[1]/section[1]", "Part One / Chapter 1"},
        {&fb2, "/FictionBook/body/section[2]/p", "Part Two"},
        // Outside every section the book's own title counts.
        {&fb2, "/FictionBook/body/title/p", "The Book"},
        {&fb2, "/FictionBook/description", ""},
        // HTML headings: each shallower one in front.
        {&html, "/html/body/div/p[2]", "Book / Part"},
        {&html, "/html/body/div/p[1]", "Book / Chapter A"},
        {&html, "/html/body/p", "Book"},
    };
    for (const auto& c : cases) {
        LVDocViewHandle view(new LVDocView());
        std::string name = c.book == &fb2 ? "b.fb2" : "b.html";
        ASSERT_TRUE(view->LoadDocument(LVString16(dir.file(name, *c.book).c_str())));
        ldomPosition p = positionFromString(view->getDocument(), w(c.position));
        ASSERT_FALSE(p.isNull()) << c.position;
        EXPECT_EQ(str(QLFileHist::sectionTitlePath(p)), c.titles) << c.position;
    }
    // A null position has no section and gives an empty path.
    EXPECT_EQ(str(QLFileHist::sectionTitlePath(ldomPosition())), "");
}

// Saving A twice in a row returns false and adds nothing. Back and forward at either end return an
// empty entry and leave the cursor where it is.
TEST(NavigationHistory, CursorRules) {
    // Each step: an operation ("save X", "back", "forward"), what it returns
    // ("true"/"false" or the entry, "" for none), then the cursor and the
    // entries after it.
    const struct {
        const char* op;
        const char* result;
        int cursor;
        const char* entries;
    } steps[] = {
        {"back", "", 0, ""},
        {"save A", "true", 1, "A"},
        {"save A", "false", 1, "A"},
        {"save B", "true", 2, "A B"},
        {"back", "B", 1, "A B"},
        {"back", "A", 0, "A B"},
        {"back", "", 0, "A B"},
        {"forward", "B", 1, "A B"},
        {"forward", "", 1, "A B"},
        // Saving the entry at the cursor steps over it.
        {"back", "A", 0, "A B"},
        {"save A", "true", 1, "A B"},
        // Saving another one drops what follows the cursor.
        {"save C", "true", 2, "A C"},
        {"save D", "true", 3, "A C D"},
    };
    LVNavigationHistory h;
    for (const auto& s : steps) {
        std::string op = s.op, result;
        // A save's bool is shown as "true" or "false"; back and forward return an entry, which str
        // turns into "" when there is none.
        if (op.rfind("save ", 0) == 0)
            result = h.save(w(op.substr(5).c_str())) ? "true" : "false";
        else if (op == "back")
            result = str(h.back());
        else
            result = str(h.forward());
        std::string entries;
        // All entries are listed, not only those after the cursor, so a dropped tail shows as a
        // shorter list.
        for (int i = 0; i < h.count(); ++i) entries += (i ? " " : "") + str(h.entry(i));
        EXPECT_EQ(result, s.result) << op;
        EXPECT_EQ(h.cursor(), s.cursor) << op;
        EXPECT_EQ(entries, s.entries) << op;
    }
}

}  // namespace
