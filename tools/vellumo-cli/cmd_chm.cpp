// Commands over CHM archives below the loader: what "#SYSTEM" and the URL
// files say, and the pages in the order the import merges them.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "formats/chmcontainer.h"
#include "formats/chmsystem.h"
#include "foundation/lvstring.h"
#include "streams/filestream.h"

namespace cli {
namespace {

// Implements chminfo FILE. It opens the file as a CHM container, reads its #SYSTEM data into
// ChmSystemInfo and prints key=value lines; line() writes a UTF-16 value as UTF-8. Stored string
// fields go through info->decode before printing. The URL table counts print -1 when the table is
// absent, so 0 means present but empty. The command fails with kExitLoad when the file, the
// container or #SYSTEM cannot be read.
void line(const char* key, const LVString16& value) {
    printf("%s=%s\n", key, encodeUtf8(value).c_str());
}

int cmdChmInfo(const Args& args) {
    StreamHandle stream = openFileStream(localToWide(args[0].c_str()), OpenModeRead);
    if (!stream) {
        fprintf(stderr, "vellumo-cli: cannot open %s\n", args[0].c_str());
        return kExitLoad;
    }
    CHMContainerHandle chm = openChmContainer(stream);
    if (!chm) {
        fprintf(stderr, "vellumo-cli: %s is not a CHM archive\n", args[0].c_str());
        return kExitLoad;
    }
    ContainerHandle container(chm.get());
    std::unique_ptr<ChmSystemInfo> info = ChmSystemInfo::read(container);
    if (!info) {
        fprintf(stderr, "vellumo-cli: cannot read #SYSTEM of %s\n", args[0].c_str());
        return kExitLoad;
    }
    printf("version=%u\n", info->version);
    // The lcid is printed as eight hex digits, zero-padded, and is 00000000 when #SYSTEM has none.
    printf("lcid=%08x\n", info->hasLcid ? info->lcid : 0);
    line("language", info->decode(info->language));
    line("codepage", info->codePageName);
    line("title", info->decode(info->title));
    line("default.topic", info->decode(info->defaultTopic));
    line("contents.file", info->decode(info->contentsFile));
    line("index.file", info->decode(info->indexFile));
    line("default.font", info->decode(info->defaultFont));
    printf("binary.index=%u\n", info->binaryIndex);
    printf("binary.toc=%u\n", info->binaryToc);
    line("toc.file", info->tocFileName(container));
    const ChmUrlTable* table = info->urlTable.get();
    printf("urltbl.entries=%d\n", table ? static_cast<int>(table->entries().size()) : -1);
    // The strings count is -1 both when there is no URL table and when the table has no strings
    // part.
    printf("urlstr.entries=%d\n",
           table && table->strings() ? static_cast<int>(table->strings()->entries().size()) : -1);
    // This counts the items the container itself lists, not the URL table entries.
    printf("items=%d\n", container->GetObjectCount());
    // One url= line is printed per URL, in the order urlList returns them.
    for (const LVString16& url : info->urlList()) line("url", url);
    return kExitOk;
}

const CommandRegistration kChmInfo({"chminfo", "chminfo FILE",
                                    "print a CHM archive's #SYSTEM values, its table-of-contents "
                                    "file and its URL list, key=value",
                                    1, 1, cmdChmInfo});

}  // namespace
}  // namespace cli
