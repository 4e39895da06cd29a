// A connection's bucket list: refreshed from the local server with two time limits that really stop
// the losing work, ordered by name, applied to its own connection only; the sidebar's order and
// visibility rules.
#include "ListingTestSupport.h"

#include "support/LoopbackResponder.h"

#include <QTest>

#include <cstdio>
#include <future>

using namespace ferrowyn;
using namespace ferrowyn::test;
using namespace ferrowyn::test::listing;
using namespace std::chrono_literals;

namespace {

// Exercises the refresh of a bucket list from start to end: a factory makes the service, the
// service lists the buckets, and the result goes to the connection's cache and, for the current
// connection, to the shown list. The first two steps each have a time limit, which tests shorten
// before the refresh starts. Failures end up as classified errors in the connection status and
// leave cached lists alone. Tests with blocking factories must release them at the end, since a
// blocked call can't end by itself. The last tests check ordering and visibility on lists set by
// hand.
std::vector<std::string> namesOf(const std::vector<S3BucketSummary>& list) {
    std::vector<std::string> names;
    for (const auto& bucket : list)
        names.push_back(bucket.name);
    return names;
}

std::vector<S3BucketSummary> bucketsNamed(std::initializer_list<const char*> names) {
    std::vector<S3BucketSummary> list;
    for (const char* name : names)
        list.push_back(S3BucketSummary{name, std::nullopt});
    return list;
}

} // namespace

class ListingBucketListTest : public ListingServerTest {};

TEST_F(ListingBucketListTest, ARefreshListsCachesAndPublishesTheConnectionsBuckets) {
    // On the run's server, which other suites fill at the same time: the buckets made here are told apart
    // by a prefix of their own.
    const std::string prefix = S3TestServer::uniqueBucketName("order");
    // Created out of order, so the sorted result can't simply be the order of creation.
    for (const char* name : {"-beta", "-alpha", "-gamma"})
        createBucket(server(), prefix + name);
    S3ViewModel& vm = makeViewModel();
    const DataSource dataSource = connect(credentialsFor(server()));
    // This bucket was never created, so the refresh must notice that the selection is gone and
    // clear it together with its objects.
    vm.setSelectedBucketForTesting(S3BucketSummary{prefix + "-removed", std::nullopt});
    vm.setObjectsForTesting(std::vector<S3ObjectSummary>{S3ObjectSummary{"x", 1}});

    QCoro::waitFor(vm.refreshBucketListInBackground(dataSource.credentials, dataSource.id));

    // Filters by prefix but keeps the order, so the comparison below still tests the sorting.
    const auto ours = [&](const std::vector<S3BucketSummary>& list) {
        std::vector<std::string> names;
        for (const std::string& name : namesOf(list))
            if (name.starts_with(prefix))
                names.push_back(name);
        return names;
    };
    const std::vector<std::string> expected = {prefix + "-alpha", prefix + "-beta", prefix + "-gamma"};
    EXPECT_EQ(ours(vm.buckets()), expected);
    // The cache must equal the whole shown list, buckets of other suites included.
    EXPECT_EQ(namesOf(vm.bucketCache().at(dataSource.id)), namesOf(vm.buckets()));
    const CacheMetadata metadata = vm.bucketCacheMetadata().at(dataSource.id);
    // 604,800 seconds are seven days, counted from the moment of caching.
    EXPECT_EQ(metadata.expiresAt - metadata.cachedAt, std::chrono::seconds(604800));
    EXPECT_FALSE(vm.selectedBucket()); // no longer listed
    EXPECT_TRUE(vm.objects().empty());
    const auto stored = cache->fetchBuckets(dataSource.id).result();
    // Checked before the list is dereferenced, since the database may hold nothing for the
    // connection.
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), vm.buckets().size());
    EXPECT_TRUE(vm.connectionStatus().loadErrorMessages().empty());
}

TEST_F(ListingBucketListTest, ARefreshOrdersBucketNamesOfEitherCaseOnALocalServerOfItsOwn) {
    // A local server of its own, whatever server the run is set to: it holds exactly these buckets, one
    // named with an upper-case letter, which S3 refuses and only the local server accepts.
    if (!server().isLocal())
        std::printf(
            "[   NOTE   ] runs on a local server of its own, not on the run's server %s: only a local "
            "server takes a bucket name with an upper-case letter\n",
            server().endpoint().c_str());
    // The server object has to live until the end of the test, as the view model talks to it.
    auto own = S3TestServer::startLocal();
    // Made with the command-line client. A failed creation stops the test here, because the exact
    // lists below would mean nothing without all three.
    for (const char* name : {"beta", "Alpha", "gamma"})
        ASSERT_EQ(own->aws({"s3api", "create-bucket", "--bucket", name}).first, 0) << name;
    S3ViewModel& vm = makeViewModel();
    const DataSource dataSource = connect(credentialsFor(*own));

    QCoro::waitFor(vm.refreshBucketListInBackground(dataSource.credentials, dataSource.id));

    const std::vector<std::string> expected = {"Alpha", "beta", "gamma"};
    // The server holds nothing else, so the whole list can be compared without a filter.
    EXPECT_EQ(namesOf(vm.buckets()), expected);
    EXPECT_EQ(namesOf(vm.bucketCache().at(dataSource.id)), expected);
    const auto stored = cache->fetchBuckets(dataSource.id).result();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 3u);
}

TEST_F(ListingBucketListTest, ARefreshOfAnotherConnectionOnlyFillsItsCache) {
    S3ViewModel& vm = makeViewModel();
    const DataSource current = connect(credentialsFor(server()));
    vm.setBucketsForTesting(bucketsNamed({"shown"}));
    const core::Uuid other = core::Uuid::random();
    // Applied directly, without a network call, under an id that isn't the current connection's.
    vm.applyRefreshedBucketList(other, bucketsNamed({"elsewhere"}));
    EXPECT_EQ(namesOf(vm.buckets()), std::vector<std::string>{"shown"});
    EXPECT_EQ(namesOf(vm.bucketCache().at(other)), std::vector<std::string>{"elsewhere"});
    // The shown list was set by hand, so a cache entry for the current connection could come only
    // from the foreign list being filed under the wrong id.
    EXPECT_FALSE(vm.bucketCache().contains(current.id));
}

TEST_F(ListingBucketListTest, AListingThatNeverAnswersTimesOutAndIsReallyAborted) {
    LoopbackResponder silent;
    LoopbackResponder::Reply stall;
    stall.stallBeforeHeaders = true;
    // Ten stalled replies are queued although one request is expected, so a repeated request would
    // stall as well and show up in the count.
    silent.enqueue(stall, 10);
    S3ViewModel& vm = makeViewModel();
    {
        // The limits are copied, one is changed and the set is put back, so the other limits keep
        // their values.
        auto limits = vm.connectionStatus().timeLimits();
        limits.bucketListing = 300ms;
        vm.connectionStatus().setTimeLimitsForTesting(limits);
    }
    core::S3Credentials credentials = credentialsFor(server());
    credentials.endpoint = silent.endpoint();
    const DataSource dataSource = connect(credentials);
    // A list from an earlier refresh is put in place to show that a failed one doesn't erase it.
    vm.bucketCacheForTesting()[dataSource.id] = bucketsNamed({"cached"});

    // The time limit ends the step at once; the cancelled request ends on its own.
    QCoro::waitFor(vm.refreshBucketListInBackground(credentials, dataSource.id));

    // The time-out is reported as the connection's classified load error.
    EXPECT_EQ(vm.connectionStatus().loadErrorResolutions().at(dataSource.id).type,
              ConnectionErrorType::endpointUnreachable);
    EXPECT_EQ(vm.connectionStatus().loadErrorMessages().at(dataSource.id), "Endpoint is unreachable.");
    EXPECT_EQ(namesOf(vm.bucketCache().at(dataSource.id)), std::vector<std::string>{"cached"});
    // Exactly one request reached the responder: the time-out led to no further attempt.
    EXPECT_EQ(silent.requestCount(), 1u);
}

TEST_F(ListingBucketListTest, AServiceFactoryThatIsSlowOrFailsGivesItsOwnText) {
    struct Case {
        bool fails;
        std::string message; // the step's own error, which the classification reads
        std::string reported;
    };
    for (const Case& c :
         {Case{false, "Connection timed out during service initialization.", "Endpoint is unreachable."},
          Case{true, "Authentication error: refused", "Connection failed."}}) {
        SCOPED_TRACE(c.message);
        // The promise is the gate for the slow factory. The lambda holds a shared future, so it
        // can still wait on the gate after this iteration's own variables are gone.
        auto release = std::make_shared<std::promise<void>>();
        std::shared_future<void> released = release->get_future().share();
        auto calls = std::make_shared<std::atomic<int>>(0);
        S3ViewModel& vm =
            makeViewModel([released, calls, fails = c.fails](const core::S3Credentials& credentials) {
                // Counted before the failure or the wait, so a call that never produces a service
                // is counted too.
                ++*calls;
                if (fails)
                    throw S3ServiceError::authenticationError("refused");
                released.wait();
                return std::make_shared<S3Service>(credentials);
            });
        // Only the slow factory meets the short limit: on a loaded machine the failing one may not even
        // have started within it.
        if (!c.fails) {
            auto limits = vm.connectionStatus().timeLimits();
            limits.serviceCreation = 100ms;
            vm.connectionStatus().setTimeLimitsForTesting(limits);
        }
        const DataSource dataSource = connect(credentialsFor(server()), "slow", false);
        QCoro::waitFor(vm.refreshBucketListInBackground(dataSource.credentials, dataSource.id));
        // Opened only after the refresh has returned, which proves that the limit ended the wait
        // and not the factory. It also lets the blocked call finish.
        release->set_value();
        EXPECT_EQ(vm.connectionStatus().loadErrorMessages().at(dataSource.id), c.reported);
        // A failed first step must not leave an empty list behind, which would look like a
        // connection without buckets.
        EXPECT_FALSE(vm.bucketCache().contains(dataSource.id));
        // The slow factory's call may begin after its limit ran out; it is made once, never again.
        EXPECT_TRUE(QTest::qWaitFor([&] { return calls->load() > 0; }, 60000));
        // A short pause gives an unwanted second call the time to appear before the count is
        // compared.
        QTest::qWait(50);
        EXPECT_EQ(calls->load(), 1);
    }
}

TEST_F(ListingBucketListTest, ServiceFactoriesThatNeverReturnDelayNoLaterRefresh) {
    constexpr int blocked = 12; // more than any pool has threads
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto calls = std::make_shared<std::atomic<int>>(0);
    S3ViewModel& vm = makeViewModel([released, calls](const core::S3Credentials& credentials) {
        // Calls 1 to 12 block and the 13th passes straight through. The atomic counter gives each
        // call its own number even when several threads enter together.
        if (++*calls <= blocked)
            released.wait();
        return std::make_shared<S3Service>(credentials);
    });
    {
        auto limits = vm.connectionStatus().timeLimits();
        // Long enough for all the blocked calls to begin, yet the refresh checked below still has
        // to get its service within it.
        limits.serviceCreation = 5s;
        vm.connectionStatus().setTimeLimitsForTesting(limits);
    }
    const DataSource dataSource = connect(credentialsFor(server()), "local", false);
    std::vector<QCoro::Task<>> hanging;
    // Each hanging refresh has its own random connection id, so none writes to the entry that is
    // checked later.
    for (int i = 0; i < blocked; ++i)
        hanging.push_back(vm.refreshBucketListInBackground(dataSource.credentials, core::Uuid::random()));
    // All twelve must be inside the factory first; otherwise the refresh under test could take one
    // of the blocked numbers and hang itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls->load() == blocked; }, 20000));

    QCoro::waitFor(vm.refreshBucketListInBackground(dataSource.credentials, dataSource.id));
    EXPECT_TRUE(vm.bucketCache().contains(dataSource.id));
    EXPECT_FALSE(vm.connectionStatus().loadErrorMessages().contains(dataSource.id));

    // The gate opens before the tasks are awaited, and both happen before the test ends, so no
    // factory call is left waiting.
    release->set_value();
    for (QCoro::Task<>& task : hanging)
        QCoro::waitFor(std::move(task));
}

TEST(ListingBucketOrderTest, PinnedBucketsComeFirstNewestPinFirstThenNamesIgnoringCase) {
    // The date itself is of no importance; only the 24 hours between the two pins matter.
    const auto monday = std::chrono::system_clock::time_point{} + 24h * 19000;
    const std::map<std::string, S3ViewModel::TimePoint> pins = {{"A", monday}, {"B", monday + 24h}};
    std::vector<S3BucketSummary> list = bucketsNamed({"d", "C", "A", "B"});
    std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
        return S3ViewModel::bucketOrderPrecedes(a, b, pins);
    });
    // B was pinned a day after A and so comes first. The unpinned C and d follow by name, although
    // they went in as d, C.
    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"B", "A", "C", "d"}));

    std::vector<S3BucketSummary> names = bucketsNamed({"gamma", "beta", "Alpha"});
    S3ViewModel::sortBucketsByName(names);
    EXPECT_EQ(namesOf(names), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
}

TEST_F(ListingBucketListTest, VisibleBucketsFollowHiddenShownAndLoginState) {
    S3ViewModel& vm = makeViewModel();
    const DataSource dataSource = connect(credentialsFor(server()));
    vm.bucketCacheForTesting()[dataSource.id] = bucketsNamed({"a", "b", "c"});
    // Hiding only filters the view: the cached list keeps all three, which is why b can come back
    // in the next step.
    vm.hiddenBucketsForTesting()[dataSource.id] = {"b"};
    EXPECT_EQ(namesOf(vm.visibleBuckets(dataSource.id)), (std::vector<std::string>{"a", "c"}));
    vm.setShowingHiddenBucketsForTesting(std::set<core::Uuid>{dataSource.id});
    EXPECT_EQ(namesOf(vm.visibleBuckets(dataSource.id)), (std::vector<std::string>{"a", "b", "c"}));
    // The last argument marks the error as one that needs a login. The list is then empty although
    // the cache still holds three buckets.
    vm.connectionStatus().setLoadError(dataSource.id, "SSO session expired", std::nullopt, true);
    EXPECT_TRUE(vm.visibleBuckets(dataSource.id).empty());
    // An id without a cached list gives an empty result, not an error.
    EXPECT_TRUE(vm.visibleBuckets(core::Uuid::random()).empty());
}
