// vellumo-cli script BOOK [--size WxH] [--mode scroll|pages] [--font-size N]
//
// Drives one view of a book with commands read from standard input, one per
// line, and prints one JSON object per line for each. Every object has
//   "cmd"     the line read,
//   "ok"      whether the command ran (false with "error" otherwise),
//   "page"    the current page (from 0), "pages" the page count,
//   "pos"     the scroll position (px), "height" the document height (px),
//   "top"     the reading position's string form,
//   "file"    the current file's name (it changes when a link opens another
//             file),
// then the command's own fields. Blank lines and lines starting with "#"
// are skipped. An unknown command or bad arguments give "ok":false and an
// "error"; the script goes on.
//
// Commands of moving through the book (more groups register their own):
//   cmd CODE [PARAM]      doCommand; adds "result"
//   scroll Y              to document y
//   page N                to page N; adds "result"
//   percent P             to P percent (0..100) of the document height
//   chapter +1|-1         to the next or previous contents entry; "result"
//   point X Y             adds "position" and "rect":[x,y,h] of the tree
//                         position under window point (X, Y)
//   links                 adds "links": the href of each link on the screen
//   link next|prev|first [nowrap]   selects a link; adds "link" (its href,
//                         null when none is selected)
//   follow                follows the selected link; "result"
//   back, forward         the navigation history; "result"
//   bookmark set|go N     numbered bookmark N (set 0: the first free one);
//                         "result", set adds "bookmark"
//   resize WxH            a new window size
//   state                 the common fields and "generation"
//   png FILE              writes the current screen
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "book_setup.h"
#include "commands.h"
#include "dom/ldomnode.h"
#include "graphics/drawbuf.h"
#include "graphics/font_manager.h"
#include "script_commands.h"
#include "view/lvdocview.h"

namespace cli {

namespace {

// A function-local static is built on first call, so registrations made by static initializers in
// any file find the list ready, whatever order those files are initialized in.
std::vector<ScriptCommand>& registry() {
    static std::vector<ScriptCommand> list;
    return list;
}

}  // namespace

// Keeps the list sorted by strcmp on the name. It walks to the first entry not less than the new
// name and inserts there. For example, with {"back","cmd"}, inserting "bookmark" passes "back",
// stops at "cmd" and lands at index 1. An equal name is inserted before the existing one.
ScriptCommandRegistration::ScriptCommandRegistration(const ScriptCommand& c) {
    auto& list = registry();
    auto pos = list.begin();
    while (pos != list.end() && std::strcmp(pos->name, c.name) < 0) ++pos;
    list.insert(pos, c);
}

// The list stays in name order, so callers that print it get commands alphabetically.
const std::vector<ScriptCommand>& scriptCommands() { return registry(); }

// Accepts only a whole base-10 integer within [lo, hi]. For example, "12x" leaves end on 'x' and
// fails, and "99999999999" sets errno and fails. An empty string parses as 0 with *end at the
// terminator, so the explicit empty test is what rejects it. A leading sign such as "+1" is
// accepted.
bool parseScriptInt(const std::string& s, long lo, long hi, int& out) {
    char* end = nullptr;
    errno = 0;
    long v = strtol(s.c_str(), &end, 10);
    if (s.empty() || !end || *end || errno || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

namespace {

// ---- the commands of moving through a book -------------------------------------

JsonValue rangeHref(const ldomXRange& range) {
    // A range whose start has no node, such as an empty selection, becomes JSON null instead of an
    // href.
    ldomNode* node = range.getStart().getNode();
    return node ? JsonValue::string(node->getHRef()) : JsonValue::null();
}

// The code is limited to 0..1000000, and the parameter defaults to 0 when omitted.
bool runCmd(LVDocView& view, const ScriptLine& line, JsonObject& out, std::string& error) {
    int code = 0, param = 0;
    if (!parseScriptInt(line.args[0], 0, 1000000, code) ||
        (line.args.size() > 1 && !parseScriptInt(line.args[1], INT32_MIN, INT32_MAX, param))) {
        error = "cmd takes a command code and an optional integer parameter";
        return false;
    }
    out.set("result", view.doCommand(code, param));
    return true;
}

bool runScroll(LVDocView& view, const ScriptLine& line, JsonObject&, std::string& error) {
    int y = 0;
    if (!parseScriptInt(line.args[0], INT32_MIN, INT32_MAX, y)) {
        error = "scroll takes a document y";
        return false;
    }
    view.setScrollPosition(y, true);
    return true;
}

// The index is not checked against the page count here; showPage's return value goes out as
// "result", so the caller can see whether the move happened.
bool runPage(LVDocView& view, const ScriptLine& line, JsonObject& out, std::string& error) {
    int page = 0;
    if (!parseScriptInt(line.args[0], INT32_MIN, INT32_MAX, page)) {
        error = "page takes a page index";
        return false;
    }
    out.set("result", view.showPage(page, true));
    return true;
}

bool runPercent(LVDocView& view, const ScriptLine& line, JsonObject&, std::string& error) {
    int percent = 0;
    if (!parseScriptInt(line.args[0], 0, 100, percent)) {
        error = "percent takes 0 to 100";
        return false;
    }
    // The product is taken in 64 bits because height times 100 can pass INT32_MAX for tall
    // documents. For example, 30,000,000 px × 100 is 3e9. At 50 percent of 1000 px, y becomes 500.
    int64_t y = static_cast<int64_t>(view.getFullHeight()) * percent / 100;
    view.setScrollPosition(static_cast<int>(y), true);
    return true;
}

bool runChapter(LVDocView& view, const ScriptLine& line, JsonObject& out, std::string& error) {
    int direction = 0;
    // The range -1..1 plus the nonzero test leave exactly -1 and +1. strtol accepts the "+" sign.
    if (!parseScriptInt(line.args[0], -1, 1, direction) || direction == 0) {
        error = "chapter takes +1 or -1";
        return false;
    }
    out.set("result", view.moveByChapter(direction));
    return true;
}

bool runPoint(LVDocView& view, const ScriptLine& line, JsonObject& out, std::string& error) {
    int x = 0, y = 0;
    if (!parseScriptInt(line.args[0], INT32_MIN, INT32_MAX, x) ||
        !parseScriptInt(line.args[1], INT32_MIN, INT32_MAX, y)) {
        error = "point takes a window x and y";
        return false;
    }
    ldomPosition p = view.getNodeByPoint(x, y);
    lvRect r;
    // "rect" is always emitted. When getPositionRect fails, its height is reported as 0, which is
    // how a reader can tell there is no rectangle. "position" is null for a null tree position.
    bool has = getPositionRect(p, r);
    out.set("position", p.isNull() ? JsonValue::null() : JsonValue::string(p.toString()));
    out.set("rect", JsonValue::array({JsonValue::number(r.left), JsonValue::number(r.top),
                                      JsonValue::number(has ? r.height() : 0)}));
    return true;
}

bool runLinks(LVDocView& view, const ScriptLine&, JsonObject& out, std::string&) {
    ldomXRangeList links;
    // There is one entry per link range on the current page, in the order getCurrentPageLinks
    // returns them. An entry is null where a range has no start node.
    view.getCurrentPageLinks(links);
    std::vector<JsonValue> hrefs;
    for (const ldomXRange& r : links) hrefs.push_back(rangeHref(r));
    out.set("links", JsonValue::array(hrefs));
    return true;
}

bool runLink(LVDocView& view, const ScriptLine& line, JsonObject& out, std::string& error) {
    const std::string& which = line.args[0];
    bool wrap = true;
    // The flag is validated before any selection call, so a bad flag leaves the current link
    // selection untouched. Wrapping is on unless the word is exactly "nowrap".
    if (line.args.size() > 1) {
        if (line.args[1] != "nowrap") {
            error = "link takes next, prev or first, then optionally nowrap";
            return false;
        }
        wrap = false;
    }
    ldomXRange chosen;
    if (which == "next") {
        chosen = view.selectNextPageLink(wrap);
    } else if (which == "prev") {
        chosen = view.selectPrevPageLink(wrap);
    } else if (which == "first") {
        chosen = view.selectFirstPageLink();
    } else {
        error = "link takes next, prev or first, then optionally nowrap";
        return false;
    }
    // rangeHref gives null when nothing could be selected.
    out.set("link", rangeHref(chosen));
    return true;
}

bool runFollow(LVDocView& view, const ScriptLine&, JsonObject& out, std::string&) {
    out.set("result", view.followSelectedLink());
    return true;
}

bool runBack(LVDocView& view, const ScriptLine&, JsonObject& out, std::string&) {
    out.set("result", view.historyBack());
    return true;
}

bool runForward(LVDocView& view, const ScriptLine&, JsonObject& out, std::string&) {
    out.set("result", view.historyForward());
    return true;
}

bool runBookmark(LVDocView& view, const ScriptLine& line, JsonObject& out, std::string& error) {
    int number = 0;
    const std::string& what = line.args[0];
    // "set" takes 0 (the first free slot), but "go" rejects 0 because it has no slot to go to.
    // Both are capped at kMaxShortcutBookmark.
    if ((what != "set" && what != "go") ||
        !parseScriptInt(line.args[1], 0, kMaxShortcutBookmark, number) ||
        (what == "go" && number == 0)) {
        error = "bookmark takes set N (0..63) or go N (1..63)";
        return false;
    }
    if (what == "go") {
        out.set("result", view.goShortcutBookmark(number));
        return true;
    }
    QLHistBookmark* b = view.saveShortcutBookmark(number);
    // "result" reports only whether a bookmark object came back. The details are added only in
    // that case.
    out.set("result", b != nullptr);
    if (b) {
        JsonObject o;
        o.set("number", b->shortcut)
            .set("percent", b->percent)
            .set("position", b->startPos)
            .set("title", b->titleText)
            .set("text", b->posText);
        out.set("bookmark", o.value());
    }
    return true;
}

bool runResize(LVDocView& view, const ScriptLine& line, JsonObject&, std::string& error) {
    int w = 0, h = 0;
    char extra = 0;
    // sscanf returns 2 only when nothing follows the height. A trailing character fills extra and
    // returns 3. For example, "600x800px" is rejected while "600x800" passes.
    if (sscanf(line.args[0].c_str(), "%dx%d%c", &w, &h, &extra) != 2 || w < 1 || h < 1) {
        error = "resize takes WIDTHxHEIGHT";
        return false;
    }
    view.Resize(w, h);
    return true;
}

bool runState(LVDocView& view, const ScriptLine&, JsonObject& out, std::string&) {
    // The generation is the value that other commands compare to detect that the document has
    // changed.
    out.set("generation", static_cast<int64_t>(view.getDocumentGeneration()));
    return true;
}

bool runPng(LVDocView& view, const ScriptLine& line, JsonObject&, std::string& error) {
    LVDrawBufRef screen = view.getScreenImage(0);
    if (!screen) {
        error = "nothing to draw";
        return false;
    }
    // line.rest is used rather than args[0] so that a file name containing spaces survives. That
    // is why the registration allows up to 100 words.
    if (!writeDrawBufPng(*screen, line.rest.c_str())) {
        error = "cannot write " + line.rest;
        return false;
    }
    return true;
}

// The array exists only for its constructors, which run during static initialization and insert
// each command into the sorted registry. The minimum and maximum word counts here are enforced by
// runLine before the handler runs, so handlers may index args up to their minimum without
// checking.
const ScriptCommandRegistration kNavigation[] = {
    ScriptCommandRegistration({"cmd", "cmd CODE [PARAM]", 1, 2, runCmd}),
    ScriptCommandRegistration({"scroll", "scroll Y", 1, 1, runScroll}),
    ScriptCommandRegistration({"page", "page N", 1, 1, runPage}),
    ScriptCommandRegistration({"percent", "percent P", 1, 1, runPercent}),
    ScriptCommandRegistration({"chapter", "chapter +1|-1", 1, 1, runChapter}),
    ScriptCommandRegistration({"point", "point X Y", 2, 2, runPoint}),
    ScriptCommandRegistration({"links", "links", 0, 0, runLinks}),
    ScriptCommandRegistration({"link", "link next|prev|first [nowrap]", 1, 2, runLink}),
    ScriptCommandRegistration({"follow", "follow", 0, 0, runFollow}),
    ScriptCommandRegistration({"back", "back", 0, 0, runBack}),
    ScriptCommandRegistration({"forward", "forward", 0, 0, runForward}),
    ScriptCommandRegistration({"bookmark", "bookmark set|go N", 2, 2, runBookmark}),
    ScriptCommandRegistration({"resize", "resize WxH", 1, 1, runResize}),
    ScriptCommandRegistration({"state", "state", 0, 0, runState}),
    ScriptCommandRegistration({"png", "png FILE", 1, 100, runPng}),
};

// ---- the script runner -------------------------------------------------------------

std::string trimmed(const std::string& s) {
    // CR is stripped too, so input with CRLF line ends gives the same commands. An all-blank
    // string yields an empty string.
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Splits on spaces and tabs only, dropping empty pieces. For example, "point  10\t20" gives
// {"point","10","20"}.
std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

// The fields every line carries, after the command ran.
void addState(LVDocView& view, JsonObject& out) {
    // "file" falls back to an empty string when the document property is absent.
    out.set("page", view.getCurrentPage())
        .set("pages", view.getPageCount())
        .set("pos", view.getScrollPosition())
        .set("height", view.getFullHeight())
        .set("top", view.getTopPointer().toString())
        .set("file", view.getDocProps()->getStringOr("doc.file.name", ""));
}

// This expects text already trimmed and non-empty, as cmdScript guarantees, so all[0] exists and
// text begins with it. For example, "png out dir/a.png" gives args {"out","dir/a.png"} and rest
// "out dir/a.png".
std::string runLine(LVDocView& view, const std::string& text) {
    std::vector<std::string> all = words(text);
    ScriptLine line;
    line.text = text;
    line.args.assign(all.begin() + 1, all.end());
    line.rest = trimmed(text.substr(all[0].size()));
    JsonObject extra;
    std::string error;
    bool ok = false;
    const ScriptCommand* command = nullptr;
    // The scan keeps the last match. Because equal names are inserted ahead of earlier ones, the
    // first registration of a duplicated name is the one that runs.
    for (const ScriptCommand& c : scriptCommands())
        if (all[0] == c.name) command = &c;
    if (!command) {
        error = "unknown command: " + all[0];
    } else if (line.args.size() < command->minArgs || line.args.size() > command->maxArgs) {
        error = std::string("usage: ") + command->usage;
    } else {
        ok = command->run(view, line, extra, error);
    }
    // The common fields come first and reflect the view after the command ran, even when it
    // failed.
    JsonObject out;
    out.set("cmd", text).set("ok", ok);
    addState(view, out);
    std::string json = out.json();
    std::string fields = extra.json();
    // Splices the handler's fields into the outer object by dropping extra's braces and inserting
    // before out's closing brace. A length of 2 means extra is "{}" and is skipped. Fields a
    // handler set before failing are still included.
    if (fields.size() > 2) json.insert(json.size() - 1, "," + fields.substr(1, fields.size() - 2));
    if (!ok) {
        JsonObject e;
        e.set("error", error);
        std::string ej = e.json();
        // "error" is spliced in the same way and always ends the object, after any handler fields.
        json.insert(json.size() - 1, "," + ej.substr(1, ej.size() - 2));
    }
    return json;
}

// These defaults apply when the matching option is absent: a 600×800 window, scroll mode, and font
// size 24.
struct ScriptOptions {
    std::string book;
    int width = 600;
    int height = 800;
    int mode = DVM_SCROLL;
    int fontSize = 24;
};

bool parseOptions(const Args& args, ScriptOptions& o) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option given as the last word has no value. It then falls through to the later
        // branches and, since it starts with '-', is reported as unexpected.
        bool hasValue = i + 1 < args.size();
        if (a == "--size" && hasValue) {
            char extra = 0;
            if (sscanf(args[++i].c_str(), "%dx%d%c", &o.width, &o.height, &extra) != 2 ||
                o.width < 1 || o.height < 1 || o.width > 100000 || o.height > 100000) {
                fprintf(stderr, "vellumo-cli: --size takes WIDTHxHEIGHT\n");
                return false;
            }
        } else if (a == "--mode" && hasValue) {
            const std::string& m = args[++i];
            if (m != "scroll" && m != "pages") {
                fprintf(stderr, "vellumo-cli: --mode takes scroll or pages\n");
                return false;
            }
            o.mode = m == "pages" ? DVM_PAGES : DVM_SCROLL;
        } else if (a == "--font-size" && hasValue) {
            if (!parseScriptInt(args[++i], 6, 200, o.fontSize)) {
                fprintf(stderr, "vellumo-cli: --font-size takes 6 to 200\n");
                return false;
            }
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
    return true;
}

int cmdScript(const Args& args) {
    ScriptOptions o;
    if (!parseOptions(args, o)) return kExitUsage;
    LVString8 folder = programFolder();
    createFontManager(folder);
    // Fonts come only from the program's own folder. With none registered, the manager is torn
    // down again before returning.
    if (registerFontFolder(folder, false) <= 0) {
        fprintf(stderr, "vellumo-cli: no fonts (.ttf) found in %s\n", folder.c_str());
        destroyFontManager();
        return kExitLoad;
    }
    fontManager()->setFallbackFace(defaultFontFace());
    int rc = kExitOk;
    {
        LVDocViewHandle view(new LVDocView(32));
        // Size, font size and mode are set before LoadDocument.
        view->Resize(o.width, o.height);
        view->setFontSize(o.fontSize);
        view->setViewMode(o.mode);
        if (!view->LoadDocument(absoluteBookPath(o.book))) {
            // The view's own load message is preferred, with a generic one used when it is empty.
            if (!view->getLoadErrorMessage().empty())
                fprintf(stderr, "%s\n", encodeUtf8(view->getLoadErrorMessage()).c_str());
            else
                fprintf(stderr, "vellumo-cli: cannot open %s\n", o.book.c_str());
            rc = kExitLoad;
        } else {
            std::string input;
            // Reading stops at end of input, and the exit code stays kExitOk however many commands
            // failed.
            while (std::getline(std::cin, input)) {
                std::string text = trimmed(input);
                // Comment detection works on the trimmed line, so an indented "#" line is skipped
                // too.
                if (text.empty() || text[0] == '#') continue;
                std::string json = runLine(*view, text);
                fwrite(json.data(), 1, json.size(), stdout);
                fputc('\n', stdout);
                // Flushing after every reply lets a process that writes one command and waits for
                // its line see the answer straight away.
                fflush(stdout);
            }
        }
    }
    destroyFontManager();
    return rc;
}

// "script" accepts 1 to 10 words after it, and parseOptions validates them.
const CommandRegistration kScript(
    {"script", "script BOOK [OPTIONS]",
     "run commands from standard input (one per line), one JSON object per line; options: "
     "--size WxH, --mode scroll|pages, --font-size N",
     1, 10, cmdScript});

}  // namespace
}  // namespace cli
