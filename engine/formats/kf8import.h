// KF8 books (AZW3 files and the KF8 half of joint Mobipocket files): the
// decoded text is cut into flows by the FDST record; flow 0 holds the
// markup as skeletons (one per file of the book) with fragments to insert
// into them, described by the SKEL and FRAG indexes; the other flows hold
// style sheets and SVG images. Reassembly rebuilds one XHTML part per
// skeleton, inlines the style-sheet flows, points kindle:embed references at
// the image items of the container and kindle:pos links at ids of the
// parts, and reads the NCX index as the table of contents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/fileparser.h"
#include "formats/pdbfile.h"

class ldomDocument;

struct Kf8TocEntry {
    std::string label;
    int depth = 0;
    int parent = -1;     // index into the entries, -1 for the top level
    std::string target;  // "partNNNN.html#id" or "partNNNN.html"; empty when unresolved
};

struct Kf8Book {
    std::vector<std::pair<std::string, std::string>> parts;  // name, XHTML
    std::vector<std::pair<uint32_t, uint32_t>> flows;
    size_t skeletonCount = 0;
    size_t fragmentCount = 0;
    size_t ncxEntries = 0;
    size_t linksResolved = 0;
    size_t linksUnresolved = 0;
    std::vector<Kf8TocEntry> toc;
};

// Reassembles the KF8 book file reads (its text stream must be open).
// False, with a reason in error, when the flows or the skeleton and
// fragment indexes are missing or malformed; a bad NCX index only leaves
// the table of contents empty.
bool kf8Reassemble(PDBFile& file, Kf8Book& out, std::string& error);

// Reassembles and imports a KF8 book into doc through the fragment writer,
// one DocFragment per part, and adds its table of contents. False when
// reassembly fails (nothing is written to doc then).
bool kf8Import(PDBFile& file, ldomDocument* doc, LVParserProgressListener* progress);
