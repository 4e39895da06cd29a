/*
 * Draws a table cell that holds either plain text or a tinted, rounded pill with a symbol. paint
 * lets the widget's style draw the row background, reads the text, style and symbol from the
 * model's roles, and hands them to paintPresentation. There storageClassCellColors settles the
 * colours, and whether it returned a pill colour decides the whole layout: font, insets and symbol
 * slot. sizeHint keeps rows tall enough for the fixed pill height.
 */
#include "app/filelist/StorageClassCellDelegate.h"

#include "app/filelist/FileTableModel.h"
#include "app/widgets/SymbolThemeIcon.h"
#include "app/services/SymbolIcon.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

namespace ferrowyn {

namespace {

bool isDark(const QPalette& palette) {
    // Lightness runs from 0 to 255, so the window colour counts as dark in the lower half of the
    // range.
    return palette.color(QPalette::Window).lightness() < 128;
}

} // namespace

std::optional<QColor> storageClassTagColor(StorageClassTagStyle style, bool dark) {
    switch (style) {
    case StorageClassTagStyle::archived:
        return dark ? QColor(10, 132, 255) : QColor(0, 122, 255);
    case StorageClassTagStyle::restoring:
        return dark ? QColor(255, 159, 10) : QColor(255, 149, 0);
    case StorageClassTagStyle::restored:
        return dark ? QColor(48, 209, 88) : QColor(52, 199, 89);
    default:
        // No colour means no pill: callers treat every other style as bare text.
        return std::nullopt;
    }
}

StorageClassCellColors storageClassCellColors(StorageClassTagStyle style, bool selected,
                                              const QPalette& palette) {
    StorageClassCellColors colors;
    const auto tag = storageClassTagColor(style, isDark(palette));
    if (tag) {
        QColor pill = *tag;
        // On a selected row the pill is nearly opaque so that white text stands out on it.
        // Otherwise it is a faint wash behind text of the same hue.
        pill.setAlphaF(selected ? 0.9f : 0.15f);
        colors.pill = pill;
        colors.text = selected ? QColor(Qt::white) : *tag;
        return colors;
    }
    // Selection is tested before muted, because placeholder grey could be hard to read on the
    // highlight colour.
    if (selected)
        colors.text = palette.color(QPalette::HighlightedText);
    else if (style == StorageClassTagStyle::muted)
        colors.text = palette.color(QPalette::PlaceholderText);
    else
        colors.text = palette.color(QPalette::Text);
    return colors;
}

void StorageClassCellDelegate::paintPresentation(QPainter* painter, const QRect& cell, const QString& text,
                                                 StorageClassTagStyle style,
                                                 const std::optional<QString>& symbolName, bool selected,
                                                 const QPalette& palette, const QFont& baseFont) {
    const auto colors = storageClassCellColors(style, selected, palette);
    const bool tagged = colors.pill.has_value();
    const bool hasSymbolSlot = tagged;
    QFont font = baseFont;
    if (tagged) {
        // pointSizeF is -1 for a font sized in pixels, so there is nothing to subtract from and 9
        // points are used.
        font.setPointSizeF(baseFont.pointSizeF() > 0 ? baseFont.pointSizeF() - 1.5 : 9);
        font.setWeight(QFont::Medium);
    }
    const QFontMetrics metrics(font);
    const int inset = tagged ? 6 : 0;
    const int symbolWidth = hasSymbolSlot ? 12 : 0;
    const int gap = hasSymbolSlot ? 4 : 0;
    const int maxWidth = cell.width() - 6;
    const int fixed = inset * 2 + symbolWidth + gap;
    // A tagged cell 100 wide has maxWidth 94 and fixed 28 (two insets of 6, symbol 12, gap 4),
    // leaving 66 for the label. A label 40 wide then gives a pill of 68. In a cell narrower than
    // the fixed parts the room is held at 0, and the pill is cut to maxWidth.
    const QString label = metrics.elidedText(text, Qt::ElideRight, std::max(0, maxWidth - fixed));
    const int pillWidth = std::min(maxWidth, fixed + metrics.horizontalAdvance(label));
    // In a row 22 high starting at 0, center().y() rounds down to 10, so the pill starts at 2 and
    // leaves 2 pixels free above and below.
    const QRect pill(cell.left() + 3, cell.center().y() - 9 + 1, pillWidth, 18);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (tagged) {
        QPainterPath path;
        path.addRoundedRect(pill, 4, 4);
        painter->fillPath(path, *colors.pill);
    }
    int x = pill.left() + inset;
    if (hasSymbolSlot) {
        const QRect symbolRect(x, pill.center().y() - 6 + 1, 12, 12);
        if (symbolName) {
            const QPixmap pixmap =
                tintedIcon(symbolIcon(*symbolName), 12, painter->device()->devicePixelRatioF(), colors.text);
            if (!pixmap.isNull())
                painter->drawPixmap(symbolRect, pixmap);
        }
        // The slot is skipped even when no symbol was drawn, since pillWidth already includes it.
        x += symbolWidth + gap;
    }
    painter->setFont(font);
    painter->setPen(colors.text);
    // QRect::right() is left + width - 1, hence the + 1. For the pill of 68 starting at 3, right()
    // is 70 and x is 25, which gives exactly the label's 40.
    painter->drawText(QRect(x, pill.top(), pill.right() - inset - x + 1, pill.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, label);
    painter->restore();
}

void StorageClassCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // Text and icon are emptied so that the style paints only the background and selection. Left
    // in, the text would appear a second time under the pill.
    background.text.clear();
    background.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
    const QVariant styleValue = index.data(FileTableModel::ClassStyleRole);
    if (!styleValue.isValid())
        return;
    const QVariant symbol = index.data(FileTableModel::ClassSymbolRole);
    paintPresentation(painter, option.rect, index.data(Qt::DisplayRole).toString(),
                      static_cast<StorageClassTagStyle>(styleValue.toInt()),
                      symbol.isValid() ? std::optional<QString>(symbol.toString()) : std::nullopt,
                      option.state.testFlag(QStyle::State_Selected), option.palette, option.font);
}

QSize StorageClassCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // The pill is 18 high whatever the font, so a small font must not shrink the row below 22.
    size.setHeight(std::max(size.height(), 22));
    return size;
}

} // namespace ferrowyn
