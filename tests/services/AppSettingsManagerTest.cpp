#include "app/services/AppSettingsManager.h"
#include "app/services/NotificationCenter.h"
#include "app/services/UserDefaults.h"
#include "core/JsonCoding.h"
#include "support/TempHome.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

using namespace ferrowyn;
using core::json::Json;
using ferrowyn::test::TempHome;

namespace {

class AppSettingsManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = QString::fromStdString(TempHome::current()->configHome() + "/Ferrowyn/settings-" +
                                       info->name() + ".conf");
        QFile::remove(path_);
        defaults_ = std::make_unique<UserDefaults>(path_);
        connection_ =
            QObject::connect(&NotificationCenter::defaultCenter(), &NotificationCenter::notificationPosted,
                             [this](const QString& name) { posted_.push_back(name); });
    }
    void TearDown() override { QObject::disconnect(connection_); }

    // What another process would read: a fresh instance on the file.
    std::unique_ptr<UserDefaults> reopened() const { return std::make_unique<UserDefaults>(path_); }

    void storeRaw(const QString& text) {
        defaults_->setText("AppSettings", text);
        defaults_->sync();
    }

    QStringList backupKeys(UserDefaults& defaults) const {
        QStringList keys;
        for (const QString& key : defaults.allKeys())
            if (key.startsWith("Unreadable.AppSettings."))
                keys.push_back(key);
        return keys;
    }

    QString path_;
    std::unique_ptr<UserDefaults> defaults_;
    QMetaObject::Connection connection_;
    std::vector<QString> posted_;
};

PresignedURLRecord sampleLink() {
    PresignedURLRecord r;
    r.id = core::Uuid::random();
    r.url = "https://bucket.example.com/report.pdf?X-Amz-Signature=feed";
    r.fileName = "report.pdf";
    r.bucketName = "bucket";
    r.key = "2024/report.pdf";
    // A link that has not expired: an expired one is written without its signed query.
    r.createdAt = core::json::dateFromReferenceSeconds(1900000000.5);
    r.duration = 86400;
    r.expirationDate = r.createdAt + std::chrono::seconds(86400);
    return r;
}

} // namespace

TEST_F(AppSettingsManagerTest, WithoutAStoredDocumentItStartsFromTheDefaultsAndWritesNothing) {
    AppSettingsManager manager(*defaults_);
    EXPECT_EQ(manager.settings(), AppSettings());
    EXPECT_EQ(manager.settingsKey(), "AppSettings");
    EXPECT_FALSE(manager.unreadableSettings());
    EXPECT_TRUE(defaults_->allKeys().isEmpty());
    EXPECT_FALSE(QFile::exists(path_));
    EXPECT_TRUE(posted_.empty());
}

TEST_F(AppSettingsManagerTest, SavedRecordIsInTheFileAndLoadsEqual) {
    AppSettingsManager manager(*defaults_);
    AppSettings changed = manager.settings();
    changed.general.theme = AppTheme::light;
    changed.general.analyticsEnabled = false;
    changed.shortcuts.searchFiles = {"g", Shortcut::command};
    changed.sharedLinks.insert(changed.sharedLinks.begin(), sampleLink());
    manager.setSettings(changed);
    manager.save();

    const auto fromFile = reopened();
    const std::optional<QString> stored = fromFile->text("AppSettings");
    ASSERT_TRUE(stored);
    const Json document = Json::parse(stored->toStdString());
    EXPECT_EQ(document, toJson(changed));
    EXPECT_EQ(document.at("shortcuts").at("searchFiles"), (Json{{"key", "g"}, {"modifiers", 1048576}}));
    EXPECT_EQ(AppSettingsManager(*fromFile).settings(), changed);
}

TEST_F(AppSettingsManagerTest, EverySaveAnnouncesShortcutsDidChange) {
    AppSettingsManager manager(*defaults_);
    manager.save();
    const std::optional<QString> first = reopened()->text("AppSettings");
    manager.save(); // no change: the same document again, announced again
    EXPECT_EQ(reopened()->text("AppSettings"), first);
    AppSettings changed = manager.settings();
    changed.fileOperations.uploadChunkSize = 8388608; // not a shortcut: announced all the same
    manager.setSettings(changed);
    manager.save();
    EXPECT_EQ(posted_, (std::vector<QString>(3, "shortcutsDidChange")));
}

TEST_F(AppSettingsManagerTest, AssigningPublishesButStoresNothing) {
    AppSettingsManager manager(*defaults_);
    manager.save();
    int published = 0;
    QObject::connect(&manager, &AppSettingsManager::settingsChanged, [&] { ++published; });
    AppSettings changed = manager.settings();
    changed.general.showOpenWarning = false;
    manager.setSettings(changed);
    manager.setSettings(changed);
    EXPECT_EQ(published, 2);
    EXPECT_EQ(manager.settings(), changed);
    EXPECT_EQ(AppSettingsManager(*reopened()).settings(), AppSettings());
    EXPECT_EQ(posted_.size(), 1u);
}

TEST_F(AppSettingsManagerTest, AnOlderDocumentLoadsWithDefaultsAndMigratedRename) {
    storeRaw(R"({"general":{"theme":"dark"},"shortcuts":{"rename":{"key":"e","modifiers":1048576}}})");
    const AppSettingsManager manager(*defaults_);
    EXPECT_FALSE(manager.unreadableSettings());
    AppSettings expected;
    expected.general.theme = AppTheme::dark;
    expected.general.autoClearTempFilesOnExit = true;
    EXPECT_EQ(manager.settings(), expected);
    EXPECT_EQ(manager.settings().shortcuts.rename, (Shortcut{Shortcut::f2, 0}));
    EXPECT_EQ(manager.settings().shortcuts.edit, (Shortcut{"e", Shortcut::command}));
    EXPECT_TRUE(backupKeys(*defaults_).isEmpty());
}

// Stored shortcuts of keys no key press gives (fuzzed reproducers): each is a problem at load, reported,
// and its command keeps its default; the other shortcuts load as stored.
TEST_F(AppSettingsManagerTest, AStoredShortcutNoKeyPressGivesIsReportedAndItsDefaultUsed) {
    for (const char* key : {R"(\uF710)", R"(\uF728)", R"(\u0001)"}) {
        SCOPED_TRACE(key);
        storeRaw(
            QString::fromStdString(std::string(R"({"shortcuts":{"refresh":{"key":")") + key +
                                   R"(","modifiers":1179648},"upload":{"key":"y","modifiers":1048576}}})"));
        AppSettingsManager manager(*defaults_);
        ASSERT_TRUE(manager.unreadableSettings());
        EXPECT_EQ(manager.unreadableSettings()->reason,
                  "shortcuts.refresh: key \"key\" is not one a key press gives");
        EXPECT_EQ(manager.settings().shortcuts.refresh, ShortcutsSettings::defaultShortcuts().refresh);
        EXPECT_EQ(manager.settings().shortcuts.upload, (Shortcut{"y", Shortcut::command}));
    }
}

TEST_F(AppSettingsManagerTest, AnUnreadableDocumentIsKeptReportedAndItsReadablePartsLoaded) {
    const QString broken = QString::fromStdString(
        R"({"general":{"analyticsEnabled":false,"theme":"sepia"},"fileOperations":{},"sharedLinks":[)"
        R"({"id":"6F1C2A3E-9B7D-4C21-8A5E-0123456789AB","url":"https://x/?X-Amz-Signature=beef","fileName":"f",)"
        R"("createdAt":1,"expirationDate":2,"duration":1},{"url":"https://private-link"}]})");
    storeRaw(broken);

    AppSettingsManager manager(*defaults_);
    ASSERT_TRUE(manager.unreadableSettings());
    const UnreadableSettings report = *manager.unreadableSettings();
    EXPECT_EQ(report.key, "AppSettings");
    EXPECT_TRUE(report.backupKey.startsWith("Unreadable.AppSettings.")) << report.backupKey.toStdString();
    EXPECT_EQ(report.reason.rfind("general.theme: ", 0), 0u) << report.reason;
    EXPECT_EQ(report.reason.find("private-link"), std::string::npos);
    // Never silently defaulted: the analytics opt-out and the readable link are loaded.
    EXPECT_FALSE(manager.settings().general.analyticsEnabled);
    EXPECT_EQ(manager.settings().fileOperations.uploadChunkSize, 5242880);
    ASSERT_EQ(manager.settings().sharedLinks.size(), 1u);
    EXPECT_EQ(manager.settings().sharedLinks[0].fileName, "f");

    // The document is kept as it was, in the file, and stays where it was until a save.
    auto fromFile = reopened();
    EXPECT_EQ(fromFile->text(report.backupKey), broken);
    EXPECT_EQ(fromFile->text("AppSettings"), broken);

    // Met again by the next manager: still one backup.
    AppSettingsManager again(*defaults_);
    ASSERT_TRUE(again.unreadableSettings());
    EXPECT_EQ(again.unreadableSettings()->backupKey, report.backupKey);

    int reportedAgain = 0;
    QObject::connect(&manager, &AppSettingsManager::unreadableSettingsFound, [&] { ++reportedAgain; });
    manager.save(); // the backup made at load is found; nothing new to report
    EXPECT_EQ(reportedAgain, 0);
    fromFile = reopened();
    EXPECT_EQ(backupKeys(*fromFile), QStringList{report.backupKey});
    EXPECT_EQ(fromFile->text(report.backupKey), broken);
    EXPECT_EQ(AppSettingsManager(*fromFile).settings(), manager.settings());
}

TEST_F(AppSettingsManagerTest, ADocumentThatIsNotJsonIsKeptAndTheSettingsStayAsTheyWere) {
    for (const QString& broken : {QString("{\"general\":"), QString("[1,2]")}) {
        storeRaw(broken);
        AppSettingsManager manager(*defaults_);
        ASSERT_TRUE(manager.unreadableSettings()) << broken.toStdString();
        EXPECT_EQ(manager.settings(), AppSettings());
        EXPECT_EQ(reopened()->text(manager.unreadableSettings()->backupKey), broken);
    }
    EXPECT_EQ(backupKeys(*reopened()).size(), 2);
}

TEST_F(AppSettingsManagerTest, SaveKeepsADocumentMadeUnreadableSinceLoading) {
    AppSettingsManager manager(*defaults_);
    int found = 0;
    QObject::connect(&manager, &AppSettingsManager::unreadableSettingsFound, [&] { ++found; });
    storeRaw("not json");
    manager.save();
    EXPECT_EQ(found, 1);
    ASSERT_TRUE(manager.unreadableSettings());
    EXPECT_EQ(reopened()->text(manager.unreadableSettings()->backupKey), "not json");
    EXPECT_EQ(Json::parse(reopened()->text("AppSettings")->toStdString()), toJson(AppSettings()));
}

TEST_F(AppSettingsManagerTest, ARecordThatCannotBeEncodedIsNeitherStoredNorAnnounced) {
    AppSettingsManager manager(*defaults_);
    manager.save();
    const std::optional<QString> before = reopened()->text("AppSettings");
    AppSettings changed = manager.settings();
    changed.sharedLinks = {sampleLink()};
    changed.sharedLinks[0].duration = std::numeric_limits<double>::quiet_NaN();
    manager.setSettings(changed);
    EXPECT_THROW(manager.save(), SettingsEncodingError);
    EXPECT_EQ(reopened()->text("AppSettings"), before);
    EXPECT_EQ(posted_.size(), 1u);
}

TEST_F(AppSettingsManagerTest, AFileThatCannotBeWrittenIsReported) {
    const std::string blocker = TempHome::current()->path() + "/settings-blocker";
    std::ofstream(blocker) << "x";
    UserDefaults unwritable(QString::fromStdString(blocker + "/defaults.conf"));
    AppSettingsManager manager(unwritable);
    EXPECT_THROW(manager.save(), UserDefaults::WriteError);
}
