/*
 * Shows the connections and their buckets as a tree, with a filter field, menus, an issue popover
 * and dialogs, and hands what the user does to SidebarController. The controller holds the state:
 * its signals and the model's resets lead to refreshAll, applySelection and syncFilter, which copy
 * that state into the widgets, while the tree's signals carry clicks and keys back. The applying_
 * flag marks the first direction, so that a change made by the view is not taken for input and
 * sent round again. Selecting a bucket opens it, so the tree keeps the current row apart from the
 * selection.
 */
#include "app/sidebar/SidebarView.h"

#include "app/browser/S3ViewModel.h"
#include "app/connections/views/WorkspaceSwitcher.h"
#include "app/services/AppSettingsManager.h"
#include "app/sidebar/BucketConfirmationDialog.h"
#include "app/sidebar/CreateBucketSheet.h"
#include "app/sidebar/SidebarModel.h"
#include "app/widgets/KeyboardMenus.h"

#include <QApplication>
#include <QDrag>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace ferrowyn {

namespace {

QColor secondaryText(const QPalette& palette) {
    QColor color = palette.color(QPalette::Text);
    color.setAlphaF(0.6f);
    return color;
}

QLabel* symbolLabel(const QString& symbol, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setProperty("symbolName", symbol);
    label->setPixmap(sidebarSymbolIcon(symbol).pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

QToolButton* footerButton(const QString& symbol, const QString& title, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(sidebarSymbolIcon(symbol));
    button->setIconSize(QSize(20, 20));
    button->setProperty("symbolName", symbol);
    button->setText(title);
    button->setAccessibleName(title);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    return button;
}

} // namespace

// Search field

SidebarSearchField::SidebarSearchField(QWidget* parent) : QLineEdit(parent) {
    setObjectName(QStringLiteral("sidebarSearchField"));
    QAction* filter = addAction(sidebarSymbolIcon(QStringLiteral("line.3.horizontal.decrease.circle")),
                                QLineEdit::LeadingPosition);
    filter->setProperty("symbolName", QStringLiteral("line.3.horizontal.decrease.circle"));
    filter->setText(QStringLiteral("Filter"));
}

// Escape works in two steps: it empties a field that has text, and in an empty one it emits
// escapePressed, which SidebarView connects to the controller's closing of the filter. Either way
// the event ends here and does not travel on to a parent widget.
void SidebarSearchField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (!text().isEmpty()) {
            clear();
            // clear() emits textChanged but not textEdited, and the controller listens to
            // textEdited; without this line its filter would keep the old text.
            emit textEdited(QString());
        } else {
            emit escapePressed();
        }
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// Delegate

QRect SidebarRowDelegate::badgeRect(const QRect& rowRect, bool pinned) {
    // paint() and mousePressEvent() both use this rectangle, so the clickable area is the painted
    // one. With a row ending at x = 239, an unpinned badge covers 218 to 233; a pin takes 18
    // pixels at the right edge, which moves the badge to 200 to 215.
    const int right = rowRect.right() - 6 - (pinned ? 18 : 0);
    return QRect(right - 15, rowRect.center().y() - 8, 16, 16);
}

QSize SidebarRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max(size.height(), 26));
    return size;
}

void SidebarRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const auto kind = SidebarModel::RowKind(index.data(SidebarModel::RowKindRole).toInt());
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    base.text.clear();
    base.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &base, painter, widget);
    // The view paints its rows with a shared painter, so the pen, brush, font and render hint set
    // here must be undone by the restore() at the end, or they would carry over to the next row.
    // An early return in between would skip that.
    painter->save();
    const QRect rect = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& palette = option.palette;
    // The keyboard's row, when it is not the selected one, is outlined: arrows move it without
    // opening anything.
    if ((option.state & QStyle::State_HasFocus) && !selected && kind != SidebarModel::RowKind::message &&
        kind != SidebarModel::RowKind::loading) {
        QColor accent = palette.color(QPalette::Highlight);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(accent, 1.5));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(rect).adjusted(1.5, 1.5, -2.5, -1.5), 5, 5);
    }
    const QColor text = selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
    if (kind == SidebarModel::RowKind::connection) {
        if (index.data(SidebarModel::IsDropTargetRole).toBool()) {
            QColor accent = palette.color(QPalette::Highlight);
            accent.setAlphaF(0.16f);
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(accent);
            painter->drawRoundedRect(rect.adjusted(0, 1, -2, -1), 6, 6);
        }
        const bool pinned = index.data(SidebarModel::IsPinnedRole).toBool();
        const bool issue = index.data(SidebarModel::HasIssueRole).toBool();
        // right is the edge the name may reach, moved left by each mark drawn. For a row from x =
        // 0 to 239 with a pin and an issue it is 233, then 215 after the pin (220 to 233), then
        // 196 after the badge (200 to 215), so the name gets 192 pixels from x = 2.
        int right = rect.right() - 6;
        if (pinned) {
            const QRect pin(right - 13, rect.center().y() - 7, 14, 14);
            sidebarSymbolIcon(QStringLiteral("pin.fill"))
                .paint(painter, pin, Qt::AlignCenter, QIcon::Disabled);
            right -= 18;
        }
        if (issue) {
            const QRect badge = badgeRect(rect, pinned);
            sidebarSymbolIcon(QStringLiteral("exclamationmark.triangle.fill")).paint(painter, badge);
            right = badge.left() - 4;
        }
        // The name is measured with the same DemiBold font it is drawn in; the option's own
        // metrics describe the font before that change and could let a long name run over the
        // marks.
        QFont font = option.font;
        font.setWeight(QFont::DemiBold);
        painter->setFont(font);
        painter->setPen(text);
        const QRect textRect(rect.left() + 2, rect.top(), right - rect.left() - 4, rect.height());
        painter->drawText(
            textRect, Qt::AlignVCenter | Qt::AlignLeft,
            QFontMetrics(font).elidedText(index.data().toString(), Qt::ElideRight, textRect.width()));
    } else if (kind == SidebarModel::RowKind::bucket) {
        const bool hidden = index.data(SidebarModel::IsHiddenRole).toBool();
        const bool pinned = index.data(SidebarModel::IsPinnedRole).toBool();
        const QRect icon(rect.left() + 2, rect.center().y() - 8, 16, 16);
        sidebarSymbolIcon(QStringLiteral("externaldrive"))
            .paint(painter, icon, Qt::AlignCenter, hidden ? QIcon::Disabled : QIcon::Normal);
        int right = rect.right() - 6;
        if (pinned) {
            const QRect pin(right - 13, rect.center().y() - 7, 14, 14);
            sidebarSymbolIcon(QStringLiteral("pin.fill"))
                .paint(painter, pin, Qt::AlignCenter, selected ? QIcon::Normal : QIcon::Disabled);
            right -= 18;
        }
        painter->setPen(hidden && !selected ? secondaryText(palette) : text);
        // In a row that starts at x = 0 the icon ends at 17 and the name starts at 24. The name is
        // shortened in the middle, which keeps both ends visible and tells apart long names that
        // differ in their last characters.
        const QRect textRect(icon.right() + 7, rect.top(), right - icon.right() - 10, rect.height());
        painter->drawText(
            textRect, Qt::AlignVCenter | Qt::AlignLeft,
            option.fontMetrics.elidedText(index.data().toString(), Qt::ElideMiddle, textRect.width()));
    } else {
        painter->setPen(secondaryText(palette));
        const QRect textRect = rect.adjusted(20, 0, -4, 0);
        painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, index.data().toString());
    }
    painter->restore();
}

// Tree

SidebarTreeView::SidebarTreeView(SidebarController& controller, SidebarModel& model, QWidget* parent)
    : QTreeView(parent), controller_(controller), model_(model) {
    setObjectName(QStringLiteral("bucketList"));
    setModel(&model);
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setExpandsOnDoubleClick(false);
    setUniformRowHeights(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setItemDelegate(new SidebarRowDelegate(this));
    setContextMenuPolicy(Qt::CustomContextMenu);
    setFrameShape(QFrame::NoFrame);
    setIndentation(14);
    setMouseTracking(true);
}

// Left presses on a connection's header are handled here and not by the base class, so the press
// itself neither makes the header current nor changes the selection. On the issue badge or the
// disclosure triangle it acts at once; elsewhere on the header it is just remembered, and
// mouseReleaseEvent() makes it a tap or mouseMoveEvent() a drag. Only left presses on selectable
// rows reach the base class.
void SidebarTreeView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    pressedHeader_ = QPersistentModelIndex();
    if (event->button() == Qt::LeftButton && index.isValid() && !index.parent().isValid()) {
        const DataSource* dataSource = model_.connectionAt(index);
        const QRect badge = SidebarRowDelegate::badgeRect(visualRect(index), dataSource->isPinned);
        if (controller_.hasConnectionIssue(dataSource->id) && badge.contains(event->position().toPoint())) {
            // The rectangle goes out in screen coordinates, as the popover is a window of its own
            // and is placed by them.
            emit issueBadgeClicked(*dataSource,
                                   QRect(viewport()->mapToGlobal(badge.topLeft()), badge.size()));
            return;
        }
        // A click left of the header's text is the disclosure triangle.
        if (event->position().x() < visualRect(index).left()) {
            controller_.toggleConnectionExpanded(*dataSource);
            return;
        }
        // Held as a persistent index: if the model is reset before the button comes up, it turns
        // invalid, and the move and release handlers fall through to the base class instead of
        // using a stale row.
        pressedHeader_ = index;
        pressPosition_ = event->position().toPoint();
        return;
    }
    // A secondary click only opens its menu: it neither selects a bucket, which would open it, nor
    // clears the selection, which would close the open bucket. The menu acts on the row clicked.
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    // A click on no bucket (the space below the rows, a "Loading" or "No buckets" line) changes
    // nothing: the open bucket and its folder stay.
    if (!index.isValid() || !(index.flags() & Qt::ItemIsSelectable)) {
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

bool SidebarTreeView::event(QEvent* event) {
    // The platform's menu request from the keyboard names no row: the menu is the current row's.
    if (event->type() == QEvent::ContextMenu &&
        static_cast<QContextMenuEvent*>(event)->reason() != QContextMenuEvent::Mouse) {
        // Taken here, the request does not reach the base class, which would turn it into
        // customContextMenuRequested with a position that need not lie on the current row.
        emit keyboardMenuRequested();
        event->accept();
        return true;
    }
    return QTreeView::event(event);
}

void SidebarTreeView::keyboardSearch(const QString& search) {
    // The flag lets selectionCommand() recognise the calls made while the base class searches, as
    // they need not come with a key it could test. It must be lowered again, or later clicks would
    // no longer select.
    searching_ = true;
    QTreeView::keyboardSearch(search);
    searching_ = false;
}

// Does for the keyboard's row what a click does. A bucket is selected, and the selection change
// that follows leads SidebarView to pass it to the controller; a header gets the same call as a
// tap. On a row that is neither, nothing happens.
void SidebarTreeView::openCurrentRow() {
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return;
    if (model_.bucketAt(current)) {
        // A direct select() does not pass through selectionCommand(), so the replacing flag is set
        // by hand; otherwise selected buckets hidden by the filter would stay in the new
        // selection.
        replacingSelection_ = true;
        selectionModel()->select(current, QItemSelectionModel::ClearAndSelect);
        return;
    }
    if (!current.parent().isValid())
        if (const DataSource* dataSource = model_.connectionAt(current))
            controller_.handleConnectionHeaderTap(*dataSource);
}

QItemSelectionModel::SelectionFlags SidebarTreeView::selectionCommand(const QModelIndex& index,
                                                                      const QEvent* event) const {
    // Plain arrow and paging keys, and typing a name, move the keyboard's row only: the selection opens
    // buckets, and a bucket opens with Return or Space, not on the way past it. Shift still extends the
    // selection.
    if (searching_)
        return QItemSelectionModel::NoUpdate;
    if (event && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            if (!(modifiers & Qt::ShiftModifier))
                return QItemSelectionModel::NoUpdate;
            break;
        default:
            break;
        }
    }
    const auto command = QTreeView::selectionCommand(index, event);
    // A plain click yields ClearAndSelect, which contains Clear, so the flag becomes true;
    // Ctrl+click toggles and Shift+click extends, both without Clear, so it becomes false. The
    // NoUpdate returns above leave it as it was, since they change no selection.
    replacingSelection_ = command.testFlag(QItemSelectionModel::Clear);
    return command;
}

bool SidebarTreeView::takeReplacingSelection() {
    // Reading the flag also lowers it, so one replacing click is not counted again for a later
    // selection change.
    return std::exchange(replacingSelection_, false);
}

void SidebarTreeView::mouseMoveEvent(QMouseEvent* event) {
    // A held header becomes a drag once the pointer has gone the platform's start distance, so a
    // slightly shaky click is still a tap. With a distance of 10, moving 6 across and 4 down
    // starts the drag, 5 and 4 does not.
    if (pressedHeader_.isValid() && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - pressPosition_).manhattanLength() >=
            QApplication::startDragDistance()) {
        const DataSource dataSource = *model_.connectionAt(pressedHeader_);
        // Cleared before exec(), which runs its own event loop until the drop: the release that
        // ends the drag must not count as a tap on the header.
        pressedHeader_ = QPersistentModelIndex();
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setText(controller_.connectionRowDragItem(dataSource));
        drag->setMimeData(data);
        drag->exec(Qt::MoveAction | Qt::CopyAction);
        return;
    }
    QTreeView::mouseMoveEvent(event);
}

void SidebarTreeView::mouseReleaseEvent(QMouseEvent* event) {
    if (pressedHeader_.isValid()) {
        // The connection is copied and the pressed row forgotten before the call, because the tap
        // may lead to a model reset that neither a pointer into the model nor the index would
        // outlive.
        const DataSource dataSource = *model_.connectionAt(pressedHeader_);
        pressedHeader_ = QPersistentModelIndex();
        controller_.handleConnectionHeaderTap(dataSource);
        return;
    }
    QTreeView::mouseReleaseEvent(event);
}

void SidebarTreeView::keyPressEvent(QKeyEvent* event) {
    // Escape keeps the open bucket and its folder: it is no way to close a bucket.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    if (isContextMenuKey(*event)) {
        emit keyboardMenuRequested();
        event->accept();
        return;
    }
    // The Enter key of the keypad carries KeypadModifier; without the mask the comparison with
    // NoModifier would fail and that key would not open the row.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
        modifiers == Qt::NoModifier) {
        openCurrentRow();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void SidebarTreeView::dragMoveEvent(QDragMoveEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    const DataSource* target =
        index.isValid() && !index.parent().isValid() ? model_.connectionAt(index) : nullptr;
    // The old highlight is cleared before the new one is set, so moving from one header to the
    // next leaves a single target; over a bucket or empty space there is no target and the loop
    // clears them all. A drag with text is accepted here, and whether the text fits is left to the
    // drop.
    for (const DataSource& dataSource : controller_.viewModel().dataSources())
        if (!target || dataSource.id != target->id)
            controller_.setConnectionDropTargeted(dataSource, false);
    if (target && event->mimeData()->hasText()) {
        controller_.setConnectionDropTargeted(*target, true);
        event->acceptProposedAction();
        return;
    }
    event->ignore();
}

void SidebarTreeView::dragLeaveEvent(QDragLeaveEvent* event) {
    if (const auto id = controller_.targetedDataSourceId())
        for (const DataSource& dataSource : controller_.viewModel().dataSources())
            if (dataSource.id == *id)
                controller_.setConnectionDropTargeted(dataSource, false);
    QTreeView::dragLeaveEvent(event);
}

void SidebarTreeView::dropEvent(QDropEvent* event) {
    // Row -1 with the header as parent means a drop on the header itself, not between its
    // children. The model decides whether the payload fits; a refused drop, or one beside a
    // header, is still reported to the controller, with nullopt in place of a payload.
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && !index.parent().isValid() &&
        model_.dropMimeData(event->mimeData(), event->dropAction(), -1, 0, index)) {
        event->acceptProposedAction();
        return;
    }
    controller_.connectionRowDrop(std::nullopt, DataSource{});
    event->ignore();
}

// Column

SidebarView::SidebarView(SidebarController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("sidebar"));
    setMinimumWidth(240);
    setMaximumWidth(400);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    addWorkspaceSwitcher(layout);

    filterRow_ = new QWidget(this);
    auto* filterLayout = new QHBoxLayout(filterRow_);
    filterLayout->setContentsMargins(16, 8, 16, 8);
    searchField_ = new SidebarSearchField(filterRow_);
    filterLayout->addWidget(searchField_);
    layout->addWidget(filterRow_);

    body_ = new QStackedWidget(this);
    auto* empty = new QWidget(body_);
    empty->setObjectName(QStringLiteral("sidebarEmptyState"));
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch();
    auto* emptyIcon = symbolLabel(QStringLiteral("externaldrive.badge.plus"), 40, empty);
    emptyLayout->addWidget(emptyIcon, 0, Qt::AlignHCenter);
    auto* emptyTitle = new QLabel(QStringLiteral("No connections"), empty);
    QFont titleFont = emptyTitle->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    emptyTitle->setFont(titleFont);
    emptyLayout->addWidget(emptyTitle, 0, Qt::AlignHCenter);
    auto* emptyText = new QLabel(QStringLiteral("Add your first S3 connection to get started"), empty);
    emptyText->setWordWrap(true);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyText);
    auto* addButton = new QPushButton(QStringLiteral("Add connection"), empty);
    addButton->setObjectName(QStringLiteral("addConnectionButton"));
    addButton->setDefault(true);
    emptyLayout->addWidget(addButton, 0, Qt::AlignHCenter);
    emptyLayout->addStretch();
    // The order matters: this is page 0 and the tree becomes page 1, the numbers refreshAll()
    // switches between.
    body_->addWidget(empty);

    model_ = new SidebarModel(controller, this);
    tree_ = new SidebarTreeView(controller, *model_, body_);
    body_->addWidget(tree_);
    layout->addWidget(body_, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);
    auto* footer = new QWidget(this);
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(12, 8, 12, 8);
    footerLayout->setSpacing(10);
    auto* addFooter = footerButton(QStringLiteral("plus"), QStringLiteral("Add connection"), footer);
    addFooter->setObjectName(QStringLiteral("addConnectionFooterButton"));
    addFooter->setToolTip(QStringLiteral("Add new connection"));
    footerLayout->addWidget(addFooter);
    footerLayout->addStretch();
    filterToggle_ = footerButton(QStringLiteral("line.3.horizontal.decrease.circle"),
                                 QStringLiteral("Filter buckets"), footer);
    filterToggle_->setObjectName(QStringLiteral("bucketFilterToggle"));
    filterToggle_->setCheckable(true);
    footerLayout->addWidget(filterToggle_);
    layout->addWidget(footer);

    // Gets no key here: syncFilter() sets it at the end of the constructor. The window context
    // makes it work wherever in the window the focus is.
    filterShortcut_ = new QShortcut(this);
    filterShortcut_->setContext(Qt::WindowShortcut);
    connect(filterShortcut_, &QShortcut::activated, &controller, &SidebarController::focusBucketFilter);

    connect(addButton, &QPushButton::clicked, &controller, &SidebarController::addConnectionFromEmptyState);
    connect(addFooter, &QToolButton::clicked, &controller, &SidebarController::addConnectionFromFooter);
    connect(filterToggle_, &QToolButton::clicked, &controller, &SidebarController::toggleBucketFilter);
    // textEdited comes from typing and not from setText(), so the text that syncFilter() writes
    // into the field does not go back to the controller.
    connect(searchField_, &QLineEdit::textEdited, &controller, &SidebarController::setBucketSearchText);
    connect(searchField_, &SidebarSearchField::escapePressed, &controller,
            &SidebarController::closeBucketFilterOnEscape);
    connect(&controller, &SidebarController::filterChanged, this, &SidebarView::syncFilter);
    connect(&controller, &SidebarController::filterFocusRequested, this, [this] {
        searchField_->setFocus(Qt::ShortcutFocusReason);
        searchField_->selectAll();
    });
    // A reset invalidates the tree's indexes, so the current row must be noted before it begins.
    // The tree was given the model earlier and so handles modelReset first, which means
    // refreshAll() fills a tree that has already dropped its old state.
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, &SidebarView::rememberCurrentRow);
    connect(model_, &QAbstractItemModel::modelReset, this, &SidebarView::refreshAll);
    connect(&controller, &SidebarController::selectionChanged, this, &SidebarView::applySelection);
    connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (applying_)
            return;
        // Example: bucket a is selected but hidden by the filter. Ctrl+click on b gives {b} from
        // the visible rows, and a is added back below, so both stay selected. A plain click on b
        // gives {b} and drops a.
        BucketSelection keys;
        for (const QModelIndex& index : tree_->selectionModel()->selectedIndexes())
            if (const S3BucketSummary* bucket = model_->bucketAt(index))
                keys.insert({model_->connectionAt(index)->id, bucket->name});
        // Selected rows that the filter hides stay selected when the input extends the selection; a plain
        // click replaces them too, so the bucket clicked is the one that opens.
        if (!tree_->takeReplacingSelection())
            for (const BucketSelectionKey& key : controller_.selectedBucketItems())
                if (!model_->bucketIndex(key.dataSourceId, key.bucketId).isValid())
                    keys.insert(key);
        controller_.setSelectedBucketItems(std::move(keys));
    });
    // Catches expansion that the tree carried out by itself, such as by an arrow key, and passes
    // it on as a toggle. The guard matters while applyExpansion() runs: opening a section that the
    // controller already counts as expanded would otherwise toggle it to collapsed. The collapsed
    // handler below mirrors this.
    connect(tree_, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (!applying_)
            if (const DataSource* dataSource = model_->connectionAt(index);
                dataSource && !index.parent().isValid())
                controller_.toggleConnectionExpanded(*dataSource);
    });
    connect(tree_, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (!applying_)
            if (const DataSource* dataSource = model_->connectionAt(index);
                dataSource && !index.parent().isValid())
                controller_.toggleConnectionExpanded(*dataSource);
    });
    connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        const QModelIndex index = tree_->indexAt(position);
        if (index.isValid())
            showContextMenu(index, tree_->viewport()->mapToGlobal(position));
    });
    connect(tree_, &SidebarTreeView::keyboardMenuRequested, this, &SidebarView::showKeyboardContextMenu);
    connect(tree_, &SidebarTreeView::issueBadgeClicked, this,
            [this](const DataSource& dataSource, const QRect& badge) {
                controller_.openConnectionIssuePopover(dataSource);
                showIssuePopover(dataSource, badge);
            });
    connect(&controller, &SidebarController::issuePopoverChanged, this, [this] {
        if (!controller_.connectionIssuePopoverDataSourceId() && popover_)
            popover_->close();
    });
    connect(&controller, &SidebarController::createBucketSheetRequested, this,
            [this](const DataSource& dataSource) {
                // Parented to the top-level window, so that open() blocks that whole window and
                // not just the sidebar. The call returns at once, and the sheet deletes itself
                // when closed.
                auto* sheet = new CreateBucketSheet(controller_, dataSource, window());
                sheet->setAttribute(Qt::WA_DeleteOnClose);
                sheet->open();
            });
    connect(&controller, &SidebarController::bucketConfirmationRequested, this,
            &SidebarView::presentConfirmation);
    connect(&controller, &SidebarController::bulkDeleteConfirmationRequested, this,
            &SidebarView::presentBulkDelete);
    connect(&controller.viewModel(), &S3ViewModel::processingChanged, this,
            [this] { setEnabled(!controller_.viewModel().activeMoveBucketName().has_value()); });
    syncFilter();
    refreshAll();
}

SidebarView::~SidebarView() {
    // The popover goes first, while the view still answers the controller's signals it causes.
    disconnect(&controller_, nullptr, this, nullptr);
    // The popover's destroyed signal still reaches the controller, because that connection has the
    // controller as its receiver, while the disconnect above covers signals from the controller to
    // this view. A change the controller reports in answer no longer comes back to a view that is
    // being torn down.
    delete popover_.data();
}

void SidebarView::syncFilter() {
    filterRow_->setVisible(controller_.isBucketFilterVisible());
    const bool visible = controller_.isBucketFilterVisible();
    const QString symbol = visible ? QStringLiteral("line.3.horizontal.decrease.circle.fill")
                                   : QStringLiteral("line.3.horizontal.decrease.circle");
    filterToggle_->setProperty("symbolName", symbol);
    filterToggle_->setChecked(visible);
    filterToggle_->setToolTip(visible ? QStringLiteral("Hide bucket filter")
                                      : QStringLiteral("Show bucket filter"));
    // setText() moves the cursor to the end, so it is skipped when the text already matches;
    // otherwise typing in the middle of the filter could throw the cursor to the end.
    if (searchField_->text() != controller_.bucketSearchText())
        searchField_->setText(controller_.bucketSearchText());
    // The shortcut works while the field is hidden too: it shows the field and puts the cursor in it.
    Shortcut shortcut = ShortcutsSettings::defaultShortcuts().filterBuckets;
    if (controller_.viewModel().settingsManager())
        shortcut = controller_.viewModel().settingsManager()->settings().shortcuts.filterBuckets;
    if (filterShortcut_->key() != shortcut.keySequence())
        filterShortcut_->setKey(shortcut.keySequence());
    // The earlier state is kept to catch the step from hidden to shown. Placeholder and focus are
    // set at that step alone; a call while the field stays visible leaves the focus where the user
    // put it.
    const bool wasShown = filterShown_;
    filterShown_ = visible;
    if (visible && !wasShown) {
        // A newly shown field: current placeholder, focused, text not selected.
        searchField_->setPlaceholderText(controller_.filterPlaceholder());
        searchField_->setFocus(Qt::OtherFocusReason);
    }
}

// The order counts: a reset tree starts with its sections closed and nothing selected, so
// expansion and selection are rebuilt first, and restoreCurrentRow() comes last because it falls
// back on the selected rows.
void SidebarView::refreshAll() {
    body_->setCurrentIndex(controller_.viewModel().dataSources().empty() ? 0 : 1);
    applyExpansion();
    applySelection();
    restoreCurrentRow();
}

void SidebarView::rememberCurrentRow() {
    const QModelIndex current = tree_->currentIndex();
    if (!current.isValid()) {
        currentRow_.reset();
        return;
    }
    // Ids and names outlast a reset, indexes do not. A row without a bucket gets an empty name,
    // which restoreCurrentRow() reads as the connection's header.
    currentRow_ = RowKey{current.data(SidebarModel::DataSourceIdRole).toString(),
                         model_->bucketAt(current) ? current.data(SidebarModel::BucketNameRole).toString()
                                                   : QString()};
}

// Walks the headers to the noted connection, then its children to the noted bucket. If the bucket
// is gone or filtered out, row stays invalid and the first selected row takes its place; with
// nothing selected either, the current row is left as it is.
void SidebarView::restoreCurrentRow() {
    QModelIndex row;
    if (currentRow_) {
        for (int section = 0; section < model_->rowCount() && !row.isValid(); ++section) {
            const QModelIndex header = model_->index(section, 0);
            if (header.data(SidebarModel::DataSourceIdRole).toString() != currentRow_->dataSourceId)
                continue;
            if (currentRow_->bucketName.isEmpty()) {
                row = header;
                break;
            }
            for (int child = 0; child < model_->rowCount(header); ++child) {
                const QModelIndex bucket = model_->index(child, 0, header);
                if (model_->bucketAt(bucket) &&
                    bucket.data(SidebarModel::BucketNameRole).toString() == currentRow_->bucketName) {
                    row = bucket;
                    break;
                }
            }
        }
    }
    if (!row.isValid()) {
        const QModelIndexList selected = tree_->selectionModel()->selectedIndexes();
        if (!selected.isEmpty())
            row = selected.front();
    }
    if (row.isValid() && row != tree_->currentIndex()) {
        applying_ = true;
        // NoUpdate moves the keyboard's row without selecting it, since selecting a bucket opens
        // it. The guard keeps signals the move may set off from passing for user input.
        tree_->selectionModel()->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
        applying_ = false;
    }
}

// The controller knows which sections are open and the tree follows. setExpanded() emits the same
// signals as a user's action, which is why the flag is up for the whole loop.
void SidebarView::applyExpansion() {
    applying_ = true;
    for (int row = 0; row < model_->rowCount(); ++row) {
        const QModelIndex index = model_->index(row, 0);
        tree_->setExpanded(index, controller_.isConnectionExpanded(*model_->connectionAt(index)));
    }
    applying_ = false;
}

// Builds the selection in one piece, so the tree goes from the old to the new in a single step.
// Buckets the filter hides have no index and are passed over, yet they stay selected in the
// controller; an empty set clears the tree's selection.
void SidebarView::applySelection() {
    applying_ = true;
    QItemSelection selection;
    for (const BucketSelectionKey& key : controller_.selectedBucketItems())
        if (const QModelIndex index = model_->bucketIndex(key.dataSourceId, key.bucketId); index.isValid())
            selection.select(index, index);
    tree_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    applying_ = false;
}

MenuDescription SidebarView::contextMenuDescription(const QModelIndex& index) {
    const DataSource* dataSource = model_->connectionAt(index);
    if (!dataSource)
        return {};
    if (!index.parent().isValid())
        return controller_.connectionContextMenu(*dataSource);
    if (const S3BucketSummary* bucket = model_->bucketAt(index))
        return controller_.bucketContextMenu(*bucket, *dataSource);
    return {};
}

// Returns the menu, or null when the description is empty, as for a row that is neither a
// connection nor a bucket. popup() does not wait for a choice, and the menu deletes itself on
// closing.
QMenu* SidebarView::showContextMenu(const QModelIndex& index, const QPoint& globalPosition) {
    const MenuDescription description = contextMenuDescription(index);
    if (description.empty())
        return nullptr;
    QMenu* menu = buildMenu(description, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
    return menu;
}

QMenu* SidebarView::showKeyboardContextMenu() {
    // The menu key may come as a key and as the platform's menu request both: one menu is enough.
    if (keyboardMenu_ && keyboardMenu_->isVisible())
        return keyboardMenu_;
    QModelIndex row = tree_->currentIndex();
    if (!row.isValid()) {
        const QModelIndexList selected = tree_->selectionModel()->selectedIndexes();
        if (selected.isEmpty())
            return nullptr;
        row = selected.front();
    }
    keyboardMenu_ = showContextMenu(row, keyboardMenuPosition(*tree_, row));
    return keyboardMenu_;
}

// Builds the popover afresh for one connection and places it beside the badge. An older popover is
// closed first, but deletion on close is deferred, so its destroyed signal can arrive when the new
// one is already showing.
void SidebarView::showIssuePopover(const DataSource& dataSource, const QRect& badge) {
    if (popover_)
        popover_->close();
    auto* popover = new QFrame(this, Qt::Popup);
    popover->setObjectName(QStringLiteral("connectionIssuePopover"));
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->setFrameShape(QFrame::StyledPanel);
    popover->setMinimumWidth(280);
    const ConnectionIssueTexts texts = controller_.connectionIssueTexts(dataSource.id);
    auto* layout = new QVBoxLayout(popover);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 16, popover));
    auto* title = new QLabel(texts.title, popover);
    title->setObjectName(QStringLiteral("issueTitle"));
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    title->setWordWrap(true);
    // Of the 280 pixels, two margins of 12 leave 256 for the text lines; in the title row the icon
    // of 16 and the spacing of 8 take 24 more, leaving 232. The height is worked out after the
    // bold font is set, as that decides where the title wraps.
    title->setFixedWidth(232);
    title->setMinimumHeight(title->heightForWidth(232));
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);
    auto addText = [&](const QString& text, const char* name) {
        auto* label = new QLabel(text, popover);
        label->setObjectName(QString::fromLatin1(name));
        label->setWordWrap(true);
        label->setFixedWidth(256); // wraps inside the popover's width, however long the text
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, secondaryText(palette));
        label->setPalette(palette);
        label->setMinimumHeight(label->heightForWidth(256));
        layout->addWidget(label);
    };
    addText(texts.message, "issueMessage");
    if (texts.suggestedFix)
        addText(*texts.suggestedFix, "issueSuggestedFix");
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* retry = new QPushButton(QStringLiteral("Retry"), popover);
    retry->setObjectName(QStringLiteral("issueRetryButton"));
    retry->setDefault(true);
    retry->setAutoDefault(true);
    auto* edit = new QPushButton(QStringLiteral("Edit connection"), popover);
    edit->setObjectName(QStringLiteral("issueEditButton"));
    auto* details = new QPushButton(QStringLiteral("View details"), popover);
    details->setObjectName(QStringLiteral("issueViewDetailsButton"));
    for (QPushButton* button : {retry, edit, details})
        buttons->addWidget(button);
    buttons->addStretch();
    layout->addLayout(buttons);
    const core::Uuid id = dataSource.id;
    // The button handlers hold copies of the connection, as the reference passed in need not live
    // until a click.
    connect(retry, &QPushButton::clicked, this, [this, dataSource] { controller_.issueRetry(dataSource); });
    connect(edit, &QPushButton::clicked, this,
            [this, dataSource] { controller_.issueEditConnection(dataSource); });
    connect(details, &QPushButton::clicked, this,
            [this, dataSource] { controller_.issueViewDetails(dataSource); });
    // Tells the controller however the popover goes, by a click outside as much as by a button.
    // The id names the connection this popover belonged to, because another may be open by the
    // time the signal comes.
    connect(popover, &QObject::destroyed, &controller_,
            [controller = &controller_, id] { controller->dismissConnectionIssuePopover(id); });
    popover->adjustSize();
    // Example: a badge covering x 200 to 215 and y 100 to 115 puts the popover's corner at x = 219
    // and y = 87, just right of the badge and a little above its middle.
    popover->move(badge.right() + 4, badge.center().y() - 20);
    popover_ = popover;
    popover->show();
    retry->setFocus();
}

void SidebarView::presentConfirmation(SidebarController::ConfirmationKind kind,
                                      const BucketActionTarget& target, std::optional<std::int64_t> count,
                                      const QString& note) {
    auto* dialog = new BucketConfirmationDialog(kind, target.bucket.name, count, note,
                                                controller_.viewModel(), window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // finished comes for accepting, cancelling and Escape alike, so the controller gets an answer
    // in each case, with false for anything but acceptance. The kind, target and count are copied,
    // since the answer comes after this function has returned.
    connect(dialog, &QDialog::finished, this, [this, kind, target, count](int result) {
        controller_.answerBucketConfirmation(kind, target, count, result == QDialog::Accepted);
    });
    dialog->open();
}

void SidebarView::presentBulkDelete() {
    auto* alert =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete buckets"),
                        SidebarController::bulkDeleteMessage(controller_.bulkBucketDeleteTargets().size()),
                        QMessageBox::NoButton, window());
    alert->setObjectName(QStringLiteral("bulkBucketDeleteAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* remove = alert->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    alert->addButton(QMessageBox::Cancel);
    alert->setDefaultButton(remove);
    // The clicked button is compared and the result number ignored, so Escape or closing the alert
    // ends in the cancel branch like the Cancel button. The deletion takes no list from here: it
    // works from the controller's own targets.
    connect(alert, &QMessageBox::finished, this, [this, alert, remove](int) {
        if (alert->clickedButton() == remove)
            controller_.confirmBulkDelete();
        else
            controller_.cancelBulkDelete();
    });
    alert->open();
}

// Workspaces

void SidebarView::addWorkspaceSwitcher(QVBoxLayout* layout) {
    // The container holds the switcher and its divider, so hiding one widget hides both and leaves
    // no stray line above the filter.
    workspaceRow_ = new QWidget(this);
    workspaceRow_->setObjectName(QStringLiteral("workspaceSwitcherRow"));
    auto* rowLayout = new QVBoxLayout(workspaceRow_);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    auto* inset = new QHBoxLayout;
    inset->setContentsMargins(16, 8, 16, 8);
    workspaceSwitcher_ = new WorkspaceSwitcher(controller_.viewModel(), workspaceRow_);
    inset->addWidget(workspaceSwitcher_);
    rowLayout->addLayout(inset);
    auto* divider = new QFrame(workspaceRow_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    rowLayout->addWidget(divider);
    layout->addWidget(workspaceRow_);
    // The switcher and its divider follow the setting; it is on when no settings are kept.
    AppSettingsManager* settings = controller_.viewModel().settingsManager();
    const auto apply = [this, settings] {
        workspaceRow_->setVisible(!settings || settings->settings().general.showWorkspaceSwitcher);
    };
    if (settings)
        connect(settings, &AppSettingsManager::settingsChanged, this, apply);
    // settingsChanged reports later changes, so the starting visibility is set here, with or
    // without settings.
    apply();
}

} // namespace ferrowyn
