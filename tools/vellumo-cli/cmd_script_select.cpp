// The selection and search commands of `vellumo-cli script`:
//   select X1 Y1 X2 Y2     selects from window point 1 to window point 2
//                          (either order); adds "text", the selected text
//                          with a line feed between blocks
//   select-words X1 Y1 X2 Y2   the same, widened to whole words; "text"
//   word N [start]         moves the selection's end (with start: its start)
//                          by N words, negative backwards (commands 135,
//                          134); "result" and "text"
//   sentence first|next|prev   selects the sentence at the selection or the
//                          top of the screen, the next or the previous one
//                          (commands 131..133); "result" and "text"
//   find TEXT [back] [case]    one step of the reader's search: the hits at
//                          or after the screen's top (back: at or before its
//                          bottom), the next screen of hits when the same
//                          text was searched last, wrapping around the book;
//                          the screen moves to the first hit. "hits": how
//                          many were selected, "text": the selection
//   find-all TEXT [case]   every occurrence in the book: "count", and "hits"
//                          (the first 50) as {"page":N,"text":"...words..."}
//   highlights             the highlights that touch the screen: "highlights"
//                          as {"flags":F,"start":[x,y],"end":[x,y]} in
//                          document coordinates
//   clear                  clears the selection
// Without "case" a search ignores case. Both searches match across inline
// markup and soft hyphens, never across blocks.
#include <string>
#include <vector>

#include "dom/ldomnode.h"
#include "layout/text_block.h"
#include "script_commands.h"
#include "view/lvdocview.h"

namespace cli {
namespace {

bool readPoints(const ScriptLine& line, int (&v)[4], std::string& error, const char* name) {
    for (int i = 0; i < 4; ++i) {
        if (!parseScriptInt(line.args[static_cast<size_t>(i)], INT32_MIN, INT32_MAX, v[i])) {
            error = std::string(name) + " takes two window points: X1 Y1 X2 Y2";
            return false;
        }
    }
    return true;
}

// The ordered range between two window points (ends may be null).
ldomXRange pointRange(LVDocView& view, const int (&v)[4]) {
    ldomIndexedPointer a(view.getNodeByPoint(v[0], v[1]));
    ldomIndexedPointer b(view.getNodeByPoint(v[2], v[3]));
    if (!a.isNull() && !b.isNull() && a.compare(b) > 0) std::swap(a, b);
    return ldomXRange(a, b, 1);
}

bool runSelect(LVDocView& view, const ScriptLine& line, JsonObject& out, std::string& error) {
    int v[4];
    if (!readPoints(line, v, error, "select")) return false;
    view.setSelectionRange(pointRange(view, v));
    out.set("text", view.getSelectionText());
    return true;
}

lvchar16 charAt(const ldomIndexedPointer& p, int delta) {
    ldomNode* n = p.getNode();
    if (!n || !n->isText()) return 0;
    LVString16 s = n->getText();
    int i = p.getOffset() + delta;
    return i >= 0 && i < s.length() ? s[i] : 0;
}

bool inWord(lvchar16 c) { return c != 0 && c != u' '; }

bool runSelectWords(LVDocView& view, const ScriptLine& line, JsonObject& out, std::string& error) {
    int v[4];
    if (!readPoints(line, v, error, "select-words")) return false;
    ldomXRange r = pointRange(view, v);
    ldomIndexedPointer s = r.getStart(), e = r.getEnd();
    if (!s.isNull()) {
        if (!inWord(charAt(s, 0)))
            s.nextVisibleWordStart(true);
        else if (inWord(charAt(s, -1)))
            s.prevVisibleWordStart(true);
    }
    if (!e.isNull() && inWord(charAt(e, -1)) && inWord(charAt(e, 0))) e.nextVisibleWordEnd(true);
    view.setSelectionRange(ldomXRange(s, e, 1));
    out.set("text", view.getSelectionText());
    return true;
}

bool runWord(LVDocView& view, const ScriptLine& line, JsonObject& out, std::string& error) {
    int n = 0;
    bool start = line.args.size() > 1;
    if (!parseScriptInt(line.args[0], -1000000, 1000000, n) || (start && line.args[1] != "start")) {
        error = "word takes a count of words, then optionally start";
        return false;
    }
    out.set("result",
            view.doCommand(start ? DCMD_SELECTION_START_BY_WORDS : DCMD_SELECTION_END_BY_WORDS, n));
    out.set("text", view.getSelectionText());
    return true;
}

bool runSentence(LVDocView& view, const ScriptLine& line, JsonObject& out, std::string& error) {
    const std::string& which = line.args[0];
    int code = which == "first"  ? DCMD_SENTENCE_FIRST
               : which == "next" ? DCMD_SENTENCE_NEXT
               : which == "prev" ? DCMD_SENTENCE_PREV
                                 : 0;
    if (!code) {
        error = "sentence takes first, next or prev";
        return false;
    }
    out.set("result", view.doCommand(code));
    out.set("text", view.getSelectionText());
    return true;
}

// The search text and the trailing option words of a find line.
struct FindRequest {
    std::string text;
    bool back = false;
    bool caseSensitive = false;
};

FindRequest parseFind(const ScriptLine& line, bool allowBack) {
    FindRequest f;
    std::vector<std::string> words = line.args;
    while (words.size() > 1) {
        if (words.back() == "case" && !f.caseSensitive)
            f.caseSensitive = true;
        else if (allowBack && words.back() == "back" && !f.back)
            f.back = true;
        else
            break;
        words.pop_back();
    }
    // The text as written, up to the option words.
    std::string rest = line.rest;
    size_t cut = rest.size();
    for (size_t i = line.args.size(); i > words.size(); --i)
        cut = rest.rfind(line.args[i - 1], cut - 1);
    f.text = rest.substr(0, cut);
    while (!f.text.empty() && (f.text.back() == ' ' || f.text.back() == '\t')) f.text.pop_back();
    return f;
}

// What the last find searched, so that the same search goes on past the
// hits it already showed.
struct LastFind {
    std::string text;
    bool back = false;
    bool caseSensitive = false;
    uint64_t generation = 0;
} lastFind;

bool runFind(LVDocView& view, const ScriptLine& line, JsonObject& out, std::string& error) {
    FindRequest f = parseFind(line, true);
    if (f.text.empty()) {
        error = "find takes a text";
        return false;
    }
    LVString16 pattern = decodeUtf8(f.text.c_str());
    bool again = lastFind.text == f.text && lastFind.back == f.back &&
                 lastFind.caseSensitive == f.caseSensitive &&
                 lastFind.generation == view.getDocumentGeneration();
    lastFind = {f.text, f.back, f.caseSensitive, view.getDocumentGeneration()};
    int hits = view.searchStep(pattern, !f.caseSensitive, f.back, again ? 1 : 0);
    if (!hits) hits = view.searchStep(pattern, !f.caseSensitive, f.back, -1);
    out.set("hits", hits);
    out.set("text", view.getSelectionText());
    return true;
}

bool runFindAll(LVDocView& view, const ScriptLine& line, JsonObject& out, std::string& error) {
    FindRequest f = parseFind(line, false);
    if (f.text.empty()) {
        error = "find-all takes a text";
        return false;
    }
    std::vector<LVSearchHit> hits;
    int count = view.findAll(decodeUtf8(f.text.c_str()), !f.caseSensitive, 50, hits);
    std::vector<JsonValue> list;
    for (const LVSearchHit& h : hits) {
        JsonObject o;
        o.set("page", h.page).set("text", h.context);
        list.push_back(o.value());
    }
    out.set("count", count);
    out.set("hits", JsonValue::array(list));
    return true;
}

bool runHighlights(LVDocView& view, const ScriptLine&, JsonObject& out, std::string&) {
    view.getScreenImage(0);  // lays out and shows the pending position
    lvRect shown = view.getShownDocRect();
    std::vector<JsonValue> list;
    auto add = [&](const std::vector<LVTextMark>& marks) {
        for (const LVTextMark& m : marks) {
            if (m.endY < shown.top || m.startY >= shown.bottom) continue;
            JsonObject o;
            o.set("flags", static_cast<int64_t>(m.flags))
                .set("start",
                     JsonValue::array({JsonValue::number(m.startX), JsonValue::number(m.startY)}))
                .set("end",
                     JsonValue::array({JsonValue::number(m.endX), JsonValue::number(m.endY)}));
            list.push_back(o.value());
        }
    };
    add(view.getSelectionHighlights());
    add(view.getBookmarkHighlights());
    out.set("highlights", JsonValue::array(list));
    return true;
}

bool runClear(LVDocView& view, const ScriptLine&, JsonObject&, std::string&) {
    view.clearSelection();
    return true;
}

const ScriptCommandRegistration kSelection[] = {
    ScriptCommandRegistration({"select", "select X1 Y1 X2 Y2", 4, 4, runSelect}),
    ScriptCommandRegistration({"select-words", "select-words X1 Y1 X2 Y2", 4, 4, runSelectWords}),
    ScriptCommandRegistration({"word", "word N [start]", 1, 2, runWord}),
    ScriptCommandRegistration({"sentence", "sentence first|next|prev", 1, 1, runSentence}),
    ScriptCommandRegistration({"find", "find TEXT [back] [case]", 1, 1000, runFind}),
    ScriptCommandRegistration({"find-all", "find-all TEXT [case]", 1, 1000, runFindAll}),
    ScriptCommandRegistration({"highlights", "highlights", 0, 0, runHighlights}),
    ScriptCommandRegistration({"clear", "clear", 0, 0, runClear}),
};

}  // namespace
}  // namespace cli
