/*
 * Derives the diagnostics window's fonts, colours and small painted symbols from what a caller
 * passes in: a base font, a palette or an attempt state. The named font styles share scaled(),
 * which handles point-sized and pixel-sized fonts alike. An optional success flag first becomes an
 * AttemptState, and that state then picks both the dot's colour and its name. The widgets built
 * here have no parent, so the caller must put them in a layout or delete them.
 */
#include "app/diagnostics/views/ConnectionLogViewStyle.h"

#include <QFontDatabase>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QWidget>

namespace ferrowyn::diagnosticsstyle {

namespace {

// Keeps the state it was built with and has no setter, so an attempt that changes state needs a
// new dot.
class StatusDot : public QWidget {
public:
    StatusDot(AttemptState state, int diameter) : state_(state) {
        setFixedSize(diameter, diameter);
        setProperty("attemptState", attemptStateName(state));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(attemptStateColor(state_));
        painter.drawEllipse(rect());
    }

private:
    AttemptState state_;
};

// pointSizeF() is -1 for a font sized in pixels, so such a font has its pixel size scaled instead.
// That result is cut to a whole number and held at 1 or more, since Qt refuses a pixel size of
// zero: 13 px at 0.88 gives 11.44, hence 11.
QFont scaled(const QFont& base, double factor, QFont::Weight weight) {
    QFont font = base;
    if (base.pointSizeF() > 0)
        font.setPointSizeF(base.pointSizeF() * factor);
    else
        font.setPixelSize(std::max(1, static_cast<int>(base.pixelSize() * factor)));
    font.setWeight(weight);
    return font;
}

} // namespace

AttemptState attemptState(const std::optional<bool>& isSuccessful) {
    if (!isSuccessful)
        return AttemptState::running;
    return *isSuccessful ? AttemptState::succeeded : AttemptState::failed;
}

QColor attemptStateColor(AttemptState state) {
    switch (state) {
    case AttemptState::running:
        return QColor(0x8e, 0x8e, 0x93);
    case AttemptState::succeeded:
        return successColor();
    case AttemptState::failed:
        return failureColor();
    }
    // Reached for a value outside the enum. With no default label above, a compiler can still warn
    // about an enumerator that lacks a case.
    return QColor(0x8e, 0x8e, 0x93);
}

QString attemptStateName(AttemptState state) {
    switch (state) {
    case AttemptState::running:
        return QStringLiteral("running");
    case AttemptState::succeeded:
        return QStringLiteral("succeeded");
    case AttemptState::failed:
        return QStringLiteral("failed");
    }
    return QStringLiteral("running");
}

QColor successColor() {
    return QColor(0x2e, 0xa0, 0x43);
}

QColor failureColor() {
    return QColor(0xd9, 0x30, 0x25);
}

QColor secondaryColor(const QPalette& palette) {
    return palette.color(QPalette::PlaceholderText);
}

QFont headlineFont(const QFont& base) {
    return scaled(base, 1.0, QFont::DemiBold);
}

QFont title3Font(const QFont& base) {
    return scaled(base, 1.3, QFont::DemiBold);
}

QFont subheadlineFont(const QFont& base) {
    return scaled(base, 0.95, QFont::Medium);
}

QFont bodyFont(const QFont& base) {
    return scaled(base, 1.0, QFont::Normal);
}

QFont captionFont(const QFont& base) {
    return scaled(base, 0.88, QFont::Normal);
}

QFont caption2Font(const QFont& base) {
    return scaled(base, 0.82, QFont::Normal);
}

// Takes the family from the system's fixed font, but size and weight from the argument; apply a
// size style first and pass its result here.
QFont monospaced(const QFont& font) {
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (font.pointSizeF() > 0)
        fixed.setPointSizeF(font.pointSizeF());
    else
        fixed.setPixelSize(font.pixelSize());
    fixed.setWeight(font.weight());
    return fixed;
}

void setTextColor(QWidget* widget, const QColor& color) {
    // Labels draw with WindowText, text-entry widgets with Text. PlaceholderText stays untouched,
    // so calling setSecondary() twice on a widget gives the same colour.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

void setSecondary(QWidget* widget) {
    setTextColor(widget, secondaryColor(widget->palette()));
}

QLabel* symbolLabel(const QString& iconName, const QString& symbolName, const QColor& tint, int box) {
    auto* label = new QLabel;
    label->setFixedWidth(box);
    label->setAlignment(Qt::AlignCenter);
    label->setProperty("symbolName", symbolName);
    label->setProperty("iconName", iconName);
    const qreal ratio = label->devicePixelRatioF();
    const int side = 14;
    // At a ratio of 2 this holds 28 by 28 device pixels, while painting stays in 14 by 14 logical
    // units.
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined pixels, and the tint lands wherever alpha is above zero; without
    // this fill the whole square could be coloured.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QIcon icon = QIcon::fromTheme(iconName);
    if (!icon.isNull()) {
        icon.paint(&painter, QRect(0, 0, side, side));
    } else {
        // No icon theme at all: a plain disc still tells the states apart by colour.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawEllipse(QRectF(1, 1, side - 2, side - 2));
    }
    // Symbolic icons are drawn in one colour; the state's colour replaces it.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRect(0, 0, side, side), tint);
    // The painter has to release the pixmap before the label takes it.
    painter.end();
    label->setPixmap(pixmap);
    return label;
}

QWidget* statusDot(AttemptState state, int diameter) {
    return new StatusDot(state, diameter);
}

} // namespace ferrowyn::diagnosticsstyle
