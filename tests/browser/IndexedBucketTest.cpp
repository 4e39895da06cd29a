// A large bucket after "Load all items": it opens again from its rows (after another bucket, after a
// restart, without the server), keeps its index through the operations done in it, counts what it
// listed, searches every folder below the one shown, and a failed reload keeps what was shown and says
// why. Interleavings: the user switches bucket, connection or reloads again while listing or indexing
// waits on the server.
#include "ListingTestSupport.h"
#include "support/HoldingProxy.h"

using namespace ferrowyn;
using namespace ferrowyn::test;
using namespace ferrowyn::test::listing;

namespace {

// 1,350 keys: more than one listing page, so the bucket is large; 50 files in docs/, 100 in media/.
std::vector<std::string> largeKeys() {
    std::vector<std::string> keys = numberedKeys(1200);
    for (const auto& key : numberedKeys(50, "docs/d"))
        keys.push_back(key);
    for (const auto& key : numberedKeys(100, "media/m"))
        keys.push_back(key);
    return keys;
}

} // namespace

// The server does not check signatures: folder operations list by a prefix holding "/", which its
// signature mode refuses.
class IndexedBucketTest : public S3OpenServerTest, public ListingFixture {
protected:
    void SetUp() override { ASSERT_NE(guiApplication(), nullptr); }

    std::string makeBucket(const std::vector<std::string>& keys) {
        const std::string bucket = createBucket(server(), S3TestServer::uniqueBucketName("idx"));
        S3Service service(credentialsFor(server()));
        KeyFiller::put(*service.s3Client(), bucket, keys);
        return bucket;
    }

    void TearDown() override {
        viewModel.reset();
        flushDeferredDeletes();
        proxy.reset();
    }

    // The connection goes through a proxy in front of the suite's server.
    DataSource connectThroughProxy(S3ViewModel& vm) {
        if (!proxy)
            proxy = std::make_unique<HoldingProxy>(server().endpoint());
        core::S3Credentials credentials = credentialsFor(server());
        credentials.endpoint = proxy->endpoint();
        DataSource dataSource = serverConnection("local", credentials);
        makeCurrent(vm, dataSource);
        return dataSource;
    }

    // Opens the bucket, answers its prompt with "Load all items" and waits for the index.
    void loadAllItems(S3ViewModel& vm, const std::string& bucket) {
        vm.selectBucket(S3BucketSummary{bucket, std::nullopt});
        ASSERT_TRUE(runEventLoopUntil([&] { return vm.pendingLargeBucketAlert().has_value(); }, 30000));
        EXPECT_EQ(vm.largeBucketAlertTitle(), "Large bucket detected");
        run(vm.confirmLargeBucketAlert());
        ASSERT_TRUE(runEventLoopUntil(
            [&] {
                return !vm.largeBuckets().isIndexing() && vm.selectedBucketDataSourceId() &&
                       vm.isLargeBucketIndexed(bucket, *vm.selectedBucketDataSourceId()) &&
                       vm.largeBuckets().totalCount() > 0;
            },
            60000));
    }

    // The bucket shows its indexed root level from the database and asks nothing.
    void expectServedFromIndex(S3ViewModel& vm, const std::string& bucket, const core::Uuid& id) {
        ASSERT_TRUE(runEventLoopUntil([&] { return vm.largeBuckets().totalCount() == 1202; }, 30000));
        EXPECT_FALSE(vm.pendingLargeBucketAlert().has_value());
        EXPECT_TRUE(vm.largeBuckets().isPaging());
        EXPECT_TRUE(vm.isLargeBucketIndexed(bucket, id));
        EXPECT_EQ(vm.largeBuckets().pagedObjects().size(), 1000u);
        const auto metrics = vm.selectedBucketMetrics();
        ASSERT_TRUE(metrics.has_value());
        EXPECT_EQ(metrics->totalObjects, 1352); // the 1,350 objects and the folder rows docs/ and media/
    }

    std::unique_ptr<HoldingProxy> proxy;
};

TEST_F(IndexedBucketTest, AnIndexedBucketOpensFromItsRowsAgainAfterAnotherBucketAndAfterARestartOffline) {
    const std::string bucket = makeBucket(largeKeys());
    const std::string other = makeBucket({"a.txt"});
    S3ViewModel& vm = makeViewModel();
    const DataSource dataSource = connectThroughProxy(vm);
    loadAllItems(vm, bucket);

    vm.selectBucket(S3BucketSummary{other, std::nullopt});
    ASSERT_TRUE(runEventLoopUntil([&] { return vm.objects().size() == 1; }, 20000));
    vm.selectBucket(S3BucketSummary{bucket, std::nullopt});
    expectServedFromIndex(vm, bucket, dataSource.id);

    // A restart without the server: the rows are what is shown.
    vm.flushPersistence();
    proxy->setRefusing(true);
    S3ViewModel& restarted = makeViewModel();
    makeCurrent(restarted, dataSource);
    restarted.selectBucket(S3BucketSummary{bucket, std::nullopt});
    expectServedFromIndex(restarted, bucket, dataSource.id);
}

TEST_F(IndexedBucketTest, TheFullLoadCountsTheObjectsItListed) {
    const std::string bucket = makeBucket(largeKeys());
    S3ViewModel& vm = makeViewModel();
    const DataSource dataSource = connect(credentialsFor(server()));
    select(bucket, dataSource);
    run(vm.loadLargeBucket(S3BucketSummary{bucket, std::nullopt}, dataSource.id));
    EXPECT_EQ(vm.objects().size(), 1350u);
    EXPECT_EQ(vm.selectedBucketMetrics()->totalObjects, 1350);
    const auto stored = cache->fetchBucketMetrics(dataSource.id, bucket).result();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->totalObjects, 1350);
    EXPECT_TRUE(vm.isLargeBucketIndexed(bucket, dataSource.id));
}

TEST_F(IndexedBucketTest, CreatingAFolderOrStoppingADeletionKeepsTheIndexAndShowsTheFolder) {
    const std::string bucket = makeBucket(largeKeys());
    S3ViewModel& vm = makeViewModel();
    const DataSource dataSource = connectThroughProxy(vm);
    loadAllItems(vm, bucket);

    run(vm.createFolderAtPrefix("fresh", S3BucketSummary{bucket, std::nullopt}));
    EXPECT_FALSE(vm.pendingLargeBucketAlert().has_value());
    EXPECT_TRUE(vm.isLargeBucketIndexed(bucket, dataSource.id));
    EXPECT_TRUE(vm.largeBuckets().isPaging());
    EXPECT_EQ(vm.largeBuckets().totalCount(), 1203);
    vm.setSearchText("fresh");
    run(vm.reloadDatabasePage());
    EXPECT_EQ(keysOf(vm.largeBuckets().pagedObjects()), std::vector<std::string>{"fresh/"});
    vm.setSearchText("");

    // A deletion stopped before its first batch.
    auto deleting = vm.deleteObjects({object("docs/")});
    vm.cancelDeletion();
    run(std::move(deleting));
    ASSERT_TRUE(runEventLoopUntil([&] { return !vm.isProcessingFiles() && !vm.isLoadingObjects(); }));
    EXPECT_FALSE(vm.pendingLargeBucketAlert().has_value());
    EXPECT_TRUE(vm.isLargeBucketIndexed(bucket, dataSource.id));
    EXPECT_TRUE(vm.largeBuckets().isPaging());
    EXPECT_GT(vm.largeBuckets().totalCount(), 1000);
}

TEST_F(IndexedBucketTest, ASearchOfAnIndexedBucketFindsNamesInEveryFolderBelowTheOneShown) {
    const std::string bucket = makeBucket(largeKeys());
    S3ViewModel& vm = makeViewModel();
    connect(credentialsFor(server()));
    loadAllItems(vm, bucket);
    struct Case {
        std::string prefix;
        std::string search;
        std::int64_t found;
    };
    const std::vector<Case> cases = {
        {"", "d0004", 10},                                                // docs/d00040 ... docs/d00049
        {"", "m0009", 10},                                                // media/m00090 ... media/m00099
        {"", "k0119", 10},                                                // the root's own files
        {"docs/", "d0004", 10}, {"media/", "d0004", 0}, {"", "media", 1}, // the folder itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix + "|" + c.search);
        vm.setCurrentPrefixForTesting(c.prefix);
        vm.setSearchText(c.search);
        run(vm.reloadDatabasePage());
        EXPECT_EQ(vm.largeBuckets().totalCount(), c.found);
        EXPECT_EQ(static_cast<std::int64_t>(vm.largeBuckets().pagedObjects().size()), c.found);
    }
}

// The index run's second listing page waits at the server while the user searches: the search finds the
// names indexed so far in every folder, and all of them once the run has finished.
TEST_F(IndexedBucketTest, ASearchTypedWhileTheBucketIsIndexedFindsWhatTheRunHasStoredSoFar) {
    std::vector<std::string> keys = largeKeys();
    const std::string bucket = makeBucket(keys);
    std::sort(keys.begin(), keys.end());
    S3ViewModel& vm = makeViewModel();
    connectThroughProxy(vm);
    vm.selectBucket(S3BucketSummary{bucket, std::nullopt});
    ASSERT_TRUE(runEventLoopUntil([&] { return vm.pendingLargeBucketAlert().has_value(); }, 30000));
    const int held = proxy->hold([&](const HoldingProxy::Seen& seen) {
        return HoldingProxy::listObjects(bucket)(seen) && seen.hasQuery("continuation-token");
    });
    run(vm.confirmLargeBucketAlert());
    ASSERT_TRUE(runEventLoopUntil(
        [&] { return proxy->heldCount(held) == 1 && vm.largeBuckets().totalCount() > 0; }, 30000));
    ASSERT_TRUE(vm.largeBuckets().isIndexing());

    // "094" is in names of the root, docs/ and media/, before and after the first listing page ends.
    const auto found = [&](std::size_t listed) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < listed; ++i)
            if (keys[i].substr(keys[i].rfind('/') + 1).find("094") != std::string::npos)
                names.push_back(keys[i]);
        return names;
    };
    vm.setSearchText("094");
    run(vm.reloadDatabasePage());
    std::vector<std::string> shown = keysOf(vm.largeBuckets().pagedObjects());
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, found(1000));
    EXPECT_EQ(vm.largeBuckets().totalCount(), static_cast<std::int64_t>(found(1000).size()));
    ASSERT_LT(found(1000).size(), found(keys.size()).size());

    proxy->release(held);
    ASSERT_TRUE(runEventLoopUntil([&] { return !vm.largeBuckets().isIndexing(); }, 60000));
    run(vm.reloadDatabasePage());
    shown = keysOf(vm.largeBuckets().pagedObjects());
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, found(keys.size()));
}

TEST_F(IndexedBucketTest, AReloadThatFailsKeepsTheIndexShownAndSaysWhy) {
    const std::string bucket = makeBucket(largeKeys());
    S3ViewModel& vm = makeViewModel();
    const DataSource dataSource = connectThroughProxy(vm);
    std::vector<std::string> toasts;
    watchToasts(vm, [&](const NotificationItem& item) {
        toasts.push_back((item.title + ": " + item.message.value_or(QString())).toStdString());
    });
    // The indexing job's last toast comes under the job's own identifier.
    QObject::connect(vm.notificationManager(), &NotificationManager::notificationsChanged, &vm, [&] {
        for (const NotificationItem& item : vm.notificationManager()->notifications())
            if (item.id == QStringLiteral("large-bucket-index"))
                toasts.push_back((item.title + ": " + item.message.value_or(QString())).toStdString());
    });
    loadAllItems(vm, bucket);
    const auto lastUpdated = vm.selectedBucketLastUpdated();

    // Reload, "Reload all items", with the server gone.
    run(vm.refreshCurrentBucket(true));
    ASSERT_TRUE(vm.pendingLargeBucketAlert().has_value());
    EXPECT_EQ(vm.largeBucketAlertTitle(), "Reload large bucket");
    proxy->setRefusing(true);
    run(vm.confirmLargeBucketAlert());
    ASSERT_TRUE(runEventLoopUntil([&] { return !vm.largeBuckets().isIndexing(); }, 30000));
    run(vm.reloadDatabasePage());
    EXPECT_TRUE(vm.largeBuckets().isPaging());
    EXPECT_EQ(vm.largeBuckets().totalCount(), 1202);
    EXPECT_TRUE(vm.isLargeBucketIndexed(bucket, dataSource.id));
    EXPECT_EQ(vm.selectedBucketLastUpdated(), lastUpdated);
    ASSERT_FALSE(toasts.empty());
    EXPECT_TRUE(toasts.back().starts_with("Failed to index bucket: ")) << toasts.back();
    EXPECT_GT(toasts.back().size(), std::string("Failed to index bucket: ").size());
    EXPECT_EQ(cache->objectRepository().hasValidObjects(bucket, dataSource.id).result(), 1352);
}

TEST_F(IndexedBucketTest, AListingThatFailsSaysWhyInsteadOfAnEmptyBucket) {
    const std::string bucket = makeBucket({"a.txt"});
    S3ViewModel& vm = makeViewModel();
    connectThroughProxy(vm);
    // The failure's toast is the bucket's own (a later listing of the bucket takes it away).
    std::vector<NotificationItem> toasts;
    NotificationManager* manager = vm.notificationManager();
    const auto shownFailure = [manager] {
        for (const NotificationItem& item : manager->notifications())
            if (item.title == QStringLiteral("Failed to load files"))
                return std::optional<NotificationItem>(item);
        return std::optional<NotificationItem>();
    };
    QObject::connect(manager, &NotificationManager::notificationsChanged, [&] {
        if (const auto failure = shownFailure())
            toasts.push_back(*failure);
    });
    proxy->setRefusing(true);
    vm.selectBucket(S3BucketSummary{bucket, std::nullopt});
    ASSERT_TRUE(runEventLoopUntil([&] { return vm.listingFailure().has_value(); }, 30000));
    EXPECT_FALSE(vm.listingFailure()->empty());
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back().title, QStringLiteral("Failed to load files"));
    EXPECT_FALSE(toasts.back().message.value_or(QString()).isEmpty());

    // Once the server answers, the listing is shown and the failure is gone.
    proxy->setRefusing(false);
    run(vm.refreshCurrentBucket(true));
    EXPECT_FALSE(vm.listingFailure().has_value());
    EXPECT_EQ(keysOf(vm.objects()), std::vector<std::string>{"a.txt"});
    EXPECT_FALSE(shownFailure().has_value());
}

// The first listing page of a bucket waits at the server while the user moves on.
TEST_F(IndexedBucketTest, AListingAnsweredAfterTheUserMovedOnLandsOnlyWhereItWasAsked) {
    const std::string first = makeBucket({"one.txt"});
    const std::string second = makeBucket({"two.txt"});
    enum class Move { switchBucket, switchConnection, reloadAgain };
    for (const Move move : {Move::switchBucket, Move::switchConnection, Move::reloadAgain}) {
        SCOPED_TRACE(static_cast<int>(move));
        S3ViewModel& vm = makeViewModel();
        const DataSource dataSource = connectThroughProxy(vm);
        const int held = proxy->hold(HoldingProxy::listObjects(first));
        vm.selectBucket(S3BucketSummary{first, std::nullopt});
        ASSERT_TRUE(runEventLoopUntil([&] { return proxy->heldCount(held) == 1; }, 20000));
        switch (move) {
        case Move::switchBucket:
            vm.selectBucket(S3BucketSummary{second, std::nullopt});
            break;
        case Move::switchConnection: {
            const DataSource otherConnection = serverConnection("other", credentialsFor(server()));
            makeCurrent(vm, otherConnection);
            vm.selectBucket(S3BucketSummary{second, std::nullopt});
            break;
        }
        case Move::reloadAgain:
            vm.refreshCurrentBucket(true);
            break;
        }
        proxy->release(held);
        ASSERT_TRUE(
            runEventLoopUntil([&] { return !vm.isLoadingObjects() && !vm.objects().empty(); }, 20000));
        runEventLoop(300);
        const std::string shown = move == Move::reloadAgain ? first : second;
        EXPECT_EQ(vm.selectedBucket()->name, shown);
        EXPECT_EQ(keysOf(vm.objects()), serverKeys(server(), shown));
        // The first bucket's cache under its connection holds the first bucket's keys only.
        const auto cached = vm.objectCache().find(S3ViewModel::bucketCacheKey(dataSource.id, first));
        if (cached != vm.objectCache().end()) {
            EXPECT_EQ(keysOf(cached->second.vector()), serverKeys(server(), first));
        }
        const auto stored = cache->fetchObjects(dataSource.id, first).result();
        if (stored) {
            EXPECT_EQ(keysOf(stored->objects), serverKeys(server(), first));
        }
        EXPECT_FALSE(vm.pendingLargeBucketAlert().has_value());
    }
}

// An indexing run waits at the server while the user moves on: the rows go to the bucket and connection
// it indexes, and only that bucket shows them.
TEST_F(IndexedBucketTest, AnIndexingRunAnsweredAfterTheUserMovedOnIndexesOnlyItsBucket) {
    const std::string bucket = makeBucket(largeKeys());
    const std::string small = makeBucket({"s.txt"});
    enum class Move { switchBucket, switchConnection, indexAgain };
    for (const Move move : {Move::switchBucket, Move::switchConnection, Move::indexAgain}) {
        SCOPED_TRACE(static_cast<int>(move));
        S3ViewModel& vm = makeViewModel();
        const DataSource dataSource = connectThroughProxy(vm);
        vm.selectBucket(S3BucketSummary{bucket, std::nullopt});
        ASSERT_TRUE(runEventLoopUntil([&] { return vm.pendingLargeBucketAlert().has_value(); }, 30000));
        const int held = proxy->hold(HoldingProxy::listObjects(bucket), 1, HoldingProxy::Phase::afterServer);
        run(vm.confirmLargeBucketAlert());
        ASSERT_TRUE(runEventLoopUntil([&] { return proxy->heldCount(held) == 1; }, 20000));
        DataSource shownConnection = dataSource;
        switch (move) {
        case Move::switchBucket:
            vm.selectBucket(S3BucketSummary{small, std::nullopt});
            break;
        case Move::switchConnection:
            shownConnection = serverConnection("other", credentialsFor(server()));
            makeCurrent(vm, shownConnection);
            vm.selectBucket(S3BucketSummary{small, std::nullopt});
            break;
        case Move::indexAgain:
            vm.startLargeBucketIndexing(S3BucketSummary{bucket, std::nullopt});
            break;
        }
        proxy->release(held);
        // What the page shows the moment the run says it has ended.
        std::int64_t shownAtEnd = -1;
        ASSERT_TRUE(runEventLoopUntil(
            [&] {
                if (vm.largeBuckets().isIndexing())
                    return false;
                shownAtEnd = vm.largeBuckets().totalCount();
                return true;
            },
            60000));
        runEventLoop(300);
        EXPECT_TRUE(vm.isLargeBucketIndexed(bucket, dataSource.id));
        EXPECT_EQ(cache->objectRepository().hasValidObjects(bucket, dataSource.id).result(), 1352);
        EXPECT_EQ(cache->objectRepository()
                      .hasValidObjects(ObjectRepository::stagingName(bucket), dataSource.id)
                      .result(),
                  0);
        if (move == Move::indexAgain) {
            EXPECT_TRUE(vm.largeBuckets().isPaging());
            EXPECT_EQ(shownAtEnd, 1202);
            EXPECT_EQ(vm.largeBuckets().totalCount(), 1202);
        } else {
            EXPECT_FALSE(vm.largeBuckets().isPaging());
            EXPECT_EQ(vm.selectedBucket()->name, small);
            EXPECT_EQ(keysOf(vm.objects()), std::vector<std::string>{"s.txt"});
            if (move == Move::switchConnection) {
                EXPECT_FALSE(vm.isLargeBucketIndexed(bucket, shownConnection.id));
            }
        }
    }
}
