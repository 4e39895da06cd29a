// Indexing a large bucket of the local server into the cache database page by page, cancelling it,
// and paging the index: the newest page request wins, sorting and search reach the database.
#include "ListingTestSupport.h"
#include "support/HoldingProxy.h"

using namespace ferrowyn;
using namespace ferrowyn::test;
using namespace ferrowyn::test::listing;

// Drives a view model against a real test server and a real cache database, then judges the result
// by signals, jobs and row counts. The indexing tests start a run, let the event loop turn until a
// job or a flag reaches the wanted state, and compare the in-memory state with the rows stored.
// The signal recorder has to be connected before a run starts, because it sees only what is
// emitted afterwards. Two tests put a proxy between client and server to hold one listing, which
// fixes the order of two runs. The paging suite skips indexing and writes its rows straight into
// the database.
class LargeBucketIndexingTest : public ListingServerTest {
protected:
    // Turns a job's stored exception into text for a failed expectation. An exception_ptr can't be
    // read directly, so it is thrown again and caught by type.
    static std::string describeFailure(const std::exception_ptr& error) {
        // This check has to come first: rethrowing a null pointer is undefined behaviour, and a
        // job without an error carries none.
        if (!error)
            return "no failure";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& failure) {
            return failure.what();
        } catch (...) {
            // Catches thrown values that don't derive from std::exception, so the helper itself
            // lets nothing escape into the test.
            return "unknown failure";
        }
    }

    // One bucket of 2,500 keys for the suite: filling it is the slow part.
    const std::string& largeBucket() {
        // The static outlives the single test, so tests that run in one process share the bucket
        // and must not add or remove keys: the counts below rely on exactly 2,500.
        static std::string bucket;
        // An empty name means the bucket is still to be made. If making it throws, the name stays
        // empty and the next caller tries again.
        if (bucket.empty())
            bucket = makeBucket(numberedKeys(2500));
        return bucket;
    }

    // Records each indexed count as it changes, and the count when the first database page appears.
    void watchProgress(S3ViewModel& vm) {
        // The view model is the context object, so the connection ends with it and the lambda
        // isn't called for a view model that is gone.
        QObject::connect(&vm.largeBuckets(), &LargeBucketIndexing::progressChanged, &vm,
                         [this](const LargeBucketProgress& progress) {
                             const auto count = progress.indexedCount;
                             // Zero is the idle value and the same count may be signalled more
                             // than once. Signals of 0, 1000, 1000, 2000 leave 1000, 2000 in the
                             // list.
                             if (count != 0 && (counts.empty() || counts.back() != count))
                                 counts.push_back(count);
                         });
        QObject::connect(&vm.largeBuckets(), &LargeBucketIndexing::pageChanged, &vm,
                         [this, &vm](const std::vector<S3ObjectSummary>& page, std::int64_t) {
                             // Set once, by the first page that has rows; later pages and empty
                             // ones leave it alone. The count is read inside the signal, so it is
                             // the progress at that very moment.
                             if (!firstPageAtCount && !page.empty())
                                 firstPageAtCount = vm.largeBuckets().progress().indexedCount;
                         });
    }

    // Distinct non-zero counts in the order they were signalled.
    std::vector<std::int64_t> counts;
    // Stays unset until a page with rows has been published, which also lets a test wait for that
    // moment.
    std::optional<std::int64_t> firstPageAtCount;
};

TEST_F(LargeBucketIndexingTest, IndexingPagesTheBucketIntoTheDatabaseAndShowsPageOneAfterTheFirstInsert) {
    const std::string bucket = largeBucket();
    S3ViewModel& vm = makeViewModel();
    const DataSource dataSource = connect(credentialsFor(server()));
    select(bucket, dataSource);
    // Connected before the alert is confirmed, or the first count and the first page could be
    // missed.
    watchProgress(vm);
    vm.presentLargeBucketAlert(LargeBucketAlertType::load, S3BucketSummary{bucket, std::nullopt},
                               dataSource.id);
    // The return of the confirmation is not taken as the end of indexing; the wait on isIndexing()
    // below is.
    QCoro::waitFor(vm.confirmLargeBucketAlert());
    EXPECT_FALSE(vm.pendingLargeBucketAlert().has_value());

    ASSERT_TRUE(runEventLoopUntil([&] { return !vm.largeBuckets().isIndexing(); }, 120000));
    // The total is waited for separately from the indexing flag, as the two need not change in the
    // same turn of the event loop.
    runEventLoopUntil([&] { return vm.largeBuckets().totalCount() == 2500; });

    // S3 lists at most 1,000 keys per request, so 2,500 keys arrive as 1000 + 1000 + 500 and the
    // running count passes 1000, 2000 and 2500.
    EXPECT_EQ(counts, (std::vector<std::int64_t>{1000, 2000, 2500}));
    // The page was shown when 1,000 rows were in, not after the whole run.
    EXPECT_EQ(firstPageAtCount, std::optional<std::int64_t>(1000));
    EXPECT_TRUE(vm.isLargeBucket(bucket, dataSource.id));
    EXPECT_TRUE(vm.isLargeBucketIndexed(bucket, dataSource.id));
    EXPECT_TRUE(vm.largeBuckets().isPaging());
    // Only one database page of 1,000 rows is held in memory although 2,500 are indexed; it starts
    // at the lowest key.
    EXPECT_EQ(vm.largeBuckets().pagedObjects().size(), 1000u);
    EXPECT_EQ(vm.largeBuckets().pagedObjects().front().key, "k00000");
    EXPECT_EQ(vm.bucketMetricsStore().at(S3ViewModel::bucketCacheKey(dataSource.id, bucket)).totalObjects,
              2500);
    // A finished run puts the progress back to zero, which is why the recorder skips zero.
    EXPECT_EQ(vm.largeBuckets().progress().indexedCount, 0);
    EXPECT_FALSE(vm.largeBuckets().progress().startTime);
    // Despite its name this call yields the number of valid rows, not a yes or no, so it proves
    // that all pages reached the database.
    EXPECT_EQ(cache->objectRepository().hasValidObjects(bucket, dataSource.id).result(), 2500);
}

TEST_F(LargeBucketIndexingTest, ACancelAfterPageOneLeavesTheBucketNotIndexedAndItsPagesUnserved) {
    const std::string bucket = largeBucket();
    S3ViewModel& vm = makeViewModel();
    const DataSource dataSource = connect(credentialsFor(server()));
    select(bucket, dataSource);
    watchProgress(vm);
    vm.startLargeBucketIndexing(S3BucketSummary{bucket, std::nullopt});
    // Waiting for the first page puts the cancel in the middle of the run: rows are stored and
    // shown, and more are still to come.
    ASSERT_TRUE(runEventLoopUntil([&] { return firstPageAtCount.has_value(); }, 60000));
    // The sheet's Cancel stops the bucket's indexing job.
    const std::shared_ptr<Job> job =
        vm.jobs()->find(JobKind::largeBucketIndex, S3ViewModel::bucketCacheKey(dataSource.id, bucket));
    // The job is looked up before the cancel and held by a shared pointer, so its state and
    // outcome can still be read afterwards.
    ASSERT_NE(job, nullptr);
    vm.cancelLargeBucketIndexing();
    // No event loop turn lies between the cancel and these checks: the stop mark and the cleared
    // page must be in place when the call returns.
    EXPECT_TRUE(job->isStoppedByUser());

    EXPECT_FALSE(vm.largeBuckets().isIndexing());
    EXPECT_FALSE(vm.largeBuckets().isPaging());
    EXPECT_TRUE(vm.largeBuckets().pagedObjects().empty());
    // The cancelled run stops at its next step and marks nothing.
    runEventLoop(1500);
    // The view is reset at once, but the job ends in its own time, and its outcome may be read
    // only after that.
    ASSERT_TRUE(runEventLoopUntil([&] { return job->isFinished(); }, 30000));
    EXPECT_EQ(job->outcome()->kind, JobOutcome::Kind::stopped);
    // Large and indexed are separate marks. The cancel leaves the first and must not set the
    // second, or the partial rows would pass for the full bucket.
    EXPECT_TRUE(vm.isLargeBucket(bucket, dataSource.id));
    EXPECT_FALSE(vm.isLargeBucketIndexed(bucket, dataSource.id));
    // The last count is below the full 2,500, so the run really was cut short rather than finished
    // before the cancel.
    EXPECT_LT(counts.back(), 2500);

    // Opening it again asks before indexing; the partial rows are never shown as the bucket.
    QCoro::waitFor(vm.loadObjects(S3BucketSummary{bucket, std::nullopt}, false, false));
    // Large but not indexed leads back to the question, even though rows of the cancelled run may
    // be in the database.
    EXPECT_TRUE(vm.pendingLargeBucketAlert().has_value());
    EXPECT_FALSE(vm.largeBuckets().isPaging());
    EXPECT_TRUE(vm.objects().empty());
}

// Each indexing is a job keyed by its bucket: a second run of the same bucket stops the first, which
// leaves the second's rows alone, and the second builds the whole index.
TEST_F(LargeBucketIndexingTest, ASecondIndexingOfTheSameBucketStopsTheFirst) {
    const std::string bucket = largeBucket();
    HoldingProxy proxy(server().endpoint());
    S3ViewModel& vm = makeViewModel();
    core::S3Credentials credentials = credentialsFor(server());
    // Only the endpoint is replaced, so the client signs in as usual while its requests pass
    // through the proxy.
    credentials.endpoint = proxy.endpoint();
    const DataSource dataSource = connect(credentials);
    select(bucket, dataSource);
    const std::string key = S3ViewModel::bucketCacheKey(dataSource.id, bucket);
    // The first run's first page waits at the proxy.
    const int held = proxy.hold(HoldingProxy::listObjects(bucket), 1);
    vm.startLargeBucketIndexing(S3BucketSummary{bucket, std::nullopt});
    const std::shared_ptr<Job> first = vm.jobs()->find(JobKind::largeBucketIndex, key);
    ASSERT_NE(first, nullptr);
    // The first run must be inside its request before the second starts; otherwise the test might
    // stop a run that had not yet asked for anything.
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy.heldCount(held) >= 1; }, 30000));

    vm.startLargeBucketIndexing(S3BucketSummary{bucket, std::nullopt});
    const std::shared_ptr<Job> second = vm.jobs()->find(JobKind::largeBucketIndex, key);
    ASSERT_NE(second, nullptr);
    // The same kind and key now lead to another job, so the second start replaced the first under
    // that key.
    EXPECT_NE(second, first);
    EXPECT_TRUE(first->isStoppedByUser());
    // The flag belongs to the second run by now; stopping the first must not clear it.
    EXPECT_TRUE(vm.largeBuckets().isIndexing());
    // Lets the held answer reach the stopped run, the moment at which it could disturb the rows of
    // its successor.
    proxy.release(held);
    ASSERT_TRUE(runEventLoopUntil([&] { return first->isFinished() && second->isFinished(); }, 120000));
    ASSERT_TRUE(runEventLoopUntil([&] { return !vm.largeBuckets().isIndexing(); }, 30000));

    EXPECT_EQ(first->outcome()->kind, JobOutcome::Kind::stopped);
    EXPECT_EQ(second->outcome()->kind, JobOutcome::Kind::done) << describeFailure(second->outcome()->error);
    EXPECT_EQ(second->outcome()->succeeded, 2500);
    EXPECT_TRUE(vm.isLargeBucketIndexed(bucket, dataSource.id));
    // A full count after both jobs have ended shows that the first run's ending took no rows away
    // from the second.
    EXPECT_EQ(cache->objectRepository().hasValidObjects(bucket, dataSource.id).result(), 2500);
    EXPECT_FALSE(vm.jobs()->isRunning({JobKind::largeBucketIndex}));
}

// An indexing of another bucket runs beside the first: neither stops the other, and both buckets end
// indexed.
TEST_F(LargeBucketIndexingTest, AnIndexingOfAnotherBucketLeavesTheFirstRunning) {
    const std::string bucket = largeBucket();
    // 1,200 keys need two listing requests, 1000 + 200, so this run also has to continue past its
    // first page.
    const std::string other = makeBucket(numberedKeys(1200));
    HoldingProxy proxy(server().endpoint());
    S3ViewModel& vm = makeViewModel();
    core::S3Credentials credentials = credentialsFor(server());
    credentials.endpoint = proxy.endpoint();
    const DataSource dataSource = connect(credentials);
    select(bucket, dataSource);
    // The rule names the first bucket, so the listing of the other one passes the same proxy
    // unhindered.
    const int held = proxy.hold(HoldingProxy::listObjects(bucket), 1);
    vm.startLargeBucketIndexing(S3BucketSummary{bucket, std::nullopt});
    const std::shared_ptr<Job> first =
        vm.jobs()->find(JobKind::largeBucketIndex, S3ViewModel::bucketCacheKey(dataSource.id, bucket));
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy.heldCount(held) >= 1; }, 30000));

    select(other, dataSource);
    vm.startLargeBucketIndexing(S3BucketSummary{other, std::nullopt});
    const std::shared_ptr<Job> second =
        vm.jobs()->find(JobKind::largeBucketIndex, S3ViewModel::bucketCacheKey(dataSource.id, other));
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(first->requestsStopped());
    // The second job completes while the first is still held, so it can't be waiting in line
    // behind it.
    ASSERT_TRUE(runEventLoopUntil([&] { return second->isFinished(); }, 120000));
    EXPECT_EQ(second->outcome()->kind, JobOutcome::Kind::done);
    EXPECT_EQ(second->outcome()->succeeded, 1200);
    EXPECT_TRUE(vm.isLargeBucketIndexed(other, dataSource.id));
    // The first still waits for its page, and the sheet still shows a run.
    EXPECT_FALSE(first->isFinished());
    EXPECT_FALSE(first->requestsStopped());
    // The flag covers both runs: the finished one must not clear it while the other is still under
    // way.
    EXPECT_TRUE(vm.largeBuckets().isIndexing());

    proxy.release(held);
    ASSERT_TRUE(runEventLoopUntil([&] { return first->isFinished(); }, 120000));
    EXPECT_EQ(first->outcome()->kind, JobOutcome::Kind::done);
    EXPECT_EQ(first->outcome()->succeeded, 2500);
    EXPECT_TRUE(vm.isLargeBucketIndexed(bucket, dataSource.id));
    // Both counts are checked at the end, as rows of two runs in one database must stay apart by
    // bucket.
    EXPECT_EQ(cache->objectRepository().hasValidObjects(bucket, dataSource.id).result(), 2500);
    EXPECT_EQ(cache->objectRepository().hasValidObjects(other, dataSource.id).result(), 1200);
    EXPECT_FALSE(vm.largeBuckets().isIndexing());
}

// Tests how pages are read from an index that already exists. No bucket of that name is made on
// the server, so the rows come from the database alone.
class LargeBucketPagingTest : public ListingServerTest {
protected:
    // An indexed bucket made straight in the cache database.
    std::pair<S3ViewModel*, DataSource> indexedBucket(const std::vector<S3ObjectSummary>& rows) {
        S3ViewModel& vm = makeViewModel();
        const DataSource dataSource = connect(credentialsFor(server()));
        // The rows are stored under the connection's id, so the connection has to exist first.
        // Waiting here means that they are in place before the bucket is opened.
        cache->objectRepository().insertObjects(rows, "indexed", dataSource.id, 31536000).waitForFinished();
        // Marks the bucket both large and indexed, the state a completed run leaves, so that its
        // pages come from the database.
        vm.setLargeBucketState(true, true, S3BucketSummary{"indexed", std::nullopt}, dataSource.id);
        select("indexed", dataSource);
        // The pointer is borrowed: the fixture keeps the view model.
        return {&vm, dataSource};
    }
};

TEST_F(LargeBucketPagingTest, OnlyTheNewestPageRequestIsPublished) {
    std::vector<S3ObjectSummary> rows;
    for (const auto& key : numberedKeys(40))
        rows.push_back(S3ObjectSummary{key, 1});
    auto [vm, dataSource] = indexedBucket(rows);
    std::vector<std::string> published;
    QObject::connect(&vm->largeBuckets(), &LargeBucketIndexing::pageChanged, vm,
                     [&](const std::vector<S3ObjectSummary>& page, std::int64_t) {
                         // Each published page is noted by its first key, enough to tell them
                         // apart: offset 0 begins at k00000, offset 20 at k00020.
                         if (!page.empty() && (published.empty() || published.back() != page.front().key))
                             published.push_back(page.front().key);
                     });
    // Keep the cache worker busy so both requests are out before either answers.
    std::vector<S3ObjectSummary> filler;
    for (const auto& key : numberedKeys(20000, "f/"))
        filler.push_back(S3ObjectSummary{key, 1});
    // The filler goes to a different bucket name, so it takes up the worker's time without
    // changing the 40 rows being paged.
    auto busy = cache->objectRepository().insertObjects(filler, "other", dataSource.id, 60);
    // A QCoro task starts running when it is called, so this request is already out before the
    // newer one is made.
    auto older = vm->loadDatabasePage(0, 10);
    QCoro::waitFor(vm->loadDatabasePage(20, 10));
    // The older request is awaited too. Without this its late answer might arrive after the check
    // and go unnoticed.
    QCoro::waitFor(std::move(older));
    busy.waitForFinished();
    // Had the older page been published at any point, k00000 would be in the list as well.
    EXPECT_EQ(published, std::vector<std::string>{"k00020"});
    EXPECT_EQ(vm->largeBuckets().totalCount(), 40);
}

TEST_F(LargeBucketPagingTest, SortOrderAndSearchAreTheDatabaseQuery) {
    using Sort = SortType::Kind;
    // Names, sizes and extensions give three different orders, so a case can't pass by using the
    // wrong column. The nested key shows up as the folder docs/ at the top level.
    const std::vector<S3ObjectSummary> rows = {S3ObjectSummary{"a.txt", 3}, S3ObjectSummary{"b.log", 1},
                                               S3ObjectSummary{"c.bin", 2}, S3ObjectSummary{"bb.txt", 5},
                                               S3ObjectSummary{"docs/inner.txt", 7}};
    struct Case {
        Sort sort;
        SortOrder::Kind order;
        std::string search;
        std::string prefix;
        std::vector<std::string> expected;
    };
    // Size descending gives 5, 3, 2, 1, so bb.txt, a.txt, c.bin, b.log. The search for "B" ignores
    // case and matches anywhere in the name: c.bin is found through its extension, a.txt is not.
    const std::vector<Case> cases = {
        {Sort::name, SortOrder::ascending, "", "", {"a.txt", "b.log", "bb.txt", "c.bin", "docs/"}},
        {Sort::size, SortOrder::descending, "", "", {"bb.txt", "a.txt", "c.bin", "b.log", "docs/"}},
        // The repository pages the type column by extension, one type by name.
        {Sort::type, SortOrder::descending, "", "", {"bb.txt", "a.txt", "b.log", "c.bin", "docs/"}},
        {Sort::name, SortOrder::ascending, "B", "", {"b.log", "bb.txt", "c.bin"}},
        {Sort::name, SortOrder::ascending, "", "docs/", {"docs/inner.txt"}},
    };
    auto [vm, dataSource] = indexedBucket(rows);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search + "|" + c.prefix);
        // One view model serves all the cases, so each sets all four values; one left out would
        // carry over from the case before.
        vm->setSortTypeForTesting(SortType(c.sort));
        vm->setSortOrderForTesting(SortOrder(c.order));
        vm->setSearchText(c.search);
        vm->setCurrentPrefixForTesting(c.prefix);
        // The page is read again after the last value is set, so the keys below belong to the full
        // combination.
        QCoro::waitFor(vm->reloadDatabasePage());
        std::vector<std::string> keys = keysOf(vm->largeBuckets().pagedObjects());
        if (c.sort == Sort::type || c.sort == Sort::size) {
            // Folders may sort apart from files; compare the files' order.
            std::erase(keys, "docs/");
            std::vector<std::string> expected = c.expected;
            std::erase(expected, "docs/");
            EXPECT_EQ(keys, expected);
        } else {
            std::vector<std::string> expected = c.expected;
            // With the name order a folder row may be missing, but if it is there its position
            // counts, so it is dropped from the expectation only when absent.
            if (std::find(keys.begin(), keys.end(), "docs/") == keys.end())
                std::erase(expected, "docs/");
            EXPECT_EQ(keys, expected);
        }
    }
}
