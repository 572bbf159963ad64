// The reader's main window under the offscreen platform: menus, toolbar and
// status bar, the page and zoom commands, the window placement kept between
// runs, the close hand-over to the advertisement, and the Find and
// Information windows.
#include <QCheckBox>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolBar>
#include <QtTest>
#include <functional>

#include "harness.h"
#include "info_dialog.h"
#include "reading_view.h"
#include "search_dialog.h"
#include "tests/support/mobibuild.h"
#include "window_placement.h"

namespace {

using Command = MainFrame::Command;

// The entries of a menu or toolbar by text (or tooltip), "-" for a
// separator.
QStringList entries(const QList<QAction*>& actions, bool toolTips = false) {
    QStringList texts;
    // Separators are checked first, so a separator shows as "-" whichever string is asked for. The
    // toolTips flag only chooses between tooltip and text for ordinary actions.
    for (QAction* a : actions)
        texts.append(a->isSeparator() ? QStringLiteral("-") : toolTips ? a->toolTip() : a->text());
    return texts;
}

// Runs check on the modal dialog D as soon as its event loop runs, then
// closes it; seen tells whether one was open.
template <class D>
void onModal(bool* seen, std::function<void(D*)> check) {
    *seen = false;
    // A zero-delay timer fires on the next event-loop pass. When the triggered command opens a
    // modal dialog, that pass is the dialog's own exec loop, so the check runs while the dialog is
    // up. When nothing opens, the timer fires on the caller's next processEvents and seen stays
    // false.
    QTimer::singleShot(0, [seen, check] {
        // A modal widget of any type other than D counts as no dialog, so seen is left false and
        // check is not run.
        auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
        if (!dialog) return;
        *seen = true;
        check(dialog);
        // Rejecting ends the dialog's exec loop so the trigger that opened it returns. Without
        // this the test would block inside the modal loop.
        dialog->reject();
    });
}

// One EXTH record as the test writes it: the record type number and its raw payload bytes.
struct Exth {
    quint32 type;
    QByteArray data;
};

// A Mobipocket book: one stored UTF-8 text record, the full name and an EXTH
// block with the given records.
QByteArray mobiBook(const QByteArray& fullName, const QList<Exth>& exth, const QByteArray& html) {
    testsupport::MobiBuilder book;
    book.compression = 1;
    book.fullName = fullName.toStdString();
    for (const Exth& x : exth)
        book.exth.push_back({x.type, testsupport::Bytes(x.data.begin(), x.data.end())});
    book.addText(html.toStdString());
    testsupport::Bytes bytes = book.build();
    // The builder's bytes are copied back into a QByteArray; the size is cast because the two
    // containers use different size types.
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// Any QVariant can be planted under the placement key, not only a well-formed record, so tests can
// feed wrong types and lengths. The QSettings object writes the value out when it is destroyed at
// the end of the function.
void writePlacement(const QString& configRoot, const QVariant& value) {
    QSettings settings(placement::filePath(configRoot), QSettings::IniFormat);
    settings.setValue(placement::kKey, value);
}

// An unreadable or missing record gives an empty QRect, so a comparison with an expected rectangle
// fails instead of dereferencing an empty optional.
QRect savedRect(const QString& configRoot) {
    std::optional<WindowPlacement> p = placement::read(placement::filePath(configRoot));
    return p ? p->normalRect() : QRect();
}

}  // namespace

// Receives the URLs QDesktopServices is asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // URLs in the order they arrived; the link test expects exactly one.
    QList<QUrl> urls;
public slots:
    // The slot name must match the "open" string given to QDesktopServices::setUrlHandler, which
    // invokes it by name.
    void open(const QUrl& url) { urls.append(url); }
};

// Each test builds its own Harness, so only the folders prepared once in initTestCase are shared
// between tests.
class FrameTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before any test slot, so every Harness below finds its folders in place.
    void initTestCase() { prepareTestFolders(); }

    void menusAndToolbar() {
        Harness h;
        // start reports success with a false value, hence the negation here and in every test
        // below.
        QVERIFY(!h.start());
        MainFrame* f = h.frame();
        // Action texts carry the & mnemonic marker and, after a tab, the shortcut shown in the
        // menu.
        QCOMPARE(entries(f->menuBar()->actions()), (QStringList{"&File", "&View", "&Bookmarks"}));
        QCOMPARE(entries(f->fileMenu()->actions()),
                 (QStringList{"&Open...\tCtrl+O", "&Information\tCtrl+I", "-", "Recent File", "-",
                              "E&xit"}));
        QCOMPARE(entries(f->viewMenu()->actions()), (QStringList{"&Find...\tCtrl+F",
                                                                 "&Copy\tCtrl+C",
                                                                 "-",
                                                                 "First Page\tHome",
                                                                 "Previous Page\tPage Up",
                                                                 "Next Page\tPage Down",
                                                                 "Last Page\tEnd",
                                                                 "-",
                                                                 "Zoom in\t+",
                                                                 "Zoom out\t-",
                                                                 "Select All\tCtrl+A",
                                                                 "-",
                                                                 "Content&s\tF9",
                                                                 "Search &Results",
                                                                 "Find &Next\tF3",
                                                                 "Find Pre&vious\tShift+F3",
                                                                 "-",
                                                                 "&Pages",
                                                                 "C&ontinuous",
                                                                 "&Theme",
                                                                 "Pr&eferences...",
                                                                 "F&ull Screen\tF11"}));

        // Command, shortcut, status tip.
        const struct {
            Command command;
            const char* shortcut;
            const char* statusTip;
        } table[] = {
            {Command::Open, "Ctrl+O", "Open an existing document"},
            {Command::Information, "Ctrl+I", "Information"},
            {Command::Exit, "", "Quit the application"},
            {Command::Find, "Ctrl+F", ""},
            {Command::Copy, "Ctrl+C", "Copy selected text"},
            {Command::FirstPage, "", "Go to first page"},
            {Command::PreviousPage, "", "Previous Page"},
            {Command::NextPage, "", "Next Page"},
            {Command::LastPage, "", "Go to last page"},
            {Command::ZoomIn, "", "Zoom in"},
            {Command::ZoomOut, "", "Zoom out"},
            {Command::SelectAll, "Ctrl+A", "Select All"},
        };
        // An empty shortcut string becomes an empty QKeySequence, so those rows assert that the
        // action has no shortcut. For example, First Page shows "Home" in its menu text yet
        // carries no QAction shortcut. Find is expected to have no status tip.
        for (const auto& row : table) {
            QAction* a = f->action(row.command);
            QCOMPARE(a->shortcut(), QKeySequence(QString::fromLatin1(row.shortcut)));
            QCOMPARE(a->statusTip(), QString::fromLatin1(row.statusTip));
        }

        QToolBar* bar = f->commandBar();
        QCOMPARE(bar->iconSize(), QSize(32, 32));
        // The toolbar is compared by tooltip, because the true flag makes entries read tooltips
        // instead of texts.
        QCOMPARE(entries(bar->actions(), true),
                 (QStringList{"Open", "Information", "-", "Go to first page", "Previous Page",
                              "Next Page", "Go to last page", "-", "Zoom in", "Zoom out"}));
        for (QAction* a : bar->actions()) {
            if (a->isSeparator()) continue;
            // Each toolbar icon must offer a 32x32 pixmap to match the bar's icon size; on failure
            // the message names the action by its tooltip.
            QVERIFY2(a->icon().availableSizes().contains(QSize(32, 32)), qPrintable(a->toolTip()));
        }
    }

    // The page text stays in its pane while status tips come and go; the
    // link keeps to the bar at every width and opens the maker's site.
    void statusBarShowsPagesAndLink() {
        Harness h;
        QVERIFY(!h.start());
        MainFrame* f = h.frame();
        // With no book open, the page pane is expected to be empty.
        QCOMPARE(h.status(), QString());
        h.doc()->open(h.book("book.fb2", 200));
        QString pages = QStringLiteral("Pages 1/%1").arg(h.doc()->view()->getPageCount());
        // QTRY waits because the page count text appears only after the book's layout has run
        // through the event loop.
        QTRY_COMPARE(h.status(), pages);

        // A status tip sent straight to the frame shows as a temporary message, and the page label
        // is hidden while it shows.
        QStatusTipEvent tip(QStringLiteral("Go to last page"));
        QApplication::sendEvent(f, &tip);
        QCOMPARE(f->statusBar()->currentMessage(), QStringLiteral("Go to last page"));
        QVERIFY(!f->pageLabel()->isVisible());
        // A status tip with empty text clears the temporary message. The page label comes back
        // with its text unchanged.
        QStatusTipEvent gone{QString()};
        QApplication::sendEvent(f, &gone);
        QVERIFY(f->pageLabel()->isVisible());
        QCOMPARE(h.status(), pages);

        QLabel* link = f->linkLabel();
        QVERIFY(link->text().contains(QStringLiteral(">https://vellumo.tovanek.example/</a>")));
        // At each width the link must stay visible, lie wholly inside the status bar, and start no
        // further left than the page label.
        for (int width : {320, 640, 790}) {
            f->resize(width, 400);
            QTRY_COMPARE(f->width(), width);
            // Processing events lets the status bar lay out its widgets again before their
            // geometry is read.
            QApplication::processEvents();
            QVERIFY(link->isVisible());
            QVERIFY2(f->statusBar()->rect().contains(link->geometry()),
                     qPrintable(QString::number(width)));
            QVERIFY(link->geometry().left() >= f->pageLabel()->geometry().left());
        }

        UrlRecorder opener;
        // Routes every https open to the recorder. The handler is removed right after the click so
        // later tests open nothing through it.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &opener, "open");
        // Clicks the middle of the link label, where the anchor text is expected to be.
        QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(opener.urls,
                 QList<QUrl>{QUrl(QStringLiteral("https://vellumo.tovanek.example/"))});
    }

    // First, Previous, Next and Last Page move by screens in both view
    // modes; the scroll bar and the page text follow.
    void pageCommandsMoveBook_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("scroll") << int(DVM_SCROLL);
        QTest::newRow("pages") << int(DVM_PAGES);
    }
    void pageCommandsMoveBook() {
        QFETCH(int, mode);
        Harness h;
        QVERIFY(!h.start());
        h.doc()->open(h.book("long.fb2", 300));
        LVDocView* view = h.doc()->view();
        // The mode is set before refreshView so the frame's view and scroll bar are rebuilt for
        // that mode.
        view->setViewMode(mode);
        MainFrame* f = h.frame();
        f->readingView()->refreshView();
        // One screen's height is the step a page command should move in scroll mode.
        const int height = view->getHeight();
        const int visible = view->getVisiblePageCount();
        // With two pages visible, the low bit is masked off so the last position is an even page,
        // the start of a spread. With 9 pages, (9 - 1) & ~1 gives 8, and with 10 pages, 9 & ~1
        // also gives 8. With one page visible, ~0 keeps the last index unchanged.
        const int last = (view->getPageCount() - 1) & (visible == 2 ? ~1 : ~0);
        // The largest scroll position: the full height minus one screen.
        const int bottom = view->getFullHeight() - height;
        // More than six pages keeps the two Next Page steps and the step back from the end away
        // from the ends, so they are not clamped.
        QVERIFY(view->getPageCount() > 6);

        // Where each command leads: the scroll position in scroll mode, the
        // page in pages mode.
        const struct {
            Command command;
            int scrollPos;
            int page;
        } steps[] = {
            {Command::NextPage, height, visible},
            {Command::NextPage, 2 * height, 2 * visible},
            {Command::PreviousPage, height, visible},
            {Command::LastPage, bottom, last},
            {Command::PreviousPage, bottom - height, last - visible},
            {Command::FirstPage, 0, 0},
            {Command::PreviousPage, 0, 0},
        };
        // The final Previous Page starts at the first page and must stay at 0, which checks the
        // lower clamp.
        for (const auto& step : steps) {
            f->action(step.command)->trigger();
            if (mode == DVM_SCROLL)
                QCOMPARE(view->getScrollPos(), step.scrollPos);
            else
                QCOMPARE(view->getCurrentPage(), step.page);
            // The status line counts pages from 1, while getCurrentPage counts from 0.
            QCOMPARE(h.status(), QStringLiteral("Pages %1/%2")
                                     .arg(view->getCurrentPage() + 1)
                                     .arg(view->getPageCount()));
            // The frame's scroll bar has to follow the engine's scroll position after every
            // command.
            QCOMPARE(f->readingView()->scrollBar()->value(), view->getScrollInfo().pos);
        }
    }

    // Zoom steps through the font sizes and stops at the ends; the page
    // count follows the new layout.
    void zoomCommandsStepFontSize() {
        Harness h;
        QVERIFY(!h.start());
        h.doc()->open(h.book("long.fb2", 300));
        LVDocView* view = h.doc()->view();
        MainFrame* f = h.frame();
        QCOMPARE(view->getFontSize(), 24);
        int pages = view->getPageCount();
        f->action(Command::ZoomIn)->trigger();
        // One Zoom In is expected to take the size from 24 to 29. A bigger font lays the book out
        // over more pages, and the status total follows.
        QCOMPARE(view->getFontSize(), 29);
        QVERIFY(view->getPageCount() > pages);
        QVERIFY(h.status().endsWith(QStringLiteral("/%1").arg(view->getPageCount())));
        // Three Zoom Outs from 29 are expected to reach 20.
        for (int i = 0; i < 3; ++i) f->action(Command::ZoomOut)->trigger();
        QCOMPARE(view->getFontSize(), 20);
        // Ten more Zoom Outs stop at 18, and ten Zoom Ins from there stop at 44, so both ends are
        // checked to clamp.
        for (int i = 0; i < 10; ++i) f->action(Command::ZoomOut)->trigger();
        QCOMPARE(view->getFontSize(), 18);
        for (int i = 0; i < 10; ++i) f->action(Command::ZoomIn)->trigger();
        QCOMPARE(view->getFontSize(), 44);
    }

    // Without a book (before the first, or with a file the engine could
    // not read) the commands do nothing and no dialog opens.
    void commandsNeedABook_data() {
        QTest::addColumn<bool>("corrupt");
        QTest::newRow("no book") << false;
        QTest::newRow("unreadable book") << true;
    }
    void commandsNeedABook() {
        QFETCH(bool, corrupt);
        Harness h;
        QVERIFY(!h.start());
        // Opening an unreadable file must leave the frame as if no book were open.
        if (corrupt) {
            writeFile(h.file("bad.azw"), corruptAzw());
            h.doc()->open(h.file("bad.azw"));
        }
        for (Command c : {Command::Information, Command::Find, Command::Copy, Command::FirstPage,
                          Command::PreviousPage, Command::NextPage, Command::LastPage,
                          Command::ZoomIn, Command::ZoomOut, Command::SelectAll}) {
            // seen starts true, so the later check passes only if onModal reset it and no dialog
            // then appeared.
            bool seen = true;
            onModal<QDialog>(&seen, [](QDialog*) {});
            h.frame()->action(c)->trigger();
            // Runs onModal's zero timer when no modal loop did it.
            QApplication::processEvents();
            QVERIFY(!seen);
        }
        // After all the commands the font size is still the initial 24, the pages pane is empty,
        // and no message was shown, not even for the unreadable file.
        QCOMPARE(h.doc()->view()->getFontSize(), 24);
        QCOMPARE(h.status(), QString());
        QVERIFY(h.notifier->messages.isEmpty());
    }

    // The record's bytes: eleven little-endian fields in their order.
    void placementRecordLayout() {
        // toHex with a space separator lists the bytes one by one, so the record is compared byte
        // for byte, including the negative left edge.
        WindowPlacement p = WindowPlacement::forWindow(QRect(-10, 20, 300, 200), 3);
        QCOMPARE(p.toBytes().toHex(' '),
                 QByteArray("2c 00 00 00 00 00 00 00 03 00 00 00 ff ff ff ff ff ff ff ff ff ff "
                            "ff ff ff ff ff ff f6 ff ff ff 14 00 00 00 22 01 00 00 dc 00 00 00"));
        // Reading the bytes back must restore the show command and the rectangle exactly.
        std::optional<WindowPlacement> back = WindowPlacement::fromBytes(p.toBytes());
        QVERIFY(back);
        QCOMPARE(back->showCmd, 3u);
        QCOMPARE(back->normalRect(), QRect(-10, 20, 300, 200));
    }

    // Closed maximised: the next start shows the window maximised, with
    // the saved size to return to, and saves both again.
    void restoresMaximisedWindow() {
        Harness h;
        const QRect normal(30, 40, 600, 400);
        // The record is planted before start so the frame finds it while starting. Show command 3
        // is the case this test expects to come up maximised.
        writePlacement(h.paths.configRoot, WindowPlacement::forWindow(normal, 3).toBytes());
        QVERIFY(!h.start());
        // Maximising takes effect through the event loop, so QTRY waits for it.
        QTRY_VERIFY(h.frame()->isMaximized());
        // normalGeometry is the rectangle the window returns to when it is no longer maximised; it
        // must equal the planted one.
        QCOMPARE(h.frame()->normalGeometry(), normal);
        // The close goes through because the promo fake's answer is left at its default of 0, the
        // value closeHandOver also uses to allow a close.
        QVERIFY(h.frame()->close());
        std::optional<WindowPlacement> saved =
            placement::read(placement::filePath(h.paths.configRoot));
        QVERIFY(saved);
        QCOMPARE(saved->showCmd, WindowPlacement::kShowMaximized);
        QCOMPARE(saved->normalRect(), normal);
    }

    // Values that are no placement of ours, or one no screen shows, give
    // the first-start placement.
    void ignoresUnusablePlacement_data() {
        QTest::addColumn<QVariant>("value");
        QByteArray good = WindowPlacement::forWindow(QRect(30, 40, 500, 300), 3).toBytes();
        QByteArray badLength = good;
        // Only the first byte, which the row name treats as the length field, is changed. The
        // array stays 44 bytes long, so only that field is wrong.
        badLength[0] = 40;
        WindowPlacement huge = WindowPlacement::forWindow(QRect(0, 0, 10, 10), 3);
        // Extreme left and right values make the width overflow int.
        huge.left = INT32_MIN;
        huge.right = INT32_MAX;
        WindowPlacement inverted = WindowPlacement::forWindow(QRect(0, 0, 10, 10), 1);
        // Swapping the edges puts right to the left of left.
        std::swap(inverted.left, inverted.right);
        QTest::newRow("40 bytes") << QVariant(good.left(40));
        // A record without bytes above 0x7F reads back as the same 44
        // bytes when stored as a string: only its type tells it apart.
        WindowPlacement ascii = WindowPlacement::forWindow(QRect(30, 40, 500, 300), 1);
        // Zeroing the four min and max fields leaves no byte above 0x7F, as the comment above
        // requires.
        ascii.minX = ascii.minY = ascii.maxX = ascii.maxY = 0;
        // fromLatin1 maps each byte to one character, so the stored value is a QString rather than
        // a QByteArray.
        QTest::newRow("the record as a string") << QVariant(QString::fromLatin1(ascii.toBytes()));
        QTest::newRow("length field not 44") << QVariant(badLength);
        QTest::newRow("off every screen")
            << QVariant(WindowPlacement::forWindow(QRect(20000, -9000, 500, 300), 1).toBytes());
        QTest::newRow("extents beyond int") << QVariant(huge.toBytes());
        QTest::newRow("right of left") << QVariant(inverted.toBytes());
    }
    void ignoresUnusablePlacement() {
        QFETCH(QVariant, value);
        // A first start with an empty configuration gives the reference size. That harness is
        // stopped before the second one starts.
        Harness fresh;
        QVERIFY(!fresh.start());
        QSize firstSize = fresh.frame()->size();
        fresh.stop();

        Harness h;
        writePlacement(h.paths.configRoot, value);
        QVERIFY(!h.start());
        // An unusable value must give the first-start size and a window that some available screen
        // area can reach.
        QCOMPARE(h.frame()->size(), firstSize);
        QVERIFY(placement::reachable(h.frame()->geometry(), placement::availableScreenAreas()));
    }

    // A close the advertisement vetoes keeps the window, the book and its
    // position and writes nothing; File > Exit asks the same way. A close it
    // allows writes the placement, which the next start restores.
    void closeHandOver() {
        Harness h;
        QVERIFY(!h.start());
        QString book = h.book("book.fb2", 300);
        h.doc()->open(book);
        MainFrame* f = h.frame();
        const QRect normal(50, 60, 500, 420);
        f->setGeometry(normal);
        QTRY_COMPARE(f->geometry(), normal);
        // Moving off the first page makes the position nonzero, so a vetoed close that reset the
        // book would be noticed.
        f->action(Command::NextPage)->trigger();
        LVDocView* view = h.doc()->view();
        int position = view->getScrollPos();
        QVERIFY(position > 0);
        QString file = placement::filePath(h.paths.configRoot);

        h.promo->answer = PromoService::kStay;
        // close returns false when the promo service answers kStay.
        QVERIFY(!f->close());
        f->action(Command::Exit)->trigger();
        // One call came from the close and one from File > Exit, both with the same application
        // name and URL.
        QCOMPARE(h.promo->calls, 2);
        QCOMPARE(h.promo->app, QStringLiteral("Vellumo"));
        QCOMPARE(h.promo->url, QStringLiteral("http://ads.tovanek.example/ads/vellumo/ads.php"));
        QVERIFY(f->isVisible());
        QCOMPARE(h.doc()->path(), book);
        QCOMPARE(h.doc()->view(), view);
        QCOMPARE(view->getScrollPos(), position);
        // No placement file may exist while closes are vetoed.
        QVERIFY(!QFile::exists(file));

        // An answer of 0 lets the close through, so Exit now hides the window and writes the
        // placement.
        h.promo->answer = 0;
        f->action(Command::Exit)->trigger();
        QVERIFY(!f->isVisible());
        QVariant value = QSettings(file, QSettings::IniFormat).value(placement::kKey);
        // The value must be stored as a QByteArray; the string row in ignoresUnusablePlacement
        // shows that a QString of the same bytes is rejected.
        QCOMPARE(value.typeId(), int(QMetaType::QByteArray));
        QCOMPARE(value.toByteArray().size(), 44);
        QCOMPARE(savedRect(h.paths.configRoot), normal);

        // Stopping and starting again keeps the same config root, so the new frame reads the
        // record just written.
        h.stop();
        QVERIFY(!h.start());
        QCOMPARE(h.frame()->geometry(), normal);
        QVERIFY(!h.frame()->isMaximized());
    }

    // Next, Previous and Enter call the finder beyond the screen and then
    // for the wrap-around part, with the text and case as they stand, and
    // say "No matches found." when neither finds; Enter with no text does
    // nothing. The dialog stays open throughout.
    void searchDialogSearches_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<QList<bool>>("answers");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("message");
        // Next and Previous search even with empty text: two calls with an empty pattern, then the
        // message. Only Enter skips empty text.
        QTest::newRow("next, empty text")
            << "next"
            << "" << false << QList<bool>{}
            << QStringList{"|1|forward|nocase", "|-1|forward|nocase"} << true;
        QTest::newRow("previous, empty text")
            << "previous"
            << "" << false << QList<bool>{}
            << QStringList{"|1|reverse|nocase", "|-1|reverse|nocase"} << true;
        QTest::newRow("enter, empty text")
            << "enter"
            << "" << false << QList<bool>{} << QStringList{} << false;
        // A first answer of true means the wrap-around call is never made and nothing is reported.
        QTest::newRow("enter, found beyond the screen")
            << "enter"
            << "word" << false << QList<bool>{true} << QStringList{"word|1|forward|nocase"}
            << false;
        // Enter sent with the keypad modifier is expected to act exactly like Return.
        QTest::newRow("keypad enter")
            << "keypad"
            << "word" << true << QList<bool>{true} << QStringList{"word|1|forward|case"} << false;
        // A first answer of false leads to the second, wrap-around call. Its true answer ends the
        // search without a message.
        QTest::newRow("next, found after the wrap")
            << "next"
            << "Word" << true << QList<bool>{false, true}
            << QStringList{"Word|1|forward|case", "Word|-1|forward|case"} << false;
        QTest::newRow("previous, nowhere")
            << "previous"
            << "word" << false << QList<bool>{false, false}
            << QStringList{"word|1|reverse|nocase", "word|-1|reverse|nocase"} << true;
        QTest::newRow("enter, nowhere")
            << "enter"
            << "word" << false << QList<bool>{false, false}
            << QStringList{"word|1|forward|nocase", "word|-1|forward|nocase"} << true;
    }
    void searchDialogSearches() {
        QFETCH(QString, how);
        QFETCH(QString, text);
        QFETCH(bool, caseSensitive);
        QFETCH(QList<bool>, answers);
        QFETCH(QStringList, calls);
        QFETCH(bool, message);
        FakeFinder finder;
        // The answers are consumed from the front, one per call. Any call past the list gets
        // false.
        finder.answers = answers;
        RecordingNotifier notifier;
        // The finder closure captures the FakeFinder by pointer. finder is declared before dialog,
        // so it is destroyed after the dialog.
        SearchDialog dialog(finder.finder(), &notifier);
        dialog.show();
        // The text and the case box are set before the action, so the recorded calls show their
        // current state.
        QTest::keyClicks(dialog.textField(), text);
        dialog.caseSensitiveBox()->setChecked(caseSensitive);
        if (how == "next")
            QTest::mouseClick(dialog.nextButton(), Qt::LeftButton);
        else if (how == "previous")
            QTest::mouseClick(dialog.previousButton(), Qt::LeftButton);
        else if (how == "enter")
            QTest::keyClick(dialog.textField(), Qt::Key_Return);
        else
            QTest::keyClick(dialog.textField(), Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(finder.calls, calls);
        // A failed search adds exactly one message, and a successful one adds none.
        QCOMPARE(notifier.messages, message ? QStringList{"No matches found."} : QStringList{});
        QVERIFY(dialog.isVisible());
    }

    // Enter clicks no button (neither is a default); Escape closes.
    void searchDialogKeys() {
        FakeFinder finder;
        RecordingNotifier notifier;
        SearchDialog dialog(finder.finder(), &notifier);
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Search"));
        // Neither button is a default or auto-default, so a button does not consume Return as a
        // click.
        for (QPushButton* b : {dialog.previousButton(), dialog.nextButton()})
            QVERIFY(!b->autoDefault() && !b->isDefault());
        QTest::keyClicks(dialog.textField(), "word");
        dialog.previousButton()->setFocus();
        // Return pressed on the focused Previous button is not taken as a click. The first
        // recorded call is a forward search, the same as Enter in the text field, not a reverse
        // one.
        QTest::keyClick(dialog.previousButton(), Qt::Key_Return);
        QCOMPARE(finder.calls.first(), QStringLiteral("word|1|forward|nocase"));
        // Escape rejects the dialog, which hides it and sets the Rejected result.
        QTest::keyClick(dialog.textField(), Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // View > Find opens a modal "Search" window that Enter leaves open, and
    // every opening starts with an empty text and an unchecked box.
    void findWindowOpensFresh() {
        Harness h;
        QVERIFY(!h.start());
        h.doc()->open(h.book("book.fb2"));
        bool seen = false;
        // On the first opening, text is typed, the box is checked and Enter is pressed; the dialog
        // must still be visible afterwards.
        onModal<SearchDialog>(&seen, [](SearchDialog* d) {
            QVERIFY(d->isModal());
            QCOMPARE(d->windowTitle(), QStringLiteral("Search"));
            QTest::keyClicks(d->textField(), "Paragraph");
            d->caseSensitiveBox()->setChecked(true);
            QTest::keyClick(d->textField(), Qt::Key_Return);
            QVERIFY(d->isVisible());
        });
        h.frame()->action(Command::Find)->trigger();
        QVERIFY(seen);
        // The second opening must not keep the earlier text or check state.
        onModal<SearchDialog>(&seen, [](SearchDialog* d) {
            QCOMPARE(d->textField()->text(), QString());
            QVERIFY(!d->caseSensitiveBox()->isChecked());
        });
        h.frame()->action(Command::Find)->trigger();
        QVERIFY(seen);
    }

    // File > Information on generated Mobipocket books: every EXTH field
    // in its place, and empty fields for those a book does not have.
    void informationShowsBookProperties_data() {
        QTest::addColumn<bool>("complete");
        QTest::newRow("all seven fields") << true;
        QTest::newRow("no publisher and date") << false;
    }
    void informationShowsBookProperties() {
        QFETCH(bool, complete);
        // Two records of type 100 give two authors. Type 503 carries the title the dialog is
        // expected to show.
        QList<Exth> exth = {{100, "Лев Толстой"},       {100, "Second Author"},
                            {104, "978-3-16-148410-0"}, {108, "A Translator"},
                            {109, "Public domain"},     {503, "Война и мир"}};
        // Types 101 and 106 are added only in the complete row; the other row expects those two
        // fields empty.
        if (complete) exth += QList<Exth>{{101, "Tovanek Press"}, {106, "1869"}};
        Harness h;
        QVERIFY(!h.start());
        writeFile(h.file("book.azw"),
                  mobiBook("Full Name", exth, "<html><body><p>The text.</p></body></html>"));
        // The open must succeed, or the Information command would do nothing, as commandsNeedABook
        // shows.
        QCOMPARE(h.doc()->open(h.file("book.azw")), BookDocument::OpenResult::Opened);
        QVERIFY(h.doc()->view()->hasDocument());

        // Expected field order: title from type 503 (not the "Full Name" header), the type-100
        // authors joined with " & ", publisher (101), year (106), ISBN (104), contributor (108)
        // and rights (109).
        QStringList expected = {QString::fromUtf8("Война и мир"),
                                QString::fromUtf8("Лев Толстой & Second Author"),
                                complete ? "Tovanek Press" : "",
                                complete ? "1869" : "",
                                "978-3-16-148410-0",
                                "A Translator",
                                "Public domain"};
        bool seen = false;
        // The lambda runs while the trigger below is still waiting in the modal loop, so the
        // reference to expected stays valid.
        onModal<InfoDialog>(&seen, [&expected](InfoDialog* d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("Information"));
            QStringList labels, texts;
            for (QLabel* l : d->fieldLabels()) labels.append(l->text());
            for (QLineEdit* e : d->fields()) {
                texts.append(e->text());
                // Every field must be read-only, not just the filled ones.
                QVERIFY(e->isReadOnly());
            }
            QCOMPARE(labels, (QStringList{"Title", "Authors", "Publisher", "Publication year",
                                          "ISBN", "Contributor", "Rights"}));
            QCOMPARE(texts, expected);
        });
        h.frame()->action(Command::Information)->trigger();
        QVERIFY(seen);
    }
};

// QTEST_MAIN creates the application and runs each private slot in turn. The moc include supplies
// the meta-object code for the two Q_OBJECT classes defined in this file.
QTEST_MAIN(FrameTest)
#include "frame_test.moc"
