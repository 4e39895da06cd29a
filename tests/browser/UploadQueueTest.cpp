// Uploads through the browser view model into the local S3 server: keys and folder markers read back
// with the AWS CLI, the bulk boundary, retries and refusals from a stand-in receiver, cancellation,
// local files that go wrong, and a file above the single-request limit.

#include "OperationsTestSupport.h"
#include "app/cache/CacheDataManager.h"
#include "app/services/NotificationManager.h"
#include "app/storage/S3ServiceError.h"
#include "app/transfers/UploadRules.h"
#include "core/S3Quirks.h"
#include "core/S3TransferPlanner.h"
#include "support/HoldingProxy.h"
#include "support/LoopbackResponder.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <utility>

namespace ferrowyn::test::ops {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class UploadQueueTest : public OperationsTest {
protected:
    void SetUp() override {
        OperationsTest::SetUp();
        folder = fs::temp_directory_path() /
                 ("ferrowyn-uploads-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        viewModel->transfers().setUploadRetryDelayUnitForTesting(10ms);
    }
    void TearDown() override {
        OperationsTest::TearDown();
        fs::remove_all(folder);
    }

    fs::path write(const fs::path& relative, const std::string& bytes = "data") {
        const fs::path file = folder / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    // Runs one upload run to its end.
    void upload(std::vector<fs::path> urls) {
        auto run = viewModel->performUploads(std::move(urls));
        ASSERT_TRUE(runEventLoopUntil([&] { return run.isReady(); }, 120000));
        runEventLoop(20);
    }

    // Points the connection at another endpoint (a stand-in receiver or a proxy).
    void useEndpoint(const std::string& endpoint) {
        connection.credentials.endpoint = endpoint;
        makeCurrent(*viewModel, connection, false);
    }
    // The listings too (they go through the background actor's service).
    void listThrough(const std::string& endpoint) {
        useEndpoint(endpoint);
        viewModel->backgroundActor()->configureService(connection.credentials).waitForFinished();
    }

    std::vector<std::string> itemStates() const {
        std::vector<std::string> states;
        for (const UploadItem& item : viewModel->transfers().uploadItems()) {
            std::string state = item.fileURL.filename().string() + ":";
            if (item.isCancelled)
                state += "cancelled";
            else if (item.isFinished)
                state += "finished";
            else if (item.error)
                state += "failed " + *item.error;
            else
                state += item.isUploading ? "uploading" : "queued";
            states.push_back(state);
        }
        return states;
    }

    // Every job the view model begins from now on, in order.
    std::vector<std::shared_ptr<Job>>& watchJobs() {
        QObject::connect(viewModel->jobs(), &JobTracker::jobStarted, viewModel.get(),
                         [this](const std::shared_ptr<Job>& job) { startedJobs.push_back(job); });
        return startedJobs;
    }

    // The rows of the files in `folderName` ("a/f1000.txt" ... as queued from that folder).
    std::vector<const UploadItem*> rowsOf(const std::string& folderName) const {
        std::vector<const UploadItem*> rows;
        for (const UploadItem& item : viewModel->transfers().uploadItems())
            if (item.folderName == folderName)
                rows.push_back(&item);
        return rows;
    }

    std::vector<std::shared_ptr<Job>> startedJobs;

    bool uploadToastShown() const {
        for (const NotificationItem& item : viewModel->notificationManager()->notifications())
            if (item.id == QStringLiteral("upload-progress"))
                return true;
        return false;
    }

    fs::path folder;
};

TEST_F(UploadQueueTest, FilesAndNestedFoldersLandUnderThePrefixWithOneSlashAndMarkers) {
    // The provider name that once doubled the slash.
    connection.providerName = "Amazon S3";
    makeCurrent(*viewModel, connection, false);
    const std::string bucket = makeBucket("up");
    open(bucket, {});
    viewModel->setCurrentPrefixForTesting("docs/");
    write("Photos/a.jpg", "aaaa");
    write("Photos/.hidden");
    write("Photos/2020/b.jpg", "bb");
    write("Photos/2020/empty.bin", "");
    fs::create_directories(folder / "Photos/nothing");
    fs::create_directory_symlink(folder / "Photos", folder / "Photos/2020/cycle");
    const fs::path single = write("notes.txt", "hello");

    std::vector<bool> toastWhileRunning;
    QObject::connect(&viewModel->transfers(), &Transfers::uploadItemsChanged, viewModel.get(),
                     [&] { toastWhileRunning.push_back(uploadToastShown()); });
    upload({single, folder / "Photos"});

    EXPECT_EQ(serverKeys(bucket), (std::vector<std::string>{"docs/Photos/", "docs/Photos/2020/",
                                                            "docs/Photos/2020/b.jpg", "docs/Photos/2020/empty.bin",
                                                            "docs/Photos/a.jpg", "docs/notes.txt"}));
    EXPECT_EQ(itemStates(), (std::vector<std::string>{"notes.txt:finished", "b.jpg:finished", "empty.bin:finished",
                                                      "a.jpg:finished"}));
    EXPECT_EQ(viewModel->transfers().uploadItems().at(1).folderName, "Photos/2020");
    // The listing on show holds what the server holds.
    std::vector<std::string> listed;
    for (const S3ObjectSummary& object : viewModel->objects())
        listed.push_back(object.key);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, serverKeys(bucket));
    EXPECT_FALSE(viewModel->transfers().isUploading());
    EXPECT_FALSE(uploadToastShown());
    EXPECT_TRUE(std::find(toastWhileRunning.begin(), toastWhileRunning.end(), true) != toastWhileRunning.end());
    EXPECT_FALSE(presented->isOpen<UploadCompletionRequest>());
    EXPECT_NE(std::find(events.begin(), events.end(), "upload.start"), events.end());

    // Choosing the same files again while they are listed queues nothing.
    const std::size_t before = viewModel->transfers().uploadItems().size();
    upload({single});
    EXPECT_EQ(viewModel->transfers().uploadItems().size(), before);
}

TEST_F(UploadQueueTest, MoreThanAHundredFilesRunInBulkModeAndEndWithoutADialog) {
    const std::string bucket = makeBucket("bulk");
    open(bucket, {});
    for (int i = 0; i < 100; ++i)
        write("hundred/f" + std::to_string(i) + ".txt");
    write("extra.txt");

    std::vector<bool> bulkSeen;
    QObject::connect(&viewModel->transfers(), &Transfers::bulkUploadChanged, viewModel.get(),
                     [&](const BulkUploadCounts& counts) { bulkSeen.push_back(counts.isActive); });
    upload({folder / "hundred"});
    EXPECT_EQ(std::count(bulkSeen.begin(), bulkSeen.end(), true), 0); // 100 files: a normal batch
    EXPECT_EQ(viewModel->transfers().uploadItems().size(), 100u);

    viewModel->clearUploadsIfIdle();
    bulkSeen.clear();
    upload({folder / "hundred", folder / "extra.txt"}); // 101 files
    EXPECT_GT(std::count(bulkSeen.begin(), bulkSeen.end(), true), 0);
    EXPECT_FALSE(viewModel->transfers().isBulkUploadMode()); // ended
    EXPECT_EQ(viewModel->transfers().bulkUploadErrorCount(), 0);
    EXPECT_FALSE(presented->isOpen<UploadCompletionRequest>());
    // In bulk mode the list holds only the batch; once it is over every row says how it ended.
    EXPECT_EQ(viewModel->transfers().uploadItems().size(), 101u);
    EXPECT_EQ(serverKeys(bucket).size(), 102u); // 101 files and the marker "hundred/"
    const std::vector<std::string> states = itemStates();
    EXPECT_EQ(std::count_if(states.begin(), states.end(),
                            [](const std::string& state) { return state.ends_with(":finished"); }),
              101);
    EXPECT_FALSE(viewModel->transfers().isUploading());
    EXPECT_FALSE(uploadToastShown());

    // Another upload after the batch ends as any other, and the batch's files can be sent again.
    upload({write("later.txt", "later")});
    EXPECT_EQ(itemStates().back(), "later.txt:finished");
    EXPECT_FALSE(viewModel->transfers().isUploading());
    EXPECT_FALSE(uploadToastShown());
    viewModel->clearUploadsIfIdle();
    EXPECT_TRUE(viewModel->transfers().uploadItems().empty());
    upload({folder / "extra.txt"});
    EXPECT_EQ(itemStates(), (std::vector<std::string>{"extra.txt:finished"}));
}

TEST_F(UploadQueueTest, BusyAnswersAreTriedAgainAndARefusalFailsAtOnce) {
    LoopbackResponder receiver;
    useEndpoint(receiver.endpoint());
    // The uploads' own requests: a stored file's date is then read with a HEAD, not counted here.
    const auto puts = [&] {
        const auto requests = receiver.requests();
        return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(),
                                                      [](const auto& r) { return r.method == "PUT"; }));
    };
    open("bucket", {});
    LoopbackResponder::Reply busy;
    busy.status = 503;
    busy.body = "<Error><Code>SlowDown</Code><Message>Please reduce your request rate.</Message></Error>";
    LoopbackResponder::Reply ok;
    ok.headers = {{"ETag", "\"e\""}};
    receiver.enqueue(busy, 2);
    receiver.enqueue(ok);
    upload({write("busy.txt")});
    EXPECT_EQ(itemStates(), std::vector<std::string>{"busy.txt:finished"});
    EXPECT_EQ(puts(), 3u);

    // A dropped connection, past the client's own attempts, is tried again by the queue.
    LoopbackResponder::Reply dropped;
    dropped.closeBeforeAnswering = true;
    receiver.enqueue(dropped, 3);
    receiver.enqueue(ok);
    upload({write("dropped.txt")});
    EXPECT_EQ(itemStates().back(), "dropped.txt:finished");
    EXPECT_EQ(puts(), 7u);

    LoopbackResponder::Reply refused;
    refused.status = 403;
    refused.body = "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>";
    receiver.enqueue(refused, 5);
    upload({write("refused.txt")});
    EXPECT_EQ(itemStates().back(), "refused.txt:failed Authentication error: Access denied. Check your permissions.");
    EXPECT_EQ(puts(), 8u);
    EXPECT_FALSE(viewModel->transfers().isUploading());
}

TEST_F(UploadQueueTest, CancelOneAndCancelAllStartNothingFurther) {
    HoldingProxy proxy(server().endpoint());
    const std::string bucket = makeBucket("cancel");
    useEndpoint(proxy.endpoint());
    open(bucket, {});
    std::vector<fs::path> files;
    for (int i = 0; i < 14; ++i)
        files.push_back(write("f" + std::to_string(100 + i) + ".txt"));
    // The first two uploads go through; the rest wait at the proxy.
    const int held = proxy.hold(HoldingProxy::objectRequest("PUT", bucket), HoldingProxy::unlimited);
    auto run = viewModel->performUploads(files);
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy.heldCount(held) >= 10; }, 30000));
    EXPECT_EQ(proxy.caughtCount(held), 10u); // ten in flight, four queued

    const auto& items = viewModel->transfers().uploadItems();
    viewModel->cancelUpload(items[13].id); // a queued one
    viewModel->cancelUpload(items[0].id);  // a running one: its slot goes to the next queued file
    EXPECT_TRUE(items[0].isCancelled);
    EXPECT_FALSE(items[0].isUploading);
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy.caughtCount(held) >= 11; }, 30000));
    viewModel->cancelAllUploads();
    runEventLoop(200);
    EXPECT_EQ(proxy.caughtCount(held), 11u); // nothing started after cancel all
    proxy.release(held);
    ASSERT_TRUE(runEventLoopUntil([&] { return run.isReady(); }, 60000));
    runEventLoop(50);

    // Every item ended cancelled or finished; what finished is on the server, and nothing that never
    // started is. (A request that had reached the server when it was cancelled may still be stored.)
    std::set<std::string> finished;
    std::set<std::string> started;
    for (std::size_t i = 0; i < viewModel->transfers().uploadItems().size(); ++i) {
        const UploadItem& item = viewModel->transfers().uploadItems().at(i);
        EXPECT_TRUE(item.isCancelled || item.isFinished) << item.fileURL;
        if (item.isFinished && !item.isCancelled)
            finished.insert(item.fileURL.filename().string());
        if (i < 11)
            started.insert(item.fileURL.filename().string());
    }
    std::set<std::string> stored;
    for (const std::string& key : serverKeys(bucket))
        stored.insert(key);
    for (const std::string& name : finished)
        EXPECT_TRUE(stored.contains(name)) << name;
    for (const std::string& name : stored)
        EXPECT_TRUE(started.contains(name)) << name;
    EXPECT_EQ(proxy.caughtCount(held), 11u);
    EXPECT_FALSE(viewModel->transfers().isUploading());
    EXPECT_FALSE(uploadToastShown());
}

TEST_F(UploadQueueTest, CancelAllInABulkBatchEndsItWithTheCancellationReport) {
    HoldingProxy proxy(server().endpoint());
    const std::string bucket = makeBucket("bulkcancel");
    useEndpoint(proxy.endpoint());
    open(bucket, {});
    for (int i = 0; i < 120; ++i)
        write("many/f" + std::to_string(1000 + i) + ".txt");
    const int held = proxy.hold(HoldingProxy::objectRequest("PUT", bucket, "many/f"), HoldingProxy::unlimited);
    auto run = viewModel->performUploads({folder / "many"});
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy.heldCount(held) >= 10; }, 30000));
    viewModel->cancelAllUploads();
    proxy.release(held);
    ASSERT_TRUE(runEventLoopUntil([&] { return run.isReady(); }, 60000));
    runEventLoop(50);
    EXPECT_FALSE(viewModel->transfers().isBulkUploadMode());
    EXPECT_TRUE(presented->isOpen<UploadCompletionRequest>());
    EXPECT_EQ(presented->open<UploadCompletionRequest>()->title, "Upload completed with cancellations");
    // The ten in flight and the 110 that never started all end cancelled; none started later.
    EXPECT_EQ(viewModel->transfers().bulkUploadCancelledCount(), 120);
    EXPECT_EQ(presented->open<UploadCompletionRequest>()->message,
              "Successfully uploaded: 0 files\nCancelled: 120 files");
    EXPECT_EQ(proxy.caughtCount(held), 10u);
    EXPECT_LE(serverKeys(bucket, "many/f").size(), 10u);
}

TEST_F(UploadQueueTest, ACancelPressedAsTheUploadCompletesLeavesTheRowSayingItIsStored) {
    const std::string bucket = makeBucket("late");
    open(bucket, {});
    const fs::path file = write("done.txt", "done");
    // Cancel is pressed the moment the stored file reaches the listing, before its row is settled.
    bool pressed = false;
    QObject::connect(viewModel.get(), &S3ViewModel::objectsChanged, viewModel.get(), [&] {
        const auto& listed = viewModel->objects();
        if (pressed || viewModel->transfers().uploadItems().empty() ||
            std::none_of(listed.begin(), listed.end(), [](const S3ObjectSummary& o) { return o.key == "done.txt"; }))
            return;
        pressed = true;
        viewModel->cancelUpload(viewModel->transfers().uploadItems().front().id);
    });
    upload({file});
    ASSERT_TRUE(pressed);
    EXPECT_EQ(itemStates(), (std::vector<std::string>{"done.txt:finished"}));
    EXPECT_EQ(serverKeys(bucket), (std::vector<std::string>{"done.txt"}));
    EXPECT_FALSE(viewModel->transfers().isUploading());
}

TEST_F(UploadQueueTest, LocalFilesThatGoWrongFailWithTheirOwnText) {
    HoldingProxy proxy(server().endpoint());
    const std::string bucket = makeBucket("local");
    useEndpoint(proxy.endpoint());
    open(bucket, {});
    std::vector<fs::path> files;
    for (int i = 0; i < 10; ++i)
        files.push_back(write("ok" + std::to_string(i) + ".txt"));
    const fs::path vanishing = write("vanishing.txt");
    files.push_back(vanishing);
    const fs::path pipe = folder / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    files.push_back(pipe);
    const fs::path secret = write("secret.txt");
    fs::permissions(secret, fs::perms::owner_write, fs::perm_options::replace);
    files.push_back(secret);
    // Root reads every file; for this run the process's real user is nobody, whom the readability
    // check answers to (the effective user stays, so everything else works as before).
    struct RealUser {
        bool switched = ::geteuid() == 0 && ::setreuid(65534, 0) == 0;
        void restore() {
            if (std::exchange(switched, false)) {
                EXPECT_EQ(::setreuid(0, 0), 0);
            }
        }
        ~RealUser() { restore(); }
    } realUser;
    // The ten first uploads wait at the proxy while the eleventh file is deleted.
    const int held = proxy.hold(HoldingProxy::objectRequest("PUT", bucket, "ok"), 10);
    auto run = viewModel->performUploads(files);
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy.heldCount(held) >= 10; }, 30000));
    fs::remove(vanishing);
    proxy.release(held);
    ASSERT_TRUE(runEventLoopUntil([&] { return run.isReady(); }, 60000));
    runEventLoop(20);
    realUser.restore();
    const auto states = itemStates();
    EXPECT_EQ(states[10], "vanishing.txt:failed File not found");
    EXPECT_EQ(states[11], "pipe:failed Cannot determine file size");
    EXPECT_EQ(states[12], "secret.txt:failed File not readable");
    EXPECT_EQ(serverKeys(bucket).size(), 10u);
}

TEST_F(UploadQueueTest, ARunLandsInItsOwnBucketAfterTheUserMovedOn) {
    HoldingProxy proxy(server().endpoint());
    const std::string first = makeBucket("first");
    const std::string second = makeBucket("second");
    useEndpoint(proxy.endpoint());
    open(first, {});
    const std::string firstKey = S3ViewModel::bucketCacheKey(connection.id, first);
    viewModel->objectCacheForTesting()[firstKey] =
        ObjectList(std::vector<S3ObjectSummary>{summary("old.txt")});
    const int held = proxy.hold(HoldingProxy::objectRequest("PUT", first), 1);
    auto run = viewModel->performUploads({write("moved.txt")});
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy.heldCount(held) >= 1; }, 30000));
    open(second, {summary("other.txt")}); // the user opens another bucket meanwhile
    proxy.release(held);
    ASSERT_TRUE(runEventLoopUntil([&] { return run.isReady(); }, 60000));
    runEventLoop(20);
    ASSERT_EQ(viewModel->objects().size(), 1u);
    EXPECT_EQ(viewModel->objects().front().key, "other.txt");
    std::vector<std::string> cached;
    for (const S3ObjectSummary& object : viewModel->objectCache().at(firstKey))
        cached.push_back(object.key);
    EXPECT_EQ(cached, (std::vector<std::string>{"old.txt", "moved.txt"}));
    EXPECT_EQ(serverKeys(first), std::vector<std::string>{"moved.txt"});
}

// A file that goes up in one request costs that request alone: the row takes its date from the answer
// that stored it (the server's clock, to the second, as its listing says), with no read of the object.
TEST_F(UploadQueueTest, AnUploadInOneRequestIsDatedByItsAnswerWithoutAHead) {
    HoldingProxy proxy(server().endpoint());
    const std::string bucket = makeBucket("dated");
    useEndpoint(proxy.endpoint());
    open(bucket, {});
    const fs::path file = write("dated.txt", "dated");
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    const std::size_t before = proxy.requests().size();
    upload({file});
    EXPECT_EQ(itemStates(), std::vector<std::string>{"dated.txt:finished"});
    std::vector<std::string> sent;
    const auto requests = proxy.requests();
    for (std::size_t i = before; i < requests.size(); ++i)
        if (requests[i].path().find("dated.txt") != std::string::npos)
            sent.push_back(requests[i].method);
    EXPECT_EQ(sent, std::vector<std::string>{"PUT"});
    const auto shown = viewModel->objectSummaryForKey("dated.txt");
    ASSERT_TRUE(shown && shown->lastModified);
    const auto stored = listingOf(bucket);
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_TRUE(stored.front().lastModified);
    const auto seconds = [](std::chrono::system_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    };
    // Within the second of the server's own date, not the local file's of 400 days ago.
    EXPECT_LE(std::abs(seconds(*shown->lastModified) - seconds(*stored.front().lastModified)), 1);
}

// A reload the server answered before an upload landed, whose answer arrives after the upload has
// finished, keeps the uploaded rows: on show, in the bucket's cache and in the stored listing.
TEST_F(UploadQueueTest, AReloadAnsweredBeforeAnUploadLandsKeepsTheUploadedRows) {
    HoldingProxy proxy(server().endpoint());
    const std::string bucket = makeBucket("reload");
    listThrough(proxy.endpoint());
    fill(bucket, {"old.txt"});
    open(bucket, {});
    const std::string key = S3ViewModel::bucketCacheKey(connection.id, bucket);
    const auto keysOf = [](const std::vector<S3ObjectSummary>& listing) {
        std::vector<std::string> keys;
        for (const S3ObjectSummary& object : listing)
            keys.push_back(object.key);
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    const int held = proxy.hold(HoldingProxy::listObjects(bucket), 1, HoldingProxy::Phase::afterServer);
    auto reload = viewModel->refreshCurrentBucket(true);
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy.heldCount(held) >= 1; }, 30000));
    upload({write("new.txt"), write("other.txt")});
    proxy.release(held);
    ASSERT_TRUE(runEventLoopUntil([&] { return reload.isReady(); }, 30000));
    runEventLoop(20);

    const std::vector<std::string> expected{"new.txt", "old.txt", "other.txt"};
    ASSERT_EQ(serverKeys(bucket), expected);
    EXPECT_EQ(keysOf(viewModel->objects()), expected);
    EXPECT_EQ(keysOf(viewModel->objectCache().at(key)), expected);
    const std::optional<CachedObjectSnapshot> stored = viewModel->cacheData().fetchObjects(connection.id, bucket).result();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(keysOf(stored->objects), expected);
    EXPECT_TRUE(viewModel->localChanges().empty()) << "kept only while a listing that needs them runs";
}

// The same with the user on another bucket by the time the reload answers: the bucket's cache keeps
// the upload, and the bucket on show is left alone.
TEST_F(UploadQueueTest, AReloadAnsweredAfterTheUserMovedOnKeepsTheUploadInItsBucketsCache) {
    HoldingProxy proxy(server().endpoint());
    const std::string first = makeBucket("reloadfirst");
    const std::string second = makeBucket("reloadsecond");
    listThrough(proxy.endpoint());
    fill(first, {"old.txt"});
    open(first, {});
    const int held = proxy.hold(HoldingProxy::listObjects(first), 1, HoldingProxy::Phase::afterServer);
    auto reload = viewModel->refreshCurrentBucket(true);
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy.heldCount(held) >= 1; }, 30000));
    upload({write("new.txt")});
    open(second, {summary("other.txt")});
    proxy.release(held);
    ASSERT_TRUE(runEventLoopUntil([&] { return reload.isReady(); }, 30000));
    runEventLoop(20);

    ASSERT_EQ(viewModel->objects().size(), 1u);
    EXPECT_EQ(viewModel->objects().front().key, "other.txt");
    std::vector<std::string> cached;
    for (const S3ObjectSummary& object :
         viewModel->objectCache().at(S3ViewModel::bucketCacheKey(connection.id, first)))
        cached.push_back(object.key);
    std::sort(cached.begin(), cached.end());
    EXPECT_EQ(cached, serverKeys(first));
    EXPECT_EQ(cached, (std::vector<std::string>{"new.txt", "old.txt"}));
}

TEST_F(UploadQueueTest, AFileAboveTheSingleRequestLimitGoesUpInParts) {
    LoopbackResponder receiver;
    receiver.setDiscardRequestBodies(true);
    useEndpoint(receiver.endpoint());
    open("bucket", {});
    const fs::path huge = folder / "huge.bin";
    { std::ofstream create(huge, std::ios::binary); }
    fs::resize_file(huge, 5368709120ULL + 1); // sparse: nothing is written to disk

    LoopbackResponder::Reply start;
    start.body = "<InitiateMultipartUploadResult><Bucket>bucket</Bucket><Key>huge.bin</Key>"
                 "<UploadId>up-1</UploadId></InitiateMultipartUploadResult>";
    receiver.enqueue(start);
    LoopbackResponder::Reply part;
    part.headers = {{"ETag", "\"p\""}};
    const auto plan = core::S3TransferPlanner::planUpload(
        5368709120LL + 1, core::S3Quirks::forProvider(core::S3QuirkProvider::detect(receiver.endpoint())));
    ASSERT_TRUE(plan.multipart);
    receiver.enqueue(part, static_cast<int>(plan.partCount));
    LoopbackResponder::Reply complete;
    complete.body = "<CompleteMultipartUploadResult><Bucket>bucket</Bucket><Key>huge.bin</Key>"
                    "<ETag>\"e-1025\"</ETag></CompleteMultipartUploadResult>";
    receiver.enqueue(complete);
    upload({huge});

    EXPECT_EQ(itemStates(), std::vector<std::string>{"huge.bin:finished"});
    const auto requests = receiver.requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests.front().method, "POST");
    EXPECT_NE(requests.front().target.find("uploads"), std::string::npos);
    std::uint64_t sent = 0;
    std::size_t parts = 0;
    for (const auto& request : requests)
        if (request.method == "PUT" && request.target.find("partNumber=") != std::string::npos) {
            ++parts;
            sent += request.bodySize;
        }
    EXPECT_EQ(parts, static_cast<std::size_t>(plan.partCount));
    EXPECT_EQ(sent, 5368709120ULL + 1);
    // The upload ends with its completion; a HEAD may follow to read the stored file's date.
    const auto completion = std::find_if(requests.rbegin(), requests.rend(),
                                         [](const auto& request) { return request.method != "HEAD"; });
    ASSERT_NE(completion, requests.rend());
    EXPECT_EQ(completion->method, "POST");
    EXPECT_NE(completion->target.find("uploadId=up-1"), std::string::npos);
}

// Two bulk batches at once, each its own job: stopping one cancels its files only, and the other
// goes on to the end with every file stored.
TEST_F(UploadQueueTest, TwoBulkUploadsAtOnceAStopOnOneStopsOnlyItsFiles) {
    HoldingProxy proxy(server().endpoint());
    const std::string bucket = makeBucket("twobulk");
    useEndpoint(proxy.endpoint());
    open(bucket, {});
    for (int i = 0; i < 110; ++i) {
        write("a/f" + std::to_string(1000 + i) + ".txt", "a");
        write("b/f" + std::to_string(1000 + i) + ".txt", "b");
    }
    auto& jobs = watchJobs();
    // The first batch's files wait at the proxy (its folder marker "a/" goes through).
    const int held = proxy.hold(HoldingProxy::objectRequest("PUT", bucket, "a/f"), HoldingProxy::unlimited);
    auto first = viewModel->performUploads({folder / "a"});
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy.heldCount(held) >= 10; }, 30000));
    auto second = viewModel->performUploads({folder / "b"});
    // The second run's job begins once its folder is walked.
    ASSERT_TRUE(runEventLoopUntil([&] { return jobs.size() == 2 && viewModel->transfers().bulkUploadTotalFiles() == 220; },
                                  30000));
    EXPECT_EQ(jobs[0]->kind(), JobKind::bulkUpload);
    EXPECT_EQ(jobs[1]->kind(), JobKind::bulkUpload);
    EXPECT_NE(jobs[0]->noticeId(), jobs[1]->noticeId());
    EXPECT_EQ(viewModel->transfers().bulkUploadTotalFiles(), 220); // the panel counts both batches
    EXPECT_EQ(rowsOf("a").size(), 110u);
    EXPECT_EQ(rowsOf("b").size(), 110u);

    jobs[0]->stop();
    ASSERT_TRUE(runEventLoopUntil([&] { return first.isReady() && second.isReady(); }, 120000));
    runEventLoop(50);

    ASSERT_TRUE(jobs[0]->outcome());
    EXPECT_EQ(jobs[0]->outcome()->kind, JobOutcome::Kind::stopped);
    ASSERT_TRUE(jobs[1]->outcome());
    EXPECT_EQ(jobs[1]->outcome()->kind, JobOutcome::Kind::done);
    EXPECT_EQ(jobs[1]->outcome()->succeeded, 110);
    EXPECT_FALSE(jobs[1]->isStoppedByUser());
    for (const UploadItem* row : rowsOf("a"))
        EXPECT_TRUE(row->isCancelled && !row->isFinished) << row->fileURL;
    for (const UploadItem* row : rowsOf("b"))
        EXPECT_TRUE(row->isFinished && !row->isCancelled && !row->error) << row->fileURL;
    // Nothing of the stopped batch started after its ten, none of them was stored; all of the other is.
    EXPECT_EQ(proxy.caughtCount(held), 10u);
    EXPECT_TRUE(serverKeys(bucket, "a/f").empty());
    EXPECT_EQ(serverKeys(bucket, "b/").size(), 111u); // 110 files and the marker "b/"
    EXPECT_TRUE(presented->isOpen<UploadCompletionRequest>());
    EXPECT_EQ(presented->open<UploadCompletionRequest>()->message,
              "Successfully uploaded: 110 files\nCancelled: 110 files");
    EXPECT_FALSE(viewModel->transfers().isBulkUploadMode());
    EXPECT_FALSE(viewModel->transfers().isUploading());
    EXPECT_FALSE(viewModel->jobs()->isRunning({JobKind::upload, JobKind::bulkUpload}));
    proxy.release(held);
}

// The run's bucket is gone: the first answer that says so ends the run with that failure, its other
// requests in flight stop, and every file of it reads as failed with it, none as cancelled.
TEST_F(UploadQueueTest, AFailureInsideAnUploadRunEndsItWithItsFailureNotCancelled) {
    HoldingProxy proxy(server().endpoint());
    const std::string bucket = makeBucket("gone");
    useEndpoint(proxy.endpoint());
    open(bucket, {});
    ASSERT_EQ(server().aws({"s3api", "delete-bucket", "--bucket", bucket}).first, 0);
    std::vector<fs::path> files;
    for (int i = 0; i < 9; ++i)
        files.push_back(write("held" + std::to_string(i) + ".txt"));
    files.push_back(write("answered.txt"));
    for (int i = 9; i < 12; ++i)
        files.push_back(write("held" + std::to_string(i) + ".txt"));
    auto& jobs = watchJobs();
    // Nine wait at the proxy; the tenth reaches the server, which answers that the bucket is gone.
    const int held = proxy.hold(HoldingProxy::objectRequest("PUT", bucket, "held"), HoldingProxy::unlimited);
    auto run = viewModel->performUploads(files);
    ASSERT_TRUE(runEventLoopUntil([&] { return run.isReady(); }, 60000));
    runEventLoop(20);

    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]->kind(), JobKind::upload);
    ASSERT_TRUE(jobs[0]->outcome());
    const JobOutcome& outcome = *jobs[0]->outcome();
    EXPECT_EQ(outcome.kind, JobOutcome::Kind::failed);
    EXPECT_FALSE(jobs[0]->isStoppedByUser());
    ASSERT_TRUE(outcome.error);
    std::string failureText;
    try {
        std::rethrow_exception(outcome.error);
    } catch (const S3ServiceError& error) {
        EXPECT_EQ(error.responseCode(), std::optional<std::string>("NoSuchBucket"));
        failureText = error.errorDescription();
    } catch (...) {
        ADD_FAILURE() << "not a storage failure";
    }
    EXPECT_NE(failureText.find("Bucket does not exist"), std::string::npos) << failureText;
    EXPECT_EQ(outcome.succeeded, 0);
    ASSERT_EQ(viewModel->transfers().uploadItems().size(), 13u);
    for (const UploadItem& item : viewModel->transfers().uploadItems()) {
        EXPECT_FALSE(item.isCancelled) << item.fileURL;
        EXPECT_FALSE(item.isFinished) << item.fileURL;
        EXPECT_EQ(item.error, std::optional<std::string>(failureText)) << item.fileURL;
    }
    // The held ones were stopped where they waited (or before they were sent); the three queued never
    // started.
    EXPECT_LE(proxy.caughtCount(held), 9u);
    EXPECT_FALSE(viewModel->transfers().isUploading());
    EXPECT_FALSE(uploadToastShown());
    proxy.release(held);
}

// A bulk run keeps its scope: the user opens another bucket while a file is held, and every file lands
// in the run's own bucket, its cache and its job, none in the bucket on show.
TEST_F(UploadQueueTest, ABulkRunLandsInItsOwnBucketAfterTheUserSwitchedBuckets) {
    HoldingProxy proxy(server().endpoint());
    const std::string first = makeBucket("bulkfirst");
    const std::string second = makeBucket("bulksecond");
    useEndpoint(proxy.endpoint());
    open(first, {});
    const std::string firstKey = S3ViewModel::bucketCacheKey(connection.id, first);
    viewModel->objectCacheForTesting()[firstKey] =
        ObjectList(std::vector<S3ObjectSummary>{summary("old.txt")});
    std::vector<fs::path> files;
    for (int i = 0; i < 101; ++i)
        files.push_back(write("f" + std::to_string(1000 + i) + ".txt"));
    auto& jobs = watchJobs();
    const int held = proxy.hold(HoldingProxy::objectRequest("PUT", first), 1);
    auto run = viewModel->performUploads(files);
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy.heldCount(held) >= 1; }, 30000));
    open(second, {summary("other.txt")}); // the user opens another bucket meanwhile
    proxy.release(held);
    ASSERT_TRUE(runEventLoopUntil([&] { return run.isReady(); }, 60000));
    runEventLoop(20);

    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]->kind(), JobKind::bulkUpload);
    ASSERT_TRUE(jobs[0]->scope().bucket);
    EXPECT_EQ(jobs[0]->scope().bucket->name, first);
    ASSERT_TRUE(jobs[0]->outcome());
    EXPECT_EQ(jobs[0]->outcome()->kind, JobOutcome::Kind::done);
    EXPECT_EQ(jobs[0]->outcome()->succeeded, 101);
    ASSERT_EQ(viewModel->objects().size(), 1u);
    EXPECT_EQ(viewModel->objects().front().key, "other.txt");
    std::vector<std::string> cached;
    for (const S3ObjectSummary& object : viewModel->objectCache().at(firstKey))
        cached.push_back(object.key);
    std::sort(cached.begin(), cached.end());
    std::vector<std::string> expected = serverKeys(first);
    EXPECT_EQ(expected.size(), 101u);
    expected.push_back("old.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(cached, expected);
    EXPECT_TRUE(serverKeys(second).empty());
    for (const UploadItem& item : viewModel->transfers().uploadItems())
        EXPECT_EQ(item.targetBucket.name, first);
}

} // namespace
} // namespace ferrowyn::test::ops
