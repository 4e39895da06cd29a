// Opening a bucket: one page from the local server, the caches it fills, the answers that need no
// request, the large-bucket prompt, failures, and results kept to the bucket they were asked for.
#include "ListingTestSupport.h"

#include "support/LoopbackResponder.h"

#include <algorithm>

using namespace ferrowyn;
using namespace ferrowyn::test;
using namespace ferrowyn::test::listing;
using namespace std::chrono_literals;

class ListingObjectsTest : public ListingServerTest {};

TEST_F(ListingObjectsTest, AListingIsPublishedCachedAndPersistedAndServedWithinTheHourWithoutTheServer) {
    // A server of its own, not the suite's shared one, because this test stops it half way.
    auto own = S3TestServer::start();
    const std::vector<std::string> keys = {"a.txt", "docs/b.txt", "docs/c.txt", "z.bin"};
    const std::string bucket = S3TestServer::uniqueBucketName("lst");
    ASSERT_EQ(own->aws({"s3api", "create-bucket", "--bucket", bucket}).first, 0);
    {
        // Uploading through a separate service leaves the view model without any knowledge of the
        // keys before it loads them.
        S3Service service(credentialsFor(*own));
        KeyFiller::put(*service.s3Client(), bucket, keys);
    }

    S3ViewModel& vm = makeViewModel();
    const DataSource dataSource = connect(credentialsFor(*own));
    select(bucket, dataSource);
    QCoro::waitFor(vm.loadObjects(S3BucketSummary{bucket, std::nullopt}, false, false));

    const std::string key = S3ViewModel::bucketCacheKey(dataSource.id, bucket);
    // The listing must come in key order here; the keys above are already written in that order.
    EXPECT_EQ(keysOf(vm.objects()), keys);
    EXPECT_FALSE(vm.isLoadingObjects());
    EXPECT_FALSE(vm.largeBuckets().isPaging());
    ASSERT_TRUE(vm.objectCache().contains(key));
    EXPECT_EQ(keysOf(vm.objectCache().at(key)), keys);
    const CacheMetadata metadata = vm.objectCacheMetadata().at(key);
    // 604800 seconds is seven days (7 * 24 * 3600). This is the span noted for the copy in memory;
    // the stored copy has its own, shorter one, tested further down.
    EXPECT_EQ(metadata.expiresAt - metadata.cachedAt, std::chrono::seconds(604800));
    // result() blocks until the database has answered, so the check needs no event loop.
    const auto stored = cache->fetchObjects(dataSource.id, bucket).result();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->objects.size(), keys.size());

    // A new view model, the server gone, 59 minutes later: the database answers.
    own.reset();
    // The old view model and its cache in memory go, while the cache database of the fixture
    // stays. Whatever the next one shows can then come only from the database.
    viewModel.reset();
    events.clear();
    // One minute short of the hour after which a stored listing is no longer returned.
    clockOffset = 59min;
    S3ViewModel& reopened = makeViewModel();
    // Called for its effect: connect() sets up the service on the new view model. The connection
    // it returns is not the one the listing was stored under, so the first one is put back below.
    const DataSource again = [&] {
        DataSource copy = connect(dataSource.credentials);
        return copy;
    }();
    // The cache is keyed by the connection: reopen the same one.
    reopened.setDataSourcesForTesting(std::vector<DataSource>{dataSource});
    reopened.setCurrentDataSourceForTesting(dataSource);
    select(bucket, dataSource);
    (void)again;
    QCoro::waitFor(reopened.loadObjects(S3BucketSummary{bucket, std::nullopt}, false, false));
    std::vector<std::string> shown = keysOf(reopened.objects());
    // The order in which the database returns the rows is not part of what is tested, so both
    // sides are compared sorted.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, keys);
    // With the server gone, any request would have failed and left a notice and an event; neither
    // list may hold anything.
    EXPECT_TRUE(toastTitles().empty());
    EXPECT_TRUE(eventNames().empty());
}

TEST_F(ListingObjectsTest, AThousandKeysLoadInOnePageAndAThousandAndOneRaiseThePromptWithNothingCached) {
    struct Case {
        int keys;
        bool large;
    };
    // 1000 keys fit in one page. With 1001 the first page comes back truncated, and that is what
    // raises the prompt.
    for (const Case c : {Case{1000, false}, Case{1001, true}}) {
        SCOPED_TRACE(c.keys);
        const std::string bucket = makeBucket(numberedKeys(c.keys));
        S3ViewModel& vm = makeViewModel();
        const DataSource dataSource = connect(credentialsFor(server()));
        select(bucket, dataSource);
        QCoro::waitFor(vm.loadObjects(S3BucketSummary{bucket, std::nullopt}, false, false));
        const std::string key = S3ViewModel::bucketCacheKey(dataSource.id, bucket);

        EXPECT_EQ(vm.isLargeBucket(bucket, dataSource.id), c.large);
        // Large and indexed are separate states: the bucket is known to be large, but nobody has
        // confirmed the prompt, so no index exists.
        EXPECT_FALSE(vm.isLargeBucketIndexed(bucket, dataSource.id));
        EXPECT_EQ(vm.pendingLargeBucketAlert().has_value(), c.large);
        // No background listing may have been started either, in the small case because nothing is
        // left to fetch and in the large one because the prompt waits for an answer.
        EXPECT_FALSE(vm.objectEnumerationTask().has_value());
        EXPECT_FALSE(vm.isLoadingObjects());
        if (c.large) {
            EXPECT_TRUE(vm.objects().empty());
            ASSERT_TRUE(vm.pendingLargeBucketAlert().has_value());
            EXPECT_EQ(vm.pendingLargeBucketAlert()->type, LargeBucketAlertType::load);
            EXPECT_EQ(vm.largeBucketAlertTitle(), "Large bucket detected");
            EXPECT_FALSE(vm.objectCache().contains(key));
            // Neither the memory cache nor the database may hold the first 1000 keys, or a later
            // opening would take them for the whole bucket.
            EXPECT_FALSE(cache->fetchObjects(dataSource.id, bucket).result());
        } else {
            EXPECT_EQ(vm.objects().size(), 1000u);
            EXPECT_EQ(vm.objectCache().at(key).size(), 1000u);
            EXPECT_EQ(cache->fetchObjects(dataSource.id, bucket).result()->objects.size(), 1000u);
        }
    }
}

TEST_F(ListingObjectsTest, AnEmptyTotalIsTrustedForAnHourAndNotASecondLonger) {
    struct Case {
        std::chrono::seconds age;
        bool trusted;
    };
    // The bucket really holds one object while the stored total says none, so the count tells who
    // answered: 0 means the stored total, 1 means the server. An age of exactly 3600 seconds still
    // counts as fresh.
    for (const Case c : {Case{3600s, true}, Case{3601s, false}}) {
        SCOPED_TRACE(c.age.count());
        const std::string bucket = makeBucket({"only.txt"});
        S3ViewModel& vm = makeViewModel();
        const DataSource dataSource = connect(credentialsFor(server()));
        // The case before left the clock moved on; the total must be stamped at the start for
        // c.age to be its true age.
        clockOffset = {};
        // Waiting makes sure that the total is in the database before the load looks for it.
        cache->saveBucketMetrics(BucketMetrics{0, 0, now()}, bucket, dataSource.id).waitForFinished();
        clockOffset = c.age;
        select(bucket, dataSource);
        QCoro::waitFor(vm.loadObjects(S3BucketSummary{bucket, std::nullopt}, false, false));

        const std::string key = S3ViewModel::bucketCacheKey(dataSource.id, bucket);
        EXPECT_EQ(vm.objects().size(), c.trusted ? 0u : 1u);
        EXPECT_EQ(vm.objectCache().at(key).size(), c.trusted ? 0u : 1u);
        if (c.trusted) {
            const CacheMetadata metadata = vm.objectCacheMetadata().at(key);
            // An empty listing taken from the stored total is kept for one hour only, not for the
            // seven days given to a listing from the server.
            EXPECT_EQ(metadata.expiresAt - metadata.cachedAt, std::chrono::seconds(3600));
        }
    }
}

TEST_F(ListingObjectsTest, AServerThatIsDownGivesFailedToLoadFilesAndItsEvent) {
    S3ViewModel& vm = makeViewModel();
    core::S3Credentials credentials = credentialsFor(server());
    // Only the endpoint is changed, so the connection itself is the thing that fails.
    credentials.endpoint = "http://127.0.0.1:1"; // nothing listens there
    const DataSource dataSource = connect(credentials);
    select("gone", dataSource);
    QCoro::waitFor(vm.loadObjects(S3BucketSummary{"gone", std::nullopt}, false, false));

    EXPECT_EQ(toastTitles(), std::vector<QString>{QStringLiteral("Failed to load files")});
    ASSERT_EQ(eventNames(), std::vector<std::string>{"bucket.load_objects_failed"});
    EXPECT_EQ(events.front().properties.at("force_remote"), AnalyticsValue(false));
    EXPECT_FALSE(vm.isLoadingObjects());
    // A failed load leaves no entry at all; an empty one would look like an empty bucket.
    EXPECT_FALSE(vm.objectCache().contains(S3ViewModel::bucketCacheKey(dataSource.id, "gone")));
}

TEST_F(ListingObjectsTest, AListingOfABucketNoLongerShownIsCachedButNotPublished) {
    const std::string bucket = makeBucket({"one.txt", "two.txt"});
    S3ViewModel& vm = makeViewModel();
    const DataSource dataSource = connect(credentialsFor(server()));
    // The same bucket name, but opened on another connection.
    vm.setSelectedBucketForTesting(S3BucketSummary{bucket, std::nullopt});
    // A random id matches no connection, so the bucket name agrees with the selection and the
    // connection does not. Comparing names alone would publish the listing.
    vm.setSelectedBucketDataSourceIdForTesting(core::Uuid::random());
    QCoro::waitFor(vm.loadObjects(S3BucketSummary{bucket, std::nullopt}, false, false));

    EXPECT_TRUE(vm.objects().empty());
    // The entry is kept under the connection that was asked, where a later opening can use it.
    EXPECT_EQ(vm.objectCache().at(S3ViewModel::bucketCacheKey(dataSource.id, bucket)).size(), 2u);
}

TEST_F(ListingObjectsTest, WithoutAServiceOrConnectionTheLoadSaysSo) {
    S3ViewModel& vm = makeViewModel();
    // No connect() has run, so the missing service is reported first.
    QCoro::waitFor(vm.loadObjects(S3BucketSummary{"b", std::nullopt}, false, false));
    EXPECT_EQ(vm.errorMessage(), std::optional<std::string>("Not connected to any S3 connection."));
    // Sets the service alone. The load now passes its first check and stops at the second, the
    // missing connection.
    vm.setS3ServiceForTesting(std::make_shared<S3Service>(credentialsFor(server())));
    QCoro::waitFor(vm.loadObjects(S3BucketSummary{"b", std::nullopt}, false, false));
    EXPECT_EQ(vm.errorMessage(), std::optional<std::string>("No connection selected."));
    EXPECT_FALSE(vm.isLoadingObjects());
}

// A first page that is not marked truncated but names a next page, then a refused next page: no
// server answers like that on demand, so the loopback responder plays both.
TEST_F(ListingObjectsTest, ALaterPageThatFailsLeavesTheListingMarkedIncompleteAndUncached) {
    LoopbackResponder responder;
    LoopbackResponder::Reply first;
    first.headers = {{"Content-Type", "application/xml"}};
    first.body =
        R"(<?xml version="1.0" encoding="UTF-8"?>)"
        R"(<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Name>odd</Name>)"
        R"(<Prefix></Prefix><KeyCount>1</KeyCount><MaxKeys>1000</MaxKeys><IsTruncated>false</IsTruncated>)"
        R"(<NextContinuationToken>next</NextContinuationToken><Contents><Key>first.txt</Key>)"
        R"(<LastModified>2024-01-01T00:00:00.000Z</LastModified><ETag>"e"</ETag><Size>1</Size>)"
        R"(<StorageClass>STANDARD</StorageClass></Contents></ListBucketResult>)";
    responder.enqueue(first);
    LoopbackResponder::Reply refused;
    refused.status = 403;
    refused.headers = {{"Content-Type", "application/xml"}};
    refused.body = R"(<?xml version="1.0" encoding="UTF-8"?><Error><Code>AccessDenied</Code>)"
                   R"(<Message>Access Denied</Message></Error>)";
    responder.enqueue(refused, 5);

    S3ViewModel& vm = makeViewModel();
    core::S3Credentials credentials = credentialsFor(server());
    // The credentials are those of the local server, but every request of this connection goes to
    // the responder.
    credentials.endpoint = responder.endpoint();
    const DataSource dataSource = connect(credentials);
    select("odd", dataSource);
    QCoro::waitFor(vm.loadObjects(S3BucketSummary{"odd", std::nullopt}, false, false));
    // loadObjects returns once the first page is shown, while the later pages are still being
    // fetched in the background.
    EXPECT_EQ(keysOf(vm.objects()), std::vector<std::string>{"first.txt"});
    // The task is emptied when the background listing ends, also when it ends with an error.
    ASSERT_TRUE(runEventLoopUntil([&] { return !vm.objectEnumerationTask().has_value(); }));

    EXPECT_TRUE(vm.isListingIncomplete("odd", dataSource.id));
    // The failure takes nothing away: the page already shown stays, and only the mark and the
    // notice say that more is missing.
    EXPECT_EQ(keysOf(vm.objects()), std::vector<std::string>{"first.txt"});
    EXPECT_FALSE(vm.objectCache().contains(S3ViewModel::bucketCacheKey(dataSource.id, "odd")));
    EXPECT_EQ(toastTitles(), std::vector<QString>{QStringLiteral("Some files could not be loaded")});
    // Even when asked to, an incomplete listing is not stored as the bucket's.
    vm.objectCacheForTesting()[S3ViewModel::bucketCacheKey(dataSource.id, "odd")] = vm.objects().vector();
    // The cache entry has just been put there by hand, so the incomplete mark is the only thing
    // left that can stop the save.
    vm.persistObjectCache("odd", dataSource.id);
    EXPECT_FALSE(cache->fetchObjects(dataSource.id, "odd").result());
}

TEST_F(ListingObjectsTest, AStoredListingLastsAnHourOrAYearForALargeBucket) {
    struct Case {
        bool large;
        std::chrono::hours later;
        bool found;
    };
    // An ordinary listing is already gone at exactly one hour, unlike the empty total above, which
    // still counts at 3600 seconds. The listing of a large bucket is still found after two.
    for (const Case c : {Case{false, 1h, false}, Case{true, 2h, true}}) {
        S3ViewModel& vm = makeViewModel();
        const core::Uuid id = core::Uuid::random();
        // Each case saves at the start of the clock, so that c.later is the age of the listing
        // when it is read.
        clockOffset = {};
        if (c.large)
            vm.setLargeBucketState(true, false, S3BucketSummary{"b", std::nullopt}, id);
        vm.objectCacheForTesting()[S3ViewModel::bucketCacheKey(id, "b")] = {S3ObjectSummary{"x", 1}};
        vm.persistObjectCache("b", id);
        cache->fetchBuckets(id).waitForFinished(); // after the save on the same worker
        clockOffset = c.later;
        EXPECT_EQ(cache->fetchObjects(id, "b").result().has_value(), c.found) << c.large;
    }
}

// A broken server whose continuation tokens come back (two taking turns): the background listing and
// the index of a large bucket both end with an error after exactly the pages served, instead of
// asking for ever.
TEST_F(ListingObjectsTest, ListingsWhoseTokensComeBackEnd) {
    // A truncated first page raises the large-bucket prompt; the background listing follows a token
    // given beside a page not marked truncated (as in the test above).
    bool truncated = true;
    // The flag is captured by reference, so pages built after it changes in the loop below carry
    // the new value.
    const auto page = [&truncated](const std::string& key, const std::string& token) {
        LoopbackResponder::Reply reply;
        reply.headers = {{"Content-Type", "application/xml"}};
        reply.body = R"(<?xml version="1.0" encoding="UTF-8"?><ListBucketResult><Name>loop</Name>)"
                     R"(<IsTruncated>)" +
                     std::string(truncated ? "true" : "false") +
                     R"(</IsTruncated><KeyCount>1</KeyCount><Contents><Key>)" + key +
                     R"(</Key><Size>1</Size><LastModified>2024-01-01T00:00:00.000Z</LastModified></Contents>)"
                     R"(<NextContinuationToken>)" +
                     token + R"(</NextContinuationToken></ListBucketResult>)";
        return reply;
    };
    for (const bool indexing : {false, true}) {
        SCOPED_TRACE(indexing ? "index" : "background listing");
        truncated = indexing;
        // A new responder for each pass starts its request count at zero.
        LoopbackResponder responder;
        // The third page gives t1 again after t2. A check against the previous token alone would
        // see t1 after t2 and go on; only remembering every token finds the loop.
        const std::vector<std::string> tokens{"t1", "t2", "t1"};
        for (std::size_t i = 0; i < tokens.size(); ++i)
            responder.enqueue(page("k" + std::to_string(i), tokens[i]));
        S3ViewModel& vm = makeViewModel();
        core::S3Credentials credentials = credentialsFor(server());
        credentials.endpoint = responder.endpoint();
        const DataSource dataSource = connect(credentials);
        select("loop", dataSource);
        if (indexing) {
            // Puts up the prompt directly instead of listing first, so the three pages are all
            // left for the index.
            vm.presentLargeBucketAlert(LargeBucketAlertType::load, S3BucketSummary{"loop", std::nullopt},
                                       dataSource.id);
            QCoro::waitFor(vm.confirmLargeBucketAlert());
            // Confirming only starts the index, which goes on after the call has returned.
            ASSERT_TRUE(runEventLoopUntil([&] { return !vm.largeBuckets().isIndexing(); }, 20000));
            // An index that broke off must not count as one, or searches would rely on a part of
            // the bucket.
            EXPECT_FALSE(vm.isLargeBucketIndexed("loop", dataSource.id));
            EXPECT_EQ(toastTitles(), std::vector<QString>{QStringLiteral("Failed to index bucket")});
        } else {
            QCoro::waitFor(vm.loadObjects(S3BucketSummary{"loop", std::nullopt}, false, false));
            ASSERT_TRUE(runEventLoopUntil([&] { return !vm.objectEnumerationTask().has_value(); }, 20000));
            EXPECT_TRUE(vm.isListingIncomplete("loop", dataSource.id));
            EXPECT_EQ(toastTitles(), std::vector<QString>{QStringLiteral("Some files could not be loaded")});
        }
        // Three pages are queued, so three requests mean that the listing stopped at the repeated
        // token and tried nothing again.
        EXPECT_EQ(responder.requestCount(), tokens.size());
    }
}
