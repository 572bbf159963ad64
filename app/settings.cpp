/*
 * Resolves the program's folders from Qt and derives the profile, cache and history paths under
 * them. It reads the cache options and keeps the recent-file list in step with the INI profile,
 * which is read only at construction and rewritten in full at each change.
 */
#include "settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "vellumo_names.h"

namespace {
const QString kRecentGroup = QStringLiteral("Recent File List");
// Keys count from 1: index 0 is "File1".
QString recentKey(int i) { return QStringLiteral("File%1").arg(i + 1); }
}  // namespace

AppPaths AppPaths::fromEnvironment() {
    AppPaths p;
    p.programFolder = QCoreApplication::applicationDirPath();
    p.executable = QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
    p.configRoot = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    p.dataRoot = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    p.cacheRoot = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return p;
}

QString profilePath(const QString& configRoot) {
    return QDir(configRoot).filePath(vellumo::kOrganisation + "/" + vellumo::kAppName + ".conf");
}

CacheSettings CacheSettings::read(const QString& profileFile) {
    QSettings profile(profileFile, QSettings::IniFormat);
    CacheSettings c;
    c.enabled = profile.value(QStringLiteral("Cache/Enabled"), true).toBool();
    bool ok = false;
    qint64 max = profile.value(QStringLiteral("Cache/MaxBytes")).toLongLong(&ok);
    // A missing or unreadable value leaves ok false and keeps the default, as zero or a negative
    // number does.
    if (ok && max > 0) c.maxBytes = max;
    return c;
}

QString cacheFolder(const QString& cacheRoot) {
    // An empty root yields an empty path rather than a relative one.
    return cacheRoot.isEmpty() ? QString() : QDir(cacheRoot).filePath(QStringLiteral("vellumo"));
}

QString historyPath(const QString& dataRoot) {
    return dataRoot.isEmpty() ? QString()
                              : QDir(dataRoot).filePath(QStringLiteral("vellumo/history"));
}

RecentFileList::RecentFileList(const QString& profileFile, QObject* parent)
    : QObject(parent), profile_(std::make_unique<QSettings>(profileFile, QSettings::IniFormat)) {
    profile_->beginGroup(kRecentGroup);
    for (int i = 0; i < kSize; ++i) {
        QString path = profile_->value(recentKey(i)).toString();
        // Blank and repeated entries are skipped, so a hand-edited profile can yield fewer than
        // kSize entries.
        if (!path.isEmpty() && !entries_.contains(path)) entries_.append(path);
    }
    profile_->endGroup();
}

void RecentFileList::add(const QString& path) {
    if (path.isEmpty()) return;
    QStringList next = entries_;
    next.removeAll(path);
    next.prepend(path);
    while (next.size() > kSize) next.removeLast();
    // Example: [a, b, c, d] plus e gives [e, a, b, c], and plus b gives [b, a, c, d]. Adding the
    // path already first changes nothing and neither saves nor signals.
    if (next == entries_) return;
    entries_ = next;
    save();
}

void RecentFileList::remove(const QString& path) {
    if (entries_.removeAll(path) == 0) return;
    save();
}

void RecentFileList::save() {
    profile_->beginGroup(kRecentGroup);
    for (int i = 0; i < kSize; ++i) {
        // Every key up to kSize is either written or removed, so a shorter list leaves no stale
        // FileN behind.
        if (i < entries_.size())
            profile_->setValue(recentKey(i), entries_[i]);
        else
            profile_->remove(recentKey(i));
    }
    profile_->endGroup();
    // Synced before changed is emitted, so listeners run after the file has been written.
    profile_->sync();
    emit changed();
}
