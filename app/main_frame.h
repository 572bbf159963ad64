// MainFrame: the program's single top-level window. It holds the reading
// view, the File menu (Open, the recent books, Exit), shows the book's name
// in its title, opens dropped files, and asks the advertisement service
// before it closes.
#pragma once

#include <QMainWindow>

class BookDocument;
class FileChooser;
class PromoService;
class QAction;
class QMenu;
class ReadingView;
class RecentFileList;

class MainFrame : public QMainWindow {
    Q_OBJECT
public:
    MainFrame(BookDocument* document, RecentFileList* recent, FileChooser* chooser,
              PromoService* promo, QWidget* parent = nullptr);

    ReadingView* readingView() const { return view_; }
    QAction* openAction() const { return openAction_; }
    QAction* exitAction() const { return exitAction_; }
    // The recent-file entries as the menu shows them ("&1 name", ...), or
    // the one disabled "Recent File" entry.
    QList<QAction*> recentActions() const { return recentActions_; }

    // File > Open: the chooser's first file is opened.
    void openWithChooser();
    // Opens a recent entry; an entry whose open fails leaves the list.
    void openRecent(const QString& path);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void updateTitle();
    void rebuildRecentMenu();

    BookDocument* document_;
    RecentFileList* recent_;
    FileChooser* chooser_;
    PromoService* promo_;
    ReadingView* view_;
    QMenu* fileMenu_;
    QAction* openAction_;
    QAction* recentSeparator_;
    QAction* exitAction_;
    QList<QAction*> recentActions_;
};
