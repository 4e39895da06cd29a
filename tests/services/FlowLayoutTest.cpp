#include "app/services/views/FlowLayout.h"
#include "GuiTestApplication.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using ferrowyn::FlowLayout;

namespace {

class FixedBox : public QWidget {
public:
    FixedBox(QSize hint, QWidget* parent) : QWidget(parent), hint_(hint) {}
    QSize sizeHint() const override { return hint_; }

private:
    QSize hint_;
};

struct FlowCase {
    const char* name;
    int spacing;
    std::optional<int> width; // absent: an open proposal
    std::vector<QSize> items;
    QSize expectedSize;
    std::vector<QPoint> expectedPositions; // checked when a width is proposed
};

class FlowLayoutTest : public ferrowyn::test::GuiTest {};

TEST_F(FlowLayoutTest, RowsBreakWhereTheNextItemWouldPassTheWidth) {
    const FlowCase cases[] = {
        {"no items", 10, 100, {}, {0, 0}, {}},
        {"open width: one row, a spacing after every item",
         10,
         std::nullopt,
         {{40, 20}, {40, 20}, {40, 20}},
         {150, 20},
         {}},
        {"third item opens a second row",
         10,
         100,
         {{40, 20}, {40, 20}, {40, 20}},
         {100, 50},
         {{0, 0}, {50, 0}, {0, 30}}},
        {"exact fit still fits", 10, 100, {{45, 20}, {45, 20}}, {110, 20}, {{0, 0}, {55, 0}}},
        {"an item wider than the proposal sits alone", 10, 100, {{150, 20}}, {160, 20}, {{0, 0}}},
        {"a wide item between narrow ones",
         10,
         100,
         {{30, 10}, {150, 20}, {30, 10}},
         {160, 60},
         {{0, 0}, {0, 20}, {0, 50}}},
        {"rows are as high as their tallest item, items top-aligned",
         4,
         100,
         {{30, 10}, {30, 26}, {30, 12}, {50, 8}},
         {102, 38},
         {{0, 0}, {34, 0}, {68, 0}, {0, 30}}},
        {"zero spacing",
         0,
         60,
         {{20, 5}, {20, 5}, {20, 5}, {20, 5}},
         {60, 10},
         {{0, 0}, {20, 0}, {40, 0}, {0, 5}}},
    };
    for (const FlowCase& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget parent;
        auto* layout = new FlowLayout(c.spacing, &parent);
        std::vector<FixedBox*> boxes;
        for (const QSize& size : c.items) {
            boxes.push_back(new FixedBox(size, &parent));
            layout->addWidget(boxes.back());
        }
        EXPECT_EQ(layout->sizeThatFits(c.width), c.expectedSize);
        if (!c.width) {
            EXPECT_EQ(layout->sizeHint(), c.expectedSize);
            continue;
        }
        EXPECT_EQ(layout->heightForWidth(*c.width), c.expectedSize.height());
        // Placement breaks rows by the width it is given, whatever room the bounds have below.
        layout->setGeometry(QRect(0, 0, *c.width, 1000));
        ASSERT_EQ(boxes.size(), c.expectedPositions.size());
        for (size_t i = 0; i < boxes.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(boxes[i]->geometry(), QRect(c.expectedPositions[i], c.items[i]));
        }
    }
}

TEST_F(FlowLayoutTest, PlacementStartsAtTheBoundsAndSkipsHiddenWidgets) {
    QWidget parent;
    auto* layout = new FlowLayout(10, &parent);
    auto* first = new FixedBox({40, 20}, &parent);
    auto* hidden = new FixedBox({40, 20}, &parent);
    auto* third = new FixedBox({40, 20}, &parent);
    for (QWidget* box : {first, hidden, third})
        layout->addWidget(box);
    hidden->hide();
    layout->setGeometry(QRect(7, 5, 100, 200));
    EXPECT_EQ(first->geometry(), QRect(7, 5, 40, 20));
    EXPECT_EQ(third->geometry(), QRect(57, 5, 40, 20));
    EXPECT_EQ(layout->sizeThatFits(100), QSize(100, 20));
}

TEST_F(FlowLayoutTest, ItemsCanBeTakenOutAndTheParentWidgetFollowsTheFlow) {
    QWidget parent;
    auto* layout = new FlowLayout(10, &parent);
    for (int i = 0; i < 3; ++i)
        layout->addWidget(new FixedBox({40, 20}, &parent));
    ASSERT_EQ(layout->count(), 3);
    std::unique_ptr<QLayoutItem> taken(layout->takeAt(1));
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(layout->count(), 2);
    EXPECT_EQ(layout->takeAt(5), nullptr);
    EXPECT_EQ(layout->itemAt(-1), nullptr);
    EXPECT_EQ(layout->sizeThatFits(std::nullopt), QSize(100, 20));
    EXPECT_TRUE(layout->hasHeightForWidth());
    EXPECT_EQ(layout->minimumSize().width(), 40);
}

} // namespace
