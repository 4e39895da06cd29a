#pragma once

#include "app/cache/CachedLevelDigest.h"
#include "app/model/S3ObjectSummary.h"
#include "core/Uuid.h"

#include <QFuture>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrowyn {

class CacheDatabase;
struct S3MovePlan;
struct S3MoveObjectSnapshot;

// Query and bulk-update layer over the object rows of the cache database: the full key index of large
// buckets, served one sorted, optionally searched page of one folder level at a time, and kept in
// step with deletions, renames, moves, uploads and edits. Every operation is scoped by the connection
// and the bucket, runs on the cache database's worker as one transaction (rolled back on failure) and
// fails with CacheStoreError. Obtain the instance from CacheDataManager::objectRepository().
class ObjectRepository {
public:
    enum class SortColumn { name, size, modified, fileExtension };
    enum class SortDirection { ascending, descending };

    struct PageRequest {
        std::int64_t offset = 0; // matching rows to skip
        std::int64_t limit = 0;  // most rows returned; 0 or less: no limit
        SortColumn sortColumn = SortColumn::name;
        SortDirection sortDirection = SortDirection::ascending;
        // Case-insensitive substring of the file name; no filter when absent or only blanks. The
        // text is used untrimmed, and "%" and "_" are plain characters.
        std::optional<std::string> searchText{};
        std::string currentPrefix{}; // folder level, ending in "/"; empty for the bucket's root
        // A search reaches every level below currentPrefix, not only its direct children.
        bool searchSubfolders = false;
    };

    // What lies below a folder, at any depth: its files (folder rows left out), their bytes and the
    // newest date among them.
    struct FolderFigures {
        std::int64_t fileCount = 0;
        std::int64_t totalSize = 0;
        std::optional<std::chrono::system_clock::time_point> latestModified{};

        bool operator==(const FolderFigures&) const = default;
    };

    struct PageResult {
        std::vector<S3ObjectSummary> objects{}; // in sort order; no ETag or restore state
        std::int64_t totalCount = 0;            // rows matching the filter in all
        bool hasMore = false;                   // offset + objects.size() < totalCount
        // The figures of each folder row of the page, by its key.
        std::map<std::string, FolderFigures> folderFigures{};
    };

    struct Totals {
        std::int64_t rowCount = 0;
        std::int64_t totalSize = 0; // bytes

        bool operator==(const Totals&) const = default;
    };

    struct KeyRename {
        std::string oldKey;
        std::string newKey;
    };

    explicit ObjectRepository(std::shared_ptr<CacheDatabase> database);
    ~ObjectRepository();
    ObjectRepository(const ObjectRepository&) = delete;
    ObjectRepository& operator=(const ObjectRepository&) = delete;

    // One page of the direct children (files and folder rows) of request.currentPrefix, among the
    // bucket's valid rows.
    QFuture<PageResult> fetchPage(std::string bucketName, core::Uuid dataSourceId, PageRequest request);
    // The bucket's index run is complete: digests its large folder levels (a compact copy of the level
    // in name order, and its orders by size, date and type), so that searches and sorted pages of such
    // a level no longer go through the level's index entries one by one. Takes a fraction of a second
    // per million rows; later writes are merged in, and deleteAllObjects (a new index run) drops the
    // digests until the run calls this again. Pages are the same with or without them.
    QFuture<void> finishIndexing(std::string bucketName, core::Uuid dataSourceId);
    // An index run writes its rows under this name and adopts them as the bucket's only when it is
    // complete, so the bucket's last complete index stays until then. No bucket name holds a line break.
    static std::string stagingName(const std::string& bucketName) { return bucketName + "\n(indexing)"; }
    // The rows written under stagingName(bucketName) replace the bucket's rows, then are finished as by
    // finishIndexing. Without staged rows the bucket is left as it is.
    QFuture<void> adoptStagedIndex(std::string bucketName, core::Uuid dataSourceId);
    // The number of valid rows of the whole bucket, every folder level and folder rows included.
    QFuture<std::int64_t> hasValidObjects(std::string bucketName, core::Uuid dataSourceId);
    // Count and size sum of the bucket's valid rows (folder rows count and add 0).
    QFuture<Totals> fetchTotals(std::string bucketName, core::Uuid dataSourceId);
    // Those of `keys` that the bucket has a row of, expired or not (folder rows, also implied ones,
    // included).
    QFuture<std::set<std::string>> heldKeys(std::vector<std::string> keys, std::string bucketName,
                                            core::Uuid dataSourceId);
    // The folder's own row and every row below it at any depth, in key order, when the index answers
    // for the whole folder: the folder has a valid row and no row under it has expired. Otherwise
    // none, and the caller asks the server.
    QFuture<std::optional<std::vector<S3ObjectSummary>>>
    fetchFolderContents(std::string folderKey, std::string bucketName, core::Uuid dataSourceId);

    // Adds one row per summary without looking for existing rows of the same key, and an implied
    // folder row for each ancestor prefix that has no row yet.
    QFuture<void> insertObjects(std::vector<S3ObjectSummary> objects, std::string bucketName,
                                core::Uuid dataSourceId, double expiryInterval);
    // Overwrites the first row of each key (or adds one), and adds implied folder rows as above.
    QFuture<void> upsertObjects(std::vector<S3ObjectSummary> objects, std::string bucketName,
                                core::Uuid dataSourceId, double expiryInterval);
    // Every row of the bucket, expired or not.
    QFuture<void> deleteAllObjects(std::string bucketName, core::Uuid dataSourceId);
    // Every row whose key is one of `keys`; nothing below a folder unless listed.
    QFuture<void> deleteObject(std::vector<std::string> keys, std::string bucketName,
                               core::Uuid dataSourceId);
    // Re-keys the first row of `oldKey`; a key without a row changes nothing.
    QFuture<void> renameObject(std::string oldKey, std::string newKey, std::string bucketName,
                               core::Uuid dataSourceId);
    // Every row at or under the folder `oldPrefix` (its own row, the rows below it and their folder
    // rows) takes the key under `newPrefix`; the new folder and its ancestors get folder rows where
    // they have none. Both prefixes end in "/".
    QFuture<void> renameFolder(std::string oldPrefix, std::string newPrefix, std::string bucketName,
                               core::Uuid dataSourceId, double expiryInterval);
    // Re-keys in order; a later pair sees the earlier ones.
    QFuture<void> renameObjects(std::vector<KeyRename> renames, std::string bucketName,
                                core::Uuid dataSourceId);
    // Brings the rows in line with a finished move: sources re-keyed to their destinations, replaced
    // destinations and the interior folders of moved folders removed, destination folders implied.
    // `movedItems` are the items the move was started with.
    QFuture<void> applyMovePlan(S3MovePlan plan, std::vector<S3MoveObjectSnapshot> movedItems,
                                std::string bucketName, core::Uuid dataSourceId, double expiryInterval);

    // Key rules ("/" is the only separator).
    // Everything up to and including the last "/" once trailing "/" are removed; empty at the root.
    static std::string parentPrefix(std::string_view key);
    // The parent prefix, its parent prefix, ... down to (not including) the empty one.
    static std::set<std::string> ancestorPrefixes(std::string_view key);

    // How large a level must be to get a digest, and how many changed rows are merged before it is
    // made again; tests and benchmarks lower them. Set before the repository is used.
    void setLevelDigestLimits(cacherows::LevelDigestLimits limits) { digestLimits_ = limits; }

private:
    std::shared_ptr<CacheDatabase> database_;
    cacherows::LevelDigestLimits digestLimits_;
};

} // namespace ferrowyn
