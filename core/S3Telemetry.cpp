#include "core/S3Telemetry.h"

#include "core/Cancellation.h"
#include "core/ClassifiedS3Error.h"
#include "core/S3ClientError.h"
#include "core/S3Deleter.h"
#include "core/S3Endpoint.h"
#include "core/S3ErrorDiagnostics.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace ferrowyn::core {

std::string_view rawValue(S3TelemetryEvent event) {
    switch (event) {
    case S3TelemetryEvent::requestFailed:
        return "s3_request_failed";
    case S3TelemetryEvent::quirkFallback:
        return "s3_quirk_fallback";
    }
    return "s3_request_failed";
}

std::optional<S3TelemetryEvent> s3TelemetryEventFromRawValue(std::string_view text) {
    for (S3TelemetryEvent event : {S3TelemetryEvent::requestFailed, S3TelemetryEvent::quirkFallback})
        if (rawValue(event) == text)
            return event;
    return std::nullopt;
}

namespace {

// Cancellation is not a failure: it is never reported.
bool isCancellation(const std::exception& error) {
    if (dynamic_cast<const CancellationError*>(&error))
        return true;
    const auto* clientError = dynamic_cast<const S3ClientError*>(&error);
    return clientError && clientError->kind() == S3ClientError::Kind::transport &&
           clientError->transportCode() == TransportCode::cancelled;
}

} // namespace

S3TelemetryContext::S3TelemetryContext(std::optional<std::string_view> endpoint, std::string providerKind)
    : providerKind(std::move(providerKind)), quirkProvider(S3QuirkProvider::detect(endpoint)) {
    const S3Quirks& quirks = S3Quirks::table(quirkProvider);
    listVersion = quirks.listVersion;
    conditionalWrites = S3Endpoint::isAmazonHost(endpoint);
    // Endpoints that name no bucket get DeleteObjects first too; only Google Cloud Storage never does.
    batchDelete = S3Deleter::batchDeleteFor(endpoint) != BatchDelete::never;
    flexibleChecksums = quirks.useDataIntegrityProtections;
    // Only the host is hashed, so scheme, port, path and letter case do not change it.
    if (auto host = S3QuirkProvider::endpointHost(endpoint))
        endpointHostHash = S3ErrorDiagnostics::stableHash(*host);
}

nlohmann::json S3TelemetryContext::properties() const {
    nlohmann::json map = nlohmann::json::object();
    map["provider_kind"] = providerKind;
    map["quirk_provider"] = std::string(quirkProvider.rawValue());
    map["quirks_revision"] = std::string(S3Quirks::revision.substr(0, 12));
    map["quirk_list_version"] = listVersion;
    map["quirk_conditional_writes"] = conditionalWrites;
    map["quirk_batch_delete"] = batchDelete;
    map["quirk_flexible_checksums"] = flexibleChecksums;
    if (endpointHostHash)
        map["endpoint_host_hash"] = *endpointHostHash;
    return map;
}

S3TelemetrySink& S3TelemetrySink::shared() {
    static S3TelemetrySink sink;
    return sink;
}

void S3TelemetrySink::setHandler(Handler handler) {
    auto next = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
    std::lock_guard lock(mutex_);
    handler_ = std::move(next);
}

bool S3TelemetrySink::hasHandler() const {
    std::lock_guard lock(mutex_);
    return handler_ != nullptr;
}

void S3TelemetrySink::deliver(S3TelemetryEvent event, const nlohmann::json& properties) const {
    std::shared_ptr<const Handler> handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    if (!handler)
        return;
    // Called outside the lock: a handler may install another handler or emit again. Its own failure
    // must never take the place of the error the failing operation is about to throw.
    try {
        (*handler)(event, properties);
    } catch (...) {
        // A handler's failure must not replace the error being reported.
    }
}

std::optional<nlohmann::json> S3TelemetrySink::requestFailureProperties(const std::exception& error,
                                                                        std::string_view operation,
                                                                        const S3TelemetryContext& context) {
    // A ClassifiedS3Error was already reported where it was classified.
    if (isCancellation(error) || dynamic_cast<const ClassifiedS3Error*>(&error))
        return std::nullopt;
    const S3ErrorDiagnostics diagnostics = S3ErrorDiagnostics::from(error);
    nlohmann::json map = context.properties();
    map["operation"] = S3ErrorDiagnostics::operationName(operation);
    map["error_type"] = diagnostics.errorType;
    map["s3_error_code"] = diagnostics.errorCode.value_or("unknown");
    if (diagnostics.httpStatus)
        map["http_status"] = *diagnostics.httpStatus;
    if (diagnostics.requestID)
        map["request_id"] = *diagnostics.requestID;
    if (diagnostics.server)
        map["server_header"] = *diagnostics.server;
    return map;
}

nlohmann::json S3TelemetrySink::quirkFallbackProperties(std::string_view quirk, std::string_view operation,
                                                        const S3TelemetryContext& context,
                                                        const std::optional<std::string>& errorCode) {
    nlohmann::json map = context.properties();
    map["quirk"] = std::string(quirk);
    map["operation"] = S3ErrorDiagnostics::operationName(operation);
    if (errorCode)
        map["s3_error_code"] = *errorCode;
    return map;
}

void S3TelemetrySink::recordRequestFailure(const std::exception& error, std::string_view operation,
                                           const S3TelemetryContext& context) const {
    if (auto properties = requestFailureProperties(error, operation, context))
        deliver(S3TelemetryEvent::requestFailed, *properties);
}

void S3TelemetrySink::emitQuirkFallback(std::string_view quirk, std::string_view operation,
                                        const S3TelemetryContext& context,
                                        const std::optional<std::string>& errorCode) const {
    deliver(S3TelemetryEvent::quirkFallback, quirkFallbackProperties(quirk, operation, context, errorCode));
}

} // namespace ferrowyn::core
