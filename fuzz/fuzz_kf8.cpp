// The KF8 import over a book built in memory: the input is split at lines
// "----" into flow 0 (the parts' markup), a style flow, the skeleton table
// (one "start length fragments" line each), the fragment table (one
// "insert length" line each) and the NCX table (one "fid offset depth
// parent label" line each). The tables become the book's SKEL, FRAG and NCX
// indexes, so that mutations reach the reassembly (overlapping skeletons,
// fragments anywhere, links, style links, embeds) rather than the Palm
// database reader. The imported tree is walked to its text and every
// contents entry is resolved.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/support/mobibuild.h"
#include "dom/ldomdocument.h"
#include "dom/toc.h"
#include "dom/treedump.h"
#include "formats/pdbimport.h"
#include "streams/memstream.h"

namespace {

constexpr size_t kMaxRows = 20000;

// The rows of a table: numbers per line (the rest of an NCX line is its label).
std::vector<std::vector<uint32_t>> rows(const std::string& table, size_t numbers,
                                        std::vector<std::string>* labels = nullptr) {
    std::vector<std::vector<uint32_t>> out;
    std::istringstream in(table);
    std::string line;
    while (out.size() < kMaxRows && std::getline(in, line)) {
        std::vector<uint32_t> row;
        const char* p = line.c_str();
        for (size_t k = 0; k < numbers; ++k) {
            char* end = nullptr;
            long long v = std::strtoll(p, &end, 10);
            if (end == p) break;
            row.push_back(static_cast<uint32_t>(v));
            p = end;
        }
        if (row.size() != numbers) continue;
        while (*p == ' ') ++p;
        if (labels) labels->push_back(p);
        out.push_back(row);
    }
    return out;
}

void resolveAll(ldomTocItem* item, int depth) {
    if (depth > 64) return;
    for (int i = 0; i < item->getChildCount(); ++i) {
        (void)item->getChild(i)->getPosition();
        resolveAll(item->getChild(i), depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    size_t start = 0;
    while (parts.size() < 4) {
        size_t cut = input.find("\n----\n", start);
        if (cut == std::string::npos) break;
        parts.push_back(input.substr(start, cut - start));
        start = cut + 6;
    }
    parts.push_back(input.substr(start));
    parts.resize(5);

    testsupport::Kf8Builder book;
    book.flow0 = parts[0];
    if (!parts[1].empty()) book.flows.push_back(parts[1]);
    for (const auto& r : rows(parts[2], 3)) book.skeletons.push_back({r[0], r[1], r[2]});
    for (const auto& r : rows(parts[3], 2)) book.fragments.push_back({r[0], r[1]});
    std::vector<std::string> labels;
    const auto ncx = rows(parts[4], 4, &labels);
    for (size_t i = 0; i < ncx.size(); ++i)
        book.ncx.push_back(
            {labels[i], ncx[i][2], static_cast<int32_t>(ncx[i][3]), ncx[i][0], ncx[i][1]});
    if (book.skeletons.empty()) return 0;
    testsupport::Bytes bytes = book.build();

    StreamHandle stream =
        createMemoryStream(bytes.data(), static_cast<lvsize_t>(bytes.size()), true, OpenModeRead);
    Ref<ldomDocument> doc = ldomDocument::create();
    if (!stream || !doc) return 0;
    ContainerHandle resources;
    int format = 0;
    if (pdbImport(stream, doc.get(), nullptr, resources, format)) {
        LVString16 text = dumpDocumentText(doc.get());
        (void)text;
        if (doc->getToc()) resolveAll(doc->getToc(), 0);
        if (resources) {
            for (int32_t i = 0; i < resources->GetObjectCount(); ++i) {
                StreamHandle s =
                    resources->OpenStream(resources->GetObjectInfo(i)->GetName(), OpenModeRead);
                uint8_t buf[64];
                lvsize_t n = 0;
                if (s) s->Read(buf, sizeof buf, &n);
            }
        }
    }
    return 0;
}
