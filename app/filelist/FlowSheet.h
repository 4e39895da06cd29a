#pragma once

#include <QDialog>

#include <functional>
#include <string>
#include <string_view>

class QPushButton;

namespace ferrowyn {

// A window-modal sheet owned by a flow: its confirm button and every way of closing it (Cancel or
// Stop, Escape, the window's close) go to the flow's actions, each recorded as "<event>_confirm" or
// "<event>_cancel"; finish() closes it without reporting a cancel (the flow is done).
class FlowSheet : public QDialog {
    Q_OBJECT
public:
    using Action = std::function<void()>;
    using EventRecorder = std::function<void(std::string_view)>;

    void reject() override;
    void finish();

protected:
    FlowSheet(std::string event, Action cancel, Action confirm, EventRecorder recordEvent, QWidget* parent);

    // The confirm button was pressed: runs the confirm action, recorded, while `button` is enabled.
    void pressConfirm(const QPushButton& button);
    // Runs the confirm action without recording a press (a submit from the keyboard).
    void runConfirm();

private:
    std::string event_;
    Action cancelAction_;
    Action confirmAction_;
    EventRecorder recordEvent_;
    bool finishing_ = false;
};

} // namespace ferrowyn
