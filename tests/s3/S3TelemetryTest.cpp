#include "core/S3Telemetry.h"
#include "core/Cancellation.h"
#include "core/ClassifiedS3Error.h"
#include "core/S3ClientError.h"
#include "core/S3ErrorDiagnostics.h"
#include "core/S3ProviderDetector.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace ferrowyn::core;
using nlohmann::json;

namespace {

const std::string revision12(S3Quirks::revision.substr(0, 12));

S3ClientError serviceError(long status, std::optional<std::string> code, std::optional<std::string> requestId,
                           std::optional<std::string> server) {
    S3ClientError::Details d;
    d.kind = S3ClientError::Kind::service;
    d.operation = "ListObjectsV2";
    d.httpStatus = status;
    d.code = std::move(code);
    d.message = "refused";
    d.requestId = std::move(requestId);
    d.serverHeader = std::move(server);
    return S3ClientError(d);
}

S3ClientError transportError(int code) {
    S3ClientError::Details d;
    d.kind = S3ClientError::Kind::transport;
    d.operation = "GetObject";
    d.message = "The request timed out.";
    d.transportCode = code;
    return S3ClientError(d);
}

// Collects what a sink of its own hands to its handler.
struct Recorded {
    S3TelemetrySink sink;
    std::vector<std::pair<S3TelemetryEvent, json>> events;

    Recorded() {
        sink.setHandler([this](S3TelemetryEvent event, const json& properties) {
            events.emplace_back(event, properties);
        });
    }
};

} // namespace

TEST(S3TelemetryTest, EventRawValues) {
    EXPECT_EQ(rawValue(S3TelemetryEvent::requestFailed), "s3_request_failed");
    EXPECT_EQ(rawValue(S3TelemetryEvent::quirkFallback), "s3_quirk_fallback");
    EXPECT_EQ(s3TelemetryEventFromRawValue("s3_request_failed"), S3TelemetryEvent::requestFailed);
    EXPECT_EQ(s3TelemetryEventFromRawValue("s3_quirk_fallback"), S3TelemetryEvent::quirkFallback);
    EXPECT_EQ(s3TelemetryEventFromRawValue("S3_REQUEST_FAILED"), std::nullopt);
    EXPECT_EQ(s3TelemetryEventFromRawValue(""), std::nullopt);
}

TEST(S3TelemetryTest, ContextPropertiesPerEndpoint) {
    const struct {
        std::optional<std::string> endpoint;
        json expected;
    } cases[] = {
        {std::nullopt,
         {{"provider_kind", "Amazon S3"},
          {"quirk_provider", "AWS"},
          {"quirks_revision", revision12},
          {"quirk_list_version", 2},
          {"quirk_conditional_writes", true},
          {"quirk_batch_delete", true},
          {"quirk_flexible_checksums", true}}},
        // The provider display name does not trim; the facts do.
        {" \n",
         {{"provider_kind", "Custom S3-compatible"},
          {"quirk_provider", "AWS"},
          {"quirks_revision", revision12},
          {"quirk_list_version", 2},
          {"quirk_conditional_writes", true},
          {"quirk_batch_delete", true},
          {"quirk_flexible_checksums", true}}},
        {"https://photos.s3.eu-west-1.amazonaws.com",
         {{"provider_kind", "Amazon S3"},
          {"quirk_provider", "AWS"},
          {"quirks_revision", revision12},
          {"quirk_list_version", 2},
          {"quirk_conditional_writes", true},
          {"quirk_batch_delete", true},
          {"quirk_flexible_checksums", true},
          {"endpoint_host_hash", S3ErrorDiagnostics::stableHash("photos.s3.eu-west-1.amazonaws.com")}}},
        {"https://storage.googleapis.com/photos",
         {{"provider_kind", "Google Cloud Storage"},
          {"quirk_provider", "GCS"},
          {"quirks_revision", revision12},
          {"quirk_list_version", 2},
          {"quirk_conditional_writes", false},
          {"quirk_batch_delete", false},
          {"quirk_flexible_checksums", false},
          {"endpoint_host_hash", S3ErrorDiagnostics::stableHash("storage.googleapis.com")}}},
        // An unrecognised service: the row of "Other" lists with version 1; DeleteObjects are tried first.
        {"http://127.0.0.1:9000",
         {{"provider_kind", "Custom S3-compatible"},
          {"quirk_provider", "Other"},
          {"quirks_revision", revision12},
          {"quirk_list_version", 1},
          {"quirk_conditional_writes", false},
          {"quirk_batch_delete", true},
          {"quirk_flexible_checksums", false},
          {"endpoint_host_hash", S3ErrorDiagnostics::stableHash("127.0.0.1")}}},
        {"https://s3.example/photos",
         {{"provider_kind", "Custom S3-compatible"},
          {"quirk_provider", "Other"},
          {"quirks_revision", revision12},
          {"quirk_list_version", 1},
          {"quirk_conditional_writes", false},
          {"quirk_batch_delete", true},
          {"quirk_flexible_checksums", false},
          {"endpoint_host_hash", S3ErrorDiagnostics::stableHash("s3.example")}}},
        // No usable host: no hash, and detection falls back to Amazon S3's row.
        {"https://",
         {{"provider_kind", "Custom S3-compatible"},
          {"quirk_provider", "AWS"},
          {"quirks_revision", revision12},
          {"quirk_list_version", 2},
          {"quirk_conditional_writes", false},
          {"quirk_batch_delete", true},
          {"quirk_flexible_checksums", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint.value_or("absent"));
        const S3TelemetryContext context(c.endpoint, S3ProviderDetector::displayName(c.endpoint));
        EXPECT_EQ(context.properties(), c.expected);
        EXPECT_EQ(context.endpointHostHash.has_value(), c.expected.contains("endpoint_host_hash"));
    }
    EXPECT_EQ(revision12.size(), 12u);
}

TEST(S3TelemetryTest, OnlyTheHostIsHashed) {
    const std::string expected = S3ErrorDiagnostics::stableHash("s3.example");
    for (const char* endpoint : {"https://s3.example", "http://S3.Example:9000", "s3.example/photos/2024",
                                 "  HTTPS://s3.EXAMPLE:443/x?y=1 "}) {
        SCOPED_TRACE(endpoint);
        EXPECT_EQ(S3TelemetryContext(endpoint, "Custom S3-compatible").endpointHostHash, expected);
    }
    EXPECT_NE(S3TelemetryContext("https://s3.example.org", "x").endpointHostHash, expected);
}

TEST(S3TelemetryTest, RequestFailureProperties) {
    const S3TelemetryContext context("https://s3.example", "Custom S3-compatible");
    const json base = context.properties();
    auto with = [&](json extra) {
        json map = base;
        map.update(extra);
        return map;
    };
    const struct {
        const char* name;
        std::exception_ptr error;
        const char* operation;
        json expected;
    } cases[] = {
        {"service error with everything",
         std::make_exception_ptr(serviceError(501, "NotImplemented", "REQ1", "AmazonS3")),
         "listObjects(bucket:prefix:)",
         with({{"operation", "listObjects"},
               {"error_type", "S3ClientError"},
               {"s3_error_code", "NotImplemented"},
               {"http_status", 501},
               {"request_id", "REQ1"},
               {"server_header", "AmazonS3"}})},
        {"service error without code or headers", std::make_exception_ptr(serviceError(500, {}, {}, {})),
         "deleteObjects",
         with({{"operation", "deleteObjects"},
               {"error_type", "S3ClientError"},
               {"s3_error_code", "S3ClientError"},
               {"http_status", 500}})},
        {"no response", std::make_exception_ptr(transportError(TransportCode::timedOut)), "getObject(key:)",
         with({{"operation", "getObject"}, {"error_type", "URLError"}, {"s3_error_code", "URLError.-1001"}})},
        {"not a request failure", std::make_exception_ptr(std::runtime_error("disk full")), "download",
         with({{"operation", "download"}, {"error_type", "runtime_error"}, {"s3_error_code", "unknown"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& error) {
            EXPECT_EQ(S3TelemetrySink::requestFailureProperties(error, c.operation, context), c.expected);
            Recorded recorded;
            recorded.sink.recordRequestFailure(error, c.operation, context);
            ASSERT_EQ(recorded.events.size(), 1u);
            EXPECT_EQ(recorded.events[0].first, S3TelemetryEvent::requestFailed);
            EXPECT_EQ(recorded.events[0].second, c.expected);
        }
    }
}

TEST(S3TelemetryTest, CancellationsAndFailuresAlreadyClassifiedAreNotReported) {
    const S3TelemetryContext context(std::nullopt, "Amazon S3");
    const std::exception_ptr errors[] = {
        std::make_exception_ptr(CancellationError()),
        std::make_exception_ptr(transportError(TransportCode::cancelled)),
        std::make_exception_ptr(ClassifiedS3Error::networkError("The request timed out.")),
        std::make_exception_ptr(ClassifiedS3Error::httpError(500, "x")),
    };
    Recorded recorded;
    for (const auto& e : errors) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& error) {
            EXPECT_EQ(S3TelemetrySink::requestFailureProperties(error, "op", context), std::nullopt)
                << error.what();
            recorded.sink.recordRequestFailure(error, "op", context);
        }
    }
    EXPECT_TRUE(recorded.events.empty());
}

TEST(S3TelemetryTest, QuirkFallbackProperties) {
    const S3TelemetryContext context("https://s3.example", "Custom S3-compatible");
    json withCode = context.properties();
    withCode.update(
        {{"quirk", "list_objects_v1"}, {"operation", "listObjects"}, {"s3_error_code", "NotImplemented"}});
    json withoutCode = context.properties();
    withoutCode.update({{"quirk", "single_object_delete"}, {"operation", "deleteObjects"}});

    Recorded recorded;
    recorded.sink.emitQuirkFallback("list_objects_v1", "listObjects(bucket:prefix:)", context,
                                    std::string("NotImplemented"));
    recorded.sink.emitQuirkFallback("single_object_delete", "deleteObjects", context);
    ASSERT_EQ(recorded.events.size(), 2u);
    EXPECT_EQ(recorded.events[0].first, S3TelemetryEvent::quirkFallback);
    EXPECT_EQ(recorded.events[0].second, withCode);
    EXPECT_EQ(recorded.events[1].second, withoutCode);
    EXPECT_FALSE(recorded.events[1].second.contains("s3_error_code"));
}

// A handler that fails must not replace the error of the operation that reported it.
TEST(S3TelemetryTest, AFailingHandlerNeverReplacesTheOperationsError) {
    const S3TelemetryContext context(std::nullopt, "Amazon S3");
    S3TelemetrySink sink;
    int calls = 0;
    sink.setHandler([&](S3TelemetryEvent, const json&) {
        ++calls;
        throw std::runtime_error("analytics queue full");
    });
    try {
        try {
            throw serviceError(403, "AccessDenied", {}, {});
        } catch (const std::exception& error) {
            sink.recordRequestFailure(error, "op", context);
            sink.emitQuirkFallback("list_objects_v1", "op", context, std::nullopt);
            throw;
        }
    } catch (const S3ClientError& error) {
        EXPECT_EQ(error.code(), "AccessDenied");
    } catch (const std::exception& other) {
        ADD_FAILURE() << "the operation's error was replaced by: " << other.what();
    }
    EXPECT_EQ(calls, 2);
}

TEST(S3TelemetryTest, WithoutAHandlerReportsAreDropped) {
    S3TelemetrySink sink;
    const S3TelemetryContext context(std::nullopt, "Amazon S3");
    EXPECT_NO_THROW(sink.recordRequestFailure(serviceError(403, "AccessDenied", {}, {}), "op", context));
    EXPECT_NO_THROW(sink.emitQuirkFallback("list_objects_v1", "op", context, std::nullopt));
}
