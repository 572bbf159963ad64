/*
 * Reads the @import statements at the head of a stylesheet, follows each into a file of the book
 * container, and then parses the text's own rules. importText and importFile call each other:
 * importText resolves each imported name against the importing file's folder, and importFile reads
 * and decodes that file and hands it back to importText. depth_ limits the nesting, and reading_
 * holds the chain of files being read so that cycles are skipped. Decoded file texts are cached in
 * the styles for the container they came from.
 */
#include <algorithm>

#include "dom/ldomdocument.h"
#include "formats/textfile.h"
#include "foundation/log.h"
#include "layout/doc_styles.h"
#include "streams/paths.h"

namespace {

// Decodes a whole stylesheet file through the text decoder.
class CssTextReader : public LVTextFileBase {
public:
    explicit CssTextReader(const StreamHandle& stream) : LVTextFileBase(stream) {}
    bool CheckFormat() override { return true; }
    bool Parse() override { return true; }
};

// Decodes size bytes with UTF-8 as the default charset. A zero size or a failed read gives an
// empty string. A leading 0xFEFF mark is dropped, so it never reaches the parser.
LVString8 readCssText(const StreamHandle& stream, uint32_t size) {
    if (size == 0) return LVString8();
    CssTextReader reader(stream);
    reader.SetCharset("utf-8");
    reader.AutoDetectEncoding(false, true);
    std::vector<lvchar16> buf(static_cast<size_t>(size) + 1);
    int n = reader.ReadTextBytes(0, size, buf.data(), static_cast<int>(size), 0);
    if (n <= 0) return LVString8();
    const lvchar16* start = buf.data();
    if (*start == 0xFEFF) {
        ++start;
        --n;
    }
    return encodeUtf8(start, static_cast<size_t>(n));
}

// The name as a path inside the book, "." and "name/.." steps resolved;
// false for a name the book may not open: absolute, a URL, or leaving the
// container.
bool bookPath(const LVString16& name, LVString16& out) {
    // Rejects names starting with a slash or backslash, drive forms such as "C:x", and anything
    // containing "://".
    if (name.empty() || name[0] == u'/' || name[0] == u'\\') return false;
    if (name.length() > 1 && name[1] == u':') return false;
    if (name.indexOf("://") >= 0) return false;
    std::vector<LVString16> parts;
    int32_t start = 0;
    // The loop runs to i == length so that the last part is flushed. For example,
    // "css/../a/./b.css" gives css, which ".." pops, then a and b.css, so the result is "a/b.css".
    // "../x" fails because ".." meets an empty list.
    for (int32_t i = 0; i <= name.length(); ++i) {
        if (i < name.length() && name[i] != u'/' && name[i] != u'\\') continue;
        LVString16 part = name.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    // A name made only of "." steps and separators, such as "./", is refused.
    if (parts.empty()) return false;
    out.clear();
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += u'/';
        out += parts[i];
    }
    return true;
}

bool isBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Accepts forms such as @import "a.css"; and @import url(b.css) print; and sets name to a.css or
// b.css. On success the cursor moves past the statement and its ';'; on failure it stays where it
// was.
bool readCssImport(const char*& cursor, LVString8& name) {
    const char* s = cursor;
    css::skipSpaces(s);
    if (!css::skipWord(s, "@import")) return false;
    css::skipSpaces(s);
    bool url = false;
    if (css::skipWord(s, "url")) {
        css::skipSpaces(s);
        if (*s != '(') return false;
        ++s;
        css::skipSpaces(s);
        url = true;
    }
    char quote = 0;
    if (*s == '"' || *s == '\'') quote = *s++;
    const char* start = s;
    if (quote) {
        while (*s && *s != quote) ++s;
    } else {
        while (*s && !isBlankChar(*s) && *s != ';' && !(url && *s == ')')) ++s;
    }
    LVString8 found(start, static_cast<int32_t>(s - start));
    if (quote && *s == quote) ++s;
    css::skipSpaces(s);
    if (url && *s == ')') ++s;
    // Media conditions after the name are passed over.
    while (*s && *s != ';' && *s != '{' && *s != '}') ++s;
    if (*s == ';') ++s;
    // An empty name fails without moving the cursor, so importText stops importing and parses the
    // text from that statement onward as rules.
    if (found.empty()) return false;
    name = found;
    cursor = s;
    return true;
}

// Returns true when any import or the parse of the remaining rules succeeded. depth_ is raised for
// this text's imports and lowered before its own rules are parsed.
bool LVCssImportParser::importText(const LVString16& codeBase, const LVString8& text) {
    if (text.empty()) return false;
    bool result = false;
    ++depth_;
    const char* s = text.c_str();
    LVString8 name;
    while (readCssImport(s, name)) {
        // Past the depth limit the statements are still stepped over, so
        // that they do not swallow the first rule.
        if (depth_ > LVDocStyles::kMaxImportDepth) {
            LOG_WARN("CSS: @import nested deeper than %d levels not followed: %s",
                     LVDocStyles::kMaxImportDepth, name.c_str());
            continue;
        }
        LVString16 path =
            combinePaths(codeBase, decodeUtf8(name.c_str(), static_cast<size_t>(name.length())));
        LVString16 normal;
        // A path that bookPath refuses is kept as combined, and importFile then rejects it with a
        // warning.
        if (bookPath(path, normal)) path = normal;
        // A file that imports itself or one of the files importing it is skipped here; without
        // this check the recursion would never end.
        if (std::find(reading_.begin(), reading_.end(), path) != reading_.end()) {
            LOG_DEBUG("CSS: %s is already being read; @import skipped", encodeUtf8(path).c_str());
            continue;
        }
        if (importFile(path)) result = true;
    }
    --depth_;
    if (styles_.sheet_.parse(s)) result = true;
    return result;
}

bool LVCssImportParser::importFile(const LVString16& name) {
    if (name.empty()) return false;
    LVString16 fileName;
    if (!bookPath(name, fileName)) {
        LOG_WARN("CSS: stylesheet %s lies outside the book; not read", encodeUtf8(name).c_str());
        return false;
    }
    const ContainerHandle& container = styles_.doc_->getContainer();
    if (!container) return false;
    auto& known = styles_.fileTexts_;
    // The cache is valid for one container only, so a different container clears it.
    if (styles_.fileTextsFrom_.get() != container.get()) {
        known.clear();
        styles_.fileTextsFrom_ = container;
    }
    LVString8 text;
    auto it = std::find_if(known.begin(), known.end(),
                           [&](const auto& entry) { return entry.first == fileName; });
    if (it != known.end()) {
        text = it->second;
    } else {
        StreamHandle stream = container->OpenStream(fileName, OpenModeRead);
        if (!stream) {
            LOG_DEBUG("CSS: cannot open stylesheet %s", encodeUtf8(fileName).c_str());
            return false;
        }
        lvsize_t size = stream->GetSize();
        if (size == kUnknownSize || size > LVDocStyles::kMaxStyleSheetBytes) {
            LOG_WARN("CSS: stylesheet %s is larger than %u bytes; not read",
                     encodeUtf8(fileName).c_str(), LVDocStyles::kMaxStyleSheetBytes);
            return false;
        }
        text = readCssText(stream, size);
        // The text is cached even when empty, so a failed read is not retried.
        known.emplace_back(fileName, text);
    }
    reading_.push_back(fileName);
    // Nested names resolve against this file's folder, and reading_ marks the file as being read
    // only while its own imports run.
    bool ok = importText(extractPath(fileName, false), text);
    reading_.pop_back();
    return ok;
}
