// MainFrame: the program's single top-level window. It holds the reading
// view, the File and View menus with their toolbar, a status bar with the
// page text and the maker's web link, shows the book's name in its title,
// opens dropped files, remembers its placement between runs and asks the
// advertisement service before it closes.
#pragma once

#include <QMainWindow>
#include <QMap>

#include "view_commands.h"

class BookDocument;
class ContentsPanel;
class FileChooser;
class Notifier;
class PromoService;
class QAction;
class QLabel;
class QMenu;
class QToolBar;
class ReadingView;
class RecentFileList;
class SearchResultsPanel;

class MainFrame : public QMainWindow {
    Q_OBJECT
public:
    // The commands of the menus and the toolbar.
    enum class Command {
        Open,
        Information,
        Exit,
        Find,
        Copy,
        FirstPage,
        PreviousPage,
        NextPage,
        LastPage,
        ZoomIn,
        ZoomOut,
        SelectAll,
    };

    // placementFile: where the window placement is read at construction and
    // written when the window closes.
    MainFrame(BookDocument* document, RecentFileList* recent, FileChooser* chooser,
              PromoService* promo, Notifier* notifier, const QString& placementFile,
              QWidget* parent = nullptr);

    ReadingView* readingView() const { return view_; }
    QAction* action(Command command) const { return actions_.value(command); }
    QMenu* fileMenu() const { return fileMenu_; }
    QMenu* viewMenu() const { return viewMenu_; }
    QToolBar* commandBar() const { return toolBar_; }
    QMenu* bookmarksMenu() const { return bookmarksMenu_; }
    ContentsPanel* contentsPanel() const { return contents_; }
    SearchResultsPanel* resultsPanel() const { return results_; }
    // View > Contents (F9), Find Next (F3), Find Previous (Shift+F3).
    QAction* contentsAction() const { return contentsAction_; }
    QAction* findNextAction() const { return findNext_; }
    QAction* findPreviousAction() const { return findPrevious_; }
    // Bookmarks: set number n (Ctrl+Shift+n) and go to it (Ctrl+n), n 1..9.
    QAction* setBookmarkAction(int n) const { return setBookmark_.value(n - 1); }
    QAction* goBookmarkAction(int n) const { return goBookmark_.value(n - 1); }
    // View > Pages, Continuous, Theme (Day, Sepia, Night), Preferences...,
    // Full Screen (F11).
    QAction* pagesAction() const { return pages_; }
    QAction* continuousAction() const { return continuous_; }
    QAction* themeAction(int theme) const { return themes_.value(theme); }
    QAction* preferencesAction() const { return preferences_; }
    QAction* fullScreenAction() const { return fullScreen_; }
    // Where the reading preferences are stored (the profile file).
    void setProfileFile(const QString& file);
    // View > Preferences: the modal Preferences window.
    void showPreferences();
    // A theme from the View menu, applied and stored.
    void setTheme(int theme);
    // The status bar's message pane ("Pages N/M") and its web link.
    QLabel* pageLabel() const { return pageLabel_; }
    QLabel* linkLabel() const { return linkLabel_; }
    // The recent-file entries as the menu shows them ("&1 name", ...), or
    // the one disabled "Recent File" entry.
    QList<QAction*> recentActions() const { return recentActions_; }

    // File > Open: the chooser's first file is opened.
    void openWithChooser();
    // Opens a recent entry; an entry whose open fails leaves the list.
    void openRecent(const QString& path);
    // File > Information and View > Find: modal dialogs, only with a book.
    void showInformation();
    // After a dialog: the frame active again, the keys to the reading area.
    void returnToReading();
    void showFind();
    // A page or zoom command on the open book, then the view catches up.
    void runCommand(ViewCommand command);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void createActions();
    void createMenus();
    void createToolBar();
    void createStatusBar();
    void restorePlacement();
    void savePlacement();
    void updateTitle();
    void rebuildRecentMenu();
    void createPanels();
    void createComfortActions();
    void updateComfortActions();
    void createBookmarksMenu();
    void updateBookmarksMenu();
    // After a panel or a bookmark moved the view.
    void viewMoved();

    BookDocument* document_;
    RecentFileList* recent_;
    FileChooser* chooser_;
    PromoService* promo_;
    Notifier* notifier_;
    QString placementFile_;
    bool maximizeWhenShown_ = false;
    ReadingView* view_;
    QMap<Command, QAction*> actions_;
    QMenu* fileMenu_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    QLabel* pageLabel_ = nullptr;
    QLabel* linkLabel_ = nullptr;
    QAction* recentSeparator_ = nullptr;
    QList<QAction*> recentActions_;
    QMenu* bookmarksMenu_ = nullptr;
    ContentsPanel* contents_ = nullptr;
    SearchResultsPanel* results_ = nullptr;
    QAction* contentsAction_ = nullptr;
    QAction* resultsAction_ = nullptr;
    QAction* findNext_ = nullptr;
    QAction* findPrevious_ = nullptr;
    QList<QAction*> setBookmark_;
    QList<QAction*> goBookmark_;
    QAction* pages_ = nullptr;
    QAction* continuous_ = nullptr;
    QList<QAction*> themes_;
    QAction* preferences_ = nullptr;
    QAction* fullScreen_ = nullptr;
    QString profileFile_;
    bool wasMaximized_ = false;
};
