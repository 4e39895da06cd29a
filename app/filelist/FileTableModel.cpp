/*
 * Presents the file tree to Qt's views as a lazily built tree of Items over the nodes given to
 * setNodes(). childrenOf() makes a level the first time it is asked for, taking its rows from
 * sortedTopLevel() or displayedChildren(), which sort through caches when sorting is active. New
 * nodes are merged into the levels already made where possible, so that views keep their state;
 * otherwise the model is reset. Model indexes carry a raw pointer to their Item, so Items may go
 * away only between the matching begin and end signals.
 */
#include "app/filelist/FileTableModel.h"

#include "app/filelist/FileTableColumns.h"
#include "app/browser/FileTreeNodeDisplay.h"
#include "app/widgets/SymbolThemeIcon.h"
#include "app/storage/StorageCapabilities.h"
#include "core/NameCollator.h"

#include <QMimeData>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <unordered_set>

namespace ferrowyn {

// One row of the tree, owned by its parent's children vector. It is held through unique_ptr, so
// its address, which model indexes store, stays the same when rows are inserted or removed around
// it.
struct FileTableModel::Item {
    FileTreeNode node;
    // Null for the root alone, which stands for the invalid index and is not a row.
    Item* parent = nullptr;
    // Position in the parent's children. It has to be renumbered after each insertion or removal,
    // because parent() and indexForKey() build indexes from it.
    int row = 0;
    std::optional<std::vector<std::unique_ptr<Item>>> children; // made when first asked for
    // A file's size, type and date as its cells show them, made when first shown: they follow from
    // its summary alone, and every paint of its row asks for them again.
    std::array<std::optional<QString>, ferrowyn::columnCount> fileTexts;
};

namespace {

// Used for both names and extensions, so these two columns sort by the same rules.
const core::NameCollator& collator() {
    return core::NameCollator::shared(core::NameCollator::Mode::standard);
}

// The text of a file's size, type or date cell.
QString fileText(const FileTreeNode& node, int column) {
    const auto& summary = node.summary();
    switch (column) {
    case sizeColumn:
        return sizeText(node);
    case extensionColumn: {
        const auto extension = QString::fromStdString(summary.fileExtension()).toUpper();
        // A file without an extension shows a dash; "jpg" shows as "JPG".
        return extension.isEmpty() ? QString::fromUtf8(emDash) : extension;
    }
    case modifiedColumn:
        return dateText(summary.lastModified);
    default:
        return {};
    }
}

} // namespace

FileTableModel::FileTableModel(QObject* parent)
    : QAbstractItemModel(parent), root_(std::make_unique<Item>()) {}

FileTableModel::~FileTableModel() = default;

// Returns true only when the model was reset. False means that the nodes were equal or were merged
// in place, so the views' indexes were kept up to date by row signals.
bool FileTableModel::setNodes(std::vector<FileTreeNode> nodes) {
    // Equal rows change nothing: the views keep their current row, selection and scroll position.
    if (nodes == nodes_)
        return false;
    nodes_ = std::move(nodes);
    // Must come before the merge, which reads the sorted rows and would otherwise compare against
    // the old order.
    clearSortCaches();
    // If the top level was not made yet there is nothing to merge, and the reset follows. A merge
    // that gives up halfway is covered by the reset as well.
    if (root_->children && mergeLevel(root_.get()))
        return false;
    // Rows moved, or none of them stayed: the levels are made again from the new rows.
    beginResetModel();
    root_ = std::make_unique<Item>();
    endResetModel();
    return true;
}

QModelIndex FileTableModel::indexOfItem(Item* item) const {
    // The root has no index of its own; the invalid index stands for it.
    return item == root_.get() ? QModelIndex() : createIndex(item->row, 0, item);
}

// Brings one level and the levels made below it in line with the new rows, emitting row signals.
// Returns false when this cannot be shown as removals, insertions and changes in place; the caller
// must then reset the model, as some rows may already have been changed.
bool FileTableModel::mergeLevel(Item* item) {
    // Only the levels made so far are merged; a level not made yet is made from the new rows later.
    const std::vector<FileTreeNode> source =
        item == root_.get() ? sortedTopLevel() : displayedChildren(item->node);
    auto& children = *item->children;
    std::unordered_set<std::string> newKeys;
    for (const auto& node : source)
        newKeys.insert(node.key());
    std::unordered_set<std::string> oldKeys;
    std::size_t kept = 0;
    for (const auto& child : children) {
        oldKeys.insert(child->node.key());
        kept += newKeys.contains(child->node.key()) ? 1 : 0;
    }
    // None of the old rows remain, so a reset is simpler. If either side is empty the loop below
    // handles it as one removal or one insertion.
    if (kept == 0 && !children.empty() && !source.empty())
        return false;
    const QModelIndex parent = indexOfItem(item);
    const auto renumber = [&](std::size_t from) {
        for (std::size_t k = from; k < children.size(); ++k)
            children[k]->row = static_cast<int>(k);
    };
    // Here i walks the existing rows and j the new ones. With A, B, D shown and A, C, D wanted: A
    // matches, B is removed at row 1, C is inserted at row 1, and D matches at row 2.
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < children.size() || j < source.size()) {
        if (i < children.size() && j < source.size() && children[i]->node.key() == source[j].key()) {
            // Same key but different content: the Item stays, so indexes to it remain valid, while
            // its cached cell texts are dropped because they came from the old summary.
            if (!(children[i]->node == source[j])) {
                children[i]->node = source[j];
                children[i]->fileTexts = {};
                emit dataChanged(index(static_cast<int>(i), 0, parent),
                                 index(static_cast<int>(i), ferrowyn::columnCount - 1, parent));
            }
            ++i;
            ++j;
            continue;
        }
        // A run of rows that went, or a run of rows that came; a row on both sides out of order has
        // moved, which a reset shows.
        std::size_t gone = i;
        while (gone < children.size() && !newKeys.contains(children[gone]->node.key()))
            ++gone;
        if (gone > i) {
            // The last row is inclusive in Qt's signals, hence gone - 1. The vector changes only
            // between begin and end.
            beginRemoveRows(parent, static_cast<int>(i), static_cast<int>(gone - 1));
            children.erase(children.begin() + static_cast<std::ptrdiff_t>(i),
                           children.begin() + static_cast<std::ptrdiff_t>(gone));
            // Done before endRemoveRows, since views may ask for indexes as soon as that signal
            // arrives.
            renumber(i);
            endRemoveRows();
            continue;
        }
        std::size_t came = j;
        while (came < source.size() && !oldKeys.contains(source[came].key()))
            ++came;
        // The old row is still wanted and the new row already existed, yet they differ, so the
        // order changed. With A, B shown and B, A wanted this is reached at once.
        if (came == j)
            return false;
        beginInsertRows(parent, static_cast<int>(i), static_cast<int>(i + (came - j) - 1));
        std::vector<std::unique_ptr<Item>> made;
        // The row number 0 is provisional; renumber sets the real one after the insertion.
        for (std::size_t k = j; k < came; ++k)
            made.push_back(std::make_unique<Item>(Item{source[k], item, 0, std::nullopt, {}}));
        children.insert(children.begin() + static_cast<std::ptrdiff_t>(i),
                        std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
        renumber(i);
        endInsertRows();
        // The inserted rows are already up to date, so both positions step past them.
        i += came - j;
        j = came;
    }
    // Goes down after this level is settled, because the children are read from the node, which
    // may just have been replaced. Folders whose level was not made are skipped.
    for (const auto& child : children)
        if (child->children && !mergeLevel(child.get()))
            return false;
    return true;
}

void FileTableModel::setFolderSizeLookup(
    std::function<std::optional<std::int64_t>(const std::string&)> lookup) {
    // Stores the function and nothing more: no signal is emitted, and orders already cached stay
    // until the sort caches are cleared.
    folderSizeLookup_ = std::move(lookup);
}

void FileTableModel::setFolderDateLookup(
    std::function<std::optional<std::chrono::system_clock::time_point>(const std::string&)> lookup) {
    folderDateLookup_ = std::move(lookup);
}

bool FileTableModel::isSortingActive() const {
    // While the database does the paging the rows are shown in the order they arrive, even with a
    // sort descriptor set.
    return isSortingEnabled_ && currentSort_ && !isDatabasePaging_;
}

void FileTableModel::setCurrentSortDescriptor(std::optional<SortDescriptor> descriptor) {
    currentSort_ = descriptor;
    // The descriptor is still recorded, but the rows do not depend on it here, so the views keep
    // their state.
    if (isDatabasePaging_)
        return;
    beginResetModel();
    clearSortCaches();
    // Each level made so far has the old order; a new root lets them be built again on demand.
    root_ = std::make_unique<Item>();
    endResetModel();
}

// Needed whenever the nodes or the sort change, since the child cache is keyed by folder key
// alone.
void FileTableModel::clearSortCaches() {
    sortedNodesCache_.clear();
    sortedChildrenCache_.clear();
}

std::optional<FileTableModel::SortKey> FileTableModel::sortKeyForColumn(int column) {
    switch (column) {
    case nameColumn:
        return SortKey::name;
    case sizeColumn:
        return SortKey::sizeSortValue;
    case extensionColumn:
        return SortKey::fileExtension;
    case modifiedColumn:
        return SortKey::modifiedSortValue;
    case classColumn:
        return SortKey::storageClassSortValue;
    default:
        return std::nullopt;
    }
}

std::int64_t FileTableModel::folderSize(const FileTreeNode& node) const {
    // A folder whose size is not known sorts as 0, together with empty files.
    if (folderSizeLookup_)
        if (const auto size = folderSizeLookup_(node.key()))
            return *size;
    return 0;
}

std::vector<FileTreeNode> FileTableModel::sortNodes(std::vector<FileTreeNode> nodes) const {
    if (!isSortingEnabled_ || !currentSort_)
        return nodes;
    const SortDescriptor sort = *currentSort_;
    // Each node's value is worked out once, not at every comparison.
    std::vector<std::size_t> order(nodes.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Descending order swaps the arguments instead of reversing the result, so the stable sort
    // keeps equal rows in their original order in both directions.
    const auto sortBy = [&](const auto& values, auto&& less) {
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return sort.ascending ? less(values[a], values[b]) : less(values[b], values[a]);
        });
    };
    switch (sort.key) {
    case SortKey::name: {
        // The views point into the nodes, which is why the nodes are moved out only after the
        // sorting is done.
        std::vector<std::string_view> names;
        for (const auto& node : nodes)
            names.push_back(node.displayNameView());
        sortBy(names, [](std::string_view a, std::string_view b) { return collator().less(a, b); });
        break;
    }
    case SortKey::fileExtension: {
        std::vector<std::string> extensions;
        for (const auto& node : nodes)
            extensions.push_back(node.summary().fileExtension());
        sortBy(extensions, [](const std::string& a, const std::string& b) { return collator().less(a, b); });
        break;
    }
    case SortKey::sizeSortValue:
    case SortKey::modifiedSortValue:
    case SortKey::storageClassSortValue: {
        std::vector<std::int64_t> values;
        // Files tend to share few storage classes, so the rank of each class is looked up once and
        // reused.
        std::unordered_map<std::string, std::int64_t> ranks;
        for (const auto& node : nodes) {
            if (sort.key == SortKey::sizeSortValue) {
                values.push_back(node.isFolder() ? folderSize(node) : node.summary().size);
            } else if (sort.key == SortKey::modifiedSortValue) {
                const auto date = latestModified(node);
                // A missing date gets the smallest value and so comes first in ascending order and
                // last in descending order.
                values.push_back(date == distantPast() ? std::numeric_limits<std::int64_t>::min()
                                                       : date.time_since_epoch().count());
            } else if (node.isFolder()) {
                // Folders have no storage class; they all get the same value and keep their order
                // among themselves.
                values.push_back(-1);
            } else {
                const std::string& id = node.summary().storageClass.value_or(std::string());
                auto it = ranks.find(id);
                if (it == ranks.end())
                    it = ranks
                             .emplace(id,
                                      StorageCapabilities::sortIndex(node.summary().storageClass, provider_))
                             .first;
                values.push_back(it->second);
            }
        }
        sortBy(values, std::less<std::int64_t>());
        break;
    }
    }
    std::vector<FileTreeNode> sorted;
    sorted.reserve(nodes.size());
    for (std::size_t index : order)
        sorted.push_back(std::move(nodes[index]));
    return sorted;
}

const std::vector<FileTreeNode>& FileTableModel::sortedTopLevel() const {
    if (!isSortingActive())
        return nodes_;
    // An empty cache means not sorted yet. The test of nodes_ avoids a pointless sort of an empty
    // list.
    if (sortedNodesCache_.empty() && !nodes_.empty())
        sortedNodesCache_ = sortNodes(nodes_);
    return sortedNodesCache_;
}

std::vector<FileTreeNode> FileTableModel::displayedChildren(const FileTreeNode& node) const {
    // A node without displayable children gives an empty list here, whereas hasChildren() uses the
    // missing value to tell such a node from an empty folder.
    auto children = displayChildren(node).value_or(std::vector<FileTreeNode>{});
    if (!isSortingActive())
        return children;
    auto it = sortedChildrenCache_.find(node.key());
    if (it == sortedChildrenCache_.end())
        it = sortedChildrenCache_.emplace(node.key(), sortNodes(std::move(children))).first;
    return it->second;
}

// Makes the level on first use. It can be called from const methods because the Items are reached
// by pointer, and it emits no signal: the rows count as having been there all along.
const std::vector<std::unique_ptr<FileTableModel::Item>>& FileTableModel::childrenOf(Item* item) const {
    if (!item->children) {
        const std::vector<FileTreeNode> source =
            item == root_.get() ? sortedTopLevel() : displayedChildren(item->node);
        std::vector<std::unique_ptr<Item>> made;
        made.reserve(source.size());
        for (std::size_t i = 0; i < source.size(); ++i)
            made.push_back(
                std::make_unique<Item>(Item{source[i], item, static_cast<int>(i), std::nullopt, {}}));
        item->children = std::move(made);
    }
    return *item->children;
}

FileTableModel::Item* FileTableModel::itemFor(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Item*>(index.internalPointer()) : root_.get();
}

const FileTreeNode* FileTableModel::nodeAt(const QModelIndex& index) const {
    // Null for the invalid index, so that the root's empty node is not taken for a row.
    return index.isValid() ? &itemFor(index)->node : nullptr;
}

QModelIndex FileTableModel::indexForKey(const std::string& key) const {
    // Down through the folders whose keys begin the wanted key.
    Item* item = root_.get();
    // For "a/b/c.txt" this goes from "a/" to "a/b/" and finds the file there, making the levels on
    // the way. It ends with an invalid index when no folder leads further.
    while (item) {
        Item* next = nullptr;
        for (const auto& child : childrenOf(item)) {
            const std::string& childKey = child->node.key();
            if (childKey == key)
                return createIndex(child->row, 0, child.get());
            // The loop goes on after a fitting folder is noted, since a later row may be the exact
            // key. A folder without children is not entered.
            if (!next && childKey.ends_with('/') && key.starts_with(childKey) && child->node.children())
                next = child.get();
        }
        item = next;
    }
    return {};
}

QModelIndex FileTableModel::index(int row, int column, const QModelIndex& parent) const {
    // Only column 0 has child rows, the usual rule for Qt tree models; rowCount() and
    // hasChildren() keep to it too.
    if (column < 0 || column >= ferrowyn::columnCount || row < 0 ||
        (parent.isValid() && parent.column() != 0))
        return {};
    const auto& children = childrenOf(itemFor(parent));
    if (row >= static_cast<int>(children.size()))
        return {};
    return createIndex(row, column, children[row].get());
}

QModelIndex FileTableModel::parent(const QModelIndex& child) const {
    if (!child.isValid())
        return {};
    Item* parentItem = itemFor(child)->parent;
    // Top-level rows answer with the invalid index, because the root is not visible to the views.
    if (!parentItem || parentItem == root_.get())
        return {};
    return createIndex(parentItem->row, 0, parentItem);
}

int FileTableModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return static_cast<int>(childrenOf(itemFor(parent)).size());
}

int FileTableModel::columnCount(const QModelIndex&) const {
    return ferrowyn::columnCount;
}

bool FileTableModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid())
        return !nodes_.empty();
    if (parent.column() != 0)
        return false;
    // Asks the node directly, so drawing an expand arrow does not make the folder's Items.
    return displayChildren(itemFor(parent)->node).has_value();
}

// Works in stages: roles that suit any column first, then the class column as a whole, then icon,
// accessible name and alignment, and last the text. Each stage returns early, so the order of the
// tests decides the result.
QVariant FileTableModel::data(const QModelIndex& index, int role) const {
    const FileTreeNode* node = nodeAt(index);
    if (!node)
        return {};
    const auto& summary = node->summary();
    const bool placeholder = node->isPlaceholder();
    const bool folder = node->isFolder();
    switch (role) {
    case KeyRole:
        return QString::fromStdString(node->key());
    case IsPlaceholderRole:
        return placeholder;
    case IsFolderRole:
        return folder;
    case SymbolNameRole:
        return index.column() == nameColumn
                   ? QVariant(placeholder ? QStringLiteral("info.circle")
                                          : QString::fromStdString(summary.iconName()))
                   : QVariant();
    default:
        break;
    }
    const int column = index.column();
    // Handled apart from the cached texts, since the presentation depends on provider_ as well as
    // on the summary.
    if (column == classColumn) {
        if (placeholder || folder)
            return {};
        const auto presentation = storageClassPresentation(summary, provider_);
        switch (role) {
        case Qt::DisplayRole:
            return presentation.text;
        case Qt::ToolTipRole:
        case Qt::AccessibleTextRole:
            // Falls back to the cell's own text when there is no separate explanation.
            return presentation.toolTip ? QVariant(*presentation.toolTip) : QVariant(presentation.text);
        case ClassStyleRole:
            return static_cast<int>(presentation.style);
        case ClassSymbolRole:
            return presentation.symbolName ? QVariant(*presentation.symbolName) : QVariant();
        default:
            return {};
        }
    }
    if (role == Qt::DecorationRole && column == nameColumn)
        return symbolIcon(placeholder ? QStringLiteral("info.circle")
                                      : QString::fromStdString(summary.iconName()));
    if (role == Qt::AccessibleTextRole && column == nameColumn)
        return QStringLiteral("fileRow_") + QString::fromStdString(node->displayName());
    if (role == Qt::TextAlignmentRole && column != nameColumn)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    // Beyond the class column only a placeholder's name has a tooltip.
    if (role == Qt::ToolTipRole && !(placeholder && column == nameColumn))
        return {};
    if (placeholder)
        return column == nameColumn ? QString::fromStdString(node->displayName()) : QString();
    // Files alone are cached here. A folder's size and date can come from the lookups or from its
    // children, so they are worked out at each call.
    if (!folder && role == Qt::DisplayRole && column != nameColumn) {
        std::optional<QString>& kept = itemFor(index)->fileTexts[static_cast<std::size_t>(column)];
        if (!kept)
            kept = fileText(*node, column);
        return *kept;
    }
    switch (column) {
    case nameColumn:
        // With paging, rows can lie deeper than the folder shown. If that is "photos/", then
        // "photos/2023/may.jpg" shows as "2023/may.jpg", while "photos/2023/" loses its final
        // slash, has no other, and falls back to the display name.
        if (isDatabasePaging_ && node->key().starts_with(shownFolder_)) {
            std::string_view below = std::string_view(node->key()).substr(shownFolder_.size());
            if (below.ends_with('/'))
                below.remove_suffix(1);
            if (below.find('/') != std::string_view::npos)
                return QString::fromUtf8(below.data(), static_cast<qsizetype>(below.size()));
        }
        return QString::fromStdString(node->displayName());
    case sizeColumn:
        // A total from a partial listing would cover only part of the folder, so a dash is shown
        // even if the lookup knows a size.
        if (folder && isPartialListing_)
            return QString::fromUtf8(emDash);
        // When the lookup has no answer for this folder, the text comes from the node.
        if (folder && folderSizeLookup_)
            if (const auto size = folderSizeLookup_(node->key()))
                return byteCountText(*size);
        return sizeText(*node);
    case extensionColumn:
        return folder ? QString::fromUtf8(emDash) : fileText(*node, column);
    case modifiedColumn:
        // A folder's date is tried in this order: its own, a dash for a partial listing, the
        // lookup, and last the newest date found in the node.
        if (summary.lastModified)
            return dateText(summary.lastModified);
        if (folder && isPartialListing_)
            return QString::fromUtf8(emDash);
        if (folder && folderDateLookup_)
            if (const auto date = folderDateLookup_(node->key()))
                return dateText(date);
        return folder ? dateText(latestModified(*node)) : dateText(std::nullopt);
    default:
        return {};
    }
}

QVariant FileTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ferrowyn::columnCount)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(columnInfo(section).title);
    // Gives the stable identifier, such as "name", beside the visible title.
    if (role == Qt::UserRole)
        return QString::fromUtf8(columnInfo(section).identifier);
    return {};
}

Qt::ItemFlags FileTableModel::flags(const QModelIndex& index) const {
    const FileTreeNode* node = nodeAt(index);
    // The invalid index is the empty area of the table, which accepts drops too.
    if (!node)
        return Qt::ItemIsDropEnabled;
    // A placeholder is a message and not an object, so it can be neither selected, dragged nor
    // dropped on.
    if (node->isPlaceholder())
        return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (node->isFolder())
        flags |= Qt::ItemIsDropEnabled;
    return flags;
}

QStringList FileTableModel::mimeTypes() const {
    // Qt's default drop test accepts data that offers one of these formats. mimeData() itself
    // fills in the first one.
    return {QString::fromUtf8(nodeMimeType), QStringLiteral("text/uri-list")};
}

QMimeData* FileTableModel::mimeData(const QModelIndexList& indexes) const {
    QStringList keys;
    for (const auto& index : indexes) {
        const FileTreeNode* node = nodeAt(index);
        // A selected row delivers an index for each of its columns. Taking column 0 alone gives
        // each key once: two full rows arrive as ten indexes and leave two keys.
        if (index.column() != 0 || !node || node->isPlaceholder())
            continue;
        keys << QString::fromStdString(node->key());
    }
    auto* data = new QMimeData;
    // The keys are joined with line breaks as UTF-8, so whoever reads this format has to split at
    // line breaks.
    data->setData(QString::fromUtf8(nodeMimeType), keys.join(QLatin1Char('\n')).toUtf8());
    return data;
}

Qt::DropActions FileTableModel::supportedDropActions() const {
    // Drops may copy as well as move, while supportedDragActions() below offers only a move for
    // the table's own rows.
    return Qt::MoveAction | Qt::CopyAction;
}

Qt::DropActions FileTableModel::supportedDragActions() const {
    return Qt::MoveAction;
}

} // namespace ferrowyn
