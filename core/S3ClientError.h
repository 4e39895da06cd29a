#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace ferrowyn::core {

// Transport failures carry the URL-loading codes the rest of the application knows.
namespace TransportCode {
inline constexpr int unknown = -1;
inline constexpr int cancelled = -999;
inline constexpr int timedOut = -1001;
inline constexpr int cannotFindHost = -1003;
inline constexpr int cannotConnectToHost = -1004;
inline constexpr int networkConnectionLost = -1005;
inline constexpr int secureConnectionFailed = -1200;
} // namespace TransportCode

// The one error of the S3 client: a service answer that is not a success (HTTP status, S3 error code,
// message, request id, "Server" header, a bounded copy of the body), a transport failure (its code), or
// a response the client could not read. Cancellation is not this type: it is CancellationError.
class S3ClientError : public std::runtime_error {
public:
    enum class Kind {
        service,         // the server answered with an error status
        transport,       // no usable answer: DNS, connect, TLS, timeout, dropped connection
        invalidResponse, // a success status whose body could not be read (malformed XML, missing fields)
        credentials,     // no credentials could be resolved for the request
        invalidRequest,  // the request could not be built (bad endpoint, unreadable upload file)
    };

    static constexpr std::size_t maxBodyExcerpt = 4096;

    struct Details {
        Kind kind = Kind::service;
        std::string operation;                // e.g. "PutObject"
        long httpStatus = 0;                  // 0 when no response
        std::optional<std::string> code;      // S3 error code, e.g. "NoSuchKey"
        std::string message;                  // the service's or the transport's message
        std::optional<std::string> requestId; // x-amz-request-id or <RequestId>
        std::optional<std::string> hostId;    // x-amz-id-2 or <HostId>
        std::optional<std::string> serverHeader;
        std::string bodyExcerpt; // at most maxBodyExcerpt bytes
        int transportCode = 0;   // a TransportCode for transport failures, else 0
        // What a helper program printed about its failure: shown to the user (userMessage), never part
        // of what() or message, so it reaches no log, stored record or analytics.
        std::string userOnlyDetail;
    };

    explicit S3ClientError(Details details);

    const Details& details() const { return details_; }
    Kind kind() const { return details_.kind; }
    long httpStatus() const { return details_.httpStatus; }
    const std::optional<std::string>& code() const { return details_.code; }
    const std::string& message() const { return details_.message; }
    const std::optional<std::string>& requestId() const { return details_.requestId; }
    const std::optional<std::string>& serverHeader() const { return details_.serverHeader; }
    int transportCode() const { return details_.transportCode; }
    const std::string& operation() const { return details_.operation; }
    // what() with the user-only detail after it: for the person at the screen, nothing else.
    std::string userMessage() const;

private:
    static std::string describe(const Details& d);
    Details details_;
};

} // namespace ferrowyn::core
