// Reading comfort: the colour theme, the reader's own font face, size,
// interline space and margins, the book's embedded styles and fonts, and
// pages or the continuous strip. Every choice is an engine setting key
// (font.color.default, background.color.default, qlengine.interline.space,
// qlengine.page.margin.*, font.face.default, ...) kept in the profile's
// group "Reading" under that key; only the keys the reader changed are
// stored, so a fresh profile leaves every engine default alone.
#pragma once

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class BookDocument;
class QCheckBox;
class QComboBox;

namespace reading_prefs {

enum class Theme { Day, Sepia, Night };

// "Day", "Sepia", "Night".
QString themeName(Theme theme);
// Day for an unknown name.
Theme themeFromName(const QString& name);
// The engine settings of a theme: text, background and selection colours,
// and whether the book's own text and background colours are drawn (Day
// only). Day is the engine's defaults. Pictures are drawn as they are
// whatever the theme.
QList<QPair<QByteArray, QString>> themeSettings(Theme theme);

// The stored settings of the profile file, in the order they were stored.
QList<QPair<QByteArray, QString>> read(const QString& profileFile);
// Stores one setting (the engine key as the profile key).
void write(const QString& profileFile, const QByteArray& key, const QString& value);
// The theme stored ("Theme"), Day without one.
Theme readTheme(const QString& profileFile);
void writeTheme(const QString& profileFile, Theme theme);
// Whether the contents panel was open when the program last closed
// ("Contents"); closed without a profile or a stored value.
bool readContentsShown(const QString& profileFile);
void writeContentsShown(const QString& profileFile, bool shown);

// The faces the Preferences offer: the registered ones, then the system's
// (fontconfig's scalable families), each once, sorted within each part.
QStringList availableFaces();
// Makes face usable by the engine: a system face is registered from its
// files. False when no file of it can be registered.
bool ensureFaceRegistered(const QString& face);

}  // namespace reading_prefs

// The Preferences window: each change is applied at once (the position
// kept) and stored in the profile.
class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    PreferencesDialog(BookDocument* document, const QString& profileFile,
                      QWidget* parent = nullptr);

    QComboBox* faceBox() const { return face_; }
    QComboBox* sizeBox() const { return size_; }
    QComboBox* interlineBox() const { return interline_; }
    QComboBox* marginBox() const { return margin_; }
    // "Off", "Algorithm", "Dictionary" (qlengine.hyphenation.method none,
    // algorithm, dictionary; the dictionary of the book's language, the
    // algorithm without one).
    QComboBox* hyphenationBox() const { return hyphenation_; }
    QCheckBox* stylesBox() const { return styles_; }
    QCheckBox* fontsBox() const { return fonts_; }

signals:
    // A setting was applied (the view should catch up).
    void applied();

private:
    void apply(const QByteArray& key, const QString& value);

    BookDocument* document_;
    QString profileFile_;
    QComboBox* face_;
    QComboBox* size_;
    QComboBox* interline_;
    QComboBox* margin_;
    QComboBox* hyphenation_;
    QCheckBox* styles_;
    QCheckBox* fonts_;
};
