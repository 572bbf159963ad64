// vellumo: the reader program. Sets the Qt application up and runs
// VellumoApp; everything the program does at start and exit is there.
#include <QApplication>
#include <QIcon>

#include "vellumo_app.h"
#include "vellumo_names.h"

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QCoreApplication::setOrganizationName(vellumo::kOrganisation);
    QCoreApplication::setApplicationName(vellumo::kAppName);
    QCoreApplication::setApplicationVersion(QStringLiteral(VELLUMO_VERSION));
    QGuiApplication::setDesktopFileName(vellumo::kDesktopId);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vellumo.png")));
    int rc = 0;
    {
        VellumoApp app(AppPaths::fromEnvironment(), AppServices::standard());
        if (std::optional<int> code = app.start(QCoreApplication::arguments())) return *code;
        rc = QApplication::exec();
    }
    return rc;
}
