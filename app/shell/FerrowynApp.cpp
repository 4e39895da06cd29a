/*
 * Runs the application's life from start-up to clean-up: it builds the services, the menu actions
 * and the windows, and decides when the process may end. Menu actions and posted notifications
 * lead to the same window methods, and changed settings come back through settingsDidChange(). The
 * browser model is held twice: viewModel_ serves the window and the menu, while attachedViewModel_
 * is filled once the main content is shown and is the one the quit path asks about downloads. Quit
 * requests pass through confirmQuitDuringDownloads(), and the clean-up runs once whichever way the
 * end comes.
 */
#include "app/shell/FerrowynApp.h"

#include "app/browser/ShellViewModel.h"
#include "app/jobs/JobTracker.h"
#include "app/model/DataSourceSecretStore.h"
#include "app/services/AnalyticsErrorCapture.h"
#include "app/services/AppSettingsManager.h"
#include "app/services/ApplicationFolders.h"
#include "app/services/CopyFolders.h"
#include "app/services/FerrowynAnalyticsTracing.h"
#include "app/services/KeychainHelper.h"
#include "app/services/NotificationCenter.h"
#include "app/services/NotificationManager.h"
#include "app/services/views/NotificationView.h"
#include "app/services/ProductAnalytics.h"
#include "app/services/ShellEvents.h"
#include "app/services/UITestEnvironment.h"
#include "app/services/UpdateChecker.h"
#include "app/services/views/UpdatePrompt.h"
#include "app/services/UserDefaults.h"
#include "app/settings/AboutWindow.h"
#include "app/shell/MainWindow.h"
#include "app/shell/MenuShortcutUpdater.h"
#include "app/widgets/DesktopStyles.h"
#include "app/widgets/SheetFocus.h"
#include "core/S3Telemetry.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QUrl>

#include <algorithm>

#ifndef FERROWYN_BUILD_NUMBER
// Used when the build defines no number. The macro must expand to a string literal, because
// buildNumber() wraps it in QStringLiteral.
#define FERROWYN_BUILD_NUMBER ""
#endif

namespace ferrowyn {

namespace {

// Colours set without a group apply to the active, inactive and disabled groups alike.
QPalette darkPalette() {
    QPalette palette;
    const QColor window(0x2b, 0x2b, 0x2b);
    const QColor base(0x1e, 0x1e, 0x1e);
    const QColor text(0xe6, 0xe6, 0xe6);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::red);
    palette.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9a, 0x9a));
    palette.setColor(QPalette::Mid, QColor(0x44, 0x44, 0x44));
    // The disabled colours must come after the general ones: setting a role without a group would
    // overwrite them.
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    return palette;
}

// Builds the address of a Help form from the stored tracker address, or returns an empty string
// when none is set, which openIssueForm() turns into a message.
QString issueTrackerForm(const UserDefaults& defaults, const char* templateName) {
    QString base =
        defaults.text(QString::fromLatin1(FerrowynApp::issueTrackerURLKey)).value_or(QString()).trimmed();
    if (base.isEmpty())
        return {};
    // Trailing slashes go so that the joined path has just one: "tracker//" becomes "tracker",
    // then "tracker/new?template=feedback.yml".
    while (base.endsWith(u'/'))
        base.chop(1);
    return base + QStringLiteral("/new?template=") + QLatin1String(templateName);
}

} // namespace

std::optional<QString> removeDownloadCacheFolder(const GeneralSettings& general) {
    if (!general.autoClearTempFilesOnExit)
        return std::nullopt;
    const QString target = ApplicationFolders::downloadCacheFolder(general);
    const QFileInfo info(target);
    // exists() follows a link, so a link whose target is gone counts as missing. The isSymLink()
    // test keeps such a link from being left behind.
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    // A link is removed itself: what it points to is not ours.
    if (info.isSymLink() || !info.isDir())
        QFile::remove(target);
    else
        QDir(target).removeRecursively();
    return target;
}

void removeDownloadCacheFolders(const GeneralSettings& general, UserDefaults& defaults) {
    removeDownloadCacheFolder(general);
    // The caches of earlier temporary folders go with the current one.
    if (general.autoClearTempFilesOnExit)
        CopyFolders::removeRemembered(defaults, ApplicationFolders::downloadCacheFolderName);
}

QString FerrowynApp::appVersion() {
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("unknown") : version;
}

// An empty number is reported as "unknown", so that the launch event carries a readable value.
QString FerrowynApp::buildNumber() {
    const QString build = QStringLiteral(FERROWYN_BUILD_NUMBER);
    return build.isEmpty() ? QStringLiteral("unknown") : build;
}

FerrowynApp::FerrowynApp(QObject* parent) : QObject(parent) {
    installSheetFocus();
    // The desktop's style is remembered before applyTheme() can replace it, since this name is
    // what leads back to it.
    systemStyle_ = qApp ? QApplication::style()->name() : QString();
    if (qobject_cast<QApplication*>(qApp))
        fitAlertsToTheirTitles();
    updaterDelegate_ = std::make_unique<UpdaterDelegate>(UITestEnvironment::appUserDefaults());

    UITestEnvironment::prepareUITestEnvironment();
    const bool uiTesting = UITestEnvironment::isUITesting();
    if (!uiTesting) {
        setupAnalytics();
        core::S3TelemetrySink::shared().setHandler(handleS3TelemetryEvent);
    }

    // The controller receives a plain pointer to the delegate, so the delegate has to exist by
    // now.
    updaterController_ = new UpdaterController(!uiTesting, updaterDelegate_.get(), this);

    settingsManager_ = std::make_unique<AppSettingsManager>(UITestEnvironment::appUserDefaults());
    // The starting point for settingsDidChange(), which acts only on differences from this copy.
    lastGeneral_ = settingsManager_->settings().general;

    // The stored choice is applied before the launch event below is captured, so that the event
    // already falls under it.
    const bool analytics = settingsManager_->settings().general.analyticsEnabled;
    setAnalyticsEnabled(analytics);
    FerrowynAnalyticsTracing::setEnabled(analytics);

    ShellEvents::capture("app.launched", {{"app_version", appVersion().toStdString()},
                                          {"build_number", buildNumber().toStdString()}});

    if (uiTesting)
        secretStore_ = std::make_unique<DataSourceSecretStore>(
            std::make_shared<KeychainHelper>(UITestEnvironment::uiTestIdentifier().toStdString()),
            DataSourceSecretStore::defaultRegistryKey);
    else
        secretStore_ = std::make_unique<DataSourceSecretStore>(DataSourceSecretStore::shared());

    // The toasts' buttons are user actions like any other.
    NotificationView::setEventRecorder([](const QString& name) { ShellEvents::track(name.toStdString()); });

    // The two window requests do nothing until there is a main window; a shortcut change is
    // applied regardless.
    connect(&NotificationCenter::defaultCenter(), &NotificationCenter::notificationPosted, this,
            [this](const QString& name) {
                if (name == QLatin1String(AppSettingsManager::shortcutsDidChange))
                    applyMenuShortcuts();
                else if (name == QLatin1String(showAboutWindow) && mainWindow_)
                    openAboutWindow();
                else if (name == QLatin1String(showSharedLinksSettings) && mainWindow_)
                    openSharedLinksSettings();
            });
    connect(settingsManager_.get(), &AppSettingsManager::settingsChanged, this,
            &FerrowynApp::settingsDidChange);

    buildCommands();
    applyTheme(settingsManager_->settings().general.theme);
    // A zero timer puts the removal off until the event loop runs, so the constructor does not
    // wait for the disk.
    QTimer::singleShot(0, this, &FerrowynApp::clearDownloadCacheAtLaunch);
    // Covers an event loop that ends without terminate(). After terminate() this second call finds
    // cleanedUp_ set and returns.
    if (qApp)
        connect(qApp, &QCoreApplication::aboutToQuit, this, &FerrowynApp::cleanUpOnTerminate);
    quitFunction_ = [] { QCoreApplication::quit(); };
}

// The windows go first, while the settings manager and the view model they were given still exist.
// A window that has already been deleted has cleared its QPointer, and deleting null does nothing.
// The menus were made without a parent, so they are deleted by hand, while the actions are
// children of this object.
FerrowynApp::~FerrowynApp() {
    delete mainWindow_;
    delete aboutWindow_;
    delete settingsWindow_;
    qDeleteAll(menus_);
}

MainWindow* FerrowynApp::mainWindow() const {
    return mainWindow_;
}

AboutWindowView* FerrowynApp::aboutWindow() const {
    return aboutWindow_;
}

UserDefaults& FerrowynApp::userDefaults() const {
    return settingsManager_->userDefaults();
}

void FerrowynApp::setViewModel(ShellViewModel* viewModel) {
    viewModel_ = viewModel;
    // Reads viewModel_ each time it runs rather than keeping the argument, so the title follows
    // the current model and falls back to "Show preview" once that model is destroyed.
    const auto previewTitle = [this] {
        const bool visible = viewModel_ && viewModel_->isPreviewPanelVisible();
        togglePreview_->setText(visible ? QStringLiteral("Hide preview") : QStringLiteral("Show preview"));
    };
    connect(viewModel, &ShellViewModel::stateChanged, this, previewTitle);
    // Called once directly, because the model may already show its preview and need not signal it
    // again.
    previewTitle();
}

void FerrowynApp::setSettingsWindowFactory(std::function<QWidget*()> factory) {
    settingsFactory_ = std::move(factory);
    // Preferences can only be chosen while there is a factory; setting an empty function disables
    // it again.
    settings_->setEnabled(static_cast<bool>(settingsFactory_));
}

// Falls back to a plain ShellViewModel owned here. Calling this, even from the preview command,
// settles which model the main window gets if none was set before.
ShellViewModel& FerrowynApp::viewModel() {
    if (!viewModel_) {
        ownViewModel_ = std::make_unique<ShellViewModel>();
        setViewModel(ownViewModel_.get());
    }
    return *viewModel_;
}

MainWindow& FerrowynApp::showMainWindow() {
    if (!mainWindow_) {
        mainWindow_ = new MainWindow(*settingsManager_, viewModel());
        mainWindow_->setMenus(menus_);
        // Closing the window asks the same question as the Quit command, so downloads are not cut
        // off by either without consent.
        mainWindow_->setCloseGuard([this] { return confirmQuitDuringDownloads(); });
        showUpdateChecksOver(*updaterController_, mainWindow_);
        mainWindow_->restoreFrame();
        // Until the content is shown no model is attached, and confirmQuitDuringDownloads() lets
        // the process end without asking.
        connect(mainWindow_, &MainWindow::contentShown, this, [this] {
            attachViewModelToDelegate();
            QTimer::singleShot(100, this, &FerrowynApp::applyMenuShortcuts);
            if (UITestEnvironment::isUITesting() && mainWindow_)
                mainWindow_->setAccessibleName(QStringLiteral("mainWindow"));
        });
    }
    mainWindow_->show();
    mainWindow_->raise();
    return *mainWindow_;
}

// The window deletes itself when closed, which clears the QPointer, so the next call makes a new
// one. An open window is only brought forward and stays where the user put it.
AboutWindowView& FerrowynApp::openAboutWindow() {
    if (!aboutWindow_) {
        aboutWindow_ = new AboutWindowView;
        aboutWindow_->setAttribute(Qt::WA_DeleteOnClose);
        if (mainWindow_) {
            const QRect screen = mainWindow_->screen() ? mainWindow_->screen()->availableGeometry() : QRect();
            if (screen.isValid())
                aboutWindow_->move(screen.center() - aboutWindow_->rect().center());
        }
    }
    aboutWindow_->show();
    aboutWindow_->raise();
    aboutWindow_->activateWindow();
    return *aboutWindow_;
}

void FerrowynApp::presentSettingsWindow() {
    // Each time it comes on screen it is centred over the main window and kept whole on that window's
    // screen, wherever the desktop or an earlier run would put it.
    const bool placing = !settingsWindow_->isVisible() && mainWindow_;
    const auto place = [this](QSize frameSize) {
        QRect frame(QPoint(), frameSize);
        frame.moveCenter(mainWindow_->frameGeometry().center());
        if (const QScreen* screen = mainWindow_->screen()) {
            const QRect available = screen->availableGeometry();
            // The frame is held inside the available area: with left 0, right 1919 and a frame 800
            // wide, the left edge may go up to 1919 - 800 + 1 = 1120. For a frame 2000 wide the
            // limit would be -80, so max() raises it to 0; std::clamp needs its upper bound not
            // below the lower one, and the left edge stays in view.
            frame.moveLeft(std::clamp(frame.left(), available.left(),
                                      std::max(available.left(), available.right() - frame.width() + 1)));
            frame.moveTop(std::clamp(frame.top(), available.top(),
                                     std::max(available.top(), available.bottom() - frame.height() + 1)));
        }
        if (settingsWindow_->frameGeometry().topLeft() != frame.topLeft())
            settingsWindow_->move(frame.topLeft());
    };
    if (placing)
        place(settingsWindow_->size());
    settingsWindow_->show();
    // The frame's size is known once the window is on screen: placed again with it.
    if (placing)
        place(settingsWindow_->frameGeometry().size());
    settingsWindow_->raise();
}

// Makes the window through the factory on first use, as the Preferences action does. Without a
// factory nothing is shown.
void FerrowynApp::openSharedLinksSettings() {
    ShellEvents::track("settings.open", {{"source", "shared_links"}});
    if (!settingsWindow_ && settingsFactory_)
        settingsWindow_ = settingsFactory_();
    if (settingsWindow_)
        presentSettingsWindow();
    // Posted through the event queue, so the tab is selected only after this call has returned and
    // control is back in the event loop.
    QMetaObject::invokeMethod(
        this,
        [] { NotificationCenter::defaultCenter().post(QString::fromLatin1(selectSharedLinksSettingsTab)); },
        Qt::QueuedConnection);
}

void FerrowynApp::buildCommands() {
    const ShortcutsSettings shortcuts = settingsManager_->settings().shortcuts.withoutSharedKeys();
    // Each action made here records its event before doing its work. The event name is kept as a
    // bare pointer, so it must be a string literal or live as long as the action.
    auto action = [this](const QString& title, const char* event, auto slot) {
        auto* item = new QAction(title, this);
        connect(item, &QAction::triggered, this, [event, slot] {
            ShellEvents::track(event);
            slot();
        });
        return item;
    };
    // Posts a request instead of opening the window itself; the observer set up in the constructor
    // opens it, provided there is a main window.
    about_ = action(QStringLiteral("About Ferrowyn"), "app.about",
                    [] { NotificationCenter::defaultCenter().post(QString::fromLatin1(showAboutWindow)); });
    about_->setMenuRole(QAction::AboutRole);
    checkForUpdates_ = action(QStringLiteral("Check for updates..."), "app.check_updates",
                              [this] { updaterController_->checkForUpdates(); });
    reportBug_ = action(QStringLiteral("Report bug..."), "app.report_bug",
                        [this] { openIssueForm(QStringLiteral("Report bug"), "bug_report.yml"); });
    sendFeedback_ = action(QStringLiteral("Send feedback..."), "app.send_feedback",
                           [this] { openIssueForm(QStringLiteral("Send feedback"), "feedback.yml"); });
    refresh_ = action(QStringLiteral("Refresh"), "app.refresh", [] {
        NotificationCenter::defaultCenter().post(QString::fromLatin1(MainWindow::refreshRequested));
    });
    toggleSidebar_ = action(QStringLiteral("Toggle sidebar"), "app.toggle_sidebar", [this] {
        if (mainWindow_)
            mainWindow_->toggleSidebar();
    });
    togglePreview_ = action(QStringLiteral("Show preview"), "app.toggle_preview", [this] {
        // The model is looked up on each trigger, so the command follows a model set after the
        // menus were built.
        ShellViewModel& model = viewModel();
        model.setPreviewPanelVisible(!model.isPreviewPanelVisible());
    });
    // Quit and Preferences are made without the helper above, so choosing them records no menu
    // event.
    quit_ = new QAction(QStringLiteral("Quit"), this);
    quit_->setShortcut(fixedCommandKey(quit_->text()));
    quit_->setMenuRole(QAction::QuitRole);
    connect(quit_, &QAction::triggered, this, &FerrowynApp::requestQuit);
    settings_ = new QAction(QStringLiteral("Preferences..."), this);
    settings_->setMenuRole(QAction::PreferencesRole);
    settings_->setShortcut(fixedCommandKey(settings_->text()));
    connect(settings_, &QAction::triggered, this, [this] {
        // The window is kept in a QPointer: once destroyed it reads as null and the factory is
        // asked for a new one.
        if (!settingsWindow_ && settingsFactory_)
            settingsWindow_ = settingsFactory_();
        if (settingsWindow_) {
            presentSettingsWindow();
            settingsWindow_->activateWindow();
        }
    });
    // Stays off until setSettingsWindowFactory() supplies a way to make the window.
    settings_->setEnabled(false);

    refresh_->setShortcut(MenuShortcutUpdater::commandKeySequence(shortcuts.refresh));
    toggleSidebar_->setShortcut(MenuShortcutUpdater::commandKeySequence(shortcuts.toggleSidebar));
    togglePreview_->setShortcut(MenuShortcutUpdater::commandKeySequence(shortcuts.togglePreview));

    auto* file = new QMenu(QStringLiteral("&File"));
    file->addAction(quit_);
    // The desktop's place for the settings: Edit > Preferences.
    auto* edit = new QMenu(QStringLiteral("&Edit"));
    edit->addAction(settings_);
    auto* view = new QMenu(QStringLiteral("&View"));
    view->addAction(refresh_);
    view->addSeparator();
    view->addAction(toggleSidebar_);
    view->addAction(togglePreview_);
    auto* help = new QMenu(QStringLiteral("&Help"));
    help->addAction(reportBug_);
    help->addAction(sendFeedback_);
    help->addSeparator();
    help->addAction(checkForUpdates_);
    help->addAction(about_);
    // The order here is the order in which the main window receives the menus.
    menus_ = {file, edit, view, help};
}

void FerrowynApp::settingsDidChange() {
    const AppSettings& settings = settingsManager_->settings();
    // The signal covers other settings too: changing a shortcut leaves the general part equal, and
    // nothing is done here.
    if (settings.general != lastGeneral_) {
        // Compared before lastGeneral_ is overwritten; afterwards the two themes would always be
        // equal.
        const bool themeChanged = !(settings.general.theme == lastGeneral_.theme);
        lastGeneral_ = settings.general;
        applyAnalyticsSetting();
        if (themeChanged)
            applyTheme(settings.general.theme);
    }
}

void FerrowynApp::applyAnalyticsSetting() {
    const bool enabled = settingsManager_->settings().general.analyticsEnabled;
    setAnalyticsEnabled(enabled);
    FerrowynAnalyticsTracing::setEnabled(enabled);
}

// Does nothing without a QApplication, since styles and palettes belong to the widget application.
void FerrowynApp::applyTheme(AppTheme theme) {
    if (!qApp || !qobject_cast<QApplication*>(qApp))
        return;
    const auto scheme = theme.colorScheme();
    // No scheme means following the desktop: its style is put back if another one is in use, and
    // the style's own palette replaces any dark one set earlier.
    if (!scheme) {
        if (QApplication::style()->name() != systemStyle_)
            QApplication::setStyle(QStyleFactory::create(systemStyle_));
        QApplication::setPalette(QApplication::style()->standardPalette());
        return;
    }
    // Fusion draws any palette faithfully, whatever the desktop's style would do.
    if (QApplication::style()->name() != u"fusion")
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(*scheme == ColorScheme::dark ? darkPalette()
                                                          : QApplication::style()->standardPalette());
}

// Marks the model as the one to ask about downloads and to cancel at the end. It is a QPointer, so
// a destroyed model simply reads as none.
void FerrowynApp::attachViewModelToDelegate() {
    attachedViewModel_ = viewModel_;
}

void FerrowynApp::applyMenuShortcuts() {
    MenuShortcutUpdater::shared().updateMenuShortcuts(settingsManager_->settings().shortcuts);
}

void FerrowynApp::clearDownloadCacheAtLaunch() {
    removeDownloadCacheFolders(settingsManager_->settings().general, UITestEnvironment::appUserDefaults());
}

void FerrowynApp::openIssueForm(const QString& title, const char* templateName) {
    // The form opens in the browser; when there is none to go to, or no browser opens, the person is told.
    const QString url = issueTrackerForm(userDefaults(), templateName);
    QString problem;
    // The two messages differ because the cures do: a missing address has to be set, while a
    // browser that fails to open leaves the address to be copied from the selectable text.
    if (url.isEmpty())
        problem = QStringLiteral("No issue tracker is set for this copy of Ferrowyn.");
    else if (!QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode)))
        problem = QStringLiteral("No web browser could be opened. The form is at %1").arg(url);
    if (problem.isEmpty())
        return;
    auto* box = new QMessageBox(QMessageBox::Information, title, problem, QMessageBox::Ok, mainWindow_);
    box->setObjectName(QStringLiteral("issueFormUnavailable"));
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Window-modal needs a parent to block; without a main window the box blocks the whole
    // application instead.
    box->setWindowModality(mainWindow_ ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
}

void FerrowynApp::openURL(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    if (url.isEmpty() || !parsed.isValid() || parsed.scheme().isEmpty())
        return;
    QDesktopServices::openUrl(parsed);
}

// A false answer means "not now": the caller must drop its attempt to quit, and the alert's answer
// calls terminate() later if the user agrees.
bool FerrowynApp::confirmQuitDuringDownloads() {
    if (quitConfirmed_ || !attachedViewModel_ || !attachedViewModel_->hasActiveDownloads())
        return true;
    // A second request while the alert is open is refused without opening another one.
    if (!quitAlertShown_)
        askToQuitDuringDownloads();
    return false;
}

QCoro::Task<> FerrowynApp::askToQuitDuringDownloads() {
    // The application object may be destroyed while the alert waits, so no member may be touched
    // after the co_await until this pointer has been checked.
    QPointer<FerrowynApp> self(this);
    // Set before the coroutine first suspends, so a request arriving during the wait already sees
    // it.
    quitAlertShown_ = true;
    Alert alert;
    alert.objectName = QStringLiteral("quitConfirmation");
    alert.style = Alert::Style::warning;
    alert.title = JobTracker::quitTitle;
    alert.message = attachedViewModel_->quitText();
    alert.buttons = {QStringLiteral("Quit"), QStringLiteral("Cancel")};
    alert.destructiveButton = 0;
    auto asking = attachedViewModel_->prompter().alert(std::move(alert));
    const AlertAnswer answer = co_await std::move(asking);
    if (!self)
        co_return;
    // Cleared on any answer, so a later quit can ask again.
    quitAlertShown_ = false;
    // The answer is an index into the buttons above: 0 is Quit and 1 is Cancel. Any other value
    // records nothing and leaves the downloads running.
    if (answer.button == 0) {
        ShellEvents::track("download.quit_confirm");
        // Checked again because the model may have gone away during the wait.
        if (attachedViewModel_)
            attachedViewModel_->cancelAllDownloads();
        // Set before terminate(), so that a window closing on the way out is not held back by the
        // guard.
        quitConfirmed_ = true;
        terminate();
    } else if (answer.button == 1) {
        ShellEvents::track("download.quit_cancel");
    }
}

void FerrowynApp::requestQuit() {
    if (confirmQuitDuringDownloads())
        terminate();
}

// Cleans up before ending the loop, so the work is done even if a replaced quit function does not
// end it.
void FerrowynApp::terminate() {
    cleanUpOnTerminate();
    if (quitFunction_)
        quitFunction_();
}

void FerrowynApp::cleanUpOnTerminate() {
    if (cleanedUp_)
        return;
    // Set before the work starts, so a call made from within the clean-up also returns at once.
    cleanedUp_ = true;
    // A hidden window's frame is not saved, which leaves the last stored one in place.
    if (mainWindow_ && mainWindow_->isVisible())
        mainWindow_->saveFrame();
    // Downloads are stopped before the cache folder is removed, so that they do not go on working
    // in a folder being deleted.
    if (attachedViewModel_)
        attachedViewModel_->cancelAllDownloads();
    // The store the application runs on: the test suite in UI-test mode.
    const AppSettingsManager reader(UITestEnvironment::appUserDefaults());
    // The settings come from a manager made just above over the same store, not from the
    // long-lived one. With automatic clearing off, neither the current folder nor the remembered
    // ones are touched.
    removeDownloadCacheFolders(reader.settings().general, UITestEnvironment::appUserDefaults());
    // Emitted last, so a listener finds the frame saved, the downloads cancelled and the folders
    // dealt with.
    emit terminationCleanUpFinished();
}

} // namespace ferrowyn
