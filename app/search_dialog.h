// SearchDialog: the modal "Search" window of View > Find. It asks for a text
// and searches forward (Next, or Enter in the dialog) or backward (Previous)
// through a finder, staying open between searches. Each opening is a new
// dialog, so the text is empty and the case box unchecked every time.
#pragma once

#include <QDialog>
#include <functional>

class Notifier;
class QCheckBox;
class QHBoxLayout;
class QLineEdit;
class QPushButton;

class SearchDialog : public QDialog {
    Q_OBJECT
public:
    // The reading view's search: origin 1 searches beyond the screen shown
    // (from it, for a text not searched before), -1 the wrap-around part
    // from the book's other end up to the screen; reverse searches toward
    // the book's start. True when a hit was found and shown.
    using Finder =
        std::function<bool(const QString& pattern, int origin, bool reverse, bool caseSensitive)>;

    // Lists every hit of the whole book; the dialog closes after it.
    using AllFinder = std::function<void(const QString& pattern, bool caseSensitive)>;

    SearchDialog(Finder finder, Notifier* notifier, QWidget* parent = nullptr);
    // With a whole-book search: a "Find all" button beside Previous and Next.
    void setAllFinder(AllFinder allFinder);

    QLineEdit* textField() const { return text_; }
    QCheckBox* caseSensitiveBox() const { return caseSensitive_; }
    QPushButton* previousButton() const { return previous_; }
    QPushButton* nextButton() const { return next_; }
    // Null until setAllFinder.
    QPushButton* findAllButton() const { return findAll_; }

    // Searches the text as it stands, then wraps; "No matches found." when
    // neither part has a hit. An empty text finds nothing.
    void searchNext() { search(false); }
    void searchPrevious() { search(true); }

protected:
    // Enter searches forward unless the text is empty; the dialog stays
    // open. Escape closes it.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void search(bool reverse);

    Finder finder_;
    Notifier* notifier_;
    QLineEdit* text_;
    QCheckBox* caseSensitive_;
    QPushButton* previous_;
    QPushButton* next_;
    QPushButton* findAll_ = nullptr;
    QHBoxLayout* buttons_;
    AllFinder allFinder_;
};
