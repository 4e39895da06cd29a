// Storage classes, sharing and versioning flows whose answer comes after the user moved on: connection A
// reaches the suite's server through the holding proxy, connection B is a second server holding a bucket
// of the same name: a local server even when the run is set to another one, which cannot hold two buckets
// of one name. Each answer lands on the connection and bucket it was asked for, or nowhere.

#include "ViewModelTestSupport.h"

#include "app/cache/CacheDataManager.h"
#include "app/services/NotificationManager.h"
#include "app/versions/VersionActions.h"
#include "app/versions/VersionBrowserModel.h"
#include "core/S3Client.h"
#include "support/HoldingProxy.h"
#include "support/KeyFiller.h"
#include "support/PresentationRecorder.h"
#include "support/S3TestServerName.h"
#include "support/ScriptedPrompter.h"

#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace ferrowyn::test {
namespace {

class ScopedStorageFlowsTest : public S3OpenServerTest {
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
        const QString folder = uniqueConfigPath("scoped-flows", "");
        defaults = std::make_unique<UserDefaults>(folder + "/browser.conf");
        secrets = memorySecretStore();
        cache = std::make_unique<CacheDataManager>(folder + "/cache");
        viewModel =
            std::make_unique<S3ViewModel>(nullptr, serverServiceFactory(), *defaults, *secrets,
                                          recordingOptions([](std::string, const AnalyticsProperties&) {}));
        viewModel->setCacheManagerForTesting(cache.get());
        presented = std::make_unique<test::PresentationRecorder>(*viewModel);
        watchToasts(*viewModel, [this](const NotificationItem& item) {
            const std::string text = item.title.toStdString() + ": " + item.message.value_or("").toStdString();
            if (toasts.empty() || toasts.back() != text)
                toasts.push_back(text);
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

    std::string makeBucket(const S3TestServer& on, std::string name = {}) {
        if (name.empty())
            name = S3TestServer::uniqueBucketName("sf");
        createBucket(on, name);
        return name;
    }
    void put(const S3TestServer& on, const std::string& bucket, const std::string& key, const std::string& bytes,
             std::vector<std::string> extra = {}) {
        const std::string file = TempHome::current()->path() + "/put-body";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        std::vector<std::string> arguments{"s3api", "put-object", "--bucket", bucket, "--key", key, "--body", file};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const auto [status, output] = on.aws(arguments);
        ASSERT_EQ(status, 0) << output;
    }
    std::string cli(const S3TestServer& on, std::vector<std::string> arguments) {
        const auto [status, output] = on.aws(std::move(arguments));
        EXPECT_EQ(status, 0) << output;
        return output;
    }

    // The user opens a bucket of the current connection and waits for its listing.
    void open(const std::string& bucket) {
        viewModel->selectBucket(S3BucketSummary{bucket, std::nullopt});
        ASSERT_TRUE(runEventLoopUntil(
            [&] { return !viewModel->isLoadingObjects() && !viewModel->objects().empty(); }, 20000));
    }
    // The user makes B current with its bucket of that name open.
    void switchToB(const std::string& bucket) {
        viewModel->bucketCacheForTesting()[b.id] = {S3BucketSummary{bucket, std::nullopt}};
        auto switching = viewModel->switchDataSource(b, std::nullopt);
        ASSERT_TRUE(runEventLoopUntil([&] { return switching.isReady(); }, 20000));
        ASSERT_EQ(viewModel->currentDataSource()->id, b.id);
        open(bucket);
    }
    void waitHeld(int hold) {
        ASSERT_TRUE(runEventLoopUntil([&] { return proxy->heldCount(hold) >= 1; }, 20000));
    }
    template <typename Task> void finish(Task& task) {
        ASSERT_TRUE(runEventLoopUntil([&] { return task.isReady(); }, 60000));
        runEventLoop(50);
    }
    HoldingProxy::Matcher head(const std::string& bucket, const std::string& key) {
        return [bucket, key](const HoldingProxy::Seen& seen) {
            return seen.method == "HEAD" && seen.path() == "/" + bucket + "/" + key;
        };
    }
    // A listed with the archive restore of Amazon S3 offered; its requests still go through the proxy.
    void viewAAsAmazon() {
        DataSource amazon = a;
        amazon.credentials.endpoint = "https://s3.us-east-1.amazonaws.com";
        viewModel->setCurrentDataSourceForTesting(amazon);
        viewModel->setDataSourcesForTesting(std::vector<DataSource>{amazon, b});
    }
    // Every version alert is answered with `button`, through the scripted prompter.
    void answerPrompts(int button) {
        prompter = ScriptedPrompter::installOn(*viewModel);
        prompter->answerVersionAlerts(VersionAlertAnswer{button});
    }

    static std::unique_ptr<S3TestServer> other_;
    std::unique_ptr<HoldingProxy> proxy;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<DataSourceSecretStore> secrets;
    std::unique_ptr<CacheDataManager> cache;
    std::unique_ptr<S3ViewModel> viewModel;
    // The sheets and alerts the view model raised.
    std::unique_ptr<test::PresentationRecorder> presented;
    std::shared_ptr<ScriptedPrompter> prompter;
    DataSource a;
    DataSource b;
    std::vector<std::string> toasts;
};

std::unique_ptr<S3TestServer> ScopedStorageFlowsTest::other_;

// A file listed as archived is read again before it opens; when the user opened B's bucket of the same
// name meanwhile, the file asked for opens only when A's copy is restored by now, never B's file of the
// same key, and no alert is shown over B's bucket either way.
TEST_F(ScopedStorageFlowsTest, AnArchiveReCheckOvertakenByAnotherBucketOpensOnlyItsOwnFile) {
    for (const bool restored : {false, true}) {
        SCOPED_TRACE(restored ? "restored since" : "still archived");
        if (restored && externalServerIs(cephRgw16))
            GTEST_SKIP() << "Ceph RGW 16.2.15 answers RestoreObject with 501: it restores no copy of an archived "
                            "file";
        const std::string bucket = makeBucket(server());
        makeBucket(*other_, bucket);
        put(server(), bucket, "report.csv", "A's report", {"--storage-class", "GLACIER"});
        if (restored)
            cli(server(), {"s3api", "restore-object", "--bucket", bucket, "--key", "report.csv", "--restore-request",
                           "Days=1"}); // the local server has the copy at once
        put(*other_, bucket, "report.csv", "B's report");
        open(bucket);
        S3ObjectSummary listed = viewModel->objects()[0];
        listed.restoreInProgress.reset(); // listed before the restore: archived
        listed.restoreExpiryDate.reset();
        ASSERT_TRUE(S3ViewModel::isArchivedOrRestoring(listed));
        std::vector<std::string> opened;
        ScriptedPrompter::installOn(*viewModel)->answerAlerts(0); // "Open"
        viewModel->setOpenLocalFileForTesting([&](const std::filesystem::path& file) {
            std::ifstream in(file, std::ios::binary);
            opened.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            return true;
        });

        const int check = proxy->hold(head(bucket, "report.csv"));
        auto opening = viewModel->openInDefaultApp(listed);
        waitHeld(check);
        switchToB(bucket);
        const std::vector<S3ObjectSummary> bListing = viewModel->objects().vector();
        proxy->release(check);
        finish(opening);

        EXPECT_EQ(opened, restored ? std::vector<std::string>{"A's report"} : std::vector<std::string>{});
        EXPECT_FALSE(presented->isOpen<ArchivedFileAlertRequest>());
        EXPECT_EQ(viewModel->objects().vector(), bListing);
        TearDown();
        SetUp();
    }
}

// Becoming active re-reads A's restoring files; the click that made it active opened B's bucket of the
// same name: B's listing keeps its own sizes and classes, and no more of A's files are asked for.
TEST_F(ScopedStorageFlowsTest, TheReReadOfRestoringFilesStaysWithItsBucket) {
    const std::string bucket = makeBucket(server());
    makeBucket(*other_, bucket);
    for (const char* key : {"r1.bin", "r2.bin"}) {
        put(server(), bucket, key, "archived bytes of A", {"--storage-class", "GLACIER"});
        // Ceph RGW 16.2.15 answers RestoreObject with 501: there A's files are read again as archived.
        if (!externalServerIs(cephRgw16))
            cli(server(),
                {"s3api", "restore-object", "--bucket", bucket, "--key", key, "--restore-request", "Days=1"});
        put(*other_, bucket, key, "B");
    }
    open(bucket);
    viewAAsAmazon();
    viewModel->modifyObjectsForTesting([](ObjectList& listing) {
        for (S3ObjectSummary& object : listing.edit())
            object.restoreInProgress = true;
    });

    const int first = proxy->hold(head(bucket, "r1.bin"));
    auto refreshing = viewModel->refreshRestoringObjects();
    waitHeld(first);
    switchToB(bucket);
    const std::vector<S3ObjectSummary> bListing = viewModel->objects().vector();
    proxy->release(first);
    finish(refreshing);

    EXPECT_EQ(viewModel->objects().vector(), bListing);
    const auto cached = viewModel->objectCache().find(S3ViewModel::bucketCacheKey(b.id, bucket));
    if (cached != viewModel->objectCache().end()) {
        EXPECT_EQ(cached->second.vector(), bListing);
    }
    EXPECT_EQ(proxy->requestCount(head(bucket, "r2.bin")), 0u);
}

// The versioning switch and the auto-delete editor of A's bucket first make A current; the user picks B
// while that connect, or the read of A's rule, is out. The change the user confirmed for A's bucket is
// made there, and B's bucket of the same name is not touched.
TEST_F(ScopedStorageFlowsTest, VersioningChangesOvertakenByAnotherConnectionReachTheirOwnBucket) {
    const HoldingProxy::Matcher connect = HoldingProxy::listBuckets();
    const struct {
        const char* what;
        bool rule;
        bool holdRuleRead; // else the connect to A is held
    } cases[] = {
        {"versioning switch, during the connect", false, false},
        {"auto-delete rule, during the connect", true, false},
        {"auto-delete rule, during the read of the rule", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bucket = makeBucket(server());
        makeBucket(*other_, bucket);
        put(*other_, bucket, "b.txt", "b");
        put(server(), bucket, "a.txt", "a");
        cli(*other_, {"s3api", "put-bucket-versioning", "--bucket", bucket, "--versioning-configuration",
                      "Status=Suspended"});
        switchToB(bucket);
        answerPrompts(0);

        const int held = proxy->hold(c.holdRuleRead ? HoldingProxy::bucketRequest("GET", bucket, "lifecycle") : connect);
        auto changing = c.rule ? viewModel->editAutoDeleteRule(S3BucketSummary{bucket, std::nullopt}, a)
                               : viewModel->changeBucketVersioning(S3BucketSummary{bucket, std::nullopt}, a, true);
        waitHeld(held);
        switchToB(bucket);
        proxy->release(held);
        finish(changing);

        const auto versioning = [&](const S3TestServer& on) {
            return cli(on, {"s3api", "get-bucket-versioning", "--bucket", bucket, "--query", "Status", "--output",
                            "text"});
        };
        const auto hasRule = [&](const S3TestServer& on) {
            return on.aws({"s3api", "get-bucket-lifecycle-configuration", "--bucket", bucket})
                       .second.find("NoncurrentVersionExpiration") != std::string::npos;
        };
        EXPECT_EQ(versioning(*other_), "Suspended\n");
        EXPECT_FALSE(hasRule(*other_));
        EXPECT_EQ(versioning(server()), c.rule ? "None\n" : "Enabled\n");
        EXPECT_EQ(hasRule(server()), c.rule);
        ASSERT_FALSE(toasts.empty());
        EXPECT_EQ(toasts.back(),
                  c.rule ? std::string("Auto-delete rule saved: Your server should delete old versions "
                                       "after 30 days. Versions view warns you if it doesn't.")
                         : "Versioning turned on for \u201c" + bucket + "\u201d: ");
        // The user's choice stands: B is still the connection on show.
        EXPECT_EQ(viewModel->currentDataSource()->id, b.id);
        TearDown();
        SetUp();
    }
}

// The auto-delete rule shown in the versions view is that of the bucket on show on its own connection,
// not that of a bucket of the same name on the connection left.
TEST_F(ScopedStorageFlowsTest, TheAutoDeleteRuleShownBelongsToTheBucketOnItsConnection) {
    const std::string bucket = makeBucket(server());
    makeBucket(*other_, bucket);
    for (const S3TestServer* on : {&server(), other_.get()}) {
        put(*on, bucket, "v.txt", "v");
        cli(*on, {"s3api", "put-bucket-versioning", "--bucket", bucket, "--versioning-configuration",
                  "Status=Enabled"});
    }
    cli(server(), {"s3api", "put-bucket-lifecycle-configuration", "--bucket", bucket, "--lifecycle-configuration",
                   R"({"Rules":[{"ID":"ferrowyn-delete-old-versions","Filter":{},"Status":"Enabled",)"
                   R"("NoncurrentVersionExpiration":{"NoncurrentDays":30}}]})"});
    open(bucket);
    viewModel->toggleVersionsMode();
    ASSERT_TRUE(runEventLoopUntil([&] { return viewModel->versions().autoDeleteRule().has_value(); }, 20000));
    EXPECT_EQ(viewModel->versions().autoDeleteRule()->noncurrentDays, 30);
    viewModel->toggleVersionsMode();

    switchToB(bucket);
    viewModel->toggleVersionsMode();
    ASSERT_TRUE(runEventLoopUntil([&] { return !viewModel->versions().isLoading(); }, 20000));
    EXPECT_FALSE(viewModel->versions().autoDeleteRule().has_value());
}

} // namespace
} // namespace ferrowyn::test
