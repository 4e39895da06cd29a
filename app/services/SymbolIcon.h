#pragma once

#include <QPixmap>

class QColor;
class QIcon;
class QString;

namespace ferrowyn {

// A symbolic theme icon recoloured like a symbol, or a null pixmap when the theme lacks it.
QPixmap tintedThemeIcon(const QString& name, int size, qreal devicePixelRatio, const QColor& color);
// The same for an icon already looked up; a null pixmap for a null icon.
QPixmap tintedIcon(const QIcon& icon, int size, qreal devicePixelRatio, const QColor& color);

} // namespace ferrowyn
