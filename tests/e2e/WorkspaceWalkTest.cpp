// A person's walk through workspaces in the real main window: a connection in the first workspace,
// a second workspace made in the manager, a connection added there, then switching back and forth
// from the sidebar's switcher. Setting FERROWYN_WALK_SCREENSHOTS to a folder records the walk there.

#include "app/connections/views/WorkspaceForms.h"
#include "app/connections/views/WorkspaceManagerView.h"
#include "e2e/ConnectedBucketWalkTest.h"

#include <QToolButton>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

// Two servers: the first workspace's (the walk's own) and the second's, a local one whatever server the
// run is set to, so that each workspace's buckets are its own.
class WorkspaceWalkTest : public ConnectedBucketWalkTest {
protected:
    static void SetUpTestSuite() {
        ConnectedBucketWalkTest::SetUpTestSuite();
        workServer_ = S3TestServer::startLocal(S3TestServer::Mode::open);
    }
    static void TearDownTestSuite() {
        workServer_.reset();
        ConnectedBucketWalkTest::TearDownTestSuite();
    }
    WorkspaceWalkTest() { picturePattern_ = "%1-workspaces-%2"; }

    WorkspaceSwitcher* switcher() { return child<WorkspaceSwitcher>(run.window, "workspaceSwitcher"); }
    bool sidebarHas(const QString& identifier) { return sidebarRow(identifier).isValid(); }
    bool shows(const QString& connection, const std::string& bucket) {
        return sidebarHas(QStringLiteral("connectionRow_") + connection) && bucketRow(bucket).isValid();
    }

    static inline std::unique_ptr<S3TestServer> workServer_;
};

TEST_F(WorkspaceWalkTest, ASecondWorkspaceKeepsItsOwnConnections) {
    const std::string homeBucket = S3TestServer::uniqueBucketName("ws-home");
    const std::string workBucket = S3TestServer::uniqueBucketName("ws-work");
    addBucket(homeBucket);
    ASSERT_EQ(workServer_->aws({"s3api", "create-bucket", "--bucket", workBucket}).first, 0);

    // 1. The first workspace, with a connection; the switcher sits at the top of the sidebar.
    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    S3ViewModel& browser = run.session->browser();
    ASSERT_NE(switcher(), nullptr);
    EXPECT_TRUE(switcher()->isVisible());
    EXPECT_EQ(switcher()->labelText(), "Default");
    addConnection(QStringLiteral("Home server"), server_->endpoint(), homeBucket);

    // 2. The manager, from the switcher's "Configure...": create "Work" with the globe.
    chooseInSwitcher(QStringLiteral("Configure..."), "switcher-menu");
    WorkspaceManagerView* manager = nullptr;
    ASSERT_TRUE(runEventLoopUntil([&] {
        manager = switcher()->manager();
        return manager && manager->isVisible();
    }));
    picture("manager");
    QTest::mouseClick(manager->findChild<QToolButton*>(QStringLiteral("addWorkspaceButton")), Qt::LeftButton);
    WorkspaceFormView* form = manager->presentedForm();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(runEventLoopUntil([&] { return form->isVisible(); }));
    QTest::keyClicks(form->nameField(), "Work");
    QTest::mouseClick(form->iconCell(QStringLiteral("globe")), Qt::LeftButton);
    picture("create-form");
    QTest::keyClick(form->nameField(), Qt::Key_Return);
    ASSERT_EQ(browser.workspaces().size(), 2u);
    EXPECT_EQ(browser.workspaces().back().name, "Work");
    EXPECT_EQ(browser.workspaces().back().icon, "globe");
    EXPECT_EQ(browser.currentWorkspace()->name, "Default");
    ASSERT_EQ(manager->rows().size(), 2);

    // The edit form of the new row, seen and cancelled.
    QTest::mouseClick(manager->rows()[1]->findChild<QToolButton*>(QStringLiteral("editWorkspaceButton")),
                      Qt::LeftButton);
    ASSERT_NE(manager->presentedForm(), nullptr);
    ASSERT_TRUE(runEventLoopUntil([&] { return manager->presentedForm()->isVisible(); }));
    picture("edit-form");
    QTest::keyClick(manager->presentedForm()->nameField(), Qt::Key_Escape);
    EXPECT_EQ(manager->presentedForm(), nullptr);
    QTest::mouseClick(manager->findChild<QPushButton*>(QStringLiteral("workspaceManagerDone")), Qt::LeftButton);
    EXPECT_FALSE(switcher()->isShowingManager());

    // 3. Switch to "Work": the sidebar is empty; add a connection there.
    chooseInSwitcher(QStringLiteral("Work"));
    EXPECT_EQ(switcher()->labelText(), "Work");
    ASSERT_TRUE(runEventLoopUntil([&] { return !sidebarHas(QStringLiteral("connectionRow_Home server")); }));
    addConnection(QStringLiteral("Work server"), workServer_->endpoint(), workBucket);
    EXPECT_FALSE(sidebarHas(QStringLiteral("bucketRow_") + QString::fromStdString(homeBucket)));
    picture("work-workspace");

    // 4. Back and forth: each workspace shows its own connection and buckets only.
    for (int round = 0; round < 2; ++round) {
        chooseInSwitcher(QStringLiteral("Default"));
        ASSERT_TRUE(runEventLoopUntil([&] { return shows(QStringLiteral("Home server"), homeBucket); }, 20000));
        EXPECT_FALSE(sidebarHas(QStringLiteral("connectionRow_Work server")));
        EXPECT_FALSE(sidebarHas(QStringLiteral("bucketRow_") + QString::fromStdString(workBucket)));
        EXPECT_EQ(switcher()->labelText(), "Default");

        chooseInSwitcher(QStringLiteral("Work"));
        ASSERT_TRUE(runEventLoopUntil([&] { return shows(QStringLiteral("Work server"), workBucket); }, 20000));
        EXPECT_FALSE(sidebarHas(QStringLiteral("connectionRow_Home server")));
        EXPECT_FALSE(sidebarHas(QStringLiteral("bucketRow_") + QString::fromStdString(homeBucket)));
    }
    ASSERT_EQ(browser.dataSources().size(), 1u);
    EXPECT_EQ(browser.dataSources().front().name, "Work server");
}

} // namespace
