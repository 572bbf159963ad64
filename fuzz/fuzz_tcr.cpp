// TCR-compressed text from memory: the input follows the "!!8-Bit!!"
// signature. A stream that opens must read to exactly its size, in one pass
// and through seeks taken from the input, and a book of modest size is then
// loaded through LVDocView as the reader would.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dom/treedump.h"
#include "streams/memstream.h"
#include "streams/tcrstream.h"
#include "view/lvdocview.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::string bytes = "!!8-Bit!!";
    bytes.append(reinterpret_cast<const char*>(data), size);
    MemoryStreamHandle source =
        createMemoryStream(bytes.data(), static_cast<lvsize_t>(bytes.size()), true, OpenModeRead);
    if (!source) return 0;
    StreamHandle tcr = createTcrDecoderStream(StreamHandle(source), OpenModeRead);
    if (!tcr) {
        if (source->GetPos() != 0) __builtin_trap();  // the caller keeps a rewound stream
        return 0;
    }
    const int64_t total = tcr->GetSize();
    if (total <= 0 || total > INT32_MAX) __builtin_trap();
    std::vector<uint8_t> chunk(65536);
    int64_t seen = 0;
    while (seen < (int64_t{64} << 20)) {
        lvsize_t got = 0;
        LVResult rc = tcr->Read(chunk.data(), static_cast<lvsize_t>(chunk.size()), &got);
        if (rc == ResultEndOfData) break;
        if (rc != ResultOk || got == 0) __builtin_trap();
        seen += got;
    }
    if (seen < (int64_t{64} << 20) && (seen != total || !tcr->Eof())) __builtin_trap();
    for (size_t i = 0; i + 4 <= size && i < 64; i += 4) {
        uint32_t v = data[i] | data[i + 1] << 8 | data[i + 2] << 16 | uint32_t{data[i + 3]} << 24;
        lvpos_t target = static_cast<lvpos_t>(v % static_cast<uint32_t>(total));
        uint8_t b = 0;
        if (tcr->SetPos(target) != target || !tcr->Read(&b)) __builtin_trap();
    }
    if (total <= (4 << 20)) {
        LVDocViewHandle view(new LVDocView());
        view->getDocProps()->setString("doc.file.name", "fuzz.tcr");
        view->LoadDocument(StreamHandle(source));
        if (ldomDocument* doc = view->getDocument()) {
            LVString16 text = dumpDocumentText(doc);
            (void)text;
        }
    }
    return 0;
}
