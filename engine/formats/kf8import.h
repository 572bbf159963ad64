// KF8 books (AZW3 files and the KF8 half of joint Mobipocket files): the
// decoded text is cut into flows by the FDST record; flow 0 holds the
// markup as skeletons (one per file of the book) with fragments to insert
// into them, described by the SKEL and FRAG indexes; the other flows hold
// style sheets and SVG images. Reassembly rebuilds one XHTML part per
// skeleton, points style-sheet links at the style flows (each kept once, as
// an item of the book's container), kindle:embed references at the image
// and font items of the container and kindle:pos links at ids of the parts,
// and reads the NCX index as the table of contents.
//
// Every cost is linear in the book: skeletons must lie one after another in
// flow 0 (ranges increasing and disjoint), fragments are inserted through a
// balanced tree of text pieces, and each part is rewritten in one forward
// pass. The reassembled parts may not grow past a small multiple of the
// decoded text; a book that would keeps the parts that fit and says it was
// cut.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/fileparser.h"
#include "formats/pdbfile.h"

class ldomDocument;
class LVPDBContainer;

struct Kf8TocEntry {
    std::string label;
    int depth = 0;
    int parent = -1;     // index into the entries, -1 for the top level
    std::string target;  // "partNNNN.html#id" or "partNNNN.html"; empty when unresolved
};

// A style flow as the parts refer to it: its item name and its text (with
// its kindle:embed references rewritten).
struct Kf8Style {
    uint32_t flow = 0;
    std::string name;  // "mobi_flow_N.css"
    std::string text;
};

struct Kf8Book {
    std::vector<std::pair<std::string, std::string>> parts;  // name, XHTML
    std::vector<std::pair<uint32_t, uint32_t>> flows;
    std::vector<Kf8Style> styles;
    size_t skeletonCount = 0;
    size_t fragmentCount = 0;
    size_t ncxEntries = 0;
    size_t linksResolved = 0;
    size_t linksUnresolved = 0;
    std::vector<Kf8TocEntry> toc;
    // Parts were left out (a malformed skeleton or fragment after the first
    // part, or the size budget); why, for the log.
    bool truncated = false;
    bool overBudget = false;  // the budget (not damage) left parts out
    std::string truncation;
    // The bytes of the parts and style flows, and the most they may take.
    uint64_t reassembledBytes = 0;
    uint64_t budgetBytes = 0;
};

// The reassembled parts and style flows may take at most this multiple of
// the decoded text, plus kKf8BudgetSlack bytes.
constexpr uint64_t kKf8BudgetFactor = 2;
constexpr uint64_t kKf8BudgetSlack = 1u << 20;

// The container item of style flow n: "mobi_flow_" + n + ".css".
std::string mobiFlowName(uint32_t flow);

// The book's decoded text, at most maxBytes of its start (all by default),
// read in blocks (a read in slices pauses between them); the file is left at
// its start. False when it cannot be read.
bool readBookText(PDBFile& file, std::string& text, uint64_t maxBytes = UINT64_MAX);

// Reassembles the KF8 book file reads (its text stream must be open).
// False, with a reason in error, when the flows, the skeleton and fragment
// indexes or the first part are missing or malformed; a bad NCX index only
// leaves the table of contents empty.
bool kf8Reassemble(PDBFile& file, Kf8Book& out, std::string& error);

// Reassembles and imports a KF8 book into doc through the fragment writer,
// one DocFragment per part, and adds its table of contents. The style flows
// become items of resources (when given) and blobs of doc under the same
// names, so that a document restored from its cache file can be styled
// again (kf8RestoreStyles). A book cut by reassembly marks doc
// as truncated. False when reassembly fails (nothing is written to doc then).
// With start->partBytes > 0 only the book's start is imported: its parts up
// to that many bytes (at least one); start->cut tells whether parts were
// left out, and the bytes of the parts imported and of all parts are
// counted.
struct Kf8Start {
    uint64_t partBytes = 0;
    bool cut = false;
    uint64_t importedBytes = 0;
    uint64_t allBytes = 0;
};
bool kf8Import(PDBFile& file, ldomDocument* doc, LVPDBContainer* resources,
               LVParserProgressListener* progress, Kf8Start* start = nullptr);

// A KF8 book restored from its cache file: the style flows kf8Import stored
// as blobs of doc become items of resources again, so that restyling at
// another size or setting reads the book's own style sheets.
void kf8RestoreStyles(ldomDocument* doc, LVPDBContainer* resources);
