// ReadingView: the window's reading area. A drawing widget shows the engine's
// screen image at physical pixels and a plain scroll bar beside it moves
// through the strip. The widget stays thin: it reaches the engine through the
// document on every call and keeps nothing of it; what the reader's input
// does is the reading controller's (keys, wheel, scroll bar, mouse
// selection, automatic scrolling, Copy, Select All, the search).
#pragma once

#include <QWidget>

#include "view/reading_controller.h"
#include "view_commands.h"

class BookDocument;
class QScrollBar;
class QTimer;

class ReadingView : public QWidget {
    Q_OBJECT
public:
    explicit ReadingView(BookDocument* document, QWidget* parent = nullptr);

    QWidget* canvas() const { return canvas_; }
    QScrollBar* scrollBar() const { return scrollBar_; }
    // The automatic-scroll timer: runs every 100 ms while the left button
    // is held on the canvas.
    QTimer* tickTimer() const { return tick_; }
    // Lays the rest of a book out, one step of at most kLayoutStepMs each
    // time the program is idle, until its layout is complete.
    QTimer* layoutTimer() const { return layoutSteps_; }
    static constexpr int kLayoutStepMs = 15;
    const ReadingController& controller() const { return controller_; }
    // The document generation the view last took up.
    quint64 shownGeneration() const { return shownGeneration_; }

    // Brings the scroll bar and the status text up to date and repaints.
    void refreshView();

    // The Find window's search: origin 1 beyond the screen shown, 0 from
    // it, -1 the wrap-around part; reverse searches toward the book's
    // start. True when a hit was found and scrolled into view.
    bool findInView(const QString& pattern, int origin, bool reverse, bool caseSensitive);

    // A page or zoom command of the menus; nothing without a book.
    void runCommand(ViewCommand command);

public slots:
    // View > Copy: the selected text to the clipboard. Without a selection
    // the clipboard stays as it is.
    void copySelection();
    // View > Select All: selects the whole book.
    void selectAll();

signals:
    // "Pages N/M" while a book is open, empty otherwise.
    void statusTextChanged(const QString& text);
    // The view was brought up to date with a book shown (it may have moved).
    void viewRefreshed();
    // The engine's document changed under the same book (its whole text
    // replaced the start shown first, or a link opened another file).
    void engineDocumentChanged();

private:
    friend class PageCanvas;
    void documentReplaced();
    void scrollActionTriggered(int action);
    void scrollSliderReleased();
    void tickElapsed();
    void layoutStep();
    // The canvas changed size (physical pixels).
    void canvasResized(QSize physical);
    // Input from the canvas, in physical pixels.
    bool keyPressed(ReadingKey key);
    bool wheelTurned(int delta);
    void mousePressed(QPoint physical);
    void mouseMoved(QPoint physical);
    void mouseReleased(QPoint physical);

    BookDocument* document_;
    QWidget* canvas_;
    QScrollBar* scrollBar_;
    QTimer* tick_;
    QTimer* layoutSteps_;
    ReadingController controller_;
    quint64 shownGeneration_ = 0;
    uint64_t engineGeneration_ = 0;  // the engine document shown last
    QSize pendingSize_;
    bool resizePending_ = false;
};
