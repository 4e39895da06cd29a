/*
 * Holds the shared state of uploads and downloads and announces upload changes through signals
 * that carry the new state. A bulk batch is begun, given its items, counted file by file and
 * ended; its rows can be changed quietly meanwhile, and ending the batch sends the list once.
 * Folder markers, download sessions and cache records are plain lookups that change without a
 * signal.
 */
#include "app/transfers/Transfers.h"

#include <algorithm>

namespace ferrowyn {

namespace {

// The pointer goes into the vector, so it holds only until items are added or removed.
UploadItem* findItem(std::vector<UploadItem>& items, const core::Uuid& id) {
    const auto it = std::find_if(items.begin(), items.end(), [&](const UploadItem& item) { return item.id == id; });
    return it == items.end() ? nullptr : &*it;
}

} // namespace

Transfers::Transfers(QObject* parent) : QObject(parent) {}

Transfers::~Transfers() = default;

const UploadItem* Transfers::uploadItem(const core::Uuid& id) const {
    const auto it =
        std::find_if(uploadItems_.begin(), uploadItems_.end(), [&](const UploadItem& item) { return item.id == id; });
    return it == uploadItems_.end() ? nullptr : &*it;
}

bool Transfers::hasPendingUploads() const {
    // During a batch the counters decide, not the rows: 4 of 5 processed is pending, 5 of 5 is
    // not. A batch begun but not yet given files is 0 of 0 and so not pending.
    if (bulk_.isActive)
        return bulk_.processedFiles < bulk_.totalFiles;
    return std::any_of(uploadItems_.begin(), uploadItems_.end(), [](const UploadItem& item) {
        return !item.isFinished && !item.isCancelled && !item.error;
    });
}

UploadBatchSummary Transfers::batchSummary(const std::set<core::Uuid>& itemIds) const {
    UploadBatchSummary summary;
    for (const auto& item : uploadItems_) {
        if (!itemIds.contains(item.id))
            continue;
        // The three counts are taken separately: an item with an error that is also cancelled adds
        // to both failed and cancelled, and one still running adds to none. The first error is the
        // first in list order.
        if (item.isFinished && !item.error && !item.isCancelled)
            ++summary.succeededCount;
        if (item.error) {
            ++summary.failedCount;
            if (!summary.firstErrorMessage)
                summary.firstErrorMessage = item.error;
        }
        if (item.isCancelled)
            ++summary.cancelledCount;
    }
    return summary;
}

void Transfers::addUploadItems(const std::vector<UploadItem>& items, bool countInBulkBatch) {
    // The total is raised and announced before the rows are appended, so a listener to the bulk
    // signal still finds the old list.
    if (countInBulkBatch) {
        bulk_.totalFiles += static_cast<std::int64_t>(items.size());
        emit bulkUploadChanged(bulk_);
    }
    uploadItems_.insert(uploadItems_.end(), items.begin(), items.end());
    emit uploadItemsChanged(uploadItems_);
}

void Transfers::changeUploadItems(const std::function<void(std::vector<UploadItem>&)>& change) {
    change(uploadItems_);
    emit uploadItemsChanged(uploadItems_);
}

bool Transfers::changeUploadItem(const core::Uuid& id, const std::function<void(UploadItem&)>& change) {
    if (!changeUploadItemQuietly(id, change))
        return false;
    emit uploadItemsChanged(uploadItems_);
    return true;
}

bool Transfers::changeUploadItemQuietly(const core::Uuid& id, const std::function<void(UploadItem&)>& change) {
    UploadItem* item = findItem(uploadItems_, id);
    if (!item)
        return false;
    // The callback gets a reference into uploadItems_ and must not add or remove rows, which could
    // leave that reference dangling.
    change(*item);
    return true;
}

void Transfers::clearUploadItems() {
    uploadItems_.clear();
    emit uploadItemsChanged(uploadItems_);
}

void Transfers::setUploading(bool uploading) {
    if (isUploading_ == uploading)
        return;
    isUploading_ = uploading;
    emit uploadingChanged(isUploading_);
}

void Transfers::resetUploadProgress() {
    uploadProgress_ = 0;
    uploadStatus_.clear();
    emit uploadProgressChanged(uploadProgress_, uploadStatus_);
}

void Transfers::beginBulkBatch() {
    // Only a batch that starts fresh clears the figures and rows, so items must be added after
    // this call. A run that joins at 1 of 3 files and adds 2 goes on at 1 of 5.
    if (!bulk_.isActive) {
        bulk_ = BulkUploadCounts{};
        uploadItems_.clear();
        emit uploadItemsChanged(uploadItems_);
    }
    bulk_.isActive = true;
    emit bulkUploadChanged(bulk_);
}

void Transfers::countBulkSucceeded() {
    ++bulk_.processedFiles;
    emit bulkUploadChanged(bulk_);
}

// A failed file counts as processed too, so the batch can reach its total despite errors.
void Transfers::countBulkFailed(const std::string& fileName, const std::string& error) {
    ++bulk_.processedFiles;
    ++bulk_.errorCount;
    bulk_.failedItems.push_back({fileName, error});
    emit bulkUploadChanged(bulk_);
}

void Transfers::countBulkCancelled() {
    ++bulk_.processedFiles;
    ++bulk_.cancelledCount;
    emit bulkUploadChanged(bulk_);
}

void Transfers::endBulkBatch() {
    // The error and cancelled counts and the failed items are left in place; they can be read
    // until the next fresh batch resets them.
    bulk_.isActive = false;
    bulk_.totalFiles = 0;
    bulk_.processedFiles = 0;
    emit bulkUploadChanged(bulk_);
    emit uploadItemsChanged(uploadItems_);
}

bool Transfers::isFolderMarkerKnown(const std::string& marker) const {
    // A marker still being stored counts as known, so a caller that asks first does not store it a
    // second time.
    return foldersBeingCreated_.contains(marker) || uploadMarkersCreated_.contains(marker);
}

void Transfers::beginFolderMarker(const std::string& marker) {
    foldersBeingCreated_.insert(marker);
}

void Transfers::endFolderMarker(const std::string& marker, bool stored) {
    // A marker whose storing failed leaves the first set without entering the second, so it is
    // unknown again and can be retried.
    foldersBeingCreated_.erase(marker);
    if (stored)
        uploadMarkersCreated_.insert(marker);
}

void Transfers::forgetCreatedFolderMarkers() {
    uploadMarkersCreated_.clear();
}

void Transfers::addDownloadSession(const Job* job, ActiveDownloadSession session) {
    // The job pointer serves only as a key here; a second session for the same job replaces the
    // first.
    activeDownloadSessions_[job] = std::move(session);
}

void Transfers::removeDownloadSession(const Job* job) {
    activeDownloadSessions_.erase(job);
}

const DownloadCacheRecord* Transfers::downloadCacheRecord(const std::filesystem::path& file) const {
    const auto record = downloadCacheRecords_.find(file.string());
    // The pointer stays valid while other records come and go, since map nodes do not move, but
    // not once this record is forgotten.
    return record == downloadCacheRecords_.end() ? nullptr : &record->second;
}

void Transfers::recordDownloadCacheCopy(const std::filesystem::path& file, DownloadCacheRecord record) {
    // The key is the path's text, so a lookup must spell the path the same way: /a/b and /a/./b
    // are different records.
    downloadCacheRecords_[file.string()] = std::move(record);
}

void Transfers::forgetDownloadCacheCopy(const std::filesystem::path& file) {
    downloadCacheRecords_.erase(file.string());
}

} // namespace ferrowyn
