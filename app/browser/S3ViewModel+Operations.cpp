// Operations of the browser: create, delete, empty and rename buckets and objects, start downloads,
// clear the cache and reset the application.
#include "app/browser/S3ViewModel.h"

#include "app/jobs/OperationScope.h"
#include "app/storage/PoolFuture.h"
#include "app/storage/ProcessPools.h"

#include "app/cache/CacheDataManager.h"
#include "app/cache/ObjectRepository.h"
#include "app/connections/ConnectionStatus.h"
#include "app/diagnostics/ConnectionLogManager.h"
#include "app/move/S3MoveCoordinator.h"
#include "app/move/S3MoveJournalStore.h"
#include "app/preview/ImageCache.h"
#include "app/services/AppSettingsManager.h"
#include "app/services/ApplicationFolders.h"
#include "app/services/CopyFolders.h"
#include "app/services/KeychainHelper.h"
#include "app/services/NotificationManager.h"
#include "app/services/UITestEnvironment.h"
#include "app/services/UserDefaults.h"
#include "app/storage/S3ListingPosition.h"
#include "app/storage/S3MovePlan.h"
#include "app/storage/S3ObjectVersion.h"
#include "app/storage/StorageCapabilities.h"
#include "core/S3ClientError.h"
#include "core/S3Copier.h"
#include "core/S3Deleter.h"
#include "core/S3Endpoint.h"
#include "core/S3ObjectTransferError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QThread>
#include <QThreadPool>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>

namespace ferrowyn {

namespace {

using core::isCancellation;

// A progress text whose noun agrees with its count.
QString countText(const QString& one, const QString& many, qint64 count) {
    return (count == 1 ? one : many).arg(count);
}

constexpr const char* notConnectedText = "Not connected to any S3 connection.";
constexpr const char* moveRunningText = "Wait for the move to finish";
constexpr const char* existingNameText = "An item with that name already exists.";
constexpr double listingCacheLifetime = 604800; // seven days in memory
constexpr double databaseListingLifetime = 3600;

// Blocking storage work of the operations: threads of their own, so a long deletion or rename never
// waits behind the listing's calls. Never destroyed, like the storage pool.
QThreadPool& operationsPool() {
    static QThreadPool& pool = makeProcessPool(std::max(4, QThread::idealThreadCount()));
    return pool;
}

template <typename Work> auto runOff(Work work) {
    return runOnPool(operationsPool(), std::move(work));
}

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

bool isFolderKey(const std::string& key) {
    return key.ends_with('/');
}

// The error's user-facing text: its own for a storage error, else the service's classification.
std::string userFacingText(const std::exception& error) {
    if (const auto* service = dynamic_cast<const S3ServiceError*>(&error))
        return service->errorDescription();
    try {
        return S3Service::friendlyErrorMessage(error).errorDescription();
    } catch (const core::CancellationError&) {
        return error.what();
    }
}

std::string trimmed(std::string_view text) {
    const auto isBlank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// The context, one space and the error's text; either alone when the other is empty.
std::string contextualErrorText(const std::exception& error, std::string_view context) {
    const std::string text = trimmed(userFacingText(error));
    const std::string head = trimmed(context);
    if (text.empty())
        return head;
    if (head.empty())
        return text;
    return head + " " + text;
}

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return userFacingText(e);
    } catch (...) {
        return "Unknown error";
    }
}

// Every key the server holds under the prefix, page by page.
std::vector<S3ObjectSummary> listPrefix(S3Service& service, const std::string& bucket,
                                        const std::string& prefix, const core::CancellationToken& cancel) {
    std::vector<S3ObjectSummary> all;
    std::optional<std::string> token;
    core::S3ListingMarkers seen;
    do {
        core::throwIfCancelled(cancel);
        S3ObjectsPage page = service.listObjectsPage(bucket, prefix, token, cancel);
        std::move(page.objects.begin(), page.objects.end(), std::back_inserter(all));
        token = page.isTruncated ? page.continuationToken : std::nullopt;
        checkNewListingPosition(seen, token);
    } while (token);
    return all;
}

bool versioningAvailable(const std::optional<std::string>& endpoint) {
    const std::optional<std::string_view> view = endpoint;
    return StorageCapabilities::forEndpoint(view).versioningSupport == VersioningSupport::probe;
}

S3ObjectSummary withKey(S3ObjectSummary object, std::string key) {
    object.key = std::move(key);
    return object;
}

} // namespace

// Shared steps

bool S3ViewModel::isNotFoundError(const std::exception& error) {
    // A HEAD of a missing key answers 404 without a body, so without a code.
    if (const auto response = S3ServiceError::responseOf(error))
        return response->status == 404 && (!response->code || *response->code == "NoSuchKey");
    if (const auto* service = dynamic_cast<const S3ServiceError*>(&error)) {
        if (const auto* http = std::get_if<S3ServiceError::HttpError>(&service->value()))
            return http->statusCode == 404;
        if (const auto* wrapped = std::get_if<S3ServiceError::Wrapped>(&service->value()))
            return isNotFoundError(*wrapped->inner);
    }
    return false;
}

QCoro::Task<> S3ViewModel::createFolderMarkerIfConnected(std::string key, std::string bucketName) {
    const std::shared_ptr<S3Service> service = s3Service_;
    if (!service)
        co_return;
    auto folderCreation = runOff([service, key, bucketName] { service->createFolder(key, bucketName); });
    co_await folderCreation;
}

// Buckets

namespace {

// Whether the bucket holds, or may hold, old versions. A state that cannot be read counts as none.
QCoro::Task<bool> bucketIsVersioned(std::shared_ptr<S3Service> service, std::string bucket) {
    if (!service || !versioningAvailable(service->credentials().endpoint))
        co_return false;
    try {
        auto versioningRead = runOff([service, bucket] { return service->getBucketVersioning(bucket); });
        const BucketVersioningState state = co_await versioningRead;
        co_return BucketVersioningState::isEnabledOrSuspended(state);
    } catch (const std::exception&) {
        co_return false;
    }
}

} // namespace

QCoro::Task<> S3ViewModel::deleteBucket(S3BucketSummary bucket, bool recordEventFlag, bool showSuccess,
                                        bool refreshAfter) {
    if (recordEventFlag)
        recordEvent("bucket.delete");
    const OperationScope scope = OperationScope::take(*this, bucket);
    const std::shared_ptr<S3Service> service = scope.service;
    if (!service)
        throw S3ServiceError::authenticationError("No S3 service available");
    if (scope.connection && isMoveBlockingBucket(bucket.name, scope.connection->id))
        throw S3ServiceError::validationError("Wait for the move to finish.");

    QPointer<S3ViewModel> self(this);
    const QString title = QStringLiteral("Deleting bucket");
    notificationManager_->progress(title, QStringLiteral("Checking bucket contents"), 0.0);
    std::exception_ptr failure;
    try {
        auto bucketIsVersionedTask = bucketIsVersioned(service, bucket.name);
        const bool versioned = co_await std::move(bucketIsVersionedTask);
        if (versioned) {
            notificationManager_->progress(title, QStringLiteral("Deleting all versions"), std::nullopt);
            auto versionsPurge = runOff([service, name = bucket.name, self] {
                service->purgeAllVersions(name, "", [self](int count) {
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(),
                        [self, count] {
                            if (self)
                                self->notificationManager_->progress(
                                    QStringLiteral("Deleting bucket"),
                                    countText(QStringLiteral("Deleted %1 version"),
                                              QStringLiteral("Deleted %1 versions"), count),
                                    std::nullopt);
                        },
                        Qt::QueuedConnection);
                });
            });
            co_await versionsPurge;
        }
        auto remainingListing = runOff([service, name = bucket.name] { return service->listObjects(name); });
        const std::vector<S3ObjectSummary> remaining = co_await remainingListing;
        if (!remaining.empty()) {
            const auto n = static_cast<qint64>(remaining.size());
            notificationManager_->progress(
                title,
                countText(QStringLiteral("Deleting %1 object"), QStringLiteral("Deleting %1 objects"), n),
                0.1);
            std::vector<std::string> keys;
            keys.reserve(remaining.size());
            for (const S3ObjectSummary& object : remaining)
                keys.push_back(object.key);
            qint64 k = 0;
            // Through the batch deleter: up to 1000 keys a request where the server takes DeleteObjects.
            for (std::vector<std::string>& batch : core::S3Deleter::batches(keys)) {
                const auto size = static_cast<qint64>(batch.size());
                auto batchDeletion = runOff(
                    [service, batch = std::move(batch), name = bucket.name] { service->deleteFiles(batch, name); });
                co_await batchDeletion;
                if (!self)
                    co_return;
                k += size;
                notificationManager_->progress(title,
                                               (n == 1 ? QStringLiteral("Deleted %1/%2 object")
                                                       : QStringLiteral("Deleted %1/%2 objects"))
                                                   .arg(k)
                                                   .arg(n),
                                               0.1 + 0.8 * static_cast<double>(k) / static_cast<double>(n));
            }
        }
        notificationManager_->progress(title, QStringLiteral("Removing bucket"), 0.9);
        auto bucketDeletion = runOff([service, name = bucket.name] { service->deleteBucket(name); });
        co_await bucketDeletion;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            recordError("bucket.delete", &error);
        }
        notificationManager_->error(QStringLiteral("Failed to delete bucket"), qs(describe(failure)));
        std::rethrow_exception(failure);
    }

    // The bucket is gone from the connection it was deleted on, whichever is current now; a connection
    // removed or edited meanwhile keeps nothing of it.
    if (scope.connectionExists(*this)) {
        const core::Uuid c = scope.connection->id;
        const std::string key = scope.cacheKey(bucket.name);
        if (auto it = bucketCache_.find(c); it != bucketCache_.end()) {
            std::erase_if(it->second, [&](const S3BucketSummary& b) { return b.name == bucket.name; });
            persistBucketCache(c);
            if (scope.connectionIsCurrent(*this) && buckets_->size() != it->second.size())
                buckets_ = it->second;
        }
        bucketCustomDomains_.erase(key);
        persistBucketCustomDomains();
        objectCache_.erase(key);
        objectCacheMetadata_.erase(key);
        bucketMetricsStore_.modify([&](auto& store) { store.erase(key); });
        if (largeBuckets_->forgetState(key))
            persistLargeBucketStates();
        cacheData().saveObjects({}, bucket.name, c, databaseListingLifetime);
        if (isStillSelected(bucket.name, c)) {
            selectedBucket_ = std::nullopt;
            objects_ = {};
            rebuildFileTree();
        }
    }
    if (refreshAfter && scope.connectionIsCurrent(*this)) {
        auto refreshing = refreshBuckets();
        co_await std::move(refreshing);
    }
    if (self && showSuccess)
        notificationManager_->success(QStringLiteral("Bucket deleted"));
}

QCoro::Task<> S3ViewModel::emptyBucket(S3BucketSummary bucket, std::int64_t expectedObjectCount,
                                       bool recount) {
    recordEvent("bucket.empty");
    const OperationScope scope = OperationScope::take(*this, bucket);
    const std::shared_ptr<S3Service> service = scope.service;
    if (!service)
        throw S3ServiceError::authenticationError("No S3 service available");
    const std::optional<DataSource>& connection = scope.connection;
    if (!connection)
        throw S3ServiceError::authenticationError("No connection selected");
    if (isMoveBlockingBucket(bucket.name, connection->id))
        throw S3ServiceError::validationError("Wait for the move to finish.");

    QPointer<S3ViewModel> self(this);
    const std::shared_ptr<Job> job =
        jobs_->begin(JobKind::emptyBucket, scope, QStringLiteral("Emptying bucket"),
                     scope.cacheKey(bucket.name), NotificationManager::defaultId);
    const core::CancellationToken stop = job->token();
    const std::weak_ptr<Job> weakJob = job;
    const auto context = std::make_shared<S3BackgroundOperationContext>(service);
    std::int64_t total = 0; // files deleted, where they are counted
    bool changed = false;   // the server was asked to delete something
    std::exception_ptr failure;
    try {
        std::optional<std::int64_t> count;
        if (recount) {
            try {
                // Counted page by page, holding one page at a time.
                auto objectCount = runOff([service, name = bucket.name, stop] {
                    std::int64_t total = 0;
                    std::optional<std::string> token;
                    core::S3ListingMarkers seen;
                    do {
                        const S3ObjectsPage page = service->listObjectsPage(name, "", token, stop);
                        total += static_cast<std::int64_t>(page.objects.size());
                        token = page.isTruncated ? page.continuationToken : std::nullopt;
                        checkNewListingPosition(seen, token);
                    } while (token);
                    return total;
                });
                count = co_await objectCount;
            } catch (const std::exception&) {
                // No count: the run goes on without one.
            }
            if (!self)
                co_return;
            core::throwIfCancelled(stop);
        } else {
            count = expectedObjectCount;
        }
        auto bucketIsVersionedTask = bucketIsVersioned(service, bucket.name);
        const bool versioned = co_await std::move(bucketIsVersionedTask);
        if (!self)
            co_return;
        core::throwIfCancelled(stop);

        std::optional<S3ObjectsPage> firstPage;
        if (count && *count == 0 && !versioned) {
            // A count of 0 may be stale: only the server's own empty answer says the bucket is empty.
            auto listObjectsPageTask = context->listObjectsPage(bucket.name, std::nullopt, stop);
            firstPage = co_await std::move(listObjectsPageTask);
            if (!self)
                co_return;
            if (firstPage->objects.empty() && !firstPage->continuationToken) {
                job->finish(JobOutcome::done(0),
                            JobNotice::of(NotificationType::info, QStringLiteral("Bucket is already empty")));
                co_return;
            }
            count.reset();
        }

        job->showProgress(QStringLiteral("Deleting files"), 0.0);
        changed = true;
        if (versioned) {
            auto allVersionsPurge = runOff([service, name = bucket.name, self, weakJob, stop] {
                service->purgeAllVersions(
                    name, "",
                    [self, weakJob](int n) {
                        QMetaObject::invokeMethod(
                            QCoreApplication::instance(),
                            [self, weakJob, n] {
                                const std::shared_ptr<Job> shown = weakJob.lock();
                                if (self && shown)
                                    shown->showProgress(countText(QStringLiteral("Deleted %1 version"),
                                                                  QStringLiteral("Deleted %1 versions"), n),
                                                        std::nullopt);
                            },
                            Qt::QueuedConnection);
                    },
                    stop);
            });
            co_await allVersionsPurge;
        } else {
            const double d = (count && *count >= 2) ? static_cast<double>(*count) : 1.0;
            std::optional<std::string> token;
            core::S3ListingMarkers seen;
            bool first = true;
            for (;;) {
                S3ObjectsPage page;
                if (first && firstPage)
                    page = std::move(*firstPage);
                else {
                    auto listObjectsPageTask = context->listObjectsPage(bucket.name, token, stop);
                    page = co_await std::move(listObjectsPageTask);
                }
                first = false;
                std::vector<std::string> keys;
                keys.reserve(page.objects.size());
                for (const S3ObjectSummary& object : page.objects)
                    keys.push_back(object.key);
                for (std::vector<std::string>& batch : core::S3Deleter::batches(keys)) {
                    // A batch once sent is completed; a stop takes effect before the next one.
                    core::throwIfCancelled(stop);
                    const auto size = static_cast<std::int64_t>(batch.size());
                    auto deleteFilesTask = context->deleteFiles(std::move(batch), bucket.name);
                    co_await std::move(deleteFilesTask);
                    if (!self)
                        co_return;
                    total += size;
                    job->report(JobProgress{total, count.value_or(0), {}});
                    job->showProgress(countText(QStringLiteral("Deleted %1 file"), QStringLiteral("Deleted %1 files"), total),
                                      std::min(1.0, static_cast<double>(total) / d));
                }
                if (!page.continuationToken)
                    break;
                checkNewListingPosition(seen, page.continuationToken);
                token = page.continuationToken;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        JobOutcome outcome = job->outcomeOf(failure, total);
        if (outcome.kind == JobOutcome::Kind::stopped) {
            // Part of the bucket may be gone: its listing is read from the server again.
            if (changed && scope.connectionExists(*this)) {
                forgetStoredListing(bucket.name, connection->id);
                if (scope.isShown(*this, bucket.name)) {
                    job->finish(std::move(outcome),
                                JobNotice::of(NotificationType::info, QStringLiteral("Emptying cancelled")));
                    auto refreshing = refreshAfterFileOperation(bucket, connection->id);
                    co_await std::move(refreshing);
                    co_return;
                }
            }
            job->finish(std::move(outcome), JobNotice::of(NotificationType::info, QStringLiteral("Emptying cancelled")));
            co_return;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            recordError("bucket.empty", &error);
        } catch (...) {
            // A failure of no known type is not recorded; its toast below still tells it.
        }
        job->finish(std::move(outcome), JobNotice::of(NotificationType::error, QStringLiteral("Failed to empty bucket"),
                                                  qs(describe(failure))));
        std::rethrow_exception(failure);
    }

    const JobNotice emptied = JobNotice::of(NotificationType::success, QStringLiteral("Bucket emptied"));
    // The caches of a connection removed or edited meanwhile are not written again.
    if (!scope.connectionExists(*this)) {
        job->finish(JobOutcome::done(total), emptied);
        co_return;
    }
    const core::Uuid c = connection->id;
    noteBucketEmptied(bucket.name, c);
    const std::string key = bucketCacheKey(c, bucket.name);
    const auto now = Clock::now();
    objectCache_[key] = {};
    objectCacheMetadata_[key] =
        CacheMetadata{now, now + std::chrono::seconds(static_cast<long long>(listingCacheLifetime)), c};
    cacheData().saveObjects({}, bucket.name, c, databaseListingLifetime);
    const BucketMetrics metrics{0, 0, now};
    bucketMetricsStore_.modify([&](auto& store) { store[key] = metrics; });
    persistBucketMetrics(key, metrics);
    if (isLargeBucketIndexed(bucket.name, c)) {
        try {
            auto cacheDatabaseTask = cacheData().objectRepository().deleteAllObjects(bucket.name, c);
            co_await std::move(cacheDatabaseTask);
        } catch (const std::exception&) {
            // The index rows stay; the state below no longer points at them.
        }
        if (!self)
            co_return;
    }
    setLargeBucketState(bucket.name, c, LargeBucketState{false, false, std::nullopt});
    if (isStillSelected(bucket.name, c)) {
        objects_ = {};
        selectedObjectIds_ = {};
        selectedObject_ = std::nullopt;
        previewObject_ = std::nullopt;
        largeBuckets_->stopPaging();
        isLoadingObjects_ = false;
        cachedObjectsById_.clear();
        rebuildFileTree();
    }
    job->finish(JobOutcome::done(total), emptied);
}

QCoro::Task<> S3ViewModel::createBucket(std::string name, bool enableVersioning,
                                        std::optional<int> autoDeleteDays) {
    recordEvent("bucket.create");
    const OperationScope scope = OperationScope::take(*this, std::nullopt);
    const std::shared_ptr<S3Service> service = scope.service;
    if (!service)
        throw S3ServiceError::authenticationError("No S3 service available");
    QPointer<S3ViewModel> self(this);
    try {
        auto bucketCreation = runOff([service, name] { service->createBucket(name); });
        co_await bucketCreation;
    } catch (const std::exception& error) {
        if (self) {
            recordError("bucket.create", &error);
            notificationManager_->error(QStringLiteral("Failed to create bucket"), qs(userFacingText(error)));
        }
        throw;
    }
    if (!self)
        co_return;

    auto applying = applyNewBucketVersioningOptions(enableVersioning, autoDeleteDays, name, service, scope.connection);
    const std::optional<std::string> warning = co_await std::move(applying);
    if (!self)
        co_return;
    const VersionAvailability availability =
        scope.connection ? versioningAvailability(scope.connection->credentials.endpoint, scope.connection->providerName)
                         : versioningAvailability(std::nullopt, std::string());
    const bool versioned = enableVersioning && availability.kind != VersionAvailability::Kind::unsupported;

    // The bucket joins the list of the connection it was created on, whichever is current now. While
    // that connection is current the sidebar shows the list at once and the server's list follows; the
    // connection is not set up again, which would close a bucket the user opened meanwhile.
    if (scope.connectionExists(*this)) {
        const core::Uuid c = scope.connection->id;
        std::vector<S3BucketSummary>& list = bucketCache_[c];
        list.push_back(S3BucketSummary{name, std::nullopt});
        std::sort(list.begin(), list.end(),
                  [](const S3BucketSummary& a, const S3BucketSummary& b) { return a.name < b.name; });
        persistBucketCache(c);
        if (scope.connectionIsCurrent(*this)) {
            buckets_ = list;
            auto refreshing = refreshBucketListInBackground(scope.connection->credentials, c);
            co_await std::move(refreshing);
        }
        if (!self)
            co_return;
    }
    if (warning)
        notificationManager_->warning(
            qs("Bucket created. " + *warning),
            QStringLiteral("Right-click the bucket and choose Versioning to try again."),
            NotificationManager::defaultId, 8);
    else if (versioned)
        notificationManager_->success(QStringLiteral("Bucket created with versioning on"));
    else
        notificationManager_->success(QStringLiteral("Bucket created"));
}

namespace {

// The connection's provider for analytics; the metrics code's fuller naming takes over once merged.
std::string providerOf(const std::optional<DataSource>& connection) {
    return connection ? connection->providerName : std::string();
}

std::string folderKeyIn(const std::string& parentKey, const std::string& name) {
    return parentKey.ends_with('/') ? parentKey + name : parentKey + "/" + name;
}

// Stores the folder marker, then brings the bucket it went into up to date, with the events and toasts
// of both entry points: the row enters that bucket's index or shown listing, which is then reloaded;
// a listing of it that is not shown is dropped, so its next opening lists the folder.
QCoro::Task<> createFolderMarkerFlow(S3ViewModel& model, OperationScope scope, std::string key,
                                     bool isNested) {
    QPointer<S3ViewModel> self(&model);
    const S3BucketSummary bucket = *scope.bucket;
    const std::string provider = providerOf(scope.connection);
    try {
        auto work =
            runOff([service = scope.service, key, b = bucket.name] { service->createFolder(key, b); });
        co_await work;
    } catch (const std::exception& error) {
        if (self) {
            model.recordError("folder.create", &error, {{"is_nested", isNested}});
            model.recordEvent(
                "folder.create_failed",
                {{"provider", provider}, {"is_nested", isNested}, {"error_kind", userFacingText(error)}});
            model.notificationManager()->error(QStringLiteral("Failed to create folder"),
                                               qs(userFacingText(error)));
        }
        throw;
    }
    if (!self)
        co_return;
    if (scope.connectionExists(model)) {
        const core::Uuid c = scope.connection->id;
        std::string marker = core::S3Endpoint::trimmed(key);
        if (!marker.ends_with('/'))
            marker.push_back('/');
        if (model.isLargeBucketIndexed(bucket.name, c) || scope.isShown(model, bucket.name)) {
            auto recording = model.recordUploadedObject(marker, 0, S3ViewModel::Clock::now(), bucket, c);
            co_await std::move(recording);
            if (!self)
                co_return;
            if (scope.isShown(model, bucket.name)) {
                auto refreshing = model.refreshAfterFileOperation(bucket, c);
                co_await std::move(refreshing);
            }
        } else {
            // A listing of it asked for before the folder was made still brings the folder.
            model.noteLocalChange(bucket.name, c, S3ObjectSummary{marker, 0, S3ViewModel::Clock::now()});
            model.forgetStoredListing(bucket.name, c);
        }
    }
    if (!self)
        co_return;
    model.recordEvent("folder.created", {{"provider", provider}, {"is_nested", isNested}});
    model.notificationManager()->success(QStringLiteral("Folder created"));
}

} // namespace

QCoro::Task<> S3ViewModel::createFolder(std::string name, S3ObjectSummary parent, S3BucketSummary bucket) {
    recordEvent("folder.create", {{"is_nested", true}});
    OperationScope scope = OperationScope::take(*this, std::move(bucket));
    if (!scope.service)
        throw S3ServiceError::authenticationError("No S3 service available");
    if (scope.connection && isMoveBlockingBucket(scope.bucket->name, scope.connection->id))
        throw S3ServiceError::validationError("Wait for the move to finish.");
    const std::string key = folderKeyIn(parent.key, name);
    auto flow = createFolderMarkerFlow(*this, std::move(scope), key, true);
    co_await std::move(flow);
}

QCoro::Task<> S3ViewModel::createFolderAtPrefix(std::string name, S3BucketSummary bucket) {
    recordEvent("folder.create", {{"is_nested", false}});
    OperationScope scope = OperationScope::take(*this, std::move(bucket));
    if (!scope.service)
        throw S3ServiceError::authenticationError("No S3 service available");
    if (scope.connection && isMoveBlockingBucket(scope.bucket->name, scope.connection->id))
        throw S3ServiceError::validationError("Wait for the move to finish.");
    const std::string key = currentPrefix_->empty() ? name : currentPrefix_.get() + name;
    auto flow = createFolderMarkerFlow(*this, std::move(scope), key, false);
    co_await std::move(flow);
}

void S3ViewModel::clearUploadsIfIdle() {
    if (hasPendingUploads())
        return;
    updateUploadState();
    transfers_->clearUploadItems();
}

// Object deletion

std::vector<S3ObjectSummary>
S3ViewModel::collectDeletionTargets(const std::vector<S3ObjectSummary>& items,
                                    const std::vector<S3ObjectSummary>& listing) {
    std::vector<std::string> folders;
    std::unordered_set<S3ObjectSummary> result;
    const auto underHandledFolder = [&](const std::string& key) {
        return std::any_of(folders.begin(), folders.end(),
                           [&](const std::string& folder) { return key.starts_with(folder); });
    };
    for (const S3ObjectSummary& item : items) {
        if (isFolderKey(item.key)) {
            if (std::find(folders.begin(), folders.end(), item.key) != folders.end())
                continue;
            folders.push_back(item.key);
            result.insert(item);
            for (const S3ObjectSummary& object : listing)
                if (object.key.starts_with(item.key))
                    result.insert(object);
        } else if (!underHandledFolder(item.key)) {
            result.insert(item);
        }
    }
    return {result.begin(), result.end()};
}

std::int64_t S3ViewModel::selectionFileCount(const std::vector<S3ObjectSummary>& items) const {
    const std::optional<DataSource> connection = currentDataSource_.get();
    const std::optional<S3BucketSummary> bucket = selectedBucket_.get();
    if (connection && bucket) {
        const auto counts = folderCountCache_.find(bucketCacheKey(connection->id, bucket->name));
        if (counts != folderCountCache_.end()) {
            std::int64_t total = 0;
            for (const S3ObjectSummary& item : items) {
                if (!isFolderKey(item.key)) {
                    ++total;
                    continue;
                }
                if (const auto it = counts->second.find(item.key); it != counts->second.end())
                    total += it->second;
            }
            return total;
        }
    }
    std::unordered_set<std::string> keys;
    for (const S3ObjectSummary& item : items) {
        if (!isFolderKey(item.key)) {
            keys.insert(item.key);
            continue;
        }
        for (const S3ObjectSummary& object : objects_.get())
            if (object.key.starts_with(item.key) && !isFolderKey(object.key))
                keys.insert(object.key);
    }
    return static_cast<std::int64_t>(keys.size());
}

void S3ViewModel::publishDeletionProgress() {
    const std::shared_ptr<Job> newest = jobs_ ? jobs_->find(JobKind::deletion) : nullptr;
    if (!newest) {
        isProcessingFiles_ = false;
        processingProgress_ = 0.0;
        processingStatus_ = std::string();
        processingTotalFiles_ = 0;
        processingCompletedFiles_ = 0;
        return;
    }
    const JobProgress& progress = newest->progress();
    isProcessingFiles_ = true;
    processingStatus_ = std::string("Deleting");
    processingTotalFiles_ = progress.total;
    processingCompletedFiles_ = progress.done;
    processingProgress_ =
        progress.total > 0 ? static_cast<double>(progress.done) / static_cast<double>(progress.total) : 0.0;
}

void S3ViewModel::applyDeletedKeys(const DataSource& dataSource, const S3BucketSummary& bucket,
                                   const std::set<std::string>& deletedKeys) {
    if (!currentDataSource_.get() || currentDataSource_.get()->id != dataSource.id ||
        !selectedBucket_.get() || selectedBucket_.get()->name != bucket.name ||
        selectedBucketDataSourceId_.get() != dataSource.id)
        return;
    objects_.modify([&](ObjectList& listing) {
        auto& list = listing.edit();
        std::erase_if(list, [&](const S3ObjectSummary& o) { return deletedKeys.contains(o.key); });
    });
    selectedObjectIds_.modify([&](auto& ids) {
        for (const std::string& key : deletedKeys)
            ids.erase(key);
    });
    if (previewObject_.get() && deletedKeys.contains(previewObject_.get()->key))
        previewObject_ = std::nullopt;
    std::optional<S3ObjectSummary> next;
    for (const S3ObjectSummary& object : objects_.get())
        if (selectedObjectIds_->contains(object.key)) {
            next = object;
            break;
        }
    selectedObject_ = next;
    cachedObjectsById_.clear();
    rebuildFileTree();
}

void S3ViewModel::cancelDeletion() {
    recordEvent("file.delete_cancel");
    jobs_->stopAll({JobKind::deletion});
    notificationManager_->info(QStringLiteral("Cancelling deletion..."));
}

void S3ViewModel::cancelDeletion(const std::shared_ptr<Job>& deletion) {
    recordEvent("file.delete_cancel");
    if (!deletion || deletion->isFinished())
        return;
    deletion->stop();
    notificationManager_->info(QStringLiteral("Cancelling deletion..."), std::nullopt, deletion->noticeId());
}

QCoro::Task<> S3ViewModel::deleteObject(S3ObjectSummary object) {
    if (isFolderKey(object.key)) {
        auto deleteFolderTask = deleteFolder(std::move(object));
        co_await std::move(deleteFolderTask);
    } else {
        std::vector<S3ObjectSummary> items;
        items.push_back(std::move(object));
        auto deleteObjectsTask = deleteObjects(std::move(items));
        co_await std::move(deleteObjectsTask);
    }
}

QCoro::Task<> S3ViewModel::deleteFolder(S3ObjectSummary folder) {
    // The run takes the folder's keys from the server, so the folder item alone stands for all of them.
    std::vector<S3ObjectSummary> items;
    items.push_back(std::move(folder));
    auto deleteObjectsTask = deleteObjects(std::move(items));
    co_await std::move(deleteObjectsTask);
}

QCoro::Task<std::optional<std::int64_t>>
S3ViewModel::countObjectsOnServer(std::vector<S3ObjectSummary> items) {
    const std::optional<S3BucketSummary> bucket = selectedBucket_.get();
    const std::shared_ptr<S3Service> service = s3Service_;
    if (!bucket || !service)
        co_return std::nullopt;
    auto work = runOff([service, items, name = bucket->name]() -> std::optional<std::int64_t> {
        try {
            // Files are counted once, whichever selected folders hold them.
            std::unordered_set<std::string> keys;
            for (const S3ObjectSummary& item : items) {
                if (!isFolderKey(item.key)) {
                    keys.insert(item.key);
                    continue;
                }
                for (const S3ObjectSummary& object : listPrefix(*service, name, item.key, {}))
                    if (!isFolderKey(object.key))
                        keys.insert(object.key);
            }
            return static_cast<std::int64_t>(keys.size());
        } catch (...) {
            // A failed count is unknown, never a number.
            return std::nullopt;
        }
    });
    co_return co_await work;
}

bool S3ViewModel::hasCompleteIndex(const std::string& bucketName, const core::Uuid& dataSourceId) const {
    // An index being rebuilt holds only part of the bucket.
    const bool rebuilding = isBuildingLargeBucketIndex(bucketName, dataSourceId);
    return isLargeBucketIndexed(bucketName, dataSourceId) && !rebuilding;
}

QCoro::Task<std::optional<std::vector<S3ObjectSummary>>>
S3ViewModel::folderContentsFromIndex(std::vector<std::string> folders, std::string bucketName,
                                     core::Uuid dataSourceId) {
    std::vector<S3ObjectSummary> all;
    for (std::string& folder : folders) {
        try {
            auto fetching = cacheData().objectRepository().fetchFolderContents(std::move(folder), bucketName,
                                                                               dataSourceId);
            std::optional<std::vector<S3ObjectSummary>> contents = co_await std::move(fetching);
            if (!contents)
                co_return std::nullopt;
            std::move(contents->begin(), contents->end(), std::back_inserter(all));
        } catch (const std::exception&) {
            // An index that cannot be read answers for nothing; the server is asked instead.
            co_return std::nullopt;
        }
    }
    co_return all;
}

QCoro::Task<> S3ViewModel::deleteObjects(std::vector<S3ObjectSummary> items) {
    recordEvent("file.delete", {{"item_count", static_cast<std::int64_t>(items.size())}});
    const OperationScope scope = OperationScope::take(*this, selectedBucket_.get());
    const std::optional<S3BucketSummary>& bucket = scope.bucket;
    const std::optional<DataSource>& connection = scope.connection;
    const std::shared_ptr<S3Service>& service = scope.service;
    if (!bucket || !connection || !service) {
        errorMessage_ = std::string(notConnectedText);
        co_return;
    }
    if (isMoveBlockingBucket(bucket->name, connection->id)) {
        notificationManager_->warning(QString::fromUtf8(moveRunningText));
        co_return;
    }
    QPointer<S3ViewModel> self(this);
    // The run's own stop, progress and outcome. Its toasts take the usual slot while no other deletion
    // holds it; the newest running deletion shows in the processing fields.
    const std::shared_ptr<Job> job = jobs_->begin(JobKind::deletion, scope, QStringLiteral("Deleting files"),
                                                  {}, NotificationManager::defaultId);
    const core::CancellationToken stop = job->token();
    publishDeletionProgress();
    const std::weak_ptr<Job> weakJob = job;
    const auto showProgress = [&](std::int64_t displayCount, const QString& message, double fraction) {
        if (displayCount < 2)
            return;
        notificationManager_->progress(
            QStringLiteral("Deleting %1 files").arg(displayCount), message, fraction, false, {},
            [self, weakJob] {
                if (const std::shared_ptr<Job> stopping = weakJob.lock(); stopping && self)
                    self->cancelDeletion(stopping);
            },
            job->noticeId());
    };

    const auto context = std::make_shared<S3BackgroundOperationContext>(service);
    const ObjectList snapshot = objects_.get();
    // Counted now, from the bucket shown at the start.
    const std::int64_t selectedFiles = selectionFileCount(items);
    const bool anyFolder =
        std::any_of(items.begin(), items.end(), [](const auto& o) { return isFolderKey(o.key); });
    const std::string failureContext =
        items.size() == 1 ? (anyFolder ? "Unable to delete folder." : "Unable to delete file.")
                          : (anyFolder ? "Unable to delete folder contents." : "Unable to delete files.");

    std::vector<std::string> doneKeys;          // deleted on the server
    std::vector<core::S3DeleteFailure> refused; // keys the server kept
    std::vector<S3ObjectSummary> targets;
    std::exception_ptr failure;
    bool onlyRefusals = false; // the run went through, and the server kept some keys
    try {
        // A folder stands for every key the server holds under it (or a complete local index of the
        // bucket), not only what the listing shows.
        std::vector<std::string> folders;
        for (const S3ObjectSummary& item : items)
            if (isFolderKey(item.key))
                folders.push_back(item.key);
        // A folder inside another selected folder is covered by it.
        std::vector<std::string> outerFolders;
        for (const std::string& folder : folders)
            if (std::none_of(
                    folders.begin(), folders.end(),
                    [&](const auto& other) { return other != folder && folder.starts_with(other); }) &&
                std::find(outerFolders.begin(), outerFolders.end(), folder) == outerFolders.end())
                outerFolders.push_back(folder);
        std::vector<S3ObjectSummary> folderKeys;
        if (!outerFolders.empty()) {
            std::optional<std::vector<S3ObjectSummary>> indexed;
            if (hasCompleteIndex(bucket->name, connection->id)) {
                auto fromIndex = folderContentsFromIndex(outerFolders, bucket->name, connection->id);
                indexed = co_await std::move(fromIndex);
                if (!self)
                    co_return;
            }
            if (indexed) {
                folderKeys = std::move(*indexed);
            } else {
                auto folderKeysListing = runOff([service, outerFolders, name = bucket->name, stop] {
                    std::vector<S3ObjectSummary> all;
                    for (const std::string& folder : outerFolders) {
                        std::vector<S3ObjectSummary> under = listPrefix(*service, name, folder, stop);
                        std::move(under.begin(), under.end(), std::back_inserter(all));
                    }
                    return all;
                });
                folderKeys = co_await folderKeysListing;
            }
        }
        if (!self)
            co_return;
        auto targetsCollection = runOff([items, folderKeys] { return collectDeletionTargets(items, folderKeys); });
        targets = co_await targetsCollection;
        if (!self)
            co_return;
        // A folder's own entry counts once even when the server listed it too.
        {
            std::unordered_set<std::string> seen;
            std::erase_if(targets, [&](const S3ObjectSummary& o) { return !seen.insert(o.key).second; });
        }
        const auto files = static_cast<std::int64_t>(
            std::count_if(targets.begin(), targets.end(), [](const auto& o) { return !isFolderKey(o.key); }));
        const std::int64_t displayCount = std::max(files, selectedFiles);

        std::vector<std::string> keys;
        keys.reserve(targets.size());
        for (const S3ObjectSummary& target : targets)
            keys.push_back(target.key);
        const auto total = static_cast<std::int64_t>(keys.size());
        job->report(JobProgress{0, total, {}});
        publishDeletionProgress();
        showProgress(displayCount, QStringLiteral("Preparing deletion"), 0.0);
        std::int64_t deleted = 0;
        for (std::vector<std::string>& batch : core::S3Deleter::batches(keys)) {
            core::throwIfCancelled(stop);
            // A batch once sent is completed, so what it deleted is known.
            auto deleteFilesTask = context->deleteFilesReportingRefused(batch, bucket->name);
            std::vector<core::S3DeleteFailure> kept = co_await std::move(deleteFilesTask);
            if (!self)
                co_return;
            // Without the keys it kept, the batch's outcome is unknown: nothing of it is counted as gone.
            if (std::any_of(kept.begin(), kept.end(), [](const auto& f) { return f.key.empty(); }))
                throw core::S3ObjectTransferError::partialDelete(std::move(kept));
            std::unordered_set<std::string> keptKeys;
            for (const core::S3DeleteFailure& entry : kept)
                keptKeys.insert(entry.key);
            for (std::string& key : batch)
                if (!keptKeys.contains(key))
                    doneKeys.push_back(std::move(key));
            std::move(kept.begin(), kept.end(), std::back_inserter(refused));
            deleted += static_cast<std::int64_t>(batch.size());
            job->report(JobProgress{deleted, total, {}});
            publishDeletionProgress();
            showProgress(displayCount, QStringLiteral("%1/%2").arg(deleted).arg(total),
                         static_cast<double>(deleted) / static_cast<double>(total));
        }
        if (!refused.empty()) {
            onlyRefusals = true;
            throw core::S3ObjectTransferError::partialDelete(refused);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    const bool indexed = isLargeBucketIndexed(bucket->name, connection->id);
    // What is gone on the server leaves the browser and the caches of the bucket it was deleted from,
    // whatever ended the run, unless that connection was removed or edited meanwhile.
    const std::set<std::string> deletedKeys(doneKeys.begin(), doneKeys.end());
    if (!deletedKeys.empty() && scope.connectionExists(*this)) {
        for (const std::string& key : deletedKeys)
            noteLocalRemoval(bucket->name, connection->id, key);
        applyDeletedKeys(*connection, *bucket, deletedKeys);
        if (!indexed) {
            const std::string key = scope.cacheKey(bucket->name);
            std::vector<S3ObjectSummary> remaining = snapshot;
            std::erase_if(remaining, [&](const S3ObjectSummary& o) { return deletedKeys.contains(o.key); });
            const auto now = Clock::now();
            objectCache_[key] = remaining;
            objectCacheMetadata_[key] =
                CacheMetadata{now, now + std::chrono::seconds(static_cast<long long>(listingCacheLifetime)),
                              connection->id};
            persistObjectCache(bucket->name, connection->id);
            updateBucketMetricsFromObjects(remaining, bucket->name, connection->id);
        } else {
            try {
                auto deleting =
                    cacheData().objectRepository().deleteObject(doneKeys, bucket->name, connection->id);
                co_await std::move(deleting);
            } catch (const std::exception&) {
                // The next indexing corrects the rows; the deletion itself succeeded.
            }
            if (!self)
                co_return;
        }
    }

    const auto deletedCount = static_cast<std::int64_t>(doneKeys.size());
    // Ends the job with its last toast; the processing fields then show the newest deletion still running.
    const auto finishJob = [&](JobOutcome outcome, JobNotice notice) {
        job->finish(std::move(outcome), std::move(notice));
        publishDeletionProgress();
    };
    // A run that went through is done, even when a stop came after its last batch.
    JobOutcome outcome = failure ? job->outcomeOf(failure, deletedCount) : JobOutcome::done(deletedCount);
    if (outcome.kind == JobOutcome::Kind::stopped) {
        finishJob(std::move(outcome), JobNotice::of(NotificationType::info, QStringLiteral("Deletion cancelled")));
        if (scope.isShown(*this, bucket->name)) {
            auto refreshing = refreshAfterFileOperation(*bucket, connection->id);
            co_await std::move(refreshing);
        }
        co_return;
    }
    if (failure) {
        std::string message;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            recordError("file.delete", &error, {{"item_count", static_cast<std::int64_t>(items.size())}});
            message = userFacingErrorMessage(error, failureContext);
        } catch (...) {
            message = failureContext;
        }
        // Keys the server kept are exceptions of a run that went through; anything else ended it.
        if (onlyRefusals) {
            std::vector<JobFailedItem> kept;
            for (const core::S3DeleteFailure& entry : refused)
                kept.push_back(JobFailedItem{entry.key, failure});
            outcome = JobOutcome::withExceptions(deletedCount, std::move(kept));
        }
        errorMessage_ = message;
        finishJob(std::move(outcome), JobNotice::of(NotificationType::error, QStringLiteral("Delete failed"), qs(message)));
        co_return;
    }
    finishJob(std::move(outcome),
              JobNotice::of(NotificationType::success,
                        targets.size() == 1 ? QStringLiteral("File deleted") : QStringLiteral("Files deleted")));
    if (scope.isShown(*this, bucket->name)) {
        auto refreshing = refreshAfterFileOperation(*bucket, connection->id);
        co_await std::move(refreshing);
    }
}

// Renaming

void S3ViewModel::applyFolderRename(const std::string& oldKey, const std::string& newKey) {
    std::map<std::string, std::string> renamed;
    objects_.modify([&](ObjectList& listing) {
        auto& list = listing.edit();
        for (S3ObjectSummary& object : list)
            if (object.key.starts_with(oldKey)) {
                std::string destination = newKey + object.key.substr(oldKey.size());
                renamed[object.key] = destination;
                object.key = std::move(destination);
            }
    });
    cachedObjectsById_.clear();
    selectedObjectIds_.modify([&](auto& ids) {
        for (const auto& [from, to] : renamed)
            if (ids.erase(from))
                ids.insert(to);
    });
    if (previewObject_.get() && renamed.contains(previewObject_.get()->key))
        previewObject_ = std::nullopt;
    if (selectedObject_.get())
        if (const auto it = renamed.find(selectedObject_.get()->key); it != renamed.end())
            selectedObject_ = withKey(*selectedObject_.get(), it->second);
    rebuildFileTree();
}

namespace {

// Renames a folder as a move of every object below it to the new name, through the move engine: its
// journal (a rename cut short by a crash is rolled back when the bucket is next opened), copies that
// never replace an object made meanwhile at the new name, every copy read back, each source deleted
// only while it is unchanged, and the copies taken back when a step fails. Returns the (source,
// destination) pairs moved, and what the copies could not keep.
struct FolderRenamed {
    std::vector<ObjectRepository::KeyRename> renames;
    std::vector<std::pair<std::string, std::vector<std::string>>> notKept;
};
// `coordinator` runs the move; cancelling it (or `stop` before the move begins) stops the rename, and
// what it had moved is taken back.
FolderRenamed renameFolderOnServer(const std::shared_ptr<S3Service>& service, S3MoveCoordinator& coordinator,
                                   const core::CancellationToken& stop, const core::Uuid& connectionID,
                                   const std::string& bucket, const std::string& oldKey,
                                   const std::string& newKey) {
    if (!service->listObjectsPage(bucket, newKey, std::nullopt, stop).objects.empty())
        throw S3ServiceError::validationError(existingNameText);
    S3MovePlan plan{core::Uuid::random(), bucket, {}};
    std::vector<ObjectRepository::KeyRename> renames;
    for (S3MoveObjectSnapshot& source : service->listMoveObjects(bucket, oldKey)) {
        std::string destination = newKey + source.key.substr(oldKey.size());
        renames.push_back({source.key, destination});
        plan.entries.push_back({std::move(source), std::move(destination), std::nullopt, std::nullopt});
    }
    core::throwIfCancelled(stop);
    if (plan.entries.empty()) {
        std::string marker = newKey;
        while (marker.ends_with('/'))
            marker.pop_back();
        service->createFolder(marker, bucket);
        return {std::move(renames), {}};
    }
    try {
        coordinator.start(plan, connectionID);
    } catch (const S3MoveCoordinatorError& error) {
        // Every object is at its new name; only the engine's own records wait for the next opening.
        if (error.kind() != S3MoveCoordinatorError::Kind::cleanupPending)
            throw;
    }
    return {std::move(renames), coordinator.notKept()};
}

} // namespace

QCoro::Task<> S3ViewModel::renameObject(S3ObjectSummary object, std::string newName) {
    const std::string oldKey = object.key;
    const bool isFolder = isFolderKey(oldKey);
    recordEvent("file.rename", {{"is_folder", isFolder}});
    const OperationScope scope = OperationScope::take(*this, selectedBucket_.get());
    const std::shared_ptr<S3Service>& service = scope.service;
    const std::optional<S3BucketSummary>& bucket = scope.bucket;
    if (!service || !bucket) {
        errorMessage_ = std::string(notConnectedText);
        co_return;
    }
    const std::optional<DataSource>& connection = scope.connection;
    if (connection && isMoveBlockingBucket(bucket->name, connection->id)) {
        notificationManager_->warning(QString::fromUtf8(moveRunningText));
        co_return;
    }
    const std::string name = trimmed(newName);
    if (name.empty() || name.find('/') != std::string::npos) {
        errorMessage_ = std::string("Invalid file name. File name cannot be empty or contain '/' character.");
        co_return;
    }
    std::string base = isFolder ? oldKey.substr(0, oldKey.size() - 1) : oldKey;
    const std::size_t slash = base.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : base.substr(0, slash + 1);
    const std::string newKey = parent + name + (isFolder ? "/" : "");
    if (newKey == oldKey)
        co_return;

    QPointer<S3ViewModel> self(this);
    const std::shared_ptr<Job> job =
        jobs_->begin(JobKind::rename, scope,
                     isFolder ? QStringLiteral("Renaming folder") : QStringLiteral("Renaming file"), oldKey,
                     NotificationManager::defaultId);
    const core::CancellationToken stop = job->token();
    // A folder's rename is a move: its stop is the move engine's, which takes back what it moved.
    std::shared_ptr<S3MoveCoordinator> coordinator;
    if (isFolder) {
        coordinator = std::make_shared<S3MoveCoordinator>(service, moveJournal());
        connect(job.get(), &Job::stopRequested, this, [coordinator] { coordinator->cancel(); });
    }
    std::vector<ObjectRepository::KeyRename> renames;
    std::vector<std::string> notKept; // what the renamed objects lost, as the copies said
    std::exception_ptr failure;
    try {
        if (isFolder) {
            auto folderRename = runOff([service, coordinator, stop, id = connection ? connection->id : core::Uuid(),
                                        b = bucket->name, oldKey, newKey] {
                return renameFolderOnServer(service, *coordinator, stop, id, b, oldKey, newKey);
            });
            FolderRenamed renamed = co_await folderRename;
            renames = std::move(renamed.renames);
            if (!renamed.notKept.empty())
                notKept.push_back(copiesNotKeptText(std::move(renamed.notKept)));
        } else {
            auto objectRename = runOff([service, b = bucket->name, oldKey, newKey, size = object.size, stop] {
                if (service->getMoveObjectIfExists(newKey, b, stop))
                    throw S3ServiceError::validationError(existingNameText);
                // A stop takes effect up to the copy; once the copy is made the rename is finished.
                core::throwIfCancelled(stop);
                // The condition keeps a destination made meanwhile from being replaced where the server
                // evaluates it, and is checked again just before the copy elsewhere.
                S3MoveObjectSnapshot copy = service->copyMoveObject(
                    oldKey, newKey, b, size, std::nullopt, core::S3MoveDestinationCondition::missing());
                try {
                    service->deleteFile(oldKey, b);
                } catch (const std::exception& error) {
                    if (!S3ViewModel::isNotFoundError(error))
                        throw;
                }
                return std::move(copy.notKept);
            });
            notKept = co_await objectRename;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure && job->outcomeOf(failure).kind == JobOutcome::Kind::stopped) {
        job->finish(job->outcomeOf(failure),
                    JobNotice::of(NotificationType::info, QStringLiteral("Rename cancelled"),
                              isFolder ? std::optional(QStringLiteral("Changes were restored")) : std::nullopt));
        co_return;
    }
    if (failure) {
        std::string message;
        try {
            std::rethrow_exception(failure);
        } catch (const S3MoveCoordinatorError& error) {
            // A rename that could not be taken back waits for the bucket's next opening, as a move does.
            const bool pending = error.kind() == S3MoveCoordinatorError::Kind::recoveryPending;
            if (pending && connection)
                setMoveRecoveryBlocked(true, bucket->name, connection->id);
            recordError("file.rename", &error, {{"is_folder", isFolder}});
            message = isJournalDiskFull(failure)
                          ? "Unable to rename folder. " +
                                journalDiskFullText(moveJournal()->directory(),
                                                    pending ? journalDiskFullPendingEnding
                                                            : journalDiskFullRolledBackEnding) +
                                "."
                          : contextualErrorText(error, "Unable to rename folder.");
        } catch (const std::exception& error) {
            recordError("file.rename", &error, {{"is_folder", isFolder}});
            // A folder's rename is a move: a journal on a full disk stopped it, and its changes were
            // restored.
            message =
                isFolder && isJournalDiskFull(failure)
                    ? "Unable to rename folder. " +
                          journalDiskFullText(moveJournal()->directory(), journalDiskFullRolledBackEnding) +
                          "."
                    : contextualErrorText(error,
                                          isFolder ? "Unable to rename folder." : "Unable to rename file.");
        }
        errorMessage_ = message;
        job->finish(job->outcomeOf(failure),
                    JobNotice::of(NotificationType::error, QStringLiteral("Rename failed"), qs(message)));
        co_return;
    }

    // The renamed keys land in the bucket they were renamed in: its listing while it is shown, its index
    // or cached listing otherwise, never the bucket or connection the user has moved to.
    const bool shown = scope.isShown(*this, bucket->name);
    if (scope.connectionExists(*this)) {
        std::vector<std::pair<std::string, std::string>> renamedKeys;
        if (!isFolder)
            renamedKeys.emplace_back(oldKey, newKey);
        for (const ObjectRepository::KeyRename& rename : renames)
            renamedKeys.emplace_back(rename.oldKey, rename.newKey);
        noteLocalRenames(bucket->name, connection->id, renamedKeys);
        // A folder with nothing in it is renamed by making its new marker.
        if (isFolder && renames.empty())
            noteLocalChange(bucket->name, connection->id, S3ObjectSummary{newKey});
    }
    if (shown) {
        if (isFolder) {
            applyFolderRename(oldKey, newKey);
        } else {
            const S3ObjectSummary renamed = withKey(object, newKey);
            bool found = false;
            objects_.modify([&](ObjectList& listing) {
                auto& list = listing.edit();
                const auto it =
                    std::find_if(list.begin(), list.end(), [&](const auto& o) { return o.key == oldKey; });
                if (it != list.end()) {
                    *it = renamed;
                    found = true;
                }
            });
            if (found) {
                selectedObjectIds_.modify([&](auto& ids) {
                    if (ids.erase(oldKey))
                        ids.insert(newKey);
                });
                if (previewObject_.get() && previewObject_.get()->key == oldKey)
                    previewObject_ = std::nullopt;
                selectedObject_ = renamed;
            }
            cachedObjectsById_.clear();
            rebuildFileTree();
        }
    }

    const bool cachesLive = scope.connectionExists(*this);
    const bool indexed = cachesLive && isLargeBucketIndexed(bucket->name, connection->id);
    if (indexed) {
        try {
            if (isFolder) {
                // The folder's own row and the folder rows inside it move with its objects.
                auto renaming = cacheData().objectRepository().renameFolder(
                    oldKey, newKey, bucket->name, connection->id,
                    isLargeBucket(bucket->name, connection->id) ? 31536000.0 : databaseListingLifetime);
                co_await std::move(renaming);
            } else {
                auto renaming =
                    cacheData().objectRepository().renameObject(oldKey, newKey, bucket->name, connection->id);
                co_await std::move(renaming);
            }
        } catch (const std::exception&) {
            // The rename succeeded on the server; the next indexing corrects the rows.
        }
        if (!self)
            co_return;
    } else if (cachesLive && shown) {
        const std::string key = scope.cacheKey(bucket->name);
        const auto now = Clock::now();
        objectCache_[key] = objects_.get();
        objectCacheMetadata_[key] = CacheMetadata{
            now, now + std::chrono::seconds(static_cast<long long>(listingCacheLifetime)), connection->id};
        persistObjectCache(bucket->name, connection->id);
        updateBucketMetricsFromObjects(objects_.get(), bucket->name, connection->id);
    } else if (cachesLive) {
        forgetStoredListing(bucket->name, connection->id);
    }
    const QString renamedTitle = isFolder ? QStringLiteral("Folder renamed") : QStringLiteral("File renamed");
    // The rename is made, but the person must learn what it lost; this one stays.
    const auto renamedCount = static_cast<std::int64_t>(isFolder ? renames.size() : 1);
    if (notKept.empty())
        job->finish(JobOutcome::done(renamedCount), JobNotice::of(NotificationType::success, renamedTitle));
    else
        job->finish(JobOutcome::done(renamedCount),
                    JobNotice::of(NotificationType::warning, renamedTitle,
                              qs("Renamed, but " + joinedNotKept(notKept) + "."), 0));
    if (scope.isShown(*this, bucket->name)) {
        auto refreshing = refreshAfterFileOperation(*bucket, connection->id);
        co_await std::move(refreshing);
    }
}

// Downloads

void S3ViewModel::startFileDownload(std::vector<S3ObjectSummary> objectsToDownload, std::int64_t fileCount,
                                    [[maybe_unused]] bool useCollectedCount) {
    // One selection download of the file list at a time: a new start stops the one before.
    if (const std::shared_ptr<Job> earlier = transfers_->fileListDownload())
        earlier->stop();
    const std::string id = core::Uuid::random().toString();
    [](QPointer<S3ViewModel> self, std::vector<S3ObjectSummary> list, std::int64_t count,
       std::string id) -> QCoro::Task<> {
        auto running = self->downloadObjects(std::move(list), count, std::move(id));
        co_await std::move(running);
    }(QPointer<S3ViewModel>(this), std::move(objectsToDownload), fileCount, id);
    // The download made its job before its first wait.
    transfers_->trackFileListDownload(jobs_->find(JobKind::fileDownload, id));
}

// Clearing and reset

std::filesystem::path S3ViewModel::downloadCacheFolder() const {
    const GeneralSettings general =
        settingsManager_ ? settingsManager_->settings().general : GeneralSettings{};
    return ApplicationFolders::downloadCacheFolder(general).toStdString();
}

namespace {

using CopyFolders::removeFolder;

} // namespace

void S3ViewModel::clearCache() {
    recordEvent("cache.clear_all");
    clearListingIndexes();
    // The bucket lists of the connections on screen stay until the server's fresh ones replace them:
    // without them the sidebar could open no bucket. Their dates go, so each is read again when next
    // shown; the lists of connections no longer there go at once.
    std::erase_if(bucketCache_, [&](const auto& entry) {
        return std::none_of(dataSources_->begin(), dataSources_->end(),
                            [&](const DataSource& dataSource) { return dataSource.id == entry.first; });
    });
    objectCache_.clear();
    bucketCacheMetadata_.clear();
    objectCacheMetadata_.clear();
    bucketMetricsStore_ = {};
    folderCountCache_.clear();
    folderSizeCache_.clear();
    [](QPointer<S3ViewModel> self, CacheDataManager* cache, std::filesystem::path folder,
       UserDefaults* defaults) -> QCoro::Task<> {
        std::optional<std::string> failure;
        try {
            auto cacheDatabaseTask = cache->clearAll();
            co_await std::move(cacheDatabaseTask);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        try {
            // The download caches made under earlier temporary folders too.
            auto folderRemoval = runOff([folder, defaults] {
                removeFolder(folder);
                if (defaults)
                    if (auto left = CopyFolders::removeRemembered(
                            *defaults, ApplicationFolders::downloadCacheFolderName))
                        throw std::runtime_error(*left);
            });
            co_await folderRemoval;
        } catch (const std::exception& error) {
            if (!failure)
                failure = error.what();
        }
        if (!self)
            co_return;
        if (failure)
            self->notificationManager_->error(QStringLiteral("Failed to clear cache"), qs(*failure));
        else
            self->notificationManager_->success(QStringLiteral("Cache cleared"));
        // What is on screen is read again from the server, once the emptied database can take the fresh lists.
        if (self->credentials_ && self->currentDataSource_.get())
            self->refreshBucketListInBackground(*self->credentials_, self->currentDataSource_.get()->id);
        if (self->selectedBucket_.get())
            self->refreshCurrentBucket(false);
    }(QPointer<S3ViewModel>(this), &cacheData(), downloadCacheFolder(), userDefaults_);
}

// Where copies edited in another application are kept (see the external-edit code).
constexpr const char* externalEditCacheFolderName = "FerrowynExternalEditCache";

void S3ViewModel::resetApp() {
    recordEvent("app.reset");
    clearListingIndexes();
    bucketCache_.clear();
    objectCache_.clear();
    // Read before the defaults go: every folder copies were made in, under earlier temporary folders too.
    std::vector<std::filesystem::path> remembered;
    if (userDefaults_)
        for (const std::filesystem::path& folder : CopyFolders::remembered(*userDefaults_))
            if (!UITestEnvironment::isUITesting() || folder.filename() != "FerrowynVersions")
                remembered.push_back(folder);
    [](QPointer<S3ViewModel> self, CacheDataManager* cache, std::filesystem::path folder,
       std::filesystem::path editCopies, std::filesystem::path versionCopies,
       std::vector<std::filesystem::path> remembered)
        -> QCoro::Task<> {
        try {
            auto cacheDatabaseTask = cache->clearAll();
            co_await std::move(cacheDatabaseTask);
        } catch (const std::exception&) {
            // Each store is reset on its own; one that fails does not keep the others.
        }
        try {
            auto storeFolderRemoval = runOff([folder] { removeFolder(folder); });
            co_await storeFolderRemoval;
        } catch (const std::exception&) {
            // Each store is reset on its own; one that fails does not keep the others.
        }
        if (self) {
            // Only the keyring service the application was built with, so other programs' items stay.
            if (auto keychain =
                    std::dynamic_pointer_cast<KeychainHelper>(self->dataSourceSecretStore_.backingStore())) {
                try {
                    keychain->deleteAll();
                } catch (const std::exception&) {
                    // Each store is reset on its own; one that fails does not keep the others.
                }
            }
            if (self->userDefaults_) {
                self->flushPersistence();
                // A failure list still waiting to be saved would come back after the keys go.
                ConnectionLogManager* const log = self->connectionStatus_->connectionLog();
                (log ? *log : ConnectionLogManager::shared()).saveUnsavedRequestFailures();
                for (const QString& key : self->userDefaults_->allKeys())
                    self->userDefaults_->remove(key);
                try {
                    self->userDefaults_->sync();
                } catch (const std::exception&) {
                    // The keys are removed in memory, and the settings file goes below.
                }
                // No file of the application stays: the settings file goes with its keys.
                const QString settingsFile = self->userDefaults_->fileName();
                if (!settingsFile.isEmpty()) {
                    QFile::remove(settingsFile);
                    QDir().rmdir(QFileInfo(settingsFile).path()); // only when nothing else is in it
                }
            }
        }
        // Every copy of object contents goes: the copies edited in another application, the opened
        // versions and the staging folders of zip downloads too.
        if (self)
            self->removeStaleZipFolders();
        QStringList owned{cache->storeFolder(), ImageCache::shared().folder(),
                          QString::fromStdString(editCopies.string()),
                          QString::fromStdString(versionCopies.string())};
        for (const std::filesystem::path& copies : remembered)
            owned << QString::fromStdString(copies.string());
        for (const QString& own : owned) {
            if (own.isEmpty())
                continue;
            try {
                auto ownFolderRemoval = runOff([own] { removeFolder(own.toStdString()); });
                co_await ownFolderRemoval;
            } catch (const std::exception&) {
                // Each folder is removed on its own; one that fails does not keep the others.
            }
        }
        QCoreApplication::quit();
    }(QPointer<S3ViewModel>(this), &cacheData(), downloadCacheFolder(),
        localCacheURL(externalEditCacheFolderName),
        // The opened versions sit in the system's temporary folder, which interface tests share with the
        // user: their reset leaves it.
        UITestEnvironment::isUITesting() ? std::filesystem::path() : versionsTemporaryFolder(),
        std::move(remembered));
}

} // namespace ferrowyn
