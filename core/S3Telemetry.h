#pragma once

#include "core/S3Quirks.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowyn::core {

// The kinds of request-telemetry event the client layer emits, with their raw texts.
enum class S3TelemetryEvent {
    requestFailed, // "s3_request_failed"
    quirkFallback, // "s3_quirk_fallback"
};

std::string_view rawValue(S3TelemetryEvent event);
// Exact, case-sensitive match of a raw text; any other text gives none.
std::optional<S3TelemetryEvent> s3TelemetryEventFromRawValue(std::string_view text);

// The provider facts of one connection that every event carries. Names no endpoint, bucket or key:
// the host is sent only as a hash.
struct S3TelemetryContext {
    std::string providerKind; // the display name the caller passes
    S3QuirkProvider quirkProvider = S3QuirkProvider::aws;
    std::int64_t listVersion = 2;                // of the provider's quirks row
    bool conditionalWrites = false;              // S3Endpoint::isAmazonHost
    bool batchDelete = false;                    // DeleteObjects are sent (S3Deleter::batchDeleteFor)
    bool flexibleChecksums = false;              // useDataIntegrityProtections of the quirks row
    std::optional<std::string> endpointHostHash; // absent when the endpoint has no usable host

    // Never fails.
    S3TelemetryContext(std::optional<std::string_view> endpoint, std::string providerKind);

    // "provider_kind", "quirk_provider", "quirks_revision", "quirk_list_version",
    // "quirk_conditional_writes", "quirk_batch_delete", "quirk_flexible_checksums" and, when there is
    // one, "endpoint_host_hash".
    nlohmann::json properties() const;

    bool operator==(const S3TelemetryContext&) const = default;
};

// The process-wide receiver of request telemetry. It holds at most one handler; the event's
// properties are a JSON object of texts, integers and flags. An event is handed to the handler
// synchronously on the emitting thread, never under the sink's lock; with no handler it is dropped.
class S3TelemetrySink {
public:
    using Handler = std::function<void(S3TelemetryEvent event, const nlohmann::json& properties)>;

    static S3TelemetrySink& shared();

    S3TelemetrySink() = default;
    S3TelemetrySink(const S3TelemetrySink&) = delete;
    S3TelemetrySink& operator=(const S3TelemetrySink&) = delete;

    // Replaces the previous handler; an empty one removes it.
    void setHandler(Handler handler);
    bool hasHandler() const;
    // Never throws: whatever the handler throws is dropped.
    void deliver(S3TelemetryEvent event, const nlohmann::json& properties) const;

    // A requestFailed event for a failed request. Cancellations and failures already classified
    // (ClassifiedS3Error) are not reported. `operation` may be a signature text such as
    // "listObjects(bucket:prefix:)": only the name before "(" is sent.
    void recordRequestFailure(const std::exception& error, std::string_view operation,
                              const S3TelemetryContext& context) const;
    // A quirkFallback event: `quirk` names the way round a provider limit ("list_objects_v1", ...).
    void emitQuirkFallback(std::string_view quirk, std::string_view operation,
                           const S3TelemetryContext& context,
                           const std::optional<std::string>& errorCode = std::nullopt) const;

    // The property maps of the two events (nullopt: the failure is not reported).
    static std::optional<nlohmann::json> requestFailureProperties(const std::exception& error,
                                                                  std::string_view operation,
                                                                  const S3TelemetryContext& context);
    static nlohmann::json quirkFallbackProperties(std::string_view quirk, std::string_view operation,
                                                  const S3TelemetryContext& context,
                                                  const std::optional<std::string>& errorCode);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Handler> handler_;
};

} // namespace ferrowyn::core
