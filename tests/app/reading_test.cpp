// The reading area under the offscreen platform: keys reach the book (Tab
// and Shift+Tab stay with it instead of moving the focus, Enter and the
// keypad's Enter follow a link, only the keypad's + zooms), wheel turns,
// the scroll bar's actions and thumb, a mouse selection that Copy puts on
// the clipboard, the automatic-scroll timer, Select All and the search.
#include <QClipboard>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>

#include "harness.h"
#include "reading_view.h"

namespace {

// A book whose first paragraph links far ahead, then numbered paragraphs.
QByteArray linkBook() {
    QByteArray body =
        "<p>Start with <a l:href=\"#far\">a link</a> and <a l:href=\"#end\">another</a>.</p>";
    for (int i = 1; i <= 200; ++i) {
        body += "<p>Paragraph " + QByteArray::number(i) +
                " of the book, long enough to fill a line of the window.</p>";
        if (i == 150) body += "<p id=\"far\">Far away.</p>";
    }
    body += "<p id=\"end\">The end.</p>";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
           "xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info><book-title>Links"
           "</book-title></title-info></description><body><section>" +
           body + "</section></body></FictionBook>";
}

void key(QWidget* w, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(w, k, mods);
}

// A wheel turn over the middle of w.
void wheel(QWidget* w, int delta) {
    QPointF at(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

// A move of the pointer with the left button held.
void drag(QWidget* w, QPoint to) {
    QMouseEvent event(QEvent::MouseMove, QPointF(to), w->mapToGlobal(QPointF(to)), Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

QString selectedText(LVDocView* view) {
    QString out;
    for (const ldomXRange& r : view->getDocument()->getSelections())
        out += QString::fromStdString(encodeUtf8(r.getRangeText()).c_str());
    return out;
}

}  // namespace

class ReadingTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { prepareTestFolders(); }

    // A long book shows its first screen before the rest is laid out: the
    // page count is an estimate while idle steps lay out the rest, and the
    // keys move on the part laid out meanwhile.
    void longBookLaysOutWhenIdle() {
        Harness h;
        QVERIFY(!h.start());
        h.doc()->open(h.book("long.fb2", 4000));
        LVDocView* view = h.doc()->view();
        ReadingView* rv = h.frame()->readingView();
        QWidget* canvas = rv->canvas();
        canvas->setFocus();
        // Shown from the book's start, read no further yet.
        QVERIFY(!view->isOpenComplete());
        QVERIFY(!view->isLayoutComplete());
        QVERIFY2(h.status().contains(QChar(0x2248)), qPrintable(h.status()));
        key(canvas, Qt::Key_PageDown);
        QVERIFY(!view->isOpenComplete());
        QVERIFY(!view->isLayoutComplete());
        const int moved = view->getScrollPos();
        QVERIFY(moved > 0);
        QTRY_VERIFY(view->isOpenComplete());
        QCOMPARE(view->getScrollPos(), moved);
        QTRY_VERIFY(view->isLayoutComplete());
        QTRY_COMPARE(h.status(), QStringLiteral("Pages %1/%2")
                                     .arg(view->getCurrentPage() + 1)
                                     .arg(view->getPageCount()));
        QCOMPARE(view->getScrollPos(), moved);
        QTRY_VERIFY(!rv->layoutTimer()->isActive());
    }

    void keysReachTheBook() {
        Harness h;
        QVERIFY(!h.start());
        writeFile(h.file("links.fb2"), linkBook());
        h.doc()->open(h.file("links.fb2"));
        LVDocView* view = h.doc()->view();
        view->setViewMode(DVM_SCROLL);
        ReadingView* rv = h.frame()->readingView();
        QWidget* canvas = rv->canvas();
        rv->refreshView();
        canvas->setFocus();

        key(canvas, Qt::Key_Down);
        const int line = view->getScrollPos();
        QVERIFY(line > 0);
        key(canvas, Qt::Key_PageDown);
        QCOMPARE(view->getScrollPos(), line + view->getHeight());
        QCOMPARE(rv->scrollBar()->value(), view->getScrollInfo().pos);
        QTRY_COMPARE(h.status(), QStringLiteral("Pages %1/%2")
                                     .arg(view->getCurrentPage() + 1)
                                     .arg(view->getPageCount()));
        key(canvas, Qt::Key_PageUp);
        key(canvas, Qt::Key_Up);
        QCOMPARE(view->getScrollPos(), 0);
        key(canvas, Qt::Key_End);
        QCOMPARE(view->getScrollPos(), view->getFullHeight() - view->getHeight());
        key(canvas, Qt::Key_Home);
        QCOMPARE(view->getScrollPos(), 0);

        // Only the keypad's + and - zoom.
        const int size = view->getFontSize();
        key(canvas, Qt::Key_Plus);
        QCOMPARE(view->getFontSize(), size);
        key(canvas, Qt::Key_Plus, Qt::KeypadModifier);
        QVERIFY(view->getFontSize() > size);
        key(canvas, Qt::Key_Minus, Qt::KeypadModifier);
        QCOMPARE(view->getFontSize(), size);

        // Tab chooses links and keeps the focus; Shift+Tab comes as Backtab
        // from X11 and as Tab with Shift from tests.
        key(canvas, Qt::Key_Tab);
        QVERIFY(canvas->hasFocus() || QApplication::focusWidget() == nullptr);
        QCOMPARE(selectedText(view), QStringLiteral("a link"));
        key(canvas, Qt::Key_Tab);
        QCOMPARE(selectedText(view), QStringLiteral("another"));
        key(canvas, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(selectedText(view), QStringLiteral("a link"));
        key(canvas, Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(selectedText(view), QStringLiteral("another"));
        key(canvas, Qt::Key_Tab);
        // Enter, and the keypad's Enter, follow the chosen link; Backspace
        // comes back.
        key(canvas, Qt::Key_Enter, Qt::KeypadModifier);
        QVERIFY(view->getScrollPos() > 0);
        key(canvas, Qt::Key_Backspace);
        QCOMPARE(view->getScrollPos(), 0);
        key(canvas, Qt::Key_Tab);
        key(canvas, Qt::Key_Return);
        QVERIFY(view->getScrollPos() > 0);
    }

    void wheelAndScrollBar() {
        Harness h;
        QVERIFY(!h.start());
        h.doc()->open(h.book("long.fb2", 400));
        LVDocView* view = h.doc()->view();
        view->setViewMode(DVM_SCROLL);
        ReadingView* rv = h.frame()->readingView();
        rv->refreshView();
        QWidget* canvas = rv->canvas();
        QScrollBar* bar = rv->scrollBar();

        wheel(canvas, 60);
        QCOMPARE(view->getScrollPos(), 0);
        wheel(canvas, -120);
        const int notch = view->getScrollPos();
        QVERIFY(notch > 0);
        wheel(canvas, -240);
        QCOMPARE(view->getScrollPos(), 2 * notch);
        for (int i = 0; i < 12; ++i) wheel(canvas, 10);
        QCOMPARE(view->getScrollPos(), notch);
        QCOMPARE(bar->value(), view->getScrollInfo().pos);

        // Setting the bar from code moves nothing; its actions do.
        bar->setValue(bar->maximum() / 2);
        QCOMPARE(view->getScrollPos(), notch);
        rv->refreshView();
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(view->getScrollPos(), notch + notch / 3);
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QCOMPARE(view->getScrollPos(), notch + notch / 3 + view->getHeight());
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        const int end = view->getFullHeight() - view->getHeight();
        QCOMPARE(view->getScrollPos(), end);
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        QCOMPARE(view->getScrollPos(), 0);
        // Dragging the thumb to 99.5 % of the maximum jumps to the end.
        bar->setSliderDown(true);
        bar->setSliderPosition(qCeil(bar->maximum() * 0.995));
        QCOMPARE(view->getScrollPos(), end);
        bar->setSliderPosition(bar->maximum() / 2);
        QVERIFY(view->getScrollPos() < end && view->getScrollPos() > 0);
        bar->setSliderDown(false);
        QCOMPARE(bar->value(), view->getScrollInfo().pos);
    }

    void selectionAndCopyReachTheClipboard() {
        Harness h;
        QVERIFY(!h.start());
        h.doc()->open(h.book("book.fb2", 200));
        LVDocView* view = h.doc()->view();
        QWidget* canvas = h.frame()->readingView()->canvas();
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText(QStringLiteral("before"));

        // A click, then Copy: the clipboard keeps what it had.
        QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(20, 40));
        h.frame()->action(MainFrame::Command::Copy)->trigger();
        QCOMPARE(clipboard->text(), QStringLiteral("before"));

        // Press, move, release: the selection is highlighted and copied.
        QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(0, 10));
        QVERIFY(h.frame()->readingView()->tickTimer()->isActive());
        drag(canvas, QPoint(canvas->width() - 1, canvas->height() / 3));
        QTest::mouseRelease(canvas, Qt::LeftButton, {},
                            QPoint(canvas->width() - 1, canvas->height() / 3));
        QVERIFY(!h.frame()->readingView()->tickTimer()->isActive());
        h.frame()->action(MainFrame::Command::Copy)->trigger();
        QString text = clipboard->text();
        QVERIFY2(text.startsWith(QStringLiteral("Paragraph 0 of the book")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral(".\nParagraph 1 of")));
        QCOMPARE(view->getDocument()->getSelections().size(), 1);

        // Select All from the middle of the book, then Copy: all of it.
        view->setScrollPosition(view->getFullHeight() / 2);
        h.frame()->action(MainFrame::Command::SelectAll)->trigger();
        h.frame()->action(MainFrame::Command::Copy)->trigger();
        text = clipboard->text();
        QVERIFY(text.startsWith(QStringLiteral("Paragraph 0 ")));
        QVERIFY(
            text.endsWith(QStringLiteral("Paragraph 199 of the book, long enough to fill a "
                                         "line of the window.")));
        QCOMPARE(text.count('\n'), 199);

        // A new book drops the selection: Copy has nothing to give.
        clipboard->setText(QStringLiteral("kept"));
        h.doc()->open(h.book("other.fb2", 50));
        h.frame()->action(MainFrame::Command::Copy)->trigger();
        QCOMPARE(clipboard->text(), QStringLiteral("kept"));
    }

    // Held still below the window the pointer scrolls a line per tick.
    void timerScrollsWhileHeld() {
        Harness h;
        QVERIFY(!h.start());
        h.doc()->open(h.book("book.fb2", 200));
        LVDocView* view = h.doc()->view();
        view->setViewMode(DVM_SCROLL);
        ReadingView* rv = h.frame()->readingView();
        QWidget* canvas = rv->canvas();
        QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(10, 10));
        drag(canvas, QPoint(10, canvas->height() + 20));
        QTRY_VERIFY_WITH_TIMEOUT(view->getScrollPos() > 0, 2000);
        QTRY_VERIFY_WITH_TIMEOUT(view->getScrollPos() > view->getFontSize() * 3 / 2, 2000);
        QVERIFY(selectedText(view).contains(QStringLiteral("Paragraph 0")));
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(10, canvas->height() + 20));
        const int stopped = view->getScrollPos();
        QTest::qWait(250);
        QCOMPARE(view->getScrollPos(), stopped);
        QVERIFY(!rv->tickTimer()->isActive());
    }

    // The engine draws at physical pixels and the mouse is scaled alike (the
    // suite runs this once more with QT_SCALE_FACTOR=2).
    void physicalPixels() {
        Harness h;
        QVERIFY(!h.start());
        h.doc()->open(h.book("book.fb2", 200));
        LVDocView* view = h.doc()->view();
        view->setViewMode(DVM_SCROLL);
        ReadingView* rv = h.frame()->readingView();
        QWidget* canvas = rv->canvas();
        QApplication::processEvents();  // the coalesced resize
        const qreal ratio = canvas->devicePixelRatioF();
        if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
            QCOMPARE(ratio, qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
        QCOMPARE(view->getWidth(), qRound(canvas->width() * ratio));
        QCOMPARE(view->getHeight(), qRound(canvas->height() * ratio));
        const QPoint from(5, 30), to(canvas->width() - 2, canvas->height() / 2);
        QTest::mousePress(canvas, Qt::LeftButton, {}, from);
        drag(canvas, to);
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, to);
        ldomXRange expected(
            view->getNodeByPoint(qFloor(from.x() * ratio), qFloor(from.y() * ratio)),
            view->getNodeByPoint(qFloor(to.x() * ratio), qFloor(to.y() * ratio)));
        QVERIFY(!expected.isEmpty());
        QCOMPARE(selectedText(view),
                 QString::fromStdString(encodeUtf8(expected.getRangeText()).c_str()));
    }

    void findInViewScrollsToTheHit() {
        Harness h;
        QVERIFY(!h.start());
        h.doc()->open(h.book("book.fb2", 200));
        LVDocView* view = h.doc()->view();
        view->setViewMode(DVM_SCROLL);
        ReadingView* rv = h.frame()->readingView();
        QVERIFY(rv->findInView(QStringLiteral("Paragraph 150 "), 1, false, true));
        QVERIFY(view->getScrollPos() > 0);
        QCOMPARE(selectedText(view), QStringLiteral("Paragraph 150 "));
        QCOMPARE(rv->scrollBar()->value(), view->getScrollInfo().pos);
        QVERIFY(!rv->findInView(QStringLiteral("paragraph 150 "), 1, false, true));
        QVERIFY(!rv->findInView(QString(), 1, false, false));
    }
};

QTEST_MAIN(ReadingTest)
#include "reading_test.moc"
