#pragma once

#include <QPixmap>

class QColor;
class QString;

namespace ferrowyn {

// A symbolic theme icon recoloured like a symbol, or a null pixmap when the theme lacks it.
QPixmap tintedThemeIcon(const QString& name, int size, qreal devicePixelRatio, const QColor& color);

} // namespace ferrowyn
