#pragma once

class QWidget;

namespace ferrowyn {

class UpdaterController;

// Answers every user-initiated update check of `controller` with a window-modal message over `window`
// ("updateCheckResult"), for as long as the window lives. Checks the application starts by itself stay
// quiet.
void showUpdateChecksOver(UpdaterController& controller, QWidget* window);

} // namespace ferrowyn
