/*
 * Implements the header of the file table, which lets the user hide, move and resize columns and
 * stores the result in the defaults. Qt's section signals lead to saveColumnCustomization(), which
 * writes order and widths, while the column menu leads to toggleColumnVisibility(), which writes
 * the hidden state separately. Two flags keep program-made changes apart from the user's: fitting_
 * while the table adjusts widths, and restoring_ while a stored layout is applied. Sections are
 * walked by visual position and translated to logical columns, so menu and stored lists follow the
 * order on screen.
 */
#include "app/filelist/FileTableHeaderView.h"

#include "app/browser/S3ViewModel.h"
#include "app/filelist/FileTableColumns.h"
#include "app/filelist/FileTableView.h"
#include "app/services/UserDefaults.h"

#include <QContextMenuEvent>
#include <QMenu>

namespace ferrowyn {

FileTableHeaderView::FileTableHeaderView(FileTableView* table)
    : QHeaderView(Qt::Horizontal, table), table_(table) {
    connect(this, &QHeaderView::sectionMoved, this, [this] { saveColumnCustomization(); });
    // Resizes outside fitting count as the wanted width, including those made while a stored
    // layout is restored; that is how restored widths of the other columns reach preferredWidths_.
    connect(this, &QHeaderView::sectionResized, this, [this](int column, int, int newSize) {
        if (fitting_)
            return; // the table's own fitting is not the user's choice
        if (column == nameColumn)
            preferredNameWidth_ = newSize;
        else
            preferredWidths_[column] = newSize;
        saveColumnCustomization();
    });
}

int FileTableHeaderView::preferredWidth(int column) const {
    if (column == nameColumn)
        return preferredNameWidth_;
    // A column without a recorded width falls back to its initial width from the column table.
    return preferredWidths_.value(column, columnInfo(column).initialWidth);
}

void FileTableHeaderView::fitNameSection(int width) {
    fitSection(nameColumn, width);
}

// resizeSection emits sectionResized before it returns, so the flag needs to be set only around
// this call. Without it a narrow window would overwrite the user's width and save it.
void FileTableHeaderView::fitSection(int column, int width) {
    fitting_ = true;
    resizeSection(column, width);
    fitting_ = false;
}

QMenu* FileTableHeaderView::buildMenu() {
    const bool offerClass = table_->hasStorageClasses();
    auto* menu = new QMenu(this);
    for (int visual = 0; visual < count(); ++visual) {
        const int column = logicalIndex(visual);
        // Skips positions that do not map to a known column, since columnInfo is read with the
        // result.
        if (column < 0 || column >= columnCount)
            continue;
        const std::string identifier = columnInfo(column).identifier;
        if (identifier == "class" && !offerClass)
            continue;
        QAction* action = menu->addAction(QString::fromUtf8(columnInfo(column).title));
        action->setCheckable(true);
        action->setChecked(!isSectionHidden(column));
        // Name is listed, checked and disabled, so the user sees it but cannot hide it.
        action->setEnabled(identifier != "name");
        action->setData(QString::fromStdString(identifier));
        // Captures the identifier by value; the loop's string is gone by the time of the click.
        connect(action, &QAction::triggered, this,
                [this, identifier] { toggleColumnVisibility(identifier); });
    }
    if (menu->actions().isEmpty()) {
        delete menu;
        return nullptr;
    }
    return menu;
}

void FileTableHeaderView::toggleColumnVisibility(const std::string& identifier) {
    const int column = columnForIdentifier(identifier);
    if (column < 0 || identifier == "name")
        return;
    // Read before the change: a section hidden now is the one about to become visible.
    const bool nowVisible = isSectionHidden(column);
    table_->setColumnHidden(column, !nowVisible);
    if (table_->viewModel())
        table_->viewModel()->recordEvent("file_list.toggle_column",
                                         {{"column", identifier}, {"visible", nowVisible}});
    // Has to follow setColumnHidden, because the saved state is read back from the header.
    saveColumnVisibility();
}

void FileTableHeaderView::saveColumnVisibility() {
    std::vector<std::pair<std::string, bool>> states;
    for (int visual = 0; visual < count(); ++visual) {
        const int column = logicalIndex(visual);
        if (column >= 0 && column < columnCount)
            states.emplace_back(columnInfo(column).identifier, isSectionHidden(column));
    }
    // The qualification is needed: inside the class the plain name finds this member function, not
    // the free function that writes the keys.
    ferrowyn::saveColumnVisibility(table_->defaults(), states);
}

void FileTableHeaderView::saveColumnCustomization() {
    // Applying a stored layout emits the same signals as the user's changes; without this test a
    // half-applied layout would be written over the stored one.
    if (restoring_)
        return;
    QStringList order;
    QStringList widths;
    for (int visual = 0; visual < count(); ++visual) {
        const int column = logicalIndex(visual);
        order << QString::fromUtf8(columnInfo(column).identifier);
        // Columns are kept at the widths the user gave them, not at what a narrow window left of them.
        const int width = isSectionHidden(column) ? columnInfo(column).initialWidth : preferredWidth(column);
        widths << QString::number(width);
    }
    // Stored as two comma-separated strings with matching positions, for example "name,class" and
    // "300,90".
    table_->defaults().setValue(QString::fromUtf8(columnCustomizationKey),
                                QStringList{order.join(','), widths.join(',')});
}

void FileTableHeaderView::restoreColumnCustomization() {
    const QStringList stored =
        table_->defaults().value(QString::fromUtf8(columnCustomizationKey)).toStringList();
    // Anything but the two strings, such as a missing value, leaves the current layout alone.
    if (stored.size() != 2)
        return;
    const QStringList order = stored[0].split(',');
    const QStringList widths = stored[1].split(',');
    restoring_ = true;
    // Stops at the shorter list, so an identifier without a width is not applied.
    for (int i = 0; i < order.size() && i < widths.size(); ++i) {
        const int column = columnForIdentifier(order[i].toStdString());
        if (column < 0)
            continue;
        const auto& info = columnInfo(column);
        // Text that is not a number reads as 0 and is raised to the minimum width.
        resizeSection(column, std::clamp(widths[i].toInt(), info.minimumWidth, info.maximumWidth));
        // Set directly as well, because no resize signal comes when the section already has this
        // width.
        if (column == nameColumn)
            preferredNameWidth_ = sectionSize(column);
        // Works from left to right. With name, size, class on screen and name, class, size stored,
        // step 1 moves class from 2 to 1, which pushes size to 2, where step 2 leaves it. Name is
        // not moved, and position 0 is never a target.
        if (column != nameColumn && visualIndex(column) != i && i > 0)
            moveSection(visualIndex(column), i);
    }
    restoring_ = false;
}

void FileTableHeaderView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = buildMenu();
    if (!menu) {
        QHeaderView::contextMenuEvent(event);
        return;
    }
    // popup() returns while the menu is still open, so the menu deletes itself on closing. This
    // takes up the ownership that buildMenu() hands to its caller.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

} // namespace ferrowyn
