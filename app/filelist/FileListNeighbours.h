#pragma once

#include "app/model/S3BucketSummary.h"
#include "app/model/S3ObjectSummary.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowyn {

// The operations of the transfers, move, preview, sharing, storage-class and versions code that the
// file list starts. Each is installed by its own subsystem; while one is missing the list offers what
// it can and refuses the rest with a message (a move or an upload never runs half-done).
struct FileListNeighbours {
    // Uploads and downloads.
    std::function<QList<QUrl>()> chooseUploadURLs;
    std::function<void(const QList<QUrl>& urls, std::optional<std::string> destinationPrefix)> uploadFiles;
    std::function<QCoro::Task<>(S3ObjectSummary)> openInDefaultApp;
    // The guarded, journaled move into a folder (none: the shown folder).
    std::function<QCoro::Task<>(std::vector<S3ObjectSummary>, std::optional<S3ObjectSummary>)> moveItems;
    // Preview and quick edit.
    std::function<void(const S3ObjectSummary&)> showModalPreview;
    std::function<bool(const S3ObjectSummary&)> canQuickEdit;
    std::function<QCoro::Task<>(S3ObjectSummary)> openQuickEdit;
    // Applies a new selection, asking first about unsaved quick-edit text.
    std::function<QCoro::Task<bool>(std::set<std::string>)> confirmQuickEditSelectionChange;
    // Sharing and copying.
    std::function<std::optional<std::string>(const S3ObjectSummary&)> customDomainURL;
    std::function<void(const S3ObjectSummary&, std::int64_t seconds)> copyShareLink;
    std::function<void(const S3ObjectSummary&)> copyFileName;
    std::function<void(const std::vector<S3ObjectSummary>&)> copyFileNames;
    std::function<void(const S3ObjectSummary&)> copyObjectURL;
    std::function<void(const std::vector<S3ObjectSummary>&)> copyObjectURLs;
    std::function<void(const S3ObjectSummary&)> copyCustomDomainURL;
    // Storage classes and versions.
    std::function<bool()> isStorageClassBatchRunning;
    std::function<void(const std::vector<S3ObjectSummary>&, const std::string& source)>
        openRestoreArchiveSheet;
    std::function<void(const std::vector<S3ObjectSummary>&)> openChangeStorageClassSheet;
    std::function<bool()> isSelectedBucketVersioningEnabledOrSuspended;
    std::function<bool()> isSelectedBucketVersioningEnabled;
    std::function<void()> toggleVersionsMode;
    // Reloads the open bucket's listing; without it the view model's own listing load is used.
    std::function<QCoro::Task<>(bool triggeredByUser)> refreshCurrentBucket;
    // Searching the open bucket needs its objects loaded first (large buckets).
    std::function<bool()> shouldPromptLargeBucketSearch;
    // The database page at an offset (large buckets).
    std::function<QCoro::Task<>(std::int64_t offset, std::int64_t limit)> loadDatabasePage;
    // The create-folder sheet over the given bucket and parent folder (none: the current folder).
    std::function<void(const S3BucketSummary&, std::optional<S3ObjectSummary>)> presentCreateFolder;
};

} // namespace ferrowyn
