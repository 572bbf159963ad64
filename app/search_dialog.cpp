/*
 * Builds the Search window and runs each search through the finder in two passes: first beyond the
 * shown screen, then the wrap-around part, with the notifier told only when both miss.
 * setAllFinder adds a Find all button once, placed after the stretch and before Previous; later
 * calls only replace the callback.
 */
#include "search_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "notifier.h"

SearchDialog::SearchDialog(Finder finder, Notifier* notifier, QWidget* parent)
    : QDialog(parent), finder_(std::move(finder)), notifier_(notifier) {
    setWindowTitle(QStringLiteral("Search"));
    text_ = new QLineEdit(this);
    text_->setMinimumWidth(320);
    caseSensitive_ = new QCheckBox(QStringLiteral("Case Sensitive"), this);
    previous_ = new QPushButton(QStringLiteral("Previous"), this);
    next_ = new QPushButton(QStringLiteral("Next"), this);
    // A dialog makes its first auto-default button the default, and Enter
    // in the field would then click Previous. Enter is handled here instead.
    for (QPushButton* b : {previous_, next_}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    connect(previous_, &QPushButton::clicked, this, &SearchDialog::searchPrevious);
    connect(next_, &QPushButton::clicked, this, &SearchDialog::searchNext);

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Find :"), this), 0, 0);
    grid->addWidget(text_, 0, 1);
    grid->addWidget(caseSensitive_, 1, 1);
    // Kept so setAllFinder can insert its button into this row later.
    buttons_ = new QHBoxLayout;
    auto* buttons = buttons_;
    buttons->addStretch(1);
    buttons->addWidget(previous_);
    buttons->addWidget(next_);
    grid->addLayout(buttons, 2, 0, 1, 2);
    text_->setFocus();
}

void SearchDialog::setAllFinder(AllFinder allFinder) {
    allFinder_ = std::move(allFinder);
    // A repeated call swaps only the callback, so the button and its connection are never
    // duplicated.
    if (findAll_) return;
    findAll_ = new QPushButton(QStringLiteral("Find &all"), this);
    findAll_->setAutoDefault(false);
    findAll_->setDefault(false);
    buttons_->insertWidget(1, findAll_);
    connect(findAll_, &QPushButton::clicked, this, [this] {
        // An empty field does nothing and leaves the dialog open.
        if (text_->text().isEmpty()) return;
        allFinder_(text_->text(), caseSensitive_->isChecked());
        accept();
    });
}

void SearchDialog::search(bool reverse) {
    QString pattern = text_->text();
    bool caseSensitive = caseSensitive_->isChecked();
    // Origin 1 searches beyond the screen. If it misses, origin -1 runs from the book's other end
    // up to the screen, so a hit behind the reader is still found.
    if (finder_(pattern, 1, reverse, caseSensitive)) return;
    if (finder_(pattern, -1, reverse, caseSensitive)) return;
    notifier_->information(this, QStringLiteral("No matches found."));
}

void SearchDialog::keyPressEvent(QKeyEvent* event) {
    // Keypad Enter carries KeypadModifier, so it counts as plain. Return with Shift or another
    // modifier falls through to QDialog.
    bool plain = event->modifiers() == Qt::NoModifier ||
                 (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        if (!text_->text().isEmpty()) searchNext();
        return;
    }
    QDialog::keyPressEvent(event);
}
