// A person changes a file's storage class and tries to preview an archived file in the real main
// window, against the local S3 server.

#include "app/filelist/FileTableColumns.h"
#include "app/preview/views/FilePreviewContent.h"
#include "app/storage/S3Service.h"
#include "app/storageclass/views/ArchivedPreviewBlockedView.h"
#include "app/storageclass/views/ChangeStorageClassSheet.h"
#include "app/storageclass/views/RestoreArchiveSheet.h"
#include "app/storageclass/views/StorageClassChoiceRow.h"
#include "app/storageclass/views/StorageClassReportSheet.h"
#include "e2e/ConnectedBucketWalkTest.h"
#include "support/CurlFetch.h"
#include "support/S3TestCredentials.h"
#include "support/S3TestServerName.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

class StorageClassWalkTest : public ConnectedBucketWalkTest {
protected:
    StorageClassWalkTest() {
        picturesVariable_ = "FERROWYN_STORAGECLASS_SCREENSHOTS";
        picturePattern_ = "%2";
        grabScreen_ = false;
    }

    // Reads the text of the Class cell from the table's model, not from the screen, so it works
    // whether or not the column is visible. A key with no row gives an empty string, which lets a
    // polling loop call it while the row is absent.
    QString classTag(const std::string& key) {
        const QModelIndex row = tableRow(key);
        return row.isValid() ? row.siblingAtColumn(classColumn).data().toString() : QString();
    }
    void connectAndOpen(const std::string& bucket, const std::string& firstKey) {
        addConnection(QStringLiteral("Classes"), server_->endpoint(), bucket);
        standInForAmazon();
        openBucket(bucket, firstKey);
    }
    // Null while the window has no preview pane, so callers test it first and look it up again on
    // each poll.
    FilePreviewContent* pane() { return run.window->findChild<FilePreviewContent*>(); }
};

} // namespace

// The four steps share one window and build on each other: step 1 changes budget.txt, step 2 takes
// notes.txt and tax-2019.txt, and steps 3 and 4 use old-photos.txt, which must still be archived
// by then.
TEST_F(StorageClassWalkTest, ChangeAFilesClassAndTryToPreviewAnArchivedFile) {
    const std::string bucket = S3TestServer::uniqueBucketName("walk-class");
    addBucket(bucket);
    {
        // These two are uploaded with no class named, so they start as Standard, which the first
        // tag check confirms.
        S3Service service(credentialsFor(*server_));
        service.uploadFile("Quarter one\n", "budget.txt", bucket, "text/plain");
        service.uploadFile("second\n", "notes.txt", bucket, "text/plain");
    }
    // Without a --body the command stores an empty object; only the class matters for the archived
    // files, since their content is never read.
    ASSERT_EQ(server_
                  ->aws({"s3api", "put-object", "--bucket", bucket, "--key", "old-photos.txt",
                         "--storage-class", "GLACIER"})
                  .first,
              0);
    ASSERT_EQ(server_
                  ->aws({"s3api", "put-object", "--bucket", bucket, "--key", "tax-2019.txt",
                         "--storage-class", "DEEP_ARCHIVE"})
                  .first,
              0);
    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    connectAndOpen(bucket, "budget.txt");
    FileTableView* rows = table();
    EXPECT_EQ(classTag("budget.txt"), QStringLiteral("Standard"));
    EXPECT_EQ(classTag("old-photos.txt"), QStringLiteral("Glacier Flexible"));
    // The Class column shown, as the header's column menu saves it.
    saveColumnVisibility(rows->defaults(), {{"class", false}});
    // The visibility was only written to the table's defaults; this makes the open table take it
    // up.
    rows->applyColumnVisibility();
    runEventLoop(100);
    // The short event loop run before this lets the header lay out the new column, so the maximum
    // read here includes it and the picture shows the right-hand end of the table.
    rows->horizontalScrollBar()->setValue(rows->horizontalScrollBar()->maximum());
    picture("file-table-class-tags", rows);

    // 1. Change the class of one file through its context menu and the sheet.
    click(rows, tableRow("budget.txt"));
    chooseFromContextMenu(rows, tableRow("budget.txt"), run.window,
                          {QStringLiteral("Change storage class...")});
    auto* sheet = shownChild<ChangeStorageClassSheet>();
    ASSERT_NE(sheet, nullptr);
    auto* option = child<StorageClassChoiceRow>(sheet, "storageClassOption_GLACIER_IR");
    auto* standard = child<StorageClassChoiceRow>(sheet, "storageClassOption_STANDARD");
    // The class the file already has is marked as current and disabled, so it can't be chosen as a
    // change to itself.
    EXPECT_EQ(standard->titleLine(), QStringLiteral("Standard \u00B7 current"));
    EXPECT_FALSE(standard->isEnabled());
    QTest::mouseClick(option, Qt::LeftButton);
    // Comparing the whole vector also proves that this is the only note: a single unarchived file
    // gets no line about skipped files.
    EXPECT_EQ(sheet->notes(),
              std::vector<QString>{QStringLiteral(
                  "This file is billed for at least 90 days, even if you delete or change it sooner.")});
    picture("change-class-sheet", sheet);
    // The sheet may be deleted as it closes. The QPointer then turns null, where the raw pointer
    // would dangle in the wait below.
    QPointer<ChangeStorageClassSheet> closing(sheet);
    QTest::mouseClick(child<QPushButton>(sheet, "changeStorageClassConfirm"), Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] { return !closing || !closing->isVisible(); }, 20000));
    ASSERT_TRUE(runEventLoopUntil(
        [&] { return classTag("budget.txt") == QStringLiteral("Glacier Instant Retrieval"); }, 20000))
        << classTag("budget.txt").toStdString();
    EXPECT_EQ(serverClass(bucket, "budget.txt"), "GLACIER_IR");

    // 2. A change of several files with an archived one among them: the archived file is skipped.
    rows->selectionModel()->clearSelection();
    // Select adds to the selection without clearing it, so the second pass keeps the first row.
    // Step 1 left budget.txt selected, hence the clearing beforehand; otherwise the menu would
    // count 3 files.
    for (const char* key : {"notes.txt", "tax-2019.txt"})
        rows->selectionModel()->select(tableRow(key),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The menu counts the archived file too; only the sheet says that it will be skipped.
    chooseFromContextMenu(rows, tableRow("notes.txt"), run.window,
                          {QStringLiteral("Change storage class of 2 files...")});
    sheet = shownChild<ChangeStorageClassSheet>();
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(child<StorageClassChoiceRow>(sheet, "storageClassOption_STANDARD_IA"), Qt::LeftButton);
    // Fatal on purpose, since back() on an empty vector is undefined. Only the last note is
    // compared, as the chosen class may add notes of its own before it.
    ASSERT_FALSE(sheet->notes().empty());
    EXPECT_EQ(sheet->notes().back(), QStringLiteral("1 archived file will be skipped."));
    closing = sheet;
    QTest::mouseClick(child<QPushButton>(sheet, "changeStorageClassConfirm"), Qt::LeftButton);
    ASSERT_TRUE(
        runEventLoopUntil([&] { return classTag("notes.txt") == QStringLiteral("Standard-IA"); }, 20000));
    EXPECT_EQ(serverClass(bucket, "tax-2019.txt"), "DEEP_ARCHIVE");
    S3ViewModel& browser = run.session->browser();
    // The row's tag can change before the batch has ended, so the summary notification is read
    // only once the batch is no longer running.
    ASSERT_TRUE(runEventLoopUntil([&] { return !browser.isStorageClassBatchRunning(); }, 20000));
    // A copy, so the title and callback stay usable even if the manager's list changes.
    const NotificationItem last = browser.notificationManager()->notifications().back();
    // Two files were selected and one was skipped, so the title counts 1.
    EXPECT_EQ(last.title, QStringLiteral("Changed 1 file to Standard-IA"));
    ASSERT_TRUE(last.onInfoClick);
    // Calls the notification's action directly instead of clicking the toast, which opens the
    // report.
    last.onInfoClick();
    auto* report = shownChild<StorageClassReportSheet>();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->report().entries.front().reason, "Archived - restore first");
    picture("storage-class-report", report);
    QPointer<StorageClassReportSheet> shownReport(report);
    QTest::mouseClick(child<QPushButton>(report, "reportDone"), Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] { return !shownReport || !shownReport->isVisible(); }));

    // 3. Select an archived file: the preview pane refuses it and offers a restore.
    rows->selectionModel()->clearSelection();
    click(rows, tableRow("old-photos.txt"));
    ASSERT_TRUE(
        runEventLoopUntil([&] { return pane() && pane()->shownState() == QLatin1String("blocked"); }, 20000));
    auto* blocked = run.window->findChild<ArchivedPreviewBlockedView*>();
    ASSERT_NE(blocked, nullptr);
    EXPECT_EQ(blocked->headline(), QStringLiteral("This file is in Glacier Flexible"));
    EXPECT_EQ(blocked->message(), QStringLiteral("Restore it before you preview or download it."));
    picture("archived-preview-blocked");

    // 4. The Preview command on it is refused with the alert, whose Restore... opens the restore sheet.
    chooseFromContextMenu(rows, tableRow("old-photos.txt"), run.window, {QStringLiteral("Preview")});
    QMessageBox* alert = shownChild<QMessageBox>();
    ASSERT_NE(alert, nullptr);
    // The sentence may stand in either text of the message box, so the informative text is used
    // when there is one and the main text otherwise.
    EXPECT_EQ(alert->informativeText().isEmpty() ? alert->text() : alert->informativeText(),
              QStringLiteral("This file is in Glacier Flexible. Restore it before you preview it."));
    QPushButton* restore = nullptr;
    // The button is found by its label; with no match the pointer stays null and the assertion
    // below stops the test before the click.
    for (QAbstractButton* button : alert->buttons())
        if (button->text() == QStringLiteral("Restore..."))
            restore = static_cast<QPushButton*>(button);
    ASSERT_NE(restore, nullptr);
    QTest::mouseClick(restore, Qt::LeftButton);
    auto* restoreSheet = shownChild<RestoreArchiveSheet>();
    ASSERT_NE(restoreSheet, nullptr);
    EXPECT_EQ(restoreSheet->availableTiers().size(), 3u);
    picture("restore-archive-sheet", restoreSheet);
    // Placed after the checks of the alert and the sheet, so these still run on a server that
    // can't restore; only the request itself is left out.
    if (externalServerIs(cephRgw16))
        GTEST_SKIP() << "Ceph RGW 16.2.15 answers RestoreObject with 501: it offers no restore";
    QPointer<RestoreArchiveSheet> restoring(restoreSheet);
    QTest::mouseClick(child<QPushButton>(restoreSheet, "restoreArchiveConfirm"), Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] { return !restoring || !restoring->isVisible(); }, 20000));
    // While a restore is under way the tag reads Restoring in place of the class name.
    ASSERT_TRUE(
        runEventLoopUntil([&] { return classTag("old-photos.txt") == QStringLiteral("Restoring"); }, 20000));
}

// A public page under a customer key changes class from its menu; its "Copy URL" link still answers
// anyone (curl, with no credentials), and the server still holds it under that key.
TEST_F(StorageClassWalkTest, ChangeThePublicFilesClassAndItsCopiedURLStillAnswers) {
    if (externalServerIs(cephRgw16))
        GTEST_SKIP() << "Ceph RGW 16.2.15 has no key management service here and refuses aws:kms encryption";
    const std::string bucket = S3TestServer::uniqueBucketName("walk-public");
    ASSERT_EQ(server_->aws({"s3api", "create-bucket", "--bucket", bucket}).first, 0);
    const std::string kmsKey = "arn:aws:kms:us-east-1:123456789012:key/99998888-7777-6666-5555-444433332222";
    // S3 changes a class by copying the object onto itself, and a copy drops the ACL and the KMS
    // key unless they are stated again. The object therefore starts with both, and with a content
    // type, for the checks at the end.
    put(bucket, "index.html", "<p>hello</p>",
        {"--acl", "public-read", "--server-side-encryption", "aws:kms", "--ssekms-key-id", kmsKey, "--content-type",
         "text/html"});
    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    addConnection(QStringLiteral("Classes"), server_->endpoint(), bucket);
    const DataSource local = standInForAmazon();
    openBucket(bucket, "index.html");
    // A fatal assertion inside a helper returns only from that helper, so the test has to stop
    // itself here.
    if (HasFatalFailure())
        return;
    FileTableView* rows = table();

    click(rows, tableRow("index.html"));
    chooseFromContextMenu(rows, tableRow("index.html"), run.window, {QStringLiteral("Change storage class...")});
    auto* sheet = shownChild<ChangeStorageClassSheet>();
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(child<StorageClassChoiceRow>(sheet, "storageClassOption_STANDARD_IA"), Qt::LeftButton);
    QPointer<ChangeStorageClassSheet> closing(sheet);
    QTest::mouseClick(child<QPushButton>(sheet, "changeStorageClassConfirm"), Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] { return !closing || !closing->isVisible(); }, 20000));
    ASSERT_TRUE(
        runEventLoopUntil([&] { return classTag("index.html") == QStringLiteral("Standard-IA"); }, 20000));
    EXPECT_EQ(serverClass(bucket, "index.html"), "STANDARD_IA");
    // Nothing the object had was lost on the way.
    ASSERT_TRUE(runEventLoopUntil([&] { return toastShown(QStringLiteral("Storage class changed")); }));
    for (const NotificationItem& item : run.session->browser().notificationManager()->notifications())
        if (item.title == QLatin1String("Storage class changed")) {
            EXPECT_EQ(item.type, NotificationType::success);
            // A missing message is compared as an empty string and so fails the check.
            EXPECT_EQ(item.message.value_or(QString()), QStringLiteral("Now Standard-IA"));
        }

    // The link is the connection's own address: the stand-in for Amazon ends here.
    run.session->browser().setCurrentDataSourceForTesting(local);
    // Emptied first, so text left from earlier can't pass for the copied link.
    QGuiApplication::clipboard()->clear();
    chooseFromContextMenu(rows, tableRow("index.html"), rows, {"Copy", "Copy URL"});
    const QString url = QGuiApplication::clipboard()->text();
    EXPECT_EQ(url, QString::fromStdString(server_->endpoint() + "/" + bucket + "/index.html"));
    EXPECT_EQ(fetchWithCurl(url.toStdString()), "<p>hello</p>");
    const auto [status, head] = server_->aws({"s3api", "head-object", "--bucket", bucket, "--key", "index.html"});
    ASSERT_EQ(status, 0) << head;
    // A field absent from the answer reads as an empty string, so a lost key shows up as a plain
    // mismatch, not an exception.
    EXPECT_EQ(nlohmann::json::parse(head).value("SSEKMSKeyId", ""), kmsKey);
    EXPECT_EQ(nlohmann::json::parse(head).value("ContentType", ""), "text/html");
}
