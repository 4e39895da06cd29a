// A move killed at every journal save in turn, each time recovered by a fresh process: the bucket must
// end exactly as it was before the move or exactly as after it, with no backup left behind.

#include "MoveTestSupport.h"

#include "services/GuiTestApplication.h"
#include "support/HoldingProxy.h"
#include "support/S3TestCredentials.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <utility>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using ferrowyn::S3MoveCoordinator;
using ferrowyn::S3MoveJournalStore;
using ferrowyn::S3MovePlan;
using ferrowyn::test::move::BucketState;
using ferrowyn::test::move::MoveBucket;
using ferrowyn::test::move::movedState;

namespace {

const char* const connectionText = "0F0E0D0C-0B0A-4908-8706-050403020100";
constexpr int fileCount = 29;                 // and the folder's own marker: 30 objects
const std::vector<int> replaced{0, 10, 20};   // files whose destinations exist already

std::string fileKey(int i) {
    const std::string name = "file-" + std::to_string(100 + i).substr(1) + ".txt";
    return i % 4 == 3 ? "src/sub/" + name : "src/" + name;
}

// The objects of one trial: a folder of 30 objects and three older objects where three will land.
void fill(MoveBucket& bucket) {
    bucket.bucket().empty();
    bucket.folder("src/");
    for (int i = 0; i < fileCount; ++i)
        bucket.put(fileKey(i), "contents of file " + std::to_string(i) + std::string(static_cast<std::size_t>(i), '.'));
    bucket.folder("dst/");
    for (int i : replaced)
        bucket.put("dst/" + fileKey(i), "older object replaced by file " + std::to_string(i));
}

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

ferrowyn::core::S3Credentials childCredentials() {
    ferrowyn::core::S3Credentials credentials;
    credentials.accessKeyId = env("FERROWYN_MOVE_CHILD_KEY");
    credentials.secretAccessKey = env("FERROWYN_MOVE_CHILD_SECRET");
    credentials.region = env("FERROWYN_MOVE_CHILD_REGION");
    credentials.endpoint = env("FERROWYN_MOVE_CHILD_ENDPOINT");
    return credentials;
}

bool hasInternalKeys(const BucketState& state) {
    for (const auto& [key, eTag] : state)
        if (key.starts_with(".ferrowyn-internal/"))
            return true;
    return false;
}

class MoveCrashTrialTest : public ferrowyn::test::storage::StorageOpenServerTest {};

// Runs the child below in a process of its own, on `host` directly.
std::pair<int, std::string> runChild(const ferrowyn::test::S3TestServer& host, MoveBucket& bucket,
                                     const std::string& mode, int killAt) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    ferrowyn::test::ProcessOptions options;
    options.environment = {{"FERROWYN_MOVE_CHILD_MODE", mode},
                           {"FERROWYN_MOVE_CHILD_KILL_AT", std::to_string(killAt)},
                           {"FERROWYN_MOVE_CHILD_ENDPOINT", host.endpoint()},
                           {"FERROWYN_MOVE_CHILD_KEY", host.accessKeyId()},
                           {"FERROWYN_MOVE_CHILD_SECRET", host.secretAccessKey()},
                           {"FERROWYN_MOVE_CHILD_REGION", host.region()},
                           {"FERROWYN_MOVE_CHILD_BUCKET", bucket.name()},
                           {"FERROWYN_MOVE_CHILD_JOURNAL", bucket.journalFolder()}};
    options.captureOutput = true;
    return ferrowyn::test::Process::run(
        {self, "--gtest_also_run_disabled_tests", "--gtest_filter=MoveCrashTrialChild.DISABLED_Run"}, options);
}

} // namespace

// The child: "move" runs the move and kills itself at the n-th journal save event; "recover" does what
// opening the bucket does after a crash.
TEST(MoveCrashTrialChild, DISABLED_Run) {
    ASSERT_NE(ferrowyn::test::guiApplication(), nullptr);
    const auto service = std::make_shared<ferrowyn::S3Service>(childCredentials());
    const auto journal = std::make_shared<S3MoveJournalStore>(env("FERROWYN_MOVE_CHILD_JOURNAL"));
    const std::string bucket = env("FERROWYN_MOVE_CHILD_BUCKET");
    const ferrowyn::core::Uuid connection = *ferrowyn::core::Uuid::parse(connectionText);
    S3MoveCoordinator coordinator(service, journal);
    if (env("FERROWYN_MOVE_CHILD_MODE") == "recover") {
        const int pending = coordinator.pendingTransactionCount(connection, bucket);
        if (pending > 0)
            coordinator.recoverPending(connection, bucket);
        std::printf("pending: %d\n", pending);
        return;
    }
    const int killAt = std::atoi(env("FERROWYN_MOVE_CHILD_KILL_AT").c_str());
    std::atomic<int> events{0};
    journal->setSaveObserver([&](S3MoveJournalStore::SaveStage) {
        if (++events == killAt)
            std::raise(SIGKILL);
    });
    const S3MovePlan plan = ferrowyn::prepareMovePlan({{"src/", 0, std::nullopt, true}}, bucket, "dst/", "/",
                                                      *service, ferrowyn::core::Uuid::random());
    coordinator.start(plan, connection);
    std::printf("save events: %d\n", events.load());
}

TEST_F(MoveCrashTrialTest, AKillAtAnyJournalSaveEndsRolledBackOrFinished) {
    // One move without a kill counts the save events (two per save) and gives the state after.
    MoveBucket first(server(), "crash");
    fill(first);
    const BucketState before = first.state();
    const S3MovePlan plan = first.plan({"src/"}, "dst/");
    ASSERT_EQ(plan.entries.size(), 30u);
    const BucketState after = movedState(before, plan);
    const auto [status, output] = runChild(server(), first, "move", 0);
    ASSERT_EQ(status, 0) << output;
    const std::size_t at = output.find("save events: ");
    ASSERT_NE(at, std::string::npos) << output;
    const int events = std::atoi(output.c_str() + at + 13);
    ASSERT_GT(events, 2 * 60);
    ASSERT_EQ(first.state(), after);
    const int saves = events / 2;

    // One trial per save: odd saves are killed once the new record is flushed but before it replaces
    // the old one (the request before it was sent, its result not recorded), even saves right after
    // the replacement (the intent recorded, its request not sent). Trials run in parallel, each
    // worker with a server, a bucket and a journal of its own: one server is the bottleneck.
    std::atomic<int> next{1};
    std::mutex mutex;
    int rolledBack = 0;
    int finished = 0;
    std::vector<std::string> failures;
    const auto worker = [&] {
        // Servers started at once may pick the same free port: a start that lost the race tries again.
        std::unique_ptr<ferrowyn::test::S3TestServer> host;
        for (int attempt = 0; !host && attempt < 5; ++attempt) {
            try {
                host = ferrowyn::test::S3TestServer::start(ferrowyn::test::S3TestServer::Mode::open);
            } catch (const std::runtime_error& error) {
                std::lock_guard lock(mutex);
                std::printf("server start retried: %s\n", error.what());
            }
        }
        if (!host) {
            std::lock_guard lock(mutex);
            failures.push_back("no server could be started for a worker");
            return;
        }
        MoveBucket bucket(*host, "crash");
        // A last trial kills the last save at its other point, so both ends of the clean-up are seen.
        for (int trial = next++; trial <= saves + 1; trial = next++) {
            const int save = std::min(trial, saves);
            const bool written = trial == saves + 1 ? saves % 2 == 0 : save % 2 == 1;
            const int killAt = written ? 2 * save - 1 : 2 * save;
            fill(bucket);
            const auto [moveStatus, moveOutput] = runChild(*host, bucket, "move", killAt);
            const auto [recoverStatus, recoverOutput] = runChild(*host, bucket, "recover", 0);
            const BucketState state = bucket.state();
            const bool journalEmpty = bucket.journal()->loadAll().empty();
            std::lock_guard lock(mutex);
            const std::string name = "kill at save " + std::to_string(save) + (written ? " (written)" : " (replaced)") + ": ";
            if (moveStatus != 128 + SIGKILL)
                failures.push_back(name + "the move was not killed\n" + moveOutput);
            else if (recoverStatus != 0)
                failures.push_back(name + "recovery failed\n" + recoverOutput);
            else if (!journalEmpty)
                failures.push_back(name + "the journal still holds the move");
            else if (hasInternalKeys(state))
                failures.push_back(name + "backups left behind");
            else if (state == before)
                ++rolledBack;
            else if (state == after)
                ++finished;
            else
                failures.push_back(name + "the bucket is neither as before nor as after the move");
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < 6; ++i)
        workers.emplace_back(worker);
    for (std::thread& thread : workers)
        thread.join();

    for (const std::string& failure : failures)
        ADD_FAILURE() << failure;
    EXPECT_EQ(rolledBack + finished, saves + 1);
    EXPECT_GT(rolledBack, 0);
    EXPECT_GT(finished, 0);
    std::printf("crash trials: %d, rolled back %d, finished %d\n", saves + 1, rolledBack, finished);
}

// A second process opens the bucket while the first moves in it, in each phase of the move (the first
// one's request answered by the server and its answer held meanwhile): the second finds nothing to
// recover and touches nothing, and the first move ends as if alone.
TEST_F(MoveCrashTrialTest, ARecoveryInAnotherProcessLeavesALiveMoveAlone) {
    using ferrowyn::test::HoldingProxy;
    const struct {
        const char* phase;
        HoldingProxy::Matcher request;
    } cases[] = {
        {"copying",
         [](const HoldingProxy::Seen& seen) {
             return seen.method == "PUT" && seen.header("x-amz-copy-source") &&
                    seen.path().ends_with("/dst/src/file-05.txt");
         }},
        {"verifying",
         [](const HoldingProxy::Seen& seen) {
             return seen.method == "HEAD" && seen.path().ends_with("/dst/src/file-05.txt");
         }},
        {"deleting sources",
         [](const HoldingProxy::Seen& seen) {
             return seen.method == "DELETE" && seen.path().ends_with("/src/file-05.txt") &&
                    !seen.path().ends_with("/dst/src/file-05.txt");
         }},
    };
    MoveBucket bucket(server(), "owner");
    const ferrowyn::core::Uuid connection = *ferrowyn::core::Uuid::parse(connectionText);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        fill(bucket);
        const BucketState before = bucket.state();
        const S3MovePlan plan = bucket.plan({"src/"}, "dst/");
        HoldingProxy proxy(server().endpoint());
        auto credentials = ferrowyn::test::credentialsFor(server());
        credentials.endpoint = proxy.endpoint();
        S3MoveCoordinator coordinator(std::make_shared<ferrowyn::S3Service>(credentials), bucket.journal());
        const int hold = proxy.hold(c.request, 1, HoldingProxy::Phase::afterServer);
        std::string outcome = "done";
        std::thread move([&] {
            try {
                coordinator.start(plan, connection);
            } catch (const std::exception& error) {
                outcome = error.what();
            }
        });
        const bool caught = proxy.waitForCaught(hold, 1, std::chrono::minutes(2));
        const auto [status, output] = runChild(server(), bucket, "recover", 0);
        proxy.release(hold);
        move.join();
        ASSERT_TRUE(caught);
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find("pending: 0"), std::string::npos) << output;
        EXPECT_EQ(outcome, "done");
        EXPECT_EQ(bucket.state(), movedState(before, plan));
        EXPECT_TRUE(bucket.journal()->loadAll().empty());
        EXPECT_TRUE(std::filesystem::is_empty(bucket.journalFolder())) << "no lock or temporary file left";
    }
}
