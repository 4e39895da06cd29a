// The connection form's test of a connection against the local S3 server.
#include "ConnectionManagementTestSupport.h"

using namespace ferrowyn;
using namespace ferrowyn::test;
using namespace ferrowyn::test::connections;

namespace {

// Checks testConnection, which tries credentials without saving or opening them: its result, its
// steps and requests in the connection log, and its events. Each test opens a log attempt first,
// since the narration is read from the open attempt. Two tests use the local server with a right
// and a wrong secret; the third swaps in a slow service factory to reach the time limit before any
// request.
class ConnectionManagementTestConnectionTest : public ConnectionServerFixture {};

TEST_F(ConnectionManagementTestConnectionTest, ASuccessfulTestNarratesAndChangesNoBrowsingState) {
    S3ViewModel& vm = makeModel();
    log->startAttempt("Test: Local", "Custom S3-Compatible", server().endpoint(), server().region());

    const auto result =
        await(vm.testConnection(credentialsFor(server()), std::string("Custom S3-Compatible")));

    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.message, "Connection successful!");
    ASSERT_NE(step("Test connection successful"), nullptr);
    EXPECT_NE(step("Test connection successful")->details->find("- Connection verified: true"),
              std::string::npos);
    ASSERT_EQ(openAttempt()->requests.size(), 1u);
    EXPECT_EQ(openAttempt()->requests.front().responseStatusCode, 200);
    // A test may not leave a current connection, a service or a cached list behind, even when it
    // succeeds.
    EXPECT_FALSE(vm.currentDataSource());
    EXPECT_FALSE(vm.s3Service());
    EXPECT_TRUE(vm.bucketCache().empty());
    EXPECT_NE(event("connection.test"), nullptr);
}

TEST_F(ConnectionManagementTestConnectionTest, AFailedTestGivesTheClassifiedMessageAndTheNarration) {
    S3ViewModel& vm = makeModel();
    S3Credentials wrong = credentialsFor(server());
    wrong.secretAccessKey = "a-wrong-secret-for-the-test-0123456789";
    log->startAttempt("Test: Wrong", "Custom S3-Compatible", server().endpoint(), server().region());

    const auto result = await(vm.testConnection(wrong, std::nullopt));

    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, std::string(message(ConnectionErrorType::signatureMismatch)));
    const auto* started = step("Test connection started");
    ASSERT_NE(started, nullptr);
    // Compares the whole text, so the order of the lines and the masking of the key are fixed as
    // well.
    EXPECT_EQ(*started->details,
              "Test configuration:\n- Region: " + server().region() + "\n- Endpoint: " + server().endpoint() +
                  "\n- Auth: Access Keys\n- Access Key: " + server().accessKeyId().substr(0, 8) + "***");
    const auto* failed = step("Test connection failed");
    ASSERT_NE(failed, nullptr);
    // A signature mismatch is not narrated as a permission error here, although the analytics of a
    // failed connect file it under "permission".
    EXPECT_NE(failed->details->find("- Is Permission Error: false"), std::string::npos);
    EXPECT_NE(failed->details->find("\n- Auth method: Access Keys\n\nTroubleshooting:\n"), std::string::npos);
    EXPECT_EQ(allNarration().find("a-wrong-secret"), std::string::npos);
    EXPECT_NE(event("connection.test_failed"), nullptr);
}

TEST_F(ConnectionManagementTestConnectionTest, AShortKeyIsShownWholeAndAServiceThatHangsTimesOut) {
    S3ViewModel& vm = makeModel();
    {
        auto limits = vm.connectionStatus().timeLimits();
        // The factory below sleeps 400 ms against this limit of 100 ms, so the step times out
        // while the service is still being made.
        limits.connectStep = std::chrono::milliseconds(100);
        vm.connectionStatus().setTimeLimitsForTesting(limits);
    }
    vm.setServiceFactoryForTesting([](const S3Credentials& credentials) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return std::make_shared<S3Service>(credentials);
    });
    S3Credentials profile;
    // Five characters, fewer than the eight normally shown, so the whole key appears before the
    // asterisks: AKIA5***. No endpoint is set either, which gives the "default AWS endpoint" text.
    profile.accessKeyId = "AKIA5";
    profile.region = "eu-west-1";
    profile.profileName = "dev";
    log->startAttempt("Test: dev", "Amazon S3", std::nullopt, "eu-west-1");

    const auto result = await(vm.testConnection(profile, std::nullopt));

    EXPECT_FALSE(result.success);
    EXPECT_NE(step("Test connection started")
                  ->details->find(
                      "\n- Endpoint: default AWS endpoint\n- Auth: Profile (dev)\n- Access Key: AKIA5***"),
              std::string::npos);
    // The factory does finish later, but a service that comes after the limit must not be narrated
    // as created.
    EXPECT_EQ(step("Test S3 service created"), nullptr);
    const auto* failed = step("Test connection failed");
    ASSERT_NE(failed, nullptr);
    EXPECT_NE(failed->details->find("Connection timed out during service initialization."),
              std::string::npos);
    // The failure text names only the method, without the profile name that the start step shows
    // in brackets.
    EXPECT_NE(failed->details->find("\n- Endpoint: default\n- Auth method: Profile"), std::string::npos);
    EXPECT_TRUE(openAttempt()->requests.empty()) << "no listing was made";
}

} // namespace
