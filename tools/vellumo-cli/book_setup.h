// Shared setup of the vellumo-cli commands that load a book and lay it out:
// the program's own faces, the book's absolute path, option values, the
// window options of the commands that go through the reader's view (render,
// info, pages) and the walk over elements with their position paths.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "dom/ldomnode.h"
#include "foundation/lvstring.h"
#include "graphics/lvfont.h"

class LVDocView;
class LVDrawBuf;
class ldomDocument;

namespace cli {

// arg as an absolute path (relative to the working folder).
LVString16 absoluteBookPath(const std::string& arg);

// Reads the value after args[i] as an integer (atoi), advances i and
// checks that it lies in [lo, hi].
bool readIntArg(const Args& args, size_t& i, int lo, int hi, int& out);

// Registers the faces beside the program (no hinting, the default face as
// fallback), loads book and calls fn(view, doc, font) with the sans-serif
// font of fontSize px. Prints the reason and returns kExitLoad when the book
// cannot be opened; the font manager is gone again on return.
int withBook(const std::string& book, int fontSize,
             const std::function<void(LVDocView& view, ldomDocument* doc, LVFontRef font)>& fn);

// Sets the view's render properties with the given page width and font, and
// computes the style of every element.
void styleBook(LVDocView& view, ldomDocument* doc, int width, LVFontRef font);

// The window a book is shown in, as render, info and pages take it:
// --size WxH (600x800), --mode scroll|pages (scroll), --font-size N (24),
// --bpp 32|16|8|4|2|1 (32), --rotate 0-3, --fonts DIR (the faces beside the
// program), --hyphenation none|algorithm|dictionary (none) and one place:
// --page N, --pos Y or --percent P.
struct ViewOptions {
    std::string book;
    std::string fonts;
    std::string hyphenation = "none";
    int width = 600;
    int height = 800;
    int mode = 0;  // DVM_SCROLL
    int fontSize = 24;
    int bpp = 32;
    int rotate = 0;
    long page = -1;
    long pos = -1;
    double percent = -1;
    // Lay the book out in steps, only as far as the screen asked for needs
    // (whole-book figures still complete it).
    bool steps = false;
};

// Options of one command beside the window's: called with args and the
// index of an argument the window options do not know; returns 1 when it
// took the argument (advancing i past any value), 0 when it is not the
// command's, -1 after printing what is wrong with it.
using ExtraOption = std::function<int(const Args& args, size_t& i)>;

// Fills o from args; prints what is wrong and returns false on bad usage.
bool parseViewOptions(const Args& args, const ExtraOption& extra, ViewOptions& o);

// Registers the faces of the --fonts folder (or the program's own); false
// with a message when there is none. The caller destroys the font manager.
bool setUpViewFonts(const ViewOptions& o);

// Loads and lays the book out in view as o asks and moves to the place
// asked for. Prints the reason and returns an exit code other than kExitOk
// on failure.
int openView(LVDocView& view, const ViewOptions& o);

// Writes the view's current screen as PNG; false with a message on failure.
bool writeScreen(LVDocView& view, const std::string& path);

// Calls fn(element, path) for every element in document order, the root
// first with path "/". fn returns whether to visit the element's children.
// Paths are built on the way down, with per-parent counts of each name, so
// that a flat book of many siblings costs linear time.
template <class Fn>
void walkWithPaths(ldomNode* root, Fn&& fn) {
    struct Frame {
        ldomNode* node;
        int next;
        LVString8 path;
        std::map<uint16_t, int> seen;
    };
    if (!fn(root, LVString8("/"))) return;
    std::vector<Frame> stack;
    stack.push_back({root, 0, LVString8(), {}});
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next >= f.node->getChildCount()) {
            stack.pop_back();
            continue;
        }
        ldomNode* c = f.node->getChildNode(f.next++);
        if (!c || !c->isElement()) continue;
        int n = ++f.seen[c->getNodeId()];
        LVString8 path = f.path;
        path.append("/");
        path.append(encodeUtf8(c->getNodeName()));
        path.append("[");
        path.appendNumber(n);
        path.append("]");
        if (fn(c, path)) stack.push_back({c, 0, path, {}});
    }
}

}  // namespace cli
