/*
 * Builds the desktop entry, the MIME package and the mimeapps.list default as text from their
 * arguments and kAzwMimeType alone, so repeated starts produce the same bytes. write() stores each
 * text through writeIfDifferent and runs a database tool only for a file it changed, and runTool
 * is the ToolRunner it is given outside tests.
 */
#include "association.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStringList>

#include "vellumo_names.h"

namespace association {
namespace {

// The book types the desktop file offers to open. Plain text and HTML are
// read too but belong to editors and browsers.
const char* const kBookMimeTypes[] = {
    kAzwMimeType,
    "application/x-mobipocket-ebook",
    "application/vnd.amazon.mobi8-ebook",
    "application/epub+zip",
    "application/x-fictionbook+xml",
    "application/x-zip-compressed-fb2",
    "application/vnd.ms-htmlhelp",
    "application/rtf",
};

// Each line is compared after trimming, so spaces around the header still match the section.
const QString kDefaultsSection = QStringLiteral("[Default Applications]");

QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    return f.readAll();
}

// Writes content to path unless the file already holds exactly that; true
// when it wrote.
bool writeIfDifferent(const QString& path, const QByteArray& content) {
    // Comparing first means an unchanged start writes nothing, and so write() runs no tool.
    if (QFileInfo::exists(path) && readAll(path) == content) return false;
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    // QSaveFile writes a temporary file and renames it over path on commit, so a failed write
    // leaves the old file as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(content);
    return f.commit();
}

}  // namespace

QString quoteExecArgument(const QString& arg) {
    QString quoted;
    for (QChar c : arg) {
        // Example: a"b becomes a\"b here, then a\\"b after the doubling below, and is returned
        // inside double quotes.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    // Every backslash, including those added above, is doubled for the string escaping, so one
    // backslash in arg ends up as four.
    quoted.replace('\\', QStringLiteral("\\\\"));
    return '"' + quoted + '"';
}

QString desktopEntry(const QString& executable, const QString& icon) {
    QString types;
    for (const char* t : kBookMimeTypes) types += QString::fromLatin1(t) + ';';
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Vellumo\n"
               "Comment=kindle file\n"
               "Exec=%1 %f\n"
               "Icon=%2\n"
               "Terminal=false\n"
               "Categories=Office;Viewer;\n"
               "MimeType=%3\n")
        .arg(quoteExecArgument(executable), icon, types);
}

QString mimePackage() {
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
               "  <mime-type type=\"%1\">\n"
               "    <comment>kindle file</comment>\n"
               "    <glob pattern=\"*.azw\"/>\n"
               "  </mime-type>\n"
               "</mime-info>\n")
        .arg(QString::fromLatin1(kAzwMimeType));
}

QString withDefaultApplication(const QString& text) {
    const QString key = QString::fromLatin1(kAzwMimeType);
    const QString entry = key + '=' + vellumo::kDesktopId + ".desktop";
    QStringList lines = text.split('\n');
    // A text ending in a newline splits into a trailing empty item. Dropping it keeps the join
    // from adding a blank line, and empty text becomes no lines at all.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    int section = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].trimmed() == kDefaultsSection) {
            section = i;
            break;
        }
    }
    if (section < 0) {
        // A blank line separates the new section from any non-blank content above it.
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines.append(QString());
        lines.append(kDefaultsSection);
        lines.append(entry);
        return lines.join('\n') + '\n';
    }
    int end = section + 1;
    while (end < lines.size() && !lines[end].trimmed().startsWith('[')) ++end;
    for (int i = section + 1; i < end; ++i) {
        int eq = lines[i].indexOf('=');
        // eq > 0 skips lines with nothing before '='. Only the first line for the key is replaced.
        if (eq > 0 && lines[i].left(eq).trimmed() == key) {
            lines[i] = entry;
            return lines.join('\n') + '\n';
        }
    }
    // A new key goes after the section's last non-blank line.
    int at = end;
    while (at > section + 1 && lines[at - 1].trimmed().isEmpty()) --at;
    lines.insert(at, entry);
    return lines.join('\n') + '\n';
}

Outcome write(const Target& target, const ToolRunner& run) {
    Outcome out;
    QDir data(target.dataRoot);
    QString applications = data.filePath(QStringLiteral("applications"));
    QString mime = data.filePath(QStringLiteral("mime"));
    out.desktopWritten = writeIfDifferent(applications + '/' + vellumo::kDesktopId + ".desktop",
                                          desktopEntry(target.executable, target.icon).toUtf8());
    out.mimeWritten = writeIfDifferent(mime + QStringLiteral("/packages/vellumo-azw.xml"),
                                       mimePackage().toUtf8());
    // A missing or unreadable list reads as empty and gets a fresh section.
    if (target.elevated) {
        QString list = QDir(target.configRoot).filePath(QStringLiteral("mimeapps.list"));
        QString text = QString::fromUtf8(readAll(list));
        out.defaultsWritten = writeIfDifferent(list, withDefaultApplication(text).toUtf8());
    }
    // The tools run after every write, and each one only for the folder whose file changed.
    if (out.mimeWritten) run(QStringLiteral("update-mime-database"), {mime});
    if (out.desktopWritten) run(QStringLiteral("update-desktop-database"), {applications});
    return out;
}

void runTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    // A program that does not start within 5 s is left alone. One still running after 30 s is
    // killed and given 1 s to end.
    if (!p.waitForStarted(5000)) return;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(1000);
    }
}

}  // namespace association
