// ContentsPanel: the dock with the book's table of contents as a tree. A
// click on an entry goes to its place (the old place is kept in the
// navigation history, so Backspace comes back); as the reader moves, the
// entry of the chapter being read is selected and scrolled into view. A
// book without contents shows "No table of contents"; a book shown from its
// start shows "Reading the contents..." until the rest of it is read.
#pragma once

#include <QDockWidget>
#include <vector>

#include "book_document.h"

class LVDocView;
class ldomTocItem;
class QLabel;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

class ContentsPanel : public QDockWidget {
    Q_OBJECT
public:
    explicit ContentsPanel(BookDocument* document, QWidget* parent = nullptr);

    QTreeWidget* tree() const { return tree_; }
    QLabel* emptyLabel() const { return empty_; }
    // The tree's entries in document order (depth first).
    const std::vector<QTreeWidgetItem*>& entries() const { return entries_; }

    // Fills tree with root's children, nested as they are; the items in
    // depth-first order are appended to order.
    static void fillTree(QTreeWidget* tree, ldomTocItem* root,
                         std::vector<QTreeWidgetItem*>& order);
    // The index (depth first) of the last contents entry that starts on or
    // before the current page; -1 when none does.
    static int currentEntry(LVDocView& view);

    // The book changed: the tree is built again.
    void rebuild();
    // The view moved: the current chapter's entry is selected.
    void followView();

signals:
    // An entry was clicked and the view moved there.
    void moved();

private:
    void entryActivated(QTreeWidgetItem* item);

    BookDocument* document_;
    QStackedWidget* stack_;
    QTreeWidget* tree_;
    QLabel* empty_;
    std::vector<QTreeWidgetItem*> entries_;
    // Guards the selection made by followView from acting as a click.
    bool following_ = false;
    // A book still read from its start has only part of its contents: the
    // tree is built once the whole book is there.
    bool stale_ = false;
    // The book the tree was built for.
    const LVDocView* builtView_ = nullptr;
    BookDocument::Stamp builtStamp_{};
};
