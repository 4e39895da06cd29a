/*
 * Compares the rendered connection report and diagnostics texts with golden files, and checks
 * smaller pieces directly. Fixed attempts and failure records go into a ConnectionLogManager, and
 * contextFor() supplies the locale, zone, clock and version, so the output does not depend on the
 * machine or the moment. Golden files are read from the test data directory, or rewritten when the
 * update variable is set.
 */
#include "app/diagnostics/ConnectionDiagnosticsText.h"
#include "app/diagnostics/ConnectionAttempt.h"
#include "app/diagnostics/ConnectionLogManager.h"
#include "app/services/UserDefaults.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <QFile>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace ferrowyn;
using Date = std::chrono::system_clock::time_point;
using Status = ConnectionLogEntry::LogStatus;
namespace text = ConnectionDiagnosticsText;

namespace {

// 2026-03-14 09:26:53 UTC.
const Date base(std::chrono::seconds(1773480413));

// All fixture times are offsets from base, so moving base shifts every time in the golden files.
Date at(int seconds) {
    return base + std::chrono::seconds(seconds);
}

// The parse result is dereferenced unchecked, so the text must be a valid UUID.
core::Uuid uuid(const char* value) {
    return *core::Uuid::parse(value);
}

// The clock stands one hour after base, which makes the generation time 10:26:53 in UTC and
// 11:26:53 in Berlin, where summer time has not begun on that date.
text::Context contextFor(const char* locale, const char* zone) {
    text::Context context;
    context.locale = QLocale(QString::fromLatin1(locale));
    context.timeZone = QTimeZone(QByteArray(zone));
    context.now = at(3600);
    context.appVersion = QStringLiteral("0.1.0");
    context.buildNumber = QStringLiteral("unknown");
    return context;
}

// The rich case: it has an endpoint, a log entry with details over several lines and a refused
// request with masked headers. Changing a value here changes the golden files.
ConnectionAttempt failedAttempt() {
    ConnectionAttempt attempt;
    attempt.id = uuid("1F3A90C2-7B4D-4E5F-8A6B-9C0D1E2F3A4B");
    attempt.timestamp = at(0);
    attempt.connectionName = "Test: Media archive";
    attempt.provider = "MinIO";
    attempt.endpoint = "http://127.0.0.1:9000";
    attempt.region = "us-east-1";
    attempt.isSuccessful = false;
    attempt.logs = {
        {uuid("00000000-0000-4000-8000-000000000001"), at(0), "Connection attempt started", Status::info, {}},
        {uuid("00000000-0000-4000-8000-000000000002"), at(1), "Attempting to list buckets", Status::info,
         "Calling ListBuckets API"},
        {uuid("00000000-0000-4000-8000-000000000003"), at(2), "Test connection failed", Status::error,
         "Test failure details:\n- Error type: S3ServiceError"},
    };
    ConnectionLogRequest request;
    request.id = uuid("00000000-0000-4000-8000-000000000010");
    request.timestamp = at(2);
    request.operation = "List buckets";
    request.method = "GET";
    request.path = "/";
    request.requestHeaders = {{"x-amz-date", "Masked"},
                              {"Authorization", "Masked"},
                              {"Host", "127.0.0.1"},
                              {"x-amz-content-sha256", "e3b0c442..."}};
    request.responseStatusCode = 403;
    request.errorCode = "AccessDenied";
    request.errorMessage = "Access Denied";
    request.duration = 0.2345;
    attempt.requests = {request};
    return attempt;
}

// The counterpart without an endpoint. Its request has response headers and a body but no error,
// and it starts ten minutes after the failed attempt.
ConnectionAttempt successfulAttempt() {
    ConnectionAttempt attempt;
    attempt.id = uuid("2B4C6D8E-0000-4000-8000-00000000000A");
    attempt.timestamp = at(600);
    attempt.connectionName = "Personal";
    attempt.provider = "AWS S3";
    attempt.region = "eu-west-1";
    attempt.isSuccessful = true;
    attempt.logs = {
        {uuid("00000000-0000-4000-8000-000000000020"),
         at(600),
         "Connection attempt started",
         Status::info,
         {}},
        {uuid("00000000-0000-4000-8000-000000000021"), at(601), "Connected", Status::success, {}},
    };
    ConnectionLogRequest request;
    request.id = uuid("00000000-0000-4000-8000-000000000030");
    request.timestamp = at(601);
    request.operation = "List buckets";
    request.method = "GET";
    request.path = "/";
    request.responseStatusCode = 200;
    request.responseHeaders = {{"x-amz-request-id", "TX1"}};
    request.responseBody = "Buckets: 3";
    request.duration = 0.081;
    attempt.requests = {request};
    return attempt;
}

// The records are deliberately out of time order, at 5, 3 and 4 seconds. Two carry the endpoint
// and region of the failed attempt and one the region of the successful one. The second has
// neither code nor status, only a message.
std::vector<S3RequestFailureRecord> failures() {
    return {
        {uuid("00000000-0000-4000-8000-000000000040"),
         at(5),
         "http://127.0.0.1:9000|us-east-1",
         "listBuckets",
         "SlowDown",
         503,
         "REQ-9",
         "MinIO",
         {}},
        {uuid("00000000-0000-4000-8000-000000000041"),
         at(3),
         "http://127.0.0.1:9000|us-east-1",
         "headBucket",
         {},
         {},
         {},
         {},
         "The network connection was lost."},
        {uuid("00000000-0000-4000-8000-000000000042"),
         at(4),
         "aws|eu-west-1",
         "listObjects",
         "AccessDenied",
         403,
         {},
         {},
         "Access Denied"},
    };
}

std::string golden(const std::string& name) {
    const char* dir = std::getenv("FERROWYN_TEST_DATA");
    // Without the variable the path is relative, so the tests must then run from the directory
    // that contains tests/data.
    const std::string path = std::string(dir ? dir : "tests/data") + "/diagnostics/" + name;
    // Binary mode keeps line endings as stored, so the comparison is byte for byte. A missing file
    // fails here and then reads as empty text.
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "missing golden file " << path;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// FERROWYN_UPDATE_GOLDEN=1 writes what the code renders, for review with git diff.
void expectGolden(const std::string& actual, const std::string& name) {
    // Only the presence of the variable counts, so setting it to 0 also switches to writing.
    // Nothing is compared in that mode, and a passing run then proves nothing about the text.
    if (std::getenv("FERROWYN_UPDATE_GOLDEN")) {
        const char* dir = std::getenv("FERROWYN_TEST_DATA");
        std::ofstream(std::string(dir) + "/diagnostics/" + name, std::ios::binary) << actual;
        return;
    }
    EXPECT_EQ(actual, golden(name)) << name;
}

// Gives each test its own settings file and log. defaults_ must stay declared before log_: members
// are built in declaration order and destroyed in reverse, and log_ is constructed from defaults_.
class ConnectionDiagnosticsTextTest : public ::testing::Test {
protected:
    ConnectionDiagnosticsTextTest()
        : defaults_(QString::fromStdString(test::TempHome::current()->configHome() + "/Ferrowyn/text-" +
                                           std::to_string(counter_++) + ".conf")),
          log_(defaults_) {}

    // Shared by all instances, because GoogleTest creates a new fixture object for each test. The
    // files are thus named text-0.conf, text-1.conf and so on, and one test does not see another's
    // log.
    static inline int counter_ = 0;
    UserDefaults defaults_;
    ConnectionLogManager log_;
};

} // namespace

// The same log is rendered for two locales and zones, so text that ignores the given context and
// uses the machine's settings shows up in at least one of them.
TEST_F(ConnectionDiagnosticsTextTest, TheReportOfAFixtureLogMatchesItsGoldenFile) {
    log_.setAttempts({successfulAttempt(), failedAttempt()});
    log_.setRequestFailures(failures());
    expectGolden(text::report(log_, contextFor("en_US", "UTC")), "report-en_US-UTC.txt");
    expectGolden(text::report(log_, contextFor("de_DE", "Europe/Berlin")), "report-de_DE-Berlin.txt");
}

TEST_F(ConnectionDiagnosticsTextTest, TheDiagnosticsTextOfOneAttemptMatchesItsGoldenFile) {
    log_.setAttempts({successfulAttempt(), failedAttempt()});
    log_.setRequestFailures(failures());
    expectGolden(text::diagnosticsText(failedAttempt(), log_, contextFor("en_US", "UTC")),
                 "diagnostics-failed-en_US-UTC.txt");
    expectGolden(text::diagnosticsText(successfulAttempt(), log_, contextFor("en_US", "UTC")),
                 "diagnostics-succeeded-en_US-UTC.txt");
}

TEST_F(ConnectionDiagnosticsTextTest, AnEmptyLogAndARunningAttempt) {
    EXPECT_EQ(text::report(log_, contextFor("en_US", "UTC")),
              "Ferrowyn Connection Logs\nGenerated: 2026-03-14 10:26:53\n" + std::string(80, '=') + "\n\n");

    ConnectionAttempt running = failedAttempt();
    // No result yet marks an attempt as still running: the Result line is left out and the
    // diagnosis reads Pending.
    running.isSuccessful.reset();
    running.endpoint.reset();
    running.requests.clear();
    running.logs.clear();
    // The attempt is passed directly while the log is still empty, so the text has to work for an
    // attempt the log does not hold.
    const std::string diagnostics = text::diagnosticsText(running, log_, contextFor("en_US", "UTC"));
    EXPECT_EQ(diagnostics.find("Result: "), std::string::npos);
    EXPECT_NE(diagnostics.find("\nDiagnosis: Pending\n"), std::string::npos);
    EXPECT_NE(diagnostics.find("\nDetected provider: AWS\n"), std::string::npos); // profile of no endpoint
    // Without log entries the text ends right after the rule under the heading, with no newline
    // behind it.
    EXPECT_TRUE(diagnostics.ends_with("Timeline\n" + std::string(80, '-')));
    log_.setAttempts({running});
    const std::string report = text::report(log_, contextFor("en_US", "UTC"));
    EXPECT_EQ(report.find("Result: "), std::string::npos);
    EXPECT_EQ(report.find("Endpoint: "), std::string::npos);
}

// The input is in seconds. 0.2345 gives 234.5 and is cut to 234, and 0.0004 gives 0. Infinity, NaN
// and 1e300 have no integer counterpart, and converting them would be undefined, so they must be
// sorted out first and shown as "-".
TEST(ConnectionDiagnosticsTextPiecesTest, DurationsAreTruncatedMilliseconds) {
    EXPECT_EQ(text::milliseconds(0.2345), "234 ms");
    EXPECT_EQ(text::milliseconds(0.0004), "0 ms");
    EXPECT_EQ(text::milliseconds(1.5), "1500 ms");
    EXPECT_EQ(text::milliseconds(std::numeric_limits<double>::infinity()), "-");
    EXPECT_EQ(text::milliseconds(std::nan("")), "-");
    EXPECT_EQ(text::milliseconds(1e300), "-");
}

// DeleteObjects go first everywhere but Google Cloud Storage; where the endpoint names no bucket a server's
// refusal turns the connection to one request per object, and the profile says so.
TEST(ConnectionDiagnosticsTextPiecesTest, TheBatchDeleteLineFollowsTheDeleteMode) {
    // A bucket can be named by the path, as in /photos, or by the host, as in photos.s3; both give
    // a plain Yes. For Google Cloud Storage the provider decides first: the answer stays No even
    // with a bucket in the path.
    const struct {
        std::optional<std::string> endpoint;
        const char* expected;
    } cases[] = {
        {std::nullopt, "Yes"},
        {"https://s3.example/photos", "Yes"},
        {"https://photos.s3.eu-west-1.amazonaws.com", "Yes"},
        {"http://127.0.0.1:9000", "Yes, one request per object if the server refuses"},
        {"https://s3.eu-central-1.wasabisys.com", "Yes, one request per object if the server refuses"},
        {"https://storage.googleapis.com", "No, one request per object"},
        {"https://storage.googleapis.com/photos", "No, one request per object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint.value_or("absent"));
        // Starts absent, so a profile that lacks the line fails the comparison instead of passing
        // unnoticed.
        std::optional<std::string> line;
        for (const auto& [label, value] : text::providerProfileLines(c.endpoint))
            if (label == "Batch delete")
                line = value;
        EXPECT_EQ(line, c.expected);
    }
}
