// Single sign-on: the profile test, the expired-token phrases, the expired state and the diagnostics
// written into the connection log, over a temporary ~/.aws folder.
#include "ConnectionManagementTestSupport.h"

#include "app/connections/SSODiagnostics.h"
#include "core/ProfileCredentialsProvider.h"
#include "support/PresentationRecorder.h"

#include <QDir>
#include <QFile>

#include <filesystem>
#include <fstream>

using namespace ferrowyn;
using namespace ferrowyn::test;
using namespace ferrowyn::test::connections;

namespace {

// Exercises single sign-on on both sides: the config files it is read from and the view model
// state an expired login leaves behind. The fixture tests begin with no .aws folder and write the
// files they need before asking the view model or SSODiagnostics about them. The expiry test puts
// the model straight into a connected state, reports an expiry and follows the alert until a
// bucket list clears it. The phrase test works on plain strings and needs neither the fixture nor
// a file.
void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Binary mode keeps the line ends as given, which matters for the header ending in \r\n below.
    // The unnamed stream closes at the end of the statement, so the file is complete on return.
    std::ofstream(path, std::ios::binary) << text;
}

class SsoExpiryTest : public ConnectionFixture {
protected:
    void SetUp() override {
        ConnectionFixture::SetUp();
        aws = TempHome::current()->path() + "/.aws";
        // Removing a folder that is absent is no error, so a test starts without .aws whether or
        // not something was there before.
        std::filesystem::remove_all(aws);
    }
    void TearDown() override {
        // TearDown also runs after a failed ASSERT, so the files of one test do not reach the
        // next.
        std::filesystem::remove_all(aws);
        ConnectionFixture::TearDown();
    }
    // Sets a region and a profile but no keys, so the profile name is what tells these connections
    // apart.
    DataSource profileConnection(const std::string& profile) {
        S3Credentials c;
        c.region = "eu-west-1";
        c.profileName = profile;
        return dataSource("SSO " + profile, c);
    }
    std::string aws;
};

// Only dev has both the exact name and an sso_start_url. "Dev" differs in case, plain is a section
// without that key, and an empty profile name does not count as single sign-on.
TEST_F(SsoExpiryTest, AConnectionIsSingleSignOnWhenItsProfileIsExactlySo) {
    writeFile(aws + "/config",
              "[profile dev]\nsso_start_url = https://example.awsapps.com/start\nregion = eu-west-1\n"
              "[profile plain]\nregion = eu-west-1\n");
    S3ViewModel& vm = makeModel();
    EXPECT_TRUE(vm.isSSODataSource(profileConnection("dev")));
    EXPECT_FALSE(vm.isSSODataSource(profileConnection("Dev")));
    EXPECT_FALSE(vm.isSSODataSource(profileConnection("plain")));
    EXPECT_FALSE(vm.isSSODataSource(profileConnection("")));
}

TEST(SsoExpiryPhrasesTest, ExpiredTokenPhrasesInEitherText) {
    // Each row holds the description, the localized text and the expected answer. Rows with one
    // empty side show that either text is enough, and the capitals show that case is ignored. The
    // bare code "ExpiredToken" with "Request refused" is not enough, while "ExpiredTokenException"
    // is.
    const std::vector<std::tuple<std::string, std::string, bool>> cases{
        {"", "THE SSO SESSION ASSOCIATED WITH THIS PROFILE HAS EXPIRED", true},
        {"error: token has expired", "", true},
        {"", "Refreshing SSO credentials failed", true},
        {"the access token could not be read", "", true},
        {"ExpiredTokenException: gone", "", true},
        {"Token is expired", "", true},
        {"ExpiredToken", "The provided token has expired.", true},
        {"ExpiredToken", "Request refused", false},
        {"AccessDenied", "Access denied (403)", false},
    };
    for (const auto& [description, localized, expired] : cases)
        EXPECT_EQ(SSODiagnostics::isTokenExpiredText(description, localized), expired)
            << description << " | " << localized;
    // Ties the provider's own message to the detector: rewording that constant so that no phrase
    // matches fails here.
    EXPECT_TRUE(S3ViewModel::isSSOTokenExpiredError(
        S3ServiceError::authenticationError(core::ProfileCredentialsProvider::ssoExpiredMessage)));
}

TEST_F(SsoExpiryTest, TheExpiredStateTearsDownTheCurrentConnectionAndASuccessfulListingLeavesIt) {
    S3ViewModel& vm = makeModel();
    const DataSource dev = profileConnection("dev");
    const DataSource other = profileConnection("other");
    // Sets up a connected browser with one bucket directly, so the teardown checked below has
    // something to remove.
    vm.setDataSourcesForTesting(std::vector<DataSource>{dev, other});
    vm.setCurrentDataSourceForTesting(dev);
    vm.setIsConnectedForTesting(true);
    vm.setBucketsForTesting(std::vector<S3BucketSummary>{{"b", std::nullopt}});
    test::PresentationRecorder presented(vm);

    // The expired connection is not the current one, so the browsing state has to survive this
    // call.
    vm.handleSSOExpired(other, "Expired elsewhere");
    EXPECT_TRUE(vm.isConnected()) << "another connection leaves the browser alone";
    vm.handleSSOExpired(dev, "Log in again");

    // A fatal check, because the next line dereferences the open request.
    ASSERT_TRUE(presented.isOpen<SSOExpiredAlertRequest>());
    EXPECT_EQ(presented.open<SSOExpiredAlertRequest>()->dataSource->id, dev.id);
    EXPECT_EQ(vm.ssoExpiredDataSource()->id, dev.id);
    EXPECT_FALSE(vm.isConnected());
    EXPECT_TRUE(vm.buckets().empty());
    EXPECT_EQ(vm.errorMessage(), std::string("Log in again"));
    EXPECT_TRUE(vm.connectionStatus().loginRequiredIds().contains(dev.id));
    // An expired login is reported by the alert and the login mark, so no bucket load error is
    // expected beside them, and dev stays expanded.
    EXPECT_FALSE(vm.bucketLoadErrorResolution(dev.id));
    EXPECT_TRUE(vm.expandedDataSources().contains(dev.id));

    // Clearing is by connection id: passing other must not close an alert that belongs to dev.
    vm.clearSSOExpiredState(other.id);
    EXPECT_TRUE(presented.isOpen<SSOExpiredAlertRequest>()) << "the alert about dev stays";
    // Cancelling closes the alert, after which the message is the standard sentence and no longer
    // the "Log in again" passed in above.
    vm.cancelSSOExpiredAlert();
    EXPECT_FALSE(presented.isOpen<SSOExpiredAlertRequest>());
    EXPECT_EQ(vm.ssoExpiredMessage(), std::string("Your connection is expired, please login again"));
    // A successful listing proves the login works again, so both the expired connection and its
    // login mark must go.
    vm.applyBucketList(dev.id, {S3BucketSummary{"b", std::nullopt}});
    EXPECT_FALSE(vm.ssoExpiredDataSource());
    EXPECT_FALSE(vm.connectionStatus().loginRequiredIds().contains(dev.id));
    EXPECT_NE(event("connection.sso_expired_cancel"), nullptr);
}

TEST_F(SsoExpiryTest, TheDiagnosticsEchoTheProfileSectionWithSecretsMaskedAndTheNewestCacheFiles) {
    // The section mixes cases on purpose: spaces inside the brackets, a \r\n end, both comment
    // signs, a blank line and an equals sign without spaces. The last header has two spaces
    // between its words and must not be taken for dev.
    writeFile(aws + "/config", "[default]\nregion = us-east-1\n"
                               "[ profile dev ]\r\n"
                               "sso_start_url = https://example.awsapps.com/start\n"
                               "# a comment\n\n"
                               "; kept as written\n"
                               "aws_secret_access_key = very-secret-value\n"
                               "aws_session_token=token-value\n"
                               "credential_process = /usr/bin/fetch --key x\n"
                               "region = eu-west-1\n"
                               "[profile  dev]\nregion = never-shown\n");
    for (int i = 0; i < 5; ++i) {
        const std::string file = aws + "/sso/cache/token" + std::to_string(i) + ".json";
        writeFile(file, "{\"accessToken\": \"cached-token-value\"}");
        // Explicit times give a certain order, as files written in quick succession could share
        // one. The age is 10 - i hours, so token4 is 6 hours old and token0 is 10, which makes
        // token4, token3 and token2 the three newest.
        std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() -
                                                   std::chrono::hours(10 - i));
    }
    // These two are newer than the tokens, yet neither may be counted: the suffix match is
    // case-sensitive.
    writeFile(aws + "/sso/cache/upper.JSON", "x");
    writeFile(aws + "/sso/cache/notes.txt", "x");

    const std::string text = SSODiagnostics::diagnosticsText("dev", aws);

    // Compares up to the first "- Found", since the lines after it carry modification times. The #
    // comment and the blank line are dropped, the ; line stays, and spacing around the equals sign
    // is evened out.
    EXPECT_EQ(text.substr(0, text.find("- Found")), "SSO Diagnostics for profile 'dev':\n"
                                                    "- ~/.aws/config found\n"
                                                    "  [Profile Section Found]\n"
                                                    "  sso_start_url = https://example.awsapps.com/start\n"
                                                    "  ; kept as written\n"
                                                    "  aws_secret_access_key = Masked\n"
                                                    "  aws_session_token = Masked\n"
                                                    "  credential_process = Masked\n"
                                                    "  region = eu-west-1\n"
                                                    "- ~/.aws/sso/cache directory found\n");
    EXPECT_NE(text.find("- Found 5 JSON cache files:\n  - token4.json (Modified: "), std::string::npos);
    EXPECT_NE(text.find("token2.json"), std::string::npos);
    EXPECT_EQ(text.find("token1.json"), std::string::npos) << "only the three newest";
    for (const char* secret : {"very-secret-value", "token-value", "fetch", "cached-token-value"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;

    // The connect flow writes the same text as the "SSO Diagnostics" step of the open attempt.
    S3ViewModel& vm = makeModel();
    {
        auto limits = vm.connectionStatus().timeLimits();
        // Shortens the connect step, so that this part of the test cannot wait long.
        limits.connectStep = std::chrono::milliseconds(200);
        vm.connectionStatus().setTimeLimitsForTesting(limits);
    }
    // The factory throws, so the connect fails without a service; the diagnostics step must be
    // logged all the same.
    vm.setServiceFactoryForTesting([](const S3Credentials&) -> std::shared_ptr<S3Service> {
        throw S3ServiceError::networkError("no service in this test");
    });
    log->startAttempt("SSO dev", "Amazon S3", std::nullopt, "eu-west-1");
    S3Credentials credentials;
    credentials.region = "eu-west-1";
    credentials.profileName = "dev";
    EXPECT_FALSE(await(vm.connect(credentials, std::nullopt, false)));
    ASSERT_NE(step("SSO Diagnostics"), nullptr);
    // The files have not changed since, so building the text again must give exactly what was
    // logged.
    EXPECT_EQ(*step("SSO Diagnostics")->details, SSODiagnostics::diagnosticsText("dev", aws));
}

TEST_F(SsoExpiryTest, MissingFilesBecomeTheirWarningLines) {
    // SetUp removed the folder, so both the config file and the cache directory are missing.
    EXPECT_EQ(SSODiagnostics::diagnosticsText("dev", aws),
              "SSO Diagnostics for profile 'dev':\n"
              "- ERROR: ~/.aws/config does NOT exist\n"
              "- WARNING: ~/.aws/sso/cache directory not found\n");
    // Now the config exists but holds another profile, which gives a different warning from a
    // missing file.
    writeFile(aws + "/config", "[profile prod]\nregion = eu-west-1\n");
    EXPECT_NE(SSODiagnostics::diagnosticsText("dev", aws)
                  .find("- WARNING: Profile 'dev' NOT found in ~/.aws/config\n"),
              std::string::npos);
}

} // namespace
