// The connection flows against two separate servers, each behind a holding proxy: while a connect,
// an edit, an add or a bucket-list load waits on its server, the person switches, edits, removes,
// cancels or starts the same action again. Afterwards the view model, the service in use, the
// background actor and the cache database all belong to the server of the connection now current.

#include "ConnectionManagementTestSupport.h"

#include "app/cache/CacheDataManager.h"
#include "app/storage/S3BackgroundActor.h"

#include "support/HoldingProxy.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>

namespace ferrowyn::test::connections {
namespace {

// Holds the next set-up of a service for one endpoint until opened: the only await of the cached path.
struct SetupGate {
    // Guards the fields below. A waiting pass gives it up for the length of its wait, so the test
    // thread can still poll waitingCount and call open.
    std::mutex mutex;
    std::condition_variable changed;
    // Both the endpoint to hold and the closed flag: an empty optional means the gate is open.
    std::optional<std::string> endpoint;
    // How many set-ups may still be caught. close sets it to 1, so a second set-up for the same
    // endpoint goes straight through while the first one waits; the cases that repeat a flow
    // during set-up depend on this.
    int catches = 0;
    int waiting = 0;

    void close(std::string held) {
        std::lock_guard lock(mutex);
        endpoint = std::move(held);
        catches = 1;
    }
    // Clearing the endpoint is what frees the waiter, and the notify only wakes it to look.
    // Opening a gate that was never closed does no harm, so TearDown can call this after any case.
    void open() {
        std::lock_guard lock(mutex);
        endpoint.reset();
        changed.notify_all();
    }
    int waitingCount() {
        std::lock_guard lock(mutex);
        return waiting;
    }
    // Called by the service factory, and blocks the calling thread while held. The set-up
    // therefore has to run off the test's thread, or the event loop could never see it waiting.
    void pass(const S3Credentials& credentials) {
        std::unique_lock lock(mutex);
        // Set-ups for the other server, or without an endpoint, differ from the held endpoint and
        // pass at once.
        if (!endpoint || credentials.endpoint != endpoint || catches == 0)
            return;
        // The catch is used up before the wait starts, so a second set-up arriving meanwhile finds
        // 0 and is not held as well.
        --catches;
        ++waiting;
        // The predicate keeps a spurious wake-up from letting the set-up through before open has
        // cleared the endpoint.
        changed.wait(lock, [&] { return !endpoint; });
        --waiting;
    }
};

enum class Flow {
    connect,       // a switch to A, full path
    connectCached, // a switch to A, from its cached list
    edit,          // B open; its edit points it at A's server
    add,           // B open; a new connection to A's server
    addNoneOpen,   // nothing open; a new connection to A's server
    addSameName,   // B open; a save named "B" with A's server
    loadAll,       // nothing open; the bucket lists of all connections
    refresh,       // the background refresh of A's list
};
// Where the flow is stopped: at its bucket-list request in A's proxy, or in the service factory
// for A's endpoint. B's side is never held.
enum class Hold { listBuckets, serviceSetup };
enum class Action { switchOther, edit, remove, cancel, again };
// With none, the model must end with no service and no credentials, even where a connection is
// still current.
enum class Owner { none, a, b };

// One row of the table at the end: the flow, where it is held, what happens meanwhile, and the
// state required once everything has settled.
struct Case {
    const char* name;
    Flow flow;
    Hold hold;
    Action action;
    std::optional<std::string> current; // the connection current afterwards, by name
    Owner owner;                        // whose server its state belongs to
};

// A missing service becomes a readable text that equals no endpoint, so a comparison fails with a
// message and no null pointer is followed.
std::string serviceEndpoint(const std::shared_ptr<S3Service>& service) {
    return service ? service->credentials().endpoint.value_or("") : std::string("<none>");
}

// The servers, proxies and buckets are shared by the whole suite, while the model, the cache
// database, the gate and the token are new for each case. Both connections reach their servers
// only through the proxies, so a proxy's endpoint identifies the server that any piece of state
// belongs to.
class ConnectionInterleavingTest : public ConnectionFixture, public ::testing::WithParamInterface<Case> {
protected:
    static void SetUpTestSuite() {
        ConnectionFixture::SetUpTestSuite();
        // Two local servers whatever server the run is set to: the two must be apart, and each case
        // compares a connection's whole bucket list with its server's, which a server that other suites
        // fill at the same time cannot give.
        serverA_ = S3TestServer::startLocal();
        serverB_ = S3TestServer::startLocal();
        if (std::getenv("FERROWYN_TEST_S3_ENDPOINT"))
            std::printf(
                "[   NOTE   ] runs on two local servers of its own, not on the run's server: each case "
                "compares whole bucket lists\n");
        proxyA_ = std::make_unique<HoldingProxy>(serverA_->endpoint());
        proxyB_ = std::make_unique<HoldingProxy>(serverB_->endpoint());
        // Each server gets one bucket with a tag of its own, so a bucket list alone shows which
        // server answered.
        bucketA_ = makeBucket(*serverA_, "ila");
        bucketB_ = makeBucket(*serverB_, "ilb");
    }
    static void TearDownTestSuite() {
        // The proxies forward to the servers, so they go first.
        proxyA_.reset();
        proxyB_.reset();
        serverA_.reset();
        serverB_.reset();
    }

    void SetUp() override {
        ConnectionFixture::SetUp();
        // The counter gives each case a database path of its own, so no list stored by an earlier
        // case can satisfy or break a later one.
        cache = std::make_unique<CacheDataManager>(QString::fromStdString(TempHome::current()->configHome()) +
                                                   "/interleaving-cache-" + QString::number(++caches));
        S3ViewModel& vm = makeModel();
        vm.setCacheManagerForTesting(cache.get());
        // The factory holds its own share of the gate, so a set-up still running on another thread
        // keeps the gate alive even if the fixture is gone.
        vm.setServiceFactoryForTesting([gate = gate](const S3Credentials& credentials) {
            gate->pass(credentials);
            return std::make_shared<S3Service>(credentials);
        });
        a = dataSource("A", viaProxy(*serverA_, *proxyA_));
        b = dataSource("B", viaProxy(*serverB_, *proxyB_));
        // Both connections are known and saved, but neither is open. The flows that need B open
        // get it from the test body.
        vm.setDataSourcesForTesting(std::vector<DataSource>{a, b});
        ASSERT_TRUE(vm.persistDataSources());
    }
    void TearDown() override {
        // A case that failed between hold and release leaves its flow waiting. Everything is let
        // go before the base tear-down, which could otherwise meet a blocked set-up or request.
        if (gate)
            gate->open();
        if (proxyA_)
            proxyA_->releaseAll();
        ConnectionFixture::TearDown();
        // The model was given a plain pointer to this cache, so the cache outlives the base
        // fixture's tear-down.
        cache.reset();
    }

    static S3Credentials viaProxy(const S3TestServer& server, const HoldingProxy& proxy) {
        // Keys and region stay those of the server; only the address changes to the proxy.
        S3Credentials credentials = credentialsFor(server);
        credentials.endpoint = proxy.endpoint();
        return credentials;
    }
    static std::vector<std::string> bucketsOf(Owner owner) {
        // Anything but a counts as b, so callers must not pass none. The test asks only after
        // ruling it out.
        return owner == Owner::a ? std::vector{bucketA_} : std::vector{bucketB_};
    }
    static std::string endpointOf(Owner owner) {
        return owner == Owner::a ? proxyA_->endpoint() : proxyB_->endpoint();
    }
    static std::vector<std::string> names(const std::vector<S3BucketSummary>& list) {
        std::vector<std::string> out;
        for (const auto& bucket : list)
            out.push_back(bucket.name);
        return out;
    }
    // The bucket list the database holds for the connection; empty when none.
    std::vector<std::string> storedBuckets(const core::Uuid& id) {
        // Blocks until the database has answered. No stored list and a stored empty list both come
        // back as an empty vector.
        auto fetching = cache->fetchBuckets(id);
        fetching.waitForFinished();
        const auto stored = fetching.result();
        return stored ? names(*stored) : std::vector<std::string>{};
    }
    // Gives the connection as the model holds it now. The fixture's a and b keep their first
    // credentials, so after an edit they no longer show where a connection points.
    DataSource listed(const std::string& name) {
        for (const auto& d : model->dataSources())
            if (d.name == name)
                return d;
        ADD_FAILURE() << "no connection named " << name;
        return {};
    }

    // Starts the flow under test with its await held; returns it running.
    QCoro::Task<bool> start(const Case& c, int& hold) {
        S3ViewModel& vm = *model;
        // The hold is set before the flow is called, because a QCoro task starts running at the
        // call and could pass its await first. Only a proxy hold yields an id; for the gate, hold
        // keeps its 0.
        if (c.hold == Hold::listBuckets)
            hold = proxyA_->hold(HoldingProxy::listBuckets());
        else
            gate->close(*a.credentials.endpoint);
        // Gives the flows without a result the same return type as the others; the true says
        // nothing about success. The task is taken by value, so it lives in the coroutine frame
        // after start has returned.
        const auto asTask = [](QCoro::Task<> task) -> QCoro::Task<bool> {
            co_await std::move(task);
            co_return true;
        };
        switch (c.flow) {
        case Flow::connect:
        case Flow::connectCached:
            // A list already in memory for A is what sends the switch down the cached path, where
            // no listing can be held and only the gate works.
            if (c.flow == Flow::connectCached)
                vm.bucketCacheForTesting()[a.id] = {S3BucketSummary{bucketA_, std::nullopt}};
            // The switch is called without a token, so the cancel case makes A current itself and
            // calls connect with a run that carries one. That is why its row expects A still
            // current but no owner.
            if (c.action == Action::cancel) {
                vm.setCurrentDataSourceForTesting(a);
                S3ViewModel::ConnectionRun run;
                run.cancel = cancel;
                return vm.connect(a.credentials, a.providerName, false, run);
            }
            return asTask(vm.switchDataSource(a, std::nullopt));
        case Flow::edit:
            return vm.updateDataSource(b, "B", a.credentials, std::nullopt, b.providerName, runWithCancel());
        case Flow::add:
        // The same call as for add; the two differ only in whether the test body opened B
        // beforehand.
        case Flow::addNoneOpen:
            return vm.addDataSource("C", a.credentials, std::nullopt, a.providerName, runWithCancel());
        case Flow::addSameName:
            return vm.addDataSource("B", a.credentials, std::nullopt, a.providerName, runWithCancel());
        case Flow::loadAll:
            return asTask(vm.loadAllBucketLists());
        case Flow::refresh:
            return asTask(vm.refreshBucketListInBackground(a.credentials, a.id));
        }
        // Only reached for a value outside the enum; it gives back a task that is already
        // finished.
        return asTask([]() -> QCoro::Task<> { co_return; }());
    }
    S3ViewModel::ConnectionRun runWithCancel() {
        S3ViewModel::ConnectionRun run;
        // The flow gets the fixture's token, so the cancel in act reaches a run that has already
        // started.
        run.cancel = cancel;
        return run;
    }
    bool held(const Case& c, int hold) {
        // Exactly one is expected: the flow itself has arrived, and nothing else is caught with
        // it.
        return c.hold == Hold::listBuckets ? proxyA_->heldCount(hold) == 1 : gate->waitingCount() == 1;
    }
    void release(const Case& c, int hold) {
        if (c.hold == Hold::listBuckets)
            proxyA_->release(hold);
        else
            gate->open();
    }

    // What the person does while the flow waits.
    void act(const Case& c) {
        S3ViewModel& vm = *model;
        // The connection the flow is about, and the other one.
        const bool aboutB = c.flow == Flow::edit || c.flow == Flow::addSameName;
        // Looked up before the action, so it is the entry as it stands while the flow waits. For
        // an add the new connection is not listed yet, and A, whose credentials it uses, stands in
        // as the subject.
        const DataSource subject = aboutB ? listed("B") : listed("A");
        switch (c.action) {
        case Action::switchOther:
            // Goes to the connection that is not involved: A when the flow is about B or B is
            // already open for an add, otherwise B. It is awaited while the flow is still held, so
            // it has to finish on its own.
            await(
                vm.switchDataSource(aboutB || c.flow == Flow::add ? listed("A") : listed("B"), std::nullopt));
            break;
        case Action::edit: {
            // The subject now points at B's server.
            const bool ok = await(vm.updateDataSource(subject, subject.name, b.credentials, std::nullopt,
                                                      subject.providerName));
            // The edit must succeed although the older flow has not finished.
            EXPECT_TRUE(ok);
            break;
        }
        case Action::remove:
            vm.removeDataSource(subject);
            break;
        case Action::cancel:
            cancel.cancel();
            break;
        // The repeat runs to its end while the first run is still held, so the first run's answer
        // arrives last and must not undo or double the newer result.
        case Action::again:
            switch (c.flow) {
            case Flow::connect:
            case Flow::connectCached:
                await(vm.switchDataSource(listed("A"), std::nullopt));
                break;
            case Flow::edit:
                EXPECT_TRUE(await(
                    vm.updateDataSource(listed("B"), "B", a.credentials, std::nullopt, b.providerName)));
                break;
            case Flow::add:
                EXPECT_TRUE(await(vm.addDataSource("C", a.credentials, std::nullopt, a.providerName)));
                break;
            // Keeps a new table row from passing without a repeat having taken place.
            default:
                ADD_FAILURE() << "no repeat for this flow";
            }
            break;
        }
    }

    // Waits until nothing is loading any more and queued connects have run.
    void settle(const Case& c) {
        S3ViewModel& vm = *model;
        EXPECT_TRUE(runEventLoopUntil(
            [&] {
                // With an owner, an idle status is not enough, since a queued connect may not have
                // begun; a current connection and its service must be there too. With none,
                // neither will come, so only the loading ids count.
                return vm.connectionStatus().loadingIds().empty() &&
                       (c.owner == Owner::none || (vm.currentDataSource() && vm.s3Service()));
            },
            20000));
        QCoreApplication::processEvents();
    }

    static inline std::unique_ptr<S3TestServer> serverA_;
    static inline std::unique_ptr<S3TestServer> serverB_;
    static inline std::unique_ptr<HoldingProxy> proxyA_;
    static inline std::unique_ptr<HoldingProxy> proxyB_;
    static inline std::string bucketA_;
    static inline std::string bucketB_;
    static inline int caches = 0;
    std::unique_ptr<CacheDataManager> cache;
    std::shared_ptr<SetupGate> gate = std::make_shared<SetupGate>();
    core::CancellationToken cancel;
    DataSource a;
    DataSource b;
};

// Take ConnectEditDuringListing: the listing for A is held at proxy A, A is edited to B's server,
// then the old answer is let through. A must stay current with proxy B's endpoint and B's bucket
// everywhere, and the late list must be dropped.
TEST_P(ConnectionInterleavingTest, StateAgreesWithTheServerOfTheCurrentConnection) {
    const Case& c = GetParam();
    S3ViewModel& vm = *model;
    const bool bOpen = c.flow == Flow::edit || c.flow == Flow::add || c.flow == Flow::addSameName;
    if (bOpen) {
        await(vm.switchDataSource(b, std::nullopt));
        ASSERT_EQ(serviceEndpoint(vm.s3Service()), proxyB_->endpoint());
    }

    int hold = 0;
    QCoro::Task<bool> flow = start(c, hold);
    // Without this check the action could come before or after the await, and the case would pass
    // without any interleaving.
    ASSERT_TRUE(runEventLoopUntil([&] { return held(c, hold); }, 20000))
        << "the flow never reached its await";
    act(c);
    // The release comes after the action has finished and before the flow is awaited; awaiting
    // first would wait on a request that nobody lets go.
    release(c, hold);
    // The flow's own result is ignored, since it differs by case. Only the state left behind is
    // judged.
    await(std::move(flow));
    settle(c);

    const auto& current = vm.currentDataSource();
    ASSERT_EQ(current ? std::optional(current->name) : std::nullopt, c.current);
    if (c.owner == Owner::none) {
        EXPECT_EQ(vm.s3Service(), nullptr);
        EXPECT_EQ(vm.backgroundActor()->currentService(), nullptr);
        EXPECT_FALSE(vm.credentials().has_value());
    } else {
        ASSERT_TRUE(current);
        const std::string endpoint = endpointOf(c.owner);
        EXPECT_EQ(serviceEndpoint(vm.s3Service()), endpoint);
        EXPECT_EQ(serviceEndpoint(vm.backgroundActor()->currentService()), endpoint);
        EXPECT_EQ(vm.credentials() ? vm.credentials()->endpoint.value_or("") : "", endpoint);
        EXPECT_EQ(current->credentials.endpoint, endpoint);
        EXPECT_EQ(listed(current->name).credentials.endpoint, endpoint);
        EXPECT_EQ(names(vm.buckets()), bucketsOf(c.owner));
        // Indexing adds an empty list when none is cached, which still fails here because the
        // expected list holds one bucket.
        EXPECT_EQ(names(vm.bucketCacheForTesting()[current->id]), bucketsOf(c.owner));
        EXPECT_EQ(storedBuckets(current->id), bucketsOf(c.owner));
    }
    // No connection holds, in memory or in the database, a list of a server it does not point at.
    for (const DataSource& d : vm.dataSources()) {
        // Only the other server's list is refused. A connection with no list passes, since not
        // every flow loads both.
        const std::vector<std::string> other =
            d.credentials.endpoint == proxyA_->endpoint() ? bucketsOf(Owner::b) : bucketsOf(Owner::a);
        if (const auto cached = vm.bucketCache().find(d.id); cached != vm.bucketCache().end()) {
            EXPECT_NE(names(cached->second), other) << d.name << " in memory";
        }
        EXPECT_NE(storedBuckets(d.id), other) << d.name << " in the database";
    }
    // A removed or never-added connection keeps nothing.
    if (c.action == Action::remove || c.flow == Flow::addNoneOpen) {
        // The edit flow is about B, so B is what act removed there; in the other rows checked here
        // it is A's id. A list released after the removal must not be written back under it.
        EXPECT_TRUE(storedBuckets(c.flow == Flow::edit ? b.id : a.id).empty());
    }
    // In AddAgainDuringListing two runs both save "C"; the one that was held must not add a second
    // entry.
    std::size_t named = 0;
    for (const DataSource& d : vm.dataSources())
        named += d.name == "C";
    EXPECT_LE(named, 1u) << "one added connection at most";
}

// GoogleTest wants unique suffixes of letters, digits and underscores, so the names in the table
// have to keep to that.
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Flows, ConnectionInterleavingTest, ::testing::Values(
    Case{"ConnectSwitchDuringSetup",        Flow::connect,       Hold::serviceSetup, Action::switchOther, "B", Owner::b},
    Case{"ConnectSwitchDuringListing",      Flow::connect,       Hold::listBuckets,  Action::switchOther, "B", Owner::b},
    Case{"ConnectEditDuringListing",        Flow::connect,       Hold::listBuckets,  Action::edit,        "A", Owner::b},
    Case{"ConnectRemoveDuringListing",      Flow::connect,       Hold::listBuckets,  Action::remove,      std::nullopt, Owner::none},
    Case{"ConnectCancelDuringListing",      Flow::connect,       Hold::listBuckets,  Action::cancel,      "A", Owner::none},
    Case{"ConnectAgainDuringSetup",         Flow::connect,       Hold::serviceSetup, Action::again,       "A", Owner::a},
    Case{"CachedSwitchDuringSetup",         Flow::connectCached, Hold::serviceSetup, Action::switchOther, "B", Owner::b},
    Case{"CachedEditDuringSetup",           Flow::connectCached, Hold::serviceSetup, Action::edit,        "A", Owner::b},
    Case{"CachedRemoveDuringSetup",         Flow::connectCached, Hold::serviceSetup, Action::remove,      std::nullopt, Owner::none},
    Case{"EditCancelDuringListing",         Flow::edit,          Hold::listBuckets,  Action::cancel,      "B", Owner::b},
    Case{"EditCancelDuringSetup",           Flow::edit,          Hold::serviceSetup, Action::cancel,      "B", Owner::b},
    Case{"EditSwitchDuringListing",         Flow::edit,          Hold::listBuckets,  Action::switchOther, "A", Owner::a},
    Case{"EditRemoveDuringListing",         Flow::edit,          Hold::listBuckets,  Action::remove,      std::nullopt, Owner::none},
    Case{"EditAgainDuringListing",          Flow::edit,          Hold::listBuckets,  Action::again,       "B", Owner::a},
    Case{"AddCancelDuringListing",          Flow::add,           Hold::listBuckets,  Action::cancel,      "B", Owner::b},
    Case{"AddSwitchDuringListing",          Flow::add,           Hold::listBuckets,  Action::switchOther, "A", Owner::a},
    Case{"AddAgainDuringListing",           Flow::add,           Hold::listBuckets,  Action::again,       "C", Owner::a},
    Case{"AddWithNothingOpenCancelled",     Flow::addNoneOpen,   Hold::listBuckets,  Action::cancel,      std::nullopt, Owner::none},
    Case{"AddSameNameCancelDuringListing",  Flow::addSameName,   Hold::listBuckets,  Action::cancel,      "B", Owner::b},
    Case{"LoadAllEditDuringListing",        Flow::loadAll,       Hold::listBuckets,  Action::edit,        "A", Owner::b},
    Case{"LoadAllRemoveDuringListing",      Flow::loadAll,       Hold::listBuckets,  Action::remove,      "B", Owner::b},
    Case{"RefreshEditDuringListing",        Flow::refresh,       Hold::listBuckets,  Action::edit,        std::nullopt, Owner::none},
    Case{"RefreshRemoveDuringListing",      Flow::refresh,       Hold::listBuckets,  Action::remove,      std::nullopt, Owner::none}),
    caseName);
// clang-format on

} // namespace
} // namespace ferrowyn::test::connections
