/*
 * Runs the view model's cache clearing and its full reset against real folders, a settings file
 * and a keyring, then looks at what is left. Clearing is tested in this process: a test plants
 * data, calls clearCache and runs the event loop until a notification arrives. A reset ends the
 * process it runs in, so its test starts this same program again with a filter that picks only the
 * child test. Environment variables carry the settings path and the keyring service name to that
 * child, and the parent checks the settings, secrets and folders once it has exited.
 */
#include "OperationsTestSupport.h"

#include "app/cache/CacheDataManager.h"
#include "app/services/CopyFolders.h"
#include "app/services/KeychainHelper.h"
#include "support/KeyringSession.h"
#include "support/Process.h"

#include <unistd.h>

#include <QCoro/QCoroFuture>
#include <QProcess>
#include <QProcessEnvironment>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace ferrowyn::test::ops {
namespace {

// The first variable is also the switch between the two halves of the reset test: the child test
// skips when it is unset, and the parent test skips when it is set, so a child never starts
// another child.
constexpr const char* childVariable = "FERROWYN_OPS_RESET_CHILD";
constexpr const char* defaultsVariable = "FERROWYN_OPS_RESET_DEFAULTS";
constexpr const char* serviceVariable = "FERROWYN_OPS_RESET_SERVICE";

class OperationsCacheTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        defaults = std::make_unique<UserDefaults>(QString::fromStdString(TempHome::current()->configHome()) +
                                                  "/ops-cache.conf");
        secrets = memorySecretStore();
        // Built last, because it is handed references to the two objects made just above.
        viewModel = makeViewModel(*defaults, *secrets);
    }
    void TearDown() override {
        // The view model goes before the base class tears down, while the settings and secrets it
        // was given still exist.
        viewModel.reset();
        GuiTest::TearDown();
    }

    // Takes its stores as arguments so that the reset child can build a view model on the parent's
    // settings and keyring instead of the fixture's own.
    static std::unique_ptr<S3ViewModel> makeViewModel(UserDefaults& defaults,
                                                      DataSourceSecretStore& secrets) {
        const S3ViewModel::Options options = recordingOptions([](std::string, const AnalyticsProperties&) {});
        // A null first argument and an empty service factory are enough here, since these tests
        // make no S3 requests of their own.
        return std::make_unique<S3ViewModel>(nullptr, S3BackgroundActor::ServiceFactory{}, defaults, secrets,
                                             options);
    }

    // Members are destroyed in reverse order, so the view model has to stay declared after the two
    // stores it was given.
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<DataSourceSecretStore> secrets;
    std::unique_ptr<S3ViewModel> viewModel;
};

TEST_F(OperationsCacheTest, ClearingEmptiesTheDatabaseAndTheDownloadCacheBeforeSayingSo) {
    const core::Uuid id = core::Uuid::random();
    CacheDataManager& cache = CacheDataManager::shared();
    cache.saveBuckets({S3BucketSummary{"kept", std::nullopt}}, id, 3600).waitForFinished();
    // Proves that the list really was stored. Without this, the check after clearing could pass on
    // a cache that never held anything.
    ASSERT_TRUE(cache.fetchBuckets(id).result());
    const std::filesystem::path folder = viewModel->downloadCacheFolder();
    EXPECT_EQ(folder.filename(), "FerrowynDownloadCache");
    // A file inside a subfolder means that the folder can only go away by a recursive removal.
    std::filesystem::create_directories(folder / "nested");
    std::ofstream(folder / "nested" / "file.bin") << "data";
    viewModel->bucketCacheForTesting()[id] = {S3BucketSummary{"kept", std::nullopt}};
    viewModel->setObjectsForTesting(std::vector<S3ObjectSummary>{summary("a")});

    std::vector<std::string> titles;
    // Connected before clearing starts, so no notification is missed. Each change pushes the whole
    // current list, so a title can appear more than once.
    QObject::connect(viewModel->notificationManager(), &NotificationManager::notificationsChanged, [&] {
        for (const auto& item : viewModel->notificationManager()->notifications())
            titles.push_back(item.title.toStdString());
    });
    viewModel->clearCache();
    // The event loop has not run since the call, so both in-memory lists must already be empty
    // when clearCache returns.
    EXPECT_TRUE(viewModel->bucketCache().empty());
    EXPECT_TRUE(viewModel->objects().empty());
    // The wait ends with the first notification, and the database and folder are checked straight
    // after it. An announcement made before the removal was done could therefore fail the test.
    ASSERT_TRUE(runEventLoopUntil([&] { return !titles.empty(); }));

    EXPECT_EQ(titles.back(), "Cache cleared");
    EXPECT_FALSE(cache.fetchBuckets(id).result());
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// "Clear cache" removes the download caches of the temporary folders used before too, and forgets them.
TEST_F(OperationsCacheTest, ClearingReachesTheDownloadCachesOfEarlierTemporaryFolders) {
    const std::filesystem::path earlier = makeTemporaryDirectory("ferrowyn-earlier-base");
    const std::filesystem::path earlierCache = earlier / "FerrowynDownloadCache";
    std::filesystem::create_directories(earlierCache / "c" / "b");
    // The name holds the UTF-8 bytes of an accented e, so removal also has to cope with a
    // non-ASCII file name. The dot that follows ends the hex escape.
    std::ofstream(earlierCache / "c" / "b" / "caf\xc3\xa9.txt") << "a copy";
    // The cache folder itself is remembered, not the temporary folder around it, which is why the
    // parent must still be there at the end.
    CopyFolders::remember(*defaults, earlierCache);
    const std::filesystem::path current = viewModel->downloadCacheFolder();
    std::filesystem::create_directories(current / "c");
    std::ofstream(current / "c" / "x.txt") << "a copy";

    bool cleared = false;
    QObject::connect(viewModel->notificationManager(), &NotificationManager::notificationsChanged, [&] {
        // Once true, the flag stays true, even if the notification has left the list by the next
        // change.
        for (const auto& item : viewModel->notificationManager()->notifications())
            cleared = cleared || item.title == "Cache cleared";
    });
    viewModel->clearCache();
    ASSERT_TRUE(runEventLoopUntil([&] { return cleared; }));
    EXPECT_FALSE(std::filesystem::exists(earlierCache));
    EXPECT_FALSE(std::filesystem::exists(current));
    EXPECT_TRUE(std::filesystem::exists(earlier));
    EXPECT_TRUE(CopyFolders::remembered(*defaults).empty());
    std::filesystem::remove_all(earlier);
}

// The child's half of the reset test: a view model on the parent's defaults file and keyring service
// resets the application, and the process must end by itself.
TEST_F(OperationsCacheTest, ResetChild) {
    if (!std::getenv(childVariable))
        GTEST_SKIP() << "runs only as the reset test's child process";
    // These two variables are read without a check, which relies on the parent setting them
    // together with the switch.
    UserDefaults stored(QString::fromUtf8(std::getenv(defaultsVariable)));
    DataSourceSecretStore keyring(std::make_shared<KeychainHelper>(std::getenv(serviceVariable)));
    auto resetting = makeViewModel(stored, keyring);
    resetting->resetApp();
    // The event loop lets the steps that resetApp leaves pending run. If nothing ever ends it, the
    // parent's wait runs out instead.
    QCoreApplication::exec();
    std::_Exit(0); // only a finished reset reaches this
}

TEST_F(OperationsCacheTest, ResetClearsTheSettingsAndOnlyOurKeyringItemsThenEndsTheProcess) {
    if (std::getenv(childVariable))
        GTEST_SKIP();
    KeyringSession::ensureStarted();
    // Two service names under the test's own prefix: the child is told only about the first, and
    // the second stands for another program's secrets that must survive.
    const std::string service = std::string(KeyringSession::testService) + ".reset";
    KeychainHelper ours(service);
    KeychainHelper other(std::string(KeyringSession::testService) + ".other");
    ours.save("connection-secret", "s3cr3t-value");
    other.save("unrelated", "keep me");
    const QString defaultsPath =
        QString::fromStdString(TempHome::current()->configHome()) + "/ops-reset.conf";
    // Copies made under a temporary folder the settings no longer name, remembered by an earlier run.
    const std::filesystem::path earlierBase = makeTemporaryDirectory("ferrowyn-reset-earlier");
    const std::filesystem::path earlierCopy =
        earlierBase / "FerrowynDownloadCache" / "c" / "b" / "report.txt";
    const std::filesystem::path earlierEdit =
        earlierBase / "FerrowynExternalEditCache" / "c" / "b" / "report.txt";
    {
        // The inner scope closes the parent's settings object before the child opens the same
        // file.
        UserDefaults stored(defaultsPath);
        stored.setText("SavedDataSources", "[]");
        stored.setText("Workspaces", "[]");
        for (const std::filesystem::path& copy : {earlierCopy, earlierEdit}) {
            std::filesystem::create_directories(copy.parent_path());
            std::ofstream(copy) << "object bytes";
            // Three steps up from FerrowynDownloadCache/c/b/report.txt pass b and c and reach the
            // cache folder, which is the path to remember.
            CopyFolders::remember(stored, copy.parent_path().parent_path().parent_path());
        }
        // Writes the values to the file now, as the child is a separate process and can only see
        // what is on disk.
        stored.sync();
    }

    // Copies of object contents in the child's temporary folder: an opened version and the staging
    // folder of a zip download cut short.
    const std::filesystem::path temporary = makeTemporaryDirectory("ferrowyn-reset-tmp");
    // The user id is part of the folder name, so the path is put together at run time.
    const std::filesystem::path versionCopy =
        temporary / ("FerrowynVersions-" + std::to_string(::getuid())) / "v1" / "report.txt";
    const std::filesystem::path zipStaging = temporary / "FerrowynBucketZip-left" / "report.txt";
    for (const std::filesystem::path& copy : {versionCopy, zipStaging}) {
        std::filesystem::create_directories(copy.parent_path());
        std::ofstream(copy) << "object bytes";
    }

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Points the child's temporary folder at the one prepared above, so the reset finds the
    // planted copies and stays away from the real temporary folder.
    environment.insert("TMPDIR", QString::fromStdString(temporary.string()));
    environment.insert(childVariable, "1");
    environment.insert(defaultsVariable, defaultsPath);
    environment.insert(serviceVariable, QString::fromStdString(service));
    // Qt's offscreen platform lets the child run without a display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=OperationsCacheTest.ResetChild"});
    // Waits up to 120000 ms, which is two minutes. It also fails if the child could not be
    // started.
    ASSERT_TRUE(child.waitForFinished(120000)) << "the reset did not end the process";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();

    // Opened only after the child has exited, so it reads what the reset left in the file.
    UserDefaults after(defaultsPath);
    EXPECT_TRUE(after.allKeys().isEmpty()) << after.allKeys().join(",").toStdString();
    EXPECT_FALSE(ours.read("connection-secret"));
    EXPECT_EQ(other.read("unrelated"), std::optional<std::string>("keep me"));
    // This item outlives the reset by design, so the test removes it from the keyring itself.
    other.remove("unrelated");
    EXPECT_FALSE(std::filesystem::exists(versionCopy.parent_path().parent_path()));
    EXPECT_FALSE(std::filesystem::exists(zipStaging.parent_path()));
    EXPECT_FALSE(std::filesystem::exists(earlierCopy.parent_path().parent_path().parent_path()));
    EXPECT_FALSE(std::filesystem::exists(earlierEdit.parent_path().parent_path().parent_path()));
    // Only the two remembered cache folders may go. The folder that held them is not the
    // application's to delete.
    EXPECT_TRUE(std::filesystem::exists(earlierBase));
    std::filesystem::remove_all(temporary);
    std::filesystem::remove_all(earlierBase);
}

} // namespace
} // namespace ferrowyn::test::ops
