#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowyn {

struct ConnectionAttempt;

// The outcome kinds of a connection check; the raw value is the case name.
enum class ConnectionErrorType {
    connected,
    pending,
    invalidCredentials,
    cannotListBuckets,
    signatureMismatch,
    sessionExpired,
    endpointUnreachable,
    tlsFailed,
    bucketNotFound,
    rateLimited,
    serviceUnavailable,
    unknown,
};

enum class ConnectionDiagnosticCheckState { passed, failed, unknown };

struct ConnectionDiagnosticCheck {
    std::string title; // "Credentials", "Endpoint", "Bucket", "Provider" or "Permission"
    ConnectionDiagnosticCheckState state = ConnectionDiagnosticCheckState::unknown;

    bool operator==(const ConnectionDiagnosticCheck&) const = default;
    // The title, "-" and the state's raw value.
    std::string id() const;
};

// Where a failure happened, as the classifier weighs a 404.
enum class ConnectionFailureStage { general, bucketListing, bucketValidation };

// The provider families the suggested fixes speak of; the same nine kinds as the connection form's
// provider choice.
enum class ConnectionProviderFamily {
    awsS3,
    googleCloudStorage,
    cloudflareR2,
    backblazeB2,
    digitalOceanSpaces,
    wasabi,
    supabase,
    minIO,
    other,
};

std::string_view rawValue(ConnectionErrorType type);
std::optional<ConnectionErrorType> connectionErrorTypeFromRawValue(std::string_view text);
std::string_view rawValue(ConnectionDiagnosticCheckState state);
std::optional<ConnectionDiagnosticCheckState> checkStateFromRawValue(std::string_view text);
std::string_view title(ConnectionErrorType type);
std::string_view message(ConnectionErrorType type);
// Always three: credentials, then endpoint, bucket or provider, then permission.
std::vector<ConnectionDiagnosticCheck> checks(ConnectionErrorType type);

// What is known of a failure, read from the error and the response, never from the application's own
// narration of the steps around it.
struct ConnectionErrorEvidence {
    std::optional<std::string> errorCode{}; // S3 error code, or "URLError.<code>" for a transport failure
    std::optional<int> httpStatus{};
    std::optional<int> transportCode{};        // a core::TransportCode when no usable answer arrived
    std::optional<std::string> message{};      // the server's or the transport's message
    std::optional<std::string> responseBody{}; // the error response as the server sent it

    bool operator==(const ConnectionErrorEvidence&) const = default;

    // The structured facts of a storage or client error (S3ServiceError, core::S3ClientError); the
    // body is the one the storage service read for the error, when any.
    static ConnectionErrorEvidence from(const std::exception& error,
                                        std::optional<std::string> responseBody = std::nullopt);
};

// The diagnosis shown for a failed or finished connection check.
struct ConnectionErrorResolution {
    ConnectionErrorType type = ConnectionErrorType::unknown;
    std::string title;
    std::string message;
    std::string suggestedFix;
    std::vector<ConnectionDiagnosticCheck> checks;
    // What a credential helper printed about its failure (a credential_process's error output). Only
    // for the person at the screen: no log, stored record or analytics event takes it.
    std::string helperOutput;

    bool operator==(const ConnectionErrorResolution&) const = default;

    // The message as the failure is shown: the message, then the helper's own words.
    std::string shownMessage() const;
    // The diagnosis in one line, as the diagnostics window puts it: the title, then the fix.
    std::string explanation() const;
    // A server answered (an HTTP status came back): the endpoint is reachable, whatever else failed.
    void noteEndpointAnswered();

    // Type, title, message and checks of the type; the fix of the type and family, naming the scheme
    // the endpoint uses (HTTP for an http:// endpoint).
    static ConnectionErrorResolution make(ConnectionErrorType type, ConnectionProviderFamily family,
                                          std::optional<std::string_view> endpoint = std::nullopt);

    // The classification rules over one evidence text: `codeText` as it is (codes are matched with
    // their case), `messageText` lower-cased (phrases). The first rule that matches decides.
    static ConnectionErrorType classify(std::string_view codeText, std::string_view messageText,
                                        std::optional<int> httpStatus, ConnectionFailureStage stage,
                                        const std::optional<std::vector<std::string>>& bucketNames);
    // The same rules over structured evidence: its code, message and body make the evidence text, and
    // a transport code decides where it says more than its words (timeout, DNS, refused, TLS).
    static ConnectionErrorType classify(const ConnectionErrorEvidence& evidence, ConnectionFailureStage stage,
                                        const std::optional<std::vector<std::string>>& bucketNames);

    // The diagnosis of a recorded attempt: pending while it runs, connected when it succeeded, else
    // classified from its captured requests (the last one's evidence, all of their codes, messages and
    // bodies). Step lines are the application's narration and are not read.
    static ConnectionErrorResolution resolve(const ConnectionAttempt& attempt);
    static ConnectionFailureStage failureStage(const ConnectionAttempt& attempt);

    static ConnectionProviderFamily detectProvider(std::string_view providerName,
                                                   std::optional<std::string_view> endpoint);
    // Lower case, letters and digits only.
    static std::string normalizedProviderName(std::string_view providerName);
    static std::string suggestedFixText(ConnectionErrorType type, ConnectionProviderFamily family,
                                        std::optional<std::string_view> endpoint = std::nullopt);
    static std::optional<std::string> providerHint(ConnectionErrorType type, ConnectionProviderFamily family);
};

} // namespace ferrowyn
