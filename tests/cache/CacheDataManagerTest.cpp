/*
 * Exercises the cache of bucket lists, object rows and metrics, kept in one SQLite file, through
 * futures that the tests await. Tests on the CacheTest fixture share its manager and a clock moved
 * by hand, so expiry is checked to the nanosecond without waiting. Others make their own folder
 * and manager, and where a fault or an older schema is needed they change the same file through a
 * plain SqliteConnection. In the schema tests that connection is closed before the manager opens
 * the store, since opening is what upgrades it. Two kinds of object rows matter throughout: those
 * of a saved listing, which fetchObjects returns, and those of an index run, which it does not.
 */
#include "CacheTestSupport.h"

#include "app/cache/CacheDatabase.h"
#include "app/cache/CacheStoreError.h"
#include "app/cache/ObjectRepository.h"
#include "app/storage/S3MovePlan.h"
#include "services/GuiTestApplication.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <set>

#include <gtest/gtest.h>

using namespace ferrowyn;
using namespace ferrowyn::test;
using core::Uuid;

namespace {

// The version-one store below spells these sixteen bytes out as blob literals in its SQL. Changing
// this id without changing them would leave the migrated rows belonging to no connection the test
// asks for.
const Uuid connectionA = *Uuid::parse("6F1C2A3E-9B7D-4C21-8A5E-0123456789AB");
const Uuid connectionB = *Uuid::parse("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");

// Keeps the order of the summaries, so a comparison with a literal vector checks the order of the
// rows as well as which ones are there.
std::vector<std::string> names(const std::vector<S3BucketSummary>& buckets) {
    std::vector<std::string> result;
    for (const auto& bucket : buckets)
        result.push_back(bucket.name);
    return result;
}

// Like names(), keeps the order it is given; the page tests rely on this to compare sort orders.
std::vector<std::string> keys(const std::vector<S3ObjectSummary>& objects) {
    std::vector<std::string> result;
    for (const auto& object : objects)
        result.push_back(object.key);
    return result;
}

// Makes every insert of an object row with this key fail, through a second connection to the file.
void failInsertsOfKey(const QString& storePath, const std::string& key) {
    // The trigger is part of the schema, not a TEMP one, so it also acts on the manager's own
    // connection and stays for the rest of the test. RAISE(ABORT) undoes just the failing
    // statement and leaves the transaction open, so earlier statements go away only if the code
    // under test rolls back. The key is pasted into the SQL and must hold no single quote; the
    // fixed trigger name allows one call per store.
    SqliteConnection db(storePath.toStdString());
    db.exec(("CREATE TRIGGER failInsert BEFORE INSERT ON CachedObject WHEN NEW.key = '" + key +
             "' BEGIN SELECT RAISE(ABORT, 'injected failure'); END")
                .c_str());
}

} // namespace

// A row saved at t0 for 60 s is served at t0 + 59.999999999 s and is gone at t0 + 60 s exactly:
// the expiry instant itself already counts as expired.
TEST_F(CacheTest, ARowExpiresWhenItsExpiryIsReachedNotAfter) {
    await(manager->saveBuckets({{.name = "alpha"}}, connectionA, 60));
    clock.advance(60s - 1ns);
    EXPECT_TRUE(await(manager->fetchBuckets(connectionA)).has_value());
    clock.advance(1ns);
    EXPECT_FALSE(await(manager->fetchBuckets(connectionA)).has_value());

    // The clock already stands at t0 + 60 s here, so these objects run out at t0 + 120 s. The
    // single step of 60 s lands on that instant.
    await(manager->saveObjects({{.key = "a.txt"}}, "alpha", connectionA, 60));
    clock.advance(60s);
    EXPECT_FALSE(await(manager->fetchObjects(connectionA, "alpha")).has_value());
}

// Saving an empty list leaves nothing behind that tells it from a list never saved. A caller
// therefore gets no value in both cases and cannot read "no buckets" out of the cache.
TEST_F(CacheTest, ABucketListIsAbsentRatherThanEmptyWithoutValidRows) {
    EXPECT_EQ(await(manager->fetchBuckets(connectionA)), std::nullopt);
    await(manager->saveBuckets({}, connectionA, 60));
    EXPECT_EQ(await(manager->fetchBuckets(connectionA)), std::nullopt);
    await(manager->saveObjects({}, "alpha", connectionA, 60));
    EXPECT_EQ(await(manager->fetchObjects(connectionA, "alpha")), std::nullopt);
}

// With the first save at t0, beta expires at t0 + 100 s. The second save at t0 + 50 s names only
// alpha and moves it to t0 + 150 s, without deleting beta. At t0 + 110 s alpha is therefore the
// one bucket left.
TEST_F(CacheTest, SavingBucketsUpsertsOneRowPerBucketAndLeavesOthersToTheirExpiry) {
    const auto created = clock.now() - 24h;
    // Alpha is listed twice in one save, which must end as one row and not break on a uniqueness
    // rule. Only its first entry has a creation date, so a date that survived would show up in the
    // check below.
    await(manager->saveBuckets(
        {{.name = "alpha", .creationDate = created}, {.name = "beta"}, {.name = "alpha"}}, connectionA, 100));
    clock.advance(50s);
    await(manager->saveBuckets({{.name = "alpha"}}, connectionA, 100));

    auto buckets = await(manager->fetchBuckets(connectionA));
    ASSERT_TRUE(buckets);
    EXPECT_EQ(names(*buckets), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ((*buckets)[0].creationDate, std::nullopt) << "the later save's summary wins";

    clock.advance(60s); // beta expired with its first save, alpha moved forward
    buckets = await(manager->fetchBuckets(connectionA));
    ASSERT_TRUE(buckets);
    EXPECT_EQ(names(*buckets), (std::vector<std::string>{"alpha"}));
}

// The summary is saved with an ETag and restore state set, and the expected one leaves those
// fields at their defaults, so equality proves that they were dropped. Size, modification date and
// storage class must come back.
TEST_F(CacheTest, AnObjectSnapshotReadsBackWithoutETagOrRestoreStateAndWithItsTimes) {
    const auto t0 = clock.now();
    const auto modified = t0 - 3h;
    await(manager->saveObjects({{.key = "docs/a.txt",
                                 .size = 12,
                                 .lastModified = modified,
                                 .storageClass = "GLACIER",
                                 .eTag = "\"abc\"",
                                 .restoreInProgress = true,
                                 .restoreExpiryDate = t0},
                                {.key = "b.txt", .size = 3}},
                               "alpha", connectionA, 3600));
    clock.advance(10s);
    // A later write of one row gives the snapshot the latest cachedAt and the earliest expiresAt.
    await(
        manager->objectRepository().upsertObjects({{.key = "b.txt", .size = 4}}, "alpha", connectionA, 7200));

    auto snapshot = await(manager->fetchObjects(connectionA, "alpha"));
    ASSERT_TRUE(snapshot);
    // The rows come back in the order they were saved, not in key order: docs/a.txt stands before
    // b.txt. The size of 4 shows that the single-row write replaced the saved 3.
    EXPECT_EQ(snapshot->objects,
              (std::vector<S3ObjectSummary>{
                  {.key = "docs/a.txt", .size = 12, .lastModified = modified, .storageClass = "GLACIER"},
                  {.key = "b.txt", .size = 4}}))
        << "the implied folder docs/ is a row for database pages, not part of the listing";
    // b.txt was written at t0 + 10 s for 7200 s and so lasts to t0 + 7210 s, while docs/a.txt was
    // written at t0 and lasts to t0 + 3600 s. The snapshot takes the newer write time and the
    // sooner expiry, each from a different row.
    EXPECT_EQ(snapshot->cachedAt, t0 + 10s);
    EXPECT_EQ(snapshot->expiresAt, t0 + 3600s);

    // Once the snapshot's own expiry is reached it shrinks rather than disappears: docs/a.txt is
    // out, and b.txt still has 3610 s to go. A caller can thus be handed part of a listing after
    // its earliest expiry.
    clock.set(t0 + 3600s);
    snapshot = await(manager->fetchObjects(connectionA, "alpha"));
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(keys(snapshot->objects), (std::vector<std::string>{"b.txt"}));
}

// The saved listing names no folder, yet the root page shows "a/", because saving a/b/c.txt also
// writes rows for the folders its key implies. A page holds the direct children of its prefix, so
// the file itself appears only under "a/b/".
TEST_F(CacheTest, ASavedListingCarriesFolderColumnsSoPagesSeeItsFolders) {
    await(manager->saveObjects({{.key = "a/b/c.txt", .size = 5}, {.key = "top.txt", .size = 1}}, "alpha",
                               connectionA, 3600));
    auto& repository = manager->objectRepository();
    const auto root = await(repository.fetchPage("alpha", connectionA, {.currentPrefix = ""}));
    EXPECT_EQ(keys(root.objects), (std::vector<std::string>{"a/", "top.txt"}));
    const auto inner = await(repository.fetchPage("alpha", connectionA, {.currentPrefix = "a/b/"}));
    EXPECT_EQ(keys(inner.objects), (std::vector<std::string>{"a/b/c.txt"}));
}

TEST_F(CacheTest, IndexRowsAreNeverReadBackAsTheBucketsListing) {
    // An index run that stopped part-way must not pass for the whole bucket, nor be loaded whole.
    await(manager->objectRepository().insertObjects({{.key = "a.txt"}, {.key = "b/c.txt"}}, "alpha",
                                                    connectionA, 3600));
    // The rows are there and valid, but they came from insertObjects, so the listing must read as
    // absent rather than as a short one.
    EXPECT_EQ(await(manager->fetchObjects(connectionA, "alpha")), std::nullopt);
    // A listing save replaces the index rows.
    await(manager->saveObjects({{.key = "z.txt"}}, "alpha", connectionA, 3600));
    // z.txt lies at the top level and implies no folder, so its one row is the whole count. Any
    // leftover of a.txt, b/c.txt or the implied b/ would raise it.
    EXPECT_EQ(await(manager->objectRepository().hasValidObjects("alpha", connectionA)), 1);
}

// Metrics are saved without a lifetime, unlike buckets and objects, and the clock going 1000 days
// on must not drop them. The total size of 10^12 does not fit in 32 bits, so a narrowed column or
// bind would fail the comparison. A bucket without metrics reads as absent, not as zeros.
TEST_F(CacheTest, BucketMetricsAreKeptHoweverOld) {
    const BucketMetrics metrics{
        .totalObjects = 3, .totalSize = 1'000'000'000'000, .computedAt = clock.now() - 24h * 400};
    await(manager->saveBucketMetrics(metrics, "alpha", connectionA));
    await(manager->saveBucketMetrics(metrics, "beta", connectionA));
    clock.advance(24h * 1000);
    EXPECT_EQ(await(manager->fetchBucketMetrics(connectionA, "alpha")), metrics);
    EXPECT_EQ(await(manager->fetchBucketMetrics(connectionA, "gamma")), std::nullopt);
}

// The first map, of file counts, decides which folders exist. b/ has a count and no size, so it is
// stored with size 0; c/ has a size and no count, so it is left out. The second save replaces the
// first as a whole, which is why old/ is gone.
TEST_F(CacheTest, FolderMetricsAreTheGivenFoldersWithSizesOrZero) {
    await(manager->saveFolderMetrics({{"old/", 9}}, {{"old/", 90}}, "alpha", connectionA));
    await(manager->saveFolderMetrics({{"a/", 2}, {"b/", 1}}, {{"a/", 10}, {"c/", 5}}, "alpha", connectionA));
    const auto metrics = await(manager->fetchFolderMetrics(connectionA, "alpha"));
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->fileCounts, (std::map<std::string, std::int64_t>{{"a/", 2}, {"b/", 1}}));
    EXPECT_EQ(metrics->totalSizes, (std::map<std::string, std::int64_t>{{"a/", 10}, {"b/", 0}}));

    // With no counts there are no folders, whatever sizes are given. The save still clears the
    // earlier ones, and the bucket then reads as having no folder metrics rather than an empty
    // set.
    await(manager->saveFolderMetrics({}, {{"a/", 10}}, "alpha", connectionA));
    EXPECT_EQ(await(manager->fetchFolderMetrics(connectionA, "alpha")), std::nullopt);
}

TEST_F(CacheTest, ClearingOneConnectionLeavesTheOthers) {
    // Both connections get the same bucket name and the same key, so a delete that matched by name
    // and forgot the connection would take the other one's rows and fail the checks further down.
    for (const Uuid& id : {connectionA, connectionB}) {
        await(manager->saveBuckets({{.name = "alpha"}}, id, 3600));
        await(manager->saveObjects({{.key = "a/b.txt"}}, "alpha", id, 3600));
        await(manager->saveBucketMetrics({.totalObjects = 1, .totalSize = 1, .computedAt = clock.now()},
                                         "alpha", id));
        await(manager->saveFolderMetrics({{"a/", 1}}, {}, "alpha", id));
    }
    await(manager->clearCache(connectionA));
    // A connection the store has never seen must be cleared without an error.
    await(manager->clearCache(Uuid::random())); // a connection without rows

    EXPECT_FALSE(await(manager->fetchBuckets(connectionA)));
    EXPECT_FALSE(await(manager->fetchObjects(connectionA, "alpha")));
    EXPECT_FALSE(await(manager->fetchBucketMetrics(connectionA, "alpha")));
    EXPECT_FALSE(await(manager->fetchFolderMetrics(connectionA, "alpha")));
    // fetchObjects also reads as absent when only index rows are left, so the row count is needed
    // to show that nothing of the bucket stayed behind.
    EXPECT_EQ(await(manager->objectRepository().hasValidObjects("alpha", connectionA)), 0);

    EXPECT_TRUE(await(manager->fetchBuckets(connectionB)));
    EXPECT_TRUE(await(manager->fetchObjects(connectionB, "alpha")));
    EXPECT_TRUE(await(manager->fetchBucketMetrics(connectionB, "alpha")));
    EXPECT_TRUE(await(manager->fetchFolderMetrics(connectionB, "alpha")));

    await(manager->clearAll());
    EXPECT_FALSE(await(manager->fetchBuckets(connectionB)));
    EXPECT_FALSE(await(manager->fetchObjects(connectionB, "alpha")));
    EXPECT_FALSE(await(manager->fetchBucketMetrics(connectionB, "alpha")));
    EXPECT_FALSE(await(manager->fetchFolderMetrics(connectionB, "alpha")));
}

// One item of each of three kinds has to come back equal from the file after the manager is opened
// anew. The key holds letters outside ASCII and implies a folder, so its text must survive the
// round trip unchanged and the folder must not turn up in the listing.
TEST_F(CacheTest, DataSurvivesAReopen) {
    const BucketMetrics metrics{.totalObjects = 2, .totalSize = 7, .computedAt = clock.now()};
    await(manager->saveBuckets({{.name = "alpha"}}, connectionA, 3600));
    await(manager->saveObjects({{.key = "é/Straße.txt", .size = 7}}, "alpha", connectionA, 3600));
    await(manager->saveBucketMetrics(metrics, "alpha", connectionA));
    reopen();
    EXPECT_TRUE(QFile::exists(QDir(folder.path()).filePath("CacheData.sqlite")));
    EXPECT_EQ(await(manager->fetchBuckets(connectionA)), (std::vector<S3BucketSummary>{{.name = "alpha"}}));
    const auto snapshot = await(manager->fetchObjects(connectionA, "alpha"));
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->objects, (std::vector<S3ObjectSummary>{{.key = "é/Straße.txt", .size = 7}}));
    EXPECT_EQ(await(manager->fetchBucketMetrics(connectionA, "alpha")), metrics);
}

// The write-ahead log is copied into the file as writes go on (by the checkpoints' thread, or by the worker
// once the log holds three times the pages that ask for a checkpoint), whichever of the worker's connections
// commits, and every write reads back.
TEST(CacheCheckpoints, TheLogStaysBoundedWhileWritesGoOnAndEveryWriteReadsBack) {
    // The scope inside this test matters: the log and the file are measured while the database is
    // still open, because SQLite copies the log into the file and removes it when the last
    // connection closes. Measured after that, both checks would say nothing about the checkpoints.
    QTemporaryDir root;
    const std::string path = QDir(root.path()).filePath("Checkpoints.sqlite").toStdString();
    constexpr int checkpointPages = 16;
    constexpr int transactions = 200;
    const std::string blob(40'000, 'x'); // about ten pages a transaction
    {
        CacheDatabase database(path, {}, checkpointPages);
        ASSERT_TRUE(database.isLoaded());
        await(database.perform([](SqliteConnection& db, CacheDatabase::TimePoint) {
            db.exec("CREATE TABLE Filler (n INTEGER PRIMARY KEY, data BLOB NOT NULL)");
        }));
        // Every other transaction commits through the worker's second connection, whose commits are
        // copied alike.
        for (int n = 0; n < transactions; ++n) {
            // The blob is captured by reference and n by value. The write runs on the worker, so
            // the blob has to outlive it: it is declared outside the scope, and each write is
            // awaited before the next begins.
            auto write = [&blob, n](SqliteConnection& db, CacheDatabase::TimePoint) {
                db.prepare("INSERT INTO Filler (n, data) VALUES (?1, ?2)")
                    .bind(1, std::int64_t{n})
                    .bindBlob(2, blob.data(), static_cast<int>(blob.size()))
                    .run();
            };
            await(n % 2 == 0 ? database.perform(write) : database.performUnnoted(write));
        }
        // Without checkpoints the log would hold every transaction's pages: some two thousand.
        // (a page of the log is a page of the file and its 24-byte header, after a 32-byte header)
        const auto logPages = (QFileInfo(QString::fromStdString(path + "-wal")).size() - 32) / (4096 + 24);
        // The limit is 3 * 16 + 12 = 60 pages: the 48 at which the worker copies the log itself,
        // and room for about one more transaction of ten pages. Without any copying the log would
        // be more than thirty times that.
        EXPECT_LE(logPages, 3 * checkpointPages + 12);
        // All 200 blobs, 8,000,000 bytes, must already lie in the main file, which shows that the
        // log was really copied into it and not merely cut short.
        EXPECT_GT(QFileInfo(QString::fromStdString(path)).size(), std::int64_t{transactions} * 40'000);
    }
    // A fresh connection reads the store after the database has closed. The count finds a lost
    // transaction, and the summed length finds a blob that was cut.
    SqliteConnection db(path);
    SqliteStatement& rows = db.prepare("SELECT count(*), sum(length(data)) FROM Filler");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.int64(0), transactions);
    EXPECT_EQ(rows.int64(1), std::int64_t{transactions} * 40'000);
    // A statement that has been stepped keeps its read open until it is reset. prepare() hands out
    // a reference, so the statement does not end with this variable.
    rows.reset();
}

// Saving a listing replaces the bucket's rows, so by the time "boom" fails, the old rows may be
// deleted and new.txt inserted. All of that has to be undone together, or the bucket would be left
// with a mixture or with nothing.
TEST_F(CacheTest, AFailureInTheMiddleOfASaveLeavesTheEarlierRowsExactlyAsTheyWere) {
    await(manager->saveObjects({{.key = "keep-1.txt", .size = 1}, {.key = "keep-2.txt", .size = 2}}, "alpha",
                               connectionA, 3600));
    const auto before = await(manager->fetchObjects(connectionA, "alpha"));
    failInsertsOfKey(manager->storeFilePath(), "boom");

    // The comparison covers the snapshot's times as well as its objects. With the clock moved on,
    // rows that were deleted and written again would carry a later cachedAt and no longer equal
    // the snapshot taken before.
    clock.advance(5s);
    EXPECT_THROW(await(manager->saveObjects({{.key = "new.txt"}, {.key = "boom"}, {.key = "later.txt"}},
                                            "alpha", connectionA, 3600)),
                 CacheStoreError);
    EXPECT_EQ(await(manager->fetchObjects(connectionA, "alpha")), before);

    // Nothing of the failed save is left pending for the next one to commit.
    await(manager->saveBuckets({{.name = "other"}}, connectionA, 3600));
    // The bucket save has just committed on the same store. Had the failed save left its
    // transaction open, that commit would have made new.txt permanent and shown it here.
    EXPECT_EQ(await(manager->fetchObjects(connectionA, "alpha")), before);
    // The trigger is still in the store, so an index insert fails in the same way. x.txt comes
    // before the failing key and must be rolled back with it, which leaves the two keep rows as
    // the whole count.
    EXPECT_THROW(await(manager->objectRepository().insertObjects({{.key = "x.txt"}, {.key = "boom"}}, "alpha",
                                                                 connectionA, 3600)),
                 CacheStoreError);
    EXPECT_EQ(await(manager->objectRepository().hasValidObjects("alpha", connectionA)), 2);
}

namespace {

// The calls are listed by hand, so a new operation is covered only once it is added here. Each
// call is evaluated before the try block of the helper is entered: the failure has to arrive
// through the returned future, and one thrown directly by the call would escape and end the test.
void expectEveryOperationUnavailable(CacheDataManager& manager) {
    // Takes any future, since the operations return different types. Only CacheStoreError is
    // caught; another exception passes through and fails the test. The message is compared by its
    // beginning, so a cause may follow it.
    auto expectUnavailable = [](auto future, const char* what) {
        try {
            await(std::move(future));
            ADD_FAILURE() << what << " did not fail";
        } catch (const CacheStoreError& error) {
            EXPECT_EQ(error.kind(), CacheStoreError::Kind::unavailable) << what;
            EXPECT_TRUE(std::string(error.what()).starts_with("The cache store is unavailable."))
                << error.what();
        }
    };
    const Uuid id = connectionA;
    auto& repository = manager.objectRepository();
    expectUnavailable(manager.saveBuckets({{.name = "a"}}, id, 1), "saveBuckets");
    expectUnavailable(manager.fetchBuckets(id), "fetchBuckets");
    // Empty input must fail too. An operation that returned early because it had nothing to write
    // would hide from its caller that the store is unavailable.
    expectUnavailable(manager.saveObjects({}, "a", id, 1), "saveObjects");
    expectUnavailable(manager.fetchObjects(id, "a"), "fetchObjects");
    expectUnavailable(manager.saveBucketMetrics(BucketMetrics{}, "a", id), "saveBucketMetrics");
    expectUnavailable(manager.fetchBucketMetrics(id, "a"), "fetchBucketMetrics");
    expectUnavailable(manager.saveFolderMetrics({}, {}, "a", id), "saveFolderMetrics");
    expectUnavailable(manager.fetchFolderMetrics(id, "a"), "fetchFolderMetrics");
    expectUnavailable(manager.clearAll(), "clearAll");
    expectUnavailable(manager.clearCache(id), "clearCache");
    expectUnavailable(repository.fetchPage("a", id, {}), "fetchPage");
    expectUnavailable(repository.hasValidObjects("a", id), "hasValidObjects");
    expectUnavailable(repository.fetchTotals("a", id), "fetchTotals");
    expectUnavailable(repository.insertObjects({}, "a", id, 1), "insertObjects");
    expectUnavailable(repository.upsertObjects({}, "a", id, 1), "upsertObjects");
    expectUnavailable(repository.deleteAllObjects("a", id), "deleteAllObjects");
    expectUnavailable(repository.deleteObject({}, "a", id), "deleteObject");
    expectUnavailable(repository.renameObject("a", "b", "a", id), "renameObject");
    expectUnavailable(repository.renameObjects({}, "a", id), "renameObjects");
    expectUnavailable(repository.applyMovePlan({}, {}, "a", id, 1), "applyMovePlan");
}

// Gives an empty array when the file cannot be opened, so a store that was deleted compares
// unequal to the content it had.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// A regular file stands where the parent folder would have to be, so the folder cannot be created
// whatever rights the user has; taking away write permission would not stop root. The constructor
// must not throw: it reports the failure through isStoreLoaded() and then through each operation.
TEST(CacheStoreUnavailable, AFolderThatCannotBeMadeFailsEveryOperation) {
    QTemporaryDir root;
    const QString blocker = QDir(root.path()).filePath("blocker");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    CacheDataManager manager(QDir(blocker).filePath("cache"));
    EXPECT_FALSE(manager.isStoreLoaded());
    expectEveryOperationUnavailable(manager);
}

TEST(CacheStoreUnavailable, AFileThatIsNoDatabaseIsFailedAndKeptUnchanged) {
    QTemporaryDir root;
    const QString path = QDir(root.path()).filePath("CacheData.sqlite");
    // The file must not be empty, because SQLite takes an empty file for a new database and would
    // fill it. Here the first bytes are not SQLite's header, and the replacement is as long as the
    // 14 bytes it overwrites, so the size stays 8192.
    QByteArray content(8192, 'x');
    content.replace(0, 14, "not a database");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    {
        CacheDataManager manager(root.path());
        EXPECT_FALSE(manager.isStoreLoaded());
        expectEveryOperationUnavailable(manager);
    }
    // Read after the manager is gone, so anything written while opening, failing or closing would
    // show. The file is kept as it was, not replaced by a new store.
    EXPECT_EQ(readAll(path), content);
}

TEST(CacheStoreUnavailable, AStoreOfANewerSchemaIsFailedAndKeptUnchanged) {
    QTemporaryDir root;
    const QString path = QDir(root.path()).filePath("CacheData.sqlite");
    {
        SqliteConnection db(path.toStdString());
        // Only the version number needs to be higher than the one this code knows. The table makes
        // the file a real database with content, which has to be refused without being altered.
        db.exec("CREATE TABLE Future (x); PRAGMA user_version = 99");
    }
    // Taken after the connection above has closed, so the bytes are final and a later difference
    // can come only from the manager.
    const QByteArray before = readAll(path);
    {
        CacheDataManager manager(root.path());
        EXPECT_FALSE(manager.isStoreLoaded());
        EXPECT_THROW(await(manager.fetchBuckets(connectionA)), CacheStoreError);
    }
    EXPECT_EQ(readAll(path), before);
}

TEST(CacheSchema, AVersionOneStoreIsMigratedKeepingEveryRow) {
    QTemporaryDir root;
    const QString path = QDir(root.path()).filePath("CacheData.sqlite");
    {
        // The tables of the first version, with a bucket list and the rows of one folder level.
        SqliteConnection db(path.toStdString());
        // The tallies are written by hand and must agree with the rows: one row of 0 bytes at the
        // top level, and eight under t/ with sizes 0 and 1 to 7, which add up to 28. Adding a row
        // means changing its tally too. The expiry is close to the largest 64-bit integer, so no
        // row runs out under the test's clock.
        db.exec(R"sql(
CREATE TABLE CachedBucket (id INTEGER PRIMARY KEY, dataSourceId BLOB NOT NULL, name TEXT NOT NULL,
    creationDate INTEGER, cachedAt INTEGER NOT NULL, expiresAt INTEGER NOT NULL, UNIQUE (dataSourceId, name));
CREATE TABLE ObjectScope (id INTEGER PRIMARY KEY, dataSourceId BLOB NOT NULL, bucketName TEXT NOT NULL,
    UNIQUE (dataSourceId, bucketName));
CREATE TABLE CachedObject (id INTEGER PRIMARY KEY, scopeId INTEGER NOT NULL, key TEXT NOT NULL,
    keyLowercase TEXT NOT NULL, size INTEGER NOT NULL, lastModified INTEGER, storageClass TEXT,
    cachedAt INTEGER NOT NULL, expiresAt INTEGER NOT NULL, currentPrefix TEXT NOT NULL, fileName TEXT NOT NULL,
    fileNameLowercase TEXT NOT NULL, isFolder INTEGER NOT NULL, origin INTEGER NOT NULL);
CREATE INDEX CachedObjectByKey ON CachedObject (scopeId, key, expiresAt, size);
CREATE INDEX CachedObjectByLevel ON CachedObject
    (scopeId, currentPrefix, fileNameLowercase, expiresAt, size, lastModified);
CREATE TABLE ObjectTally (scopeId INTEGER NOT NULL, currentPrefix TEXT NOT NULL, expiresAt INTEGER NOT NULL,
    rowCount INTEGER NOT NULL, totalSize INTEGER NOT NULL, PRIMARY KEY (scopeId, currentPrefix, expiresAt))
    WITHOUT ROWID;
CREATE TABLE CachedBucketMetrics (dataSourceId BLOB NOT NULL, bucketName TEXT NOT NULL,
    totalObjects INTEGER NOT NULL, totalSize INTEGER NOT NULL, computedAt INTEGER NOT NULL,
    PRIMARY KEY (dataSourceId, bucketName));
CREATE TABLE CachedFolderMetrics (dataSourceId BLOB NOT NULL, bucketName TEXT NOT NULL,
    folderPath TEXT NOT NULL, fileCount INTEGER NOT NULL, totalSize INTEGER NOT NULL,
    computedAt INTEGER NOT NULL, PRIMARY KEY (dataSourceId, bucketName, folderPath));
INSERT INTO CachedBucket VALUES (1, x'6F1C2A3E9B7D4C218A5E0123456789AB', 'alpha', NULL, 0, 9000000000000000000);
INSERT INTO ObjectScope VALUES (1, x'6F1C2A3E9B7D4C218A5E0123456789AB', 'alpha');
INSERT INTO CachedObject (scopeId, key, keyLowercase, size, lastModified, storageClass, cachedAt, expiresAt,
    currentPrefix, fileName, fileNameLowercase, isFolder, origin) VALUES
    (1, 't/', 't/', 0, NULL, NULL, 0, 9000000000000000000, '', 't', 't', 1, 1),
    (1, 't/z.doc', 't/z.doc', 1, NULL, NULL, 0, 9000000000000000000, 't/', 'z.doc', 'z.doc', 0, 1),
    (1, 't/a.DOC', 't/a.doc', 2, NULL, NULL, 0, 9000000000000000000, 't/', 'a.DOC', 'a.doc', 0, 1),
    (1, 't/archive.tar.gz', 't/archive.tar.gz', 3, NULL, NULL, 0, 9000000000000000000, 't/', 'archive.tar.gz',
        'archive.tar.gz', 0, 1),
    (1, 't/.env', 't/.env', 4, NULL, NULL, 0, 9000000000000000000, 't/', '.env', '.env', 0, 1),
    (1, 't/trailing.', 't/trailing.', 5, NULL, NULL, 0, 9000000000000000000, 't/', 'trailing.', 'trailing.', 0, 1),
    (1, 't/README', 't/readme', 6, NULL, NULL, 0, 9000000000000000000, 't/', 'README', 'readme', 0, 1),
    (1, 't/v1.2/', 't/v1.2/', 0, NULL, NULL, 0, 9000000000000000000, 't/', 'v1.2', 'v1.2', 1, 1),
    (1, 't/b.GZ', 't/b.gz', 7, 1700000000000000000, NULL, 0, 9000000000000000000, 't/', 'b.GZ', 'b.gz', 0, 1);
INSERT INTO ObjectTally VALUES (1, '', 9000000000000000000, 1, 0), (1, 't/', 9000000000000000000, 8, 28);
PRAGMA user_version = 1;
)sql");
    }
    ManualClock clock;
    CacheDataManager manager(root.path(), clock.function());
    ASSERT_TRUE(manager.isStoreLoaded());
    EXPECT_EQ(await(manager.fetchBuckets(connectionA)), (std::vector<S3BucketSummary>{{.name = "alpha"}}));
    // The nine rows include the two folders t/ and t/v1.2/, because totals count rows and not just
    // files.
    EXPECT_EQ(await(manager.objectRepository().fetchTotals("alpha", connectionA)),
              (ObjectRepository::Totals{.rowCount = 9, .totalSize = 28}));
    // The files and newest date of the kept rows are counted into their tallies, which the folder rows read.
    EXPECT_EQ(await(manager.objectRepository().fetchPage("alpha", connectionA, {})).folderFigures,
              (std::map<std::string, ObjectRepository::FolderFigures>{
                  {"t/",
                   {.fileCount = 7,
                    .totalSize = 28,
                    .latestModified = CacheDatabase::decodeDate(1700000000000000000)}}}));
    // The extension of the kept rows is worked out as that of new rows; the type sort reads it.
    const std::vector<std::string> byType{"t/.env",  "t/README", "t/trailing.",      "t/v1.2/",
                                          "t/a.DOC", "t/z.doc",  "t/archive.tar.gz", "t/b.GZ"};
    // Expected order: first the names without an extension, then doc, then gz, each group by its
    // lowercase name. A leading dot, a trailing dot and the dot in a folder's name make no
    // extension. Case is ignored, so a.DOC stands beside z.doc. Only the last part counts: taken
    // as "tar.gz", archive.tar.gz would come after b.GZ.
    const ObjectRepository::PageRequest request{.sortColumn = ObjectRepository::SortColumn::fileExtension,
                                                .currentPrefix = "t/"};
    EXPECT_EQ(keys(await(manager.objectRepository().fetchPage("alpha", connectionA, request)).objects),
              byType);
    // A row written after the upgrade has to fall into the same gz group as the migrated ones,
    // after b.GZ. It would land elsewhere if the two were given their extension by different
    // rules.
    await(manager.objectRepository().upsertObjects({{.key = "t/c.gz"}}, "alpha", connectionA, 60));
    EXPECT_EQ(keys(await(manager.objectRepository().fetchPage("alpha", connectionA, request)).objects).back(),
              "t/c.gz");
    SqliteConnection db(path.toStdString());
    SqliteStatement& version = db.prepare("PRAGMA user_version");
    ASSERT_TRUE(version.step());
    // Compared with the constant and not a number, so the test goes on checking the whole chain of
    // upgrades when a version is added.
    EXPECT_EQ(version.int64(0), CacheDatabase::schemaVersion);
    version.reset();
}

TEST(CacheSchema, AVersionTwoStoreGivesUpItsOrdersAndItsFinishedBucketStaysFinished) {
    QTemporaryDir root;
    ManualClock clock;
    std::vector<S3ObjectSummary> objects;
    // 13 and 40 have no common factor, so the sizes are 0 to 39, each once, and sorting by size
    // has no ties. The largest are n3 with 39 and n6 with 78 % 40 = 38.
    for (int i = 0; i < 40; ++i)
        objects.push_back({.key = "big/n" + std::to_string(i), .size = (i * 13) % 40});
    {
        CacheDataManager manager(root.path(), clock.function());
        await(manager.objectRepository().insertObjects(objects, "alpha", connectionA, 3600));
        await(manager.objectRepository().finishIndexing("alpha", connectionA));
    }
    const QString path = QDir(root.path()).filePath("CacheData.sqlite");
    {
        // What the previous version left for a finished bucket: its own orders, name search and triggers.
        SqliteConnection db(path.toStdString());
        SqliteStatement& scope = db.prepare("SELECT id FROM ObjectScope WHERE bucketName = 'alpha'");
        ASSERT_TRUE(scope.step());
        // The script below writes the scope's id into its table and trigger names, such as
        // LevelBySize1, and into their conditions. With another id it would build leftovers for a
        // bucket that does not exist.
        ASSERT_EQ(scope.int64(0), 1);
        scope.reset();
        // Turns a store of the current version back into one of version 2, so a later schema
        // change has to be undone here as well. Order counts: SQLite refuses to drop a column that
        // an index or trigger still uses, so those go before the ALTER TABLE lines. The old
        // triggers write to LevelBySize1, so an upgrade that dropped the table and kept a trigger
        // would make the next insert fail.
        db.exec(R"sql(
DROP TRIGGER LevelChangeInsert1;
DROP TRIGGER LevelChangeDelete1;
DROP TRIGGER LevelChangeUpdate1;
DROP TABLE LevelDigest;
DROP TABLE LevelDigestPart;
DROP TABLE LevelChange;
DROP INDEX CachedObjectByType;
DROP INDEX CachedObjectBySizeClass;
DROP INDEX CachedObjectByDateClass;
DROP TABLE OrderedLevel;
ALTER TABLE CachedObject DROP COLUMN inOrders;
DROP TABLE SearchChunkScope;
DROP TABLE SearchChunk;
DROP TABLE SearchChunkChange;
ALTER TABLE ObjectTally DROP COLUMN fileCount;
ALTER TABLE ObjectTally DROP COLUMN latestModified;
ALTER TABLE CachedObject ADD COLUMN keyLowercase TEXT NOT NULL DEFAULT '';
ALTER TABLE CachedObject ADD COLUMN fileName TEXT NOT NULL DEFAULT '';
CREATE TABLE LevelBySize1 (currentPrefix TEXT NOT NULL, size INTEGER NOT NULL, id INTEGER NOT NULL,
    PRIMARY KEY (currentPrefix, size, id)) WITHOUT ROWID;
CREATE TABLE LevelByDate1 (currentPrefix TEXT NOT NULL, lastModified INTEGER NOT NULL, id INTEGER NOT NULL,
    PRIMARY KEY (currentPrefix, lastModified, id)) WITHOUT ROWID;
CREATE TABLE LevelByType1 (currentPrefix TEXT NOT NULL, fileExtension TEXT NOT NULL,
    fileNameLowercase TEXT NOT NULL, id INTEGER NOT NULL,
    PRIMARY KEY (currentPrefix, fileExtension, fileNameLowercase, id)) WITHOUT ROWID;
CREATE VIRTUAL TABLE NameSearch1 USING fts5(fileNameLowercase, content = 'CachedObject', content_rowid = 'id',
    tokenize = 'trigram case_sensitive 1', detail = none, columnsize = 0);
CREATE TRIGGER LevelOrderInsert1 AFTER INSERT ON CachedObject WHEN new.scopeId = 1 BEGIN
    INSERT INTO LevelBySize1 VALUES (new.currentPrefix, new.size, new.id);
END;
CREATE TRIGGER LevelOrderDelete1 AFTER DELETE ON CachedObject WHEN old.scopeId = 1 BEGIN
    DELETE FROM LevelBySize1 WHERE id = old.id;
END;
PRAGMA user_version = 2;
)sql");
    }

    CacheDataManager manager(root.path(), clock.function());
    ASSERT_TRUE(manager.isStoreLoaded());
    ObjectRepository& repository = manager.objectRepository();
    // Has to come before the first read of the level, which is when the digest is made. Lowering
    // the minimum to 10 lets 41 rows count as a large level.
    repository.setLevelDigestLimits({.minimumRows = 10});
    // Writes no longer reach the old tables (they are gone), and the bucket is still served as finished:
    // its large level is digested when first read.
    await(repository.upsertObjects({{.key = "big/largest", .size = 99}}, "alpha", connectionA, 3600));
    const ObjectRepository::PageRequest request{.limit = 3,
                                                .sortColumn = ObjectRepository::SortColumn::size,
                                                .sortDirection = ObjectRepository::SortDirection::descending,
                                                .currentPrefix = "big/"};
    const auto page = await(repository.fetchPage("alpha", connectionA, request));
    // The new row of 99 bytes leads, followed by n3 with 39 and n6 with 38. The total is the 40
    // migrated rows and the new one, so it also shows that the upgrade lost none.
    EXPECT_EQ(keys(page.objects), (std::vector<std::string>{"big/largest", "big/n3", "big/n6"}));
    EXPECT_EQ(page.totalCount, 41);

    SqliteConnection db(path.toStdString());
    // Looks for the old tables, the old name search and triggers of any name. Sorting inside the
    // subquery gives the joined text a fixed order. Only the three triggers of the current version
    // for scope 1 may remain.
    SqliteStatement& left = db.prepare(
        "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE name LIKE 'LevelBy%' OR "
        "name LIKE 'NameSearch%' OR name LIKE 'LevelOrder_%' OR type = 'trigger' ORDER BY name)");
    ASSERT_TRUE(left.step());
    EXPECT_EQ(left.text(0), "LevelChangeDelete1 LevelChangeInsert1 LevelChangeUpdate1");
    left.reset();
    SqliteStatement& digested = db.prepare("SELECT rowCount FROM LevelDigest WHERE currentPrefix = 'big/'");
    ASSERT_TRUE(digested.step());
    // The digest covers the row written after the upgrade too: 40 + 1. Its presence shows that the
    // page above was read from a level treated as finished and large.
    EXPECT_EQ(digested.int64(0), 41);
    digested.reset();
}

// A store of the version before the folded key and the unfolded name were dropped (and before the search
// chunks held their names), written by an index run (a level in the orders, one outside them), pages as
// before in every order once upgraded, from the start of the level and deep into it.
TEST(CacheSchema, AVersionSevenStoreKeepsItsRowsAndTheirOrders) {
    QTemporaryDir root;
    ManualClock clock;
    std::vector<S3ObjectSummary> objects;
    // The values are picked for their ties. Sizes are 0 to 29, each once, as 17 and 30 share no
    // factor; the dates repeat every seven rows and just two extensions alternate. Pages sorted by
    // date or type therefore match only if equal rows keep their order across the upgrade.
    for (int i = 0; i < 30; ++i)
        objects.push_back({.key = "big/n" + std::to_string(i) + (i % 2 ? ".txt" : ".jpg"),
                           .size = (i * 17) % 30,
                           .lastModified = clock.now() - std::chrono::hours(i % 7)});
    // Three rows stay below the minimum of 10 set further down, so this level is outside the
    // orders while big/ with its 30 rows is inside.
    for (int i = 0; i < 3; ++i)
        objects.push_back({.key = "small/s" + std::to_string(i), .size = 3 - i});
    // Two levels, four columns, two directions and three offsets make 48 requests. Offset 17 lies
    // past the end of small/, so reading beyond a level is compared as well. The innermost loop is
    // the offset, which fixes the positions checked by number at the end.
    std::vector<ObjectRepository::PageRequest> requests;
    for (const std::string prefix : {"big/", "small/"})
        for (const auto column :
             {ObjectRepository::SortColumn::name, ObjectRepository::SortColumn::size,
              ObjectRepository::SortColumn::modified, ObjectRepository::SortColumn::fileExtension})
            for (const auto direction :
                 {ObjectRepository::SortDirection::ascending, ObjectRepository::SortDirection::descending})
                for (const std::int64_t offset : {0, 2, 17})
                    requests.push_back({.offset = offset,
                                        .sortColumn = column,
                                        .sortDirection = direction,
                                        .currentPrefix = prefix});
    // The answers of the current version serve as the expected ones, recorded before the store is
    // turned back. pages[i] belongs to requests[i].
    std::vector<std::vector<S3ObjectSummary>> pages;
    {
        CacheDataManager manager(root.path(), clock.function());
        manager.objectRepository().setLevelDigestLimits({.minimumRows = 10, .chunkedOffsetRows = 1});
        await(manager.objectRepository().insertObjects(objects, "alpha", connectionA, 3600));
        for (const auto& request : requests)
            pages.push_back(
                await(manager.objectRepository().fetchPage("alpha", connectionA, request)).objects);
    }
    const QString path = QDir(root.path()).filePath("CacheData.sqlite");
    {
        SqliteConnection db(path.toStdString());
        // Takes the store back to version 7. The index has to go before the columns it may cover
        // can be dropped, and is then made again in its older form. The two restored columns hold
        // empty text, so an upgrade that read names from them would give wrong pages.
        db.exec(R"sql(
ALTER TABLE CachedObject ADD COLUMN keyLowercase TEXT NOT NULL DEFAULT '';
ALTER TABLE CachedObject ADD COLUMN fileName TEXT NOT NULL DEFAULT '';
DROP INDEX SearchChunkByScope;
ALTER TABLE SearchChunk DROP COLUMN firstName;
ALTER TABLE SearchChunk DROP COLUMN lastName;
CREATE INDEX SearchChunkByScope ON SearchChunk (scopeId, lastPrefix, firstPrefix, rowCount);
PRAGMA user_version = 7;
)sql");
    }
    CacheDataManager manager(root.path(), clock.function());
    ASSERT_TRUE(manager.isStoreLoaded());
    // The same limits as when the pages were recorded, set before the first read, so that both
    // runs take the same way through each level.
    manager.objectRepository().setLevelDigestLimits({.minimumRows = 10, .chunkedOffsetRows = 1});
    for (std::size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(await(manager.objectRepository().fetchPage("alpha", connectionA, requests[i])).objects,
                  pages[i])
            << i;
    // Guards against a comparison of empty pages. Request 0 is big/ by ascending name from offset
    // 0 and gives all 30 rows; request 2 starts at offset 17 and gives 30 - 17 = 13.
    EXPECT_EQ(pages[0].size(), 30u);
    EXPECT_EQ(pages[2].size(), 13u);
    // 30 + 3 files and the two implied folders big/ and small/.
    EXPECT_EQ(await(manager.objectRepository().fetchTotals("alpha", connectionA)).rowCount, 35);
    SqliteConnection db(path.toStdString());
    SqliteStatement& columns =
        db.prepare("SELECT count(*) FROM pragma_table_info('CachedObject') WHERE name IN ('keyLowercase', "
                   "'fileName')");
    ASSERT_TRUE(columns.step());
    // The columns must really be gone from the table, not just unused: matching pages alone would
    // not show it.
    EXPECT_EQ(columns.int64(0), 0);
    columns.reset();
}

// The organisation and the application share the name "Ferrowyn"; Qt's per-application folder would
// join them into ".../Ferrowyn/Ferrowyn".
TEST(CacheStoreFolder, TheStoreLiesInOneFolderUnderTheDataHome) {
    // The names set next belong to the whole process and stay set for the tests that run after
    // this one.
    ASSERT_NE(guiApplication(), nullptr);
    QCoreApplication::setOrganizationName(QStringLiteral("Ferrowyn"));
    QCoreApplication::setApplicationName(QStringLiteral("Ferrowyn"));
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // Stops here if the variable is unset; the expected path is built from it.
    ASSERT_FALSE(dataHome.isEmpty());
    EXPECT_EQ(CacheDataManager::defaultStoreFolder(), QDir(dataHome).filePath(QStringLiteral("Ferrowyn")));
}

TEST(CacheStoreFolder, AStoreOfTheDoubledFolderIsMovedOnceWithItsRows) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString current = QDir(home.path()).filePath(QStringLiteral("Ferrowyn"));
    // The old folder lies inside the new one, so making the old store also creates the new folder.
    // moveStore therefore has to go by whether a store is there, not by whether the folder exists.
    const QString legacy = QDir(current).filePath(QStringLiteral("Ferrowyn"));
    const Uuid id = Uuid::random();
    {
        CacheDataManager old(legacy);
        await(old.saveBuckets({S3BucketSummary{"kept", std::nullopt}}, id, hour));
    }
    // The manager above has been destroyed by now, so the store is closed before it is moved. This
    // check makes sure that there is something to move.
    ASSERT_TRUE(QFile::exists(QDir(legacy).filePath(CacheDataManager::storeFileName)));

    EXPECT_TRUE(CacheDataManager::moveStore(legacy, current));
    EXPECT_FALSE(QFileInfo::exists(legacy)) << "the emptied old folder stays";
    {
        CacheDataManager moved(current);
        const auto buckets = await(moved.fetchBuckets(id));
        ASSERT_TRUE(buckets);
        EXPECT_EQ(buckets->front().name, "kept");
    }

    // A store already in place is never replaced by an old one.
    {
        CacheDataManager old(legacy);
        await(old.saveBuckets({S3BucketSummary{"older", std::nullopt}}, id, hour));
    }
    // The old folder has been filled again, but the current one now holds a store. The move must
    // report false and leave that store alone, so "kept" is read back below and not "older".
    EXPECT_FALSE(CacheDataManager::moveStore(legacy, current));
    CacheDataManager kept(current);
    const auto buckets = await(kept.fetchBuckets(id));
    ASSERT_TRUE(buckets);
    ASSERT_EQ(buckets->size(), 1u);
    EXPECT_EQ(buckets->front().name, "kept");
}

// Forgetting a bucket's contents leaves nothing that could stand in for a listing of it: no rows (listing or
// index), no totals that say it is empty, no folder totals; another bucket and connection keep theirs.
TEST_F(CacheTest, ForgettingABucketsObjectsDropsItsRowsAndTotalsOnly) {
    // Both connections hold the same data for alpha, so forgetting it for one shows whether the
    // other is left alone. The metrics agree with the rows: two objects of 2 + 3 = 5 bytes.
    for (const Uuid& connection : {connectionA, connectionB}) {
        await(manager->saveObjects({{.key = "café/ñ-日本.txt", .size = 2}, {.key = "b.txt", .size = 3}}, "alpha",
                                   connection, 3600));
        await(manager->saveBucketMetrics(BucketMetrics{2, 5, clock.now()}, "alpha", connection));
        await(manager->saveFolderMetrics({{"café/", 1}}, {{"café/", 2}}, "alpha", connection));
    }
    await(manager->saveObjects({{.key = "other.txt", .size = 1}}, "beta", connectionA, 3600));
    // This bucket has no rows, only totals of zero. Were they kept, a forgotten bucket would still
    // be reported as known to be empty.
    await(manager->saveBucketMetrics(BucketMetrics{0, 0, clock.now()}, "empty", connectionA));
    // Rows that came through the index and not a listing; fetchObjects would not show whether they
    // are gone, so gamma is checked by its row count.
    await(manager->objectRepository().upsertObjects({{.key = "indexed.txt", .size = 1}}, "gamma", connectionA, 3600));

    for (const char* bucket : {"alpha", "empty", "gamma"})
        await(manager->forgetObjects(connectionA, bucket));

    EXPECT_EQ(await(manager->fetchObjects(connectionA, "alpha")), std::nullopt);
    EXPECT_EQ(await(manager->fetchBucketMetrics(connectionA, "alpha")), std::nullopt);
    EXPECT_EQ(await(manager->fetchFolderMetrics(connectionA, "alpha")), std::nullopt);
    EXPECT_EQ(await(manager->fetchBucketMetrics(connectionA, "empty")), std::nullopt);
    EXPECT_EQ(await(manager->objectRepository().hasValidObjects("gamma", connectionA)), 0);
    EXPECT_EQ(await(manager->objectRepository().hasValidObjects("alpha", connectionA)), 0);

    // Checked with ASSERT because the next line dereferences the optional.
    ASSERT_TRUE(await(manager->fetchObjects(connectionB, "alpha")));
    EXPECT_EQ(keys(await(manager->fetchObjects(connectionB, "alpha"))->objects),
              (std::vector<std::string>{"café/ñ-日本.txt", "b.txt"}));
    EXPECT_TRUE(await(manager->fetchBucketMetrics(connectionB, "alpha")));
    EXPECT_TRUE(await(manager->fetchFolderMetrics(connectionB, "alpha")));
    EXPECT_EQ(keys(await(manager->fetchObjects(connectionA, "beta"))->objects), (std::vector<std::string>{"other.txt"}));
}

// The keys a bucket holds are told by its rows, whatever wrote them, implied folders included; keys of other
// buckets or connections, and keys that only start like a held one, are not.
TEST_F(CacheTest, HeldKeysAreThoseWithARowOfTheBucket) {
    // The keys mix a folder, combining accents and a character outside the basic plane, so a
    // lookup that altered the text on the way in or out would miss them.
    await(manager->objectRepository().upsertObjects(
        {{.key = "photos/été.jpg", .size = 1}, {.key = "e\u0301t\u0301e.txt", .size = 1}, {.key = "🌊.bin", .size = 1}},
        "alpha", connectionA, 3600));
    await(manager->saveObjects({{.key = "listed.txt", .size = 1}}, "beta", connectionA, 3600));
    await(manager->objectRepository().upsertObjects({{.key = "b-only.txt", .size = 1}}, "alpha", connectionB, 3600));

    // The answer is the subset of the asked keys that have a row. "photos/" is held though it was
    // never written itself, because photos/été.jpg implies it; "photos" without the slash and
    // "photos/été" are mere beginnings of held keys. b-only.txt and listed.txt exist, but under
    // another connection or bucket, and an unknown bucket gives an empty set, not an error.
    const struct {
        const char* bucket;
        Uuid connection;
        std::vector<std::string> asked;
        std::set<std::string> held;
    } cases[] = {
        {"alpha", connectionA, {"photos/été.jpg", "photos/", "🌊.bin", "e\u0301t\u0301e.txt"},
         {"photos/été.jpg", "photos/", "🌊.bin", "e\u0301t\u0301e.txt"}},
        {"alpha", connectionA, {"photos/été", "photos", "été.txt", "b-only.txt", "listed.txt"}, {}},
        {"beta", connectionA, {"listed.txt", "photos/été.jpg"}, {"listed.txt"}},
        {"alpha", connectionB, {"b-only.txt", "🌊.bin"}, {"b-only.txt"}},
        {"missing", connectionA, {"listed.txt"}, {}},
    };
    for (const auto& c : cases) {
        // Names the bucket in a failure message. Several cases ask about alpha, so the keys
        // printed by the comparison tell them apart.
        SCOPED_TRACE(c.bucket);
        EXPECT_EQ(await(manager->objectRepository().heldKeys(c.asked, c.bucket, c.connection)), c.held);
    }
}
