#include "book_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

#include "notifier.h"
#include "view/filehist_store.h"

namespace {

// Every format the engine reads; the engine itself decides the format by
// content, the extension only keeps unrelated files out.
const QStringList kExtensions = {".azw", ".azw3",    ".mobi",  ".prc", ".pdb", ".epub",
                                 ".fb2", ".fb2.zip", ".zip",   ".chm", ".rtf", ".txt",
                                 ".htm", ".html",    ".xhtml", ".tcr"};

// The cache save runs in 40 ms slices, one every 100 ms.
constexpr int kCacheSaveIntervalMs = 100;
constexpr int kCacheSaveSliceMs = 40;
// The history is written this long after the last move.
constexpr int kHistorySaveDelayMs = 1500;

// A regular file (after symbolic links) that can be opened for reading. The
// open does not wait: a FIFO or a device would block a plain open (and the
// window with it) until another program writes to it.
bool isReadableFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    int fd = -1;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat st;
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

LVString16 toEngineString(const QString& s) {
    return LVString16(reinterpret_cast<const lvchar16*>(s.utf16()), s.size());
}

}  // namespace

BookDocument::BookDocument(Notifier* notifier, QObject* parent)
    : QObject(parent), notifier_(notifier), view_(new LVDocView(-1)) {
    cacheSaver_.setInterval(kCacheSaveIntervalMs);
    connect(&cacheSaver_, &QTimer::timeout, this, &BookDocument::saveToCacheSlice);
    historySaver_.setSingleShot(true);
    historySaver_.setInterval(kHistorySaveDelayMs);
    connect(&historySaver_, &QTimer::timeout, this, &BookDocument::saveHistory);
}

void BookDocument::setHistoryFile(const QString& file) {
    historyFile_ = file;
    loadHistory();
}

void BookDocument::loadHistory() {
    QLFileHist& hist = view_->getFileHistory();
    hist.clear();
    if (historyFile_.isEmpty()) return;
    // A file refused or read in part is kept for a look under a name of its
    // own, never in the way of the next start.
    std::string aside;
    filehist_store::load(QFile::encodeName(historyFile_).toStdString(), hist, &aside);
    if (!aside.empty())
        fprintf(stderr, "vellumo: the reading history %s cannot be read whole; set aside as %s\n",
                qPrintable(historyFile_), aside.c_str());
}

bool BookDocument::saveHistory() {
    historySaver_.stop();
    if (historyFile_.isEmpty()) return false;
    if (view_->hasDocument()) view_->recordPosition();
    QDir().mkpath(QFileInfo(historyFile_).absolutePath());
    // Another program may have written the file since: the save merges
    // what is there (under a lock) and renames a temporary file over it.
    std::string aside;
    bool ok = filehist_store::save(QFile::encodeName(historyFile_).toStdString(),
                                   view_->getFileHistory(), &aside);
    if (!aside.empty())
        fprintf(stderr, "vellumo: the reading history %s cannot be read whole; set aside as %s\n",
                qPrintable(historyFile_), aside.c_str());
    if (!ok)
        fprintf(stderr, "vellumo: the reading history %s cannot be written\n",
                qPrintable(historyFile_));
    return ok;
}

void BookDocument::applySetting(const QByteArray& key, const QString& value) {
    settings_.insert(key, value);
    LVDocView* view = view_.get();
    if (!view->hasDocument()) {
        view->applySetting(key.constData(), toEngineString(value));
        return;
    }
    // Hyphenation is chosen when a book is loaded: the book is opened
    // again, at the position the history records.
    if (key.startsWith("qlengine.hyphenation.") && !path_.isEmpty()) {
        view->applySetting(key.constData(), toEngineString(value));
        open(path_);
        return;
    }
    // The text at the top of the screen stays there: positions are places
    // in the book, not pixels.
    ldomPosition top = view->getTopPointer();
    view->applySetting(key.constData(), toEngineString(value));
    if (!top.isNull()) view->showPointer(top);
    view->checkRender();
    positionChanged();
}

void BookDocument::positionChanged() {
    if (!historyFile_.isEmpty() && view_->hasDocument()) historySaver_.start();
}

bool BookDocument::setBookmark(int number) {
    if (!view_->hasDocument() || !view_->saveShortcutBookmark(number)) return false;
    saveHistory();
    emit bookmarksChanged();
    return true;
}

bool BookDocument::goToBookmark(int number) {
    return view_->hasDocument() && view_->goShortcutBookmark(number);
}

void BookDocument::saveToCacheSlice() {
    if (view_->updateCache(kCacheSaveSliceMs) != 1) cacheSaver_.stop();
}

BookDocument::~BookDocument() {
    if (!path_.isEmpty()) saveHistory();
}

QString BookDocument::title() const {
    return path_.isEmpty() ? QString() : QFileInfo(path_).fileName();
}

const QStringList& BookDocument::acceptedExtensions() { return kExtensions; }

bool BookDocument::hasAcceptedExtension(const QString& name) {
    QString fileName = name.mid(name.lastIndexOf('/') + 1);
    for (const QString& ext : kExtensions)
        if (fileName.endsWith(ext, Qt::CaseInsensitive)) return true;
    return false;
}

QString BookDocument::invalidFileMessage() {
    return QStringLiteral("Please input valid file (*%1)")
        .arg(kExtensions.join(QStringLiteral(" *")));
}

QString BookDocument::dialogFilter() {
    return QStringLiteral("Ebook Files (*%1)").arg(kExtensions.join(QStringLiteral(" *")));
}

void BookDocument::setViewportSize(QSize size) {
    viewport_ = size;
    if (!size.isEmpty()) view_->Resize(size.width(), size.height());
}

BookDocument::OpenResult BookDocument::open(const QString& path) {
    QString absolute = QFileInfo(path).absoluteFilePath();
    if (!isReadableFile(absolute)) {
        notifier_->warning(messageParent_,
                           QStringLiteral("Failed to open document.\n%1").arg(absolute));
        return OpenResult::Unreadable;
    }
    if (!hasAcceptedExtension(absolute)) {
        notifier_->warning(messageParent_, invalidFileMessage());
        return OpenResult::Refused;
    }
    // A fresh controller: new settings; the reading history passes on with
    // the old book's last position. The window size is set before the load
    // so that the one layout below is the right one. The old book goes
    // first, so that two books are never held at once.
    if (view_->hasDocument()) view_->recordPosition();
    LVDocViewHandle next(new LVDocView(-1));
    std::swap(next->getFileHistory(), view_->getFileHistory());
    for (auto it = settings_.cbegin(); it != settings_.cend(); ++it)
        next->applySetting(it.key().constData(), toEngineString(it.value()));
    if (!viewport_.isEmpty()) next->Resize(viewport_.width(), viewport_.height());
    view_ = next;
    // A book shown from its start is laid out as far as its first screens
    // need; the reading view lays the rest out in short steps when idle.
    next->setProgressiveLayout(true);
    // A failed load leaves the engine's message page as the document.
    if (next->LoadDocument(toEngineString(absolute)))
        next->restorePosition();
    else if (!next->getDocument())
        next->showMessageDocument(u"Cannot open document", u"ERROR: Cannot read the file");
    next->checkRenderPart();
    saveHistory();
    // A book laid out for the first time is saved to its cache file (when
    // the program has a cache) while the reader reads.
    cacheSaver_.start();
    ++generation_;
    path_ = absolute;
    emit documentReplaced();
    emit opened(absolute);
    return OpenResult::Opened;
}
