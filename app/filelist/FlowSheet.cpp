/*
 * Routes a sheet's confirm and cancel to the flow's actions, recording the event before the action
 * runs. A cancel by itself leaves the sheet open until finish() is called.
 */
#include "app/filelist/FlowSheet.h"

#include <QPushButton>

namespace ferrowyn {

FlowSheet::FlowSheet(std::string event, Action cancel, Action confirm, EventRecorder recordEvent,
                     QWidget* parent)
    : QDialog(parent), event_(std::move(event)), cancelAction_(std::move(cancel)),
      confirmAction_(std::move(confirm)), recordEvent_(std::move(recordEvent)) {
    setWindowModality(Qt::WindowModal);
}

void FlowSheet::pressConfirm(const QPushButton& button) {
    if (!button.isEnabled())
        return;
    if (recordEvent_)
        recordEvent_(event_ + "_confirm");
    runConfirm();
}

void FlowSheet::runConfirm() {
    if (confirmAction_)
        confirmAction_();
}

void FlowSheet::reject() {
    if (finishing_) {
        QDialog::reject();
        return;
    }
    if (recordEvent_)
        recordEvent_(event_ + "_cancel");
    if (cancelAction_)
        cancelAction_();
}

void FlowSheet::finish() {
    // The flag must be set while QDialog::reject() runs, so that a reject() arriving during the
    // close goes through instead of running the cancel action.
    finishing_ = true;
    QDialog::reject();
    finishing_ = false;
}

} // namespace ferrowyn
