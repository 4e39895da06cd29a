#include "SidebarTestSupport.h"

#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarView.h"

#include <QGuiApplication>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QScreen>

#include <cstdlib>

namespace ferrowyn::test::sidebar {
namespace {

// Two connections, one open with its buckets and one with a connection issue, and a bucket menu open.
// With FERROWYN_SCREENSHOT_DIR set (scripts/screenshot-sidebar runs this under Xvfb) the pictures are
// saved there.
TEST_F(SidebarTest, SidebarRendersSectionsIssueAndBucketMenu) {
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QStringLiteral("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    stayOffline();
    viewModel->bucketCacheForTesting()[production.id] = {
        bucketNamed("analytics-exports"), bucketNamed("backups-2024"), bucketNamed("prod-logs"),
        bucketNamed("a-very-long-bucket-name-for-media-uploads")};
    viewModel->toggleBucketPin("prod-logs", production.id, false);
    viewModel->hideBucket("backups-2024", production.id, false);
    viewModel->toggleShowHiddenBuckets(production.id);
    viewModel->setExpandedDataSourcesForTesting(std::set<core::Uuid>{production.id});
    ConnectionErrorResolution resolution;
    resolution.title = "Connection timed out";
    resolution.message = "The server did not answer within 10 seconds.";
    resolution.suggestedFix = "Check the endpoint address and your network, then retry.";
    viewModel->connectionStatus().setLoadError(staging.id, "timed out", resolution, false);

    QMainWindow window;
    auto* view = new SidebarView(*controller);
    window.setCentralWidget(view);
    window.resize(300, 460);
    window.show();
    controller->setSelectedBucketItems({{production.id, "prod-logs"}});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(100);
    const QImage column = window.grab().toImage();
    ASSERT_FALSE(column.isNull());

    const QModelIndex row = view->model().bucketIndex(production.id, "prod-logs");
    const QRect rect = view->treeView()->visualRect(row);
    QMenu* menu = view->showContextMenu(row, view->treeView()->viewport()->mapToGlobal(rect.center()));
    ASSERT_NE(menu, nullptr);
    QTest::qWait(200);
    const char* folder = std::getenv("FERROWYN_SCREENSHOT_DIR");
    if (folder) {
        column.save(QString::fromLocal8Bit(folder) + "/sidebar.png");
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = window.frameGeometry().united(menu->geometry()).adjusted(-4, -4, 4, 4);
        screen->grabWindow(0, area.x(), area.y(), area.width(), area.height())
            .save(QString::fromLocal8Bit(folder) + "/sidebar-bucket-menu.png");
    }
    menu->close();

    // The issue popover of the second connection.
    const QModelIndex header = view->model().connectionIndex(staging.id);
    const QRect headerRect = view->treeView()->visualRect(header);
    const QRect badge = SidebarRowDelegate::badgeRect(headerRect, false);
    QTest::mouseClick(view->treeView()->viewport(), Qt::LeftButton, {}, badge.center());
    ASSERT_TRUE(view->issuePopover());
    QTest::qWait(200);
    if (folder) {
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area =
            window.frameGeometry().united(view->issuePopover()->geometry()).adjusted(-4, -4, 4, 4);
        screen->grabWindow(0, area.x(), area.y(), area.width(), area.height())
            .save(QString::fromLocal8Bit(folder) + "/sidebar-issue-popover.png");
    }
    EXPECT_EQ(controller->connectionIssuePopoverDataSourceId(), staging.id);
    view->issuePopover()->close();
}

} // namespace
} // namespace ferrowyn::test::sidebar
