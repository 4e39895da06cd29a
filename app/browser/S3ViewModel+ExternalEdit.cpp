/*
 * Keeps objects that are being edited in other applications in step with the server. Opening
 * downloads a private copy, starts the application and registers a session holding the copy's
 * hash, size and date. A monitor then polls the copies and records changed states, and a session
 * whose hash differs from the last uploaded one can be offered for upload. The upload rereads the
 * copy, checks that the server's object is still the one that was copied, sends the bytes and
 * takes the result as the new reference. The sessions and the polling and uploading marks live in
 * editing_, while file reading, hashing and server requests run on a one-at-a-time pool.
 */
#include "app/browser/S3ViewModel.h"

#include "app/browser/EditStorageCalls.h"
#include "app/model/S3Error.h"
#include "app/model/Sha256Hex.h"
#include "app/services/NotificationManager.h"
#include "app/storage/PoolFuture.h"
#include "app/storage/ProcessPools.h"
#include "app/transfers/PrivateCopies.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace ferrowyn {
namespace {

namespace fs = std::filesystem;

// Reading and hashing local copies, one after another, off the GUI thread. Never destroyed, like the
// storage pool.
QThreadPool& fingerprintPool() {
    // The server requests of this code run here too, so a long upload holds back the next
    // fingerprint until it is done.
    static QThreadPool& pool = makeProcessPool(1);
    return pool;
}

// File times count from an epoch of their own, so they are converted before being stored. Both
// quickLook and makeExternalEditFileState convert here, which rounds them alike and lets the poll
// compare them with ==.
std::chrono::system_clock::time_point systemTime(fs::file_time_type time) {
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(time));
}

// Reads in binary mode, so that line endings are not translated and the hash and the upload cover
// the exact bytes on disk. An empty file gives an empty string, not an error; a file that cannot
// be opened throws.
std::string readWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("The edited file could not be read.");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::runtime_error("The edited file could not be read.");
    return bytes;
}

// The bytes and the state come from one read, so the hash recorded after an upload belongs to the
// bytes that were sent.
struct ReadCopy {
    std::string bytes;
    ExternalEditFileState state;
};

ReadCopy readCopy(const fs::path& file) {
    ReadCopy read;
    read.bytes = readWholeFile(file);
    read.state = S3ViewModel::makeExternalEditFileState(read.bytes, file);
    return read;
}

// The size and date of the file now, without reading it; none when it cannot be looked at.
std::optional<std::pair<std::int64_t, std::optional<std::chrono::system_clock::time_point>>>
quickLook(const fs::path& file) {
    // The error_code overloads report a missing or locked file through the result instead of
    // throwing in the middle of a poll.
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error)
        return std::nullopt;
    const auto modified = fs::last_write_time(file, error);
    if (error)
        return std::nullopt;
    return std::make_pair(std::int64_t(size), std::optional(systemTime(modified)));
}

// Stands in for the server's answer when it cannot be had. It carries only what the listing knows:
// size, date and storage class; the other fields keep their defaults.
S3ObjectMetadata substituteMetadata(const S3ObjectSummary& object) {
    S3ObjectMetadata metadata;
    metadata.size = object.size;
    metadata.lastModified = object.lastModified;
    metadata.storageClass = object.storageClass;
    return metadata;
}

std::string failureText(const std::exception& error) {
    return S3ViewModel::userFacingErrorMessage(error, "Unable to upload changes.");
}

} // namespace

void S3ViewModel::setApplicationActiveCheck(std::function<bool()> check) {
    editing_->setApplicationActiveCheck(std::move(check));
}

// The hash is of the bytes passed in, while size and date are looked up on disk. If the size
// cannot be read, the byte count takes its place; if the date cannot be read, modifiedAt keeps its
// default, and the poll's next quick look then finds a difference and hashes the copy again.
ExternalEditFileState S3ViewModel::makeExternalEditFileState(const std::string& bytes, const fs::path& file) {
    ExternalEditFileState state;
    state.hash = sha256Hex(bytes);
    std::error_code error;
    const auto size = fs::file_size(file, error);
    state.fileSize = error ? std::int64_t(bytes.size()) : std::int64_t(size);
    const auto modified = fs::last_write_time(file, error);
    if (!error)
        state.modifiedAt = systemTime(modified);
    return state;
}

// Builds the key of the session map as connection::bucket::key, so an object "docs/a.txt" in
// bucket "media" ends in "::media::docs/a.txt" after the connection's ID. An argument left empty
// is replaced by the current selection; without a bucket or a connection there is no ID.
std::optional<std::string> S3ViewModel::externalEditSessionID(const S3ObjectSummary& object,
                                                              const std::optional<S3BucketSummary>& bucket,
                                                              const std::optional<DataSource>& dataSource) const {
    const std::optional<S3BucketSummary> inBucket = bucket ? bucket : selectedBucket_.get();
    const std::optional<DataSource> inConnection = dataSource ? dataSource : currentDataSource_.get();
    if (!inBucket || !inConnection)
        return std::nullopt;
    return inConnection->id.toString() + "::" + inBucket->name + "::" + object.key;
}

// Opening and tracking

QCoro::Task<LocalObjectCopy> S3ViewModel::downloadObjectForExternalEdit(S3ObjectSummary object, QString progressTitle,
                                                                       OperationScope scope) {
    // Fetches through the ordinary download cache and then writes a second copy for editing, so
    // that the user's saves do not alter the cached download. The metadata returned describes the
    // bytes copied and later serves as the reference of the stale check.
    auto downloading = downloadToLocalCache(object, progressTitle, scope);
    const LocalObjectCopy downloaded = co_await std::move(downloading);
    const fs::path copy = externalEditCacheFileURL(object, scope);
    // Edit copies are the user's alone: private folders from the cache root down, a private file.
    makePrivateFolders(copyFolder("FerrowynExternalEditCache"), copy.parent_path());
    writePrivateFile(copy, readWholeFile(downloaded.file));
    co_return LocalObjectCopy{copy, downloaded.metadata};
}

// Objects that cannot be quick-edited are only opened, without a session. For the others an
// existing local copy is reused, else one is downloaded, and the session is tracked only after the
// application has accepted the file.
QCoro::Task<> S3ViewModel::openInExternalEditor(S3ObjectSummary object) {
    QPointer<S3ViewModel> self(this);
    if (!canQuickEdit(object)) {
        auto opening = openInDefaultApp(std::move(object));
        co_await std::move(opening);
        co_return;
    }
    // The editing copy is a temporary download opened in another application, asked as every open is.
    auto asking = confirmOpenInDefaultApp();
    // The view model can be destroyed while a coroutine waits. The QPointer is then null, so it is
    // tested after a wait before members are touched again; the same holds for the other
    // coroutines here.
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !self)
        co_return;
    // The session belongs to the bucket the object was opened from, whatever is shown when the
    // download ends.
    const OperationScope scope = OperationScope::ofSelection(*this);
    recordEvent("file.external_edit_open", {{"size", object.size}});
    const auto open = [this](const fs::path& file) { return openFileInDefaultApplication(file); };
    std::exception_ptr failure;
    try {
        // The ID falls back to the current selection where the scope is empty, so the scope's own
        // bucket and connection are tested as well. Otherwise a session of another bucket could be
        // reopened.
        if (const auto id = externalEditSessionID(object, scope.bucket, scope.connection);
            id && scope.bucket && scope.connection) {
            // Reopening uses the copy already on disk, since a new download would overwrite edits
            // not yet uploaded. If that copy is gone, control falls through to the download below.
            if (const ExternalEditSession* session = editing_->externalEditSession(*id)) {
                const fs::path file = session->localFile;
                std::error_code error;
                if (fs::exists(file, error)) {
                    if (!open(file))
                        throw std::runtime_error("Unable to open the file in the default app.");
                    // No reference is passed, because a known session keeps the one it has.
                    auto tracking = trackExternalEditSession(object, file, scope);
                    co_await std::move(tracking);
                    co_return;
                }
            }
        }
        auto downloading = downloadObjectForExternalEdit(object, QStringLiteral("Opening file"), scope);
        const LocalObjectCopy copy = co_await std::move(downloading);
        if (!self)
            co_return;
        if (!open(copy.file))
            throw std::runtime_error("Unable to open the file in the default app.");
        // The metadata of the download goes along, which spares tracking a separate request to the
        // server.
        auto tracking = trackExternalEditSession(object, copy.file, scope, copy.metadata);
        co_await std::move(tracking);
        co_return;
    } catch (...) {
        // Kept and rethrown below, so that a cancellation or a destroyed view model can end the
        // method before anything is reported.
        failure = std::current_exception();
    }
    // A stopped download said so in its own toast.
    if (!self || core::isCancellation(failure))
        co_return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        recordError("file.external_edit_open", &error, {{"is_folder", object.key.ends_with('/')}});
        notificationManager_->error(QStringLiteral("Failed to open file"),
                                    QString::fromStdString(error.what()), NotificationManager::defaultId, 0);
    } catch (...) {
        // Every failure of the download derives from std::exception; nothing else is thrown there.
    }
}

// Fingerprints the copy, then either refreshes the session with this ID or creates one and starts
// the monitor. When the copy cannot be read, the error is recorded and the sessions stay as they
// are.
QCoro::Task<> S3ViewModel::trackExternalEditSession(S3ObjectSummary object, fs::path file, OperationScope scope,
                                                    std::optional<S3ObjectMetadata> reference) {
    const std::optional<S3BucketSummary> bucket = scope.bucket;
    const std::optional<DataSource> dataSource = scope.connection;
    if (!canQuickEdit(object) || !bucket || !dataSource)
        co_return;
    const std::optional<std::string> id = externalEditSessionID(object, bucket, dataSource);
    if (!id)
        co_return;
    QPointer<S3ViewModel> self(this);
    ExternalEditFileState state;
    try {
        QFuture<ReadCopy> reading = runOnPool(fingerprintPool(), [file] { return readCopy(file); });
        state = (co_await std::move(reading)).state;
    } catch (const std::exception& error) {
        if (self)
            recordError("file.external_edit_track", &error);
        co_return;
    }
    if (!self)
        co_return;
    // For a known session lastUploadedState is renewed only if the hash is the same, which takes
    // over a new size or date. With A uploaded and B on disk, it stays at A and currentState
    // becomes B, so the pending edit is still offered. The result tells whether the session
    // exists.
    const bool known = editing_->changeExternalEditSession(*id, [&](ExternalEditSession& session) {
        session.object = object;
        if (session.lastUploadedState && session.lastUploadedState->hash == state.hash)
            session.lastUploadedState = state;
        session.currentState = state;
    });
    if (known) {
        ensureExternalEditMonitor();
        co_return;
    }
    // The reference of the stale check: what the server said of the bytes copied, else its answer
    // now, else the listing's values.
    std::optional<S3ObjectMetadata> metadata = reference;
    if (!metadata) {
        try {
            if (!serviceFactory_)
                throw S3Error::invalidResponse();
            // The request captures copies of the factory, credentials, key and bucket name, so the
            // pool thread does not reach into the view model, which may be gone by then.
            QFuture<S3ObjectMetadata> asking =
                runOnPool(fingerprintPool(),
                          [factory = serviceFactory_, connectionCredentials = dataSource->credentials,
                           key = object.key, name = bucket->name] {
                              return factory(connectionCredentials)->getObjectMetadata(key, name);
                          });
            metadata = co_await std::move(asking);
        } catch (...) {
            metadata = substituteMetadata(object);
        }
    }
    if (!self)
        co_return;
    ExternalEditSession session;
    session.id = *id;
    session.object = object;
    session.bucket = bucket->name;
    session.dataSourceId = dataSource->id;
    session.localFile = file;
    session.currentState = state;
    // A new session counts the bytes on disk as uploaded. nextExternalEditSessionNeedingPrompt
    // therefore passes over it until a save changes the hash.
    session.lastUploadedState = state;
    session.originalRemoteMetadata = metadata;
    // The session must be added first, because ensureExternalEditMonitor does nothing while there
    // are no sessions.
    editing_->addExternalEditSession(std::move(session));
    ensureExternalEditMonitor();
}

// The monitor

void S3ViewModel::ensureExternalEditMonitor() {
    if (editing_->externalEditSessions().empty())
        return;
    // The callback drops the returned task, so nobody waits for a poll. Calls that overlap are
    // sorted out inside pollExternalEditSessions.
    editing_->startExternalEditMonitor([this] { pollExternalEditSessions(); });
}

void S3ViewModel::stopExternalEditMonitorIfIdle() {
    if (editing_->externalEditSessions().empty())
        editing_->stopExternalEditMonitor();
}

// One poll runs at a time. A call arriving during a poll only asks for another round, so changes
// noticed while a file is being hashed are not lost and two loops do not work on the same
// sessions.
QCoro::Task<> S3ViewModel::pollExternalEditSessions() {
    if (editing_->isPollingExternalEdits()) {
        editing_->pollExternalEditsAgain();
        co_return;
    }
    if (editing_->externalEditSessions().empty()) {
        stopExternalEditMonitorIfIdle();
        co_return;
    }
    QPointer<S3ViewModel> self(this);
    editing_->startPollingExternalEdits();
    do {
        // The IDs are copied because sessions can be added or removed while a hash is awaited,
        // which would invalidate iterators into the map. Each ID is looked up again before use.
        std::vector<std::string> ids;
        for (const auto& [id, session] : editing_->externalEditSessions())
            ids.push_back(id);
        for (const std::string& id : ids) {
            const ExternalEditSession* session = editing_->externalEditSession(id);
            // A session being uploaded is skipped, since uploadExternalEditSession sets its states
            // itself.
            if (!session || session->isUploading)
                continue;
            const fs::path file = session->localFile;
            std::error_code error;
            // A copy that is no longer there has nothing left to upload, so its session ends.
            if (!fs::exists(file, error)) {
                editing_->removeExternalEditSession(id);
                continue;
            }
            // Size and date first: a large copy is hashed only when one of them moved.
            const auto look = quickLook(file);
            // Both values must match for the copy to be skipped. A save that keeps 1200 bytes but
            // moves the date from 10:00:05 to 10:00:09 is hashed; one that restores both goes
            // unnoticed.
            if (look && look->first == session->currentState.fileSize &&
                look->second == session->currentState.modifiedAt)
                continue;
            std::optional<ExternalEditFileState> state;
            try {
                QFuture<ReadCopy> reading = runOnPool(fingerprintPool(), [file] { return readCopy(file); });
                state = (co_await std::move(reading)).state;
            } catch (...) {
                // A copy that cannot be read now (being written) is read at the next change.
            }
            if (!self)
                co_return;
            // The earlier pointer may be stale after the wait. An upload may also have begun
            // meanwhile, and its states must not be overwritten from here.
            session = editing_->externalEditSession(id);
            if (!state || !session || session->isUploading)
                continue;
            editing_->changeExternalEditSession(id, [&](ExternalEditSession& changed) {
                changed.currentState = *state;
                // Going back to the uploaded content forgets the last prompt. With A uploaded and
                // B already asked about, undoing to A and then saving B again lets B be offered
                // once more.
                if (changed.lastUploadedState && changed.lastUploadedState->hash == state->hash)
                    changed.lastPromptedHash.reset();
            });
        }
    } while (editing_->takeExternalEditPollAgain() && !editing_->externalEditSessions().empty());
    // The polling mark is cleared before the prompts are awaited. A poll arriving during that wait
    // then starts its own round instead of asking for a repeat that no loop would pick up.
    editing_->stopPollingExternalEdits();
    editing_->watchExternalEditFiles();
    stopExternalEditMonitorIfIdle();
    // While the application is in the background, changes are only recorded, not presented.
    if (editing_->isApplicationActive()) {
        auto presenting = checkExternalEditSessions();
        co_await std::move(presenting);
    }
}

// Picks one session whose current hash differs from the uploaded one, is not being uploaded and
// has not been asked about for this content.
std::optional<std::string> S3ViewModel::nextExternalEditSessionNeedingPrompt() const {
    // The map is ordered by session ID: the smallest pending one first.
    for (const auto& [id, session] : editing_->externalEditSessions()) {
        if (session.isUploading)
            continue;
        const std::string uploaded = session.lastUploadedState ? session.lastUploadedState->hash : std::string();
        if (session.currentState.hash == uploaded)
            continue;
        // Content already asked about is not offered again, but a further save with a new hash is:
        // after a prompt for B, B stays quiet and C is returned.
        if (session.lastPromptedHash && *session.lastPromptedHash == session.currentState.hash)
            continue;
        return id;
    }
    return std::nullopt;
}

// Uploading a session

QCoro::Task<bool> S3ViewModel::uploadExternalEditSession(std::string sessionId) {
    // Returns true when the copy's content is on the server, including when it was there already,
    // and false when the session is unknown, blocked by a move, declined by the user, gone
    // meanwhile or failed.
    const ExternalEditSession* session = editing_->externalEditSession(sessionId);
    if (!session)
        co_return false;
    if (isMoveBlockingBucket(session->bucket, session->dataSourceId)) {
        notificationManager_->warning(QStringLiteral("Wait for the move to finish"), std::nullopt,
                                      NotificationManager::defaultId, 4);
        co_return false;
    }
    // These values are copied out, because the session pointer must not be relied on once the
    // session map changes or the coroutine waits.
    const fs::path file = session->localFile;
    const core::Uuid dataSourceId = session->dataSourceId;
    const std::string bucketName = session->bucket;
    // Set before the first wait, so that polls and prompts leave this session alone from here on.
    // Each way out that leaves the session in place must call clearFlag, or it would stay
    // excluded.
    editing_->changeExternalEditSession(sessionId, [](ExternalEditSession& changed) { changed.isUploading = true; });
    QPointer<S3ViewModel> self(this);
    // Uses the view model through this, so it may be called only after self has been tested.
    const auto clearFlag = [this, sessionId] {
        editing_->changeExternalEditSession(sessionId,
                                            [](ExternalEditSession& changed) { changed.isUploading = false; });
    };

    // The session's own connection, even when the browser shows another one.
    std::optional<DataSource> dataSource;
    if (currentDataSource_.get() && currentDataSource_.get()->id == dataSourceId)
        dataSource = currentDataSource_.get();
    for (const DataSource& known : dataSources_.get())
        if (!dataSource && known.id == dataSourceId)
            dataSource = known;
    // The service is taken before the first wait, together with the check that it belongs to the
    // session's connection. If the user switches connection later, the upload still goes to the
    // right place. Null means that one has to be made below.
    const std::shared_ptr<S3Service> shownService =
        currentDataSource_.get() && currentDataSource_.get()->id == dataSourceId ? s3Service_ : nullptr;

    std::exception_ptr failure;
    try {
        // The copy is read afresh, because it may have been saved again since the last poll.
        QFuture<ReadCopy> reading = runOnPool(fingerprintPool(), [file] { return readCopy(file); });
        ReadCopy read = co_await std::move(reading);
        if (!self)
            co_return false;
        bool uploaded = false;
        const bool known = editing_->changeExternalEditSession(sessionId, [&](ExternalEditSession& changed) {
            changed.currentState = read.state;
            // When the content equals what was last uploaded, nothing is sent and the old prompt
            // is forgotten.
            uploaded = changed.lastUploadedState && changed.lastUploadedState->hash == read.state.hash;
            if (uploaded)
                changed.lastPromptedHash.reset();
        });
        if (!known)
            co_return false;
        if (uploaded) {
            clearFlag();
            co_return true;
        }
        std::shared_ptr<S3Service> service = shownService;
        if (!service) {
            if (!dataSource || !serviceFactory_)
                throw S3Error::invalidResponse();
            QFuture<std::shared_ptr<S3Service>> making =
                runOnPool(fingerprintPool(),
                          [factory = serviceFactory_, connectionCredentials = dataSource->credentials] {
                              return factory(connectionCredentials);
                          });
            service = co_await std::move(making);
        }
        if (!self)
            co_return false;
        // Looked up again because the session can be removed during the waits above; the key comes
        // from its current object.
        session = editing_->externalEditSession(sessionId);
        if (!session)
            co_return false;
        const std::string key = session->object.key;
        const auto head = [service, key, bucketName] {
            return objectMetadataOnPool(fingerprintPool(), service, key, bucketName);
        };
        std::optional<S3ObjectMetadata> remote;
        try {
            QFuture<S3ObjectMetadata> asking = head();
            remote = co_await std::move(asking);
        } catch (...) {
            // A state that cannot be read is no known change: the upload goes ahead.
        }
        if (!self)
            co_return false;
        session = editing_->externalEditSession(sessionId);
        if (!session)
            co_return false;
        // The server's object is compared with the reference kept from the download or the last
        // upload. A difference means that somebody else may have replaced it, so the user decides
        // before it is overwritten.
        if (remote && isRemoteObjectChanged(*remote, session->originalRemoteMetadata)) {
            auto confirming = confirmOverwriteRemoteChange();
            const bool overwrite = co_await std::move(confirming);
            if (!self)
                co_return false;
            // Declining keeps the local edit and the old reference, so a later upload asks again
            // if the server's object still differs.
            if (!overwrite) {
                clearFlag();
                co_return false;
            }
            if (!editing_->externalEditSession(sessionId))
                co_return false;
            recordEvent("file.external_edit_stale_confirm");
        }
        // The task gets its own copy of the bytes, since read.bytes is needed again afterwards for
        // the cache and the size.
        QFuture<void> uploading = runOnPool<void>(fingerprintPool(), [service, data = read.bytes, key, bucketName] {
            service->uploadFile(data, key, bucketName, std::nullopt);
        });
        co_await std::move(uploading);
        S3ObjectMetadata after;
        // The upload has succeeded by now, so a failing metadata request must not turn it into an
        // error. The values are put together from the bytes sent, the present time and the storage
        // class known before.
        try {
            QFuture<S3ObjectMetadata> asking = head();
            after = co_await std::move(asking);
        } catch (...) {
            after = S3ObjectMetadata{};
            after.size = std::int64_t(read.bytes.size());
            after.lastModified = Clock::now();
            if (const ExternalEditSession* edited = self ? editing_->externalEditSession(sessionId) : nullptr)
                after.storageClass = edited->object.storageClass;
        }
        if (!self)
            co_return false;
        session = editing_->externalEditSession(sessionId);
        if (!session)
            co_return false;
        S3ObjectSummary updated = session->object;
        updated.size = after.size;
        // Date and storage class are replaced only if the answer has them, so an incomplete answer
        // does not erase what the listing showed.
        if (after.lastModified)
            updated.lastModified = after.lastModified;
        if (after.storageClass)
            updated.storageClass = after.storageClass;
        writeDownloadCacheCopy(updated, read.bytes, dataSourceId, bucketName, after);
        if (dataSource) {
            // Into that bucket's listing and caches, wherever the browser is now.
            auto applying = applyUpdatedObject(updated, S3BucketSummary{bucketName, std::nullopt}, *dataSource);
            co_await std::move(applying);
            if (!self)
                co_return false;
        }
        // Records the state of the bytes sent, not of the file as it is now. If C was saved while
        // B was uploading, the next poll finds a size or date other than B's, hashes the copy and
        // sees C as a new change.
        editing_->changeExternalEditSession(sessionId, [&](ExternalEditSession& changed) {
            changed.object = updated;
            changed.currentState = read.state;
            changed.lastUploadedState = read.state;
            // The new reference keeps the next stale check from taking this upload for a change
            // made by somebody else.
            changed.originalRemoteMetadata = after;
            changed.lastPromptedHash.reset();
        });
        notificationManager_->success(QStringLiteral("Changes uploaded"), std::nullopt, std::nullopt,
                                      NotificationManager::defaultId, 3);
        clearFlag();
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        recordError("file.external_edit_upload", &error);
        notificationManager_->error(QStringLiteral("Upload failed"),
                                    QString::fromStdString(failureText(error)),
                                    NotificationManager::defaultId, 0);
    } catch (...) {
        // Every failure of the upload derives from std::exception; nothing else is thrown there.
    }
    // lastUploadedState has not moved, so the edit still counts as not uploaded, and clearing the
    // mark lets polls see the session again.
    clearFlag();
    co_return false;
}

} // namespace ferrowyn
