#pragma once

#include "app/storageclass/StorageClassPresentation.h"

#include <QColor>
#include <QStyledItemDelegate>

#include <optional>

namespace ferrowyn {

// The colours of one class cell: the pill (none for plain and muted text) and the text and symbol.
struct StorageClassCellColors {
    std::optional<QColor> pill; // with its alpha: 0.15, or 0.9 on a selected row
    QColor text;
};

// Blue, orange and green for archived, restoring and restored, in the palette's light or dark form.
std::optional<QColor> storageClassTagColor(StorageClassTagStyle style, bool dark);
StorageClassCellColors storageClassCellColors(StorageClassTagStyle style, bool selected,
                                              const QPalette& palette);

// Paints the Class column: plain or muted text, or a rounded pill with a symbol for archive states.
// Folders and placeholder rows have no presentation and stay blank.
class StorageClassCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Draws one presentation into a rectangle (the cell's content without the row background).
    static void paintPresentation(QPainter* painter, const QRect& cell, const QString& text,
                                  StorageClassTagStyle style, const std::optional<QString>& symbolName,
                                  bool selected, const QPalette& palette, const QFont& baseFont);
};

} // namespace ferrowyn
