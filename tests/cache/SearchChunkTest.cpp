#include "CacheTestSupport.h"

#include "app/cache/CacheDatabase.h"
#include "app/cache/ObjectRepository.h"
#include "app/storage/S3MovePlan.h"
#include "core/UnicodeText.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace ferrowyn;
using namespace ferrowyn::test;
using core::Uuid;

namespace {

const Uuid connection = *Uuid::parse("3D2C1B0A-5F4E-4B6A-9C8D-0F1E2D3C4B5A");

std::vector<S3ObjectSummary> fixture(Clock::time_point t) {
    const char* keys[] = {"Report.txt",         "f/my rep.txt",     "f/100%.txt",      "f/a_b.txt",
                          "f/axb.txt",          "f/STRASSE.md",     "f/straße.md",     "f/ÉTÉ.png",
                          "f/été-2.PNG",        "f/x",              "f/ab",            "f/say \"hi\".txt",
                          "f/.env",             "f/trailing.",      "f/README",        "f/archive.tar.gz",
                          "f/sub/deeper.txt",   "f/sub/été.txt",    "f/sub/x/y/z.txt", "f/Sub Folder/",
                          "g/日本語のファイル.txt", "g/abc-bcd.log",    "g/report.TXT",    "root.txt"};
    std::vector<S3ObjectSummary> objects;
    int i = 0;
    for (const char* key : keys) {
        // Sizes and dates repeat, so that the row id has to order equal values.
        objects.push_back({.key = key,
                           .size = (i * 7) % 4,
                           .lastModified = i % 5 == 0 ? std::nullopt : std::optional(t + std::chrono::seconds(i % 3)),
                           .storageClass = "STANDARD"});
        ++i;
    }
    return objects;
}

// Searches of a bucket's subtrees and levels through the search chunks, each compared with the same
// search written as one query over the rows, through every kind of write. With a low limit the noted
// writes are folded into the chunks at the next search, with a high one they are merged into each. With
// `sharedSearchRows` 0 every search shares its chunks out among threads, each reading through a connection
// of its own, and so does the reading of the page's rows.
struct ChunkLimits {
    std::int64_t changesBeforeRebuild;
    std::int64_t sharedSearchRows;
};

class SearchChunkTest : public CacheTest, public testing::WithParamInterface<ChunkLimits> {
protected:
    static std::int64_t sharedPageRows() { return GetParam().sharedSearchRows == 0 ? 0 : 1'000; }
    void SetUp() override {
        CacheTest::SetUp();
        repository().setLevelDigestLimits({.changesBeforeRebuild = GetParam().changesBeforeRebuild,
                                           .sharedSearchRows = GetParam().sharedSearchRows,
                                           .sharedPageRows = sharedPageRows()});
    }
    ObjectRepository& repository() { return manager->objectRepository(); }

    SqliteConnection& observer() {
        if (!observer_)
            observer_ = std::make_unique<SqliteConnection>(manager->storeFilePath().toStdString());
        return *observer_;
    }
    std::int64_t count(const std::string& sql, const std::optional<std::string>& bucket = std::nullopt) {
        SqliteStatement& query = observer().prepare(sql);
        if (bucket)
            query.bind(1, std::string_view(*bucket));
        query.step();
        const std::int64_t value = query.int64(0);
        query.reset();
        return value;
    }
    std::int64_t chunks(const std::string& bucket) {
        return count("SELECT count(*) FROM SearchChunk WHERE scopeId IN (SELECT id FROM ObjectScope WHERE "
                     "bucketName = ?1)",
                     bucket);
    }
    std::int64_t notedChanges(const std::string& bucket) {
        return count("SELECT count(*) FROM SearchChunkChange WHERE scopeId IN (SELECT id FROM ObjectScope "
                     "WHERE bucketName = ?1)",
                     bucket);
    }
    bool tracked(const std::string& bucket) {
        return count("SELECT count(*) FROM SearchChunkScope WHERE scopeId IN (SELECT id FROM ObjectScope WHERE "
                     "bucketName = ?1)",
                     bucket) > 0;
    }

    // The keys of the page and the number of matches, as one query over the rows gives them.
    std::pair<std::vector<std::string>, std::int64_t> expected(const std::string& bucket, const Page& request) {
        const std::string direction = request.sortDirection == Direction::ascending ? " ASC" : " DESC";
        const std::string order =
            request.sortColumn == Column::name ? "fileNameLowercase" + direction
            : request.sortColumn == Column::size ? "size" + direction
            : request.sortColumn == Column::modified
                ? "coalesce(lastModified, -9223372036854775808)" + direction
                : "fileExtension" + direction + ", fileNameLowercase" + direction;
        const std::string where =
            std::string(" FROM CachedObject WHERE scopeId = (SELECT id FROM ObjectScope WHERE bucketName = ?1) "
                        "AND expiresAt > ?2 AND instr(fileNameLowercase, ?3) > 0 AND ") +
            (request.searchSubfolders ? "substr(currentPrefix, 1, length(?4)) = ?4" : "currentPrefix = ?4");
        const std::string pattern = core::caseFolded(*request.searchText);
        auto bind = [&](SqliteStatement& query) {
            query.bind(1, std::string_view(bucket))
                .bind(2, CacheDatabase::encodeDate(clock.now()))
                .bind(3, std::string_view(pattern))
                .bind(4, std::string_view(request.currentPrefix));
        };
        SqliteStatement& total = observer().prepare("SELECT count(*)" + where);
        bind(total);
        total.step();
        const std::int64_t matches = total.int64(0);
        total.reset();
        SqliteStatement& page =
            observer().prepare("SELECT key" + where + " ORDER BY " + order + ", id" + direction + " LIMIT ?5 OFFSET ?6");
        bind(page);
        page.bind(5, request.limit > 0 ? request.limit : -1).bind(6, request.offset);
        std::vector<std::string> keys;
        while (page.step())
            keys.push_back(page.text(0));
        page.reset();
        return {keys, matches};
    }

    void expectSearchesAsTheRowsGive(const std::string& bucket, const std::string& step) {
        const char* searches[] = {"rep", "TXT", "%", "_", "A_B", "Été", "sub", "nothing", ".t", "ファイル", "x", "t"};
        struct Window {
            std::int64_t offset;
            std::int64_t limit;
        };
        const Window windows[] = {{0, 0}, {2, 3}};
        for (const char* prefix : {"", "f/", "f/sub/", "g/"})
            for (const bool subtree : {true, false})
                for (const char* search : searches)
                    for (Column column : {Column::name, Column::size, Column::modified, Column::fileExtension})
                        for (Direction direction : {Direction::ascending, Direction::descending})
                            for (const Window& window : windows) {
                                const Page request{.offset = window.offset,
                                                   .limit = window.limit,
                                                   .sortColumn = column,
                                                   .sortDirection = direction,
                                                   .searchText = std::string(search),
                                                   .currentPrefix = prefix,
                                                   .searchSubfolders = subtree};
                                const auto page = await(repository().fetchPage(bucket, connection, request));
                                std::vector<std::string> keys;
                                for (const auto& object : page.objects)
                                    keys.push_back(object.key);
                                const auto [expectedKeys, matches] = expected(bucket, request);
                                const std::string label =
                                    step + ": '" + prefix + "'" + (subtree ? " and below" : "") + " search '" +
                                    search + "' column " + std::to_string(static_cast<int>(column)) + " dir " +
                                    std::to_string(static_cast<int>(direction)) + " offset " +
                                    std::to_string(window.offset);
                                ASSERT_EQ(keys, expectedKeys) << label;
                                ASSERT_EQ(page.totalCount, matches) << label;
                            }
    }

    std::unique_ptr<SqliteConnection> observer_;
};

} // namespace

TEST_P(SearchChunkTest, SearchesFindWhatTheRowsHoldThroughEveryKindOfWrite) {
    const auto objects = fixture(clock.now() - 24h);
    // An index run: its pages reach the chunks as they are written, without a note each, each page's keys in
    // a chunk and the folders it implies in another.
    await(repository().insertObjects({objects.begin(), objects.begin() + 10}, "run", connection, hour));
    await(repository().insertObjects({objects.begin() + 10, objects.end()}, "run", connection, hour));
    EXPECT_TRUE(tracked("run"));
    EXPECT_EQ(chunks("run"), 4);
    EXPECT_EQ(notedChanges("run"), 0);
    expectSearchesAsTheRowsGive("run", "indexed");

    await(repository().upsertObjects({{.key = "f/Report.txt", .size = 9}, {.key = "f/new report.log"}}, "run",
                                     connection, hour));
    await(repository().renameObjects({{"f/ab", "f/about.txt"}, {"f/x", "g/x.txt"}, {"root.txt", "f/root.txt"}},
                                      "run", connection));
    await(repository().renameFolder("f/sub/", "g/moved/", "run", connection, hour));
    await(repository().deleteObject({"f/axb.txt", "f/straße.md"}, "run", connection));
    const S3MovePlan plan{.entries = {{.source = {.key = "f/a_b.txt", .size = 0}, .destinationKey = "g/a_c.txt"}}};
    await(repository().applyMovePlan(plan, {{.key = "f/a_b.txt"}}, "run", connection, hour));
    EXPECT_GT(notedChanges("run"), 2);
    expectSearchesAsTheRowsGive("run", "after writes");
    if (GetParam().changesBeforeRebuild < 10)
        EXPECT_EQ(notedChanges("run"), 0) << "the noted writes are folded into the chunks";
    else
        EXPECT_GT(notedChanges("run"), 0) << "the noted writes are merged into each search";

    // Rows written for a short while leave the searches when they expire; a row that is written again
    // comes back.
    await(repository().upsertObjects(
        {{.key = "f/short-lived report.txt"}, {.key = "g/report.TXT"}, {.key = "f/another short.txt"}}, "run",
        connection, 10));
    await(repository().insertObjects({{.key = "g/brief report.txt"}}, "run", connection, 10));
    expectSearchesAsTheRowsGive("run", "before an expiry");
    clock.advance(10s);
    expectSearchesAsTheRowsGive("run", "after an expiry");
    await(repository().upsertObjects({{.key = "g/report.TXT", .size = 5}}, "run", connection, hour));
    expectSearchesAsTheRowsGive("run", "written again");
}

TEST_P(SearchChunkTest, ABucketWrittenOtherwiseIsChunkedAtItsFirstSearch) {
    // Here every search goes through enough rows to be worth the chunks.
    repository().setLevelDigestLimits({.minimumRows = 1,
                                       .changesBeforeRebuild = GetParam().changesBeforeRebuild,
                                       .sharedSearchRows = GetParam().sharedSearchRows,
                                       .sharedPageRows = sharedPageRows()});
    await(repository().upsertObjects(fixture(clock.now() - 24h), "listed", connection, hour));
    EXPECT_FALSE(tracked("listed"));
    EXPECT_EQ(chunks("listed"), 0);
    expectSearchesAsTheRowsGive("listed", "first search");
    EXPECT_TRUE(tracked("listed"));
    EXPECT_GT(chunks("listed"), 0);
    await(repository().upsertObjects({{.key = "f/late report.txt"}}, "listed", connection, hour));
    expectSearchesAsTheRowsGive("listed", "after a write");
}

TEST_P(SearchChunkTest, ADamagedChunkIsDroppedAndMadeAgainWhileSearchesStayRight) {
    repository().setLevelDigestLimits({.minimumRows = 1,
                                       .changesBeforeRebuild = GetParam().changesBeforeRebuild,
                                       .sharedSearchRows = GetParam().sharedSearchRows,
                                       .sharedPageRows = sharedPageRows()});
    await(repository().insertObjects(fixture(clock.now() - 24h), "run", connection, hour));
    for (const char* damage :
         {"UPDATE SearchChunk SET levels = substr(levels, 1, length(levels) - 3)",
          "UPDATE SearchChunk SET entries = x'01000000'",
          "UPDATE SearchChunk SET levels = zeroblob(length(levels))",
          // every row held by two chunks
          "INSERT INTO SearchChunk (scopeId, firstPrefix, lastPrefix, rowCount, earliestExpiry, "
          "entries, levels) SELECT scopeId, firstPrefix, lastPrefix, rowCount, earliestExpiry, "
          "entries, levels FROM SearchChunk",
          // counts that overflow when the chunks' rows are added up
          "INSERT INTO SearchChunk (scopeId, firstPrefix, lastPrefix, rowCount, earliestExpiry, "
          "entries, levels) SELECT scopeId, firstPrefix, lastPrefix, rowCount, earliestExpiry, "
          "entries, levels FROM SearchChunk; "
          "UPDATE SearchChunk SET rowCount = 9223372036854775807",
          "UPDATE SearchChunk SET rowCount = rowCount + 1"}) {
        observer().exec(damage);
        expectSearchesAsTheRowsGive("run", damage);
        EXPECT_TRUE(tracked("run")) << damage;
    }
}

TEST_P(SearchChunkTest, ARowHeldByTwoChunksIsCaughtHoweverFarApartTheTableIdsLie) {
    // The rows of another bucket moved far away: the ids of the table then spread over far more values
    // than a search counts rows.
    for (const std::int64_t otherIdsMovedBy : {std::int64_t(0), std::int64_t(1) << 40}) {
        SCOPED_TRACE(otherIdsMovedBy);
        const auto objects = fixture(clock.now() - 24h);
        await(repository().insertObjects(objects, "run", connection, hour));
        await(repository().insertObjects(objects, "other", connection, hour));
        observer().exec(("UPDATE CachedObject SET id = id + " + std::to_string(otherIdsMovedBy) +
                         " WHERE scopeId = (SELECT id FROM ObjectScope WHERE bucketName = 'other')")
                            .c_str());
        expectSearchesAsTheRowsGive("run", "whole");
        observer().exec(
            "INSERT INTO SearchChunk (scopeId, firstPrefix, lastPrefix, rowCount, earliestExpiry, "
            "entries, levels) SELECT scopeId, firstPrefix, lastPrefix, rowCount, earliestExpiry, "
            "entries, levels FROM SearchChunk WHERE scopeId = (SELECT id FROM ObjectScope WHERE "
            "bucketName = 'run')");
        expectSearchesAsTheRowsGive("run", "every chunk stored twice");
        await(manager->clearAll());
    }
}

TEST_P(SearchChunkTest, ANewIndexRunOrClearingDropsTheChunksOfItsBucketOnly) {
    const auto objects = fixture(clock.now() - 24h);
    await(repository().insertObjects(objects, "run", connection, hour));
    await(repository().insertObjects(objects, "other", connection, hour));
    const std::int64_t perBucket = chunks("other");
    ASSERT_GT(perBucket, 0);
    await(repository().deleteAllObjects("run", connection));
    EXPECT_EQ(chunks("run"), 0);
    EXPECT_EQ(notedChanges("run"), 0) << "the rows of a dropped bucket go unnoted";
    EXPECT_EQ(chunks("other"), perBucket);
    await(repository().insertObjects(objects, "run", connection, hour));
    expectSearchesAsTheRowsGive("run", "a new run");
    await(manager->clearAll());
    EXPECT_EQ(count("SELECT (SELECT count(*) FROM SearchChunk) + (SELECT count(*) FROM SearchChunkChange) + "
                    "(SELECT count(*) FROM SearchChunkScope)"),
              0);
}

// Pages deep into a large level: a suite of its own, so that it runs beside the searches.
class DeepPageTest : public SearchChunkTest {
protected:
    // Pages of the bucket's root in every order and direction, with and without a search, in each window
    // (offset, limit), as one query over the rows gives them.
    void expectPagesAsTheRowsGive(const std::string& bucket, const std::string& step,
                                  const std::vector<std::pair<std::int64_t, std::int64_t>>& windows,
                                  const std::vector<std::string>& searches) {
        for (const std::string& search : searches)
            for (Column column : {Column::name, Column::size, Column::modified, Column::fileExtension})
                for (Direction direction : {Direction::ascending, Direction::descending})
                    for (const auto& [offset, limit] : windows) {
                        const Page request = sortedPage("", column, direction, offset, limit, search);
                        const auto page = await(repository().fetchPage(bucket, connection, request));
                        std::vector<std::string> got;
                        for (const auto& object : page.objects)
                            got.push_back(object.key);
                        const auto [wanted, matches] = expected(bucket, request);
                        const std::string label = step + ": " + describe(request);
                        ASSERT_EQ(got, wanted) << label;
                        ASSERT_EQ(page.totalCount, matches) << label;
                    }
    }
};

// An index run's keys in the order a listing brings them (byte order), in pages of five: capitals come
// before small letters, so the folded names of early pages reach into later ones, while the later pages
// of small letters each hold a run of names of their own. Names fold to the same text ("A.txt", "a.txt"),
// and are of several scripts; the keys in folders imply folders of two levels in one chunk.
std::vector<std::vector<S3ObjectSummary>> deepRunPages() {
    std::vector<std::string> keys = {"A.txt",        "B.txt",
                                     "C.txt",        "Z.txt",
                                     "a.txt",        "a",
                                     "ab",           "b.txt",
                                     "c.txt",        "d.txt",
                                     "e.txt",        "été.txt",
                                     "Été.txt",      "ete\u0301.txt",
                                     "Ω.txt",        "ω.txt",
                                     "写.jpg",       "写真.jpg",
                                     "😀.png",        "z.txt",
                                     "f/one.txt",    "f/sub/two.txt",
                                     "g/three.txt",  "report 10.txt",
                                     "report 2.txt", "h/",
                                     "m.txt",        "n.txt",
                                     "o.txt",        "p.txt",
                                     "q.txt",        "r.txt",
                                     "s.txt",        "t.txt",
                                     "u.txt",        "v.txt",
                                     "w.txt",        "x.txt",
                                     "y.txt"};
    std::sort(keys.begin(), keys.end());
    std::vector<std::vector<S3ObjectSummary>> pages;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i % 5 == 0)
            pages.emplace_back();
        pages.back().push_back(
            {.key = keys[i], .size = static_cast<std::int64_t>(i % 3), .storageClass = "STANDARD"});
    }
    return pages;
}

TEST_P(DeepPageTest, APageDeepIntoALevelBeingIndexedStartsWhereThePlainOrderPutsIt) {
    // Every page past the first row asks the chunks where it starts.
    const cacherows::LevelDigestLimits limits{.minimumRows = 1,
                                              .changesBeforeRebuild = GetParam().changesBeforeRebuild,
                                              .sharedSearchRows = GetParam().sharedSearchRows,
                                              .sharedPageRows = sharedPageRows(),
                                              .chunkedOffsetRows = 1};
    repository().setLevelDigestLimits(limits);
    for (const auto& page : deepRunPages())
        await(repository().insertObjects(page, "run", connection, hour));

    const std::int64_t scope = count("SELECT id FROM ObjectScope WHERE bucketName = ?1", std::string("run"));
    // Every page of every level in both directions, as one query over the rows gives it; and each start the
    // chunks give, checked against the rows: as many rows lie before its name as the page skips before it.
    // Returns how many pages the chunks placed.
    auto expectPages = [&](const std::string& step, std::vector<std::string> prefixes = {"", "f/"}) -> int {
        int placed = 0;
        for (const std::string& prefix : prefixes) {
            const std::int64_t rows =
                expected("run", {.searchText = std::string(), .currentPrefix = prefix}).second;
            for (Direction direction : {Direction::ascending, Direction::descending})
                for (std::int64_t offset = 0; offset <= rows; ++offset) {
                    const Page request{.offset = offset,
                                       .limit = 3,
                                       .sortDirection = direction,
                                       .searchText = std::string(),
                                       .currentPrefix = prefix};
                    const std::string label = step + ": '" + prefix + "' dir " +
                                              std::to_string(static_cast<int>(direction)) + " offset " +
                                              std::to_string(offset);
                    const auto page = await(repository().fetchPage("run", connection, request));
                    std::vector<std::string> keys;
                    for (const auto& object : page.objects)
                        keys.push_back(object.key);
                    const std::vector<std::string> wanted = expected("run", request).first;
                    EXPECT_EQ(keys, wanted) << label;
                    EXPECT_EQ(page.totalCount, rows) << label;
                    if (keys != wanted || page.totalCount != rows)
                        return -1;

                    const bool descending = direction == Direction::descending;
                    const auto start = cacherows::nameOrderStart(observer(), scope, prefix, rows, descending,
                                                                 offset, limits);
                    if (!start)
                        continue;
                    ++placed;
                    SqliteStatement& before = observer().prepare(
                        std::string(
                            "SELECT count(*) FROM CachedObject WHERE scopeId = ?1 AND currentPrefix = ?2 "
                            "AND fileNameLowercase ") +
                        (descending ? ">" : "<") + " ?3");
                    before.bind(1, scope)
                        .bind(2, std::string_view(prefix))
                        .bind(3, std::string_view(start->name));
                    before.step();
                    EXPECT_EQ(before.int64(0), offset - start->offset) << label;
                    before.reset();
                    EXPECT_GE(start->offset, 0) << label;
                    EXPECT_LT(start->offset, offset) << label << ": the start skips rows";
                }
        }
        return placed;
    };
    EXPECT_GT(expectPages("indexed"), 20) << "the chunks placed the pages of the run";

    // Rows written since their chunks were made: the chunks cannot place a page until the writes are folded
    // in, which a search does when enough of them have piled up.
    await(repository().upsertObjects({{.key = "b2.txt"}, {.key = "Q.txt"}}, "run", connection, hour));
    await(repository().deleteObject({"o.txt"}, "run", connection));
    await(repository().renameObjects({{"p.txt", "f/p.txt"}}, "run", connection));
    EXPECT_EQ(expectPages("after writes"), 0);
    await(repository().fetchPage("run", connection,
                                 {.searchText = std::string("txt"), .searchSubfolders = true}));
    const int afterFold = expectPages("after a search");
    if (GetParam().changesBeforeRebuild < 10)
        EXPECT_GT(afterFold, 20) << "the writes were folded into the chunks";
    else
        EXPECT_EQ(afterFold, 0) << "the writes are still merged into each search";

    // Chunks made before they held their names, and chunks whose counts do not add up, leave the pages to
    // the level index.
    // (A chunk of several levels is counted from its bytes: only the root's chunks of its own are off.)
    observer().exec("UPDATE SearchChunk SET rowCount = rowCount + 1");
    EXPECT_EQ(expectPages("counts that do not add up", {""}), 0);
    observer().exec(
        "UPDATE SearchChunk SET rowCount = rowCount - 1; UPDATE SearchChunk SET firstName = NULL");
    EXPECT_EQ(expectPages("chunks without their names"), 0);

    // A level with expired rows is paged from the level index, which tells them apart.
    await(repository().upsertObjects({{.key = "k.txt"}, {.key = "f/short.txt"}}, "run", connection, 10));
    clock.advance(10s);
    expectPages("after an expiry");
}

// Sorted pages of a large level an index run is writing come from the search chunks, each part of a
// search keeping its first rows and the page taken from all of them at once: pages at the start, deep
// into the level and past its end, of every order, with ties of every value and long names alike in their
// first twenty bytes, as one query over the rows gives them; and again with written rows merged in.
TEST_P(DeepPageTest, SortedPagesDeepIntoALargeLevelAreThoseOfTheRows) {
    repository().setLevelDigestLimits({.minimumRows = 1,
                                       .changesBeforeRebuild = GetParam().changesBeforeRebuild,
                                       .sharedSearchRows = GetParam().sharedSearchRows,
                                       .sharedPageRows = sharedPageRows(),
                                       .chunkedOffsetRows = 1});
    const char* extensions[] = {".jpg", ".TXT", "", ".txt", ".tar.gz"};
    const auto t = clock.now() - 24h;
    constexpr int rows = 5'000;
    std::vector<std::string> keys;
    for (int i = 0; i < rows; ++i)
        keys.push_back((i % 3 == 0 ? "N" : "n") + std::string(i % 4 == 3 ? "-long-long-long-long-" : "") +
                       std::to_string(10'000 + i * 7 % rows) + extensions[i % 5]);
    std::sort(keys.begin(), keys.end());
    for (int first = 0; first < rows; first += 1'000) {
        std::vector<S3ObjectSummary> page;
        for (int i = first; i < first + 1'000; ++i)
            page.push_back(
                {.key = keys[i],
                 .size = i % 7,
                 .lastModified = i % 11 == 0 ? std::nullopt : std::optional(t + std::chrono::seconds(i % 5)),
                 .storageClass = "STANDARD"});
        await(repository().insertObjects(page, "run", connection, hour));
    }
    // A selector holding at least 4,096 rows and twice the page's end cuts them back: the pages end before
    // that and after it.
    const std::vector<std::pair<std::int64_t, std::int64_t>> windows = {
        {0, 1'000},     {1, 1'000},     {4'095, 1'000}, {4'096, 10},
        {4'999, 1'000}, {5'000, 1'000}, {0, 0},         {2'500, 0}};
    auto expectPages = [&](const std::string& step) {
        expectPagesAsTheRowsGive("run", step, windows, {"", "n1"});
    };
    expectPages("indexed");
    EXPECT_EQ(notedChanges("run"), 0);
    await(repository().upsertObjects(
        {{.key = "n10005.jpg", .size = 3}, {.key = "A1.txt", .size = 100}, {.key = "n9.TXT"}}, "run",
        connection, hour));
    await(repository().deleteObject({keys[17], keys[4'444]}, "run", connection));
    expectPages("after writes");
}

// A sorted page deep into a level of many chunks, or into a search of it, keeps only the rows near it,
// where a sample of the chunks (of the search's matches) places it, and counts those before. The page is
// that of the rows however the sample falls: chunks of one size, values that follow the names, a few large
// chunks of outlying values among many small ones, matches gathered in a few chunks ("k01"), names of
// several scripts and a combining accent, rewritten rows merged in, which the sample does not see, and
// expired rows left out. Without a margin the sample places many pages wrong, and their rows are gone through
// again.
TEST_P(DeepPageTest, APageDeepIntoALevelOfManyChunksIsThatOfTheRowsWhereverTheSamplePlacesIt) {
    for (const double margin : {1.0, 0.0}) {
        SCOPED_TRACE(margin);
        repository().setLevelDigestLimits({.minimumRows = 1,
                                           .changesBeforeRebuild = GetParam().changesBeforeRebuild,
                                           .sharedSearchRows = GetParam().sharedSearchRows,
                                           .sharedPageRows = sharedPageRows(),
                                           .sampledOffsetRows = 1,
                                           .sampledChunks = 8,
                                           .sampledRows = 200,
                                           .sampledMargin = margin});
        // Names of several scripts, one with a combining accent, beside plain ones.
        auto keyOf = [](int row) {
            const char* extensions[] = {".jpg", ".txt", "", ".TXT", ".tar.gz"};
            const char* names[] = {"", "-été", "-e\u0301te\u0301", "-写真", "-😀", "-Ω"};
            char number[8];
            std::snprintf(number, sizeof number, "%05d", row);
            return "k" + std::string(number) + names[row % 6] + extensions[row * 3 % 5];
        };
        const auto t = clock.now() - 24h;
        struct Layout {
            const char* name;
            int pages;
            int (*rowsOf)(int page);
            std::int64_t (*sizeOf)(int row, int page);
        };
        const Layout layouts[] = {
            {"even", 64, [](int) { return 40; }, [](int row, int) { return std::int64_t(row * 37 % 101); }},
            {"following the names", 48, [](int) { return 30; },
             [](int row, int) { return std::int64_t(row); }},
            {"a few large outlying chunks", 60, [](int page) { return page % 20 == 11 ? 300 : 12; },
             [](int row, int page) {
                 return page % 20 == 11 ? std::int64_t(1'000 + row % 13) : std::int64_t(row % 5);
             }},
        };
        for (const Layout& layout : layouts) {
            SCOPED_TRACE(layout.name);
            int row = 0;
            for (int number = 0; number < layout.pages; ++number) {
                std::vector<S3ObjectSummary> page;
                for (int i = 0; i < layout.rowsOf(number); ++i, ++row) {
                    page.push_back({.key = keyOf(row),
                                    .size = layout.sizeOf(row, number),
                                    .lastModified = row % 9 == 0
                                                        ? std::nullopt
                                                        : std::optional(t - std::chrono::seconds(row / 7)),
                                    .storageClass = "STANDARD"});
                }
                await(repository().insertObjects(page, "run", connection, hour));
            }
            ASSERT_GE(chunks("run"), layout.pages);
            const std::int64_t rows = row;
            const std::vector<std::pair<std::int64_t, std::int64_t>> windows = {
                {1, 50}, {rows / 4, 100}, {rows / 2, 1'000}, {rows * 9 / 10, 7}, {rows - 3, 10}, {rows, 10}};
            expectPagesAsTheRowsGive("run", std::string(layout.name) + ", indexed", windows,
                                     {"", "txt", "k01"});
            // Rewritten rows come at one end of the size and date orders. Merged into each page, they are
            // rows the sampled chunks do not show.
            std::vector<S3ObjectSummary> rewritten{{.key = "A.txt", .size = 0}};
            for (int i = 0; i < 300; ++i)
                rewritten.push_back(
                    {.key = keyOf(i * 3), .size = 5'000 + i, .lastModified = t + std::chrono::hours(1)});
            await(repository().upsertObjects(rewritten, "run", connection, hour));
            await(repository().deleteObject({keyOf(10), keyOf(11)}, "run", connection));
            expectPagesAsTheRowsGive("run", std::string(layout.name) + ", after writes", windows,
                                     {"", "txt", "k01"});
            // Rows that expired: the chunks leave them out of every order, the name order too.
            await(repository().upsertObjects({{.key = keyOf(0)}, {.key = keyOf(rows / 2)}, {.key = "zz.txt"}},
                                             "run", connection, 10));
            clock.advance(10s);
            expectPagesAsTheRowsGive("run", std::string(layout.name) + ", after an expiry", windows,
                                     {"", "txt", "k01"});
            await(manager->clearAll());
        }
    }
}

namespace {

template <typename T> void appendValue(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The entries and levels of one chunk as the stored layout holds the given rows (read with the columns
// id, size, date or the lowest value, folded extension, folded name, folder level and expiry), in their
// order.
struct ChunkBytes {
    std::string entries;
    std::string levels;
};

struct ChunkedRow {
    std::int64_t id, size, date, expiry;
    std::string extension, name, prefix;
};

// The rows of a scope (`scope` a query giving its id) as its chunks hold them, in id order.
std::vector<ChunkedRow> chunkedRows(SqliteConnection& db, const std::string& scope) {
    SqliteStatement& rows = db.prepare("SELECT id, size, coalesce(lastModified, -9223372036854775808), "
                                       "fileExtension, fileNameLowercase, currentPrefix, expiresAt "
                                       "FROM CachedObject WHERE scopeId = " +
                                       scope + " ORDER BY id");
    std::vector<ChunkedRow> all;
    while (rows.step())
        all.push_back({rows.int64(0), rows.int64(1), rows.int64(2), rows.int64(6), rows.text(3), rows.text(4),
                       rows.text(5)});
    rows.reset();
    return all;
}

ChunkBytes chunkBytes(const std::vector<ChunkedRow>& rows) {
    ChunkBytes bytes;
    const auto count = static_cast<std::uint32_t>(rows.size());
    appendValue(bytes.entries, count);
    for (const ChunkedRow& row : rows)
        appendValue(bytes.entries, row.id);
    for (const ChunkedRow& row : rows)
        appendValue(bytes.entries, row.size);
    for (const ChunkedRow& row : rows)
        appendValue(bytes.entries, row.date);
    std::string names, extensions;
    for (const ChunkedRow& row : rows)
        appendValue(bytes.entries, static_cast<std::uint32_t>((names += row.name).size()));
    for (const ChunkedRow& row : rows)
        appendValue(bytes.entries, static_cast<std::uint32_t>((extensions += row.extension).size()));
    bytes.entries += names + extensions;

    std::vector<std::string> prefixes; // in the order they first appear
    std::vector<std::uint32_t> levelOf;
    for (const ChunkedRow& row : rows) {
        const auto found = std::find(prefixes.begin(), prefixes.end(), row.prefix);
        levelOf.push_back(static_cast<std::uint32_t>(found - prefixes.begin()));
        if (found == prefixes.end())
            prefixes.push_back(row.prefix);
    }
    appendValue(bytes.levels, count);
    appendValue(bytes.levels, static_cast<std::uint32_t>(prefixes.size()));
    std::uint32_t end = 0;
    for (const std::string& prefix : prefixes)
        appendValue(bytes.levels, end += static_cast<std::uint32_t>(prefix.size()));
    for (const std::uint32_t level : levelOf)
        appendValue(bytes.levels, level);
    for (const ChunkedRow& row : rows)
        appendValue(bytes.levels, row.expiry);
    for (const std::string& prefix : prefixes)
        bytes.levels += prefix;
    return bytes;
}

// Checks each chunk of the scope, in id order, against the rows it must hold, which follow on from those of
// the chunk before; gives the rows the chunks held and the number of chunks.
std::pair<std::size_t, std::size_t> expectChunksHold(SqliteConnection& db, const std::string& scope,
                                                     const std::vector<ChunkedRow>& all) {
    SqliteStatement& chunks = db.prepare(
        "SELECT rowCount, entries, levels FROM SearchChunk WHERE scopeId = " + scope + " ORDER BY id");
    std::size_t next = 0;
    std::size_t chunkCount = 0;
    while (chunks.step()) {
        const auto count = static_cast<std::size_t>(chunks.int64(0));
        EXPECT_LE(next + count, all.size());
        if (next + count > all.size())
            break;
        const ChunkBytes expected = chunkBytes({all.begin() + next, all.begin() + next + count});
        EXPECT_EQ(chunks.bytes(1), expected.entries) << "chunk " << chunkCount << ", from row " << next;
        EXPECT_EQ(chunks.bytes(2), expected.levels) << "chunk " << chunkCount << ", from row " << next;
        next += count;
        ++chunkCount;
    }
    chunks.reset();
    return {next, chunkCount};
}

} // namespace

// An index run's pages are chunked as they are written: each chunk holds, byte for byte, what the rows it
// names hold in the table, in the order of their ids, with the folders each page implies in a chunk after
// its keys' chunk.
// Once the largest possible id is taken, new rows get ids picked at random: the chunks are then given up,
// and searches still find every row.
TEST_F(CacheTest, AnIndexRunsChunksHoldExactlyWhatItsRowsHold) {
    for (const bool idsFollowOn : {true, false}) {
        SCOPED_TRACE(idsFollowOn);
        ObjectRepository& repository = manager->objectRepository();
        repository.setLevelDigestLimits({.minimumRows = 1}); // every search through the chunks
        SqliteConnection file(manager->storeFilePath().toStdString());
        if (!idsFollowOn)
            file.exec(
                "INSERT INTO CachedObject (id, scopeId, key, size, cachedAt, expiresAt, currentPrefix, "
                "fileNameLowercase, isFolder, origin) VALUES (9223372036854775807, 999, 'far', 0, 0, 0, '', "
                "'far', 0, 0)");
        const auto objects = fixture(clock.now() - 24h);
        await(repository.insertObjects({objects.begin(), objects.begin() + 9}, "run", connection, hour));
        await(repository.insertObjects({objects.begin() + 9, objects.end()}, "run", connection, 2 * hour));
        await(repository.insertObjects({{.key = "h/i/j/k.bin", .size = -1}}, "run", connection, hour));

        const std::string run = "(SELECT id FROM ObjectScope WHERE bucketName = 'run')";
        const std::vector<ChunkedRow> all = chunkedRows(file, run);
        const auto [next, chunkCount] = expectChunksHold(file, run, all);
        EXPECT_EQ(chunkCount, idsFollowOn ? 6u : 0u);
        EXPECT_EQ(next, idsFollowOn ? all.size() : 0u) << "every row is in a chunk, or no chunk is kept";

        for (const char* search : {"txt", "é", "k.bin"}) {
            SqliteStatement& matches =
                file.prepare("SELECT count(*) FROM CachedObject WHERE scopeId = " + run +
                             " AND instr(fileNameLowercase, ?1) > 0");
            matches.bind(1, std::string_view(search));
            ASSERT_TRUE(matches.step());
            const std::int64_t expected = matches.int64(0);
            matches.reset();
            const auto page = await(repository.fetchPage(
                "run", connection, {.searchText = std::string(search), .searchSubfolders = true}));
            EXPECT_EQ(page.totalCount, expected) << search;
            EXPECT_EQ(static_cast<std::int64_t>(page.objects.size()), expected) << search;
        }
        await(manager->clearAll());
    }
}

namespace {

constexpr int killPageRows = 400;

// The keys of one page of the killed index run: accented, Japanese, emoji and capitalised names in a few
// levels, each key of the whole run its own.
std::vector<S3ObjectSummary> killPage(long page) {
    static const char* const levels[] = {"", "caf\xc3\xa9/",
                                         "\xe6\x97\xa5\xe6\x9c\xac/\xe5\x86\x99\xe7\x9c\x9f/",
                                         "Gro\xc3\x9f/\xf0\x9f\x98\x80/"};
    static const char* const names[] = {"Ann\xc3\xa9"
                                        "e-%06ld-%03d.JPG",
                                        "\xe5\x86\x99-%06ld-%03d.txt", "e\xcc\x81t\xc3\xa9-%06ld-%03d.log",
                                        "\xf0\x9f\x98\x80-%06ld-%03d"};
    std::vector<S3ObjectSummary> objects;
    for (int i = 0; i < killPageRows; ++i) {
        char name[96];
        std::snprintf(name, sizeof name, names[i % 4], page, i);
        objects.push_back({.key = std::string(levels[(i / 4) % 4]) + name,
                           .size = page * killPageRows + i,
                           .storageClass = "STANDARD"});
    }
    return objects;
}

std::string killChildEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

// The child: an index run that writes pages into the store in the given folder, from the given page on,
// until it is killed.
TEST(IndexRunKillChild, DISABLED_Run) {
    CacheDataManager manager(QString::fromStdString(killChildEnv("FERROWYN_INDEX_CHILD_FOLDER")));
    ObjectRepository& repository = manager.objectRepository();
    for (long page = std::atol(killChildEnv("FERROWYN_INDEX_CHILD_FIRST_PAGE").c_str());; ++page)
        await(repository.insertObjects(killPage(page), "run", connection, 3600 * 24 * 365));
}

// An index run killed at a random moment, three times, each run going on in the same store: while it
// writes, a second process finds only whole pages; after each kill the store holds whole pages only,
// every row of them in the search chunks byte for byte, and searches find every row.
TEST(IndexRunKill, APageAndItsChunksAreKeptTogetherOrLostTogether) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string file;
    {
        CacheDataManager store(folder.path()); // made here, so this process can read it from the start
        file = store.storeFilePath().toStdString();
    }
    std::mt19937 random(std::random_device{}());
    const std::string run = "(SELECT id FROM ObjectScope WHERE bucketName = 'run')";
    long pages = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        {
            Process::Options options;
            options.environment = {{"FERROWYN_INDEX_CHILD_FOLDER", folder.path().toStdString()},
                                   {"FERROWYN_INDEX_CHILD_FIRST_PAGE", std::to_string(pages)}};
            Process child({self, "--gtest_also_run_disabled_tests", "--gtest_filter=IndexRunKillChild.*"},
                          options);
            // Read from this process while the child writes: each count is of whole pages.
            const auto until = std::chrono::steady_clock::now() + 10s;
            std::int64_t seen = 0;
            while (seen <= pages * killPageRows && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(5ms);
                try {
                    SqliteConnection reader(file);
                    reader.exec("PRAGMA busy_timeout = 5000");
                    SqliteStatement& count = reader.prepare(
                        "SELECT count(*) FROM CachedObject WHERE isFolder = 0 AND scopeId = " + run);
                    seen = count.step() ? count.int64(0) : 0;
                    count.reset();
                } catch (const std::exception&) {
                    continue; // the child has not made the bucket's scope yet
                }
                EXPECT_EQ(seen % killPageRows, 0) << "a second process saw part of a page";
            }
            ASSERT_GT(seen, pages * killPageRows) << "the child wrote no page";
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 200));
            ::kill(child.pid(), SIGKILL);
            child.wait();
        }

        CacheDataManager manager(folder.path());
        SqliteConnection reader(file);
        const std::vector<ChunkedRow> all = chunkedRows(reader, run);
        // The files' sizes count them in the order they were written: whole pages, none missing before
        // the last.
        SqliteStatement& sizes = reader.prepare(
            "SELECT size FROM CachedObject WHERE isFolder = 0 AND scopeId = " + run + " ORDER BY id");
        std::int64_t files = 0;
        while (sizes.step())
            ASSERT_EQ(sizes.int64(0), files++) << "a file is missing or out of its page";
        sizes.reset();
        ASSERT_EQ(files % killPageRows, 0) << "the kill left part of a page";
        ASSERT_GT(files, pages * killPageRows);
        pages = static_cast<long>(files / killPageRows);

        EXPECT_EQ(expectChunksHold(reader, run, all).first, all.size()) << "every row kept is in a chunk";

        ObjectRepository& repository = manager.objectRepository();
        for (const std::string search : {"\xc3\xa9", "\xe5\x86\x99", "jpg", "\xf0\x9f\x98\x80"}) {
            SCOPED_TRACE(search);
            SqliteStatement& matches =
                reader.prepare("SELECT count(*) FROM CachedObject WHERE scopeId = " + run +
                               " AND instr(fileNameLowercase, ?1) > 0");
            matches.bind(1, std::string_view(search));
            ASSERT_TRUE(matches.step());
            const std::int64_t expected = matches.int64(0);
            matches.reset();
            EXPECT_GT(expected, 0);
            const auto page = await(repository.fetchPage(
                "run", connection, {.limit = 0, .searchText = search, .searchSubfolders = true}));
            EXPECT_EQ(page.totalCount, expected);
            EXPECT_EQ(static_cast<std::int64_t>(page.objects.size()), expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(MergedOrFoldedOnOneThreadOrShared, SearchChunkTest,
                         testing::Values(ChunkLimits{1'000, 100'000}, ChunkLimits{2, 100'000},
                                         ChunkLimits{1'000, 0}, ChunkLimits{2, 0}));
INSTANTIATE_TEST_SUITE_P(MergedOrFoldedOnOneThreadOrShared, DeepPageTest,
                         testing::Values(ChunkLimits{1'000, 100'000}, ChunkLimits{2, 100'000},
                                         ChunkLimits{1'000, 0}, ChunkLimits{2, 0}));
