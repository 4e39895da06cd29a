#pragma once

#include "app/model/BucketMetrics.h"
#include "app/model/CachedObjectSnapshot.h"
#include "app/model/S3BucketSummary.h"
#include "app/model/S3ObjectSummary.h"
#include "core/Uuid.h"

#include <QFuture>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ferrowyn {

class CacheDatabase;
class ObjectRepository;

// The totals of each folder of one bucket, keyed the way the caller keys its folder totals.
struct FolderMetrics {
    std::map<std::string, std::int64_t> fileCounts;
    std::map<std::string, std::int64_t> totalSizes; // bytes

    bool operator==(const FolderMetrics&) const = default;
};

// The local cache database "CacheData.sqlite": per connection its bucket list, the listing of each
// bucket, bucket totals and folder totals, and (through objectRepository()) the full key index of
// large buckets.
//
// One SQLite connection lives on one worker thread; every operation runs there, one after another in
// the order they were called, as one transaction that is rolled back when anything in it fails. The
// returned futures finish on that thread: attach continuations with a context object, or co_await
// them. A row is valid while its expiresAt is strictly later than now; expired rows are skipped by the
// reads, never deleted because they expired.
//
// A store that cannot be opened is reported once (diagnostic log and error report); the process goes
// on without the cache and every operation then fails with CacheStoreError::unavailable. The file is
// never deleted or replaced.
class CacheDataManager {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr const char* storeFileName = "CacheData.sqlite";
    // The interval the browser saves bucket lists with: seven days.
    static constexpr double bucketListExpiryInterval = 604800;

    // Opens (creating when missing) `storeFolder`/CacheData.sqlite before it returns. `clock` gives
    // "now" to every operation; the system clock when empty.
    explicit CacheDataManager(const QString& storeFolder, Clock clock = {});
    // Waits for the operations already called, then closes the store.
    ~CacheDataManager();
    CacheDataManager(const CacheDataManager&) = delete;
    CacheDataManager& operator=(const CacheDataManager&) = delete;

    // The process's one manager, in defaultStoreFolder(), created on first use; a store left in the
    // folder of earlier versions is moved there first.
    static CacheDataManager& shared();
    // ApplicationFolders::dataFolder().
    static QString defaultStoreFolder();
    // The folder this manager's store file lives in.
    const QString& storeFolder() const { return storeFolder_; }
    // Moves the store file (with its journal files) from `fromFolder` into `toFolder` when `toFolder`
    // holds none yet, and removes `fromFolder` when that leaves it empty. True when a store was moved.
    static bool moveStore(const QString& fromFolder, const QString& toFolder);

    QString storeFilePath() const;
    bool isStoreLoaded() const;
    // Created at the first call, on the same store and worker; the same instance afterwards.
    ObjectRepository& objectRepository();

    // Inserts or refreshes one row per bucket name (cachedAt now, expiresAt now + interval); rows of
    // buckets not in the list are left as they are.
    QFuture<void> saveBuckets(std::vector<S3BucketSummary> buckets, core::Uuid dataSourceId,
                              double expiryInterval);
    // The valid rows of the connection; none (not an empty list) when there is no valid row.
    QFuture<std::optional<std::vector<S3BucketSummary>>> fetchBuckets(core::Uuid dataSourceId);

    // Replaces every row of the bucket (also those of the large-bucket index) by the listing. The rows
    // carry the folder columns, and implied folder rows are added, so database pages of the bucket
    // see its folders. ETags and restore state are not stored.
    QFuture<void> saveObjects(std::vector<S3ObjectSummary> objects, std::string bucketName,
                              core::Uuid dataSourceId, double expiryInterval);
    // The bucket's listing as last saved by saveObjects (valid rows only); none when there is none.
    // Rows written by the large-bucket index are never read here: an index, complete or not, is
    // paged through the object repository and never loaded whole.
    QFuture<std::optional<CachedObjectSnapshot>> fetchObjects(core::Uuid dataSourceId,
                                                              std::string bucketName);

    QFuture<void> saveBucketMetrics(BucketMetrics metrics, std::string bucketName, core::Uuid dataSourceId);
    // However old they are; none when never saved.
    QFuture<std::optional<BucketMetrics>> fetchBucketMetrics(core::Uuid dataSourceId, std::string bucketName);

    // Makes the bucket's stored folders exactly the folders of `fileCounts`; a folder missing from
    // `totalSizes` is stored with size 0, one only in `totalSizes` is not stored.
    QFuture<void> saveFolderMetrics(std::map<std::string, std::int64_t> fileCounts,
                                    std::map<std::string, std::int64_t> totalSizes, std::string bucketName,
                                    core::Uuid dataSourceId);
    // None when the bucket has no folder row.
    QFuture<std::optional<FolderMetrics>> fetchFolderMetrics(core::Uuid dataSourceId, std::string bucketName);

    // Every row of every connection.
    QFuture<void> clearAll();
    // Every row of one connection; the others are left.
    QFuture<void> clearCache(core::Uuid dataSourceId);
    // The stored bucket list of one connection; its objects, indexes and totals are left.
    QFuture<void> clearBuckets(core::Uuid dataSourceId);
    // What is stored of one bucket's contents: its object rows (listing or index), its totals and its
    // folder totals, so that nothing stored stands in for a listing of the server any more.
    QFuture<void> forgetObjects(core::Uuid dataSourceId, std::string bucketName);

private:
    QString storeFolder_;
    std::shared_ptr<CacheDatabase> database_;
    std::unique_ptr<ObjectRepository> objectRepository_;
};

} // namespace ferrowyn
