// CSS text from a book: declaration blocks (as style attributes are read),
// selectors, and whole stylesheets with @import chains against a memory
// container. The input is split at zero bytes: the first piece is the
// stylesheet, the next ones the files a.css, b.css and sub/c.css it may
// import. Every rule is then matched against a small tree, hashed, copied
// and popped.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dom/ldomdocument.h"
#include "dom/writer.h"
#include "layout/doc_styles.h"
#include "streams/container.h"
#include "streams/memstream.h"

namespace {

class MemoryContainer : public LVNamedContainer {
public:
    std::map<std::string, std::string> files;
    StreamHandle OpenStream(const LVString16& name, int32_t mode) override {
        (void)mode;
        LVString8 n = encodeUtf8(name);
        auto it = files.find(std::string(n.c_str(), static_cast<size_t>(n.length())));
        if (it == files.end()) return nullptr;
        return StreamHandle(
            createMemoryStream(it->second.data(), static_cast<lvsize_t>(it->second.size()), true)
                .get());
    }
};

void open(ldomDocumentWriter& w, const char16_t* name, const char16_t* attr = nullptr,
          const char16_t* value = nullptr) {
    w.OnTagOpen(u"", name);
    if (attr) w.OnAttribute(u"", attr, value);
    w.OnTagBody();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && pieces.size() < 4)
            pieces.emplace_back();
        else if (data[i] != 0)
            pieces.back().push_back(static_cast<char>(data[i]));
    }
    const std::string& css = pieces[0];

    {
        // As a style attribute and as a selector.
        std::string block = "{" + css + "}";
        const char* s = block.c_str();
        LVCssDeclBlock decl;
        if (decl.parse(s)) {
            LVComputedStyle style;
            decl.apply(style);
            decl.getHash();
        }
    }

    Ref<ldomDocument> doc = ldomDocument::create();
    if (!doc) return 0;
    {
        ldomDocumentWriter w(doc.get());
        w.OnStart(nullptr);
        open(w, u"body", u"name", u"notes");
        open(w, u"section", u"id", u"s1");
        open(w, u"p", u"class", u"note big");
        w.OnText(u"x", 1, 0);
        w.OnTagClose(u"", u"p");
        open(w, u"p", u"lang", u"en-GB");
        w.OnTagClose(u"", u"p");
        w.OnTagClose(u"", u"section");
        w.OnTagClose(u"", u"body");
        w.OnStop();
    }
    {
        const char* s = css.c_str();
        LVCssSelectorChain chain;
        if (chain.parse(s, doc.get())) {
            chain.toString(doc.get());
            doc->getRootNode()->visitElements([&](ldomNode* n) { chain.check(n); });
        }
    }

    Ref<MemoryContainer> files(new MemoryContainer());
    static const char* const kNames[] = {"a.css", "b.css", "sub/c.css"};
    for (size_t i = 1; i < pieces.size(); ++i) files->files[kNames[i - 1]] = pieces[i];
    doc->setContainer(ContainerHandle(files.get()));
    LVDocStyles& styles = installDocStyles(doc.get());
    styles.pushStyleSheet();
    styles.importStyleSheet(LVString16(""), LVString8(css.c_str()));
    styles.styleSheet().getHash();
    LVCssStyleSheet copy = styles.styleSheet();
    doc->getRootNode()->visitElements([&](ldomNode* n) {
        LVComputedStyle style;
        copy.apply(n, style);
    });
    for (const LVCssSelectorChain* chain : copy.chainsInTextOrder()) chain->toString(doc.get());
    styles.popStyleSheet();
    return 0;
}
