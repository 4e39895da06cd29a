// A person moves rows of the file table onto a folder row: the one-time explanation, the replace
// prompt, the progress notice with its Cancel, the moved rows, and what the server holds afterwards; then
// a move whose source went away meanwhile ends with the failure notice. Setting
// FERROWYN_WALK_SCREENSHOTS to a folder records the walk there as numbered pictures.

#include "app/services/ApplicationFolders.h"
#include "app/services/NotificationItem.h"
#include "app/services/NotificationManager.h"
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

    void seed(const std::string& bucket, const std::vector<std::string>& keys) {
        addBucket(bucket);
        for (const std::string& key : keys)
            put(bucket, key, "seeded bytes");
    }
    // Records of moves that were not finished or rolled back.
    static int journalRecords() {
        return int(QDir(ApplicationFolders::dataFolder() + QStringLiteral("/MoveTransactions"))
                       .entryList({QStringLiteral("*.json")}, QDir::Files)
                       .size());
    }
    void acknowledgeExplanation() {
        run.session->browser().userDefaults()->setValue(QStringLiteral("MoveTransactionInfoAcknowledgedV1"),
                                                        true);
    }
    // The copy of a move into `folder` of the bucket, held at the proxy.
    static HoldingProxy::Matcher copyInto(const std::string& bucket, const std::string& folder) {
        return [prefix = "/" + bucket + "/" + folder](const HoldingProxy::Seen& seen) {
            return seen.method == "PUT" && seen.header("x-amz-copy-source") && seen.path().starts_with(prefix);
        };
    }
    bool showsKey(const std::string& key) {
        for (const S3ObjectSummary& object : run.session->browser().objects())
            if (object.key == key)
                return true;
        return false;
    }
};

} // namespace

TEST_F(MoveWalkTest, TwoFilesAndAFolderDraggedOntoAFolderRow) {
    const std::string bucket = S3TestServer::uniqueBucketName("walk-move");
    addBucket(bucket);
    for (const char* key : {"inbox/a.txt", "inbox/b.txt", "inbox/photos/one.jpg", "inbox/photos/two.jpg",
                            "inbox/keep.txt", "archive/a.txt"})
        put(bucket, key, "walk");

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
            // Any phase: the copies of a small move may all end between two looks.
            if (notice.startsWith(QStringLiteral("Moving 4 files: ")) && !sawCancel) {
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
    ASSERT_TRUE(runEventLoopUntil([&] { return !run.session->browser().isProcessingFiles(); }));
    table()->expand(tableRow("archive/"));
    table()->expand(tableRow("archive/photos/"));
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("archive/photos/two.jpg").isValid(); }, 20000));
    EXPECT_FALSE(tableRow("inbox/a.txt").isValid());
    EXPECT_TRUE(tableRow("inbox/keep.txt").isValid());
    EXPECT_EQ(serverKeys(bucket).join(' '),
              "archive/a.txt archive/b.txt archive/photos/one.jpg archive/photos/two.jpg inbox/keep.txt");
    EXPECT_EQ(run.session->browser()
                  .userDefaults()
                  ->value(QStringLiteral("MoveTransactionInfoAcknowledgedV1"))
                  .toBool(),
              true);

    // A file deleted by someone else before the move starts: the move fails and nothing changes.
    core::DeleteObjectRequest gone;
    gone.bucket = bucket;
    gone.key = "inbox/keep.txt";
    ASSERT_NO_THROW(core::S3Operations(*filler().s3Client()).deleteObject(gone));
    dragOnto({"inbox/keep.txt"}, "archive/");
    ASSERT_TRUE(runEventLoopUntil(
        [&] { return moveNotice() == QStringLiteral("Move failed: Any completed changes were restored"); }, 30000))
        << moveNotice().toStdString();
    picture("failure-notice");
    EXPECT_EQ(run.session->browser().errorMessage(),
              "The move could not be completed. Any completed changes were restored.");
}

// The person drops rows and, while the move still awaits the server, opens another bucket or drops
// again. Before the move runs (its explanation awaits the bucket's versioning state) a second drop is
// refused and leaving the bucket drops the move unstarted; once it runs, the sidebar and the table are
// locked, the move goes on to its end in its own bucket, and nothing of it reaches the other bucket.
TEST_F(MoveWalkTest, SwitchingBucketOrDroppingAgainWhileTheServerIsHeld) {
    HoldingProxy proxy(server_->endpoint());
    const std::string bucket = S3TestServer::uniqueBucketName("walk-move-held");
    const std::string other = S3TestServer::uniqueBucketName("walk-move-other");
    seed(bucket, {"inbox/a.txt", "inbox/b.txt", "archive/old.txt"});
    seed(other, {"inbox/note.txt", "archive/plan.txt"});
    const QStringList before{"archive/old.txt", "inbox/a.txt", "inbox/b.txt"};
    const QStringList otherKeys{"archive/plan.txt", "inbox/note.txt"};
    S3ViewModel* browser = nullptr;

    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    connectAndOpen(QStringLiteral("Local server"), proxy.endpoint(), bucket, "inbox/");
    browser = &run.session->browser();
    browser->userDefaults()->setValue(QStringLiteral("MoveTransactionInfoAcknowledgedV1"), false);
    table()->expand(tableRow("inbox/"));
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("inbox/b.txt").isValid(); }));

    // 1. The explanation waits for the bucket's versioning state.
    const int versioning = proxy.hold(HoldingProxy::bucketRequest("GET", bucket, "versioning"));
    dragOnto({"inbox/a.txt"}, "archive/");
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy.heldCount(versioning) == 1; }, 20000));
    dragOnto({"inbox/b.txt"}, "archive/");
    EXPECT_TRUE(runEventLoopUntil([&] {
        for (const NotificationItem& item : browser->notificationManager()->notifications())
            if (item.title == QStringLiteral("Wait for the current operation to finish"))
                return true;
        return false;
    }));
    openBucket(other, "inbox/");
    proxy.release(versioning);
    runEventLoop(1000);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the explanation of a move left behind";
    EXPECT_EQ(moveNotice(), QString());
    EXPECT_FALSE(browser->isProcessingFiles());
    EXPECT_EQ(browser->selectedBucket()->name, other);
    EXPECT_EQ(serverKeys(bucket), before);
    EXPECT_EQ(journalRecords(), 0);

    // 2. Back in the first bucket, the move runs and its first copy is held.
    openBucket(bucket, "inbox/");
    acknowledgeExplanation();
    table()->expand(tableRow("inbox/"));
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("inbox/b.txt").isValid(); }));
    const int copy = proxy.hold(copyInto(bucket, "archive/"));
    dragOnto({"inbox/a.txt", "inbox/b.txt"}, "archive/");
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy.heldCount(copy) == 1; }, 20000));
    // The held copy waits; the other, in flight beside it, may have ended. The copying phase's progress
    // reaches the window from the move's thread, maybe only after the copy reached the server.
    EXPECT_TRUE(runEventLoopUntil([&] {
        return moveNotice().startsWith(QStringLiteral("Moving 2 files: Copying 0/2")) ||
               moveNotice().startsWith(QStringLiteral("Moving 2 files: Copying 1/2"));
    })) << moveNotice().toStdString();
    EXPECT_FALSE(table()->isEnabled()) << "a second move could be dropped into the moving bucket";
    QTreeView* buckets = child<SidebarView>(run.window, "sidebar")->treeView();
    const QModelIndex otherRow = sidebarRow(QStringLiteral("bucketRow_") + QString::fromStdString(other));
    ASSERT_TRUE(otherRow.isValid());
    // A server holding other buckets too may list it below the visible rows: the click must reach it.
    buckets->scrollTo(otherRow);
    ASSERT_FALSE(buckets->visualRect(otherRow).isEmpty());
    QTest::mouseClick(buckets->viewport(), Qt::LeftButton, {}, buckets->visualRect(otherRow).center());
    runEventLoop(500);
    EXPECT_EQ(browser->selectedBucket()->name, bucket) << "the bucket changed under a running move";

    proxy.release(copy);
    ASSERT_TRUE(runEventLoopUntil([&] { return moveNotice() == QStringLiteral("Files moved"); }, 30000))
        << moveNotice().toStdString();
    ASSERT_TRUE(runEventLoopUntil([&] { return !browser->isProcessingFiles(); }));
    EXPECT_EQ(serverKeys(bucket), (QStringList{"archive/a.txt", "archive/b.txt", "archive/old.txt"}));
    EXPECT_EQ(journalRecords(), 0);

    // The other bucket shows its own rows only.
    openBucket(other, "archive/");
    table()->expand(tableRow("archive/"));
    EXPECT_TRUE(runEventLoopUntil([&] { return tableRow("archive/plan.txt").isValid(); }));
    EXPECT_FALSE(showsKey("archive/a.txt"));
    EXPECT_FALSE(showsKey("archive/old.txt"));
    EXPECT_EQ(serverKeys(other), otherKeys);
}

// Cancel is pressed while the server has made a copy and its answer waits. The move is rolled back
// at once: the copy the move never heard of is removed, and the sources stay.
TEST_F(MoveWalkTest, CancelWhileACopysAnswerIsHeld) {
    HoldingProxy proxy(server_->endpoint());
    const std::string bucket = S3TestServer::uniqueBucketName("walk-move-cancel");
    seed(bucket, {"inbox/a.txt", "inbox/b.txt", "archive/old.txt"});

    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    connectAndOpen(QStringLiteral("Local server"), proxy.endpoint(), bucket, "inbox/");
    acknowledgeExplanation();
    table()->expand(tableRow("inbox/"));
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("inbox/b.txt").isValid(); }));

    const int held = proxy.hold(copyInto(bucket, "archive/"), 1, HoldingProxy::Phase::afterServer);
    dragOnto({"inbox/a.txt", "inbox/b.txt"}, "archive/");
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy.heldCount(held) == 1; }, 20000));
    // The held copy is made; the other copy, in flight beside it, may be made too.
    const QStringList during = serverKeys(bucket);
    for (const char* key : {"archive/old.txt", "inbox/a.txt", "inbox/b.txt"})
        EXPECT_TRUE(during.contains(QLatin1String(key))) << key;
    EXPECT_TRUE(during.contains(QStringLiteral("archive/a.txt")) || during.contains(QStringLiteral("archive/b.txt")))
        << during.join(' ').toStdString();

    QWidget* cancel = nullptr;
    ASSERT_TRUE(runEventLoopUntil([&] {
        cancel = run.window->findChild<QWidget*>(QStringLiteral("notification_cancel_move-operation"));
        return cancel && cancel->isVisible();
    }));
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil(
        [&] { return moveNotice() == QStringLiteral("Move cancelled: Changes were restored"); }, 30000))
        << moveNotice().toStdString();
    EXPECT_EQ(proxy.heldCount(held), 1u) << "the cancel waited for the held answer";
    proxy.release(held);
    ASSERT_TRUE(runEventLoopUntil([&] { return !run.session->browser().isProcessingFiles(); }));

    EXPECT_EQ(serverKeys(bucket), (QStringList{"archive/old.txt", "inbox/a.txt", "inbox/b.txt"}));
    EXPECT_EQ(journalRecords(), 0);
    EXPECT_TRUE(runEventLoopUntil([&] { return table()->isEnabled(); }));
    EXPECT_TRUE(showsKey("inbox/a.txt"));
    EXPECT_FALSE(showsKey("archive/a.txt"));
}
