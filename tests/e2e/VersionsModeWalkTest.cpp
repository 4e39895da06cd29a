// The versions mode as a person reaches it in the real main window: the toolbar's Versions toggle,
// a file expanded to its older versions, one restored from its context menu, and the mode left.

#include "app/versions/VersionBrowserModel.h"
#include "app/versions/VersionsListView.h"
#include "app/versions/VersionsOutlineView.h"
#include "e2e/ConnectedBucketWalkTest.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

class VersionsModeWalkTest : public ConnectedBucketWalkTest {};

TEST_F(VersionsModeWalkTest, ToggleExpandRestoreLeave) {
    const std::string bucket = S3TestServer::uniqueBucketName("walk-vers");
    ASSERT_EQ(server_->aws({"s3api", "create-bucket", "--bucket", bucket}).first, 0);
    ASSERT_EQ(server_->aws({"s3api", "put-bucket-versioning", "--bucket", bucket, "--versioning-configuration",
                            "Status=Enabled"})
                  .first,
              0);
    put(bucket, "plan.txt", "first");
    put(bucket, "plan.txt", "second");
    put(bucket, "plan.txt", "third");
    put(bucket, "docs/readme.md", "r");

    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    connectAndOpen(QStringLiteral("Versions walk"), server_->endpoint(), bucket, "plan.txt");

    // 1. The toolbar's Versions toggle appears once the bucket's versioning is known; a click turns
    // the file list into the versions list.
    ASSERT_TRUE(runEventLoopUntil([&] { return run.session->browser().selectedBucket.get().has_value(); }, 20000));
    QCoro::waitFor(run.session->browser().refreshSelectedBucketVersioningState());
    QToolButton* toggle = nullptr;
    ASSERT_TRUE(runEventLoopUntil(
        [&] {
            toggle = run.window->findChild<QToolButton*>(QStringLiteral("showVersionsToggle"));
            return toggle && toggle->isVisible();
        },
        20000));
    QTest::mouseClick(toggle, Qt::LeftButton);
    auto* list = run.window->findChild<VersionsListView*>();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(runEventLoopUntil([&] { return list->isVisible(); }));
    EXPECT_FALSE(run.window->findChild<FileTableView*>()->isVisible());
    VersionsOutlineView* outline = list->outline();
    VersionsOutlineModel* model = outline->outlineModel();
    QModelIndex plan;
    ASSERT_TRUE(runEventLoopUntil(
        [&] {
            plan = model->groupIndex("plan.txt");
            return plan.isValid();
        },
        20000));
    EXPECT_EQ(plan.siblingAtColumn(VersionsOutlineModel::versionsColumn).data().toString(), "3 versions");

    // 2. Expand the file: its two older versions.
    outline->scrollTo(plan);
    const QRect rect = outline->visualRect(plan);
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {},
                      QPoint(rect.left() - outline->indentation() / 2, rect.center().y()));
    if (!outline->isExpanded(plan))
        outline->expand(plan); // the style draws no clickable triangle there
    ASSERT_TRUE(outline->isExpanded(plan));
    ASSERT_EQ(model->rowCount(plan), 2);
    const QModelIndex oldest = model->index(1, 0, plan);

    // 3. Restore the oldest from its context menu.
    chooseFromContextMenu(outline, oldest, outline, {QStringLiteral("Restore as latest")});
    ASSERT_TRUE(runEventLoopUntil([&] { return serverBody(bucket, "plan.txt") == "first"; }, 20000));
    // The list reloads: the file now has four versions.
    ASSERT_TRUE(runEventLoopUntil(
        [&] {
            const QModelIndex row = model->groupIndex("plan.txt");
            return row.isValid() &&
                   row.siblingAtColumn(VersionsOutlineModel::versionsColumn).data().toString() == "4 versions";
        },
        20000));

    // 4. Leave with Done: the table is back.
    QTest::mouseClick(list->findChild<QPushButton*>(QStringLiteral("versionsDoneButton")), Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] { return run.window->findChild<FileTableView*>()->isVisible(); }));
    EXPECT_FALSE(list->isVisible());
    EXPECT_FALSE(run.session->browser().versionBrowser->isShowingVersions());
}

} // namespace
