/*
 * Builds, compares and reads the storage service's error values. A factory puts its arguments into
 * one variant case, and the constructor turns that case into the user text once, so later reads
 * return a stored string. Wrapped errors form a chain through shared pointers, which comparison,
 * innermost and describe follow inwards. The server's answer and the user-only detail sit beside
 * the case and are set after construction, so they change neither the description nor equality.
 */
#include "app/storage/S3ServiceError.h"

#include "app/storage/StorageCapabilities.h"
#include "core/S3ClientError.h"
#include "core/S3ClientErrorText.h"

#include <utility>

namespace ferrowyn {

// Compares inner errors by content, so two chains built separately can be equal.
bool S3ServiceError::Wrapped::operator==(const Wrapped& other) const {
    if (context != other.context)
        return false;
    // With a null on either side the pointers themselves are compared: equal only when both are
    // null. This also guards the dereference below.
    if (!inner || !other.inner)
        return inner == other.inner;
    return *inner == *other.inner;
}

// The text is made from value_, since the parameter has been moved from by then. This relies on
// value_ being declared before description_ in the class.
S3ServiceError::S3ServiceError(Case value) : value_(std::move(value)), description_(describe(value_)) {}

S3ServiceError S3ServiceError::invalidResponse(std::string message) {
    return S3ServiceError(InvalidResponse{std::move(message)});
}

S3ServiceError S3ServiceError::httpError(int statusCode, std::string message) {
    return S3ServiceError(HttpError{statusCode, std::move(message)});
}

S3ServiceError S3ServiceError::parsingError(std::string message) {
    return S3ServiceError(ParsingError{std::move(message)});
}

S3ServiceError S3ServiceError::networkError(std::string message) {
    return S3ServiceError(NetworkError{std::move(message)});
}

S3ServiceError S3ServiceError::authenticationError(std::string message) {
    return S3ServiceError(AuthenticationError{std::move(message)});
}

S3ServiceError S3ServiceError::unknownError(std::string message) {
    return S3ServiceError(UnknownError{std::move(message)});
}

S3ServiceError S3ServiceError::validationError(std::string message) {
    return S3ServiceError(ValidationError{std::move(message)});
}

S3ServiceError S3ServiceError::objectArchived(std::optional<std::string> storageClass) {
    return S3ServiceError(ObjectArchived{std::move(storageClass)});
}

S3ServiceError S3ServiceError::wrapped(S3ServiceError inner, std::string context) {
    // Copies of the outer error share this one const inner error.
    return S3ServiceError(
        Wrapped{std::make_shared<const S3ServiceError>(std::move(inner)), std::move(context)});
}

// The result points into this error's chain, or is this error itself when nothing is wrapped, so
// it must not outlive them.
const S3ServiceError& S3ServiceError::innermost() const {
    const S3ServiceError* error = this;
    while (const auto* layer = std::get_if<Wrapped>(&error->value_)) {
        if (!layer->inner)
            break;
        error = layer->inner.get();
    }
    return *error;
}

std::optional<S3ServiceError::Response> S3ServiceError::responseOf(const std::exception& error) {
    if (const auto* clientError = dynamic_cast<const core::S3ClientError*>(&error)) {
        // A status of 0 counts as no answer, like a client error of any other kind.
        if (clientError->kind() != core::S3ClientError::Kind::service || clientError->httpStatus() == 0)
            return std::nullopt;
        return Response{static_cast<int>(clientError->httpStatus()), clientError->code(),
                        clientError->requestId()};
    }
    if (const auto* serviceError = dynamic_cast<const S3ServiceError*>(&error);
        serviceError && serviceError->hasResponse())
        return Response{*serviceError->responseStatus_, serviceError->responseCode_,
                        serviceError->requestId_};
    return std::nullopt;
}

std::string S3ServiceError::userText() const {
    if (userOnlyDetail_.empty())
        return description_;
    return description_ + "\n" + userOnlyDetail_;
}

// std::visit needs an overload for every alternative, so a case added to the variant must get one
// here. HttpError{404, "gone"} gives "HTTP error 404: gone".
std::string S3ServiceError::describe(const Case& value) {
    struct Describe {
        std::string operator()(const InvalidResponse& c) const { return "Invalid response: " + c.message; }
        std::string operator()(const HttpError& c) const {
            return "HTTP error " + std::to_string(c.statusCode) + ": " + c.message;
        }
        std::string operator()(const ParsingError& c) const { return "Parsing error: " + c.message; }
        std::string operator()(const NetworkError& c) const { return "Network error: " + c.message; }
        std::string operator()(const AuthenticationError& c) const {
            return "Authentication error: " + c.message;
        }
        std::string operator()(const UnknownError& c) const {
            return "Unknown error: " + core::cleanClientErrorMessage(c.message);
        }
        std::string operator()(const ValidationError& c) const { return c.message; }
        std::string operator()(const ObjectArchived& c) const {
            if (!c.storageClass)
                return "This file is archived. Restore it before you open it.";
            // The lookup matches exact upper-case ids, so "glacier" is normalized to "GLACIER" and
            // shown as "Glacier Flexible". An id in no catalogue is shown in its normalized form.
            const std::string id = StorageCapabilities::normalizedStorageClassID(*c.storageClass);
            const auto option = StorageClassOption::forStorageClass(id);
            return "This file is in " + (option ? option->title : id) + ". Restore it before you open it.";
        }
        std::string operator()(const Wrapped& c) const {
            // The context is left out of the text; callers reach it through value().
            return c.inner ? c.inner->errorDescription() : std::string();
        }
    };
    return std::visit(Describe{}, value);
}

} // namespace ferrowyn
