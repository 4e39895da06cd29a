/*
 * These tests check that the split view remembers the width of its side pane and animates hiding
 * and showing it. Views made within one test share a settings store, so a width saved by one is
 * read by the next, as across two launches. The window is really shown, because pane sizes and
 * animations depend on layout and a running event loop.
 */
#include "app/preview/views/PreviewSplitView.h"
#include "app/services/UserDefaults.h"
#include "browser/ViewModelTestSupport.h"
#include "services/GuiTestApplication.h"

#include <QTest>

#include <memory>

namespace ferrowyn::test {
namespace {

class PreviewSplitViewTest : public GuiTest {
protected:
    // Each view starts 1200 wide, the number the divider arithmetic in the tests relies on.
    std::unique_ptr<PreviewSplitView> make(bool sideVisible) {
        auto split = std::make_unique<PreviewSplitView>(new QWidget, new QWidget, sideVisible, *defaults);
        split->resize(1200, 600);
        split->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(split.get()));
        return split;
    }
    // Declared once per fixture and kept longer than a single view, which is what lets a second
    // view find the first one's width.
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(uniqueConfigPath("split"));
};

TEST_F(PreviewSplitViewTest, TheSideWidthIsRestoredAtTheNextLaunch) {
    {
        auto split = make(true);
        // With nothing stored yet, the side opens 40 wider than its minimum.
        EXPECT_EQ(split->sizes().value(1), PreviewSplitView::sideMinimumWidth + 40);
        // The user drags the divider: the side pane becomes 520 wide.
        split->setSizes({1200 - 520 - split->handleWidth(), 520});
        // setSizes does not send splitterMoved, so the test sends the signal a real drag would.
        emit split->splitterMoved(1200 - 520, 1);
    }
    auto again = make(true);
    EXPECT_EQ(again->sizes().value(1), 520);
    // Widening the window widens the main pane; the side keeps its width.
    again->resize(1500, 600);
    // Lets the resize and layout events run before the width is read.
    QTest::qWait(20);
    EXPECT_EQ(again->sizes().value(1), 520);
    // The limits hold: never wider than 800.
    defaults->setValue(QString::fromLatin1(PreviewSplitView::autosaveName), 2000);
    // The stored 2000 is out of range and must be cut to the maximum when read.
    EXPECT_EQ(make(true)->sizes().value(1), PreviewSplitView::sideMaximumWidth);
}

TEST_F(PreviewSplitViewTest, HidingAndShowingAnimateAndRepeatsDoNothing) {
    auto split = make(false);
    EXPECT_TRUE(split->isSideCollapsed()) << "starts collapsed, without animation";
    EXPECT_FALSE(split->isAnimating());
    split->setSideVisible(true);
    // The animation counts as running as soon as the call returns, before an event is handled.
    EXPECT_TRUE(split->isAnimating());
    ASSERT_TRUE(runEventLoopUntil([&] { return !split->isAnimating(); }, 2000));
    EXPECT_FALSE(split->isSideCollapsed());
    EXPECT_EQ(split->sizes().value(1), PreviewSplitView::sideMinimumWidth + 40);

    split->setSideVisible(true); // the same value again: nothing
    EXPECT_FALSE(split->isAnimating());

    split->setSideVisible(false);
    EXPECT_TRUE(split->isAnimating());
    ASSERT_TRUE(runEventLoopUntil([&] { return !split->isAnimating(); }, 2000));
    EXPECT_TRUE(split->isSideCollapsed());
}

} // namespace
} // namespace ferrowyn::test
