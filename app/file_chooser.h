// FileChooser: the open dialog behind an interface, so that tests answer it
// with a fake instead of a real (possibly native, blocking) dialog.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // Lets the user pick existing files (several allowed); the absolute paths
    // chosen, empty when cancelled.
    virtual QStringList chooseFiles(QWidget* parent, const QString& title, const QString& folder,
                                    const QString& filter) = 0;
};

// QFileDialog in the running program.
class DialogFileChooser : public FileChooser {
public:
    QStringList chooseFiles(QWidget* parent, const QString& title, const QString& folder,
                            const QString& filter) override;
};
