// A person uploads a folder through the real main window: they drop it from the desktop onto the
// detail area, watch the progress toast, look at the upload panel and then at the new rows, against
// the local S3 server behind a proxy that holds the uploads until the walk has looked. Setting
// FERROWYN_WALK_SCREENSHOTS to a folder records the walk there as numbered pictures.

#include "app/services/UITestEnvironment.h"
#include "app/transfers/views/UploadView.h"
#include "e2e/ConnectedBucketWalkTest.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QToolButton>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

class UploadWalkTest : public ConnectedBucketWalkTest {
protected:
    UploadWalkTest() { picturePattern_ = "upload-%1-%2"; }

    QLabel* toastTitle() {
        auto* label = run.window->findChild<QLabel*>(QStringLiteral("notification_upload-progress"));
        return label && label->isVisible() ? label : nullptr;
    }
};

TEST_F(UploadWalkTest, DropAFolderWatchItGoUpAndSeeItInTheBucket) {
    S3TestServer& server = *server_;
    HoldingProxy proxy(server.endpoint());
    const std::string bucket = S3TestServer::uniqueBucketName("walk-upload");
    addBucket(bucket);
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
    addConnection(QStringLiteral("Uploads"), proxy.endpoint(), bucket);
    openBucket(bucket, "");
    S3ViewModel& browser = run.session->browser();

    // The uploads wait at the proxy until the walk has looked at them.
    const int held = proxy.hold(
        [bucket](const HoldingProxy::Seen& seen) {
            return seen.method == "PUT" && seen.path().starts_with("/" + bucket + "/Holiday/") &&
                   !seen.path().ends_with("/");
        },
        HoldingProxy::unlimited);

    // Drop the folder from the desktop onto the detail area.
    dropFiles(table()->viewport(), {holiday});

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
    ASSERT_TRUE(runEventLoopUntil([&] { return !browser.transfers().isUploading(); }, 30000));
    ASSERT_TRUE(runEventLoopUntil([&] { return toastTitle() == nullptr; }, 10000));
    for (QLabel* status : panel->findChildren<QLabel*>(QStringLiteral("uploadItemStatus")))
        EXPECT_EQ(status->text(), QStringLiteral("Complete"));
    EXPECT_FALSE(child<QPushButton>(panel, "uploadCancelAll")->isVisible());
    picture("panel-complete");

    // The new rows are in the table, and the server holds the files and the folder markers.
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("Holiday/").isValid(); }, 20000));
    EXPECT_EQ(serverKeys(bucket), (QStringList{QStringLiteral("Holiday/"), QStringLiteral("Holiday/beach.jpg"),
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
    EXPECT_TRUE(runEventLoopUntil([&] { return !browser.transfers().isUploading(); }, 20000));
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
    EXPECT_TRUE(runEventLoopUntil([&] { return !browser.transfers().isUploading(); }, 20000));
    EXPECT_EQ(server.aws({"s3api", "head-object", "--bucket", bucket, "--key", "Trip/map.txt"}).first, 0);
}

TEST_F(UploadWalkTest, CancelARowAndAllFromThePanelThenABulkBatchAndOneMore) {
    S3TestServer& server = *server_;
    HoldingProxy proxy(server.endpoint());
    const std::string bucket = S3TestServer::uniqueBucketName("walk-upload-cancel");
    addBucket(bucket);
    const QString desktop = QString::fromStdString(TempHome::current()->path()) + QStringLiteral("/Desktop");
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    for (const char* name : {"one.txt", "two.txt", "three.txt"})
        write(desktop + QStringLiteral("/Three/") + QLatin1String(name), "bytes");
    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    addConnection(QStringLiteral("Uploads"), proxy.endpoint(), bucket);
    openBucket(bucket, "");
    S3ViewModel& browser = run.session->browser();

    // 1. Three files held at the proxy: Cancel on one row, then Cancel All.
    const int held = proxy.hold(
        [bucket](const HoldingProxy::Seen& seen) {
            return seen.method == "PUT" && seen.path().starts_with("/" + bucket + "/Three/") &&
                   !seen.path().ends_with("/");
        },
        HoldingProxy::unlimited);
    dropFiles(table()->viewport(), {desktop + QStringLiteral("/Three")});
    ASSERT_TRUE(runEventLoopUntil([&] { return run.window->showingUploadPopover(); }, 10000));
    auto* panel = run.window->findChild<UploadView*>(QStringLiteral("uploadView"));
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy.heldCount(held) >= 3; }, 20000));
    QList<QAbstractButton*> rowCancels = panel->findChildren<QAbstractButton*>(QStringLiteral("uploadItemCancel"));
    ASSERT_EQ(rowCancels.size(), 3);
    QTest::mouseClick(rowCancels[0], Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] {
        int cancelled = 0;
        for (QLabel* status : panel->findChildren<QLabel*>(QStringLiteral("uploadItemStatus")))
            cancelled += status->text() == QLatin1String("Cancelled");
        return cancelled == 1;
    }, 10000));
    picture("row-cancelled");
    QTest::mouseClick(child<QPushButton>(panel, "uploadCancelAll"), Qt::LeftButton);
    proxy.release(held);
    ASSERT_TRUE(runEventLoopUntil([&] { return !browser.transfers().isUploading(); }, 20000));
    ASSERT_TRUE(runEventLoopUntil([&] { return toastTitle() == nullptr; }, 10000));
    for (QLabel* status : panel->findChildren<QLabel*>(QStringLiteral("uploadItemStatus")))
        EXPECT_TRUE(status->text() == QLatin1String("Cancelled") || status->text() == QLatin1String("Complete"))
            << status->text().toStdString();
    picture("all-cancelled");
    run.window->setShowingUploadPopover(false);
    browser.clearUploadsIfIdle();

    // 2. A bulk batch (more than 100 files), then one more file: each ends, and nothing stays pending.
    for (int i = 0; i < 101; ++i)
        write(desktop + QStringLiteral("/Bulk/f%1.txt").arg(i, 3, 10, QChar('0')), "bulk");
    dropFiles(table()->viewport(), {desktop + QStringLiteral("/Bulk")});
    ASSERT_TRUE(runEventLoopUntil([&] { return browser.transfers().isBulkUploadMode(); }, 20000));
    ASSERT_TRUE(runEventLoopUntil([&] { return !browser.transfers().isUploading() && toastTitle() == nullptr; }, 60000));
    EXPECT_FALSE(browser.transfers().isBulkUploadMode());
    picture("bulk-done");
    write(desktop + QStringLiteral("/after.txt"), "after");
    dropFiles(table()->viewport(), {desktop + QStringLiteral("/after.txt")});
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("after.txt").isValid(); }, 20000));
    ASSERT_TRUE(runEventLoopUntil([&] { return !browser.transfers().isUploading() && toastTitle() == nullptr; }, 20000));
    EXPECT_FALSE(browser.hasPendingUploads());
    EXPECT_EQ(server.aws({"s3api", "head-object", "--bucket", bucket, "--key", "after.txt"}).first, 0);
}

} // namespace
