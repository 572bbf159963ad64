/*
 * Converts the window record to and from its fixed byte layout, stores it as one INI value through
 * QSettings, and checks a saved rectangle against the current screens. Reading goes through read,
 * fromBytes, normalRect and reachable; writing goes the other way through forWindow, toBytes and
 * write.
 */
#include "window_placement.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

#include "vellumo_names.h"

namespace {

// Byte i holds bits 8i to 8i+7, so 44 is written as 2C 00 00 00.
void putLe32(char* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t getLe32(const char* at) {
    uint32_t v = 0;
    // Each byte goes through unsigned char first, since a plain char above 0x7F would sign-extend
    // and set the high bits.
    for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(at[i])) << (8 * i);
    return v;
}

// The same bits read as two's complement: FF FF FF FF reads as -1.
int32_t getLe32Signed(const char* at) { return static_cast<int32_t>(getLe32(at)); }

}  // namespace

WindowPlacement WindowPlacement::forWindow(const QRect& rect, uint32_t showCmd) {
    WindowPlacement p;
    p.showCmd = showCmd;
    p.left = rect.x();
    p.top = rect.y();
    // Right and bottom are exclusive: a rect at (10, 20) of 300 x 200 gives right 310 and bottom
    // 220.
    p.right = rect.x() + rect.width();
    p.bottom = rect.y() + rect.height();
    return p;
}

QByteArray WindowPlacement::toBytes() const {
    QByteArray out(kSize, '\0');
    const uint32_t fields[11] = {uint32_t(kSize), flags,           showCmd,         uint32_t(minX),
                                 uint32_t(minY),  uint32_t(maxX),  uint32_t(maxY),  uint32_t(left),
                                 uint32_t(top),   uint32_t(right), uint32_t(bottom)};
    // Field i lands at offset 4i, and the eleven fields fill all 44 bytes.
    for (int i = 0; i < 11; ++i) putLe32(out.data() + 4 * i, fields[i]);
    return out;
}

std::optional<WindowPlacement> WindowPlacement::fromBytes(const QByteArray& bytes) {
    if (bytes.size() != kSize) return std::nullopt;
    const char* d = bytes.constData();
    // The length field must agree with the array size as well.
    if (getLe32(d) != uint32_t(kSize)) return std::nullopt;
    WindowPlacement p;
    p.flags = getLe32(d + 4);
    p.showCmd = getLe32(d + 8);
    p.minX = getLe32Signed(d + 12);
    p.minY = getLe32Signed(d + 16);
    p.maxX = getLe32Signed(d + 20);
    p.maxY = getLe32Signed(d + 24);
    p.left = getLe32Signed(d + 28);
    p.top = getLe32Signed(d + 32);
    p.right = getLe32Signed(d + 36);
    p.bottom = getLe32Signed(d + 40);
    return p;
}

QRect WindowPlacement::normalRect() const {
    // Computed in 64 bits because two int32 fields, such as right 2147483647 and left -2147483648,
    // can differ by more than an int holds.
    int64_t width = int64_t(right) - left;
    int64_t height = int64_t(bottom) - top;
    if (width < 1 || height < 1 || width > kMaxExtent || height > kMaxExtent) return QRect();
    // With the extents bounded, left + width is right and fits an int.
    return QRect(left, top, int(width), int(height));
}

namespace placement {

QString filePath(const QString& configRoot) {
    return QDir(configRoot).filePath(vellumo::kOrganisation + ".conf");
}

std::optional<WindowPlacement> read(const QString& file) {
    QSettings settings(file, QSettings::IniFormat);
    QVariant value = settings.value(kKey);
    // The type check rejects a string value before it can be turned into bytes.
    if (value.typeId() != QMetaType::QByteArray) return std::nullopt;
    return WindowPlacement::fromBytes(value.toByteArray());
}

bool write(const QString& file, const WindowPlacement& placement) {
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(kKey, placement.toBytes());
    settings.sync();
    // sync writes at once, so the status reflects this write.
    return settings.status() == QSettings::NoError;
}

bool reachable(const QRect& rect, const QList<QRect>& screens) {
    // An invalid rect never counts as reachable.
    if (!rect.isValid()) return false;
    for (const QRect& screen : screens)
        if (screen.intersects(rect)) return true;
    return false;
}

QList<QRect> availableScreenAreas() {
    QList<QRect> areas;
    for (QScreen* screen : QGuiApplication::screens()) areas.append(screen->availableGeometry());
    return areas;
}

}  // namespace placement
