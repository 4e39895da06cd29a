#pragma once

#include <QLayout>

#include <memory>
#include <optional>
#include <vector>

namespace ferrowyn {

// Places its items left to right in their order and wraps to a further row when the next item would
// pass the available width, like words in a paragraph. Items are top-aligned in their row and rows
// start at the leading edge. Every query measures the items anew; the layout serves short lists.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(int spacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    int spacing() const;
    void setSpacing(int spacing) override;

    // The size asked for when the width is proposed, or under an open width (one row with every item).
    // A row's width counts one spacing after each of its items, the last one included.
    QSize sizeThatFits(std::optional<int> width) const;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    struct LayoutItem {
        QLayoutItem* item;
        QSize size;
    };
    struct Row {
        std::vector<LayoutItem> items;
        int width = 0;
        int height = 0;
    };

    std::vector<Row> computeRows(std::optional<int> width) const;
    QSize addMargins(QSize size) const;

    std::vector<std::unique_ptr<QLayoutItem>> items_;
    int spacing_;
};

} // namespace ferrowyn
