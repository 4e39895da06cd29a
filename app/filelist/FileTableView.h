#pragma once

#include "app/filelist/FileListNeighbours.h"
#include "app/filelist/FileTableCallbacks.h"
#include "app/filelist/FileTableModel.h"
#include "app/preview/views/QuickLookPanel.h"
#include "app/services/ShortcutsSettings.h"

#include <QPointer>
#include <QTreeView>
#include <QUrl>

#include <optional>
#include <set>
#include <string>
#include <vector>

class QMenu;
class QTimer;

namespace ferrowyn {

class FileTableHeaderView;
class S3ViewModel;
class UserDefaults;

// The file table: the current page of the open folder as an expandable, sortable tree of rows known
// by object key. Each update reloads the rows and keeps the expanded folders and the selection by key
// without reporting the selection back. Keys, the context menu and drops call the callbacks.
class FileTableView : public QTreeView {
    Q_OBJECT
public:
    FileTableView(S3ViewModel* viewModel, UserDefaults& defaults, QWidget* parent = nullptr);
    ~FileTableView() override;

    FileTableModel* fileModel() const { return model_; }
    S3ViewModel* viewModel() const { return viewModel_; }
    UserDefaults& defaults() const { return *defaults_; }

    // Inputs copied on every update.
    void setCallbacks(FileTableCallbacks callbacks) { callbacks_ = std::move(callbacks); }
    const FileTableCallbacks& callbacks() const { return callbacks_; }
    void setShortcuts(ShortcutsSettings shortcuts) { shortcuts_ = std::move(shortcuts); }
    const ShortcutsSettings& shortcuts() const { return shortcuts_; }
    void setNeighbours(const FileListNeighbours* neighbours) { neighbours_ = neighbours; }
    const FileListNeighbours* neighbours() const { return neighbours_; }
    void setSortingEnabled(bool enabled);

    // Takes the page's nodes and the selection. Unchanged rows are left alone, rows with the same keys
    // are updated in place; a reset keeps expansion and the current row, and scrolls to the top only when
    // the listing changed (another first or last key). Then selects the rows of `selection`.
    void updateTable(std::vector<FileTreeNode> nodes, std::set<std::string> selection);
    // Another bucket is being opened: its rows take the place of these after a moment without rows.
    // A vertical scroll bar on show stays through that moment, so that the viewport is not laid out
    // and painted again twice, once when the bar goes and once when it comes back with the new rows.
    // The bar follows the rows again as soon as rows arrive, or after a short while without any.
    void keepScrollBarUntilRows();
    bool isKeepingScrollBar() const;

    const std::set<std::string>& selectionKeys() const { return selection_; }
    const std::set<std::string>& expandedItemIds() const { return expandedItemIds_; }
    void saveExpandedItems();
    void restoreExpandedItems();
    void syncSelectionToTable();

    // The summaries of the selected rows, in row order.
    std::vector<S3ObjectSummary> selectedObjects() const;
    // Keyboard dispatch for the selection; true when a callback ran.
    bool handleShortcut(const QKeyEvent& event);

    // The storage-class column follows the current connection's provider and the stored visibility.
    bool hasStorageClasses() const;
    void updateStorageClassColumnVisibility();
    void applyColumnVisibility();

    // Builds the menu for a secondary click at a point of the viewport (selecting the row under it as
    // the click would). The caller owns the menu.
    QMenu* buildContextMenu(const QPoint& viewportPoint);
    // The menu of the selection as it stands, opened from the keyboard below the current row (the
    // folder's own menu when nothing is selected); the menu deletes itself when it closes.
    QMenu* showSelectionMenu();

    // Drag-and-drop rules, given the dragged nodes and the proposed target (none: the shown folder).
    static std::string parentPrefix(const std::string& key);
    bool validateMove(const std::vector<FileTreeNode>& dragged, const FileTreeNode* target) const;
    const std::vector<FileTreeNode>& draggedNodes() const { return draggedNodes_; }
    // Starts the bookkeeping of a drag of these rows (what startDrag does before the platform drag).
    void beginDrag(std::vector<FileTreeNode> nodes);
    void endDrag() { draggedNodes_.clear(); }
    // The folder row a drag now over the table would drop into, drawn highlighted; none over a file row,
    // between top-level rows or outside.
    const std::optional<std::string>& dropHighlightKey() const { return dropHighlightKey_; }
    // Drops the dragged rows onto a folder row or the shown folder; true when the move was handed on.
    bool acceptDrop(const FileTreeNode* target);

    // Local files from the desktop dropped onto a folder row or the shown folder.
    bool dropLocalFiles(const QList<QUrl>& urls, const FileTreeNode* target);

    // Shows the quick preview of a local file, or closes it when it already shows that file.
    void toggleQuickLook(const QUrl& fileURL, const std::optional<PreviewedObject>& shown = std::nullopt);
    QuickLookPanel* quickLookPanel() const { return quickLookPanel_; }

    // The sort the user chose in the header.
    void handleSortChange(int column, Qt::SortOrder order);

    // The Name column gives up width when the table is too narrow for every column, down to its
    // minimum, and takes it back up to the width the user gave it; the last column fills the rest.
    void fitColumnsToWidth();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class FileTableContextMenu;
    // The folder a drop at a point goes to (none: the shown folder); `refused` for a file row.
    const FileTreeNode* dropTarget(const QPoint& viewportPoint, bool* refused) const;
    void showViewModelSort();
    // The key of the current row, and making a row current again after a reset.
    std::optional<std::string> currentKey() const;
    // The row Return opens: the current row when selected, else the only selected row.
    const FileTreeNode* openableRow() const;
    void restoreCurrent(const std::optional<std::string>& key);
    std::int64_t coveredCount(const std::vector<S3ObjectSummary>& objects) const;

    S3ViewModel* viewModel_;
    QPointer<QMenu> keyboardMenu_;
    UserDefaults* defaults_;
    FileTableModel* model_;
    FileTableHeaderView* header_;
    FileTableCallbacks callbacks_;
    ShortcutsSettings shortcuts_;
    const FileListNeighbours* neighbours_ = nullptr;
    std::set<std::string> selection_;
    std::set<std::string> expandedItemIds_;
    std::vector<FileTreeNode> draggedNodes_;
    std::optional<std::string> dropHighlightKey_;
    void setDropHighlight(std::optional<std::string> key);
    bool isUpdatingSelection_ = false;
    QPointer<QuickLookPanel> quickLookPanel_;
    // Ends the wait of keepScrollBarUntilRows when no rows come.
    QTimer* scrollBarHold_;
    void releaseScrollBar();
};

} // namespace ferrowyn
