// End to end with the AWS command-line client v2: it writes a profile and its credentials file in
// the temporary home, and a profile connection then lists the local server's buckets with them.
#include "ConnectionManagementTestSupport.h"

#include "support/Process.h"

#include <filesystem>

using namespace ferrowyn;
using namespace ferrowyn::test;
using namespace ferrowyn::test::connections;

namespace {

// Debian's awscli package; the v1 client first on PATH is another program.
constexpr const char* awsCliV2 = "/usr/bin/aws";

// Runs one command to its end and gives its exit status with the captured output.
std::pair<int, std::string> runCli(std::vector<std::string> arguments) {
    Process::Options options;
    options.captureOutput = true;
    return Process::run(std::move(arguments), options);
}

class ConnectionManagementAwsCliTest : public ConnectionServerFixture {
protected:
    void SetUp() override {
        ConnectionServerFixture::SetUp();
        // A program at that path is not enough: its version output must also name major version 2,
        // or each test of the fixture is skipped.
        const auto [status, version] = runCli({awsCliV2, "--version"});
        if (status != 0 || version.find("aws-cli/2") == std::string::npos)
            GTEST_SKIP() << "the AWS CLI v2 is not installed at " << awsCliV2
                         << " (scripts/setup installs awscli)";
        aws = TempHome::current()->path() + "/.aws";
        // Clears any profile left in the temporary home, so what the connection reads was written
        // by this run.
        std::filesystem::remove_all(aws);
    }
    void TearDown() override {
        std::filesystem::remove_all(aws);
        ConnectionServerFixture::TearDown();
    }
    void configure(const std::string& key, const std::string& value) {
        const auto [status, output] =
            runCli({awsCliV2, "configure", "set", key, value, "--profile", "ferrowyn-e2e"});
        // The message names the key but not its value, because one of the values is the secret.
        ASSERT_EQ(status, 0) << "aws configure set " << key << " failed";
    }
    std::string aws;
};

TEST_F(ConnectionManagementAwsCliTest, AProfileWrittenByTheCliConnectsAndListsTheBuckets) {
    const std::string bucket = makeBucket(server(), "cli");
    configure("aws_access_key_id", server().accessKeyId());
    configure("aws_secret_access_key", server().secretAccessKey());
    configure("region", server().region());
    // Shows that the client wrote into the temporary home and not into another one.
    ASSERT_TRUE(std::filesystem::exists(aws + "/credentials"));

    S3ViewModel& vm = makeModel();
    // No key or secret is set here, only the profile's name. The connection can list the buckets
    // only if it takes the keys from the file the client wrote.
    S3Credentials credentials;
    credentials.region = server().region();
    credentials.endpoint = server().endpoint();
    credentials.profileName = "ferrowyn-e2e";
    log->startAttempt("CLI profile", "Custom S3-Compatible", server().endpoint(), server().region());

    ASSERT_TRUE(await(vm.addDataSource("CLI profile", credentials, std::nullopt, std::nullopt)));

    const auto& buckets = vm.buckets();
    // Looks for the one bucket made above and ignores others, as the server may hold more.
    EXPECT_TRUE(std::any_of(buckets.begin(), buckets.end(),
                            [&](const S3BucketSummary& b) { return b.name == bucket; }));
    // Naming a profile must not by itself make a connection count as SSO, although the log step
    // checked below carries that name.
    EXPECT_FALSE(vm.isSSODataSource(vm.dataSources().front()));
    EXPECT_FALSE(store->loadSecrets(vm.dataSources().front().id)) << "a profile connection keeps no secret";
    // The secret belongs in the client's file alone, so neither the settings file nor the
    // narration may hold it.
    EXPECT_FALSE(settingsFileHolds(server().secretAccessKey()));
    ASSERT_NE(step("SSO Diagnostics"), nullptr);
    EXPECT_NE(step("SSO Diagnostics")->details->find("[Profile Section Found]"), std::string::npos);
    EXPECT_EQ(allNarration().find(server().secretAccessKey()), std::string::npos);
}

} // namespace
