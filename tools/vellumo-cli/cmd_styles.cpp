// vellumo-cli styles: the computed style and render method of every element.
//
// One element per line, in document order, after styling (autoBoxing
// elements included):
//   PATH DISPLAY WHITE-SPACE TEXT-ALIGN FONT-PX WEIGHT ITALIC FAMILY FACES
//   METHOD STYLE-INDEX
// separated by tabs. PATH is the element's position path ("/" for the root),
// FACES the style's font-family name list ("-" when empty). A summary line
// (elements, distinct styles and fonts) goes to standard error.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "book_setup.h"
#include "commands.h"
#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "foundation/lvstring.h"
#include "graphics/font_manager.h"
#include "layout/render_styles.h"
#include "streams/paths.h"
#include "view/lvdocview.h"

namespace cli {
namespace {

// Maps an integer style field to its name by indexing the table, so each table's order must follow
// the field's integer values. A negative or too large value gives "?". For example, display 2
// gives "block", and display 18 gives "?" because kDisplay holds indexes 0 to 17.
const char* keyword(int value, const std::vector<const char*>& names) {
    return value >= 0 && static_cast<size_t>(value) < names.size() ? names[value] : "?";
}

const std::vector<const char*> kDisplay = {"inherit",
                                           "inline",
                                           "block",
                                           "list-item",
                                           "run-in",
                                           "compact",
                                           "marker",
                                           "table",
                                           "inline-table",
                                           "table-row-group",
                                           "table-header-group",
                                           "table-footer-group",
                                           "table-row",
                                           "table-column-group",
                                           "table-column",
                                           "table-cell",
                                           "table-caption",
                                           "none"};
const std::vector<const char*> kWhiteSpace = {"inherit", "normal", "pre", "nowrap"};
const std::vector<const char*> kTextAlign = {"inherit", "left", "right", "center", "justify"};

// Takes one book path and an optional --font-size N (8 to 200, default 24), in any order. A second
// path, or no path at all, prints the usage line and returns kExitUsage. A --font-size given last
// with no value is taken as the book path when none was set yet.
int cmdStyles(const Args& args) {
    int fontSize = 24;
    std::string book;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--font-size" && i + 1 < args.size()) {
            if (!readIntArg(args, i, 8, 200, fontSize)) {
                fprintf(stderr, "vellumo-cli: styles: --font-size takes 8 to 200\n");
                return kExitUsage;
            }
        } else if (book.empty()) {
            book = args[i];
        } else {
            fprintf(stderr, "vellumo-cli: styles BOOK [--font-size N]\n");
            return kExitUsage;
        }
    }
    if (book.empty()) {
        fprintf(stderr, "vellumo-cli: styles BOOK [--font-size N]\n");
        return kExitUsage;
    }
    // The lambda runs on the loaded book, and the command's exit status is whatever withBook
    // returns.
    return withBook(book, fontSize, [&](LVDocView& view, ldomDocument* doc, LVFontRef font) {
        // Styles are applied at the view's width before any element's computed style or render
        // method is read below.
        styleBook(view, doc, view.getWidth(), font);
        LVDocStyleTables* tables = getStyleTables(doc);
        int elements = 0;
        LVString8 line;
        // Each element is visited with its position path, and the one line buffer is cleared and
        // refilled for each.
        walkWithPaths(doc->getRootNode(), [&](ldomNode* n, const LVString8& path) {
            ++elements;
            line.clear();
            line.append(path);
            LVComputedStyle* s = elementStyle(n);
            // Without a computed style, the eight style columns from DISPLAY to FACES each print
            // "-", so METHOD and STYLE-INDEX keep their tab positions.
            if (!s) {
                line.append("\t-\t-\t-\t-\t-\t-\t-\t-\t");
            } else {
                line.append("\t");
                line.append(keyword(s->display, kDisplay));
                line.append("\t");
                line.append(keyword(s->white_space, kWhiteSpace));
                line.append("\t");
                line.append(keyword(s->text_align, kTextAlign));
                line.append("\t");
                line.appendNumber(s->font_size.value);
                line.append("\t");
                // The weight printed is the enum's integer times 100 minus 400 when it lies
                // between css_fw_100 and css_fw_900, and 0 for any other value.
                line.appendNumber(s->font_weight >= css_fw_100 && s->font_weight <= css_fw_900
                                      ? int(s->font_weight) * 100 - 400
                                      : 0);
                line.append("\t");
                line.append(s->font_style == css_fs_italic ? "1" : "0");
                line.append("\t");
                // A zero font_family prints "inherit" rather than a family name.
                line.append(s->font_family ? fontFamilyName(s->font_family) : "inherit");
                line.append("\t");
                line.append(s->font_name.empty() ? LVString8("-") : s->font_name);
                line.append("\t");
            }
            line.append(renderMethodName(n->getRenderMethod()));
            line.append("\t");
            line.appendNumber(n->getStyleIndex());
            line.append("\n");
            // The line is written by its length, so it is printed whole even if a value holds a
            // NUL byte.
            fwrite(line.c_str(), 1, static_cast<size_t>(line.length()), stdout);
            return true;
        });
        // Both counts come from the document's style tables; when getStyleTables gives none, both
        // print 0.
        fprintf(stderr, "elements %d styles %d fonts %d\n", elements,
                tables ? tables->styleCount() : 0, tables ? tables->fontCount() : 0);
    });
}

// Between one and three arguments: BOOK, plus --font-size and its value.
const CommandRegistration kStyles({"styles", "styles BOOK [--font-size N]",
                                   "print each element's computed style and render method: "
                                   "path, display, white-space, align, font px, weight, italic, "
                                   "family, faces, method, style index",
                                   1, 3, cmdStyles});

}  // namespace
}  // namespace cli
