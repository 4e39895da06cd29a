/*
 * Shows an S3 listing as a tree of rows and turns keys, clicks and drags on it into calls on
 * callbacks_. New rows enter through updateTable, which hands the model its settings and nodes
 * and, when the model resets, puts back by object key what Qt loses: expansion, scroll position
 * and current row. The selection is held as keys in selection_; selectionChanged writes it from
 * the user's choices and syncSelectionToTable applies it to the rows, with isUpdatingSelection_
 * keeping the two from feeding each other. Sorting happens in the model, or in the view model's
 * database when the listing is paged. Row drags run from startDrag to dropEvent with draggedNodes_
 * as their shared state.
 */
#include "app/filelist/FileTableView.h"

#include "app/browser/S3ViewModel.h"
#include "app/filelist/FileTableCellDelegate.h"
#include "app/filelist/FileTableColumns.h"
#include "app/filelist/FileTableContextMenu.h"
#include "app/filelist/FileTableHeaderView.h"
#include "app/filelist/FileTableKeyDispatcher.h"
#include "app/filelist/StorageClassCellDelegate.h"
#include "app/preview/views/QuickLookPanel.h"
#include "app/storage/StorageCapabilities.h"
#include "app/widgets/KeyboardMenus.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>

namespace ferrowyn {

namespace {

// Name's narrowest, below its usual minimum, where the window's narrowest leaves no more: every other
// column still shows, and long names elide.
constexpr int narrowestNameWidth = 100;

// How long a scroll bar is kept for rows on their way: a cached listing arrives well within it; a
// listing from the server shows its loading state without the bar, as an empty table does.
constexpr int scrollBarHoldMilliseconds = 150;

// Without a view model or a data source the answer is that of an unknown endpoint, so callers get
// a usable value before anything is connected.
StorageCapabilities capabilitiesOf(const S3ViewModel* viewModel) {
    if (!viewModel || !viewModel->currentDataSource())
        return StorageCapabilities::forEndpoint(std::nullopt);
    return StorageCapabilities::forEndpoint(viewModel->currentDataSource()->credentials.endpoint);
}

} // namespace

// The order matters: the header and model are in place before sections are sized, and sizes and
// visibility are set before the sort is shown. The model, header and timer are children of this
// view, so Qt deletes them with it.
FileTableView::FileTableView(S3ViewModel* viewModel, UserDefaults& defaults, QWidget* parent)
    : QTreeView(parent), viewModel_(viewModel), defaults_(&defaults), model_(new FileTableModel(this)),
      header_(new FileTableHeaderView(this)), scrollBarHold_(new QTimer(this)) {
    scrollBarHold_->setSingleShot(true);
    scrollBarHold_->setInterval(scrollBarHoldMilliseconds);
    connect(scrollBarHold_, &QTimer::timeout, this, &FileTableView::releaseScrollBar);
    setObjectName(QStringLiteral("objectTable"));
    setAccessibleName(QStringLiteral("objectTable"));
    setHeader(header_);
    setModel(model_);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAlternatingRowColors(true);
    setIndentation(16);
    setUniformRowHeights(true);
    setExpandsOnDoubleClick(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setItemDelegate(new FileTableCellDelegate(this));
    setItemDelegateForColumn(classColumn, new StorageClassCellDelegate(this));
    header_->setStretchLastSection(true);
    header_->setSectionsMovable(true);
    header_->setFirstSectionMovable(false);
    // Qt keeps one minimum for the whole header, not one per section, so this is a common floor.
    // The minimums of single columns are applied in fitColumnsToWidth.
    header_->setMinimumSectionSize(columnInfo(sizeColumn).minimumWidth - 20);
    // The initial widths go in first, so that they cannot overwrite what
    // restoreColumnCustomization sets below.
    for (int column = 0; column < columnCount; ++column) {
        header_->setSectionResizeMode(column, QHeaderView::Interactive);
        header_->resizeSection(column, columnInfo(column).initialWidth);
    }
    header_->restoreColumnCustomization();
    applyColumnVisibility();
    // This is the class's own method, not QTreeView's of the same name, which would also have the
    // view sort the model itself on a header click. Here clicks reach handleSortChange through the
    // connection below.
    setSortingEnabled(true);
    connect(header_, &QHeaderView::sortIndicatorChanged, this, &FileTableView::handleSortChange);
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (const FileTreeNode* node = model_->nodeAt(index); node && callbacks_.onDoubleClick)
            callbacks_.onDoubleClick(*node);
    });
    showViewModelSort();
    // With no asking widget, the table in the active window answers. As this is the receiver, the
    // connection ends with the table.
    connect(&QuickLookHub::instance(), &QuickLookHub::presentQuickLookPreview, this,
            [this](const QUrl& url, const PreviewedObject& shown, const QWidget* askedFrom) {
                // The window that asked shows it, whichever window is active when the copy arrives.
                if (window() && (askedFrom ? window() == askedFrom : window()->isActiveWindow()))
                    toggleQuickLook(url, shown);
            });
}

// The base class goes first because it settles the viewport and scroll bars whose sizes
// fitColumnsToWidth reads.
void FileTableView::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    fitColumnsToWidth();
}

// Shares the width out afresh from preferred and initial widths, not from the current ones, so
// columns narrowed in a small window grow back in a larger one. Suppose 600 is available, Name
// needs 200, the middle columns want 300 and the last 150: Name is short by 50. If the last may
// shrink to 120 it gives 30, the middle ones give 20, and Name gets 600 - 280 - 120 = 200.
void FileTableView::fitColumnsToWidth() {
    // The room a vertical scroll bar takes is kept whether or not one shows, so that its coming does
    // not push the last column out of view.
    const int bar = verticalScrollBar()->isVisible()
                        ? 0
                        : style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const int available = viewport()->width() - bar;
    // Sections can be moved and hidden, so the last column is searched for in visual order and
    // then turned into its logical number.
    int lastVisual = header_->count() - 1;
    while (lastVisual >= 0 && header_->isSectionHidden(header_->logicalIndex(lastVisual)))
        --lastVisual;
    const int lastColumn = lastVisual >= 0 ? header_->logicalIndex(lastVisual) : -1;
    // If Name is the last visible column there is nothing to share out, and a viewport without
    // width gives no useful sizes.
    if (available <= 0 || lastColumn < 0 || lastColumn == nameColumn)
        return;
    std::vector<std::pair<int, int>> middle; // column, width: the visible ones between Name and the last
    int others = 0;
    for (int visual = 0; visual < lastVisual; ++visual) {
        const int column = header_->logicalIndex(visual);
        if (column != nameColumn && !header_->isSectionHidden(column)) {
            middle.emplace_back(column, header_->preferredWidth(column));
            others += middle.back().second;
        }
    }
    const int nameMinimum = columnInfo(nameColumn).minimumWidth;
    int last = columnInfo(lastColumn).initialWidth;
    // Every column stays in view: where Name would go below its minimum, the last column and then
    // the ones between give way down to their minimums, and Name last, down to its narrowest.
    int deficit = nameMinimum - (available - others - last);
    // Takes as much of the deficit as the column can spare and returns that amount. A negative
    // deficit, meaning room to spare, takes nothing. The inner max keeps the upper bound at zero
    // or more when a width is already below its minimum, since std::clamp needs ordered bounds.
    const auto giveWay = [&deficit](int& width, int minimum) {
        const int given = std::clamp(deficit, 0, std::max(0, width - minimum));
        width -= given;
        deficit -= given;
        return given;
    };
    // The middle columns are asked in visual order after the last one, so those further left
    // shrink first. Once the deficit is zero the remaining calls change nothing.
    giveWay(last, columnInfo(lastColumn).minimumWidth);
    for (auto& [column, width] : middle)
        others -= giveWay(width, columnInfo(column).minimumWidth);
    for (const auto& [column, width] : middle)
        if (width != header_->sectionSize(column))
            header_->fitSection(column, width);
    // The last column stretches over what is left, but never below the width it was last given.
    header_->fitSection(lastColumn, last);
    // Name takes what is left, within bounds. With 1000 available, 300 in the middle, 150 for the
    // last and a preferred Name width of 400, the remainder of 550 is cut to 400 and the last
    // section stretches over the other 150. The min and max around the bounds keep the lower one
    // from passing the upper one.
    const int wanted = std::clamp(available - others - last, std::min(narrowestNameWidth, nameMinimum),
                                  std::max(header_->preferredNameWidth(), nameMinimum));
    if (wanted != header_->sectionSize(nameColumn))
        header_->fitNameSection(wanted);
}

// The panel is created without a parent, so Qt's ownership does not cover it and it has to be
// deleted here.
FileTableView::~FileTableView() {
    if (quickLookPanel_)
        delete quickLookPanel_.data();
}

// The arrow shows only when a sort has been chosen; enabling sorting alone does not pick a column.
void FileTableView::setSortingEnabled(bool enabled) {
    model_->setSortingEnabled(enabled);
    header_->setSectionsClickable(enabled);
    header_->setSortIndicatorShown(enabled && model_->currentSortDescriptor().has_value());
}

// Settings and lookups go to the model before the nodes, so that rows are built and sorted with
// the values of the new listing. Expansion, scroll position and current row are read before
// setNodes, because a reset discards them. The selection comes last, since it counts only rows
// whose parents are expanded.
void FileTableView::updateTable(std::vector<FileTreeNode> nodes, std::set<std::string> selection) {
    const auto& old = model_->nodes();
    const auto firstKey = [](const std::vector<FileTreeNode>& list) {
        return list.empty() ? std::optional<std::string>() : std::optional<std::string>(list.front().key());
    };
    const auto lastKey = [](const std::vector<FileTreeNode>& list) {
        return list.empty() ? std::optional<std::string>() : std::optional<std::string>(list.back().key());
    };
    // A listing counts as the same one when its first and last keys match, so a refresh that
    // changes only rows in between keeps the scroll position. It has to be worked out before
    // setNodes, because old refers to the model's own vector.
    const bool listingChanged = firstKey(old) != firstKey(nodes) || lastKey(old) != lastKey(nodes);
    selection_ = std::move(selection);
    const bool paging = viewModel_ && viewModel_->largeBuckets().isPaging();
    model_->setDatabasePaging(paging);
    model_->setPartialListing(viewModel_ && viewModel_->isShownListingPartial());
    model_->setShownFolder(viewModel_ ? viewModel_->currentPrefix() : std::string());
    model_->setProvider(capabilitiesOf(viewModel_).provider);
    // The lookups call the view model whenever the model asks for a folder's size or date, so it
    // must live as long as they are in use.
    if (viewModel_) {
        model_->setFolderSizeLookup(
            [vm = viewModel_](const std::string& key) { return vm->cachedFolderSize(key); });
        model_->setFolderDateLookup(
            [vm = viewModel_](const std::string& key) { return vm->cachedFolderDate(key); });
    }
    updateStorageClassColumnVisibility();
    // Done on each update because whether setNodes will reset is known only from its result.
    saveExpandedItems();
    const int scroll = verticalScrollBar()->value();
    const std::optional<std::string> current = currentKey();
    // Without a reset Qt keeps expansion and current row by itself. After one, the layout must run
    // before the scroll value is set, or the value would be cut to a range that does not fit the
    // new rows.
    if (model_->setNodes(std::move(nodes))) {
        restoreExpandedItems();
        doItemsLayout();
        if (listingChanged)
            scrollToTop();
        else
            verticalScrollBar()->setValue(scroll);
        restoreCurrent(current);
    }
    if (!model_->nodes().empty())
        releaseScrollBar();
    else if (isKeepingScrollBar())
        // The range of the rows that went is still set: the next bucket's rows start at the top.
        verticalScrollBar()->setValue(0);
    syncSelectionToTable();
}

// Pins a bar that is showing, so that clearing the rows does not make it vanish and come back. The
// hold ends when updateTable brings rows or the timer runs out; a further call starts the time
// again.
void FileTableView::keepScrollBarUntilRows() {
    if (!verticalScrollBar()->isVisible())
        return;
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scrollBarHold_->start();
}

bool FileTableView::isKeepingScrollBar() const {
    return scrollBarHold_->isActive();
}

// Serves both the timer and updateTable. On timeout the single-shot timer is already inactive, so
// the policy is what tells that a hold is still to be undone; with no hold the call returns at
// once.
void FileTableView::releaseScrollBar() {
    if (!scrollBarHold_->isActive() && verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded)
        return;
    scrollBarHold_->stop();
    // The range the new rows need is known first, so that a bar they need stays where it is.
    executeDelayedItemsLayout();
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

// Returns a copy of the key, which outlives a model reset where the index and the node pointer do
// not.
std::optional<std::string> FileTableView::currentKey() const {
    if (const FileTreeNode* node = model_->nodeAt(currentIndex()))
        return node->key();
    return std::nullopt;
}

// NoUpdate moves the current row without touching the selection. A key whose row is not loaded
// leaves the current row as it is.
void FileTableView::restoreCurrent(const std::optional<std::string>& key) {
    if (!key)
        return;
    const QModelIndex index = model_->indexForKey(*key);
    if (index.isValid())
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

// Walks the tree with a stack, pushing rows in reverse so that they are taken from top to bottom.
// The walk does not enter collapsed folders: if "a/" is collapsed, an expanded "a/b/" inside it is
// not remembered.
void FileTableView::saveExpandedItems() {
    expandedItemIds_.clear();
    std::vector<QModelIndex> pending;
    for (int row = model_->rowCount() - 1; row >= 0; --row)
        pending.push_back(model_->index(row, 0));
    while (!pending.empty()) {
        const QModelIndex index = pending.back();
        pending.pop_back();
        if (!isExpanded(index))
            continue;
        if (const FileTreeNode* node = model_->nodeAt(index))
            expandedItemIds_.insert(node->key());
        for (int row = model_->rowCount(index) - 1; row >= 0; --row)
            pending.push_back(model_->index(row, 0, index));
    }
}

// Expands the rows whose keys were saved, leaving out folders that are gone or have no children
// now. The saved keys are kept, so the next saveExpandedItems is what replaces them.
void FileTableView::restoreExpandedItems() {
    if (expandedItemIds_.empty())
        return;
    // Parents first, so folders inside re-expanded folders are found and expanded as well.
    std::vector<QModelIndex> pending;
    for (int row = model_->rowCount() - 1; row >= 0; --row)
        pending.push_back(model_->index(row, 0));
    while (!pending.empty()) {
        const QModelIndex index = pending.back();
        pending.pop_back();
        const FileTreeNode* node = model_->nodeAt(index);
        if (!node || !expandedItemIds_.contains(node->key()) || !model_->hasChildren(index))
            continue;
        expand(index);
        for (int row = model_->rowCount(index) - 1; row >= 0; --row)
            pending.push_back(model_->index(row, 0, index));
    }
}

// Applies selection_ to the rows without reporting it as a choice of the user. Keys that are not
// loaded, or lie in a collapsed folder, are passed over here but stay in selection_, so they can
// be shown by a later call.
void FileTableView::syncSelectionToTable() {
    isUpdatingSelection_ = true;
    QItemSelection rows;
    for (const auto& key : selection_) {
        const QModelIndex index = model_->indexForKey(key);
        if (!index.isValid())
            continue;
        // One collapsed ancestor is enough to hide the row, so the whole chain of parents is
        // checked.
        bool visible = true;
        for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
            visible = visible && isExpanded(up);
        if (visible)
            rows.select(index, index.siblingAtColumn(columnCount - 1));
    }
    // Reduced to column 0 because selectedRows returns indexes of that column; otherwise the
    // comparison below would never match.
    std::set<QModelIndex> wanted;
    for (const QModelIndex& index : rows.indexes())
        wanted.insert(index.siblingAtColumn(0));
    const QModelIndexList shown = selectionModel()->selectedRows();
    // An unchanged selection is left alone, which also keeps the view from scrolling on each
    // refresh.
    if (std::set<QModelIndex>(shown.begin(), shown.end()) != wanted) {
        selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // A selection made elsewhere (the path bar, the folder just left) also moves the current row.
        const QModelIndex current = currentIndex();
        if (!wanted.empty() && !wanted.contains(current.siblingAtColumn(0))) {
            selectionModel()->setCurrentIndex(*wanted.begin(), QItemSelectionModel::NoUpdate);
            scrollTo(*wanted.begin());
        }
    }
    isUpdatingSelection_ = false;
}

// Collects the whole selection again instead of applying the two differences, so selection_ cannot
// drift from what is shown. It is stored before the callback runs, which may lead back into
// updateTable.
void FileTableView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    QTreeView::selectionChanged(selected, deselected);
    if (isUpdatingSelection_)
        return;
    std::set<std::string> keys;
    for (const auto& index : selectionModel()->selectedRows())
        if (const FileTreeNode* node = model_->nodeAt(index))
            keys.insert(node->key());
    selection_ = keys;
    if (callbacks_.onSelectionChange)
        callbacks_.onSelectionChange(keys);
}

// The selection model promises no order, so the objects are sorted by position. Paths [2], [0, 1]
// and [0] become [0], [0, 1], [2]: a folder comes before its own children because a shorter path
// sorts before one that continues it.
std::vector<S3ObjectSummary> FileTableView::selectedObjects() const {
    // Row order: the path of row numbers from the top, compared level by level.
    std::vector<std::pair<std::vector<int>, S3ObjectSummary>> ordered;
    for (const auto& index : selectionModel()->selectedRows()) {
        const FileTreeNode* node = model_->nodeAt(index);
        if (!node)
            continue;
        std::vector<int> path;
        for (QModelIndex up = index; up.isValid(); up = up.parent())
            path.insert(path.begin(), up.row());
        ordered.emplace_back(std::move(path), node->summary());
    }
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<S3ObjectSummary> objects;
    for (auto& entry : ordered)
        objects.push_back(std::move(entry.second));
    return objects;
}

// Counts the objects the view model finds for the items, which can differ from the number of
// selected rows when folders are among them.
std::int64_t FileTableView::coveredCount(const std::vector<S3ObjectSummary>& objects) const {
    return viewModel_ ? static_cast<std::int64_t>(viewModel_->objectsForItems(objects).size()) : 0;
}

// Gathers what dispatchKey needs to choose an action and returns whether it took the key. The
// count is passed as a function so that it is worked out only on request; it refers to the local
// selection and is valid only during this call. Abilities that neighbours_ does not provide keep
// the context's defaults.
bool FileTableView::handleShortcut(const QKeyEvent& event) {
    const auto selected = selectedObjects();
    KeyDispatchContext context;
    context.selected = selected;
    context.coveredCount = [this, &selected] { return coveredCount(selected); };
    if (neighbours_ && neighbours_->canQuickEdit)
        context.canQuickEdit = neighbours_->canQuickEdit;
    if (neighbours_ && neighbours_->customDomainURL)
        context.hasCustomDomainURL = [n = neighbours_](const S3ObjectSummary& o) {
            return n->customDomainURL(o).has_value();
        };
    return dispatchKey(KeyInput::fromEvent(event), shortcuts_, context, callbacks_);
}

// Shortcuts are tried first, so a shortcut on one of the fixed keys below wins over that key's
// usual meaning. A key handled here is accepted even when its callback is unset, and QTreeView
// gets only what is left.
void FileTableView::keyPressEvent(QKeyEvent* event) {
    if (handleShortcut(*event)) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        if (callbacks_.onEscape)
            callbacks_.onEscape();
        event->accept();
        return;
    }
    if (isContextMenuKey(*event)) {
        showSelectionMenu();
        event->accept();
        return;
    }
    // Only the Control flag is tested, so the key also works with further modifiers held. On macOS
    // Qt reports the Command key as this modifier.
    if (event->key() == Qt::Key_Down && event->modifiers().testFlag(Qt::ControlModifier)) {
        // A second key for Open: it opens the one selected row as the open shortcut does.
        KeyDispatchContext context;
        context.selected = selectedObjects();
        if (!openSelection(context, callbacks_) && callbacks_.onReturn)
            callbacks_.onReturn();
        event->accept();
        return;
    }
    // Enter on the number pad carries the keypad modifier, as arrow keys do on macOS. It is
    // removed so that the exact comparisons for Return and Alt+Up still match.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Return that no shortcut took opens the current row as a double-click does.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
        if (const FileTreeNode* node = openableRow(); node && callbacks_.onDoubleClick)
            callbacks_.onDoubleClick(*node);
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Up && modifiers == Qt::AltModifier) {
        if (callbacks_.onEnclosingFolder)
            callbacks_.onEnclosingFolder();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

// The current row counts only if it is selected too, since Ctrl+click can leave it unselected.
// Otherwise a single selected row is taken, and with none or several the result is null. The
// pointer belongs to the model and should not be kept across a change of rows.
const FileTreeNode* FileTableView::openableRow() const {
    const QModelIndex current = currentIndex();
    if (current.isValid() && selectionModel()->isRowSelected(current.row(), current.parent()))
        return model_->nodeAt(current);
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.size() == 1 ? model_->nodeAt(rows.front()) : nullptr;
}

bool FileTableView::hasStorageClasses() const {
    return !capabilitiesOf(viewModel_).storageClasses.empty();
}

// The class column is set in the loop and then again, because it depends on the provider's storage
// classes as well as on the stored choice.
void FileTableView::applyColumnVisibility() {
    const auto visibility = ColumnVisibility::read(*defaults_);
    for (int column = 0; column < columnCount; ++column)
        setColumnHidden(column, visibility.isHidden(columnInfo(column).identifier));
    updateStorageClassColumnVisibility();
}

// Also run by updateTable, since another data source may bring a provider with or without storage
// classes.
void FileTableView::updateStorageClassColumnVisibility() {
    setColumnHidden(classColumn, ColumnVisibility::read(*defaults_).isClassHidden(hasStorageClasses()));
}

// Reached when the header's sort arrow changes. Normally the model sorts its rows and resets, and
// the view puts its state back at once. When paging, the model only stores the choice, the view
// model receives the sort, and the rows follow after a reload. Qt reports column -1 when the arrow
// is removed, which is ignored.
void FileTableView::handleSortChange(int column, Qt::SortOrder order) {
    if (!model_->isSortingEnabled() || column < 0)
        return;
    const auto key = FileTableModel::sortKeyForColumn(column);
    if (!key)
        return;
    const bool paging = viewModel_ && viewModel_->largeBuckets().isPaging();
    if (paging && *key == FileTableModel::SortKey::storageClassSortValue)
        return; // the database pages cannot be ordered by class
    const FileTableModel::SortDescriptor descriptor{*key, order == Qt::AscendingOrder};
    header_->setSortIndicatorShown(true);
    // Saved before the descriptor is set, because the reset it causes collapses every folder.
    saveExpandedItems();
    const std::optional<std::string> current = currentKey();
    model_->setCurrentSortDescriptor(descriptor);
    if (!paging) {
        restoreExpandedItems();
        restoreCurrent(current);
        syncSelectionToTable();
        if (currentIndex().isValid())
            scrollTo(currentIndex());
        return;
    }
    // The default covers the name; the storage class, which has no sort type here, has already
    // been turned away above.
    const auto sortType = [&]() -> SortType {
        switch (*key) {
        case FileTableModel::SortKey::sizeSortValue:
            return SortType::size;
        case FileTableModel::SortKey::fileExtension:
            return SortType::type;
        case FileTableModel::SortKey::modifiedSortValue:
            return SortType::modified;
        default:
            return SortType::name;
        }
    }();
    // Indexed by the value of SortKey, so the entries must stay in the order of that enum.
    static const char* const keyNames[] = {"name", "sizeSortValue", "fileExtension", "modifiedSortValue",
                                           "storageClassSortValue"};
    viewModel_->recordEvent(
        "file_list.sort_column",
        {{"column", std::string(keyNames[static_cast<int>(*key)])}, {"ascending", descriptor.ascending}});
    viewModel_->sortBy(sortType, descriptor.ascending ? SortOrder::ascending : SortOrder::descending);
    // The pointer is a parameter, not a capture: a coroutine copies its parameters into its frame,
    // while captures would go with this temporary lambda. The table may be destroyed during the
    // reload, so self is tested before it is used again.
    [](QPointer<FileTableView> self) -> QCoro::Task<> {
        co_await self->viewModel_->reloadDatabasePage();
        if (!self)
            co_return;
        self->updateTable(self->model_->nodes(), self->selection_);
    }(this);
}

// The way back from handleSortChange: maps the view model's sort to a column and shows it, so that
// a table opened on a paged listing has the arrow that matches its rows.
void FileTableView::showViewModelSort() {
    if (!viewModel_ || !viewModel_->largeBuckets().isPaging() || !model_->isSortingEnabled())
        return;
    const int column = [&] {
        switch (viewModel_->sortType().kind()) {
        case SortType::size:
            return static_cast<int>(sizeColumn);
        case SortType::type:
            return static_cast<int>(extensionColumn);
        case SortType::modified:
            return static_cast<int>(modifiedColumn);
        default:
            return static_cast<int>(nameColumn);
        }
    }();
    const bool ascending = viewModel_->sortOrder() == SortOrder::ascending;
    // Setting the arrow would otherwise emit sortIndicatorChanged, and handleSortChange would
    // record a user event and reload the page.
    const QSignalBlocker blocker(header_);
    header_->setSortIndicatorShown(true);
    header_->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    // The result is used without a test, so sortKeyForColumn must give a key for each of the four
    // columns chosen above.
    model_->setCurrentSortDescriptor(
        FileTableModel::SortDescriptor{*FileTableModel::sortKeyForColumn(column), ascending});
}

// A click on an unselected row makes it the selection, while a click inside a selection keeps all
// of it. Empty space and placeholders change nothing, so the menu is then built for what was
// selected before.
QMenu* FileTableView::buildContextMenu(const QPoint& viewportPoint) {
    const QModelIndex index = indexAt(viewportPoint);
    const FileTreeNode* node = model_->nodeAt(index);
    if (node && !node->isPlaceholder() && !selectionModel()->isRowSelected(index.row(), index.parent())) {
        selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
    return FileTableContextMenu::build(*this, selectedObjects());
}

QMenu* FileTableView::showSelectionMenu() {
    // The keyboard's menu key may arrive as a key and as a menu request both: one menu is enough.
    if (keyboardMenu_ && keyboardMenu_->isVisible())
        return keyboardMenu_;
    // The row only decides where the menu opens; its content comes from the whole selection. The
    // current row is preferred if selected, then the first selected one, then an invalid index
    // when nothing is.
    QModelIndex row = currentIndex();
    if (!row.isValid() || !selectionModel()->isRowSelected(row.row(), row.parent())) {
        const QModelIndexList rows = selectionModel()->selectedRows();
        row = rows.isEmpty() ? QModelIndex() : rows.front();
    }
    QMenu* menu = FileTableContextMenu::build(*this, selectedObjects());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    keyboardMenu_ = menu;
    menu->popup(keyboardMenuPosition(*this, row));
    return menu;
}

void FileTableView::contextMenuEvent(QContextMenuEvent* event) {
    // From the keyboard the menu is the selection's, wherever the pointer happens to be.
    if (event->reason() != QContextMenuEvent::Mouse) {
        showSelectionMenu();
        return;
    }
    // A mouse click reaches the view through its viewport, in the viewport's coordinates: the global
    // position names the row under the pointer whichever widget received it.
    const QPoint point = event->reason() == QContextMenuEvent::Mouse
                             ? viewport()->mapFromGlobal(event->globalPos())
                             : viewport()->mapFrom(this, event->pos());
    QMenu* menu = buildContextMenu(point);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// Gives the part of a key up to and including the slash before its last name: "a/b/c.txt" gives
// "a/b/", the folder "a/b/" gives "a/", and "c.txt" gives an empty string. The closing slash of a
// folder is dropped first, or the folder would be its own parent.
std::string FileTableView::parentPrefix(const std::string& key) {
    std::string_view view = key;
    if (view.ends_with('/'))
        view.remove_suffix(1);
    const auto slash = view.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(view.substr(0, slash + 1));
}

// A null target stands for the shown folder. One unsuitable item refuses the whole drag, so a move
// is never carried out for a part of the items.
bool FileTableView::validateMove(const std::vector<FileTreeNode>& dragged, const FileTreeNode* target) const {
    if (dragged.empty())
        return false;
    if (target && (!target->isFolder() || target->isPlaceholder()))
        return false;
    const std::string currentPrefix = viewModel_ ? viewModel_->currentPrefix() : std::string();
    for (const auto& node : dragged) {
        if (node.isPlaceholder())
            return false;
        const std::string parent = parentPrefix(node.key());
        // An item directly in the shown folder is already there. With "p/" shown, "p/x.txt" is
        // refused but "p/q/x.txt" may be moved up.
        if (!target) {
            if (parent == currentPrefix)
                return false;
            continue;
        }
        if (node.key() == target->key())
            return false;
        // Keeps a folder out of its own subtree: "a/" cannot go into "a/b/". The slash at the end
        // of a folder key is what lets "a/" still go into "ab/".
        if (node.isFolder() && target->key().starts_with(node.key()))
            return false;
        if (parent == target->key())
            return false;
    }
    return true;
}

// Placeholders stand for no object and are left out. The remaining nodes also mark that a row drag
// began in this table, which dragEnterEvent relies on.
void FileTableView::beginDrag(std::vector<FileTreeNode> nodes) {
    draggedNodes_.clear();
    for (auto& node : nodes)
        if (!node.isPlaceholder())
            draggedNodes_.push_back(std::move(node));
    saveExpandedItems();
}

// The target and the dragged nodes are copied into summaries before the callback, which may
// replace the rows they came from. Clearing draggedNodes_ means the same drag cannot be dropped
// twice. Without a folder as target the destination stays empty, meaning the shown folder.
bool FileTableView::acceptDrop(const FileTreeNode* target) {
    if (draggedNodes_.empty())
        return false;
    std::optional<S3ObjectSummary> destination;
    if (target && target->isFolder() && !target->isPlaceholder())
        destination = target->summary();
    std::vector<S3ObjectSummary> summaries;
    for (const auto& node : draggedNodes_)
        summaries.push_back(node.summary());
    draggedNodes_.clear();
    if (callbacks_.onMoveToFolder)
        callbacks_.onMoveToFolder(summaries, destination);
    return true;
}

// A null result has two meanings, told apart by refused: false means the shown folder, true means
// no drop is possible here.
const FileTreeNode* FileTableView::dropTarget(const QPoint& viewportPoint, bool* refused) const {
    *refused = false;
    const QModelIndex index = indexAt(viewportPoint);
    const FileTreeNode* node = model_->nodeAt(index);
    if (!node)
        return nullptr; // empty space: the shown folder
    const QRect rect = visualRect(index);
    // The outer 4 pixels of a row count as the gap beside it. For a row with top 100 and height
    // 24, bottom() is 123, so 104 to 119 is on the row and the rest is between rows.
    const bool between = viewportPoint.y() < rect.top() + 4 || viewportPoint.y() > rect.bottom() - 4;
    if (!between) {
        if (node->isFolder() && !node->isPlaceholder())
            return node;
        *refused = true;
        return nullptr;
    }
    // Between rows: onto the folder that holds them, or the shown folder at the top level.
    return model_->nodeAt(index.parent());
}

// Replaces QAbstractItemView's version, which removes the source rows after a move; here they stay
// until a new listing arrives. draggedNodes_ is filled before exec, because the drag and drop
// events are handled while exec is still running.
void FileTableView::startDrag(Qt::DropActions) {
    std::vector<FileTreeNode> nodes;
    for (const auto& index : selectionModel()->selectedRows())
        if (const FileTreeNode* node = model_->nodeAt(index))
            nodes.push_back(*node);
    beginDrag(std::move(nodes));
    if (draggedNodes_.empty())
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(model_->mimeData(selectionModel()->selectedRows()));
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    endDrag();
}

void FileTableView::dragEnterEvent(QDragEnterEvent* event) {
    const auto* mime = event->mimeData();
    // The row format alone is not enough: rows dragged from another table carry it too, but
    // draggedNodes_ is then empty here.
    if ((mime->hasFormat(QString::fromUtf8(FileTableModel::nodeMimeType)) && !draggedNodes_.empty()) ||
        mime->hasUrls()) {
        event->acceptProposedAction();
        return;
    }
    event->ignore();
}

void FileTableView::dragMoveEvent(QDragMoveEvent* event) {
    bool refused = false;
    const FileTreeNode* target = dropTarget(event->position().toPoint(), &refused);
    const bool rows = event->mimeData()->hasFormat(QString::fromUtf8(FileTableModel::nodeMimeType));
    bool accepted = false;
    // Rows are moved and files copied. The row format is tested first, so a drag that has it is
    // not treated as files even if it also carries URLs.
    if (rows && !refused && validateMove(draggedNodes_, target)) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
        accepted = true;
    } else if (!rows && event->mimeData()->hasUrls() && !refused) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        accepted = true;
    } else {
        event->ignore();
    }
    // The folder the drop would land in shows it, so the user sees where the items go.
    setDropHighlight(accepted && target ? std::optional(target->key()) : std::nullopt);
}

void FileTableView::dragLeaveEvent(QDragLeaveEvent* event) {
    setDropHighlight(std::nullopt);
    QTreeView::dragLeaveEvent(event);
}

// Move events come in quick succession, so the viewport is repainted only when the highlighted
// folder changes.
void FileTableView::setDropHighlight(std::optional<std::string> key) {
    if (key == dropHighlightKey_)
        return;
    dropHighlightKey_ = std::move(key);
    viewport()->update();
}

// Painted after the base class so that it lies over the finished row. It matches by key, not by
// index, so it stays with its folder if rows are inserted above.
void FileTableView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    QTreeView::drawRow(painter, option, index);
    if (!dropHighlightKey_)
        return;
    const FileTreeNode* node = model_->nodeAt(index);
    if (!node || node->key() != *dropHighlightKey_)
        return;
    // Spans the viewport from its left edge, whatever the columns' widths or horizontal scrolling.
    const QRect row(0, option.rect.top(), viewport()->width(), option.rect.height());
    QColor fill = palette().color(QPalette::Highlight);
    painter->save();
    // The pen takes the colour before its alpha is lowered, giving a solid outline around a
    // translucent fill that leaves the text readable.
    painter->setPen(QPen(fill, 2));
    fill.setAlpha(70);
    painter->setBrush(fill);
    // The inset leaves room for the 2 pixel pen, half of which falls outside the rectangle;
    // without it the outline would spill into neighbouring rows.
    painter->drawRoundedRect(row.adjusted(1, 1, -2, -2), 4, 4);
    painter->restore();
}

void FileTableView::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the highlight has to be cleared here, on refused
    // drops as well.
    setDropHighlight(std::nullopt);
    bool refused = false;
    // The target is looked up again from the drop position instead of being kept from the last
    // move, so it cannot point to a row that has since gone.
    const FileTreeNode* target = dropTarget(event->position().toPoint(), &refused);
    if (refused) {
        event->ignore();
        return;
    }
    if (event->mimeData()->hasFormat(QString::fromUtf8(FileTableModel::nodeMimeType))) {
        if (validateMove(draggedNodes_, target) && acceptDrop(target)) {
            event->setDropAction(Qt::MoveAction);
            event->accept();
        } else {
            event->ignore();
        }
        return;
    }
    if (dropLocalFiles(event->mimeData()->urls(), target)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// URLs that are not local files are skipped, and the drop is refused only if none remain. A null
// target means the shown folder. True says the drop was accepted, not that a transfer has
// finished.
bool FileTableView::dropLocalFiles(const QList<QUrl>& urls, const FileTreeNode* target) {
    std::vector<std::string> paths;
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile().toStdString());
    if (paths.empty() || (target && (!target->isFolder() || target->isPlaceholder())))
        return false;
    std::optional<S3ObjectSummary> destination;
    if (target)
        destination = target->summary();
    if (callbacks_.onDropFiles)
        callbacks_.onDropFiles(paths, destination);
    return true;
}

// Asking again for the file on show hides the panel, while another file replaces the one shown.
// The panel is created on first use and kept for later calls.
void FileTableView::toggleQuickLook(const QUrl& fileURL, const std::optional<PreviewedObject>& shown) {
    if (!quickLookPanel_) {
        quickLookPanel_ = new QuickLookPanel(nullptr);
        connect(quickLookPanel_, &QuickLookPanel::closedByUser, this, [this] {
            if (viewModel_)
                viewModel_->recordEvent("preview.quick_look_close");
            setFocus();
        });
    }
    if (quickLookPanel_->isVisible() && quickLookPanel_->currentURL() == fileURL) {
        quickLookPanel_->hide();
        return;
    }
    setFocus();
    quickLookPanel_->showFile(fileURL, shown);
}

} // namespace ferrowyn
