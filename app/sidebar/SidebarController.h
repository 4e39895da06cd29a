#pragma once

#include "app/model/RequestOrder.h"
#include "app/model/BucketActionTarget.h"
#include "app/model/BucketSelectionKey.h"
#include "app/model/DataSource.h"
#include "app/model/S3BucketSummary.h"
#include "app/services/AnalyticsValue.h"
#include "app/widgets/SidebarMenu.h"
#include "app/sidebar/SidebarOperations.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace ferrowyn {

class BucketSelectionController;
class S3ViewModel;

using BucketSelection = std::unordered_set<BucketSelectionKey>;

// What a section of the sidebar lists below its header.
struct SidebarSectionContent {
    enum class Kind { none, buckets, loading, noBuckets, noMatching };
    Kind kind = Kind::none;
    std::vector<S3BucketSummary> buckets; // display order
};

// The texts of a connection's issue popover.
struct ConnectionIssueTexts {
    QString title;
    QString message;
    std::optional<QString> suggestedFix;
};

// The sidebar's window state and behaviour over the view model: filter, sections, the bucket selection
// and the bucket it opens, connection headers and reordering, menus and the bucket actions they start.
// The widgets only draw this state and forward input here. GUI thread only.
class SidebarController : public QObject {
    Q_OBJECT

public:
    enum class ConfirmationKind { deleteBucket, emptyBucket };

    explicit SidebarController(S3ViewModel& viewModel, SidebarOperations operations = {},
                               QObject* parent = nullptr);

    S3ViewModel& viewModel() const { return viewModel_; }
    SidebarOperations& operations() { return operations_; }

    // Filter
    const QString& bucketSearchText() const { return bucketSearchText_; }
    void setBucketSearchText(const QString& text);
    bool isBucketFilterVisible() const { return isBucketFilterVisible_; }
    int bucketFilterFocusRequest() const { return bucketFilterFocusRequest_; }
    void focusBucketFilter();
    void closeBucketFilterOnEscape();
    void clearBucketSelectionOnEscape();
    void toggleBucketFilter();
    void addConnectionFromEmptyState();
    void addConnectionFromFooter();
    QString filterPlaceholder() const;

    // Sections
    // The connection's bucket list as the sidebar lists it; none without a cached list.
    std::optional<std::vector<S3BucketSummary>> bucketList(const DataSource& dataSource) const;
    std::vector<S3BucketSummary> filteredBuckets(const DataSource& dataSource) const;
    bool isForcedExpansion(const DataSource& dataSource) const;
    bool isConnectionExpanded(const DataSource& dataSource) const;
    SidebarSectionContent sectionContent(const DataSource& dataSource) const;
    // The disclosure triangle: flips the stored state whatever it shows.
    void toggleConnectionExpanded(const DataSource& dataSource);
    QCoro::Task<> handleConnectionHeaderTap(DataSource dataSource);

    // Selection
    // Hands the selection to the window's controller, which then holds it and opens what it designates,
    // fed with this sidebar's listing and opening task: the window and the sidebar share one selection.
    void useBucketSelection(BucketSelectionController& shared);
    const BucketSelection& selectedBucketItems() const;
    // The list's selection changed (user input): stores it and opens what it designates.
    void setSelectedBucketItems(BucketSelection items);
    const std::optional<S3BucketSummary>& transitioningBucket() const;
    // Every listed bucket's key in the sidebar's order.
    std::vector<BucketSelectionKey> orderedBucketSelectionKeys() const;
    BucketSelection visibleBucketSelectionKeys() const;
    std::optional<BucketSelectionKey> currentBucketSelectionKey() const;
    std::optional<BucketActionTarget> bucketActionTargetForKey(const BucketSelectionKey& key) const;
    std::optional<BucketActionTarget> bucketActionTargetForSelection(const BucketSelection& items) const;
    std::optional<BucketActionTarget> currentBucketActionTarget() const;
    void pruneBucketSelection();
    void removeBucketsFromSelection(const std::vector<BucketActionTarget>& targets);
    // Opens the target's bucket, switching connection first when needed. A newer open supersedes it.
    QCoro::Task<> selectBucketTask(BucketActionTarget target);
    // True when the connection is the current one and its service is up.
    bool isConnectedTo(const core::Uuid& dataSourceId) const;
    // Makes the connection current when it is not; true when it is current and connected afterwards.
    QCoro::Task<bool> ensureConnection(DataSource dataSource, std::optional<S3BucketSummary> bucket);

    // Connection headers and reordering
    const std::optional<core::Uuid>& draggedDataSourceId() const { return draggedDataSourceId_; }
    const std::optional<core::Uuid>& targetedDataSourceId() const { return targetedDataSourceId_; }
    // Starts a header drag; returns the text payload (the connection's UUID).
    QString connectionRowDragItem(const DataSource& dataSource);
    bool canDropConnection(const DataSource& target) const;
    void setConnectionDropTargeted(const DataSource& target, bool targeted);
    // A drop of text on a header: reorders when it is a connection's UUID; always clears the drag state.
    bool connectionRowDrop(const std::optional<QString>& text, const DataSource& target);

    // Connection menu and issue popover
    MenuDescription connectionContextMenu(const DataSource& dataSource);
    QCoro::Task<> addBucketTask(DataSource dataSource);
    QCoro::Task<> refreshConnectionTask(DataSource dataSource);
    ConnectionIssueTexts connectionIssueTexts(const core::Uuid& dataSourceId) const;
    bool hasConnectionIssue(const core::Uuid& dataSourceId) const;
    const std::optional<core::Uuid>& connectionIssuePopoverDataSourceId() const { return issuePopoverId_; }
    void openConnectionIssuePopover(const DataSource& dataSource);
    void dismissConnectionIssuePopover(const core::Uuid& dataSourceId);
    void issueRetry(const DataSource& dataSource);
    void issueEditConnection(const DataSource& dataSource);
    void issueViewDetails(const DataSource& dataSource);

    // Bucket menu, versioning menu, confirmations
    std::vector<BucketActionTarget> bucketContextMenuTargets(const S3BucketSummary& bucket,
                                                             const DataSource& dataSource) const;
    MenuDescription bucketContextMenu(const S3BucketSummary& bucket, const DataSource& dataSource);
    MenuItemDescription bucketVersioningMenu(const S3BucketSummary& bucket, const DataSource& dataSource);
    QCoro::Task<> downloadBucketTask(BucketActionTarget target, bool asZip);
    // Counts the bucket's objects on its own connection, then asks for the typed name.
    QCoro::Task<> promptBucketConfirmation(ConfirmationKind kind, BucketActionTarget target);
    static QString bucketVersioningNote(std::optional<BucketVersioningState> state);
    std::optional<BucketVersioningState> versioningState(const BucketActionTarget& target) const;
    void answerBucketConfirmation(ConfirmationKind kind, const BucketActionTarget& target,
                                  std::optional<std::int64_t> count, bool confirmed);
    QCoro::Task<> deleteBucketTask(BucketActionTarget target);
    QCoro::Task<> emptyBucketTask(BucketActionTarget target, std::optional<std::int64_t> count);

    // Bulk actions
    void bulkHideBuckets(const std::vector<BucketActionTarget>& targets);
    void bulkPinBuckets(const std::vector<BucketActionTarget>& targets);
    void promptBulkDeleteBuckets(const std::vector<BucketActionTarget>& targets);
    const std::vector<BucketActionTarget>& bulkBucketDeleteTargets() const { return bulkDeleteTargets_; }
    bool showingBulkBucketDeleteConfirmation() const { return showingBulkDelete_; }
    static QString bulkDeleteMessage(std::size_t count);
    void confirmBulkDelete();
    void cancelBulkDelete();
    struct BulkDeleteReport {
        std::vector<std::string> deleted;
        std::vector<std::pair<std::string, std::string>> failed; // name, error text
        std::vector<std::string> notTried;
    };
    QCoro::Task<BulkDeleteReport> bulkDeleteBucketsTask(std::vector<BucketActionTarget> targets);

    // The create-bucket sheet's connection (the one its menu item was chosen on).
    const std::optional<DataSource>& createBucketConnection() const { return createBucketConnection_; }

signals:
    void filterChanged(); // text, visibility
    void filterFocusRequested();
    void selectionChanged(); // selectedBucketItems
    void dragStateChanged(); // dragged / targeted header
    void issuePopoverChanged();
    // Requests the main window answers.
    void addConnectionRequested();
    void editConnectionRequested(const DataSource& dataSource);
    void connectionDetailsRequested(const DataSource& dataSource);
    void quickConnectQRRequested(const DataSource& dataSource);
    void quickConnectSSOUnsupportedRequested();
    void deleteConnectionRequested(const DataSource& dataSource);
    // Requests the sidebar view answers with its sheets and alerts.
    void createBucketSheetRequested(const DataSource& dataSource);
    void bucketConfirmationRequested(ConfirmationKind kind, const BucketActionTarget& target,
                                     std::optional<std::int64_t> count, const QString& versioningNote);
    void bulkDeleteConfirmationRequested();

private:
    void handleBucketSelectionChange();
    void onSelectedBucketChange();
    void writeSelection(BucketSelection items);
    std::optional<DataSource> dataSourceById(const core::Uuid& id) const;
    // The toast of a menu item whose subsystem is not there yet.
    void notAvailable(const QString& what) const;
    void track(const char* name, const AnalyticsProperties& properties = {}) const;

    S3ViewModel& viewModel_;
    SidebarOperations operations_;
    QString bucketSearchText_;
    bool isBucketFilterVisible_ = false;
    int bucketFilterFocusRequest_ = 0;
    BucketSelection selectedBucketItems_;
    QPointer<BucketSelectionController> shared_;
    std::optional<S3BucketSummary> transitioningBucket_;
    std::optional<core::Uuid> draggedDataSourceId_;
    std::optional<core::Uuid> targetedDataSourceId_;
    std::optional<core::Uuid> issuePopoverId_;
    std::vector<BucketActionTarget> bulkDeleteTargets_;
    bool showingBulkDelete_ = false;
    std::optional<DataSource> createBucketConnection_;
    RequestOrder opens_;
    // The open bucket last seen, to tell its changes from other bucket-area signals.
    std::optional<BucketSelectionKey> lastOpenKey_;
    bool lastHadOpenBucket_ = false;
};

} // namespace ferrowyn
