/*
 * Runs the prompt that offers to upload a locally edited copy of an object. One session ID, held
 * while the prompt is up, ties the steps together: the check picks a session and raises the
 * prompt, and the answers (upload, later, open) read that ID before the dismissal clears it.
 * Uploading and postponing store the current hash as the session's last prompted one, dismiss, and
 * then check again, so that another waiting session gets its turn. The check returns at once while
 * a prompt is up or an upload is under way.
 */
#include "app/browser/S3ViewModel.h"

#include "app/model/Sha256Hex.h"
#include "app/services/NotificationManager.h"
#include "app/storage/PoolFuture.h"
#include "app/model/S3Error.h"
#include "app/storage/S3ServiceError.h"

#include <QCoro/QCoroFuture>
#include <QMimeDatabase>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include <fstream>
#include <iterator>

namespace ferrowyn {
const ExternalEditSession* S3ViewModel::externalEditUploadPromptSession() const {
    // Null stands for two cases, no prompt on show and no session found under its ID. The callers
    // below treat both alike and dismiss.
    if (!externalEditUploadPromptSessionId_)
        return nullptr;
    return editing_->externalEditSession(*externalEditUploadPromptSessionId_);
}

void S3ViewModel::raiseExternalEditUploadPrompt(std::string sessionId) {
    // Stored before the signal, so that whoever reacts to it finds the session. The ID is copied
    // here because the request takes the original in the last line.
    externalEditUploadPromptSessionId_ = sessionId;
    emit previewChanged();
    present(ExternalEditUploadRequest{std::move(sessionId)});
}

void S3ViewModel::showExternalEditUploadPromptForTesting(std::string sessionId) {
    raiseExternalEditUploadPrompt(std::move(sessionId));
}

void S3ViewModel::dismissExternalEditUploadPrompt() {
    // Read before the reset: with no prompt up, the flag is still cleared and the signal sent, but
    // no presentation is closed.
    const bool shown = externalEditUploadPromptSessionId_.has_value();
    isExternalEditUploadPromptUploading_ = false;
    externalEditUploadPromptSessionId_.reset();
    emit previewChanged();
    if (shown)
        closePresentation(PresentationKind::externalEditUpload);
}

void S3ViewModel::postponeExternalEditUpload() {
    const bool known = externalEditUploadPromptSessionId_ &&
                       editing_->changeExternalEditSession(*externalEditUploadPromptSessionId_,
                                                           [](ExternalEditSession& session) {
                                                               session.lastPromptedHash = session.currentState.hash;
                                                           });
    if (!known) {
        dismissExternalEditUploadPrompt();
        return;
    }
    recordEvent("file.external_edit_upload_later");
    dismissExternalEditUploadPrompt();
    checkExternalEditSessions();
}

void S3ViewModel::openExternalEditFileFromPrompt() {
    const ExternalEditSession* session = externalEditUploadPromptSession();
    if (!session) {
        dismissExternalEditUploadPrompt();
        return;
    }
    // Copied, because the dismissal signals and clears the ID before the file is opened; the
    // pointer into the editing store is not used after that.
    const ExternalEditSession copy = *session;
    recordEvent("file.external_edit_open_from_prompt");
    dismissExternalEditUploadPrompt();
    openExternalEditFile(copy);
}

void S3ViewModel::openExternalEditFile(const ExternalEditSession& session) {
    const bool opened = openFileInDefaultApplication(session.localFile);
    if (!opened && notificationManager_)
        notificationManager_->error(QStringLiteral("Failed to open file"),
                                    QStringLiteral("Unable to open the file in the default app."));
}

QCoro::Task<> S3ViewModel::uploadExternalEditFromPrompt() {
    const ExternalEditSession* found = externalEditUploadPromptSession();
    if (!found) {
        dismissExternalEditUploadPrompt();
        co_return;
    }
    const std::string sessionId = *externalEditUploadPromptSessionId_;
    // Remembered before the upload: a failed or refused upload does not bring the same content back.
    const std::string promptedHash = found->currentState.hash;
    editing_->changeExternalEditSession(
        sessionId, [&](ExternalEditSession& session) { session.lastPromptedHash = promptedHash; });
    recordEvent("file.external_edit_upload");
    isExternalEditUploadPromptUploading_ = true;
    emit previewChanged();
    QPointer<S3ViewModel> self(this);
    auto uploading = uploadExternalEditSession(sessionId);
    co_await std::move(uploading);
    // The view model can be destroyed while the upload is awaited, so no member is touched before
    // this test.
    if (!self)
        co_return;
    isExternalEditUploadPromptUploading_ = false;
    // Both the flag and the ID have to be clear before the next check, which otherwise returns
    // without looking for a session.
    dismissExternalEditUploadPrompt();
    auto presenting = checkExternalEditSessions();
    co_await std::move(presenting);
}

// The prompt check: the first session (by ID) whose copy differs from what the bucket holds and whose
// content has no answer yet.
QCoro::Task<> S3ViewModel::checkExternalEditSessions() {
    if (editing_->externalEditSessions().empty() || externalEditUploadPromptSessionId_ ||
        isExternalEditUploadPromptUploading_ || !editing_->isApplicationActive())
        co_return;
    const std::optional<std::string> id = nextExternalEditSessionNeedingPrompt();
    if (!id)
        co_return;
    raiseExternalEditUploadPrompt(*id);
    recordEvent("file.external_edit_upload_prompt");
}

} // namespace ferrowyn
