/*
 * Recolours an icon by rendering it to a pixmap and filling that with one colour through its
 * alpha; lookup by name feeds the same path.
 */
#include "app/services/SymbolIcon.h"

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QString>

namespace ferrowyn {

QPixmap tintedThemeIcon(const QString& name, int size, qreal devicePixelRatio, const QColor& color) {
    if (name.isEmpty())
        return {};
    return tintedIcon(QIcon::fromTheme(name), size, devicePixelRatio, color);
}

QPixmap tintedIcon(const QIcon& icon, int size, qreal devicePixelRatio, const QColor& color) {
    if (icon.isNull())
        return {};
    QPixmap pixmap = icon.pixmap(QSize(size, size), devicePixelRatio);
    if (pixmap.isNull())
        return {};
    QPainter painter(&pixmap);
    // SourceIn keeps the pixmap's alpha and replaces its colour, so the fill takes the icon's
    // shape.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}

} // namespace ferrowyn
