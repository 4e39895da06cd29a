#pragma once

#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ferrowyn {

class ConnectionLogManager;
struct ConnectionAttempt;
struct S3RequestFailureRecord;

// The plain-text renderings of the connection log: the report of the whole log and the diagnostics
// text of one attempt, with the lines both share. Dates follow the given locale and time zone.
namespace ConnectionDiagnosticsText {

struct Context {
    QLocale locale;
    QTimeZone timeZone;
    std::chrono::system_clock::time_point now{};
    QString appVersion;  // "unknown" when the application has none
    QString buildNumber; // "unknown" when the application has none

    // The user's locale and time zone, the present moment and the application's version.
    static Context current();
};

// "yyyy-MM-dd HH:mm:ss": the report's date, the time of a request failure.
QString logDateTime(std::chrono::system_clock::time_point time, const Context& context);
// The locale's medium date and time: an attempt's timestamp.
QString attemptTimestamp(std::chrono::system_clock::time_point time, const Context& context);
// "HH:mm:ss": a step line, a captured request.
QString logTime(std::chrono::system_clock::time_point time, const Context& context);
// A duration in whole milliseconds, truncated ("234 ms"); "-" for a value that has no such form.
std::string milliseconds(double seconds);

// The nine label and value lines of the provider behind an endpoint.
std::vector<std::pair<std::string, std::string>>
providerProfileLines(const std::optional<std::string>& endpoint);
std::string requestFailureLine(const S3RequestFailureRecord& record, const Context& context);
std::string recentFailureLines(const std::vector<S3RequestFailureRecord>& records, const Context& context);

// Every attempt, then every request failure; no diagnosis.
std::string report(const ConnectionLogManager& log, const Context& context);
// One attempt with its diagnosis, the provider profile, its endpoint's recent failures, its requests
// and its step timeline.
std::string diagnosticsText(const ConnectionAttempt& attempt, const ConnectionLogManager& log,
                            const Context& context);

} // namespace ConnectionDiagnosticsText

} // namespace ferrowyn
