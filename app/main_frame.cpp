#include "main_frame.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>

#include "book_document.h"
#include "file_chooser.h"
#include "promo_service.h"
#include "reading_view.h"
#include "settings.h"
#include "vellumo_names.h"

namespace {

// The first local file among the URLs; empty when there is none.
QString firstLocalFile(const QMimeData* data) {
    if (!data || !data->hasUrls()) return QString();
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) return url.toLocalFile();
    return QString();
}

}  // namespace

MainFrame::MainFrame(BookDocument* document, RecentFileList* recent, FileChooser* chooser,
                     PromoService* promo, QWidget* parent)
    : QMainWindow(parent),
      document_(document),
      recent_(recent),
      chooser_(chooser),
      promo_(promo),
      view_(new ReadingView(document, this)) {
    setCentralWidget(view_);
    setAcceptDrops(true);
    // A tall window for reading, within the screen.
    QSize size(800, 900);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() * 0.9);
    resize(size);
    document_->setMessageParent(this);

    fileMenu_ = menuBar()->addMenu(QStringLiteral("&File"));
    openAction_ = fileMenu_->addAction(QStringLiteral("&Open..."));
    openAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    openAction_->setStatusTip(QStringLiteral("Open an existing document"));
    connect(openAction_, &QAction::triggered, this, &MainFrame::openWithChooser);
    fileMenu_->addSeparator();
    recentSeparator_ = fileMenu_->addSeparator();
    exitAction_ = fileMenu_->addAction(QStringLiteral("E&xit"));
    exitAction_->setStatusTip(QStringLiteral("Quit the application"));
    // Exit asks like the window's close box does.
    connect(exitAction_, &QAction::triggered, this, &QWidget::close);

    connect(view_, &ReadingView::statusTextChanged, this,
            [this](const QString& text) { statusBar()->showMessage(text); });
    connect(document_, &BookDocument::documentReplaced, this, &MainFrame::updateTitle);
    connect(recent_, &RecentFileList::changed, this, &MainFrame::rebuildRecentMenu);
    rebuildRecentMenu();
    updateTitle();
}

void MainFrame::updateTitle() {
    QString title = document_->title();
    setWindowTitle(title.isEmpty() ? vellumo::kAppName : title + " - " + vellumo::kAppName);
}

void MainFrame::rebuildRecentMenu() {
    for (QAction* a : recentActions_) {
        fileMenu_->removeAction(a);
        a->deleteLater();
    }
    recentActions_.clear();
    const QStringList& entries = recent_->entries();
    if (entries.isEmpty()) {
        auto* none = new QAction(QStringLiteral("Recent File"), fileMenu_);
        none->setEnabled(false);
        recentActions_.append(none);
    }
    for (int i = 0; i < entries.size(); ++i) {
        QString path = entries[i];
        QString name = QFileInfo(path).fileName().replace('&', QStringLiteral("&&"));
        auto* a = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(name), fileMenu_);
        a->setStatusTip(QDir::toNativeSeparators(path));
        // Queued: the menu is rebuilt while the entry's open runs.
        connect(a, &QAction::triggered, this,
                [this, path] { QTimer::singleShot(0, this, [this, path] { openRecent(path); }); });
        recentActions_.append(a);
    }
    fileMenu_->insertActions(recentSeparator_, recentActions_);
}

void MainFrame::openWithChooser() {
    QString folder = document_->path().isEmpty() ? QDir::homePath()
                                                 : QFileInfo(document_->path()).absolutePath();
    QStringList chosen =
        chooser_->chooseFiles(this, QStringLiteral("Open"), folder, BookDocument::dialogFilter());
    if (chosen.isEmpty()) return;
    document_->open(QFileInfo(chosen.first()).absoluteFilePath());
}

void MainFrame::openRecent(const QString& path) {
    if (document_->open(path) != BookDocument::OpenResult::Opened) recent_->remove(path);
}

void MainFrame::closeEvent(QCloseEvent* event) {
    if (promo_->show(this, vellumo::kAppName, vellumo::kPromoUrl) == PromoService::kStay) {
        event->ignore();
        return;
    }
    event->accept();
}

void MainFrame::dragEnterEvent(QDragEnterEvent* event) {
    if (!firstLocalFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void MainFrame::dropEvent(QDropEvent* event) {
    QString path = firstLocalFile(event->mimeData());
    if (path.isEmpty()) return;
    event->acceptProposedAction();
    // Queued, so that the drag source is not held while the book is parsed.
    QTimer::singleShot(0, this, [this, path] { document_->open(path); });
}
