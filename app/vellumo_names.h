// Names and fixed texts of the reader program shared by its parts.
#pragma once

#include <QString>
#include <QStringList>

namespace vellumo {

inline const QString kAppName = QStringLiteral("Vellumo");
// The settings profile: $XDG_CONFIG_HOME/Tovanek/Vellumo.conf.
inline const QString kOrganisation = QStringLiteral("Tovanek");
// The desktop file's id, also given to the window system.
inline const QString kDesktopId = QStringLiteral("vellumo");
// Icon theme name of the program.
inline const QString kIconName = QStringLiteral("vellumo");
// The maker's web address, and where its advertisement comes from.
inline const QString kMakerUrl = QStringLiteral("https://vellumo.tovanek.example/");
inline const QString kPromoUrl = QStringLiteral("http://ads.tovanek.example/ads/vellumo/ads.php");
// The folder under the data root whose sub-folders are removed at start.
inline const QString kConverterFolder = QStringLiteral("Sarnova");

}  // namespace vellumo
