// The versioning operations of the browser against the local S3 server.

#include "VersionsTestSupport.h"

#include "app/inspector/FileInspectorView.h"
#include "app/inspector/VersionInspector.h"
#include "app/storage/S3Service.h"
#include "app/versions/VersionBrowserModel.h"
#include "support/HoldingProxy.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QStandardPaths>

namespace ferrowyn::test::versions {
namespace {

using VersioningSwitchTest = VersionsTest;

// Each step queues an answer and then runs the operation that consumes it: answer(0) presses the
// first button, answer(1) the second, which refuses. Afterwards the state the view model
// remembers, the toast and the status reported by the server are compared, since any one of them
// could be right while another is not.
TEST_F(VersioningSwitchTest, TurnsVersioningOnAndSuspendsItBehindThePrompt) {
    const std::string bucket = makeBucket("switch");
    // The checks of the selected bucket's state further down need this bucket to be the open one.
    open(bucket, {});
    const S3BucketSummary summary{bucket, std::nullopt};

    // Refused: nothing changes on the server.
    answer(1);
    run(viewModel->changeBucketVersioning(summary, connection, true));
    EXPECT_TRUE(recorded("versioning.toggle_cancel"));
    // No value means the state is not known, which is different from a bucket known to be
    // unversioned.
    EXPECT_FALSE(viewModel->bucketVersioningState(bucket, connection.id).has_value());
    // A bucket that never had versioning has no Status at all, and the aws command prints a
    // missing value as None in text output.
    EXPECT_EQ(aws({"s3api", "get-bucket-versioning", "--bucket", bucket, "--query", "Status", "--output", "text"}),
              "None\n");

    answer(0);
    run(viewModel->changeBucketVersioning(summary, connection, true));
    ASSERT_EQ(alerts.back().message.toStdString(), "Turn on versioning for \u201c" + bucket + "\u201d?");
    EXPECT_EQ(alerts.back().helpAnchor, QStringLiteral("turn-versioning-on-or-suspend-it"));
    // States are looked up by bucket and connection together, so the same bucket name on another
    // connection has its own.
    EXPECT_EQ(viewModel->bucketVersioningState(bucket, connection.id), BucketVersioningState::enabled);
    EXPECT_TRUE(viewModel->isSelectedBucketVersioningEnabled());
    EXPECT_EQ(toastWithId("default-notification")->title,
              "Versioning turned on for \u201c" + bucket + "\u201d");
    EXPECT_EQ(aws({"s3api", "get-bucket-versioning", "--bucket", bucket, "--query", "Status", "--output", "text"}),
              "Enabled\n");

    answer(0);
    run(viewModel->changeBucketVersioning(summary, connection, false));
    EXPECT_EQ(alerts.back().message.toStdString(), "Suspend versioning for \u201c" + bucket + "\u201d?");
    // S3 cannot take a bucket back to unversioned. Turning versioning off leaves it suspended, and
    // the versions already there remain.
    EXPECT_EQ(viewModel->bucketVersioningState(bucket, connection.id), BucketVersioningState::suspended);
    EXPECT_EQ(toastWithId("default-notification")->title,
              "Versioning suspended for \u201c" + bucket + "\u201d");
    EXPECT_EQ(aws({"s3api", "get-bucket-versioning", "--bucket", bucket, "--query", "Status", "--output", "text"}),
              "Suspended\n");

    // The selected bucket's state read again from the server.
    viewModel->versions().setBucketState(BucketVersioningState::unversioned, *viewModel->selectedBucketKey());
    // The remembered state was just overwritten with a wrong value, so the right one can only come
    // from the server.
    run(viewModel->refreshSelectedBucketVersioningState());
    EXPECT_EQ(viewModel->selectedBucketVersioningState(), BucketVersioningState::suspended);
}

// Every question of the versions that a refusal ends: the refusal is recorded under its own event and
// nothing changes on the server, whichever question it was.
TEST_F(VersioningSwitchTest, ARefusedVersionQuestionRecordsItsCancelAndChangesNothing) {
    const std::string bucket = makeVersionedBucket("refuse");
    put(bucket, "a.txt", "one");
    put(bucket, "a.txt", "two");
    put(bucket, "gone.txt", "kept");
    remove(bucket, "gone.txt");
    const std::vector<S3ObjectVersion> before = history(bucket, "a.txt");
    ASSERT_EQ(before.size(), 2u);
    // The history runs from newest to oldest, so index 1 is the upload "one" under the current
    // "two".
    const S3ObjectVersion older = before[1];
    // A question and the event its refusal must record.
    struct Case {
        const char* event;
        std::function<void()> ask;
    };
    // The recovery gets the empty prefix, which covers the whole bucket, so gone.txt would come
    // back if the refusal were ignored. deleteVersion also tells its caller of the refusal by
    // returning false.
    const Case cases[] = {
        {"version.delete_cancel", [&] { EXPECT_FALSE(run(viewModel->deleteVersion(older))); }},
        {"versions.recover_all_cancel", [&] { run(viewModel->recoverAllDeletedFiles("")); }},
        {"versions.bulk_restore_cancel", [&] { run(viewModel->bulkRestoreVersions({older})); }},
        {"versions.bulk_delete_cancel", [&] { run(viewModel->bulkDeleteVersions({older})); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        // Taken before each question, so the check below proves that this one asked exactly once.
        const std::size_t asked = alerts.size();
        answer(1);
        c.ask();
        EXPECT_EQ(alerts.size(), asked + 1);
        EXPECT_TRUE(recorded(c.event));
        // A refused question must not leave a job behind.
        EXPECT_TRUE(viewModel->jobs()->running().empty());
        // Deleting the older version would leave one entry and restoring it would make three, so a
        // count of 2 rules out both.
        EXPECT_EQ(history(bucket, "a.txt").size(), 2u);
        EXPECT_EQ(currentBytes(bucket, "a.txt"), "two");
        // A recovery would take the marker away, so it must still be the newest entry.
        EXPECT_TRUE(history(bucket, "gone.txt").front().isDeleteMarker);
    }
}

TEST_F(VersioningSwitchTest, AProviderWithoutVersioningIsRefusedWithoutACall) {
    // The copy keeps the connection's id and differs in the endpoint alone, so the refusal has to
    // come from the endpoint.
    DataSource r2 = connection;
    r2.credentials.endpoint = "https://0123456789abcdef.r2.cloudflarestorage.com";
    EXPECT_EQ(viewModel->versioningUnavailableReason("any", r2), "Not available for Cloudflare R2");
    EXPECT_EQ(S3ViewModel::versioningAvailability(r2.credentials.endpoint, "Cloudflare R2").kind,
              VersionAvailability::Kind::unsupported);

    // The current connection is such a provider: nothing is asked and nothing stored.
    makeCurrent(*viewModel, r2, false);
    open("any", {});
    // false tells the caller that no state was obtained, and the next check shows that none was
    // remembered for the bucket either.
    EXPECT_FALSE(run(viewModel->refreshBucketVersioningState("other")));
    EXPECT_FALSE(viewModel->bucketVersioningState("other", r2.id).has_value());
    run(viewModel->refreshSelectedBucketVersioningState());
    // The open bucket does report a state, unlike the other bucket above, which has none.
    EXPECT_EQ(viewModel->selectedBucketVersioningState(), BucketVersioningState::unsupported);

    // A bucket whose probe said unsupported, on a provider that has the calls.
    viewModel->versions().setBucketState(BucketVersioningState::unsupported, {connection.id, "odd"});
    // Here the reason comes from the state remembered for this one bucket, and its wording speaks
    // of the server instead of a provider.
    EXPECT_EQ(viewModel->versioningUnavailableReason("odd", connection), "Not available on this server");
    // No value means there is no obstacle. A bucket on the same connection is not affected by what
    // is known of "odd".
    EXPECT_EQ(viewModel->versioningUnavailableReason("other", connection), std::nullopt);
}

// Creating a bucket with versioning goes through the same write as the switch: the server turns it on
// and the browser knows the new bucket's state without reading it.
TEST_F(VersioningSwitchTest, ANewBucketGetsItsVersioningOptionsThroughTheSwitchsWrite) {
    // This makes a name, not a bucket; createBucket below does the creating, so the options found
    // on the server were set by it.
    const std::string bucket = S3TestServer::uniqueBucketName("born");
    // Versioning on, with old versions deleted after 7 days.
    run(viewModel->createBucket(bucket, true, 7));
    EXPECT_EQ(viewModel->bucketVersioningState(bucket, connection.id), BucketVersioningState::enabled);
    EXPECT_EQ(aws({"s3api", "get-bucket-versioning", "--bucket", bucket, "--query", "Status", "--output", "text"}),
              "Enabled\n");
    // The first rule is enough to look at, because a bucket just created has no others.
    EXPECT_EQ(aws({"s3api", "get-bucket-lifecycle-configuration", "--bucket", bucket, "--query",
                   "Rules[0].NoncurrentVersionExpiration.NoncurrentDays", "--output", "text"}),
              "7\n");
    EXPECT_TRUE(recorded("bucket.create_versioning_on"));
    EXPECT_TRUE(recorded("bucket.create_auto_delete_on"));

    // Providers that version every bucket, or none, are left as they make the bucket: no call, no
    // warning, even though the store given reaches a server that would take it.
    const std::string plain = makeBucket("plain");
    // An endpoint and the provider name that goes with it.
    struct Case {
        std::string endpoint;
        std::string providerName;
    };
    for (const Case& c : {Case{"https://0123456789abcdef.r2.cloudflarestorage.com", "Cloudflare R2"},
                          Case{"https://s3.us-west-004.backblazeb2.com", "Backblaze B2"}}) {
        SCOPED_TRACE(c.providerName);
        DataSource elsewhere = connection;
        elsewhere.credentials.endpoint = c.endpoint;
        elsewhere.providerName = c.providerName;
        // The result is the warning to show, or no value when there is none. Asking for both
        // versioning and 30 days would expose a stray call for either option.
        EXPECT_EQ(run(viewModel->applyNewBucketVersioningOptions(true, 30, plain, viewModel->s3Service(),
                                                                 elsewhere)),
                  std::nullopt);
        // The copied connection has the same id as the real one, so a state stored by mistake
        // would be found under it.
        EXPECT_FALSE(viewModel->bucketVersioningState(plain, elsewhere.id).has_value());
    }
    // One read after both rounds is enough: a write from either provider's round would have left
    // the bucket enabled.
    EXPECT_EQ(aws({"s3api", "get-bucket-versioning", "--bucket", plain, "--query", "Status", "--output", "text"}),
              "None\n");
    // No store: the bucket exists, its versioning does not.
    EXPECT_EQ(run(viewModel->applyNewBucketVersioningOptions(true, std::nullopt, plain, nullptr, connection)),
              std::optional<std::string>("Versioning is off"));
}

using AutoDeleteRuleTest = VersionsTest;

TEST_F(AutoDeleteRuleTest, WritesChangesAndRemovesTheRuleKeepingAForeignOne) {
    const std::string bucket = makeVersionedBucket("rule");
    // S3 replaces the whole set of lifecycle rules on each write. The application therefore has to
    // carry this rule along when it saves its own, and the test follows it through the saving and
    // the turning off.
    aws({"s3api", "put-bucket-lifecycle-configuration", "--bucket", bucket, "--lifecycle-configuration",
         R"({"Rules":[{"ID":"archive-logs","Filter":{"Prefix":"logs/"},"Status":"Enabled","Expiration":{"Days":40}}]})"});
    const S3BucketSummary summary{bucket, std::nullopt};
    // Reads the raw configuration from the server, so a rule can be looked for by its ID whether
    // the application made it or not.
    const auto rules = [&] {
        return aws({"s3api", "get-bucket-lifecycle-configuration", "--bucket", bucket, "--output", "json"});
    };

    // No rule yet: "Turn on" and "Cancel".
    answer(0, 0, false, {}, 90);
    run(viewModel->editAutoDeleteRule(summary, connection));
    ASSERT_EQ(alerts.back().buttons.size(), 2u);
    EXPECT_EQ(alerts.back().buttons[0], QStringLiteral("Turn on"));
    // With no days given, the accessory selects its own default, which is 30 among the usual
    // choices.
    EXPECT_FALSE(alerts.back().accessory->preselectedDays.has_value());
    EXPECT_EQ(alerts.back().accessory->warningText, QStringLiteral("Some servers ignore this rule."));
    EXPECT_EQ(toastWithId("default-notification")->title, "Auto-delete rule saved");
    EXPECT_EQ(toastWithId("default-notification")->message,
              "Your server should delete old versions after 90 days. Versions view warns you if it doesn't.");
    // A rule is written as days and then versions kept, so this is 90 days with no old version
    // kept. The browser model must know it as soon as it is saved.
    EXPECT_EQ(viewModel->versions().autoDeleteRule(), (OldVersionsRule{90, 0}));
    std::string stored = rules();
    EXPECT_NE(stored.find("archive-logs"), std::string::npos) << stored;
    EXPECT_NE(stored.find("ferrowyn-delete-old-versions"), std::string::npos) << stored;

    // Read back into the prompt and changed to 1 day.
    answer(0, 0, false, {}, 1);
    run(viewModel->editAutoDeleteRule(summary, connection));
    // An existing rule adds a third button, "Turn off", which answer(2) presses below.
    ASSERT_EQ(alerts.back().buttons.size(), 3u);
    // The 90 comes from the rule saved in the first step, so saving and reading agree on the
    // value.
    EXPECT_EQ(alerts.back().accessory->preselectedDays, 90);
    EXPECT_EQ(alerts.back().accessory->preselectedKeep, 0);
    EXPECT_EQ(toastWithId("default-notification")->message,
              "Your server should delete old versions after 1 day. Versions view warns you if it doesn't.");
    // Asks the service for the rule, so the changed value is confirmed apart from what the model
    // remembers.
    EXPECT_EQ(viewModel->s3Service()->getOldVersionsRule(bucket), (OldVersionsRule{1, 0}));

    // "Turn off" removes only the application's rule.
    answer(2);
    run(viewModel->editAutoDeleteRule(summary, connection));
    EXPECT_EQ(toastWithId("default-notification")->title, "Auto-delete turned off");
    // No value is the answer for a bucket without the application's rule, even while another rule
    // is present.
    EXPECT_EQ(viewModel->s3Service()->getOldVersionsRule(bucket), std::nullopt);
    // Both rules are checked in one new reading: the foreign one must be there and the
    // application's own must be gone.
    stored = rules();
    EXPECT_NE(stored.find("archive-logs"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("ferrowyn-delete-old-versions"), std::string::npos) << stored;
    EXPECT_FALSE(viewModel->versions().autoDeleteRule().has_value());
}

using VersionsModeTest = VersionsTest;

TEST_F(VersionsModeTest, LoadsVersionsPageByPageAndGroupsThemByFile) {
    const std::string bucket = makeVersionedBucket("pages");
    // Three rounds over four files make 12 versions. With the marker on d.txt that is 13 entries
    // in docs/, so a page size of 5 needs at least three pages.
    for (int round = 0; round < 3; ++round)
        for (const std::string key : {"docs/a.txt", "docs/b.txt", "docs/c.txt", "docs/d.txt"})
            put(bucket, key, key + " round " + std::to_string(round));
    remove(bucket, "docs/d.txt");
    // A file one level down, which must appear as a folder and not as a file of docs/.
    put(bucket, "docs/sub/e.txt", "e");
    viewModel->s3Service()->setVersionsPageSize(5);
    VersionBrowserModel& browser = viewModel->versions();
    // With the limit at 0 the model stops after the first page, so each further page is the result
    // of a loadMoreVersions call.
    browser.setMaxAutoLoadedPagesForTesting(0);
    viewModel->setCurrentPrefixForTesting("docs/");

    viewModel->loadMoreVersions(); // the mode is off: only the event
    EXPECT_TRUE(recorded("versions.load_more"));
    EXPECT_EQ(browser.loadedPageCount(), 0);

    viewModel->toggleVersionsMode();
    // Waiting for the page count as well keeps the test from going on before the load has begun.
    ASSERT_TRUE(waitUntil([&] { return !browser.isLoading() && browser.loadedPageCount() == 1; }));
    EXPECT_EQ(browser.loadedPrefix(), "docs/");
    EXPECT_TRUE(browser.hasMore());
    // S3 counts folders towards the page size too, so a page may hold fewer than five versions.
    EXPECT_LE(browser.versions().size(), 5u);
    while (browser.hasMore()) {
        // The count is remembered before asking, so the wait ends when exactly one page has been
        // added and not while the old state still looks idle.
        const int pages = browser.loadedPageCount();
        viewModel->loadMoreVersions();
        ASSERT_TRUE(waitUntil([&] { return !browser.isLoading() && browser.loadedPageCount() == pages + 1; }));
    }
    EXPECT_GE(browser.loadedPageCount(), 3);
    // 4 files of 3 versions and one delete marker, across the page boundaries.
    ASSERT_EQ(browser.groups().size(), 4u);
    // Pages cut through files: a.txt's three versions and two of b.txt's fill the first page, and
    // b.txt's third comes with the next. Grouping has to join them again. Only d.txt has a fourth
    // entry, its marker.
    for (const S3ObjectVersionGroup& group : browser.groups())
        EXPECT_EQ(group.versions.size(), group.key == "docs/d.txt" ? 4u : 3u) << group.key;
    // The file in the subfolder gives no group of its own; its folder is listed once.
    EXPECT_EQ(browser.folders(), std::vector<std::string>{"docs/sub/"});

    viewModel->toggleDeletedOnly();
    // The filter narrows visibleGroups to the one file whose newest entry is a delete marker.
    ASSERT_EQ(browser.visibleGroups().size(), 1u);
    EXPECT_EQ(browser.visibleGroups()[0].key, "docs/d.txt");

    // Off: data reset, filter kept. Close: both cleared.
    viewModel->toggleVersionsMode();
    EXPECT_TRUE(browser.versions().empty());
    EXPECT_TRUE(browser.showDeletedOnly());
    viewModel->toggleVersionsMode();
    // The data is loaded again first, so that closing has something to clear.
    ASSERT_TRUE(waitUntil([&] { return !browser.isLoading() && browser.loadedPageCount() >= 1; }));
    viewModel->closeVersions();
    EXPECT_FALSE(browser.isShowingVersions());
    EXPECT_FALSE(browser.showDeletedOnly());
    EXPECT_TRUE(browser.versions().empty());
}

TEST_F(VersionsModeTest, AnAnswerForTheFolderLeftIsDropped) {
    const std::string bucket = makeVersionedBucket("stale");
    put(bucket, "a/one.txt", "1");
    put(bucket, "b/two.txt", "2");
    // The uploads went straight to the server; the view model is then pointed at the proxy, which
    // can keep back one answer while the rest pass.
    HoldingProxy proxy(server().endpoint());
    DataSource viaProxy = connection;
    viaProxy.credentials.endpoint = proxy.endpoint();
    makeCurrent(*viewModel, viaProxy, false);
    open(bucket, {});
    VersionBrowserModel& browser = viewModel->versions();

    // Holds the version listing of folder a/ alone. The slash is percent-encoded in the request,
    // so the prefix is looked for as a%2F.
    const int held = proxy.hold([](const HoldingProxy::Seen& seen) {
        return seen.hasQuery("versions") && seen.target.find("prefix=a%2F") != std::string::npos;
    });
    viewModel->setCurrentPrefixForTesting("a/");
    viewModel->toggleVersionsMode();
    // The request must have reached the proxy before the folder changes. Otherwise there might be
    // no late answer to drop.
    ASSERT_TRUE(waitUntil([&] { return proxy.heldCount(held) == 1; }));

    // The user goes to b/ while a/'s answer waits; it arrives after b/'s and changes nothing.
    viewModel->setCurrentPrefixForTesting("b/");
    viewModel->reloadVersionsIfPrefixChanged();
    // The page count of 1 belongs to b/, because a/'s answer is still held.
    ASSERT_TRUE(waitUntil([&] { return !browser.isLoading() && browser.loadedPageCount() == 1; }));
    proxy.release(held);
    ASSERT_TRUE(waitUntil([&] { return proxy.heldCount(held) == 0; }));
    // The held count tells that the proxy let the answer go, not that the model received it. A
    // dropped answer leaves no sign to wait for, so events are processed for 20 rounds with a
    // pause of 10 ms each, at least 200 ms in all.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    EXPECT_EQ(browser.loadedPrefix(), "b/");
    ASSERT_EQ(browser.groups().size(), 1u);
    EXPECT_EQ(browser.groups()[0].key, "b/two.txt");

    // Navigating to the folder already loaded does not reload it.
    const int pages = browser.loadedPageCount();
    // A reload would show as loading right after the call, or as a changed page count.
    viewModel->reloadVersionsIfPrefixChanged();
    EXPECT_EQ(browser.loadedPageCount(), pages);
    EXPECT_FALSE(browser.isLoading());
}

using SingleVersionTest = VersionsTest;

TEST_F(SingleVersionTest, EveryActionOnOneVersion) {
    const std::string bucket = makeVersionedBucket("single");
    put(bucket, "notes/plan.txt", "first");
    put(bucket, "notes/plan.txt", "second");
    put(bucket, "notes/plan.txt", "third");
    // The list runs from newest to oldest: index 0 is "third", 1 is "second" and 2 is "first". The
    // steps below use these entries by index.
    std::vector<S3ObjectVersion> versions = run(viewModel->loadObjectVersions(object("notes/plan.txt")));
    ASSERT_EQ(versions.size(), 3u);
    const S3ObjectVersion first = versions[2];
    EXPECT_TRUE(versions[0].isLatest);

    // Restore: the first bytes become current, the history grows.
    EXPECT_TRUE(run(viewModel->restoreVersion(first)));
    EXPECT_EQ(toastWithId("default-notification")->title, "Version restored");
    EXPECT_EQ(currentBytes(bucket, "notes/plan.txt"), "first");
    // Restoring writes the old bytes as a new version, so the three entries become four and the
    // one restored from stays.
    EXPECT_EQ(history(bucket, "notes/plan.txt").size(), 4u);

    // Open: into a folder of its own under FerrowynVersions, handed to the default application.
    run(viewModel->openVersion(versions[1]));
    // Opening needs a local copy, and the question about temporary downloads is asked once, with
    // the action's name.
    EXPECT_EQ(temporaryDownloadQuestions, QStringList{QStringLiteral("Open file")});
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].filename(), "plan.txt");
    // Two levels up is the common folder. Since each opened version has its own folder below it,
    // two versions of plan.txt can keep the same file name without one overwriting the other.
    EXPECT_EQ(opened[0].parent_path().parent_path(), viewModel->versionsTemporaryFolder());
    {
        std::ifstream in(opened[0]);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text, "second");
    }

    // Download to the chosen file.
    const std::filesystem::path saved = TempHome::current()->configHome() + "/saved-plan.txt";
    // The answer for the save panel has to be set before the download starts, because the
    // operation asks for the target itself.
    prompter->answerSaveFile(saved);
    run(viewModel->downloadVersion(first));
    // The save panel: no title, the file's name, the Downloads folder.
    ASSERT_EQ(prompter->saveFileRequests.size(), 1u);
    EXPECT_TRUE(prompter->saveFileRequests[0].title.isEmpty());
    EXPECT_EQ(prompter->saveFileRequests[0].proposedName, QStringLiteral("plan.txt"));
    EXPECT_EQ(prompter->saveFileRequests[0].initialFolder,
              QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString());
    // The toast's id joins key and version ID, so downloads of two versions of the same file do
    // not share a toast.
    EXPECT_EQ(toastWithId("version-download-notes/plan.txt#" + first.versionId)->title, "Version downloaded");
    {
        std::ifstream in(saved);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text, "first");
    }
    // No path stands for a cancelled panel; the download then ends with an event of its own.
    prompter->answerSaveFile(std::nullopt);
    run(viewModel->downloadVersion(first));
    EXPECT_TRUE(recorded("version.download_cancel"));

    // Link and ID.
    run(viewModel->copyVersionPresignedLink(first));
    EXPECT_EQ(toastWithId("default-notification")->title, "Link copied");
    EXPECT_EQ(toastWithId("default-notification")->message, "Expires in 1 hour");
    const QString link = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(link.contains(QStringLiteral("versionId=") + QString::fromStdString(first.versionId))) << link.toStdString();
    // 3600 seconds is the hour that the toast promises.
    EXPECT_TRUE(link.contains(QStringLiteral("X-Amz-Expires=3600"))) << link.toStdString();
    viewModel->copyVersionID(first);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), first.versionId);
    EXPECT_EQ(toastWithId("default-notification")->title, "Version ID copied");

    // Delete one version permanently; a refused prompt deletes nothing.
    answer(1);
    // The list was loaded before the restore, but a version ID does not change when newer versions
    // are added, so this is still the upload "second".
    EXPECT_FALSE(run(viewModel->deleteVersion(versions[1])));
    EXPECT_EQ(history(bucket, "notes/plan.txt").size(), 4u);
    answer(0);
    EXPECT_TRUE(run(viewModel->deleteVersion(versions[1])));
    EXPECT_EQ(alerts.back().message.toStdString(), "Delete this version permanently?");
    EXPECT_EQ(toastWithId("default-notification")->title, "Version deleted");
    // One of the four entries is gone: "second". The restored copy stays current.
    EXPECT_EQ(history(bucket, "notes/plan.txt").size(), 3u);

    // A deleted file: removing its marker brings it back; undelete of a present file says so.
    remove(bucket, "notes/plan.txt");
    // A delete without a version ID adds a marker on top of the history, so the marker is the
    // newest entry.
    const S3ObjectVersion marker = history(bucket, "notes/plan.txt").front();
    ASSERT_TRUE(marker.isDeleteMarker);
    run(viewModel->openVersion(marker)); // nothing to open
    // Still the one file opened earlier, so the marker was not handed to an application.
    EXPECT_EQ(opened.size(), 1u);
    answer(0);
    EXPECT_TRUE(run(viewModel->deleteVersion(marker)));
    // The same operation asks a different question for a marker, because removing it brings a file
    // back instead of destroying bytes.
    EXPECT_EQ(alerts.back().message.toStdString(), "Remove delete marker?");
    EXPECT_EQ(toastWithId("default-notification")->title, "Delete marker removed");
    // Under the marker lies the copy made by the restore, so the bytes are "first" and not
    // "third".
    EXPECT_EQ(currentBytes(bucket, "notes/plan.txt"), "first");

    remove(bucket, "notes/plan.txt");
    // No answer is queued here: recovering takes the key, finds the marker itself and asks
    // nothing.
    EXPECT_TRUE(run(viewModel->undeleteFile("notes/plan.txt")));
    EXPECT_EQ(toastWithId("default-notification")->title, "File recovered");
    EXPECT_EQ(currentBytes(bucket, "notes/plan.txt"), "first");
    // The second call finds a current version on top. It returns false and changes nothing, but
    // still tells the user why.
    EXPECT_FALSE(run(viewModel->undeleteFile("notes/plan.txt")));
    EXPECT_EQ(toastWithId("default-notification")->title, "File isn't deleted");

    // Without a selected bucket nothing happens and nothing is shown.
    const std::size_t toastCount = shown.size();
    viewModel->setSelectedBucketForTesting(std::nullopt);
    EXPECT_FALSE(run(viewModel->restoreVersion(first)));
    EXPECT_TRUE(run(viewModel->loadObjectVersions(object("notes/plan.txt"))).empty());
    EXPECT_EQ(shown.size(), toastCount);
}

TEST_F(SingleVersionTest, OpenedVersionFoldersGoWithTheViewModel) {
    const std::string bucket = makeVersionedBucket("tmp");
    // A key made of slashes has no last part to name a local file after, so the fixed name "file"
    // is expected.
    put(bucket, "////", "slashes");
    const std::vector<S3ObjectVersion> versions = history(bucket, "////");
    ASSERT_EQ(versions.size(), 1u);
    run(viewModel->openVersion(versions[0]));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].filename(), "file");
    EXPECT_TRUE(std::filesystem::exists(opened[0]));
    // Destroying the view model must remove the folders it made for opened versions. The path
    // stays usable afterwards because the test has its own record of it.
    viewModel.reset();
    EXPECT_FALSE(std::filesystem::exists(opened[0].parent_path()));
}

TEST_F(SingleVersionTest, AVersionNoApplicationOpensSaysSo) {
    const std::string bucket = makeVersionedBucket("noapp");
    put(bucket, "notes.txt", "only");
    const std::vector<S3ObjectVersion> versions = history(bucket, "notes.txt");
    ASSERT_EQ(versions.size(), 1u);
    // Reports that nothing opened the file, which leads to the failure message without starting a
    // program.
    viewModel->setOpenLocalFileForTesting([](const std::filesystem::path&) { return false; });
    run(viewModel->openVersion(versions[0]));
    const ShownToast* told = toastWithId("default-notification");
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->title, "Failed to open file");
}

using MaintenanceRunTest = VersionsTest;

TEST_F(MaintenanceRunTest, CleanUpKeepsTheNewestOldVersions) {
    const std::string bucket = makeVersionedBucket("clean");
    // Writes v0 to v4, so v4 is current and four old versions lie below it.
    for (int i = 0; i < 5; ++i)
        put(bucket, "logs/day.txt", "v" + std::to_string(i));
    put(bucket, "logs/other.txt", "x");
    put(bucket, "logs/other.txt", "y");

    answer(1);
    // false means the user refused. The last clean-up in this test returns true although it finds
    // nothing to delete.
    EXPECT_FALSE(run(viewModel->cleanUpOldVersions(OldVersionsScope::files({"logs/day.txt"}))));
    EXPECT_TRUE(recorded("versions.cleanup_cancel"));
    EXPECT_EQ(history(bucket, "logs/day.txt").size(), 5u);

    // The second value is the number of old versions to keep. Of v4 to v0, the current v4 and the
    // old v3 and v2 stay, while v1 and v0 go: 3 left, 2 deleted.
    answer(0, 2);
    EXPECT_TRUE(run(viewModel->cleanUpOldVersions(OldVersionsScope::files({"logs/day.txt"}))));
    EXPECT_EQ(alerts.back().message.toStdString(), "Delete old versions of this file?");
    // The choice about deleted files is offered for a folder but not for chosen files.
    EXPECT_FALSE(alerts.back().accessory->showsDeletedFilesCheckbox);
    const std::vector<S3ObjectVersion> left = history(bucket, "logs/day.txt");
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(currentBytes(bucket, "logs/day.txt"), "v4");
    EXPECT_EQ(toastWithId("versions-cleanup")->title, "Deleted 2 versions");
    // rfind with position 0 tests the beginning alone, so the size after "Freed " is left open.
    EXPECT_EQ(toastWithId("versions-cleanup")->message.rfind("Freed ", 0), 0u);
    // The other file was not in the scope and keeps its old version.
    EXPECT_EQ(history(bucket, "logs/other.txt").size(), 2u);
    EXPECT_TRUE(viewModel->jobs()->running().empty());

    // The folder: the other file loses its old version; nothing left gives the info toast after.
    answer(0, 0);
    // Keeping none, this removes the two old versions left of day.txt and the one of other.txt, so
    // each file is down to its current version.
    EXPECT_TRUE(run(viewModel->cleanUpOldVersions(OldVersionsScope::folder("logs/"))));
    EXPECT_TRUE(alerts.back().accessory->showsDeletedFilesCheckbox);
    EXPECT_EQ(history(bucket, "logs/other.txt").size(), 1u);
    EXPECT_EQ(history(bucket, "logs/day.txt").size(), 1u);
    answer(0, 0);
    EXPECT_TRUE(run(viewModel->cleanUpOldVersions(OldVersionsScope::folder(""))));
    EXPECT_EQ(toastWithId("versions-cleanup")->title, "No old versions to delete");
}

TEST_F(MaintenanceRunTest, RecoversDeletedFiles) {
    const std::string bucket = makeVersionedBucket("recover");
    // Each key is uploaded and deleted at once, so the bucket has four deleted files and no
    // current one.
    for (const std::string key : {"r/a.txt", "r/b.txt", "r/sub/c.txt", "keep.txt"}) {
        put(bucket, key, key);
        remove(bucket, key);
    }
    answer(0);
    // The prefix reaches into subfolders, so r/sub/c.txt is recovered too, while keep.txt lies
    // outside and stays deleted.
    run(viewModel->recoverAllDeletedFiles("r/"));
    EXPECT_EQ(alerts.back().message.toStdString(), "Recover deleted files in this folder?");
    EXPECT_EQ(toastWithId("versions-recover-all")->title, "3 files recovered");
    // serverKeys lists the files that are current, so a file still under its marker is missing
    // from it.
    EXPECT_EQ(serverKeys(bucket), (std::vector<std::string>{"r/a.txt", "r/b.txt", "r/sub/c.txt"}));

    // Chosen files, one of them not deleted.
    remove(bucket, "r/a.txt");
    // r/b.txt came back in the first step and has no marker now. It is passed over without
    // counting as a failure, which makes 2 of the 3 chosen files. No answer is queued, as this
    // operation asks nothing.
    run(viewModel->bulkRecoverFiles({"r/a.txt", "r/b.txt", "keep.txt"}));
    EXPECT_EQ(toastWithId("versions-bulk-recover")->title, "2 files recovered");
    EXPECT_EQ(serverKeys(bucket), (std::vector<std::string>{"keep.txt", "r/a.txt", "r/b.txt", "r/sub/c.txt"}));
    // keep.txt was recovered by the call before, so there is nothing left to do and the toast says
    // so.
    run(viewModel->bulkRecoverFiles({"keep.txt"}));
    EXPECT_EQ(toastWithId("versions-bulk-recover")->title, "Nothing to change");
}

TEST_F(MaintenanceRunTest, APurgeOfManyFilesNeedsTheWordAndRemovesOnlyWhatWasConfirmed) {
    const std::string bucket = makeVersionedBucket("purge");
    std::vector<std::string> keys;
    // Eleven files are one more than the button alone may purge. Each ends with two entries, its
    // bytes and a marker.
    for (int i = 0; i < 11; ++i) {
        const std::string key = "trash/f" + std::to_string(10 + i) + ".txt";
        put(bucket, key, "bytes of " + key);
        remove(bucket, key);
        keys.push_back(key);
    }
    // This file is in the scope but not deleted, so the purge must leave it alone.
    put(bucket, "trash/alive.txt", "alive");
    keys.push_back("trash/alive.txt");
    // The histories as they are before the prompt. They are what the user confirms, and so the
    // limit of what the purge may remove.
    std::vector<S3ObjectVersionGroup> groups;
    for (const std::string& key : keys)
        groups.push_back({key, history(bucket, key)});

    // The button without the word is no confirmation.
    answer(0, 0, false, QStringLiteral("delet"));
    // The first button was pressed, but the word lacks a letter, so the operation treats it as a
    // cancel.
    run(viewModel->purgeDeletedFiles(OldVersionsScope::files(keys), groups));
    EXPECT_TRUE(alerts.back().requiresTypedWord);
    EXPECT_EQ(alerts.back().style, VersionAlert::Style::critical);
    EXPECT_TRUE(recorded("versions.purge_deleted_cancel"));
    EXPECT_EQ(history(bucket, keys[0]).size(), 2u);

    // While the prompt is open, one file gets a new life and is deleted again: its new entries were
    // not counted, so they stay.
    answers.push_back([&](const VersionAlert&) {
        // This runs after the groups were taken, so the new version and the new marker have IDs
        // that the groups do not contain.
        put(bucket, keys[0], "new bytes");
        remove(bucket, keys[0]);
        // Button 0, 30 days, keep 0, no deleted files and the typed word, which counts despite its
        // capitals and spaces.
        return VersionAlertAnswer{0, 30, 0, false, QStringLiteral("  DELETE ")};
    });
    run(viewModel->purgeDeletedFiles(OldVersionsScope::files(keys), groups));
    EXPECT_TRUE(recorded("versions.purge_deleted_confirm"));
    // Eleven files with a version and a marker each make 22. The two entries added during the
    // prompt are not among them.
    EXPECT_EQ(toastWithId("versions-purge-deleted")->title, "Deleted 22 versions permanently");
    const std::vector<S3ObjectVersion> kept = history(bucket, keys[0]);
    // The two left are the new bytes and the new marker; the pair that was confirmed is gone.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_TRUE(kept[0].isDeleteMarker);
    // Starts at 1 because the first file was checked above, and stops before index 11, which is
    // alive.txt.
    for (std::size_t i = 1; i < 11; ++i)
        EXPECT_TRUE(history(bucket, keys[i]).empty()) << keys[i];
    EXPECT_EQ(history(bucket, "trash/alive.txt").size(), 1u);

    // Ten files go on the button alone.
    EXPECT_FALSE(purgeNeedsTypedWord(OldVersionsScope::files(std::vector<std::string>(10, "k"))));
}

TEST_F(MaintenanceRunTest, APartlyRefusedBatchSaysHowManyFailed) {
    const std::string bucket = S3TestServer::uniqueBucketName("lock");
    // Object lock has to be chosen when the bucket is made, and S3 turns versioning on with it, so
    // no separate step does that here.
    aws({"s3api", "create-bucket", "--bucket", bucket, "--object-lock-enabled-for-bucket"});
    open(bucket, {});
    put(bucket, "free.txt", "free");
    put(bucket, "free.txt", "free again");
    // A legal hold makes the server refuse to delete this version, which gives the batch one
    // certain failure.
    aws({"s3api", "put-object", "--bucket", bucket, "--key", "held.txt", "--object-lock-legal-hold-status", "ON"});
    // Two versions of free.txt and the held one: two deletions that succeed and one that cannot.
    std::vector<S3ObjectVersion> chosen = history(bucket, "free.txt");
    chosen.push_back(history(bucket, "held.txt").front());
    ASSERT_EQ(chosen.size(), 3u);

    answer(0);
    run(viewModel->bulkDeleteVersions(chosen));
    EXPECT_EQ(alerts.back().message.toStdString(), "Delete 3 versions permanently?");
    const ShownToast* result = toastWithId("versions-bulk-delete");
    ASSERT_NE(result, nullptr);
    // A single failure makes the whole result an error, even though two deletions went through.
    EXPECT_EQ(result->type, NotificationType::error);
    EXPECT_EQ(result->title, "Couldn't delete versions");
    // Just the beginning is compared, because the reason that follows may vary.
    EXPECT_EQ(result->message.rfind("2 deleted, 1 failed. ", 0), 0u) << result->message;
    EXPECT_TRUE(recorded("versions.bulk_delete_failed"));
    // The refusal must not keep the other versions of the batch from being deleted.
    EXPECT_TRUE(history(bucket, "free.txt").empty());
    EXPECT_EQ(history(bucket, "held.txt").size(), 1u);

    // A restore run with a failing item counts it.
    put(bucket, "free.txt", "back");
    // The batch emptied the file's history, so the new upload is its one entry and makes the item
    // that succeeds.
    std::vector<S3ObjectVersion> restore = history(bucket, "free.txt");
    S3ObjectVersion gone = restore.front();
    // The same entry with an ID the server does not know, so restoring it has to fail.
    gone.versionId = "no-such-version";
    restore.push_back(gone);
    answer(0);
    run(viewModel->bulkRestoreVersions(restore));
    const ShownToast* restored = toastWithId("versions-bulk-restore");
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->title, "Couldn't restore versions");
    EXPECT_EQ(restored->message.rfind("1 version restored, 1 failed. ", 0), 0u) << restored->message;
}

// A clean-up and a permanent purge run together; the clean-up ends first. Stop on the purge's toast
// still stops the purge, and only it.
TEST_F(MaintenanceRunTest, StopOnOneOfTwoRunsStopsThatRun) {
    const std::string bucket = makeVersionedBucket("two-runs");
    for (int i = 0; i < 3; ++i)
        put(bucket, "logs/day.txt", "v" + std::to_string(i));
    put(bucket, "gone.txt", "g1");
    put(bucket, "gone.txt", "g2");
    remove(bucket, "gone.txt");
    // Two versions and a marker. The number is taken before the purge so it can be compared at the
    // end.
    const std::size_t goneVersions = history(bucket, "gone.txt").size();
    HoldingProxy proxy(server().endpoint());
    openThrough(proxy, bucket);
    // Set after the bucket was opened through the proxy, so the requests for opening it are not
    // held.
    const int purgeListing = proxy.hold(HoldingProxy::bucketRequest("GET", bucket, "versions"));

    answer(0);
    // No groups are given, so the purge has to list the versions itself, and that request is the
    // one held. The call is not wrapped in run() because it has to stay unfinished while the
    // clean-up runs.
    auto purging = viewModel->purgeDeletedFiles(OldVersionsScope::files({"gone.txt"}), {});
    // From here the purge is running but has nothing to delete yet.
    ASSERT_TRUE(waitUntil([&] { return proxy.heldCount(purgeListing) >= 1; }));
    answer(0, 0);
    auto cleaning = viewModel->cleanUpOldVersions(OldVersionsScope::files({"logs/day.txt"}));
    // The clean-up must reach its end while the purge is still waiting, so that two runs overlap
    // and one finishes first.
    ASSERT_TRUE(waitUntil([&] { return cleaning.isReady(); }, 60000));
    EXPECT_EQ(toastWithId("versions-cleanup")->title, "Deleted 2 versions");

    // The user presses Stop on the purge's progress toast.
    std::function<void()> stop;
    // Takes the action from the toast itself, as a press on Stop would. It is copied out and
    // called after the loop, so the list is not walked while the call may change it.
    for (const NotificationItem& item : viewModel->notificationManager()->notifications())
        if (item.id == QStringLiteral("versions-purge-deleted"))
            stop = item.onCancel;
    // The function is empty if the toast is missing or offers no Stop.
    ASSERT_TRUE(stop);
    stop();
    // Released after the stop, so the purge learns of it before it has a list of versions to
    // delete.
    proxy.release(purgeListing);
    ASSERT_TRUE(waitUntil([&] { return purging.isReady(); }, 60000));

    EXPECT_EQ(toastWithId("versions-purge-deleted")->title, "Delete stopped");
    // The stopped purge has removed nothing, not even the marker.
    EXPECT_EQ(history(bucket, "gone.txt").size(), goneVersions);
    // The clean-up's result stands: of three versions the current one is left.
    EXPECT_EQ(history(bucket, "logs/day.txt").size(), 1u);
    EXPECT_TRUE(viewModel->jobs()->running().empty());
}

TEST_F(MaintenanceRunTest, AStoppedRunSaysSoAndStillRefreshes) {
    const std::string bucket = makeVersionedBucket("stop");
    for (int i = 0; i < 3; ++i)
        put(bucket, "s.txt", std::to_string(i));
    // Stopped before its first item: "0 versions restored".
    const std::vector<S3ObjectVersion> versions = history(bucket, "s.txt");
    answers.push_back([&](const VersionAlert&) {
        // Queued, so the stop runs from the event loop after the answer was returned. Called
        // directly, it would come before the run exists and have nothing to stop.
        QMetaObject::invokeMethod(
            viewModel.get(), [&] { viewModel->jobs()->stopAll({JobKind::bulkRestore}); },
            Qt::QueuedConnection);
        return VersionAlertAnswer{0};
    });
    run(viewModel->bulkRestoreVersions(versions));
    const ShownToast* stopped = toastWithId("versions-bulk-restore");
    ASSERT_NE(stopped, nullptr);
    EXPECT_EQ(stopped->title, "Stopped");
    // The refresh follows a stopped run as well, because a run may have changed files before it
    // was stopped.
    EXPECT_TRUE(recorded("bucket.refresh_current"));
}

// The inspector of the versions mode shows what the server holds after the file's history changed
// here: the file's new current version after "Restore as latest", its recovered version after
// "Recover file", never the entry chosen before.
TEST_F(SingleVersionTest, TheInspectorShowsTheServersStateAfterRestoreAndRecover) {
    const std::string bucket = makeVersionedBucket("inspect");
    put(bucket, "plan.txt", "first");
    put(bucket, "plan.txt", "second version");
    FileInspectorView inspector(*viewModel);
    inspector.resize(320, 900);
    VersionBrowserModel& browser = viewModel->versions();
    // Used after each step that loads the list again: it waits until nothing is loading and at
    // least one page is there.
    const auto reloaded = [&] {
        return waitUntil([&] { return !browser.isLoading() && browser.loadedPageCount() >= 1; });
    };
    viewModel->toggleVersionsMode();
    ASSERT_TRUE(reloaded());
    // Refreshes the inspector and looks its version page up again each time, so no pointer to an
    // earlier page is kept. No value means that another page is shown.
    const auto shownVersion = [&]() -> std::optional<S3ObjectVersion> {
        inspector.refresh();
        if (const auto* page = inspector.findChild<VersionInspector*>())
            return page->version();
        return std::nullopt;
    };

    const std::vector<S3ObjectVersion> before = history(bucket, "plan.txt");
    ASSERT_EQ(before.size(), 2u);
    const S3ObjectVersion older = before[1];
    viewModel->versions().chooseVersion(older); // chosen in the versions list
    // Makes sure the older entry really is on display, so that the change after the restore can be
    // seen.
    ASSERT_EQ(shownVersion(), older);
    EXPECT_TRUE(run(viewModel->restoreVersion(older)));
    ASSERT_TRUE(reloaded());
    const S3ObjectVersion restored = history(bucket, "plan.txt").front();
    ASSERT_TRUE(restored.isLatest);
    // The restored version has its own ID. Without this difference the check below could pass
    // while the old entry was still shown.
    ASSERT_NE(restored.versionId, older.versionId);
    std::optional<S3ObjectVersion> shown = shownVersion();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->versionId, restored.versionId);
    EXPECT_TRUE(shown->isLatest);
    // "first" has 5 bytes and "second version" has 14, so the size also tells which content is
    // shown.
    EXPECT_EQ(shown->size, 5);

    remove(bucket, "plan.txt");
    // The file was deleted on the server and not through the view model, so the list has to be
    // loaded again to contain the marker.
    viewModel->loadVersions(false);
    ASSERT_TRUE(reloaded());
    const S3ObjectVersion marker = history(bucket, "plan.txt").front();
    ASSERT_TRUE(marker.isDeleteMarker);
    viewModel->versions().chooseVersion(marker);
    ASSERT_EQ(shownVersion(), marker);
    EXPECT_TRUE(run(viewModel->undeleteFile("plan.txt")));
    ASSERT_TRUE(reloaded());
    // With the marker removed, the newest entry is the restored version again, and this is what
    // the inspector has to show in place of the chosen marker.
    const S3ObjectVersion current = history(bucket, "plan.txt").front();
    ASSERT_FALSE(current.isDeleteMarker);
    shown = shownVersion();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->versionId, current.versionId);
    EXPECT_FALSE(shown->isDeleteMarker);
}

} // namespace
} // namespace ferrowyn::test::versions
