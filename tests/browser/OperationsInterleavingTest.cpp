// Bucket and object operations while the user moves on: each operation's request is held at a
// forwarding proxy in front of the local server while the user switches connection or bucket, removes
// the connection, stops the run or starts it again; afterwards the view model, the cache database and
// the server agree, and every result landed on the connection and bucket it was asked for.

#include "ViewModelTestSupport.h"
#include "app/cache/CacheDataManager.h"
#include "core/S3Client.h"
#include "support/HoldingProxy.h"
#include "support/KeyFiller.h"
#include "support/LoopbackResponder.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ferrowyn::test {
namespace {

using Names = std::vector<std::string>;

// Connection A reaches the suite's server through the proxy; connection B is a second server of its own,
// which holds a bucket of the same name as one of A's. B is a local server even when the run is set to
// another server: one server cannot hold two buckets of one name.
class OperationsInterleavingTest : public S3OpenServerTest {
protected:
    static void SetUpTestSuite() {
        S3OpenServerTest::SetUpTestSuite();
        other_ = S3TestServer::startLocal(S3TestServer::Mode::open);
    }
    static void TearDownTestSuite() {
        other_.reset();
        S3OpenServerTest::TearDownTestSuite();
    }

    void SetUp() override {
        ASSERT_NE(guiApplication(), nullptr);
        proxy = std::make_unique<HoldingProxy>(server().endpoint());
        const QString folder = uniqueConfigPath("interleave", "");
        defaults = std::make_unique<UserDefaults>(folder + "/browser.conf");
        secrets = memorySecretStore();
        cache = std::make_unique<CacheDataManager>(folder + "/cache");
        viewModel =
            std::make_unique<S3ViewModel>(nullptr, serverServiceFactory(), *defaults, *secrets,
                                          recordingOptions([](std::string, const AnalyticsProperties&) {}));
        viewModel->setCacheManagerForTesting(cache.get());
        watchToasts(*viewModel, [this](const NotificationItem& item) {
            if (toasts.empty() || toasts.back() != item.title.toStdString())
                toasts.push_back(item.title.toStdString());
        });
        core::S3Credentials throughProxy = credentialsFor(server());
        throughProxy.endpoint = proxy->endpoint();
        a = serverConnection("A", throughProxy);
        b = serverConnection("B", credentialsFor(*other_));
        makeCurrent(*viewModel, a);
        viewModel->setDataSourcesForTesting(std::vector<DataSource>{a, b});
        ASSERT_TRUE(viewModel->persistDataSources());
    }

    void TearDown() override {
        if (proxy)
            proxy->releaseAll();
        viewModel.reset();
        flushDeferredDeletes();
        proxy.reset();
    }

    std::string makeBucket(const S3TestServer& on, const Names& keys = {}, std::string name = {}) {
        if (name.empty())
            name = S3TestServer::uniqueBucketName("il");
        createBucket(on, name);
        if (!keys.empty()) {
            S3Service service(credentialsFor(on));
            KeyFiller::put(*service.s3Client(), name, keys);
        }
        return name;
    }

    // The user opens a bucket of the current connection and waits for its listing (no bucket here is
    // empty).
    void open(const std::string& bucket) {
        viewModel->selectBucket(S3BucketSummary{bucket, std::nullopt});
        ASSERT_TRUE(runEventLoopUntil(
            [&] { return !viewModel->isLoadingObjects() && !viewModel->objects().empty(); }, 20000));
    }

    // The user makes a connection current, with one of its buckets open.
    void switchTo(const DataSource& connection, const std::string& bucket) {
        auto switching = viewModel->switchDataSource(connection, std::nullopt);
        ASSERT_TRUE(runEventLoopUntil([&] { return switching.isReady(); }, 20000));
        ASSERT_EQ(viewModel->currentDataSource()->id, connection.id);
        open(bucket);
    }
    void switchToB(const std::string& bucket) {
        viewModel->bucketCacheForTesting()[b.id] = {S3BucketSummary{bucket, std::nullopt}};
        switchTo(b, bucket);
    }

    void waitHeld(int hold) {
        ASSERT_TRUE(runEventLoopUntil([&] { return proxy->heldCount(hold) >= 1; }, 20000));
    }
    // The deletions of the bucket's objects, answered by the server and then held. (This connection's
    // endpoint names no bucket; the local server takes DeleteObjects, so they go in one request a batch.)
    int holdObjectDeletions(const std::string& bucket) {
        return proxy->hold(HoldingProxy::bucketRequest("POST", bucket, "delete"), HoldingProxy::unlimited,
                           HoldingProxy::Phase::afterServer);
    }
    template <typename Task> void finish(Task& task) {
        ASSERT_TRUE(runEventLoopUntil([&] { return task.isReady(); }, 60000));
        runEventLoop(50); // queued follow-ups (background refreshes) settle
    }

    Names cachedBuckets(const DataSource& connection) {
        Names names;
        if (const auto it = viewModel->bucketCache().find(connection.id);
            it != viewModel->bucketCache().end())
            for (const auto& bucket : it->second)
                names.push_back(bucket.name);
        return sortedNames(names);
    }
    // The listing stored in the cache database; none when there is none.
    std::optional<Names> storedKeys(const DataSource& connection, const std::string& bucket) {
        auto fetching = cache->fetchObjects(connection.id, bucket);
        fetching.waitForFinished();
        const auto snapshot = fetching.result();
        if (!snapshot)
            return std::nullopt;
        return sortedKeysOf(snapshot->objects);
    }
    bool lists(const DataSource& connection, const std::string& bucket) {
        const Names names = cachedBuckets(connection);
        return std::find(names.begin(), names.end(), bucket) != names.end();
    }
    Names serverKeys(const S3TestServer& on, const std::string& bucket) {
        return sortedNames(test::serverKeys(on, bucket));
    }
    bool serverHasBucket(const S3TestServer& on, const std::string& bucket) {
        return on.aws({"s3api", "head-bucket", "--bucket", bucket}).first == 0;
    }
    std::optional<std::string> shownBucket() const {
        const auto& selected = viewModel->selectedBucket();
        return selected ? std::optional(selected->name) : std::nullopt;
    }
    bool toasted(const std::string& title) const {
        return std::find(toasts.begin(), toasts.end(), title) != toasts.end();
    }

    static std::unique_ptr<S3TestServer> other_;
    std::unique_ptr<HoldingProxy> proxy;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<DataSourceSecretStore> secrets;
    std::unique_ptr<CacheDataManager> cache;
    std::unique_ptr<S3ViewModel> viewModel;
    DataSource a;
    DataSource b;
    Names toasts;
};

std::unique_ptr<S3TestServer> OperationsInterleavingTest::other_;

enum class Move { switchConnection, switchBucket, removeConnection, startAgain };

const char* nameOf(Move move) {
    switch (move) {
    case Move::switchConnection:
        return "switch connection";
    case Move::switchBucket:
        return "switch bucket";
    case Move::removeConnection:
        return "remove connection";
    case Move::startAgain:
        return "start again";
    }
    return "";
}

// Deleting a bucket of A lands on A: B's bucket of the same name stays listed, open and with its custom
// domain; a bucket of A opened meanwhile stays open; a removed connection gets no cache back.
TEST_F(OperationsInterleavingTest, ABucketDeletionLandsOnItsOwnConnection) {
    for (const Move move : {Move::switchConnection, Move::switchBucket, Move::removeConnection}) {
        SCOPED_TRACE(nameOf(move));
        const std::string doomed = makeBucket(server(), {"x.txt"});
        const std::string kept = makeBucket(server(), {"k.txt"});
        makeBucket(*other_, {"b.txt"}, doomed); // B's own bucket of the same name
        viewModel->bucketCacheForTesting()[a.id] = {S3BucketSummary{doomed, std::nullopt},
                                                    S3BucketSummary{kept, std::nullopt}};
        const std::string domainKey = S3ViewModel::bucketCacheKey(b.id, doomed);
        viewModel->bucketCustomDomainsForTesting()[domainKey] = BucketCustomDomain{};
        viewModel->bucketCustomDomainsForTesting()[domainKey].dataSourceId = b.id;
        open(doomed);

        const int hold =
            proxy->hold(HoldingProxy::bucketRequest("DELETE", doomed), 1, HoldingProxy::Phase::afterServer);
        // As the sidebar asks: it refreshes the bucket list itself, on the bucket's connection only.
        auto deleting = viewModel->deleteBucket(S3BucketSummary{doomed, std::nullopt}, true, true, false);
        waitHeld(hold);
        if (move == Move::switchConnection)
            switchToB(doomed);
        else if (move == Move::switchBucket)
            open(kept);
        else
            viewModel->removeDataSource(a);
        proxy->release(hold);
        finish(deleting);

        EXPECT_FALSE(serverHasBucket(server(), doomed));
        EXPECT_TRUE(serverHasBucket(*other_, doomed));
        EXPECT_TRUE(toasted("Bucket deleted"));
        if (move == Move::removeConnection) {
            EXPECT_FALSE(viewModel->bucketCache().contains(a.id));
            EXPECT_FALSE(storedKeys(a, doomed)) << "the removed connection's rows came back";
        } else {
            EXPECT_EQ(cachedBuckets(a), Names{kept});
        }
        if (move == Move::switchConnection) {
            EXPECT_TRUE(lists(b, doomed));
            EXPECT_EQ(viewModel->currentDataSource()->id, b.id);
            EXPECT_EQ(shownBucket(), std::optional(doomed));
            EXPECT_EQ(sortedKeysOf(viewModel->objects()), Names{"b.txt"});
            EXPECT_TRUE(viewModel->bucketCustomDomains().contains(domainKey));
        }
        if (move == Move::switchBucket) {
            EXPECT_EQ(shownBucket(), std::optional(kept));
            EXPECT_EQ(sortedKeysOf(viewModel->objects()), Names{"k.txt"});
        }
        TearDown();
        SetUp();
    }
}

// A bucket created on A joins A's list only, and the user stays where they are.
TEST_F(OperationsInterleavingTest, ABucketCreationLandsOnItsOwnConnectionAndMovesNobody) {
    for (const Move move : {Move::switchConnection, Move::removeConnection}) {
        SCOPED_TRACE(nameOf(move));
        const std::string bBucket = makeBucket(*other_, {"b.txt"});
        const std::string created = S3TestServer::uniqueBucketName("new");
        viewModel->bucketCacheForTesting()[a.id] = {};
        const int hold =
            proxy->hold(HoldingProxy::bucketRequest("PUT", created), 1, HoldingProxy::Phase::afterServer);
        auto creating = viewModel->createBucket(created, false, std::nullopt);
        waitHeld(hold);
        if (move == Move::switchConnection)
            switchToB(bBucket);
        else
            viewModel->removeDataSource(a);
        proxy->release(hold);
        finish(creating);

        EXPECT_TRUE(serverHasBucket(server(), created));
        EXPECT_FALSE(serverHasBucket(*other_, created));
        EXPECT_TRUE(toasted("Bucket created"));
        if (move == Move::switchConnection) {
            EXPECT_EQ(cachedBuckets(a), Names{created});
            EXPECT_TRUE(lists(b, bBucket));
            EXPECT_FALSE(lists(b, created));
            EXPECT_EQ(viewModel->currentDataSource()->id, b.id);
            EXPECT_EQ(shownBucket(), std::optional(bBucket));
        } else {
            EXPECT_FALSE(viewModel->bucketCache().contains(a.id));
        }
        TearDown();
        SetUp();
    }
}

// After creating a bucket the connection is connected again; the last bucket opened, on another
// connection, is not reopened.
TEST_F(OperationsInterleavingTest, CreatingABucketKeepsTheUserOnTheirConnection) {
    const std::string bBucket = makeBucket(*other_, {"b.txt"});
    viewModel->bucketCacheForTesting()[b.id] = {S3BucketSummary{bBucket, std::nullopt}};
    viewModel->setCurrentDataSourceForTesting(b);
    viewModel->saveLastOpenedBucket(S3BucketSummary{bBucket, std::nullopt});
    viewModel->setCurrentDataSourceForTesting(a);
    viewModel->bucketCacheForTesting()[a.id] = {};
    const std::string created = S3TestServer::uniqueBucketName("new");

    auto creating = viewModel->createBucket(created, false, std::nullopt);
    finish(creating);

    EXPECT_EQ(viewModel->currentDataSource()->id, a.id);
    EXPECT_FALSE(shownBucket());
    EXPECT_TRUE(runEventLoopUntil([&] {
        return std::any_of(viewModel->buckets().begin(), viewModel->buckets().end(),
                           [&](const S3BucketSummary& bucket) { return bucket.name == created; });
    }));
}

// Emptying a bucket of A empties A's caches of it, whatever the user opened meanwhile.
TEST_F(OperationsInterleavingTest, EmptyingABucketLandsOnThatBucket) {
    for (const Move move : {Move::switchBucket, Move::removeConnection}) {
        SCOPED_TRACE(nameOf(move));
        const std::string emptied = makeBucket(server(), {"e1.txt", "e2.txt"});
        const std::string kept = makeBucket(server(), {"k.txt"});
        open(emptied);
        const int hold = holdObjectDeletions(emptied);
        auto emptying = viewModel->emptyBucket(S3BucketSummary{emptied, std::nullopt}, 2, false);
        waitHeld(hold);
        if (move == Move::switchBucket)
            open(kept);
        else
            viewModel->removeDataSource(a);
        proxy->release(hold);
        finish(emptying);

        EXPECT_TRUE(serverKeys(server(), emptied).empty());
        EXPECT_TRUE(toasted("Bucket emptied"));
        const std::string key = S3ViewModel::bucketCacheKey(a.id, emptied);
        if (move == Move::switchBucket) {
            EXPECT_TRUE(viewModel->objectCache().at(key).empty());
            EXPECT_TRUE(storedKeys(a, emptied).value_or(Names{}).empty());
            EXPECT_EQ(shownBucket(), std::optional(kept));
            EXPECT_EQ(sortedKeysOf(viewModel->objects()), Names{"k.txt"});
        } else {
            EXPECT_FALSE(viewModel->objectCache().contains(key));
            EXPECT_FALSE(storedKeys(a, emptied)) << "the removed connection's rows came back";
        }
        TearDown();
        SetUp();
    }
}

// A folder rename that ends after the user opened another bucket (or connection) leaves no listing of
// the old keys behind: reopening the renamed bucket shows what the server holds.
TEST_F(OperationsInterleavingTest, AFolderRenameEndingElsewhereLeavesNoStaleListing) {
    for (const Move move : {Move::switchBucket, Move::switchConnection, Move::startAgain}) {
        SCOPED_TRACE(nameOf(move));
        const std::string renamed = makeBucket(server(), {"docs/", "docs/a.txt", "docs/b.txt", "top.txt"});
        const std::string kept = makeBucket(server(), {"k.txt"});
        const std::string bBucket = makeBucket(*other_, {"b.txt"});
        open(renamed);
        // The rename's last requests: the deletions of the old keys, after every copy was read back.
        const int hold =
            proxy->hold(HoldingProxy::deletion(renamed, "docs/"), HoldingProxy::unlimited, HoldingProxy::Phase::afterServer);
        auto renaming = viewModel->renameObject(object("docs/"), "papers");
        waitHeld(hold);
        std::optional<QCoro::Task<>> again;
        if (move == Move::switchBucket)
            open(kept);
        else if (move == Move::switchConnection)
            switchToB(bBucket);
        else
            again.emplace(viewModel->renameObject(object("docs/"), "papers"));
        proxy->release(hold);
        finish(renaming);
        if (again)
            finish(*again);

        const Names expected{"papers/", "papers/a.txt", "papers/b.txt", "top.txt"};
        EXPECT_EQ(serverKeys(server(), renamed), expected);
        if (const auto stored = storedKeys(a, renamed)) {
            EXPECT_EQ(*stored, expected);
        }
        if (move == Move::switchConnection) {
            EXPECT_EQ(sortedKeysOf(viewModel->objects()), Names{"b.txt"});
            switchTo(a, kept);
        }
        if (move == Move::switchBucket) {
            EXPECT_EQ(sortedKeysOf(viewModel->objects()), Names{"k.txt"});
        }
        // Reopened within the hour: the server's keys, not the ones before the rename.
        viewModel->selectBucket(S3BucketSummary{renamed, std::nullopt});
        EXPECT_TRUE(runEventLoopUntil([&] { return sortedKeysOf(viewModel->objects()) == expected; }, 20000))
            << testing::PrintToString(sortedKeysOf(viewModel->objects()));
        TearDown();
        SetUp();
    }
}

// A stopped deletion stops, even when a second deletion starts before it reaches its first batch; the
// second run deletes what it was asked to, and neither run ends with another's outcome.
TEST_F(OperationsInterleavingTest, AStoppedDeletionStaysStoppedWhenAnotherStarts) {
    Names keys = numberedKeys(300, "folder/f", ".txt");
    keys.push_back("folder/");
    keys.push_back("other.txt");
    const std::string bucket = makeBucket(server(), keys);
    open(bucket);

    const int listing = proxy->hold(HoldingProxy::listObjects(bucket));
    // Each run's job, as the tracker announces it when the run begins.
    std::vector<std::shared_ptr<Job>> started;
    QObject::connect(viewModel->jobs(), &JobTracker::jobStarted,
                     [&started](const std::shared_ptr<Job>& job) { started.push_back(job); });
    auto stopped = viewModel->deleteObjects({object("folder/")});
    ASSERT_EQ(started.size(), 1u);
    const std::shared_ptr<Job> first = started.front();
    waitHeld(listing);
    viewModel->cancelDeletion(first); // the sheet's Stop, which closes it at once
    auto second = viewModel->deleteObjects({object("other.txt")});
    ASSERT_EQ(started.size(), 2u);
    const std::shared_ptr<Job> secondJob = started.back();
    EXPECT_NE(secondJob->noticeId(), first->noticeId()) << "each run has its own toast";
    finish(second);
    proxy->release(listing);
    finish(stopped);

    const Names left = serverKeys(server(), bucket);
    EXPECT_EQ(left.size(), 301u) << "the stopped run deleted keys";
    EXPECT_EQ(std::count(left.begin(), left.end(), "other.txt"), 0);
    EXPECT_TRUE(toasted("Deletion cancelled"));
    // The second run's toast has its own slot while the first holds the usual one: its last toast is
    // the job's.
    ASSERT_TRUE(first->outcome() && secondJob->outcome());
    EXPECT_EQ(first->outcome()->kind, JobOutcome::Kind::stopped);
    EXPECT_EQ(first->lastNotice()->title, QStringLiteral("Deletion cancelled"));
    EXPECT_EQ(secondJob->outcome()->kind, JobOutcome::Kind::done) << "the second run's own outcome";
    EXPECT_EQ(secondJob->lastNotice()->title, QStringLiteral("File deleted"));
    EXPECT_FALSE(toasted("Files deleted"));
    EXPECT_FALSE(viewModel->jobs()->isRunning({JobKind::deletion}));
    EXPECT_FALSE(viewModel->isProcessingFiles());
    EXPECT_EQ(sortedKeysOf(viewModel->objects()), left);
}

// A deletion whose bucket is no longer shown still takes the deleted keys out of that bucket's caches
// and leaves the listing the user opened alone; deleting the same folder again ends with the server.
TEST_F(OperationsInterleavingTest, AFolderDeletionLandsOnItsBucket) {
    for (const Move move : {Move::switchBucket, Move::startAgain}) {
        SCOPED_TRACE(nameOf(move));
        const std::string bucket = makeBucket(server(), {"gone/", "gone/1.txt", "gone/2.txt", "stay.txt"});
        const std::string kept = makeBucket(server(), {"k.txt"});
        open(bucket);
        const int hold = holdObjectDeletions(bucket);
        auto deleting = viewModel->deleteObjects({object("gone/")});
        waitHeld(hold);
        std::optional<QCoro::Task<>> again;
        if (move == Move::switchBucket)
            open(kept);
        else
            again.emplace(viewModel->deleteObjects({object("gone/")}));
        proxy->release(hold);
        finish(deleting);
        if (again)
            finish(*again);

        EXPECT_EQ(serverKeys(server(), bucket), Names{"stay.txt"});
        EXPECT_EQ(sortedKeysOf(viewModel->objectCache().at(S3ViewModel::bucketCacheKey(a.id, bucket))),
                  Names{"stay.txt"});
        EXPECT_EQ(storedKeys(a, bucket), std::optional(Names{"stay.txt"}));
        if (move == Move::switchBucket)
            EXPECT_EQ(sortedKeysOf(viewModel->objects()), Names{"k.txt"});
        else
            EXPECT_EQ(sortedKeysOf(viewModel->objects()), Names{"stay.txt"});
        TearDown();
        SetUp();
    }
}

// No S3 server refuses chosen keys of a DeleteObjects on demand (the local one refuses only a versioned
// delete of a locked version, which a plain deletion never sends), so a scripted server answers the batch
// with one refused key, as a server does for an object under legal hold; the server itself is changed
// to match that answer. The deleted keys leave the listing and caches; the refused one is reported.
TEST_F(OperationsInterleavingTest, ARefusedKeyOfABatchIsReportedAndTheDeletedOnesLeave) {
    const std::string bucket = makeBucket(server(), {"a.txt", "b.txt", "held.txt", "z.txt"});
    open(bucket);
    ASSERT_EQ(sortedKeysOf(viewModel->objects()), (Names{"a.txt", "b.txt", "held.txt", "z.txt"}));

    LoopbackResponder responder;
    LoopbackResponder::Reply reply;
    reply.headers = {{"Content-Type", "application/xml"}};
    reply.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DeleteResult><Error><Key>held.txt</Key>"
                 "<Code>AccessDenied</Code><Message>Access Denied</Message></Error></DeleteResult>";
    responder.enqueue(reply);
    // An endpoint naming the bucket takes DeleteObjects (one without a bucket is sent one key at a time).
    core::S3Credentials scripted = a.credentials;
    scripted.endpoint = responder.endpoint() + "/" + bucket;
    viewModel->setS3ServiceForTesting(std::make_shared<S3Service>(scripted));
    for (const char* key : {"a.txt", "b.txt"})
        ASSERT_EQ(server().aws({"s3api", "delete-object", "--bucket", bucket, "--key", key}).first, 0);

    auto deleting = viewModel->deleteObjects({object("a.txt"), object("b.txt"), object("held.txt")});
    finish(deleting);

    EXPECT_EQ(responder.requestCount(), 1u);
    const Names left{"held.txt", "z.txt"};
    EXPECT_EQ(serverKeys(server(), bucket), left);
    EXPECT_EQ(sortedKeysOf(viewModel->objects()), left);
    EXPECT_EQ(sortedKeysOf(viewModel->objectCache().at(S3ViewModel::bucketCacheKey(a.id, bucket))), left);
    EXPECT_EQ(storedKeys(a, bucket), std::optional(left));
    EXPECT_EQ(toasts.back(), "Delete failed");
    EXPECT_FALSE(toasted("Files deleted"));
    ASSERT_TRUE(viewModel->errorMessage());
    EXPECT_NE(viewModel->errorMessage()->find("couldn't be deleted"), std::string::npos)
        << *viewModel->errorMessage();
}

} // namespace
} // namespace ferrowyn::test
