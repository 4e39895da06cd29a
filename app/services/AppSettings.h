#pragma once

#include "app/services/PresignedURLRecord.h"
#include "app/services/ShortcutsSettings.h"

#include <nlohmann/json_fwd.hpp>

#include <QByteArray>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowyn {

enum class ColorScheme { light, dark };

// The appearance the user chose. Codes to JSON as its raw value.
class AppTheme {
public:
    enum Kind { system, light, dark };

    constexpr AppTheme(Kind kind) : kind_(kind) {}

    constexpr Kind kind() const { return kind_; }
    std::string_view rawValue() const;

    static constexpr std::array<Kind, 3> allCases() { return {system, light, dark}; }
    // Exact, case-sensitive match of a raw value; any other text gives no case.
    static std::optional<AppTheme> fromRawValue(std::string_view text);
    // None means: follow the desktop's appearance.
    std::optional<ColorScheme> colorScheme() const;

    friend constexpr bool operator==(AppTheme a, AppTheme b) { return a.kind_ == b.kind_; }

private:
    Kind kind_;
};

struct GeneralSettings {
    std::string defaultDownloadFolder = homeFolder() + "/Downloads";
    std::optional<QByteArray> defaultDownloadFolderBookmark;
    bool showSelectFolderDialog = true;
    AppTheme theme = AppTheme::system;
    bool showOpenWarning = true;
    std::optional<std::string> customTempDirectory;
    std::optional<QByteArray> customTempDirectoryBookmark;
    bool autoClearTempFilesOnExit = false;
    bool analyticsEnabled = true;
    bool developmentAnalyticsEnabled = false;
    bool showWorkspaceSwitcher = true;

    // Folder paths compare by Unicode canonical equivalence.
    bool operator==(const GeneralSettings& other) const;

    static std::string homeFolder();
    // A folder typed by the user as a full path: a leading "~" is the home folder; none for an empty
    // or relative path, which would be taken relative to wherever the program was started.
    static std::optional<std::string> fullFolderPath(const std::string& text);
};

struct FileOperationSettings {
    std::int64_t uploadChunkSize = 5242880;

    bool operator==(const FileOperationSettings&) const = default;
};

// The user's settings, stored whole as one JSON document. A default-constructed value is the
// record the application starts from.
struct AppSettings {
    GeneralSettings general;
    FileOperationSettings fileOperations;
    ShortcutsSettings shortcuts;
    std::vector<PresignedURLRecord> sharedLinks; // newest first

    bool operator==(const AppSettings&) const = default;

    // Missing keys take their defaults. Without `problems`, any fault fails the whole record with
    // core::json::DecodingError. With it, everything that reads is kept: a field that does not takes
    // its default, an unreadable shared link is left out, and each fault is added to `problems`
    // (naming the field, never the stored value). A document that is not an object always throws.
    static AppSettings fromJson(const nlohmann::json& object, std::vector<std::string>* problems = nullptr);
};

// Throws SettingsEncodingError (a shared link's duration that is not finite).
nlohmann::json toJson(const AppSettings& settings);

} // namespace ferrowyn
