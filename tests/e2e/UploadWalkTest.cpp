// A person uploads a folder through the real main window: they drop it from the desktop onto the
// detail area, watch the progress toast, look at the upload panel and then at the new rows, against
// the local S3 server behind a proxy that holds the uploads until the walk has looked. Setting
// FERROWYN_WALK_SCREENSHOTS to a folder records the walk there as numbered pictures.

#include "app/browser/S3ViewModel.h"
#include "app/connections/ConnectDialog.h"
#include "app/connections/TimeLimitedStep.h"
#include "app/filelist/FileTableModel.h"
#include "app/filelist/FileTableView.h"
#include "app/shell/ShellIcons.h"
#include "app/shell/UITestEnvironment.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarView.h"
#include "app/transfers/UploadView.h"
#include "e2e/WindowTestSupport.h"
#include "services/GuiTestApplication.h"
#include "support/HoldingProxy.h"
#include "support/KeyringSession.h"
#include "support/S3TestServer.h"
#include "support/TempHome.h"

#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

class UploadWalkTest : public ::testing::Test {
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
        QPixmap pixmap = QGuiApplication::platformName() == QLatin1String("xcb")
                             ? QGuiApplication::primaryScreen()->grabWindow(0)
                             : run.window->grab();
        const QString file = QStringLiteral("%1/upload-%2-%3.png").arg(folder).arg(++pictureNumber_, 2, 10, QChar('0')).arg(name);
        EXPECT_TRUE(pixmap.save(file)) << file.toStdString();
    }

    QModelIndex sidebarRow(const QString& identifier) {
        auto* view = run.window->findChild<SidebarView*>(QStringLiteral("sidebar"));
        return view ? findRow(*view->treeView()->model(), SidebarModel::IdentifierRole, identifier) : QModelIndex();
    }
    FileTableView* table() { return run.window->findChild<FileTableView*>(); }
    QModelIndex tableRow(const std::string& key) {
        return findRow(*table()->model(), FileTableModel::KeyRole, QString::fromStdString(key));
    }
    QLabel* toastTitle() {
        auto* label = run.window->findChild<QLabel*>(QStringLiteral("notification_upload-progress"));
        return label && label->isVisible() ? label : nullptr;
    }

    static std::unique_ptr<S3TestServer> server_;
    RunningApp run;
    int pictureNumber_ = 0;
};

std::unique_ptr<S3TestServer> UploadWalkTest::server_;

TEST_F(UploadWalkTest, DropAFolderWatchItGoUpAndSeeItInTheBucket) {
    S3TestServer& server = *server_;
    HoldingProxy proxy(server.endpoint());
    const std::string bucket = S3TestServer::uniqueBucketName("walk-upload");
    ASSERT_EQ(server.aws({"s3api", "create-bucket", "--bucket", bucket}).first, 0);
    // The folder on the desktop: three files, one of them a level down, and a hidden one.
    const QString desktop = QString::fromStdString(TempHome::current()->path()) + QStringLiteral("/Desktop");
    const QString holiday = desktop + QStringLiteral("/Holiday");
    ASSERT_TRUE(QDir().mkpath(holiday + QStringLiteral("/day2")));
    for (const QString& name : {QStringLiteral("/beach.jpg"), QStringLiteral("/notes.txt"),
                                QStringLiteral("/day2/hike.jpg"), QStringLiteral("/.DS_Store")}) {
        QFile file(holiday + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("holiday bytes");
    }

    // Connect through the proxy and open the (empty) bucket.
    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    QTest::mouseClick(child<QPushButton>(run.window, "addConnectionButton"), Qt::LeftButton);
    ConnectDialog* dialog = nullptr;
    ASSERT_TRUE(runEventLoopUntil([&] {
        for (ConnectDialog* shown : run.window->findChildren<ConnectDialog*>())
            if (shown->isVisible())
                dialog = shown;
        return dialog != nullptr;
    }));
    QTest::keyClicks(child<QLineEdit>(dialog, "connectionNameField"), QStringLiteral("Uploads"));
    choose(child<QComboBox>(dialog, "providerPicker"), QStringLiteral("Other"));
    QTest::keyClicks(child<QLineEdit>(dialog, "endpointField"), QString::fromStdString(proxy.endpoint()));
    QTest::keyClicks(child<QLineEdit>(dialog, "accessKeyField"), QString::fromStdString(server.accessKeyId()));
    QTest::keyClicks(child<QLineEdit>(dialog, "secretKeyField"), QString::fromStdString(server.secretAccessKey()));
    choose(child<QComboBox>(dialog, "regionPicker"), QString::fromStdString(server.region()));
    QPointer<ConnectDialog> saving(dialog);
    QTest::mouseClick(child<QPushButton>(dialog, "connectButton"), Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] { return !saving || !saving->isVisible(); }, 20000));
    const QString bucketRowId = QStringLiteral("bucketRow_") + QString::fromStdString(bucket);
    ASSERT_TRUE(runEventLoopUntil([&] { return sidebarRow(bucketRowId).isValid(); }, 20000));
    auto* sidebarTree = run.window->findChild<SidebarView*>(QStringLiteral("sidebar"))->treeView();
    const QModelIndex bucketRow = sidebarRow(bucketRowId);
    sidebarTree->scrollTo(bucketRow);
    QTest::mouseClick(sidebarTree->viewport(), Qt::LeftButton, {}, sidebarTree->visualRect(bucketRow).center());
    S3ViewModel& browser = run.session->browser();
    ASSERT_TRUE(runEventLoopUntil(
        [&] {
            return run.window->detailPageName() == QStringLiteral("files") && browser.selectedBucket.get() &&
                   !browser.isLoadingObjects.get();
        },
        30000));

    // The uploads wait at the proxy until the walk has looked at them.
    const int held = proxy.hold(
        [bucket](const HoldingProxy::Seen& seen) {
            return seen.method == "PUT" && seen.path().starts_with("/" + bucket + "/Holiday/") &&
                   !seen.path().ends_with("/");
        },
        HoldingProxy::unlimited);

    // Drop the folder from the desktop onto the detail area.
    QWidget* target = table()->viewport();
    const QPoint point(target->width() / 2, target->height() - 20);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(holiday)});
    QDragEnterEvent enter(point, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDragMoveEvent move(point, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    ASSERT_TRUE(move.isAccepted());
    QDropEvent drop(QPointF(point), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_TRUE(drop.isAccepted());

    // The toast tells how far the three files are; the upload panel opens with their rows.
    ASSERT_TRUE(runEventLoopUntil([&] { return toastTitle() != nullptr; }, 20000));
    EXPECT_EQ(toastTitle()->text(), QStringLiteral("Uploading 3 files (0%)"));
    ASSERT_TRUE(runEventLoopUntil([&] { return run.window->showingUploadPopover(); }, 10000));
    auto* panel = run.window->findChild<UploadView*>(QStringLiteral("uploadView"));
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy.heldCount(held) >= 3; }, 20000));
    QStringList names;
    for (QLabel* label : panel->findChildren<QLabel*>(QStringLiteral("uploadItemName")))
        names << label->toolTip();
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Holiday/beach.jpg"), QStringLiteral("Holiday/day2/hike.jpg"),
                                  QStringLiteral("Holiday/notes.txt")}));
    for (QLabel* status : panel->findChildren<QLabel*>(QStringLiteral("uploadItemStatus")))
        EXPECT_EQ(status->text(), QStringLiteral("Uploading..."));
    EXPECT_TRUE(child<QPushButton>(panel, "uploadCancelAll")->isVisible());
    picture("panel-uploading");

    proxy.release(held);
    ASSERT_TRUE(runEventLoopUntil([&] { return !browser.isUploading.get(); }, 30000));
    ASSERT_TRUE(runEventLoopUntil([&] { return toastTitle() == nullptr; }, 10000));
    for (QLabel* status : panel->findChildren<QLabel*>(QStringLiteral("uploadItemStatus")))
        EXPECT_EQ(status->text(), QStringLiteral("Complete"));
    EXPECT_FALSE(child<QPushButton>(panel, "uploadCancelAll")->isVisible());
    picture("panel-complete");

    // The new rows are in the table, and the server holds the files and the folder markers.
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("Holiday/").isValid(); }, 20000));
    const auto [status, listing] =
        server.aws({"s3api", "list-objects-v2", "--bucket", bucket, "--query", "Contents[].Key", "--output", "text"});
    ASSERT_EQ(status, 0) << listing;
    QStringList keys = QString::fromStdString(listing).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    keys.sort();
    EXPECT_EQ(keys, (QStringList{QStringLiteral("Holiday/"), QStringLiteral("Holiday/beach.jpg"),
                                 QStringLiteral("Holiday/day2/"), QStringLiteral("Holiday/day2/hike.jpg"),
                                 QStringLiteral("Holiday/notes.txt")}));
    run.window->setShowingUploadPopover(false);
    picture("rows-in-table");

    // The toolbar's Upload: the picker (answered by the UI-test paths) chooses one more file.
    QFile postcard(desktop + QStringLiteral("/postcard.txt"));
    ASSERT_TRUE(postcard.open(QIODevice::WriteOnly));
    postcard.write("wish you were here");
    postcard.close();
    qputenv(UITestEnvironment::testingVariable, "1");
    qputenv(UITestEnvironment::uploadPathVariable, postcard.fileName().toUtf8());
    QTest::mouseClick(child<QToolButton>(run.window, "uploadButton"), Qt::LeftButton);
    qunsetenv(UITestEnvironment::uploadPathVariable);
    qunsetenv(UITestEnvironment::testingVariable);
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("postcard.txt").isValid(); }, 20000));
    EXPECT_TRUE(runEventLoopUntil([&] { return !browser.isUploading.get(); }, 20000));
    EXPECT_EQ(server.aws({"s3api", "head-object", "--bucket", bucket, "--key", "postcard.txt"}).first, 0);

    // The Upload button's menu: a whole folder, chosen in the picker's folder mode.
    ASSERT_TRUE(QDir().mkpath(desktop + QStringLiteral("/Trip")));
    QFile map(desktop + QStringLiteral("/Trip/map.txt"));
    ASSERT_TRUE(map.open(QIODevice::WriteOnly));
    map.write("north");
    map.close();
    auto* uploadFolder = run.window->findChild<QAction*>(QStringLiteral("uploadFolderAction"));
    ASSERT_NE(uploadFolder, nullptr);
    qputenv(UITestEnvironment::testingVariable, "1");
    qputenv(UITestEnvironment::uploadPathVariable, (desktop + QStringLiteral("/Trip")).toUtf8());
    uploadFolder->trigger();
    qunsetenv(UITestEnvironment::uploadPathVariable);
    qunsetenv(UITestEnvironment::testingVariable);
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("Trip/").isValid(); }, 20000));
    EXPECT_TRUE(runEventLoopUntil([&] { return !browser.isUploading.get(); }, 20000));
    EXPECT_EQ(server.aws({"s3api", "head-object", "--bucket", bucket, "--key", "Trip/map.txt"}).first, 0);
}

} // namespace
