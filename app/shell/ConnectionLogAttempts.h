/*
 * Declares the ConnectionAttemptLog that writes to a ConnectionLogManager and finds the reason of
 * a failed attempt in it.
 */
#pragma once

#include "app/connections/ConnectionAttemptLog.h"

namespace ferrowyn {

class ConnectionLogManager;

// The connection form's log: the attempts of the application's connection log.
class ConnectionLogAttempts : public ConnectionAttemptLog {
public:
    // Only the address of the log is kept, so the log must outlive this object.
    explicit ConnectionLogAttempts(ConnectionLogManager& log) : log_(&log) {}

    QUuid startAttempt(const std::string& connectionName, const std::string& provider,
                       const std::optional<std::string>& endpoint, const std::string& region) override;
    void addLog(const QUuid& attempt, const std::string& step, Status status,
                const std::optional<std::string>& details = std::nullopt) override;
    void finishAttempt(const QUuid& attempt, bool success) override;
    // Empty for a null or unknown id, and for an attempt that succeeded or has no result yet.
    std::optional<ConnectionErrorResolution> failureOf(const QUuid& attempt) const override;

private:
    ConnectionLogManager* log_;
};

} // namespace ferrowyn
