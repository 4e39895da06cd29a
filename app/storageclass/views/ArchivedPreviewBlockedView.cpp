/*
 * Builds a centred notice in place of a preview and switches its wording and buttons between an
 * archived object and one being restored. The constructor creates the widgets once; setObject then
 * fills them and must run before the notice means anything, since the labels start empty. The
 * object kept by setObject is the one both buttons act on. Restoring goes through the view model's
 * sheet, while checking again reads the object anew and then calls the retry callback.
 */
#include "app/storageclass/views/ArchivedPreviewBlockedView.h"

#include "app/browser/S3ViewModel.h"
#include "app/widgets/SymbolThemeIcon.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ferrowyn {

ArchivedPreviewBlockedView::ArchivedPreviewBlockedView(S3ViewModel& viewModel, std::function<void()> onRetry,
                                                       QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), onRetry_(std::move(onRetry)) {
    setObjectName(QStringLiteral("archivedPreviewBlockedView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 0, 40, 0);
    column->setSpacing(12);
    column->addStretch(1);
    auto* icon = new QLabel(this);
    icon->setProperty("symbolName", QStringLiteral("snowflake"));
    icon->setPixmap(symbolIcon(QStringLiteral("snowflake")).pixmap(28, 28));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    headline_ = new QLabel(this);
    headline_->setObjectName(QStringLiteral("archivedPreviewHeadline"));
    QFont bold = headline_->font();
    bold.setBold(true);
    headline_->setFont(bold);
    headline_->setAlignment(Qt::AlignCenter);
    headline_->setWordWrap(true);
    column->addWidget(headline_);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("archivedPreviewMessage"));
    message_->setForegroundRole(QPalette::PlaceholderText);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    column->addWidget(message_);
    restore_ = new QPushButton(QStringLiteral("Restore..."), this);
    restore_->setObjectName(QStringLiteral("archivedPreviewRestoreButton"));
    // Reads object_ at the time of the click, so the sheet opens for the object set last, not the
    // one present at construction.
    connect(restore_, &QPushButton::clicked, this,
            [this] { viewModel_.openRestoreSheet({object_}, "preview"); });
    column->addWidget(restore_, 0, Qt::AlignHCenter);
    checkAgain_ = new QPushButton(QStringLiteral("Check again"), this);
    checkAgain_->setObjectName(QStringLiteral("archivedPreviewRetryButton"));
    connect(checkAgain_, &QPushButton::clicked, this, [this] { checkAgain(); });
    column->addWidget(checkAgain_, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

void ArchivedPreviewBlockedView::setObject(const S3ObjectSummary& object) {
    object_ = object;
    const std::string id = StorageCapabilities::normalizedStorageClassID(object.storageClass);
    const auto option = StorageCapabilities::option(id, viewModel_.currentProvider());
    const QString name = QString::fromStdString(option ? option->title : id);
    // The state is worked out from the object's fields on each call, so a refreshed object must be
    // passed in again for the notice to change. Any state other than restoring gets the archived
    // wording.
    const bool restoring = archiveRestoreState(object.storageClass, object.restoreInProgress,
                                               object.restoreExpiryDate, std::nullopt)
                               .kind() == ArchiveRestoreState::Case::restoring;
    if (restoring) {
        headline_->setText(QStringLiteral("Restoring from ") + name);
        message_->setText(QStringLiteral("You can preview this file when the restore finishes."));
    } else {
        headline_->setText(QStringLiteral("This file is in ") + name);
        message_->setText(QStringLiteral("Restore it before you preview or download it."));
    }
    checkAgain_->setVisible(restoring);
    // The two buttons are never offered together: a running restore leaves only the check, and an
    // archived object gets the restore button only where the endpoint supports restoring.
    restore_->setVisible(!restoring && viewModel_.storageCapabilities().archiveRestore);
}

QString ArchivedPreviewBlockedView::headline() const {
    return headline_->text();
}

QString ArchivedPreviewBlockedView::message() const {
    return message_->text();
}

void ArchivedPreviewBlockedView::checkAgain() {
    viewModel_.recordEvent("object.restore_check_again", {{"source", std::string("preview")}});
    // The view may be deleted while the request is pending, so the coroutine holds a guarded
    // pointer and tests it after the wait. Pointer, view model and object are passed as parameters
    // because those are copied into the coroutine's frame, whereas captures would die with the
    // temporary lambda. The view model is a raw pointer and must outlive the request.
    QPointer<ArchivedPreviewBlockedView> self(this);
    [](QPointer<ArchivedPreviewBlockedView> self, S3ViewModel* viewModel,
       S3ObjectSummary object) -> QCoro::Task<> {
        co_await viewModel->refreshedObject(std::move(object));
        // An empty callback is allowed and skipped; calling an empty std::function would throw.
        if (self && self->onRetry_)
            self->onRetry_();
    }(self, &viewModel_, object_);
}

} // namespace ferrowyn
