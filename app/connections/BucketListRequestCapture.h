#pragma once

#include "app/diagnostics/ConnectionAttempt.h"
#include "core/S3Credentials.h"

#include <exception>
#include <map>
#include <optional>
#include <string>

namespace ferrowyn {

// The bucket-list request of a connection as the connection log shows it, rebuilt from the
// connection's settings and the outcome: the client does not hand out the request it sent. Signing
// values are always masked.
class BucketListRequestCapture {
public:
    struct Summary {
        std::string operation; // "List buckets", "Validate bucket" or "Validate buckets"
        std::string method;
        std::string path;
        bool operator==(const Summary&) const = default;
    };

    // None for an endpoint that names one bucket: no bucket-list request is made there.
    static std::optional<Summary> summary(const core::S3Credentials& credentials);
    static std::map<std::string, std::string> maskedRequestHeaders(const core::S3Credentials& credentials);
    static std::string requestHost(const core::S3Credentials& credentials);

    // The status and S3 error code the error carries (the server's answer, an authentication failure's
    // 403, the <Code> of the response's error document); never the digits or code names of its texts.
    static std::optional<int> inferredStatusCode(const std::exception* error,
                                                 const std::optional<std::string>& responseBody);
    static std::optional<std::string> detectedErrorCode(const std::exception* error,
                                                        const std::optional<std::string>& responseBody);
    static bool isAccessDeniedError(const std::exception& error);

    // The whole record; none when `summary` gives none.
    static std::optional<ConnectionLogRequest> request(const core::S3Credentials& credentials,
                                                       std::optional<int> statusCode,
                                                       std::optional<std::string> responseBody,
                                                       const std::exception* error, double duration);

    // The textual description of an error: its case and payload ("networkError(\"...\")") for a
    // storage error, the type and message otherwise.
    static std::string debugDescription(const std::exception& error);
    // The user text of an error.
    static std::string localizedDescription(const std::exception& error);
};

} // namespace ferrowyn
