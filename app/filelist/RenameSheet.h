#pragma once

#include "app/filelist/FlowSheet.h"

#include <QLineEdit>

#include <functional>
#include <string_view>

class QLabel;
class QProgressBar;
class QPushButton;

namespace ferrowyn {

// The name field of the rename sheet: the first time it is shown enabled it selects the base name
// (before the last ".", the whole name for folders and dot-files), and Return runs `onSubmit` only,
// never reaching the dialog's default button.
class FilenameTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit FilenameTextField(QWidget* parent = nullptr);

    void setIsFolder(bool isFolder) { isFolder_ = isFolder; }
    void setOnSubmit(std::function<void()> onSubmit) { onSubmit_ = std::move(onSubmit); }
    bool didSelectInitialRange() const { return didSelectInitialRange_; }
    // The length, in UTF-16 units, of the first selection of a name.
    static int initialSelectionLength(const QString& name, bool isFolder);
    // Makes the first selection once, when the field is enabled and in a shown window.
    void selectInitialRange();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool isFolder_ = false;
    bool didSelectInitialRange_ = false;
    std::function<void()> onSubmit_;
};

// The window-modal sheet in which a file or folder gets a new name. A pure view: the flow sets the
// texts, the state flags and the actions; the typed text goes back through `textChanged`.
class RenameSheet : public FlowSheet {
    Q_OBJECT
public:
    RenameSheet(Action cancel, Action confirm, EventRecorder recordEvent, QWidget* parent = nullptr);

    // Applies the flow's state: texts, the typed name, and the two flags.
    void update(const QString& title, const QString& message, const QString& name, bool isFolder,
                bool isRenaming, bool isPrimaryDisabled);

    FilenameTextField* nameField() const { return field_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* confirmButton() const { return confirm_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* messageLabel() const { return message_; }

signals:
    void nameEdited(const QString& name);

private:
    void submitFromField();

    bool isRenaming_ = false;
    bool isPrimaryDisabled_ = true;
    QLabel* title_;
    QLabel* message_;
    FilenameTextField* field_;
    QPushButton* cancel_;
    QPushButton* confirm_;
    QProgressBar* spinner_;
};

} // namespace ferrowyn
