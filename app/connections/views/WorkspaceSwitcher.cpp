/*
 * Shows the current workspace's icon and name in a rounded control and opens a menu below it to
 * switch or manage workspaces. The view model's dataSourcesChanged signal drives refreshLabel(),
 * which stores the full name and has elideName() cut it to the width. A left click or an opening
 * key leads to popUp(), and the menu entries call switchWorkspace() or openManager(). Choosing an
 * entry does not set the label itself: that follows when the signal arrives.
 */
#include "app/connections/views/WorkspaceSwitcher.h"

#include "app/browser/S3ViewModel.h"
#include "app/connections/views/WorkspaceIcon.h"
#include "app/connections/views/WorkspaceManagerView.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace ferrowyn {

namespace {

QIcon chevronIcon() {
    for (const char* name : {"pan-down-symbolic", "go-down-symbolic", "go-down"})
        if (QIcon::hasThemeIcon(QString::fromLatin1(name)))
            return QIcon::fromTheme(QString::fromLatin1(name));
    return {};
}

} // namespace

WorkspaceSwitcher::WorkspaceSwitcher(S3ViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    setObjectName(QStringLiteral("workspaceSwitcher"));
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Workspace"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(8);
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("workspaceSwitcherIcon"));
    icon_->setFixedWidth(16);
    icon_->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon_);
    name_ = new QLabel(this);
    name_->setObjectName(QStringLiteral("workspaceSwitcherName"));
    name_->setTextFormat(Qt::PlainText);
    name_->setMinimumWidth(20);
    // The name does not ask for width, so a long one cannot widen the control; with the minimum of
    // 20 and the stretch factor it takes what the icon and chevron leave.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont font = name_->font();
    font.setWeight(QFont::Medium);
    name_->setFont(font);
    layout->addWidget(name_, 1);
    chevron_ = new QLabel(this);
    chevron_->setProperty("symbolName", QStringLiteral("chevron.up.chevron.down"));
    chevron_->setPixmap(chevronIcon().pixmap(QSize(10, 10)));
    chevron_->setEnabled(false); // drawn in the secondary style
    layout->addWidget(chevron_);
    connect(&viewModel_, &S3ViewModel::dataSourcesChanged, this, &WorkspaceSwitcher::refreshLabel);
    refreshLabel();
}

QString WorkspaceSwitcher::labelText() const {
    return fullName_;
}

// Both branches set the icon's visibility and the text role, so neither state leaves traces when
// the other follows.
void WorkspaceSwitcher::refreshLabel() {
    const auto& current = viewModel_.currentWorkspace();
    if (current) {
        const QString symbol = QString::fromStdString(current->icon);
        icon_->setProperty("symbolName", symbol);
        icon_->setPixmap(workspaceIcon(symbol, palette().color(QPalette::Highlight)).pixmap(QSize(16, 16)));
        icon_->show();
        fullName_ = QString::fromStdString(current->name);
        name_->setForegroundRole(QPalette::WindowText);
    } else {
        icon_->hide();
        fullName_ = QStringLiteral("Select workspace");
        name_->setForegroundRole(QPalette::PlaceholderText);
    }
    setToolTip(fullName_);
    elideName();
}

void WorkspaceSwitcher::elideName() {
    // One line: a long name ends in an ellipsis and the chevron keeps its place at the trailing edge.
    name_->setText(name_->fontMetrics().elidedText(fullName_, Qt::ElideRight, std::max(0, name_->width())));
}

// The name is cut again from fullName_, so letters come back when the control widens.
void WorkspaceSwitcher::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elideName();
}

void WorkspaceSwitcher::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(hasFocus() || (menu_ && menu_->isVisible()) ? 0.16f : 0.1f);
    QPainterPath shape;
    // Inset by half a pixel on each side: a 200 × 30 control gets a shape of 199 × 29 starting at
    // (0.5, 0.5).
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.fillPath(shape, fill);
}

QMenu* WorkspaceSwitcher::buildMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("workspaceSwitcherMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSection(QStringLiteral("Workspaces"));
    const auto& current = viewModel_.currentWorkspace();
    const QColor accent = palette().color(QPalette::Highlight);
    for (const Workspace& workspace : viewModel_.workspaces()) {
        const QString symbol = QString::fromStdString(workspace.icon);
        const bool isCurrent = current && current->id == workspace.id;
        // The check mark follows the name, in the column a menu keeps for trailing texts: a checkable
        // item would draw the workspace's icon sunken instead.
        QString text = QString::fromStdString(workspace.name);
        // In a menu text a tab starts the trailing column and an ampersand marks a mnemonic, so a
        // name such as R&D becomes R&&D and shows as typed. This must come before the check mark
        // is added, or its tab would be replaced as well.
        text.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('&'), QStringLiteral("&&"));
        if (isCurrent)
            text += QStringLiteral("\t\u2713");
        QAction* action = menu->addAction(workspaceIcon(symbol, accent), text);
        action->setProperty("symbolName", symbol);
        action->setProperty("workspaceId", QString::fromStdString(workspace.id.toString()));
        action->setProperty("isCurrentWorkspace", isCurrent);
        const core::Uuid id = workspace.id;
        connect(action, &QAction::triggered, this, [this, id] {
            // The list as it stands when chosen: the workspace may have changed while the menu was open.
            for (const Workspace& w : viewModel_.workspaces())
                if (w.id == id) {
                    // Returning at once keeps the loop from going on over a list the switch may
                    // have altered. If the workspace has gone, nothing happens.
                    viewModel_.switchWorkspace(w);
                    return;
                }
        });
    }
    menu->addSeparator();
    // The icon is asked for as gear, which has theme candidates; gearshape, kept as the property,
    // has none and would give the folder.
    QAction* configure = menu->addAction(workspaceIcon(QStringLiteral("gear"), palette().color(QPalette::WindowText)), QStringLiteral("Configure..."));
    configure->setObjectName(QStringLiteral("configureWorkspacesAction"));
    configure->setProperty("symbolName", QStringLiteral("gearshape"));
    connect(configure, &QAction::triggered, this, [this] {
        viewModel_.recordEvent("workspace.manage_open");
        openManager();
    });
    return menu;
}

void WorkspaceSwitcher::popUp() {
    if (menu_)
        menu_->close();
    menu_ = buildMenu();
    menu_->setMinimumWidth(width());
    // update() only schedules a repaint, so it is drawn once the menu has hidden, and the fill
    // returns to the lighter shade unless the control has focus.
    connect(menu_, &QMenu::aboutToHide, this, qOverload<>(&QWidget::update));
    menu_->popup(mapToGlobal(QPoint(0, height() + 2)));
    // popup() does not wait for a choice, so this repaint runs while the menu is open and darkens
    // the fill.
    update();
}

void WorkspaceSwitcher::openManager() {
    if (manager_)
        return;
    auto* manager = new WorkspaceManagerView(viewModel_, window());
    manager->setAttribute(Qt::WA_DeleteOnClose);
    manager_ = manager;
    // Deletion on close is deferred, so the pointer is cleared here to let the next openManager()
    // call pass the guard.
    connect(manager, &QDialog::finished, this, [this] { manager_ = nullptr; });
    manager->open();
}

void WorkspaceSwitcher::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        popUp();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

// Keys that do not open the menu go to the base class, which leaves them for the parent widget.
void WorkspaceSwitcher::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Down:
        popUp();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace ferrowyn
