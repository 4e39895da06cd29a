#pragma once

#include "core/Cancellation.h"
#include "core/HttpMessage.h"
#include "core/S3ClientConfiguration.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ferrowyn::core {

// One S3 operation before addressing: the client turns bucket and key into a path-style or
// virtual-hosted URL, signs it and sends it. The key goes on the wire exactly as given.
struct S3Request {
    std::string operation; // "GetObject", ... (telemetry, errors, interceptors)
    std::string method = "GET";
    std::optional<std::string> bucket;
    std::optional<std::string> key;
    std::vector<std::pair<std::string, std::string>> query;
    HttpHeaders headers;
    HttpBody body;
    // Hex SHA-256 of the body when the caller has it; otherwise the client computes it for buffers
    // and sends UNSIGNED-PAYLOAD for files and streams.
    std::optional<std::string> payloadSha256;
    // Safe to send again after a failure that may have reached the server.
    bool idempotent = true;
};

// Where a response body goes instead of memory. onHeaders runs once with status and headers (body
// empty) before any data; returning false from onData stops the transfer (a cancellation).
struct ResponseSink {
    std::function<void(const HttpResponse&)> onHeaders;
    std::function<bool(const char* data, std::size_t size)> onData;
};

struct TransferProgress {
    std::uint64_t bytesSent = 0;
    std::optional<std::uint64_t> totalToSend;
    std::uint64_t bytesReceived = 0;
    std::optional<std::uint64_t> totalToReceive;
};
using ProgressCallback = std::function<void(const TransferProgress&)>;

struct SendOptions {
    CancellationToken cancel;
    ResponseSink* sink = nullptr; // only the final, successful attempt's body reaches it
    ProgressCallback progress;
};

class HttpTransport;

// The S3 client of one connection: addressing, SigV4, interceptors, retries with backoff and jitter,
// errors. Thread-safe: any number of requests may run at once; connections are reused.
class S3Client {
public:
    explicit S3Client(S3ClientConfiguration configuration);
    ~S3Client();
    S3Client(const S3Client&) = delete;
    S3Client& operator=(const S3Client&) = delete;

    const S3ClientConfiguration& configuration() const { return configuration_; }

    // Sends the request and returns the success response (2xx); anything else throws S3ClientError,
    // or CancellationError when cancelled.
    HttpResponse send(const S3Request& request, const SendOptions& options = {});

    // The HTTP request before signing: URL, Host, default headers (what the interceptors see first).
    HttpRequest prepare(const S3Request& request) const;

    // A SigV4 query-signed URL for the request, valid for `lifetime` (clamped to 1..604800 s).
    std::string presign(const S3Request& request, std::chrono::seconds lifetime,
                        const CancellationToken& cancel = {});

private:
    S3ClientConfiguration configuration_;
    std::unique_ptr<HttpTransport> transport_;
};

} // namespace ferrowyn::core
