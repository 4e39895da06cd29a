#pragma once

#include "app/diagnostics/ConnectionAttempt.h"
#include "app/model/S3RequestFailureRecord.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowyn {

class UserDefaults;

// A stored log list that could not be read in full. Its value is kept unchanged under backupKey;
// the records that could be read were loaded.
struct UnreadableConnectionLog {
    QString key;
    QString backupKey;
    std::string reason; // the first fault, never the stored content
};

// The application's log of connection checks and failed S3 requests, persisted as JSON in the
// defaults database. Used on the GUI thread only; writers elsewhere post their calls to it.
//
// An attempt is open from startAttempt until finishAttempt. Writers hold the id startAttempt returned
// and add to that attempt only: a call naming an attempt that is no longer open changes nothing, so a
// late writer never lands in somebody else's attempt. An open attempt is never dropped: starting
// another, or quitting, finishes it as failed with the step "Attempt interrupted". Observers see an
// attempt once it is finished.
class ConnectionLogManager : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using LogStatus = ConnectionLogEntry::LogStatus;

    static constexpr std::size_t maxAttempts = 50;
    static constexpr std::size_t maxRequestFailures = 200;
    static constexpr const char* attemptsKey = "connectionAttempts";
    static constexpr const char* requestFailuresKey = "s3RequestFailures";
    // Backups of unreadable lists are "Unreadable." + the key + "." + a UTC time stamp.
    static constexpr const char* unreadableBackupPrefix = "Unreadable.";

    // Loads the stored lists.
    explicit ConnectionLogManager(UserDefaults& userDefaults, QObject* parent = nullptr);
    // Saves a request-failure list not saved yet.
    ~ConnectionLogManager() override;

    // How long a recorded request failure waits to be saved, with the failures recorded meanwhile.
    static constexpr std::chrono::milliseconds requestFailuresSaveDelay{250};

    // The one store of the application, on the standard defaults; made on first use, GUI thread.
    static ConnectionLogManager& shared();

    // Finished attempts, newest first, at most maxAttempts.
    const std::vector<ConnectionAttempt>& attempts() const { return attempts_; }
    // Newest first, at most maxRequestFailures.
    const std::vector<S3RequestFailureRecord>& requestFailures() const { return requestFailures_; }
    // The owner's assignment of a list (neither is saved nor capped here).
    void setAttempts(std::vector<ConnectionAttempt> attempts);
    void setRequestFailures(std::vector<S3RequestFailureRecord> failures);

    // Opens an attempt with the step "Connection attempt started" and returns its id. An attempt
    // still open is finished first as interrupted.
    core::Uuid startAttempt(std::string connectionName, std::string provider,
                            std::optional<std::string> endpoint, std::string region);
    // The open attempt, for a flow that narrates into whatever attempt its caller holds open.
    std::optional<core::Uuid> openAttemptId() const;
    const ConnectionAttempt* openAttempt() const { return current_ ? &*current_ : nullptr; }
    // Appends a step line to the attempt when it is open; otherwise nothing happens. Every text the
    // log takes in, here and below, passes CredentialRedaction first.
    void addLog(const core::Uuid& attempt, std::string step, LogStatus status,
                std::optional<std::string> details = std::nullopt);
    // Appends a captured request (its id and timestamp are set here) when the attempt is open. The
    // values of credential headers (Authorization, x-amz-security-token, ...) are replaced by "Masked",
    // and what its bodies echo of the signing.
    void addRequest(const core::Uuid& attempt, ConnectionLogRequest request);
    // Stores the open attempt with its result, newest first, keeps the newest maxAttempts and saves.
    // Returns false, changing nothing, when that attempt is not open (already finished or interrupted).
    bool finishAttempt(const core::Uuid& attempt, bool success);
    // Finishes the open attempt, if any, as failed with the step "Attempt interrupted".
    void interruptOpenAttempt(const std::string& reason);
    // Empties both lists and saves them. An open attempt goes on and is stored when it finishes.
    void clearAll();

    // The first `limit` failures recorded for the attempt's endpoint and region, newest first.
    std::vector<S3RequestFailureRecord> recentFailures(const ConnectionAttempt& attempt,
                                                       std::size_t limit) const;
    // The text report of the whole log, dated now in the user's locale and time zone.
    std::string exportReport() const;

    // Writes the whole attempt list under attemptsKey; like saveRequestFailures, never fails.
    void saveAttempts();

    // Inserts the record first and drops the oldest beyond maxRequestFailures. The list is saved
    // within requestFailuresSaveDelay, once for a burst of failures, and when the application quits
    // or the log goes. Never fails.
    void recordRequestFailure(S3RequestFailureRecord record);
    // Puts the whole request-failure list under requestFailuresKey now; the defaults write it to the
    // file shortly. Never fails: a file that cannot be written keeps the value in the defaults
    // database for the next write.
    void saveRequestFailures();
    // Saves a request-failure list not saved yet: at quit, when the log goes, and before the
    // defaults are cleared, so that nothing is written back after them.
    void saveUnsavedRequestFailures();
    // Reads the stored lists. A list that does not read in full is kept under a backup key, reported
    // through unreadableLogFound, and its readable records are loaded.
    void load();

    // The unreadable lists met so far, for the shell and the diagnostics window to report.
    const std::vector<UnreadableConnectionLog>& unreadableLogs() const { return unreadable_; }

    // "<endpoint with scheme, lower-cased>|<region lower-cased>", or "aws|<region>" with no endpoint.
    static std::string endpointKey(std::optional<std::string_view> endpoint, std::string_view region);

    UserDefaults& userDefaults() const { return *userDefaults_; }

    // The time source of new attempts, lines and requests (tests fix it).
    void setClock(Clock clock);
    std::chrono::system_clock::time_point now() const;

signals:
    void attemptsChanged();
    void requestFailuresChanged();
    // The newest entry of unreadableLogs() is the one just found.
    void unreadableLogFound();

private:
    void loadRequestFailures();
    void loadAttempts();
    void storeFinished(ConnectionAttempt attempt);
    // Keeps the stored value of `key`, which does not read in full, under a backup key (once per
    // distinct value) and reports it when that backup is new.
    void keepUnreadable(const QString& key, const std::string& reason);

    UserDefaults* userDefaults_;
    Clock clock_;
    std::vector<ConnectionAttempt> attempts_;
    std::optional<ConnectionAttempt> current_;
    std::vector<S3RequestFailureRecord> requestFailures_;
    std::vector<UnreadableConnectionLog> unreadable_;
    bool requestFailuresUnsaved_ = false;
    QTimer requestFailuresSave_;
};

} // namespace ferrowyn
