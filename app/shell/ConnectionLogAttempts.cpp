/*
 * Passes the attempts of a connection form to the ConnectionLogManager, converting between the
 * form's QUuid and the log's core::Uuid. The id returned by startAttempt is the key that addLog,
 * finishAttempt and failureOf expect later. A null id stops here: nothing is logged for it and it
 * has no failure.
 */
#include "app/shell/ConnectionLogAttempts.h"

#include "app/diagnostics/ConnectionLogManager.h"

namespace ferrowyn {

namespace {

// QUuid writes braces around its text by default, so they are left off before parsing.
std::optional<core::Uuid> toCore(const QUuid& id) {
    if (id.isNull())
        return std::nullopt;
    return core::Uuid::parse(id.toString(QUuid::WithoutBraces).toStdString());
}

QUuid toQt(const core::Uuid& id) {
    return QUuid::fromString(QString::fromStdString(id.toString()));
}

} // namespace

QUuid ConnectionLogAttempts::startAttempt(const std::string& connectionName, const std::string& provider,
                                          const std::optional<std::string>& endpoint,
                                          const std::string& region) {
    return toQt(log_->startAttempt(connectionName, provider, endpoint, region));
}

void ConnectionLogAttempts::addLog(const QUuid& attempt, const std::string& step, Status status,
                                   const std::optional<std::string>& details) {
    const auto id = toCore(attempt);
    if (!id)
        return;
    using LogStatus = ConnectionLogManager::LogStatus;
    LogStatus logStatus = LogStatus::info;
    // There is no default case, so a compiler that checks enum switches can point out a Status
    // added later.
    switch (status) {
    case Status::info:
        logStatus = LogStatus::info;
        break;
    case Status::success:
        logStatus = LogStatus::success;
        break;
    case Status::warning:
        logStatus = LogStatus::warning;
        break;
    case Status::error:
        logStatus = LogStatus::error;
        break;
    }
    log_->addLog(*id, step, logStatus, details);
}

void ConnectionLogAttempts::finishAttempt(const QUuid& attempt, bool success) {
    if (const auto id = toCore(attempt))
        log_->finishAttempt(*id, success);
}

std::optional<ConnectionErrorResolution> ConnectionLogAttempts::failureOf(const QUuid& attempt) const {
    const auto id = toCore(attempt);
    if (!id)
        return std::nullopt;
    // The result is optional: an attempt still without one is passed over like a successful one,
    // and only a stored false is resolved into an error.
    for (const ConnectionAttempt& stored : log_->attempts())
        if (stored.id == *id && stored.isSuccessful && !*stored.isSuccessful)
            return ConnectionErrorResolution::resolve(stored);
    return std::nullopt;
}

} // namespace ferrowyn
