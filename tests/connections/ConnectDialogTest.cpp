/*
 * Drives the connection dialog as a user would, with key presses, clicks and pastes, and checks
 * what reaches the form, the attempt log, the settings file and the keyring. Each test builds a
 * ConnectView on the fixture's shared actions and log, then a ConnectDialog on that view, so the
 * dialog is destroyed before the form it refers to. Testing and connecting finish asynchronously,
 * so the tests run the event loop until a result or signal arrives before reading state. Stored
 * data is read back through the actions, the secret store and the raw settings file rather than
 * from the form.
 */
#include "FormTestSupport.h"

#include "app/connections/views/ConnectDialog.h"
#include "app/connections/views/ConnectView.h"
#include "services/GuiTestApplication.h"
#include "support/S3TestServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace ferrowyn;
using namespace ferrowyn::test;
using ferrowyn::test::connections::RecordingAttemptLog;
using ferrowyn::test::connections::StorageConnectionActions;

class ConnectDialogTest : public S3ServerTest {
protected:
    // A static member of the same name hides the base one, so the base setup has to be called
    // explicitly. The keyring session is started here, once per suite, before any test body uses
    // the keychain.
    static void SetUpTestSuite() {
        S3ServerTest::SetUpTestSuite();
        KeyringSession::ensureStarted();
    }
    // The keychain is opened under one service name shared by all the tests, so it is emptied here
    // to keep secrets from one test out of the next. A failed ASSERT in SetUp makes GoogleTest
    // skip the test body.
    void SetUp() override {
        ASSERT_NE(guiApplication(), nullptr);
        keychain->deleteAll();
    }
    // Runs after the test's local form and dialog are gone but before the fixture's members are
    // destroyed, so objects still queued for deletion go while the settings, actions and log
    // exist.
    void TearDown() override { flushDeferredDeletes(); }

    // Searches the whole widget tree below the parent by object name and type. ASSERT_NE cannot be
    // used in a function that returns a value, so a missing widget is recorded as a failure and
    // null is returned. Renaming an object in the dialog therefore breaks the tests here.
    template <typename T> T* child(QWidget& parent, const char* name) {
        auto* found = parent.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Picks an entry as a person would. QComboBox does not send activated when the index is set
    // from code, so it is emitted by hand for handlers that listen only to user choices. findText
    // gives -1 for an unknown title, and the ASSERT then leaves this helper, not the calling test.
    void choose(QComboBox* picker, const QString& title) {
        const int index = picker->findText(title);
        ASSERT_GE(index, 0) << title.toStdString();
        picker->setCurrentIndex(index);
        emit picker->activated(index);
    }
    // Fills a new connection to the test server through the widgets.
    void fillServerConnection(ConnectDialog& dialog, const std::string& secret) {
        // keyClicks inserts at the cursor and does not clear the field first, so this helper
        // expects empty fields.
        QTest::keyClicks(child<QLineEdit>(dialog, "connectionNameField"), "Local server");
        choose(child<QComboBox>(dialog, "providerPicker"), "Other");
        QTest::keyClicks(child<QLineEdit>(dialog, "endpointField"),
                         QString::fromStdString(server().endpoint()));
        QTest::keyClicks(child<QLineEdit>(dialog, "accessKeyField"),
                         QString::fromStdString(server().accessKeyId()));
        QTest::keyClicks(child<QLineEdit>(dialog, "secretKeyField"), QString::fromStdString(secret));
    }
    // Syncs first so the bytes are read after the settings are flushed. A file that cannot be
    // opened gives an empty array, in which nothing is found, so a check that a secret is absent
    // means more beside one that some expected text is present.
    QByteArray settingsFileBytes() {
        defaults.sync();
        QFile file(defaults.fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Builds a new store on the same keychain for each call, so the answer does not come from a
    // store object that the form has used.
    std::optional<StoredDataSourceSecrets> storedSecrets(const core::Uuid& id) {
        return DataSourceSecretStore(keychain).loadSecrets(id);
    }

    // Members are initialized in declaration order: path must precede defaults, and defaults and
    // keychain must precede actions. The running test's name is part of the path, so each test has
    // its own settings file.
    const QString path =
        QString::fromStdString(TempHome::current()->configHome() + "/Ferrowyn/" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".conf");
    UserDefaults defaults{path};
    std::shared_ptr<KeychainHelper> keychain = std::make_shared<KeychainHelper>(KeyringSession::testService);
    StorageConnectionActions actions{defaults, keychain};
    RecordingAttemptLog log;
};

TEST_F(ConnectDialogTest, TestThenConnectStoresTheConnectionWithItsSecretInTheKeyring) {
    ConnectView form(actions, log);
    ConnectDialog dialog(form);
    dialog.show();
    fillServerConnection(dialog, "wrong-secret");
    EXPECT_TRUE(child<QWidget>(dialog, "httpWarning")->isVisible()) << "a plain-HTTP endpoint";
    auto* test = child<QPushButton>(dialog, "testButton");
    ASSERT_TRUE(test->isEnabled());

    // A wrong secret: the test fails with the server's refusal.
    QTest::mouseClick(test, Qt::LeftButton);
    // Checked before the event loop runs again, while the request is still pending. After the wait
    // below, the label could already have changed back.
    EXPECT_EQ(test->text(), QStringLiteral("Testing\u2026"));
    ASSERT_TRUE(runEventLoopUntil([&] { return form.testResult().has_value(); }));
    EXPECT_FALSE(form.testResult()->success);
    auto* result = child<QLabel>(dialog, "testResult");
    EXPECT_TRUE(result->isVisible());
    EXPECT_FALSE(result->text().isEmpty());
    EXPECT_EQ(result->text().indexOf(QString::fromStdString(server().secretAccessKey())), -1);

    auto* secretField = child<QLineEdit>(dialog, "secretKeyField");
    // The right secret pasted with blanks around it, which the field drops.
    secretField->selectAll();
    // The selected wrong secret is replaced by the paste. The leading space and the trailing tab
    // and newline must not survive, or the signature made with the secret would be refused.
    QApplication::clipboard()->setText(" " + QString::fromStdString(server().secretAccessKey()) + "\t\n");
    QTest::keySequence(secretField, QKeySequence::Paste);
    EXPECT_EQ(form.secretAccessKey().toStdString(), server().secretAccessKey());
    QTest::mouseClick(test, Qt::LeftButton);
    // This wait depends on the first result being gone once the click returns. A leftover failure
    // would end it at once and fail the next check.
    ASSERT_TRUE(runEventLoopUntil([&] { return form.testResult().has_value(); }));
    EXPECT_TRUE(form.testResult()->success) << form.testResult()->message.toStdString();
    EXPECT_TRUE(result->text().startsWith("Connection successful"));

    // Attempts are logged in order: 0 is the refused test, 1 the successful one, and 2 will be the
    // real connect. Tests carry the "Test: " prefix, while the connect uses the bare name.
    ASSERT_EQ(log.attempts.size(), 2u);
    EXPECT_EQ(log.attempts[0].connectionName, "Test: Local server");
    EXPECT_EQ(log.attempts[0].success, false);
    EXPECT_EQ(log.attempts[1].success, true);
    EXPECT_EQ(log.attempts[1].endpoint, server().endpoint());

    // The spy must exist before the click, or an accepted signal sent early would be missed and
    // the wait would time out.
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QTest::mouseClick(child<QPushButton>(dialog, "connectButton"), Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] { return accepted.count() == 1; }));
    ASSERT_EQ(log.attempts.size(), 3u);
    EXPECT_EQ(log.attempts[2].connectionName, "Local server");
    EXPECT_EQ(log.steps(2), std::vector<std::string>{"Creating new connection"});
    EXPECT_EQ(log.attempts[2].success, true);
    EXPECT_EQ(actions.providerName, "Other");

    // What a fresh start reads: the connection, with its keys from the keyring.
    const auto loaded = actions.load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].name, "Local server");
    EXPECT_EQ(loaded[0].providerName, "Other");
    EXPECT_EQ(loaded[0].credentials.endpoint, server().endpoint());
    // No region was chosen in the widgets, so this is the value the form supplies by itself.
    EXPECT_EQ(loaded[0].credentials.region, "us-east-1");
    const auto secrets = storedSecrets(loaded[0].id);
    ASSERT_TRUE(secrets.has_value());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both values, and so the secret,
    // when it fails.
    EXPECT_TRUE(secrets->secretAccessKey == server().secretAccessKey()) << "the secret is in the keyring";
    const QByteArray file = settingsFileBytes();
    // Finding the name proves that the file was read and has content, which gives the absence
    // check after it its meaning.
    EXPECT_TRUE(file.contains("Local server"));
    EXPECT_FALSE(file.contains(QByteArray::fromStdString(server().secretAccessKey())))
        << "the settings file never holds the secret";
}

TEST_F(ConnectDialogTest, MessagesAppearWithoutMovingWhatThePersonClicksNext) {
    ConnectView form(actions, log);
    ConnectDialog dialog(form);
    dialog.show();
    QTest::keyClicks(child<QLineEdit>(dialog, "connectionNameField"), "Local server");
    choose(child<QComboBox>(dialog, "providerPicker"), "Other");
    // Qt applies layout changes through posted events, so the loop runs briefly before positions
    // are recorded. The provider is chosen earlier so that any change it makes to the layout
    // belongs to the baseline.
    runEventLoop(50);
    const char* clickable[] = {"endpointField", "accessKeyField", "secretKeyField", "regionPicker",
                               "loadAllBuckets", "testButton",    "connectButton"};
    // Maps each name to its rectangle in dialog coordinates, so moving the window makes no
    // difference, but a shift or resize of even one pixel makes two snapshots unequal.
    const auto places = [&] {
        std::map<std::string, QRect> at;
        for (const char* name : clickable) {
            auto* widget = child<QWidget>(dialog, name);
            at[name] = QRect(widget->mapTo(&dialog, QPoint(0, 0)), widget->size());
        }
        return at;
    };
    const auto before = places();
    // Typing a plain-HTTP endpoint brings its warning; testing brings the result; then the error line.
    auto* warning = child<QWidget>(dialog, "httpWarning");
    QTest::keyClicks(child<QLineEdit>(dialog, "endpointField"), QString::fromStdString(server().endpoint()));
    QTest::keyClicks(child<QLineEdit>(dialog, "accessKeyField"), QString::fromStdString(server().accessKeyId()));
    QTest::keyClicks(child<QLineEdit>(dialog, "secretKeyField"), "wrong-secret");
    runEventLoop(50);
    // Without this the comparison could pass simply because no warning had appeared.
    ASSERT_TRUE(warning->isVisible());
    EXPECT_EQ(places(), before) << "the plain-HTTP warning";
    QTest::mouseClick(child<QPushButton>(dialog, "testButton"), Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] { return form.testResult().has_value(); }));
    runEventLoop(50);
    ASSERT_TRUE(child<QLabel>(dialog, "testResult")->isVisible());
    EXPECT_EQ(places(), before) << "the test result";
    // The shown messages sit below everything that can be clicked.
    const int lowest = child<QWidget>(dialog, "connectButton")->mapTo(&dialog, QPoint(0, 0)).y();
    EXPECT_GT(child<QLabel>(dialog, "testResult")->mapTo(&dialog, QPoint(0, 0)).y(), lowest);
}

// With MinIO chosen and the endpoint empty, pressing connect must stop at validation: the message
// appears, no attempt is logged and the dialog stays open.
TEST_F(ConnectDialogTest, ConnectOnAnIncompleteFormOnlyShowsValidation) {
    ConnectView form(actions, log);
    ConnectDialog dialog(form);
    dialog.show();
    choose(child<QComboBox>(dialog, "providerPicker"), "MinIO");
    auto* message = child<QLabel>(dialog, "messageLine");
    EXPECT_FALSE(message->isVisible());
    EXPECT_FALSE(child<QPushButton>(dialog, "testButton")->isEnabled());
    // Return presses the default button.
    QTest::keyClick(child<QLineEdit>(dialog, "connectionNameField"), Qt::Key_Return);
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), "Endpoint is required for MinIO");
    EXPECT_TRUE(log.attempts.empty());
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(ConnectDialogTest, BucketFieldAddsChipsAndReturnDoesNotSubmit) {
    ConnectView form(actions, log);
    ConnectDialog dialog(form);
    dialog.show();
    auto* toggle = child<QCheckBox>(dialog, "loadAllBuckets");
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(form.canListBuckets());
    auto* input = child<QLineEdit>(dialog, "bucketInput");
    ASSERT_TRUE(input->isVisible());
    // A space or Return commits the typed name. "photos " adds photos, "logs" with Return adds
    // logs, and the second "photos " is dropped as a duplicate yet still clears the input, leaving
    // two names and two chips.
    QTest::keyClicks(input, "photos ");
    QTest::keyClicks(input, "logs");
    QTest::keyClick(input, Qt::Key_Return);
    QTest::keyClicks(input, "photos ");
    EXPECT_EQ(form.bucketNames(), (QStringList{"photos", "logs"}));
    EXPECT_EQ(input->text(), "");
    EXPECT_EQ(dialog.findChildren<QWidget*>("bucketChip").size(), 2);
    EXPECT_FALSE(form.shouldShowValidation()) << "Return in the bucket field adds, it does not connect";

    // An endpoint naming one bucket hides the list and locks the toggle.
    QTest::keyClicks(child<QLineEdit>(dialog, "endpointField"), "https://photos.s3.eu-west-1.amazonaws.com");
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_FALSE(input->isVisible());
    EXPECT_EQ(child<QLabel>(dialog, "singleBucketNote")->text(),
              "Endpoint restricted to single bucket: photos");
}

TEST_F(ConnectDialogTest, EditingKeepsTheSessionTokenInTheKeyring) {
    if (!server().isLocal())
        GTEST_SKIP() << "makes a role on the local server for temporary keys";
    // Temporary keys of an assumed role, with their session token.
    const std::string role = "form-edit-" + S3TestServer::uniqueBucketName("r");
    const std::string trust = R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow",)"
                              R"("Principal":{"AWS":"*"},"Action":"sts:AssumeRole"}]})";
    ASSERT_EQ(server()
                  .aws({"iam", "create-role", "--role-name", role, "--assume-role-policy-document", trust})
                  .first,
              0);
    // Assuming a role grants no permissions by itself, so the temporary keys can do only what this
    // policy allows.
    const std::string allowAll =
        R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"*","Resource":"*"}]})";
    ASSERT_EQ(server()
                  .aws({"iam", "put-role-policy", "--role-name", role, "--policy-name", "all",
                        "--policy-document", allowAll})
                  .first,
              0);
    const auto [status, output] = server().aws(
        {"sts", "assume-role", "--role-arn", "arn:aws:iam::123456789012:role/" + role, "--role-session-name",
         "form", "--query", "Credentials.[AccessKeyId,SecretAccessKey,SessionToken]", "--output", "text"});
    ASSERT_EQ(status, 0) << "sts assume-role failed";
    std::istringstream fields(output);
    core::S3Credentials temporary;
    std::string token;
    // The text output holds the three values on one line in the order of the query, and >> splits
    // them at whitespace. Changing the query order would mix up the keys.
    fields >> temporary.accessKeyId >> temporary.secretAccessKey >> token;
    temporary.sessionToken = token;
    temporary.region = server().region();
    temporary.endpoint = server().endpoint();
    DataSource stored;
    stored.id = core::Uuid::random();
    stored.name = "Temporary";
    stored.credentials = temporary;
    stored.providerName = "Other";
    // The connection is placed both in the in-memory list and in persistent storage, so the edit
    // starts from the state of an application that has already loaded it.
    actions.dataSources = {stored};
    DataSourcePersistence(defaults, DataSourceSecretStore(keychain))
        .save({stored}, StorageConnectionActions::key());

    // Passing the stored connection puts the form in edit mode, which the button text and window
    // title below confirm.
    ConnectView form(actions, log, stored);
    ConnectDialog dialog(form);
    dialog.show();
    EXPECT_EQ(child<QPushButton>(dialog, "connectButton")->text(), "Save");
    EXPECT_EQ(dialog.windowTitle(), "Edit connection");
    auto* name = child<QLineEdit>(dialog, "connectionNameField");
    name->selectAll();
    QTest::keyClicks(name, "Renamed");
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QTest::mouseClick(child<QPushButton>(dialog, "connectButton"), Qt::LeftButton);
    // Also stops on a local error, so a failed save ends the wait early and its message is printed
    // by the next line.
    ASSERT_TRUE(runEventLoopUntil([&] { return accepted.count() == 1 || form.localError().has_value(); }));
    ASSERT_EQ(accepted.count(), 1) << form.localError().value_or("").toStdString();
    EXPECT_EQ(log.steps(0), std::vector<std::string>{"Updating existing connection"});

    const auto loaded = actions.load();
    // One entry with the old id shows that the connection was updated in place, not added beside
    // the original.
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].id, stored.id);
    EXPECT_EQ(loaded[0].name, "Renamed");
    const auto secrets = storedSecrets(stored.id);
    ASSERT_TRUE(secrets.has_value());
    EXPECT_TRUE(secrets->sessionToken == token) << "the edit kept the session token";
    EXPECT_FALSE(settingsFileBytes().contains(QByteArray::fromStdString(token)));
}

TEST_F(ConnectDialogTest, TheCustomDomainFieldDropsBlanksAsThePersonTypesAndPastes) {
    ConnectView form(actions, log);
    ConnectDialog dialog(form);
    dialog.show();
    choose(child<QComboBox>(dialog, "providerPicker"), "Cloudflare R2");
    auto* field = child<QLineEdit>(dialog, "customDomainField");
    ASSERT_TRUE(field->isVisible());
    QTest::keyClicks(field, " https://files. example");
    EXPECT_EQ(field->text(), "https://files.example");
    // The pasted text mixes spaces, a tab and the Unicode line separator U+2028. Only
    // ".com/photos" remains and is appended, because end(false) puts the cursor last without
    // selecting anything.
    QApplication::clipboard()->setText(QStringLiteral(" .com/\tphotos \u2028"));
    field->end(false);
    field->paste();
    EXPECT_EQ(field->text(), "https://files.example.com/photos");
    EXPECT_EQ(form.customDomainURL(), "https://files.example.com/photos");
}
