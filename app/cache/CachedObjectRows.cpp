/*
 * Writes the rows of CachedObject and keeps ObjectTally, the sums per scope, folder level and
 * expiry, in step with them. Inserts add to the tallies, deletes subtract what they removed, and a
 * change of a row does both around its update. Counts are then read from the tallies without
 * touching the rows. A newest date that a subtraction may have made wrong is noted in a temporary
 * table, which prepareTallyDates() must have created beforehand and refreshTallyDates() works off
 * before the transaction commits. Bulk inserts also track which levels take part in the orders.
 */
#include "app/cache/CachedObjectRows.h"

#include "app/cache/CachedLevelDigest.h"
#include "app/cache/ObjectRepository.h"
#include "app/model/ObjectKey.h"
#include "core/ByteSizes.h"
#include "core/UnicodeText.h"

#include <cstring>
#include <map>

namespace ferrowyn::cacherows {

namespace {

// The extension as S3ObjectSummary::fileExtension() finds it, folded, from the key's last component: a
// leading dot starts a hidden name, not an extension.
std::string foldedExtension(std::string_view name) {
    // Only the last dot counts: "a.tar.gz" gives "gz", while ".profile", "notes." and a name
    // without a dot give nothing.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return {};
    return core::caseFolded(name.substr(dot + 1));
}

// Everything here follows from the key alone, so whoever changes a row's key must write all these
// columns anew, as overwriteRow() and rekeyRow() do. A key that ends in '/' is a folder and keeps
// an empty extension, whatever dots its name holds.
DerivedColumns derive(const std::string& key) {
    DerivedColumns columns;
    const std::string_view fileName = lastKeyComponentView(key);
    columns.fileNameLowercase = core::caseFolded(fileName);
    columns.currentPrefix = ObjectRepository::parentPrefix(key);
    columns.isFolder = !key.empty() && key.back() == '/';
    if (!columns.isFolder)
        columns.fileExtension = foldedExtension(fileName);
    return columns;
}

// A missing date is stored as NULL, not as the missingDate that the digests use.
std::optional<std::int64_t>
encodeOptionalDate(const std::optional<std::chrono::system_clock::time_point>& date) {
    if (!date)
        return std::nullopt;
    return CacheDatabase::encodeDate(*date);
}

// What the rows of one folder level of one bucket that expire at one time add to its tally: their count,
// size sum, files (rows whose key does not end in '/') and newest date.
struct TallyAmounts {
    std::int64_t rows = 0;
    std::int64_t size = 0;
    std::int64_t files = 0;
    // Stays empty while no row added has a date.
    std::optional<std::int64_t> latest{};

    void add(std::int64_t rowSize, bool isFolder, std::optional<std::int64_t> date) {
        rows += 1;
        size = core::addSizes(size, rowSize);
        files += isFolder ? 0 : 1;
        if (date)
            latest = std::max(latest.value_or(*date), *date);
    }
};

// Adds rows to the tally of one level and expiry time (sign 1), or takes them out (sign -1). The size sum
// holds at the top of the range as sums of sizes do (core::addSizes) and stays an integer. A newest date
// cannot be taken back by subtraction: where the rows taken out reach it, the tally is noted, and its date is
// worked out again from its level's rows before the transaction commits (refreshTallyDates).
void addToTally(SqliteConnection& db, std::int64_t scopeId, std::string_view prefix, std::int64_t expiresAt,
                int sign, const TallyAmounts& amounts) {
    // The size is compared with the room left before it is added, so the sum cannot overflow: with
    // 10 left below the maximum, adding 20 gives the maximum. A subtraction stops at 0. SQLite's
    // max() of two values is NULL when either is, so each date stands in for the other when that
    // one is missing; a subtraction passes no date and leaves the stored one as it is.
    db.prepare("INSERT INTO ObjectTally (scopeId, currentPrefix, expiresAt, rowCount, totalSize, fileCount, "
               "latestModified) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (scopeId, currentPrefix, expiresAt) "
               "DO UPDATE SET rowCount = rowCount + excluded.rowCount, totalSize = CASE WHEN excluded.totalSize > "
               "9223372036854775807 - totalSize THEN 9223372036854775807 ELSE max(totalSize + excluded.totalSize, "
               "0) END, fileCount = fileCount + excluded.fileCount, latestModified = max(coalesce(latestModified, "
               "excluded.latestModified), coalesce(excluded.latestModified, latestModified))")
        .bind(1, scopeId)
        .bind(2, prefix)
        .bind(3, expiresAt)
        .bind(4, sign * amounts.rows)
        .bind(5, sign * amounts.size)
        .bind(6, sign * amounts.files)
        .bind(7, sign > 0 ? amounts.latest : std::nullopt)
        .run();
    if (sign > 0)
        return;
    // An entry without rows must go, since levelHasExpiredRows() takes any entry with a past
    // expiry as proof of an expired row. This also removes the negative entry that the statement
    // above inserts when rows are taken out of a tally that does not exist.
    db.prepare("DELETE FROM ObjectTally WHERE scopeId = ?1 AND currentPrefix = ?2 AND expiresAt = ?3 AND "
               "rowCount <= 0")
        .bind(1, scopeId)
        .bind(2, prefix)
        .bind(3, expiresAt)
        .run();
    // Selecting from ObjectTally notes only an entry that still has rows. If its newest date is
    // 500, taking out a row dated 300 changes nothing, but one dated 500 may have been the row
    // that set it. The same entry may be noted many times in a transaction, hence OR IGNORE.
    if (amounts.latest)
        db.prepare("INSERT OR IGNORE INTO temp.TallyDateRefresh (scopeId, currentPrefix, expiresAt) SELECT "
                   "scopeId, currentPrefix, expiresAt FROM ObjectTally WHERE scopeId = ?1 AND currentPrefix = ?2 "
                   "AND expiresAt = ?3 AND (latestModified IS NULL OR latestModified <= ?4)")
            .bind(1, scopeId)
            .bind(2, prefix)
            .bind(3, expiresAt)
            .bind(4, *amounts.latest)
            .run();
}

// The expiry is part of the key because the valid counts add up only the entries that have not
// expired. The defaulted comparison gives std::map its order.
struct TallyKey {
    std::int64_t scopeId;
    std::string prefix;
    std::int64_t expiresAt;
    auto operator<=>(const TallyKey&) const = default;
};
using TallyChanges = std::map<TallyKey, TallyAmounts>;

// One statement for each level and expiry, however many rows were gathered under it.
void applyTally(SqliteConnection& db, const TallyChanges& changes, int sign) {
    for (const auto& [key, amounts] : changes)
        addToTally(db, key.scopeId, key.prefix, key.expiresAt, sign, amounts);
}

// The tally columns of a row as "scopeId, currentPrefix, expiresAt, size, isFolder, lastModified" read them.
void addRowTo(TallyChanges& changes, const SqliteStatement& row) {
    // The first row of a key creates its amounts at zero. The positions must follow the order of
    // tallyColumns.
    changes[{row.int64(0), row.text(1), row.int64(2)}].add(row.int64(3), row.int64(4) != 0,
                                                           row.optionalInt64(5));
}

// addRowTo() reads these by position, so a change of order here must be made there too.
constexpr const char* tallyColumns = "scopeId, currentPrefix, expiresAt, size, isFolder, lastModified";

// Subtracts the rows that a "DELETE ... RETURNING <tallyColumns>" removes.
void deleteAndUntally(SqliteConnection& db, SqliteStatement& statement) {
    // The removed rows are summed first and the statement is reset before the tallies are written,
    // so a delete of many rows costs one tally change per level and expiry.
    TallyChanges removed;
    while (statement.step())
        addRowTo(removed, statement);
    statement.reset();
    applyTally(db, removed, -1);
}

// Adds one row to the tally as it stands now (sign 1), or takes it out (sign -1).
void tallyRow(SqliteConnection& db, std::int64_t rowId, int sign) {
    // Reads the row as it is stored at this moment. An update therefore needs a call with -1
    // before it, while the old values are there, and one with 1 after it. An id without a row
    // changes nothing.
    SqliteStatement& row =
        db.prepare(std::string("SELECT ") + tallyColumns + " FROM CachedObject WHERE id = ?1");
    row.bind(1, rowId);
    TallyChanges changes;
    if (row.step())
        addRowTo(changes, row);
    row.reset();
    applyTally(db, changes, sign);
}

} // namespace

// The id goes in as its raw bytes. Lookups and inserts both bind it through here, so that they
// compare equal.
void bindUuid(SqliteStatement& statement, int index, const core::Uuid& id) {
    statement.bindBlob(index, id.bytes().data(), static_cast<int>(id.bytes().size()));
}

// None when the bucket has no scope yet; nothing is created here.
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

// The new scope's id is the one SQLite gave the insert just run, so no other insert may come
// between the two.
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

namespace {

// The order of the columns is the one in which insertStatement() lays out each row's parameters; a
// column added here needs its place there, in bindRow() and in rowParameters.
constexpr const char* insertColumns =
    "INSERT INTO CachedObject (scopeId, key, size, lastModified, storageClass, cachedAt, expiresAt, "
    "currentPrefix, fileNameLowercase, isFolder, origin, fileExtension, inOrders) VALUES ";
// The columns every row of one insert shares (scope, times, origin) are the parameters ?1 to ?4, bound once
// per statement; each row's own columns follow, rowParameters of them a row.
constexpr int rowParameters = 9;
// Rows per statement of a bulk insert: one statement step per row costs more than the row itself.
constexpr std::size_t bulkRows = 64;

// The first row's own parameters are ?5 to ?13 and the second's ?14 to ?22, so its tuple reads ?1,
// ?5 to ?8, ?2, ?3, ?9 to ?11, ?4, ?12, ?13. A statement of 64 rows has 4 + 64 * 9 = 580
// parameters.
std::string insertStatement(std::size_t rows) {
    std::string sql = insertColumns;
    for (std::size_t row = 0; row < rows; ++row) {
        const int first = 5 + static_cast<int>(row) * rowParameters;
        auto own = [&](int column) { return "?" + std::to_string(first + column); };
        sql += (row == 0 ? "(?1, " : ", (?1, ") + own(0) + ", " + own(1) + ", " + own(2) + ", " + own(3) +
               ", ?2, ?3, " + own(4) + ", " + own(5) + ", " + own(6) + ", ?4, " + own(7) + ", " + own(8) +
               ")";
    }
    return sql;
}

// The origin is stored as its enumerator's number, so renumbering the enumerators would change
// what rows already stored say.
void bindShared(SqliteStatement& insert, std::int64_t scopeId, std::int64_t cachedAt, std::int64_t expiresAt,
                Origin origin) {
    insert.bind(1, scopeId).bind(2, cachedAt).bind(3, expiresAt).bind(4, static_cast<std::int64_t>(origin));
}

// Binds the row's own columns without copies: the summary and its derived columns stay until the statement
// has run.
void bindRow(SqliteStatement& insert, std::size_t row, const S3ObjectSummary& summary,
             const DerivedColumns& derived, bool inOrders) {
    // The same start as in insertStatement(): row 1 begins at 5 + 9 = 14.
    const int first = 5 + static_cast<int>(row) * rowParameters;
    insert.bindUncopied(first, std::string_view(summary.key))
        .bind(first + 1, summary.size)
        .bind(first + 2, encodeOptionalDate(summary.lastModified))
        .bindUncopied(first + 3, summary.storageClass)
        .bindUncopied(first + 4, std::string_view(derived.currentPrefix))
        .bindUncopied(first + 5, std::string_view(derived.fileNameLowercase))
        .bind(first + 6, std::int64_t{derived.isFolder})
        .bindUncopied(first + 7, std::string_view(derived.fileExtension))
        .bind(first + 8, std::int64_t{inOrders});
}

std::int64_t insertOne(SqliteConnection& db, std::int64_t scopeId, const S3ObjectSummary& summary,
                       std::int64_t cachedAt, std::int64_t expiresAt, Origin origin, bool inOrders) {
    SqliteStatement& insert = db.prepare(insertStatement(1));
    // Must outlive the run below, as the statement is bound to its strings without copies.
    const DerivedColumns derived = derive(summary.key);
    bindShared(insert, scopeId, cachedAt, expiresAt, origin);
    bindRow(insert, 0, summary, derived, inOrders);
    insert.run();
    insert.reset();
    // Read before addToTally(), whose own insert could change the last row id.
    const std::int64_t rowId = db.lastInsertRowId();
    TallyAmounts amounts;
    amounts.add(summary.size, derived.isFolder, encodeOptionalDate(summary.lastModified));
    addToTally(db, scopeId, derived.currentPrefix, expiresAt, 1, amounts);
    return rowId;
}

// Every row of the level, expired or not, as its tallies count them.
std::int64_t levelRowCount(SqliteConnection& db, std::int64_t scopeId, std::string_view prefix) {
    SqliteStatement& query = db.prepare(
        "SELECT coalesce(sum(rowCount), 0) FROM ObjectTally WHERE scopeId = ?1 AND currentPrefix = ?2");
    query.bind(1, scopeId).bind(2, prefix);
    // The result is not checked because a sum without GROUP BY gives one row even for a level
    // without tallies; coalesce turns its NULL into 0.
    query.step();
    const std::int64_t count = query.int64(0);
    query.reset();
    return count;
}

} // namespace

// Puts the row into the orders without asking whether its level is an ordered one; only
// insertRows() makes that distinction.
std::int64_t insertRow(SqliteConnection& db, std::int64_t scopeId, const S3ObjectSummary& summary,
                       std::int64_t cachedAt, std::int64_t expiresAt, Origin origin) {
    return insertOne(db, scopeId, summary, cachedAt, expiresAt, origin, true);
}

// With orderLevelsFrom, rows of levels that are not ordered yet are written outside the orders,
// and a level that reaches that many rows is then taken in as a whole. Without it, every row is
// written into the orders. With derivedOut, the caller gets the derived columns of all rows, at
// the same positions as the summaries.
void insertRows(SqliteConnection& db, std::int64_t scopeId, const std::vector<S3ObjectSummary>& summaries,
                std::int64_t cachedAt, std::int64_t expiresAt, Origin origin,
                std::optional<std::int64_t> orderLevelsFrom, std::vector<DerivedColumns>* derivedOut) {
    // The text of a full statement is the same for every call, so it is built once.
    static const std::string bulk = insertStatement(bulkRows);
    // Whether each level written is in the orders, asked once per level.
    std::map<std::string, bool, std::less<>> levelsInOrders;
    // Rows of one level come together: the answer for the last row's level is kept at hand.
    const std::pair<const std::string, bool>* lastLevel = nullptr;
    auto inOrders = [&](const std::string& prefix) {
        if (!orderLevelsFrom)
            return true;
        if (lastLevel != nullptr && lastLevel->first == prefix)
            return lastLevel->second;
        auto found = levelsInOrders.find(prefix);
        if (found == levelsInOrders.end())
            found = levelsInOrders.emplace(prefix, isLevelOrdered(db, scopeId, prefix)).first;
        // The pointer stays good while further levels are added, since a std::map does not move
        // its entries.
        lastLevel = &*found;
        return found->second;
    };
    TallyChanges added;
    // Rows of one level come together: the tally of the last row's level is found again without a lookup.
    TallyAmounts* lastTally = nullptr;
    // Points at the key inside `added`, not at the row's own columns: without derivedOut those are
    // overwritten by the next statement's rows.
    const std::string* lastPrefix = nullptr;
    // Every row's columns are kept when the caller wants them; else those of one statement at a time.
    std::vector<DerivedColumns> statementColumns;
    std::vector<DerivedColumns>& derived = derivedOut != nullptr ? *derivedOut : statementColumns;
    // Sized once before any binding. The statements point into these strings, so the vector must
    // not grow and move them while one is bound.
    derived.resize(derivedOut != nullptr ? summaries.size() : std::min(bulkRows, summaries.size()));
    // The rows go in statements of bulkRows rows, the last one with the rows that are left.
    for (std::size_t next = 0; next < summaries.size(); next += bulkRows) {
        // 150 rows go in three statements, of 64, 64 and 22 rows; only the last has its text built
        // for its own size.
        const std::size_t rows = std::min(bulkRows, summaries.size() - next);
        // Without derivedOut, each statement reuses the same elements from 0 on, which is possible
        // because the one before has run and been reset.
        const std::size_t first = derivedOut != nullptr ? next : 0;
        SqliteStatement& insert = db.prepare(rows == bulkRows ? bulk : insertStatement(rows));
        bindShared(insert, scopeId, cachedAt, expiresAt, origin);
        for (std::size_t row = 0; row < rows; ++row) {
            const S3ObjectSummary& summary = summaries[next + row];
            DerivedColumns& columns = derived[first + row];
            columns = derive(summary.key);
            const std::string& prefix = columns.currentPrefix;
            bindRow(insert, row, summary, columns, inOrders(prefix));
            // Only a change of level looks up the map. A level that comes back later in the list
            // finds the entry it had, so its amounts go on adding up.
            if (lastPrefix == nullptr || *lastPrefix != prefix) {
                const auto entry = added.try_emplace({scopeId, prefix, expiresAt}).first;
                lastTally = &entry->second;
                lastPrefix = &entry->first.prefix;
            }
            lastTally->add(summary.size, columns.isFolder, encodeOptionalDate(summary.lastModified));
        }
        insert.run();
        insert.reset();
    }
    // The tallies must be written before the loop below, which reads the row counts from them.
    // Without orderLevelsFrom no level was asked about, so levelsInOrders is empty and the missing
    // value is not read.
    applyTally(db, added, 1);
    // A level that has grown large enough enters the orders with every row it has.
    for (const auto& [prefix, ordered] : levelsInOrders)
        if (!ordered && levelRowCount(db, scopeId, prefix) >= *orderLevelsFrom)
            orderLevel(db, scopeId, prefix);
}

// An entry in OrderedLevel means that the level's rows all have inOrders set, which is why
// orderLevel() writes it only after updating them.
bool isLevelOrdered(SqliteConnection& db, std::int64_t scopeId, std::string_view prefix) {
    return db.prepare("SELECT 1 FROM OrderedLevel WHERE scopeId = ?1 AND currentPrefix = ?2")
        .bind(1, scopeId)
        .bind(2, prefix)
        .yieldsRow();
}

void orderLevel(SqliteConnection& db, std::int64_t scopeId, std::string_view prefix) {
    // Touches only the rows that were written outside the orders. INDEXED BY makes SQLite refuse
    // the statement rather than scan the table if the named index is missing, so renaming that
    // index means changing this text too.
    db.prepare("UPDATE CachedObject INDEXED BY CachedObjectByLevel SET inOrders = 1 WHERE scopeId = ?1 AND "
               "currentPrefix = ?2 AND NOT inOrders")
        .bind(1, scopeId)
        .bind(2, prefix)
        .run();
    db.prepare("INSERT OR IGNORE INTO OrderedLevel (scopeId, currentPrefix) VALUES (?1, ?2)")
        .bind(1, scopeId)
        .bind(2, prefix)
        .run();
}

// Looks like a question but may write: a level that has reached orderLevelsFrom rows is brought
// into the orders on the spot. An ordered level stays so even if `rows` has since fallen below
// that number.
bool levelInOrders(SqliteConnection& db, std::int64_t scopeId, std::string_view prefix, std::int64_t rows,
                   std::int64_t orderLevelsFrom) {
    if (isLevelOrdered(db, scopeId, prefix))
        return true;
    if (rows < orderLevelsFrom)
        return false;
    orderLevel(db, scopeId, prefix);
    return true;
}

// Only the key is given; the other fields are those of a fresh summary. The row counts as a folder
// only if the key ends in '/'.
std::int64_t insertImpliedFolder(SqliteConnection& db, std::int64_t scopeId, const std::string& key,
                                 std::int64_t cachedAt, std::int64_t expiresAt, Origin origin) {
    return insertRow(db, scopeId, S3ObjectSummary{.key = key}, cachedAt, expiresAt, origin);
}

// The row keeps its id, scope and origin. Its level and expiry may both change, so its amounts are
// taken out of the old tally entry before the update and added to the new one after it; in any
// other order the old values would be gone before they were subtracted.
void overwriteRow(SqliteConnection& db, std::int64_t rowId, const S3ObjectSummary& summary,
                  std::int64_t cachedAt, std::int64_t expiresAt) {
    tallyRow(db, rowId, -1);
    const DerivedColumns derived = derive(summary.key);
    SqliteStatement& update = db.prepare(
        "UPDATE CachedObject SET key = ?2, size = ?3, lastModified = ?4, storageClass = ?5, cachedAt = ?6, "
        "expiresAt = ?7, currentPrefix = ?8, fileNameLowercase = ?9, isFolder = ?10, fileExtension = ?11, "
        "inOrders = 1 WHERE id = ?1");
    update.bind(1, rowId)
        .bind(2, std::string_view(summary.key))
        .bind(3, summary.size)
        .bind(4, encodeOptionalDate(summary.lastModified))
        .bind(5, summary.storageClass)
        .bind(6, cachedAt)
        .bind(7, expiresAt)
        .bind(8, std::string_view(derived.currentPrefix))
        .bind(9, std::string_view(derived.fileNameLowercase))
        .bind(10, std::int64_t{derived.isFolder})
        .bind(11, std::string_view(derived.fileExtension));
    update.run();
    tallyRow(db, rowId, 1);
}

// Only the key and the columns derived from it change; size, dates, storage class and expiry stay.
void rekeyRow(SqliteConnection& db, std::int64_t rowId, const std::string& newKey) {
    tallyRow(db, rowId, -1); // the row may change folder level
    const DerivedColumns derived = derive(newKey);
    SqliteStatement& update = db.prepare(
        "UPDATE CachedObject SET key = ?2, currentPrefix = ?3, fileNameLowercase = ?4, isFolder = ?5, "
        "fileExtension = ?6, inOrders = 1 WHERE id = ?1");
    update.bind(1, rowId)
        .bind(2, std::string_view(newKey))
        .bind(3, std::string_view(derived.currentPrefix))
        .bind(4, std::string_view(derived.fileNameLowercase))
        .bind(5, std::int64_t{derived.isFolder})
        .bind(6, std::string_view(derived.fileExtension));
    update.run();
    tallyRow(db, rowId, 1);
}

// RETURNING hands back what the tallies need along with the delete, so the row is not read first.
// An id without a row leaves the tallies alone.
void deleteRow(SqliteConnection& db, std::int64_t rowId) {
    SqliteStatement& statement = db.prepare(
        std::string("DELETE FROM CachedObject WHERE id = ?1 RETURNING ") + tallyColumns);
    statement.bind(1, rowId);
    deleteAndUntally(db, statement);
}

// However many rows the key has in the scope, each is returned and subtracted; with none, nothing
// changes.
void deleteRowsWithKey(SqliteConnection& db, std::int64_t scopeId, const std::string& key) {
    SqliteStatement& statement =
        db.prepare(std::string("DELETE FROM CachedObject WHERE scopeId = ?1 AND key = ?2 RETURNING ") + tallyColumns);
    statement.bind(1, scopeId).bind(2, std::string_view(key));
    deleteAndUntally(db, statement);
}

// The scope's own entry in ObjectScope stays, so its id can be used again for new rows.
void deleteAllRows(SqliteConnection& db, std::int64_t scopeId) {
    dropScopeDigests(db, scopeId);
    db.prepare("DELETE FROM CachedObject WHERE scopeId = ?1").bind(1, scopeId).run();
    // The tallies go as a whole instead of being counted down row by row. Entries of this scope
    // still noted for a date refresh do no harm: the later update finds no tally to change.
    db.prepare("DELETE FROM ObjectTally WHERE scopeId = ?1").bind(1, scopeId).run();
    db.prepare("DELETE FROM OrderedLevel WHERE scopeId = ?1").bind(1, scopeId).run();
}

// A temporary table belongs to one connection, so each connection that takes dated rows out of the
// tallies needs this call first; without the table, the statement in addToTally() that notes an
// entry cannot be prepared.
void prepareTallyDates(SqliteConnection& db) {
    db.exec("CREATE TEMP TABLE IF NOT EXISTS TallyDateRefresh (scopeId INTEGER NOT NULL, currentPrefix TEXT NOT "
            "NULL, expiresAt INTEGER NOT NULL, PRIMARY KEY (scopeId, currentPrefix, expiresAt)) WITHOUT ROWID");
}

void refreshTallyDates(SqliteConnection& db) {
    SqliteStatement& noted = db.prepare("SELECT DISTINCT scopeId, currentPrefix FROM temp.TallyDateRefresh");
    // The levels are copied out so that the read of the table is over before the work on it
    // begins. Each level is listed once, however many of its expiries are noted.
    std::vector<std::pair<std::int64_t, std::string>> levels;
    while (noted.step())
        levels.emplace_back(noted.int64(0), noted.text(1));
    noted.reset();
    if (levels.empty())
        return;
    // One pass over each level's entries in the level index, which hold the date and the expiry.
    SqliteStatement& stale =
        db.prepare("SELECT expiresAt FROM temp.TallyDateRefresh WHERE scopeId = ?1 AND currentPrefix = ?2");
    // Looks only at the noted expiries of the level. If an entry's date was 500 and its remaining
    // rows are dated 300 and 450, it gets 450. max() passes over missing dates and gives NULL when
    // no row has one.
    SqliteStatement& newest = db.prepare(
        "SELECT expiresAt, max(lastModified) FROM CachedObject INDEXED BY CachedObjectByLevel WHERE scopeId = ?1 "
        "AND currentPrefix = ?2 AND expiresAt IN (SELECT expiresAt FROM temp.TallyDateRefresh WHERE scopeId = ?1 "
        "AND currentPrefix = ?2) GROUP BY expiresAt");
    SqliteStatement& update = db.prepare("UPDATE ObjectTally SET latestModified = ?4 WHERE scopeId = ?1 AND "
                                         "currentPrefix = ?2 AND expiresAt = ?3");
    for (const auto& [scopeId, prefix] : levels) {
        // Every noted expiry starts without a date, so one for which the level index has no rows
        // is written as NULL instead of keeping its old date.
        std::map<std::int64_t, std::optional<std::int64_t>> dates;
        stale.bind(1, scopeId).bind(2, std::string_view(prefix));
        while (stale.step())
            dates[stale.int64(0)] = std::nullopt;
        stale.reset();
        newest.bind(1, scopeId).bind(2, std::string_view(prefix));
        while (newest.step())
            dates[newest.int64(0)] = newest.optionalInt64(1);
        newest.reset();
        for (const auto& [expiresAt, date] : dates) {
            update.bind(1, scopeId).bind(2, std::string_view(prefix)).bind(3, expiresAt).bind(4, date).run();
            update.reset();
        }
    }
    // Emptied once all are worked off; otherwise the next call would go through the same levels
    // again.
    db.exec("DELETE FROM temp.TallyDateRefresh");
}

// Adds up the entries of all expiries still ahead, so its cost depends on the number of different
// expiries in the level and not on its rows. Rows expiring exactly at `now` are left out, the
// counterpart of levelHasExpiredRows().
std::int64_t validLevelCount(SqliteConnection& db, std::int64_t scopeId, std::string_view prefix,
                             std::int64_t now) {
    SqliteStatement& query = db.prepare("SELECT coalesce(sum(rowCount), 0) FROM ObjectTally "
                                        "WHERE scopeId = ?1 AND currentPrefix = ?2 AND expiresAt > ?3");
    query.bind(1, scopeId).bind(2, prefix).bind(3, now);
    query.step();
    const std::int64_t count = query.int64(0);
    query.reset();
    return count;
}

std::int64_t validSubtreeCount(SqliteConnection& db, std::int64_t scopeId, std::string_view prefix,
                               std::int64_t now) {
    // The levels below a prefix form one range of the sorted prefixes: for "a/" it runs from "a/"
    // up to but not including "a0", as '0' is the byte after '/'. An empty prefix has no end and
    // takes in every level of the scope.
    const std::optional<std::string> end = keyRangeEnd(std::string(prefix));
    SqliteStatement& query =
        db.prepare(std::string("SELECT coalesce(sum(rowCount), 0) FROM ObjectTally WHERE scopeId = ?1 AND "
                               "currentPrefix >= ?2 AND expiresAt > ?3") +
                   (end ? " AND currentPrefix < ?4" : ""));
    query.bind(1, scopeId).bind(2, prefix).bind(3, now);
    // The parameter exists only in the text with the upper bound.
    if (end)
        query.bind(4, std::string_view(*end));
    query.step();
    const std::int64_t count = query.int64(0);
    query.reset();
    return count;
}

// Gives the number of rows and their total size over all levels of the scope, in that order.
std::pair<std::int64_t, std::int64_t> validTally(SqliteConnection& db, std::int64_t scopeId,
                                                 std::int64_t now) {
    // Summed here rather than with sum(), which fails on a total beyond the 64-bit range.
    SqliteStatement& query =
        db.prepare("SELECT rowCount, totalSize FROM ObjectTally WHERE scopeId = ?1 AND expiresAt > ?2");
    query.bind(1, scopeId).bind(2, now);
    std::pair<std::int64_t, std::int64_t> tally{0, 0};
    while (query.step()) {
        tally.first = core::addSizes(tally.first, query.int64(0));
        tally.second = core::addSizes(tally.second, query.int64(1));
    }
    query.reset();
    return tally;
}

// Expired rows count as well, since the expiry is not asked for.
bool hasRowWithKey(SqliteConnection& db, std::int64_t scopeId, const std::string& key) {
    return db.prepare("SELECT 1 FROM CachedObject WHERE scopeId = ?1 AND key = ?2 LIMIT 1")
        .bind(1, scopeId)
        .bind(2, std::string_view(key))
        .yieldsRow();
}

// Reads four columns in a row from `first` on: key, size, date and storage class. The caller's
// SELECT must list them in that order. A NULL date leaves the summary without one.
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
