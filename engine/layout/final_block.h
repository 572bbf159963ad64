// Filling a final block's paragraph: the element's inline subtree becomes
// the source runs of an LVTextBlock (text with its font, colours, letter
// spacing, indent and line interval; images; list markers; captions of
// block images; run-in headings; line breaks).
#pragma once

#include "layout/text_block.h"

class ldomNode;

// Adds the sources of final block element (its own alignment flags start the
// paragraph) to block, which should be empty. Walks the subtree without
// recursion. The block's settings (image scaling, condensing, highlight,
// floating punctuation) are taken from the document. width is the width the
// block will be formatted at (the base of percent indents; the document's
// page width when 0).
void buildFinalBlock(ldomNode* element, LVTextBlock& block, int32_t width = 0);
