// vellumo-cli lines: the formatted lines of every final block of a book.
//
// One line of output per formatted line, in document order:
//   PATH INDEX X WIDTH FLAGS TEXT
// separated by tabs. PATH is the final block's position path, INDEX the
// line's index in the block, X and WIDTH its offset and width in pixels,
// FLAGS "h" when the line ends at a hyphenation place and "-" otherwise.
// TEXT is the line's characters in UTF-8 (a tab written "\t", a backslash
// "\\"), with U+2010 appended where the line was hyphenated. A summary line
// (blocks, lines, hyphenated lines, characters) goes to standard error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "foundation/lvstring.h"
#include "foundation/props.h"
#include "graphics/font_manager.h"
#include "layout/final_block.h"
#include "layout/hyphenation.h"
#include "layout/render_styles.h"
#include "layout/text_block.h"
#include "streams/paths.h"
#include "view/lvdocview.h"

namespace cli {
namespace {

LVString16 absolutePath(const std::string& arg) {
    if (!arg.empty() && arg[0] != '/') {
        if (char* cwd = getcwd(nullptr, 0)) {
            std::string full = std::string(cwd) + "/" + arg;
            free(cwd);
            return localToWide(full.c_str());
        }
    }
    return localToWide(arg.c_str());
}

void appendEscaped(std::string& out, const LVString16& s) {
    LVString8 u = encodeUtf8(s);
    for (int32_t i = 0; i < u.length(); ++i) {
        char ch = u[i];
        if (ch == '\t')
            out += "\\t";
        else if (ch == '\\')
            out += "\\\\";
        else
            out.push_back(ch);
    }
}

int cmdLines(const Args& args) {
    const char* usage =
        "vellumo-cli lines BOOK [--width N] [--font-size N] "
        "[--hyphenation none|algorithm|dictionary]\n";
    int fontSize = 24;
    int width = 600;
    std::string hyph = "none";
    std::string book;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--font-size" && i + 1 < args.size()) {
            fontSize = atoi(args[++i].c_str());
            if (fontSize < 8 || fontSize > 200) {
                fprintf(stderr, "vellumo-cli: lines: --font-size takes 8 to 200\n");
                return kExitUsage;
            }
        } else if (args[i] == "--width" && i + 1 < args.size()) {
            width = atoi(args[++i].c_str());
            if (width < 1 || width > 100000) {
                fprintf(stderr, "vellumo-cli: lines: --width takes 1 to 100000\n");
                return kExitUsage;
            }
        } else if (args[i] == "--hyphenation" && i + 1 < args.size()) {
            hyph = args[++i];
            if (hyph != "none" && hyph != "algorithm" && hyph != "dictionary") {
                fputs(usage, stderr);
                return kExitUsage;
            }
        } else if (book.empty()) {
            book = args[i];
        } else {
            fputs(usage, stderr);
            return kExitUsage;
        }
    }
    if (book.empty()) {
        fputs(usage, stderr);
        return kExitUsage;
    }
    LVString8 folder = programFolder();
    createFontManager(folder);
    registerFontFolder(folder, false);
    LVFontManager* fm = fontManager();
    fm->setHinting(0);
    fm->setFallbackFace(defaultFontFace());
    int rc = kExitOk;
    {
        LVDocViewHandle view(new LVDocView());
        if (!view->LoadDocument(absolutePath(book))) {
            fprintf(stderr, "vellumo-cli: cannot open %s\n", book.c_str());
            rc = kExitLoad;
        } else {
            ldomDocument* doc = view->getDocument();
            LVFontRef font = fm->findFont(fontSize, 400, 0, FontFamilySansSerif, defaultFontFace());
            setRenderProps(doc, width, view->getHeight(), view->getShowCover(), 0, font,
                           view->getInterlineSpace(), view->getSettings());
            styleDocument(doc);
            QLPropRef settings = view->getSettings()->clone();
            settings->setString("qlengine.hyphenation.method", LVString16(hyph.c_str()));
            applyDocumentHyphenation(doc, *settings);
            int blocks = 0, lines = 0, hyphenated = 0;
            int64_t chars = 0;
            std::string out;
            // Final blocks in document order, with their paths.
            struct Frame {
                ldomNode* node;
                int next;
                LVString8 path;
                std::map<uint16_t, int> seen;
            };
            std::vector<Frame> stack;
            stack.push_back({doc->getRootNode(), 0, LVString8(), {}});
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
                int rm = c->getRenderMethod();
                if (rm != rm_final && rm != rm_list_item && rm != rm_table_caption) {
                    if (rm != rm_invisible) stack.push_back({c, 0, path, {}});
                    continue;
                }
                LVTextBlock block;
                buildFinalBlock(c, block, width);
                block.format(width, view->getHeight());
                ++blocks;
                for (size_t li = 0; li < block.lines().size(); ++li) {
                    const LVTextLine& line = block.lines()[li];
                    bool h =
                        line.wordCount > 0 &&
                        (block.words()[line.firstWord + line.wordCount - 1].flags & WordHyphen);
                    LVString16 text = block.lineText(static_cast<int32_t>(li));
                    if (h) text = LVString16(text.c_str(), text.length() - 1);
                    chars += text.length();
                    ++lines;
                    hyphenated += h;
                    out.assign(path.c_str(), static_cast<size_t>(path.length()));
                    out += "\t" + std::to_string(li) + "\t" + std::to_string(line.x) + "\t" +
                           std::to_string(line.width) + (h ? "\th\t" : "\t-\t");
                    appendEscaped(out, text);
                    if (h) out += "\xE2\x80\x90";
                    out += "\n";
                    fwrite(out.data(), 1, out.size(), stdout);
                }
            }
            fprintf(stderr, "blocks %d lines %d hyphenated %d characters %lld\n", blocks, lines,
                    hyphenated, static_cast<long long>(chars));
            setCurrentHyphMethod(nullptr);
        }
    }
    destroyFontManager();
    return rc;
}

const CommandRegistration kLines({"lines",
                                  "lines BOOK [--width N] [--font-size N] "
                                  "[--hyphenation none|algorithm|dictionary]",
                                  "print the formatted lines of every final block: path, line "
                                  "index, x, width, flags (h hyphenated), text",
                                  1, 7, cmdLines});

}  // namespace
}  // namespace cli
