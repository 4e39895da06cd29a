#pragma once

#include "app/jobs/Prompter.h"

class QMessageBox;
class QWidget;

namespace ferrowyn {

// The prompter with windows: alerts are message boxes and pickers are file dialogs, each shown window-
// modal over the active window with open() and awaited, never run in a nested event loop.
class WidgetPrompter final : public Prompter {
public:
    QCoro::Task<AlertAnswer> alert(Alert alert) override;
    QCoro::Task<VersionAlertAnswer> versionAlert(VersionAlert alert, std::function<void()> help,
                                                 std::function<void()> warningLink) override;
    QCoro::Task<std::optional<std::filesystem::path>> chooseFolder(FolderRequest request) override;
    QCoro::Task<std::optional<std::filesystem::path>> chooseSaveFile(SaveFileRequest request) override;

    // The message box an alert is shown in (not yet shown), owned by the caller: the prompter's own
    // form, and what screenshots and layout tests look at.
    static QMessageBox* makeAlertBox(const Alert& alert, QWidget* parent);
};

} // namespace ferrowyn
