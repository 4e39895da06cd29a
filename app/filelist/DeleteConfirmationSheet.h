#pragma once

#include "app/filelist/FlowSheet.h"

#include <functional>
#include <string_view>

class QLabel;
class QPushButton;
class QProgressBar;
class QWidget;

namespace ferrowyn {

// The window-modal sheet confirming a deletion; while the deletion runs it shows its progress and a
// Stop button. A pure view: the flow sets the texts and the running state and supplies the actions.
// Every way of closing it (Cancel, Stop, Escape, the window's close) goes through `cancel`.
class DeleteConfirmationSheet : public FlowSheet {
    Q_OBJECT
public:
    DeleteConfirmationSheet(QString title, QString message, bool isRecoverable, Action cancel, Action confirm,
                            EventRecorder recordEvent, QWidget* parent = nullptr);

    void setDeleting(bool deleting);
    void setMessage(const QString& message);
    bool isDeleting() const { return isDeleting_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* confirmButton() const { return confirm_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* messageLabel() const { return message_; }
    QWidget* recoverableNote() const { return note_; }

private:
    void fitMessage();

    bool isDeleting_ = false;
    QLabel* title_;
    QLabel* message_;
    QWidget* note_ = nullptr;
    QPushButton* cancel_;
    QPushButton* confirm_;
    QProgressBar* spinner_;
};

} // namespace ferrowyn
