/*
 * Feeds hand-built exceptions to S3ErrorDiagnostics and compares the record it makes of each: type
 * name, code, HTTP status, request ID and server. clientError builds the S3ClientError inputs and
 * onlyType builds the expected record for errors that carry nothing but a type. The remaining
 * tests pin the helpers beside that conversion: cutting an operation name, hashing a host,
 * recognising the transfer layer's own errors, and the texts of S3TransferError. No request is
 * sent, so the tests share no state and can run in any order.
 */
#include "core/S3ErrorDiagnostics.h"
#include "core/Cancellation.h"
#include "core/S3ClientError.h"
#include "core/S3ObjectTransferError.h"
#include "core/S3TransferError.h"
#include "core/S3TransferPlanner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

using namespace ferrowyn::core;

namespace ferrowyn::core {
// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// S3ErrorDiagnostics. A missing value prints as "absent" while an empty string prints as nothing
// after the "=", which keeps the two apart in a failure message.
void PrintTo(const S3ErrorDiagnostics& d, std::ostream* os) {
    auto text = [&](const char* key, const std::optional<std::string>& value) {
        *os << key << '=' << (value ? *value : "absent") << ' ';
    };
    *os << "type=" << d.errorType << ' ';
    text("code", d.errorCode);
    *os << "status=" << (d.httpStatus ? std::to_string(*d.httpStatus) : "absent") << ' ';
    text("requestID", d.requestID);
    text("server", d.server);
}
} // namespace ferrowyn::core

namespace {

// Status 0 stands for an error that never had an HTTP answer; the conversion is expected to turn
// it into an absent status, not into 0.
S3ClientError clientError(S3ClientError::Kind kind, long status, std::optional<std::string> code,
                          std::optional<std::string> requestId, std::optional<std::string> server,
                          int transportCode = 0) {
    S3ClientError::Details details;
    details.kind = kind;
    // Operation and message are the same for every error built here, since no expected record
    // contains either.
    details.operation = "GetObject";
    details.httpStatus = status;
    details.code = std::move(code);
    details.message = "message";
    details.requestId = std::move(requestId);
    details.serverHeader = std::move(server);
    details.transportCode = transportCode;
    return S3ClientError(details);
}

using Kind = S3ClientError::Kind;

// The other fields keep their defaults, so comparing with this record also proves that the
// conversion filled in nothing beyond the type.
S3ErrorDiagnostics onlyType(std::string type) {
    S3ErrorDiagnostics diagnostics;
    diagnostics.errorType = std::move(type);
    return diagnostics;
}

TEST(S3ErrorDiagnosticsTest, ServiceErrorsCarryCodeStatusRequestIdAndServer) {
    // The expected record is filled by position: type, code, status, request ID, server.
    struct Case {
        const char* name;
        S3ClientError error;
        S3ErrorDiagnostics expected;
    };
    // The kind decides what happens when there is no code. A service error falls back to its type
    // name, while invalidResponse and credentials leave the code absent. A transport error changes
    // its type to URLError and builds the code from the number, so a timeout gives
    // "URLError.-1001".
    const std::vector<Case> cases{
        {"service error",
         clientError(Kind::service, 404, "NoSuchKey", "REQ1", "AmazonS3"),
         {"S3ClientError", "NoSuchKey", 404, "REQ1", "AmazonS3"}},
        {"no Server header",
         clientError(Kind::service, 403, "AccessDenied", "REQ2", std::nullopt),
         {"S3ClientError", "AccessDenied", 403, "REQ2", std::nullopt}},
        // A HEAD answer has no body, so no code: the error's type name stands in for it.
        {"no code",
         clientError(Kind::service, 404, std::nullopt, "REQ3", "MinIO"),
         {"S3ClientError", "S3ClientError", 404, "REQ3", "MinIO"}},
        {"unreadable success body",
         clientError(Kind::invalidResponse, 200, std::nullopt, "REQ4", "AmazonS3"),
         {"S3ClientError", std::nullopt, 200, "REQ4", "AmazonS3"}},
        {"no credentials",
         clientError(Kind::credentials, 0, std::nullopt, std::nullopt, std::nullopt),
         {"S3ClientError", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {"timeout",
         clientError(Kind::transport, 0, std::nullopt, std::nullopt, std::nullopt, TransportCode::timedOut),
         {"URLError", "URLError.-1001", std::nullopt, std::nullopt, std::nullopt}},
        {"connection lost",
         clientError(Kind::transport, 0, std::nullopt, std::nullopt, std::nullopt,
                     TransportCode::networkConnectionLost),
         {"URLError", "URLError.-1005", std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S3ErrorDiagnostics::from(c.error), c.expected) << c.name;
}

// Names come without namespace or enclosing class: "PlanError", not
// "S3TransferPlanner::PlanError". filesystem_error derives from runtime_error, so the more derived
// name has to win over that of its base.
TEST(S3ErrorDiagnosticsTest, OtherErrorsGiveOnlyTheirTypeName) {
    EXPECT_EQ(S3ErrorDiagnostics::from(CancellationError()), onlyType("CancellationError"));
    EXPECT_EQ(S3ErrorDiagnostics::from(std::filesystem::filesystem_error(
                  "open", std::make_error_code(std::errc::no_such_file_or_directory))),
              onlyType("filesystem_error"));
    EXPECT_EQ(S3ErrorDiagnostics::from(std::runtime_error("x")), onlyType("runtime_error"));
    EXPECT_EQ(S3ErrorDiagnostics::from(S3TransferError::missingUploadID()), onlyType("S3TransferError"));
    EXPECT_EQ(S3ErrorDiagnostics::from(S3TransferPlanner::PlanError::objectTooLarge(1)),
              onlyType("PlanError"));
}

// A name without a parenthesis comes back whole, and one that starts with it gives an empty
// string. In "x(" + U+0301 + "y(z)" the first "(" forms one character with the accent, so the cut
// falls at the second.
TEST(S3ErrorDiagnosticsTest, OperationNameIsTheTextBeforeTheFirstParenthesis) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"upload", "upload"},
        {"copy(from:to:)", "copy"},
        {"listObjects(bucket:prefix:)", "listObjects"},
        {"(x)", ""},
        {"", ""},
        {"a(b(c)", "a"},
        // "(" with a combining mark is another character.
        {"x(\u0301y(z)", "x(\u0301y"},
        {"r\u00E9sum\u00E9(x:)", "r\u00E9sum\u00E9"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(S3ErrorDiagnostics::operationName(name), expected) << name;
}

// Sixteen hex digits are the first eight bytes of the digest. Lower-casing comes before hashing,
// so two spellings of one host share a hash.
TEST(S3ErrorDiagnosticsTest, StableHashIsTheLowerCasedHostsSha256Prefix) {
    EXPECT_EQ(S3ErrorDiagnostics::stableHash("objects.example"), "5bdb5d34e116b413");
    EXPECT_EQ(S3ErrorDiagnostics::stableHash("Storage.GoogleAPIs.COM"), "df8ab3acb3324531");
    EXPECT_EQ(S3ErrorDiagnostics::stableHash(""), "e3b0c44298fc1c14");
    EXPECT_EQ(S3ErrorDiagnostics::stableHash("OBJECTS.example"),
              S3ErrorDiagnostics::stableHash("objects.EXAMPLE"));
    // Here the form is checked, not the value. The hosts include a non-ASCII letter and a lone
    // 0xFF byte, which is not valid UTF-8, and each must still give sixteen lower-case digits,
    // leading zeros kept.
    for (const char* host : {"a", "localhost", "127.0.0.1", "h\u00C9st.example", "\xFF"}) {
        const std::string hash = S3ErrorDiagnostics::stableHash(host);
        EXPECT_EQ(hash.size(), 16u);
        EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos) << hash;
    }
}

TEST(S3ErrorDiagnosticsTest, SharedTransferErrorsAreTheLayersOwn) {
    EXPECT_TRUE(S3ErrorDiagnostics::isSharedTransferError(S3TransferError::missingPartETag(2)));
    EXPECT_TRUE(S3ErrorDiagnostics::isSharedTransferError(S3ObjectTransferError::emptyBody()));
    EXPECT_TRUE(
        S3ErrorDiagnostics::isSharedTransferError(S3ObjectTransferError::partialDelete({{"a", {}, {}}})));
    EXPECT_TRUE(
        S3ErrorDiagnostics::isSharedTransferError(S3TransferPlanner::PlanError::singlePutTooLarge(5)));
    // Client errors are not shared ones, whether the service answered or the transport failed.
    EXPECT_FALSE(S3ErrorDiagnostics::isSharedTransferError(
        clientError(Kind::service, 500, "InternalError", std::nullopt, std::nullopt)));
    EXPECT_FALSE(S3ErrorDiagnostics::isSharedTransferError(
        clientError(Kind::transport, 0, std::nullopt, std::nullopt, std::nullopt, TransportCode::timedOut)));
    EXPECT_FALSE(S3ErrorDiagnostics::isSharedTransferError(CancellationError()));
    EXPECT_FALSE(S3ErrorDiagnostics::isSharedTransferError(std::runtime_error("x")));
}

TEST(S3ErrorDiagnosticsTest, TransferErrorTexts) {
    // EXPECT_STREQ compares the characters; EXPECT_EQ on what() would compare pointers.
    EXPECT_STREQ(S3TransferError::missingPartETag(2).what(),
                 "The storage provider did not confirm upload part 2.");
    EXPECT_STREQ(S3TransferError::missingCopyResult(10).what(),
                 "The storage provider did not confirm copy part 10.");
    EXPECT_STREQ(S3TransferError::missingUploadID().what(),
                 "The storage provider did not return an upload ID.");
    EXPECT_STREQ(S3TransferError::invalidObjectTag().what(), "The source object has an invalid tag.");
    // Equality takes in both the case and the part number: changing either one makes the errors
    // differ.
    EXPECT_EQ(S3TransferError::missingPartETag(2), S3TransferError::missingPartETag(2));
    EXPECT_FALSE(S3TransferError::missingPartETag(2) == S3TransferError::missingCopyResult(2));
    EXPECT_FALSE(S3TransferError::missingPartETag(2) == S3TransferError::missingPartETag(3));
}

} // namespace
