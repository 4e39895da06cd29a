#pragma once

#include <QFont>
#include <QPointF>
#include <QString>
#include <QStyledItemDelegate>
#include <QTextLayout>

#include <cstddef>
#include <memory>
#include <unordered_map>

class QStyle;

namespace ferrowyn {

// Paints the file table's text cells as the style paints them, but lays each text out once: the text
// as shown (elided to the cell), its shaped line and its place in the cell are kept by text, width
// and font, and drawn again from there at every paint. The row's background, selection, icon and
// focus frame are drawn by the style itself. A new width (a column resized), a new font or a new text
// lays the text out afresh; the texts kept are dropped when the font changes or too many are kept.
class FileTableCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    ~FileTableCellDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // The styles whose text drawing this reproduces; others paint every cell through the style.
    static bool drawsTextLike(const QStyle* style);
    // The texts laid out and kept.
    std::size_t keptTextCount() const { return kept_.size(); }

private:
    struct Key {
        QString text;
        int width = 0;
        int height = 0;
        int elideMode = 0;
        int alignment = 0;
        int direction = 0;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    struct Laid {
        std::unique_ptr<QTextLayout> layout; // the text as shown, laid out in its line
        QPointF offset;                      // where it is drawn from the text area's top left
    };
    const Laid& laidOut(const QString& text, const QStyleOptionViewItem& option, const QRect& area) const;

    mutable QFont font_;
    mutable std::unordered_map<Key, Laid, KeyHash> kept_;
};

} // namespace ferrowyn
