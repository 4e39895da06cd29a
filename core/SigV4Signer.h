#pragma once

#include "core/AwsCredentials.h"
#include "core/HttpMessage.h"

#include <chrono>
#include <string>
#include <string_view>

namespace ferrowyn::core {

inline constexpr const char* unsignedPayload = "UNSIGNED-PAYLOAD";
inline constexpr const char* emptyPayloadSha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct SigningParams {
    AwsCredentials credentials;
    std::string region;
    std::string service = "s3";
    std::chrono::system_clock::time_point time;
    // Hex SHA-256 of the body, or UNSIGNED-PAYLOAD. Sent as x-amz-content-sha256 for S3.
    std::string payloadHash = emptyPayloadSha256;
};

// AWS Signature Version 4 for S3: header signing and query presigning. The derived signing key is
// cached per (secret, day, region, service), so signing costs two HMACs and one SHA-256 per request.
class SigV4Signer {
public:
    // Adds x-amz-date, x-amz-content-sha256, x-amz-security-token (when there is a token) and
    // Authorization. The signed Host is the request's "Host" header when set, else its authority.
    static void sign(HttpRequest& request, const SigningParams& params);

    // A presigned URL: the request's query plus the X-Amz-* items; lifetime clamped to 1..604800 s and
    // to the time temporary credentials have left (X-Amz-Expires tells the lifetime signed).
    static std::string presign(const HttpRequest& request, const SigningParams& params,
                               std::chrono::seconds lifetime);

    // Exposed for tests and diagnostics.
    static std::string canonicalRequest(const HttpRequest& request, const std::string& signedHeaders,
                                        const std::string& payloadHash);
    static std::string sha256Hex(std::string_view data);
};

} // namespace ferrowyn::core
