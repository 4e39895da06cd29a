#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace ferrowyn {

// The error of storage calls made through the background storage worker: three cases, each with its
// user text (what()). Callers show errorDescription().
class S3Error : public std::runtime_error {
public:
    enum class Kind { httpError, invalidResponse, parsingError };

    static S3Error httpError(int status);
    static S3Error invalidResponse();
    static S3Error parsingError();

    Kind kind() const { return kind_; }
    // The HTTP status of an httpError, absent for the other cases.
    std::optional<int> httpStatus() const { return status_; }
    std::string errorDescription() const { return what(); }

    bool operator==(const S3Error& other) const { return kind_ == other.kind_ && status_ == other.status_; }

private:
    S3Error(Kind kind, std::optional<int> status, const std::string& description);

    Kind kind_;
    std::optional<int> status_;
};

} // namespace ferrowyn
