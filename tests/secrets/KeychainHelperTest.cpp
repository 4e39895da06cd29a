#include "app/services/KeychainHelper.h"
#include "app/services/ApplicationIdentity.h"
#include "support/KeyringSession.h"

#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <QCoreApplication>

using ferrowyn::KeychainHelper;
using ferrowyn::test::KeyringSession;

class KeychainHelperTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { KeyringSession::ensureStarted(); }
    void SetUp() override {
        helper.deleteAll();
        other.deleteAll();
    }
    KeychainHelper helper{KeyringSession::testService};
    KeychainHelper other{std::string(KeyringSession::testService) + ".other"};
};

TEST_F(KeychainHelperTest, SavesReplacesReadsAndDeletes) {
    EXPECT_EQ(helper.read("a"), std::nullopt);
    helper.save("a", "first");
    helper.save("a", "second \xE2\x9C\x93"); // an existing item takes the new value
    EXPECT_EQ(helper.read("a"), "second \xE2\x9C\x93");
    helper.remove("a");
    EXPECT_EQ(helper.read("a"), std::nullopt);
    EXPECT_NO_THROW(helper.remove("a"));
    EXPECT_NO_THROW(helper.deleteAll());
}

TEST_F(KeychainHelperTest, UpdateNeedsAnExistingItem) {
    try {
        helper.update("missing", "x");
        FAIL() << "update created an item";
    } catch (const KeychainHelper::KeychainError& e) {
        EXPECT_EQ(e.kind(), KeychainHelper::KeychainError::Kind::unknown);
        EXPECT_EQ(e.status(), KeychainHelper::statusItemNotFound);
    }
    EXPECT_EQ(helper.read("missing"), std::nullopt);
    helper.save("present", "1");
    helper.update("present", "2");
    EXPECT_EQ(helper.read("present"), "2");
}

TEST_F(KeychainHelperTest, RejectsTextThatIsNotUtf8) {
    try {
        helper.save("bad", "\xFF\xFE");
        FAIL();
    } catch (const KeychainHelper::KeychainError& e) {
        EXPECT_EQ(e.status(), KeychainHelper::statusInvalidParameter);
    }
}

TEST_F(KeychainHelperTest, ReadingDataThatIsNotUtf8Fails) {
    // Written past the helper, as another program could.
    static const SecretSchema schema = {"dev.ferrowyn.GenericPassword",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    SecretValue* value = secret_value_new("\xC3\x28", 2, "application/octet-stream");
    ASSERT_TRUE(secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "bad", value, nullptr,
                                                  nullptr, "service", KeyringSession::testService, "account",
                                                  "binary", nullptr));
    secret_value_unref(value);
    try {
        helper.read("binary");
        FAIL();
    } catch (const KeychainHelper::KeychainError& e) {
        EXPECT_EQ(e.status(), KeychainHelper::statusDecodeFailure);
    }
}

TEST_F(KeychainHelperTest, ServicesAreSeparate) {
    helper.save("k1", "mine");
    helper.save("k2", "mine too");
    other.save("k1", "theirs");
    EXPECT_EQ(other.read("k1"), "theirs");
    helper.deleteAll();
    EXPECT_EQ(helper.read("k1"), std::nullopt);
    EXPECT_EQ(helper.read("k2"), std::nullopt);
    EXPECT_EQ(other.read("k1"), "theirs");
}

// Saved secrets stay reachable: the service name is the fixed identifier, whatever domain the
// application sets, before or after the helper is first used.
TEST(KeychainHelperServiceTest, TheSharedServiceNeverFollowsTheOrganisationDomain) {
    int argc = 1;
    char name[] = "keychain-test";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationDomain(QStringLiteral("first.example"));
    EXPECT_EQ(KeychainHelper::shared().service(), "dev.ferrowyn.Ferrowyn");
    QCoreApplication::setOrganizationDomain(QStringLiteral("second.example"));
    EXPECT_EQ(KeychainHelper::shared().service(), ferrowyn::applicationIdentifier);
    EXPECT_EQ(&KeychainHelper::shared(), &KeychainHelper::shared());
}
