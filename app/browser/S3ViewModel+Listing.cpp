// Listing of the browser: bucket lists with time limits, object listing, the listing caches and
// their database write-backs, large-bucket paging. What is here is the least that start-up,
// navigation and the metrics call; the listing code completes it.
#include "app/browser/S3ViewModel.h"

namespace ferrowyn {

QCoro::Task<> S3ViewModel::restoreCachesFromDatabase() {
    co_return;
}

void S3ViewModel::trimCachesToSelectedBucket() {
    if (!currentDataSource.get() || !selectedBucket.get()) {
        _nodeIndex.reset();
        setSearchIndex({});
        cachedFilteredNodes.reset();
        cachedObjectsById.clear();
        fileTree = {};
        objects = {};
        return;
    }
    const std::string keep = bucketCacheKey(currentDataSource.get()->id, selectedBucket.get()->name);
    const auto others = [&](const auto& entry) { return entry.first != keep; };
    std::erase_if(objectCache, others);
    std::erase_if(objectCacheMetadata, others);
    std::erase_if(folderCountCache, others);
    std::erase_if(folderSizeCache, others);
    bucketMetricsStore.modify([&](auto& store) { std::erase_if(store, others); });
    setSearchIndex({});
    if (objects->size() >= 20001)
        _nodeIndex.reset();
    cachedFilteredNodes.reset();
}

QCoro::Task<> S3ViewModel::loadObjects(S3BucketSummary, bool, bool) {
    co_return;
}

QCoro::Task<> S3ViewModel::reloadDatabasePage() {
    co_return;
}

bool S3ViewModel::isLargeBucketIndexed(const std::string& bucketName, const core::Uuid& dataSourceId) const {
    const auto it = largeBucketStates.find(bucketCacheKey(dataSourceId, bucketName));
    return it != largeBucketStates.end() && it->second.isIndexed;
}

void S3ViewModel::setLargeBucketState(const std::string& bucketName, const core::Uuid& dataSourceId,
                                      LargeBucketState state) {
    largeBucketStates[bucketCacheKey(dataSourceId, bucketName)] = std::move(state);
    persistLargeBucketStates();
}

void S3ViewModel::persistBucketMetrics(const std::string&, const BucketMetrics&) {}

void S3ViewModel::persistFolderMetrics(const std::string&, const FolderMetricsMap&, const FolderMetricsMap&) {
}

} // namespace ferrowyn
