// vellumo-cli lines: the formatted lines of every final block of a book.
//
// One line of output per formatted line, in document order:
//   PATH INDEX X WIDTH FLAGS TEXT
// separated by tabs. PATH is the final block's position path, INDEX the
// line's index in the block, X and WIDTH its offset and width in pixels,
// FLAGS "h" when the line ends at a hyphenation place and "s" when some of
// its words were shaped by their fonts (both may stand), "-" otherwise.
// TEXT is the line's characters in UTF-8 (a tab written "\t", a backslash
// "\\"), with U+2010 appended where the line was hyphenated. A summary line
// (blocks, lines, hyphenated lines, characters) goes to standard error.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "book_setup.h"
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
            if (!readIntArg(args, i, 8, 200, fontSize)) {
                fprintf(stderr, "vellumo-cli: lines: --font-size takes 8 to 200\n");
                return kExitUsage;
            }
        } else if (args[i] == "--width" && i + 1 < args.size()) {
            if (!readIntArg(args, i, 1, 100000, width)) {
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
    return withBook(book, fontSize, [&](LVDocView& view, ldomDocument* doc, LVFontRef font) {
        styleBook(view, doc, width, font);
        QLPropRef settings = view.getSettings()->clone();
        settings->setString("qlengine.hyphenation.method", LVString16(hyph.c_str()));
        applyDocumentHyphenation(doc, *settings);
        int blocks = 0, lines = 0, hyphenated = 0, shapedLines = 0;
        int64_t chars = 0;
        std::string out;
        // Final blocks in document order, with their paths; the walk
        // does not go into them or into invisible elements.
        ldomNode* root = doc->getRootNode();
        walkWithPaths(root, [&](ldomNode* c, const LVString8& path) {
            if (c == root) return true;
            int rm = c->getRenderMethod();
            if (rm != rm_final && rm != rm_list_item && rm != rm_table_caption)
                return rm != rm_invisible;
            LVTextBlock block;
            buildFinalBlock(c, block, width);
            block.format(width, view.getHeight());
            ++blocks;
            for (size_t li = 0; li < block.lines().size(); ++li) {
                const LVTextLine& line = block.lines()[li];
                bool h = line.wordCount > 0 &&
                         (block.words()[line.firstWord + line.wordCount - 1].flags & WordHyphen);
                bool shaped = false;
                for (int32_t wi = 0; wi < line.wordCount; ++wi)
                    shaped |= (block.words()[line.firstWord + wi].flags & WordShaped) != 0;
                std::string flags = std::string(h ? "h" : "") + (shaped ? "s" : "");
                if (flags.empty()) flags = "-";
                LVString16 text = block.lineText(static_cast<int32_t>(li));
                if (h) text = LVString16(text.c_str(), text.length() - 1);
                chars += text.length();
                ++lines;
                hyphenated += h;
                shapedLines += shaped;
                out.assign(path.c_str(), static_cast<size_t>(path.length()));
                out += "\t" + std::to_string(li) + "\t" + std::to_string(line.x) + "\t" +
                       std::to_string(line.width) + "\t" + flags + "\t";
                appendEscaped(out, text);
                if (h) out += "\xE2\x80\x90";
                out += "\n";
                fwrite(out.data(), 1, out.size(), stdout);
            }
            return false;
        });
        fprintf(stderr, "blocks %d lines %d hyphenated %d shaped %d characters %lld\n", blocks,
                lines, hyphenated, shapedLines, static_cast<long long>(chars));
        setCurrentHyphMethod(nullptr);
    });
}

const CommandRegistration kLines({"lines",
                                  "lines BOOK [--width N] [--font-size N] "
                                  "[--hyphenation none|algorithm|dictionary]",
                                  "print the formatted lines of every final block: path, line "
                                  "index, x, width, flags (h hyphenated, s shaped), text",
                                  1, 7, cmdLines});

}  // namespace
}  // namespace cli
