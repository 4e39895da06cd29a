/*
 * Keeps three sorted side tables and a trigram index of a scope's rows in CachedObject. One script
 * fills them, then creates the triggers that carry later inserts, updates and deletes into them,
 * and last records the scope in LevelOrder. That record decides whether a build or a drop has
 * anything to do, and which scopes a wider drop visits. Apart from this, a folded search text is
 * turned into a query that the trigram index can answer.
 */
#include "app/cache/CachedLevelOrder.h"

#include "app/cache/CacheDatabase.h"
#include "app/cache/CachedObjectRows.h"

#include <set>
#include <vector>

namespace ferrowyn::cacherows {

namespace {

// Every '@' of the script is replaced, so the SQL may use that character for nothing but the scope
// id. With scope 12, LevelBySize@ becomes LevelBySize12.
std::string replaceScope(std::string sql, std::int64_t scopeId) {
    const std::string id = std::to_string(scopeId);
    // The search goes on behind the digits just put in, which hold no '@' themselves.
    for (std::size_t at = sql.find('@'); at != std::string::npos; at = sql.find('@', at + id.size()))
        sql.replace(at, 1, id);
    return sql;
}

// '@' stands for the scope id. A date sorts as the smallest integer where it is missing, as NULL does
// in the rows (the key of a WITHOUT ROWID table cannot be NULL).
constexpr const char* tablesSql = R"sql(
CREATE TABLE LevelBySize@ (currentPrefix TEXT NOT NULL, size INTEGER NOT NULL, id INTEGER NOT NULL,
    PRIMARY KEY (currentPrefix, size, id)) WITHOUT ROWID;
INSERT INTO LevelBySize@ SELECT currentPrefix, size, id FROM CachedObject WHERE scopeId = @ ORDER BY 1, 2, 3;
CREATE TABLE LevelByDate@ (currentPrefix TEXT NOT NULL, lastModified INTEGER NOT NULL, id INTEGER NOT NULL,
    PRIMARY KEY (currentPrefix, lastModified, id)) WITHOUT ROWID;
INSERT INTO LevelByDate@ SELECT currentPrefix, coalesce(lastModified, -9223372036854775807 - 1), id
    FROM CachedObject WHERE scopeId = @ ORDER BY 1, 2, 3;
CREATE TABLE LevelByType@ (currentPrefix TEXT NOT NULL, fileExtension TEXT NOT NULL,
    fileNameLowercase TEXT NOT NULL, id INTEGER NOT NULL,
    PRIMARY KEY (currentPrefix, fileExtension, fileNameLowercase, id)) WITHOUT ROWID;
INSERT INTO LevelByType@ SELECT currentPrefix, fileExtension, fileNameLowercase, id FROM CachedObject
    WHERE scopeId = @ ORDER BY 1, 2, 3, 4;
CREATE VIRTUAL TABLE NameSearch@ USING fts5(fileNameLowercase, content = 'CachedObject', content_rowid = 'id',
    tokenize = 'trigram case_sensitive 1', detail = none, columnsize = 0);
INSERT INTO NameSearch@ (rowid, fileNameLowercase) SELECT id, fileNameLowercase FROM CachedObject
    WHERE scopeId = @;
)sql";

// What a row brings into the orders and the name search, and what it takes out of them; an update
// takes the old row out and brings the new one in.
constexpr const char* rowInSql = R"sql(
    INSERT INTO LevelBySize@ VALUES (new.currentPrefix, new.size, new.id);
    INSERT INTO LevelByDate@ VALUES (new.currentPrefix, coalesce(new.lastModified, -9223372036854775807 - 1),
        new.id);
    INSERT INTO LevelByType@ VALUES (new.currentPrefix, new.fileExtension, new.fileNameLowercase, new.id);
    INSERT INTO NameSearch@ (rowid, fileNameLowercase) VALUES (new.id, new.fileNameLowercase);
)sql";

// The values must be those the row was entered with, or its entries stay behind: a missing date is
// looked up under the same smallest integer, and the name search, which keeps no text of its own,
// has to be told the old name to remove.
constexpr const char* rowOutSql = R"sql(
    DELETE FROM LevelBySize@ WHERE currentPrefix = old.currentPrefix AND size = old.size AND id = old.id;
    DELETE FROM LevelByDate@ WHERE currentPrefix = old.currentPrefix
        AND lastModified = coalesce(old.lastModified, -9223372036854775807 - 1) AND id = old.id;
    DELETE FROM LevelByType@ WHERE currentPrefix = old.currentPrefix AND fileExtension = old.fileExtension
        AND fileNameLowercase = old.fileNameLowercase AND id = old.id;
    INSERT INTO NameSearch@ (NameSearch@, rowid, fileNameLowercase) VALUES ('delete', old.id,
        old.fileNameLowercase);
)sql";

// The tables are filled before the triggers exist, and the LevelOrder row comes last, once
// everything it stands for is there. The update trigger takes the old row out before the new one
// goes in, since both carry the same id and an unchanged value would otherwise meet its own key.
std::string buildSql() {
    const std::string in = rowInSql;
    const std::string out = rowOutSql;
    return std::string(tablesSql) +
           "CREATE TRIGGER LevelOrderInsert@ AFTER INSERT ON CachedObject WHEN new.scopeId = @ BEGIN" + in +
           "END;\nCREATE TRIGGER LevelOrderDelete@ AFTER DELETE ON CachedObject WHEN old.scopeId = @ BEGIN" +
           out +
           "END;\nCREATE TRIGGER LevelOrderUpdate@ AFTER UPDATE ON CachedObject WHEN new.scopeId = @ BEGIN" +
           out + in + "END;\nINSERT INTO LevelOrder (scopeId) VALUES (@);\n";
}

// The triggers go before the tables they write to. IF EXISTS lets the script run to its end where
// one of them is already gone.
constexpr const char* dropSql = R"sql(
DROP TRIGGER IF EXISTS LevelOrderInsert@;
DROP TRIGGER IF EXISTS LevelOrderDelete@;
DROP TRIGGER IF EXISTS LevelOrderUpdate@;
DROP TABLE IF EXISTS LevelBySize@;
DROP TABLE IF EXISTS LevelByDate@;
DROP TABLE IF EXISTS LevelByType@;
DROP TABLE IF EXISTS NameSearch@;
DELETE FROM LevelOrder WHERE scopeId = @;
)sql";

} // namespace

// The names must stay the same as those in tablesSql and dropSql once '@' is replaced there.
std::string levelOrderTable(LevelOrderKind kind, std::int64_t scopeId) {
    switch (kind) {
    case LevelOrderKind::size:
        return "LevelBySize" + std::to_string(scopeId);
    case LevelOrderKind::modified:
        return "LevelByDate" + std::to_string(scopeId);
    case LevelOrderKind::type:
        return "LevelByType" + std::to_string(scopeId);
    case LevelOrderKind::search:
        return "NameSearch" + std::to_string(scopeId);
    }
    // Reached only by a value that is none of the enumerators, as each case returns.
    return {};
}

// Goes by the record in LevelOrder alone; the tables and triggers are not looked at.
bool hasLevelOrder(SqliteConnection& db, std::int64_t scopeId) {
    SqliteStatement& query = db.prepare("SELECT 1 FROM LevelOrder WHERE scopeId = ?1");
    query.bind(1, scopeId);
    const bool found = query.step();
    query.reset();
    return found;
}

void buildLevelOrder(SqliteConnection& db, std::int64_t scopeId) {
    if (!hasLevelOrder(db, scopeId))
        db.exec(replaceScope(buildSql(), scopeId).c_str());
}

void dropLevelOrder(SqliteConnection& db, std::int64_t scopeId) {
    if (hasLevelOrder(db, scopeId))
        db.exec(replaceScope(dropSql, scopeId).c_str());
}

// With a connection given, its scopes are found through ObjectScope, so their rows there must
// still exist when this is called.
void dropLevelOrders(SqliteConnection& db, const std::optional<core::Uuid>& dataSourceId) {
    SqliteStatement& query =
        dataSourceId
            ? db.prepare("SELECT o.scopeId FROM LevelOrder AS o JOIN ObjectScope AS s ON s.id = o.scopeId "
                         "WHERE s.dataSourceId = ?1")
            : db.prepare("SELECT scopeId FROM LevelOrder");
    if (dataSourceId)
        bindUuid(query, 1, *dataSourceId);
    // The ids are gathered and the query is reset before anything is dropped: the script deletes
    // from the table being read, and SQLite refuses to drop a table while a read is under way.
    std::vector<std::int64_t> scopes;
    while (query.step())
        scopes.push_back(query.int64(0));
    query.reset();
    for (std::int64_t scopeId : scopes)
        db.exec(replaceScope(dropSql, scopeId).c_str());
}

// Asks the tallies instead of the rows, which works because a tally entry goes with its last row.
// A row that expires exactly at `now` counts as expired.
bool levelHasExpiredRows(SqliteConnection& db, std::int64_t scopeId, std::string_view prefix,
                         std::int64_t now) {
    SqliteStatement& query = db.prepare("SELECT 1 FROM ObjectTally WHERE scopeId = ?1 AND currentPrefix = ?2 "
                                        "AND expiresAt <= ?3 LIMIT 1");
    query.bind(1, scopeId).bind(2, prefix).bind(3, now);
    const bool found = query.step();
    query.reset();
    return found;
}

std::optional<std::string> trigramQuery(std::string_view text) {
    // The characters as the trigram tokenizer reads them: a lead byte takes every continuation byte
    // after it, any other byte stands alone.
    std::vector<std::size_t> starts;
    // Three characters may thus take more than three bytes: an accented letter of two bytes adds
    // one start, not two.
    for (std::size_t at = 0; at < text.size();) {
        starts.push_back(at);
        const bool lead = static_cast<unsigned char>(text[at]) >= 0xC0;
        ++at;
        while (lead && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
    }
    if (starts.size() < 3)
        return std::nullopt;
    // The end of the text closes the last trigram. For "abcd" the starts are 0, 1, 2, 3 and 4,
    // which gives "abc" (0 to 3) and "bcd" (1 to 4).
    starts.push_back(text.size());
    // A set, so that a trigram that repeats is asked for once: "aaaa" needs only "aaa".
    std::set<std::string> trigrams;
    for (std::size_t i = 0; i + 3 < starts.size(); ++i)
        trigrams.insert(std::string(text.substr(starts[i], starts[i + 3] - starts[i])));
    std::string query;
    for (const std::string& trigram : trigrams) {
        if (!query.empty())
            query += " AND ";
        query += '"';
        // Within a quoted FTS5 string a quote is written twice; left single, it would end the
        // string early.
        for (char c : trigram) {
            query += c;
            if (c == '"')
                query += '"';
        }
        query += '"';
    }
    return query;
}

} // namespace ferrowyn::cacherows
