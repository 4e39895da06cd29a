#pragma once

#include "app/model/DataSource.h"
#include "app/model/S3BucketSummary.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ferrowyn {

class S3Service;

// What an operation's scope needs to know of the browser: which connections there are, which one is on
// show with which service, and which bucket is open. The view model gives it.
class ScopeSource {
public:
    virtual const std::vector<DataSource>& scopeConnections() const = 0;
    virtual const std::optional<DataSource>& scopeCurrentConnection() const = 0;
    virtual const std::optional<S3BucketSummary>& scopeShownBucket() const = 0;
    virtual std::shared_ptr<S3Service> scopeService() const = 0;
    // The bucket is the one open on the connection, and no later selection has replaced it.
    virtual bool scopeIsStillSelected(const std::string& bucketName, const core::Uuid& connectionId) const = 0;

protected:
    ~ScopeSource() = default;
};

// What an operation acts on, taken when it starts: the connection (as it was), the bucket and the
// service. After every await the operation applies its results through this scope only: caches of
// that connection while it still exists as it was, and the open bucket, listing and selection only
// while that bucket is still shown on it. It never reads the current connection, bucket or service
// again to decide where a result goes.
struct OperationScope {
    std::optional<DataSource> connection;
    std::optional<S3BucketSummary> bucket;
    std::shared_ptr<S3Service> service;

    static OperationScope take(const ScopeSource& source, std::optional<S3BucketSummary> bucket);
    // The connection, bucket and service on show now.
    static OperationScope ofSelection(const ScopeSource& source);

    // The connection is still in the list with the credentials the operation used: neither removed
    // nor edited to point elsewhere.
    bool connectionExists(const ScopeSource& source) const;
    // ... and is the current one.
    bool connectionIsCurrent(const ScopeSource& source) const;
    // The bucket named is open on the operation's connection, which is still the current one.
    bool isShown(const ScopeSource& source, const std::string& bucketName) const;
    // The scope's own bucket is still the one on show on its connection.
    bool isShown(const ScopeSource& source) const;
    std::string cacheKey(const std::string& bucketName) const;
};

// Whether two forms of a connection send their requests to the same place as the same account (the
// secrets are not compared: they may be held apart from the list).
bool sameTarget(const core::S3Credentials& a, const core::S3Credentials& b);

} // namespace ferrowyn
