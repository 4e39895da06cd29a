// Refilling the listing caches from the cache database at start: bucket lists fresh for seven days
// from the restore, listings with their own times, totals and folder totals, only for restored lists.
#include "ListingTestSupport.h"
#include "app/services/AsyncUserDefaults.h"

#include <QScopeGuard>
#include <QTest>

using namespace ferrowyn;
using namespace ferrowyn::test;
using namespace ferrowyn::test::listing;
using namespace std::chrono_literals;

// Fills the cache database or the in-memory caches by hand and checks what a restore, a refresh or
// an upload makes of them, without a server. Listings, totals and folder totals are looked up
// under a key built from connection id and bucket name, while bucket lists use the connection id
// alone. Rows must be stored before the restore starts, and the test clock can be moved to let
// some of them expire. The last test changes state in the middle of a restore, so its steps depend
// on the restore still running.
class ListingCacheRestoreTest : public GuiTest, public ListingFixture {};

TEST_F(ListingCacheRestoreTest, RestoresWhatTheDatabaseHoldsForTheRestoredBucketLists) {
    S3ViewModel& vm = makeViewModel();
    DataSource listed;
    listed.id = core::Uuid::random();
    DataSource expired;
    expired.id = core::Uuid::random();
    cache->saveBuckets({S3BucketSummary{"photos", std::nullopt}}, listed.id, 604800).waitForFinished();
    cache->saveObjects({S3ObjectSummary{"a.jpg", 5}}, "photos", listed.id, 3600).waitForFinished();
    cache->saveBucketMetrics(BucketMetrics{1, 5, now()}, "photos", listed.id).waitForFinished();
    cache->saveFolderMetrics({{"trips/", 3}}, {{"trips/", 30}}, "photos", listed.id).waitForFinished();
    cache->saveBuckets({S3BucketSummary{"old", std::nullopt}}, expired.id, 60).waitForFinished();
    // This listing is valid for an hour, longer than the 60 seconds of its bucket list. It must
    // still be left out, since its bucket list is not restored.
    cache->saveObjects({S3ObjectSummary{"b", 1}}, "old", expired.id, 3600).waitForFinished();
    vm.setDataSourcesForTesting(std::vector<DataSource>{listed, expired});

    // Ten minutes are 600 seconds: past the 60 of the expired list, but well within the 3,600 of
    // the listings and the 604,800 of the other list.
    clockOffset = 10min; // the bucket rows of `expired` are gone by now
    QCoro::waitFor(vm.restoreCachesFromDatabase());

    ASSERT_TRUE(vm.bucketCache().contains(listed.id));
    // now() includes the ten minutes, so the seven days start again at the restore and don't
    // continue from when the list was saved.
    EXPECT_EQ(vm.bucketCacheMetadata().at(listed.id).expiresAt, now() + 604800s);
    const std::string key = S3ViewModel::bucketCacheKey(listed.id, "photos");
    EXPECT_EQ(vm.objectCache().at(key).size(), 1u);
    // A listing keeps the lifetime it was stored with, unlike the bucket list above.
    EXPECT_EQ(vm.objectCacheMetadata().at(key).expiresAt - vm.objectCacheMetadata().at(key).cachedAt, 3600s);
    EXPECT_EQ(vm.bucketMetricsStore().at(key).totalSize, 5);
    EXPECT_EQ(vm.folderCountCache().at(key).at("trips/"), 3);
    EXPECT_EQ(vm.folderSizeCache().at(key).at("trips/"), 30);
    EXPECT_FALSE(vm.bucketCache().contains(expired.id));
    EXPECT_FALSE(vm.objectCache().contains(S3ViewModel::bucketCacheKey(expired.id, "old")));
    // One bucket list and one listing: nothing of the expired connection is counted.
    EXPECT_EQ(vm.cacheEntryCounts(), (std::pair<std::size_t, std::size_t>{1, 1}));
}

TEST_F(ListingCacheRestoreTest, RefreshingALargeBucketAsksUnlessItsListingShrankBelowTenThousand) {
    struct Case {
        std::size_t cached;
        bool indexed;
        bool stillLarge;
        const char* title;
        const char* message;
    };
    const char* reload = "Reloading will fetch all items again and may take a while.";
    const char* load =
        "This bucket needs to load all items to enable search and avoid lag. Loading may take a while.";
    // A bucket whose items were never all loaded is offered the load, not a reload.
    for (const Case c :
         {Case{9999, true, false, "", ""}, Case{10000, true, true, "Reload large bucket", reload},
          Case{0, false, true, "Large bucket detected", load},
          Case{10000, false, true, "Large bucket detected", load}}) {
        SCOPED_TRACE(std::to_string(c.cached) + (c.indexed ? " indexed" : ""));
        S3ViewModel& vm = makeViewModel();
        DataSource dataSource;
        dataSource.id = core::Uuid::random();
        vm.setCurrentDataSourceForTesting(dataSource);
        const S3BucketSummary bucket{"big", std::nullopt};
        vm.setSelectedBucketForTesting(bucket);
        vm.setLargeBucketState(true, c.indexed, bucket, dataSource.id);
        // With a count of zero no entry is made at all, so nothing suggests that the bucket has
        // shrunk and it stays large.
        if (c.cached > 0)
            vm.objectCacheForTesting()[S3ViewModel::bucketCacheKey(dataSource.id, "big")] =
                std::vector<S3ObjectSummary>(c.cached, S3ObjectSummary{"k", 1});
        // Events from the set-up are dropped, so the first one left comes from the refresh.
        events.clear();
        QCoro::waitFor(vm.refreshCurrentBucket(true));

        EXPECT_EQ(vm.isLargeBucket("big", dataSource.id), c.stillLarge);
        EXPECT_EQ(vm.pendingLargeBucketAlert().has_value(), c.stillLarge);
        if (c.stillLarge) {
            EXPECT_EQ(vm.largeBucketAlertTitle(), c.title);
            EXPECT_EQ(vm.largeBucketAlertMessage(), c.message);
        } else { // reloaded: without a service the load says so
            EXPECT_EQ(vm.errorMessage(), std::optional<std::string>("Not connected to any S3 connection."));
        }
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front().name, "bucket.refresh_current");
    }
}

TEST_F(ListingCacheRestoreTest, AnUploadedObjectJoinsTheShownListingOrTheIndexNeverAnotherConnections) {
    S3ViewModel& vm = makeViewModel();
    DataSource dataSource;
    dataSource.id = core::Uuid::random();
    vm.setCurrentDataSourceForTesting(dataSource);
    const S3BucketSummary shown{"shown", std::nullopt};
    vm.setSelectedBucketForTesting(shown);
    vm.setSelectedBucketDataSourceIdForTesting(dataSource.id);
    vm.setObjectsForTesting(std::vector<S3ObjectSummary>{S3ObjectSummary{"a", 1}});

    // The key is already listed with size 1, so the entry is updated to 7 and no second one is
    // added.
    QCoro::waitFor(vm.recordUploadedObject("a", 7, std::nullopt, shown, dataSource.id));
    QCoro::waitFor(vm.recordUploadedObject("docs/b", 2, std::nullopt, shown, dataSource.id));
    // Same bucket name but a different connection: c must not appear in the shown listing.
    QCoro::waitFor(vm.recordUploadedObject("c", 3, std::nullopt, shown, core::Uuid::random()));
    ASSERT_EQ(keysOf(vm.objects()), (std::vector<std::string>{"a", "docs/b"}));
    EXPECT_EQ(vm.objects().front().size, 7);
    EXPECT_EQ(vm.objectCache().at(S3ViewModel::bucketCacheKey(dataSource.id, "shown")).size(), 2u);

    const S3BucketSummary indexed{"indexed", std::nullopt};
    vm.setLargeBucketState(true, true, indexed, dataSource.id);
    // This bucket is large and indexed but isn't the shown one, so the object becomes a database
    // row and the shown listing stays at two entries.
    QCoro::waitFor(vm.recordUploadedObject("new.txt", 4, std::nullopt, indexed, dataSource.id));
    EXPECT_EQ(cache->objectRepository().hasValidObjects("indexed", dataSource.id).result(), 1);
    EXPECT_EQ(vm.objects().size(), 2u);
}

TEST_F(ListingCacheRestoreTest, WhatChangesWhileTheRestoreRunsStaysWhenItEnds) {
    S3ViewModel& vm = makeViewModel();
    DataSource dataSource;
    dataSource.id = core::Uuid::random();
    std::vector<S3BucketSummary> buckets;
    // 400 buckets with a stored listing each keep the restore busy long enough for the test to
    // step in halfway.
    for (int i = 0; i < 400; ++i)
        buckets.push_back(S3BucketSummary{"bucket-" + std::to_string(i), std::nullopt});
    cache->saveBuckets(buckets, dataSource.id, 604800).waitForFinished();
    for (const S3BucketSummary& bucket : buckets)
        cache->saveObjects({S3ObjectSummary{"stored.txt", 1}}, bucket.name, dataSource.id, 3600)
            .waitForFinished();
    vm.setDataSourcesForTesting(std::vector<DataSource>{dataSource});

    QCoro::Task<> restore = vm.restoreCachesFromDatabase();
    // The bucket list appears before the listings are done, which marks the middle of the run. The
    // second condition ends the wait if the restore finishes first, and the next check reports
    // that.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return vm.bucketCache().contains(dataSource.id) || restore.isReady(); }));
    ASSERT_FALSE(restore.isReady());
    // The stores' writer has not reached the settings file yet when the restore ends: here it never
    // does, as it writes to another file.
    UserDefaults unwritten(folder_ + "/unwritten.conf");
    vm.setAsyncUserDefaultsForTesting(std::make_shared<AsyncUserDefaults>(unwritten));
    // Locals are destroyed in reverse order, so this guard runs before the unwritten settings go
    // away and ends the view model while they still exist.
    const auto writerOutlivesTheViewModel = qScopeGuard([this] { viewModel.reset(); });
    const S3BucketSummary indexed{"bucket-7", std::nullopt};
    vm.setLargeBucketState(true, true, indexed, dataSource.id);
    vm.toggleBucketPin("bucket-8", dataSource.id);
    vm.hideBucket("bucket-9", dataSource.id);
    vm.toggleShowHiddenBuckets(dataSource.id);
    // A listing of one bucket lands meanwhile; the restore's stored copy is older.
    const std::string listedKey = S3ViewModel::bucketCacheKey(dataSource.id, "bucket-399");
    // Key and size differ from the stored row, so the check at the end can tell which copy won.
    vm.objectCacheForTesting()[listedKey] = std::vector<S3ObjectSummary>{S3ObjectSummary{"listed.txt", 2}};
    vm.objectCacheMetadataForTesting()[listedKey] = CacheMetadata{now(), now() + 604800s, dataSource.id};
    // Confirms that the changes above were made during the restore; made after its end they would
    // prove nothing.
    ASSERT_FALSE(restore.isReady());
    QCoro::waitFor(std::move(restore));

    // The restore must not put older stored marks over the index state, pin and hidden bucket set
    // in the meantime.
    EXPECT_TRUE(vm.isLargeBucketIndexed("bucket-7", dataSource.id));
    EXPECT_TRUE(vm.pinnedBuckets().contains(dataSource.id) &&
                vm.pinnedBuckets().at(dataSource.id).contains("bucket-8"));
    EXPECT_TRUE(vm.hiddenBuckets().contains(dataSource.id) &&
                vm.hiddenBuckets().at(dataSource.id).contains("bucket-9"));
    EXPECT_TRUE(vm.showingHiddenBuckets().contains(dataSource.id));
    ASSERT_EQ(vm.objectCache().at(listedKey).size(), 1u);
    EXPECT_EQ(vm.objectCache().at(listedKey).front().key, "listed.txt");
    // The buckets nothing touched are restored.
    EXPECT_EQ(vm.objectCache().at(S3ViewModel::bucketCacheKey(dataSource.id, "bucket-398")).front().key,
              "stored.txt");
}
