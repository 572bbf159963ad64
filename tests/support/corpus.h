// The shared book corpus for the integration tests: where it is, whether the
// run must have it, its manifest, and its gzip-compressed oracle files.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// $VELLUMO_CORPUS when set, else <source>/../shared/corpus; the source folder
// comes from VELLUMO_SOURCE_DIR (set by CTest) or the value compiled into the
// test.
inline std::filesystem::path corpusDir() {
    const char* corpus = std::getenv("VELLUMO_CORPUS");
    if (corpus && *corpus) return corpus;
    const char* env = std::getenv("VELLUMO_SOURCE_DIR");
    std::filesystem::path src =
        env && *env ? std::filesystem::path(env) : std::filesystem::path(VELLUMO_SOURCE_DIR);
    return src / ".." / "shared" / "corpus";
}

inline bool corpusPresent() { return std::filesystem::exists(corpusDir() / "MANIFEST.tsv"); }

// A run on CI (CI set to anything but "false" or "0") or with
// VELLUMO_REQUIRE_CORPUS=1 must have every input: the corpus and the files of
// the packages scripts/setup.sh installs. Tests fail without them instead of
// skipping.
inline bool corpusRequired() {
    const char* req = std::getenv("VELLUMO_REQUIRE_CORPUS");
    if (req && std::string(req) == "1") return true;
    const char* ci = std::getenv("CI");
    return ci && *ci && std::string(ci) != "false" && std::string(ci) != "0";
}

inline std::string missingCorpusMessage() {
    return "the shared corpus is required (CI or VELLUMO_REQUIRE_CORPUS=1) but " +
           (corpusDir() / "MANIFEST.tsv").string() + " is missing";
}

// One row of MANIFEST.tsv (tab-separated, a header line first).
struct ManifestRow {
    std::string bookId, path, realFormat, command;
    std::string title, authors;  // "-" when the book has none
};

// The rows naming books (oracle files left out), each path once.
inline std::vector<ManifestRow> readManifest() {
    std::vector<ManifestRow> rows;
    std::ifstream in(corpusDir() / "MANIFEST.tsv");
    std::string line;
    std::getline(in, line);  // header
    std::set<std::string> seen;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '\t')) cells.push_back(cell);
        if (cells.size() < 10 || cells[1].find("/oracle/") != std::string::npos ||
            !seen.insert(cells[1]).second)
            continue;
        rows.push_back({cells[0], cells[1], cells[2], cells[3], cells[8], cells[9]});
    }
    return rows;
}

// The uncompressed content of a gzip file (a plain file is read as it is);
// false when it cannot be read whole (out then holds what was read).
inline bool gunzipFile(const std::filesystem::path& path, std::string& out) {
    out.clear();
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[65536];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    gzclose(f);
    return n == 0;
}

// The corpus's book folders, for a test run per folder (the folders then
// run side by side); "none" without the corpus, so that the test still runs
// and says the corpus is missing.
inline std::vector<std::string> corpusFolders() {
    std::set<std::string> folders;
    if (corpusPresent())
        for (const ManifestRow& r : readManifest()) folders.insert(r.bookId);
    if (folders.empty()) folders.insert("none");
    return std::vector<std::string>(folders.begin(), folders.end());
}

// A folder as a test name: letters and digits, "_" for the rest.
inline std::string folderTestName(const testing::TestParamInfo<std::string>& info) {
    std::string s = info.param;
    for (char& c : s)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

// White space as the reference texts may write it: ASCII spaces and
// controls, the no-break and typographic spaces, line and paragraph
// separators, the zero-width space and the byte order mark.
inline bool isSpace(uint32_t c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200B) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

}  // namespace testsupport

// At the top of a corpus test: skips it when the corpus is absent, or fails
// it when the run requires the corpus.
#define VELLUMO_NEED_CORPUS()                                                                 \
    do {                                                                                      \
        if (!testsupport::corpusPresent()) {                                                  \
            if (testsupport::corpusRequired()) FAIL() << testsupport::missingCorpusMessage(); \
            GTEST_SKIP() << "no corpus at " << testsupport::corpusDir().string();             \
        }                                                                                     \
    } while (0)

// At the top of a test that needs a file of an installed package (a font, a
// dictionary): skips it when path is missing, or fails it when the run
// requires every input.
#define VELLUMO_NEED_FILE(path)                                                        \
    do {                                                                               \
        if (!std::filesystem::exists(path)) {                                          \
            if (testsupport::corpusRequired())                                         \
                FAIL() << (path)                                                       \
                       << " is required (CI or VELLUMO_REQUIRE_CORPUS=1) but missing " \
                          "(scripts/setup.sh installs it)";                            \
            GTEST_SKIP() << (path) << " is missing";                                   \
        }                                                                              \
    } while (0)
