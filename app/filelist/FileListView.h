#pragma once

#include "app/model/RequestOrder.h"
#include "app/filelist/FileListNeighbours.h"
#include "app/filelist/FileTableCallbacks.h"
#include "app/model/SortType.h"
#include "app/services/ShortcutsSettings.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QTimer;
class QToolButton;

namespace ferrowyn {

class BreadcrumbView;
class DeleteConfirmationSheet;
class FileTableView;
class Job;
class RenameSheet;
class S3ViewModel;
class UserDefaults;
class VersionsListView;

// The detail column while a bucket is open: the path bar, then the file table of the current folder,
// one page at a time, with the empty-state text over its top and the page bar over its bottom. Turns
// the table's callbacks into view-model calls and the delete and rename sheets.
class FileListView : public QWidget {
    Q_OBJECT
public:
    FileListView(S3ViewModel* viewModel, UserDefaults& defaults, ShortcutsSettings shortcuts,
                 FileListNeighbours neighbours, int pageSize = 1000, QWidget* parent = nullptr);
    ~FileListView() override;

    FileTableView* table() const { return table_; }
    VersionsListView* versionsList() const { return versionsList_; }
    BreadcrumbView* breadcrumb() const { return breadcrumb_; }
    QWidget* pageBar() const { return pageBar_; }
    QLabel* pageRangeLabel() const { return pageRange_; }
    QToolButton* previousPageButton() const { return previous_; }
    QToolButton* nextPageButton() const { return next_; }
    QLabel* emptyStateLabel() const { return emptyState_; }
    DeleteConfirmationSheet* deleteSheet() const { return deleteSheet_; }
    RenameSheet* renameSheet() const { return renameSheet_; }
    FileListNeighbours& neighbours() { return neighbours_; }

    // Paging.
    const std::vector<FileTreeNode>& displayNodes() const { return displayNodes_; }
    int currentPage() const { return currentPage_; }
    std::int64_t total() const;
    int totalPages() const;
    bool needsPagination() const;
    std::vector<FileTreeNode> pagedNodes() const;
    QString pageRangeText() const;
    static QString pageRangeText(int currentPage, int pageSize, std::int64_t total);
    void goToPreviousPage();
    void goToNextPage();
    // Recomputes the rows now (what the refreshes do after their wait).
    void recompute();
    int recomputeCount() const { return recomputeCount_; }

    // Empty state.
    bool showsEmptyState() const;
    QString emptyStateMessage() const;

    // Actions of the table's callbacks.
    void openNode(const FileTreeNode& node);
    // Up one level as the path bar's up button goes, selecting the folder left.
    void goToEnclosingFolder();
    void previewSelection();
    void clearSelection();
    void writeSelection(const std::set<std::string>& keys);
    void refreshBucket();
    void addFiles();
    void downloadObjects(const std::vector<S3ObjectSummary>& objects);
    void showDetail(const S3ObjectSummary& object);
    void moveObjects(const std::vector<S3ObjectSummary>& objects,
                     const std::optional<S3ObjectSummary>& destination);
    void uploadDroppedFiles(const std::vector<std::string>& paths,
                            const std::optional<S3ObjectSummary>& destination);

    // Deletion.
    void promptDeleteSelection();
    void requestDeleteSelection();
    void prepareDelete(const std::vector<S3ObjectSummary>& objects);
    QString deleteTitle() const;
    QString deleteMessage() const;
    static QString fileCountText(std::int64_t count);
    void confirmDelete();
    void cancelDelete();
    void countPendingDeleteOnServer(const std::vector<S3ObjectSummary>& objects);
    void countPendingRenameOnServer(const S3ObjectSummary& folder);
    bool isDeleting() const { return isDeleting_; }
    bool showingDeleteConfirmation() const { return showingDeleteConfirmation_; }
    // None while a folder's file count is not known yet.
    std::optional<std::int64_t> pendingDeleteCount() const { return pendingDeleteCount_; }

    // Rename and create folder.
    void beginRename(const S3ObjectSummary& object);
    std::optional<S3ObjectSummary> renameTarget() const;
    QString renameTitle() const;
    QString renameMessage() const;
    bool isRenamingFolder() const;
    bool isRenamePrimaryDisabled() const;
    void setNewFileName(const QString& name);
    const QString& newFileName() const { return newFileName_; }
    void confirmRename();
    void cancelRename();
    bool isRenaming() const { return isRenaming_; }
    bool showingRenameDialog() const { return showingRenameDialog_; }
    void beginCreateFolder(const std::optional<S3ObjectSummary>& parentFolder);
    const std::optional<S3ObjectSummary>& parentFolderForCreation() const { return parentFolderForCreation_; }
    void createFolderSheetClosed() { parentFolderForCreation_.reset(); }

    // Hands the current page and selection to the table and redraws the bars; requestRender does it
    // once after the current event.
    void render();
    void requestRender();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FileTableCallbacks makeCallbacks();
    void scheduleTreeRefresh();
    // The refresh itself: reloads the database page when the bucket is paged, then recomputes.
    void refreshTree();
    void scheduleSearchRefresh();
    void onBucketChanged();
    void onSelectionAreaChanged();
    void onObjectsChanged();
    void setCurrentPage(int page);
    void clampCurrentPage();
    void loadCurrentDatabasePage();
    void placeOverlays();
    void closeDeleteSheet();
    void closeRenameSheet();
    void updateRenameSheet();
    std::vector<S3ObjectSummary> resolvedSelection() const;
    void notAvailable(const QString& what) const;

    S3ViewModel* viewModel_;
    ShortcutsSettings shortcuts_;
    FileListNeighbours neighbours_;
    int pageSize_;
    BreadcrumbView* breadcrumb_;
    FileTableView* table_;
    VersionsListView* versionsList_ = nullptr;
    QLabel* emptyState_;
    QWidget* pageBar_;
    QToolButton* previous_;
    QLabel* pageRange_;
    QToolButton* next_;
    QTimer* treeRefreshTimer_;

    std::vector<FileTreeNode> displayNodes_;
    int currentPage_ = 1;
    int recomputeCount_ = 0;
    bool renderPending_ = false;
    RequestOrder refreshes_;
    std::optional<std::string> lastBucketName_;
    // A bucket was just opened and its first tree has not been shown yet: that tree is shown at once,
    // with nothing on screen to coalesce with; later changes wait as usual.
    bool awaitingFirstTree_ = false;
    std::string lastPrefix_;
    // The database pages' order shown; a new order starts again at its first page.
    std::pair<SortType, SortOrder> lastSort_{SortType::name, SortOrder::ascending};
    std::vector<S3ObjectSummary> lastDatabasePage_;

    // Deletion state.
    bool showingDeleteConfirmation_ = false;
    std::optional<S3ObjectSummary> objectToDelete_;
    std::vector<S3ObjectSummary> bulkDeleteObjects_;
    std::optional<std::int64_t> pendingDeleteCount_ = 0;
    bool isDeleting_ = false;
    // The deletion job this view started last, while the sheet waits for it; its Stop stops it alone.
    std::shared_ptr<Job> deleteJob_;
    QPointer<DeleteConfirmationSheet> deleteSheet_;

    // Rename and create-folder state.
    bool showingRenameDialog_ = false;
    QString newFileName_;
    std::optional<S3ObjectSummary> objectToRename_;
    bool isRenaming_ = false;
    // None while a folder's count is still being asked of the server, or when it could not be had.
    std::optional<std::int64_t> pendingRenameCount_ = 0;
    QPointer<RenameSheet> renameSheet_;
    std::optional<S3ObjectSummary> parentFolderForCreation_;
};

} // namespace ferrowyn
