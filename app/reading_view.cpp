#include "reading_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include "book_document.h"
#include "foundation/timelimit.h"
#include "view/lvdocview.h"

namespace {

QString toQString(const LVString16& s) {
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(s.c_str()), s.length());
}

LVString16 toWide(const QString& s) {
    return LVString16(reinterpret_cast<const lvchar16*>(s.utf16()), s.size());
}

// The reading keys among the toolkit's. Shift+Tab comes as Backtab from X11
// and as Tab with Shift from synthetic events; the keypad's Enter is Enter;
// only the keypad's + and - zoom.
ReadingKey readingKey(const QKeyEvent* event) {
    Qt::KeyboardModifiers mods = event->modifiers();
    if (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return ReadingKey::Other;
    bool keypad = mods & Qt::KeypadModifier;
    switch (event->key()) {
        case Qt::Key_Backspace:
            return ReadingKey::Backspace;
        case Qt::Key_Tab:
            return mods & Qt::ShiftModifier ? ReadingKey::Backtab : ReadingKey::Tab;
        case Qt::Key_Backtab:
            return ReadingKey::Backtab;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return ReadingKey::Enter;
        case Qt::Key_PageUp:
            return ReadingKey::PageUp;
        case Qt::Key_PageDown:
            return ReadingKey::PageDown;
        case Qt::Key_Home:
            return ReadingKey::Home;
        case Qt::Key_End:
            return ReadingKey::End;
        case Qt::Key_Up:
            return ReadingKey::Up;
        case Qt::Key_Down:
            return ReadingKey::Down;
        case Qt::Key_Plus:
            return keypad ? ReadingKey::KeypadPlus : ReadingKey::Other;
        case Qt::Key_Minus:
            return keypad ? ReadingKey::KeypadMinus : ReadingKey::Other;
        default:
            return ReadingKey::Other;
    }
}

}  // namespace

// The drawing surface: paints the current screen image and reports its size.
class PageCanvas : public QWidget {
public:
    PageCanvas(ReadingView* owner, BookDocument* document)
        : QWidget(owner), owner_(owner), document_(document) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::StrongFocus);
        setMinimumSize(80, 80);
    }

    QSize physicalSize() const {
        qreal ratio = devicePixelRatioF();
        return QSize(qRound(width() * ratio), qRound(height() * ratio));
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.fillRect(event->rect(), Qt::white);
        LVDocView* view = document_->view();
        // The engine's message page is drawn too (commands leave it alone).
        if (!view->hasPage()) return;
        LVDrawBufRef screen = view->getScreenImage(0);
        if (!screen || screen->bitsPerPixel() != 32) return;
        // The wrapper lives only here: the engine's screen cache may replace
        // the buffer on its next call.
        QImage image(static_cast<const uchar*>(screen->rowPointer(0)), screen->width(),
                     screen->height(), screen->rowBytes(), QImage::Format_RGB32);
        image.setDevicePixelRatio(devicePixelRatioF());
        painter.drawImage(QPoint(0, 0), image);
    }

    void resizeEvent(QResizeEvent*) override { owner_->canvasResized(physicalSize()); }

    // Tab and Shift+Tab choose links: they stay here instead of moving the
    // focus.
    bool focusNextPrevChild(bool) override { return false; }

    void keyPressEvent(QKeyEvent* event) override {
        if (!owner_->keyPressed(readingKey(event))) QWidget::keyPressEvent(event);
    }

    void wheelEvent(QWheelEvent* event) override {
        if (owner_->wheelTurned(event->angleDelta().y()))
            event->accept();
        else
            event->ignore();
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) owner_->mousePressed(physical(event));
        QWidget::mousePressEvent(event);
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        if (event->buttons() & Qt::LeftButton) owner_->mouseMoved(physical(event));
        QWidget::mouseMoveEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) owner_->mouseReleased(physical(event));
        QWidget::mouseReleaseEvent(event);
    }

private:
    // The event's point in physical pixels, as the engine draws.
    QPoint physical(const QMouseEvent* event) const {
        qreal ratio = devicePixelRatioF();
        QPointF p = event->position();
        return QPoint(qFloor(p.x() * ratio), qFloor(p.y() * ratio));
    }

    ReadingView* owner_;
    BookDocument* document_;
};

ReadingView::ReadingView(BookDocument* document, QWidget* parent)
    : QWidget(parent), document_(document) {
    auto* canvas = new PageCanvas(this, document);
    canvas_ = canvas;
    scrollBar_ = new QScrollBar(Qt::Vertical, this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(canvas_, 1);
    layout->addWidget(scrollBar_);
    // The keys of reading go to the canvas whenever the reading area has the
    // focus.
    setFocusProxy(canvas_);
    canvas_->setFocus();
    tick_ = new QTimer(this);
    tick_->setInterval(ReadingController::kTickMs);
    connect(tick_, &QTimer::timeout, this, &ReadingView::tickElapsed);
    // A zero interval: a step whenever no event waits.
    layoutSteps_ = new QTimer(this);
    layoutSteps_->setInterval(0);
    connect(layoutSteps_, &QTimer::timeout, this, &ReadingView::layoutStep);
    connect(document_, &BookDocument::documentReplaced, this, &ReadingView::documentReplaced);
    // Only user actions move the book: valueChanged also fires when
    // refreshView sets the bar.
    connect(scrollBar_, &QScrollBar::actionTriggered, this, &ReadingView::scrollActionTriggered);
    connect(scrollBar_, &QScrollBar::sliderReleased, this, &ReadingView::scrollSliderReleased);
    refreshView();
}

void ReadingView::documentReplaced() {
    shownGeneration_ = document_->generation();
    engineGeneration_ = document_->view()->getDocumentGeneration();
    controller_.resetSelectionState();
    tick_->stop();
    // The new controller already has the canvas size (the document passes it
    // on before the layout); setting it again changes nothing.
    document_->setViewportSize(static_cast<PageCanvas*>(canvas_)->physicalSize());
    refreshView();
}

void ReadingView::layoutStep() {
    LVDocView* view = document_->view();
    if (!view->hasDocument() || view->isLayoutComplete()) {
        // Completed by a command that needed the whole book: the status
        // and the bar show the final numbers.
        layoutSteps_->stop();
        refreshView();
        return;
    }
    // The limit leaves room for the paragraph that runs past it.
    if (view->continueLayout(TimeLimit(kLayoutStepMs))) layoutSteps_->stop();
    refreshView();
}

void ReadingView::canvasResized(QSize physical) {
    // A live resize sends many sizes in a row: the book is laid out once
    // for the last one, when the events of this turn are done.
    pendingSize_ = physical;
    if (resizePending_) return;
    resizePending_ = true;
    QTimer::singleShot(0, this, [this] {
        resizePending_ = false;
        document_->setViewportSize(pendingSize_);
        refreshView();
    });
}

void ReadingView::scrollActionTriggered(int action) {
    ScrollAction request = ScrollAction::Other;
    switch (action) {
        case QAbstractSlider::SliderSingleStepAdd:
            request = ScrollAction::LineDown;
            break;
        case QAbstractSlider::SliderSingleStepSub:
            request = ScrollAction::LineUp;
            break;
        case QAbstractSlider::SliderPageStepAdd:
            request = ScrollAction::PageDown;
            break;
        case QAbstractSlider::SliderPageStepSub:
            request = ScrollAction::PageUp;
            break;
        case QAbstractSlider::SliderToMinimum:
            request = ScrollAction::Top;
            break;
        case QAbstractSlider::SliderToMaximum:
            request = ScrollAction::Bottom;
            break;
        case QAbstractSlider::SliderMove:
            request = ScrollAction::ThumbTrack;
            break;
        default:
            return;
    }
    // sliderPosition already holds the position the action moves to.
    if (controller_.scrollBar(*document_->view(), request, scrollBar_->sliderPosition()))
        refreshView();
}

void ReadingView::scrollSliderReleased() {
    if (controller_.scrollBar(*document_->view(), ScrollAction::ThumbPosition,
                              scrollBar_->sliderPosition()))
        refreshView();
}

bool ReadingView::keyPressed(ReadingKey key) {
    if (!controller_.key(*document_->view(), key)) return false;
    refreshView();
    return true;
}

bool ReadingView::wheelTurned(int delta) {
    if (!controller_.wheel(*document_->view(), delta)) return false;
    refreshView();
    return true;
}

void ReadingView::mousePressed(QPoint p) {
    LVDocView* view = document_->view();
    if (!view->hasDocument()) return;
    controller_.press(*view, p.x(), p.y());
    tick_->start();
    canvas_->update();
}

void ReadingView::mouseMoved(QPoint p) {
    if (!controller_.pointerHeld()) return;
    controller_.move(*document_->view(), p.x(), p.y());
    canvas_->update();
}

void ReadingView::mouseReleased(QPoint p) {
    controller_.release(p.x(), p.y());
    tick_->stop();
}

void ReadingView::tickElapsed() {
    if (!controller_.pointerHeld()) {
        tick_->stop();
        return;
    }
    if (controller_.tick(*document_->view())) refreshView();
}

void ReadingView::runCommand(ViewCommand command) {
    if (controller_.menuCommand(*document_->view(), int(command))) refreshView();
}

void ReadingView::refreshView() {
    LVDocView* view = document_->view();
    if (!view->hasDocument()) {
        scrollBar_->setRange(0, 0);
        scrollBar_->setEnabled(false);
        canvas_->update();
        emit statusTextChanged(QString());
        return;
    }
    LVScrollInfo info = view->getScrollInfo();
    if (view->getDocumentGeneration() != engineGeneration_) {
        engineGeneration_ = view->getDocumentGeneration();
        emit engineDocumentChanged();
    }
    QSignalBlocker quiet(scrollBar_);
    scrollBar_->setEnabled(true);
    scrollBar_->setRange(0, info.maxpos);
    scrollBar_->setPageStep(qMax(info.pagesize, 1));
    scrollBar_->setSingleStep(qMax((view->getFontSize() * 3 / 2) >> info.shift, 1));
    scrollBar_->setValue(info.pos);
    canvas_->update();
    emit statusTextChanged(toQString(ReadingController::statusText(*view)));
    if (!view->isLayoutComplete() && !layoutSteps_->isActive()) layoutSteps_->start();
    emit viewRefreshed();
}

bool ReadingView::findInView(const QString& pattern, int origin, bool reverse, bool caseSensitive) {
    if (!controller_.findInView(*document_->view(), toWide(pattern), origin, reverse,
                                caseSensitive))
        return false;
    refreshView();
    return true;
}

void ReadingView::copySelection() {
    LVString16 text = controller_.copyText(*document_->view());
    if (text.empty()) return;
    QGuiApplication::clipboard()->setText(toQString(text));
}

void ReadingView::selectAll() {
    if (!document_->view()->hasDocument()) return;
    controller_.selectAll(*document_->view());
    canvas_->update();
}
