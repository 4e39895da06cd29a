#pragma once

#include "app/browser/FileTreeNode.h"
#include "app/storageclass/StorageClassPresentation.h"
#include "app/model/S3Provider.h"

#include <QAbstractItemModel>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ferrowyn {

// The rows of the file table: the nodes of the current page and, below each folder, its displayed
// children, sorted level by level when the user chose a column. Rows are known by their object keys.
class FileTableModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role {
        KeyRole = Qt::UserRole + 1, // the object key (QString)
        SymbolNameRole,             // the interface symbol of the name cell
        IsPlaceholderRole,
        IsFolderRole,
        ClassStyleRole, // StorageClassTagStyle as int; absent for folders and placeholders
        ClassSymbolRole,
    };
    // The pasteboard type of rows dragged inside the table: their keys, one a line.
    static constexpr const char* nodeMimeType = "com.ferrowyn.filetreenode";

    // The sort keys of the columns.
    enum class SortKey { name, sizeSortValue, fileExtension, modifiedSortValue, storageClassSortValue };
    struct SortDescriptor {
        SortKey key = SortKey::name;
        bool ascending = true;
        bool operator==(const SortDescriptor&) const = default;
    };

    explicit FileTableModel(QObject* parent = nullptr);
    ~FileTableModel() override;

    // Replaces the top-level rows. Rows that stay are updated in place (dataChanged), rows that come or
    // go are inserted or removed; rows that moved, or a wholly new listing, reset the model. Unequal nodes
    // empty the sort caches. True when it reset.
    bool setNodes(std::vector<FileTreeNode> nodes);
    const std::vector<FileTreeNode>& nodes() const { return nodes_; }
    void setFolderSizeLookup(std::function<std::optional<std::int64_t>(const std::string&)> lookup);
    // The newest date below a folder where the rows cannot tell it (a page of an indexed bucket).
    void setFolderDateLookup(
        std::function<std::optional<std::chrono::system_clock::time_point>(const std::string&)> lookup);
    void setProvider(S3Provider provider) { provider_ = provider; }
    S3Provider provider() const { return provider_; }
    void setSortingEnabled(bool enabled) { isSortingEnabled_ = enabled; }
    bool isSortingEnabled() const { return isSortingEnabled_; }
    void setDatabasePaging(bool paging) { isDatabasePaging_ = paging; }
    // The rows are only the first pages of the bucket: a folder's size and newest date from them would
    // read as its totals, so none is shown.
    void setPartialListing(bool partial) { isPartialListing_ = partial; }
    // The folder on show. A database page's row from deeper below it (a search hit) names its path
    // from there, since no folder row above it shows where it is.
    void setShownFolder(std::string prefix) { shownFolder_ = std::move(prefix); }
    bool isDatabasePaging() const { return isDatabasePaging_; }

    // Sorting is active with a chosen sort, sorting enabled and no database paging.
    bool isSortingActive() const;
    const std::optional<SortDescriptor>& currentSortDescriptor() const { return currentSort_; }
    // Stores the user's sort; outside database paging, empties the caches and reloads (a reset).
    void setCurrentSortDescriptor(std::optional<SortDescriptor> descriptor);
    // The nodes ordered by the current sort (unchanged without one); stable.
    std::vector<FileTreeNode> sortNodes(std::vector<FileTreeNode> nodes) const;
    void clearSortCaches();
    static std::optional<SortKey> sortKeyForColumn(int column);

    const FileTreeNode* nodeAt(const QModelIndex& index) const;
    // The index of a loaded row with this key; invalid when not loaded.
    QModelIndex indexForKey(const std::string& key) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;

private:
    struct Item;
    Item* itemFor(const QModelIndex& index) const;
    const std::vector<std::unique_ptr<Item>>& childrenOf(Item* item) const;
    QModelIndex indexOfItem(Item* item) const;
    // Brings a level already made, and the levels made below it, to the new rows in place: changed rows,
    // rows that came and rows that went. False when rows moved or none stayed.
    bool mergeLevel(Item* item);
    const std::vector<FileTreeNode>& sortedTopLevel() const;
    std::vector<FileTreeNode> displayedChildren(const FileTreeNode& node) const;
    std::int64_t folderSize(const FileTreeNode& node) const;

    std::vector<FileTreeNode> nodes_;
    std::unique_ptr<Item> root_;
    std::function<std::optional<std::int64_t>(const std::string&)> folderSizeLookup_;
    std::function<std::optional<std::chrono::system_clock::time_point>(const std::string&)> folderDateLookup_;
    std::string shownFolder_;
    S3Provider provider_ = S3Provider::aws;
    bool isSortingEnabled_ = true;
    bool isDatabasePaging_ = false;
    bool isPartialListing_ = false;
    std::optional<SortDescriptor> currentSort_;
    mutable std::vector<FileTreeNode> sortedNodesCache_;
    mutable std::unordered_map<std::string, std::vector<FileTreeNode>> sortedChildrenCache_;
};

} // namespace ferrowyn
