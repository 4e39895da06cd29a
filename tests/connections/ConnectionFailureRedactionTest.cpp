// A refused connection's answer as the connection log keeps, saves and exports it: the server's body and
// the "Connection failed" details, without what the answer echoes of the signing.
#include "ConnectionManagementTestSupport.h"

#include "support/LoopbackResponder.h"

#include <QFile>

using namespace ferrowyn;
using namespace ferrowyn::test;
using namespace ferrowyn::test::connections;

namespace {

constexpr const char* sessionToken = "FwoGZXIvYXdzEJr-session-token-of-the-test";

class ConnectionFailureRedactionTest : public ConnectionServerFixture {
protected:
    // Connects, stores the attempt, and gives everything the log holds of it as text: the details,
    // the captured body, the saved settings file and the export.
    std::string failedConnectionTexts(const S3Credentials& credentials) {
        makeModel();
        const DataSource connection = dataSource("Refused", credentials);
        model->setDataSourcesForTesting(std::vector<DataSource>{connection});
        model->setCurrentDataSourceForTesting(connection);
        const core::Uuid attempt =
            log->startAttempt("Refused", connection.providerName, credentials.endpoint, credentials.region);
        EXPECT_FALSE(await(model->connect(credentials, connection.providerName, true)));
        const ConnectionLogEntry* failed = step("Connection failed");
        EXPECT_NE(failed, nullptr);
        EXPECT_EQ(openAttempt()->requests.size(), 1u);
        std::string texts = failed ? failed->details.value_or("") : std::string();
        if (!openAttempt()->requests.empty())
            texts += "\n" + openAttempt()->requests.front().responseBody.value_or("");
        EXPECT_TRUE(log->finishAttempt(attempt, false));
        QFile stored(logDefaults->fileName());
        EXPECT_TRUE(stored.open(QIODevice::ReadOnly));
        return texts + "\n" + stored.readAll().toStdString() + "\n" + log->exportReport();
    }
};

TEST_F(ConnectionFailureRedactionTest, TheLocalServersRefusalIsKeptWithItsCode) {
    if (!server().isLocal())
        GTEST_SKIP() << "the local server's answer to a wrong secret is the subject";
    S3Credentials credentials = credentialsFor(server());
    credentials.secretAccessKey = "not-the-secret-of-this-key-0123456789";

    const std::string texts = failedConnectionTexts(credentials);

    EXPECT_NE(texts.find("<Code>SignatureDoesNotMatch</Code>"), std::string::npos) << texts;
    EXPECT_EQ(texts.find("not-the-secret"), std::string::npos);
}

// AWS answers a wrong secret with the access key id, the string it signed and the canonical request,
// which holds the session token; no local server does, so a responder plays that answer.
TEST_F(ConnectionFailureRedactionTest, AnAnswerEchoingTheSigningLosesTheKeyTheTokenAndTheSignedStrings) {
    LoopbackResponder responder;
    S3Credentials credentials;
    credentials.accessKeyId = "AKIAECHOEDKEY0000002";
    credentials.secretAccessKey = "wrong-secret-of-the-test";
    credentials.sessionToken = sessionToken;
    credentials.region = "us-east-1";
    credentials.endpoint = responder.endpoint();
    LoopbackResponder::Reply refused;
    refused.status = 403;
    refused.headers = {{"Content-Type", "application/xml"}};
    refused.body =
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>SignatureDoesNotMatch</Code>"
                    "<Message>The request signature we calculated does not match the signature you "
                    "provided. Check your key and signing method.</Message><AWSAccessKeyId>") +
        credentials.accessKeyId +
        "</AWSAccessKeyId><StringToSign>AWS4-HMAC-SHA256\n20261217T140000Z\n"
        "20261217/us-east-1/s3/aws4_request\n5f2b9a</StringToSign><SignatureProvided>0c1d2e3f"
        "</SignatureProvided><CanonicalRequest>GET\n/\n\nhost:127.0.0.1\nx-amz-security-token:" +
        sessionToken +
        "\n\nhost;x-amz-security-token\nUNSIGNED-PAYLOAD</CanonicalRequest>"
        "<RequestId>4442587FB7D0A2F9</RequestId></Error>";
    responder.enqueue(refused, 5);

    const std::string texts = failedConnectionTexts(credentials);

    EXPECT_NE(texts.find("<Code>SignatureDoesNotMatch</Code>"), std::string::npos) << texts;
    for (const std::string& secret : {credentials.accessKeyId, std::string(sessionToken),
                                      std::string("20261217/us-east-1/s3/aws4_request"),
                                      std::string("0c1d2e3f"), credentials.secretAccessKey})
        EXPECT_EQ(texts.find(secret), std::string::npos) << secret << " kept in\n" << texts;
}

} // namespace
