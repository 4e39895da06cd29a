// Changes the application makes in a bucket that is not on show and whose listing it no longer holds in
// memory (other buckets were opened since): nothing stored of that bucket stands in for it afterwards, so
// its next opening lists what the server holds.

#include "OperationsTestSupport.h"

#include "app/cache/CacheDataManager.h"
#include "app/cache/ObjectRepository.h"

#include <functional>

namespace ferrowyn::test::ops {
namespace {

class UnshownBucketChangesTest : public OperationsTest {
protected:
    template <typename T> static T await(QFuture<T> future) {
        future.waitForFinished();
        return future.result();
    }
    static void await(QFuture<void> future) { future.waitForFinished(); }
};

TEST_F(UnshownBucketChangesTest, AChangeInABucketWhoseListingIsNotHeldLeavesNothingStoredInItsPlace) {
    const struct {
        const char* flow;
        std::function<void(S3ViewModel&, const S3BucketSummary&, const DataSource&)> change;
    } cases[] = {
        {"class change",
         [](S3ViewModel& model, const S3BucketSummary& bucket, const DataSource& connection) {
             S3ObjectSummary changed = object("été/日本 🌊.txt", 5);
             changed.storageClass = "STANDARD_IA";
             run(model.applyObjectUpdate({changed}, bucket, connection));
         }},
        {"folder creation",
         [](S3ViewModel& model, const S3BucketSummary& bucket, const DataSource&) {
             run(model.createFolderAtPrefix("naïve", bucket));
         }},
        {"object gone",
         [](S3ViewModel& model, const S3BucketSummary& bucket, const DataSource& connection) {
             model.markObjectGone(object("été/日本 🌊.txt", 5), bucket, connection);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flow);
        const std::string name = makeBucket("unshown");
        const std::string other = makeBucket("shown");
        const S3BucketSummary bucket{name, std::nullopt};
        CacheDataManager& cache = viewModel->cacheData();
        // The bucket was listed once (stored, with its totals); now another one is on show and its
        // listing is no longer held in memory.
        await(cache.saveObjects({object("été/日本 🌊.txt", 5)}, name, connection.id, 3600));
        await(cache.saveBucketMetrics(BucketMetrics{1, 5, std::chrono::system_clock::now()}, name, connection.id));
        open(other, {});
        ASSERT_FALSE(viewModel->objectCache().contains(S3ViewModel::bucketCacheKey(connection.id, name)));

        c.change(*viewModel, bucket, connection);

        EXPECT_EQ(await(cache.fetchObjects(connection.id, name)), std::nullopt);
        EXPECT_EQ(await(cache.fetchBucketMetrics(connection.id, name)), std::nullopt);
        EXPECT_FALSE(viewModel->objectCache().contains(S3ViewModel::bucketCacheKey(connection.id, name)));
        EXPECT_TRUE(viewModel->isStillSelected(other, connection.id));
    }
}

// An empty bucket's stored totals say it is empty; a folder made there while another bucket is on show
// must not leave it shown empty.
TEST_F(UnshownBucketChangesTest, AFolderMadeInAnEmptyBucketNotOnShowIsListedWhenItOpens) {
    const std::string name = makeBucket("empty");
    const std::string other = makeBucket("shown");
    const S3BucketSummary bucket{name, std::nullopt};
    run(viewModel->loadObjects(bucket, true, true));
    ASSERT_TRUE(viewModel->bucketMetrics(bucket, connection));
    viewModel->objectCacheForTesting().erase(S3ViewModel::bucketCacheKey(connection.id, name));
    open(other, {});

    run(viewModel->createFolderAtPrefix("ñandú", bucket));

    open(name, {});
    run(viewModel->loadObjects(bucket, false, true));
    std::vector<std::string> keys;
    for (const S3ObjectSummary& listed : viewModel->objects())
        keys.push_back(listed.key);
    EXPECT_EQ(keys, std::vector<std::string>{"ñandú/"});
}

} // namespace
} // namespace ferrowyn::test::ops
