/*
 * Keeps a history of connection checks and a list of failed storage requests, both newest first
 * and both stored as JSON lists in the user defaults. One check at a time is open in current_;
 * steps and requests join it by attempt id, and finishing it moves it to the front of attempts_,
 * which is trimmed and saved at once. Failed requests are queued to the GUI thread, put at the
 * front of their own list and saved by a timer, so a burst costs one encoding. Loading keeps the
 * records that decode and has the stored value copied aside when some do not.
 */
#include "app/diagnostics/ConnectionLogManager.h"

#include "app/diagnostics/ConnectionDiagnosticsText.h"
#include "app/diagnostics/CredentialRedaction.h"
#include "app/services/UserDefaults.h"
#include "app/storage/RequestFailureLog.h"
#include "core/JsonCoding.h"

#include <QCoreApplication>
#include <QVariant>

#include <QtGlobal>
#include <map>

namespace ferrowyn {

namespace json = core::json;

namespace {

// Both members can be filled at once: a list with one bad record gives the others in readable and
// the fault in problem.
template <typename Record> struct Decoded {
    std::vector<Record> readable;
    std::optional<std::string> problem;
};

// Every record that reads is kept; the first fault is named without quoting the stored text.
template <typename Record> Decoded<Record> decodeReadable(const QVariant& stored) {
    Decoded<Record> result;
    const std::optional<QByteArray> bytes = UserDefaults::bytesOf(stored);
    if (!bytes) {
        result.problem = "the stored value is not text";
        return result;
    }
    const QByteArray& data = *bytes;
    // The last argument turns exceptions off, so malformed text comes back as a discarded value.
    const json::Json parsed =
        json::Json::parse(data.constData(), data.constData() + data.size(), nullptr, false);
    if (parsed.is_discarded()) {
        result.problem = "the stored list is not valid JSON";
        return result;
    }
    if (!parsed.is_array()) {
        result.problem = "the stored list is not a JSON array";
        return result;
    }
    std::size_t index = 0;
    for (const auto& element : parsed) {
        // A DecodingError costs only its own record, while other exceptions leave the function.
        // The index runs from 0 and the text counts from 1: if the third and fifth elements fail,
        // problem names record 3 and keeps that.
        try {
            result.readable.push_back(Record::fromJson(element));
        } catch (const json::DecodingError& e) {
            if (!result.problem)
                result.problem = "record " + std::to_string(index + 1) + " cannot be read: " + e.what();
        }
        ++index;
    }
    return result;
}

template <typename Record> std::string encodeList(const std::vector<Record>& records) {
    json::Json list = json::Json::array();
    for (const Record& record : records)
        list.push_back(toJson(record));
    // Messages, bodies and server texts come from the network and may not be UTF-8; one such record
    // must not stop the whole list from being saved, so broken bytes are written as U+FFFD.
    return list.dump(-1, ' ', false, json::Json::error_handler_t::replace);
}

} // namespace

// The defaults are held by pointer and written to by the destructor, so they must outlive the
// manager. load() runs here, before a caller can connect to the new object, so its signals go
// unheard and the loaded state has to be read directly.
ConnectionLogManager::ConnectionLogManager(UserDefaults& userDefaults, QObject* parent)
    : QObject(parent), userDefaults_(&userDefaults) {
    requestFailuresSave_.setSingleShot(true);
    requestFailuresSave_.setInterval(requestFailuresSaveDelay);
    connect(&requestFailuresSave_, &QTimer::timeout, this, &ConnectionLogManager::saveUnsavedRequestFailures);
    load();
}

// Failures still waiting for the timer are written now, since the timer goes with the object. An
// attempt still open is not stored here.
ConnectionLogManager::~ConnectionLogManager() {
    saveUnsavedRequestFailures();
}

// The first call should come from the GUI thread, because the manager's timer belongs to the
// thread that constructs it. The application object must exist by then too: the quit handler is
// set up once, during that call.
ConnectionLogManager& ConnectionLogManager::shared() {
    static ConnectionLogManager manager(UserDefaults::standard());
    static const bool recording = [] {
        // The storage service's failed requests come from its threads; the log lives on the GUI thread.
        RequestFailureLog::setRecorder([](S3RequestFailureRecord record) {
            // Without an application object there is no event loop to queue on, and the record is
            // dropped.
            if (auto* application = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    application,
                    [record = std::move(record)]() mutable {
                        ConnectionLogManager::shared().recordRequestFailure(std::move(record));
                    },
                    Qt::QueuedConnection);
        });
        return true;
    }();
    (void)recording;
    static const bool watchingQuit = [] {
        // A check still open when the application quits is kept as interrupted.
        auto* application = QCoreApplication::instance();
        if (!application)
            return false;
        QObject::connect(application, &QCoreApplication::aboutToQuit, &manager, [] {
            manager.interruptOpenAttempt("The application quit before this check finished.");
            // Interrupting saves only the attempts; failures may still be waiting for their timer.
            manager.saveUnsavedRequestFailures();
        });
        return true;
    }();
    (void)watchingQuit;
    return manager;
}

// An empty clock brings back the system time, as now() tests clock_ before calling it.
void ConnectionLogManager::setClock(Clock clock) {
    clock_ = std::move(clock);
}

std::chrono::system_clock::time_point ConnectionLogManager::now() const {
    return clock_ ? clock_() : std::chrono::system_clock::now();
}

// Replaces the list in memory only: it is redacted, but neither trimmed to maxAttempts nor saved.
void ConnectionLogManager::setAttempts(std::vector<ConnectionAttempt> attempts) {
    for (ConnectionAttempt& attempt : attempts)
        CredentialRedaction::redact(attempt);
    attempts_ = std::move(attempts);
    emit attemptsChanged();
}

void ConnectionLogManager::setRequestFailures(std::vector<S3RequestFailureRecord> failures) {
    for (S3RequestFailureRecord& failure : failures)
        CredentialRedaction::redact(failure);
    requestFailures_ = std::move(failures);
    emit requestFailuresChanged();
}

core::Uuid ConnectionLogManager::startAttempt(std::string connectionName, std::string provider,
                                              std::optional<std::string> endpoint, std::string region) {
    // There is one slot for an open attempt, so the earlier one must be closed and stored before
    // current_ is overwritten.
    interruptOpenAttempt("Another connection check started before this one finished.");
    ConnectionAttempt attempt;
    attempt.id = core::Uuid::random();
    attempt.timestamp = now();
    attempt.connectionName = std::move(connectionName);
    attempt.provider = std::move(provider);
    attempt.endpoint = std::move(endpoint);
    attempt.region = std::move(region);
    current_ = std::move(attempt);
    addLog(current_->id, "Connection attempt started", LogStatus::info);
    return current_->id;
}

std::optional<core::Uuid> ConnectionLogManager::openAttemptId() const {
    if (!current_)
        return std::nullopt;
    return current_->id;
}

// Steps for an attempt that is no longer open are ignored. If check B starts while A runs, a late
// step from A finds B's id in current_ and is dropped instead of landing in B's log.
void ConnectionLogManager::addLog(const core::Uuid& attempt, std::string step, LogStatus status,
                                  std::optional<std::string> details) {
    if (!current_ || current_->id != attempt)
        return;
    ConnectionLogEntry entry{
        .id = core::Uuid::random(),
        .timestamp = now(),
        .step = std::move(step),
        .status = status,
        .details = std::move(details),
    };
    // Details quote response bodies.
    CredentialRedaction::redact(entry);
    current_->logs.push_back(std::move(entry));
}

void ConnectionLogManager::addRequest(const core::Uuid& attempt, ConnectionLogRequest request) {
    if (!current_ || current_->id != attempt)
        return;
    // The id and time set by the caller are replaced; the timestamp is the moment of recording.
    request.id = core::Uuid::random();
    request.timestamp = now();
    // The log is stored in clear and copied out as text: no credential may reach it.
    CredentialRedaction::redact(request);
    current_->requests.push_back(std::move(request));
}

// Returns false when the attempt was already finished or interrupted, so a late finish cannot
// store it twice.
bool ConnectionLogManager::finishAttempt(const core::Uuid& attempt, bool success) {
    if (!current_ || current_->id != attempt)
        return false;
    ConnectionAttempt finished = std::move(*current_);
    // The slot is emptied before storeFinished() emits, so a listener that starts a new check does
    // not have it wiped afterwards. interruptOpenAttempt() passes a reference into current_, so
    // the attempt parameter must not be read from here on.
    current_.reset();
    finished.isSuccessful = success;
    storeFinished(std::move(finished));
    return true;
}

void ConnectionLogManager::interruptOpenAttempt(const std::string& reason) {
    if (!current_)
        return;
    // The warning has to come before the finish, because addLog() writes only to the open attempt.
    addLog(current_->id, "Attempt interrupted", LogStatus::warning, reason);
    finishAttempt(current_->id, false);
}

void ConnectionLogManager::storeFinished(ConnectionAttempt attempt) {
    attempts_.insert(attempts_.begin(), std::move(attempt));
    emit attemptsChanged();
    // The newest is in front, so the resize drops the oldest. Listeners of the first signal can
    // briefly see maxAttempts + 1 entries; the second signal reports the trimmed list.
    if (attempts_.size() > maxAttempts) {
        attempts_.resize(maxAttempts);
        emit attemptsChanged();
    }
    saveAttempts();
}

// An open attempt is not touched and joins the emptied list when it finishes.
void ConnectionLogManager::clearAll() {
    attempts_.clear();
    requestFailures_.clear();
    emit attemptsChanged();
    emit requestFailuresChanged();
    saveAttempts();
    saveRequestFailures();
}

// Matches by endpoint and region, not by time, so failures from before the attempt can be
// included. The list is walked from the front, which gives the most recently recorded ones; a
// limit of 0 gives an empty result.
std::vector<S3RequestFailureRecord> ConnectionLogManager::recentFailures(const ConnectionAttempt& attempt,
                                                                         std::size_t limit) const {
    const std::string key = endpointKey(attempt.endpoint, attempt.region);
    std::vector<S3RequestFailureRecord> result;
    for (const S3RequestFailureRecord& record : requestFailures_) {
        if (result.size() >= limit)
            break;
        if (record.endpointKey == key)
            result.push_back(record);
    }
    return result;
}

std::string ConnectionLogManager::exportReport() const {
    return ConnectionDiagnosticsText::report(*this, ConnectionDiagnosticsText::Context::current());
}

// Syncs at once, unlike the failure list. A WriteError is only logged, and the attempts stay in
// memory.
void ConnectionLogManager::saveAttempts() {
    userDefaults_->setText(QString::fromLatin1(attemptsKey), QString::fromStdString(encodeList(attempts_)));
    try {
        userDefaults_->sync();
    } catch (const UserDefaults::WriteError& e) {
        qWarning("Connection log not written: %s", e.what());
    }
}

void ConnectionLogManager::recordRequestFailure(S3RequestFailureRecord record) {
    CredentialRedaction::redact(record);
    requestFailures_.insert(requestFailures_.begin(), std::move(record));
    if (requestFailures_.size() > maxRequestFailures)
        requestFailures_.resize(maxRequestFailures);
    emit requestFailuresChanged();
    // Each failed request of a server that is down would otherwise encode the whole list on the GUI
    // thread; a burst of them is encoded once. The defaults write it to the file off this thread.
    requestFailuresUnsaved_ = true;
    // A running timer is not restarted, so the delay counts from the first unsaved failure and a
    // steady stream cannot keep postponing the save.
    if (!requestFailuresSave_.isActive())
        requestFailuresSave_.start();
}

void ConnectionLogManager::saveUnsavedRequestFailures() {
    if (requestFailuresUnsaved_)
        saveRequestFailures();
}

// Clearing the flag and stopping the timer lets a direct save, as from clearAll(), replace the
// pending one.
void ConnectionLogManager::saveRequestFailures() {
    requestFailuresUnsaved_ = false;
    requestFailuresSave_.stop();
    const std::string document = encodeList(requestFailures_);
    // The defaults write it to the file within their delay, off this thread; a file that cannot be
    // written keeps it in the database for the next write that works.
    userDefaults_->setText(QString::fromLatin1(requestFailuresKey), QString::fromStdString(document));
}

void ConnectionLogManager::load() {
    loadRequestFailures();
    loadAttempts();
}

void ConnectionLogManager::loadAttempts() {
    const QString key = QString::fromLatin1(attemptsKey);
    if (!userDefaults_->contains(key))
        return;
    Decoded<ConnectionAttempt> decoded = decodeReadable<ConnectionAttempt>(userDefaults_->value(key));
    // The copy is made before anything is saved, because the next save writes only the readable
    // records under this key.
    if (decoded.problem)
        keepUnreadable(key, *decoded.problem);
    bool redacted = false;
    // The |= evaluates its right side each time; a short-circuiting || would stop redacting after
    // the first changed record.
    for (ConnectionAttempt& attempt : decoded.readable)
        redacted |= CredentialRedaction::redact(attempt);
    attempts_ = std::move(decoded.readable);
    emit attemptsChanged();
    // Records an earlier version stored unredacted are written again without their secrets.
    if (redacted && !decoded.problem)
        saveAttempts();
}

void ConnectionLogManager::loadRequestFailures() {
    const QString key = QString::fromLatin1(requestFailuresKey);
    if (!userDefaults_->contains(key))
        return;
    Decoded<S3RequestFailureRecord> decoded =
        decodeReadable<S3RequestFailureRecord>(userDefaults_->value(key));
    if (decoded.problem)
        keepUnreadable(key, *decoded.problem);
    bool redacted = false;
    for (S3RequestFailureRecord& record : decoded.readable)
        redacted |= CredentialRedaction::redact(record);
    // Stored lists are not re-capped: they were capped when written.
    requestFailures_ = std::move(decoded.readable);
    emit requestFailuresChanged();
    // After a decoding problem nothing is rewritten here; the readable records go out with the
    // next ordinary save.
    if (redacted && !decoded.problem)
        saveRequestFailures();
}

// The copy is requested before the duplicate check because its key is what identifies a finding.
void ConnectionLogManager::keepUnreadable(const QString& key, const std::string& reason) {
    const UserDefaults::KeptCopy copy =
        userDefaults_->keepUnreadable(key, QString::fromLatin1(unreadableBackupPrefix));
    // The same stored value met again (load() called twice) is one finding.
    for (const UnreadableConnectionLog& known : unreadable_) {
        if (known.backupKey == copy.key)
            return;
    }
    unreadable_.push_back(UnreadableConnectionLog{key, copy.key, reason});
    emit unreadableLogFound();
}

// Uses the record type's own key function, since recentFailures() compares the result with the
// records' endpointKey for equality.
std::string ConnectionLogManager::endpointKey(std::optional<std::string_view> endpoint,
                                              std::string_view region) {
    return S3RequestFailureRecord::endpointKeyOf(endpoint, region);
}

} // namespace ferrowyn
