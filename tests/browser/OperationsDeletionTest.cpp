/*
 * Deletes files and folders through the view model and checks the server's keys, the toasts, the
 * tracked job and the lists held in memory. A folder is first turned into the keys under it, taken
 * from the server or from the local index, and the keys are then sent in batches of a thousand
 * with progress after each. The tests cover both sources, a cancel between batches, a single file,
 * and failures before or during the work. The bulk tests use more than a thousand keys, so that
 * one listing page or one batch is not enough.
 */
#include "OperationsTestSupport.h"

#include "app/cache/CacheDataManager.h"
#include "app/cache/ObjectRepository.h"
#include "support/LoopbackResponder.h"

namespace ferrowyn::test::ops {
namespace {

class OperationsDeletionTest : public OperationsTest {};

// Sorts the keys so that comparisons ignore order, but keeps duplicates, so a target collected
// twice would show up.
std::vector<std::string> keysOf(const std::vector<S3ObjectSummary>& objects) {
    std::vector<std::string> keys;
    for (const auto& object : objects)
        keys.push_back(object.key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

TEST(OperationsDeletionTargets, FoldersExpandOnceAndCoverTheFilesUnderThem) {
    // "ab" starts with the same letter as the folder "a/" but is not inside it, so it must never
    // be picked up.
    const std::vector<S3ObjectSummary> listing{summary("a/"),    summary("a/x"),   summary("a/b/"),
                                               summary("a/b/y"), summary("c.txt"), summary("ab")};
    struct Case {
        std::vector<S3ObjectSummary> items;
        std::vector<std::string> expected;
    };
    // The first three cases select overlapping items: a folder with its own file, the same in
    // reverse, and the folder twice. Each must give the same four keys once, since "a/" already
    // covers "a/x". An empty selection gives no targets.
    const std::vector<Case> cases{
        {{summary("a/"), summary("a/x")}, {"a/", "a/b/", "a/b/y", "a/x"}},
        {{summary("a/x"), summary("a/")}, {"a/", "a/b/", "a/b/y", "a/x"}},
        {{summary("a/"), summary("a/")}, {"a/", "a/b/", "a/b/y", "a/x"}},
        {{summary("a/b/"), summary("c.txt")}, {"a/b/", "a/b/y", "c.txt"}},
        {{}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keysOf(S3ViewModel::collectDeletionTargets(c.items, listing)), c.expected);
}

TEST_F(OperationsDeletionTest, AFolderIsDeletedByEveryKeyTheServerHoldsInBatchesOfAThousand) {
    const std::string bucket = makeBucket();
    // 2499 files and the marker "big/" make 2500 keys, so the batches hold 1000, 1000 and 500.
    std::vector<std::string> keys = numberedKeys("big/", 2499);
    keys.push_back("big/");
    keys.push_back("keep.txt");
    fill(bucket, keys);
    // The view holds only the first page: the rest of the folder is known to the server alone.
    std::vector<S3ObjectSummary> firstPage =
        viewModel->s3Service()->listObjectsPage(bucket, "", std::nullopt).objects;
    // Makes sure the view really lacks part of the folder. If a page held everything, the test
    // would not show that the server is asked for the rest.
    ASSERT_EQ(firstPage.size(), 1000u);
    open(bucket, firstPage);

    run(viewModel->deleteObjects({summary("big/", 0)}));

    EXPECT_EQ(serverKeys(bucket), std::vector<std::string>{"keep.txt"});
    const std::vector<std::string> texts = toastTexts();
    // The label counts the 2499 files, while the progress counts all 2500 keys, marker included.
    // The full list is compared, so an extra or missing toast fails too.
    const std::vector<std::string> expected{
        "Deleting 2499 files: Preparing deletion", "Deleting 2499 files: 1000/2500",
        "Deleting 2499 files: 2000/2500", "Deleting 2499 files: 2500/2500", "Files deleted"};
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(lastToast().type, NotificationType::success);
    EXPECT_FALSE(viewModel->isProcessingFiles());
    EXPECT_EQ(viewModel->processingTotalFiles(), 0);
    EXPECT_EQ(viewModel->processingStatus(), "");
    // The rows held in memory must go as well, not only the objects on the server.
    EXPECT_TRUE(std::none_of(viewModel->objects().begin(), viewModel->objects().end(),
                             [](const S3ObjectSummary& o) { return o.key.starts_with("big/"); }));
    EXPECT_NE(std::find(events.begin(), events.end(), "file.delete"), events.end());
}

TEST_F(OperationsDeletionTest, AFolderOfAnIndexedLargeBucketLosesEveryKeyUnderIt) {
    const std::string bucket = makeBucket();
    std::vector<std::string> keys = numberedKeys("deep/a/", 1100);
    keys.push_back("deep/b/c.txt");
    // Shares the letters "deep" but not the prefix "deep/", so it has to survive.
    keys.push_back("deeper.txt");
    fill(bucket, keys);
    // The state is set for this bucket, but the test puts no rows in the index. The 1101 keys
    // under "deep/" must still all be found.
    viewModel->setLargeBucketState(bucket, connection.id, LargeBucketState{true, true, std::nullopt});
    open(bucket, {}); // database pages show the bucket; nothing is held in memory

    run(viewModel->deleteObjects({summary("deep/", 0)}));

    EXPECT_EQ(serverKeys(bucket), std::vector<std::string>{"deeper.txt"});
    EXPECT_EQ(lastToast().title, "Files deleted");
}

TEST_F(OperationsDeletionTest, AFolderOfACompletelyIndexedBucketIsEnumeratedFromTheIndex) {
    const std::string bucket = makeBucket();
    std::vector<std::string> keys = numberedKeys("deep/a/", 1100);
    keys.push_back("deep/b/c.txt");
    keys.push_back("deeper.txt");
    fill(bucket, keys);
    std::vector<S3ObjectSummary> rows;
    for (const std::string& key : keys)
        rows.push_back(summary(key));
    // The rows are stored under the same bucket and connection that the deletion will use, and the
    // wait makes sure they are there before it starts.
    viewModel->cacheData()
        .objectRepository()
        .insertObjects(rows, bucket, connection.id, 3600)
        .waitForFinished();
    viewModel->setLargeBucketState(bucket, connection.id, LargeBucketState{true, true, std::nullopt});
    open(bucket, {});

    run(viewModel->deleteObjects({summary("deep/", 0)}));

    EXPECT_EQ(serverKeys(bucket), std::vector<std::string>{"deeper.txt"});
    // The index holds a row for each folder a key implies (deep/, deep/a/, deep/b/), which the server
    // has no object for: the total tells that the index was read.
    const std::vector<std::string> texts = toastTexts();
    // Stops the test before it reads a toast that may not exist.
    ASSERT_GE(texts.size(), 3u);
    // 1100 numbered files and c.txt make 1101. The three folder rows bring the total to 1104, and
    // the first batch takes 1000 of them.
    EXPECT_EQ(texts[1], "Deleting 1101 files: 1000/1104");
    EXPECT_EQ(lastToast().title, "Files deleted");
    auto left = viewModel->cacheData().objectRepository().fetchFolderContents("deep/", bucket, connection.id);
    left.waitForFinished();
    // An empty result means that no row under "deep/" is left, so deletion has to update the index
    // along with the server.
    EXPECT_FALSE(left.result()) << "the deleted rows left the index";
}

TEST_F(OperationsDeletionTest, ACancelAfterTheFirstBatchStopsBeforeTheNextAndReportsIt) {
    const std::string bucket = makeBucket();
    std::vector<std::string> keys = numberedKeys("big/", 2499);
    keys.push_back("big/");
    fill(bucket, keys);
    open(bucket, {summary("big/", 0)});
    std::shared_ptr<Job> deletion;
    // Keeps the job from the moment it starts, so its outcome can still be read after the deletion
    // has ended.
    QObject::connect(viewModel->jobs(), &JobTracker::jobStarted,
                     [&deletion](const std::shared_ptr<Job>& job) { deletion = job; });
    bool stopped = false;
    QObject::connect(viewModel.get(), &S3ViewModel::processingChanged, [this, &stopped] {
        // The signal can fire more than once while the count stands at 1000. The flag makes sure
        // that the cancel is asked for only once.
        if (viewModel->processingCompletedFiles() == 1000 && !stopped) {
            stopped = true;
            viewModel->cancelDeletion();
        }
    });

    run(viewModel->deleteObjects({summary("big/", 0)}));

    // 2500 keys less the one finished batch of 1000 leave 1500. A cancel does not bring back what
    // was already deleted.
    EXPECT_EQ(serverKeys(bucket).size(), 1500u);
    EXPECT_EQ(lastToast().title, "Deletion cancelled");
    EXPECT_EQ(lastToast().type, NotificationType::info);
    EXPECT_FALSE(viewModel->jobs()->isRunning({JobKind::deletion}));
    // Both parts are needed: a job must have been seen, and it must have an outcome, before the
    // lines below read through them.
    ASSERT_TRUE(deletion && deletion->outcome());
    EXPECT_EQ(deletion->kind(), JobKind::deletion);
    EXPECT_EQ(deletion->outcome()->kind, JobOutcome::Kind::stopped);
    EXPECT_EQ(deletion->outcome()->succeeded, 1000) << "the batch sent before the stop was completed";
    EXPECT_FALSE(viewModel->isProcessingFiles());
    EXPECT_NE(std::find(events.begin(), events.end(), "file.delete_cancel"), events.end());
}

TEST_F(OperationsDeletionTest, OneFileShowsNoProgressToastAndLeavesTheListing) {
    const std::string bucket = makeBucket();
    fill(bucket, {"a.txt", "b.txt"});
    open(bucket, listingOf(bucket));
    // Both files are selected and the one to be deleted is also previewed, so the selection and
    // the preview each have something to drop.
    viewModel->setSelectedObjectIdsForTesting({"a.txt", "b.txt"});
    viewModel->setPreviewObjectForTesting(summary("a.txt"));

    run(viewModel->deleteObject(summary("a.txt")));

    EXPECT_EQ(serverKeys(bucket), std::vector<std::string>{"b.txt"});
    EXPECT_EQ(toastTexts(), std::vector<std::string>{"File deleted"});
    EXPECT_EQ(keysOf(viewModel->objects()), std::vector<std::string>{"b.txt"});
    EXPECT_EQ(viewModel->selectedObjectIds(), std::set<std::string>{"b.txt"});
    EXPECT_FALSE(viewModel->previewObject());
    // With "a.txt" gone, one selected key is left, and that makes "b.txt" the single selected
    // object.
    ASSERT_TRUE(viewModel->selectedObject());
    EXPECT_EQ(viewModel->selectedObject()->key, "b.txt");
}

TEST_F(OperationsDeletionTest, AFailedBatchIsReportedWithItsContextAndChangesNothing) {
    const std::string bucket = S3TestServer::uniqueBucketName("gone"); // never created
    // The rows exist only in the view. The bucket does not exist, so the delete request itself
    // fails.
    open(bucket, {summary("a.txt"), summary("b.txt")});

    run(viewModel->deleteObjects({summary("a.txt"), summary("b.txt")}));

    ASSERT_TRUE(viewModel->errorMessage());
    EXPECT_TRUE(viewModel->errorMessage()->starts_with("Unable to delete files. "))
        << *viewModel->errorMessage();
    EXPECT_EQ(lastToast().title, "Delete failed");
    EXPECT_EQ(lastToast().type, NotificationType::error);
    // A failed deletion must leave both rows in the listing, since nothing was removed.
    EXPECT_EQ(viewModel->objects().size(), 2u);
    EXPECT_FALSE(viewModel->isProcessingFiles());
    EXPECT_NE(std::find(events.begin(), events.end(), "file.delete_failed"), events.end());
}

// A server whose listing tokens come back (two taking turns) while a folder's keys are enumerated:
// the deletion fails after the pages served and deletes nothing.
TEST_F(OperationsDeletionTest, AFolderWhoseListingTokensComeBackIsNotDeleted) {
    LoopbackResponder responder;
    // The third token repeats the first, not the one just before it. A check against only the
    // previous token would miss this, so the ones already seen must all be remembered.
    const std::vector<std::string> tokens{"t1", "t2", "t1"};
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        LoopbackResponder::Reply reply;
        reply.headers = {{"Content-Type", "application/xml"}};
        // Each page holds one key, dir/k0 to dir/k2, and claims that more follow, so following the
        // tokens blindly would never reach an end.
        reply.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult><Name>loop</Name>"
                     "<IsTruncated>true</IsTruncated><KeyCount>1</KeyCount><Contents><Key>dir/k" +
                     std::to_string(i) + "</Key><Size>1</Size></Contents><NextContinuationToken>" +
                     tokens[i] + "</NextContinuationToken></ListBucketResult>";
        responder.enqueue(reply);
    }
    core::S3Credentials credentials = credentialsFor(server());
    credentials.endpoint = responder.endpoint();
    // Swaps in a service that talks to the scripted responder instead of the test server.
    viewModel->setS3ServiceForTesting(std::make_shared<S3Service>(credentials));
    open("loop", {summary("dir/", 0), summary("dir/k0")});

    run(viewModel->deleteObjects({summary("dir/", 0)}));

    EXPECT_EQ(lastToast().title, "Delete failed");
    // The third reply brings "t1" back and ends the listing. A fourth request would mean that the
    // loop went on or that a deletion was sent.
    EXPECT_EQ(responder.requestCount(), tokens.size()) << "three listings, no deletion";
    EXPECT_EQ(viewModel->objects().size(), 2u);
}

TEST_F(OperationsDeletionTest, WithoutABucketNothingIsSentAndTheUserIsTold) {
    // No bucket was opened first, so the call must stop with an error message and show no toast.
    run(viewModel->deleteObjects({summary("a.txt")}));
    EXPECT_EQ(viewModel->errorMessage(), std::optional<std::string>("Not connected to any S3 connection."));
    EXPECT_TRUE(toasts.empty());
}

} // namespace
} // namespace ferrowyn::test::ops
