/*
 * Builds a modal message box from a VersionAlert and reads the user's choices back as a
 * VersionAlertAnswer. The constructor adds the alert's buttons in order, then the help button,
 * then at most one extra widget, either the clean-up accessory or the typed confirmation field,
 * which it fits into the message box's own grid. answer() reads those same widgets once the user
 * has chosen, so the order of buttons_ has to keep matching alert.buttons.
 */
#include "app/versions/views/VersionAlertDialog.h"

#include "app/versions/views/VersionCleanupAccessoryView.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ferrowyn {

namespace {

QMessageBox::Icon iconOf(VersionAlert::Style style) {
    switch (style) {
    case VersionAlert::Style::informational:
        return QMessageBox::Information;
    case VersionAlert::Style::warning:
        return QMessageBox::Warning;
    case VersionAlert::Style::critical:
        return QMessageBox::Critical;
    }
    // Reached only for a value outside the three enumerators; the function still needs a result
    // then.
    return QMessageBox::Warning;
}

} // namespace

VersionAlertDialog::VersionAlertDialog(const VersionAlert& alert, std::function<void()> help,
                                       std::function<void()> warningLink, QWidget* parent)
    : QMessageBox(iconOf(alert.style), alert.message, alert.message, QMessageBox::NoButton, parent) {
    setObjectName(alert.objectName.isEmpty() ? QStringLiteral("versionAlert") : alert.objectName);
    setWindowModality(Qt::ApplicationModal);
    setInformativeText(alert.informativeText);
    // The position decides the role before the title does: the first button accepts or destroys, a
    // later "Cancel" rejects, and any other later button is destructive. With {"Delete", "Cancel"}
    // and firstButtonDestructive set, the roles are destructive and reject.
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
        const bool isCancel = alert.buttons[i] == QStringLiteral("Cancel");
        QPushButton* button =
            addButton(alert.buttons[i], i == 0 ? (alert.firstButtonDestructive ? QMessageBox::DestructiveRole
                                                                              : QMessageBox::AcceptRole)
                                               : isCancel ? QMessageBox::RejectRole
                                                          : QMessageBox::DestructiveRole);
        // Kept in the alert's order because the message box may lay its buttons out by role;
        // answer() reports positions in this list. The help button stays out of it, so it never
        // shifts an index.
        buttons_.push_back(button);
        if (isCancel)
            setEscapeButton(button);
    }
    if (!buttons_.empty()) {
        setDefaultButton(buttons_.front());
        if (!alert.firstButtonAccessibleName.isEmpty()) {
            buttons_.front()->setObjectName(alert.firstButtonAccessibleName);
            buttons_.front()->setAccessibleName(alert.firstButtonAccessibleName);
        }
    }
    if (help) {
        help_ = addButton(QStringLiteral("Help"), QMessageBox::HelpRole);
        help_->setObjectName(QStringLiteral("versioningHelpButton"));
        // The help button opens the page and leaves the alert open.
        disconnect(help_, nullptr, this, nullptr);
        connect(help_, &QPushButton::clicked, this, [help] { help(); });
    }

    QWidget* extra = nullptr;
    if (alert.accessory) {
        VersionCleanupAccessoryView::Options options;
        options.dayChoices = alert.accessory->dayChoices;
        options.preselectedDays = alert.accessory->preselectedDays;
        options.preselectedKeep = alert.accessory->preselectedKeep;
        options.showsDeletedFilesCheckbox = alert.accessory->showsDeletedFilesCheckbox;
        options.warningText = alert.accessory->warningText;
        // Without this flag the link stays an empty function, and the accessory then builds no
        // "Learn more" button.
        if (alert.accessory->warningHasLink)
            options.warningLink = warningLink;
        options.footnote = alert.accessory->footnote;
        accessory_ = new VersionCleanupAccessoryView(std::move(options), this);
        extra = accessory_;
    } else if (alert.requiresTypedWord) {
        field_ = new QLineEdit(this);
        field_->setObjectName(QStringLiteral("versionsPurgeDeletedConfirmField"));
        field_->setAccessibleName(QStringLiteral("versionsPurgeDeletedConfirmField"));
        field_->setPlaceholderText(QStringLiteral("Type delete to confirm"));
        field_->setFixedSize(240, 24);
        extra = field_;
        if (QPushButton* confirm = confirmButton()) {
            confirm->setEnabled(false);
            setDefaultButton(static_cast<QPushButton*>(nullptr));
            // Runs on every edit, so the button is disabled again when a matching text is changed.
            // The button is the context object, which ends the connection if it is destroyed.
            connect(field_, &QLineEdit::textChanged, confirm,
                    [confirm](const QString& text) { confirm->setEnabled(purgeConfirmationMatches(text)); });
        }
        field_->setFocus();
    }
    if (extra) {
        // Below the informative text, across the text column.
        // Below the informative text and above the buttons, across the text column.
        if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
            auto* buttonBox = findChild<QDialogButtonBox*>();
            // Used as they are when no button box is found in the grid: the extra widget then goes
            // into a new row after the last one.
            int row = grid->rowCount();
            int column = 0;
            int rowSpan = 1;
            int columnSpan = grid->columnCount();
            if (buttonBox && grid->indexOf(buttonBox) >= 0) {
                // The position has to be read before the box is removed, as the grid forgets it
                // afterwards. With the buttons in row 2, they move to row 3 and the extra widget
                // takes row 2.
                grid->getItemPosition(grid->indexOf(buttonBox), &row, &column, &rowSpan, &columnSpan);
                grid->removeWidget(buttonBox);
                grid->addWidget(buttonBox, row + 1, column, rowSpan, columnSpan);
            }
            // Starts at column 1 to leave the icon's column free; in a grid of three columns it
            // spans the other two.
            grid->addWidget(extra, row, 1, 1, grid->columnCount() - 1);
        }
    }
}

// Finds the clicked button by pointer. When it is not in buttons_, or nothing was clicked,
// answer.button keeps its initial value.
VersionAlertAnswer VersionAlertDialog::answer() const {
    VersionAlertAnswer answer;
    QAbstractButton* clicked = clickedButton();
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        if (buttons_[i] == clicked)
            answer.button = int(i);
    // Filled in whichever button was clicked, so the caller has to look at answer.button before
    // acting on these values.
    if (accessory_) {
        answer.selectedDays = accessory_->selectedDays();
        answer.selectedKeep = accessory_->selectedKeep();
        answer.includesDeletedFiles = accessory_->includesDeletedFiles();
    }
    if (field_)
        answer.typedText = field_->text();
    return answer;
}

} // namespace ferrowyn
