// The stylesheets of one document: the current stylesheet, the stack of
// saved copies that document fragments push and pop, loading stylesheet
// files from the book's container with their @import chains, and the
// document's own stylesheet (a linked file, HTML head style elements, or the
// FictionBook stylesheet element).
//
// LVDocStyles is the document's DocumentStyler: the writers reach it through
// the hooks while a book is parsed. While it is not active (no element is
// styled during parsing) the parse-time hooks only keep the stack balanced;
// styling applies the document's own rules in a scope of its own
// (push, applyDocumentStyleSheet, fragments' applyNodeStylesheet, pop), so
// the current stylesheet keeps only the application's rules.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "dom/dochooks.h"
#include "foundation/lvstring.h"
#include "layout/css_stylesheet.h"
#include "streams/container.h"

class ldomDocument;
class ldomNode;

class LVDocStyles : public DocumentStyler {
public:
    // @import chains are followed this deep.
    static constexpr int kMaxImportDepth = 10;
    // Larger stylesheet files are not read.
    static constexpr uint32_t kMaxStyleSheetBytes = 1u << 20;

    explicit LVDocStyles(ldomDocument* doc);

    ldomDocument* document() const { return doc_; }
    LVCssStyleSheet& styleSheet() { return sheet_; }
    const LVCssStyleSheet& styleSheet() const { return sheet_; }

    // Clears the stylesheet first when replace is set; then parses text (when
    // not empty) into it. A changed hash is logged.
    void setStyleSheetText(const LVString8& text, bool replace);
    // Reads a stylesheet file of the document's container, with its @import
    // chain, into the current stylesheet. False when it cannot be read.
    bool importStyleSheet(const LVString16& fileName);
    // Parses text, whose relative @import names resolve against codeBase,
    // into the current stylesheet. False for an empty text.
    bool importStyleSheet(const LVString16& codeBase, const LVString8& text);

    // Saves a copy of the current stylesheet; pop makes the most recent copy
    // current again (nothing happens when the stack is empty).
    void pushStyleSheet();
    void popStyleSheet() override;
    size_t stackDepth() const { return stack_.size(); }

    // Adds the document's own stylesheet to the current one; true when one
    // was parsed.
    bool applyDocumentStyleSheet();
    // For a DocFragment element: pushes and parses the stylesheet its
    // StyleSheet attribute names and the text of its first child when that
    // is a stylesheet element. True when a level was left pushed (the
    // caller pops it after the fragment).
    bool applyNodeStylesheet(ldomNode* node);

    // ---- parse-time hooks ----
    bool pushElementStyleSheet(ldomNode* element, const LVString16& value) override;
    void pushStyleSheetLevel() override { pushStyleSheet(); }
    void applyDocumentStyleSheet(ldomDocument& doc) override;
    bool registerFragmentStyleSheet(ldomNode* fragment, const LVString16& css,
                                    const LVString16& href, bool levelPushed) override;

private:
    friend class LVCssImportParser;

    // Whether a fragment's stylesheets apply at all.
    bool fragmentStylesEnabled(const ldomNode* node) const;
    // The fragment's StyleSheet file, pushed on a new level.
    bool pushFragmentFile(const LVString16& fileName);
    // The fragment's stylesheet element text; pushes unless levelPushed.
    bool pushFragmentText(const LVString16& css, const LVString16& href, bool levelPushed);

    ldomDocument* doc_;
    LVCssStyleSheet sheet_;
    std::vector<LVCssStyleSheet> stack_;
    // The decoded text of the stylesheet files read so far from the
    // container fileTextsFrom_, by their path in it: every fragment of a
    // book usually names the same files, and the book does not change while
    // it is open.
    std::vector<std::pair<LVString16, LVString8>> fileTexts_;
    ContainerHandle fileTextsFrom_;
};

// The document's LVDocStyles, or null when it has another styler or none.
LVDocStyles* getDocStyles(ldomDocument* doc);
// The document's LVDocStyles, installed first when it has none.
LVDocStyles& installDocStyles(ldomDocument* doc);

// Reads one stylesheet file through its @import chain; lives for one
// top-level import.
class LVCssImportParser {
public:
    explicit LVCssImportParser(LVDocStyles& styles) : styles_(styles) {}
    bool importText(const LVString16& codeBase, const LVString8& text);
    bool importFile(const LVString16& fileName);

private:
    LVDocStyles& styles_;
    std::vector<LVString16> reading_;  // files being read, to break cycles
    int depth_ = 0;
};

// Reads the @import statement at s ("@import url(name);", "@import 'name';"
// ...); false, s unchanged, when none stands there or its name is empty.
bool readCssImport(const char*& s, LVString8& name);
