#include "app/browser/S3ViewModel.h"

#include "app/model/Sha256Hex.h"
#include "app/services/NotificationManager.h"
#include "app/storage/PoolFuture.h"
#include "app/model/S3Error.h"
#include "app/storage/S3ServiceError.h"

#include <QCoro/QCoroFuture>
#include <QGuiApplication>
#include <QMimeDatabase>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include <fstream>
#include <iterator>

namespace ferrowyn {
const ExternalEditSession* S3ViewModel::externalEditUploadPromptSession() const {
    if (!externalEditUploadPromptSessionID)
        return nullptr;
    const auto it = externalEditSessions.find(*externalEditUploadPromptSessionID);
    return it == externalEditSessions.end() ? nullptr : &it->second;
}

void S3ViewModel::dismissExternalEditUploadPrompt() {
    showExternalEditUploadPrompt = false;
    isExternalEditUploadPromptUploading = false;
    externalEditUploadPromptSessionID.reset();
    emit previewChanged();
}

void S3ViewModel::postponeExternalEditUpload() {
    const auto it = externalEditUploadPromptSessionID
                        ? externalEditSessions.find(*externalEditUploadPromptSessionID)
                        : externalEditSessions.end();
    if (it == externalEditSessions.end()) {
        dismissExternalEditUploadPrompt();
        return;
    }
    it->second.lastPromptedHash = it->second.currentState.hash;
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
    const std::string sessionId = *externalEditUploadPromptSessionID;
    // Remembered before the upload: a failed or refused upload does not bring the same content back.
    externalEditSessions[sessionId].lastPromptedHash = found->currentState.hash;
    recordEvent("file.external_edit_upload");
    isExternalEditUploadPromptUploading = true;
    QPointer<S3ViewModel> self(this);
    auto uploading = uploadExternalEditSession(sessionId);
    co_await std::move(uploading);
    if (!self)
        co_return;
    isExternalEditUploadPromptUploading = false;
    dismissExternalEditUploadPrompt();
    auto presenting = checkExternalEditSessions();
    co_await std::move(presenting);
}

// The prompt check: the first session (by ID) whose copy differs from what the bucket holds and whose
// content has no answer yet.
QCoro::Task<> S3ViewModel::checkExternalEditSessions() {
    if (externalEditSessions.empty() || showExternalEditUploadPrompt.get() ||
        isExternalEditUploadPromptUploading.get() || !applicationIsActive())
        co_return;
    const std::optional<std::string> id = nextExternalEditSessionNeedingPrompt();
    if (!id)
        co_return;
    externalEditUploadPromptSessionID = *id;
    showExternalEditUploadPrompt = true;
    emit previewChanged();
    recordEvent("file.external_edit_upload_prompt");
}

} // namespace ferrowyn
