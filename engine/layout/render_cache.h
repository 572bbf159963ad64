// What a document's cache file keeps of its styles and layout.
//
// The document library stores these records as opaque blocks through the
// hooks installed here; this file gives them their form and decides, at
// the next layout, whether a restored document can keep its stored layout:
// only when the stored styles are those the current stylesheet gives and
// nothing that decides the layout changed (the render context: page size,
// document flags, style and stylesheet hashes). Then no paragraph is laid
// out again; each is formatted when it is first drawn, at the width it had.
//
// Layout record ("QLLAYOUT", block 18): the strip's height, the number of
// laid-out paragraphs, then per paragraph (by element index, ascending) the
// element index, its width and the origin of its text inside its box, and
// "QLLAYOUT" again.
#pragma once

class ldomDocument;

// Gives doc the hooks the document cache calls: styles and layout from this
// library, the book's fonts through the font manager.
void installRenderCacheHooks(ldomDocument* doc);

// Run by the render entry once the render properties are set: takes the
// styles and layout restored from the cache file (at most once). Returns
// true when the stored layout stands and needs no new layout.
bool adoptRestoredRender(ldomDocument* doc);
