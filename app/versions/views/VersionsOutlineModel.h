#pragma once

#include "app/model/S3Provider.h"
#include "app/storage/S3ObjectVersion.h"

#include <QAbstractItemModel>

#include <optional>
#include <string>
#include <vector>

namespace ferrowyn {

// The rows of the versions outline: the folders of the folder shown, then one row per file standing for
// its latest state, whose children (built when first asked for) are its older versions and delete
// markers. Four columns: name, modified, size, versions.
class VersionsOutlineModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { nameColumn, modifiedColumn, sizeColumn, versionsColumn, columnCount_ };
    enum Role {
        AccessibleIdRole = Qt::UserRole + 1, // "versionGroup_<name>", "versionRow_<versionId>"
        TagRole,                             // "Deleted" on the name of a deleted file
        KindRole,                            // RowKind
    };
    enum class RowKind { folder, group, version };

    // What a row stands for: a folder prefix, a file (its group) or one older version of a file.
    struct Row {
        RowKind kind = RowKind::folder;
        std::string prefix;                  // folder
        const S3ObjectVersionGroup* group{}; // group, and the version's group
        const S3ObjectVersion* version{};    // version
    };

    explicit VersionsOutlineModel(QObject* parent = nullptr);

    // Shows `folders` and `groups`. Nothing changes when the folders, the key and version ID of every
    // version and the provider are those shown; rows only added at the end of the folders and of the
    // files (the next page) are inserted in place, so selection, expansion and scrolling stay; anything
    // else rebuilds the rows. Returns whether the rows were rebuilt.
    bool update(std::vector<std::string> folders, std::vector<S3ObjectVersionGroup> groups, S3Provider provider);

    std::optional<Row> row(const QModelIndex& index) const;
    const std::vector<std::string>& folders() const { return folders_; }
    const std::vector<S3ObjectVersionGroup>& groups() const { return groups_; }
    QModelIndex groupIndex(const std::string& key) const;

    // Name shown for a folder prefix / a file key.
    static QString folderDisplayName(const std::string& prefix);
    static QString fileDisplayName(const std::string& key);
    static QString dateText(const std::optional<std::chrono::system_clock::time_point>& date);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    static std::vector<std::string> signatureOf(const std::vector<std::string>& folders,
                                                const std::vector<S3ObjectVersionGroup>& groups);
    QVariant folderData(const std::string& prefix, int column, int role) const;
    QVariant groupData(const S3ObjectVersionGroup& group, int column, int role) const;
    QVariant versionData(const S3ObjectVersion& version, int column, int role) const;

    std::vector<std::string> folders_;
    std::vector<S3ObjectVersionGroup> groups_;
    // Older versions of each group, in the order shown.
    std::vector<std::vector<S3ObjectVersion>> children_;
    S3Provider provider_;
    std::vector<std::string> signature_;
};

} // namespace ferrowyn
