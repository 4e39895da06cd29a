#pragma once

#include <QHash>
#include <QHeaderView>

#include <string>

class QMenu;

namespace ferrowyn {

class FileTableView;

// The file table's header: a secondary click offers one checkable item per column (Name always on,
// Class only when the provider has storage classes); each toggle is written to the defaults at once.
// Column order and widths are kept under "FileTableColumnCustomization".
class FileTableHeaderView : public QHeaderView {
    Q_OBJECT
public:
    explicit FileTableHeaderView(FileTableView* table);

    // The column menu in the current visual order; the caller owns it. Null when it would be empty.
    QMenu* buildMenu();
    void toggleColumnVisibility(const std::string& identifier);
    void saveColumnVisibility();
    void restoreColumnCustomization();
    // The Name width the user chose (or the stored or initial one), whatever fitting made of it.
    int preferredNameWidth() const { return preferredNameWidth_; }
    // The width the user chose for a column (or the stored or initial one), whatever fitting made of it.
    int preferredWidth(int column) const;
    // Narrows or widens Name to fit the table without taking it for the user's choice.
    void fitNameSection(int width);
    // The same for any column.
    void fitSection(int column, int width);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void saveColumnCustomization();
    FileTableView* table_;
    bool restoring_ = false;
    bool fitting_ = false;
    int preferredNameWidth_ = 0;
    QHash<int, int> preferredWidths_; // the columns other than Name the user or the store sized
};

} // namespace ferrowyn
