/*
 * Builds the reader's main window around a ReadingView and a BookDocument. A table of commands
 * becomes actions that the menus and the toolbar share, beside two dock panels (contents and
 * search results), view-mode, theme, preferences and full-screen actions, and nine bookmark slots.
 * Document signals keep the title, the panels and the bookmark menu current, and each
 * viewRefreshed moves the contents panel and reports the position to the document. Panel, bookmark
 * and settings changes all end in viewMoved. setProfileFile is expected after construction, and a
 * close asks the promo service before placement, panel state and history are saved.
 */
#include "main_frame.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include "book_document.h"
#include "contents_panel.h"
#include "file_chooser.h"
#include "info_dialog.h"
#include "notifier.h"
#include "promo_service.h"
#include "reading_prefs.h"
#include "reading_view.h"
#include "search_dialog.h"
#include "search_results.h"
#include "settings.h"
#include "vellumo_names.h"
#include "window_placement.h"

namespace {

// One command: its menu text (a shortcut hint after "\t"), its key, its
// prompt (the status-bar text, then after "\n" the tooltip) and its toolbar
// icon.
struct CommandEntry {
    MainFrame::Command command;
    const char* text;
    const char* shortcut;
    const char* prompt;
    const char* icon;
};

// The keys named after "\t" without a shortcut of their own (Home, Page Up,
// ...) belong to the reading view.
const CommandEntry kCommands[] = {
    {MainFrame::Command::Open, "&Open...\tCtrl+O", "Ctrl+O", "Open an existing document\nOpen",
     ":/toolbar/open.png"},
    {MainFrame::Command::Information, "&Information\tCtrl+I", "Ctrl+I", "Information\nInformation",
     ":/toolbar/information.png"},
    {MainFrame::Command::Exit, "E&xit", "", "Quit the application\nExit", ""},
    {MainFrame::Command::Find, "&Find...\tCtrl+F", "Ctrl+F", "", ""},
    {MainFrame::Command::Copy, "&Copy\tCtrl+C", "Ctrl+C", "Copy selected text", ""},
    {MainFrame::Command::FirstPage, "First Page\tHome", "", "Go to first page\nGo to first page",
     ":/toolbar/first_page.png"},
    {MainFrame::Command::PreviousPage, "Previous Page\tPage Up", "", "Previous Page\nPrevious Page",
     ":/toolbar/previous_page.png"},
    {MainFrame::Command::NextPage, "Next Page\tPage Down", "", "Next Page\nNext Page",
     ":/toolbar/next_page.png"},
    {MainFrame::Command::LastPage, "Last Page\tEnd", "", "Go to last page\nGo to last page",
     ":/toolbar/last_page.png"},
    {MainFrame::Command::ZoomIn, "Zoom in\t+", "", "Zoom in\nZoom in", ":/toolbar/zoom_in.png"},
    {MainFrame::Command::ZoomOut, "Zoom out\t-", "", "Zoom out\nZoom out",
     ":/toolbar/zoom_out.png"},
    {MainFrame::Command::SelectAll, "Select All\tCtrl+A", "Ctrl+A", "Select All\nSelect All", ""},
};

// The first local file among the URLs; empty when there is none.
QString firstLocalFile(const QMimeData* data) {
    // A null mime data or one without URLs gives an empty string, which both drag handlers read as
    // nothing to open; non-local URLs are skipped, so a drop of a web link followed by a file
    // still finds the file.
    if (!data || !data->hasUrls()) return QString();
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) return url.toLocalFile();
    return QString();
}

// The first window's size: tall for reading, within the screen.
QSize defaultSize() {
    // Worked case: a screen with 1366x768 available scales to 1229x691, and boundedTo keeps the
    // smaller of each side, giving 800x691; a large screen leaves 800x900 untouched.
    QSize size(800, 900);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() * 0.9);
    return size;
}

}  // namespace

MainFrame::MainFrame(BookDocument* document, RecentFileList* recent, FileChooser* chooser,
                     PromoService* promo, Notifier* notifier, const QString& placementFile,
                     QWidget* parent)
    : QMainWindow(parent),
      document_(document),
      recent_(recent),
      chooser_(chooser),
      promo_(promo),
      notifier_(notifier),
      placementFile_(placementFile),
      view_(new ReadingView(document, this)) {
    setCentralWidget(view_);
    setAcceptDrops(true);
    document_->setMessageParent(this);

    // The order matters: createActions fills actions_ before the menus and toolbar look actions
    // up, and createMenus makes viewMenu_ before createPanels and createComfortActions append to
    // it; contents_ and results_ exist only after createPanels, which the connections below need.
    createActions();
    createMenus();
    createToolBar();
    createStatusBar();
    createPanels();
    createComfortActions();
    createBookmarksMenu();

    connect(document_, &BookDocument::documentReplaced, this, &MainFrame::updateTitle);
    // A new book clears the previous book's search hits and rebuilds the contents tree and the
    // bookmark texts, besides the title updated by the connection above.
    connect(document_, &BookDocument::documentReplaced, this, [this] {
        contents_->rebuild();
        results_->clear();
        updateBookmarksMenu();
    });
    connect(document_, &BookDocument::bookmarksChanged, this, &MainFrame::updateBookmarksMenu);
    // Every move: the contents follow and the history is written soon.
    connect(view_, &ReadingView::viewRefreshed, contents_, &ContentsPanel::followView);
    // The engine can replace its document without a documentReplaced from BookDocument, so the
    // contents panel is rebuilt on this signal too.
    connect(view_, &ReadingView::engineDocumentChanged, contents_, &ContentsPanel::rebuild);
    connect(view_, &ReadingView::viewRefreshed, document_, &BookDocument::positionChanged);
    connect(recent_, &RecentFileList::changed, this, &MainFrame::rebuildRecentMenu);
    // The recent menu, the title and the view are filled once here, after every connection is
    // made, so whatever the first refresh emits already reaches the panels and labels.
    rebuildRecentMenu();
    updateTitle();
    view_->refreshView();
    // Placement comes last, once the toolbar, docks and status bar exist, so the restored or
    // default size applies to the finished window.
    restorePlacement();
}

void MainFrame::createActions() {
    for (const CommandEntry& entry : kCommands) {
        auto* a = new QAction(QString::fromUtf8(entry.text), this);
        // An empty shortcut leaves the action without a key; the keys after the tab in the page
        // commands' text are only hints.
        if (*entry.shortcut) a->setShortcut(QKeySequence(QString::fromLatin1(entry.shortcut)));
        QString prompt = QString::fromUtf8(entry.prompt);
        // Worked case: "Open an existing document\nOpen" gives status tip "Open an existing
        // document" and tooltip "Open"; with no newline, as in "Copy selected text", indexOf
        // returns -1, left(-1) keeps the whole text as status tip and no tooltip is set.
        int newline = prompt.indexOf('\n');
        a->setStatusTip(prompt.left(newline));
        if (newline >= 0) a->setToolTip(prompt.mid(newline + 1));
        if (*entry.icon) a->setIcon(QIcon(QString::fromLatin1(entry.icon)));
        actions_.insert(entry.command, a);
    }
    // action() returns nullptr for a command absent from kCommands; every Command enumerator has
    // an entry, so each lookup here finds its action.
    connect(action(Command::Open), &QAction::triggered, this, &MainFrame::openWithChooser);
    connect(action(Command::Information), &QAction::triggered, this, &MainFrame::showInformation);
    // Exit asks like the window's close box does.
    connect(action(Command::Exit), &QAction::triggered, this, &QWidget::close);
    connect(action(Command::Find), &QAction::triggered, this, &MainFrame::showFind);
    // Copy and Select All do nothing while no book is open.
    connect(action(Command::Copy), &QAction::triggered, this, [this] {
        if (document_->view()->hasDocument()) view_->copySelection();
    });
    connect(action(Command::SelectAll), &QAction::triggered, this, [this] {
        if (document_->view()->hasDocument()) view_->selectAll();
    });
    // Each page or zoom command maps to one view command; the view command is copied into its
    // lambda per iteration, so every action keeps its own.
    const std::pair<Command, ViewCommand> moves[] = {{Command::FirstPage, ViewCommand::GoStart},
                                                     {Command::PreviousPage, ViewCommand::PageBack},
                                                     {Command::NextPage, ViewCommand::PageForward},
                                                     {Command::LastPage, ViewCommand::GoEnd},
                                                     {Command::ZoomIn, ViewCommand::ZoomIn},
                                                     {Command::ZoomOut, ViewCommand::ZoomOut}};
    for (const auto& move : moves) {
        ViewCommand viewCommand = move.second;
        connect(action(move.first), &QAction::triggered, this,
                [this, viewCommand] { runCommand(viewCommand); });
    }
}

void MainFrame::createMenus() {
    fileMenu_ = menuBar()->addMenu(QStringLiteral("&File"));
    fileMenu_->addAction(action(Command::Open));
    fileMenu_->addAction(action(Command::Information));
    fileMenu_->addSeparator();
    // The recent-file entries are inserted before this second separator, so they sit between
    // Information and Exit with a separator on each side.
    recentSeparator_ = fileMenu_->addSeparator();
    fileMenu_->addAction(action(Command::Exit));

    viewMenu_ = menuBar()->addMenu(QStringLiteral("&View"));
    viewMenu_->addAction(action(Command::Find));
    viewMenu_->addAction(action(Command::Copy));
    viewMenu_->addSeparator();
    for (Command c :
         {Command::FirstPage, Command::PreviousPage, Command::NextPage, Command::LastPage})
        viewMenu_->addAction(action(c));
    viewMenu_->addSeparator();
    for (Command c : {Command::ZoomIn, Command::ZoomOut, Command::SelectAll})
        viewMenu_->addAction(action(c));
}

void MainFrame::createPanels() {
    contents_ = new ContentsPanel(document_, this);
    addDockWidget(Qt::LeftDockWidgetArea, contents_);
    // The panel starts hidden; setProfileFile shows it again when the profile says it was left
    // shown.
    contents_->hide();
    contentsAction_ = contents_->toggleViewAction();
    contentsAction_->setText(QStringLiteral("Content&s\tF9"));
    contentsAction_->setShortcut(QKeySequence(Qt::Key_F9));
    contentsAction_->setStatusTip(QStringLiteral("Show the table of contents"));
    // Shown, the panel catches up with the place being read.
    connect(contents_, &QDockWidget::visibilityChanged, contents_, [this](bool visible) {
        if (visible) contents_->followView();
    });
    // Choosing a contents entry or a search hit moves the book, so the view is redrawn and takes
    // the focus back from the dock.
    connect(contents_, &ContentsPanel::moved, this, &MainFrame::viewMoved);

    results_ = new SearchResultsPanel(document_, this);
    addDockWidget(Qt::LeftDockWidgetArea, results_);
    results_->hide();
    resultsAction_ = results_->toggleViewAction();
    resultsAction_->setText(QStringLiteral("Search &Results"));
    connect(results_, &SearchResultsPanel::moved, this, &MainFrame::viewMoved);
    findNext_ = new QAction(QStringLiteral("Find &Next\tF3"), this);
    findNext_->setShortcut(QKeySequence(Qt::Key_F3));
    findNext_->setStatusTip(QStringLiteral("Show the next search result"));
    // Find Next and Find Previous step through the hits findAll collected, one forward or one
    // back.
    connect(findNext_, &QAction::triggered, this, [this] { results_->step(1); });
    findPrevious_ = new QAction(QStringLiteral("Find Pre&vious\tShift+F3"), this);
    findPrevious_->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3));
    findPrevious_->setStatusTip(QStringLiteral("Show the previous search result"));
    connect(findPrevious_, &QAction::triggered, this, [this] { results_->step(-1); });

    viewMenu_->addSeparator();
    viewMenu_->addAction(contentsAction_);
    viewMenu_->addAction(resultsAction_);
    viewMenu_->addAction(findNext_);
    viewMenu_->addAction(findPrevious_);
    // The shortcuts work while the menus are closed and a dock has the focus.
    addAction(findNext_);
    addAction(findPrevious_);
}

void MainFrame::createComfortActions() {
    // The group is exclusive, so checking Pages unchecks Continuous and the reverse.
    auto* modes = new QActionGroup(this);
    pages_ = modes->addAction(QStringLiteral("&Pages"));
    continuous_ = modes->addAction(QStringLiteral("C&ontinuous"));
    pages_->setStatusTip(QStringLiteral("Show the book page by page"));
    continuous_->setStatusTip(QStringLiteral("Show the book as one continuous strip"));
    for (QAction* a : {pages_, continuous_}) {
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, [this, a] {
            // Pages stores "1" and Continuous "0"; the value goes to the engine at once and into
            // the profile, where reading_prefs::read returns it on the next run.
            QString mode = a == pages_ ? QStringLiteral("1") : QStringLiteral("0");
            document_->applySetting("qlengine.page.view.mode", mode);
            reading_prefs::write(profileFile_, "qlengine.page.view.mode", mode);
            viewMoved();
        });
    }
    viewMenu_->addSeparator();
    viewMenu_->addAction(pages_);
    viewMenu_->addAction(continuous_);

    QMenu* themeMenu = viewMenu_->addMenu(QStringLiteral("&Theme"));
    auto* themes = new QActionGroup(this);
    const char* names[] = {"&Day", "&Sepia", "&Night"};
    // t is cast to reading_prefs::Theme in setTheme and indexes themes_ in updateComfortActions,
    // so these names must keep the order of that enumeration.
    for (int t = 0; t < 3; ++t) {
        QAction* a = themes->addAction(QString::fromLatin1(names[t]));
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, [this, t] { setTheme(t); });
        themeMenu->addAction(a);
        themes_.append(a);
    }
    preferences_ = viewMenu_->addAction(QStringLiteral("Pr&eferences..."));
    preferences_->setStatusTip(QStringLiteral("Choose the font, spacing and margins"));
    connect(preferences_, &QAction::triggered, this, &MainFrame::showPreferences);
    fullScreen_ = viewMenu_->addAction(QStringLiteral("F&ull Screen\tF11"));
    fullScreen_->setShortcut(QKeySequence(Qt::Key_F11));
    fullScreen_->setCheckable(true);
    addAction(fullScreen_);
    // The guard stops a loop: updateComfortActions sets the check to the window's real state, and
    // the toggled signal that follows returns here without changing the window.
    connect(fullScreen_, &QAction::toggled, this, [this](bool on) {
        if (on == isFullScreen()) return;
        if (on) {
            // Leaving full screen restores a maximised window to maximised and any other to
            // normal, as it was before F11.
            wasMaximized_ = isMaximized();
            showFullScreen();
        } else if (wasMaximized_) {
            showMaximized();
        } else {
            showNormal();
        }
    });
    // The checks are refreshed each time the menu opens, so a mode, theme or window state changed
    // elsewhere shows correctly.
    connect(viewMenu_, &QMenu::aboutToShow, this, &MainFrame::updateComfortActions);
    updateComfortActions();
}

void MainFrame::updateComfortActions() {
    bool paged = document_->view()->getViewMode() == DVM_PAGES;
    pages_->setChecked(paged);
    continuous_->setChecked(!paged);
    // Before setProfileFile runs, the profile path is empty and readTheme returns Day, so the Day
    // entry is checked.
    themes_[int(reading_prefs::readTheme(profileFile_))]->setChecked(true);
    fullScreen_->setChecked(isFullScreen());
}

void MainFrame::setProfileFile(const QString& file) {
    profileFile_ = file;
    // The contents panel opens as it was left.
    if (reading_prefs::readContentsShown(file)) contents_->show();
    // The theme check now comes from the real profile instead of the Day default used during
    // construction.
    updateComfortActions();
}

void MainFrame::setTheme(int theme) {
    // Applies the theme's colour settings to the engine one by one, then stores the theme name in
    // the profile.
    auto t = static_cast<reading_prefs::Theme>(theme);
    for (const auto& [key, value] : reading_prefs::themeSettings(t))
        document_->applySetting(key, value);
    reading_prefs::writeTheme(profileFile_, t);
    // Checking here keeps the menu right when setTheme is called directly rather than from the
    // menu.
    themes_[theme]->setChecked(true);
    viewMoved();
}

void MainFrame::showPreferences() {
    // Every change the dialog applies redraws the view at once, while the modal dialog is still
    // open.
    PreferencesDialog dialog(document_, profileFile_, this);
    connect(&dialog, &PreferencesDialog::applied, this, &MainFrame::viewMoved);
    dialog.exec();
}

void MainFrame::createBookmarksMenu() {
    bookmarksMenu_ = menuBar()->addMenu(QStringLiteral("&Bookmarks"));
    QMenu* setMenu = bookmarksMenu_->addMenu(QStringLiteral("&Set Bookmark"));
    // Nine slots, each with a Set action in the submenu and a Go action; both are also added to
    // the window so their shortcuts work with the menus closed. Slot n sits at index n - 1, as the
    // accessors expect.
    for (int n = 1; n <= 9; ++n) {
        auto* set = new QAction(QStringLiteral("Bookmark &%1").arg(n), this);
        set->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+%1").arg(n)));
        connect(set, &QAction::triggered, this, [this, n] {
            // The view is refreshed only when the document reports that the mark was set.
            if (document_->setBookmark(n)) view_->refreshView();
        });
        setMenu->addAction(set);
        addAction(set);
        setBookmark_.append(set);
        // Go actions get their text and enabled state from updateBookmarksMenu, called once the
        // nine are made and again on each bookmark or document change.
        auto* go = new QAction(this);
        go->setShortcut(QKeySequence(QStringLiteral("Ctrl+%1").arg(n)));
        connect(go, &QAction::triggered, this, [this, n] {
            if (document_->goToBookmark(n)) viewMoved();
        });
        addAction(go);
        goBookmark_.append(go);
    }
    bookmarksMenu_->addSeparator();
    for (QAction* go : goBookmark_) bookmarksMenu_->addAction(go);
    updateBookmarksMenu();
}

void MainFrame::updateBookmarksMenu() {
    LVDocView* view = document_->view();
    QLFileHistEntry* entry = nullptr;
    // Only the first file-history entry is read, and only while a book is open; otherwise all nine
    // slots show "(not set)" and are disabled.
    if (view->hasDocument() && view->getFileHistory().count() > 0)
        entry = view->getFileHistory().entry(0);
    for (int n = 1; n <= 9; ++n) {
        QAction* go = goBookmark_[n - 1];
        QLHistBookmark* mark = entry ? entry->getShortcutBookmark(n) : nullptr;
        QString text = QStringLiteral("&%1  ").arg(n);
        if (mark) {
            // Converts the engine's UTF-16 string and collapses runs of whitespace and line breaks
            // to single spaces, so the menu text stays on one line.
            auto q = [](const LVString16& s) {
                return QString::fromUtf16(reinterpret_cast<const char16_t*>(s.c_str()), s.length())
                    .simplified();
            };
            QString where = q(mark->titleText);
            QString words = q(mark->posText);
            // Worked case: slot 3 with title "Chapter 2" and an 80-character passage reads "&3
            // Chapter 2 — " followed by the first 60 characters and "...", then "\tCtrl+3"; with
            // no title only the passage is shown.
            if (words.size() > 60) words = words.left(60) + QStringLiteral("...");
            QString body = where.isEmpty() ? words : where + QStringLiteral(" \u2014 ") + words;
            // Ampersands in the book's text are doubled so the menu shows them instead of taking
            // them as mnemonics.
            text += body.replace('&', QStringLiteral("&&"));
        } else {
            text += QStringLiteral("(not set)");
        }
        go->setText(text + QStringLiteral("\tCtrl+%1").arg(n));
        go->setEnabled(mark != nullptr);
    }
}

void MainFrame::viewMoved() {
    // Redraws and hands the keys back to the reading view, so page keys work right after a panel,
    // bookmark or dialog change.
    view_->refreshView();
    view_->setFocus();
}

void MainFrame::createToolBar() {
    toolBar_ = addToolBar(QStringLiteral("Toolbar"));
    toolBar_->setObjectName(QStringLiteral("toolbar"));
    toolBar_->setIconSize(QSize(32, 32));
    toolBar_->addAction(action(Command::Open));
    toolBar_->addAction(action(Command::Information));
    toolBar_->addSeparator();
    for (Command c :
         {Command::FirstPage, Command::PreviousPage, Command::NextPage, Command::LastPage})
        toolBar_->addAction(action(c));
    toolBar_->addSeparator();
    toolBar_->addAction(action(Command::ZoomIn));
    toolBar_->addAction(action(Command::ZoomOut));
}

void MainFrame::createStatusBar() {
    // A plain widget of the bar: a status tip hides it for as long as the
    // tip shows, and the page text comes back afterwards.
    pageLabel_ = new QLabel(this);
    // Stretch 1 lets the page text take the free width, leaving the link at the right edge.
    statusBar()->addWidget(pageLabel_, 1);
    linkLabel_ = new QLabel(this);
    linkLabel_->setTextFormat(Qt::RichText);
    linkLabel_->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(vellumo::kMakerUrl));
    linkLabel_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Qt's own link opening is off; the click goes through linkActivated to QDesktopServices
    // instead.
    linkLabel_->setOpenExternalLinks(false);
    connect(linkLabel_, &QLabel::linkActivated, this,
            [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
    statusBar()->addPermanentWidget(linkLabel_);
    connect(view_, &ReadingView::statusTextChanged, pageLabel_, &QLabel::setText);
}

void MainFrame::restorePlacement() {
    // The default size is set first, so it stays when nothing is saved or the saved rectangle is
    // out of reach.
    resize(defaultSize());
    std::optional<WindowPlacement> saved = placement::read(placementFile_);
    if (!saved) return;
    // A rectangle no screen shows any more (a monitor was removed or
    // rearranged) would open the window out of reach: the default placement
    // instead, maximised or not.
    QRect rect = saved->normalRect();
    if (!placement::reachable(rect, placement::availableScreenAreas())) return;
    setGeometry(rect);
    // Maximising waits for the first show, because a hidden window given the maximised state would
    // lose the normal geometry set just above.
    maximizeWhenShown_ = saved->showCmd == WindowPlacement::kShowMaximized;
}

void MainFrame::savePlacement() {
    uint32_t show = WindowPlacement::kShowNormal;
    // Maximised wins over minimised; any other state is stored as normal.
    if (isMaximized())
        show = WindowPlacement::kShowMaximized;
    else if (isMinimized())
        show = WindowPlacement::kShowMinimized;
    QRect rect = normalGeometry();
    // When normalGeometry is not valid, the current geometry is stored instead.
    if (!rect.isValid()) rect = geometry();
    placement::write(placementFile_, WindowPlacement::forWindow(rect, show));
}

void MainFrame::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The saved maximised state is used once, on the first show; later shows leave the window as
    // it is.
    if (!maximizeWhenShown_) return;
    maximizeWhenShown_ = false;
    // Queued, so that the window system has the normal geometry first.
    QTimer::singleShot(0, this, [this] { setWindowState(windowState() | Qt::WindowMaximized); });
}

void MainFrame::updateTitle() {
    QString title = document_->title();
    // Worked case: a book titled "Moby Dick" gives "Moby Dick - " followed by the program's name;
    // with no book or no title, the name alone.
    setWindowTitle(title.isEmpty() ? vellumo::kAppName : title + " - " + vellumo::kAppName);
}

void MainFrame::rebuildRecentMenu() {
    for (QAction* a : recentActions_) {
        fileMenu_->removeAction(a);
        // deleteLater rather than delete, since the action being removed may be the one whose
        // triggered signal is still running.
        a->deleteLater();
    }
    recentActions_.clear();
    const QStringList& entries = recent_->entries();
    if (entries.isEmpty()) {
        // With an empty list, one disabled "Recent File" entry keeps the place in the menu.
        auto* none = new QAction(QStringLiteral("Recent File"), fileMenu_);
        none->setEnabled(false);
        recentActions_.append(none);
    }
    for (int i = 0; i < entries.size(); ++i) {
        QString path = entries[i];
        // Worked case: "/books/Rock & Roll.epub" at index 0 becomes "&1 Rock && Roll.epub", shown
        // as "1 Rock & Roll.epub" with 1 as its mnemonic; the status tip holds the full path.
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
    // The chooser starts in the open book's folder, or the home folder when no book is open.
    QString folder = document_->path().isEmpty() ? QDir::homePath()
                                                 : QFileInfo(document_->path()).absolutePath();
    QStringList chosen =
        chooser_->chooseFiles(this, QStringLiteral("Open"), folder, BookDocument::dialogFilter());
    if (chosen.isEmpty()) return;
    // Only the first chosen file is opened, by its absolute path.
    document_->open(QFileInfo(chosen.first()).absoluteFilePath());
}

void MainFrame::openRecent(const QString& path) {
    // A failed open removes the path, and the list's changed signal rebuilds the menu without it.
    if (document_->open(path) != BookDocument::OpenResult::Opened) recent_->remove(path);
}

void MainFrame::showInformation() {
    LVDocView* view = document_->view();
    // Without an open book the command does nothing and no dialog appears.
    if (!view->hasDocument()) return;
    InfoDialog dialog(view->getDocProps(), this);
    dialog.exec();
    returnToReading();
}

void MainFrame::returnToReading() {
    // Without a window manager nothing gives the frame back its activation
    // when a dialog closes, and its shortcuts would not reach it.
    activateWindow();
    view_->canvas()->setFocus();
}

void MainFrame::showFind() {
    if (!document_->view()->hasDocument()) return;
    // The dialog's callbacks capture the view and panel pointers themselves; single searches run
    // in the view, and Find All fills the results panel.
    ReadingView* view = view_;
    SearchDialog dialog(
        [view](const QString& pattern, int origin, bool reverse, bool caseSensitive) {
            return view->findInView(pattern, origin, reverse, caseSensitive);
        },
        notifier_, this);
    SearchResultsPanel* results = results_;
    dialog.setAllFinder([results](const QString& pattern, bool caseSensitive) {
        // The first hit is shown only when findAll reports at least one; an empty result leaves
        // the view where it is.
        if (results->findAll(pattern, caseSensitive) > 0) results->showHit(0);
    });
    dialog.exec();
    returnToReading();
}

void MainFrame::runCommand(ViewCommand command) { view_->runCommand(command); }

void MainFrame::closeEvent(QCloseEvent* event) {
    // kStay cancels the close and nothing is saved; any other answer lets the close go on.
    if (promo_->show(this, vellumo::kAppName, vellumo::kPromoUrl) == PromoService::kStay) {
        event->ignore();
        return;
    }
    // Placement, contents-panel visibility and reading history are saved only for a close that
    // goes through.
    savePlacement();
    reading_prefs::writeContentsShown(profileFile_, contents_->isVisible());
    document_->saveHistory();
    event->accept();
}

void MainFrame::dragEnterEvent(QDragEnterEvent* event) {
    // A drag is accepted only when it carries a local file, so the cursor shows a drop is possible
    // only then.
    if (!firstLocalFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void MainFrame::dropEvent(QDropEvent* event) {
    QString path = firstLocalFile(event->mimeData());
    if (path.isEmpty()) return;
    // The drop is accepted at once and the book opens after the event returns.
    event->acceptProposedAction();
    // Queued, so that the drag source is not held while the book is parsed.
    QTimer::singleShot(0, this, [this, path] { document_->open(path); });
}
