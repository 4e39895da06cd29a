/*
 * Replaces credentials in log records and free text with maskedValue. The redact overloads walk a
 * record, mask the values of credential headers by name and send the optional texts through
 * redactText, which runs an element pass and then a parameter pass. Both passes copy the text from
 * left to right into a new string, so names, tags and surrounding text survive and only values
 * change. The functions share no state; the flags they return tell the caller whether the record
 * now differs from what it held.
 */
#include "app/diagnostics/CredentialRedaction.h"

#include "app/diagnostics/ConnectionAttempt.h"
#include "app/model/S3RequestFailureRecord.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace ferrowyn::CredentialRedaction {

namespace {

// Names are compared whole, which is why the byte forms need entries of their own beside
// StringToSign and CanonicalRequest.
constexpr std::array<std::string_view, 6> echoedElements{"AWSAccessKeyId",        "StringToSign",
                                                         "StringToSignBytes",     "CanonicalRequest",
                                                         "CanonicalRequestBytes", "SignatureProvided"};
// Numbered: <Token-0>, <Token-1>, ...
constexpr std::string_view tokenElementPrefix = "Token-";
constexpr std::array<std::string_view, 3> maskedParameters{"x-amz-security-token", "credential", "signature"};

// The cast matters for bytes above 127: where char is signed they would reach tolower as negative
// numbers, which is undefined.
char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// Only the numbered token elements match by prefix, so Token-0 and Token-12 both count.
bool isEchoedElement(std::string_view name) {
    for (std::string_view element : echoedElements)
        if (equalsIgnoringCase(name, element))
            return true;
    return startsWithIgnoringCase(name, tokenElementPrefix);
}

// Masks the contents of every echoing element; an element left open runs to the end of the text.
std::string maskElements(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('<', at);
        if (open == std::string_view::npos)
            break;
        const std::size_t close = text.find('>', open);
        if (close == std::string_view::npos)
            break;
        const std::string_view tag = text.substr(open + 1, close - open - 1);
        out.append(text.substr(at, close + 1 - at));
        at = close + 1;
        // Closing and self-closing tags have no contents to mask, and they are already copied.
        if (tag.empty() || tag.front() == '/' || tag.back() == '/')
            continue;
        // The name ends at the first white space, so an element with attributes is still
        // recognised.
        const std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n"));
        if (!isEchoedElement(name))
            continue;
        const std::string closing = "</" + std::string(name) + ">";
        std::size_t end = at;
        // Hops from one '<' to the next until the matching closing tag, so nested tags are
        // swallowed with the contents. "<StringToSign>a<b>c</StringToSign>" becomes
        // "<StringToSign>Masked</StringToSign>"; the closing tag is copied by the next round of
        // the outer loop.
        while (end < text.size() && !startsWithIgnoringCase(text.substr(end), closing)) {
            const std::size_t next = text.find('<', end + 1);
            end = next == std::string_view::npos ? text.size() : next;
        }
        out.append(maskedValue);
        at = end;
    }
    // Copies what follows the last complete tag, or the whole text when it has none.
    out.append(text.substr(std::min(at, text.size())));
    return out;
}

bool isValueEnd(char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == '&' || c == '<' || c == '"' || c == ',' ||
           c == '\'' || c == ';';
}

// "name=value" and "name:value" (a query parameter or a canonical header line) of the masked names.
std::string maskParameters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        std::optional<std::size_t> valueStart;
        for (std::string_view name : maskedParameters) {
            if (!startsWithIgnoringCase(text.substr(at), name))
                continue;
            // A name of its own: "X-Amz-Signature=" counts, "MySignature=" does not.
            if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_'))
                continue;
            std::size_t after = at + name.size();
            if (after < text.size() && (text[after] == '=' || text[after] == ':')) {
                valueStart = after + 1;
                break;
            }
        }
        if (!valueStart) {
            out.push_back(text[at++]);
            continue;
        }
        out.append(text.substr(at, *valueStart - at));
        std::size_t end = *valueStart;
        while (end < text.size() && !isValueEnd(text[end]))
            ++end;
        // An empty value stays empty.
        if (end > *valueStart)
            out.append(maskedValue);
        at = end;
    }
    return out;
}

// Compares before assigning, so text that is already masked, such as "signature=Masked", is left
// alone and reported as unchanged.
bool redactOptional(std::optional<std::string>& text) {
    if (!text)
        return false;
    std::string redacted = redactText(*text);
    if (redacted == *text)
        return false;
    *text = std::move(redacted);
    return true;
}

bool maskHeadersReporting(std::map<std::string, std::string>& headers) {
    bool changed = false;
    for (auto& [name, value] : headers)
        if (isCredentialHeader(name) && value != maskedValue) {
            value = maskedValue;
            changed = true;
        }
    return changed;
}

} // namespace

bool isCredentialHeader(std::string_view name) {
    return equalsIgnoringCase(name, "authorization") || equalsIgnoringCase(name, "x-amz-security-token") ||
           equalsIgnoringCase(name, "proxy-authorization") || equalsIgnoringCase(name, "cookie");
}

void maskHeaders(std::map<std::string, std::string>& headers) {
    maskHeadersReporting(headers);
}

std::string redactText(std::string_view text) {
    return maskParameters(maskElements(text));
}

bool redact(ConnectionLogEntry& entry) {
    return redactOptional(entry.details);
}

bool redact(ConnectionLogRequest& request) {
    // The results are joined with |=, which evaluates its right side each time; a short-circuiting
    // || would skip the remaining fields after the first change.
    bool changed = maskHeadersReporting(request.requestHeaders);
    changed |= maskHeadersReporting(request.responseHeaders);
    changed |= redactOptional(request.requestBody);
    changed |= redactOptional(request.responseBody);
    changed |= redactOptional(request.errorMessage);
    return changed;
}

bool redact(ConnectionAttempt& attempt) {
    bool changed = false;
    for (ConnectionLogEntry& entry : attempt.logs)
        changed |= redact(entry);
    for (ConnectionLogRequest& request : attempt.requests)
        changed |= redact(request);
    return changed;
}

bool redact(S3RequestFailureRecord& record) {
    return redactOptional(record.message);
}

} // namespace ferrowyn::CredentialRedaction
