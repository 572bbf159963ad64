// ReadingView: the window's reading area. A drawing widget shows the engine's
// screen image at physical pixels and a plain scroll bar beside it moves
// through the strip. The widget stays thin: it reaches the engine through the
// document on every call and keeps nothing of it.
#pragma once

#include <QWidget>

class BookDocument;
class QScrollBar;

class ReadingView : public QWidget {
    Q_OBJECT
public:
    explicit ReadingView(BookDocument* document, QWidget* parent = nullptr);

    QWidget* canvas() const { return canvas_; }
    QScrollBar* scrollBar() const { return scrollBar_; }
    // The document generation the view last took up.
    quint64 shownGeneration() const { return shownGeneration_; }

    // Brings the scroll bar and the status text up to date and repaints.
    void refreshView();

    // The Find window's search: origin 1 beyond the screen shown, 0 from
    // it, -1 the wrap-around part; reverse searches toward the book's
    // start. True when a hit was found and scrolled into view. The reading
    // controller does the search; until it is in place nothing is found.
    bool findInView(const QString& pattern, int origin, bool reverse, bool caseSensitive);

public slots:
    // View > Copy: the selected text to the clipboard. Without a selection
    // (mouse selection comes with the reading controller) nothing happens.
    void copySelection();
    // View > Select All: selects the whole book (with the reading
    // controller; nothing happens before it).
    void selectAll();

signals:
    // "Pages N/M" while a book is open, empty otherwise.
    void statusTextChanged(const QString& text);

private:
    friend class PageCanvas;
    void documentReplaced();
    void scrollActionTriggered(int action);
    // The canvas changed size (physical pixels).
    void canvasResized(QSize physical);

    BookDocument* document_;
    QWidget* canvas_;
    QScrollBar* scrollBar_;
    quint64 shownGeneration_ = 0;
    int scrollShift_ = 0;
};
