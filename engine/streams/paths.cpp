/*
 * Splits and joins paths on either delimiter. combinePaths joins and unifies the delimiters, then
 * calls collapseOneParent until no "name/../" is left. resolveArchivePath instead splits the
 * joined text into segments, uses them as a stack for "..", and joins them again with "/".
 */
#include "streams/paths.h"

#include <vector>

namespace {

bool isDelimiter(lvchar16 c) { return c == u'/' || c == u'\\'; }

// Index of the last delimiter, -1 when there is none.
int32_t lastDelimiter(const LVString16& path) {
    for (int32_t i = path.length() - 1; i >= 0; --i) {
        if (isDelimiter(path[i])) return i;
    }
    return -1;
}

// Index of the first delimiter, -1 when there is none.
int32_t firstDelimiter(const LVString16& path) {
    for (int32_t i = 0; i < path.length(); ++i) {
        if (isDelimiter(path[i])) return i;
    }
    return -1;
}

// Finds the first "<d>name<d>..<d>" with a non-empty name that does not
// start with "." and removes "name<d>..<d>". False when there is none.
bool collapseOneParent(LVString16& path, lvchar16 d) {
    // With d "/", "a/b/../c" matches at i 1 with nameEnd 3, and erasing five units from index 2
    // ("b/../") gives "a/c". A leading name with no delimiter before it is never collapsed, so
    // "b/../c" stays.
    const int32_t len = path.length();
    for (int32_t i = 0; i < len; ++i) {
        if (path[i] != d) continue;
        int32_t nameEnd = path.indexOf(d, i + 1);
        // With no delimiter after i, no "..<d>" can follow any later name either.
        if (nameEnd < 0) return false;
        // A name starting with "." is passed over, so "/../../" is not collapsed as if ".." were a
        // name.
        bool nameOk = nameEnd > i + 1 && path[i + 1] != u'.';
        if (nameOk && nameEnd + 3 < len && path[nameEnd + 1] == u'.' && path[nameEnd + 2] == u'.' &&
            path[nameEnd + 3] == d) {
            path.erase(i + 1, nameEnd + 4 - (i + 1));
            return true;
        }
    }
    return false;
}

}  // namespace

LVString16 extractPath(const LVString16& path, bool dotIfNone) {
    int32_t cut = lastDelimiter(path);
    if (cut < 0) return dotIfNone ? LVString16("./") : LVString16();
    return path.substr(0, cut + 1);
}

// With no delimiter the index is -1 and substr(0) returns the whole path.
LVString16 extractFileName(const LVString16& path) { return path.substr(lastDelimiter(path) + 1); }

LVString16 extractBaseName(const LVString16& path) {
    LVString16 name = extractFileName(path);
    int32_t dot = name.lastIndexOf(u'.');
    // "book.fb2" has its dot at 4 of 8 and gives "book"; ".profile" keeps its dot at 0, and a dot
    // more than 7 from the end keeps the whole name.
    if (dot > 0 && dot >= name.length() - 7) return name.substr(0, dot);
    return name;
}

LVString16 splitLastPathElement(LVString16& path) {
    if (path.empty()) return LVString16();
    if (isDelimiter(path[path.length() - 1])) path.truncate(path.length() - 1);
    int32_t cut = lastDelimiter(path);
    if (cut < 0) {
        LVString16 last = path;
        path.clear();
        return last;
    }
    LVString16 last = path.substr(cut + 1);
    path.truncate(cut);
    return last;
}

lvchar16 detectPathDelimiter(const LVString16& path) {
    int32_t at = firstDelimiter(path);
    return at < 0 ? u'/' : path[at];
}

void appendPathDelimiter(LVString16& path) {
    if (path.empty() || isDelimiter(path[path.length() - 1])) return;
    path += detectPathDelimiter(path);
}

LVString16 combinePaths(const LVString16& base, const LVString16& relative) {
    if (!relative.empty() && isDelimiter(relative[0])) return relative;
    // Only a drive followed by a backslash counts; "C:/x" is joined to base.
    if (relative.length() >= 3 && relative[1] == u':' && relative[2] == u'\\') return relative;

    lvchar16 d = u'/';
    if (int32_t at = firstDelimiter(base); at >= 0) {
        d = base[at];
    } else if (int32_t rel = firstDelimiter(relative); rel >= 0) {
        d = relative[rel];
    }
    LVString16 result = base;
    if (!result.empty() && !isDelimiter(result[result.length() - 1])) result += d;
    result += relative;
    if (!result.empty()) {
        lvchar16* chars = result.modify();
        for (int32_t i = 0; i < result.length(); ++i) {
            if (isDelimiter(chars[i])) chars[i] = d;
        }
    }
    // Each removal makes the path shorter, so the loop ends.
    while (collapseOneParent(result, d)) {
    }
    if (result.length() >= 2 && result[0] == u'.' && result[1] == d) result.erase(0, 2);
    return result;
}

LVString16 resolveArchivePath(const LVString16& base, const LVString16& relative) {
    LVString16 joined;
    // An empty relative still gets base plus "/", and that yields the normalized base.
    if (relative.empty() || !isDelimiter(relative[0])) {
        joined = base;
        joined += u'/';
    }
    joined += relative;
    std::vector<LVString16> segments;
    int32_t start = 0;
    const int32_t len = joined.length();
    for (int32_t i = 0; i <= len; ++i) {
        if (i < len && !isDelimiter(joined[i])) continue;
        LVString16 seg = joined.substr(start, i - start);
        start = i + 1;
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            // ".." with no segment left is dropped, which keeps the result inside the archive.
            if (!segments.empty()) segments.pop_back();
            continue;
        }
        segments.push_back(seg);
    }
    LVString16 out;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i) out += u'/';
        out += segments[i];
    }
    return out;
}
