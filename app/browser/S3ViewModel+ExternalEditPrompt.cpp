#include "app/browser/S3ViewModel.h"

#include "app/model/Sha256Hex.h"
#include "app/services/NotificationManager.h"
#include "app/storage/PoolFuture.h"
#include "app/model/S3Error.h"
#include "app/storage/S3ServiceError.h"
#include "app/transfers/DefaultApplication.h"

#include <QCoro/QCoroFuture>
#include <QGuiApplication>
#include <QMimeDatabase>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include <fstream>
#include <iterator>

namespace ferrowyn {
namespace {

std::chrono::system_clock::time_point systemTime(std::filesystem::file_time_type time) {
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::file_clock::to_sys(time));
}

// Reading, hashing and uploading edited copies, off the GUI thread. Never destroyed, like the storage
// pool: its threads may hold TLS state until the process ends.
QThreadPool& externalEditPool() {
    static QThreadPool* const pool = new QThreadPool;
    return *pool;
}

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("The edited file could not be read.");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The fingerprint of the local copy now; none when it cannot be read.
std::optional<ExternalEditFileState> fileState(const std::filesystem::path& path) {
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(path, error);
    if (error)
        return std::nullopt;
    std::string bytes;
    try {
        bytes = readWholeFile(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    ExternalEditFileState state;
    state.hash = sha256Hex(bytes);
    state.fileSize = std::int64_t(bytes.size());
    state.modifiedAt = systemTime(modified);
    return state;
}

std::string failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        try {
            return S3Service::friendlyErrorMessage(error).what();
        } catch (const std::exception&) {
            return error.what();
        }
    } catch (...) {
        return "Unknown error";
    }
}

} // namespace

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
    const bool opened =
        openLocalFile ? openLocalFile(session.localFile) : openWithDefaultApplication(session.localFile);
    if (!opened && notificationManager)
        notificationManager->error(QStringLiteral("Failed to open file"),
                                   QStringLiteral("Unable to open the file in the default app."));
}

QCoro::Task<> S3ViewModel::uploadExternalEditFromPrompt() {
    const ExternalEditSession* found = externalEditUploadPromptSession();
    if (!found) {
        dismissExternalEditUploadPrompt();
        co_return;
    }
    const std::string sessionId = found->id.empty() ? *externalEditUploadPromptSessionID : found->id;
    externalEditSessions[*externalEditUploadPromptSessionID].lastPromptedHash = found->currentState.hash;
    const ExternalEditSession session = *found;
    recordEvent("file.external_edit_upload");
    isExternalEditUploadPromptUploading = true;

    // The copy goes to the connection and bucket it was opened from, whatever is open now.
    std::shared_ptr<S3Service> service;
    std::optional<core::S3Credentials> credentialsForNew;
    if (currentDataSource.get() && currentDataSource.get()->id == session.dataSourceId)
        service = s3Service;
    if (!service)
        for (const DataSource& dataSource : dataSources.get())
            if (dataSource.id == session.dataSourceId)
                credentialsForNew = dataSource.credentials;
    const ServiceFactory factory = serviceFactory;
    const QString mimeType =
        QMimeDatabase().mimeTypeForFile(QString::fromStdString(session.localFile.string()),
                                        QMimeDatabase::MatchExtension).name();

    QPointer<S3ViewModel> self(this);
    std::exception_ptr failure;
    std::optional<ExternalEditFileState> uploaded;
    try {
        auto work = runOnPool(externalEditPool(), [service, credentialsForNew, factory, session,
                                                   contentType = mimeType.toStdString()]() mutable {
            if (!service && credentialsForNew && factory)
                service = factory(*credentialsForNew);
            if (!service)
                throw S3Error::invalidResponse();
            const std::string data = readWholeFile(session.localFile);
            service->uploadFile(data, session.object.key, session.bucket, contentType);
            ExternalEditFileState state;
            state.hash = sha256Hex(data);
            state.fileSize = std::int64_t(data.size());
            std::error_code error;
            const auto modified = std::filesystem::last_write_time(session.localFile, error);
            if (!error)
                state.modifiedAt = systemTime(modified);
            return state;
        });
        uploaded = co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (uploaded) {
        if (const auto it = externalEditSessions.find(sessionId); it != externalEditSessions.end()) {
            it->second.lastUploadedState = *uploaded;
            it->second.currentState = *uploaded;
        }
    } else if (failure && notificationManager) {
        notificationManager->error(QStringLiteral("Upload failed"), QString::fromStdString(failureText(failure)));
    }
    isExternalEditUploadPromptUploading = false;
    dismissExternalEditUploadPrompt();
    checkExternalEditSessions();
}

QCoro::Task<> S3ViewModel::checkExternalEditSessions() {
    if (externalEditSessions.empty() || showExternalEditUploadPrompt.get() ||
        isExternalEditUploadPromptUploading.get())
        co_return;
    if (QGuiApplication::applicationState() != Qt::ApplicationActive)
        co_return;
    std::vector<std::pair<std::string, std::filesystem::path>> files;
    for (const auto& [id, session] : externalEditSessions)
        files.emplace_back(id, session.localFile);
    QPointer<S3ViewModel> self(this);
    using States = std::vector<std::pair<std::string, std::optional<ExternalEditFileState>>>;
    auto work = runOnPool(externalEditPool(), [files] {
        States states;
        for (const auto& [id, path] : files)
            states.emplace_back(id, fileState(path));
        return states;
    });
    const States states = co_await std::move(work);
    if (!self || showExternalEditUploadPrompt.get() || isExternalEditUploadPromptUploading.get())
        co_return;
    for (const auto& [id, state] : states) {
        const auto it = externalEditSessions.find(id);
        if (it == externalEditSessions.end() || !state)
            continue;
        ExternalEditSession& session = it->second;
        session.currentState = *state;
        // Changed since the last upload (or since the copy was made), and not already answered.
        const bool changed = session.lastUploadedState && session.lastUploadedState->hash != state->hash;
        if (!changed || session.lastPromptedHash == state->hash)
            continue;
        externalEditUploadPromptSessionID = id;
        showExternalEditUploadPrompt = true;
        emit previewChanged();
        recordEvent("file.external_edit_upload_prompt");
        co_return;
    }
}

} // namespace ferrowyn
