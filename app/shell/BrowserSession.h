#pragma once

#include "app/shell/MainWindow.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QAction;

namespace ferrowyn {

class BrowserShellAdapter;
class CacheDataManager;
class ConnectionLogAttempts;
class ConnectionLogManager;
class ConnectionLogView;
class FerrowynApp;
class ModalPreview;
class S3ViewModel;
class S3ViewModelConnectionFormActions;
class SidebarController;
class SidebarView;

// The browser behind the application's main window: makes the view model on the application's
// settings, defaults and secret store with the real storage services, hands the window its side of
// it, and builds the window's content, sheets and the commands that open them.
class BrowserSession : public QObject {
    Q_OBJECT
public:
    // Must be made before the application's main window.
    explicit BrowserSession(FerrowynApp& app, QObject* parent = nullptr);
    ~BrowserSession() override;

    S3ViewModel& browser() const { return *browser_; }
    BrowserShellAdapter& shellViewModel() const { return *adapter_; }
    ConnectionLogManager& connectionLog() const { return *connectionLog_; }
    SidebarController& sidebar() const { return *sidebar_; }

    // Fills the window with the browser's content and sheets.
    void attach(MainWindow& window);
    // Makes the sheet a window asks for; null for a sheet that is not available.
    QDialog* makeSheet(const MainWindow::SheetRequest& request, QWidget* parent);
    // The sheet of one of the view model's requests; null for an alert, which the window makes.
    QDialog* makePresentationSheet(const PresentationRequest& request, QWidget* parent);
    // The diagnostics window, made on first use, showing the named connection's attempts.
    ConnectionLogView& openConnectionLog(const std::optional<QString>& connectionName, QWidget* parent);

    QAction* addConnectionAction() const { return addConnection_; }

private:
    QWidget* makeFileList();
    QWidget* makeInspector();
    void openCreateFolderSheet(const S3BucketSummary& bucket, std::optional<S3ObjectSummary> parentFolder);
    QDialog* makeConnectDialog(const std::optional<DataSource>& dataSource, QWidget* parent);
    // Presents the connection at once, or, while the start-up read of the keyring runs, once it is
    // done, as the connection then stands.
    QCoro::Task<> withStoredSecrets(DataSource dataSource, std::function<void(const DataSource&)> present);

    FerrowynApp* app_;
    ConnectionLogManager* connectionLog_;
    // UI-test mode's own cache database; outlives the view model that uses it.
    std::unique_ptr<CacheDataManager> uiTestCache_;
    std::unique_ptr<S3ViewModel> browser_;
    ModalPreview* modalPreview_ = nullptr; // child of browser_
    std::unique_ptr<BrowserShellAdapter> adapter_;
    std::unique_ptr<S3ViewModelConnectionFormActions> formActions_;
    std::unique_ptr<ConnectionLogAttempts> attemptLog_;
    SidebarController* sidebar_ = nullptr;
    QPointer<MainWindow> window_;
    QPointer<ConnectionLogView> logWindow_;
    QAction* addConnection_ = nullptr;
};

} // namespace ferrowyn
