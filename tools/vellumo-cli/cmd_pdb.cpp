// Commands over Palm database books (PalmDOC, eReader, Mobipocket) below
// the loader: the decoded text records as they are.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "formats/kf8import.h"
#include "formats/mobi6nav.h"
#include "formats/mobiindex.h"
#include "formats/pdbimport.h"
#include "foundation/lvstring.h"
#include "streams/filestream.h"
#include "streams/stream.h"

namespace cli {
namespace {

// Printed as it stands, without the path, whenever pdbOpen refuses a stream that did open; a file
// that cannot be opened gets its own message naming the path.
constexpr const char* kPdbError = "ERROR: Error reading PDB format";

// Opens and fully reads a PDB book; prints the reason and returns false when
// it cannot be loaded.
bool loadPdb(const std::string& path, PDBFileHandle& file, PDBContainerHandle& container,
             bool preferKf8 = true) {
    StreamHandle stream = openFileStream(localToWide(path.c_str()), OpenModeRead);
    if (!stream) {
        fprintf(stderr, "vellumo-cli: cannot open %s\n", path.c_str());
        return false;
    }
    int format = 0;
    // preferKf8 is handed straight to pdbOpen; only cmdKindle passes false (for --mobi6), so every
    // other caller reads the KF8 half of a joint file.
    if (!pdbOpen(stream, file, container, format, preferKf8)) {
        fprintf(stderr, "%s\n", kPdbError);
        return false;
    }
    return true;
}

// Copies the decoded text to standard output in 64 KiB pieces until Read reports zero bytes; for
// 150000 bytes of text the reads return 65536, 65536, 18928, then 0.
int cmdPdbText(const Args& args) {
    PDBFileHandle file;
    PDBContainerHandle container;
    if (!loadPdb(args[0], file, container)) return kExitLoad;
    const lvsize_t kChunk = 65536;
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (;;) {
        lvsize_t got = 0;
        // A failed Read stops the copy at once; whatever was already written stays on standard
        // output.
        if (file->Read(buffer.get(), kChunk, &got) != ResultOk) {
            fprintf(stderr, "vellumo-cli: cannot decode the text of %s\n", args[0].c_str());
            return kExitLoad;
        }
        if (got == 0) break;
        // A short write counts as a load failure, so a closed pipe ends the command with kExitLoad
        // instead of looping on.
        if (fwrite(buffer.get(), 1, got, stdout) != got) return kExitLoad;
    }
    // The flush is checked too, because bytes still in stdio's buffer can fail only here.
    return fflush(stdout) == 0 ? kExitOk : kExitLoad;
}

const CommandRegistration kPdbText({"pdbtext", "pdbtext FILE",
                                    "write the decoded text records of a PDB/MOBI book to "
                                    "standard output",
                                    1, 1, cmdPdbText});
// Codes other than the five listed print as "unknown" rather than failing the command.
const char* compressionName(int c) {
    switch (c) {
        case PDBCompressionNone:
            return "none";
        case PDBCompressionPalmDoc:
            return "PalmDOC";
        case PDBCompressionZlib:
            return "zlib";
        case PDBCompressionZtxt:
            return "zTXT";
        case PDBCompressionHuffCdic:
            return "HUFF/CDIC";
        default:
            return "unknown";
    }
}

// Flags and the book may come in any order; the first argument that is neither a known flag nor
// starts with "--" is the book.
int cmdKindle(const Args& args) {
    bool preferKf8 = true, dumpNcx = false;
    std::string path;
    for (const std::string& a : args) {
        if (a == "--mobi6") {
            preferKf8 = false;
        } else if (a == "--ncx") {
            dumpNcx = true;
        } else if (a.rfind("--", 0) == 0 || !path.empty()) {
            // An unknown option or a second book: neither is silently taken
            // for the book to read.
            fprintf(stderr, "vellumo-cli: kindle [--mobi6] [--ncx] BOOK\n");
            return kExitUsage;
        } else {
            path = a;
        }
    }
    if (path.empty()) {
        fprintf(stderr, "vellumo-cli: kindle [--mobi6] [--ncx] BOOK\n");
        return kExitUsage;
    }
    PDBFileHandle file;
    PDBContainerHandle container;
    if (!loadPdb(path, file, container, preferKf8)) return kExitLoad;
    // Anything not Mobipocket is reported first; for a joint file mobiPart tells which half
    // pdbOpen chose, which follows --mobi6.
    const char* kind = file->kind() != PDBKindMobipocket ? "not a Mobipocket book"
                       : file->isJoint() ? (file->mobiPart() == MobiPartKf8 ? "joint (KF8 read)"
                                                                            : "joint (MOBI 6 read)")
                       : file->mobiPart() == MobiPartKf8 ? "KF8"
                                                         : "MOBI 6";
    printf("kind: %s\n", kind);
    printf("compression: %s\n", compressionName(file->compression()));
    printf("mobi.version: %u\n", file->mobiVersion());
    printf("mobi.header.length: %u\n", file->mobiHeaderLength());
    printf("part.base: %d\n", file->partBase());
    printf("text.records: %d\n", file->textRecordCount());
    printf("text.size: %lld\n", static_cast<long long>(file->GetSize()));
    if (file->compression() == PDBCompressionHuffCdic)
        printf("huff.phrases: %zu\n", file->huffPhraseCount());
    // Container objects whose names start with "mobi_font_" count as fonts; every other object
    // counts as an image.
    int32_t images = 0, fonts = 0;
    for (int32_t i = 0; i < container->GetObjectCount(); ++i) {
        LVString16 name = container->GetObjectInfo(i)->GetName();
        if (name.hasPrefix(LVString16("mobi_font_")))
            ++fonts;
        else
            ++images;
    }
    printf("images: %d\n", images);
    printf("fonts: %d\n", fonts);
    if (file->mobiPart() == MobiPartKf8) {
        Kf8Book book;
        std::string error;
        // A reassembly failure is printed on standard output with its reason, and the command
        // still ends with kExitOk.
        if (!kf8Reassemble(*file, book, error)) {
            printf("kf8: failed (%s)\n", error.c_str());
        } else {
            printf("flows: %zu\n", book.flows.size());
            printf("skeletons: %zu\n", book.skeletonCount);
            printf("fragments: %zu\n", book.fragmentCount);
            printf("parts: %zu\n", book.parts.size());
            printf("ncx.entries: %zu\n", book.ncxEntries);
            printf("links.resolved: %zu\n", book.linksResolved);
            printf("links.unresolved: %zu\n", book.linksUnresolved);
            printf("styles: %zu\n", book.styles.size());
            printf("reassembled.bytes: %llu of %llu\n",
                   static_cast<unsigned long long>(book.reassembledBytes),
                   static_cast<unsigned long long>(book.budgetBytes));
            printf("truncated: %s\n", book.truncated ? book.truncation.c_str() : "no");
        }
    } else if (file->kind() == PDBKindMobipocket) {
        // The whole decoded text is read from position 0 into one string and cut to the bytes
        // actually read; if Read fails, the filepos lines are left out without a message.
        std::string t(static_cast<size_t>(file->GetSize()), '\0');
        lvsize_t got = 0;
        file->SetPos(0);
        if (file->Read(t.data(), static_cast<lvsize_t>(t.size()), &got) == ResultOk) {
            t.resize(got);
            Mobi6Navigation nav = mobi6Navigate(t);
            printf("filepos.links: %zu\n", nav.links);
            printf("filepos.targets: %zu\n", nav.anchors);
        }
        // The NCX index is read only when kf8().ncx is zero or more; otherwise no ncx.entries line
        // appears for MOBI 6.
        if (file->kf8().ncx >= 0) {
            mobi::Index ncx;
            if (mobi::readIndex(*file, file->kf8().ncx, ncx))
                printf("ncx.entries: %zu\n", ncx.entries.size());
            else
                printf("ncx.entries: malformed\n");
        }
    }
    // --ncx works for either half and reads the index again; a malformed index prints no entry
    // lines here.
    if (dumpNcx && file->kf8().ncx >= 0) {
        // One line per NCX entry: label, then tag=value,value...
        mobi::Index ncx;
        if (mobi::readIndex(*file, file->kf8().ncx, ncx)) {
            for (const mobi::IndexEntry& e : ncx.entries) {
                printf("ncx %s", e.label.c_str());
                for (const auto& [tag, values] : e.tags) {
                    printf("\t%u=", tag);
                    // Values of one tag are joined by commas, so tag 1 with values 5 and 12 prints
                    // as "\t1=5,12".
                    for (size_t k = 0; k < values.size(); ++k) printf(k ? ",%u" : "%u", values[k]);
                }
                // When the entry has tag 3, its value is looked up with cncxString and the result
                // is printed in quotes after the tags.
                if (e.has(3)) printf("\t\"%s\"", ncx.cncxString(e.value(3)).c_str());
                printf("\n");
            }
        }
    }
    return kExitOk;
}

// One to three arguments: the book plus the two optional flags.
const CommandRegistration kKindle({"kindle", "kindle [--mobi6] [--ncx] BOOK",
                                   "print what the reader found in a Mobipocket/KF8 book: kind, "
                                   "compression, header version, flows, fragments, index entries, "
                                   "images and fonts (--mobi6: the MOBI 6 half of a joint file; "
                                   "--ncx: every NCX index entry)",
                                   1, 3, cmdKindle});
}  // namespace
}  // namespace cli
