// What the connection log keeps of a server's answer: never what a refused signature echoes back.
#include "app/diagnostics/CredentialRedaction.h"
#include "app/diagnostics/ConnectionAttempt.h"
#include "app/diagnostics/ConnectionLogManager.h"
#include "app/services/UserDefaults.h"
#include "support/TempHome.h"

#include <QFile>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace ferrowyn;

namespace {

// These two values are built into the sample answers and searched for by expectNoSecret. Using the
// constants in both places keeps the search in step with the samples.
constexpr const char* accessKey = "AKIAECHOEDKEY0000001";
constexpr const char* sessionToken = "FwoGZXIvYXdzEJr-session-token-value";

// An answer of AWS itself to a request signed with the wrong secret, with a session token.
std::string echoingSignatureBody() {
    // Signing values appear in several forms: the key as the whole content of an element, the
    // scope line in the middle of a multi-line text, and the session token inside a header line.
    // Masking a single element would leave the others readable.
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>SignatureDoesNotMatch</Code>"
               "<Message>The request signature we calculated does not match the signature you provided. "
               "Check your key and signing method.</Message><AWSAccessKeyId>") +
           accessKey +
           "</AWSAccessKeyId><StringToSign>AWS4-HMAC-SHA256\n20261217T140000Z\n"
           "20261217/us-east-1/s3/aws4_request\n5f2b9a</StringToSign><SignatureProvided>0c1d2e3f"
           "</SignatureProvided><StringToSignBytes>41 57 53 "
           "34</StringToSignBytes><CanonicalRequest>GET\n/\n\n"
           "host:s3.amazonaws.com\nx-amz-date:20261217T140000Z\nx-amz-security-token:" +
           sessionToken +
           "\n\nhost;x-amz-date;x-amz-security-token\nUNSIGNED-PAYLOAD</CanonicalRequest>"
           "<CanonicalRequestBytes>47 45 54 0a</CanonicalRequestBytes><RequestId>4442587FB7D0A2F9</RequestId>"
           "</Error>";
}

// Searches for the key, the token, the scope and the signature as whole strings. It shows only
// that they are absent; a text masked from end to end would pass, so callers also check what must
// remain.
void expectNoSecret(const std::string& text, const std::string& where) {
    for (const std::string& secret :
         {std::string(accessKey), std::string(sessionToken),
          std::string("20261217/us-east-1/s3/aws4_request"), std::string("0c1d2e3f")})
        EXPECT_EQ(text.find(secret), std::string::npos) << where << " holds " << secret << ":\n" << text;
}

TEST(CredentialRedactionTest, EchoedSigningValuesAreMaskedAndEverythingElseKept) {
    // The kept pieces guard against masking too much, and those containing "Masked" show that the
    // name around a value survives.
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::string> kept;
    };
    const std::string full = echoingSignatureBody();
    // In the cut case six characters of the token are left, "FwoGZX", which the search for the
    // whole token cannot find. There the kept piece "<CanonicalRequest>Masked" shows that the open
    // element was masked. In the address a value ends at "&" or a blank, and in the authorization
    // line at a comma, so the neighbouring fields stay.
    const std::vector<Case> cases{
        {"the whole answer",
         full,
         {"<Code>SignatureDoesNotMatch</Code>", "<RequestId>4442587FB7D0A2F9</RequestId>",
          "<AWSAccessKeyId>Masked</AWSAccessKeyId>"}},
        // A kept body is cut at two thousand characters: an element left open runs to the end.
        {"cut inside the canonical request",
         full.substr(0, full.find(sessionToken) + 6) + "...",
         {"<Code>SignatureDoesNotMatch</Code>", "<CanonicalRequest>Masked"}},
        {"an expired token quoted back",
         std::string("<Error><Code>ExpiredToken</Code><Message>The provided token has expired.</Message>"
                     "<Token-0>") +
             sessionToken + "</Token-0></Error>",
         {"<Code>ExpiredToken</Code>", "<Token-0>Masked</Token-0>"}},
        {"a presigned address in a message",
         std::string("GET /b/k?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=") + accessKey +
             "%2F20261217%2Fus-east-1%2Fs3%2Faws4_request&X-Amz-Security-Token=" + sessionToken +
             "&X-Amz-Signature=0c1d2e3f failed",
         {"X-Amz-Algorithm=AWS4-HMAC-SHA256&", "X-Amz-Security-Token=Masked&", " failed"}},
        {"an authorization line",
         std::string("Authorization: AWS4-HMAC-SHA256 Credential=") + accessKey +
             "/20261217/us-east-1/s3/aws4_request, SignedHeaders=host, Signature=0c1d2e3f",
         {"Credential=Masked,", "Signature=Masked", "SignedHeaders=host"}},
    };
    for (const Case& c : cases) {
        const std::string redacted = CredentialRedaction::redactText(c.text);
        expectNoSecret(redacted, c.name);
        for (const std::string& kept : c.kept)
            EXPECT_NE(redacted.find(kept), std::string::npos) << c.name << ": lost " << kept << " in\n"
                                                              << redacted;
    }

    // The local server's own answer to a wrong secret echoes nothing and is kept exactly.
    const std::string plain =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Error><Code>SignatureDoesNotMatch</Code><Message>The "
        "request "
        "signature we calculated does not match the signature you provided. Check your key and signing "
        "method.</Message><BucketName>photos</BucketName><RequestId>qjjrccuFa4Ut</RequestId></Error>";
    // Full equality: the code SignatureDoesNotMatch alone must not change a text that has no
    // echoed values in it.
    EXPECT_EQ(CredentialRedaction::redactText(plain), plain);
}

TEST(CredentialRedactionTest, RecordsStoredUnredactedByAnEarlierVersionAreWrittenAgainWithoutTheirSecrets) {
    const QString file =
        QString::fromStdString(test::TempHome::current()->configHome() + "/redaction-old.conf");
    ConnectionAttempt old;
    old.id = core::Uuid::random();
    old.connectionName = "Old";
    old.provider = "AWS S3";
    old.region = "us-east-1";
    old.isSuccessful = false;
    // The secrets are placed in three spots, the detail of a log entry, a request header and a
    // response body, since each is stored separately and has to be masked.
    old.logs.push_back(ConnectionLogEntry{core::Uuid::random(),
                                          {},
                                          "Connection failed",
                                          ConnectionLogEntry::LogStatus::error,
                                          "- Response body: " + echoingSignatureBody()});
    ConnectionLogRequest request;
    request.operation = "List buckets";
    request.method = "GET";
    request.path = "/";
    request.requestHeaders = {{"x-amz-security-token", sessionToken}};
    request.responseBody = echoingSignatureBody();
    old.requests.push_back(request);
    {
        // Writes the record directly into the settings, past the manager. The block ends the life
        // of this object after sync, so the second one below starts from what is in the file.
        UserDefaults defaults(file);
        defaults.setText(QString::fromLatin1(ConnectionLogManager::attemptsKey),
                         QString::fromStdString(nlohmann::json::array({toJson(old)}).dump()));
        defaults.sync();
    }

    UserDefaults defaults(file);
    // Building the manager is the only step between the stored record and the checks: loading must
    // mask the values and also write the result back.
    ConnectionLogManager log(defaults);
    ASSERT_EQ(log.attempts().size(), 1u);
    // The header name is kept and only its value replaced, so at() still finds it.
    EXPECT_EQ(log.attempts().front().requests.front().requestHeaders.at("x-amz-security-token"), "Masked");
    expectNoSecret(log.exportReport(), "the export");
    // Reads the file itself while the manager and its defaults are still alive. The masked record
    // must already be on disk by now, not just when they are destroyed.
    QFile stored(file);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    expectNoSecret(stored.readAll().toStdString(), "the settings file");
}

} // namespace
