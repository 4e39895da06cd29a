#pragma once

// The values and texts of the version actions of the browser: what a clean-up or purge covers, the
// prompts the browser shows and the answers they give.

#include "app/storage/S3ObjectVersion.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ferrowyn {

// What a clean-up or a purge covers: everything under a folder prefix (empty: the whole bucket), or
// a list of files.
struct OldVersionsScope {
    struct Folder {
        std::string prefix;
        bool operator==(const Folder&) const = default;
    };
    struct Files {
        std::vector<std::string> keys;
        bool operator==(const Files&) const = default;
    };
    std::variant<Folder, Files> value;

    static OldVersionsScope folder(std::string prefix) { return {Folder{std::move(prefix)}}; }
    static OldVersionsScope files(std::vector<std::string> keys) { return {Files{std::move(keys)}}; }

    bool isFolder() const { return std::holds_alternative<Folder>(value); }
    const std::string& prefix() const { return std::get<Folder>(value).prefix; }
    const std::vector<std::string>& keys() const { return std::get<Files>(value).keys; }

    // "file" / "files" / "folder" / "bucket", as the events name it.
    std::string label() const;
    // The number of keys of a list of files; 0 for a folder.
    int count() const;
    bool operator==(const OldVersionsScope&) const = default;
};

// Whether the provider of a connection can version its buckets.
struct VersionAvailability {
    enum class Kind { available, alwaysOn, unsupported };
    Kind kind = Kind::available;
    std::string providerName; // for unsupported: the provider's display name

    bool operator==(const VersionAvailability&) const = default;
};

// The fixed day choices of the auto-delete rule.
inline const std::vector<int> autoDeleteDayChoices{7, 30, 90, 180, 365};

// The word a permanent purge of a folder or a large selection asks to be typed.
inline constexpr std::string_view purgeConfirmationWord = "delete";
// A list of at most this many files is purged on the button alone.
inline constexpr std::size_t purgeTypedThreshold = 10;

// "1 file" / "N files", "1 version" / "N versions", "1 day" / "N days".
QString fileCountText(std::int64_t count);
QString versionCountText(std::int64_t count);
QString dayCountText(std::int64_t count);

// The title of the clean-up prompt of a scope.
QString cleanupPromptTitle(const OldVersionsScope& scope);
// Whether a purge of the scope asks for the typed word.
bool purgeNeedsTypedWord(const OldVersionsScope& scope);
// Whether the typed text confirms: the word, in any case, with spaces or tabs around it.
bool purgeConfirmationMatches(const QString& typed);
// The purge prompt's message and informative text.
QString purgePromptMessage(const OldVersionsScope& scope, const std::vector<S3ObjectVersionGroup>& groups);
QString purgePromptInformativeText(const OldVersionsScope& scope);

// What an alert of the version actions shows. Buttons are in order, the confirming one first.
struct VersionAlert {
    enum class Style { informational, warning, critical };
    Style style = Style::warning;
    QString objectName; // names the dialog for tests and screenshots
    QString message;
    QString informativeText;
    std::vector<QString> buttons;
    bool firstButtonDestructive = false;
    QString firstButtonAccessibleName;
    // A help button opening the versioning page at this anchor; none: no help button.
    std::optional<QString> helpAnchor;
    QString helpSource;

    // The clean-up accessory: the day choices (empty: no days popup), preselected days (none: the
    // default), keep count, the deleted-files checkbox, a warning line with a link, a footnote.
    struct Accessory {
        std::vector<int> dayChoices;
        std::optional<int> preselectedDays;
        int preselectedKeep = 0;
        bool showsDeletedFilesCheckbox = false;
        std::optional<QString> warningText;
        bool warningHasLink = false;
        std::optional<QString> footnote;
    };
    std::optional<Accessory> accessory;
    // The purge's typed confirmation: the first button stays disabled until the word is typed.
    bool requiresTypedWord = false;
};

// How an alert was answered: the button pressed (-1 when closed otherwise) and the accessory's values.
struct VersionAlertAnswer {
    int button = -1;
    int selectedDays = 30;
    int selectedKeep = 0;
    bool includesDeletedFiles = false;
    QString typedText = {};
};

// Folders this process made, removed with everything in them when the holder goes.
class TemporaryFolders {
public:
    TemporaryFolders() = default;
    TemporaryFolders(const TemporaryFolders&) = delete;
    TemporaryFolders& operator=(const TemporaryFolders&) = delete;
    ~TemporaryFolders();
    void add(std::filesystem::path folder) { paths_.push_back(std::move(folder)); }
    const std::vector<std::filesystem::path>& paths() const { return paths_; }

private:
    std::vector<std::filesystem::path> paths_;
};

} // namespace ferrowyn
