// The maintenance runs of the versions mode as jobs, against the local S3 server through the holding
// proxy: two runs of one kind at once, each with its own toast, Stop and outcome, and a failure inside a
// run reported as that failure.

#include "VersionsTestSupport.h"

#include "app/jobs/JobTracker.h"
#include "app/storage/S3Service.h"
#include "support/HoldingProxy.h"

#include <QCoro/QCoroTask>

namespace ferrowyn::test::versions {
namespace {

// Every request of a run on `folder` of `bucket`: a listing of its versions, a request on one of its
// objects, or a batch deletion naming one.
HoldingProxy::Matcher actingOn(const std::string& bucket, const std::string& folder) {
    std::string encoded;
    for (const char c : folder)
        encoded += c == '/' ? std::string("%2F") : std::string(1, c);
    return [bucket, folder, encoded, batch = HoldingProxy::deletion(bucket, folder)](const HoldingProxy::Seen& seen) {
        const std::string path = seen.path();
        if (path.rfind("/" + bucket + "/" + folder, 0) == 0 || batch(seen))
            return true;
        const bool onBucket = path == "/" + bucket || path == "/" + bucket + "/";
        return onBucket && (seen.target.find("prefix=" + encoded) != std::string::npos ||
                            seen.target.find("prefix=" + folder) != std::string::npos);
    };
}

// One kind of maintenance run, as the two-runs test drives it.
struct RunKind {
    const char* name;
    JobKind kind;
    QString noticeBase;
    // The file's history before the run: an old version under the current one, or a deleted file.
    bool deletedFile;
    // Starts the run on `folder`, whose one file is `key` with `older` its version below the latest.
    QCoro::Task<> (*start)(S3ViewModel& model, std::string folder, std::string key, S3ObjectVersion older);
    std::string doneTitle;
    std::string stoppedTitle;
    // The entries the file's history holds after the run did its work, and when it did nothing.
    std::size_t historyWhenDone;
    std::size_t historyWhenStopped;
};

QCoro::Task<> startCleanUp(S3ViewModel& model, std::string folder, std::string, S3ObjectVersion) {
    auto task = model.cleanUpOldVersions(OldVersionsScope::folder(std::move(folder)));
    co_await std::move(task);
}
QCoro::Task<> startRecoverAll(S3ViewModel& model, std::string folder, std::string, S3ObjectVersion) {
    auto task = model.recoverAllDeletedFiles(std::move(folder));
    co_await std::move(task);
}
QCoro::Task<> startBulkRecover(S3ViewModel& model, std::string, std::string key, S3ObjectVersion) {
    auto task = model.bulkRecoverFiles({std::move(key)});
    co_await std::move(task);
}
QCoro::Task<> startBulkRestore(S3ViewModel& model, std::string, std::string, S3ObjectVersion older) {
    auto task = model.bulkRestoreVersions({std::move(older)});
    co_await std::move(task);
}
QCoro::Task<> startBulkDelete(S3ViewModel& model, std::string, std::string, S3ObjectVersion older) {
    auto task = model.bulkDeleteVersions({std::move(older)});
    co_await std::move(task);
}
QCoro::Task<> startPurge(S3ViewModel& model, std::string folder, std::string, S3ObjectVersion) {
    auto task = model.purgeDeletedFiles(OldVersionsScope::folder(std::move(folder)), {});
    co_await std::move(task);
}

const std::vector<RunKind>& runKinds() {
    static const std::vector<RunKind> kinds{
        {"clean-up", JobKind::versionCleanup, QStringLiteral("versions-cleanup"), false, &startCleanUp,
         "Deleted 1 version", "Cleanup stopped", 1, 2},
        {"recover all", JobKind::recoverAll, QStringLiteral("versions-recover-all"), true, &startRecoverAll,
         "1 file recovered", "Recovery stopped", 1, 2},
        {"bulk recover", JobKind::bulkRecover, QStringLiteral("versions-bulk-recover"), true, &startBulkRecover,
         "1 file recovered", "Stopped", 1, 2},
        {"bulk restore", JobKind::bulkRestore, QStringLiteral("versions-bulk-restore"), false, &startBulkRestore,
         "1 version restored", "Stopped", 3, 2},
        {"bulk delete", JobKind::bulkDelete, QStringLiteral("versions-bulk-delete"), false, &startBulkDelete,
         "Deleted 1 version", "Delete stopped", 1, 2},
        {"purge", JobKind::purgeDeleted, QStringLiteral("versions-purge-deleted"), true, &startPurge,
         "Deleted 2 versions permanently", "Delete stopped", 0, 2},
    };
    return kinds;
}

class VersionJobsTest : public VersionsTest {
protected:
    void SetUp() override {
        VersionsTest::SetUp();
        QObject::connect(viewModel->jobs(), &JobTracker::jobFinished,
                         [this](const std::shared_ptr<Job>& job) { finished.push_back(job); });
    }

    // The Stop of the progress toast shown under `id`; empty when none is shown.
    std::function<void()> stopOnToast(const QString& id) const {
        for (const NotificationItem& item : viewModel->notificationManager()->notifications())
            if (item.id == id && item.type == NotificationType::progress)
                return item.onCancel;
        return {};
    }

    // Every prompt confirmed, the purge's word typed.
    void confirmNextPrompt() { answer(0, 0, false, QStringLiteral("delete")); }

    std::vector<std::shared_ptr<Job>> finished;
};

// Two runs of one kind at once, on `a/` and `b/` of one bucket, their first requests held at the proxy:
// Stop on one run's toast stops that run only. The other goes on, acts on its own folder and ends with
// its own outcome under its own toast; the stopped one's file keeps its history. The first run of the
// kind has the kind's toast identifier, the second one of its own.
TEST_F(VersionJobsTest, StopOnOneOfTwoRunsOfAKindStopsOnlyThatRun) {
    HoldingProxy proxy(server().endpoint());
    for (const RunKind& kind : runKinds()) {
        for (const bool stopFirst : {false, true}) {
            SCOPED_TRACE(std::string(kind.name) + (stopFirst ? ", Stop on the first" : ", Stop on the second"));
            const std::string bucket = makeVersionedBucket("jobs");
            std::map<std::string, S3ObjectVersion> older;
            for (const std::string key : {"a/x.txt", "b/x.txt"}) {
                put(bucket, key, "old " + key);
                if (kind.deletedFile)
                    remove(bucket, key);
                else
                    put(bucket, key, "new " + key);
                const std::vector<S3ObjectVersion> versions = history(bucket, key);
                ASSERT_EQ(versions.size(), 2u);
                older[key] = versions[1];
            }
            openThrough(proxy, bucket);
            finished.clear();
            const int heldA = proxy.hold(actingOn(bucket, "a/"));
            const int heldB = proxy.hold(actingOn(bucket, "b/"));

            confirmNextPrompt();
            QCoro::Task<> first = kind.start(*viewModel, "a/", "a/x.txt", older["a/x.txt"]);
            ASSERT_TRUE(waitUntil([&] { return proxy.heldCount(heldA) >= 1; }));
            const std::shared_ptr<Job> firstJob = viewModel->jobs()->find(kind.kind);
            confirmNextPrompt();
            QCoro::Task<> second = kind.start(*viewModel, "b/", "b/x.txt", older["b/x.txt"]);
            ASSERT_TRUE(waitUntil([&] { return proxy.heldCount(heldB) >= 1; }));
            const std::shared_ptr<Job> secondJob = viewModel->jobs()->find(kind.kind);
            ASSERT_NE(firstJob, nullptr);
            ASSERT_NE(secondJob, nullptr);
            ASSERT_NE(firstJob, secondJob);
            EXPECT_EQ(viewModel->jobs()->runningOf({kind.kind}).size(), 2u);
            EXPECT_EQ(firstJob->noticeId(), kind.noticeBase);
            EXPECT_NE(secondJob->noticeId(), kind.noticeBase);

            const std::shared_ptr<Job>& stopped = stopFirst ? firstJob : secondJob;
            const std::shared_ptr<Job>& other = stopFirst ? secondJob : firstJob;
            const std::function<void()> stop = stopOnToast(stopped->noticeId());
            ASSERT_TRUE(stop);
            stop();
            ASSERT_TRUE(waitUntil([&] { return stopped->isFinished(); }));
            EXPECT_FALSE(other->isFinished());
            EXPECT_FALSE(other->requestsStopped());
            // The stopped run's request never reaches the server; the other's goes on.
            proxy.fail(stopFirst ? heldA : heldB);
            proxy.release(stopFirst ? heldB : heldA);
            ASSERT_TRUE(waitUntil([&] { return first.isReady() && second.isReady(); }, 60000));

            ASSERT_TRUE(stopped->outcome().has_value());
            ASSERT_TRUE(other->outcome().has_value());
            EXPECT_EQ(stopped->outcome()->kind, JobOutcome::Kind::stopped);
            EXPECT_EQ(other->outcome()->kind, JobOutcome::Kind::done);
            EXPECT_EQ(other->outcome()->succeeded, kind.historyWhenDone == 0 ? 2 : 1);
            const ShownToast* stoppedToast = toastWithId(stopped->noticeId().toStdString());
            const ShownToast* otherToast = toastWithId(other->noticeId().toStdString());
            ASSERT_NE(stoppedToast, nullptr);
            ASSERT_NE(otherToast, nullptr);
            EXPECT_EQ(stoppedToast->title, kind.stoppedTitle);
            EXPECT_EQ(otherToast->title, kind.doneTitle);
            EXPECT_NE(otherToast->type, NotificationType::error);
            EXPECT_EQ(finished.size(), 2u);
            EXPECT_TRUE(viewModel->jobs()->running().empty());

            // What the server holds: only the run not stopped changed its file.
            EXPECT_EQ(history(bucket, "a/x.txt").size(), stopFirst ? kind.historyWhenStopped : kind.historyWhenDone);
            EXPECT_EQ(history(bucket, "b/x.txt").size(), stopFirst ? kind.historyWhenDone : kind.historyWhenStopped);
            proxy.releaseAll();
        }
    }
}

// A run the server refuses part of: its one outcome is that failure, with the failure toast, never
// "stopped". A held version is refused by the server's deletion; a listing whose connection the server
// closes fails the recovery.
TEST_F(VersionJobsTest, AFailureInsideARunEndsWithTheFailureNotAStop) {
    const std::string bucket = S3TestServer::uniqueBucketName("refuse");
    aws({"s3api", "create-bucket", "--bucket", bucket, "--object-lock-enabled-for-bucket"});
    open(bucket, {});
    // logs/held.txt: an old version under a legal hold, below the current one.
    aws({"s3api", "put-object", "--bucket", bucket, "--key", "logs/held.txt", "--object-lock-legal-hold-status", "ON"});
    put(bucket, "logs/held.txt", "current");
    // trash/held.txt: a deleted file whose one version is held.
    aws({"s3api", "put-object", "--bucket", bucket, "--key", "trash/held.txt", "--object-lock-legal-hold-status",
         "ON"});
    remove(bucket, "trash/held.txt");
    // gone/x.txt: a deleted file, recovered through a listing that fails.
    put(bucket, "gone/x.txt", "x");
    remove(bucket, "gone/x.txt");
    HoldingProxy proxy(server().endpoint());
    openThrough(proxy, bucket);

    struct Refused {
        const char* name;
        JobKind kind;
        QString noticeId;
        std::function<QCoro::Task<>()> start;
        std::string failureTitle;
        std::string stoppedTitle;
    };
    const std::vector<Refused> runs{
        {"clean-up of a held old version", JobKind::versionCleanup, QStringLiteral("versions-cleanup"),
         [this] { return startCleanUp(*viewModel, "logs/", {}, {}); }, "Couldn't delete old versions",
         "Cleanup stopped"},
        {"purge of a held deleted file", JobKind::purgeDeleted, QStringLiteral("versions-purge-deleted"),
         [this] { return startPurge(*viewModel, "trash/", {}, {}); }, "Couldn't delete files permanently",
         "Delete stopped"},
        {"recovery whose listing fails", JobKind::recoverAll, QStringLiteral("versions-recover-all"),
         [this] { return startRecoverAll(*viewModel, "gone/", {}, {}); }, "Couldn't recover files",
         "Recovery stopped"},
    };
    for (const Refused& refused : runs) {
        SCOPED_TRACE(refused.name);
        finished.clear();
        const int dropped = refused.kind == JobKind::recoverAll
                                ? proxy.hold(actingOn(bucket, "gone/"), HoldingProxy::unlimited)
                                : 0;
        if (dropped)
            proxy.fail(dropped);
        confirmNextPrompt();
        QCoro::Task<> running = refused.start();
        ASSERT_TRUE(waitUntil([&] { return running.isReady(); }, 120000));

        ASSERT_EQ(finished.size(), 1u);
        const std::shared_ptr<Job>& job = finished.front();
        EXPECT_EQ(job->kind(), refused.kind);
        EXPECT_FALSE(job->isStoppedByUser());
        ASSERT_TRUE(job->outcome().has_value());
        EXPECT_EQ(job->outcome()->kind, JobOutcome::Kind::failed);
        EXPECT_TRUE(job->outcome()->error);
        const ShownToast* toast = toastWithId(refused.noticeId.toStdString());
        ASSERT_NE(toast, nullptr);
        EXPECT_EQ(toast->type, NotificationType::error);
        EXPECT_EQ(toast->title, refused.failureTitle);
        EXPECT_NE(toast->title, refused.stoppedTitle);
        EXPECT_FALSE(toast->message.empty());
    }
    // The server kept what it refused, read past the proxy.
    S3Service direct(connection.credentials);
    EXPECT_EQ(direct.listObjectVersions(bucket, "logs/held.txt").size(), 2u);
    EXPECT_FALSE(direct.listObjectVersions(bucket, "trash/held.txt").empty());
    const std::vector<S3ObjectVersion> gone = direct.listObjectVersions(bucket, "gone/x.txt");
    ASSERT_FALSE(gone.empty());
    EXPECT_TRUE(gone.front().isDeleteMarker);
}

// A version download is a download job known by its identifier, under a toast of that identifier: Stop
// on that toast stops it, nothing is written, and it ends as cancelled.
TEST_F(VersionJobsTest, StopOnAVersionDownloadsToastStopsThatDownload) {
    const std::string bucket = makeVersionedBucket("download");
    put(bucket, "plan.txt", "first");
    put(bucket, "plan.txt", "second");
    const std::vector<S3ObjectVersion> versions = history(bucket, "plan.txt");
    ASSERT_EQ(versions.size(), 2u);
    HoldingProxy proxy(server().endpoint());
    openThrough(proxy, bucket);
    const std::filesystem::path saved = TempHome::current()->configHome() + "/stopped-plan.txt";
    prompter->answerSaveFile(saved);
    const int held = proxy.hold(HoldingProxy::objectRequest("GET", bucket, "plan.txt"));

    QCoro::Task<> downloading = viewModel->downloadVersion(versions[1]);
    ASSERT_TRUE(waitUntil([&] { return proxy.heldCount(held) >= 1; }));
    const std::string id = "version-download-plan.txt#" + versions[1].versionId;
    const std::shared_ptr<Job> job = viewModel->jobs()->find(JobKind::fileDownload, id);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->noticeId().toStdString(), id);
    EXPECT_EQ(job->title(), QStringLiteral("Downloading version"));
    const std::function<void()> stop = stopOnToast(job->noticeId());
    ASSERT_TRUE(stop);
    stop();
    ASSERT_TRUE(waitUntil([&] { return job->isFinished(); }));
    proxy.fail(held);
    ASSERT_TRUE(waitUntil([&] { return downloading.isReady(); }));

    ASSERT_TRUE(job->outcome().has_value());
    EXPECT_EQ(job->outcome()->kind, JobOutcome::Kind::stopped);
    const ShownToast* toast = toastWithId(id);
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->title, "Download cancelled");
    EXPECT_TRUE(recorded("version.download_cancel"));
    EXPECT_FALSE(std::filesystem::exists(saved));
    EXPECT_TRUE(viewModel->jobs()->running().empty());
}

} // namespace
} // namespace ferrowyn::test::versions
