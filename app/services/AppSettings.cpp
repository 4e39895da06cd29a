#include "app/services/AppSettings.h"

#include "core/JsonCoding.h"
#include "core/ModelValueSupport.h"

#include <QDir>

namespace ferrowyn {

namespace json = core::json;

namespace {

template <typename T, typename Read>
T readField(std::vector<std::string>* problems, const std::string& path, T fallback, Read read) {
    if (!problems)
        return read();
    try {
        return read();
    } catch (const json::DecodingError& e) {
        problems->push_back(path + ": " + e.what());
        return fallback;
    }
}

void requireSection(const json::Json& value) {
    if (!value.is_object())
        throw json::DecodingError("not a JSON object");
}

const json::Json* present(const json::Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::optional<QByteArray> optionalBytes(const json::Json& object, const char* key) {
    const std::optional<std::string> text = json::optionalString(object, key);
    if (!text)
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(*text),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw json::DecodingError(std::string("key \"") + key + "\" is not base64");
    return *decoded;
}

void putOptionalBytes(json::Json& object, const char* key, const std::optional<QByteArray>& bytes) {
    if (bytes)
        object[key] = bytes->toBase64().toStdString();
}

AppTheme themeFromJson(const json::Json& object) {
    const std::optional<std::string> text = json::optionalString(object, "theme");
    if (!text)
        return AppTheme::system;
    if (auto theme = AppTheme::fromRawValue(*text))
        return *theme;
    throw json::DecodingError("key \"theme\" is not a known theme");
}

GeneralSettings generalFromJson(const json::Json& object, std::vector<std::string>* problems) {
    requireSection(object);
    GeneralSettings g;
    auto flag = [&](const char* key, bool missing) {
        return readField(problems, std::string("general.") + key, missing,
                         [&] { return json::optionalBool(object, key).value_or(missing); });
    };
    g.defaultDownloadFolder =
        readField(problems, "general.defaultDownloadFolder", g.defaultDownloadFolder, [&] {
            return json::optionalString(object, "defaultDownloadFolder")
                .value_or(GeneralSettings::homeFolder() + "/Downloads");
        });
    g.defaultDownloadFolderBookmark =
        readField(problems, "general.defaultDownloadFolderBookmark", std::optional<QByteArray>(),
                  [&] { return optionalBytes(object, "defaultDownloadFolderBookmark"); });
    g.showSelectFolderDialog = flag("showSelectFolderDialog", true);
    g.theme = readField(problems, "general.theme", AppTheme(AppTheme::system),
                        [&] { return themeFromJson(object); });
    g.showOpenWarning = flag("showOpenWarning", true);
    g.customTempDirectory = readField(problems, "general.customTempDirectory", std::optional<std::string>(),
                                      [&] { return json::optionalString(object, "customTempDirectory"); });
    g.customTempDirectoryBookmark =
        readField(problems, "general.customTempDirectoryBookmark", std::optional<QByteArray>(),
                  [&] { return optionalBytes(object, "customTempDirectoryBookmark"); });
    // A document from before this setting existed turns the clean-up on; a fresh record has it off.
    g.autoClearTempFilesOnExit = flag("autoClearTempFilesOnExit", true);
    g.analyticsEnabled = flag("analyticsEnabled", true);
    g.developmentAnalyticsEnabled = flag("developmentAnalyticsEnabled", false);
    g.showWorkspaceSwitcher = flag("showWorkspaceSwitcher", true);
    return g;
}

json::Json toJson(const GeneralSettings& g) {
    json::Json object = json::Json::object();
    object["defaultDownloadFolder"] = g.defaultDownloadFolder;
    putOptionalBytes(object, "defaultDownloadFolderBookmark", g.defaultDownloadFolderBookmark);
    object["showSelectFolderDialog"] = g.showSelectFolderDialog;
    object["theme"] = std::string(g.theme.rawValue());
    object["showOpenWarning"] = g.showOpenWarning;
    json::putOptional(object, "customTempDirectory", g.customTempDirectory);
    putOptionalBytes(object, "customTempDirectoryBookmark", g.customTempDirectoryBookmark);
    object["autoClearTempFilesOnExit"] = g.autoClearTempFilesOnExit;
    object["analyticsEnabled"] = g.analyticsEnabled;
    object["developmentAnalyticsEnabled"] = g.developmentAnalyticsEnabled;
    object["showWorkspaceSwitcher"] = g.showWorkspaceSwitcher;
    return object;
}

FileOperationSettings fileOperationsFromJson(const json::Json& object) {
    requireSection(object);
    return FileOperationSettings{json::requireInt64(object, "uploadChunkSize")};
}

std::vector<PresignedURLRecord> sharedLinksFromJson(const json::Json& list,
                                                    std::vector<std::string>* problems) {
    if (!list.is_array())
        throw json::DecodingError("not a JSON array");
    std::vector<PresignedURLRecord> links;
    std::size_t index = 0;
    for (const auto& item : list) {
        ++index;
        if (!problems) {
            links.push_back(PresignedURLRecord::fromJson(item));
            continue;
        }
        try {
            links.push_back(PresignedURLRecord::fromJson(item));
        } catch (const json::DecodingError& e) {
            problems->push_back("sharedLinks[" + std::to_string(index) + "]: " + e.what());
        }
    }
    return links;
}

} // namespace

std::string_view AppTheme::rawValue() const {
    switch (kind_) {
    case system:
        return "system";
    case light:
        return "light";
    case dark:
        return "dark";
    }
    return {};
}

std::optional<AppTheme> AppTheme::fromRawValue(std::string_view text) {
    for (auto kind : allCases())
        if (AppTheme(kind).rawValue() == text)
            return AppTheme(kind);
    return std::nullopt;
}

std::optional<ColorScheme> AppTheme::colorScheme() const {
    switch (kind_) {
    case system:
        return std::nullopt;
    case light:
        return ColorScheme::light;
    case dark:
        return ColorScheme::dark;
    }
    return std::nullopt;
}

bool GeneralSettings::operator==(const GeneralSettings& other) const {
    return core::canonicallyEqual(defaultDownloadFolder, other.defaultDownloadFolder) &&
           defaultDownloadFolderBookmark == other.defaultDownloadFolderBookmark &&
           showSelectFolderDialog == other.showSelectFolderDialog && theme == other.theme &&
           showOpenWarning == other.showOpenWarning &&
           core::valuesupport::equalTexts(customTempDirectory, other.customTempDirectory) &&
           customTempDirectoryBookmark == other.customTempDirectoryBookmark &&
           autoClearTempFilesOnExit == other.autoClearTempFilesOnExit &&
           analyticsEnabled == other.analyticsEnabled &&
           developmentAnalyticsEnabled == other.developmentAnalyticsEnabled &&
           showWorkspaceSwitcher == other.showWorkspaceSwitcher;
}

std::string GeneralSettings::homeFolder() {
    return QDir::homePath().toStdString();
}

std::optional<std::string> GeneralSettings::fullFolderPath(const std::string& text) {
    std::string path = QString::fromStdString(text).trimmed().toStdString();
    if (path == "~" || path.starts_with("~/"))
        path = homeFolder() + path.substr(1);
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    return path;
}

AppSettings AppSettings::fromJson(const nlohmann::json& object, std::vector<std::string>* problems) {
    json::requireObject(object, "settings");
    AppSettings s;
    if (const json::Json* general = present(object, "general"))
        s.general =
            readField(problems, "general", s.general, [&] { return generalFromJson(*general, problems); });
    if (const json::Json* fileOperations = present(object, "fileOperations"))
        s.fileOperations = readField(problems, "fileOperations", s.fileOperations,
                                     [&] { return fileOperationsFromJson(*fileOperations); });
    if (const json::Json* shortcuts = present(object, "shortcuts"))
        s.shortcuts = readField(problems, "shortcuts", s.shortcuts, [&] {
            requireSection(*shortcuts);
            return ShortcutsSettings::fromJson(*shortcuts, problems);
        });
    if (const json::Json* sharedLinks = present(object, "sharedLinks"))
        s.sharedLinks = readField(problems, "sharedLinks", s.sharedLinks,
                                  [&] { return sharedLinksFromJson(*sharedLinks, problems); });
    return s;
}

nlohmann::json toJson(const AppSettings& settings) {
    json::Json links = json::Json::array();
    for (const auto& link : settings.sharedLinks)
        links.push_back(toJson(link));
    json::Json object = json::Json::object();
    object["general"] = toJson(settings.general);
    object["fileOperations"] = {{"uploadChunkSize", settings.fileOperations.uploadChunkSize}};
    object["shortcuts"] = toJson(settings.shortcuts);
    object["sharedLinks"] = std::move(links);
    return object;
}

} // namespace ferrowyn
