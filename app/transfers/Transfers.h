#pragma once

#include "app/model/UploadItem.h"
#include "app/transfers/ActiveDownloadSession.h"
#include "core/Uuid.h"

#include <QObject>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowyn {

class Job;

// A failed file of a bulk upload with its error text.
struct BulkUploadFailedItem {
    std::string fileName;
    std::string error;
    bool operator==(const BulkUploadFailedItem&) const = default;
};

// The counts of a finished upload batch.
struct UploadBatchSummary {
    std::int64_t succeededCount = 0;
    std::int64_t failedCount = 0;
    std::int64_t cancelledCount = 0;
    std::optional<std::string> firstErrorMessage;
    bool operator==(const UploadBatchSummary&) const = default;
};

// The upload panel's figures of the bulk batch going on: the sums over its bulk runs.
struct BulkUploadCounts {
    bool isActive = false;
    std::int64_t totalFiles = 0;
    std::int64_t processedFiles = 0;
    std::int64_t errorCount = 0;
    std::int64_t cancelledCount = 0;
    std::vector<BulkUploadFailedItem> failedItems;
    bool operator==(const BulkUploadCounts&) const = default;
};

// What a download-cache file was written from, so a copy is reused only while the server holds the
// same bytes and the file was not changed since.
struct DownloadCacheRecord {
    std::string eTag;
    std::int64_t size = 0;
    std::filesystem::file_time_type modified;
};

// The state of uploads and downloads: the upload list and its bulk batch, the folder markers the runs
// made, the running downloads' staging and the download cache's records. The view model owns it and
// its flows (S3ViewModel+Uploads.cpp, +Downloads.cpp) change it through these methods; views read the
// getters and follow the signals, which carry the new state. GUI thread only.
class Transfers : public QObject {
    Q_OBJECT

public:
    explicit Transfers(QObject* parent = nullptr);
    ~Transfers() override;

    // Uploads.
    bool isUploading() const { return isUploading_; }
    double uploadProgress() const { return uploadProgress_; }
    const std::string& uploadStatus() const { return uploadStatus_; }
    const std::vector<UploadItem>& uploadItems() const { return uploadItems_; }
    // The listed item with the identifier; null when there is none.
    const UploadItem* uploadItem(const core::Uuid& id) const;
    const BulkUploadCounts& bulkUpload() const { return bulk_; }
    bool isBulkUploadMode() const { return bulk_.isActive; }
    std::int64_t bulkUploadTotalFiles() const { return bulk_.totalFiles; }
    std::int64_t bulkUploadProcessedFiles() const { return bulk_.processedFiles; }
    std::int64_t bulkUploadErrorCount() const { return bulk_.errorCount; }
    std::int64_t bulkUploadCancelledCount() const { return bulk_.cancelledCount; }
    const std::vector<BulkUploadFailedItem>& bulkUploadFailedItems() const { return bulk_.failedItems; }
    // Whether a listed file is still to end: in a bulk batch, whether the batch has files to go.
    bool hasPendingUploads() const;
    // What became of the listed items of `itemIds`.
    UploadBatchSummary batchSummary(const std::set<core::Uuid>& itemIds) const;

    // Appends newly queued items; `countInBulkBatch` adds them to the bulk batch's total.
    void addUploadItems(const std::vector<UploadItem>& items, bool countInBulkBatch);
    // Changes the list in place, then tells once.
    void changeUploadItems(const std::function<void(std::vector<UploadItem>&)>& change);
    // Changes the listed item with the identifier and tells; false (and no signal) when it is not listed.
    bool changeUploadItem(const core::Uuid& id, const std::function<void(UploadItem&)>& change);
    // The same without telling: the rows of a bulk batch stand still while it runs.
    bool changeUploadItemQuietly(const core::Uuid& id, const std::function<void(UploadItem&)>& change);
    void clearUploadItems();
    // Whether an upload is on, as the toast and the toolbar show it; tells only on a change.
    void setUploading(bool uploading);
    void resetUploadProgress();

    // A bulk batch starts its figures and the list afresh; a second bulk run joins the batch going on.
    void beginBulkBatch();
    void countBulkSucceeded();
    void countBulkFailed(const std::string& fileName, const std::string& error);
    void countBulkCancelled();
    // The batch is over: its figures go and the rows it settled quietly are shown.
    void endBulkBatch();

    // Folder markers by bucket cache key and key: the ones being stored now, and the ones the runs
    // stored since the last run started while none ran.
    const std::set<std::string>& foldersBeingCreated() const { return foldersBeingCreated_; }
    const std::set<std::string>& uploadMarkersCreated() const { return uploadMarkersCreated_; }
    bool isFolderMarkerKnown(const std::string& marker) const;
    void beginFolderMarker(const std::string& marker);
    void endFolderMarker(const std::string& marker, bool stored);
    void forgetCreatedFolderMarkers();

    // The unit of the waits between attempts (2 and 4 units).
    std::chrono::milliseconds uploadRetryDelayUnit() const { return uploadRetryDelayUnit_; }
    void setUploadRetryDelayUnitForTesting(std::chrono::milliseconds unit) { uploadRetryDelayUnit_ = unit; }

    // Downloads.
    // Files downloaded at once by one run.
    std::size_t downloadsInFlight() const { return downloadsInFlight_; }
    // The staging folder and archiver of each running bucket or zip download, by its job.
    const std::map<const Job*, ActiveDownloadSession>& activeDownloadSessions() const {
        return activeDownloadSessions_;
    }
    void addDownloadSession(const Job* job, ActiveDownloadSession session);
    void removeDownloadSession(const Job* job);
    // The file list's selection download: a new start from the file list stops it.
    std::shared_ptr<Job> fileListDownload() const { return fileListDownload_.lock(); }
    void trackFileListDownload(std::weak_ptr<Job> job) { fileListDownload_ = std::move(job); }

    // What each download-cache file was written from, by file path. Not kept across runs: a copy of an
    // earlier run is downloaded again.
    const std::map<std::string, DownloadCacheRecord>& downloadCacheRecords() const { return downloadCacheRecords_; }
    const DownloadCacheRecord* downloadCacheRecord(const std::filesystem::path& file) const;
    void recordDownloadCacheCopy(const std::filesystem::path& file, DownloadCacheRecord record);
    void forgetDownloadCacheCopy(const std::filesystem::path& file);

signals:
    void uploadItemsChanged(const std::vector<UploadItem>& items);
    void bulkUploadChanged(const BulkUploadCounts& counts);
    void uploadingChanged(bool isUploading);
    void uploadProgressChanged(double progress, const std::string& status);

private:
    bool isUploading_ = false;
    double uploadProgress_ = 0;
    std::string uploadStatus_;
    std::vector<UploadItem> uploadItems_;
    BulkUploadCounts bulk_;
    std::set<std::string> foldersBeingCreated_;
    std::set<std::string> uploadMarkersCreated_;
    std::chrono::milliseconds uploadRetryDelayUnit_{1000};

    std::size_t downloadsInFlight_ = 10;
    std::map<const Job*, ActiveDownloadSession> activeDownloadSessions_;
    std::weak_ptr<Job> fileListDownload_;
    std::map<std::string, DownloadCacheRecord> downloadCacheRecords_;
};

} // namespace ferrowyn
