#pragma once

#include "app/browser/S3ViewModel.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace ferrowyn {

// Whether two forms of a connection send their requests to the same place as the same account (the
// secrets are not compared: they may be held apart from the list).
inline bool sameTarget(const core::S3Credentials& a, const core::S3Credentials& b) {
    return a.endpoint == b.endpoint && a.region == b.region && a.accessKeyId == b.accessKeyId &&
           a.profileName == b.profileName;
}

// What an operation acts on, taken when it starts: the connection (as it was), the bucket and the
// service. After every await the operation applies its results through this scope only: caches of
// that connection while it still exists as it was, and the open bucket, listing and selection only
// while that bucket is still shown on it. It never reads the current connection, bucket or service
// again to decide where a result goes.
struct OperationScope {
    std::optional<DataSource> connection;
    std::optional<S3BucketSummary> bucket;
    std::shared_ptr<S3Service> service;

    static OperationScope take(const S3ViewModel& model, std::optional<S3BucketSummary> bucket) {
        return {model.currentDataSource.get(), std::move(bucket), model.s3Service};
    }

    // The connection is still in the list with the credentials the operation used: neither removed
    // nor edited to point elsewhere.
    bool connectionExists(const S3ViewModel& model) const {
        if (!connection)
            return false;
        const auto& all = model.dataSources.get();
        return std::any_of(all.begin(), all.end(), [&](const DataSource& d) {
            return d.id == connection->id && sameTarget(d.credentials, connection->credentials);
        });
    }
    // ... and is the current one.
    bool connectionIsCurrent(const S3ViewModel& model) const {
        const auto& current = model.currentDataSource.get();
        return connectionExists(model) && current && current->id == connection->id &&
               sameTarget(current->credentials, connection->credentials);
    }
    // The bucket named is open on the operation's connection, which is still the current one.
    bool isShown(const S3ViewModel& model, const std::string& bucketName) const {
        return connectionIsCurrent(model) && model.isStillSelected(bucketName, connection->id);
    }
    std::string cacheKey(const std::string& bucketName) const {
        return S3ViewModel::bucketCacheKey(connection->id, bucketName);
    }
};

} // namespace ferrowyn
