// InfoDialog: the modal "Information" window of File > Information. Seven
// read-only fields show the book's title, authors, publisher, publication
// year, book number, contributor and rights from its doc.* properties; a
// property the book does not have leaves its field empty.
#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>

#include "foundation/props.h"

class QLabel;
class QLineEdit;

class InfoDialog : public QDialog {
    Q_OBJECT
public:
    // The property keys in the order of the fields.
    static const QStringList& keys();
    // The fields' labels, in the same order.
    static const QStringList& labels();

    InfoDialog(const QLPropRef& properties, QWidget* parent = nullptr);

    const QList<QLineEdit*>& fields() const { return fields_; }
    const QList<QLabel*>& fieldLabels() const { return labels_; }

private:
    QList<QLineEdit*> fields_;
    QList<QLabel*> labels_;
};
