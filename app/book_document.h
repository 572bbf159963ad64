// BookDocument: the one open book of the program. It owns the engine's
// LVDocView and hands it out on every call (callers never keep it, because
// every accepted open replaces it). open(path) is the single way in for the
// command line, the open dialog, the recent-file list and dropped files.
#pragma once

#include <QMap>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <utility>

#include "view/lvdocview.h"

class Notifier;
class QWidget;

class BookDocument : public QObject {
    Q_OBJECT
public:
    enum class OpenResult {
        Opened,      // accepted; the book (or the engine's message page) is shown
        Refused,     // the name has none of the accepted extensions
        Unreadable,  // the file cannot be read
    };

    explicit BookDocument(Notifier* notifier, QObject* parent = nullptr);
    ~BookDocument() override;

    // The engine controller of the open book; never null.
    LVDocView* view() const { return view_.get(); }
    // Bumped whenever the LVDocView is replaced: positions and selections
    // taken from an older generation point into a document that is gone.
    quint64 generation() const { return generation_; }
    // The document shown now: it changes with every new LVDocView and with
    // every document the view takes up (a link or Back into another file, a
    // text-format reload, the whole book taking the place of its start).
    // Positions, ranges and contents entries kept under another stamp point
    // into a document that is gone.
    using Stamp = std::pair<quint64, quint64>;
    Stamp documentStamp() const { return {generation_, view_->getDocumentGeneration()}; }
    // The absolute path of the accepted book; empty before the first.
    const QString& path() const { return path_; }
    // The file-name part of path(); empty before the first book.
    QString title() const;

    // The reading history's file (the last position and the numbered
    // bookmarks of every book read): read now, a reopened book shows where
    // it was left, and the history is written back after every change that
    // matters and when the document goes. A file that cannot be read as a
    // history is set aside as "<file>.bad" and the history starts empty.
    // Without a file (the default) the history lasts as long as the program.
    void setHistoryFile(const QString& file);
    const QString& historyFile() const { return historyFile_; }
    // Records the position shown and writes the history now; false when
    // there is no file or it could not be written.
    bool saveHistory();
    // The position moved: the history is written shortly after the moves
    // stop.
    void positionChanged();
    // Numbered bookmark number (1..9 from the keys) at the top of the
    // screen, then the history is written; false without a book.
    bool setBookmark(int number);
    // Shows numbered bookmark number; false when it is not set or no longer
    // resolves.
    bool goToBookmark(int number);

    // An engine setting (key as the engine names it) for the open book and
    // every book opened after it; the reading position is kept.
    void applySetting(const QByteArray& key, const QString& value);
    const QMap<QByteArray, QString>& settings() const { return settings_; }

    // Where message boxes are parented.
    void setMessageParent(QWidget* parent) { messageParent_ = parent; }
    // The drawing area in physical pixels. It reaches the engine before a
    // book is laid out, so that an open lays the book out once.
    void setViewportSize(QSize size);
    QSize viewportSize() const { return viewport_; }

    // Checks that the file can be read and that its name has an accepted
    // extension, then loads and lays it out in a fresh LVDocView. A refused
    // or unreadable file leaves the open book as it was and is reported in a
    // message box. A file whose content the engine cannot read is accepted
    // and shows the engine's message page.
    OpenResult open(const QString& path);

    // True when name's file-name part (after the last '/') ends in one of
    // the accepted extensions, in any case.
    static bool hasAcceptedExtension(const QString& name);
    // The accepted extensions, each with its leading dot.
    static const QStringList& acceptedExtensions();
    // "Please input valid file (*.azw *.azw3 ...)".
    static QString invalidFileMessage();
    // The open dialog's filter, listing the accepted extensions.
    static QString dialogFilter();

signals:
    // A file was accepted and its LVDocView replaced the previous one.
    void documentReplaced();
    // path was accepted (for the recent-file list).
    void opened(const QString& path);
    // A numbered bookmark was set (for the Bookmarks menu).
    void bookmarksChanged();

private:
    // One slice of the book's save to its cache file; the timer stops when
    // the file holds the book or the save failed.
    void saveToCacheSlice();

    void loadHistory();

    Notifier* notifier_;
    QString historyFile_;
    QMap<QByteArray, QString> settings_;
    // Writes the history a moment after the last move.
    QTimer historySaver_;
    // Runs the cache save in slices short enough not to hold up input.
    QTimer cacheSaver_;
    QWidget* messageParent_ = nullptr;
    LVDocViewHandle view_;
    quint64 generation_ = 0;
    QString path_;
    QSize viewport_;
};
