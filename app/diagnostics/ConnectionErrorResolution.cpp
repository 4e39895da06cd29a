/*
 * Works out why a connection failed and turns the answer into a title, a message, advice and three
 * checks. An attempt or an exception is first reduced to evidence: code, message, status, body and
 * transport code. The evidence is joined into one text and run through ordered phrase and status
 * rules, where the first match decides the type. The type then selects fixed texts from a table,
 * and the provider, recognised by name or endpoint, adds a hint to the advice. The order of the
 * rules and of the table rows carries meaning, so neither can be rearranged freely.
 */
#include "app/diagnostics/ConnectionErrorResolution.h"

#include "app/diagnostics/ConnectionAttempt.h"
#include "app/storage/S3ServiceError.h"
#include "core/S3ClientError.h"

#include <QString>

#include <array>
#include <charconv>
#include <initializer_list>

namespace ferrowyn {

namespace {

// One row of the table that holds all wording for a type. The views point at string literals, so
// they stay valid for the life of the program.
struct TypeTexts {
    ConnectionErrorType type;
    std::string_view raw;
    std::string_view title;
    std::string_view message;
    std::string_view fix;
};

// clang-format off
constexpr std::array<TypeTexts, 12> typeTable{{
    {ConnectionErrorType::connected, "connected", "Connected", "Connection is ready.", "Connection is ready."},
    {ConnectionErrorType::pending, "pending", "Pending", "Connection check is still running.",
     "Wait for the connection check to finish."},
    {ConnectionErrorType::invalidCredentials, "invalidCredentials", "Invalid credentials", "Credentials were not accepted.",
     "Check the access key and secret key. If you use a temporary token, make sure the session token is included and still valid."},
    {ConnectionErrorType::cannotListBuckets, "cannotListBuckets", "Cannot list buckets", "Cannot list buckets.",
     "Check that the credentials are correct and have permission to list buckets. If this account cannot list buckets, turn off bucket listing and enter bucket names manually."},
    {ConnectionErrorType::signatureMismatch, "signatureMismatch", "Signature mismatch", "Request signature is invalid.",
     "Check the secret key, region, endpoint, and signing method. For Google Cloud Storage, use HMAC keys."},
    {ConnectionErrorType::sessionExpired, "sessionExpired", "Session expired", "Session expired.",
     "Log in again, then retry the connection."},
    {ConnectionErrorType::endpointUnreachable, "endpointUnreachable", "Endpoint unreachable", "Endpoint is unreachable.",
     "Check the endpoint URL, network connection, VPN/proxy, and whether the provider accepts HTTPS on this address."},
    {ConnectionErrorType::tlsFailed, "tlsFailed", "Secure connection failed", "Secure connection failed.",
     "Check that the endpoint uses a valid TLS certificate. For local MinIO, use the correct HTTP or HTTPS endpoint."},
    {ConnectionErrorType::bucketNotFound, "bucketNotFound", "Bucket not found", "Bucket was not found.",
     "Check the bucket name and make sure this credential can access it."},
    {ConnectionErrorType::rateLimited, "rateLimited", "Rate limited", "Provider is limiting requests.",
     "Wait a moment, then retry."},
    {ConnectionErrorType::serviceUnavailable, "serviceUnavailable", "Service unavailable", "Provider is temporarily unavailable.",
     "Retry later or check the provider status page."},
    {ConnectionErrorType::unknown, "unknown", "Connection failed", "Connection failed.",
     "Review the raw details or edit the connection settings, then retry."},
}};
// clang-format on

const TypeTexts& textsOf(ConnectionErrorType type) {
    // The enumerator's value serves as the row index. The rows must therefore stand in the enum's
    // order without gaps, and a new type needs its row at the matching position.
    return typeTable[static_cast<std::size_t>(type)];
}

// Plain substring search that respects case. Code names are listed in their original spelling and
// message phrases in lower case, so the text has to arrive in the matching form. A stem such as
// "throttl" covers both "throttled" and "throttling".
bool containsAny(std::string_view text, std::initializer_list<std::string_view> entries) {
    for (std::string_view entry : entries) {
        if (text.find(entry) != std::string_view::npos)
            return true;
    }
    return false;
}

// An unknown status matches nothing, so rules that rest on a status are skipped when no response
// arrived.
bool isStatus(const std::optional<int>& status, std::initializer_list<int> values) {
    if (!status)
        return false;
    for (int value : values) {
        if (*status == value)
            return true;
    }
    return false;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text made of blanks alone has no first character to keep, and the length below could not be
    // computed from it. For "  abc " first is 2 and last is 4, which gives a length of 3.
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Changes ASCII letters only and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
std::string lowered(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

// Joins parts with single blanks. Unset and empty parts leave no trace, so no phrase is split by a
// doubled blank and the result has none at its ends because of a missing part.
void appendPart(std::string& out, const std::optional<std::string>& part) {
    if (!part || part->empty())
        return;
    if (!out.empty())
        out += ' ';
    out += *part;
}

// "URLError.-1004" -> -1004.
std::optional<int> transportCodeOf(const std::optional<std::string>& errorCode) {
    constexpr std::string_view prefix = "URLError.";
    if (!errorCode || !errorCode->starts_with(prefix))
        return std::nullopt;
    const std::string_view digits = std::string_view(*errorCode).substr(prefix.size());
    int value = 0;
    // from_chars accepts a leading minus and reports overflow through ec. The end test also
    // demands that all characters were used, so "URLError.", "URLError.12x" and a number too large
    // for int all give nullopt.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// Walks the rules from the specific to the general and returns at the first hit. Named causes come
// before bare status codes, because servers answer many different problems with 403 or 503. The
// code is matched with its case, the message in lower case; moving a rule changes the result for
// responses that fit more than one.
ConnectionErrorType classifyRules(std::string_view code, std::string_view message, std::optional<int> status,
                                  std::optional<int> transportCode, ConnectionFailureStage stage,
                                  const std::optional<std::vector<std::string>>& bucketNames) {
    using T = ConnectionErrorType;
    // Stands first so that a reply with status 401 and "token has expired" asks for a new login
    // instead of reporting wrong keys.
    if (containsAny(message, {"sso session", "sso token", "token has expired", "credentials have expired",
                              "expiredtoken", "expired token", "token is expired"}))
        return T::sessionExpired;
    // A bad signature usually comes with status 403. Testing the code here keeps it from ending as
    // a missing permission further down.
    if (containsAny(code, {"SignatureDoesNotMatch", "AuthorizationHeaderMalformed", "RequestTimeTooSkewed"}))
        return T::signatureMismatch;
    if (containsAny(message, {"signature does not match", "signature mismatch",
                              "authorization header malformed", "request time too skewed"}))
        return T::signatureMismatch;
    // Status 401 is sufficient by itself, even with no known code or phrase.
    if (containsAny(code,
                    {"InvalidAccessKeyId", "InvalidToken", "InvalidSecurity", "InvalidClientTokenId"}) ||
        containsAny(message, {"invalid access key", "invalid token", "credentials were not accepted"}) ||
        isStatus(status, {401}))
        return T::invalidCredentials;
    // A bare 404 means a missing bucket only while a bucket was being validated. In other stages
    // it falls through to the last rule, which looks at the known bucket names.
    if (containsAny(code, {"NoSuchBucket"}) ||
        containsAny(message, {"bucket does not exist", "bucket is not found", "no such bucket"}) ||
        (isStatus(status, {404}) && stage == ConnectionFailureStage::bucketValidation))
        return T::bucketNotFound;
    // Comparing the optional with a code is false when it is unset. This rule precedes the
    // timeouts, so "tls handshake timed out" counts as a failed secure connection, not as an
    // unreachable endpoint.
    if (transportCode == core::TransportCode::secureConnectionFailed ||
        containsAny(message, {"ssl", "tls", "secure connection", "certificate"}))
        return T::tlsFailed;
    // Has to come before the 5xx rule: status 503 with the code SlowDown is a request to slow
    // down, and would otherwise be shown as an outage.
    if (isStatus(status, {429}) || containsAny(code, {"SlowDown", "Throttling", "TooManyRequests"}) ||
        containsAny(message, {"rate limit", "too many requests", "throttl"}))
        return T::rateLimited;
    // Also claims "gateway timeout" before the next rule can match the bare word "timeout". In
    // that case a gateway did answer, so the endpoint was reached.
    if (isStatus(status, {500, 502, 503, 504}) ||
        containsAny(code, {"ServiceUnavailable", "InternalError"}) ||
        containsAny(message,
                    {"service unavailable", "temporarily unavailable", "bad gateway", "gateway timeout"}))
        return T::serviceUnavailable;
    // Transport codes catch failures recorded without useful wording, and the phrases catch those
    // that carry only text.
    if (transportCode == core::TransportCode::timedOut ||
        transportCode == core::TransportCode::cannotFindHost ||
        transportCode == core::TransportCode::cannotConnectToHost ||
        transportCode == core::TransportCode::networkConnectionLost ||
        containsAny(message, {"timed out", "timeout", "could not connect", "cannot connect",
                              "connection refused", "network is unreachable", "not connected to the internet",
                              "host not found", "dns", "network connection was lost"}))
        return T::endpointUnreachable;
    // Refused access is tested this late so that a text which also names a more exact cause, such
    // as NoSuchBucket, is classified by that cause.
    if (containsAny(code, {"AccessDenied"}))
        return T::cannotListBuckets;
    if (containsAny(message, {"access denied", "not authorized", "not authorised", "permission denied"}))
        return T::cannotListBuckets;
    // From here on no word was recognised and the status is all that is left.
    if (!status)
        return T::unknown;
    if (*status == 403)
        return T::cannotListBuckets;
    if (*status != 404)
        return T::unknown;
    // Reached with status 404 outside bucket validation. If bucket names were supplied, one of
    // them is taken to be missing; with none, or an empty list, the address itself is taken to be
    // wrong.
    return bucketNames && !bucketNames->empty() ? T::bucketNotFound : T::endpointUnreachable;
}

// Used by two tables with different matching. In familyNames the name must equal the whole
// normalized provider name, so it may hold only lower-case letters and digits. In
// endpointFragments it may occur anywhere in the lowered endpoint.
struct FamilyName {
    std::string_view name;
    ConnectionProviderFamily family;
};

// clang-format off
constexpr std::array<FamilyName, 16> familyNames{{
    {"awss3", ConnectionProviderFamily::awsS3}, {"amazons3", ConnectionProviderFamily::awsS3},
    {"aws", ConnectionProviderFamily::awsS3},
    {"googlecloudstorage", ConnectionProviderFamily::googleCloudStorage},
    {"gcs", ConnectionProviderFamily::googleCloudStorage}, {"google", ConnectionProviderFamily::googleCloudStorage},
    {"cloudflarer2", ConnectionProviderFamily::cloudflareR2}, {"r2", ConnectionProviderFamily::cloudflareR2},
    {"backblazeb2", ConnectionProviderFamily::backblazeB2}, {"b2", ConnectionProviderFamily::backblazeB2},
    {"digitaloceanspaces", ConnectionProviderFamily::digitalOceanSpaces},
    {"spaces", ConnectionProviderFamily::digitalOceanSpaces},
    {"wasabi", ConnectionProviderFamily::wasabi},
    {"supabasestorage", ConnectionProviderFamily::supabase}, {"supabase", ConnectionProviderFamily::supabase},
    {"minio", ConnectionProviderFamily::minIO},
}};

// The providers' public service domains, in the order they are tested.
constexpr std::array<FamilyName, 9> endpointFragments{{
    {"storage.googleapis.com", ConnectionProviderFamily::googleCloudStorage},
    {"rep.googleapis.com", ConnectionProviderFamily::googleCloudStorage},
    {"r2.cloudflarestorage.com", ConnectionProviderFamily::cloudflareR2},
    {"backblazeb2.com", ConnectionProviderFamily::backblazeB2},
    {"digitaloceanspaces.com", ConnectionProviderFamily::digitalOceanSpaces},
    {"wasabisys.com", ConnectionProviderFamily::wasabi},
    {"supabase.co", ConnectionProviderFamily::supabase},
    {"minio", ConnectionProviderFamily::minIO},
    {"amazonaws.com", ConnectionProviderFamily::awsS3},
}};
// clang-format on

} // namespace

// The id contains the state, so it changes with it: "Endpoint-unknown" becomes "Endpoint-passed"
// once the check is updated.
std::string ConnectionDiagnosticCheck::id() const {
    return title + "-" + std::string(rawValue(state));
}

std::string_view rawValue(ConnectionErrorType type) {
    return textsOf(type).raw;
}

// Exact, case-sensitive search over the same rows that rawValue reads, so each type's raw text
// leads back to that type.
std::optional<ConnectionErrorType> connectionErrorTypeFromRawValue(std::string_view text) {
    for (const TypeTexts& row : typeTable) {
        if (row.raw == text)
            return row.type;
    }
    return std::nullopt;
}

std::string_view rawValue(ConnectionDiagnosticCheckState state) {
    switch (state) {
    case ConnectionDiagnosticCheckState::passed:
        return "passed";
    case ConnectionDiagnosticCheckState::failed:
        return "failed";
    case ConnectionDiagnosticCheckState::unknown:
        return "unknown";
    }
    return "unknown";
}

// Compares against rawValue, which keeps the spellings in one place. An unrecognised text gives
// nullopt and is not mapped to the unknown state.
std::optional<ConnectionDiagnosticCheckState> checkStateFromRawValue(std::string_view text) {
    for (auto state : {ConnectionDiagnosticCheckState::passed, ConnectionDiagnosticCheckState::failed,
                       ConnectionDiagnosticCheckState::unknown}) {
        if (rawValue(state) == text)
            return state;
    }
    return std::nullopt;
}

std::string_view title(ConnectionErrorType type) {
    return textsOf(type).title;
}

std::string_view message(ConnectionErrorType type) {
    return textsOf(type).message;
}

// Returns three checks for every type: credentials first, permission last, and between them the
// part the error concerns. A check is marked passed or failed only where the type says something
// about it; the others stay unknown.
std::vector<ConnectionDiagnosticCheck> checks(ConnectionErrorType type) {
    using S = ConnectionDiagnosticCheckState;
    using T = ConnectionErrorType;
    const auto three = [](S credentials, std::string middle, S middleState, S permission) {
        return std::vector<ConnectionDiagnosticCheck>{
            {"Credentials", credentials}, {std::move(middle), middleState}, {"Permission", permission}};
    };
    switch (type) {
    case T::connected:
        return three(S::passed, "Endpoint", S::passed, S::passed);
    case T::pending:
    case T::unknown:
        return three(S::unknown, "Endpoint", S::unknown, S::unknown);
    case T::invalidCredentials:
    case T::signatureMismatch:
    case T::sessionExpired:
        return three(S::failed, "Endpoint", S::unknown, S::unknown);
    // A refusal is an answer from the server, so the endpoint counts as reached. Whether the
    // credentials or just their rights are at fault remains open.
    case T::cannotListBuckets:
        return three(S::unknown, "Endpoint", S::passed, S::failed);
    case T::endpointUnreachable:
    case T::tlsFailed:
        return three(S::unknown, "Endpoint", S::failed, S::unknown);
    // The middle check is renamed here and for the provider errors below. noteEndpointAnswered
    // looks for the title "Endpoint" and so leaves these results alone.
    case T::bucketNotFound:
        return three(S::unknown, "Bucket", S::failed, S::unknown);
    case T::rateLimited:
    case T::serviceUnavailable:
        return three(S::unknown, "Provider", S::failed, S::unknown);
    }
    return three(S::unknown, "Endpoint", S::unknown, S::unknown);
}

// Tries the client error, then the service error, and otherwise keeps just the what() text. A body
// given by the caller takes precedence over one found in the exception.
ConnectionErrorEvidence ConnectionErrorEvidence::from(const std::exception& error,
                                                      std::optional<std::string> responseBody) {
    ConnectionErrorEvidence evidence;
    evidence.responseBody = std::move(responseBody);
    if (const auto* client = dynamic_cast<const core::S3ClientError*>(&error)) {
        const core::S3ClientError::Details& details = client->details();
        // The transport number is stored twice: as a value for the rules and as
        // "URLError.<number>", the form in which captured requests record it. Evidence from an
        // exception and from a log thus read alike.
        if (details.kind == core::S3ClientError::Kind::transport) {
            evidence.transportCode = details.transportCode;
            evidence.errorCode = "URLError." + std::to_string(details.transportCode);
        } else {
            evidence.errorCode = details.code;
        }
        // Zero stands for no response, so it must leave the status unset; a stored status would be
        // taken as proof that the server answered.
        if (details.httpStatus != 0)
            evidence.httpStatus = static_cast<int>(details.httpStatus);
        evidence.message = details.message.empty() ? std::string(client->what()) : details.message;
        if (!evidence.responseBody && !details.bodyExcerpt.empty())
            evidence.responseBody = details.bodyExcerpt;
        return evidence;
    }
    if (const auto* service = dynamic_cast<const S3ServiceError*>(&error)) {
        if (!evidence.responseBody) {
            // The context is read from the outer error, because taking the innermost one first
            // would lose what the wrapper added.
            if (const auto* wrapped = std::get_if<S3ServiceError::Wrapped>(&service->value()))
                evidence.responseBody = wrapped->context;
        }
        const S3ServiceError& inner = service->innermost();
        // A recorded response supplies both status and code. A plain HttpError knows its status
        // only, so it is consulted just when there is no response.
        if (service->hasResponse()) {
            evidence.httpStatus = service->responseStatus();
            evidence.errorCode = service->responseCode();
        } else if (const auto* http = std::get_if<S3ServiceError::HttpError>(&inner.value())) {
            evidence.httpStatus = http->statusCode;
        }
        evidence.message = inner.errorDescription();
        return evidence;
    }
    evidence.message = error.what();
    return evidence;
}

std::string ConnectionErrorResolution::shownMessage() const {
    // Without helper output the message is returned alone, so no empty line follows it.
    if (helperOutput.empty())
        return message;
    return message + "\n" + helperOutput;
}

std::string ConnectionErrorResolution::explanation() const {
    return title + " \u2014 " + suggestedFix;
}

// Raises the endpoint check from unknown to passed and changes nothing else. A check already
// marked failed stays failed, because the classification has more to go on than the mere fact of a
// reply.
void ConnectionErrorResolution::noteEndpointAnswered() {
    for (ConnectionDiagnosticCheck& check : checks)
        if (check.title == "Endpoint" && check.state == ConnectionDiagnosticCheckState::unknown)
            check.state = ConnectionDiagnosticCheckState::passed;
}

ConnectionErrorResolution ConnectionErrorResolution::make(ConnectionErrorType type,
                                                          ConnectionProviderFamily family,
                                                          std::optional<std::string_view> endpoint) {
    // The ferrowyn:: prefix is needed, since the struct's own members title, message and checks
    // hide the free functions of the same names.
    return ConnectionErrorResolution{
        .type = type,
        .title = std::string(ferrowyn::title(type)),
        .message = std::string(ferrowyn::message(type)),
        .suggestedFix = suggestedFixText(type, family, endpoint),
        .checks = ferrowyn::checks(type),
        .helperOutput = {},
    };
}

ConnectionErrorType
ConnectionErrorResolution::classify(std::string_view codeText, std::string_view messageText,
                                    std::optional<int> httpStatus, ConnectionFailureStage stage,
                                    const std::optional<std::vector<std::string>>& bucketNames) {
    // Code and message stay apart and are matched as given, so messageText has to be in lower case
    // for the phrases to match. No transport code is available here, which leaves network failures
    // to the phrase rules.
    return classifyRules(codeText, messageText, httpStatus, std::nullopt, stage, bucketNames);
}

ConnectionErrorType
ConnectionErrorResolution::classify(const ConnectionErrorEvidence& evidence, ConnectionFailureStage stage,
                                    const std::optional<std::vector<std::string>>& bucketNames) {
    // Code, message and body become one text, used as it is for the code names and lowered for the
    // phrases. A code that appears only inside an error body, such as NoSuchBucket in its XML, is
    // therefore found too.
    std::string text;
    appendPart(text, evidence.errorCode);
    appendPart(text, evidence.message);
    appendPart(text, evidence.responseBody);
    // A number set directly wins. Otherwise it is recovered from the error code, which is how
    // logged requests, holding text only, reach the transport rules.
    const std::optional<int> transport =
        evidence.transportCode ? evidence.transportCode : transportCodeOf(evidence.errorCode);
    return classifyRules(text, lowered(text), evidence.httpStatus, transport, stage, bucketNames);
}

// Derives the stage from the operation names of all requests, not just the last one. "List
// buckets" followed by "Validate bucket" is bucketValidation, because that word is tested first;
// tested second, it would be hidden by "list" and "bucket". An attempt without requests is
// general.
ConnectionFailureStage ConnectionErrorResolution::failureStage(const ConnectionAttempt& attempt) {
    std::string operations;
    for (const ConnectionLogRequest& request : attempt.requests) {
        if (!operations.empty())
            operations += ' ';
        operations += request.operation;
    }
    operations = lowered(operations);
    if (operations.find("validate") != std::string::npos)
        return ConnectionFailureStage::bucketValidation;
    if (operations.find("list") != std::string::npos || operations.find("bucket") != std::string::npos)
        return ConnectionFailureStage::bucketListing;
    return ConnectionFailureStage::general;
}

// Running and successful attempts are settled from the flag alone. For a failed one the requests
// are gathered into evidence, classified for the stage reached, and combined with the provider's
// hint.
ConnectionErrorResolution ConnectionErrorResolution::resolve(const ConnectionAttempt& attempt) {
    std::optional<std::string_view> endpoint;
    if (attempt.endpoint)
        endpoint = *attempt.endpoint;
    const ConnectionProviderFamily family = detectProvider(attempt.provider, endpoint);
    if (!attempt.isSuccessful)
        return make(ConnectionErrorType::pending, family, endpoint);
    if (*attempt.isSuccessful)
        return make(ConnectionErrorType::connected, family, endpoint);

    // The last request decides the status; the codes, messages and bodies of all requests are words
    // of the servers and the transport, and take part in the phrase rules.
    ConnectionErrorEvidence evidence;
    std::optional<std::string> earlier;
    // With three requests, the third fills the evidence fields, while the texts of the first two
    // are collected in earlier. If listing was refused with AccessDenied and validation then
    // returned 404, the status is 404 and the result is bucketNotFound.
    for (std::size_t i = 0; i < attempt.requests.size(); ++i) {
        const ConnectionLogRequest& request = attempt.requests[i];
        if (i + 1 == attempt.requests.size()) {
            evidence.errorCode = request.errorCode;
            evidence.message = request.errorMessage;
            evidence.httpStatus = request.responseStatusCode;
            evidence.responseBody = request.responseBody;
            continue;
        }
        std::string part;
        appendPart(part, request.errorCode);
        appendPart(part, request.errorMessage);
        appendPart(part, request.responseBody);
        if (!part.empty())
            earlier = earlier ? *earlier + " " + part : part;
    }
    // The earlier texts are added to the body and not to the error code, so they take part in the
    // word search but an old "URLError." entry is never parsed as the current transport code. They
    // are kept even when the last request has no body.
    if (earlier)
        evidence.responseBody = evidence.responseBody ? *evidence.responseBody + " " + *earlier : *earlier;
    ConnectionErrorResolution resolution =
        make(classify(evidence, failureStage(attempt), std::nullopt), family, endpoint);
    // Any status, even an error, shows that a server replied to the last request, which the type
    // alone may not reveal.
    if (evidence.httpStatus)
        resolution.noteEndpointAnswered();
    return resolution;
}

// Drops blanks, punctuation and case so that different spellings meet: "Cloudflare R2" and
// "cloudflare-r2" both become "cloudflarer2". QString is used because letters outside ASCII must
// be recognised as letters too.
std::string ConnectionErrorResolution::normalizedProviderName(std::string_view providerName) {
    const QString name = QString::fromUtf8(providerName.data(), static_cast<qsizetype>(providerName.size()));
    QString kept;
    for (const QChar c : name.toLower()) {
        if (c.isLetterOrNumber())
            kept += c;
    }
    return kept.toStdString();
}

ConnectionProviderFamily ConnectionErrorResolution::detectProvider(std::string_view providerName,
                                                                   std::optional<std::string_view> endpoint) {
    const std::string normalized = normalizedProviderName(providerName);
    // The name is decisive when it is known, whatever the endpoint says. Equality is required
    // here, since short entries such as "b2" or "aws" could turn up inside unrelated names.
    for (const FamilyName& entry : familyNames) {
        if (entry.name == normalized)
            return entry.family;
    }
    const std::string host = lowered(endpoint.value_or(std::string_view{}));
    // The whole endpoint text is searched, and the first fragment found wins. An endpoint
    // containing both "minio" and "amazonaws.com" is thus treated as MinIO.
    for (const FamilyName& entry : endpointFragments) {
        if (host.find(entry.name) != std::string::npos)
            return entry.family;
    }
    // No endpoint at all is taken to mean AWS, the default of S3 clients, while an unrecognised
    // one gets no provider hint.
    return host.empty() ? ConnectionProviderFamily::awsS3 : ConnectionProviderFamily::other;
}

std::optional<std::string> ConnectionErrorResolution::providerHint(ConnectionErrorType type,
                                                                   ConnectionProviderFamily family) {
    using T = ConnectionErrorType;
    using F = ConnectionProviderFamily;
    // These types do not depend on how a provider is set up, so a hint about keys or endpoints
    // would distract from the advice.
    if (type == T::connected || type == T::pending || type == T::sessionExpired || type == T::rateLimited ||
        type == T::serviceUnavailable)
        return std::nullopt;
    switch (family) {
    case F::awsS3:
        // AWS is the one family whose hint varies with the type: the listing error names the two
        // permissions to look for.
        if (type == T::cannotListBuckets)
            return "For AWS S3, check IAM policy for s3:ListAllMyBuckets or bucket-level s3:ListBucket.";
        return "For AWS S3, confirm the access key, region, and IAM policy match this account.";
    case F::googleCloudStorage:
        return "For Google Cloud Storage, use HMAC keys and check storage permissions for the project or "
               "buckets.";
    case F::cloudflareR2:
        return "For Cloudflare R2, check the account ID endpoint and R2 token permissions.";
    case F::backblazeB2:
        return "For Backblaze B2, check the S3 endpoint region and application key capabilities.";
    case F::digitalOceanSpaces:
        return "For DigitalOcean Spaces, check the Spaces endpoint region and access key scope.";
    case F::wasabi:
        return "For Wasabi, check the region-specific endpoint and access key permissions.";
    case F::supabase:
        return "For Supabase Storage, check the Supabase S3 endpoint, project keys, and bucket permissions.";
    case F::minIO:
        return "For MinIO, check endpoint host, port, TLS mode, and user policy.";
    case F::other:
        return std::nullopt;
    }
    return std::nullopt;
}

// Starts from the table's advice, adapts it to the endpoint's scheme and appends the provider hint
// last, so the replacement can touch only the table's own sentence.
std::string ConnectionErrorResolution::suggestedFixText(ConnectionErrorType type,
                                                        ConnectionProviderFamily family,
                                                        std::optional<std::string_view> endpoint) {
    std::string fix(textsOf(type).fix);
    // An unreachable plain-HTTP endpoint is asked about HTTP, the scheme it uses.
    if (type == ConnectionErrorType::endpointUnreachable && endpoint &&
        lowered(trimmed(*endpoint)).starts_with("http://")) {
        const std::string_view https = "accepts HTTPS";
        // Turns "accepts HTTPS on this address" into "accepts HTTP on this address". The phrase
        // must match the table's wording; if that sentence is reworded, nothing is found and the
        // advice stays unchanged.
        if (const auto at = fix.find(https); at != std::string::npos)
            fix.replace(at, https.size(), "accepts HTTP");
    }
    if (auto hint = providerHint(type, family))
        fix += " " + *hint;
    return fix;
}

} // namespace ferrowyn
