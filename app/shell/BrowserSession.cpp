/*
 * Wires one view model to the application and to its main window. The constructor builds the view
 * model first, then the adapter, form actions and sidebar that refer to it, and hands the adapter
 * and a settings window factory to the application. A later call to attach fills a window with
 * widgets and installs the factories through which that window asks for sheets and the upload
 * view. From then on user actions arrive as signals or callbacks and are passed on to the view
 * model. Sheets that need saved keys wait in withStoredSecrets until the keyring has been read.
 */
#include "app/shell/BrowserSession.h"
#include "app/shell/WidgetPrompter.h"

#include "app/browser/views/LargeBucketIndexingSheet.h"
#include "app/browser/S3ViewModel.h"
#include "app/cache/CacheDataManager.h"
#include "app/connections/views/ConnectDialog.h"
#include "app/connections/views/ConnectView.h"
#include "app/shell/S3ViewModelConnectionFormActions.h"
#include "app/transfers/UploadRules.h"
#include "app/diagnostics/ConnectionLogManager.h"
#include "app/diagnostics/views/ConnectionLogView.h"
#include "app/settings/SettingsView.h"
#include "app/filelist/DeleteConfirmationSheet.h"
#include "app/filelist/FileListView.h"
#include "app/filelist/RenameSheet.h"
#include "app/inspector/FileInspectorView.h"
#include "app/preview/views/ModalPreview.h"
#include "app/preview/views/ExternalEditUploadDialog.h"
#include "app/services/ShortcutsSettings.h"
#include "app/services/NotificationCenter.h"
#include "app/preview/views/QuickEditSheet.h"
#include "app/services/NotificationManager.h"
#include "app/services/AppSettingsManager.h"
#include "app/services/UserDefaults.h"
#include "app/shell/BrowserShellAdapter.h"
#include "app/shell/ConnectionLogAttempts.h"
#include "app/sharing/views/PresignedURLDialog.h"
#include "app/shell/FerrowynApp.h"
#include "app/services/UITestEnvironment.h"
#include "app/services/views/UploadChooser.h"
#include "app/sidebar/CreateBucketSheet.h"
#include "app/sidebar/CreateFolderSheet.h"
#include "app/sidebar/SidebarController.h"
#include "app/sidebar/SidebarView.h"
#include "app/storage/S3Service.h"
#include "app/transfers/views/UploadCompletionDialog.h"
#include "app/transfers/views/UploadView.h"
#include "app/storageclass/views/ChangeStorageClassSheet.h"
#include "app/storageclass/views/RestoreArchiveSheet.h"
#include "app/storageclass/views/StorageClassReportSheet.h"

#include "app/versions/views/VersionsListView.h"
#include "core/NameCollator.h"

#include <QAction>
#include <QMenu>
#include <QThreadPool>

namespace ferrowyn {

// The order of the steps matters: the test cache and the view model exist before anything that
// takes a reference to them, and the cache and prompter are set before the adapter, sidebar and
// application can reach the view model. No window exists yet, so window_ stays null until attach.
BrowserSession::BrowserSession(FerrowynApp& app, QObject* parent)
    : QObject(parent), app_(&app), connectionLog_(&ConnectionLogManager::shared()) {
    // The name collators (ICU) take a while to open and the sidebar's first ordering needs them: they
    // are opened on a pool thread while the window is being built.
    QThreadPool::globalInstance()->start([] { core::NameCollator::shared(core::NameCollator::Mode::standard); });
    // UI-test mode keeps its cache database in its own test folder: clearing the cache or resetting
    // there must never reach the user's store.
    if (UITestEnvironment::isUITesting())
        uiTestCache_ = std::make_unique<CacheDataManager>(UITestEnvironment::uiTestCacheDirectory());
    // The keyring is read off the GUI thread: the window paints without waiting for it.
    S3ViewModel::Options options;
    options.readSecretsInBackground = true;
    // The view model gets a factory instead of a service: each call with a set of credentials
    // makes a new S3Service, shared by whoever holds the returned pointer.
    browser_ = std::make_unique<S3ViewModel>(
        &app.settingsManager(),
        [](const core::S3Credentials& credentials) { return std::make_shared<S3Service>(credentials); },
        app.userDefaults(), app.secretStore(), std::move(options));
    S3ViewModel* browser = browser_.get();
    // Set before the launch task, which is queued, first reads the cache.
    browser->useCacheDatabase(uiTestCache_.get());
    // The first frame shows the cached bucket lists, not an empty sidebar.
    browser->restoreCachedBucketLists();
    browser->connectionStatus().setConnectionLog(connectionLog_);
    browser->setPrompter(std::make_shared<WidgetPrompter>());
    // An upload onto names the open folder already shows asks before it replaces them.
    browser->setProperty(UploadRules::asksBeforeReplacingProperty, true);

    // Both helpers are built on a reference to the view model. They are declared after browser_ in
    // the class, so they are destroyed before it.
    adapter_ = std::make_unique<BrowserShellAdapter>(*browser_);
    formActions_ = std::make_unique<S3ViewModelConnectionFormActions>(*browser_);
    SidebarOperations sidebarOperations;
    // These callbacks capture the plain view model pointer, not the session. They move their
    // by-value arguments on, so a bucket or connection is not copied a second time.
    sidebarOperations.downloadBucket = [browser](S3BucketSummary bucket, bool asZip) {
        browser->downloadBucket(std::move(bucket), asZip);
    };
    // The bucket menu shows the versioning state last read, which also adds the note on old versions to
    // the empty and delete confirmations; its "Turn on..." and "Suspend..." ask, then change the bucket
    // on its own connection.
    sidebarOperations.bucketVersioningState = [browser](const std::string& bucket, const core::Uuid& dataSourceId) {
        return browser->bucketVersioningState(bucket, dataSourceId);
    };
    sidebarOperations.editOldVersionAutoDelete = [browser](S3BucketSummary bucket, DataSource dataSource) {
        return browser->editAutoDeleteRule(std::move(bucket), std::move(dataSource));
    };
    sidebarOperations.openVersioningDocs = [browser](std::optional<std::string> anchor, std::string source) {
        // An absent anchor stays absent instead of turning into an empty string, so the view model
        // can still tell the two apart.
        browser->openVersioningDocs(anchor ? std::optional<QString>(QString::fromStdString(*anchor)) : std::nullopt,
                                    QString::fromStdString(source));
    };
    sidebarOperations.toggleBucketVersioning = [browser](S3BucketSummary bucket, DataSource dataSource,
                                                         bool enable) {
        return browser->changeBucketVersioning(std::move(bucket), std::move(dataSource), enable);
    };
    sidebar_ = new SidebarController(*browser_, std::move(sidebarOperations), this);
    attemptLog_ = std::make_unique<ConnectionLogAttempts>(*connectionLog_);
    app.setViewModel(adapter_.get());
    // The application keeps this factory and may run it, or use the callbacks it makes, when the
    // view model is already gone. The QPointer then reads null: the entry counts come back as 0
    // and 0, and clearing or resetting does nothing.
    app.setSettingsWindowFactory([&app, model = QPointer<S3ViewModel>(browser)]() -> QWidget* {
        AdvancedSettingsView::Browser access;
        access.cacheEntryCounts = [model] {
            return model ? model->cacheEntryCounts() : std::pair<std::size_t, std::size_t>{0, 0};
        };
        access.clearCache = [model] {
            if (model)
                model->clearCache();
        };
        access.resetApp = [model] {
            if (model)
                model->resetApp();
        };
        return new SettingsView(app.settingsManager(), std::move(access), &app.updaterController());
    });

    addConnection_ = new QAction(QStringLiteral("Add connection..."), this);
    addConnection_->setObjectName(QStringLiteral("addConnectionAction"));
    // The key is looked up by the action's own text, so a changed label also changes what is
    // looked up.
    addConnection_->setShortcut(fixedCommandKey(addConnection_->text()));
    // The action exists before a window does. Triggering it before attach, or after the window has
    // been deleted, finds window_ null and does nothing.
    connect(addConnection_, &QAction::triggered, this, [this] {
        if (window_)
            window_->presentConnectView();
    });
    const QList<QMenu*> menus = app.menus();
    if (!menus.isEmpty()) {
        QMenu* file = menus.front();
        // Puts the action first in the first menu and a separator right behind it. With Open and
        // Close in the menu, the action goes before Open, which moves to index 1, and the
        // separator is then inserted before index 1: action, separator, Open, Close. In an empty
        // menu both insertions get a null position, which appends, giving action, separator.
        file->insertAction(file->actions().isEmpty() ? nullptr : file->actions().front(), addConnection_);
        file->insertSeparator(file->actions().size() > 1 ? file->actions().at(1) : nullptr);
    }
}

BrowserSession::~BrowserSession() {
    // The log window and the main window may each be gone already, or never have been made. Their
    // QPointers are null then, and deleting null does nothing. Both go here, in the destructor's
    // body, because the members they read are destroyed only after it.
    delete logWindow_;
    // The window's content reads the view model: it goes first.
    delete window_;
}

// From here the session owns the window: the destructor deletes it, so it must have been made with
// new. The sidebar takes over the window's bucket selection before the SidebarView is made on it.
void BrowserSession::attach(MainWindow& window) {
    window_ = &window;
    // One bucket selection: the window's, fed by the sidebar.
    sidebar_->useBucketSelection(window.bucketSelection());
    window.setSidebarWidget(new SidebarView(*sidebar_));
    window.setFileListWidget(makeFileList());
    window.setInspectorWidget(makeInspector());
    connect(&window, &MainWindow::openObjectRequested, this,
            [this](const S3ObjectSummary& object, const OperationScope& scope) {
                browser_->openInDefaultApp(object, scope);
            });
    window.setVersionsToolbarWidget(new VersionsToolbarButton(*browser_));
    connect(sidebar_, &SidebarController::addConnectionRequested, &window, &MainWindow::presentConnectView);
    // Sheets that show or hand out a saved connection's keys open once the keyring has answered.
    connect(sidebar_, &SidebarController::editConnectionRequested, &window,
            [this, shown = QPointer<MainWindow>(&window)](const DataSource& dataSource) {
                // The wait for the keyring can outlast the window, so the callback holds a
                // QPointer and opens nothing once the window is deleted. The same guard is used
                // for the details and the quick connect code below.
                withStoredSecrets(dataSource, [shown](const DataSource& current) {
                    if (shown)
                        shown->presentEditConnection(current);
                });
            });
    connect(sidebar_, &SidebarController::connectionDetailsRequested, &window,
            [this, shown = QPointer<MainWindow>(&window)](const DataSource& dataSource) {
                withStoredSecrets(dataSource, [shown](const DataSource& current) {
                    if (shown)
                        shown->presentConnectionDetails(current);
                });
            });
    // Deleting a connection goes straight to the window, without the wait for stored secrets.
    connect(sidebar_, &SidebarController::deleteConnectionRequested, &window,
            &MainWindow::presentDeleteConnection);
    connect(sidebar_, &SidebarController::quickConnectQRRequested, &window,
            [this, shown = QPointer<MainWindow>(&window)](const DataSource& dataSource) {
                withStoredSecrets(dataSource, [shown](const DataSource& current) {
                    if (shown)
                        shown->presentQuickConnectQR(current, false);
                });
            });
    // The unsupported case has no connection to show, so it passes an empty DataSource with the
    // flag set to true, where the normal path above passes the real connection and false. No
    // secrets are needed, so it does not wait.
    connect(sidebar_, &SidebarController::quickConnectSSOUnsupportedRequested, &window,
            [&window] { window.presentQuickConnectQR(DataSource{}, true); });
    // The window keeps this callback, which uses the session. That holds because the session
    // deletes the window before its own members go.
    window.setSheetFactory([this](const MainWindow::SheetRequest& request, QWidget* parent) {
        return makeSheet(request, parent);
    });
    window.setUploadViewFactory([this](QWidget* parent) { return new UploadView(*browser_, false, parent); });
}

// The connection and the callback are taken by value because a coroutine keeps its parameters in
// its own frame: references to the caller's objects could dangle once the wait suspends. Callers
// drop the returned task, so the result reaches them only through present.
QCoro::Task<> BrowserSession::withStoredSecrets(DataSource dataSource,
                                                std::function<void(const DataSource&)> present) {
    // With nothing pending there is no suspension, and present has already run when the call
    // returns.
    if (!browser_->areStoredSecretsPending()) {
        present(dataSource);
        co_return;
    }
    // The session may be destroyed while the coroutine is suspended, so after the wait no member
    // may be touched before this pointer has been checked.
    QPointer<BrowserSession> self(this);
    auto loaded = browser_->storedSecretsLoaded();
    co_await std::move(loaded);
    if (!self)
        co_return;
    // The connection as it stands now, with its secrets; one removed meanwhile opens nothing.
    for (const DataSource& current : browser_->dataSources()) {
        // The match is by id, since the name or other settings may have changed during the wait.
        // If a connection was renamed from A to B meanwhile, the sheet opens with B and the
        // freshly read secrets, not with the copy passed in.
        if (current.id == dataSource.id) {
            present(current);
            co_return;
        }
    }
}

// Sheets named by the enum are made here. A value without its own case leaves the switch and is
// served from the request's presentation, if it has one.
QDialog* BrowserSession::makeSheet(const MainWindow::SheetRequest& request, QWidget* parent) {
    switch (request.sheet) {
    case MainWindow::Sheet::connect:
        return makeConnectDialog(std::nullopt, parent);
    case MainWindow::Sheet::editConnection:
        return makeConnectDialog(request.dataSource, parent);
    case MainWindow::Sheet::connectionLog: {
        // The name stays empty when the request carries no connection, which is different from a
        // connection whose name is an empty string.
        std::optional<QString> name;
        if (request.dataSource)
            name = QString::fromStdString(request.dataSource->name);
        return new ConnectionLogView(*connectionLog_, browser_->notificationManager(), name, parent);
    }
    case MainWindow::Sheet::createBucket:
        // The sheet needs a connection to create the bucket on. Without a current one the answer
        // is null, and the request's presentation is not consulted.
        if (const auto& current = browser_->currentDataSource())
            return new CreateBucketSheet(*sidebar_, *current, parent);
        return nullptr;
    case MainWindow::Sheet::createFolder:
        // No parent folder is given on this path. The file list, which can name one, goes through
        // openCreateFolderSheet instead.
        return new CreateFolderSheet(*browser_, request.bucket, std::nullopt, parent);
    case MainWindow::Sheet::largeBucketIndexing:
        return new LargeBucketIndexingSheet(*browser_, request.onCancel, parent);
    default:
        break;
    }
    if (request.presentation)
        return makePresentationSheet(*request.presentation, parent);
    return nullptr;
}

// The request is a variant, so at most one of these tests matches and their order does not matter.
// Kinds whose sheet takes nothing from the request are only tested for; the others are fetched
// with get_if to pass their contents on. A new kind needs its own branch here, or it ends in the
// null at the bottom.
QDialog* BrowserSession::makePresentationSheet(const PresentationRequest& request, QWidget* parent) {
    S3ViewModel* model = browser_.get();
    if (std::holds_alternative<ExternalEditUploadRequest>(request))
        return new ExternalEditUploadDialog(*model, parent);
    if (std::holds_alternative<QuickEditRequest>(request))
        return new QuickEditSheet(*model, parent);
    if (const auto* restore = std::get_if<RestoreSheetRequest>(&request))
        return new RestoreArchiveSheet(restore->target, *model, parent);
    // The versioning state is passed as a callback, so the sheet reads it when it asks and not as
    // it stood when the sheet was made.
    if (const auto* change = std::get_if<StorageClassSheetRequest>(&request))
        return new ChangeStorageClassSheet(
            change->target, *model, [model] { return model->isSelectedBucketVersioningEnabled(); }, parent);
    if (const auto* report = std::get_if<StorageClassReportRequest>(&request))
        return new StorageClassReportSheet(report->report, *model, parent);
    if (const auto* completion = std::get_if<UploadCompletionRequest>(&request))
        return new UploadCompletionDialog(*model, QString::fromStdString(completion->title),
                                          QString::fromStdString(completion->message), parent);
    if (const auto* share = std::get_if<PresignedURLRequest>(&request))
        return new PresignedURLDialog(*model, share->object, parent);
    return nullptr;
}

// The inspector reports what the user wants through signals, and each is connected here to the
// matching view model call. It is made without a parent and handed to the window by attach.
QWidget* BrowserSession::makeInspector() {
    auto* inspector = new FileInspectorView(*browser_);
    S3ViewModel* browser = browser_.get();
    connect(inspector, &FileInspectorView::downloadRequested, this,
            [browser](const std::vector<S3ObjectSummary>& objects, qint64 fileCount) {
                browser->startFileDownload(objects, fileCount, false);
            });
    connect(inspector, &FileInspectorView::openRequested, this,
            [browser](const S3ObjectSummary& object) { browser->openInDefaultApp(object); });
    connect(inspector, &FileInspectorView::shareLinkRequested, this,
            [browser](const S3ObjectSummary& object, double seconds) { browser->copyShareLink(object, seconds); });
    // Nothing is opened directly here: the request is posted by name, so the name must match the
    // one an observer listens for.
    connect(inspector, &FileInspectorView::shareHistoryRequested, this,
            [] { NotificationCenter::defaultCenter().post(QStringLiteral("showSharedLinksSettings")); });
    connect(inspector, &FileInspectorView::editRequested, this,
            [browser](const S3ObjectSummary& object) { browser->openQuickEdit(object); });
    return inspector;
}

// The file list reaches the rest of the application through this set of callbacks. Most go
// straight to the view model; refreshing goes through the adapter, and previews, file choosing and
// new folders are handled by the session itself.
QWidget* BrowserSession::makeFileList() {
    FileListNeighbours neighbours;
    neighbours.refreshCurrentBucket = [this](bool triggeredByUser) {
        return adapter_->refreshCurrentBucket(triggeredByUser);
    };
    neighbours.shouldPromptLargeBucketSearch = [this] { return browser_->shouldPromptLargeBucketSearch(); };
    neighbours.loadDatabasePage = [this](std::int64_t offset, std::int64_t limit) {
        return browser_->loadDatabasePage(offset, limit);
    };
    // The check keeps one preview object even if the list is built again. The view model is its
    // parent and deletes it, so the session holds only a plain pointer.
    if (!modalPreview_) // the Preview command; removes copies left by earlier runs when made
        modalPreview_ = new ModalPreview(*browser_, browser_.get());
    neighbours.showModalPreview = [this](const S3ObjectSummary& object) {
        modalPreview_->showModalPreview(object);
    };
    neighbours.chooseUploadURLs = [this] {
        // The chooser returns paths, while the list works with URLs. If no path comes back, the
        // result is an empty list.
        QList<QUrl> urls;
        for (const QString& path : UITestEnvironment::chooseUploadURLs(window_))
            urls << QUrl::fromLocalFile(path);
        return urls;
    };
    neighbours.uploadFiles = [this](const QList<QUrl>& urls, std::optional<std::string> destinationPrefix) {
        std::vector<std::filesystem::path> paths;
        // URLs that are not local files are dropped. One local file and one web address give a
        // single path, and if nothing local remains no upload is started.
        for (const QUrl& url : urls)
            if (url.isLocalFile())
                paths.emplace_back(url.toLocalFile().toStdString());
        if (!paths.empty())
            browser_->uploadFiles(std::move(paths), std::move(destinationPrefix));
    };
    neighbours.openInDefaultApp = [this](S3ObjectSummary object) {
        return browser_->openInDefaultApp(std::move(object));
    };
    neighbours.canQuickEdit = [this](const S3ObjectSummary& object) { return browser_->canQuickEdit(object); };
    neighbours.openQuickEdit = [this](S3ObjectSummary object) { return browser_->openQuickEdit(std::move(object)); };
    neighbours.confirmQuickEditSelectionChange = [this](std::set<std::string> keys) {
        return browser_->confirmQuickEditSelectionChange(std::move(keys));
    };
    neighbours.moveItems = [this](std::vector<S3ObjectSummary> items, std::optional<S3ObjectSummary> destination) {
        return browser_->moveItems(std::move(items), std::move(destination));
    };
    neighbours.isStorageClassBatchRunning = [this] { return browser_->isStorageClassBatchRunning(); };
    neighbours.openRestoreArchiveSheet = [this](const std::vector<S3ObjectSummary>& objects,
                                                const std::string& source) {
        browser_->openRestoreSheet(objects, source);
    };
    neighbours.openChangeStorageClassSheet = [this](const std::vector<S3ObjectSummary>& objects) {
        browser_->openChangeStorageClassSheet(objects);
    };
    // The file list opens this sheet through the session and not through the window's sheet
    // factory, so that a parent folder can be passed along.
    neighbours.presentCreateFolder = [this](const S3BucketSummary& bucket,
                                            std::optional<S3ObjectSummary> parentFolder) {
        openCreateFolderSheet(bucket, std::move(parentFolder));
    };
    S3ViewModel* browser = browser_.get();
    neighbours.customDomainURL = [browser](const S3ObjectSummary& o) { return browser->customDomainURL(o); };
    // The list counts whole seconds and the view model takes a double, so 3600 becomes 3600.0. The
    // cast to void drops the returned value on purpose.
    neighbours.copyShareLink = [browser](const S3ObjectSummary& o, std::int64_t seconds) {
        (void)browser->copyShareLink(o, static_cast<double>(seconds));
    };
    neighbours.copyFileName = [browser](const S3ObjectSummary& o) { browser->copyFileName(o); };
    neighbours.copyFileNames = [browser](const std::vector<S3ObjectSummary>& o) { browser->copyFileNames(o); };
    neighbours.copyObjectURL = [browser](const S3ObjectSummary& o) { browser->copyObjectURL(o); };
    neighbours.copyObjectURLs = [browser](const std::vector<S3ObjectSummary>& o) { browser->copyObjectURLs(o); };
    neighbours.copyCustomDomainURL = [browser](const S3ObjectSummary& o) { browser->copyCustomDomainURL(o); };
    return new FileListView(browser_.get(), app_->userDefaults(),
                            app_->settingsManager().settings().shortcuts, std::move(neighbours));
}

void BrowserSession::openCreateFolderSheet(const S3BucketSummary& bucket,
                                           std::optional<S3ObjectSummary> parentFolder) {
    // Without a window there is nothing to attach the sheet to, so the request is dropped.
    if (!window_)
        return;
    auto* sheet = new CreateFolderSheet(*browser_, bucket, std::move(parentFolder), window_);
    // No member keeps this sheet, so it has to delete itself when closed. Otherwise each one would
    // stay in memory until the window goes.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    // Returns at once and does not wait for an answer; the sheet does its own work on the view
    // model.
    sheet->open();
}

// Serves both uses of the form: no connection for adding one, an existing connection for editing
// it.
QDialog* BrowserSession::makeConnectDialog(const std::optional<DataSource>& dataSource, QWidget* parent) {
    // The form lives as long as its sheet: a child object is deleted after the dialog's own teardown.
    auto* form = new ConnectView(*formActions_, *attemptLog_, dataSource);
    auto* dialog = new ConnectDialog(*form, parent);
    // The dialog needs the form in its constructor, so the form is made first without a parent and
    // handed over only now.
    form->setParent(dialog);
    // The dialog is the connection's context, so the callback cannot run after it is deleted. It
    // is also the log window's parent, which ties the log to the dialog it was opened from.
    connect(form, &ConnectView::showLogsRequested, dialog,
            [this, form, dialog] { openConnectionLog(form->effectiveConnectionName(), dialog); });
    return dialog;
}

// The returned reference is good only until the log window is closed or this is called again,
// since both delete the window. The log that makeSheet builds is a separate one and is not tracked
// here.
ConnectionLogView& BrowserSession::openConnectionLog(const std::optional<QString>& connectionName,
                                                     QWidget* parent) {
    // A log still open from an earlier call is replaced, because the name and the parent may
    // differ this time. If the user has closed it, the QPointer is already null and nothing is
    // deleted.
    delete logWindow_;
    logWindow_ =
        new ConnectionLogView(*connectionLog_, browser_->notificationManager(), connectionName, parent);
    logWindow_->setAttribute(Qt::WA_DeleteOnClose);
    // Opened from a dialog, the log blocks that dialog until it is closed; without a parent it
    // stands beside the other windows and blocks none.
    logWindow_->setWindowModality(parent ? Qt::WindowModal : Qt::NonModal);
    logWindow_->show();
    logWindow_->raise();
    return *logWindow_;
}

} // namespace ferrowyn
