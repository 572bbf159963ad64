#include "file_chooser.h"

#include <QFileDialog>
#include <QFileInfo>

QStringList DialogFileChooser::chooseFiles(QWidget* parent, const QString& title,
                                           const QString& folder, const QString& filter) {
    QStringList chosen = QFileDialog::getOpenFileNames(parent, title, folder, filter);
    // The dialog leaves the working folder alone; make every path absolute
    // here so that nothing later resolves a bare name against it.
    for (QString& path : chosen) path = QFileInfo(path).absoluteFilePath();
    return chosen;
}
