/*
 * Supplies the application icon, taken from the desktop theme if it has one and otherwise painted
 * at eight fixed sizes. The drawing goes from back to front, so later shapes cover earlier ones.
 */
#include "app/shell/AppIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace ferrowyn {

namespace {

// A blue tile with a white storage bucket, drawn on a 256-unit grid.
QPixmap drawIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // At size 16 the scale is 0.0625, so the tile's 16-unit margin becomes one pixel.
    painter.scale(size / 256.0, size / 256.0);
    QLinearGradient tile(0, 16, 0, 240);
    tile.setColorAt(0, QColor(0x3d, 0x8b, 0xfd));
    tile.setColorAt(1, QColor(0x1a, 0x4f, 0xb8));
    painter.setPen(Qt::NoPen);
    painter.setBrush(tile);
    painter.drawRoundedRect(QRectF(16, 16, 224, 224), 52, 52);

    QPainterPath body;
    body.moveTo(64, 88);
    body.lineTo(192, 88);
    body.lineTo(174, 200);
    // The control point lies at y 216, but the curve's lowest point is y 208, halfway between it
    // and the ends.
    body.quadTo(128, 216, 82, 200);
    body.closeSubpath();
    painter.setBrush(QColor(255, 255, 255, 235));
    painter.drawPath(body);
    painter.setBrush(QColor(0x2a, 0x6c, 0xe0));
    // The ellipse spans y 72 to 104, centred on the body's top edge at 88.
    painter.drawEllipse(QRectF(64, 72, 128, 32));
    painter.setPen(QPen(QColor(0x2a, 0x6c, 0xe0), 8, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(84, 140), QPointF(172, 140));
    return pixmap;
}

} // namespace

QIcon applicationIcon() {
    QIcon themed = QIcon::fromTheme(QStringLiteral("ferrowyn"));
    if (!themed.isNull())
        return themed;
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512})
        icon.addPixmap(drawIcon(size));
    return icon;
}

} // namespace ferrowyn
