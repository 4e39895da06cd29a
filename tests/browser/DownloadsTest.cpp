// Downloads of files, folders, selections and whole buckets against the local S3 server.
#include "OperationsTestSupport.h"

#include "app/preview/ImageCache.h"
#include "app/preview/QuickLookCopies.h"
#include "app/preview/views/FilePreviewContent.h"
#include "app/preview/views/ModalPreview.h"
#include "app/preview/views/QuickLookPanel.h"
#include "app/services/AppSettingsManager.h"
#include "app/services/ApplicationFolders.h"
#include "app/services/FilePickerFolder.h"
#include "app/services/FolderOwner.h"
#include "app/shell/BrowserShellAdapter.h"
#include "app/transfers/ZipArchiver.h"
#include "core/S3Downloader.h"
#include "core/S3Operations.h"
#include "preview/PreviewSamples.h"
#include "support/HoldingProxy.h"
#include "support/LoopbackResponder.h"
#include "support/Process.h"
#include "support/S3TestServerName.h"
#include "support/ScriptedPrompter.h"
#include "support/ZipEntries.h"

#include <QCoro/QCoroTimer>
#include <QPushButton>
#include <QTemporaryDir>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <utility>

namespace ferrowyn::test::ops {
namespace {

namespace fs = std::filesystem;

// Reads the file as raw bytes, so a changed line ending or an embedded null shows up in a
// comparison. A file that cannot be opened yields an empty string instead of an error, which then
// fails as a plain content mismatch.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every regular file below `folder`: its path relative to the folder -> its bytes.
std::map<std::string, std::string> filesBelow(const fs::path& folder) {
    // A sorted map makes the comparisons independent of the order in which the directory is
    // walked, and a failing comparison prints in a stable order.
    std::map<std::string, std::string> files;
    // recursive_directory_iterator throws on a missing folder. Returning an empty map lets a check
    // cover a run that made no folder at all.
    if (!fs::exists(folder))
        return files;
    // The iterator does not descend into symbolic links to folders by default, so files behind a
    // planted link are not counted. The relative names use forward slashes, which lets them be
    // compared directly with object keys.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(folder).generic_string()] = readFile(entry.path());
    return files;
}

// Contents that can be recomputed from the key alone: bytes that land under the wrong name no
// longer match what the test works out for that name. A size of 0 means the sentence once, with
// its natural length.
std::string bytesFor(const std::string& key, std::size_t size = 0) {
    std::string bytes = "contents of " + key + "\n";
    // The text doubles until it is long enough and is then cut. For "a.txt" and 4096 the sentence
    // has 18 bytes, grows through 36, 72 and so on to 4608, and is resized to 4096. A size below
    // 18 simply cuts the sentence.
    while (bytes.size() < size)
        bytes += bytes;
    if (size)
        bytes.resize(size);
    return bytes;
}

// Fixture for the download tests. Each test gets its own destination, temporary folder and
// settings, plus a scripted person who answers the panels. Recorded toasts and analytics events
// let a test check what the user was told as well as what reached the disk.
class DownloadsTest : public OperationsTest {
protected:
    void SetUp() override {
        OperationsTest::SetUp();
        ASSERT_TRUE(temp.isValid());
        // The destination sits one level down, inside "sandbox", so a test can list the sandbox
        // and notice anything written beside the destination. The temporary folder is made outside
        // the sandbox and does not disturb that check.
        destination = fs::path(temp.path().toStdString()) / "sandbox" / "dest";
        fs::create_directories(destination);
        // A private temporary folder: zip staging folders, and the clean-up that removes every one of
        // them, stay inside this test.
        savedTemporaryFolder = qgetenv("TMPDIR");
        // The folder has to exist before TMPDIR names it, since fs::temp_directory_path reports an
        // error for a path that is not a directory.
        fs::create_directories(fs::path(temp.path().toStdString()) / "tmp");
        qputenv("TMPDIR", QByteArray::fromStdString((fs::path(temp.path().toStdString()) / "tmp").string()));
        // Only the event's name is kept. That is enough to count how often "download.completed"
        // was sent, which is once for a finished run and not at all for a cancelled one.
        viewModel->setCaptureEvent([this](std::string_view name, const AnalyticsProperties&) {
            events.push_back(std::string(name));
        });
        // The toasts of keyed downloads too (the base records the default one's).
        NotificationManager* manager = viewModel->notificationManager();
        // The signal does not say what changed, so the whole list is walked on each emission and
        // compared with the last state seen for each id. The manager is also the connection's
        // context object, so the connection ends with it.
        QObject::connect(manager, &NotificationManager::notificationsChanged, manager, [this, manager] {
            for (const NotificationItem& item : manager->notifications()) {
                // An item that equals its last recorded state is passed over. Without this, a
                // change to one toast would record all the other toasts on show again, and checks
                // that expect an exact list of messages would fail.
                if (item.id == NotificationManager::defaultId || lastKeyed[item.id] == item)
                    continue;
                lastKeyed[item.id] = item;
                // A notification without a message is stored with an empty one, so tests can
                // compare plain strings.
                toasts.push_back({item.type, item.title.toStdString(),
                                  item.message.value_or("").toStdString(), item.progress});
            }
        });
        // The panel setting is on: every run asks, and the test answers.
        settings = std::make_unique<AppSettingsManager>(*defaults);
        // The view model receives a bare pointer while the fixture keeps ownership. The settings
        // must therefore outlive the view model, an order that TearDown keeps.
        viewModel->setSettingsManagerForTesting(settings.get());
        prompter = ScriptedPrompter::installOn(*viewModel);
        // The handler reads the member when the question is asked, not now. A test can therefore
        // point `destination` somewhere else later and the next panel answers with the new folder,
        // as the full-disk test does.
        prompter->onFolder = [this](const FolderRequest&) -> std::optional<fs::path> { return destination; };
    }
    // The order matters. The view model goes first because it holds a pointer to the settings and
    // callbacks into this fixture, and TMPDIR still names the private folder while it is
    // destroyed. The variable is restored next and the base fixture ends last.
    void TearDown() override {
        viewModel.reset();
        settings.reset();
        // A null array means the variable was not set at all, which differs from set but empty.
        // Unsetting it in that case puts the environment back exactly as it was for the tests that
        // follow in this process.
        if (savedTemporaryFolder.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTemporaryFolder);
        OperationsTest::TearDown();
    }

    // Stores one object through the client the view model holds at the time of the call. After a
    // test has switched the connection to a proxy, uploads made here use that connection too.
    // Without a storage class the request leaves it unset.
    void put(const std::string& bucket, const std::string& key, const std::string& bytes,
             std::optional<std::string> storageClass = std::nullopt) {
        core::PutObjectRequest request;
        request.bucket = bucket;
        request.key = key;
        request.body = bytes;
        request.storageClass = std::move(storageClass);
        core::S3Operations(*viewModel->s3Service()->s3Client()).putObject(std::move(request));
    }

    // A bucket holding each key with bytesFor(key), opened in the browser with the server's listing.
    std::string bucketWith(const std::vector<std::string>& keys, std::size_t size = 0) {
        // All the objects share the one `size`; a size of 0 gives each its short natural text. A
        // test that needs different sizes, storage classes or contents makes its bucket by hand
        // and calls put and open itself.
        const std::string bucket = makeBucket("dl");
        for (const std::string& key : keys)
            put(bucket, key, bytesFor(key, size));
        open(bucket, listingOf(bucket));
        return bucket;
    }

    // Prefers the entry of the open listing, which carries what the server reported. A key the
    // listing lacks gets a summary built from the key alone, so a folder such as "docs/" can be
    // requested even when no object has that key.
    S3ObjectSummary listed(const std::string& key) {
        for (const S3ObjectSummary& object : viewModel->objects())
            if (object.key == key)
                return object;
        return summary(key);
    }

    // Runs the event loop until the whole download has ended, so signals and toasts are delivered
    // before it returns. Tests that must act in the middle of a run use startFileDownload instead,
    // which returns while the run goes on.
    void download(std::vector<S3ObjectSummary> items, std::optional<std::int64_t> total = std::nullopt) {
        QCoro::waitFor(viewModel->downloadObjects(std::move(items), total, std::nullopt));
    }

    // Runs the event loop until `done` holds or a long time has passed.
    static void waitUntil(const std::function<bool()>& done) {
        // At most 6000 rounds of 5 ms, so about 30 seconds at least before giving up. The
        // condition is checked before each sleep, so one that already holds returns at once.
        // Giving up is silent: a caller has to assert the condition afterwards, or a timeout goes
        // unnoticed.
        for (int i = 0; i < 6000 && !done(); ++i)
            QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(5)));
    }

    // Returns the messages in the order they were recorded, matching the title exactly.
    // "Downloading" and "Downloading 4 files" are therefore different series.
    std::vector<std::string> messagesOf(const std::string& title) const {
        std::vector<std::string> messages;
        for (const Toast& toast : toasts)
            if (toast.title == title)
                messages.push_back(toast.message);
        return messages;
    }

    // A download of `key` into `file` by a child process (DownloadKillChild) that is killed mid-file. The
    // child shares this test's home, whose next start looks where the child noted its staging.
    std::pair<int, std::string> killedDownload(const std::string& bucket, const std::string& key,
                                               const fs::path& file) {
        // Starts this same test program again with a filter that selects the child test alone.
        // Everything the child needs travels in environment variables, which childEnv reads back.
        // The result is the exit status and the captured output; callers expect 128 + SIGKILL,
        // which is 137.
        ProcessOptions options;
        options.environment = {{"FERROWYN_KILL_CHILD_KEY", connection.credentials.accessKeyId},
                               {"FERROWYN_KILL_CHILD_SECRET", connection.credentials.secretAccessKey},
                               {"FERROWYN_KILL_CHILD_REGION", connection.credentials.region},
                               {"FERROWYN_KILL_CHILD_ENDPOINT", connection.credentials.endpoint.value_or("")},
                               {"FERROWYN_KILL_CHILD_BUCKET", bucket},
                               {"FERROWYN_KILL_CHILD_KEY_NAME", key},
                               {"FERROWYN_KILL_CHILD_FILE", file.string()},
                               {"FERROWYN_KILL_CHILD_STATE", TempHome::current()->path() + "/.local/state"}};
        options.captureOutput = true;
        // /proc/self/exe gives the running binary whatever name or working folder it was started
        // with. The child test's name begins with DISABLED_, so an ordinary run skips it and the
        // extra flag is needed to run it here.
        return Process::run({fs::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
                             "--gtest_filter=DownloadKillChild.DISABLED_Run"},
                            options);
    }

    // Last recorded state of each notification other than the default one, by id. Besides
    // filtering repeats, it keeps fields that the recorded toasts do not hold, such as finderURL,
    // which tests read by the toast's key.
    std::map<QString, NotificationItem> lastKeyed;
    QByteArray savedTemporaryFolder;
    // Deletes its whole tree when the fixture object is destroyed, which is after TearDown has
    // ended the view model. Anything a test places under it needs no clean-up of its own.
    QTemporaryDir temp;
    // What the folder panel answers. Tests read it to check the result and may change it before
    // they start a download.
    fs::path destination;
    std::unique_ptr<AppSettingsManager> settings;
    // Answers the download panels (the folder is `destination`) and the temporary-download question.
    std::shared_ptr<ScriptedPrompter> prompter;
};

// A folder download keeps the folder's own name and its sub-folders below the destination:
// "docs/sub/b.txt" arrives as docs/sub/b.txt, not as sub/b.txt.
TEST_F(DownloadsTest, AFolderLandsInItsOwnSubfolderWithProgressPerFile) {
    const std::vector<std::string> keys{"docs/a.txt", "docs/sub/b.txt", "docs/c10.txt", "docs/c9.txt"};
    bucketWith(keys);
    download({listed("docs/")});

    EXPECT_EQ(filesBelow(destination), (std::map<std::string, std::string>{
                                           {"docs/a.txt", bytesFor("docs/a.txt")},
                                           {"docs/c10.txt", bytesFor("docs/c10.txt")},
                                           {"docs/c9.txt", bytesFor("docs/c9.txt")},
                                           {"docs/sub/b.txt", bytesFor("docs/sub/b.txt")},
                                       }));
    // The title carries the number of files, so it selects exactly this run's progress series.
    const std::vector<std::string> progress = messagesOf("Downloading 4 files");
    // At least three messages: the start, "0% (0/4)" and "100% (4/4)". The steps between are not
    // pinned down, because how many of them become visible depends on timing.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), "Starting download");
    EXPECT_EQ(progress[1], "0% (0/4)");
    EXPECT_EQ(progress.back(), "100% (4/4)");
    EXPECT_EQ(lastToast().title, "Files downloaded");
    EXPECT_FALSE(viewModel->isProcessingFiles());
    // The event belongs to the run, so four files still give a count of one.
    EXPECT_EQ(std::count(events.begin(), events.end(), "download.completed"), 1);
}

TEST_F(DownloadsTest, AMixedSelectionDownloadsEachFileOnceAndCountsTheCallersTotal) {
    bucketWith({"docs/a.txt", "docs/b.txt", "top.txt", "other/c.txt"});
    // docs/a.txt is selected directly and through its folder: the folder's copy wins.
    download({listed("top.txt"), listed("docs/a.txt"), listed("docs/")}, 5);

    // "other/c.txt" is in the bucket but outside the selection, so its absence shows that the run
    // takes only what was selected.
    EXPECT_EQ(filesBelow(destination), (std::map<std::string, std::string>{
                                           {"docs/a.txt", bytesFor("docs/a.txt")},
                                           {"docs/b.txt", bytesFor("docs/b.txt")},
                                           {"top.txt", bytesFor("top.txt")},
                                       }));
    // The caller's total of 5 shapes the title alone. The counter uses the files actually found:
    // docs/a.txt once, although it was selected twice, docs/b.txt and top.txt make 3, hence "100%
    // (3/3)".
    const std::vector<std::string> progress = messagesOf("Downloading 5 files");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), "100% (3/3)");
    EXPECT_EQ(lastToast().title, "Files downloaded");
}

TEST_F(DownloadsTest, OneFileReportsItsBytesAndReplacesAnExistingFile) {
    // Three MiB and 7 bytes: large enough for progress inside one file, and not a round size, so a
    // tail that is cut off or padded fails the comparison.
    const std::string bucket = bucketWith({"big.bin"}, 3 * 1048576 + 7);
    std::ofstream(destination / "big.bin") << "an older file of the same name";
    download({listed("big.bin")});

    EXPECT_EQ(readFile(destination / "big.bin"), bytesFor("big.bin", 3 * 1048576 + 7));
    const std::vector<std::string> progress = messagesOf("Downloading");
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), "Starting download");
    // The first message carries no percentage, and 0% and 100% could be shown without any byte
    // being counted. Only a value strictly between them proves that progress is reported while the
    // file arrives.
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](const std::string& message) {
        return message.ends_with("%") && message != "0%" && message != "100%";
    })) << "no byte progress between the first and the last byte";
    EXPECT_EQ(lastToast().title, "File downloaded");
    EXPECT_EQ(filesBelow(destination).size(), 1u); // no staging file left beside it
}

TEST_F(DownloadsTest, ArchivedFilesAreSkippedAndReported) {
    if (externalServerIs(cephRgw16))
        GTEST_SKIP() << "Ceph RGW 16.2.15 has no archive tier: it serves GLACIER and DEEP_ARCHIVE objects at once";
    const std::string bucket = makeBucket("dl");
    put(bucket, "set/a.txt", bytesFor("set/a.txt"));
    // The archived objects are listed between and after the readable ones, so the run has to pass
    // over "set/b.txt" and still fetch "set/c.txt".
    put(bucket, "set/b.txt", bytesFor("set/b.txt"), "GLACIER");
    put(bucket, "set/c.txt", bytesFor("set/c.txt"));
    put(bucket, "set/d.txt", bytesFor("set/d.txt"), "DEEP_ARCHIVE");
    open(bucket, listingOf(bucket));
    download({listed("set/")});

    EXPECT_EQ(filesBelow(destination), (std::map<std::string, std::string>{
                                           {"set/a.txt", bytesFor("set/a.txt")},
                                           {"set/c.txt", bytesFor("set/c.txt")},
                                       }));
    // A run that leaves files out ends with a warning, not with plain success: of four objects two
    // were written and two skipped, and the toast states both numbers.
    EXPECT_EQ(lastToast().type, NotificationType::warning);
    EXPECT_EQ(lastToast().title, "Downloaded 2 files");
    EXPECT_EQ(lastToast().message, "2 files skipped - archived");
    // The toast's info button opens the report of the skipped files.
    const QList<NotificationItem>& shown = viewModel->notificationManager()->notifications();
    // The live notification is needed here, because the recorded toasts keep texts and progress
    // but not the button's callback.
    const auto toast = std::find_if(shown.begin(), shown.end(), [](const NotificationItem& item) {
        return item.title == "Downloaded 2 files";
    });
    ASSERT_NE(toast, shown.end());
    ASSERT_TRUE(toast->onInfoClick);
    toast->onInfoClick();
    // Pressing the button asks for a report to be presented; it lists the two skipped objects and
    // neither of the two downloaded ones.
    ASSERT_TRUE(presented->isOpen<StorageClassReportRequest>());
    EXPECT_EQ(presented->open<StorageClassReportRequest>()->report.title, "Skipped archived files");
    EXPECT_EQ(presented->open<StorageClassReportRequest>()->report.entries.size(), 2u);
}

TEST_F(DownloadsTest, CancellingOneDownloadLeavesOnlyWholeFiles) {
    std::vector<std::string> keys;
    // Sixty files of one MiB give the run enough work for the cancel to come in the middle of it.
    for (int i = 0; i < 60; ++i)
        keys.push_back("many/f" + std::to_string(i) + ".bin");
    bucketWith(keys, 1048576);
    // Returns while the download runs, so the job can be looked up and cancelled below.
    viewModel->startFileDownload({listed("many/")}, 60, false);
    const std::shared_ptr<Job> job = viewModel->transfers().fileListDownload();
    ASSERT_TRUE(job);
    const std::optional<std::string> key = job->key();
    ASSERT_FALSE(key->empty());
    EXPECT_EQ(job->noticeId(), QString::fromStdString(*key)); // the download's own toast
    EXPECT_TRUE(viewModel->hasActiveDownloads()); // the quit guard asks while it runs
    // Waiting for two finished files makes the cancel hit a run that has already written
    // something, so the check for whole files below has files to look at.
    waitUntil([&] { return viewModel->processingCompletedFiles() >= 2; });
    // The person presses the progress toast's cancel button.
    std::function<void()> cancel;
    // The callback is copied out here and called after the loop. Cancelling changes the
    // notifications, and calling it inside the loop could change the list being walked.
    for (const NotificationItem& item : viewModel->notificationManager()->notifications())
        if (item.id == QString::fromStdString(*key) && item.type == NotificationType::progress)
            cancel = item.onCancel;
    ASSERT_TRUE(cancel);
    cancel();
    waitUntil([&] { return viewModel->runningDownloads().empty(); });

    const std::map<std::string, std::string> written = filesBelow(destination);
    // Fewer than 60 files shows that the cancel took effect before the run was through. Which
    // files arrived is left open, but each one present must be complete.
    EXPECT_LT(written.size(), keys.size());
    for (const auto& [path, bytes] : written)
        EXPECT_EQ(bytes, bytesFor(path, 1048576)) << path << " is not whole";
    EXPECT_EQ(lastToast().title, "Download cancelled");
    EXPECT_FALSE(viewModel->isProcessingFiles());
    EXPECT_FALSE(viewModel->hasActiveDownloads());
    EXPECT_EQ(std::count(events.begin(), events.end(), "download.completed"), 0);
}

TEST_F(DownloadsTest, CancellingAllStopsSelectionAndBucketDownloads) {
    std::vector<std::string> keys;
    for (int i = 0; i < 40; ++i)
        keys.push_back("all/f" + std::to_string(i) + ".bin");
    const std::string bucket = bucketWith(keys, 1048576);
    // The zip download asks for a file where the selection asks for a folder, so this second
    // handler is needed for both runs to start without a refusal.
    prompter->onSaveFile = [this](const SaveFileRequest&) -> std::optional<fs::path> {
        return fs::path(temp.path().toStdString()) / "sandbox" / "all.zip";
    };
    viewModel->startFileDownload({listed("all/")}, 40, false);
    viewModel->downloadBucket(S3BucketSummary{bucket, std::nullopt}, true);
    // The cancel must meet both downloads at work. A completed file shows that files are arriving,
    // and an active session shows that the zip download has its staging folder, which the next
    // step reads.
    waitUntil([&] {
        return viewModel->processingCompletedFiles() >= 1 &&
               !viewModel->transfers().activeDownloadSessions().empty();
    });
    // The path is copied now because the session is gone from the map once the cancel has been
    // handled, while the folder still has to be checked afterwards.
    const fs::path staging = *viewModel->transfers().activeDownloadSessions().begin()->second.temporaryFolder;
    EXPECT_TRUE(fs::exists(staging));
    // No key means all downloads. With a key such as "bucket-" and a bucket's name, the same call
    // stops that one download.
    viewModel->cancelDownload(std::nullopt);
    waitUntil([&] {
        return viewModel->runningDownloads().empty() && viewModel->runningDownloads().empty() &&
               !viewModel->isProcessingFiles();
    });

    // A file still being written when the cancel removed the staging folder can keep it alive: the run
    // removes it again as it ends, off the GUI thread.
    waitUntil([&] { return !fs::exists(staging); });
    EXPECT_FALSE(fs::exists(staging));
    // The cancelled run must leave nothing at the place chosen for the archive, not even a partial
    // zip.
    EXPECT_FALSE(fs::exists(fs::path(temp.path().toStdString()) / "sandbox" / "all.zip"));
    for (const auto& [path, bytes] : filesBelow(destination))
        EXPECT_EQ(bytes, bytesFor(path, 1048576)) << path << " is not whole";
    EXPECT_FALSE(viewModel->hasActiveDownloads());
}

TEST_F(DownloadsTest, ABucketDownloadsAsAFolderAndAsAZip) {
    // Covers a nested path, a file in a folder, a file at the top and a name that is not ASCII, so
    // that path building and text encoding are checked on disk and in the archive alike.
    const std::vector<std::string> keys{"photos/2024/a.jpg", "photos/b.jpg", "readme.md", "caf\xc3\xa9.txt"};
    const std::string bucket = bucketWith(keys);
    put(bucket, "photos/", ""); // a folder marker is not a file
    const S3BucketSummary summaryOfBucket{bucket, std::nullopt};

    QCoro::waitFor(viewModel->performBucketDownload(summaryOfBucket, false));
    // Paths start with the bucket's name, as in "<bucket>/photos/b.jpg". The same map serves both
    // forms, since the folder and the archive are expected to have the same layout.
    std::map<std::string, std::string> expected;
    for (const std::string& key : keys)
        expected[bucket + "/" + key] = bytesFor(key);
    EXPECT_EQ(filesBelow(destination), expected);
    EXPECT_EQ(lastToast().title, "Bucket downloaded");
    // The toast names the bucket and shows where it went.
    const QString toastKey = QString::fromStdString("bucket-" + bucket);
    EXPECT_EQ(messagesOf("Bucket downloaded"), std::vector<std::string>{bucket});
    EXPECT_EQ(lastKeyed[toastKey].finderURL,
              QUrl::fromLocalFile(QString::fromStdString((destination / bucket).string())));

    const fs::path zipFile = fs::path(temp.path().toStdString()) / "sandbox" / "chosen.zip";
    prompter->onSaveFile = [&](const SaveFileRequest&) -> std::optional<fs::path> { return zipFile; };
    QCoro::waitFor(viewModel->performBucketDownload(summaryOfBucket, true));
    // The save panel proposes the bucket's name as a zip archive.
    ASSERT_EQ(prompter->saveFileRequests.size(), 1u);
    const SaveFileRequest& asked = prompter->saveFileRequests.front();
    EXPECT_EQ(asked.title, QStringLiteral("Save zip file"));
    EXPECT_EQ(asked.proposedName, QString::fromStdString(bucket) + QStringLiteral(".zip"));
    EXPECT_EQ(asked.nameFilter, QStringLiteral("Zip archives (*.zip)"));
    EXPECT_EQ(asked.defaultSuffix, QStringLiteral("zip"));
    // The bucket now holds five objects, but the toast counts four because the "photos/" marker is
    // left out.
    EXPECT_EQ(messagesOf("Creating zip"), std::vector<std::string>{bucket + " (4 files)"});
    EXPECT_EQ(lastToast().title, "Bucket downloaded");
    // For a zip the toast points to the archive itself, where the folder download pointed to the
    // bucket's folder.
    EXPECT_EQ(lastKeyed[toastKey].finderURL, QUrl::fromLocalFile(QString::fromStdString(zipFile.string())));
    EXPECT_TRUE(viewModel->transfers().activeDownloadSessions().empty());

    EXPECT_EQ(zipEntries(zipFile), expected);
    // The staging folder goes, after the run.
    const auto stagingLeft = [] {
        // The temporary folder is this test's private one, so a staging folder found here can only
        // come from this test and not from another process on the machine.
        for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
            if (entry.path().filename().string().starts_with("FerrowynBucketZip-"))
                return true;
        return false;
    };
    waitUntil([&] { return !stagingLeft(); });
    EXPECT_FALSE(stagingLeft());
}

// "As zip" into the download folder, where no save panel asks: an archive of the same name there is
// kept, the new one takes the next free numbered name, and the completion says so; each later run
// keeps both again. An archive whose destination the user chose in the panel replaces the file there,
// as the panel asked.
TEST_F(DownloadsTest, AZipIntoTheDownloadFolderKeepsAnArchiveOfTheSameNameAndSaysSo) {
    const std::string bucket =
        bucketWith({"caf\xc3\xa9/r\xc3\xa9sum\xc3\xa9.txt", "\xe5\x86\x99\xe7\x9c\x9f.txt"});
    const S3BucketSummary summaryOfBucket{bucket, std::nullopt};
    // Settings are read as a copy, changed and handed back whole. The other values stay as they
    // were, and nothing takes effect before setSettings.
    AppSettings changed = settings->settings();
    changed.general.showSelectFolderDialog = false;
    changed.general.defaultDownloadFolder = destination.string();
    settings->setSettings(changed);
    // With the panel switched off, being asked is itself the failure. ADD_FAILURE does not end the
    // test, so the handler still has to return an answer.
    prompter->onSaveFile = [](const SaveFileRequest&) -> std::optional<fs::path> {
        ADD_FAILURE() << "no panel is shown for the download folder";
        return std::nullopt;
    };
    // The archive already there carries exactly the name the download would take first, which
    // forces the choice of a numbered name.
    const fs::path existing = destination / (bucket + ".zip");
    std::ofstream(existing) << "an archive the user keeps";
    const std::map<std::string, std::string> expected{
        {bucket + "/caf\xc3\xa9/r\xc3\xa9sum\xc3\xa9.txt", bytesFor("caf\xc3\xa9/r\xc3\xa9sum\xc3\xa9.txt")},
        {bucket + "/\xe5\x86\x99\xe7\x9c\x9f.txt", bytesFor("\xe5\x86\x99\xe7\x9c\x9f.txt")}};
    const QString toastKey = QString::fromStdString("bucket-" + bucket);

    struct Run {
        std::string placedAs;
    };
    // The two rounds build on each other. In the first, only "<bucket>.zip" is taken, so the new
    // archive becomes "(2)". In the second, "(2)" is taken as well, so the result is "(3)".
    // Changing the order or clearing the folder between them would break the expected names.
    for (const Run& run : {Run{bucket + " (2).zip"}, Run{bucket + " (3).zip"}}) {
        QCoro::waitFor(viewModel->performBucketDownload(summaryOfBucket, true));
        EXPECT_EQ(lastToast().title, "Bucket downloaded");
        // Checked after each run, so a download that overwrote the user's archive and then also
        // made a numbered one would still be caught.
        EXPECT_EQ(readFile(existing), "an archive the user keeps");
        EXPECT_EQ(zipEntries(destination / run.placedAs), expected) << run.placedAs;
        EXPECT_EQ(lastToast().message,
                  bucket + "\nKept the existing " + bucket + ".zip; this archive is " + run.placedAs);
        EXPECT_EQ(lastKeyed[toastKey].finderURL,
                  QUrl::fromLocalFile(QString::fromStdString((destination / run.placedAs).string())));
    }

    // Chosen in the save panel, which asked: the file there is replaced.
    changed.general.showSelectFolderDialog = true;
    settings->setSettings(changed);
    prompter->onSaveFile = [&](const SaveFileRequest&) -> std::optional<fs::path> { return existing; };
    QCoro::waitFor(viewModel->performBucketDownload(summaryOfBucket, true));
    EXPECT_EQ(lastToast().title, "Bucket downloaded");
    // The message is the bucket's name alone: replacing a file the user picked in the panel is not
    // reported as keeping or renaming anything.
    EXPECT_EQ(lastToast().message, bucket);
    EXPECT_EQ(zipEntries(existing), expected);
}

TEST_F(DownloadsTest, ABucketDownloadStartedAgainIsTheOneThatCancelStops) {
    std::vector<std::string> keys;
    for (int i = 0; i < 20; ++i)
        keys.push_back("again/f" + std::to_string(i) + ".bin");
    const std::string bucket = bucketWith(keys, 65536);
    const fs::path zipFile = fs::path(temp.path().toStdString()) / "sandbox" / "again.zip";
    prompter->onSaveFile = [&](const SaveFileRequest&) -> std::optional<fs::path> {
        return zipFile;
    };
    // Both forms of a bucket download use this one key. The folder download and the zip download
    // started after it are told apart by their job kind, and a cancel by key has to reach the one
    // that is running.
    const std::string key = "bucket-" + bucket;
    // Cancel is pressed as soon as the archive is being made.
    bool pressed = false;
    bool stagingPrivate = false;
    NotificationManager* manager = viewModel->notificationManager();
    // This slot runs inside the emission of the signal, so Cancel arrives at the very moment the
    // "Creating zip" toast appears. Polling from the test body could miss that short stage.
    QObject::connect(manager, &NotificationManager::notificationsChanged, manager, [&] {
        for (const NotificationItem& item : manager->notifications())
            if (!pressed && item.title == "Creating zip") {
                // Set before the cancel, because cancelling changes the notifications and so
                // enters this slot again. With the flag still false, the nested call could press
                // Cancel a second time.
                pressed = true;
                // The staged files are nobody else's to read.
                const std::shared_ptr<Job> zip = viewModel->jobs()->find(JobKind::zipDownload, key);
                // Sessions are keyed by the job's address, so the job is looked up first by its
                // kind and key. The steps below go from one check to the next and leave the flag
                // false if no session or folder is found.
                const auto session = viewModel->transfers().activeDownloadSessions().find(zip.get());
                stagingPrivate = session != viewModel->transfers().activeDownloadSessions().end() &&
                                 session->second.temporaryFolder &&
                                 fs::status(*session->second.temporaryFolder).permissions() == fs::perms::owner_all;
                viewModel->cancelDownload(key);
                // Leaves at once: the list being walked may have changed during the cancel, so the
                // loop must not go on with it.
                return;
            }
    });
    // The folder form is started first and replaced by the zip form before the event loop has run.
    // Only the second start can produce the "Creating zip" toast that the slot waits for.
    viewModel->downloadBucket(S3BucketSummary{bucket, std::nullopt}, false); // "As folder"
    viewModel->downloadBucket(S3BucketSummary{bucket, std::nullopt}, true);  // then "As zip"
    // Cancel takes the download off the registry at once; the run then unwinds and puts the progress away.
    waitUntil([&] {
        return viewModel->runningDownloads().empty() &&
               viewModel->transfers().activeDownloadSessions().empty() && !viewModel->isProcessingFiles();
    });
    ASSERT_TRUE(pressed);
    EXPECT_TRUE(stagingPrivate);
    // Neither of the two starts may report completion: the first was replaced and the second
    // cancelled.
    EXPECT_TRUE(messagesOf("Bucket downloaded").empty());
    EXPECT_FALSE(messagesOf("Download cancelled").empty());
    EXPECT_FALSE(fs::exists(zipFile));
    EXPECT_FALSE(viewModel->isProcessingFiles());
}

TEST_F(DownloadsTest, ABucketOfManySmallFilesArrivesWhole) {
    const std::string bucket = makeBucket("dl");
    // Many tiny objects put the weight on the number of files and not on their size. A file that
    // is lost, doubled or misnamed among the 600 shows in the map comparison below.
    const std::vector<std::string> keys = numberedKeys("many/", 600);
    fill(bucket, keys);
    QCoro::waitFor(
        viewModel->performBucketDownload(S3BucketSummary{bucket, std::nullopt}, false));
    std::map<std::string, std::string> expected;
    for (const std::string& key : keys)
        expected[bucket + "/" + key] = "x";
    EXPECT_EQ(filesBelow(destination), expected);
    EXPECT_EQ(lastToast().title, "Bucket downloaded");
}

// The bytes of every file below `folder`, whatever its name.
std::multiset<std::string> contentsBelow(const fs::path& folder) {
    // A multiset keeps two files with equal bytes as two entries, so a lost copy is noticed.
    // Dropping the names lets a test require that all the bytes survived without fixing which of
    // two colliding keys got the plain name.
    std::multiset<std::string> contents;
    for (const auto& [path, bytes] : filesBelow(folder))
        contents.insert(bytes);
    return contents;
}

TEST_F(DownloadsTest, KeysOfOneLocalNameEachKeepTheirFileAndExistingFilesAreCounted) {
    // "dup/x.txt" and "dup//x.txt" map to one local path; an older "dup/y.txt" is in the destination.
    bucketWith({"dup/x.txt", "dup//x.txt", "dup/y.txt"});
    fs::create_directories(destination / "dup");
    // This file was there before the run, so it counts as replaced. Two keys that meet within the
    // run must instead both be kept, one of them under a new name.
    std::ofstream(destination / "dup" / "y.txt") << "an older file";
    download({listed("dup/")});

    EXPECT_EQ(contentsBelow(destination),
              (std::multiset<std::string>{bytesFor("dup/x.txt"), bytesFor("dup//x.txt"), bytesFor("dup/y.txt")}));
    const std::map<std::string, std::string> written = filesBelow(destination);
    // Both names must exist, the number being placed before the extension. The contents check
    // above already proved that the two files hold the two different objects.
    EXPECT_TRUE(written.contains("dup/x.txt"));
    EXPECT_TRUE(written.contains("dup/x (2).txt"));
    EXPECT_EQ(lastToast().title, "Files downloaded");
    EXPECT_NE(lastToast().message.find("Replaced 1 existing file"), std::string::npos) << lastToast().message;
    // The first part of the sentence names the key that was renamed, which may be either of the
    // two, so the text is checked around it and not as a whole.
    EXPECT_NE(lastToast().message.find("Renamed 1 file: "), std::string::npos) << lastToast().message;
    EXPECT_NE(lastToast().message.find(" as dup/x (2).txt"), std::string::npos) << lastToast().message;
}

TEST_F(DownloadsTest, ABucketOfKeysWithOneLocalNameKeepsEveryObjectAsFolderAndAsZip) {
    // "/abs.txt" loses its leading slash on disk and so meets "abs.txt" at one local path.
    const std::string bucket = bucketWith({"abs.txt", "/abs.txt", "keep.txt"});
    const S3BucketSummary summaryOfBucket{bucket, std::nullopt};
    fs::create_directories(destination / bucket);
    std::ofstream(destination / bucket / "keep.txt") << "an older file";

    QCoro::waitFor(viewModel->performBucketDownload(summaryOfBucket, false));
    const std::multiset<std::string> every{bytesFor("abs.txt"), bytesFor("/abs.txt"), bytesFor("keep.txt")};
    EXPECT_EQ(contentsBelow(destination / bucket), every);
    EXPECT_EQ(lastToast().title, "Bucket downloaded");
    // The message has three lines in a fixed order: the bucket, the replaced count for the older
    // keep.txt, then the renamed file. The start and the end are checked apart because the key in
    // the middle may be either twin.
    EXPECT_TRUE(lastToast().message.starts_with(bucket + "\nReplaced 1 existing file\nRenamed 1 file: "))
        << lastToast().message;
    EXPECT_TRUE(lastToast().message.ends_with(" as abs (2).txt")) << lastToast().message;
    EXPECT_TRUE(filesBelow(destination / bucket).contains("abs (2).txt"));

    const fs::path zipFile = fs::path(temp.path().toStdString()) / "sandbox" / "twins.zip";
    prompter->onSaveFile = [&](const SaveFileRequest&) -> std::optional<fs::path> { return zipFile; };
    QCoro::waitFor(viewModel->performBucketDownload(summaryOfBucket, true));
    EXPECT_EQ(lastToast().title, "Bucket downloaded");
    // The entries' bytes are compared without their names, for the same reason as on disk: each
    // object must be in the archive, whichever twin was renamed.
    std::multiset<std::string> archived;
    for (const auto& [name, bytes] : zipEntries(zipFile))
        archived.insert(bytes);
    EXPECT_EQ(archived, every);
    EXPECT_NE(lastToast().message.find("Renamed 1 file: "), std::string::npos) << lastToast().message;
}

TEST_F(DownloadsTest, AZipOfHostileAndTwinNamesSaysWhatWasRenamed) {
    // Three kinds of trouble in five keys: backslashes that some systems read as folder
    // separators, two paths that differ only in upper and lower case, and an accented name written
    // once as one character and once as a letter with a combining accent.
    const std::vector<std::string> keys{"evil\\..\\..\\outside\\x.txt", "Case/A.txt", "case/a.txt",
                                        "caf\xc3\xa9.txt", "cafe\xcc\x81.txt"};
    const std::string bucket = bucketWith(keys);
    const fs::path zipFile = fs::path(temp.path().toStdString()) / "sandbox" / "hostile.zip";
    prompter->onSaveFile = [&](const SaveFileRequest&) -> std::optional<fs::path> { return zipFile; };
    QCoro::waitFor(viewModel->performBucketDownload(S3BucketSummary{bucket, std::nullopt}, true));

    EXPECT_EQ(lastToast().title, "Bucket downloaded");
    const std::map<std::string, std::string> entries = zipEntries(zipFile);
    std::multiset<std::string> archived;
    for (const auto& [name, bytes] : entries) {
        archived.insert(bytes);
        // An entry name must not hold a backslash, since an unpacking program may take it as a
        // separator and so turn one odd name into a path with ".." parts.
        EXPECT_EQ(name.find('\\'), std::string::npos) << name;
    }
    std::multiset<std::string> expected;
    for (const std::string& key : keys)
        expected.insert(bytesFor(key));
    EXPECT_EQ(archived, expected);
    // The backslash key has to change, and so does one of each pair of twins: 1 + 1 + 1 = 3. The
    // Linux file system could keep the twins apart, so the names must also be compared the way
    // other systems would.
    EXPECT_NE(lastToast().message.find("Renamed 3 files: "), std::string::npos) << lastToast().message;
}

// A server whose continuation tokens come back (two taking turns) would keep the listing going for
// ever: the bucket download ends with a plain error after the pages served. No server answers like
// that on demand, so the loopback responder plays it.
TEST_F(DownloadsTest, ABucketListingWhoseTokensComeBackEndsWithAnError) {
    LoopbackResponder responder;
    // Each page brings a new key, so it looks like progress, while the tokens alternate between
    // "t0" and "t1". Forty replies are queued so that a listing that went on would be served and
    // show up in the request count.
    for (int i = 0; i < 40; ++i) {
        LoopbackResponder::Reply reply;
        reply.headers = {{"Content-Type", "application/xml"}};
        reply.body = R"(<?xml version="1.0" encoding="UTF-8"?><ListBucketResult><Name>loop</Name>)"
                     R"(<IsTruncated>true</IsTruncated><KeyCount>1</KeyCount><Contents><Key>k)" +
                     std::to_string(i) +
                     R"(</Key><Size>1</Size><LastModified>2024-01-01T00:00:00.000Z</LastModified></Contents>)"
                     R"(<NextContinuationToken>t)" +
                     std::to_string(i % 2) + R"(</NextContinuationToken></ListBucketResult>)";
        responder.enqueue(reply);
    }
    connection.credentials.endpoint = responder.endpoint();
    makeCurrent(*viewModel, connection);
    QCoro::waitFor(viewModel->performBucketDownload(S3BucketSummary{"loop", std::nullopt}, false));

    // The first page hands out t0, the second t1, and the third t0 again. That token has been
    // seen, so the listing stops after three requests.
    EXPECT_EQ(responder.requestCount(), 3u);
    EXPECT_EQ(lastToast().title, "Download failed");
    EXPECT_EQ(lastToast().message, "Invalid response: The server repeated the same page of the listing.");
    EXPECT_FALSE(viewModel->isProcessingFiles());
    // A failed listing must also drop its session, or the application would still believe that a
    // download is running.
    EXPECT_TRUE(viewModel->transfers().activeDownloadSessions().empty());
}

// The file list runs one selection download at a time: a second start stops the first (its own job
// alone), and the first one's end leaves the second running until it is done.
TEST_F(DownloadsTest, ASecondStartFromTheFileListStopsTheFirstWhoseEndLeavesTheSecondAlone) {
    const std::string bucket = bucketWith({"docs/a.txt", "docs/b.txt", "c.txt"});
    // Taken before the connection is switched, so that the same entries can be opened again
    // through the proxy without another listing.
    const std::vector<S3ObjectSummary> listing = viewModel->objects().vector();
    HoldingProxy proxy(server().endpoint());
    connection.credentials.endpoint = proxy.endpoint();
    makeCurrent(*viewModel, connection);
    open(bucket, listing);
    // Requests are matched by method, bucket and key. Holding one request of each download keeps
    // both unfinished for as long as the test needs, with no reliance on timing.
    const int heldFirst = proxy.hold(HoldingProxy::objectRequest("GET", bucket, "docs/a.txt"));
    const int heldSecond = proxy.hold(HoldingProxy::objectRequest("GET", bucket, "c.txt"));

    // The 5 is passed in by the caller and shows in the job's title, although the selection comes
    // to two files, one of them chosen twice.
    viewModel->startFileDownload({listed("docs/a.txt"), listed("docs/")}, 5, false);
    const std::shared_ptr<Job> first = viewModel->transfers().fileListDownload();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind(), JobKind::fileDownload);
    EXPECT_EQ(first->title(), QStringLiteral("Downloading 5 files")); // the count it was given
    waitUntil([&] { return proxy.heldCount(heldFirst) == 1; });
    ASSERT_EQ(proxy.heldCount(heldFirst), 1u);

    viewModel->startFileDownload({listed("c.txt")}, 1, false);
    const std::shared_ptr<Job> second = viewModel->transfers().fileListDownload();
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    // Separate keys give the two jobs separate toasts. If they shared one, the end of the first
    // would overwrite or remove the progress of the second.
    EXPECT_NE(first->key(), second->key());
    EXPECT_TRUE(first->isStoppedByUser());
    EXPECT_TRUE(first->requestsStopped());
    EXPECT_FALSE(second->requestsStopped());
    // The first job's request is still held at the proxy, so it can finish only if the stop
    // abandons the request instead of waiting for its answer.
    waitUntil([&] { return first->isFinished(); });
    ASSERT_TRUE(first->isFinished());
    // The outcome is "stopped", not "failed": an abandoned request is no error when the user
    // caused it.
    EXPECT_EQ(first->outcome()->kind, JobOutcome::Kind::stopped);
    // The first one's end leaves the second running.
    EXPECT_EQ(viewModel->transfers().fileListDownload(), second);
    EXPECT_FALSE(second->isFinished());
    EXPECT_TRUE(viewModel->hasActiveDownloads());

    waitUntil([&] { return proxy.heldCount(heldSecond) == 1; });
    proxy.release(heldSecond);
    waitUntil([&] { return second->isFinished(); });
    ASSERT_TRUE(second->isFinished());
    EXPECT_EQ(second->outcome()->kind, JobOutcome::Kind::done);
    // A finished job is no longer found in the tracker, though the pointer kept here still lets
    // its outcome be read.
    EXPECT_EQ(viewModel->jobs()->find(JobKind::fileDownload, second->key()), nullptr);
    EXPECT_TRUE(viewModel->runningDownloads().empty());
    EXPECT_EQ(readFile(destination / "c.txt"), bytesFor("c.txt"));
    EXPECT_FALSE(viewModel->isProcessingFiles());
    proxy.releaseAll();
}

// A bucket whose keys cannot all be written here fails with the reason, as a folder and as a zip,
// while another file is still in flight: the failure stops the job's own requests, and the toast says
// what failed, never that the download was cancelled.
TEST_F(DownloadsTest, ABucketWhoseKeysCannotBeWrittenHereFailsWithTheReason) {
    const std::string tooLong = "A part of the object path is too long for this file system.";
    std::string accented;
    // Each character takes two bytes, so 130 of them make 260 bytes. A check that counted
    // characters would accept the name, but the file system's limit counts bytes.
    for (int i = 0; i < 130; ++i)
        accented += "\xc3\xa9"; // 260 bytes in 130 characters
    // One kind of key that cannot be written, with the messages that count as a correct
    // explanation. Several are allowed where the order in which two files arrive decides which
    // system error is met.
    struct Case {
        std::string what;
        std::vector<std::string> keys;     // besides "0held.bin", which is listed first and held
        std::vector<std::string> reasons;  // the toast's message is one of these
    };
    const std::vector<Case> cases{
        // "d" is downloaded as a file where "d/e.txt" needs its folder: whichever comes first, the
        // other cannot be made.
        {"a file named as another key's folder", {"d", "d/e.txt"},
         {"Couldn't create the file.", "Not a directory", "File exists"}},
        {"a 256-byte name", {std::string(256, 'n')}, {tooLong}},
        {"a name of 130 \xc3\xa9", {accented}, {tooLong}},
    };
    HoldingProxy proxy(server().endpoint());
    connection.credentials.endpoint = proxy.endpoint();
    makeCurrent(*viewModel, connection);
    std::vector<std::shared_ptr<Job>> ended;
    // Collects the jobs as they end. The run is over when the checks happen and its job has left
    // the tracker, so this signal is how the test gets hold of it.
    QObject::connect(viewModel->jobs(), &JobTracker::jobFinished, viewModel.get(),
                     [&](const std::shared_ptr<Job>& job) { ended.push_back(job); });
    for (const Case& c : cases) {
        // Both forms are run for each case, with a new bucket and an emptied destination, so
        // nothing written in one round can influence the next.
        for (const bool asZip : {false, true}) {
            SCOPED_TRACE(c.what + (asZip ? " as a zip" : " as a folder"));
            const std::string bucket = makeBucket("dl");
            put(bucket, "0held.bin", bytesFor("0held.bin"));
            for (const std::string& key : c.keys)
                put(bucket, key, bytesFor(key));
            fs::remove_all(destination);
            fs::create_directories(destination);
            const fs::path zipFile = destination / (bucket + ".zip");
            prompter->onSaveFile = [&](const SaveFileRequest&) -> std::optional<fs::path> { return zipFile; };
            // "0held.bin" stays in flight while the other key fails. That sets the case apart from
            // a simple failure: there is still a request to stop when the error occurs.
            proxy.hold(HoldingProxy::objectRequest("GET", bucket, "0held.bin"));
            toasts.clear();
            ended.clear();

            // Ends with "0held.bin" still held: the failure stopped it.
            QCoro::waitFor(viewModel->performBucketDownload(S3BucketSummary{bucket, std::nullopt}, asZip));
            // Released only after the run has ended. Had the run waited for the held file, the
            // call above could not have returned.
            proxy.releaseAll();

            ASSERT_EQ(ended.size(), 1u);
            EXPECT_EQ(ended.front()->kind(), asZip ? JobKind::zipDownload : JobKind::bucketDownload);
            ASSERT_TRUE(ended.front()->outcome());
            EXPECT_EQ(ended.front()->outcome()->kind, JobOutcome::Kind::failed);
            // The failure cancels the job's own requests internally, but the job must not count as
            // stopped by the user, since that would turn the error into a "Download cancelled"
            // toast.
            EXPECT_FALSE(ended.front()->isStoppedByUser());
            EXPECT_EQ(lastToast().title, "Download failed");
            // The whole message must equal one of the accepted reasons; a general text that merely
            // contains one does not pass.
            EXPECT_NE(std::find(c.reasons.begin(), c.reasons.end(), lastToast().message), c.reasons.end())
                << lastToast().message;
            EXPECT_TRUE(messagesOf("Download cancelled").empty());
            EXPECT_TRUE(messagesOf("Bucket downloaded").empty());
            EXPECT_FALSE(fs::exists(zipFile));
            EXPECT_FALSE(fs::exists(destination / bucket / "0held.bin")) << "the held file was stopped";
        }
    }
    EXPECT_TRUE(viewModel->runningDownloads().empty());
    EXPECT_FALSE(viewModel->isProcessingFiles());
}

// Two buckets downloading at once, each with a file held at the proxy: Stop on one's toast stops
// that one alone, and the other completes with its own toast.
TEST_F(DownloadsTest, TwoBucketDownloadsAtOnceStopOnlyTheOneStopped) {
    HoldingProxy proxy(server().endpoint());
    connection.credentials.endpoint = proxy.endpoint();
    makeCurrent(*viewModel, connection);
    // The same scenario runs for folders and for zips, which are separate job kinds but must be
    // equally independent of each other.
    for (const bool asZip : {false, true}) {
        SCOPED_TRACE(asZip ? "as zips" : "as folders");
        const std::string stopped = makeBucket("dl");
        const std::string kept = makeBucket("dl");
        for (const std::string& bucket : {stopped, kept}) {
            // The text includes the bucket's name, so equal keys in the two buckets hold different
            // bytes and a mix-up between the runs is visible.
            put(bucket, "a.txt", bytesFor(bucket + "/a.txt"));
            put(bucket, "held.txt", bytesFor(bucket + "/held.txt"));
        }
        fs::remove_all(destination);
        fs::create_directories(destination);
        // Both downloads ask through this one handler. Answering with the proposed name, which is
        // the bucket's name with ".zip", gives each its own archive.
        prompter->onSaveFile = [&](const SaveFileRequest& request) -> std::optional<fs::path> {
            return destination / request.proposedName.toStdString();
        };
        const int heldStopped = proxy.hold(HoldingProxy::objectRequest("GET", stopped, "held.txt"));
        const int heldKept = proxy.hold(HoldingProxy::objectRequest("GET", kept, "held.txt"));
        toasts.clear();

        viewModel->downloadBucket(S3BucketSummary{stopped, std::nullopt}, asZip);
        viewModel->downloadBucket(S3BucketSummary{kept, std::nullopt}, asZip);
        // With a file of each bucket held, neither download can finish before the stop, so the
        // result does not depend on which is faster.
        waitUntil([&] { return proxy.heldCount(heldStopped) == 1 && proxy.heldCount(heldKept) == 1; });
        ASSERT_EQ(proxy.heldCount(heldStopped), 1u);
        ASSERT_EQ(proxy.heldCount(heldKept), 1u);
        const JobKind kind = asZip ? JobKind::zipDownload : JobKind::bucketDownload;
        const std::shared_ptr<Job> first = viewModel->jobs()->find(kind, "bucket-" + stopped);
        const std::shared_ptr<Job> second = viewModel->jobs()->find(kind, "bucket-" + kept);
        ASSERT_TRUE(first);
        ASSERT_TRUE(second);
        EXPECT_NE(first->noticeId(), second->noticeId());
        EXPECT_TRUE(viewModel->hasActiveDownloads());
        EXPECT_EQ(viewModel->hasZipDownload(), asZip);

        // The person presses Stop on the first one's progress toast.
        std::function<void()> stop;
        for (const NotificationItem& item : viewModel->notificationManager()->notifications())
            if (item.id == first->noticeId() && item.type == NotificationType::progress)
                stop = item.onCancel;
        ASSERT_TRUE(stop);
        stop();
        EXPECT_TRUE(first->isStoppedByUser());
        // Checked straight after the press, before the event loop runs again, so a stop that
        // spread to the other job would be seen at once.
        EXPECT_FALSE(second->requestsStopped());
        waitUntil([&] { return first->isFinished(); });
        ASSERT_TRUE(first->isFinished());
        EXPECT_EQ(first->outcome()->kind, JobOutcome::Kind::stopped);
        EXPECT_FALSE(second->isFinished());

        // Only the kept bucket's file is released here. The stopped one had to finish with its
        // request still held, and its file stays held until the end of the round.
        proxy.release(heldKept);
        waitUntil([&] { return second->isFinished(); });
        ASSERT_TRUE(second->isFinished());
        EXPECT_EQ(second->outcome()->kind, JobOutcome::Kind::done);
        EXPECT_EQ(messagesOf("Bucket downloaded"), std::vector<std::string>{kept});
        // One cancelled toast for the stopped bucket and none for the kept one.
        EXPECT_EQ(messagesOf("Download cancelled").size(), 1u);
        const std::map<std::string, std::string> expected{{kept + "/a.txt", bytesFor(kept + "/a.txt")},
                                                          {kept + "/held.txt", bytesFor(kept + "/held.txt")}};
        if (asZip) {
            EXPECT_EQ(zipEntries(destination / (kept + ".zip")), expected);
            EXPECT_FALSE(fs::exists(destination / (stopped + ".zip")));
        } else {
            // Listed from inside the kept bucket's folder, because the stopped bucket may have
            // left whole files beside it. The prefix is then put back so that the result can be
            // compared with the map that also serves the zip form.
            std::map<std::string, std::string> written = filesBelow(destination / kept);
            std::map<std::string, std::string> keptFiles;
            for (const auto& [path, bytes] : written)
                keptFiles[kept + "/" + path] = bytes;
            EXPECT_EQ(keptFiles, expected);
            // What the stopped one wrote is whole.
            for (const auto& [path, bytes] : filesBelow(destination / stopped))
                EXPECT_EQ(bytes, bytesFor(stopped + "/" + path)) << path;
        }
        // Clears the holds of this round before the next one starts with new buckets.
        proxy.releaseAll();
        waitUntil([&] { return viewModel->runningDownloads().empty(); });
        EXPECT_TRUE(viewModel->runningDownloads().empty());
        EXPECT_FALSE(viewModel->isProcessingFiles());
    }
}

// getenv gives a null pointer for a variable that is not set, and a std::string must not be built
// from that. A missing variable therefore reads as empty.
std::string childEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The child: downloads one object into a folder and is killed once the first chunk is on disk.
TEST(DownloadKillChild, DISABLED_Run) {
    ASSERT_NE(guiApplication(), nullptr);
    // The connection is rebuilt from the environment, since this process shares nothing else with
    // the parent test.
    core::S3Credentials credentials;
    credentials.accessKeyId = childEnv("FERROWYN_KILL_CHILD_KEY");
    credentials.secretAccessKey = childEnv("FERROWYN_KILL_CHILD_SECRET");
    credentials.region = childEnv("FERROWYN_KILL_CHILD_REGION");
    credentials.endpoint = childEnv("FERROWYN_KILL_CHILD_ENDPOINT");
    // The user's home is the parent's, whose next start looks for what this process leaves.
    if (const char* state = std::getenv("FERROWYN_KILL_CHILD_STATE"))
        setenv("XDG_STATE_HOME", state, 1);
    // Created after XDG_STATE_HOME is set, so that the record of the staging file goes to the
    // parent's state folder, where the next start will look for it.
    S3Service service(credentials);
    service.downloadObjectToFile(childEnv("FERROWYN_KILL_CHILD_KEY_NAME"), childEnv("FERROWYN_KILL_CHILD_BUCKET"),
                                 std::nullopt, childEnv("FERROWYN_KILL_CHILD_FILE"), [](double fraction) {
                                     // Strictly between 0 and 1 means that some bytes have arrived
                                     // and the file is not complete. SIGKILL cannot be caught, so
                                     // no destructor or clean-up runs and the staging file stays
                                     // behind. If no such step were reported, the child would end
                                     // normally and the parent's status check would fail.
                                     if (fraction > 0.0 && fraction < 1.0)
                                         std::raise(SIGKILL);
                                 });
}

// The child of a zip download: its staging folder holds a copy of an object when it is killed.
TEST(ZipKillChild, DISABLED_Run) {
    // The folder comes from the application's own function, so its name and ownership marks are
    // the real ones that the clean-up has to recognise.
    const fs::path staging = makeZipStagingFolder();
    fs::create_directories(staging / "bucket" / "docs");
    std::ofstream(staging / "bucket" / "docs" / "copy.txt") << "a copy of an object";
    // Ends the process without unwinding, which leaves the staging folder as a crash would.
    std::raise(SIGKILL);
}

// What downloads of a process that was killed left goes at the next start, wherever it is: a
// download's staging file in a sub-folder of the folder it downloaded into, and a zip download's
// staging folder. A running process's staging and the user's own files stay.
TEST_F(DownloadsTest, WhatAKilledDownloadLeftBelowItsFolderAndAKilledZipsStagingGoAtTheNextStart) {
    const std::string bucket = bucketWith({"big.bin"}, 3 * 1048576);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const fs::path defaultFolder = fs::path(temp.path().toStdString()) / "default";
    // Several levels down and with names that are not ASCII, so the clean-up cannot succeed by
    // looking at the default folder's top level alone.
    const fs::path deep = defaultFolder / bucket / "caf\xc3\xa9" / "\xe5\x86\x99\xe7\x9c\x9f";
    fs::create_directories(deep);
    AppSettings changed = settings->settings();
    changed.general.defaultDownloadFolder = defaultFolder.string();
    settings->setSettings(changed);
    // Looks only at the folder itself and only at names ending in ".download", so the finished
    // file and other files there are ignored.
    const auto stagingFiles = [](const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".download")
                names.insert(entry.path().filename().string());
        return names;
    };
    const auto zipStagingFolders = [] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
            if (entry.path().filename().string().starts_with(zipStagingPrefix))
                names.insert(entry.path().filename().string());
        return names;
    };

    // 1. A download into the sub-folder, killed mid-file.
    auto [status, output] = killedDownload(bucket, "big.bin", deep / "big.bin");
    // The status is checked first: only a child that was really killed leaves the state the rest
    // of the test is about. Its output is printed on failure to show why it ended differently.
    ASSERT_EQ(status, 128 + SIGKILL) << output;
    const std::set<std::string> killed = stagingFiles(deep);
    ASSERT_EQ(killed.size(), 1u) << "the killed download left no staging file";

    // 2. A zip download killed while it stages the bucket's files.
    const std::set<std::string> before = zipStagingFolders();
    ProcessOptions quiet;
    quiet.captureOutput = true;
    std::tie(status, output) = Process::run(
        {self, "--gtest_also_run_disabled_tests", "--gtest_filter=ZipKillChild.DISABLED_Run"}, quiet);
    ASSERT_EQ(status, 128 + SIGKILL) << output;
    ASSERT_EQ(zipStagingFolders().size(), before.size() + 1) << "the killed zip left no staging folder";

    // What another running process has in flight, and the user's own files.
    Process other({"sleep", "600"}, {});
    // The id of a process that is really running. Names and markers that carry it must be treated
    // as in use by the clean-up.
    const int running = other.pid();
    // Built in the shape of a staging file's name: an identifier, the owner's process id and the
    // ".download" extension.
    const std::string live = "0F0E0D0C-0B0A-4908-8706-050403020100-" + std::to_string(running) + ".download";
    std::ofstream(deep / live) << "in flight";
    // Has the extension but not the rest of the shape. The next file has the shape but another
    // extension. Both must survive, so neither sign alone may be enough for a deletion.
    std::ofstream(deep / "notes.download") << "the user's";
    std::ofstream(deep / ("0F0E0D0C-0B0A-4908-8706-0504030201FF-" + std::to_string(running) + ".txt"))
        << "the user's";
    const fs::path liveZip =
        fs::temp_directory_path() / (std::string(zipStagingPrefix) + "of-a-running-process");
    fs::create_directories(liveZip / "bucket");
    // A zip staging folder names its owner in a marker file inside it, where a single staging file
    // carries the process id in its name.
    std::ofstream(liveZip / FolderOwner::markerName()) << running;
    std::ofstream(liveZip / "bucket" / "copy.txt") << "in flight";

    // 3. The next start.
    const std::set<std::string> kept{live, "notes.download"};
    // Runs the application's start-up work. The removal may go on after the call returns, so its
    // result is awaited below.
    QCoro::waitFor(viewModel->launchTask());
    const std::set<std::string> keptZip{liveZip.filename().string()};
    // Waits for both sets to match exactly. Leftovers that remain and live files that vanish are
    // equally wrong, and the checks after the wait show which it was.
    waitUntil([&] { return stagingFiles(deep) == kept && zipStagingFolders() == keptZip; });
    EXPECT_EQ(stagingFiles(deep), kept);
    EXPECT_EQ(zipStagingFolders(), keptZip);
    EXPECT_TRUE(fs::exists(liveZip / "bucket" / "copy.txt"));
    // Three files remain: the live staging file, "notes.download" and the ".txt" file. The last
    // one is not in the `kept` set, because that lambda lists only ".download" names.
    EXPECT_EQ(filesBelow(deep).size(), 3u);
    // The killed process's record went with its files; this one's own stays.
    for (const auto& record : fs::directory_iterator(core::stagingRecordsFolder()))
        EXPECT_EQ(record.path().filename().string(), std::to_string(::getpid()));
    // The sleeping process had to stay alive through the clean-up, since its id is what protects
    // the files above.
    other.stop();
    fs::remove_all(liveZip);
}

// A download killed with SIGKILL leaves its staging file; the next start (the default folder) and the
// next download into that folder (any other) remove it, and never another running process's.
TEST_F(DownloadsTest, AStagingFileOfAKilledDownloadGoesAtTheNextStartOrDownload) {
    const std::string bucket = bucketWith({"big.bin", "small.txt"}, 3 * 1048576);
    const auto stagingFiles = [](const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".download")
                names.push_back(entry.path().filename().string());
        return names;
    };
    const auto killedDownloadInto = [&](const fs::path& folder) {
        fs::create_directories(folder);
        const auto [status, output] = killedDownload(bucket, "big.bin", folder / "big.bin");
        EXPECT_EQ(status, 128 + SIGKILL) << output;
        // At least one and not exactly one, because the default folder already holds this
        // process's own staging file when the killed download adds its own.
        EXPECT_GE(stagingFiles(folder).size(), 1u) << "the killed download left no staging file";
    };
    // A running process's staging file (this one's) is its download in progress.
    const fs::path defaultFolder = fs::path(temp.path().toStdString()) / "default";
    fs::create_directories(defaultFolder);
    // Carries this process's id, so the clean-up has to read it as a download that is still going
    // on and leave it.
    const std::string mine = "0F0E0D0C-0B0A-4908-8706-050403020100-" + std::to_string(::getpid()) + ".download";
    std::ofstream(defaultFolder / mine) << "in flight";

    // The next start sweeps the default download folder.
    killedDownloadInto(defaultFolder);
    AppSettings changed = settings->settings();
    changed.general.defaultDownloadFolder = defaultFolder.string();
    settings->setSettings(changed);
    // Calls the clean-up step by itself, after the setting is in place, since the setting tells it
    // where to look.
    viewModel->removeStaleDownloadStagingFiles();
    // Two files are there before the sweep, the killed download's and this process's own, so a
    // count of one means the leftover is gone. The next check makes sure the right one stayed.
    waitUntil([&] { return stagingFiles(defaultFolder).size() == 1; });
    EXPECT_EQ(stagingFiles(defaultFolder), std::vector<std::string>{mine});

    // The next download into another folder sweeps that folder.
    killedDownloadInto(destination);
    // An ordinary download into the folder is enough to clear the leftover. No start-up step runs
    // between the kill and this download.
    download({listed("small.txt")});
    EXPECT_EQ(lastToast().title, "File downloaded");
    EXPECT_TRUE(stagingFiles(destination).empty());
    // The killed download left nothing under the name "big.bin" either: an unfinished file is not
    // visible under its final name.
    EXPECT_EQ(filesBelow(destination), (std::map<std::string, std::string>{
                                           {"small.txt", bytesFor("small.txt", 3 * 1048576)}}));
}

// A key and the exact message with which its download must be refused.
struct HostileCase {
    std::string key;
    std::string message;
};

TEST_F(DownloadsTest, TheDefaultFolderIsAFullPathWithTildeForHomeNeverARelativeOne) {
    const std::string bucket = bucketWith({"a.txt"});
    AppSettings changed = settings->settings();
    changed.general.showSelectFolderDialog = false;
    // The tilde must be resolved to the home folder by the application. No shell is involved here
    // that would do it.
    changed.general.defaultDownloadFolder = "~/ferrowyn-fetched";
    settings->setSettings(changed);
    download({listed("a.txt")});
    const fs::path home = QDir::homePath().toStdString();
    EXPECT_EQ(readFile(home / "ferrowyn-fetched" / "a.txt"), bytesFor("a.txt"));
    EXPECT_EQ(lastToast().title, "File downloaded");
    fs::remove_all(home / "ferrowyn-fetched");

    // A relative folder is refused, and nothing is written below the working folder.
    changed.general.defaultDownloadFolder = "ferrowyn-relative";
    settings->setSettings(changed);
    download({listed("a.txt")});
    // A relative path would depend on the folder the program happened to be started in, so the
    // refusal is checked by looking for the folder there as well as by the toast.
    EXPECT_FALSE(fs::exists(fs::current_path() / "ferrowyn-relative"));
    EXPECT_EQ(lastToast().title, "Download failed");
    EXPECT_EQ(lastToast().message,
              "The download folder \u201c" "ferrowyn-relative\u201d is not a full path. Choose a folder in Settings.");
    // A bucket download reads the same setting on its own route and has to refuse it too. It
    // returns at once, hence the wait.
    viewModel->downloadBucket(S3BucketSummary{bucket, std::nullopt}, false);
    waitUntil([&] { return viewModel->runningDownloads().empty(); });
    EXPECT_FALSE(fs::exists(fs::current_path() / "ferrowyn-relative"));
    EXPECT_EQ(lastToast().title, "Download failed");
}

// The download panel opens at the download folder of the settings; while that is not made yet, where
// the last download was chosen, else where the folder would be made; never where the last upload was
// chosen from.
TEST_F(DownloadsTest, TheDownloadPanelOpensAtTheSettingsFolder) {
    bucketWith({"a.txt"});
    // The remembered folders are shared by the whole process, so what an earlier test picked has
    // to be cleared before the expected folders can be relied on. The reset at the end does the
    // same for later tests.
    FilePickerFolder::reset();
    const fs::path uploads = destination.parent_path() / "uploads";
    fs::create_directories(uploads);
    // Plants the folder of an earlier upload. None of the cases expects it, so a panel that opened
    // there would fail.
    FilePickerFolder::remember(QString::fromStdString((uploads / "picked.txt").string()));
    std::vector<std::string> openedAt;
    std::optional<fs::path> answer;
    prompter->onFolder = [&](const FolderRequest& request) -> std::optional<fs::path> {
        EXPECT_EQ(request.title, QStringLiteral("Choose download destination"));
        EXPECT_EQ(request.acceptLabel, QStringLiteral("Choose"));
        openedAt.push_back(request.initialFolder);
        // Hands out the prepared answer once and clears it, so a second, unexpected question would
        // be answered as cancelled.
        return std::exchange(answer, std::nullopt);
    };
    const fs::path chosen = destination.parent_path() / "fetched";
    const fs::path picked = destination.parent_path() / "picked";
    fs::create_directories(chosen);
    fs::create_directories(picked);
    // One step of the sequence: the setting, the folder the panel must open at, and what the
    // person then picks, where nothing means closing the panel.
    struct Case {
        fs::path setting;
        fs::path opensAt;
        std::optional<fs::path> answer; // what the person then picks
    };
    // The order is part of the test, because what is picked in one case is remembered for the next
    // ones. The second and fourth cases have the same setting, but the fourth opens at `picked`,
    // chosen in the third. The last shows that an existing settings folder still comes before that
    // memory.
    const std::vector<Case> cases = {
        {chosen, chosen, std::nullopt},                                // made already
        {chosen / "not" / "yet", chosen, std::nullopt},                // to be made: its nearest folder
        {chosen / ".." / "fetched" / "missing", chosen, picked},       // written with ".."; a folder picked
        {chosen / "not" / "yet", picked, std::nullopt},                // the last download's choice now
        {chosen, chosen, std::nullopt},                                // the setting's own folder still first
    };
    for (const Case& c : cases) {
        AppSettings changed = settings->settings();
        changed.general.showSelectFolderDialog = true;
        changed.general.defaultDownloadFolder = c.setting.string();
        settings->setSettings(changed);
        openedAt.clear();
        answer = c.answer;
        download({listed("a.txt")});
        // Exactly one question per download. Asserting this first also makes sure there is an
        // entry for the comparison that follows.
        ASSERT_EQ(openedAt.size(), 1u) << c.setting;
        EXPECT_EQ(fs::path(openedAt.front()), c.opensAt) << c.setting;
    }
    FilePickerFolder::reset();
}

TEST_F(DownloadsTest, HostileKeysAreRefusedAndNothingIsWrittenOutside) {
    const std::string bucket = bucketWith({"evil/first.txt"});
    const fs::path sandbox = destination.parent_path();
    const fs::path outside = sandbox / "outside";
    fs::create_directories(outside);
    const std::string unsafe = "The object path is unsafe.";
    // Covers parent and current folder parts, control characters, an overlong name and a link.
    // From the folder "evil", "evil/a/../../../x" would climb to the sandbox itself and land
    // beside the destination.
    const std::vector<HostileCase> cases{
        {"evil/../x", unsafe},
        {"evil/a/../../../x", unsafe},
        {"evil/./x", unsafe},
        {"evil/..", unsafe},
        {"evil/new\nline", unsafe},
        {"evil/bell\x07", unsafe},
        {"evil/" + std::string(300, 'n'), "A part of the object path is too long for this file system."},
        {"evil/link/x", unsafe}, // evil/link is a symbolic link planted in the destination
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.key);
        // The destination is rebuilt for each case, with the link planted anew, so one case cannot
        // leave files that hide or cause another's failure.
        fs::remove_all(destination);
        fs::create_directories(destination / "evil");
        // A path through this link looks harmless as text, but writing to it would place the file
        // in `outside`. It can be found only by looking at the disk.
        fs::create_directory_symlink(outside, destination / "evil" / "link");
        // The listing names the hostile key; the key is refused before anything is asked of the server.
        std::vector<S3ObjectSummary> listing{summary("evil/"), listed("evil/first.txt"), summary(c.key, 5)};
        // The listing is made up for this case, with a hostile entry that was not uploaded. The
        // ordinary "evil/first.txt" beside it is real.
        open(bucket, listing);
        download({summary("evil/")});
        EXPECT_EQ(lastToast().title, "Download failed");
        EXPECT_EQ(lastToast().message, c.message);
        // The link's target must stay empty, and the sandbox must hold nothing but its two known
        // folders. Together they catch a write through the link and a climb out of the
        // destination.
        EXPECT_TRUE(fs::is_empty(outside));
        for (const auto& entry : fs::directory_iterator(sandbox))
            EXPECT_TRUE(entry.path() == destination || entry.path() == outside) << entry.path();
    }
    // "/abs" stays inside: its leading slash is dropped.
    fs::remove_all(destination);
    fs::create_directories(destination);
    put(bucket, "/abs", "absolute");
    open(bucket, listingOf(bucket));
    download({listed("/abs")});
    EXPECT_EQ(readFile(destination / "abs"), "absolute");
}

TEST_F(DownloadsTest, AFullDiskEndsTheRunAndKeepsTheOlderFile) {
    const fs::path small = fs::path(temp.path().toStdString()) / "small";
    fs::create_directories(small);
    // Mounting needs privileges that many environments do not give, so the test is skipped there.
    // The limit of one MiB is what makes the 2 MiB object below run out of space.
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    // Unmounts when the test body is left in whichever way, including an early return from an
    // assertion. It also comes before the fixture deletes the temporary tree, which could not
    // remove a folder still in use as a mount point.
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount(path.c_str()); }
    } unmount{small};
    // The folder panel's handler reads this member, so the download now goes to the small file
    // system.
    destination = small;
    std::ofstream(small / "big.bin") << "the older copy";
    bucketWith({"big.bin"}, 2 * 1048576);
    download({listed("big.bin")});

    EXPECT_EQ(lastToast().title, "Download failed");
    EXPECT_TRUE(lastToast().message.ends_with("No space left on device")) << lastToast().message;
    // The older file is untouched and no partial file is left beside it: the new bytes replace a
    // file only once they are complete.
    EXPECT_EQ(filesBelow(small), (std::map<std::string, std::string>{{"big.bin", "the older copy"}}));
}

TEST_F(DownloadsTest, TheUserActingWhileAFileIsInFlight) {
    const std::string first = bucketWith({"docs/a.txt", "docs/b.txt", "docs/c.txt"});
    const std::vector<S3ObjectSummary> firstListing = viewModel->objects();
    const std::string second = makeBucket("dl");
    // Same key, different bytes: if the run followed the user to the other bucket, the contents
    // would give it away.
    put(second, "docs/a.txt", "another bucket's file");
    // Every request goes through a proxy that can hold one.
    HoldingProxy proxy(server().endpoint());
    core::S3Credentials viaProxy = connection.credentials;
    viaProxy.endpoint = proxy.endpoint();
    connection.credentials = viaProxy;
    makeCurrent(*viewModel, connection);
    open(first, firstListing);
    // Matched by the end of the path, so the same file name would be held in whichever bucket it
    // was requested from.
    const int held = proxy.hold([](const HoldingProxy::Seen& seen) {
        return seen.method == "GET" && seen.path().ends_with("/docs/b.txt");
    });

    // The download starts; while docs/b.txt is held the user opens another bucket and selects in it.
    viewModel->startFileDownload({listed("docs/")}, 3, false);
    waitUntil([&] { return proxy.heldCount(held) == 1; });
    ASSERT_EQ(proxy.heldCount(held), 1u);
    // The user moves on while the run still has files to fetch. Bucket, listing and selection of
    // the view model now all differ from those the run started with.
    open(second, listingOf(second));
    viewModel->setSelectedObjectIdsForTesting(std::set<std::string>{"docs/a.txt"});
    proxy.release(held);
    waitUntil([&] { return viewModel->runningDownloads().empty(); });
    // The run keeps the bucket it started in.
    EXPECT_EQ(filesBelow(destination), (std::map<std::string, std::string>{
                                           {"docs/a.txt", bytesFor("docs/a.txt")},
                                           {"docs/b.txt", bytesFor("docs/b.txt")},
                                           {"docs/c.txt", bytesFor("docs/c.txt")},
                                       }));
    EXPECT_EQ(lastToast().title, "Files downloaded");

    // Starting again while a file is held replaces the first run, which leaves no partial file.
    fs::remove_all(destination);
    fs::create_directories(destination);
    open(first, firstListing);
    const int again = proxy.hold(
        [](const HoldingProxy::Seen& seen) {
            return seen.method == "GET" && seen.path().ends_with("/docs/b.txt");
        },
        1, HoldingProxy::Phase::afterServer);
    viewModel->startFileDownload({listed("docs/")}, 3, false);
    waitUntil([&] { return proxy.heldCount(again) == 1; });
    // A new start is made while the first run's request is still held, which stops the first run.
    // Releasing the request afterwards delivers an answer that nobody should use any more.
    viewModel->startFileDownload({listed("docs/a.txt")}, 1, false);
    proxy.release(again);
    waitUntil([&] { return viewModel->runningDownloads().empty(); });
    const std::map<std::string, std::string> written = filesBelow(destination);
    // A file selected directly lands under its last name part, so "docs/a.txt" becomes "a.txt".
    // Files of the replaced folder run sit below "docs/" instead, which is how the loop below
    // tells them apart.
    EXPECT_EQ(written.at("a.txt"), bytesFor("docs/a.txt"));
    for (const auto& [path, bytes] : written)
        if (path != "a.txt") {
            EXPECT_EQ(bytes, bytesFor(path)) << path << " is not whole";
        }
    EXPECT_FALSE(viewModel->isProcessingFiles());
}

TEST_F(DownloadsTest, AFileListedAsRestoringIsReadFromItsOwnBucketWhenTheUserMovesOnDuringTheCheck) {
    const std::string first = bucketWith({"doc.txt"});
    const std::string second = makeBucket("dl");
    put(second, "doc.txt", "another bucket's file");
    HoldingProxy proxy(server().endpoint());
    connection.credentials.endpoint = proxy.endpoint();
    makeCurrent(*viewModel, connection);
    // The listing saw it restoring: the server is asked again before it is read.
    S3ObjectSummary restoring = listed("doc.txt");
    // Only the summary says so; the object on the server is an ordinary one. When the server is
    // asked, it reports the object as readable and the download goes on.
    restoring.storageClass = "GLACIER";
    restoring.restoreInProgress = true;
    open(first, {restoring});
    // Holding the HEAD request stops the run between its check and its read, the gap in which the
    // user opens the other bucket.
    const int held = proxy.hold(HoldingProxy::objectRequest("HEAD", first, "doc.txt"));
    bool finished = false;
    // The lambda has no captures and takes what it needs as parameters. A coroutine keeps its
    // parameters in its own frame, whereas captures would live in this temporary lambda, which is
    // gone after the first suspension. The flag's pointer stays valid because the test waits for
    // it.
    [](S3ViewModel* model, S3ObjectSummary object, bool* finished) -> QCoro::Task<> {
        std::vector<S3ObjectSummary> items{std::move(object)};
        auto running = model->downloadObjects(std::move(items), std::nullopt, std::nullopt);
        co_await std::move(running);
        *finished = true;
    }(viewModel.get(), restoring, &finished);
    waitUntil([&] { return proxy.heldCount(held) == 1; });
    ASSERT_EQ(proxy.heldCount(held), 1u);
    open(second, listingOf(second));
    proxy.release(held);
    waitUntil([&] { return finished; });
    ASSERT_TRUE(finished);
    // The first bucket's bytes prove that the run kept its own bucket through the check and did
    // not take the one open afterwards.
    EXPECT_EQ(filesBelow(destination), (std::map<std::string, std::string>{{"doc.txt", bytesFor("doc.txt")}}));
    EXPECT_EQ(lastToast().title, "File downloaded");
}

TEST_F(DownloadsTest, QuittingDuringAZipDownloadIsGuardedAndCleansUp) {
    std::vector<std::string> keys;
    for (int i = 0; i < 30; ++i)
        keys.push_back("q/f" + std::to_string(i) + ".bin");
    const std::string bucket = bucketWith(keys, 1048576);
    prompter->onSaveFile = [this](const SaveFileRequest&) -> std::optional<fs::path> {
        return fs::path(temp.path().toStdString()) / "sandbox" / "q.zip";
    };
    // The adapter is what the application asks when it is about to quit. It is used here in place
    // of the window, so the prompt's conditions and wording can be checked directly.
    BrowserShellAdapter shell(*viewModel);
    EXPECT_FALSE(shell.hasActiveDownloads());
    viewModel->downloadBucket(S3BucketSummary{bucket, std::nullopt}, true);
    // One finished file shows that the zip run is under way, so its session and staging folder can
    // be read below.
    waitUntil([&] { return viewModel->processingCompletedFiles() >= 1; });
    // What the quit prompt asks, and its zip wording.
    EXPECT_TRUE(shell.hasActiveDownloads());
    EXPECT_TRUE(shell.hasZipDownload());
    EXPECT_EQ(shell.quitText(), QStringLiteral("If you quit now, the zip file will not be saved."));
    // Copied before the cancel, after which the session can no longer be asked for it.
    const fs::path staging = *viewModel->transfers().activeDownloadSessions().begin()->second.temporaryFolder;
    shell.cancelAllDownloads(); // "Quit"
    waitUntil([&] { return viewModel->runningDownloads().empty() && !viewModel->isProcessingFiles(); });
    // Files still in flight at the cancel may write into the staging folder once more; the run's end
    // removes it again.
    waitUntil([&] { return !fs::exists(staging); });
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(shell.hasActiveDownloads());
    EXPECT_FALSE(fs::exists(fs::path(temp.path().toStdString()) / "sandbox" / "q.zip"));

    // A deletion's progress is no download.
    viewModel->setIsProcessingFilesForTesting(true);
    // With no job running, the status text decides. The same "processing" flag counts as a
    // download for "Downloading" and not for "Deleting", so quitting during a deletion does not
    // ask about downloads.
    viewModel->setProcessingStatusForTesting(std::string("Deleting"));
    EXPECT_FALSE(viewModel->hasActiveDownloads());
    viewModel->setProcessingStatusForTesting(std::string("Downloading"));
    EXPECT_TRUE(viewModel->hasActiveDownloads());
    viewModel->setIsProcessingFilesForTesting(false);
}

// Opening in the default application

class OpenInDefaultAppTest : public DownloadsTest {
protected:
    // Adds to the download fixture a cache folder inside the test's own tree and a person who
    // answers the warning shown before a temporary copy is made. The alert's fixed parts are
    // checked wherever one appears, so the single tests need to look only at title, button and
    // message.
    void SetUp() override {
        DownloadsTest::SetUp();
        cacheBase = fs::path(temp.path().toStdString()) / "cache-base";
        AppSettings changed = settings->settings();
        changed.general.customTempDirectory = cacheBase.string();
        settings->setSettings(changed);
        prompter->onAlert = [this](const Alert& alert) {
            EXPECT_EQ(alert.objectName, QStringLiteral("temporaryDownloadAlert"));
            EXPECT_EQ(alert.suppressionText, QStringLiteral("Do not show this message again"));
            EXPECT_EQ(alert.buttons.size(), 2);
            EXPECT_EQ(alert.buttons.value(1), QStringLiteral("Cancel"));
            // Title and first button are joined into one string, as in "Open file|Open", so a test
            // can compare the whole sequence of questions in one step.
            alerts.push_back((alert.title + "|" + alert.buttons.value(0)).toStdString());
            alertMessages.push_back(alert.message.toStdString());
            // Button 0 goes ahead and button 1 is "Cancel". Both members are read when the
            // question comes, so a test can change its answer between two openings.
            return AlertAnswer{answer ? 0 : 1, tickDoNotShowAgain};
        };
    }

    void openObject(const std::string& key) { QCoro::waitFor(viewModel->openInDefaultApp(listed(key))); }

    // Set as the custom temporary directory; the cached copies are expected below it, in folders
    // for the cache, the connection and the bucket.
    fs::path cacheBase;
    std::vector<std::string> alerts;
    std::vector<std::string> alertMessages;
    // Whether the person ticks the box in the warning. It is passed along with either button.
    bool tickDoNotShowAgain = false;
    bool answer = true;
};

TEST_F(OpenInDefaultAppTest, TheDesktopsDefaultApplicationReceivesTheDownloadedCopy) {
    // A private desktop: text files open with an "application" that writes down the path it was given.
    const fs::path data = TempHome::current()->dataHome();
    const fs::path config = TempHome::current()->configHome();
    const fs::path record = fs::path(temp.path().toStdString()) / "opened-path";
    const fs::path opener = fs::path(temp.path().toStdString()) / "opener.sh";
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    // The script writes to a ".part" file and then renames it. The rename happens in one step, so
    // when the record exists it is complete, and the wait below cannot read half a path.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > " << record.string() << ".part && mv "
                          << record.string() << ".part " << record.string() << "\n";
    fs::permissions(opener, fs::perms::owner_all);
    // Desktop entry for the script: "%f" is replaced by a single file path, and the MIME type
    // makes it a candidate for text files. The file written next names it as the default for that
    // type.
    std::ofstream(data / "applications" / "ferrowyn-test-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" << opener.string()
        << " %f\nMimeType=text/plain;\n";
    std::ofstream(config / "mimeapps.list")
        << "[Default Applications]\ntext/plain=ferrowyn-test-opener.desktop\n";
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":0"); // the opener only looks at desktop entries when a display is named

    const std::string bucket = bucketWith({"notes/today.txt"});
    openObject("notes/today.txt");
    waitUntil([&] { return fs::exists(record); });
    // Restored before the first assertion that can end the test, so an early return does not leave
    // the changed variable behind.
    if (display.isNull())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", display);

    ASSERT_TRUE(fs::exists(record)) << "the default application was never started";
    // The script prints the path without a line break, so the record can be used as a path as it
    // stands.
    const fs::path given = readFile(record);
    // The cache path is made of the cache's folder, the connection, the bucket and then the key.
    // Equal keys of different buckets or connections therefore do not share a copy.
    EXPECT_EQ(given, cacheBase / "FerrowynDownloadCache" / connection.id.toString() / bucket / "notes" /
                         "today.txt");
    EXPECT_EQ(readFile(given), bytesFor("notes/today.txt"));
    EXPECT_EQ(alerts, std::vector<std::string>{"Open file|Open"});
    EXPECT_EQ(alertMessages.front(),
              "This will download the file to a temporary directory and then open it with the "
              "default application.\n\nYou can change this behavior later in Settings > General.");
    // Says what happened: the file went to its application, not only to the disk.
    EXPECT_EQ(lastToast().title, "File opened");
    EXPECT_EQ(lastToast().message, "\u201ctoday.txt\u201d opened in its application");
}

// The download of a copy to open is a download job of its own: quitting asks about it, and Stop on
// its toast ends it with "Download cancelled" and opens nothing.
TEST_F(OpenInDefaultAppTest, StoppingTheDownloadOfACopyOpensNothing) {
    std::vector<fs::path> opened;
    // Stands in for starting an application: it notes the file and reports success, so a test can
    // tell whether a copy would have been opened.
    viewModel->setOpenLocalFileForTesting([&](const fs::path& file) {
        opened.push_back(file);
        return true;
    });
    const std::string bucket = bucketWith({"report.csv"});
    const S3ObjectSummary object = listed("report.csv");
    const std::vector<S3ObjectSummary> listing = viewModel->objects().vector();
    HoldingProxy proxy(server().endpoint());
    connection.credentials.endpoint = proxy.endpoint();
    makeCurrent(*viewModel, connection);
    open(bucket, listing);
    const int held = proxy.hold(HoldingProxy::objectRequest("GET", bucket, "report.csv"));
    bool finished = false;
    // Started without waiting, because the test has to press Stop while the download is held. The
    // object is passed by value and so belongs to the coroutine; the flag outlives it because the
    // test waits for the end.
    [](S3ViewModel* model, S3ObjectSummary object, bool* finished) -> QCoro::Task<> {
        auto opening = model->openInDefaultApp(std::move(object));
        co_await std::move(opening);
        *finished = true;
    }(viewModel.get(), object, &finished);
    waitUntil([&] { return proxy.heldCount(held) == 1; });
    ASSERT_EQ(proxy.heldCount(held), 1u);
    // Exactly one job, found by its kind, since this download has no entry point of its own
    // through which the test could get it.
    const std::vector<std::shared_ptr<Job>> running = viewModel->jobs()->runningOf({JobKind::fileDownload});
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running.front()->title(), QStringLiteral("Opening file"));
    EXPECT_TRUE(viewModel->hasActiveDownloads());

    std::function<void()> stop;
    // Matched by the job's own toast id, so it is this download's button that is pressed and not
    // one of another notification.
    for (const NotificationItem& item : viewModel->notificationManager()->notifications())
        if (item.id == running.front()->noticeId() && item.type == NotificationType::progress)
            stop = item.onCancel;
    ASSERT_TRUE(stop);
    stop();
    waitUntil([&] { return finished; });
    ASSERT_TRUE(finished);
    // The held request is released only after the coroutine has ended, which shows that Stop did
    // not wait for the server.
    proxy.releaseAll();
    EXPECT_EQ(running.front()->outcome()->kind, JobOutcome::Kind::stopped);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(lastToast().title, "Download cancelled");
    // A stop must not also be reported as a failed opening, although the copy never arrived.
    EXPECT_TRUE(messagesOf("Failed to open file").empty());
    EXPECT_FALSE(viewModel->hasActiveDownloads());
}

TEST_F(OpenInDefaultAppTest, TheCheckboxSwitchesTheWarningOffWhicheverButtonClosesIt) {
    std::vector<fs::path> opened;
    viewModel->setOpenLocalFileForTesting([&](const fs::path& file) {
        opened.push_back(file);
        return true;
    });
    bucketWith({"a.txt"});
    tickDoNotShowAgain = true;
    // Cancel is pressed with the box ticked, the less obvious combination: the refusal holds for
    // this one opening and the tick for later ones.
    answer = false;
    openObject("a.txt");
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_FALSE(settings->settings().general.showOpenWarning);

    // Although `answer` still says Cancel, the file is opened, because the question is no longer
    // asked.
    openObject("a.txt"); // no alert now
    EXPECT_EQ(alerts.size(), 1u);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(readFile(opened[0]), bytesFor("a.txt"));
}

// Every flow that downloads an object to a temporary folder to open or preview it asks first while the
// warning is on, and "Cancel" fetches and opens nothing: the Open command, an old version, the copy
// edited in another application, the preview pane's "Show preview" and the Preview command.
TEST_F(OpenInDefaultAppTest, EveryOpenAndPreviewOfATemporaryCopyAsksFirst) {
    std::vector<fs::path> opened;
    viewModel->setOpenLocalFileForTesting([&](const fs::path& file) {
        opened.push_back(file);
        return true;
    });
    const std::string bucket = makeBucket("dl");
    // Versioning has to be on before the two uploads. Otherwise the second would replace the first
    // and there would be no old version to open.
    viewModel->s3Service()->setBucketVersioning(bucket, true);
    put(bucket, "notes/pl\xc3\xa4n.txt", "first");
    put(bucket, "notes/pl\xc3\xa4n.txt", "second");
    put(bucket, "\xe5\x86\x99\xe7\x9c\x9f.zip", "PK\x05\x06" + std::string(18, '\0'));
    open(bucket, listingOf(bucket));
    const std::vector<S3ObjectVersion> versions =
        viewModel->s3Service()->listObjectVersions(bucket, "notes/pl\xc3\xa4n.txt");
    ASSERT_EQ(versions.size(), 2u);
    // Takes the version not marked as the latest, without relying on the order in which the server
    // lists them.
    const S3ObjectVersion older = versions.front().isLatest ? versions.back() : versions.front();

    FilePreviewContent pane(*viewModel);
    pane.resize(600, 500);
    pane.show();
    ModalPreview modal(*viewModel);
    // Counts the presentations that the hub announces. Within this test the name hides the
    // fixture's member of the same name.
    int presented = 0;
    QObject::connect(&QuickLookHub::instance(), &QuickLookHub::presentQuickLookPreview, &modal,
                     [&](const QUrl&) { ++presented; });
    const std::string openQuestion = "Open file|Open";
    const std::string previewQuestion = "Preview file|Preview";
    // One way to a temporary copy: the question it must ask, how it is started, and a condition
    // that tells whether it went ahead.
    struct Flow {
        const char* name;
        std::string question;
        std::function<void()> start;
        std::function<bool()> went;
    };
    const std::vector<Flow> flows{
        {"Open", openQuestion, [&] { openObject("notes/pl\xc3\xa4n.txt"); }, [&] { return !opened.empty(); }},
        {"an old version", openQuestion, [&] { QCoro::waitFor(viewModel->openVersion(older)); },
         [&] { return !opened.empty() && readFile(opened.back()) == "first"; }},
        {"editing in another application", openQuestion,
         [&] { QCoro::waitFor(viewModel->openInExternalEditor(listed("notes/pl\xc3\xa4n.txt"))); },
         [&] { return !opened.empty() && !viewModel->editing().externalEditSessions().empty(); }},
        {"Show preview", previewQuestion,
         [&] {
             pane.setObject(listed("\xe5\x86\x99\xe7\x9c\x9f.zip"));
             waitUntil([&] { return pane.shownState() == QStringLiteral("quickLookPlaceholder"); });
             // The button appears only when the pane shows its placeholder, which takes the event
             // loop some time after the object is set, so the wait above has to come first.
             pane.findChild<QPushButton*>(QStringLiteral("quickLookLoadButton"))->click();
         },
         [&] { return pane.quickLookURL().has_value(); }},
        {"Preview", previewQuestion, [&] { modal.showModalPreview(listed("notes/pl\xc3\xa4n.txt")); },
         [&] { return presented > 0; }},
    };
    for (const Flow& flow : flows) {
        SCOPED_TRACE(flow.name);
        // Each flow starts from a clean state. The `went` conditions look at shared records, and a
        // file opened by the flow before would make the declined case seem to have gone ahead.
        opened.clear();
        viewModel->editing().removeExternalEditSessionsForTesting();
        pane.setObject(std::nullopt);
        presented = 0;
        // Declined: asked, and nothing fetched or opened.
        alerts.clear();
        answer = false;
        // The answer is taken and checked without running the loop any further, so the question
        // has to be asked as part of the start itself.
        flow.start();
        EXPECT_EQ(alerts, std::vector<std::string>{flow.question});
        EXPECT_FALSE(flow.went());
        // Confirmed: asked again, and it goes ahead.
        alerts.clear();
        answer = true;
        flow.start();
        // The download after a confirmed question may finish later, so here the result is awaited.
        // The alert list must still hold just the one question.
        waitUntil(flow.went);
        EXPECT_EQ(alerts, std::vector<std::string>{flow.question});
        EXPECT_TRUE(flow.went());
    }
}

TEST_F(OpenInDefaultAppTest, ACopyIsReusedOnlyWhileTheServerHoldsItsBytesAndNobodyChangedIt) {
    std::vector<fs::path> opened;
    viewModel->setOpenLocalFileForTesting([&](const fs::path& file) {
        opened.push_back(file);
        return true;
    });
    AppSettings changed = settings->settings();
    // The warning is switched off so that opening the file repeatedly is about the cache alone.
    changed.general.showOpenWarning = false;
    settings->setSettings(changed);
    const std::string bucket = makeBucket("dl");
    HoldingProxy proxy(server().endpoint());
    connection.credentials.endpoint = proxy.endpoint();
    makeCurrent(*viewModel, connection);
    put(bucket, "a.txt", "version 1");
    open(bucket, listingOf(bucket));
    // The same matcher that could hold requests is used here only to count them. The number of
    // GETs tells whether a copy was fetched again or reused.
    const auto gets = HoldingProxy::objectRequest("GET", bucket, "a.txt");
    openObject("a.txt");
    const fs::path cached = viewModel->downloadCacheFileURL(listed("a.txt"));
    EXPECT_EQ(readFile(cached), "version 1");
    EXPECT_EQ(proxy.requestCount(gets), 1u);
    // The copy is the user's alone, and so is every folder down to it from the cache's root.
    EXPECT_EQ(fs::status(cached).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // Walks upwards from the file's folder and stops before `cacheBase`. That folder is the user's
    // own setting, so its mode is not checked.
    for (fs::path folder = cached.parent_path(); folder != cacheBase; folder = folder.parent_path())
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;

    // Unchanged on both sides: reused as it is, without a toast.
    toasts.clear();
    // The count stays at 1, so no second download took place. The file is still passed to the
    // application, as the total at the end shows.
    openObject("a.txt");
    EXPECT_EQ(proxy.requestCount(gets), 1u);
    EXPECT_TRUE(toasts.empty());

    // Replaced on the server by text of the same size: fetched again.
    put(bucket, "a.txt", "version 2");
    // "version 1" and "version 2" both have 9 bytes, so comparing sizes would not reveal the
    // change. The test has not opened a new listing either, so the server has to be asked about
    // the object's present state.
    openObject("a.txt");
    EXPECT_EQ(proxy.requestCount(gets), 2u);
    EXPECT_EQ(readFile(cached), "version 2");

    // A copy written by someone else, of the same size: fetched again.
    std::ofstream(cached, std::ios::trunc) << "*********";
    // Nine characters again, so the altered copy has the right size and can be recognised only by
    // something other than its length. The shorter text after it covers the simple case.
    openObject("a.txt");
    EXPECT_EQ(readFile(cached), "version 2");
    std::ofstream(cached, std::ios::trunc) << "shorter";
    openObject("a.txt");
    EXPECT_EQ(readFile(cached), "version 2");
    // Five calls, five openings: the first, the reuse, the new version and the two altered copies.
    // Reusing or replacing a copy must not lose the opening itself.
    EXPECT_EQ(opened.size(), 5u);
}

TEST_F(OpenInDefaultAppTest, AFileListedAsRestoringOpensFromItsOwnBucketWhenTheUserMovesOnDuringTheCheck) {
    std::vector<fs::path> opened;
    viewModel->setOpenLocalFileForTesting([&](const fs::path& file) {
        opened.push_back(file);
        return true;
    });
    const std::string first = bucketWith({"doc.txt"});
    const std::string second = makeBucket("dl");
    put(second, "doc.txt", "another bucket's file");
    HoldingProxy proxy(server().endpoint());
    connection.credentials.endpoint = proxy.endpoint();
    makeCurrent(*viewModel, connection);
    S3ObjectSummary restoring = listed("doc.txt");
    restoring.storageClass = "GLACIER";
    restoring.restoreInProgress = true;
    open(first, {restoring});
    // The check before the read is held here, so the user can open the other bucket before the run
    // knows whether the object can be read.
    const int held = proxy.hold(HoldingProxy::objectRequest("HEAD", first, "doc.txt"));
    bool finished = false;
    // As a parameter the object is copied into the coroutine's frame, so it remains valid while
    // the request is held.
    [](S3ViewModel* model, S3ObjectSummary object, bool* finished) -> QCoro::Task<> {
        co_await model->openInDefaultApp(object);
        *finished = true;
    }(viewModel.get(), restoring, &finished);
    waitUntil([&] { return proxy.heldCount(held) == 1; });
    ASSERT_EQ(proxy.heldCount(held), 1u);
    open(second, listingOf(second));
    proxy.release(held);
    waitUntil([&] { return finished; });
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(readFile(opened[0]), bytesFor("doc.txt"));
    // The bucket is part of the cache path, so both the contents and the place must belong to the
    // first bucket. A copy filed under the second would later be mistaken for that bucket's file.
    EXPECT_NE(opened[0].string().find("/" + first + "/"), std::string::npos) << opened[0];
}

TEST_F(OpenInDefaultAppTest, FailuresEndInOneToast) {
    AppSettings changed = settings->settings();
    changed.general.showOpenWarning = false;
    settings->setSettings(changed);
    // The opener reports failure, so the download itself succeeds and only the last step goes
    // wrong.
    viewModel->setOpenLocalFileForTesting([](const fs::path&) { return false; });
    const std::string bucket = bucketWith({"a.txt"});
    openObject("a.txt");
    EXPECT_EQ(lastToast().title, "Failed to open file");
    EXPECT_EQ(lastToast().message, "Unable to open the file in the default app.");

    // The listing entry is made up; the key is refused for its ".." parts, and the toast has the
    // same title as a failed opening but states the reason.
    open(bucket, {summary("x/../../escape.txt", 3)});
    QCoro::waitFor(viewModel->openInDefaultApp(summary("x/../../escape.txt", 3)));
    EXPECT_EQ(lastToast().title, "Failed to open file");
    EXPECT_EQ(lastToast().message, "The object path is unsafe.");
    EXPECT_FALSE(fs::exists(cacheBase / "escape.txt"));
}

} // namespace
} // namespace ferrowyn::test::ops

namespace ferrowyn::test::ops {
namespace {

// Every kind of copy of an object's bytes on this machine, each made through its own flow: the file
// is the user's alone (0600) and so is every folder from the kind's root down to it (0700).
class PrivateCopiesTest : public OpenInDefaultAppTest {
protected:
    void SetUp() override {
        OpenInDefaultAppTest::SetUp();
        // Every request through a proxy that can hold one, to look at staging files while they fill.
        proxy = std::make_unique<HoldingProxy>(server().endpoint());
        // Uploads, listings and downloads in these tests all use this connection, so the proxy
        // must be in place before a test makes its bucket.
        connection.credentials.endpoint = proxy->endpoint();
        makeCurrent(*viewModel, connection);
        viewModel->setOpenLocalFileForTesting([this](const fs::path& file) {
            opened.push_back(file);
            return true;
        });
    }
    void TearDown() override {
        // Requests still held are let go first, then the base ends the view model, whose client
        // points at the proxy, and the proxy itself is destroyed last. In another order the view
        // model could be left talking to a proxy that is gone.
        proxy->releaseAll();
        OpenInDefaultAppTest::TearDown();
        proxy.reset();
    }

    static fs::perms modeOf(const fs::path& path) {
        // symlink_status looks at the entry itself. A link would show its own mode and not that of
        // the file it points to.
        return fs::symlink_status(path).permissions() & fs::perms::mask;
    }

    // The file is private, and so is each folder from its parent up to `root` (none: a folder of the
    // user's choosing, whose mode is theirs).
    static void expectPrivate(const fs::path& file, const std::optional<fs::path>& root) {
        // A failed assertion leaves this helper only; the calling step goes on with its next line.
        ASSERT_TRUE(fs::is_regular_file(file)) << file;
        EXPECT_EQ(modeOf(file), fs::perms::owner_read | fs::perms::owner_write) << file;
        if (!root)
            return;
        // Makes sure the file really lies below `root`. For a file elsewhere the walk upwards
        // would not meet `root` and would check unrelated folders.
        const fs::path relative = file.lexically_relative(*root);
        ASSERT_FALSE(relative.empty() || *relative.begin() == "..") << file << " under " << *root;
        // The root's own mode is checked before the loop ends. The second condition stops at the
        // top of the file system, whose parent is itself, so the loop ends in any case.
        for (fs::path folder = file.parent_path();; folder = folder.parent_path()) {
            EXPECT_EQ(modeOf(folder), fs::perms::owner_all) << folder;
            if (folder == *root || folder == folder.parent_path())
                break;
        }
    }

    std::unique_ptr<HoldingProxy> proxy;
    std::vector<fs::path> opened;
};

TEST_F(PrivateCopiesTest, EveryCopyOfAnObjectIsTheUsersAlone) {
    // Another user's reading rights are what a umask of 022 gives by default.
    const mode_t umaskBefore = ::umask(022);
    const std::vector<std::string> keys{"pictures/red.png", "docs/notes.txt", "docs/archive.zip",
                                        "caf\xc3\xa9/\xe5\x90\x8d\xe5\x89\x8d \xf0\x9f\x93\x84.txt"};
    const std::string bucket = makeBucket("private");
    // A real picture, because the pane has to decode it before it reaches the "image" state and
    // the cache holds it. The other objects are plain text whatever their names say.
    put(bucket, "pictures/red.png", samples::str(samples::png(16, 16)));
    for (std::size_t i = 1; i < keys.size(); ++i)
        put(bucket, keys[i], bytesFor(keys[i], 4096));
    open(bucket, listingOf(bucket));
    const fs::path downloadCache = viewModel->localCacheURL(ApplicationFolders::downloadCacheFolderName);
    const OperationScope scope = OperationScope::ofSelection(*viewModel);

    // Each entry makes one kind of copy and checks it. An assertion inside such a function ends
    // that function alone, so the remaining kinds are still tried after a failure.
    const struct {
        const char* kind;
        std::function<void()> make;
    } kinds[] = {
        {"the image cache's picture",
         [&] {
             FilePreviewContent pane(*viewModel);
             pane.setObject(listed("pictures/red.png"));
             ASSERT_TRUE(runEventLoopUntil([&] { return pane.shownState() == QStringLiteral("image"); }));
             // The picture is shown before its file need be on disk, so the cache's pending writes
             // have to finish before the mode can be read.
             ImageCache::shared().waitForDiskWork();
             const fs::path root = ImageCache::defaultFolder().toStdString();
             const fs::path file =
                 ImageCache::shared()
                     .filePath(ImageCache::objectKey(connection.id, bucket, listed("pictures/red.png")))
                     .toStdString();
             expectPrivate(file, root);
         }},
        {"the preview pane's copy",
         [&] {
             FilePreviewContent pane(*viewModel);
             pane.setObject(listed("docs/archive.zip"));
             ASSERT_TRUE(runEventLoopUntil(
                 [&] { return pane.shownState() == QStringLiteral("quickLookPlaceholder"); }));
             auto* button = pane.findChild<QPushButton*>(QStringLiteral("quickLookLoadButton"));
             // The button is checked before use, since findChild gives a null pointer when no
             // child has that name.
             ASSERT_NE(button, nullptr);
             pane.show();
             button->click();
             ASSERT_TRUE(runEventLoopUntil([&] { return pane.shownState() == QStringLiteral("quickLook"); }));
             ASSERT_TRUE(pane.quickLookURL());
             expectPrivate(pane.quickLookURL()->toLocalFile().toStdString(),
                           QuickLookCopies::rootFolder().toStdString());
         }},
        {"the Preview command's copy",
         [&] {
             ModalPreview preview(*viewModel);
             std::optional<QUrl> shown;
             // This connection has no context object that would end it, and the slot writes to a
             // local variable. The handle is kept so that the connection is cut before the
             // variable goes out of scope, and before an assertion can return.
             const auto watching =
                 QObject::connect(&QuickLookHub::instance(), &QuickLookHub::presentQuickLookPreview,
                                  [&](const QUrl& url, const PreviewedObject&, const QWidget*) { shown = url; });
             preview.showModalPreview(listed("docs/notes.txt"));
             const bool presented = runEventLoopUntil([&] { return shown.has_value(); });
             QObject::disconnect(watching);
             ASSERT_TRUE(presented);
             expectPrivate(shown->toLocalFile().toStdString(), QuickLookCopies::rootFolder().toStdString());
         }},
        {"a copy opened in its application",
         [&] {
             opened.clear();
             QCoro::waitFor(viewModel->downloadAndOpenInDefaultApp(listed(keys[3]), scope));
             ASSERT_EQ(opened.size(), 1u);
             expectPrivate(opened.front(), downloadCache);
         }},
        {"an external edit's copy",
         [&] {
             const LocalObjectCopy copy = QCoro::waitFor(viewModel->downloadObjectForExternalEdit(
                 listed("docs/notes.txt"), QStringLiteral("Opening"), scope));
             expectPrivate(copy.file, viewModel->localCacheURL("FerrowynExternalEditCache"));
         }},
        {"a quick edit's copy",
         [&] {
             viewModel->writeDownloadCacheCopy(listed(keys[3]), "edited bytes");
             expectPrivate(viewModel->downloadCacheFileURL(listed(keys[3])), downloadCache);
         }},
        {"an opened version",
         [&] {
             // Versioning is switched on late, followed by a second upload of the same key. That
             // makes the earlier text an old version without adding a key, so the count of files
             // in the zip step after it stays the same.
             viewModel->s3Service()->setBucketVersioning(bucket, true);
             put(bucket, "docs/notes.txt", "newer notes");
             const std::vector<S3ObjectVersion> versions =
                 viewModel->s3Service()->listObjectVersions(bucket, "docs/notes.txt");
             ASSERT_FALSE(versions.empty());
             opened.clear();
             QCoro::waitFor(viewModel->openVersion(versions.back()));
             ASSERT_EQ(opened.size(), 1u);
             expectPrivate(opened.front(), viewModel->versionsTemporaryFolder());
         }},
        {"a download's staging file, and a zip download's staged files",
         [&] {
             prompter->onSaveFile = [this](const SaveFileRequest&) -> std::optional<fs::path> {
                 return destination / "bucket.zip";
             };
             // One file is held while the others go through, so at a single moment the staging
             // folder holds finished copies and an unfinished one.
             const int held = proxy->hold(
                 [&](const HoldingProxy::Seen& seen) {
                     return seen.method == "GET" && seen.path().ends_with("/docs/notes.txt");
                 },
                 1, HoldingProxy::Phase::afterServer);
             viewModel->downloadBucket(S3BucketSummary{bucket, std::nullopt}, true);
             // Four keys, one of them held: three completed files mean that everything else has
             // been staged and the folder can be looked at without anything changing.
             waitUntil([&] {
                 return proxy->heldCount(held) == 1 &&
                        viewModel->processingCompletedFiles() >= std::int64_t(keys.size()) - 1;
             });
             ASSERT_EQ(proxy->heldCount(held), 1u);
             ASSERT_FALSE(viewModel->transfers().activeDownloadSessions().empty());
             const fs::path staging = *viewModel->transfers().activeDownloadSessions().begin()->second.temporaryFolder;
             std::size_t staged = 0;
             std::size_t partial = 0;
             for (const auto& entry : fs::recursive_directory_iterator(staging)) {
                 // The owner's marker is no copy of an object, so it is left out of the count.
                 if (!entry.is_regular_file() || entry.path().filename() == FolderOwner::markerName())
                     continue;
                 SCOPED_TRACE(entry.path().string());
                 expectPrivate(entry.path(), staging);
                 // An unfinished file is recognised by its extension. Both sorts must be private,
                 // and the totals must be three finished and one partial.
                 ++(entry.path().extension() == ".download" ? partial : staged);
             }
             EXPECT_EQ(staged, keys.size() - 1);
             EXPECT_EQ(partial, 1u) << "the held file's staging file";
             proxy->release(held);
             // The archive is complete once the run has ended; opening it earlier could find no
             // file or an unfinished one.
             waitUntil([&] { return !viewModel->isProcessingFiles(); });
             // The archive is the user's download: its entries carry the mode any download gets.
             int error = 0;
             zip_t* archive = zip_open((destination / "bucket.zip").c_str(), ZIP_RDONLY, &error);
             ASSERT_NE(archive, nullptr);
             for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
                 zip_uint8_t system = 0;
                 zip_uint32_t attributes = 0;
                 // The upper 16 bits of an entry's external attributes hold its Unix mode, and
                 // masking with 0777 leaves the permission bits. The staged files were 0600, so
                 // 0644 shows that their private mode is not carried into the archive.
                 ASSERT_EQ(
                     zip_file_get_external_attributes(archive, zip_uint64_t(i), 0, &system, &attributes), 0);
                 if (std::string(zip_get_name(archive, zip_uint64_t(i), 0)).ends_with("/"))
                     continue;
                 EXPECT_EQ((attributes >> 16) & 0777, 0644u) << zip_get_name(archive, zip_uint64_t(i), 0);
             }
             zip_close(archive);
         }},
    };
    for (const auto& kind : kinds) {
        // Names the kind in each failure message, since the checks are made in a helper that all
        // of them share.
        SCOPED_TRACE(kind.kind);
        kind.make();
    }
    ::umask(umaskBefore);
}

} // namespace
} // namespace ferrowyn::test::ops
