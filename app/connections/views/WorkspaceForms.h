#pragma once

#include "app/model/Workspace.h"

#include <QDialog>
#include <QString>

#include <map>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace ferrowyn {

class S3ViewModel;

// The layout the create and edit forms share: a title, the name field, the grid of icon cells and the
// button row. The primary button is enabled while the name holds a character; Return reaches it
// through the dialog's default button, so one Return acts once. Closing the form any other way than
// the primary button is Cancel.
class WorkspaceFormView : public QDialog {
    Q_OBJECT
public:
    const QString& name() const { return name_; }
    const QString& selectedIcon() const { return selectedIcon_; }
    QLineEdit* nameField() const { return nameField_; }
    QPushButton* primaryButton() const { return primary_; }
    QPushButton* cancelButton() const { return cancel_; }
    // The icon cell of a symbol, or none for a symbol the list does not hold.
    QToolButton* iconCell(const QString& symbolName) const;

    void reject() override;

protected:
    WorkspaceFormView(S3ViewModel& viewModel, const QString& title, const QString& primaryTitle,
                      const char* cancelEvent, QString name, QString icon, QWidget* parent);
    virtual void performPrimaryAction() = 0;
    S3ViewModel& viewModel() const { return viewModel_; }

private:
    void selectIcon(const QString& symbolName);
    void refreshCells();
    void submit();

    S3ViewModel& viewModel_;
    const char* cancelEvent_;
    QString name_;
    QString selectedIcon_;
    QLineEdit* nameField_ = nullptr;
    QPushButton* primary_ = nullptr;
    QPushButton* cancel_ = nullptr;
    std::map<QString, QToolButton*> cells_;
    bool submitted_ = false;
};

// Creates a workspace: the name as typed and the chosen icon, without a colour; it is appended to
// the list and does not become current.
class AddWorkspaceView : public WorkspaceFormView {
    Q_OBJECT
public:
    explicit AddWorkspaceView(S3ViewModel& viewModel, QWidget* parent = nullptr);

protected:
    void performPrimaryAction() override;
};

// Renames a workspace and changes its icon; its id, colour and creation date stay.
class EditWorkspaceView : public WorkspaceFormView {
    Q_OBJECT
public:
    EditWorkspaceView(S3ViewModel& viewModel, Workspace workspace, QWidget* parent = nullptr);
    const Workspace& workspace() const { return workspace_; }

protected:
    void performPrimaryAction() override;

private:
    Workspace workspace_;
};

} // namespace ferrowyn
