// Notifier: the message boxes of the reader program. The window code reports
// through this interface so that tests can record the messages instead of
// showing a modal box.
#pragma once

#include <QString>

class QWidget;

class Notifier {
public:
    virtual ~Notifier() = default;
    // A warning box with an OK button, captioned with the program's name.
    virtual void warning(QWidget* parent, const QString& text) = 0;
    // An information box with an OK button, captioned with the program's name.
    virtual void information(QWidget* parent, const QString& text) = 0;
};

// QMessageBox in the running program.
class MessageBoxNotifier : public Notifier {
public:
    void warning(QWidget* parent, const QString& text) override;
    void information(QWidget* parent, const QString& text) override;
};
