/*
 * Shows alerts, version alerts and file panels as dialogs that a coroutine can await. Each flow
 * builds its dialog under the active window, hands it to an owner that schedules its deletion,
 * opens it without blocking, and reads the answer once it has ended. Since a parent window can
 * take the dialog with it during the wait, weak pointers are tested before anything is read, and a
 * vanished dialog yields a default or empty answer.
 */
#include "app/shell/WidgetPrompter.h"

#include "app/versions/views/VersionAlertDialog.h"
#include "app/widgets/DialogAwait.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <memory>

namespace ferrowyn {

namespace {

QMessageBox::Icon iconOf(Alert::Style style) {
    switch (style) {
    case Alert::Style::informational: return QMessageBox::Information;
    case Alert::Style::warning: return QMessageBox::Warning;
    case Alert::Style::critical: return QMessageBox::Critical;
    }
    // Reached only by a value outside the enumerators.
    return QMessageBox::Warning;
}

// Deletes the dialog when the flow that showed it is done with it, unless something else already has.
struct DialogOwner {
    QPointer<QDialog> dialog;
    ~DialogOwner() {
        // Deletion is left to the event loop, because the coroutine may resume while the dialog's
        // own code is still on the stack.
        if (dialog)
            dialog->deleteLater();
    }
};

// Shows the panel window-modal and awaits the path it was closed with; none when cancelled or gone.
QCoro::Task<std::optional<std::filesystem::path>> chosenPath(QFileDialog* panel) {
    QPointer<QFileDialog> shown(panel);
    panel->setWindowModality(Qt::ApplicationModal);
    // Returns at once, unlike exec(), so no nested event loop runs while the coroutine waits.
    panel->open();
    DialogEnd end(panel);
    const int result = co_await end;
    // The pointer test comes first, since the last condition calls into the panel.
    if (!shown || result != QDialog::Accepted || shown->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return std::filesystem::path(shown->selectedFiles().front().toStdString());
}

} // namespace

// Builds the box without showing it; alert() later reads the chosen index back from the button
// names set here.
QMessageBox* WidgetPrompter::makeAlertBox(const Alert& alert, QWidget* parent) {
    auto* box = new QMessageBox(iconOf(alert.style), alert.title, alert.title, QMessageBox::NoButton, parent);
    if (!alert.objectName.isEmpty())
        box->setObjectName(alert.objectName);
    box->setWindowModality(Qt::ApplicationModal);
    box->setInformativeText(alert.message);
    const int count = static_cast<int>(alert.buttons.size());
    for (int i = 0; i < count; ++i) {
        // A lone button is not treated as the cancelling one, so it gets the accept role.
        const bool last = count > 1 && i == count - 1;
        // "&" is shown as itself ("Save & close"), never taken for a mnemonic.
        QString label = alert.buttons[i];
        label.replace(QLatin1Char('&'), QStringLiteral("&&"));
        // The destructive index wins over position. Three buttons with index 1 destructive become
        // accept, destructive and reject; a destructive last button keeps its role but still
        // answers Escape.
        const QMessageBox::ButtonRole role = i == alert.destructiveButton ? QMessageBox::DestructiveRole
                                             : last                       ? QMessageBox::RejectRole
                                             : i == 0                     ? QMessageBox::AcceptRole
                                                                          : QMessageBox::ActionRole;
        QPushButton* button = box->addButton(label, role);
        // The index at the end of the name is what alert() parses, so the two must change
        // together.
        button->setObjectName((alert.objectName.isEmpty() ? QStringLiteral("alert") : alert.objectName) +
                              QStringLiteral("Button") + QString::number(i));
        if (i == alert.destructiveButton)
            button->setProperty("destructive", true);
        if (i == alert.defaultButton)
            box->setDefaultButton(button);
        if (last)
            box->setEscapeButton(button);
    }
    if (!alert.suppressionText.isEmpty())
        box->setCheckBox(new QCheckBox(alert.suppressionText, box));
    return box;
}

QCoro::Task<AlertAnswer> WidgetPrompter::alert(Alert alert) {
    DialogOwner owner{makeAlertBox(alert, QApplication::activeWindow())};
    QPointer<QMessageBox> box(static_cast<QMessageBox*>(owner.dialog.data()));
    box->open();
    DialogEnd end(box);
    co_await end;
    AlertAnswer answer;
    // A box destroyed during the wait has no buttons to ask, so the default answer is returned.
    if (!box)
        co_return answer;
    const QList<QAbstractButton*> buttons = box->buttons();
    // The buttons in the order they were added: their object names carry the index.
    if (QAbstractButton* clicked = box->clickedButton()) {
        const QString name = clicked->objectName();
        // The last match is used because the alert's own object name may contain the same word.
        const qsizetype at = name.lastIndexOf(QStringLiteral("Button"));
        bool ok = false;
        // For "alertButton2" the match is at 5, and skipping its six letters leaves "2". A name
        // without the word or without a number gives -1.
        const int index = at < 0 ? -1 : name.mid(at + 6).toInt(&ok);
        answer.button = ok ? index : -1;
    }
    if (QCheckBox* check = box->checkBox())
        answer.suppressed = check->isChecked();
    co_return answer;
}

QCoro::Task<VersionAlertAnswer> WidgetPrompter::versionAlert(VersionAlert alert, std::function<void()> help,
                                                             std::function<void()> warningLink) {
    auto* dialog = new VersionAlertDialog(alert, std::move(help), std::move(warningLink), QApplication::activeWindow());
    DialogOwner owner{dialog};
    QPointer<VersionAlertDialog> shown(dialog);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->open();
    DialogEnd end(dialog);
    co_await end;
    // The answer lives in the dialog, so it is read before the owner schedules the deletion.
    co_return shown ? shown->answer() : VersionAlertAnswer{};
}

QCoro::Task<std::optional<std::filesystem::path>> WidgetPrompter::chooseFolder(FolderRequest request) {
    auto* panel = new QFileDialog(QApplication::activeWindow(), request.title);
    // The owner sits in this frame and outlasts the awaited chosenPath, which still reads the
    // panel after it closes.
    DialogOwner owner{panel};
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    if (!request.acceptLabel.isEmpty())
        panel->setLabelText(QFileDialog::Accept, request.acceptLabel);
    panel->setDirectory(QString::fromStdString(request.initialFolder));
    auto choosing = chosenPath(panel);
    co_return co_await std::move(choosing);
}

QCoro::Task<std::optional<std::filesystem::path>> WidgetPrompter::chooseSaveFile(SaveFileRequest request) {
    auto* panel = new QFileDialog(QApplication::activeWindow(), request.title);
    DialogOwner owner{panel};
    panel->setAcceptMode(QFileDialog::AcceptSave);
    // Allows a name that does not exist yet, as a save needs.
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setLabelText(QFileDialog::Accept, QStringLiteral("Save"));
    if (!request.nameFilter.isEmpty())
        panel->setNameFilter(request.nameFilter);
    // Completes a name typed without an extension: "report" with the suffix "csv" becomes
    // "report.csv".
    if (!request.defaultSuffix.isEmpty())
        panel->setDefaultSuffix(request.defaultSuffix);
    panel->setDirectory(QString::fromStdString(request.initialFolder));
    // Selected after the directory is set, so that a bare name refers to a file in that folder.
    if (!request.proposedName.isEmpty())
        panel->selectFile(request.proposedName);
    auto choosing = chosenPath(panel);
    co_return co_await std::move(choosing);
}

} // namespace ferrowyn
