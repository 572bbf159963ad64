/*
 * Turns parser events into a document tree through a stack of open elements: OnStart pushes the
 * document root as entry 0, each open tag pushes an entry, and text goes into the innermost entry.
 * closeTop retires an entry in a fixed order: element-specific steps and the onElementClosed hook,
 * persisting the node, deciding a pending table-of-contents item, styling, and then checking
 * whether the parse should stop. openCount_ counts open entries by element id, so isOpen is a
 * lookup and findOpen scans only when the id is open. A section's contents item is decided when a
 * nested section's body starts or when the section closes, always outermost first.
 */
#include "dom/writer.h"

#include <algorithm>

#include "dom/dochooks.h"
#include "dom/ldomdocument.h"
#include "dom/ldomnode.h"
#include "dom/range.h"
#include "dom/toc.h"
#include "dom/writerutil.h"
#include "foundation/coroutine.h"
#include "foundation/log.h"
#include "foundation/textutil.h"
#include "streams/paths.h"

// ---- helpers shared by the writers ------------------------------------------------------

bool isBlankText(const lvchar16* text, int32_t length) {
    // Only space, tab, LF and CR count as blank; a length of 0 gives true.
    for (int32_t i = 0; i < length; ++i) {
        lvchar16 c = text[i];
        if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r') return false;
    }
    return true;
}

// Compares a against the bytes of b widened to UTF-16 and lower-cased. It is true only when both
// end together: "Stylesheet" and "stylesheet" match, but "styles" does not, because b still has
// characters left.
bool equalsIgnoreCase(const LVString16& a, const char* b) {
    int32_t i = 0;
    for (; i < a.length() && b[i]; ++i)
        if (lowerChar(a[i]) != lowerChar(static_cast<lvchar16>(static_cast<unsigned char>(b[i]))))
            return false;
    return i == a.length() && !b[i];
}

// A null name equals only the empty string. The comparison is case-sensitive.
bool nameIs(const lvchar16* name, const char* ascii) {
    if (!name) return !*ascii;
    for (; *ascii; ++ascii, ++name)
        if (*name != static_cast<lvchar16>(*ascii)) return false;
    return *name == 0;
}

// The length is found by scanning to the terminating zero.
LVString8 utf8Of(const lvchar16* s) {
    if (!s) return LVString8();
    size_t n = 0;
    while (s[n]) ++n;
    return encodeUtf8(s, n);
}

// ---- ldomDocumentWriter ------------------------------------------------------------------

ldomDocumentWriter::ldomDocumentWriter(ldomDocument* doc, bool headerOnly)
    : doc_(doc), headerOnly_(headerOnly) {}

// A writer that never started leaves the document untouched. Otherwise everything still open is
// closed first, so closing steps and styling run before the document is finalised. The FictionBook
// stylesheet level pushed in OnTagClose is popped here.
ldomDocumentWriter::~ldomDocumentWriter() {
    if (!started_) return;
    closeAll();
    DocumentStyler& styler = doc_->styler();
    if (fb2LevelPushed_) styler.popStyleSheet();
    if (styler.isActive()) styler.finalizeDocument(*doc_);
    doc_->logMemoryUsage();
}

// With create off, a name the document never registered gives 0, which OnTagClose treats as
// matching nothing open.
uint16_t ldomDocumentWriter::elementIdOf(const lvchar16* name, bool create) {
    LVString16 n(name ? name : u"");
    return create ? doc_->getElementNameIndex(n) : doc_->findElementNameIndex(n);
}

uint16_t ldomDocumentWriter::nsIdOf(const lvchar16* prefix) {
    // A null or empty prefix is namespace 0.
    if (!prefix || !*prefix) return 0;
    return doc_->getNsNameIndex(LVString16(prefix));
}

uint16_t ldomDocumentWriter::attrIdOf(const char* name) { return doc_->getAttrNameIndex(name); }

void ldomDocumentWriter::OnStart(LVFileFormatParser* parser) {
    LVXMLParserCallback::OnStart(parser);
    if (!doc_ || !doc_->getRootNode()) {
        LOG_ERROR("document writer started without a document");
        return;
    }
    started_ = true;
    textSeen_ = 0;
    cutShort_ = false;
    stopped_ = false;
    // -2 matches no element id, because the closed id is compared as a non-negative int;
    // header-only stopping is therefore off unless headerOnly_ is set.
    descriptionId_ = headerOnly_ ? doc_->getElementNameIndex("description") : -2;
    // Entries left over from an earlier parse are closed before the new root entry goes in at
    // index 0.
    if (!stack_.empty()) closeAll();
    ldomOpenElement root;
    root.node = doc_->getRootNode();
    root.id = root.node->getNodeId();
    root.pathKnown = true;  // the root contributes nothing to paths
    // The counts vector grows to id + 1 so that every id seen can be indexed.
    if (openCount_.size() <= root.id) openCount_.resize(root.id + 1u);
    ++openCount_[root.id];
    stack_.push_back(std::move(root));
    flags_ = 0;
}

void ldomDocumentWriter::OnStop() {
    closeAll();
    flags_ = 0;
}

size_t ldomDocumentWriter::findOpen(uint16_t id) const {
    // The loop runs from the top of the stack down to index 1, so the root entry is never
    // returned.
    if (!isOpen(id)) return 0;
    for (size_t i = stack_.size(); i-- > 1;)
        if (stack_[i].id == id) return i;
    return 0;
}

uint32_t ldomDocumentWriter::textFlagsFor(const ldomOpenElement& entry) const {
    return entry.preformatted ? uint32_t(TEXT_PRE) : 0u;
}

void ldomDocumentWriter::updateFlags() {
    flags_ = stack_.empty() ? 0 : textFlagsFor(stack_.back());
}

ldomNode* ldomDocumentWriter::openElement(uint16_t nsid, uint16_t id) {
    if (stack_.empty()) return nullptr;
    // Past kMaxDepth the innermost element is closed before the new one opens, so depth stays at
    // the cap; only the first such closure is logged.
    if (depth() >= kMaxDepth) {
        if (depthCapClosures_++ == 0)
            LOG_WARN(
                "document writer: elements nested deeper than %d levels; the innermost is "
                "closed before another opens",
                kMaxDepth);
        closeTop();
    }
    ldomOpenElement& parent = stack_.back();
    parent.mappedFromBrDd = false;  // it has content now
    ldomNode* node = parent.node ? parent.node->insertChildElement(-1, nsid, id) : nullptr;
    ldomOpenElement e;
    e.node = node;
    e.id = id;
    e.props = doc_->getElementTypePtr(id);
    e.allowText = !e.props || e.props->allowText;
    e.isSection = id == ElemSection;
    e.tocPending = e.isSection;
    // Preformatting is inherited: an element is preformatted when its own whitespace is pre or its
    // parent is preformatted.
    e.preformatted = (e.props && e.props->whiteSpace == WhiteSpacePre) || parent.preformatted;
    // Only the first body becomes the contents root. Sections in later bodies find no parent item
    // and make none.
    if (id == ElemBody && !tocRootGiven_) {
        tocRootGiven_ = true;
        e.tocItem = doc_->getToc();
    }
    if (e.isSection) ++pendingSections_;
    if (openCount_.size() <= id) openCount_.resize(id + 1u);
    ++openCount_[id];
    stack_.push_back(std::move(e));
    updateFlags();
    return node;
}

ldomNode* ldomDocumentWriter::OnTagOpen(const lvchar16* prefix, const lvchar16* name) {
    if (stack_.empty() || stopped_) return nullptr;
    return openElement(nsIdOf(prefix), elementIdOf(name, true));
}

void ldomDocumentWriter::OnAttribute(const lvchar16* prefix, const lvchar16* name,
                                     const lvchar16* value) {
    ldomOpenElement* e = top();
    // Needing at least two entries keeps attributes off the root. Names that resolve to id 0 are
    // dropped.
    if (!e || !e->node || stack_.size() < 2 || stopped_) return;
    uint16_t id = doc_->getAttrNameIndex(LVString16(name ? name : u""));
    if (!id) return;
    LVString16 v(value ? value : u"");
    e->node->setAttributeValue(nsIdOf(prefix), id, v);
    // An element pushes at most one stylesheet; closeTop pops it.
    if (id == AttrStyleSheet && !e->pushedStyleSheet)
        e->pushedStyleSheet = doc_->styler().pushElementStyleSheet(e->node, v);
}

// Runs once the tag's attributes are all known, so styling can use them. Example: body > section A
// > section B. At A's body pendingSections_ is 1, so A stays pending. At B's body it is 2, so A is
// decided from index size-2 while B stays pending, and A's title is already A's first child.
void ldomDocumentWriter::bodyStarted() {
    if (stack_.size() < 2) return;
    ldomOpenElement& e = stack_.back();
    e.bodyStarted = true;
    DocumentStyler& styler = doc_->styler();
    if (styler.isActive() && e.node) e.isBlock = styler.initElementStyle(e.node);
    // A nested section's body decides the items of the sections around it,
    // so that a parent's item always precedes its children's.
    if (e.isSection && pendingSections_ > 1) produceTocItems(stack_.size() - 2);
}

void ldomDocumentWriter::OnTagBody() {
    if (stopped_) return;
    bodyStarted();
}

void ldomDocumentWriter::appendText(const lvchar16* text, int32_t length) {
    ldomOpenElement& e = stack_.back();
    // utf8_ is reused for each conversion. textSeen_ counts UTF-16 units, not bytes.
    encodeUtf8Into(utf8_, text, length);
    e.node->insertChildText(utf8_.data(), utf8_.size());
    e.mappedFromBrDd = false;
    textSeen_ += length;
}

void ldomDocumentWriter::OnText(const lvchar16* text, int32_t length, uint32_t flags) {
    ldomOpenElement* e = top();
    if (!e || !e->node || !e->allowText || stack_.size() < 2 || stopped_ || length <= 0) return;
    bool blank = isBlankText(text, length);
    // flags_ belongs to the writer and flags to the parser. Blank text that the parser did not
    // mark TEXT_PRE is dropped inside a preformatted element.
    if (blank && (flags_ & TEXT_PRE) && !(flags & TEXT_PRE)) return;
    // No leading blank text in a block.
    if (blank && e->isBlock && !e->preformatted && e->node->getChildCount() == 0) return;
    appendText(text, length);
}

void ldomDocumentWriter::closingSteps(ldomOpenElement& entry, ldomNode* parent) {
    if (!entry.node || !parent) return;
    // Runs while the entry is still on the stack, before it is popped.
    if (entry.id == doc_->findElementNameIndex(constString16("link")) &&
        parent->getNodeId() == ElemHead) {
        // A stylesheet link in an XHTML head: the book's own stylesheet.
        LVString16 rel = entry.node->getAttributeValue(nullptr, "rel");
        LVString16 type = entry.node->getAttributeValue(nullptr, "type");
        LVString16 href = entry.node->getAttributeValue(nullptr, "href");
        if (equalsIgnoreCase(rel, "stylesheet") &&
            (type.empty() || equalsIgnoreCase(type, "text/css")) && !href.empty()) {
            LVString16 base;
            // A relative href is resolved against the document's code base property.
            doc_->getProps()->getString("doc.file.code.base", base);
            LVString16 file = combinePaths(base, href);
            LOG_DEBUG("Internal stylesheet file: %s", encodeUtf8(file).c_str());
            doc_->setStylesheetFileName(file);
            doc_->styler().applyDocumentStyleSheet(*doc_);
        }
    } else if (entry.id == ElemStylesheet && parent->getNodeId() == ElemDocFragment) {
        // The fragment is the entry below the closing one.
        ldomOpenElement* fragment = stack_.size() >= 2 ? &stack_[stack_.size() - 2] : nullptr;
        if (fragment && fragment->node != parent) fragment = nullptr;
        bool pushed = doc_->styler().registerFragmentStyleSheet(
            parent, entry.node->getText(), entry.node->getAttributeValue(AttrHref),
            fragment && fragment->pushedStyleSheet);
        // Recording the push makes closeTop pop that stylesheet when the fragment closes.
        if (pushed && fragment) fragment->pushedStyleSheet = true;
    }
}

void ldomDocumentWriter::onElementClosed(ldomOpenElement& entry) { (void)entry; }

void ldomDocumentWriter::closeTop() {
    if (stack_.empty()) return;
    size_t index = stack_.size() - 1;
    {
        ldomOpenElement& e = stack_[index];
        if (e.node) {
            closingSteps(e, e.node->getParentNode());
            onElementClosed(e);
        }
        if (e.node) e.node->persist();
    }
    // A section still pending at its close now has all of its children, so its title can be read.
    if (stack_[index].tocPending) produceTocItems(index);
    ldomOpenElement& e = stack_[index];
    DocumentStyler& styler = doc_->styler();
    // The root is styled when the document is finalised.
    if (styler.isActive() && e.node && index > 0) {
        if (!e.bodyStarted) e.isBlock = styler.initElementStyle(e.node);
        styler.finishElement(e.node);
    }
    if (e.pushedStyleSheet) styler.popStyleSheet();
    if (e.id < openCount_.size() && openCount_[e.id] > 0) --openCount_[e.id];
    // Styles may still be unknown: the element's kind tells a block, and a
    // table is never cut (its rows share their column widths).
    uint8_t display = e.props ? e.props->display : uint8_t(DisplayInline);
    bool block = e.isBlock || display == DisplayBlock || display == DisplayListItem ||
                 display == DisplayTable;
    stack_.pop_back();
    // The text limit stops only when a block closes while no table is open. The table's own count
    // was already decremented above, so closing the outermost table can itself stop. Example: with
    // stopAfterText(1000), reaching 1000 characters in mid-paragraph stops when that paragraph
    // closes.
    if (block && stopAfterText_ >= 0 && textSeen_ >= stopAfterText_ && !stopped_ &&
        !isOpen(ElemTable)) {
        stopped_ = true;
        cutShort_ = true;
        if (parser_) parser_->Stop();
    }
    // A book read in slices pauses here; a read no longer wanted stops.
    if (Coroutine::checkpoint() && !stopped_) {
        stopped_ = true;
        if (parser_) parser_->Stop();
    }
}

// The flags are recomputed afterwards because the innermost entry has changed.
void ldomDocumentWriter::closeDownTo(size_t index) {
    while (stack_.size() > index) closeTop();
    updateFlags();
}

void ldomDocumentWriter::closeAll() { closeDownTo(0); }

void ldomDocumentWriter::checkHeaderOnlyStop(uint16_t closedId) {
    // descriptionId_ is -2 outside header-only mode, so this returns at once.
    if (static_cast<int>(closedId) != descriptionId_) return;
    stopped_ = true;
    if (parser_) parser_->Stop();
}

void ldomDocumentWriter::OnTagClose(const lvchar16* prefix, const lvchar16* name) {
    (void)prefix;
    if (stack_.size() < 2 || stopped_) return;
    uint16_t id = elementIdOf(name, false);
    // An unknown name or one that is not innermost sets the mismatch flag. If the name is open
    // deeper, everything above it closes too: with root, body, p, b open, closing "p" closes b and
    // then p.
    if (!id || id != stack_.back().id) mismatch_ = true;
    size_t index = id ? findOpen(id) : 0;
    if (!index) return;
    // Read before the close, since closeDownTo removes these entries.
    bool underFragment = stack_[index - 1].id == ElemDocFragment;
    closeDownTo(index);
    checkHeaderOnlyStop(id);
    // A FictionBook stylesheet element: its text becomes the document's
    // stylesheet, on a level of its own.
    if (fb2StyleSheets_ && id == ElemStylesheet && !underFragment && !fb2StyleSheetApplied_) {
        DocumentStyler& styler = doc_->styler();
        styler.pushStyleSheetLevel();
        styler.applyDocumentStyleSheet(*doc_);
        fb2StyleSheetApplied_ = true;
        fb2LevelPushed_ = true;
    }
}

bool ldomDocumentWriter::OnBlob(const LVString16& name, const uint8_t* data, int32_t size) {
    static const LVString16 kPrefix("@blob#");
    // The key drops a leading "@blob#", so "@blob#img1" is stored as "img1".
    LVString16 key = name.hasPrefix(kPrefix) ? name.substr(kPrefix.length()) : name;
    return doc_->blobSink().addBlob(key, data, size);
}

void ldomDocumentWriter::OnDocProperty(const char* name, const LVString8& value) {
    // Null or empty names are ignored.
    if (name && *name) doc_->getProps()->setString(name, value);
}

// ---- table of contents -------------------------------------------------------------------

const LVString16& ldomDocumentWriter::entryPath(size_t index) {
    // Paths are built outward-in from the nearest entry whose path is known. The root's path is
    // empty, so its children get "/name[n]". An entry with no node adds only "/".
    size_t known = index;
    while (!stack_[known].pathKnown) --known;  // the root entry is always known
    for (size_t i = known + 1; i <= index; ++i) {
        ldomOpenElement& e = stack_[i];
        e.path = stack_[i - 1].path;
        e.path.append(1, u'/');
        if (e.node) e.path.append(openPathSegment(stack_[i - 1], e));
        e.pathKnown = true;
    }
    return stack_[index].path;
}

LVString16 ldomDocumentWriter::openPathSegment(ldomOpenElement& parent, const ldomOpenElement& e) {
    // An open element is its parent's last child, and the children before it
    // are closed and no longer change: count them once, as they come.
    ldomNode* p = parent.node;
    // Fast path: e is the parent's last child and the counted prefix is not ahead of the children.
    // Otherwise pathSegment on the node computes the segment.
    int count = p ? p->getChildCount() : 0;
    if (count < 1 || p->getChildNode(count - 1) != e.node ||
        parent.childrenCounted > static_cast<uint32_t>(count - 1))
        return e.node->pathSegment();
    // Only children not counted before are visited, stopping before the last child, which is e
    // itself.
    for (uint32_t k = parent.childrenCounted; k + 1 < static_cast<uint32_t>(count); ++k) {
        ldomNode* c = p->getChildNode(static_cast<int>(k));
        if (!c || !c->isElement()) continue;
        uint16_t id = c->getNodeId();
        auto it = std::find_if(parent.childNameCounts.begin(), parent.childNameCounts.end(),
                               [id](const auto& entry) { return entry.first == id; });
        if (it == parent.childNameCounts.end())
            parent.childNameCounts.emplace_back(id, 1);
        else
            ++it->second;
    }
    parent.childrenCounted = static_cast<uint32_t>(count - 1);
    uint16_t id = e.node->getNodeId();
    // n is 1 plus the earlier element siblings with e's id. Children section, title, section, with
    // e the third: the counts become section 1 and title 1, so n is 2 and the segment is
    // "section[2]".
    uint32_t n = 1;
    for (const auto& entry : parent.childNameCounts)
        if (entry.first == id) n += entry.second;
    LVString16 out = e.node->getNodeName();
    out.append(1, u'[');
    out.appendNumber(static_cast<int64_t>(n));
    out.append(1, u']');
    return out;
}

void ldomDocumentWriter::produceTocItems(size_t index) {
    // Pending sections at or below index, decided from the outermost in.
    std::vector<size_t> pending;
    // The scan runs from index down to 1 and stops once pendingSections_ entries have been found.
    // The list is then walked in reverse, so outer sections come first.
    int left = pendingSections_;
    for (size_t i = index + 1; i-- > 1 && left > 0;) {
        if (stack_[i].tocPending) {
            pending.push_back(i);
            --left;
        }
    }
    for (size_t k = pending.size(); k-- > 0;) produceTocItem(pending[k]);
}

void ldomDocumentWriter::produceTocItem(size_t index) {
    ldomOpenElement& e = stack_[index];
    // The section stops being pending even when it ends up with no item.
    e.tocPending = false;
    --pendingSections_;
    ldomTocItem* parentItem = nullptr;
    // The parent item is the nearest tocItem further out. Without one, no item is made.
    for (size_t i = index; i-- > 0 && !parentItem;) parentItem = stack_[i].tocItem;
    if (!parentItem || !e.node) return;
    // Only a section whose first child is a title makes an item; the
    // sections inside an untitled one attach to the nearest titled one.
    ldomNode* first = e.node->getChildNode(0);
    if (!first || !first->isElement() || first->getNodeId() != ElemTitle) return;
    // The title text is capped at kMaxTocTitle characters and joined with spaces. Spaces are then
    // normalised and the string is truncated to the returned length.
    LVString16 title = ldomXRange(first).getRangeText(u' ', kMaxTocTitle);
    int32_t n = static_cast<int32_t>(
        normalizeSpaces(title.modify(), static_cast<size_t>(title.length()), false, false, false));
    title.truncate(n);
    if (title.empty()) return;
    const LVString16& path = entryPath(index);
    // The new item becomes this entry's tocItem, so sections nested inside attach to it.
    stack_[index].tocItem = parentItem->addChild(title, ldomPosition(stack_[index].node, -1), path);
}
