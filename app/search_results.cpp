/*
 * Fills a dock with one row per hit of a whole-book search and moves the reading view to a chosen
 * hit. findAll clears the panel, runs the view's search, records the document stamp and builds one
 * SnippetLabel as each row's widget. showHit compares that stamp before using the stored ranges,
 * highlights every listed hit and scrolls to the chosen one. Row changes, clicks and step all end
 * in showHit. The filling_ flag keeps the list's own row signals from calling it again while rows
 * are built or while showHit moves the current row itself.
 */
#include "search_results.h"

#include <QLabel>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QVBoxLayout>

#include "book_document.h"

namespace {

// Both strings hold UTF-16 code units, so the buffer is reinterpreted and read for the given
// length.
QString toQString(const LVString16& s) {
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(s.c_str()), s.length());
}

LVString16 toWide(const QString& s) {
    return LVString16(reinterpret_cast<const lvchar16*>(s.utf16()), s.size());
}

// Draws each entry's rich text: the page number in grey, then the snippet;
// on the chosen row both in the selection's text colour, readable on its
// background.
class SnippetLabel : public QLabel {
public:
    SnippetLabel(const QString& page, const QString& snippet, QWidget* parent)
        : QLabel(parent), page_(page), snippet_(snippet) {
        setTextFormat(Qt::RichText);
        setWordWrap(true);
        setContentsMargins(4, 2, 4, 2);
        // Mouse events pass through to the list, so a click selects the row and fires itemClicked.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Starts in the unselected look, so a fresh row shows the grey page number.
        setSelected(false);
    }
    void setSelected(bool selected) {
        setForegroundRole(selected ? QPalette::HighlightedText : QPalette::WindowText);
        setText(selected ? page_ + "&nbsp;&nbsp;" + snippet_
                         : QStringLiteral("<span style=\"color:gray\">%1</span>&nbsp;&nbsp;%2")
                               .arg(page_, snippet_));
    }

private:
    QString page_, snippet_;
};

}  // namespace

SearchResultsPanel::SearchResultsPanel(BookDocument* document, QWidget* parent)
    : QDockWidget(QStringLiteral("Search Results"), parent), document_(document) {
    setObjectName(QStringLiteral("searchResults"));
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(2, 2, 2, 2);
    count_ = new QLabel(body);
    list_ = new QListWidget(body);
    list_->setUniformItemSizes(false);
    layout->addWidget(count_);
    layout->addWidget(list_, 1);
    setWidget(body);
    connect(list_, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* current, QListWidgetItem* previous) {
                // Only the two rows involved change: the old one returns to the grey look and the
                // new one takes the selection colours. Either may be null, as at the first
                // selection or after clear.
                for (QListWidgetItem* item : {previous, current})
                    if (auto* label =
                            item ? static_cast<SnippetLabel*>(list_->itemWidget(item)) : nullptr)
                        label->setSelected(item == current);
            });
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        // Skipped while filling_ is set, and for row -1 when the list empties.
        if (!filling_ && row >= 0) showHit(row);
    });
    // A click on the row already current changes no row, so this handler re-shows that hit. A
    // click on another row reaches showHit from both handlers.
    connect(list_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { showHit(list_->row(item)); });
}

QString SearchResultsPanel::snippet(const QString& context, const QString& pattern,
                                    bool caseSensitive) {
    // An empty pattern would match at 0 with no length, so it counts as no match. Example: context
    // "a<b cat" with pattern "cat" gives at = 4 and "a&lt;b <b>cat</b>". Each part is escaped
    // separately, so the bold tags are the only markup.
    int at =
        pattern.isEmpty()
            ? -1
            : context.indexOf(pattern, 0, caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
    if (at < 0) return context.toHtmlEscaped();
    return context.left(at).toHtmlEscaped() + "<b>" +
           context.mid(at, pattern.size()).toHtmlEscaped() + "</b>" +
           context.mid(at + pattern.size()).toHtmlEscaped();
}

void SearchResultsPanel::clear() {
    {
        // No row changes reach the handlers while the rows are deleted.
        QSignalBlocker quiet(list_);
        list_->clear();
    }
    // stamp_ is left as it is; an empty hits_ already makes showHit refuse every index.
    hits_.clear();
    total_ = 0;
    count_->clear();
}

int SearchResultsPanel::findAll(const QString& pattern, bool caseSensitive) {
    clear();
    LVDocView* view = document_->view();
    if (!view->hasDocument() || pattern.isEmpty()) return 0;
    // The flag passed is the negation of caseSensitive. total_ may exceed the number of hits
    // stored, as the count text below allows.
    total_ = view->findAll(toWide(pattern), !caseSensitive, kLimit, hits_);
    // After the search: a book shown from its start is read whole by it.
    stamp_ = document_->documentStamp();
    // Example: 700 found with 500 stored reads "700 matches (the first 500 listed)"; 1 found reads
    // "1 match".
    if (total_ == 0)
        count_->setText(QStringLiteral("No matches found."));
    else if (total_ > int(hits_.size()))
        count_->setText(
            QStringLiteral("%1 matches (the first %2 listed)").arg(total_).arg(hits_.size()));
    else
        count_->setText(QStringLiteral("%1 match%2").arg(total_).arg(total_ == 1 ? "" : "es"));
    filling_ = true;
    for (const LVSearchHit& hit : hits_) {
        auto* item = new QListWidgetItem(list_);
        // Pages are shown counted from 1; a hit with a negative page shows "-".
        QString page = hit.page >= 0 ? QStringLiteral("%1").arg(hit.page + 1) : QStringLiteral("-");
        auto* label =
            new SnippetLabel(page, snippet(toQString(hit.context), pattern, caseSensitive), list_);
        item->setData(Qt::UserRole, page);
        // Only the height is taken from the label, because rows differ in height and uniform sizes
        // are off.
        item->setSizeHint(QSize(0, label->sizeHint().height()));
        list_->setItemWidget(item, label);
    }
    filling_ = false;
    // The dock is shown and raised even when nothing was found, so the count text is seen.
    show();
    raise();
    return total_;
}

bool SearchResultsPanel::showHit(int index) {
    LVDocView* view = document_->view();
    if (index < 0 || index >= int(hits_.size()) || !view->hasDocument()) return false;
    // The stored ranges belong to the document that was searched, so they are not used once the
    // stamp differs.
    if (stamp_ != document_->documentStamp()) {
        // Found in a document the view no longer shows: the list goes.
        clear();
        count_->setText(QStringLiteral("The book changed: search again."));
        return false;
    }
    // Every listed hit is highlighted; the one chosen is brought to the top
    // of the screen unless it is already on it.
    ldomXRangeList ranges;
    for (const LVSearchHit& hit : hits_) {
        ldomXRange range = hit.range;
        range.setFlags(1);
        ranges.add(range);
    }
    view->setSelectionRanges(ranges);
    const LVSearchHit& chosen = hits_[size_t(index)];
    // A negative page counts as not on screen, so that hit is always scrolled to. The old position
    // goes into the navigation history before the move.
    if (chosen.page < 0 || chosen.page != view->getCurrentPage()) {
        view->savePosToNavigationHistory();
        view->showPointer(chosen.range.getStart().position());
    }
    // When showHit is called from step or from outside, the list row may differ. It is set under
    // filling_ so that currentRowChanged does not call showHit again.
    if (list_->currentRow() != index) {
        filling_ = true;
        list_->setCurrentRow(index);
        filling_ = false;
    }
    emit moved();
    return true;
}

bool SearchResultsPanel::step(int direction) {
    if (hits_.empty()) return false;
    int n = int(hits_.size());
    int row = list_->currentRow();
    // With no current row, forward starts at the first hit and back at the last. Otherwise the sum
    // wraps, and adding n turns a negative remainder positive: row 0, direction -1, n 5 gives ((-1
    // % 5) + 5) % 5 = 4.
    int next = row < 0 ? (direction > 0 ? 0 : n - 1) : ((row + direction) % n + n) % n;
    return showHit(next);
}
