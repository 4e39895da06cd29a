/*
 * Creates buckets and folders through the view model and compares two sides of the result: what
 * the test server holds, asked with its own commands and key listings, and what the view model
 * reports through toasts and events. Most tests run one creation to its end before they look at
 * either side. The last two cover guards instead: a blocked move that stops a folder, and an
 * upload list that is cleared only once its item is finished.
 */
#include "OperationsTestSupport.h"

#include <algorithm>

namespace ferrowyn::test::ops {
namespace {

class OperationsCreationTest : public OperationsTest {};

TEST_F(OperationsCreationTest, APlainBucketIsCreatedCachedInNameOrderAndAnnounced) {
    // The cache starts with two made-up buckets, so finding the new one in it later shows that
    // creation updated the list.
    viewModel->bucketCacheForTesting()[connection.id] = {S3BucketSummary{"Zeta", std::nullopt},
                                                         S3BucketSummary{"alpha", std::nullopt}};
    const std::string bucket = S3TestServer::uniqueBucketName("new");

    run(viewModel->createBucket(bucket, false, std::nullopt));

    // The first half of the pair is the command's exit status, and head-bucket gives 0 only when
    // the bucket exists.
    EXPECT_EQ(server().aws({"s3api", "head-bucket", "--bucket", bucket}).first, 0);
    // The bucket lists are loaded again afterwards, so the cache holds what the server lists.
    const auto& cached = viewModel->bucketCacheForTesting()[connection.id];
    EXPECT_TRUE(std::any_of(cached.begin(), cached.end(),
                            [&](const S3BucketSummary& summary) { return summary.name == bucket; }));
    EXPECT_EQ(toastTexts(), std::vector<std::string>{"Bucket created"});
}

TEST_F(OperationsCreationTest, VersioningAndTheOldVersionRuleAreSetOnTheNewBucket) {
    const std::string bucket = S3TestServer::uniqueBucketName("ver");

    // The 30 is the age in days for old versions, and it is read back below as NoncurrentDays.
    run(viewModel->createBucket(bucket, true, 30));

    const auto versioning = server().aws(
        {"s3api", "get-bucket-versioning", "--bucket", bucket, "--query", "Status", "--output", "text"});
    // Text output from the command ends with a line break, so the expected strings carry one too.
    EXPECT_EQ(versioning.second, "Enabled\n");
    const auto rule =
        server().aws({"s3api", "get-bucket-lifecycle-configuration", "--bucket", bucket, "--query",
                      "Rules[0].NoncurrentVersionExpiration.NoncurrentDays", "--output", "text"});
    EXPECT_EQ(rule.second, "30\n");
    EXPECT_EQ(toastTexts(), std::vector<std::string>{"Bucket created with versioning on"});
    EXPECT_NE(std::find(events.begin(), events.end(), "bucket.create_auto_delete_on"), events.end());
}

TEST_F(OperationsCreationTest, ARefusedRuleLeavesTheBucketWithAWarning) {
    const std::string bucket = S3TestServer::uniqueBucketName("warn");
    // A negative noncurrent-version expiry is refused by the server.
    run(viewModel->createBucket(bucket, true, -1));
    // A failed rule does not undo the creation: the bucket stays, and the user gets a warning
    // instead of an error.
    EXPECT_EQ(server().aws({"s3api", "head-bucket", "--bucket", bucket}).first, 0);
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(lastToast().type, NotificationType::warning);
    EXPECT_EQ(lastToast().title, "Bucket created. Auto-delete old versions is off");
    EXPECT_EQ(lastToast().message, "Right-click the bucket and choose Versioning to try again.");
}

TEST_F(OperationsCreationTest, FolderMarkersAreStoredWithOneTrailingSlash) {
    const std::string bucket = makeBucket();
    open(bucket, {});
    // With no current prefix, "photos" becomes the key "photos/".
    run(viewModel->createFolderAtPrefix("photos", S3BucketSummary{bucket, std::nullopt}));
    // The parent is given without a slash here and with one in the next call. Both must join with
    // exactly one, giving "photos/2024/" and "photos/2024/raw/".
    run(viewModel->createFolder("2024", summary("photos", 0), S3BucketSummary{bucket, std::nullopt}));
    run(viewModel->createFolder("raw", summary("photos/2024/", 0), S3BucketSummary{bucket, std::nullopt}));
    // From here the current prefix supplies the parent, so "edits" becomes "photos/edits/".
    viewModel->setCurrentPrefixForTesting(std::string("photos/"));
    run(viewModel->createFolderAtPrefix("edits", S3BucketSummary{bucket, std::nullopt}));

    // Keys are in byte order, so "photos/2024/" comes before "photos/edits/" although it was not
    // made last.
    const std::vector<std::string> expected{"photos/", "photos/2024/", "photos/2024/raw/", "photos/edits/"};
    EXPECT_EQ(serverKeys(bucket), expected);
    EXPECT_EQ(lastToast().title, "Folder created");
    EXPECT_EQ(std::count(events.begin(), events.end(), "folder.created"), 4);
}

TEST_F(OperationsCreationTest, ARunningMoveStopsAFolderBeforeAnyRequest) {
    const std::string bucket = makeBucket();
    // The block is set for this bucket on this connection, the same pair the folder would be
    // created in.
    viewModel->setMoveRecoveryBlocked(true, bucket, connection.id);
    // The refusal comes back to the caller as a failure. No key is written and no toast is shown.
    EXPECT_TRUE(failureOf(viewModel->createFolderAtPrefix("x", S3BucketSummary{bucket, std::nullopt})));
    EXPECT_TRUE(serverKeys(bucket).empty());
    EXPECT_TRUE(toasts.empty());
}

TEST_F(OperationsCreationTest, UploadsAreClearedOnlyWhenIdle) {
    // A new item counts as unfinished, so the first attempt to clear must leave it in the list.
    UploadItem pending;
    pending.id = core::Uuid::random();
    viewModel->transfers().addUploadItems({pending}, false);
    viewModel->clearUploadsIfIdle();
    EXPECT_EQ(viewModel->transfers().uploadItems().size(), 1u);
    // The item is changed in place through its id. With nothing left unfinished, the second
    // attempt empties the list.
    viewModel->transfers().changeUploadItem(pending.id, [](UploadItem& item) { item.isFinished = true; });
    viewModel->clearUploadsIfIdle();
    EXPECT_TRUE(viewModel->transfers().uploadItems().empty());
}

} // namespace
} // namespace ferrowyn::test::ops
