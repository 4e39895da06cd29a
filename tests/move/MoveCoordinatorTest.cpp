#include "MoveTestSupport.h"

#include "app/storage/S3ServiceError.h"
#include "support/FullDisk.h"
#include "support/HoldingProxy.h"
#include "support/KeyFiller.h"
#include "support/NonAsciiNames.h"
#include "support/S3TestCredentials.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using ferrowyn::S3MoveCoordinator;
using ferrowyn::S3MoveCoordinatorError;
using ferrowyn::S3MovePhase;
using ferrowyn::S3MovePlan;
using ferrowyn::S3MoveTransaction;
using ferrowyn::test::move::BucketState;
using ferrowyn::test::move::MoveBucket;
using ferrowyn::test::move::movedState;

namespace {

const ferrowyn::core::Uuid connection = *ferrowyn::core::Uuid::parse("11111111-2222-4333-8444-555555555555");

std::string describe(const std::function<void()>& call) {
    try {
        call();
    } catch (const ferrowyn::core::CancellationError&) {
        return "cancelled";
    } catch (const std::exception& error) {
        return error.what();
    }
    return "done";
}

bool hasInternalKeys(const BucketState& state) {
    for (const auto& [key, eTag] : state)
        if (key.starts_with(".ferrowyn-internal/"))
            return true;
    return false;
}

// The same service, seen through a holding proxy.
std::shared_ptr<ferrowyn::S3Service> serviceThrough(const ferrowyn::test::HoldingProxy& proxy,
                                                    ferrowyn::test::S3TestServer& server) {
    auto credentials = ferrowyn::test::credentialsFor(server);
    credentials.endpoint = proxy.endpoint();
    return std::make_shared<ferrowyn::S3Service>(credentials);
}

// moto checks no signature here: listings of prefixes holding "/" fail its signature check.
class MoveCoordinatorTest : public ferrowyn::test::storage::StorageOpenServerTest {
protected:
    void SetUp() override {
        StorageOpenServerTest::SetUp();
        bucket_ = std::make_unique<MoveBucket>(server(), "mv");
        bucket_->folder("docs/");
        bucket_->put("docs/a.txt", "alpha");
        bucket_->put("docs/sub/b.txt", "bravo bravo");
        bucket_->put("docs/c.txt", "charlie");
        bucket_->folder("archive/");
        bucket_->put("archive/docs/a.txt", "an older alpha");
        bucket_->put("archive/keep.txt", "kept");
    }
    void TearDown() override { bucket_.reset(); }

    // Runs the move of docs/ into archive/, with `onReport` called at every progress report.
    std::string move(const std::function<void(S3MoveCoordinator&, S3MovePhase, int, int)>& onReport = {}) {
        plan_ = bucket_->plan({"docs/"}, "archive/");
        coordinator_ = bucket_->coordinator();
        reports_.clear();
        return describe([&] {
            coordinator_->start(plan_, connection, [&](S3MovePhase phase, int done, int total) {
                reports_.push_back(std::string(ferrowyn::toString(phase)) + " " + std::to_string(done) + "/" +
                                   std::to_string(total));
                if (onReport)
                    onReport(*coordinator_, phase, done, total);
            });
        });
    }

    std::unique_ptr<MoveBucket> bucket_;
    S3MovePlan plan_;
    std::shared_ptr<S3MoveCoordinator> coordinator_;
    std::vector<std::string> reports_;
};

} // namespace

TEST_F(MoveCoordinatorTest, AFolderMovesReplacingWhatWasThereAndLeavesNothingBehind) {
    const BucketState before = bucket_->state();
    ASSERT_EQ(move(), "done");
    ASSERT_EQ(plan_.entries.size(), 4u);
    EXPECT_EQ(bucket_->state(), movedState(before, plan_));
    EXPECT_EQ(bucket_->bucket().head("archive/docs/a.txt").value("ContentLength", 0), 5);
    EXPECT_TRUE(bucket_->journal()->loadAll().empty());
    EXPECT_EQ(reports_, (std::vector<std::string>{
                            "backingUp 0/1", "backingUp 1/1", "copying 0/4", "copying 1/4", "copying 2/4",
                            "copying 3/4", "copying 4/4", "verifying 0/4", "verifying 1/4", "verifying 2/4",
                            "verifying 3/4", "verifying 4/4", "deletingSources 0/4", "deletingSources 1/4",
                            "deletingSources 2/4", "deletingSources 3/4", "deletingSources 4/4",
                            "cleaningUp 0/1", "cleaningUp 1/1"}));
}

// Whatever goes wrong before the clean-up, the bucket ends as it was (apart from what others wrote).
TEST_F(MoveCoordinatorTest, AFailedOrCancelledMoveIsRolledBack) {
    const struct {
        const char* what;
        std::function<void(MoveBucket&, S3MoveCoordinator&, S3MovePhase, int, int)> onReport;
        std::string outcome;
        std::map<std::string, std::string> writtenMeanwhile = {}; // by someone else during the move
    } cases[] = {
        {"cancelled during the copies",
         [](MoveBucket&, S3MoveCoordinator& c, S3MovePhase phase, int done, int) {
             if (phase == S3MovePhase::copying && done == 2)
                 c.cancel();
         },
         "cancelled"},
        {"cancelled while backing up",
         [](MoveBucket&, S3MoveCoordinator& c, S3MovePhase phase, int done, int) {
             if (phase == S3MovePhase::backingUp && done == 1)
                 c.cancel();
         },
         "cancelled"},
        // As the deletes begin: with every delete of this small move in flight at once, a cancel after
        // the first answers may come when none is left to stop, and the move then ends done.
        {"cancelled while deleting sources",
         [](MoveBucket&, S3MoveCoordinator& c, S3MovePhase phase, int done, int) {
             if (phase == S3MovePhase::deletingSources && done == 0)
                 c.cancel();
         },
         "cancelled"},
        // As the deletes begin, for the same reason: later, its delete may already have gone out.
        {"a source changed before its delete",
         [](MoveBucket& b, S3MoveCoordinator&, S3MovePhase phase, int done, int) {
             if (phase == S3MovePhase::deletingSources && done == 0)
                 b.put("docs/c.txt", "changed!");
         },
         "Move source changed before it could be removed.",
         {{"docs/c.txt", "changed!"}}},
        {"a destination created before its copy",
         [](MoveBucket& b, S3MoveCoordinator&, S3MovePhase phase, int done, int) {
             if (phase == S3MovePhase::copying && done == 0)
                 b.put("archive/docs/c.txt", "someone else's");
         },
         "Move destination changed before it could be copied.",
         {{"archive/docs/c.txt", "someone else's"}}},
        // The local server ignores the copy's source condition and copies the new bytes; reading the
        // copy back catches it.
        {"a source changed before its copy, on a server that ignores the condition",
         [](MoveBucket& b, S3MoveCoordinator&, S3MovePhase phase, int done, int) {
             if (phase == S3MovePhase::copying && done == 0)
                 b.put("docs/sub/b.txt", "bravo BRAVO");
         },
         "A copied item could not be verified.",
         {{"docs/sub/b.txt", "bravo BRAVO"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the same objects.
        SetUp();
        MoveBucket& bucket = *bucket_;
        BucketState expected = bucket.state();
        const std::string outcome = move([&](S3MoveCoordinator& coordinator, S3MovePhase phase, int done, int total) {
            c.onReport(bucket, coordinator, phase, done, total);
        });
        EXPECT_EQ(outcome, c.outcome);
        for (const auto& [key, body] : c.writtenMeanwhile)
            expected[key] = bucket.snapshot(key).eTag.value_or("");
        EXPECT_EQ(bucket.state(), expected);
        EXPECT_TRUE(bucket.journal()->loadAll().empty());
        EXPECT_EQ(reports_.back(), "rollingBack " + std::to_string(plan_.entries.size()) + "/" +
                                       std::to_string(plan_.entries.size()));
    }
}

TEST_F(MoveCoordinatorTest, AnUnfinishedMoveBlocksTheBucketUntilRecovered) {
    // A move stopped in the middle of its copies, as a crash leaves it.
    const BucketState before = bucket_->state();
    plan_ = bucket_->plan({"docs/"}, "archive/");
    const auto service = bucket_->service();
    S3MoveTransaction record{connection, plan_, S3MovePhase::copying};
    record.createdAt = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    const auto& replaced = *std::find_if(plan_.entries.begin(), plan_.entries.end(),
                                         [](const auto& e) { return e.backupKey.has_value(); });
    record.backupIntentKeys.insert(*replaced.backupKey);
    record.backupETags[*replaced.backupKey] =
        *service->copyMoveObject(replaced.destinationKey, *replaced.backupKey, bucket_->name(),
                                 replaced.destination->size, replaced.destination->eTag, std::nullopt).eTag;
    for (const auto& entry : plan_.entries) {
        record.copyIntentKeys.insert(entry.destinationKey);
        service->copyMoveObject(entry.source.key, entry.destinationKey, bucket_->name(), entry.source.size,
                                entry.source.eTag, std::nullopt); // the results were never recorded
    }
    bucket_->journal()->save(record);

    const auto coordinator = bucket_->coordinator();
    EXPECT_EQ(coordinator->pendingTransactionCount(connection, bucket_->name()), 1);
    EXPECT_EQ(coordinator->pendingTransactionCount(connection, std::string("other")), 0);
    EXPECT_EQ(coordinator->pendingTransactionCount(ferrowyn::core::Uuid::random(), std::nullopt), 0);
    EXPECT_EQ(describe([&] { coordinator->start(bucket_->plan({"docs/a.txt"}, ""), connection); }),
              "Some changes still need to be restored.");
    // Another connection's bucket of the same name is not blocked (nothing to move there, though).
    EXPECT_EQ(describe([&] { coordinator->start(S3MovePlan{ferrowyn::core::Uuid::random(), bucket_->name(), {}},
                                                ferrowyn::core::Uuid::random()); }),
              "done");

    coordinator->recoverPending(connection, bucket_->name());
    EXPECT_EQ(bucket_->state(), before);
    EXPECT_EQ(coordinator->pendingTransactionCount(connection, std::nullopt), 0);
}

// A crash leaves the record as the previous version wrote it (whole, on one line) or as this one does (the
// plan, then a line per step, the last one perhaps torn): each reads as the same move and is rolled back.
TEST_F(MoveCoordinatorTest, AnInterruptedMoveIsRecoveredFromEitherFormOfItsRecord) {
    using ferrowyn::S3MoveStep;
    const struct {
        const char* form;
        bool steps;
    } cases[] = {{"the previous version's whole record", false}, {"a plan and its steps, the last one torn", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        SetUp();
        const BucketState before = bucket_->state();
        plan_ = bucket_->plan({"docs/"}, "archive/");
        const auto service = bucket_->service();
        const auto journal = bucket_->journal();
        // Backed up, every copy made, no copy's result recorded.
        S3MoveTransaction record{connection, plan_, S3MovePhase::backingUp};
        record.createdAt = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
        journal->save(record);
        const auto replaced = static_cast<std::size_t>(
            std::find_if(plan_.entries.begin(), plan_.entries.end(), [](const auto& e) { return e.backupKey.has_value(); }) -
            plan_.entries.begin());
        const ferrowyn::S3MoveEntry& entry = plan_.entries[replaced];
        S3MoveStep intents = S3MoveStep::of(S3MoveStep::Kind::backupIntents);
        intents.add(replaced);
        S3MoveStep backedUp = S3MoveStep::of(S3MoveStep::Kind::backedUp);
        backedUp.add(replaced, *service->copyMoveObject(entry.destinationKey, *entry.backupKey, bucket_->name(),
                                                        entry.destination->size, entry.destination->eTag,
                                                        std::nullopt).eTag);
        S3MoveStep copyIntents = S3MoveStep::of(S3MoveStep::Kind::copyIntents);
        S3MoveStep copied = S3MoveStep::of(S3MoveStep::Kind::copied);
        for (std::size_t i = 0; i < plan_.entries.size(); ++i) {
            const ferrowyn::S3MoveEntry& e = plan_.entries[i];
            copyIntents.add(i);
            copied.add(i, *service->copyMoveObject(e.source.key, e.destinationKey, bucket_->name(), e.source.size,
                                                   e.source.eTag, std::nullopt).eTag);
        }
        for (const S3MoveStep& step :
             {intents, backedUp, S3MoveStep::enter(S3MovePhase::copying), copyIntents}) {
            step.applyTo(record);
            if (c.steps)
                journal->append(plan_.id, step);
        }
        const std::string path = journal->filePath(plan_.id);
        if (c.steps) {
            const std::string line = copied.toJson().dump() + "\n";
            std::ofstream(path, std::ios::binary | std::ios::app) << line.substr(0, line.size() - 5);
        } else {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << record.toJson().dump();
        }
        ASSERT_EQ(journal->load(plan_.id), record);

        const auto coordinator = bucket_->coordinator();
        EXPECT_EQ(coordinator->pendingTransactionCount(connection, bucket_->name()), 1);
        coordinator->recoverPending(connection, bucket_->name());
        EXPECT_EQ(bucket_->state(), before);
        EXPECT_FALSE(hasInternalKeys(bucket_->state()));
        EXPECT_TRUE(std::filesystem::is_empty(bucket_->journalFolder())) << "no record, lock or temporary file";
    }
}

TEST_F(MoveCoordinatorTest, AMoveStoppedInItsCleanUpIsFinishedNotRolledBack) {
    const BucketState before = bucket_->state();
    std::string outcome = move([&](S3MoveCoordinator&, S3MovePhase phase, int, int) {
        if (phase == S3MovePhase::cleaningUp)
            // Someone rewrites the backup: its guarded delete is refused.
            for (const auto& entry : plan_.entries)
                if (entry.backupKey)
                    bucket_->put(*entry.backupKey, "tampered");
    });
    EXPECT_EQ(outcome, "The move completed, but temporary recovery data still needs cleanup.");
    const auto pending = bucket_->journal()->loadAll();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].phase, S3MovePhase::cleaningUp);
    // The journal in clean-up does not block a new move.
    EXPECT_EQ(describe([&] { bucket_->coordinator()->start(S3MovePlan{ferrowyn::core::Uuid::random(), bucket_->name(), {}}, connection); }),
              "done");
    // Its backup is not what the move wrote, so the recovery does not delete it.
    EXPECT_EQ(describe([&] { bucket_->coordinator()->recoverPending(connection, bucket_->name()); }),
              "The move completed, but temporary recovery data still needs cleanup.");

    for (const auto& entry : plan_.entries)
        if (entry.backupKey)
            bucket_->service()->deleteMoveObject(*entry.backupKey, bucket_->name(), std::nullopt);
    bucket_->coordinator()->recoverPending(connection, std::nullopt);
    EXPECT_TRUE(bucket_->journal()->loadAll().empty());
    EXPECT_EQ(bucket_->state(), movedState(before, plan_));
}

TEST_F(MoveCoordinatorTest, OneMoveAtATimePerCoordinator) {
    coordinator_ = bucket_->coordinator();
    plan_ = bucket_->plan({"docs/"}, "archive/");
    std::string second;
    coordinator_->start(plan_, connection, [&](S3MovePhase phase, int done, int) {
        if (phase == S3MovePhase::copying && done == 1 && second.empty())
            second = describe([&] { coordinator_->start(plan_, connection); });
    });
    EXPECT_EQ(second, "Another move is already in progress.");
    EXPECT_TRUE(hasInternalKeys(bucket_->state()) == false);
}

// An unreadable record holds up only the bucket it names; one that names none holds up nothing. Only
// those of this bucket, and those that name none, are set aside, never over another file.
TEST_F(MoveCoordinatorTest, AnUnreadableRecordHoldsUpOnlyItsOwnBucket) {
    const std::string folder = bucket_->journalFolder();
    std::filesystem::create_directories(folder);
    const auto write = [&](const std::string& id, const std::string& text) {
        const std::string path = folder + "/" + id + ".json";
        std::ofstream(path) << text;
        return path;
    };
    const auto later = [](const ferrowyn::core::Uuid& owner, const std::string& bucket) {
        return nlohmann::json{{"connectionID", owner.toString()}, {"plan", {{"bucket", bucket}}}, {"version", 2}}
            .dump();
    };
    const std::string otherConnection =
        write("00000000-0000-4000-8000-00000000000a", later(ferrowyn::core::Uuid::random(), bucket_->name()));
    const std::string otherBucket = write("00000000-0000-4000-8000-00000000000b", later(connection, "elsewhere"));
    const std::string empty = write("00000000-0000-4000-8000-00000000000c", "");
    const std::string notJson = write("00000000-0000-4000-8000-00000000000d", "not json");
    std::ofstream(notJson + ".unreadable") << "set aside before";

    const auto coordinator = bucket_->coordinator();
    EXPECT_EQ(coordinator->pendingTransactionCount(connection, bucket_->name()), 0);
    EXPECT_EQ(move(), "done");

    const std::string own = write("00000000-0000-4000-8000-00000000000e", later(connection, bucket_->name()));
    EXPECT_EQ(describe([&] { coordinator->start(bucket_->plan({"archive/keep.txt"}, "docs/"), connection); }),
              "Some changes still need to be restored.");
    const auto setAside = coordinator->setAsideUnreadable(connection, bucket_->name());
    std::map<std::string, bool> found;
    for (const auto& record : setAside)
        found[record.path] = record.ofThisBucket;
    EXPECT_EQ(found, (std::map<std::string, bool>{{empty + ".unreadable", false},
                                                  {notJson + ".unreadable-2", false},
                                                  {own + ".unreadable", true}}));
    for (const std::string& path : {otherConnection, otherBucket, notJson + ".unreadable"})
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    for (const std::string& path : {empty, notJson, own})
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(describe([&] { coordinator->start(bucket_->plan({"archive/keep.txt"}, "docs/"), connection); }), "done");
}

// A gateway drops the answer to the copy of an object uploaded in two parts, every time it is sent: the
// copy was made, with an ETag of its own. The rollback knows it as the move's by its bytes, removes it,
// and brings back what it replaced, byte for byte.
TEST_F(MoveCoordinatorTest, ACopyWhoseAnswerIsLostIsRecognisedByItsBytes) {
    using ferrowyn::test::HoldingProxy;
    const std::string firstPart(5 * 1024 * 1024, 'p');
    const std::string secondPart = "and the second part";
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing an object" : "to a new key");
        SetUp();
        bucket_->putInTwoParts("docs/big.bin", firstPart, secondPart);
        ASSERT_NE(bucket_->snapshot("docs/big.bin").eTag.value_or("").find("-2"), std::string::npos);
        if (replacing)
            bucket_->put("archive/docs/big.bin", "the older big object");
        const BucketState before = bucket_->state();
        plan_ = bucket_->plan({"docs/"}, "archive/");

        HoldingProxy proxy(server().endpoint());
        S3MoveCoordinator coordinator(serviceThrough(proxy, server()), bucket_->journal());
        const int hold = proxy.hold(
            [](const HoldingProxy::Seen& seen) {
                // The move's copy only, not the rollback's copy of the backup back to this key.
                return seen.method == "PUT" && seen.header("x-amz-copy-source").value_or("").ends_with("docs/big.bin") &&
                       seen.path().ends_with("/archive/docs/big.bin");
            },
            HoldingProxy::unlimited, HoldingProxy::Phase::afterServer);
        proxy.fail(hold);
        EXPECT_NE(describe([&] { coordinator.start(plan_, connection); }), "done");
        EXPECT_GE(proxy.caughtCount(hold), 1u);

        EXPECT_EQ(bucket_->state(), before);
        EXPECT_EQ(bucket_->body("docs/big.bin"), firstPart + secondPart);
        if (replacing) {
            EXPECT_EQ(bucket_->body("archive/docs/big.bin"), "the older big object");
        }
        EXPECT_TRUE(bucket_->journal()->loadAll().empty());
    }
}

// The first copy asks the bucket's ownership setting. A stop while that question is held ends the move
// rolled back; an answer lost on its way back counts as no setting, and the move goes on reading the
// access lists.
TEST_F(MoveCoordinatorTest, AMoveStoppedOrAnsweredNothingWhileItsBucketsOwnershipIsAsked) {
    using ferrowyn::test::HoldingProxy;
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "stopped while asked" : "the answer lost");
        SetUp();
        const BucketState before = bucket_->state();
        plan_ = bucket_->plan({"docs/"}, "archive/");
        HoldingProxy proxy(server().endpoint());
        S3MoveCoordinator coordinator(serviceThrough(proxy, server()), bucket_->journal());
        const int hold =
            proxy.hold([](const HoldingProxy::Seen& seen) { return seen.hasQuery("ownershipControls"); },
                       HoldingProxy::unlimited,
                       stopped ? HoldingProxy::Phase::beforeServer : HoldingProxy::Phase::afterServer);
        if (!stopped)
            proxy.fail(hold);
        auto outcome = std::async(std::launch::async,
                                  [&] { return describe([&] { coordinator.start(plan_, connection); }); });
        if (stopped) {
            ASSERT_TRUE(proxy.waitForCaught(hold, 1, std::chrono::seconds(60)));
            coordinator.cancel();
            proxy.release(hold);
        }
        const std::string ended = outcome.get();
        EXPECT_GE(proxy.caughtCount(hold), 1u);
        if (stopped) {
            EXPECT_EQ(ended, "cancelled");
            EXPECT_EQ(bucket_->state(), before);
        } else {
            EXPECT_EQ(ended, "done");
            EXPECT_EQ(bucket_->state(), movedState(before, plan_));
            EXPECT_GE(proxy.requestCount([](const HoldingProxy::Seen& seen) { return seen.hasQuery("acl"); }),
                      plan_.entries.size());
        }
        EXPECT_TRUE(bucket_->journal()->loadAll().empty());
    }
}

// Sources go two at a time here, on a server that evaluates no conditions: a group's sources are read
// with one listing of their keys (a one-key listing for a key alone in its folder), and the group goes
// with one DeleteObjects only when none of them changed since the plan. One source is rewritten while
// that listing is on its way to the server, before the server answers it: the move sees the change,
// does not delete that source, fails and rolls back, and the source keeps its new bytes. Not covered,
// because no request of S3 covers it without a conditional delete: a rewrite after that listing was
// answered and before the server acts on its group's DeleteObjects (one round trip) is deleted with
// the group.
TEST_F(MoveCoordinatorTest, ASourceRewrittenBeforeItsDeleteKeepsItsNewBytes) {
    using ferrowyn::test::HoldingProxy;
    bucket_->folder("m/");
    for (int i = 0; i < 62; ++i)
        bucket_->put("m/f-" + std::to_string(100 + i).substr(1) + ".txt", "file " + std::to_string(i));
    bucket_->put("m/z/g.txt", "the last file");
    plan_ = bucket_->plan({"m/"}, "archive/");
    ASSERT_EQ(plan_.entries.size(), 64u);
    ASSERT_EQ(S3MoveCoordinator::journalBatchSize(plan_.entries.size()), 2u);
    ASSERT_EQ(plan_.entries[62].source.key, "m/f-61.txt");
    ASSERT_EQ(plan_.entries[63].source.key, "m/z/g.txt");

    HoldingProxy proxy(server().endpoint());
    const auto service = serviceThrough(proxy, server());
    ASSERT_FALSE(service->evaluatesMoveConditions());
    S3MoveCoordinator coordinator(service, bucket_->journal());
    const std::string bucketPath = "/" + bucket_->name();
    // The last group's read of its first source before its delete, held before the server sees it.
    std::atomic<int> guard{0};
    const auto start = [&] {
        guard = proxy.hold(
            [&](const HoldingProxy::Seen& seen) {
                return seen.method == "GET" && seen.path() == bucketPath && seen.hasQuery("list-type") &&
                       (seen.target.find("prefix=m%2Ff-61.txt") != std::string::npos ||
                        seen.target.find("prefix=m/f-61.txt") != std::string::npos);
            },
            1, HoldingProxy::Phase::beforeServer);
    };
    std::string outcome;
    std::thread move([&] {
        outcome = describe([&] {
            coordinator.start(plan_, connection, [&](S3MovePhase phase, int done, int total) {
                // Several groups' requests are in flight at once: the hold is set before the first.
                if (phase == S3MovePhase::deletingSources && done == 0 && total > 0 && guard == 0)
                    start();
            });
        });
    });
    const auto waitFor = [](const std::function<bool()>& condition, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!condition() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return condition();
    };
    const bool caught = waitFor([&] { return guard != 0 && proxy.heldCount(guard) > 0; }, std::chrono::seconds(120));
    if (caught)
        bucket_->put("m/f-61.txt", "rewritten meanwhile");
    proxy.releaseAll();
    move.join();
    ASSERT_TRUE(caught) << outcome;
    EXPECT_EQ(outcome, ferrowyn::moveSourceChangedText);
    const auto state = bucket_->state();
    ASSERT_TRUE(state.count("m/f-61.txt")) << outcome;
    EXPECT_EQ(bucket_->body("m/f-61.txt"), "rewritten meanwhile");
    EXPECT_TRUE(bucket_->journal()->loadAll().empty());
}

namespace {

// A folder of files with names of every language (tests/support/NonAsciiNames.h), each holding bytes of
// its own, written straight to the server.
std::vector<std::string> fillNonAscii(MoveBucket& bucket, ferrowyn::test::S3TestServer& server,
                                      const std::string& folder, std::size_t count) {
    std::vector<std::string> keys;
    for (const std::string& name : ferrowyn::test::nonAsciiNames(count))
        keys.push_back(folder + name);
    ferrowyn::core::S3Client client(ferrowyn::test::transfer::configurationFor(server));
    ferrowyn::test::KeyFiller::put(client, bucket.name(), keys, 8,
                                   [](const std::string& key) { return "the bytes of " + key; });
    return keys;
}

} // namespace

// Moves of 64 and of 520 files with names of every language, half of them everyday Japanese PDF names,
// the others in pairs whose bytes part inside one character: the listings that read them (the
// destinations before the copies, the copies before the deletes, the sources right before theirs) see
// every key, and every object arrives byte for byte, none left at its old name.
TEST_F(MoveCoordinatorTest, MovesOfManyNonAsciiNamesMoveEveryObject) {
    for (const std::size_t count : {64u, 520u}) {
        SCOPED_TRACE(std::to_string(count) + " objects");
        SetUp();
        const std::vector<std::string> keys = fillNonAscii(*bucket_, server(), "n/", count);
        // One of them replaces an older object.
        bucket_->put("dst/" + keys[1], "an older object at the place of " + keys[1]);
        const BucketState before = bucket_->contents();
        plan_ = bucket_->plan({"n/"}, "dst/");
        ASSERT_EQ(plan_.entries.size(), count);
        ASSERT_FALSE(bucket_->service()->evaluatesMoveConditions());
        ASSERT_EQ(describe([&] { bucket_->coordinator()->start(plan_, connection); }), "done");
        const BucketState after = bucket_->contents();
        EXPECT_EQ(after, movedState(before, plan_));
        for (const std::string& key : keys) {
            EXPECT_FALSE(after.count(key)) << key;
            ASSERT_TRUE(after.count("dst/" + key)) << key;
            EXPECT_EQ(after.at("dst/" + key), "the bytes of " + key);
        }
        EXPECT_FALSE(hasInternalKeys(after));
        EXPECT_TRUE(bucket_->journal()->loadAll().empty());
    }
}

// On a server that evaluates no conditions, each chunk's destinations are listed before their copies.
// Someone else writes one of them while that listing is on its way: the listing sees it (its prefix
// and start-after end at whole characters, and it shows that it covered the key), the move refuses,
// and the object keeps its bytes; everything else is as before the move.
TEST_F(MoveCoordinatorTest, ADestinationWrittenByAThirdPartyDuringTheMoveKeepsItsBytes) {
    using ferrowyn::test::HoldingProxy;
    const std::vector<std::string> keys = fillNonAscii(*bucket_, server(), "n/", 64);
    const BucketState before = bucket_->contents();
    plan_ = bucket_->plan({"n/"}, "dst/");
    ASSERT_EQ(plan_.entries.size(), 64u);
    ASSERT_EQ(S3MoveCoordinator::journalBatchSize(plan_.entries.size()), 2u);
    // The first chunk: two names that part inside one character.
    const std::string& written = plan_.entries[1].destinationKey;
    ASSERT_EQ(written, "dst/n/memo-000-\xC3\xA9.txt");
    ASSERT_EQ(plan_.entries[0].destinationKey, "dst/n/memo-000-\xC3\xA8.txt");

    HoldingProxy proxy(server().endpoint());
    const auto service = serviceThrough(proxy, server());
    ASSERT_FALSE(service->evaluatesMoveConditions());
    S3MoveCoordinator coordinator(service, bucket_->journal());
    const int hold = proxy.hold(
        [](const HoldingProxy::Seen& seen) {
            return seen.method == "GET" && seen.hasQuery("list-type") &&
                   (seen.target.find("prefix=dst%2Fn%2Fmemo-000-") != std::string::npos ||
                    seen.target.find("prefix=dst/n/memo-000-") != std::string::npos);
        },
        1, HoldingProxy::Phase::beforeServer);
    std::string outcome;
    std::thread move([&] { outcome = describe([&] { coordinator.start(plan_, connection); }); });
    const bool caught = proxy.waitForCaught(hold, 1, std::chrono::minutes(2));
    if (caught)
        bucket_->put(written, "a third party's object");
    proxy.releaseAll();
    move.join();
    ASSERT_TRUE(caught) << outcome;
    EXPECT_EQ(outcome, ferrowyn::moveDestinationChangedText);
    BucketState expected = before;
    expected[written] = "a third party's object";
    EXPECT_EQ(bucket_->contents(), expected);
    EXPECT_TRUE(bucket_->journal()->loadAll().empty());
}

// The local server ignores the copy's source condition: a source rewritten while its copy waits at a
// proxy is copied with its new bytes, and the copy's answer says so. The read-back refuses the copy,
// and the rollback knows it as the move's own by the ETag that answer recorded (not by the plan's
// size, which the new bytes no longer have): nothing is left at the destination.
TEST_F(MoveCoordinatorTest, ASourceRewrittenWhileItsCopyIsHeldLeavesNothingAtTheDestination) {
    using ferrowyn::test::HoldingProxy;
    fillNonAscii(*bucket_, server(), "n/", 6);
    BucketState expected = bucket_->contents();
    plan_ = bucket_->plan({"n/"}, "dst/");
    ASSERT_EQ(plan_.entries.size(), 6u);
    const std::string source = plan_.entries[2].source.key;
    const std::string destination = plan_.entries[2].destinationKey;

    HoldingProxy proxy(server().endpoint());
    S3MoveCoordinator coordinator(serviceThrough(proxy, server()), bucket_->journal());
    const int hold = proxy.hold(
        [destination](const HoldingProxy::Seen& seen) {
            return seen.method == "PUT" && seen.header("x-amz-copy-source") &&
                   seen.path().ends_with("/" + destination);
        },
        1, HoldingProxy::Phase::beforeServer);
    std::string outcome;
    std::thread move([&] { outcome = describe([&] { coordinator.start(plan_, connection); }); });
    const bool caught = proxy.waitForCaught(hold, 1, std::chrono::minutes(2));
    if (caught)
        bucket_->put(source, "rewritten while its copy was held, longer than before");
    expected[source] = "rewritten while its copy was held, longer than before";
    proxy.releaseAll();
    move.join();
    ASSERT_TRUE(caught) << outcome;
    if (server().isLocal()) {
        EXPECT_EQ(outcome, "A copied item could not be verified.");
    } else {
        EXPECT_NE(outcome, "done"); // a server that evaluates the source condition refuses the copy itself
    }
    const BucketState after = bucket_->contents();
    EXPECT_FALSE(after.count(destination)) << "the move's copy of the new bytes stayed";
    EXPECT_EQ(after, expected);
    EXPECT_EQ(after.at(source), "rewritten while its copy was held, longer than before");
    EXPECT_TRUE(bucket_->journal()->loadAll().empty());
}

// The journal's disk fills up during the copies: the move stops with the disk's own error, and its
// rollback, which decides every write from what the bucket holds, goes on although the journal takes
// none of its steps: every object is back, backup and journal gone, and the error says the disk is
// full. A rollback that cannot finish (the backup was deleted meanwhile) waits for recovery, and its
// error still names the full disk.
TEST_F(MoveCoordinatorTest, AJournalOnAFullDiskStopsTheMoveAndSaysWhy) {
    for (const bool backupLost : {false, true}) {
        SCOPED_TRACE(backupLost ? "the backup deleted meanwhile" : "nothing else");
        SetUp();
        ferrowyn::test::FullDisk disk(1024 * 1024);
        if (disk.refusal())
            GTEST_SKIP() << *disk.refusal();
        const std::vector<std::string> keys = fillNonAscii(*bucket_, server(), "n/", 64);
        // The first entry of the plan, in the first chunk, whose copy is made before the disk fills.
        const std::string first = *std::min_element(keys.begin(), keys.end());
        bucket_->put("dst/" + first, "an older object at the place of " + first);
        const BucketState before = bucket_->contents();
        plan_ = bucket_->plan({"n/"}, "dst/");
        ASSERT_TRUE(plan_.entries[0].backupKey.has_value());
        const auto journal = std::make_shared<ferrowyn::S3MoveJournalStore>(disk.folder() + "/journal");
        S3MoveCoordinator coordinator(bucket_->service(), journal);
        bool filled = false;
        std::exception_ptr failure;
        try {
            coordinator.start(plan_, connection, [&](S3MovePhase phase, int done, int) {
                if (phase != S3MovePhase::copying || done != 1 || filled)
                    return;
                filled = disk.fill();
                if (backupLost)
                    bucket_->service()->deleteMoveObject(*plan_.entries[0].backupKey, bucket_->name(),
                                                         std::nullopt);
            });
        } catch (...) {
            failure = std::current_exception();
        }
        ASSERT_TRUE(filled);
        ASSERT_TRUE(failure) << "the move ended done";
        EXPECT_TRUE(ferrowyn::isJournalDiskFull(failure))
            << describe([&] { std::rethrow_exception(failure); });
        if (!backupLost) {
            EXPECT_EQ(describe([&] { std::rethrow_exception(failure); }).find("Move"), std::string::npos)
                << "the disk's own error, not a coordinator's";
            EXPECT_EQ(bucket_->contents(), before);
            EXPECT_TRUE(journal->loadAll().empty());
        } else {
            EXPECT_EQ(describe([&] { std::rethrow_exception(failure); }),
                      "Some changes still need to be restored.");
            EXPECT_EQ(journal->loadAll().size(), 1u);
        }
    }
}
