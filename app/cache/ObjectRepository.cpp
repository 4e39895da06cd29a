#include "app/cache/ObjectRepository.h"

#include "app/cache/CacheDatabase.h"
#include "app/cache/CachedLevelDigest.h"
#include "app/cache/CachedObjectRows.h"
#include "app/storage/S3MovePlan.h"
#include "core/ByteSizes.h"
#include "core/UnicodeText.h"

#include <QString>

#include <algorithm>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <utility>

namespace ferrowyn {

namespace {

using cacherows::Origin;
using TimePoint = CacheDatabase::TimePoint;

// The only texts that reach the ORDER BY clause. The type sort reads the stored extension (that of
// S3ObjectSummary::fileExtension, folded; none for folders) and orders one type by name.
const char* sortColumnName(ObjectRepository::SortColumn column) {
    switch (column) {
    case ObjectRepository::SortColumn::name:
        return "fileNameLowercase";
    case ObjectRepository::SortColumn::size:
        return "size";
    case ObjectRepository::SortColumn::modified:
        return "lastModified";
    case ObjectRepository::SortColumn::fileExtension:
        return "fileExtension";
    }
    return "fileNameLowercase";
}

// The level index whose entries are in the page's order, or that holds every value the order reads.
const char* orderIndexName(ObjectRepository::SortColumn column) {
    return column == ObjectRepository::SortColumn::fileExtension ? "CachedObjectByType"
                                                                 : "CachedObjectByLevel";
}

// Rows of one type are ordered by name.
bool breaksTiesByName(ObjectRepository::SortColumn column) {
    return column == ObjectRepository::SortColumn::fileExtension;
}

// The folded search pattern, or none when the text adds no filter (absent, or only blanks).
std::optional<std::string> searchPattern(const std::optional<std::string>& searchText) {
    if (!searchText || QString::fromStdString(*searchText).trimmed().isEmpty())
        return std::nullopt;
    return core::caseFolded(*searchText);
}

struct KeyedRow {
    std::int64_t id;
    std::int64_t expiresAt;
};

std::vector<KeyedRow> rowsWithKey(SqliteConnection& db, std::int64_t scopeId, const std::string& key) {
    SqliteStatement& query =
        db.prepare("SELECT id, expiresAt FROM CachedObject WHERE scopeId = ?1 AND key = ?2 ORDER BY id");
    query.bind(1, scopeId).bind(2, std::string_view(key));
    std::vector<KeyedRow> rows;
    while (query.step())
        rows.push_back({query.int64(0), query.int64(1)});
    query.reset();
    return rows;
}

std::optional<std::int64_t> firstRowWithKey(SqliteConnection& db, std::int64_t scopeId,
                                            const std::string& key) {
    SqliteStatement& query =
        db.prepare("SELECT id FROM CachedObject WHERE scopeId = ?1 AND key = ?2 ORDER BY id LIMIT 1");
    query.bind(1, scopeId).bind(2, std::string_view(key));
    std::optional<std::int64_t> id;
    if (query.step())
        id = query.int64(0);
    query.reset();
    return id;
}

// The part of a key before its last component (ObjectRepository::parentPrefix), without a copy.
std::string_view parentOf(std::string_view key) {
    const std::size_t end = key.find_last_not_of('/');
    if (end == std::string_view::npos)
        return {};
    const std::size_t slash = key.rfind('/', end);
    return slash == std::string_view::npos ? std::string_view() : key.substr(0, slash + 1);
}

// The ancestor prefixes of the keys that are not themselves keys of folder summaries. A prefix is added
// with all of its ancestors, so the walk up from a key stops at the first prefix already there; keys of one
// folder come together, so a key in the folder of the one before adds nothing.
std::set<std::string> impliedPrefixes(const std::vector<S3ObjectSummary>& objects) {
    std::set<std::string, std::less<>> explicitFolders;
    std::set<std::string, std::less<>> implied;
    std::string_view lastParent;
    bool first = true;
    for (const S3ObjectSummary& object : objects) {
        if (!object.key.empty() && object.key.back() == '/')
            explicitFolders.insert(object.key);
        const std::string_view parent = parentOf(object.key);
        if (!first && parent == lastParent)
            continue;
        first = false;
        lastParent = parent;
        for (std::string_view prefix = parent; !prefix.empty() && !implied.contains(prefix);
             prefix = parentOf(prefix))
            implied.emplace(prefix);
    }
    std::set<std::string> result;
    for (const std::string& prefix : implied)
        if (!explicitFolders.contains(prefix))
            result.insert(prefix);
    return result;
}

// Each folder row's figures from the tallies of the levels under it (its bytes, files and their newest date
// are kept per level and expiry time as rows are written), so that a page reads no row under its folders.
void addFolderFigures(SqliteConnection& db, std::int64_t scopeId, std::int64_t now,
                      ObjectRepository::PageResult& result) {
    for (const S3ObjectSummary& object : result.objects) {
        const std::string& folder = object.key;
        if (!folder.ends_with('/') || result.folderFigures.contains(folder))
            continue;
        const std::optional<std::string> end = cacherows::keyRangeEnd(folder);
        SqliteStatement& tallies = db.prepare(
            std::string("SELECT totalSize, fileCount, latestModified FROM ObjectTally WHERE scopeId = ?1 AND "
                        "currentPrefix >= ?2 AND expiresAt > ?3 AND currentPrefix") +
            (end ? " < ?4" : " IS NOT NULL"));
        tallies.bind(1, scopeId).bind(2, std::string_view(folder)).bind(3, now);
        if (end)
            tallies.bind(4, std::string_view(*end));
        ObjectRepository::FolderFigures figures;
        std::optional<std::int64_t> latest;
        while (tallies.step()) {
            figures.totalSize = core::addSizes(figures.totalSize, tallies.int64(0));
            figures.fileCount = core::addSizes(figures.fileCount, tallies.int64(1));
            if (!tallies.isNull(2))
                latest = std::max(latest.value_or(tallies.int64(2)), tallies.int64(2));
        }
        tallies.reset();
        if (latest)
            figures.latestModified = CacheDatabase::decodeDate(*latest);
        result.folderFigures.emplace(folder, figures);
    }
}

void addImpliedFolders(SqliteConnection& db, std::int64_t scopeId, const std::set<std::string>& prefixes,
                       std::int64_t cachedAt, std::int64_t expiresAt) {
    for (const std::string& prefix : prefixes)
        if (!cacherows::hasRowWithKey(db, scopeId, prefix))
            cacherows::insertImpliedFolder(db, scopeId, prefix, cachedAt, expiresAt, Origin::index);
}

} // namespace

ObjectRepository::ObjectRepository(std::shared_ptr<CacheDatabase> database)
    : database_(std::move(database)) {}

ObjectRepository::~ObjectRepository() = default;

std::string ObjectRepository::parentPrefix(std::string_view key) {
    const std::size_t end = key.find_last_not_of('/');
    if (end == std::string_view::npos)
        return {};
    const std::size_t slash = key.rfind('/', end);
    if (slash == std::string_view::npos)
        return {};
    return std::string(key.substr(0, slash + 1));
}

std::set<std::string> ObjectRepository::ancestorPrefixes(std::string_view key) {
    std::set<std::string> prefixes;
    for (std::string prefix = parentPrefix(key); !prefix.empty(); prefix = parentPrefix(prefix))
        prefixes.insert(prefix);
    return prefixes;
}

QFuture<ObjectRepository::PageResult>
ObjectRepository::fetchPage(std::string bucketName, core::Uuid dataSourceId, PageRequest request) {
    return database_->performUnnoted([bucketName = std::move(bucketName), dataSourceId,
                                      request = std::move(request),
                                      limits = digestLimits_](SqliteConnection& db, TimePoint now) {
        PageResult result;
        const auto scopeId = cacherows::findScope(db, dataSourceId, bucketName);
        if (!scopeId)
            return result;
        const std::int64_t nowValue = CacheDatabase::encodeDate(now);
        const std::string& prefix = request.currentPrefix;
        const std::optional<std::string> pattern = searchPattern(request.searchText);
        const std::int64_t offset = std::max<std::int64_t>(request.offset, 0);
        const std::int64_t limit = request.limit > 0 ? request.limit : -1; // a limit of 0 sets no limit
        const std::int64_t levelCount = cacherows::validLevelCount(db, *scopeId, prefix, nowValue);
        const std::string column = sortColumnName(request.sortColumn);
        const std::string direction = request.sortDirection == SortDirection::ascending ? " ASC" : " DESC";
        const bool byName = breaksTiesByName(request.sortColumn);
        auto readPage = [&](SqliteStatement& page) {
            while (page.step())
                result.objects.push_back(cacherows::summaryFromRow(page, 0));
            page.reset();
        };
        // The rows of a long page are read in parts, each through its own connection on a thread of its own
        // (as a search through the chunks is, and only while this transaction has written nothing, so that
        // every connection sees the same rows), and put together in the page's order.
        auto readRows = [&](const std::vector<std::int64_t>& ids) {
            auto read = [](SqliteConnection& connection, const std::int64_t* first, const std::int64_t* last,
                           std::vector<S3ObjectSummary>& into) {
                SqliteStatement& row = connection.prepare(
                    "SELECT key, size, lastModified, storageClass FROM CachedObject WHERE id = ?1");
                for (const std::int64_t* id = first; id != last; ++id) {
                    row.bind(1, *id);
                    if (row.step())
                        into.push_back(cacherows::summaryFromRow(row, 0));
                    row.reset();
                }
            };
            std::size_t parts = 1;
            if (static_cast<std::int64_t>(ids.size()) >= std::max<std::int64_t>(limits.sharedPageRows, 1) &&
                !db.wroteInTransaction())
                parts = db.readerParts(std::min(cacherows::sharedReadParts, ids.size()));
            if (parts == 1) {
                read(db, ids.data(), ids.data() + ids.size(), result.objects);
                return;
            }
            std::vector<std::vector<S3ObjectSummary>> rows(parts);
            db.shareWithReaders(parts, [&](std::size_t part, SqliteConnection& connection) {
                const std::int64_t* first = ids.data() + ids.size() * part / parts;
                const std::int64_t* last = ids.data() + ids.size() * (part + 1) / parts;
                read(connection, first, last, rows[part]);
            });
            for (std::vector<S3ObjectSummary>& part : rows)
                std::move(part.begin(), part.end(), std::back_inserter(result.objects));
        };
        auto finish = [&] {
            result.hasMore = offset + static_cast<std::int64_t>(result.objects.size()) < result.totalCount;
            addFolderFigures(db, *scopeId, nowValue, result);
            return result;
        };
        // A page chosen by a digest or by the search chunks: its rows are read from the table.
        auto pageOf = [&](const cacherows::DigestPage& page) {
            result.totalCount = page.totalCount;
            readRows(page.ids);
            return finish();
        };
        // The row id orders equal values, so that pages neither repeat nor skip a row.
        auto orderBy = [&](const std::string& table) {
            return table + column + direction +
                   (byName ? ", " + table + "fileNameLowercase" + direction : "") + ", " + table + "id" +
                   direction;
        };

        const cacherows::DigestQuery query{
            .order = request.sortColumn == SortColumn::size            ? cacherows::DigestOrder::size
                     : request.sortColumn == SortColumn::modified      ? cacherows::DigestOrder::modified
                     : request.sortColumn == SortColumn::fileExtension ? cacherows::DigestOrder::type
                                                                       : cacherows::DigestOrder::name,
            .descending = request.sortDirection == SortDirection::descending,
            .pattern = pattern,
            .offset = offset,
            .limit = limit};

        // A search passes once over the entries of the level index, which hold every value the filter and
        // the orders read: it counts the matches and keeps the page's ids, whose rows alone are then read.
        // A pattern of whole characters is matched inside the pass as well, so that only the matching
        // entries leave it (the text search steps over the bytes inside a character, where no such pattern
        // can begin); any other pattern byte for byte afterwards only.
        const bool wholeCharacters = pattern && core::isValidUtf8(*pattern);
        auto search = [&](const std::string& where, const std::function<void(SqliteStatement&)>& bind) {
            SqliteStatement& rows = db.prepare(
                std::string("SELECT id, size, coalesce(lastModified, ?1), fileExtension, fileNameLowercase "
                            "FROM CachedObject INDEXED BY CachedObjectByLevel WHERE scopeId = ?2") +
                (wholeCharacters ? " AND instr(fileNameLowercase, ?6) > 0" : "") + where);
            rows.bind(1, cacherows::missingDate).bind(2, *scopeId);
            if (wholeCharacters)
                rows.bind(6, std::string_view(*pattern));
            bind(rows);
            const cacherows::DigestPage page = cacherows::selectRows(rows, query);
            result.totalCount = page.totalCount;
            readRows(page.ids);
            return finish();
        };

        // Searches go through the scope's search chunks (see CachedLevelDigest.h), but for a large level
        // of a finished index, whose digest holds the level alone; the level index serves searches of few
        // rows, and any search while a chunk is damaged.
        if (pattern && request.searchSubfolders) {
            const std::int64_t subtreeCount = cacherows::validSubtreeCount(db, *scopeId, prefix, nowValue);
            if (const auto page =
                    cacherows::searchChunkPage(db, *scopeId, prefix, true, nowValue, subtreeCount, query, limits))
                return pageOf(*page);
            // The folder's whole subtree: the levels whose prefix starts with the folder's.
            const std::optional<std::string> end = prefix.empty() ? std::nullopt : cacherows::keyRangeEnd(prefix);
            return search(std::string(" AND expiresAt > ?3") +
                              (prefix.empty() ? "" : " AND currentPrefix >= ?4") +
                              (end ? " AND currentPrefix < ?5" : ""),
                          [&](SqliteStatement& rows) {
                              rows.bind(3, nowValue);
                              if (!prefix.empty())
                                  rows.bind(4, std::string_view(prefix));
                              if (end)
                                  rows.bind(5, std::string_view(*end));
                          });
        }

        // A large level of a finished index is paged, sorted and searched through its digest (which
        // holds no expiry, so only while none of the level's rows has expired). The level index skips
        // the expiry test too when nothing expired.
        const bool fresh = !cacherows::levelHasExpiredRows(db, *scopeId, prefix, nowValue);
        const bool deep = limit > 0 && offset >= std::max<std::int64_t>(limits.sampledOffsetRows, 1);
        if (fresh) {
            // A page deep into a search's matches, or into a level whose written rows wait to be merged
            // into its digest's pages, is taken from the search chunks where they serve: they are read in
            // parts, each keeping only the rows near the page, where the digest's are walked on one thread
            // and all counted. (A page of the digest alone is read off its orders at once.)
            if (deep && (pattern || (cacherows::hasSearchChunks(db, *scopeId) &&
                                     cacherows::levelHasChanges(db, *scopeId, prefix))))
                if (const auto page = cacherows::searchChunkPage(db, *scopeId, prefix, false, nowValue,
                                                                 levelCount, query, limits))
                    return pageOf(*page);
            if (const auto page = cacherows::digestPage(db, *scopeId, prefix, levelCount, query, limits))
                return pageOf(*page);
        }

        // The level index pages name order directly, and the type index type order: only the entries of
        // the page and of the rows it skips are read. Size and date orders read their index's classes
        // until the page is complete. Only the rows of the page are read from the table.
        if (pattern) {
            if (const auto page =
                    cacherows::searchChunkPage(db, *scopeId, prefix, false, nowValue, levelCount, query, limits))
                return pageOf(*page);
            return search(std::string(" AND currentPrefix = ?3") + (fresh ? "" : " AND expiresAt > ?4"),
                          [&](SqliteStatement& rows) {
                              rows.bind(3, std::string_view(prefix));
                              if (!fresh)
                                  rows.bind(4, nowValue);
                          });
        }
        const std::string filter =
            std::string(" WHERE scopeId = ?1 AND currentPrefix = ?2") + (fresh ? "" : " AND expiresAt > ?3");
        auto bindFilter = [&](SqliteStatement& statement) {
            statement.bind(1, *scopeId).bind(2, std::string_view(prefix));
            if (!fresh)
                statement.bind(3, nowValue);
        };
        result.totalCount = levelCount;

        // A page deep into the name order starts at a name the search chunks place it after, and skips
        // only the entries from that name on.
        std::optional<cacherows::NameOrderStart> start;
        if (request.sortColumn == SortColumn::name && fresh)
            start =
                cacherows::nameOrderStart(db, *scopeId, prefix, levelCount, query.descending, offset, limits);

        // A large level outside the orders (one an index run writes into a bucket whose rows the search
        // chunks hold) is sorted from the chunks, which hold every value the orders read; if they cannot
        // serve it, the level enters the orders. So is a page deep into its name order that the chunks
        // cannot place (while written rows wait to be folded into them, or rows of the level expired):
        // the level index would step through every entry before it.
        const std::int64_t largeLevel = std::max<std::int64_t>(limits.minimumRows, 1);
        const bool sortedFromChunks = request.sortColumn == SortColumn::name
                                          ? deep && !start
                                          : !cacherows::isLevelOrdered(db, *scopeId, prefix);
        if (sortedFromChunks && levelCount >= largeLevel && cacherows::hasSearchChunks(db, *scopeId)) {
            if (const auto page = cacherows::searchChunkPage(db, *scopeId, prefix, false, nowValue,
                                                             levelCount, query, limits))
                return pageOf(*page);
        }
        // A level outside the orders (a small one, or one an index run is still writing that has few rows
        // yet) is sorted from the entries of the level index, which hold every value the orders read.
        if (request.sortColumn != SortColumn::name &&
            !cacherows::levelInOrders(db, *scopeId, prefix, levelCount, largeLevel)) {
            SqliteStatement& rows = db.prepare("SELECT id, size, coalesce(lastModified, ?4), fileExtension, "
                                               "fileNameLowercase FROM CachedObject "
                                               "INDEXED BY CachedObjectByLevel" +
                                               filter);
            bindFilter(rows);
            rows.bind(4, cacherows::missingDate);
            readRows(cacherows::selectRows(rows, query).ids);
            return finish();
        }
        const std::string inOrders = request.sortColumn == SortColumn::name ? "" : cacherows::inOrdersTerm;

        if (request.sortColumn == SortColumn::size || request.sortColumn == SortColumn::modified) {
            const bool bySize = request.sortColumn == SortColumn::size;
            const std::string classOf =
                bySize ? cacherows::sizeClassExpression : cacherows::dateClassExpression;
            // Only the value of the order is read, which its index holds: the entries are read without the
            // rows.
            SqliteStatement& rows =
                db.prepare(std::string(bySize ? "SELECT id, size, 0, '', '', "
                                              : "SELECT id, 0, coalesce(lastModified, ?4), '', '', ") +
                           classOf + " FROM CachedObject INDEXED BY " +
                           (bySize ? "CachedObjectBySizeClass" : "CachedObjectByDateClass") + filter +
                           inOrders + " ORDER BY " + classOf + direction);
            bindFilter(rows);
            if (!bySize)
                rows.bind(4, cacherows::missingDate);
            readRows(cacherows::selectRows(rows, query, 5).ids);
            return finish();
        }

        const std::string startTerm =
            start ? (query.descending ? " AND fileNameLowercase <= ?7" : " AND fileNameLowercase >= ?7") : "";
        const std::string outerTie = byName ? ", p.fileNameLowercase" + direction : "";
        SqliteStatement& page =
            db.prepare("SELECT o.key, o.size, o.lastModified, o.storageClass FROM (SELECT id, " + column +
                       " AS sortValue, fileNameLowercase FROM CachedObject INDEXED BY " +
                       orderIndexName(request.sortColumn) + filter + inOrders + startTerm + " ORDER BY " +
                       orderBy("") + " LIMIT ?5 OFFSET ?6) AS p JOIN CachedObject AS o " +
                       "ON o.id = p.id ORDER BY p.sortValue" + direction + outerTie + ", p.id" + direction);
        bindFilter(page);
        page.bind(5, limit).bind(6, start ? start->offset : offset);
        if (start)
            page.bindUncopied(7, std::string_view(start->name));
        readPage(page);
        return finish();
    });
}

QFuture<void> ObjectRepository::adoptStagedIndex(std::string bucketName, core::Uuid dataSourceId) {
    return database_->perform([bucketName = std::move(bucketName), dataSourceId,
                               limits = digestLimits_](SqliteConnection& db, TimePoint now) {
        const auto staged = cacherows::findScope(db, dataSourceId, stagingName(bucketName));
        if (!staged)
            return;
        if (const auto previous = cacherows::findScope(db, dataSourceId, bucketName)) {
            cacherows::deleteAllRows(db, *previous);
            db.prepare("DELETE FROM ObjectScope WHERE id = ?1").bind(1, *previous).run();
        }
        db.prepare("UPDATE ObjectScope SET bucketName = ?2 WHERE id = ?1")
            .bind(1, *staged)
            .bind(2, std::string_view(bucketName))
            .run();
        cacherows::finishScope(db, *staged, CacheDatabase::encodeDate(now), limits);
    });
}

QFuture<void> ObjectRepository::finishIndexing(std::string bucketName, core::Uuid dataSourceId) {
    return database_->perform([bucketName = std::move(bucketName), dataSourceId,
                               limits = digestLimits_](SqliteConnection& db, TimePoint now) {
        if (const auto scopeId = cacherows::findScope(db, dataSourceId, bucketName))
            cacherows::finishScope(db, *scopeId, CacheDatabase::encodeDate(now), limits);
    });
}

QFuture<std::int64_t> ObjectRepository::hasValidObjects(std::string bucketName, core::Uuid dataSourceId) {
    return database_->performUnnoted([bucketName = std::move(bucketName),
                                      dataSourceId](SqliteConnection& db, TimePoint now) -> std::int64_t {
        const auto scopeId = cacherows::findScope(db, dataSourceId, bucketName);
        return scopeId ? cacherows::validTally(db, *scopeId, CacheDatabase::encodeDate(now)).first : 0;
    });
}

QFuture<ObjectRepository::Totals> ObjectRepository::fetchTotals(std::string bucketName,
                                                                core::Uuid dataSourceId) {
    return database_->performUnnoted(
        [bucketName = std::move(bucketName), dataSourceId](SqliteConnection& db, TimePoint now) {
            Totals totals;
            const auto scopeId = cacherows::findScope(db, dataSourceId, bucketName);
            if (!scopeId)
                return totals;
            const auto [rows, size] = cacherows::validTally(db, *scopeId, CacheDatabase::encodeDate(now));
            totals.rowCount = rows;
            totals.totalSize = size;
            return totals;
        });
}

QFuture<std::optional<std::vector<S3ObjectSummary>>>
ObjectRepository::fetchFolderContents(std::string folderKey, std::string bucketName,
                                      core::Uuid dataSourceId) {
    return database_->performUnnoted([folderKey = std::move(folderKey), bucketName = std::move(bucketName),
                                      dataSourceId](SqliteConnection& db, TimePoint now)
                                         -> std::optional<std::vector<S3ObjectSummary>> {
        const auto scopeId = cacherows::findScope(db, dataSourceId, bucketName);
        const std::optional<std::string> end = cacherows::keyRangeEnd(folderKey);
        if (!scopeId || !end)
            return std::nullopt;
        SqliteStatement& rows =
            db.prepare("SELECT key, size, lastModified, storageClass, expiresAt FROM CachedObject INDEXED BY "
                       "CachedObjectByKey WHERE scopeId = ?1 AND key >= ?2 AND key < ?3 ORDER BY key, id");
        rows.bind(1, *scopeId).bind(2, std::string_view(folderKey)).bind(3, std::string_view(*end));
        const std::int64_t validAfter = CacheDatabase::encodeDate(now);
        std::vector<S3ObjectSummary> contents;
        bool complete = true;
        bool hasFolderRow = false;
        while (rows.step()) {
            if (rows.int64(4) <= validAfter) {
                complete = false;
                break;
            }
            S3ObjectSummary summary = cacherows::summaryFromRow(rows, 0);
            hasFolderRow = hasFolderRow || summary.key == folderKey;
            // Rows of one key may repeat; the first one stands for it.
            if (contents.empty() || contents.back().key != summary.key)
                contents.push_back(std::move(summary));
        }
        rows.reset();
        if (!complete || !hasFolderRow)
            return std::nullopt;
        return contents;
    });
}

QFuture<void> ObjectRepository::insertObjects(std::vector<S3ObjectSummary> objects, std::string bucketName,
                                              core::Uuid dataSourceId, double expiryInterval) {
    // An index run's rows reach the search chunks in one go, unnoted: through the connection whose writes
    // run no noting triggers (the one that pages, counts and totals are read through). A scope whose rows
    // are not chunked has nothing to note either.
    return database_->performUnnoted([objects = std::move(objects), bucketName = std::move(bucketName),
                                      dataSourceId, expiryInterval,
                                      limits = digestLimits_](SqliteConnection& db, TimePoint now) {
        const std::int64_t scopeId = cacherows::ensureScope(db, dataSourceId, bucketName);
        const std::int64_t cachedAt = CacheDatabase::encodeDate(now);
        const std::int64_t expiresAt =
            CacheDatabase::encodeDate(CacheDatabase::expiryAfter(now, expiryInterval));
        const std::set<std::string> implied = impliedPrefixes(objects);
        const bool chunked = cacherows::prepareSearchChunks(db, scopeId);
        const std::int64_t before = chunked ? cacherows::largestRowId(db) : 0;
        std::vector<cacherows::DerivedColumns> derived;
        bool idsFollowOn = false;
        {
            // The levels of a large bucket stay out of the orders, which would cost every row three more
            // index entries: while the search chunks hold the bucket's rows, its large levels are sorted
            // from them; else a level enters the orders once it holds as many rows as a level that gets
            // a digest.
            const std::int64_t orderLevelsFrom = chunked ? std::numeric_limits<std::int64_t>::max()
                                                         : std::max<std::int64_t>(limits.minimumRows, 1);
            cacherows::insertRows(db, scopeId, objects, cachedAt, expiresAt, Origin::index, orderLevelsFrom,
                                  chunked ? &derived : nullptr);
            // New rows take the ids after the largest one, in the order they are written, unless the
            // largest possible id was reached (the ids are then picked at random). Ids are positive, so
            // the difference cannot overflow where a sum past the largest id would.
            idsFollowOn =
                objects.empty() || db.lastInsertRowId() - before == static_cast<std::int64_t>(objects.size());
            addImpliedFolders(db, scopeId, implied, cachedAt, expiresAt);
        }
        if (chunked && idsFollowOn) {
            // The rows are chunked as they were written, without reading them back.
            std::vector<cacherows::ChunkRow> written;
            written.reserve(objects.size());
            for (std::size_t i = 0; i < objects.size(); ++i)
                written.push_back({.size = objects[i].size,
                                   .date = objects[i].lastModified
                                               ? CacheDatabase::encodeDate(*objects[i].lastModified)
                                               : cacherows::missingDate,
                                   .extension = derived[i].fileExtension,
                                   .name = derived[i].fileNameLowercase,
                                   .prefix = derived[i].currentPrefix});
            cacherows::appendSearchChunks(db, scopeId, before, written, expiresAt);
        } else if (chunked) {
            // Rows at ids picked at random cannot be told from the others by their ids: the chunks are given
            // up, and a later search makes them again from every row.
            cacherows::dropSearchChunks(db, scopeId);
        }
    });
}

QFuture<void> ObjectRepository::upsertObjects(std::vector<S3ObjectSummary> objects, std::string bucketName,
                                              core::Uuid dataSourceId, double expiryInterval) {
    return database_->perform([objects = std::move(objects), bucketName = std::move(bucketName), dataSourceId,
                               expiryInterval](SqliteConnection& db, TimePoint now) {
        const std::int64_t scopeId = cacherows::ensureScope(db, dataSourceId, bucketName);
        const std::int64_t cachedAt = CacheDatabase::encodeDate(now);
        const std::int64_t expiresAt =
            CacheDatabase::encodeDate(CacheDatabase::expiryAfter(now, expiryInterval));
        const std::set<std::string> implied = impliedPrefixes(objects);
        for (const S3ObjectSummary& object : objects) {
            if (const auto rowId = firstRowWithKey(db, scopeId, object.key))
                cacherows::overwriteRow(db, *rowId, object, cachedAt, expiresAt);
            else
                cacherows::insertRow(db, scopeId, object, cachedAt, expiresAt, Origin::index);
        }
        addImpliedFolders(db, scopeId, implied, cachedAt, expiresAt);
    });
}

QFuture<std::set<std::string>> ObjectRepository::heldKeys(std::vector<std::string> keys, std::string bucketName,
                                                         core::Uuid dataSourceId) {
    return database_->performUnnoted([keys = std::move(keys), bucketName = std::move(bucketName),
                                      dataSourceId](SqliteConnection& db, TimePoint) {
        std::set<std::string> held;
        if (const auto scopeId = cacherows::findScope(db, dataSourceId, bucketName))
            for (const std::string& key : keys)
                if (cacherows::hasRowWithKey(db, *scopeId, key))
                    held.insert(key);
        return held;
    });
}

QFuture<void> ObjectRepository::deleteAllObjects(std::string bucketName, core::Uuid dataSourceId) {
    return database_->perform(
        [bucketName = std::move(bucketName), dataSourceId](SqliteConnection& db, TimePoint) {
            if (const auto scopeId = cacherows::findScope(db, dataSourceId, bucketName))
                cacherows::deleteAllRows(db, *scopeId);
        });
}

QFuture<void> ObjectRepository::deleteObject(std::vector<std::string> keys, std::string bucketName,
                                             core::Uuid dataSourceId) {
    return database_->perform([keys = std::move(keys), bucketName = std::move(bucketName),
                               dataSourceId](SqliteConnection& db, TimePoint) {
        const auto scopeId = cacherows::findScope(db, dataSourceId, bucketName);
        if (!scopeId)
            return;
        for (const std::string& key : keys)
            cacherows::deleteRowsWithKey(db, *scopeId, key);
    });
}

QFuture<void> ObjectRepository::renameObject(std::string oldKey, std::string newKey, std::string bucketName,
                                             core::Uuid dataSourceId) {
    return renameObjects({KeyRename{std::move(oldKey), std::move(newKey)}}, std::move(bucketName),
                         dataSourceId);
}

QFuture<void> ObjectRepository::renameFolder(std::string oldPrefix, std::string newPrefix,
                                             std::string bucketName, core::Uuid dataSourceId,
                                             double expiryInterval) {
    return database_->perform([oldPrefix = std::move(oldPrefix), newPrefix = std::move(newPrefix),
                               bucketName = std::move(bucketName), dataSourceId,
                               expiryInterval](SqliteConnection& db, TimePoint now) {
        const auto scopeId = cacherows::findScope(db, dataSourceId, bucketName);
        const std::optional<std::string> end = cacherows::keyRangeEnd(oldPrefix);
        if (!scopeId || !end || oldPrefix == newPrefix)
            return;
        SqliteStatement& under = db.prepare("SELECT id, key FROM CachedObject INDEXED BY CachedObjectByKey "
                                            "WHERE scopeId = ?1 AND key >= ?2 AND key < ?3");
        under.bind(1, *scopeId).bind(2, std::string_view(oldPrefix)).bind(3, std::string_view(*end));
        std::vector<std::pair<std::int64_t, std::string>> rows;
        while (under.step())
            rows.emplace_back(under.int64(0), under.text(1));
        under.reset();
        for (const auto& [id, key] : rows)
            cacherows::rekeyRow(db, id, newPrefix + key.substr(oldPrefix.size()));
        const std::int64_t cachedAt = CacheDatabase::encodeDate(now);
        const std::int64_t expiresAt =
            CacheDatabase::encodeDate(CacheDatabase::expiryAfter(now, expiryInterval));
        std::set<std::string> folders = ancestorPrefixes(newPrefix);
        folders.insert(newPrefix);
        addImpliedFolders(db, *scopeId, folders, cachedAt, expiresAt);
    });
}

QFuture<void> ObjectRepository::renameObjects(std::vector<KeyRename> renames, std::string bucketName,
                                              core::Uuid dataSourceId) {
    return database_->perform([renames = std::move(renames), bucketName = std::move(bucketName),
                               dataSourceId](SqliteConnection& db, TimePoint) {
        const auto scopeId = cacherows::findScope(db, dataSourceId, bucketName);
        if (!scopeId)
            return;
        for (const KeyRename& rename : renames)
            if (const auto rowId = firstRowWithKey(db, *scopeId, rename.oldKey))
                cacherows::rekeyRow(db, *rowId, rename.newKey);
    });
}

QFuture<void> ObjectRepository::applyMovePlan(S3MovePlan plan, std::vector<S3MoveObjectSnapshot> movedItems,
                                              std::string bucketName, core::Uuid dataSourceId,
                                              double expiryInterval) {
    return database_->perform([plan = std::move(plan), movedItems = std::move(movedItems),
                               bucketName = std::move(bucketName), dataSourceId,
                               expiryInterval](SqliteConnection& db, TimePoint now) {
        std::set<std::string> sourceKeys;
        std::set<std::string> destinationKeys;
        for (const S3MoveEntry& entry : plan.entries) {
            sourceKeys.insert(entry.source.key);
            destinationKeys.insert(entry.destinationKey);
        }

        // Folders inside the moved folders, which the move emptied.
        std::set<std::string> interiorFolders;
        for (const S3MoveObjectSnapshot& item : topLevelMoveSnapshots(movedItems)) {
            if (!item.isFolder)
                continue;
            std::string folder = item.key;
            if (folder.empty() || folder.back() != '/')
                folder += '/';
            for (const S3MoveEntry& entry : plan.entries) {
                if (!entry.source.key.starts_with(item.key))
                    continue;
                for (const std::string& prefix : ancestorPrefixes(entry.source.key))
                    if (prefix.starts_with(folder))
                        interiorFolders.insert(prefix);
            }
            if (!sourceKeys.contains(folder))
                interiorFolders.insert(folder);
        }
        for (const std::string& key : sourceKeys)
            interiorFolders.erase(key);

        std::set<std::string> destinationFolders;
        for (const std::string& key : destinationKeys)
            destinationFolders.merge(ancestorPrefixes(key));

        std::set<std::string> allKeys = sourceKeys;
        allKeys.insert(destinationKeys.begin(), destinationKeys.end());
        allKeys.insert(interiorFolders.begin(), interiorFolders.end());
        allKeys.insert(destinationFolders.begin(), destinationFolders.end());
        if (allKeys.empty())
            return;

        const std::int64_t scopeId = cacherows::ensureScope(db, dataSourceId, bucketName);
        std::map<std::string, std::vector<KeyedRow>> rowsByKey;
        std::optional<std::int64_t> latestExpiry;
        for (const std::string& key : allKeys) {
            std::vector<KeyedRow> rows = rowsWithKey(db, scopeId, key);
            for (const KeyedRow& row : rows)
                latestExpiry = std::max(latestExpiry.value_or(row.expiresAt), row.expiresAt);
            if (!rows.empty())
                rowsByKey.emplace(key, std::move(rows));
        }
        const std::int64_t cachedAt = CacheDatabase::encodeDate(now);
        const std::int64_t expiresAt =
            latestExpiry.value_or(CacheDatabase::encodeDate(CacheDatabase::expiryAfter(now, expiryInterval)));

        for (const std::string& key : destinationKeys) {
            if (sourceKeys.contains(key))
                continue;
            cacherows::deleteRowsWithKey(db, scopeId, key);
            rowsByKey.erase(key);
        }
        for (const std::string& key : interiorFolders) {
            cacherows::deleteRowsWithKey(db, scopeId, key);
            rowsByKey.erase(key);
        }
        for (const S3MoveEntry& entry : plan.entries) {
            std::int64_t rowId = 0;
            const auto found = rowsByKey.find(entry.source.key);
            if (found != rowsByKey.end() && !found->second.empty()) {
                rowId = found->second.front().id;
                for (std::size_t i = 1; i < found->second.size(); ++i)
                    cacherows::deleteRow(db, found->second[i].id);
                cacherows::rekeyRow(db, rowId, entry.destinationKey);
            } else {
                rowId = cacherows::insertRow(
                    db, scopeId, S3ObjectSummary{.key = entry.destinationKey, .size = entry.source.size},
                    cachedAt, expiresAt, Origin::index);
            }
            rowsByKey.erase(entry.source.key);
            rowsByKey[entry.destinationKey] = {KeyedRow{rowId, expiresAt}};
        }
        for (const std::string& folder : destinationFolders)
            if (!rowsByKey.contains(folder))
                cacherows::insertImpliedFolder(db, scopeId, folder, cachedAt, expiresAt, Origin::index);
    });
}

} // namespace ferrowyn
