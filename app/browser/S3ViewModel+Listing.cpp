// Listing of the browser: bucket lists with time limits, object listing and applying it, the listing
// caches and their database write-backs, the large-bucket prompt, indexing and database paging.
#include "app/browser/S3ViewModel.h"
#include "app/browser/LargeBucketPrompt.h"

#include "app/cache/CacheDataManager.h"
#include "app/cache/CacheMigrationManager.h"
#include "app/cache/ObjectRepository.h"
#include "app/connections/TimeLimitedStep.h"
#include "app/model/AWSConfigParser.h"
#include "app/model/S3Error.h"
#include "app/preview/ImageCache.h"
#include "app/services/NotificationManager.h"
#include "app/services/UserDefaults.h"
#include "app/storage/ProcessPools.h"
#include "app/storage/S3ListingPosition.h"
#include "core/ByteSizes.h"
#include "core/NameCollator.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QPromise>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <unordered_set>

namespace ferrowyn {

namespace {

using core::isCancellation;

// These lifetimes are in seconds. Bucket lists and fresh in-memory listings are dated for seven
// days; stored object listings get an hour, or a year for a bucket marked large.
constexpr double sevenDays = 604800;
constexpr double oneHour = 3600;
constexpr double oneYear = 31536000;
constexpr std::size_t largeSnapshot = 1000; // a stored listing of more marks the bucket large
// A bucket marked large whose cached listing is smaller than this loses the mark on a refresh and
// is listed in the ordinary way.
constexpr std::size_t largeRefreshFloor = 10000;
constexpr std::int64_t databasePageSize = 1000;

constexpr const char* serviceTimeoutText = "Connection timed out during service initialization.";
constexpr const char* listingTimeoutText = "Connection timed out during bucket listing.";
constexpr const char* notConnectedText = "Not connected to any S3 connection.";
constexpr const char* noConnectionText = "No connection selected.";
constexpr const char* ssoExpiredText = "Your SSO session expired. Log in again.";
// The two sorts of large-bucket run: building the bucket's index, and loading every row into memory.
const QString indexingJobTitle = QStringLiteral("Indexing large bucket");
// buildsLargeBucketIndex tells the two sorts apart by comparing a job's title with the indexing
// one, so the two texts have to stay different.
const QString loadingJobTitle = QStringLiteral("Loading large bucket");
const QString largeBucketNoticeId = QStringLiteral("large-bucket-index");

// Goes through a floating-point duration because the lifetimes above are doubles, while the time
// points need the clock's own unit.
std::chrono::system_clock::duration seconds(double value) {
    return std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(value));
}

// Blocking storage calls of the listing code (service set-up, bucket lists, counting) run here.
QThreadPool& listingThreadPool() {
    // Made once, on first use, and shared from then on. The floor of four keeps a few stalled
    // network calls from taking all the threads of a small machine: 2 cores give 4 threads, 8
    // cores give 8.
    static QThreadPool& pool = makeProcessPool(std::max(4, QThread::idealThreadCount()));
    return pool;
}

// Runs a blocking storage call there; its exception, whatever its type, reaches the awaiting code.
template <typename Work> auto runBlocking(Work work) -> QFuture<decltype(work())> {
    using T = decltype(work());
    // Held through a shared pointer because a QPromise can be moved but not copied, while both
    // this function and the task on the pool need it.
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    listingThreadPool().start([promise, work = std::move(work)]() mutable {
        try {
            // The result is passed on as a value, so the work has to return something; a void
            // callable does not compile here.
            promise->addResult(work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        // Reached after a result and after an exception alike. Without it the future would never
        // count as finished and the awaiting coroutine would not go on.
        promise->finish();
    });
    return future;
}

// Turns a caught exception into text for the user by throwing it again and matching its type, the
// most specific handler first. The pointer must not be null, since rethrowing a null one is
// undefined; callers test it beforehand.
std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const S3ServiceError& e) {
        // A transport failure's own words ("Connection timed out during bucket listing.").
        if (const auto* network = std::get_if<S3ServiceError::NetworkError>(&e.value()))
            return network->message;
        return e.what();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

// The connection and bucket of a bucket cache key: a UUID string, "_", the name.
std::optional<std::pair<core::Uuid, std::string>> splitKey(const std::string& key) {
    // The first underscore is the right one to split at, because a UUID's text has none while the
    // name may: a UUID followed by "_my_logs" gives the name "my_logs". A key without an
    // underscore, or with something other than a UUID before it, gives no result.
    const auto separator = key.find('_');
    if (separator == std::string::npos)
        return std::nullopt;
    const auto id = core::Uuid::parse(std::string_view(key).substr(0, separator));
    if (!id)
        return std::nullopt;
    return std::make_pair(*id, key.substr(separator + 1));
}

} // namespace

// A listing of one bucket while it runs: what the application changed in that bucket after it was
// asked for is laid over its answer, and kept until the listing has ended.
class ListingInFlight {
public:
    ListingInFlight(S3ViewModel& model, std::string key)
        : model_(&model), key_(std::move(key)), since_(model.beginListing(key_)) {}
    // Runs on whichever way the listing ends, including an early return or an exception, so no
    // mark is left behind to keep changes piling up. The model may already be gone, in which case
    // there is nothing to tell.
    ~ListingInFlight() {
        if (model_)
            model_->endListing(key_, since_);
    }
    // A copy would end the same mark a second time and could so take away the mark of another
    // listing that began at the same number.
    ListingInFlight(const ListingInFlight&) = delete;
    ListingInFlight& operator=(const ListingInFlight&) = delete;

    RequestOrder::Ticket since() const { return since_; }
    // The listing with the changes made since it was asked for.
    ObjectList overlay(ObjectList listing) const {
        return model_ ? model_->withLocalChanges(key_, since_, std::move(listing)) : listing;
    }

private:
    // The order of these members matters: they are initialised as declared, and the starting mark
    // is asked for with the key stored just before it.
    QPointer<S3ViewModel> model_;
    std::string key_;
    RequestOrder::Ticket since_;
};

// Caches

S3ViewModel::TimePoint S3ViewModel::listingNow() const {
    // Cache dates, age checks and index dates all read the time here, so a substituted clock moves
    // them together.
    return listingClock_ ? listingClock_() : Clock::now();
}

CacheDataManager& S3ViewModel::cacheData() {
    return cacheManager_ ? *cacheManager_ : CacheDataManager::shared();
}

void S3ViewModel::restoreCachedBucketLists() {
    // Lists that older versions kept in the defaults reach the database with the launch task's
    // migration: while one waits for it, the launch task's restore is the first to read the database.
    CacheDataManager* cache = &cacheData();
    if (!CacheMigrationManager(*userDefaults_, *cache).isMigrationCompleted() &&
        userDefaults_->contains(QString::fromLatin1(CacheMigrationManager::bucketCacheKey)))
        return;
    // All reads are asked for first; they run one after another on the cache's worker.
    std::vector<std::pair<core::Uuid, QFuture<std::optional<std::vector<S3BucketSummary>>>>> reads;
    // Nothing is waited for in this loop, so the reads queue up without a round trip between them.
    // Each future is kept beside its connection's ID to match the answer to it later.
    for (const DataSource& dataSource : dataSources_.get())
        reads.emplace_back(dataSource.id, cache->fetchBuckets(dataSource.id));
    std::set<core::Uuid> unknown;
    for (auto& [id, read] : reads) {
        std::optional<std::vector<S3BucketSummary>> list;
        try {
            // Blocks the calling thread until the read is done, unlike the awaiting restore below.
            // When this method returns, each stored list it could read is already in memory.
            list = read.result();
        } catch (...) { // an unreadable store shows no list; the launch task's restore reports nothing either
        }
        // No stored list differs from a stored empty one: the first is marked as loading below,
        // the second is taken as a connection known to have no buckets.
        if (!list) {
            unknown.insert(id);
            continue;
        }
        const TimePoint now = listingNow();
        bucketCache_[id] = std::move(*list);
        // The restored list is dated by the restore, not by its original save, so its seven days
        // start now.
        bucketCacheMetadata_[id] = CacheMetadata{now, now + seconds(sevenDays), id};
    }
    // A connection without a cached list has its list loaded by the launch task, which may first wait
    // for the keyring: until then it shows as loading, never as a connection without buckets.
    connectionStatus_->markLoading(std::set<core::Uuid>(unknown.begin(), unknown.end()));
    emit bucketsChanged();
}

QCoro::Task<> S3ViewModel::restoreCachesFromDatabase() {
    QPointer<S3ViewModel> self(this);
    CacheDataManager* cache = &cacheData();
    // What the application lists or changes while the restore runs is newer than the stored copies:
    // those fill only what is not held. The hidden, pinned and large-bucket stores are the constructor's,
    // kept up to date since; the settings file may not hold their latest change yet.
    const TimePoint started = listingNow();

    // Walks a copy of the connections. The loop awaits a database read in each round, and the user
    // may add or remove a connection meanwhile, which would invalidate an iterator into the live
    // list.
    for (const DataSource& dataSource : std::vector<DataSource>(dataSources_.get())) {
        std::optional<std::vector<S3BucketSummary>> list;
        try {
            auto fetchBucketsTask = cache->fetchBuckets(dataSource.id);
            list = co_await std::move(fetchBucketsTask);
        } catch (const std::exception&) {
            // An unreadable cache is an empty one: the buckets come from the server.
        }
        if (!self)
            co_return;
        if (!list)
            continue;
        // A list is kept when it was put in memory after the restore began. With a start at
        // 10:00:00, one refreshed at 10:00:02 stays, while one the synchronous restore loaded at
        // 09:59:59 is read in again.
        if (const auto held = bucketCacheMetadata_.find(dataSource.id); held != bucketCacheMetadata_.end() &&
                                                                        held->second.cachedAt > started &&
                                                                        bucketCache_.contains(dataSource.id))
            continue;
        const TimePoint now = listingNow();
        bucketCache_[dataSource.id] = std::move(*list);
        bucketCacheMetadata_[dataSource.id] = CacheMetadata{now, now + seconds(sevenDays), dataSource.id};
    }

    // Each further step walks the connections as they are then, and only their restored buckets.
    const auto cachedBuckets = [this] {
        // Returns IDs and names by value, not references into the cache, because the loops over
        // the result await between rounds and the cache can change under them.
        std::vector<std::pair<core::Uuid, std::string>> found;
        for (const DataSource& dataSource : dataSources_.get())
            if (const auto it = bucketCache_.find(dataSource.id); it != bucketCache_.end())
                for (const auto& bucket : it->second)
                    found.emplace_back(dataSource.id, bucket.name);
        return found;
    };

    for (const auto& [id, name] : cachedBuckets()) {
        std::optional<CachedObjectSnapshot> snapshot;
        try {
            auto fetchObjectsTask = cache->fetchObjects(id, name);
            snapshot = co_await std::move(fetchObjectsTask);
        } catch (const std::exception&) {
            // An unreadable cache is an empty one: the listing comes from the server.
        }
        if (!self)
            co_return;
        if (!snapshot)
            continue;
        const std::string key = bucketCacheKey(id, name);
        // A listing already in memory wins over the stored one. The test stands after the await,
        // since a listing may have arrived while the read ran.
        if (objectCache_.contains(key))
            continue;
        objectCache_[key] = std::move(snapshot->objects);
        // Unlike the bucket lists, a listing keeps the dates it was stored with, so restoring it
        // does not make it look fresher than it is.
        objectCacheMetadata_[key] = CacheMetadata{snapshot->cachedAt, snapshot->expiresAt, id};
    }
    for (const auto& [id, name] : cachedBuckets()) {
        std::optional<BucketMetrics> metrics;
        try {
            auto fetchBucketMetricsTask = cache->fetchBucketMetrics(id, name);
            metrics = co_await std::move(fetchBucketMetricsTask);
        } catch (const std::exception&) {
            // Without cached figures the bucket shows none until it is listed.
        }
        if (!self)
            co_return;
        // try_emplace leaves figures that are already there untouched, so totals worked out since
        // the start are not replaced by stored ones.
        if (metrics)
            bucketMetricsStore_.modify(
                [&](auto& store) { store.try_emplace(bucketCacheKey(id, name), *metrics); });
    }
    for (const auto& [id, name] : cachedBuckets()) {
        std::optional<FolderMetrics> folders;
        try {
            auto fetchFolderMetricsTask = cache->fetchFolderMetrics(id, name);
            folders = co_await std::move(fetchFolderMetricsTask);
        } catch (const std::exception&) {
            // Without cached figures the folders show none until they are listed.
        }
        if (!self)
            co_return;
        if (!folders)
            continue;
        const std::string key = bucketCacheKey(id, name);
        // Counts and sizes belong together. If either is held already, both stored maps are
        // skipped rather than mixing figures of two different listings.
        if (folderCountCache_.contains(key) || folderSizeCache_.contains(key))
            continue;
        folderCountCache_[key] = FolderMetricsMap(folders->fileCounts.begin(), folders->fileCounts.end());
        folderSizeCache_[key] = FolderMetricsMap(folders->totalSizes.begin(), folders->totalSizes.end());
    }
}

void S3ViewModel::persistBucketCache(const core::Uuid& dataSourceId) {
    const auto it = bucketCache_.find(dataSourceId);
    // Without an entry in memory the stored rows stay as they are. An entry holding an empty list
    // is still saved, and so replaces them.
    if (it == bucketCache_.end())
        return;
    // The save runs on the cache worker; a failure leaves the previous rows.
    cacheData().saveBuckets(it->second, dataSourceId, sevenDays);
}

void S3ViewModel::persistObjectCache(const std::string& bucketName, const core::Uuid& dataSourceId) {
    const std::string key = bucketCacheKey(dataSourceId, bucketName);
    const auto it = objectCache_.find(key);
    if (it == objectCache_.end())
        return;
    // A listing with pages missing is never stored as the bucket's listing.
    if (incompleteListingKeys_.contains(key))
        return;
    // The lifetime depends on the mark at this moment, so a caller that changes the large-bucket
    // state has to do so before it saves the listing.
    const double interval = isLargeBucket(bucketName, dataSourceId) ? oneYear : oneHour;
    cacheData().saveObjects(it->second, bucketName, dataSourceId, interval);
}

void S3ViewModel::forgetStoredListing(const std::string& bucketName, const core::Uuid& dataSourceId) {
    const std::string key = bucketCacheKey(dataSourceId, bucketName);
    // The listing, its dates, both folder maps and the totals go together. Any one left behind
    // would go on describing objects that the bucket may no longer hold.
    objectCache_.erase(key);
    objectCacheMetadata_.erase(key);
    folderCountCache_.erase(key);
    folderSizeCache_.erase(key);
    bucketMetricsStore_.modify([&](auto& store) { store.erase(key); });
    // Queued on the cache worker before any later read of the bucket, which then finds nothing stored.
    cacheData().forgetObjects(dataSourceId, bucketName);
}

void S3ViewModel::storeBucketMetrics(const std::string& bucketName, const core::Uuid& dataSourceId,
                                     const BucketMetrics& metrics) {
    cacheData().saveBucketMetrics(metrics, bucketName, dataSourceId);
}

void S3ViewModel::persistBucketMetrics(const std::string& key, const BucketMetrics& metrics) {
    // A key that does not split into a connection and a bucket is passed over in silence, since
    // there is no row the figures could be stored under.
    if (const auto parts = splitKey(key))
        storeBucketMetrics(parts->second, parts->first, metrics);
}

void S3ViewModel::persistFolderMetrics(const std::string& key, const FolderMetricsMap& counts,
                                       const FolderMetricsMap& sizes) {
    const auto parts = splitKey(key);
    if (!parts)
        return;
    // The figures are copied into ordered maps, the form the save is given, so later changes to
    // the maps in memory do not reach the queued write.
    cacheData().saveFolderMetrics(std::map<std::string, std::int64_t>(counts.begin(), counts.end()),
                                  std::map<std::string, std::int64_t>(sizes.begin(), sizes.end()),
                                  parts->second, parts->first);
}

std::pair<std::size_t, std::size_t> S3ViewModel::cacheEntryCounts() const {
    // The first number counts connections with a bucket list in memory, the second counts buckets
    // with a listing there; neither counts objects.
    return {bucketCache_.size(), objectCache_.size()};
}

std::optional<BucketMetrics> S3ViewModel::bucketMetrics(const S3BucketSummary& bucket,
                                                        const DataSource& dataSource) const {
    // An absent entry means the bucket has no known figures, which is not the same as an entry
    // with zeros for a bucket known to be empty.
    const auto& store = bucketMetricsStore_.get();
    const auto it = store.find(bucketCacheKey(dataSource.id, bucket.name));
    if (it == store.end())
        return std::nullopt;
    return it->second;
}

QCoro::Task<> S3ViewModel::clearConnectionCacheTask(core::Uuid dataSourceId) {
    try {
        auto cacheDataTask = cacheData().clearCache(dataSourceId);
        co_await std::move(cacheDataTask);
    } catch (const std::exception&) {
        // The listings are gone from memory; rows left behind belong to no connection and go unread.
    }
}

void S3ViewModel::trimCachesToSelectedBucket() {
    // Without both a connection and a bucket there is no key to keep, so the listing indexes are
    // cleared as a whole.
    if (!currentDataSource_.get() || !selectedBucket_.get()) {
        clearListingIndexes();
        return;
    }
    // All the maps below use the same key, so one predicate can empty each of them of everything
    // but the selected bucket.
    const std::string keep = bucketCacheKey(currentDataSource_.get()->id, selectedBucket_.get()->name);
    const auto others = [&](const auto& entry) { return entry.first != keep; };
    std::erase_if(objectCache_, others);
    std::erase_if(objectCacheMetadata_, others);
    std::erase_if(folderCountCache_, others);
    std::erase_if(folderSizeCache_, others);
    bucketMetricsStore_.modify([&](auto& store) { std::erase_if(store, others); });
    setSearchIndex({});
    // The node index survives for a listing of up to 20000 objects and is dropped from 20001 on.
    if (objects_->size() >= 20001)
        nodeIndex_.reset();
    cachedFilteredNodes_.reset();
    ImageCache::shared().clear();
}

// Bucket lists

std::vector<S3BucketSummary> S3ViewModel::visibleBuckets(const core::Uuid& dataSourceId) const {
    // The tests run from strict to lenient: a connection that needs a login shows nothing, even if
    // a list is cached, and the hidden buckets are looked at last.
    if (connectionStatus_->requiresLogin(dataSourceId))
        return {};
    for (const DataSource& dataSource : dataSources_.get()) {
        if (dataSource.id != dataSourceId)
            continue;
        // For an SSO connection a list restored from disk is not enough. Its buckets appear once
        // applyRefreshedBucketList has noted a list from the server.
        if (!connectionStatus_->hasFreshSSOBucketList(dataSourceId) && isSSODataSource(dataSource))
            return {};
        break;
    }
    const auto cached = bucketCache_.find(dataSourceId);
    if (cached == bucketCache_.end())
        return {};
    // With "show hidden" on for this connection the whole cached list is returned, the hidden
    // buckets included and not told apart here.
    if (showingHiddenBuckets_->contains(dataSourceId))
        return cached->second;
    const auto hidden = hiddenBuckets_.find(dataSourceId);
    if (hidden == hiddenBuckets_.end())
        return cached->second;
    std::vector<S3BucketSummary> shown;
    for (const auto& bucket : cached->second)
        if (!hidden->second.contains(bucket.name))
            shown.push_back(bucket);
    return shown;
}

// Puts pinned buckets before the others, the latest pin first, and settles the rest by name. With
// "alpha" unpinned, "logs" pinned in March and "data" pinned in May, the order is data, logs,
// alpha. Two pins of the same moment fall through to the name as well.
bool S3ViewModel::bucketOrderPrecedes(const S3BucketSummary& a, const S3BucketSummary& b,
                                      const std::map<std::string, TimePoint>& pinDates) {
    const auto pinA = pinDates.find(a.name);
    const auto pinB = pinDates.find(b.name);
    const bool aPinned = pinA != pinDates.end();
    const bool bPinned = pinB != pinDates.end();
    if (aPinned != bPinned)
        return aPinned;
    if (aPinned && pinA->second != pinB->second)
        return pinA->second > pinB->second; // the most recently pinned first
    return core::NameCollator::shared(core::NameCollator::Mode::caseInsensitive).less(a.name, b.name);
}

std::vector<S3BucketSummary> S3ViewModel::orderedBuckets(std::vector<S3BucketSummary> list,
                                                         const core::Uuid& dataSourceId) const {
    // A named empty map rather than a temporary, so that the choice below yields a reference on
    // both sides and the pin dates are not copied.
    static const std::map<std::string, TimePoint> none;
    const auto pins = pinnedBuckets_->find(dataSourceId);
    const auto& dates = pins == pinnedBuckets_->end() ? none : pins->second;
    // Stable, so that two names the collator holds equal, such as ones that differ in case alone,
    // keep the order they came in.
    std::stable_sort(list.begin(), list.end(), [&](const S3BucketSummary& a, const S3BucketSummary& b) {
        return bucketOrderPrecedes(a, b, dates);
    });
    return list;
}

// Sorts by name alone. Pins are left to orderedBuckets, so the cached list does not have to be
// sorted again when a pin changes.
void S3ViewModel::sortBucketsByName(std::vector<S3BucketSummary>& list) {
    const auto& collator = core::NameCollator::shared(core::NameCollator::Mode::caseInsensitive);
    std::stable_sort(list.begin(), list.end(), [&](const S3BucketSummary& a, const S3BucketSummary& b) {
        return collator.less(a.name, b.name);
    });
}

bool S3ViewModel::isBucketHidden(const std::string& bucketName, const core::Uuid& dataSourceId) const {
    const auto it = hiddenBuckets_.find(dataSourceId);
    return it != hiddenBuckets_.end() && it->second.contains(bucketName);
}

bool S3ViewModel::isBucketPinned(const std::string& bucketName, const core::Uuid& dataSourceId) const {
    const auto it = pinnedBuckets_->find(dataSourceId);
    return it != pinnedBuckets_->end() && it->second.contains(bucketName);
}

bool S3ViewModel::hasHiddenBuckets(const core::Uuid& dataSourceId) const {
    const auto it = hiddenBuckets_.find(dataSourceId);
    return it != hiddenBuckets_.end() && !it->second.empty();
}

std::optional<DataSource> S3ViewModel::dataSourceContainingBucket(const S3BucketSummary& bucket) const {
    for (const DataSource& dataSource : dataSources_.get()) {
        const auto it = bucketCache_.find(dataSource.id);
        // Compares the whole summary, not just the name, because two connections may each list a
        // bucket of that name. If they list equal summaries, the first connection in the list is
        // returned.
        if (it != bucketCache_.end() &&
            std::find(it->second.begin(), it->second.end(), bucket) != it->second.end())
            return dataSource;
    }
    return std::nullopt;
}

QCoro::Task<> S3ViewModel::refreshCurrentBucket(bool triggeredByUser) {
    recordEvent("bucket.refresh_current", {{"triggered_by_user", triggeredByUser}});
    if (!selectedBucket_.get() || !currentDataSource_.get())
        co_return;
    // Both are copied before anything is awaited, so a change of selection during the refresh
    // cannot swap the bucket it works on.
    const DataSource dataSource = *currentDataSource_.get();
    const S3BucketSummary bucket = *selectedBucket_.get();
    if (connectionStatus_->isSSOExpiryForced(dataSource.id)) {
        handleSSOExpired(dataSource, ssoExpiredText);
        co_return;
    }
    const std::string key = bucketCacheKey(dataSource.id, bucket.name);
    // A bucket marked large is listed directly only when its cached listing is below the floor:
    // with 8000 cached objects the mark is removed and the listing goes on below. With 12000, or
    // nothing cached, a user's refresh gets the prompt and an automatic one ends here without
    // doing anything.
    if (isLargeBucket(bucket.name, dataSource.id)) {
        const auto cached = objectCache_.find(key);
        if (cached != objectCache_.end() && cached->second.size() < largeRefreshFloor) {
            setLargeBucketState(false, false, bucket, dataSource.id);
        } else {
            // A reload only of items that were all loaded once; otherwise the prompt offers the load.
            if (triggeredByUser)
                presentLargeBucketAlert(isLargeBucketIndexed(bucket.name, dataSource.id)
                                            ? LargeBucketAlertType::refresh
                                            : LargeBucketAlertType::load,
                                        bucket, dataSource.id);
            co_return;
        }
    }
    // The last known totals stay on show until the server's answer replaces them: a reload that
    // fails or hangs leaves them, rather than an inspector without its lines.
    isLoadingObjects_ = true;
    // The first flag makes the listing skip everything stored; the second leaves the check for
    // interrupted moves switched on.
    auto loadObjectsTask = loadObjects(bucket, true, false);
    co_await std::move(loadObjectsTask);
}

QCoro::Task<> S3ViewModel::refreshBuckets() {
    recordEvent("bucket.refresh_all");
    if (!credentials_)
        co_return;
    std::optional<std::string> provider;
    if (const auto& current = currentDataSource_.get()) {
        provider = current->providerName;
        // From here until a new list arrives, visibleBuckets returns nothing for this connection,
        // because it reads the entry erased here.
        bucketCache_.erase(current->id);
        bucketCacheMetadata_.erase(current->id);
        // Queued on the cache worker before the fresh list's save, so the stored list ends up the fresh one.
        // Only the stored list goes: the listings, indexes and totals of the buckets that stay are still
        // theirs (a deleted bucket's own rows went with it).
        cacheData().clearBuckets(current->id);
    }
    auto connecting = connect(*credentials_, std::move(provider), false);
    co_await connecting;
}

QCoro::Task<std::int64_t> S3ViewModel::countBucketObjects(std::string bucketName) {
    // Throws instead of returning 0, since a count of 0 would read as an empty bucket.
    if (!s3Service_)
        throw S3ServiceError::authenticationError("No S3 service available");
    // The worker gets its own share of the service, which keeps it alive if the connection is
    // switched while the count runs.
    const std::shared_ptr<S3Service> service = s3Service_;
    QFuture<std::size_t> counting =
        runBlocking([service, bucketName] { return service->listObjects(bucketName).size(); });
    // The number comes from listing the whole bucket, so both the time and the memory needed grow
    // with its size.
    const std::size_t count = co_await counting;
    co_return static_cast<std::int64_t>(count);
}

// Bucket-list refresh with time limits

QCoro::Task<std::shared_ptr<S3Service>>
S3ViewModel::createServiceWithTimeout(core::S3Credentials credentials) {
    // Copied so that the work, which may outlast this view model after a time-out, uses nothing of
    // it.
    const ServiceFactory factory = serviceFactory_;
    std::function<std::shared_ptr<S3Service>()> work = [factory, credentials = std::move(credentials)] {
        std::shared_ptr<S3Service> service = factory(credentials);
        // A factory that returns null is turned into an error here, so the awaiting code gets a
        // usable service or an exception, never a null pointer.
        if (!service)
            throw S3Error::invalidResponse();
        return service;
    };
    // The factory takes no token: on a time-out its service is dropped when it arrives.
    auto step = TimeLimitedStep<std::shared_ptr<S3Service>>::run(
        std::move(work), core::CancellationToken(), connectionStatus_->timeLimits().serviceCreation,
        std::make_exception_ptr(S3ServiceError::networkError(serviceTimeoutText)));
    co_return co_await std::move(step);
}

QCoro::Task<std::vector<S3BucketSummary>>
S3ViewModel::listBucketsWithTimeout(std::shared_ptr<S3Service> service) {
    // The same token goes into the call and to the step that guards it, which is what allows the
    // step to stop the listing when the time limit is reached.
    const core::CancellationToken cancel;
    std::function<std::vector<S3BucketSummary>()> work = [service = std::move(service), cancel] {
        return service->listBuckets(cancel);
    };
    auto step = TimeLimitedStep<std::vector<S3BucketSummary>>::run(
        std::move(work), cancel, connectionStatus_->timeLimits().bucketListing,
        std::make_exception_ptr(S3ServiceError::networkError(listingTimeoutText)));
    co_return co_await std::move(step);
}

QCoro::Task<> S3ViewModel::refreshBucketListInBackground(core::S3Credentials credentials,
                                                         core::Uuid dataSourceId) {
    QPointer<S3ViewModel> self(this);
    // Both tickets are drawn before the first await. One tells later whether a newer refresh of
    // this connection was started, the other whether the connection was edited or removed
    // meanwhile.
    const RequestOrder::Ticket ticket = connectionStatus_->nextBucketListRequest(dataSourceId);
    const RequestOrder::Ticket edit = dataSourceEditTicket(dataSourceId);
    std::exception_ptr failure;
    std::vector<S3BucketSummary> list;
    try {
        auto creating = createServiceWithTimeout(credentials);
        std::shared_ptr<S3Service> service = co_await std::move(creating);
        if (!self)
            co_return;
        auto listing = listBucketsWithTimeout(std::move(service));
        list = co_await std::move(listing);
    } catch (...) {
        failure = std::current_exception();
    }
    // The order ticket is tested before the failure is looked at. If refresh 1 times out after
    // refresh 2 was started, its error is dropped and cannot cover the result of the second.
    if (!self || !connectionStatus_->isNewestBucketListRequest(dataSourceId, ticket))
        co_return; // a newer refresh of this connection decides
    if (!isEditCurrent(dataSourceId, edit))
        co_return; // edited or removed meanwhile: the list is of credentials it no longer has
    if (failure) {
        if (!isCancellation(failure))
            applyBucketListRefreshFailure(failure, credentials, dataSourceId);
        co_return;
    }
    // Sorted before it is applied, because the comparison with the buckets on show depends on the
    // order: the same buckets in another order would count as a change.
    sortBucketsByName(list);
    applyRefreshedBucketList(dataSourceId, std::move(list));
}

void S3ViewModel::applyRefreshedBucketList(const core::Uuid& dataSourceId,
                                           std::vector<S3BucketSummary> list) {
    const TimePoint now = listingNow();
    // Copied, not moved, since the list is still needed for the comparison and for the buckets on
    // show.
    bucketCache_[dataSourceId] = list;
    bucketCacheMetadata_[dataSourceId] = CacheMetadata{now, now + seconds(sevenDays), dataSourceId};
    clearSSOExpiredState(dataSourceId);
    for (const DataSource& dataSource : dataSources_.get()) {
        if (dataSource.id != dataSourceId)
            continue;
        if (isSSODataSource(dataSource))
            connectionStatus_->noteFreshSSOBucketList(dataSourceId);
        break;
    }
    persistBucketCache(dataSourceId);

    // The cache and the stored list were updated above for any connection. What follows concerns
    // the screen, and so the current connection alone.
    if (!currentDataSource_.get() || currentDataSource_.get()->id != dataSourceId)
        return;
    // An unchanged list ends here, which leaves the selection and the file tree as they are.
    if (buckets_.get() == list)
        return;
    buckets_ = list;
    const auto& selected = selectedBucket_.get();
    // The selection is matched by name, so a bucket whose other details changed stays selected. If
    // the name is gone from the list, the selection and its objects are cleared below.
    if (selected && std::any_of(list.begin(), list.end(),
                                [&](const S3BucketSummary& bucket) { return bucket.name == selected->name; }))
        return;
    selectedBucket_ = std::nullopt;
    objects_ = {};
    rebuildFileTree();
}

namespace {
QString loadFilesFailedToast(const std::string& bucketKey) {
    // Built from the bucket's cache key, so showing the failure and dismissing it arrive at the
    // same ID independently.
    return QStringLiteral("loadFilesFailed:") + QString::fromStdString(bucketKey);
}

// The server answered a listing of the bucket: its own earlier failure toast goes. The toast has the
// bucket's own id, so another toast shown since is left alone.
void dismissLoadFilesFailed(S3ViewModel& model, const std::string& bucketName, const core::Uuid& dataSourceId) {
    model.notificationManager()->dismiss(
        loadFilesFailedToast(S3ViewModel::bucketCacheKey(dataSourceId, bucketName)));
}
} // namespace

// Object listing

S3ViewModel::CachedListingRead::CachedListingRead(S3ViewModel& model) : model_(&model) {
    // Reads can overlap, so they are counted and the change is signalled just when the first
    // begins. With two running, the signal for the end comes from the second release, which brings
    // the count to 0.
    if (model.cachedListingReads_++ == 0)
        emit model.awaitingCachedListingChanged();
}

void S3ViewModel::CachedListingRead::release() {
    S3ViewModel* model = model_.data();
    // Cleared before the count goes down, so that a second release of the same object finds no
    // model and does not lower the count again.
    model_ = nullptr;
    if (model && --model->cachedListingReads_ == 0)
        emit model->awaitingCachedListingChanged();
}

bool S3ViewModel::isStillSelected(const std::string& bucketName, const core::Uuid& dataSourceId) const {
    const auto& selected = selectedBucket_.get();
    if (!selected || selected->name != bucketName)
        return false;
    // The connection recorded with the selection decides when there is one; the current connection
    // is the fallback. The name alone would not do, as two connections may each have a bucket
    // called "logs".
    if (const auto& id = selectedBucketDataSourceId_.get())
        return *id == dataSourceId;
    return currentDataSource_.get() && currentDataSource_.get()->id == dataSourceId;
}

bool S3ViewModel::isListingIncomplete(const std::string& bucketName, const core::Uuid& dataSourceId) const {
    return incompleteListingKeys_.contains(bucketCacheKey(dataSourceId, bucketName));
}

bool S3ViewModel::isShownListingPartial() const {
    // Database pages are never called partial here: they have their own total. An empty list and a
    // missing selection give false as well.
    if (largeBuckets_->isPaging() || objects_->empty() || !selectedBucket_.get())
        return false;
    const std::optional<core::Uuid> id =
        selectedBucketDataSourceId_.get()
            ? selectedBucketDataSourceId_.get()
            : (currentDataSource_.get() ? std::optional(currentDataSource_.get()->id) : std::nullopt);
    return id && isListingIncomplete(selectedBucket_.get()->name, *id);
}

// Tries the sources of a listing from near to far: a finished index, the stored listing, stored
// totals that say the bucket is empty, then one page from the server. A forced listing goes to the
// server, except that a large bucket without an index gets the prompt instead. Interrupted moves
// are settled first unless the caller says otherwise, because they can change what the bucket
// holds.
QCoro::Task<> S3ViewModel::loadObjects(S3BucketSummary bucket, bool forceRemote, bool skipMoveRecovery) {
    QPointer<S3ViewModel> self(this);
    if (!s3Service_) {
        errorMessage_ = std::string(notConnectedText);
        isLoadingObjects_ = false;
        co_return;
    }
    if (!currentDataSource_.get()) {
        errorMessage_ = std::string(noConnectionText);
        isLoadingObjects_ = false;
        co_return;
    }
    const DataSource dataSource = *currentDataSource_.get();
    const core::Uuid id = dataSource.id;
    if (connectionStatus_->isSSOExpiryForced(id)) {
        handleSSOExpired(dataSource, ssoExpiredText);
        co_return;
    }
    // Until the cache answers (or the server is asked), the list cannot say the bucket is empty.
    std::optional<CachedListingRead> readingCache;
    if (!forceRemote)
        readingCache.emplace(*this);
    // From here on, what the application itself puts into the bucket is taken over by this listing.
    const auto inFlight = std::make_shared<ListingInFlight>(*this, bucketCacheKey(id, bucket.name));
    // The cached listing is read while the move journal is checked, each on its own thread: an open
    // of a cached bucket waits for the slower of the two, not for one after the other.
    std::optional<QFuture<std::optional<CachedObjectSnapshot>>> cachedRead;
    if (!forceRemote && !isLargeBucketIndexed(bucket.name, id))
        cachedRead = cacheData().fetchObjects(id, bucket.name);
    if (!skipMoveRecovery) {
        auto recoverInterruptedMovesTask = recoverInterruptedMoves(bucket, id);
        const MoveRecoveryOutcome outcome = co_await std::move(recoverInterruptedMovesTask);
        // The recovery may take a while. If the connection was switched in the meantime, this
        // listing has nothing left to show and stops.
        if (!self || !currentDataSource_.get() || currentDataSource_.get()->id != id)
            co_return;
        // Nothing is listed after a failed recovery; just the loading state is ended, so the view
        // does not wait for an answer that is not coming.
        if (outcome == MoveRecoveryOutcome::failed) {
            isLoadingObjects_ = false;
            co_return;
        }
        if (outcome != MoveRecoveryOutcome::nothingPending) {
            // A recovery that did something makes the stored listing out of date, so the server is
            // asked. The last argument switches the recovery off for this inner call, which limits
            // the recursion to one level.
            auto loadObjectsTask = loadObjects(bucket, true, true);
            co_await std::move(loadObjectsTask);
            co_return;
        }
    }
    errorMessage_ = std::nullopt;
    // An enumeration still fetching pages is stopped, whichever bucket it belongs to: there is one
    // handle for all of them.
    if (objectEnumerationTask_) {
        objectEnumerationTask_->cancel();
        objectEnumerationTask_.reset();
    }
    const std::string key = bucketCacheKey(id, bucket.name);
    const bool isLarge = isLargeBucket(bucket.name, id);
    const bool isIndexed = isLargeBucketIndexed(bucket.name, id);
    // Every page of this listing comes from the connection it was asked for, even when the actor is
    // set up for another one meanwhile.
    const std::shared_ptr<S3Service> listingService = backgroundActor_->currentService();
    // From this point a listing of the same bucket started earlier finds itself superseded. Other
    // buckets have their own keys and are not affected.
    const RequestOrder::Ticket ticket = listingRequests_.next(key);
    // After every await: a newer listing of this bucket supersedes this one entirely, and only the
    // bucket still selected on the same connection is shown.
    const auto superseded = [&] {
        if (!self)
            return true;
        return !listingRequests_.isNewest(key, ticket);
    };
    // Kept apart from the test above on purpose: a superseded listing stops altogether, while one
    // whose bucket is no longer on show may still fill the caches.
    const auto shown = [&] { return isStillSelected(bucket.name, id); };
    CacheDataManager* cache = &cacheData();

    const auto presentPrompt = [&] {
        if (!shown())
            return;
        objects_ = {};
        isLoadingObjects_ = false;
        rebuildFileTree();
        presentLargeBucketAlert(LargeBucketAlertType::load, bucket, id);
    };

    // The forced listing of a large bucket without an index sends no request. The prompt decides
    // whether all its pages are to be loaded.
    if (forceRemote && isLarge && !isIndexed) {
        presentPrompt();
        co_return;
    }
    if (!forceRemote && isIndexed) {
        std::int64_t rows = 0;
        try {
            auto objectRepositoryTask = cache->objectRepository().hasValidObjects(bucket.name, id);
            rows = co_await std::move(objectRepositoryTask);
        } catch (const std::exception&) {
            // An unreadable index counts as one without rows, and so leads to the prompt below.
            rows = 0;
        }
        if (superseded())
            co_return;
        if (rows > 0) {
            if (!shown())
                co_return;
            // The rows of a paged bucket come from the database page, so the list in memory is
            // emptied; otherwise two sets of rows would exist for one bucket.
            objects_ = {};
            largeBuckets_->startPaging();
            listingFailure_ = std::nullopt;
            isLoadingObjects_ = false;
            rebuildFileTree();
            co_await reloadDatabasePage();
            co_return;
        }
        // The bucket is marked as indexed but has no valid rows. The index mark is withdrawn
        // first, so that the next open does not look for the index again.
        setLargeBucketState(true, false, bucket, id);
        presentPrompt();
        co_return;
    }
    if (!forceRemote) {
        std::optional<CachedObjectSnapshot> snapshot;
        try {
            // The read started above is used if there is one. It is missing when the bucket
            // counted as indexed at that time and lost the mark during the recovery; then the read
            // is asked for now.
            auto fetchObjectsTask = cachedRead ? std::move(*cachedRead) : cache->fetchObjects(id, bucket.name);
            snapshot = co_await std::move(fetchObjectsTask);
        } catch (const std::exception&) {
            // An unreadable cache is an empty one: the listing comes from the server.
        }
        if (superseded())
            co_return;
        if (snapshot) {
            // 1001 stored objects mark the bucket as large and indexed, 1000 do not. A bucket that
            // carries the mark already keeps its state.
            if (!isLarge && snapshot->objects.size() > largeSnapshot)
                setLargeBucketState(true, true, bucket, id);
            // The snapshot was read while the application could upload or delete, so those changes
            // are laid over it before it is cached or shown.
            const ObjectList cached = inFlight->overlay(std::move(snapshot->objects));
            objectCache_[key] = cached;
            objectCacheMetadata_[key] = CacheMetadata{snapshot->cachedAt, snapshot->expiresAt, id};
            // erase returns the number of keys removed, so the signal is sent just when the
            // listing really was marked incomplete before.
            if (incompleteListingKeys_.erase(key))
                emit objectsChanged();
            if (shown()) {
                largeBuckets_->stopPaging();
                objects_ = cached;
                listingFailure_ = std::nullopt;
                isLoadingObjects_ = false;
                rebuildFileTreeNow();
            }
            ensureObjectIndex();
            updateBucketMetricsFromObjects(cached, bucket.name, id);
            co_return;
        }

        std::optional<BucketMetrics> totals;
        try {
            auto fetchBucketMetricsTask = cache->fetchBucketMetrics(id, bucket.name);
            totals = co_await std::move(fetchBucketMetricsTask);
        } catch (const std::exception&) {
            // Without cached figures the bucket counts as never measured.
        }
        if (superseded())
            co_return;
        // The age up to which stored zero totals are believed. For an ordinary bucket, zeros
        // worked out 40 minutes ago show it as empty without a request, and zeros from two hours
        // ago send the listing on to the server.
        const double maxAge = isLarge ? oneYear : oneHour;
        // Empty when the metrics were read, but not if the application has put something in since.
        if (totals && totals->totalObjects == 0 && listingNow() - totals->computedAt <= seconds(maxAge) &&
            localChangesSince(key, inFlight->since()).empty()) {
            const TimePoint computedAt = totals->computedAt;
            objectCache_[key] = {};
            // Dated from when the totals were worked out, not from now, so that opening an empty
            // bucket again and again does not extend their life.
            objectCacheMetadata_[key] = CacheMetadata{computedAt, computedAt + seconds(maxAge), id};
            if (incompleteListingKeys_.erase(key))
                emit objectsChanged();
            if (shown()) {
                largeBuckets_->stopPaging();
                objects_ = {};
                listingFailure_ = std::nullopt;
                isLoadingObjects_ = false;
                rebuildFileTree();
            }
            bucketMetricsStore_.modify([&](auto& store) { store[key] = BucketMetrics{0, 0, computedAt}; });
            folderCountCache_[key] = {};
            folderSizeCache_[key] = {};
            co_return;
        }
        if (isLarge) {
            presentPrompt();
            co_return;
        }
    }

    // One page of the whole bucket from the service.
    isLoadingObjects_ = true;
    // Ends the waiting for the cache, since the answer now depends on the server. The loading flag
    // set just before takes over, so the view does not call the bucket empty in between.
    readingCache.reset();
    // On a first open, rows and totals of something else must not stay on screen. A forced refresh
    // leaves them until the server has answered.
    if (!forceRemote) {
        objects_ = {};
        bucketMetricsStore_.modify([&](auto& store) { store.erase(key); });
    }
    S3ObjectsPage page;
    std::exception_ptr failure;
    try {
        QFuture<S3ObjectsPage> listObjectsPageTask =
            listingService
                ? S3BackgroundOperationContext(listingService).listObjectsPage(bucket.name, std::nullopt)
                : backgroundActor_->listObjectsPage(bucket.name, std::nullopt);
        page = co_await std::move(listObjectsPageTask);
    } catch (...) {
        failure = std::current_exception();
    }
    // Tested before the failure is looked at, so an older listing that fails late cannot put an
    // error over the result of a newer one.
    if (superseded())
        co_return;
    if (failure) {
        if (isCancellation(failure)) {
            if (shown())
                isLoadingObjects_ = false;
            co_return;
        }
        try {
            // Thrown again merely to get at the exception as an object for the record; an
            // exception of some other type is recorded without one.
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            recordError("bucket.load_objects", &error, {{"force_remote", forceRemote}});
        } catch (...) {
            recordError("bucket.load_objects", nullptr, {{"force_remote", forceRemote}});
        }
        // The failure is on record by now, but a toast or an alert about a bucket the user has
        // left would be out of place.
        if (!shown())
            co_return;
        if (!forceRemote)
            objects_ = {};
        isLoadingObjects_ = false;
        bool ssoExpired = false;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            // Takes both an error that says the token expired and a connection that signs in
            // through SSO; any other combination is reported as an ordinary failure.
            ssoExpired = isSSOTokenExpiredError(error) && isSSODataSource(dataSource);
        } catch (...) {
            // A failure of no known type is no expired sign-in.
        }
        if (ssoExpired) {
            ssoExpiredDataSource_ = dataSource;
            emit alertsChanged();
            present(SSOExpiredAlertRequest{dataSource, ssoExpiredMessage_.value_or(std::string())});
            rebuildFileTree();
            co_return;
        }
        // With nothing of the bucket left on screen, the list says why instead of "Bucket is empty".
        if (objects_->empty() && !largeBuckets_->isPaging())
            listingFailure_ = describe(failure);
        rebuildFileTree();
        showLoadFilesFailed(bucket.name, id, describe(failure));
        co_return;
    }
    if (page.isTruncated) {
        // Larger than one page: nothing of it is kept; the user decides whether to index it.
        setLargeBucketState(true, false, bucket, id);
        // The mark set above holds even when the user has moved on, so the next open of this
        // bucket leads to the prompt without listing a page first.
        if (!shown())
            co_return;
        if (!forceRemote)
            objects_ = {};
        isLoadingObjects_ = false;
        rebuildFileTree();
        presentLargeBucketAlert(LargeBucketAlertType::load, bucket, id);
        co_return;
    }
    dismissLoadFilesFailed(*this, bucket.name, id);
    if (shown()) {
        largeBuckets_->stopPaging();
        // Works on a copy of the page, because the rows as the server sent them are needed again
        // below, for the enumeration or for the cache.
        objects_ = inFlight->overlay(page.objects);
        listingFailure_ = std::nullopt;
        rebuildObjectIndex();
        isLoadingObjects_ = false;
        rebuildFileTree();
    }
    // A token without the truncated mark still means that more pages follow. They are fetched in
    // the background while the first one is already on screen.
    if (page.continuationToken) {
        TaskHandle task;
        objectEnumerationTask_ = task;
        incompleteListingKeys_.insert(key);
        emit objectsChanged();
        // Not awaited, so this call returns while the pages arrive. The enumeration gets the
        // server's rows without local changes, and the ticket, service and mark of this listing,
        // so the two count as one.
        continueObjectEnumeration(*page.continuationToken, std::move(page.objects), bucket, id, ticket,
                                  task, listingService, inFlight);
        co_return;
    }
    const ObjectList listed = inFlight->overlay(std::move(page.objects));
    const TimePoint now = listingNow();
    objectCache_[key] = listed;
    objectCacheMetadata_[key] = CacheMetadata{now, now + seconds(sevenDays), id};
    // Cleared before the save that follows, because persistObjectCache refuses a listing that is
    // still marked incomplete.
    if (incompleteListingKeys_.erase(key))
        emit objectsChanged();
    persistObjectCache(bucket.name, id);
    updateBucketMetricsFromObjects(listed, bucket.name, id);
}

// Fetches the remaining pages one after another, adds them to the rows already listed and writes
// the caches once the last one is in. The arguments are taken by value because the coroutine runs
// on after its caller has returned.
QCoro::Task<> S3ViewModel::continueObjectEnumeration(std::string continuationToken, ObjectList listed,
                                                     S3BucketSummary bucket, core::Uuid dataSourceId,
                                                     RequestOrder::Ticket ticket, TaskHandle task,
                                                     std::shared_ptr<S3Service> service,
                                                     std::shared_ptr<ListingInFlight> inFlight) {
    QPointer<S3ViewModel> self(this);
    const std::string key = bucketCacheKey(dataSourceId, bucket.name);
    const std::shared_ptr<S3BackgroundActor> actor = backgroundActor_;
    // Whoever cancels the task has already replaced objectEnumerationTask; only a live task clears it.
    const auto finishTask = [&] {
        if (self && !task.isCancelled())
            objectEnumerationTask_.reset();
    };
    std::optional<std::string> token = std::move(continuationToken);
    core::S3ListingMarkers seen;
    checkNewListingPosition(seen, token);
    while (token) {
        // A cancelled run leaves without touching the handle, which by then is empty or belongs to
        // the listing that took over.
        if (task.isCancelled())
            co_return;
        S3ObjectsPage page;
        std::exception_ptr failure;
        try {
            QFuture<S3ObjectsPage> listObjectsPageTask =
                service
                    ? S3BackgroundOperationContext(service).listObjectsPage(bucket.name, token, task.token())
                    : actor->listObjectsPage(bucket.name, token, task.token());
            page = co_await std::move(listObjectsPageTask);
            // Inside the try, so that a continuation token this check rejects ends the enumeration
            // like a failed page, with the warning and the list left incomplete.
            checkNewListingPosition(seen, page.continuationToken);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || task.isCancelled())
            co_return;
        if (failure) {
            finishTask();
            // The pages shown stay, marked incomplete; nothing is cached.
            if (!isCancellation(failure) && listingRequests_.isNewest(key, ticket) &&
                isStillSelected(bucket.name, dataSourceId))
                notificationManager_->warning(
                    QStringLiteral("Some files could not be loaded"),
                    QStringLiteral("The list is incomplete. Refresh to try again."));
            co_return;
        }
        // The listing shown is the one growing here: let go of it so that a page is appended in place,
        // not the whole listing copied for every page.
        const bool selected = isStillSelected(bucket.name, dataSourceId);
        if (selected && objects_->isSameListing(listed))
            objects_.quietly() = ObjectList();
        // These rows stay the server's own answer throughout. Local changes go into the copy that
        // is shown, so they are worked out afresh for each page instead of being applied on top of
        // each other.
        std::vector<S3ObjectSummary>& growing = listed.edit();
        growing.insert(growing.end(), page.objects.begin(), page.objects.end());
        if (selected) {
            objects_ = inFlight->overlay(listed);
            addToObjectIndex(page.objects);
            // Objects put in by the application may be in none of the pages so far, so they are
            // added to the index separately; otherwise they would be listed but missing from the
            // lookup.
            addToObjectIndex(localChangesSince(key, inFlight->since()));
        }
        token = page.continuationToken;
    }
    if (!listingRequests_.isNewest(key, ticket)) {
        finishTask();
        co_return; // a newer listing of this bucket writes its caches
    }
    // The last overlay before the rows are cached: it brings in what was uploaded, removed or
    // renamed since the first page was asked for.
    listed = inFlight->overlay(std::move(listed));
    const TimePoint now = listingNow();
    objectCache_[key] = listed;
    objectCacheMetadata_[key] = CacheMetadata{now, now + seconds(sevenDays), dataSourceId};
    // Has to come before the save, which skips a bucket marked incomplete; with the order reversed
    // the finished listing would never be stored.
    incompleteListingKeys_.erase(key);
    emit objectsChanged();
    persistObjectCache(bucket.name, dataSourceId);
    updateBucketMetricsFromObjects(listed, bucket.name, dataSourceId);
    if (isStillSelected(bucket.name, dataSourceId))
        rebuildFileTree();
    finishTask();
}

QCoro::Task<> S3ViewModel::refreshAfterFileOperation(S3BucketSummary bucket, core::Uuid dataSourceId) {
    // With an index the first page is read again from the database and no listing is requested.
    // Any other bucket is listed from the server, with the check for interrupted moves included.
    if (isLargeBucketIndexed(bucket.name, dataSourceId))
        co_await reloadDatabasePage();
    else {
        auto loadObjectsTask = loadObjects(bucket, true, false);
        co_await std::move(loadObjectsTask);
    }
}

QCoro::Task<> S3ViewModel::recordUploadedObject(std::string key, std::int64_t size,
                                                std::optional<TimePoint> lastModified, S3BucketSummary bucket,
                                                core::Uuid dataSourceId) {
    // The row is put together from what the upload knows: key, size and date. The remaining fields
    // keep their defaults until a listing brings the server's own row.
    S3ObjectSummary summary;
    summary.key = std::move(key);
    summary.size = size;
    summary.lastModified = lastModified;
    // Noted before anything is awaited, so that a listing already running takes the object over
    // even if its pages were read before the upload.
    noteLocalChange(bucket.name, dataSourceId, summary);
    if (isLargeBucketIndexed(bucket.name, dataSourceId)) {
        const double interval = isLargeBucket(bucket.name, dataSourceId) ? oneYear : oneHour;
        std::vector<S3ObjectSummary> rows(1, summary);
        try {
            auto upserting = cacheData().objectRepository().upsertObjects(std::move(rows), bucket.name,
                                                                          dataSourceId, interval);
            co_await std::move(upserting);
        } catch (const std::exception&) {
            // The next listing or index brings the row.
        }
        // The list in memory is not touched for an indexed bucket, because its rows are shown from
        // the database.
        co_return;
    }
    applyUploadedObject(dataSourceId, bucket, summary);
}

void S3ViewModel::applyUploadedObject(const core::Uuid& dataSourceId, const S3BucketSummary& bucket,
                                      const S3ObjectSummary& summary) {
    // For a bucket that is not on show nothing is changed here; the object appears with that
    // bucket's next listing.
    if (!currentDataSource_.get() || currentDataSource_.get()->id != dataSourceId ||
        !isStillSelected(bucket.name, dataSourceId))
        return;
    objects_.modify([&](ObjectList& listing) {
        auto& listed = listing.edit();
        // Replaces the row of an overwritten object in place, so the key stays unique and the row
        // keeps its position. A new key goes to the end.
        const auto it = std::find_if(listed.begin(), listed.end(), [&](const S3ObjectSummary& object) {
            return object.key == summary.key;
        });
        if (it != listed.end())
            *it = summary;
        else
            listed.push_back(summary);
    });
    const std::string key = bucketCacheKey(dataSourceId, bucket.name);
    const TimePoint now = listingNow();
    objectCache_[key] = objects_.get();
    objectCacheMetadata_[key] = CacheMetadata{now, now + seconds(sevenDays), dataSourceId};
    // The lookup may still hold the earlier version of an overwritten object, so it is emptied and
    // not patched.
    cachedObjectsById_.clear();
    // Skipped inside if pages of this listing are still missing; a partial list with one upload
    // added must not be stored as the bucket.
    persistObjectCache(bucket.name, dataSourceId);
    updateBucketMetricsFromObjects(objects_.get(), bucket.name, dataSourceId);
    rebuildFileTree();
}

// Changes made here while a listing runs

void S3ViewModel::noteLocalChange(const std::string& bucketName, const core::Uuid& dataSourceId,
                                  S3ObjectSummary object) {
    const std::string key = bucketCacheKey(dataSourceId, bucketName);
    // Drawn even when no listing runs and the change is not kept. Puts, removals and emptyings
    // share the one counter, so their numbers give the order across all kinds of change.
    const RequestOrder::Ticket number = localChangeNumbers_.next();
    // Only a listing asked for before now can miss the change.
    if (const auto running = listingsInFlight_.find(key);
        running != listingsInFlight_.end() && !running->second.empty())
        localChanges_[key].push_back(LocalChange{number, std::move(object), LocalChange::Kind::put});
}

void S3ViewModel::noteLocalRemoval(const std::string& bucketName, const core::Uuid& dataSourceId,
                                   std::string key) {
    const std::string bucketKey = bucketCacheKey(dataSourceId, bucketName);
    const RequestOrder::Ticket number = localChangeNumbers_.next();
    if (const auto running = listingsInFlight_.find(bucketKey);
        running != listingsInFlight_.end() && !running->second.empty()) {
        S3ObjectSummary removed;
        // The key is all a removal needs: the overlay finds the row to drop by it.
        removed.key = std::move(key);
        localChanges_[bucketKey].push_back(
            LocalChange{number, std::move(removed), LocalChange::Kind::removal});
    }
}

void S3ViewModel::noteBucketEmptied(const std::string& bucketName, const core::Uuid& dataSourceId) {
    const std::string key = bucketCacheKey(dataSourceId, bucketName);
    const RequestOrder::Ticket number = localChangeNumbers_.next();
    // The change carries an object without a key, since it concerns the whole bucket. outcomeOf
    // discards everything that came before it.
    if (const auto running = listingsInFlight_.find(key);
        running != listingsInFlight_.end() && !running->second.empty())
        localChanges_[key].push_back(LocalChange{number, S3ObjectSummary{}, LocalChange::Kind::emptied});
}

void S3ViewModel::noteLocalRenames(const std::string& bucketName, const core::Uuid& dataSourceId,
                                   const std::vector<std::pair<std::string, std::string>>& renames) {
    const std::string key = bucketCacheKey(dataSourceId, bucketName);
    // Without a running listing there is nothing to correct, so the search through possibly long
    // lists below is spared.
    if (const auto running = listingsInFlight_.find(key);
        running == listingsInFlight_.end() || running->second.empty())
        return;
    std::unordered_map<std::string, std::string> newKeyOf(renames.begin(), renames.end());
    std::unordered_map<std::string, S3ObjectSummary> listed;
    // Collects the full rows of the objects to be renamed, so that size and date can move to the
    // new key. try_emplace keeps the first row found, which gives the shown list precedence over
    // the cached one.
    const auto look = [&](const std::vector<S3ObjectSummary>& rows) {
        for (const S3ObjectSummary& object : rows)
            if (newKeyOf.contains(object.key))
                listed.try_emplace(object.key, object);
    };
    if (isStillSelected(bucketName, dataSourceId))
        look(objects_.get());
    if (const auto cached = objectCache_.find(key); cached != objectCache_.end())
        look(cached->second);
    // A rename is noted as a removal of the old key followed by a put of the new one, in the order
    // given. Renaming "a" to "b" drops "a" from the running listing's answer and adds or replaces
    // "b".
    for (const auto& [from, to] : renames) {
        noteLocalRemoval(bucketName, dataSourceId, from);
        S3ObjectSummary moved;
        // A source key found in neither list still gets its new row, with just the key filled in.
        if (const auto found = listed.find(from); found != listed.end())
            moved = found->second;
        moved.key = to;
        noteLocalChange(bucketName, dataSourceId, std::move(moved));
    }
}

namespace {

// The outcome of a bucket's changes in the order made: the objects there now (each key once, where
// it was first put), the keys removed and not put back, and whether the bucket was emptied first.
struct LocalChangeOutcome {
    std::vector<S3ObjectSummary> put;
    std::vector<std::string> removed;
    bool emptied = false;
};

// Replays the changes made after the mark and keeps their net effect. With mark 4 and the changes
// 5 put a, 6 put b, 7 remove a, 8 put a, the result is the puts b, a and no removals: change 7
// empties the first place, and change 8 takes the key out of the removals and appends it anew.
LocalChangeOutcome outcomeOf(const std::vector<S3ViewModel::LocalChange>& changes, RequestOrder::Ticket since) {
    using Kind = S3ViewModel::LocalChange::Kind;
    LocalChangeOutcome outcome;
    std::vector<std::optional<S3ObjectSummary>> put; // a removed one leaves an empty place
    std::unordered_map<std::string, std::size_t> putAt;
    std::set<std::string> removed;
    for (const S3ViewModel::LocalChange& change : changes) {
        // The mark is the newest number at the time the listing was asked for, so a change with
        // that same number was made before it and is skipped.
        if (change.number <= since)
            continue;
        const std::string& key = change.object.key;
        switch (change.kind) {
        // Earlier puts are gone with the bucket's contents, and earlier removals are covered by
        // the emptying, so both are dropped. Puts that follow are kept.
        case Kind::emptied:
            outcome.emptied = true;
            put.clear();
            putAt.clear();
            removed.clear();
            break;
        case Kind::removal:
            if (const auto found = putAt.find(key); found != putAt.end()) {
                // The place is left empty rather than erased, because erasing it would shift the
                // positions that the map holds for the later keys.
                put[found->second].reset();
                putAt.erase(found);
            }
            removed.insert(key);
            break;
        case Kind::put:
            removed.erase(key);
            // A second put of a key still present replaces the object where it stands, so the
            // latest version counts and the key is not listed twice.
            if (const auto found = putAt.find(key); found != putAt.end()) {
                put[found->second] = change.object;
            } else {
                putAt.emplace(key, put.size());
                put.emplace_back(change.object);
            }
            break;
        }
    }
    for (std::optional<S3ObjectSummary>& object : put)
        if (object)
            outcome.put.push_back(std::move(*object));
    outcome.removed.assign(removed.begin(), removed.end());
    return outcome;
}

} // namespace

std::vector<S3ObjectSummary> S3ViewModel::localChangesSince(const std::string& key, RequestOrder::Ticket since) const {
    // Returns the objects still there after the replay. One that was uploaded and then deleted
    // during the listing does not show up here but among the removals.
    if (const auto found = localChanges_.find(key); found != localChanges_.end())
        return outcomeOf(found->second, since).put;
    return {};
}

std::vector<std::string> S3ViewModel::localRemovalsSince(const std::string& key, RequestOrder::Ticket since,
                                                         bool& emptied) const {
    // Set first, so that the early return for a bucket without changes does not leave the caller's
    // old value in place.
    emptied = false;
    const auto found = localChanges_.find(key);
    if (found == localChanges_.end())
        return {};
    LocalChangeOutcome outcome = outcomeOf(found->second, since);
    emptied = outcome.emptied;
    // Moved explicitly, because a member of a local object would otherwise be copied when it is
    // returned.
    return std::move(outcome.removed);
}

ObjectList S3ViewModel::withLocalChanges(const std::string& key, RequestOrder::Ticket since, ObjectList listing) const {
    const auto found = localChanges_.find(key);
    if (found == localChanges_.end())
        return listing;
    const LocalChangeOutcome outcome = outcomeOf(found->second, since);
    // Leaves before edit() is called, so a listing without changes to take over is handed back as
    // it came.
    if (outcome.put.empty() && outcome.removed.empty() && !outcome.emptied)
        return listing;
    std::vector<S3ObjectSummary>& rows = listing.edit();
    // The order is emptying, removals, puts. The listing a, b, c with b removed and c and d put
    // gives a, the new c, d: c keeps its row and d goes to the end. Emptying after the puts would
    // lose them.
    if (outcome.emptied)
        rows.clear();
    if (!outcome.removed.empty()) {
        const std::unordered_set<std::string> removed(outcome.removed.begin(), outcome.removed.end());
        std::erase_if(rows, [&](const S3ObjectSummary& object) { return removed.contains(object.key); });
    }
    // Maps keys to row positions after the removals have shifted them. It spares a search through
    // the whole listing for each object put in.
    std::unordered_map<std::string, std::size_t> rowOfKey;
    rowOfKey.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        rowOfKey.emplace(rows[i].key, i);
    for (const S3ObjectSummary& object : outcome.put) {
        if (const auto row = rowOfKey.find(object.key); row != rowOfKey.end()) {
            rows[row->second] = object;
        } else {
            rowOfKey.emplace(object.key, rows.size());
            rows.push_back(object);
        }
    }
    return listing;
}

RequestOrder::Ticket S3ViewModel::beginListing(const std::string& key) {
    // The mark says where the listing starts in the count of changes: with 12 as the newest
    // number, changes from 13 on are laid over its answer. Two listings that begin without a
    // change in between share a number.
    listingsInFlight_[key].insert(localChangeNumbers_.newest());
    return localChangeNumbers_.newest();
}

void S3ViewModel::endListing(const std::string& key, RequestOrder::Ticket since) {
    const auto running = listingsInFlight_.find(key);
    if (running == listingsInFlight_.end())
        return;
    // Erased by iterator, which takes away one entry. Erasing by value would also end any other
    // listing that began at the same number.
    if (const auto mark = running->second.find(since); mark != running->second.end())
        running->second.erase(mark);
    // A change that every running listing was asked for after is in the server's answer to it.
    const RequestOrder::Ticket oldest =
        running->second.empty() ? localChangeNumbers_.newest() : *running->second.begin();
    // Done after the oldest mark has been read, since it invalidates the iterator used for that.
    if (running->second.empty())
        listingsInFlight_.erase(running);
    const auto changes = localChanges_.find(key);
    if (changes == localChanges_.end())
        return;
    // With marks 5 and 9 and the changes 6, 8 and 11, ending the listing of mark 5 leaves 9 as the
    // oldest: 6 and 8 go and 11 stays. When the last listing ends, the newest number is the limit
    // and all of them go.
    std::erase_if(changes->second, [&](const LocalChange& change) { return change.number <= oldest; });
    if (changes->second.empty())
        localChanges_.erase(changes);
}

void S3ViewModel::showLoadFilesFailed(const std::string& bucketName, const core::Uuid& dataSourceId,
                                      const std::string& reason) {
    // The toast carries the bucket's own ID, by which a later successful listing can take it down
    // again. A bucket no longer on show gets none.
    if (isStillSelected(bucketName, dataSourceId))
        notificationManager_->error(QStringLiteral("Failed to load files"), QString::fromStdString(reason),
                                    loadFilesFailedToast(bucketCacheKey(dataSourceId, bucketName)));
}

// Large-bucket state and prompt

bool S3ViewModel::isLargeBucketIndexed(const std::string& bucketName, const core::Uuid& dataSourceId) const {
    // A bucket without a recorded state counts as not indexed, and in the method below as not
    // large.
    const LargeBucketState* state = largeBuckets_->state(bucketCacheKey(dataSourceId, bucketName));
    return state && state->isIndexed;
}

bool S3ViewModel::isLargeBucket(const std::string& bucketName, const core::Uuid& dataSourceId) const {
    const LargeBucketState* state = largeBuckets_->state(bucketCacheKey(dataSourceId, bucketName));
    return state && state->isLarge;
}

void S3ViewModel::setLargeBucketState(const std::string& bucketName, const core::Uuid& dataSourceId,
                                      LargeBucketState state) {
    largeBuckets_->setState(bucketCacheKey(dataSourceId, bucketName), std::move(state));
    persistLargeBucketStates();
}

void S3ViewModel::setLargeBucketState(bool isLarge, bool isIndexed, const S3BucketSummary& bucket,
                                      const core::Uuid& dataSourceId) {
    // Builds the state from scratch, so setting a bucket to not indexed also drops the date of its
    // last index.
    LargeBucketState state{isLarge, isIndexed, std::nullopt};
    if (isIndexed)
        state.lastIndexedAt = listingNow();
    setLargeBucketState(bucket.name, dataSourceId, state);
}

void S3ViewModel::markLargeBucketIndexed(const S3BucketSummary& bucket, const core::Uuid& dataSourceId) {
    const std::string key = bucketCacheKey(dataSourceId, bucket.name);
    // Works on a copy of the existing state, so the large mark is carried over unchanged. A bucket
    // without a state is left alone, which is why callers use setLargeBucketState for that case.
    const LargeBucketState* found = largeBuckets_->state(key);
    if (!found)
        return;
    LargeBucketState state = *found;
    state.isIndexed = true;
    state.lastIndexedAt = listingNow();
    largeBuckets_->setState(key, std::move(state));
    persistLargeBucketStates();
}

std::string S3ViewModel::largeBucketAlertTitle() const {
    // The texts follow the type of the pending prompt and are empty without one, so they are
    // meaningful only after the prompt has been stored.
    if (!pendingLargeBucketAlert_)
        return {};
    return pendingLargeBucketAlert_->type == LargeBucketAlertType::refresh ? "Reload large bucket"
                                                                           : "Large bucket detected";
}

std::string S3ViewModel::largeBucketAlertConfirmTitle() const {
    if (!pendingLargeBucketAlert_)
        return {};
    return pendingLargeBucketAlert_->type == LargeBucketAlertType::refresh ? "Reload all items"
                                                                           : "Load all items";
}

std::string S3ViewModel::largeBucketAlertMessage() const {
    if (!pendingLargeBucketAlert_)
        return {};
    if (pendingLargeBucketAlert_->type == LargeBucketAlertType::refresh)
        return "Reloading will fetch all items again and may take a while.";
    return "This bucket needs to load all items to enable search and avoid lag. Loading may take a while.";
}

void S3ViewModel::presentLargeBucketAlert(LargeBucketAlertType type, const S3BucketSummary& bucket,
                                          const core::Uuid& dataSourceId) {
    LargeBucketAlertRequest request;
    request.type = type;
    request.bucket = bucket;
    request.dataSourceId = dataSourceId;
    // Stored twice on purpose: the three text methods read the pending prompt, so it has to be
    // there before they are called, and the second assignment adds their results to it.
    pendingLargeBucketAlert_ = request;
    request.title = largeBucketAlertTitle();
    request.confirmTitle = largeBucketAlertConfirmTitle();
    request.message = largeBucketAlertMessage();
    pendingLargeBucketAlert_ = request;
    emit largeBucketChanged();
    present(std::move(request));
}

void S3ViewModel::clearPendingLargeBucketAlert() {
    const bool pending = pendingLargeBucketAlert_.has_value();
    // Reset before the signal, so that whoever reacts to it sees no prompt pending. When none was
    // pending, neither the signal nor the closing takes place.
    pendingLargeBucketAlert_.reset();
    if (!pending)
        return;
    emit largeBucketChanged();
    closePresentation(PresentationKind::largeBucketAlert);
}

// The first page of the bucket's listing on screen, as for a bucket never indexed; superseded by any
// newer listing of the bucket.
QCoro::Task<> S3ViewModel::showFirstListingPage(S3BucketSummary bucket, core::Uuid dataSourceId) {
    QPointer<S3ViewModel> self(this);
    const std::string key = S3ViewModel::bucketCacheKey(dataSourceId, bucket.name);
    // Taking a ticket supersedes any listing of this bucket still running, and lets a later one
    // supersede this page in turn.
    const RequestOrder::Ticket ticket = listingRequests_.next(key);
    const std::shared_ptr<S3Service> listingService = backgroundActor_->currentService();
    isLoadingObjects_ = true;
    S3ObjectsPage page;
    std::exception_ptr failure;
    try {
        QFuture<S3ObjectsPage> listing =
            listingService
                ? S3BackgroundOperationContext(listingService).listObjectsPage(bucket.name, std::nullopt)
                : backgroundActor_->listObjectsPage(bucket.name, std::nullopt);
        page = co_await std::move(listing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Returns without ending the loading state: if a newer listing took over, that state is now
    // its own to end.
    if (!self->listingRequests_.isNewest(key, ticket) || !self->isStillSelected(bucket.name, dataSourceId))
        co_return;
    self->isLoadingObjects_ = false;
    if (failure) {
        if (!isCancellation(failure)) {
            self->listingFailure_ = describe(failure);
            self->rebuildFileTree();
            self->showLoadFilesFailed(bucket.name, dataSourceId, describe(failure));
        }
        co_return;
    }
    dismissLoadFilesFailed(*self, bucket.name, dataSourceId);
    // The page is only the start of the bucket: the views say so, and it is never stored as the bucket.
    if (page.isTruncated || page.continuationToken)
        self->incompleteListingKeys_.insert(key);
    else
        self->incompleteListingKeys_.erase(key);
    self->largeBuckets().stopPaging();
    // The page is put on screen but not into the object cache, so a later open of the bucket does
    // not take it for the complete listing.
    self->objects_ = ObjectList(page.objects);
    self->listingFailure_ = std::nullopt;
    self->rebuildObjectIndex();
    self->rebuildFileTree();
}

void declineLargeBucketAlert(S3ViewModel& model) {
    // Copied before the prompt is cleared, because the bucket it names is needed afterwards.
    const std::optional<LargeBucketAlertRequest> pending = model.pendingLargeBucketAlert();
    model.clearPendingLargeBucketAlert();
    // The first page is fetched just when the load was declined and the bucket on show has nothing
    // to display. Declining a reload leaves the rows already there, and a declined prompt for a
    // bucket since left does nothing.
    if (pending && pending->type == LargeBucketAlertType::load &&
        model.isStillSelected(pending->bucket.name, pending->dataSourceId) && model.objects().empty() &&
        !model.largeBuckets().isPaging())
        model.showFirstListingPage(pending->bucket, pending->dataSourceId);
}

QCoro::Task<> S3ViewModel::confirmLargeBucketAlert() {
    const std::optional<LargeBucketAlertRequest> pending = pendingLargeBucketAlert_;
    clearPendingLargeBucketAlert();
    // Indexing works on the current connection: a prompt about another connection's bucket starts nothing.
    if (pending && currentDataSource_.get() && currentDataSource_.get()->id == pending->dataSourceId)
        startLargeBucketIndexing(pending->bucket);
    co_return;
}

bool S3ViewModel::shouldPromptLargeBucketSearch() const {
    if (!selectedBucket_.get() || !currentDataSource_.get())
        return false;
    const LargeBucketState* state =
        largeBuckets_->state(bucketCacheKey(currentDataSource_.get()->id, selectedBucket_.get()->name));
    // True for a bucket known to be large whose index is missing or unfinished, as a search would
    // then cover just a part of its objects.
    return state && state->isLarge && !state->isIndexed;
}

void S3ViewModel::cancelLargeBucketIndexing() {
    const std::shared_ptr<Job> job = shownLargeBucketJob();
    // Stops the newest run that has not been told to stop yet; older runs for other buckets go on
    // and their progress takes its place.
    if (job)
        job->stop();
    // Pages of an unfinished index are not the bucket: stop showing them.
    if (job && buildsLargeBucketIndex(*job) && job->scope().connection && job->scope().bucket) {
        const core::Uuid id = job->scope().connection->id;
        const std::string& name = job->scope().bucket->name;
        // The rows on screen are withdrawn only if they come from the unfinished index. During a
        // rebuild the bucket still counts as indexed, so the pages of its previous index stay.
        if (!isLargeBucketIndexed(name, id) && isStillSelected(name, id) && largeBuckets_->isPaging()) {
            largeBuckets_->stopPaging();
            largeBuckets_->clearPage();
            objects_ = {};
            fileTree_ = {};
        }
    }
    isLoadingObjects_ = false;
    // Comes after the stop, since a job told to stop no longer counts as the one on show and the
    // progress can then be ended.
    settleLargeBucketProgress();
}

std::shared_ptr<Job> S3ViewModel::shownLargeBucketJob() const {
    // Walked from the back and past the jobs already told to stop, which may still be running down
    // and must not hold on to the progress fields.
    const std::vector<std::shared_ptr<Job>> running = jobs_->runningOf({JobKind::largeBucketIndex});
    for (auto it = running.rbegin(); it != running.rend(); ++it)
        if (!(*it)->requestsStopped())
            return *it;
    return nullptr;
}

bool S3ViewModel::buildsLargeBucketIndex(const Job& job) {
    return job.kind() == JobKind::largeBucketIndex && job.title() == indexingJobTitle;
}

bool S3ViewModel::isBuildingLargeBucketIndex(const std::string& bucketName, const core::Uuid& dataSourceId) const {
    const std::shared_ptr<Job> job =
        jobs_->find(JobKind::largeBucketIndex, bucketCacheKey(dataSourceId, bucketName));
    // A plain load of the bucket uses the same kind and key, so the last test is needed to tell
    // whether rows are being written for an index.
    return job && !job->requestsStopped() && buildsLargeBucketIndex(*job);
}

void S3ViewModel::settleLargeBucketProgress() {
    // Another run may still be reporting progress; the display ends when none is left.
    if (shownLargeBucketJob())
        return;
    largeBuckets_->endProgress();
}

// Large-bucket indexing and database paging

void S3ViewModel::startLargeBucketIndexing(const S3BucketSummary& bucket) {
    // The loading flag is cleared on both refusals, because the caller may have left it set and no
    // run will follow to end it.
    if (!s3Service_) {
        errorMessage_ = std::string(notConnectedText);
        isLoadingObjects_ = false;
        return;
    }
    if (!currentDataSource_.get()) {
        errorMessage_ = std::string(noConnectionText);
        isLoadingObjects_ = false;
        return;
    }
    // An earlier run of the same bucket is stopped by the tracker; runs of other buckets go on.
    const std::shared_ptr<Job> job =
        jobs_->begin(JobKind::largeBucketIndex, OperationScope::take(*this, bucket), indexingJobTitle,
                     bucketCacheKey(currentDataSource_.get()->id, bucket.name), largeBucketNoticeId);
    if (!job)
        return;
    indexLargeBucket(job);
}

// Builds the index in a staging area: pages are fetched and written there, local changes are
// applied, and the staged rows are then adopted as the bucket's index. A first run shows its
// staged pages while it goes on; a rebuild leaves the old index on screen. Stops and failures are
// funnelled through one handler and told apart after it.
QCoro::Task<> S3ViewModel::indexLargeBucket(std::shared_ptr<Job> job) {
    QPointer<S3ViewModel> self(this);
    const OperationScope scope = job->scope();
    const core::CancellationToken token = job->token();
    const S3BucketSummary bucket = *scope.bucket;
    const core::Uuid id = scope.connection->id;
    const std::string key = job->key();
    // The run stops when its job is stopped (the sheet's Cancel, or a newer run of the same bucket).
    const auto owns = [&] { return self && !job->requestsStopped(); };
    // The progress fields are the newest running job's.
    const auto showsProgress = [&] { return self && shownLargeBucketJob() == job; };

    largeBuckets_->startIndexing("Loading objects from S3...", listingNow());
    // The rows are written apart and become the bucket's index only once the run has finished: a
    // complete index of the bucket stays served meanwhile, and stays when the run fails or stops.
    const bool replacesIndex = isLargeBucketIndexed(bucket.name, id);
    // Marks a first run's bucket as large but not indexed, which makes fetchDatabasePage read from
    // the staging area as long as this job runs.
    if (!replacesIndex)
        setLargeBucketState(true, false, bucket, id);
    const double interval = oneYear;
    const std::string staging = ObjectRepository::stagingName(bucket.name);
    // Begun before the first page is asked for, so no upload or deletion made during the run is
    // missed when the changes are applied at the end.
    const ListingInFlight inFlight(*this, key);

    ObjectRepository* repository = &cacheData().objectRepository();
    S3BackgroundOperationContext context(scope.service);
    std::exception_ptr failure;
    std::int64_t count = 0;
    try {
        // Clears rows an earlier run may have left in the staging area; they would otherwise be
        // adopted together with the new ones.
        auto deleteAllObjectsTask = repository->deleteAllObjects(staging, id);
        co_await std::move(deleteAllObjectsTask);
        std::int64_t size = 0;
        std::optional<std::string> continuation;
        bool first = true;
        // Throwing puts a stop on the same path as a failed request. The test is repeated after
        // each await in the loop, as the job may be stopped, or the view model destroyed, during
        // any of them.
        if (!owns())
            throw core::CancellationError();
        QFuture<S3ObjectsPage> nextPage = context.listObjectsPage(bucket.name, std::nullopt, token);
        core::S3ListingMarkers seen;
        do {
            // A second handle to the request already under way. It frees the variable for the
            // following page, which is asked for while this one is being written.
            QFuture<S3ObjectsPage> arriving = nextPage;
            S3ObjectsPage page = co_await std::move(arriving);
            if (!owns())
                throw core::CancellationError();
            // Checked before the token is used for another request, so a rejected position ends
            // the run instead of sending it around again.
            checkNewListingPosition(seen, page.continuationToken);
            count += static_cast<std::int64_t>(page.objects.size());
            for (const auto& object : page.objects)
                size = core::addSizes(size, object.size);
            job->report(JobProgress{count, 0, bucket.name});
            // With several runs going, each reports to its own job, but just the newest may write
            // the shared progress fields; otherwise their counts would alternate there.
            if (showsProgress()) {
                largeBuckets_->reportIndexed(count, size);
            }
            continuation = page.continuationToken;
            // The next page is on its way while this one is written: the server, not the database,
            // sets the pace.
            if (continuation)
                nextPage = context.listObjectsPage(bucket.name, continuation, token);
            auto insertObjectsTask =
                repository->insertObjects(std::move(page.objects), staging, id, interval);
            co_await std::move(insertObjectsTask);
            if (!owns())
                throw core::CancellationError();
            // As soon as the first page is stored, the bucket can be shown from the database while
            // the rest arrives. This is done once, and not when an older, complete index is on
            // screen.
            if (first) {
                first = false;
                if (!replacesIndex && isStillSelected(bucket.name, id)) {
                    objects_ = {};
                    fileTree_ = {};
                    largeBuckets_->startPaging();
                    listingFailure_ = std::nullopt;
                    isLoadingObjects_ = false;
                    auto reloading = reloadDatabasePage();
                    co_await std::move(reloading);
                    if (!owns())
                        throw core::CancellationError();
                }
            }
        } while (continuation);
        // What the application changed while the run listed may be missing from its pages, or still in them.
        if (!owns())
            throw core::CancellationError();
        // Removals come before puts, because an emptying deletes all staged rows: after the puts
        // it would also delete what was uploaded since.
        bool emptied = false;
        if (std::vector<std::string> removed = localRemovalsSince(key, inFlight.since(), emptied);
            emptied || !removed.empty()) {
            auto deletingTask = emptied ? repository->deleteAllObjects(staging, id)
                                        : repository->deleteObject(std::move(removed), staging, id);
            co_await std::move(deletingTask);
            if (!owns())
                throw core::CancellationError();
        }
        if (std::vector<S3ObjectSummary> uploaded = localChangesSince(key, inFlight.since()); !uploaded.empty()) {
            auto upsertingTask = repository->upsertObjects(std::move(uploaded), staging, id, interval);
            co_await std::move(upsertingTask);
        }
        // The digests of the large folder levels are made once, when every row is in.
        auto adoptingTask = repository->adoptStagedIndex(bucket.name, id);
        co_await std::move(adoptingTask);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A stopped run ends here whatever else happened and without an error notice. The mark of a
    // first run stays at large but not indexed, so the bucket is offered for loading again.
    if (!owns()) {
        // A stopped run's rows go, unless a newer run of the same bucket writes there now.
        const std::shared_ptr<Job> newest = jobs_->find(JobKind::largeBucketIndex, key);
        if (!newest || newest == job || !buildsLargeBucketIndex(*newest))
            repository->deleteAllObjects(staging, id);
        job->finish(job->outcomeOf(failure, count));
        settleLargeBucketProgress();
        co_return;
    }
    if (failure) {
        repository->deleteAllObjects(staging, id);
        // A failed first run takes its partial pages off the screen and leaves the reason in their
        // place. A failed rebuild changes nothing there, since the earlier index is intact.
        if (!replacesIndex && isStillSelected(bucket.name, id) && largeBuckets_->isPaging()) {
            largeBuckets_->stopPaging();
            largeBuckets_->clearPage();
            listingFailure_ = describe(failure);
        }
        std::optional<JobNotice> notice;
        if (!isCancellation(failure))
            notice = JobNotice{NotificationType::error, QStringLiteral("Failed to index bucket"),
                               QString::fromStdString(describe(failure))};
        job->finish(job->outcomeOf(failure, count), std::move(notice));
        isLoadingObjects_ = false;
        settleLargeBucketProgress();
        co_return;
    }

    // A bucket that had an index keeps its recorded state and gets a new date. For a first run the
    // state is written anew as large and indexed.
    if (replacesIndex)
        markLargeBucketIndexed(bucket, id);
    else
        setLargeBucketState(true, true, bucket, id);
    std::optional<ObjectRepository::Totals> totals;
    try {
        auto fetchTotalsTask = repository->fetchTotals(bucket.name, id);
        totals = co_await std::move(fetchTotalsTask);
    } catch (const std::exception&) {
        // Without the index totals the figures stay as they are.
    }
    if (!self)
        co_return;
    if (totals) {
        // The totals are read from the index, not taken from the run's own count. That count
        // covers the rows as listed: with 5000 listed, 3 deleted and 1 uploaded meanwhile, the
        // index holds 4998.
        const BucketMetrics metrics{totals->rowCount, totals->totalSize, listingNow()};
        bucketMetricsStore_.modify([&](auto& store) { store[key] = metrics; });
        storeBucketMetrics(bucket.name, id, metrics);
    }
    // The bucket on show is paged from the finished index before the run says it has ended: until then
    // the page may still be the first one the run wrote.
    if (isStillSelected(bucket.name, id)) {
        // The user may have opened the bucket, or come back to it, during the run, in which case
        // it is not being paged yet.
        if (!largeBuckets_->isPaging()) {
            objects_ = {};
            fileTree_ = {};
            largeBuckets_->startPaging();
            listingFailure_ = std::nullopt;
            isLoadingObjects_ = false;
        }
        auto reloading = reloadDatabasePage();
        co_await std::move(reloading);
        if (!self)
            co_return;
    }
    // Finished before the progress is settled, because a job still running would keep the progress
    // on show.
    job->finish(JobOutcome::done(count));
    settleLargeBucketProgress();
}

QCoro::Task<> S3ViewModel::reloadDatabasePage() {
    QPointer<S3ViewModel> self(this);
    // The token makes this the current page request, so the answer to an earlier one is dropped
    // when it arrives. Rows are read again from the start of the list.
    const core::Uuid token = largeBuckets_->beginPageRequest();
    auto fetchDatabasePageTask = fetchDatabasePage(0, databasePageSize, token);
    co_await std::move(fetchDatabasePageTask);
    // The totals are refreshed just by the request that is still current, so an overtaken one does
    // not count the whole bucket for nothing.
    if (self && largeBuckets_->isCurrentPageRequest(token))
        co_await refreshBucketMetricsFromDatabase();
}

QCoro::Task<> S3ViewModel::loadDatabasePage(std::int64_t offset, std::int64_t limit) {
    // Reads another stretch of the same list, such as offset 2000 with limit 1000. The totals are
    // left alone, as scrolling does not change them.
    const core::Uuid token = largeBuckets_->beginPageRequest();
    auto fetchDatabasePageTask = fetchDatabasePage(offset, limit, token);
    co_await std::move(fetchDatabasePageTask);
}

QCoro::Task<> S3ViewModel::fetchDatabasePage(std::int64_t offset, std::int64_t limit, core::Uuid token) {
    QPointer<S3ViewModel> self(this);
    if (!selectedBucket_.get() || !currentDataSource_.get())
        co_return;
    const std::string bucketName = selectedBucket_.get()->name;
    const core::Uuid id = currentDataSource_.get()->id;
    // The pages of an index still being built are shown while its run goes on (the sheet says so).
    const bool indexing = isBuildingLargeBucketIndex(bucketName, id);
    const bool indexed = isLargeBucketIndexed(bucketName, id);
    // With neither a finished index nor one being built there are no rows to read. This also
    // covers a bucket whose run was stopped.
    if (!indexed && !indexing)
        co_return;
    // A first run's pages are read where the run writes them.
    const std::string scopeName = indexed ? bucketName : ObjectRepository::stagingName(bucketName);

    ObjectRepository::PageRequest request;
    request.offset = offset;
    request.limit = limit;
    // Sorting is left to the database, because just one page is in memory: sorting that page alone
    // would not give the order of the whole bucket.
    switch (sortType_.get().kind()) {
    case SortType::name:
        request.sortColumn = ObjectRepository::SortColumn::name;
        break;
    case SortType::size:
        request.sortColumn = ObjectRepository::SortColumn::size;
        break;
    case SortType::type:
        request.sortColumn = ObjectRepository::SortColumn::fileExtension;
        break;
    case SortType::modified:
        request.sortColumn = ObjectRepository::SortColumn::modified;
        break;
    }
    request.sortDirection = sortOrder_.get() == SortOrder::descending
                                ? ObjectRepository::SortDirection::descending
                                : ObjectRepository::SortDirection::ascending;
    // Left unset without a search, so that an empty text is not taken for something to look for.
    if (!searchText().empty())
        request.searchText = searchText();
    request.currentPrefix = currentPrefix_.get();
    // As in a listing held in memory, a search finds names in every folder below the one shown.
    request.searchSubfolders = true;

    ObjectRepository::PageResult result;
    std::exception_ptr failure;
    try {
        auto cacheDataTask = cacheData().objectRepository().fetchPage(scopeName, id, request);
        result = co_await std::move(cacheDataTask);
    } catch (...) {
        failure = std::current_exception();
    }
    // Three things may have changed while the page was read: the view model may be gone, a newer
    // request may have been made, or another bucket selected. In each case the result, or its
    // error, is dropped.
    if (!self || !largeBuckets_->isCurrentPageRequest(token) || !isStillSelected(bucketName, id))
        co_return; // an older request, or another bucket by now
    if (failure) {
        notificationManager_->error(QStringLiteral("Failed to load page"),
                                    QString::fromStdString(describe(failure)));
        isLoadingObjects_ = false;
        co_return;
    }
    // The figures first: the rows read them as they are shown.
    databasePageFiguresBucket_ = bucketCacheKey(id, bucketName);
    databasePageFolderFigures_ = std::move(result.folderFigures);
    largeBuckets_->showPage(std::move(result.objects), result.totalCount);
    // Assigning the empty tree again would tell the file list the tree changed, and it would go back
    // to the first page.
    if (!fileTree_->empty())
        fileTree_ = {};
    isLoadingObjects_ = false;
}

QCoro::Task<> S3ViewModel::refreshBucketMetricsFromDatabase() {
    QPointer<S3ViewModel> self(this);
    if (!selectedBucket_.get() || !currentDataSource_.get())
        co_return;
    const std::string bucketName = selectedBucket_.get()->name;
    const core::Uuid id = currentDataSource_.get()->id;
    if (!isLargeBucketIndexed(bucketName, id))
        co_return;
    std::optional<ObjectRepository::Totals> totals;
    try {
        auto cacheDataTask = cacheData().objectRepository().fetchTotals(bucketName, id);
        totals = co_await std::move(cacheDataTask);
    } catch (const std::exception&) {
        // Without the index totals the figures stay as they are.
    }
    // The bucket is compared once more after the read, so that figures are not stored for one the
    // user has already left.
    if (!self || !totals || !isStillSelected(bucketName, id))
        co_return;
    const BucketMetrics metrics{totals->rowCount, totals->totalSize, listingNow()};
    bucketMetricsStore_.modify([&](auto& store) { store[bucketCacheKey(id, bucketName)] = metrics; });
    storeBucketMetrics(bucketName, id, metrics);
}

// Loads a whole bucket into memory, page by page, and shows and caches it from there, where
// indexing would write rows to the database as it goes. The listing on screen before is put back
// if the load fails or is stopped.
QCoro::Task<> S3ViewModel::loadLargeBucket(S3BucketSummary bucket, core::Uuid dataSourceId) {
    QPointer<S3ViewModel> self(this);
    const auto resetFlags = [&] {
        isLoadingObjects_ = false;
        settleLargeBucketProgress();
    };
    if (!s3Service_) {
        errorMessage_ = std::string(notConnectedText);
        resetFlags();
        co_return;
    }
    // The service in use belongs to the current connection, so a load asked for under another one
    // must not go on: it would list a bucket of that name in the wrong place.
    if (!currentDataSource_.get() || currentDataSource_.get()->id != dataSourceId) {
        resetFlags();
        co_return;
    }
    if (objectEnumerationTask_) {
        objectEnumerationTask_->cancel();
        objectEnumerationTask_.reset();
    }
    const std::string key = bucketCacheKey(dataSourceId, bucket.name);
    // A load is a run of the bucket as an indexing is: it takes over from an earlier run of the same
    // bucket, and the indexing sheet's Cancel stops it.
    const std::shared_ptr<Job> job =
        jobs_->begin(JobKind::largeBucketIndex, OperationScope::take(*this, bucket), loadingJobTitle, key,
                     largeBucketNoticeId);
    if (!job)
        co_return;
    const core::CancellationToken cancel = job->token();
    const ListingInFlight inFlight(*this, key);
    // Kept so that a failed or cancelled load can restore the rows that were on screen when it
    // began.
    const ObjectList previous = objects_.get();
    if (isStillSelected(bucket.name, dataSourceId)) {
        isLoadingObjects_ = true;
        largeBuckets_->startLoading("Loading items...");
        objects_ = {};
    }
    // The old totals go at once, and no figures are shown for the bucket until the whole of it has
    // been loaded.
    bucketMetricsStore_.modify([&](auto& store) { store.erase(key); });

    const std::shared_ptr<S3BackgroundActor> actor = backgroundActor_;
    // Every page from the connection the load was asked for, whatever the actor is set up for later.
    const std::shared_ptr<S3Service> service = actor->currentService();
    std::vector<S3ObjectSummary> all;
    std::optional<std::string> token;
    core::S3ListingMarkers seen;
    std::exception_ptr failure;
    try {
        do {
            // Tested before each request and again once the page is here, so a stop neither starts
            // another page nor adds one that arrived after it.
            core::throwIfCancelled(cancel);
            QFuture<S3ObjectsPage> listObjectsPageTask =
                service ? S3BackgroundOperationContext(service).listObjectsPage(bucket.name, token, cancel)
                        : actor->listObjectsPage(bucket.name, token, cancel);
            S3ObjectsPage page = co_await std::move(listObjectsPageTask);
            if (!self)
                co_return;
            core::throwIfCancelled(cancel);
            checkNewListingPosition(seen, page.continuationToken);
            all.insert(all.end(), page.objects.begin(), page.objects.end());
            job->report(JobProgress{static_cast<std::int64_t>(all.size()), 0, bucket.name});
            // The job gets its count in any case. The progress on screen is updated just for the
            // bucket selected, and by the newest run, as others may be going on beside it.
            if (isStillSelected(bucket.name, dataSourceId) && shownLargeBucketJob() == job) {
                largeBuckets_->reportLoaded(static_cast<std::int64_t>(all.size()),
                                            "Items loaded: " + std::to_string(all.size()));
            }
            token = page.continuationToken;
        } while (token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        if (!isCancellation(failure)) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                recordError("bucket.load_large", &error);
            } catch (...) {
                recordError("bucket.load_large", nullptr);
            }
        }
        // The load's failure has its own toast (with its retry), not the job's.
        job->finish(job->outcomeOf(failure, static_cast<std::int64_t>(all.size())));
        // The earlier rows go back just to the bucket they came from. If another one is selected
        // by now, its list and its loading state are left alone.
        if (isStillSelected(bucket.name, dataSourceId)) {
            objects_ = previous;
            resetFlags();
        }
        if (!isCancellation(failure))
            showLoadFilesFailed(bucket.name, dataSourceId, describe(failure));
        co_return;
    }
    // Ended before the progress is settled, which would otherwise still find this job running. The
    // count is read here too, as the rows are moved away two lines further on.
    job->finish(JobOutcome::done(static_cast<std::int64_t>(all.size())));
    dismissLoadFilesFailed(*this, bucket.name, dataSourceId);
    // Applied once, at the end: uploads, deletions and renames made during the load change the
    // listing before it is shown and cached.
    const ObjectList listing = inFlight.overlay(std::move(all));
    if (isStillSelected(bucket.name, dataSourceId)) {
        // The whole bucket is in memory now: it is shown from there, not from database pages.
        largeBuckets_->stopPaging();
        largeBuckets_->clearPage();
        objects_ = listing;
        listingFailure_ = std::nullopt;
        rebuildObjectIndex();
        resetFlags();
        rebuildFileTree();
    }
    const TimePoint now = listingNow();
    objectCache_[key] = listing;
    objectCacheMetadata_[key] = CacheMetadata{now, now + seconds(sevenDays), dataSourceId};
    if (incompleteListingKeys_.erase(key))
        emit objectsChanged();
    // The state is set before the listing is saved, since the save takes its lifetime from the
    // large mark: a year instead of an hour. The incomplete mark had to go first for the same
    // reason, as a listing that carries it is not stored.
    if (isLargeBucket(bucket.name, dataSourceId))
        markLargeBucketIndexed(bucket, dataSourceId);
    else
        setLargeBucketState(true, true, bucket, dataSourceId);
    persistObjectCache(bucket.name, dataSourceId);
    updateBucketMetricsFromObjects(listing, bucket.name, dataSourceId);
}

} // namespace ferrowyn
