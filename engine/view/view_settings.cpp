/*
 * Fills a view's settings container with defaults and allowed-value lists, and expands dollar-sign
 * style names in a style sheet from the "styles." settings. applyViewDefaults does this in one
 * fixed pass: set-if-absent writes, list restrictions through restrict and restrictToList, range
 * clamps through clampInt, and the face choice in applyFaceDefaults. It ends by seeding the CSS
 * declarations in kStyleDefaults. substituteStyleNames later reads those same "styles." keys
 * through the accessor it is given. It copies each value into the text with appendDeclaration, and
 * for "$x.all" it gathers a whole group, skipping names that endsWith matches.
 */
#include "view/view_settings.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>

namespace {

// The list lives only for this call, so restrictToList gets its pointer and count here. Its first
// entry is the value a stored value outside the list falls back to.
void restrict(QLPropAccessor& s, const char* name, std::initializer_list<int32_t> values) {
    s.restrictToList(name, values.begin(), static_cast<int32_t>(values.size()));
}

// The current value (or def) brought into [lo, hi] and written back.
void clampInt(QLPropAccessor& s, const char* name, int32_t def, int32_t lo, int32_t hi) {
    // An absent key gets def clamped. For "qlengine.page.header.font.size" with range 8..32, a
    // stored 40 becomes 32, a stored 3 becomes 8, and an absent key becomes 22.
    s.setInt(name, std::clamp(s.getIntOr(name, def), lo, hi));
}

// Exact, case-sensitive comparison by linear scan; an empty list gives false.
bool hasFace(const StringList8& faces, const LVString8& name) {
    for (const LVString8& f : faces)
        if (f == name) return true;
    return false;
}

// Takes the first of kPreferredDefaultFaces that is registered, else faces[0], and writes it only
// when the key is absent. A stored face that is not registered is then replaced by faces[0], not
// by the preferred one. With faces {"Roboto", "FreeSans"} and a stored "Times", the result is
// "Roboto".
void applyFaceDefaults(QLPropAccessor& s, const StringList8& faces) {
    // Leaves the face keys untouched with no faces, which also keeps faces[0] from being read out
    // of range.
    if (faces.empty()) return;
    LVString8 chosen = faces[0];
    for (const char* preferred : kPreferredDefaultFaces)
        if (hasFace(faces, LVString8(preferred))) {
            chosen = LVString8(preferred);
            break;
        }
    s.setStringIfAbsent("font.face.default", chosen.c_str());
    LVString16 stored;
    s.getString("font.face.default", stored);
    // The stored value is read as 16-bit text, so it is encoded to UTF-8 before it is compared
    // with the 8-bit face names.
    if (!hasFace(faces, encodeUtf8(stored))) s.setString("font.face.default", faces[0]);
}

// Each value is a whole declaration, property and value, so substitution can paste it as it is.
struct StyleDefault {
    const char* key;
    const char* value;
};

// The "styles." values the settings substitution offers.
const StyleDefault kStyleDefaults[] = {
    {"styles.def.align", "text-align: justify"},
    {"styles.def.text-indent", "text-indent: 1.2em"},
    {"styles.def.margin-top", "margin-top: 0em"},
    {"styles.def.margin-bottom", "margin-bottom: 0em"},
    {"styles.def.margin-left", "margin-left: 0em"},
    {"styles.def.margin-right", "margin-right: 0em"},
    {"styles.title.align", "text-align: center"},
    {"styles.title.text-indent", "text-indent: 0em"},
    {"styles.title.margin-top", "margin-top: 0.3em"},
    {"styles.title.margin-bottom", "margin-bottom: 0.3em"},
    {"styles.title.margin-left", "margin-left: 0em"},
    {"styles.title.margin-right", "margin-right: 0em"},
    {"styles.title.font-size", "font-size: 110%"},
    {"styles.title.font-weight", "font-weight: bolder"},
    {"styles.subtitle.align", "text-align: center"},
    {"styles.subtitle.text-indent", "text-indent: 0em"},
    {"styles.subtitle.margin-top", "margin-top: 0.2em"},
    {"styles.subtitle.margin-bottom", "margin-bottom: 0.2em"},
    {"styles.subtitle.font-style", "font-style: italic"},
    {"styles.cite.align", "text-align: justify"},
    {"styles.cite.text-indent", "text-indent: 1.2em"},
    {"styles.cite.margin-top", "margin-top: 0.3em"},
    {"styles.cite.margin-bottom", "margin-bottom: 0.3em"},
    {"styles.cite.margin-left", "margin-left: 1em"},
    {"styles.cite.margin-right", "margin-right: 1em"},
    {"styles.cite.font-style", "font-style: italic"},
    {"styles.epigraph.align", "text-align: left"},
    {"styles.epigraph.text-indent", "text-indent: 1.2em"},
    {"styles.epigraph.margin-top", "margin-top: 0.3em"},
    {"styles.epigraph.margin-bottom", "margin-bottom: 0.3em"},
    {"styles.epigraph.margin-left", "margin-left: 15%"},
    {"styles.epigraph.margin-right", "margin-right: 1em"},
    {"styles.epigraph.font-style", "font-style: italic"},
    {"styles.pre.align", "text-align: left"},
    {"styles.pre.text-indent", "text-indent: 0em"},
    {"styles.pre.margin-top", "margin-top: 0em"},
    {"styles.pre.margin-bottom", "margin-bottom: 0em"},
    {"styles.pre.margin-left", "margin-left: 0em"},
    {"styles.pre.margin-right", "margin-right: 0em"},
    {"styles.pre.font-face", "font-family: \"Courier New\", \"Courier\", monospace"},
    {"styles.poem.align", "text-align: left"},
    {"styles.poem.text-indent", "text-indent: 0em"},
    {"styles.poem.margin-top", "margin-top: 0.3em"},
    {"styles.poem.margin-bottom", "margin-bottom: 0.3em"},
    {"styles.poem.margin-left", "margin-left: 15%"},
    {"styles.poem.margin-right", "margin-right: 1em"},
    {"styles.poem.font-style", "font-style: italic"},
    {"styles.text-author.font-style", "font-style: italic"},
    {"styles.text-author.font-weight", "font-weight: bolder"},
    {"styles.text-author.margin-left", "margin-left: 1em"},
    {"styles.link.text-decoration", "text-decoration: underline"},
    {"styles.footnote-link.font-size", "font-size: 70%"},
    {"styles.footnote-link.vertical-align", "vertical-align: super"},
    {"styles.footnote", "font-size: 70%"},
    {"styles.footnote-title", "font-size: 110%"},
    {"styles.annotation.font-size", "font-size: 90%"},
    {"styles.annotation.margin-left", "margin-left: 1em"},
    {"styles.annotation.margin-right", "margin-right: 1em"},
    {"styles.annotation.font-style", "font-style: italic"},
    {"styles.annotation.align", "text-align: justify"},
    {"styles.annotation.text-indent", "text-indent: 1.2em"},
};

// The leading 8 is the fallback for an out-of-list margin; it appears again in its sorted place.
// The list holds 25 entries.
const int32_t kMargins[] = {8,  0,  1,  2,  3,  4,  5,  8,   10,  12,  14,  15, 16,
                            20, 25, 30, 40, 50, 60, 80, 100, 130, 150, 200, 300};

// A declaration as the substitution adds it: ending in ";" and a blank.
void appendDeclaration(std::string& out, const LVString16& value) {
    std::string v = encodeUtf8(value).c_str();
    out += v;
    // "margin-top: 0em" becomes "margin-top: 0em; ", "x;" becomes "x; ", and an empty value
    // becomes "; ".
    if (v.empty() || v.back() != ';') out += ';';
    out += ' ';
}

bool endsWith(const LVString8& s, const char* tail) {
    size_t n = strlen(tail);
    // The length test runs first, so memcmp never starts before the string's first byte.
    return static_cast<size_t>(s.length()) >= n &&
           memcmp(s.c_str() + s.length() - static_cast<int32_t>(n), tail, n) == 0;
}

}  // namespace

// Defined outside the anonymous namespace to match the extern declaration in the header. Array
// order is the order of preference.
const char* const kPreferredDefaultFaces[5] = {"DejaVu Sans", "FreeSans", "Liberation Sans",
                                               "Arial", "Verdana"};

void applyViewDefaults(QLPropAccessor& s, const std::vector<int>& fontSizes,
                       const StringList8& faces) {
    s.setIntIfAbsent("qlengine.cache.filesize.min", 300000);
    s.setIntIfAbsent("qlengine.cache.forced.filesize.min", 65536);
    s.setIntIfAbsent("qlengine.progress.show.first.page", 1);
    restrict(s, "font.antialiasing.mode", {2, 1, 0});
    s.setHexIfAbsent("font.color.default", 0x00000000);
    s.setHexIfAbsent("background.color.default", 0x00FFFFFF);
    s.setHexIfAbsent("qlengine.page.header.font.color", 0xFF000000);
    s.setIntIfAbsent("qlengine.autosave.bookmarks", 1);
    s.setIntIfAbsent("qlengine.display.full.update.interval", 1);
    restrict(s, "qlengine.display.full.update.interval", {1, 0, 2, 3, 4, 5, 6, 7, 8, 10, 14});
    s.setIntIfAbsent("qlengine.display.turbo.update", 0);

    // Must run before the fallback face is read below, so that the fallback copies the default
    // face chosen here.
    applyFaceDefaults(s, faces);
    s.setStringIfAbsent("qlengine.page.header.font.face", "Arial Narrow, Arial, DejaVu Sans");
    LVString16 face;
    if (s.getString("font.face.default", face))
        s.setStringIfAbsent("qlengine.font.fallback.face", face);

    if (!fontSizes.empty()) {
        // Takes the entry two thirds of the way through the zoom list. For 10 sizes the index is 6
        // (the seventh entry); for 1 size it is 0. size * 2 / 3 is below size for any size of 1 or
        // more, so the index stays in range.
        s.setIntIfAbsent("qlengine.font.size", fontSizes[fontSizes.size() * 2 / 3]);
        s.restrictToList("qlengine.font.size", fontSizes.data(),
                         static_cast<int32_t>(fontSizes.size()));
    }
    // The first 100 is the fallback; 100 also sits in its sorted place further on.
    restrict(s, "qlengine.interline.space", {100, 70,  75,  80,  85,  90,  95,  100, 105, 110, 115,
                                             120, 125, 130, 135, 140, 145, 150, 160, 180, 200});
    restrict(s, "window.rotate.angle", {0, 1, 2, 3});
    restrict(s, "font.face.weight.embolden", {0, 1});
    restrict(s, "qlengine.doc.embedded.styles.enabled", {1, 0});
    restrict(s, "qlengine.doc.embedded.fonts.enabled", {1, 0});
    restrict(s, "font.hinting.mode", {0, 1, 2});
    restrict(s, "window.landscape.pages", {2, 1});
    restrict(s, "qlengine.page.view.mode", {1, 0});
    restrict(s, "qlengine.footnotes", {1, 0});
    restrict(s, "window.status.clock", {0, 1});
    s.setIntIfAbsent("window.status.clock", 1);
    restrict(s, "qlengine.display.inverse", {0, 1});
    restrict(s, "qlengine.bookmarks.icons", {0, 1});
    restrict(s, "font.kerning.enabled", {0, 1});
    s.setIntIfAbsent("qlengine.highlight.bookmarks", 2);
    restrict(s, "qlengine.highlight.bookmarks", {0, 1, 2});
    s.setColorIfInvalid("qlengine.highlight.selection.color", 0xC0C0C0);
    s.setColorIfInvalid("qlengine.highlight.bookmarks.color.comment", 0xA08020);
    s.setColorIfInvalid("qlengine.highlight.bookmarks.color.correction", 0xA04040);
    restrict(s, "window.status.line", {0, 1, 2});
    s.setIntIfAbsent("window.status.line", 0);
    // All four page margins share the one margin list.
    for (const char* side : {"qlengine.page.margin.top", "qlengine.page.margin.bottom",
                             "qlengine.page.margin.left", "qlengine.page.margin.right"})
        s.restrictToList(side, kMargins, static_cast<int32_t>(std::size(kMargins)));
    clampInt(s, "qlengine.page.header.font.size", 22, 8, 32);
    // qlengine.hyphenation.directory is chosen from a list of hyphenation
    // dictionaries; no list exists, so the key is left absent.
    s.setIntIfAbsent("window.status.title", 1);
    s.setIntIfAbsent("window.status.battery", 1);
    s.setIntIfAbsent("window.status.battery.percent", 0);
    s.setIntIfAbsent("window.status.pos.page.count", 1);
    s.setIntIfAbsent("window.status.pos.page.number", 1);
    s.setIntIfAbsent("window.status.pos.percent", 0);
    s.setIntIfAbsent("qlengine.page.header.chapter.marks", 1);
    s.setIntIfAbsent("qlengine.style.floating.punctuation.enabled", 1);
    s.setIntIfAbsent("qlengine.file.txt.preformatted", 0);
    restrict(s, "qlengine.file.txt.preformatted", {0, 1});
    s.setStringIfAbsent("font.gamma", "1.00");
    s.setIntIfAbsent("qlengine.image.scaling.zoomout.block.scale", 1);
    s.setIntIfAbsent("qlengine.image.scaling.zoomout.inline.scale", 0);
    s.setIntIfAbsent("qlengine.image.scaling.zoomin.block.scale", 1);
    s.setIntIfAbsent("qlengine.image.scaling.zoomin.inline.scale", 0);
    s.setIntIfAbsent("qlengine.image.scaling.zoomout.block.mode", 0);
    s.setIntIfAbsent("qlengine.image.scaling.zoomout.inline.mode", 0);
    s.setIntIfAbsent("qlengine.image.scaling.zoomin.block.mode", 0);
    s.setIntIfAbsent("qlengine.image.scaling.zoomin.inline.mode", 0);
    // 50 when absent; a stored 10 rises to 25 and a stored 120 drops to 100.
    clampInt(s, "qlengine.style.space.condensing.percent", 50, 25, 100);
    s.setIntIfAbsent("ql3.file.props.font.size", 22);
    // Runs last and writes only absent keys, so style values already stored are kept.
    for (const StyleDefault& d : kStyleDefaults) s.setStringIfAbsent(d.key, d.value);
}

// Scans byte by byte. UTF-8 bytes outside "$name" pass through unchanged, and the output is
// reserved at the input's size.
std::string substituteStyleNames(const std::string& text, QLPropAccessor& styles) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c != '$') {
            out += c;
            ++i;
            continue;
        }
        // The name starts after "$", and the terminator is not consumed, so it is copied on the
        // next pass. "p { $def.align }" gives "p { text-align: justify;  }" with the defaults
        // seeded by applyViewDefaults.
        size_t start = ++i;
        while (i < text.size() && !strchr(" \t\r\n;}", text[i])) ++i;
        std::string name = text.substr(start, i - start);
        const char* kAll = ".all";
        // Checks for a name ending in ".all"; any other name is looked up as a single key.
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, kAll) == 0) {
            // "title.all": every "title.*" value.
            QLPropRef group = styles.subProps(name.substr(0, name.size() - 3).c_str());
            for (int32_t k = 0; k < group->getCount(); ++k) {
                LVString8 key = group->getName(k);
                // Keys ending in ".day" or ".night" are left out of the group.
                if (endsWith(key, ".day") || endsWith(key, ".night")) continue;
                appendDeclaration(out, group->getValue(k));
            }
        } else {
            LVString16 value;
            // An empty name (a lone "$") or an absent key appends nothing, so the "$name" simply
            // disappears from the output.
            if (!name.empty() && styles.getString(name.c_str(), value))
                appendDeclaration(out, value);
        }
    }
    return out;
}
