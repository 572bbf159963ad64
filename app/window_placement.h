// WindowPlacement: where the main window was and how it was shown, kept
// between runs as the value MAIN_WP of $XDG_CONFIG_HOME/Tovanek.conf.
//
// The value is a byte array of exactly 44 bytes, eleven little-endian 32-bit
// fields in this order:
//   length (44), flags (0), show command (1 normal, 2 minimised, 3 maximised),
//   minimised x, y and maximised x, y (-1: not known),
//   the normal rectangle: left, top, right, bottom (right and bottom
//   exclusive).
// Positions and the rectangle are signed. The rectangle is the window's
// client area in desktop coordinates, as QWidget::normalGeometry gives it and
// QWidget::setGeometry takes it, so that saving and restoring agree.
#pragma once

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QString>
#include <cstdint>
#include <optional>

struct WindowPlacement {
    static constexpr int kSize = 44;
    static constexpr uint32_t kShowNormal = 1;
    static constexpr uint32_t kShowMinimized = 2;
    static constexpr uint32_t kShowMaximized = 3;

    uint32_t flags = 0;
    uint32_t showCmd = kShowNormal;
    int32_t minX = -1, minY = -1;
    int32_t maxX = -1, maxY = -1;
    int32_t left = 0, top = 0, right = 0, bottom = 0;

    // The record of a window whose normal (restored) geometry is rect.
    static WindowPlacement forWindow(const QRect& rect, uint32_t showCmd);

    QByteArray toBytes() const;
    // The record in bytes; nothing unless they are exactly kSize long and
    // the length field says kSize.
    static std::optional<WindowPlacement> fromBytes(const QByteArray& bytes);

    // The normal rectangle; a null QRect when its width or height is not
    // between 1 and kMaxExtent (the fields are untrusted and their
    // differences may not fit an int).
    QRect normalRect() const;
    static constexpr int64_t kMaxExtent = 32767;
};

namespace placement {

// The value's name.
inline const QString kKey = QStringLiteral("MAIN_WP");

// $XDG_CONFIG_HOME/Tovanek.conf under configRoot.
QString filePath(const QString& configRoot);

// The saved record; nothing when the value is missing, not a byte array
// (a string, even one of 44 characters) or not a valid record.
std::optional<WindowPlacement> read(const QString& file);
// Stores the record; false when the file cannot be written.
bool write(const QString& file, const WindowPlacement& placement);

// Whether rect shares at least one pixel with one of the screen areas.
bool reachable(const QRect& rect, const QList<QRect>& screens);
// The available areas of the screens the application sees.
QList<QRect> availableScreenAreas();

}  // namespace placement
