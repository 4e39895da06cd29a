/*
 * Runs the same writes against two buckets of one store, calls finishIndexing on one of them, and
 * requires fetchPage to answer alike for both. Rows go in through ObjectRepository first,
 * finishIndexing follows, and the comparison comes last, repeated after later writes and after a
 * row expires. Two helpers open the store file directly to count what the order tables hold and
 * how many exist, which the pages alone cannot show. The test of trigramQuery stands apart and
 * needs no store.
 */
#include "CacheTestSupport.h"

#include "app/cache/CacheDatabase.h"
#include "app/cache/CachedLevelOrder.h"
#include "app/cache/ObjectRepository.h"
#include "app/storage/S3MovePlan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ferrowyn;
using namespace ferrowyn::test;
using core::Uuid;

namespace {

const Uuid connection = *Uuid::parse("6F1C2A3E-9B7D-4C21-8A5E-0123456789AB");
const Uuid otherConnection = *Uuid::parse("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");

// The same rows in two buckets: "plain" is paged from its rows alone, "fast" is finished, so it is
// paged from its own orders and name search. Every page must come out the same.
class LevelOrderTest : public CacheTest {
protected:
    ObjectRepository& repository() { return manager->objectRepository(); }

    // Both buckets get the write in turn with no clock change made here in between, so their rows
    // share insertion order and expiry. A write given to just one of them would make the later
    // comparisons fail.
    template <typename Write> void both(Write write) {
        write("plain");
        write("fast");
    }
    void insertBoth(const std::vector<S3ObjectSummary>& objects, double interval = hour) {
        both([&](const std::string& bucket) {
            await(repository().insertObjects(objects, bucket, connection, interval));
        });
    }

    // Gives 24 objects: 21 names in f/, one file in f/sub/, an explicit folder and a root file.
    // Inserting them adds the implied rows f/ and f/sub/, so a bucket ends up with 26 rows.
    std::vector<S3ObjectSummary> fixture() {
        const auto t = clock.now() - 24h;
        std::vector<S3ObjectSummary> objects;
        const char* names[] = {"Report.txt", "my rep.txt", "100%.txt",  "a_b.txt",
                               "axb.txt",    "STRASSE.md", "straße.md", "ÉTÉ.png",
                               "été-2.PNG",  "x",          "ab",        "say \"hi\".txt",
                               ".env",       "trailing.",  "README",    "archive.tar.gz",
                               "b.gz",       "z.DOC",      "a.doc",     "日本語のファイル.txt",
                               "abc-bcd.log"};
        // The index drives the values: sizes run 0, 3, 2, 1 and repeat, and rows 0, 5, 10, 15 and
        // 20 have no date.
        int i = 0;
        for (const char* name : names) {
            // Sizes and dates repeat, so that the row id has to order equal values.
            objects.push_back(
                {.key = std::string("f/") + name,
                 .size = (i * 7) % 4,
                 .lastModified = i % 5 == 0 ? std::nullopt : std::optional(t + std::chrono::seconds(i % 3)),
                 .storageClass = "STANDARD"});
            ++i;
        }
        objects.push_back({.key = "f/sub/deeper.txt"});
        objects.push_back({.key = "f/Sub Folder/"});
        objects.push_back({.key = "root.txt", .size = 3});
        return objects;
    }

    void expectSamePages(const std::string& step) {
        // Besides ordinary text this covers no search, blank text, terms under three characters
        // (for which trigramQuery gives nothing), SQL wildcards, quotes, and letters that change
        // length when folded.
        const std::optional<std::string> searches[] = {
            std::nullopt, "",    " \t",    "r",       "Rep",   "REP",   " rep",   "%",    "100%",
            "_",          "a_b", "Straße", "strasse", "été",   "ÉTÉ-2", "\"hi\"", "y \"", "ファイル",
            ".tar.",      "txt", "sub",    "nothing", "xyzzy", "abcd"}; // "abcd": every trigram of it is in
                                                                        // "abc-bcd.log", the text is not
        struct Window {
            std::int64_t offset;
            std::int64_t limit;
        };
        // A limit of 0 asks for the whole level. The level f/ starts with 23 rows, so offset 4
        // lands inside it and offset 30 lies past its end; the root has two rows, so there both
        // offsets are past the end.
        const Window windows[] = {{0, 0}, {4, 5}, {30, 2}};
        for (const std::string prefix : {"f/", ""})
            for (const auto& search : searches)
                for (Column column : {Column::name, Column::size, Column::modified, Column::fileExtension})
                    for (Direction direction : {Direction::ascending, Direction::descending})
                        for (const Window& window : windows) {
                            const Page request{.offset = window.offset,
                                               .limit = window.limit,
                                               .sortColumn = column,
                                               .sortDirection = direction,
                                               .searchText = search,
                                               .currentPrefix = prefix};
                            // One call compares 2 x 24 x 4 x 2 x 3 = 1152 requests through the
                            // same three expectations, so the label is what identifies a failing
                            // one.
                            const std::string label = step + ": '" + prefix + "' search '" +
                                                      search.value_or("(none)") + "' column " +
                                                      std::to_string(static_cast<int>(column)) + " dir " +
                                                      std::to_string(static_cast<int>(direction)) +
                                                      " offset " + std::to_string(window.offset);
                            expectSamePage(request, label);
                        }
    }

    // The same page from the bucket without and with its own orders: the two must agree. Returns the
    // page of the bucket without them.
    ObjectRepository::PageResult expectSamePage(const Page& request, const std::string& label) {
        const auto plain = await(repository().fetchPage("plain", connection, request));
        const auto fast = await(repository().fetchPage("fast", connection, request));
        // The lists are compared in order, so rows with equal sort values must also come in the
        // same sequence from both buckets.
        EXPECT_EQ(fast.objects, plain.objects) << label;
        EXPECT_EQ(fast.totalCount, plain.totalCount) << label;
        EXPECT_EQ(fast.hasMore, plain.hasMore) << label;
        return plain;
    }

    // The rows each of the bucket's own orders holds, then the bucket's rows.
    std::vector<std::int64_t> orderSizes(const std::string& bucket) {
        // A connection of its own reads the store file, so the counts come from what the awaited
        // writes left there and not from the repository's answers.
        SqliteConnection db(manager->storeFilePath().toStdString());
        SqliteStatement& scope = db.prepare("SELECT id FROM ObjectScope WHERE bucketName = ?1");
        scope.bind(1, std::string_view(bucket));
        // The ASSERT macros need a function returning void, so a missing scope is reported here
        // without leaving the function.
        EXPECT_TRUE(scope.step());
        const std::int64_t scopeId = scope.int64(0);
        scope.reset();
        std::vector<std::int64_t> sizes;
        for (auto kind : {cacherows::LevelOrderKind::size, cacherows::LevelOrderKind::modified,
                          cacherows::LevelOrderKind::type}) {
            SqliteStatement& count =
                db.prepare("SELECT count(*) FROM " + cacherows::levelOrderTable(kind, scopeId));
            count.step();
            sizes.push_back(count.int64(0));
            count.reset();
        }
        SqliteStatement& rows = db.prepare("SELECT count(*) FROM CachedObject WHERE scopeId = ?1");
        rows.bind(1, scopeId);
        rows.step();
        sizes.push_back(rows.int64(0));
        rows.reset();
        return sizes;
    }

    // Counts schema entries across all buckets of the store. The number is not a count of orders,
    // since sqlite_master lists more than tables, so callers compare it with another reading or
    // with zero.
    std::int64_t levelOrderTables() {
        SqliteConnection db(manager->storeFilePath().toStdString());
        SqliteStatement& query = db.prepare(
            "SELECT count(*) FROM sqlite_master WHERE name LIKE 'LevelBy%' OR name LIKE 'NameSearch%' "
            "OR name LIKE 'LevelOrder_%'");
        query.step();
        const std::int64_t count = query.int64(0);
        query.reset();
        return count;
    }
};

} // namespace

TEST(TrigramQuery, EveryTrigramOnceQuotedAndNoneBelowThreeCharacters) {
    struct Case {
        std::string text;
        std::optional<std::string> query;
    };
    // Trigrams are counted in characters, not bytes: "été" is five bytes but one trigram. "aaaa"
    // holds the same trigram twice and names it once, and a quote inside a term is doubled, as
    // SQLite's full-text query syntax requires.
    const Case cases[] = {
        {"", std::nullopt},
        {"ab", std::nullopt},
        {"été", "\"été\""},
        {"abcd", "\"abc\" AND \"bcd\""},
        {"aaaa", "\"aaa\""},
        {"a\"b", "\"a\"\"b\""},
        {"日本語の", "\"日本語\" AND \"本語の\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cacherows::trigramQuery(c.text), c.query) << c.text;
}

TEST_F(LevelOrderTest, AFinishedBucketPagesSortsAndSearchesExactlyAsItsRowsDo) {
    insertBoth(fixture());
    await(repository().finishIndexing("fast", connection));
    EXPECT_EQ(orderSizes("fast"), (std::vector<std::int64_t>(4, 26)));
    expectSamePages("finished");

    // Later writes reach the orders and the search through the same transaction.
    both([&](const std::string& bucket) {
        await(repository().upsertObjects({{.key = "f/Report.txt", .size = 9}, {.key = "f/new report.log"}},
                                         bucket, connection, hour));
        await(repository().renameObjects({{"f/ab", "f/about.txt"}, {"f/x", "g/x.txt"}}, bucket, connection));
        await(repository().deleteObject({"f/axb.txt", "f/straße.md"}, bucket, connection));
        const S3MovePlan plan{
            .entries = {{.source = {.key = "f/b.gz", .size = 0}, .destinationKey = "f/c.gz"}}};
        await(repository().applyMovePlan(plan, {{.key = "f/b.gz"}}, bucket, connection, hour));
    });
    // From 26 rows, the upsert updates one and adds one, the deletion removes two, and the renames
    // and the move keep the count: 26 + 1 - 2 = 25.
    EXPECT_EQ(orderSizes("fast"), (std::vector<std::int64_t>(4, 25)));
    expectSamePages("after writes");

    // Rows of a level that expired keep their level out of the orders (they hold no expiry).
    insertBoth({{.key = "f/short-lived report.txt", .size = 1}}, 10);
    // The interval was 10 seconds and a row is valid only while its expiry lies after the present,
    // so the row is gone exactly at this point. The other rows have an hour.
    clock.advance(10s);
    expectSamePages("after an expiry");
}

TEST_F(LevelOrderTest, ANewIndexRunOrClearingDropsTheOrdersOfItsBucketOnly) {
    insertBoth(fixture());
    await(repository().insertObjects(fixture(), "elsewhere", otherConnection, hour));
    await(repository().finishIndexing("fast", connection));
    await(repository().finishIndexing("elsewhere", otherConnection));
    await(repository().finishIndexing("fast", connection)); // a second call changes nothing
    // Both finished buckets hold the same fixture, so half of the total is the share of one.
    const std::int64_t perBucket = levelOrderTables() / 2;
    // Were this zero, the later comparisons would hold without any order having existed.
    ASSERT_GT(perBucket, 0);

    await(repository().deleteAllObjects("fast", connection));
    EXPECT_EQ(levelOrderTables(), perBucket);
    await(repository().insertObjects(fixture(), "fast", connection, hour));
    expectSamePages("a new run, not yet finished");

    await(manager->clearCache(otherConnection));
    // Zero covers both buckets: "elsewhere" has just been cleared, and "fast" was filled again
    // without being finished, so it has no orders yet.
    EXPECT_EQ(levelOrderTables(), 0);
    // The scope ids freed by the clearing may be handed out again; nothing of the old orders remains.
    await(repository().insertObjects(fixture(), "again", otherConnection, hour));
    await(repository().finishIndexing("again", otherConnection));
    await(repository().finishIndexing("fast", connection));
    await(manager->clearAll());
    EXPECT_EQ(levelOrderTables(), 0);
    EXPECT_EQ(await(repository().fetchPage("fast", connection, {.currentPrefix = "f/"})).totalCount, 0);
}

TEST_F(LevelOrderTest, ASearchWhoseMatchesSitLateInTheOrderIsStillPagedExactly) {
    // A fifth of the level matches, but only the largest rows do: walking the size order from its
    // start finds too few of them, and the page has to come from the level's matches.
    std::vector<S3ObjectSummary> objects;
    // Sizes equal i, so the 2,500 matching names have sizes 9,500 to 11,999. An ascending walk
    // passes 9,500 other rows before its first match, while a descending one meets the matches at
    // once. "HI" has two characters, too few for a trigram query.
    for (int i = 0; i < 12'000; ++i)
        objects.push_back(
            {.key = i < 9'500 ? "w/n" + std::to_string(i) + ".dat" : "w/hi" + std::to_string(i), .size = i});
    insertBoth(objects);
    await(repository().finishIndexing("fast", connection));
    // With 2,500 matches and a limit of 1,000, the last offset leaves a short page of 100 rows.
    for (const std::int64_t offset : {0, 1'000, 2'400})
        for (Direction direction : {Direction::ascending, Direction::descending}) {
            const Page request{.offset = offset,
                               .limit = 1'000,
                               .sortColumn = Column::size,
                               .sortDirection = direction,
                               .searchText = "HI",
                               .currentPrefix = "w/"};
            EXPECT_EQ(expectSamePage(request, std::to_string(offset)).totalCount, 2'500);
        }
}

TEST_F(LevelOrderTest, ASearchTheNameSearchFindsInMostOfTheLevelPagesAsTheScanDoes) {
    std::vector<S3ObjectSummary> objects;
    // Three names in four end in .dat, which gives 9,000 matches of 12,000. Seven sizes shared by
    // so many rows leave the row id to decide nearly the whole size order.
    for (int i = 0; i < 12'000; ++i)
        objects.push_back({.key = "w/n" + std::to_string(i) + (i % 4 ? ".dat" : ".bin"), .size = i % 7});
    insertBoth(objects);
    await(repository().finishIndexing("fast", connection));
    for (Column column : {Column::name, Column::size})
        for (const std::int64_t offset : {0, 4'000, 8'990})
            for (Direction direction : {Direction::ascending, Direction::descending}) {
                const Page request{.offset = offset,
                                   .limit = 20,
                                   .sortColumn = column,
                                   .sortDirection = direction,
                                   .searchText = ".DAT",
                                   .currentPrefix = "w/"};
                EXPECT_EQ(expectSamePage(request, std::to_string(offset)).totalCount, 9'000);
            }
}
