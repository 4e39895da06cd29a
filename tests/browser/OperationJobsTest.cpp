// Deletions, bucket emptying, renames and moves as jobs, against the local server behind a holding
// proxy: two runs of one kind at once (a Stop stops exactly the one it is for, the other ends with its
// own outcome; a second move is refused while one runs), a failure inside a run, and the user opening
// another bucket while a run is held.

#include "ViewModelTestSupport.h"
#include "app/cache/CacheDataManager.h"
#include "support/HoldingProxy.h"
#include "support/KeyFiller.h"
#include "support/Process.h"
#include "support/ScriptedPrompter.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ferrowyn::test {
namespace {

using Names = std::vector<std::string>;

// A listing of the bucket whose prefix begins with `prefix` (letters only, so it needs no encoding).
HoldingProxy::Matcher listingUnder(const std::string& bucket, const std::string& prefix) {
    return [list = HoldingProxy::listObjects(bucket), query = "prefix=" + prefix](const HoldingProxy::Seen& seen) {
        return list(seen) && seen.target.find(query) != std::string::npos;
    };
}

// Awaits the task and keeps what it threw, so that a flow which throws its failure to the caller can be
// waited for like the others.
QCoro::Task<> keepingFailure(QCoro::Task<> task, std::shared_ptr<std::exception_ptr> thrown) {
    try {
        co_await std::move(task);
    } catch (...) {
        *thrown = std::current_exception();
    }
}

enum class Kind { deletion, emptyBucket, rename, move };

const char* nameOf(Kind kind) {
    switch (kind) {
    case Kind::deletion: return "deletion";
    case Kind::emptyBucket: return "empty bucket";
    case Kind::rename: return "rename";
    case Kind::move: return "move";
    }
    return "";
}

JobKind jobKindOf(Kind kind) {
    switch (kind) {
    case Kind::deletion: return JobKind::deletion;
    case Kind::emptyBucket: return JobKind::emptyBucket;
    case Kind::rename: return JobKind::rename;
    case Kind::move: return JobKind::move;
    }
    return JobKind::deletion;
}

constexpr Kind allKinds[] = {Kind::deletion, Kind::emptyBucket, Kind::rename, Kind::move};

// One connection, A, reaching the suite's server through the proxy; every prompt is confirmed.
class OperationJobsTest : public S3OpenServerTest {
protected:
    void SetUp() override {
        ASSERT_NE(guiApplication(), nullptr);
        proxy = std::make_unique<HoldingProxy>(server().endpoint());
        const QString folder = uniqueConfigPath("operation-jobs", "");
        defaults = std::make_unique<UserDefaults>(folder + "/browser.conf");
        secrets = memorySecretStore();
        cache = std::make_unique<CacheDataManager>(folder + "/cache");
        journalFolder = makeTemporaryDirectory("ferrowyn-operation-jobs");
        viewModel =
            std::make_unique<S3ViewModel>(nullptr, serverServiceFactory(), *defaults, *secrets,
                                          recordingOptions([](std::string, const AnalyticsProperties&) {}));
        viewModel->setCacheManagerForTesting(cache.get());
        viewModel->setMoveJournalFolderForTesting(journalFolder);
        prompter = ScriptedPrompter::installOn(*viewModel);
        prompter->answerAlerts(0, true);
        QObject::connect(viewModel->jobs(), &JobTracker::jobStarted,
                         [this](const std::shared_ptr<Job>& job) { started.push_back(job); });
        // Every toast, whatever its slot, once for each change of its title.
        NotificationManager* manager = viewModel->notificationManager();
        QObject::connect(manager, &NotificationManager::notificationsChanged, [this, manager] {
            for (const NotificationItem& item : manager->notifications()) {
                const std::string title = item.title.toStdString();
                if (std::find(toasts.begin(), toasts.end(), title) == toasts.end())
                    toasts.push_back(title);
            }
        });
        core::S3Credentials throughProxy = credentialsFor(server());
        throughProxy.endpoint = proxy->endpoint();
        a = serverConnection("A", throughProxy);
        makeCurrent(*viewModel, a);
        viewModel->setDataSourcesForTesting(std::vector<DataSource>{a});
        ASSERT_TRUE(viewModel->persistDataSources());
    }

    void TearDown() override {
        if (proxy)
            proxy->releaseAll();
        viewModel.reset();
        flushDeferredDeletes();
        proxy.reset();
        removeTree(journalFolder);
        started.clear();
        toasts.clear();
    }

    std::string makeBucket(const Names& keys) {
        const std::string name = createBucket(server(), S3TestServer::uniqueBucketName("job"));
        S3Service service(credentialsFor(server()));
        KeyFiller::put(*service.s3Client(), name, keys);
        return name;
    }

    // The user opens a bucket of the connection and waits for its listing (none here is empty).
    void open(const std::string& bucket) {
        viewModel->selectBucket(S3BucketSummary{bucket, std::nullopt});
        ASSERT_TRUE(runEventLoopUntil(
            [&] {
                return !viewModel->isLoadingObjects() && !viewModel->objects().empty() &&
                       viewModel->selectedBucket() && viewModel->selectedBucket()->name == bucket;
            },
            20000));
    }

    // The row of the listing shown, with its size and ETag, as the view hands it to a flow.
    S3ObjectSummary row(const std::string& key) const {
        for (const S3ObjectSummary& object : viewModel->objects())
            if (object.key == key)
                return object;
        ADD_FAILURE() << "no row " << key;
        return object(key);
    }

    void waitHeld(int hold, std::size_t count = 1) {
        ASSERT_TRUE(runEventLoopUntil([&] { return proxy->heldCount(hold) >= count; }, 20000));
    }
    template <typename Task> void finish(Task& task) {
        ASSERT_TRUE(runEventLoopUntil([&] { return task.isReady(); }, 60000));
        runEventLoop(50); // queued follow-ups (background refreshes) settle
    }

    std::vector<std::shared_ptr<Job>> startedOf(JobKind kind) const {
        std::vector<std::shared_ptr<Job>> found;
        for (const std::shared_ptr<Job>& job : started)
            if (job->kind() == kind)
                found.push_back(job);
        return found;
    }
    static std::string outcomeName(const std::shared_ptr<Job>& job) {
        return job->outcome() ? outcomeKindName(job->outcome()->kind) : "running";
    }
    static std::string lastTitle(const std::shared_ptr<Job>& job) {
        return job->lastNotice() ? job->lastNotice()->title.toStdString() : std::string();
    }
    static std::string lastMessage(const std::shared_ptr<Job>& job) {
        return job->lastNotice() && job->lastNotice()->message ? job->lastNotice()->message->toStdString()
                                                                : std::string();
    }
    bool toasted(const std::string& title) const {
        return std::find(toasts.begin(), toasts.end(), title) != toasts.end();
    }
    Names serverKeys(const std::string& bucket) { return sortedNames(test::serverKeys(server(), bucket)); }

    std::unique_ptr<HoldingProxy> proxy;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<DataSourceSecretStore> secrets;
    std::unique_ptr<CacheDataManager> cache;
    std::unique_ptr<S3ViewModel> viewModel;
    std::shared_ptr<ScriptedPrompter> prompter;
    std::string journalFolder;
    DataSource a;
    std::vector<std::shared_ptr<Job>> started;
    Names toasts;
};

// Two runs of a kind held at once: the first is stopped, the second goes on. Where a kind runs one at a
// time (a move), the second is refused and the Stop still stops the first.
TEST_F(OperationJobsTest, TwoRunsAtOnceEachStopAndEndOnTheirOwn) {
    for (const Kind kind : allKinds) {
        SCOPED_TRACE(nameOf(kind));
        const std::shared_ptr<std::exception_ptr> thrown = std::make_shared<std::exception_ptr>();
        std::optional<QCoro::Task<>> first;
        std::optional<QCoro::Task<>> second;
        std::vector<int> holds;
        std::string firstBucket;
        std::string secondBucket;
        switch (kind) {
        case Kind::deletion: {
            firstBucket = secondBucket =
                makeBucket({"one/", "one/1.txt", "one/2.txt", "two/", "two/1.txt", "two/2.txt", "keep.txt"});
            open(firstBucket);
            // Each run's listing of its folder's keys waits, so both runs are going before either deletes.
            holds = {proxy->hold(listingUnder(firstBucket, "one")), proxy->hold(listingUnder(firstBucket, "two"))};
            first.emplace(viewModel->deleteObjects({object("one/")}));
            second.emplace(viewModel->deleteObjects({object("two/")}));
            break;
        }
        case Kind::emptyBucket: {
            firstBucket = makeBucket({"a.txt", "b.txt"});
            secondBucket = makeBucket({"c.txt", "d.txt"});
            open(firstBucket);
            holds = {proxy->hold(HoldingProxy::listObjects(firstBucket)),
                     proxy->hold(HoldingProxy::listObjects(secondBucket))};
            first.emplace(keepingFailure(viewModel->emptyBucket(S3BucketSummary{firstBucket, std::nullopt}, 2, false), thrown));
            second.emplace(keepingFailure(viewModel->emptyBucket(S3BucketSummary{secondBucket, std::nullopt}, 2, false), thrown));
            break;
        }
        case Kind::rename: {
            firstBucket = secondBucket = makeBucket({"a.txt", "b.txt"});
            open(firstBucket);
            // Each rename first asks whether its new name is taken.
            holds = {proxy->hold(listingUnder(firstBucket, "renamedA")),
                     proxy->hold(listingUnder(firstBucket, "renamedB"))};
            first.emplace(viewModel->renameObject(row("a.txt"), "renamedA.txt"));
            second.emplace(viewModel->renameObject(row("b.txt"), "renamedB.txt"));
            break;
        }
        case Kind::move: {
            firstBucket = makeBucket({"archive/", "notes.txt"});
            secondBucket = makeBucket({"archive/", "other.txt"});
            open(firstBucket);
            // The first move's copy waits before the server sees it.
            holds = {proxy->hold(HoldingProxy::objectRequest("PUT", firstBucket, "archive/notes.txt"))};
            first.emplace(viewModel->moveItems({row("notes.txt")}, row("archive/")));
            break;
        }
        }
        for (const int hold : holds)
            waitHeld(hold);
        const JobKind jobKind = jobKindOf(kind);
        if (kind == Kind::move) {
            // A second move, in another bucket the user opened meanwhile, is refused at once; so is any
            // move job while this one runs.
            open(secondBucket);
            toasts.clear();
            second.emplace(viewModel->moveItems({row("other.txt")}, row("archive/")));
            ASSERT_TRUE(second->isReady()) << "the second move is refused at once";
            EXPECT_TRUE(toasted("Wait for the current operation to finish")) << testing::PrintToString(toasts);
            EXPECT_EQ(viewModel->jobs()->begin(JobKind::move, OperationScope::ofSelection(*viewModel),
                                               QStringLiteral("Moving file")),
                      nullptr);
        }
        const std::vector<std::shared_ptr<Job>> jobs = startedOf(jobKind);
        ASSERT_EQ(jobs.size(), kind == Kind::move ? 1u : 2u);
        if (jobs.size() == 2) {
            EXPECT_NE(jobs[0]->noticeId(), jobs[1]->noticeId()) << "each run has its own toast";
        }

        // The first run's Stop, as its toast or sheet gives it.
        if (kind == Kind::deletion)
            viewModel->cancelDeletion(jobs[0]);
        else
            jobs[0]->stop();
        EXPECT_TRUE(jobs[0]->requestsStopped());
        if (jobs.size() == 2) {
            EXPECT_FALSE(jobs[1]->requestsStopped()) << "the Stop reached the other run";
        }
        if (kind == Kind::move) {
            // The engine stops the copy in flight; the held request never reaches the server.
            finish(*first);
            proxy->fail(holds[0]);
        } else {
            for (const int hold : holds)
                proxy->release(hold);
            finish(*first);
        }
        finish(*second);

        EXPECT_EQ(outcomeName(jobs[0]), "stopped");
        EXPECT_FALSE(*thrown) << "a stop is not thrown as a failure";
        switch (kind) {
        case Kind::deletion:
            EXPECT_EQ(lastTitle(jobs[0]), "Deletion cancelled");
            EXPECT_EQ(outcomeName(jobs[1]), "done");
            EXPECT_EQ(jobs[1]->outcome()->succeeded, 3);
            EXPECT_EQ(lastTitle(jobs[1]), "Files deleted");
            EXPECT_EQ(serverKeys(firstBucket), (Names{"keep.txt", "one/", "one/1.txt", "one/2.txt"}));
            break;
        case Kind::emptyBucket:
            EXPECT_EQ(lastTitle(jobs[0]), "Emptying cancelled");
            EXPECT_EQ(outcomeName(jobs[1]), "done");
            EXPECT_EQ(lastTitle(jobs[1]), "Bucket emptied");
            EXPECT_EQ(serverKeys(firstBucket), (Names{"a.txt", "b.txt"}));
            EXPECT_TRUE(serverKeys(secondBucket).empty());
            break;
        case Kind::rename:
            EXPECT_EQ(lastTitle(jobs[0]), "Rename cancelled");
            EXPECT_EQ(outcomeName(jobs[1]), "done");
            EXPECT_EQ(lastTitle(jobs[1]), "File renamed");
            EXPECT_EQ(serverKeys(firstBucket), (Names{"a.txt", "renamedB.txt"}));
            break;
        case Kind::move:
            EXPECT_EQ(lastTitle(jobs[0]), "Move cancelled");
            EXPECT_EQ(lastMessage(jobs[0]), "Changes were restored");
            EXPECT_EQ(serverKeys(firstBucket), (Names{"archive/", "notes.txt"}));
            EXPECT_EQ(serverKeys(secondBucket), (Names{"archive/", "other.txt"}));
            EXPECT_TRUE(viewModel->activeMoveBucketName() == std::nullopt);
            EXPECT_FALSE(viewModel->isProcessingFiles());
            break;
        }
        EXPECT_FALSE(viewModel->jobs()->isRunning({jobKind}));
        TearDown();
        SetUp();
    }
}

// A request of the run that the server never answers (its connection closed, each retry too) ends the
// run "failed" with that reason, never "stopped", and changes nothing on the server.
TEST_F(OperationJobsTest, AFailureInsideARunEndsItFailedWithItsReason) {
    for (const Kind kind : allKinds) {
        SCOPED_TRACE(nameOf(kind));
        const Names keys{"archive/", "docs/", "docs/a.txt", "notes.txt"};
        const std::string bucket = makeBucket(keys);
        open(bucket);
        const std::shared_ptr<std::exception_ptr> thrown = std::make_shared<std::exception_ptr>();
        std::optional<QCoro::Task<>> run;
        int hold = 0;
        std::string title;
        switch (kind) {
        case Kind::deletion:
            hold = proxy->hold(HoldingProxy::deletion(bucket, "docs/"), HoldingProxy::unlimited);
            run.emplace(viewModel->deleteObjects({object("docs/")}));
            title = "Delete failed";
            break;
        case Kind::emptyBucket:
            hold = proxy->hold(HoldingProxy::bucketRequest("POST", bucket, "delete"), HoldingProxy::unlimited);
            run.emplace(keepingFailure(viewModel->emptyBucket(S3BucketSummary{bucket, std::nullopt}, 4, false), thrown));
            title = "Failed to empty bucket";
            break;
        case Kind::rename:
            hold = proxy->hold(HoldingProxy::objectRequest("PUT", bucket, "memo.txt"), HoldingProxy::unlimited);
            run.emplace(viewModel->renameObject(row("notes.txt"), "memo.txt"));
            title = "Rename failed";
            break;
        case Kind::move:
            hold = proxy->hold(HoldingProxy::objectRequest("PUT", bucket, "archive/notes.txt"), HoldingProxy::unlimited);
            run.emplace(viewModel->moveItems({row("notes.txt")}, row("archive/")));
            title = "Move failed";
            break;
        }
        waitHeld(hold);
        proxy->fail(hold);
        finish(*run);

        const std::vector<std::shared_ptr<Job>> jobs = startedOf(jobKindOf(kind));
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(outcomeName(jobs[0]), "failed");
        ASSERT_TRUE(jobs[0]->outcome());
        EXPECT_TRUE(jobs[0]->outcome()->error) << "the failure is kept with the outcome";
        EXPECT_FALSE(jobs[0]->isStoppedByUser());
        EXPECT_EQ(lastTitle(jobs[0]), title);
        EXPECT_EQ(jobs[0]->lastNotice()->type, NotificationType::error);
        EXPECT_FALSE(lastMessage(jobs[0]).empty()) << "the toast says why";
        switch (kind) {
        case Kind::deletion:
            EXPECT_TRUE(lastMessage(jobs[0]).starts_with("Unable to delete folder.")) << lastMessage(jobs[0]);
            break;
        case Kind::emptyBucket:
            EXPECT_TRUE(*thrown) << "the caller is given the failure too";
            break;
        case Kind::rename:
            EXPECT_TRUE(lastMessage(jobs[0]).starts_with("Unable to rename file.")) << lastMessage(jobs[0]);
            break;
        case Kind::move:
            EXPECT_EQ(lastMessage(jobs[0]), "Any completed changes were restored");
            break;
        }
        EXPECT_EQ(serverKeys(bucket), keys);
        EXPECT_FALSE(viewModel->jobs()->isRunning({jobKindOf(kind)}));
        TearDown();
        SetUp();
    }
}

// The user opens another bucket while the run's last request is held: the run ends on its own bucket,
// the bucket opened stays shown with its own rows, and the run's bucket opens with what the server holds.
TEST_F(OperationJobsTest, OpeningAnotherBucketDuringAHeldRunChangesNothingOfWhereItLands) {
    for (const Kind kind : allKinds) {
        SCOPED_TRACE(nameOf(kind));
        const std::string bucket = makeBucket({"archive/", "docs/", "docs/a.txt", "notes.txt", "stay.txt"});
        const std::string kept = makeBucket({"k.txt"});
        open(bucket);
        const std::shared_ptr<std::exception_ptr> thrown = std::make_shared<std::exception_ptr>();
        std::optional<QCoro::Task<>> run;
        int hold = 0;
        Names expected;
        std::string title;
        switch (kind) {
        case Kind::deletion:
            hold = proxy->hold(HoldingProxy::deletion(bucket, "docs/"), 1, HoldingProxy::Phase::afterServer);
            run.emplace(viewModel->deleteObjects({object("docs/")}));
            expected = {"archive/", "notes.txt", "stay.txt"};
            title = "Files deleted";
            break;
        case Kind::emptyBucket:
            hold = proxy->hold(HoldingProxy::bucketRequest("POST", bucket, "delete"), 1,
                               HoldingProxy::Phase::afterServer);
            run.emplace(keepingFailure(viewModel->emptyBucket(S3BucketSummary{bucket, std::nullopt}, 5, false), thrown));
            title = "Bucket emptied";
            break;
        case Kind::rename:
            // The rename's last request: the old key's deletion, after the copy.
            hold = proxy->hold(HoldingProxy::deletion(bucket, "notes.txt"), 1, HoldingProxy::Phase::afterServer);
            run.emplace(viewModel->renameObject(row("notes.txt"), "memo.txt"));
            expected = {"archive/", "docs/", "docs/a.txt", "memo.txt", "stay.txt"};
            title = "File renamed";
            break;
        case Kind::move:
            hold = proxy->hold(HoldingProxy::deletion(bucket, "notes.txt"), 1, HoldingProxy::Phase::afterServer);
            run.emplace(viewModel->moveItems({row("notes.txt")}, row("archive/")));
            expected = {"archive/", "archive/notes.txt", "docs/", "docs/a.txt", "stay.txt"};
            title = "File moved";
            break;
        }
        waitHeld(hold);
        open(kept);
        proxy->release(hold);
        finish(*run);

        const std::vector<std::shared_ptr<Job>> jobs = startedOf(jobKindOf(kind));
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(outcomeName(jobs[0]), "done");
        EXPECT_FALSE(*thrown);
        EXPECT_EQ(lastTitle(jobs[0]), title);
        ASSERT_TRUE(jobs[0]->scope().bucket);
        EXPECT_EQ(jobs[0]->scope().bucket->name, bucket) << "the job keeps the bucket it was started on";
        EXPECT_EQ(serverKeys(bucket), expected);
        // The bucket opened meanwhile is untouched.
        ASSERT_TRUE(viewModel->selectedBucket());
        EXPECT_EQ(viewModel->selectedBucket()->name, kept);
        EXPECT_EQ(sortedKeysOf(viewModel->objects()), Names{"k.txt"});
        EXPECT_EQ(serverKeys(kept), Names{"k.txt"});
        // What the browser keeps of the run's bucket is what the server holds, or nothing to be read again.
        const std::string cacheKey = S3ViewModel::bucketCacheKey(a.id, bucket);
        if (const auto cached = viewModel->objectCache().find(cacheKey);
            cached != viewModel->objectCache().end()) {
            EXPECT_EQ(sortedKeysOf(cached->second), expected);
        }
        // Opened again within the hour: the server's keys, not the ones before the run.
        viewModel->selectBucket(S3BucketSummary{bucket, std::nullopt});
        EXPECT_TRUE(runEventLoopUntil(
            [&] {
                return viewModel->selectedBucket() && viewModel->selectedBucket()->name == bucket &&
                       !viewModel->isLoadingObjects() && sortedKeysOf(viewModel->objects()) == expected;
            },
            20000))
            << testing::PrintToString(sortedKeysOf(viewModel->objects()));
        TearDown();
        SetUp();
    }
}

} // namespace
} // namespace ferrowyn::test
