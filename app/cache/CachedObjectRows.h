#pragma once

#include "app/cache/CacheDatabase.h"
#include "app/model/S3ObjectSummary.h"
#include "core/Uuid.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Rows of the CachedObject table, shared by the cache manager and the object repository. Used only on
// the cache database's worker.
namespace ferrowyn::cacherows {

enum class Origin : std::int64_t {
    listing = 0,       // written by a saved listing
    index = 1,         // written by the large-bucket index
    listingFolder = 2, // a folder implied by a saved listing
};

void bindUuid(SqliteStatement& statement, int index, const core::Uuid& id);

// The scope of (connection, bucket); none when no row was ever written for it.
std::optional<std::int64_t> findScope(SqliteConnection& db, const core::Uuid& dataSourceId,
                                      std::string_view bucket);
std::int64_t ensureScope(SqliteConnection& db, const core::Uuid& dataSourceId, std::string_view bucket);

// A new row with every derived column; returns its id.
std::int64_t insertRow(SqliteConnection& db, std::int64_t scopeId, const S3ObjectSummary& summary,
                       std::int64_t cachedAt, std::int64_t expiresAt, Origin origin);
// The columns a row's key gives it: its folded name, its folder level and its folded extension (empty for
// folders and names without one).
struct DerivedColumns {
    std::string fileNameLowercase;
    std::string currentPrefix;
    std::string fileExtension;
    bool isFolder = false;
};

// New rows for the summaries, in their order. With `orderLevelsFrom`, the rows of a level that is not in the
// orders (below) stay out of them until the level holds that many rows; else every row is in them. With
// `derived`, it receives the columns each summary's key gave its row, in the summaries' order.
void insertRows(SqliteConnection& db, std::int64_t scopeId, const std::vector<S3ObjectSummary>& summaries,
                std::int64_t cachedAt, std::int64_t expiresAt, Origin origin,
                std::optional<std::int64_t> orderLevelsFrom = std::nullopt,
                std::vector<DerivedColumns>* derived = nullptr);
// A new folder row of size 0 without date or storage class.
std::int64_t insertImpliedFolder(SqliteConnection& db, std::int64_t scopeId, const std::string& key,
                                 std::int64_t cachedAt, std::int64_t expiresAt, Origin origin);
// Overwrites every attribute of a row but its scope and origin.
void overwriteRow(SqliteConnection& db, std::int64_t rowId, const S3ObjectSummary& summary,
                  std::int64_t cachedAt, std::int64_t expiresAt);
// Gives a row another key and the derived columns of that key; everything else stays.
void rekeyRow(SqliteConnection& db, std::int64_t rowId, const std::string& newKey);
// Removes rows, keeping the tally in step.
void deleteRow(SqliteConnection& db, std::int64_t rowId);
void deleteRowsWithKey(SqliteConnection& db, std::int64_t scopeId, const std::string& key);
void deleteAllRows(SqliteConnection& db, std::int64_t scopeId);
// A level's tally (ObjectTally) holds its rows' count, size sum, files and newest date per expiry time. A
// write that takes out the newest row of a tally notes it in the connection's TallyDateRefresh table,
// made once per connection by prepareTallyDates; refreshTallyDates works the noted dates out again from
// their level's rows (one pass over each level's entries) and is run before every commit.
void prepareTallyDates(SqliteConnection& db);
void refreshTallyDates(SqliteConnection& db);
// Count and size sum of the scope's rows that expire after `now`.
std::pair<std::int64_t, std::int64_t> validTally(SqliteConnection& db, std::int64_t scopeId,
                                                 std::int64_t now);
// The number of rows of one folder level that expire after `now`.
std::int64_t validLevelCount(SqliteConnection& db, std::int64_t scopeId, std::string_view prefix,
                             std::int64_t now);
// The same for every level whose prefix starts with `prefix` (the whole subtree of a folder).
std::int64_t validSubtreeCount(SqliteConnection& db, std::int64_t scopeId, std::string_view prefix,
                               std::int64_t now);

// The coarse classes of sizes and dates that lead the size and date indexes of a level (the same
// expressions as in the index definitions, or the index is not used): the class never falls as the
// value grows. Sizes by their number of digits and first digit; dates by 30 days (no date: no class).
inline constexpr const char* sizeClassExpression =
    "(CASE WHEN size < 0 THEN 0 ELSE length(size) * 10 + substr(size, 1, 1) END)";
inline constexpr const char* dateClassExpression = "(lastModified / 2592000000000000)";

// The type, size-class and date-class indexes (the orders) hold the rows whose inOrders is set. A level
// listed in OrderedLevel has every row in them, and its sorted pages read them; any other level is sorted
// from the entries of the level index, or, once it is large, from the search chunks where they hold its
// bucket. Every write sets inOrders but an index run's writes into a level that is not listed; an index run
// whose bucket's rows are in the search chunks lists no level.
bool isLevelOrdered(SqliteConnection& db, std::int64_t scopeId, std::string_view prefix);
// Puts every row of the level into the orders and lists it.
void orderLevel(SqliteConnection& db, std::int64_t scopeId, std::string_view prefix);
// Whether the level is in the orders; one of `rows` rows or more is put into them first.
bool levelInOrders(SqliteConnection& db, std::int64_t scopeId, std::string_view prefix, std::int64_t rows,
                   std::int64_t orderLevelsFrom);
// The term a query of the orders names so that their indexes serve it.
inline constexpr const char* inOrdersTerm = " AND inOrders";

// Whether the scope has a row with exactly this key (expired or not).
bool hasRowWithKey(SqliteConnection& db, std::int64_t scopeId, const std::string& key);

// The columns key, size, lastModified and storageClass, from `firstColumn` on, as a summary.
S3ObjectSummary summaryFromRow(const SqliteStatement& statement, int firstColumn);

} // namespace ferrowyn::cacherows
