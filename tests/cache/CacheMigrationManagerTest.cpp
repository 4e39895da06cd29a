/*
 * Runs the cache migration from start to end: old JSON documents go into a settings file, the
 * migration moves them into a cache database, and the tests read the result back through the cache
 * manager. Settings and database share one temporary folder, and a hand-moved clock decides what
 * has expired. The tests also pin down when completion is recorded: after an empty run and after a
 * document that can't be decoded, but not when the store itself fails.
 */
#include "CacheTestSupport.h"

#include "app/cache/CacheMigrationManager.h"
#include "app/cache/CacheStoreError.h"
#include "app/services/UserDefaults.h"
#include "core/JsonCoding.h"
#include "services/GuiTestApplication.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace ferrowyn;
using namespace ferrowyn::test;
using core::Uuid;

namespace {

// The parse result is dereferenced unchecked, so these literals must stay valid UUIDs.
const Uuid connectionA = *Uuid::parse("6F1C2A3E-9B7D-4C21-8A5E-0123456789AB");
const Uuid connectionB = *Uuid::parse("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");

// Seconds since 2001-01-01 of a time point, as the older documents stored dates.
double referenceSeconds(Clock::time_point date) {
    // 978307200 is the number of seconds from 1970-01-01 to 2001-01-01. The manual clock's default
    // start of 1,800,000,000 thus becomes 821,692,800.
    return std::chrono::duration<double>(date.time_since_epoch()).count() - 978307200.0;
}

// Runs the task to its end and rethrows its failure here. QCoro 0.8's waitFor never returns when the
// awaited task throws, so the failure is caught inside the coroutine.
void runToEnd(QCoro::Task<void> task) {
    std::exception_ptr failure;
    // The task and the failure slot are parameters, not captures: a coroutine keeps its parameters
    // in its own frame, while captures would live in the temporary lambda. The reference to the
    // slot stays valid because waitFor blocks until the coroutine is done.
    QCoro::waitFor([](QCoro::Task<void> inner, std::exception_ptr& caught) -> QCoro::Task<void> {
        try {
            co_await std::move(inner);
        } catch (...) {
            caught = std::current_exception();
        }
    }(std::move(task), failure));
    if (failure)
        std::rethrow_exception(failure);
}

class MigrationTest : public CacheTest {
protected:
    // waitFor spins a Qt event loop, which needs an application object. The base SetUp has to come
    // before the rest, since it creates the folder's database and the manager that is dereferenced
    // here.
    void SetUp() override {
        ASSERT_NE(guiApplication(), nullptr);
        CacheTest::SetUp();
        defaults = std::make_unique<UserDefaults>(QDir(folder.path()).filePath("defaults.conf"));
        migration = std::make_unique<CacheMigrationManager>(*defaults, *manager, clock.function());
    }
    void put(const char* key, const std::string& json) {
        defaults->setData(QString::fromLatin1(key), QByteArray::fromStdString(json));
    }
    void run() { runToEnd(migration->performMigrationIfNeeded()); }
    // Reads the stored keys directly instead of asking the migration, so that a changed key name
    // or version number fails the tests even if the class still agrees with itself.
    bool completionWritten() const {
        return defaults->value("CacheDataMigrationCompleted").toBool() &&
               defaults->value("CacheDataMigrationVersion").toInt() == 1;
    }

    // Declared before the migration, which is built on it: members are destroyed in reverse order,
    // so the migration goes first, and both go before the base class's manager and folder.
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<CacheMigrationManager> migration;
};

} // namespace

TEST_F(MigrationTest, AFirstStartWithoutOldDocumentsOnlyRecordsCompletion) {
    EXPECT_FALSE(migration->isMigrationCompleted());
    run();
    EXPECT_TRUE(completionWritten());
    EXPECT_TRUE(migration->isMigrationCompleted());
}

TEST_F(MigrationTest, OldDocumentsMoveIntoTheDatabaseWithTheirExpiry) {
    const auto now = clock.now();
    const std::string a = connectionA.toString();
    const std::string b = connectionB.toString();
    // A flat array in which each connection id is followed by its value, here the list of its
    // buckets. The metadata below has the same shape.
    put("CachedBuckets", R"([")" + a +
                             R"(", [{"name": "alpha", "creationDate": 100.5}, {"name": "beta"}], ")" + b +
                             R"(", [{"name": "gamma"}]])");
    // A's entry has ten minutes left, B's ran out a second ago. The two cases must lead to
    // different expiry times in the database.
    put("BucketCacheMetadata", R"([")" + a + R"(", {"cachedAt": 0, "expiresAt": )" +
                                   std::to_string(referenceSeconds(now + 10min)) + R"(}, ")" + b +
                                   R"(", {"cachedAt": 0, "expiresAt": )" +
                                   std::to_string(referenceSeconds(now - 1s)) + "}]");
    // Keys here are a connection id, a colon and the bucket name. Only the first colon separates,
    // so "odd:name" has to arrive as one bucket name. The last two keys yield no connection and
    // bucket, and must not keep the valid entries from arriving.
    put("CachedObjects", R"({")" + a + R"(:alpha": [{"key": "docs/a.txt", "size": 5, "lastModified": 200,
                                  "storageClass": "GLACIER", "eTag": "\"e\"", "restoreInProgress": true}],
                             ")" +
                             a + R"(:odd:name": [{"key": "x", "size": 1}],
                             "no-colon": [{"key": "y", "size": 1}],
                             "not-a-uuid:alpha": [{"key": "z", "size": 1}]})");
    put("BucketMetricsCache",
        R"({")" + b + R"(:gamma": {"totalObjects": 3, "totalSize": 30, "computedAt": 300}})");
    run();
    EXPECT_TRUE(completionWritten());

    const auto bucketsA = await(manager->fetchBuckets(connectionA));
    ASSERT_TRUE(bucketsA);
    ASSERT_EQ(bucketsA->size(), 2u);
    EXPECT_EQ((*bucketsA)[0].creationDate, core::json::dateFromReferenceSeconds(100.5));
    const auto objects = await(manager->fetchObjects(connectionA, "alpha"));
    ASSERT_TRUE(objects);
    EXPECT_EQ(objects->objects,
              (std::vector<S3ObjectSummary>{{.key = "docs/a.txt",
                                             .size = 5,
                                             .lastModified = core::json::dateFromReferenceSeconds(200),
                                             .storageClass = "GLACIER"}}));
    EXPECT_TRUE(await(manager->fetchObjects(connectionA, "odd:name")));
    EXPECT_EQ(await(manager->fetchBucketMetrics(connectionB, "gamma")),
              (BucketMetrics{.totalObjects = 3,
                             .totalSize = 30,
                             .computedAt = core::json::dateFromReferenceSeconds(300)}));

    // A's bucket list expires with its old entry (10 minutes); B's entry had expired: one hour.
    clock.advance(10min);
    // The clock now stands exactly at A's expiry time, which already counts as expired.
    EXPECT_FALSE(await(manager->fetchBuckets(connectionA)));
    EXPECT_TRUE(await(manager->fetchBuckets(connectionB)));
    EXPECT_TRUE(await(manager->fetchObjects(connectionA, "alpha"))) << "no object metadata: one hour";
    // Ten and fifty minutes make the full hour that B's list was given in place of its expired
    // date.
    clock.advance(50min);
    EXPECT_FALSE(await(manager->fetchBuckets(connectionB)));

    // The old documents stay, and a later run reads none of them.
    EXPECT_TRUE(defaults->contains("CachedBuckets"));
    // With the cache emptied, metrics could only come back if the second run read the old document
    // again, which is still in the settings.
    await(manager->clearAll());
    run();
    EXPECT_FALSE(await(manager->fetchBucketMetrics(connectionB, "gamma")));
}

TEST_F(MigrationTest, AnUndecodableDocumentStopsOnlyItsOwnStep) {
    // The id is no UUID, so the bucket list can't be decoded. The objects and metrics must still
    // arrive, and completion is recorded despite the failed step.
    put("CachedBuckets", R"(["not-a-uuid", []])");
    put("CachedObjects", R"({")" + connectionA.toString() + R"(:alpha": [{"key": "a", "size": 1}]})");
    put("BucketMetricsCache", R"({")" + connectionA.toString() +
                                  R"(:alpha": {"totalObjects": 1, "totalSize": 1, "computedAt": 0}})");
    run();
    EXPECT_TRUE(completionWritten());
    EXPECT_TRUE(await(manager->fetchObjects(connectionA, "alpha")));
    EXPECT_TRUE(await(manager->fetchBucketMetrics(connectionA, "alpha")));
}

TEST_F(MigrationTest, ACompletionWithoutVersionRunsAgainAndWritesTheVersion) {
    // The flag alone is not enough: without a version the migration counts as not done and reads
    // the documents again.
    defaults->setValue("CacheDataMigrationCompleted", true);
    put("BucketMetricsCache", R"({")" + connectionA.toString() +
                                  R"(:alpha": {"totalObjects": 1, "totalSize": 1, "computedAt": 0}})");
    EXPECT_FALSE(migration->isMigrationCompleted());
    run();
    EXPECT_TRUE(completionWritten());
    EXPECT_TRUE(await(manager->fetchBucketMetrics(connectionA, "alpha")));
}

// Unlike a bad document, a store failure leaves the run as an exception, and neither completion
// key may be written, so that the next start tries again.
TEST_F(MigrationTest, AStoreThatCannotBeOpenedLeavesTheMigrationForTheNextStart) {
    const QString blocker = QDir(folder.path()).filePath("blocker");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The parent of this path is a regular file, so no folder can be made there. Construction is
    // still expected to succeed; the error has to surface in the migration below.
    CacheDataManager unavailable(QDir(blocker).filePath("cache"));
    CacheMigrationManager failing(*defaults, unavailable);
    put("BucketMetricsCache", R"({")" + connectionA.toString() +
                                  R"(:alpha": {"totalObjects": 1, "totalSize": 1, "computedAt": 0}})");
    EXPECT_THROW(runToEnd(failing.performMigrationIfNeeded()), CacheStoreError);
    EXPECT_FALSE(defaults->contains("CacheDataMigrationCompleted"));
    EXPECT_FALSE(defaults->contains("CacheDataMigrationVersion"));
}
