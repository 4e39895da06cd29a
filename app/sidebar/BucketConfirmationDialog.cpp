/*
 * Builds the confirmation dialog for emptying or deleting one bucket and keeps its destructive
 * button locked until the bucket name has been typed. One constructor serves both kinds and picks
 * the texts, object names and copy event from the kind. The same name check runs on each edit and
 * again on the click. The dialog changes no bucket itself: it ends with accept() or reject(), and
 * the caller acts on the result.
 */
#include "app/sidebar/BucketConfirmationDialog.h"

#include "app/model/DisplayText.h"
#include "app/browser/FileTreeNodeDisplay.h"

#include "app/browser/S3ViewModel.h"
#include "app/widgets/DesktopStyles.h"
#include "app/widgets/SidebarMenu.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ferrowyn {

// Trims the typed text but not the bucket name, and compares with case: " my-bucket " matches
// my-bucket, while "My-bucket" does not.
bool BucketConfirmationDialog::matchesTypedName(const QString& typed, const std::string& bucketName) {
    return typed.trimmed() == QString::fromStdString(bucketName);
}

BucketConfirmationDialog::BucketConfirmationDialog(SidebarController::ConfirmationKind kind,
                                                   std::string bucketName, std::optional<std::int64_t> count,
                                                   const QString& versioningNote, S3ViewModel& viewModel,
                                                   QWidget* parent)
    : QDialog(parent), viewModel_(viewModel), bucketName_(std::move(bucketName)) {
    const bool isDelete = kind == SidebarController::ConfirmationKind::deleteBucket;
    // Both values are string literals, so the stored pointer stays valid; anything else assigned
    // here must live as long as the dialog.
    copyEvent_ = isDelete ? "bucket.delete_name_copy" : "bucket.empty_name_copy";
    setObjectName(isDelete ? QStringLiteral("deleteBucketAlert") : QStringLiteral("emptyBucketAlert"));
    setWindowTitle(isDelete ? QStringLiteral("Delete bucket") : QStringLiteral("Empty bucket"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    auto* title = new QLabel(windowTitle(), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    if (!versioningNote.isEmpty()) {
        auto* note = new QLabel(versioningNote, this);
        note->setObjectName(QStringLiteral("versioningNote"));
        note->setWordWrap(true);
        layout->addWidget(note);
    }
    layout->addWidget(new QLabel(QStringLiteral("This action cannot be undone."), this));
    // A count that could not be taken is shown as unknown, never as 0.
    auto* countLabel = new QLabel(this);
    countLabel->setObjectName(QStringLiteral("countLabel"));
    countLabel->setTextFormat(Qt::RichText);
    // Rich text lets the number alone be coloured. A count of zero still shows as a count, since
    // the test is whether the optional holds a value.
    countLabel->setText(
        QStringLiteral("Files to delete: <b><span style=\"color:%1\">%2</span></b>")
            .arg(destructiveRed(palette()).name(), count ? countText(*count) : QStringLiteral("unknown")));
    layout->addWidget(countLabel);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(8);
    // Reads the member, because the bucketName parameter was moved from in the initializer list.
    auto* name = new QLabel(QString::fromStdString(bucketName_), this);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The ignored width keeps a long name from widening the dialog.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    nameRow->addWidget(name, 1);
    copy_ = new QPushButton(sidebarSymbolIcon(QStringLiteral("doc.on.doc")), QStringLiteral("Copy"), this);
    copy_->setObjectName(QStringLiteral("copyBucketNameButton"));
    copy_->setProperty("symbolName", QStringLiteral("doc.on.doc"));
    copy_->setAccessibleName(QStringLiteral("Copy bucket name"));
    // Buttons in a dialog are auto-default unless told otherwise; with this off, Enter stays with
    // the confirm button even while this one has focus.
    copy_->setAutoDefault(false);
    copy_->setMinimumWidth(76);
    nameRow->addWidget(copy_);
    layout->addLayout(nameRow);
    auto* hint = new QLabel(QStringLiteral("Type the bucket name to confirm"), this);
    QFont small = hint->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    hint->setFont(small);
    layout->addWidget(hint);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("confirmationField"));
    field_->setPlaceholderText(QStringLiteral("Bucket name"));
    layout->addWidget(field_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setAutoDefault(false);
    confirm_ = new QPushButton(isDelete ? QStringLiteral("Delete") : QStringLiteral("Empty"), this);
    confirm_->setObjectName(QStringLiteral("confirmButton"));
    // textChanged does not fire for the initial empty field, so the locked state has to be set by
    // hand.
    confirm_->setEnabled(false);
    confirm_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm_);
    layout->addLayout(buttons);
    setMinimumWidth(400);

    connect(field_, &QLineEdit::textChanged, this,
            [this](const QString& text) { confirm_->setEnabled(matchesTypedName(text, bucketName_)); });
    connect(copy_, &QPushButton::clicked, this, &BucketConfirmationDialog::copyBucketName);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, this, [this] {
        // Checked again so that accept() depends on the text at the moment of the click and not on
        // the button state alone.
        if (matchesTypedName(field_->text(), bucketName_))
            accept();
    });
    field_->setFocus();
}

// Leaves the button in its copied state, as nothing here sets it back, and returns focus to the
// field so the name can be pasted straight away.
void BucketConfirmationDialog::copyBucketName() {
    viewModel_.recordEvent(copyEvent_);
    QApplication::clipboard()->setText(QString::fromStdString(bucketName_));
    copy_->setText(QStringLiteral("Copied"));
    copy_->setIcon(sidebarSymbolIcon(QStringLiteral("checkmark")));
    copy_->setProperty("symbolName", QStringLiteral("checkmark"));
    copy_->setAccessibleName(QStringLiteral("Bucket name copied"));
    field_->setFocus();
}

} // namespace ferrowyn
