// A person moves rows of the file table onto a folder row: the one-time explanation, the replace
// prompt, the progress notice with its Cancel, the moved rows, and what the server holds afterwards; then
// a move whose source went away meanwhile ends with the failure notice. Setting
// FERROWYN_WALK_SCREENSHOTS to a folder records the walk there as numbered pictures.

#include "e2e/ConnectedBucketWalkTest.h"

#include <QLabel>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

class MoveWalkTest : public ConnectedBucketWalkTest {
protected:
    MoveWalkTest() { picturePattern_ = "%1-move-%2"; }

    QString moveNotice() {
        auto* title = run.window->findChild<QLabel*>(QStringLiteral("notification_move-operation"));
        if (!title || !title->isVisible())
            return {};
        QString text = title->text();
        if (auto* message = title->parentWidget()->findChild<QLabel*>(QStringLiteral("notificationMessage")))
            text += QStringLiteral(": ") + message->text();
        return text;
    }
};

} // namespace

TEST_F(MoveWalkTest, TwoFilesAndAFolderDraggedOntoAFolderRow) {
    const std::string bucket = S3TestServer::uniqueBucketName("walk-move");
    ASSERT_EQ(server_->aws({"s3api", "create-bucket", "--bucket", bucket}).first, 0);
    const QString upload = QDir::tempPath() + QStringLiteral("/ferrowyn-move-walk.txt");
    {
        QFile file(upload);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("walk");
    }
    for (const char* key : {"inbox/a.txt", "inbox/b.txt", "inbox/photos/one.jpg", "inbox/photos/two.jpg",
                            "inbox/keep.txt", "archive/a.txt"})
        ASSERT_EQ(server_->aws({"s3", "cp", "--only-show-errors", upload.toStdString(), std::string("s3://") + bucket + "/" + key}).first, 0);

    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    connectAndOpen(QStringLiteral("Local server"), server_->endpoint(), bucket, "inbox/");
    table()->expand(tableRow("inbox/"));
    table()->expand(tableRow("archive/"));
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("inbox/photos/").isValid(); }));

    expectAlerts({{QStringLiteral("Move items safely"), QStringLiteral("Continue"), "explanation", true},
                  {QStringLiteral("Replace existing items?"), QStringLiteral("Replace"), "replace-prompt", false}});
    dragOnto({"inbox/a.txt", "inbox/b.txt", "inbox/photos/"}, "archive/");
    bool sawProgress = false;
    bool sawCancel = false;
    ASSERT_TRUE(runEventLoopUntil(
        [&] {
            const QString notice = moveNotice();
            if (notice.startsWith(QStringLiteral("Moving 4 files: Copying")) && !sawCancel) {
                sawProgress = true;
                auto* cancel = run.window->findChild<QWidget*>(QStringLiteral("notification_cancel_move-operation"));
                sawCancel = cancel && cancel->isVisible();
                if (sawCancel)
                    picture("progress-with-cancel");
            }
            return notice == QStringLiteral("Files moved");
        },
        60000))
        << moveNotice().toStdString();
    EXPECT_TRUE(sawProgress);
    EXPECT_EQ(answeredAlerts_, (std::vector<std::string>{"Move items safely", "Replace existing items?"}));
    picture("moved");

    // The rows followed the move, and the server holds exactly the moved keys.
    ASSERT_TRUE(runEventLoopUntil([&] { return !run.session->browser().isProcessingFiles.get(); }));
    table()->expand(tableRow("archive/"));
    table()->expand(tableRow("archive/photos/"));
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("archive/photos/two.jpg").isValid(); }, 20000));
    EXPECT_FALSE(tableRow("inbox/a.txt").isValid());
    EXPECT_TRUE(tableRow("inbox/keep.txt").isValid());
    EXPECT_EQ(serverKeys(bucket).join(' '),
              "archive/a.txt archive/b.txt archive/photos/one.jpg archive/photos/two.jpg inbox/keep.txt");
    EXPECT_EQ(run.session->browser().userDefaults->value(QStringLiteral("MoveTransactionInfoAcknowledgedV1")).toBool(),
              true);

    // A file deleted by someone else before the move starts: the move fails and nothing changes.
    ASSERT_EQ(server_->aws({"s3", "rm", "--only-show-errors", "s3://" + bucket + "/inbox/keep.txt"}).first, 0);
    dragOnto({"inbox/keep.txt"}, "archive/");
    ASSERT_TRUE(runEventLoopUntil(
        [&] { return moveNotice() == QStringLiteral("Move failed: Any completed changes were restored"); }, 30000))
        << moveNotice().toStdString();
    picture("failure-notice");
    EXPECT_EQ(run.session->browser().errorMessage.get(),
              "The move could not be completed. Any completed changes were restored.");
    QFile::remove(upload);
}
