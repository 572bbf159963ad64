// Merging many HTML/XHTML files (the parts of a book stored as several
// files) into one tree, one fragment element per file.
#include "dom/writer.h"
#include "dom/writerutil.h"
#include "foundation/log.h"
#include "foundation/textutil.h"
#include "streams/paths.h"

namespace {

// Elements that belong to a file's head: outside the base tag they never
// start the file's content.
bool isHeadName(const lvchar16* name) {
    if (!name || !*name || *name == u'?' || *name == u'!') return true;
    static const char* const kHead[] = {"html",  "head",   "title", "meta",    "link",
                                        "style", "script", "base",  "noscript"};
    for (const char* h : kHead)
        if (nameIs(name, h)) return true;
    return false;
}

// Head elements whose text is not book text.
bool isRawTextName(const lvchar16* name) {
    return nameIs(name, "title") || nameIs(name, "script") || nameIs(name, "noscript");
}

}  // namespace

// The merged files' tree goes to parent_. Until setCodeBase runs, the id prefix is empty, so ids
// pass through unchanged, and relative links are resolved against the directory of firstFilePath.
ldomDocumentFragmentWriter::ldomDocumentFragmentWriter(LVXMLParserCallback* parent,
                                                       const LVString16& baseTag,
                                                       const LVString16& replacementName,
                                                       const LVString16& firstFilePath)
    : parent_(parent), baseTag_(baseTag), replacement_(replacementName) {
    filePath_ = firstFilePath;
    codeBase_ = extractPath(firstFilePath);
}

void ldomDocumentFragmentWriter::addPath(const LVString16& path, const LVString16& prefix) {
    // Registers a merged file under the path its links are matched by. A second registration for
    // the same path replaces the first prefix.
    prefixes_[path] = prefix;
}

// Called before each file is parsed. It selects that file's id prefix and link base, and drops the
// previous file's stylesheet so it is not attached to this file's fragment.
void ldomDocumentFragmentWriter::setCodeBase(const LVString16& filePath) {
    filePath_ = filePath;
    auto it = prefixes_.find(filePath);
    codeBasePrefix_ = it == prefixes_.end() ? LVString16() : it->second;
    if (codeBasePrefix_.empty())
        LOG_DEBUG("codeBasePrefix is empty for path %s", encodeUtf8(filePath).c_str());
    codeBase_ = extractPath(filePath);
    stylesheetFile_.clear();
}

// With prefix "c3", id "p5" becomes "c3_p5", so ids from different files cannot collide in the
// merged tree.
LVString16 ldomDocumentFragmentWriter::convertId(const LVString16& value) const {
    if (codeBasePrefix_.empty()) return value;
    LVString16 out = codeBasePrefix_;
    out.append(1, u'_');
    out.append(value);
    return out;
}

// Links into merged files become in-tree anchors. For example, with current prefix "c3", "#p5" has
// an empty path and becomes "#c3_p5". A link to a registered file with no anchor becomes
// "#prefix", which matches the id that startFragment gives the fragment element.
LVString16 ldomDocumentFragmentWriter::convertHref(const LVString16& value) const {
    if (value.indexOf("://") >= 0) return value;
    LVString16 href = value;
    if (href.empty() || href[0] != u'#') href = combinePaths(codeBase_, href);
    int32_t hash = href.indexOf(u'#');
    LVString16 path = hash < 0 ? href : href.substr(0, hash);
    LVString16 anchor = hash < 0 ? LVString16() : href.substr(hash + 1);
    LVString16 prefix;
    if (!path.empty()) {
        auto it = prefixes_.find(path);
        if (it == prefixes_.end()) {
            // Merged files are registered by their archive paths: try the
            // link with its escapes decoded and every "./" and "../" resolved.
            int32_t rawHash = value.indexOf(u'#');
            LVString16 raw = rawHash < 0 ? value : value.substr(0, rawHash);
            LVString16 resolved = resolveArchivePath(codeBase_, decodePercentEscapes(raw));
            it = prefixes_.find(resolved);
            if (it == prefixes_.end()) {
                // Not a merged file (an image, a file of another kind): its
                // path in the container, unless it names a scheme or is absolute.
                if (raw.empty() || raw.indexOf(u':') >= 0 || href[0] == u'/' || href[0] == u'\\')
                    return href;
                if (!anchor.empty()) {
                    resolved += u'#';
                    resolved += anchor;
                }
                return resolved;
            }
        }
        prefix = it->second;
    } else {
        // A bare "#anchor" in a file without a prefix is left exactly as written.
        if (codeBasePrefix_.empty()) return value;
        prefix = codeBasePrefix_;
    }
    LVString16 out("#");
    out.append(prefix);
    if (!anchor.empty()) {
        out.append(1, u'_');
        out.append(anchor);
    }
    return out;
}

// Resets the per-parse state. stylesheetFile_, filePath_ and the prefix are not reset here; they
// come from setCodeBase.
void ldomDocumentFragmentWriter::OnStart(LVFileFormatParser* parser) {
    LVXMLParserCallback::OnStart(parser);
    inside_ = false;
    implicit_ = false;
    insideStyle_ = false;
    styleText_.clear();
    furtherLinks_.clear();
    rawTextDepth_ = 0;
    linkBits_ = 0;
    fragment_ = nullptr;
}

// Writes the fragment element with its StyleSheet attribute and its id (the current prefix). Next
// comes a stylesheet child, holding @import rules for the extra links followed by the file's
// inline style text. Last, the base tag is opened. The base tag's body is not started here; the
// caller's OnTagBody does that. The returned node is the fragment element when there is one.
ldomNode* ldomDocumentFragmentWriter::startFragment(const lvchar16* prefix, bool implicit) {
    inside_ = true;
    implicit_ = implicit;
    fragment_ = nullptr;
    if (!replacement_.empty()) {
        fragment_ = parent_->OnTagOpen(nullptr, replacement_.c_str());
        if (!stylesheetFile_.empty()) {
            LOG_DEBUG("Setting StyleSheet attribute to %s for document fragment",
                      encodeUtf8(stylesheetFile_).c_str());
            parent_->OnAttribute(nullptr, u"StyleSheet", stylesheetFile_.c_str());
        }
        if (!codeBasePrefix_.empty()) parent_->OnAttribute(nullptr, u"id", codeBasePrefix_.c_str());
        parent_->OnTagBody();
        if (!styleText_.empty() || !furtherLinks_.empty()) {
            LVString16 css;
            for (const LVString16& link : furtherLinks_) {
                css.append("@import url(\"");
                css.append(link);
                css.append("\");\n");
            }
            css.append(decodeUtf8(styleText_.c_str(), static_cast<size_t>(styleText_.length())));
            parent_->OnTagOpen(nullptr, u"stylesheet");
            // The stylesheet's href is the file's directory, so the relative @import URLs are
            // resolved from there.
            parent_->OnAttribute(nullptr, u"href", codeBase_.c_str());
            parent_->OnTagBody();
            parent_->OnText(css.c_str(), css.length(), 0);
            parent_->OnTagClose(nullptr, u"stylesheet");
        }
    }
    ldomNode* base = parent_->OnTagOpen(prefix, baseTag_.c_str());
    return fragment_ ? fragment_ : base;
}

// Closes the elements in the reverse of the order startFragment opened them: the base tag first,
// then the fragment element.
void ldomDocumentFragmentWriter::closeFragment() {
    inside_ = false;
    implicit_ = false;
    if (!replacement_.empty()) {
        parent_->OnTagClose(nullptr, baseTag_.c_str());
        parent_->OnTagClose(nullptr, replacement_.c_str());
    } else {
        parent_->OnTagClose(nullptr, baseTag_.c_str());
    }
}

ldomNode* ldomDocumentFragmentWriter::OnTagOpen(const lvchar16* prefix, const lvchar16* name) {
    // Once content has started, every element passes through to parent_.
    if (inside_) return parent_->OnTagOpen(prefix, name);
    if (nameIs(name, "link")) {
        // Bit 1 marks an open link tag; its attributes OR in more bits before endLinkTracking
        // checks them.
        linkBits_ = 1;
        linkHref_.clear();
        return nullptr;
    }
    if (nameIs(name, "style")) {
        insideStyle_ = true;
        return nullptr;
    }
    if (baseTag_ == LVString16(name ? name : u"")) return startFragment(prefix, false);
    // Counts title/script/noscript so that their text is not taken as stray content in OnText.
    if (isRawTextName(name)) ++rawTextDepth_;
    if (isHeadName(name)) return nullptr;
    // A file without the base tag: its content starts at the first element
    // that cannot be part of a head.
    LOG_INFO("no <%s> in %s: content starts at <%s>", encodeUtf8(baseTag_).c_str(),
             encodeUtf8(filePath_).c_str(), utf8Of(name).c_str());
    // Implicit fragment: OnTagBody finishes the opened base tag before the real element is opened
    // inside it.
    startFragment(nullptr, true);
    parent_->OnTagBody();
    return parent_->OnTagOpen(prefix, name);
}

void ldomDocumentFragmentWriter::OnAttribute(const lvchar16* prefix, const lvchar16* name,
                                             const lvchar16* value) {
    LVString16 v(value ? value : u"");
    if (inside_) {
        if (nameIs(name, "href") || nameIs(name, "src"))
            v = convertHref(v);
        else if (nameIs(name, "id") || nameIs(name, "name"))
            v = convertId(v);
        parent_->OnAttribute(prefix, name, v.c_str());
        return;
    }
    // Outside content, only the attributes of a link tag are kept.
    if (!linkBits_) return;
    if (nameIs(name, "rel")) {
        if (equalsIgnoreCase(v, "stylesheet")) linkBits_ |= 2;
    } else if (nameIs(name, "type")) {
        // Any type other than text/css sets 16, which rejects the link.
        linkBits_ |= equalsIgnoreCase(v, "text/css") ? 4 : 16;
    } else if (nameIs(name, "href")) {
        linkBits_ |= 8;
        linkHref_ = v;
    }
}

void ldomDocumentFragmentWriter::endLinkTracking() {
    // A stylesheet link: rel="stylesheet", an href, and type text/css (or
    // no type, which means CSS).
    uint32_t bits = linkBits_;
    linkBits_ = 0;
    // Example: rel="stylesheet" href="a.css" gives bits 1|2|8 and is accepted. Adding
    // type="text/plain" sets 16 and rejects it.
    if ((bits & (1 | 2 | 8)) != (1 | 2 | 8) || (bits & 16) || linkHref_.empty()) return;
    // The first stylesheet becomes the fragment's StyleSheet attribute, resolved against the
    // file's directory. Later ones are kept by their raw href and imported inside the stylesheet
    // element.
    if (stylesheetFile_.empty()) {
        stylesheetFile_ = combinePaths(codeBase_, linkHref_);
        LOG_DEBUG("CSS file href: %s", encodeUtf8(stylesheetFile_).c_str());
    } else {
        furtherLinks_.push_back(linkHref_);
        LOG_DEBUG("CSS file href: %s", encodeUtf8(linkHref_).c_str());
    }
}

// The end of the attribute list is where a link is judged. OnTagClose and OnStop also judge it,
// for links that never reach a body.
void ldomDocumentFragmentWriter::OnTagBody() {
    if (inside_) parent_->OnTagBody();
    if (linkBits_) endLinkTracking();
}

void ldomDocumentFragmentWriter::OnText(const lvchar16* text, int32_t length, uint32_t flags) {
    if (insideStyle_) {
        // Stored as UTF-8 and decoded again in startFragment. Text from every style element of the
        // file is concatenated.
        styleText_.append(encodeUtf8(text, static_cast<size_t>(length)));
        return;
    }
    if (inside_) {
        parent_->OnText(text, length, flags);
        return;
    }
    // Whitespace between head tags, and the text of title/script/noscript, never opens the
    // content.
    if (rawTextDepth_ > 0 || isBlankText(text, length)) return;
    LOG_INFO("no <%s> in %s: content starts with text", encodeUtf8(baseTag_).c_str(),
             encodeUtf8(filePath_).c_str());
    startFragment(nullptr, true);
    parent_->OnTagBody();
    parent_->OnText(text, length, flags);
}

void ldomDocumentFragmentWriter::OnTagClose(const lvchar16* prefix, const lvchar16* name) {
    // Any closing tag ends style capture.
    insideStyle_ = false;
    if (linkBits_) endLinkTracking();
    if (!inside_) {
        if (isRawTextName(name) && rawTextDepth_ > 0) --rawTextDepth_;
        return;
    }
    // An implicit fragment has no closing base tag, so the closing html tag ends it.
    if (baseTag_ == LVString16(name ? name : u"") || (implicit_ && nameIs(name, "html"))) {
        closeFragment();
        return;
    }
    parent_->OnTagClose(prefix, name);
}

// Judges a pending link, then closes a fragment still open at end of input by closing only the
// outermost element the writer opened.
void ldomDocumentFragmentWriter::OnStop() {
    if (linkBits_) endLinkTracking();
    if (inside_) {
        inside_ = false;
        implicit_ = false;
        parent_->OnTagClose(nullptr,
                            replacement_.empty() ? baseTag_.c_str() : replacement_.c_str());
    }
}
