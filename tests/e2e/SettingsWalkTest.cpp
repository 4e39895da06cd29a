/*
 * Drives the settings window inside the running application and checks what its controls do to the
 * stored settings, the menu actions, the caches and the files on disk. The tests start the
 * application through the inherited run, reach the window by its menu action or by the shared
 * links entry, act on the widgets, and then read the outcome back from the application's managers
 * rather than from the window alone. Names of reported events gather in one list on the fixture,
 * which a test clears before the step it wants to judge. Effects that may arrive later are awaited
 * in the event loop; those checked directly after a click must already be in place.
 */
#include "app/browser/S3ViewModel.h"
#include "app/cache/CacheDataManager.h"
#include "app/diagnostics/ConnectionLogManager.h"
#include "app/model/S3RequestFailureRecord.h"
#include "app/preview/ImageCache.h"
#include "app/services/AppSettingsManager.h"
#include "app/services/ApplicationFolders.h"
#include "app/services/KeychainHelper.h"
#include "app/services/ShellEvents.h"
#include "app/services/UserDefaults.h"
#include "app/settings/GeneralSettingsView.h"
#include "app/settings/SettingsView.h"
#include "app/settings/ShortcutsSettingsView.h"
#include "app/widgets/ShellIcons.h"
#include "e2e/ConnectedBucketWalkTest.h"
#include "services/GuiTestApplication.h"
#include "support/KeyringSession.h"
#include "support/TempHome.h"

#include <QDir>
#include <QLabel>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrowyn {
namespace {

// The settings need no server; the walk's fixture still gives the window its keyring and home.
class SettingsWalkTest : public test::ConnectedBucketWalkTest {
protected:
    void SetUp() override {
        ConnectedBucketWalkTest::SetUp();
        // The observer is set through a static call and captures this fixture, so it must not stay
        // registered after the fixture is gone.
        ShellEvents::setObserver([this](std::string_view name, const AnalyticsProperties&) {
            // The name comes as a view, so it is copied into a string that can outlive the call.
            events_.emplace_back(name);
        });
    }
    void TearDown() override {
        // Taken off before the base class tears down, so events reported from then on no longer
        // reach events_.
        ShellEvents::setObserver({});
        ConnectedBucketWalkTest::TearDown();
    }

    // Goes through the same action as the menu. An ASSERT cannot stand in a function that returns
    // a value, so a disabled action is only recorded as a failure and callers check the result for
    // null.
    SettingsView* openSettings() {
        EXPECT_TRUE(run.app->settingsAction()->isEnabled());
        run.app->settingsAction()->trigger();
        return test::shownWindow<SettingsView>();
    }

    // Event names in the order they were reported, without their properties.
    std::vector<std::string> events_;
};

TEST_F(SettingsWalkTest, PreferencesChangeTheDownloadFolderAndAShortcutThatWorksAtOnce) {
    run.start();
    QTemporaryDir downloads;
    ASSERT_TRUE(downloads.isValid());
    QAction* preferences = run.app->settingsAction();
    EXPECT_EQ(preferences->text(), QStringLiteral("Preferences..."));
    EXPECT_EQ(preferences->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));

    SettingsView* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    // Focus and key handling depend on an active window, which a test platform may not grant by
    // itself.
    QApplication::setActiveWindow(settings);
    QLineEdit* folder = settings->general()->downloadFolderField();
    folder->setFocus();
    // With the old path selected, the typed one replaces it instead of being added to it.
    folder->selectAll();
    QTest::keyClicks(folder, downloads.path());
    // Read with no button pressed and no wait: the field has to pass its text to the manager while
    // it is typed.
    EXPECT_EQ(run.app->settingsManager().settings().general.defaultDownloadFolder, downloads.path().toStdString());

    // The appearance is saved and the application's colours follow at once.
    settings->general()->themeButton(AppTheme::dark)->click();
    // Lightness runs from 0 to 255, so the middle separates dark from light without fixing an
    // exact shade.
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 128);
    // Light is the last choice made, and so the theme the second manager must find at the end.
    settings->general()->themeButton(AppTheme::light)->click();
    EXPECT_GT(QApplication::palette().color(QPalette::Window).lightness(), 128);

    settings->tabs()->setCurrentWidget(settings->shortcuts());
    ShortcutRow* refresh = settings->shortcuts()->row(QStringLiteral("refresh"));
    // The click starts the recording; the next key sent to the recorder becomes the shortcut.
    QTest::mouseClick(refresh->shortcutButton(), Qt::LeftButton);
    ASSERT_TRUE(refresh->isRecording());
    QTest::keyClick(refresh->recorder(), Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(refresh->shortcutButton()->text(), QStringLiteral("Ctrl+Shift+J"));
    settings->close();

    // The menu takes the new key at once, and the key refreshes the browser.
    ASSERT_TRUE(test::runEventLoopUntil(
        [&] { return run.app->refreshAction()->shortcut() == QKeySequence(QStringLiteral("Ctrl+Shift+J")); }));
    QApplication::setActiveWindow(run.window);
    // Cleared so that a refresh reported earlier cannot satisfy the check after the key.
    events_.clear();
    QTest::keyClick(run.window, Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_NE(std::find(events_.begin(), events_.end(), "app.refresh"), events_.end());

    // A later start reads both back.
    UserDefaults& defaults = run.app->userDefaults();
    // A second manager on the same UserDefaults takes its values from there, not from the first
    // manager's memory.
    AppSettingsManager reread(defaults);
    EXPECT_EQ(reread.settings().general.defaultDownloadFolder, downloads.path().toStdString());
    // Ctrl+Shift+J is stored as the lower-case letter with Shift kept as a modifier, and command
    // stands for the Ctrl key here.
    EXPECT_EQ(reread.settings().shortcuts.refresh, (Shortcut{"j", Shortcut::command | Shortcut::shift}));
    EXPECT_EQ(reread.settings().general.theme, AppTheme::light);
    // Writes default settings over the folder, shortcut and theme chosen above, so they do not
    // stay in the store.
    reread.setSettings(AppSettings{});
    reread.save();
}

// The keys of Quit, Preferences and Add connection recorded for Refresh in the window's own settings:
// each is refused with the recorder's message and nothing is saved; the keys still run their commands
// in the main window, and Refresh runs for none of them.
TEST_F(SettingsWalkTest, KeysOfFixedMenuCommandsAreRefusedAndKeepTheirCommands) {
    run.start();
    bool quitAsked = false;
    // Ctrl+Q then only sets a flag, and the test process goes on.
    run.app->setQuitFunction([&] { quitAsked = true; });
    const QKeySequence refreshKey = run.app->refreshAction()->shortcut();
    const AppSettings before = run.app->settingsManager().settings();
    // The name is both the trace label and the start of the expected message: the first row gives
    // "Ctrl+Q is used by Quit; choose another key." The text is what the key event carries, which
    // is empty for the letters and "," for the comma.
    const struct {
        const char* name;
        Qt::Key key;
        QString text;
        const char* command;
    } fixed[] = {
        {"Ctrl+Q", Qt::Key_Q, QString(), "Quit"},
        {"Ctrl+,", Qt::Key_Comma, QStringLiteral(","), "Preferences"},
        {"Ctrl+N", Qt::Key_N, QString(), "Add connection"},
    };

    SettingsView* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    settings->tabs()->setCurrentWidget(settings->shortcuts());
    ShortcutRow* refresh = settings->shortcuts()->row(QStringLiteral("refresh"));
    ASSERT_NE(refresh, nullptr);
    for (const auto& entry : fixed) {
        SCOPED_TRACE(entry.name);
        QApplication::setActiveWindow(settings);
        QTest::mouseClick(refresh->shortcutButton(), Qt::LeftButton);
        ASSERT_TRUE(refresh->isRecording());
        // sendKeyEvent takes the text separately from the key, so each row can supply its own.
        QTest::sendKeyEvent(QTest::Click, refresh->recorder(), entry.key, entry.text, Qt::ControlModifier);
        // A refusal also ends the recording, which is why each round clicks the button again.
        EXPECT_FALSE(refresh->isRecording());
        EXPECT_TRUE(refresh->note()->isVisible());
        EXPECT_EQ(refresh->note()->text(), QString::fromLatin1(entry.name) + QStringLiteral(" is used by ") +
                                               QString::fromLatin1(entry.command) +
                                               QStringLiteral("; choose another key."));
        // The whole settings are compared, so a key saved under some other command would show as
        // well.
        EXPECT_EQ(run.app->settingsManager().settings(), before);
        EXPECT_EQ(run.app->refreshAction()->shortcut(), refreshKey);
    }
    settings->close();

    // In the main window each key still runs its command, and only it.
    const auto pressInWindow = [&](Qt::Key key, const QString& text) {
        // Activations the closed settings window still had coming are over before the window is made active.
        QApplication::processEvents();
        QApplication::setActiveWindow(run.window);
        QTest::sendKeyEvent(QTest::Click, run.window, key, text, Qt::ControlModifier);
    };
    // Cleared once before the three keys, so the count at the end covers them all.
    events_.clear();
    pressInWindow(Qt::Key_N, QString());
    ConnectDialog* sheet = nullptr;
    ASSERT_TRUE(test::runEventLoopUntil([&] {
        sheet = test::visibleChild<ConnectDialog>(run.window);
        return sheet != nullptr;
    })) << ::testing::PrintToString(events_) << " active "
        << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none")
        << " focus "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    // The dialog is closed and its disappearance awaited, since one left open could take the next
    // key.
    sheet->reject();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return test::visibleChild<ConnectDialog>(run.window) == nullptr; }));
    const auto shownSettings = [] { return test::shownWindow<SettingsView>(); };
    // The settings window from the first half must be gone, or the wait after the comma key would
    // succeed on the old one.
    ASSERT_EQ(shownSettings(), nullptr);
    pressInWindow(Qt::Key_Comma, QStringLiteral(","));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return shownSettings() != nullptr; }));
    shownSettings()->close();
    pressInWindow(Qt::Key_Q, QString());
    EXPECT_TRUE(test::runEventLoopUntil([&] { return quitAsked; }));
    EXPECT_EQ(std::count(events_.begin(), events_.end(), "app.refresh"), 0);
    // The earlier function refers to a local flag that ends with this test; the empty one leaves
    // nothing pointing at it while the fixture closes down.
    run.app->setQuitFunction([] {});
}

TEST_F(SettingsWalkTest, SharedLinkHistoryOpensTheSettingsOnItsTab) {
    run.start();
    run.app->openSharedLinksSettings();
    SettingsView* settings = nullptr;
    // Window and tab are awaited together, so it does not matter if the tab is chosen after the
    // window appears.
    ASSERT_TRUE(test::runEventLoopUntil([&] {
        settings = test::shownWindow<SettingsView>();
        return settings && settings->selectedTab() == SettingsTab::sharedLinks;
    }));
    // Tab positions count from 0, so this is the second tab.
    EXPECT_EQ(settings->tabs()->currentIndex(), 1);
}

TEST_F(SettingsWalkTest, ClearAllCacheEmptiesTheListingCachesAndTheCacheDatabase) {
    run.start();
    S3ViewModel& browser = run.session->browser();
    const core::Uuid connection = core::Uuid::random();
    CacheDataManager& cache = browser.cacheData();
    // The save hands back a future; waiting for it makes sure the fetch below finds the finished
    // write.
    cache.saveBuckets({S3BucketSummary{"photos"}}, connection, 3600).waitForFinished();
    // Shows that the database holds the entry first, otherwise its absence at the end would prove
    // nothing.
    ASSERT_TRUE(cache.fetchBuckets(connection).result().has_value());
    // The listing cache in memory is filled separately from the database, and this one entry is
    // what the label counts as 1.
    browser.bucketCacheForTesting()[connection] = {S3BucketSummary{"photos"}};

    SettingsView* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    settings->selectTab(SettingsTab::advanced);
    AdvancedSettingsView* advanced = settings->advanced();
    EXPECT_EQ(advanced->connectionCountLabel()->text(), QStringLiteral("Cached connections: 1"));
    // The confirmation captures this by reference, so one function can first refuse and later
    // agree.
    bool answer = false;
    advanced->setConfirmation([&](const QString&, const QString&, const QString&) { return answer; });
    advanced->clearCacheButton()->click(); // cancelled: nothing changes
    EXPECT_EQ(browser.bucketCache().size(), 1u);
    answer = true;
    advanced->clearCacheButton()->click();
    EXPECT_EQ(advanced->connectionCountLabel()->text(), QStringLiteral("Cached connections: 0"));
    EXPECT_EQ(advanced->bucketCountLabel()->text(), QStringLiteral("Cached buckets: 0"));
    // The labels change at once, but the database is polled because its clearing may end after the
    // click returns.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !cache.fetchBuckets(connection).result().has_value(); }));
    // The settings stay.
    EXPECT_EQ(run.app->settingsManager().settings(), AppSettingsManager(run.app->userDefaults()).settings());
}

// Runs in its own process (one suite per CTest entry): it removes the application's settings file.
class ClearAllDataTest : public SettingsWalkTest {};

TEST_F(ClearAllDataTest, LeavesNoFileSettingOrSecretOfTheApplicationAndTouchesNothingElse) {
    const QString home = QString::fromStdString(test::TempHome::current()->path());
    // Things of other programs, which must stay.
    KeychainHelper other(test::KeyringSession::testService);
    other.save("other-program", "kept");
    // These lie directly under the shared configuration, data and cache folders, so removing one
    // of those whole would be noticed.
    const QStringList foreign{home + QStringLiteral("/.config/OtherProgram/other.conf"),
                              home + QStringLiteral("/.local/share/OtherProgram/data"),
                              home + QStringLiteral("/.cache/other-cache")};
    for (const QString& path : foreign) {
        // Opening a file for writing creates the file but not the folders above it.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("kept");
    }

    run.start();
    // The application's own data: a secret, saved settings, the cache database, downloaded copies
    // and the image cache.
    KeychainHelper::shared().save("connection-secret", "s3cr3t");
    // One value is changed in a copy and saved, so that a settings file exists to be removed.
    AppSettings changed = run.app->settingsManager().settings();
    changed.general.showOpenWarning = false;
    run.app->settingsManager().setSettings(changed);
    run.app->settingsManager().save();
    // The paths are collected now, while the settings they come from are still there.
    const QString settingsFile = run.app->userDefaults().fileName();
    const QString store = run.session->browser().cacheData().storeFolder();
    const QString downloadCache = ApplicationFolders::downloadCacheFolder(changed.general);
    const QString images = ImageCache::shared().folder();
    for (const QString& folder : {downloadCache, images})
        ASSERT_TRUE(QDir().mkpath(folder));
    // Opening for writing is enough to create an empty file, and the temporary closes it at the
    // end of the statement.
    QFile(downloadCache + QStringLiteral("/copy.txt")).open(QIODevice::WriteOnly);
    QFile(images + QStringLiteral("/image.jpg")).open(QIODevice::WriteOnly);
    // All four must exist beforehand, or finding them missing later would say nothing about the
    // clearing.
    for (const QString& path : {settingsFile, store, downloadCache, images})
        ASSERT_TRUE(QFileInfo::exists(path)) << path.toStdString();

    SettingsView* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    settings->selectTab(SettingsTab::advanced);
    // Agrees only to the action named "Clear & quit"; a question with another action would be
    // declined and the wait below would fail.
    settings->advanced()->setConfirmation([](const QString&, const QString&, const QString& action) {
        return action == QStringLiteral("Clear & quit");
    });
    // A request failed a moment before: its log waits to be saved.
    run.session->connectionLog().recordRequestFailure(S3RequestFailureRecord{
        .id = core::Uuid::random(),
        .timestamp = std::chrono::system_clock::now(),
        .endpointKey = "http://127.0.0.1:9000|us-east-1",
        .operation = "listObjects",
        .errorCode = "AccessDenied",
        .httpStatus = 403,
        .requestID = "req-1",
        .server = "AmazonS3",
        .message = "Access denied. Check your permissions.",
    });
    settings->advanced()->clearAllDataButton()->click();
    ASSERT_TRUE(test::runEventLoopUntil([&] {
        return !QFileInfo::exists(store) && !QFileInfo::exists(images) && !QFileInfo::exists(settingsFile);
    }));
    // Neither the settings' deferred write nor the log's deferred save brings the file back.
    test::runEventLoop(static_cast<int>(3 * UserDefaults::deferredWriteDelay.count()));
    EXPECT_FALSE(QFileInfo::exists(settingsFile));
    EXPECT_FALSE(QFileInfo::exists(downloadCache));
    EXPECT_FALSE(KeychainHelper::shared().read("connection-secret").has_value());
    // The values held in memory must go as well as the file, since keys left there could be
    // written out again.
    EXPECT_TRUE(run.app->userDefaults().allKeys().isEmpty());
    EXPECT_NE(std::find(events_.begin(), events_.end(), "settings.clear_all_data_confirm"), events_.end());

    EXPECT_EQ(other.read("other-program"), std::optional<std::string>("kept"));
    for (const QString& path : foreign)
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    // Removes the other program's entry only after the check that it survived.
    other.deleteAll();
}

} // namespace
} // namespace ferrowyn
