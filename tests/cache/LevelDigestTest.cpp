#include "CacheTestSupport.h"

#include "app/cache/CacheDatabase.h"
#include "app/cache/ObjectRepository.h"
#include "app/storage/S3MovePlan.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace ferrowyn;
using namespace ferrowyn::test;
using core::Uuid;

namespace {

const Uuid connection = *Uuid::parse("6F1C2A3E-9B7D-4C21-8A5E-0123456789AB");
const Uuid otherConnection = *Uuid::parse("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");

// The same rows in two buckets: "plain" is paged from its rows alone, "fast" is finished, so its large
// levels are paged from their digests. Every page must come out the same. Here every level counts as
// large, and digests are cut into parts of a few rows, so that pages cross from one part to the next.
class LevelDigestTest : public CacheTest {
protected:
    void SetUp() override {
        CacheTest::SetUp();
        repository().setLevelDigestLimits(limits(1'000));
    }
    ObjectRepository& repository() { return manager->objectRepository(); }
    static cacherows::LevelDigestLimits limits(std::int64_t changesBeforeRebuild,
                                               std::int64_t minimumRows = 1) {
        return {.minimumRows = minimumRows,
                .changesBeforeRebuild = changesBeforeRebuild,
                .rowsPerChunk = 4,
                .idsPerOrderPart = 3};
    }

    template <typename Write> void both(Write write) {
        write("plain");
        write("fast");
    }
    void insertBoth(const std::vector<S3ObjectSummary>& objects, double interval = hour) {
        both([&](const std::string& bucket) {
            await(repository().insertObjects(objects, bucket, connection, interval));
        });
    }

    std::vector<S3ObjectSummary> fixture() {
        const auto t = clock.now() - 24h;
        std::vector<S3ObjectSummary> objects;
        const char* names[] = {"Report.txt", "my rep.txt", "100%.txt",  "a_b.txt",
                               "axb.txt",    "STRASSE.md", "straße.md", "ÉTÉ.png",
                               "été-2.PNG",  "x",          "ab",        "say \"hi\".txt",
                               ".env",       "trailing.",  "README",    "archive.tar.gz",
                               "b.gz",       "z.DOC",      "a.doc",     "日本語のファイル.txt",
                               "abc-bcd.log"};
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

    // Every page of `prefixes` alike in both buckets; the levels not in `undigested` must still have their
    // digest after each page (a digest found damaged is set aside, and pages would still agree).
    void expectSamePages(const std::string& step, const std::vector<std::string>& prefixes = {"f/", ""},
                         const std::set<std::string>& undigested = {}) {
        const std::optional<std::string> searches[] = {
            std::nullopt, "",    " \t",    "r",       "Rep",   "REP",   " rep",   "%",    "100%",
            "_",          "a_b", "Straße", "strasse", "été",   "ÉTÉ-2", "\"hi\"", "y \"", "ファイル",
            ".tar.",      "txt", "sub",    "nothing", "xyzzy", "abcd",  "bab",    "txta"};
        // "abcd": both halves are in "abc-bcd.log", the text is not; "bab" and "txta" are found only
        // across two names that follow each other ("a_b.txt", "ab", "abc-bcd.log").
        struct Window {
            std::int64_t offset;
            std::int64_t limit;
        };
        const Window windows[] = {{0, 0}, {4, 5}, {30, 2}, {std::numeric_limits<std::int64_t>::max(), 3}};
        for (const std::string& prefix : prefixes)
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
                            const std::string label = step + ": '" + prefix + "' search '" +
                                                      search.value_or("(none)") + "' column " +
                                                      std::to_string(static_cast<int>(column)) + " dir " +
                                                      std::to_string(static_cast<int>(direction)) +
                                                      " offset " + std::to_string(window.offset);
                            expectSamePage(request, label);
                            if (!undigested.contains(prefix)) {
                                ASSERT_TRUE(digest("fast", prefix).first) << label;
                            }
                        }
    }

    // The same page from the bucket without and with its own orders: the two must agree. Returns the
    // page of the bucket without them.
    ObjectRepository::PageResult expectSamePage(const Page& request, const std::string& label) {
        const auto plain = await(repository().fetchPage("plain", connection, request));
        const auto fast = await(repository().fetchPage("fast", connection, request));
        EXPECT_EQ(fast.objects, plain.objects) << label;
        EXPECT_EQ(fast.totalCount, plain.totalCount) << label;
        EXPECT_EQ(fast.hasMore, plain.hasMore) << label;
        return plain;
    }

    // The number of rows the digest of a level holds (none without one), then the changed rows noted.
    std::pair<std::optional<std::int64_t>, std::int64_t> digest(const std::string& bucket,
                                                                const std::string& prefix) {
        if (!observer)
            observer = std::make_unique<SqliteConnection>(manager->storeFilePath().toStdString());
        SqliteStatement& query = observer->prepare(
            "SELECT (SELECT d.rowCount FROM LevelDigest AS d WHERE d.scopeId = s.id AND d.currentPrefix = "
            "?2), "
            "(SELECT count(*) FROM LevelChange AS c WHERE c.scopeId = s.id AND c.currentPrefix = ?2) "
            "FROM ObjectScope AS s WHERE s.bucketName = ?1");
        query.bind(1, std::string_view(bucket)).bind(2, std::string_view(prefix));
        EXPECT_TRUE(query.step()) << bucket;
        const std::pair<std::optional<std::int64_t>, std::int64_t> state{query.optionalInt64(0),
                                                                         query.int64(1)};
        query.reset();
        return state;
    }
    std::unique_ptr<SqliteConnection> observer; // reads what the cache wrote

    // Everything digests leave in the file: their rows, their parts, the changes noted and the triggers.
    std::int64_t digestTraces() {
        SqliteConnection db(manager->storeFilePath().toStdString());
        SqliteStatement& query =
            db.prepare("SELECT (SELECT count(*) FROM LevelDigest) + (SELECT count(*) FROM LevelDigestPart) + "
                       "(SELECT count(*) FROM LevelChange) + (SELECT count(*) FROM LevelOrder) + "
                       "(SELECT count(*) FROM sqlite_master WHERE type = 'trigger')");
        query.step();
        const std::int64_t count = query.int64(0);
        query.reset();
        return count;
    }
};

} // namespace

// Later writes are merged into a read (a large limit), or make the digest again at the next read (none).
class LevelDigestWritesTest : public LevelDigestTest, public testing::WithParamInterface<std::int64_t> {};

TEST_P(LevelDigestWritesTest, AFinishedBucketPagesSortsAndSearchesExactlyAsItsRowsDo) {
    const std::int64_t changesBeforeRebuild = GetParam();
    repository().setLevelDigestLimits(limits(changesBeforeRebuild));
    insertBoth(fixture());
    await(repository().finishIndexing("fast", connection));
    const std::int64_t level =
        await(repository().fetchPage("plain", connection, {.currentPrefix = "f/"})).totalCount;
    EXPECT_EQ(digest("fast", "f/"), std::make_pair(std::optional<std::int64_t>(level), std::int64_t(0)));
    EXPECT_EQ(digest("plain", "f/").first, std::nullopt);
    expectSamePages("finished");

    both([&](const std::string& bucket) {
        await(repository().upsertObjects({{.key = "f/Report.txt", .size = 9}, {.key = "f/new report.log"}},
                                         bucket, connection, hour));
        await(repository().renameObjects(
            {{"f/ab", "f/about.txt"}, {"f/x", "g/x.txt"}, {"root.txt", "f/root.txt"}}, bucket, connection));
        await(repository().deleteObject({"f/axb.txt", "f/straße.md"}, bucket, connection));
        const S3MovePlan plan{
            .entries = {{.source = {.key = "f/b.gz", .size = 0}, .destinationKey = "f/c.gz"}}};
        await(repository().applyMovePlan(plan, {{.key = "f/b.gz"}}, bucket, connection, hour));
    });
    // Upserted, renamed, deleted and moved rows are noted in the level they leave or enter.
    EXPECT_EQ(digest("fast", "f/").second, 8);
    expectSamePages("after writes", {"f/", "", "g/"});
    const auto afterReads = digest("fast", "f/");
    if (changesBeforeRebuild == 0) // made again from the level as it is now
        EXPECT_EQ(afterReads, std::make_pair(std::optional<std::int64_t>(level - 1), std::int64_t(0)));
    else
        EXPECT_EQ(afterReads, std::make_pair(std::optional<std::int64_t>(level), std::int64_t(8)));
    EXPECT_TRUE(digest("fast", "g/").first) << "the new level of a finished bucket is digested when read";

    // Rows of a level that expired keep their level out of the digest (it holds no expiry).
    insertBoth({{.key = "f/short-lived report.txt", .size = 1}}, 10);
    clock.advance(10s);
    expectSamePages("after an expiry", {"f/", ""}, {"f/"});
}

INSTANTIATE_TEST_SUITE_P(MergedOrMadeAgain, LevelDigestWritesTest, testing::Values(1'000, 0));

TEST_F(LevelDigestTest, ALevelGrownOrShrunkByWritesGainsOrLosesItsDigestWhenRead) {
    repository().setLevelDigestLimits(limits(0, 5));
    std::vector<S3ObjectSummary> objects;
    for (int i = 0; i < 3; ++i)
        objects.push_back({.key = "a/" + std::to_string(i), .size = 3 - i});
    for (int i = 0; i < 6; ++i)
        objects.push_back({.key = "b/" + std::to_string(i), .size = i % 2});
    insertBoth(objects);
    await(repository().finishIndexing("fast", connection));
    EXPECT_EQ(digest("fast", "a/").first, std::nullopt);
    EXPECT_EQ(digest("fast", "b/").first, 6);

    both([&](const std::string& bucket) {
        await(repository().upsertObjects({{.key = "a/x"}, {.key = "a/y"}, {.key = "a/z", .size = 7}}, bucket,
                                         connection, hour));
        await(repository().deleteObject({"b/0", "b/1"}, bucket, connection));
    });
    expectSamePages("after writes", {"a/", "b/"}, {"b/"});
    EXPECT_EQ(digest("fast", "a/").first, 6);
    EXPECT_EQ(digest("fast", "b/").first, std::nullopt);
}

TEST_F(LevelDigestTest, ADamagedDigestIsSetAsideAndMadeAgainWhilePagesStayRight) {
    insertBoth(fixture());
    await(repository().finishIndexing("fast", connection));
    {
        SqliteConnection db(manager->storeFilePath().toStdString());
        // Cut the rows' part short, and leave the size order one id short.
        db.exec("UPDATE LevelDigestPart SET data = substr(data, 1, length(data) - 3) WHERE part = 0 OR "
                "part = 4294967296");
    }
    expectSamePages("damaged", {"f/", ""}, {"f/", ""});
    const std::int64_t level =
        await(repository().fetchPage("plain", connection, {.currentPrefix = "f/"})).totalCount;
    EXPECT_EQ(digest("fast", "f/").first, level);
    expectSamePages("made again");
}

TEST_F(LevelDigestTest, ANewIndexRunOrClearingDropsTheDigestsOfItsBucketOnly) {
    insertBoth(fixture());
    await(repository().insertObjects(fixture(), "elsewhere", otherConnection, hour));
    await(repository().finishIndexing("fast", connection));
    await(repository().finishIndexing("elsewhere", otherConnection));
    await(repository().finishIndexing("fast", connection)); // a second call changes nothing
    const std::int64_t perBucket = digestTraces() / 2;
    ASSERT_GT(perBucket, 0);

    await(repository().deleteAllObjects("fast", connection));
    EXPECT_EQ(digestTraces(), perBucket);
    await(repository().insertObjects(fixture(), "fast", connection, hour));
    expectSamePages("a new run, not yet finished", {"f/", ""}, {"f/", ""});
    EXPECT_EQ(digestTraces(), perBucket) << "an unfinished bucket gets no digest";

    await(manager->clearCache(otherConnection));
    EXPECT_EQ(digestTraces(), 0);
    // The scope ids freed by the clearing may be handed out again; nothing of the old digests remains.
    await(repository().insertObjects(fixture(), "again", otherConnection, hour));
    await(repository().finishIndexing("again", otherConnection));
    await(repository().finishIndexing("fast", connection));
    await(manager->clearAll());
    EXPECT_EQ(digestTraces(), 0);
    EXPECT_EQ(await(repository().fetchPage("fast", connection, {.currentPrefix = "f/"})).totalCount, 0);
}

TEST_F(LevelDigestTest, ALargeLevelPagesFarIntoItsRowsAndMatchesAsTheScanDoes) {
    repository().setLevelDigestLimits({.minimumRows = 1, .rowsPerChunk = 500, .idsPerOrderPart = 700});
    // "HI" finds only the 2,500 largest rows, ".DAT" most of the others.
    std::vector<S3ObjectSummary> objects;
    for (int i = 0; i < 12'000; ++i)
        objects.push_back(i >= 9'500
                              ? S3ObjectSummary{.key = "w/hi" + std::to_string(i), .size = i}
                              : S3ObjectSummary{.key = "w/n" + std::to_string(i) + (i % 4 ? ".dat" : ".bin"),
                                                .size = i % 7});
    insertBoth(objects);
    await(repository().finishIndexing("fast", connection));
    struct Case {
        std::optional<std::string> text;
        std::int64_t matches;
    };
    for (const Case& c : {Case{std::nullopt, 12'000}, Case{"HI", 2'500}, Case{".DAT", 7'125}})
        for (Column column : {Column::name, Column::size, Column::fileExtension})
            for (const std::int64_t offset : {0, 1'000, 2'400})
                for (Direction direction : {Direction::ascending, Direction::descending}) {
                    const Page request{.offset = offset,
                                       .limit = 1'000,
                                       .sortColumn = column,
                                       .sortDirection = direction,
                                       .searchText = c.text,
                                       .currentPrefix = "w/"};
                    const std::string label = c.text.value_or("(none)") + " column " +
                                              std::to_string(static_cast<int>(column)) + " offset " +
                                              std::to_string(offset);
                    EXPECT_EQ(expectSamePage(request, label).totalCount, c.matches) << label;
                    ASSERT_TRUE(digest("fast", "w/").first) << label;
                }
}

// A page deep into the name or type order of a digest with written rows merged in keeps only the rows
// near it, where a sample of the rows places it; without a margin the sample places many pages wrong, and
// the digest is gone through again. Each page is that of the rows, as are those of searches beside them.
TEST_F(LevelDigestTest, APageDeepIntoADigestIsThatOfTheRowsWhereverTheSamplePlacesIt) {
    std::vector<S3ObjectSummary> objects;
    for (int i = 0; i < 3'000; ++i)
        objects.push_back(i >= 2'400
                              ? S3ObjectSummary{.key = "w/hi" + std::to_string(i) + ".log", .size = i}
                              : S3ObjectSummary{.key = "w/n" + std::to_string(i) + (i % 4 ? ".dat" : ".bin"),
                                                .size = i % 7});
    for (const double margin : {1.0, 0.0}) {
        SCOPED_TRACE(margin);
        repository().setLevelDigestLimits({.minimumRows = 1,
                                           .rowsPerChunk = 250,
                                           .idsPerOrderPart = 700,
                                           .sampledOffsetRows = 1,
                                           .sampledRows = 100,
                                           .sampledMargin = margin});
        insertBoth(objects);
        await(repository().finishIndexing("fast", connection));
        auto expectPages = [&](const std::string& step) {
            for (const std::optional<std::string>& text :
                 {std::optional<std::string>(), std::optional<std::string>("HI"),
                  std::optional<std::string>(".DAT")})
                for (Column column : {Column::name, Column::fileExtension, Column::size})
                    for (const auto& [offset, limit] : {std::pair<std::int64_t, std::int64_t>{1, 100},
                                                        {500, 100},
                                                        {1'500, 7},
                                                        {2'990, 20},
                                                        {3'000, 5}})
                        for (Direction direction : {Direction::ascending, Direction::descending}) {
                            const Page request = sortedPage("w/", column, direction, offset, limit, text);
                            const std::string label = step + ": " + describe(request);
                            expectSamePage(request, label);
                            ASSERT_TRUE(digest("fast", "w/").first) << label;
                        }
        };
        expectPages("finished");
        // Rewritten rows come first in the name order and last in the type order: merged into each page,
        // they are rows the sample does not see.
        std::vector<S3ObjectSummary> rewritten;
        for (int i = 0; i < 300; ++i)
            rewritten.push_back({.key = "w/n" + std::to_string(i * 4) + ".bin", .size = 5});
        rewritten.push_back({.key = "w/A new.zzz", .size = 1});
        both([&](const std::string& bucket) {
            await(repository().upsertObjects(rewritten, bucket, connection, hour));
        });
        ASSERT_GT(digest("fast", "w/").second, 0);
        expectPages("after writes");
        await(manager->clearAll());
    }
}
