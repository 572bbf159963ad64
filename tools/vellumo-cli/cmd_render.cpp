// vellumo-cli render and info: a book laid out for a window and drawn as the
// reader shows it.
//
// render BOOK -o OUT.png [options] [--page N | --pos Y | --percent P]
//   writes the screen at that place (the first screen by default);
//   --all DIR instead writes every screen of pages mode as
//   DIR/page-NNNN.png and prints each path. The book is laid out only as
//   far as that screen needs (--whole: all of it first).
// open-steps BOOK [options] [-o FIRST.png] [--step-ms N]
//   opens the book as the reader does: the first screen (written to
//   FIRST.png when asked), then the rest of the layout in steps of N ms
//   (20); prints name=value lines: first_screen_ms, estimated_pages (at the
//   first screen), steps, longest_step_ms, layout_ms (the steps together),
//   pages, full_height.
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
#include "foundation/timelimit.h"
#include "graphics/drawbuf.h"
#include "graphics/font_manager.h"
#include "view/lvdocview.h"

namespace cli {
namespace {

// render's own options beside the window's: -o OUT.png or --all DIR.
bool parseRenderOptions(const Args& args, bool render, ViewOptions& o, std::string* out,
                        std::string* allDir) {
    ExtraOption extra = [&](const Args& a, size_t& i) {
        if (!render || i + 1 >= a.size()) return 0;
        if (a[i] == "-o" || a[i] == "--output") {
            *out = a[++i];
            return 1;
        }
        if (a[i] == "--all") {
            *allDir = a[++i];
            return 1;
        }
        return 0;
    };
    ExtraOption withWhole = [&](const Args& a, size_t& i) {
        if (render && a[i] == "--whole") {
            o.steps = false;
            return 1;
        }
        return extra(a, i);
    };
    if (render) o.steps = true;
    if (!parseViewOptions(args, withWhole, o)) return false;
    if (render && !allDir->empty()) o.steps = false;
    if (render && out->empty() == allDir->empty()) {
        fprintf(stderr, "vellumo-cli: render needs -o OUT.png or --all DIR\n");
        return false;
    }
    return true;
}

int cmdRender(const Args& args) {
    ViewOptions o;
    std::string out, allDir;
    if (!parseRenderOptions(args, true, o, &out, &allDir)) return kExitUsage;
    if (!setUpViewFonts(o)) {
        destroyFontManager();
        return kExitLoad;
    }
    int rc = kExitOk;
    {
        LVDocViewHandle view(new LVDocView(o.bpp));
        rc = openView(*view, o);
        if (rc == kExitOk && allDir.empty()) {
            if (!writeScreen(*view, out)) rc = kExitLoad;
        } else if (rc == kExitOk) {
            mkdir(allDir.c_str(), 0777);
            view->setViewMode(DVM_PAGES);
            int count = view->getPageCount();
            int step = view->getVisiblePageCount();
            for (int page = 0; page < count && rc == kExitOk; page += step) {
                view->showPage(page);
                char name[32];
                snprintf(name, sizeof name, "/page-%04d.png", page);
                std::string path = allDir + name;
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
    ViewOptions o;
    if (!parseRenderOptions(args, false, o, nullptr, nullptr)) return kExitUsage;
    if (!setUpViewFonts(o)) {
        destroyFontManager();
        return kExitLoad;
    }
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

int cmdOpenSteps(const Args& args) {
    ViewOptions o;
    std::string out;
    int stepMs = 20;
    ExtraOption extra = [&](const Args& a, size_t& i) {
        if (i + 1 >= a.size()) return 0;
        if (a[i] == "-o" || a[i] == "--output") {
            out = a[++i];
            return 1;
        }
        if (a[i] == "--step-ms") {
            if (!readIntArg(a, i, 1, 10000, stepMs)) {
                fprintf(stderr, "vellumo-cli: --step-ms takes 1..10000\n");
                return -1;
            }
            return 1;
        }
        return 0;
    };
    if (!parseViewOptions(args, extra, o)) return kExitUsage;
    o.steps = true;
    if (!setUpViewFonts(o)) {
        destroyFontManager();
        return kExitLoad;
    }
    int rc = kExitOk;
    {
        LVDocViewHandle view(new LVDocView(o.bpp));
        int64_t start = TimeLimit::nowMs();
        rc = openView(*view, o);
        if (rc == kExitOk) {
            LVDrawBufRef screen = view->getScreenImage(0);
            int64_t firstMs = TimeLimit::nowMs() - start;
            int estimate = view->getPageCountEstimate();
            if (!out.empty() && (!screen || !writeDrawBufPng(*screen, out.c_str()))) {
                fprintf(stderr, "vellumo-cli: cannot write %s\n", out.c_str());
                rc = kExitLoad;
            }
            int steps = 0;
            int64_t longest = 0, total = 0;
            while (!view->isLayoutComplete()) {
                TimeLimit limit(stepMs);
                view->continueLayout(limit);
                int64_t ms = limit.elapsedMs();
                longest = std::max(longest, ms);
                total += ms;
                ++steps;
            }
            printf("first_screen_ms=%lld\n", static_cast<long long>(firstMs));
            printf("estimated_pages=%d\n", estimate);
            printf("steps=%d\n", steps);
            printf("longest_step_ms=%lld\n", static_cast<long long>(longest));
            printf("layout_ms=%lld\n", static_cast<long long>(total));
            printf("pages=%d\n", view->getPageCount());
            printf("full_height=%d\n", view->getFullHeight());
        }
    }
    destroyFontManager();
    return rc;
}

const CommandRegistration kOpenSteps(
    {"open-steps", "open-steps BOOK [OPTIONS] [-o FIRST.png] [--step-ms N]",
     "open as the reader does: the first screen, then the layout in steps; prints the times", 1, 40,
     cmdOpenSteps});

const CommandRegistration kRender(
    {"render", "render BOOK -o OUT.png [OPTIONS]",
     "draw one screen as PNG; --all DIR every page; options: --size WxH, --mode scroll|pages, "
     "--page N|--pos Y|--percent P, --font-size N, --bpp 32|16|8|4|2|1, --rotate 0-3, "
     "--fonts DIR, --hyphenation none|algorithm|dictionary, --whole (lay out all first)",
     1, 40, cmdRender});
const CommandRegistration kInfo({"info", "info BOOK [OPTIONS]",
                                 "print name=value layout numbers (page count, scroll bar, "
                                 "position text, chapter marks); render's options",
                                 1, 40, cmdInfo});

}  // namespace
}  // namespace cli
