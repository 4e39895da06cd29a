/*
 * Presents the controller's connections and their buckets as a two-level Qt tree. Signals from the
 * view model, its connection status and the controller lead to a rebuild, which asks the
 * controller for each section's content and swaps the result in under a model reset. Lookups and
 * data() then read that snapshot, while flags such as pinned, hidden, issue and drop target are
 * asked live from the controller or view model. Drags and drops of connection headers are passed
 * to the controller as plain text. An index stores its level in its internal id: 0 for a
 * connection, the section number plus one for a row below it.
 */
#include "app/sidebar/SidebarModel.h"

#include "app/browser/S3ViewModel.h"
#include "app/sidebar/SidebarController.h"

#include <QMimeData>

namespace ferrowyn {

SidebarModel::SidebarModel(SidebarController& controller, QObject* parent)
    : QAbstractItemModel(parent), controller_(controller) {
    S3ViewModel& vm = controller.viewModel();
    for (auto signal :
         {&S3ViewModel::bucketsChanged, &S3ViewModel::dataSourcesChanged, &S3ViewModel::sidebarChanged})
        connect(&vm, signal, this, &SidebarModel::rebuild);
    // A connection's rows follow its loading, its load error and whether its sign-on list is fresh.
    const ConnectionStatus* status = &vm.connectionStatus();
    // These three come from the status object rather than the view model, so the loop above does
    // not cover them.
    connect(status, &ConnectionStatus::loadingChanged, this, &SidebarModel::rebuild);
    connect(status, &ConnectionStatus::loadErrorsChanged, this, &SidebarModel::rebuild);
    connect(status, &ConnectionStatus::freshSSOBucketListsChanged, this, &SidebarModel::rebuild);
    connect(&controller, &SidebarController::filterChanged, this, &SidebarModel::rebuild);
    // A drag changes no rows, so only the drop-target role of the headers is refreshed. A rebuild
    // here would reset the model and invalidate its indexes in the middle of the drag.
    connect(&controller, &SidebarController::dragStateChanged, this, [this] {
        // With no sections the last row would be -1 and both indexes invalid. With three sections
        // the range is rows 0 to 2.
        if (!sections_.empty())
            emit dataChanged(index(0, 0), index(int(sections_.size()) - 1, 0), {IsDropTargetRole});
    });
    rebuild();
}

// Builds the new sections in a local vector first, so the old rows stay readable while the
// controller is queried and the reset itself only covers a move. Afterwards, earlier indexes and
// pointers from connectionAt() or bucketAt() no longer hold.
void SidebarModel::rebuild() {
    std::vector<Section> sections;
    for (const DataSource& dataSource : controller_.viewModel().sortedDataSources()) {
        Section section{dataSource, {}};
        SidebarSectionContent content = controller_.sectionContent(dataSource);
        // A closed section still lists its rows so the tree can show them when it is opened.
        if (content.kind == SidebarSectionContent::Kind::none &&
            !controller_.isConnectionExpanded(dataSource)) {
            // A missing list and an empty one both leave the section without rows. The rows listed
            // here come from bucketList(), not filteredBuckets(), and are put in display order by
            // the view model.
            if (auto list = controller_.bucketList(dataSource); list && !list->empty())
                content = {SidebarSectionContent::Kind::buckets,
                           controller_.viewModel().orderedBuckets(std::move(*list), dataSource.id)};
        }
        switch (content.kind) {
        case SidebarSectionContent::Kind::buckets:
            // The content is a local copy, so its summaries can be moved into the rows.
            for (S3BucketSummary& bucket : content.buckets)
                section.rows.push_back({RowKind::bucket, std::move(bucket), {}});
            break;
        case SidebarSectionContent::Kind::loading:
            section.rows.push_back({RowKind::loading, {}, QStringLiteral("Loading buckets")});
            break;
        case SidebarSectionContent::Kind::noBuckets:
            section.rows.push_back({RowKind::message, {}, QStringLiteral("No buckets found")});
            break;
        case SidebarSectionContent::Kind::noMatching:
            section.rows.push_back({RowKind::message, {}, QStringLiteral("No matching buckets")});
            break;
        case SidebarSectionContent::Kind::none:
            break;
        }
        sections.push_back(std::move(section));
    }
    beginResetModel();
    sections_ = std::move(sections);
    endResetModel();
}

QModelIndex SidebarModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return row < int(sections_.size()) ? createIndex(row, 0, quintptr(0)) : QModelIndex();
    // Rows below a connection are leaves, so a parent with a nonzero id has no children.
    if (parent.internalId() != 0 || parent.row() >= int(sections_.size()))
        return {};
    if (row >= int(sections_[std::size_t(parent.row())].rows.size()))
        return {};
    // The offset of one keeps the first section's children apart from top-level rows. The third
    // bucket of the second connection gets row 2 and id 2; parent() turns that id back into
    // top-level row 1.
    return createIndex(row, 0, quintptr(parent.row() + 1));
}

QModelIndex SidebarModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0)
        return {};
    return createIndex(int(child.internalId() - 1), 0, quintptr(0));
}

int SidebarModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid())
        return int(sections_.size());
    if (parent.internalId() != 0)
        return 0;
    return int(sections_[std::size_t(parent.row())].rows.size());
}

int SidebarModel::columnCount(const QModelIndex&) const {
    return 1;
}

const DataSource* SidebarModel::connectionAt(const QModelIndex& index) const {
    if (!index.isValid())
        return nullptr;
    // Accepts either level: a header gives its own connection, a child row the connection that
    // owns it. Callers that want headers only must check the internal id themselves.
    const std::size_t section = index.internalId() == 0 ? std::size_t(index.row()) : index.internalId() - 1;
    return section < sections_.size() ? &sections_[section].dataSource : nullptr;
}

const S3BucketSummary* SidebarModel::bucketAt(const QModelIndex& index) const {
    if (!index.isValid() || index.internalId() == 0)
        return nullptr;
    // Neither the section nor the row is range-checked here, so the index must come from the
    // current sections.
    const Row& row = sections_[index.internalId() - 1].rows[std::size_t(index.row())];
    return row.kind == RowKind::bucket ? &row.bucket : nullptr;
}

QModelIndex SidebarModel::connectionIndex(const core::Uuid& id) const {
    for (std::size_t i = 0; i < sections_.size(); ++i)
        if (sections_[i].dataSource.id == id)
            return index(int(i), 0);
    return {};
}

// Finds the section by id first, because bucket names are compared only within one connection.
// Loading and message rows are skipped, and an unknown id or name gives an invalid index.
QModelIndex SidebarModel::bucketIndex(const core::Uuid& id, const std::string& name) const {
    const QModelIndex parentIndex = connectionIndex(id);
    if (!parentIndex.isValid())
        return {};
    const auto& rows = sections_[std::size_t(parentIndex.row())].rows;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].kind == RowKind::bucket && rows[i].bucket.name == name)
            return index(int(i), 0, parentIndex);
    return {};
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
    const DataSource* dataSource = connectionAt(index);
    if (!dataSource)
        return {};
    const S3ViewModel& vm = controller_.viewModel();
    if (index.internalId() == 0) {
        switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(dataSource->name);
        case RowKindRole:
            return int(RowKind::connection);
        case DataSourceIdRole:
            return QString::fromStdString(dataSource->id.toString());
        case IdentifierRole:
            return QStringLiteral("connectionRow_") + QString::fromStdString(dataSource->name);
        case IsPinnedRole:
            return dataSource->isPinned;
        case HasIssueRole:
            return controller_.hasConnectionIssue(dataSource->id);
        case IsDropTargetRole:
            // An optional compared with a value is false when empty, so no header is highlighted
            // while nothing is targeted.
            return controller_.targetedDataSourceId() == dataSource->id;
        case Qt::ToolTipRole:
            if (controller_.hasConnectionIssue(dataSource->id))
                return controller_.connectionIssueTexts(dataSource->id).title;
            return {};
        default:
            return {};
        }
    }
    const Row& row = sections_[index.internalId() - 1].rows[std::size_t(index.row())];
    // Row kind and connection id are answered for every child row, before loading and message rows
    // drop out with nothing but their display text.
    if (role == RowKindRole)
        return int(row.kind);
    if (role == DataSourceIdRole)
        return QString::fromStdString(dataSource->id.toString());
    if (row.kind != RowKind::bucket)
        return role == Qt::DisplayRole ? QVariant(row.text) : QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case BucketNameRole:
        return QString::fromStdString(row.bucket.name);
    case IdentifierRole:
        return QStringLiteral("bucketRow_") + QString::fromStdString(row.bucket.name);
    case IsHiddenRole:
        return vm.isBucketHidden(row.bucket.name, dataSource->id);
    case IsPinnedRole:
        return vm.isBucketPinned(row.bucket.name, dataSource->id);
    case SymbolNameRole:
        return QStringLiteral("externaldrive");
    default:
        return {};
    }
}

Qt::ItemFlags SidebarModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (index.internalId() == 0)
        return Qt::ItemIsEnabled | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    // Loading and message rows stay enabled but cannot be selected, which keeps the selection to
    // buckets.
    if (bucketAt(index))
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return Qt::ItemIsEnabled;
}

QStringList SidebarModel::mimeTypes() const {
    return {QStringLiteral("text/plain")};
}

QMimeData* SidebarModel::mimeData(const QModelIndexList& indexes) const {
    for (const QModelIndex& index : indexes)
        if (index.isValid() && index.internalId() == 0) {
            auto* data = new QMimeData;
            // Asking for the payload also starts the drag in the controller, so this const call
            // has a side effect. Only the first header among the indexes is used, and the caller
            // takes ownership of the returned object.
            data->setText(controller_.connectionRowDragItem(sections_[std::size_t(index.row())].dataSource));
            return data;
        }
    return nullptr;
}

bool SidebarModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                   const QModelIndex& parent) const {
    // Qt passes row -1 for a drop directly on an item, so drops between rows are refused, as are
    // drops on bucket rows.
    return data && data->hasText() && row == -1 && parent.isValid() && parent.internalId() == 0;
}

bool SidebarModel::dropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                const QModelIndex& parent) {
    // The id check is needed because connectionAt() would otherwise resolve a bucket row to its
    // connection.
    const DataSource* target =
        parent.isValid() && parent.internalId() == 0 && row == -1 ? connectionAt(parent) : nullptr;
    if (!target)
        return false;
    // The drop can reorder the connections and so trigger a rebuild, which would destroy the
    // section that the pointer refers to.
    const DataSource copy = *target;
    // A drop without text is still forwarded as an empty optional, so the controller can clear its
    // drag state.
    const std::optional<QString> text = data && data->hasText() ? std::optional(data->text()) : std::nullopt;
    return controller_.connectionRowDrop(text, copy);
}

} // namespace ferrowyn
