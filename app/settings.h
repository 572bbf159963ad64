// The program's settings profile and its recent-file list.
//
// The profile is the INI file Tovanek/Vellumo.conf under the configuration
// root ($XDG_CONFIG_HOME by default), the file QSettings with organisation
// "Tovanek" and application "Vellumo" uses. The root is passed in so that
// tests work in a folder of their own.
#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <memory>

// Where the program keeps its files: settings, data and its own folder.
struct AppPaths {
    QString programFolder;  // the folder of the executable; its .ttf files are loaded
    QString executable;     // absolute path of the executable, for the desktop file
    QString configRoot;     // $XDG_CONFIG_HOME
    QString dataRoot;       // $XDG_DATA_HOME
    QString cacheRoot;      // $XDG_CACHE_HOME; its "vellumo" folder holds the book cache

    // The running program's folders (QCoreApplication and QStandardPaths).
    static AppPaths fromEnvironment();
};

// The profile file under a configuration root.
QString profilePath(const QString& configRoot);

// The document cache: books laid out once reopen from a cache file in
// <cacheRoot>/vellumo. The profile's group "Cache" holds "Enabled" (true
// unless set to false) and "MaxBytes" (256 MB unless set to a positive
// number), so a user can turn the cache off or bound it.
struct CacheSettings {
    static constexpr qint64 kDefaultMaxBytes = 256LL * 1024 * 1024;
    bool enabled = true;
    qint64 maxBytes = kDefaultMaxBytes;

    static CacheSettings read(const QString& profileFile);
};
// The cache folder under a cache root.
QString cacheFolder(const QString& cacheRoot);
// The reading history's file under a data root: <dataRoot>/vellumo/history.
QString historyPath(const QString& dataRoot);

// The most recently opened books, most recent first, at most kSize entries,
// stored in the profile's group "Recent File List" as File1..File4 and saved
// at every change.
class RecentFileList : public QObject {
    Q_OBJECT
public:
    static constexpr int kSize = 4;

    // Reads the list from the profile file.
    explicit RecentFileList(const QString& profileFile, QObject* parent = nullptr);

    const QStringList& entries() const { return entries_; }
    // Puts path first (moving it when already listed) and drops the oldest
    // entry beyond kSize.
    void add(const QString& path);
    // Takes path out of the list.
    void remove(const QString& path);

signals:
    void changed();

private:
    void save();

    std::unique_ptr<QSettings> profile_;
    QStringList entries_;
};
