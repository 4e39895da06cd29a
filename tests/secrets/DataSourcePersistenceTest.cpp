#include "app/model/DataSourcePersistence.h"
#include "ObservedKeychain.h"
#include "app/services/UserDefaults.h"
#include "core/JsonCoding.h"
#include "support/KeyringSession.h"
#include "support/TempHome.h"

#include <QFile>

#include <gtest/gtest.h>

using ferrowyn::DataSource;
using ferrowyn::DataSourcePersistence;
using ferrowyn::DataSourceSecretStore;
using ferrowyn::DataSourceSecretStoreError;
using ferrowyn::KeychainHelper;
using ferrowyn::LegacySecretField;
using ferrowyn::S3Credentials;
using ferrowyn::StoredDataSourceSecrets;
using ferrowyn::UserDefaults;
using ferrowyn::core::Uuid;
using ferrowyn::core::json::DecodingError;
using ferrowyn::core::json::Json;
using ferrowyn::test::KeyringSession;
using ferrowyn::test::ObservedKeychain;
using ferrowyn::test::TempHome;
using Clock = std::chrono::system_clock;

namespace {

// Secret values the defaults file must never hold.
const std::string accessKey = "AKIATESTSECRETKEYID01";
const std::string secretKey = "test/secret+access+key/value0123456789";
const std::string token = "test-session-token-FwoGZXIvYXdzEJr";

DataSource connection(std::string name, S3Credentials c) {
    DataSource d;
    d.id = Uuid::random();
    d.name = std::move(name);
    d.credentials = std::move(c);
    d.providerName = "Amazon S3";
    d.lastConnected = Clock::time_point(std::chrono::seconds(1'700'000'000));
    return d;
}

S3Credentials keys(std::string accessKeyId, std::string secret,
                   std::optional<std::string> sessionToken = {}) {
    S3Credentials c;
    c.accessKeyId = std::move(accessKeyId);
    c.secretAccessKey = std::move(secret);
    c.sessionToken = std::move(sessionToken);
    c.region = "eu-west-1";
    c.endpoint = "https://s3.eu-west-1.amazonaws.com";
    c.bucketNames = std::vector<std::string>{"photos"};
    return c;
}

S3Credentials profile(std::string name) {
    S3Credentials c = keys("", "");
    c.profileName = std::move(name);
    return c;
}

template <typename Error> bool holds(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

class DataSourcePersistenceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { KeyringSession::ensureStarted(); }
    void SetUp() override {
        keychain->deleteAll();
        keychain->resetCounts();
    }

    // The file as it is on disk.
    QByteArray fileBytes() {
        defaults.sync();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
    bool fileHolds(const std::string& text) { return fileBytes().contains(QByteArray::fromStdString(text)); }
    Json storedJson(const QString& key) {
        auto data = defaults.data(key);
        return data ? Json::parse(data->toStdString()) : Json();
    }
    // What another version of the application wrote: the records as they were, secrets included.
    void storeRaw(const QString& key, const std::vector<DataSource>& list) {
        Json array = Json::array();
        for (const auto& d : list)
            array.push_back(toJson(d));
        defaults.setText(key, QString::fromStdString(array.dump()));
    }
    std::optional<StoredDataSourceSecrets> secretsOf(const Uuid& id) { return store.loadSecrets(id); }
    // Compared without printing the values.
    bool sameSecrets(const Uuid& id, const StoredDataSourceSecrets& expected) {
        const auto stored = store.loadSecrets(id);
        return stored && *stored == expected;
    }

    // A file of its own per test: QSettings caches files by path within the process.
    const QString path =
        QString::fromStdString(TempHome::current()->configHome() + "/Ferrowyn/" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".conf");
    UserDefaults defaults{path};
    std::shared_ptr<ObservedKeychain> keychain =
        std::make_shared<ObservedKeychain>(KeyringSession::testService);
    DataSourceSecretStore store{keychain};
    DataSourcePersistence persistence{defaults, store};
    const QString key = DataSourcePersistence::storageKey(std::nullopt);
};

TEST_F(DataSourcePersistenceTest, StorageKeys) {
    const auto id = Uuid::parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
    EXPECT_EQ(DataSourcePersistence::storageKey(std::nullopt), "SavedDataSources");
    EXPECT_EQ(DataSourcePersistence::storageKey(id), "SavedDataSources_0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");
}

TEST_F(DataSourcePersistenceTest, SecretsGoToTheKeychainAndNeverToTheDefaultsFile) {
    const DataSource withToken = connection("Production", keys(accessKey, secretKey, token));
    persistence.save({withToken}, key);

    const Json stored = storedJson(key);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["credentials"]["accessKeyId"], "");
    EXPECT_EQ(stored[0]["credentials"]["secretAccessKey"], "");
    EXPECT_FALSE(stored[0]["credentials"].contains("sessionToken"));
    EXPECT_EQ(stored[0]["credentials"]["region"], "eu-west-1");
    EXPECT_TRUE(sameSecrets(withToken.id, {accessKey, secretKey, token}));

    EXPECT_TRUE(fileHolds("Production")); // the list is in the file
    for (const auto& secret : {accessKey, secretKey, token})
        EXPECT_FALSE(fileHolds(secret)) << "a secret reached the defaults file";

    // Read back from the file by a fresh instance, secrets joined from the keychain.
    UserDefaults reopened(path);
    const auto loaded = DataSourcePersistence(reopened, store).load(key);
    ASSERT_EQ(loaded.dataSources.size(), 1u);
    EXPECT_TRUE(loaded.dataSources[0] == withToken);
    EXPECT_FALSE(loaded.secretFailure);
    EXPECT_FALSE(loaded.unreadable);
}

TEST_F(DataSourcePersistenceTest, ReplacedAndDeletedSecretsFollowTheList) {
    DataSource d = connection("Staging", keys(accessKey, secretKey));
    const DataSource other = connection("Other", keys("AKIAOTHER", "other-secret"));
    persistence.save({d, other}, key);
    d.credentials.secretAccessKey = "rotated-" + secretKey;
    persistence.save({d, other}, key);
    EXPECT_TRUE(sameSecrets(d.id, {accessKey, "rotated-" + secretKey, std::nullopt}));

    persistence.remove({d.id}, {d, other}, key);
    EXPECT_EQ(secretsOf(d.id), std::nullopt);
    const auto loaded = persistence.load(key);
    ASSERT_EQ(loaded.dataSources.size(), 1u);
    EXPECT_TRUE(loaded.dataSources[0] == other);
    EXPECT_FALSE(fileHolds(secretKey));
}

TEST_F(DataSourcePersistenceTest, IncompleteCredentialsLeaveListAndRegistryUnchanged) {
    const DataSource good = connection("Good", keys(accessKey, secretKey));
    persistence.save({good}, key);
    const auto listBefore = defaults.data(key);
    const auto registryBefore = keychain->KeychainHelper::read(DataSourceSecretStore::defaultRegistryKey);

    const DataSource noSecret = connection("Half", keys("AKIAHALF", ""));
    EXPECT_THROW(persistence.save({good, noSecret}, key), DataSourceSecretStoreError);
    EXPECT_EQ(defaults.data(key), listBefore);
    EXPECT_TRUE(keychain->KeychainHelper::read(DataSourceSecretStore::defaultRegistryKey) == registryBefore);
}

TEST_F(DataSourcePersistenceTest, EmptyListIsStoredWithoutTouchingTheKeychain) {
    persistence.save({}, key);
    EXPECT_EQ(defaults.data(key), QByteArray("[]"));
    EXPECT_EQ(keychain->calls(), 0);
}

TEST_F(DataSourcePersistenceTest, KeyringThatRefusesAWriteLeavesTheListUnchanged) {
    const DataSource first = connection("First", keys(accessKey, secretKey));
    persistence.save({first}, key);
    const auto before = defaults.data(key);

    keychain->refuseSaves = true;
    const DataSource second = connection("Second", keys("AKIASECOND", "second-secret"));
    try {
        persistence.save({first, second}, key);
        FAIL() << "the save reported success";
    } catch (const KeychainHelper::KeychainError& e) {
        EXPECT_EQ(e.status(), ObservedKeychain::refusedStatus);
    }
    EXPECT_EQ(defaults.data(key), before);
    EXPECT_FALSE(fileHolds("Second"));
    EXPECT_FALSE(fileHolds("second-secret"));
}

TEST_F(DataSourcePersistenceTest, KeyringThatRefusesARemovalKeepsTheConnection) {
    const DataSource first = connection("First", keys(accessKey, secretKey));
    const DataSource second = connection("Second", keys("AKIASECOND", "second-secret"));
    persistence.save({first, second}, key);

    keychain->refuseSaves = true;
    EXPECT_THROW(persistence.remove({second.id}, {first, second}, key), KeychainHelper::KeychainError);
    EXPECT_EQ(persistence.load(key).dataSources.size(), 2u);
}

TEST_F(DataSourcePersistenceTest, ProfileConnectionsKeepNoSecrets) {
    DataSource viaProfile = connection("Profile", profile("work"));
    viaProfile.credentials.accessKeyId = accessKey; // leftovers from before the switch to a profile
    viaProfile.credentials.secretAccessKey = secretKey;
    persistence.save({viaProfile}, key);
    EXPECT_EQ(secretsOf(viaProfile.id), std::nullopt);

    storeRaw(key, {viaProfile}); // an older list that still holds the keys
    const auto loaded = persistence.load(key);
    ASSERT_EQ(loaded.dataSources.size(), 1u);
    const S3Credentials& c = loaded.dataSources[0].credentials;
    EXPECT_TRUE(c.accessKeyId.empty() && c.secretAccessKey.empty() && !c.sessionToken);
    EXPECT_EQ(c.profileName, "work");
}

TEST_F(DataSourcePersistenceTest, MigrationMovesSecretsOutOfEveryStoredList) {
    const QString workspaceKey = DataSourcePersistence::storageKey(Uuid::random());
    const DataSource old = connection("Old", keys(accessKey, secretKey, token));
    const DataSource inWorkspace = connection("Workspace", keys("AKIAWORKSPACE", "workspace-secret"));
    const DataSource legacyOnly = connection("Legacy", keys("", ""));
    storeRaw(key, {old});
    storeRaw(workspaceKey, {inWorkspace, legacyOnly});
    keychain->KeychainHelper::save(
        DataSourceSecretStore::legacyAccount(legacyOnly.id, LegacySecretField::accessKeyId), "AKIALEGACY");
    keychain->KeychainHelper::save(
        DataSourceSecretStore::legacyAccount(legacyOnly.id, LegacySecretField::secretAccessKey),
        "legacy-secret");
    ASSERT_TRUE(fileHolds(secretKey));

    persistence.migrateLegacyCredentials();

    for (const auto& secret : {accessKey, secretKey, token, std::string("workspace-secret")})
        EXPECT_FALSE(fileHolds(secret)) << "a secret stayed in the defaults file";
    EXPECT_EQ(storedJson(key)[0]["credentials"]["accessKeyId"], "");
    EXPECT_TRUE(sameSecrets(old.id, {accessKey, secretKey, token}));
    EXPECT_TRUE(sameSecrets(inWorkspace.id, {"AKIAWORKSPACE", "workspace-secret", std::nullopt}));
    EXPECT_TRUE(sameSecrets(legacyOnly.id, {"AKIALEGACY", "legacy-secret", std::nullopt}));
    EXPECT_FALSE(keychain->KeychainHelper::read(
        DataSourceSecretStore::legacyAccount(legacyOnly.id, LegacySecretField::accessKeyId)));

    keychain->resetCounts();
    persistence.migrateLegacyCredentials(); // once migrated, it only reads
    EXPECT_EQ(keychain->saves + keychain->removes, 0);
}

TEST_F(DataSourcePersistenceTest, MigrationTakesTheListWithoutSuffixFirst) {
    // The same connection in both lists with different keys: the workspace's list, migrated last, wins.
    DataSource shared = connection("Shared", keys("AKIAOLDLIST", "old-list-secret"));
    storeRaw(key, {shared});
    shared.credentials = keys("AKIANEWLIST", "new-list-secret");
    storeRaw(DataSourcePersistence::storageKey(Uuid::random()), {shared});
    persistence.migrateLegacyCredentials();
    EXPECT_TRUE(sameSecrets(shared.id, {"AKIANEWLIST", "new-list-secret", std::nullopt}));
}

TEST_F(DataSourcePersistenceTest, OneFailingListDoesNotStopTheOthers) {
    // In key order: the list without suffix, then the half list, then the broken one.
    const QString halfKey =
        DataSourcePersistence::storageKey(Uuid::parse("11111111-1111-4111-8111-111111111111"));
    const QString brokenKey =
        DataSourcePersistence::storageKey(Uuid::parse("22222222-2222-4222-8222-222222222222"));
    const DataSource half = connection("Half", keys("AKIAHALF", ""));
    const DataSource fine = connection("Fine", keys(accessKey, secretKey));
    storeRaw(halfKey, {half});
    defaults.setText(brokenKey, "[{\"id\": ");
    storeRaw(key, {fine});

    try {
        persistence.migrateLegacyCredentials();
        FAIL() << "migration reported success";
    } catch (const DataSourceSecretStoreError& e) { // the first failure; the broken list's is dropped
        EXPECT_EQ(e.kind(), DataSourceSecretStoreError::Kind::incompleteCredentials);
    }
    EXPECT_TRUE(sameSecrets(fine.id, {accessKey, secretKey, std::nullopt}));
    EXPECT_FALSE(fileHolds(secretKey));
    EXPECT_EQ(storedJson(halfKey)[0]["credentials"]["accessKeyId"], "AKIAHALF"); // kept as it was

    const auto loaded = persistence.load(halfKey);
    ASSERT_EQ(loaded.dataSources.size(), 1u);
    EXPECT_EQ(loaded.dataSources[0].credentials.accessKeyId, "AKIAHALF");
}

TEST_F(DataSourcePersistenceTest, FirstSecretFailureIsReportedAndConnectionsAreKept) {
    const DataSource first = connection("First", keys("", ""));
    const DataSource second = connection("Second", keys("", ""));
    // First: a lone legacy token (incomplete). Second: the keyring refuses its legacy read.
    keychain->KeychainHelper::save(
        DataSourceSecretStore::legacyAccount(first.id, LegacySecretField::sessionToken), "T");
    keychain->refusedReads.insert(
        DataSourceSecretStore::legacyAccount(second.id, LegacySecretField::accessKeyId));
    persistence.save({first, second}, key);

    const auto loaded = persistence.load(key);
    ASSERT_EQ(loaded.dataSources.size(), 2u);
    EXPECT_EQ(loaded.dataSources[0].credentials.accessKeyId, "");
    EXPECT_EQ(loaded.dataSources[1].credentials.accessKeyId, "");
    ASSERT_TRUE(loaded.secretFailure);
    EXPECT_TRUE(holds<DataSourceSecretStoreError>(loaded.secretFailure));
}

TEST_F(DataSourcePersistenceTest, AbsentListLoadsEmpty) {
    const auto loaded = persistence.load(key);
    EXPECT_TRUE(loaded.dataSources.empty());
    EXPECT_FALSE(loaded.secretFailure);
    EXPECT_FALSE(loaded.unreadable);
    EXPECT_NO_THROW(persistence.migrateLegacyCredentials());
}

// A list that cannot be read is kept under a backup key, reported, and never wiped by the next save.
TEST_F(DataSourcePersistenceTest, UnreadableListIsKeptReportedAndSurvivesTheNextSave) {
    const DataSource readable = connection("Readable", keys("", ""));
    Json records = Json::array({toJson(readable), Json{{"id", "damaged"}, {"name", "Lost"}}});
    const QString raw = QString::fromStdString(records.dump());
    defaults.setText(key, raw);

    const auto loaded = persistence.load(key);
    ASSERT_EQ(loaded.dataSources.size(), 1u); // what can be read is loaded
    EXPECT_TRUE(loaded.dataSources[0] == readable);
    ASSERT_TRUE(loaded.unreadable);
    EXPECT_EQ(loaded.unreadable->key, key);
    EXPECT_TRUE(loaded.unreadable->backupKey.startsWith("Unreadable.SavedDataSources."));
    EXPECT_FALSE(loaded.unreadable->reason.empty());
    EXPECT_EQ(defaults.text(loaded.unreadable->backupKey), raw);

    // Loading again does not pile up backups.
    EXPECT_EQ(persistence.load(key).unreadable->backupKey, loaded.unreadable->backupKey);

    const DataSource added = connection("Added", keys(accessKey, secretKey));
    persistence.save({loaded.dataSources[0], added}, key);
    EXPECT_EQ(defaults.text(loaded.unreadable->backupKey), raw); // the damaged record is still there
    EXPECT_TRUE(fileHolds("Lost"));
    EXPECT_FALSE(persistence.load(key).unreadable);
    EXPECT_EQ(persistence.load(key).dataSources.size(), 2u);

    // Backups are not stored lists: migration does not visit them.
    EXPECT_NO_THROW(persistence.migrateLegacyCredentials());
}

// An older version's list held secrets inline: when it cannot be read, its kept copy in the settings
// file goes without them, and the whole list is kept in the keyring instead.
TEST_F(DataSourcePersistenceTest, AKeptCopyOfAnUnreadableListNeverHoldsASecretInTheClear) {
    const DataSource old = connection("Old", keys(accessKey, secretKey, token));
    Json damaged = toJson(connection("Damaged", keys(accessKey, secretKey)));
    damaged["id"] = "not-a-uuid";
    const std::string asJson = Json::array({toJson(old), damaged}).dump();
    const struct {
        const char* name;
        std::string stored;
        bool keepsTheReadableRest;
    } cases[] = {
        {"JSON with a damaged record", asJson, true},
        {"cut-off JSON", asJson.substr(0, asJson.size() / 2 + 40), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& k : defaults.allKeys())
            defaults.remove(k);
        keychain->deleteAll();
        defaults.setText(key, QString::fromStdString(c.stored));

        const auto loaded = persistence.load(key);
        ASSERT_TRUE(loaded.unreadable);
        EXPECT_NE(loaded.unreadable->reason.find("secrets were left out of the kept copy"),
                  std::string::npos);
        persistence.save(loaded.dataSources, key); // replaces the list: only the kept copy remains of it

        for (const std::string& secret : {accessKey, secretKey, token})
            EXPECT_FALSE(fileHolds(secret)) << "a secret is in the settings file";
        const QString kept = defaults.text(loaded.unreadable->backupKey).value_or("");
        EXPECT_EQ(kept.contains("Damaged"), c.keepsTheReadableRest);
        // Nothing is lost: the keyring holds the list as it was.
        const auto whole = keychain->read(loaded.unreadable->backupKey.toStdString());
        EXPECT_TRUE(whole && *whole == c.stored) << "the keyring does not hold the list as it was";
    }
}

TEST_F(DataSourcePersistenceTest, SaveOverAnUnreadableListKeepsItWithoutALoadFirst) {
    const QString workspaceKey = DataSourcePersistence::storageKey(Uuid::random());
    const struct {
        const char* description;
        QVariant value;
    } cases[] = {
        {"not JSON", QString("[{\"name\": \"Lost\", ")},
        {"not an array", QString("{\"name\": \"Lost\"}")},
        {"not text", QVariant(QStringList{"Lost", "list"})},
    };
    for (const auto& c : cases) {
        defaults.setValue(workspaceKey, c.value);
        EXPECT_THROW(persistence.migrateCredentials(workspaceKey), DecodingError) << c.description;
        EXPECT_TRUE(persistence.load(workspaceKey).dataSources.empty()) << c.description;

        defaults.remove(workspaceKey);
        defaults.setValue(workspaceKey, c.value);
        for (const auto& k : defaults.allKeys())
            if (k.startsWith("Unreadable."))
                defaults.remove(k);
        persistence.save({connection("New", keys("", ""))}, workspaceKey);

        int backups = 0;
        for (const auto& k : defaults.allKeys()) {
            if (k.startsWith("Unreadable." + workspaceKey + ".")) {
                ++backups;
                EXPECT_EQ(defaults.value(k), c.value) << c.description;
            }
        }
        EXPECT_EQ(backups, 1) << c.description;
        EXPECT_EQ(persistence.load(workspaceKey).dataSources.size(), 1u) << c.description;
    }
}

TEST_F(DataSourcePersistenceTest, DecodingErrorsNeverEchoTheStoredText) {
    defaults.setText(key, QString::fromStdString("[{\"accessKeyId\": " + secretKey));
    try {
        persistence.migrateCredentials(key);
        FAIL() << "migrated";
    } catch (const DecodingError& e) {
        EXPECT_EQ(std::string(e.what()).find(secretKey), std::string::npos);
    }
    const auto loaded = persistence.load(key);
    ASSERT_TRUE(loaded.unreadable);
    EXPECT_EQ(loaded.unreadable->reason.find(secretKey), std::string::npos);
}
