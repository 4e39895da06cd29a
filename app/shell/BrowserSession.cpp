#include "app/shell/BrowserSession.h"

#include "app/browser/LargeBucketIndexingSheet.h"
#include "app/browser/S3ViewModel.h"
#include "app/connections/ConnectDialog.h"
#include "app/connections/ConnectView.h"
#include "app/diagnostics/ConnectionLogManager.h"
#include "app/diagnostics/ConnectionLogView.h"
#include "app/services/AppSettingsManager.h"
#include "app/shell/BrowserConnectionActions.h"
#include "app/shell/BrowserShellAdapter.h"
#include "app/shell/FerrowynApp.h"
#include "app/storage/S3Service.h"

#include <QAction>
#include <QMenu>

namespace ferrowyn {

BrowserSession::BrowserSession(FerrowynApp& app, QObject* parent)
    : QObject(parent), app_(&app), connectionLog_(&ConnectionLogManager::shared()) {
    browser_ = std::make_unique<S3ViewModel>(
        &app.settingsManager(),
        [](const core::S3Credentials& credentials) { return std::make_shared<S3Service>(credentials); },
        app.userDefaults(), app.secretStore());
    S3ViewModel* browser = browser_.get();
    browser->connectionLog = connectionLog_;
    // The connection code's seams to the listing caches and their database copy.
    browser->saveBucketListToDatabase = [browser](core::Uuid id, std::vector<S3BucketSummary>) {
        browser->persistBucketCache(id);
    };
    browser->clearConnectionDatabaseCache = [browser](core::Uuid id) {
        browser->clearConnectionCacheTask(id);
    };
    browser->refreshBucketListInBackgroundHook = [browser](S3Credentials credentials,
                                                           core::Uuid id) -> QCoro::Task<> {
        return browser->refreshBucketListInBackground(std::move(credentials), id);
    };

    adapter_ = std::make_unique<BrowserShellAdapter>(*browser_);
    formActions_ = std::make_unique<BrowserConnectionActions>(*browser_);
    attemptLog_ = std::make_unique<ConnectionLogAttempts>(*connectionLog_);
    app.setViewModel(adapter_.get());

    addConnection_ = new QAction(QStringLiteral("Add Connection..."), this);
    addConnection_->setObjectName(QStringLiteral("addConnectionAction"));
    addConnection_->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+N")));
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
    window.setSheetFactory([this](const MainWindow::SheetRequest& request, QWidget* parent) {
        return makeSheet(request, parent);
    });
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
    case MainWindow::Sheet::largeBucketIndexing:
        return new LargeBucketIndexingSheet(*browser_, request.onCancel, parent);
    default:
        return nullptr;
    }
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
