#pragma once

#include "app/connections/views/WorkspaceForms.h"
#include "app/model/Workspace.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>

#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace ferrowyn {

class S3ViewModel;

// The sheet that lists every workspace and creates, edits and removes them through the view model's
// workspace operations. It presents one thing at a time over itself: the create form, the edit form
// of one workspace, or the delete confirmation of one workspace.
class WorkspaceManagerView : public QDialog {
    Q_OBJECT
public:
    explicit WorkspaceManagerView(S3ViewModel& viewModel, QWidget* parent = nullptr);

    // One row per workspace, in list order; each carries the workspace id as "workspaceId".
    QList<QWidget*> rows() const;
    QWidget* rowOf(const core::Uuid& id) const;
    // What the manager presents now, if anything.
    WorkspaceFormView* presentedForm() const { return form_; }
    QMessageBox* deleteConfirmation() const { return confirmation_; }
    const std::optional<Workspace>& workspaceToDelete() const { return workspaceToDelete_; }

    void presentAddWorkspace();
    void presentEditWorkspace(const Workspace& workspace);
    void presentDeleteConfirmation(const Workspace& workspace);

private:
    void rebuildRows();
    QWidget* makeRow(const Workspace& workspace, bool isCurrent, bool removable);
    void presentForm(WorkspaceFormView* form);

    S3ViewModel& viewModel_;
    QWidget* rowsHolder_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QPointer<WorkspaceFormView> form_;
    QPointer<QMessageBox> confirmation_;
    std::optional<Workspace> workspaceToDelete_;
    std::vector<std::string> shownRows_;
};

} // namespace ferrowyn
