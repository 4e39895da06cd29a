#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace ferrowyn::core {

// A failure of the S3 client read as one of the kinds a user is shown: a kind, a message and, for an
// HTTP error, its status code. what() is the user text.
class ClassifiedS3Error : public std::runtime_error {
public:
    enum class Kind {
        invalidResponse,
        httpError,
        parsingError,
        networkError,
        authenticationError,
        unknownError,
        validationError,
    };

    static ClassifiedS3Error invalidResponse(std::string message);
    static ClassifiedS3Error httpError(int statusCode, std::string message);
    static ClassifiedS3Error parsingError(std::string message);
    static ClassifiedS3Error networkError(std::string message);
    static ClassifiedS3Error authenticationError(std::string message);
    static ClassifiedS3Error unknownError(std::string message);
    static ClassifiedS3Error validationError(std::string message);

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    std::optional<int> statusCode() const { return statusCode_; }
    std::string errorDescription() const { return what(); }

    bool operator==(const ClassifiedS3Error& other) const {
        return kind_ == other.kind_ && statusCode_ == other.statusCode_ && message_ == other.message_;
    }

    // Any failure of an S3 request as this type. A failure of a request is classified by
    // its HTTP status and S3 error code; only errors that carry neither are judged by their text.
    // A CancellationError is not a failure: it is thrown again, never mapped.
    static ClassifiedS3Error mapError(const std::exception& error);

private:
    ClassifiedS3Error(Kind kind, std::optional<int> statusCode, std::string message);

    Kind kind_;
    std::optional<int> statusCode_;
    std::string message_;
};

} // namespace ferrowyn::core
