/*
 * Runs whole moves of files and folders through the view model against a bucket on the test
 * server, and checks the server's keys, the prompts, the notices, the events and the journal
 * afterwards. The fixture answers each alert from a queue and records every notice text, and a
 * hook on the notices lets a test step in while a move is copying. The later tests write journal
 * records by hand, as an interrupted move would leave them, and then open the bucket, since
 * loading its objects is what starts recovery. Each test has its own bucket and journal folder, so
 * records never reach another test.
 */
#include "OperationsTestSupport.h"

#include "app/move/S3MoveJournalStore.h"
#include "app/move/S3MoveTransaction.h"
#include "app/services/NotificationManager.h"
#include "app/storage/S3MovePlan.h"
#include "core/S3Copier.h"
#include "support/FullDisk.h"
#include "support/Process.h"
#include "support/ScriptedPrompter.h"

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace ferrowyn;
using namespace ferrowyn::test;
using namespace ferrowyn::test::ops;

namespace {

// Sets up a bucket in which moving docs/ to archive/ meets an existing archive/docs/a.txt, so that
// this one move leads through both the explanation and the replace prompt.
class MoveItemsTest : public OperationsTest {
protected:
    void SetUp() override {
        OperationsTest::SetUp();
        journalFolder = makeTemporaryDirectory("ferrowyn-move-vm");
        // Must be set before any bucket is opened, because opening reads the journal. Tests look
        // into the same folder with a store of their own.
        viewModel->setMoveJournalFolderForTesting(journalFolder);
        prompter = ScriptedPrompter::installOn(*viewModel);
        // Stands in for the user: notes what was asked, then takes the next answer from the queue.
        // With {0, 1}, for example, the explanation is continued and the replace prompt after it
        // is declined.
        prompter->onAlert = [this](const Alert& alert) {
            alerts.push_back(alert.title.toStdString());
            alertTexts.push_back(alert.message.toStdString());
            // "Don't show this again" is ticked unless the test asks every time.
            const bool suppressed = !alert.suppressionText.isEmpty() && !askEveryTime;
            if (answers.empty())
                return AlertAnswer{0, suppressed};
            const int answer = answers.front();
            // Each answer is used up by one alert; left in place, it would also answer the next.
            answers.erase(answers.begin());
            return AlertAnswer{answer, suppressed};
        };
        // Every notice of the move, in order, as the notice slot "move-operation" and the default slot
        // show them.
        NotificationManager* manager = viewModel->notificationManager();
        // The signal tells only that something changed, so every notice on show is read again each
        // time.
        QObject::connect(manager, &NotificationManager::notificationsChanged, [this, manager] {
            for (const NotificationItem& item : manager->notifications()) {
                std::string text = item.title.toStdString();
                if (item.message && !item.message->isEmpty())
                    text += ": " + item.message->toStdString();
                // The mark shows whether the notice could be cancelled at that moment, which lets
                // a test tell the copying stage from those without a cancel button.
                if (item.onCancel)
                    text += " [Cancel]";
                // Drops only a text equal to the one just before it. With two notices on show the
                // same texts can be recorded again, so tests look at the last entry or search the
                // list, and do not count.
                if (notices.empty() || notices.back() != text)
                    notices.push_back(text);
                // Called for every notice at every change, also when its text was not recorded
                // again. A hook that must act once keeps a flag of its own.
                if (onNotice)
                    onNotice(item);
            }
        });
        bucket = makeBucket("mvvm");
        for (const auto& [key, body] : std::vector<std::pair<std::string, std::string>>{
                 {"docs/a.txt", "alpha"}, {"docs/b.txt", "bravo"}, {"notes.txt", "notes"},
                 {"archive/docs/a.txt", "an older alpha"}})
            viewModel->s3Service()->uploadFile(body, key, bucket, std::nullopt);
        // A folder is a key ending in a slash, so docs/ stands for three objects: the folder
        // itself and its two files.
        viewModel->s3Service()->createFolder("docs", bucket);
        viewModel->s3Service()->createFolder("archive", bucket);
        // Comes after the uploads so that the view model starts from a listing that holds them.
        open(bucket, listingOf(bucket));
    }
    void TearDown() override {
        OperationsTest::TearDown();
        removeTree(journalFolder);
    }

    // Asks the server each time, so the item carries its present size and ETag. A key that is not
    // there gives a bare summary.
    S3ObjectSummary item(const std::string& key) {
        for (const S3ObjectSummary& object : listingOf(bucket))
            if (object.key == key)
                return object;
        return summary(key);
    }
    // Without a destination the items go to the top level of the bucket. The call returns only
    // when the move has ended, so checks can follow at once.
    void move(std::vector<std::string> keys, std::optional<std::string> destination) {
        std::vector<S3ObjectSummary> items;
        for (const std::string& key : keys)
            items.push_back(item(key));
        std::optional<S3ObjectSummary> target;
        if (destination)
            target = item(*destination);
        QCoro::waitFor(viewModel->moveItems(items, target));
    }
    // True when nothing of a move or a recovery is left: no active bucket or connection, no
    // running job of either kind, and neither the busy flag nor its text. A leftover here could
    // keep later operations waiting.
    bool moveStateClear() const {
        return !viewModel->activeMoveBucketName() && !viewModel->activeMoveDataSourceID() &&
               !viewModel->jobs()->isRunning({JobKind::move, JobKind::moveRecovery}) &&
               !viewModel->isProcessingFiles() && viewModel->processingStatus().empty();
    }

    std::string bucket;
    std::string journalFolder;
    std::shared_ptr<ScriptedPrompter> prompter;
    std::vector<std::string> alerts;
    std::vector<std::string> alertTexts; // the informative text of each alert
    bool askEveryTime = false;           // leaves "Don't show this again" off
    std::vector<int> answers; // 0: the first button; none left: always the first
    std::vector<std::string> notices;
    // Runs inside the notice signal, in the middle of the move, which is how tests cancel it or
    // fill the disk at a chosen step.
    std::function<void(const NotificationItem&)> onNotice;
};

// Matches a whole entry, not a part of one.
bool contains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

} // namespace

TEST_F(MoveItemsTest, ThePromptsNameWhatMovesAndWhereInWhichBucket) {
    // Otherwise the first case would tick the explanation away and the later ones would not show
    // it.
    askEveryTime = true;
    const std::string accented =
        "Caf\u00e9_n\u0303_\u65e5\u672c_\U0001F389.txt"; // precomposed, combining, CJK, emoji
    viewModel->s3Service()->uploadFile("accented", accented, bucket, std::nullopt);
    viewModel->s3Service()->createFolder("Zo\u00eb", bucket);
    viewModel->s3Service()->uploadFile("older", "Zo\u00eb/notes.txt", bucket, std::nullopt);
    // The three uploads above came after SetUp opened the bucket, so it is opened again with them
    // in the listing.
    open(bucket, listingOf(bucket));
    const std::string inBucket = " in \u201c" + bucket + "\u201d.";
    const std::string protects =
        "\n\nFerrowyn protects your files during the move and can recover if it\u2019s "
        "interrupted.";
    const std::string replaces = "\n\nSome items already exist in the destination.";
    struct Case {
        std::vector<std::string> keys;
        std::optional<std::string> destination;
        std::string sentence;
        bool replacing;
    };
    // The cases build on each other and must stay in this order: the accented file goes to
    // archive/, from there to Zoë/ together with notes.txt, and finally back to the top level. The
    // third case replaces because Zoë/notes.txt exists already.
    const std::vector<Case> cases{
        {{accented},
         "archive/",
         "Moving \u201c" + accented + "\u201d to \u201carchive\u201d" + inBucket,
         false},
        {{"docs/"}, "archive/", "Moving \u201cdocs\u201d to \u201carchive\u201d" + inBucket, true},
        {{"notes.txt", "archive/" + accented},
         "Zo\u00eb/",
         "Moving 2 items to \u201cZo\u00eb\u201d" + inBucket,
         true},
        {{"Zo\u00eb/" + accented},
         std::nullopt,
         "Moving \u201c" + accented + "\u201d to the top level of \u201c" + bucket + "\u201d.",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        alerts.clear();
        alertTexts.clear();
        move(c.keys, c.destination);
        // The explanation comes every time and the replace prompt only on a clash, always as the
        // second.
        ASSERT_EQ(alerts.size(), c.replacing ? 2u : 1u);
        EXPECT_EQ(alerts[0], "Move items safely");
        // Only the beginning is compared; the explanation may go on after it.
        EXPECT_TRUE(alertTexts[0].starts_with(c.sentence + protects)) << alertTexts[0];
        if (c.replacing) {
            EXPECT_EQ(alerts[1], "Replace existing items?");
            EXPECT_TRUE(alertTexts[1].starts_with(c.sentence + replaces)) << alertTexts[1];
        }
        // Both are the move's alert; only the explanation offers to stay away.
        const std::vector<Alert>& asked = prompter->alerts;
        ASSERT_EQ(asked.size(), alerts.size());
        EXPECT_EQ(asked[0].objectName, QStringLiteral("moveAlert"));
        EXPECT_EQ(asked[0].buttons, (QStringList{QStringLiteral("Continue"), QStringLiteral("Cancel")}));
        EXPECT_EQ(asked[0].suppressionText, QStringLiteral("Don\u2019t show this again"));
        if (c.replacing) {
            EXPECT_EQ(asked[1].objectName, QStringLiteral("moveAlert"));
            EXPECT_EQ(asked[1].buttons, (QStringList{QStringLiteral("Replace"), QStringLiteral("Cancel")}));
            EXPECT_TRUE(asked[1].suppressionText.isEmpty());
        }
        // The prompter keeps its alerts from case to case, and the indexes above count from the
        // first alert of this one.
        prompter->alerts.clear();
    }
    // The result of all four moves: docs/ is now below archive/, notes.txt has replaced the one in
    // Zoë/, and the accented file is at the top level.
    EXPECT_EQ(serverKeys(bucket),
              (std::vector<std::string>{accented, "Zo\u00eb/", "Zo\u00eb/notes.txt", "archive/",
                                        "archive/docs/", "archive/docs/a.txt", "archive/docs/b.txt"}));
}

TEST_F(MoveItemsTest, AFolderDroppedOnAFolderRowMovesWithItsNoticesAndEvents) {
    move({"docs/"}, "archive/");
    // The existing archive/docs/a.txt was replaced, so its key is there once, and no key that
    // starts with docs/ remains.
    EXPECT_EQ(serverKeys(bucket), (std::vector<std::string>{"archive/", "archive/docs/", "archive/docs/a.txt",
                                                            "archive/docs/b.txt", "notes.txt"}));
    EXPECT_EQ(alerts, (std::vector<std::string>{"Move items safely", "Replace existing items?"}));
    EXPECT_EQ(notices.front(), "Moving folder: Preparing move");
    // Three steps, for the folder's own key and its two files.
    EXPECT_TRUE(contains(notices, "Moving folder: Copying 1/3 [Cancel]"));
    EXPECT_TRUE(contains(notices, "Moving folder: Cleaning up"));
    EXPECT_EQ(notices.back(), "Folder moved");
    for (const char* event : {"file.move", "file.move_info_shown", "file.move_info_continue",
                              "file.move_replace_prompt", "file.move_replace", "file.move_completed"})
        EXPECT_TRUE(contains(events, event)) << event;
    EXPECT_TRUE(moveStateClear());
    // A finished move removes its record; one left behind would start a recovery at the next
    // opening.
    EXPECT_TRUE(S3MoveJournalStore(journalFolder).loadAll().empty());
    // The listing was reloaded.
    std::vector<std::string> listed;
    // The test loads nothing itself, so the new keys can only come from a reload made by the move.
    for (const S3ObjectSummary& object : viewModel->objects())
        listed.push_back(object.key);
    EXPECT_TRUE(contains(listed, "archive/docs/b.txt"));
    EXPECT_FALSE(contains(listed, "docs/b.txt"));

    // The explanation was ticked away: the next move shows no explanation.
    alerts.clear();
    // There is no notes.txt in archive/, so no replace prompt is due either and the list of alerts
    // stays empty.
    move({"notes.txt"}, "archive/");
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(notices.back(), "File moved");
}

TEST_F(MoveItemsTest, RefusalsDeclinesAndInvalidDestinationsLeaveTheBucketAlone) {
    const std::vector<std::string> before = serverKeys(bucket);
    // arrange puts the obstacle in place just before the move. lastNotice is the last text
    // recorded, which may belong to a notice that has since been taken down.
    const struct {
        const char* what;
        std::function<void()> arrange;
        std::vector<std::string> keys;
        std::optional<std::string> destination;
        std::string lastNotice; // empty: none shown
    } cases[] = {
        {"a bucket that waits for recovery",
         [&] { viewModel->setMoveRecoveryBlocked(true, bucket, connection.id); },
         {"notes.txt"},
         "docs/",
         "Reconnect to finish move recovery"},
        {"another operation running",
         [&] { viewModel->setIsProcessingFilesForTesting(true); },
         {"notes.txt"},
         "docs/",
         "Wait for the current operation to finish"},
        {"an upload into the bucket still queued",
         [&] {
             // The upload is only queued, not running; waiting in the queue is enough to refuse
             // the move.
             viewModel->transfers().addUploadItems({UploadItem::queued("/tmp/x", std::nullopt,
                                                                       S3BucketSummary{bucket, std::nullopt},
                                                                       connection, "", nullptr)},
                                                   false);
         },
         {"notes.txt"},
         "docs/",
         "Wait for uploads to finish"},
        {"the explanation cancelled", [&] { answers = {1}; }, {"notes.txt"}, "docs/", ""},
        {"the replace prompt declined",
         [&] {
             // Continues past the explanation and declines the replacement. The preparing notice
             // is then taken down without another in its place, so its text stays the last one
             // recorded.
             answers = {0, 1};
         },
         {"docs/"},
         "archive/",
         "Moving folder: Preparing move"},
        {"dropped onto the folder that holds it", [] {}, {"docs/a.txt"}, "docs/", ""},
        {"a folder into its own sub-folder",
         [&] { viewModel->s3Service()->createFolder("docs/sub", bucket); },
         {"docs/"},
         "docs/sub/",
         "Move failed: Any completed changes were restored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes what the case before left behind: its notices, unused answers, the block, the
        // busy flag and the queued upload. Any of these would refuse the next move for the wrong
        // reason.
        viewModel->notificationManager()->setNotifications({});
        notices.clear();
        answers.clear();
        viewModel->setMoveRecoveryBlocked(false, bucket, connection.id);
        viewModel->setIsProcessingFilesForTesting(false);
        viewModel->transfers().clearUploadItems();
        c.arrange();
        // Read after arrange, because the sub-folder case adds a key to the bucket.
        const std::vector<std::string> keys = serverKeys(bucket);
        move(c.keys, c.destination);
        EXPECT_EQ(notices.empty() ? std::string() : notices.back(), c.lastNotice);
        EXPECT_EQ(serverKeys(bucket), keys);
        for (const NotificationItem& shown : viewModel->notificationManager()->notifications())
            EXPECT_NE(shown.type, NotificationType::progress) << "a progress notice stayed: " << shown.title.toStdString();
        // In the case of another running operation the test itself set the busy flag, and a
        // refused move must not clear it.
        EXPECT_TRUE(moveStateClear() || c.lastNotice == "Wait for the current operation to finish");
        EXPECT_TRUE(S3MoveJournalStore(journalFolder).loadAll().empty());
    }
    // The message is left by the last case, the folder moved into its own sub-folder, so that case
    // has to stay at the end of the table.
    EXPECT_EQ(viewModel->errorMessage(),
              "The move could not be completed. Any completed changes were restored.");
}

TEST_F(MoveItemsTest, CancelFromTheNoticeRestoresEverything) {
    const std::vector<std::string> before = serverKeys(bucket);
    bool cancelled = false;
    onNotice = [&](const NotificationItem& item) {
        // The move has four objects, docs/ with its two files and notes.txt, so this waits for
        // "Copying 2/4", when copying is under way but not finished.
        if (!cancelled && item.message && item.message->startsWith("Copying 2/") && item.onCancel) {
            // Set before the call, since cancelling can change the notices and lead straight back
            // into this hook.
            cancelled = true;
            item.onCancel();
        }
    };
    move({"docs/", "notes.txt"}, "archive/");
    EXPECT_TRUE(cancelled);
    // Compares the keys: the copies made so far are gone and the sources are still there.
    EXPECT_EQ(serverKeys(bucket), before);
    EXPECT_EQ(notices.back(), "Move cancelled: Changes were restored");
    EXPECT_TRUE(contains(events, "file.move_cancel"));
    EXPECT_TRUE(contains(events, "file.move_cancelled"));
    EXPECT_TRUE(moveStateClear());
}

// The journal's disk fills up while the move copies: the move rolls back everything (its rollback needs
// no journal step it cannot save) and says why it stopped, where, and what to do.
TEST_F(MoveItemsTest, AMoveStoppedByAFullJournalDiskSaysSo) {
    FullDisk disk(1024 * 1024);
    // Where such a disk cannot be set up, the test is skipped with the reason given.
    if (disk.refusal())
        GTEST_SKIP() << *disk.refusal();
    const std::string folder = disk.folder() + "/journal";
    // Takes the place of the folder from SetUp, so that the journal of this move lies on the small
    // disk.
    viewModel->setMoveJournalFolderForTesting(folder);
    // With these, docs/ has 67 objects (its own key, two files and 64 more), so many copies are
    // still to come when the disk fills after the first notice. Counting from 100 gives every name
    // the same length.
    for (int i = 0; i < 64; ++i)
        viewModel->s3Service()->uploadFile("file " + std::to_string(i),
                                           "docs/f\xC3\xA9-" + std::to_string(100 + i) + ".txt", bucket,
                                           std::nullopt);
    open(bucket, listingOf(bucket));
    const std::vector<std::string> before = serverKeys(bucket);
    bool filled = false;
    onNotice = [&](const NotificationItem& item) {
        // The flag takes the result of fill(), so a failed attempt is repeated at the next
        // matching notice.
        if (!filled && item.message && item.message->startsWith("Copying 1/"))
            filled = disk.fill();
    };
    move({"docs/"}, "archive/");
    // Without a full disk the move would simply succeed, and the checks below would fail for a
    // misleading reason.
    ASSERT_TRUE(filled);
    EXPECT_EQ(serverKeys(bucket), before);
    const std::string why = "The disk that holds the move's recovery data (" + folder + ") is full. ";
    // The notice and the error message carry the same text, but the notice begins with its title
    // and has no full stop at the end.
    EXPECT_EQ(notices.back(),
              "Move failed: " + why +
                  "Any completed changes were restored. Free some disk space, then try again");
    EXPECT_EQ(viewModel->errorMessage(),
              why + "Any completed changes were restored. Free some disk space, then try again.");
    // The record could be removed although the disk was full, so the next opening finds nothing to
    // recover and the bucket is not blocked.
    EXPECT_TRUE(S3MoveJournalStore(folder).loadAll().empty());
    EXPECT_FALSE(viewModel->isMoveBlockingBucket(bucket, connection.id));
    EXPECT_TRUE(moveStateClear());
}

TEST_F(MoveItemsTest, OpeningABucketRecoversItsInterruptedMoveOrStaysBlocked) {
    // A move stopped while copying: one copy made, its result recorded.
    const std::vector<std::string> before = serverKeys(bucket);
    auto service = viewModel->s3Service();
    // Builds by hand the record that a move of notes.txt to docs/ would have on disk if it had
    // stopped in the copying phase.
    S3MoveTransaction record{connection.id,
                             prepareMovePlan({{"notes.txt", 0, std::nullopt, false}}, bucket, "docs/", "/", *service,
                                             core::Uuid::random()),
                             S3MovePhase::copying};
    record.createdAt = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    const S3MoveEntry& entry = record.plan.entries.at(0);
    // The key is noted as intended and also as copied, with the ETag of the real copy made here,
    // so that the record agrees with the object on the server.
    record.copyIntentKeys.insert(entry.destinationKey);
    record.copiedDestinationETags[entry.destinationKey] =
        *service->copyMoveObject(entry.source.key, entry.destinationKey, bucket, entry.source.size, entry.source.eTag,
                                 std::nullopt).eTag;
    // Saved before the bucket is opened, so the load below finds an interrupted move.
    S3MoveJournalStore(journalFolder).save(record);
    // Holding the jobs keeps their outcome and last notice readable after they have ended. The
    // connection stays for the whole test, so the second opening is counted too.
    std::vector<std::shared_ptr<Job>> recoveries;
    QObject::connect(viewModel->jobs(), &JobTracker::jobStarted,
                     [&recoveries](const std::shared_ptr<Job>& job) {
                         if (job->kind() == JobKind::moveRecovery)
                             recoveries.push_back(job);
                     });

    QCoro::waitFor(viewModel->loadObjects(S3BucketSummary{bucket, std::nullopt}, false, false));
    // The copy docs/notes.txt has been removed again and notes.txt is still in its place.
    EXPECT_EQ(serverKeys(bucket), before);
    // The recovery ran as a job of its own, and ended with its own outcome.
    ASSERT_EQ(recoveries.size(), 1u);
    ASSERT_TRUE(recoveries[0]->outcome());
    EXPECT_EQ(recoveries[0]->outcome()->kind, JobOutcome::Kind::done);
    EXPECT_EQ(recoveries[0]->lastNotice()->title, QStringLiteral("Move recovery completed"));
    EXPECT_TRUE(contains(notices, "Restoring interrupted move: Checking recovery data"));
    EXPECT_TRUE(contains(notices, "Restoring interrupted move: Restoring changes"));
    EXPECT_EQ(notices.back(), "Move recovery completed");
    EXPECT_FALSE(viewModel->isSelectedBucketMoveBlocked());
    // The load goes on after the recovery and shows the restored bucket, without the copy.
    EXPECT_EQ(viewModel->objects().size(), before.size());
    EXPECT_TRUE(moveStateClear());

    // A torn record says nothing of whose move it was: it blocks nothing, and is set aside and named;
    // with nothing to recover, no recovery job is made.
    const std::string torn = journalFolder + "/00000000-0000-4000-8000-000000000001.json";
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before the load reads it.
    std::ofstream(torn) << "{\"torn\":";
    // Emptied so that the count at the end proves a new listing and not the one from the first
    // opening.
    viewModel->setObjectsForTesting(std::vector<S3ObjectSummary>{});
    QCoro::waitFor(viewModel->loadObjects(S3BucketSummary{bucket, std::nullopt}, true, false));
    EXPECT_TRUE(contains(notices, "Unreadable move record set aside: Saved as " + torn + ".unreadable"));
    EXPECT_FALSE(std::filesystem::exists(torn));
    EXPECT_TRUE(std::filesystem::exists(torn + ".unreadable"));
    // Still the one from the first half.
    EXPECT_EQ(recoveries.size(), 1u);
    EXPECT_FALSE(viewModel->isSelectedBucketMoveBlocked());
    EXPECT_EQ(viewModel->objects().size(), before.size());
}

// Unreadable records of another connection and of another bucket leave this bucket alone; one of this
// bucket blocks it (and its listing) once, set aside under a name that the notice gives.
TEST_F(MoveItemsTest, AnUnreadableRecordBlocksOnlyItsOwnBucket) {
    const std::vector<std::string> before = serverKeys(bucket);
    // Records of a later version: they still say whose they are, but not what to do.
    const auto laterRecord = [&](const std::string& id, const core::Uuid& owner, const std::string& bucketName) {
        const std::string path = journalFolder + "/" + id + ".json";
        // Valid JSON that names its connection and bucket but has a plan that cannot be carried
        // out. Unlike the torn file in the test above, it can therefore be matched to a bucket.
        std::ofstream(path) << nlohmann::json{{"connectionID", owner.toString()},
                                              {"plan", {{"bucket", bucketName}, {"steps", 3}}},
                                              {"version", 2}}
                                   .dump();
        return path;
    };
    // Each of the two records matches in one half only: this one has the bucket name but another
    // connection, the next has the connection but another bucket. Both halves must match for a
    // block.
    const std::string otherConnection =
        laterRecord("00000000-0000-4000-8000-00000000000a", core::Uuid::random(), bucket);
    const std::string otherBucket = laterRecord("00000000-0000-4000-8000-00000000000b", connection.id, "elsewhere");
    QCoro::waitFor(viewModel->loadObjects(S3BucketSummary{bucket, std::nullopt}, true, false));
    EXPECT_FALSE(viewModel->isSelectedBucketMoveBlocked());
    EXPECT_EQ(viewModel->objects().size(), before.size());
    EXPECT_TRUE(std::filesystem::exists(otherConnection) && std::filesystem::exists(otherBucket))
        << "other buckets' records wait for their own recovery";
    notices.clear();
    // The foreign records do not hold up a move in this bucket either.
    move({"notes.txt"}, "docs/");
    EXPECT_EQ(notices.back(), "File moved");

    // Now connection and bucket both match.
    const std::string own = laterRecord("00000000-0000-4000-8000-00000000000c", connection.id, bucket);
    // Starts from an empty list, so that its being empty afterwards means the load published
    // nothing.
    viewModel->setObjectsForTesting(std::vector<S3ObjectSummary>{});
    QCoro::waitFor(viewModel->loadObjects(S3BucketSummary{bucket, std::nullopt}, true, false));
    EXPECT_TRUE(contains(notices, "Unreadable move record set aside: Saved as " + own +
                                      ".unreadable. Check this bucket before moving items in it."));
    EXPECT_TRUE(std::filesystem::exists(own + ".unreadable"));
    EXPECT_TRUE(viewModel->isSelectedBucketMoveBlocked());
    EXPECT_TRUE(viewModel->objects().empty()) << "the listing is not shown";
    // The block is on this bucket only, although an unreadable record for the other one is waiting
    // as well.
    EXPECT_FALSE(viewModel->isMoveBlockingBucket("elsewhere", connection.id));
    EXPECT_TRUE(std::filesystem::exists(otherConnection) && std::filesystem::exists(otherBucket));

    // Once told, the next opening lists the bucket again.
    QCoro::waitFor(viewModel->loadObjects(S3BucketSummary{bucket, std::nullopt}, true, false));
    // The record now has another name and is no longer found as a record, so nothing renews the
    // block.
    EXPECT_FALSE(viewModel->isSelectedBucketMoveBlocked());
    EXPECT_FALSE(viewModel->objects().empty());
}

// Whatever the journal holds, the opening of a bucket deals with it before the listing shows: a folder
// without a record (none, empty, or only lock, temporary and set-aside files) lets the listing through
// and lifts an earlier block; a record of this bucket is recovered; one of another bucket, or one that
// a live process holds, waits; an unreadable one of this bucket is set aside and blocks the listing.
TEST_F(MoveItemsTest, OpeningABucketChecksItsJournalBeforeTheListingShows) {
    namespace fs = std::filesystem;
    // A fixed id makes the file name known, so the cases can place files beside the record and
    // check whether it is still there.
    const std::string id = "00000000-0000-4000-8000-0000000000d1";
    const auto pendingRecord = [&](const std::string& bucketName) {
        S3MoveTransaction record{connection.id,
                                 prepareMovePlan({{"notes.txt", 0, std::nullopt, false}}, bucket, "docs/",
                                                 "/", *viewModel->s3Service(), *core::Uuid::parse(id)),
                                 S3MovePhase::copying};
        // The plan is prepared from this bucket and renamed afterwards, so the other bucket need
        // not exist.
        record.plan.bucket = bucketName;
        record.createdAt =
            std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
        S3MoveJournalStore(journalFolder).save(record);
    };
    const std::string record = journalFolder + "/" + id + ".json";
    // Declared outside the loop because the claim has to last from prepare through the load that
    // follows it.
    std::unique_ptr<MoveRecordClaim> liveClaim;
    const struct {
        const char* name;
        std::function<void()> prepare; // on an empty folder
        bool blocked;
        bool listed;
        std::size_t recoveries;
        // Whether the .json file is still there afterwards. A recovered record is removed and an
        // unreadable one is renamed, so both give false; a record that waits gives true.
        bool recordKept;
    } cases[] = {
        {"no journal folder", [&] { removeTree(journalFolder); }, false, true, 0, false},
        {"an empty folder", [] {}, false, true, 0, false},
        {"only lock, temporary and set-aside files",
         [&] {
             // The content is as torn as can be, but none of these names ends in .json, so none is
             // taken for a record.
             for (const char* ending : {".lock", ".json.tmp", ".json.unreadable"})
                 std::ofstream(journalFolder + "/" + id + ending) << "{\"torn\":";
         },
         false, true, 0, false},
        {"a pending record of this bucket", [&] { pendingRecord(bucket); }, false, true, 1, false},
        {"a pending record of another bucket", [&] { pendingRecord("elsewhere"); }, false, true, 0, true},
        {"a pending record of this bucket that a live process holds",
         [&] {
             pendingRecord(bucket);
             // The claim held by this test plays the part of the live process. The record is then
             // left alone: no recovery, no block, and the file stays.
             liveClaim = S3MoveJournalStore(journalFolder).claim(*core::Uuid::parse(id));
         },
         false, true, 0, true},
        {"an unreadable record of this bucket",
         [&] {
             std::ofstream(record) << nlohmann::json{
                 {"connectionID", connection.id.toString()},
                 {"plan", {{"bucket", bucket}, {"steps", 3}}},
                 {"version", 2}}.dump();
         },
         true, false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The claim of the case before is given up before its folder is removed.
        liveClaim.reset();
        removeTree(journalFolder);
        // Every case starts with an empty folder; the one without a folder removes it again in
        // prepare.
        fs::create_directories(journalFolder);
        c.prepare();
        std::size_t recoveries = 0;
        // Kept so that it can be disconnected below: the lambda refers to a counter that lives for
        // one pass only, and a later job would write to it after its end.
        const QMetaObject::Connection counting = QObject::connect(
            viewModel->jobs(), &JobTracker::jobStarted,
            [&](const std::shared_ptr<Job>& job) { recoveries += job->kind() == JobKind::moveRecovery; });
        // Starting blocked, with an empty list below, means that an unblocked bucket and a filled
        // list can only be the work of this opening.
        viewModel->setMoveRecoveryBlocked(true, bucket, connection.id);
        viewModel->setObjectsForTesting(std::vector<S3ObjectSummary>{});
        QCoro::waitFor(viewModel->loadObjects(S3BucketSummary{bucket, std::nullopt}, true, false));
        QObject::disconnect(counting);
        EXPECT_EQ(viewModel->isSelectedBucketMoveBlocked(), c.blocked);
        EXPECT_EQ(!viewModel->objects().empty(), c.listed);
        EXPECT_EQ(recoveries, c.recoveries);
        EXPECT_EQ(fs::exists(record), c.recordKept);
        EXPECT_TRUE(moveStateClear());
    }
    liveClaim.reset();
}
