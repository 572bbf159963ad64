#include "contents_panel.h"

#include <QHeaderView>
#include <QLabel>
#include <QStackedWidget>
#include <QTreeWidget>

#include "book_document.h"
#include "dom/toc.h"
#include "view/lvdocview.h"

namespace {

QString toQString(const LVString16& s) {
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(s.c_str()), s.length());
}

// Each item keeps its depth-first index.
constexpr int kIndexRole = Qt::UserRole + 1;

void addChildren(QTreeWidget* tree, QTreeWidgetItem* parent, ldomTocItem* item,
                 std::vector<QTreeWidgetItem*>& order) {
    // Contents are shallow; the depth of the tree is bounded by the engine's
    // own reading of them.
    for (int i = 0; i < item->getChildCount(); ++i) {
        ldomTocItem* child = item->getChild(i);
        auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
        node->setText(0, toQString(child->getName()).simplified());
        node->setData(0, kIndexRole, int(order.size()));
        order.push_back(node);
        addChildren(tree, node, child, order);
    }
}

}  // namespace

ContentsPanel::ContentsPanel(BookDocument* document, QWidget* parent)
    : QDockWidget(QStringLiteral("Contents"), parent), document_(document) {
    setObjectName(QStringLiteral("contents"));
    stack_ = new QStackedWidget(this);
    tree_ = new QTreeWidget(stack_);
    tree_->setHeaderHidden(true);
    tree_->setUniformRowHeights(true);
    tree_->header()->setStretchLastSection(true);
    empty_ = new QLabel(QStringLiteral("No table of contents"), stack_);
    empty_->setAlignment(Qt::AlignCenter);
    stack_->addWidget(tree_);
    stack_->addWidget(empty_);
    setWidget(stack_);
    connect(tree_, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { entryActivated(item); });
    connect(tree_, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { entryActivated(item); });
    rebuild();
}

void ContentsPanel::fillTree(QTreeWidget* tree, ldomTocItem* root,
                             std::vector<QTreeWidgetItem*>& order) {
    if (root) addChildren(tree, nullptr, root, order);
}

int ContentsPanel::currentEntry(LVDocView& view) {
    std::vector<ldomTocItem*> list;
    view.getTocList(list);
    int page = view.getCurrentPage();
    int current = -1;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i]->getPage() >= 0 && list[i]->getPage() <= page) current = int(i);
    return current;
}

void ContentsPanel::rebuild() {
    tree_->clear();
    entries_.clear();
    LVDocView* view = document_->view();
    builtView_ = view;
    builtStamp_ = document_->documentStamp();
    // A book shown from its start gets its contents once the rest is read
    // (the idle steps read it; the panel does not make the reader wait).
    stale_ = view->hasDocument() && !view->isOpenComplete();
    if (stale_) {
        empty_->setText(QStringLiteral("Reading the contents..."));
        stack_->setCurrentWidget(empty_);
        return;
    }
    empty_->setText(QStringLiteral("No table of contents"));
    ldomDocument* doc = view->hasDocument() ? view->getDocument() : nullptr;
    fillTree(tree_, doc ? doc->getToc() : nullptr, entries_);
    stack_->setCurrentWidget(entries_.empty() ? static_cast<QWidget*>(empty_) : tree_);
    // Open the top levels, so that parts show their chapters.
    tree_->expandToDepth(0);
    followView();
}

void ContentsPanel::followView() {
    // Built for another book (a move may be reported while a book opens),
    // or for the start of this one.
    if (builtView_ != document_->view() || builtStamp_ != document_->documentStamp() ||
        (stale_ && document_->view()->isOpenComplete()))
        rebuild();
    if (entries_.empty() || !isVisible()) return;
    int current = currentEntry(*document_->view());
    following_ = true;
    if (current < 0 || current >= int(entries_.size())) {
        tree_->clearSelection();
    } else if (tree_->currentItem() != entries_[size_t(current)]) {
        tree_->setCurrentItem(entries_[size_t(current)]);
        tree_->scrollToItem(entries_[size_t(current)]);
    }
    following_ = false;
}

void ContentsPanel::entryActivated(QTreeWidgetItem* item) {
    if (following_ || !item) return;
    LVDocView* view = document_->view();
    if (!view->hasDocument()) return;
    if (builtStamp_ != document_->documentStamp()) {
        // Built for a document the view no longer shows.
        followView();
        return;
    }
    int index = item->data(0, kIndexRole).toInt();
    std::vector<ldomTocItem*> list;
    view->getTocList(list);
    if (index < 0 || index >= int(list.size())) return;
    ldomPosition target = list[size_t(index)]->getPosition();
    if (target.isNull()) return;
    // Like a link: the place left is kept for Backspace.
    view->savePosToNavigationHistory();
    view->showPointer(target);
    emit moved();
}
