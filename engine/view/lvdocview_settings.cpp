// The settings half of LVDocView: the defaults written when a view is made,
// applying one setting with its effect, the view mode toggle, the text
// format option with its reload, the style sheet with its "$" names, and the
// document option commands of doCommand (115, 126, 130, 136, 137).
#include <algorithm>
#include <cstring>

#include "dom/ldomnode.h"
#include "dom/nametables.h"
#include "foundation/log.h"
#include "graphics/font_manager.h"
#include "layout/default_stylesheet.h"
#include "view/lvdocview.h"
#include "view/view_settings.h"

namespace {

LVString16 u(const char* utf8) { return LVString16(utf8); }

bool startsWith(const char* s, const char* prefix) {
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

}  // namespace

// ---- defaults -------------------------------------------------------------------

void LVDocView::applyDefaultProperties(const QLPropRef& settings) {
    if (!settings) return;
    StringList8 faces;
    if (LVFontManager* fm = fontManager()) fm->faceNames(faces);
    applyViewDefaults(*settings, fontSizes_, faces);
}

void LVDocView::applyColorSettings() {
    // Both colours are masked to 24 bits, so any top byte in the stored value is dropped; the
    // header colour below is not masked, and its default keeps its top byte set.
    textColor_ = settings_->getColorOr("font.color.default", 0x000000) & 0xFFFFFF;
    backgroundColor_ = settings_->getColorOr("background.color.default", 0xFFFFFF) & 0xFFFFFF;
    headerColor_ = settings_->getColorOr("qlengine.page.header.font.color", 0xFF000000);
    if (doc_) doc_->highlightSettings().bookColors = settings_->getBoolOr(kBookColorsSetting, true);
    // Cached screens were drawn with the old colours, so they are dropped and redrawn on the next
    // paint.
    screenCache_.clear();
}

// ---- one setting with its effect --------------------------------------------------

void LVDocView::applySetting(const char* name, const LVString16& value) {
    if (!name || !*name) return;
    // The value is stored as text first and then read back as an integer, so every branch below
    // works from n, with 0 as the fallback.
    settings_->setString(name, value);
    int n = settings_->getIntOr(name, 0);
    if (!strcmp(name, "qlengine.font.size")) {
        setFontSizeNearest(n);
        // setFontSizeNearest may pick a different size from the one asked for, so the size
        // actually applied is written back into the setting.
        settings_->setInt(name, fontSize_);
    } else if (!strcmp(name, "qlengine.page.view.mode")) {
        setViewMode(n ? DVM_PAGES : DVM_SCROLL);
    } else if (!strcmp(name, "window.rotate.angle")) {
        // Only the low two bits count as quarter turns: a value of 5 gives rotation 1.
        setRotation(n & 3);
    } else if (!strcmp(name, "font.face.weight.embolden")) {
        setFontWeightIncrement(n ? 300 : 0);
        invalidateLayout();
    } else if (!strcmp(name, "qlengine.doc.embedded.styles.enabled")) {
        doCommand(DCMD_SET_INTERNAL_STYLES, n);
    } else if (!strcmp(name, "qlengine.doc.embedded.fonts.enabled")) {
        doCommand(DCMD_SET_DOC_FONTS, n);
    } else if (!strcmp(name, "qlengine.file.txt.preformatted")) {
        // The setting says "preformatted", which is the inverse of autoformat: a value of 1 calls
        // setTextFormatOptions(false).
        setTextFormatOptions(n == 0);
    } else if (!strcmp(name, "qlengine.footnotes")) {
        if (doc_) doc_->setDocFlag(DOC_FLAG_ENABLE_FOOTNOTES, n != 0);
        invalidateLayout();
    } else if (!strcmp(name, "font.color.default") || !strcmp(name, "background.color.default") ||
               !strcmp(name, "qlengine.page.header.font.color") ||
               !strcmp(name, kBookColorsSetting)) {
        // These exact keys are tested before the "font." prefix branch below; placed after it,
        // font.color.default would go to the font manager instead of the colours.
        applyColorSettings();
    } else if (!strcmp(name, "qlengine.page.header.font.size")) {
        setHeaderFontSize(n);
    } else if (startsWith(name, "qlengine.page.margin.")) {
        // Changing any one margin key re-reads all four sides from the settings, and any side not
        // stored keeps its current margin.
        auto side = [&](const char* key, int current) { return settings_->getIntOr(key, current); };
        setPageMargins(side("qlengine.page.margin.left", marginLeft_),
                       side("qlengine.page.margin.top", marginTop_),
                       side("qlengine.page.margin.right", marginRight_),
                       side("qlengine.page.margin.bottom", marginBottom_));
    } else if (!strcmp(name, "window.landscape.pages")) {
        setVisiblePages(n);
    } else if (!strcmp(name, "qlengine.interline.space")) {
        rememberPosition();
        // The spacing is held to 50..200: 300 becomes 200 and 10 becomes 50.
        interlineSpace_ = std::clamp(n, 50, 200);
        invalidateLayout();
    } else if (!strcmp(name, "qlengine.style.space.condensing.percent")) {
        // The condensing percent is held to 25..100, so 10 becomes 25; without a document only the
        // layout is invalidated.
        if (doc_) doc_->setSpaceCondensingPercent(std::clamp(n, 25, 100));
        invalidateLayout();
    } else if (startsWith(name, "font.") || !strcmp(name, "qlengine.font.fallback.face")) {
        // Antialiasing, hinting, kerning, gamma and faces: the font manager.
        applyFontSettings(*settings_);
        invalidateLayout();
    } else if (startsWith(name, "styles.") || startsWith(name, "qlengine.highlight.")) {
        refreshStyleSheet();
        invalidateLayout();
    } else if (startsWith(name, "window.status.")) {
        screenCache_.clear();
    }
}

// ---- view mode and text format ------------------------------------------------------

void LVDocView::toggleViewMode() { setViewMode(viewMode_ == DVM_PAGES ? DVM_SCROLL : DVM_PAGES); }

int LVDocView::getTextFormatOptions() const {
    // Without a document this returns 1 (autoformat); it returns 0 only while the document's
    // preformatted flag is set.
    return doc_ && doc_->getDocFlag(DOC_FLAG_PREFORMATTED_TEXT) ? 0 : 1;
}

void LVDocView::setTextFormatOptions(bool autoformat) {
    int current = getTextFormatOptions();
    LOG_TRACE("setTextFormatOptions( %d ), current state = %d", autoformat ? 1 : 0, current);
    // When the state already matches, nothing is stored and no reload is requested; for example,
    // current 1 with autoformat true returns here.
    if ((current != 0) == autoformat) return;
    settings_->setInt("qlengine.file.txt.preformatted", autoformat ? 0 : 1);
    if (doc_) doc_->setDocFlag(DOC_FLAG_PREFORMATTED_TEXT, !autoformat);
    // Only plain text is parsed differently by this option, so only that format is read again.
    if (docFormat_ == doc_format_txt) {
        requestReload();
        LOG_TRACE("setTextFormatOptions() -- new value set, reload requested");
    } else {
        LOG_TRACE("setTextFormatOptions() -- doc format is %d, reload is necessary for %d only",
                  docFormat_, static_cast<int>(doc_format_txt));
    }
}

void LVDocView::requestReload() {
    // requestReload also returns at once for formats other than plain text, even when called from
    // elsewhere.
    if (docFormat_ != doc_format_txt) return;
    if (callback_) {
        // A callback that returns true takes over the reload, and nothing here is re-read.
        if (callback_->OnRequestReload()) {
            LOG_INFO(
                "LVDocView::requestReload() : reload request will be processed by external code");
            return;
        }
        callback_->OnLoadFileStart(docProps_->getStringOr("doc.file.name", ""));
    }
    // The new tree has other elements, so a position in the old one may not
    // resolve in it; the share of the book read is kept then.
    int progress = rendered_ ? getProgress() : 0;
    if (stream_) {
        parseDocumentStream();
        checkRender();
        keepProgress(progress);
        return;
    }
    // Without the stream there is nothing to read again unless the book
    // came from a file.
    if (!hasDocument()) return;
    recordPosition();
    const LVString16 fileName = fileName_;
    // Reading the file again needs at least one history entry; with none, only checkRender below
    // runs.
    if (fileHist_.count() > 0) {
        if (LoadDocument(fileName)) {
            restorePosition();
            checkRender();
            keepProgress(progress);
        } else {
            showMessageDocument(LVString16(), u("Error while opening document ") + fileName);
        }
    }
    // This runs on every path that reaches it, including a failed load, so the view is rendered
    // whatever happened.
    checkRender();
}

void LVDocView::keepProgress(int progress) {
    // A pending position wins over the saved share, and a share of 0 or an unrendered view leaves
    // the scroll where it is.
    if (!pending_.isNull() || progress <= 0 || !rendered_) return;
    // The product is taken in 64 bits: a height of 300000 times 9999 would overflow an int. With a
    // height of 80000 and progress 2500, the scroll goes to 20000.
    setScrollPosition(static_cast<int>(static_cast<int64_t>(getFullHeight()) * progress / 10000),
                      true);
}

// ---- style sheet -------------------------------------------------------------------

void LVDocView::setStyleSheet(const std::string& text) {
    styleSheet_ = text;
    // The sheet is rebuilt before the layout is invalidated, so the next layout uses the new text.
    refreshStyleSheet();
    invalidateLayout();
}

std::string LVDocView::effectiveStyleSheet() const {
    // A FictionBook tree (FictionBook, and the text formats read into one)
    // or an HTML one: the same element names mean different things in them.
    // Before the book is read, its format tells.
    ldomNode* root = doc_ ? doc_->getRootNode() : nullptr;
    // The tree counts as read once the root has any child; an empty root falls back to the
    // document format.
    bool read = root && root->getChildCount() > 0;
    bool fictionBook =
        read ? root->findChildElement(ldomNode::kAnyNamespace, ElemFictionBook, 0) != nullptr
             : docFormat_ == doc_format_fb2 || docFormat_ == doc_format_rtf ||
                   docFormat_ == doc_format_txt || docFormat_ == doc_format_txt_bookmark;
    // The "styles." settings supply the values substituted for the "$" names in the user's sheet.
    QLPropRef styles = settings_->subProps("styles.");
    // The sheets are joined in this order: the substituted user sheet, the HTML additions, the
    // book additions, and last the FictionBook or HTML-book additions.
    return substituteStyleNames(styleSheet_, *styles) + kHtmlStyleSheetAdditions +
           kBookStyleSheetAdditions +
           (fictionBook ? kFictionBookStyleSheetAdditions : kHtmlBookStyleSheetAdditions);
}

// ---- the document option commands ----------------------------------------------------

bool LVDocView::runOptionCommand(int cmd, int param, int& result) {
    // result is 1 for every command, handled or not; a return of false tells doCommand the command
    // was not one of these.
    result = 1;
    switch (cmd) {
        case DCMD_TOGGLE_TEXT_FORMAT:
            // A current value of 0 (preformatted) asks for autoformat, and 1 asks for
            // preformatted.
            setTextFormatOptions(getTextFormatOptions() == 0);
            return true;
        case DCMD_TOGGLE_BOLD: {
            // The stored flag is flipped: 0 becomes 1 with a weight increment of 300, and any
            // nonzero value becomes 0.
            int bold = settings_->getIntOr("font.face.weight.embolden", 0) ? 0 : 1;
            settings_->setInt("font.face.weight.embolden", bold);
            setFontWeightIncrement(bold ? 300 : 0);
            invalidateLayout();
            return true;
        }
        case DCMD_SET_INTERNAL_STYLES:
            LOG_TRACE("DCMD_SET_INTERNAL_STYLES(%d)", param);
            // The setting keeps only the low bit of param, while the document flag follows param
            // != 0.
            settings_->setInt("qlengine.doc.embedded.styles.enabled", param & 1);
            if (doc_) doc_->setDocFlag(DOC_FLAG_ENABLE_INTERNAL_STYLES, param != 0);
            invalidateLayout();
            return true;
        case DCMD_SET_TEXT_FORMAT:
            LOG_TRACE("DCMD_SET_TEXT_FORMAT(%d)", param);
            // Any nonzero param selects autoformat; the layout is invalidated even when
            // setTextFormatOptions changed nothing.
            setTextFormatOptions(param != 0);
            invalidateLayout();
            return true;
        case DCMD_SET_DOC_FONTS:
            LOG_TRACE("DCMD_SET_DOC_FONTS(%d)", param);
            settings_->setInt("qlengine.doc.embedded.fonts.enabled", param & 1);
            if (doc_) doc_->setDocFlag(DOC_FLAG_ENABLE_DOC_FONTS, param != 0);
            invalidateLayout();
            return true;
        default:
            return false;
    }
}
