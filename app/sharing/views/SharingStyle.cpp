/*
 * Builds small captions and single-colour symbols, and paints a one-line label that shortens its
 * text to fit. Symbol labels take their pixmap from tintedSymbol, which recolours the themed icon
 * through its alpha. ElidedText keeps the full string and cuts it afresh at each paint, so the
 * visible text follows the current width.
 */
#include "app/sharing/views/SharingStyle.h"

#include "app/widgets/SymbolThemeIcon.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>

namespace ferrowyn {

QLabel* sharingCaption(const QString& text, QWidget* parent, bool secondary) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QPixmap tintedSymbol(const QString& name, const QColor& color, int size) {
    const QPixmap pixmap = symbolIcon(name).pixmap(size, size);
    if (pixmap.isNull() || !color.isValid())
        return pixmap;
    QPixmap tinted(pixmap.size());
    // The size above is in device pixels: at ratio 2 a 16-pixel symbol has a 32 by 32 pixmap.
    // Without the same ratio here the symbol would fill just the top-left quarter.
    tinted.setDevicePixelRatio(pixmap.devicePixelRatio());
    tinted.fill(Qt::transparent);
    QPainter painter(&tinted);
    painter.drawPixmap(0, 0, pixmap);
    // SourceIn keeps the alpha already painted and replaces the colour, so the fill colours the
    // symbol's shape and leaves its surroundings transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), color);
    painter.end();
    return tinted;
}

QLabel* sharingSymbol(const char* name, const QColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(tintedSymbol(QString::fromLatin1(name), color, size));
    label->setProperty("symbolName", QString::fromLatin1(name));
    label->setFixedSize(size, size);
    return label;
}

} // namespace ferrowyn

#include <QMouseEvent>
#include <QPaintEvent>

namespace ferrowyn {

ElidedText::ElidedText(QString fullText, QWidget* parent) : QLabel(parent), fullText_(std::move(fullText)) {
    setText(fullText_);
    setToolTip(fullText_);
    // Ignored lets the layout give less width than the full text needs; paintEvent then elides it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QSize ElidedText::sizeHint() const {
    return {fontMetrics().horizontalAdvance(fullText_), fontMetrics().height()};
}

QSize ElidedText::minimumSizeHint() const {
    return {fontMetrics().averageCharWidth() * 6, fontMetrics().height()};
}

void ElidedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(fullText_, Qt::ElideMiddle, area.width()));
}

void ElidedText::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // A release outside the label, after dragging off it, does not count as a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

} // namespace ferrowyn
