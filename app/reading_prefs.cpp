/*
 * Keeps the reading preferences: theme colours, profile storage in an INI file under a Reading
 * group, and font faces collected from the engine's font manager and from fontconfig. MainFrame
 * reads and writes the theme and the contents-panel state here, and PreferencesDialog shows engine
 * settings, applying each change through BookDocument::applySetting and storing it with write, so
 * read can return it on the next run. Every profile function does nothing, or returns the default,
 * when the profile path is empty.
 */
#include "reading_prefs.h"

#include <fontconfig/fontconfig.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QSettings>
#include <algorithm>

#include "book_document.h"
#include "graphics/font_manager.h"
#include "view/lvdocview.h"

namespace reading_prefs {

namespace {

const char* const kGroup = "Reading";
const char* const kThemeKey = "Theme";
const char* const kContentsKey = "Contents";

// Every scalable family fontconfig knows, with its files.
QList<QPair<QString, QString>> systemFaceFiles() {
    QList<QPair<QString, QString>> out;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FILE, nullptr);
    // Lists only scalable fonts, with family and file for each; one family can come back many
    // times, once per file.
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    if (set) {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* family = nullptr;
            FcChar8* file = nullptr;
            // Patterns lacking a family or a file are skipped; only the first family name of each
            // pattern is used.
            if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch ||
                FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch)
                continue;
            out.append({QString::fromUtf8(reinterpret_cast<const char*>(family)),
                        QFile::decodeName(reinterpret_cast<const char*>(file))});
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return out;
}

QStringList registeredFaces() {
    QStringList faces;
    // Without a font manager there are no registered faces.
    if (!fontManager()) return faces;
    StringList8 names;
    fontManager()->faceNames(names);
    for (int i = 0; i < names.length(); ++i) faces.append(QString::fromUtf8(names[i].c_str()));
    return faces;
}

}  // namespace

QString themeName(Theme theme) {
    switch (theme) {
        case Theme::Sepia:
            return QStringLiteral("Sepia");
        case Theme::Night:
            return QStringLiteral("Night");
        // Day is also the name for any value that is neither Sepia nor Night.
        default:
            return QStringLiteral("Day");
    }
}

Theme themeFromName(const QString& name) {
    if (name == QLatin1String("Sepia")) return Theme::Sepia;
    if (name == QLatin1String("Night")) return Theme::Night;
    // Any unknown or empty name, such as a missing profile key, reads as Day.
    return Theme::Day;
}

QList<QPair<QByteArray, QString>> themeSettings(Theme theme) {
    const char* text = "0x000000";
    const char* background = "0xFFFFFF";
    const char* selection = "#c0c0c0";
    if (theme == Theme::Sepia) {
        text = "0x5B4636";
        background = "0xF4ECD8";
        selection = "#d8c8a0";
    } else if (theme == Theme::Night) {
        text = "0xC8C8C8";
        background = "0x1E1E1E";
        selection = "#505064";
    }
    // Sepia and Night draw every text in their own colours: a book that
    // sets black on white would otherwise stay so.
    return {{"font.color.default", QString::fromLatin1(text)},
            {"background.color.default", QString::fromLatin1(background)},
            {"qlengine.highlight.selection.color", QString::fromLatin1(selection)},
            {LVDocView::kBookColorsSetting,
             theme == Theme::Day ? QStringLiteral("1") : QStringLiteral("0")}};
}

QList<QPair<QByteArray, QString>> read(const QString& profileFile) {
    QList<QPair<QByteArray, QString>> out;
    if (profileFile.isEmpty()) return out;
    QSettings profile(profileFile, QSettings::IniFormat);
    profile.beginGroup(kGroup);
    // Only keys of the Reading group are read; Theme and Contents hold no dot, so they never reach
    // the engine.
    for (const QString& key : profile.childKeys()) {
        // Only engine keys (they hold a dot); bounded in size like any input.
        if (!key.contains('.') || key.size() > 128) continue;
        QString value = profile.value(key).toString();
        // A value over 1024 characters is dropped with its key.
        if (value.size() > 1024) continue;
        out.append({key.toLatin1(), value});
    }
    return out;
}

void write(const QString& profileFile, const QByteArray& key, const QString& value) {
    if (profileFile.isEmpty()) return;
    QSettings profile(profileFile, QSettings::IniFormat);
    // Stored as "Reading/<key>", the group that read lists.
    profile.setValue(QStringLiteral("%1/%2").arg(kGroup, QString::fromLatin1(key)), value);
}

Theme readTheme(const QString& profileFile) {
    if (profileFile.isEmpty()) return Theme::Day;
    QSettings profile(profileFile, QSettings::IniFormat);
    return themeFromName(profile.value(QStringLiteral("%1/%2").arg(kGroup, kThemeKey)).toString());
}

void writeTheme(const QString& profileFile, Theme theme) {
    if (profileFile.isEmpty()) return;
    QSettings profile(profileFile, QSettings::IniFormat);
    profile.setValue(QStringLiteral("%1/%2").arg(kGroup, kThemeKey), themeName(theme));
}

bool readContentsShown(const QString& profileFile) {
    if (profileFile.isEmpty()) return false;
    QSettings profile(profileFile, QSettings::IniFormat);
    // Only the exact text "shown" counts; "hidden", a missing key or any other text gives false.
    return profile.value(QStringLiteral("%1/%2").arg(kGroup, kContentsKey)).toString() ==
           QStringLiteral("shown");
}

void writeContentsShown(const QString& profileFile, bool shown) {
    if (profileFile.isEmpty()) return;
    QSettings profile(profileFile, QSettings::IniFormat);
    profile.setValue(QStringLiteral("%1/%2").arg(kGroup, kContentsKey),
                     shown ? QStringLiteral("shown") : QStringLiteral("hidden"));
}

QStringList availableFaces() {
    // Registered faces come first in the font manager's order, followed by the fontconfig families
    // not already registered, each once and sorted.
    QStringList faces = registeredFaces();
    QStringList system;
    for (const auto& [family, file] : systemFaceFiles())
        if (!faces.contains(family) && !system.contains(family)) system.append(family);
    std::sort(system.begin(), system.end());
    return faces + system;
}

bool ensureFaceRegistered(const QString& face) {
    // A face already registered needs nothing more.
    if (registeredFaces().contains(face)) return true;
    if (!fontManager()) return false;
    bool any = false;
    // Every file of the matching family is registered, so its styles can come from separate files;
    // the result is true if at least one registration succeeded.
    for (const auto& [family, file] : systemFaceFiles())
        if (family == face &&
            fontManager()->registerFontFile(LVString8(QFile::encodeName(file).constData())))
            any = true;
    return any;
}

}  // namespace reading_prefs

PreferencesDialog::PreferencesDialog(BookDocument* document, const QString& profileFile,
                                     QWidget* parent)
    : QDialog(parent), document_(document), profileFile_(profileFile) {
    setWindowTitle(QStringLiteral("Preferences"));
    LVDocView* view = document_->view();
    const QLPropRef& settings = view->getSettings();

    face_ = new QComboBox(this);
    face_->addItems(reading_prefs::availableFaces());
    {
        // Each control starts from the engine's current setting; a setting missing from the engine
        // falls back to the default named here.
        LVString16 current = settings->getStringOr("font.face.default", "");
        face_->setCurrentText(QString::fromUtf16(reinterpret_cast<const char16_t*>(current.c_str()),
                                                 current.length()));
    }
    size_ = new QComboBox(this);
    for (int s : view->getFontSizes()) size_->addItem(QString::number(s), s);
    size_->setCurrentText(QString::number(view->getFontSize()));
    interline_ = new QComboBox(this);
    for (int v : {70,  75,  80,  85,  90,  95,  100, 105, 110, 115,
                  120, 125, 130, 135, 140, 145, 150, 160, 180, 200})
        interline_->addItem(QStringLiteral("%1%").arg(v), v);
    // findData gives -1 for a value outside the list, and index -1 leaves the combo box with no
    // selection.
    interline_->setCurrentIndex(
        interline_->findData(settings->getIntOr("qlengine.interline.space", 100)));
    margin_ = new QComboBox(this);
    for (int v : {0,  1,  2,  3,  4,  5,  8,  10,  12,  14,  15,  16,
                  20, 25, 30, 40, 50, 60, 80, 100, 130, 150, 200, 300})
        margin_->addItem(QString::number(v), v);
    // The margin control shows the left margin only; a change here writes the same value to all
    // four sides.
    margin_->setCurrentIndex(margin_->findData(settings->getIntOr("qlengine.page.margin.left", 8)));
    hyphenation_ = new QComboBox(this);
    hyphenation_->addItem(QStringLiteral("Off"), QStringLiteral("none"));
    hyphenation_->addItem(QStringLiteral("Algorithm"), QStringLiteral("algorithm"));
    hyphenation_->addItem(QStringLiteral("Dictionary"), QStringLiteral("dictionary"));
    {
        LVString16 method = settings->getStringOr("qlengine.hyphenation.method", "none");
        int at = hyphenation_->findData(
            QString::fromUtf16(reinterpret_cast<const char16_t*>(method.c_str()), method.length()));
        // An unknown hyphenation method shows as Off.
        hyphenation_->setCurrentIndex(at < 0 ? 0 : at);
    }
    styles_ = new QCheckBox(QStringLiteral("Use the book's own styles"), this);
    styles_->setChecked(settings->getIntOr("qlengine.doc.embedded.styles.enabled", 1) != 0);
    fonts_ = new QCheckBox(QStringLiteral("Use the book's own fonts"), this);
    fonts_->setChecked(settings->getIntOr("qlengine.doc.embedded.fonts.enabled", 1) != 0);

    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Font face:"), face_);
    form->addRow(QStringLiteral("Font size:"), size_);
    form->addRow(QStringLiteral("Interline space:"), interline_);
    form->addRow(QStringLiteral("Page margins:"), margin_);
    form->addRow(QStringLiteral("Hyphenation:"), hyphenation_);
    form->addRow(styles_);
    form->addRow(fonts_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);

    // The signals are connected only after every control has its starting value, so filling the
    // dialog applies and stores nothing.
    connect(face_, &QComboBox::currentTextChanged, this, [this](const QString& face) {
        // A face whose files cannot be registered is neither applied nor stored.
        if (reading_prefs::ensureFaceRegistered(face)) apply("font.face.default", face);
    });
    connect(size_, &QComboBox::currentIndexChanged, this,
            [this] { apply("qlengine.font.size", size_->currentData().toString()); });
    connect(interline_, &QComboBox::currentIndexChanged, this,
            [this] { apply("qlengine.interline.space", interline_->currentData().toString()); });
    connect(margin_, &QComboBox::currentIndexChanged, this, [this] {
        QString v = margin_->currentData().toString();
        for (const char* side : {"qlengine.page.margin.left", "qlengine.page.margin.right",
                                 "qlengine.page.margin.top", "qlengine.page.margin.bottom"})
            apply(side, v);
    });
    connect(hyphenation_, &QComboBox::currentIndexChanged, this, [this] {
        apply("qlengine.hyphenation.method", hyphenation_->currentData().toString());
    });
    connect(styles_, &QCheckBox::toggled, this,
            [this](bool on) { apply("qlengine.doc.embedded.styles.enabled", on ? "1" : "0"); });
    connect(fonts_, &QCheckBox::toggled, this,
            [this](bool on) { apply("qlengine.doc.embedded.fonts.enabled", on ? "1" : "0"); });
}

void PreferencesDialog::apply(const QByteArray& key, const QString& value) {
    document_->applySetting(key, value);
    reading_prefs::write(profileFile_, key, value);
    // MainFrame connects this signal to viewMoved, so each change is redrawn at once.
    emit applied();
}
