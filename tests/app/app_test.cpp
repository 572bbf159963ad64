// The reader program under the offscreen platform: start-up, fonts, the file
// association, the converter folder clean-up, the recent-file list, and every
// way a book is opened (command line, dialog, recent entry, drop), with fakes
// for the dialogs.
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QMimeDatabase>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <memory>

#include "association.h"
#include "book_document.h"
#include "fakes.h"
#include "graphics/font_manager.h"
#include "harness.h"
#include "main_frame.h"
#include "reading_view.h"
#include "settings.h"
#include "vellumo_app.h"

namespace {

// The refusal message checked word for word against BookDocument::invalidFileMessage() and the
// notifier. Its pattern list ends with "*.tcr)", which is why the dialog filter check below
// expects ")" rather than a space after ".tcr".
const QString kInvalidFile = QStringLiteral(
    "Please input valid file (*.azw *.azw3 *.mobi *.prc *.pdb *.epub *.fb2 *.fb2.zip *.zip "
    "*.chm *.rtf *.txt *.htm *.html *.xhtml *.tcr)");

// Counts layouts of one LVDocView.
struct LayoutCounter : LVDocViewListener {
    // Starts at zero and goes up by one on each OnLayoutInvalidated call, so a test can attach it
    // after a layout and check that drawing causes no new one.
    int layouts = 0;
    void OnLayoutInvalidated() override { ++layouts; }
};

}  // namespace

// Each test slot builds its own Harness, so books, profiles and fakes do not carry from one slot
// to the next. QtTest runs each *_data slot first and then its test once per row.
class AppTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this once, before any test slot.
    void initTestCase() { prepareTestFolders(); }

    // An empty result from Harness::start means the program did not end early; a value is the exit
    // code it ended with (see commandLineEndsEarly).
    void startsEmptyWithoutBook() {
        Harness h;
        QVERIFY(!h.start());
        QVERIFY(h.frame()->isVisible());
        QCOMPARE(h.frame()->windowTitle(), QStringLiteral("Vellumo"));
        QVERIFY(h.doc()->path().isEmpty());
        QVERIFY(!h.doc()->view()->getDocument());
        // With no book loaded the canvas has no ink at all.
        QCOMPARE(inkPixels(h.frame()->readingView()->canvas()), 0);
        QVERIFY(!h.frame()->readingView()->scrollBar()->isEnabled());
        // An empty recent list still shows one placeholder action, "Recent File", and keeps it
        // disabled.
        QCOMPARE(actionTexts(h.frame()->recentActions()), QStringList{"Recent File"});
        QVERIFY(!h.frame()->recentActions().first()->isEnabled());
        QVERIFY(fontManager());
    }

    // The window is shown empty first; the book opens afterwards, laid out
    // once at the canvas size. A relative name resolves against the working
    // folder at start.
    void startsWithBookAfterShowingWindow() {
        Harness h;
        h.book("book.azw", 200);
        QString cwd = QDir::currentPath();
        // The working folder is switched to the harness folder only for the start call and
        // restored right after. The relative "book.azw" can therefore be found only if it is
        // resolved during start, before the deferred open runs.
        QDir::setCurrent(h.dir.path());
        std::optional<int> rc = h.start({"book.azw"});
        QDir::setCurrent(cwd);
        QVERIFY(!rc);
        QVERIFY(h.frame()->isVisible());
        // Right after start the window is up but no book is open yet: the path is empty and the
        // title is the bare program name.
        QVERIFY(h.doc()->path().isEmpty());
        QCOMPARE(h.frame()->windowTitle(), QStringLiteral("Vellumo"));

        // QTRY_COMPARE spins the event loop until the deferred open has set the title, or the
        // default timeout fails the test.
        QTRY_COMPARE(h.frame()->windowTitle(), QStringLiteral("book.azw - Vellumo"));
        QCOMPARE(h.doc()->path(), h.file("book.azw"));
        LVDocView* view = h.doc()->view();
        QWidget* canvas = h.frame()->readingView()->canvas();
        QVERIFY(view->hasDocument());
        QVERIFY(view->isRendered());
        // The book was laid out at the canvas size, so the view's size already matches and showing
        // it needs no second layout.
        QCOMPARE(view->getWidth(), canvas->width());
        QCOMPARE(view->getHeight(), canvas->height());
        // The listener is attached only after the first layout. Painting the canvas for inkPixels
        // must then leave the count at 0.
        LayoutCounter counter;
        view->setListener(&counter);
        QVERIFY(inkPixels(canvas) > 500);
        QCOMPARE(counter.layouts, 0);
        // The counter is a local destroyed before the harness, so the view must drop its pointer
        // first.
        view->setListener(nullptr);
        QCOMPARE(h.status(), QStringLiteral("Pages 1/%1").arg(view->getPageCount()));
        QVERIFY(h.frame()->readingView()->scrollBar()->maximum() > 0);
        QCOMPARE(h.app->recentFiles()->entries(), QStringList{h.file("book.azw")});
    }

    void commandLineEndsEarly_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::newRow("help") << QStringList{"--help"} << 0;
        QTest::newRow("version") << QStringList{"--version"} << 0;
        QTest::newRow("two books") << QStringList{"a.azw", "b.azw"} << 2;
        QTest::newRow("unknown option") << QStringList{"--nope"} << 2;
    }
    void commandLineEndsEarly() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        Harness h;
        // value_or(-1) makes a start that keeps running fail the compare, since no row expects -1.
        QCOMPARE(h.start(args).value_or(-1), code);
        // Ending on the command line means no main window is ever created.
        QVERIFY(!h.frame());
    }

    // Only plain files named "?*.ttf" (exact case) are tried; with none
    // usable the system's faces stand in.
    void loadsFontsBesideProgram() {
        Harness h;
        QString fonts = h.file("program");
        // Only "a.ttf" fits "?*.ttf": "Font.TTF" differs in case, ".ttf" has nothing before the
        // extension, and "notes.txt" has another extension. The folder "dir.ttf" is a name match
        // but not a plain file.
        for (const char* name : {"Font.TTF", "a.ttf", ".ttf", "notes.txt"})
            writeFile(fonts + '/' + name, "not a font");
        QDir().mkpath(fonts + "/dir.ttf");
        h.paths.programFolder = fonts;

        QString log = h.file("stdout.txt");
        // stdout is flushed before and after the redirect so that no earlier or later output lands
        // in the log. dup keeps the original descriptor so that dup2 can put it back.
        fflush(stdout);
        int saved = dup(STDOUT_FILENO);
        QVERIFY(freopen(qPrintable(log), "w", stdout));
        std::optional<int> rc = h.start();
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        QVERIFY(!rc);

        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.size() >= 3, qPrintable(lines.join('|')));
        // The only candidate is tried and fails, and the next line loading a face by absolute path
        // is the system fallback.
        QCOMPARE(lines[0], QStringLiteral("loading font: a.ttf"));
        QCOMPARE(lines[1], QStringLiteral("    failed"));
        QVERIFY(lines[2].startsWith("loading font: /"));  // a system face
        QVERIFY(!lines.join('\n').contains("Font.TTF"));
        QVERIFY(!lines.join('\n').contains("dir.ttf"));

        // Books still show with the system's face.
        QCOMPARE(h.doc()->open(h.book("book.fb2")), BookDocument::OpenResult::Opened);
        // Reached through the fallback face alone: the book still draws more than 500 ink pixels.
        QVERIFY(inkPixels(h.frame()->readingView()->canvas()) > 500);
    }

    void quotesExecArgument_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("quoted");
        // Every path is wrapped in double quotes. The expected strings are C++ literals, so
        // "reserved" means each of " ` $ gets two backslashes in front, a backslash becomes four,
        // and % becomes %%.
        QTest::newRow("plain") << "/opt/v/vellumo"
                               << "\"/opt/v/vellumo\"";
        QTest::newRow("blank") << "/my apps/vellumo"
                               << "\"/my apps/vellumo\"";
        QTest::newRow("reserved") << "/a\"b`c$d"
                                  << "\"/a\\\\\"b\\\\`c\\\\$d\"";
        QTest::newRow("backslash") << "/a\\b"
                                   << "\"/a\\\\\\\\b\"";
        QTest::newRow("percent") << "/100%/v"
                                 << "\"/100%%/v\"";
    }
    void quotesExecArgument() {
        QFETCH(QString, path);
        QFETCH(QString, quoted);
        QCOMPARE(association::quoteExecArgument(path), quoted);
    }

    void setsDefaultApplication_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // The single line the function must end up with in the [Default Applications] section.
        const QString entry = "application/vnd.amazon.ebook=vellumo.desktop";
        // No file at all yields just the section header and the entry.
        QTest::newRow("no file") << ""
                                 << "[Default Applications]\n" + entry + "\n";
        // A file without the section gets it appended after a blank line.
        QTest::newRow("other section")
            << "[Added Associations]\ntext/plain=ed.desktop\n"
            << "[Added Associations]\ntext/plain=ed.desktop\n\n[Default Applications]\n" + entry +
                   "\n";
        // An existing section keeps its other defaults. The entry goes at its end, before the
        // blank line and the next section.
        QTest::newRow("other default kept")
            << "[Default Applications]\ntext/html=web.desktop\n\n[X]\na=b\n"
            << "[Default Applications]\ntext/html=web.desktop\n" + entry + "\n\n[X]\na=b\n";
        // An older default for the same MIME type is replaced, not duplicated.
        QTest::newRow("replaced")
            << "[Default Applications]\napplication/vnd.amazon.ebook=other.desktop\n"
            << "[Default Applications]\n" + entry + "\n";
    }
    void setsDefaultApplication() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QCOMPARE(association::withDefaultApplication(before), after);
        // Applying the function to its own output must change nothing, so repeated starts leave
        // the list stable.
        QCOMPARE(association::withDefaultApplication(after), after);
    }

    // Written under the user's XDG data folder (the one QMimeDatabase reads),
    // valid, found by the MIME database, and not rewritten when unchanged.
    void writesAssociation() {
        // The harness is pointed at XDG_DATA_HOME so the files land where QMimeDatabase reads
        // them.
        QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
        Harness h(dataHome);
        // A path with a space checks the quoting in the Exec line.
        h.paths.executable = "/opt/my apps/vellumo";
        QVERIFY(!h.start({}, false, true));
        QString desktop = dataHome + "/applications/vellumo.desktop";
        QFile f(desktop);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(f.readAll());
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        for (const char* line :
             {"\nName=Vellumo\n", "\nComment=kindle file\n", "\nExec=\"/opt/my apps/vellumo\" %f\n",
              "\nMimeType=application/vnd.amazon.ebook;application/x-mobipocket-ebook;"
              "application/vnd.amazon.mobi8-ebook;application/epub+zip;"
              "application/x-fictionbook+xml;application/x-zip-compressed-fb2;"
              "application/vnd.ms-htmlhelp;application/rtf;\n"})
            QVERIFY2(text.contains(line), line);
        QVERIFY(text.contains(QRegularExpression("\nIcon=/\\S+/vellumo.svg\n")));
        // The external desktop-file-validate tool must accept the written entry, exiting with 0.
        QCOMPARE(QProcess::execute("desktop-file-validate", {desktop}), 0);

        QFile package(dataHome + "/mime/packages/vellumo-azw.xml");
        QVERIFY(package.open(QIODevice::ReadOnly));
        QVERIFY(package.readAll().contains("<glob pattern=\"*.azw\"/>"));
        // The package installed by cmake --install says the same.
        QFile installed(QStringLiteral(VELLUMO_SOURCE_DIR "/app/data/vellumo-azw.xml"));
        QVERIFY(installed.open(QIODevice::ReadOnly));
        // The package generated at run time and the one shipped in the source tree must match
        // character for character.
        QCOMPARE(QString::fromUtf8(installed.readAll()), association::mimePackage());

        QCOMPARE(QMimeDatabase().mimeTypeForFile("x.azw", QMimeDatabase::MatchExtension).name(),
                 QStringLiteral("application/vnd.amazon.ebook"));
        // The first start records exactly two tool runs in the harness.
        QCOMPARE(h.tools.size(), 2);
        // The first start, with false as its second argument, writes no mimeapps.list.
        QVERIFY(!QFile::exists(h.paths.configRoot + "/mimeapps.list"));

        // A second start with nothing changed writes nothing and runs no tool;
        // as root it adds the default application.
        h.stop();
        h.tools.clear();
        // The modification time is kept so the second start can be shown to leave the desktop file
        // untouched.
        QDateTime stamp = QFileInfo(desktop).lastModified();
        QVERIFY(!h.start({}, true));
        QCOMPARE(h.tools, QStringList());
        QCOMPARE(QFileInfo(desktop).lastModified(), stamp);
        QFile list(h.paths.configRoot + "/mimeapps.list");
        QVERIFY(list.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(list.readAll()),
                 QStringLiteral("[Default Applications]\n"
                                "application/vnd.amazon.ebook=vellumo.desktop\n"));
    }

    // Real sub-folders of Sarnova go; files, links and what links point to
    // stay. A missing folder is created; a linked one is left alone.
    void cleansConverterFolder() {
        Harness h;
        // The converter folder lives under the data root. Its real sub-folders, nested ones
        // included, are emptied away.
        QString sarnova = h.paths.dataRoot + "/Sarnova";
        QString outside = h.file("outside");
        writeFile(sarnova + "/d1/f", "x");
        writeFile(sarnova + "/d1/sub/g", "x");
        QDir().mkpath(sarnova + "/d2");
        writeFile(sarnova + "/keep.txt", "x");
        writeFile(outside + "/precious", "x");
        // A link inside the folder points at a folder outside it. The clean-up must remove neither
        // the link nor what lies behind it.
        QVERIFY(QFile::link(outside, sarnova + "/link"));
        QVERIFY(!h.start());
        QVERIFY(!QFileInfo::exists(sarnova + "/d1"));
        QVERIFY(!QFileInfo::exists(sarnova + "/d2"));
        QVERIFY(QFileInfo(sarnova + "/keep.txt").isFile());
        QVERIFY(QFileInfo(sarnova + "/link").isSymLink());
        QVERIFY(QFileInfo::exists(outside + "/precious"));

        QString fresh = h.file("fresh");
        // A data folder with no Sarnova yet gets one created.
        cleanConverterFolder(fresh);
        QVERIFY(QFileInfo(fresh + "/Sarnova").isDir());

        QString linked = h.file("linked");
        writeFile(outside + "/inner/f", "x");
        QDir().mkpath(linked);
        // When Sarnova itself is a link, the folder it points to keeps its contents.
        QVERIFY(QFile::link(outside, linked + "/Sarnova"));
        cleanConverterFolder(linked);
        QVERIFY(QFileInfo::exists(outside + "/inner/f"));
    }

    // Four entries, most recent first, saved at once and read by the next
    // program object; a gone file leaves the list when its entry fails.
    void keepsRecentFiles() {
        Harness h;
        QVERIFY(!h.start());
        QStringList books;
        // Names beyond ASCII (and beyond 16 bits) reach the engine intact.
        for (const char* name : {"a.azw", "b\U0001F4D6.epub", "c.fb2", "д ü.txt", "e.AZW"}) {
            books.append(h.book(QString::fromUtf8(name), 3));
            QCOMPARE(h.doc()->open(books.last()), BookDocument::OpenResult::Opened);
            QVERIFY2(h.doc()->view()->hasDocument(), name);
        }
        // Reopening c.fb2 makes the list c, e, d, b. The five opens before it had kept only the
        // last four, so a is gone.
        h.doc()->open(books[2]);  // again: moves to the front
        // A refused name is not added to the list.
        h.doc()->open(h.book("refused.doc"));
        writeFile(h.file("broken.azw"), corruptAzw());
        // The corrupt book still counts as opened, so it goes to the front and b drops off:
        // broken, c, e, d.
        QStringList expected = {h.file("broken.azw"), books[2], books[4], books[3]};
        QCOMPARE(h.doc()->open(h.file("broken.azw")), BookDocument::OpenResult::Opened);
        QCOMPARE(h.app->recentFiles()->entries(), expected);
        // Menu texts are an accelerator digit followed by the bare file name; the full path is in
        // the status tip.
        QCOMPARE(actionTexts(h.frame()->recentActions()),
                 (QStringList{"&1 broken.azw", "&2 c.fb2", "&3 e.AZW",
                              QString::fromUtf8("&4 д ü.txt")}));
        QCOMPARE(h.frame()->recentActions()[1]->statusTip(), books[2]);

        // A fresh program object reads the same list back, so it was saved when it changed.
        h.stop();
        QVERIFY(!h.start());
        QCOMPARE(h.app->recentFiles()->entries(), expected);

        // Removing e.AZW, entry 2, and then triggering it fails the open, posts the message and
        // drops that entry, leaving three actions.
        QVERIFY(QFile::remove(books[4]));
        h.frame()->recentActions()[2]->trigger();
        QTRY_COMPARE(h.notifier->messages.size(), 1);
        QVERIFY(h.notifier->messages[0].startsWith("Failed to open document."));
        expected.removeAt(2);
        QCOMPARE(h.app->recentFiles()->entries(), expected);
        QCOMPARE(actionTexts(h.frame()->recentActions()).size(), 3);

        // After the removal, entry 1 is still c.fb2.
        h.frame()->recentActions()[1]->trigger();
        QTRY_COMPARE(h.doc()->path(), books[2]);
    }

    // File > Open opens the first file the dialog returns.
    void opensFirstChosenFile() {
        Harness h;
        QVERIFY(!h.start());
        QString first = h.book("first.azw"), second = h.book("second.azw");
        // The fake dialog returns two files, and only the first is opened.
        h.chooser->answer = {first, second};
        h.frame()->action(MainFrame::Command::Open)->trigger();
        QCOMPARE(h.chooser->calls, 1);
        QCOMPARE(h.chooser->title, QStringLiteral("Open"));
        QVERIFY(h.chooser->filter.contains("*.azw *.azw3 "));
        QCOMPARE(h.doc()->path(), first);
        QCOMPARE(h.frame()->windowTitle(), QStringLiteral("first.azw - Vellumo"));

        // An empty answer acts as a cancel: nothing opens. The dialog is expected to start in the
        // harness folder, where first.azw lies.
        h.chooser->answer.clear();  // cancelled
        h.frame()->action(MainFrame::Command::Open)->trigger();
        QCOMPARE(h.chooser->folder, h.dir.path());
        QCOMPARE(h.doc()->path(), first);
    }

    // A drop of two files opens the first, after the drop has returned.
    void opensFirstDroppedFile() {
        Harness h;
        QVERIFY(!h.start());
        QString first = h.book("first.fb2"), second = h.book("second.fb2");
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
        // The frame accepts a drag of local files when it enters.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(h.frame(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(h.frame(), &drop);
        QVERIFY(drop.isAccepted());
        // Just after the drop event returns nothing is open yet; the open runs later from the
        // event loop.
        QVERIFY(h.doc()->path().isEmpty());
        QTRY_COMPARE(h.doc()->path(), first);

        QMimeData web;
        // A remote URL is not a local file, and the frame must leave that drag unaccepted.
        web.setUrls({QUrl("https://example.org/book.azw")});
        QDragEnterEvent remote(QPoint(10, 10), Qt::CopyAction, &web, Qt::LeftButton,
                               Qt::NoModifier);
        remote.setAccepted(false);
        QApplication::sendEvent(h.frame(), &remote);
        QVERIFY(!remote.isAccepted());
    }

    // A FIFO (or a link to one, or a device) named on the command line,
    // dropped, or in the recent list gets "Failed to open document" at once:
    // opening a FIFO to read would wait for a writer with the window frozen.
    // The alarm turns such a wait into a failure.
    void refusesPipesAndDevicesAtOnce() {
        Harness h;
        QString fifo = h.file("pipe.fb2");
        QVERIFY(mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QString link = h.file("link.fb2");
        QVERIFY(QFile::link(fifo, link));
        // If any open blocks on the FIFO, SIGALRM ends the process after 30 seconds instead of
        // hanging the run; alarm(0) cancels it at the end.
        alarm(30);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!h.start({fifo}));
        // The message is the fixed text, a newline, and the full path.
        QTRY_COMPARE(h.notifier->messages,
                     QStringList{QStringLiteral("Failed to open document.\n%1").arg(fifo)});
        QVERIFY(h.doc()->path().isEmpty());

        QString book = h.book("real.fb2");
        QCOMPARE(h.doc()->open(book), BookDocument::OpenResult::Opened);
        // A link to the FIFO and a character device are refused without opening them, and the book
        // already open stays.
        QCOMPARE(h.doc()->open(link), BookDocument::OpenResult::Unreadable);
        QCOMPARE(h.doc()->open(QStringLiteral("/dev/zero")), BookDocument::OpenResult::Unreadable);
        QCOMPARE(h.doc()->path(), book);

        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(fifo)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(h.frame(), &enter);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(h.frame(), &drop);
        // Four messages by now: the command-line FIFO, the link, /dev/zero, and this drop.
        QTRY_COMPARE(h.notifier->messages.size(), 4);
        QVERIFY(h.notifier->messages[3].startsWith("Failed to open document."));

        // A book in the recent list replaced by a FIFO.
        QVERIFY(QFile::remove(book));
        // real.fb2 is now entry 0 in the recent list but names a FIFO.
        QVERIFY(mkfifo(QFile::encodeName(book).constData(), 0600) == 0);
        h.frame()->recentActions()[0]->trigger();
        QTRY_COMPARE(h.notifier->messages.size(), 5);
        QVERIFY(h.notifier->messages[4].startsWith("Failed to open document."));
        alarm(0);
        // All five refusals together must take under 10 seconds.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    }

    // Names without an accepted extension are refused with the message and
    // the open book stays as it was.
    void refusesOtherNames_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("other extension") << "book.doc";
        // Only the extension at the very end counts: a dot in a folder name or an inner ".azw" is
        // not enough.
        QTest::newRow("no dot") << "book";
        QTest::newRow("dot in folder only") << "dir.v2/book";
        QTest::newRow("extension inside name") << "book.azw.bak";
    }
    void refusesOtherNames() {
        QFETCH(QString, name);
        Harness h;
        QVERIFY(!h.start());
        QString kept = h.book("kept.azw");
        QCOMPARE(h.doc()->open(kept), BookDocument::OpenResult::Opened);
        LVDocView* view = h.doc()->view();
        // The generation is kept to show that a refused open neither replaces the controller nor
        // bumps the count.
        quint64 generation = h.doc()->generation();

        QCOMPARE(h.doc()->open(h.book(name)), BookDocument::OpenResult::Refused);
        QCOMPARE(h.notifier->messages, QStringList{kInvalidFile});
        QCOMPARE(h.doc()->view(), view);
        QCOMPARE(h.doc()->generation(), generation);
        QCOMPARE(h.doc()->path(), kept);
        QCOMPARE(h.frame()->windowTitle(), QStringLiteral("kept.azw - Vellumo"));
        QVERIFY(view->hasDocument());
    }

    void acceptsEveryReadableExtension() {
        // Extensions match in any letter case, and ".fb2.zip" matches as one extension.
        QVERIFY(BookDocument::hasAcceptedExtension("/x/BOOK.AZW"));
        QVERIFY(BookDocument::hasAcceptedExtension("/x.y/b.Fb2.Zip"));
        QCOMPARE(BookDocument::invalidFileMessage(), kInvalidFile);
        for (const QString& ext : BookDocument::acceptedExtensions()) {
            QVERIFY2(BookDocument::hasAcceptedExtension("/x/book" + ext), qPrintable(ext));
            // The filter lists each extension as "*" plus the extension followed by a space,
            // except ".tcr", which ends the list with ")".
            QVERIFY(BookDocument::dialogFilter().contains('*' + ext + (ext == ".tcr" ? ")" : " ")));
        }
        Harness h;
        QVERIFY(!h.start());
        // A missing file and a folder each give Unreadable and one message, two in all, and leave
        // the path empty.
        QCOMPARE(h.doc()->open(h.file("missing.azw")), BookDocument::OpenResult::Unreadable);
        QCOMPARE(h.doc()->open(h.dir.path()), BookDocument::OpenResult::Unreadable);
        QCOMPARE(h.notifier->messages.size(), 2);
        QVERIFY(h.doc()->path().isEmpty());
    }

    // A book the engine cannot read is accepted and shows the engine's
    // message page; as it is no book, the scroll bar and the page text stay
    // off.
    void showsMessagePageForCorruptBook() {
        Harness h;
        QVERIFY(!h.start());
        writeFile(h.file("bad.azw"), corruptAzw());
        QCOMPARE(h.doc()->open(h.file("bad.azw")), BookDocument::OpenResult::Opened);
        QCOMPARE(h.frame()->windowTitle(), QStringLiteral("bad.azw - Vellumo"));
        LVDocView* view = h.doc()->view();
        // No book is loaded, yet the view holds a document with a root node: the engine's message
        // page.
        QVERIFY(!view->hasDocument());
        QVERIFY(view->getDocument() && view->getDocument()->getRootNode());
        QVERIFY(!view->getLoadErrorMessage().empty());
        QVERIFY(inkPixels(h.frame()->readingView()->canvas()) > 100);
        QVERIFY(!h.frame()->readingView()->scrollBar()->isEnabled());
        // The status line stays empty and no dialog message is raised.
        QCOMPARE(h.status(), QString());
        QVERIFY(h.notifier->messages.isEmpty());
    }

    // Every accepted open replaces the controller and tells the view.
    void secondBookReplacesFirst() {
        Harness h;
        QVERIFY(!h.start());
        QCOMPARE(h.doc()->open(h.book("one.fb2", 300)), BookDocument::OpenResult::Opened);
        LVDocView* first = h.doc()->view();
        // The first book is scrolled to 2000 so the check below shows the second one starts at 0.
        first->setScrollPosition(2000);
        quint64 generation = h.doc()->generation();
        QCOMPARE(h.doc()->open(h.book("two.fb2", 5)), BookDocument::OpenResult::Opened);
        QCOMPARE(h.doc()->generation(), generation + 1);
        // The reading view must have taken up the new generation, which bumps by exactly one per
        // accepted open.
        QCOMPARE(h.frame()->readingView()->shownGeneration(), h.doc()->generation());
        QCOMPARE(h.doc()->view()->getScrollPos(), 0);
        QCOMPARE(h.frame()->windowTitle(), QStringLiteral("two.fb2 - Vellumo"));
        QCOMPARE(h.frame()->readingView()->scrollBar()->value(), 0);
    }

    // A book laid out once is saved to the cache folder while it is read
    // and comes back from it when opened again; the profile can turn the
    // cache off.
    void cachesBooksItOpens() {
        {
            Harness h;
            QVERIFY(!h.start());
            QString book = h.book("big.fb2", 4000);
            // 4000 as the size argument gives a file over 300000 bytes.
            QVERIFY(QFileInfo(book).size() > 300000);
            QCOMPARE(h.doc()->open(book), BookDocument::OpenResult::Opened);
            QVERIFY(!h.doc()->view()->getDocument()->isOpenedFromCache());
            QDir folder(h.file("cache/vellumo"));
            // The cache file is written while the book is read, so the test waits for a .ql3 entry
            // to appear.
            QTRY_VERIFY(!folder.entryList({"*.ql3"}, QDir::Files).isEmpty());
            int pages = h.doc()->view()->getPageCount();
            // Opening the same file again comes from the cache and lays out to the same page
            // count.
            QCOMPARE(h.doc()->open(book), BookDocument::OpenResult::Opened);
            QVERIFY(h.doc()->view()->getDocument()->isOpenedFromCache());
            QCOMPARE(h.doc()->view()->getPageCount(), pages);
            QVERIFY(folder.exists("ql3cache.inx"));
        }
        {
            Harness h;
            QSettings profile(profilePath(h.paths.configRoot), QSettings::IniFormat);
            // The profile is written and synced before start so the program reads Cache/Enabled as
            // false.
            profile.setValue("Cache/Enabled", false);
            profile.sync();
            QVERIFY(!h.start());
            QCOMPARE(h.doc()->open(h.book("big.fb2", 4000)), BookDocument::OpenResult::Opened);
            // A short wait gives any background write time to happen before checking that no cache
            // folder exists.
            QTest::qWait(300);
            QVERIFY(!QFileInfo::exists(h.file("cache/vellumo")));
        }
    }

    // The scroll bar moves the book and follows it.
    void scrollBarMovesBook() {
        Harness h;
        QVERIFY(!h.start());
        QCOMPARE(h.doc()->open(h.book("long.fb2", 100)), BookDocument::OpenResult::Opened);
        QCOMPARE(h.doc()->view()->getScrollInfo().shift, 0);
        QScrollBar* bar = h.frame()->readingView()->scrollBar();
        // One page step of the bar scrolls the book by exactly the view height, and the bar's
        // value follows the view's position.
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QCOMPARE(h.doc()->view()->getScrollPos(), h.doc()->view()->getHeight());
        QCOMPARE(bar->value(), h.doc()->view()->getScrollInfo().pos);
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        QCOMPARE(bar->value(), bar->maximum());
        LVDocView* view = h.doc()->view();
        QVERIFY(view->getCurrentPage() > 0);
        QCOMPARE(h.status(), QStringLiteral("Pages %1/%2")
                                 .arg(view->getCurrentPage() + 1)
                                 .arg(view->getPageCount()));
    }
};

// QTEST_MAIN provides main(), creates the application object and runs every slot of AppTest. The
// class is declared in this .cpp, so the generated app_test.moc is included right after.
QTEST_MAIN(AppTest)
#include "app_test.moc"
