/*
 * Fetches the metadata of one object on the background actor and, when the server answers that the
 * object does not exist, takes it out of what still lists it. Failures are recorded rather than
 * thrown, so the caller sees an empty result for a folder key, a missing bucket and a failed
 * request alike. The removal covers the rows in memory, the database page on show and either the
 * index rows or the cached listing.
 */
#include "app/browser/S3ViewModel.h"

#include "app/cache/CacheDataManager.h"
#include "app/cache/ObjectRepository.h"
#include "app/services/NotificationManager.h"
#include "core/Cancellation.h"

#include <QCoro/QCoroFuture>
#include <QPointer>

#include <algorithm>

namespace ferrowyn {

StorageCapabilities S3ViewModel::storageCapabilities() const {
    const auto& connection = currentDataSource_.get();
    if (!connection)
        return StorageCapabilities::forEndpoint(std::nullopt);
    return StorageCapabilities::forEndpoint(connection->credentials.endpoint);
}

S3Provider S3ViewModel::currentProvider() const {
    return storageCapabilities().provider;
}

QCoro::Task<std::optional<S3ObjectMetadata>> S3ViewModel::fetchObjectMetadata(S3ObjectSummary object) {
    if (object.key.ends_with('/'))
        co_return std::nullopt;
    const auto bucket = selectedBucket_.get();
    if (!bucket)
        co_return std::nullopt;
    const auto connection = currentDataSource_.get();
    QPointer<S3ViewModel> self(this);
    std::optional<S3ObjectMetadata> metadata;
    // Carried out of the handler so that the view model is known to be alive before the error is
    // recorded on it.
    std::exception_ptr failure;
    try {
        auto request = backgroundActor_->getObjectMetadata(object.key, bucket->name, lifetime_);
        metadata = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) {
        try {
            std::rethrow_exception(failure);
        } catch (const core::CancellationError&) {
            // Not a failure.
        } catch (const std::exception& error) {
            self->recordError("object.metadata_fetch", &error);
            // The connection may have been switched during the request. A "not found" counts
            // against the object only while the connection it was asked of is still the current
            // one.
            if (isNotFoundError(error) && connection && self->currentDataSource_.get() &&
                self->currentDataSource_.get()->id == connection->id)
                self->markObjectGone(object, *bucket, *connection);
        } catch (...) {
            self->recordError("object.metadata_fetch", nullptr);
        }
    }
    co_return metadata;
}

void S3ViewModel::markObjectGone(const S3ObjectSummary& object, const S3BucketSummary& bucket,
                                 const DataSource& connection) {
    const bool shown = isStillSelected(bucket.name, connection.id);
    // Worked out before the keys are applied, since that step may change the selection this test
    // reads.
    const bool inspected =
        shown && ((selectedObject_.get() && selectedObject_.get()->key == object.key) ||
                  (selectedObjectIds_->size() == 1 && selectedObjectIds_->contains(object.key)));
    const std::set<std::string> gone{object.key};
    applyDeletedKeys(connection, bucket, gone);
    if (shown && largeBuckets_->isPaging()) {
        std::vector<S3ObjectSummary> page = largeBuckets_->pagedObjects();
        // The total drops only if the row was on the page held here: with 5001 rows it becomes
        // 5000, and it never falls below 0.
        if (std::erase_if(page, [&](const S3ObjectSummary& row) { return row.key == object.key; }) > 0)
            largeBuckets_->showPage(std::move(page),
                                    std::max<std::int64_t>(0, largeBuckets_->totalCount() - 1));
    }
    const std::string key = bucketCacheKey(connection.id, bucket.name);
    if (isLargeBucketIndexed(bucket.name, connection.id)) {
        cacheData().objectRepository().deleteObject({object.key}, bucket.name, connection.id);
    } else if (const auto cached = objectCache_.find(key); cached != objectCache_.end()) {
        std::erase_if(cached->second.edit(), [&](const S3ObjectSummary& row) { return row.key == object.key; });
        persistObjectCache(bucket.name, connection.id);
        updateBucketMetricsFromObjects(cached->second, bucket.name, connection.id);
    } else {
        // With neither an index nor a cached listing in memory to correct, the stored listing is
        // dropped so that the object cannot come back from it.
        forgetStoredListing(bucket.name, connection.id);
    }
    if (inspected)
        goneObject_ = object;
}

} // namespace ferrowyn
