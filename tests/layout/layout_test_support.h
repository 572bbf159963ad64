// Shared pieces of the stylesheet tests: compiling a declaration block to its
// integers, and a container whose files live in memory.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "layout/css_parser.h"
#include "streams/container.h"
#include "streams/memstream.h"

namespace csstest {

// The integers "{" + decls + "}" compiles to (with the stop code); empty when
// nothing compiled. ok tells whether the block was accepted.
inline std::vector<int32_t> compile(const std::string& decls, bool* ok = nullptr) {
    std::string text = "{" + decls + "}";
    const char* s = text.c_str();
    LVCssDeclBlock block;
    bool parsed = block.parse(s);
    if (ok) *ok = parsed;
    return block.data();
}

// The id 14 record of a name string.
inline std::vector<int32_t> names(const std::string& joined) {
    std::vector<int32_t> out = {cssd_font_names, static_cast<int32_t>(joined.size())};
    for (unsigned char c : joined) out.push_back(c);
    return out;
}

// A container over named byte strings.
class MemoryContainer : public LVNamedContainer {
public:
    std::map<std::string, std::string> files;
    std::vector<std::string> opened;  // every name asked for, in order

    StreamHandle OpenStream(const LVString16& name, int32_t mode) override {
        (void)mode;
        LVString8 n = encodeUtf8(name);
        std::string key(n.c_str(), static_cast<size_t>(n.length()));
        opened.push_back(key);
        auto it = files.find(key);
        if (it == files.end()) return nullptr;
        return StreamHandle(
            createMemoryStream(it->second.data(), static_cast<lvsize_t>(it->second.size()), true)
                .get());
    }
};

}  // namespace csstest
