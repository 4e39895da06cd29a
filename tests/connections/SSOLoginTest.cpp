/*
 * Runs the form's single-sign-on login against shell scripts that stand in for the AWS
 * command-line client. A script made by the fixture leaves its arguments, process id and
 * environment in files, and what it prints drives the URL and code that the form shows. The form
 * reports to a recording log, so a test can compare what the user sees, what was logged and
 * whether the process is gone. A login runs alongside the test, which starts it and then turns the
 * event loop until the state it needs is reached.
 */
#include "FormTestSupport.h"

#include "app/connections/views/ConnectDialog.h"
#include "app/connections/views/ConnectView.h"
#include "app/connections/SSOLoginRunner.h"
#include "services/GuiTestApplication.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

using namespace ferrowyn;
using namespace ferrowyn::test;
using ferrowyn::test::connections::RecordingAttemptLog;

namespace {

// Tests paste this into a single-quoted printf format in a shell script, so it must hold no single
// quote, and a percent sign or backslash would be interpreted by printf.
constexpr const char* deviceOutput =
    "Attempting to automatically open the SSO authorization page in your default browser.\n"
    "If the browser does not open, open the following URL:\n\n"
    "https://device.sso.us-east-1.amazonaws.com/\n\nThen enter the code:\n\nABCD-EFGH\n";

// Fills the form's interface with operations that finish at once and save nothing. No error ever
// comes from here, so the messages checked after a login come from the login itself.
class NoActions : public ConnectionFormActions {
public:
    QCoro::Task<TestResult> testConnection(core::S3Credentials, std::string, QUuid,
                                           core::CancellationToken) override {
        co_return TestResult{};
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

} // namespace

class SSOLoginTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(folder.isValid());
        QDir().mkpath(awsFolder());
        QFile config(awsFolder() + "/config");
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        // Only dev has an sso_start_url, which makes it the SSO profile. The two regions differ,
        // so the region in the log tells which profile was looked up.
        config.write("[profile dev]\nsso_start_url = https://example.awsapps.com/start\nregion = eu-west-1\n"
                     "[profile keys]\nregion = us-east-1\n");
    }
    void TearDown() override {
        // The form goes first, so that a login a test left running ends while the log and the
        // folders still exist.
        form.reset();
        QDir(awsFolder()).removeRecursively();
        GuiTest::TearDown();
    }
    static QString awsFolder() { return QString::fromStdString(TempHome::current()->path() + "/.aws"); }

    // A stand-in for the AWS command-line client: it notes its arguments, process id and
    // environment, then runs `body`.
    QString fakeClient(const std::string& body) {
        const QString path = folder.filePath("aws");
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Quoting "$@" makes printf write one line for each argument, so a split argument would
        // show as an extra line. The form ${NAME-unset} prints "unset" only for a missing
        // variable; one that is set but empty prints nothing. The notes are written before `body`
        // runs, so any output from `body` means that they are complete.
        const std::string text =
            "#!/bin/sh\n"
            "printf '%s\\n' \"$@\" > '" +
            folder.filePath("args").toStdString() +
            "'\n"
            "echo $$ > '" +
            folder.filePath("pid").toStdString() +
            "'\n"
            "echo \"secret=${AWS_SECRET_ACCESS_KEY-unset} pager=${AWS_PAGER-unset}\" > '" +
            folder.filePath("env").toStdString() + "'\n" + body;
        script.write(text.data(), static_cast<qint64>(text.size()));
        // The file is closed when the function returns, so the script is fully written before a
        // form runs it.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    // A missing file reads as an empty string, which toInt() turns into 0. Tests can therefore
    // poll for a process id above 0 before the script has written it.
    QString noted(const char* name) {
        QFile file(folder.filePath(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // The first candidate does not exist, so a login works only if the lookup goes on to the
    // second. A second call in the same test would destroy the earlier form.
    ConnectView& makeForm(const QString& client) {
        form = std::make_unique<ConnectView>(actions, log);
        form->setAWSCLICandidates({folder.filePath("missing/aws"), client});
        form->setAuthMethod(AuthMethod::profile);
        form->appear();
        return *form;
    }
    // Needs a form from makeForm(). The result must be checked, because the wait can also end with
    // the login still running.
    bool waitUntilIdle() {
        return runEventLoopUntil([&] { return !form->isLoggingInSSO(); });
    }

    QTemporaryDir folder;
    NoActions actions;
    RecordingAttemptLog log;
    // Declared last, so that it is destroyed before the log, the actions and the folder it works
    // with.
    std::unique_ptr<ConnectView> form;
};

TEST_F(SSOLoginTest, ASuccessfulLoginShowsItsCodeAndURLAndIsLogged) {
    // The client prints a second URL and code after 0.3 seconds. They must neither replace the
    // first pair nor add steps to the log.
    auto& f = makeForm(
        fakeClient(std::string("printf '") + deviceOutput +
                   "'\nsleep 0.3\necho 'https://other.awsapps.com/start/#/device WXYZ-1234'\nexit 0\n"));
    ASSERT_EQ(f.selectedProfileName(), "dev");
    ASSERT_TRUE(f.isSelectedProfileSSO());
    // A child gets its environment when it starts, so the variable must be set before the login.
    // It is removed straight after, so that it does not stay set for later tests.
    qputenv("AWS_SECRET_ACCESS_KEY", "must-not-reach-the-child");
    f.loginWithSSO("dev");
    qunsetenv("AWS_SECRET_ACCESS_KEY");
    EXPECT_TRUE(f.isLoggingInSSO());
    ASSERT_TRUE(
        runEventLoopUntil([&] { return f.ssoVerificationCode().has_value() || !f.isLoggingInSSO(); }));
    EXPECT_EQ(f.ssoVerificationURL().value_or(""), "https://device.sso.us-east-1.amazonaws.com/");
    EXPECT_EQ(f.ssoVerificationCode().value_or(""), "ABCD-EFGH");
    ASSERT_TRUE(waitUntilIdle());

    ASSERT_TRUE(f.testResult().has_value());
    EXPECT_TRUE(f.testResult()->success);
    EXPECT_EQ(f.testResult()->message, "SSO login succeeded.");
    EXPECT_FALSE(f.ssoVerificationURL().has_value());
    ASSERT_EQ(log.attempts.size(), 1u);
    const auto& attempt = log.attempts[0];
    EXPECT_EQ(attempt.connectionName, "SSO login: dev");
    EXPECT_EQ(attempt.provider, "AWS SSO");
    EXPECT_EQ(attempt.endpoint, std::nullopt);
    EXPECT_EQ(attempt.region, "eu-west-1");
    EXPECT_EQ(log.steps(0),
              (std::vector<std::string>{"Starting SSO login process", "Executing aws sso login command",
                                        "Received SSO verification URL", "Received SSO verification code",
                                        "SSO login succeeded"}));
    EXPECT_EQ(attempt.lines[2].details, "https://device.sso.us-east-1.amazonaws.com/")
        << "the first URL stays";
    EXPECT_EQ(attempt.success, true);
    EXPECT_EQ(attempt.finishCount, 1);
    EXPECT_EQ(noted("env"), "secret=unset pager=\n") << "no AWS secret in the child's environment";
}

TEST_F(SSOLoginTest, AFailedLoginReportsItsExitCodeAndOutput) {
    // The output holds text shaped like a code but in lower case, so no code step may appear in
    // the log.
    auto& f = makeForm(fakeClient("echo 'Error loading SSO token: abcd-efgh is not a code'\nexit 1\n"));
    // The form starts with dev selected, so the region logged below shows that the login uses the
    // profile it is given, not the selected one.
    f.loginWithSSO("keys");
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(f.localError().value_or(""), "SSO login failed. Exit code: 1");
    EXPECT_FALSE(f.testResult().has_value());
    ASSERT_EQ(log.attempts.size(), 1u);
    EXPECT_EQ(log.attempts[0].region, "us-east-1");
    EXPECT_EQ(log.steps(0), (std::vector<std::string>{"Starting SSO login process",
                                                      "Executing aws sso login command", "SSO login failed"}))
        << "a lower-case code is not recognised";
    EXPECT_EQ(log.attempts[0].lines.back().status, ConnectionAttemptLog::Status::error);
    EXPECT_EQ(log.attempts[0].lines.back().details,
              "Exit code: 1\nOutput: Error loading SSO token: abcd-efgh is not a code\n");
    EXPECT_EQ(log.attempts[0].success, false);
}

TEST_F(SSOLoginTest, CancelEndsTheClientAndFinishesTheAttemptOnce) {
    // exec replaces the shell with sleep under the same process id, so the noted id is that of the
    // process that has to end. Without it, ending the shell could leave sleep running.
    auto& f = makeForm(fakeClient(std::string("printf '") + deviceOutput + "'\nexec sleep 600\n"));
    ConnectDialog dialog(f);
    dialog.show();
    auto* login = dialog.findChild<QPushButton*>("ssoLoginButton");
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(login->isVisible());
    login->click();
    // The script notes its process id before it prints the code, so once the code has arrived the
    // id can be read without polling.
    ASSERT_TRUE(runEventLoopUntil([&] { return f.ssoVerificationCode().has_value(); }));
    EXPECT_EQ(login->text(), "Logging in...");
    EXPECT_FALSE(login->isEnabled());
    EXPECT_FALSE(dialog.findChild<QPushButton*>("connectButton")->isEnabled())
        << "no save while a login runs";
    EXPECT_EQ(dialog.findChild<QLabel*>("ssoCode")->text(), "ABCD-EFGH");
    EXPECT_TRUE(dialog.findChild<QWidget*>("ssoStatus")->isVisible());
    const pid_t pid = noted("pid").trimmed().toInt();
    ASSERT_GT(pid, 0);

    dialog.findChild<QPushButton*>("ssoCancelButton")->click();
    // The form is idle as soon as the click returns, while the process may take longer to go and
    // is waited for below.
    EXPECT_FALSE(f.isLoggingInSSO());
    EXPECT_EQ(f.localError().value_or(""), "SSO login cancelled");
    EXPECT_FALSE(dialog.findChild<QWidget*>("ssoStatus")->isVisible());
    // Signal 0 sends nothing and only asks whether the process exists. A process that has ended
    // but has not been reaped still counts as existing, so ESRCH shows that it was reaped too.
    ASSERT_TRUE(runEventLoopUntil([&] { return ::kill(pid, 0) == -1 && errno == ESRCH; }))
        << "the client ended";
    // Gives a late end-of-process event time to arrive; if it finished the attempt again,
    // finishCount would be 2.
    runEventLoop(100);
    ASSERT_EQ(log.attempts.size(), 1u);
    EXPECT_EQ(log.attempts[0].lines.back().step, "User cancelled SSO login");
    EXPECT_EQ(log.attempts[0].lines.back().status, ConnectionAttemptLog::Status::warning);
    EXPECT_EQ(log.attempts[0].finishCount, 1);
    EXPECT_TRUE(login->isEnabled()) << "a new login may start";
}

TEST_F(SSOLoginTest, AClientEndedBySignalCountsAsCancelled) {
    // The shell ends itself by signal, so there is no ordinary exit code to report.
    auto& f = makeForm(fakeClient("kill -TERM $$\n"));
    f.loginWithSSO("dev");
    ASSERT_TRUE(waitUntilIdle());
    // This message ends with a full stop and the one after the cancel button does not. The
    // comparisons are exact, so the two texts cannot be swapped.
    EXPECT_EQ(f.localError().value_or(""), "SSO login cancelled.");
    EXPECT_EQ(log.steps(0).back(), "SSO login cancelled");
    EXPECT_EQ(log.attempts[0].success, false);
}

TEST_F(SSOLoginTest, ClosingTheFormEndsTheClient) {
    auto& f = makeForm(fakeClient("exec sleep 600\n"));
    f.loginWithSSO("dev");
    // This client prints nothing, so its process id file is the only sign that it runs.
    ASSERT_TRUE(runEventLoopUntil([&] { return noted("pid").trimmed().toInt() > 0; }));
    const pid_t pid = noted("pid").trimmed().toInt();
    form.reset();
    // No event loop runs between the reset and this check, so destroying the form must itself end
    // the client and wait until it is gone.
    EXPECT_TRUE(::kill(pid, 0) == -1 && errno == ESRCH);
    ASSERT_EQ(log.attempts.size(), 1u);
    EXPECT_EQ(log.attempts[0].finishCount, 1);
    EXPECT_EQ(log.attempts[0].success, false);
}

TEST_F(SSOLoginTest, AProfileNameReachesTheClientAsOneArgument) {
    // A shell would split this name at its spaces and act on the semicolon, backquotes, dollar
    // sign and pipe. Passed as a single argument, it comes back unchanged on one line.
    const QString name = QStringLiteral("dev; rm -rf ~ $(id) `id` 'q\" * | x");
    auto& f = makeForm(fakeClient("exit 0\n"));
    f.loginWithSSO(name);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(noted("args"), "sso\nlogin\n--profile\n" + name + "\n");
    EXPECT_EQ(log.attempts[0].region, "n/a") << "a profile that is not listed";
}

TEST_F(SSOLoginTest, AClientThatCannotStartIsALaunchFailure) {
    const QString path = folder.filePath("broken-aws");
    QFile script(path);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/nonexistent/interpreter\n");
    // The form runs this file before the function returns, so it has to be closed here and not
    // left to the destructor. The file exists and is executable, so the lookup accepts it, and the
    // failure comes only at launch, from the missing interpreter.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    auto& f = makeForm(path);
    f.loginWithSSO("dev");
    ASSERT_TRUE(waitUntilIdle());
    // Only the start is compared, because the rest of the message is not fixed by the test.
    EXPECT_TRUE(f.localError().value_or("").startsWith("Failed to launch aws cli: "))
        << f.localError().value_or("").toStdString();
    EXPECT_EQ(log.steps(0).back(), "Failed to launch aws cli");
    EXPECT_EQ(log.attempts[0].finishCount, 1);
}

TEST(SSOLoginRunnerTest, TheClientIsLookedUpInTheCandidatesThenOnTheSearchPath) {
    QTemporaryDir folder;
    const QString candidate = folder.filePath("aws");
    QFile file(candidate);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Compares with the candidate and not with an empty result, because the machine running the
    // test may have a real client on its search path.
    EXPECT_NE(SSOLoginRunner::findAWSCLIPath({candidate}), std::optional<QString>(candidate))
        << "a file that is not executable is not a client";
    file.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_EQ(SSOLoginRunner::findAWSCLIPath({folder.filePath("none"), candidate}), candidate);
    EXPECT_TRUE(SSOLoginRunner::searchPath().startsWith("/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"));
}

TEST_F(SSOLoginTest, TheProfilePickerSearchesAndEscapeClosesTheSheetAndItsLogin) {
    auto& f = makeForm(fakeClient("exec sleep 600\n"));
    ConnectDialog dialog(f);
    dialog.show();
    auto* picker = dialog.findChild<QPushButton*>("profilePicker");
    ASSERT_NE(picker, nullptr);
    picker->click();
    auto* popover = dialog.findChild<QWidget*>("profilePickerPopover");
    ASSERT_NE(popover, nullptr);
    auto* list = popover->findChild<QListWidget*>("profileList");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "dev (SSO)");
    auto* search = popover->findChild<QLineEdit*>("profileSearch");
    // The spaces and capitals check that the search trims its text and ignores case: " KEY " still
    // finds "keys".
    QTest::keyClicks(search, " KEY ");
    EXPECT_EQ(list->count(), 1);
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_EQ(f.selectedProfileName(), "keys");
    EXPECT_FALSE(dialog.findChild<QPushButton*>("ssoLoginButton")->isVisible()) << "not an SSO profile";
    EXPECT_TRUE(dialog.findChild<QPushButton*>("testButton")->isVisible());

    // The picker left keys selected, so dev is chosen again before its login starts.
    f.setSelectedProfileName("dev");
    f.loginWithSSO("dev");
    ASSERT_TRUE(runEventLoopUntil([&] { return noted("pid").trimmed().toInt() > 0; }));
    const pid_t pid = noted("pid").trimmed().toInt();
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    // Escape must do the work of the cancel button as well: close the dialog once, leave the form
    // idle at once and log the login as cancelled by the user.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_FALSE(f.isLoggingInSSO());
    ASSERT_TRUE(runEventLoopUntil([&] { return ::kill(pid, 0) == -1 && errno == ESRCH; }))
        << "the client ended";
    EXPECT_EQ(log.attempts.back().lines.back().step, "User cancelled SSO login");
    EXPECT_EQ(log.attempts.back().finishCount, 1);
}
