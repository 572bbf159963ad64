/*
 * Decides an element's display, preferring the computed style when the document has one and the
 * predefined defaults otherwise, and walks up parents to find the nearest block.
 */
#include "dom/nodedisplay.h"

#include "dom/dochooks.h"
#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"

uint8_t nodeDisplay(const ldomNode* node) {
    if (!node || !node->isElement()) return DisplayInline;
    const ldomDocument* doc = node->getDocument();
    if (doc && doc->styleData()) {
        int display = doc->styleData()->elementDisplay(node);
        // A negative result means there is no computed value, so the defaults below apply.
        if (display >= 0) return static_cast<uint8_t>(display);
    }
    uint16_t id = node->getNodeId();
    if (id == ElemHead) return DisplayNone;
    if (const ElementDefProps* props = node->getElementTypePtr())
        return props->display == DisplayInherit ? uint8_t(DisplayInline) : props->display;
    // `script` is not predefined, so its id differs from document to document.
    if (id && doc && id == doc->findElementNameIndex(constString16("script"))) return DisplayNone;
    return DisplayInline;
}

ldomNode* finalBlockOf(ldomNode* node) {
    for (ldomNode* n = node; n; n = n->getParentNode())
        if (n->isElement() && isBlockDisplay(nodeDisplay(n))) return n;
    return nullptr;
}
