// A move killed at every journal save in turn, and at random times, each time recovered by a fresh
// process: the bucket must end exactly as it was before the move or exactly as after it, with no backup
// left behind.

#include "MoveTestSupport.h"

#include "services/GuiTestApplication.h"
#include "support/HoldingProxy.h"
#include "support/S3TestCredentials.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using ferrowyn::S3MoveCoordinator;
using ferrowyn::S3MoveJournalStore;
using ferrowyn::S3MovePlan;
using ferrowyn::test::HoldingProxy;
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

// The objects of one trial: a folder of 30 objects and three older objects where three will land (or
// as many files as given, and older objects where those given will land).
void fill(MoveBucket& bucket, int files, const std::vector<int>& replacing) {
    bucket.bucket().empty();
    bucket.folder("src/");
    for (int i = 0; i < files; ++i)
        bucket.put(fileKey(i), "contents of file " + std::to_string(i) + std::string(static_cast<std::size_t>(i), '.'));
    bucket.folder("dst/");
    for (int i : replacing)
        bucket.put("dst/" + fileKey(i), "older object replaced by file " + std::to_string(i));
}
void fill(MoveBucket& bucket) { fill(bucket, fileCount, replaced); }

// A smaller folder with two objects uploaded in two parts beside the files: one to a new key, one
// replacing an older object (12 objects, two of them replacing one: a file half-way and the last).
const std::string firstPart(5 * 1024 * 1024, 'p'); // the smallest part but the last
void fillWithParts(MoveBucket& bucket) {
    fill(bucket, 9, {5});
    bucket.putInTwoParts("src/parts-new.bin", firstPart, "the second part of a new object");
    bucket.putInTwoParts("src/sub/parts-old.bin", firstPart, "the second part of a replacing object");
    bucket.put("dst/src/sub/parts-old.bin", "older object replaced by a two-part file");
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
// Each long family of trials is a suite of its own, so that the families run side by side.
class MoveRandomKillTrialTest : public MoveCrashTrialTest {};
class MoveHeldAnswerTrialTest : public MoveCrashTrialTest {};

// The child below, to run in a process of its own against `endpoint` (the server `host`, or a proxy
// in front of it).
std::pair<std::vector<std::string>, ferrowyn::test::ProcessOptions>
childProcess(const ferrowyn::test::S3TestServer& host, const std::string& endpoint, MoveBucket& bucket,
             const std::string& mode, int killAt, long killAfterMicroseconds) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    ferrowyn::test::ProcessOptions options;
    options.environment = {{"FERROWYN_MOVE_CHILD_MODE", mode},
                           {"FERROWYN_MOVE_CHILD_KILL_AT", std::to_string(killAt)},
                           {"FERROWYN_MOVE_CHILD_KILL_AFTER_US", std::to_string(killAfterMicroseconds)},
                           {"FERROWYN_MOVE_CHILD_ENDPOINT", endpoint},
                           {"FERROWYN_MOVE_CHILD_KEY", host.accessKeyId()},
                           {"FERROWYN_MOVE_CHILD_SECRET", host.secretAccessKey()},
                           {"FERROWYN_MOVE_CHILD_REGION", host.region()},
                           {"FERROWYN_MOVE_CHILD_BUCKET", bucket.name()},
                           {"FERROWYN_MOVE_CHILD_JOURNAL", bucket.journalFolder()}};
    options.captureOutput = true;
    return {{self, "--gtest_also_run_disabled_tests", "--gtest_filter=MoveCrashTrialChild.DISABLED_Run"},
            std::move(options)};
}

// Runs the child below in a process of its own, on `host` directly.
std::pair<int, std::string> runChild(const ferrowyn::test::S3TestServer& host, MoveBucket& bucket,
                                     const std::string& mode, int killAt, long killAfterMicroseconds = 0) {
    auto [arguments, options] = childProcess(host, host.endpoint(), bucket, mode, killAt, killAfterMicroseconds);
    return ferrowyn::test::Process::run(std::move(arguments), std::move(options));
}

// The writes of the engine, told apart by what they write where. The key a request names:
std::string keyOf(const HoldingProxy::Seen& seen) {
    const std::string path = seen.path();
    const std::size_t slash = path.find('/', 1);
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

const std::string backups(ferrowyn::moveBackupPrefix);

// A copy to a key under `prefix`, from a backup or from any other object (the copy source is encoded:
// only the backups' first folder is looked for in it).
HoldingProxy::Matcher copyTo(std::string prefix, bool fromABackup) {
    return [prefix = std::move(prefix), fromABackup](const HoldingProxy::Seen& seen) {
        const std::optional<std::string> from = seen.header("x-amz-copy-source");
        return seen.method == "PUT" && from && keyOf(seen).starts_with(prefix) &&
               (from->find(backups.substr(0, backups.find('/'))) != std::string::npos) == fromABackup;
    };
}

// Whether a DeleteObjects names a key starting with `prefix` (the keys of these trials need no escaping).
bool namesKey(const HoldingProxy::Seen& seen, const std::string& prefix) {
    return seen.method == "POST" && seen.hasQuery("delete") && seen.body.find("<Key>" + prefix) != std::string::npos;
}

// A delete of a key under `prefix`: its own DeleteObject, or a DeleteObjects that names it.
HoldingProxy::Matcher deleteOf(std::string prefix) {
    return [prefix = std::move(prefix)](const HoldingProxy::Seen& seen) {
        return (seen.method == "DELETE" && keyOf(seen).starts_with(prefix)) || namesKey(seen, prefix);
    };
}

// The n-th write of a kind: the server acts on it, and its answer is held while the process that
// sent it is killed.
struct HeldWrite {
    std::string kind;
    HoldingProxy::Matcher request;
    int nth = 1;
};

// Runs the child against a proxy in front of `host` that holds the answer to the write once the
// server acted on it, and kills the child while it waits for that answer. A child that never sends the
// write ends on its own: its exit status says so. Every answer to the `dropped` requests is lost on
// the way back, each after the server acted on it.
std::pair<int, std::string> runHeld(const ferrowyn::test::S3TestServer& host, MoveBucket& bucket,
                                    const std::string& mode, const HeldWrite& write,
                                    const HoldingProxy::Matcher& dropped = {}) {
    HoldingProxy proxy(host.endpoint());
    if (dropped)
        proxy.fail(proxy.hold(dropped, HoldingProxy::unlimited, HoldingProxy::Phase::afterServer));
    const int hold = proxy.hold(
        [request = write.request, nth = write.nth, seen = 0](const HoldingProxy::Seen& s) mutable {
            return request(s) && ++seen == nth;
        },
        1, HoldingProxy::Phase::afterServer);
    auto [arguments, options] = childProcess(host, proxy.endpoint(), bucket, mode, 0, 0);
    ferrowyn::test::Process child(std::move(arguments), std::move(options));
    bool caught = false;
    while (!(caught = proxy.waitForCaught(hold, 1, std::chrono::milliseconds(50))) && child.running()) {
    }
    if (caught)
        ::kill(child.pid(), SIGKILL);
    const int status = child.wait();
    proxy.release(hold);
    return {status, (caught ? "" : "the held write was never sent\n") + child.output()};
}

// Where a trial left the objects of the move: each entry's object is lost when neither its source nor
// its destination holds it, duplicated when both do.
struct Tally {
    int lost = 0;
    int duplicated = 0;
};

Tally tally(const BucketState& before, const S3MovePlan& plan, const BucketState& state) {
    Tally t;
    const auto holds = [&](const std::string& key, const std::string& eTag) {
        const auto it = state.find(key);
        return it != state.end() && it->second == eTag;
    };
    for (const ferrowyn::S3MoveEntry& entry : plan.entries) {
        const std::string& eTag = before.at(entry.source.key);
        const bool atSource = holds(entry.source.key, eTag);
        const bool atDestination = holds(entry.destinationKey, eTag);
        t.lost += !atSource && !atDestination;
        t.duplicated += atSource && atDestination;
    }
    return t;
}

// A kill of the move, by the save event it stops at or by the time since the move began, as a share of
// the length of a whole move on the same server; or by writes whose answers are held at a proxy, the
// first killing the move and each later one the recovery after it (the last recovery then runs to its
// end).
struct Kill {
    std::string name;
    int atEvent = 0;
    double atShareOfTheMove = 0;
    std::vector<HeldWrite> held{};
    HoldingProxy::Matcher dropped{}; // requests of the move whose answers never come
};

// The microseconds of the move that the child ran to its end, as it printed them; 0 when it did not.
long moveMicroseconds(const std::string& output) {
    const std::size_t at = output.find("move microseconds: ");
    return at == std::string::npos ? 0 : std::atol(output.c_str() + at + 19);
}

struct Outcomes {
    std::vector<std::string> ends; // per trial: "rolled back", "finished" or empty on a failure
    int rolledBack = 0;
    int finished = 0;
    int endedBeforeTheKill = 0; // of those finished: the move was not killed at all
    Tally tally;
    std::vector<std::string> failures;
};

BucketState stateOf(const MoveBucket& bucket) { return bucket.state(); }
BucketState contentsOf(const MoveBucket& bucket) { return bucket.contents(); }

// Runs every trial, each in a fresh fill of a bucket (by `fillBucket`): the move killed, then a
// recovery in a process of its own, then the bucket read (by `read`). Trials run in parallel, each
// worker with a server, a bucket and a journal of its own: one server is the bottleneck.

Outcomes runTrials(const std::vector<Kill>& kills, const BucketState& before, const BucketState& after,
                   const S3MovePlan& plan, bool mayEndBeforeTheKill, void (*fillBucket)(MoveBucket&) = fill,
                   BucketState (*read)(const MoveBucket&) = stateOf) {
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    Outcomes outcomes;
    outcomes.ends.resize(kills.size());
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
            outcomes.failures.push_back("no server could be started for a worker");
            return;
        }
        MoveBucket bucket(*host, "crash");
        // Kills in time are placed along a move that ran here, beside the other workers' trials.
        long length = 0;
        for (std::size_t trial = next++; trial < kills.size(); trial = next++) {
            const Kill& kill = kills[trial];
            if (kill.atShareOfTheMove > 0 && length == 0) {
                fillBucket(bucket);
                length = moveMicroseconds(runChild(*host, bucket, "move", 0).second);
                if (length <= 0) {
                    std::lock_guard lock(mutex);
                    outcomes.failures.push_back("a whole move failed on a worker's server");
                    return;
                }
            }
            const long afterMicroseconds = std::max(1L, std::lround(kill.atShareOfTheMove * static_cast<double>(length)));
            fillBucket(bucket);
            const auto [moveStatus, moveOutput] =
                kill.held.empty()
                    ? runChild(*host, bucket, "move", kill.atEvent, kill.atShareOfTheMove > 0 ? afterMicroseconds : 0)
                    : runHeld(*host, bucket, "move", kill.held.front(), kill.dropped);
            std::string heldRecovery; // a recovery that was not killed at its held write
            for (std::size_t k = 1; k < kill.held.size() && heldRecovery.empty(); ++k)
                if (const auto [status, output] = runHeld(*host, bucket, "recover", kill.held[k]);
                    status != 128 + SIGKILL)
                    heldRecovery = output;
            const auto [recoverStatus, recoverOutput] = runChild(*host, bucket, "recover", 0);
            const BucketState state = read(bucket);
            const bool journalEmpty = bucket.journal()->loadAll().empty();
            const Tally found = tally(before, plan, state);
            std::lock_guard lock(mutex);
            const std::string name =
                kill.name + (kill.atShareOfTheMove > 0 ? " (" + std::to_string(afterMicroseconds) + " us)" : "") + ": ";
            outcomes.tally.lost += found.lost;
            outcomes.tally.duplicated += found.duplicated;
            if (moveStatus != 128 + SIGKILL && !(mayEndBeforeTheKill && moveStatus == 0))
                outcomes.failures.push_back(name + "the move was not killed\n" + moveOutput);
            else if (!heldRecovery.empty())
                outcomes.failures.push_back(name + "a recovery was not killed\n" + heldRecovery);
            else if (recoverStatus != 0)
                outcomes.failures.push_back(name + "recovery failed\n" + recoverOutput);
            else if (!journalEmpty)
                outcomes.failures.push_back(name + "the journal still holds the move");
            else if (hasInternalKeys(state))
                outcomes.failures.push_back(name + "backups left behind");
            else if (state == before) {
                ++outcomes.rolledBack;
                outcomes.ends[trial] = "rolled back";
            } else if (state == after) {
                ++outcomes.finished;
                outcomes.endedBeforeTheKill += moveStatus == 0;
                outcomes.ends[trial] = "finished";
            }
            else
                outcomes.failures.push_back(name + "the bucket is neither as before nor as after the move");
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < 6; ++i)
        workers.emplace_back(worker);
    for (std::thread& thread : workers)
        thread.join();
    return outcomes;
}

} // namespace

// The child: "move" runs the move and kills itself at the n-th journal save event, or once the given
// time has passed since the move began (no save is then split for the trials: each step is written at
// once, as in use); "recover" does what opening the bucket does after a crash.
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
    const long killAfter = std::atol(env("FERROWYN_MOVE_CHILD_KILL_AFTER_US").c_str());
    std::atomic<int> events{0};
    if (killAfter <= 0)
        journal->setSaveObserver([&](S3MoveJournalStore::SaveStage) {
            if (++events == killAt)
                std::raise(SIGKILL);
        });
    const S3MovePlan plan = ferrowyn::prepareMovePlan({{"src/", 0, std::nullopt, true}}, bucket, "dst/", "/",
                                                      *service, ferrowyn::core::Uuid::random());
    const auto began = std::chrono::steady_clock::now();
    if (killAfter > 0)
        std::thread([killAfter] {
            std::this_thread::sleep_for(std::chrono::microseconds(killAfter));
            std::raise(SIGKILL);
        }).detach();
    coordinator.start(plan, connection);
    std::printf("save events: %d\nmove microseconds: %lld\n", events.load(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                           std::chrono::steady_clock::now() - began)
                                           .count()));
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

    // One trial per save: odd saves are killed once the save is partly on disk but does not count yet
    // (the plan's temporary file flushed but not yet renamed; the first half of a step's line written,
    // which the recovery drops as never made), even saves right after it became durable (the intent
    // recorded, its request not sent). A last trial kills the last save at its other point, so both
    // ends of the clean-up are seen.
    std::vector<Kill> kills;
    for (int trial = 1; trial <= saves + 1; ++trial) {
        const int save = std::min(trial, saves);
        const bool partial = trial == saves + 1 ? saves % 2 == 0 : save % 2 == 1;
        kills.push_back({"kill at save " + std::to_string(save) + (partial ? " (partly written)" : " (durable)"),
                         partial ? 2 * save - 1 : 2 * save});
    }
    const Outcomes outcomes = runTrials(kills, before, after, plan, false);
    for (const std::string& failure : outcomes.failures)
        ADD_FAILURE() << failure;
    EXPECT_EQ(outcomes.rolledBack + outcomes.finished, saves + 1);
    EXPECT_GT(outcomes.rolledBack, 0);
    EXPECT_GT(outcomes.finished, 0);
    EXPECT_EQ(outcomes.tally.lost, 0);
    EXPECT_EQ(outcomes.tally.duplicated, 0);
    std::printf("crash trials: %d, rolled back %d, finished %d, objects lost %d, duplicated %d\n", saves + 1,
                outcomes.rolledBack, outcomes.finished, outcomes.tally.lost, outcomes.tally.duplicated);
}

// Kills at random times of the move, between saves as much as at them: in the middle of a request, a
// batch, a flush. The times are drawn over the length of a move that ran to its end on the same server
// (the seed is printed, so a failing draw can be run again with FERROWYN_MOVE_TRIAL_SEED).
TEST_F(MoveRandomKillTrialTest, AKillAtARandomTimeEndsRolledBackOrFinished) {
    MoveBucket first(server(), "random");
    fill(first);
    const BucketState before = first.state();
    const S3MovePlan plan = first.plan({"src/"}, "dst/"); // every trial's bucket is filled alike
    const BucketState after = movedState(before, plan);

    const std::string given = env("FERROWYN_MOVE_TRIAL_SEED");
    const unsigned seed = given.empty() ? std::random_device{}() : static_cast<unsigned>(std::stoul(given));
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    constexpr int trials = 48;
    std::vector<Kill> kills;
    for (int trial = 0; trial < trials; ++trial) {
        const double at = std::max(1e-6, share(random));
        char name[64];
        std::snprintf(name, sizeof name, "kill at %.3f of the move (seed %u)", at, seed);
        kills.push_back({name, 0, at});
    }
    const Outcomes outcomes = runTrials(kills, before, after, plan, true);
    for (const std::string& failure : outcomes.failures)
        ADD_FAILURE() << failure;
    EXPECT_EQ(outcomes.rolledBack + outcomes.finished, trials);
    EXPECT_EQ(outcomes.tally.lost, 0);
    EXPECT_EQ(outcomes.tally.duplicated, 0);
    std::printf("random kill trials: %d (seed %u), rolled back %d, finished %d (of which %d ended before their kill), "
                "objects lost %d, duplicated %d\n",
                trials, seed, outcomes.rolledBack, outcomes.finished, outcomes.endedBeforeTheKill, outcomes.tally.lost,
                outcomes.tally.duplicated);
}

// Every kind of write of a move, of the rollback a recovery does, and of the move's
// own rollback, reaches the server, and the process that sent it is killed while the answer is held:
// the write is made but never recorded as made. A recovery in another process, as at the next opening
// of the bucket, rolls the move back or finishes it; every object is then read back whole: none lost,
// none at both places. The folder holds two objects uploaded in two parts, one to a new key and one
// replacing an object.
TEST_F(MoveHeldAnswerTrialTest, AKillWhileTheAnswerToAWriteIsHeldEndsRolledBackOrFinished) {
    MoveBucket first(server(), "held");
    fillWithParts(first);
    const BucketState before = first.contents();
    const S3MovePlan plan = first.plan({"src/"}, "dst/");
    const BucketState after = movedState(before, plan);
    const int n = static_cast<int>(plan.entries.size());
    const int d = static_cast<int>(std::count_if(plan.entries.begin(), plan.entries.end(),
                                                 [](const ferrowyn::S3MoveEntry& e) { return e.destination.has_value(); }));
    ASSERT_EQ(n, 12);
    ASSERT_EQ(d, 2);
    ASSERT_EQ(plan.entries.back().source.key, "src/sub/parts-old.bin"); // the last write of most kinds
    // One object per journal chunk: the n-th write of a kind is the same in every trial, and each
    // DeleteObjects of the sources names one source.
    ASSERT_EQ(S3MoveCoordinator::journalBatchSize(plan.entries.size()), 1u);

    const HeldWrite backingUp{"backup of a destination", copyTo(backups, false)};
    const HeldWrite copying{"copy to a destination", copyTo("dst/", false)};
    const HeldWrite deletingSource{"delete of a source", deleteOf("src/")};
    const HeldWrite deletingBackup{"delete of a backup", deleteOf(backups)};
    const HeldWrite restoringSource{"restore of a source", copyTo("src/", false)};
    const HeldWrite deletingCopy{"delete of a copy", deleteOf("dst/")};
    const HeldWrite restoringDestination{"restore of a replaced destination", copyTo("dst/", true)};
    const auto nth = [](HeldWrite write, int n) {
        write.nth = n;
        return write;
    };
    // The write of its kind on the new two-part object's keys.
    const auto ofTheNewTwoPartObject = [](HeldWrite write) {
        write.kind += " of the two-part object";
        write.request = [request = write.request](const HoldingProxy::Seen& seen) {
            return request(seen) && keyOf(seen).ends_with("src/parts-new.bin");
        };
        return write;
    };
    const HeldWrite lastSourceDeleted = nth(deletingSource, n);
    // Every answer to the delete of the last source lost on the way back: the move rolls back itself.
    const HoldingProxy::Matcher lastSourceDeleteLost = [last = plan.entries.back().source.key](const HoldingProxy::Seen& seen) {
        return (seen.method == "DELETE" && keyOf(seen) == last) || namesKey(seen, last + "</Key>");
    };
    const struct {
        std::vector<HeldWrite> earlier; // the writes that killed the move and any recovery before
        HeldWrite write;
        int count; // writes of its kind in the process killed at it
        bool ofTheNewTwoPartObject; // also at its write on the new two-part object's keys
        const char* end;
    } families[] = {
        {{}, backingUp, d, false, "rolled back"},
        {{}, copying, n, true, "rolled back"},
        {{}, deletingSource, n, false, "rolled back"},
        {{}, deletingBackup, d, false, "finished"},
        // The rollback of a move killed at the delete of its last source.
        {{lastSourceDeleted}, restoringSource, n, true, "rolled back"},
        {{lastSourceDeleted}, deletingCopy, n - d, false, "rolled back"},
        {{lastSourceDeleted}, restoringDestination, d, false, "rolled back"},
        {{lastSourceDeleted}, deletingBackup, d, false, "rolled back"},
        // No family kills the clean-up of a move killed at its first backup's delete: the other backups'
        // deletes are in flight beside it, so none is left for a recovery to be killed at.
    };
    std::vector<Kill> kills;
    std::vector<std::string> expected;
    const auto add = [&](const std::vector<HeldWrite>& earlier, const HeldWrite& write, const std::string& which,
                         const char* end) {
        Kill kill;
        kill.name = earlier.empty() ? "move" : "recovery";
        kill.name += " killed at the " + write.kind + which;
        for (const HeldWrite& killed : earlier)
            kill.name += ", after a kill at the " + killed.kind + " " + std::to_string(killed.nth);
        kill.held = earlier;
        kill.held.push_back(write);
        kills.push_back(std::move(kill));
        expected.push_back(end);
    };
    for (const auto& family : families) {
        for (const int at : std::set<int>{1, (family.count + 1) / 2, family.count})
            add(family.earlier, nth(family.write, at),
                " " + std::to_string(at) + " of " + std::to_string(family.count), family.end);
        if (family.ofTheNewTwoPartObject)
            add(family.earlier, ofTheNewTwoPartObject(family.write), "", family.end);
    }
    // The move's own rollback, once the answer to its last delete was lost, killed at the first write
    // of each kind.
    for (const HeldWrite& write : {restoringSource, deletingCopy, restoringDestination, deletingBackup}) {
        Kill kill;
        kill.name = "move killed at the " + write.kind + " 1 of its own rollback, after every answer to the " +
                    deletingSource.kind + " " + std::to_string(n) + " was lost";
        kill.held = {write};
        kill.dropped = lastSourceDeleteLost;
        kills.push_back(std::move(kill));
        expected.push_back("rolled back");
    }

    const Outcomes outcomes = runTrials(kills, before, after, plan, false, fillWithParts, contentsOf);
    for (const std::string& failure : outcomes.failures)
        ADD_FAILURE() << failure;
    for (std::size_t i = 0; i < kills.size(); ++i) {
        std::printf("held write trial: %s: %s\n", kills[i].name.c_str(),
                    outcomes.ends[i].empty() ? "failed" : outcomes.ends[i].c_str());
        if (!outcomes.ends[i].empty()) {
            EXPECT_EQ(outcomes.ends[i], expected[i]) << kills[i].name;
        }
    }
    EXPECT_EQ(outcomes.rolledBack + outcomes.finished, static_cast<int>(kills.size()));
    EXPECT_EQ(outcomes.tally.lost, 0);
    EXPECT_EQ(outcomes.tally.duplicated, 0);
    std::printf("held write trials: %zu, rolled back %d, finished %d, objects lost %d, duplicated %d\n", kills.size(),
                outcomes.rolledBack, outcomes.finished, outcomes.tally.lost, outcomes.tally.duplicated);
}

// A second process opens the bucket while the first moves in it, in each phase of the move (the first
// one's request answered by the server and its answer held meanwhile): the second finds nothing to
// recover and touches nothing, and the first move ends as if alone.
TEST_F(MoveCrashTrialTest, ARecoveryInAnotherProcessLeavesALiveMoveAlone) {
    const struct {
        const char* phase;
        HoldingProxy::Matcher request;
    } cases[] = {
        {"copying",
         [](const HoldingProxy::Seen& seen) {
             return seen.method == "PUT" && seen.header("x-amz-copy-source") &&
                    seen.path().ends_with("/dst/src/file-05.txt");
         }},
        // A copy whose answer proves its bytes is not read back on its own: the copies are read again
        // right before the deletes, which is then the first request after the last copy.
        {"verifying",
         [copies = std::make_shared<std::atomic<int>>(0)](const HoldingProxy::Seen& seen) {
             if (seen.method == "PUT" && seen.header("x-amz-copy-source")) {
                 ++*copies;
                 return false;
             }
             const bool readOfACopy =
                 (seen.method == "HEAD" && seen.path().ends_with("/dst/src/file-05.txt")) ||
                 (seen.method == "GET" && seen.hasQuery("list-type") &&
                  (seen.target.find("prefix=dst%2F") != std::string::npos ||
                   seen.target.find("prefix=dst/") != std::string::npos));
             return readOfACopy && *copies >= fileCount + 1;
         }},
        {"deleting sources",
         [](const HoldingProxy::Seen& seen) {
             return (seen.method == "DELETE" && seen.path().ends_with("/src/file-05.txt") &&
                     !seen.path().ends_with("/dst/src/file-05.txt")) ||
                    namesKey(seen, "src/file-05.txt</Key>");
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
