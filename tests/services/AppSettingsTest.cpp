#include "app/services/AppSettings.h"
#include "core/JsonCoding.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ferrowyn;
using core::json::DecodingError;
using core::json::Json;

namespace {

AppSettings decode(const std::string& text) {
    return AppSettings::fromJson(Json::parse(text));
}

std::string downloadsInTempHome() {
    return ferrowyn::test::TempHome::current()->path() + "/Downloads";
}

PresignedURLRecord link(const char* fileName) {
    PresignedURLRecord r;
    r.id = core::Uuid::random();
    r.url = std::string("https://bucket.example.com/") + fileName + "?X-Amz-Signature=abc";
    r.fileName = fileName;
    r.bucketName = "bucket";
    r.key = std::string("docs/") + fileName;
    r.connectionName = "Work";
    // A link that has not expired: an expired one is written without its signed query.
    r.createdAt = core::json::dateFromReferenceSeconds(1900000000.125);
    r.duration = 3600;
    r.expirationDate = r.createdAt + std::chrono::seconds(3600);
    return r;
}

const char* linkWithoutOptionals = R"({"id":"6f1c2a3e-9b7d-4c21-8a5e-0123456789ab","url":"https://x/y",)"
                                   R"("fileName":"y","createdAt":1.5,"expirationDate":61.5,"duration":60})";

} // namespace

TEST(AppSettingsTest, FreshRecordHasTheDocumentedDefaults) {
    const AppSettings s;
    EXPECT_EQ(s.general.defaultDownloadFolder, downloadsInTempHome());
    EXPECT_FALSE(s.general.defaultDownloadFolderBookmark);
    EXPECT_TRUE(s.general.showSelectFolderDialog);
    EXPECT_EQ(s.general.theme, AppTheme::system);
    EXPECT_TRUE(s.general.showOpenWarning);
    EXPECT_FALSE(s.general.customTempDirectory);
    EXPECT_FALSE(s.general.customTempDirectoryBookmark);
    EXPECT_FALSE(s.general.autoClearTempFilesOnExit);
    EXPECT_TRUE(s.general.analyticsEnabled);
    EXPECT_FALSE(s.general.developmentAnalyticsEnabled);
    EXPECT_TRUE(s.general.showWorkspaceSwitcher);
    EXPECT_EQ(s.fileOperations.uploadChunkSize, 5242880);
    EXPECT_EQ(s.shortcuts, ShortcutsSettings::defaultShortcuts());
    EXPECT_TRUE(s.sharedLinks.empty());
}

TEST(AppSettingsTest, AppThemeRawValuesAndColorSchemes) {
    const auto cases = AppTheme::allCases();
    ASSERT_EQ(cases.size(), 3u);
    EXPECT_EQ(AppTheme(cases[0]).rawValue(), "system");
    EXPECT_EQ(AppTheme(cases[1]).rawValue(), "light");
    EXPECT_EQ(AppTheme(cases[2]).rawValue(), "dark");
    EXPECT_EQ(AppTheme(AppTheme::system).colorScheme(), std::nullopt);
    EXPECT_EQ(AppTheme(AppTheme::light).colorScheme(), ColorScheme::light);
    EXPECT_EQ(AppTheme(AppTheme::dark).colorScheme(), ColorScheme::dark);
    EXPECT_EQ(AppTheme::fromRawValue("dark"), AppTheme::dark);
    EXPECT_EQ(AppTheme::fromRawValue("Dark"), std::nullopt);
}

TEST(AppSettingsTest, MissingKeysTakeTheirDefaults) {
    const AppSettings empty = decode("{}");
    EXPECT_EQ(empty, AppSettings());
    EXPECT_FALSE(empty.general.autoClearTempFilesOnExit);

    // An older general object: automatic clean-up on, the download folder worked out from the home.
    const AppSettings older =
        decode(R"({"general":{"theme":null,"analyticsEnabled":false},"fileOperations":null})");
    EXPECT_TRUE(older.general.autoClearTempFilesOnExit);
    EXPECT_EQ(older.general.defaultDownloadFolder, downloadsInTempHome());
    EXPECT_EQ(older.general.theme, AppTheme::system);
    EXPECT_FALSE(older.general.analyticsEnabled);
    EXPECT_EQ(older.fileOperations.uploadChunkSize, 5242880);

    const AppSettings withLink = decode(std::string(R"({"sharedLinks":[)") + linkWithoutOptionals + "]}");
    ASSERT_EQ(withLink.sharedLinks.size(), 1u);
    const PresignedURLRecord& r = withLink.sharedLinks[0];
    EXPECT_EQ(r.id.toString(), "6F1C2A3E-9B7D-4C21-8A5E-0123456789AB");
    EXPECT_FALSE(r.bucketName);
    EXPECT_FALSE(r.key);
    EXPECT_FALSE(r.connectionName);
    EXPECT_EQ(core::json::secondsSinceReferenceDate(r.createdAt), 1.5);
    EXPECT_EQ(r.duration, 60);
}

TEST(AppSettingsTest, EveryFieldSurvivesARoundTrip) {
    AppSettings s;
    s.general.defaultDownloadFolder = "/data/d\xC3\xA9p\xC3\xB4t";
    s.general.defaultDownloadFolderBookmark = QByteArray("\x00\xFF\x10 bookmark", 12);
    s.general.showSelectFolderDialog = false;
    s.general.theme = AppTheme::dark;
    s.general.showOpenWarning = false;
    s.general.customTempDirectory = "/scratch/tmp";
    s.general.customTempDirectoryBookmark = QByteArray("\x01", 1);
    s.general.autoClearTempFilesOnExit = true;
    s.general.analyticsEnabled = false;
    s.general.developmentAnalyticsEnabled = true;
    s.general.showWorkspaceSwitcher = false;
    s.fileOperations.uploadChunkSize = 16777216;
    s.shortcuts.refresh = {"r", Shortcut::command | Shortcut::shift};
    s.sharedLinks = {link("b.pdf"), link("a.txt")};
    s.sharedLinks[1].connectionName.reset();

    const Json encoded = toJson(s);
    EXPECT_EQ(encoded.at("general").at("defaultDownloadFolderBookmark"), "AP8QIGJvb2ttYXJr");
    EXPECT_EQ(encoded.at("general").at("theme"), "dark");
    EXPECT_FALSE(encoded.at("sharedLinks")[1].contains("connectionName"));
    EXPECT_EQ(AppSettings::fromJson(Json::parse(encoded.dump())), s);
}

TEST(AppSettingsTest, FreshRecordEncodesWithoutAbsentOptionals) {
    AppSettings s;
    PresignedURLRecord bare = link("x");
    bare.bucketName.reset();
    bare.key.reset();
    bare.connectionName.reset();
    s.sharedLinks = {bare};
    const Json encoded = toJson(s);
    EXPECT_EQ(encoded.size(), 4u);
    EXPECT_EQ(encoded.at("general").size(), 8u);
    EXPECT_EQ(encoded.at("fileOperations"), (Json{{"uploadChunkSize", 5242880}}));
    const Json& record = encoded.at("sharedLinks")[0];
    EXPECT_EQ(record.size(), 6u);
    for (const auto& [name, value] : record.items())
        EXPECT_FALSE(value.is_null()) << name;
    EXPECT_EQ(AppSettings::fromJson(encoded), s);
}

TEST(AppSettingsTest, AnyFaultFailsTheWholeRecord) {
    const std::string badLink = std::string(linkWithoutOptionals);
    const struct {
        const char* label;
        std::string json;
    } cases[] = {
        {"not an object", "[]"},
        {"unknown theme", R"({"general":{"theme":"sepia"}})"},
        {"theme not text", R"({"general":{"theme":1}})"},
        {"flag not a flag", R"({"general":{"showOpenWarning":"yes"}})"},
        {"bookmark not base64", R"({"general":{"customTempDirectoryBookmark":"***"}})"},
        {"general not an object", R"({"general":true})"},
        {"empty fileOperations", R"({"fileOperations":{}})"},
        {"chunk size not a number", R"({"fileOperations":{"uploadChunkSize":"5"}})"},
        {"malformed shortcut", R"({"shortcuts":{"open":{"key":"o"}}})"},
        {"sharedLinks not a list", R"({"sharedLinks":{}})"},
        {"link without duration",
         R"({"sharedLinks":[{"id":"6F1C2A3E-9B7D-4C21-8A5E-0123456789AB","url":"u","fileName":"f",)"
         R"("createdAt":1,"expirationDate":2}]})"},
        {"link with a bad id", R"({"sharedLinks":[{"id":"nope","url":"u","fileName":"f","createdAt":1,)"
                               R"("expirationDate":2,"duration":1}]})"},
    };
    for (const auto& c : cases)
        EXPECT_THROW(decode(c.json), DecodingError) << c.label;
}

TEST(AppSettingsTest, ReadableDecodingKeepsWhatReadsAndNamesEachFault) {
    const std::string json =
        std::string(R"({"general":{"theme":"sepia","analyticsEnabled":false,"showOpenWarning":"no"},)") +
        R"("fileOperations":{},"sharedLinks":[)" + linkWithoutOptionals +
        R"(,{"id":"6F1C2A3E-9B7D-4C21-8A5E-0123456789AB","url":"https://secret-link"},)" +
        linkWithoutOptionals + R"(],"shortcuts":{"edit":{"key":"k","modifiers":1048576}}})";
    std::vector<std::string> problems;
    const AppSettings s = AppSettings::fromJson(Json::parse(json), &problems);
    EXPECT_FALSE(s.general.analyticsEnabled); // the opt-out survives a neighbouring fault
    EXPECT_EQ(s.general.theme, AppTheme::system);
    EXPECT_TRUE(s.general.showOpenWarning);
    EXPECT_EQ(s.fileOperations.uploadChunkSize, 5242880);
    EXPECT_EQ(s.sharedLinks.size(), 2u);
    EXPECT_EQ(s.shortcuts.edit, (Shortcut{"k", Shortcut::command}));
    ASSERT_EQ(problems.size(), 4u);
    EXPECT_EQ(problems[0].rfind("general.theme: ", 0), 0u) << problems[0];
    EXPECT_EQ(problems[1].rfind("general.showOpenWarning: ", 0), 0u) << problems[1];
    EXPECT_EQ(problems[2].rfind("fileOperations: ", 0), 0u) << problems[2];
    EXPECT_EQ(problems[3].rfind("sharedLinks[2]: ", 0), 0u) << problems[3];
    for (const auto& problem : problems) {
        EXPECT_EQ(problem.find("secret-link"), std::string::npos) << problem;
        EXPECT_EQ(problem.find("sepia"), std::string::npos) << problem;
    }
}

TEST(AppSettingsTest, ALinkDurationThatIsNotFiniteCannotBeEncoded) {
    for (double duration :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        AppSettings s;
        s.sharedLinks = {link("a")};
        s.sharedLinks[0].duration = duration;
        EXPECT_THROW(toJson(s), SettingsEncodingError);
    }
}

TEST(AppSettingsTest, EqualityComparesEveryPartAndTextsCanonically) {
    AppSettings a;
    AppSettings b;
    a.general.customTempDirectory = "/tmp/caf\xC3\xA9";  // é as one code point
    b.general.customTempDirectory = "/tmp/cafe\xCC\x81"; // e and a combining accent
    EXPECT_EQ(a, b);
    b.fileOperations.uploadChunkSize = 1;
    EXPECT_NE(a, b);
    b = a;
    b.sharedLinks = {link("x")};
    EXPECT_NE(a, b);
    b = a;
    b.shortcuts.open.modifiers = Shortcut::command;
    EXPECT_NE(a, b);
}
