#pragma once

#include "app/diagnostics/ConnectionErrorResolution.h"

#include <QUuid>

#include <optional>
#include <string>

namespace ferrowyn {

// What the connection form writes into the connection log. Every call names the attempt it opened, so
// two flows of one form (a save and a single sign-on login) never finish each other's attempt.
class ConnectionAttemptLog {
public:
    enum class Status { info, success, warning, error };

    virtual ~ConnectionAttemptLog() = default;

    virtual QUuid startAttempt(const std::string& connectionName, const std::string& provider,
                               const std::optional<std::string>& endpoint, const std::string& region) = 0;
    virtual void addLog(const QUuid& attempt, const std::string& step, Status status,
                        const std::optional<std::string>& details = std::nullopt) = 0;
    virtual void finishAttempt(const QUuid& attempt, bool success) = 0;
    // The diagnosis of a finished, failed attempt as the diagnostics window gives it; none when the
    // log keeps no such attempt.
    virtual std::optional<ConnectionErrorResolution> failureOf(const QUuid&) const { return std::nullopt; }
};

} // namespace ferrowyn
