// The reading window's input for `vellumo-cli script`: one ReadingController
// for the script's view, driven as the window drives it.
//
//   key NAME              a key: PgDown, PgUp, Down, Up, Home, End, Tab,
//                         Shift+Tab, Return (Enter, KP_Enter), Backspace,
//                         KP_Add, KP_Subtract, Plus, Minus, or the window's
//                         accelerators Ctrl+A (Select All) and Ctrl+C (Copy,
//                         adds "text"); adds "handled"
//   wheel DELTA           a wheel turn (120 a notch, negative scrolls
//                         forward); adds "handled"
//   scrollbar ACTION [V]  (also "bar") line-up, line-down, page-up,
//                         page-down, top, bottom, end-scroll, thumb-track V,
//                         thumb-position V; adds "handled"
//   press X Y, move X Y, release X Y
//                         the left mouse button at window point (X, Y)
//   tick                  one 100 ms timer tick; adds "refresh"
//   select-all            selects the whole book
//   copy                  adds "text": what Copy puts on the clipboard
//   find-in-view TEXT [back] [case]
//                         the Find window's Next: from the screen on, then
//                         wrapping up to the screen; adds "found" and "hits"
//                         (the highlighted hits' texts)
//   status                adds "status": the status bar's page text
#include <string>

#include "dom/ldomdocument.h"
#include "script_commands.h"
#include "view/lvdocview.h"
#include "view/reading_controller.h"

namespace cli {
namespace {

ReadingController& controller() {
    static ReadingController c;
    return c;
}

JsonValue text(const LVString16& s) { return JsonValue::string(s); }

bool runCopy(LVDocView& view, const ScriptLine&, JsonObject& out, std::string&) {
    out.set("text", text(controller().copyText(view)));
    return true;
}

bool runSelectAll(LVDocView& view, const ScriptLine&, JsonObject&, std::string&) {
    controller().selectAll(view);
    return true;
}

bool runKey(LVDocView& view, const ScriptLine& line, JsonObject& out, std::string& error) {
    struct Name {
        const char* name;
        ReadingKey key;
    };
    static const Name kNames[] = {
        {"Backspace", ReadingKey::Backspace},
        {"Tab", ReadingKey::Tab},
        {"Shift+Tab", ReadingKey::Backtab},
        {"Backtab", ReadingKey::Backtab},
        {"Return", ReadingKey::Enter},
        {"Enter", ReadingKey::Enter},
        {"KP_Enter", ReadingKey::Enter},
        {"PgUp", ReadingKey::PageUp},
        {"PgDown", ReadingKey::PageDown},
        {"Home", ReadingKey::Home},
        {"End", ReadingKey::End},
        {"Up", ReadingKey::Up},
        {"Down", ReadingKey::Down},
        {"KP_Add", ReadingKey::KeypadPlus},
        {"KP_Subtract", ReadingKey::KeypadMinus},
        {"Plus", ReadingKey::Other},
        {"Minus", ReadingKey::Other},
        {"Left", ReadingKey::Other},
        {"Right", ReadingKey::Other},
    };
    const std::string& name = line.args[0];
    if (name == "Ctrl+A") {
        controller().selectAll(view);
        out.set("handled", view.hasDocument());
        return true;
    }
    if (name == "Ctrl+C") {
        out.set("handled", view.hasDocument());
        return runCopy(view, line, out, error);
    }
    for (const Name& n : kNames) {
        if (name != n.name) continue;
        out.set("handled", controller().key(view, n.key));
        return true;
    }
    error = "unknown key: " + name;
    return false;
}

bool runWheel(LVDocView& view, const ScriptLine& line, JsonObject& out, std::string& error) {
    int delta = 0;
    if (!parseScriptInt(line.args[0], -32768, 32767, delta)) {
        error = "wheel takes a delta (-32768..32767)";
        return false;
    }
    out.set("handled", controller().wheel(view, delta));
    return true;
}

bool runBar(LVDocView& view, const ScriptLine& line, JsonObject& out, std::string& error) {
    struct Name {
        const char* name;
        ScrollAction action;
        bool value;
    };
    static const Name kActions[] = {
        {"line-up", ScrollAction::LineUp, false},
        {"line-down", ScrollAction::LineDown, false},
        {"page-up", ScrollAction::PageUp, false},
        {"page-down", ScrollAction::PageDown, false},
        {"top", ScrollAction::Top, false},
        {"bottom", ScrollAction::Bottom, false},
        {"end-scroll", ScrollAction::EndScroll, false},
        {"thumb-track", ScrollAction::ThumbTrack, true},
        {"thumb-position", ScrollAction::ThumbPosition, true},
    };
    for (const Name& a : kActions) {
        if (line.args[0] != a.name) continue;
        int value = 0;
        if (a.value != (line.args.size() == 2) ||
            (a.value && !parseScriptInt(line.args[1], INT32_MIN, INT32_MAX, value))) {
            error = std::string(a.name) + (a.value ? " takes a value" : " takes no value");
            return false;
        }
        out.set("handled", controller().scrollBar(view, a.action, value));
        return true;
    }
    error = "unknown scroll-bar action: " + line.args[0];
    return false;
}

bool pointArgs(const ScriptLine& line, int& x, int& y, std::string& error) {
    if (parseScriptInt(line.args[0], INT32_MIN / 2, INT32_MAX / 2, x) &&
        parseScriptInt(line.args[1], INT32_MIN / 2, INT32_MAX / 2, y))
        return true;
    error = "takes a window x and y";
    return false;
}

bool runPress(LVDocView& view, const ScriptLine& line, JsonObject&, std::string& error) {
    int x = 0, y = 0;
    if (!pointArgs(line, x, y, error)) return false;
    controller().press(view, x, y);
    return true;
}

bool runMove(LVDocView& view, const ScriptLine& line, JsonObject&, std::string& error) {
    int x = 0, y = 0;
    if (!pointArgs(line, x, y, error)) return false;
    controller().move(view, x, y);
    return true;
}

bool runRelease(LVDocView&, const ScriptLine& line, JsonObject&, std::string& error) {
    int x = 0, y = 0;
    if (!pointArgs(line, x, y, error)) return false;
    controller().release(x, y);
    return true;
}

bool runTick(LVDocView& view, const ScriptLine&, JsonObject& out, std::string&) {
    out.set("refresh", controller().tick(view));
    return true;
}

bool runFindInView(LVDocView& view, const ScriptLine& line, JsonObject& out, std::string& error) {
    // The flags are the last words; the pattern is what precedes them.
    std::string pattern = line.rest;
    bool reverse = false, caseSensitive = false;
    for (;;) {
        size_t blank = pattern.find_last_of(' ');
        if (blank == std::string::npos) break;
        std::string last = pattern.substr(blank + 1);
        if (last == "back")
            reverse = true;
        else if (last == "case")
            caseSensitive = true;
        else
            break;
        pattern = pattern.substr(0, pattern.find_last_not_of(' ', blank) + 1);
    }
    if (pattern.empty()) {
        error = "find-in-view takes a text";
        return false;
    }
    LVString16 wide = decodeUtf8(pattern.c_str());
    // As the Find window's Next: beyond the screen, then the wrap-around part.
    bool found = controller().findInView(view, wide, 1, reverse, caseSensitive) ||
                 controller().findInView(view, wide, -1, reverse, caseSensitive);
    out.set("found", found);
    std::vector<JsonValue> hits;
    if (found && view.getDocument())
        for (const ldomXRange& r : view.getDocument()->getSelections())
            hits.push_back(text(r.getRangeText(u'\n', 200)));
    out.set("hits", JsonValue::array(hits));
    return true;
}

bool runStatus(LVDocView& view, const ScriptLine&, JsonObject& out, std::string&) {
    out.set("status", text(ReadingController::statusText(view)));
    return true;
}

const ScriptCommandRegistration kReading[] = {
    ScriptCommandRegistration({"key", "key NAME", 1, 1, runKey}),
    ScriptCommandRegistration({"wheel", "wheel DELTA", 1, 1, runWheel}),
    ScriptCommandRegistration({"scrollbar", "scrollbar ACTION [VALUE]", 1, 2, runBar}),
    ScriptCommandRegistration({"bar", "bar ACTION [VALUE]", 1, 2, runBar}),
    ScriptCommandRegistration({"press", "press X Y", 2, 2, runPress}),
    ScriptCommandRegistration({"move", "move X Y", 2, 2, runMove}),
    ScriptCommandRegistration({"release", "release X Y", 2, 2, runRelease}),
    ScriptCommandRegistration({"tick", "tick", 0, 0, runTick}),
    ScriptCommandRegistration({"select-all", "select-all", 0, 0, runSelectAll}),
    ScriptCommandRegistration({"copy", "copy", 0, 0, runCopy}),
    ScriptCommandRegistration(
        {"find-in-view", "find-in-view TEXT [back] [case]", 1, 100, runFindInView}),
    ScriptCommandRegistration({"status", "status", 0, 0, runStatus}),
};

}  // namespace
}  // namespace cli
