// Shared setup of the vellumo-cli commands that load a book and lay it out:
// the program's own faces, the book's absolute path, option values and the
// walk over elements with their position paths.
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
