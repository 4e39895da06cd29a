#pragma once

#include "app/cache/CacheStoreError.h"

#include <QFuture>
#include <QPromise>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ferrowyn {

// One prepared statement of a SqliteConnection. Parameters are 1-based, columns 0-based.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bind(int index, std::string_view text);
    // Binds without a copy: the text must stay as it is until the statement is reset.
    SqliteStatement& bindUncopied(int index, std::string_view text);
    SqliteStatement& bindUncopied(int index, const std::optional<std::string>& text);
    SqliteStatement& bindBlob(int index, const void* data, int size);
    SqliteStatement& bindNull(int index);
    SqliteStatement& bind(int index, const std::optional<std::int64_t>& value);
    SqliteStatement& bind(int index, const std::optional<std::string>& value);

    // True while a row is available; throws CacheStoreError when the step fails.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    // Whether the statement gives a row; it is reset after its first step.
    bool yieldsRow();
    void reset();

    bool isNull(int column) const;
    std::int64_t int64(int column) const;
    std::string text(int column) const;
    std::optional<std::int64_t> optionalInt64(int column) const;
    std::optional<std::string> optionalText(int column) const;
    // The bytes of a blob or text column, valid until the next step or reset.
    std::string_view bytes(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* statement_;
    bool bound_ = false; // a parameter was bound since the bindings were last cleared
};

// A SQLite connection of a cache database, used only on its worker thread. Statements are
// prepared once and kept; prepare() hands one back reset with its bindings cleared.
class SqliteConnection {
public:
    // Opens or creates the file; throws CacheStoreError when it cannot.
    explicit SqliteConnection(const std::string& path);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    void exec(const char* sql);
    SqliteStatement& prepare(const std::string& sql);
    std::int64_t lastInsertRowId() const;
    std::int64_t changes() const;
    [[noreturn]] void fail(int code, const char* what) const;

    // Installs the connection's own triggers that note the writes of object rows for the search chunks
    // (see CachedLevelDigest.h); once, after the schema is current.
    void installSearchChangeTriggers();

    // Marks the start of a transaction, after which wroteInTransaction() tells whether it changed a row.
    void noteTransactionStart();
    bool wroteInTransaction() const;
    // A connection of its own to the same file (opened when first asked for), to read what this one's
    // last commit left from another thread; none for a database without a file. Each is used by one
    // thread at a time. noteReaderUse() comes first each time the readers are used (once a transaction
    // is enough).
    void noteReaderUse();
    SqliteConnection* reader(std::size_t index);
    // How many parts a read can be shared among: this connection and the readers that open, `most` at
    // most; notes the readers' use (above).
    std::size_t readerParts(std::size_t most);
    // Runs work(0, *this) on the calling thread and, at the same time, work(i, reader i - 1) for each
    // 0 < i < parts on that reader's own thread, made once beside its connection and kept waiting for
    // the next work, inside a read transaction of the reader's own; returns when every part has ended,
    // throwing again the first part's failure. The readers must have been opened (see readerParts()).
    void shareWithReaders(std::size_t parts, const std::function<void(std::size_t, SqliteConnection&)>& work);

    // Calls `hook` with the number of pages in the write-ahead log after each commit, in place of the
    // checkpoints SQLite would run itself.
    void onCommit(std::function<void(int)> hook);
    // Copies what it can of the write-ahead log into the file without waiting for anyone.
    void checkpoint();
    // Writes the pages of the database file that the system still holds to the disk.
    void syncFile();

private:
    sqlite3* db_ = nullptr;
    std::function<void(int)> commitHook_;
    std::int64_t changesAtTransactionStart_ = 0;
    std::map<std::string, std::unique_ptr<SqliteStatement>> statements_;
    class ReaderThread;
    std::vector<std::unique_ptr<SqliteConnection>> readers_;
    std::vector<std::unique_ptr<ReaderThread>> readerThreads_;
    std::vector<bool> readersMapped_;
    std::int64_t pageCountAtReaderUse_ = -1;
    bool readerUseNoted_ = false;
    bool readersMapFile_ = false;
};

// The store file, its schema and its worker thread: every body runs there, one at a time in the order
// posted, inside one transaction that commits when the body returns and is rolled back when it throws.
class CacheDatabase {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using TimePoint = std::chrono::system_clock::time_point;

    static constexpr int schemaVersion = 9;

    // Opens the store on the worker before it returns. A failure is reported once and leaves the
    // database unavailable. A log of `checkpointPages` pages is copied into the file by another thread,
    // and one of three times as many by the worker before its next write.
    CacheDatabase(std::string path, Clock clock, int checkpointPages = 8192);
    ~CacheDatabase();
    CacheDatabase(const CacheDatabase&) = delete;
    CacheDatabase& operator=(const CacheDatabase&) = delete;

    bool isLoaded() const { return connection_ != nullptr; }
    const std::string& path() const { return path_; }

    // Runs body(connection, now) on the worker in one transaction; `now` is read once, at its start.
    template <typename Body>
    auto perform(Body body) -> QFuture<std::invoke_result_t<Body, SqliteConnection&, TimePoint>> {
        return performOn(Writer::noting, std::move(body));
    }
    // The same on the worker's second connection to the file, which has no triggers noting writes for the
    // search chunks: for a body that keeps the chunks of the rows it writes itself (an index run's pages),
    // whose rows would each run the triggers for nothing, and for a body that writes no object row a
    // trigger would note (pages, counts, totals). The reads go through the connection that writes an index
    // run's pages, whose cache holds the pages they wrote: a connection finds its cache dropped at its next
    // transaction whenever another one has committed.
    template <typename Body>
    auto performUnnoted(Body body) -> QFuture<std::invoke_result_t<Body, SqliteConnection&, TimePoint>> {
        return performOn(Writer::unnoted, std::move(body));
    }

    // Date columns hold nanoseconds since 1970-01-01 UTC.
    static std::int64_t encodeDate(TimePoint date);
    static TimePoint decodeDate(std::int64_t value);
    static TimePoint expiryAfter(TimePoint now, double seconds);

private:
    // The connection a body runs on: the one whose triggers note writes for the search chunks, or the
    // second one, which has none.
    enum class Writer { noting, unnoted };
    template <typename Body>
    auto performOn(Writer writer, Body body)
        -> QFuture<std::invoke_result_t<Body, SqliteConnection&, TimePoint>> {
        using T = std::invoke_result_t<Body, SqliteConnection&, TimePoint>;
        auto promise = std::make_shared<QPromise<T>>();
        QFuture<T> future = promise->future();
        promise->start();
        post([this, writer, promise, body = std::move(body)]() mutable {
            try {
                if constexpr (std::is_void_v<T>) {
                    transaction(writer, [&](SqliteConnection& c, TimePoint now) { body(c, now); });
                } else {
                    std::optional<T> result;
                    transaction(writer,
                                [&](SqliteConnection& c, TimePoint now) { result.emplace(body(c, now)); });
                    promise->addResult(std::move(*result));
                }
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

    void post(std::function<void()> task);
    void run();
    void transaction(Writer writer, const std::function<void(SqliteConnection&, TimePoint)>& body);
    void open();
    void migrate();
    void committed(int logPages);
    void runCheckpoints();

    const std::string path_;
    const Clock clock_;
    const int checkpointPages_;
    std::unique_ptr<SqliteConnection> connection_; // touched only on the worker after construction
    std::unique_ptr<SqliteConnection> unnotedConnection_; // the same, for performUnnoted()
    std::string openFailure_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;

    // Checkpoints run on a thread of their own with its own connection, so that commits do not wait
    // while the log is copied into the file and synced (see committed()).
    enum class Checkpoint { idle, asked, copying };
    std::mutex checkpointMutex_;
    std::condition_variable checkpointWake_;
    Checkpoint checkpoint_ = Checkpoint::idle;
    bool checkpointerReady_ = false;
    bool checkpointerStopping_ = false;
    std::thread checkpointer_;
};

} // namespace ferrowyn
