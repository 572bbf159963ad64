// Every EPUB of the shared corpus through LVDocView: the metadata must be
// what the independent metadata reading (meta.json) gives, the words of the
// text must match its plain-text reading, every table-of-contents entry must
// resolve, and every link between the merged files must name an element
// that exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dom/ldomnode.h"
#include "dom/toc.h"
#include "dom/treedump.h"
#include "tests/support/corpus.h"
#include "tests/support/wordmatch.h"
#include "view/lvdocview.h"

namespace {

// The corpus root as a plain string; book paths are joined onto it with "/".
std::string corpusDir() { return testsupport::corpusDir().string(); }

// Collects column 1 of each row whose column 2 starts with "EPUB". rfind at position 0 is a prefix
// test, so "EPUB 3" matches and "ZIP holding EPUB" does not. Repeated paths are kept once, in
// manifest order.
std::vector<std::string> epubBooks() {
    std::vector<std::string> out;
    std::ifstream in(corpusDir() + "/MANIFEST.tsv");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '\t')) cells.push_back(cell);
        if (cells.size() < 3 || cells[2].rfind("EPUB", 0) != 0) continue;
        if (std::find(out.begin(), out.end(), cells[1]) == out.end()) out.push_back(cells[1]);
    }
    return out;
}

// An unreadable path gives an empty string, which the test rejects for meta.json.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The value of "key" in a flat JSON object: a string, the strings of a list
// joined by " & ", or the bare word (true, false, null).
std::string jsonValue(const std::string& json, const std::string& key) {
    // Matches "key": with no space before the colon; the first match anywhere in the text wins.
    size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return "";
    // Skips the opening quote, the key, the closing quote and the colon: for "title", 5+3 = 8
    // characters.
    at += key.size() + 3;
    while (at < json.size() && json[at] == ' ') ++at;
    auto readString = [&](size_t& p) {
        std::string s;
        for (++p; p < json.size() && json[p] != '"'; ++p) {
            // A backslash is dropped and the next character kept as is, so \" gives " but \n gives
            // n.
            if (json[p] == '\\' && p + 1 < json.size()) ++p;
            s.push_back(json[p]);
        }
        // Steps past the closing quote, leaving p just after the string.
        ++p;
        return s;
    };
    if (json[at] == '"') return readString(at);
    if (json[at] == '[') {
        std::string joined;
        // Joins every quoted string before the first "]": ["A", "B"] gives "A & B", and an empty
        // list gives "".
        size_t end = json.find(']', at);
        while (true) {
            size_t q = json.find('"', at);
            if (q == std::string::npos || q > end) break;
            at = q;
            if (!joined.empty()) joined += " & ";
            joined += readString(at);
        }
        return joined;
    }
    // A bare value runs to the next comma, newline or brace: "has_cover": true} gives "true".
    size_t end = json.find_first_of(",\n}", at);
    return json.substr(at, end - at);
}

using testsupport::coverage;
using testsupport::words;

std::string prop(LVDocView& v, const char* name) {
    return encodeUtf8(v.getDocProps()->getStringOr(name, "")).c_str();
}

// The books give two-letter codes; the metadata reading reports three.
std::string language3(const std::string& code) {
    static const std::map<std::string, std::string> table = {
        {"en", "eng"}, {"ru", "rus"}, {"ar", "ara"}, {"fr", "fra"}, {"de", "deu"}};
    auto it = table.find(code.substr(0, 2));
    // "en" and "en-GB" both become "eng". "eng" and "es" come back unchanged: the third character
    // is not "-", or the code is not in the table.
    return code.size() >= 2 && (code.size() == 2 || code[2] == '-') && it != table.end()
               ? it->second
               : code;
}

class EpubCorpus : public testing::TestWithParam<std::string> {};

TEST_P(EpubCorpus, MetadataTextContentsAndLinks) {
    const std::string& path = GetParam();
    std::string book = path.substr(0, path.find('/'));
    std::string file = path.substr(path.find('/') + 1);
    std::string oracle = corpusDir() + "/" + book + "/oracle/" + file;

    LVDocViewHandle view(new LVDocView());
    ASSERT_TRUE(view->LoadDocument(localToWide((corpusDir() + "/" + path).c_str())))
        << encodeUtf8(view->getLoadErrorMessage()).c_str();
    EXPECT_EQ(view->getDocFormat(), doc_format_epub);

    std::string meta = readFile(oracle + ".meta.json");
    ASSERT_FALSE(meta.empty());
    EXPECT_EQ(prop(*view, "doc.title"), jsonValue(meta, "title"));
    EXPECT_EQ(prop(*view, "doc.authors"), jsonValue(meta, "authors"));
    EXPECT_EQ(language3(prop(*view, "doc.language")), jsonValue(meta, "languages"));
    std::string series = jsonValue(meta, "series");
    // The metadata reading gives the bare word null when there is no series, and the view reports
    // an empty name then.
    EXPECT_EQ(prop(*view, "doc.series.name"), series == "null" ? "" : series);
    // Only presence is compared: a non-empty cover file must match "has_cover" being true.
    EXPECT_EQ(!prop(*view, "doc.cover.file").empty(), jsonValue(meta, "has_cover") == "true");

    std::string text = encodeUtf8(dumpDocumentText(view->getDocument())).c_str();
    std::string theirs;
    ASSERT_TRUE(testsupport::gunzipFile(oracle + ".calibre.txt.gz", theirs));
    auto a = words(text), b = words(theirs);
    double recall = coverage(b, a), precision = coverage(a, b);
    RecordProperty("recall", std::to_string(recall));
    RecordProperty("precision", std::to_string(precision));
    printf("%s: %zu words, recall %.4f, precision %.4f\n", file.c_str(), a.size(), recall,
           precision);
    EXPECT_GE(recall, 0.97);
    EXPECT_GE(precision, 0.97);

    // Contents entries resolve.
    int entries = 0, unresolved = 0;
    // An explicit stack visits every entry below the root, and the root itself is not counted. The
    // order differs from preorder, but the totals do not.
    std::vector<ldomTocItem*> stack{view->getDocument()->getToc()};
    while (!stack.empty()) {
        ldomTocItem* t = stack.back();
        stack.pop_back();
        for (int i = 0; i < t->getChildCount(); ++i) {
            ++entries;
            if (t->getChild(i)->getPosition().isNull()) ++unresolved;
            stack.push_back(t->getChild(i));
        }
    }
    EXPECT_GT(entries, 0);
    EXPECT_EQ(unresolved, 0);

    // Links into merged files name elements that exist.
    int links = 0, broken = 0;
    ldomDocument* doc = view->getDocument();
    // Elements are matched by the name index of "a" rather than by comparing strings for each
    // node.
    uint16_t aId = doc->findElementNameIndex(LVString16("a"));
    doc->getRootNode()->visitElements([&](ldomNode* n) {
        if (n->getNodeId() != aId) return;
        LVString16 href = n->getAttributeValue("", "href");
        // Only hrefs with the merged-file prefix count. substr(1) drops the "#" to give the id to
        // look up.
        if (!href.hasPrefix("#_doc_fragment_")) return;
        ++links;
        if (!doc->getNodeByIdValue(href.substr(1))) ++broken;
    });
    printf("%s: %d contents entries, %d links between files, %d broken\n", file.c_str(), entries,
           links, broken);
    EXPECT_EQ(broken, 0);
}

std::string testName(const testing::TestParamInfo<std::string>& info) {
    std::string n;
    for (char c : info.param) n.push_back(isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return n;
}

// epubBooks() runs when the test program starts; without a corpus the list is empty.
INSTANTIATE_TEST_SUITE_P(Corpus, EpubCorpus, testing::ValuesIn(epubBooks()), testName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EpubCorpus);

// The list above is empty without the corpus: this test fails or skips then,
// so that the suite never passes on nothing.
TEST(EpubCorpusBooks, TheManifestListsThem) {
    VELLUMO_NEED_CORPUS();
    // The corpus must hold at least five EPUB books.
    EXPECT_GE(epubBooks().size(), 5u);
}

}  // namespace
