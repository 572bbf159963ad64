// RTF documents loaded from memory through LVDocView: the input is made to
// start with "{\rtf" so that every run reaches the RTF reader, and the tree
// it builds is walked to its text and XML.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "dom/treedump.h"
#include "streams/memstream.h"
#include "view/lvdocview.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 22)) return 0;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.compare(0, 5, "{\\rtf") != 0) bytes.insert(0, "{\\rtf1 ");
    MemoryStreamHandle stream =
        createMemoryStream(bytes.data(), static_cast<lvsize_t>(bytes.size()), true, OpenModeRead);
    if (!stream) return 0;
    stream->SetName(u"fuzz.rtf");
    LVDocViewHandle view(new LVDocView());
    view->getDocProps()->setString("doc.file.name", "fuzz.rtf");
    view->LoadDocument(StreamHandle(stream));
    if (ldomDocument* doc = view->getDocument()) {
        LVString16 text = dumpDocumentText(doc);
        LVString8 xml = dumpTreeXml(doc->getRootNode(), false);
        (void)text;
        (void)xml;
    }
    return 0;
}
