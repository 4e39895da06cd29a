#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ferrowyn {

// The one error type of the storage service. Every failing storage operation throws it (or a
// core::CancellationError, which is never turned into this type). what() is the user text.
class S3ServiceError final : public std::exception {
public:
    struct InvalidResponse {
        std::string message;
        bool operator==(const InvalidResponse&) const = default;
    };
    struct HttpError {
        int statusCode = 0;
        std::string message;
        bool operator==(const HttpError&) const = default;
    };
    struct ParsingError {
        std::string message;
        bool operator==(const ParsingError&) const = default;
    };
    struct NetworkError {
        std::string message;
        bool operator==(const NetworkError&) const = default;
    };
    struct AuthenticationError {
        std::string message;
        bool operator==(const AuthenticationError&) const = default;
    };
    struct UnknownError {
        std::string message;
        bool operator==(const UnknownError&) const = default;
    };
    struct ValidationError {
        std::string message;
        bool operator==(const ValidationError&) const = default;
    };
    struct ObjectArchived {
        std::optional<std::string> storageClass;
        bool operator==(const ObjectArchived&) const = default;
    };
    // A failure that came with a response body: the body is the context, the text is the inner one's.
    struct Wrapped {
        std::shared_ptr<const S3ServiceError> inner; // never null
        std::string context;
        bool operator==(const Wrapped& other) const;
    };

    // The cases in the order of Kind.
    using Case = std::variant<InvalidResponse, HttpError, ParsingError, NetworkError, AuthenticationError,
                              UnknownError, ValidationError, ObjectArchived, Wrapped>;
    enum class Kind {
        invalidResponse,
        httpError,
        parsingError,
        networkError,
        authenticationError,
        unknownError,
        validationError,
        objectArchived,
        wrapped,
    };

    explicit S3ServiceError(Case value);

    static S3ServiceError invalidResponse(std::string message);
    static S3ServiceError httpError(int statusCode, std::string message);
    static S3ServiceError parsingError(std::string message);
    static S3ServiceError networkError(std::string message);
    static S3ServiceError authenticationError(std::string message);
    static S3ServiceError unknownError(std::string message);
    static S3ServiceError validationError(std::string message);
    static S3ServiceError objectArchived(std::optional<std::string> storageClass = std::nullopt);
    static S3ServiceError wrapped(S3ServiceError inner, std::string context);

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    const Case& value() const { return value_; }

    // The text shown to users; never empty for a wrapped error of a non-empty inner text.
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    // The error under any number of wrapped layers.
    const S3ServiceError& innermost() const;

    // What a helper program printed about its failure (a credential_process's error output). Shown to
    // the user after the text (userText), never part of errorDescription or what(), so no log, stored
    // record or analytics event holds it.
    const std::string& userOnlyDetail() const { return userOnlyDetail_; }
    void setUserOnlyDetail(std::string detail) { userOnlyDetail_ = std::move(detail); }
    // The server's answer a failure came from: its HTTP status, S3 error code and request id, as the
    // core client read them.
    struct Response {
        int status = 0;
        std::optional<std::string> code = {};
        std::optional<std::string> requestId = {};
        bool operator==(const Response&) const = default;
    };
    // The answer's facts; none when no answer came (a transport failure, a local one). Not part of the
    // text: callers classify by these, never by the words. A wrapped error and its inner one carry the
    // same answer.
    std::optional<int> responseStatus() const { return responseStatus_; }
    const std::optional<std::string>& responseCode() const { return responseCode_; }
    const std::optional<std::string>& requestId() const { return requestId_; }
    bool hasResponse() const { return responseStatus_.has_value(); }
    void setResponse(Response response) {
        responseStatus_ = response.status;
        responseCode_ = std::move(response.code);
        requestId_ = std::move(response.requestId);
    }
    // This error with `response` as its answer.
    S3ServiceError withResponse(Response response) const {
        S3ServiceError copy = *this;
        copy.setResponse(std::move(response));
        return copy;
    }
    // The answer any failure carries: a core client's error of a server's answer, or this type; none
    // for every other error. The one source that failures are classified from.
    static std::optional<Response> responseOf(const std::exception& error);
    // True when the answer's S3 error code is `code`.
    bool hasResponseCode(std::string_view code) const { return responseCode_ && *responseCode_ == code; }
    // The text for the person at the screen: errorDescription, then the user-only detail.
    std::string userText() const;

    bool operator==(const S3ServiceError& other) const { return value_ == other.value_; }

private:
    static std::string describe(const Case& value);

    Case value_;
    std::string description_;
    std::string userOnlyDetail_;
    std::optional<int> responseStatus_;
    std::optional<std::string> responseCode_;
    std::optional<std::string> requestId_;
};

} // namespace ferrowyn
