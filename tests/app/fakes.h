// Fakes for the reader program's seams: they record what the program asked
// and answer as the test says.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "file_chooser.h"
#include "notifier.h"
#include "promo_service.h"
#include "search_dialog.h"

struct RecordingNotifier : Notifier {
    QStringList messages;
    void warning(QWidget*, const QString& text) override { messages.append(text); }
    void information(QWidget*, const QString& text) override { messages.append(text); }
};

struct FakeChooser : FileChooser {
    QStringList answer;
    int calls = 0;
    QString title, folder, filter;
    QStringList chooseFiles(QWidget*, const QString& t, const QString& d,
                            const QString& f) override {
        ++calls;
        title = t;
        folder = d;
        filter = f;
        return answer;
    }
};

struct FakePromo : PromoService {
    int answer = 0;
    int calls = 0;
    QString app, url;
    int show(QWidget*, const QString& a, const QString& u) override {
        ++calls;
        app = a;
        url = u;
        return answer;
    }
};

// The Find window's finder: answers in turn (false once the answers run
// out) and records each call as "pattern|origin|forward or reverse|case or
// nocase".
struct FakeFinder {
    QList<bool> answers;
    QStringList calls;
    SearchDialog::Finder finder() {
        return [this](const QString& pattern, int origin, bool reverse, bool caseSensitive) {
            calls.append(QStringLiteral("%1|%2|%3|%4")
                             .arg(pattern)
                             .arg(origin)
                             .arg(reverse ? "reverse" : "forward")
                             .arg(caseSensitive ? "case" : "nocase"));
            return answers.isEmpty() ? false : answers.takeFirst();
        };
    }
};
