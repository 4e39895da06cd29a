// Figures derived from a bucket's listing: object count and size of the bucket and of each folder,
// the open bucket's figures and age, and two small summaries other features ask for.
#include "app/browser/S3ViewModel.h"

#include "app/browser/FileTreeBuilder.h"
#include "core/ByteSizes.h"

namespace ferrowyn {

namespace {

// Files and bytes below each folder path ("a/", "a/b/"), at any depth; folder markers left out.
// Listings come folder by folder, so the entries of the previous file's folders are reused while the
// parent path stays the same.
std::pair<S3ViewModel::FolderMetricsMap, S3ViewModel::FolderMetricsMap>
folderMetrics(const std::vector<S3ObjectSummary>& objects) {
    // Both maps get the same keys in step, one entry per ancestor folder that has at least one
    // file below it; a folder holding nothing but markers gets none.
    S3ViewModel::FolderMetricsMap counts;
    S3ViewModel::FolderMetricsMap sizes;
    std::string_view lastParent;
    bool haveLast = false;
    // These pointers outlive later insertions into counts and sizes, so FolderMetricsMap has to
    // keep element addresses stable when it grows, as std::map and std::unordered_map do.
    std::vector<std::pair<std::int64_t*, std::int64_t*>> entries; // of lastParent's folders
    std::string path;
    for (const auto& object : objects) {
        if (object.key.ends_with('/'))
            continue;
        const std::string_view key = object.key;
        const auto slash = key.rfind('/');
        // "a/b/c.txt" gives the parent "a/b", and a key without a slash gives an empty one.
        const std::string_view parent =
            slash == std::string_view::npos ? std::string_view() : key.substr(0, slash);
        // Listing order affects only speed: if a folder turns up again later, the lookups below
        // find its existing entries and go on adding to them.
        if (!haveLast || parent != lastParent) {
            entries.clear();
            path.clear();
            const auto components = keyComponents(parent);
            for (const auto component : components) {
                path += component;
                path += '/';
                // The first use of a path creates it at zero. Parent "a/b" yields entries for "a/"
                // and then "a/b/".
                entries.emplace_back(&counts[path], &sizes[path]);
            }
            lastParent = parent;
            haveLast = true;
        }
        // Each file counts towards its whole chain of folders: "a/x" of 10 bytes and "a/b/y" of 5
        // leave "a/" at 2 files and 15 bytes, "a/b/" at 1 and 5.
        for (const auto& [count, size] : entries) {
            *count += 1;
            *size = core::addSizes(*size, object.size);
        }
    }
    return {std::move(counts), std::move(sizes)};
}

} // namespace

// Replaces the bucket's stored figures instead of adding to them, so the caller must pass the
// whole listing, not one page of it. An empty listing stores zero totals and empty folder maps.
void S3ViewModel::updateBucketMetricsFromObjects(const std::vector<S3ObjectSummary>& listed,
                                                 const std::string& bucketName,
                                                 const core::Uuid& dataSourceId) {
    const std::string key = bucketCacheKey(dataSourceId, bucketName);
    BucketMetrics metrics;
    // Folder markers are included here but not in the folder counts: "a/" and "a/x" make 2 objects
    // in the bucket, yet 1 file in "a/".
    metrics.totalObjects = static_cast<std::int64_t>(listed.size());
    for (const auto& object : listed)
        metrics.totalSize = core::addSizes(metrics.totalSize, object.size);
    metrics.computedAt = Clock::now();
    bucketMetricsStore_.modify([&](auto& store) { store[key] = metrics; });
    persistBucketMetrics(key, metrics);
    auto [counts, sizes] = folderMetrics(listed);
    // Copied, not moved, since persistFolderMetrics still reads both maps below.
    folderCountCache_[key] = counts;
    folderSizeCache_[key] = sizes;
    persistFolderMetrics(key, counts, sizes);
}

// Returns null unless paging is on and the figures held belong to the open bucket; the key
// comparison keeps a previous bucket's figures from showing up under this one. The pointer leads
// into databasePageFolderFigures_, so use it before that map changes.
const ObjectRepository::FolderFigures* S3ViewModel::databasePageFigures(const std::string& folderPath) const {
    if (!largeBuckets_->isPaging() || !currentDataSource_.get() || !selectedBucket_.get() ||
        databasePageFiguresBucket_ !=
            bucketCacheKey(currentDataSource_.get()->id, selectedBucket_.get()->name))
        return nullptr;
    const auto it = databasePageFolderFigures_.find(folderPath);
    return it == databasePageFolderFigures_.end() ? nullptr : &it->second;
}

// There is no in-memory fallback as there is for count and size, so without page figures a folder
// has no date.
std::optional<S3ViewModel::TimePoint> S3ViewModel::cachedFolderDate(const std::string& folderPath) const {
    const auto* figures = databasePageFigures(folderPath);
    return figures ? figures->latestModified : std::nullopt;
}

std::optional<std::int64_t> S3ViewModel::cachedFolderCount(const std::string& folderPath) const {
    // An indexed bucket's folders are counted from its index, which holds what no listing in memory does.
    if (const auto* figures = databasePageFigures(folderPath))
        return figures->fileCount;
    // Also reached while paging, when the page figures lack this folder.
    if (!currentDataSource_.get() || !selectedBucket_.get())
        return std::nullopt;
    const auto counts =
        folderCountCache_.find(bucketCacheKey(currentDataSource_.get()->id, selectedBucket_.get()->name));
    if (counts == folderCountCache_.end())
        return std::nullopt;
    // Keys end in a slash, so "a/b/" is found and "a/b" is not. A missing entry gives nullopt,
    // meaning unknown, not zero.
    const auto it = counts->second.find(folderPath);
    return it == counts->second.end() ? std::nullopt : std::optional<std::int64_t>(it->second);
}

// Same order as cachedFolderCount: page figures first, then the map filled from the last full
// listing.
std::optional<std::int64_t> S3ViewModel::cachedFolderSize(const std::string& folderPath) const {
    if (const auto* figures = databasePageFigures(folderPath))
        return figures->totalSize;
    if (!currentDataSource_.get() || !selectedBucket_.get())
        return std::nullopt;
    const auto sizes =
        folderSizeCache_.find(bucketCacheKey(currentDataSource_.get()->id, selectedBucket_.get()->name));
    if (sizes == folderSizeCache_.end())
        return std::nullopt;
    const auto it = sizes->second.find(folderPath);
    return it == sizes->second.end() ? std::nullopt : std::optional<std::int64_t>(it->second);
}

std::optional<BucketMetrics> S3ViewModel::selectedBucketMetrics() const {
    if (!selectedBucket_.get())
        return std::nullopt;
    // The current data source takes precedence; the bucket's owner is looked up only when none is
    // set.
    std::optional<core::Uuid> id;
    if (currentDataSource_.get())
        id = currentDataSource_.get()->id;
    else if (const auto owner = selectedBucketDataSource())
        id = owner->id;
    if (!id)
        return std::nullopt;
    const auto it = bucketMetricsStore_->find(bucketCacheKey(*id, selectedBucket_.get()->name));
    return it == bucketMetricsStore_->end() ? std::nullopt : std::optional<BucketMetrics>(it->second);
}

// Tries sources in turn and returns the first time found, not the latest of them: index, cached
// listing, then computed metrics.
std::optional<S3ViewModel::TimePoint> S3ViewModel::selectedBucketLastUpdated() const {
    if (!selectedBucket_.get())
        return std::nullopt;
    // The id recorded with the selection wins over the current data source, and the owner lookup
    // comes last.
    std::optional<core::Uuid> id = selectedBucketDataSourceId_.get();
    if (!id && currentDataSource_.get())
        id = currentDataSource_.get()->id;
    if (!id)
        if (const auto owner = selectedBucketDataSource())
            id = owner->id;
    if (!id)
        return std::nullopt;
    const std::string key = bucketCacheKey(*id, selectedBucket_.get()->name);
    // An indexed bucket without an index time falls through to the listing's time.
    if (const LargeBucketState* state = largeBuckets_->state(key);
        state && state->isIndexed && state->lastIndexedAt)
        return state->lastIndexedAt;
    if (const auto metadata = objectCacheMetadata_.find(key); metadata != objectCacheMetadata_.end())
        return metadata->second.cachedAt;
    // This is the moment updateBucketMetricsFromObjects ran for the bucket.
    if (const auto metrics = bucketMetricsStore_->find(key); metrics != bucketMetricsStore_->end())
        return metrics->second.computedAt;
    return std::nullopt;
}

UploadBatchSummary S3ViewModel::uploadBatchSummary(const std::set<core::Uuid>& itemIds) const {
    return transfers_->batchSummary(itemIds);
}

// Without a data source, the view model's own providerName_ is used.
std::string S3ViewModel::analyticsProviderName(const std::optional<DataSource>& dataSource) const {
    return dataSource ? dataSource->providerName : providerName_.get();
}

} // namespace ferrowyn
