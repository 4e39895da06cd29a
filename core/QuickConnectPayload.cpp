#include "core/QuickConnectPayload.h"

#include "core/JsonCoding.h"
#include "core/ModelValueSupport.h"
#include "core/UnicodeText.h"

#include <array>
#include <set>
#include <utility>

namespace ferrowyn::core {

namespace {

const char* descriptionOf(QuickConnectError::Kind kind) {
    switch (kind) {
    case QuickConnectError::Kind::encodingFailed:
        return "Failed to encode quick connect data";
    case QuickConnectError::Kind::invalidJSON:
        return "Invalid quick connect data";
    case QuickConnectError::Kind::unsupportedPayload:
        return "Unsupported quick connect format";
    }
    return "Invalid quick connect data";
}

// The exact string form the receiving side expects: quotes, backslashes and "/" escaped, the short
// escapes for the usual control characters, \u00xx (lower-case hex) for the others, and everything
// else, non-ASCII included, as its UTF-8 bytes.
void appendString(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

// Writes members in the order they are added; the caller adds them in sorted key order.
class ObjectWriter {
public:
    ObjectWriter() { out_ += '{'; }

    void text(std::string_view key, std::string_view value) {
        beginMember(key);
        appendString(out_, value);
    }
    void optionalText(std::string_view key, const std::optional<std::string>& value) {
        if (value)
            text(key, *value);
    }
    void list(std::string_view key, const std::optional<std::vector<std::string>>& values) {
        if (!values)
            return;
        beginMember(key);
        out_ += '[';
        for (std::size_t i = 0; i < values->size(); ++i) {
            if (i > 0)
                out_ += ',';
            appendString(out_, (*values)[i]);
        }
        out_ += ']';
    }
    void integer(std::string_view key, long long value) {
        beginMember(key);
        out_ += std::to_string(value);
    }

    std::string finish() && {
        out_ += '}';
        return std::move(out_);
    }

private:
    void beginMember(std::string_view key) {
        if (!first_)
            out_ += ',';
        first_ = false;
        appendString(out_, key);
        out_ += ':';
    }

    std::string out_;
    bool first_ = true;
};

bool allValidUtf8(const QuickConnectPayload& p) {
    const std::array<const std::string*, 6> texts{&p.type,   &p.name,        &p.providerName,
                                                  &p.region, &p.accessKeyId, &p.secretAccessKey};
    for (const auto* text : texts)
        if (!isValidUtf8(*text))
            return false;
    for (const auto* text : {&p.endpoint, &p.sessionToken, &p.profileName})
        if (*text && !isValidUtf8(**text))
            return false;
    if (p.bucketNames)
        for (const auto& bucket : *p.bucketNames)
            if (!isValidUtf8(bucket))
                return false;
    return true;
}

// Parses one JSON document and rejects any object that names a key twice: with two "secretAccessKey"
// members it would be a guess which one the sender meant. Errors carry positions, never content.
json::Json parseDocument(std::string_view text) {
    std::vector<std::set<std::string>> openObjects;
    const json::Json::parser_callback_t checkKeys = [&openObjects](int, json::Json::parse_event_t event,
                                                                   json::Json& parsed) {
        switch (event) {
        case json::Json::parse_event_t::object_start:
            openObjects.emplace_back();
            break;
        case json::Json::parse_event_t::object_end:
            if (!openObjects.empty())
                openObjects.pop_back();
            break;
        case json::Json::parse_event_t::key: {
            if (openObjects.empty() || !parsed.is_string())
                break;
            if (!openObjects.back().insert(parsed.get<std::string>()).second)
                throw json::DecodingError("quick connect data: an object holds the same key twice");
            break;
        }
        default:
            break;
        }
        return true;
    };
    try {
        return json::Json::parse(text.begin(), text.end(), checkKeys);
    } catch (const json::Json::parse_error& e) {
        // nlohmann's own text quotes the bytes it last read, which may be part of a secret.
        throw json::DecodingError("quick connect data is not valid JSON (at byte " + std::to_string(e.byte) +
                                  ")");
    } catch (const json::Json::exception&) {
        throw json::DecodingError("quick connect data is not valid JSON");
    }
}

} // namespace

QuickConnectError::QuickConnectError(Kind kind) : std::runtime_error(descriptionOf(kind)), kind_(kind) {}

QuickConnectPayload::QuickConnectPayload(std::string name, std::string providerName,
                                         const S3Credentials& credentials)
    : name(std::move(name)), providerName(std::move(providerName)), region(credentials.region),
      endpoint(credentials.endpoint), accessKeyId(credentials.accessKeyId),
      secretAccessKey(credentials.secretAccessKey), sessionToken(credentials.sessionToken),
      profileName(credentials.profileName), bucketNames(credentials.bucketNames) {}

S3Credentials QuickConnectPayload::credentials() const {
    return S3Credentials{accessKeyId, secretAccessKey, sessionToken, region,
                         endpoint,    profileName,     bucketNames};
}

std::string QuickConnectPayload::encodedString() const {
    if (!allValidUtf8(*this))
        throw QuickConnectError(QuickConnectError::Kind::encodingFailed);
    ObjectWriter writer;
    writer.text("accessKeyId", accessKeyId);
    writer.list("bucketNames", bucketNames);
    writer.optionalText("endpoint", endpoint);
    writer.text("name", name);
    writer.optionalText("profileName", profileName);
    writer.text("providerName", providerName);
    writer.text("region", region);
    writer.text("secretAccessKey", secretAccessKey);
    writer.optionalText("sessionToken", sessionToken);
    writer.text("type", type);
    writer.integer("version", version);
    return std::move(writer).finish();
}

QuickConnectPayload QuickConnectPayload::decode(std::string_view text) {
    if (!isValidUtf8(text))
        throw QuickConnectError(QuickConnectError::Kind::invalidJSON);
    const json::Json document = parseDocument(text);
    json::requireObject(document, "quick connect data");

    QuickConnectPayload p;
    const std::int64_t version = json::requireInt64(document, "version");
    p.type = json::requireString(document, "type");
    p.name = json::requireString(document, "name");
    p.providerName = json::requireString(document, "providerName");
    p.region = json::requireString(document, "region");
    p.endpoint = json::optionalString(document, "endpoint");
    p.accessKeyId = json::requireString(document, "accessKeyId");
    p.secretAccessKey = json::requireString(document, "secretAccessKey");
    p.sessionToken = json::optionalString(document, "sessionToken");
    p.profileName = json::optionalString(document, "profileName");
    p.bucketNames = json::optionalStringList(document, "bucketNames");

    if (version != currentVersion || p.type != payloadType)
        throw QuickConnectError(QuickConnectError::Kind::unsupportedPayload);
    p.version = currentVersion;
    return p;
}

bool QuickConnectPayload::operator==(const QuickConnectPayload& other) const {
    using namespace valuesupport;
    return version == other.version && canonicallyEqual(type, other.type) &&
           canonicallyEqual(name, other.name) && canonicallyEqual(providerName, other.providerName) &&
           canonicallyEqual(region, other.region) && equalTexts(endpoint, other.endpoint) &&
           canonicallyEqual(accessKeyId, other.accessKeyId) &&
           canonicallyEqual(secretAccessKey, other.secretAccessKey) &&
           equalTexts(sessionToken, other.sessionToken) && equalTexts(profileName, other.profileName) &&
           equalLists(bucketNames, other.bucketNames);
}

} // namespace ferrowyn::core
