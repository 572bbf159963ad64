#include "view/filehist_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/log.h"

namespace filehist_store {

namespace {

constexpr std::string_view kHeader = "vellumo-history 1";

// The bytes a UTF-16 unit takes written: its UTF-8 form, or two for the
// characters written as escapes.
size_t writtenBytes(lvchar16 c) {
    if (c == u'\\' || c == u'\t' || c == u'\n' || c == u'\r') return 2;
    return c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
}

// How many UTF-16 units of text fit in kMaxFieldBytes written: the cut
// falls between characters, never inside an escape, a UTF-8 sequence or a
// surrogate pair.
int32_t fittingUnits(const LVString16& text) {
    size_t bytes = 0;
    const int32_t n = text.length();
    for (int32_t i = 0; i < n;) {
        lvchar16 c = text[i];
        int32_t units = 1;
        size_t need = writtenBytes(c);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            units = 2;
            need += writtenBytes(text[i + 1]);
        }
        if (bytes + need > kMaxFieldBytes) return i;
        bytes += need;
        i += units;
    }
    return n;
}

void putText(std::string& out, const LVString16& whole) {
    const int32_t fit = fittingUnits(whole);
    LVString8 utf8 = fit == whole.length() ? encodeUtf8(whole) : encodeUtf8(whole.c_str(), fit);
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

// Reads content into hist. False (hist untouched) for oversized content or
// a wrong header; otherwise every entry and line that reads is taken, a bad
// one is left out, and whole tells whether nothing was.
bool parse(std::string_view content, QLFileHist& hist, bool& whole) {
    whole = true;
    if (content.size() > kMaxFileBytes) return false;
    size_t headerEnd = content.find('\n');
    if (headerEnd == std::string_view::npos || content.substr(0, headerEnd) != kHeader)
        return false;
    QLFileHistEntry* entry = nullptr;  // null while a bad entry's lines pass
    bool inBadEntry = false;
    std::vector<QLHistBookmark> marks;  // of entry, oldest first as written
    bool haveLast = false;
    bool ended = false;
    auto finishEntry = [&] {
        if (entry)
            for (const QLHistBookmark& b : marks) entry->addBookmark(b);
        marks.clear();
        entry = nullptr;
        inBadEntry = false;
    };
    size_t pos = headerEnd + 1;
    while (pos < content.size()) {
        size_t nl = content.find('\n', pos);
        if (nl == std::string_view::npos) {  // cut off: the partial line is left out
            whole = false;
            break;
        }
        std::string_view line = content.substr(pos, nl - pos);
        pos = nl + 1;
        if (ended) {  // nothing belongs after "end"
            whole = false;
            break;
        }
        std::vector<std::string_view> f = splitFields(line);
        if (f[0] == "file" && f.size() == 7) {
            finishEntry();
            auto e = std::make_unique<QLFileHistEntry>();
            int64_t size = 0;
            if (hist.count() >= kMaxEntries || !takeText(f[1], e->fileName) ||
                e->fileName.empty() || !takeText(f[2], e->filePath) ||
                !takeNumber(f[3], 0, std::numeric_limits<int32_t>::max(), size) ||
                !takeText(f[4], e->title) || !takeText(f[5], e->authors) ||
                !takeText(f[6], e->series)) {
                whole = false;
                inBadEntry = true;
                continue;
            }
            e->fileSize = static_cast<int32_t>(size);
            entry = hist.appendEntry(std::move(e));
            haveLast = false;
        } else if (f[0] == "last" && (f.size() == 7 || f.size() == 8)) {
            QLHistBookmark b;
            if (inBadEntry) continue;
            int64_t share = 0;
            if (!entry || haveLast || !takePlace(f, 1, b) ||
                (f.size() == 8 && !takeNumber(f[7], 0, 9999, share))) {
                whole = false;
                continue;
            }
            b.lineShare = static_cast<int32_t>(share);
            b.type = bmkt_lastpos;
            entry->lastPos = b;
            haveLast = true;
        } else if (f[0] == "mark" && f.size() == 9) {
            if (inBadEntry) continue;
            QLHistBookmark b;
            int64_t type = 0, shortcut = 0;
            if (!entry || marks.size() >= static_cast<size_t>(kMaxBookmarks) ||
                !takeNumber(f[1], bmkt_lastpos, bmkt_correction, type) ||
                !takeNumber(f[2], 0, kMaxShortcutBookmark, shortcut) || !takePlace(f, 3, b)) {
                whole = false;
                continue;
            }
            b.type = static_cast<int32_t>(type);
            b.shortcut = static_cast<int32_t>(shortcut);
            marks.push_back(b);
        } else if (f[0] == "end" && f.size() == 2) {
            finishEntry();
            int64_t count = 0;
            if (!takeNumber(f[1], 0, kMaxEntries, count) || count != hist.count()) whole = false;
            ended = true;
        } else {
            whole = false;
        }
    }
    finishEntry();
    if (!ended) whole = false;
    return true;
}

// The lines of one entry: its file and last lines, then as many of its
// bookmarks (the newest ones) as fit in budget bytes, oldest first. Empty
// when not even the file line and the last position fit.
std::string entryText(const QLFileHistEntry& e, size_t budget) {
    std::string out = "file";
    putField(out, e.fileName);
    putField(out, e.filePath);
    putNumber(out, e.fileSize < 0 ? 0 : e.fileSize);
    putField(out, e.title);
    putField(out, e.authors);
    putField(out, e.series);
    out += '\n';
    if (!e.lastPos.startPos.empty()) {
        out += "last";
        putPlace(out, e.lastPos);
        // How far down its line the screen started, when it did not start
        // at the line's top.
        if (e.lastPos.lineShare > 0 && e.lastPos.lineShare < 10000)
            putNumber(out, e.lastPos.lineShare);
        out += '\n';
    }
    if (out.size() > budget) return std::string();
    // Newest first as kept; written oldest first, so that reading them back
    // in front of each other restores the order.
    const auto& marks = e.bookmarks();
    size_t n = marks.size() < static_cast<size_t>(kMaxBookmarks) ? marks.size() : kMaxBookmarks;
    std::vector<std::string> lines;
    size_t used = out.size();
    for (size_t k = 0; k < n; ++k) {
        const QLHistBookmark& b = *marks[k];
        std::string line = "mark";
        putNumber(line, b.type);
        putNumber(line, b.shortcut);
        putPlace(line, b);
        line += '\n';
        if (used + line.size() > budget) break;
        used += line.size();
        lines.push_back(std::move(line));
    }
    for (size_t k = lines.size(); k-- > 0;) out += lines[k];
    return out;
}

// ---- the file on disk ----------------------------------------------------------

// How long a writer waits for another one to finish before it writes
// without the lock.
constexpr int kLockWaitMs = 2000;
// The most set-aside copies kept: history.bad, history.bad.1 ... .9.
constexpr int kMaxSetAside = 10;

std::string errnoText() { return std::strerror(errno); }

void sleepMs(int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// An exclusive flock on "<path>.lock", held for its life. The lock file
// stays: removing it would let a third writer lock a new file while a
// second one still holds the old.
class WriterLock {
public:
    explicit WriterLock(const std::string& path) {
        const std::string name = path + ".lock";
        fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd_ < 0) {
            LOG_WARN("history: cannot open the lock %s (%s)", name.c_str(), errnoText().c_str());
            return;
        }
        for (int waited = 0;; waited += 10) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
            if (errno != EWOULDBLOCK && errno != EINTR) break;
            if (waited >= kLockWaitMs) break;
            sleepMs(10);
        }
        LOG_WARN("history: %s stays locked; written without the lock", name.c_str());
        ::close(fd_);
        fd_ = -1;
    }
    ~WriterLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    int fd_ = -1;
};

enum class DiskState { Missing, Read, Unreadable };

// The file's content: Missing when there is no file, Unreadable when it is
// not a regular file of at most kMaxFileBytes or cannot be read.
DiskState readDisk(const std::string& path, std::string& content) {
    content.clear();
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == ENOENT ? DiskState::Missing : DiskState::Unreadable;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
        ::close(fd);
        return DiskState::Unreadable;
    }
    content.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < content.size()) {
        ssize_t n = ::read(fd, &content[got], content.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return DiskState::Unreadable;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    content.resize(got);
    return DiskState::Read;
}

// Moves the file to the first free name of history.bad, history.bad.1 ...
// (never over one that is there); the name, or empty when every name is
// taken or the move fails.
std::string setAside(const std::string& path) {
    for (int i = 0; i < kMaxSetAside; ++i) {
        std::string name = path + ".bad";
        if (i > 0) name += "." + std::to_string(i);
        // A hard link fails on a name that is there, so two programs setting
        // aside at once never take the same name.
        if (::link(path.c_str(), name.c_str()) == 0) {
            ::unlink(path.c_str());
            return name;
        }
        if (errno == EEXIST) continue;
        // A file system without hard links: the name is checked first.
        struct stat st;
        if (::lstat(name.c_str(), &st) == 0) continue;
        if (errno == ENOENT && ::rename(path.c_str(), name.c_str()) == 0) return name;
        LOG_WARN("history: cannot set %s aside as %s (%s)", path.c_str(), name.c_str(),
                 errnoText().c_str());
        return std::string();
    }
    LOG_WARN("history: %d copies of %s are set aside already; this one is not kept", kMaxSetAside,
             path.c_str());
    return std::string();
}

// The history on disk into hist (empty when there is none); a file that is
// refused or read in part is set aside first (its name in *aside).
void takeDisk(const std::string& path, QLFileHist& hist, std::string* aside) {
    hist.clear();
    std::string content;
    DiskState state = readDisk(path, content);
    if (state == DiskState::Missing) return;
    bool whole = false;
    if (state == DiskState::Read && read(content.data(), content.size(), hist, &whole) && whole)
        return;
    std::string name = setAside(path);
    if (aside) *aside = name.empty() ? path + " (no copy kept)" : name;
}

// Writes content to a temporary file beside path and renames it over path.
bool replaceFile(const std::string& path, const std::string& content) {
    std::string temp = path + ".XXXXXX";
    int fd = ::mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) {
        LOG_ERROR("history: cannot create %s (%s)", temp.c_str(), errnoText().c_str());
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    // On the disk before the rename: a crash leaves the old file or the new.
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        LOG_ERROR("history: cannot write %s (%s)", path.c_str(), errnoText().c_str());
        ::unlink(temp.c_str());
    }
    return ok;
}

std::unique_ptr<QLFileHistEntry> copyEntry(const QLFileHistEntry& e) {
    auto copy = std::make_unique<QLFileHistEntry>();
    copy->fileName = e.fileName;
    copy->filePath = e.filePath;
    copy->title = e.title;
    copy->authors = e.authors;
    copy->series = e.series;
    copy->fileSize = e.fileSize;
    copy->lastPos = e.lastPos;
    // Each goes first: the oldest is added first.
    for (size_t k = e.bookmarks().size(); k-- > 0;) copy->addBookmark(*e.bookmarks()[k]);
    return copy;
}

// The time an entry was last used: its newest stamp.
int64_t entryTime(const QLFileHistEntry& e) {
    int64_t t = e.lastPos.timestamp;
    for (const auto& b : e.bookmarks())
        if (b->timestamp > t) t = b->timestamp;
    return t;
}

}  // namespace

std::string write(const QLFileHist& hist) {
    std::string out(kHeader);
    out += '\n';
    // Room for the end line, whatever the count.
    const size_t endBytes = 16;
    int written = 0;
    for (int i = 0; i < hist.count() && written < kMaxEntries; ++i) {
        const QLFileHistEntry* e = hist.entry(i);
        if (e->fileName.empty()) continue;  // the reader refuses a nameless entry
        std::string text = entryText(*e, kMaxFileBytes - endBytes - out.size());
        if (text.empty()) break;  // the file is full: the older books are left out
        out += text;
        ++written;
    }
    out += "end";
    putNumber(out, written);
    out += '\n';
    return out;
}

bool read(const char* data, size_t size, QLFileHist& hist, bool* whole) {
    hist.clear();
    bool all = false;
    if (whole) *whole = false;
    if (!data && size) return false;
    if (!parse(std::string_view(data ? data : "", size), hist, all)) {
        hist.clear();
        return false;
    }
    if (whole) *whole = all;
    return true;
}

void merge(QLFileHist& hist, const QLFileHist& other) {
    struct Item {
        int64_t time;
        const QLFileHistEntry* entry;
    };
    // Books are matched as findEntry matches them: by name and size.
    using Key = std::pair<std::u16string, int32_t>;
    auto keyOf = [](const QLFileHistEntry* e) {
        return Key(std::u16string(e->fileName.c_str(), static_cast<size_t>(e->fileName.length())),
                   e->fileSize);
    };
    std::map<Key, int> theirs;
    for (int j = other.count(); j-- > 0;) theirs[keyOf(other.entry(j))] = j;
    std::set<Key> seen;
    std::vector<Item> items;
    for (int i = 0; i < hist.count(); ++i) {
        const QLFileHistEntry* mine = hist.entry(i);
        Key key = keyOf(mine);
        if (!seen.insert(key).second) continue;
        Item item{entryTime(*mine), mine};
        auto it = theirs.find(key);
        if (it != theirs.end()) {
            const QLFileHistEntry* e = other.entry(it->second);
            if (entryTime(*e) > item.time) item = Item{entryTime(*e), e};
        }
        items.push_back(item);
    }
    for (int j = 0; j < other.count(); ++j)
        if (seen.insert(keyOf(other.entry(j))).second)
            items.push_back(Item{entryTime(*other.entry(j)), other.entry(j)});
    // The most recently used first; equal times keep this history's order,
    // then the other's.
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.time > b.time; });
    if (items.size() > static_cast<size_t>(kMaxEntries)) items.resize(kMaxEntries);
    QLFileHist merged;
    for (const Item& item : items) merged.appendEntry(copyEntry(*item.entry));
    std::swap(hist, merged);
}

void load(const std::string& path, QLFileHist& hist, std::string* aside) {
    if (aside) aside->clear();
    WriterLock lock(path);
    takeDisk(path, hist, aside);
}

bool save(const std::string& path, QLFileHist& hist, std::string* aside) {
    if (aside) aside->clear();
    WriterLock lock(path);
    QLFileHist disk;
    takeDisk(path, disk, aside);
    merge(hist, disk);
    return replaceFile(path, write(hist));
}

}  // namespace filehist_store
