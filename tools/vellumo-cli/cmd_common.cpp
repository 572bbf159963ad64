// Setup shared by the commands that load and lay out a book (book_setup.h).
// Registers no command of its own.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "book_setup.h"
#include "dom/ldomdocument.h"
#include "graphics/drawbuf.h"
#include "graphics/font_manager.h"
#include "layout/render_styles.h"
#include "streams/paths.h"
#include "view/lvdocview.h"

namespace cli {

// A relative argument is joined to the working folder. For example, "books/a.epub" run from
// /home/u becomes "/home/u/books/a.epub". An empty or absolute argument is converted unchanged. If
// getcwd returns null, the relative text is converted as given.
LVString16 absoluteBookPath(const std::string& arg) {
    if (!arg.empty() && arg[0] != '/') {
        if (char* cwd = getcwd(nullptr, 0)) {
            std::string full = std::string(cwd) + "/" + arg;
            // The buffer that getcwd(nullptr, 0) allocated is released before the conversion, so
            // both return paths leave nothing allocated.
            free(cwd);
            return localToWide(full.c_str());
        }
    }
    return localToWide(arg.c_str());
}

// Steps i onto the option's value and parses it, so the caller must already know that args[i + 1]
// exists. atoi gives 0 for text that is not a number and stops at the first non-digit. So "12px"
// passes as 12, and "abc" fails only when 0 is below lo. out is written even when the range check
// fails.
bool readIntArg(const Args& args, size_t& i, int lo, int hi, int& out) {
    out = atoi(args[++i].c_str());
    return out >= lo && out <= hi;
}

// Fonts come from the program's folder and the book is opened at its absolute path. fn runs only
// when the load succeeds, and it gets a sans-serif face at fontSize, weight 400, upright. The
// result is kExitOk or kExitLoad, and fn's own outcome never changes it.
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

// The render properties get the caller's width but the view's own height, cover flag, interline
// space and settings. The document is styled right after, with those properties already set.
void styleBook(LVDocView& view, ldomDocument* doc, int width, LVFontRef font) {
    setRenderProps(doc, width, view.getHeight(), view.getShowCover(), 0, font,
                   view.getInterlineSpace(), view.getSettings());
    styleDocument(doc);
}

namespace {

// The whole string must be a base-10 number within [lo, hi]. "12" passes, while "12x" (end not at
// the terminator) and "" fail. On overflow, strtol returns LONG_MAX, which fails any hi below it.
// out is left untouched on failure.
bool parseLong(const std::string& s, long lo, long hi, long& out) {
    char* end = nullptr;
    long v = strtol(s.c_str(), &end, 10);
    if (s.empty() || !end || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}

}  // namespace

// Each option is matched only when a value follows it, so a trailing "--size" falls through to
// extra and then to the unexpected-argument error. extra sees any argument the built-in options
// don't take. It returns 0 if it does not handle it, a negative number to fail (printing its own
// message), or a positive number once it has consumed it, advancing i itself. The first bare word
// is the book, and a second one is an error.
bool parseViewOptions(const Args& args, const ExtraOption& extra, ViewOptions& o) {
    int places = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool hasValue = i + 1 < args.size();
        long n = 0;
        if (a == "--size" && hasValue) {
            int w = 0, h = 0;
            char more = 0;
            // With the %c guard, "600x800" returns 2 and passes. "600x800px" returns 3 and "600"
            // returns 1, so both are rejected.
            if (sscanf(args[++i].c_str(), "%dx%d%c", &w, &h, &more) != 2 || w < 1 || h < 1 ||
                w > 100000 || h > 100000) {
                fprintf(stderr, "vellumo-cli: --size takes WIDTHxHEIGHT\n");
                return false;
            }
            o.width = w;
            o.height = h;
        } else if (a == "--mode" && hasValue) {
            const std::string& m = args[++i];
            if (m == "scroll") {
                o.mode = DVM_SCROLL;
            } else if (m == "pages") {
                o.mode = DVM_PAGES;
            } else {
                fprintf(stderr, "vellumo-cli: --mode takes scroll or pages\n");
                return false;
            }
        } else if (a == "--font-size" && hasValue) {
            if (!parseLong(args[++i], 6, 200, n)) {
                fprintf(stderr, "vellumo-cli: --font-size takes 6 to 200\n");
                return false;
            }
            o.fontSize = static_cast<int>(n);
        } else if (a == "--bpp" && hasValue) {
            // The range check alone would let 24 through, so the list then limits it to 32, 16, 8,
            // 4, 2 or 1.
            if (!parseLong(args[++i], 1, 32, n) ||
                (n != 32 && n != 16 && n != 8 && n != 4 && n != 2 && n != 1)) {
                fprintf(stderr, "vellumo-cli: --bpp takes 32, 16, 8, 4, 2 or 1\n");
                return false;
            }
            o.bpp = static_cast<int>(n);
        } else if (a == "--rotate" && hasValue) {
            if (!parseLong(args[++i], 0, 3, n)) {
                fprintf(stderr, "vellumo-cli: --rotate takes 0 to 3\n");
                return false;
            }
            o.rotate = static_cast<int>(n);
        } else if (a == "--fonts" && hasValue) {
            o.fonts = args[++i];
        } else if (a == "--hyphenation" && hasValue) {
            o.hyphenation = args[++i];
            if (o.hyphenation != "none" && o.hyphenation != "algorithm" &&
                o.hyphenation != "dictionary") {
                fprintf(stderr, "vellumo-cli: --hyphenation takes none, algorithm or dictionary\n");
                return false;
            }
        } else if (a == "--page" && hasValue) {
            if (!parseLong(args[++i], 0, 100000000, o.page)) {
                fprintf(stderr, "vellumo-cli: --page takes a page index from 0\n");
                return false;
            }
            ++places;
        } else if (a == "--pos" && hasValue) {
            // The upper bound is the largest 32-bit int, so the cast to int in openView keeps the
            // value.
            if (!parseLong(args[++i], 0, 2147483647L, o.pos)) {
                fprintf(stderr, "vellumo-cli: --pos takes a document y from 0\n");
                return false;
            }
            ++places;
        } else if (a == "--percent" && hasValue) {
            char* end = nullptr;
            o.percent = strtod(args[++i].c_str(), &end);
            // The negated comparison also rejects NaN, which strtod accepts from "nan" and which
            // compares false to both bounds.
            if (!end || *end || !(o.percent >= 0 && o.percent <= 100)) {
                fprintf(stderr, "vellumo-cli: --percent takes 0 to 100\n");
                return false;
            }
            ++places;
        } else if (int taken = extra ? extra(args, i) : 0; taken != 0) {
            if (taken < 0) return false;
        } else if (o.book.empty() && !a.empty() && a[0] != '-') {
            o.book = a;
        } else {
            fprintf(stderr, "vellumo-cli: unexpected argument '%s'\n", a.c_str());
            return false;
        }
    }
    if (o.book.empty()) {
        fprintf(stderr, "vellumo-cli: no book given\n");
        return false;
    }
    // Every --page, --pos or --percent adds one, repeats included. So "--page 1 --page 2" is
    // rejected here as well.
    if (places > 1) {
        fprintf(stderr, "vellumo-cli: give one of --page, --pos and --percent\n");
        return false;
    }
    return true;
}

// The folder is --fonts, or the program's folder when that is empty. It fails when no face
// registers. The manager is already created at that point, so the caller must destroy it on both
// outcomes. Unlike withBook, this leaves hinting as the manager sets it.
bool setUpViewFonts(const ViewOptions& o) {
    LVString8 folder = o.fonts.empty() ? programFolder() : LVString8(o.fonts.c_str());
    createFontManager(folder);
    int count = registerFontFolder(folder, false);
    if (count <= 0) {
        fprintf(stderr, "vellumo-cli: no fonts (.ttf) found in %s\n", folder.c_str());
        return false;
    }
    LVFontManager* fm = fontManager();
    fm->setFallbackFace(defaultFontFace());
    return true;
}

int openView(LVDocView& view, const ViewOptions& o) {
    // Hyphenation, rotation, size, font size, mode and progressive layout are all set before
    // LoadDocument, so the first layout already uses them.
    view.getSettings()->setString("qlengine.hyphenation.method", o.hyphenation.c_str());
    view.setRotation(o.rotate);
    // The window size is known before the book is laid out for the first time.
    view.Resize(o.width, o.height);
    view.setFontSize(o.fontSize);
    view.setViewMode(o.mode);
    view.setProgressiveLayout(o.steps);
    if (!view.LoadDocument(absoluteBookPath(o.book))) {
        if (!view.getLoadErrorMessage().empty())
            fprintf(stderr, "%s\n", encodeUtf8(view.getLoadErrorMessage()).c_str());
        else
            fprintf(stderr, "vellumo-cli: cannot open %s\n", o.book.c_str());
        return kExitLoad;
    }
    // With o.steps set, checkRenderPart is used instead of checkRender. fontsMissing is tested
    // before isRendered, so a font problem gets its own message.
    if (o.steps)
        view.checkRenderPart();
    else
        view.checkRender();
    if (view.fontsMissing()) {
        fprintf(stderr, "vellumo-cli: cannot render %s: no usable font\n", o.book.c_str());
        return kExitLoad;
    }
    if (!view.isRendered()) {
        fprintf(stderr, "vellumo-cli: cannot lay out %s\n", o.book.c_str());
        return kExitLoad;
    }
    // Only one place can be set, and a negative value means unset, so at most one branch moves the
    // view. For --percent 25 on a full height of 20000, y = 20000 * 25 / 100 = 5000.
    if (o.page >= 0) {
        view.showPage(static_cast<int>(o.page));
    } else if (o.pos >= 0) {
        view.setScrollPosition(static_cast<int>(o.pos));
    } else if (o.percent >= 0) {
        int64_t y = static_cast<int64_t>(view.getFullHeight() * o.percent / 100.0);
        view.setScrollPosition(static_cast<int>(y));
    }
    return kExitOk;
}

bool writeScreen(LVDocView& view, const std::string& path) {
    // A null screen image is reported as nothing to draw, and no file is written.
    LVDrawBufRef screen = view.getScreenImage(0);
    if (!screen) {
        fprintf(stderr, "vellumo-cli: nothing to draw\n");
        return false;
    }
    if (!writeDrawBufPng(*screen, path.c_str())) {
        fprintf(stderr, "vellumo-cli: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace cli
