/*
 * Builds the Information dialog as a form of read-only line edits above an OK button that accepts.
 * There is one line edit per key in keys(), each labelled by the entry of labels() at the same
 * index and filled from the book's properties.
 */
#include "info_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

const QStringList& InfoDialog::keys() {
    // doc.ibsn is the key the book readers store the number under.
    static const QStringList k = {"doc.title", "doc.authors",     "doc.publisher", "doc.date",
                                  "doc.ibsn",  "doc.contributor", "doc.rights"};
    return k;
}

const QStringList& InfoDialog::labels() {
    static const QStringList l = {"Title", "Authors",     "Publisher", "Publication year",
                                  "ISBN",  "Contributor", "Rights"};
    return l;
}

InfoDialog::InfoDialog(const QLPropRef& properties, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Information"));
    auto* form = new QFormLayout;
    // keys() and labels() must keep the same length and order, because one counter indexes both.
    for (int i = 0; i < keys().size(); ++i) {
        LVString16 value;
        QString text;
        // A null properties reference or an absent key leaves the field empty.
        if (properties && properties->getString(keys()[i].toLatin1().constData(), value))
            text = QString::fromUtf16(value.data(), value.length());
        auto* field = new QLineEdit(text, this);
        field->setReadOnly(true);
        field->setMinimumWidth(360);
        // Shows the start of a value longer than the field.
        field->setCursorPosition(0);
        auto* label = new QLabel(labels()[i], this);
        form->addRow(label, field);
        fields_.append(field);
        labels_.append(label);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}
