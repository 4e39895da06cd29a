/*
 * Runs the dialog that asks for a new file name. State flows in through update, and typed text
 * flows out through nameEdited, so the sheet keeps only the two flags that block a submit. A
 * rename can be confirmed from the button, through pressConfirm, or from Return in the field,
 * through submitFromField. The field preselects the part of the name likely to be replaced,
 * waiting until it is both visible and enabled.
 */
#include "app/filelist/RenameSheet.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace ferrowyn {

FilenameTextField::FilenameTextField(QWidget* parent) : QLineEdit(parent) {
    setObjectName(QStringLiteral("renameTextField"));
}

// The result counts from the start of the name: "report.tar.gz" has its last dot at index 10, so
// "report.tar" is selected. "README" has no dot, which gives -1 and selects the whole name. A
// leading dot has already returned above.
int FilenameTextField::initialSelectionLength(const QString& name, bool isFolder) {
    if (isFolder || name.startsWith(QLatin1Char('.')))
        return static_cast<int>(name.size());
    const auto dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? static_cast<int>(dot) : static_cast<int>(name.size());
}

// Showing and enabling each queue a call, so this may run several times. The flag is set only
// after a selection was made: a call that comes too early does not use up the one chance, and
// later calls leave the user's own selection alone.
void FilenameTextField::selectInitialRange() {
    if (didSelectInitialRange_ || !isEnabled() || !isVisible())
        return;
    setFocus(Qt::OtherFocusReason);
    setSelection(0, initialSelectionLength(text(), isFolder_));
    didSelectInitialRange_ = true;
}

void FilenameTextField::showEvent(QShowEvent* event) {
    QLineEdit::showEvent(event);
    // After the window has placed its own focus.
    QTimer::singleShot(0, this, &FilenameTextField::selectInitialRange);
}

void FilenameTextField::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    // Covers a field that was first shown disabled, when the call queued by showEvent had returned
    // without selecting.
    if (event->type() == QEvent::EnabledChange && isEnabled())
        QTimer::singleShot(0, this, &FilenameTextField::selectInitialRange);
}

// The event is accepted even with no onSubmit_ set. Passed on to QLineEdit, Return would travel up
// to the dialog and click its default button, confirming by a second route.
void FilenameTextField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (onSubmit_)
            onSubmit_();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

RenameSheet::RenameSheet(Action cancel, Action confirm, EventRecorder recordEvent, QWidget* parent)
    : FlowSheet("file_list.rename", std::move(cancel), std::move(confirm), std::move(recordEvent), parent),
      title_(new QLabel(this)), message_(new QLabel(this)), field_(new FilenameTextField(this)),
      cancel_(new QPushButton(QStringLiteral("Cancel"), this)),
      confirm_(new QPushButton(QStringLiteral("Rename"), this)), spinner_(new QProgressBar(this)) {
    setObjectName(QStringLiteral("renameSheet"));
    setMinimumWidth(320);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    QFont headline = title_->font();
    headline.setBold(true);
    title_->setFont(headline);
    title_->setAlignment(Qt::AlignCenter);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    layout->addWidget(title_);
    layout->addWidget(message_);
    layout->addWidget(field_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    cancel_->setObjectName(QStringLiteral("renameCancelButton"));
    confirm_->setObjectName(QStringLiteral("renameConfirmButton"));
    confirm_->setDefault(true);
    cancel_->setAutoDefault(false);
    // An equal minimum and maximum of 0 makes QProgressBar show a busy animation instead of a
    // percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(40, 8);
    spinner_->hide();
    buttons->addWidget(cancel_);
    buttons->addWidget(spinner_);
    buttons->addWidget(confirm_);
    layout->addLayout(buttons);
    field_->setOnSubmit([this] { submitFromField(); });
    // textEdited fires for the user's typing but not for setText, so update can write the field
    // without its own text coming back as an edit.
    connect(field_, &QLineEdit::textEdited, this, &RenameSheet::nameEdited);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, this, [this] { pressConfirm(*confirm_); });
}

void RenameSheet::update(const QString& title, const QString& message, const QString& name, bool isFolder,
                         bool isRenaming, bool isPrimaryDisabled) {
    setWindowTitle(title);
    title_->setText(title);
    message_->setText(message);
    // setText moves the cursor to the end and drops the selection, so echoing back what was just
    // typed must not reach it.
    if (field_->text() != name)
        field_->setText(name);
    field_->setIsFolder(isFolder);
    field_->setEnabled(!isRenaming);
    isRenaming_ = isRenaming;
    isPrimaryDisabled_ = isPrimaryDisabled;
    confirm_->setEnabled(!isRenaming && !isPrimaryDisabled);
    confirm_->setText(isRenaming ? QStringLiteral("Renaming...") : QStringLiteral("Rename"));
    spinner_->setVisible(isRenaming);
}

// Return in the field bypasses the button's enabled state, so the same two conditions are tested
// again here. isPrimaryDisabled_ starts out true, which makes Return do nothing before the first
// update.
void RenameSheet::submitFromField() {
    if (isPrimaryDisabled_ || isRenaming_)
        return;
    runConfirm();
}

} // namespace ferrowyn
