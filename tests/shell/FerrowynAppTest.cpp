/*
 * Builds real FerrowynApp objects and takes them through start-up, menu commands, quitting and
 * clean-up, then checks the cache removal functions, the About panel and the update flag on their
 * own. Results are read from recorded analytics events, from the calls a fake view model logs and
 * from the files left on disk. Much of the state is process-wide (standard defaults, telemetry
 * sink, application version, link opener), so a test sets it before it builds the app and often
 * puts it back at the end. An event recorder sees what happens after its construction, so its
 * place among the steps matters, and tests that count quits install their own quit function before
 * they cause one.
 */
#include "app/shell/FerrowynApp.h"
#include "ShellTestSupport.h"
#include "app/model/DataSourceSecretStore.h"
#include "app/services/AppSettingsManager.h"
#include "app/services/CopyFolders.h"
#include "app/services/KeychainHelper.h"
#include "app/services/views/NotificationContainer.h"
#include "app/services/NotificationManager.h"
#include "app/services/views/NotificationView.h"
#include "app/services/ProductAnalytics.h"
#include "app/services/UITestEnvironment.h"
#include "app/services/UpdateChecker.h"
#include "app/services/UserDefaults.h"
#include "app/settings/AboutWindow.h"
#include "app/shell/MainWindow.h"
#include "app/shell/TerminationSignals.h"
#include "app/shell/WidgetPrompter.h"
#include "core/S3Telemetry.h"
#include "support/KeyringSession.h"
#include "support/ScriptedPrompter.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace ferrowyn {
namespace {

// Sets an environment variable for one scope.
class ScopedEnvironment {
public:
    // The old value is kept just when the variable existed, so the destructor can tell an unset
    // variable from one set to an empty text and bring back either state.
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (qEnvironmentVariableIsSet(name))
            saved_ = qgetenv(name);
        qputenv(name, value);
    }
    // A variable that was unset on entry is removed again; writing back an empty value would leave
    // it set, and qEnvironmentVariableIsSet would then report it.
    ~ScopedEnvironment() {
        if (saved_)
            qputenv(name_, *saved_);
        else
            qunsetenv(name_);
    }

private:
    // The pointer is stored without a copy of the text, so the name has to outlive the object, as
    // a string constant does.
    const char* name_;
    std::optional<QByteArray> saved_;
};

// Matches the exact text and returns the first hit. The result is null when no button has the
// text, and also when the match is not a QPushButton, so callers assert on it before they use it.
QPushButton* buttonNamed(QMessageBox* box, const QString& text) {
    for (QAbstractButton* button : box->buttons())
        if (button->text() == text)
            return qobject_cast<QPushButton*>(button);
    return nullptr;
}

class FerrowynAppTest : public test::GuiTest {
protected:
    void SetUp() override {
        test::GuiTest::SetUp();
        // Has to run before the test body: the first test saves a secret through KeychainHelper
        // before it has built an app.
        test::KeyringSession::ensureStarted();
    }
};

TEST_F(FerrowynAppTest, UITestModeStartsIsolated) {
    // Set before the app is built, since the mode is checked on a freshly started one. Locals are
    // destroyed in reverse order, so the app is gone before the variable gets its old value back.
    ScopedEnvironment mode(UITestEnvironment::testingVariable, "1");
    // The sink is shared by the process, and an app started by another test may have left a
    // handler in it. Without this reset, hasHandler() below could be true although this app
    // installed nothing.
    core::S3TelemetrySink::shared().setHandler({});
    // A secret left under the test service by an earlier run is wiped at start-up.
    KeychainHelper(UITestEnvironment::uiTestIdentifier().toStdString()).save("leftover", "x");
    // Created before the app, because a launch event sent during construction would otherwise be
    // missed and the count of 0 at the end would prove nothing.
    test::RecordedEvents events;

    FerrowynApp app;
    EXPECT_FALSE(core::S3TelemetrySink::shared().hasHandler());
    EXPECT_FALSE(app.updaterController().isStarted());
    EXPECT_TRUE(app.userDefaults().fileName().contains(QStringLiteral(".uitests")));
    EXPECT_NE(app.userDefaults().fileName(), UserDefaults::standard().fileName());
    // The cast gives null if the secret store rests on another kind of store, hence the assertion
    // before the pointer is used.
    const auto* keychain = dynamic_cast<const KeychainHelper*>(app.secretStore().backingStore().get());
    ASSERT_NE(keychain, nullptr);
    EXPECT_EQ(keychain->service(), UITestEnvironment::uiTestIdentifier().toStdString());
    // Reads through a new helper on the same service, so the answer does not come from the helper
    // the app holds.
    EXPECT_FALSE(KeychainHelper(keychain->service()).read("leftover").has_value());
    EXPECT_EQ(app.secretStore().registryKey(), "datasource.credentials");
    // Seeded: analytics off, so the launch is not recorded.
    EXPECT_FALSE(app.settingsManager().settings().general.analyticsEnabled);
    EXPECT_FALSE(app.settingsManager().settings().general.showSelectFolderDialog);
    EXPECT_EQ(QString::fromStdString(app.settingsManager().settings().general.defaultDownloadFolder),
              UITestEnvironment::uiTestDownloadDirectory());
    // Downloaded copies go into the test cache folder, never into the user's download cache.
    EXPECT_EQ(QString::fromStdString(app.settingsManager().settings().general.customTempDirectory.value_or("")),
              UITestEnvironment::uiTestCacheDirectory());
    EXPECT_EQ(events.count("app.launched"), 0);
    // isDir() is false for a missing path too, so this checks that the folder was created as well
    // as its kind.
    EXPECT_TRUE(QFileInfo(UITestEnvironment::uiTestCacheDirectory()).isDir());
}

TEST_F(FerrowynAppTest, NormalStartInstallsTelemetryAndRecordsTheLaunch) {
    core::S3TelemetrySink::shared().setHandler({});
    // The app has a settings manager of its own, so this choice reaches it through the stored
    // defaults. It must therefore be saved before the app is built.
    AppSettingsManager standard(UserDefaults::standard());
    AppSettings settings = standard.settings();
    settings.general.analyticsEnabled = true;
    standard.setSettings(settings);
    standard.save();
    test::RecordedEvents events;

    FerrowynApp app;
    EXPECT_TRUE(core::S3TelemetrySink::shared().hasHandler());
    EXPECT_TRUE(app.updaterController().isStarted());
    EXPECT_TRUE(isAnalyticsEnabled());
    // Exactly one launch, already recorded when the constructor returns, as no event loop turn
    // lies between. The assertion stops the test here on failure, because the next lines
    // dereference the last such event.
    ASSERT_EQ(events.count("app.launched"), 1);
    EXPECT_TRUE(events.last("app.launched")->contains("app_version"));
    EXPECT_TRUE(events.last("app.launched")->contains("build_number"));
    EXPECT_EQ(app.userDefaults().fileName(), UserDefaults::standard().fileName());

    // Switching analytics off in the settings applies at once.
    settings.general.analyticsEnabled = false;
    // Neither a save nor a turn of the event loop comes between this change and the check, so the
    // switch has to act within the call.
    app.settingsManager().setSettings(settings);
    EXPECT_FALSE(isAnalyticsEnabled());
}

TEST_F(FerrowynAppTest, ToastButtonsAreRecordedAsUserActions) {
    FerrowynApp app;
    app.setQuitFunction([] {});
    // A static setting shared by the whole process, which is why the test turns it on again at its
    // end.
    NotificationView::setAnimationsEnabled(false);
    QWidget host;
    host.resize(600, 400);
    NotificationManager toasts;
    // Declared after the manager and the host it points to, so it is destroyed before both.
    NotificationContainer container(&toasts, &host);
    host.show();
    test::RecordedEvents events;
    // The third argument is the toast's id and ends up in the object name of its button: "t" gives
    // notification_dismiss_t, which is looked up below.
    toasts.error(QStringLiteral("Upload failed"), QStringLiteral("Access denied."), QStringLiteral("t"));
    test::flushDeferredDeletes();
    auto* dismiss = host.findChild<QAbstractButton*>(QStringLiteral("notification_dismiss_t"));
    ASSERT_NE(dismiss, nullptr);
    dismiss->click();
    EXPECT_EQ(events.count("notification.dismiss"), 1);
    NotificationView::setAnimationsEnabled(true);
}

// Two apps share one model, one prompter and one counter, so the numbers run on: quits goes to 1
// for the app without a window, stays at 1 after "Cancel" and becomes 2 after "Quit", while the
// alerts go from 0 to 1 to 2.
TEST_F(FerrowynAppTest, QuitAsksWhileADownloadRuns) {
    FerrowynApp app;
    int quits = 0;
    app.setQuitFunction([&] { ++quits; });
    test::FakeViewModel model;
    const QString zipText = QStringLiteral("If you quit now, the zip file will not be saved.");
    const QString downloadText = QStringLiteral("If you quit now, the download will be cancelled.");
    model.edit([&](test::FakeViewModel::State& s) {
        s.hasActiveDownloads = true;
        s.hasZipDownload = true;
        s.quitText = zipText;
    });
    const std::shared_ptr<test::ScriptedPrompter> prompter = test::ScriptedPrompter::installOn(model);
    int answer = 1; // "Cancel"
    // The answer is an index into the alert's buttons, {"Quit", "Cancel"}. It is captured by
    // reference, so assigning 0 to it later makes the same prompter choose "Quit" without being
    // installed again.
    prompter->onAlert = [&](const Alert&) { return AlertAnswer{answer, false}; };
    app.setViewModel(&model);
    test::RecordedEvents events;

    // Before the window's content was shown nothing is attached: quitting does not ask.
    app.requestQuit();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(prompter->alerts.empty());

    // Starts from a fresh app, since the first one has already gone through its quit.
    FerrowynApp shown;
    shown.setQuitFunction([&] { ++quits; });
    shown.setViewModel(&model);
    shown.showMainWindow();
    shown.requestQuit();
    ASSERT_EQ(prompter->alerts.size(), 1u);
    // A copy, not a reference: the second question makes the vector grow, which may move its
    // elements.
    const Alert asked = prompter->alerts[0];
    EXPECT_EQ(asked.objectName, QStringLiteral("quitConfirmation"));
    EXPECT_EQ(asked.title, QStringLiteral("Download in progress"));
    EXPECT_EQ(asked.message, zipText);
    EXPECT_EQ(asked.buttons, (QStringList{QStringLiteral("Quit"), QStringLiteral("Cancel")}));
    // Index 0 is "Quit" in the list above; the same index decides which button gets the
    // destructive role in the message box.
    EXPECT_EQ(asked.destructiveButton, 0);
    // As the windows show it: the title in bold above the text, "Quit" destructive.
    std::unique_ptr<QMessageBox> box(WidgetPrompter::makeAlertBox(asked, nullptr));
    EXPECT_EQ(box->text(), QStringLiteral("Download in progress"));
    EXPECT_EQ(box->informativeText(), zipText);
    QPushButton* quitButton = buttonNamed(box.get(), QStringLiteral("Quit"));
    ASSERT_NE(quitButton, nullptr);
    EXPECT_EQ(box->buttonRole(quitButton), QMessageBox::DestructiveRole);
    EXPECT_TRUE(quitButton->property("destructive").toBool());
    ASSERT_NE(buttonNamed(box.get(), QStringLiteral("Cancel")), nullptr);
    box.reset();
    EXPECT_EQ(events.count("download.quit_cancel"), 1);
    // "Cancel" must leave everything running: the counter still shows the first app's quit, and no
    // download was cancelled.
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(test::countCalls(model, "cancelAllDownloads"), 0);

    // Changes the text between the two questions, which shows that the alert takes its message
    // from the model at the time it asks and keeps no earlier one.
    model.edit([&](test::FakeViewModel::State& s) {
        s.hasZipDownload = false;
        s.quitText = downloadText;
    });
    answer = 0; // "Quit"
    shown.mainWindow()->close(); // the window's close asks the same
    ASSERT_EQ(prompter->alerts.size(), 2u);
    EXPECT_EQ(prompter->alerts[1].message, downloadText);
    EXPECT_EQ(events.count("download.quit_confirm"), 1);
    EXPECT_EQ(quits, 2);
    // Once by the confirmation, once by the termination clean-up.
    EXPECT_EQ(test::countCalls(model, "cancelAllDownloads"), 2);
    EXPECT_TRUE(shown.hasCleanedUp());
}

TEST_F(FerrowynAppTest, TerminationSignalRunsTheCleanUp) {
    QTemporaryDir temp;
    const QString cache = temp.path() + QStringLiteral("/FerrowynDownloadCache");
    ASSERT_TRUE(QDir().mkpath(cache + QStringLiteral("/part")));
    // Written to the standard defaults before the app starts, as the app reads its folder and its
    // clearing choice from there.
    AppSettingsManager standard(UserDefaults::standard());
    AppSettings settings = standard.settings();
    settings.general.autoClearTempFilesOnExit = true;
    settings.general.customTempDirectory = temp.path().toStdString();
    standard.setSettings(settings);
    standard.save();

    FerrowynApp app;
    int quits = 0;
    app.setQuitFunction([&] { ++quits; });
    test::runEventLoop(20); // the launch clean-up runs first
    // Made anew because the launch clean-up works with the same settings and takes the first
    // folder away. Without it the check at the end would hold even if the signal had done nothing.
    ASSERT_TRUE(QDir().mkpath(cache));
    TerminationSignals termination;
    // Asserted before the signal is raised, since the default action of SIGTERM would end the
    // whole test process.
    ASSERT_TRUE(termination.isInstalled());
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &app, &FerrowynApp::terminate);
    std::raise(SIGTERM);
    // The request is delivered through the event loop, so the test turns the loop until the
    // clean-up is done instead of checking right after raise().
    ASSERT_TRUE(test::runEventLoopUntil([&] { return app.hasCleanedUp(); }));
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(QFileInfo::exists(cache));

    // The standard defaults outlast this test. Left as they are, they would make later apps clear
    // caches under a temporary folder that is gone by then.
    settings.general.autoClearTempFilesOnExit = false;
    settings.general.customTempDirectory.reset();
    standard.setSettings(settings);
    standard.save();
}

// The main window opens where and as the last run left it: maximised, or at its size and place.
TEST_F(FerrowynAppTest, TheMainWindowOpensAsTheLastRunLeftIt) {
    // Lives outside the blocks because each block is one run of the application: its app is
    // destroyed at the closing brace, and what the next run knows of the window comes from the
    // stored defaults.
    QRect normal;
    {
        FerrowynApp app;
        MainWindow& window = app.showMainWindow();
        window.resize(1234, 777);
        window.move(40, 30);
        // Reads back what the window really took, which may differ from 1234 x 777 if the window
        // system or a minimum size steps in. The next run is compared with this value.
        normal = window.geometry();
        window.close();
    }
    {
        FerrowynApp app;
        MainWindow& window = app.showMainWindow();
        EXPECT_FALSE(window.isMaximized());
        EXPECT_EQ(window.size(), normal.size());
        window.showMaximized();
        // A window system may apply the state later than the call, so the window is closed once it
        // reports itself maximised; closing earlier could save the old state.
        ASSERT_TRUE(test::runEventLoopUntil([&] { return window.isMaximized(); }));
        window.close();
    }
    {
        FerrowynApp app;
        MainWindow& window = app.showMainWindow();
        EXPECT_TRUE(window.isMaximized());
        window.showNormal();
        // Quitting saves the frame as closing does.
        app.cleanUpOnTerminate();
    }
    FerrowynApp app;
    EXPECT_FALSE(app.showMainWindow().isMaximized());
    // Drops the saved frame from the shared defaults, so that later tests do not open their window
    // at this one's size.
    UserDefaults::standard().remove(QString::fromLatin1(MainWindow::frameDefaultsKey));
}

// Calls the removal directly, without an app. The result names the folder that was removed and is
// empty while the setting is off.
TEST_F(FerrowynAppTest, DownloadCacheRemovalKeepsToItsFolder) {
    QTemporaryDir temp;
    const QString cache = temp.path() + QStringLiteral("/FerrowynDownloadCache");
    GeneralSettings general;
    general.customTempDirectory = temp.path().toStdString();

    ASSERT_TRUE(QDir().mkpath(cache));
    general.autoClearTempFilesOnExit = false;
    EXPECT_FALSE(removeDownloadCacheFolder(general));
    EXPECT_TRUE(QFileInfo::exists(cache));

    general.autoClearTempFilesOnExit = true;
    // For a custom folder /tmp/x the path removed is /tmp/x/FerrowynDownloadCache. The custom
    // folder itself stays, and the link further down is created in it.
    EXPECT_EQ(removeDownloadCacheFolder(general), cache);
    EXPECT_FALSE(QFileInfo::exists(cache));

    // An empty custom folder means the user's cache folder.
    general.customTempDirectory = std::string();
    const QString userCache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                              QStringLiteral("/FerrowynDownloadCache");
    ASSERT_TRUE(QDir().mkpath(userCache));
    EXPECT_EQ(removeDownloadCacheFolder(general), userCache);
    EXPECT_FALSE(QFileInfo::exists(userCache));

    // A link in its place is removed, never what it points to.
    QTemporaryDir elsewhere;
    QFile keep(elsewhere.path() + QStringLiteral("/keep.txt"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    // Works because the real folder was removed above: QFile::link fails when the name is already
    // taken.
    ASSERT_TRUE(QFile::link(elsewhere.path(), cache));
    general.customTempDirectory = temp.path().toStdString();
    EXPECT_EQ(removeDownloadCacheFolder(general), cache);
    // exists() follows a link and would report on its target, so the link itself is asked for.
    EXPECT_FALSE(QFileInfo(cache).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(elsewhere.path() + QStringLiteral("/keep.txt")));
}

// The clean-up at quit and at the next launch removes the download caches of every temporary folder
// the application has used, while the settings ask for it; a stored entry that names no copy folder is
// never removed, and neither is what a link points to.
TEST_F(FerrowynAppTest, TheQuitCleanUpRemovesTheCachesOfEarlierTemporaryFoldersToo) {
    QTemporaryDir earlier;
    QTemporaryDir current;
    QTemporaryDir other;
    // A defaults file of the test's own, so the list of remembered folders starts empty and the
    // user's list is left alone.
    UserDefaults defaults(current.path() + QStringLiteral("/defaults.conf"));
    // Builds a cache two folders deep with one file in it, so the removal has to work recursively.
    // The default name holds UTF-8 bytes beyond ASCII, hence fromUtf8, and so covers such names as
    // well.
    const auto cacheOf = [](const QTemporaryDir& base,
                            const char* name = "r\xc3\xa9sum\xc3\xa9 \xe5\x86\x99\xe7\x9c\x9f.txt") {
        const QString folder = base.path() + QStringLiteral("/FerrowynDownloadCache");
        QDir().mkpath(folder + QStringLiteral("/connection/bucket"));
        QFile file(folder + QStringLiteral("/connection/bucket/") + QString::fromUtf8(name));
        // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile
        // in a lambda that returns a string.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("a copy");
        return folder;
    };
    const QString earlierCache = cacheOf(earlier);
    const QString currentCache = cacheOf(current);
    // Lies next to the earlier download cache, under the same parent, so the test also shows that
    // the removal goes by the folder's own name.
    const QString editCopies = earlier.path() + QStringLiteral("/FerrowynExternalEditCache");
    QDir().mkpath(editCopies);
    for (const QString& folder : {earlierCache, currentCache, editCopies})
        CopyFolders::remember(defaults, folder.toStdString());
    // An entry the application never writes: no copy folder of its.
    QStringList stored = defaults.value(QString::fromLatin1(CopyFolders::defaultsKey)).toStringList();
    stored << other.path();
    defaults.setValue(QString::fromLatin1(CopyFolders::defaultsKey), stored);
    QFile keep(other.path() + QStringLiteral("/keep.txt"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();

    GeneralSettings general;
    general.customTempDirectory = current.path().toStdString();
    general.autoClearTempFilesOnExit = false;
    // With the setting off the folders stay and so does the remembered list; the second call still
    // has to find the earlier cache through it.
    removeDownloadCacheFolders(general, defaults);
    EXPECT_TRUE(QFileInfo::exists(earlierCache));
    EXPECT_TRUE(QFileInfo::exists(currentCache));

    general.autoClearTempFilesOnExit = true;
    // The current cache is also reachable through the settings, but the earlier one is known from
    // the remembered list alone.
    removeDownloadCacheFolders(general, defaults);
    EXPECT_FALSE(QFileInfo::exists(earlierCache));
    EXPECT_FALSE(QFileInfo::exists(currentCache));
    // The edited copies are another clearing's; the foreign entry stays where it is.
    EXPECT_TRUE(QFileInfo::exists(editCopies));
    EXPECT_TRUE(QFileInfo::exists(other.path() + QStringLiteral("/keep.txt")));
    std::vector<std::string> left;
    for (const auto& folder : CopyFolders::remembered(defaults))
        left.push_back(folder.string());
    // Four entries were stored and one comes back: the two removed caches are forgotten, the
    // edited copies stay, and the foreign folder is not reported as a copy folder.
    EXPECT_EQ(left, std::vector<std::string>{editCopies.toStdString()});
}

TEST_F(FerrowynAppTest, AboutWindowIsSingleAndShowsIconNameAndVersion) {
    // The version belongs to the whole process, so it is saved here and put back on the last line.
    const QString savedVersion = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QStringLiteral("2.4.1"));
    FerrowynApp app;
    app.setQuitFunction([] {});
    test::RecordedEvents events;

    // Without a main window the command is recorded and opens nothing.
    app.aboutAction()->trigger();
    EXPECT_EQ(events.count("app.about"), 1);
    EXPECT_EQ(app.aboutWindow(), nullptr);

    app.showMainWindow();
    app.aboutAction()->trigger();
    AboutWindowView* first = app.aboutWindow();
    ASSERT_NE(first, nullptr);
    app.aboutAction()->trigger();
    EXPECT_EQ(app.aboutWindow(), first);
    // The equal pointer above shows that the app still refers to the first window; this count
    // would also find a second one it no longer refers to. Each match adds 1.
    int aboutWindows = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        aboutWindows += qobject_cast<AboutWindowView*>(widget) != nullptr;
    EXPECT_EQ(aboutWindows, 1);

    EXPECT_EQ(first->windowTitle(), QStringLiteral("About Ferrowyn"));
    EXPECT_EQ(first->size(), QSize(328, 288));
    // Labels without text, such as one that holds a picture, are passed over. The comparison
    // covers the whole list, so an additional text would fail it.
    QStringList texts;
    for (QLabel* label : first->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            texts << label->text();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Ferrowyn"), QStringLiteral("Version 2.4.1")}));
    EXPECT_FALSE(first->versionLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);

    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(AboutInfo::displayVersion(), QStringLiteral("Unknown"));
    QCoreApplication::setApplicationVersion(savedVersion);
}

TEST_F(FerrowynAppTest, AboutPanelLinks) {
    QTemporaryDir temp;
    UserDefaults defaults(temp.path() + QStringLiteral("/about.conf"));
    defaults.setText(QString::fromLatin1(AboutView::websiteURLKey), QStringLiteral("https://example.test"));
    QStringList opened;
    // The opener is static and captures a local list by reference, so it must be replaced before
    // the test returns; the last line does that with one that captures nothing.
    AboutLinkButton::setURLOpener([&](const QString& url) {
        opened << url;
        return true;
    });
    test::RecordedEvents events;
    AboutView view(nullptr, defaults);
    const auto rows = view.findChildren<AboutLinkButton*>();
    ASSERT_EQ(rows.size(), 5);
    // Five rows need four dividers, one between each pair of neighbours.
    EXPECT_EQ(view.findChildren<QFrame*>(QStringLiteral("aboutLinkDivider")).size(), 4);
    EXPECT_TRUE(view.versionLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    // This row has no address of its own in the defaults: its link is the website address with
    // /release-notes added.
    rows[4]->openLink();
    EXPECT_EQ(opened, QStringList{QStringLiteral("https://example.test/release-notes")});
    // No address set: the click is recorded and opens nothing.
    rows[2]->openLink();
    EXPECT_EQ(opened.size(), 1);
    // Two clicks give two events although one address was opened, so the recording does not depend
    // on the opening.
    ASSERT_EQ(events.count("about.open_link"), 2);
    EXPECT_EQ(events.last("about.open_link")->at("title"), AnalyticsValue("Support & feedback"));
    AboutLinkButton::setURLOpener([](const QString&) { return false; });
}

TEST_F(FerrowynAppTest, PreviewCommandFlipsThePaneAndItsTitleFollows) {
    FerrowynApp app;
    app.setQuitFunction([] {});
    test::FakeViewModel model;
    app.setViewModel(&model);
    test::RecordedEvents events;
    // The title names what the next trigger will do: "Show preview" while the pane is hidden. The
    // command works on the model, before a window has been shown.
    EXPECT_EQ(app.togglePreviewAction()->text(), QStringLiteral("Show preview"));
    app.togglePreviewAction()->trigger();
    EXPECT_TRUE(model.state().isPreviewPanelVisible);
    EXPECT_EQ(app.togglePreviewAction()->text(), QStringLiteral("Hide preview"));
    app.togglePreviewAction()->trigger();
    EXPECT_FALSE(model.state().isPreviewPanelVisible);
    EXPECT_EQ(app.togglePreviewAction()->text(), QStringLiteral("Show preview"));
    EXPECT_EQ(events.count("app.toggle_preview"), 2);

    // Refresh is a request to the window, which refreshes the open bucket as the user's refresh.
    MainWindow& window = app.showMainWindow();
    (void)window;
    app.refreshAction()->trigger();
    EXPECT_EQ(events.count("app.refresh"), 1);
    EXPECT_EQ(test::countCalls(model, "refreshCurrentBucket(user)"), 1);
}

TEST_F(FerrowynAppTest, EveryMenuCommandRecordsItsEvent) {
    FerrowynApp app;
    app.setQuitFunction([] {});
    test::FakeViewModel model;
    app.setViewModel(&model);
    app.showMainWindow();
    test::RecordedEvents events;
    const std::pair<const char*, const char*> commands[] = {
        {"Check for updates...", "app.check_updates"}, {"Report bug...", "app.report_bug"},
        {"Send feedback...", "app.send_feedback"},     {"Refresh", "app.refresh"},
        {"Toggle sidebar", "app.toggle_sidebar"},      {"Show preview", "app.toggle_preview"},
    };
    // The commands run one after another on the same app, and each title is looked up afresh.
    // "Show preview" is found because the pane is still hidden when its turn comes.
    for (const auto& [title, event] : commands) {
        SCOPED_TRACE(title);
        QAction* found = nullptr;
        for (QMenu* menu : app.menus())
            for (QAction* action : menu->actions())
                if (action->text() == QLatin1String(title))
                    found = action;
        ASSERT_NE(found, nullptr);
        found->trigger();
        // The command's event has to be the last one recorded as soon as trigger() returns, so a
        // further event recorded after it would fail the check.
        EXPECT_EQ(events.names().back(), event);
    }
    EXPECT_FALSE(app.mainWindow()->isSidebarVisible());
    // Without a feed address nothing is fetched, and the user is told so.
    auto* answer = app.mainWindow()->findChild<QMessageBox*>(QStringLiteral("updateCheckResult"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->text(), UpdateCheckResult{}.message(QCoreApplication::applicationVersion()));
    // Closes the message boxes the commands left open. topLevelWidgets() returns a list of its
    // own, so closing a box does not disturb the loop.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            box->close();
}

TEST_F(FerrowynAppTest, UpdateFlagFollowsTheLatestResult) {
    EXPECT_FALSE(UpdateManager::shared().isUpdateAvailable());
    QTemporaryDir temp;
    UserDefaults defaults(temp.path() + QStringLiteral("/updates.conf"));
    UpdaterDelegate delegate(defaults);
    EXPECT_EQ(delegate.feedURLString(), QString());
    EXPECT_TRUE(delegate.allowedChannels().isEmpty());
    delegate.didFindValidUpdate({});
    EXPECT_FALSE(UpdateManager::shared().isUpdateAvailable()); // on the next turn
    delegate.didNotFindUpdate();
    // Three results arrive within one turn of the event loop: found, not found, found. The flag
    // has to end with the last one, true.
    delegate.didFindValidUpdate({});
    test::runEventLoop(10);
    EXPECT_TRUE(UpdateManager::shared().isUpdateAvailable());
    // Checks the way back to false and also leaves the shared flag as the test found it.
    delegate.didNotFindUpdate();
    test::runEventLoop(10);
    EXPECT_FALSE(UpdateManager::shared().isUpdateAvailable());
}

} // namespace
} // namespace ferrowyn
