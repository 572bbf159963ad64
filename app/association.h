// The file association, written the XDG way at every start:
//   <data>/applications/vellumo.desktop      the program and the book types it opens
//   <data>/mime/packages/vellumo-azw.xml     a type for "*.azw" files
// followed by update-desktop-database and update-mime-database on those
// folders. When the process runs as root the program also becomes the default
// for that type in <config>/mimeapps.list. Each file is written only when its
// content differs, so an unchanged start runs no tool. Failures are ignored:
// the program works without its association.
#pragma once

#include <QString>
#include <functional>

namespace association {

// The MIME type the package gives "*.azw" files.
inline const char* const kAzwMimeType = "application/vnd.amazon.ebook";

struct Target {
    QString dataRoot;    // $XDG_DATA_HOME
    QString configRoot;  // $XDG_CONFIG_HOME
    QString executable;  // absolute path of the program
    QString icon;        // icon name or absolute icon path
    bool elevated = false;
};

// What a run wrote; the tools run only for what changed.
struct Outcome {
    bool desktopWritten = false;
    bool mimeWritten = false;
    bool defaultsWritten = false;
};

// Runs an external program with arguments; failures are the runner's to
// swallow.
using ToolRunner = std::function<void(const QString& program, const QStringList& args)>;

// Quotes one Exec argument as desktop entries require: inside double quotes,
// '"', '`', '$' and '\' take a backslash, '%' is doubled, and the value's
// own string escaping doubles every backslash once more.
QString quoteExecArgument(const QString& arg);

// The desktop file's content for the program at executable.
QString desktopEntry(const QString& executable, const QString& icon);
// The MIME package's content.
QString mimePackage();
// text of a mimeapps.list with the program made the default for the ".azw"
// type in [Default Applications]; everything else is kept as it was.
QString withDefaultApplication(const QString& text);

// Writes what differs and runs the database tools for it.
Outcome write(const Target& target, const ToolRunner& run);
// Runs a tool with a time limit, ignoring every failure.
void runTool(const QString& program, const QStringList& args);

}  // namespace association
