#include "MoveTestSupport.h"

#include "app/storage/S3ServiceError.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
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
        {"cancelled while deleting sources",
         [](MoveBucket&, S3MoveCoordinator& c, S3MovePhase phase, int done, int) {
             if (phase == S3MovePhase::deletingSources && done == 2)
                 c.cancel();
         },
         "cancelled"},
        {"a source changed before its delete",
         [](MoveBucket& b, S3MoveCoordinator&, S3MovePhase phase, int done, int) {
             if (phase == S3MovePhase::deletingSources && done == 1)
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
