#include "streams/dircontainer.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "foundation/log.h"
#include "streams/filestream.h"

namespace {

// A folder entry as the system reports it.
struct DirEntry {
    LVString16 name;
    bool isFolder = false;
    bool readOnly = false;
    uint64_t size = 0;
};

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Reads the entries of a folder that match pattern (every entry when the
// pattern is empty, "*" or "*.*"). False when the folder cannot be opened.
// Without info only the names are read (no stat per entry), and entries of
// every kind are kept.
bool readFolder(const LVString16& folder, const LVString16& pattern, std::vector<DirEntry>& out,
                bool withInfo = true) {
    LVString8 native = wideToLocal(folder);
    DIR* dir = opendir(native.c_str());
    if (!dir) return false;
    bool matchAll = pattern.empty() || pattern == "*" || pattern == "*.*";
    LVString8 nativePattern = wideToLocal(pattern);
    if (native.empty() || native[native.length() - 1] != '/') native += LVString8("/");
    while (const dirent* d = readdir(dir)) {
        if (isDotOrDotDot(d->d_name)) continue;
        if (!matchAll && fnmatch(nativePattern.c_str(), d->d_name, 0) != 0) continue;
        if (!withInfo) {
            out.push_back(DirEntry{localToWide(d->d_name)});
            continue;
        }
        struct stat st;
        if (stat((native + LVString8(d->d_name)).c_str(), &st) != 0) continue;
        DirEntry e;
        e.name = localToWide(d->d_name);
        if (S_ISDIR(st.st_mode)) {
            e.isFolder = true;
        } else if (S_ISREG(st.st_mode)) {
            e.size = static_cast<uint64_t>(st.st_size);
        } else {
            continue;
        }
        e.readOnly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
        out.push_back(e);
    }
    closedir(dir);
    std::sort(out.begin(), out.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return true;
}

LVString16 lowered(const LVString16& s) {
    LVString16 r = s;
    if (!r.empty()) lowerChars(r.modify(), static_cast<size_t>(r.length()));
    return r;
}

bool folderReadable(const LVString16& folder) {
    DIR* dir = opendir(wideToLocal(folder).c_str());
    if (!dir) return false;
    closedir(dir);
    return true;
}

}  // namespace

ContainerHandle LVDirectoryContainer::open(const LVString16& path, const LVString16& pattern) {
    if (path.empty()) return nullptr;
    Ref<LVDirectoryContainer> container(new LVDirectoryContainer());
    LVString16 name = path;
    lvchar16 last = path[path.length() - 1];
    if (last != u'/' && last != u'\\') name += container->delimiter();
    container->SetName(name);
    if (!folderReadable(container->folderPart())) {
        LOG_DEBUG("cannot list folder %s", wideToLocal(container->folderPart()).c_str());
        return nullptr;
    }
    container->pattern_ = pattern;
    return ContainerHandle(container.get());
}

void LVDirectoryContainer::ensureListed() const {
    if (listed_) return;
    // The listing is a cache of the folder: filling it does not change what
    // the container is.
    auto* self = const_cast<LVDirectoryContainer*>(this);
    self->listed_ = true;
    self->list(pattern_);
}

LVContainerItemInfo* LVDirectoryContainer::GetObjectInfo(int32_t index) {
    ensureListed();
    return LVNamedContainer::GetObjectInfo(index);
}

const LVContainerItemInfo* LVDirectoryContainer::GetObjectInfo(int32_t index) const {
    ensureListed();
    return LVNamedContainer::GetObjectInfo(index);
}

int32_t LVDirectoryContainer::GetObjectCount() const {
    ensureListed();
    return LVNamedContainer::GetObjectCount();
}

int32_t LVDirectoryContainer::ReadContents() {
    listed_ = true;
    folders_.clear();
    list(pattern_);
    return LVNamedContainer::GetObjectCount();
}

bool LVDirectoryContainer::list(const LVString16& pattern) {
    std::vector<DirEntry> entries;
    if (!readFolder(folderPart(), pattern, entries)) {
        LOG_DEBUG("cannot list folder %s", wideToLocal(folderPart()).c_str());
        return false;
    }
    clearItems();
    for (const DirEntry& e : entries) {
        auto* item = new LVCommonContainerItemInfo();
        item->name = e.name;
        item->isContainer = e.isFolder;
        item->size = static_cast<lvsize_t>(e.size & 0xFFFFFFFFu);
        item->flags = 0;
        if (e.isFolder) item->flags |= ItemFlagFolder;
        if (e.readOnly) item->flags |= ItemFlagReadOnly;
        addItem(item);
    }
    return true;
}

int32_t LVDirectoryContainer::findInsertPosition(const LVString16& name) const {
    int32_t n = LVNamedContainer::GetObjectCount();
    int32_t i = 0;
    while (i < n && LVNamedContainer::GetObjectInfo(i)->GetName() < name) ++i;
    return i;
}

const LVDirectoryContainer::FolderNames* LVDirectoryContainer::namesOf(const LVString16& folder) {
    auto found = folders_.find(folder);
    if (found != folders_.end()) return &found->second;
    std::vector<DirEntry> entries;
    // Names only: a name that is no regular file simply fails to open.
    if (!readFolder(folder, LVString16(), entries, false)) return nullptr;
    FolderNames& names = folders_[folder];
    names.names.reserve(entries.size());
    for (const DirEntry& e : entries) {
        names.names.push_back(e.name);
        // Entries come sorted: the first name of each lower-cased form stays.
        names.lowered.emplace(lowered(e.name), e.name);
    }
    return &names;
}

LVString16 LVDirectoryContainer::resolveIgnoringCase(const LVString16& name) {
    LVString16 resolved;
    LVString16 folder = folderPart();
    int32_t start = 0;
    while (start <= name.length()) {
        int32_t slash = name.indexOf(u'/', start);
        int32_t end = slash < 0 ? name.length() : slash;
        LVString16 element = name.substr(start, end - start);
        LVString16 match = element;
        if (!element.empty() && element != "." && element != "..") {
            // Each folder is read once, apart from the listing (which may be
            // filtered by a pattern and holds only the first level). An exact
            // name wins; otherwise the first name in order ignoring case.
            const FolderNames* names = namesOf(folder);
            if (!names) return LVString16();
            if (!std::binary_search(names->names.begin(), names->names.end(), element)) {
                auto m = names->lowered.find(lowered(element));
                if (m == names->lowered.end()) return LVString16();
                match = m->second;
            }
        }
        resolved += match;
        folder += match;
        if (slash < 0) break;
        resolved += u'/';
        folder += u'/';
        start = slash + 1;
    }
    return resolved;
}

StreamHandle LVDirectoryContainer::OpenStream(const LVString16& requested, int32_t mode) {
    LVString16 name = requested;
    for (int32_t i = 0; i < name.length(); ++i)
        if (name[i] == u'\\') name.at(i) = u'/';
    // Only regular files open (a folder's name gives no stream), so the
    // listing is not needed to open a file.
    StreamHandle stream = openFileStream(folderPart() + name, mode);
    if (!stream && (mode & 7) == OpenModeRead) {
        LVString16 resolved = resolveIgnoringCase(name);
        if (!resolved.empty() && resolved != name) {
            stream = openFileStream(folderPart() + resolved, mode);
            if (stream) name = resolved;
        }
    }
    if (!stream) return nullptr;
    // A file written may be new: the case-insensitive names are read again.
    if ((mode & 7) != OpenModeRead) folders_.clear();

    // A listing already read learns of a file just created; one not read yet
    // will find it on disk.
    if (listed_ && !FindObjectInfo(name) && name.indexOf(u'/') < 0) {
        auto* added = new LVCommonContainerItemInfo();
        added->name = name;
        added->size = stream->GetSize();
        insertItem(findInsertPosition(name), added);
    }
    return stream;
}

ContainerHandle openDirectory(const LVString16& path, const LVString16& pattern) {
    return LVDirectoryContainer::open(path, pattern);
}
