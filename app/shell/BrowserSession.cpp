#include "app/shell/BrowserSession.h"

#include "app/browser/LargeBucketIndexingSheet.h"
#include "app/browser/S3ViewModel.h"
#include "app/cache/CacheDataManager.h"
#include "app/connections/ConnectDialog.h"
#include "app/connections/ConnectView.h"
#include "app/shell/S3ViewModelConnectionFormActions.h"
#include "app/diagnostics/ConnectionLogManager.h"
#include "app/diagnostics/ConnectionLogView.h"
#include "app/filelist/DeleteConfirmationSheet.h"
#include "app/filelist/FileListView.h"
#include "app/filelist/RenameSheet.h"
#include "app/inspector/FileInspectorView.h"
#include "app/preview/ModalPreview.h"
#include "app/preview/ExternalEditUploadDialog.h"
#include "app/services/NotificationManager.h"
#include "app/services/AppSettingsManager.h"
#include "app/services/UserDefaults.h"
#include "app/shell/BrowserShellAdapter.h"
#include "app/shell/ConnectionLogAttempts.h"
#include "app/shell/FerrowynApp.h"
#include "app/shell/UITestEnvironment.h"
#include "app/sidebar/CreateBucketSheet.h"
#include "app/sidebar/CreateFolderSheet.h"
#include "app/sidebar/SidebarController.h"
#include "app/sidebar/SidebarView.h"
#include "app/storage/S3Service.h"
#include "app/transfers/UploadCompletionDialog.h"
#include "app/transfers/UploadView.h"

#include "app/versions/VersionsListView.h"

#include <QAction>
#include <QMenu>

namespace ferrowyn {

BrowserSession::BrowserSession(FerrowynApp& app, QObject* parent)
    : QObject(parent), app_(&app), connectionLog_(&ConnectionLogManager::shared()) {
    // UI-test mode keeps its cache database in its own test folder: clearing the cache or resetting
    // there must never reach the user's store.
    if (UITestEnvironment::isUITesting())
        uiTestCache_ = std::make_unique<CacheDataManager>(UITestEnvironment::uiTestCacheDirectory());
    browser_ = std::make_unique<S3ViewModel>(
        &app.settingsManager(),
        [](const core::S3Credentials& credentials) { return std::make_shared<S3Service>(credentials); },
        app.userDefaults(), app.secretStore());
    S3ViewModel* browser = browser_.get();
    // Set before the launch task, which is queued, first reads the cache.
    browser->cacheManager = uiTestCache_.get();
    browser->connectionLog = connectionLog_;

    adapter_ = std::make_unique<BrowserShellAdapter>(*browser_);
    formActions_ = std::make_unique<S3ViewModelConnectionFormActions>(*browser_);
    SidebarOperations sidebarOperations;
    sidebarOperations.downloadBucket = [browser](S3BucketSummary bucket, bool asZip) {
        browser->downloadBucket(std::move(bucket), asZip);
    };
    sidebar_ = new SidebarController(*browser_, std::move(sidebarOperations), this);
    attemptLog_ = std::make_unique<ConnectionLogAttempts>(*connectionLog_);
    app.setViewModel(adapter_.get());

    addConnection_ = new QAction(QStringLiteral("Add Connection..."), this);
    addConnection_->setObjectName(QStringLiteral("addConnectionAction"));
    // Ctrl+Shift+N is the file list's new folder, as in the desktop's file managers.
    addConnection_->setShortcut(QKeySequence(QStringLiteral("Ctrl+N")));
    connect(addConnection_, &QAction::triggered, this, [this] {
        if (window_)
            window_->presentConnectView();
    });
    const QList<QMenu*> menus = app.menus();
    if (!menus.isEmpty()) {
        QMenu* file = menus.front();
        file->insertAction(file->actions().isEmpty() ? nullptr : file->actions().front(), addConnection_);
        file->insertSeparator(file->actions().size() > 1 ? file->actions().at(1) : nullptr);
    }
}

BrowserSession::~BrowserSession() {
    delete logWindow_;
    // The window's content reads the view model: it goes first.
    delete window_;
}

void BrowserSession::attach(MainWindow& window) {
    window_ = &window;
    // One bucket selection: the window's, fed by the sidebar.
    sidebar_->useBucketSelection(window.bucketSelection());
    window.setSidebarWidget(new SidebarView(*sidebar_));
    window.setFileListWidget(makeFileList());
    window.setInspectorWidget(makeInspector());
    window.setVersionsToolbarWidget(new VersionsToolbarButton(*browser_));
    connect(sidebar_, &SidebarController::addConnectionRequested, &window, &MainWindow::presentConnectView);
    connect(sidebar_, &SidebarController::editConnectionRequested, &window,
            &MainWindow::presentEditConnection);
    connect(sidebar_, &SidebarController::connectionDetailsRequested, &window,
            &MainWindow::presentConnectionDetails);
    connect(sidebar_, &SidebarController::deleteConnectionRequested, &window,
            &MainWindow::presentDeleteConnection);
    connect(sidebar_, &SidebarController::quickConnectQRRequested, &window,
            [&window](const DataSource& dataSource) { window.presentQuickConnectQR(dataSource, false); });
    connect(sidebar_, &SidebarController::quickConnectSSOUnsupportedRequested, &window,
            [&window] { window.presentQuickConnectQR(DataSource{}, true); });
    window.setSheetFactory([this](const MainWindow::SheetRequest& request, QWidget* parent) {
        return makeSheet(request, parent);
    });
    window.setUploadViewFactory([this](QWidget* parent) { return new UploadView(*browser_, false, parent); });
}

QDialog* BrowserSession::makeSheet(const MainWindow::SheetRequest& request, QWidget* parent) {
    switch (request.sheet) {
    case MainWindow::Sheet::connect:
        return makeConnectDialog(std::nullopt, parent);
    case MainWindow::Sheet::editConnection:
        return makeConnectDialog(request.dataSource, parent);
    case MainWindow::Sheet::connectionLog: {
        std::optional<QString> name;
        if (request.dataSource)
            name = QString::fromStdString(request.dataSource->name);
        return new ConnectionLogView(*connectionLog_, browser_->notificationManager, name, parent);
    }
    case MainWindow::Sheet::createBucket:
        if (const auto& current = browser_->currentDataSource.get())
            return new CreateBucketSheet(*sidebar_, *current, parent);
        return nullptr;
    case MainWindow::Sheet::createFolder:
        return new CreateFolderSheet(*browser_, request.bucket, std::nullopt, parent);
    case MainWindow::Sheet::externalEditUpload:
        return new ExternalEditUploadDialog(*browser_, parent);
    case MainWindow::Sheet::largeBucketIndexing:
        return new LargeBucketIndexingSheet(*browser_, request.onCancel, parent);
    case MainWindow::Sheet::uploadCompletion:
        return new UploadCompletionDialog(*browser_, request.title, request.message, parent);
    default:
        return nullptr;
    }
}

QWidget* BrowserSession::makeInspector() {
    auto* inspector = new FileInspectorView(*browser_);
    S3ViewModel* browser = browser_.get();
    const auto notAvailable = [browser](const QString& what) {
        if (browser->notificationManager)
            browser->notificationManager->info(what + QStringLiteral(" is not available yet"));
    };
    connect(inspector, &FileInspectorView::downloadRequested, this,
            [browser, notAvailable](const std::vector<S3ObjectSummary>& objects, qint64 fileCount) {
                if (!browser->downloadSelection)
                    return notAvailable(QStringLiteral("Downloading"));
                browser->startFileDownload(objects, fileCount, false);
            });
    // Opening files, share links and quick edit come with their own code.
    connect(inspector, &FileInspectorView::openRequested, this,
            [notAvailable] { notAvailable(QStringLiteral("Opening files")); });
    connect(inspector, &FileInspectorView::shareLinkRequested, this,
            [notAvailable] { notAvailable(QStringLiteral("Sharing links")); });
    connect(inspector, &FileInspectorView::shareHistoryRequested, this,
            [notAvailable] { notAvailable(QStringLiteral("The share history")); });
    connect(inspector, &FileInspectorView::editRequested, this,
            [notAvailable] { notAvailable(QStringLiteral("Quick edit")); });
    return inspector;
}

QWidget* BrowserSession::makeFileList() {
    FileListNeighbours neighbours;
    neighbours.refreshCurrentBucket = [this](bool triggeredByUser) {
        return adapter_->refreshCurrentBucket(triggeredByUser);
    };
    neighbours.shouldPromptLargeBucketSearch = [this] { return browser_->shouldPromptLargeBucketSearch(); };
    neighbours.loadDatabasePage = [this](std::int64_t offset, std::int64_t limit) {
        return browser_->loadDatabasePage(offset, limit);
    };
    if (!modalPreview_) // the Preview command; removes copies left by earlier runs when made
        modalPreview_ = new ModalPreview(*browser_, browser_.get());
    neighbours.showModalPreview = [this](const S3ObjectSummary& object) {
        modalPreview_->showModalPreview(object);
    };
    neighbours.chooseUploadURLs = [this] {
        QList<QUrl> urls;
        for (const QString& path : UITestEnvironment::chooseUploadURLs(window_))
            urls << QUrl::fromLocalFile(path);
        return urls;
    };
    neighbours.uploadFiles = [this](const QList<QUrl>& urls, std::optional<std::string> destinationPrefix) {
        std::vector<std::filesystem::path> paths;
        for (const QUrl& url : urls)
            if (url.isLocalFile())
                paths.emplace_back(url.toLocalFile().toStdString());
        if (!paths.empty())
            browser_->uploadFiles(std::move(paths), std::move(destinationPrefix));
    };
    neighbours.openInDefaultApp = [this](S3ObjectSummary object) {
        return browser_->openInDefaultApp(std::move(object));
    };
    neighbours.moveItems = [this](std::vector<S3ObjectSummary> items, std::optional<S3ObjectSummary> destination) {
        return browser_->moveItems(std::move(items), std::move(destination));
    };
    neighbours.presentCreateFolder = [this](const S3BucketSummary& bucket,
                                            std::optional<S3ObjectSummary> parentFolder) {
        openCreateFolderSheet(bucket, std::move(parentFolder));
    };
    return new FileListView(browser_.get(), app_->userDefaults(),
                            app_->settingsManager().settings().shortcuts, std::move(neighbours));
}

void BrowserSession::openCreateFolderSheet(const S3BucketSummary& bucket,
                                           std::optional<S3ObjectSummary> parentFolder) {
    if (!window_)
        return;
    auto* sheet = new CreateFolderSheet(*browser_, bucket, std::move(parentFolder), window_);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}

QDialog* BrowserSession::makeConnectDialog(const std::optional<DataSource>& dataSource, QWidget* parent) {
    // The form lives as long as its sheet: a child object is deleted after the dialog's own teardown.
    auto* form = new ConnectView(*formActions_, *attemptLog_, dataSource);
    auto* dialog = new ConnectDialog(*form, parent);
    form->setParent(dialog);
    connect(form, &ConnectView::showLogsRequested, dialog,
            [this, form, dialog] { openConnectionLog(form->effectiveConnectionName(), dialog); });
    return dialog;
}

ConnectionLogView& BrowserSession::openConnectionLog(const std::optional<QString>& connectionName,
                                                     QWidget* parent) {
    delete logWindow_;
    logWindow_ =
        new ConnectionLogView(*connectionLog_, browser_->notificationManager, connectionName, parent);
    logWindow_->setAttribute(Qt::WA_DeleteOnClose);
    logWindow_->setWindowModality(parent ? Qt::WindowModal : Qt::NonModal);
    logWindow_->show();
    logWindow_->raise();
    return *logWindow_;
}

} // namespace ferrowyn
