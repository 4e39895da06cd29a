#pragma once

#include "core/S3Credentials.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowyn::core {

// The format's own failures; what() is the user-facing text. Never carries any part of the payload.
class QuickConnectError : public std::runtime_error {
public:
    enum class Kind { encodingFailed, invalidJSON, unsupportedPayload };

    explicit QuickConnectError(Kind kind);

    Kind kind() const { return kind_; }
    std::string errorDescription() const { return what(); }

    bool operator==(const QuickConnectError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

// A connection handed to another device as one short JSON document. It carries the secret access key
// and the session token in plain text: never log it, and never put any of it into an error text.
struct QuickConnectPayload {
    static constexpr int currentVersion = 1;
    static constexpr std::string_view payloadType = "ferrowyn-quick-connect";

    int version = currentVersion;
    std::string type{payloadType};
    std::string name;
    std::string providerName;
    std::string region;
    std::optional<std::string> endpoint;
    std::string accessKeyId;
    std::string secretAccessKey;
    std::optional<std::string> sessionToken;
    std::optional<std::string> profileName;
    std::optional<std::vector<std::string>> bucketNames;

    // A connection's name, provider name and credentials; its identity, dates and pin state stay behind.
    QuickConnectPayload(std::string name, std::string providerName, const S3Credentials& credentials);

    S3Credentials credentials() const;

    // Compact JSON, keys sorted, "/" written as "\/". Throws QuickConnectError (encodingFailed) when a
    // text is not valid UTF-8.
    std::string encodedString() const;

    // Throws QuickConnectError (invalidJSON for text that is not UTF-8, unsupportedPayload for another
    // version or type) or json::DecodingError (not JSON, a duplicate key, a required key missing or of
    // the wrong type).
    static QuickConnectPayload decode(std::string_view text);

    // Texts by Unicode canonical equivalence; bucket names element by element.
    bool operator==(const QuickConnectPayload& other) const;

private:
    QuickConnectPayload() = default;
};

} // namespace ferrowyn::core
