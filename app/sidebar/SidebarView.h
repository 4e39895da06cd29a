#pragma once

#include "app/sidebar/SidebarController.h"

#include <QLineEdit>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QWidget>

class QPushButton;
class QShortcut;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace ferrowyn {

class SidebarModel;
class WorkspaceSwitcher;

// The bucket filter: the filter symbol inside, focus on demand, and Escape that first clears the text
// and only then reports an escape.
class SidebarSearchField : public QLineEdit {
    Q_OBJECT
public:
    explicit SidebarSearchField(QWidget* parent = nullptr);
signals:
    void escapePressed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Draws connection headers (name, issue badge, pin mark, drop highlight) and bucket rows (drive icon,
// name, pin mark; dimmed when hidden).
class SidebarRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Where a connection header draws its issue badge.
    static QRect badgeRect(const QRect& rowRect, bool pinned);
};

// The tree of sections and rows: header clicks, badge clicks, header drags, Escape.
class SidebarTreeView : public QTreeView {
    Q_OBJECT
public:
    SidebarTreeView(SidebarController& controller, SidebarModel& model, QWidget* parent = nullptr);
    // Whether the selection change being reported came from input that replaces the selection (a plain
    // click, a plain arrow key) rather than one that extends it; asking forgets it.
    bool takeReplacingSelection();
    // Return, Enter or Space on the current row: a bucket opens (it alone is selected), a connection
    // header acts as a click on it.
    void openCurrentRow();
    // Typing a name moves the keyboard's row to it, as the arrows do: it opens nothing.
    void keyboardSearch(const QString& search) override;
signals:
    void issueBadgeClicked(const DataSource& dataSource, const QRect& badge);
    // The menu key, Shift+F10 or the platform's menu request from the keyboard.
    void keyboardMenuRequested();

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    SidebarController& controller_;
    SidebarModel& model_;
    QPoint pressPosition_;
    QPersistentModelIndex pressedHeader_;
    mutable bool replacingSelection_ = false;
    bool searching_ = false;
};

// The sidebar column: filter, sections of buckets (or the empty state), footer; it presents the
// sidebar's own sheets and alerts window-modally.
class SidebarView : public QWidget {
    Q_OBJECT
public:
    explicit SidebarView(SidebarController& controller, QWidget* parent = nullptr);
    ~SidebarView() override;

    SidebarController& controller() const { return controller_; }
    SidebarModel& model() const { return *model_; }
    SidebarTreeView* treeView() const { return tree_; }
    SidebarSearchField* searchField() const { return searchField_; }
    // The menus a secondary click opens, as data and as a QMenu.
    MenuDescription contextMenuDescription(const QModelIndex& index);
    QMenu* showContextMenu(const QModelIndex& index, const QPoint& globalPosition);
    // The menu of the current row (the selection's when that row is selected), below the row.
    QMenu* showKeyboardContextMenu();
    QWidget* issuePopover() const { return popover_; }
    WorkspaceSwitcher* workspaceSwitcher() const { return workspaceSwitcher_; }

private:
    void refreshAll();
    void applyExpansion();
    void applySelection();
    // The keyboard's row: kept across the model's resets, else the open bucket's row.
    void rememberCurrentRow();
    void restoreCurrentRow();
    void syncFilter();
    void showIssuePopover(const DataSource& dataSource, const QRect& badge);
    void presentConfirmation(SidebarController::ConfirmationKind kind, const BucketActionTarget& target,
                             std::optional<std::int64_t> count, const QString& note);
    void presentBulkDelete();
    void addWorkspaceSwitcher(QVBoxLayout* layout);

    SidebarController& controller_;
    SidebarModel* model_ = nullptr;
    SidebarTreeView* tree_ = nullptr;
    SidebarSearchField* searchField_ = nullptr;
    QWidget* filterRow_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QToolButton* filterToggle_ = nullptr;
    QShortcut* filterShortcut_ = nullptr;
    bool filterShown_ = false;
    QPointer<QWidget> popover_;
    QPointer<QMenu> keyboardMenu_;
    struct RowKey {
        QString dataSourceId;
        QString bucketName; // empty for a connection header
    };
    std::optional<RowKey> currentRow_;
    QWidget* workspaceRow_ = nullptr;
    WorkspaceSwitcher* workspaceSwitcher_ = nullptr;
    bool applying_ = false;
};

} // namespace ferrowyn
