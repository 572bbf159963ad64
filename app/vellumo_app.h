// VellumoApp: start-up and shut-down of the reader program.
//
// start() registers the fonts beside the program, reads the profile, parses
// the command line, writes the file association, shows the empty main window
// and then (queued) opens the book named on the command line, and clears the
// converter's leftover folders. The destructor takes the window and the book
// down before the font manager.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "file_chooser.h"
#include "notifier.h"
#include "promo_service.h"
#include "settings.h"

class BookDocument;
class MainFrame;

// The seams of the program: the Qt implementations in production, fakes in
// tests.
struct AppServices {
    std::unique_ptr<FileChooser> chooser;
    std::unique_ptr<Notifier> notifier;
    std::unique_ptr<PromoService> promo;
    // Runs update-mime-database and update-desktop-database.
    std::function<void(const QString&, const QStringList&)> runTool;
    // Whether the process may set the default application (root).
    bool elevated = false;

    static AppServices standard();
};

class VellumoApp {
public:
    VellumoApp(AppPaths paths, AppServices services);
    ~VellumoApp();
    VellumoApp(const VellumoApp&) = delete;
    VellumoApp& operator=(const VellumoApp&) = delete;

    // Runs the start-up; arguments as QCoreApplication::arguments(). Returns
    // an exit code when the program should end at once (--help, --version,
    // bad usage), nothing when the window is up.
    std::optional<int> start(const QStringList& arguments);

    MainFrame* frame() const { return frame_.get(); }
    BookDocument* document() const { return document_.get(); }
    RecentFileList* recentFiles() const { return recent_.get(); }
    const AppPaths& paths() const { return paths_; }

private:
    void registerFonts();
    void installCache();

    AppPaths paths_;
    AppServices services_;
    std::unique_ptr<RecentFileList> recent_;
    std::unique_ptr<BookDocument> document_;
    std::unique_ptr<MainFrame> frame_;
    bool fontsCreated_ = false;
    bool cacheInstalled_ = false;
};

// Removes every real sub-folder of <dataRoot>/Sarnova (creating the folder
// when missing). Plain files and symbolic links stay, and nothing is followed
// through a link, the folder itself included.
void cleanConverterFolder(const QString& dataRoot);
