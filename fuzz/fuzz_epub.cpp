// EPUB import over an archive built in memory: the input is split at lines
// "----" into the package document, the NCX, two chapters, a style sheet and
// encryption.xml, which are stored under fixed names beside a fixed
// container.xml, so that mutations reach the package, contents and chapter
// readers instead of the ZIP reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../tests/support/epubbuild.h"
#include "dom/ldomdocument.h"
#include "dom/treedump.h"
#include "formats/epubfmt.h"
#include "streams/memstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::string zip =
        testsupport::epubFromFuzzInput(std::string(reinterpret_cast<const char*>(data), size));
    MemoryStreamHandle stream =
        createMemoryStream(zip.data(), static_cast<lvsize_t>(zip.size()), true, OpenModeRead);
    Ref<ldomDocument> doc = ldomDocument::create();
    if (!stream || !doc) return 0;
    doc->setProps(createPropsContainer());
    if (epubImport(StreamHandle(stream.get()), doc.get())) {
        LVString16 text = dumpDocumentText(doc.get());
        (void)text;
        for (const ldomEmbeddedFont& f : doc->embeddedFonts()) {
            StreamHandle s = doc->getContainer()->OpenStream(f.url, OpenModeRead);
            uint8_t buf[64];
            lvsize_t n = 0;
            if (s) s->Read(buf, sizeof buf, &n);
        }
    }
    return 0;
}
