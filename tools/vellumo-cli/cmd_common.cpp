// Setup shared by the commands that load and lay out a book (book_setup.h).
// Registers no command of its own.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "book_setup.h"
#include "dom/ldomdocument.h"
#include "graphics/font_manager.h"
#include "layout/render_styles.h"
#include "streams/paths.h"
#include "view/lvdocview.h"

namespace cli {

LVString16 absoluteBookPath(const std::string& arg) {
    if (!arg.empty() && arg[0] != '/') {
        if (char* cwd = getcwd(nullptr, 0)) {
            std::string full = std::string(cwd) + "/" + arg;
            free(cwd);
            return localToWide(full.c_str());
        }
    }
    return localToWide(arg.c_str());
}

bool readIntArg(const Args& args, size_t& i, int lo, int hi, int& out) {
    out = atoi(args[++i].c_str());
    return out >= lo && out <= hi;
}

int withBook(const std::string& book, int fontSize,
             const std::function<void(LVDocView& view, ldomDocument* doc, LVFontRef font)>& fn) {
    LVString8 folder = programFolder();
    createFontManager(folder);
    registerFontFolder(folder, false);
    LVFontManager* fm = fontManager();
    fm->setHinting(0);
    fm->setFallbackFace(defaultFontFace());
    int rc = kExitOk;
    {
        LVDocViewHandle view(new LVDocView());
        if (!view->LoadDocument(absoluteBookPath(book))) {
            fprintf(stderr, "vellumo-cli: cannot open %s\n", book.c_str());
            rc = kExitLoad;
        } else {
            LVFontRef font = fm->findFont(fontSize, 400, 0, FontFamilySansSerif, defaultFontFace());
            fn(*view, view->getDocument(), font);
        }
    }
    destroyFontManager();
    return rc;
}

void styleBook(LVDocView& view, ldomDocument* doc, int width, LVFontRef font) {
    setRenderProps(doc, width, view.getHeight(), view.getShowCover(), 0, font,
                   view.getInterlineSpace(), view.getSettings());
    styleDocument(doc);
}

}  // namespace cli
