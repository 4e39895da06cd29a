/*
 * Captures the connection, bucket and service an operation starts with, and later compares them
 * with the browser's present state. The checks build on each other: the connection still exists,
 * it is also current, and the bucket is also open on it.
 */
#include "app/jobs/OperationScope.h"

#include "app/model/BucketCacheKey.h"

#include <algorithm>

namespace ferrowyn {

bool sameTarget(const core::S3Credentials& a, const core::S3Credentials& b) {
    return a.endpoint == b.endpoint && a.region == b.region && a.accessKeyId == b.accessKeyId &&
           a.profileName == b.profileName;
}

OperationScope OperationScope::take(const ScopeSource& source, std::optional<S3BucketSummary> bucket) {
    // The connection is copied, so later edits to the browser's list do not alter what the
    // operation compares against.
    return {source.scopeCurrentConnection(), std::move(bucket), source.scopeService()};
}

OperationScope OperationScope::ofSelection(const ScopeSource& source) {
    return take(source, source.scopeShownBucket());
}

bool OperationScope::connectionExists(const ScopeSource& source) const {
    if (!connection)
        return false;
    const auto& all = source.scopeConnections();
    return std::any_of(all.begin(), all.end(), [&](const DataSource& d) {
        // The id alone is not enough: an edited connection can keep its id and point to another
        // endpoint.
        return d.id == connection->id && sameTarget(d.credentials, connection->credentials);
    });
}

bool OperationScope::connectionIsCurrent(const ScopeSource& source) const {
    const auto& current = source.scopeCurrentConnection();
    // connectionExists() comes first because it also proves that the scope has a connection to
    // dereference.
    return connectionExists(source) && current && current->id == connection->id &&
           sameTarget(current->credentials, connection->credentials);
}

bool OperationScope::isShown(const ScopeSource& source, const std::string& bucketName) const {
    return connectionIsCurrent(source) && source.scopeIsStillSelected(bucketName, connection->id);
}

bool OperationScope::isShown(const ScopeSource& source) const {
    return bucket && isShown(source, bucket->name);
}

// Needs a scope with a connection; unlike the checks above, it does not test for one.
std::string OperationScope::cacheKey(const std::string& bucketName) const {
    return bucketCacheKey(connection->id, bucketName);
}

} // namespace ferrowyn
