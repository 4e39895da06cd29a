/*
 * Reads JSON documents from the defaults, decodes them into model objects and passes these one at
 * a time to the cache manager. The free functions turn a document into a container or into
 * nothing, and the manager's coroutines loop over what was decoded. Control runs from the
 * completion check through the bucket, object and metrics steps to the two writes that record
 * success. Failures have two scopes: a bad document or a failed save is dropped quietly, while an
 * unavailable store travels up through every level and keeps the completion entries unwritten.
 */
#include "app/cache/CacheMigrationManager.h"

#include "app/cache/CacheDataManager.h"
#include "app/cache/CacheStoreError.h"
#include "app/model/BucketMetrics.h"
#include "app/model/CacheMetadata.h"
#include "app/model/S3BucketSummary.h"
#include "app/model/S3ObjectSummary.h"
#include "app/services/AnalyticsErrorCapture.h"
#include "app/services/UserDefaults.h"
#include "core/JsonCoding.h"

#include <QCoro/QCoroFuture>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ferrowyn {

namespace {

using Json = nlohmann::json;
using TimePoint = std::chrono::system_clock::time_point;

std::optional<Json> readDocument(UserDefaults& defaults, const char* key) {
    const std::optional<QByteArray> data = defaults.data(QString::fromLatin1(key));
    if (!data)
        return std::nullopt;
    // The last argument turns parse exceptions off, so malformed text gives a discarded value,
    // which must be tested before use.
    Json document = Json::parse(data->constBegin(), data->constEnd(), nullptr, false);
    if (document.is_discarded())
        return std::nullopt;
    return document;
}

// A map whose keys are UUIDs is coded as one array alternating key and value.
template <typename Value, typename Decode>
std::optional<std::vector<std::pair<core::Uuid, Value>>> decodeUuidMap(const std::optional<Json>& document,
                                                                       Decode decode) {
    // An odd length means some key has no value, so the pairing can't be relied on and nothing is
    // decoded.
    if (!document || !document->is_array() || document->size() % 2 != 0)
        return std::nullopt;
    std::vector<std::pair<core::Uuid, Value>> entries;
    try {
        // With [k0, v0, k1, v1] the size is 4, so i takes 0 and 2 and element i + 1 is always in
        // range.
        for (std::size_t i = 0; i < document->size(); i += 2) {
            const Json& key = (*document)[i];
            const auto id = key.is_string() ? core::Uuid::parse(key.get<std::string>()) : std::nullopt;
            // One bad key gives up the whole document, not just its pair; a decoder that throws
            // has the same effect through the handler below.
            if (!id)
                return std::nullopt;
            entries.emplace_back(*id, decode((*document)[i + 1]));
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return entries;
}

// All or nothing, like decodeUuidMap: one value that fails to decode discards the entries already
// read.
template <typename Value, typename Decode>
std::optional<std::map<std::string, Value>> decodeNameMap(const std::optional<Json>& document,
                                                          Decode decode) {
    if (!document || !document->is_object())
        return std::nullopt;
    std::map<std::string, Value> entries;
    try {
        for (const auto& [name, value] : document->items())
            entries.emplace(name, decode(value));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return entries;
}

// Throws instead of returning an empty list, so that a malformed value isn't taken for a bucket
// without content. It runs inside the try blocks of the two map decoders, which turn the exception
// into an absent result.
template <typename T> std::vector<T> decodeList(const Json& value) {
    if (!value.is_array())
        throw core::json::DecodingError("expected a list");
    std::vector<T> list;
    for (const Json& element : value)
        list.push_back(T::fromJson(element));
    return list;
}

// "<connection UUID>:<bucket name>"; the bucket name keeps any later colon.
std::optional<std::pair<core::Uuid, std::string>> splitEntryName(const std::string& name) {
    // The first colon is the separator, since a UUID holds none: "<uuid>:a:b" gives the name
    // "a:b". Nothing after the colon gives an empty name, which is still accepted.
    const std::size_t colon = name.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    const auto id = core::Uuid::parse(std::string_view(name).substr(0, colon));
    if (!id)
        return std::nullopt;
    return std::pair{*id, name.substr(colon + 1)};
}

// A failed save skips its entry, but a store that never opened would skip them all and still mark
// the migration done: that fails the step so the next start tries again.
void rethrowIfStoreUnavailable(const std::exception_ptr& failure) {
    // Rethrowing is the way to get at the type of a stored exception. The pointer must not be
    // null, which callers check first. The bare throw below leaves the function, as a sibling
    // handler doesn't catch it.
    try {
        std::rethrow_exception(failure);
    } catch (const CacheStoreError& error) {
        if (error.kind() == CacheStoreError::Kind::unavailable)
            throw;
    } catch (...) {
        // Any other failure skips only its entry.
    }
}

} // namespace

CacheMigrationManager::CacheMigrationManager()
    : CacheMigrationManager(UserDefaults::standard(), CacheDataManager::shared()) {}

// Both references are kept, not owned, and are used again after each suspension, so they and this
// object must outlive a running task. An empty clock is replaced by the system clock, so clock_
// can be called without a check.
CacheMigrationManager::CacheMigrationManager(UserDefaults& userDefaults, CacheDataManager& cacheManager,
                                             Clock clock)
    : userDefaults_(userDefaults), cacheManager_(cacheManager),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

bool CacheMigrationManager::isMigrationCompleted() const {
    const QVariant completed = userDefaults_.value(QString::fromLatin1(migrationCompletedKey));
    const QVariant version = userDefaults_.value(QString::fromLatin1(migrationVersionKey));
    // Both entries must be present. A recorded version above the current one also counts as
    // completed, while raising currentMigrationVersion makes an older record run again.
    return completed.isValid() && completed.toBool() && version.isValid() &&
           version.toInt() >= currentMigrationVersion;
}

QCoro::Task<void> CacheMigrationManager::performMigrationIfNeeded() {
    if (isMigrationCompleted())
        co_return;
    std::exception_ptr failure;
    try {
        co_await performMigration();
    } catch (const std::exception& error) {
        reportMigrationError(error, "performMigrationIfNeeded");
        failure = std::current_exception();
    }
    // Leaves before the two writes below, which is what lets the next start try again.
    if (failure)
        std::rethrow_exception(failure);
    // The version goes last; if only the first write takes place, isMigrationCompleted() still
    // answers false.
    userDefaults_.setValue(QString::fromLatin1(migrationCompletedKey), true);
    userDefaults_.setValue(QString::fromLatin1(migrationVersionKey), currentMigrationVersion);
}

QCoro::Task<void> CacheMigrationManager::performMigration() {
    using Step = QCoro::Task<void> (CacheMigrationManager::*)();
    const std::pair<Step, const char*> steps[] = {
        {&CacheMigrationManager::migrateBucketCache, "migrateBucketCache"},
        {&CacheMigrationManager::migrateObjectCache, "migrateObjectCache"},
        {&CacheMigrationManager::migrateBucketMetrics, "migrateBucketMetrics"},
    };
    // A failing step keeps the later ones from starting. Its error is reported here under the
    // step's name and, when the run came from performMigrationIfNeeded(), once more there.
    for (const auto& [step, name] : steps) {
        std::exception_ptr failure;
        try {
            co_await (this->*step)();
        } catch (const std::exception& error) {
            reportMigrationError(error, name);
            failure = std::current_exception();
        }
        if (failure)
            std::rethrow_exception(failure);
    }
}

// Turns a stored expiry moment into the seconds left from now. An expiry 10 minutes ahead gives
// 600 and one equal to now gives 0; a past or absent expiry gives a fresh hour, 3600.
double CacheMigrationManager::expiryInterval(const std::optional<TimePoint>& expiresAt) const {
    const TimePoint now = clock_();
    if (expiresAt && now <= *expiresAt)
        return std::chrono::duration<double>(*expiresAt - now).count();
    return 3600;
}

QCoro::Task<void> CacheMigrationManager::migrateBucketCache() {
    const auto buckets = decodeUuidMap<std::vector<S3BucketSummary>>(
        readDocument(userDefaults_, bucketCacheKey),
        [](const Json& value) { return decodeList<S3BucketSummary>(value); });
    if (!buckets)
        co_return;
    // Metadata is optional: without it each list is still saved, with the default interval.
    const auto metadata =
        decodeUuidMap<CacheMetadata>(readDocument(userDefaults_, bucketCacheMetadataKey),
                                     [](const Json& value) { return CacheMetadata::fromJson(value); });
    for (const auto& [id, list] : *buckets) {
        std::optional<TimePoint> expiresAt;
        // The pairs are a plain list, so this scans them all; if an id occurs twice, the last
        // expiry wins.
        if (metadata)
            for (const auto& [metadataId, entry] : *metadata)
                if (metadataId == id)
                    expiresAt = entry.expiresAt;
        std::exception_ptr failure;
        try {
            co_await cacheManager_.saveBuckets(list, id, expiryInterval(expiresAt));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            rethrowIfStoreUnavailable(failure);
    }
}

QCoro::Task<void> CacheMigrationManager::migrateObjectCache() {
    const auto objects = decodeNameMap<std::vector<S3ObjectSummary>>(
        readDocument(userDefaults_, objectCacheKey),
        [](const Json& value) { return decodeList<S3ObjectSummary>(value); });
    if (!objects)
        co_return;
    const auto metadata =
        decodeNameMap<CacheMetadata>(readDocument(userDefaults_, objectCacheMetadataKey),
                                     [](const Json& value) { return CacheMetadata::fromJson(value); });
    for (const auto& [name, list] : *objects) {
        const auto split = splitEntryName(name);
        // A name that can't be split skips only its own entry, unlike a bad key in decodeUuidMap.
        if (!split)
            continue;
        std::optional<TimePoint> expiresAt;
        // Metadata is looked up by the full unsplit name, since both documents use the same keys.
        if (metadata)
            if (const auto found = metadata->find(name); found != metadata->end())
                expiresAt = found->second.expiresAt;
        std::exception_ptr failure;
        try {
            co_await cacheManager_.saveObjects(list, split->second, split->first, expiryInterval(expiresAt));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            rethrowIfStoreUnavailable(failure);
    }
}

// Metrics have no metadata document, and their save takes no expiry interval.
QCoro::Task<void> CacheMigrationManager::migrateBucketMetrics() {
    const auto metrics =
        decodeNameMap<BucketMetrics>(readDocument(userDefaults_, bucketMetricsStorageKey),
                                     [](const Json& value) { return BucketMetrics::fromJson(value); });
    if (!metrics)
        co_return;
    for (const auto& [name, entry] : *metrics) {
        const auto split = splitEntryName(name);
        if (!split)
            continue;
        std::exception_ptr failure;
        try {
            co_await cacheManager_.saveBucketMetrics(entry, split->second, split->first);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            rethrowIfStoreUnavailable(failure);
    }
}

void CacheMigrationManager::reportMigrationError(const std::exception& error, std::string_view context) {
    std::string safe(context);
    for (const std::string_view word : {std::string_view("dataSourceId"), std::string_view("bucketName")}) {
        // Searching resumes 10 characters on, the length of "[REDACTED]", so the inserted text is
        // not scanned again. It replaces these literal words: "load bucketName" becomes "load
        // [REDACTED]".
        for (std::size_t at = safe.find(word); at != std::string::npos; at = safe.find(word, at + 10))
            safe.replace(at, word.size(), "[REDACTED]");
    }
    captureAnalyticsError(error, "cache_migration",
                          AnalyticsProperties{{"migration_context", safe},
                                              {"migration_version", std::int64_t{currentMigrationVersion}}},
                          AnalyticsLevel::error, std::nullopt, std::string("migration"));
}

} // namespace ferrowyn
