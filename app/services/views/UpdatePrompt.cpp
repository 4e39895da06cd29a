/*
 * Connects an update controller to a window so that the result of a check the user asked for
 * appears as a message box. Each finished check creates its own box, which deletes itself when
 * closed.
 */
#include "app/services/views/UpdatePrompt.h"

#include "app/services/UpdateChecker.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace ferrowyn {

// Call it once per window: every call adds another connection, and two would open two boxes for
// one check.
void showUpdateChecksOver(UpdaterController& controller, QWidget* window) {
    QPointer<UpdaterController> source(&controller);
    // The window is the connection's context: the answer goes with it when it closes for good.
    QObject::connect(&controller, &UpdaterController::checkFinished, window,
                     [source, window](const UpdateCheckResult& result, bool userInitiated) {
                         if (!userInitiated || !source)
                             return;
                         const auto icon = result.kind == UpdateCheckResult::Kind::failed
                                               ? QMessageBox::Warning
                                               : QMessageBox::Information;
                         auto* box =
                             new QMessageBox(icon, result.title(), result.message(source->currentVersion()),
                                             QMessageBox::Ok, window);
                         box->setObjectName(QStringLiteral("updateCheckResult"));
                         box->setAttribute(Qt::WA_DeleteOnClose);
                         box->setWindowModality(Qt::WindowModal);
                         // Unlike exec, open returns at once, so the controller's signal is not
                         // held up until the user answers.
                         box->open();
                     });
}

} // namespace ferrowyn
