#include "app/filelist/FileTableCellDelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

namespace ferrowyn {

namespace {

// Enough for every cell of a few pages at a few widths; past it the texts are laid out afresh.
constexpr std::size_t maximumKept = 8192;

// Lays the text out in lines of the cell's width, as the style does for an item's text.
QSizeF layOutLines(QTextLayout& layout, int lineWidth) {
    qreal height = 0;
    qreal widthUsed = 0;
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, height));
        height += line.height();
        widthUsed = std::max(widthUsed, line.naturalTextWidth());
    }
    layout.endLayout();
    return {widthUsed, height};
}

} // namespace

FileTableCellDelegate::~FileTableCellDelegate() = default;

std::size_t FileTableCellDelegate::KeyHash::operator()(const Key& key) const {
    std::size_t hash = qHash(key.text);
    for (const int part : {key.width, key.height, key.elideMode, key.alignment, key.direction})
        hash = hash * 31 + static_cast<std::size_t>(part);
    return hash;
}

bool FileTableCellDelegate::drawsTextLike(const QStyle* style) {
    if (!style)
        return false;
    const QString name = style->name();
    return name == u"fusion" || name == u"windows";
}

const FileTableCellDelegate::Laid& FileTableCellDelegate::laidOut(const QString& text,
                                                                  const QStyleOptionViewItem& option,
                                                                  const QRect& area) const {
    if (option.font != font_) {
        kept_.clear();
        font_ = option.font;
    }
    Key key{text,
            area.width(),
            area.height(),
            static_cast<int>(option.textElideMode),
            static_cast<int>(option.displayAlignment),
            static_cast<int>(option.direction)};
    if (const auto found = kept_.find(key); found != kept_.end())
        return found->second;
    if (kept_.size() >= maximumKept)
        kept_.clear();

    QTextOption textOption;
    textOption.setWrapMode(QTextOption::ManualWrap);
    textOption.setTextDirection(option.direction);
    textOption.setAlignment(QStyle::visualAlignment(option.direction, option.displayAlignment));
    // The whole text says whether it is elided, and its height where its line sits in the cell.
    QTextLayout whole(text, option.font);
    whole.setTextOption(textOption);
    layOutLines(whole, area.width());
    const QRect placed = QStyle::alignedRect(Qt::LayoutDirectionAuto, option.displayAlignment,
                                             whole.boundingRect().size().toSize(), area);
    const bool elided = whole.lineCount() > 0 && whole.lineAt(0).naturalTextWidth() > area.width();
    const QString shown =
        elided ? QFontMetrics(option.font).elidedText(text, option.textElideMode, area.width()) : text;

    Laid laid;
    laid.layout = std::make_unique<QTextLayout>(shown, option.font);
    laid.layout->setTextOption(textOption);
    laid.layout->setCacheEnabled(true);
    layOutLines(*laid.layout, area.width());
    laid.offset = QPointF(0, placed.top() - area.top());
    return kept_.emplace(std::move(key), std::move(laid)).first->second;
}

void FileTableCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const QWidget* widget = cell.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // Text in several lines, or with variants to choose from, goes the style's way.
    if (cell.text.isEmpty() || !drawsTextLike(style) ||
        cell.features.testFlag(QStyleOptionViewItem::WrapText) ||
        cell.state.testFlag(QStyle::State_Editing) || cell.text.contains(QChar::LineSeparator) ||
        cell.text.contains(QChar(0x9c))) {
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        return;
    }
    const QString text = cell.text;
    // Without its text the style draws the rest of the cell and lays it out just as with it: the text
    // takes what the icon leaves, whatever its length.
    cell.text = QString();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect area =
        style->subElementRect(QStyle::SE_ItemViewItemText, &cell, widget).adjusted(margin, 0, -margin, 0);
    const Laid& laid = laidOut(text, cell, area);

    QPalette::ColorGroup group =
        cell.state.testFlag(QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !cell.state.testFlag(QStyle::State_Active))
        group = QPalette::Inactive;
    painter->save();
    painter->setClipRect(cell.rect);
    painter->setPen(cell.palette.color(
        group, cell.state.testFlag(QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
    laid.layout->draw(painter, QPointF(area.topLeft()) + laid.offset);
    painter->restore();
}

} // namespace ferrowyn
