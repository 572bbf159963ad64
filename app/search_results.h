// SearchResultsPanel: the dock that lists every hit of a whole-book search
// (View > Find, "Find all"): the total count, then up to kLimit hits as the
// page number and a snippet with the hit in bold. A click (or F3 / Shift+F3,
// which step through the list) shows that hit; all the listed hits are
// highlighted together.
#pragma once

#include <QDockWidget>
#include <vector>

#include "book_document.h"
#include "view/lvdocview.h"

class QLabel;
class QListWidget;

class SearchResultsPanel : public QDockWidget {
    Q_OBJECT
public:
    static constexpr int kLimit = 500;

    explicit SearchResultsPanel(BookDocument* document, QWidget* parent = nullptr);

    QLabel* countLabel() const { return count_; }
    QListWidget* list() const { return list_; }
    // The hits listed, for the document they were found in.
    const std::vector<LVSearchHit>& hits() const { return hits_; }
    int total() const { return total_; }

    // Searches the whole book and lists the hits; the number found.
    int findAll(const QString& pattern, bool caseSensitive);
    // Shows hit index (highlighting the listed hits); false when out of
    // range.
    bool showHit(int index);
    // The next (1) or previous (-1) hit after the one shown, wrapping.
    bool step(int direction);
    // The book changed: the list is emptied.
    void clear();

    // The snippet's rich text: context with the first match of pattern in
    // bold, everything escaped.
    static QString snippet(const QString& context, const QString& pattern, bool caseSensitive);

signals:
    // A hit was shown.
    void moved();

private:
    BookDocument* document_;
    QLabel* count_;
    QListWidget* list_;
    std::vector<LVSearchHit> hits_;
    BookDocument::Stamp stamp_{};
    int total_ = 0;
    bool filling_ = false;
};
