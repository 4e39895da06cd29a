/*
 * Exercises the connection log from first step to stored list: an attempt is opened, gathers steps
 * and requests under its id, and moves to the front of the visible and saved list when it is
 * finished. The id that `startAttempt` returns must accompany later writes, which is how writes
 * for an attempt that is no longer open are told apart and dropped. Persistence is checked by
 * reading the same settings file with a second manager. Other tests cover the JSON form, masking,
 * the size limit, unreadable data and the lookup of recent failures.
 */
#include "app/diagnostics/ConnectionAttempt.h"
#include "app/diagnostics/ConnectionLogManager.h"
#include "app/services/UserDefaults.h"
#include "core/JsonCoding.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

using ferrowyn::ConnectionAttempt;
using ferrowyn::ConnectionLogEntry;
using ferrowyn::ConnectionLogManager;
using ferrowyn::ConnectionLogRequest;
using ferrowyn::S3RequestFailureRecord;
using ferrowyn::UserDefaults;
using ferrowyn::core::Uuid;
using nlohmann::json;
using Date = std::chrono::system_clock::time_point;
using Status = ConnectionLogEntry::LogStatus;

namespace {

// Numbers the settings files within one run, so no test loads attempts that another one saved.
int fileNumber = 0;

// Places the file under the temporary home, away from the user's real settings.
// `TempHome::current()` is dereferenced unchecked, so a temporary home must be set up before a
// test calls this.
QString freshDefaultsFile() {
    return QString::fromStdString(ferrowyn::test::TempHome::current()->configHome() + "/Ferrowyn/log-store-" +
                                  std::to_string(fileNumber++) + ".conf");
}

// Sets neither id nor timestamp: the first test expects the stored request to have a non-nil id
// and the time of the manager's clock. The duration 0.25 has an exact binary form, so it can be
// compared for equality after a trip through JSON.
ConnectionLogRequest listRequest(std::optional<int> status, std::optional<std::string> code) {
    ConnectionLogRequest request;
    request.operation = "List buckets";
    request.method = "GET";
    request.path = "/";
    request.requestHeaders = {{"Authorization", "Masked"}, {"Host", "127.0.0.1"}};
    request.responseStatusCode = status;
    request.errorCode = std::move(code);
    request.duration = 0.25;
    return request;
}

// Reduces an attempt to its step texts in log order, so a test can compare the sequence without
// ids and times.
std::vector<std::string> steps(const ConnectionAttempt& attempt) {
    std::vector<std::string> result;
    for (const ConnectionLogEntry& entry : attempt.logs)
        result.push_back(entry.step);
    return result;
}

} // namespace

TEST(ConnectionLogStoreTest, AnAttemptCollectsItsStepsAndRequestsAndIsStoredWhenFinished) {
    UserDefaults defaults(freshDefaultsFile());
    ConnectionLogManager log(defaults);
    // Whole seconds survive storage exactly. Dates are saved as seconds since the start of 2001,
    // so this one becomes 1800000000 - 978307200 = 821692800.
    const Date start(std::chrono::seconds(1800000000));
    log.setClock([start] { return start; });
    int changes = 0;
    // Counts the notifications, to show that steps and requests of a running attempt cause none
    // and that finishing causes exactly one.
    QObject::connect(&log, &ConnectionLogManager::attemptsChanged, [&changes] { ++changes; });

    const Uuid id = log.startAttempt("Work", "MinIO", "http://127.0.0.1:9000", "us-east-1");
    ASSERT_EQ(log.openAttemptId(), id);
    log.addLog(id, "Attempting to list buckets", Status::info, "Calling ListBuckets API");
    log.addRequest(id, listRequest(403, "AccessDenied"));
    EXPECT_TRUE(log.attempts().empty()); // observers see an attempt only once it is finished
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(defaults.contains(QString::fromLatin1(ConnectionLogManager::attemptsKey)));

    // The first outcome stands: the second call returns false, and the attempt remains failed
    // although that call said it succeeded.
    EXPECT_TRUE(log.finishAttempt(id, false));
    EXPECT_FALSE(log.finishAttempt(id, true)); // a second finish changes nothing
    EXPECT_FALSE(log.openAttemptId());
    ASSERT_EQ(log.attempts().size(), 1u);
    EXPECT_EQ(changes, 1);
    // This is a reference into the manager's own list and is used to the end of the test, so
    // nothing below may add, remove or clear attempts in `log`.
    const ConnectionAttempt& stored = log.attempts().front();
    EXPECT_EQ(stored.id, id);
    EXPECT_EQ(stored.timestamp, start);
    EXPECT_EQ(stored.isSuccessful, false);
    // `startAttempt` writes the first step itself, so the caller's own step comes second.
    EXPECT_EQ(steps(stored),
              (std::vector<std::string>{"Connection attempt started", "Attempting to list buckets"}));
    EXPECT_EQ(stored.logs[0].status, Status::info);
    EXPECT_FALSE(stored.logs[0].details);
    ASSERT_EQ(stored.requests.size(), 1u);
    EXPECT_FALSE(stored.requests[0].id.isNil());
    EXPECT_EQ(stored.requests[0].timestamp, start);

    // Writes naming a finished attempt are dropped.
    log.addLog(id, "late", Status::error);
    EXPECT_EQ(log.attempts().front().logs.size(), 2u);

    // A second settings object on the same file, with a new manager, shows what was really saved
    // and not what the first manager still holds in memory.
    UserDefaults reopened(defaults.fileName());
    ConnectionLogManager loaded(reopened);
    ASSERT_EQ(loaded.attempts().size(), 1u);
    EXPECT_EQ(loaded.attempts().front().logs, stored.logs);
    EXPECT_EQ(loaded.attempts().front().requests, stored.requests);
    EXPECT_EQ(loaded.attempts().front().isSuccessful, false);
}

// One attempt can be open at a time. Starting another closes the first as failed with a warning
// step, so a flow that was abandoned still leaves a record.
TEST(ConnectionLogStoreTest, AnUnfinishedAttemptIsFinishedAsInterruptedAndLateWritersMissTheNewOne) {
    UserDefaults defaults(freshDefaultsFile());
    ConnectionLogManager log(defaults);
    const Uuid first = log.startAttempt("SSO Login: dev", "AWS SSO", std::nullopt, "eu-west-1");
    const Uuid second = log.startAttempt("Work", "AWS S3", std::nullopt, "eu-west-1");
    ASSERT_NE(first, second);

    ASSERT_EQ(log.attempts().size(), 1u);
    const ConnectionAttempt& interrupted = log.attempts().front();
    EXPECT_EQ(interrupted.id, first);
    EXPECT_EQ(interrupted.isSuccessful, false);
    EXPECT_EQ(steps(interrupted),
              (std::vector<std::string>{"Connection attempt started", "Attempt interrupted"}));
    EXPECT_EQ(interrupted.logs.back().status, Status::warning);

    // The first writer ends late: nothing of it lands in the second attempt.
    log.addLog(first, "SSO Login Cancelled", Status::warning);
    log.addRequest(first, listRequest(std::nullopt, std::nullopt));
    EXPECT_FALSE(log.finishAttempt(first, false));
    // `openAttempt` gives a pointer that is null when nothing is open, so it is checked before the
    // lines below dereference it.
    ASSERT_NE(log.openAttempt(), nullptr);
    EXPECT_EQ(steps(*log.openAttempt()), std::vector<std::string>{"Connection attempt started"});
    EXPECT_TRUE(log.openAttempt()->requests.empty());

    // Clearing the log leaves the running check to finish and be kept.
    log.clearAll();
    // Clearing removes finished attempts but leaves the open one and its id valid, so the
    // `finishAttempt` below still returns true and adds it to the empty list.
    EXPECT_TRUE(log.attempts().empty());
    EXPECT_TRUE(log.finishAttempt(second, true));
    ASSERT_EQ(log.attempts().size(), 1u);
    EXPECT_EQ(log.attempts().front().id, second);
}

TEST(ConnectionLogStoreTest, CredentialHeadersNeverReachTheLog) {
    UserDefaults defaults(freshDefaultsFile());
    ConnectionLogManager log(defaults);
    const Uuid id = log.startAttempt("Work", "AWS S3", std::nullopt, "us-east-1");
    ConnectionLogRequest request = listRequest(200, std::nullopt);
    // The two secret headers differ in letter case, so masking has to find names without regard to
    // case. Host shows that other headers keep their values.
    request.requestHeaders = {{"authorization", "AWS4-HMAC-SHA256 Credential=AKIA/..., Signature=abc"},
                              {"X-Amz-Security-Token", "FwoGZXIvYXdzEXAMPLETOKEN"},
                              {"Host", "s3.amazonaws.com"}};
    // The request is passed with its raw values; masking is the manager's part, so a caller need
    // not do it first.
    log.addRequest(id, request);
    log.finishAttempt(id, true);
    const auto& stored = log.attempts().front().requests.front().requestHeaders;
    EXPECT_EQ(stored.at("authorization"), "Masked");
    EXPECT_EQ(stored.at("X-Amz-Security-Token"), "Masked");
    EXPECT_EQ(stored.at("Host"), "s3.amazonaws.com");
    // Looks at the saved text as well, since masking just the list in memory would still put the
    // token on disk. The attempt must be finished by then: the key is written at that point, and
    // the optional is dereferenced unchecked.
    EXPECT_FALSE(
        defaults.text(QString::fromLatin1(ConnectionLogManager::attemptsKey))->contains("EXAMPLETOKEN"));
}

TEST(ConnectionLogStoreTest, KeepsTheNewestFiftyAttemptsNewestFirst) {
    UserDefaults defaults(freshDefaultsFile());
    ConnectionLogManager log(defaults);
    std::vector<Uuid> ids;
    // One more than the limit. Attempts 0 to 50 are stored, so `ids[50]` is at the front, `ids[1]`
    // at the back, and `ids[0]` has been dropped.
    for (int i = 0; i < 51; ++i) {
        ids.push_back(log.startAttempt("c" + std::to_string(i), "AWS S3", std::nullopt, "us-east-1"));
        // Finished before the next one starts; otherwise `startAttempt` would close it as
        // interrupted.
        log.finishAttempt(ids.back(), true);
    }
    ASSERT_EQ(log.attempts().size(), ConnectionLogManager::maxAttempts);
    EXPECT_EQ(log.attempts().front().id, ids.back());
    EXPECT_EQ(log.attempts().back().id, ids[1]); // the oldest went
}

TEST(ConnectionLogStoreTest, JsonUsesFieldNamesAndReadsOlderAndRunningAttempts) {
    const Uuid id = *Uuid::parse("1f3a90c2-0000-4000-8000-000000000001");
    const Uuid entryId = *Uuid::parse("1f3a90c2-0000-4000-8000-000000000002");
    ConnectionAttempt attempt;
    attempt.id = id;
    // 978307200 is the Unix time of 1 January 2001 UTC, from which stored dates count. Adding 2500
    // ms gives the timestamp 2.5 in the JSON below, which also shows that fractions of a second
    // are kept.
    attempt.timestamp = Date(std::chrono::milliseconds(978307200000 + 2500));
    attempt.connectionName = "Work";
    attempt.provider = "AWS S3";
    attempt.region = "us-east-1";
    attempt.logs.push_back(ConnectionLogEntry{
        .id = entryId, .timestamp = attempt.timestamp, .step = "s", .status = Status::success});
    const json encoded = toJson(attempt);
    // The ids were parsed from lower case but are written in upper case. An empty request list is
    // written as `[]`, while the unset endpoint, success flag and step details have no key. The
    // order of keys does not matter, because parsed values are compared and not text.
    EXPECT_EQ(encoded, json::parse(R"({"id":"1F3A90C2-0000-4000-8000-000000000001","timestamp":2.5,
        "connectionName":"Work","provider":"AWS S3","region":"us-east-1","requests":[],
        "logs":[{"id":"1F3A90C2-0000-4000-8000-000000000002","timestamp":2.5,"step":"s","status":"success"}]})"));

    json older = encoded;
    older.erase("requests");
    const ConnectionAttempt read = ConnectionAttempt::fromJson(older);
    EXPECT_TRUE(read.requests.empty());
    EXPECT_TRUE(read.isRunning()); // stored without "isSuccessful"
    // A null request list is read like a missing one, as empty.
    older["requests"] = nullptr;
    EXPECT_TRUE(ConnectionAttempt::fromJson(older).requests.empty());

    // An unknown status makes the whole attempt fail to decode; the entry is not skipped or given
    // a default.
    json badStatus = encoded;
    badStatus["logs"][0]["status"] = "fatal";
    EXPECT_THROW(ConnectionAttempt::fromJson(badStatus), ferrowyn::core::json::DecodingError);
    // Region is required, unlike the request list, so leaving it out is an error.
    json missingRegion = encoded;
    missingRegion.erase("region");
    EXPECT_THROW(ConnectionAttempt::fromJson(missingRegion), ferrowyn::core::json::DecodingError);

    ConnectionLogRequest request = listRequest(200, std::nullopt);
    request.id = entryId;
    request.timestamp = attempt.timestamp;
    request.responseHeaders = {{"x-amz-request-id", "R1"}};
    // Goes through real JSON text with `dump` and `parse`, as storage does, so a value that is
    // altered when written as text would show up here.
    EXPECT_EQ(ConnectionLogRequest::fromJson(json::parse(toJson(request).dump())), request);
    EXPECT_FALSE(toJson(request).contains("requestBody")); // absent optionals are left out
}

TEST(ConnectionLogStoreTest, AnUnreadableStoredAttemptListIsKeptAndNewAttemptsAreStillSaved) {
    const QString path = freshDefaultsFile();
    const QString key = QString::fromLatin1(ConnectionLogManager::attemptsKey);
    const QString failuresKey = QString::fromLatin1(ConnectionLogManager::requestFailuresKey);
    // Valid JSON that still cannot be decoded, because `logs` is a string where a list belongs.
    // The failure thus arises when the attempt is decoded, not when the text is parsed.
    const QString unreadable =
        QStringLiteral(R"([{"id":"1F3A90C2-0000-4000-8000-000000000001","logs":"x"}])");
    S3RequestFailureRecord failure{
        .id = Uuid::random(), .endpointKey = "aws|us-east-1", .operation = "listBuckets"};
    // Declared outside the block below so that it outlives the first manager and its settings,
    // which must be gone before the file is opened again.
    QString backupKey;
    {
        UserDefaults defaults(path);
        defaults.setText(key, unreadable);
        defaults.setText(failuresKey, QString::fromStdString(json::array({toJson(failure)}).dump()));
        // Both values are in place before the manager is constructed, since it loads the two lists
        // at that point.
        defaults.sync();
        ConnectionLogManager log(defaults);
        EXPECT_TRUE(log.attempts().empty());
        EXPECT_EQ(log.requestFailures().size(), 1u); // the other list still loads
        ASSERT_EQ(log.unreadableLogs().size(), 1u);
        EXPECT_EQ(log.unreadableLogs()[0].key, key);
        backupKey = log.unreadableLogs()[0].backupKey;

        // Saving this attempt replaces the unreadable value under the main key. That is acceptable
        // just because the text was already copied to the backup key, which the check after
        // reopening confirms character by character.
        const Uuid id = log.startAttempt("Work", "AWS S3", std::nullopt, "us-east-1");
        log.finishAttempt(id, true);
    }
    UserDefaults reopened(path);
    EXPECT_EQ(reopened.text(backupKey), unreadable);
    ConnectionLogManager loaded(reopened);
    // The main key now holds a readable list with the new attempt alone, so loading reports
    // nothing unreadable a second time.
    EXPECT_EQ(loaded.attempts().size(), 1u);
    EXPECT_TRUE(loaded.unreadableLogs().empty());
}

TEST(ConnectionLogStoreTest, RecentFailuresAreTheNewestOfTheAttemptsEndpointAndRegionOnly) {
    UserDefaults defaults(freshDefaultsFile());
    ConnectionLogManager log(defaults);
    ConnectionAttempt attempt;
    attempt.endpoint = " HTTP://Minio.Local:9000 ";
    attempt.region = "EU-1";
    // The key is the endpoint and the region joined by a bar, with outer spaces removed and both
    // parts in lower case. Different spellings of one server therefore share their failures.
    const std::string key = ConnectionLogManager::endpointKey(attempt.endpoint, attempt.region);
    EXPECT_EQ(key, "http://minio.local:9000|eu-1");
    std::vector<S3RequestFailureRecord> failures;
    // Matching and foreign failures alternate, 30 of each, and the foreign ones differ just in the
    // region. No timestamps are set, so the order of the list stands for the age, newest first.
    for (int i = 0; i < 30; ++i) {
        failures.push_back({.id = Uuid::random(), .endpointKey = key, .operation = "op" + std::to_string(i)});
        failures.push_back(
            {.id = Uuid::random(), .endpointKey = "http://minio.local:9000|eu-2", .operation = "x"});
    }
    log.setRequestFailures(failures);
    // The limit must apply after the filter. The first 20 records hold just 10 that match, so
    // cutting first would return 10; filtering first gives the expected op0 to op19 in their
    // order.
    const auto recent = log.recentFailures(attempt, 20);
    ASSERT_EQ(recent.size(), 20u);
    for (std::size_t i = 0; i < recent.size(); ++i)
        EXPECT_EQ(recent[i].operation, "op" + std::to_string(i));
}
