#pragma once

#include <map>
#include <string>
#include <string_view>

namespace ferrowyn {

struct ConnectionAttempt;
struct ConnectionLogEntry;
struct ConnectionLogRequest;
struct S3RequestFailureRecord;

// The one redaction of what the connection log keeps, shows and exports: credential headers keep only
// their names, and texts that come from a server (bodies, messages, step details) lose what a refused
// signature echoes back. A server's SignatureDoesNotMatch answer names the access key id and the
// string it signed, whose canonical request holds the session token; an expired-token answer quotes
// the token itself.
namespace CredentialRedaction {

inline constexpr std::string_view maskedValue = "Masked";

// Authorization, Proxy-Authorization, Cookie, X-Amz-Security-Token, in any letter case.
bool isCredentialHeader(std::string_view name);
void maskHeaders(std::map<std::string, std::string>& headers);

// The text with the contents of the echoing elements (AWSAccessKeyId, StringToSign, CanonicalRequest,
// their byte forms, SignatureProvided, Token-0 ...) masked up to their closing tag, or to the end of a
// body cut short, and the values of X-Amz-Security-Token, Credential and Signature parameters or
// header lines masked.
std::string redactText(std::string_view text);

// Each redacts every such field of the record in place; true when that changed anything.
bool redact(ConnectionLogEntry& entry);
bool redact(ConnectionLogRequest& request);
bool redact(ConnectionAttempt& attempt);
bool redact(S3RequestFailureRecord& record);

} // namespace CredentialRedaction
} // namespace ferrowyn
