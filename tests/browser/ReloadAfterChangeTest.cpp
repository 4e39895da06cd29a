// A reload of the bucket whose answer the server gave before the application's own change, arriving
// after the change: the change is kept in the table, in the bucket's listing cache and in the stored
// listing, whether the user stays on the bucket or has opened another one by then.
#include "OperationsTestSupport.h"
#include "app/cache/CacheDataManager.h"
#include "support/HoldingProxy.h"
#include "support/ScriptedPrompter.h"

#include <QCoro/QCoroTimer>
#include <QTest>

#include <algorithm>
#include <functional>
#include <tuple>

namespace ferrowyn::test {
namespace {

using Row = std::tuple<std::string, std::int64_t, std::string>; // key, size, storage class

// Makes two listings comparable whatever their order: the rows are sorted, and an object without a
// storage class counts as STANDARD, so a listing that leaves the class out equals one that names
// it. Dates and tags are not part of a row, so a change shows up here through its key, size or
// class.
std::vector<Row> rowsOf(const std::vector<S3ObjectSummary>& objects) {
    std::vector<Row> rows;
    for (const S3ObjectSummary& object : objects)
        rows.emplace_back(object.key, object.size, object.storageClass.value_or("STANDARD"));
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::string describe(const std::vector<Row>& rows) {
    std::string text;
    for (const auto& [key, size, storageClass] : rows)
        text += key + " " + std::to_string(size) + " " + storageClass + "; ";
    return text;
}

// The view model reaches the suite's server through a holding proxy, with a cache database of its own.
class ReloadAfterChangeTest : public ops::OperationsTest {
protected:
    // The base set-up comes first because the server, the view model and the connection used below
    // come from it. The connection's endpoint is swapped for the proxy's before makeCurrent(), so
    // that the view model's requests for this connection can be held.
    void SetUp() override {
        ops::OperationsTest::SetUp();
        proxy = std::make_unique<HoldingProxy>(server().endpoint());
        cache = std::make_unique<CacheDataManager>(uniqueConfigPath("reload-cache", ""));
        viewModel->setCacheManagerForTesting(cache.get());
        prompter = ScriptedPrompter::installOn(*viewModel);
        // Answers each alert with the index of its last button: with two buttons that is 1.
        prompter->onAlert = [](const Alert& alert) { return AlertAnswer{int(alert.buttons.size()) - 1}; };
        connection.credentials.endpoint = proxy->endpoint();
        makeCurrent(*viewModel, connection);
    }
    // Held answers are let go first, so that no request is left waiting on the proxy. The cache
    // and the proxy outlive the base teardown because the view model was handed a raw pointer to
    // the one and the endpoint of the other.
    void TearDown() override {
        proxy->releaseAll();
        ops::OperationsTest::TearDown();
        cache.reset();
        proxy.reset();
    }

    // The service takes the body first, then the key, then the bucket. They are all strings, so a
    // swapped pair would still compile.
    void put(const std::string& bucket, const std::string& key, const std::string& body) {
        viewModel->s3Service()->uploadFile(body, key, bucket, std::nullopt);
    }
    // The user opens the bucket and waits for its listing.
    void openBucket(const std::string& bucket) {
        // The wait also asks for a listing with something in it, so the bucket must hold an object
        // before it is opened; an empty one would run into the 20-second limit.
        viewModel->selectBucket(S3BucketSummary{bucket, std::nullopt});
        ASSERT_TRUE(runEventLoopUntil(
            [&] { return !viewModel->isLoadingObjects() && !viewModel->objects().empty(); }, 20000));
    }
    void quickEdit(const std::string& key) {
        const auto summary = viewModel->objectSummaryForKey(key);
        ASSERT_TRUE(summary) << key;
        // The loading id is cleared when loading ends, which does not say that it succeeded. The
        // test therefore checks quickEditObject() itself after calling this.
        viewModel->openQuickEdit(*summary);
        ASSERT_TRUE(runEventLoopUntil([&] { return !viewModel->editing().quickEditLoadingObjectId(); }, 20000));
    }

    std::unique_ptr<HoldingProxy> proxy;
    std::shared_ptr<ScriptedPrompter> prompter;
    std::unique_ptr<CacheDataManager> cache;
};

// A missing key is recorded as a failure without stopping the caller, since a fatal assertion
// cannot be used in a function that returns a value. The bare summary returned then lets the
// change go on.
S3ObjectSummary listedObject(S3ViewModel& model, const std::string& key) {
    const std::optional<S3ObjectSummary> found = model.objectSummaryForKey(key);
    EXPECT_TRUE(found) << key;
    return found.value_or(S3ObjectSummary{key});
}

// One way of changing a bucket, run by the test once with the bucket still on show and once with
// another opened meanwhile. The bucket name goes to `run` by value, because a coroutine that
// suspends may outlive the caller's string; the view model goes by reference and has to outlive
// the task.
struct Change {
    const char* name;
    // The change, from its start to its end; the bucket is on show when it starts.
    std::function<QCoro::Task<>(S3ViewModel&, std::string bucket)> run;
    // The request of the change that the user outlasts by opening another bucket, for the case where
    // the change ends with the bucket no longer on show.
    std::function<HoldingProxy::Matcher(const std::string& bucket)> lastRequest;
    bool editsFirst = false; // the file is open in the quick editor before the reload
};

// Matches a server-side copy by its target: for bucket "b" and key "doc.txt" the path is
// "/b/doc.txt". The copy-source header tells it from a plain upload to the same key. The path is
// captured by value because the matcher is used after this function has returned.
HoldingProxy::Matcher copyOf(const std::string& bucket, const std::string& key) {
    return [path = "/" + bucket + "/" + key](const HoldingProxy::Seen& seen) {
        return seen.method == "PUT" && seen.header("x-amz-copy-source") && seen.path() == path;
    };
}

// Arguments are named before the await: temporaries inside an awaited call are not kept safely.
QCoro::Task<> changeClass(S3ViewModel& model, std::string) {
    S3ObjectSummary object = listedObject(model, "doc.txt");
    std::string storageClass = "STANDARD_IA";
    co_await model.confirmStorageClassChange(std::move(object), std::move(storageClass));
}

// The overload for several objects is not awaited, so its end is found by polling every 5 ms.
// Without the loop the task would be ready while copies were still under way, and the test would
// release the old listing too early.
QCoro::Task<> changeClassOfSelection(S3ViewModel& model, std::string) {
    model.confirmStorageClassChange(
        std::vector<S3ObjectSummary>{listedObject(model, "doc.txt"), listedObject(model, "other.txt")},
        "STANDARD_IA");
    while (model.isStorageClassBatchRunning())
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
}

// Needs the file open in the quick editor, hence `editsFirst` in the table. The new text is 25
// bytes long against the 3 of "old", so a stale row gives itself away by its size.
QCoro::Task<> saveQuickEdit(S3ViewModel& model, std::string) {
    model.editing().editQuickEditText("a longer text than before");
    co_await model.saveQuickEdit();
}

QCoro::Task<> deleteFile(S3ViewModel& model, std::string) {
    std::vector<S3ObjectSummary> items{listedObject(model, "doc.txt")};
    co_await model.deleteObjects(std::move(items));
}

QCoro::Task<> renameFile(S3ViewModel& model, std::string) {
    S3ObjectSummary object = listedObject(model, "doc.txt");
    std::string name = "renamed.txt";
    co_await model.renameObject(std::move(object), std::move(name));
}

// The folder's summary is built by hand because the test uploads docs/inner.txt but no object
// named "docs/". The new name carries no slash: the file should end up as papers/inner.txt.
QCoro::Task<> renameFolder(S3ViewModel& model, std::string) {
    S3ObjectSummary folder{"docs/"};
    std::string name = "papers";
    co_await model.renameObject(std::move(folder), std::move(name));
}

QCoro::Task<> createFolder(S3ViewModel& model, std::string bucket) {
    std::string name = "made";
    S3BucketSummary summary{bucket, std::nullopt};
    co_await model.createFolderAtPrefix(std::move(name), std::move(summary));
}

// The request to hold is the one near the end of the change: for a selection the copy of its
// second object, for a rename the deletion of the old key rather than the copy to the new one. A
// class change is a copy of the object onto its own key, which is why copyOf() is given the same
// name.
const std::vector<Change>& changes() {
    static const std::vector<Change> all{
        {"class change", changeClass, [](const std::string& bucket) { return copyOf(bucket, "doc.txt"); }},
        {"class change of a selection", changeClassOfSelection,
         [](const std::string& bucket) { return copyOf(bucket, "other.txt"); }},
        {"quick-edit save", saveQuickEdit,
         [](const std::string& bucket) { return HoldingProxy::objectRequest("PUT", bucket, "doc.txt"); },
         true},
        {"delete", deleteFile,
         [](const std::string& bucket) { return HoldingProxy::deletion(bucket, "doc.txt"); }},
        {"rename", renameFile,
         [](const std::string& bucket) { return HoldingProxy::deletion(bucket, "doc.txt"); }},
        {"folder rename", renameFolder,
         [](const std::string& bucket) { return HoldingProxy::deletion(bucket, "docs/"); }},
        {"folder creation", createFolder,
         [](const std::string& bucket) { return HoldingProxy::objectRequest("PUT", bucket, "made/"); }},
    };
    return all;
}

// Seven changes, each with the user staying and moving on, make fourteen rounds. A round stops the
// answer to a reload on its way back, runs the change to its end and then delivers the outdated
// answer. What the server lists afterwards is the measure for the table and both caches.
TEST_F(ReloadAfterChangeTest, AChangeMadeWhileAnEarlierReloadIsAnsweredIsKept) {
    const std::string other = makeBucket();
    put(other, "elsewhere.txt", "x");
    for (const Change& change : changes()) {
        for (const bool movesOn : {false, true}) {
            SCOPED_TRACE(std::string(change.name) + (movesOn ? ", the user on another bucket" : ""));
            // A new bucket for each round keeps one change from altering the starting point of the
            // next.
            const std::string bucket = makeBucket();
            put(bucket, "doc.txt", "old");
            put(bucket, "other.txt", "other");
            put(bucket, "docs/inner.txt", "inner");
            openBucket(bucket);
            if (change.editsFirst) {
                quickEdit("doc.txt");
                ASSERT_TRUE(viewModel->editing().quickEditObject().has_value());
            }
            // Set after openBucket(), so that the first listing passes freely. Holding after the
            // server has answered fixes the listing's content at the state before the change.
            const int reloadHold =
                proxy->hold(HoldingProxy::listObjects(bucket), 1, HoldingProxy::Phase::afterServer);
            QCoro::Task<> reload = viewModel->refreshCurrentBucket(true);
            // The change must not start before the answer is held. Otherwise it could reach the
            // server first, the listing would already contain it, and the test would prove
            // nothing.
            ASSERT_TRUE(runEventLoopUntil([&] { return proxy->heldCount(reloadHold) >= 1; }, 20000));

            std::optional<int> lastHold;
            // In place before the change starts, or its request could pass before there is a hold
            // to catch it.
            if (movesOn)
                lastHold = proxy->hold(change.lastRequest(bucket), 1, HoldingProxy::Phase::afterServer);
            QCoro::Task<> running = change.run(*viewModel, bucket);
            if (lastHold) {
                // With the last request stopped, the other bucket is opened and finishes loading.
                // The change then completes while its own bucket is no longer on show.
                ASSERT_TRUE(runEventLoopUntil([&] { return proxy->heldCount(*lastHold) >= 1; }, 20000));
                viewModel->selectBucket(S3BucketSummary{other, std::nullopt});
                ASSERT_TRUE(runEventLoopUntil([&] { return !viewModel->isLoadingObjects(); }, 20000));
                proxy->release(*lastHold);
            }
            // The change has to be over before the old listing is released; this order is what
            // makes the outdated answer arrive last.
            ASSERT_TRUE(runEventLoopUntil([&] { return running.isReady(); }, 30000));
            proxy->release(reloadHold);
            ASSERT_TRUE(runEventLoopUntil([&] { return reload.isReady(); }, 30000));
            // Gives work still queued when the reload's task ended a chance to run before the
            // results are read.
            runEventLoop(50);

            const std::vector<Row> server = rowsOf(viewModel->s3Service()->listObjects(bucket));
            ASSERT_FALSE(server.empty());
            // After moving on, the table belongs to the other bucket, so it is compared only when
            // the user stayed. The two caches below are keyed by connection and bucket and are
            // compared in both cases.
            if (!movesOn) {
                EXPECT_EQ(rowsOf(viewModel->objects()), server)
                    << describe(rowsOf(viewModel->objects())) << "\nserver: " << describe(server);
            }
            const std::string key = S3ViewModel::bucketCacheKey(connection.id, bucket);
            if (const auto cached = viewModel->objectCache().find(key);
                cached != viewModel->objectCache().end())
                EXPECT_EQ(rowsOf(cached->second), server)
                    << describe(rowsOf(cached->second)) << "\nserver: " << describe(server);
            else
                ADD_FAILURE() << "the reload left no listing of the bucket";
            const std::optional<CachedObjectSnapshot> stored =
                cache->fetchObjects(connection.id, bucket).result();
            ASSERT_TRUE(stored.has_value());
            EXPECT_EQ(rowsOf(stored->objects), server)
                << describe(rowsOf(stored->objects)) << "\nserver: " << describe(server);
            // The record of the change is needed as long as an older listing may still arrive.
            // With the reload finished, an entry left here would go on altering later listings.
            EXPECT_TRUE(viewModel->localChanges().empty())
                << "kept only while a listing that needs them runs";
            // Closes the editor's state, so that the next round does not begin with a file of this
            // bucket open.
            if (change.editsFirst)
                viewModel->resetQuickEditState();
        }
    }
}

} // namespace
} // namespace ferrowyn::test
