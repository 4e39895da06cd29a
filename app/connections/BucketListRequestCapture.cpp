/*
 * Rebuilds, from a connection's settings and the outcome of its bucket listing, the request record
 * that the connection log shows. The flow starts in request: summary decides whether there is a
 * request to show at all, the headers are built with masked signing values, and the status and
 * error code are derived from the error and the response body. The finished texts then pass
 * through redaction. Nothing is kept between calls, so each result depends on the arguments alone.
 * The two description functions turn an error into text, one for diagnosis and one for the user.
 */
#include "app/connections/BucketListRequestCapture.h"

#include "app/diagnostics/ConnectionErrorResolution.h"
#include "app/diagnostics/CredentialRedaction.h"
#include "app/storage/S3Service.h"
#include "app/storage/S3ServiceError.h"
#include "core/TypeName.h"

#include <QString>
#include <QUrl>

#include <string_view>
#include <variant>

namespace ferrowyn {

namespace {

// The <Code> element of an S3 error document, which is the server's own statement of the code.
std::optional<std::string> codeOfErrorDocument(const std::optional<std::string>& body) {
    // An absent body, a missing or unclosed element and an empty one all give none, so a returned
    // code is never empty.
    if (!body)
        return std::nullopt;
    const auto start = body->find("<Code>");
    if (start == std::string::npos)
        return std::nullopt;
    // Skips the six characters of the opening tag. For "<Code>NoSuchBucket</Code>" the tag starts
    // at 0, from is 6 and end is 18, so the 12 characters of NoSuchBucket are returned.
    const auto from = start + 6;
    const auto end = body->find("</Code>", from);
    if (end == std::string::npos || end == from)
        return std::nullopt;
    return body->substr(from, end - from);
}

// Quotation marks inside the text are not escaped; the result is for reading, not for parsing.
std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

} // namespace

std::optional<BucketListRequestCapture::Summary>
BucketListRequestCapture::summary(const core::S3Credentials& credentials) {
    // Configured bucket names are tested before the endpoint, so they give a summary even when the
    // endpoint itself names a bucket. One record stands for all the names and its path shows just
    // the first: "a" and "b" give "Validate buckets", HEAD and "/a".
    if (credentials.bucketNames && !credentials.bucketNames->empty()) {
        const auto& names = *credentials.bucketNames;
        return Summary{names.size() == 1 ? "Validate bucket" : "Validate buckets", "HEAD",
                       "/" + names.front()};
    }
    if (S3Service::parseBucketSpecificEndpoint(credentials.endpoint))
        return std::nullopt;
    return Summary{"List buckets", "GET", "/"};
}

std::string BucketListRequestCapture::requestHost(const core::S3Credentials& credentials) {
    if (!credentials.endpoint || credentials.endpoint->empty())
        return "Default endpoint";
    const std::string& endpoint = *credentials.endpoint;
    const std::string text = endpoint.starts_with("http") ? endpoint : "https://" + endpoint;
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return endpoint;
    return url.host().toStdString();
}

std::map<std::string, std::string>
BucketListRequestCapture::maskedRequestHeaders(const core::S3Credentials& credentials) {
    const std::string masked(CredentialRedaction::maskedValue);
    std::map<std::string, std::string> headers{
        {"Authorization", masked},
        {"x-amz-content-sha256", "e3b0c442..."},
        {"x-amz-date", masked},
    };
    if (std::string host = requestHost(credentials); !host.empty())
        headers["Host"] = std::move(host);
    // The header appears only with a session token, so the log tells that one was in use without
    // showing its value.
    if (credentials.sessionToken && !credentials.sessionToken->empty())
        headers["x-amz-security-token"] = masked;
    return headers;
}

// Looks through wrapping storage errors to the innermost one first. Failing that, either a 403
// status or the AccessDenied code in the server's response is enough.
bool BucketListRequestCapture::isAccessDeniedError(const std::exception& error) {
    if (const auto* service = dynamic_cast<const S3ServiceError*>(&error);
        service && service->innermost().kind() == S3ServiceError::Kind::authenticationError)
        return true;
    const std::optional<S3ServiceError::Response> response = S3ServiceError::responseOf(error);
    return response && (response->status == 403 || response->code == "AccessDenied");
}

std::optional<int>
BucketListRequestCapture::inferredStatusCode(const std::exception* error,
                                             const std::optional<std::string>& responseBody) {
    if (!error)
        return std::nullopt;
    // A status found in the evidence wins; 403 is inferred only when there is none, as for an
    // authentication failure that carries no response.
    if (const auto status = ConnectionErrorEvidence::from(*error, responseBody).httpStatus)
        return status;
    if (isAccessDeniedError(*error))
        return 403;
    return std::nullopt;
}

std::optional<std::string>
BucketListRequestCapture::detectedErrorCode(const std::exception* error,
                                            const std::optional<std::string>& responseBody) {
    if (!error)
        return std::nullopt;
    const ConnectionErrorEvidence evidence = ConnectionErrorEvidence::from(*error, responseBody);
    // An empty code counts as missing, so that the error document still gets its turn. The body
    // searched is the one the evidence settled on, not the parameter directly.
    if (evidence.errorCode && !evidence.errorCode->empty())
        return evidence.errorCode;
    return codeOfErrorDocument(evidence.responseBody);
}

std::optional<ConnectionLogRequest> BucketListRequestCapture::request(const core::S3Credentials& credentials,
                                                                      std::optional<int> statusCode,
                                                                      std::optional<std::string> responseBody,
                                                                      const std::exception* error,
                                                                      double duration) {
    const auto requestSummary = summary(credentials);
    if (!requestSummary)
        return std::nullopt;
    ConnectionLogRequest record;
    record.operation = requestSummary->operation;
    record.method = requestSummary->method;
    record.path = requestSummary->path;
    record.requestHeaders = maskedRequestHeaders(credentials);
    // A status passed in by the caller takes precedence over one inferred from the error. This
    // line and the next read responseBody, so they must stay ahead of the move into the record
    // below.
    record.responseStatusCode = statusCode ? statusCode : inferredStatusCode(error, responseBody);
    record.errorCode = detectedErrorCode(error, responseBody);
    if (error)
        record.errorMessage = localizedDescription(*error);
    record.responseBody = std::move(responseBody);
    // Has to come after the error message and the response body are set, since text added to the
    // record later would not be redacted.
    CredentialRedaction::redact(record);
    record.duration = duration;
    return record;
}

// Gives a storage error as its case name and payload, so an HttpError with status 404 and message
// "Not Found" reads httpError(404, "Not Found"). Other exceptions get the general description.
std::string BucketListRequestCapture::debugDescription(const std::exception& error) {
    const auto* service = dynamic_cast<const S3ServiceError*>(&error);
    if (!service)
        return core::fullErrorDescription(error);
    // One overload for each alternative of the error's variant: std::visit does not compile if one
    // is left unhandled, so a new error case needs its text here.
    struct Describe {
        std::string operator()(const S3ServiceError::InvalidResponse& c) const {
            return "invalidResponse(" + quoted(c.message) + ")";
        }
        std::string operator()(const S3ServiceError::HttpError& c) const {
            return "httpError(" + std::to_string(c.statusCode) + ", " + quoted(c.message) + ")";
        }
        std::string operator()(const S3ServiceError::ParsingError& c) const {
            return "parsingError(" + quoted(c.message) + ")";
        }
        std::string operator()(const S3ServiceError::NetworkError& c) const {
            return "networkError(" + quoted(c.message) + ")";
        }
        std::string operator()(const S3ServiceError::AuthenticationError& c) const {
            return "authenticationError(" + quoted(c.message) + ")";
        }
        std::string operator()(const S3ServiceError::UnknownError& c) const {
            return "unknownError(" + quoted(c.message) + ")";
        }
        std::string operator()(const S3ServiceError::ValidationError& c) const {
            return "validationError(" + quoted(c.message) + ")";
        }
        std::string operator()(const S3ServiceError::ObjectArchived& c) const {
            return "objectArchived(" + (c.storageClass ? quoted(*c.storageClass) : std::string("nil")) + ")";
        }
        // The body a wrapped error carries is shown on its own line wherever the description is.
        std::string operator()(const S3ServiceError::Wrapped& c) const {
            // Recurses into the wrapped error, so the wrapping itself leaves no trace in the text,
            // and an inner error that is not a storage error gets the general description.
            return c.inner ? debugDescription(*c.inner) : std::string("wrapped");
        }
    };
    return std::visit(Describe{}, service->value());
}

std::string BucketListRequestCapture::localizedDescription(const std::exception& error) {
    return S3Service::localizedDescription(error);
}

} // namespace ferrowyn
