// Beyond the reading window itself: the reading history kept between runs
// (last position, numbered bookmarks, a corrupt file set aside), the contents
// panel and the whole-book search results.
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QTreeWidget>
#include <QtTest>

#include <QCheckBox>
#include <QComboBox>

#include "contents_panel.h"
#include "dom/toc.h"
#include "fakes.h"
#include "harness.h"
#include "layout/position_map.h"
#include "reading_prefs.h"
#include "reading_view.h"
#include "search_results.h"
#include "view/filehist_store.h"

namespace {

QString text(const LVString16& s) {
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(s.c_str()), s.length());
}

QString topPointer(BookDocument* doc) { return text(doc->view()->getTopPointer().toString()); }

// A FictionBook with nested sections: two parts of two chapters each, each
// chapter long enough for several pages.
// lines: per chapter (a thousand make a book read from its start first).
QByteArray nestedBook(int lines = 60) {
    QByteArray body;
    for (int part = 1; part <= 2; ++part) {
        body += "<section><title><p>Part " + QByteArray::number(part) + "</p></title>";
        for (int ch = 1; ch <= 2; ++ch) {
            body += "<section><title><p>Chapter " + QByteArray::number(part) + "." +
                    QByteArray::number(ch) + "</p></title>";
            for (int i = 0; i < lines; ++i)
                body += "<p>Line " + QByteArray::number(i) +
                        " of this chapter, long enough to fill a line of the window.</p>";
            body += "</section>";
        }
        body += "</section>";
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\">"
           "<description><title-info><book-title>Nested</book-title></title-info></description>"
           "<body>" +
           body + "</body></FictionBook>";
}

// The shared corpus: $VELLUMO_CORPUS, else beside the source tree.
QString corpusBook(const QString& relative) {
    QString root = qEnvironmentVariable("VELLUMO_CORPUS");
    if (root.isEmpty()) root = QStringLiteral(VELLUMO_SOURCE_DIR "/../shared/corpus");
    return QDir(root).filePath(relative);
}

// A CI run (CI set to anything but "false" or "0") or
// VELLUMO_REQUIRE_CORPUS=1 fails where the corpus is missing.
bool corpusRequired() {
    if (qEnvironmentVariable("VELLUMO_REQUIRE_CORPUS") == QLatin1String("1")) return true;
    QString ci = qEnvironmentVariable("CI");
    return !ci.isEmpty() && ci != QLatin1String("false") && ci != QLatin1String("0");
}

void pageForward(Harness& h, int times) {
    for (int i = 0; i < times; ++i) h.frame()->runCommand(ViewCommand::PageForward);
}

}  // namespace

class ComfortTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { prepareTestFolders(); }

    // The last position and the bookmarks outlive the program; the same
    // name and size in another folder is the same book.
    void historyLastsAcrossRuns() {
        QTemporaryDir data;
        QString first, marked;
        QString book;
        {
            Harness h(data.path());
            book = h.book("tales.fb2", 400);
            QVERIFY(!h.start({book}));
            QTRY_VERIFY(h.doc()->view()->hasDocument());
            pageForward(h, 3);
            h.frame()->setBookmarkAction(2)->trigger();
            marked = topPointer(h.doc());
            pageForward(h, 4);
            first = topPointer(h.doc());
            QVERIFY(first != marked);
            h.stop();  // the close writes the history
        }
        QString file = historyPath(data.path());
        QVERIFY(QFileInfo::exists(file));
        QVERIFY(!QFileInfo::exists(file + ".bad"));

        Harness h(data.path());
        QString elsewhere = h.file("other/tales.fb2");
        writeFile(elsewhere, fb2Book("tales", 400));
        QVERIFY(!h.start({elsewhere}));
        QTRY_VERIFY(h.doc()->view()->hasDocument());
        QCOMPARE(topPointer(h.doc()), first);
        QVERIFY(h.status() != QStringLiteral("Pages 1/%1").arg(h.doc()->view()->getPageCount()));
        // The bookmark came back too, listed and reachable with Ctrl+2.
        QAction* go = h.frame()->goBookmarkAction(2);
        QVERIFY(go->isEnabled());
        QVERIFY2(go->text().startsWith("&2  ") && go->text().contains("Paragraph"),
                 qPrintable(go->text()));
        QVERIFY(!h.frame()->goBookmarkAction(3)->isEnabled());
        go->trigger();
        QCOMPARE(topPointer(h.doc()), marked);

        // Another size under the same name is another book: from its start.
        QString bigger = h.file("third/tales.fb2");
        writeFile(bigger, fb2Book("tales", 401));
        QCOMPARE(h.doc()->open(bigger), BookDocument::OpenResult::Opened);
        QCOMPARE(h.doc()->view()->getCurrentPage(), 0);
    }

    // A history that cannot be read is set aside; the program starts with
    // an empty one and writes a good file again.
    void corruptHistoryIsSetAside() {
        QTemporaryDir data;
        QString file = historyPath(data.path());
        writeFile(file, "vellumo-history 1\nfile\tx\n");
        Harness h(data.path());
        QString book = h.book("a.fb2", 200);
        QVERIFY(!h.start({book}));
        QTRY_VERIFY(h.doc()->view()->hasDocument());
        QVERIFY(QFileInfo::exists(file + ".bad"));
        QCOMPARE(h.doc()->view()->getCurrentPage(), 0);
        QVERIFY(h.doc()->saveHistory());
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray content = f.readAll();
        QLFileHist hist;
        QVERIFY(filehist_store::read(content.constData(), size_t(content.size()), hist));
        QCOMPARE(hist.count(), 1);
        QCOMPARE(text(hist.entry(0)->fileName), QStringLiteral("a.fb2"));
    }

    // A book whose title is longer than a history field may be (20,000
    // characters, past the 16 KiB the reader takes) keeps the history
    // readable: the title is cut, nothing is set aside, the book reopens
    // where it was left.
    void aLongTitleKeepsTheHistory() {
        QTemporaryDir data;
        QString title;
        for (int i = 0; i < 2500; ++i) title += QString::fromUtf8("Tïtlé \\ ");
        QString first;
        // Beside the history: the book outlives the first program object.
        QString book = QDir(data.path()).filePath("long.fb2");
        writeFile(book, fb2Book(title, 400));
        {
            Harness h(data.path());
            QVERIFY(!h.start({book}));
            QTRY_VERIFY(h.doc()->view()->hasDocument());
            pageForward(h, 3);
            first = topPointer(h.doc());
            h.stop();
        }
        QString file = historyPath(data.path());
        QVERIFY(!QFileInfo::exists(file + ".bad"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray content = f.readAll();
        QLFileHist hist;
        bool whole = false;
        QVERIFY(filehist_store::read(content.constData(), size_t(content.size()), hist, &whole));
        QVERIFY(whole);
        QCOMPARE(hist.count(), 1);
        QVERIFY(title.startsWith(text(hist.entry(0)->title)));
        QVERIFY(hist.entry(0)->title.length() > 5000);

        Harness h(data.path());
        QVERIFY(!h.start({book}));
        QTRY_VERIFY(h.doc()->view()->hasDocument());
        QCOMPARE(topPointer(h.doc()), first);
        QVERIFY(!QFileInfo::exists(file + ".bad"));
    }

    // Two programs open at once keep one history: each write merges what
    // the other wrote, so a book read in one is still there after the other
    // (started before it closed) moves on and writes again.
    void twoProgramsShareTheHistory() {
        QTemporaryDir data;
        QString file = historyPath(data.path());
        QString one = QDir(data.path()).filePath("one.fb2");
        QString two = QDir(data.path()).filePath("two.fb2");
        writeFile(one, fb2Book("one", 300));
        writeFile(two, fb2Book("two", 301));
        RecordingNotifier na, nb;
        BookDocument a(&na), b(&nb);
        a.setViewportSize(QSize(600, 400));
        b.setViewportSize(QSize(600, 400));
        a.setHistoryFile(file);
        b.setHistoryFile(file);
        QCOMPARE(a.open(one), BookDocument::OpenResult::Opened);
        QCOMPARE(b.open(two), BookDocument::OpenResult::Opened);
        b.view()->moveByScreens(4);
        QString twoAt = text(b.view()->getTopPointer().toString());
        QVERIFY(b.saveHistory());  // b closes
        a.view()->moveByScreens(2);
        QVERIFY(a.saveHistory());

        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray content = f.readAll();
        QLFileHist hist;
        QVERIFY(filehist_store::read(content.constData(), size_t(content.size()), hist));
        QCOMPARE(hist.count(), 2);
        QCOMPARE(text(hist.entry(0)->fileName), QStringLiteral("one.fb2"));
        QCOMPARE(text(hist.entry(1)->fileName), QStringLiteral("two.fb2"));
        // a opens the book b read: where b left it.
        QCOMPARE(a.open(two), BookDocument::OpenResult::Opened);
        QCOMPARE(text(a.view()->getTopPointer().toString()), twoAt);
    }

    // Nested contents become a tree; the current chapter follows the view;
    // a click goes there and Backspace comes back.
    void contentsPanel() {
        Harness h;
        QString book = h.file("nested.fb2");
        writeFile(book, nestedBook());
        QVERIFY(!h.start({book}));
        QTRY_VERIFY(h.doc()->view()->hasDocument());
        MainFrame* f = h.frame();
        ContentsPanel* panel = f->contentsPanel();
        QVERIFY(!panel->isVisible());
        f->contentsAction()->trigger();
        QVERIFY(panel->isVisible());
        QTreeWidget* tree = panel->tree();
        QCOMPARE(tree->topLevelItemCount(), 2);
        QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("Part 1"));
        QCOMPARE(tree->topLevelItem(1)->childCount(), 2);
        QCOMPARE(tree->topLevelItem(1)->child(1)->text(0), QStringLiteral("Chapter 2.2"));
        QCOMPARE(int(panel->entries().size()), 6);
        // The first page starts Part 1 and its first chapter: the deeper one.
        QCOMPARE(tree->currentItem(), tree->topLevelItem(0)->child(0));

        // Moving to the end selects the last chapter.
        f->runCommand(ViewCommand::GoEnd);
        QCOMPARE(tree->currentItem(), tree->topLevelItem(1)->child(1));

        // A click on Chapter 1.2 shows its first page; Backspace returns.
        f->runCommand(ViewCommand::GoStart);
        QTreeWidgetItem* target = tree->topLevelItem(0)->child(1);
        QRect rect = tree->visualItemRect(target);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(tree->currentItem(), target);
        QVERIFY2(topPointer(h.doc()) != QString(), "no position");
        int page = h.doc()->view()->getCurrentPage();
        QVERIFY(page > 0);
        std::vector<ldomTocItem*> list;
        h.doc()->view()->getTocList(list);
        QCOMPARE(page, list[2]->getPage());
        QTest::keyClick(f->readingView()->canvas(), Qt::Key_Backspace);
        QCOMPARE(h.doc()->view()->getCurrentPage(), 0);
        QCOMPARE(tree->currentItem(), tree->topLevelItem(0)->child(0));

        // A book without contents says so.
        QCOMPARE(h.doc()->open(h.book("plain.fb2", 30)), BookDocument::OpenResult::Opened);
        QCOMPARE(tree->topLevelItemCount(), 0);
        QVERIFY(panel->emptyLabel()->isVisible());
        QCOMPARE(panel->emptyLabel()->text(), QStringLiteral("No table of contents"));
    }

    // A large book is shown from its start before the rest is read: the
    // panel gets the whole book's contents when the rest has been read in
    // idle steps, and an open panel does not make the reader wait for it.
    void contentsOfABookShownFromItsStart() {
        Harness h;
        QVERIFY(!h.start());
        QString book = h.file("large.fb2");
        writeFile(book, nestedBook(1000));
        MainFrame* f = h.frame();
        ContentsPanel* panel = f->contentsPanel();
        QCOMPARE(h.doc()->open(book), BookDocument::OpenResult::Opened);
        LVDocView* view = h.doc()->view();
        QVERIFY(!view->isOpenComplete());
        QVERIFY(!panel->isVisible());
        QTRY_VERIFY(view->isOpenComplete());
        f->contentsAction()->trigger();
        QVERIFY(panel->isVisible());
        QCOMPARE(int(panel->entries().size()), 6);
        QCOMPARE(panel->tree()->topLevelItem(1)->child(1)->text(0), QStringLiteral("Chapter 2.2"));

        // Another book opened with the panel shown: still from its start.
        QString other = h.file("other.fb2");
        writeFile(other, nestedBook(1000));
        QCOMPARE(h.doc()->open(other), BookDocument::OpenResult::Opened);
        view = h.doc()->view();
        QVERIFY(!view->isOpenComplete());
        QVERIFY(panel->emptyLabel()->isVisible());
        QCOMPARE(panel->emptyLabel()->text(), QStringLiteral("Reading the contents..."));
        QTRY_VERIFY(view->isOpenComplete());
        QTRY_COMPARE(int(panel->entries().size()), 6);
        QVERIFY(panel->tree()->isVisible());
        QCOMPARE(panel->tree()->currentItem(), panel->tree()->topLevelItem(0)->child(0));
    }

    // Find all right after a large book opens (its rest not read yet), then
    // a link into another file of its folder and Back into the first: the
    // dock's hits and the contents panel's entries belong to a document the
    // view no longer shows, so F3 and a click on an entry do nothing to
    // them (they once read freed positions), and the panels follow the view.
    void panelsAfterALinkIntoAnotherFile() {
        Harness h;
        QVERIFY(!h.start());
        QString first = h.file("first.fb2"), second = h.file("second.fb2");
        writeFile(first, nestedBook(1000));
        writeFile(second, nestedBook(3));
        QCOMPARE(h.doc()->open(first), BookDocument::OpenResult::Opened);
        LVDocView* view = h.doc()->view();
        QVERIFY(!view->isOpenComplete());
        MainFrame* f = h.frame();
        f->contentsAction()->trigger();
        SearchResultsPanel* results = f->resultsPanel();
        QCOMPARE(results->findAll(QStringLiteral("line 999 "), false), 4);
        QVERIFY(view->isOpenComplete());
        QVERIFY(results->showHit(3));
        QTRY_COMPARE(int(f->contentsPanel()->entries().size()), 6);
        QTreeWidgetItem* last = f->contentsPanel()->tree()->topLevelItem(1)->child(1);

        QVERIFY(view->goLink(u"second.fb2", true));
        f->findNextAction()->trigger();  // read freed positions before
        QCOMPARE(results->list()->count(), 0);
        QVERIFY(!results->showHit(0));
        QString top = topPointer(h.doc());
        emit f->contentsPanel()->tree()->itemActivated(last, 0);
        QCOMPARE(topPointer(h.doc()), top);
        QTRY_COMPARE(int(f->contentsPanel()->entries().size()), 6);

        // Back into the first file, read from its start again: at the last
        // hit, where the link was followed (far past that start).
        QVERIFY(view->historyBack());
        QCOMPARE(results->findAll(QStringLiteral("line 999 "), false), 4);
        QCOMPARE(topPointer(h.doc()),
                 text(results->hits().back().range.getStart().position().toString()));
        QVERIFY(results->showHit(0));
        QCOMPARE(view->getCurrentPage(), results->hits().front().page);
    }

    // The contents panel opens as it was when the program last closed.
    void contentsPanelLastsAcrossRuns() {
        Harness h;
        QString book = h.file("nested.fb2");
        writeFile(book, nestedBook());
        QVERIFY(!h.start({book}));
        QVERIFY(!h.frame()->contentsPanel()->isVisible());
        h.frame()->contentsAction()->trigger();
        QVERIFY(h.frame()->close());
        h.stop();

        QVERIFY(!h.start({book}));
        QVERIFY(h.frame()->contentsPanel()->isVisible());
        QTRY_COMPARE(int(h.frame()->contentsPanel()->entries().size()), 6);
        h.frame()->contentsAction()->trigger();
        QVERIFY(h.frame()->close());
        h.stop();

        QVERIFY(!h.start());
        QVERIFY(!h.frame()->contentsPanel()->isVisible());
    }

    // Find all on a real book: the count is the engine's, each row a page
    // and a snippet with the hit in bold, a click shows the hit, F3 steps.
    void findAllResults() {
        QString book = corpusBook("childrens-literature/childrens-literature.fb2");
        if (!QFileInfo::exists(book)) {
            // A CI run must have the corpus: this is the program's only test
            // of Find all on a real book.
            if (corpusRequired())
                QFAIL("the shared corpus is required (CI or VELLUMO_REQUIRE_CORPUS=1)");
            QSKIP("the shared corpus is not here");
        }
        Harness h;
        QVERIFY(!h.start({book}));
        QTRY_VERIFY(h.doc()->view()->hasDocument());
        SearchResultsPanel* panel = h.frame()->resultsPanel();
        int total = panel->findAll(QStringLiteral("the"), false);
        QVERIFY(panel->isVisible());

        LVDocViewHandle other(new LVDocView(-1));
        other->Resize(600, 800);
        QVERIFY(other->LoadDocument(LVString16(book.toUtf8().constData())));
        std::vector<LVSearchHit> all;
        QCOMPARE(total, other->findAll(u"the", true, -1, all));
        QVERIFY(total > SearchResultsPanel::kLimit);
        QCOMPARE(panel->list()->count(), SearchResultsPanel::kLimit);
        QVERIFY2(panel->countLabel()->text().startsWith(QString::number(total)),
                 qPrintable(panel->countLabel()->text()));
        auto* row = qobject_cast<QLabel*>(panel->list()->itemWidget(panel->list()->item(0)));
        QVERIFY(row);
        QVERIFY2(row->text().contains(
                     QRegularExpression("<b>the</b>", QRegularExpression::CaseInsensitiveOption)),
                 qPrintable(row->text()));

        // A hit far into the book: shown on its page, highlighted.
        int far = SearchResultsPanel::kLimit - 1;
        QVERIFY(panel->showHit(far));
        QCOMPARE(h.doc()->view()->getCurrentPage(), panel->hits()[size_t(far)].page);
        QVERIFY(!h.doc()->view()->getSelectionHighlights().empty());
        // F3 wraps to the first hit; Shift+F3 back to the last.
        h.frame()->findNextAction()->trigger();
        QCOMPARE(panel->list()->currentRow(), 0);
        QCOMPARE(h.doc()->view()->getCurrentPage(), panel->hits()[0].page);
        h.frame()->findPreviousAction()->trigger();
        QCOMPARE(panel->list()->currentRow(), far);
        // The chosen row is drawn in the selection's text colour (the grey
        // page number was unreadable on the selection), the others as listed.
        auto label = [&](int r) {
            return qobject_cast<QLabel*>(panel->list()->itemWidget(panel->list()->item(r)));
        };
        QCOMPARE(label(far)->foregroundRole(), QPalette::HighlightedText);
        QVERIFY(!label(far)->text().contains("gray"));
        QCOMPARE(label(0)->foregroundRole(), QPalette::WindowText);
        QVERIFY(label(0)->text().contains("gray"));

        QCOMPARE(SearchResultsPanel::snippet("a <b> & The end", "the", false),
                 QStringLiteral("a &lt;b&gt; &amp; <b>The</b> end"));
        QCOMPARE(SearchResultsPanel::snippet("no hit", "the", true), QStringLiteral("no hit"));
    }

    // Each preference applies at once with the text at the top kept, is
    // stored in the profile and comes back at the next start; a fresh
    // profile stores nothing.
    void preferencesKeepThePosition() {
        QTemporaryDir config;
        QString profile = profilePath(config.path());
        {
            Harness h;
            h.paths.configRoot = config.path();
            QVERIFY(!h.start({h.book("long.fb2", 600)}));
            QTRY_VERIFY(h.doc()->view()->hasDocument());
            QVERIFY(reading_prefs::read(profile).isEmpty());
            pageForward(h, 5);
            PreferencesDialog dialog(h.doc(), profile);
            auto samePlace = [&](const char* what, const std::function<void()>& change,
                                 bool relayout = true) {
                LVDocView* view = h.doc()->view();
                ldomPosition before = view->getTopPointer();
                int height = view->getFullHeight();
                change();
                if (relayout) QVERIFY2(view->getFullHeight() != height, what);
                // The old top is still on the screen's first line.
                lvRect shown = view->getShownDocRect();
                lvRect rect;
                QVERIFY2(getPositionRect(before, rect), what);
                QVERIFY2(rect.top >= shown.top && rect.top < shown.top + view->getFontSize() * 3,
                         what);
            };
            samePlace("size", [&] { dialog.sizeBox()->setCurrentIndex(0); });
            samePlace("interline", [&] {
                dialog.interlineBox()->setCurrentIndex(dialog.interlineBox()->findData(150));
            });
            samePlace("margins", [&] {
                dialog.marginBox()->setCurrentIndex(dialog.marginBox()->findData(100));
            });
            QStringList faces = reading_prefs::availableFaces();
            QVERIFY(faces.contains("DejaVu Serif"));
            samePlace(
                "face", [&] { dialog.faceBox()->setCurrentText("DejaVu Serif"); }, false);
            QCOMPARE(text(h.doc()->view()->getSettings()->getStringOr("font.face.default", "")),
                     QStringLiteral("DejaVu Serif"));
            // Hyphenation reloads the book at the same place.
            {
                ldomPosition before = h.doc()->view()->getTopPointer();
                QString where = text(before.toString());
                quint64 generation = h.doc()->generation();
                dialog.hyphenationBox()->setCurrentIndex(1);
                QVERIFY(h.doc()->generation() != generation);
                QCOMPARE(text(h.doc()->view()->getSettings()->getStringOr(
                             "qlengine.hyphenation.method", "")),
                         QStringLiteral("algorithm"));
                QCOMPARE(text(h.doc()->view()->getTopPointer().toString()), where);
            }
            // Continuous strip to pages and back, position kept.
            ldomPosition top = h.doc()->view()->getTopPointer();
            h.frame()->pagesAction()->trigger();
            QCOMPARE(h.doc()->view()->getViewMode(), int(DVM_PAGES));
            QCOMPARE(h.doc()->view()->getPointerPage(top), h.doc()->view()->getCurrentPage());
            h.frame()->continuousAction()->trigger();
            QCOMPARE(h.doc()->view()->getViewMode(), int(DVM_SCROLL));
            h.stop();
        }
        QStringList stored;
        for (const auto& [key, value] : reading_prefs::read(profile))
            stored.append(QString::fromLatin1(key) + "=" + value);
        QVERIFY2(stored.contains("qlengine.interline.space=150"), qPrintable(stored.join(' ')));
        QVERIFY(stored.contains("qlengine.page.margin.top=100"));
        QVERIFY(stored.contains("font.face.default=DejaVu Serif"));
        QVERIFY(stored.contains("qlengine.hyphenation.method=algorithm"));

        Harness h;
        h.paths.configRoot = config.path();
        QVERIFY(!h.start({h.book("other.fb2", 50)}));
        QTRY_VERIFY(h.doc()->view()->hasDocument());
        const QLPropRef& settings = h.doc()->view()->getSettings();
        QCOMPARE(settings->getIntOr("qlengine.interline.space", 0), 150);
        QCOMPARE(settings->getIntOr("qlengine.page.margin.left", 0), 100);
        QCOMPARE(h.doc()->view()->getFontSize(), h.doc()->view()->getFontSizes().front());
    }

    // Themes change the page's colours (and are kept); Day is the default.
    void themesChangeTheBackground() {
        Harness h;
        QVERIFY(!h.start({h.book("t.fb2", 50)}));
        QTRY_VERIFY(h.doc()->view()->hasDocument());
        QWidget* canvas = h.frame()->readingView()->canvas();
        auto corner = [&] {
            QImage img = canvas->grab().toImage();
            return QColor(img.pixel(img.width() - 3, img.height() - 3));
        };
        QCOMPARE(corner(), QColor(Qt::white));
        QVERIFY(h.frame()->themeAction(0)->isChecked());
        h.frame()->themeAction(2)->trigger();
        QVERIFY2(corner().lightness() < 60, qPrintable(corner().name()));
        QCOMPARE(reading_prefs::readTheme(profilePath(h.paths.configRoot)),
                 reading_prefs::Theme::Night);
        h.frame()->themeAction(1)->trigger();
        QCOMPARE(corner(), QColor(0xF4, 0xEC, 0xD8));
        h.frame()->themeAction(0)->trigger();
        QCOMPARE(corner(), QColor(Qt::white));
        // F11 full screen and back.
        h.frame()->fullScreenAction()->trigger();
        QVERIFY(h.frame()->isFullScreen());
        h.frame()->fullScreenAction()->trigger();
        QVERIFY(!h.frame()->isFullScreen());
    }
};

QTEST_MAIN(ComfortTest)
#include "comfort_test.moc"
