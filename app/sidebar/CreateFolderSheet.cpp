/*
 * Runs the sheet that creates a folder in a bucket, under a given parent folder or without one.
 * The id of the current connection is remembered when the sheet opens, and createFolder() refuses
 * to work if another one is current on submit. refresh() sets the widgets from the typed text and
 * isCreating_; it runs on edits, when a creation starts and when one fails. A failure is shown in
 * the sheet, which stays open, and success accepts it.
 */
#include "app/sidebar/CreateFolderSheet.h"

#include "app/browser/S3ViewModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ferrowyn {

// Spaces at the ends are ignored: " photos " is valid, while "a/b" and a field of spaces are not.
bool CreateFolderSheet::isFolderNameValid(const QString& typed) {
    const QString trimmed = typed.trimmed();
    return !trimmed.isEmpty() && !trimmed.contains(QLatin1Char('/'));
}

CreateFolderSheet::CreateFolderSheet(S3ViewModel& viewModel, std::optional<S3BucketSummary> bucket,
                                     std::optional<S3ObjectSummary> parentFolder, QWidget* parent)
    : QDialog(parent), viewModel_(viewModel), bucket_(std::move(bucket)),
      parentFolder_(std::move(parentFolder)) {
    // The id stays empty when no connection is current; the comparison in createFolder() then
    // fails and a changed connection is reported.
    if (const auto& current = viewModel_.currentDataSource())
        dataSourceId_ = current->id;
    setObjectName(QStringLiteral("createFolderSheet"));
    setWindowTitle(QStringLiteral("Create folder"));
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(480);
    setMaximumWidth(520);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(20);
    auto* title = new QLabel(QStringLiteral("Create folder"), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);
    auto* group = new QVBoxLayout;
    group->setSpacing(6);
    auto* label = new QLabel(QStringLiteral("Folder name"), this);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    group->addWidget(label);
    nameField_ = new QLineEdit(this);
    nameField_->setObjectName(QStringLiteral("folderNameField"));
    nameField_->setPlaceholderText(QStringLiteral("my-folder-name"));
    group->addWidget(nameField_);
    rule_ = new QLabel(QStringLiteral("Folder names can't contain \u201c/\u201d"), this);
    rule_->setObjectName(QStringLiteral("folderNameRule"));
    QFont caption = rule_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    rule_->setFont(caption);
    group->addWidget(rule_);
    layout->addLayout(group);
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("createFolderError"));
    error_->setWordWrap(true);
    error_->setFont(caption);
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, QColor(0xd7, 0x00, 0x15));
    error_->setPalette(red);
    layout->addWidget(error_);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("createFolderCancelButton"));
    cancel->setAutoDefault(false);
    create_ = new QPushButton(QStringLiteral("Create folder"), this);
    create_->setObjectName(QStringLiteral("createFolderConfirmButton"));
    create_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addStretch();
    buttons->addWidget(create_);
    layout->addLayout(buttons);

    connect(nameField_, &QLineEdit::textChanged, this, &CreateFolderSheet::refresh);
    // Enter in the field also reaches the default button through the dialog, so one key press can
    // call createFolder() twice; isCreating_ turns the second call away while the first is
    // running.
    connect(nameField_, &QLineEdit::returnPressed, this, [this] {
        if (!isCreating_ && isFolderNameValid(nameField_->text()))
            createFolder();
    });
    connect(cancel, &QPushButton::clicked, this, [this] {
        viewModel_.recordEvent("folder.create_cancel");
        reject();
    });
    connect(create_, &QPushButton::clicked, this, [this] { createFolder(); });
    refresh();
}

// An empty field does not count as broken, so the rule starts out in its normal colour; a field
// holding just spaces does count.
bool CreateFolderSheet::isRuleBroken() const {
    return !nameField_->text().isEmpty() && !isFolderNameValid(nameField_->text());
}

void CreateFolderSheet::refresh() {
    QPalette palette = rule_->palette();
    // Taken from the sheet and not from the rule label, whose own colour may still be red from the
    // call before.
    QColor secondary = this->palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.6f);
    palette.setColor(QPalette::WindowText, isRuleBroken() ? QColor(0xd7, 0x00, 0x15) : secondary);
    rule_->setPalette(palette);
    nameField_->setEnabled(!isCreating_);
    error_->setVisible(!error_->text().isEmpty());
    create_->setText(isCreating_ ? QStringLiteral("Creating...") : QStringLiteral("Create folder"));
    create_->setEnabled(!isCreating_ && isFolderNameValid(nameField_->text()));
}

QCoro::Task<> CreateFolderSheet::createFolder() {
    const QString name = nameField_->text().trimmed();
    // Without a bucket this returns silently, with no event and no error text.
    if (isCreating_ || !isFolderNameValid(name) || !bucket_)
        co_return;
    const bool hasParent = parentFolder_.has_value();
    viewModel_.recordEvent("folder.create_submit", {{"has_parent", hasParent}});
    isCreating_ = true;
    error_->clear();
    refresh();
    QPointer<CreateFolderSheet> self(this);
    std::optional<QString> failure;
    // This reference is read before the first wait and not after it, when another connection could
    // be current.
    const auto& current = viewModel_.currentDataSource();
    if (!current || current->id != dataSourceId_) {
        failure = QStringLiteral("The connection changed. Open the bucket again to create the folder.");
    } else {
        try {
            // The view model gets the parent folder if there is one; otherwise it is given just
            // the name and the bucket.
            if (parentFolder_) {
                auto createFolderTask = viewModel_.createFolder(name.toStdString(), *parentFolder_, *bucket_);
                co_await std::move(createFolderTask);
            } else {
                auto createFolderAtPrefixTask = viewModel_.createFolderAtPrefix(name.toStdString(), *bucket_);
                co_await std::move(createFolderAtPrefixTask);
            }
        } catch (const std::exception& error) {
            // The sheet may be destroyed during the wait, and viewModel_ is reached through it, so
            // this check has to come first.
            if (!self)
                co_return;
            viewModel_.recordError("folder.create_submit", &error, {{"has_parent", hasParent}});
            failure = QString::fromStdString(error.what());
        }
    }
    if (!self)
        co_return;
    isCreating_ = false;
    if (!failure) {
        accept();
        co_return;
    }
    error_->setText(*failure);
    refresh();
}

} // namespace ferrowyn
