// The reading history's file: any bytes are refused or read (in part);
// what is read writes back to content that reads again whole.
#include <cstdint>
#include <cstdlib>

#include "view/filehist_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QLFileHist hist;
    if (!filehist_store::read(reinterpret_cast<const char*>(data), size, hist)) return 0;
    std::string again = filehist_store::write(hist);
    QLFileHist back;
    bool whole = false;
    if (!filehist_store::read(again.data(), again.size(), back, &whole) || !whole ||
        back.count() != hist.count())
        abort();
    return 0;
}
