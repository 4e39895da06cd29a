// The launch restores the caches earlier versions kept in the defaults, through the cache database.
#include "ViewModelTestSupport.h"

#include "app/cache/CacheDataManager.h"
#include "app/cache/CacheMigrationManager.h"

#include <QTemporaryDir>

namespace ferrowyn::test {
namespace {

// Writes a bucket list in the old form into a defaults file, runs the view model's start-up
// restore over a cache database in a temporary folder, and expects the list in memory and the
// migration marked as done.
TEST(LaunchMigrationTest, BucketListsOfTheOldDefaultsAreShownAfterTheLaunchRestore) {
    ASSERT_NE(guiApplication(), nullptr);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    CacheDataManager cache(folder.path());
    UserDefaults defaults(uniqueConfigPath("launch-migration"));
    const auto secrets = memorySecretStore();
    S3ViewModel viewModel(nullptr, serverServiceFactory(), defaults, *secrets,
                          recordingOptions([](std::string, const AnalyticsProperties&) {}));
    viewModel.setCacheManagerForTesting(&cache);
    const DataSource earlier = serverConnection("Earlier", core::S3Credentials{});
    viewModel.setDataSourcesForTesting(std::vector<DataSource>{earlier});
    // The stored form is a flat JSON array in which a connection's id is followed by its list of
    // buckets. It has to be written before the restore reads it.
    defaults.setData(QString::fromLatin1(CacheMigrationManager::bucketCacheKey),
                     QByteArray::fromStdString(R"([")" + earlier.id.toString() +
                                               R"(", [{"name": "alpha"}, {"name": "beta"}]])"));

    QCoro::waitFor(viewModel.restoreLocalCaches());

    ASSERT_TRUE(viewModel.bucketCache().contains(earlier.id));
    std::vector<std::string> names;
    for (const S3BucketSummary& bucket : viewModel.bucketCache().at(earlier.id))
        names.push_back(bucket.name);
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta"}));
    // A fresh manager over the same defaults and cache finds the mark, so it was stored rather
    // than kept in the view model.
    EXPECT_TRUE(CacheMigrationManager(defaults, cache).isMigrationCompleted());
}

} // namespace
} // namespace ferrowyn::test
