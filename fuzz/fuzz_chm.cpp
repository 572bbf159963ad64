// CHM archives through LVDocView from memory: detection, the unpacking
// child, the system files, the sitemap and the page merge. A loaded
// document's tree is walked to its text, and every table-of-contents entry
// is resolved.
#include <cstddef>
#include <cstdint>

#include "dom/toc.h"
#include "dom/treedump.h"
#include "formats/chmio.h"
#include "streams/memstream.h"
#include "view/lvdocview.h"

namespace {

void resolveAll(ldomTocItem* item, int depth) {
    if (depth > 64) return;
    for (int i = 0; i < item->getChildCount(); ++i) {
        (void)item->getChild(i)->getPosition();
        resolveAll(item->getChild(i), depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 22)) return 0;
    // Well inside the fuzzer's own per-input timeout.
    chmSetTimeLimit(3000);
    MemoryStreamHandle stream =
        createMemoryStream(data, static_cast<lvsize_t>(size), true, OpenModeRead);
    if (!stream) return 0;
    LVDocViewHandle view(new LVDocView());
    view->getDocProps()->setString("doc.file.name", "fuzz.chm");
    view->LoadDocument(StreamHandle(stream));
    if (ldomDocument* doc = view->getDocument()) {
        LVString16 text = dumpDocumentText(doc);
        (void)text;
        if (doc->getToc()) resolveAll(doc->getToc(), 0);
    }
    return 0;
}
