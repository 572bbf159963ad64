// vellumo-cli pages and boxes: a book laid out for a window and at a page
// width.
//
// pages BOOK [render's window options] [--text] [--png PREFIX N]
//   the page list the reader pages through in that window (pages mode: the
//   window less its margins and page header, the cover page first when the
//   book shows one), one line per page: INDEX START HEIGHT TYPE FOOTNOTES,
//   tab-separated; TYPE is "normal" or "cover", FOOTNOTES the fragments as
//   START+HEIGHT joined by "," ("-" for none). With --text every page line is
//   followed by the text of its lines, each indented by a tab. With --png
//   the screens showing the first N pages are written as PREFIX-INDEX.png,
//   INDEX the screen's first page, each exactly what render --mode pages
//   --page INDEX draws. A summary (pages, height) goes to standard error.
// boxes BOOK [--size WxH] [--font-size N]
//   one line per element in document order: PATH X Y WIDTH HEIGHT METHOD,
//   with x and y relative to the parent's box, laid out at WIDTH.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "book_setup.h"
#include "commands.h"
#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "foundation/lvstring.h"
#include "graphics/drawbuf.h"
#include "graphics/font_manager.h"
#include "layout/block_layout.h"
#include "layout/render_styles.h"
#include "streams/paths.h"
#include "view/lvdocview.h"

namespace cli {
namespace {

struct LayoutOptions {
    std::string book;
    int width = 600;
    int height = 800;
    int fontSize = 24;
};

bool parseOptions(const Args& args, LayoutOptions& o) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--size" && i + 1 < args.size()) {
            int w = 0, h = 0;
            char extra = 0;
            if (sscanf(args[++i].c_str(), "%dx%d%c", &w, &h, &extra) != 2 || w < 16 || h < 16 ||
                w > 10000 || h > 10000)
                return false;
            o.width = w;
            o.height = h;
        } else if (a == "--font-size" && i + 1 < args.size()) {
            if (!readIntArg(args, i, 8, 200, o.fontSize)) return false;
        } else if (o.book.empty() && !a.empty() && a[0] != '-') {
            o.book = a;
        } else {
            return false;
        }
    }
    return !o.book.empty();
}

// Loads and lays the book out; calls fn(doc, pages) on success.
template <class Fn>
int withLayout(const LayoutOptions& o, Fn&& fn) {
    return withBook(o.book, o.fontSize, [&](LVDocView& view, ldomDocument* doc, LVFontRef font) {
        LVPageList pages;
        int height = renderDocument(doc, &pages, nullptr, o.width, o.height, false, 0, font,
                                    view.getInterlineSpace(), view.getSettings());
        fn(doc, pages, height);
    });
}

void writeLine(const LVString8& line) {
    fwrite(line.c_str(), 1, static_cast<size_t>(line.length()), stdout);
}

// The text of every laid-out line, by the page of the list that holds it.
std::vector<std::vector<LVString16>> textByPage(ldomDocument* doc, const LVPageList& pages) {
    std::vector<std::vector<LVString16>> text(static_cast<size_t>(pages.length()));
    doc->getRootNode()->visitElements([&](ldomNode* e) {
        int32_t bx = 0, by = 0;
        const LVTextBlock* block = laidOutBlock(e, bx, by);
        if (!block) return;
        for (size_t k = 0; k < block->lines().size(); ++k) {
            int page = pages.findPage(by + block->lines()[k].y);
            if (page >= 0)
                text[static_cast<size_t>(page)].push_back(block->lineText(static_cast<int32_t>(k)));
        }
    });
    return text;
}

int cmdPages(const Args& args) {
    ViewOptions o;
    o.mode = DVM_PAGES;
    bool text = false;
    std::string pngPrefix;
    int pngCount = 0;
    ExtraOption extra = [&](const Args& a, size_t& i) {
        if (a[i] == "--text") {
            text = true;
            return 1;
        }
        if (a[i] == "--png" && i + 2 < a.size()) {
            pngPrefix = a[++i];
            if (readIntArg(a, i, 1, 100000, pngCount)) return 1;
            fprintf(stderr, "vellumo-cli: --png takes a prefix and a page count from 1\n");
            return -1;
        }
        return 0;
    };
    if (!parseViewOptions(args, extra, o)) {
        fprintf(stderr,
                "vellumo-cli: pages BOOK [--size WxH] [--font-size N] [--text] [--png PREFIX N] "
                "[render's options]\n");
        return kExitUsage;
    }
    // The page list is the view's, whatever mode was asked for.
    o.mode = DVM_PAGES;
    if (!setUpViewFonts(o)) {
        destroyFontManager();
        return kExitLoad;
    }
    int rc = kExitOk;
    {
        LVDocViewHandle view(new LVDocView(o.bpp));
        rc = openView(*view, o);
        if (rc == kExitOk) {
            const LVPageList& pages = view->getPageList();
            std::vector<std::vector<LVString16>> pageText;
            if (text) pageText = textByPage(view->getDocument(), pages);
            LVString8 line;
            for (int i = 0; i < pages.length(); ++i) {
                const LVPageEntry& p = pages[i];
                line.clear();
                line.appendNumber(p.index);
                line.append("\t");
                line.appendNumber(p.start);
                line.append("\t");
                line.appendNumber(p.height);
                line.append("\t");
                line.append(p.type == PageCover ? "cover" : "normal");
                line.append("\t");
                if (p.footnotes.empty()) line.append("-");
                for (size_t k = 0; k < p.footnotes.size(); ++k) {
                    if (k) line.append(",");
                    line.appendNumber(p.footnotes[k].start);
                    line.append("+");
                    line.appendNumber(p.footnotes[k].height);
                }
                line.append("\n");
                if (text) {
                    for (const LVString16& t : pageText[static_cast<size_t>(i)]) {
                        line.append("\t");
                        line.append(encodeUtf8(t));
                        line.append("\n");
                    }
                }
                writeLine(line);
            }
            // The screens as the reader draws them (render --mode pages).
            int step = view->getVisiblePageCount();
            for (int i = 0; i < pages.length() && i < pngCount && rc == kExitOk; i += step) {
                view->showPage(i);
                if (!writeScreen(*view, pngPrefix + "-" + std::to_string(i) + ".png"))
                    rc = kExitLoad;
            }
            fprintf(stderr, "pages %d height %d\n", pages.length(), view->getFullHeight());
        }
    }
    destroyFontManager();
    return rc;
}

int cmdBoxes(const Args& args) {
    LayoutOptions o;
    if (!parseOptions(args, o)) {
        fprintf(stderr, "vellumo-cli: boxes BOOK [--size WxH] [--font-size N]\n");
        return kExitUsage;
    }
    return withLayout(o, [&](ldomDocument* doc, const LVPageList& pages, int height) {
        (void)pages;
        (void)height;
        LVString8 line;
        walkWithPaths(doc->getRootNode(), [&](ldomNode* n, const LVString8& path) {
            RenderRect r;
            n->getRenderData(r);
            line.clear();
            line.append(path);
            line.append("\t");
            line.appendNumber(r.x);
            line.append("\t");
            line.appendNumber(r.y);
            line.append("\t");
            line.appendNumber(r.width);
            line.append("\t");
            line.appendNumber(r.height);
            line.append("\t");
            line.append(renderMethodName(n->getRenderMethod()));
            line.append("\n");
            writeLine(line);
            return true;
        });
    });
}

const CommandRegistration kPages(
    {"pages", "pages BOOK [--size WxH] [--font-size N] [--text] [--png PREFIX N] [OPTIONS]",
     "print the reader's page list for the window: index, start, height, type, footnote "
     "fragments; --png draws the screens of the first N pages; render's options",
     1, 40, cmdPages});
const CommandRegistration kBoxes({"boxes", "boxes BOOK [--size WxH] [--font-size N]",
                                  "lay the book out and print every element's box: path, x, y, "
                                  "width, height, render method",
                                  1, 5, cmdBoxes});

}  // namespace
}  // namespace cli
