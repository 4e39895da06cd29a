/*
 * Stores bucket lists, object listings and metrics in one SQLite database and reads them back by
 * data source and bucket. Each save, fetch and clear method hands a lambda to the database's
 * perform, which supplies the connection and the current time and answers with a future. Bucket
 * and object rows carry an expiry time that their fetches compare with now; metrics carry only the
 * time they were computed. A fetch without a usable row answers nullopt, so a saved empty list
 * looks the same as nothing cached. The object repository shares the same database object.
 */
#include "app/cache/CacheDataManager.h"

#include "app/cache/CacheDatabase.h"
#include "app/cache/CachedLevelDigest.h"
#include "app/cache/CachedObjectRows.h"
#include "app/cache/ObjectRepository.h"
#include "app/services/ApplicationFolders.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <set>

namespace ferrowyn {

CacheDataManager::CacheDataManager(const QString& storeFolder, Clock clock)
    : storeFolder_(storeFolder),
      database_(std::make_shared<CacheDatabase>(QDir(storeFolder).filePath(storeFileName).toStdString(),
                                                std::move(clock))) {}

CacheDataManager::~CacheDataManager() = default;

CacheDataManager& CacheDataManager::shared() {
    // The statics are initialised once, in this order. The move has to be over before the
    // manager's database can create a file at the new path, since moveStore leaves an existing
    // target alone.
    static const bool legacyMoved = moveStore(ApplicationFolders::legacyDataFolder(), defaultStoreFolder());
    static CacheDataManager manager(defaultStoreFolder());
    (void)legacyMoved;
    return manager;
}

QString CacheDataManager::defaultStoreFolder() {
    return ApplicationFolders::dataFolder();
}

// True means that the database file itself was moved. A missing source, an existing target or a
// target folder that can't be made gives false and leaves the old store where it was.
bool CacheDataManager::moveStore(const QString& fromFolder, const QString& toFolder) {
    const QDir from(fromFolder);
    const QDir to(toFolder);
    const QString name = QString::fromLatin1(storeFileName);
    // mkpath comes last, so no target folder is created when there is nothing to move.
    if (!from.exists(name) || to.exists(name) || !QDir().mkpath(toFolder))
        return false;
    // The database first: a move cut short leaves a whole store behind, never a journal without it.
    if (!QFile::rename(from.filePath(name), to.filePath(name)))
        return false;
    // SQLite looks for these files beside the database under the database's own name, and a -wal
    // file can hold committed changes that the main file lacks, so they have to follow it with
    // matching names.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const QString journal = name + QLatin1String(suffix);
        if (from.exists(journal))
            QFile::rename(from.filePath(journal), to.filePath(journal));
    }
    QDir().rmdir(fromFolder); // only when empty
    return true;
}

QString CacheDataManager::storeFilePath() const {
    return QString::fromStdString(database_->path());
}

bool CacheDataManager::isStoreLoaded() const {
    return database_->isLoaded();
}

// Created on the first call and kept, so the reference stays valid as long as the manager does.
ObjectRepository& CacheDataManager::objectRepository() {
    if (!objectRepository_)
        objectRepository_ = std::make_unique<ObjectRepository>(database_);
    return *objectRepository_;
}

} // namespace ferrowyn

namespace ferrowyn {

namespace {

using cacherows::bindUuid;
using cacherows::Origin;
using TimePoint = CacheDatabase::TimePoint;

} // namespace

QFuture<void> CacheDataManager::saveBuckets(std::vector<S3BucketSummary> buckets, core::Uuid dataSourceId,
                                            double expiryInterval) {
    // The arguments are moved into the lambda because the work may run after this method has
    // returned its future; a captured reference could dangle. The same holds for the other methods
    // here.
    return database_->perform([buckets = std::move(buckets), dataSourceId,
                               expiryInterval](SqliteConnection& db, TimePoint now) {
        const std::int64_t cachedAt = CacheDatabase::encodeDate(now);
        const std::int64_t expiresAt =
            CacheDatabase::encodeDate(CacheDatabase::expiryAfter(now, expiryInterval));
        for (const S3BucketSummary& bucket : buckets) {
            // A known pair of dataSourceId and name is updated in place, not replaced, so the row
            // keeps its id and with it its position in fetchBuckets, which orders by id.
            SqliteStatement& upsert =
                db.prepare("INSERT INTO CachedBucket (dataSourceId, name, creationDate, cachedAt, expiresAt) "
                           "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (dataSourceId, name) DO UPDATE SET "
                           "creationDate = excluded.creationDate, cachedAt = excluded.cachedAt, expiresAt = "
                           "excluded.expiresAt");
            bindUuid(upsert, 1, dataSourceId);
            upsert.bind(2, std::string_view(bucket.name));
            // SQLite reads an unbound parameter as NULL, which fetchBuckets turns back into a
            // missing date. This relies on prepare handing out a statement without earlier
            // bindings.
            if (bucket.creationDate)
                upsert.bind(3, CacheDatabase::encodeDate(*bucket.creationDate));
            upsert.bind(4, cachedAt).bind(5, expiresAt);
            upsert.run();
        }
    });
}

QFuture<std::optional<std::vector<S3BucketSummary>>> CacheDataManager::fetchBuckets(core::Uuid dataSourceId) {
    return database_->perform([dataSourceId](SqliteConnection& db, TimePoint now) {
        // The comparison is strict: a row with expiresAt 500 is returned at 499 and no longer at
        // 500. Expired rows are skipped here, not deleted.
        SqliteStatement& query = db.prepare("SELECT name, creationDate FROM CachedBucket "
                                            "WHERE dataSourceId = ?1 AND expiresAt > ?2 ORDER BY id");
        bindUuid(query, 1, dataSourceId);
        query.bind(2, CacheDatabase::encodeDate(now));
        std::vector<S3BucketSummary> buckets;
        while (query.step()) {
            S3BucketSummary bucket{.name = query.text(0)};
            if (!query.isNull(1))
                bucket.creationDate = CacheDatabase::decodeDate(query.int64(1));
            buckets.push_back(std::move(bucket));
        }
        query.reset();
        return buckets.empty() ? std::nullopt : std::optional(std::move(buckets));
    });
}

// Replaces the cached listing: the old rows go first, so keys missing from the new listing do not
// linger. An empty listing clears the rows and stores none.
QFuture<void> CacheDataManager::saveObjects(std::vector<S3ObjectSummary> objects, std::string bucketName,
                                            core::Uuid dataSourceId, double expiryInterval) {
    return database_->perform([objects = std::move(objects), bucketName = std::move(bucketName), dataSourceId,
                               expiryInterval](SqliteConnection& db, TimePoint now) {
        const std::int64_t scopeId = cacherows::ensureScope(db, dataSourceId, bucketName);
        cacherows::deleteAllRows(db, scopeId);
        const std::int64_t cachedAt = CacheDatabase::encodeDate(now);
        const std::int64_t expiresAt =
            CacheDatabase::encodeDate(CacheDatabase::expiryAfter(now, expiryInterval));
        std::set<std::string> keys;
        std::set<std::string> implied;
        cacherows::insertRows(db, scopeId, objects, cachedAt, expiresAt, Origin::listing);
        for (const S3ObjectSummary& object : objects) {
            keys.insert(object.key);
            // merge keeps a prefix shared by many objects once. If implied ends up with "a/" and
            // "a/b/" and the listing has a key "a/" of its own, only "a/b/" gets a folder row
            // below.
            implied.merge(ObjectRepository::ancestorPrefixes(object.key));
        }
        // Folder rows for database pages of this bucket; fetchObjects leaves them out, so the listing
        // reads back exactly as saved.
        for (const std::string& prefix : implied)
            if (!keys.contains(prefix))
                cacherows::insertImpliedFolder(db, scopeId, prefix, cachedAt, expiresAt,
                                               Origin::listingFolder);
    });
}

QFuture<std::optional<CachedObjectSnapshot>> CacheDataManager::fetchObjects(core::Uuid dataSourceId,
                                                                            std::string bucketName) {
    return database_->perform([dataSourceId, bucketName = std::move(bucketName)](
                                  SqliteConnection& db,
                                  TimePoint now) -> std::optional<CachedObjectSnapshot> {
        const auto scopeId = cacherows::findScope(db, dataSourceId, bucketName);
        if (!scopeId)
            return std::nullopt;
        SqliteStatement& query =
            db.prepare("SELECT key, size, lastModified, storageClass, cachedAt, expiresAt FROM CachedObject "
                       "WHERE scopeId = ?1 AND origin = ?2 AND expiresAt > ?3 ORDER BY id");
        query.bind(1, *scopeId)
            .bind(2, static_cast<std::int64_t>(Origin::listing))
            .bind(3, CacheDatabase::encodeDate(now));
        CachedObjectSnapshot snapshot;
        std::optional<std::int64_t> latestCachedAt;
        std::optional<std::int64_t> earliestExpiresAt;
        while (query.step()) {
            snapshot.objects.push_back(cacherows::summaryFromRow(query, 0));
            // The snapshot is as new as its newest row but expires with its first: rows with
            // cachedAt 100, expiresAt 160 and cachedAt 110, expiresAt 150 give 110 and 150.
            // value_or seeds both from the first row.
            latestCachedAt = std::max(latestCachedAt.value_or(query.int64(4)), query.int64(4));
            earliestExpiresAt = std::min(earliestExpiresAt.value_or(query.int64(5)), query.int64(5));
        }
        query.reset();
        // Also guards the dereferences below, as both times are set only once a row was read.
        if (snapshot.objects.empty())
            return std::nullopt;
        snapshot.cachedAt = CacheDatabase::decodeDate(*latestCachedAt);
        snapshot.expiresAt = CacheDatabase::decodeDate(*earliestExpiresAt);
        return snapshot;
    });
}

// Keeps one row per data source and bucket. computedAt comes from the metrics, not from the
// database's clock, so saving old figures late does not make them look fresh.
QFuture<void> CacheDataManager::saveBucketMetrics(BucketMetrics metrics, std::string bucketName,
                                                  core::Uuid dataSourceId) {
    return database_->perform([metrics, bucketName = std::move(bucketName),
                               dataSourceId](SqliteConnection& db, TimePoint) {
        SqliteStatement& upsert = db.prepare(
            "INSERT INTO CachedBucketMetrics (dataSourceId, bucketName, totalObjects, totalSize, computedAt) "
            "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (dataSourceId, bucketName) DO UPDATE SET "
            "totalObjects = excluded.totalObjects, totalSize = excluded.totalSize, computedAt = "
            "excluded.computedAt");
        bindUuid(upsert, 1, dataSourceId);
        upsert.bind(2, std::string_view(bucketName))
            .bind(3, metrics.totalObjects)
            .bind(4, metrics.totalSize)
            .bind(5, CacheDatabase::encodeDate(metrics.computedAt));
        upsert.run();
    });
}

// No expiry is applied: figures of any age come back, and computedAt tells the caller how old they
// are.
QFuture<std::optional<BucketMetrics>> CacheDataManager::fetchBucketMetrics(core::Uuid dataSourceId,
                                                                           std::string bucketName) {
    return database_->perform([dataSourceId, bucketName = std::move(bucketName)](
                                  SqliteConnection& db, TimePoint) -> std::optional<BucketMetrics> {
        SqliteStatement& query =
            db.prepare("SELECT totalObjects, totalSize, computedAt FROM CachedBucketMetrics "
                       "WHERE dataSourceId = ?1 AND bucketName = ?2");
        bindUuid(query, 1, dataSourceId);
        query.bind(2, std::string_view(bucketName));
        std::optional<BucketMetrics> metrics;
        if (query.step())
            metrics = BucketMetrics{.totalObjects = query.int64(0),
                                    .totalSize = query.int64(1),
                                    .computedAt = CacheDatabase::decodeDate(query.int64(2))};
        // After a single step the statement still stands on its row, and SQLite keeps the read
        // open until the reset. The values have been copied out by then.
        query.reset();
        return metrics;
    });
}

QFuture<void> CacheDataManager::saveFolderMetrics(std::map<std::string, std::int64_t> fileCounts,
                                                  std::map<std::string, std::int64_t> totalSizes,
                                                  std::string bucketName, core::Uuid dataSourceId) {
    return database_->perform([fileCounts = std::move(fileCounts), totalSizes = std::move(totalSizes),
                               bucketName = std::move(bucketName),
                               dataSourceId](SqliteConnection& db, TimePoint now) {
        // The old rows go first, so folders that no longer exist disappear, and the plain INSERT
        // below meets no earlier row for the same folder.
        SqliteStatement& clear =
            db.prepare("DELETE FROM CachedFolderMetrics WHERE dataSourceId = ?1 AND bucketName = ?2");
        bindUuid(clear, 1, dataSourceId);
        clear.bind(2, std::string_view(bucketName));
        clear.run();
        const std::int64_t computedAt = CacheDatabase::encodeDate(now);
        // fileCounts decides which folders are stored. Counts of 3 for "a/" and 1 for "b/" with a
        // size of 500 for "a/" alone give the rows ("a/", 3, 500) and ("b/", 1, 0).
        for (const auto& [path, count] : fileCounts) {
            SqliteStatement& insert = db.prepare("INSERT INTO CachedFolderMetrics (dataSourceId, bucketName, "
                                                 "folderPath, fileCount, totalSize, "
                                                 "computedAt) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
            bindUuid(insert, 1, dataSourceId);
            const auto size = totalSizes.find(path);
            insert.bind(2, std::string_view(bucketName))
                .bind(3, std::string_view(path))
                .bind(4, count)
                .bind(5, size == totalSizes.end() ? std::int64_t{0} : size->second)
                .bind(6, computedAt);
            insert.run();
        }
    });
}

// Both maps come back with the same keys, so a folder saved without a size reads as 0 and is not
// missing.
QFuture<std::optional<FolderMetrics>> CacheDataManager::fetchFolderMetrics(core::Uuid dataSourceId,
                                                                           std::string bucketName) {
    return database_->perform([dataSourceId, bucketName = std::move(bucketName)](
                                  SqliteConnection& db, TimePoint) -> std::optional<FolderMetrics> {
        SqliteStatement& query =
            db.prepare("SELECT folderPath, fileCount, totalSize FROM CachedFolderMetrics "
                       "WHERE dataSourceId = ?1 AND bucketName = ?2");
        bindUuid(query, 1, dataSourceId);
        query.bind(2, std::string_view(bucketName));
        FolderMetrics metrics;
        bool any = false;
        while (query.step()) {
            any = true;
            const std::string path = query.text(0);
            metrics.fileCounts[path] = query.int64(1);
            metrics.totalSizes[path] = query.int64(2);
        }
        query.reset();
        return any ? std::optional(std::move(metrics)) : std::nullopt;
    });
}

// Deletes without a filter, so the rows of all data sources go while the tables stay. A new cache
// table needs a statement here and in clearCache.
QFuture<void> CacheDataManager::clearAll() {
    return database_->perform([](SqliteConnection& db, TimePoint) {
        cacherows::dropDigests(db, std::nullopt);
        db.exec("DELETE FROM CachedBucket; DELETE FROM CachedObject; DELETE FROM ObjectTally; DELETE FROM "
                "OrderedLevel; "
                "DELETE FROM ObjectScope; "
                "DELETE FROM CachedBucketMetrics; DELETE FROM CachedFolderMetrics;");
    });
}

QFuture<void> CacheDataManager::clearCache(core::Uuid dataSourceId) {
    return database_->perform([dataSourceId](SqliteConnection& db, TimePoint) {
        cacherows::dropDigests(db, dataSourceId);
        // The order matters: rows of CachedObject, ObjectTally and OrderedLevel are matched to the
        // data source through ObjectScope. Deleting ObjectScope sooner would leave those
        // subqueries empty and the rows behind. Each statement takes only ?1, so one loop can bind
        // them all.
        for (const char* sql : {
                 "DELETE FROM CachedBucket WHERE dataSourceId = ?1",
                 "DELETE FROM CachedObject WHERE scopeId IN (SELECT id FROM ObjectScope WHERE dataSourceId = "
                 "?1)",
                 "DELETE FROM ObjectTally WHERE scopeId IN (SELECT id FROM ObjectScope WHERE dataSourceId = "
                 "?1)",
                 "DELETE FROM OrderedLevel WHERE scopeId IN (SELECT id FROM ObjectScope WHERE dataSourceId = "
                 "?1)",
                 "DELETE FROM ObjectScope WHERE dataSourceId = ?1",
                 "DELETE FROM CachedBucketMetrics WHERE dataSourceId = ?1",
                 "DELETE FROM CachedFolderMetrics WHERE dataSourceId = ?1",
             }) {
            SqliteStatement& statement = db.prepare(sql);
            bindUuid(statement, 1, dataSourceId);
            statement.run();
        }
    });
}

// Drops the bucket list alone; cached objects and metrics stay, unlike in clearCache.
QFuture<void> CacheDataManager::clearBuckets(core::Uuid dataSourceId) {
    return database_->perform([dataSourceId](SqliteConnection& db, TimePoint) {
        SqliteStatement& statement = db.prepare("DELETE FROM CachedBucket WHERE dataSourceId = ?1");
        bindUuid(statement, 1, dataSourceId);
        statement.run();
    });
}

// Forgets the cached contents of one bucket. Its CachedBucket row is not touched, so fetchBuckets
// can still list it.
QFuture<void> CacheDataManager::forgetObjects(core::Uuid dataSourceId, std::string bucketName) {
    return database_->perform([dataSourceId, bucketName = std::move(bucketName)](SqliteConnection& db, TimePoint) {
        // Uses findScope, not the ensureScope of saveObjects, because forgetting a bucket needs no
        // new scope. The metrics are keyed by data source and bucket name, so they are deleted
        // below even when no scope is found.
        if (const auto scopeId = cacherows::findScope(db, dataSourceId, bucketName))
            cacherows::deleteAllRows(db, *scopeId);
        for (const char* sql : {"DELETE FROM CachedBucketMetrics WHERE dataSourceId = ?1 AND bucketName = ?2",
                                "DELETE FROM CachedFolderMetrics WHERE dataSourceId = ?1 AND bucketName = ?2"}) {
            SqliteStatement& statement = db.prepare(sql);
            bindUuid(statement, 1, dataSourceId);
            statement.bind(2, std::string_view(bucketName));
            statement.run();
        }
    });
}

} // namespace ferrowyn
