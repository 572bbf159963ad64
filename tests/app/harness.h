// The reader program under test: one program object with fakes for its
// seams, working in temporary folders, and small helpers for books and
// window grabs.
#pragma once

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <optional>

#include "association.h"
#include "book_document.h"
#include "fakes.h"
#include "main_frame.h"
#include "settings.h"
#include "vellumo_app.h"

// Empties the XDG folders CTest names for the test binary and keeps the
// application running when its windows close.
inline void prepareTestFolders() {
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        QString path = qEnvironmentVariable(var);
        QVERIFY2(path.contains("/xdg/"), var);
        QDir(path).removeRecursively();
        QDir().mkpath(path);
    }
    QApplication::setQuitOnLastWindowClosed(false);
    QDir().mkpath(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    QFile::setPermissions(qEnvironmentVariable("XDG_RUNTIME_DIR"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A small FictionBook; its content decides the format whatever the name.
inline QByteArray fb2Book(const QString& title, int paragraphs) {
    QByteArray body;
    for (int i = 0; i < paragraphs; ++i)
        body += "<p>Paragraph " + QByteArray::number(i) +
                " of the book, long enough to fill a line of the window.</p>";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\">"
           "<description><title-info><book-title>" +
           title.toUtf8() + "</book-title></title-info></description><body><section>" + body +
           "</section></body></FictionBook>";
}

// A Palm database header that claims a Mobipocket book and then ends.
inline QByteArray corruptAzw() {
    QByteArray h(78, '\0');
    h.replace(0, 3, "bad");
    h.replace(60, 8, "BOOKMOBI");
    h[77] = 5;  // five records, none of them there
    return h + QByteArray("\0\0\1\0", 4);
}

// Pixels that are not white in a grab of w.
inline int inkPixels(QWidget* w) {
    QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int ink = 0;
    for (int y = 0; y < img.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if (qGray(row[x]) < 128) ++ink;
    }
    return ink;
}

inline QStringList actionTexts(const QList<QAction*>& actions) {
    QStringList texts;
    for (QAction* a : actions) texts.append(a->text());
    return texts;
}

// One program object with fakes, working in its own temporary folders.
struct Harness {
    QTemporaryDir dir;
    AppPaths paths;
    RecordingNotifier* notifier = nullptr;
    FakeChooser* chooser = nullptr;
    FakePromo* promo = nullptr;
    QStringList tools;  // "program args" of every tool run
    std::unique_ptr<VellumoApp> app;

    explicit Harness(QString dataRoot = QString()) {
        paths.programFolder = QStringLiteral(VELLUMO_APP_DIR);
        paths.executable = paths.programFolder + "/vellumo";
        paths.configRoot = dir.filePath("config");
        paths.dataRoot = dataRoot.isEmpty() ? dir.filePath("data") : dataRoot;
        paths.cacheRoot = dir.filePath("cache");
    }
    QString file(const QString& name) const { return dir.filePath(name); }
    QString book(const QString& name, int paragraphs = 40) const {
        QString path = file(name);
        writeFile(path, fb2Book(QFileInfo(name).baseName(), paragraphs));
        return path;
    }

    std::optional<int> start(QStringList args = {}, bool elevated = false, bool realTools = false) {
        AppServices s;
        auto n = std::make_unique<RecordingNotifier>();
        auto c = std::make_unique<FakeChooser>();
        auto p = std::make_unique<FakePromo>();
        notifier = n.get();
        chooser = c.get();
        promo = p.get();
        s.notifier = std::move(n);
        s.chooser = std::move(c);
        s.promo = std::move(p);
        s.elevated = elevated;
        s.runTool = [this, realTools](const QString& program, const QStringList& a) {
            tools.append(program + ' ' + a.join(' '));
            if (realTools) association::runTool(program, a);
        };
        app = std::make_unique<VellumoApp>(paths, std::move(s));
        args.prepend(QStringLiteral("vellumo"));
        return app->start(args);
    }
    void stop() { app.reset(); }

    MainFrame* frame() const { return app->frame(); }
    BookDocument* doc() const { return app->document(); }
    // The status bar's message pane.
    QString status() const { return frame()->pageLabel()->text(); }
};
