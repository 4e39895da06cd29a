#pragma once

#include "app/model/BucketActionTarget.h"
#include "app/model/DataSource.h"
#include "app/model/S3BucketSummary.h"
#include "app/browser/ShellViewModel.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QAction;
class QDialog;
class QLabel;
class QLineEdit;
class QMessageBox;
class QShortcut;
class QSplitter;
class QUrl;
class QStackedWidget;
class QTimer;
class QToolBar;
class QToolButton;

namespace ferrowyn {

class AppSettingsManager;
class BucketSelectionController;
class NotificationContainer;
class PreviewSplitView;
struct OperationScope;
struct PreviewedObject;
struct S3ObjectSummary;

// The main window: the sidebar column and the detail column (file area, expired-login view or empty
// state) with the toolbar, the subtitle, the file search, every sheet and alert of the window, and its
// reactions to uploads, refresh requests, activation and memory pressure. The view model's flows raise
// a sheet or alert through ShellViewModel::presentationRequested (and close it through
// presentationClosed); the window's own sheets open through the present... calls below.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // Names posted on NotificationCenter.
    static constexpr const char* refreshRequested = "refreshRequested";
    static constexpr const char* openUploadPopoverNotification = "OpenUploadPopover";
    static constexpr const char* presentQuickLookPreview = "presentQuickLookPreview";
    // The window's place, size and maximised state, kept in the user's defaults from one run to the next.
    static constexpr const char* frameDefaultsKey = "MainWindowFrame";

    // Sheets built by other parts of the program.
    enum class Sheet {
        connect,
        editConnection,
        quickConnectQR,
        connectionLog,
        createBucket,
        uploadCompletion,
        createFolder,
        presignedURL,
        quickEdit,
        externalEditUpload,
        restoreArchive,
        changeStorageClass,
        storageClassReport,
        largeBucketIndexing,
    };
    struct SheetRequest {
        Sheet sheet;
        std::optional<DataSource> dataSource;  // the connection to edit, show or log
        std::optional<S3BucketSummary> bucket; // create folder: the open bucket
        // The view model's request a sheet of its flows shows (upload completion, share link, quick
        // edit, external-edit upload, restore, storage class and report).
        std::optional<PresentationRequest> presentation;
        std::function<void()> onCancel;        // large-bucket indexing
    };
    // Returns the sheet's dialog (opened window-modal by the window and closed when its state is reset or
    // the view model closes it), or null when that sheet is not available.
    using SheetFactory = std::function<QDialog*(const SheetRequest& request, QWidget* parent)>;
    using WidgetFactory = std::function<QWidget*(QWidget* parent)>;

    MainWindow(AppSettingsManager& settingsManager, ShellViewModel& viewModel, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Content of other parts of the program; each replaces a neutral placeholder.
    void setSidebarWidget(QWidget* sidebar);
    void setFileListWidget(QWidget* fileList);
    void setInspectorWidget(QWidget* inspector);
    // A preview asked to open the object it shows in its default application (see QuickLookHub).
    void openInDefaultApplication(const PreviewedObject& shown, const QUrl& localCopy);
    void setVersionsToolbarWidget(QWidget* versionsButton);
    void setSheetFactory(SheetFactory factory);
    void setUploadViewFactory(WidgetFactory factory);
    void setBulkDeleteBucketsTask(std::function<void(const std::vector<BucketActionTarget>&)> task);
    // Asked before the window closes; false keeps it open (the application's quit guard).
    void setCloseGuard(std::function<bool()> guard) { closeGuard_ = std::move(guard); }
    // Keeps the window's frame in the defaults, and puts a window not yet shown back where the last run
    // left it (on a screen that is there now).
    void saveFrame();
    void restoreFrame();
    // The menus of the application's commands.
    void setMenus(const QList<QMenu*>& menus);

    ShellViewModel& viewModel() const { return *viewModel_; }
    BucketSelectionController& bucketSelection() const { return *bucketSelection_; }

    // View state the sidebar raises.
    void presentConnectView();
    void presentEditConnection(const DataSource& dataSource);
    void presentDeleteConnection(const DataSource& dataSource);
    // A single-sign-on connection gets the "Not supported" alert instead of the QR sheet.
    void presentQuickConnectQR(const DataSource& dataSource, bool isSingleSignOn);
    void presentCreateBucket();
    void presentBulkBucketDelete(std::vector<BucketActionTarget> targets);
    void presentConnectionDetails(const DataSource& dataSource);
    void setBucketSearchText(const QString& text);
    const QString& bucketSearchText() const { return bucketSearchText_; }
    void clearBucketSelectionOnEscape();
    std::optional<BucketActionTarget> currentBucketActionTarget() const;

    // Detail column.
    void activateFileSearch();
    void setLocalSearchText(const QString& text);
    QString localSearchText() const;
    bool isSearchPresented() const { return isSearchPresented_; }
    // Whether the drop is accepted; uploads the dropped local files.
    bool handleFileDrop(const QList<QUrl>& urls);
    void setShowingUploadPopover(bool showing);
    bool showingUploadPopover() const { return showingUploadPopover_; }
    void setSubtitleClock(TimePoint clock);
    QString subtitleText() const;
    // How long a listing may go unanswered before the subtitle says the server is not responding.
    static constexpr std::chrono::milliseconds defaultStallTime{10000};
    void setStallTime(std::chrono::milliseconds time);
    static inline const QString notRespondingText = QStringLiteral("The server is not responding");
    void toggleSidebar();
    bool isSidebarVisible() const;
    // The name of the detail page shown: "empty", "files" or "ssoExpired".
    QString detailPageName() const;

    // System events.
    void handleRefreshRequested();
    void handleApplicationDidBecomeActive();
    // Thermal states: nominal 0, fair 1, serious 2, critical 3.
    void handleThermalStateChange(int thermalState);
    void handleMemoryPressure();

    // The open window-modal alert, if any (tests and screenshots).
    QMessageBox* currentAlert() const;

signals:
    // The window's content was shown (each time).
    void contentShown();
    // A preview asked to open the object it shows, read from its connection and bucket: the browser
    // downloads and opens it.
    void openObjectRequested(const S3ObjectSummary& object, const OperationScope& scope);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Presentation;
    struct AlertButton;

    void buildLayout();
    void buildToolbar();
    void buildPresentations();
    void applyShortcutTexts();
    void viewModelStateChanged();
    void updateDetail();
    void updateToolbar();
    void syncPresentations();
    // The view model's sheets and alerts: opened on its request, closed when it says their flow ended.
    void openPresentation(const PresentationRequest& request);
    void closePresentation(PresentationKind kind);
    QDialog* makePresentation(const PresentationRequest& request);
    QMessageBox* makeAlert(const QString& title, const QString& message, std::vector<AlertButton> buttons);
    QDialog* makeSheet(SheetRequest request);
    // The toast of a command whose subsystem is not there yet.
    void notAvailable(const QString& what);
    void handleFileSearchTextChange(const QString& text);
    void handleUploadingChange(bool uploading);
    void handleUploadPopoverChange(bool showing);
    void uploadButtonPressed();
    void showUploadPopover();
    void layoutOverlays();
    // Theme icons again, in the current palette's colours.
    void refreshIcons();
    void setWindowState(const std::function<void()>& change);

    AppSettingsManager* settingsManager_;
    QPointer<ShellViewModel> viewModel_;
    BucketSelectionController* bucketSelection_;

    // Window state shared by the sidebar, the detail column and the presentations.
    bool showingConnectView_ = false;
    std::optional<DataSource> dataSourceToDelete_;
    bool showingDeleteConfirmation_ = false;
    std::optional<DataSource> dataSourceToEdit_;
    std::optional<DataSource> dataSourceForQuickConnectQR_;
    bool showingCreateBucketSheet_ = false;
    bool isSearchPresented_ = false;
    bool showingQuickConnectSSOUnsupportedAlert_ = false;
    QString bucketSearchText_;
    QString localSearchText_;
    bool showingCreateFolderSheet_ = false;
    bool showingUploadPopover_ = false;
    std::vector<BucketActionTarget> bulkBucketDeleteTargets_;
    bool showingBulkBucketDeleteConfirmation_ = false;
    TimePoint subtitleClock_;
    std::optional<DataSource> connectionDetailsDataSource_;

    // What the window last saw of the view model, to react to changes only.
    bool lastUploading_ = false;
    bool lastLoadingObjects_ = false;
    std::optional<S3BucketSummary> lastSelectedBucket_;
    SheetFactory sheetFactory_;
    WidgetFactory uploadViewFactory_;
    std::function<void(const std::vector<BucketActionTarget>&)> bulkDeleteBucketsTask_;
    std::function<bool()> closeGuard_;
    std::vector<Presentation> presentations_;
    QHash<QString, QPointer<QDialog>> openPresentations_;
    bool syncing_ = false;
    bool resyncPending_ = false;

    QSplitter* splitter_ = nullptr;
    QWidget* sidebarColumn_ = nullptr;
    QWidget* sidebarContent_ = nullptr;
    QStackedWidget* detailStack_ = nullptr;
    QWidget* emptyPage_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyDescription_ = nullptr;
    QWidget* filesPage_ = nullptr;
    PreviewSplitView* previewSplit_ = nullptr;
    QWidget* fileListContent_ = nullptr;
    QWidget* inspectorContent_ = nullptr;
    QWidget* ssoPage_ = nullptr;
    std::optional<DataSource> ssoPageDataSource_;
    QWidget* previewLoadingOverlay_ = nullptr;
    NotificationContainer* toasts_ = nullptr;

    QToolBar* toolbar_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QLabel* subtitleLabel_ = nullptr;
    // The title and subtitle's holder, fixed at the size its texts need: a text that changes within
    // that size lays out neither the toolbar nor the window. It grows at once and gives back room only
    // after a moment, since opening a bucket passes through shorter texts on its way to the new ones.
    QWidget* titles_ = nullptr;
    QTimer* titlesShrink_ = nullptr;
    void fitTitles(bool shrink);
    QWidget* versionsSlot_ = nullptr;
    QAction* versionsSlotAction_ = nullptr;
    QToolButton* refreshButton_ = nullptr;
    QToolButton* uploadButton_ = nullptr;
    QToolButton* newFolderButton_ = nullptr;
    QToolButton* previewToggle_ = nullptr;
    QWidget* refreshBusy_ = nullptr;
    QWidget* uploadBusy_ = nullptr;
    QList<QAction*> bucketToolbarActions_;
    QLineEdit* searchField_ = nullptr;
    QAction* searchFieldAction_ = nullptr;
    QShortcut* searchShortcut_ = nullptr;
    QTimer* subtitleClockTimer_ = nullptr;
    QTimer* stallTimer_ = nullptr; // runs while a listing awaits the server
    bool serverStalled_ = false;
    QPointer<QWidget> uploadPopover_;
    bool updatingSearchField_ = false;
};

} // namespace ferrowyn
