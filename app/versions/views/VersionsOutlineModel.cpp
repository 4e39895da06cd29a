/*
 * Serves a versions listing to Qt item views as a tree of two levels: folders and then files at
 * the root, and the older versions under each file. update() takes in new lists and chooses
 * between leaving the rows alone, appending and a full reset. Three containers must agree: root
 * rows run through folders_ and then groups_, and children_[i] holds the older versions of
 * groups_[i]. index() and parent() express the tree through internal ids, row() turns an index
 * back into its item, and data() hands that item to the function for its kind.
 */
#include "app/versions/views/VersionsOutlineModel.h"

#include "app/widgets/SymbolThemeIcon.h"
#include "app/browser/FileTreeNodeDisplay.h"
#include "app/model/S3ObjectSummary.h"
#include "core/ByteCountFormat.h"

#include <QApplication>
#include <QDateTime>
#include <QFont>
#include <QFontDatabase>
#include <QLocale>
#include <QPalette>

namespace ferrowyn {

namespace {

// Row ids: 0 for the rows of the root, the group's row + 1 for the versions of a group.
constexpr quintptr rootId = 0;

// Shown where a value does not apply or is absent: the other columns of a folder, the size of a
// delete marker, a missing date.
const QString emDashText = QString(QChar(0x2014));

QColor secondaryColor() {
    return QApplication::palette().color(QPalette::PlaceholderText);
}

// Ignores trailing slashes, then takes what follows the last slash left. For "photos/2024/" `end`
// drops from 12 to 11, the slash is found at 6 and the result is the 4 characters from 7, "2024".
// A path of slashes alone gives an empty string.
std::string lastComponent(const std::string& path) {
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/')
        --end;
    if (end == 0)
        return {};
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(begin, end - begin);
}

QString sizeText(std::int64_t bytes) {
    return QString::fromStdString(core::formatByteCount(bytes));
}

} // namespace

VersionsOutlineModel::VersionsOutlineModel(QObject* parent)
    : QAbstractItemModel(parent), provider_(S3Provider::detect(std::nullopt)) {}

QString VersionsOutlineModel::folderDisplayName(const std::string& prefix) {
    const std::string name = lastComponent(prefix);
    // A prefix made of slashes alone has no last component, so it is shown as it is instead of as
    // a blank row.
    return QString::fromStdString(name.empty() ? prefix : name);
}

QString VersionsOutlineModel::fileDisplayName(const std::string& key) {
    return QString::fromStdString(lastComponent(key));
}

// The call below is qualified because a plain dateText would find this member again and recurse.
QString VersionsOutlineModel::dateText(const std::optional<std::chrono::system_clock::time_point>& date) {
    if (!date)
        return emDashText;
    // Written as the file list writes dates.
    return ferrowyn::dateText(date);
}

// Lists the folders, then key and version id of every version, in order. Only these count when
// update() looks for a change; a difference in another field, such as a size, does not alter the
// signature.
std::vector<std::string> VersionsOutlineModel::signatureOf(const std::vector<std::string>& folders,
                                                           const std::vector<S3ObjectVersionGroup>& groups) {
    std::vector<std::string> signature = folders;
    for (const S3ObjectVersionGroup& group : groups)
        for (const S3ObjectVersion& version : group.versions)
            signature.push_back(version.key + "#" + version.versionId);
    return signature;
}

// Returns true only after a full reset, which invalidates every index a view holds. Unchanged
// lists and appended pages both return false, as the existing rows live on.
bool VersionsOutlineModel::update(std::vector<std::string> folders, std::vector<S3ObjectVersionGroup> groups,
                                  S3Provider provider) {
    std::vector<std::string> signature = signatureOf(folders, groups);
    if (signature == signature_ && provider == provider_)
        return false;

    // The next page: the rows shown stay as they are and the new ones follow them.
    const bool appended =
        provider == provider_ && folders.size() >= folders_.size() && groups.size() >= groups_.size() &&
        std::equal(folders_.begin(), folders_.end(), folders.begin()) &&
        std::equal(groups_.begin(), groups_.end(), groups.begin()) &&
        (folders.size() > folders_.size() || groups.size() > groups_.size());
    // The size tests come first in the condition because std::equal reads as many elements of the
    // new list as the old one holds. An old row that was changed, moved or removed fails the
    // comparison and leads to the reset below.
    if (appended) {
        const std::size_t oldFolders = folders_.size();
        if (folders.size() > oldFolders) {
            // Qt must hear of the inclusive row range before the data changes. New folders go in
            // ahead of the files and push them down, but the ids of version rows count files and
            // not root rows, so they stay right.
            beginInsertRows({}, int(oldFolders), int(folders.size()) - 1);
            folders_ = std::move(folders);
            endInsertRows();
        }
        const std::size_t oldGroups = groups_.size();
        if (groups.size() > oldGroups) {
            // Computed after the folder step, so that folders just added are counted. With 2
            // folders and files growing from 50 to 100, the new rows are 52 to 101.
            const int first = int(folders_.size() + oldGroups);
            beginInsertRows({}, first, first + int(groups.size() - oldGroups) - 1);
            // Must run before `groups` is moved from. It adds one list for each new file and so
            // keeps children_ in step with groups_.
            for (std::size_t i = oldGroups; i < groups.size(); ++i)
                children_.push_back(groups[i].olderVersions());
            groups_ = std::move(groups);
            endInsertRows();
        }
        signature_ = std::move(signature);
        return false;
    }

    beginResetModel();
    folders_ = std::move(folders);
    groups_ = std::move(groups);
    children_.clear();
    children_.reserve(groups_.size());
    for (const S3ObjectVersionGroup& group : groups_)
        children_.push_back(group.olderVersions());
    provider_ = provider;
    signature_ = std::move(signature);
    endResetModel();
    return true;
}

// The pointers in the result refer into groups_ and children_, so use them before the next
// update(). Foreign, invalid or out-of-range indexes give nullopt.
std::optional<VersionsOutlineModel::Row> VersionsOutlineModel::row(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this)
        return std::nullopt;
    if (index.internalId() == rootId) {
        const std::size_t at = std::size_t(index.row());
        if (at < folders_.size())
            return Row{RowKind::folder, folders_[at], nullptr, nullptr};
        const std::size_t group = at - folders_.size();
        if (group < groups_.size())
            return Row{RowKind::group, {}, &groups_[group], nullptr};
        return std::nullopt;
    }
    // Undoes the + 1 that index() adds to keep version rows apart from the root id 0.
    const std::size_t group = std::size_t(index.internalId() - 1);
    if (group >= groups_.size() || std::size_t(index.row()) >= children_[group].size())
        return std::nullopt;
    return Row{RowKind::version, {}, &groups_[group], &children_[group][std::size_t(index.row())]};
}

QModelIndex VersionsOutlineModel::groupIndex(const std::string& key) const {
    // Linear search over the files; an unknown key gives an invalid index.
    for (std::size_t i = 0; i < groups_.size(); ++i)
        if (groups_[i].key == key)
            return index(int(folders_.size() + i), 0);
    return {};
}

QModelIndex VersionsOutlineModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= columnCount_)
        return {};
    if (!parent.isValid())
        return row < int(folders_.size() + groups_.size()) ? createIndex(row, column, rootId) : QModelIndex();
    // Only file rows have children, so versions and folders are turned away here.
    if (parent.internalId() != rootId || parent.row() < int(folders_.size()))
        return {};
    const std::size_t group = std::size_t(parent.row()) - folders_.size();
    if (group >= groups_.size() || std::size_t(row) >= children_[group].size())
        return {};
    // The id stores the position in groups_ plus 1, not the root row. Version rows thus know their
    // file without any node objects.
    return createIndex(row, column, quintptr(group + 1));
}

QModelIndex VersionsOutlineModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == rootId)
        return {};
    // Adds the folders back to get the root row: with 2 folders, id 1 belongs to the first file,
    // in row 2. The parent is given in column 0, the column that carries children.
    return createIndex(int(folders_.size() + child.internalId() - 1), 0, rootId);
}

int VersionsOutlineModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid())
        return int(folders_.size() + groups_.size());
    // By Qt's convention only column 0 has children; the other cells of a file row report none.
    if (parent.column() != 0 || parent.internalId() != rootId || parent.row() < int(folders_.size()))
        return 0;
    const std::size_t group = std::size_t(parent.row()) - folders_.size();
    return group < children_.size() ? int(children_[group].size()) : 0;
}

int VersionsOutlineModel::columnCount(const QModelIndex&) const {
    return columnCount_;
}

bool VersionsOutlineModel::hasChildren(const QModelIndex& parent) const {
    // Goes by the real child count, so a file without older versions gets no expander.
    return rowCount(parent) > 0;
}

QVariant VersionsOutlineModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case nameColumn: return QStringLiteral("Name");
    case modifiedColumn: return QStringLiteral("Modified");
    case sizeColumn: return QStringLiteral("Size");
    case versionsColumn: return QStringLiteral("Versions");
    default: return {};
    }
}

QVariant VersionsOutlineModel::data(const QModelIndex& index, int role) const {
    const std::optional<Row> item = row(index);
    if (!item)
        return {};
    // Answered before the split by kind, so it works in every column.
    if (role == KindRole)
        return int(item->kind);
    switch (item->kind) {
    case RowKind::folder: return folderData(item->prefix, index.column(), role);
    case RowKind::group: return groupData(*item->group, index.column(), role);
    case RowKind::version: return versionData(*item->version, index.column(), role);
    }
    return {};
}

QVariant VersionsOutlineModel::folderData(const std::string& prefix, int column, int role) const {
    if (column == nameColumn) {
        if (role == Qt::DisplayRole)
            return folderDisplayName(prefix);
        if (role == Qt::DecorationRole)
            return symbolIcon(QStringLiteral("folder.fill"));
        return {};
    }
    if (role == Qt::DisplayRole)
        return emDashText;
    if (role == Qt::ForegroundRole)
        return secondaryColor();
    return {};
}

QVariant VersionsOutlineModel::groupData(const S3ObjectVersionGroup& group, int column, int role) const {
    // The latest version speaks for the file: its date, size and storage class fill the row, and a
    // delete marker in that place makes the file count as deleted. A group without a latest
    // version shows blank cells.
    const std::optional<S3ObjectVersion> latest = group.latestVersion();
    if (!latest)
        return {};
    const bool deleted = latest->isDeleteMarker;
    switch (column) {
    case nameColumn:
        switch (role) {
        case Qt::DisplayRole: return fileDisplayName(group.key);
        case Qt::DecorationRole: {
            // Built only to ask it for the icon, so that files get the icon S3ObjectSummary
            // chooses.
            const S3ObjectSummary summary{group.key, latest->size, latest->lastModified, latest->storageClass};
            return symbolIcon(QString::fromStdString(summary.iconName()));
        }
        case Qt::FontRole: {
            if (!deleted)
                return {};
            // Starts from the application font, as the view uses this font in place of its own for
            // the cell.
            QFont font = QApplication::font();
            font.setStrikeOut(true);
            return font;
        }
        case Qt::ForegroundRole: return deleted ? QVariant(secondaryColor()) : QVariant();
        case TagRole: return deleted ? QVariant(QStringLiteral("Deleted")) : QVariant();
        case AccessibleIdRole: return QStringLiteral("versionGroup_") + fileDisplayName(group.key);
        case Qt::ToolTipRole: return QString::fromStdString(group.key);
        default: return {};
        }
    case modifiedColumn:
        if (role == Qt::DisplayRole)
            return dateText(latest->lastModified);
        return role == Qt::ForegroundRole ? QVariant(secondaryColor()) : QVariant();
    case sizeColumn:
        if (role == Qt::DisplayRole)
            return deleted ? emDashText : sizeText(latest->size);
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case versionsColumn:
        // Counts every entry of the group, the latest and any delete markers included. One upload
        // under a delete marker reads "2 versions" here, while the mode bar's summary counts it as
        // 1.
        if (role == Qt::DisplayRole)
            return group.versions.size() == 1 ? QStringLiteral("1 version")
                                              : QString::number(group.versions.size()) + QStringLiteral(" versions");
        return role == Qt::ForegroundRole ? QVariant(secondaryColor()) : QVariant();
    default: return {};
    }
}

QVariant VersionsOutlineModel::versionData(const S3ObjectVersion& version, int column, int role) const {
    // Handled ahead of the columns, so that the whole row is muted against its file.
    if (role == Qt::ForegroundRole)
        return secondaryColor();
    switch (column) {
    case nameColumn:
        switch (role) {
        case Qt::DisplayRole:
            return version.isDeleteMarker ? QStringLiteral("Delete marker") : QStringLiteral("Previous version");
        case Qt::DecorationRole:
            return symbolIcon(version.isDeleteMarker ? QStringLiteral("trash")
                                                     : QStringLiteral("clock.arrow.circlepath"));
        case AccessibleIdRole: return QStringLiteral("versionRow_") + QString::fromStdString(version.versionId);
        default: return {};
        }
    case modifiedColumn: return role == Qt::DisplayRole ? QVariant(dateText(version.lastModified)) : QVariant();
    case sizeColumn:
        if (role == Qt::DisplayRole)
            return version.isDeleteMarker ? emDashText : sizeText(version.size);
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case versionsColumn:
        if (role == Qt::DisplayRole)
            return QString::fromStdString(version.shortVersionId());
        // Fixed width lets the shortened ids line up; the tooltip carries the full id.
        if (role == Qt::FontRole) {
            QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            font.setPointSize(9);
            return font;
        }
        if (role == Qt::ToolTipRole)
            return QString::fromStdString(version.versionId);
        return {};
    default: return {};
    }
}

} // namespace ferrowyn
