/*
 * Draws the selectable rows and warning notes of the storage-class sheets by hand, using the
 * palette for the row colours. A row holds no selection logic: a click runs the action it was
 * given, and the owner is expected to answer with setSelected(), which triggers a repaint.
 * sizeHint() and paintEvent() share the paddings and fonts, so a change to the layout of one has
 * to be made in the other.
 */
#include "app/storageclass/views/StorageClassChoiceRow.h"

#include "app/widgets/SymbolThemeIcon.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace ferrowyn {

namespace {

constexpr int horizontalPadding = 10;
constexpr int verticalPadding = 8;
constexpr int markSize = 14;

} // namespace

// The base font is taken by value, so the caller's font is untouched. The size is in pixels, not
// points, which lets the fixed offsets in paintEvent() line up with the text.
QFont storageClassFont(QFont base, int pixels, QFont::Weight weight) {
    base.setPixelSize(pixels);
    base.setWeight(weight);
    return base;
}

StorageClassChoiceRow::StorageClassChoiceRow(QString title, QString detail, std::optional<QString> badge,
                                             std::optional<QString> symbolName, std::function<void()> action,
                                             QWidget* parent)
    : QAbstractButton(parent), title_(std::move(title)), detail_(std::move(detail)), badge_(std::move(badge)),
      symbolName_(std::move(symbolName)) {
    setCursor(Qt::PointingHandCursor);
    // The height is fixed to sizeHint() while the width takes what the layout gives.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(title_);
    // An empty std::function throws when called, so a row without an action ignores the click.
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

void StorageClassChoiceRow::setSelected(bool selected) {
    if (selected_ == selected)
        return;
    selected_ = selected;
    update();
}

// No new geometry is needed: the badge shares the title line, and sizeHint() does not depend on
// it.
void StorageClassChoiceRow::setBadge(std::optional<QString> badge) {
    badge_ = std::move(badge);
    update();
}

QString StorageClassChoiceRow::titleLine() const {
    return badge_ ? title_ + QStringLiteral(" \u00B7 ") + *badge_ : title_;
}

QSize StorageClassChoiceRow::sizeHint() const {
    const QFontMetrics title(storageClassFont(font(), 13));
    const QFontMetrics detail(storageClassFont(font(), 11));
    // The height is the top and bottom padding, the title line, a gap of 2 and the detail line.
    // The same gap appears in paintEvent() when the detail is placed.
    return {200, verticalPadding * 2 + title.height() + 2 + detail.height()};
}

void StorageClassChoiceRow::changeEvent(QEvent* event) {
    // paintEvent() fades a disabled row to half opacity, so a change of the enabled state has to
    // be redrawn.
    if (event->type() == QEvent::EnabledChange)
        update();
    QAbstractButton::changeEvent(event);
}

void StorageClassChoiceRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);
    const QPalette& colours = palette();
    const QColor accent = colours.color(QPalette::Highlight);
    const QColor secondary = colours.color(QPalette::PlaceholderText);
    QPainterPath outline;
    // Inset by one pixel so that the 1.5 wide border of a selected row is not cut off at the
    // widget's edge.
    outline.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    painter.setPen(QPen(selected_ ? accent : colours.color(QPalette::Mid), selected_ ? 1.5 : 0.5));
    painter.drawPath(outline);

    // The radio mark.
    const QRect mark(horizontalPadding, verticalPadding + 1, markSize, markSize);
    painter.setPen(QPen(selected_ ? accent : secondary, 1.2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(mark).adjusted(0.5, 0.5, -0.5, -0.5));
    if (selected_) {
        painter.setBrush(accent);
        painter.setPen(Qt::NoPen);
        // The 14 pixel mark inset by 3.5 on each side leaves a dot 7 across inside the ring, whose
        // own inset is 0.5.
        painter.drawEllipse(QRectF(mark).adjusted(3.5, 3.5, -3.5, -3.5));
    }

    // QRect::right() is left + width - 1, here 10 + 14 - 1 = 23, so the text starts at 33. The
    // detail line repeats this sum to stay aligned with the title.
    int x = mark.right() + 10;
    const QFont titleFont = storageClassFont(font(), 13);
    const QFontMetrics titleMetrics(titleFont);
    painter.setFont(titleFont);
    painter.setPen(colours.color(QPalette::WindowText));
    // drawText() with a point places the baseline there, not the top of the text, so the ascent is
    // added. Title, symbol and badge share this baseline.
    const int baseline = verticalPadding + titleMetrics.ascent();
    painter.drawText(x, baseline, title_);
    x += titleMetrics.horizontalAdvance(title_) + 4;
    if (symbolName_) {
        const int size = 10;
        symbolIcon(*symbolName_).paint(&painter, QRect(x, baseline - size, size, size));
        // x moves on past the symbol when there is one, so a badge without a symbol follows the
        // title directly.
        x += size + 4;
    }
    if (badge_) {
        const QFont badgeFont = storageClassFont(font(), 12);
        painter.setFont(badgeFont);
        painter.setPen(secondary);
        painter.drawText(x, baseline, QStringLiteral("- ") + *badge_);
    }
    const QFont detailFont = storageClassFont(font(), 11);
    painter.setFont(detailFont);
    painter.setPen(secondary);
    painter.drawText(mark.right() + 10,
                     verticalPadding + titleMetrics.height() + 2 + QFontMetrics(detailFont).ascent(),
                     detail_);
}

StorageClassNote::StorageClassNote(const QString& text, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(6);
    auto* icon = new QLabel(this);
    icon->setProperty("symbolName", QStringLiteral("exclamationmark.triangle"));
    icon->setPixmap(symbolIcon(QStringLiteral("exclamationmark.triangle")).pixmap(12, 12));
    icon->setAlignment(Qt::AlignTop);
    auto* label = new QLabel(text, this);
    // text() finds the label by this name and uses the result without a null check, so the two
    // names must stay the same.
    label->setObjectName(QStringLiteral("noteText"));
    label->setWordWrap(true);
    label->setFont(storageClassFont(font(), 11));
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(label, 1);
}

QString StorageClassNote::text() const {
    return findChild<QLabel*>(QStringLiteral("noteText"))->text();
}

void StorageClassNote::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor orange(255, 149, 0);
    // A faint tint, so the text on top stays readable.
    orange.setAlphaF(0.12);
    painter.setPen(Qt::NoPen);
    painter.setBrush(orange);
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
}

} // namespace ferrowyn
