#pragma once

#include "app/model/DataSource.h"
#include "app/model/S3BucketSummary.h"
#include "app/storage/StorageCapabilities.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <string>

namespace ferrowyn {

// Whether a new bucket of a connection can be versioned.
struct NewBucketVersioningAvailability {
    enum class Kind { available, alwaysVersioned, unsupported };
    Kind kind = Kind::available;
    std::string providerDisplayName; // for unsupported
    bool operator==(const NewBucketVersioningAvailability&) const = default;

    // From the connection's endpoint and provider name.
    static NewBucketVersioningAvailability forConnection(const DataSource& dataSource);
};

// The view-model operations of versioning and whole-bucket downloads that the sidebar's menus call and
// that the view model does not offer yet; the application installs the real ones. Unset members give
// the defaults noted.
struct SidebarOperations {
    // The state last stored for the bucket; default: none (never read).
    std::function<std::optional<BucketVersioningState>(const std::string& bucketName,
                                                       const core::Uuid& dataSourceId)>
        bucketVersioningState;
    std::function<QCoro::Task<>(S3BucketSummary, DataSource, bool enable)> toggleBucketVersioning;
    std::function<QCoro::Task<>(S3BucketSummary, DataSource)> editOldVersionAutoDelete;
    std::function<void(std::optional<std::string> anchor, std::string source)> openVersioningDocs;
    // Default: nothing starts.
    std::function<void(S3BucketSummary, bool asZip)> downloadBucket;
    // Makes a connection current; default: S3ViewModel::switchDataSource.
    std::function<QCoro::Task<>(DataSource, std::optional<S3BucketSummary>)> switchDataSource;
    // Reloads the current connection's bucket list; default: S3ViewModel::refreshBuckets.
    std::function<QCoro::Task<>()> refreshBuckets;
};

// "Not available for <provider>" when the connection's provider has no versioning, "Not available on
// this server" when the stored state is unsupported, else none.
std::optional<std::string> versioningUnavailableReason(const DataSource& dataSource,
                                                       std::optional<BucketVersioningState> state);

} // namespace ferrowyn
