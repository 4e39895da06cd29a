#pragma once

#include "app/versions/views/VersionsOutlineModel.h"

#include <QTreeView>

class QMenu;

namespace ferrowyn {

class S3ViewModel;

// The versions outline: folders, files and, under each file, its older versions. Double click opens a
// folder or a version; the context menu acts on the clicked row or the selection.
class VersionsOutlineView : public QTreeView {
    Q_OBJECT
public:
    explicit VersionsOutlineView(S3ViewModel& viewModel, QWidget* parent = nullptr);

    // Shows new rows. A rebuild keeps the files expanded that were expanded and clears the selection;
    // an unchanged list or a next page leaves both alone.
    void update(std::vector<std::string> folders, std::vector<S3ObjectVersionGroup> groups, S3Provider provider);

    VersionsOutlineModel* outlineModel() const { return model_; }
    // The context menu for a right click on `row` (-1: below the rows), as it would open.
    QMenu* contextMenu() const { return menu_; }
    void buildMenu(const QModelIndex& clicked);
    void activateRow(const QModelIndex& index);
    // The menu of the current row (the selection's when that row is selected), opened from the
    // keyboard below it.
    void showKeyboardMenu();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitColumns();
    void publishSelectedVersion();
    S3ViewModel& viewModel_;
    VersionsOutlineModel* model_;
    QMenu* menu_;
};

} // namespace ferrowyn
