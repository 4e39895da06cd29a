/*
 * Shows the versions model as a tree and turns double clicks, keys and menu requests into calls on
 * the view model. Selection changes run through publishSelectedVersion, which hands on one version
 * or none. New rows come in through update, which remembers expanded files by key, because a
 * rebuild invalidates the indexes. The mouse and keyboard menu paths both go through buildMenu,
 * which refills one shared menu, and they open it only when it received entries.
 */
#include "app/versions/views/VersionsOutlineView.h"

#include "app/browser/S3ViewModel.h"
#include "app/versions/VersionBrowserModel.h"
#include "app/versions/views/VersionsContextMenu.h"
#include "app/widgets/KeyboardMenus.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QCoro/QCoroTask>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>
#include <array>
#include <numeric>
#include <set>

namespace ferrowyn {

namespace {

// Draws the row as usual, then the tag of the name cell ("Deleted") as a small tinted label right
// after the name.
class VersionTagDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The base class paints the whole cell first, so the tag lies on top of it. For a name
    // starting at x = 20 and 80 pixels wide, the tag starts at 106, after a gap of 6.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        const QString tag = index.data(VersionsOutlineModel::TagRole).toString();
        if (tag.isEmpty())
            return;
        // The option passed in does not yet hold the index's text; initStyleOption fills a copy,
        // from which the name can be measured.
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        const QRect text = item.widget->style()->subElementRect(QStyle::SE_ItemViewItemText, &item, item.widget);
        const int nameWidth = QFontMetrics(item.font).horizontalAdvance(item.text);
        QFont small = option.font;
        small.setPointSizeF(option.font.pointSizeF() * 0.8);
        small.setWeight(QFont::Medium);
        const QString padded = QStringLiteral(" ") + tag + QStringLiteral(" ");
        const QFontMetrics metrics(small);
        QRect pill(text.left() + nameWidth + 6, 0, metrics.horizontalAdvance(padded) + 2, metrics.height() + 2);
        pill.moveTop(option.rect.center().y() - pill.height() / 2);
        // A tag that does not fit is left out rather than cut: with the cell's right edge at 200,
        // one ending at 197 is drawn and one ending at 198 is not. The width measured is that of
        // the full name, so a name too long for the column pushes its tag out as well.
        if (pill.right() > option.rect.right() - 3)
            return;
        const QColor red(215, 50, 40);
        // The view reuses this painter for the following cells, so pen, brush, font and render
        // hint must be put back.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QColor fill = red;
        fill.setAlphaF(0.15);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(pill, 4, 4);
        painter->setPen(red);
        painter->setFont(small);
        painter->drawText(pill, Qt::AlignCenter, padded);
        painter->restore();
    }
};

} // namespace

// The order matters: setModel creates the selection model that is connected below and gives the
// header the sections that fitColumns resizes. The model and the menu are children of the view,
// which deletes them.
VersionsOutlineView::VersionsOutlineView(S3ViewModel& viewModel, QWidget* parent)
    : QTreeView(parent), viewModel_(viewModel), model_(new VersionsOutlineModel(this)), menu_(new QMenu(this)) {
    setObjectName(QStringLiteral("versionsTable"));
    setAccessibleName(QStringLiteral("versionsTable"));
    setModel(model_);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAlternatingRowColors(true);
    setUniformRowHeights(true);
    setIndentation(16);
    setFrameShape(QFrame::NoFrame);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Double click belongs to activateRow. With the built-in expansion on as well, a deleted
    // file's row would be toggled twice and end up as it was.
    setExpandsOnDoubleClick(false);
    header()->setStretchLastSection(true);
    setItemDelegateForColumn(VersionsOutlineModel::nameColumn, new VersionTagDelegate(this));
    header()->setSectionResizeMode(QHeaderView::Interactive);
    header()->setMinimumSectionSize(70);
    fitColumns();
    connect(this, &QTreeView::doubleClicked, this, &VersionsOutlineView::activateRow);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &VersionsOutlineView::publishSelectedVersion);
}

// The base class runs first, so that the columns are fitted after the tree has handled its new
// size.
void VersionsOutlineView::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    fitColumns();
}

// Each call starts again from the preferred widths, so widths dragged in the header last until the
// next resize.
void VersionsOutlineView::fitColumns() {
    // Every column in view, without a sideways scroll bar: where the width is short, Name gives way
    // first, down to a few words, then the others down to the header's minimum.
    std::array<int, VersionsOutlineModel::columnCount_> widths{300, 160, 90, 110};
    constexpr int narrowestName = 120;
    // A visible scroll bar is already taken out of the viewport's width. A hidden one has its room
    // reserved here, so the columns still fit once it appears.
    const int bar = verticalScrollBar()->isVisible()
                        ? 0
                        : style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // The preferred widths add up to 660. With a viewport of 450 and 15 kept for the bar, 225 are
    // missing: Name gives 180 and stops at 120, the next column gives the other 45 and goes from
    // 160 to 115. A deficit of zero or less skips the loop.
    int deficit = std::accumulate(widths.begin(), widths.end(), 0) - (viewport()->width() - bar);
    for (std::size_t column = 0; column < widths.size() && deficit > 0; ++column) {
        const int floor = column == 0 ? narrowestName : header()->minimumSectionSize();
        // The inner max keeps the upper bound from falling below zero, which std::clamp does not
        // allow, should the header's minimum exceed a preferred width.
        const int given = std::clamp(deficit, 0, std::max(0, widths[column] - floor));
        widths[column] -= given;
        deficit -= given;
    }
    for (std::size_t column = 0; column < widths.size(); ++column)
        header()->resizeSection(static_cast<int>(column), widths[column]);
}

// No row, several rows or a folder publish an empty choice, which replaces the earlier one. An
// older version is copied out of the row, so the choice does not depend on the model's storage.
void VersionsOutlineView::publishSelectedVersion() {
    // The inspector shows the one chosen entry; a file's row stands for its latest entry.
    std::optional<S3ObjectVersion> chosen;
    const QModelIndexList rows = selectionModel()->selectedRows(0);
    if (rows.size() == 1)
        if (const auto row = model_->row(rows.front())) {
            if (row->kind == VersionsOutlineModel::RowKind::version)
                chosen = *row->version;
            else if (row->kind == VersionsOutlineModel::RowKind::group)
                chosen = row->group->latestVersion();
        }
    viewModel_.versions().chooseVersion(std::move(chosen));
}

void VersionsOutlineView::update(std::vector<std::string> folders, std::vector<S3ObjectVersionGroup> groups,
                                 S3Provider provider) {
    // Collected before the model changes: afterwards the old groups and their indexes are gone,
    // and the key is what identifies a file on both sides.
    std::set<std::string> expanded;
    for (const S3ObjectVersionGroup& group : model_->groups()) {
        const QModelIndex index = model_->groupIndex(group.key);
        if (index.isValid() && isExpanded(index))
            expanded.insert(group.key);
    }
    if (!model_->update(std::move(folders), std::move(groups), provider))
        return;
    // The reset drops the selection without a signal; the chosen version is left as it was, since
    // publishing here, in the middle of a load, would announce a selection change that reloads the list.
    clearSelection();
    // A file that is not among the new rows has no valid index and is passed over.
    for (const std::string& key : expanded) {
        const QModelIndex index = model_->groupIndex(key);
        if (index.isValid())
            expand(index);
    }
}

// The double click may land in any column, while the row lookup and the expansion use column 0.
void VersionsOutlineView::activateRow(const QModelIndex& index) {
    const std::optional<VersionsOutlineModel::Row> row = model_->row(index.siblingAtColumn(0));
    if (!row)
        return;
    switch (row->kind) {
    case VersionsOutlineModel::RowKind::folder:
        viewModel_.recordEvent("versions.folder_open");
        // The row holds its own copy of the prefix, so the text stays valid even if navigating
        // replaces the model's rows.
        viewModel_.navigateToPrefix(row->prefix);
        return;
    case VersionsOutlineModel::RowKind::group: {
        const std::optional<S3ObjectVersion> latest = row->group->latestVersion();
        if (!latest)
            return;
        // A delete marker has no content to open, so the double click shows or hides the file's
        // older versions instead.
        if (latest->isDeleteMarker) {
            const QModelIndex first = index.siblingAtColumn(0);
            setExpanded(first, !isExpanded(first));
            return;
        }
        viewModel_.openVersion(*latest);
        return;
    }
    case VersionsOutlineModel::RowKind::version:
        if (!row->version->isDeleteMarker)
            viewModel_.openVersion(*row->version);
        return;
    }
}

// The menu is emptied before anything else, so an invalid index leaves it empty, which both
// callers take as a reason not to open it.
void VersionsOutlineView::buildMenu(const QModelIndex& clickedIndex) {
    menu_->clear();
    const QModelIndex clicked = clickedIndex.siblingAtColumn(0);
    if (!clicked.isValid())
        return;
    std::vector<VersionsOutlineModel::Row> rows;
    const QModelIndexList selected = selectionModel()->selectedRows(0);
    // The menu covers the whole selection only when the clicked row is part of it: with A and B
    // selected, a click on B acts on both, a click on C on C alone.
    if (selected.size() >= 2 && selected.contains(clicked)) {
        QModelIndexList ordered = selected;
        // The selection model does not promise its rows in screen order, so they are sorted from
        // top to bottom.
        std::sort(ordered.begin(), ordered.end(), [this](const QModelIndex& a, const QModelIndex& b) {
            return visualRect(a).top() < visualRect(b).top();
        });
        for (const QModelIndex& index : ordered)
            if (const auto row = model_->row(index))
                rows.push_back(*row);
    } else if (const auto row = model_->row(clicked)) {
        rows.push_back(*row);
    }
    // Expansion concerns the clicked row alone, even when the other entries act on several rows.
    VersionMenuOutline outline;
    outline.isExpanded = isExpanded(clicked);
    // The entry runs later, when the view may be gone or the rows rebuilt. The guarded pointer and
    // the persistent index reveal both, and the toggle then does nothing. The state is read again
    // at that time, not taken from when the menu was built.
    QPointer<VersionsOutlineView> self(this);
    const QPersistentModelIndex target(clicked);
    outline.toggleExpansion = [self, target] {
        if (self && target.isValid())
            self->setExpanded(target, !self->isExpanded(target));
    };
    fillVersionMenu(*menu_, versionMenuEntries(viewModel_, rows, std::move(outline)));
}

void VersionsOutlineView::showKeyboardMenu() {
    // The menu key may come as a key and as the platform's menu request both: one menu is enough.
    if (menu_->isVisible())
        return;
    QModelIndex row = currentIndex();
    // Ctrl with an arrow key moves the current row without selecting it. The first selected row
    // then stands in, and with no selection the index stays invalid and no menu opens.
    if (!row.isValid() || !selectionModel()->isRowSelected(row.row(), row.parent())) {
        const QModelIndexList rows = selectionModel()->selectedRows();
        row = rows.isEmpty() ? QModelIndex() : rows.front();
    }
    buildMenu(row);
    if (!menu_->isEmpty())
        menu_->popup(keyboardMenuPosition(*this, row));
}

void VersionsOutlineView::keyPressEvent(QKeyEvent* event) {
    // Accepted and kept from the tree, which would otherwise handle the same key again.
    if (isContextMenuKey(*event)) {
        showKeyboardMenu();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void VersionsOutlineView::contextMenuEvent(QContextMenuEvent* event) {
    // From the keyboard the request names no row: the menu is the current row's.
    if (event->reason() != QContextMenuEvent::Mouse) {
        showKeyboardMenu();
        return;
    }
    // Delivered through the viewport: the position is the viewport's.
    buildMenu(indexAt(event->pos()));
    // A click below the last row finds no index and so leaves the menu empty.
    if (!menu_->isEmpty())
        menu_->popup(event->globalPos());
}

} // namespace ferrowyn
