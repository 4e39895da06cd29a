// A person's walk through workspaces in the real main window: a connection in the first workspace,
// a second workspace made in the manager, a connection added there, then switching back and forth
// from the sidebar's switcher. Setting FERROWYN_WALK_SCREENSHOTS to a folder records the walk there.

#include "app/browser/S3ViewModel.h"
#include "app/connections/ConnectDialog.h"
#include "app/connections/TimeLimitedStep.h"
#include "app/connections/WorkspaceForms.h"
#include "app/connections/WorkspaceManagerView.h"
#include "app/connections/WorkspaceSwitcher.h"
#include "app/shell/ShellIcons.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarView.h"
#include "e2e/WindowTestSupport.h"
#include "services/GuiTestApplication.h"
#include "support/KeyringSession.h"
#include "support/S3TestServer.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

class WorkspaceWalkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        homeServer_ = S3TestServer::start(S3TestServer::Mode::open);
        workServer_ = S3TestServer::start(S3TestServer::Mode::open);
        KeyringSession::ensureStarted();
    }
    static void TearDownTestSuite() {
        homeServer_.reset();
        workServer_.reset();
    }
    void SetUp() override {
        ASSERT_NE(guiApplication(), nullptr);
        QApplication::setOrganizationName(QStringLiteral("Ferrowyn"));
        QApplication::setApplicationName(QStringLiteral("Ferrowyn"));
        ShellIcons::installFallbackTheme();
    }
    void TearDown() override {
        run.quit();
        runEventLoopUntil([] { return TimeLimitedStepThreads::instance().idle(); }, 30000);
        QCoreApplication::processEvents();
        flushDeferredDeletes();
    }

    void picture(const char* name) {
        const QString folder = qEnvironmentVariable("FERROWYN_WALK_SCREENSHOTS");
        if (folder.isEmpty())
            return;
        runEventLoop(300);
        QDir().mkpath(folder);
        const QPixmap pixmap = QGuiApplication::platformName() == QLatin1String("xcb")
                                   ? QGuiApplication::primaryScreen()->grabWindow(0)
                                   : run.window->grab();
        const QString file = QStringLiteral("%1/%2-workspaces-%3.png").arg(folder).arg(++picture_, 2, 10, QChar('0')).arg(name);
        EXPECT_TRUE(pixmap.save(file)) << file.toStdString();
    }

    SidebarView* sidebar() { return child<SidebarView>(run.window, "sidebar"); }
    WorkspaceSwitcher* switcher() { return child<WorkspaceSwitcher>(run.window, "workspaceSwitcher"); }
    bool sidebarHas(const QString& identifier) {
        SidebarView* view = sidebar();
        return view && findRow(*view->treeView()->model(), SidebarModel::IdentifierRole, identifier).isValid();
    }
    bool shows(const QString& connection, const std::string& bucket) {
        return sidebarHas(QStringLiteral("connectionRow_") + connection) &&
               sidebarHas(QStringLiteral("bucketRow_") + QString::fromStdString(bucket));
    }

    // Opens the switcher's menu with a click and chooses the item with this text.
    void chooseInSwitcher(const QString& text, const char* pictureName = nullptr) {
        QTest::mouseClick(switcher(), Qt::LeftButton);
        QMenu* menu = switcher()->openMenu();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(runEventLoopUntil([&] { return menu->isVisible(); }));
        if (pictureName)
            picture(pictureName);
        for (QAction* action : menu->actions())
            if (action->text().section(QLatin1Char('\t'), 0, 0) == text) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        FAIL() << "no item " << text.toStdString();
    }

    // Adds a connection to the server through the sheet, from the sidebar's empty state or footer.
    void addConnection(const S3TestServer& server, const QString& name, const std::string& bucket) {
        auto* empty = run.window->findChild<QPushButton*>(QStringLiteral("addConnectionButton"));
        QAbstractButton* button = empty && empty->isVisible()
                                      ? static_cast<QAbstractButton*>(empty)
                                      : child<QAbstractButton>(run.window, "addConnectionFooterButton");
        QTest::mouseClick(button, Qt::LeftButton);
        ConnectDialog* dialog = nullptr;
        ASSERT_TRUE(runEventLoopUntil([&] {
            for (ConnectDialog* d : run.window->findChildren<ConnectDialog*>())
                if (d->isVisible())
                    dialog = d;
            return dialog != nullptr;
        }));
        QTest::keyClicks(child<QLineEdit>(dialog, "connectionNameField"), name);
        choose(child<QComboBox>(dialog, "providerPicker"), QStringLiteral("Other"));
        QTest::keyClicks(child<QLineEdit>(dialog, "endpointField"), QString::fromStdString(server.endpoint()));
        QTest::keyClicks(child<QLineEdit>(dialog, "accessKeyField"), QString::fromStdString(server.accessKeyId()));
        QTest::keyClicks(child<QLineEdit>(dialog, "secretKeyField"),
                         QString::fromStdString(server.secretAccessKey()));
        choose(child<QComboBox>(dialog, "regionPicker"), QString::fromStdString(server.region()));
        QPointer<ConnectDialog> saving(dialog);
        QTest::mouseClick(child<QPushButton>(dialog, "connectButton"), Qt::LeftButton);
        ASSERT_TRUE(runEventLoopUntil([&] { return !saving || !saving->isVisible(); }, 20000));
        ASSERT_TRUE(runEventLoopUntil([&] { return shows(name, bucket); }, 20000));
    }

    static inline std::unique_ptr<S3TestServer> homeServer_;
    static inline std::unique_ptr<S3TestServer> workServer_;
    RunningApp run;
    int picture_ = 0;
};

TEST_F(WorkspaceWalkTest, ASecondWorkspaceKeepsItsOwnConnections) {
    const std::string homeBucket = S3TestServer::uniqueBucketName("ws-home");
    const std::string workBucket = S3TestServer::uniqueBucketName("ws-work");
    ASSERT_EQ(homeServer_->aws({"s3api", "create-bucket", "--bucket", homeBucket}).first, 0);
    ASSERT_EQ(workServer_->aws({"s3api", "create-bucket", "--bucket", workBucket}).first, 0);

    // 1. The first workspace, with a connection; the switcher sits at the top of the sidebar.
    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    S3ViewModel& browser = run.session->browser();
    ASSERT_NE(switcher(), nullptr);
    EXPECT_TRUE(switcher()->isVisible());
    EXPECT_EQ(switcher()->labelText(), "Default");
    addConnection(*homeServer_, QStringLiteral("Home server"), homeBucket);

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
    ASSERT_EQ(browser.workspaces->size(), 2u);
    EXPECT_EQ(browser.workspaces->back().name, "Work");
    EXPECT_EQ(browser.workspaces->back().icon, "globe");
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
    addConnection(*workServer_, QStringLiteral("Work server"), workBucket);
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
    ASSERT_EQ(browser.dataSources->size(), 1u);
    EXPECT_EQ(browser.dataSources->front().name, "Work server");
}

} // namespace
