#include "SidebarTestSupport.h"

#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarView.h"

#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>

namespace ferrowyn::test::sidebar {
namespace {

int countOf(const std::vector<std::string>& events, const std::string& name) {
    return int(std::count(events.begin(), events.end(), name));
}

TEST_F(SidebarTest, EscapeClearsTheFilterThenHidesItAndKeepsTheSelection) {
    stayOffline();
    viewModel->bucketCacheForTesting()[production.id] = {bucketNamed("alpha"), bucketNamed("beta")};
    viewModel->setExpandedDataSourcesForTesting(std::set<core::Uuid>{production.id});
    SidebarView view(*controller);
    view.resize(280, 500);
    view.show();
    controller->toggleBucketFilter();
    ASSERT_TRUE(view.searchField()->isVisible());
    EXPECT_EQ(view.searchField()->placeholderText(), "Filter (Ctrl+Shift+F)");
    controller->setSelectedBucketItems({{production.id, "alpha"}, {production.id, "beta"}});

    QTest::keyClicks(view.searchField(), "alp");
    EXPECT_EQ(controller->bucketSearchText(), "alp");
    EXPECT_FALSE(view.model().bucketIndex(production.id, "beta").isValid());
    QTest::keyClick(view.searchField(), Qt::Key_Escape);
    EXPECT_EQ(controller->bucketSearchText(), "");
    EXPECT_TRUE(controller->isBucketFilterVisible());
    EXPECT_EQ(controller->selectedBucketItems().size(), 2u);

    QTest::keyClick(view.searchField(), Qt::Key_Escape);
    EXPECT_FALSE(controller->isBucketFilterVisible());
    EXPECT_EQ(countOf(events, "bucket.filter_close_escape"), 1);
    // The filter closes and nothing else: the selected buckets stay.
    EXPECT_EQ(countOf(events, "bucket.selection_clear_escape"), 0);
    EXPECT_EQ(controller->selectedBucketItems().size(), 2u);
}

TEST_F(SidebarTest, ColumnShowsEmptyStateWithoutConnectionsAndRowsWithThem) {
    stayOffline();
    viewModel->setDataSourcesForTesting(std::vector<DataSource>{});
    SidebarView view(*controller);
    auto* body = view.findChild<QStackedWidget*>();
    EXPECT_EQ(body->currentIndex(), 0);
    bool asked = false;
    QObject::connect(controller.get(), &SidebarController::addConnectionRequested, [&] { asked = true; });
    view.findChild<QPushButton*>("addConnectionButton")->click();
    EXPECT_TRUE(asked);
    EXPECT_EQ(countOf(events, "connection.add_empty_state"), 1);
    EXPECT_EQ(countOf(events, "connection.add_prompt"), 1);

    viewModel->setDataSourcesForTesting(std::vector<DataSource>{production, staging});
    viewModel->bucketCacheForTesting()[production.id] = {bucketNamed("alpha")};
    viewModel->setExpandedDataSourcesForTesting(std::set<core::Uuid>{production.id});
    EXPECT_EQ(body->currentIndex(), 1);
    EXPECT_TRUE(view.treeView()->isExpanded(view.model().connectionIndex(production.id)));
    EXPECT_FALSE(view.treeView()->isExpanded(view.model().connectionIndex(staging.id)));
    EXPECT_EQ(view.treeView()->objectName(), "bucketList");

    // Selecting a row in the tree puts its key into the sidebar's selection.
    view.treeView()->selectionModel()->select(view.model().bucketIndex(production.id, "alpha"),
                                              QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(controller->selectedBucketItems(), (BucketSelection{{production.id, "alpha"}}));

    QMenu* menu = view.showContextMenu(view.model().bucketIndex(production.id, "alpha"), QPoint(10, 10));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().front()->property("symbolName").toString(), "pin");
    menu->close();
}

} // namespace
} // namespace ferrowyn::test::sidebar
