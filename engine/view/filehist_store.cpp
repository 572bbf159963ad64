#include "view/filehist_store.h"

#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace filehist_store {

namespace {

constexpr std::string_view kHeader = "vellumo-history 1";

void putText(std::string& out, const LVString16& text) {
    LVString8 utf8 = encodeUtf8(text);
    for (int32_t i = 0; i < utf8.size(); ++i) {
        char c = utf8[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
}

void putField(std::string& out, const LVString16& text) {
    out += '\t';
    putText(out, text);
}

void putNumber(std::string& out, int64_t value) {
    out += '\t';
    out += std::to_string(value);
}

void putPlace(std::string& out, const QLHistBookmark& b) {
    putNumber(out, b.percent);
    putNumber(out, b.timestamp);
    putField(out, b.startPos);
    putField(out, b.endPos);
    putField(out, b.posText);
    putField(out, b.titleText);
}

// A text field back from its written form; false for a bad escape or an
// oversized field.
bool takeText(std::string_view field, LVString16& text) {
    if (field.size() > kMaxFieldBytes) return false;
    std::string plain;
    plain.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        char c = field[i];
        if (c == '\r') return false;
        if (c != '\\') {
            plain += c;
            continue;
        }
        if (++i == field.size()) return false;
        switch (field[i]) {
            case '\\':
                plain += '\\';
                break;
            case 't':
                plain += '\t';
                break;
            case 'n':
                plain += '\n';
                break;
            case 'r':
                plain += '\r';
                break;
            default:
                return false;
        }
    }
    text = decodeUtf8(plain.data(), plain.size());
    // A NUL (an overlong encoding decodes to one) would end the field when
    // written again: it reads as the replacement character.
    if (text.indexOf(lvchar16(0)) >= 0) {
        lvchar16* chars = text.modify();
        for (int32_t i = 0; i < text.length(); ++i)
            if (chars[i] == 0) chars[i] = 0xFFFD;
    }
    return true;
}

// A decimal number (an optional "-", at most 19 digits) within [low, high].
bool takeNumber(std::string_view field, int64_t low, int64_t high, int64_t& value) {
    bool negative = !field.empty() && field.front() == '-';
    if (negative) field.remove_prefix(1);
    if (field.empty() || field.size() > 18) return false;
    int64_t v = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (negative) v = -v;
    if (v < low || v > high) return false;
    value = v;
    return true;
}

bool takePlace(const std::vector<std::string_view>& f, size_t at, QLHistBookmark& b) {
    int64_t percent = 0, stamp = 0;
    if (!takeNumber(f[at], 0, 10000, percent) ||
        !takeNumber(f[at + 1], std::numeric_limits<int64_t>::min() / 2,
                    std::numeric_limits<int64_t>::max() / 2, stamp))
        return false;
    b.percent = static_cast<int32_t>(percent);
    b.timestamp = stamp;
    return takeText(f[at + 2], b.startPos) && takeText(f[at + 3], b.endPos) &&
           takeText(f[at + 4], b.posText) && takeText(f[at + 5], b.titleText);
}

std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

bool parse(std::string_view content, QLFileHist& hist) {
    if (content.size() > kMaxFileBytes) return false;
    QLFileHistEntry* entry = nullptr;
    std::vector<QLHistBookmark> marks;  // of entry, oldest first as written
    bool haveLast = false;
    bool ended = false;
    bool first = true;
    auto finishEntry = [&] {
        if (!entry) return;
        for (const QLHistBookmark& b : marks) entry->addBookmark(b);
        marks.clear();
    };
    size_t pos = 0;
    while (pos < content.size()) {
        size_t nl = content.find('\n', pos);
        if (nl == std::string_view::npos) return false;  // cut off
        std::string_view line = content.substr(pos, nl - pos);
        pos = nl + 1;
        if (ended) return false;  // nothing after "end"
        if (first) {
            if (line != kHeader) return false;
            first = false;
            continue;
        }
        std::vector<std::string_view> f = splitFields(line);
        if (f[0] == "file" && f.size() == 7) {
            finishEntry();
            if (hist.count() >= kMaxEntries) return false;
            auto e = std::make_unique<QLFileHistEntry>();
            int64_t size = 0;
            if (!takeText(f[1], e->fileName) || e->fileName.empty() ||
                !takeText(f[2], e->filePath) ||
                !takeNumber(f[3], 0, std::numeric_limits<int32_t>::max(), size) ||
                !takeText(f[4], e->title) || !takeText(f[5], e->authors) ||
                !takeText(f[6], e->series))
                return false;
            e->fileSize = static_cast<int32_t>(size);
            entry = hist.appendEntry(std::move(e));
            haveLast = false;
        } else if (f[0] == "last" && (f.size() == 7 || f.size() == 8)) {
            if (!entry || haveLast || !marks.empty()) return false;
            QLHistBookmark b;
            if (!takePlace(f, 1, b)) return false;
            int64_t share = 0;
            if (f.size() == 8 && !takeNumber(f[7], 0, 9999, share)) return false;
            b.lineShare = static_cast<int32_t>(share);
            b.type = bmkt_lastpos;
            entry->lastPos = b;
            haveLast = true;
        } else if (f[0] == "mark" && f.size() == 9) {
            if (!entry || marks.size() >= static_cast<size_t>(kMaxBookmarks)) return false;
            QLHistBookmark b;
            int64_t type = 0, shortcut = 0;
            if (!takeNumber(f[1], bmkt_lastpos, bmkt_correction, type) ||
                !takeNumber(f[2], 0, kMaxShortcutBookmark, shortcut) || !takePlace(f, 3, b))
                return false;
            b.type = static_cast<int32_t>(type);
            b.shortcut = static_cast<int32_t>(shortcut);
            marks.push_back(b);
        } else if (f[0] == "end" && f.size() == 2) {
            int64_t count = 0;
            if (!takeNumber(f[1], 0, kMaxEntries, count) || count != hist.count()) return false;
            finishEntry();
            ended = true;
        } else {
            return false;
        }
    }
    return ended;
}

}  // namespace

std::string write(const QLFileHist& hist) {
    std::string out(kHeader);
    out += '\n';
    int count = hist.count() < kMaxEntries ? hist.count() : kMaxEntries;
    for (int i = 0; i < count; ++i) {
        const QLFileHistEntry* e = hist.entry(i);
        out += "file";
        putField(out, e->fileName);
        putField(out, e->filePath);
        putNumber(out, e->fileSize < 0 ? 0 : e->fileSize);
        putField(out, e->title);
        putField(out, e->authors);
        putField(out, e->series);
        out += '\n';
        if (!e->lastPos.startPos.empty()) {
            out += "last";
            putPlace(out, e->lastPos);
            // How far down its line the screen started, when it did not
            // start at the line's top.
            if (e->lastPos.lineShare > 0 && e->lastPos.lineShare < 10000)
                putNumber(out, e->lastPos.lineShare);
            out += '\n';
        }
        // Oldest first, so that reading them back in front of each other
        // restores the order.
        const auto& marks = e->bookmarks();
        size_t n = marks.size() < static_cast<size_t>(kMaxBookmarks) ? marks.size() : kMaxBookmarks;
        for (size_t k = n; k-- > 0;) {
            const QLHistBookmark& b = *marks[k];
            out += "mark";
            putNumber(out, b.type);
            putNumber(out, b.shortcut);
            putPlace(out, b);
            out += '\n';
        }
    }
    out += "end";
    putNumber(out, count);
    out += '\n';
    return out;
}

bool read(const char* data, size_t size, QLFileHist& hist) {
    hist.clear();
    if (!data && size) return false;
    if (parse(std::string_view(data ? data : "", size), hist)) return true;
    hist.clear();
    return false;
}

}  // namespace filehist_store
