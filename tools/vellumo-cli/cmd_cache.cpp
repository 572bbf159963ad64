// vellumo-cli cache-info DIR: what a cache directory holds.
//
//   index<TAB>ENTRIES              the index file, or "index<TAB>missing"
//   entry<TAB>NAME<TAB>SIZE        its entries, most recently used first
//   file<TAB>NAME<TAB>size=N<TAB>recorded=N<TAB>dirty=0|1<TAB>listed=yes|no<TAB>usable=yes|no
//                                  each .ql3 file of the folder, by name
//                                  (an unusable one adds <TAB>problem=TEXT)
//   block<TAB>TYPE:INDEX<TAB>KIND<TAB>pos=N<TAB>size=N<TAB>data=N<TAB>unpacked=N<TAB>ok|bad
//                                  the file's blocks in index order, with
//                                  whether the stored bytes match their hash
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "book_setup.h"
#include "commands.h"
#include "dom/cachefile.h"
#include "dom/doccache.h"
#include "streams/filestream.h"

namespace cli {
namespace {

// Implements cache-info DIR. It prints the folder's index entries, then each .ql3 file in name
// order with the report of inspectCacheFile, then one line per block of that file. blockKind names
// a block type by its position in its table and says "unknown" past the end, so a name is right
// only while the table's order follows the type numbers. A file counts as listed when its name
// equals an index entry's name as UTF-8 bytes. A missing index is printed, not treated as an
// error; only a DIR that is not a folder fails.
const char* blockKind(uint16_t type) {
    static const char* const kinds[] = {
        "free",   "index",     "text",       "elements",     "rects",     "nodestyles",  "ids",
        "pages",  "props",     "nodeheader", "elementnodes", "textnodes", "renderprops", "toc",
        "styles", "blobindex", "blob",       "fonts",        "layout",    "build",
    };
    return type < sizeof kinds / sizeof kinds[0] ? kinds[type] : "unknown";
}

int cmdCacheInfo(const Args& args) {
    namespace fs = std::filesystem;
    LVString16 dir16 = absoluteBookPath(args[0]);
    // The path goes back to the local encoding for std::filesystem.
    std::string dir = wideToLocal(dir16).c_str();
    std::error_code ec;
    // With the error_code form, errors such as a missing folder or no permission give false
    // instead of throwing.
    if (!fs::is_directory(dir, ec)) {
        fprintf(stderr, "vellumo-cli: %s is not a folder\n", args[0].c_str());
        return kExitLoad;
    }
    std::vector<ldomDocCache::Entry> entries;
    fs::path indexPath = fs::path(dir) / ldomDocCache::kIndexFileName;
    // A failed read prints "index missing"; files are still listed and inspected below.
    if (ldomDocCache::readIndexFile(localToWide(indexPath.c_str()), entries)) {
        printf("index\t%zu\n", entries.size());
        for (const ldomDocCache::Entry& e : entries)
            printf("entry\t%s\t%u\n", encodeUtf8(e.name).c_str(), e.size);
    } else {
        printf("index\tmissing\n");
    }
    std::vector<std::string> files;
    // If the folder cannot be opened, the error_code form yields the end iterator and the loop
    // runs zero times.
    for (const fs::directory_entry& f : fs::directory_iterator(dir, ec)) {
        std::string name = f.path().filename().string();
        // The size check skips a file named exactly ".ql3" and anything shorter.
        if (f.is_regular_file() && name.size() > 4 && name.substr(name.size() - 4) == ".ql3")
            files.push_back(name);
    }
    // Sorting makes the output independent of the order the directory returns.
    std::sort(files.begin(), files.end());
    for (const std::string& name : files) {
        // Each file is checked against every index entry, re-encoding the entry name each time:
        // files times entries comparisons.
        bool listed = std::any_of(entries.begin(), entries.end(), [&](const auto& e) {
            return encodeUtf8(e.name) == LVString8(name.c_str());
        });
        StreamHandle stream =
            openFileStream(localToWide((fs::path(dir) / name).c_str()), OpenModeRead);
        CacheFileReport r = inspectCacheFile(stream);
        // realSize is cast to unsigned long long to match %llu.
        printf("file\t%s\tsize=%llu\trecorded=%u\tdirty=%u\tlisted=%s\tusable=%s", name.c_str(),
               static_cast<unsigned long long>(r.realSize), r.recordedSize, r.dirtyFlag,
               listed ? "yes" : "no", r.usable ? "yes" : "no");
        if (!r.usable) printf("\tproblem=%s", r.problem.c_str());
        printf("\n");
        // hashOk is indexed in step with items, so the report must carry one hash verdict per
        // block.
        for (size_t i = 0; i < r.items.size(); ++i) {
            const CacheFileItem& it = r.items[i];
            printf("block\t%u:%u\t%s\tpos=%u\tsize=%u\tdata=%u\tunpacked=%u\t%s\n", it.type,
                   it.index, blockKind(it.type), it.position, it.blockSize, it.dataSize,
                   it.unpackedSize, r.hashOk[i] ? "ok" : "bad");
        }
    }
    return kExitOk;
}

const CommandRegistration kCacheInfo(
    {"cache-info", "cache-info DIR",
     "print a cache folder's index and, per cache file, its blocks and whether each hash holds", 1,
     1, cmdCacheInfo});

}  // namespace
}  // namespace cli
