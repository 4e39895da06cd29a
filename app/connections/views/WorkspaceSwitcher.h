#pragma once

#include "app/connections/views/WorkspaceManagerView.h"

#include <QMenu>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace ferrowyn {

class S3ViewModel;

// The compact menu at the top of the sidebar: it shows the current workspace, switches to another one
// and opens the workspace manager, which is reached only from here.
class WorkspaceSwitcher : public QWidget {
    Q_OBJECT
public:
    explicit WorkspaceSwitcher(S3ViewModel& viewModel, QWidget* parent = nullptr);

    // The menu as it would open now: the "Workspaces" section, a divider and "Configure...".
    QMenu* buildMenu();
    // Opens the menu below the label.
    void popUp();
    QMenu* openMenu() const { return menu_; }
    WorkspaceManagerView* manager() const { return manager_; }
    bool isShowingManager() const { return manager_ != nullptr; }
    QString labelText() const;

    void openManager();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshLabel();
    void elideName();

    S3ViewModel& viewModel_;
    QLabel* icon_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* chevron_ = nullptr;
    QString fullName_;
    QPointer<QMenu> menu_;
    QPointer<WorkspaceManagerView> manager_;
};

} // namespace ferrowyn
