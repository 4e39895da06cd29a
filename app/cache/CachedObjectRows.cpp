#include "app/cache/CachedObjectRows.h"

#include "app/cache/ObjectRepository.h"
#include "app/storage/S3MovePlan.h"
#include "core/UnicodeText.h"

#include <cstring>

namespace ferrowyn::cacherows {

namespace {

struct DerivedColumns {
    std::string keyLowercase;
    std::string fileName;
    std::string fileNameLowercase;
    std::string currentPrefix;
    bool isFolder = false;
};

DerivedColumns derive(const std::string& key) {
    DerivedColumns columns;
    columns.keyLowercase = core::caseFolded(key);
    columns.fileName = lastKeyComponent(key);
    columns.fileNameLowercase = core::caseFolded(columns.fileName);
    columns.currentPrefix = ObjectRepository::parentPrefix(key);
    columns.isFolder = !key.empty() && key.back() == '/';
    return columns;
}

std::optional<std::int64_t>
encodeOptionalDate(const std::optional<std::chrono::system_clock::time_point>& date) {
    if (!date)
        return std::nullopt;
    return CacheDatabase::encodeDate(*date);
}

} // namespace

void bindUuid(SqliteStatement& statement, int index, const core::Uuid& id) {
    statement.bindBlob(index, id.bytes().data(), static_cast<int>(id.bytes().size()));
}

std::optional<std::int64_t> findScope(SqliteConnection& db, const core::Uuid& dataSourceId,
                                      std::string_view bucket) {
    SqliteStatement& query =
        db.prepare("SELECT id FROM ObjectScope WHERE dataSourceId = ?1 AND bucketName = ?2");
    bindUuid(query, 1, dataSourceId);
    query.bind(2, bucket);
    std::optional<std::int64_t> id;
    if (query.step())
        id = query.int64(0);
    query.reset();
    return id;
}

std::int64_t ensureScope(SqliteConnection& db, const core::Uuid& dataSourceId, std::string_view bucket) {
    if (auto existing = findScope(db, dataSourceId, bucket))
        return *existing;
    SqliteStatement& insert =
        db.prepare("INSERT INTO ObjectScope (dataSourceId, bucketName) VALUES (?1, ?2)");
    bindUuid(insert, 1, dataSourceId);
    insert.bind(2, bucket);
    insert.run();
    return db.lastInsertRowId();
}

std::int64_t insertRow(SqliteConnection& db, std::int64_t scopeId, const S3ObjectSummary& summary,
                       std::int64_t cachedAt, std::int64_t expiresAt, Origin origin) {
    const DerivedColumns derived = derive(summary.key);
    SqliteStatement& insert = db.prepare(
        "INSERT INTO CachedObject (scopeId, key, keyLowercase, size, lastModified, storageClass, cachedAt, "
        "expiresAt, currentPrefix, fileName, fileNameLowercase, isFolder, origin) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    insert.bind(1, scopeId)
        .bind(2, std::string_view(summary.key))
        .bind(3, std::string_view(derived.keyLowercase))
        .bind(4, summary.size)
        .bind(5, encodeOptionalDate(summary.lastModified))
        .bind(6, summary.storageClass)
        .bind(7, cachedAt)
        .bind(8, expiresAt)
        .bind(9, std::string_view(derived.currentPrefix))
        .bind(10, std::string_view(derived.fileName))
        .bind(11, std::string_view(derived.fileNameLowercase))
        .bind(12, std::int64_t{derived.isFolder})
        .bind(13, static_cast<std::int64_t>(origin));
    insert.run();
    return db.lastInsertRowId();
}

std::int64_t insertImpliedFolder(SqliteConnection& db, std::int64_t scopeId, const std::string& key,
                                 std::int64_t cachedAt, std::int64_t expiresAt, Origin origin) {
    return insertRow(db, scopeId, S3ObjectSummary{.key = key}, cachedAt, expiresAt, origin);
}

void overwriteRow(SqliteConnection& db, std::int64_t rowId, const S3ObjectSummary& summary,
                  std::int64_t cachedAt, std::int64_t expiresAt) {
    const DerivedColumns derived = derive(summary.key);
    SqliteStatement& update = db.prepare(
        "UPDATE CachedObject SET key = ?2, keyLowercase = ?3, size = ?4, lastModified = ?5, storageClass = "
        "?6, "
        "cachedAt = ?7, expiresAt = ?8, currentPrefix = ?9, fileName = ?10, fileNameLowercase = ?11, "
        "isFolder = ?12 WHERE id = ?1");
    update.bind(1, rowId)
        .bind(2, std::string_view(summary.key))
        .bind(3, std::string_view(derived.keyLowercase))
        .bind(4, summary.size)
        .bind(5, encodeOptionalDate(summary.lastModified))
        .bind(6, summary.storageClass)
        .bind(7, cachedAt)
        .bind(8, expiresAt)
        .bind(9, std::string_view(derived.currentPrefix))
        .bind(10, std::string_view(derived.fileName))
        .bind(11, std::string_view(derived.fileNameLowercase))
        .bind(12, std::int64_t{derived.isFolder});
    update.run();
}

void rekeyRow(SqliteConnection& db, std::int64_t rowId, const std::string& newKey) {
    const DerivedColumns derived = derive(newKey);
    SqliteStatement& update =
        db.prepare("UPDATE CachedObject SET key = ?2, keyLowercase = ?3, currentPrefix = ?4, fileName = ?5, "
                   "fileNameLowercase = ?6, isFolder = ?7 WHERE id = ?1");
    update.bind(1, rowId)
        .bind(2, std::string_view(newKey))
        .bind(3, std::string_view(derived.keyLowercase))
        .bind(4, std::string_view(derived.currentPrefix))
        .bind(5, std::string_view(derived.fileName))
        .bind(6, std::string_view(derived.fileNameLowercase))
        .bind(7, std::int64_t{derived.isFolder});
    update.run();
}

bool hasRowWithKey(SqliteConnection& db, std::int64_t scopeId, const std::string& key) {
    SqliteStatement& query = db.prepare("SELECT 1 FROM CachedObject WHERE scopeId = ?1 AND key = ?2 LIMIT 1");
    query.bind(1, scopeId).bind(2, std::string_view(key));
    const bool found = query.step();
    query.reset();
    return found;
}

S3ObjectSummary summaryFromRow(const SqliteStatement& row, int first) {
    S3ObjectSummary summary;
    summary.key = row.text(first);
    summary.size = row.int64(first + 1);
    if (!row.isNull(first + 2))
        summary.lastModified = CacheDatabase::decodeDate(row.int64(first + 2));
    summary.storageClass = row.optionalText(first + 3);
    return summary;
}

} // namespace ferrowyn::cacherows
