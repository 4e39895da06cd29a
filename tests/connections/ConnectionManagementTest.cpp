// Connecting, loading and editing connections against the local S3 server with signature checking,
// the test keyring and a temporary home.
#include "ConnectionManagementTestSupport.h"

#include "app/diagnostics/ConnectionErrorResolution.h"
#include "app/services/NotificationManager.h"
#include "core/NameCollator.h"
#include "support/LoopbackResponder.h"

using namespace ferrowyn;
using namespace ferrowyn::test;
using namespace ferrowyn::test::connections;

namespace {

// Drives S3ViewModel through connecting, bulk loading, adding, updating, removing, pinning,
// reordering and switching connections, and checks the outcome in the model, the settings file,
// the keyring, the recorded events and the connection log. Tests arrange stored state first, build
// the model with makeModel or modelWith, then call or await the operation. Tests that read
// narration open a log attempt before connecting, because step and openAttempt see only the open
// attempt. Failures come mostly from requests that the server refuses for a wrong signature, so
// classification is exercised on actual replies.
class ConnectionManagementTest : public ConnectionServerFixture {
protected:
    // Keeps the server's own access key id and changes only the secret, so the server knows the
    // key and refuses the signature.
    S3Credentials wrongSecret() {
        S3Credentials c = credentialsFor(server());
        c.secretAccessKey = "not-the-secret-of-this-key-0123456789";
        return c;
    }
    // Saves the list with its secrets the way the application does, then builds the model.
    S3ViewModel& modelWith(const std::vector<DataSource>& list) {
        makeModel();
        model->setDataSourcesForTesting(list);
        // EXPECT rather than ASSERT, because a function that returns a value cannot use the fatal
        // form. Tests that later count keyring writes must reset the counters after this save.
        EXPECT_TRUE(model->persistDataSources());
        return *model;
    }
};

TEST_F(ConnectionManagementTest, FirstStartCreatesTheDefaultWorkspaceCopiesUnscopedKeysAndLoadsSecrets) {
    const DataSource stored = dataSource("Local", credentialsFor(server()));
    // Written under the unscoped key before the model exists, because the model has to find this
    // list when it is built.
    DataSourcePersistence(*defaults, *store).save({stored}, QStringLiteral("SavedDataSources"));
    defaults->setValue(QStringLiteral("ExpandedDataSources"),
                       QStringList{QString::fromStdString(stored.id.toString())});

    S3ViewModel& vm = makeModel();

    ASSERT_EQ(vm.workspaces().size(), 1u);
    const Workspace& workspace = vm.workspaces().front();
    EXPECT_EQ(workspace.name, "Default");
    EXPECT_EQ(workspace.icon, "person.circle");
    ASSERT_TRUE(vm.currentWorkspace());
    const QString scoped =
        QStringLiteral("SavedDataSources_") + QString::fromStdString(workspace.id.toString());
    // Compares the stored bytes, so the scoped list must be an exact copy and not merely an
    // equivalent one.
    EXPECT_EQ(defaults->data(scoped), defaults->data(QStringLiteral("SavedDataSources")));
    EXPECT_TRUE(defaults->contains(QStringLiteral("SavedDataSources"))) << "the unscoped keys stay";
    EXPECT_TRUE(defaults->contains(QStringLiteral("ExpandedDataSources_") +
                                   QString::fromStdString(workspace.id.toString())));
    ASSERT_EQ(vm.dataSources().size(), 1u);
    EXPECT_TRUE(vm.dataSources().front().credentials == stored.credentials)
        << "secrets come from the keyring";
    EXPECT_FALSE(settingsFileHolds(server().secretAccessKey()));
}

TEST_F(ConnectionManagementTest, InlineSecretsOfOlderListsMoveToTheKeyringAndBothListsAreRewritten) {
    const DataSource stored = dataSource("Inline", credentialsFor(server()));
    // storeList writes the full JSON of each connection, secret included, and puts nothing in the
    // keyring. That is the state the model has to migrate.
    storeList(QStringLiteral("SavedDataSources"), {stored});
    // Proves the secret really is in the file beforehand; without this the final check could pass
    // with nothing migrated.
    ASSERT_TRUE(settingsFileHolds(server().secretAccessKey()));

    S3ViewModel& vm = makeModel();

    ASSERT_EQ(vm.dataSources().size(), 1u);
    EXPECT_TRUE(vm.dataSources().front().credentials == stored.credentials);
    EXPECT_TRUE(keyringHoldsSecretOf(stored.id, server().secretAccessKey()));
    // The search covers the whole settings file, so the secret must be gone from the unscoped list
    // as well as from the workspace's copy.
    EXPECT_FALSE(settingsFileHolds(server().secretAccessKey())) << "no list keeps the secret";
}

TEST_F(ConnectionManagementTest, ConnectListsTheBucketsSortedAndRecordsTheRequest) {
    // Created in the order a, c, b, so creation order differs from the sorted order expected
    // below.
    const std::string a = makeBucket(server(), "cm-a");
    const std::string c = makeBucket(server(), "cm-c");
    const std::string b = makeBucket(server(), "cm-b");
    const DataSource local = dataSource("Local", credentialsFor(server()));
    S3ViewModel& vm = modelWith({local});
    // The attempt must be open before connect runs, since the request and step checks below read
    // the open attempt.
    const core::Uuid attempt =
        log->startAttempt("Local", "Custom S3-Compatible", server().endpoint(), server().region());

    vm.setCurrentDataSourceForTesting(local);
    ASSERT_TRUE(await(vm.connect(local.credentials, local.providerName, true)));

    EXPECT_TRUE(vm.isConnected());
    std::vector<std::string> names;
    for (const auto& bucket : vm.buckets())
        names.push_back(bucket.name);
    const auto& collator = core::NameCollator::shared(core::NameCollator::Mode::caseInsensitive);
    // The server is shared by the suite, so buckets of other tests may be listed too. The test
    // therefore checks the order of the whole list and the relative places of its own three
    // buckets, not an exact list.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(),
                               [&](const auto& x, const auto& y) { return collator.less(x, y); }));
    const auto at = [&](const std::string& name) {
        return std::find(names.begin(), names.end(), name) - names.begin();
    };
    EXPECT_LT(at(a), at(b));
    EXPECT_LT(at(b), at(c));
    EXPECT_EQ(vm.bucketCache().at(local.id), vm.buckets());
    EXPECT_TRUE(vm.connectionStatus().loadingIds().empty()) << "the watchdog is disarmed";

    ASSERT_NE(openAttempt(), nullptr);
    ASSERT_EQ(openAttempt()->requests.size(), 1u);
    const ConnectionLogRequest& request = openAttempt()->requests.front();
    EXPECT_EQ(request.operation, "List buckets");
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.responseStatusCode, 200);
    // The log holds a count in place of the listing; it is compared with the size of the model's
    // list, which varies with the buckets other tests have left.
    EXPECT_EQ(request.responseBody, "Buckets: " + std::to_string(names.size()));
    EXPECT_EQ(request.requestHeaders.at("Authorization"), "Masked");
    EXPECT_EQ(request.requestHeaders.at("Host"), "127.0.0.1");
    EXPECT_NE(step("Connection established successfully"), nullptr);
    EXPECT_EQ(property(event("connection.connect_succeeded"), "used_cached_buckets"), "false");
    // The secret must not appear anywhere in the narration, while the access key may appear as its
    // first eight characters followed by three asterisks.
    EXPECT_EQ(allNarration().find(server().secretAccessKey()), std::string::npos);
    EXPECT_NE(allNarration().find(server().accessKeyId().substr(0, 8) + "***"), std::string::npos);
    // Closed last, because the helpers above look only at the open attempt.
    log->finishAttempt(attempt, true);
}

TEST_F(ConnectionManagementTest, AWrongSecretFailsWithItsClassifiedMessageAndAFailureRecord) {
    const DataSource wrong = dataSource("Wrong", wrongSecret());
    S3ViewModel& vm = modelWith({wrong});
    log->startAttempt("Wrong", "Custom S3-Compatible", server().endpoint(), server().region());

    vm.setCurrentDataSourceForTesting(wrong);
    EXPECT_FALSE(await(vm.connect(wrong.credentials, wrong.providerName, true)));

    const auto resolution = vm.bucketLoadErrorResolution(wrong.id);
    ASSERT_TRUE(resolution);
    // The same failure is classified twice: the resolution shown to the user is signatureMismatch,
    // while the analytics event below carries the broader kind "permission".
    EXPECT_EQ(resolution->type, ConnectionErrorType::signatureMismatch);
    EXPECT_EQ(vm.errorMessage(), std::string(message(ConnectionErrorType::signatureMismatch)));
    EXPECT_FALSE(vm.isConnected());
    // A failed connect must not leave a service behind that was built with the refused
    // credentials.
    EXPECT_FALSE(vm.s3Service());
    ASSERT_NE(step("Connection failed"), nullptr);
    ASSERT_EQ(openAttempt()->requests.size(), 1u);
    const ConnectionLogRequest& request = openAttempt()->requests.front();
    EXPECT_EQ(request.errorCode, "SignatureDoesNotMatch");
    EXPECT_EQ(request.responseStatusCode, 403);
    EXPECT_EQ(property(event("connection.connect_failed"), "error_kind"), "permission");
    // Searches for just the start of the secret, so a shortened or partly masked copy would be
    // found as well.
    EXPECT_EQ(allNarration().find("not-the-secret"), std::string::npos);
}

TEST_F(ConnectionManagementTest, AListenerThatNeverAnswersTimesOutAfterTheLimitWithTheRequestAborted) {
    LoopbackResponder silent;
    LoopbackResponder::Reply stall;
    stall.stallBeforeHeaders = true;
    // Queues four stalled replies, so that further requests to this listener, up to that number,
    // would stall like the first.
    silent.enqueue(stall, 4);
    S3Credentials credentials = credentialsFor(server());
    // Only the endpoint is changed; the keys stay valid, so the silence of the listener is what
    // makes the connect fail.
    credentials.endpoint = silent.endpoint();
    const DataSource unanswered = dataSource("Silent", credentials);
    S3ViewModel& vm = modelWith({unanswered});
    {
        auto limits = vm.connectionStatus().timeLimits();
        // Replaces the ten seconds set by makeModel, so the limit is reached quickly. The other
        // limits are kept by editing a copy of the current set.
        limits.connectStep = std::chrono::milliseconds(300);
        vm.connectionStatus().setTimeLimitsForTesting(limits);
    }
    log->startAttempt("Silent", "Custom S3-Compatible", silent.endpoint(), server().region());

    vm.setCurrentDataSourceForTesting(unanswered);
    // The race returns only after the cancelled listing has ended, so returning at all means the
    // request was aborted: the listener never answers.
    EXPECT_FALSE(await(vm.connect(credentials, unanswered.providerName, true)));

    EXPECT_TRUE(silent.waitForRequests(1, std::chrono::seconds(5)));
    const ConnectionLogEntry* failed = step("Connection failed");
    ASSERT_NE(failed, nullptr);
    EXPECT_NE(failed->details->find("Connection timed out during bucket listing."), std::string::npos);
    ASSERT_EQ(openAttempt()->requests.size(), 1u);
    // No status code may be recorded, since no response headers ever arrived.
    EXPECT_FALSE(openAttempt()->requests.front().responseStatusCode);
    // A timeout is shown to the user as an unreachable endpoint, while the event keeps the more
    // exact kind "timeout".
    EXPECT_EQ(vm.bucketLoadErrorResolution(unanswered.id)->type, ConnectionErrorType::endpointUnreachable);
    EXPECT_EQ(property(event("connection.connect_failed"), "error_kind"), "timeout");
}

TEST_F(ConnectionManagementTest, LoadAllBucketListsRunsOneConnectionAtATimeAndSkipsAFreshCachedOne) {
    const DataSource first = dataSource("First", credentialsFor(server()));
    const DataSource cached = dataSource("Cached", credentialsFor(server()));
    const DataSource third = dataSource("Third", credentialsFor(server()));
    S3ViewModel& vm = modelWith({first, cached, third});
    // The name "kept" does not come from the server, so finding it unchanged afterwards shows that
    // this list was not fetched again.
    vm.bucketCacheForTesting()[cached.id] = {S3BucketSummary{"kept", std::nullopt}};
    const auto now = std::chrono::system_clock::now();
    // The entry counts as fresh through its metadata, which runs from now to one hour ahead and
    // names the same connection.
    vm.bucketCacheMetadataForTesting()[cached.id] =
        CacheMetadata{now, now + std::chrono::hours(1), cached.id};
    // Records the largest set of loading connections signalled at any moment. The expected value
    // of exactly 1 shows both that loading was signalled and that two connections never
    // overlapped.
    std::size_t mostLoading = 0;
    QObject::connect(
        &vm.connectionStatus(), &ConnectionStatus::loadingChanged, &vm,
        [&](const std::set<core::Uuid>& loading) { mostLoading = std::max(mostLoading, loading.size()); });
    *serviceCount = 0;

    await(vm.loadAllBucketLists());

    EXPECT_EQ(mostLoading, 1u) << "never two connections at once";
    // Three connections less the cached one leaves two set-ups, counted by the service factory
    // from makeModel. The counter is reset just before the load so that earlier set-ups do not add
    // to it.
    EXPECT_EQ(*serviceCount, 2) << "the fresh cached connection makes no service";
    EXPECT_EQ(vm.bucketCache().at(cached.id), (std::vector<S3BucketSummary>{{"kept", std::nullopt}}));
    EXPECT_TRUE(vm.bucketCache().contains(first.id));
    EXPECT_TRUE(vm.bucketCache().contains(third.id));
    EXPECT_TRUE(vm.connectionStatus().loadingIds().empty());
    // Opening the first connection may finish after the load has returned, so the event loop is
    // run until a current connection appears.
    EXPECT_TRUE(runEventLoopUntil([&] { return vm.currentDataSource().has_value(); }))
        << "the first connection is opened when none is";
    EXPECT_EQ(vm.currentDataSource()->id, first.id);
}

TEST_F(ConnectionManagementTest, AddWritesOnlyAfterASuccessfulConnect) {
    S3ViewModel& vm = makeModel();

    // The refused add comes first on an empty model, so any list, current connection or stored key
    // found afterwards could only have come from it.
    EXPECT_FALSE(await(vm.addDataSource("Wrong", wrongSecret(), std::nullopt, "Custom S3-Compatible")));
    EXPECT_TRUE(vm.dataSources().empty());
    EXPECT_FALSE(vm.currentDataSource());
    // The key must be absent, not just hold an empty list: a failed add may not write at all.
    EXPECT_FALSE(defaults->contains(vm.scopedDataSourcesKey()));

    ASSERT_TRUE(
        await(vm.addDataSource("Local", credentialsFor(server()), std::nullopt, "Custom S3-Compatible")));
    ASSERT_EQ(vm.dataSources().size(), 1u);
    const DataSource& added = vm.dataSources().front();
    EXPECT_EQ(vm.currentDataSource()->id, added.id);
    EXPECT_TRUE(vm.expandedDataSources().contains(added.id));
    // After the successful add the name is in the stored list and the secret is in the keyring
    // only, which the next two checks confirm.
    EXPECT_EQ(namesOf(storedList(vm.scopedDataSourcesKey())), std::vector<std::string>{"Local"});
    EXPECT_TRUE(keyringHoldsSecretOf(added.id, server().secretAccessKey()));
    EXPECT_FALSE(settingsFileHolds(server().secretAccessKey()));
    EXPECT_EQ(property(event("connection.saved"), "uses_custom_endpoint"), "true");
}

TEST_F(ConnectionManagementTest, AFailedAddLeavesTheOpenConnectionAndBucketAsTheyWere) {
    const std::string bucket = makeBucket(server(), "cm-open");
    const DataSource local = dataSource("Local", credentialsFor(server()));
    S3ViewModel& vm = modelWith({local});
    vm.setCurrentDataSourceForTesting(local);
    ASSERT_TRUE(await(vm.connect(local.credentials, local.providerName, true)));
    // Selects a bucket and gives it one object by hand, so there is browsing state that the failed
    // add could disturb.
    const S3BucketSummary open{bucket, std::nullopt};
    vm.setSelectedBucketForTesting(open);
    vm.setSelectedBucketDataSourceIdForTesting(local.id);
    vm.setObjectsForTesting(std::vector<S3ObjectSummary>{S3ObjectSummary{"kept.txt", 1}});
    // A copy, not a reference, so the comparison below is between the list before the failed add
    // and the list after it.
    const std::vector<S3BucketSummary> listed = vm.buckets();

    EXPECT_FALSE(await(vm.addDataSource("Wrong", wrongSecret(), std::nullopt, "Custom S3-Compatible")));

    EXPECT_EQ(vm.dataSources().size(), 1u);
    ASSERT_TRUE(vm.currentDataSource());
    EXPECT_EQ(vm.currentDataSource()->id, local.id);
    EXPECT_TRUE(vm.isConnected());
    EXPECT_TRUE(vm.s3Service());
    EXPECT_TRUE(vm.buckets() == listed);
    ASSERT_TRUE(vm.selectedBucket());
    EXPECT_EQ(vm.selectedBucket()->name, bucket);
    ASSERT_EQ(vm.objects().size(), 1u);
    EXPECT_EQ(vm.objects().front().key, "kept.txt");
    // The background actor works for the open connection again.
    const std::vector<S3BucketSummary> actorList = vm.backgroundActor()->listBuckets().result();
    EXPECT_TRUE(std::any_of(actorList.begin(), actorList.end(),
                            [&](const S3BucketSummary& b) { return b.name == bucket; }));
}

TEST_F(ConnectionManagementTest, AnUpdateOfTheCurrentConnectionThatFailsToConnectChangesNothing) {
    const DataSource local = dataSource("Local", credentialsFor(server()));
    S3ViewModel& vm = modelWith({local});
    vm.setCurrentDataSourceForTesting(local);
    // modelWith has already saved the secrets once, so the counters start again here and show only
    // the writes made by the update.
    keychain->resetCounts();

    // Name and secret change together, so a partial write would show either as a renamed entry or
    // as a changed secret.
    EXPECT_FALSE(
        await(vm.updateDataSource(local, "Renamed", wrongSecret(), std::nullopt, "Custom S3-Compatible")));

    // Whole connections are compared, so no field may differ, in the list or in the current
    // connection.
    EXPECT_TRUE(vm.dataSources().front() == local);
    EXPECT_TRUE(vm.currentDataSource() == local);
    EXPECT_EQ(keychain->saves, 0);
    EXPECT_TRUE(keyringHoldsSecretOf(local.id, server().secretAccessKey()));
    EXPECT_EQ(namesOf(storedList(vm.scopedDataSourcesKey())), std::vector<std::string>{"Local"});
}

TEST_F(ConnectionManagementTest, AConnectionRemovedWhileItsUpdateConnectsIsNotWrittenBack) {
    const DataSource local = dataSource("Local", credentialsFor(server()));
    const DataSource other = dataSource("Other", credentialsFor(server()));
    S3ViewModel& vm = modelWith({local, other});
    vm.setCurrentDataSourceForTesting(local);

    // The task is kept rather than awaited: it runs up to its first suspension, and the removal
    // then happens in between. The credentials are valid, so the update's failure has to come from
    // the removal and not from the connect.
    auto updating =
        vm.updateDataSource(local, "Renamed", credentialsFor(server()), std::nullopt, std::nullopt);
    vm.removeDataSource(local); // while the update waits for its connect
    EXPECT_FALSE(await(std::move(updating)));

    EXPECT_EQ(namesOf(vm.dataSources()), std::vector<std::string>{"Other"});
    EXPECT_EQ(namesOf(storedList(vm.scopedDataSourcesKey())), std::vector<std::string>{"Other"});
    // The update also carries a secret, so the keyring is checked: nothing may be written back for
    // a connection that no longer exists.
    EXPECT_FALSE(store->loadSecrets(local.id));
}

TEST_F(ConnectionManagementTest, AnUpdateKeepsTheSessionTokenUnlessTheAccessKeyChanged) {
    S3Credentials withToken = credentialsFor(server());
    withToken.sessionToken = "session-token-value-kept";
    const DataSource other = dataSource("Other", withToken);
    S3ViewModel& vm = modelWith({other});

    S3Credentials edited = withToken;
    // Stands for an edit that says nothing about the token. With the access key unchanged, the
    // missing token means "keep the stored one", and the region change is saved beside it.
    edited.sessionToken.reset();
    edited.region = "eu-west-1";
    ASSERT_TRUE(await(vm.updateDataSource(other, "Other", edited, std::nullopt, std::nullopt)));
    EXPECT_EQ(store->loadSecrets(other.id)->sessionToken, "session-token-value-kept");

    // A session token belongs to the access key it was issued with, so it must be dropped once the
    // key id changes. The server does not know this key, yet the update is expected to succeed,
    // because no connection is current and nothing has to connect.
    edited.accessKeyId = "AKIANEWKEY0000000000";
    ASSERT_TRUE(await(vm.updateDataSource(other, "Other", edited, std::nullopt, std::nullopt)));
    EXPECT_FALSE(store->loadSecrets(other.id)->sessionToken);
}

TEST_F(ConnectionManagementTest, SavingUnderAnExistingNameReplacesItOnlyWhenTheNewKeysConnect) {
    const DataSource prod = dataSource("Prod", credentialsFor(server()));
    S3ViewModel& vm = modelWith({prod});
    vm.bucketCacheForTesting()[prod.id] = {};
    // Keeps the stored bytes, so that the check after the refused save notices any rewrite of the
    // list.
    const auto storedBefore = defaults->data(vm.scopedDataSourcesKey());

    EXPECT_FALSE(await(vm.addDataSource("Prod", wrongSecret(), std::nullopt, "Custom S3-Compatible")));
    EXPECT_EQ(defaults->data(vm.scopedDataSourcesKey()), storedBefore);
    EXPECT_TRUE(keyringHoldsSecretOf(prod.id, server().secretAccessKey()));
    EXPECT_TRUE(vm.dataSources().front() == prod);
    // The notice of a replacement must not be raised by an attempt that was refused.
    EXPECT_FALSE(vm.connectionStatus().dataSourceReplacedBySave());

    S3Credentials renewed = credentialsFor(server());
    renewed.region = "eu-central-1";
    ASSERT_TRUE(await(vm.addDataSource("Prod", renewed, std::nullopt, "Custom S3-Compatible")));
    ASSERT_EQ(vm.dataSources().size(), 1u);
    // The replacement keeps the old id, so the secret in the keyring and the cached lists, which
    // are found by id, still belong to the connection.
    EXPECT_EQ(vm.dataSources().front().id, prod.id);
    EXPECT_EQ(vm.dataSources().front().credentials.region, "eu-central-1");
    ASSERT_TRUE(vm.connectionStatus().dataSourceReplacedBySave());
    EXPECT_EQ(vm.connectionStatus().dataSourceReplacedBySave()->id, prod.id);
}

TEST_F(ConnectionManagementTest, RemoveDropsTheConnectionItsSecretsAndClosesItWhenCurrent) {
    const DataSource a = dataSource("A", credentialsFor(server()));
    const DataSource b = dataSource("B", credentialsFor(server()));
    S3ViewModel& vm = modelWith({a, b});
    vm.setCurrentDataSourceForTesting(a);
    // Empty cache entries are enough here: the checks below ask whether the keys are gone, not
    // what they held.
    vm.bucketCacheForTesting()[a.id] = {};
    vm.objectCacheForTesting()[S3ViewModel::bucketCacheKey(a.id, "x")] = {};

    // Removal is an ordinary call with nothing to await, so its effects can be checked at once.
    vm.removeDataSource(a);

    EXPECT_EQ(namesOf(vm.dataSources()), std::vector<std::string>{"B"});
    EXPECT_EQ(namesOf(storedList(vm.scopedDataSourcesKey())), std::vector<std::string>{"B"});
    EXPECT_FALSE(store->loadSecrets(a.id));
    EXPECT_FALSE(vm.currentDataSource());
    EXPECT_FALSE(vm.bucketCache().contains(a.id));
    EXPECT_TRUE(vm.objectCache().empty());
    ASSERT_FALSE(vm.notificationManager()->notifications().isEmpty());
    EXPECT_EQ(vm.notificationManager()->notifications().back().title, QStringLiteral("Connection removed"));
}

TEST_F(ConnectionManagementTest, AFailedKeyringWriteUndoesAPinAndReportsIt) {
    const DataSource a = dataSource("A", credentialsFor(server()));
    const DataSource b = dataSource("B", credentialsFor(server()));
    S3ViewModel& vm = modelWith({a, b});
    // Refused only after modelWith, whose own save has to succeed. From here the store cannot read
    // its registry, so the save made by the pin fails.
    keychain->refusedReads.insert(DataSourceSecretStore::defaultRegistryKey);

    vm.toggleDataSourcePin(b);

    // Had the pin been kept, B would stand first as the only pinned connection. The old order and
    // the cleared flag show that both parts of the change were undone.
    EXPECT_EQ(namesOf(vm.dataSources()), (std::vector<std::string>{"A", "B"}));
    EXPECT_FALSE(vm.dataSources().back().isPinned);
    EXPECT_EQ(vm.errorMessage(), std::string("Your connection changes were not saved. Try again."));
    EXPECT_NE(event("connection.persist_failed"), nullptr);
}

// One row of the reorder table: the starting list, the names of the dragged connection and the one
// it is dropped on, the expected return value and the order afterwards.
struct MoveCase {
    std::vector<std::pair<std::string, bool>> list; // name, pinned
    std::string source;
    std::string target;
    bool moved;
    std::vector<std::string> expected;
};

// Uses the fixture without a server, since moving entries in the list makes no request.
class ConnectionReorderTest : public ConnectionFixture, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(ConnectionReorderTest, MovesWithinItsGroupOnly) {
    const MoveCase& c = GetParam();
    std::vector<DataSource> list;
    S3Credentials keys;
    keys.accessKeyId = "AKIAREORDER000000000";
    keys.secretAccessKey = "reorder-secret";
    keys.region = "us-east-1";
    for (const auto& [name, pinned] : c.list)
        list.push_back(dataSource(name, keys, pinned));
    makeModel();
    // The list is set but not saved, so a stored list can exist only if the move itself wrote one.
    model->setDataSourcesForTesting(list);
    // Ids are random in each run, so the table uses names and this turns them into ids. The name
    // must be in the list, because the search result is dereferenced unchecked.
    const auto idOf = [&](const std::string& name) {
        return std::find_if(list.begin(), list.end(), [&](const DataSource& d) { return d.name == name; })
            ->id;
    };

    EXPECT_EQ(model->moveDataSource(idOf(c.source), idOf(c.target)), c.moved);
    EXPECT_EQ(namesOf(model->dataSources()), c.expected);
    // The event is expected for refused moves too, not only for those that change the order.
    EXPECT_NE(event("connection.reorder"), nullptr);
    if (c.moved) {
        EXPECT_EQ(namesOf(storedList(model->scopedDataSourcesKey())), c.expected);
    }
}

// The moved entry takes the index its target had. A onto C: without A the list is B, C, D, and A
// goes in at index 2, giving B, C, A, D. D onto B goes in at index 1, giving A, D, B, C. P onto B
// is refused because one is pinned and the other is not, and A onto itself is no move. With P and
// Q pinned, B onto A swaps only the last two.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionReorderTest,
    ::testing::Values(
        MoveCase{
            {{"A", false}, {"B", false}, {"C", false}, {"D", false}}, "A", "C", true, {"B", "C", "A", "D"}},
        MoveCase{
            {{"A", false}, {"B", false}, {"C", false}, {"D", false}}, "D", "B", true, {"A", "D", "B", "C"}},
        MoveCase{{{"P", true}, {"A", false}, {"B", false}}, "P", "B", false, {"P", "A", "B"}},
        MoveCase{
            {{"P", true}, {"Q", true}, {"A", false}, {"B", false}}, "B", "A", true, {"P", "Q", "B", "A"}},
        MoveCase{{{"A", false}, {"B", false}}, "A", "A", false, {"A", "B"}}));

TEST_F(ConnectionManagementTest, PinningMovesToTheEndOfThePinnedGroupAndUnpinningToTheFrontOfTheRest) {
    std::vector<DataSource> list;
    for (const char* name : {"A", "B", "C", "D", "E"})
        list.push_back(dataSource(name, credentialsFor(server())));
    S3ViewModel& vm = modelWith(list);

    // Pins C, which goes to the front as the only pinned entry. Pinning E next puts it behind C,
    // giving C, E, A, B, D.
    vm.toggleDataSourcePin(list[2]);
    EXPECT_EQ(namesOf(vm.dataSources()), (std::vector<std::string>{"C", "A", "B", "D", "E"}));
    EXPECT_TRUE(vm.dataSources().front().pinnedAt);
    vm.toggleDataSourcePin(list[4]);
    EXPECT_EQ(namesOf(vm.dataSources()), (std::vector<std::string>{"C", "E", "A", "B", "D"}));
    // This copy of C still says unpinned, as it was made before the first toggle, so the toggle
    // has to go by the model's own state. C leaves the pinned group, E stays, and C becomes the
    // first of the rest: E, C, A, B, D.
    vm.toggleDataSourcePin(list[2]);
    EXPECT_EQ(namesOf(vm.dataSources()), (std::vector<std::string>{"E", "C", "A", "B", "D"}));
    EXPECT_FALSE(vm.dataSources()[1].pinnedAt);
    EXPECT_EQ(namesOf(storedList(vm.scopedDataSourcesKey())),
              (std::vector<std::string>{"E", "C", "A", "B", "D"}));
}

TEST_F(ConnectionManagementTest, AConnectionWithACachedListConnectsAtOnceAndRefreshesInTheBackground) {
    const DataSource local = dataSource("Local", credentialsFor(server()));
    S3ViewModel& vm = modelWith({local});
    // The name is not one the server has, so it disappears as soon as a fetched list replaces the
    // cached one.
    vm.bucketCacheForTesting()[local.id] = {S3BucketSummary{"old-list", std::nullopt}};

    await(vm.switchDataSource(local, std::nullopt));

    EXPECT_TRUE(vm.isConnected());
    EXPECT_TRUE(vm.expandedDataSources().contains(local.id));
    // An empty list counts as refreshed, because this test makes no bucket and the server may hold
    // none when it runs alone.
    EXPECT_TRUE(runEventLoopUntil([&] {
        return vm.buckets().empty() || vm.buckets().front().name != "old-list";
    })) << "the background refresh replaces the cached list";
}

TEST_F(ConnectionManagementTest, ChangedCredentialsNeverConnectFromTheCachedList) {
    const DataSource local = dataSource("Local", credentialsFor(server()));
    S3ViewModel& vm = modelWith({local});
    // The cached list is found by connection id, which says nothing about the credentials. Using
    // it here would report a connection although the secret is wrong.
    vm.bucketCacheForTesting()[local.id] = {S3BucketSummary{"old-list", std::nullopt}};
    vm.setCurrentDataSourceForTesting(local);

    // The data source stays the same and only the credentials passed in differ from the stored
    // ones, so the connect has to ask the server, which refuses them.
    EXPECT_FALSE(await(vm.connect(wrongSecret(), local.providerName, false)));
    EXPECT_FALSE(vm.isConnected());
}

} // namespace
