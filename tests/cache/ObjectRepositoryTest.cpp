/*
 * Exercises the object cache through its repository: rows are written, renamed, moved, searched,
 * sorted and left to expire, and the results are read back as pages, counts, totals and folder
 * figures. Most tests go through small helpers that default to one connection and the bucket
 * "alpha", with validity decided by a clock the tests move themselves. Where a fixed list would
 * prove too little, a test opens the store file and computes the expected answer with plain SQL
 * over the rows. Each write is awaited before the next read, which those direct reads depend on.
 */
#include "CacheTestSupport.h"

#include "app/cache/CacheDatabase.h"
#include "app/cache/CachedObjectRows.h"
#include "app/cache/ObjectRepository.h"
#include "app/storage/S3MovePlan.h"

#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <set>

using namespace ferrowyn;
using namespace ferrowyn::test;
using core::Uuid;

namespace {

// Two distinct connections let a test put the same bucket name under both and see that the rows
// stay apart.
const Uuid connectionA = *Uuid::parse("6F1C2A3E-9B7D-4C21-8A5E-0123456789AB");
const Uuid connectionB = *Uuid::parse("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");

// Keeps the order of the page, so comparing the result with a vector checks the sorting too. Tests
// that do not care about order turn it into a set or sort it first.
std::vector<std::string> keys(const std::vector<S3ObjectSummary>& objects) {
    std::vector<std::string> result;
    for (const auto& object : objects)
        result.push_back(object.key);
    return result;
}

class RepositoryTest : public CacheTest {
protected:
    ObjectRepository& repository() { return manager->objectRepository(); }
    // The interval is the validity in seconds counted from the clock's present time. Inserting
    // does not look for an existing row of the same key, so a repeated key gives a second row.
    void insert(std::vector<S3ObjectSummary> objects, double interval = hour, const Uuid& id = connectionA,
                const std::string& bucket = "alpha") {
        await(repository().insertObjects(std::move(objects), bucket, id, interval));
    }
    // A request without a prefix reads the root level, and one without a sort column is ordered by
    // name, ascending.
    ObjectRepository::PageResult page(Page request, const Uuid& id = connectionA,
                                      const std::string& bucket = "alpha") {
        return await(repository().fetchPage(bucket, id, std::move(request)));
    }
    std::vector<std::string> pageKeys(Page request) { return keys(page(std::move(request)).objects); }
    // Every key of the bucket, each as often as it has rows.
    std::multiset<std::string> allKeys() {
        // Walks the tree from the root with a stack of prefixes, reading one level per step. A row
        // is found only if each folder above it has a row of its own, so a deleted folder row
        // hides what lies below it.
        std::multiset<std::string> result;
        std::vector<std::string> prefixes{""};
        while (!prefixes.empty()) {
            const std::string prefix = prefixes.back();
            prefixes.pop_back();
            for (const auto& object : page({.currentPrefix = prefix}).objects) {
                result.insert(object.key);
                // The comparison with the prefix keeps a level that lists its own folder from
                // being pushed again without end.
                if (object.key.ends_with('/') && object.key != prefix)
                    prefixes.push_back(object.key);
            }
        }
        return result;
    }
};

} // namespace

TEST(ObjectKeyRules, ParentAncestorsAndLastComponent) {
    struct Case {
        std::string key;
        std::string parent;
        // A set, because the ancestors are compared without regard to the order in which they are
        // found.
        std::set<std::string> ancestors;
        std::string last;
    };
    // Trailing slashes are dropped before the parent is looked for, so "a/b//" has the same parent
    // as "a/b/". Slashes inside a key are kept: "a//b" lies in "a//", and "a/" is not among its
    // ancestors. A key of slashes alone has an empty last component.
    const Case cases[] = {
        {"a/b/c.txt", "a/b/", {"a/b/", "a/"}, "c.txt"},
        {"a/b/", "a/", {"a/"}, "b"},
        {"a/b//", "a/", {"a/"}, "b"},
        {"a/", "", {}, "a"},
        {"c.txt", "", {}, "c.txt"},
        {"/", "", {}, ""},
        {"", "", {}, ""},
        {"a//b", "a//", {"a//"}, "b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ObjectRepository::parentPrefix(c.key), c.parent) << c.key;
        EXPECT_EQ(ObjectRepository::ancestorPrefixes(c.key), c.ancestors) << c.key;
        EXPECT_EQ(lastKeyComponent(c.key), c.last) << c.key;
    }
}

TEST_F(RepositoryTest, APageListsOneFolderLevelOfOneBucketOfOneConnection) {
    // The third key lies two levels down, so a/ and a/b/ become rows although no object bears
    // those names.
    insert({{.key = "root.txt"}, {.key = "a/x.txt"}, {.key = "a/b/c.txt"}});
    // The same folder name under another connection, and below in another bucket, would show up in
    // the a/ page if the level were looked up by its prefix alone.
    insert({{.key = "a/other.txt"}}, hour, connectionB);
    insert({{.key = "a/beta.txt"}}, hour, connectionA, "beta");
    // This listing goes in through the manager and not the repository, and its rows must be
    // readable through the same paging.
    await(manager->saveObjects({{.key = "listed.txt"}}, "gamma", connectionA, hour));

    EXPECT_EQ(pageKeys({.currentPrefix = ""}), (std::vector<std::string>{"a/", "root.txt"}));
    EXPECT_EQ(pageKeys({.currentPrefix = "a/"}), (std::vector<std::string>{"a/b/", "a/x.txt"}));
    EXPECT_EQ(pageKeys({.currentPrefix = "a/b/"}), (std::vector<std::string>{"a/b/c.txt"}));
    EXPECT_EQ(keys(page({.currentPrefix = ""}, connectionA, "gamma").objects),
              (std::vector<std::string>{"listed.txt"}))
        << "rows of a saved listing are root rows when their key has no folder";
}

TEST_F(RepositoryTest, SearchMatchesFileNameSubstringsOfTheLevelInAnyCaseTakingWildcardsLiterally) {
    // The literal holding the byte A9 is split in two because a hexadecimal escape takes in as
    // many hex digits as follow, and the b after it would be read as one of them.
    insert({{.key = "f/Report.txt"},
            {.key = "f/my rep.txt"},
            {.key = "f/100%.txt"},
            {.key = "f/a_b.txt"},
            {.key = "f/axb.txt"},
            {.key = "f/STRASSE.md"},
            {.key = "f/straße.md"},
            {.key = "f/ÉTÉ.png"},
            {.key = "f/deeper/report2.txt"},
            {.key = "f/a\xA9"
                    "b.bin"}, // not UTF-8: a lone continuation byte
            {.key = "rep-at-root.txt"}});
    struct Case {
        std::optional<std::string> search;
        std::set<std::string> expected;
    };
    // The level holds ten entries: nine files and the folder f/deeper/, implied by the report
    // inside it. The file at the root belongs to another level and is left out.
    const std::set<std::string> everything{"f/Report.txt",
                                           "f/my rep.txt",
                                           "f/100%.txt",
                                           "f/a_b.txt",
                                           "f/axb.txt",
                                           "f/STRASSE.md",
                                           "f/straße.md",
                                           "f/ÉTÉ.png",
                                           "f/deeper/",
                                           "f/a\xA9"
                                           "b.bin"};
    // Text of nothing but white space counts as no search, yet a leading space before a word is
    // part of the term: " Rep" finds "my rep.txt" and not "Report.txt". The sharp s folds to ss,
    // so "Straße" finds both spellings. "report2" finds nothing, since that file lies one level
    // deeper.
    const Case cases[] = {
        {std::nullopt, everything},
        {"", everything},
        {" \t\n", everything},
        {"REP", {"f/Report.txt", "f/my rep.txt"}},
        {" Rep", {"f/my rep.txt"}},
        {"%", {"f/100%.txt"}},
        {"_", {"f/a_b.txt"}},
        {"a_b", {"f/a_b.txt"}},
        {"Straße", {"f/STRASSE.md", "f/straße.md"}},
        {"été", {"f/ÉTÉ.png"}},
        {"deep", {"f/deeper/"}},
        {"b.bin",
         {"f/a\xA9"
          "b.bin"}},
        {"\xA9"
         "b",
         {"f/a\xA9"
          "b.bin"}},
        {"A\xA9",
         {"f/a\xA9"
          "b.bin"}},
        {"report2", {}},
        {"nothing", {}},
    };
    for (const Case& c : cases) {
        const auto result = page({.searchText = c.search, .currentPrefix = "f/"});
        // Turning the keys into a set drops order and repeats, so the total is compared separately
        // below.
        const auto found = keys(result.objects);
        EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), c.expected)
            << c.search.value_or("(none)");
        EXPECT_EQ(result.totalCount, static_cast<std::int64_t>(c.expected.size()))
            << c.search.value_or("(none)");
    }
}

TEST_F(RepositoryTest, OffsetsAndLimitsFollowTheCount) {
    std::vector<S3ObjectSummary> objects;
    for (char c = 'a'; c <= 'e'; ++c)
        objects.push_back({.key = std::string("d/") + c});
    insert(objects);
    struct Case {
        std::int64_t offset;
        std::int64_t limit;
        std::vector<std::string> expected;
        bool hasMore;
    };
    // A limit of 0 means up to the end. More rows follow when the offset plus the rows returned
    // stays below the total: 0 + 2 is less than 5, while 3 + 2 is not. An offset past the end
    // gives an empty page but still reports the total of 5.
    const Case cases[] = {
        {0, 2, {"d/a", "d/b"}, true},
        {3, 2, {"d/d", "d/e"}, false},
        {4, 2, {"d/e"}, false},
        {5, 2, {}, false},
        {99, 2, {}, false},
        {0, 0, {"d/a", "d/b", "d/c", "d/d", "d/e"}, false},
        {2, 0, {"d/c", "d/d", "d/e"}, false},
    };
    for (const Case& c : cases) {
        const auto result = page({.offset = c.offset, .limit = c.limit, .currentPrefix = "d/"});
        EXPECT_EQ(keys(result.objects), c.expected) << c.offset << "/" << c.limit;
        EXPECT_EQ(result.totalCount, 5) << c.offset << "/" << c.limit;
        EXPECT_EQ(result.hasMore, c.hasMore) << c.offset << "/" << c.limit;
    }
}

TEST_F(RepositoryTest, EveryColumnSortsBothWays) {
    const auto t = clock.now() - 24h;
    // The values differ within each column, so the order is settled without the row id. The
    // extension of b.TXT must be read without regard to case to fall between doc and zip.
    insert({{.key = "s/b.TXT", .size = 30, .lastModified = t + 1s},
            {.key = "s/A.zip", .size = 10, .lastModified = t + 3s},
            {.key = "s/c.doc", .size = 20, .lastModified = t + 2s},
            {.key = "s/m-folder/x"}});
    struct Case {
        Column column;
        std::vector<std::string> ascending;
    };
    const Case cases[] = {
        // A folder sorts among the files by the same key; the implied folder has size 0 and no date.
        {Column::name, {"s/A.zip", "s/b.TXT", "s/c.doc", "s/m-folder/"}},
        {Column::size, {"s/m-folder/", "s/A.zip", "s/c.doc", "s/b.TXT"}},
        {Column::modified, {"s/m-folder/", "s/b.TXT", "s/c.doc", "s/A.zip"}},
        // A folder has no extension, so it comes first.
        {Column::fileExtension, {"s/m-folder/", "s/c.doc", "s/b.TXT", "s/A.zip"}},
    };
    for (const Case& c : cases) {
        // Copied because the list is reversed below to give the descending expectation.
        auto expected = c.ascending;
        EXPECT_EQ(pageKeys({.sortColumn = c.column, .currentPrefix = "s/"}), expected)
            << static_cast<int>(c.column);
        std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(
            pageKeys({.sortColumn = c.column, .sortDirection = Direction::descending, .currentPrefix = "s/"}),
            expected)
            << static_cast<int>(c.column);
    }
}

// A level of a bucket still being indexed (no digest) is paged through the index of the page's order;
// every page must be the one a full sort of the level's valid rows gives, read here from the same file.
// In a bucket whose rows the search chunks hold (`chunked`: every index run that starts on an empty
// bucket), the level stays out of the type, size and date indexes, and its sorted pages are read from the
// chunks once it holds `whenRead` rows. Otherwise its rows reach those indexes when it holds `whileWritten`
// rows as it is written, or `whenRead` rows when it is first sorted; until then, and below `whenRead` rows in
// a chunked bucket, its pages are sorted from the level index.
struct OrdersFrom {
    // The row threshold in force while the batches are inserted.
    std::int64_t whileWritten;
    // The row threshold set after the inserts and before the first sorted page is read.
    std::int64_t whenRead;
    // When false, the test puts a row into the bucket before its index run, which keeps the run
    // from starting on an empty bucket.
    bool chunked;
};

// Joins the repository helpers with a parameter, so the one test body runs once for each
// OrdersFrom value listed below.
class SortedLevelTest : public RepositoryTest, public testing::WithParamInterface<OrdersFrom> {};

TEST_P(SortedLevelTest, SortedPagesOfALevelBeingIndexedMatchAFullSortOfItsRows) {
    // Has to be set before the first insert, as the threshold is consulted while rows are being
    // written.
    repository().setLevelDigestLimits({.minimumRows = GetParam().whileWritten});
    const auto t = clock.now() - 24h;
    // The generated rows are split by i % 3: 80 go into the early batch with one hour of validity
    // and 160 into the late one with two. Moving the clock by 90 minutes therefore removes a known
    // part of the level.
    std::vector<S3ObjectSummary> early, late;
    const char* extensions[] = {".txt", ".TXT", ".jpg", "", ".tar.gz", ".log"};
    // Names of other scripts than the Latin alphabet, and letters that fold to more than one.
    const char* starts[] = {"N", "n", "é", "n", "日本", "n", "STRASSE", "n", "straße"};
    for (int i = 0; i < 240; ++i) {
        // For i = 6 the key is s/STRASSE6-6.txt: the start is entry 6, the extension entry 0, and
        // i itself ends the stem, which keeps the generated keys distinct. Its size is 222 % 11 =
        // 2 times 7,770,000, or 15,540,000. Three size factors spread the rows from single bytes
        // to tens of millions.
        S3ObjectSummary object{.key = "s/" + std::string(starts[i % 9]) + std::to_string(i % 97) + "-" +
                                      std::to_string(i) + extensions[i % 6],
                               .size = (i * 37) % 11 *
                                       std::int64_t{i % 4 == 0   ? 1
                                                    : i % 4 == 1 ? 1'000
                                                                 : 7'770'000}};
        // Ties, and values both within one class of the size and date indexes and across several.
        if (i % 5 != 0)
            object.lastModified =
                t - std::chrono::hours(24 * ((i * 13) % 17) * 11) + std::chrono::seconds(i % 3);
        (i % 3 == 0 ? early : late).push_back(std::move(object));
    }
    // Adds the folder row s/sub/ to the level, while the file itself lies one level below.
    // Together with the next key it brings the level to 240 + 2 = 242 rows.
    late.push_back({.key = "s/sub/x.txt", .size = 4});
    late.push_back({.key = "s/n7-7.txt", .size = 3}); // a second row of an existing key
    // A bucket that had rows before its index run is not chunked as the run writes it.
    auto seed = [&](const std::string& bucket) {
        // The seed lies under other/, so it changes how the bucket is stored without adding a row
        // to the level s/ that is compared.
        if (!GetParam().chunked)
            await(repository().upsertObjects({{.key = "other/seed.txt"}}, bucket, connectionA, 3 * hour));
    };
    seed("alpha");
    insert(early, hour);
    insert(late, 2 * hour);
    // A row of another level in the same bucket, which must not turn up on any page of s/.
    insert({{.key = "other/n1.txt", .size = 1}});

    // A second connection to the store file, used to compute the expected pages without the
    // repository.
    SqliteConnection file(QDir(folder.path()).filePath("CacheData.sqlite").toStdString());
    // Pairs each sort column of a request with the table column that the reference query sorts by.
    const std::pair<Column, std::string> orders[] = {{Column::name, "fileNameLowercase"},
                                                     {Column::size, "size"},
                                                     {Column::modified, "lastModified"},
                                                     {Column::fileExtension, "fileExtension"}};
    struct Window {
        std::int64_t offset;
        std::int64_t limit;
    };
    // The windows are the whole level, its first page, a page from the middle, one that reaches
    // the end, and one past it. At offset 150, 92 of 242 rows remain, and 12 once the early batch
    // has expired.
    const Window windows[] = {{0, 0}, {0, 25}, {37, 50}, {150, 100}, {400, 10}};
    // Compares four columns, two directions and five windows, 40 pages in one call, with a
    // reference read from the same rows at the same clock time. The test calls it again after each
    // change to the level.
    auto compareEveryPage = [&](const char* when) {
        const std::int64_t now = CacheDatabase::encodeDate(clock.now());
        for (const auto& [column, name] : orders)
            for (const Direction direction : {Direction::ascending, Direction::descending})
                for (const Window& window : windows) {
                    const std::string dir = direction == Direction::ascending ? " ASC" : " DESC";
                    // NOT INDEXED makes SQLite scan the table and sort it, so the reference does
                    // not rest on the indexes being tested. Types are ordered by name within one
                    // extension, and the row id comes last in the direction of the sort, which
                    // makes the descending page the exact reverse.
                    SqliteStatement& sorted = file.prepare(
                        "SELECT o.key FROM CachedObject AS o NOT INDEXED JOIN ObjectScope AS s ON s.id = "
                        "o.scopeId "
                        "WHERE s.bucketName = 'alpha' AND o.currentPrefix = 's/' AND o.expiresAt > ?1 ORDER "
                        "BY o." +
                        name + dir + (column == Column::fileExtension ? ", o.fileNameLowercase" + dir : "") +
                        ", o.id" + dir + " LIMIT ?2 OFFSET ?3");
                    // SQLite reads a limit of -1 as no limit, which is what a window limit of 0
                    // stands for.
                    sorted.bind(1, now).bind(2, window.limit > 0 ? window.limit : -1).bind(3, window.offset);
                    std::vector<std::string> expected;
                    while (sorted.step())
                        expected.push_back(sorted.text(0));
                    sorted.reset();
                    SqliteStatement& count = file.prepare(
                        "SELECT count(*) FROM CachedObject AS o JOIN ObjectScope AS s ON s.id = o.scopeId "
                        "WHERE "
                        "s.bucketName = 'alpha' AND o.currentPrefix = 's/' AND o.expiresAt > ?1");
                    count.bind(1, now);
                    ASSERT_TRUE(count.step());
                    const std::int64_t total = count.int64(0);
                    count.reset();

                    const auto result = page({.offset = window.offset,
                                              .limit = window.limit,
                                              .sortColumn = column,
                                              .sortDirection = direction,
                                              .currentPrefix = "s/"});
                    const std::string label = std::string(when) + " " + name + dir + " " +
                                              std::to_string(window.offset) + "/" +
                                              std::to_string(window.limit);
                    EXPECT_EQ(keys(result.objects), expected) << label;
                    EXPECT_EQ(result.totalCount, total) << label;
                    // Computed from the rows the reference returned, so a window past the end, 400
                    // + 0 against 242, expects no further rows.
                    EXPECT_EQ(result.hasMore,
                              window.offset + static_cast<std::int64_t>(expected.size()) < total)
                        << label;
                }
    };
    // The classes that lead the size and date indexes are the expressions those indexes hold.
    for (const std::string& order :
         {std::string(cacherows::sizeClassExpression), std::string(cacherows::dateClassExpression)}) {
        // Asks SQLite how it would run a query sorted by the class expression. If the expression
        // differed from the one in the index, the index could not supply the order and the plan
        // would name a temporary B-tree.
        SqliteStatement& plan =
            file.prepare(std::string("EXPLAIN QUERY PLAN SELECT id FROM CachedObject WHERE scopeId = 1 "
                                     "AND currentPrefix = 's/'") +
                         cacherows::inOrdersTerm + " ORDER BY " + order + " DESC");
        std::string steps;
        // Column 3 of EXPLAIN QUERY PLAN holds the readable description of a step. The steps are
        // joined so that a failure prints the whole plan.
        while (plan.step())
            steps += plan.text(3) + "\n";
        plan.reset();
        EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << steps;
    }
    // Changed before the first sorted read, so with 10,000 and then 100 the level stays out of the
    // orders while written and can enter them on reading.
    repository().setLevelDigestLimits({.minimumRows = GetParam().whenRead});
    compareEveryPage("all valid");
    ASSERT_EQ(page({.currentPrefix = "s/"}).totalCount, 242); // with s/sub/ and the repeated key
    clock.advance(90min);                                     // the first batch expires
    compareEveryPage("some expired");
    // The 80 early rows are gone: 242 - 80 = 162, with the folder row s/sub/ kept because its file
    // came in the late batch.
    EXPECT_EQ(page({.currentPrefix = "s/"}).totalCount, 162);

    // Whether the pages above read the orders: a level in them has every row in them.
    const bool ordered = !GetParam().chunked && std::min(GetParam().whileWritten, GetParam().whenRead) <= 242;
    // Checks the two records of a level's state against each other: its entry in OrderedLevel and
    // the inOrders flag of its rows. An entry beside a row still flagged as outside would let a
    // sorted page lose that row.
    auto expectOrdered = [&](bool inOrders, const char* when) {
        SqliteStatement& listed = file.prepare(
            "SELECT count(*) FROM OrderedLevel WHERE currentPrefix = 's/' AND scopeId = (SELECT id FROM "
            "ObjectScope WHERE bucketName = 'alpha')");
        ASSERT_TRUE(listed.step());
        EXPECT_EQ(listed.int64(0), inOrders ? 1 : 0) << when;
        listed.reset();
        SqliteStatement& outside = file.prepare(
            "SELECT count(*) FROM CachedObject WHERE currentPrefix = 's/' AND NOT inOrders AND scopeId = "
            "(SELECT id FROM ObjectScope WHERE bucketName = 'alpha')");
        ASSERT_TRUE(outside.step());
        if (inOrders)
            EXPECT_EQ(outside.int64(0), 0) << when;
        else
            EXPECT_GT(outside.int64(0), 0) << when;
        outside.reset();
    };
    expectOrdered(ordered, "written");

    // Rows written again, written anew and deleted while the level is open, then the run's end.
    await(repository().upsertObjects(
        {{.key = "s/n3-3", .size = 7'770'000}, {.key = "s/Été-neu.txt", .size = 5, .lastModified = t}},
        "alpha", connectionA, hour));
    // These are the generated rows for i = 5 and i = 4. Both came in the late batch and are still
    // valid, so the level does lose two visible rows here.
    await(repository().deleteObject({"s/n5-5.log", "s/日本4-4.tar.gz"}, "alpha", connectionA));
    compareEveryPage("after writes");
    // Ends the index run. The pages must not change with it, and the check below expects the
    // level's place in or out of the orders to stay as it was.
    await(repository().finishIndexing("alpha", connectionA));
    compareEveryPage("finished");
    expectOrdered(ordered, "finished");

    // An index staged beside the bucket and adopted in its place, whose earlier rows expire.
    seed(ObjectRepository::stagingName("alpha"));
    // The same two batches go in under the staging name with fresh validity, so after adoption the
    // level again has 80 rows that expire first.
    insert(early, hour, connectionA, ObjectRepository::stagingName("alpha"));
    insert(late, 2 * hour, connectionA, ObjectRepository::stagingName("alpha"));
    await(repository().adoptStagedIndex("alpha", connectionA));
    compareEveryPage("adopted");
    clock.advance(90min);
    compareEveryPage("adopted, some expired");
    // The adopted rows kept their own expiry times: 90 minutes on, the early batch has run out and
    // the late one has not.
    EXPECT_EQ(page({.currentPrefix = "s/"}).totalCount, 162);
}

// The level has 242 rows, so a threshold of 10,000 is never reached, while 100 and 1 are. The pair
// of 10,000 and 100 crosses the threshold between writing and reading. Each pair runs with and
// without chunks, eight runs in all.
INSTANTIATE_TEST_SUITE_P(InOrdersOrNot, SortedLevelTest,
                         testing::Values(OrdersFrom{10'000, 10'000, false}, OrdersFrom{100, 100, false},
                                         OrdersFrom{1, 1, false}, OrdersFrom{10'000, 100, false},
                                         OrdersFrom{10'000, 10'000, true}, OrdersFrom{100, 100, true},
                                         OrdersFrom{1, 1, true}, OrdersFrom{10'000, 100, true}));

// The listing reads a date before the clock's range as its first instant, whose value was the one
// that stands for "no date": rows of both kinds, ids interleaved, must page as one sort gives them.
TEST_F(RepositoryTest, TheEarliestDateSortsAfterNoDateOnEveryPage) {
    const auto t = clock.now() - 24h;
    std::vector<S3ObjectSummary> objects;
    // Cycles through three kinds: the earliest time point, a real date and no date, ten rows of
    // each. The names start at 100 so that they all have the same length.
    for (int i = 0; i < 30; ++i) {
        S3ObjectSummary object{.key = "s/" + std::to_string(100 + i)};
        if (i % 3 == 0)
            object.lastModified = CacheDatabase::TimePoint::min();
        else if (i % 3 == 1)
            object.lastModified = t + std::chrono::seconds(i);
        objects.push_back(std::move(object));
    }
    insert(objects);
    // Built group by group: first the rows without a date, then those with the earliest one, then
    // the dated ones. Within the first two groups the values are equal, so insertion order
    // decides.
    std::vector<std::string> ascending;
    for (int i = 2; i < 30; i += 3)
        ascending.push_back("s/" + std::to_string(100 + i));
    for (int i = 0; i < 30; i += 3)
        ascending.push_back("s/" + std::to_string(100 + i));
    for (int i = 1; i < 30; i += 3)
        ascending.push_back("s/" + std::to_string(100 + i));
    for (const Direction direction : {Direction::ascending, Direction::descending}) {
        std::vector<std::string> expected = ascending;
        if (direction == Direction::descending)
            std::reverse(expected.begin(), expected.end());
        // The groups meet at positions 10 and 20. With six rows a page, offset 5 covers 5 to 10
        // and offset 15 covers 15 to 20, so each crosses a boundary, while 12 and 22 stay within
        // one group.
        for (const std::int64_t offset : {0, 5, 12, 15, 22}) {
            const auto result = page(
                {.offset = offset, .limit = 6, .sortColumn = Column::modified, .sortDirection = direction,
                 .currentPrefix = "s/"});
            // The offset and the length are both capped at what the list holds, so the iterators
            // cannot run past its end.
            const auto from = expected.begin() + std::min<std::int64_t>(offset, 30);
            EXPECT_EQ(keys(result.objects),
                      std::vector<std::string>(from, from + std::min<std::int64_t>(6, expected.end() - from)))
                << (direction == Direction::ascending ? "ascending " : "descending ") << offset;
        }
    }
    // The first name is s/100, written with the earliest time point. It reads back one nanosecond
    // later, which keeps it distinct from the value used for a missing date.
    EXPECT_EQ(page({.currentPrefix = "s/"}).objects.at(0).lastModified,
              CacheDatabase::TimePoint(std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min() + 1)));
}

TEST_F(RepositoryTest, TypeSortReadsTheExtensionAsTheFileListDoesAndOrdersOneTypeByName) {
    insert({{.key = "t/z.doc"},
            {.key = "t/a.DOC"},
            {.key = "t/archive.tar.gz"},
            {.key = "t/.env"},
            {.key = "t/trailing."},
            {.key = "t/README"},
            {.key = "t/v1.2/x"},
            {.key = "t/b.gz"}});
    // The first four have no extension: a leading dot, a missing dot, a dot at the very end, and a
    // folder whose name holds one. The rest group by the text after the last dot, in any case, so
    // archive.tar.gz stands beside b.gz.
    const std::vector<std::string> ascending{"t/.env",  "t/README", "t/trailing.",      "t/v1.2/",
                                             "t/a.DOC", "t/z.doc",  "t/archive.tar.gz", "t/b.gz"};
    EXPECT_EQ(pageKeys({.sortColumn = Column::fileExtension, .currentPrefix = "t/"}), ascending);
    // Paging the same order gives the same rows, two at a time.
    std::vector<std::string> paged;
    // Pages of two cut through the group without an extension, where a tie-break that varied
    // between requests would repeat or skip a row.
    for (std::int64_t offset = 0; offset < 8; offset += 2) {
        const auto more = pageKeys(
            {.offset = offset, .limit = 2, .sortColumn = Column::fileExtension, .currentPrefix = "t/"});
        paged.insert(paged.end(), more.begin(), more.end());
    }
    EXPECT_EQ(paged, ascending);
}

TEST_F(RepositoryTest, InsertingAddsImpliedFolderRowsOnce) {
    insert({{.key = "a/b/c.txt", .size = 4}});
    EXPECT_EQ(allKeys(), (std::multiset<std::string>{"a/", "a/b/", "a/b/c.txt"}));
    insert({{.key = "a/b/d.txt", .size = 6}});
    // Four rows: a/, a/b/ and the two files. The second batch found its folders already there and
    // added none.
    EXPECT_EQ(await(repository().hasValidObjects("alpha", connectionA)), 4);

    const auto date = clock.now() - 1h;
    // The batch names x/ itself, so that row keeps its own size and date and no empty implied row
    // is written for the folder of x/y.txt.
    insert({{.key = "x/", .size = 9, .lastModified = date}, {.key = "x/y.txt"}});
    const auto root = page({.currentPrefix = ""});
    ASSERT_EQ(keys(root.objects), (std::vector<std::string>{"a/", "x/"}));
    EXPECT_EQ(root.objects[1], (S3ObjectSummary{.key = "x/", .size = 9, .lastModified = date}));
    // The six rows are a/, a/b/, two files under it, x/ and x/y.txt, and the sizes are 4 + 6 + 9 =
    // 19.
    EXPECT_EQ(await(repository().fetchTotals("alpha", connectionA)),
              (ObjectRepository::Totals{.rowCount = 6, .totalSize = 19}));
}

// Each batch's keys, in the order written, and every row the bucket then holds: the folders above the keys
// are rows once each (a folder key of the batch stands for its own), however the keys of a folder are
// spread through the batch.
TEST_F(RepositoryTest, ImpliedFolderRowsFollowTheKeysOfEachBatch) {
    struct Case {
        std::vector<std::string> keys;
        std::multiset<std::string> rows;
    };
    // In the third case m/ comes after keys that already imply it and must still end up as one
    // row. In the fourth, "a//b" implies only "a//", so the row a/ comes from the batch's own key.
    const std::vector<Case> cases{
        {{"a/b/c/d.txt", "a/x.txt", "a/b/y.txt", "q/"},
         {"a/", "a/b/", "a/b/c/", "a/b/c/d.txt", "a/x.txt", "a/b/y.txt", "q/"}},
        {{"a/b/c", "z", "a/b/d"}, {"a/", "a/b/", "a/b/c", "a/b/d", "z"}},
        {{"m/n/", "m/n/o", "m/"}, {"m/", "m/n/", "m/n/o"}},
        {{"a//b", "a/"}, {"a/", "a//", "a//b"}},
        {{"é/ü/ß.txt", "é/ü/"}, {"é/", "é/ü/", "é/ü/ß.txt"}},
    };
    for (const Case& c : cases) {
        // Clears the bucket, so that folders left by the previous case cannot stand in for ones
        // this batch has to create.
        await(repository().deleteAllObjects("alpha", connectionA));
        std::vector<S3ObjectSummary> objects;
        for (const std::string& key : c.keys)
            objects.push_back({.key = key});
        insert(std::move(objects));
        // Because the walk goes down from the root, this also shows that each row is filed under
        // the right parent level.
        EXPECT_EQ(allKeys(), c.rows) << c.keys.front();
    }
}

// A batch goes in statements of many rows and one with the rows that are left: every row, its figures and
// its folder's tally arrive whatever the batch's size.
TEST_F(RepositoryTest, BatchesOfAnySizeKeepEveryRowAndTheirTotals) {
    // The counts lie around 64, the size of one bulk statement: one below, exactly full, one
    // above, two full and two rows over (130), and many with a remainder (1000 = 15 x 64 + 40).
    for (const int count : {1, 63, 64, 65, 130, 1000}) {
        await(repository().deleteAllObjects("alpha", connectionA));
        std::vector<S3ObjectSummary> objects;
        std::int64_t total = 0;
        for (int i = 0; i < count; ++i) {
            char key[32];
            // Zero padding makes name order the same as insertion order, so the page can be
            // compared directly with the inserted list.
            std::snprintf(key, sizeof key, "f/k%05d.bin", i);
            // Each row has a size of its own, so figures bound to the wrong row would show. For 64
            // rows the total is 3 x 2016 + 64 = 6112.
            objects.push_back({.key = key, .size = i * 3 + 1});
            total += i * 3 + 1;
        }
        insert(objects);
        const auto level = page({.currentPrefix = "f/"});
        EXPECT_EQ(level.totalCount, count);
        EXPECT_EQ(level.objects, objects) << count;
        // One row more than the files, for the implied folder f/, which adds nothing to the size.
        EXPECT_EQ(await(repository().fetchTotals("alpha", connectionA)),
                  (ObjectRepository::Totals{.rowCount = count + 1, .totalSize = total}))
            << count;
        EXPECT_EQ(page({.currentPrefix = ""}).folderFigures.at("f/").fileCount, count);
    }
}

TEST_F(RepositoryTest, InsertDuplicatesWhereUpsertUpdatesTheRowAndItsTimes) {
    insert({{.key = "k.txt", .size = 1}}, 60);
    insert({{.key = "k.txt", .size = 2}}, 60);
    EXPECT_EQ(allKeys().count("k.txt"), 2u);

    // Removes both rows of the key, so the next part starts with a single one.
    await(repository().deleteObject({"k.txt"}, "alpha", connectionA));
    insert({{.key = "k.txt", .size = 1}}, 60);
    // Counted from the insert, the row expires at 60 seconds. The upsert at 50 moves that to 110,
    // and the read at 100 finds the row only if the expiry was renewed along with its figures.
    clock.advance(50s);
    await(repository().upsertObjects({{.key = "k.txt", .size = 5, .storageClass = "STANDARD_IA"}}, "alpha",
                                     connectionA, 60));
    clock.advance(50s); // past the first expiry, inside the upsert's
    const auto result = page({.currentPrefix = ""});
    EXPECT_EQ(result.objects,
              (std::vector<S3ObjectSummary>{{.key = "k.txt", .size = 5, .storageClass = "STANDARD_IA"}}));
}

TEST_F(RepositoryTest, ExpiredRowsLeavePagesCountsAndTotalsButNotDeletes) {
    insert({{.key = "old.txt", .size = 5}}, 10);
    insert({{.key = "new.txt", .size = 7}}, 100);
    // Exactly the first row's interval. A row whose expiry equals the present no longer counts as
    // valid.
    clock.advance(10s);
    EXPECT_EQ(pageKeys({}), (std::vector<std::string>{"new.txt"}));
    EXPECT_EQ(await(repository().hasValidObjects("alpha", connectionA)), 1);
    EXPECT_EQ(await(repository().fetchTotals("alpha", connectionA)),
              (ObjectRepository::Totals{.rowCount = 1, .totalSize = 7}));

    await(repository().deleteAllObjects("alpha", connectionA));
    clock.set(clock.now() - 1h); // the expired row would be valid again, had it stayed
    // With the clock set back an hour, a row or tally left behind would be counted again, so zero
    // shows that the expired row was deleted and not just hidden.
    EXPECT_EQ(await(repository().hasValidObjects("alpha", connectionA)), 0);
    EXPECT_EQ(await(repository().fetchTotals("alpha", connectionA)), ObjectRepository::Totals{});
}

TEST_F(RepositoryTest, DeletingRemovesOnlyTheListedKeys) {
    insert({{.key = "a/"}, {.key = "a/b.txt"}, {.key = "a/c/d.txt"}, {.key = "e.txt"}});
    // Keys are matched whole: deleting a/ leaves the rows below it, and a key without a row is
    // passed over.
    await(repository().deleteObject({"a/", "a/c/d.txt", "missing"}, "alpha", connectionA));
    EXPECT_EQ(allKeys(), (std::multiset<std::string>{"e.txt"}))
        << "walking from the root no longer reaches a/";
    // The level can still be read by its prefix, and the implied row a/c/ stays although the file
    // that gave rise to it is gone.
    EXPECT_EQ(pageKeys({.currentPrefix = "a/"}), (std::vector<std::string>{"a/b.txt", "a/c/"}));
}

TEST_F(RepositoryTest, AFolderIsAnsweredFromTheIndexOnlyWhenEveryRowUnderItIsValid) {
    // In byte order the characters ., / and 0 follow each other, so a.txt sorts just before the
    // keys of a/ and a0.txt just after them. A range with a wrong bound would take one of them in.
    insert({{.key = "a/x.txt", .size = 3}, {.key = "a/b/y.txt"}, {.key = "a0.txt"}, {.key = "a.txt"}});
    insert({{.key = "a/x.txt", .size = 3}}); // a repeated row counts once
    // The folder s/ gets files of two validities, 10 seconds here and 100 below, so that it can be
    // partly expired later.
    insert({{.key = "s/"}, {.key = "s/t.txt"}}, 10);
    insert({{.key = "s/u.txt"}}, 100);
    insert({{.key = "\xc3\xa9/z"}});
    // Keeps an absent answer apart from a list, since the repository returns no value when the
    // index cannot answer for the folder.
    const auto contents = [&](const std::string& folder) {
        const auto found = await(repository().fetchFolderContents(folder, "alpha", connectionA));
        return found ? std::optional(keys(*found)) : std::nullopt;
    };
    using Keys = std::vector<std::string>;
    // The answer holds the folder's own row and the folders inside it, in key order, and a/x.txt
    // once although it has two rows.
    EXPECT_EQ(contents("a/"), (Keys{"a/", "a/b/", "a/b/y.txt", "a/x.txt"}));
    EXPECT_EQ(contents("a/b/"), (Keys{"a/b/", "a/b/y.txt"}));
    EXPECT_EQ(contents("\xc3\xa9/"), (Keys{"\xc3\xa9/", "\xc3\xa9/z"}));
    EXPECT_EQ(contents("q/"), std::nullopt) << "a folder the index does not hold";
    EXPECT_EQ(await(repository().fetchFolderContents("a/", "alpha", connectionB)), std::nullopt);
    EXPECT_EQ(contents("s/"), (Keys{"s/", "s/t.txt", "s/u.txt"}));
    clock.advance(10s);
    // s/u.txt is still valid, but a list without s/t.txt would look complete to the caller, so no
    // list is given at all.
    EXPECT_EQ(contents("s/"), std::nullopt) << "a row under it has expired";
}

TEST_F(RepositoryTest, RenamingReKeysRowsWithoutAddingFolders) {
    const auto date = clock.now() - 2h;
    insert({{.key = "a/b.txt", .size = 3, .lastModified = date, .storageClass = "GLACIER"}});
    await(repository().renameObject("a/b.txt", "c/B.txt", "alpha", connectionA));
    // Renaming a key that has no row must not create one: x.txt is absent from the root page read
    // below.
    await(repository().renameObject("no/such.txt", "x.txt", "alpha", connectionA));
    EXPECT_EQ(page({.currentPrefix = "c/"}).objects,
              (std::vector<S3ObjectSummary>{
                  {.key = "c/B.txt", .size = 3, .lastModified = date, .storageClass = "GLACIER"}}));
    // The search has to find the new name, so the stored lower-case name must change together with
    // the key.
    EXPECT_EQ(pageKeys({.searchText = "b.t", .currentPrefix = "c/"}), (std::vector<std::string>{"c/B.txt"}));
    EXPECT_EQ(pageKeys({}), (std::vector<std::string>{"a/"})) << "no row for c/";

    // A later pair sees the earlier re-keys.
    await(repository().renameObjects({{"c/B.txt", "d/one.txt"}, {"d/one.txt", "d/two.txt"}}, "alpha",
                                     connectionA));
    // The pairs are applied in order, so the row goes from c/B.txt to d/one.txt and then on to
    // d/two.txt, leaving nothing at the middle name.
    EXPECT_EQ(pageKeys({.currentPrefix = "d/"}), (std::vector<std::string>{"d/two.txt"}));
}

TEST_F(RepositoryTest, RenamingAFolderMovesItsOwnRowAndTheFoldersInsideIt) {
    insert({{.key = "keep.txt"}, {.key = "docs/a.txt", .size = 1}, {.key = "docs/sub/b.txt", .size = 2}});
    // Unlike renaming single objects, this also carries over the folder rows, so papers/ can be
    // reached from the root without another listing.
    await(repository().renameFolder("docs/", "papers/", "alpha", connectionA, hour));
    EXPECT_EQ(pageKeys({}), (std::vector<std::string>{"keep.txt", "papers/"}));
    EXPECT_EQ(pageKeys({.currentPrefix = "papers/"}),
              (std::vector<std::string>{"papers/a.txt", "papers/sub/"}));
    EXPECT_EQ(pageKeys({.currentPrefix = "papers/sub/"}), (std::vector<std::string>{"papers/sub/b.txt"}));
    EXPECT_EQ(pageKeys({.currentPrefix = "docs/"}), std::vector<std::string>{});
    // Five rows before and after: keep.txt, the folder and its subfolder, and two files of sizes 1
    // and 2.
    EXPECT_EQ(await(repository().fetchTotals("alpha", connectionA)), (ObjectRepository::Totals{5, 3}));
}

TEST_F(RepositoryTest, ASubfolderSearchFindsNamesAtEveryDepthBelowTheLevel) {
    // reports/x.txt tests what is matched: its folder name contains the term and is found, while
    // the file is not, because the search looks at the last component and not the whole key.
    insert({{.key = "report.txt"},
            {.key = "docs/report-1.txt"},
            {.key = "docs/sub/report-2.txt"},
            {.key = "docs/other.txt"},
            {.key = "reports/x.txt"}});
    struct Case {
        std::string prefix;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"", {"docs/report-1.txt", "docs/sub/report-2.txt", "report.txt", "reports/"}},
        {"docs/", {"docs/report-1.txt", "docs/sub/report-2.txt"}},
        {"docs/sub/", {"docs/sub/report-2.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        const auto result =
            page({.searchText = "REPORT", .currentPrefix = c.prefix, .searchSubfolders = true});
        // Sorted here because only the set of matches matters in this test; the order of such
        // pages has its own test below.
        std::vector<std::string> found = keys(result.objects);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.expected);
        EXPECT_EQ(result.totalCount, static_cast<std::int64_t>(c.expected.size()));
    }
}

// A search through the subtree orders and pages its matches from every depth as a level's own page does:
// equal values by row, a missing date first, one type by name, and the same in reverse.
TEST_F(RepositoryTest, ASubfolderSearchSortsAndPagesItsMatchesInEveryOrder) {
    const auto t = clock.now() - 24h;
    // a/x.TXT and a/b/y.txt share a size, and z.log and w.txt share a date, each pair lying at
    // different depths. The key in a2/ starts with the same letter but lies outside a/.
    insert({{.key = "a/x.TXT", .size = 5, .lastModified = t + 2s},
            {.key = "a/b/y.txt", .size = 5},
            {.key = "a/b/c/z.log", .size = 1, .lastModified = t + 1s},
            {.key = "a/w.txt", .size = 9, .lastModified = t + 1s},
            {.key = "a2/x.txt", .size = 3}});
    struct Case {
        Column column;
        std::vector<std::string> ascending;
    };
    // Equal sizes and equal dates follow insertion order, so x.TXT precedes y.txt and z.log
    // precedes w.txt. Under the extension, log comes before txt, and the three txt files then go
    // by name.
    const Case cases[] = {
        {Column::name, {"a/w.txt", "a/x.TXT", "a/b/y.txt", "a/b/c/z.log"}},
        {Column::size, {"a/b/c/z.log", "a/x.TXT", "a/b/y.txt", "a/w.txt"}},
        {Column::modified, {"a/b/y.txt", "a/b/c/z.log", "a/w.txt", "a/x.TXT"}},
        {Column::fileExtension, {"a/b/c/z.log", "a/w.txt", "a/x.TXT", "a/b/y.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.column));
        auto expected = c.ascending;
        // A dot occurs in each file name here but not in the folder names b and c, so the matches
        // are exactly the four files.
        Page request{
            .sortColumn = c.column, .searchText = ".", .currentPrefix = "a/", .searchSubfolders = true};
        EXPECT_EQ(pageKeys(request), expected);
        request.offset = 1;
        request.limit = 2;
        const auto window = page(request);
        // Offset 1 with limit 2 takes the middle two of four, and 1 + 2 is below 4, so one more
        // row follows.
        EXPECT_EQ(keys(window.objects), (std::vector<std::string>{expected[1], expected[2]}));
        EXPECT_EQ(window.totalCount, 4);
        EXPECT_TRUE(window.hasMore);
        std::reverse(expected.begin(), expected.end());
        request.offset = 0;
        request.limit = 0;
        request.sortDirection = Direction::descending;
        EXPECT_EQ(pageKeys(request), expected);
    }
}

TEST_F(RepositoryTest, AStagedIndexReplacesTheBucketsRowsOnlyWhenAdopted) {
    insert({{.key = "old.txt"}});
    // Written under the staging name, these rows form an index of their own, and the bucket keeps
    // answering from its old rows until the adoption.
    insert({{.key = "new.txt"}, {.key = "n/e.txt"}}, hour, connectionA,
           ObjectRepository::stagingName("alpha"));
    EXPECT_EQ(pageKeys({}), (std::vector<std::string>{"old.txt"}));
    await(repository().adoptStagedIndex("alpha", connectionA));
    EXPECT_EQ(pageKeys({}), (std::vector<std::string>{"n/", "new.txt"}));
    // Adoption moves the rows and leaves no copy under the staging name, which is why a second
    // adoption has nothing to bring in.
    EXPECT_EQ(await(repository().hasValidObjects(ObjectRepository::stagingName("alpha"), connectionA)), 0);
    // Nothing staged: the rows stay.
    await(repository().adoptStagedIndex("alpha", connectionA));
    // The three rows are n/, n/e.txt and new.txt. An adoption with nothing staged must not empty
    // the bucket.
    EXPECT_EQ(await(repository().hasValidObjects("alpha", connectionA)), 3);
}

TEST_F(RepositoryTest, MovingAnImpliedFolderReKeysItsObjectsAndRewritesItsFolders) {
    // No object is named docs/ or docs/sub/; both exist as implied rows only, so the plan below
    // has no entry for them.
    insert({{.key = "keep/x.txt"}, {.key = "docs/a.txt", .size = 1}, {.key = "docs/sub/b.txt", .size = 2}});
    const S3MovePlan plan{
        .bucket = "alpha",
        .entries = {
            {.source = {.key = "docs/a.txt", .size = 1}, .destinationKey = "archive/docs/a.txt"},
            {.source = {.key = "docs/sub/b.txt", .size = 2}, .destinationKey = "archive/docs/sub/b.txt"}}};
    // The moved item names the folder, which tells the cache to drop its rows, while the plan's
    // entries re-key the files.
    await(repository().applyMovePlan(plan, {{.key = "docs/", .isFolder = true}}, "alpha", connectionA, hour));
    // Folder rows appear for each level of the new path, archive/ included, and neither docs/ nor
    // docs/sub/ remains.
    EXPECT_EQ(allKeys(), (std::multiset<std::string>{"keep/", "keep/x.txt", "archive/", "archive/docs/",
                                                     "archive/docs/a.txt", "archive/docs/sub/",
                                                     "archive/docs/sub/b.txt"}));
}

TEST_F(RepositoryTest, AMovedObjectWithoutARowGetsOneAndReplacedDestinationsGo) {
    // Only one destination has a row beforehand, with a long validity of 500 seconds and a size
    // that the move has to replace.
    insert({{.key = "dest/b.txt", .size = 99}}, 500);
    const S3MovePlan plan{
        .entries = {{.source = {.key = "src/a.txt", .size = 4}, .destinationKey = "dest/a.txt"},
                    {.source = {.key = "src/b.txt", .size = 5}, .destinationKey = "dest/b.txt"}}};
    await(repository().applyMovePlan(plan, {{.key = "src/a.txt"}, {.key = "src/b.txt"}}, "alpha", connectionA,
                                     60));
    // The move was given 60 seconds, so at 100 its rows are still readable only because they took
    // over the 500 seconds of the replaced row.
    clock.advance(100s); // new rows take the latest expiry of the rows the move touched
    EXPECT_EQ(
        page({.currentPrefix = "dest/"}).objects,
        (std::vector<S3ObjectSummary>{{.key = "dest/a.txt", .size = 4}, {.key = "dest/b.txt", .size = 5}}));
}

TEST_F(RepositoryTest, AnEmptyPlanOnlyDropsAMovedFoldersOwnRows) {
    insert({{.key = "f/"}, {.key = "g.txt"}});
    // With no entries in the plan, an item that is not a folder changes nothing, so g.txt keeps
    // its row.
    await(repository().applyMovePlan({}, {{.key = "g.txt"}}, "alpha", connectionA, hour));
    EXPECT_EQ(allKeys(), (std::multiset<std::string>{"f/", "g.txt"}));
    // The folder is named without its slash and the row f/ still goes, so the slash is supplied
    // for items marked as folders.
    await(repository().applyMovePlan({}, {{.key = "f", .isFolder = true}}, "alpha", connectionA, hour));
    EXPECT_EQ(allKeys(), (std::multiset<std::string>{"g.txt"}));
}

TEST_F(RepositoryTest, TotalsOfSizesBeyondTheRangeHoldAtItsTopAndLeaveWithTheirRows) {
    // A listing's sizes are refused beyond 5 TiB; these come from elsewhere (an older store, a bug) and
    // must still neither overflow nor turn the tallies into other numbers.
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        std::int64_t size;
        int count; // the first 64 go in as one bulk insert, the rest one by one
        std::int64_t total;
    };
    // The first total fits the range and must be exact. In the last case each size is 2 to the
    // power 62, so the second row already takes the sum one past the largest value, where it has
    // to stay.
    const Case cases[] = {
        {"largest objects", 5497558138880, 70, 70 * std::int64_t{5497558138880}},
        {"two huge", most, 2, most},
        {"bulk of huge", most / 2 + 1, 66, most},
    };
    for (const Case& c : cases) {
        std::vector<S3ObjectSummary> objects;
        for (int i = 0; i < c.count; ++i)
            objects.push_back({.key = "f/" + std::to_string(i), .size = c.size});
        insert(objects);
        EXPECT_EQ(await(repository().fetchTotals("alpha", connectionA)),
                  (ObjectRepository::Totals{.rowCount = c.count + 1, .totalSize = c.total}))
            << c.name;
        EXPECT_EQ(page({.limit = 1, .currentPrefix = "f/"}).totalCount, c.count) << c.name;
        std::vector<std::string> keys;
        for (const auto& object : objects)
            keys.push_back(object.key);
        // The implied folder has to be named as well, since deleting its files leaves its row in
        // place.
        keys.push_back("f/");
        await(repository().deleteObject(keys, "alpha", connectionA));
        // A total held at the top no longer equals the sum of its rows, so subtracting the deleted
        // sizes one by one would not get back to zero.
        EXPECT_EQ(await(repository().fetchTotals("alpha", connectionA)), ObjectRepository::Totals{}) << c.name;
    }
}

TEST_F(RepositoryTest, CountsAndTotalsStayEqualToTheRowsThroughEveryKindOfWrite) {
    // Counts and totals are kept per folder level and expiry time beside the rows; recount the rows
    // themselves and compare.
    auto expectTotalsMatchRows = [&](const char* step) {
        // Opened anew for each step, so the recount reads the file as the last awaited write left
        // it.
        SqliteConnection db(manager->storeFilePath().toStdString());
        SqliteStatement& query = db.prepare("SELECT count(*), coalesce(sum(o.size), 0) FROM CachedObject o "
                                            "JOIN ObjectScope s ON s.id = o.scopeId "
                                            "WHERE s.bucketName = 'alpha' AND o.expiresAt > ?1");
        query.bind(1, CacheDatabase::encodeDate(clock.now()));
        ASSERT_TRUE(query.step());
        const ObjectRepository::Totals rows{.rowCount = query.int64(0), .totalSize = query.int64(1)};
        query.reset();
        EXPECT_EQ(await(repository().fetchTotals("alpha", connectionA)), rows) << step;
        EXPECT_EQ(await(repository().hasValidObjects("alpha", connectionA)), rows.rowCount) << step;
        // Covers the levels the steps below write to, including some that are empty at first. A
        // limit of 1 is enough, because the total does not depend on the page's length.
        for (const char* level : {"", "a/", "b/", "c/", "d/", "e/", "bulk/", "x/"}) {
            SqliteStatement& levelQuery =
                db.prepare("SELECT count(*) FROM CachedObject o JOIN ObjectScope s ON s.id = o.scopeId "
                           "WHERE s.bucketName = 'alpha' AND o.expiresAt > ?1 AND o.currentPrefix = ?2");
            levelQuery.bind(1, CacheDatabase::encodeDate(clock.now())).bind(2, std::string_view(level));
            ASSERT_TRUE(levelQuery.step());
            EXPECT_EQ(page({.limit = 1, .currentPrefix = level}).totalCount, levelQuery.int64(0))
                << step << " at level '" << level << "'";
            levelQuery.reset();
        }
        // Each folder's figures, as the rows under it give them.
        for (const auto& [folder, figures] : page({}).folderFigures) {
            // Turns "a/" into "a0", the first text after the keys that start with the folder,
            // since 0 is the byte after the slash. Keys strictly between the two are the rows
            // below the folder, without its own row.
            std::string end = folder;
            end.back() = '0';
            // Folder rows add their size but are not counted as files. The date is the maximum
            // over the rows with one, and NULL when there is none or no row at all.
            SqliteStatement& under = db.prepare(
                "SELECT coalesce(sum(NOT o.isFolder), 0), coalesce(sum(o.size), 0), max(o.lastModified) FROM "
                "CachedObject o JOIN ObjectScope s ON s.id = o.scopeId WHERE s.bucketName = 'alpha' AND "
                "o.expiresAt > ?1 AND o.key > ?2 AND o.key < ?3");
            under.bind(1, CacheDatabase::encodeDate(clock.now()))
                .bind(2, std::string_view(folder))
                .bind(3, std::string_view(end));
            ASSERT_TRUE(under.step());
            const ObjectRepository::FolderFigures rows{
                .fileCount = under.int64(0),
                .totalSize = under.int64(1),
                .latestModified = under.isNull(2) ? std::nullopt
                                                  : std::optional(CacheDatabase::decodeDate(under.int64(2)))};
            under.reset();
            EXPECT_EQ(figures, rows) << step << " for folder " << folder;
        }
    };
    // The start is captured once, so the file dates stay put while the steps move the clock.
    const auto at = [start = clock.now() - 24h](int minute) { return start + std::chrono::minutes(minute); };
    std::vector<S3ObjectSummary> bulk; // more than one statement's worth of rows
    // 130 rows fill two statements of 64 and leave two over, so both ways of writing rows feed the
    // tallies.
    for (int i = 0; i < 130; ++i)
        bulk.push_back({.key = "bulk/" + std::to_string(i), .size = i, .lastModified = at(i % 7)});
    insert(std::move(bulk), 40);
    // The newest rows of a/ and b/ leave while others of their level and expiry stay.
    insert({{.key = "a/1", .size = 1, .lastModified = at(3)},
            {.key = "a/2", .size = 2, .lastModified = at(9)},
            {.key = "a/5", .size = 5, .lastModified = at(6)},
            {.key = "b/3", .size = 3, .lastModified = at(8)},
            {.key = "b/6", .size = 6, .lastModified = at(2)}},
           100);
    // A second row for a/1 with another expiry, so one key now counts in two expiry groups of its
    // level.
    insert({{.key = "a/1", .size = 10, .lastModified = at(4)}}, 50);
    expectTotalsMatchRows("inserts");
    clock.advance(10s);
    await(repository().upsertObjects({{.key = "a/1", .size = 7}, {.key = "c/4", .size = 4}}, "alpha",
                                     connectionA, 20));
    expectTotalsMatchRows("upserts");
    // a/2 has the latest date of a/, and on the next line b/3 has the latest of b/. Their folders
    // have to fall back to an older file's date.
    await(repository().deleteObject({"a/2", "missing"}, "alpha", connectionA));
    await(repository().renameObjects({{"b/3", "d/3"}}, "alpha", connectionA));
    expectTotalsMatchRows("delete and rename");
    // The first entry lands on a key that already has a row, and the second has no row at its
    // source, so the move must both replace a row and create one.
    const S3MovePlan plan{.entries = {{.source = {.key = "a/1", .size = 7}, .destinationKey = "c/4"},
                                      {.source = {.key = "z/9", .size = 9}, .destinationKey = "e/9"}}};
    await(repository().applyMovePlan(plan, {{.key = "a/", .isFolder = true}}, "alpha", connectionA, 30));
    expectTotalsMatchRows("move");
    // This brings the clock to 35 seconds from the start. A 20 second validity given at second 10
    // ended at 30, while the bulk rows last until 40. No write happens here, so the tallies have
    // to follow the clock alone.
    clock.advance(25s);
    expectTotalsMatchRows("after some rows expired");
    await(manager->saveObjects({{.key = "x/y", .size = 5}}, "alpha", connectionA, 100));
    expectTotalsMatchRows("listing save");
    // With no rows left the recount gives zeros, so a tally that outlived its rows would show
    // here.
    await(repository().deleteAllObjects("alpha", connectionA));
    expectTotalsMatchRows("delete all");
}

TEST_F(RepositoryTest, EveryFolderOfAPageCarriesItsFiguresHoweverManyRowsLieUnderIt) {
    // 25,000 files under the folders of one page, each folder written as one page of an index run: a
    // quarter of its files one level deeper, one folder without any date, one with nothing under it.
    const auto start = clock.now() - 400 * 24h;
    // Filled by the loop alongside the rows, so the expected figures come from the same values as
    // the insert and not from the store.
    std::map<std::string, ObjectRepository::FolderFigures> expected;
    for (int folder = 0; folder < 25; ++folder) {
        const std::string name = "f" + std::to_string(100 + folder) + "/";
        ObjectRepository::FolderFigures& figures = expected[name];
        std::vector<S3ObjectSummary> objects;
        for (int i = 0; i < 1000; ++i) {
            // Every fourth file goes into deep/, 250 of each 1,000, so a folder's figures must add
            // up more than its own level. For folder 1 and i = 0 the size is 7,919,000 % 100,000 =
            // 19,000.
            S3ObjectSummary object{.key = name + (i % 4 == 0 ? "deep/" : "") + "k" + std::to_string(i),
                                   .size = (folder * 1000 + i) * 7919 % 100'000};
            // Folder 7 gets no dates at all and must report none. For the others the offset stays
            // under 500,000 minutes, about 347 days, which keeps the dates before the present.
            if (folder != 7)
                object.lastModified = start + std::chrono::minutes((i * 104'729 + folder * 31) % 500'000);
            figures.fileCount += 1;
            figures.totalSize += object.size;
            if (object.lastModified)
                figures.latestModified = std::max(figures.latestModified.value_or(*object.lastModified),
                                                  *object.lastModified);
            objects.push_back(std::move(object));
        }
        insert(std::move(objects));
    }
    insert({{.key = "empty/"}});
    // A folder without files still has an entry on the page, with zeros and no date.
    expected["empty/"] = {};
    EXPECT_EQ(page({}).folderFigures, expected);
    // Only the folders on the page carry figures: three rows from the end of the name order give
    // f124/, f123/ and f122/.
    EXPECT_EQ(page({.limit = 3, .sortDirection = Direction::descending}).folderFigures,
              (std::map<std::string, ObjectRepository::FolderFigures>{
                  {"f124/", expected["f124/"]}, {"f123/", expected["f123/"]}, {"f122/", expected["f122/"]}}));
}

TEST_F(RepositoryTest, AFoldersNewestDateFallsBackWhenItsNewestFileLeaves) {
    // d/ holds d/a (minute 10), d/b (30), d/e/c (20) and d/e/n (40, the newest); every case takes the newest
    // out of its level in its own way.
    const auto start = clock.now() - 24h;
    const auto at = [&](int minute) { return start + std::chrono::minutes(minute); };
    struct Case {
        const char* name;
        std::function<void(const std::string& bucket)> change;
        // The sizes are 1, 2, 4 and 8, so a total shows which files were counted: 7 is everything
        // but d/e/n, and 5 is d/a and d/e/c.
        ObjectRepository::FolderFigures figures; // of d/ afterwards
    };
    const Case cases[] = {
        {"the newest file deleted",
         [&](const std::string& bucket) { await(repository().deleteObject({"d/e/n"}, bucket, connectionA)); },
         {.fileCount = 3, .totalSize = 7, .latestModified = at(30)}},
        {"the two newest files deleted at once",
         [&](const std::string& bucket) {
             // With minutes 40 and 30 both gone, the newest left is d/e/c at 20, one level deeper,
             // so the fallback has to look below the folder's own level.
             await(repository().deleteObject({"d/e/n", "d/b"}, bucket, connectionA));
         },
         {.fileCount = 2, .totalSize = 5, .latestModified = at(20)}},
        {"the newest file replaced by an older one",
         [&](const std::string& bucket) {
             // The file stays but its date drops to minute 5, so d/b at 30 becomes the newest. The
             // total becomes 1 + 2 + 4 + 16 = 23.
             await(repository().upsertObjects({{.key = "d/e/n", .size = 16, .lastModified = at(5)}}, bucket,
                                              connectionA, hour));
         },
         {.fileCount = 4, .totalSize = 23, .latestModified = at(30)}},
        {"the newest file renamed out of the folder",
         [&](const std::string& bucket) {
             await(repository().renameObjects({{"d/e/n", "x/n"}}, bucket, connectionA));
         },
         {.fileCount = 3, .totalSize = 7, .latestModified = at(30)}},
        {"the newest file moved out of the folder",
         [&](const std::string& bucket) {
             const S3MovePlan plan{.entries = {{.source = {.key = "d/e/n", .size = 8}, .destinationKey = "x/n"}}};
             await(repository().applyMovePlan(plan, {{.key = "d/e/n"}}, bucket, connectionA, hour));
         },
         {.fileCount = 3, .totalSize = 7, .latestModified = at(30)}},
        {"the newest file's folder renamed out of the folder",
         [&](const std::string& bucket) {
             // Takes d/e/c along with the newest file, leaving d/a and d/b with a total of 3.
             await(repository().renameFolder("d/e/", "x/e/", bucket, connectionA, hour));
         },
         {.fileCount = 2, .totalSize = 3, .latestModified = at(30)}},
        {"a newer file whose row expired",
         [&](const std::string& bucket) {
             // This file lives for 60 seconds and the clock then moves two minutes. The four files
             // inserted for an hour stay, so the figures return to 15 bytes and minute 40.
             insert({{.key = "d/e/z", .size = 32, .lastModified = at(50)}}, 60, connectionA, bucket);
             clock.advance(2min);
         },
         {.fileCount = 4, .totalSize = 15, .latestModified = at(40)}},
    };
    for (const Case& c : cases) {
        // Each case gets a bucket named after its position in the array, so the changes of one
        // case cannot reach the figures of the next.
        const std::string bucket = std::string("bucket-") + std::to_string(&c - cases);
        insert({{.key = "d/a", .size = 1, .lastModified = at(10)},
                {.key = "d/b", .size = 2, .lastModified = at(30)},
                {.key = "d/e/c", .size = 4, .lastModified = at(20)},
                {.key = "d/e/n", .size = 8, .lastModified = at(40)}},
               hour, connectionA, bucket);
        c.change(bucket);
        EXPECT_EQ(page({}, connectionA, bucket).folderFigures.at("d/"), c.figures) << c.name;
    }
}
