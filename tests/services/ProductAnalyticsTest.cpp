#include "AnalyticsTestSupport.h"

#include "app/model/DataSource.h"
#include "app/services/AnalyticsErrorCapture.h"
#include "app/services/AnalyticsSanitizer.h"
#include "core/S3Telemetry.h"
#include "support/TempHome.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

using namespace ferrowyn;
using nlohmann::json;
using test::AnalyticsReceiver;

namespace {

class QuotaRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::vector<std::string> stepMessages(const json& report) {
    std::vector<std::string> messages;
    for (const auto& step : report.at("properties").at("$exception_steps"))
        messages.push_back(step.at("message").get<std::string>());
    return messages;
}

class ProductAnalyticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        AnalyticsReceiver::shared();
        // Off and on again: forgets breadcrumbs that earlier tests left behind.
        setAnalyticsEnabled(false);
        setAnalyticsEnabled(true);
        mark_ = AnalyticsReceiver::shared().mark();
    }
    void TearDown() override { setAnalyticsEnabled(false); }

    std::vector<json> sentEvents() {
        AnalyticsReceiver::drainEvents();
        return AnalyticsReceiver::shared().eventsSince(mark_);
    }
    std::string sentBodies() {
        AnalyticsReceiver::drainEvents();
        std::string all;
        for (const auto& request : AnalyticsReceiver::shared().requestsSince(mark_, "/batch/"))
            all += request.body;
        return all;
    }
    static const json* find(const std::vector<json>& events, const std::string& name) {
        for (const auto& event : events)
            if (event.at("event") == name)
                return &event;
        return nullptr;
    }

    std::size_t mark_ = 0;
};

TEST_F(ProductAnalyticsTest, EventNamesAreValidatedBeforeSending) {
    struct NameCase {
        std::string name;
        std::optional<std::string> sentAs;
    };
    const std::vector<NameCase> cases = {
        {"  file.upload \n", "file.upload"},
        {"app.launched", "app.launched"},
        {"bucket.refresh_current", "bucket.refresh_current"},
        {std::string(80, 'a'), std::string(80, 'a')},
        {std::string(81, 'a'), std::nullopt},
        {"file upload", std::nullopt},
        {"file-upload", std::nullopt},
        {"file/upload", std::nullopt},
        {"", std::nullopt},
        {" \t\n ", std::nullopt},
        {"connection.region_changed", std::nullopt},
        {"settings.Endpoint_saved", std::nullopt},
        {"bucket.BUCKETNAME_set", std::nullopt},
        {"dosya.y\xC3\xBC"
         "klendi",
         std::nullopt},
        {"file.upload\xE2\x80\x8B", std::nullopt}, // a zero-width space is no white space to trim
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        captureAnalyticsEvent(cases[i].name, {{"case", static_cast<std::int64_t>(i)}});

    std::map<std::int64_t, std::string> sent;
    for (const auto& event : sentEvents())
        sent[event.at("properties").at("case").get<std::int64_t>()] = event.at("event").get<std::string>();
    std::map<std::int64_t, std::string> expected;
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (cases[i].sentAs)
            expected[static_cast<std::int64_t>(i)] = *cases[i].sentAs;
    EXPECT_EQ(sent, expected);
}

TEST_F(ProductAnalyticsTest, HostilePropertiesAreRedactedOnTheWire) {
    const std::string temporary = std::filesystem::temp_directory_path().string();
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1714566896));
    trackEvent(
        "file.upload",
        {
            {"accessKeyId", "AKIAIOSFODNN7EXAMPLE"},
            {"secret_access_key", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"},
            {"AWS_SESSION_TOKEN", "FwoGZXIvYXdzEXAMPLETOKEN"},
            {"Authorization", "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20240501"},
            {"password", "hunter2-hunter2"},
            {"bucket_name", "my-private-bucket"},
            {"Bucket-Name", "my-private-bucket"},
            {"provider_name", "alice-minio"},
            {"endpoint", "https://minio.example.com"},
            {"url", "https://minio.example.com/x"},
            {"has_session_token", true},
            {"access_key_status", "valid"},
            {"bucket_count", 3},
            {"provider", "aws"},
            {"note", "sessionToken=FwoGZXIvYXdzEXAMPLETOKEN was refused"},
            {"config", "aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"},
            {"message", "GET https://my-private-bucket.s3.eu-west-1.amazonaws.com/k?X-Amz-Signature=deadbeef "
                        "failed"},
            {"r2", "PUT https://acct.r2.cloudflarestorage.com/b/k?X-Amz-Credential=x"},
            {"detail", "connect http://minio.example.com:9000/b?token=x refused"},
            {"help", "see https://ferrowyn.test/help?topic=sync"},
            {"home", "/home/alice/Documents/tax return.pdf"},
            {"root", "/root/.aws/credentials"},
            {"media", "/media/alice/USB/photo.jpg"},
            {"mount", "/mnt/nas/alice"},
            {"runtime", "/run/user/1000/keyring/control"},
            {"temp", temporary + "/ferrowyn-upload-1.part"},
            {"tilde", "~/Downloads/report.pdf"},
            {"file", AnalyticsURL{"file:///home/alice/report.pdf"}},
            {"when", when},
            {"nested", AnalyticsProperties{{"token", "t0ken-value"}, {"count", 2}, {"where", "/mnt/x/y"}}},
            {"environment", "staging"},
            {"platform", "macos"},
            {"service", "ferrowyn-macos"},
        });
    const auto events = sentEvents();
    const json* event = find(events, "file.upload");
    ASSERT_NE(event, nullptr);
    const json& properties = event->at("properties");
    const json expected = {
        {"bucket_count", 3},
        {"provider", "aws"},
        {"note", "[REDACTED]=[REDACTED] was refused"},
        {"config", "[REDACTED] = [REDACTED]"},
        {"message", "GET [REDACTED_S3_ENDPOINT] failed"},
        {"r2", "PUT [REDACTED_R2_ENDPOINT]"},
        {"detail", "connect [REDACTED_URL] refused"},
        {"help", "see https://ferrowyn.test/help?topic=sync"},
        {"home", "[REDACTED_PATH] return.pdf"},
        {"root", "[REDACTED_PATH]"},
        {"media", "[REDACTED_PATH]"},
        {"mount", "[REDACTED_PATH]"},
        {"runtime", "[REDACTED_PATH]"},
        {"temp", "[REDACTED_PATH]"},
        {"tilde", "[REDACTED_PATH]"},
        {"file", "[REDACTED_PATH]"},
        {"when", "2024-05-01T12:34:56Z"},
        {"nested", {{"count", 2}, {"where", "[REDACTED_PATH]"}}},
        {"environment", "production"},
        {"platform", "linux"},
        {"service", "ferrowyn-linux"},
    };
    for (const auto& [key, value] : expected.items())
        EXPECT_EQ(properties.value(key, json()), value) << key;
    for (const char* dropped :
         {"accessKeyId", "secret_access_key", "AWS_SESSION_TOKEN", "Authorization", "password", "bucket_name",
          "Bucket-Name", "provider_name", "endpoint", "url", "has_session_token", "access_key_status"})
        EXPECT_FALSE(properties.contains(dropped)) << dropped;

    // Nothing of the hostile input is anywhere in what was sent.
    const std::string bodies = sentBodies();
    for (const std::string& secret :
         {std::string("AKIAIOSFODNN7EXAMPLE"), std::string("wJalrXUtnFEMI"), std::string("FwoGZXIvYXdz"),
          std::string("hunter2"), std::string("my-private-bucket"), std::string("alice"),
          std::string("minio.example.com"), std::string("X-Amz"), std::string("deadbeef"),
          std::string("t0ken"), temporary + "/"})
        EXPECT_EQ(bodies.find(secret), std::string::npos) << "leaked: " << secret.size() << " characters";
}

TEST_F(ProductAnalyticsTest, EventsCarryTheRegisteredContext) {
    trackEvent("app.launched");
    const auto events = sentEvents();
    const json* event = find(events, "app.launched");
    ASSERT_NE(event, nullptr);
    const json& properties = event->at("properties");
    EXPECT_EQ(properties.at("service"), "ferrowyn-linux");
    const std::string version = properties.at("app_version").get<std::string>();
    EXPECT_FALSE(version.empty());
    EXPECT_EQ(properties.at("release"), "ferrowyn-linux@" + version + "+unknown");
    EXPECT_EQ(properties.at("app_state").at("last_action"), "app.launched");
    EXPECT_GE(properties.at("system").at("processor_count").get<int>(), 1);
    EXPECT_GT(properties.at("system").at("physical_memory_mb").get<std::int64_t>(), 0);
    EXPECT_EQ(properties.at("system").at("thermal_state"), 0);
    EXPECT_TRUE(event->at("timestamp").is_string());
}

TEST_F(ProductAnalyticsTest, NothingLeavesWhileAnalyticsIsOff) {
    setAnalyticsEnabled(false);
    const QuotaRefused error("Access Denied");
    trackEvent("file.upload", {{"n", 1}});
    trackError("file.delete", &error);
    captureAnalyticsError(error, "test");
    captureCoreDataError(error, "save");
    addAnalyticsBreadcrumb("recorded while off", "test", AnalyticsLevel::info);
    handleS3TelemetryEvent(core::S3TelemetryEvent::requestFailed, {{"operation", "GetObject"}});
    handleS3TelemetryEvent(core::S3TelemetryEvent::quirkFallback, {{"quirk", "listVersion"}});
    // The local context still follows the user's actions.
    EXPECT_EQ(analyticsAppState().at("last_action"), AnalyticsValue("file.upload"));

    setAnalyticsEnabled(true);
    captureAnalyticsError(std::runtime_error("marker"), "test");
    const auto events = sentEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].at("event"), "$exception");
    EXPECT_EQ(events[0].at("properties").at("$exception_list").at(0).at("value"), "marker");
    EXPECT_EQ(stepMessages(events[0]), std::vector<std::string>{}); // no breadcrumb of the time it was off
}

TEST_F(ProductAnalyticsTest, FailedActionsSendAFailureEventAndAReport) {
    trackEvent("bucket.refresh_current");
    const QuotaRefused error("Access Denied writing /home/alice/x to https://b.s3.amazonaws.com/k?sig=1");
    trackError("file.upload", &error, {{"size_bucket", "lt_10mb"}, {"bucket_name", "b"}});

    const auto events = sentEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].at("event"), "bucket.refresh_current");
    EXPECT_EQ(events[1].at("event"), "$exception");
    EXPECT_EQ(events[2].at("event"), "file.upload_failed");

    const json& report = events[1].at("properties");
    EXPECT_EQ(report.at("error_type"), "QuotaRefused");
    EXPECT_EQ(report.at("error_category"), "user_action");
    EXPECT_EQ(report.at("error_code"), 0);
    EXPECT_EQ(report.at("level"), "error");
    EXPECT_EQ(report.at("operation"), "file.upload");
    EXPECT_EQ(report.at("error_kind"), "permission");
    EXPECT_EQ(report.at("fingerprint"), json({"user_action", "QuotaRefused", "0"}));
    EXPECT_FALSE(report.contains("bucket_name"));
    EXPECT_EQ(report.at("$exception_level"), "error");
    EXPECT_EQ(report.at("$exception_list").at(0).at("type"), "QuotaRefused");
    EXPECT_EQ(report.at("$exception_list").at(0).at("value"),
              "Access Denied writing [REDACTED_PATH] to [REDACTED_S3_ENDPOINT]");
    EXPECT_EQ(report.at("app_state").at("last_action"), "bucket.refresh_current");
    EXPECT_EQ(stepMessages(events[1]),
              (std::vector<std::string>{"bucket.refresh_current", "file.upload failed"}));

    const json& failure = events[2].at("properties");
    EXPECT_EQ(failure.at("error_kind"), "permission");
    EXPECT_EQ(failure.at("size_bucket"), "lt_10mb");
    EXPECT_FALSE(failure.contains("bucket_name"));
}

TEST_F(ProductAnalyticsTest, AFailureWithoutAnErrorSendsNoReportButLeavesABreadcrumb) {
    trackError("file.delete", nullptr, {{"count_bucket", countBucket(3)}});
    captureAnalyticsError(std::runtime_error("later"), "test");
    const auto events = sentEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].at("event"), "file.delete_failed");
    EXPECT_FALSE(events[0].at("properties").contains("error_kind"));
    EXPECT_EQ(events[0].at("properties").at("count_bucket"), "2_5");
    EXPECT_EQ(events[1].at("event"), "$exception");
    EXPECT_EQ(stepMessages(events[1]), std::vector<std::string>{"file.delete failed"});
}

TEST_F(ProductAnalyticsTest, ReportsNameTheUnderlyingErrorAndKeepAGivenFingerprint) {
    try {
        try {
            throw std::system_error(ENOSPC, std::generic_category(), "disk");
        } catch (...) {
            std::throw_with_nested(std::runtime_error("cache write failed"));
        }
    } catch (const std::exception& error) {
        captureAnalyticsError(error, "cache",
                              AnalyticsProperties{{"fingerprint", "mine"}, {"entity", "Snapshot"}},
                              AnalyticsLevel::warning, std::vector<std::string>{"cache", "write"}, "save");
    }
    captureCoreDataError(std::runtime_error("store is locked"), "fetch", "CachedObject");

    const auto events = sentEvents();
    ASSERT_EQ(events.size(), 2u);
    const json& nested = events[0].at("properties");
    EXPECT_EQ(nested.at("fingerprint"), json({"cache", "write"}));
    EXPECT_EQ(nested.at("error_type"), "runtime_error");
    EXPECT_EQ(nested.at("level"), "warning");
    EXPECT_EQ(nested.at("$exception_level"), "warning");
    EXPECT_EQ(nested.at("entity"), "Snapshot");
    EXPECT_EQ(nested.at("underlying_error"), json({{"underlying_error_code", ENOSPC},
                                                   {"underlying_error_domain", "generic"},
                                                   {"underlying_error_type", "system_error"}}));

    const json& store = events[1].at("properties");
    EXPECT_EQ(store.at("error_category"), "coredata");
    EXPECT_EQ(store.at("operation"), "fetch");
    EXPECT_EQ(store.at("entity_name"), "CachedObject");
    EXPECT_EQ(store.at("fingerprint"), json({"coredata", "fetch", "runtime_error"}));
}

TEST_F(ProductAnalyticsTest, UncaughtExceptionsAreReportedAsFatal) {
    reportUncaughtException(std::make_exception_ptr(std::logic_error("boom in /home/alice/x")));
    reportUncaughtException(std::make_exception_ptr(42)); // nothing to describe it by
    reportUncaughtException(nullptr);
    const auto events = sentEvents();
    ASSERT_EQ(events.size(), 1u);
    const json& report = events[0].at("properties");
    EXPECT_EQ(report.at("level"), "fatal");
    EXPECT_EQ(report.at("$exception_level"), "fatal");
    EXPECT_EQ(report.at("$exception_list").at(0).at("mechanism").at("handled"), false);
    EXPECT_EQ(report.at("$exception_list").at(0).at("value"), "boom in [REDACTED_PATH]");
}

TEST_F(ProductAnalyticsTest, RequestTelemetryBecomesBreadcrumbsAndEvents) {
    const json context = {
        {"provider_kind", "Custom S3-Compatible"}, {"quirk_provider", "minio"},
        {"quirks_revision", "abcdef123456"},       {"quirk_list_version", 2},
        {"quirk_conditional_writes", true},        {"quirk_batch_delete", true},
        {"quirk_flexible_checksums", false},       {"endpoint_host_hash", "0123456789abcdef"}};
    json failed = context;
    failed.update({{"operation", "GetObject"},
                   {"error_type", "S3ClientError"},
                   {"s3_error_code", "AccessDenied"},
                   {"http_status", 403},
                   {"request_id", "REQ1"},
                   {"server_header", "MinIO"}});
    json withoutOperation = failed;
    withoutOperation.erase("operation");
    json fallback = context;
    fallback.update(
        {{"quirk", "listVersion"}, {"operation", "ListObjectsV2"}, {"s3_error_code", "NotImplemented"}});

    auto& sink = core::S3TelemetrySink::shared();
    sink.setHandler(&handleS3TelemetryEvent);
    sink.deliver(core::S3TelemetryEvent::requestFailed, failed);
    sink.deliver(core::S3TelemetryEvent::requestFailed, withoutOperation);
    sink.deliver(core::S3TelemetryEvent::quirkFallback, fallback);
    sink.setHandler(nullptr);
    sink.deliver(core::S3TelemetryEvent::quirkFallback, fallback); // no handler: dropped
    captureAnalyticsError(std::runtime_error("after telemetry"), "test");

    const auto events = sentEvents();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].at("event"), "s3_request_failed");
    EXPECT_EQ(events[1].at("event"), "s3_request_failed");
    EXPECT_EQ(events[2].at("event"), "s3_quirk_fallback");
    for (const auto& [key, value] : failed.items())
        EXPECT_EQ(events[0].at("properties").value(key, json()), value) << key;
    for (const auto& [key, value] : fallback.items())
        EXPECT_EQ(events[2].at("properties").value(key, json()), value) << key;
    EXPECT_EQ(events[0].at("properties").at("platform"), "linux");

    EXPECT_EQ(stepMessages(events[3]),
              (std::vector<std::string>{"S3 GetObject failed", "S3 request failed"}));
    const json& step = events[3].at("properties").at("$exception_steps").at(0);
    EXPECT_EQ(step.at("category"), "s3");
    EXPECT_EQ(step.at("level"), "error");
    EXPECT_EQ(step.at("http_status"), 403);
}

TEST(AnalyticsClientTest, EventsQueuedBeforeASwitchOffAreNeverSent) {
    test::LoopbackResponder receiver;
    receiver.enqueue({}, 10);
    AnalyticsClient::Settings settings;
    settings.host = receiver.endpoint();
    settings.projectKey = test::testProjectKey;
    settings.flushInterval = std::chrono::hours(1);
    settings.flushAt = 1000;
    AnalyticsClient client(settings);
    ASSERT_TRUE(client.isConfigured());
    client.setEnabled(true);
    client.registerProperties({{"registered", 1}, {"shadowed", "registered"}});
    client.capture("queued.before_off", {});
    client.addExceptionStep("kept before off", {});
    client.setEnabled(false);
    client.capture("captured.while_off", {});
    client.setEnabled(true);
    client.capture("sent.after_on", {{"shadowed", "event"}});
    client.captureException({"Failure", "text"}, {});
    ASSERT_TRUE(client.drain(test::sendTimeout));

    ASSERT_EQ(receiver.requestCount(), 1u);
    const auto request = receiver.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    const json body = json::parse(request.body);
    EXPECT_TRUE(body.at("api_key") == test::testProjectKey);
    ASSERT_EQ(body.at("batch").size(), 2u);
    EXPECT_EQ(body.at("batch").at(0).at("event"), "sent.after_on");
    EXPECT_EQ(body.at("batch").at(0).at("properties"), json({{"registered", 1}, {"shadowed", "event"}}));
    EXPECT_EQ(body.at("batch").at(1).at("event"), "$exception");
    EXPECT_EQ(body.at("batch").at(1).at("properties").at("$exception_steps"), json::array());
}

TEST(AnalyticsClientTest, WithoutAUsableAddressOrKeyNothingIsSent) {
    test::LoopbackResponder receiver;
    const std::string loopback = receiver.endpoint();
    const std::pair<std::string, std::string> cases[] = {
        {"", test::testProjectKey},
        {"   ", test::testProjectKey},
        {loopback, ""},
        {loopback, " \n"},
        {"127.0.0.1:" + std::to_string(receiver.port()), test::testProjectKey}, // no scheme
        {"ftp://127.0.0.1:" + std::to_string(receiver.port()), test::testProjectKey},
        {loopback + "/?x=1", test::testProjectKey},
        {"http://analytics.example.com", test::testProjectKey}, // clear text off the machine: refused
    };
    for (const auto& [host, key] : cases) {
        AnalyticsClient::Settings settings;
        settings.host = host;
        settings.projectKey = key;
        AnalyticsClient client(settings);
        EXPECT_FALSE(client.isConfigured()) << host;
        client.setEnabled(true);
        client.registerProperties({{"a", 1}});
        client.capture("file.upload", {});
        client.addExceptionStep("step", {});
        client.captureException({"Failure", "text"}, {});
        client.flush();
        EXPECT_FALSE(client.drain(std::chrono::milliseconds(100)));
    }
    EXPECT_EQ(receiver.connectionCount(), 0u);
}

TEST(AnalyticsConfigurationTest, SettingsAreReadFromTheDefaultsAndEmptyByDefault) {
    const QString path =
        QString::fromStdString(test::TempHome::current()->configHome() + "/Ferrowyn/analytics.conf");
    QFile::remove(path);
    {
        UserDefaults defaults(path);
        const AnalyticsConfiguration empty = AnalyticsConfiguration::load(defaults);
        EXPECT_EQ(empty, AnalyticsConfiguration{});
        EXPECT_FALSE(empty.canSend());
        defaults.setText(AnalyticsConfiguration::hostKey, "https://ingest.ferrowyn.test");
        defaults.setText(AnalyticsConfiguration::projectKeyKey, QString::fromStdString(test::testProjectKey));
        defaults.setText(AnalyticsConfiguration::apiHostKey, "api.ferrowyn.test");
        defaults.setValue(AnalyticsConfiguration::allowedHostsKey,
                          QStringList{"ferrowyn.test", " ", "docs.test"});
        defaults.sync();
    }
    UserDefaults reopened(path);
    const AnalyticsConfiguration configuration = AnalyticsConfiguration::load(reopened);
    EXPECT_EQ(configuration.analyticsHost, "https://ingest.ferrowyn.test");
    EXPECT_TRUE(configuration.analyticsProjectKey == test::testProjectKey);
    EXPECT_EQ(configuration.analyticsAPIHost, "api.ferrowyn.test");
    EXPECT_EQ(configuration.analyticsAllowedHosts, (std::vector<std::string>{"ferrowyn.test", "docs.test"}));
    EXPECT_TRUE(configuration.canSend());
    EXPECT_FALSE((AnalyticsConfiguration{"https://ingest.ferrowyn.test", "  ", "", {}}).canSend());
}

TEST(AnalyticsConfigurationTest, IngestionAddressesAreBuiltFromTheHost) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"https://ingest.ferrowyn.test", "https://ingest.ferrowyn.test/i/v1/traces"},
        {"https://ingest.ferrowyn.test///", "https://ingest.ferrowyn.test/i/v1/traces"},
        {"https://ingest.ferrowyn.test/relay/", "https://ingest.ferrowyn.test/relay/i/v1/traces"},
        {"HTTPS://ingest.ferrowyn.test:8443", "https://ingest.ferrowyn.test:8443/i/v1/traces"},
        {"http://127.0.0.1:4318/", "http://127.0.0.1:4318/i/v1/traces"},
        {"http://localhost:4318", "http://localhost:4318/i/v1/traces"},
        {"http://[::1]:4318", "http://[::1]:4318/i/v1/traces"},
        {"http://ingest.ferrowyn.test", std::nullopt},
        {"ingest.ferrowyn.test", std::nullopt},
        {"", std::nullopt},
        {"https://", std::nullopt},
        {"https://ingest.ferrowyn.test?x=1", std::nullopt},
        {"https://ingest.ferrowyn.test:99999", std::nullopt},
        {"https://ingest ferrowyn.test", std::nullopt},
    };
    for (const auto& [host, expected] : cases) {
        const auto request = AnalyticsConfiguration::ingestionRequest(host, "/i/v1/traces");
        EXPECT_EQ(request ? std::optional(request->url()) : std::nullopt, expected) << host;
        if (request) {
            EXPECT_EQ(request->method, "POST");
        }
    }
}

TEST(AnalyticsClassifierTest, CountsSizesAndErrorsBecomeCoarseValues) {
    const std::pair<std::int64_t, const char*> counts[] = {
        {-3, "0"},   {0, "0"},     {1, "1"},       {2, "2_5"},      {5, "2_5"},
        {6, "6_20"}, {20, "6_20"}, {21, "21_100"}, {100, "21_100"}, {101, "gt_100"}};
    for (const auto& [count, expected] : counts)
        EXPECT_EQ(countBucket(count), expected) << count;

    const std::pair<std::int64_t, const char*> sizes[] = {{-1, "lt_10mb"},
                                                          {10485759, "lt_10mb"},
                                                          {10485760, "10mb_to_100mb"},
                                                          {104857599, "10mb_to_100mb"},
                                                          {104857600, "100mb_to_500mb"},
                                                          {524288000, "500mb_to_1gb"},
                                                          {1073741823, "500mb_to_1gb"},
                                                          {1073741824, "gt_1gb"},
                                                          {INT64_MAX, "gt_1gb"}};
    for (const auto& [bytes, expected] : sizes)
        EXPECT_EQ(sizeBucket(bytes), expected) << bytes;

    const std::pair<const char*, const char*> messages[] = {
        {"Request timed out (403)", "timeout"},
        {"HTTP 504 from gateway", "network"},
        {"ACCESS DENIED", "permission"},
        {"The network connection was lost.", "network"},
        {"The request signature we calculated does not match", "validation"},
        {"Object not found", "validation"},
        {"", "unknown"},
        {"Something else", "unknown"},
    };
    for (const auto& [message, expected] : messages)
        EXPECT_EQ(errorKind(message), expected) << message;
}

TEST(AnalyticsClassifierTest, CredentialsAreDescribedWithoutTheirValues) {
    S3Credentials credentials;
    EXPECT_EQ(authMethodLabel(credentials), "access_keys");
    EXPECT_FALSE(hasCustomEndpoint(credentials));
    credentials.profileName = " \n\t";
    credentials.endpoint = "  ";
    EXPECT_EQ(authMethodLabel(credentials), "access_keys");
    EXPECT_FALSE(hasCustomEndpoint(credentials));
    credentials.profileName = "work";
    credentials.endpoint = "https://minio.local:9000";
    EXPECT_EQ(authMethodLabel(credentials), "profile");
    EXPECT_TRUE(hasCustomEndpoint(credentials));
}

TEST(AnalyticsClassifierTest, TheApplicationContextNamesThisPlatform) {
    const AnalyticsProperties expected = {
        {"app_version", "1.4.0"},
        {"build_number", "812"},
        {"distribution", "deb"},
        {"environment", "production"},
        {"release", "ferrowyn-linux@1.4.0+812"},
        {"service", "ferrowyn-linux"},
    };
    EXPECT_EQ(makeAppContext("1.4.0", "812", false), expected);
    EXPECT_EQ(makeAppContext("1.4.0", "812", true).at("distribution"), AnalyticsValue("appstore"));
}

} // namespace
