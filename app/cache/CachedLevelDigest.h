#pragma once

#include "core/Uuid.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowyn {
class SqliteConnection;
class SqliteStatement;
} // namespace ferrowyn

// The digest of a large folder level of a fully indexed bucket: a compact copy of the level's rows
// (row id, size, date, folded extension and folded name, in name order, in chunks of a few thousand
// rows) and the level's row ids in size, date and type order. A search goes through the names of the
// digest at memory speed instead of through a million index entries, and a sorted page is read off
// its order. Digests are made in one pass over the level index when the index run is complete (and
// later, when a finished bucket's level is first read), which costs a fraction of keeping sorted indexes
// up to date while a million rows arrive.
//
// Rows written in a digested level afterwards are noted by triggers (LevelChange) and merged in when
// the level is read; once too many have piled up, the digest is made again. Digests hold no expiry, so
// they serve only levels without expired rows. Used only on the cache database's worker.
namespace ferrowyn::cacherows {

struct LevelDigestLimits {
    // Levels with fewer valid rows are paged from the level index alone, and searches through fewer
    // rows go through its entries rather than through the search chunks.
    std::int64_t minimumRows = 10'000;
    // Changed rows merged into a read; past this many the digest is made again (and the search chunks
    // take the noted writes in).
    std::int64_t changesBeforeRebuild = 2'000;
    // The layout of new digests: rows per chunk of rows, ids per part of an order.
    std::int64_t rowsPerChunk = 4'096;
    std::int64_t idsPerOrderPart = 65'536;
    // A search through at least this many rows of search chunks is shared among a few threads.
    std::int64_t sharedSearchRows = 100'000;
    // The rows of a page of at least this many rows chosen by a digest or a search are read by those
    // threads too.
    std::int64_t sharedPageRows = 256;
    // A page at least this far into the name order of a level without a digest starts at a name the
    // search chunks place it after (see nameOrderStart).
    std::int64_t chunkedOffsetRows = 10'000;
    // A sorted page at least this far into a level or a search through the chunks keeps only the rows
    // near it, which a sample places: of this many of the level's chunks (a quarter of them at most), or
    // of about this many of the search's rows in chunks.
    std::int64_t sampledOffsetRows = 10'000;
    std::int64_t sampledChunks = 64;
    std::int64_t sampledRows = 16'384;
    // How wide the margin around the page's place is, as a share of the one a sample of its size needs: at
    // 0 the rows kept begin and end where the sample puts the page's edges.
    double sampledMargin = 1;
};

// The parts, each on a thread of its own, that a search through many chunks or the reading of a long
// page is shared among (see LevelDigestLimits::sharedSearchRows).
inline constexpr std::size_t sharedReadParts = 8;

enum class DigestOrder { name, size, modified, type };

struct DigestQuery {
    DigestOrder order = DigestOrder::name;
    bool descending = false;
    std::optional<std::string> pattern; // folded text the folded name must hold
    std::int64_t offset = 0;
    std::int64_t limit = -1; // no limit when negative
};

struct DigestPage {
    std::int64_t totalCount = 0;   // rows of the level that match
    std::vector<std::int64_t> ids; // the rows of the page, in page order
};

// Whether the scope's index run was finished (its levels may have digests, and triggers note changes).
bool isScopeFinished(SqliteConnection& db, std::int64_t scopeId);
// Marks the scope finished and digests each of its levels of at least limits.minimumRows rows that has
// no expired row and no digest yet.
void finishScope(SqliteConnection& db, std::int64_t scopeId, std::int64_t now,
                 const LevelDigestLimits& limits);
// Drops the digests and the triggers of a scope (before its rows go, so that the deletes are not noted).
void dropScopeDigests(SqliteConnection& db, std::int64_t scopeId);
// Those of every scope of a connection, or of every scope when absent.
void dropDigests(SqliteConnection& db, const std::optional<core::Uuid>& dataSourceId);
// The separate orders and name search of the previous schema give way to digests: the scopes they
// served stay finished, and their large levels are digested when first read.
void replaceLevelOrders(SqliteConnection& db);

// Whether the level has a row whose expiry has passed.
bool levelHasExpiredRows(SqliteConnection& db, std::int64_t scopeId, std::string_view prefix,
                         std::int64_t now);

// Whether rows written in the level since its digest was made wait to be merged into its pages.
bool levelHasChanges(SqliteConnection& db, std::int64_t scopeId, std::string_view prefix);

// The page of a level without expired rows, read off the level's digest (made first when the level of
// a finished scope is large enough and has none, or again when too many rows changed); none when the
// level is not served by a digest. `levelCount` is the level's number of valid rows.
std::optional<DigestPage> digestPage(SqliteConnection& db, std::int64_t scopeId, std::string_view prefix,
                                     std::int64_t levelCount, const DigestQuery& query,
                                     const LevelDigestLimits& limits);

// The page of `query` among rows read one by one, in the order a digest gives: `rows` is bound and not yet
// stepped, and its columns are the row id, the size, the date (a missing one as missingDate), the folded
// extension and the folded name. Rows whose name holds no query.pattern are passed over. `rows` is reset.
// With a class column, the rows come in the order of their class, a coarse step of the query's order
// (the class never falls, or never rises when descending, as the value grows), and the reading stops at
// the first class after the page is complete; totalCount then counts only the rows read.
DigestPage selectRows(SqliteStatement& rows, const DigestQuery& query, std::optional<int> classColumn = {});

// How selectRows() and the digests read a missing date: before every other.
inline constexpr std::int64_t missingDate = std::numeric_limits<std::int64_t>::min();

// The first text after every text that starts with `prefix`, in byte order; none when no text is
// (the empty prefix, or one of 0xff bytes only).
std::optional<std::string> keyRangeEnd(std::string prefix);

// Search chunks: every row of a tracked scope in compact chunks of a few thousand rows, each row with
// its folder level and expiry, so that a search through a folder's whole subtree, or through a large
// level that has no digest (while its bucket is indexed), goes through names at memory speed instead
// of through the entries of the level index. An index run's scope is tracked from its first row (the
// run adds a chunk with each page it writes); any other scope from its first search, which chunks the
// rows it has. Other writes are noted in SearchChunkChange (by the connection's triggers) and read
// one by one until enough have piled up, then folded into the chunks. Used only on the worker.

// Whether the scope is tracked; a scope without rows becomes tracked.
bool prepareSearchChunks(SqliteConnection& db, std::int64_t scopeId);
// Whether the scope is tracked, without changing that.
bool hasSearchChunks(SqliteConnection& db, std::int64_t scopeId);
// The largest row id of the table, to give appendSearchChunks after writing.
std::int64_t largestRowId(SqliteConnection& db);
// Chunks the rows of a tracked scope whose ids are above `afterId`: the rows just written without their
// writes noted (see CacheDatabase::performUnnoted).
void appendSearchChunks(SqliteConnection& db, std::int64_t scopeId, std::int64_t afterId);
// What a chunk holds of a row, as the writer of the row has it (the date a missing one as missingDate).
struct ChunkRow {
    std::int64_t size = 0;
    std::int64_t date = 0;
    std::string_view extension;
    std::string_view name;
    std::string_view prefix;
};
// The chunks of an index run's page, whose writer still holds the rows with the ids afterId + 1 on, in id
// order, all expiring at `expiry`: those rows are chunked as given, and the rows written after them (the
// folders the page implies) are read back into a chunk of their own.
void appendSearchChunks(SqliteConnection& db, std::int64_t scopeId, std::int64_t afterId,
                        const std::vector<ChunkRow>& written, std::int64_t expiry);
// Where a page deep into the name order of a level without a digest starts (one an index run is still
// writing): the level index cannot tell how many entries come before a name without stepping through
// them all, but the chunks hold every row of a tracked scope with the first and last folded name of each
// chunk's rows. The rows before a chunk's first name (last, descending) are the row counts of the chunks
// that end before it and, for the few chunks whose names reach across it, their rows before it, read from
// their bytes; the page is read from that name on, skipping only the rows between. Chunks made while rows
// arrive in key order hold short runs of names, so that name lies within a chunk of the page.
struct NameOrderStart {
    // The page starts among the level's rows at this folded name or after it in the page's direction (at or
    // above it ascending, at or below it descending).
    std::string name;
    // The rows of those to skip.
    std::int64_t offset = 0;
};
// `levelRows` is the level's number of rows, which the chunks must add up to. None when the chunks cannot
// tell: a scope not tracked, noted writes not folded in yet, chunks made before they held their names,
// counts that do not add up, or a page before the first such name. Only for a level without expired rows
// (the chunks are not asked for expiries).
std::optional<NameOrderStart> nameOrderStart(SqliteConnection& db, std::int64_t scopeId,
                                             std::string_view prefix, std::int64_t levelRows, bool descending,
                                             std::int64_t offset, const LevelDigestLimits& limits);
// Forgets the chunks and the noted writes of a scope, which is no longer tracked.
void dropSearchChunks(SqliteConnection& db, std::int64_t scopeId);

// The page of a search (query.pattern; without one, a sorted page of every row) among the rows that expire
// after `now` in the level `prefix`, or, with `subtree`, in every level whose prefix starts with it;
// `indexRows` is the number of such rows. Tracks the scope first when needed. A page deep into the order
// (see LevelDigestLimits::sampledOffsetRows) keeps only the rows near it, where a sample places it, and
// counts those before; where the sample placed it wrong, the rows are gone through again. None when the
// level index would serve better (the chunks that hold the wanted rows hold many times more others), or when
// a chunk is damaged: the scope's chunks are then dropped, and made again by a later search.
std::optional<DigestPage> searchChunkPage(SqliteConnection& db, std::int64_t scopeId, std::string_view prefix,
                                          bool subtree, std::int64_t now, std::int64_t indexRows,
                                          const DigestQuery& query, const LevelDigestLimits& limits);

} // namespace ferrowyn::cacherows
