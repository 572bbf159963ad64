#include "book_document.h"

#include <QFile>
#include <QFileInfo>

#include "notifier.h"

namespace {

// Every format the engine reads; the engine itself decides the format by
// content, the extension only keeps unrelated files out.
const QStringList kExtensions = {".azw", ".azw3",    ".mobi",  ".prc", ".pdb", ".epub",
                                 ".fb2", ".fb2.zip", ".zip",   ".chm", ".rtf", ".txt",
                                 ".htm", ".html",    ".xhtml", ".tcr"};

// The cache save runs in 40 ms slices, one every 100 ms.
constexpr int kCacheSaveIntervalMs = 100;
constexpr int kCacheSaveSliceMs = 40;

LVString16 toEngineString(const QString& s) {
    return LVString16(reinterpret_cast<const lvchar16*>(s.utf16()), s.size());
}

}  // namespace

BookDocument::BookDocument(Notifier* notifier, QObject* parent)
    : QObject(parent), notifier_(notifier), view_(new LVDocView(-1)) {
    cacheSaver_.setInterval(kCacheSaveIntervalMs);
    connect(&cacheSaver_, &QTimer::timeout, this, &BookDocument::saveToCacheSlice);
}

void BookDocument::saveToCacheSlice() {
    if (view_->updateCache(kCacheSaveSliceMs) != 1) cacheSaver_.stop();
}

BookDocument::~BookDocument() = default;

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
    QFile probe(absolute);
    if (QFileInfo(absolute).isDir() || !probe.open(QIODevice::ReadOnly)) {
        notifier_->warning(messageParent_,
                           QStringLiteral("Failed to open document.\n%1").arg(absolute));
        return OpenResult::Unreadable;
    }
    probe.close();
    if (!hasAcceptedExtension(absolute)) {
        notifier_->warning(messageParent_, invalidFileMessage());
        return OpenResult::Refused;
    }
    // A fresh controller: new settings, no history. The window size is set
    // before the load so that the one layout below is the right one. The
    // old book goes first, so that two books are never held at once.
    LVDocViewHandle next(new LVDocView(-1));
    if (!viewport_.isEmpty()) next->Resize(viewport_.width(), viewport_.height());
    view_ = next;
    // A failed load leaves the engine's message page as the document.
    if (!next->LoadDocument(toEngineString(absolute)) && !next->getDocument())
        next->showMessageDocument(u"Cannot open document", u"ERROR: Cannot read the file");
    next->checkRender();
    // A book laid out for the first time is saved to its cache file (when
    // the program has a cache) while the reader reads.
    cacheSaver_.start();
    ++generation_;
    path_ = absolute;
    emit documentReplaced();
    emit opened(absolute);
    return OpenResult::Opened;
}
