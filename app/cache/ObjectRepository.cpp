#include "app/cache/ObjectRepository.h"

#include "app/cache/CacheDatabase.h"
#include "app/cache/CachedLevelOrder.h"
#include "app/cache/CachedObjectRows.h"
#include "app/storage/S3MovePlan.h"
#include "core/UnicodeText.h"

#include <QString>

#include <algorithm>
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

// The ancestor prefixes of the keys that are not themselves keys of folder summaries.
std::set<std::string> impliedPrefixes(const std::vector<S3ObjectSummary>& objects) {
    std::set<std::string> explicitFolders;
    std::set<std::string> implied;
    for (const S3ObjectSummary& object : objects) {
        if (!object.key.empty() && object.key.back() == '/')
            explicitFolders.insert(object.key);
        implied.merge(ObjectRepository::ancestorPrefixes(object.key));
    }
    for (const std::string& folder : explicitFolders)
        implied.erase(folder);
    return implied;
}

void addImpliedFolders(SqliteConnection& db, std::int64_t scopeId, const std::set<std::string>& prefixes,
                       std::int64_t cachedAt, std::int64_t expiresAt) {
    for (const std::string& prefix : prefixes)
        if (!cacherows::hasRowWithKey(db, scopeId, prefix))
            cacherows::insertImpliedFolder(db, scopeId, prefix, cachedAt, expiresAt, Origin::index);
}

// The first text after every text that begins with `prefix` (byte order); none when no text is.
std::optional<std::string> keyRangeEnd(std::string prefix) {
    while (!prefix.empty()) {
        const auto last = static_cast<unsigned char>(prefix.back());
        if (last < 0xff) {
            prefix.back() = static_cast<char>(last + 1);
            return prefix;
        }
        prefix.pop_back();
    }
    return std::nullopt;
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
    return database_->perform([bucketName = std::move(bucketName), dataSourceId,
                               request = std::move(request)](SqliteConnection& db, TimePoint now) {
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
        const bool ordered = cacherows::hasLevelOrder(db, *scopeId);
        const std::string column = sortColumnName(request.sortColumn);
        const std::string direction = request.sortDirection == SortDirection::ascending ? " ASC" : " DESC";
        const bool byName = breaksTiesByName(request.sortColumn);
        auto readPage = [&](SqliteStatement& page) {
            while (page.step())
                result.objects.push_back(cacherows::summaryFromRow(page, 0));
            page.reset();
        };
        auto finish = [&] {
            result.hasMore = offset + static_cast<std::int64_t>(result.objects.size()) < result.totalCount;
            return result;
        };

        // The bucket's own orders hold no expiry: they serve levels without expired rows, and in such a
        // level the index scans skip the expiry test too.
        const bool fresh = !cacherows::levelHasExpiredRows(db, *scopeId, prefix, nowValue);
        const bool useOrder = ordered && fresh && request.sortColumn != SortColumn::name;
        const std::string orderTable =
            useOrder ? cacherows::levelOrderTable(
                           request.sortColumn == SortColumn::size       ? cacherows::LevelOrderKind::size
                           : request.sortColumn == SortColumn::modified ? cacherows::LevelOrderKind::modified
                                                                        : cacherows::LevelOrderKind::type,
                           *scopeId)
                     : std::string();
        // The row id orders equal values, so that pages neither repeat nor skip a row.
        auto orderBy = [&](const std::string& table) {
            return table + column + direction +
                   (byName ? ", " + table + "fileNameLowercase" + direction : "") + ", " + table + "id" +
                   direction;
        };

        if (!pattern && useOrder) {
            // The page is read off the order; only its rows are read from the table.
            SqliteStatement& page = db.prepare(
                "SELECT o.key, o.size, o.lastModified, o.storageClass FROM " + orderTable +
                " AS p CROSS JOIN CachedObject AS o ON o.id = p.id WHERE p.currentPrefix = ?1 ORDER BY " +
                orderBy("p.") + " LIMIT ?2 OFFSET ?3");
            page.bind(1, std::string_view(prefix)).bind(2, limit).bind(3, offset);
            result.totalCount = levelCount;
            readPage(page);
            return finish();
        }

        bool broad = false; // the name search found the text in a good share of the level
        if (pattern && ordered) {
            // The name search, when its candidates are clearly fewer than the rows of the level (each
            // candidate costs a row lookup, a few times a scanned entry). A trigram match may still lack
            // the text, so every candidate is checked against it.
            if (const auto query = cacherows::trigramQuery(*pattern)) {
                const std::string search =
                    cacherows::levelOrderTable(cacherows::LevelOrderKind::search, *scopeId);
                const std::int64_t enough = std::max<std::int64_t>(2000, levelCount / 8);
                SqliteStatement& candidates = db.prepare("SELECT count(*) FROM (SELECT rowid FROM " + search +
                                                         " WHERE " + search + " MATCH ?1 LIMIT ?2)");
                candidates.bind(1, std::string_view(*query)).bind(2, enough);
                candidates.step();
                const bool selective = candidates.int64(0) < enough;
                broad = !selective;
                candidates.reset();
                if (selective) {
                    const std::string from = " FROM " + search +
                                             " CROSS JOIN CachedObject AS o ON o.id = " + search +
                                             ".rowid WHERE " + search +
                                             " MATCH ?1 AND o.currentPrefix = ?2 AND o.expiresAt > ?3 AND "
                                             "instr(o.fileNameLowercase, ?4) > 0";
                    auto bindSearch = [&](SqliteStatement& statement) {
                        statement.bind(1, std::string_view(*query))
                            .bind(2, std::string_view(prefix))
                            .bind(3, nowValue)
                            .bind(4, std::string_view(*pattern));
                    };
                    SqliteStatement& count = db.prepare("SELECT count(*)" + from);
                    bindSearch(count);
                    count.step();
                    result.totalCount = count.int64(0);
                    count.reset();
                    SqliteStatement& page =
                        db.prepare("SELECT o.key, o.size, o.lastModified, o.storageClass" + from +
                                   " ORDER BY " + orderBy("o.") + " LIMIT ?5 OFFSET ?6");
                    bindSearch(page);
                    page.bind(5, limit).bind(6, offset);
                    readPage(page);
                    return finish();
                }
            }
        }

        // The level index: in name order it pages directly; the other orders and the search go through
        // the level's entries, and only the rows of the page are read from the table.
        const std::string filter = std::string(" WHERE scopeId = ?1 AND currentPrefix = ?2") +
                                   (fresh ? "" : " AND expiresAt > ?3") +
                                   (pattern ? " AND instr(fileNameLowercase, ?4) > 0" : "");
        auto bindFilter = [&](SqliteStatement& statement) {
            statement.bind(1, *scopeId).bind(2, std::string_view(prefix));
            if (!fresh)
                statement.bind(3, nowValue);
            if (pattern)
                statement.bind(4, std::string_view(*pattern));
        };
        if (pattern && request.sortColumn == SortColumn::name && !broad) {
            // One pass over the level's matches in name order counts them and keeps the ids of the page
            // (when most of the level matches, counting alone and reading the page off the start of the
            // order costs less).
            SqliteStatement& matches =
                db.prepare("SELECT id FROM CachedObject INDEXED BY CachedObjectByLevel" + filter +
                           " ORDER BY " + orderBy(""));
            bindFilter(matches);
            std::vector<std::int64_t> ids;
            std::int64_t count = 0;
            for (; matches.step(); ++count)
                if (count >= offset && (limit < 0 || count - offset < limit))
                    ids.push_back(matches.int64(0));
            matches.reset();
            result.totalCount = count;
            SqliteStatement& row =
                db.prepare("SELECT key, size, lastModified, storageClass FROM CachedObject WHERE id = ?1");
            for (const std::int64_t id : ids) {
                row.bind(1, id);
                if (row.step())
                    result.objects.push_back(cacherows::summaryFromRow(row, 0));
                row.reset();
            }
            return finish();
        }
        if (pattern) {
            SqliteStatement& count =
                db.prepare("SELECT count(*) FROM CachedObject INDEXED BY CachedObjectByLevel" + filter);
            bindFilter(count);
            count.step();
            result.totalCount = count.int64(0);
            count.reset();
        } else {
            result.totalCount = levelCount;
        }

        // A search that matches a good share of the level finds the rows of a page early in the order.
        // The walk gives up after a bounded number of rows (the matches may sit late in the order) and
        // the page is then sorted from the level's matches.
        constexpr std::int64_t walkBudget = 10'000;
        if (pattern && useOrder && limit > 0 && result.totalCount > 0 && offset <= walkBudget &&
            limit <= walkBudget && offset + limit <= walkBudget / 2 &&
            (offset + limit) * levelCount / result.totalCount <= walkBudget / 2) {
            SqliteStatement& walk = db.prepare(
                "SELECT o.key, o.size, o.lastModified, o.storageClass, instr(o.fileNameLowercase, ?2) > 0 "
                "FROM " +
                orderTable + " AS p CROSS JOIN CachedObject AS o ON o.id = p.id WHERE p.currentPrefix = ?1 " +
                "ORDER BY " + orderBy("p."));
            walk.bind(1, std::string_view(prefix)).bind(2, std::string_view(*pattern));
            std::int64_t examined = 0;
            std::int64_t skipped = 0;
            bool complete = false;
            while (!(complete = static_cast<std::int64_t>(result.objects.size()) == limit) &&
                   ++examined <= walkBudget && walk.step()) {
                if (!walk.int64(4))
                    continue;
                if (skipped < offset)
                    ++skipped;
                else
                    result.objects.push_back(cacherows::summaryFromRow(walk, 0));
            }
            walk.reset();
            if (complete || examined <= walkBudget) // a full page, or the end of the level
                return finish();
            result.objects.clear();
        }

        const std::string outerTie = byName ? ", p.fileNameLowercase" + direction : "";
        SqliteStatement& page = db.prepare(
            "SELECT o.key, o.size, o.lastModified, o.storageClass FROM (SELECT id, " + column +
            " AS sortValue, fileNameLowercase FROM CachedObject INDEXED BY CachedObjectByLevel" + filter +
            " ORDER BY " + orderBy("") + " LIMIT ?5 OFFSET ?6) AS p JOIN CachedObject AS o " +
            "ON o.id = p.id ORDER BY p.sortValue" + direction + outerTie + ", p.id" + direction);
        bindFilter(page);
        page.bind(5, limit).bind(6, offset);
        readPage(page);
        return finish();
    });
}

QFuture<void> ObjectRepository::finishIndexing(std::string bucketName, core::Uuid dataSourceId) {
    return database_->perform(
        [bucketName = std::move(bucketName), dataSourceId](SqliteConnection& db, TimePoint) {
            if (const auto scopeId = cacherows::findScope(db, dataSourceId, bucketName))
                cacherows::buildLevelOrder(db, *scopeId);
        });
}

QFuture<std::int64_t> ObjectRepository::hasValidObjects(std::string bucketName, core::Uuid dataSourceId) {
    return database_->perform([bucketName = std::move(bucketName),
                               dataSourceId](SqliteConnection& db, TimePoint now) -> std::int64_t {
        const auto scopeId = cacherows::findScope(db, dataSourceId, bucketName);
        return scopeId ? cacherows::validTally(db, *scopeId, CacheDatabase::encodeDate(now)).first : 0;
    });
}

QFuture<ObjectRepository::Totals> ObjectRepository::fetchTotals(std::string bucketName,
                                                                core::Uuid dataSourceId) {
    return database_->perform(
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
    return database_->perform([folderKey = std::move(folderKey), bucketName = std::move(bucketName),
                               dataSourceId](SqliteConnection& db,
                                             TimePoint now) -> std::optional<std::vector<S3ObjectSummary>> {
        const auto scopeId = cacherows::findScope(db, dataSourceId, bucketName);
        const std::optional<std::string> end = keyRangeEnd(folderKey);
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
    return database_->perform([objects = std::move(objects), bucketName = std::move(bucketName), dataSourceId,
                               expiryInterval](SqliteConnection& db, TimePoint now) {
        const std::int64_t scopeId = cacherows::ensureScope(db, dataSourceId, bucketName);
        const std::int64_t cachedAt = CacheDatabase::encodeDate(now);
        const std::int64_t expiresAt =
            CacheDatabase::encodeDate(CacheDatabase::expiryAfter(now, expiryInterval));
        const std::set<std::string> implied = impliedPrefixes(objects);
        cacherows::insertRows(db, scopeId, objects, cachedAt, expiresAt, Origin::index);
        addImpliedFolders(db, scopeId, implied, cachedAt, expiresAt);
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
