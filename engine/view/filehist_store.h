// The reading history on disk: a small UTF-8 text file the reader program
// keeps between runs. The first line is "vellumo-history 1"; then, per book
// (the most recently used first), a "file" line, an optional "last" line
// (its last position, and in scroll mode how far down its line the screen
// started, in ten-thousandths of the line) and its "mark" lines (its other bookmarks, oldest
// first); an "end" line with the number of books closes the file, so that a
// cut-off file is told from a complete one. Fields are separated by tabs;
// a backslash, tab, line feed or carriage return inside a text is written
// as "\\", "\t", "\n" or "\r".
//
// The file is read as untrusted input: every line, field, number and count
// is checked and bounded. A file whose first line is not the header (or
// that is larger than kMaxFileBytes) is refused whole; otherwise a bad
// entry or line is left out and the rest is read. The writer never writes
// what the reader would leave out: a text is cut (between characters) to
// kMaxFieldBytes written, and the oldest books (or a book's oldest
// bookmarks) are left out when the file would pass kMaxFileBytes.
//
// Two programs may keep the same file: save() takes a lock beside it (an
// flock on "<file>.lock"), reads the file again, merges it with the history
// in memory (for a book in both the one used last wins; books only on disk
// stay), and writes a temporary file renamed over the old. A file that is
// refused or read in part is set aside first as "<file>.bad", or
// "<file>.bad.1" ... ".bad.9" when those are taken; a copy set aside is
// never overwritten.
#pragma once

#include <cstddef>
#include <string>

#include "view/filehist.h"

namespace filehist_store {

// The most books a file keeps (the most recently used ones; older entries
// are dropped when the history is written) and reads.
constexpr int kMaxEntries = 1000;
// The most bookmarks of one book (the last position aside).
constexpr int kMaxBookmarks = 1000;
// The longest text field, in bytes.
constexpr size_t kMaxFieldBytes = 16 * 1024;
// The largest file read.
constexpr size_t kMaxFileBytes = 32 * 1024 * 1024;

// The history as the file's content (at most kMaxEntries books, at most
// kMaxFileBytes), which read() takes whole.
std::string write(const QLFileHist& hist);

// Replaces hist's entries with the ones of the content. For a wrong header
// or oversized content hist is left empty and false is returned; otherwise
// *whole (when given) tells whether every entry and line was taken.
bool read(const char* data, size_t size, QLFileHist& hist, bool* whole = nullptr);

// Joins other's books into hist: for a book in both (same name and size)
// the entry used last (its newest stamp) is kept, books of either alone are
// added; the most recently used first, at most kMaxEntries.
void merge(QLFileHist& hist, const QLFileHist& other);

// The file at path into hist (empty when there is none). A file refused or
// read in part is set aside; *aside then names the copy.
void load(const std::string& path, QLFileHist& hist, std::string* aside = nullptr);
// Merges the file at path into hist (see above) and writes hist there;
// false when the file cannot be written. *aside as for load().
bool save(const std::string& path, QLFileHist& hist, std::string* aside = nullptr);

}  // namespace filehist_store
