// Fuzz target: the cache's object rows written, damaged and expired in any order, and every page asked
// of them (each order both ways, searches of a level or a subtree, any window) compared with the same
// page written as one plain SQL query over the rows. The input is a small program: one byte names each
// step, the bytes after it its operands.
#include "app/cache/CacheDataManager.h"
#include "app/cache/CacheDatabase.h"
#include "app/cache/ObjectRepository.h"
#include "core/ByteSizes.h"
#include "core/UnicodeText.h"
#include "core/Uuid.h"

#include <QCoreApplication>
#include <QDir>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <unistd.h>

using namespace ferrowyn;
using Clock = std::chrono::system_clock;
using Request = ObjectRepository::PageRequest;
using Column = ObjectRepository::SortColumn;
using Direction = ObjectRepository::SortDirection;

namespace {

// One connection and one bucket serve the whole run. The plain query relies on this, as it finds
// the scope by bucket name alone.
const core::Uuid connection = *core::Uuid::parse("3D2C1B0A-5F4E-4B6A-9C8D-0F1E2D3C4B5A");
const std::string bucket = "fuzz";
// f/sub/ lies inside f/ and g/ beside it, so a subtree search of f/ must take in the first and
// leave out the second.
const char* const prefixes[] = {"", "f/", "f/sub/", "g/"};
// Few pieces make repeated keys likely. They include letters in both cases, accented ones too, ss
// beside the sharp s for case folding, and % and _, which a LIKE pattern would treat as wildcards
// but a search must match literally.
const char* const pieces[] = {"a", "A", "\xC3\xA9", ".txt", ".T", "_", "%", "b", " ", "\xC3\x89", "ss", "\xC3\x9F"};
const char* const searches[] = {"a", "t", "\xC3\xA9", ".", "%", "_", "ss", "A.T", "x"};

// Counted in the clock's own ticks. It is atomic because the manager's clock function reads it and
// may do so on another thread.
std::atomic<Clock::rep> now{Clock::time_point(std::chrono::seconds(1'800'000'000)).time_since_epoch().count()};

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool done() const { return at >= size; }
    // Past the end this gives 0, so a step cut short still has operands. Loops must therefore test
    // done() themselves.
    std::uint8_t next() { return at < size ? data[at++] : 0; }
};

// Blocks until the work is finished, so each step sees the full effect of the one before it.
template <typename T> T await(QFuture<T> future) {
    future.waitForFinished();
    if constexpr (!std::is_void_v<T>)
        return future.result();
}

// Two ways into one database file: the manager runs the code under test, and a plain connection
// runs the comparison query and does the damage.
struct Fixture {
    std::unique_ptr<CacheDataManager> manager;
    std::unique_ptr<SqliteConnection> reader;
    Fixture() {
        static int argc = 1;
        static char name[] = "fuzz_cache_search";
        static char* argv[] = {name, nullptr};
        // Qt keeps references to argc and argv for as long as the application object lives, hence
        // the statics.
        new QCoreApplication(argc, argv); // kept for the process
        // The process id keeps fuzzers running side by side apart. Leftovers of an earlier process
        // with the same id are removed first.
        const QString folder = QDir::tempPath() + QStringLiteral("/ferrowyn-fuzz-cache-%1").arg(getpid());
        QDir(folder).removeRecursively();
        manager = std::make_unique<CacheDataManager>(folder, [] { return Clock::time_point(Clock::duration(now.load())); });
        reader = std::make_unique<SqliteConnection>(manager->storeFilePath().toStdString());
    }
    ObjectRepository& repository() { return manager->objectRepository(); }
};

S3ObjectSummary row(Input& in) {
    // The low two bits pick the prefix and the rest the number of pieces, 1 to 3. For example, 5
    // gives f/ and 2 pieces; if the next bytes are 0 and 3, the key is f/a.txt.
    const std::uint8_t shape = in.next();
    std::string key = prefixes[shape % 4];
    const int length = 1 + (shape >> 2) % 3;
    for (int i = 0; i < length; ++i)
        key += pieces[in.next() % std::size(pieces)];
    const std::uint8_t values = in.next();
    const std::int64_t sizes[] = {0, 1, 10, 999, 1000, 7'770'000, core::largestObjectSize, 3};
    S3ObjectSummary summary{.key = key, .size = sizes[values % 8]};
    switch ((values >> 3) % 4) {
    case 0:
        break; // no date
    case 1:
        summary.lastModified = Clock::time_point::min(); // what a date before the clock's range reads as
        break;
    default:
        // Dates lie 0 to 77 days back, plus 0 to 2 seconds. A value of 80 gives 22 days back plus
        // 2 seconds.
        summary.lastModified = Clock::time_point(Clock::duration(now.load())) -
                               std::chrono::hours(24 * 11 * ((values >> 5) % 8)) + std::chrono::seconds(values % 3);
    }
    return summary;
}

// The page as one query over the rows gives it.
std::pair<std::vector<std::string>, std::int64_t> expected(SqliteConnection& db, const Request& request) {
    const std::string dir = request.sortDirection == Direction::ascending ? " ASC" : " DESC";
    // An object without a date sorts as the smallest integer, and equal extensions are ordered by
    // name.
    const std::string order = request.sortColumn == Column::name ? "fileNameLowercase" + dir
                              : request.sortColumn == Column::size ? "size" + dir
                              : request.sortColumn == Column::modified
                                  ? "coalesce(lastModified, -9223372036854775808)" + dir
                                  : "fileExtension" + dir + ", fileNameLowercase" + dir;
    // Without a search text the subfolder flag has no effect, and the page is one level.
    const bool subtree = request.searchText && request.searchSubfolders;
    // Expiry is strict: a row whose expiresAt equals the current time is already gone. The subtree
    // test compares leading characters, so an empty prefix matches every row.
    const std::string where =
        std::string(" FROM CachedObject WHERE scopeId = (SELECT id FROM ObjectScope WHERE bucketName = ?1) AND "
                    "expiresAt > ?2 AND ") +
        (request.searchText ? "instr(fileNameLowercase, ?3) > 0 AND " : "") +
        (subtree ? "substr(currentPrefix, 1, length(?4)) = ?4" : "currentPrefix = ?4");
    const std::string pattern = request.searchText ? core::caseFolded(*request.searchText) : std::string();
    const auto bind = [&](SqliteStatement& query) {
        query.bind(1, std::string_view(bucket))
            .bind(2, CacheDatabase::encodeDate(Clock::time_point(Clock::duration(now.load()))))
            .bind(4, std::string_view(request.currentPrefix));
        if (request.searchText)
            query.bind(3, std::string_view(pattern));
    };
    SqliteStatement& count = db.prepare("SELECT count(*)" + where);
    bind(count);
    count.step();
    // The total is read before the reset, which ends the current row. Resetting also ends the
    // statement's read, so it does not stay open while the manager writes.
    const std::int64_t total = count.int64(0);
    count.reset();
    // The id breaks ties in the same direction as the main order. Without it rows with equal
    // values could come in any order, and comparing the two pages would mean nothing.
    SqliteStatement& page =
        db.prepare("SELECT key" + where + " ORDER BY " + order + ", id" + dir + " LIMIT ?5 OFFSET ?6");
    bind(page);
    // A limit of 0 means no limit, which SQLite writes as -1.
    page.bind(5, request.limit > 0 ? request.limit : -1).bind(6, request.offset);
    std::vector<std::string> keys;
    while (page.step())
        keys.push_back(page.text(0));
    page.reset();
    return {keys, total};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture* const fixture = new Fixture; // kept for the process
    ObjectRepository& repository = fixture->repository();
    // The fixture outlives each input, so the clock and the rows are put back first. An input then
    // gives the same result whatever ran before it.
    now = Clock::time_point(std::chrono::seconds(1'800'000'000)).time_since_epoch().count();
    await(repository.deleteAllObjects(bucket, connection));
    Input in{data, size};
    const std::uint8_t setup = in.next();
    // Two bits choose small or large digest limits. An input writes at most 64 steps of 70 rows,
    // 4480 in all, so the minimum of 10,000 is never reached.
    repository.setLevelDigestLimits({.minimumRows = setup & 1 ? 1 : 10'000,
                                     .changesBeforeRebuild = setup & 2 ? 2 : 1'000});
    // Holds each key written so far, with repeats and deleted ones, so a delete can also hit a key
    // that is no longer there.
    std::vector<std::string> keys;
    for (int steps = 0; !in.done() && steps < 64; ++steps) {
        const int step = in.next() % 8;
        switch (step) {
        case 0:
        case 1: {
            const bool upsert = step == 1;
            std::vector<S3ObjectSummary> rows;
            // Stops when the input ends, as zeros would otherwise fill up the batch. If no bytes
            // are left after the count, the batch is empty and is still sent.
            for (int n = 1 + in.next() % 70; n > 0 && !in.done(); --n) {
                rows.push_back(row(in));
                keys.push_back(rows.back().key);
            }
            const double interval = in.next() % 2 ? 3600 : 7200;
            await(upsert ? repository.upsertObjects(rows, bucket, connection, interval)
                         : repository.insertObjects(rows, bucket, connection, interval));
            break;
        }
        case 2:
            if (!keys.empty())
                await(repository.deleteObject({keys[in.next() % keys.size()]}, bucket, connection));
            break;
        case 3: { // a damaged file: search chunks whose row count no chunk holds
            const std::uint8_t damage = in.next() % 3;
            // A copy of one chunk: copying them all would double the table at each such step, and a few
            // dozen steps would fill the disk.
            if (damage == 2)
                fixture->reader->exec("INSERT INTO SearchChunk (scopeId, firstPrefix, lastPrefix, rowCount, "
                                      "earliestExpiry, entries, levels) SELECT scopeId, firstPrefix, lastPrefix, "
                                      "rowCount, earliestExpiry, entries, levels FROM SearchChunk LIMIT 1");
            // There is no WHERE, so every chunk gets the wrong count. The comparison query does
            // not read SearchChunk, so pages must still match it.
            fixture->reader->exec(damage == 0 ? "UPDATE SearchChunk SET rowCount = -1"
                                              : "UPDATE SearchChunk SET rowCount = 9223372036854775807");
            break;
        }
        case 4:
            // Time moves forward only within an input. Rows whose expiry passes must leave the
            // page though nothing deleted them.
            now += std::chrono::duration_cast<Clock::duration>(std::chrono::minutes(45)).count();
            break;
        case 5:
            await(repository.finishIndexing(bucket, connection));
            break;
        default: {
            const std::uint8_t shape = in.next();
            // With a window of 53 the offset is 53 % 23 = 7 and the limit 1 + 3 % 7 = 4. Both can
            // also be 0: no rows skipped, or no limit.
            const std::uint8_t window = in.next();
            Request request{.offset = window % 4 == 0 ? 0 : window % 23,
                            .limit = (window >> 4) % 4 == 0 ? 0 : 1 + (window >> 4) % 7,
                            .sortColumn = static_cast<Column>(shape % 4),
                            .sortDirection = (shape >> 2) % 2 ? Direction::descending : Direction::ascending,
                            .currentPrefix = prefixes[(shape >> 3) % 4],
                            .searchSubfolders = (shape >> 5) % 2 == 1};
            if ((shape >> 6) != 0)
                request.searchText = searches[in.next() % std::size(searches)];
            const auto page = await(repository.fetchPage(bucket, connection, request));
            std::vector<std::string> got;
            for (const auto& object : page.objects)
                got.push_back(object.key);
            const auto [want, total] = expected(*fixture->reader, request);
            // Order counts as well as content, and the total covers all matching rows, not just
            // those in the window.
            if (got != want || page.totalCount != total) {
                std::fprintf(stderr, "page differs from the rows: %zu keys for %zu, count %lld for %lld\n",
                             got.size(), want.size(), static_cast<long long>(page.totalCount),
                             static_cast<long long>(total));
                std::abort();
            }
        }
        }
    }
    return 0;
}
