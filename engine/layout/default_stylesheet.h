// The built-in stylesheet every document starts from, one rule per line.
// The view gives it to each document; the settings code substitutes its
// dollar-sign names (it holds none).
#pragma once

extern const char* const kDefaultStyleSheet;

// Rules the view adds after the built-in stylesheet for HTML elements it
// leaves plain: headings stand out and stay with what follows, inline code
// stays in its sentence, and lists make room for their hanging markers.
extern const char* const kHtmlStyleSheetAdditions;
