/*
 * Deletes and empties buckets through the view model, then compares what the S3 server holds with
 * what the user was told and what the view model still remembers. A test makes a bucket, fills it
 * and hands the action's task to run, or to failureOf where an error is expected. The outcome is
 * then read from the server and from two records the fixture keeps, toasts and events. Those
 * records grow across actions, so a body that runs several actions clears toasts before the action
 * whose notices it reads. Versioned buckets get their own set-up, because old versions and delete
 * markers outlive an ordinary delete.
 */
#include "OperationsTestSupport.h"

#include <algorithm>

#include "app/storage/S3ServiceError.h"

namespace ferrowyn::test::ops {
namespace {

// The helpers here ask the server through the AWS CLI instead of the view model, so a stale cache
// in the view model cannot make a check pass.
class BucketDeletionTest : public OperationsTest {
protected:
    // Relies on the exit status of head-bucket alone: 0 means the bucket answered, and a failure
    // of any other kind reads as absent too.
    bool bucketExists(const std::string& bucket) {
        return server().aws({"s3api", "head-bucket", "--bucket", bucket}).first == 0;
    }

    // Versioning is switched on before the first object arrives, so filling the same key twice
    // leaves two versions instead of one overwritten object. The status is checked with EXPECT
    // because gtest's ASSERT macros cannot be used in a function that returns a value.
    std::string makeVersionedBucket() {
        const std::string bucket = makeBucket("ver");
        const auto [status, output] = server().aws({"s3api", "put-bucket-versioning", "--bucket", bucket,
                                                    "--versioning-configuration", "Status=Enabled"});
        EXPECT_EQ(status, 0) << output;
        return bucket;
    }

    // Gives the version count and the delete marker count as one tab-separated line, so three
    // versions and one marker read "3\t1\n". The fallback to an empty list is needed because the
    // CLI leaves out a list that has no members, and length of null is an error in the query
    // language.
    std::string versionsOf(const std::string& bucket) {
        return server()
            .aws({"s3api", "list-object-versions", "--bucket", bucket, "--query",
                  "[length(Versions || `[]`), length(DeleteMarkers || `[]`)]", "--output", "text"})
            .second;
    }
};

// The remaining objects go through the batch deleter: one DeleteObjects of up to 1000 keys a step.
TEST_F(BucketDeletionTest, DeletingABucketOfFourObjectsNarratesEachStepAndForgetsTheBucket) {
    const std::string bucket = makeBucket();
    // "c/" is an object of its own, a folder marker, which is why the toasts below count 4 and not
    // 3.
    fill(bucket, {"a", "b", "c/", "c/d"});
    // Seeds the cached bucket list, so that there is an entry for the deletion to remove.
    viewModel->bucketCacheForTesting()[connection.id] = {S3BucketSummary{bucket, std::nullopt},
                                                         S3BucketSummary{"other", std::nullopt}};
    // Selects the bucket and loads its listing; without this the checks for no selection and no
    // objects would hold before the deletion even ran.
    open(bucket, listingOf(bucket));

    run(viewModel->deleteBucket(S3BucketSummary{bucket, std::nullopt}));

    EXPECT_FALSE(bucketExists(bucket));
    const std::vector<std::string> expected{
        "Deleting bucket: Checking bucket contents", "Deleting bucket: Deleting 4 objects",
        "Deleting bucket: Deleted 4/4 objects", "Deleting bucket: Removing bucket", "Bucket deleted"};
    EXPECT_EQ(toastTexts(), expected);
    // Progress of the first four toasts; the closing "Bucket deleted" is left out. Deleting the
    // objects takes the bar from 0.1 to 0.9, and removing the bucket starts from that same 0.9. A
    // toast without progress turns into -1 and fails the comparison.
    const std::vector<std::optional<double>> fractions{0.0, 0.1, 0.9, 0.9};
    for (std::size_t i = 0; i < fractions.size() && i < toasts.size(); ++i)
        EXPECT_NEAR(toasts[i].progress.value_or(-1), *fractions[i], 1e-9) << toastTexts()[i];
    EXPECT_FALSE(viewModel->selectedBucket());
    EXPECT_TRUE(viewModel->objects().empty());
    // The index operator creates an empty list if the connection's entry was dropped altogether,
    // so the check accepts that as well as a list with just this bucket taken out.
    const auto& cached = viewModel->bucketCacheForTesting()[connection.id];
    EXPECT_TRUE(std::none_of(cached.begin(), cached.end(),
                             [&](const S3BucketSummary& summary) { return summary.name == bucket; }));
}

TEST_F(BucketDeletionTest, EmptyingAThousandAndOneKeysTakesTwoBatchesAndKeepsTheBucketSelected) {
    const std::string bucket = makeBucket();
    // One key more than a single DeleteObjects request may carry, so the batches hold 1000 keys
    // and 1 key.
    fill(bucket, numberedKeys("k/", 1001));
    open(bucket, listingOf(bucket));
    // Marks a listing as still being paged in, so the later isPaging check shows that emptying
    // ended it.
    viewModel->largeBuckets().startPaging();

    run(viewModel->emptyBucket(S3BucketSummary{bucket, std::nullopt}, 1001, false));

    EXPECT_TRUE(serverKeys(bucket).empty());
    EXPECT_TRUE(bucketExists(bucket));
    // The counts are running totals: the second batch deletes one key and reports 1001.
    const std::vector<std::string> expected{"Emptying bucket: Deleting files",
                                            "Emptying bucket: Deleted 1000 files",
                                            "Emptying bucket: Deleted 1001 files", "Bucket emptied"};
    EXPECT_EQ(toastTexts(), expected);
    ASSERT_TRUE(viewModel->selectedBucket());
    EXPECT_TRUE(viewModel->objects().empty());
    EXPECT_FALSE(viewModel->largeBuckets().isPaging());
    const std::string key = S3ViewModel::bucketCacheKey(connection.id, bucket);
    // The lookup with at throws when the key is missing, so the cache entry has to survive and be
    // an empty list; an erased entry would fail the test. The same goes for the metrics below.
    EXPECT_TRUE(viewModel->objectCache().at(key).empty());
    EXPECT_EQ(viewModel->bucketMetricsStore().at(key).totalObjects, 0);
}

TEST_F(BucketDeletionTest, AlreadyEmptyIsSaidOnlyWhenTheServerHasNothing) {
    const std::string empty = makeBucket();
    run(viewModel->emptyBucket(S3BucketSummary{empty, std::nullopt}, 0, false));
    EXPECT_EQ(toastTexts(), std::vector<std::string>{"Bucket is already empty"});
    EXPECT_EQ(lastToast().type, NotificationType::info);

    // A stale count of 0 does not leave the objects in place or claim the bucket was empty.
    toasts.clear();
    const std::string stale = makeBucket();
    fill(stale, {"x", "y", "z"});
    run(viewModel->emptyBucket(S3BucketSummary{stale, std::nullopt}, 0, false));
    EXPECT_TRUE(serverKeys(stale).empty());
    EXPECT_EQ(lastToast().title, "Bucket emptied");
}

TEST_F(BucketDeletionTest, ARecountReplacesTheCallersCount) {
    const std::string bucket = makeBucket();
    fill(bucket, {"x", "y", "z", "w"});
    // The caller claims 999 objects but asks for a recount, which finds 4. The last progress is
    // then 4/4 = 1.0; measured against 999 it would be about 0.004.
    run(viewModel->emptyBucket(S3BucketSummary{bucket, std::nullopt}, 999, true));
    EXPECT_TRUE(serverKeys(bucket).empty());
    // Stops the test here if there are fewer than two toasts, since size() - 2 is unsigned and
    // would wrap round to a huge index.
    ASSERT_GE(toasts.size(), 2u);
    // The last toast is the closing notice, so the one before it carries the final count.
    const Toast& progress = toasts[toasts.size() - 2];
    EXPECT_EQ(progress.message, "Deleted 4 files");
    EXPECT_NEAR(progress.progress.value_or(-1), 1.0, 1e-9);
}

TEST_F(BucketDeletionTest, EmptyingAVersionedBucketPurgesEveryVersionAndDeleteMarker) {
    const std::string bucket = makeVersionedBucket();
    fill(bucket, {"a", "b"});
    fill(bucket, {"a"});
    // A delete without a version id only adds a marker. The bucket now holds two versions of "a",
    // one of "b" and one delete marker, while a plain listing shows just "a".
    ASSERT_EQ(server().aws({"s3api", "delete-object", "--bucket", bucket, "--key", "b"}).first, 0);

    run(viewModel->emptyBucket(S3BucketSummary{bucket, std::nullopt}, 0, false));

    EXPECT_EQ(versionsOf(bucket), "0\t0\n");
    EXPECT_EQ(toastTexts().front(), "Emptying bucket: Deleting files");
    EXPECT_EQ(lastToast().title, "Bucket emptied");
}

TEST_F(BucketDeletionTest, DeletingAVersionedBucketPurgesItsVersionsFirst) {
    const std::string bucket = makeVersionedBucket();
    fill(bucket, {"a"});
    fill(bucket, {"a"});
    // S3 refuses to remove a bucket that still holds versions, so the bucket being gone afterwards
    // also proves that both versions of "a" were purged.
    run(viewModel->deleteBucket(S3BucketSummary{bucket, std::nullopt}, false, true, false));
    EXPECT_FALSE(bucketExists(bucket));
    const std::vector<std::string> texts = toastTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Deleting bucket: Deleting all versions"), texts.end());
    EXPECT_EQ(texts.back(), "Bucket deleted");
}

TEST_F(BucketDeletionTest, ProgressTextsOfOneObjectSayItInTheSingular) {
    // Each row lists just the texts that carry a count; other toasts may appear around them, so
    // the texts are searched for and not compared as a whole sequence.
    const struct {
        const char* name;
        bool versioned;
        bool empty; // empty the bucket instead of deleting it
        std::vector<std::string> shown;
    } cases[] = {
        {"delete", false, false, {"Deleting bucket: Deleting 1 object", "Deleting bucket: Deleted 1/1 object"}},
        {"empty", false, true, {"Emptying bucket: Deleted 1 file"}},
        {"delete versioned", true, false, {"Deleting bucket: Deleted 1 version"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bucket = c.versioned ? makeVersionedBucket() : makeBucket();
        fill(bucket, {"a"});
        // One view model serves all the rows, so the notices of the row before have to go first.
        toasts.clear();
        if (c.empty)
            run(viewModel->emptyBucket(S3BucketSummary{bucket, std::nullopt}, 1, false));
        else
            run(viewModel->deleteBucket(S3BucketSummary{bucket, std::nullopt}, false, true, false));
        // A version's count arrives from the purge's own thread: the next turns of the loop bring it.
        runEventLoop(100);
        const std::vector<std::string> texts = toastTexts();
        for (const std::string& text : c.shown)
            EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
    }
}

TEST_F(BucketDeletionTest, ARunningMoveKeepsBothActionsAwayFromTheBucket) {
    const std::string bucket = makeBucket();
    fill(bucket, {"a"});
    // The block names both the bucket and the connection, as a running move would set it.
    viewModel->setMoveRecoveryBlocked(true, bucket, connection.id);
    const S3BucketSummary summaryOfBucket{bucket, std::nullopt};
    for (int action = 0; action < 2; ++action) {
        // Action 0 deletes and action 1 empties; both have to fail with the same error.
        const std::exception_ptr failure =
            failureOf(action == 0 ? viewModel->deleteBucket(summaryOfBucket)
                                  : viewModel->emptyBucket(summaryOfBucket, 1, false));
        ASSERT_TRUE(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const S3ServiceError& error) {
            EXPECT_EQ(error.kind(), S3ServiceError::Kind::validationError);
            EXPECT_STREQ(error.what(), "Wait for the move to finish.");
        }
    }
    EXPECT_EQ(serverKeys(bucket), std::vector<std::string>{"a"});
    EXPECT_TRUE(toasts.empty());
    // Both events are recorded although both actions were refused, so the record is made before
    // the check for a running move. No toast is shown, because the refusal reaches the caller as
    // an exception.
    EXPECT_EQ(events, (std::vector<std::string>{"bucket.delete", "bucket.empty"}));
}

TEST_F(BucketDeletionTest, AFailedDeletionIsShownThrownAndLeavesTheCaches) {
    // A unique name that is never created on the server, so the deletion has to fail there.
    const std::string bucket = S3TestServer::uniqueBucketName("gone");
    viewModel->bucketCacheForTesting()[connection.id] = {S3BucketSummary{bucket, std::nullopt}};
    const std::exception_ptr failure =
        failureOf(viewModel->deleteBucket(S3BucketSummary{bucket, std::nullopt}));
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), S3ServiceError);
    EXPECT_EQ(lastToast().title, "Failed to delete bucket");
    EXPECT_EQ(lastToast().type, NotificationType::error);
    // The entry stays in the cached list, since the bucket is forgotten only after a deletion that
    // succeeded.
    EXPECT_EQ(viewModel->bucketCacheForTesting()[connection.id].size(), 1u);
    EXPECT_NE(std::find(events.begin(), events.end(), "bucket.delete_failed"), events.end());
}

} // namespace
} // namespace ferrowyn::test::ops
