#include "app/diagnostics/ConnectionLogManager.h"
#include "app/model/S3RequestFailureRecord.h"
#include "app/services/UserDefaults.h"
#include "core/JsonCoding.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"

#include <QFile>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

using ferrowyn::ConnectionLogManager;
using ferrowyn::S3RequestFailureRecord;
using ferrowyn::UserDefaults;
using ferrowyn::core::Uuid;
using nlohmann::json;
using Date = std::chrono::system_clock::time_point;

namespace {

QString defaultsFile(const std::string& name) {
    return QString::fromStdString(ferrowyn::test::TempHome::current()->configHome() + "/Ferrowyn/" + name);
}

S3RequestFailureRecord sampleRecord(int n) {
    return S3RequestFailureRecord{
        .id = Uuid::random(),
        .timestamp = Date(std::chrono::seconds(1700000000 + n)),
        .endpointKey = "http://127.0.0.1:9000|us-east-1",
        .operation = "listObjects",
        .errorCode = "AccessDenied",
        .httpStatus = 403,
        .requestID = "req-" + std::to_string(n),
        .server = "AmazonS3",
        .message = "Access denied. Check your permissions.",
    };
}

} // namespace

TEST(S3RequestFailureRecordTest, JsonUsesFieldNamesReferenceDatesAndUpperCaseIds) {
    const auto id = Uuid::parse("6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b");
    ASSERT_TRUE(id);
    S3RequestFailureRecord record = sampleRecord(0);
    record.id = *id;
    record.timestamp = Date(std::chrono::milliseconds(978307200000 + 1500));
    const json encoded = toJson(record);
    EXPECT_EQ(encoded, json::parse(R"({"id":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B","timestamp":1.5,
        "endpointKey":"http://127.0.0.1:9000|us-east-1","operation":"listObjects","errorCode":"AccessDenied",
        "httpStatus":403,"requestID":"req-0","server":"AmazonS3",
        "message":"Access denied. Check your permissions."})"));
    EXPECT_EQ(S3RequestFailureRecord::fromJson(json::parse(encoded.dump())), record);

    const S3RequestFailureRecord bare{
        .id = *id, .timestamp = record.timestamp, .endpointKey = "aws|", .operation = "x"};
    EXPECT_EQ(toJson(bare).size(), 4u); // absent optionals are left out, not null
    EXPECT_EQ(S3RequestFailureRecord::fromJson(toJson(bare)), bare);

    for (
        const char* bad : {
            R"({"timestamp":1,"endpointKey":"k","operation":"o"})",
            R"({"id":"not-a-uuid","timestamp":1,"endpointKey":"k","operation":"o"})",
            R"({"id":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B","timestamp":"today","endpointKey":"k","operation":"o"})",
            R"({"id":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B","timestamp":1,"endpointKey":"k"})",
            R"({"id":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B","timestamp":1,"endpointKey":"k","operation":"o",
                 "httpStatus":99999999999})",
        }) {
        EXPECT_THROW(S3RequestFailureRecord::fromJson(json::parse(bad)), ferrowyn::core::json::DecodingError)
            << bad;
    }

    std::unordered_set<S3RequestFailureRecord> set{record, record, bare};
    EXPECT_EQ(set.size(), 2u);
}

TEST(ConnectionLogManagerTest, EndpointKeyNormalisesTheEndpointAndLowerCasesTheRegion) {
    const std::vector<std::tuple<std::optional<std::string>, std::string, std::string>> cases{
        {std::nullopt, "EU-West-1", "aws|eu-west-1"},
        {"", "us-east-1", "aws|us-east-1"},
        {" \t\n", "us-east-1", "aws|us-east-1"},
        {"Minio.Local:9000", "us-east-1", "https://minio.local:9000|us-east-1"},
        {"HTTP://Host:9000/Path", "R", "http://host:9000/path|r"},
        {"  https://s3.amazonaws.com  ", " us-east-1 ", "https://s3.amazonaws.com| us-east-1 "},
    };
    for (const auto& [endpoint, region, expected] : cases)
        EXPECT_EQ(ConnectionLogManager::endpointKey(endpoint, region), expected)
            << endpoint.value_or("<absent>");
}

TEST(ConnectionLogManagerTest, KeepsTheNewest200FailuresAndReadsThemBackFromTheFile) {
    const QString path = defaultsFile("connection-log-cap.conf");
    std::vector<S3RequestFailureRecord> written;
    {
        UserDefaults defaults(path);
        ConnectionLogManager log(defaults);
        EXPECT_TRUE(log.requestFailures().empty());
        int changes = 0;
        QObject::connect(&log, &ConnectionLogManager::requestFailuresChanged, [&changes] { ++changes; });
        for (int n = 0; n < 201; ++n) {
            written.push_back(sampleRecord(n));
            log.recordRequestFailure(written.back());
        }
        EXPECT_EQ(changes, 201);
        ASSERT_EQ(log.requestFailures().size(), 200u);
        EXPECT_EQ(log.requestFailures().front(), written.back()); // newest first
        EXPECT_EQ(log.requestFailures().back(), written[1]);      // the oldest one went
    }
    UserDefaults reopened(path);
    const auto stored = reopened.text(ConnectionLogManager::requestFailuresKey);
    ASSERT_TRUE(stored);
    const json list = json::parse(stored->toStdString());
    ASSERT_TRUE(list.is_array());
    EXPECT_EQ(list.size(), 200u);
    EXPECT_EQ(list.front().at("requestID"), "req-200");

    ConnectionLogManager loaded(reopened);
    ASSERT_EQ(loaded.requestFailures().size(), 200u);
    for (std::size_t i = 0; i < 200; ++i)
        EXPECT_EQ(loaded.requestFailures()[i], written[200 - i]) << i;
    EXPECT_TRUE(loaded.unreadableLogs().empty());
}

// A burst of failed requests reaches the file while the log and its defaults live on, with no write
// asked for: a process killed afterwards keeps every failure of the burst.
TEST(ConnectionLogManagerTest, ABurstOfFailuresReachesTheFileWhileTheLogLives) {
    std::unique_ptr<QCoreApplication> application;
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        application = std::make_unique<QCoreApplication>(argc, argv);
    const QString path = defaultsFile("connection-log-burst.conf");
    UserDefaults defaults(path);
    ConnectionLogManager log(defaults);
    for (int n = 0; n < 3; ++n)
        log.recordRequestFailure(sampleRecord(n));
    const auto fileHolds = [&](const char* text) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
    };
    ASSERT_TRUE(ferrowyn::test::runEventLoopUntil([&] { return fileHolds("req-2"); }));
    EXPECT_TRUE(fileHolds("req-0"));
    EXPECT_TRUE(fileHolds("req-1"));
    EXPECT_EQ(log.requestFailures().size(), 3u);
}

TEST(ConnectionLogManagerTest, AMessageThatIsNotUtf8DoesNotStopTheListFromBeingSaved) {
    const QString path = defaultsFile("connection-log-bytes.conf");
    {
        UserDefaults defaults(path);
        ConnectionLogManager log(defaults);
        log.recordRequestFailure(sampleRecord(1));
        S3RequestFailureRecord broken = sampleRecord(2);
        broken.message = std::string("body \xff\xfe end");
        log.recordRequestFailure(broken);
    }
    UserDefaults reopened(path);
    ConnectionLogManager loaded(reopened);
    ASSERT_EQ(loaded.requestFailures().size(), 2u);
    EXPECT_EQ(loaded.requestFailures()[0].message, "body \xEF\xBF\xBD\xEF\xBF\xBD end");
    EXPECT_EQ(loaded.requestFailures()[1].requestID, "req-1");
}

TEST(ConnectionLogManagerTest, AnUnreadableStoredListIsKeptReportedAndNeverLost) {
    const std::string good = toJson(sampleRecord(7)).dump();
    struct Case {
        const char* name;
        std::string stored;
        std::size_t readable;
    };
    const std::vector<Case> cases{
        {"not JSON", "[{\"id\": oops", 0},
        {"not a list", R"({"id":"x"})", 0},
        {"one bad record among good ones", "[" + good + R"(,{"id":"zz"},)" + good + "]", 2},
    };
    int index = 0;
    for (const Case& c : cases) {
        const QString path = defaultsFile("connection-log-unreadable-" + std::to_string(index++) + ".conf");
        const QString key = QString::fromLatin1(ConnectionLogManager::requestFailuresKey);
        const QString original = QString::fromStdString(c.stored);
        QString backupKey;
        {
            UserDefaults defaults(path);
            defaults.setText(key, original);
            defaults.sync();
            ConnectionLogManager log(defaults);
            EXPECT_EQ(log.requestFailures().size(), c.readable) << c.name;
            ASSERT_EQ(log.unreadableLogs().size(), 1u) << c.name;
            backupKey = log.unreadableLogs()[0].backupKey;
            EXPECT_EQ(log.unreadableLogs()[0].key, key);
            EXPECT_TRUE(backupKey.startsWith(QStringLiteral("Unreadable.s3RequestFailures."))) << c.name;
            EXPECT_FALSE(log.unreadableLogs()[0].reason.empty());
            EXPECT_EQ(log.unreadableLogs()[0].reason.find("oops"), std::string::npos); // never the content

            int reports = 0;
            QObject::connect(&log, &ConnectionLogManager::unreadableLogFound, [&reports] { ++reports; });
            log.load(); // the same stored value again: one finding, one backup
            EXPECT_EQ(reports, 0) << c.name;
            EXPECT_EQ(log.unreadableLogs().size(), 1u);

            log.recordRequestFailure(sampleRecord(8));
            EXPECT_EQ(log.requestFailures().size(), c.readable + 1) << c.name;
        }
        UserDefaults reopened(path);
        EXPECT_EQ(reopened.text(backupKey), original) << c.name;
        ConnectionLogManager loaded(reopened);
        EXPECT_EQ(loaded.requestFailures().size(), c.readable + 1) << c.name;
        EXPECT_TRUE(loaded.unreadableLogs().empty()) << c.name;
    }
}

TEST(ConnectionLogManagerTest, TheSharedStoreUsesTheStandardDefaults) {
    EXPECT_EQ(&ConnectionLogManager::shared(), &ConnectionLogManager::shared());
    EXPECT_EQ(&ConnectionLogManager::shared().userDefaults(), &UserDefaults::standard());
}
