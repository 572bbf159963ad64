#include "reading_view.h"

#include <QHBoxLayout>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include "book_document.h"
#include "view/lvdocview.h"

namespace {

// A document with a tree is drawn even when it is the engine's message page
// (which is not a book, so commands leave it alone).
bool hasPage(LVDocView* view) { return view->getDocument() && view->getDocument()->getRootNode(); }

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
        if (!hasPage(view)) return;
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

private:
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
    connect(document_, &BookDocument::documentReplaced, this, &ReadingView::documentReplaced);
    // Only user actions move the book: valueChanged also fires when
    // refreshView sets the bar.
    connect(scrollBar_, &QScrollBar::actionTriggered, this, &ReadingView::scrollActionTriggered);
    refreshView();
}

void ReadingView::documentReplaced() {
    shownGeneration_ = document_->generation();
    // The new controller already has the canvas size (the document passes it
    // on before the layout); setting it again changes nothing.
    document_->setViewportSize(static_cast<PageCanvas*>(canvas_)->physicalSize());
    refreshView();
}

void ReadingView::canvasResized(QSize physical) {
    document_->setViewportSize(physical);
    refreshView();
}

void ReadingView::scrollActionTriggered(int action) {
    if (action == QAbstractSlider::SliderNoAction) return;
    LVDocView* view = document_->view();
    if (!view->hasDocument()) return;
    // sliderPosition already holds the position the action moves to.
    qint64 y = qint64(scrollBar_->sliderPosition()) << scrollShift_;
    view->setScrollPosition(int(qMin<qint64>(y, INT_MAX)));
    refreshView();
}

void ReadingView::refreshView() {
    LVDocView* view = document_->view();
    if (!view->hasDocument()) {
        scrollShift_ = 0;
        scrollBar_->setRange(0, 0);
        scrollBar_->setEnabled(false);
        canvas_->update();
        emit statusTextChanged(QString());
        return;
    }
    LVScrollInfo info = view->getScrollInfo();
    scrollShift_ = info.shift;
    QSignalBlocker quiet(scrollBar_);
    scrollBar_->setEnabled(true);
    scrollBar_->setRange(0, info.maxpos);
    scrollBar_->setPageStep(qMax(info.pagesize, 1));
    scrollBar_->setSingleStep(qMax((view->getFontSize() * 3 / 2) >> info.shift, 1));
    scrollBar_->setValue(info.pos);
    canvas_->update();
    emit statusTextChanged(
        QStringLiteral("Pages %1/%2").arg(view->getCurrentPage() + 1).arg(view->getPageCount()));
}

bool ReadingView::findInView(const QString&, int, bool, bool) { return false; }

void ReadingView::copySelection() {}

void ReadingView::selectAll() {}
