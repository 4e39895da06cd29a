#pragma once

#include "app/services/AppSettings.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QWidget;

namespace ferrowyn {

class AboutWindowView;
class AppSettingsManager;
class DataSourceSecretStore;
class MainWindow;
class ShellViewModel;
class UpdaterController;
class UpdaterDelegate;
class UserDefaults;

// The download cache folder (ApplicationFolders::downloadCacheFolder) is removed when the settings ask
// for it. Returns the folder it removed, if any.
std::optional<QString> removeDownloadCacheFolder(const GeneralSettings& general);
// The same, and then, when the settings ask for it, every download cache folder made under an earlier
// temporary folder (CopyFolders).
void removeDownloadCacheFolders(const GeneralSettings& general, UserDefaults& defaults);

// The application: creates the long-lived services in a fixed order, owns them and the windows, builds
// the menu commands, guards quitting while downloads run and cleans up when the process ends.
class FerrowynApp : public QObject {
    Q_OBJECT
public:
    static constexpr const char* showAboutWindow = "showAboutWindow";
    static constexpr const char* showSharedLinksSettings = "showSharedLinksSettings";
    static constexpr const char* selectSharedLinksSettingsTab = "selectSharedLinksSettingsTab";
    // Settings key of the issue tracker's address; the two Help forms hang below it.
    static constexpr const char* issueTrackerURLKey = "issueTrackerURL";

    // Start-up, in this order: UI-test preparation; outside UI-test mode analytics set-up and the
    // request-telemetry handler; the update checker (started outside UI-test mode); the settings;
    // the analytics switch; "app.launched"; the secret store; the toasts' event hook; the shortcut
    // observer; the launch clean-up of the download cache (on the next turn of the event loop).
    explicit FerrowynApp(QObject* parent = nullptr);
    ~FerrowynApp() override;

    AppSettingsManager& settingsManager() const { return *settingsManager_; }
    UserDefaults& userDefaults() const;
    const DataSourceSecretStore& secretStore() const { return *secretStore_; }
    UpdaterDelegate& updaterDelegate() const { return *updaterDelegate_; }
    UpdaterController& updaterController() const { return *updaterController_; }

    // The browser's side of the main window; until one is set the window shows an empty browser.
    // Must be set before the main window is made.
    void setViewModel(ShellViewModel* viewModel);
    ShellViewModel& viewModel();
    // Makes (once) and shows the main window.
    MainWindow& showMainWindow();
    MainWindow* mainWindow() const;
    // The one About window, made on first use.
    AboutWindowView& openAboutWindow();
    AboutWindowView* aboutWindow() const;
    // The Settings window, made by its own part of the program; none until set.
    void setSettingsWindowFactory(std::function<QWidget*()> factory);

    // Menu commands.
    QAction* aboutAction() const { return about_; }
    QAction* checkForUpdatesAction() const { return checkForUpdates_; }
    QAction* refreshAction() const { return refresh_; }
    QAction* toggleSidebarAction() const { return toggleSidebar_; }
    QAction* togglePreviewAction() const { return togglePreview_; }
    QAction* quitAction() const { return quit_; }
    // Edit > Preferences: opens the Settings window.
    QAction* settingsAction() const { return settings_; }
    QList<QMenu*> menus() const { return menus_; }

    void applyAnalyticsSetting();
    void attachViewModelToDelegate();
    void applyMenuShortcuts();
    void clearDownloadCacheAtLaunch();
    void openSharedLinksSettings();
    QWidget* settingsWindow() const { return settingsWindow_; }

    // Quitting: true when the process may end now. While downloads run it asks first (window-modal)
    // and quits by itself when the user confirms.
    // True when quitting may go ahead now; otherwise asks (once at a time) whether to stop the
    // downloads and quit.
    bool confirmQuitDuringDownloads();
    void requestQuit();
    // Ends the process without asking (SIGTERM, SIGINT): the clean-up, then the end of the event loop.
    void terminate();
    // What runs when the process ends (quit, window closed, SIGTERM, SIGINT); runs once.
    void cleanUpOnTerminate();
    bool hasCleanedUp() const { return cleanedUp_; }
    // Ends the event loop; tests replace it.
    void setQuitFunction(std::function<void()> quit) { quitFunction_ = std::move(quit); }

    // "app.launched" properties.
    static QString appVersion();
    static QString buildNumber();

signals:
    void terminationCleanUpFinished();

private:
    QCoro::Task<> askToQuitDuringDownloads();
    void presentSettingsWindow();
    void buildCommands();
    void applyTheme(AppTheme theme);
    void settingsDidChange();
    void openURL(const QString& url);
    void openIssueForm(const QString& title, const char* templateName);

    std::unique_ptr<UpdaterDelegate> updaterDelegate_;
    UpdaterController* updaterController_ = nullptr;
    std::unique_ptr<AppSettingsManager> settingsManager_;
    std::unique_ptr<DataSourceSecretStore> secretStore_;
    std::unique_ptr<ShellViewModel> ownViewModel_;
    QPointer<ShellViewModel> viewModel_;
    // Filled when the main content is shown; read when the user quits.
    QPointer<ShellViewModel> attachedViewModel_;
    QPointer<MainWindow> mainWindow_;
    QPointer<AboutWindowView> aboutWindow_;
    QPointer<QWidget> settingsWindow_;
    std::function<QWidget*()> settingsFactory_;
    std::function<void()> quitFunction_;
    GeneralSettings lastGeneral_;
    QString systemStyle_;
    bool quitConfirmed_ = false;
    bool quitAlertShown_ = false;
    bool cleanedUp_ = false;

    QAction* about_ = nullptr;
    QAction* checkForUpdates_ = nullptr;
    QAction* reportBug_ = nullptr;
    QAction* sendFeedback_ = nullptr;
    QAction* refresh_ = nullptr;
    QAction* toggleSidebar_ = nullptr;
    QAction* togglePreview_ = nullptr;
    QAction* settings_ = nullptr;
    QAction* quit_ = nullptr;
    QList<QMenu*> menus_;
};

} // namespace ferrowyn
