// The connection sheets as a user sees them. Every scene checks that no one-line text is cut off;
// with FERROWYN_SCREENSHOT_DIR set (scripts/screenshot-connections runs this under Xvfb) the pictures
// are kept for a look.

#include "FormTestSupport.h"

#include "app/connections/views/ConnectDialog.h"
#include "app/connections/views/ConnectView.h"
#include "app/connections/views/ConnectionQuickConnectSheet.h"
#include "services/GuiTestApplication.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace ferrowyn;
using namespace ferrowyn::test;
using ferrowyn::test::connections::RecordingAttemptLog;

namespace {

class ReadyActions : public ConnectionFormActions {
public:
    QCoro::Task<TestResult> testConnection(core::S3Credentials, std::string, QUuid,
                                           core::CancellationToken) override {
        co_return TestResult{true, "Connection successful. Found 3 buckets."};
    }
    QCoro::Task<bool> addDataSource(std::string, core::S3Credentials, std::optional<std::string>, std::string,
                                    QUuid, core::CancellationToken) override {
        co_return false;
    }
    QCoro::Task<bool> updateDataSource(DataSource, std::string, core::S3Credentials,
                                       std::optional<std::string>, std::string, QUuid,
                                       core::CancellationToken) override {
        co_return false;
    }
    std::optional<std::string> errorMessage() const override { return std::nullopt; }
    void setErrorMessage(std::optional<std::string>) override {}
    void setProviderName(std::string) override {}
};

// Labels on one line whose text does not fit the room they were given.
std::vector<std::string> clippedLabels(QWidget& window) {
    std::vector<std::string> clipped;
    for (auto* label : window.findChildren<QLabel*>()) {
        if (!label->isVisible() || label->wordWrap() || label->text().isEmpty() || !label->pixmap().isNull())
            continue;
        if (label->width() < label->minimumSizeHint().width())
            clipped.push_back(label->text().toStdString());
    }
    return clipped;
}

} // namespace

class ConnectionScreenshotTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        if (QIcon::fromTheme("dialog-information-symbolic").isNull())
            QIcon::setThemeName(QStringLiteral("Adwaita"));
    }
    void TearDown() override {
        QDir(QString::fromStdString(TempHome::current()->path() + "/.aws")).removeRecursively();
        GuiTest::TearDown();
    }
    // Shows the window, checks it and keeps its picture when asked to.
    void capture(QWidget& window, const char* name) {
        window.show();
        runEventLoop(100);
        EXPECT_EQ(clippedLabels(window), std::vector<std::string>{}) << name;
        const QImage picture = window.grab().toImage();
        EXPECT_FALSE(picture.isNull());
        if (const char* folder = std::getenv("FERROWYN_SCREENSHOT_DIR")) {
            EXPECT_TRUE(picture.save(QString::fromLocal8Bit(folder) + "/" + name + ".png"));
        }
    }
    ReadyActions actions;
    RecordingAttemptLog log;
};

TEST_F(ConnectionScreenshotTest, AddConnectionWithAccessKeys) {
    ConnectView form(actions, log);
    ConnectDialog dialog(form);
    dialog.show();
    form.setConnectionName("Production media");
    form.setAccessKeyId("AKIAIOSFODNN7EXAMPLE");
    form.setSecretAccessKey("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");
    form.setRegion("eu-west-1");
    form.setCanListBuckets(false);
    for (const char* bucket : {"media-originals ", "media-thumbnails ", "exports-2025 ", "backups "})
        form.setCurrentBucketInput(bucket);
    form.testConnection();
    ASSERT_TRUE(runEventLoopUntil([&] { return form.testResult().has_value(); }));
    capture(dialog, "connection-access-key");
}

TEST_F(ConnectionScreenshotTest, AddConnectionWithAnAWSProfileLoggingIn) {
    QDir().mkpath(QString::fromStdString(TempHome::current()->path() + "/.aws"));
    QFile config(QString::fromStdString(TempHome::current()->path() + "/.aws/config"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(
        "[profile analytics-sso]\nsso_start_url = https://example.awsapps.com/start\nregion = eu-central-1\n"
        "[profile production]\nregion = us-west-2\n");
    config.close();
    QTemporaryDir folder;
    QFile client(folder.filePath("aws"));
    ASSERT_TRUE(client.open(QIODevice::WriteOnly));
    client.write("#!/bin/sh\necho 'https://device.sso.eu-central-1.amazonaws.com/'\necho 'QRST-WXYZ'\nexec "
                 "sleep 60\n");
    client.close();
    client.setPermissions(QFile::ReadOwner | QFile::ExeOwner);

    ConnectView form(actions, log);
    form.setAWSCLICandidates({client.fileName()});
    form.setAuthMethod(AuthMethod::profile);
    ConnectDialog dialog(form);
    dialog.show();
    ASSERT_EQ(form.selectedProfileName(), "analytics-sso");
    dialog.findChild<QPushButton*>("ssoLoginButton")->click();
    ASSERT_TRUE(runEventLoopUntil([&] { return form.ssoVerificationCode() && form.ssoVerificationURL(); }));
    capture(dialog, "connection-aws-profile");
    form.cancelSSOLogin();
}

TEST_F(ConnectionScreenshotTest, AddCloudflareR2WithAValidationMessage) {
    ConnectView form(actions, log);
    ConnectDialog dialog(form);
    dialog.show();
    form.setSelectedProvider(S3ProviderType::cloudflareR2);
    form.setEndpoint("https://example.com");
    form.setAccessKeyId("3f2a9c0e5b7d41e8a6c2");
    form.setSecretAccessKey("secret");
    form.setCustomDomainURL("https://files.example.com");
    form.submit();
    ASSERT_TRUE(form.messageLine().has_value());
    capture(dialog, "connection-r2");
}

TEST_F(ConnectionScreenshotTest, EditAPlainHTTPConnection) {
    DataSource stored;
    stored.id = core::Uuid::random();
    stored.name = "Lab MinIO";
    stored.providerName = "MinIO";
    stored.credentials.accessKeyId = "minioadmin";
    stored.credentials.secretAccessKey = "minioadmin";
    stored.credentials.region = "us-east-1";
    stored.credentials.endpoint = "http://192.168.1.20:9000";
    ConnectView form(actions, log, stored);
    ConnectDialog dialog(form);
    capture(dialog, "connection-edit-http");
    EXPECT_TRUE(dialog.findChild<QWidget*>("httpWarning")->isVisible());
}

TEST_F(ConnectionScreenshotTest, AddAPlainHTTPEndpointWhileTypingAndAfterATest) {
    ConnectView form(actions, log);
    ConnectDialog dialog(form);
    dialog.show();
    QTest::keyClicks(dialog.findChild<QLineEdit*>("connectionNameField"), "Lab MinIO");
    form.setSelectedProvider(S3ProviderType::minIO);
    auto* endpoint = dialog.findChild<QLineEdit*>("endpointField");
    QTest::keyClicks(endpoint, "http://192.168.1.2");
    capture(dialog, "connection-typing-http");
    EXPECT_TRUE(dialog.findChild<QWidget*>("httpWarning")->isVisible());
    QTest::keyClicks(endpoint, "0:9000");
    QTest::keyClicks(dialog.findChild<QLineEdit*>("accessKeyField"), "minioadmin");
    QTest::keyClicks(dialog.findChild<QLineEdit*>("secretKeyField"), "minioadmin");
    form.testConnection();
    ASSERT_TRUE(runEventLoopUntil([&] { return form.testResult().has_value(); }));
    capture(dialog, "connection-http-tested");
}

TEST_F(ConnectionScreenshotTest, QuickConnectSheetHiddenAndRevealed) {
    DataSource shared;
    shared.id = core::Uuid::random();
    shared.name = "Team photos";
    shared.providerName = "Cloudflare R2";
    shared.credentials.accessKeyId = "3f2a9c0e5b7d41e8a6c2";
    shared.credentials.secretAccessKey = "screenshot-only-not-a-secret";
    shared.credentials.region = "auto";
    shared.credentials.endpoint = "https://acct.r2.cloudflarestorage.com";
    ConnectionQuickConnectSheet sheet(shared);
    capture(sheet, "quick-connect-hidden");
    sheet.revealCode();
    capture(sheet, "quick-connect");
}
