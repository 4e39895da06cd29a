#pragma once

#include <QCoreApplication>
#include <QDialog>
#include <QMetaObject>
#include <QPointer>

#include <coroutine>
#include <memory>

namespace ferrowyn {

// Awaits the end of a dialog shown with open(): the awaiting flow resumes from the event loop with the
// dialog's result once it is finished, or with QDialog::Rejected when the dialog is destroyed first. No
// event loop is nested: the flow simply waits, as for a reply.
class DialogEnd {
public:
    explicit DialogEnd(QDialog* dialog) : dialog_(dialog) {}

    bool await_ready() const noexcept { return !dialog_; }
    void await_suspend(std::coroutine_handle<> waiting) {
        auto state = std::make_shared<State>();
        state->waiting = waiting;
        state->result = &result_;
        QDialog* dialog = dialog_.data();
        // Resumed from the event loop, not from inside the dialog's own done() or destructor.
        auto resume = [state](int result) {
            if (state->resumed)
                return;
            state->resumed = true;
            *state->result = result;
            QMetaObject::invokeMethod(qApp, [state] { state->waiting.resume(); }, Qt::QueuedConnection);
        };
        QObject::connect(dialog, &QDialog::finished, dialog, resume);
        QObject::connect(dialog, &QObject::destroyed, qApp, [resume] { resume(QDialog::Rejected); });
    }
    int await_resume() const noexcept { return result_; }

private:
    struct State {
        std::coroutine_handle<> waiting;
        int* result = nullptr;
        bool resumed = false;
    };
    QPointer<QDialog> dialog_;
    int result_ = QDialog::Rejected;
};

} // namespace ferrowyn
