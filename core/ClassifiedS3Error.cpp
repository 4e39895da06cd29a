#include "core/ClassifiedS3Error.h"

#include "core/TypeName.h"

#include "core/Cancellation.h"
#include "core/S3ClientError.h"
#include "core/S3ClientErrorText.h"
#include "core/S3ErrorDiagnostics.h"

#include <string_view>
#include <typeinfo>
#include <utility>

namespace ferrowyn::core {

namespace {

constexpr const char* sslFailureText =
    "An SSL error has occurred and a secure connection to the server cannot be made.";

std::string userText(ClassifiedS3Error::Kind kind, std::optional<int> statusCode,
                     const std::string& message) {
    using Kind = ClassifiedS3Error::Kind;
    switch (kind) {
    case Kind::invalidResponse:
        return "Invalid response: " + message;
    case Kind::httpError:
        return "HTTP error " + std::to_string(statusCode.value_or(0)) + ": " + message;
    case Kind::parsingError:
        return "Parsing error: " + message;
    case Kind::networkError:
        return "Network error: " + message;
    case Kind::authenticationError:
        return "Authentication error: " + message;
    case Kind::unknownError:
        return "Unknown error: " + cleanClientErrorMessage(message);
    case Kind::validationError:
        return message;
    }
    return message;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// A request failure is classified by what the server said: its S3 error code and HTTP status.
ClassifiedS3Error mapRequestFailure(const S3ClientError& error) {
    const std::string code = error.code().value_or("");
    const long status = error.httpStatus();
    if (code == "BucketNotEmpty")
        return ClassifiedS3Error::unknownError("Bucket is not empty");
    if (code == "NoSuchBucket")
        return ClassifiedS3Error::unknownError("Bucket does not exist");
    if (code == "AccessDenied" || status == 403)
        return ClassifiedS3Error::authenticationError("Access denied");
    if (code == "InvalidBucketName")
        return ClassifiedS3Error::unknownError("Invalid bucket name");
    if (status == 404)
        return ClassifiedS3Error::unknownError("Resource not found");
    if (status == 409)
        return ClassifiedS3Error::unknownError("Conflict");
    return ClassifiedS3Error::unknownError(cleanClientErrorMessage(error.what()));
}

// Errors that carry no status or code can only be judged by their text.
ClassifiedS3Error mapByText(const std::exception& error) {
    const std::string description = fullErrorDescription(error);
    const std::string message = cleanClientErrorMessage(error.what());
    const auto either = [&](std::string_view part) {
        return contains(description, part) || contains(message, part);
    };
    if (contains(description, "SSL") || contains(description, "TLS") ||
        contains(description, "secure connection") || contains(message, "SSL"))
        return ClassifiedS3Error::networkError(sslFailureText);
    if (either("BucketNotEmpty"))
        return ClassifiedS3Error::unknownError("Bucket is not empty");
    if (either("NoSuchBucket"))
        return ClassifiedS3Error::unknownError("Bucket does not exist");
    if (either("AccessDenied") || contains(description, "403"))
        return ClassifiedS3Error::authenticationError("Access denied");
    if (either("InvalidBucketName"))
        return ClassifiedS3Error::unknownError("Invalid bucket name");
    if (contains(description, "404"))
        return ClassifiedS3Error::unknownError("Resource not found");
    if (contains(description, "409"))
        return ClassifiedS3Error::unknownError("Conflict");
    return ClassifiedS3Error::unknownError(message);
}

} // namespace

ClassifiedS3Error::ClassifiedS3Error(Kind kind, std::optional<int> statusCode, std::string message)
    : std::runtime_error(userText(kind, statusCode, message)), kind_(kind), statusCode_(statusCode),
      message_(std::move(message)) {}

ClassifiedS3Error ClassifiedS3Error::invalidResponse(std::string message) {
    return ClassifiedS3Error(Kind::invalidResponse, std::nullopt, std::move(message));
}

ClassifiedS3Error ClassifiedS3Error::httpError(int statusCode, std::string message) {
    return ClassifiedS3Error(Kind::httpError, statusCode, std::move(message));
}

ClassifiedS3Error ClassifiedS3Error::parsingError(std::string message) {
    return ClassifiedS3Error(Kind::parsingError, std::nullopt, std::move(message));
}

ClassifiedS3Error ClassifiedS3Error::networkError(std::string message) {
    return ClassifiedS3Error(Kind::networkError, std::nullopt, std::move(message));
}

ClassifiedS3Error ClassifiedS3Error::authenticationError(std::string message) {
    return ClassifiedS3Error(Kind::authenticationError, std::nullopt, std::move(message));
}

ClassifiedS3Error ClassifiedS3Error::unknownError(std::string message) {
    return ClassifiedS3Error(Kind::unknownError, std::nullopt, std::move(message));
}

ClassifiedS3Error ClassifiedS3Error::validationError(std::string message) {
    return ClassifiedS3Error(Kind::validationError, std::nullopt, std::move(message));
}

ClassifiedS3Error ClassifiedS3Error::mapError(const std::exception& error) {
    if (const auto* serviceError = dynamic_cast<const ClassifiedS3Error*>(&error))
        return *serviceError;
    if (dynamic_cast<const CancellationError*>(&error))
        throw CancellationError();
    const auto* clientError = dynamic_cast<const S3ClientError*>(&error);
    // A transport failure already carries the URL-loading text the user is meant to see.
    if (clientError && clientError->kind() == S3ClientError::Kind::transport)
        return networkError(clientError->what());
    if (S3ErrorDiagnostics::isSharedTransferError(error))
        return validationError(error.what());
    if (clientError)
        return mapRequestFailure(*clientError);
    return mapByText(error);
}

} // namespace ferrowyn::core
