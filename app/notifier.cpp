/*
 * Shows the Notifier messages as modal QMessageBox boxes, captioned with the program's name.
 */
#include "notifier.h"

#include <QMessageBox>

#include "vellumo_names.h"

void MessageBoxNotifier::warning(QWidget* parent, const QString& text) {
    QMessageBox::warning(parent, vellumo::kAppName, text);
}

void MessageBoxNotifier::information(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, vellumo::kAppName, text);
}
