// Where the application, as main() makes it, keeps its cache database and its download cache.
#include "ShellTestSupport.h"
#include "app/browser/S3ViewModel.h"
#include "app/cache/CacheDataManager.h"
#include "app/services/AppSettingsManager.h"
#include "app/services/NotificationManager.h"
#include "app/shell/BrowserSession.h"
#include "app/shell/FerrowynApp.h"
#include "app/shell/UITestEnvironment.h"
#include "support/KeyringSession.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace ferrowyn {
namespace {

template <typename T> T await(QFuture<T> future) {
    future.waitForFinished();
    if constexpr (!std::is_void_v<T>)
        return future.result();
}

bool hasToast(S3ViewModel& browser, const QString& title) {
    const auto& items = browser.notificationManager->notifications();
    return std::any_of(items.begin(), items.end(),
                       [&](const NotificationItem& item) { return item.title == title; });
}

class ApplicationStoresTest : public test::GuiTest {
protected:
    void SetUp() override {
        test::GuiTest::SetUp();
        test::KeyringSession::ensureStarted();
    }
};

TEST_F(ApplicationStoresTest, OneDownloadCacheFolderServesTheBrowserAndTheCleanUps) {
    FerrowynApp app;
    app.setQuitFunction([] {});
    BrowserSession session(app);
    const AppSettings original = app.settingsManager().settings();
    QTemporaryDir chosen;
    ASSERT_TRUE(chosen.isValid());

    for (const std::optional<std::string>& custom :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional(chosen.path().toStdString())}) {
        AppSettings settings = original;
        settings.general.customTempDirectory = custom;
        settings.general.autoClearTempFilesOnExit = true;
        app.settingsManager().setSettings(settings);
        const QString used = QString::fromStdString(session.browser().downloadCacheFolder().string());
        ASSERT_TRUE(QDir().mkpath(used));
        EXPECT_EQ(removeDownloadCacheFolder(settings.general), used) << custom.value_or("none");
        EXPECT_FALSE(QFileInfo::exists(used));
    }
    app.settingsManager().setSettings(original);
}

TEST_F(ApplicationStoresTest, UITestModeKeepsItsCacheDatabaseInItsOwnFolder) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString testCache = QDir(temp.path()).filePath(QStringLiteral("Cache"));
    qputenv(UITestEnvironment::testingVariable, "1");
    qputenv(UITestEnvironment::cacheDirVariable, testCache.toLocal8Bit());
    struct Restore {
        ~Restore() {
            qunsetenv(UITestEnvironment::testingVariable);
            qunsetenv(UITestEnvironment::cacheDirVariable);
        }
    } restore;

    const core::Uuid id = core::Uuid::random();
    CacheDataManager& users = CacheDataManager::shared();
    await(users.saveBuckets({S3BucketSummary{"users-own", std::nullopt}}, id, 3600));

    FerrowynApp app;
    app.setQuitFunction([] {});
    BrowserSession session(app);
    CacheDataManager& used = session.browser().cacheData();
    EXPECT_NE(&used, &users);
    EXPECT_EQ(QFileInfo(used.storeFilePath()).absolutePath(), testCache);
    await(used.saveBuckets({S3BucketSummary{"test-run", std::nullopt}}, id, 3600));

    session.browser().clearCache();
    ASSERT_TRUE(test::runEventLoopUntil(
        [&] { return hasToast(session.browser(), QStringLiteral("Cache cleared")); }));
    EXPECT_EQ(await(used.fetchBuckets(id)), std::nullopt);
    const auto kept = await(users.fetchBuckets(id));
    ASSERT_TRUE(kept) << "clearing the cache in UI-test mode emptied the user's store";
    EXPECT_EQ(kept->front().name, "users-own");
}

} // namespace
} // namespace ferrowyn
