// Where the application, as main() makes it, keeps its cache database and its download cache.
#include "ShellTestSupport.h"
#include "app/browser/S3ViewModel.h"
#include "app/cache/CacheDataManager.h"
#include "app/preview/ImageCache.h"
#include "app/services/AppSettingsManager.h"
#include "app/services/ApplicationFolders.h"
#include "app/services/NotificationManager.h"
#include "app/shell/BrowserSession.h"
#include "app/shell/FerrowynApp.h"
#include "app/services/UITestEnvironment.h"
#include "support/KeyringSession.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace ferrowyn {
namespace {

// Blocks until the future is done, without turning this thread's event loop, so it suits only work
// that finishes without events handled here. A void future has no result to return, hence the
// compile-time branch.
template <typename T> T await(QFuture<T> future) {
    future.waitForFinished();
    if constexpr (!std::is_void_v<T>)
        return future.result();
}

// Looks for an exact title among the notifications the browser holds at this moment, so callers
// poll it while the event loop runs.
bool hasToast(S3ViewModel& browser, const QString& title) {
    const auto& items = browser.notificationManager()->notifications();
    return std::any_of(items.begin(), items.end(),
                       [&](const NotificationItem& item) { return item.title == title; });
}

class ApplicationStoresTest : public test::GuiTest {
protected:
    void SetUp() override {
        test::GuiTest::SetUp();
        // The keyring session is up before a test body constructs the application.
        test::KeyringSession::ensureStarted();
    }
};

TEST_F(ApplicationStoresTest, OneDownloadCacheFolderServesTheBrowserAndTheCleanUps) {
    FerrowynApp app;
    // An empty quit function keeps a request to quit from ending the test process.
    app.setQuitFunction([] {});
    BrowserSession session(app);
    const AppSettings original = app.settingsManager().settings();
    QTemporaryDir chosen;
    ASSERT_TRUE(chosen.isValid());

    // The setting absent, present but empty, and naming a real folder: in each case the browser's
    // folder and the one the clean-up removes must be the same.
    for (const std::optional<std::string>& custom :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional(chosen.path().toStdString())}) {
        // Each round starts from the original settings, so only the fields set here differ.
        AppSettings settings = original;
        settings.general.customTempDirectory = custom;
        settings.general.autoClearTempFilesOnExit = true;
        app.settingsManager().setSettings(settings);
        const QString used = QString::fromStdString(session.browser().downloadCacheFolder().string());
        // The folder is made first, so that there is something to remove;
        // removeDownloadCacheFolder answers with the path it removed.
        ASSERT_TRUE(QDir().mkpath(used));
        EXPECT_EQ(removeDownloadCacheFolder(settings.general), used) << custom.value_or("none");
        EXPECT_FALSE(QFileInfo::exists(used));
    }
    // Puts back the settings the test found.
    app.settingsManager().setSettings(original);
}

TEST_F(ApplicationStoresTest, UITestModeKeepsItsCacheDatabaseInItsOwnFolder) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString testCache = QDir(temp.path()).filePath(QStringLiteral("Cache"));
    // Both variables are set before FerrowynApp is constructed below, so that it starts in UI-test
    // mode with this cache folder.
    qputenv(UITestEnvironment::testingVariable, "1");
    qputenv(UITestEnvironment::cacheDirVariable, testCache.toLocal8Bit());
    // Unsets the variables even when an assertion leaves the test early. Being declared before the
    // application and the session, it is destroyed after them, so they still see UI-test mode
    // while they shut down.
    struct Restore {
        ~Restore() {
            qunsetenv(UITestEnvironment::testingVariable);
            qunsetenv(UITestEnvironment::cacheDirVariable);
        }
    } restore;

    // Both stores get an entry under this same id. Were they one store, the second save and the
    // clearing would touch the user's entry.
    const core::Uuid id = core::Uuid::random();
    CacheDataManager& users = CacheDataManager::shared();
    await(users.saveBuckets({S3BucketSummary{"users-own", std::nullopt}}, id, 3600));

    FerrowynApp app;
    app.setQuitFunction([] {});
    BrowserSession session(app);
    CacheDataManager& used = session.browser().cacheData();
    EXPECT_NE(&used, &users);
    // Being another object is not enough: the database file itself must lie directly in the test's
    // cache folder.
    EXPECT_EQ(QFileInfo(used.storeFilePath()).absolutePath(), testCache);
    await(used.saveBuckets({S3BucketSummary{"test-run", std::nullopt}}, id, 3600));

    session.browser().clearCache();
    // Clearing finishes later, and its toast is the sign that the stores can be looked at.
    ASSERT_TRUE(test::runEventLoopUntil(
        [&] { return hasToast(session.browser(), QStringLiteral("Cache cleared")); }));
    EXPECT_EQ(await(used.fetchBuckets(id)), std::nullopt);
    const auto kept = await(users.fetchBuckets(id));
    // Stops before kept is dereferenced if the user's entry is gone.
    ASSERT_TRUE(kept) << "clearing the cache in UI-test mode emptied the user's store";
    EXPECT_EQ(kept->front().name, "users-own");
}

// The first variable tells a process that it is the child; the second hands it the parent's cache
// home.
constexpr const char* resetChildVariable = "FERROWYN_TEST_UI_RESET_CHILD";
constexpr const char* usersCacheVariable = "FERROWYN_TEST_USERS_CACHE_HOME";

// The child's half of the test below: the application in interface-test mode, reset; the reset ends
// the process.
TEST_F(ApplicationStoresTest, UITestResetChild) {
    // In an ordinary run the variable is absent and this test skips itself, as the reset would end
    // the whole test process.
    if (!std::getenv(resetChildVariable))
        GTEST_SKIP() << "runs only as the interface-test reset's child process";
    // The parent's home: its user's cache is the one that must stay.
    qputenv("XDG_CACHE_HOME", qgetenv(usersCacheVariable));
    // Unlike the tests above, this one leaves the quit function alone, since the process is meant
    // to end.
    FerrowynApp app;
    BrowserSession session(app);
    session.browser().resetApp();
    QCoreApplication::exec();
    // If the event loop returns, the process leaves at once with the 0 the parent expects, running
    // no destructors or exit handlers.
    std::_Exit(0);
}

TEST_F(ApplicationStoresTest, AResetInUITestModeLeavesTheUsersImageCache) {
    // The child must not start a child of its own.
    if (std::getenv(resetChildVariable))
        GTEST_SKIP();
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString testCache = QDir(temp.path()).filePath(QStringLiteral("Cache"));
    // The user's pictures, where this version keeps them and where earlier versions did.
    const QStringList usersFiles{ApplicationFolders::imageCacheFolder() + QStringLiteral("/picture"),
                                 ApplicationFolders::legacyImageCacheFolder() + QStringLiteral("/picture")};
    // Real files are needed at both places, so that their survival can be checked after the child
    // has ended.
    for (const QString& path : usersFiles) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("jpeg");
    }

    QProcess child;
    // A copy of this process's environment: what is inserted reaches the child alone, and nothing
    // has to be restored here.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(resetChildVariable), QStringLiteral("1"));
    environment.insert(QString::fromLatin1(UITestEnvironment::testingVariable), QStringLiteral("1"));
    environment.insert(QString::fromLatin1(UITestEnvironment::cacheDirVariable), testCache);
    environment.insert(QString::fromLatin1(UITestEnvironment::downloadDirVariable),
                       QDir(temp.path()).filePath(QStringLiteral("Downloads")));
    // Passed under a name of its own; the child's test body copies it into XDG_CACHE_HOME before
    // it makes the application.
    environment.insert(QString::fromLatin1(usersCacheVariable),
                       QString::fromStdString(test::TempHome::current()->cacheHome()));
    // The child then needs no display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    // Output and errors share one channel, so the readAll below shows both when the exit code is
    // wrong.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Runs this same test program again, filtered down to the child's test.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=ApplicationStoresTest.UITestResetChild")});
    // Waits up to 120 seconds. If the assertion fails, leaving the test destroys the QProcess,
    // which kills a child still running.
    ASSERT_TRUE(child.waitForFinished(120000)) << "the reset did not end the process";
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();

    for (const QString& path : usersFiles)
        EXPECT_TRUE(QFileInfo::exists(path)) << "the interface-test reset removed " << path.toStdString();
    EXPECT_FALSE(QFileInfo::exists(testCache)) << "the reset empties the test's own cache folder";
}

} // namespace
} // namespace ferrowyn
