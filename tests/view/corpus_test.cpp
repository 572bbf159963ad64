// Every book of the shared corpus in a format the loader reads is opened
// through LVDocView, as the reader opens it: format, title and authors must
// match the manifest, and the words of the text must match an independent
// reading of the same file. Each book is opened again under a ".azw" name,
// which must change nothing.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dom/treedump.h"
#include "tests/support/corpus.h"
#include "tests/support/wordmatch.h"
#include "view/lvdocview.h"

namespace {

struct Book {
    std::string path;        // relative to the corpus folder
    std::string realFormat;  // manifest description
    std::string title, authors;
    std::string reference;  // the file the text is compared with (see referenceText)
};

void PrintTo(const Book& b, std::ostream* os) { *os << b.path; }

std::string corpusDir() { return testsupport::corpusDir().string(); }

std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream ss(line);
    std::string word;
    while (ss >> word) out.push_back(word);
    return out;
}

bool endsWith(const std::string& s, const char* tail) {
    std::string t(tail);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// What the loader does with a manifest format today: the expected format id,
// -1 for a book it must refuse with the PDB message (encrypted, a damaged
// record table), or -2 for CHM (compared by its own corpus test).
bool has(const Book& b, const char* s) { return b.realFormat.find(s) != std::string::npos; }

int expectedFormat(const Book& b) {
    const std::string& f = b.realFormat;
    auto has = [&](const char* s) { return f.find(s) != std::string::npos; };
    if (has("DRM") || has("corrupt index")) return -1;
    if (has("EPUB")) return doc_format_epub;
    if (has("CHM")) return -2;
    if (has("RTF")) return doc_format_rtf;
    if (has("TCR")) return doc_format_txt;  // compressed plain text
    if (has("HTML-like")) return doc_format_html;
    if (has("FictionBook") || has("ZIP holding FB2")) return doc_format_fb2;
    if (has("HTMLZ") || has("ZIP holding HTML") || has("HTML (single")) return doc_format_html;
    if (has("MOBI") || has("AZW3")) return doc_format_html;
    if (has("PDB") || has("PML") || has("TXT")) return doc_format_txt;
    return -2;
}

// The text a book's words are compared with, relative to the corpus: the
// independent converter's text of the file; for a file made from another
// one (zipped, EXTH edited, converted from the EPUB) without its own, that
// of the file it was made from (zip, mobimeta, txt2pdbdoc, ebook-convert);
// for a text book, its UTF-8 reading (the file itself, or the UTF-8 file it
// was re-encoded from). Empty when there is none. commands maps a corpus
// path to the manifest command that made it.
std::string referenceText(const std::string& path,
                          const std::map<std::string, std::string>& commands, int depth = 0) {
    const std::string dir = path.substr(0, path.find('/'));
    const std::string name = path.substr(path.find('/') + 1);
    const std::string own = dir + "/oracle/" + name + ".calibre.txt.gz";
    if (std::filesystem::exists(corpusDir() + "/" + own)) return own;
    auto it = commands.find(path);
    std::vector<std::string> cmd = splitWords(it == commands.end() ? "" : it->second);
    if (endsWith(name, ".txt")) {
        const std::string utf8 = dir + "/oracle/" + name + ".utf8.txt.gz";
        if (std::filesystem::exists(corpusDir() + "/" + utf8)) return utf8;
        // Re-encoded by iconv: the first text file named after it.
        for (auto w = std::find(cmd.begin(), cmd.end(), "iconv"); w != cmd.end(); ++w) {
            std::string word = *w;
            if (!word.empty() && word.back() == ';') word.pop_back();
            if (endsWith(word, ".txt") && word != name) return dir + "/" + word;
        }
        return path;  // UTF-8 already
    }
    if (cmd.empty() || depth > 3) return {};
    std::string source;
    if (cmd[0] == "zip") source = cmd.back();  // zip ... ARCHIVE FILE
    if ((cmd[0] == "mobimeta" || cmd[0] == "txt2pdbdoc") && cmd.size() >= 3)
        source = cmd[cmd.size() - 2];  // ... SOURCE NAME
    if (cmd[0] == "ebook-convert" && cmd.size() >= 2) source = cmd[1];
    // calibre-debug -e SCRIPT -- SOURCE OUT ...: a converter script run by calibre.
    if (cmd[0] == "calibre-debug") {
        auto dashes = std::find(cmd.begin(), cmd.end(), "--");
        if (dashes != cmd.end() && dashes + 1 != cmd.end()) source = *(dashes + 1);
    }
    if (source.empty() || dir + "/" + source == path) return {};
    return referenceText(dir + "/" + source, commands, depth + 1);
}

std::vector<Book> loadManifest() {
    std::vector<testsupport::ManifestRow> rows = testsupport::readManifest();
    std::map<std::string, std::string> commands;
    for (const auto& r : rows) commands[r.path] = r.command;
    std::vector<Book> books;
    for (const auto& r : rows) {
        Book b{r.path, r.realFormat, r.title, r.authors, {}};
        if (expectedFormat(b) == -2) continue;
        b.reference = referenceText(b.path, commands);
        books.push_back(b);
    }
    return books;
}

// Books the manifest gives today, and how many of them must be compared
// with a reference text (all but the refused ones). A corpus that shrinks
// below these fails the suite.
constexpr size_t kMinBooks = 82;
constexpr size_t kMinCompared = 74;

bool refused(const Book& b) { return expectedFormat(b) == -1 || expectedFormat(b) == -3; }

TEST(CorpusManifest, EveryReadableBookHasAReferenceText) {
    VELLUMO_NEED_CORPUS();
    std::vector<Book> books = loadManifest();
    size_t compared = 0;
    for (const Book& b : books) {
        if (refused(b)) continue;
        EXPECT_FALSE(b.reference.empty()) << b.path << ": no reference text";
        if (!b.reference.empty()) ++compared;
    }
    std::printf("corpus: %zu books, the text of %zu compared with a reference\n", books.size(),
                compared);
    EXPECT_GE(books.size(), kMinBooks);
    EXPECT_GE(compared, kMinCompared);
}

using testsupport::coverage;
using testsupport::words;

std::string prop(LVDocView& v, const char* name) {
    return encodeUtf8(v.getDocProps()->getStringOr(name, "")).c_str();
}

class CorpusBook : public testing::TestWithParam<Book> {};

TEST_P(CorpusBook, LoadsWithItsMetadataAndText) {
    const Book& b = GetParam();
    std::string file = corpusDir() + "/" + b.path;
    int format = expectedFormat(b);

    LVDocViewHandle view(new LVDocView());
    bool ok = view->LoadDocument(localToWide(file.c_str()));
    if (format == -1) {
        EXPECT_FALSE(ok);
        EXPECT_NE(view->getDocument(), nullptr) << "a message page is shown";
        EXPECT_EQ(encodeUtf8(view->getLoadErrorMessage()), "ERROR: Error reading PDB format");
        return;
    }
    ASSERT_TRUE(ok) << encodeUtf8(view->getLoadErrorMessage()).c_str();
    EXPECT_EQ(view->getDocFormat(), format);
    // Metadata the formats do not carry where the loader reads: eReader books
    // keep it in a record outside the text, TXTZ/HTMLZ archives in an OPF
    // file beside the text, PalmDOC and plain text have none (a text book is
    // titled by its file name).
    // RTF books are titled by their file name too.
    bool ownMetadata = !has(b, "eReader") && !has(b, "TXTZ") && !has(b, "HTMLZ") &&
                       !has(b, "PalmDOC") && !has(b, "TXT") && !has(b, "PML") && !has(b, "zTXT") &&
                       !has(b, "RTF");
    if (b.title != "-" && ownMetadata) {
        EXPECT_EQ(prop(*view, "doc.title"), b.title);
    }
    if (b.authors != "-" && ownMetadata) {
        EXPECT_EQ(prop(*view, "doc.authors"), b.authors);
    }
    if (has(b, "HTMLZ")) {
        EXPECT_EQ(prop(*view, "doc.title"), b.title) << "the HTML head names the book";
    }

    std::string text = encodeUtf8(dumpDocumentText(view->getDocument())).c_str();
    EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << "U+FFFD in the text";
    ASSERT_FALSE(b.reference.empty()) << "no reference text";
    std::string oracle;
    ASSERT_TRUE(testsupport::gunzipFile(corpusDir() + "/" + b.reference, oracle)) << b.reference;
    ASSERT_FALSE(oracle.empty()) << b.reference;
    {
        // Typographic quotes count as the plain ones: one reference reading of a
        // TCR book turns the straight quotes of its bytes into curly ones.
        auto ours = words(text, true), theirs = words(oracle, true);
        double recall = coverage(theirs, ours), precision = coverage(ours, theirs);
        RecordProperty("recall", std::to_string(recall));
        RecordProperty("precision", std::to_string(precision));
        // The independent reading adds a generated table of contents and
        // metadata lines; our reading adds the description's title and
        // authors. Everything else must be the same words.
        const double least = has(b, "RTF") || has(b, "TCR") ? 0.97 : 0.95;
        EXPECT_GE(recall, least) << "words of the reference missing from our text";
        EXPECT_GE(precision, least) << "words of our text missing from the reference";
    }

    // The same bytes under a ".azw" name load the same.
    char tmpl[] = "/tmp/vellumo-corpus-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string copy = std::string(tmpl) + "/book.azw";
    {
        std::ifstream src(file, std::ios::binary);
        std::ofstream dst(copy, std::ios::binary);
        dst << src.rdbuf();
    }
    LVDocViewHandle again(new LVDocView());
    EXPECT_TRUE(again->LoadDocument(localToWide(copy.c_str())));
    EXPECT_EQ(again->getDocFormat(), view->getDocFormat());
    std::string base = b.path.substr(b.path.rfind('/') + 1);
    base = base.substr(0, base.rfind('.'));
    if (prop(*view, "doc.title") == base) {
        EXPECT_EQ(prop(*again, "doc.title"), "book");  // titled by its file name
    } else {
        EXPECT_EQ(prop(*again, "doc.title"), prop(*view, "doc.title"));
    }
    EXPECT_EQ(encodeUtf8(dumpDocumentText(again->getDocument())).c_str(), text);
    unlink(copy.c_str());
    rmdir(tmpl);
}

std::string testName(const testing::TestParamInfo<Book>& info) {
    std::string n;
    for (char c : info.param.path) n.push_back(isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return n;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusBook, testing::ValuesIn(loadManifest()), testName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusBook);

}  // namespace
