#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <string_view>

namespace ferrowyn {

class CacheDataManager;
class UserDefaults;

// Copies the caches that earlier versions kept as JSON documents in the defaults database ("CachedBuckets",
// "BucketCacheMetadata", "CachedObjects", "ObjectCacheMetadata", "BucketMetricsCache") once into the
// cache database, then records that it is done. The old documents are read, never removed. Runs on the
// GUI thread; each save is awaited before the next.
class CacheMigrationManager {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr const char* migrationCompletedKey = "CacheDataMigrationCompleted";
    static constexpr const char* migrationVersionKey = "CacheDataMigrationVersion";
    static constexpr int currentMigrationVersion = 1;
    static constexpr const char* bucketCacheKey = "CachedBuckets";
    static constexpr const char* objectCacheKey = "CachedObjects";
    static constexpr const char* bucketCacheMetadataKey = "BucketCacheMetadata";
    static constexpr const char* objectCacheMetadataKey = "ObjectCacheMetadata";
    static constexpr const char* bucketMetricsStorageKey = "BucketMetricsCache";

    // The standard defaults database and the shared cache database.
    CacheMigrationManager();
    CacheMigrationManager(UserDefaults& userDefaults, CacheDataManager& cacheManager, Clock clock = {});

    // Runs the migration unless it is completed; writes both completion entries after a run that
    // succeeded. A failed run is reported and thrown on, and leaves the migration to the next start.
    QCoro::Task<void> performMigrationIfNeeded();
    bool isMigrationCompleted() const;
    // The three steps in order; the first that fails is reported and ends the run with its error.
    QCoro::Task<void> performMigration();
    // A missing or undecodable document migrates nothing and is no failure; a save that fails is
    // skipped, except when the cache store is unavailable, which fails the step.
    QCoro::Task<void> migrateBucketCache();
    QCoro::Task<void> migrateObjectCache();
    QCoro::Task<void> migrateBucketMetrics();

    static void reportMigrationError(const std::exception& error, std::string_view context);

private:
    double expiryInterval(const std::optional<std::chrono::system_clock::time_point>& expiresAt) const;

    UserDefaults& userDefaults_;
    CacheDataManager& cacheManager_;
    Clock clock_;
};

} // namespace ferrowyn
