#include "app/cache/CacheDatabase.h"

#include "app/cache/CachedLevelDigest.h"
#include "app/cache/CachedObjectRows.h"

#include "app/services/AnalyticsErrorCapture.h"

#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <future>
#include <mutex>
#include <utility>

namespace ferrowyn {

namespace {

// Root rows have the prefix '' (never NULL). Objects are scoped by (connection, bucket) through
// ObjectScope, so the object indexes hold a small integer instead of the UUID and the name.
// `origin`: 0 a row of a saved listing, 1 a row of the large-bucket index, 2 a folder row implied by
// a saved listing.
// Listings arrive in key order, so the object indexes grow at their ends while a bucket is indexed (the
// type, size-class and date-class indexes of version 4 at one place per extension or class of a level);
// an index led by the exact size or date would be written at random places and cost most of the indexing
// speed (large levels of a fully indexed bucket get digests with their own orders, see CachedLevelDigest).
// The level index covers counting, searching and sorting one folder level, in name order with the row id as
// tie-breaker; the key index covers lookups by key. ObjectTally keeps the row count and size sum of each
// folder level per expiry time, so a level's count and the bucket's totals are read without going through the
// rows; every write of object rows keeps it in step, in the same transaction (version 6 adds files and dates).
constexpr const char* schemaV1 = R"sql(
CREATE TABLE CachedBucket (
    id INTEGER PRIMARY KEY,
    dataSourceId BLOB NOT NULL,
    name TEXT NOT NULL,
    creationDate INTEGER,
    cachedAt INTEGER NOT NULL,
    expiresAt INTEGER NOT NULL,
    UNIQUE (dataSourceId, name)
);
CREATE TABLE ObjectScope (
    id INTEGER PRIMARY KEY,
    dataSourceId BLOB NOT NULL,
    bucketName TEXT NOT NULL,
    UNIQUE (dataSourceId, bucketName)
);
CREATE TABLE CachedObject (
    id INTEGER PRIMARY KEY,
    scopeId INTEGER NOT NULL,
    key TEXT NOT NULL,
    keyLowercase TEXT NOT NULL,
    size INTEGER NOT NULL,
    lastModified INTEGER,
    storageClass TEXT,
    cachedAt INTEGER NOT NULL,
    expiresAt INTEGER NOT NULL,
    currentPrefix TEXT NOT NULL,
    fileName TEXT NOT NULL,
    fileNameLowercase TEXT NOT NULL,
    isFolder INTEGER NOT NULL,
    origin INTEGER NOT NULL
);
CREATE INDEX CachedObjectByKey ON CachedObject (scopeId, key, expiresAt, size);
CREATE INDEX CachedObjectByLevel ON CachedObject
    (scopeId, currentPrefix, fileNameLowercase, expiresAt, size, lastModified);
CREATE TABLE ObjectTally (
    scopeId INTEGER NOT NULL,
    currentPrefix TEXT NOT NULL,
    expiresAt INTEGER NOT NULL,
    rowCount INTEGER NOT NULL,
    totalSize INTEGER NOT NULL,
    PRIMARY KEY (scopeId, currentPrefix, expiresAt)
) WITHOUT ROWID;
CREATE TABLE CachedBucketMetrics (
    dataSourceId BLOB NOT NULL,
    bucketName TEXT NOT NULL,
    totalObjects INTEGER NOT NULL,
    totalSize INTEGER NOT NULL,
    computedAt INTEGER NOT NULL,
    PRIMARY KEY (dataSourceId, bucketName)
);
CREATE TABLE CachedFolderMetrics (
    dataSourceId BLOB NOT NULL,
    bucketName TEXT NOT NULL,
    folderPath TEXT NOT NULL,
    fileCount INTEGER NOT NULL,
    totalSize INTEGER NOT NULL,
    computedAt INTEGER NOT NULL,
    PRIMARY KEY (dataSourceId, bucketName, folderPath)
);
)sql";

// Version 2: the folded file extension is stored (the type sort reads it from the level index instead
// of taking every name apart), the level index orders equal names by row id, and LevelOrder lists the
// buckets whose separate orders and name search are complete. The extension of the rows already
// stored is worked out here by the rules derive() follows.
constexpr const char* schemaV2 = R"sql(
ALTER TABLE CachedObject ADD COLUMN fileExtension TEXT NOT NULL DEFAULT '';
UPDATE CachedObject SET fileExtension = (SELECT CASE WHEN d <= 1 OR d = length(fileNameLowercase) THEN ''
    ELSE substr(fileNameLowercase, d + 1) END FROM (SELECT length(rtrim(fileNameLowercase,
    replace(fileNameLowercase, '.', ''))) AS d)) WHERE NOT isFolder;
DROP INDEX CachedObjectByLevel;
CREATE INDEX CachedObjectByLevel ON CachedObject
    (scopeId, currentPrefix, fileNameLowercase, id, expiresAt, size, lastModified, fileExtension);
CREATE TABLE LevelOrder (scopeId INTEGER PRIMARY KEY);
)sql";

// Version 3: large folder levels of a finished index get digests (see CachedLevelDigest) in place of
// the per-bucket orders and name search; LevelOrder keeps listing the finished buckets, and
// LevelChange notes the rows written in a digested level since its digest was made.
constexpr const char* schemaV3 = R"sql(
CREATE TABLE LevelDigest (scopeId INTEGER NOT NULL, currentPrefix TEXT NOT NULL, rowCount INTEGER NOT NULL,
    rowsPerChunk INTEGER NOT NULL, idsPerPart INTEGER NOT NULL, PRIMARY KEY (scopeId, currentPrefix)) WITHOUT ROWID;
CREATE TABLE LevelDigestPart (scopeId INTEGER NOT NULL, currentPrefix TEXT NOT NULL, part INTEGER NOT NULL,
    data BLOB NOT NULL, UNIQUE (scopeId, currentPrefix, part));
CREATE TABLE LevelChange (scopeId INTEGER NOT NULL, currentPrefix TEXT NOT NULL, id INTEGER NOT NULL,
    PRIMARY KEY (scopeId, currentPrefix, id)) WITHOUT ROWID;
)sql";

// Version 4: the level's rows in type order (folded extension, then name and row id), so that a type-
// sorted page of a large level reads only its own entries while the level has no digest yet (during its
// bucket's index run). Rows arrive in key order, so this index grows at one place per extension of a
// level; the expiry closes each entry, so a level with expired rows is paged without reading the table.
// Sizes and dates arrive in no order, and an index led by them would cost the index run three quarters
// of its speed; their indexes are led by a coarse class of the value instead (see
// CachedObjectRows.h), and grow at one place per class of a level. A sorted page reads the classes in
// order until it is complete and sorts their rows.
constexpr const char* schemaV4 = R"sql(
CREATE INDEX CachedObjectByType ON CachedObject
    (scopeId, currentPrefix, fileExtension, fileNameLowercase, id, expiresAt);
CREATE INDEX CachedObjectBySizeClass ON CachedObject
    (scopeId, currentPrefix, (CASE WHEN size < 0 THEN 0 ELSE length(size) * 10 + substr(size, 1, 1) END), id,
    size, expiresAt);
CREATE INDEX CachedObjectByDateClass ON CachedObject
    (scopeId, currentPrefix, (lastModified / 2592000000000000), id, lastModified, expiresAt);
)sql";

// Version 5: search chunks (see CachedLevelDigest.h). SearchChunk holds every row of a tracked scope in
// compact chunks with their folder level and expiry, SearchChunkChange the rows written since, and
// SearchChunkScope the scopes whose rows are all in one or the other. Scopes of earlier versions are
// tracked from their first search on.
constexpr const char* schemaV5 = R"sql(
CREATE TABLE SearchChunkScope (scopeId INTEGER PRIMARY KEY);
CREATE TABLE SearchChunk (id INTEGER PRIMARY KEY, scopeId INTEGER NOT NULL, firstPrefix TEXT NOT NULL,
    lastPrefix TEXT NOT NULL, rowCount INTEGER NOT NULL, earliestExpiry INTEGER NOT NULL, entries BLOB NOT NULL,
    levels BLOB NOT NULL);
CREATE INDEX SearchChunkByScope ON SearchChunk (scopeId, lastPrefix, firstPrefix, rowCount);
CREATE TABLE SearchChunkChange (scopeId INTEGER NOT NULL, id INTEGER NOT NULL, PRIMARY KEY (scopeId, id))
    WITHOUT ROWID;
)sql";

// Version 6: each tally also holds its rows' files (rows whose key does not end in '/') and their newest date,
// so that a folder's figures are read from the tallies of its levels alone. Those of the rows already
// stored are counted here, in one pass over the table.
constexpr const char* schemaV6 = R"sql(
ALTER TABLE ObjectTally ADD COLUMN fileCount INTEGER NOT NULL DEFAULT 0;
ALTER TABLE ObjectTally ADD COLUMN latestModified INTEGER;
UPDATE ObjectTally SET fileCount = counted.files, latestModified = counted.latest FROM (SELECT scopeId, currentPrefix,
    expiresAt, sum(NOT isFolder) AS files, max(lastModified) AS latest FROM CachedObject
    GROUP BY scopeId, currentPrefix, expiresAt) AS counted WHERE ObjectTally.scopeId = counted.scopeId
    AND ObjectTally.currentPrefix = counted.currentPrefix AND ObjectTally.expiresAt = counted.expiresAt;
)sql";

// Version 7: the type, size-class and date-class indexes hold only the rows of levels listed in
// OrderedLevel, whose rows all have inOrders set. An index run writes the rows of a level that is not
// listed without the flag, so that the three indexes are not kept row by row for the many small levels of
// a large bucket (a sorted page of a small level reads the level index's entries instead, which hold every
// value the orders read); once a level has enough rows, its rows are flagged and it is listed. Rows written
// any other way are always flagged. Every level stored so far keeps its orders. The indexes hold the flag as
// well, so that a query naming it reads their entries without the rows.
constexpr const char* schemaV7 = R"sql(
ALTER TABLE CachedObject ADD COLUMN inOrders INTEGER NOT NULL DEFAULT 1;
CREATE TABLE OrderedLevel (scopeId INTEGER NOT NULL, currentPrefix TEXT NOT NULL,
    PRIMARY KEY (scopeId, currentPrefix)) WITHOUT ROWID;
INSERT INTO OrderedLevel SELECT DISTINCT scopeId, currentPrefix FROM CachedObject INDEXED BY CachedObjectByLevel;
DROP INDEX CachedObjectByType;
DROP INDEX CachedObjectBySizeClass;
DROP INDEX CachedObjectByDateClass;
CREATE INDEX CachedObjectByType ON CachedObject
    (scopeId, currentPrefix, fileExtension, fileNameLowercase, id, expiresAt, inOrders) WHERE inOrders;
CREATE INDEX CachedObjectBySizeClass ON CachedObject
    (scopeId, currentPrefix, (CASE WHEN size < 0 THEN 0 ELSE length(size) * 10 + substr(size, 1, 1) END), id,
    size, expiresAt, inOrders) WHERE inOrders;
CREATE INDEX CachedObjectByDateClass ON CachedObject
    (scopeId, currentPrefix, (lastModified / 2592000000000000), id, lastModified, expiresAt, inOrders)
    WHERE inOrders;
)sql";

// Version 8: the folded key and the unfolded file name are no longer stored. Nothing reads them (pages read
// the key as given, and sort and search by the folded name), and each cost the index run bytes and work in
// every row.
constexpr const char* schemaV8 = R"sql(
ALTER TABLE CachedObject DROP COLUMN keyLowercase;
ALTER TABLE CachedObject DROP COLUMN fileName;
)sql";

// Version 9: each search chunk holds the first and the last folded name of its rows (in byte order, as the
// level index has them), in the scope's index of chunks, so that the chunks place a page deep into a
// level's name order without their bytes being read (see cacherows::nameOrderStart). Chunks made before
// hold none, and serve searches as before.
constexpr const char* schemaV9 = R"sql(
ALTER TABLE SearchChunk ADD COLUMN firstName TEXT;
ALTER TABLE SearchChunk ADD COLUMN lastName TEXT;
DROP INDEX SearchChunkByScope;
CREATE INDEX SearchChunkByScope ON SearchChunk (scopeId, lastPrefix, firstPrefix, rowCount, firstName, lastName);
)sql";

// The writes to note: a row that enters, leaves or changes what a chunk holds of it. These triggers
// live with the connection (the file's schema names no function of this program); a writer that keeps
// the chunks itself writes through the worker's second connection, which has none.
constexpr const char* searchChangeTriggers = R"sql(
CREATE TEMP TRIGGER SearchChangeInsert AFTER INSERT ON main.CachedObject
BEGIN
    INSERT OR IGNORE INTO SearchChunkChange (scopeId, id) SELECT new.scopeId, new.id
        WHERE EXISTS (SELECT 1 FROM SearchChunkScope WHERE scopeId = new.scopeId);
END;
CREATE TEMP TRIGGER SearchChangeDelete AFTER DELETE ON main.CachedObject
BEGIN
    INSERT OR IGNORE INTO SearchChunkChange (scopeId, id) SELECT old.scopeId, old.id
        WHERE EXISTS (SELECT 1 FROM SearchChunkScope WHERE scopeId = old.scopeId);
END;
CREATE TEMP TRIGGER SearchChangeUpdate AFTER UPDATE OF scopeId, currentPrefix, fileNameLowercase,
    fileExtension, size, lastModified, expiresAt ON main.CachedObject
BEGIN
    INSERT OR IGNORE INTO SearchChunkChange (scopeId, id) SELECT old.scopeId, old.id
        WHERE EXISTS (SELECT 1 FROM SearchChunkScope WHERE scopeId = old.scopeId);
    INSERT OR IGNORE INTO SearchChunkChange (scopeId, id) SELECT new.scopeId, new.id
        WHERE EXISTS (SELECT 1 FROM SearchChunkScope WHERE scopeId = new.scopeId);
END;
)sql";

struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

} // namespace

// ---- SqliteStatement ----

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(statement_);
}

namespace {
[[noreturn]] void throwSqlite(sqlite3* db, int code, const char* what) {
    std::string message = std::string("Cache database error (") + what +
                          "): " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
    throw CacheStoreError(CacheStoreError::Kind::statement, message,
                          db ? sqlite3_extended_errcode(db) : code);
}
} // namespace

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
    bound_ = true;
    if (int rc = sqlite3_bind_int64(statement_, index, value); rc != SQLITE_OK)
        throwSqlite(db_, rc, "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
    bound_ = true;
    if (int rc =
            sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        rc != SQLITE_OK)
        throwSqlite(db_, rc, "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bindUncopied(int index, std::string_view text) {
    bound_ = true;
    if (int rc = sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
        rc != SQLITE_OK)
        throwSqlite(db_, rc, "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bindUncopied(int index, const std::optional<std::string>& text) {
    return text ? bindUncopied(index, std::string_view(*text)) : bindNull(index);
}

SqliteStatement& SqliteStatement::bindBlob(int index, const void* data, int size) {
    bound_ = true;
    if (int rc = sqlite3_bind_blob(statement_, index, data, size, SQLITE_TRANSIENT); rc != SQLITE_OK)
        throwSqlite(db_, rc, "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index) {
    bound_ = true;
    if (int rc = sqlite3_bind_null(statement_, index); rc != SQLITE_OK)
        throwSqlite(db_, rc, "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const std::optional<std::int64_t>& value) {
    return value ? bind(index, *value) : bindNull(index);
}

SqliteStatement& SqliteStatement::bind(int index, const std::optional<std::string>& value) {
    return value ? bind(index, std::string_view(*value)) : bindNull(index);
}

bool SqliteStatement::step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throwSqlite(db_, rc, "step");
}

void SqliteStatement::run() {
    while (step()) {
    }
}

bool SqliteStatement::yieldsRow() {
    const bool found = step();
    reset();
    return found;
}

void SqliteStatement::reset() {
    sqlite3_reset(statement_);
    // Clearing goes through every parameter (hundreds in a bulk insert): only when one was bound since.
    if (bound_) {
        sqlite3_clear_bindings(statement_);
        bound_ = false;
    }
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::int64_t SqliteStatement::int64(int column) const {
    return sqlite3_column_int64(statement_, column);
}

std::string SqliteStatement::text(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    return data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::string_view SqliteStatement::bytes(int column) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    return data ? std::string_view(data, static_cast<std::size_t>(size)) : std::string_view();
}

std::optional<std::int64_t> SqliteStatement::optionalInt64(int column) const {
    if (isNull(column))
        return std::nullopt;
    return int64(column);
}

std::optional<std::string> SqliteStatement::optionalText(int column) const {
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

// ---- SqliteConnection ----

SqliteConnection::SqliteConnection(const std::string& path) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<sqlite3, SqliteCloser> owner(db);
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        throw CacheStoreError(CacheStoreError::Kind::unavailable, message, rc);
    }
    sqlite3_extended_result_codes(db, 1);
    db_ = owner.release();
}

// The thread of a reader: runs one piece of work at a time, handed over by start(), and waits for the
// next until it is destroyed.
class SqliteConnection::ReaderThread {
public:
    ReaderThread() : thread_([this] { run(); }) {}
    ~ReaderThread() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    ReaderThread(const ReaderThread&) = delete;
    ReaderThread& operator=(const ReaderThread&) = delete;

    // `work` must not throw.
    void start(std::function<void()> work) {
        {
            const std::lock_guard lock(mutex_);
            work_ = std::move(work);
            done_ = false;
        }
        wake_.notify_one();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return done_; });
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || work_; });
            if (!work_)
                return;
            const std::function<void()> work = std::move(work_);
            work_ = nullptr;
            lock.unlock();
            work();
            lock.lock();
            done_ = true;
            finished_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::function<void()> work_;
    bool done_ = true;
    bool stopping_ = false;
    std::thread thread_; // last: it starts once the members it uses are made
};

SqliteConnection::~SqliteConnection() {
    readerThreads_.clear(); // the threads end before the connections they read through
    readers_.clear();
    statements_.clear(); // statements are finalised before their connection closes
    sqlite3_close_v2(db_);
}

void SqliteConnection::fail(int code, const char* what) const {
    throwSqlite(db_, code, what);
}

void SqliteConnection::exec(const char* sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw CacheStoreError(CacheStoreError::Kind::statement, "Cache database error (exec): " + message,
                              sqlite3_extended_errcode(db_));
    }
}

SqliteStatement& SqliteConnection::prepare(const std::string& sql) {
    auto found = statements_.find(sql);
    if (found == statements_.end()) {
        sqlite3_stmt* statement = nullptr;
        const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                                          SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(statement);
            fail(rc, "prepare");
        }
        found = statements_.emplace(sql, std::make_unique<SqliteStatement>(db_, statement)).first;
    }
    found->second->reset();
    return *found->second;
}

std::int64_t SqliteConnection::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(db_);
}

std::int64_t SqliteConnection::changes() const {
    return sqlite3_changes64(db_);
}

void SqliteConnection::noteTransactionStart() {
    changesAtTransactionStart_ = sqlite3_total_changes64(db_);
    readerUseNoted_ = false;
}

bool SqliteConnection::wroteInTransaction() const {
    return sqlite3_total_changes64(db_) != changesAtTransactionStart_;
}

void SqliteConnection::noteReaderUse() {
    // The size seen at the start of the transaction's first use: a second look would find it unchanged.
    if (readerUseNoted_)
        return;
    readerUseNoted_ = true;
    SqliteStatement& pages = prepare("PRAGMA page_count");
    const std::int64_t count = pages.step() ? pages.int64(0) : -1;
    pages.reset();
    readersMapFile_ = count == pageCountAtReaderUse_;
    pageCountAtReaderUse_ = count;
}

SqliteConnection* SqliteConnection::reader(std::size_t index) {
    const char* file = sqlite3_db_filename(db_, "main");
    if (file == nullptr || *file == '\0')
        return nullptr;
    if (readers_.size() <= index) {
        readers_.resize(index + 1);
        readersMapped_.resize(index + 1);
    }
    if (!readers_[index]) {
        auto reader = std::make_unique<SqliteConnection>(file);
        reader->exec("PRAGMA busy_timeout = 5000");
        // A reader goes once through its share of the search chunks: their pages are not read again,
        // so it keeps few of them.
        reader->exec("PRAGMA cache_size = -256");
        reader->exec("PRAGMA mmap_size = 0");
        readers_[index] = std::move(reader);
        readersMapped_[index] = false;
    }
    // A mapping of a file that grows is made again by each connection as it reads past the old end, which
    // costs more than reading the pages through the kernel: a reader maps the file only while it keeps its
    // size.
    if (readersMapped_[index] != readersMapFile_) {
        readers_[index]->exec(readersMapFile_ ? "PRAGMA mmap_size = 1073741824" : "PRAGMA mmap_size = 0");
        readersMapped_[index] = readersMapFile_;
    }
    return readers_[index].get();
}

std::size_t SqliteConnection::readerParts(std::size_t most) {
    noteReaderUse();
    std::size_t parts = 1;
    while (parts < most && reader(parts - 1) != nullptr)
        ++parts;
    return parts;
}

void SqliteConnection::shareWithReaders(std::size_t parts,
                                        const std::function<void(std::size_t, SqliteConnection&)>& work) {
    std::vector<std::exception_ptr> failures(parts);
    auto runPart = [&](std::size_t part, SqliteConnection& connection) {
        try {
            if (part == 0) {
                work(part, connection);
                return;
            }
            // A reader sees one state of the file for its whole part.
            connection.exec("BEGIN");
            try {
                work(part, connection);
            } catch (...) {
                try {
                    connection.exec("ROLLBACK");
                } catch (const std::exception&) {
                    // nothing was written: the read ends with the connection's next transaction
                }
                throw;
            }
            connection.exec("COMMIT");
        } catch (...) {
            failures[part] = std::current_exception();
        }
    };
    const std::size_t helpers = parts == 0 ? 0 : parts - 1;
    if (readerThreads_.size() < helpers)
        readerThreads_.resize(helpers);
    for (std::size_t i = 0; i < helpers; ++i) {
        SqliteConnection* connection = i < readers_.size() ? readers_[i].get() : nullptr;
        if (connection == nullptr) {
            failures[i + 1] = std::make_exception_ptr(
                CacheStoreError(CacheStoreError::Kind::unavailable, "Cache database error: no reader", 0));
            continue;
        }
        if (!readerThreads_[i])
            readerThreads_[i] = std::make_unique<ReaderThread>();
        readerThreads_[i]->start([&runPart, i, connection] { runPart(i + 1, *connection); });
    }
    if (parts > 0)
        runPart(0, *this);
    for (std::size_t i = 0; i < helpers; ++i)
        if (readerThreads_[i])
            readerThreads_[i]->wait();
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

namespace {
int answerCommit(void* connection, sqlite3*, const char*, int logPages) {
    static_cast<std::function<void(int)>*>(connection)->operator()(logPages);
    return SQLITE_OK;
}
} // namespace

void SqliteConnection::onCommit(std::function<void(int)> hook) {
    commitHook_ = std::move(hook);
    sqlite3_wal_hook(db_, answerCommit, &commitHook_);
}

void SqliteConnection::checkpoint() {
    // Busy when another checkpoint runs: that one copies the pages.
    sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

void SqliteConnection::syncFile() {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file != nullptr &&
        file->pMethods != nullptr)
        file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
}

void SqliteConnection::installSearchChangeTriggers() {
    exec(searchChangeTriggers);
}

// ---- CacheDatabase ----

namespace {
// Allocation statistics take a global lock on every allocation; nothing here reads them.
void configureSqliteOnce() {
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}
} // namespace

CacheDatabase::CacheDatabase(std::string path, Clock clock, int checkpointPages)
    : path_(std::move(path)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })),
      checkpointPages_(std::max(checkpointPages, 1)) {
    configureSqliteOnce();
    thread_ = std::thread([this] { run(); });
    std::promise<void> opened;
    std::future<void> done = opened.get_future();
    post([this, &opened] {
        open();
        opened.set_value();
    });
    done.wait();
    if (!connection_) {
        const CacheStoreError error = CacheStoreError::unavailable(openFailure_);
        spdlog::error("Failed to load CoreData store: {}", openFailure_);
        captureCoreDataError(error, "load_persistent_store");
    }
}

CacheDatabase::~CacheDatabase() {
    {
        std::lock_guard lock(checkpointMutex_);
        checkpointerStopping_ = true;
    }
    checkpointWake_.notify_all();
    if (checkpointer_.joinable())
        checkpointer_.join();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void CacheDatabase::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void CacheDatabase::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) {
                unnotedConnection_.reset();
                connection_.reset();
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

namespace {
// The settings of each connection of the worker.
void configure(SqliteConnection& connection) {
    connection.exec("PRAGMA synchronous = NORMAL");
    // Index pages of a large bucket are written all over the file: a bounded page cache of 32 MB keeps
    // them in memory between batches, and fewer, larger checkpoints (see committed()) keep the WAL from
    // being copied back after every batch.
    connection.exec("PRAGMA cache_size = -32768");
    connection.exec("PRAGMA temp_store = MEMORY");
    // Searches go through every chunk of a large bucket's names (tens of megabytes): reading the file
    // through a mapping spares a copy of each page through the kernel. The mapped pages are the system's
    // file cache, not this process's memory.
    connection.exec("PRAGMA mmap_size = 1073741824");
    // A large level without a digest yet (while its bucket is indexed) is sorted from up to a million
    // entries at once; helper threads halve that.
    connection.exec("PRAGMA threads = 4");
}
} // namespace

void CacheDatabase::open() {
    try {
        std::error_code ignored; // a folder that cannot be made shows up as a file that cannot be opened
        std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ignored);
        connection_ = std::make_unique<SqliteConnection>(path_);
        connection_->exec("PRAGMA busy_timeout = 5000");
        migrate();
        connection_->installSearchChangeTriggers();
        unnotedConnection_ = std::make_unique<SqliteConnection>(path_);
        unnotedConnection_->exec("PRAGMA busy_timeout = 5000");
        configure(*unnotedConnection_);
        for (SqliteConnection* connection : {connection_.get(), unnotedConnection_.get()}) {
            cacherows::prepareTallyDates(*connection);
            connection->onCommit([this](int logPages) { committed(logPages); });
        }
        checkpointer_ = std::thread([this] { runCheckpoints(); });
    } catch (const std::exception& error) {
        unnotedConnection_.reset();
        connection_.reset();
        openFailure_ = error.what();
    }
}

// Reads the schema version before anything is written, so that a file this version cannot use is
// left exactly as it was.
void CacheDatabase::migrate() {
    SqliteStatement& query = connection_->prepare("PRAGMA user_version");
    const std::int64_t version = query.step() ? query.int64(0) : 0;
    query.reset();
    if (version > schemaVersion)
        throw CacheStoreError(CacheStoreError::Kind::unavailable,
                              "The cache database was written by a newer version (schema " +
                                  std::to_string(version) + ").");
    connection_->exec("PRAGMA journal_mode = WAL");
    configure(*connection_);
    if (version == schemaVersion)
        return;
    connection_->exec("BEGIN IMMEDIATE");
    try {
        if (version < 1)
            connection_->exec(schemaV1);
        if (version < 2)
            connection_->exec(schemaV2);
        if (version < 3) {
            connection_->exec(schemaV3);
            cacherows::replaceLevelOrders(*connection_);
        }
        if (version < 4)
            connection_->exec(schemaV4);
        if (version < 5)
            connection_->exec(schemaV5);
        if (version < 6)
            connection_->exec(schemaV6);
        if (version < 7)
            connection_->exec(schemaV7);
        if (version < 8)
            connection_->exec(schemaV8);
        if (version < 9)
            connection_->exec(schemaV9);
        connection_->exec(("PRAGMA user_version = " + std::to_string(schemaVersion)).c_str());
        connection_->exec("COMMIT");
    } catch (...) {
        connection_->exec("ROLLBACK");
        throw;
    }
}

void CacheDatabase::committed(int logPages) {
    // The log's size that asks for a checkpoint, and the one past which the worker copies it itself (when
    // the checkpoints' thread falls behind or has no connection).
    const int checkpointPages = checkpointPages_;
    const int mostLogPages = 3 * checkpointPages_;
    bool copyHere = false;
    {
        std::lock_guard lock(checkpointMutex_);
        if (logPages >= mostLogPages || (logPages >= checkpointPages && !checkpointerReady_)) {
            copyHere = true;
        } else if (logPages >= checkpointPages && checkpoint_ == Checkpoint::idle) {
            checkpoint_ = Checkpoint::asked;
            checkpointWake_.notify_one();
        }
    }
    // The log starts again at the next write once every page of it is in the file: while the writes go on,
    // that is when the worker copies the pages the other thread has not (and is not asked to meanwhile),
    // after that thread's copy, if one runs, has ended.
    if (copyHere) {
        std::unique_lock lock(checkpointMutex_);
        checkpointWake_.wait(lock, [this] { return checkpoint_ != Checkpoint::copying; });
        connection_->checkpoint();
    }
}

void CacheDatabase::runCheckpoints() {
    std::unique_ptr<SqliteConnection> own;
    try {
        own = std::make_unique<SqliteConnection>(path_);
        own->exec("PRAGMA busy_timeout = 5000");
        // A connection finds the file in WAL mode at its first read; until then a checkpoint does nothing.
        own->exec("SELECT 1 FROM sqlite_master LIMIT 1");
    } catch (const std::exception& error) {
        spdlog::warn("Cache checkpoints run on the worker: {}", error.what());
        return;
    }
    std::unique_lock lock(checkpointMutex_);
    checkpointerReady_ = true;
    for (;;) {
        checkpointWake_.wait(lock,
                             [this] { return checkpointerStopping_ || checkpoint_ == Checkpoint::asked; });
        if (checkpointerStopping_)
            break;
        checkpoint_ = Checkpoint::copying;
        lock.unlock();
        own->checkpoint();
        // While writes go on, a copy ends before the log's last pages, and SQLite syncs the file only once
        // every page is in: the one that copies those (the worker, when the log grows too long) would wait
        // for all the pages copied since the last sync. Each copy's pages are synced here instead.
        own->syncFile();
        lock.lock();
        checkpoint_ = Checkpoint::idle;
        checkpointWake_.notify_all();
    }
    checkpointerReady_ = false;
}

void CacheDatabase::transaction(Writer writer,
                                const std::function<void(SqliteConnection&, TimePoint)>& body) {
    if (!connection_)
        throw CacheStoreError::unavailable(openFailure_);
    SqliteConnection& connection = writer == Writer::unnoted ? *unnotedConnection_ : *connection_;
    connection.exec("BEGIN IMMEDIATE");
    connection.noteTransactionStart();
    try {
        body(connection, clock_());
        cacherows::refreshTallyDates(connection);
        connection.exec("COMMIT");
    } catch (...) {
        try {
            connection.exec("ROLLBACK");
        } catch (const std::exception& error) {
            spdlog::error("Cache database rollback failed: {}", error.what());
        }
        throw;
    }
}

// The lowest value stands for "no date" (cacherows::missingDate): a date that far back is held one
// nanosecond later, so that it sorts after the missing ones in the date classes as in the orders.
std::int64_t CacheDatabase::encodeDate(TimePoint date) {
    return std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count(),
                    cacherows::missingDate + 1);
}

CacheDatabase::TimePoint CacheDatabase::decodeDate(std::int64_t value) {
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(value)));
}

CacheDatabase::TimePoint CacheDatabase::expiryAfter(TimePoint now, double seconds) {
    // Far beyond any real interval, yet inside the 64-bit nanosecond range of the date columns.
    constexpr double limit = 100.0 * 365 * 24 * 3600;
    if (!std::isfinite(seconds))
        seconds = seconds > 0 ? limit : -limit;
    seconds = std::clamp(seconds, -limit, limit);
    return now + std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds));
}

} // namespace ferrowyn
