// The built-in stylesheet every document starts from, one rule per line.
// The view gives it to each document; the settings code substitutes its
// dollar-sign names (it holds none).
#pragma once

extern const char* const kDefaultStyleSheet;
