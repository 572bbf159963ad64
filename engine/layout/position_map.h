// Document points and tree positions: the two mappings through which a
// click becomes a place in the book and a place in the book becomes
// something drawn (the reading position, links, selections, search hits,
// bookmarks). Both work on the laid-out document (block_layout.h), in
// document coordinates (x from the left edge of the text area, y from the
// top of the strip), and both answer "nothing" before layout.
#pragma once

#include <cstdint>

#include "dom/position.h"
#include "graphics/drawbuf.h"

class ldomDocument;

// Point -> position.
//  - The final block: the one whose box holds the point, else the nearest
//    one by y (then by x) among the boxes around it.
//  - Inside the block's vertical extent: the line holding y, the word
//    holding x (the line's first or last word when x lies beside them) and
//    the character under x; the right half of a character gives the
//    position after it.
//  - Above the block: its first text position; below it: the position
//    after its last character. So a point above the document's text maps to
//    the first text position, one below it to the last, and a point in the
//    gap between two blocks to the nearer block's edge.
//  - A final block without text (an image, an empty paragraph) gives the
//    block element with offset 0; an image inside a line gives the image
//    element with offset 0.
// The null position before layout or when no final block is laid out.
ldomPosition createXPointer(ldomDocument* doc, int32_t x, int32_t y);

// Position -> rectangle, in document coordinates: top-left corner and the
// height of the position's line.
//  - Text position: left = the left edge of the character at the offset (the
//    right edge of the last character for a position after the text), top
//    and bottom = its line's; right = the character's right edge. A
//    character the layout does not show (a collapsed blank) takes the
//    rectangle of the next shown character of the node, else of the previous
//    one.
//  - Element position (offset -1): an image in a line, its rectangle in the
//    line; any other element, its box.
//  - Child-index position: the start of that child, or of the first child
//    after it that is shown; an index at the child count (or with nothing
//    shown from it on) gives the end of the element's last shown text, else
//    the bottom-left corner of its box.
// False, with rect (-1, -1, -1, -1), when the position has none: null, not
// laid out, or inside something that is not shown.
bool getPositionRect(const ldomPosition& pos, lvRect& rect);

// The top-left corner of getPositionRect: x, y; both -1 when there is none.
struct lvPoint {
    int x = -1;
    int y = -1;
    bool operator==(const lvPoint&) const = default;
};
lvPoint getPositionPoint(const ldomPosition& pos);
