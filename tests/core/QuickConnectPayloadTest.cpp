/*
 * Pins the quick connect document to exact bytes, exact round trips and exact failures. Payloads
 * are built from plainCredentials() or fullCredentials() and encoded, while documents from
 * validDocument() are spoiled and decoded. Failures come in two families: QuickConnectError for
 * text that is not UTF-8 and for a foreign version or type, json::DecodingError for broken syntax
 * and for missing, null or mistyped required keys. The error helpers also search the error text
 * for the two secrets, and comparisons print through the redacting printers, so a failing test
 * does not leak them.
 */
#include "RedactedPrinters.h"

#include "core/JsonCoding.h"
#include "core/QuickConnectPayload.h"
#include "core/S3Credentials.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace ferrowyn::core;
using ferrowyn::test::holdsNoSecret;
using ferrowyn::test::sameBytes;

namespace {

// Test-only values; failures print them redacted.
const std::string secret = "qcSecretTestOnly0123456789abcdefABCDEF";
// Both values hold only letters and digits. JSON writes them without escapes, so the plain
// substring search of holdsNoSecret and redacted finds them in encoded text too.
const std::string token = "qcSessionTokenTestOnly9876543210";

// The fields are filled by position: access key, secret, session token, region, endpoint, profile
// name, bucket names. Two swapped strings would still compile.
S3Credentials plainCredentials() {
    return S3Credentials{"AKIAEXAMPLE", secret,       std::nullopt, "us-east-1",
                         std::nullopt,  std::nullopt, std::nullopt};
}

// Every optional is set. The endpoint and the second bucket contain slashes, so the encoding test
// sees them escaped both in a plain value and inside a list.
S3Credentials fullCredentials() {
    return S3Credentials{"AKIAEXAMPLE",
                         secret,
                         token,
                         "auto",
                         "https://abc.r2.cloudflarestorage.com/",
                         "dev",
                         std::vector<std::string>{"photos", "logs/2024"}};
}

// A valid document with the test secret, to be spoiled one key at a time.
json::Json validDocument() {
    // Holds the seven required keys and no optional one. The values match plainCredentials(), so a
    // decoded copy can be compared with a payload built from those credentials.
    return {{"version", 1},
            {"type", "ferrowyn-quick-connect"},
            {"name", "Work"},
            {"providerName", "Amazon S3"},
            {"region", "us-east-1"},
            {"accessKeyId", "AKIAEXAMPLE"},
            {"secretAccessKey", secret}};
}

// Returns the kind of QuickConnectError that decoding throws. Another exception type is not caught
// here: it leaves the helper and fails the calling test.
QuickConnectError::Kind decodeErrorKind(const std::string& text) {
    try {
        QuickConnectPayload::decode(text);
    } catch (const QuickConnectError& e) {
        EXPECT_TRUE(holdsNoSecret(e.what(), {secret, token}));
        return e.kind();
    }
    ADD_FAILURE() << "no QuickConnectError";
    // Reached only when decoding succeeded. No caller expects this kind from decoding, so its own
    // comparison fails as well.
    return QuickConnectError::Kind::encodingFailed;
}

// The decoder's own error, never the format's, and never with a secret in its text.
::testing::AssertionResult failsWithDecoderError(const std::string& text) {
    // The outcome is returned instead of asserted here, so that the caller can append which key or
    // case it was trying.
    try {
        QuickConnectPayload::decode(text);
    } catch (const json::DecodingError& e) {
        if (!holdsNoSecret(e.what(), {secret, token}))
            return ::testing::AssertionFailure() << "the decoding error's text holds a secret";
        return ::testing::AssertionSuccess();
    } catch (const QuickConnectError& e) {
        // A QuickConnectError is a failure even though decoding was refused, because callers rely
        // on telling the two error types apart.
        return ::testing::AssertionFailure() << "QuickConnectError: " << e.errorDescription();
    }
    // Says only that decoding succeeded and leaves out the text, which may hold the secret.
    return ::testing::AssertionFailure() << "decoded";
}

} // namespace

// The constants are compared with literals, so changing one breaks this test instead of silently
// changing the format. The constructor takes neither version nor type, and a new payload must
// carry the current ones.
TEST(QuickConnectPayloadTest, ConstantsOfTheFormat) {
    EXPECT_EQ(QuickConnectPayload::currentVersion, 1);
    EXPECT_EQ(QuickConnectPayload::payloadType, "ferrowyn-quick-connect");
    const QuickConnectPayload p("Work", "Amazon S3", plainCredentials());
    EXPECT_EQ(p.version, 1);
    EXPECT_EQ(p.type, "ferrowyn-quick-connect");
}

// One payload and its exact document. The pair is used in both directions: the payload must encode
// to the bytes, and the bytes must decode to the payload.
struct EncodingCase {
    const char* what;
    QuickConnectPayload payload;
    std::string bytes;
};

// Keys are sorted and no white space is written. An absent optional leaves out its key instead of
// writing null, while a list that is set but empty is written as [].
TEST(QuickConnectPayloadTest, WritesCompactSortedJsonWithEscapedSlashes) {
    QuickConnectPayload emptyList("Work", "Amazon S3", plainCredentials());
    emptyList.bucketNames = std::vector<std::string>{};
    QuickConnectPayload escapes("A \"q\" \\ /\b\f\n\r\t\x01\x1f\x7f caf\xC3\xA9 \xF0\x9F\x93\xA6", "Custom",
                                plainCredentials());
    // An empty string is not an absent value: the expected document still has "region":"".
    escapes.region = "";
    // Neighbouring literals are joined before + splices in the secrets. Raw literals keep \/ as
    // two characters; the \x bytes need an ordinary literal in between, since a raw one would not
    // translate them.
    const std::vector<EncodingCase> cases{
        {"seven keys without optionals", QuickConnectPayload("Work", "Amazon S3", plainCredentials()),
         R"({"accessKeyId":"AKIAEXAMPLE","name":"Work","providerName":"Amazon S3","region":"us-east-1",)"
         R"("secretAccessKey":")" +
             secret + R"(","type":"ferrowyn-quick-connect","version":1})"},
        {"every field", QuickConnectPayload("Work", "Cloudflare R2", fullCredentials()),
         R"({"accessKeyId":"AKIAEXAMPLE","bucketNames":["photos","logs\/2024"],)"
         R"("endpoint":"https:\/\/abc.r2.cloudflarestorage.com\/","name":"Work","profileName":"dev",)"
         R"("providerName":"Cloudflare R2","region":"auto","secretAccessKey":")" +
             secret + R"(","sessionToken":")" + token + R"(","type":"ferrowyn-quick-connect","version":1})"},
        {"empty bucket list", emptyList,
         R"({"accessKeyId":"AKIAEXAMPLE","bucketNames":[],"name":"Work","providerName":"Amazon S3",)"
         R"("region":"us-east-1","secretAccessKey":")" +
             secret + R"(","type":"ferrowyn-quick-connect","version":1})"},
        {"escapes", escapes,
         R"({"accessKeyId":"AKIAEXAMPLE","name":"A \"q\" \\ \/\b\f\n\r\t\u0001\u001f)"
         "\x7f caf\xC3\xA9 \xF0\x9F\x93\xA6"
         R"(","providerName":"Custom","region":"","secretAccessKey":")" +
             secret + R"(","type":"ferrowyn-quick-connect","version":1})"},
    };
    for (const auto& c : cases) {
        // EXPECT_EQ on the two strings would print the secret on a mismatch; sameBytes prints both
        // texts redacted.
        EXPECT_TRUE(sameBytes(c.payload.encodedString(), c.bytes, {secret, token})) << c.what;
        // Payloads can go through EXPECT_EQ because GoogleTest finds the redacting PrintTo in the
        // payload's namespace. Without that header included, this would no longer hold.
        EXPECT_EQ(QuickConnectPayload::decode(c.bytes), c.payload) << c.what;
    }
}

TEST(QuickConnectPayloadTest, DecodesWhatItEncodes) {
    QuickConnectPayload withEmptyList("Home", "Google Cloud Storage", fullCredentials());
    withEmptyList.bucketNames = std::vector<std::string>{};
    // The name starts with U+2028, which is legal unescaped in JSON, and also holds quotes and a
    // backslash. The provider name is empty.
    QuickConnectPayload unusual("\xE2\x80\xA8 line separator, \"quotes\" and \\", "", fullCredentials());
    // Empty strings in optional fields, and an empty name within the bucket list, must come back
    // as set values and not turn into absent ones.
    unusual.endpoint = "";
    unusual.sessionToken = "";
    unusual.bucketNames = std::vector<std::string>{"", "a/b/", "\x1b"};
    for (const auto& payload :
         {QuickConnectPayload("Work", "Amazon S3", plainCredentials()),
          QuickConnectPayload("Work", "Cloudflare R2", fullCredentials()), withEmptyList, unusual}) {
        const auto decoded = QuickConnectPayload::decode(payload.encodedString());
        EXPECT_EQ(decoded, payload);
        // Presence is compared on its own, so an empty list that came back as absent is caught
        // whatever operator== makes of the two.
        EXPECT_EQ(decoded.bucketNames.has_value(), payload.bucketNames.has_value());
    }
    const auto decoded = QuickConnectPayload::decode(withEmptyList.encodedString());
    // ASSERT ends the test here if the list is absent; going on would dereference an empty
    // optional.
    ASSERT_TRUE(decoded.bucketNames.has_value());
    EXPECT_TRUE(decoded.bucketNames->empty());
}

// Checks the way from credentials into a payload and back. The plain set shows that absent
// optionals stay absent, the full set that no field is dropped or swapped.
TEST(QuickConnectPayloadTest, CarriesTheCredentialsUnchanged) {
    for (const auto& credentials : {plainCredentials(), fullCredentials()})
        EXPECT_EQ(QuickConnectPayload("Work", "Amazon S3", credentials).credentials(), credentials);
}

// Each entry changes one field of a copy. If operator== ignored that field, the copy would still
// equal base and the failure would name the entry, so a new payload field needs an entry of its
// own.
TEST(QuickConnectPayloadTest, EqualityCoversEveryField) {
    const QuickConnectPayload base("Work", "Cloudflare R2", fullCredentials());
    const std::vector<std::pair<const char*, std::function<void(QuickConnectPayload&)>>> changes{
        {"version", [](QuickConnectPayload& p) { p.version = 2; }},
        {"type", [](QuickConnectPayload& p) { p.type = "other"; }},
        {"name", [](QuickConnectPayload& p) { p.name = "Home"; }},
        {"providerName", [](QuickConnectPayload& p) { p.providerName = "Amazon S3"; }},
        {"region", [](QuickConnectPayload& p) { p.region = "eu-west-1"; }},
        {"endpoint", [](QuickConnectPayload& p) { p.endpoint.reset(); }},
        {"accessKeyId", [](QuickConnectPayload& p) { p.accessKeyId = "AKIAOTHER"; }},
        {"secretAccessKey", [](QuickConnectPayload& p) { p.secretAccessKey += "x"; }},
        {"sessionToken", [](QuickConnectPayload& p) { p.sessionToken.reset(); }},
        {"profileName", [](QuickConnectPayload& p) { p.profileName = ""; }},
        {"bucket order",
         [](QuickConnectPayload& p) {
             // The same two buckets the other way round: the list is compared in order, not as a
             // set.
             p.bucketNames = std::vector<std::string>{"logs/2024", "photos"};
         }},
        {"bucket list empty vs absent", [](QuickConnectPayload& p) { p.bucketNames.reset(); }},
    };
    for (const auto& [what, change] : changes) {
        auto changed = base;
        change(changed);
        EXPECT_NE(changed, base) << what;
    }
    // An e followed by the combining accent U+0301 equals the single letter U+00E9, although the
    // bytes differ. Payload equality is therefore no proof of equal bytes, which is why the
    // encoding test compares the text as well.
    auto decomposed = base;
    decomposed.name = "cafe\xCC\x81";
    auto composed = base;
    composed.name = "caf\xC3\xA9";
    EXPECT_EQ(decomposed, composed);
}

TEST(QuickConnectPayloadTest, AnotherVersionOrTypeIsUnsupported) {
    // 4294967297 is 2^32 + 1. Cut down to 32 bits it becomes 1, so a decoder that narrowed the
    // number before comparing would accept it. The type must match exactly: other case, a trailing
    // space and an empty string are all refused.
    const std::vector<std::pair<const char*, json::Json>> spoilers{
        {"version", 2},
        {"version", 0},
        {"version", -1},
        {"version", 4294967297LL},
        {"type", "Ferrowyn-Quick-Connect"},
        {"type", "ferrowyn-quick-connect "},
        {"type", ""},
        {"type", "other"},
    };
    for (const auto& [key, value] : spoilers) {
        // Each round starts from a fresh document, so exactly one of version and type is wrong.
        json::Json document = validDocument();
        document[key] = value;
        document["endpoint"] = "https://s3.amazonaws.com";
        EXPECT_EQ(decodeErrorKind(document.dump()), QuickConnectError::Kind::unsupportedPayload)
            << key << " = " << value.dump();
    }
}

// For the seven required keys null counts as missing. The optional keys differ: null is accepted
// there, but a value of the wrong type is not.
TEST(QuickConnectPayloadTest, MissingOrMistypedKeysFailWithTheDecoderError) {
    for (const char* key :
         {"version", "type", "name", "providerName", "region", "accessKeyId", "secretAccessKey"}) {
        json::Json missing = validDocument();
        missing.erase(key);
        EXPECT_TRUE(failsWithDecoderError(missing.dump())) << "without " << key;
        json::Json null = validDocument();
        null[key] = nullptr;
        EXPECT_TRUE(failsWithDecoderError(null.dump())) << "null " << key;
    }
    // Nothing is converted: "1", 1.5 and true do not pass for version 1, and a number does not
    // become a string. Bucket lists are checked element by element, so one good name does not save
    // a list that also holds 3.
    const std::vector<std::pair<const char*, json::Json>> mistyped{
        {"version", "1"},
        {"version", 1.5},
        {"version", true},
        {"type", 1},
        {"name", json::Json::array()},
        {"region", false},
        {"accessKeyId", 7},
        {"secretAccessKey", 12},
        {"endpoint", 443},
        {"sessionToken", true},
        {"profileName", json::Json::object()},
        {"bucketNames", "photos"},
        {"bucketNames", {"photos", 3}},
        {"bucketNames", {nullptr}},
    };
    for (const auto& [key, value] : mistyped) {
        json::Json document = validDocument();
        document[key] = value;
        EXPECT_TRUE(failsWithDecoderError(document.dump())) << key << " = " << value.dump();
    }
    // The decoder's error comes first: a wrong version does not hide a missing key.
    json::Json both = validDocument();
    // On its own this version yields unsupportedPayload. With the key also gone, the missing key
    // must win, so decode has to read the required keys before it judges the version.
    both["version"] = 2;
    both.erase("secretAccessKey");
    EXPECT_TRUE(failsWithDecoderError(both.dump()));
}

TEST(QuickConnectPayloadTest, NullOptionalsAndUnknownKeysAreAccepted) {
    json::Json document = validDocument();
    document["endpoint"] = nullptr;
    document["sessionToken"] = nullptr;
    document["profileName"] = nullptr;
    document["bucketNames"] = nullptr;
    // Keys the decoder does not know are skipped, even with nested values, as long as version and
    // type match.
    document["futureField"] = {{"nested", {1, 2, 3}}};
    const auto payload = QuickConnectPayload::decode(document.dump());
    EXPECT_EQ(payload.endpoint, std::nullopt);
    EXPECT_EQ(payload.sessionToken, std::nullopt);
    EXPECT_EQ(payload.profileName, std::nullopt);
    EXPECT_EQ(payload.bucketNames, std::nullopt);
    // A null optional reads the same as one that was left out, so the result equals a payload
    // built from credentials without optionals.
    EXPECT_EQ(payload, QuickConnectPayload("Work", "Amazon S3", plainCredentials()));
    // Escaped and unescaped slashes read alike; white space between tokens is fine.
    const auto spaced = QuickConnectPayload::decode(
        " {\n \"version\" : 1 , \"type\":\"ferrowyn-quick-connect\",\"name\":\"W\\/x\",\"providerName\":\"\","
        "\"region\":\"r\",\"accessKeyId\":\"a\",\"secretAccessKey\":\"s\",\"endpoint\":\"http://h/\"}\n");
    // The C++ literal W\\/x is W\/x in the document, and the decoder drops the backslash.
    EXPECT_EQ(spaced.name, "W/x");
    EXPECT_EQ(spaced.endpoint, "http://h/");
}

TEST(QuickConnectPayloadTest, TextThatIsNotUtf8IsInvalid) {
    std::string document = validDocument().dump();
    // 0xC3 starts a two-byte sequence, but the W that follows is no continuation byte. The JSON
    // around it stays well formed, so only the encoding is at fault.
    document.insert(document.find("Work"), "\xC3");
    EXPECT_EQ(decodeErrorKind(document), QuickConnectError::Kind::invalidJSON);
    // 0xFF and 0xFE occur nowhere in UTF-8. Broken syntax in valid UTF-8 ends in a DecodingError
    // instead, as the malformed documents below show.
    EXPECT_EQ(decodeErrorKind("\xFF\xFE{}"), QuickConnectError::Kind::invalidJSON);
}

TEST(QuickConnectPayloadTest, MalformedDocumentsFailWithTheDecoderError) {
    const std::string valid = validDocument().dump();
    // Dropping the last character removes the closing brace, so the appended key lands in the same
    // object. A repeated key is refused even with an equal value. The last five cases stop the
    // parser at or near the secret, where an error text that quoted its input would reveal it.
    const std::vector<std::string> documents{
        "",
        "   ",
        "{",
        "null",
        "[]",
        "\"ferrowyn-quick-connect\"",
        "1",
        valid + "{}",                                                          // trailing data
        valid + " x",                                                          // trailing garbage
        valid.substr(0, valid.size() - 1) + ",\"secretAccessKey\":\"other\"}", // a key twice
        valid.substr(0, valid.size() - 1) + ",\"version\":1}",                 // the same value twice
        "{\"secretAccessKey\":\"" + secret,                                    // cut inside the secret
        "{\"secretAccessKey\":" + secret + "}",                                // the secret unquoted
        "{\"secretAccessKey\":\"" + secret + "\x01\"}",                        // a raw control character
        "{\"secretAccessKey\":\"" + secret + "\\q\"}",                         // an unknown escape
        "{\"secretAccessKey\":\"" + secret + "\" \"name\":1}",                 // a missing comma
    };
    // The loop variable must stay a reference into the vector: its address minus data() gives the
    // case index. The index is printed in place of the document, which may hold the secret.
    for (const auto& document : documents)
        EXPECT_TRUE(failsWithDecoderError(document)) << "case " << &document - documents.data();
}

TEST(QuickConnectPayloadTest, TextThatIsNotUtf8CannotBeEncoded) {
    // The bad bytes are a lead byte with nothing after it, bytes that UTF-8 never uses, the
    // surrogate U+D800, a lone continuation byte and an overlong slash. They are spread over
    // required, optional and list fields, since each has to be checked.
    const std::vector<std::function<void(QuickConnectPayload&)>> spoilers{
        [](QuickConnectPayload& p) { p.secretAccessKey += "\xC3"; },
        [](QuickConnectPayload& p) { p.sessionToken = token + "\xFF"; },
        [](QuickConnectPayload& p) { p.name = "\xED\xA0\x80"; }, // an encoded surrogate
        [](QuickConnectPayload& p) { p.endpoint = "\x80"; },
        [](QuickConnectPayload& p) {
            // Only the second name is bad, so checking just the first element would not be enough.
            p.bucketNames = std::vector<std::string>{"ok", "\xC0\xAF"};
        },
        [](QuickConnectPayload& p) { p.type = "\xFE"; },
    };
    for (std::size_t i = 0; i < spoilers.size(); ++i) {
        // A new payload for each case keeps an earlier spoiler from causing the failure of a later
        // one. Full credentials put both secrets within reach of the error text.
        QuickConnectPayload payload("Work", "Amazon S3", fullCredentials());
        spoilers[i](payload);
        try {
            payload.encodedString();
            ADD_FAILURE() << "case " << i << " encoded";
        } catch (const QuickConnectError& e) {
            EXPECT_EQ(e.kind(), QuickConnectError::Kind::encodingFailed) << "case " << i;
            EXPECT_TRUE(holdsNoSecret(e.what(), {secret, token})) << "case " << i;
        }
    }
}

TEST(QuickConnectPayloadTest, ErrorsCarryTheirUserTexts) {
    const std::vector<std::pair<QuickConnectError::Kind, const char*>> table{
        {QuickConnectError::Kind::encodingFailed, "Failed to encode quick connect data"},
        {QuickConnectError::Kind::invalidJSON, "Invalid quick connect data"},
        {QuickConnectError::Kind::unsupportedPayload, "Unsupported quick connect format"},
    };
    for (const auto& [kind, text] : table) {
        EXPECT_EQ(QuickConnectError(kind).errorDescription(), text);
        // The temporary error lives until the whole assertion has been evaluated, so the pointer
        // from what() is still valid while it is compared.
        EXPECT_STREQ(QuickConnectError(kind).what(), text);
        EXPECT_EQ(QuickConnectError(kind), QuickConnectError(kind));
    }
    EXPECT_NE(QuickConnectError(QuickConnectError::Kind::invalidJSON),
              QuickConnectError(QuickConnectError::Kind::unsupportedPayload));
}
