// A credential_process that fails says why in its own words; the person sees those words where the
// connection's failure is shown, and no log, stored record or analytics event keeps them.

#include "ConnectionManagementTestSupport.h"

#include "app/connections/SSOLoginRunner.h"
#include "app/services/NotificationItem.h"
#include "app/services/NotificationManager.h"
#include "core/ProfileCredentialsProvider.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace ferrowyn::test::connections {
namespace {

constexpr const char* helperWords = "role arn:aws:iam::123456789012:role/x refused hw-7f3a";

class CredentialHelperFailureTest : public ConnectionServerFixture {
protected:
    void SetUp() override {
        ConnectionServerFixture::SetUp();
        const std::string home = std::getenv("HOME");
        const std::string script = home + "/refusing-helper.sh";
        std::ofstream(script) << "#!/bin/sh\necho '" << helperWords << "' >&2\nexit 3\n";
        ::chmod(script.c_str(), 0700);
        std::filesystem::create_directories(home + "/.aws");
        configPath = home + "/.aws/config";
        std::ifstream existing(configPath);
        previousConfig.assign(std::istreambuf_iterator<char>(existing), {});
        std::ofstream(configPath, std::ios::app)
            << "\n[profile refusing-helper]\ncredential_process = " << script << "\n";
    }
    // The AWS command-line client of the server fixture reads the same file.
    void TearDown() override {
        std::ofstream(configPath, std::ios::trunc) << previousConfig;
        ConnectionServerFixture::TearDown();
    }

    std::string configPath;
    std::string previousConfig;

    S3Credentials helperCredentials() {
        S3Credentials credentials = credentialsFor(server());
        credentials.accessKeyId.clear();
        credentials.secretAccessKey.clear();
        credentials.profileName = "refusing-helper";
        return credentials;
    }

    // Neither the connection log (as kept and as stored) nor any analytics event holds the words.
    void expectKeptNowhere() {
        EXPECT_EQ(allNarration().find("hw-7f3a"), std::string::npos);
        for (const auto& attempt : log->attempts()) {
            for (const auto& request : attempt.requests) {
                EXPECT_EQ(request.errorMessage.value_or("").find("hw-7f3a"), std::string::npos);
            }
        }
        logDefaults->sync();
        QFile stored(settingsPath + QStringLiteral(".log"));
        if (stored.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(stored.readAll().contains("hw-7f3a"));
        }
        for (const auto& e : events) {
            for (const auto& [key, value] : e.properties) {
                if (const auto* text = value.get<std::string>()) {
                    EXPECT_EQ(text->find("hw-7f3a"), std::string::npos) << e.name << " " << key;
                }
            }
        }
    }
};

TEST_F(CredentialHelperFailureTest, TheSaveFormAndTheToastShowWhatTheHelperSaid) {
    S3ViewModel& vm = makeModel();
    log->startAttempt("Helper", "Custom S3-Compatible", server().endpoint(), server().region());

    EXPECT_FALSE(
        await(vm.addDataSource("Helper", helperCredentials(), std::nullopt, "Custom S3-Compatible")));

    ASSERT_TRUE(vm.errorMessage());
    EXPECT_NE(vm.errorMessage()->find(helperWords), std::string::npos) << *vm.errorMessage();
    bool toastSays = false;
    for (const NotificationItem& item : vm.notificationManager()->notifications())
        toastSays |= item.message.value_or(QString()).contains(QString::fromLatin1(helperWords));
    EXPECT_TRUE(toastSays);
    expectKeptNowhere();
}

TEST_F(CredentialHelperFailureTest, TheConnectionsIssueShowsWhatTheHelperSaid) {
    const DataSource helper = dataSource("Helper", helperCredentials());
    S3ViewModel& vm = makeModel();
    vm.setDataSourcesForTesting(std::vector<DataSource>{helper});
    log->startAttempt("Helper", "Custom S3-Compatible", server().endpoint(), server().region());

    await(vm.switchDataSource(helper, std::nullopt));

    const auto resolution = vm.bucketLoadErrorResolution(helper.id);
    ASSERT_TRUE(resolution);
    EXPECT_EQ(resolution->message.find("hw-7f3a"), std::string::npos) << "the classified message stays";
    EXPECT_NE(resolution->shownMessage().find(helperWords), std::string::npos);
    EXPECT_NE(vm.errorMessage().value_or("").find(helperWords), std::string::npos);
    expectKeptNowhere();
}

// The child that runs the command-line client's single-sign-on login gets exactly what a
// credential_process gets: no variable that may hold a secret, whatever its name.
TEST(SSOLoginEnvironmentTest, TheLoginGetsTheEnvironmentACredentialProcessGets) {
    const std::vector<std::pair<const char*, const char*>> set{
        {"AWS_CREDENTIAL_EXPIRATION", "x"}, {"GITHUB_TOKEN", "x"},      {"db_password", "x"},
        {"MY_CREDENTIALS_FILE", "x"},       {"VAULT_SECRET_PATH", "x"}, {"FERROWYN_PLAIN_SETTING", "kept"}};
    for (const auto& [name, value] : set)
        qputenv(name, value);
    const QProcessEnvironment login = SSOLoginRunner::childEnvironment();
    std::set<std::string> helperNames;
    for (const std::string& entry : core::secretFreeEnvironment())
        helperNames.insert(entry.substr(0, entry.find('=')));
    for (const auto& [name, value] : set)
        qunsetenv(name);

    for (const QString& name : login.keys()) {
        EXPECT_FALSE(core::isSecretEnvironmentName(name.toStdString())) << name.toStdString();
        // Only the search path and the pager are the login's own.
        if (name != QLatin1String("PATH") && name != QLatin1String("AWS_PAGER")) {
            EXPECT_TRUE(helperNames.contains(name.toStdString())) << name.toStdString();
        }
    }
    for (const std::string& name : helperNames)
        EXPECT_TRUE(login.contains(QString::fromStdString(name))) << name;
    EXPECT_EQ(login.value(QStringLiteral("FERROWYN_PLAIN_SETTING")), QStringLiteral("kept"));
    EXPECT_FALSE(login.contains(QStringLiteral("GITHUB_TOKEN")));
    EXPECT_FALSE(login.contains(QStringLiteral("AWS_CREDENTIAL_EXPIRATION")));
}

} // namespace
} // namespace ferrowyn::test::connections
