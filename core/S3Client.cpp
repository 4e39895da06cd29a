#include "core/S3Client.h"

#include "core/HttpTransport.h"
#include "core/RequestShutdown.h"
#include "core/S3ClientError.h"
#include "core/SigV4Signer.h"
#include "core/Uuid.h"

#include <curl/curl.h>
#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <random>
#include <string_view>
#include <thread>

namespace ferrowyn::core {

namespace {

struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
    void operator()(char* s) const { curl_free(s); }
};

[[noreturn]] void throwError(S3ClientError::Kind kind, std::string operation, std::string message) {
    S3ClientError::Details d;
    d.kind = kind;
    d.operation = std::move(operation);
    d.message = std::move(message);
    throw S3ClientError(std::move(d));
}

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Where requests go before the bucket is placed: scheme, host, port and a path prefix ("" or "/p").
struct BaseAddress {
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string prefix;
    bool amazon = false;
};

std::string effectiveRegion(const S3ClientConfiguration& c) {
    return c.region.empty() ? "us-east-1" : c.region;
}

BaseAddress baseAddress(const S3ClientConfiguration& c, const std::string& operation) {
    BaseAddress base;
    if (!c.endpoint) {
        base.scheme = "https";
        base.host = "s3." + effectiveRegion(c) + ".amazonaws.com";
        base.amazon = true;
        return base;
    }
    std::string text = *c.endpoint;
    if (text.find("://") == std::string::npos)
        text = "https://" + text;
    std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
    if (!url)
        throw std::bad_alloc();
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        throwError(S3ClientError::Kind::invalidRequest, operation, "The endpoint is not a valid URL.");
    auto part = [&](CURLUPart which, unsigned flags = 0) -> std::optional<std::string> {
        char* raw = nullptr;
        if (curl_url_get(url.get(), which, &raw, flags) != CURLUE_OK || !raw)
            return std::nullopt;
        std::unique_ptr<char, CurlStringDeleter> owned(raw);
        return std::string(raw);
    };
    base.scheme = lowercased(part(CURLUPART_SCHEME).value_or(""));
    base.host = lowercased(part(CURLUPART_HOST).value_or(""));
    if ((base.scheme != "http" && base.scheme != "https") || base.host.empty())
        throwError(S3ClientError::Kind::invalidRequest, operation, "The endpoint is not a valid URL.");
    if (auto port = part(CURLUPART_PORT)) {
        const long value = std::strtol(port->c_str(), nullptr, 10);
        if (value <= 0 || value > 65535)
            throwError(S3ClientError::Kind::invalidRequest, operation, "The endpoint port is not valid.");
        base.port = static_cast<std::uint16_t>(value);
    }
    base.prefix = part(CURLUPART_PATH, CURLU_URLDECODE).value_or("");
    while (!base.prefix.empty() && base.prefix.back() == '/')
        base.prefix.pop_back();
    return base;
}

// A bucket that can be a DNS label of its own: no dots (they break TLS wildcard names) and no upper case.
bool isVirtualHostable(std::string_view bucket) {
    if (bucket.size() < 3 || bucket.size() > 63)
        return false;
    const auto alnum = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'); };
    if (!alnum(bucket.front()) || !alnum(bucket.back()))
        return false;
    return std::all_of(bucket.begin(), bucket.end(), [&](char ch) { return alnum(ch) || ch == '-'; });
}

bool hasBody(const S3Request& r) {
    return !std::holds_alternative<std::monostate>(r.body) || r.method == "PUT" || r.method == "POST";
}

std::string attemptHeader(int attempt, int maxAttempts) {
    return "attempt=" + std::to_string(attempt) + "; max=" + std::to_string(maxAttempts);
}

int maxAttemptsOf(const RetryPolicy& policy) {
    return std::max(1, policy.maxAttempts);
}

// Codes that mean "slow down": the server turned the request away before doing it.
bool isThrottlingCode(std::string_view code) {
    static constexpr std::array<std::string_view, 14> codes = {"Throttling",
                                                               "ThrottlingException",
                                                               "ThrottledException",
                                                               "RequestThrottledException",
                                                               "TooManyRequestsException",
                                                               "ProvisionedThroughputExceededException",
                                                               "TransactionInProgressException",
                                                               "RequestLimitExceeded",
                                                               "BandwidthLimitExceeded",
                                                               "LimitExceededException",
                                                               "RequestThrottled",
                                                               "SlowDown",
                                                               "PriorRequestNotComplete",
                                                               "EC2ThrottledException"};
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

bool isTransientCode(std::string_view code) {
    return code == "RequestTimeout" || code == "RequestTimeoutException" || code == "InternalError";
}

bool isRetryableServiceError(const S3ClientError::Details& d) {
    if (d.httpStatus == 429 || d.httpStatus == 500 || d.httpStatus == 502 || d.httpStatus == 503 ||
        d.httpStatus == 504)
        return true;
    return d.code && (isThrottlingCode(*d.code) || isTransientCode(*d.code));
}

bool isRetryableTransportError(int code) {
    switch (code) {
    case TransportCode::timedOut:
    case TransportCode::networkConnectionLost:
    case TransportCode::cannotConnectToHost:
    case TransportCode::unknown:
        return true;
    default: // host not found and TLS failures do not heal by trying again at once
        return false;
    }
}

// Full jitter: a uniform delay between 0 and the capped exponential bound.
std::chrono::milliseconds backoffDelay(int failedAttempts, const RetryPolicy& policy) {
    const std::int64_t base = std::max<std::int64_t>(policy.baseDelay.count(), 0);
    const std::int64_t cap = std::max<std::int64_t>(policy.maxDelay.count(), 0);
    std::int64_t bound = base;
    for (int i = 1; i < failedAttempts && bound < cap; ++i)
        bound *= 2;
    bound = std::min(bound, cap);
    if (bound <= 0)
        return std::chrono::milliseconds(0);
    thread_local std::mt19937_64 random{std::random_device{}()};
    return std::chrono::milliseconds(std::uniform_int_distribution<std::int64_t>(0, bound)(random));
}

void sleepUnlessCancelled(std::chrono::milliseconds delay, const CancellationToken& cancel) {
    const auto end = std::chrono::steady_clock::now() + delay;
    for (;;) {
        throwIfCancelled(cancel);
        if (everyRequestStopped())
            throw CancellationError();
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(20)));
    }
}

std::optional<std::string> nonEmpty(std::optional<std::string> s) {
    if (s && s->empty())
        return std::nullopt;
    return s;
}

// The S3 error document (<Error><Code/><Message/><RequestId/><HostId/></Error>, also found wrapped in
// <ErrorResponse>), with the headers filling in what the body lacks (HEAD answers have no body).
S3ClientError::Details serviceError(const HttpResponse& response, const std::string& operation) {
    S3ClientError::Details d;
    d.kind = S3ClientError::Kind::service;
    d.operation = operation;
    d.httpStatus = response.status;
    d.serverHeader = response.headers.get("Server");
    d.bodyExcerpt = response.body.substr(0, S3ClientError::maxBodyExcerpt);

    pugi::xml_document doc;
    if (!response.body.empty() && doc.load_buffer(response.body.data(), response.body.size())) {
        pugi::xml_node error = doc.child("Error");
        if (!error)
            error = doc.document_element().child("Error");
        if (error) {
            auto text = [&](const char* name) -> std::optional<std::string> {
                pugi::xml_node node = error.child(name);
                if (!node)
                    return std::nullopt;
                return nonEmpty(std::string(node.text().get()));
            };
            d.code = text("Code");
            d.message = text("Message").value_or("");
            d.requestId = text("RequestId");
            d.hostId = text("HostId");
        }
    }
    // HEAD answers carry no error document: name the common statuses the way S3 itself does, so
    // callers can tell a missing object from a failed precondition. A body we could not read stays
    // without a code.
    if (!d.code && response.body.empty()) {
        switch (response.status) {
        case 400:
            d.code = "BadRequest";
            break;
        case 403:
            d.code = "Forbidden";
            break;
        case 404:
            d.code = "NotFound";
            break;
        case 412:
            d.code = "PreconditionFailed";
            break;
        default:
            break;
        }
    }
    if (!d.requestId)
        d.requestId = nonEmpty(response.headers.get("x-amz-request-id"));
    if (!d.hostId)
        d.hostId = nonEmpty(response.headers.get("x-amz-id-2"));
    if (d.message.empty())
        d.message = "The server answered with HTTP status " + std::to_string(response.status) + ".";
    return d;
}

HttpTransportSettings transportSettings(const S3ClientConfiguration& c) {
    HttpTransportSettings s;
    s.connectTimeout = c.connectTimeout;
    s.stallTimeout = c.lowSpeedTimeout;
    if (c.httpClient && c.httpClient->socketTimeout)
        s.stallTimeout = std::min(s.stallTimeout, *c.httpClient->socketTimeout);
    s.connectTo = c.connectTo;
    s.caBundlePath = c.caBundlePath;
    return s;
}

AwsCredentials resolveCredentials(const S3ClientConfiguration& c, const CancellationToken& cancel,
                                  const std::string& operation) {
    if (!c.credentials)
        throwError(S3ClientError::Kind::credentials, operation,
                   "No credentials are set for this connection.");
    AwsCredentials credentials;
    try {
        credentials = c.credentials->resolve(cancel);
    } catch (const CancellationError&) {
        throw;
    } catch (const S3ClientError&) {
        throw;
    } catch (const std::exception& e) {
        throwError(S3ClientError::Kind::credentials, operation, e.what());
    }
    if (credentials.accessKeyId.empty() || credentials.secretAccessKey.empty())
        throwError(S3ClientError::Kind::credentials, operation,
                   "No credentials are set for this connection.");
    return credentials;
}

// Everything prepare() does but copying the body.
HttpRequest prepareWithoutBody(const S3ClientConfiguration& c, const S3Request& r) {
    if (r.key && !r.bucket)
        throwError(S3ClientError::Kind::invalidRequest, r.operation, "An object key needs a bucket.");
    if (r.bucket && r.bucket->empty())
        throwError(S3ClientError::Kind::invalidRequest, r.operation, "The bucket name is empty.");
    const BaseAddress base = baseAddress(c, r.operation);
    HttpRequest http;
    http.method = r.method;
    http.scheme = base.scheme;
    http.host = base.host;
    http.port = base.port;
    http.query = r.query;
    http.headers = r.headers;

    std::string path = base.prefix;
    const bool virtualHosted = r.bucket && !c.forcePathStyle && isVirtualHostable(*r.bucket);
    if (virtualHosted)
        http.host = *r.bucket + "." + http.host;
    else if (r.bucket)
        path += "/" + *r.bucket; // a bucket alone is "/bucket", not "/bucket/"
    if (r.key)
        path += "/" + *r.key; // exactly as given: no normalisation of "//", "./" or a trailing "/"
    else if (!r.bucket || virtualHosted)
        path += "/";
    http.path = std::move(path);

    if (!http.headers.contains("Host"))
        http.headers.set("Host", http.authority());
    if (!http.headers.contains("User-Agent"))
        http.headers.set("User-Agent", c.userAgent);
    http.headers.set("amz-sdk-invocation-id", lowercased(Uuid::random().toString()));
    http.headers.set("amz-sdk-request", attemptHeader(1, maxAttemptsOf(c.retry)));
    if (hasBody(r) && !http.headers.contains("Content-Length")) {
        if (auto length = bodyLength(r.body))
            http.headers.set("Content-Length", std::to_string(*length));
    }
    return http;
}

} // namespace

S3Client::S3Client(S3ClientConfiguration configuration)
    : configuration_(std::move(configuration)),
      transport_(std::make_unique<HttpTransport>(transportSettings(configuration_))) {}

S3Client::~S3Client() = default;

HttpRequest S3Client::prepare(const S3Request& request) const {
    HttpRequest http = prepareWithoutBody(configuration_, request);
    http.body = request.body;
    return http;
}

HttpResponse S3Client::send(const S3Request& request, const SendOptions& options) {
    throwIfCancelled(options.cancel);
    const std::string& operation = request.operation;
    const AwsCredentials credentials = resolveCredentials(configuration_, options.cancel, operation);
    const HttpRequest base = prepareWithoutBody(configuration_, request);
    HttpBody body = request.body;

    std::string payloadHash;
    if (request.payloadSha256)
        payloadHash = *request.payloadSha256;
    else if (const auto* buffer = std::get_if<std::string>(&body))
        payloadHash = SigV4Signer::sha256Hex(*buffer);
    else if (std::holds_alternative<std::monostate>(body))
        payloadHash = emptyPayloadSha256;
    else
        payloadHash = unsignedPayload;

    SigningParams signing;
    signing.credentials = credentials;
    signing.region = effectiveRegion(configuration_);
    signing.service = "s3";
    signing.payloadHash = payloadHash;

    const int maxAttempts = maxAttemptsOf(configuration_.retry);
    for (int attempt = 1;; ++attempt) {
        HttpRequest http = base;
        http.headers.set("amz-sdk-request", attemptHeader(attempt, maxAttempts));
        http.body = std::move(body);

        RequestContext context;
        context.operation = operation;
        context.attributes["X-Amz-Content-Sha256"] = payloadHash;
        for (const auto& interceptor : configuration_.interceptors)
            interceptor->beforeSigning(http, context);
        signing.time = std::chrono::system_clock::now();
        SigV4Signer::sign(http, signing);
        context.sign = [signing](HttpRequest& r) mutable {
            signing.time = std::chrono::system_clock::now();
            SigV4Signer::sign(r, signing);
        };
        for (const auto& interceptor : configuration_.interceptors)
            interceptor->beforeSending(http, context);

        HttpTransferHooks hooks;
        hooks.cancel = options.cancel;
        hooks.progress = options.progress;
        bool sinkReached = false;
        HttpResponse streamedHead;
        ResponseSink* const sink = options.sink;
        if (sink) {
            // Only a success body goes to the sink; error bodies stay in memory to be read.
            hooks.onResponseHeaders = [&](const HttpResponse& head) {
                if (head.status < 200 || head.status >= 300)
                    return false;
                streamedHead = head;
                for (const auto& interceptor : configuration_.interceptors)
                    interceptor->beforeDeserialization(streamedHead, context);
                sinkReached = true;
                if (sink->onHeaders)
                    sink->onHeaders(streamedHead);
                return true;
            };
            hooks.onBody = [sink](const char* data, std::size_t size) {
                return sink->onData ? sink->onData(data, size) : true;
            };
        }

        HttpTransferOutcome outcome;
        try {
            outcome = transport_->perform(http, hooks);
        } catch (const S3ClientError& e) {
            if (!e.operation().empty())
                throw;
            S3ClientError::Details d = e.details();
            d.operation = operation;
            throw S3ClientError(std::move(d));
        }
        body = std::move(http.body);

        S3ClientError::Details failure;
        bool retryable = false;
        if (outcome.failed()) {
            failure.kind = S3ClientError::Kind::transport;
            failure.operation = operation;
            failure.message = outcome.transportMessage;
            failure.transportCode = outcome.transportCode;
            // Only a failed connection is known not to have reached the server.
            retryable = isRetryableTransportError(outcome.transportCode) &&
                        (request.idempotent || outcome.transportCode == TransportCode::cannotConnectToHost) &&
                        (request.retryAfterTimeout || outcome.transportCode != TransportCode::timedOut);
        } else {
            HttpResponse response = std::move(outcome.response);
            if (outcome.responseBodyStreamed) {
                streamedHead.body.clear();
                return streamedHead;
            }
            for (const auto& interceptor : configuration_.interceptors)
                interceptor->beforeDeserialization(response, context);
            if (response.status >= 200 && response.status < 300)
                return response;
            failure = serviceError(response, operation);
            retryable = request.idempotent && isRetryableServiceError(failure);
        }

        // The sink cannot take back what it was given; a stream is sent again only when it rewinds.
        if (sinkReached)
            retryable = false;
        if (retryable && outcome.requestBodyRead) {
            if (auto* stream = std::get_if<StreamBody>(&body))
                retryable = stream->rewind && stream->rewind();
        }
        if (!retryable || attempt >= maxAttempts)
            throw S3ClientError(std::move(failure));
        sleepUnlessCancelled(backoffDelay(attempt, configuration_.retry), options.cancel);
    }
}

std::string S3Client::presign(const S3Request& request, std::chrono::seconds lifetime,
                              const CancellationToken& cancel) {
    throwIfCancelled(cancel);
    const AwsCredentials credentials = resolveCredentials(configuration_, cancel, request.operation);
    HttpRequest http = prepareWithoutBody(configuration_, request);
    // Whoever opens the link sends none of the client's own bookkeeping headers.
    for (const char* name : {"User-Agent", "amz-sdk-invocation-id", "amz-sdk-request", "Content-Length"})
        http.headers.remove(name);
    SigningParams signing;
    signing.credentials = credentials;
    signing.region = effectiveRegion(configuration_);
    signing.service = "s3";
    signing.payloadHash = unsignedPayload;
    signing.time = std::chrono::system_clock::now();
    // The signer also stops the link where temporary credentials end.
    return SigV4Signer::presign(http, signing, lifetime);
}

} // namespace ferrowyn::core
