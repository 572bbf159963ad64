// The view settings vocabulary: every key a view writes when it is made,
// with its default and, for most, the values it may take; and the
// substitution of dollar-sign names in a style sheet from the "styles."
// settings.
//
// The view settings container holds the qlengine.*, font.*, window.*,
// background.* and styles.* keys. Only some have a reader (font size, view
// mode, rotation, embolden, the document options, highlight colours, the
// colours and the "styles." values); the others are stored so that a shell
// can show and keep them.
#pragma once

#include <string>
#include <vector>

#include "foundation/props.h"
#include "foundation/stringlist.h"

// The document option commands of LVDocView::doCommand (the other codes are
// LVDocCmd in view/lvdocview.h).
enum LVDocOptionCmd : int {
    DCMD_SET_INTERNAL_STYLES = 130,  // parameter: 1 the book's own styles, 0 none
    DCMD_SET_TEXT_FORMAT = 136,      // parameter: 1 autoformat, 0 preformatted
    DCMD_SET_DOC_FONTS = 137,        // parameter: 1 the book's embedded fonts, 0 none
};

// Writes the defaults into settings, in a fixed order: keys already present
// keep their value unless it is outside the key's list of allowed values
// (then it becomes the list's first value). fontSizes is the zoom list
// (qlengine.font.size gets its entry at index count * 2 / 3); faces the
// registered face names in the font manager's order (font.face.default is
// the first preferred face among them, else the first; an unregistered
// stored face is replaced by the first). Without faces the face keys are
// left as they are.
void applyViewDefaults(QLPropAccessor& settings, const std::vector<int>& fontSizes,
                       const StringList8& faces);

// The faces font.face.default prefers, in order.
extern const char* const kPreferredDefaultFaces[5];

// Copies text, replacing every "$name" (the name ends at a blank, tab, line
// end, ";" or "}" or the text end) from styles, the "styles." view of the
// settings: "$x.all" by the values of every "x.*" key (keys ending in ".day"
// or ".night" left out), any other name by its own value; each value ends in
// "; ". Absent names yield nothing.
std::string substituteStyleNames(const std::string& text, QLPropAccessor& styles);
