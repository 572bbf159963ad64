/*
 * Keeps one document's current stylesheet and a stack of saved copies, and fills the stylesheet
 * from the document itself. Each import goes through a short-lived LVCssImportParser that parses
 * into sheet_. The document stylesheet comes from a linked file or HTML head style elements, and
 * the FictionBook stylesheet element is used only when neither exists. The fragment paths push a
 * level before parsing and pop it when nothing parsed, so a true result leaves one level for the
 * caller to pop.
 */
#include "layout/doc_styles.h"

#include <memory>

#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "dom/nametables.h"
#include "foundation/log.h"
#include "streams/paths.h"

LVDocStyles::LVDocStyles(ldomDocument* doc) : doc_(doc), sheet_(doc) {}

void LVDocStyles::setStyleSheetText(const LVString8& text, bool replace) {
    // The hash is read before and after, so a log line appears only when the result differs from
    // what was held.
    uint32_t before = sheet_.getHash();
    if (replace) sheet_.clear();
    if (!text.empty()) sheet_.parse(text.c_str());
    uint32_t after = sheet_.getHash();
    if (after != before) LOG_DEBUG("New stylesheet hash: %08x", after);
}

bool LVDocStyles::importStyleSheet(const LVString16& fileName) {
    LVCssImportParser parser(*this);
    return parser.importFile(fileName);
}

bool LVDocStyles::importStyleSheet(const LVString16& codeBase, const LVString8& text) {
    LVCssImportParser parser(*this);
    return parser.importText(codeBase, text);
}

// Stores a full copy, so later parsing into sheet_ does not reach the saved level.
void LVDocStyles::pushStyleSheet() { stack_.push_back(sheet_); }

void LVDocStyles::popStyleSheet() {
    if (stack_.empty()) {
        LOG_ERROR("stylesheet stack is empty: nothing to restore");
        return;
    }
    // Replacing sheet_ wholesale discards every rule parsed since the matching push.
    sheet_ = std::move(stack_.back());
    stack_.pop_back();
}

bool LVDocStyles::applyDocumentStyleSheet() {
    if (!doc_->getDocFlag(DOC_FLAG_ENABLE_INTERNAL_STYLES)) {
        LOG_TRACE("applyDocumentStyleSheet() : DOC_FLAG_ENABLE_INTERNAL_STYLES is disabled");
        return false;
    }
    bool found = false;
    bool applied = false;
    const LVString16& file = doc_->getStylesheetFileName();
    // found is set before the import, so a linked file that fails to load still rules out the
    // FictionBook fallback below. Without a container the link is ignored.
    if (!file.empty() && doc_->getContainer()) {
        found = true;
        if (importStyleSheet(file)) {
            LOG_DEBUG(
                "applyDocumentStyleSheet() : Using document stylesheet from link/stylesheet "
                "from %s",
                encodeUtf8(file).c_str());
            applied = true;
        }
    }
    ldomNode* root = doc_->getRootNode();
    if (!root) return applied;
    // The style elements of an HTML head, in document order.
    static const uint16_t kHeadPath[] = {ElemHtml, ElemHead, 0};
    if (ldomNode* head = root->findChildElement(kHeadPath)) {
        LVString16 codeBase;
        doc_->getProps()->getString("doc.file.code.base", codeBase);
        for (int i = 0; i < head->getChildCount(); ++i) {
            ldomNode* child = head->getChildNode(i);
            if (!child || !child->isElement() || child->getNodeId() != ElemStyle) continue;
            LVString16 type = child->getAttributeValue(AttrType);
            type.toLower();
            // The type is lower-cased first, so "TEXT/CSS" counts, and a style element with no
            // type is read as CSS too.
            if (!type.empty() && type != "text/css") continue;
            found = true;
            if (importStyleSheet(codeBase, child->getText8())) applied = true;
        }
    }
    // A link or head style element ends the search even when its import failed.
    if (found) return applied;
    static const uint16_t kFb2Path[] = {ElemFictionBook, ElemStylesheet, 0};
    ldomNode* node = root->findChildElement(kFb2Path);
    if (!node) {
        LOG_TRACE(
            "applyDocumentStyleSheet() : No internal FB2 stylesheet found under "
            "/FictionBook/stylesheet");
        return false;
    }
    LVString8 text = node->getText8();
    if (text.empty()) {
        LOG_TRACE("applyDocumentStyleSheet() : stylesheet under /FictionBook/stylesheet is empty");
        return false;
    }
    LOG_DEBUG("applyDocumentStyleSheet() : Using internal FB2 document stylesheet:\n%s",
              text.c_str());
    return sheet_.parse(text.c_str());
}

bool LVDocStyles::fragmentStylesEnabled(const ldomNode* node) const {
    return node && node->isElement() && node->getNodeId() == ElemDocFragment &&
           doc_->getDocFlag(DOC_FLAG_ENABLE_INTERNAL_STYLES) && doc_->getContainer();
}

bool LVDocStyles::pushFragmentFile(const LVString16& fileName) {
    if (fileName.empty()) return false;
    pushStyleSheet();
    if (importStyleSheet(fileName)) return true;
    // Popping here means a false result leaves the stack as it was.
    popStyleSheet();
    return false;
}

bool LVDocStyles::pushFragmentText(const LVString16& css, const LVString16& href,
                                   bool levelPushed) {
    // A level already pushed for the fragment's file is reused, so the file and the inline text
    // share one level and the caller pops once.
    if (!levelPushed) pushStyleSheet();
    // The href names the fragment's file (or its folder): relative names
    // resolve against that folder.
    if (importStyleSheet(extractPath(href, false), encodeUtf8(css))) return true;
    if (!levelPushed) popStyleSheet();
    return false;
}

bool LVDocStyles::applyNodeStylesheet(ldomNode* node) {
    LOG_TRACE("ldomNode::applyNodeStylesheet()");
    if (!fragmentStylesEnabled(node)) return false;
    bool pushed = false;
    if (node->hasAttribute(AttrStyleSheet))
        pushed = pushFragmentFile(node->getAttributeValue(AttrStyleSheet));
    ldomNode* first = node->getChildCount() > 0 ? node->getChildNode(0) : nullptr;
    if (first && first->isElement() && first->getNodeId() == ElemStylesheet) {
        // Example: if the file imports and the text fails, the result is true for the file's
        // level. If there is no file and the text parses, the result is also true, for the level
        // pushFragmentText pushed.
        if (pushFragmentText(first->getText(), first->getAttributeValue(AttrHref), pushed))
            return true;
    }
    return pushed;
}

bool LVDocStyles::pushElementStyleSheet(ldomNode* element, const LVString16& value) {
    if (!isActive() || !fragmentStylesEnabled(element)) return false;
    return pushFragmentFile(value);
}

void LVDocStyles::applyDocumentStyleSheet(ldomDocument& doc) {
    (void)doc;
    if (isActive()) applyDocumentStyleSheet();
}

bool LVDocStyles::registerFragmentStyleSheet(ldomNode* fragment, const LVString16& css,
                                             const LVString16& href, bool levelPushed) {
    if (!isActive() || !fragmentStylesEnabled(fragment)) return false;
    // True only when this call pushed the level. With levelPushed set, a successful parse goes
    // into the caller's level, and false tells the caller there is nothing new to pop.
    return pushFragmentText(css, href, levelPushed) && !levelPushed;
}

LVDocStyles* getDocStyles(ldomDocument* doc) {
    return doc ? dynamic_cast<LVDocStyles*>(&doc->styler()) : nullptr;
}

LVDocStyles& installDocStyles(ldomDocument* doc) {
    if (LVDocStyles* styles = getDocStyles(doc)) return *styles;
    // The raw pointer is read before the move, because the unique_ptr is empty afterwards and the
    // document then owns the object.
    auto styles = std::make_unique<LVDocStyles>(doc);
    LVDocStyles* raw = styles.get();
    doc->setStyler(std::move(styles));
    return *raw;
}
