// vellumo-cli render and info: a book laid out for a window and drawn as the
// reader shows it.
//
// render BOOK -o OUT.png [options] [--page N | --pos Y | --percent P]
//   writes the screen at that place (the first screen by default);
//   --all DIR instead writes every screen of pages mode as
//   DIR/page-NNNN.png and prints each path.
// info BOOK [options]
//   prints name=value lines: size, mode, layout height, page count, the
//   scroll-bar numbers, position text, progress and chapter marks.
//
// Options: --size WxH (600x800), --mode scroll|pages (scroll),
// --font-size N (24), --bpp 32|16|8|4|2|1 (32), --rotate 0-3,
// --fonts DIR (the faces beside the program), --hyphenation
// none|algorithm|dictionary (none).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "book_setup.h"
#include "commands.h"
#include "foundation/lvstring.h"
#include "graphics/drawbuf.h"
#include "graphics/font_manager.h"
#include "view/lvdocview.h"

namespace cli {
namespace {

struct RenderOptions {
    std::string book;
    std::string out;
    std::string allDir;
    std::string fonts;
    std::string hyphenation = "none";
    int width = 600;
    int height = 800;
    int mode = DVM_SCROLL;
    int fontSize = 24;
    int bpp = 32;
    int rotate = 0;
    long page = -1;
    long pos = -1;
    double percent = -1;
};

bool parseInt(const std::string& s, long lo, long hi, long& out) {
    char* end = nullptr;
    long v = strtol(s.c_str(), &end, 10);
    if (s.empty() || !end || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Fills o from args; prints what is wrong and returns false on bad usage.
bool parseRenderOptions(const Args& args, bool render, RenderOptions& o) {
    int places = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool hasValue = i + 1 < args.size();
        long n = 0;
        if (a == "--size" && hasValue) {
            int w = 0, h = 0;
            char extra = 0;
            if (sscanf(args[++i].c_str(), "%dx%d%c", &w, &h, &extra) != 2 || w < 1 || h < 1 ||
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
            if (!parseInt(args[++i], 6, 200, n)) {
                fprintf(stderr, "vellumo-cli: --font-size takes 6 to 200\n");
                return false;
            }
            o.fontSize = static_cast<int>(n);
        } else if (a == "--bpp" && hasValue) {
            if (!parseInt(args[++i], 1, 32, n) ||
                (n != 32 && n != 16 && n != 8 && n != 4 && n != 2 && n != 1)) {
                fprintf(stderr, "vellumo-cli: --bpp takes 32, 16, 8, 4, 2 or 1\n");
                return false;
            }
            o.bpp = static_cast<int>(n);
        } else if (a == "--rotate" && hasValue) {
            if (!parseInt(args[++i], 0, 3, n)) {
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
            if (!parseInt(args[++i], 0, 100000000, o.page)) {
                fprintf(stderr, "vellumo-cli: --page takes a page index from 0\n");
                return false;
            }
            ++places;
        } else if (a == "--pos" && hasValue) {
            if (!parseInt(args[++i], 0, 2147483647L, o.pos)) {
                fprintf(stderr, "vellumo-cli: --pos takes a document y from 0\n");
                return false;
            }
            ++places;
        } else if (a == "--percent" && hasValue) {
            char* end = nullptr;
            o.percent = strtod(args[++i].c_str(), &end);
            if (!end || *end || !(o.percent >= 0 && o.percent <= 100)) {
                fprintf(stderr, "vellumo-cli: --percent takes 0 to 100\n");
                return false;
            }
            ++places;
        } else if (render && (a == "-o" || a == "--output") && hasValue) {
            o.out = args[++i];
        } else if (render && a == "--all" && hasValue) {
            o.allDir = args[++i];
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
    if (places > 1) {
        fprintf(stderr, "vellumo-cli: give one of --page, --pos and --percent\n");
        return false;
    }
    if (render && o.out.empty() == o.allDir.empty()) {
        fprintf(stderr, "vellumo-cli: render needs -o OUT.png or --all DIR\n");
        return false;
    }
    return true;
}

// Registers the faces of the --fonts folder (or the program's own); false
// with a message when there is none.
bool setUpFonts(const RenderOptions& o) {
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

// Loads and lays the book out as o asks and moves to the place asked for.
// Prints the reason and returns an exit code other than kExitOk on failure.
int openView(LVDocView& view, const RenderOptions& o) {
    view.getSettings()->setString("qlengine.hyphenation.method", o.hyphenation.c_str());
    view.setRotation(o.rotate);
    // The window size is known before the book is laid out for the first time.
    view.Resize(o.width, o.height);
    view.setFontSize(o.fontSize);
    view.setViewMode(o.mode);
    if (!view.LoadDocument(absoluteBookPath(o.book))) {
        if (!view.getLoadErrorMessage().empty())
            fprintf(stderr, "%s\n", encodeUtf8(view.getLoadErrorMessage()).c_str());
        else
            fprintf(stderr, "vellumo-cli: cannot open %s\n", o.book.c_str());
        return kExitLoad;
    }
    view.checkRender();
    if (view.fontsMissing()) {
        fprintf(stderr, "vellumo-cli: cannot render %s: no usable font\n", o.book.c_str());
        return kExitLoad;
    }
    if (!view.isRendered()) {
        fprintf(stderr, "vellumo-cli: cannot lay out %s\n", o.book.c_str());
        return kExitLoad;
    }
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

int cmdRender(const Args& args) {
    RenderOptions o;
    if (!parseRenderOptions(args, true, o)) return kExitUsage;
    if (!setUpFonts(o)) return kExitLoad;
    int rc = kExitOk;
    {
        LVDocViewHandle view(new LVDocView(o.bpp));
        rc = openView(*view, o);
        if (rc == kExitOk && o.allDir.empty()) {
            if (!writeScreen(*view, o.out)) rc = kExitLoad;
        } else if (rc == kExitOk) {
            mkdir(o.allDir.c_str(), 0777);
            view->setViewMode(DVM_PAGES);
            int count = view->getPageCount();
            int step = view->getVisiblePageCount();
            for (int page = 0; page < count && rc == kExitOk; page += step) {
                view->showPage(page);
                char name[32];
                snprintf(name, sizeof name, "/page-%04d.png", page);
                std::string path = o.allDir + name;
                if (!writeScreen(*view, path))
                    rc = kExitLoad;
                else
                    printf("%s\n", path.c_str());
            }
        }
    }
    destroyFontManager();
    return rc;
}

void printValue(const char* name, const LVString16& value) {
    printf("%s=%s\n", name, encodeUtf8(value).c_str());
}

int cmdInfo(const Args& args) {
    RenderOptions o;
    if (!parseRenderOptions(args, false, o)) return kExitUsage;
    if (!setUpFonts(o)) return kExitLoad;
    int rc = kExitOk;
    {
        LVDocViewHandle view(new LVDocView(o.bpp));
        rc = openView(*view, o);
        if (rc == kExitOk) {
            LVScrollInfo info = view->getScrollInfo();
            printf("width=%d\n", view->getWidth());
            printf("height=%d\n", view->getHeight());
            printf("mode=%s\n", view->getViewMode() == DVM_PAGES ? "pages" : "scroll");
            printf("font_size=%d\n", view->getFontSize());
            printf("full_height=%d\n", view->getFullHeight());
            printf("page_count=%d\n", view->getPageCount());
            printf("visible_pages=%d\n", view->getVisiblePageCount());
            printf("current_page=%d\n", view->getCurrentPage());
            printf("scroll_position=%d\n", view->getScrollPos());
            printf("scroll.pos=%d\n", info.pos);
            printf("scroll.max=%d\n", info.maxpos);
            printf("scroll.page=%d\n", info.pagesize);
            printf("scroll.shift=%d\n", info.shift);
            printValue("position_text", view->getPositionText());
            printf("progress=%d\n", view->getProgress());
            std::string marks;
            for (int m : view->getChapterMarks()) {
                if (!marks.empty()) marks += ",";
                marks += std::to_string(m);
            }
            printf("chapter_marks=%s\n", marks.c_str());
            printValue("top_position", view->getTopPointer().toString());
        }
    }
    destroyFontManager();
    return rc;
}

const CommandRegistration kRender(
    {"render", "render BOOK -o OUT.png [OPTIONS]",
     "draw one screen as PNG; --all DIR every page; options: --size WxH, --mode scroll|pages, "
     "--page N|--pos Y|--percent P, --font-size N, --bpp 32|16|8|4|2|1, --rotate 0-3, "
     "--fonts DIR, --hyphenation none|algorithm|dictionary",
     1, 40, cmdRender});
const CommandRegistration kInfo({"info", "info BOOK [OPTIONS]",
                                 "print name=value layout numbers (page count, scroll bar, "
                                 "position text, chapter marks); render's options",
                                 1, 40, cmdInfo});

}  // namespace
}  // namespace cli
