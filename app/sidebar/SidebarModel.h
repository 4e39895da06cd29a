/*
 * Declares the item model that lets a Qt tree view show connections with their buckets beneath
 * them. It keeps its own snapshot of sections and rows, replaced as a whole by rebuild(), and
 * holds a reference to the controller for content, live state and drag handling. Indexes and
 * returned pointers are therefore good only until the next rebuild; code that must find a row
 * again afterwards should keep the connection id and bucket name.
 */
#pragma once

#include "app/model/DataSource.h"
#include "app/model/S3BucketSummary.h"

#include <QAbstractItemModel>

#include <vector>

namespace ferrowyn {

class SidebarController;

// The sidebar's rows: one top-level row per connection in sidebar order, and below it the section's
// content (bucket rows, or one loading or message row). Rebuilt whenever the view model or the
// sidebar's filter changes.
class SidebarModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum class RowKind { connection, bucket, loading, message };
    enum Role {
        // Custom roles start above Qt::UserRole so they do not collide with Qt's own.
        RowKindRole = Qt::UserRole + 1,
        DataSourceIdRole, // QString UUID
        BucketNameRole,   // QString
        IdentifierRole,   // "connectionRow_<name>" / "bucketRow_<name>"
        IsHiddenRole,
        IsPinnedRole,
        HasIssueRole,
        IsDropTargetRole,
        SymbolNameRole,
    };

    explicit SidebarModel(SidebarController& controller, QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction | Qt::CopyAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }

    void rebuild();
    // Returns null for an invalid index; the pointer refers into sections_.
    const DataSource* connectionAt(const QModelIndex& index) const;
    const S3BucketSummary* bucketAt(const QModelIndex& index) const;
    QModelIndex connectionIndex(const core::Uuid& id) const;
    QModelIndex bucketIndex(const core::Uuid& id, const std::string& name) const;

private:
    // Only bucket rows fill the summary, and only loading and message rows fill the text.
    struct Row {
        RowKind kind;
        S3BucketSummary bucket;
        QString text;
    };
    struct Section {
        DataSource dataSource;
        std::vector<Row> rows;
    };
    // Held by reference, so the controller must outlive the model's use of it.
    SidebarController& controller_;
    std::vector<Section> sections_;
};

} // namespace ferrowyn
