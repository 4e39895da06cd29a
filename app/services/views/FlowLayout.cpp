/*
 * Arranges child items in wrapping rows, and answers size questions with the same arithmetic that
 * places the items. computeRows() is the one place where wrapping is decided: sizeThatFits() sums
 * up its rows for the size queries, and setGeometry() walks the same rows to position the items.
 * Nothing is cached between calls, so changes to the items or the spacing only need invalidate()
 * to make Qt ask again.
 */
#include "app/services/views/FlowLayout.h"

#include <QWidget>

#include <algorithm>

namespace ferrowyn {

FlowLayout::FlowLayout(int spacing, QWidget* parent) : QLayout(parent), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() = default;

int FlowLayout::spacing() const {
    return spacing_;
}

void FlowLayout::setSpacing(int spacing) {
    spacing_ = spacing;
    invalidate();
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.emplace_back(item);
    invalidate();
}

int FlowLayout::count() const {
    return static_cast<int>(items_.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    if (index < 0 || index >= count())
        return nullptr;
    return items_[static_cast<size_t>(index)].get();
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= count())
        return nullptr;
    // The pointer is released before the slot is erased; otherwise erasing would delete the item
    // that the caller is about to own.
    const auto position = items_.begin() + index;
    QLayoutItem* item = position->release();
    items_.erase(position);
    invalidate();
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const {
    return {};
}

bool FlowLayout::hasHeightForWidth() const {
    return true;
}

std::vector<FlowLayout::Row> FlowLayout::computeRows(std::optional<int> width) const {
    std::vector<Row> rows;
    Row current;
    int x = 0;
    for (const auto& owned : items_) {
        QLayoutItem* item = owned.get();
        // Hidden widgets take no room, as in Qt's own layouts.
        if (item->isEmpty())
            continue;
        const QSize size = item->sizeHint();
        // x already includes the spacing after the previous item. With width 100, spacing 8 and
        // three items 40 wide, the second ends at 48 + 40 = 88 and fits; the third would end at 96
        // + 40 = 136 and wraps. The check for an empty row lets an item wider than the whole width
        // have a row to itself instead of leaving an empty row before it.
        if (width && x + size.width() > *width && !current.items.empty()) {
            current.width = x;
            rows.push_back(std::move(current));
            current = Row{};
            x = 0;
        }
        current.items.push_back({item, size});
        x += size.width() + spacing_;
        current.height = std::max(current.height, size.height());
    }
    if (!current.items.empty()) {
        current.width = x;
        rows.push_back(std::move(current));
    }
    return rows;
}

QSize FlowLayout::sizeThatFits(std::optional<int> width) const {
    const std::vector<Row> rows = computeRows(width);
    if (rows.empty())
        return {0, 0};
    int widest = 0;
    int height = 0;
    for (const Row& row : rows) {
        widest = std::max(widest, row.width);
        height += row.height + spacing_;
    }
    // Spacing belongs between rows only, so the last one is taken off: rows 20 and 30 high with
    // spacing 8 give 28 + 38 - 8 = 58.
    return {widest, std::max(0, height - spacing_)};
}

QSize FlowLayout::addMargins(QSize size) const {
    const QMargins margins = contentsMargins();
    return size.grownBy(margins);
}

int FlowLayout::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    return addMargins(sizeThatFits(width - margins.left() - margins.right())).height();
}

QSize FlowLayout::sizeHint() const {
    return addMargins(sizeThatFits(std::nullopt));
}

QSize FlowLayout::minimumSize() const {
    // The narrowest useful width holds the widest item alone in its row.
    int widest = 0;
    for (const auto& item : items_) {
        if (!item->isEmpty())
            widest = std::max(widest, item->sizeHint().width());
    }
    const QSize size = sizeThatFits(widest);
    // The width is the widest item itself, because size.width() would also count the spacing after
    // it.
    return addMargins({widest, size.height()});
}

void FlowLayout::setGeometry(const QRect& rect) {
    // The base class stores the rectangle that contentsRect() reads next, so this call has to come
    // first.
    QLayout::setGeometry(rect);
    const QRect bounds = contentsRect();
    int y = bounds.top();
    for (const Row& row : computeRows(bounds.width())) {
        int x = bounds.left();
        for (const LayoutItem& placed : row.items) {
            placed.item->setGeometry(QRect(QPoint(x, y), placed.size));
            x += placed.size.width() + spacing_;
        }
        y += row.height + spacing_;
    }
}

} // namespace ferrowyn
