/*
 * Takes a snapshot of the connection, bucket and service, then compares it with the model's
 * present state. The checks build on each other: the connection is still listed, it is also
 * current, and the named bucket is still selected on it.
 */
#include "app/browser/OperationScope.h"

#include "app/browser/S3ViewModel.h"

#include <algorithm>

namespace ferrowyn {

bool sameTarget(const core::S3Credentials& a, const core::S3Credentials& b) {
    return a.endpoint == b.endpoint && a.region == b.region && a.accessKeyId == b.accessKeyId &&
           a.profileName == b.profileName;
}

OperationScope OperationScope::take(const S3ViewModel& model, std::optional<S3BucketSummary> bucket) {
    return {model.currentDataSource.get(), std::move(bucket), model.s3Service};
}

OperationScope OperationScope::ofSelection(const S3ViewModel& model) {
    return take(model, model.selectedBucket.get());
}

bool OperationScope::connectionExists(const S3ViewModel& model) const {
    if (!connection)
        return false;
    const auto& all = model.dataSources.get();
    return std::any_of(all.begin(), all.end(), [&](const DataSource& d) {
        // The id alone is not enough: an entry with the same id but another endpoint, region,
        // access key id or profile does not match.
        return d.id == connection->id && sameTarget(d.credentials, connection->credentials);
    });
}

bool OperationScope::connectionIsCurrent(const S3ViewModel& model) const {
    const auto& current = model.currentDataSource.get();
    // `connectionExists` comes first because it also proves that `connection` has a value before
    // it is dereferenced here.
    return connectionExists(model) && current && current->id == connection->id &&
           sameTarget(current->credentials, connection->credentials);
}

bool OperationScope::isShown(const S3ViewModel& model, const std::string& bucketName) const {
    return connectionIsCurrent(model) && model.isStillSelected(bucketName, connection->id);
}

bool OperationScope::isShown(const S3ViewModel& model) const {
    return bucket && isShown(model, bucket->name);
}

std::string OperationScope::cacheKey(const std::string& bucketName) const {
    // Needs a scope taken with a connection, as it is dereferenced without a test.
    return S3ViewModel::bucketCacheKey(connection->id, bucketName);
}

} // namespace ferrowyn
