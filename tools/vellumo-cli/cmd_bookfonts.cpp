// book-fonts BOOK: the fonts a book carries (EPUB @font-face rules), read through
// the book's container as the drawing code would, and whether FreeType
// accepts each one.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands.h"
#include "dom/ldomdocument.h"
#include "view/lvdocview.h"

namespace cli {
namespace {

// Implements book-fonts. It loads the book through LVDocView from a path made absolute against the
// working folder, then prints url, face, style and a verdict for every embedded font the document
// records. checkFont opens each url through the book's container, reads the whole font into memory
// and asks FreeType to make face 0 of it. One FreeType library is created per run and shared by
// all checks. If FreeType cannot start, lib stays null and every font that opens is reported as
// rejected, so the command still lists every font.
LVString16 absoluteName(const std::string& arg) {
    if (!arg.empty() && arg[0] != '/') {
        // When getcwd fails, the relative name falls through unchanged to the last line.
        if (char* cwd = getcwd(nullptr, 0)) {
            std::string full = std::string(cwd) + "/" + arg;
            free(cwd);
            return localToWide(full.c_str());
        }
    }
    return localToWide(arg.c_str());
}

// "ok" when FreeType opens the bytes as a face, "missing" when the file does
// not open from the container, "rejected" otherwise.
const char* checkFont(FT_Library lib, const ContainerHandle& container, const LVString16& url) {
    StreamHandle s = container ? container->OpenStream(url, OpenModeRead) : StreamHandle();
    if (!s) return "missing";
    lvsize_t size = s->GetSize();
    // Unknown sizes and sizes above 64u << 20 = 67,108,864 bytes (64 MiB) are rejected before
    // anything is buffered.
    if (size == kUnknownSize || size > (64u << 20)) return "rejected";
    std::string bytes(size, '\0');
    lvsize_t got = 0;
    // The read starts at position 0, and it must return exactly size bytes; a short read counts as
    // rejected.
    s->SetPos(0);
    if (s->Read(bytes.data(), size, &got) != ResultOk || got != size) return "rejected";
    FT_Face face = nullptr;
    // FreeType reads from this buffer without copying it, so the face is released below, before
    // bytes goes out of scope.
    if (!lib || FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                   static_cast<FT_Long>(bytes.size()), 0, &face) != 0)
        return "rejected";
    FT_Done_Face(face);
    return "ok";
}

int cmdBookFonts(const Args& args) {
    LVDocViewHandle view(new LVDocView());
    if (!view->LoadDocument(absoluteName(args[0]))) {
        LVString16 msg = view->getLoadErrorMessage();
        fprintf(stderr, "%s\n",
                msg.empty() ? ("vellumo-cli: cannot open " + args[0]).c_str()
                            : encodeUtf8(msg).c_str());
        return kExitLoad;
    }
    ldomDocument* doc = view->getDocument();
    FT_Library lib = nullptr;
    // The library handle is nulled after a failed start, so checkFont and the cleanup below both
    // see null.
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
    for (const ldomEmbeddedFont& f : doc->embeddedFonts()) {
        // Both flags set give "bold-italic", one gives its own name, and neither gives "regular".
        const char* style = f.bold && f.italic ? "bold-italic"
                            : f.bold           ? "bold"
                            : f.italic         ? "italic"
                                               : "regular";
        printf("%s\t%s\t%s\t%s\n", encodeUtf8(f.url).c_str(), f.face.c_str(), style,
               checkFont(lib, doc->getContainer(), f.url));
    }
    if (lib) FT_Done_FreeType(lib);
    return kExitOk;
}

const CommandRegistration kBookFonts(
    {"book-fonts", "book-fonts BOOK",
     "print the book's embedded fonts: path<TAB>family<TAB>style<TAB>"
     "ok|missing|rejected (FreeType)",
     1, 1, cmdBookFonts});

}  // namespace
}  // namespace cli
