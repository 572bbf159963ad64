// The built-in stylesheet every document starts from, one rule per line.
// The view gives it to each document; the settings code substitutes its
// dollar-sign names (it holds none).
#pragma once

extern const char* const kDefaultStyleSheet;

// Rules the view adds after the built-in stylesheet for HTML elements it
// leaves plain: headings stand out and stay with what follows, inline code
// stays in its sentence, and lists make room for their hanging markers.
extern const char* const kHtmlStyleSheetAdditions;

// Rules for every book, after the two above: each file of a book merged
// from several (EPUB and KF8 parts, CHM pages) starts a page, and what the
// book marks hidden is not shown.
extern const char* const kBookStyleSheetAdditions;

// Rules for books whose tree is HTML (EPUB, KF8, Mobipocket, HTML, CHM):
// the usual look of HTML's inline and sectioning elements (unknown elements
// would take their parent's display), links on the baseline at the text's
// size except note references, and HTML's inline cite.
extern const char* const kHtmlBookStyleSheetAdditions;

// Rules for FictionBook trees: links on the baseline at the text's size
// except note links, and verse, epigraphs and their authors set as a reader
// expects (lines left-aligned, wrapped lines indented, stanzas spaced).
extern const char* const kFictionBookStyleSheetAdditions;
