// Hooks a document offers to the code that styles it while it is parsed and
// to the store of its binary objects (images, fonts). The writers call them
// at fixed points; the defaults do nothing, so a document without a styler or
// blob store still builds a complete tree.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/log.h"
#include "foundation/lvstring.h"
#include "streams/stream.h"

class ldomDocument;
class ldomNode;
class DocCacheFile;
class SerialBuffer;
class TimeLimit;
struct ldomEmbeddedFont;

// Styling while parsing. A styler that reports isActive() is asked to style
// every element as it is opened and closed; the stylesheet calls are made
// whether or not it is active, since a stylesheet found early in a book
// applies to everything after it.
class DocumentStyler {
public:
    virtual ~DocumentStyler() = default;

    // True once the document has its default style: elements are then styled
    // as they are parsed.
    virtual bool isActive() const { return false; }

    // An element carries a StyleSheet attribute naming a stylesheet: parse
    // it and push it on the document's stylesheet stack. True when a level
    // was pushed (the writer pops it when the element closes).
    virtual bool pushElementStyleSheet(ldomNode* element, const LVString16& value) {
        (void)element;
        (void)value;
        return false;
    }
    // Pushes an empty level (the level a book's own stylesheet goes into).
    virtual void pushStyleSheetLevel() {}
    // Pops the level pushed last.
    virtual void popStyleSheet() {}
    // Parses the document's own stylesheet (the linked file, or the
    // FictionBook stylesheet element) into the current level.
    virtual void applyDocumentStyleSheet(ldomDocument& doc) { (void)doc; }
    // A merged file's stylesheet text (a `stylesheet` element under a
    // DocFragment) with the base its relative references resolve against.
    // levelPushed tells that the fragment already pushed a level (its
    // StyleSheet attribute). True when a new level was pushed, which the
    // writer pops when the fragment closes.
    virtual bool registerFragmentStyleSheet(ldomNode* fragment, const LVString16& css,
                                            const LVString16& href, bool levelPushed) {
        (void)fragment;
        (void)css;
        (void)href;
        (void)levelPushed;
        return false;
    }

    // Computes the style of an element whose attributes are all known;
    // returns whether the element is a block. Only called when active.
    virtual bool initElementStyle(ldomNode* element) {
        (void)element;
        return false;
    }
    // The element and its subtree are complete: settle its render method.
    // Only called when active.
    virtual void finishElement(ldomNode* element) { (void)element; }
    // Parsing is over: style the root and finish the render context. Only
    // called when active, once per document load.
    virtual void finalizeDocument(ldomDocument& doc) { (void)doc; }
};

// The computed styles of a document, kept by the layout library. The
// document library asks it how an element is displayed once styles exist.
class DocumentStyleData {
public:
    virtual ~DocumentStyleData() = default;
    // The element's computed display (ElementDisplay values), or -1 when the
    // element has no computed style.
    virtual int elementDisplay(const ldomNode* element) const {
        (void)element;
        return -1;
    }
};

// Where the binary objects of a book go. Names are stored without the
// "@blob#" prefix that `src` references put in front of them.
class DocumentBlobSink {
public:
    virtual ~DocumentBlobSink() = default;
    // True when the bytes were stored.
    virtual bool addBlob(const LVString16& name, const uint8_t* data, int32_t size) {
        (void)data;
        LOG_DEBUG("blob %s (%d bytes) not stored: the document has no blob store",
                  encodeUtf8(name).c_str(), static_cast<int>(size));
        return false;
    }
    // A stream over the blob stored under name; null when there is none.
    virtual StreamHandle openBlob(const LVString16& name) {
        (void)name;
        return StreamHandle();
    }
    // The document got a cache file (null: it lost it): blobs held in
    // memory are written there, or a store holding none reads the stored
    // blob index. False when that fails.
    virtual bool attachCacheFile(DocCacheFile* file) {
        (void)file;
        return true;
    }
    // Writes the blobs still in memory and the blob index: 0 done, 1 the
    // limit expired (call again), 2 error.
    virtual int saveToCache(const TimeLimit& limit) {
        (void)limit;
        return 0;
    }
    // Forgets every blob.
    virtual void clear() {}
    virtual int count() const { return 0; }
    // The names of the stored blobs, in the order they were first stored.
    virtual std::vector<LVString16> names() const { return {}; }
};

// What the document cache needs from the libraries that style, lay out and
// draw a document: the computed styles and the laid-out paragraphs, which
// it stores as opaque records, and the font manager, which must know the
// fonts a restored book carries. The defaults store and restore nothing.
class DocumentCacheHooks {
public:
    virtual ~DocumentCacheHooks() = default;
    // Writes the computed styles; false when the document has none to store.
    virtual bool saveStyles(ldomDocument& doc, SerialBuffer& buf) {
        (void)doc;
        (void)buf;
        return false;
    }
    // Writes what drawing needs besides the boxes to show the stored layout
    // again; false when the document is not laid out.
    virtual bool saveLayout(ldomDocument& doc, SerialBuffer& buf) {
        (void)doc;
        (void)buf;
        return false;
    }
    // Hands back stored styles and layout (either may be empty). They are
    // checked against the render context at the next layout, and used only
    // when nothing that decides the layout changed.
    virtual void restoreRender(ldomDocument& doc, std::vector<uint8_t> styles,
                               std::vector<uint8_t> layout) {
        (void)doc;
        (void)styles;
        (void)layout;
    }
    // Drops what restoreRender kept and any styles computed from it.
    virtual void discardRender(ldomDocument& doc) { (void)doc; }
    // Registers one of the book's fonts for the document; false on failure.
    virtual bool registerFont(ldomDocument& doc, const ldomEmbeddedFont& font) {
        (void)doc;
        (void)font;
        return true;
    }
    // Unregisters every font registered for the document.
    virtual void dropFonts(ldomDocument& doc) { (void)doc; }
};

// What the drawing code keeps of a document's pictures (decoded at the sizes
// they are drawn at). The document owns it, so that it goes with the book,
// and never looks inside.
class DocumentImageCache {
public:
    virtual ~DocumentImageCache() = default;
    virtual void clear() {}
};

// A font a book carries (an @font-face rule of its style sheets): the path
// of the font file in the book's container, the family the rule names and
// its style. The document keeps the list; registering the fonts with the
// font manager is the business of whoever draws the document.
struct ldomEmbeddedFont {
    LVString16 url;
    LVString8 face;
    bool bold = false;
    bool italic = false;
};
