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
// is checked and bounded, and anything out of place rejects the whole file.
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

// The history as the file's content (at most kMaxEntries books).
std::string write(const QLFileHist& hist);

// Replaces hist's entries with the ones of the content. On malformed or
// oversized content hist is left empty and false is returned.
bool read(const char* data, size_t size, QLFileHist& hist);

}  // namespace filehist_store
