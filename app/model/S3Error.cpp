#include "app/model/S3Error.h"

namespace ferrowyn {

S3Error::S3Error(Kind kind, std::optional<int> status, const std::string& description)
    : std::runtime_error(description), kind_(kind), status_(status) {}

S3Error S3Error::httpError(int status) {
    return S3Error(Kind::httpError, status, "HTTP error: " + std::to_string(status));
}

S3Error S3Error::invalidResponse() {
    return S3Error(Kind::invalidResponse, std::nullopt, "Invalid response from S3 service");
}

S3Error S3Error::parsingError() {
    return S3Error(Kind::parsingError, std::nullopt, "Failed to parse S3 response");
}

} // namespace ferrowyn
