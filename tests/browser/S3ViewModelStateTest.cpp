/*
 * Checks the state a view model keeps for each workspace: what it loads at start, what it writes
 * to `defaults`, and which signals, events and notifications come out of it. Most tests change
 * state, call flush() so that queued saves land, and read the stored value back. Tests of loading
 * build a first view model only to learn the scoped keys, put raw documents under them, reset it
 * and build a second one that reads them. This works because `defaults` outlives the view model,
 * so seeding has to come before the second makeViewModel().
 */
#include "BrowserTestSupport.h"

#include "app/services/MemoryPressureSource.h"
#include "core/JsonCoding.h"

#include <QSignalSpy>

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

namespace ferrowyn::test {
namespace {

using nlohmann::json;

class S3ViewModelStateTest : public ViewModelTest {
protected:
    // Needs a view model that already has a current workspace, as neither is checked before it is
    // dereferenced.
    std::string workspaceId() const { return viewModel->currentWorkspace()->id.toString(); }

    // An absent key gives JSON null, so a comparison with an expected object fails as an ordinary
    // mismatch. Since saves are queued, call flush() first or the value read may be the one from
    // before the change.
    json storedJson(const QString& key) const {
        const auto bytes = defaults->data(key);
        if (!bytes)
            return nullptr;
        return json::parse(bytes->toStdString());
    }
};

TEST_F(S3ViewModelStateTest, FirstStartCreatesTheDefaultWorkspaceAndScopesKeysWithItsUpperCaseId) {
    auto& vm = makeViewModel();
    ASSERT_TRUE(vm.currentWorkspace());
    const std::string id = workspaceId();
    EXPECT_EQ(id, QString::fromStdString(id).toUpper().toStdString());
    EXPECT_EQ(defaults->text("CurrentWorkspaceID"), QString::fromStdString(id));
    EXPECT_TRUE(defaults->data("Workspaces"));
    EXPECT_EQ(vm.scopedDataSourcesKey(), QString::fromStdString("SavedDataSources_" + id));
    EXPECT_EQ(vm.scopedPinnedBucketsKey(), QString::fromStdString("PinnedBuckets_" + id));
    EXPECT_TRUE(vm.dataSources().empty());
    EXPECT_TRUE(vm.expandedDataSources().empty());
    EXPECT_TRUE(vm.hiddenBuckets().empty());
    EXPECT_TRUE(vm.pinnedBuckets().empty());
    EXPECT_TRUE(vm.isPreviewPanelVisible());
    EXPECT_FALSE(vm.isInitializing());
    // Lets any queued save land first; without it the two absence checks below would pass even if
    // start-up had scheduled a write of its default values.
    flush();
    EXPECT_FALSE(defaults->contains("PreviewPanelVisible"));
    EXPECT_FALSE(defaults->contains(vm.scopedExpandedDataSourcesKey()));
}

TEST_F(S3ViewModelStateTest, ConnectionsAreReadOnlyUnderTheUpperCaseScopedKey) {
    makeViewModel();
    const std::string id = workspaceId();
    const auto a = connection("A");
    const auto b = connection("B");
    storeDataSources({a}, QString::fromStdString("SavedDataSources_" + id));
    // Two decoys hold B: the same key with the id in lower case, and the key with no workspace
    // suffix. If loading ignored case or fell back to the bare key, B would turn up in the list.
    storeDataSources({b}, QString::fromStdString("SavedDataSources_" +
                                                 QString::fromStdString(id).toLower().toStdString()));
    storeDataSources({b}, "SavedDataSources");
    viewModel.reset();
    auto& vm = makeViewModel();
    ASSERT_EQ(vm.dataSources().size(), 1u);
    EXPECT_EQ(vm.dataSources().front().id, a.id);
}

TEST_F(S3ViewModelStateTest, StoredConnectionsWithoutExpandedStateAreAllExpandedAndSaved) {
    makeViewModel();
    const auto sources = std::vector<DataSource>{connection("A"), connection("B"), connection("C")};
    storeDataSources(sources, viewModel->scopedDataSourcesKey());
    viewModel.reset();
    // Nothing has been stored under the expanded key yet. Loading takes that absence as "expand
    // all", which is a different case from a stored list that is short or empty.
    auto& vm = makeViewModel();
    std::set<core::Uuid> all;
    for (const auto& s : sources)
        all.insert(s.id);
    EXPECT_EQ(vm.expandedDataSources(), all);
    flush();
    // Collected into a set because the order of the stored list carries no meaning.
    std::set<core::Uuid> stored;
    for (const auto& text : defaults->value(vm.scopedExpandedDataSourcesKey()).toStringList())
        stored.insert(*core::Uuid::parse(text.toStdString()));
    EXPECT_EQ(stored, all);
}

TEST_F(S3ViewModelStateTest, ExpandedIdsKeepOnlyValidUuidsInEitherCase) {
    makeViewModel();
    const auto a = connection("A");
    storeDataSources({a, connection("B")}, viewModel->scopedDataSourcesKey());
    // Because the key exists, the rule that expands all connections does not apply, and B stays
    // collapsed although it is a stored connection. The lower-case form of A's id still parses,
    // while "garbage" is dropped without spoiling the rest.
    defaults->setValue(viewModel->scopedExpandedDataSourcesKey(),
                       QStringList{QString::fromStdString(a.id.toString()).toLower(), "garbage"});
    viewModel.reset();
    auto& vm = makeViewModel();
    EXPECT_EQ(vm.expandedDataSources(), std::set<core::Uuid>{a.id});
}

TEST_F(S3ViewModelStateTest, StoredHiddenPreviewPanelStartsHiddenAndStartUpWritesNothing) {
    defaults->setValue("PreviewPanelVisible", false);
    auto& vm = makeViewModel();
    EXPECT_FALSE(vm.isPreviewPanelVisible());
    // The seeded value is taken away after start-up so that a write-back would show. Had it
    // stayed, a rewritten false could not be told from the seeded one.
    defaults->remove("PreviewPanelVisible");
    flush();
    EXPECT_FALSE(defaults->contains("PreviewPanelVisible"));
    vm.setPreviewPanelVisible(true);
    flush();
    EXPECT_EQ(defaults->value("PreviewPanelVisible").toBool(), true);
}

TEST_F(S3ViewModelStateTest, CurrentWorkspaceIsWrittenAtOnceAndNoWorkspaceWritesNothing) {
    auto& vm = makeViewModel();
    Workspace other = Workspace::defaultWorkspace();
    // The id is replaced so that the switch really changes the current workspace and the stored id
    // has to change with it.
    other.id = core::Uuid::random();
    vm.setCurrentWorkspace(other);
    // There is no flush() before this check on purpose: the workspace id is written during the
    // call, unlike the queued saves of the maps.
    EXPECT_EQ(defaults->text("CurrentWorkspaceID"), QString::fromStdString(other.id.toString()));
    vm.setCurrentWorkspace(std::nullopt);
    // Clearing the workspace keeps the last stored id, and scoped keys then lose their suffix,
    // giving plain "HiddenBuckets".
    EXPECT_EQ(defaults->text("CurrentWorkspaceID"), QString::fromStdString(other.id.toString()));
    EXPECT_EQ(vm.scopedHiddenBucketsKey(), "HiddenBuckets");
}

TEST_F(S3ViewModelStateTest, SortedDataSourcesPutsPinnedFirstInStoredOrder) {
    auto& vm = makeViewModel();
    const auto a = connection("A"), b = connection("B", true), c = connection("C"), d = connection("D", true);
    // Captures the view model by reference and sorts anew on each call, so it can be reused after
    // every change of the list.
    const auto names = [&] {
        std::vector<std::string> result;
        for (const auto& s : vm.sortedDataSources())
            result.push_back(s.name);
        return result;
    };
    // Pinned and unpinned entries alternate here, so the result B, D, A, C shows both rules:
    // pinned ones move to the front, and each group keeps its stored order. The two lists further
    // down cover a group that is empty.
    vm.setDataSourcesForTesting(std::vector<DataSource>{a, b, c, d});
    EXPECT_EQ(names(), (std::vector<std::string>{"B", "D", "A", "C"}));
    vm.setDataSourcesForTesting(std::vector<DataSource>{a, c});
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "C"}));
    vm.setDataSourcesForTesting(std::vector<DataSource>{b, d});
    EXPECT_EQ(names(), (std::vector<std::string>{"B", "D"}));
}

TEST_F(S3ViewModelStateTest, MoveBlockingIsPerConnectionAndCaseSensitive) {
    auto& vm = makeViewModel();
    const auto a = connection("A"), b = connection("B");
    EXPECT_FALSE(vm.isSelectedBucketMoveBlocked());
    vm.setSelectedBucketForTesting(S3BucketSummary{"photos"});
    EXPECT_FALSE(vm.isSelectedBucketMoveBlocked()) << "no current connection";
    // An active move is identified by name and connection together, so both are set before the
    // checks. The same bucket name on B has to stay free.
    vm.setActiveMoveBucketNameForTesting(std::string("photos"));
    vm.setActiveMoveDataSourceIDForTesting(a.id);
    EXPECT_TRUE(vm.isMoveBlockingBucket("photos", a.id));
    EXPECT_FALSE(vm.isMoveBlockingBucket("photos", b.id));
    vm.setCurrentDataSourceForTesting(b);
    // The selected "photos" now belongs to B, while the move runs on A, so matching the name alone
    // would wrongly block it.
    EXPECT_FALSE(vm.isSelectedBucketMoveBlocked());

    // A recovery block is a second source of blocking beside the active move, which is still set
    // to "photos" on A. "Photos" and "photos" are different buckets here.
    vm.setMoveRecoveryBlocked(true, "Photos", b.id);
    EXPECT_TRUE(vm.isMoveBlockingBucket("Photos", b.id));
    EXPECT_FALSE(vm.isMoveBlockingBucket("photos", b.id));
    // The recovery key holds the connection id in lower case, unlike the upper-case ids in the
    // stored keys, then a bar and the bucket name in its own case.
    const std::string lower = QString::fromStdString(b.id.toString()).toLower().toStdString();
    EXPECT_EQ(S3ViewModel::moveRecoveryKey("photos", b.id), lower + "|photos");
    vm.setMoveRecoveryBlocked(false, "Photos", b.id);
    EXPECT_FALSE(vm.isMoveBlockingBucket("Photos", b.id));
}

TEST_F(S3ViewModelStateTest, PendingUploads) {
    auto& vm = makeViewModel();
    EXPECT_FALSE(vm.hasPendingUploads());
    UploadItem finished, cancelled, failed, running;
    finished.isFinished = true;
    cancelled.isCancelled = true;
    failed.error = "boom";
    // Finished, cancelled and failed each count as done, so a list holding just these has nothing
    // pending. An item with none of the three set, like `running`, is pending.
    vm.transfers().addUploadItems({finished, cancelled, failed}, false);
    EXPECT_FALSE(vm.hasPendingUploads());
    vm.transfers().addUploadItems({running}, false);
    EXPECT_TRUE(vm.hasPendingUploads());
    // A bulk batch counts its files: its rows stand still while it runs.
    vm.transfers().beginBulkBatch();
    vm.transfers().addUploadItems({running, running, running}, true);
    // One success and one failure account for 2 of the 3 files, so the batch is still pending.
    vm.transfers().countBulkSucceeded();
    vm.transfers().countBulkFailed("b", "boom");
    EXPECT_TRUE(vm.hasPendingUploads());
    // The cancelled file makes 1 + 1 + 1 = 3, which ends the batch. None of its rows was ever
    // marked finished, so the answer comes from the counts, and the single running row added
    // before the batch no longer matters.
    vm.transfers().countBulkCancelled();
    EXPECT_FALSE(vm.hasPendingUploads());
}

TEST_F(S3ViewModelStateTest, IndexesStoreEmptyAsAbsent) {
    auto& vm = makeViewModel();
    vm.setNodeIndex(FileTreeNodeIndex({FileTreeNode(object("a"))}));
    EXPECT_TRUE(vm.hasNodeIndex());
    // An empty index counts as having none, yet nodeIndex() can still be called and returns an
    // empty one, so callers need no check before reading.
    vm.setNodeIndex({});
    EXPECT_FALSE(vm.hasNodeIndex());
    EXPECT_TRUE(vm.nodeIndex().empty());
    vm.setSearchIndex({});
    EXPECT_FALSE(vm.hasSearchIndex());
}

TEST_F(S3ViewModelStateTest, SearchTextEmitsOnlyOnChange) {
    auto& vm = makeViewModel();
    QSignalSpy spy(&vm, &S3ViewModel::searchTextDidChange);
    // Matches the starting text, so it must not emit. Of the four calls only the first "a" and
    // "ab" change anything, hence the count of 2.
    vm.setSearchText("");
    vm.setSearchText("a");
    vm.setSearchText("a");
    vm.setSearchText("ab");
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[0][0].toString(), "a");
    EXPECT_EQ(spy[1][0].toString(), "ab");
}

TEST_F(S3ViewModelStateTest, PublishedFieldsSignalTheirArea) {
    auto& vm = makeViewModel();
    QSignalSpy objects(&vm, &S3ViewModel::objectsChanged);
    QSignalSpy sidebar(&vm, &S3ViewModel::sidebarChanged);
    vm.setObjectsForTesting(std::vector<S3ObjectSummary>{object("a")});
    // An id that belongs to no connection is enough, as the toggle signals without looking it up.
    // Both counts are exact, so they also show that neither change spills into the other's signal.
    vm.toggleDataSourceExpanded(core::Uuid::random());
    EXPECT_EQ(objects.count(), 1);
    EXPECT_EQ(sidebar.count(), 1);
}

TEST_F(S3ViewModelStateTest, HidingAndUnhidingABucketSignalTheSidebar) {
    auto& vm = makeViewModel();
    const auto a = connection("A");
    QSignalSpy sidebar(&vm, &S3ViewModel::sidebarChanged);
    vm.hideBucket("logs", a.id);
    EXPECT_EQ(sidebar.count(), 1);
    EXPECT_TRUE(vm.isBucketHidden("logs", a.id));
    // The sidebar has to redraw even when the last argument is false; that flag does not silence
    // the signal.
    vm.unhideBucket("logs", a.id, false);
    EXPECT_EQ(sidebar.count(), 2);
    EXPECT_FALSE(vm.isBucketHidden("logs", a.id));
}

TEST_F(S3ViewModelStateTest, HiddenBucketsDocumentSkipsMembersThatAreNotConnectionIds) {
    makeViewModel();
    const auto a = connection("A");
    // nlohmann::json turns nested braces into an object when every element is a pair starting with
    // a string, and into an array otherwise. So this is an object of two arrays. The repeated "x"
    // collapses when loaded into a set, and the second member is skipped because of its key alone,
    // its value being well formed.
    const std::string document = json{{a.id.toString(), {"x", "y", "x"}}, {"not-a-uuid", {"z"}}}.dump();
    defaults->setData(viewModel->scopedHiddenBucketsKey(), QByteArray::fromStdString(document));
    viewModel.reset();
    auto& vm = makeViewModel();
    EXPECT_EQ(vm.hiddenBuckets(), (std::map<core::Uuid, std::set<std::string>>{{a.id, {"x", "y"}}}));
}

TEST_F(S3ViewModelStateTest, HiddenAndPinnedBucketsAreSavedInTheirJsonForms) {
    auto& vm = makeViewModel();
    const auto a = connection("A");
    vm.hideBucket("logs", a.id);
    // Hiding the same bucket again leaves one entry in the set but still records an event, which
    // is why the event list below names tree.hide_bucket twice.
    vm.hideBucket("logs", a.id);
    vm.toggleBucketPin("photos", a.id);
    flush();
    // The parentheses around the expected value keep the commas inside the braces from splitting
    // the macro's arguments.
    EXPECT_EQ(storedJson(vm.scopedHiddenBucketsKey()), (json{{a.id.toString(), {"logs"}}}));
    const json pinned = storedJson(vm.scopedPinnedBucketsKey());
    ASSERT_TRUE(pinned[a.id.toString()]["photos"].is_number());
    const double seconds = pinned[a.id.toString()]["photos"].get<double>();
    const double now = core::json::secondsSinceReferenceDate(std::chrono::system_clock::now());
    // The pin time is taken when the bucket is pinned, a little before `now`, so the comparison
    // allows a minute instead of asking for equality.
    EXPECT_NEAR(seconds, now, 60.0);

    vm.unhideBucket("logs", a.id);
    vm.toggleBucketPin("photos", a.id);
    // Removing a connection's last bucket removes the connection's entry as well. An empty set
    // left behind would make the map non-empty and be stored as an empty array under the id.
    EXPECT_TRUE(vm.hiddenBuckets().empty());
    EXPECT_TRUE(vm.pinnedBuckets().empty());
    flush();
    // An emptied map is saved as {} and its key is not removed.
    EXPECT_EQ(storedJson(vm.scopedHiddenBucketsKey()), json::object());
    EXPECT_EQ(storedJson(vm.scopedPinnedBucketsKey()), json::object());
    EXPECT_EQ(eventNames(),
              (std::vector<std::string>{"tree.hide_bucket", "tree.hide_bucket", "tree.toggle_bucket_pin",
                                        "tree.unhide_bucket", "tree.toggle_bucket_pin"}));
}

TEST_F(S3ViewModelStateTest, BulkHideRecordsNoEventAndHidingTheSelectedBucketClearsIt) {
    auto& vm = makeViewModel();
    const auto a = connection("A"), b = connection("B");
    vm.setCurrentDataSourceForTesting(a);
    vm.setSelectedBucketForTesting(S3BucketSummary{"photos"});
    // Hides a bucket of the same name on the other connection. The selection belongs to A and must
    // survive; the next hide, on A itself, is the one that clears it.
    vm.hideBucket("photos", b.id, false);
    EXPECT_TRUE(vm.selectedBucket());
    vm.hideBucket("photos", a.id, false);
    EXPECT_FALSE(vm.selectedBucket());
    EXPECT_TRUE(events.empty());
}

TEST_F(S3ViewModelStateTest, OlderPinnedFormLoadsWithTheDistantPastAndStaysAsStored) {
    makeViewModel();
    const auto a = connection("A");
    // This form lists names per connection and holds no dates. The repeated "b" becomes one pin,
    // so two are expected.
    const std::string older = json{{a.id.toString(), {"b", "a", "b"}}}.dump();
    defaults->setData(viewModel->scopedPinnedBucketsKey(), QByteArray::fromStdString(older));
    viewModel.reset();
    auto& vm = makeViewModel();
    const auto& pins = vm.pinnedBuckets().at(a.id);
    ASSERT_EQ(pins.size(), 2u);
    const double seconds = core::json::secondsSinceReferenceDate(pins.at("a"));
    // 1.0e10 seconds are about 317 years, so no real pin can have a time this early.
    EXPECT_LT(seconds, -1.0e10); // before 1700
    EXPECT_EQ(pins.at("a"), pins.at("b"));
    flush();
    // Compares the text byte for byte after a flush: loading the older form must not convert and
    // save it. It still holds the second "b", which any rewrite from the loaded pins would lose.
    EXPECT_EQ(defaults->data(vm.scopedPinnedBucketsKey())->toStdString(), older);
}

TEST_F(S3ViewModelStateTest, UnreadablePinnedDataLeavesPinsUnchanged) {
    makeViewModel();
    // This parses as JSON but holds no usable pin: "x" is not a connection id, and 3 is neither a
    // list of names nor a map of dates.
    defaults->setData(viewModel->scopedPinnedBucketsKey(), "{\"x\": 3}");
    viewModel.reset();
    auto& vm = makeViewModel();
    EXPECT_TRUE(vm.pinnedBuckets().empty());
}

// A stored document of the browser's state that cannot be read in full (not JSON, not an object, or
// an entry of another shape) is never replaced without a copy: it is kept under a backup key as it
// was, reported once, and what can be read of it is loaded. The next save then writes the state over
// a value that is kept.
TEST_F(S3ViewModelStateTest, AnUnreadableBrowserStateDocumentIsKeptReportedAndReadInPart) {
    makeViewModel();
    const auto a = connection("A");
    const std::string id = a.id.toString();
    const std::string big = S3ViewModel::bucketCacheKey(a.id, "big");
    const std::string odd = S3ViewModel::bucketCacheKey(a.id, "odd");
    // Each row seeds one document, says what must be readable from it, and names a change that
    // forces a save. The functions capture locals by reference, which is sound because they run
    // inside this test.
    const struct {
        const char* name;
        // A pointer to the getter rather than a finished key, so the loop can ask the view model
        // of that round for it.
        QString (S3ViewModel::*key)() const;
        std::string stored;
        std::function<bool(const S3ViewModel&)> loaded; // what can be read of it
        std::function<void(S3ViewModel&)> change;       // a change that saves the document
        const char* title;
        const char* message;
    } cases[] = {
        {"hidden buckets, not JSON", &S3ViewModel::scopedHiddenBucketsKey, "{\"" + id + "\": [\"logs\"",
         [](const S3ViewModel& vm) { return vm.hiddenBuckets().empty(); },
         [&](S3ViewModel& vm) { vm.hideBucket("new", a.id); }, "Could not read hidden buckets",
         "The saved hidden buckets could not all be read. They were kept, and the buckets that could be read "
         "stay hidden."},
        {"hidden buckets, one entry of another shape", &S3ViewModel::scopedHiddenBucketsKey,
         json{{id, {"logs"}}, {core::Uuid::random().toString(), "photos"}}.dump(),
         [&](const S3ViewModel& vm) {
             // The second entry has a valid id but a string where a list belongs, so just that
             // entry is lost.
             return vm.hiddenBuckets() == std::map<core::Uuid, std::set<std::string>>{{a.id, {"logs"}}};
         },
         [&](S3ViewModel& vm) { vm.unhideBucket("logs", a.id); }, "Could not read hidden buckets",
         "The saved hidden buckets could not all be read. They were kept, and the buckets that could be read "
         "stay hidden."},
        {"pinned buckets, a list", &S3ViewModel::scopedPinnedBucketsKey, json{"photos"}.dump(),
         [](const S3ViewModel& vm) { return vm.pinnedBuckets().empty(); },
         [&](S3ViewModel& vm) { vm.toggleBucketPin("photos", a.id); }, "Could not read pinned buckets",
         "The saved pinned buckets could not all be read. They were kept, and the buckets that could be read "
         "stay pinned."},
        {"pinned buckets, a date written as text", &S3ViewModel::scopedPinnedBucketsKey,
         json{{id, {{"photos", 700000000.0}, {"logs", "yesterday"}}}}.dump(),
         [&](const S3ViewModel& vm) {
             // Reading goes down to the single pin: "logs" has text for a date and is dropped,
             // while "photos" under the same connection stays.
             return vm.pinnedBuckets().size() == 1 && vm.pinnedBuckets().at(a.id).size() == 1 &&
                    vm.pinnedBuckets().at(a.id).contains("photos");
         },
         [&](S3ViewModel& vm) { vm.toggleBucketPin("photos", a.id); }, "Could not read pinned buckets",
         "The saved pinned buckets could not all be read. They were kept, and the buckets that could be read "
         "stay pinned."},
        {"large-bucket states, one of another shape", &S3ViewModel::scopedLargeBucketStatesKey,
         json{{big, {{"isLarge", true}, {"isIndexed", false}}}, {odd, {{"isLarge", "yes"}}}}.dump(),
         [&](const S3ViewModel& vm) {
             // The `odd` entry has the text "yes" where a boolean belongs, so only `big` is
             // loaded.
             return vm.largeBuckets().states().size() == 1 && vm.largeBuckets().states().at(big).isLarge;
         },
         [&](S3ViewModel& vm) {
             vm.setLargeBucketState("other", a.id, LargeBucketState{true, false, std::nullopt});
         },
         "Could not read large bucket settings",
         "The saved settings of large buckets could not all be read. They were kept, and the buckets that "
         "could be read keep their settings."},
        {"custom domains, not an object", &S3ViewModel::scopedBucketCustomDomainsKey, "[1, 2]",
         [](const S3ViewModel& vm) { return vm.bucketCustomDomains().empty(); },
         [](S3ViewModel& vm) { vm.persistBucketCustomDomains(); }, "Could not read custom domains",
         "The saved custom domains of buckets could not all be read. They were kept, and the domains that "
         "could be read are used."},
        {"custom domains, one of another shape", &S3ViewModel::scopedBucketCustomDomainsKey,
         json{
             {big, {{"bucketName", "big"}, {"dataSourceId", id}, {"customDomainURL", "https://cdn.example"}}},
             {odd, {{"bucketName", "odd"}}}}
             .dump(),
         [&](const S3ViewModel& vm) {
             // The `odd` entry has a bucket name but neither connection nor URL, so it is dropped
             // and `big` is kept.
             return vm.bucketCustomDomains().size() == 1 &&
                    vm.bucketCustomDomains().at(big).customDomainURL == "https://cdn.example";
         },
         [&](S3ViewModel& vm) { vm.removeBucketCustomDomains(a.id); }, "Could not read custom domains",
         "The saved custom domains of buckets could not all be read. They were kept, and the domains that "
         "could be read are used."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to be read before the reset below, which destroys the object it is called on. Each
        // round ends with a live view model, so the next one can ask again.
        const QString key = (viewModel.get()->*c.key)();
        const QByteArray stored = QByteArray::fromStdString(c.stored);
        defaults->setData(key, stored);
        viewModel.reset();
        auto& vm = makeViewModel();

        EXPECT_TRUE(c.loaded(vm));
        QStringList kept;
        // The copy's key is "Unreadable.", the original key, a dot and a suffix that this test
        // leaves open, so it is found by prefix. Exactly one match is expected, even before any
        // flush.
        for (const QString& k : defaults->allKeys())
            if (k.startsWith(QStringLiteral("Unreadable.") + key + QLatin1Char('.')))
                kept.push_back(k);
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(defaults->data(kept.front()), stored);
        // A second UserDefaults on the same path sees what has reached the file. That no flush()
        // has run yet shows the copy is written through and not queued like other saves.
        EXPECT_EQ(UserDefaults(path_).data(kept.front()), stored) << "in the file at once";
        EXPECT_EQ(vm.errorMessage(), std::optional<std::string>(c.message));
        // Loaded again (a workspace switch, the cache restore): still one report.
        vm.loadHiddenBuckets();
        vm.loadPinnedBuckets();
        vm.loadLargeBucketStates();
        vm.loadBucketCustomDomains();
        const auto& shown = vm.notificationManager()->notifications();
        // Counts by title so that other notifications cannot disturb the result. The four loads
        // above read the same bad document once more and must not add a second report.
        EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                                [&](const NotificationItem& item) {
                                    return item.title == QString::fromLatin1(c.title);
                                }),
                  1);

        // The save may replace the original only now that a copy exists. The document's own key
        // then has new content, while the copy keeps the old bytes.
        c.change(vm);
        flush();
        EXPECT_NE(defaults->data(key), stored);
        EXPECT_EQ(defaults->data(kept.front()), stored);
        // Several rows share a document. A copy left over would make the next row find two, and a
        // value left under the key would be loaded by rows that test another document.
        defaults->remove(kept.front());
        defaults->remove(key);
    }
}

TEST_F(S3ViewModelStateTest, LargeBucketStatesAndCustomDomainsRoundTrip) {
    auto& vm = makeViewModel();
    const auto a = connection("A");
    const std::string key = S3ViewModel::bucketCacheKey(a.id, "big");
    vm.setLargeBucketState("big", a.id, LargeBucketState{true, false, std::nullopt});
    // Writes straight into the map, which schedules no save, so persistBucketCustomDomains() has
    // to follow.
    vm.bucketCustomDomainsForTesting()[key] = BucketCustomDomain{"big", a.id, "https://cdn.example"};
    vm.persistBucketCustomDomains();
    flush();
    // A time that was never set is left out of the object instead of being written as null, and it
    // loads as unset again further down.
    EXPECT_EQ(storedJson(vm.scopedLargeBucketStatesKey()),
              (json{{key, {{"isLarge", true}, {"isIndexed", false}}}}));
    EXPECT_EQ(storedJson(vm.scopedBucketCustomDomainsKey()),
              (json{{key,
                     {{"bucketName", "big"},
                      {"dataSourceId", a.id.toString()},
                      {"customDomainURL", "https://cdn.example"}}}}));
    viewModel.reset();
    auto& again = makeViewModel();
    ASSERT_TRUE(again.largeBuckets().states().contains(key));
    EXPECT_TRUE(again.largeBuckets().states().at(key).isLarge);
    EXPECT_FALSE(again.largeBuckets().states().at(key).lastIndexedAt);
    EXPECT_EQ(again.bucketCustomDomains().at(key).customDomainURL, "https://cdn.example");
}

TEST_F(S3ViewModelStateTest, CustomDomainLookupAndRemoval) {
    auto& vm = makeViewModel();
    auto a = connection("A");
    const auto b = connection("B");
    vm.bucketCustomDomainsForTesting()[S3ViewModel::bucketCacheKey(a.id, "site")] = {
        "site", a.id, "https://bucket.example"};
    // With no current connection the lookup gives nothing, although the map has an entry for this
    // very bucket.
    EXPECT_FALSE(vm.effectiveCustomDomainURL("site"));
    // An empty URL on the connection counts as not set, so the bucket's own domain is used. Once
    // the connection has a real URL, that one wins over the bucket's.
    a.customDomainURL = "";
    vm.setCurrentDataSourceForTesting(a);
    EXPECT_EQ(vm.effectiveCustomDomainURL("site"), "https://bucket.example");
    EXPECT_FALSE(vm.effectiveCustomDomainURL("other"));
    a.customDomainURL = "https://connection.example";
    vm.setCurrentDataSourceForTesting(a);
    EXPECT_EQ(vm.effectiveCustomDomainURL("site"), "https://connection.example");

    // B has no domains, so the call changes nothing and must not save. Removing A's entry does
    // change the map, and the result is stored as {}.
    vm.removeBucketCustomDomains(b.id);
    flush();
    EXPECT_FALSE(defaults->contains(vm.scopedBucketCustomDomainsKey())) << "nothing removed, nothing saved";
    vm.removeBucketCustomDomains(a.id);
    EXPECT_TRUE(vm.bucketCustomDomains().empty());
    flush();
    EXPECT_EQ(storedJson(vm.scopedBucketCustomDomainsKey()), json::object());
}

TEST_F(S3ViewModelStateTest, ASaveIssuedInOneWorkspaceLandsUnderItsKeyAfterASwitch) {
    auto& vm = makeViewModel();
    const QString keyA = vm.scopedHiddenBucketsKey();
    const auto a = connection("A");
    // Deliberately not flushed before the switch, so the save is still on its way when the
    // workspace changes.
    vm.hideBucket("logs", a.id);
    Workspace other = Workspace::defaultWorkspace();
    other.id = core::Uuid::random();
    vm.setCurrentWorkspace(other);
    const QString keyB = vm.scopedHiddenBucketsKey();
    ASSERT_NE(keyA, keyB);
    flush();
    // The save keeps the key that was current when it was issued. Had the key been worked out at
    // write time, the first workspace's buckets would land under the second one's key.
    EXPECT_EQ(storedJson(keyA), (json{{a.id.toString(), {"logs"}}}));
    EXPECT_FALSE(defaults->contains(keyB));
}

TEST_F(S3ViewModelStateTest, TheLaterSnapshotOfAMapIsTheOneStored) {
    auto& vm = makeViewModel();
    const auto a = connection("A");
    // Queues fifty saves in a row, each of a map one bucket larger. If an earlier snapshot were
    // written last, fewer than 50 names would be stored.
    for (int i = 0; i < 50; ++i)
        vm.hideBucket("b" + std::to_string(i), a.id, false);
    flush();
    EXPECT_EQ(storedJson(vm.scopedHiddenBucketsKey())[a.id.toString()].size(), 50u);
}

TEST_F(S3ViewModelStateTest, LastOpenedBucketNeedsACurrentConnectionAndIsRestored) {
    auto& vm = makeViewModel();
    // A bucket name means nothing without its connection, so with no current connection neither is
    // remembered.
    vm.saveLastOpenedBucket(S3BucketSummary{"photos"});
    EXPECT_FALSE(defaults->contains(vm.scopedLastOpenedBucketKey()));

    const auto a = connection("A");
    // Restoring matches the stored id against the known connections, so A has to be in the list as
    // well as being current.
    vm.setDataSourcesForTesting(std::vector<DataSource>{a});
    vm.setCurrentDataSourceForTesting(a);
    vm.saveLastOpenedBucket(S3BucketSummary{"photos"});
    EXPECT_EQ(defaults->text(vm.scopedLastOpenedBucketKey()), "photos");
    EXPECT_EQ(defaults->text(vm.scopedLastOpenedDataSourceKey()), QString::fromStdString(a.id.toString()));

    vm.setCurrentDataSourceForTesting(std::nullopt);
    // Two names that differ only in case, the wrong one first, so a match that ignored case would
    // restore "Photos".
    vm.bucketCacheForTesting()[a.id] = {S3BucketSummary{"Photos"}, S3BucketSummary{"photos"}};
    // The restore is a coroutine; waitFor runs the event loop until it has finished, so the
    // selection can be checked right after.
    QCoro::waitFor(vm.restoreLastOpenedBucket());
    ASSERT_TRUE(vm.selectedBucket());
    EXPECT_EQ(vm.selectedBucket()->name, "photos");
    EXPECT_EQ(vm.selectedBucketDataSourceId(), a.id);
}

TEST_F(S3ViewModelStateTest, RestoringAConnectionThatIsGoneSelectsNothing) {
    auto& vm = makeViewModel();
    // Written directly because saveLastOpenedBucket() stores nothing without a current connection,
    // and this id must belong to none.
    defaults->setText(vm.scopedLastOpenedBucketKey(), "photos");
    defaults->setText(vm.scopedLastOpenedDataSourceKey(),
                      QString::fromStdString(core::Uuid::random().toString()));
    QCoro::waitFor(vm.restoreLastOpenedBucket());
    EXPECT_FALSE(vm.selectedBucket());
    EXPECT_FALSE(vm.currentDataSource());
}

TEST_F(S3ViewModelStateTest, ExpansionTogglesAndShownHiddenSetsAreSaved) {
    auto& vm = makeViewModel();
    const auto a = connection("A");
    vm.toggleDataSourceExpanded(a.id);
    // The second toggle undoes the first, so the expanded set ends empty, yet each toggle records
    // its own event.
    vm.toggleDataSourceExpanded(a.id);
    vm.toggleShowHiddenBuckets(a.id);
    flush();
    EXPECT_TRUE(vm.expandedDataSources().empty());
    EXPECT_TRUE(defaults->value(vm.scopedExpandedDataSourcesKey()).toStringList().isEmpty());
    EXPECT_EQ(defaults->value(vm.scopedShowingHiddenBucketsKey()).toStringList(),
              QStringList{QString::fromStdString(a.id.toString())});
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"tree.toggle_data_source", "tree.toggle_data_source",
                                                      "bucket.toggle_hidden_visibility"}));
    EXPECT_TRUE(events.back().properties.empty());
}

// Lets a test raise the signal by hand. It declares no signals of its own and emits the inherited
// one, so it needs no Q_OBJECT.
class TestPressureSource : public MemoryPressureSource {
public:
    void fire() { emit memoryPressure(); }
};

TEST_F(S3ViewModelStateTest, MemoryPressureWithoutSelectionDropsListingAndIndexes) {
    auto source = std::make_shared<TestPressureSource>();
    // Has to be set before makeViewModel(), so that the view model is built with this source. The
    // local pointer keeps the derived type, which fire() needs.
    memoryPressureSource = source;
    auto& vm = makeViewModel();
    vm.setObjectsForTesting(std::vector<S3ObjectSummary>{object("a")});
    vm.setSearchIndex({{"word", {"a"}}});
    vm.setNodeIndex(FileTreeNodeIndex({FileTreeNode(object("a"))}));
    source->fire();
    // The listing may be dropped later, from the event loop, so the test waits for it. The index
    // checks come after the wait, when the handler has run.
    ASSERT_TRUE(runEventLoopUntil([&] { return vm.objects().empty(); }));
    EXPECT_FALSE(vm.hasSearchIndex());
    EXPECT_FALSE(vm.hasNodeIndex());
}

} // namespace
} // namespace ferrowyn::test
