// vellumo-cli pages and boxes: a book laid out at a page size.
//
// pages BOOK [--size WxH] [--font-size N] [--text] [--png PREFIX N]
//   one line per page: INDEX START HEIGHT TYPE FOOTNOTES, tab-separated;
//   TYPE is "normal" or "cover", FOOTNOTES the fragments as START+HEIGHT
//   joined by "," ("-" for none). With --text every page line is followed by
//   the text of its lines, each indented by a tab. With --png the first N
//   pages are drawn into PREFIX-INDEX.png. A summary (pages, height) goes to
//   standard error.
// boxes BOOK [--size WxH] [--font-size N]
//   one line per element in document order: PATH X Y WIDTH HEIGHT METHOD,
//   with x and y relative to the parent's box.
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
    bool text = false;
    std::string pngPrefix;
    int pngCount = 0;
};

bool parseOptions(const Args& args, bool pages, LayoutOptions& o) {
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
        } else if (pages && a == "--text") {
            o.text = true;
        } else if (pages && a == "--png" && i + 2 < args.size()) {
            o.pngPrefix = args[++i];
            if (!readIntArg(args, i, 1, 1000, o.pngCount)) return false;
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

int cmdPages(const Args& args) {
    LayoutOptions o;
    if (!parseOptions(args, true, o)) {
        fprintf(stderr,
                "vellumo-cli: pages BOOK [--size WxH] [--font-size N] [--text] [--png PREFIX N]\n");
        return kExitUsage;
    }
    return withLayout(o, [&](ldomDocument* doc, const LVPageList& pages, int height) {
        // Lines by page, for --text.
        std::vector<std::vector<LVString16>> pageText(static_cast<size_t>(pages.length()));
        if (o.text) {
            doc->getRootNode()->visitElements([&](ldomNode* e) {
                int32_t bx = 0, by = 0;
                const LVTextBlock* block = laidOutBlock(e, bx, by);
                if (!block) return;
                for (size_t k = 0; k < block->lines().size(); ++k) {
                    int page = pages.findPage(by + block->lines()[k].y);
                    if (page >= 0)
                        pageText[static_cast<size_t>(page)].push_back(
                            block->lineText(static_cast<int32_t>(k)));
                }
            });
        }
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
            for (const LVString16& t : pageText[static_cast<size_t>(i)]) {
                line.append("\t");
                line.append(encodeUtf8(t));
                line.append("\n");
            }
            writeLine(line);
        }
        for (int i = 0; i < pages.length() && i < o.pngCount; ++i) {
            const LVPageEntry& p = pages[i];
            // A page as the reading view lays it out: margins of 12 px, the
            // page's lines, its footnotes below a separator.
            int margin = 12;
            LVColorDrawBuf buf(o.width + 2 * margin, o.height + 2 * margin, 32);
            buf.clearTo(0xFFFFFF);
            buf.setTextColor(0x000000);
            buf.setBackgroundColor(0xFFFFFF);
            buf.setClipRect(lvRect(margin, margin, margin + o.width, margin + p.height));
            DrawDocument(buf, doc->getRootNode(), margin, margin, o.width, o.height, 0, -p.start,
                         o.height, nullptr, nullptr);
            int y = margin + o.height - 0;
            int32_t notes = 0;
            for (const LVFootnoteFragment& f : p.footnotes) notes += f.height;
            if (notes > 0) {
                y = margin + o.height - notes;
                buf.setClipRect(nullptr);
                buf.fillRect(margin, y - 4, margin + o.width, y - 3, 0x55000000);
                for (const LVFootnoteFragment& f : p.footnotes) {
                    buf.setClipRect(lvRect(margin, y, margin + o.width, y + f.height));
                    DrawDocument(buf, doc->getRootNode(), margin, y, o.width, f.height, 0, -f.start,
                                 o.height, nullptr, nullptr);
                    y += f.height;
                }
            }
            buf.setClipRect(nullptr);
            std::string name = o.pngPrefix + "-" + std::to_string(i) + ".png";
            if (!writeDrawBufPng(buf, name.c_str()))
                fprintf(stderr, "vellumo-cli: cannot write %s\n", name.c_str());
        }
        fprintf(stderr, "pages %d height %d\n", pages.length(), height);
    });
}

int cmdBoxes(const Args& args) {
    LayoutOptions o;
    if (!parseOptions(args, false, o)) {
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
    {"pages", "pages BOOK [--size WxH] [--font-size N] [--text] [--png PREFIX N]",
     "lay the book out and print its pages: index, start, height, "
     "type, footnote fragments",
     1, 8, cmdPages});
const CommandRegistration kBoxes({"boxes", "boxes BOOK [--size WxH] [--font-size N]",
                                  "lay the book out and print every element's box: path, x, y, "
                                  "width, height, render method",
                                  1, 5, cmdBoxes});

}  // namespace
}  // namespace cli
