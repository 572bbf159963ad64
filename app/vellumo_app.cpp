/*
 * Builds the reader's long-lived objects in a fixed order and tears them down in reverse.
 * AppServices::standard supplies the interactive implementations and root detection. start parses
 * the command line and may end there with an exit code. Otherwise it registers fonts (falling back
 * to fontconfig's choices), installs the book cache, creates the recent list, document and window,
 * applies theme and profile settings, writes the file association and queues the book. The
 * destructor undoes only what the flags set during start record, and cleanConverterFolder prunes a
 * data folder's sub-folders without following links.
 */
#include "vellumo_app.h"

#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "association.h"
#include "book_document.h"
#include "file_chooser.h"
#include "graphics/font_manager.h"
#include "main_frame.h"
#include "notifier.h"
#include "promo_service.h"
#include "reading_prefs.h"
#include "vellumo_names.h"
#include "view/lvdocview.h"
#include "window_placement.h"

namespace {

// Paths go through the file-name encoding, the same one QFile::decodeName reverses.
LVString8 local8(const QString& s) { return LVString8(QFile::encodeName(s).constData()); }

// The file fontconfig picks for a generic family; empty when none.
QString systemFontFile(const char* family) {
    // fontconfig takes the family as a pattern. The config and default substitutions run before
    // FcFontMatch so that the generic family resolves to a real face.
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    if (!pattern) return QString();
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    QString file;
    FcChar8* name = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &name) == FcResultMatch)
        file = QFile::decodeName(reinterpret_cast<const char*>(name));
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return file;
}

}  // namespace

AppServices AppServices::standard() {
    AppServices s;
    s.chooser = std::make_unique<DialogFileChooser>();
    s.notifier = std::make_unique<MessageBoxNotifier>();
    s.promo = std::make_unique<NoPromoService>();
    s.runTool = association::runTool;
    // An effective uid of 0 counts as elevated.
    s.elevated = geteuid() == 0;
    return s;
}

VellumoApp::VellumoApp(AppPaths paths, AppServices services)
    : paths_(std::move(paths)), services_(std::move(services)) {}

VellumoApp::~VellumoApp() {
    // The window and the book hold fonts: they go before the font manager.
    frame_.reset();
    document_.reset();  // a book with a cache file saves what it lacks here
    // Each flag is set only by a step that ran in start, so a start that ended at --help or a
    // parse error undoes nothing.
    if (cacheInstalled_) removeDocumentCache();
    if (fontsCreated_) destroyFontManager();
}

void VellumoApp::registerFonts() {
    LVString8 folder = local8(paths_.programFolder);
    createFontManager(folder);
    // Set at once, so the destructor destroys the manager even when no face is found.
    fontsCreated_ = true;
    int count = registerFontFolder(folder, true);
    if (count == 0) {
        // Without a face every book would lay out blank: take the system's.
        for (const char* family : {"sans-serif", "serif", "monospace"}) {
            QString file = systemFontFile(family);
            if (file.isEmpty()) continue;
            printf("loading font: %s\n", QFile::encodeName(file).constData());
            if (fontManager()->registerFontFile(local8(file)))
                ++count;
            else
                printf("    failed\n");
        }
    }
    // stdout is flushed so the loading lines come out before a message on stderr.
    fflush(stdout);
    // With no face loaded, no fallback face is set.
    if (count == 0)
        fprintf(stderr, "vellumo: no font found; books cannot be shown\n");
    else
        fontManager()->setFallbackFace(defaultFontFace());
}

void VellumoApp::installCache() {
    CacheSettings settings = CacheSettings::read(profilePath(paths_.configRoot));
    QString folder = cacheFolder(paths_.cacheRoot);
    // A cache turned off in the profile, or an empty cache root, leaves cacheInstalled_ false, so
    // the destructor removes nothing.
    if (!settings.enabled || folder.isEmpty()) return;
    cacheInstalled_ = installDocumentCache(localToWide(QFile::encodeName(folder).constData()),
                                           uint64_t(settings.maxBytes));
    if (!cacheInstalled_)
        fprintf(stderr, "vellumo: the book cache %s cannot be made; books are parsed each time\n",
                QFile::encodeName(folder).constData());
}

std::optional<int> VellumoApp::start(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Vellumo, an e-book reader"));
    QCommandLineOption help = parser.addHelpOption();
    QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("book"), QStringLiteral("The book to open."),
                                 QStringLiteral("[book]"));
    if (!parser.parse(arguments)) {
        fprintf(stderr, "vellumo: %s\n", qPrintable(parser.errorText()));
        // Exit code 2 means bad usage; help and version below return 0.
        return 2;
    }
    if (parser.isSet(help)) {
        printf("%s", qPrintable(parser.helpText()));
        return 0;
    }
    if (parser.isSet(version)) {
        printf("%s %s\n", qPrintable(vellumo::kAppName),
               qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    if (parser.positionalArguments().size() > 1) {
        fprintf(stderr, "vellumo: give at most one book\n");
        return 2;
    }
    QString book;
    if (!parser.positionalArguments().isEmpty())
        book = QFileInfo(parser.positionalArguments().first()).absoluteFilePath();

    // Fonts come before the document and window that use them, and the cache comes before any book
    // can be opened.
    registerFonts();
    installCache();
    recent_ = std::make_unique<RecentFileList>(profilePath(paths_.configRoot));
    document_ = std::make_unique<BookDocument>(services_.notifier.get());
    document_->setHistoryFile(historyPath(paths_.dataRoot));
    // The reader's own settings; a fresh profile has none and keeps every
    // default.
    QString profile = profilePath(paths_.configRoot);
    // Theme values go in first and the profile's own settings after, so a value set in the profile
    // overrides the theme's. The Day theme adds nothing.
    reading_prefs::Theme theme = reading_prefs::readTheme(profile);
    if (theme != reading_prefs::Theme::Day)
        for (const auto& [key, value] : reading_prefs::themeSettings(theme))
            document_->applySetting(key, value);
    for (const auto& [key, value] : reading_prefs::read(profile))
        document_->applySetting(key, value);
    // Each path the document reports as opened goes to the front of the recent list.
    QObject::connect(document_.get(), &BookDocument::opened, recent_.get(), &RecentFileList::add);
    frame_ = std::make_unique<MainFrame>(document_.get(), recent_.get(), services_.chooser.get(),
                                         services_.promo.get(), services_.notifier.get(),
                                         placement::filePath(paths_.configRoot));
    frame_->setProfileFile(profile);

    association::Target target;
    target.dataRoot = paths_.dataRoot;
    target.configRoot = paths_.configRoot;
    target.executable = paths_.executable;
    QString icon = QDir(paths_.programFolder).filePath(vellumo::kIconName + ".svg");
    // The icon beside the program is used as a full path when it exists; otherwise the theme icon
    // name is used.
    target.icon = QFileInfo::exists(icon) ? icon : vellumo::kIconName;
    target.elevated = services_.elevated;
    association::write(target, services_.runTool);

    // The empty window first (at its saved place, maximised after it shows
    // when it was maximised at close); the book after it has been shown.
    frame_->show();
    if (!book.isEmpty()) {
        BookDocument* document = document_.get();
        // document is the timer's context object, so the call is dropped if the document is
        // destroyed before it runs.
        QTimer::singleShot(0, document, [document, book] { document->open(book); });
    }
    cleanConverterFolder(paths_.dataRoot);
    return std::nullopt;
}

void cleanConverterFolder(const QString& dataRoot) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path folder = fs::path(QFile::encodeName(dataRoot).toStdString()) /
                      QFile::encodeName(vellumo::kConverterFolder).toStdString();
    fs::file_status status = fs::symlink_status(folder, ec);
    if (fs::is_symlink(status)) return;  // never clean through a link
    if (!fs::exists(status)) {
        // A missing folder is created and there is nothing to clean; errors land in ec and are not
        // reported.
        fs::create_directories(folder, ec);
        return;
    }
    if (!fs::is_directory(status)) return;
    std::vector<fs::path> doomed;
    // Paths are collected first and removed after the walk, so the iteration never sees entries
    // vanish; any error ends the walk.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // symlink_status: a link to a folder is a link, not a folder.
        if (fs::is_directory(it->symlink_status(ec))) doomed.push_back(it->path());
    }
    // ec is reused, so one failed removal does not stop the rest.
    for (const fs::path& p : doomed) fs::remove_all(p, ec);
}
