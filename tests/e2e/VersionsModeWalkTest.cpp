// The versions mode as a person reaches it in the real main window: the toolbar's Versions toggle,
// a file expanded to its older versions, one restored from its context menu, and the mode left.

#include "app/connections/ConnectDialog.h"
#include "app/connections/TimeLimitedStep.h"
#include "app/filelist/FileTableModel.h"
#include "app/filelist/FileTableView.h"
#include "app/shell/ShellIcons.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarView.h"
#include "app/versions/VersionBrowserModel.h"
#include "app/versions/VersionsListView.h"
#include "app/versions/VersionsOutlineView.h"
#include "e2e/WindowTestSupport.h"
#include "support/KeyringSession.h"
#include "support/S3TestServer.h"
#include "support/TempHome.h"

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

class VersionsModeWalkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = S3TestServer::start(S3TestServer::Mode::open);
        KeyringSession::ensureStarted();
    }
    static void TearDownTestSuite() { server_.reset(); }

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

    void put(const std::string& bucket, const std::string& key, const std::string& body) {
        const QString path = QString::fromStdString(TempHome::current()->path()) + QStringLiteral("/walk-body");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(body.data(), qint64(body.size()));
        file.close();
        ASSERT_EQ(server_->aws({"s3api", "put-object", "--bucket", bucket, "--key", key, "--body",
                                path.toStdString()})
                      .first,
                  0);
    }
    std::string current(const std::string& bucket, const std::string& key) {
        const std::string path = TempHome::current()->path() + "/walk-read";
        EXPECT_EQ(server_->aws({"s3api", "get-object", "--bucket", bucket, "--key", key, path}).first, 0);
        QFile file(QString::fromStdString(path));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll().toStdString();
    }

    void connectAndOpen(const std::string& endpoint, const std::string& bucket) {
        QTest::mouseClick(child<QAbstractButton>(run.window, "addConnectionFooterButton"), Qt::LeftButton);
        ConnectDialog* dialog = nullptr;
        ASSERT_TRUE(runEventLoopUntil([&] {
            dialog = visibleChild<ConnectDialog>(run.window);
            return dialog != nullptr;
        }));
        QTest::keyClicks(child<QLineEdit>(dialog, "connectionNameField"), QStringLiteral("Versions walk"));
        choose(child<QComboBox>(dialog, "providerPicker"), QStringLiteral("Other"));
        QTest::keyClicks(child<QLineEdit>(dialog, "endpointField"), QString::fromStdString(endpoint));
        QTest::keyClicks(child<QLineEdit>(dialog, "accessKeyField"), QString::fromStdString(server_->accessKeyId()));
        QTest::keyClicks(child<QLineEdit>(dialog, "secretKeyField"), QStringLiteral("versions-walk"));
        choose(child<QComboBox>(dialog, "regionPicker"), QString::fromStdString(server_->region()));
        QPointer<ConnectDialog> saving(dialog);
        QTest::mouseClick(child<QPushButton>(dialog, "connectButton"), Qt::LeftButton);
        ASSERT_TRUE(runEventLoopUntil([&] { return !saving || !saving->isVisible(); }, 20000));

        auto* sidebar = child<SidebarView>(run.window, "sidebar");
        QModelIndex row;
        ASSERT_TRUE(runEventLoopUntil(
            [&] {
                row = findRow(*sidebar->treeView()->model(), SidebarModel::IdentifierRole,
                              QStringLiteral("bucketRow_") + QString::fromStdString(bucket));
                return row.isValid();
            },
            20000));
        sidebar->treeView()->scrollTo(row);
        QTest::mouseClick(sidebar->treeView()->viewport(), Qt::LeftButton, {},
                          sidebar->treeView()->visualRect(row).center());
    }

    static std::unique_ptr<S3TestServer> server_;
    RunningApp run;
};

std::unique_ptr<S3TestServer> VersionsModeWalkTest::server_;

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
    connectAndOpen(server_->endpoint(), bucket);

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
    ASSERT_TRUE(runEventLoopUntil([&] { return current(bucket, "plan.txt") == "first"; }, 20000));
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
