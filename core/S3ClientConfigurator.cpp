#include "core/S3ClientConfigurator.h"

#include "core/ModelValueSupport.h"
#include "core/S3Endpoint.h"
#include "core/S3Quirks.h"

#include <algorithm>
#include <array>
#include <memory>

namespace ferrowyn::core {

namespace {

// Headers the client adds for its own bookkeeping; Google's XML API rejects requests signed over them.
constexpr std::array<std::string_view, 3> gcsRefusedHeaders{"amz-sdk-invocation-id", "amz-sdk-request",
                                                            "x-amz-user-agent"};

// Removed before signing again, in this order: the refused headers, then the old signature's own.
constexpr std::array<std::string_view, 7> gcsResignRemovedHeaders{
    "amz-sdk-invocation-id", "amz-sdk-request",     "x-amz-user-agent", "authorization", "x-amz-date",
    "x-amz-security-token",  "x-amz-content-sha256"};

void applyPlainHttpSettings(S3ClientConfiguration& configuration, std::string_view endpoint) {
    if (!valuesupport::lowercased(endpoint).starts_with("http://"))
        return;
    HttpClientSettings settings;
    settings.socketTimeout = std::chrono::seconds(60);
    settings.plainHttp = true;
    configuration.httpClient = settings;
}

} // namespace

void HostPortInterceptor::beforeSigning(HttpRequest& request, RequestContext&) {
    const std::uint16_t defaultPort = equalsIgnoringCase(request.scheme, "http") ? 80 : 443;
    const std::string value = S3ClientConfigurator::hostHeaderValue(request.host, request.port, defaultPort);
    if (request.headers.get("Host") == value)
        return;
    request.headers.set("Host", value);
}

void GcsRequestInterceptor::beforeSigning(HttpRequest& request, RequestContext&) {
    for (std::string_view name : gcsRefusedHeaders)
        request.headers.remove(name);
    std::erase_if(request.query, [](const auto& item) { return equalsIgnoringCase(item.first, "x-id"); });
}

void GcsRequestInterceptor::beforeSending(HttpRequest& request, RequestContext& context) {
    if (!S3Endpoint::isGoogleCloudStorage(valuesupport::lowercased(request.host)))
        return;
    // Without a signer there is no identity to sign with: the request goes as it is.
    if (!context.sign)
        return;
    for (std::string_view name : gcsResignRemovedHeaders)
        request.headers.remove(name);
    context.sign(request);
}

void GcsRequestInterceptor::beforeDeserialization(HttpResponse& response, RequestContext&) {
    S3ClientConfigurator::mirrorGoogleStorageClassHeader(response);
}

namespace S3ClientConfigurator {

S3ClientConfiguration makeConfiguration(std::optional<std::string_view> endpoint, std::string_view region) {
    S3ClientConfiguration configuration;
    configuration.region = S3Endpoint::resolvedRegion(endpoint, region);

    if (const auto normalized = S3Endpoint::normalized(endpoint)) {
        if (S3Endpoint::isGoogleCloudStorage(*normalized)) {
            configuration.endpoint = S3Endpoint::googleCloudStorageBaseEndpoint(*normalized);
            configuration.forcePathStyle = true;
            configuration.authSchemes = {"sigv4"};
            configuration.authSchemePreference = {"sigv4"};
            configuration.interceptors.push_back(std::make_shared<GcsRequestInterceptor>());
            applyPlainHttpSettings(configuration, *configuration.endpoint);
        } else if (S3Endpoint::extractBucketFromAWSHostname(*normalized)) {
            // A bucket host on Amazon: the region came from the host, and the client addresses the
            // bucket on Amazon's own endpoint.
        } else {
            configuration.endpoint = S3Endpoint::strippedBucketEndpoint(*normalized);
            configuration.forcePathStyle = true;
            configuration.interceptors.push_back(std::make_shared<HostPortInterceptor>());
            applyPlainHttpSettings(configuration, *configuration.endpoint);
        }
    }

    if (!S3Quirks::forProvider(S3QuirkProvider::detect(endpoint)).useDataIntegrityProtections) {
        configuration.requestChecksumCalculation = ChecksumMode::whenRequired;
        configuration.responseChecksumValidation = ChecksumMode::whenRequired;
    }
    return configuration;
}

std::string hostHeaderValue(std::string_view host, std::optional<std::uint16_t> port,
                            std::uint16_t defaultPort) {
    if (!port || *port == defaultPort)
        return std::string(host);
    return std::string(host) + ":" + std::to_string(*port);
}

void mirrorGoogleStorageClassHeader(HttpResponse& response) {
    if (response.headers.contains(awsStorageClassHeader))
        return;
    // Several fields of one name read as one value joined by commas.
    std::optional<std::string> value;
    for (const auto& [name, fieldValue] : response.headers) {
        if (!equalsIgnoringCase(name, googleStorageClassHeader))
            continue;
        if (value)
            value->append(",").append(fieldValue);
        else
            value.emplace(fieldValue);
    }
    if (value)
        response.headers.add(awsStorageClassHeader, *value);
}

} // namespace S3ClientConfigurator

} // namespace ferrowyn::core
