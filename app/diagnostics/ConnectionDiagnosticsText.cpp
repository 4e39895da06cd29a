/*
 * Renders connection attempts and request failures as plain text, either as a report of the whole
 * log or as a diagnosis of one attempt. Both renderers build one string from top to bottom and
 * share the time formatters, the header writer and the failure lines. A Context carries locale,
 * time zone, clock and version, so the text depends on what is passed in and not on global state
 * read midway. The helpers differ in who ends a line: header lines bring their own newline, while
 * failure lines leave the last one to the caller.
 */
#include "app/diagnostics/ConnectionDiagnosticsText.h"

#include "app/diagnostics/ConnectionAttempt.h"
#include "app/diagnostics/ConnectionErrorResolution.h"
#include "app/diagnostics/ConnectionLogManager.h"
#include "app/model/DisplayText.h"
#include "app/model/S3Provider.h"
#include "core/S3Deleter.h"
#include "core/S3Quirks.h"
#include "core/S3Telemetry.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRegularExpression>

#include <cmath>
#include <cstdint>
#include <limits>

namespace ferrowyn::ConnectionDiagnosticsText {

namespace {

// Parentheses matter here: they select the count and character constructor and give 80 characters,
// where braces would build a two-character string.
const std::string heavyRule(80, '=');
const std::string lightRule(80, '-');

// QDateTime counts in milliseconds, so finer ticks of the clock are dropped. The zone comes from
// the context, not from the system, which keeps the output repeatable for a given context.
QDateTime localDateTime(std::chrono::system_clock::time_point time, const Context& context) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, context.timeZone);
}

std::string text(const QString& value) {
    return value.toStdString();
}

std::string upper(std::string_view raw) {
    std::string result(raw);
    // toupper is defined only for values of unsigned char and EOF, so a negative char has to be
    // converted before the call.
    for (char& c : result)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

// The locale's time with seconds, without the time-zone name.
QString mediumTimeFormat(const QLocale& locale) {
    // Qt's long time format carries the seconds but also the zone, written as a run of "t". The
    // expression removes that run with the blanks before it and any brackets around it: "HH:mm:ss
    // (t)" becomes "HH:mm:ss". The final trim covers locales that put the zone first.
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(QRegularExpression(QStringLiteral("\\s*\\(?t+\\)?")));
    return format.trimmed();
}

// Writes one indented line per header with the value as stored. An empty map adds nothing, so the
// callers decide whether a heading or a placeholder appears.
void appendHeaders(std::string& out, const std::map<std::string, std::string>& headers, const char* indent) {
    // std::map orders names by plain character comparison: upper case before lower case.
    for (const auto& [name, value] : headers)
        out += indent + name + ": " + value + "\n";
}

} // namespace

// Takes one snapshot. Passing the same context through a whole report keeps its zone, locale and
// "Generated" time consistent.
Context Context::current() {
    Context context;
    context.locale = QLocale();
    context.timeZone = QTimeZone::systemTimeZone();
    context.now = std::chrono::system_clock::now();
    const QString version = QCoreApplication::applicationVersion();
    context.appVersion = version.isEmpty() ? QStringLiteral("unknown") : version;
    // The application has no build number apart from its version.
    context.buildNumber = QStringLiteral("unknown");
    return context;
}

QString logDateTime(std::chrono::system_clock::time_point time, const Context& context) {
    return context.locale.toString(localDateTime(time, context), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Date and time are formatted separately and joined with a blank, because the date uses the shared
// medium format and the time the long format stripped of its zone.
QString attemptTimestamp(std::chrono::system_clock::time_point time, const Context& context) {
    const QDateTime local = localDateTime(time, context);
    return context.locale.toString(local.date(), mediumDateFormat(context.locale)) + QLatin1Char(' ') +
           context.locale.toString(local.time(), mediumTimeFormat(context.locale));
}

QString logTime(std::chrono::system_clock::time_point time, const Context& context) {
    return context.locale.toString(localDateTime(time, context), QStringLiteral("HH:mm:ss"));
}

// Truncates and does not round: 0.2349 seconds gives 234.9 and prints as "234 ms".
std::string milliseconds(double seconds) {
    const double value = std::trunc(seconds * 1000.0);
    // Measured durations always fit; anything else has no whole number of milliseconds.
    if (!std::isfinite(value) || value < -9.2e18 || value > 9.2e18)
        return "-";
    return std::to_string(static_cast<std::int64_t>(value)) + " ms";
}

namespace {

// DeleteObjects first on endpoints that name no bucket: only a refusal sends one request per object.
std::string batchDeleteText(core::BatchDelete mode) {
    switch (mode) {
    case core::BatchDelete::always:
        return "Yes";
    case core::BatchDelete::untilRefused:
        return "Yes, one request per object if the server refuses";
    case core::BatchDelete::never:
        break;
    }
    // Shared by the never case and by any value outside the enumerators.
    return "No, one request per object";
}

} // namespace

// Builds the rows in the order in which they are printed. The provider is detected once, and the
// quirks are looked up for that result, so the rows drawn from the two agree. The batch delete row
// asks the deleter with the endpoint itself.
std::vector<std::pair<std::string, std::string>>
providerProfileLines(const std::optional<std::string>& endpoint) {
    // The view borrows the caller's string, which outlives this call. Without an endpoint it stays
    // unset and is passed on as such, not as an empty text.
    std::optional<std::string_view> view;
    if (endpoint)
        view = *endpoint;
    const core::S3TelemetryContext telemetry(view, S3Provider::displayNameForEndpoint(view));
    const core::S3Quirks& quirks = core::S3Quirks::forProvider(telemetry.quirkProvider);
    // A cutoff equal to the largest 64-bit value can be exceeded by no object size, so it is shown
    // as a copy that is never split. An unset cutoff counts as "Yes".
    const bool copyNeverSplit =
        quirks.copyCutoff && *quirks.copyCutoff == std::numeric_limits<std::int64_t>::max();
    return {
        {"Detected provider", std::string(telemetry.quirkProvider.rawValue())},
        {"List version", telemetry.listVersion == 1
                             ? "v1 (ListObjects)"
                             : "v2 (ListObjectsV2), v1 fallback for unknown providers"},
        {"Batch delete", batchDeleteText(core::S3Deleter::batchDeleteFor(view))},
        {"Conditional writes", telemetry.conditionalWrites ? "Yes" : "No"},
        {"Checksums", telemetry.flexibleChecksums ? "Always" : "Only when required"},
        {"Multipart upload", quirks.useMultipartUploads ? "Yes" : "No"},
        {"Multipart copy", copyNeverSplit ? "No, single request" : "Yes"},
        {"Max upload parts", std::to_string(quirks.maxUploadParts.value_or(10000))},
        {"Quirks revision", std::string(core::S3Quirks::revision.substr(0, 12))},
    };
}

// The first line holds time, operation and error code, for example "List buckets - AccessDenied
// (HTTP 403)" after the bracketed time. Known details follow on indented lines of their own;
// unknown ones leave no line. The newline stands before each detail, so the result ends without
// one.
std::string requestFailureLine(const S3RequestFailureRecord& record, const Context& context) {
    std::string out = "[" + text(logDateTime(record.timestamp, context)) + "] " + record.operation + " - " +
                      record.errorCode.value_or("Unknown error");
    if (record.httpStatus)
        out += " (HTTP " + std::to_string(*record.httpStatus) + ")";
    if (record.message)
        out += "\n  Message: " + *record.message;
    if (record.requestID)
        out += "\n  Request ID: " + *record.requestID;
    if (record.server)
        out += "\n  Server: " + *record.server;
    return out;
}

std::string recentFailureLines(const std::vector<S3RequestFailureRecord>& records, const Context& context) {
    std::string out;
    for (const S3RequestFailureRecord& record : records) {
        // The separator goes before every record but the first. The emptiness test is enough,
        // because a rendered record always starts with a bracket.
        if (!out.empty())
            out += "\n";
        out += requestFailureLine(record, context);
    }
    return out;
}

// Lists the attempts in the order the log returns them. An empty log yields just the title, the
// date and the rule.
std::string report(const ConnectionLogManager& log, const Context& context) {
    std::string out = "Ferrowyn Connection Logs\n";
    out += "Generated: " + text(logDateTime(context.now, context)) + "\n";
    out += heavyRule + "\n\n";
    for (const ConnectionAttempt& attempt : log.attempts()) {
        out += "Connection Attempt\n";
        out += "  ID: " + attempt.id.toString() + "\n";
        out += "  Timestamp: " + text(attemptTimestamp(attempt.timestamp, context)) + "\n";
        out += "  Connection Name: " + attempt.connectionName + "\n";
        out += "  Provider: " + attempt.provider + "\n";
        if (attempt.endpoint)
            out += "  Endpoint: " + *attempt.endpoint + "\n";
        out += "  Region: " + attempt.region + "\n";
        // A running attempt has no outcome yet, so the line is left out instead of showing a
        // failure.
        if (attempt.isSuccessful)
            out += std::string("  Result: ") + (*attempt.isSuccessful ? "SUCCESS" : "FAILED") + "\n";
        out += "\n  Logs:\n";
        for (const ConnectionLogEntry& entry : attempt.logs) {
            out += "    [" + text(logTime(entry.timestamp, context)) + "] [" +
                   upper(ConnectionLogEntry::rawValue(entry.status)) + "] " + entry.step + "\n";
            if (entry.details)
                out += "      Details: " + *entry.details + "\n";
        }
        if (!attempt.requests.empty()) {
            out += "\n  Requests:\n";
            for (const ConnectionLogRequest& request : attempt.requests) {
                out += "    [" + text(logTime(request.timestamp, context)) + "] " + request.method + " " +
                       request.path + " - " + request.operation + "\n";
                if (request.responseStatusCode)
                    out += "      Status: " + std::to_string(*request.responseStatusCode) + "\n";
                if (request.duration)
                    out += "      Duration: " + milliseconds(*request.duration) + "\n";
                // The report skips an empty header section altogether, whereas diagnosticsText
                // keeps the heading and prints "Not captured".
                if (!request.requestHeaders.empty()) {
                    out += "      Request headers:\n";
                    appendHeaders(out, request.requestHeaders, "        ");
                }
                // The fallback applies to an unset body alone. A body that is set but empty leaves
                // the label with nothing after it.
                out += "      Request body: " + request.requestBody.value_or("Empty") + "\n";
                if (!request.responseHeaders.empty()) {
                    out += "      Response headers:\n";
                    appendHeaders(out, request.responseHeaders, "        ");
                }
                if (request.errorCode)
                    out += "      Error code: " + *request.errorCode + "\n";
                if (request.errorMessage)
                    out += "      Message: " + *request.errorMessage + "\n";
                out += "      Response body: " + request.responseBody.value_or("Not captured") + "\n";
            }
        }
        out += "\n" + lightRule + "\n\n";
    }
    // These failures come from the log as a whole and are tied to no attempt, so they follow after
    // the last rule.
    if (!log.requestFailures().empty())
        out += "Recent request failures\n" + recentFailureLines(log.requestFailures(), context) + "\n";
    return out;
}

// The diagnosis is worked out from the attempt alone; the log supplies just the section of recent
// failures. Sections without data are omitted, except the profile and the timeline, which are
// always present.
std::string diagnosticsText(const ConnectionAttempt& attempt, const ConnectionLogManager& log,
                            const Context& context) {
    const ConnectionErrorResolution resolution = ConnectionErrorResolution::resolve(attempt);
    std::string out = "Connection Diagnostic\n";
    out += "Connection Name: " + attempt.connectionName + "\n";
    out += "Timestamp: " + text(attemptTimestamp(attempt.timestamp, context)) + "\n";
    if (attempt.isSuccessful)
        out += std::string("Result: ") + (*attempt.isSuccessful ? "SUCCESS" : "FAILED") + "\n";
    out += "Diagnosis: " + resolution.title + "\n";
    out += "Suggested Fix: " + resolution.suggestedFix + "\n";
    out += "App Version: " + text(context.appVersion) + " (" + text(context.buildNumber) + ")\n\n";

    out += "Provider Profile\n" + lightRule + "\n";
    for (const auto& [label, value] : providerProfileLines(attempt.endpoint))
        out += label + ": " + value + "\n";
    out += "\n";

    // Fetched once and tested before the heading is written, so no heading stands over an empty
    // list.
    const std::vector<S3RequestFailureRecord> failures = log.recentFailures(attempt, 20);
    if (!failures.empty())
        out +=
            "Recent Request Failures\n" + lightRule + "\n" + recentFailureLines(failures, context) + "\n\n";

    if (!attempt.requests.empty()) {
        out += "Requests\n" + lightRule + "\n";
        for (const ConnectionLogRequest& request : attempt.requests) {
            out += "[" + text(logTime(request.timestamp, context)) + "] " + request.method + " " +
                   request.path + " - " + request.operation + "\n";
            if (request.responseStatusCode)
                out += "Status: " + std::to_string(*request.responseStatusCode) + "\n";
            if (request.duration)
                out += "Duration: " + milliseconds(*request.duration) + "\n";
            out += "Request Headers:\n";
            if (request.requestHeaders.empty())
                out += "  Not captured\n";
            appendHeaders(out, request.requestHeaders, "  ");
            out += "Request Body: " + request.requestBody.value_or("Empty") + "\n";
            out += "Response Headers:\n";
            if (request.responseHeaders.empty())
                out += "  Not captured\n";
            appendHeaders(out, request.responseHeaders, "  ");
            if (request.errorCode)
                out += "Error Code: " + *request.errorCode + "\n";
            if (request.errorMessage)
                out += "Message: " + *request.errorMessage + "\n";
            out += "Response Body: " + request.responseBody.value_or("Not captured") + "\n\n";
        }
    }

    // The rule ends without a newline because every step starts with one. The text therefore ends
    // without a trailing newline, and with no steps it ends at the rule.
    out += "Timeline\n" + lightRule;
    for (const ConnectionLogEntry& entry : attempt.logs) {
        out += "\n[" + text(logTime(entry.timestamp, context)) + "] [" +
               upper(ConnectionLogEntry::rawValue(entry.status)) + "] " + entry.step;
        if (entry.details)
            out += "\n  Details: " + *entry.details;
    }
    return out;
}

} // namespace ferrowyn::ConnectionDiagnosticsText
