#include "app/storage/S3Service.h"
#include "app/storage/S3ServiceError.h"
#include "core/Cancellation.h"
#include "core/S3ClientError.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

using ferrowyn::S3Service;
using ferrowyn::S3ServiceError;
using ferrowyn::core::S3ClientError;

namespace {

S3ClientError answer(long status, std::optional<std::string> code, std::string message,
                     std::optional<std::string> requestId = "REQ-7") {
    S3ClientError::Details details;
    details.kind = S3ClientError::Kind::service;
    details.operation = "RestoreObject";
    details.httpStatus = status;
    details.code = std::move(code);
    details.message = std::move(message);
    details.requestId = std::move(requestId);
    return S3ClientError(details);
}

// What each decision made of one failure.
struct Decisions {
    bool restoreInProgress = false;
    bool methodNotAllowed = false;
    bool noLifecycleRule = false;
    bool operator==(const Decisions&) const = default;
};

Decisions decide(const std::exception& error) {
    return {S3Service::isRestoreAlreadyInProgressError(error), S3Service::isMethodNotAllowedError(error),
            S3Service::isNoSuchLifecycleConfiguration(error)};
}

} // namespace

TEST(S3ServiceErrorAnswerTest, DecisionsComeFromTheAnswersStatusAndCodeOnly) {
    const struct {
        std::string name;
        std::shared_ptr<const std::exception> error;
        Decisions expected;
    } cases[] = {
        {"restore already in progress",
         std::make_shared<S3ClientError>(answer(409, "RestoreAlreadyInProgress", "busy")),
         {true, false, false}},
        {"the same, classified",
         std::make_shared<S3ServiceError>(
             S3ServiceError::unknownError("busy").withResponse({409, "RestoreAlreadyInProgress", "REQ-7"})),
         {true, false, false}},
        {"the same, classified and wrapped",
         std::make_shared<S3ServiceError>(
             S3ServiceError::wrapped(S3ServiceError::unknownError("busy"), "<Error/>")
                 .withResponse({409, "RestoreAlreadyInProgress", std::nullopt})),
         {true, false, false}},
        {"a conflict of another code",
         std::make_shared<S3ClientError>(answer(409, "OperationAborted", "RestoreAlreadyInProgress")),
         {false, false, false}},
        {"not found",
         std::make_shared<S3ClientError>(answer(404, "NoSuchKey", "NotImplemented 405 501")),
         {false, false, false}},
        {"no lifecycle rule",
         std::make_shared<S3ClientError>(answer(404, "NoSuchLifecycleConfiguration", "none")),
         {false, false, true}},
        {"not implemented",
         std::make_shared<S3ClientError>(answer(501, "NotImplemented", "no")),
         {false, true, false}},
        {"method not allowed by status",
         std::make_shared<S3ClientError>(answer(405, std::nullopt, "")),
         {false, true, false}},
        {"method not allowed, classified",
         std::make_shared<S3ServiceError>(
             S3ServiceError::httpError(405, "x").withResponse({405, "MethodNotAllowed", std::nullopt})),
         {false, true, false}},
        // Without an answer the words decide nothing, whatever codes or numbers they name.
        {"a message that merely contains 409",
         std::make_shared<std::runtime_error>("Conflict (409): RestoreAlreadyInProgress"),
         {false, false, false}},
        {"a classified error without an answer",
         std::make_shared<S3ServiceError>(S3ServiceError::unknownError(
             "RestoreAlreadyInProgress NoSuchLifecycleConfiguration NotImplemented (501) (405)")),
         {false, false, false}},
        {"a transport failure",
         std::make_shared<S3ClientError>(S3ClientError::Details{.kind = S3ClientError::Kind::transport,
                                                                .message = "MethodNotAllowed (405)",
                                                                .transportCode = -1001}),
         {false, false, false}},
        {"a cancellation", std::make_shared<ferrowyn::core::CancellationError>(), {false, false, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide(*c.error), c.expected) << c.name;
}

TEST(S3ServiceErrorAnswerTest, TheClassifiedErrorCarriesTheAnswer) {
    const S3ServiceError missing = S3Service::friendlyErrorMessage(answer(404, "NoSuchKey", "gone", "REQ-9"));
    EXPECT_EQ(missing.kind(), S3ServiceError::Kind::unknownError);
    EXPECT_EQ(missing.responseStatus(), 404);
    EXPECT_EQ(missing.responseCode(), std::optional<std::string>("NoSuchKey"));
    EXPECT_EQ(missing.requestId(), std::optional<std::string>("REQ-9"));
    EXPECT_EQ(S3ServiceError::responseOf(missing), (S3ServiceError::Response{404, "NoSuchKey", "REQ-9"}));

    // A failure of this process has no answer and is not read for one: "409" in its words is no conflict.
    const S3ServiceError local =
        S3Service::friendlyErrorMessage(std::runtime_error("status 409 in a file name"));
    EXPECT_EQ(local.kind(), S3ServiceError::Kind::unknownError);
    EXPECT_EQ(local.errorDescription(), "Unknown error: status 409 in a file name");
    EXPECT_FALSE(local.hasResponse());
    EXPECT_FALSE(S3ServiceError::responseOf(local).has_value());
    const S3ServiceError denied = S3Service::friendlyErrorMessage(std::runtime_error("AccessDenied 403"));
    EXPECT_EQ(denied.kind(), S3ServiceError::Kind::unknownError);

    // A transport failure came with no answer either.
    S3ClientError::Details timeout{
        .kind = S3ClientError::Kind::transport, .message = "The request timed out.", .transportCode = -1001};
    EXPECT_FALSE(S3Service::friendlyErrorMessage(S3ClientError(timeout)).hasResponse());
}
