// The large-bucket index at 1,000,000 keys: indexing in pages of 1,000 (rows/s), then pages of every
// sort column at the root and in a deep folder (1,000 rows), with and without a search, pages of every
// sort column a quarter of a million rows into the root and 100,000 rows into a search of it, the count and
// the totals, the database size per object and the growth of the process's memory. Targets: indexing >=
// 100,000 rows/s; a page, a count or a search < 50 ms; memory grows by a page, not by the bucket. The keys of
// each page are made before its insert is timed, so that the rate is the index's own. Usage:
// bench_cache_index [--keys N] [--runs N] [--index-only] [--flat] [--unfinished] [--only TEXT]
// ("subtree" rows: a search through every level below the folder, as the browser sends it)
// (--unfinished: the queries run while the index run goes on: before its end is announced, with more
// pages of keys being written into the index meanwhile, as a person browses during the run)
// (--only TEXT: times only the figures whose label holds TEXT, e.g. "subtree")
#include "app/cache/CacheDataManager.h"
#include "app/cache/ObjectRepository.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace ferrowyn;
using Steady = std::chrono::steady_clock;

namespace {

template <typename T> T await(QFuture<T> future) {
    future.waitForFinished();
    if constexpr (!std::is_void_v<T>)
        return future.result();
}

long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

double millisecondsSince(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// "folders": a deep folder of 1,000 keys, the rest in 999 top-level folders of about 1,000 keys (the
// root lists about 1,000 folder rows). "flat": half the keys at the root, a deep folder of 1,000, the rest
// in folders of 1,000.
std::string keyAt(std::size_t i, std::size_t total, bool flat) {
    char buffer[96];
    const char* extension = i % 3 == 0 ? "jpg" : (i % 3 == 1 ? "txt" : "log");
    const std::size_t half = flat ? total / 2 : 0;
    if (i < half)
        std::snprintf(buffer, sizeof buffer, "file-%07zu.%s", i, extension);
    else if (i < half + 1000)
        std::snprintf(buffer, sizeof buffer, "logs/2024/05/17/entry-%04zu.json", i - half);
    else
        std::snprintf(buffer, sizeof buffer, "d%04zu/part-%07zu.%s", (i - half) / 1000, i, extension);
    return buffer;
}

} // namespace

int main(int argc, char** argv) {
    std::size_t total = 1'000'000;
    int runs = 5;
    bool indexOnly = false;
    bool flat = false;
    bool unfinished = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--unfinished") == 0)
            unfinished = true;
        if (std::strcmp(argv[i], "--index-only") == 0)
            indexOnly = true;
        if (std::strcmp(argv[i], "--flat") == 0)
            flat = true;
    }
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--keys") == 0)
            total = std::strtoull(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--only") == 0)
            only = argv[++i];
    }
    QTemporaryDir folder;
    CacheDataManager manager(folder.path());
    ObjectRepository& repository = manager.objectRepository();
    const core::Uuid connection = core::Uuid::random();
    const std::string bucket = "bench-bucket";
    const auto baseDate = std::chrono::system_clock::now() - std::chrono::hours(24 * 365);

    const long rssBefore = statusKiB("VmRSS:");
    // The store file is mapped into memory: its pages count in the resident size, but they are the
    // system's file cache, shared and given back under pressure. The process's own memory is RssAnon.
    const long anonymousBefore = statusKiB("RssAnon:");
    double insertMilliseconds = 0; // the inserts alone, not the making of the pages
    double slowestBatch = 0;
    for (std::size_t first = 0; first < total; first += 1000) {
        std::vector<S3ObjectSummary> page;
        for (std::size_t i = first; i < std::min(total, first + 1000); ++i)
            page.push_back({.key = keyAt(i, total, flat),
                            .size = static_cast<std::int64_t>((i * 7919) % 10'000'000),
                            .lastModified = baseDate + std::chrono::seconds((i * 104729) % 31'536'000),
                            .storageClass = "STANDARD"});
        const auto batchStart = Steady::now();
        await(repository.insertObjects(std::move(page), bucket, connection, 31'536'000));
        const double batch = millisecondsSince(batchStart);
        insertMilliseconds += batch;
        slowestBatch = std::max(slowestBatch, batch);
    }
    const double indexSeconds = insertMilliseconds / 1000;
    const long rssAfterIndex = statusKiB("VmRSS:");
    const long anonymousAfterIndex = statusKiB("RssAnon:");
    std::printf("indexed %zu keys in %.2f s: %.0f rows/s (slowest page of 1000: %.1f ms)\n", total,
                indexSeconds, total / indexSeconds, slowestBatch);
    if (indexOnly)
        return 0;
    if (!unfinished) {
        const auto finishStart = Steady::now();
        await(repository.finishIndexing(bucket, connection));
        const double finishSeconds = millisecondsSince(finishStart) / 1000;
        std::printf(
            "finishing the index (digests of the large levels): %.2f s; indexing with it: %.0f rows/s\n",
            finishSeconds, total / (indexSeconds + finishSeconds));
    }

    // During the run, the index keeps being written while a person pages through it: a writer adds
    // pages of 1,000 more keys (in the order a listing brings them, after the ones indexed) for as long
    // as the queries run.
    std::atomic<bool> writing{unfinished};
    std::atomic<std::size_t> pagesWritten{0};
    std::thread writer;
    if (unfinished) {
        writer = std::thread([&] {
            for (std::size_t first = 0; writing; first += 1000) {
                std::vector<S3ObjectSummary> page;
                for (std::size_t i = first; i < first + 1000; ++i) {
                    char key[64];
                    std::snprintf(key, sizeof key, "zz-later/part-%09zu.bin", i);
                    page.push_back({.key = key, .size = static_cast<std::int64_t>(i), .storageClass = "STANDARD"});
                }
                await(repository.insertObjects(std::move(page), bucket, connection, 31'536'000));
                ++pagesWritten;
            }
        });
    }
    auto measure = [&](const char* label, auto call) {
        if (!only.empty() && std::string_view(label).find(only) == std::string_view::npos)
            return;
        std::vector<double> times;
        for (int r = 0; r < runs; ++r) {
            const auto start = Steady::now();
            call();
            times.push_back(millisecondsSince(start));
        }
        std::sort(times.begin(), times.end());
        std::printf("%-58s median %8.2f ms  max %8.2f ms\n", label, times[times.size() / 2], times.back());
    };

    const char* columnNames[] = {"name", "size", "modified", "fileExtension"};
    const ObjectRepository::SortColumn columns[] = {
        ObjectRepository::SortColumn::name, ObjectRepository::SortColumn::size,
        ObjectRepository::SortColumn::modified, ObjectRepository::SortColumn::fileExtension};
    struct Level {
        const char* name;
        std::string prefix;
    };
    const Level levels[] = {{"root", ""}, {"deep", "logs/2024/05/17/"}};
    struct Search {
        const char* name;
        std::optional<std::string> text;
    };
    const Search searches[] = {{"no search", std::nullopt},
                               {"search \"12345\"", std::string("12345")},
                               {"search \"TXT\"", std::string("TXT")},
                               {"search \"7\"", std::string("7")}};
    std::int64_t lastCount = 0;
    for (const Level& level : levels)
        for (const Search& search : searches)
            for (int c = 0; c < 4; ++c)
                for (auto direction : {ObjectRepository::SortDirection::ascending,
                                       ObjectRepository::SortDirection::descending}) {
                    char label[160];
                    std::snprintf(label, sizeof label, "page %s, %s, %s %s", level.name, search.name,
                                  columnNames[c],
                                  direction == ObjectRepository::SortDirection::ascending ? "asc" : "desc");
                    measure(label, [&] {
                        const auto result = await(repository.fetchPage(bucket, connection,
                                                                       {.offset = 0,
                                                                        .limit = 1000,
                                                                        .sortColumn = columns[c],
                                                                        .sortDirection = direction,
                                                                        .searchText = search.text,
                                                                        .currentPrefix = level.prefix}));
                        lastCount = result.totalCount;
                    });
                }
    // The browser's searches reach every level below the folder shown.
    for (const Level& level : levels)
        for (const Search& search : searches) {
            if (!search.text)
                continue;
            for (int c : {0, 1}) {
                char label[160];
                std::snprintf(label, sizeof label, "subtree %s, %s, %s asc", level.name, search.name,
                              columnNames[c]);
                measure(label, [&] {
                    await(repository.fetchPage(bucket, connection,
                                               {.limit = 1000,
                                                .sortColumn = columns[c],
                                                .searchText = search.text,
                                                .currentPrefix = level.name == std::string("root") ? std::string()
                                                                                                    : std::string("logs/"),
                                                .searchSubfolders = true}));
                });
            }
        }
    // Pages a quarter of a million rows into the root's orders, and 100,000 rows into a search of it (a
    // person dragging the scroll bar).
    for (const Search& search : {searches[0], searches[3]})
        for (int c = 0; c < 4; ++c)
            for (auto direction :
                 {ObjectRepository::SortDirection::ascending, ObjectRepository::SortDirection::descending}) {
                const std::int64_t offset = search.text ? 100'000 : 250'000;
                char label[160];
                std::snprintf(label, sizeof label, "page root, %s, %s %s, offset %lld", search.name,
                              columnNames[c],
                              direction == ObjectRepository::SortDirection::ascending ? "asc" : "desc",
                              static_cast<long long>(offset));
                measure(label, [&] {
                    await(repository.fetchPage(bucket, connection,
                                               {.offset = offset,
                                                .limit = 1000,
                                                .sortColumn = columns[c],
                                                .sortDirection = direction,
                                                .searchText = search.text}));
                });
            }
    if (unfinished) {
        writing = false;
        writer.join();
        std::printf("(every figure above timed while the index was being written: %zu more pages of 1000 keys "
                    "went in meanwhile)\n",
                    pagesWritten.load());
    }
    std::printf(
        "(%s layout; root level holds %lld rows)\n", flat ? "flat" : "folders",
        static_cast<long long>(await(repository.fetchPage(bucket, connection, {.limit = 1})).totalCount));
    {
        // Every folder row of a page carries its figures (bytes, files, newest date) from the level tallies.
        const auto root = await(repository.fetchPage(bucket, connection, {.limit = 1000}));
        const auto folders = std::count_if(root.objects.begin(), root.objects.end(),
                                           [](const S3ObjectSummary& object) { return object.key.ends_with('/'); });
        std::printf("root page: %lld folder rows, %zu with their figures\n", static_cast<long long>(folders),
                    root.folderFigures.size());
    }
    // Rows written into the root level after the run are merged into its pages until there are enough
    // of them to make the level's digest again.
    {
        std::vector<S3ObjectSummary> written;
        for (int i = 0; i < 1000; ++i)
            written.push_back({.key = "written-" + std::to_string(i) + ".txt", .size = i});
        await(repository.upsertObjects(std::move(written), bucket, connection, 31'536'000));
    }
    measure("page root after 1000 writes, no search, size asc", [&] {
        await(repository.fetchPage(bucket, connection,
                                   {.limit = 1000, .sortColumn = ObjectRepository::SortColumn::size}));
    });
    // Deep into the orders with the written rows merged in (past the end where the root holds few rows).
    for (int c = 0; c < 4; ++c) {
        char label[160];
        std::snprintf(label, sizeof label, "page root after 1000 writes, no search, %s asc, offset 250000",
                      columnNames[c]);
        measure(label, [&] {
            await(repository.fetchPage(bucket, connection,
                                       {.offset = 250'000, .limit = 1000, .sortColumn = columns[c]}));
        });
    }
    measure("page root after 1000 writes, search \"TXT\", name asc", [&] {
        await(repository.fetchPage(bucket, connection, {.limit = 1000, .searchText = std::string("TXT")}));
    });
    measure("fetchTotals (whole bucket)", [&] { await(repository.fetchTotals(bucket, connection)); });
    measure("hasValidObjects (whole bucket)", [&] { await(repository.hasValidObjects(bucket, connection)); });

    const long rssAfterQueries = statusKiB("VmRSS:");
    const long anonymousAfterQueries = statusKiB("RssAnon:");
    await(manager.clearCache(core::Uuid::random())); // one more transaction, then a checkpoint on close
    const QString path = manager.storeFilePath();
    const auto rows = await(repository.fetchTotals(bucket, connection)).rowCount;
    const double size = QFileInfo(path).size() + QFileInfo(path + "-wal").size();
    std::printf("database: %.1f MB for %lld rows (%.0f bytes per row, WAL included)\n", size / 1e6,
                static_cast<long long>(rows), size / rows);
    std::printf("memory: RSS %ld KiB before, %ld KiB after indexing (+%ld), %ld KiB after the queries; peak "
                "%ld KiB\n",
                rssBefore, rssAfterIndex, rssAfterIndex - rssBefore, rssAfterQueries, statusKiB("VmHWM:"));
    std::printf("own memory (RssAnon, without the mapped store file): %ld KiB before, %ld KiB after indexing "
                "(+%ld), %ld KiB after the queries (+%ld)\n",
                anonymousBefore, anonymousAfterIndex, anonymousAfterIndex - anonymousBefore, anonymousAfterQueries,
                anonymousAfterQueries - anonymousBefore);
    (void)lastCount;
    return 0;
}
