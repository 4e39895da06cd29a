/*
 * Exercises the sidebar's controller together with the view model it drives, partly on made-up
 * cached bucket lists and partly against two S3 test servers, one behind each connection. A test
 * seeds connections, cached buckets or an open bucket in the view model, then acts through the
 * controller, a menu item's action or the item model. The result is read back from the view model,
 * from the servers, or from a second view model on the same defaults file. Selecting a bucket
 * finishes later, so tests wait for the switch before checking it, while tasks go through run,
 * which hands back their result.
 */
#include "SidebarTestSupport.h"

#include "app/sidebar/SidebarModel.h"
#include "app/versions/VersionBrowserModel.h"

#include <QMimeData>

namespace ferrowyn::test::sidebar {
namespace {

using Kind = SidebarSectionContent::Kind;

TEST_F(SidebarTest, BothConnectionsListTheirBucketsFromTheirOwnServers) {
    const std::string a = createBucket(server(), S3TestServer::uniqueBucketName("prod"));
    const std::string b = createBucket(secondServer(), S3TestServer::uniqueBucketName("stage"));
    loadBothLists();
    viewModel->setExpandedDataSourcesForTesting(std::set<core::Uuid>{production.id, staging.id});

    SidebarModel model(*controller);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.index(0, 0).data(SidebarModel::IdentifierRole).toString(), "connectionRow_Production");
    EXPECT_TRUE(model.bucketIndex(production.id, a).isValid());
    // Bucket b was created on the second server alone, so a row for it under Production would mean
    // that one list had been used for both connections.
    EXPECT_FALSE(model.bucketIndex(production.id, b).isValid());
    EXPECT_TRUE(model.bucketIndex(staging.id, b).isValid());
    EXPECT_EQ(model.bucketIndex(staging.id, b).data(SidebarModel::IdentifierRole).toString(),
              QString::fromStdString("bucketRow_" + b));
}

TEST_F(SidebarTest, FilterOpensSectionsWithMatchesAndClearingRestoresThem) {
    DataSource third = connectionTo("Archive", server());
    viewModel->setDataSourcesForTesting(std::vector<DataSource>{production, staging, third});
    viewModel->bucketCacheForTesting()[production.id] = {bucketNamed("prod-logs"), bucketNamed("other")};
    viewModel->bucketCacheForTesting()[staging.id] = {bucketNamed("my-Prod"), bucketNamed("zzz")};
    viewModel->bucketCacheForTesting()[third.id] = {bucketNamed("abc")};
    viewModel->setExpandedDataSourcesForTesting(
        std::set<core::Uuid>{staging.id, third.id}); // Production closed

    // Matching ignores case and looks anywhere in the name: "PROD" finds both "prod-logs" and
    // "my-Prod". Production is opened because it has a match, although it is not in the expanded
    // set.
    controller->setBucketSearchText("PROD");
    EXPECT_TRUE(controller->isConnectionExpanded(production));
    EXPECT_EQ(namesOf(controller->sectionContent(production).buckets), std::vector<std::string>{"prod-logs"});
    EXPECT_EQ(namesOf(controller->sectionContent(staging).buckets), std::vector<std::string>{"my-Prod"});
    EXPECT_EQ(controller->sectionContent(third).kind, Kind::noMatching);

    // With no match the filter opens nothing, so the stored state decides: Staging, which was
    // open, says that nothing matches.
    controller->setBucketSearchText("nothing");
    EXPECT_EQ(controller->sectionContent(production).kind, Kind::none); // closed stays closed
    EXPECT_EQ(controller->sectionContent(staging).kind, Kind::noMatching);

    controller->setBucketSearchText("prod ");
    EXPECT_EQ(controller->sectionContent(staging).kind, Kind::noMatching); // the space is part of the text

    controller->setBucketSearchText("");
    // Opening by the filter is not written to the expanded set. Once the text is gone Production
    // is closed again, and Staging shows both of its cached buckets.
    EXPECT_FALSE(controller->isConnectionExpanded(production));
    EXPECT_EQ(controller->sectionContent(staging).buckets.size(), 2u);
}

TEST_F(SidebarTest, SectionsShowLoadingEmptyAndErrorStates) {
    viewModel->setExpandedDataSourcesForTesting(std::set<core::Uuid>{production.id, staging.id});
    EXPECT_EQ(controller->sectionContent(production).kind, Kind::noBuckets); // never loaded
    viewModel->connectionStatus().markLoading({production.id});
    EXPECT_EQ(controller->sectionContent(production).kind, Kind::loading);
    viewModel->connectionStatus().setLoadError(staging.id, "refused", std::nullopt, false);
    EXPECT_EQ(controller->sectionContent(staging).kind, Kind::none); // the header's badge tells
    EXPECT_EQ(controller->connectionIssueTexts(staging.id).title, "Cannot load buckets");
    EXPECT_FALSE(controller->connectionIssueTexts(staging.id).suggestedFix);
    // The error text is the same as before; the last argument alone turns the title from the
    // general one into the one about the session.
    viewModel->connectionStatus().setLoadError(staging.id, "refused", std::nullopt, true);
    EXPECT_EQ(controller->connectionIssueTexts(staging.id).title, "SSO session expired");
}

TEST_F(SidebarTest, ClickOnBucketOfOtherConnectionSwitchesAndListsItFromItsServer) {
    const std::string a = createBucket(server(), S3TestServer::uniqueBucketName("prod"));
    const std::string b = createBucket(secondServer(), S3TestServer::uniqueBucketName("stage"));
    // The object exists in the staging bucket only, so finding its key later proves which server
    // answered the listing.
    ASSERT_EQ(secondServer().aws({"s3api", "put-object", "--bucket", b, "--key", "from-staging.txt"}).first,
              0);
    loadBothLists();
    // Starting on Production makes the selection below change the connection as well as the
    // bucket.
    connectTo(production);

    controller->setSelectedBucketItems({{staging.id, b}});
    // Both conditions are needed: a failed switch also ends with the switching flag cleared, but
    // leaves no bucket selected.
    ASSERT_TRUE(
        waitFor([&] { return !viewModel->isSwitchingBucket() && viewModel->selectedBucket().has_value(); }));
    EXPECT_EQ(viewModel->currentDataSource()->id, staging.id);
    EXPECT_EQ(viewModel->selectedBucket()->name, b);
    EXPECT_EQ(viewModel->selectedBucketDataSourceId(), staging.id);
    // The open bucket is listed through the staging server's service.
    ASSERT_TRUE(viewModel->s3Service());
    EXPECT_EQ(viewModel->s3Service()->credentials().endpoint, secondServer().endpoint());
    EXPECT_EQ(viewModel->s3Service()->listObjects(b).front().key, "from-staging.txt");
    EXPECT_EQ(controller->selectedBucketItems(), (BucketSelection{{staging.id, b}}));
    (void)a;
}

TEST_F(SidebarTest, FailedSwitchOpensNothing) {
    DataSource gone;
    {
        auto stopped = S3TestServer::startLocal(S3TestServer::Mode::open); // a local one, to be stopped
        // The connection outlives the server. It keeps an endpoint where nothing answers once this
        // scope has ended.
        gone = connectionTo("Gone", *stopped);
    } // the server is stopped here
    viewModel->setDataSourcesForTesting(std::vector<DataSource>{production, staging, gone});
    // The cached name gives the selection below a bucket to aim at, though its server can no
    // longer list it.
    viewModel->bucketCacheForTesting()[gone.id] = {bucketNamed("old-bucket")};
    connectTo(production);
    // A switch that connects without the cached list, so the failure is what decides.
    controller->operations().switchDataSource = [this](DataSource dataSource,
                                                       std::optional<S3BucketSummary>) {
        return switchDirectly(std::move(dataSource));
    };
    {
        // The limits are read, changed in one field and written back, so the other limits keep
        // their values.
        auto limits = viewModel->connectionStatus().timeLimits();
        limits.connectStep = std::chrono::milliseconds(3000);
        viewModel->connectionStatus().setTimeLimitsForTesting(limits);
    }

    controller->setSelectedBucketItems({{gone.id, "old-bucket"}});
    ASSERT_TRUE(waitFor([&] { return !viewModel->isSwitchingBucket(); }));
    // A failed switch may leave nothing half done: the bucket is not taken as open, and the mark
    // for the bucket being switched to is cleared too.
    EXPECT_FALSE(viewModel->selectedBucket().has_value());
    EXPECT_FALSE(controller->transitioningBucket().has_value());
}

TEST_F(SidebarTest, OpenBucketWinsThenSidebarOrderAndEmptySelectionCloses) {
    viewModel->bucketCacheForTesting()[production.id] = {bucketNamed("alpha"), bucketNamed("beta")};
    viewModel->bucketCacheForTesting()[staging.id] = {bucketNamed("gamma")};
    // An open bucket is known by its name and its connection's id together, so both are set; the
    // name alone could fit buckets of several connections.
    viewModel->setSelectedBucketForTesting(bucketNamed("gamma"));
    viewModel->setSelectedBucketDataSourceIdForTesting(staging.id);
    // The open bucket "gamma" is chosen over "beta", even though Production stands before Staging
    // in the sidebar.
    const BucketSelection both{{production.id, "beta"}, {staging.id, "gamma"}};
    EXPECT_EQ(controller->bucketActionTargetForSelection(both)->key(),
              (BucketSelectionKey{staging.id, "gamma"}));
    // Neither of these is open, so the order in the sidebar decides: "alpha" is first in the
    // cached list and wins, although it is named second here.
    const BucketSelection two{{production.id, "beta"}, {production.id, "alpha"}};
    EXPECT_EQ(controller->bucketActionTargetForSelection(two)->key(),
              (BucketSelectionKey{production.id, "alpha"}));
    // A key without a matching bucket in the cached list gives no target at all.
    EXPECT_FALSE(controller->bucketActionTargetForSelection({{staging.id, "missing"}}));

    controller->setSelectedBucketItems({{staging.id, "gamma"}}); // already open: nothing happens
    EXPECT_FALSE(viewModel->isSwitchingBucket());
    // Clearing the selection closes the open bucket and also forgets its connection, so no id is
    // left pointing at a bucket that is no longer open.
    controller->setSelectedBucketItems({});
    EXPECT_FALSE(viewModel->selectedBucket().has_value());
    EXPECT_FALSE(viewModel->selectedBucketDataSourceId().has_value());
}

TEST_F(SidebarTest, SelectionFollowsTheOpenBucketAndLosesStaleKeys) {
    viewModel->bucketCacheForTesting()[production.id] = {bucketNamed("alpha"), bucketNamed("beta")};
    viewModel->setCurrentDataSourceForTesting(production);
    viewModel->setSelectedBucketDataSourceIdForTesting(production.id);
    viewModel->setSelectedBucketForTesting(bucketNamed("beta"));
    // Nothing was selected through the controller here: the selection is derived from the open
    // bucket.
    EXPECT_EQ(controller->selectedBucketItems(), (BucketSelection{{production.id, "beta"}}));

    viewModel->hideBucket("beta", production.id, false);
    EXPECT_TRUE(controller->selectedBucketItems().empty()); // hidden and not shown
    // Production's buckets leave the sidebar with their connection, and Staging has none cached in
    // this test, so no key remains.
    viewModel->setDataSourcesForTesting(std::vector<DataSource>{staging});
    EXPECT_TRUE(controller->visibleBucketSelectionKeys().empty());
}

TEST_F(SidebarTest, DraggingAHeaderReordersWithinItsPinGroupAndPersists) {
    DataSource third = connectionTo("Archive", server());
    viewModel->setDataSourcesForTesting(std::vector<DataSource>{production, staging, third});
    SidebarModel model(*controller);
    // Does what a view does on a drop: takes the dragged header's data from the model and hands it
    // back over the target. Row -1 with the target's index as parent means onto that header, not
    // between two rows. The caller owns the object from mimeData, hence the delete.
    auto drop = [&](const DataSource& dragged, const DataSource& target) {
        auto* data = model.mimeData({model.connectionIndex(dragged.id)});
        const bool taken = model.dropMimeData(data, Qt::MoveAction, -1, 0, model.connectionIndex(target.id));
        delete data;
        return taken;
    };
    auto order = [&] {
        std::vector<std::string> names;
        for (const DataSource& d : viewModel->dataSources())
            names.push_back(d.name);
        return names;
    };
    // The drag has to be announced first, because canDropConnection takes just the target and
    // judges it against the connection the controller remembers as dragged.
    controller->connectionRowDragItem(production);
    EXPECT_FALSE(controller->canDropConnection(production)); // never onto itself
    EXPECT_TRUE(controller->canDropConnection(third));

    // Dragging downwards puts the connection behind its target: Production, Staging, Archive
    // becomes Staging, Archive, Production.
    EXPECT_TRUE(drop(production, third));
    EXPECT_EQ(order(), (std::vector<std::string>{"Staging", "Archive", "Production"}));
    // True if either id were left over, so this asks for both to be cleared after the drop.
    EXPECT_FALSE(controller->draggedDataSourceId() || controller->targetedDataSourceId());

    viewModel->toggleDataSourcePin(viewModel->dataSources().back()); // Production pinned, moved first
    // Fetched again from the list, since the earlier copy of Production does not carry the new
    // pin.
    const DataSource pinned = viewModel->dataSources().front();
    controller->connectionRowDragItem(pinned);
    // The last connection is unpinned, and a pinned one may not be moved in among those. The drop
    // that follows must therefore leave the order alone; its return value is not checked.
    EXPECT_FALSE(controller->canDropConnection(viewModel->dataSources().back()));
    drop(pinned, viewModel->dataSources().back());
    EXPECT_EQ(order(), (std::vector<std::string>{"Production", "Staging", "Archive"}));

    QMimeData junk;
    junk.setText("not a uuid");
    // Data that does not parse as an id is still reported as taken, but moves nothing.
    EXPECT_TRUE(model.dropMimeData(&junk, Qt::MoveAction, -1, 0, model.connectionIndex(staging.id)));
    EXPECT_EQ(order(), (std::vector<std::string>{"Production", "Staging", "Archive"}));

    // Pending writes have to reach the defaults file before a second view model reads it;
    // otherwise the check could see an older order.
    viewModel->flushPersistence();
    UserDefaults reread(defaultsPath);
    auto second = makeViewModel(reread);
    std::vector<std::string> stored;
    for (const DataSource& d : second->dataSources())
        stored.push_back(d.name);
    EXPECT_EQ(stored, (std::vector<std::string>{"Production", "Staging", "Archive"}));
}

TEST_F(SidebarTest, HideUnhideAndPinFromTheBucketMenuArePersisted) {
    viewModel->bucketCacheForTesting()[production.id] = {bucketNamed("alpha"), bucketNamed("beta")};
    // The menu is built anew for each action, so its titles follow the bucket's current state;
    // once a bucket is hidden its entry reads "Unhide" instead of "Hide".
    findItem(controller->bucketContextMenu(bucketNamed("alpha"), production), "Pin")->action();
    findItem(controller->bucketContextMenu(bucketNamed("beta"), production), "Hide")->action();
    EXPECT_TRUE(viewModel->isBucketPinned("alpha", production.id));
    EXPECT_TRUE(viewModel->isBucketHidden("beta", production.id));
    // One pin from the menu records two events, one under each name, and both are expected.
    EXPECT_NE(std::find(events.begin(), events.end(), "bucket.pin_toggle"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "tree.toggle_bucket_pin"), events.end());

    viewModel->flushPersistence();
    // A separate defaults object and view model on the same file show that the pin and the hiding
    // were stored, not just held in memory.
    UserDefaults reread(defaultsPath);
    auto second = makeViewModel(reread);
    EXPECT_TRUE(second->isBucketPinned("alpha", production.id));
    EXPECT_TRUE(second->isBucketHidden("beta", production.id));

    viewModel->toggleShowHiddenBuckets(production.id);
    findItem(controller->bucketContextMenu(bucketNamed("beta"), production), "Unhide")->action();
    EXPECT_FALSE(viewModel->isBucketHidden("beta", production.id));
}

TEST_F(SidebarTest, ConnectionMenuItemsFollowTheConnectionsState) {
    viewModel->bucketCacheForTesting()[production.id] = {bucketNamed("alpha")};
    // Each entry is written as its title with the icon's name in brackets, and a separator as
    // "---". No bucket is hidden yet, so there is no entry about hidden ones.
    EXPECT_EQ(
        titles(controller->connectionContextMenu(production)),
        (std::vector<std::string>{"Add bucket (plus.circle)", "Edit (pencil)", "Refresh (arrow.clockwise)",
                                  "Pin (pin)", "Show QR for mobile (qrcode)", "---", "Delete (trash)"}));
    // One hidden bucket is enough to add an entry after the pin entry, which moves the QR entry
    // from index 4 to 5.
    viewModel->hideBucket("alpha", production.id, false);
    // Just this copy is pinned, not the stored connection, so the "Unpin" title shows that the
    // menu goes by the connection it is given.
    DataSource pinned = production;
    pinned.isPinned = true;
    const MenuDescription menu = controller->connectionContextMenu(pinned);
    EXPECT_EQ(titles(menu)[3], "Unpin (pin.slash)");
    EXPECT_EQ(titles(menu)[4], "Show hidden buckets (eye)");
    EXPECT_TRUE(findItem(menu, "Delete")->destructive);
    viewModel->toggleShowHiddenBuckets(production.id);
    EXPECT_EQ(titles(controller->connectionContextMenu(production))[4], "Hide hidden buckets (eye.slash)");

    std::optional<DataSource> deleteAsked;
    QObject::connect(controller.get(), &SidebarController::deleteConnectionRequested,
                     [&](const DataSource& d) { deleteAsked = d; });
    // The action emits a signal and leaves the deletion to whoever handles it, which is why
    // Production and Staging are both still in the list.
    findItem(menu, "Delete")->action();
    ASSERT_TRUE(deleteAsked);
    EXPECT_EQ(deleteAsked->id, production.id);
    EXPECT_EQ(viewModel->dataSources().size(), 2u); // only asked
}

TEST_F(SidebarTest, BucketMenuFormsAndEnableRules) {
    stayOffline();
    viewModel->bucketCacheForTesting()[production.id] = {bucketNamed("alpha"), bucketNamed("beta"),
                                                         bucketNamed("gamma")};
    viewModel->bucketCacheForTesting()[staging.id] = {bucketNamed("delta")};
    const std::vector<std::string> single{
        "Pin (pin)",
        "Hide (eye.slash)",
        "Download (arrow.down.circle)[As folder (folder);As zip (doc.zipper);]",
        "Versioning (clock.arrow.circlepath)[Turn on\u2026;Suspend\u2026;]",
        "Empty (xmark.bin)",
        "Delete (trash)"};
    EXPECT_EQ(titles(controller->bucketContextMenu(bucketNamed("alpha"), production)), single);

    // Two selected buckets belong to Production and one to Staging. The menu counts those of the
    // clicked bucket's connection, so "gamma" offers to act on 2 buckets, not 3.
    controller->setSelectedBucketItems(
        {{production.id, "alpha"}, {production.id, "gamma"}, {staging.id, "delta"}});
    EXPECT_EQ(titles(controller->bucketContextMenu(bucketNamed("gamma"), production)),
              (std::vector<std::string>{"Hide 2 buckets (eye.slash)", "Pin 2 buckets (pin)", "---",
                                        "Delete 2 buckets (trash)"}));
    // "delta" is the single selected bucket of its connection, and "beta" is not in the selection
    // at all, so both get the menu for one bucket.
    EXPECT_EQ(titles(controller->bucketContextMenu(bucketNamed("delta"), staging)).size(), single.size());
    EXPECT_EQ(titles(controller->bucketContextMenu(bucketNamed("beta"), production)).size(), single.size());

    // The block is on "alpha" while the menu is opened on "gamma": one blocked bucket in the group
    // disables deletion for the whole group.
    viewModel->setMoveRecoveryBlocked(true, "alpha", production.id);
    EXPECT_EQ(titles(controller->bucketContextMenu(bucketNamed("gamma"), production))[3],
              "Delete 2 buckets (trash) [disabled]");
    // Without a selection "alpha" gets the menu for one bucket again, where the block disables
    // emptying as well as deleting.
    controller->setSelectedBucketItems({});
    const auto blocked = titles(controller->bucketContextMenu(bucketNamed("alpha"), production));
    EXPECT_EQ(blocked[4], "Empty (xmark.bin) [disabled]");
    EXPECT_EQ(blocked[5], "Delete (trash) [disabled]");
}

TEST_F(SidebarTest, VersioningMenuByStateAndProvider) {
    // The replaced operation reads this variable by reference, so assigning to it changes what the
    // next menu is built from. No value stands for a state that is not known.
    std::optional<BucketVersioningState> state;
    controller->operations().bucketVersioningState = [&](const std::string&, const core::Uuid&) {
        return state;
    };
    auto menu = [&](const DataSource& connection) {
        return titles(controller->bucketVersioningMenu(bucketNamed("b"), connection).children);
    };
    const std::string on = "Turn on\u2026", suspend = "Suspend\u2026",
                      autoDelete = "Auto-delete old versions\u2026";
    // While the state is unknown there is no status line and both changes are offered, as neither
    // can be ruled out.
    EXPECT_EQ(menu(production), (std::vector<std::string>{on, suspend}));
    state = BucketVersioningState::enabled;
    // A known state puts a disabled status line on top and offers just the opposite change:
    // suspending when on, turning on when suspended. Either state can have old versions, so their
    // automatic deletion is offered in both.
    EXPECT_EQ(menu(production),
              (std::vector<std::string>{"Status: on [disabled]", "---", suspend, "---", autoDelete}));
    state = BucketVersioningState::suspended;
    EXPECT_EQ(menu(production),
              (std::vector<std::string>{"Status: suspended [disabled]", "---", on, "---", autoDelete}));
    // A bucket that never had versioning has no old versions, so the entry for deleting them is
    // absent.
    state = BucketVersioningState::unversioned;
    EXPECT_EQ(menu(production), (std::vector<std::string>{"Status: off [disabled]", "---", on}));
    state = BucketVersioningState::unsupported;
    // "Learn more..." only once a help page is set: there is no built-in address.
    EXPECT_EQ(menu(production), (std::vector<std::string>{"Not available on this server [disabled]", "---",
                                                          on + " [disabled]"}));
    controller->viewModel().userDefaults()->setValue(
        QString::fromLatin1(VersionBrowserModel::helpAddressKey),
        QStringLiteral("https://help.example.invalid/versioning"));
    EXPECT_EQ(menu(production), (std::vector<std::string>{"Not available on this server [disabled]", "---",
                                                          on + " [disabled]", "Learn more\u2026"}));
    controller->viewModel().userDefaults()->setValue(QString::fromLatin1(VersionBrowserModel::helpAddressKey),
                                                     QString());
    // A copy of Production with another endpoint and no known state: the address alone is enough
    // to say that versioning is not available, without an answer from the server.
    DataSource r2 = production;
    r2.credentials.endpoint = "https://acct.r2.cloudflarestorage.com";
    state = std::nullopt;
    EXPECT_EQ(menu(r2)[0], "Not available for Cloudflare R2 [disabled]");
}

TEST_F(SidebarTest, DeletingSameNamedBucketOnSecondConnectionLeavesTheFirstOnesBucket) {
    const std::string name = S3TestServer::uniqueBucketName("same");
    createBucket(server(), name);
    createBucket(secondServer(), name);
    loadBothLists();
    // The app is connected to Production while the target belongs to Staging. The task has to go
    // by the target's connection, or it would delete the bucket of the same name on the wrong
    // server.
    connectTo(production);
    controller->setSelectedBucketItems({});

    run(controller->deleteBucketTask(BucketActionTarget{bucketNamed(name), staging}));
    EXPECT_FALSE(bucketExists(secondServer(), name));
    EXPECT_TRUE(bucketExists(server(), name));
    // Deleting on another connection also makes that connection the current one.
    EXPECT_EQ(viewModel->currentDataSource()->id, staging.id);
}

TEST_F(SidebarTest, FailedCountIsUnknownAndFailedDeleteNamesTheBucket) {
    loadBothLists();
    // Two levels, because two things can be missing: the outer one is empty until the signal has
    // come, the inner one when the signal came without a count.
    std::optional<std::optional<std::int64_t>> shown;
    QObject::connect(controller.get(), &SidebarController::bucketConfirmationRequested,
                     [&](auto, const BucketActionTarget&, std::optional<std::int64_t> count, const QString&) {
                         shown = count;
                     });
    DataSource gone;
    {
        auto stopped = S3TestServer::startLocal(S3TestServer::Mode::open); // a local one, to be stopped
        gone = connectionTo("Gone", *stopped);
    }
    viewModel->setDataSourcesForTesting(std::vector<DataSource>{production, staging, gone});
    // The server behind this connection has stopped, so counting fails, yet the confirmation must
    // still be asked for.
    run(controller->promptBucketConfirmation(SidebarController::ConfirmationKind::deleteBucket,
                                             {bucketNamed("old-bucket"), gone}));
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->has_value()); // unknown, not 0
    const BucketActionTarget missing{bucketNamed("no-such-bucket-here"), production};

    const std::string filled = createBucket(server(), S3TestServer::uniqueBucketName("cnt"));
    ASSERT_EQ(server().aws({"s3api", "put-object", "--bucket", filled, "--key", "a"}).first, 0);
    // The bucket holds one object, so the same signal now brings 1 and replaces the empty count
    // from before.
    run(controller->promptBucketConfirmation(SidebarController::ConfirmationKind::emptyBucket,
                                             {bucketNamed(filled), production}));
    EXPECT_EQ(*shown, std::optional<std::int64_t>(1));

    run(controller->deleteBucketTask(missing));
    // Asserted, not just expected, because back() on an empty list is undefined.
    ASSERT_FALSE(toasts.empty());
    // Looks for a part of the toast, so further text after the bucket's name does not matter.
    EXPECT_NE(toasts.back().find("Failed to delete bucket \u201cno-such-bucket-here\u201d"),
              std::string::npos)
        << toasts.back();
}

TEST_F(SidebarTest, BulkDeleteReportsDeletedFailedAndNotTried) {
    const std::string first = createBucket(secondServer(), S3TestServer::uniqueBucketName("bulka"));
    const std::string third = createBucket(secondServer(), S3TestServer::uniqueBucketName("bulkc"));
    loadBothLists();
    connectTo(production);
    // The order matters: the bucket that does not exist stands between two real ones, so one
    // deletion comes before the failure and one would come after it.
    const std::vector<BucketActionTarget> targets{{bucketNamed(first), staging},
                                                  {bucketNamed("no-such-bulk-bucket"), staging},
                                                  {bucketNamed(third), staging}};
    controller->setSelectedBucketItems({});
    const auto report = run(controller->bulkDeleteBucketsTask(targets));
    EXPECT_EQ(report.deleted, std::vector<std::string>{first});
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed.front().first, "no-such-bulk-bucket");
    // The run ends at the first failure. The third bucket is reported as not tried, separately
    // from the failed one, and is still on its server below.
    EXPECT_EQ(report.notTried, std::vector<std::string>{third});
    EXPECT_FALSE(bucketExists(secondServer(), first));
    EXPECT_TRUE(bucketExists(secondServer(), third));
    // The total is the number of buckets asked for, 3, not the 2 that were tried.
    EXPECT_NE(toasts.back().find("Deleted 1 of 3 buckets"), std::string::npos) << toasts.back();
}

TEST_F(SidebarTest, BulkHideAndPinRules) {
    viewModel->bucketCacheForTesting()[production.id] = {bucketNamed("a"), bucketNamed("b"),
                                                         bucketNamed("c")};
    const std::vector<BucketActionTarget> all{
        {bucketNamed("a"), production}, {bucketNamed("b"), production}, {bucketNamed("c"), production}};
    // Starts from a mixed group, with "a" hidden and the others shown. The first bulk call must
    // hide the rest and not flip "a" back.
    viewModel->hideBucket("a", production.id, false);
    controller->bulkHideBuckets(all);
    for (const char* name : {"a", "b", "c"})
        EXPECT_TRUE(viewModel->isBucketHidden(name, production.id)) << name;
    // Now the whole group is hidden, so the same call turns round and shows each of them again.
    controller->bulkHideBuckets(all);
    for (const char* name : {"a", "b", "c"})
        EXPECT_FALSE(viewModel->isBucketHidden(name, production.id)) << name;

    // "a" is pinned beforehand and its date noted. Pinning the group must skip it, as pinning it
    // again would replace that date.
    viewModel->toggleBucketPin("a", production.id, false);
    const auto pinDate = viewModel->pinnedBuckets().at(production.id).at("a");
    controller->bulkPinBuckets(all);
    EXPECT_EQ(viewModel->pinnedBuckets().at(production.id).at("a"), pinDate);
    EXPECT_TRUE(viewModel->isBucketPinned("c", production.id));
    // With the whole group pinned, the call unpins instead, by the same rule as for hiding.
    controller->bulkPinBuckets(all);
    EXPECT_FALSE(viewModel->isBucketPinned("b", production.id));
    EXPECT_EQ(SidebarController::bulkDeleteMessage(2),
              "Are you sure you want to delete 2 buckets? This action cannot be undone.");
    // One bucket takes the singular; the rest of the sentence is the same as for two.
    EXPECT_EQ(SidebarController::bulkDeleteMessage(1),
              "Are you sure you want to delete 1 bucket? This action cannot be undone.");
}

} // namespace
} // namespace ferrowyn::test::sidebar
